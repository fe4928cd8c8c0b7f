// Named mutexes between programs of one user session (the native Setup holds one while it
// runs): a lock file in XDG_RUNTIME_DIR with an OFD write lock on byte 0. The mutex
// "exists" while some open file description holds that lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::platform {

// The lock file of `name`: its session prefix ("Local\") dropped, every character outside
// letters, digits, '.', '_' and '-' as '_', ".lock" added, in XDG_RUNTIME_DIR. Absent when
// XDG_RUNTIME_DIR is unset or not absolute: no session-wide mutex can exist then.
[[nodiscard]] std::optional<std::filesystem::path> named_mutex_path(std::string_view name);

// Whether another holder has the mutex: a non-blocking lock attempt on its file fails. A
// missing file, or one that cannot be opened, means no holder.
[[nodiscard]] bool named_mutex_exists(std::string_view name);

// Opens the lock file at `path` (created 0600 when missing, never through a symbolic link,
// close-on-exec so that no child process keeps it) and takes its byte-0 lock without
// waiting. 0 with the descriptor in `held`, which keeps the lock until it closes; EAGAIN while
// another open file description holds the lock; the open's errno otherwise.
[[nodiscard]] int hold_lock_file(const std::filesystem::path& path, posix_io::UniqueFd& held) noexcept;

// Holds the mutex until destroyed (what the Setup's side does; the tests use it too).
class NamedMutexHold {
 public:
  [[nodiscard]] static Result<NamedMutexHold> acquire(std::string_view name);

 private:
  explicit NamedMutexHold(posix_io::UniqueFd fd) : fd_(std::move(fd)) {}
  posix_io::UniqueFd fd_;
};

}  // namespace flyvane_v2::platform
