/*
 * Unpacks a release zip into a working folder and finds the executables an update must contain.
 * Extraction has two passes: check_members examines every entry's name, type and declared size
 * before any is written, then the write loop creates files relative to an open descriptor of the
 * base folder and counts the bytes that really come out. A refused list therefore extracts
 * nothing, but a failure in the second pass leaves the earlier members on disk. extract_archive
 * picks the root of the unpacked tree, which validate_extracted_payload expects as its input.
 */
#include "flyvane_v2/updater/archive_extraction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/updater/updater_args.hpp"
#include "flyvane_v2/updater/updater_limits.hpp"

namespace flyvane_v2::updater {
namespace {

constexpr std::size_t kChunkBytes = 1048576;
// These masks apply to a Unix mode, which sits in the upper 16 bits of a zip entry's external
// attributes; the reparse flag is tested on the unshifted value.
constexpr std::uint32_t kFileTypeMask = 0170000;
constexpr std::uint32_t kRegularType = 0100000;
constexpr std::uint32_t kDirectoryType = 0040000;
constexpr std::uint32_t kReparsePointAttribute = 0x400;

Error refusal(const char* message) { return Error{"RuntimeError", message}; }
Error unsafe_entry() { return refusal("Blocked unsafe archive entry."); }

struct ZipCloser {
  // zip_discard closes the archive without writing anything back, unlike zip_close.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

Error zip_failure(zip_error_t* error) { return Error{"BadZipFile", zip_error_strerror(error)}; }

// CON, PRN, AUX, NUL, COM1-9 or LPT1-9, alone or with a '.' and anything after it.
bool is_reserved_device_name(std::string_view part) {
  const std::string upper = text::ascii_upper(part);
  // Length of the matched device name, 0 when there is none. "con.txt" gives 3 and a '.' follows,
  // so it is reserved; "console" also gives 3 but an 's' follows, and "com10" gives 4 with a '0'
  // after it, so both are allowed.
  std::size_t stem = 0;
  for (const char* name : {"CON", "PRN", "AUX", "NUL"}) {
    if (upper.starts_with(name)) stem = 3;
  }
  if (stem == 0 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper.size() >= 4 && upper[3] >= '1' &&
      upper[3] <= '9') {
    stem = 4;
  }
  if (stem == 0) return false;
  if (upper.size() == stem) return true;
  // A name with a line feed after the stem is not matched here, but is_unsafe_part still refuses
  // it as a control character.
  return upper[stem] == '.' && upper.find('\n', stem) == std::string::npos;
}

// Windows drops trailing spaces and dots from names, so "a." and "a" could meet in one file there;
// such names are refused rather than trimmed. ".." is refused too, not resolved.
bool is_unsafe_part(const std::string& part) {
  if (part == ".." || part.ends_with(' ') || part.ends_with('.') || is_reserved_device_name(part)) return true;
  for (const char c : part) {
    if (static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// One entry that has passed check_members. Its parts are never empty, and write_member relies on
// that when it takes the last part as the file name.
struct Member {
  zip_uint64_t index = 0;
  std::vector<std::string> parts;
  bool directory = false;
  std::uint32_t mode = 0;  // permission bits the archiver recorded, 0 when none
  std::uint64_t declared_size = 0;  // the central directory's uncompressed size
};

Result<std::vector<Member>> check_members(zip_t* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return Error{"BadZipFile", "cannot read the archive's entries"};
  if (static_cast<std::uint64_t>(count) > MAX_RELEASE_ARCHIVE_MEMBERS) {
    return refusal("Release archive has too many members.");
  }
  // Maps each case-folded path to whether it is a directory; it serves both the duplicate test and
  // the parent test after the loop.
  std::map<std::string, bool> seen;
  std::vector<Member> validated;
  std::uint64_t expanded = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    // Strict encoding makes libzip follow the zip specification: names not marked as UTF-8 are
    // read as CP437 and converted.
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (name == nullptr) return zip_failure(zip_get_error(archive));
    // Backslashes become slashes first, so that every later test sees one separator and "..\\x"
    // cannot pass as a single part.
    const std::string raw = text::replace_all(name, "\\", "/");
    // This entry names the extraction folder itself; without the skip it would yield no parts and
    // be refused below.
    if (raw == "./") continue;
    if (!text::is_valid_utf8(raw)) return unsafe_entry();
    const std::u32string points = text::to_u32(raw);
    // Absolute paths and drive forms such as "C:/x" are refused. The colon is looked for at the
    // second code point, not the second byte, so a non-ASCII first letter makes no difference.
    if (raw.empty() || raw.front() == '/' || (points.size() >= 2 && points[1] == U':') ||
        raw.find('\0') != std::string::npos) {
      return unsafe_entry();
    }
    Member member;
    member.index = index;
    member.directory = raw.back() == '/';
    // Splits on '/', dropping empty and "." parts: "a/./b//c/" becomes a, b, c. At the last part
    // find returns npos, which min turns into the size, and start then passes the size to end the
    // loop.
    for (std::size_t start = 0; start <= raw.size();) {
      const std::size_t end = std::min(raw.find('/', start), raw.size());
      std::string part = raw.substr(start, end - start);
      if (!part.empty() && part != ".") member.parts.push_back(std::move(part));
      start = end + 1;
    }
    if (member.parts.empty()) return unsafe_entry();
    for (const std::string& part : member.parts) {
      if (is_unsafe_part(part)) return unsafe_entry();
    }
    // Built from the cleaned parts and case-folded, so "a//B" and "./A/b" share a key and the
    // second is a duplicate, as they would be on a file system that ignores case. A folder "x/"
    // and a file "x" collide as well.
    const std::string key = text::casefold(text::join(member.parts, "/"));
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
      return zip_failure(zip_get_error(archive));
    }
    // A type of 0 means that none was recorded and is accepted. A symlink mode such as 0120777
    // gives 0120000, which is neither a regular file nor a directory, and is refused.
    const std::uint32_t file_type = (attributes >> 16) & kFileTypeMask;
    if ((file_type != 0 && file_type != kRegularType && file_type != kDirectoryType) ||
        (attributes & kReparsePointAttribute) != 0) {
      return refusal("Blocked symlink or reparse archive entry.");
    }
    if (seen.count(key) != 0) return refusal("Duplicate archive member.");
    seen[key] = member.directory;
    if (!member.directory) {
      zip_stat_t info;
      zip_stat_init(&info);
      if (zip_stat_index(archive, index, 0, &info) != 0) return zip_failure(zip_get_error(archive));
      if (info.size > MAX_RELEASE_MEMBER_BYTES) return refusal("Release archive member exceeds bounded size.");
      member.declared_size = info.size;
      // The total is tested after every entry, so the check stops at the first one that crosses
      // the bound.
      expanded += info.size;
      if (expanded > MAX_RELEASE_EXPANDED_BYTES) return refusal("Release archive expands beyond bounded size.");
    }
    // Permission bits only where a Unix archiver recorded a type (an executable must stay
    // one here); never set-id or sticky bits.
    if (system == ZIP_OPSYS_UNIX && file_type != 0) member.mode = (attributes >> 16) & 0755;
    validated.push_back(std::move(member));
  }
  // A file must not also be a parent folder: with a file "a" and an entry "a/b", shortening "a/b"
  // finds "a" marked as no directory. This runs after the loop because a parent may be listed
  // after its children.
  for (const auto& [key, directory] : seen) {
    (void)directory;
    std::string shortened = key;
    while (shortened.find('/') != std::string::npos) {
      shortened.resize(shortened.rfind('/'));
      const auto found = seen.find(shortened);
      if (found != seen.end() && !found->second) return refusal("Conflicting archive members.");
    }
  }
  return validated;
}

// A plain prefix test would let "/tmp/xy" pass as inside "/tmp/x", so the character after the root
// must be a slash. A root that already ends in one, such as "/", needs no further test.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& base) {
  const std::string text = path.string();
  const std::string root = base.string();
  return text == root || (text.size() > root.size() && text.starts_with(root) &&
                          (root.ends_with('/') || text[root.size()] == '/'));
}

// The folder `parts` names below `base`, made where missing, one component at a time and
// never through a link.
Result<posix_io::UniqueFd> open_folder_chain(int base, const std::vector<std::string>& parts, std::size_t count,
                                             const std::filesystem::path& shown) {
  // Works on a duplicate, so the caller keeps its own base descriptor and owns the returned one
  // separately. With a count of 0 the result is simply the base folder, as for a file at the top
  // level.
  posix_io::UniqueFd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return os_error(errno, shown.string());
  for (std::size_t i = 0; i < count; ++i) {
    // An existing name is accepted here whatever it is; the openat below, with O_DIRECTORY and
    // O_NOFOLLOW, then fails if it is a file or a link.
    if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return os_error(errno, shown.string());
    posix_io::UniqueFd next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return os_error(errno, shown.string());
    current = std::move(next);
  }
  return current;
}

std::optional<Error> write_member(zip_t* archive, const Member& member, int base, const std::filesystem::path& target,
                                  std::uint64_t& actual_expanded) {
  auto folder = open_folder_chain(base, member.parts, member.parts.size() - 1, target);
  if (!folder.ok()) return folder.error();
  ZipFile stream(zip_fopen_index(archive, member.index, 0));
  if (!stream) return zip_failure(zip_get_error(archive));
  // Owner read and write are added to a recorded mode, so 0555 becomes 0755; a member without one
  // gets 0644. The process umask still applies.
  const mode_t mode = member.mode != 0 ? static_cast<mode_t>(member.mode | 0600) : 0644;
  // O_EXCL makes a file that already exists an error instead of overwriting it, so extracting
  // again over an earlier result fails.
  posix_io::UniqueFd file(::openat(folder->get(), member.parts.back().c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid()) return os_error(errno, target.string());
  std::string buffer(kChunkBytes, '\0');
  std::uint64_t member_bytes = 0;
  while (true) {
    const zip_int64_t got = zip_fread(stream.get(), buffer.data(), buffer.size());
    if (got < 0) return zip_failure(zip_file_get_error(stream.get()));
    if (got == 0) break;
    // Real bytes, not the declared size: a member that declares 1 KiB may inflate to far
    // more, and the reader's size check only comes at its end.
    member_bytes += static_cast<std::uint64_t>(got);
    if (member_bytes > MAX_RELEASE_MEMBER_BYTES) return refusal("Release archive member exceeds bounded size.");
    if (member_bytes > member.declared_size) return refusal("Release archive member is larger than it declares.");
    // Shared by all members through the reference, so the expanded-size bound holds for the
    // archive as a whole.
    actual_expanded += static_cast<std::uint64_t>(got);
    if (actual_expanded > MAX_RELEASE_EXPANDED_BYTES) return refusal("Release archive expands beyond bounded size.");
    if (const int err = posix_io::write_all(file.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        err != 0) {
      return os_error(err, target.string());
    }
  }
  if (const int err = file.close_checked(); err != 0) return os_error(err, target.string());
  return std::nullopt;
}

}  // namespace

std::optional<Error> safe_extract_archive(const std::filesystem::path& archive_path,
                                          const std::filesystem::path& extract_dir) {
  const std::filesystem::path base_dir = resolve_path(extract_dir);
  int open_error = 0;
  ZipArchive archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &open_error));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    // The message has to be built before zip_error_fini, which releases the text that
    // zip_error_strerror returns.
    Error failure = zip_failure(&error);
    zip_error_fini(&error);
    return failure;
  }
  auto members = check_members(archive.get());
  if (!members.ok()) return members.error();

  // Every folder and file below is created relative to this descriptor, so renaming the base path
  // during the run does not redirect the writes.
  posix_io::UniqueFd base;
  if (const int err = posix_io::open_file(base_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, base); err != 0) {
    return os_error(err, base_dir.string());
  }
  std::uint64_t actual_expanded = 0;
  for (const Member& member : *members) {
    std::filesystem::path relative;
    for (const std::string& part : member.parts) relative /= part;
    const std::filesystem::path target = extract_dir / relative;
    // A second barrier after the name tests: the target is compared in resolved form, before
    // anything is created for this member.
    if (!lies_within(resolve_path(target), base_dir)) return unsafe_entry();
    if (member.directory) {
      auto folder = open_folder_chain(base.get(), member.parts, member.parts.size(), target);
      if (!folder.ok()) return folder.error();
      continue;
    }
    if (auto failed = write_member(archive.get(), member, base.get(), target, actual_expanded)) return failed;
  }
  return std::nullopt;
}

Result<std::filesystem::path> extract_archive(const std::filesystem::path& archive_path,
                                              const std::filesystem::path& working_dir) {
  const std::filesystem::path extract_dir = working_dir / std::string(EXTRACTED_DIR_NAME);
  std::error_code error;
  std::filesystem::create_directories(extract_dir, error);
  if (error) return os_error(error.value(), extract_dir.string());
  if (auto failed = safe_extract_archive(archive_path, extract_dir)) return *failed;
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator it(extract_dir, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) return os_error(error.value(), extract_dir.string());
  // An archive that wraps everything in one top folder yields that folder as the root; several
  // entries, or a single file, yield extract_dir. symlink_status does not follow links, so a link
  // to a folder does not count.
  if (entries.size() == 1 && std::filesystem::is_directory(std::filesystem::symlink_status(entries.front()))) {
    return entries.front();
  }
  return extract_dir;
}

// Looks directly under the root first, then through the whole tree. The walk order is unspecified,
// so among several nested files of the same name whichever comes first is returned. The name must
// match exactly, a folder bearing it is passed over, and a walk that fails to advance ends like a
// miss.
std::optional<std::filesystem::path> find_required_payload_path(const std::filesystem::path& extracted_root,
                                                                std::string_view name) {
  const std::filesystem::path direct = extracted_root / std::string(name);
  std::error_code error;
  if (std::filesystem::is_regular_file(direct, error)) return direct;
  for (std::filesystem::recursive_directory_iterator it(extracted_root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename() == name && std::filesystem::is_regular_file(it->path(), error)) return it->path();
  }
  return std::nullopt;
}

// Returns the product executable's path, not the root. The updater only has to exist, and as the
// two are searched for separately they may lie in different folders.
Result<std::filesystem::path> validate_extracted_payload(const std::filesystem::path& extracted_root) {
  const auto product = find_required_payload_path(extracted_root, app_meta::APP_PRODUCT_EXECUTABLE);
  if (!product) {
    return Error{"RuntimeError",
                 std::string("Update package is missing required product executable: ") + app_meta::APP_PRODUCT_EXECUTABLE};
  }
  if (!find_required_payload_path(extracted_root, app_meta::APP_UPDATER_EXECUTABLE)) {
    return Error{"RuntimeError",
                 std::string("Update package is missing required updater executable: ") + app_meta::APP_UPDATER_EXECUTABLE};
  }
  return *product;
}

}  // namespace flyvane_v2::updater
