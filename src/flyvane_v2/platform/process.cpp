/*
 * Starts child processes, follows them to their end and reads the process table under a given proc
 * root. Both launchers end in spawn_child, which prepares descriptors, signals and group, spawns,
 * and hands back a ChildProcess holding the pid and a pidfd. Polling, waiting and signalling all
 * go through reap_locked under one mutex, so the exit status is collected once and then
 * remembered. The scans are separate from this: they list the numeric directories, read each
 * process's link or name, and pass over what has vanished or cannot be read.
 */
#include "flyvane_v2/platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::platform {

namespace {

// Direct system calls: glibc 2.36's <sys/pidfd.h> declares these without C linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }
// With a null siginfo the kernel fills in the same details as for kill().
int signal_pidfd(int pidfd, int signo) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signo, nullptr, 0U)); }

// Frees the spawn attribute and file actions on every path out of spawn_hidden.
struct SpawnPlan {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  // Each flag is set only after its init succeeded, so the destructor never destroys an object
  // that was not initialised.
  bool actions_ready = false;
  bool attr_ready = false;
  ~SpawnPlan() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

// An exit with code 3 gives 3; an end by SIGTERM (15) gives -15, so the sign tells the two apart.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  posix_io::UniqueFd fd;
  if (posix_io::open_file(path, O_RDONLY, fd) != 0) return std::nullopt;
  std::string text;
  if (posix_io::read_to_end(fd.get(), text, 64 * 1024) != 0) return std::nullopt;
  return text;
}

std::optional<double> boot_time(const std::filesystem::path& proc_root) {
  const auto text = read_small_file(proc_root / "stat");
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    // The line reads "btime <seconds since the epoch>"; the 6 skipped below is the length of
    // "btime " with its blank.
    if (line.rfind("btime ", 0) == 0) {
      long long value = 0;
      const char* begin = line.data() + 6;
      const auto [ptr, ec] = std::from_chars(begin, line.data() + line.size(), value);
      if (ec == std::errc{} && ptr != begin) return static_cast<double>(value);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string strip_exe(std::string name) {
  // A name that is just ".exe" stays whole, so stripping never leaves an empty name. The suffix is
  // matched in any letter case, the rest keeps its own: "Tool.EXE" gives "Tool".
  if (name.size() > 4) {
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (tail == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

}  // namespace

Result<std::shared_ptr<ChildProcess>> spawn_child(const HiddenLaunchSettings& settings, bool new_session);

std::map<std::string, std::string> child_environment(const std::vector<std::string_view>& without) {
  auto env = Env::snapshot();
  // Erases from the copy, so this process's own environment keeps the names; a name that is not
  // set is ignored.
  for (const auto name : without) env.erase(std::string(name));
  return env;
}

ChildProcess::~ChildProcess() {
  // An ended child is reaped so it leaves no zombie; a running one is left to its owner.
  if (!exit_status_ && pid_ > 0) {
    int status = 0;
    (void)::waitpid(pid_, &status, WNOHANG);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

// The caller holds mutex_. Empty means no status was collected: the child still runs, or waitpid
// failed.
std::optional<int> ChildProcess::reap_locked(bool block) {
  // After a successful reap the kernel may give the pid to another process, so waitpid must not be
  // asked again; the stored status answers from then on.
  if (exit_status_) return exit_status_;
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) exit_status_ = decode_status(status);
  return exit_status_;
}

std::optional<int> ChildProcess::poll() {
  const std::lock_guard lock(mutex_);
  return reap_locked(false);
}

// Checks the status before looking at the clock, so a zero or negative timeout still makes one
// non-blocking check. Empty means the time ran out or the status could not be had; the child is
// not ended by that.
std::optional<int> ChildProcess::wait(double timeout_sec) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(std::max(0.0, timeout_sec)));
  while (true) {
    if (auto status = poll()) return status;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    // The pidfd turns readable when the child ends; the wait is not under the lock, so a
    // terminate from another thread is not held up by it.
    pollfd entry{pidfd_, POLLIN, 0};
    // The cast above cuts fractions, so one millisecond is added to avoid waking before the
    // deadline: 2.7 ms left counts as 2 and waits 3. The cap keeps the value within an int; a 90 s
    // wait sleeps up to 60 s, then loops for the rest.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left + 1, 60'000)));
    // An interrupted wait goes round again with the time still left; another error ends the wait
    // with one last status check.
    if (ready < 0 && errno != EINTR) return poll();
  }
}

void ChildProcess::send_signal(int signo) {
  const std::lock_guard lock(mutex_);
  // Signalling a child that has already ended does nothing, apart from storing its status.
  if (reap_locked(false)) return;
  // The child is unreaped here, so its pid cannot have been reused; the pidfd makes that
  // hold even for a caller that reaped it elsewhere.
  (void)signal_pidfd(pidfd_, signo);
}

void ChildProcess::terminate() { send_signal(SIGTERM); }
void ChildProcess::kill() { send_signal(SIGKILL); }

Result<std::shared_ptr<ChildProcess>> spawn_hidden(const HiddenLaunchSettings& settings) {
  return spawn_child(settings, settings.new_session);
}

Result<std::shared_ptr<ChildProcess>> spawn_detached(const DetachedLaunchSettings& settings) {
  HiddenLaunchSettings hidden;
  hidden.argv = settings.argv;
  hidden.working_directory = settings.working_directory;
  hidden.environment = settings.environment;
  // Always a new session, whatever the default of hidden.new_session; settings not copied above
  // keep their defaults.
  return spawn_child(hidden, true);
}

// Everything that can fail in preparation is done before the spawn, so an error up to there leaves
// no child. Our copies of the descriptors close when this returns; the child has its own.
Result<std::shared_ptr<ChildProcess>> spawn_child(const HiddenLaunchSettings& settings, bool new_session) {
  if (settings.argv.empty() || settings.argv.front().empty()) {
    return Error{"ValueError", "no executable to start"};
  }
  const std::string& executable = settings.argv.front();

  posix_io::UniqueFd null_in;
  if (const int err = posix_io::open_file("/dev/null", O_RDONLY, null_in); err != 0) return os_error(err, "/dev/null");
  posix_io::UniqueFd out;
  if (settings.log_path) {
    // The child's output (its launch id included) is the user's alone: created 0600, never
    // through a link, and a file left from before loses others' access.
    const int flags = O_WRONLY | O_CREAT | O_NOCTTY | O_NOFOLLOW | (settings.truncate_log ? O_TRUNC : O_APPEND);
    if (const int err = posix_io::open_file(*settings.log_path, flags, out, 0600); err != 0) {
      return os_error(err, settings.log_path->string());
    }
    struct stat st {};
    // The mode given to open applies only to a file it creates, so an older one is tightened here:
    // 0644 becomes 0600. Devices and files of another owner are left as they are.
    if (::fstat(out.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
        ::fchmod(out.get(), st.st_mode & 0700) != 0) {
      return os_error(errno, settings.log_path->string());
    }
  } else if (const int err = posix_io::open_file("/dev/null", O_WRONLY, out); err != 0) {
    return os_error(err, "/dev/null");
  }

  SpawnPlan plan;
  if (posix_spawn_file_actions_init(&plan.actions) != 0) return os_error(ENOMEM);
  plan.actions_ready = true;
  if (posix_spawnattr_init(&plan.attr) != 0) return os_error(ENOMEM);
  plan.attr_ready = true;

  // dup2 clears close-on-exec on the copies; closefrom then drops every other descriptor,
  // ours included, however it was opened.
  int err = posix_spawn_file_actions_adddup2(&plan.actions, null_in.get(), STDIN_FILENO);
  if (err == 0) err = posix_spawn_file_actions_adddup2(&plan.actions, out.get(), STDOUT_FILENO);
  if (err == 0) err = posix_spawn_file_actions_adddup2(&plan.actions, out.get(), STDERR_FILENO);
  // File actions run in the order they were added, ahead of the exec, so a relative executable
  // path is looked up from this directory.
  if (err == 0 && settings.working_directory) {
    err = posix_spawn_file_actions_addchdir_np(&plan.actions, settings.working_directory->c_str());
  }
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&plan.actions, STDERR_FILENO + 1);
  if (err != 0) return os_error(err);

  // A blocked mask and ignored signals would be inherited across exec; the child starts with
  // nothing blocked and default handling, so SIGTERM can end it even if this thread blocks it.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  // A new session is also a new process group, so the two flags are never combined.
  const short group_flag = new_session ? static_cast<short>(POSIX_SPAWN_SETSID) : static_cast<short>(POSIX_SPAWN_SETPGROUP);
  err = posix_spawnattr_setflags(&plan.attr, static_cast<short>(group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  // Group 0 means a group of its own, numbered like the child's pid, so signals sent to our group
  // do not reach it.
  if (err == 0 && !new_session) err = posix_spawnattr_setpgroup(&plan.attr, 0);
  if (err == 0) err = posix_spawnattr_setsigmask(&plan.attr, &no_signals);
  if (err == 0) err = posix_spawnattr_setsigdefault(&plan.attr, &all_signals);
  if (err != 0) return os_error(err);

  std::vector<char*> argv;
  argv.reserve(settings.argv.size() + 1);
  // The pointers borrow from settings, which outlives the spawn; posix_spawn does not write
  // through them despite the missing const.
  for (const auto& arg : settings.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  env_text.reserve(settings.environment.size());
  for (const auto& [name, value] : settings.environment) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  // Pointers are taken only once env_text is complete, since a growing vector would move its
  // strings and leave them dangling.
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn takes a path and does not search PATH, unlike posix_spawnp.
  err = ::posix_spawn(&pid, executable.c_str(), &plan.actions, &plan.attr, argv.data(), envp.data());
  if (err != 0) {
    // ENOENT can mean the executable or the working directory; the error names the directory when
    // that is what is missing.
    if (err == ENOENT && settings.working_directory && !std::filesystem::is_directory(*settings.working_directory)) {
      return os_error(err, settings.working_directory->string());
    }
    return os_error(err, executable);
  }
  const int pidfd = open_pidfd(pid);
  if (pidfd < 0) {
    // Without a pidfd the child cannot be watched safely: end it and report.
    const int open_err = errno;
    (void)::kill(pid, SIGKILL);
    // Waits for the killed child so that it leaves no zombie. The errno was saved first because
    // kill and waitpid may overwrite it.
    int status = 0;
    (void)::waitpid(pid, &status, 0);
    return os_error(open_err);
  }
  // From here the ChildProcess owns the pidfd and closes it in its destructor.
  return std::shared_ptr<ChildProcess>(new ChildProcess(pid, pidfd));
}

std::optional<double> process_start_time(pid_t pid, const std::filesystem::path& proc_root) {
  const auto text = read_small_file(proc_root / std::to_string(pid) / "stat");
  if (!text) return std::nullopt;
  // The command name in parentheses may hold blanks and parentheses: fields count from the
  // last ')'. The start time is field 22, the 20th after it.
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(close + 1));
  std::string field;
  // The first field read is number 3, the state, so the 20th is number 22 and remains in `field`
  // after the loop.
  for (int i = 0; i < 20; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  unsigned long long ticks = 0;
  const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (ec != std::errc{} || ptr != field.data() + field.size()) return std::nullopt;
  const auto btime = boot_time(proc_root);
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (!btime || hz <= 0) return std::nullopt;
  // The ticks count from boot: with a btime of 1700000000, 12345 ticks at 100 per second give
  // 1700000123.45.
  return *btime + static_cast<double>(ticks) / static_cast<double>(hz);
}

namespace {

std::vector<pid_t> list_pids(const std::filesystem::path& proc_root) {
  std::vector<pid_t> pids;
  std::error_code ec;
  // An error while reading the directory ends the loop, and the pids found so far are still
  // returned.
  for (std::filesystem::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    // Nine digits at most (999999999) fit a 32-bit pid, so neither stol nor the cast can overflow.
    if (!all_digits(entry) || entry.size() > 9) continue;
    const auto pid = static_cast<pid_t>(std::stol(entry));
    if (pid > 0) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The executable link's target, " (deleted)" dropped; absent when it cannot be read.
std::optional<std::filesystem::path> executable_of(const std::filesystem::path& dir) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(dir / "exe", ec);
  if (ec) return std::nullopt;
  constexpr std::string_view deleted = " (deleted)";
  std::string text = exe.string();
  if (text.size() > deleted.size() && text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return std::filesystem::path(text);
}

}  // namespace

std::vector<ProcessImage> scan_process_images(const std::filesystem::path& proc_root) {
  std::vector<ProcessImage> images;
  for (const pid_t pid : list_pids(proc_root)) {
    // A process whose link cannot be read is left out here, while scan_processes falls back to its
    // command name.
    if (auto exe = executable_of(proc_root / std::to_string(pid))) images.push_back(ProcessImage{pid, std::move(*exe)});
  }
  return images;
}

std::vector<ProcessRow> scan_processes(std::string_view name, std::size_t limit, const std::filesystem::path& proc_root) {
  std::vector<ProcessRow> rows;
  // The limit is checked after a row is added, so 0 has to be handled up front or one row would
  // come back.
  if (limit == 0) return rows;
  // Both sides lose the suffix, so "tool.exe" finds a process named "tool"; otherwise the
  // comparison respects letter case.
  const std::string wanted = strip_exe(std::string(name));
  for (const pid_t pid : list_pids(proc_root)) {
    const auto dir = proc_root / std::to_string(pid);
    ProcessRow row;
    row.pid = pid;
    if (auto exe = executable_of(dir)) {
      row.path = *exe;
      row.name = exe->filename().string();
    } else if (auto comm = read_small_file(dir / "comm")) {
      // Another user's process: only its (15-character) command name is readable.
      while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\r')) comm->pop_back();
      row.name = *comm;
    } else {
      // Neither source could be read, as when the process ended after the listing.
      continue;
    }
    if (strip_exe(row.name) != wanted) continue;
    // May stay empty; the row is kept all the same.
    row.start_time_epoch = process_start_time(pid, proc_root);
    rows.push_back(std::move(row));
    // Pids come in ascending order, so a limit keeps the matches with the lowest pids, not the
    // ones started first.
    if (rows.size() >= limit) break;
  }
  return rows;
}

}  // namespace flyvane_v2::platform
