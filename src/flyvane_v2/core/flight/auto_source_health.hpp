// The liveness record of one simulator source in AUTO mode and its health grade. Every
// time is a reading of the monotonic clock, so a step of the wall clock neither revives
// nor kills a source. The window keeps and grades the records; they sit in core/flight only
// because the listener probe carries one and the pre-start buffer reads its health state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

inline constexpr double AUTO_HEALTHY_MAX_AGE_SEC = 3.0;
inline constexpr double AUTO_DEGRADED_MAX_AGE_SEC = 8.0;
inline constexpr double AUTO_SUSPECT_MAX_AGE_SEC = 16.0;
inline constexpr double AUTO_DEAD_MAX_AGE_SEC = 25.0;
inline constexpr std::int64_t AUTO_STABLE_VALID_PACKETS = 3;
inline constexpr std::int64_t AUTO_STABLE_VALID_PACKETS_CAP = 1000;

struct AutoSimSourceState {
  std::string source_key;
  std::int64_t last_seen_packet_count = 0;
  std::int64_t last_consumed_packet_count = 0;
  std::optional<double> last_packet_mono{};
  std::optional<double> last_valid_mono{};
  std::optional<double> last_sample_ts{};
  std::optional<double> last_sample_wall_mono{};
  std::string last_signature{};
  std::int64_t repeat_streak = 0;
  std::int64_t stable_valid_packets = 0;
  double sim_rate_estimate = 1.0;
  std::string health_state = "dead";
  std::string health_reason = "no_packets";
};

// What one probe saw of a listener, as the observation reads it.
struct AutoSourceObservation {
  bool has_status = false;  // no status: a listener that is not running
  bool running = false;
  std::int64_t packet_count = 0;
  // Seconds since the listener's last packet on the monotonic clock, when it measures one.
  std::optional<double> packet_age_mono_sec{};
  const core::TelemetrySample* sample = nullptr;  // the operational sample
  const Json* payload = nullptr;
  bool has_new_packet = false;
};

// 40 lower-case hex characters over the sample's sim, ts, position, speeds, altitudes and
// ground flag: equal only when the listener offers the very same sample again.
[[nodiscard]] std::string source_probe_signature(const core::TelemetrySample& sample);
// A sample of this simulator with at least three of its ten liveness fields present,
// published with a payload mapping.
[[nodiscard]] bool source_sample_is_usable(std::string_view source_key, const core::TelemetrySample* sample,
                                           const Json* payload);
// Updates the record from one probe taken at `now` and grades it.
void observe_auto_source_probe(AutoSimSourceState& state, double now, const AutoSourceObservation& seen);
// The grade alone, from the record's ages at `now`.
void grade_auto_source(AutoSimSourceState& state, double now, bool running,
                       std::optional<double> packet_age_mono_sec);
// "healthy" or "degraded" with at least three usable samples.
[[nodiscard]] bool auto_source_is_stable_candidate(const AutoSimSourceState& state);
// The source to follow among the stable candidates: healthy before degraded, then the more
// recent valid sample, then MSFS. None when neither is a candidate.
[[nodiscard]] std::optional<std::string> best_auto_source_candidate(const AutoSimSourceState& msfs,
                                                                    const AutoSimSourceState& xplane);

}  // namespace flyvane_v2::core
