// Short shutdown work that must not be cut off by the process's end (a collector's or a
// recorder's close): each runs on a thread of its own, started without waiting, and the
// program waits for all of them before it exits, each at most its own close time-out, so a
// close that hangs cannot keep the process alive.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "flyvane_v2/base/named_thread.hpp"

namespace flyvane_v2 {

class ExitJoiner {
 public:
  using Clock = std::chrono::steady_clock;

  // The process's own, which the GUI shell waits for after the Tk main loop has returned.
  [[nodiscard]] static ExitJoiner& process();

  ExitJoiner() = default;
  ExitJoiner(const ExitJoiner&) = delete;
  ExitJoiner& operator=(const ExitJoiner&) = delete;
  // Waits as join_all does, so no registered close outlives its owner unbounded.
  ~ExitJoiner();

  // Starts `work` at once on a thread named `name`; the wait for it ends at the latest
  // `bound_sec` after this call. Throws std::system_error when no thread can be started.
  void start(std::string name, std::function<void()> work, double bound_sec);
  // Waits for every thread started so far, each until it ends or its bound has passed,
  // and forgets them. Answers the names of those still running at their bound (left to end
  // on their own).
  std::vector<std::string> join_all();
  // Names of the threads started and not yet waited for, oldest first.
  [[nodiscard]] std::vector<std::string> pending_names() const;

 private:
  struct Entry {
    NamedThread thread;
    Clock::time_point deadline;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace flyvane_v2
