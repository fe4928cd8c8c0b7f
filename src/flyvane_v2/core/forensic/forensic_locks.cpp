#include "flyvane_v2/core/forensic/forensic_locks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core::forensic_locks {

Result<std::unique_ptr<Lease>> Lease::take(const std::filesystem::path& path) {
  platform::EntryStatus status;
  if (platform::entry_status(path, status) == 0 && status.kind == platform::EntryKind::symlink) {
    return Error{"ValueError", "forensic lock symlink"};
  }
  // O_NOFOLLOW closes the gap between the look above and the open.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return Error{"ValueError", "forensic lock symlink"};
    return os_error(err, path.string());
  }
  int err = platform::try_lock_byte0(fd);
  if (err != 0) {
    ::close(fd);
    // A lock held elsewhere reads as the access error the design expects (EACCES).
    if (err == EAGAIN) err = EACCES;
    return os_error(err, path.string());
  }
  return std::unique_ptr<Lease>(new Lease(fd));
}

Lease::~Lease() {
  if (fd_ >= 0) ::close(fd_);  // closing the description drops its lock
}

std::optional<Error> Lease::close() {
  if (fd_ < 0) return std::nullopt;
  if (const int err = platform::unlock_byte0(fd_); err != 0) return os_error(err);
  ::close(fd_);
  fd_ = -1;
  return std::nullopt;
}

}  // namespace flyvane_v2::core::forensic_locks
