// The window's terminal finish gate on a real controller and session runtime (Tk under Xvfb).
#include <gtest/gtest.h>

#include <vector>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/json.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

// Streams synthetic on-ground samples into a window and watches which of them come out at the live
// telemetry collaborator. Closing the gate for a session holds back that session's points and
// counts them, while another session still gets through, until a flight reset clears the gate's
// record. The packet number is shared by reference, so it keeps rising from burst to burst.
// Samples lie 0.5 apart: three from 100.0 end at 101.0, before the next burst starts at 102.0.
void stream_taxi_samples(CockpitLauncherUI& window, int count, double ts, std::int64_t& packet) {
  for (int i = 0; i < count; ++i) {
    auto sample = std::make_shared<core::TelemetrySample>("xplane", ts + 0.5 * i);
    sample->lat = 47.4581 + (ts + i) * 1e-6;
    sample->lon = 8.5555;
    sample->alt_msl_ft = 1416.0;
    sample->gs_kts = 8.0;
    sample->heading_deg = 282.0;
    sample->on_ground = true;
    window._flight_session_core().consume(
        sample, core::ConsumeArguments{std::make_shared<const Json>(Json::object()), nullptr, ++packet, "xplane", false});
  }
}

TEST(CockpitTerminalFinishGate, TheGateClosesOneSessionsStreamUntilTheNextFlightBoundary) {
  test::WindowScope scope;
  tk::Interp root;
  // Declared before the window because the collaborator below writes into it by reference.
  std::vector<core::TelemetryPoint> points;
  CockpitCollaborators collaborators = test::window_collaborators();
  collaborators.take_live_telemetry_point = [&points](core::TelemetryPoint point) {
    points.push_back(std::move(point));
  };
  CockpitLauncherUI window(root, scope.bootstrap(), {}, std::move(collaborators));
  window._flight_session_core().session_runtime()->activate("sess-1", "F-1");
  // The samples name xplane as their source, so that source is promoted before any are streamed.
  window._sources()._promote_auto_source("xplane", "stable_probe_flow");
  test::enter_window_var(root, "api_key_var", std::string("fv_key"));
  std::int64_t packet = 0;
  stream_taxi_samples(window, 3, 100.0, packet);
  // Shows that points flow while the gate is open; without this the empty result after closing
  // would prove nothing.
  ASSERT_FALSE(points.empty());

  // The id is given with spaces around it, and the log line and the later blocking show that it is
  // trimmed to sess-1.
  ASSERT_TRUE(window._flight_session_core().terminal_finish_gate()._enter_terminal_finish_gate(" sess-1 "));
  EXPECT_TRUE(test::has_line(window, "Finish reliability | terminal_gate_entered session=sess-1 pending_dropped=0 inflight=0"));
  points.clear();
  stream_taxi_samples(window, 3, 102.0, packet);
  EXPECT_TRUE(points.empty());
  const Json gate = test::sender_diagnostics(window).at("terminal_finish_gate");
  EXPECT_EQ(gate.at("session_id_present"), true);
  // Matches the burst of three streamed after entry; the samples from before it are not counted.
  EXPECT_EQ(gate.at("telemetry_dropped"), 3);
  EXPECT_EQ(gate.at("outcome"), "finalizing");

  // Another session's samples pass the closed gate.
  window._flight_session_core().session_runtime()->activate("sess-2", "F-2");
  stream_taxi_samples(window, 2, 104.0, packet);
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points.back().session_id, "sess-2");

  // The flight boundary: the Reset opens it.
  window._flight_session_core().stop_sequence()._reset_flight();
  EXPECT_FALSE(window._flight_session_core().terminal_finish_gate()._terminal_finish_gate_blocks("sess-1"));
  // The reset empties the whole record, not just the session: the dropped count goes from 3 back
  // to 0 and the outcome to null.
  EXPECT_EQ(test::compact_text(test::sender_diagnostics(window).at("terminal_finish_gate")),
            R"({"session_id_present":false,"entered_utc":null,"telemetry_dropped":0,"inflight_at_entry":false,)"
            R"("finish_attempts":0,"outcome":null})");
}

}  // namespace
}  // namespace flyvane_v2::launcher
