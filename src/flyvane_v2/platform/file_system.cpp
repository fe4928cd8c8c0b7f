#include "flyvane_v2/platform/file_system.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/iso_time.hpp"

namespace flyvane_v2::platform {
namespace {

EntryStatus status_of(const struct stat& st) {
  const EntryKind kind = S_ISREG(st.st_mode)   ? EntryKind::regular
                         : S_ISDIR(st.st_mode) ? EntryKind::directory
                         : S_ISLNK(st.st_mode) ? EntryKind::symlink
                                               : EntryKind::other;
  return EntryStatus{kind,
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                     static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_dev)};
}

}  // namespace

Result<std::filesystem::path> move_unreadable_aside(const std::filesystem::path& path) {
  const std::string stamp = iso_time::format_utc(iso_time::now_utc(), "%Y%m%dT%H%M%SZ");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path target = path;
    target += ".unreadable-" + stamp + (attempt == 0 ? std::string() : "-" + std::to_string(attempt + 1));
    const int err = rename_no_replace(path, target);
    if (err == 0) return target;
    if (err != EEXIST) return os_error(err, path.string());
  }
  return os_error(EEXIST, path.string());
}

int rename_over(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

int remove_file(const std::filesystem::path& path) noexcept { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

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

bool is_same_file(int fd, const std::filesystem::path& path) noexcept {
  struct stat held {};
  struct stat current {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &current) == 0 && current.st_dev == held.st_dev &&
         current.st_ino == held.st_ino;
}

int lock_exclusive(int fd) noexcept {
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

namespace {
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

}  // namespace flyvane_v2::platform
