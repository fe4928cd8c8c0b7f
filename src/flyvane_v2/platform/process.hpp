// Child processes in place of the Windows process interfaces: a hidden child started with
// posix_spawn (its own process group, stdin on /dev/null, stdout and stderr on a log file,
// a working folder, no inherited descriptors, an argv vector and never a shell), the
// operations on its handle (poll, terminate, kill, timed wait) and a /proc scan of running
// processes by executable name.
//
// A handle owns the unreaped child and a pidfd for it: signals go through the pidfd, so a
// pid that the kernel has handed to another process is never signalled.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::platform {

// The connector executable's file name on this platform (no ".exe").
inline constexpr std::string_view MSFS_CONNECTOR_EXECUTABLE_NAME = "msfs_connector";

// How a hidden child is started. argv[0] is the executable path; nothing is run through a
// shell. `log_path` set: stdout and stderr go to that file, emptied when `truncate_log`;
// unset: both go to /dev/null. `environment` is the child's whole environment.
struct HiddenLaunchSettings {
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> working_directory;
  std::optional<std::filesystem::path> log_path;
  bool truncate_log = true;
  std::map<std::string, std::string> environment;
  // A session of its own (setsid) instead of a process group: the child outlives its
  // starter, as a relaunched client must.
  bool new_session = false;
};

// The environment a child gets: the current one without the names given (secrets).
[[nodiscard]] std::map<std::string, std::string> child_environment(const std::vector<std::string_view>& without);

class ChildProcess {
 public:
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Reaps nothing and kills nothing: the owner decides; a child still running is left
  // running (its pidfd closes).
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  // The exit status once the child has ended: its exit code, or -N after signal N.
  // Absent while it runs. Reaps the child the first time it is seen ended.
  [[nodiscard]] std::optional<int> poll();
  // Waits at most `timeout_sec` (on the pidfd, so no busy loop); the exit status or absent
  // when the time ran out.
  [[nodiscard]] std::optional<int> wait(double timeout_sec);
  // SIGTERM / SIGKILL to the child (through its pidfd); nothing once it has been reaped.
  void terminate();
  void kill();

 private:
  friend Result<std::shared_ptr<ChildProcess>> spawn_child(const HiddenLaunchSettings& settings, bool new_session);
  ChildProcess(pid_t pid, int pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
  void send_signal(int signo);
  [[nodiscard]] std::optional<int> reap_locked(bool block);

  std::mutex mutex_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> exit_status_;
};

// Starts the child. Fails with the OSError of the failing step (a missing executable is
// "FileNotFoundError", a folder that cannot be entered or a log that cannot be opened the
// error of that call).
[[nodiscard]] Result<std::shared_ptr<ChildProcess>> spawn_hidden(const HiddenLaunchSettings& settings);

// How a detached child is started: a program that outlives the client (the updater). It
// runs in a session of its own (no controlling terminal, no signal of the client's group
// reaches it), its standard streams on /dev/null, no inherited descriptor, argv[0] the
// executable and never a shell.
struct DetachedLaunchSettings {
  std::vector<std::string> argv;
  std::filesystem::path working_directory;
  std::map<std::string, std::string> environment;
};

// Starts the child and returns at once; the handle only lets the caller reap it. Fails
// like spawn_hidden.
[[nodiscard]] Result<std::shared_ptr<ChildProcess>> spawn_detached(const DetachedLaunchSettings& settings);

struct ProcessRow {
  pid_t pid = 0;
  std::string name;            // the executable's base name
  std::filesystem::path path;  // the executable (empty when it cannot be read)
  // Start time in epoch seconds (boot time plus the start tick count); absent when unreadable.
  std::optional<double> start_time_epoch;
};

// Running processes whose executable base name equals `name` (compared as written, and with
// a trailing ".exe" dropped), at most `limit` rows, lowest pid first. Unreadable entries are
// skipped; `proc_root` is for tests.
[[nodiscard]] std::vector<ProcessRow> scan_processes(std::string_view name, std::size_t limit,
                                                     const std::filesystem::path& proc_root = "/proc");

// A running process and its executable, links resolved (" (deleted)" dropped when the file
// is gone).
struct ProcessImage {
  pid_t pid = 0;
  std::filesystem::path path;
};
// Every process above pid 0 whose executable can be read, lowest pid first; a process
// that cannot be read is left out. `proc_root` is for tests.
[[nodiscard]] std::vector<ProcessImage> scan_process_images(const std::filesystem::path& proc_root = "/proc");

// Start time of one process from <proc_root>/<pid>/stat and btime; absent when unreadable.
[[nodiscard]] std::optional<double> process_start_time(pid_t pid, const std::filesystem::path& proc_root = "/proc");

}  // namespace flyvane_v2::platform
