// A process this program did not start (the client the updater waits for, a connector it
// stops): opened as a pidfd, so the process object stays pinned while it is examined and
// signalled, and a pid the kernel hands to a new process is never touched by mistake.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace flyvane_v2::platform {

class ForeignProcess {
 public:
  enum class WaitResult { exited, timed_out, failed };

  // pidfd_open of `pid`; absent when no such process exists or it cannot be opened.
  [[nodiscard]] static std::optional<ForeignProcess> open(pid_t pid);

  ForeignProcess(ForeignProcess&& other) noexcept;
  ForeignProcess& operator=(ForeignProcess&& other) noexcept;
  ForeignProcess(const ForeignProcess&) = delete;
  ForeignProcess& operator=(const ForeignProcess&) = delete;
  ~ForeignProcess();

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  // Waits for the process to end (poll on the pidfd): at least 0 ms. An ended process that
  // its parent has not reaped yet counts as ended.
  [[nodiscard]] WaitResult wait(std::int64_t timeout_ms) const;
  // SIGKILL through the pidfd; false when the kernel refused it (already ended, no right).
  [[nodiscard]] bool kill() const;
  // SIGTERM through the pidfd, the same way.
  [[nodiscard]] bool terminate() const;
  // The executable of the pinned process, links resolved; absent once it has ended or when
  // it cannot be read. Read from /proc and confirmed afterwards through the pidfd, so the
  // answer never belongs to a newer process of the same pid.
  [[nodiscard]] std::optional<std::filesystem::path> image_path(const std::filesystem::path& proc_root = "/proc") const;
  // Its start time (as process_start_time reads it) and its argv, confirmed the same way.
  [[nodiscard]] std::optional<double> start_time_epoch(const std::filesystem::path& proc_root = "/proc") const;
  [[nodiscard]] std::optional<std::vector<std::string>> command_line(const std::filesystem::path& proc_root = "/proc") const;

 private:
  ForeignProcess(pid_t pid, int pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
  [[nodiscard]] bool still_running() const;

  pid_t pid_ = -1;
  int pidfd_ = -1;
};

}  // namespace flyvane_v2::platform
