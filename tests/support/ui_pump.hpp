// The Tk thread as a test drives it: callbacks handed over from worker threads queue here
// and run on the test's own thread when it pumps.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "support/time.hpp"

namespace flyvane_v2::test {

class UiPump {
 public:
  // False once the pump is closed, as a hand-over to a destroyed root answers.
  bool post(std::function<void()> callback) {
    const std::lock_guard lock(mutex_);
    if (!alive_) return false;
    queue_.push_back(std::move(callback));
    return true;
  }
  // Refuses later hand-overs and drops the waiting ones.
  void close() {
    const std::lock_guard lock(mutex_);
    alive_ = false;
    queue_.clear();
  }
  [[nodiscard]] bool empty() {
    const std::lock_guard lock(mutex_);
    return queue_.empty();
  }
  // Runs what is waiting now; callbacks they hand over wait for the next pump.
  void run_pending() {
    std::deque<std::function<void()>> ready;
    {
      const std::lock_guard lock(mutex_);
      ready.swap(queue_);
    }
    for (auto& callback : ready) callback();
  }
  // Runs handed-over callbacks until `done` holds (or the usual time-out passes).
  [[nodiscard]] bool run_until(const std::function<bool()>& done) {
    return eventually([&] {
      run_pending();
      return done();
    });
  }
  // Runs `count` callbacks as they arrive, waiting at most five seconds for them.
  void run(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (count > 0 && std::chrono::steady_clock::now() < until) {
      std::function<void()> next;
      {
        const std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
          next = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      if (!next) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      next();
      --count;
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool alive_ = true;
};

}  // namespace flyvane_v2::test
