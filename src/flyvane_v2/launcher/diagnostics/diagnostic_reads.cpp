/*
 * Adapts a listener, a collector and the session runtime to lookups by name, the form in which the
 * snapshot reads its sources. Two kinds of absence are kept apart: no value at all means the name
 * isn't offered, so the reader's fallback applies, while a null Json means the name is known but
 * unset. A missing listener or collector gives an empty function, which the snapshot's readers
 * test for before calling.
 */
#include "flyvane_v2/launcher/diagnostics/diagnostic_reads.hpp"

#include <array>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_collector_port.hpp"
#include "flyvane_v2/launcher/sources/telemetry_listener_port.hpp"

namespace flyvane_v2::launcher {

namespace {

// The MSFS add-ons whose coverage the listener keeps, in the listener's own numbering.
constexpr std::array<std::string_view, 8> kMsfsCoverageNames = {"fbw_a32nx", "fenix",          "fslabs_a321",
                                                                "pmdg737",   "pmdg777",        "inibuilds_a359",
                                                                "md82",      "md83"};

// Needed because a reader treats a null Json as a real answer and would return it; as a missing
// value it lets the reader's fallback apply.
std::optional<Json> present_or_missing(Json value) {
  if (value.is_null()) return std::nullopt;  // the port's "not this listener"
  return value;
}

// The opposite of the conversion above: an unset text stays an answer, written as null, so the
// name still counts as known.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

DiagnosticOperations listener_diagnostic_operations(const std::shared_ptr<TelemetryListenerPort>& listener) {
  if (!listener) return {};
  // The shared pointer is captured by value, so the listener lives at least as long as the
  // returned function. Its capabilities are asked for again at each call.
  return [listener](std::string_view name) -> std::optional<Json> {
    const ListenerCapabilities& offers = listener->capabilities();
    if (offers.diagnostic_reads != nullptr) {
      // The listener's own reads come first and win over the names handled below. If they don't
      // know the name, the search goes on.
      if (auto value = offers.diagnostic_reads->diagnostic_operation(name)) return value;
    }
    if (const ListenerBeaconDiagnostics* beacon = offers.beacon_diagnostics) {
      if (name == "connector_ownership_diagnostics")
        return present_or_missing(beacon->connector_ownership_diagnostics());
      if (name == "beacon_diagnostics_summary") return present_or_missing(beacon->beacon_diagnostics_summary());
      if (name == "beacon_profile_history") return present_or_missing(beacon->beacon_profile_history());
    }
    const ListenerCoverage* coverage = offers.coverage;
    if (coverage == nullptr) return std::nullopt;
    if (name == "previous_profile_coverage_artifacts") {
      return present_or_missing(coverage->previous_profile_coverage_artifacts());
    }
    // The position in the name table is also the enum value, so the order of the table must match
    // the enum, or one add-on's name would read another's coverage. For
    // "fenix_sensor_transitions", i = 1 gives the prefix "fenix", the second test matches, and
    // aircraft 1 is read.
    for (std::size_t i = 0; i < kMsfsCoverageNames.size(); ++i) {
      const std::string prefix(kMsfsCoverageNames[i]);
      const auto aircraft = static_cast<core::MSFSCoverageAircraft>(i);
      if (name == prefix + "_sensor_coverage_summary") {
        return present_or_missing(coverage->sensor_coverage_summary(aircraft));
      }
      if (name == prefix + "_sensor_transitions") return present_or_missing(coverage->sensor_transitions(aircraft));
    }
    return std::nullopt;
  };
}

// Captures the bare pointer and doesn't extend the collector's life, so the collector must outlive
// the returned function. Names are passed on unchanged.
DiagnosticOperations collector_diagnostic_operations(const DiagnosticsCollectorPort* collector) {
  if (collector == nullptr) return {};
  return [collector](std::string_view name) { return collector->diagnostic_operation(name); };
}

// Each known name is read from the state at the moment of the call. The names are a contract with
// the snapshot's sections: a changed spelling on one side causes no error, and the entry just
// reads as null.
std::optional<Json> session_runtime_value(const core::SessionTelemetryRuntimeState& runtime, std::string_view name) {
  if (name == "current_session_id") return optional_text(runtime.identity().current_session_id);
  if (name == "current_flight_id") return optional_text(runtime.identity().current_flight_id);
  if (name == "session_active") return runtime.identity().session_active;
  if (name == "detected_phase") return runtime.phase().detected_phase;
  if (name == "touchdown_detected") return runtime.touchdown().touchdown_detected;
  if (name == "touchdown_detection_mode") return optional_text(runtime.touchdown_detection_mode());
  if (name == "touchdown_ts")
    return runtime.touchdown().touchdown_ts ? Json(*runtime.touchdown().touchdown_ts) : Json(nullptr);
  // Tests whether a latitude is set, not its value, so 0.0 on the equator is returned as a number.
  // The session section relies on null here meaning that no coordinate was recorded.
  if (name == "touchdown_lat")
    return runtime.touchdown().touchdown_lat ? Json(*runtime.touchdown().touchdown_lat) : Json(nullptr);
  if (name == "touchdown_lon")
    return runtime.touchdown().touchdown_lon ? Json(*runtime.touchdown().touchdown_lon) : Json(nullptr);
  if (name == "last_phase_change_utc") return optional_text(runtime.phase().last_phase_change_utc);
  if (name == "last_listener_packet_count") return runtime.intake().last_listener_packet_count;
  if (name == "last_backend_send_ts") {
    return runtime.intake().last_backend_send_ts ? Json(*runtime.intake().last_backend_send_ts) : Json(nullptr);
  }
  if (name == "telemetry_point_sequence") return runtime.dispatch().telemetry_point_sequence;
  if (name == "telemetry_points_sent") return runtime.dispatch().telemetry_points_sent;
  if (name == "last_sample_rejected_reason") return runtime.plausibility().last_sample_rejected_reason;
  if (name == "plausibility_suppressed") return runtime.plausibility().plausibility_suppressed;
  // An unknown name is a missing value, unlike a known but unset one, which has returned a null
  // Json above.
  return std::nullopt;
}

}  // namespace flyvane_v2::launcher
