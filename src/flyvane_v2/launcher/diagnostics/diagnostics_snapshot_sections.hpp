// The sections of the client diagnostics snapshot beside its frame: SimBrief, session
// identity and the network backend; aircraft, sensors and simulator telemetry; MSFS and
// X-Plane evidence and sensor coverage. Detail of client_diagnostics_snapshot.cpp.
#pragma once

#include <optional>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/diagnostics/client_diagnostics_snapshot.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_values.hpp"

namespace flyvane_v2::launcher {

namespace diagnostics_detail {
// Returned by value, unlike member in diagnostics_values.hpp, so the result does not depend on the
// lifetime of the values it was read from.
[[nodiscard]] Json lookup(const DiagnosticValues& values, std::string_view name);
[[nodiscard]] bool flag(const DiagnosticValues& values, std::string_view name);
[[nodiscard]] Json mapping_copy(const Json& value);     // a non-empty mapping, else {}
[[nodiscard]] Json operation(const DiagnosticOperations& operations, std::string_view name, Json fallback);
[[nodiscard]] Json guarded_operation(const DiagnosticOperations& operations, std::string_view name, Json fallback);
}  // namespace diagnostics_detail

// Gathered once and then read by add_identity_sections and simbrief_section, so both describe the
// same state. The mappings and lists start as {} and [] instead of null, so a part left unfilled
// keeps its kind.
struct SimbriefInputs {
  Json payload = Json::object();
  // Unset is distinct from empty text here.
  std::optional<std::string> url_host, url_basename;
  bool active_url_present = false;
  Json session_aircraft_identity = Json::object();
  Json session_identity_history = Json::array();
  Json session_simbrief_attachment = Json::object();
  Json last_fetched = Json::object();
};

// The shared input of simulator_telemetry_section and the two functions that add the evidence and
// coverage sections. A default Json would be null, hence the explicit empty objects and arrays.
struct SensorInputs {
  Json levelup_fma_raw = Json::object();
  Json aircraft_identity = Json::object();
  Json sensor_capabilities = Json::object();
  // {} is also what diagnostics_sample_snapshot returns without a sample.
  Json last_sample_snapshot = Json::object();
  Json beacon_artifacts = Json::object();
  Json picked = Json::object();  // the values picked from the artifacts, by their names
  Json reconnect_diagnostics = Json::object();
  Json telemetry_lifecycle_integrity = Json::object();
  Json sensor_health_summary = Json::object();
  Json xplane_profile_application = Json::object();
  Json xplane_rref_load = Json::object();
  Json slat_sensor_evidence = Json::object();
  Json slat_sensor_transitions = Json::array();
  Json facilitydata_lifecycle = Json::object();
  Json facilitydata_transitions = Json::array();
  Json runway_geometry_trust = Json::object();
};

// The sample comes as a raw pointer and is not owned; the sources and settings are references and
// must exist.
[[nodiscard]] SimbriefInputs gather_simbrief_inputs(const DiagnosticsSources& sources,
                                                    const core::LauncherSettings& settings,
                                                    const core::TelemetrySample* sample);
[[nodiscard]] SensorInputs gather_sensor_inputs(const DiagnosticsSources& sources,
                                                const core::LauncherSettings& settings, const std::string& profile_name,
                                                const std::string& source_key, const core::TelemetrySample* sample);

// The add_ functions write into the document they are given, while the _section functions return
// one value and leave its key to the caller.
void add_identity_sections(Json& document, const DiagnosticsSources& sources, const SimbriefInputs& simbrief);
[[nodiscard]] Json beacon_rule_evidence_section(const DiagnosticsSources& sources);
// normalized has the same type as the settings of the gather functions, so the compiler does not
// notice if the two are mixed up.
[[nodiscard]] Json network_backend_section(const DiagnosticsSources& sources, const core::LauncherSettings& normalized,
                                           const Json& telemetry, const Json& pending_payloads);
[[nodiscard]] Json simbrief_section(const DiagnosticsSources& sources, const core::LauncherSettings& normalized,
                                    const SimbriefInputs& simbrief);

[[nodiscard]] Json passenger_reactions_section(const DiagnosticsSources& sources,
                                               const core::LauncherSettings& normalized);
// An empty std::function throws std::bad_function_call when called, so it has to be tested before
// use.
[[nodiscard]] Json passive_evidence_section(const std::function<Json()>& recorder_stats);
[[nodiscard]] Json aircraft_detection_section(const Json& aircraft_identity);
[[nodiscard]] Json simulator_telemetry_section(const DiagnosticsSources& sources, const SensorInputs& sensors);

void add_msfs_evidence_sections(Json& document, const SensorInputs& sensors);
void add_coverage_sections(Json& document, const SensorInputs& sensors);

}  // namespace flyvane_v2::launcher
