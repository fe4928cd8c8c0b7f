/*
 * Encrypts a small secret into a self-contained binary blob and opens it again, using a random key
 * kept in a file of its own. Both directions load the key through load_key and rebuild the same
 * additional data from the scope, so a difference in key, uid or machine id shows up as a failed
 * tag check. Protecting may create the key file or replace an unusable one; opening reads it and
 * gives up if that fails. The two current-user functions work out the scope afresh on each call,
 * so the environment and machine id must give the same answers at both times.
 */
#include "flyvane_v2/platform/data_protection.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
// With the 4-byte prefix, a blob is 4 + 12 + 16 = 32 bytes longer than its plaintext: 10 bytes of
// input give a blob of 42. Changing any of these sizes changes the layout and calls for a new
// prefix.
constexpr std::size_t kTagBytes = 16;
// Layout version of a blob: magic+version, nonce, ciphertext, tag. A later layout gets
// a new prefix so old blobs stay readable or are refused by name, never misread.
constexpr std::string_view kBlobPrefix = "FVP1";
// Part of the authenticated data but not stored in the blob: changing this text makes every
// existing blob fail authentication.
constexpr std::string_view kPurpose = "flyvane_v2.pilot_api_key";
// Small secrets only; also keeps every length inside the int the cipher calls take.
constexpr std::size_t kMaxPlaintextBytes = 64 * 1024;

// Key material is wiped when it goes out of scope.
struct SecretKey {
  std::array<unsigned char, kKeyBytes> bytes{};
  SecretKey() = default;
  // No copies, so there is one buffer to wipe; functions fill the caller's key through a
  // reference.
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  // OPENSSL_cleanse rather than memset, which the compiler may drop for an object about to die.
  ~SecretKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Built by appending: g++ 12 at -O3 misreads "'" + str + "'" as an oversized memcpy.
[[nodiscard]] std::string quoted(const fs::path& p) {
  std::string out;
  out.reserve(p.native().size() + 2);
  out += '\'';
  out += p.native();
  out += '\'';
  return out;
}

[[nodiscard]] Error refusal(const fs::path& p, const std::string& why) {
  return Error{"OSError", "refusing protection key file " + quoted(p) + ": " + why};
}

// The user, the machine and the purpose go into the additional authenticated data: a
// blob opened under any other binding fails authentication instead of decrypting.
[[nodiscard]] std::string associated_data(const ProtectionScope& scope) {
  // For uid 1000 and machine id "abc" the result is the prefix, the purpose, "uid=1000" and
  // "machine=abc", joined by single zero bytes that keep neighbouring fields from running
  // together. Both directions must build it byte for byte alike, so a change of order or spelling
  // makes stored blobs unopenable.
  std::string aad(kBlobPrefix);
  aad += '\0';
  aad += kPurpose;
  aad += '\0';
  aad += "uid=" + std::to_string(scope.uid);
  aad += '\0';
  aad += "machine=" + scope.machine_id;
  return aad;
}

// The keys folder holds nothing but key files: refuse one that is a link or belongs to
// someone else, and take group and other access away if they were granted.
[[nodiscard]] std::optional<Error> check_key_folder(const fs::path& dir) {
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and the link test below could not
  // see it.
  if (::lstat(dir.c_str(), &st) != 0) return os_error(errno, dir.string());
  if (S_ISLNK(st.st_mode)) return Error{"OSError", "refusing protection key folder " + quoted(dir) + ": symbolic link"};
  if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR, dir.string());
  if (st.st_uid != ::geteuid()) {
    return Error{"OSError", "refusing protection key folder " + quoted(dir) + ": owned by another user"};
  }
  // Reached only for a folder this user owns. Mode 0755, for example, leaves 055 under the mask
  // and is cut to 0700; a folder already at 0700 is not touched.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return os_error(errno, dir.string());
  return std::nullopt;
}

// The outcome of load_key. An empty `error` means the key was filled; `missing` and `unusable`
// each come with an error as well, so a caller that cannot make a key needs to test `error` alone,
// while protect_data must test the two flags first. An error with neither flag, such as a failed
// read, leaves the file where it is.
struct KeyLoad {
  std::optional<Error> error;
  bool missing = false;   // nothing at the path (the only case in which a key may be made)
  bool unusable = false;  // something stands there that can never serve as a key
  std::string why{};      // the refusal's reason, for an unusable one
};

[[nodiscard]] KeyLoad unusable_key(const fs::path& path, std::string why) {
  // Braced initialisers are evaluated left to right, so refusal() has read `why` before the last
  // one moves it away.
  return KeyLoad{refusal(path, why), false, true, std::move(why)};
}

// Fills `key` from the file, checking the folder first, then the opened file, then its content.
// `key` counts as valid only when the returned error is empty.
[[nodiscard]] KeyLoad load_key(const fs::path& path, SecretKey& key) {
  struct stat dir_st {};
  // An absent folder has to be reported as a missing key; check_key_folder would return it as a
  // plain error and the first key would never be made. Other lstat failures fall through and are
  // reported by that check.
  if (::lstat(path.parent_path().c_str(), &dir_st) != 0 && errno == ENOENT) {
    return KeyLoad{os_error(ENOENT, path.string()), true};
  }
  if (auto err = check_key_folder(path.parent_path())) return KeyLoad{std::move(err), false};
  posix_io::UniqueFd file;
  // O_NOFOLLOW turns a link at the last path component into ELOOP, and O_NONBLOCK keeps the open
  // from hanging on a FIFO before the file type is known.
  if (const int err = posix_io::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, file); err != 0) {
    if (err == ENOENT) return KeyLoad{os_error(err, path.string()), true};
    if (err == ELOOP) return unusable_key(path, "symbolic link");
    return KeyLoad{os_error(err, path.string()), false};
  }
  struct stat st {};
  // fstat on the open descriptor describes the very file that is read below, even if the path is
  // given to another file meanwhile.
  if (::fstat(file.get(), &st) != 0) return KeyLoad{os_error(errno, path.string()), false};
  if (!S_ISREG(st.st_mode)) return unusable_key(path, "not a regular file");
  if (st.st_uid != ::geteuid()) return unusable_key(path, "owned by another user");
  // The size must match exactly: a 31-byte file is refused as "size 31 bytes, expected 32", and so
  // is a 33-byte one. It is never padded or cut.
  if (static_cast<std::size_t>(st.st_size) != kKeyBytes) {
    return unusable_key(path, "size " + std::to_string(st.st_size) + " bytes, expected " + std::to_string(kKeyBytes));
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(file.get(), 0600) != 0) return KeyLoad{os_error(errno, path.string()), false};
  if (const int err = posix_io::read_exact(file.get(), key.bytes.data(), kKeyBytes); err != 0) {
    // A negative result means the file ended early, so it shrank after the size check; positive
    // values are errno codes.
    if (err < 0) return unusable_key(path, "shorter than expected");
    return KeyLoad{os_error(err, path.string()), false};
  }
  return KeyLoad{};
}

// Publishes a new key without ever replacing one: the key is written and synced under
// a temporary name (O_EXCL), then moved to its name only if nothing is there. A second
// process that loses the race reads the winner's key, so both end up with one key.
[[nodiscard]] std::optional<Error> create_key(const fs::path& path, SecretKey& key) {
  const fs::path dir = path.parent_path();
  if (auto err = atomic_file::ensure_directory(dir, 0700)) return err;
  if (auto err = check_key_folder(dir)) return err;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) {
    return Error{"OSError", "no random bytes for a new protection key"};
  }

  unsigned char rnd[8] = {};
  if (RAND_bytes(rnd, sizeof rnd) != 1) return Error{"OSError", "no random bytes for a temporary name"};
  char hex[2 * sizeof rnd + 1];
  // Each byte becomes two digits at offset 2 * i plus a terminator that the next round overwrites;
  // the last round writes offsets 14 to 16, which fills the 17-byte buffer exactly.
  for (std::size_t i = 0; i < sizeof rnd; ++i) std::snprintf(hex + 2 * i, 3, "%02x", rnd[i]);
  std::string tmp_name(".");
  tmp_name += path.filename().native();
  tmp_name += ".new-";
  tmp_name += hex;
  // The temporary file sits in the key's own folder, so the rename stays within one file system.
  const fs::path tmp = dir / tmp_name;

  posix_io::UniqueFd file;
  if (const int err = posix_io::open_file(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, file, 0600); err != 0) {
    return os_error(err, tmp.string());
  }
  {
    // Callers pass errno as the argument, so it is read before unlink can change it.
    const auto fail = [&](int err) {
      ::unlink(tmp.c_str());
      return os_error(err, path.string());
    };
    // The mode given to open is reduced by the umask; this sets exactly 0600.
    if (::fchmod(file.get(), 0600) != 0) return fail(errno);
    const std::string_view bytes(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
    if (const int err = posix_io::write_all(file.get(), bytes); err != 0) return fail(err);
    // Synced before the rename, so that the final name does not come to stand for a key whose
    // bytes have not reached the disk.
    if (::fsync(file.get()) != 0) return fail(errno);
    file.reset();
  }

  if (const int err = rename_no_replace(tmp, path); err != 0) {
    (void)remove_file(tmp);
    if (err != EEXIST) return os_error(err, path.string());
    // The winner's key overwrites the one generated here. Encrypting with the discarded key would
    // give a blob that no stored key opens.
    const KeyLoad other = load_key(path, key);
    return other.error;
  }
  (void)posix_io::fsync_directory(dir);
  // The result of the folder sync is dropped: the key already stands under its name and `key`
  // holds the same bytes.
  return std::nullopt;
}

[[nodiscard]] std::optional<std::string> read_first_line(const char* path) {
  atomic_file::ReadOptions options;
  options.max_bytes = 4096;
  options.refuse_links = false;  // /etc/machine-id is a link on some systems
  auto read = atomic_file::read_file_safe(path, options);
  if (!read.ok()) return std::nullopt;
  std::string line = text::strip(*read);
  if (const auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  if (line.empty()) return std::nullopt;
  return line;
}

[[nodiscard]] std::optional<std::string> home_folder() {
  if (auto home = Env::get("HOME"); home && !home->empty()) return home;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 with a null `found` when the user has no entry, so both are tested.
  // pw_dir points into `buf` and is copied out before the buffer goes.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> default_protection_key_path() {
  fs::path base;
  if (auto xdg = Env::get("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto home = home_folder()) {
    base = fs::path(*home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / "Norvell" / "flyvane_v2" / "keys" / "api_key_protection.key";
}

std::string current_machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto id = read_first_line(path)) return *id;
  }
  // Containers without a machine id still get a binding, if a weaker one.
  char host[256] = {};
  // The size passed is one less than the zeroed buffer, so the name stays terminated even when
  // cut. With this fallback, renaming the host changes the binding and earlier blobs stop opening.
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return std::string("host:") + host;
  return "unknown";
}

Result<ProtectionScope> current_user_protection_scope() {
  auto path = default_protection_key_path();
  if (!path) return Error{"OSError", "no home folder for the protection key (HOME and XDG_DATA_HOME unset)"};
  return ProtectionScope{*path, static_cast<std::uint32_t>(::geteuid()), current_machine_id()};
}

std::optional<UnprotectFailure> unprotect_failure(const Error& error) {
  // Works because unprotect_data and unprotect_for_current_user put enum_name's text in kind_name;
  // a failure built any other way would not be recognised.
  return base::enum_from_name<UnprotectFailure>(error.kind_name);
}

// Gets a key first, by loading, creating or replacing it, then encrypts under a new nonce.
// Failures come back as a Result, and the key file may already have been created or replaced when
// a later step fails.
Result<std::string> protect_data(std::string_view plaintext, const ProtectionScope& scope, std::string* key_notice) {
  const auto failed = [](Error e) { return Result<std::string>(std::move(e)); };
  if (plaintext.size() > kMaxPlaintextBytes) {
    return failed(Error{"ValueError", "data too large to protect (" + std::to_string(plaintext.size()) + " bytes)"});
  }
  SecretKey key;
  KeyLoad loaded = load_key(scope.key_file, key);
  if (loaded.unusable) {
    // Nothing protected with it opens anyway; keeping it would only block every later
    // save. It is moved aside, not deleted, and a new key takes its place.
    auto moved = move_unreadable_aside(scope.key_file);
    // FileNotFoundError means the unusable file has gone since it was examined, so the name is
    // free and creation can go on; no notice is written then, as nothing was moved by this call.
    if (!moved.ok() && moved.error().kind_name != "FileNotFoundError") {
      return failed(Error{"OSError", loaded.error->message + "; not moved aside: " + moved.error().describe()});
    }
    if (auto err = create_key(scope.key_file, key)) return failed(*err);
    if (key_notice != nullptr && moved.ok()) {
      *key_notice = "Protection key file " + quoted(scope.key_file) + " was unusable (" + loaded.why +
                    ") and was moved aside to " + quoted(*moved) +
                    "; a new protection key was created.";
    }
  } else if (loaded.missing) {
    if (auto err = create_key(scope.key_file, key)) return failed(*err);
  } else if (loaded.error) {
    return failed(*loaded.error);
  }

  // Drawn anew for each call: GCM loses its protection if one key is used twice with the same
  // nonce. It is no secret and travels in the blob.
  std::array<unsigned char, kNonceBytes> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return failed(Error{"OSError", "no random bytes for the nonce"});
  }
  const std::string aad = associated_data(scope);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return failed(Error{"OSError", "cipher context unavailable"});
  std::string blob(kBlobPrefix);
  blob.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  const std::size_t body_at = blob.size();
  blob.resize(body_at + plaintext.size() + kTagBytes);
  // Taken after the resize, which may move the string's storage; the blob must not grow again
  // while `out` is in use.
  auto* out = reinterpret_cast<unsigned char*>(blob.data() + body_at);
  int len = 0;
  int total = 0;
  // The order is fixed: choose the cipher, set the nonce length, then give key and nonce; the
  // additional data goes in with a null output before the plaintext, and the tag exists only after
  // the final call. The tag is written right behind the ciphertext, at out + total.
  const bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
                  EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce.data()) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                    static_cast<int>(aad.size())) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                                    static_cast<int>(plaintext.size())) == 1 &&
                  (total = len, EVP_EncryptFinal_ex(ctx.get(), out + total, &len) == 1) &&
                  (total += len,
                   EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), out + total) == 1);
  // GCM adds no padding, so the ciphertext must be as long as the plaintext; any other total would
  // put the tag in the wrong place.
  if (!ok || static_cast<std::size_t>(total) != plaintext.size()) {
    OPENSSL_cleanse(blob.data(), blob.size());
    return failed(Error{"OSError", "encryption failed"});
  }
  return blob;
}

// Rejects bad layouts before touching the key file, then decrypts into a buffer that is handed out
// only once the tag has been verified.
Result<std::string> unprotect_data(std::string_view blob, const ProtectionScope& scope) {
  const auto failed = [](UnprotectFailure f, std::string why) {
    return Result<std::string>(Error{std::string(base::enum_name(f)), std::move(why)});
  };
  if (blob.size() < kBlobPrefix.size()) return failed(UnprotectFailure::malformed, "protected data is too short");
  // Two steps tell foreign data from another layout: a blob starting "XY" is malformed, while
  // "FVP2" shares the first two characters and is reported as an unsupported version. This comes
  // before the full length check, since another layout may have other lengths.
  if (blob.substr(0, 2) != kBlobPrefix.substr(0, 2)) {
    return failed(UnprotectFailure::malformed, "not protected data of this client");
  }
  if (blob.substr(0, kBlobPrefix.size()) != kBlobPrefix) {
    return failed(UnprotectFailure::unsupported_version, "protected data of an unknown version");
  }
  // The minimum is 32 bytes, which is a protected empty string; it also keeps the body_len
  // subtraction below from wrapping around.
  if (blob.size() < kBlobPrefix.size() + kNonceBytes + kTagBytes) {
    return failed(UnprotectFailure::malformed, "protected data is too short");
  }
  // The limit, 32 + 65536 = 65568 bytes, mirrors the one in protect_data and keeps body_len within
  // int for the cipher call.
  if (blob.size() > kBlobPrefix.size() + kNonceBytes + kTagBytes + kMaxPlaintextBytes) {
    return failed(UnprotectFailure::malformed, "protected data is too long");
  }

  SecretKey key;
  if (KeyLoad loaded = load_key(scope.key_file, key); loaded.error) {
    return failed(UnprotectFailure::key_unavailable, "protection key unavailable: " + loaded.error->describe());
  }

  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + kBlobPrefix.size());
  const std::size_t body_at = kBlobPrefix.size() + kNonceBytes;
  const std::size_t body_len = blob.size() - body_at - kTagBytes;
  const auto* body = reinterpret_cast<const unsigned char*>(blob.data() + body_at);
  // The tag is handed to OpenSSL through a non-const pointer; give it a copy.
  std::array<unsigned char, kTagBytes> tag{};
  std::memcpy(tag.data(), blob.data() + body_at + body_len, kTagBytes);
  const std::string aad = associated_data(scope);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return failed(UnprotectFailure::crypto_error, "cipher context unavailable");
  std::string plain(body_len, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int len = 0;
  // The expected tag has to be set before the final call, which does the comparison. A failure in
  // this chain is a cipher error and says nothing about the blob's authenticity.
  const bool setup =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &len, body, static_cast<int>(body_len)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1;
  if (!setup) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return failed(UnprotectFailure::crypto_error, "decryption could not start");
  }
  const int total = len;
  // Until this succeeds `plain` holds unverified output, so on a mismatch it is wiped and not
  // returned.
  if (EVP_DecryptFinal_ex(ctx.get(), out + total, &len) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return failed(UnprotectFailure::authentication_failed,
                  "protected data does not open here (changed, or protected by another user, machine or key)");
  }
  return plain;
}

Result<std::string> protect_for_current_user(std::string_view plaintext, std::string* key_notice) {
  auto scope = current_user_protection_scope();
  if (!scope.ok()) return std::move(scope).error();
  return protect_data(plaintext, *scope, key_notice);
}

Result<std::string> unprotect_for_current_user(std::string_view blob) {
  auto scope = current_user_protection_scope();
  if (!scope.ok()) {
    // Renamed from the scope's OSError so that unprotect_failure can classify it; the protecting
    // counterpart passes the scope error on unchanged.
    return Error{std::string(base::enum_name(UnprotectFailure::key_unavailable)),
                 "protection key unavailable: " + scope.error().describe()};
  }
  return unprotect_data(blob, *scope);
}

}  // namespace flyvane_v2::platform
