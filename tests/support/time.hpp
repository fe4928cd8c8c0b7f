// Fixed UTC instants for tests that inject a wall clock.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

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

// Waits for a condition another thread brings about; the generous limit only keeps a broken
// component from hanging the suite (nothing asserts timing).
template <class Predicate>
[[nodiscard]] bool eventually(Predicate&& predicate) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace flyvane_v2::test
