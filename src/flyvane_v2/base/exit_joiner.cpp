#include "flyvane_v2/base/exit_joiner.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace flyvane_v2 {

ExitJoiner& ExitJoiner::process() {
  static ExitJoiner joiner;
  return joiner;
}

ExitJoiner::~ExitJoiner() { (void)join_all(); }

void ExitJoiner::start(std::string name, std::function<void()> work, double bound_sec) {
  const double bound = std::isfinite(bound_sec) ? std::max(0.0, bound_sec) : 0.0;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bound));
  // The thread is detachable so that one past its bound is left behind rather than joined
  // without limit; the wait below is what keeps the exit from cutting it off.
  NamedThread thread(std::move(name), std::move(work), /*daemon=*/true);
  const std::lock_guard lock(mutex_);
  entries_.push_back(Entry{std::move(thread), deadline});
}

std::vector<std::string> ExitJoiner::join_all() {
  std::vector<Entry> entries;
  {
    const std::lock_guard lock(mutex_);
    entries.swap(entries_);
  }
  std::vector<std::string> overdue;
  for (Entry& entry : entries) {
    const double left = std::chrono::duration<double>(entry.deadline - Clock::now()).count();
    if (!entry.thread.join(std::max(0.0, left))) overdue.push_back(entry.thread.name());
  }
  return overdue;
}

std::vector<std::string> ExitJoiner::pending_names() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const Entry& entry : entries_) names.push_back(entry.thread.name());
  return names;
}

}  // namespace flyvane_v2
