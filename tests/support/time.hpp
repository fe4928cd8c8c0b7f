// Fixed UTC instants for tests that inject a wall clock, and waits for what another thread brings about.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace flyvane_v2::test {

// The instant y-mo-d h:mi:s.us UTC as a system clock time point.
[[nodiscard]] inline std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s,
                                                               int us = 0) {
  using namespace std::chrono;
  const sys_days date = year{y} / month{mo} / day{d};
  return time_point_cast<system_clock::duration>(date + hours{h} + minutes{mi} + seconds{s} + microseconds{us});
}

// A clock in seconds that only the test moves; any thread may read it (a listener's receive
// thread stamps its samples with it).
class ManualClock {
 public:
  explicit ManualClock(double start) : now_(start) {}
  double operator()() const { return now_.load(); }
  void advance(double seconds) { now_.store(now_.load() + seconds); }

 private:
  std::atomic<double> now_;
};

// Waits up to `limit_sec` for a condition another thread or process brings about, looking
// every `poll`; the limit only keeps a broken component from hanging the suite (nothing
// asserts timing). Answers whether the condition came about.
template <class Predicate>
[[nodiscard]] bool within(double limit_sec, Predicate&& predicate,
                          std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_sec);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

// The same with the usual limit of ten seconds.
template <class Predicate>
[[nodiscard]] bool eventually(Predicate&& predicate) {
  return within(10.0, std::forward<Predicate>(predicate));
}

}  // namespace flyvane_v2::test
