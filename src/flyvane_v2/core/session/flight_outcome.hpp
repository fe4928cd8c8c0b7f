// The terminal outcome of a finished flight session and which parts of its finish count
// (completion, score, landing figures). Pure: no state, no clock, callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records hold mappings by value.
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

enum class FlightOutcome : std::uint8_t { COMPLETED, ABORTED, REJECTED_TAKEOFF, GROUND_ONLY };
inline constexpr std::array<std::string_view, 4> FLIGHT_OUTCOMES = {"completed", "aborted", "rejected_takeoff",
                                                                    "ground_only"};
constexpr const auto& enum_names(FlightOutcome) noexcept { return FLIGHT_OUTCOMES; }

// What the flight stop gathers from the session runtime and the latest sample; built with
// designated initializers, every field defaulted.
struct FlightOutcomeInput {
  bool confirmed_airborne = false;
  std::optional<Json> liftoff_evidence;  // only whether it is set matters
  bool takeoff_roll_evidence = false;
  std::int64_t maximum_takeoff_intent = 0;
  std::string final_phase = "unknown";
  bool touchdown_evidence = false;
  bool ground_after_airborne_evidence = false;
  std::vector<Json> landing_attempts{};  // mappings, each may carry an "outcome"; others are skipped
  std::optional<std::string> final_landing_outcome{};
  std::string current_air_ground_state = "unknown";
  std::optional<double> current_ground_speed_kts{};  // knots
  bool returned_to_low_speed_or_stopped = false;
  std::string finish_trigger = "manual";
  std::optional<double> session_duration_sec{};
  std::optional<double> distance_nm{};
  std::int64_t track_segment_count = 0;
  std::string integrity_state = "unknown";  // clock state of the last integrity decision
  std::optional<std::string> simulator_source{};
  std::optional<std::string> terminal_finish_reason{};
  bool final_ground_integrity_safe = false;
  bool authoritative_final_lifecycle_evidence = false;
  std::optional<Json> final_landing_continuity;  // its "state": "verified", "broken" or "unavailable"
};

struct FlightOutcomeDecision {
  FlightOutcome outcome;
  std::string reason;
  std::string confidence;  // "high" or "medium"
  Json evidence_summary;   // 22 keys, 23 with the continuity record
  bool completed_eligible;
  bool scoring_eligible;
  bool landing_eligible;
  std::vector<std::string> review_flags;

  // The eight fields in order, the outcome as its text.
  [[nodiscard]] Json to_dict() const;
  // The flat summary the flight-finish event merges into its metadata, from
  // evidence_summary alone.
  [[nodiscard]] Json metadata() const;
};

[[nodiscard]] FlightOutcomeDecision decide_flight_outcome(const FlightOutcomeInput& value);

}  // namespace flyvane_v2::core
