/*
 * Pairs a recency list of last passed times with a map into it, so finding, refreshing and
 * evicting a key need no scan.
 */
#include "flyvane_v2/core/app/client_diagnostic_log_throttle.hpp"

#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core {

// At least one key, so eviction never reads back() of an empty list.
ClientDiagnosticLogThrottle::ClientDiagnosticLogThrottle(iso_time::MonotonicClock clock, std::size_t max_keys)
    : clock_(std::move(clock)), max_keys_(max_keys == 0 ? 1 : max_keys) {}

bool ClientDiagnosticLogThrottle::should_emit(std::string_view key, double interval_sec) {
  const double now = clock_();
  const double interval = interval_sec < 0.0 ? 0.0 : interval_sec;
  std::string name = text::strip(key);
  if (name.empty()) name = "client_diagnostic";
  const std::lock_guard guard(lock_);
  auto found = by_key_.find(name);
  if (found != by_key_.end()) {
    order_.splice(order_.begin(), order_, found->second);
    double& last = found->second->second;
    // A refusal keeps last: with interval 10, a line at 100 blocks 105 but not 110.
    if (interval > 0.0 && last > 0.0 && now - last < interval) return false;
    last = now;
    return true;
  }
  if (order_.size() >= max_keys_) {
    // The map entry goes first: its key views the string pop_back destroys.
    by_key_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(std::move(name), now);
  by_key_.emplace(order_.front().first, order_.begin());
  return true;
}

std::size_t ClientDiagnosticLogThrottle::key_count() const {
  const std::lock_guard guard(lock_);
  return order_.size();
}

}  // namespace flyvane_v2::core
