// The descriptor-level helpers every file user shares: an owning descriptor, and open,
// read, write and sync calls that retry on EINTR. Functions return 0 or the errno of
// the failure; callers turn that into the Error their users see.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace flyvane_v2::posix_io {

// Owns one descriptor and closes it on scope exit unless released.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  [[nodiscard]] int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept;
  // close(2) can report a delayed write error, so a write path checks it.
  [[nodiscard]] int close_checked() noexcept;

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added, retried on EINTR; `fd` holds the descriptor on success.
[[nodiscard]] int open_file(const std::filesystem::path& path, int flags, UniqueFd& fd, mode_t mode = 0) noexcept;

// Writes every byte: short writes continue, EINTR retries.
[[nodiscard]] int write_all(int fd, std::string_view bytes) noexcept;

// The same over a connected socket, without SIGPIPE when the peer has gone (EPIPE instead);
// a send that takes nothing answers EPIPE too.
[[nodiscard]] int send_all(int fd, std::string_view bytes) noexcept;

// Reads exactly `size` bytes; -1 when the file ends first.
[[nodiscard]] int read_exact(int fd, void* buffer, std::size_t size) noexcept;

// Appends the rest of the file to `out`: from the descriptor's position, or with pread
// from `offset` when given. EFBIG as soon as `out` holds more than `max_size` bytes (a
// file that grows while it is read is held to the limit by what is actually read).
[[nodiscard]] int read_to_end(int fd, std::string& out, std::size_t max_size,
                              std::optional<std::uint64_t> offset = std::nullopt);

// fsync(2) of a folder, so a rename in it is on disk. A file system without folder
// sync (EINVAL) counts as done.
[[nodiscard]] int fsync_directory(const std::filesystem::path& dir) noexcept;

// The size of an open file; nullopt when fstat fails.
[[nodiscard]] std::optional<std::uint64_t> file_size(int fd) noexcept;

}  // namespace flyvane_v2::posix_io
