/*
 * Reads update manifests, orders client versions and decides whether a client is offered or
 * required to update. UpdateManifest::from_mapping turns JSON into cleaned fields; the one error
 * it returns is for a bad minimum version, while other unusable fields become defaults, empty text
 * or absent values. evaluate_update_manifest then weighs the manifest against the running version
 * through compare_versions, which works on the digit strings from version_parts, so long numbers
 * cannot overflow. Separate helpers decide whether an automatic retry is blocked, build the
 * download address and compare two addresses' origins.
 */
#include "flyvane_v2/core/update/client_updates.hpp"

#include <sys/utsname.h>

#include <algorithm>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/core/update/update_values.hpp"

namespace flyvane_v2::core {

namespace {

// Compares plain ranges, so the locale plays no part and bytes above 127 are simply not digits;
// std::isdigit would need a cast for them.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

using update_values::member;

bool is_empty(const Json* value) { return update_values::empty_value(value); }

// Digits without leading zeros; "0" for a run of zeros.
std::string number_value(std::string_view run) {
  const std::size_t first = run.find_first_not_of('0');
  return first == std::string_view::npos ? std::string("0") : std::string(run.substr(first));
}

// Both sides must come without leading zeros, as number_value leaves them. Then the longer number
// is the larger, "10" over "9", and equal lengths order as text does, at any size.
int compare_numbers(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// digits(.digits)*(-[A-Za-z0-9._-]+)? over the whole text.
bool matches_manifest_version(std::string_view text) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    // Each dot returns here and needs a digit after it, so an empty text, "1." and "1..2" are all
    // refused.
    if (at == start) return false;
    if (at < text.size() && text[at] == '.') {
      ++at;
      continue;
    }
    break;
  }
  if (at == text.size()) return true;
  // After the numbers only a hyphen with something behind it may follow: "1.2-rc1" passes, "1.2-"
  // and "1.2rc1" do not.
  if (text[at] != '-' || at + 1 == text.size()) return false;
  for (++at; at < text.size(); ++at) {
    const char c = text[at];
    const bool ok = is_digit(c) || (c >= 'A' && c <= 'Z') || is_ascii_lower(c) || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Keeps the string as written, with no trimming or case change, and an empty string stays present.
// A value of another type is absent, not converted.
std::optional<std::string> exact_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// One or more ASCII digits and nothing else, within int64; else absent.
std::optional<std::int64_t> file_size_of(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  const std::string digits = pyjson::text_form(*value, pyjson::TextRule::as_str);
  // A sign, a space or a decimal point makes the size absent. The empty case needs its own test
  // because all_of is true for an empty range.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  const std::string plain = number_value(digits);
  static const std::string kMax = std::to_string(INT64_MAX);
  // The limit is checked on the text because std::stoll throws when out of range.
  // 9223372036854775807 passes; 9223372036854775808 has as many digits but orders after it, so it
  // is absent.
  if (compare_numbers(plain, kMax) > 0) return std::nullopt;
  return std::stoll(plain);
}

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::string update_platform_for_architecture(std::string_view architecture) {
  const std::string name = text::to_lower(text::strip(architecture));
  if (name == "amd64" || name == "x86_64") return "linux-x64";
  if (name == "i686" || name == "i386" || name == "x86") return "linux-x86";
  if (name == "aarch64" || name == "arm64") return "linux-arm64";
  // An unknown architecture, or an empty one, gets the default platform instead of an error.
  return std::string(DEFAULT_UPDATE_PLATFORM);
}

std::string normalize_update_platform(std::optional<std::string_view> raw_value) {
  std::string platform = text::to_lower(text::strip(raw_value.value_or("")));
  if (!platform.empty()) return platform;  // a platform given is never replaced or checked
  struct utsname host {};
  // When uname fails, the empty architecture leads to DEFAULT_UPDATE_PLATFORM.
  return update_platform_for_architecture(::uname(&host) == 0 ? host.machine : "");
}

// Splits at the first hyphen. Before it, runs of digits become numbers and everything else
// separates them; after it, runs of digits and runs of letters become separate parts. "1.04.0-RC2"
// gives numbers 1, 4, 0 and suffix parts "rc", "2". Suffix digits keep their leading zeros, unlike
// the numbers.
VersionParts version_parts(std::optional<std::string_view> raw_value) {
  const std::string version = strip_client_version_prefix(raw_value);
  const std::size_t hyphen = version.find('-');
  // Without a hyphen, find gives npos and substr takes the whole version. The view points into the
  // local version string, which must stay unchanged while it is read.
  const std::string_view core = std::string_view(version).substr(0, hyphen);
  VersionParts parts;
  for (std::size_t at = 0; at < core.size();) {
    if (!is_digit(core[at])) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < core.size() && is_digit(core[at])) ++at;
    parts.numbers.push_back(number_value(core.substr(start, at - start)));
  }
  if (hyphen != std::string::npos) {
    const std::string suffix = text::ascii_lower(std::string_view(version).substr(hyphen + 1));
    for (std::size_t at = 0; at < suffix.size();) {
      const char c = suffix[at];
      if (!is_digit(c) && !is_ascii_lower(c)) {
        ++at;
        continue;
      }
      const bool digits = is_digit(c);
      const std::size_t start = at;
      while (at < suffix.size() && (digits ? is_digit(suffix[at]) : is_ascii_lower(suffix[at]))) ++at;
      parts.suffix.push_back(suffix.substr(start, at - start));
    }
  }
  return parts;
}

int compare_versions(std::optional<std::string_view> left, std::optional<std::string_view> right) {
  const VersionParts a = version_parts(left);
  const VersionParts b = version_parts(right);
  // The shorter version is filled up with zeros, so "1.2" equals "1.2.0", and a text without
  // numbers counts as 0.
  const std::size_t width = std::max<std::size_t>({a.numbers.size(), b.numbers.size(), 1});
  static const std::string kZero = "0";
  for (std::size_t i = 0; i < width; ++i) {
    const std::string& x = i < a.numbers.size() ? a.numbers[i] : kZero;
    const std::string& y = i < b.numbers.size() ? b.numbers[i] : kZero;
    if (const int c = compare_numbers(x, y); c != 0) return c;
  }
  // A pre-release orders before its release; two suffixes compare part by part as text.
  if (!a.suffix.empty() && b.suffix.empty()) return -1;
  if (a.suffix.empty() && !b.suffix.empty()) return 1;
  // "alpha" orders before "beta", and a suffix that begins the other one orders first: "rc" before
  // "rc.1".
  if (std::lexicographical_compare(a.suffix.begin(), a.suffix.end(), b.suffix.begin(), b.suffix.end())) return -1;
  if (std::lexicographical_compare(b.suffix.begin(), b.suffix.end(), a.suffix.begin(), a.suffix.end())) return 1;
  return 0;
}

bool is_version_newer(std::optional<std::string_view> current_version, std::optional<std::string_view> latest_version) {
  // The arguments are swapped so that 1 means the latest version is the greater; equal versions
  // are not newer.
  return compare_versions(latest_version, current_version) == 1;
}

Result<std::string> normalize_manifest_version_field(const Json& value, std::string_view field_name) {
  // A value that is not truthy becomes empty text. Emptiness is tested before the pattern, which
  // would refuse it too, so a missing version is reported as required and a malformed one as
  // invalid.
  const std::string text =
      pyjson::truthy(value) ? text::strip(pyjson::text_form(value, pyjson::TextRule::as_str)) : std::string();
  std::string version = strip_client_version_prefix(text);
  if (version.empty()) return Error{"ValueError", std::string(field_name) + " is required"};
  if (!matches_manifest_version(version)) return Error{"ValueError", std::string(field_name) + " is invalid"};
  return version;
}

Result<std::string> manifest_minimum_client_version(const Json& payload) {
  // The keys are tried in the order of the list. Null and blank text pass on to the next key, but
  // the first other value decides: if it is invalid the whole call fails, even when a later key
  // holds a good version.
  for (const std::string_view key : MINIMUM_CLIENT_VERSION_KEYS) {
    const Json* value = member(payload, key);
    if (value == nullptr || value->is_null()) continue;
    if (value->is_string() && text::strip(value->get_ref<const std::string&>()).empty()) continue;
    auto version = normalize_manifest_version_field(*value, key);
    // The message naming the field is replaced, so callers get the same error text whichever key
    // was at fault.
    if (!version.ok()) return Error{"ValueError", std::string(INVALID_MINIMUM_CLIENT_VERSION)};
    return version;
  }
  return std::string(DEFAULT_MINIMUM_CLIENT_VERSION);
}

Result<UpdateManifest> UpdateManifest::from_mapping(const Json& payload) {
  // Checked before any field is read, so a bad minimum version never yields a partly filled
  // manifest.
  auto minimum = manifest_minimum_client_version(payload);
  if (!minimum.ok()) return minimum.error();
  UpdateManifest manifest;
  const Json* latest = member(payload, "latest_version");
  // An empty latest version is accepted here; evaluate_update_manifest then has nothing to offer.
  manifest.latest_version = strip_client_version_prefix(
      is_empty(latest) ? std::string() : pyjson::text_form(*latest, pyjson::TextRule::as_str));
  manifest.minimum_supported_version = std::move(minimum).value();
  // Whatever is_empty does not count as empty sets this, not just the boolean true.
  manifest.required = !is_empty(member(payload, "required"));
  const Json* channel = member(payload, "channel");
  manifest.channel = normalize_update_channel(
      is_empty(channel) ? std::string(DEFAULT_UPDATE_CHANNEL) : pyjson::text_form(*channel, pyjson::TextRule::as_str));
  const Json* platform = member(payload, "platform");
  // A missing platform is replaced by the default before the call, so that
  // normalize_update_platform does not fall back to the architecture of the host.
  manifest.platform =
      normalize_update_platform(is_empty(platform) ? std::string(DEFAULT_UPDATE_PLATFORM)
                                                   : pyjson::text_form(*platform, pyjson::TextRule::as_str));
  const Json* download_url = member(payload, "download_url");
  manifest.download_url =
      is_empty(download_url) ? std::string() : text::strip(pyjson::text_form(*download_url, pyjson::TextRule::as_str));
  const Json* sha256 = member(payload, "sha256");
  // Lower case, so that digests written in either case of hex compare equal later.
  manifest.sha256 = is_empty(sha256)
                        ? std::string()
                        : text::to_lower(text::strip(pyjson::text_form(*sha256, pyjson::TextRule::as_str)));
  manifest.file_size = file_size_of(member(payload, "file_size"));
  manifest.published_at = update_values::trimmed_text(member(payload, "published_at"));
  // Notes that are no array are dropped; within an array each element is turned into text,
  // whatever its type.
  if (const Json* notes = member(payload, "notes"); notes != nullptr && notes->is_array()) {
    for (const Json& note : *notes) manifest.notes.push_back(pyjson::text_form(note, pyjson::TextRule::as_str));
  }
  manifest.protocol_version = update_values::trimmed_text(member(payload, "protocol_version"));
  manifest.connector_bundle_version = update_values::trimmed_text(member(payload, "connector_bundle_version"));
  // These fields go through exact_text, so the signed statement keeps its exact characters;
  // trimming it could break a match with its signature.
  manifest.signed_statement = exact_text(member(payload, "signed_statement"));
  manifest.signed_statement_signature = exact_text(member(payload, "signed_statement_signature"));
  manifest.bootstrap_installer_url = exact_text(member(payload, "bootstrap_installer_url"));
  return manifest;
}

// Writes the same keys for every manifest, with null for an absent optional value, so a reader can
// tell absent from empty.
Json UpdateManifest::to_dict() const {
  Json out = Json::object();
  out["latest_version"] = latest_version;
  out["minimum_supported_version"] = minimum_supported_version;
  out["required"] = required;
  out["channel"] = channel;
  out["platform"] = platform;
  out["download_url"] = download_url;
  out["sha256"] = sha256;
  // Tests whether a size is present, not its value, so a size of 0 is written as 0 and not as
  // null.
  out["file_size"] = file_size ? Json(*file_size) : Json(nullptr);
  out["published_at"] = optional_json(published_at);
  Json notes_out = Json::array();
  for (const std::string& note : notes) notes_out.push_back(note);
  out["notes"] = std::move(notes_out);
  out["protocol_version"] = optional_json(protocol_version);
  out["connector_bundle_version"] = optional_json(connector_bundle_version);
  out["signed_statement"] = optional_json(signed_statement);
  out["signed_statement_signature"] = optional_json(signed_statement_signature);
  out["bootstrap_installer_url"] = optional_json(bootstrap_installer_url);
  return out;
}

UpdateDecision evaluate_update_manifest(const UpdateManifest& manifest, std::optional<std::string_view> current_version,
                                        bool allow_prerelease) {
  const std::string safe_current = strip_client_version_prefix(current_version);
  const std::string& latest = manifest.latest_version;
  // An empty current version compares as 0, so a release such as 1.0 is offered to it. The minimum
  // check below leaves an empty version out, so an unknown client is not reported as too old.
  bool update_available = !latest.empty() && is_version_newer(safe_current, latest);
  const std::string& minimum_supported = manifest.minimum_supported_version;
  const bool below_min_supported =
      !minimum_supported.empty() && !safe_current.empty() && compare_versions(safe_current, minimum_supported) < 0;
  // A release client on the stable channel is not offered a pre-release unless it asks.
  if (!allow_prerelease && latest.find('-') != std::string::npos && safe_current.find('-') == std::string::npos &&
      manifest.channel == "stable") {
    // Example: on the stable channel, 1.0.0 is not offered 1.1.0-rc1, while 1.0.0-beta is, since
    // its own version has a hyphen. This clears only the offer; a client below the minimum is
    // still marked as required.
    update_available = false;
  }
  const bool required = manifest.required || below_min_supported;
  // The first match wins. Being below the minimum is reported even when no update is available,
  // and a required manifest with nothing newer still reads as up to date.
  std::string reason = below_min_supported            ? "below_minimum_supported"
                       : required && update_available ? "required_update_available"
                       : update_available             ? "optional_update_available"
                                                      : "up_to_date";
  // The values are given by position, so their order must follow the fields of UpdateDecision;
  // swapped neighbouring booleans would still compile.
  return UpdateDecision{
      safe_current,
      update_available,
      required,
      below_min_supported,
      std::move(reason),
      latest.empty() ? std::nullopt : std::optional<std::string>(latest),
      minimum_supported.empty() ? std::nullopt : std::optional<std::string>(minimum_supported),
  };
}

// Blocks a retry only for the same version with the same digest as the recorded failure, so a
// manifest with a new version or a rebuilt file is tried again.
bool automatic_update_retry_blocked(const UpdateState& state, const UpdateManifest& manifest) {
  if (!state.install_error_code || !state.install_error_code->starts_with("INNO_")) return false;
  // An absent blocked version never equals a string, so it ends here as not blocked.
  if (state.automatic_retry_blocked_version != manifest.latest_version) return false;
  // Without this, an empty recorded digest would match a manifest that has none.
  if (!state.automatic_retry_blocked_sha256 || state.automatic_retry_blocked_sha256->empty()) return false;
  // Only the manifest's digest is lowered here, so the recorded one must already be in lower case
  // to match.
  return *state.automatic_retry_blocked_sha256 == text::to_lower(manifest.sha256);
}

Result<std::string> resolve_download_url(std::string_view base_url, std::optional<std::string_view> download_url) {
  const std::string reference = text::strip(download_url.value_or(""));
  // No download address stays empty; resolving an empty reference would give back the base address
  // instead.
  if (reference.empty()) return std::string();
  std::string_view base = base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  // The base ends in exactly one slash, because resolving replaces whatever follows the last one:
  // "file.bin" against a base path /app/ gives /app/file.bin, but against /app it would give
  // /file.bin.
  auto resolved = url::resolve(std::string(base) + "/", reference);
  if (!resolved) return Error{"ValueError", "Invalid IPv6 URL"};
  return std::move(*resolved);
}

// True when both addresses are https with the same host and port and neither carries a user name,
// password or fragment. Paths and queries are not compared. Whatever cannot be read answers false.
bool same_https_origin(std::string_view base_url, std::string_view target_url) {
  const auto base = url::split(base_url);
  const auto target = url::split(target_url);
  if (!base || !target) return false;
  // A port written but not a whole number from 0 to 65535 makes the address unreadable.
  const auto port_of = [](const url::UrlReference& parts) -> std::optional<int> {
    const auto written = parts.port_text();
    // No written port means 443, so an address with ":443" and one without it match; a written 0
    // counts as 443 too. Using the https default for any scheme does no harm, as other schemes are
    // refused below.
    if (!written) return 443;
    const auto number = url::port_number(*written);
    if (!number) return std::nullopt;
    return *number == 0 ? 443 : *number;
  };
  const auto base_port = port_of(*base);
  const auto target_port = port_of(*target);
  if (!base_port || !target_port) return false;
  const auto is_https = [](const url::UrlReference& parts) {
    // A relative reference has no scheme and fails here; "HTTPS" in capitals passes.
    return parts.scheme && text::ascii_lower(*parts.scheme) == "https";
  };
  if (!is_https(*base) || !is_https(*target)) return false;
  const auto base_host = base->host();
  const auto target_host = target->host();
  // Hosts are compared exactly as host() returns them; no case is folded here.
  if (!base_host || !target_host || *base_host != *target_host) return false;
  if (*base_port != *target_port) return false;
  // An empty user name, password or fragment counts as none.
  const auto clean = [](const url::UrlReference& parts) {
    const auto filled = [](const std::optional<std::string>& part) { return part && !part->empty(); };
    return !filled(parts.user_name()) && !filled(parts.password()) && !filled(parts.fragment);
  };
  // The base must pass as well as the target, so a base with a user name matches nothing, not even
  // itself.
  return clean(*base) && clean(*target);
}

}  // namespace flyvane_v2::core
