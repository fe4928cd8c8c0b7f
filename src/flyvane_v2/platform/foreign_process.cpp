/*
 * Pins a process with a pidfd and waits for it, signals it or reads facts about it. Waits and
 * signals go through the pidfd itself, while /proc is addressed by number, which the kernel may
 * reuse; those readers therefore check still_running() before and after the read and return
 * nothing unless both pass. The object owns the descriptor: a move hands it over and leaves -1
 * behind, which the destructor skips.
 */
#include "flyvane_v2/platform/foreign_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/platform/process.hpp"

namespace flyvane_v2::platform {
namespace {

int pidfd_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }

}  // namespace

std::optional<ForeignProcess> ForeignProcess::open(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const int fd = pidfd_of(pid);
  if (fd < 0) return std::nullopt;
  return ForeignProcess(pid, fd);
}

ForeignProcess::ForeignProcess(ForeignProcess&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_) {
  other.pidfd_ = -1;
}

ForeignProcess& ForeignProcess::operator=(ForeignProcess&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far must be closed before it is overwritten, or it would leak.
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    other.pidfd_ = -1;
  }
  return *this;
}

ForeignProcess::~ForeignProcess() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

ForeignProcess::WaitResult ForeignProcess::wait(std::int64_t timeout_ms) const {
  using Clock = std::chrono::steady_clock;
  // A negative timeout becomes 0, which still polls once.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, timeout_ms));
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{pidfd_, POLLIN, 0};
    // poll takes an int, so long waits run in slices of at most a minute: 150000 ms becomes 60000,
    // 60000 and about 30000.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
    if (ready > 0) return (entry.revents & POLLIN) != 0 ? WaitResult::exited : WaitResult::failed;
    if (ready < 0 && errno != EINTR) return WaitResult::failed;
    // An empty slice ends the wait only when no time was left as it began; otherwise the loop
    // works out the rest again.
    if (ready == 0 && left <= 0) return WaitResult::timed_out;
  }
}

bool ForeignProcess::still_running() const {
  pollfd entry{pidfd_, POLLIN, 0};
  // A pidfd turns readable when its process ends, so 0 means alive. A poll error counts as not
  // running, so the readers return nothing when in doubt.
  return ::poll(&entry, 1, 0) == 0;
}

bool ForeignProcess::kill() const {
  return ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0U) == 0;
}

bool ForeignProcess::terminate() const {
  return ::syscall(SYS_pidfd_send_signal, pidfd_, SIGTERM, nullptr, 0U) == 0;
}

std::optional<double> ForeignProcess::start_time_epoch(const std::filesystem::path& proc_root) const {
  if (!still_running()) return std::nullopt;
  const std::optional<double> start = process_start_time(pid_, proc_root);
  if (!still_running()) return std::nullopt;
  return start;
}

std::optional<std::vector<std::string>> ForeignProcess::command_line(const std::filesystem::path& proc_root) const {
  if (!still_running()) return std::nullopt;
  posix_io::UniqueFd fd;
  std::string text;
  if (posix_io::open_file(proc_root / std::to_string(pid_) / "cmdline", O_RDONLY, fd) != 0 ||
      posix_io::read_to_end(fd.get(), text, 256 * 1024) != 0 || !still_running()) {
    return std::nullopt;
  }
  std::vector<std::string> argv;
  std::string_view rest = text;
  // Each argument ends in a NUL: "a\0\0b\0" gives "a", "" and "b", with no extra entry for the
  // last NUL. A final piece without one is still taken, and empty text gives an empty list.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    argv.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return argv;
}

std::optional<std::filesystem::path> ForeignProcess::image_path(const std::filesystem::path& proc_root) const {
  if (!still_running()) return std::nullopt;
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink(proc_root / std::to_string(pid_) / "exe", error);
  if (error) return std::nullopt;
  // Read before the check: a process still alive afterwards is the one the link described.
  if (!still_running()) return std::nullopt;
  // The kernel adds this to the link once the executable's file has been unlinked, so "/opt/app
  // (deleted)" is returned as "/opt/app".
  constexpr std::string_view deleted = " (deleted)";
  std::string text = exe.string();
  if (text.size() > deleted.size() && text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return std::filesystem::path(text);
}

}  // namespace flyvane_v2::platform
