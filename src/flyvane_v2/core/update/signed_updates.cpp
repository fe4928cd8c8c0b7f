/*
 * Decides whether a signed release statement, and later a file it describes, may be accepted.
 * decode_signed_response takes the statement text and the signature out of a response,
 * verify_statement checks them against the pinned keys and the caller's limits and returns the
 * parsed statement, and verify_artifact compares a file with the size and digest recorded there.
 * The statement must stay byte for byte as received between the first two steps, because the
 * signature covers those bytes. Each refusal is a SignedUpdateError, with the underlying error as
 * its cause where there is one. The clock, the epoch floor and the installed version come in as
 * arguments, so no state is kept between calls.
 */
#include "flyvane_v2/core/update/signed_updates.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <memory>

#include "flyvane_v2/base/base64.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/core/app/sha256.hpp"

namespace flyvane_v2::core::signed_updates {

namespace {

using signed_updates_detail::compare_versions;
using signed_updates_detail::parse_version;
using signed_updates_detail::Version;

// The full set of members: a statement with one more or one fewer is refused, so a field added by
// the publisher needs an entry here first.
constexpr std::string_view kStatementFields[] = {
    "schema",   "key_id",         "key_epoch",     "issued_at", "expires_at", "channel", "platform",
    "latest_version", "minimum_supported_version", "artifacts",
};
constexpr std::string_view kArtifactFields[] = {"url", "size", "sha256"};

SignedUpdateError refusal(std::string message, std::optional<Error> cause = std::nullopt) {
  return SignedUpdateError{std::move(message), std::move(cause)};
}

// Exactly these member names, no more and no fewer (objects here hold no repeats: the reader
// refuses them).
template <std::size_t N>
bool has_exact_members(const Json& value, const std::string_view (&names)[N]) {
  // With equal counts and distinct names, finding each name also proves that there is no extra
  // member.
  if (!value.is_object() || value.size() != N) return false;
  for (const std::string_view name : names) {
    if (!value.contains(name)) return false;
  }
  return true;
}

// An integer of the statement: written without fraction or exponent (the reader keeps
// those apart), not a boolean, and within int64 (nothing larger can pass any check).
std::optional<std::int64_t> statement_integer(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // The reader holds large positive numbers as unsigned. 9223372036854775808 is one above the
  // int64 maximum and would turn negative in the conversion below.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return value.get<std::int64_t>();
}

bool is_string_equal(const Json& value, std::string_view expected) {
  // The type is tested first because get_ref throws on a value that is not a string.
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

bool is_key_id(std::string_view text) {
  if (text.empty() || text.size() > 80) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Upper-case hex is refused: verify_artifact compares digests as plain text, so a digest may have
// just one spelling.
bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Neither '/' nor '%' is included, so a file name made of these characters holds no further folder
// and no percent escape.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The library's own text for its last failure, so a refused key or signature says why.
Error openssl_error(const char* fallback_kind) {
  // The error queue belongs to the thread and gives its oldest entry first. The rest is cleared so
  // that a later call does not report it as its own.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  // A failed check can leave the queue empty; the kind then has to tell the reason alone.
  if (code == 0) return Error{fallback_kind, ""};
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return Error{fallback_kind, text};
}

// Returns nothing when the signature holds. A "ValueError" means that the key or the context could
// not be set up, an "InvalidSignature" that the check itself did not succeed.
std::optional<Error> ed25519_verify(std::string_view public_key, std::string_view message,
                                    std::string_view signature) {
  // Errors left by earlier OpenSSL calls on this thread would otherwise be reported as the reason
  // for this failure.
  ERR_clear_error();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      &EVP_PKEY_free);
  if (!key) return openssl_error("ValueError");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return openssl_error("ValueError");
  }
  // Pure Ed25519: no digest is named, the whole message goes in one call.
  const int verdict =
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // Only 1 is success: 0 is a mismatch and a negative value another failure, so testing for
  // nonzero would accept an error.
  if (verdict == 1) return std::nullopt;
  return openssl_error("InvalidSignature");
}

// Walks nested arrays and objects, because a NaN or an infinity may sit at any depth.
bool has_nonfinite(const Json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_array() || value.is_object()) {
    for (const auto& item : value) {
      if (has_nonfinite(item)) return true;
    }
  }
  return false;
}

// The statement as the strict reader gives it, or the reader's refusal.
Checked<Json> read_statement_json(std::string_view raw) {
  pyjson::ParseOptions options;
  options.allow_nan_literals = true;  // read, then refused below with this module's own text
  options.reject_duplicate_keys = true;
  options.allow_bom = false;
  options.strict_utf8 = true;
  auto parsed = pyjson::parse(raw, options);
  if (!parsed.ok()) {
    const Error& inner = parsed.error();
    // Recognised by the start of the parser's message. Should that wording change, a duplicate is
    // still refused, but with the parser's own error as the cause.
    if (inner.message.starts_with("Duplicate key ")) {
      return refusal("invalid statement JSON", Error{"SignedUpdateError", "duplicate statement field"});
    }
    return refusal("invalid statement JSON", inner);
  }
  if (has_nonfinite(*parsed)) {
    return refusal("invalid statement JSON", Error{"SignedUpdateError", "nonfinite statement value"});
  }
  return std::move(parsed).value();
}

// a - skew <= now < b + skew without overflowing at the ends of int64.
bool within_window(std::int64_t issued_at, std::int64_t now, std::int64_t expires_at) {
  // The lower bound is included and the upper one is not. With a skew of s, a statement issued at
  // 1000 and expiring at 2000 holds from 1000 - s up to, but not at, 2000 + s.
  __extension__ using Wide = __int128;
  return static_cast<Wide>(issued_at) - CLOCK_SKEW_SECONDS <= static_cast<Wide>(now) &&
         static_cast<Wide>(now) < static_cast<Wide>(expires_at) + CLOCK_SKEW_SECONDS;
}

bool lease_allowed(std::int64_t issued_at, std::int64_t expires_at) {
  if (expires_at <= issued_at) return false;
  // Subtracted as unsigned because the signed difference can overflow: from -1 to the int64
  // maximum it is 2^63. The test above has already ruled out a negative result. A lease of exactly
  // the maximum length passes.
  const auto lease = static_cast<std::uint64_t>(expires_at) - static_cast<std::uint64_t>(issued_at);
  return lease <= static_cast<std::uint64_t>(MAX_LEASE_SECONDS);
}

}  // namespace

Pins build_pins() {
  Pins pins;
  for (const PinnedKey& key : PINNED_KEYS) {
    // emplace keeps the first entry when two pinned keys share a key_id.
    pins.emplace(std::string(key.key_id), Pin{std::string(key.public_key), key.key_epoch});
  }
  return pins;
}

// Checks form only: the signature is decoded here but not verified, so the result still has to go
// through verify_statement. The statement text is handed on unparsed and unchanged.
Checked<SignedResponse> decode_signed_response(const Json& payload) {
  if (!payload.is_object()) return refusal("update response is not an object");
  const auto statement = payload.find("signed_statement");
  const auto signature = payload.find("signed_statement_signature");
  if (statement == payload.end() || signature == payload.end() || !statement->is_string() ||
      !signature->is_string()) {
    return refusal("signed statement or signature is missing");
  }
  const std::string& statement_text = statement->get_ref<const std::string&>();
  const std::string& signature_text = signature->get_ref<const std::string&>();

  const auto encoding = [](Error cause) { return refusal("invalid signed response encoding", std::move(cause)); };
  if (auto bad = utf8::first_decode_error(statement_text)) return encoding(Error{"UnicodeEncodeError", *bad});
  if (statement_text.empty() || statement_text.size() > MAX_STATEMENT_BYTES) {
    return encoding(Error{"SignedUpdateError", "statement byte cap"});
  }
  // 64 bytes in base64 take 88 characters, padding included.
  if (signature_text.size() != 88) return encoding(Error{"SignedUpdateError", "signature encoding length"});
  auto signature_bytes = base64::decode(signature_text);
  if (!signature_bytes) return encoding(Error{"binascii.Error", "Invalid base64-encoded string"});
  // Before "==" the last character has four spare bits, so QQ== and QR== can both decode to the
  // byte 0x41. Encoding again and comparing admits one spelling per signature.
  if (base64::encode(*signature_bytes) != signature_text) {
    return encoding(Error{"SignedUpdateError", "noncanonical signature encoding"});
  }
  // Still needed after the length test above, since 88 characters can also carry 65 or 66 bytes.
  if (signature_bytes->size() != SIGNATURE_BYTES) return refusal("signature length");
  return SignedResponse{statement_text, std::move(*signature_bytes)};
}

// Works from the outside in: the arguments, the shape of the JSON, the key and its signature, then
// the contents. Apart from the schema and key_id, which are needed to choose a key, no member's
// value is examined until the signature holds.
Checked<Json> verify_statement(std::string_view raw, std::string_view signature, const Pins& pins,
                               std::string_view channel, std::string_view platform, std::int64_t now,
                               std::int64_t floor_epoch, std::string_view installed_version,
                               std::string_view approved_host, std::optional<std::string_view> path_prefix) {
  // Tested here as well as in decode_signed_response, because a caller may pass bytes from
  // elsewhere.
  if (raw.empty() || raw.size() > MAX_STATEMENT_BYTES) return refusal("statement byte cap");
  if (signature.size() != SIGNATURE_BYTES) return refusal("signature length");
  if (floor_epoch < 1) return refusal("invalid verifier clock or floor");
  // One scope exists: this build's own platform on the stable channel.
  if (channel != "stable" || platform != app_meta::APP_PLATFORM) return refusal("unsupported verifier scope");
  // The host is later compared with the address byte for byte, so an upper-case letter here could
  // not match a lower-case address.
  if (approved_host.empty() || text::to_lower(approved_host) != approved_host) return refusal("invalid approved host");
  const std::string prefix = path_prefix ? std::string(*path_prefix)
                                         : "/downloads/flyvane/" + std::string(channel) + "/" + std::string(platform) + "/";
  // The closing slash makes the prefix end at a folder boundary; without it, /a/stable would also
  // match /a/stable-old/file.
  if (!prefix.starts_with('/') || !prefix.ends_with('/')) return refusal("invalid approved path prefix");

  // Kept whole because it is also the return value; `statement` and the references taken from it
  // below point into it.
  Checked<Json> read = read_statement_json(raw);
  if (!read.ok()) return read;
  const Json& statement = read.value();
  // Has to come before the lookups below: indexing a const Json requires the member to exist.
  if (!has_exact_members(statement, kStatementFields)) return refusal("statement fields");
  if (!is_string_equal(statement["schema"], SCHEMA)) return refusal("statement schema");

  const Json& key_id = statement["key_id"];
  if (!key_id.is_string()) return refusal("unknown key identity");
  const std::string& key_name = key_id.get_ref<const std::string&>();
  // The name is not yet authenticated at this point, but it can only select one of the caller's
  // pins; it brings in no key of its own.
  const auto pin = pins.find(key_name);
  if (!is_key_id(key_name) || pin == pins.end()) return refusal("unknown key identity");
  // Pins are an argument and need not come from build_pins, so their shape is checked too. A raw
  // Ed25519 public key has 32 bytes, and the epochs match those the stored floor accepts.
  if (pin->second.public_key.size() != 32 || (pin->second.epoch != 1 && pin->second.epoch != 2)) {
    return refusal("invalid local trust anchor");
  }
  // Verified over the received bytes and not over the parsed JSON, where different spacing or
  // member order would look the same.
  if (auto failure = ed25519_verify(pin->second.public_key, raw, signature)) {
    return refusal("statement signature invalid", std::move(*failure));
  }

  std::int64_t numbers[3] = {};
  // The order must match the names bound from `numbers` below; swapping two entries would exchange
  // their meanings without a compile error.
  constexpr std::string_view kIntegerFields[] = {"key_epoch", "issued_at", "expires_at"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = statement_integer(statement[kIntegerFields[i]]);
    if (!value) return refusal("invalid " + std::string(kIntegerFields[i]));
    numbers[i] = *value;
  }
  const auto [key_epoch, issued_at, expires_at] = numbers;
  // The epoch the statement claims must be the pinned one, and that must reach the floor: once the
  // floor is 2, a statement with a valid signature by an epoch 1 key is refused.
  if (key_epoch != pin->second.epoch || pin->second.epoch < floor_epoch) return refusal("key epoch binding or floor");
  if (!lease_allowed(issued_at, expires_at)) return refusal("statement lease");
  if (!within_window(issued_at, now, expires_at)) return refusal("statement clock window");
  if (!is_string_equal(statement["channel"], channel) || !is_string_equal(statement["platform"], platform)) {
    return refusal("statement scope");
  }

  // A value that is not a string gives the same empty result as a malformed version, so both end
  // in the refusal for that field.
  const auto version_of = [](const Json& value) -> std::optional<Version> {
    if (!value.is_string()) return std::nullopt;
    return parse_version(value.get_ref<const std::string&>());
  };
  const auto latest = version_of(statement["latest_version"]);
  if (!latest) return refusal("invalid latest version");
  const auto minimum = version_of(statement["minimum_supported_version"]);
  if (!minimum) return refusal("invalid minimum supported version");
  // The installed version follows the same strict form, so an empty text or one with a suffix such
  // as 1.4.0-rc1 is refused.
  const auto installed = parse_version(installed_version);
  if (!installed) return refusal("invalid installed version");
  // Equality passes on both sides: with 1.4.0 installed, a latest version of 1.4.0 is accepted and
  // 1.3.9 is refused. The minimum is compared with the latest version only, so a minimum above the
  // installed one is no refusal here.
  if (compare_versions(*minimum, *latest) > 0 || compare_versions(*latest, *installed) < 0) {
    return refusal("release version floor");
  }

  const Json& artifacts = statement["artifacts"];
  // Must name the same kinds as the whole suffix table: the loop below indexes `artifacts` by each
  // kind in that table and relies on the member being there.
  constexpr std::string_view kKinds[] = {ARTIFACT_SUFFIXES[0].first, ARTIFACT_SUFFIXES[1].first};
  if (!has_exact_members(artifacts, kKinds)) return refusal("artifact set");
  for (const auto& [kind, suffix] : ARTIFACT_SUFFIXES) {
    if (auto bad = signed_updates_detail::validate_artifact(artifacts[kind], suffix, approved_host, prefix)) {
      return std::move(*bad);
    }
  }
  return read;
}

// Takes the statement at its word and checks no signature, so it belongs after verify_statement.
// An empty result means that size and digest both match.
std::optional<SignedUpdateError> verify_artifact(const std::string& path, const Json& statement,
                                                 std::string_view kind) {
  bool known = false;
  for (const auto& entry : ARTIFACT_SUFFIXES) known = known || entry.first == kind;
  if (!known) return refusal("unknown artifact kind");

  // The lookup statement["artifacts"][kind]["size"|"sha256"], each step a mapping.
  const Json* entry = &statement;
  // Goes down one level per key and tests for an object before each lookup, so a statement of the
  // wrong shape ends in a refusal and not in an exception.
  for (const std::string_view key : {std::string_view("artifacts"), kind}) {
    if (!entry->is_object()) return refusal("artifact statement missing", Error{"TypeError", "not a mapping"});
    const auto found = entry->find(key);
    if (found == entry->end()) return refusal("artifact statement missing", Error{"KeyError", "'" + std::string(key) + "'"});
    entry = &*found;
  }
  if (!entry->is_object()) return refusal("artifact statement missing", Error{"TypeError", "not a mapping"});
  for (const std::string_view key : {std::string_view("size"), std::string_view("sha256")}) {
    if (!entry->contains(key)) return refusal("artifact statement missing", Error{"KeyError", "'" + std::string(key) + "'"});
  }
  const auto expected_size = statement_integer((*entry)["size"]);
  const Json& expected_digest = (*entry)["sha256"];
  if (!expected_size || !expected_digest.is_string()) return refusal("artifact statement invalid");

  // One descriptor for the size and the hash, so the file measured is the file hashed.
  posix_io::UniqueFd fd;
  if (const int err = posix_io::open_file(path, O_RDONLY, fd); err != 0) {
    return refusal("artifact unreadable", os_error(err, path));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return refusal("artifact unreadable", os_error(errno, path));
  // Compared before hashing, so a file of the wrong length is refused without being read through.
  if (static_cast<std::int64_t>(info.st_size) != *expected_size) return refusal("artifact size mismatch");

  auto hex = sha256_hex_of_descriptor(fd.get(), path);
  if (!hex.ok()) return refusal("artifact unreadable", hex.error());
  if (*hex != expected_digest.get_ref<const std::string&>()) return refusal("artifact SHA256 mismatch");
  return std::nullopt;
}

namespace signed_updates_detail {

// Accepts exactly three runs of digits without leading zeros: 1.10.0 passes, 1.2 and 01.2.3 do
// not. Components stay text, so a long one cannot overflow.
std::optional<Version> parse_version(std::string_view text) {
  std::string parts[3];
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? text.find('.', start) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view part = text.substr(start, end - start);
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    parts[i] = std::string(part);
    start = end + 1;
  }
  return Version{std::move(parts[0]), std::move(parts[1]), std::move(parts[2])};
}

int compare_versions(const Version& a, const Version& b) {
  // Without leading zeros a longer component is the larger; equal lengths compare by digits.
  const auto component = [](const std::string& x, const std::string& y) {
    // This puts 1.10.0 above 1.9.0, since "10" is longer than "9"; comparing the texts alone would
    // give the opposite.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    const int order = x.compare(y);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  };
  if (const int c = component(a.major, b.major); c != 0) return c;
  if (const int c = component(a.minor, b.minor); c != 0) return c;
  return component(a.patch, b.patch);
}

// Besides the size and digest, this ties the address to the approved host and to one file name
// directly under the prefix. `approved_host` is expected in lower case, which verify_statement
// ensures.
std::optional<SignedUpdateError> validate_artifact(const Json& item, std::string_view suffix,
                                                   std::string_view approved_host, std::string_view path_prefix) {
  if (!has_exact_members(item, kArtifactFields)) return refusal("artifact fields");
  const auto size = statement_integer(item["size"]);
  if (!size || *size < 1 || *size > MAX_ARTIFACT_BYTES) return refusal("artifact size");
  const Json& digest = item["sha256"];
  if (!digest.is_string() || !is_digest(digest.get_ref<const std::string&>())) return refusal("artifact digest");
  const Json& url_value = item["url"];
  if (!url_value.is_string()) return refusal("artifact URL");
  const std::string& address = url_value.get_ref<const std::string&>();
  if (!address.starts_with("https://")) return refusal("artifact URL");
  // Control characters, blanks and non-ASCII bytes have no place in an artifact address.
  for (const char c : address) {
    // Where char is signed, bytes from 0x80 up are negative; the cast lets the upper limit catch
    // them.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return refusal("artifact URL");
  }
  const auto parts = url::split(address);
  if (!parts) return refusal("artifact URL", Error{"ValueError", "Invalid IPv6 URL"});
  // An absent query and an empty one count alike, and so do fragments.
  const bool empty_query = !parts->query || parts->query->empty();
  const bool empty_fragment = !parts->fragment || parts->fragment->empty();
  // The authority is compared whole, so a port in the address must be part of `approved_host` too.
  if (parts->scheme != "https" || parts->authority != approved_host || parts->has_user_info() || !empty_query ||
      !empty_fragment || !path_prefix.starts_with('/') || !path_prefix.ends_with('/') ||
      !parts->path.starts_with(path_prefix)) {
    return refusal("artifact URL");
  }
  // The path is known to start with the prefix by now, so the cut stays within it and leaves the
  // bare file name.
  const std::string_view name = std::string_view(parts->path).substr(path_prefix.size());
  // The name must be longer than its suffix: if that were ".zip", "a.zip" would pass and ".zip"
  // alone would not.
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return refusal("artifact immutable path");
  for (const char c : name) {
    if (!is_name_char(c)) return refusal("artifact immutable path");
  }
  return std::nullopt;
}

}  // namespace signed_updates_detail

}  // namespace flyvane_v2::core::signed_updates
