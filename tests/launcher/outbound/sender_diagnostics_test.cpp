// The sender diagnostics snapshot from each owner's read-outs, the terminal finish gate's
// record among them.
#include "flyvane_v2/launcher/outbound/sender_diagnostics.hpp"
#include "../../core/session/session_runtime_access.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "support/fake_flight_outbound.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;

// The sources here hold no transport runtime, session runtime, forensic callback or gate record,
// so each of those sections has to fall back. Forensic becomes CONSENT_OFF, teleport_marker and
// transport_runtime become empty objects, and the upload and gate records keep their full set of
// fields with zero, false or null values.
TEST(SenderDiagnostics, SnapshotWithoutRuntimesKeepsItsKeyOrderAndFallbacks) {
  SenderDiagnosticsSources sources;
  sources.sender.consecutive_failures = 2;
  sources.sender.last_error = "HTTP 503";
  sources.sender.last_send_elapsed_ms = 12.5;
  sources.sender.last_send_http_status = 503;
  sources.runtime_loop.last_duration_ms = 40.0;
  // The comparison covers the whole text, so a moved, added or renamed key fails as surely as a
  // wrong value. Only last_duration_ms was set for the loop, which is why the maximum stays null
  // beside 40.0.
  EXPECT_EQ(compact_text(telemetry_sender_diagnostics(sources)),
            R"({"forensic":{"state":"CONSENT_OFF"},"pending_count":0,"inflight":false,"queue_depth":0,)"
            R"("queue_max":null,"queue_high_water_mark":null,"coalesced_samples":0,)"
            R"("ordinary_dropped_or_coalesced_count":0,"critical_preserved_count":0,"critical_evicted_count":0,)"
            R"("critical_dropped_pressure_count":0,"last_success_utc":null,"consecutive_failures":2,)"
            R"("last_error":"HTTP 503","last_send_elapsed_ms":12.5,"last_send_http_status":503,)"
            R"("last_send_endpoint":null,"last_send_request_type":null,"current_session_id":null,)"
            R"("current_flight_id":null,"last_runtime_loop_duration_ms":40.0,"max_runtime_loop_duration_ms":null,)"
            R"("last_runtime_loop_slow_utc":null,"last_runtime_loop_slow_duration_ms":null,"teleport_marker":{},)"
            R"("teleport_marker_upload":{"queued":0,"sent":0,"dropped":0,"inflight":false,"last_queued_utc":null,)"
            R"("last_sent_utc":null,"last_status":null,"last_error_class":null,"last_marker_reason":null},)"
            R"("freeze_diagnostic_uploads":{"queued":0,"sent":0,"dropped":0,"rate_limited":0,"inflight":false,)"
            R"("last_queued_utc":null,"last_sent_utc":null,"last_status":null,"last_upload_error_class":null,)"
            R"("last_diagnostic_source":null},"terminal_finish_gate":{"session_id_present":false,"entered_utc":null,)"
            R"("telemetry_dropped":0,"inflight_at_entry":false,"finish_attempts":0,"outcome":null},)"
            R"("transport_runtime":{}})");
}

TEST(SenderDiagnostics, SnapshotReadsTheRuntimesAndNeverShowsTheGatedSessionId) {
  core::ClientTransportRuntime runtime;
  test::FakeFlightOutbound outbound;
  // The outbound double and the snapshot share one runtime, so the gate and the diagnostics look
  // at the same transport state.
  outbound.runtime = &runtime;
  // The fixed clock includes 250000 microseconds, which shows up as the fraction in entered_utc:
  // 10:00:00.250000Z.
  core::TerminalFinishGate gate{&outbound, nullptr, nullptr, [] { return test::utc(2026, 12, 19, 10, 0, 0, 250000); }};
  core::SessionTelemetryRuntimeState session;
  session.activate("sess-a", "flt-1-DEP-ARR");
  // The padded id is written after activate so that activation cannot replace it. The snapshot has
  // to report it trimmed, as "sess-a".
  core::SessionRuntimeTestAccess::identity(session).current_session_id = "  sess-a ";
  // An assertion, because the expected entered_utc and "finalizing" outcome below depend on the
  // gate having been entered.
  ASSERT_TRUE(gate._enter_terminal_finish_gate("sess-a"));
  const Json snapshot = telemetry_sender_diagnostics(
      {.transport_runtime = &runtime,
                .session_runtime = &session,
                .forensic_status = [] { return std::optional<Json>(Json{{"state", "CONSENT_ON"}, {"queued", 1}}); },
                .gate = gate.record()});
  // The object is filled in the order of the key list, so the text below checks chosen values and
  // not their order in the snapshot. The gate section must show session_id_present as true without
  // the id itself.
  Json picked = Json::object();
  for (const char* key : {"forensic", "queue_depth", "queue_max", "current_session_id", "current_flight_id",
                          "terminal_finish_gate"}) {
    picked[key] = snapshot.at(key);
  }
  EXPECT_EQ(compact_text(picked),
            R"({"forensic":{"state":"CONSENT_ON","queued":1},"queue_depth":0,"queue_max":50,)"
            R"("current_session_id":"sess-a","current_flight_id":"flt-1-DEP-ARR",)"
            R"("terminal_finish_gate":{"session_id_present":true,"entered_utc":"2026-12-19T10:00:00.250000Z",)"
            R"("telemetry_dropped":0,"inflight_at_entry":false,"finish_attempts":0,"outcome":"finalizing"}})");
  // These two sections must equal what their owners report at this moment, with nothing dropped or
  // reshaped.
  EXPECT_EQ(snapshot.at("transport_runtime"), runtime.diagnostics().to_dict());
  EXPECT_EQ(snapshot.at("teleport_marker"), session.teleport_marker_debug_snapshot());
  // The key count is the same 29 as in the text of the test without runtimes, so attaching
  // runtimes fills in values but adds no top-level keys.
  EXPECT_EQ(snapshot.size(), 29u);
}

}  // namespace
}  // namespace flyvane_v2::launcher
