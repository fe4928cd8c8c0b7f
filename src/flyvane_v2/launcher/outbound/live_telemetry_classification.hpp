// Whether a live telemetry point marks a boundary of the flight, judged against the last
// classified point of the same session: critical points carry their reasons, a
// preservation rank (1 to 4) that decides which of them gives way under queue pressure,
// and a semantic key; every other point is ordinary. The memory of the last point is one
// semantic snapshot, which the caller keeps and hands back. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::launcher {

struct TransportPointClassification {
  std::vector<std::string> critical_reasons;  // in reason order; empty for an ordinary point
  std::int64_t preservation_rank = 0;         // the highest rank among the reasons
  std::optional<std::string> semantic_key;    // "<session>:<reasons>:<phase or ->"
  [[nodiscard]] bool critical() const noexcept { return !critical_reasons.empty(); }
  friend bool operator==(const TransportPointClassification&, const TransportPointClassification&) = default;
};

// The nine-key snapshot of one point: phase, ground_state, touchdown_sequence,
// touchdown_detected, airborne, track_segment_id, source_generation, integrity_state,
// score_event_seq. Metadata that is no mapping counts as an empty one.
[[nodiscard]] Json transport_semantic_snapshot(const core::TelemetrySample& sample, const Json* metadata);

// Classifies one point against the last classified one (its session and snapshot, no value
// for none) and moves both on to this point, critical or not.
[[nodiscard]] TransportPointClassification classify_transport_telemetry_sample(
    std::optional<std::string>& last_session_id, std::optional<Json>& last_snapshot, std::string_view session_id,
    const core::TelemetrySample& sample, const Json* metadata);

}  // namespace flyvane_v2::launcher
