#include "flyvane_v2/core/app/bounded_logs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core {

namespace fs = std::filesystem;

namespace {

using posix_io::UniqueFd;

// One mutex per log path, for the threads of this process. The registry lives for the
// whole process (never destroyed) so a worker logging during exit cannot meet a dead one.
std::mutex& path_mutex(const fs::path& path) {
  static auto* registry_mutex = new std::mutex;
  static auto* registry = new std::unordered_map<std::string, std::unique_ptr<std::mutex>>;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  const std::string key = ec ? path.lexically_normal().string() : absolute.lexically_normal().string();
  std::lock_guard<std::mutex> guard(*registry_mutex);
  auto& slot = (*registry)[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// A link in a log's place is refused, so every line of it is lost for the session: say so
// once per path on standard error, the one place left to say it.
void report_refused_link_once(const fs::path& path) {
  static auto* reported_mutex = new std::mutex;
  static auto* reported = new std::unordered_set<std::string>;
  {
    std::lock_guard<std::mutex> guard(*reported_mutex);
    if (!reported->insert(path.lexically_normal().string()).second) return;
  }
  const std::string line = "WARNING flyvane_v2.bounded_logs: log file is a symbolic link and is not written through; "
                           "its lines of this session are dropped: '" +
                           path.string() + "'\n";
  (void)posix_io::write_all(STDERR_FILENO, line);
}

struct LockedLive {
  UniqueFd fd;
  int error = 0;  // errno of the failed open when fd is not valid
};

// A live file of ours left from before with group or other access loses it; a failure
// here costs no line.
void tighten_mode(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    (void)::fchmod(fd, st.st_mode & 0700);
  }
}

// Opens the live file and takes an exclusive flock on it. Another process may rotate
// the file between our open and the lock, leaving us locking a backup; so the locked
// descriptor must still be the file at `path`, else we try again with the new one.
LockedLive lock_live_file(const fs::path& path, bool create) {
  constexpr int kAttempts = 64;
  LockedLive last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Never through a link: a log is the user's alone (0600), wherever a link would lead.
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | (create ? O_CREAT : 0);
    UniqueFd fd;
    if (const int err = posix_io::open_file(path, flags, fd, 0600); err != 0) return LockedLive{UniqueFd(), err};
    tighten_mode(fd.get());
    // A file system without flock support (ENOLCK) still gets the in-process mutex.
    if (platform::lock_exclusive(fd.get()) != 0 || platform::is_same_file(fd.get(), path)) return LockedLive{std::move(fd), 0};
    last = LockedLive{std::move(fd), 0};
  }
  // Rotated away on every attempt: append to the last one rather than lose the line.
  return last;
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

void remove_quietly(const fs::path& p) { (void)platform::remove_file(p); }

// Moves the live file into backup 1, shifting older backups up and dropping backup N.
// Every failure is absorbed: at worst the family keeps a gap or an over-long live file,
// and the next append tries again. Caller holds the path's lock.
void rotate_family(const fs::path& path, std::int64_t backup_count) {
  if (backup_count <= 0) {
    remove_quietly(path);
    return;
  }
  remove_quietly(rotated_log_path(path, backup_count));
  for (std::int64_t i = backup_count - 1; i >= 1; --i) {
    const fs::path source = rotated_log_path(path, i);
    if (!path_exists(source)) continue;
    const fs::path target = rotated_log_path(path, i + 1);
    if (platform::rename_over(source, target) != 0) {
      remove_quietly(target);
      (void)platform::rename_over(source, target);
    }
  }
  if (path_exists(path)) (void)platform::rename_over(path, rotated_log_path(path, 1));
}

// An empty live file is never rotated: it holds nothing worth a backup slot, and
// rotating it would only push the oldest real backup out of the family.
bool rotation_due(std::int64_t size, const BoundedLogPolicy& policy, std::int64_t incoming_bytes) {
  if (size <= 0) return false;
  const std::int64_t limit = std::max<std::int64_t>(1, policy.max_bytes);
  const std::int64_t incoming = std::max<std::int64_t>(0, incoming_bytes);
  const bool fits = size < limit && incoming <= limit - size;
  return !fits;
}

std::optional<std::int64_t> descriptor_size(int fd) {
  const std::optional<std::uint64_t> size = posix_io::file_size(fd);
  if (!size) return std::nullopt;
  return static_cast<std::int64_t>(*size);
}

std::optional<Error> ensure_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  return atomic_file::ensure_directory(parent, 0700);
}

std::optional<Error> write_all(int fd, std::string_view bytes, const fs::path& path) {
  if (const int err = posix_io::write_all(fd, bytes); err != 0) return os_error(err, path.string());
  return std::nullopt;
}

// The last `count` code points of valid UTF-8 text.
std::string last_code_points(const std::string& s, std::size_t count) {
  std::size_t seen = 0;
  std::size_t pos = s.size();
  while (pos > 0) {
    pos -= utf8::decode_before(s, pos).length;
    if (++seen == count) return s.substr(pos);
  }
  return s;
}

}  // namespace

fs::path rotated_log_path(const fs::path& path, std::int64_t index) {
  return path.parent_path() / (path.filename().string() + "." + std::to_string(index));
}

BoundedLogResult rotate_if_needed(const fs::path& path, const BoundedLogPolicy& policy, std::int64_t incoming_bytes) {
  if (auto error = ensure_parent(path)) return BoundedLogResult{path, std::move(error)};
  std::lock_guard<std::mutex> guard(path_mutex(path));
  LockedLive live = lock_live_file(path, /*create=*/false);
  // Missing (or not even openable): nothing to rotate, and the file is not created here.
  if (!live.fd.valid()) return BoundedLogResult{path, std::nullopt};
  const std::optional<std::int64_t> size = descriptor_size(live.fd.get());
  if (size && rotation_due(*size, policy, incoming_bytes)) {
    rotate_family(path, std::max<std::int64_t>(0, policy.backup_count));
  }
  return BoundedLogResult{path, std::nullopt};
}

BoundedLogResult append_text_line(const fs::path& path, std::string_view line, const BoundedLogPolicy& policy,
                                  std::string_view newline) {
  std::string payload;
  payload.reserve(line.size() + newline.size());
  payload.append(line).append(newline);
  const bool valid_text = text::is_valid_utf8(payload);
  // Counted as it would be written with replacement characters, so the size check and
  // a text that turns out unwritable agree on the rotation.
  const auto incoming = static_cast<std::int64_t>(valid_text ? payload.size() : text::sanitize_utf8(payload).size());

  if (auto error = ensure_parent(path)) return BoundedLogResult{path, std::move(error)};
  std::lock_guard<std::mutex> guard(path_mutex(path));
  LockedLive live;
  // Another process may fill the fresh live file between our rotation and our lock on
  // it, so the check runs again on the new file. A rotation that could not move the
  // live file away ends the loop: the line then goes to the over-long file.
  constexpr int kMaxRotations = 16;
  for (int rotations = 0;; ++rotations) {
    live = lock_live_file(path, /*create=*/true);
    if (!live.fd.valid()) {
      if (live.error == ELOOP) report_refused_link_once(path);
      return BoundedLogResult{path, os_error(live.error, path.string())};
    }
    const std::optional<std::int64_t> size = descriptor_size(live.fd.get());
    if (rotations == kMaxRotations || !size || !rotation_due(*size, policy, incoming)) break;
    rotate_family(path, std::max<std::int64_t>(0, policy.backup_count));
    if (platform::is_same_file(live.fd.get(), path)) break;
  }
  if (!valid_text) {
    return BoundedLogResult{path, Error{"UnicodeEncodeError", "'utf-8' codec can't encode the line: invalid UTF-8"}};
  }
  return BoundedLogResult{path, write_all(live.fd.get(), payload, path)};
}

std::string read_text_tail(const fs::path& path, std::int64_t max_chars, std::int64_t max_bytes_scan) {
  const std::int64_t chars = std::max<std::int64_t>(1, max_chars);
  const std::int64_t window = std::max(chars, max_bytes_scan);
  // Through the safe reader: a FIFO or a link in the log's place gives nothing instead of a hang.
  Result<UniqueFd> opened = atomic_file::open_file_safe(path, {.prefix = true});
  if (!opened.ok()) return {};
  const UniqueFd fd = std::move(opened).value();
  const std::optional<std::int64_t> size = descriptor_size(fd.get());
  if (!size) return {};
  const std::int64_t start = std::max<std::int64_t>(0, *size - window);

  // Read from the window's start to the end, including what a writer appended after
  // the size was taken.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min<std::int64_t>(*size - start, std::int64_t{1} << 24)));
  if (posix_io::read_to_end(fd.get(), bytes, bytes.max_size(), static_cast<std::uint64_t>(start)) != 0) return {};

  std::string out = text::sanitize_utf8(bytes);
  if (start > 0) {
    // The window's first line is normally cut; replacement characters of a cut
    // multi-byte character belong to it and go with it.
    if (const std::size_t nl = out.find('\n'); nl != std::string::npos) out.erase(0, nl + 1);
  }
  return last_code_points(out, static_cast<std::size_t>(chars));
}

}  // namespace flyvane_v2::core
