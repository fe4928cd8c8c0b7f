/*
 * Wraps POSIX calls on paths and descriptors in two styles: thin calls that hand back 0 or an
 * errno, and longer jobs that return an Error or Result naming the path that failed. Moving a file
 * aside rests on the non-replacing rename, whose EEXIST drives the search for a free name. Tree
 * copy and tree removal recurse, look at an entry with lstat before choosing what to do, and stop
 * at the first failure without undoing earlier work. No state is kept between calls: a lock lives
 * in the descriptor the caller passes in.
 */
#include "flyvane_v2/platform/file_system.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/posix_io.hpp"

namespace flyvane_v2::platform {
namespace {

// The symlink case can only arise when `st` came from lstat; after stat the link has already been
// followed.
EntryStatus status_of(const struct stat& st) {
  const EntryKind kind = S_ISREG(st.st_mode)   ? EntryKind::regular
                         : S_ISDIR(st.st_mode) ? EntryKind::directory
                         : S_ISLNK(st.st_mode) ? EntryKind::symlink
                                               : EntryKind::other;
  // Filled by position, so this order must match the fields of EntryStatus: adjacent members share
  // integer types and a swap would still compile.
  return EntryStatus{kind,
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                     static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_dev)};
}

}  // namespace

Result<std::filesystem::path> move_unreadable_aside(const std::filesystem::path& path) {
  // Taken once, so all attempts share the stamp and differ only in their suffix; two moves within
  // the same second collide and need it.
  const std::string stamp = iso_time::format_utc(iso_time::now_utc(), "%Y%m%dT%H%M%SZ");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path target = path;
    // The first try has no number, the second ends in "-2" and the hundredth in "-100".
    target += ".unreadable-" + stamp + (attempt == 0 ? std::string() : "-" + std::to_string(attempt + 1));
    const int err = rename_no_replace(path, target);
    if (err == 0) return target;
    // Only a taken name is worth another try; a different errno would come back for the next name
    // too.
    if (err != EEXIST) return os_error(err, path.string());
  }
  return os_error(EEXIST, path.string());
}

int rename_over(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  // The kernel checks and moves in one step, so nobody can create `to` between a test and the
  // rename.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  // These two codes mean the flag or the call is not supported here; others, EEXIST included, are
  // the real answer.
  if (err != EINVAL && err != ENOSYS) return err;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // Between link and unlink the file has both names. If unlink fails it keeps both, and the caller
  // gets an errno although `to` now exists.
  return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

int remove_file(const std::filesystem::path& path) noexcept { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

// `out` is written only on success; on failure it keeps what the caller had in it.
int entry_status(const std::filesystem::path& path, EntryStatus& out) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  out = status_of(st);
  return 0;
}

int entry_status_following_links(const std::filesystem::path& path, EntryStatus& out) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  out = status_of(st);
  return 0;
}

// Inode numbers are unique only within one file system, so the device must match as well. A
// failing call counts as "not the same", which makes a path that is gone answer false.
bool is_same_file(int fd, const std::filesystem::path& path) noexcept {
  struct stat held {};
  struct stat current {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &current) == 0 && current.st_dev == held.st_dev &&
         current.st_ino == held.st_ino;
}

int lock_exclusive(int fd) noexcept {
  int rc = 0;
  do {
    // A signal can interrupt the wait for another holder; that is no failure, so the wait resumes.
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

namespace {
// Lock and unlock share this one range, start 0 and length 1, so they cannot drift apart. A range
// may lie past the end of the file, so an empty file can be locked too.
int byte0_lock_call(int fd, short type) noexcept {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  lock.l_pid = 0;  // must be 0 for an OFD lock
  int rc = 0;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}
}  // namespace

int try_lock_byte0(int fd) noexcept { return byte0_lock_call(fd, F_WRLCK); }
int unlock_byte0(int fd) noexcept { return byte0_lock_call(fd, F_UNLCK); }

int hard_link(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0 ? 0 : errno;
}

Result<std::uint64_t> free_space_bytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return os_error(errno, path.string());
  // f_bavail counts in units of f_frsize, so 1000 free blocks of 4096 give 4096000 bytes. Both are
  // widened before multiplying so that the product is formed in 64 bits.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

namespace {

std::optional<Error> copy_times_and_mode(int fd, const struct stat& source, const std::filesystem::path& target) {
  // The mask drops the file-type bits and keeps the permissions with setuid, setgid and sticky.
  if (::fchmod(fd, source.st_mode & 07777) != 0) return os_error(errno, target.string());
  // futimens expects the access time first and the modification time second.
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(fd, times) != 0) return os_error(errno, target.string());
  return std::nullopt;
}

// Lists everything and closes the handle before returning, so a recursion holds no open directory
// per level and may delete entries without disturbing a running listing.
Result<std::vector<std::string>> folder_names(const std::filesystem::path& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return os_error(errno, dir.string());
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // start at 0.
  errno = 0;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // Saved first because closedir may change errno.
  const int err = errno;
  ::closedir(handle);
  if (err != 0) return os_error(err, dir.string());
  return names;
}

}  // namespace

std::optional<Error> copy_file_with_metadata(const std::filesystem::path& from, const std::filesystem::path& to) {
  posix_io::UniqueFd in;
  if (const int err = posix_io::open_file(from, O_RDONLY | O_NOFOLLOW, in); err != 0) return os_error(err, from.string());
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return os_error(errno, from.string());
  // Checked on the open descriptor rather than the path, so the file examined is the one that gets
  // read.
  if (!S_ISREG(info.st_mode)) return os_error(EINVAL, from.string());
  posix_io::UniqueFd out;
  // Mode 0600 keeps the half-written copy private to its owner until the source's mode is applied
  // at the end.
  if (const int err = posix_io::open_file(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, out, 0600); err != 0) {
    return os_error(err, to.string());
  }
  std::string buffer(1 << 20, '\0');
  while (true) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno, from.string());
    }
    if (got == 0) break;
    if (const int err = posix_io::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        err != 0) {
      return os_error(err, to.string());
    }
  }
  // Has to follow the last write, since writing moves the modification time.
  if (auto failed = copy_times_and_mode(out.get(), info, to)) return failed;
  // Some file systems report a failed write only at close, so the copy counts as done only after
  // this.
  if (const int err = out.close_checked(); err != 0) return os_error(err, to.string());
  return std::nullopt;
}

std::optional<Error> copy_tree(const std::filesystem::path& source, const std::filesystem::path& target,
                               const std::function<Error(const std::filesystem::path&)>& link_error) {
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) return os_error(errno, source.string());
  if (S_ISLNK(info.st_mode)) return link_error(source);
  if (S_ISREG(info.st_mode)) return copy_file_with_metadata(source, target);
  if (!S_ISDIR(info.st_mode)) return os_error(EINVAL, source.string());
  // Mode 0700 lets the owner fill the folder even when the source folder is read-only; the real
  // mode comes last. An existing target fails here with EEXIST.
  if (::mkdir(target.c_str(), 0700) != 0) return os_error(errno, target.string());
  auto names = folder_names(source);
  if (!names.ok()) return names.error();
  for (const std::string& name : *names) {
    if (auto failed = copy_tree(source / name, target / name, link_error)) return failed;
  }
  // The folder's own times last: every entry made in it above moved them.
  posix_io::UniqueFd dir;
  if (const int err = posix_io::open_file(target, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, dir); err != 0) {
    return os_error(err, target.string());
  }
  return copy_times_and_mode(dir.get(), info, target);
}

std::optional<Error> remove_tree(const std::filesystem::path& path) {
  struct stat info {};
  // Also covers an entry that vanished between the listing and its turn.
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::nullopt : std::optional<Error>(os_error(errno, path.string()));
  if (S_ISDIR(info.st_mode)) {
    auto names = folder_names(path);
    if (!names.ok()) return names.error();
    for (const std::string& name : *names) {
      if (auto failed = remove_tree(path / name)) return failed;
    }
    // rmdir takes only an empty folder, hence the children first.
    if (::rmdir(path.c_str()) != 0) return os_error(errno, path.string());
    return std::nullopt;
  }
  if (::unlink(path.c_str()) != 0) return os_error(errno, path.string());
  return std::nullopt;
}

}  // namespace flyvane_v2::platform
