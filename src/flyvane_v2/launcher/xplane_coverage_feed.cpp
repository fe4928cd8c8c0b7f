#include "flyvane_v2/launcher/xplane_coverage_feed.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::launcher {

Json source_observed_epochs(const Json* payload) {
  Json out = Json::object();
  const Json* freshness = payload != nullptr ? find_entry(*payload, "_field_freshness") : nullptr;
  if (freshness == nullptr || !freshness->is_object()) return out;
  for (const auto& [key, entry] : freshness->items()) {
    if (!entry.is_object()) continue;
    const Json* epoch = find_entry(entry, "last_observed_epoch");
    if (epoch == nullptr || epoch->is_null()) continue;
    const std::optional<double> seconds = json_readers::number(*epoch, json_readers::kNumbersBooleansOrPythonText);
    if (seconds) out[key] = *seconds;
  }
  return out;
}

void record_xplane_sensor_coverage(ObservationalGuard& guard, const std::optional<AircraftProfileDecision>& decision,
                                   const Json* application_summary, std::span<XPlaneCoverageTracker* const> trackers,
                                   const Json* payload, const core::TelemetrySample* sample, const Json* diagnostics) {
  if (!decision || application_summary == nullptr) return;
  const Json epochs = source_observed_epochs(payload);
  XPlaneCoverageInputs inputs;
  inputs.payload = payload;
  inputs.sample = sample;
  inputs.diagnostics = diagnostics;
  inputs.decision = &*decision;
  inputs.profile_application = application_summary;
  inputs.source_observed_epochs = &epochs;
  if (sample != nullptr) {
    inputs.identity_generation = sample->aircraft_identity_generation;
    inputs.profile_generation = sample->profile_generation;
  }
  for (XPlaneCoverageTracker* tracker : trackers) {
    if (tracker == nullptr) continue;
    guard.run("X-Plane sensor coverage", [&] { tracker->record_packet(inputs); });
  }
}

std::string normalize_utc_label(const std::optional<std::string>& time_text) {
  if (!time_text || time_text->empty()) return "-";
  return text::replace_all(*time_text, "+00:00", "Z");
}

void track_xplane_debug_signal_changes(
    const std::optional<std::string>& last_packet_ts_utc, const core::TelemetrySample* sample,
    const std::function<std::string(std::string_view signal_key, const core::TelemetrySample* sample)>& normalized_value,
    const std::function<void(std::string_view signal_key, const std::string& value, const std::string& last_packet_utc)>&
        track_change) {
  const std::string label = normalize_utc_label(last_packet_ts_utc);
  for (std::string_view key : DEBUG_SIGNAL_KEYS) track_change(key, normalized_value(key, sample), label);
}

}  // namespace flyvane_v2::launcher
