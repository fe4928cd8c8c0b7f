#include "flyvane_v2/base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "flyvane_v2/base/posix_io.hpp"

namespace flyvane_v2::atomic_file {
namespace {

namespace fs = std::filesystem;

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

Error large_file_error(const fs::path& path, std::uint64_t size, std::uint64_t limit) {
  return Error{"OSError", "file too large: " + quoted(path) + " (" + std::to_string(size) + " bytes, limit " +
                              std::to_string(limit) + ")"};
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
  posix_io::UniqueFd file;
  int open_error = EEXIST;
  for (int attempt = 0; attempt < 16 && open_error == EEXIST; ++attempt) {
    std::string tmp_name(".");
    tmp_name.append(path.filename().native()).append(".tmp-").append(temp_suffix());
    tmp = dir / tmp_name;
    open_error = posix_io::open_file(tmp, O_WRONLY | O_CREAT | O_EXCL, file, static_cast<mode_t>(options.mode & 07777));
  }
  if (open_error != 0) return os_error(open_error, path.string());

  const auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return os_error(err, path.string());
  };
  // The umask must not widen or narrow what the caller asked for (0600 state files).
  if (::fchmod(file.get(), static_cast<mode_t>(options.mode & 07777)) != 0) return fail(errno);
  if (const int err = posix_io::write_all(file.get(), bytes); err != 0) return fail(err);
  if (::fsync(file.get()) != 0) return fail(errno);
  if (const int err = file.close_checked(); err != 0) return fail(err);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  if (options.fsync_directory) {
    if (const int err = posix_io::fsync_directory(dir); err != 0) return os_error(err, dir.string());
  }
  return std::nullopt;
}

Result<posix_io::UniqueFd> open_file_safe(const fs::path& path, const ReadOptions& options) {
  const auto failed = [](Error e) { return Result<posix_io::UniqueFd>(std::move(e)); };
  const std::string name = path.string();
  const auto refuse_link = [&] { return failed(Error{"OSError", "refusing symbolic link: " + quoted(path)}); };
  const auto check_kind = [&](const struct stat& st) -> std::optional<Error> {
    if (!options.require_regular || S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR, name);
    return Error{"OSError", "not a regular file: " + quoted(path)};
  };
  const auto too_large = [&](const struct stat& st) {
    return !options.prefix && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > options.max_bytes;
  };
  const auto size_error = [&](const struct stat& st) {
    return failed(large_file_error(path, static_cast<std::uint64_t>(st.st_size), options.max_bytes));
  };

  struct stat before {};
  const int rc = options.refuse_links ? ::lstat(path.c_str(), &before) : ::stat(path.c_str(), &before);
  if (rc != 0) return failed(os_error(errno, name));
  if (options.refuse_links && S_ISLNK(before.st_mode)) return refuse_link();
  if (auto err = check_kind(before)) return failed(*err);
  if (too_large(before)) return size_error(before);

  // O_NONBLOCK: if a FIFO was swapped in after the lstat, the open must not hang.
  int flags = O_RDONLY | O_NONBLOCK;
  if (options.refuse_links) flags |= O_NOFOLLOW;
  posix_io::UniqueFd file;
  if (const int err = posix_io::open_file(path, flags, file); err != 0) {
    if (err == ELOOP && options.refuse_links) return refuse_link();
    return failed(os_error(err, name));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return failed(os_error(errno, name));
  if (st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
    return failed(Error{"OSError", "file changed while opening: " + quoted(path)});
  }
  if (auto err = check_kind(st)) return failed(*err);
  if (too_large(st)) return size_error(st);
  const int fl = ::fcntl(file.get(), F_GETFL);
  if (fl >= 0) (void)::fcntl(file.get(), F_SETFL, fl & ~O_NONBLOCK);
  return file;
}

Result<std::string> read_file_safe(const fs::path& path, const ReadOptions& options) {
  Result<posix_io::UniqueFd> opened = open_file_safe(path, options);
  if (!opened.ok()) return std::move(opened).error();
  const posix_io::UniqueFd file = std::move(opened).value();
  std::string data;
  if (const std::optional<std::uint64_t> size = posix_io::file_size(file.get())) {
    data.reserve(static_cast<std::size_t>(std::min(*size, options.max_bytes)));
  }
  if (const int err = posix_io::read_to_end(file.get(), data, options.max_bytes); err != 0) {
    if (err != EFBIG) return os_error(err, path.string());
    if (!options.prefix) return large_file_error(path, data.size(), options.max_bytes);
    data.resize(static_cast<std::size_t>(options.max_bytes));
  }
  return data;
}

std::optional<Error> ensure_directory(const fs::path& path, unsigned mode) {
  if (path.empty()) return os_error(ENOENT, "");
  const fs::path normal = path.lexically_normal();
  // Logs ensure their folder on every line: a folder that is there already needs one stat,
  // not a mkdir per component. Each of those would fail with EEXIST (which Linux gives
  // before any write permission or read-only check), and the last one's stat say a folder.
  if (struct stat st {}; ::stat(normal.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  std::vector<fs::path> parts;
  for (const fs::path& part : normal) {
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
      posix_io::UniqueFd dir_fd;
      if (posix_io::open_file(current, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, dir_fd) == 0 &&
          ::fchmod(dir_fd.get(), static_cast<mode_t>(mode & 07777)) != 0) {
        return os_error(errno, current.string());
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
