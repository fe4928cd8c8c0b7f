/*
 * Answers one JSON mapping built from figures the caller read out beforehand and from live reads
 * of the forensic status, the transport runtime and the session runtime. The forensic status is
 * asked first; the transport diagnostics are then taken once into an optional that feeds both the
 * flat queue figures and the nested "transport_runtime" view, so the two agree. An absent runtime
 * changes values, not keys: its entries become 0, null or an empty mapping, and a reader finds the
 * same names each time.
 */
#include "flyvane_v2/launcher/outbound/sender_diagnostics.hpp"

#include <exception>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"

namespace flyvane_v2::launcher {

namespace {

// Gives null both for an absent id and for one that is blank after trimming, so a reader has one
// test for "no id": " ab1 " gives "ab1", "   " gives null.
Json trimmed_id_or_null(const std::optional<std::string>& value) {
  std::string trimmed = value ? text::strip(*value) : std::string();
  return trimmed.empty() ? Json(nullptr) : Json(std::move(trimmed));
}

// Readers get a mapping in each of the degraded cases: no runtime, a view that is not an object
// and a std::exception all become {}. Anything thrown that is not a std::exception still passes to
// the caller.
Json teleport_marker_view(const core::SessionTelemetryRuntimeState* runtime) {
  if (runtime == nullptr) return Json::object();
  try {
    Json marker = runtime->teleport_marker_debug_snapshot();
    return marker.is_object() ? marker : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

Json forensic_view(const SenderDiagnosticsSources& sources) {
  // Calling an empty std::function throws, hence the test first. An error of the callback itself
  // is not caught here and ends the snapshot.
  std::optional<Json> status = sources.forensic_status ? sources.forensic_status() : std::nullopt;
  // An absent status and one that is not an object both fall through to the fixed state below.
  if (status && status->is_object()) return std::move(*status);
  return Json{{"state", "CONSENT_OFF"}};
}

}  // namespace

Json telemetry_sender_diagnostics(const SenderDiagnosticsSources& sources) {
  const core::SessionTelemetryRuntimeState* session = sources.session_runtime;
  Json forensic = forensic_view(sources);
  {
    const TelemetrySenderFields& s = sources.sender;
    const RuntimeLoopTiming& loop = sources.runtime_loop;
    std::optional<core::TransportDiagnostics> runtime;
    if (sources.transport_runtime != nullptr) runtime = sources.transport_runtime->diagnostics();

    Json out = Json::object();
    out["forensic"] = std::move(forensic);
    // Every waiting point and every send is the runtime's: the sender's own figures are 0.
    out["pending_count"] = 0;
    out["inflight"] = false;
    // Without a runtime the counts read 0, while the maximum and the high-water mark read null: a
    // 0 there would look like a real limit.
    out["queue_depth"] = runtime ? runtime->queue_depth : 0;
    out["queue_max"] = runtime ? Json(runtime->queue_max) : Json(nullptr);
    out["queue_high_water_mark"] = runtime ? Json(runtime->queue_high_water_mark) : Json(nullptr);
    out["coalesced_samples"] = runtime ? runtime->telemetry_coalesced_count : 0;
    out["ordinary_dropped_or_coalesced_count"] = runtime ? runtime->ordinary_dropped_or_coalesced_count : 0;
    out["critical_preserved_count"] = runtime ? runtime->critical_preserved_count : 0;
    out["critical_evicted_count"] = runtime ? runtime->critical_evicted_count : 0;
    out["critical_dropped_pressure_count"] = runtime ? runtime->critical_dropped_pressure_count : 0;
    out["last_success_utc"] = to_json_value(s.last_success_utc);
    out["consecutive_failures"] = s.consecutive_failures;
    out["last_error"] = s.last_error;
    out["last_send_elapsed_ms"] = to_json_value(s.last_send_elapsed_ms);
    out["last_send_http_status"] = to_json_value(s.last_send_http_status);
    out["last_send_endpoint"] = to_json_value(s.last_send_endpoint);
    out["last_send_request_type"] = to_json_value(s.last_send_request_type);
    out["current_session_id"] = session ? trimmed_id_or_null(session->identity().current_session_id) : Json(nullptr);
    out["current_flight_id"] = session ? trimmed_id_or_null(session->identity().current_flight_id) : Json(nullptr);
    out["last_runtime_loop_duration_ms"] = to_json_value(loop.last_duration_ms);
    out["max_runtime_loop_duration_ms"] = to_json_value(loop.max_duration_ms);
    out["last_runtime_loop_slow_utc"] = to_json_value(loop.last_slow_utc);
    out["last_runtime_loop_slow_duration_ms"] = to_json_value(loop.last_slow_duration_ms);
    // The session runtime belongs to the Tk thread, which is the caller.
    out["teleport_marker"] = teleport_marker_view(session);
    out["teleport_marker_upload"] = sources.teleport_marker_upload;
    out["freeze_diagnostic_uploads"] = sources.freeze_diagnostic_uploads;
    const core::TerminalGateFields& gate = sources.gate;
    Json gate_view = Json::object();
    gate_view["session_id_present"] = !gate.finish_session_id.empty();
    gate_view["entered_utc"] = to_json_value(gate.entered_utc);
    gate_view["telemetry_dropped"] = gate.telemetry_dropped;
    gate_view["inflight_at_entry"] = false;
    gate_view["finish_attempts"] = gate.finish_attempts;
    gate_view["outcome"] = to_json_value(gate.finish_outcome);
    out["terminal_finish_gate"] = std::move(gate_view);
    out["transport_runtime"] = runtime ? runtime->to_dict() : Json::object();
    return out;
  }
}

}  // namespace flyvane_v2::launcher
