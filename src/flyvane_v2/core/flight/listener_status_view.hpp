// What the window reads of a UDP telemetry listener besides its samples: the status fields
// and a runway geometry request's answer. Apart from the listener port, so the per-sample
// road and the window's services read them without the real listeners behind the port.
// Plain values of the window's vocabulary, in core/flight because the probe carries them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace flyvane_v2::core {

// The status fields the window reads of either listener; what a listener does not report
// stays unset.
struct ListenerStatusView {
  bool running = false;
  std::string bind_host;
  std::int64_t port = 0;
  std::int64_t packet_count = 0;
  std::optional<std::string> last_packet_ts_utc{};
  std::optional<double> last_packet_age_sec{};  // the listener's wall-clock measure
  // Seconds since the last accepted packet on the monotonic clock, when the listener keeps
  // one: the measure AUTO grading reads.
  std::optional<double> packet_age_mono_sec{};
  bool has_sample = false;
  std::string profile_name;
  std::optional<std::string> freshness_state{};  // MSFS: "fresh", "stale" or "unknown"
  std::optional<std::string> source_mode{};      // X-Plane: "rref" or "data"
  std::optional<std::string> applied_overlay_profile{};
  std::optional<std::int64_t> profile_generation{};
  std::optional<std::string> last_error{};
  // MSFS: the sender arbiter's counts of every datagram it saw and of other senders'
  // packets it turned away.
  std::int64_t received_packet_count = 0;
  std::int64_t ignored_duplicate_packet_count = 0;
};

// The answer of one runway geometry request to the MSFS connector.
struct RunwayControlAnswer {
  bool accepted = false;
  std::string failure_reason;  // empty when accepted
};

}  // namespace flyvane_v2::core
