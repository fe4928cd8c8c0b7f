/*
 * Turns a phase, a text or an untyped JSON value into one of the external phase names. Every route
 * that carries a value ends in canonical_of_normalised, so aliases and unknown texts fare alike
 * however they arrive; a FlightPhase skips the trimming and lower-casing because its value texts
 * are already in that form.
 */
#include "flyvane_v2/core/telemetry/phases.hpp"

#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core {

namespace {

// Picked by position, so the assertion below stops the build if the table's order changes.
constexpr std::string_view kTakeoff = CANONICAL_SERIALIZED_PHASES[4];
constexpr std::string_view kPreflight = CANONICAL_SERIALIZED_PHASES[0];
static_assert(kTakeoff == "takeoff" && kPreflight == "preflight");

// `normalised` is already trimmed and lower-cased.
std::string_view canonical_of_normalised(std::string_view normalised) {
  if (normalised == "takeoff_roll" || normalised == "liftoff") return kTakeoff;
  for (std::string_view name : CANONICAL_SERIALIZED_PHASES) {
    if (name == normalised) return name;
  }
  return kPreflight;
}

// The result points into the constant name table, not into the lowered text, so it outlives that
// text.
std::string_view canonical_of_text(std::string_view raw) {
  return canonical_of_normalised(text::to_lower(text::strip(raw)));
}

bool is_empty_value(const Json& value) {
  return !pyjson::truthy(value);
}

}  // namespace

std::string_view canonical_serialized_phase(FlightPhase phase) {
  return canonical_of_normalised(flight_phase_value(phase));
}

std::string_view canonical_serialized_phase(std::optional<std::string_view> value) {
  if (!value.has_value()) return kPreflight;
  return canonical_of_text(*value);
}

std::string_view canonical_serialized_phase_from_json(const Json& value) {
  if (is_empty_value(value)) return kPreflight;
  if (value.is_string()) return canonical_of_text(value.get_ref<const std::string&>());
  return canonical_of_text(pyfloat::py_str(value));
}

}  // namespace flyvane_v2::core
