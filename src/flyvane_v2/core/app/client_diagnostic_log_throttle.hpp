// The per-key throttle every repeating client diagnostic line passes through, whichever
// part of the client writes it (the backend sends' timing lines, the send refusals, the
// live stream's lines).
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "flyvane_v2/base/iso_time.hpp"

namespace flyvane_v2::core {

inline constexpr std::size_t CLIENT_DIAGNOSTIC_LOG_MAX_KEYS = 512;

// At most one line per key per interval on the monotonic clock, measured from the last line
// let through. Bounded: beyond CLIENT_DIAGNOSTIC_LOG_MAX_KEYS keys the least recently asked
// one is forgotten (its next line passes). Any thread may ask; its lock is taken last.
class ClientDiagnosticLogThrottle {
 public:
  explicit ClientDiagnosticLogThrottle(iso_time::MonotonicClock clock = iso_time::monotonic_seconds,
                                       std::size_t max_keys = CLIENT_DIAGNOSTIC_LOG_MAX_KEYS);

  // Whether to write the line for `key` now; a blank key is "client_diagnostic".
  [[nodiscard]] bool should_emit(std::string_view key, double interval_sec);
  [[nodiscard]] std::size_t key_count() const;

 private:
  using Order = std::list<std::pair<std::string, double>>;  // most recently asked first
  iso_time::MonotonicClock clock_;
  std::size_t max_keys_;
  mutable std::mutex lock_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator> by_key_;  // views into order_
};

}  // namespace flyvane_v2::core
