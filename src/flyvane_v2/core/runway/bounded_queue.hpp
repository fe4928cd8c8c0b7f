// A bounded first-in-first-out hand-over between threads that never blocks a producer: a
// full queue refuses the item. A consumer's timed wait ends early on wake().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace flyvane_v2::core {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  bool try_put(T item) {
    {
      const std::lock_guard lock(mutex_);
      if (items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    arrived_.notify_all();
    return true;
  }
  // nullopt: nothing came within the wait, or it was woken.
  std::optional<T> get(double timeout_sec) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::duration<double>(timeout_sec), [this] { return !items_.empty() || woken_; });
    woken_ = false;
    return pop_locked();
  }
  std::optional<T> try_get() {
    const std::lock_guard lock(mutex_);
    return pop_locked();
  }
  [[nodiscard]] std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return items_.size();
  }
  void wake() {
    {
      const std::lock_guard lock(mutex_);
      woken_ = true;
    }
    arrived_.notify_all();
  }

 private:
  std::optional<T> pop_locked() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool woken_ = false;
};

}  // namespace flyvane_v2::core
