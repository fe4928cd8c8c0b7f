/*
 * Loops over system calls that turn interrupted and partial transfers into one result. An opened
 * descriptor goes into a UniqueFd, which owns it; the transfer functions borrow a plain descriptor
 * and leave it open, even on failure.
 */
#include "flyvane_v2/base/posix_io.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace flyvane_v2::posix_io {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Ownership is dropped before close, so the destructor cannot close the same number again, even
// when close fails. Holding nothing gives 0.
int UniqueFd::close_checked() noexcept {
  const int fd = release();
  return fd < 0 || ::close(fd) == 0 ? 0 : errno;
}

int open_file(const std::filesystem::path& path, int flags, UniqueFd& fd, mode_t mode) noexcept {
  int raw = -1;
  do {
    raw = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return errno;
  // Reached only on success, so a failed open leaves the caller's previous descriptor in place.
  fd.reset(raw);
  return 0;
}

int write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int send_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Without this, a send that takes nothing would repeat forever.
    if (n == 0) return EPIPE;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int read_exact(int fd, void* buffer, std::size_t size) noexcept {
  auto* p = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Errno values are positive, so -1 stays distinct; bytes already read remain in the buffer.
    if (n == 0) return -1;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int read_to_end(int fd, std::string& out, std::size_t max_size, std::optional<std::uint64_t> offset) {
  char buffer[64 * 1024];
  auto at = static_cast<off_t>(offset.value_or(0));
  for (;;) {
    // pread does not move the descriptor's position, so `at` tracks it here.
    const ssize_t n = offset ? ::pread(fd, buffer, sizeof buffer, at) : ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(n));
    at += n;
    // Tested after appending, and counts what `out` held before: with a limit of 100, an empty
    // `out` and a 150-byte file can end at 150 bytes with EFBIG, while exactly 100 passes.
    if (out.size() > max_size) return EFBIG;
  }
}

int fsync_directory(const std::filesystem::path& dir) noexcept {
  UniqueFd fd;
  if (const int err = open_file(dir, O_RDONLY | O_DIRECTORY, fd); err != 0) return err;
  // The errno is copied out before the destructor of `fd` closes the folder.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

std::optional<std::uint64_t> file_size(int fd) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace flyvane_v2::posix_io
