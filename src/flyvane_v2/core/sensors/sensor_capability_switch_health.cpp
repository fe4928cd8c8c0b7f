// The runtime switch-health overlay: what the cockpit switch resolution of the current
// sample says about each light, sign and transponder switch limits their runtime state.
#include <string>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"

namespace flyvane_v2::core::sensor_capabilities {

namespace {

constexpr std::string_view kSwitchHealthNote = "Runtime switch health limited current availability.";

bool available_or_degraded(const SensorCapability& sensor) {
  return sensor.runtime_status == "available" || sensor.runtime_status == "degraded";
}

// Credits the reading to the switch resolution of the current packet, which is why the age is 0
// and the flag is fresh.
void take_switch_source(SensorCapability& sensor, const std::optional<std::string>& source) {
  sensor.selected_source = source;
  sensor.source_kind = "runtime_switch_health";
  sensor.freshness = "current_packet";
  sensor.age_ms = 0.0;
  sensor.fresh = true;
}

// Lets one resolved switch row change the sensor. The branches run from the most serious finding
// down, so support "available" with confidence "none" ends as missing and not as available.
void apply_switch_row(SensorCapability& sensor, const Json& row) {
  const std::string support = folded_text(member_or_null(row, "support"));
  const std::string confidence = folded_text(member_or_null(row, "confidence"));
  // A sensor declared unsupported stays not applicable whatever the row says. The early return
  // also skips the source update and the note.
  if (sensor.declared_status == "unsupported") {
    sensor.runtime_status = "not_applicable";
    sensor.runtime_confidence = "none";
    return;
  }
  const std::string state = folded_text(member_or_null(row, "state"));
  const std::optional<std::string> selected = safe_source(member_or_null(row, "selected_source"));
  const std::optional<std::string> source = selected ? selected : safe_source(member_or_null(row, "source"));
  // An observation needs both a definite on or off state and a known source; a state without a
  // source is not enough.
  const bool observed = (state == "on" || state == "off") && source && *source != "unknown";
  // The row's selected source is recorded even if a later branch marks the sensor missing; source
  // kind and freshness change only through take_switch_source.
  if (selected) sensor.selected_source = selected;
  // A conflict can be given by the support word, by a truthy flag, or by a reason that contains
  // "conflict" in any letter case.
  const bool conflict = support == "conflicted" || support == "conflict" ||
                        pyjson::truthy(member_or_null(row, "conflict")) ||
                        text::to_lower(text_of(member_or_null(row, "reason"))).find("conflict") != std::string::npos;
  const bool good_support = support == "available" || support == "supported" || support == "reliable";
  const bool good_confidence = confidence == "high" || confidence == "medium";
  if (conflict) {
    sensor.runtime_status = "conflicted";
    sensor.runtime_confidence = "none";
    sensor.limitation_reason = "runtime_switch_health_conflict";
  } else if (support == "stale") {
    sensor.runtime_status = "stale";
    sensor.runtime_confidence = "none";
    sensor.limitation_reason = "runtime_switch_health_stale";
  } else if (support == "missing" || support == "unavailable" || confidence == "none" || state == "unknown") {
    sensor.runtime_status = "missing";
    sensor.runtime_confidence = "none";
    sensor.limitation_reason = "runtime_switch_health_missing";
  } else if (support == "unreliable" || confidence == "low") {
    // Reads the earlier status before replacing it. Without an observation, a sensor that was
    // "available" drops to degraded with low confidence, while one that was "stale" becomes
    // missing with none.
    sensor.runtime_status = observed || available_or_degraded(sensor) ? "degraded" : "missing";
    sensor.runtime_confidence = sensor.runtime_status == "degraded" ? "low" : "none";
    sensor.limitation_reason = "runtime_switch_health_unreliable";
    if (observed) take_switch_source(sensor, source);
  } else if (good_support && good_confidence && observed) {
    // Good switch evidence cannot raise a sensor above its declaration: only a declared
    // "supported" becomes available, anything else stops at degraded.
    sensor.runtime_status = sensor.declared_status == "supported" ? "available" : "degraded";
    sensor.runtime_confidence = confidence;
    if (sensor.runtime_status == "available") {
      sensor.limitation_reason.reset();
    } else {
      sensor.limitation_reason = "declared_partial_with_runtime_evidence";
    }
    take_switch_source(sensor, source);
  } else if (good_support && good_confidence && available_or_degraded(sensor)) {
    // Support is good but no definite state with a known source was seen, so only the confidence
    // is updated and the earlier status stands.
    sensor.runtime_confidence = confidence;
  }
  // This also runs for rows that matched none of the branches, so any sensor not available at this
  // point gets the note.
  if (sensor.runtime_status != "available") append_note(sensor, Json(kSwitchHealthNote));
}

}  // namespace

// Applies each switch row to the sensor its signal name maps to, changing the map in place. An
// invalid context or a health value that is not an object leaves every sensor as it was.
void apply_runtime_switch_health(SensorCapabilityMap& sensors, const Json* runtime_switch_health,
                                 bool runtime_context_valid) {
  if (!runtime_context_valid || runtime_switch_health == nullptr || !runtime_switch_health->is_object()) return;
  const CapabilityRegistry& r = registry();
  for (const auto& [signal, row] : runtime_switch_health->items()) {
    const std::optional<std::string_view> sensor_key = r.sensor_of_signal(text::strip(signal));
    // The signal name is stripped of surrounding whitespace before the lookup. Unmapped signals
    // and rows that are not objects are skipped without affecting the others.
    if (!sensor_key || !row.is_object()) continue;
    SensorCapability* sensor = find_sensor(sensors, *sensor_key);
    if (sensor == nullptr) continue;
    apply_switch_row(*sensor, row);
  }
}

}  // namespace flyvane_v2::core::sensor_capabilities
