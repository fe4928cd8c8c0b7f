/*
 * Finds the two uninstaller files of one installation by first reading the registry and then
 * checking it against the disk. read_registrations collects one entry for each hive and view that
 * has the key, registered_inno_uninstall_files holds each entry against the install folder, and
 * only after that are the files themselves examined. The order of the checks decides which refusal
 * a caller sees. Refusals travel as plain Error values whose message inno_refusal_of can take
 * apart again. Paths are compared as text, so links are looked for separately with safe_inno_path.
 */
#include "flyvane_v2/native_repair/inno_registration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>

#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::native_repair {
namespace {

// Shared by inno_registration_error, which writes it after the code, and inno_refusal_of, which
// searches for it to find where the code ends. A code must therefore not contain this text.
constexpr std::string_view kMismatchText = ": Inno uninstall registration does not match this Flyvane installation.";
constexpr std::string_view kPublisher = "Norvell";
// The trailing space matters, because the version is appended directly.
constexpr std::string_view kDisplayNameBase = "Norvell Flyvane v2 Desktop version ";

// The values of one hive and view. A value missing from the registry is held as an empty string,
// which the later checks refuse under that value's own field name.
struct Registration {
  platform::RegistryHive hive;
  std::string install_location;
  std::string uninstall_string;
  std::string display_name;
  std::string publisher;
  std::string display_version;
};

// One run of decimal digits (any Unicode decimal digit, as the version vocabulary allows).
bool take_digits(const std::u32string& text, std::size_t& at) {
  // The start is kept so that an empty run counts as failure: in "1..2" the second part has no
  // digit and the version is refused.
  const std::size_t start = at;
  while (at < text.size() && u_charType(static_cast<UChar32>(text[at])) == U_DECIMAL_DIGIT_NUMBER) ++at;
  return at > start;
}

// "(?:Bootstrap )?N.N.N(?:.N)?" over the whole text.
bool is_registered_version(std::string_view value) {
  // Decoded to code points first, since u_charType classifies one whole code point and not a UTF-8
  // byte.
  const std::u32string text = text::to_u32(value);
  std::size_t at = 0;
  const std::u32string bootstrap = U"Bootstrap ";
  if (text.compare(0, bootstrap.size(), bootstrap) == 0) at = bootstrap.size();
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      // Only the fourth part may be missing. "2.0.1" ends as part 3 begins and is accepted, "2.0"
      // ends at part 2 and fails the next test, and "2.0.1.4.5" leaves ".5" over, so the final
      // comparison returns false.
      if (at == text.size() && part == 3) return true;
      if (at >= text.size() || text[at] != U'.') return false;
      ++at;
    }
    if (!take_digits(text, at)) return false;
  }
  return at == text.size();
}

// The path of a quoted or bare uninstall command; empty when the value is neither.
std::string uninstall_command(const std::string& value) {
  const auto plain = [](std::string_view text) { return !text.empty() && text.find_first_of("\"\r\n") == std::string_view::npos; };
  if (value.size() >= 3 && value.front() == '"' && value.back() == '"' &&
      plain(std::string_view(value).substr(1, value.size() - 2))) {
    return value.substr(1, value.size() - 2);
  }
  return plain(value) ? value : std::string();
}

// Absolute as the registration's texts are read: a leading separator, or a drive letter's
// colon and separator, slashes and backslashes alike.
bool is_absolute_text(std::string_view text) {
  // Three characters are enough to decide: "C:/" becomes "C:\" and is absolute, while "C:" and
  // "C:a" are not. An empty text is not absolute either.
  std::string head(text.substr(0, 3));
  for (char& c : head) c = c == '/' ? '\\' : c;
  return head.starts_with('\\') || (head.size() == 3 && head[1] == ':' && head[2] == '\\');
}

// The drive letter with its colon, else nothing: POSIX paths have no drive.
std::string drive_part(std::string_view text) {
  // Case is folded so that "C:" and "c:" count as the same drive.
  return text.size() >= 2 && text[1] == ':' ? text::casefold(text.substr(0, 2)) : std::string();
}

// Resolves "." and ".." in the text alone, without following links. A relative path is taken from
// the current working directory.
std::filesystem::path full_path(const std::filesystem::path& path) {
  return std::filesystem::absolute(path).lexically_normal();
}

// Compares two paths by their normal form, so "/opt/a/../b" equals "/opt/b". Neither path has to
// exist, and two different links to one folder stay different.
bool same_path(std::string_view left, const std::filesystem::path& right) {
  if (left.empty()) return false;
  while (!left.empty() && (left.back() == '/' || left.back() == '\\')) left.remove_suffix(1);
  // A text made only of separators has been stripped to nothing and means the root; a text that
  // was empty from the start has already been refused above.
  if (left.empty()) left = "/";
  std::filesystem::path a = full_path(std::filesystem::path(left));
  std::filesystem::path b = full_path(right);
  // A trailing separator of the normal form ("dir/") is not a different folder.
  if (!b.has_filename() && b.has_parent_path() && b != b.root_path()) b = b.parent_path();
  if (!a.has_filename() && a.has_parent_path() && a != a.root_path()) a = a.parent_path();
  return a == b;
}

// Exactly one of the two is set, so a caller that finds no error may read the text without testing
// it.
struct ValueRead {
  std::optional<std::string> text;
  std::optional<Error> error;
};

ValueRead read_value(platform::RegistryView& registry, std::uint64_t handle, std::string_view name) {
  const platform::RegistryValue value = registry.query_value(handle, name);
  using Status = platform::RegistryValue::Status;
  switch (value.status) {
    // A missing value is no error here: each of the five fields has a later check that an empty
    // string fails.
    case Status::not_found: return {std::string(), std::nullopt};
    case Status::access_denied: return {std::nullopt, inno_registration_error("INNO_REGISTRY_UNREADABLE")};
    case Status::failed: return {std::nullopt, Error{"OSError", value.error}};
    case Status::other_type: return {std::nullopt, inno_registration_error("INNO_METADATA_INVALID", name)};
    case Status::text: break;
  }
  // The limit counts code points, not bytes, and applies before stripping. An embedded NUL is
  // refused because a path handed to a system call would end there.
  if (text::code_point_count(value.text) > INNO_MAX_VALUE_CHARS || value.text.find('\0') != std::string::npos) {
    return {std::nullopt, inno_registration_error("INNO_METADATA_INVALID", name)};
  }
  return {text::strip(value.text), std::nullopt};
}

// All or nothing: a key that is not found is skipped, but any other failure drops the entries
// already read. An empty result therefore means that no hive or view has the key.
Result<std::vector<Registration>> read_registrations(platform::RegistryView& registry) {
  using platform::RegistryBitness;
  using platform::RegistryHive;
  constexpr std::pair<RegistryHive, RegistryBitness> kOrder[] = {
      {RegistryHive::current_user, RegistryBitness::view64},
      {RegistryHive::current_user, RegistryBitness::view32},
      {RegistryHive::local_machine, RegistryBitness::view64},
      {RegistryHive::local_machine, RegistryBitness::view32},
  };
  const std::string key = inno_uninstall_key();
  std::vector<Registration> found;
  for (const auto& [hive, view] : kOrder) {
    const platform::RegistryKeyOpen opened = registry.open_key(hive, view, key);
    using Status = platform::RegistryKeyOpen::Status;
    if (opened.status == Status::not_found) continue;
    if (opened.status == Status::access_denied) return inno_registration_error("INNO_REGISTRY_UNREADABLE");
    if (opened.status == Status::failed) return Error{"OSError", opened.error};
    Registration registration{hive, {}, {}, {}, {}, {}};
    // These pointers run parallel to kNames, so both lists must keep the same order. They point
    // into the local registration, which is moved away only after the last value is stored.
    std::string* fields[] = {&registration.install_location, &registration.uninstall_string,
                             &registration.display_name, &registration.publisher, &registration.display_version};
    constexpr std::string_view kNames[] = {"InstallLocation", "UninstallString", "DisplayName", "Publisher",
                                           "DisplayVersion"};
    // A failure is kept rather than returned at once, so that the opened key is closed on this
    // path too.
    std::optional<Error> failure;
    for (std::size_t i = 0; i < std::size(kNames) && !failure; ++i) {
      ValueRead read = read_value(registry, opened.handle, kNames[i]);
      if (read.error) {
        failure = std::move(read.error);
      } else {
        *fields[i] = std::move(*read.text);
      }
    }
    registry.close_key(opened.handle);
    if (failure) return *failure;
    found.push_back(std::move(registration));
  }
  return found;
}

// Whether an entry is a regular file, links followed; a missing one is not.
Result<bool> regular_file_at(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // ENOTDIR means that a parent of the path is not a folder, so the entry cannot exist. Other
    // failures, such as a denied search, are reported and not taken for absence.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return os_error(errno, path.string());
  }
  return S_ISREG(info.st_mode);
}

// Checks two marks only: "MZ" at the start of a header of 64 bytes, and "PE" with two zero bytes
// at the offset stored in bytes 60 to 63.
std::optional<Error> check_pe_header(const std::filesystem::path& path) {
  posix_io::UniqueFd fd;
  if (const int err = posix_io::open_file(path, O_RDONLY, fd); err != 0) return os_error(err, path.string());
  unsigned char header[64];
  ssize_t got = 0;
  do {
    // Reading at a fixed offset lets an interrupted call be repeated without a file position to
    // restore.
    got = ::pread(fd.get(), header, sizeof header, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return os_error(errno, path.string());
  if (got < 64 || header[0] != 'M' || header[1] != 'Z') return inno_registration_error("INNO_UNINSTALL_NOT_PE");
  // Little-endian: the bytes 80 00 00 00 (hex) give offset 128. Each byte is widened to 32
  // unsigned bits before its shift, since shifting a promoted int by 24 could reach the sign bit.
  const std::uint32_t offset = static_cast<std::uint32_t>(header[60]) | (static_cast<std::uint32_t>(header[61]) << 8) |
                               (static_cast<std::uint32_t>(header[62]) << 16) |
                               (static_cast<std::uint32_t>(header[63]) << 24);
  unsigned char signature[4];
  do {
    got = ::pread(fd.get(), signature, sizeof signature, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return os_error(errno, path.string());
  // An offset at or past the end of the file reads 0 bytes and is refused here like a wrong
  // signature.
  if (got < 4 || signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0) {
    return inno_registration_error("INNO_UNINSTALL_NOT_PE");
  }
  return std::nullopt;
}

}  // namespace

std::string inno_uninstall_key() { return std::string(INNO_UNINSTALL_KEY_PREFIX) + std::string(INNO_APP_ID) + "_is1"; }

Error inno_registration_error(std::string_view code, std::optional<std::string_view> field) {
  std::string message = std::string(code) + std::string(kMismatchText);
  if (field && !field->empty()) message += " Field=" + std::string(*field) + ".";
  return Error{std::string(INNO_REGISTRATION_ERROR_KIND), std::move(message)};
}

// Inverse of inno_registration_error. For a rest of " Field=InstallLocation." the 23 characters
// lose the prefix of 7 and the final dot, which leaves the 15 of the field name.
std::optional<InnoRefusal> inno_refusal_of(const Error& error) {
  if (error.kind_name != INNO_REGISTRATION_ERROR_KIND) return std::nullopt;
  const std::size_t end = error.message.find(kMismatchText);
  if (end == std::string::npos) return std::nullopt;
  InnoRefusal refusal{error.message.substr(0, end), {}};
  const std::string rest = error.message.substr(end + kMismatchText.size());
  constexpr std::string_view field_prefix = " Field=";
  if (rest.starts_with(field_prefix) && rest.ends_with('.')) {
    refusal.field = rest.substr(field_prefix.size(), rest.size() - field_prefix.size() - 1);
  }
  return refusal;
}

Result<bool> safe_inno_path(const std::filesystem::path& path) {
  // Climbs from the entry towards the root. lstat looks at each entry itself and not at a link's
  // target. A relative path is checked only as far as its own components reach.
  for (std::filesystem::path at = path; !at.empty();) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) == 0) {
      if (S_ISLNK(info.st_mode)) return false;
    } else if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG && errno != EINVAL && errno != ELOOP) {
      return inno_registration_error("INNO_PATH_UNREADABLE");
    }
    std::filesystem::path parent = at.parent_path();
    // The root is its own parent, so without this test the loop would not end for an absolute
    // path.
    if (parent == at) break;
    at = std::move(parent);
  }
  return true;
}

std::set<std::string> owned_inno_display_names(std::string_view version, bool current_user) {
  const std::string base = std::string(kDisplayNameBase) + std::string(version);
  const std::string scope = current_user ? "Current user" : "All users";
  // Scope and bitness are accepted in either order, so version "2.0.1" of the current user may end
  // in "2.0.1 (64-bit, Current user)" or "2.0.1 (Current user, 64-bit)".
  const std::string markings[] = {scope,           "32-bit",           "64-bit",          scope + ", 32-bit",
                                  "32-bit, " + scope, scope + ", 64-bit", "64-bit, " + scope};
  std::set<std::string> names{base};
  for (const std::string& marking : markings) names.insert(base + " (" + marking + ")");
  return names;
}

Result<std::vector<std::filesystem::path>> registered_inno_uninstall_files(
    platform::RegistryView& registry, const std::filesystem::path& install_dir,
    const std::optional<std::filesystem::path>& source_dir, const std::optional<std::string>& native_setup_version) {
  auto registrations = read_registrations(registry);
  if (!registrations.ok()) return registrations.error();
  // Success with no files, which callers must tell apart from a refusal: there is simply nothing
  // registered.
  if (registrations->empty()) return std::vector<std::filesystem::path>{};

  bool owned_any = false;
  bool native_committed = false;
  // One entry that fails a check refuses the whole request, even when another entry fits. Only an
  // entry whose folder is gone is passed over, and only after its other values have been accepted.
  for (const Registration& entry : *registrations) {
    const bool current_user = entry.hive == platform::RegistryHive::current_user;
    if (entry.publisher != kPublisher) return inno_registration_error("INNO_METADATA_MISMATCH", "Publisher");
    // Checked before the display name, because the accepted names are built from this version.
    if (!is_registered_version(entry.display_version)) {
      return inno_registration_error("INNO_METADATA_MISMATCH", "DisplayVersion");
    }
    if (owned_inno_display_names(entry.display_version, current_user).count(entry.display_name) == 0) {
      return inno_registration_error("INNO_METADATA_MISMATCH", "DisplayName");
    }
    if (entry.install_location.empty() || !is_absolute_text(entry.install_location)) {
      return inno_registration_error("INNO_INSTALL_PATH_INVALID", "InstallLocation");
    }
    // A text such as "\\server\share" begins with a separator and so passes the absolute test
    // above; it needs a refusal of its own.
    if (entry.install_location.starts_with("\\\\") || entry.install_location.starts_with("//")) {
      return inno_registration_error("INNO_NETWORK_PATH_REFUSED", "InstallLocation");
    }
    const std::string command = uninstall_command(entry.uninstall_string);
    // The command must name the uninstaller program directly inside the entry's own install
    // location. An unusable command comes back empty and fails the absolute test.
    if (!is_absolute_text(command) ||
        !same_path(command, std::filesystem::path(entry.install_location) / std::string(INNO_UNINSTALL_NAMES[0]))) {
      return inno_registration_error("INNO_UNINSTALL_PATH_MISMATCH", "UninstallString");
    }
    if (drive_part(entry.install_location) != drive_part(install_dir.string())) {
      return inno_registration_error("INNO_FOREIGN_INSTALL", "InstallLocation");
    }
    const std::filesystem::path registered(entry.install_location);
    // Comes before the folder comparison, which works on text and would not notice a link.
    auto unlinked = safe_inno_path(registered);
    if (!unlinked.ok()) return unlinked.error();
    if (!*unlinked) return inno_registration_error("INNO_REPARSE_PATH", "InstallLocation");
    if (!same_path(entry.install_location, install_dir)) {
      struct stat info {};
      if (::lstat(registered.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) continue;  // a stale registration of a removed folder
        return inno_registration_error("INNO_PATH_UNREADABLE", "InstallLocation");
      }
      return inno_registration_error("INNO_FOREIGN_INSTALL", "InstallLocation");
    }
    owned_any = true;
    // Only an entry of the current user's hive can confirm the native setup, and its version must
    // equal the expected one character for character.
    if (current_user && native_setup_version && entry.display_version == *native_setup_version) native_committed = true;
  }
  // Entries were found, but each one names a folder that no longer exists.
  if (!owned_any) return inno_registration_error("INNO_STALE_REGISTRATION_REPAIR_REQUIRED", "InstallLocation");
  if (native_setup_version && !native_committed) {
    return inno_registration_error("INNO_NATIVE_VERSION_NOT_COMMITTED", "DisplayVersion");
  }
  if (source_dir) {
    const std::filesystem::path source = full_path(*source_dir);
    const std::filesystem::path install = full_path(install_dir);
    const std::string owned_prefix = install.filename().string() + ".backup_";
    // For an install folder "/opt/app" this admits "/opt/app.backup_1", and refuses
    // "/opt/other.backup_1" for its name and "/srv/app.backup_1" for its parent.
    if (source.parent_path() != install.parent_path() || !source.filename().string().starts_with(owned_prefix)) {
      return inno_registration_error("INNO_BACKUP_PATH_UNOWNED");
    }
  }
  const std::filesystem::path root = source_dir ? *source_dir : install_dir;
  auto root_unlinked = safe_inno_path(root);
  if (!root_unlinked.ok()) return root_unlinked.error();
  if (!*root_unlinked) return inno_registration_error("INNO_REPARSE_PATH", "uninstall_files");

  std::vector<std::filesystem::path> files;
  for (const std::string_view name : INNO_UNINSTALL_NAMES) {
    const std::filesystem::path file = root / std::string(name);
    // stat follows links, so a link to a regular file passes this test and is caught by
    // safe_inno_path next. For anything not regular that walk is skipped.
    auto regular = regular_file_at(file);
    if (!regular.ok()) return regular.error();
    auto unlinked = *regular ? safe_inno_path(file) : Result<bool>(false);
    if (!unlinked.ok()) return unlinked.error();
    if (!*regular || !*unlinked) return inno_registration_error("INNO_UNINSTALL_FILES_UNSAFE");
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return os_error(errno, file.string());
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Accepts 1 to 67108864 bytes, both ends included; an empty file is refused.
    if (size < 1 || size > INNO_MAX_UNINSTALL_FILE_BYTES) return inno_registration_error("INNO_UNINSTALL_FILES_UNSAFE");
    files.push_back(file);
  }
  // Only the first file is a program; the data file has no such header. The list cannot be empty
  // here, since the loop either adds both names or returns.
  if (auto not_pe = check_pe_header(files.front())) return *not_pe;
  return files;
}

}  // namespace flyvane_v2::native_repair
