/*
 * Holds the file primitives on which both repair phases rest: link refusal, bounded JSON reading,
 * atomic JSON writing and folder fingerprints. Every entry point that takes a path goes through
 * safe() first, so a symbolic link on the way ends the work before a file is opened. fingerprint()
 * walks a tree and maps relative names to SHA-256 digests, which lets a caller compare a copy with
 * its source by plain JSON equality. Refusals carry their own error kind, which keeps them apart
 * from system errors.
 */
#include "flyvane_v2/native_repair/repair_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::native_repair {
namespace {

// Uses lstat, since stat would follow the link and hide it. A path that does not exist is no link,
// so safe() also accepts files that are still to be created.
bool is_link(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Names in a folder, split into folders and the rest as lstat sees them.
struct Listing {
  std::vector<std::string> folders;
  std::vector<std::string> others;
};

Result<Listing> list_folder(const std::filesystem::path& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return os_error(errno, dir.string());
  Listing listing;
  // readdir answers null both at the end and on failure. Only errno tells them apart, so it is
  // cleared before the loop and saved before closedir can overwrite it.
  errno = 0;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::lstat((dir / name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      listing.folders.push_back(name);
    } else {
      listing.others.push_back(name);
    }
  }
  const int err = errno;
  ::closedir(handle);
  if (err != 0) return os_error(err, dir.string());
  return listing;
}

// `total` and `inventory` are shared by the whole recursion, so the budget and the file count hold
// for the tree, not for each folder.
std::optional<Error> walk(const std::filesystem::path& root, const std::filesystem::path& dir, std::uint64_t budget,
                          std::uint64_t& total, Json& inventory) {
  auto listing = list_folder(dir);
  if (!listing.ok()) return listing.error();
  // All names of the folder are checked for links before one is hashed or entered, so the
  // recursion cannot leave the root or run in a circle through a link.
  for (const auto* names : {&listing->folders, &listing->others}) {
    for (const std::string& name : *names) {
      if (auto refused = safe(dir / name)) return refused;
    }
  }
  for (const std::string& name : listing->others) {
    const std::filesystem::path entry = dir / name;
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) return os_error(errno, entry.string());
    // Sockets, devices and pipes are refused before hashing, as opening a pipe could block for
    // good.
    if (!S_ISREG(info.st_mode)) return repair_refused("REPAIR_SPECIAL_FILE");
    total += static_cast<std::uint64_t>(info.st_size);
    // A tree of exactly `budget` bytes passes, one byte more does not. The count is tested before
    // the insert, so FINGERPRINT_MAX_FILES entries are the most an inventory holds.
    if (total > budget || inventory.size() >= FINGERPRINT_MAX_FILES) return repair_refused("REPAIR_BACKUP_BUDGET_EXCEEDED");
    auto digest = core::compute_sha256(entry.string());
    if (!digest.ok()) return digest.error();
    // Keys are relative to the root, so "root/a/b.txt" is stored as "a/b.txt" and trees in
    // different places can compare equal.
    inventory[entry.lexically_relative(root).generic_string()] = *digest;
  }
  for (const std::string& name : listing->folders) {
    if (auto failed = walk(root, dir / name, budget, total, inventory)) return failed;
  }
  return std::nullopt;
}

}  // namespace

Error repair_refused(std::string_view code) { return Error{std::string(REPAIR_REFUSED_KIND), std::string(code)}; }

bool is_repair_refusal(const Error& error) noexcept { return error.kind_name == REPAIR_REFUSED_KIND; }

std::optional<Error> safe(const std::filesystem::path& path) {
  // Checks the path and then each parent: "/a/b", "/a", "/". The root is its own parent and ends
  // the loop; a relative path ends when nothing is left.
  for (std::filesystem::path at = path; !at.empty();) {
    if (is_link(at)) return repair_refused("REPAIR_REPARSE_PATH");
    std::filesystem::path parent = at.parent_path();
    if (parent == at) break;
    at = std::move(parent);
  }
  return std::nullopt;
}

Result<Json> read_object(const std::filesystem::path& path, std::uint64_t limit) {
  if (auto refused = safe(path)) return *refused;
  posix_io::UniqueFd fd;
  if (const int err = posix_io::open_file(path, O_RDONLY | O_NOFOLLOW, fd); err != 0) {
    return os_error(err, path.string());
  }
  struct stat info {};
  // The size comes from the open descriptor, so it belongs to the file that is read and not to one
  // put in its place.
  if (::fstat(fd.get(), &info) != 0) return os_error(errno, path.string());
  if (static_cast<std::uint64_t>(info.st_size) > limit) return repair_refused("REPAIR_METADATA_TOO_LARGE");
  std::string text;
  const int err = posix_io::read_to_end(fd.get(), text, static_cast<std::size_t>(limit));
  // A file that grew past the limit while it was read is as oversized as one that was.
  if (err == EFBIG) return repair_refused("REPAIR_METADATA_TOO_LARGE");
  if (err != 0) return os_error(err, path.string());
  pyjson::ParseOptions options;
  options.allow_bom = true;
  auto parsed = pyjson::parse(text, options);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return repair_refused("REPAIR_METADATA_INVALID");
  return std::move(*parsed);
}

std::string repair_json_text(const Json& value) {
  pyjson::DumpsOptions options;
  options.sort_keys = true;
  options.indent = 2;
  options.non_finite_as_null = true;
  return pyjson::dumps(value, options);
}

std::optional<Error> atomic_json(const std::filesystem::path& path, const Json& value) {
  if (auto refused = safe(path)) return refused;
  // The temporary file lies in the target's own folder, because a rename is atomic only within one
  // file system. The random part keeps two writers from sharing a name.
  const std::filesystem::path temporary =
      path.parent_path() / (path.filename().string() + "." + core::random_uuid4_hex() + ".tmp");
  posix_io::UniqueFd fd;
  if (const int err = posix_io::open_file(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, fd, 0600); err != 0) {
    return os_error(err, temporary.string());
  }
  if (const int err = posix_io::write_all(fd.get(), repair_json_text(value)); err != 0) {
    return os_error(err, temporary.string());
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (::fsync(fd.get()) != 0) return os_error(errno, temporary.string());
  if (const int err = fd.close_checked(); err != 0) return os_error(err, temporary.string());
  if (const int err = platform::rename_over(temporary, path); err != 0) return os_error(err, path.string());
  // Syncing the folder makes the rename itself lasting. A bare file name has no parent, so "."
  // stands in.
  const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  if (const int err = posix_io::fsync_directory(folder); err != 0) return os_error(err, folder.string());
  return std::nullopt;
}

Result<Json> fingerprint(const std::filesystem::path& root, std::uint64_t budget) {
  if (auto refused = safe(root)) return *refused;
  Json inventory = Json::object();
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) {
    // A missing root is an empty inventory and no error, which lets prepare and commit handle a
    // configuration folder that does not exist yet.
    if (errno == ENOENT) return inventory;
    return os_error(errno, root.string());
  }
  std::uint64_t total = 0;
  if (auto failed = walk(root, root, budget, total, inventory)) return *failed;
  return inventory;
}

}  // namespace flyvane_v2::native_repair
