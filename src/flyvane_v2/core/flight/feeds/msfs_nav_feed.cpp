/*
 * Turns one MSFS sample and its raw packet into a single observation for the diagnostics
 * collector. Control enters at observe_msfs_nav_diagnostics, which resolves the profile, sets the
 * collector's switch, fills the observation and hands it over; the context comes from
 * msfs_nav_context, which asks payload_aircraft_title for the aircraft. Nothing is kept here
 * between calls, so an observation rests on the arguments alone. The runway geometry feed uses
 * payload_aircraft_title too, so a change to its fallback reaches both feeds.
 */
#include "flyvane_v2/core/flight/feeds/msfs_nav_feed.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"

namespace flyvane_v2::core {

namespace {

// Absent, "" and "default" name no profile at all.
bool nav_absent_profile(const Json& value) {
  // The comparison is exact: "Default" in another case or with blanks around it counts as a named
  // profile.
  return value.is_null() || (value.is_string() && (value.get<std::string>().empty() || value.get<std::string>() == "default"));
}

}  // namespace

Json resolve_msfs_nav_profile(const Json& detected_profile, const core::TelemetrySample& sample,
                              const core::LauncherSettings& settings) {
  const Json sample_profile = to_json_value(sample.aircraft_profile);
  // Must come before the truthy test below, since "default" is itself truthy and would win there.
  // Detected "default" with a sample profile "zibo" gives "zibo"; detected "a320" skips this line
  // and is returned next.
  if (nav_absent_profile(detected_profile) && !nav_absent_profile(sample_profile)) return sample_profile;
  if (pyjson::truthy(detected_profile)) return detected_profile;
  if (pyjson::truthy(sample_profile)) return sample_profile;
  return Json(settings.msfs_profile);
}

Json payload_aircraft_title(const Json& raw_payload, const core::LauncherSettings& settings) {
  for (std::string_view key : {"TITLE", "aircraft_title"}) {
    // An empty TITLE is not truthy, so the search goes on to the second key. The value is returned
    // as it stands in the packet, whatever its JSON type.
    if (const Json* value = find_entry(raw_payload, key); value != nullptr && pyjson::truthy(*value)) return *value;
  }
  return Json(settings.aircraft);
}

Json msfs_nav_context(const core::TelemetrySample& sample, const Json& raw_payload,
                      const core::LauncherSettings& settings) {
  Json aircraft = payload_aircraft_title(raw_payload, settings);
  const Json* identity = find_entry(raw_payload, "connector_identity");
  Json context = Json::object();
  context["aircraft"] = std::move(aircraft);
  context["lat"] = to_json_value(sample.lat);
  context["lon"] = to_json_value(sample.lon);
  context["altitude_msl_ft"] = to_json_value(sample.alt_msl_ft);
  context["agl_ft"] = to_json_value(sample.alt_agl_ft);
  context["radio_altitude_ft"] = to_json_value(sample.radio_alt_ft);
  context["heading_deg"] = to_json_value(sample.heading_deg);
  context["track_deg"] = to_json_value(sample.track_true_deg);
  context["ground_speed_kt"] = to_json_value(sample.gs_kts);
  context["ias_kt"] = to_json_value(sample.ias_kts);
  context["on_ground"] = to_json_value(sample.on_ground);
  context["profile_generation"] = to_json_value(sample.profile_generation);
  // The key is written either way; an identity that is present but not a mapping reads as false.
  // The null test has to come first, as the pointer is null when the entry is missing.
  context["connector_identity_present"] = identity != nullptr && identity->is_object();
  return context;
}

void observe_msfs_nav_diagnostics(MsfsNavDiagnosticCollector* collector, const core::LauncherSettings& settings,
                                  const Json& detection_summary, const core::SessionTelemetryRuntimeState& runtime,
                                  const std::string& client_version, const core::TelemetrySample& sample,
                                  const Json& raw_payload) {
  if (collector == nullptr) return;
  const Json profile = resolve_msfs_nav_profile(member_or_null(detection_summary, "effective_profile"), sample, settings);
  // Re-applied on every sample, whatever the session state.
  collector->set_enabled(settings.diagnostic_telemetry_enabled);
  MsfsNavObservation observation;
  observation.session_active = runtime.identity().session_active;
  observation.session_id = runtime.identity().current_session_id;
  observation.flight_id = runtime.identity().current_flight_id;
  observation.client_version = client_version;
  observation.phase = runtime.phase().detected_phase;
  observation.profile = profile;
  // Borrowed from the caller, unlike the context, which the observation owns. A collector that
  // keeps the packet after observe returns has to copy it.
  observation.raw_payload = &raw_payload;
  observation.context = msfs_nav_context(sample, raw_payload, settings);
  (void)collector->observe(observation);
}

}  // namespace flyvane_v2::core
