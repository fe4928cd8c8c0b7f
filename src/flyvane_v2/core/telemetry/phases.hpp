// The flight phases and their serialised names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

// The internal phases, in lifecycle order. Each member stands for its value text
// (flight_phase_value); wherever a phase leaves the enumeration it is that text.
enum class FlightPhase : std::uint8_t {
  PREFLIGHT,
  FUELING,
  TAXI_OUT,
  TAKEOFF_CONFIG,
  TAKEOFF_ROLL,  // legacy internal alias: externally "takeoff"
  LIFTOFF,       // legacy internal alias: externally "takeoff"
  CLIMB,
  CRUISE,
  DESCENT,
  APPROACH,
  FLARE,
  TOUCHDOWN,
  ROLLOUT,
  TAXI_IN,
  PARKED,
  SHUTDOWN,
};

// Every member in declaration order.
inline constexpr std::array<FlightPhase, 16> kFlightPhases{
    FlightPhase::PREFLIGHT,    FlightPhase::FUELING,  FlightPhase::TAXI_OUT, FlightPhase::TAKEOFF_CONFIG,
    FlightPhase::TAKEOFF_ROLL, FlightPhase::LIFTOFF,  FlightPhase::CLIMB,    FlightPhase::CRUISE,
    FlightPhase::DESCENT,      FlightPhase::APPROACH, FlightPhase::FLARE,    FlightPhase::TOUCHDOWN,
    FlightPhase::ROLLOUT,      FlightPhase::TAXI_IN,  FlightPhase::PARKED,   FlightPhase::SHUTDOWN,
};

// The members' value texts, in member order (the vocabulary's one name table).
inline constexpr std::array<std::string_view, 16> FLIGHT_PHASE_NAMES{
    "preflight", "fueling",  "taxi_out", "takeoff_config", "takeoff_roll", "liftoff", "climb",  "cruise",
    "descent",   "approach", "flare",    "touchdown",      "rollout",      "taxi_in", "parked", "shutdown",
};
constexpr const auto& enum_names(FlightPhase) noexcept { return FLIGHT_PHASE_NAMES; }

// The member's value text, e.g. "taxi_out".
[[nodiscard]] constexpr std::string_view flight_phase_value(FlightPhase phase) { return base::enum_name(phase); }

// The member whose value text is exactly `value` (no trimming, no case folding).
[[nodiscard]] inline std::optional<FlightPhase> flight_phase_from_value(std::string_view value) {
  return base::enum_from_name<FlightPhase>(value);
}

// A member equals its value text, so it can be compared wherever a phase name is expected.
[[nodiscard]] constexpr bool operator==(FlightPhase phase, std::string_view value) {
  return flight_phase_value(phase) == value;
}

// The stable external phase names, in lifecycle order: the member values with
// "takeoff_roll" and "liftoff" merged into "takeoff".
inline constexpr std::array<std::string_view, 15> CANONICAL_SERIALIZED_PHASES{
    "preflight", "fueling", "taxi_out",  "takeoff_config", "takeoff", "climb",  "cruise",   "descent",
    "approach",  "flare",   "touchdown", "rollout",        "taxi_in", "parked", "shutdown",
};

// The serialised name of a phase text, with the older internal aliases mapped.
// The result is always one of CANONICAL_SERIALIZED_PHASES (it points into that table).
// Text is trimmed (Unicode white space) and lower-cased first; absent, empty and unknown
// texts give "preflight".
[[nodiscard]] std::string_view canonical_serialized_phase(FlightPhase phase);
[[nodiscard]] std::string_view canonical_serialized_phase(std::optional<std::string_view> value);
// For an untyped value: text as above; null and empty values (false, 0, "", [], {})
// count as the empty text; any other value is judged by its Python text form
// (true -> "True", 5 -> "5"), which names no phase.
[[nodiscard]] std::string_view canonical_serialized_phase_from_json(const Json& value);

}  // namespace flyvane_v2::core
