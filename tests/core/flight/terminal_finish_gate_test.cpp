#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"
#include "../../core/session/session_runtime_access.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"
#include "flyvane_v2/launcher/outbound/sender_diagnostics.hpp"
#include "support/idle_lanes.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;

struct Gate {
  std::vector<std::string> lines;
  core::ClientTransportRuntime* runtime = nullptr;
  TerminalFinishGate gate{[this] { return runtime; }, [this](std::string_view line) { lines.emplace_back(line); },
                          [] { return test::utc(2026, 12, 19, 10, 0, 0, 250000); }};

  TerminalGateFields fields() { return gate.record(); }
};


TEST(TerminalFinishGate, EmptyIdsNeitherEnterNorMatch) {
  Gate g;
  for (const std::optional<std::string_view> id : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                                   std::optional<std::string_view>(" \t ")}) {
    EXPECT_FALSE(g.gate._enter_terminal_finish_gate(id));
  }
  EXPECT_TRUE(g.lines.empty());
  EXPECT_EQ(g.fields().finish_outcome, std::nullopt);

  ASSERT_TRUE(g.gate._enter_terminal_finish_gate("sess-a"));
  EXPECT_FALSE(g.gate._enter_terminal_finish_gate("  "));
  EXPECT_FALSE(g.gate._terminal_finish_gate_blocks(std::nullopt));
  EXPECT_FALSE(g.gate._terminal_finish_gate_blocks(""));
  EXPECT_EQ(g.fields().finish_session_id, "sess-a");
  EXPECT_EQ(g.fields().telemetry_dropped, 0);
}

// The point waiting in the runtime is dropped there when it is the gated session's.
TEST(TerminalFinishGate, EntryRecordsTheGateAndTheRuntimeDropsOnlyTheGatedSessionsWaitingPoint) {
  for (const char* waiting : {" sess-a ", "sess-b", ""}) {
    SCOPED_TRACE(std::string("waiting: ") + waiting);
    Gate g;
    core::ClientTransportRuntime runtime(test::idle_lane_options());
    g.runtime = &runtime;
    const bool queued = *waiting != '\0';
    if (queued) {
      ASSERT_TRUE(runtime.submit_telemetry(
          {.session_id = waiting, .sequence = 7, .work = [] { return core::TransportResult{}; }}));
    }
    ASSERT_TRUE(g.gate._enter_terminal_finish_gate(" sess-a "));
    const bool dropped = std::string_view(waiting) == " sess-a ";
    EXPECT_EQ(runtime.diagnostics().telemetry_dropped_terminal, dropped ? 1 : 0);
    EXPECT_EQ(runtime.diagnostics().queue_depth, queued && !dropped ? 1 : 0);
    const TerminalGateFields gate = g.fields();
    EXPECT_EQ(gate.finish_session_id, "sess-a");
    EXPECT_EQ(gate.entered_utc, "2026-12-19T10:00:00.250000Z");
    EXPECT_EQ(gate.telemetry_dropped, 0);
    EXPECT_EQ(gate.finish_outcome, "finalizing");
    EXPECT_EQ(g.lines, std::vector<std::string>{
                           "Finish reliability | terminal_gate_entered session=sess-a pending_dropped=0 inflight=0"});
  }
}

TEST(TerminalFinishGate, ClosedGateCountsTheGatedSessionsSamplesUntilTheReset) {
  Gate g;
  ASSERT_TRUE(g.gate._enter_terminal_finish_gate("sess-a"));
  EXPECT_TRUE(g.gate._terminal_finish_gate_blocks("sess-a"));
  EXPECT_TRUE(g.gate._terminal_finish_gate_blocks("  sess-a "));
  EXPECT_TRUE(g.gate._terminal_finish_gate_blocks("sess-a"));
  EXPECT_FALSE(g.gate._terminal_finish_gate_blocks("sess-b"));
  EXPECT_FALSE(g.gate._terminal_finish_gate_blocks("sess-a2"));
  EXPECT_EQ(g.fields().telemetry_dropped, 3);

  // A decided finish leaves the gate closed; entering again starts a new record.
  g.gate.record_finish_attempts(2);
  g.gate.record_finish_outcome("accepted");
  EXPECT_EQ(g.fields().finish_outcome, "accepted");
  EXPECT_TRUE(g.gate._terminal_finish_gate_blocks("sess-a"));
  ASSERT_TRUE(g.gate._enter_terminal_finish_gate("sess-a"));
  TerminalGateFields gate = g.fields();
  EXPECT_EQ(gate.telemetry_dropped, 0);
  EXPECT_EQ(gate.finish_attempts, 0);
  EXPECT_EQ(gate.finish_outcome, "finalizing");

  g.gate.reset();
  EXPECT_FALSE(g.gate._terminal_finish_gate_blocks("sess-a"));
  gate = g.fields();
  EXPECT_EQ(gate.finish_session_id, "");
  EXPECT_EQ(gate.telemetry_dropped, 0);
  EXPECT_EQ(gate.entered_utc, std::nullopt);
}

TEST(TerminalFinishGate, TheTransportRuntimeRefusesTheSessionAndAShutDownOneIsIgnored) {
  Gate g;
  core::ClientTransportRuntime runtime;
  g.runtime = &runtime;
  ASSERT_TRUE(g.gate._enter_terminal_finish_gate(" sess-a "));
  EXPECT_EQ(runtime.diagnostics().terminal_gate, "sess-a");

  core::ClientTransportRuntime stopped;
  stopped.shutdown();
  g.runtime = &stopped;
  EXPECT_TRUE(g.gate._enter_terminal_finish_gate("sess-b"));
  EXPECT_TRUE(g.gate._terminal_finish_gate_blocks("sess-b"));
}

TEST(SenderDiagnostics, SnapshotWithoutRuntimesKeepsItsKeyOrderAndFallbacks) {
  SenderDiagnosticsSources sources;
  sources.sender.consecutive_failures = 2;
  sources.sender.last_error = "HTTP 503";
  sources.sender.last_send_elapsed_ms = 12.5;
  sources.sender.last_send_http_status = 503;
  sources.runtime_loop.last_duration_ms = 40.0;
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
  Gate g;
  core::ClientTransportRuntime runtime;
  g.runtime = &runtime;
  core::SessionTelemetryRuntimeState session;
  session.activate("sess-a", "flt-1-DEP-ARR");
  core::SessionRuntimeTestAccess::identity(session).current_session_id = "  sess-a ";
  ASSERT_TRUE(g.gate._enter_terminal_finish_gate("sess-a"));
  const Json snapshot = telemetry_sender_diagnostics(
      {.transport_runtime = &runtime,
                .session_runtime = &session,
                .forensic_status = [] { return std::optional<Json>(Json{{"state", "CONSENT_ON"}, {"queued", 1}}); },
                .gate = g.gate.record()});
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
  EXPECT_EQ(snapshot.at("transport_runtime"), runtime.diagnostics().to_dict());
  EXPECT_EQ(snapshot.at("teleport_marker"), session.teleport_marker_debug_snapshot());
  EXPECT_EQ(snapshot.size(), 29u);
}

}  // namespace
}  // namespace flyvane_v2::launcher
