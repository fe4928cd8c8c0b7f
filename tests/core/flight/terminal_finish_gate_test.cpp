/*
 * Checks a gate that closes one session's telemetry once its finish begins, covering blank ids,
 * entry, counting, reset and the hand-off to the transport runtime. The fixture is itself the
 * replay the gate calls back, and it captures log lines and stopped replay ids. Tests enter the
 * gate with a session id, probe it with further ids, then compare the gate's record with the
 * runtime's own diagnostics. A fixture without a runtime assigned exercises the gate's bookkeeping
 * alone.
 */
#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/core/flight/flight_window_port.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "support/fake_flight_outbound.hpp"
#include "support/idle_lanes.hpp"
#include "support/time.hpp"

namespace flyvane_v2::launcher {
namespace {

// The gate over fake outbound services, a recording log and the replays it stops.
struct Gate final : core::TerminalGateReplay {
  test::FakeFlightOutbound outbound;
  // A reference to the fake's own pointer, so assigning g.runtime in a test changes what the gate
  // sees through outbound. It must stay declared after outbound, which it binds to.
  core::ClientTransportRuntime*& runtime = outbound.runtime;
  std::vector<std::string> lines;
  std::vector<std::string> replays_stopped;
  core::FlightWindowPort window{.append_log = [this](std::string_view line) { lines.emplace_back(line); }};
  // Holds the addresses of outbound, window and this fixture, so a Gate has to stay where it was
  // built. The fixed clock makes entered_utc exact: 250000 microseconds print as .250000Z.
  core::TerminalFinishGate gate{&outbound, &window, this, [] { return test::utc(2026, 12, 19, 10, 0, 0, 250000); }};

  void stop_session_replay(std::string_view session_id) override { replays_stopped.emplace_back(session_id); }

  core::TerminalGateFields fields() { return gate.record(); }
};


TEST(TerminalFinishGate, EmptyIdsNeitherEnterNorMatch) {
  Gate g;
  // Absent, empty and whitespace-only ids must all count as no session.
  for (const std::optional<std::string_view> id : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                                                   std::optional<std::string_view>(" \t ")}) {
    EXPECT_FALSE(g.gate._enter_terminal_finish_gate(id));
  }
  EXPECT_TRUE(g.lines.empty());
  EXPECT_TRUE(g.replays_stopped.empty());
  EXPECT_EQ(g.fields().finish_outcome, std::nullopt);

  ASSERT_TRUE(g.gate._enter_terminal_finish_gate("sess-a"));
  // A refused blank entry must leave the record of sess-a in place, and blank probes must not add
  // to its drop count.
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
    // The submitted point has to be still waiting when the gate is entered, or the queue depth of
    // 1 expected for sess-b would not hold.
    core::ClientTransportRuntime runtime(test::idle_lane_options());
    g.runtime = &runtime;
    const bool queued = *waiting != '\0';
    if (queued) {
      ASSERT_TRUE(runtime.submit_telemetry(
          {.session_id = waiting, .sequence = 7, .work = [] { return core::TransportResult{}; }}));
    }
    ASSERT_TRUE(g.gate._enter_terminal_finish_gate(" sess-a "));
    // The padded id matches the gated session, giving 1 dropped and depth 0; sess-b gives 0 and 1;
    // with nothing queued both are 0.
    const bool dropped = std::string_view(waiting) == " sess-a ";
    EXPECT_EQ(runtime.diagnostics().telemetry_dropped_terminal, dropped ? 1 : 0);
    EXPECT_EQ(runtime.diagnostics().queue_depth, queued && !dropped ? 1 : 0);
    const core::TerminalGateFields gate = g.fields();
    EXPECT_EQ(gate.finish_session_id, "sess-a");
    EXPECT_EQ(gate.entered_utc, "2026-12-19T10:00:00.250000Z");
    // The gate's own count stays 0 even when the runtime discarded a point, because the two
    // counters are separate.
    EXPECT_EQ(gate.telemetry_dropped, 0);
    EXPECT_EQ(gate.finish_outcome, "finalizing");
    EXPECT_EQ(g.lines, std::vector<std::string>{
                           "Finish reliability | terminal_gate_entered session=sess-a pending_dropped=0 inflight=0"});
    // The session's pre-start replay stops with its stream, asked by the trimmed id.
    EXPECT_EQ(g.replays_stopped, std::vector<std::string>{"sess-a"});
  }
}

TEST(TerminalFinishGate, ClosedGateCountsTheGatedSessionsSamplesUntilTheReset) {
  Gate g;
  ASSERT_TRUE(g.gate._enter_terminal_finish_gate("sess-a"));
  EXPECT_TRUE(g.gate._terminal_finish_gate_blocks("sess-a"));
  EXPECT_TRUE(g.gate._terminal_finish_gate_blocks("  sess-a "));
  EXPECT_TRUE(g.gate._terminal_finish_gate_blocks("sess-a"));
  EXPECT_FALSE(g.gate._terminal_finish_gate_blocks("sess-b"));
  // Ids match whole, not by prefix. Of the five probes only the three for sess-a count, padded one
  // included, hence 3.
  EXPECT_FALSE(g.gate._terminal_finish_gate_blocks("sess-a2"));
  EXPECT_EQ(g.fields().telemetry_dropped, 3);

  // A decided finish leaves the gate closed; entering again starts a new record.
  g.gate.record_finish_attempts(2);
  g.gate.record_finish_outcome("accepted");
  EXPECT_EQ(g.fields().finish_outcome, "accepted");
  // This probe adds a fourth drop, so the zeros after re-entry show that both counters were
  // cleared.
  EXPECT_TRUE(g.gate._terminal_finish_gate_blocks("sess-a"));
  ASSERT_TRUE(g.gate._enter_terminal_finish_gate("sess-a"));
  core::TerminalGateFields gate = g.fields();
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
  // Entry moves the gate from sess-a to sess-b without a reset between them, and succeeds although
  // the runtime has already shut down.
  EXPECT_TRUE(g.gate._enter_terminal_finish_gate("sess-b"));
  EXPECT_TRUE(g.gate._terminal_finish_gate_blocks("sess-b"));
}

}  // namespace
}  // namespace flyvane_v2::launcher
