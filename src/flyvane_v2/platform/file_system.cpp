#include "flyvane_v2/platform/file_system.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace flyvane_v2::platform
