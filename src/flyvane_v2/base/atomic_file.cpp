#include "flyvane_v2/base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace flyvane_v2::atomic_file {
namespace {

namespace fs = std::filesystem;

// Closes on scope exit unless released; keeps every early return from leaking.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // close(2) can report a delayed write error, so the write path checks it.
  [[nodiscard]] int close_checked() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Built with append: g++ 12 at -O3 warns falsely about "'" + str + "'" (stringop-overflow).
[[nodiscard]] std::string quoted(const fs::path& path) {
  std::string out;
  const std::string& text = path.native();
  out.reserve(text.size() + 2);
  out.push_back('\'');
  out.append(text);
  out.push_back('\'');
  return out;
}

[[nodiscard]] std::string temp_suffix() {
  unsigned char raw[8] = {};
  if (getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    // Uniqueness, not secrecy, is what matters: O_EXCL settles any collision.
    static std::atomic<unsigned> counter{0};
    const unsigned long long mix = (static_cast<unsigned long long>(::getpid()) << 32) ^ ++counter;
    for (std::size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<unsigned char>(mix >> (8 * i));
  }
  char hex[2 * sizeof raw + 1];
  for (std::size_t i = 0; i < sizeof raw; ++i) std::snprintf(hex + 2 * i, 3, "%02x", raw[i]);
  return hex;
}

[[nodiscard]] int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

[[nodiscard]] int fsync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  Fd guard(fd);
  if (::fsync(fd) != 0 && errno != EINVAL) return errno;  // EINVAL: the file system has no folder sync
  return 0;
}

}  // namespace

std::optional<Error> write_file_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& options) {
  if (path.empty() || !path.has_filename()) return os_error(EISDIR, path.string());
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (options.create_parents) {
    if (auto err = ensure_directory(dir, 0700)) return err;
  }

  // O_EXCL: a link planted at the temporary name fails the open instead of being followed.
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    std::string tmp_name(".");
    tmp_name.append(path.filename().native()).append(".tmp-").append(temp_suffix());
    tmp = dir / tmp_name;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(options.mode & 07777));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return os_error(errno, path.string());

  Fd file(fd);
  const auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return os_error(err, path.string());
  };
  // The umask must not widen or narrow what the caller asked for (0600 state files).
  if (::fchmod(file.get(), static_cast<mode_t>(options.mode & 07777)) != 0) return fail(errno);
  if (const int err = write_all(file.get(), bytes); err != 0) return fail(err);
  if (::fsync(file.get()) != 0) return fail(errno);
  if (const int err = file.close_checked(); err != 0) return fail(err);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  if (options.fsync_directory) {
    if (const int err = fsync_directory(dir); err != 0) return os_error(err, dir.string());
  }
  return std::nullopt;
}

Result<std::string> read_file_safe(const fs::path& path, const ReadOptions& options) {
  const auto failed = [](Error e) { return Result<std::string>(std::move(e)); };
  const std::string name = path.string();
  const auto refuse_link = [&] { return failed(Error{"OSError", "refusing symbolic link: " + quoted(path)}); };
  const auto check_kind = [&](const struct stat& st) -> std::optional<Error> {
    if (!options.require_regular || S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR, name);
    return Error{"OSError", "not a regular file: " + quoted(path)};
  };
  const auto too_large = [&](std::uint64_t size) {
    return failed(Error{"OSError", "file too large: " + quoted(path) + " (" + std::to_string(size) +
                                       " bytes, limit " + std::to_string(options.max_bytes) + ")"});
  };

  struct stat before {};
  const int rc = options.refuse_links ? ::lstat(path.c_str(), &before) : ::stat(path.c_str(), &before);
  if (rc != 0) return failed(os_error(errno, name));
  if (options.refuse_links && S_ISLNK(before.st_mode)) return refuse_link();
  if (auto err = check_kind(before)) return failed(*err);
  if (S_ISREG(before.st_mode) && static_cast<std::uint64_t>(before.st_size) > options.max_bytes) {
    return too_large(static_cast<std::uint64_t>(before.st_size));
  }

  // O_NONBLOCK: if a FIFO was swapped in after the lstat, the open must not hang.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (options.refuse_links) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP && options.refuse_links) return refuse_link();
    return failed(os_error(errno, name));
  }
  Fd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return failed(os_error(errno, name));
  if (st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
    return failed(Error{"OSError", "file changed while opening: " + quoted(path)});
  }
  if (auto err = check_kind(st)) return failed(*err);
  const int fl = ::fcntl(file.get(), F_GETFL);
  if (fl >= 0) (void)::fcntl(file.get(), F_SETFL, fl & ~O_NONBLOCK);

  std::string data;
  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) > options.max_bytes) {
      return too_large(static_cast<std::uint64_t>(st.st_size));
    }
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(os_error(errno, name));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // The file may grow while it is read; the limit holds for what we actually get.
    if (data.size() > options.max_bytes) return too_large(data.size());
  }
  return data;
}

std::optional<Error> ensure_directory(const fs::path& path, unsigned mode) {
  if (path.empty()) return os_error(ENOENT, "");
  std::vector<fs::path> parts;
  for (const fs::path& part : path.lexically_normal()) {
    if (!part.empty()) parts.push_back(part);  // empty: a trailing separator
  }
  fs::path current;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const fs::path& part = parts[i];
    current /= part;
    if (part == "." || part == "..") continue;
    if (::mkdir(current.c_str(), static_cast<mode_t>(mode & 07777)) == 0) {
      // Exact mode for folders we create, whatever the umask; O_NOFOLLOW so a link
      // swapped in meanwhile is not what gets changed.
      const int dfd = ::open(current.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dfd >= 0) {
        Fd guard(dfd);
        if (::fchmod(dfd, static_cast<mode_t>(mode & 07777)) != 0) return os_error(errno, current.string());
      }
      continue;
    }
    const int err = errno;
    if (err != EEXIST) return os_error(err, current.string());
    // A file in the middle is left to the next mkdir (ENOTDIR on the longer path), as
    // os.makedirs reports it; only the last component must itself be a folder.
    if (i + 1 < parts.size()) continue;
    struct stat st {};
    if (::stat(current.c_str(), &st) != 0) return os_error(errno, current.string());
    if (!S_ISDIR(st.st_mode)) return os_error(EEXIST, current.string());
  }
  return std::nullopt;
}

}  // namespace flyvane_v2::atomic_file
