// The live telemetry stream of the real window: points sent to a loopback backend through
// the window's transport runtime, their results handed to the Tk thread by the window's own
// hand-over while the Tk loop runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

// A window wired to its own loopback backend, with an active session and a running flight, so a
// test only has to script a reply and dispatch a point.
struct StreamingWindow {
  StreamingWindow() {
    // The settings must be on disk before the window is built, since they carry the backend's
    // address, known only at run time, and the key later expected as "Bearer fv_live".
    test::write_file(scope.dir / "launcher_settings.json",
                     R"({"server_url": ")" + backend.base_url() + R"(", "pilot_api_key": "fv_live"})");
    window = std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{}, test::window_collaborators());
    window->_flight_session_core().session_runtime()->activate("sess-live", "flt-live");
    window->_flight_session_core().set_flight_running(true);
  }
  // The ids are read from the runtime at the time of the call, so the point belongs to the session
  // active then. The timestamp follows the sequence: 1 gives 501.0, logged as ts=501.000.
  core::TelemetryPoint point(std::int64_t sequence) {
    auto sample = std::make_shared<core::TelemetrySample>("msfs", 500.0 + static_cast<double>(sequence));
    sample->lat = 47.45;
    sample->lon = 8.56;
    return core::TelemetryPoint{
        window->_flight_session_core().session_runtime()->identity().current_session_id.value_or(""),
        window->_flight_session_core().session_runtime()->identity().current_flight_id, sample, sequence,
        Json{{"phase", "cruise"}}};
  }
  // Matches the text anywhere in a line, not just at its start, because the panel puts a time
  // stamp before each message.
  bool logged(std::string_view start) {
    for (const std::string& line : test::log_lines(*window)) {
      if (line.find(start) != std::string::npos) return true;
    }
    return false;
  }

  // Members are destroyed in reverse order: the window goes before the interpreter it was built
  // on, and the backend goes last.
  test::FakeBackend backend;
  test::WindowScope scope;
  tk::Interp root;
  std::unique_ptr<CockpitLauncherUI> window;
};

TEST(LiveTelemetryWindow, PointsReachTheBackendAndTheirResultsTheTkThread) {
  StreamingWindow w;
  w.backend.script(test::kTelemetry, {{200, {}, R"({"status": "accepted", "flight_id": 905})"}});
  w.window->_outbound().live_telemetry()._dispatch_live_telemetry_sample(w.point(1));
  // The wait looks only for the session and sequence, so a wrong timestamp or queue count fails
  // the full check below at once instead of using up the time limit.
  test::run_tk_for(w.root, 15000, [&] { return w.logged("Telemetry point sent: session=sess-live, seq=1,"); });
  EXPECT_TRUE(w.logged("Telemetry point sent: session=sess-live, seq=1, ts=501.000, queue_depth=0, coalesced=0"));
  // The reply's numeric 905 replaces "flt-live" and is held as text.
  EXPECT_EQ(w.window->_flight_session_core().session_runtime()->identity().current_flight_id, "905");
  EXPECT_EQ(current_public_flight_id(*w.window->_flight_session_core().session_runtime()), "905");
  EXPECT_EQ(w.window->_flight_session_core().session_runtime()->dispatch().telemetry_points_sent, 1);
  const std::vector<test::RecordedRequest> sent = test::requests_but_freeze_diagnostics(w.backend);
  // Exactly one request may have gone out, and front() needs a vector that is not empty.
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent.front().path, test::kTelemetry);
  EXPECT_EQ(sent.front().header("Authorization").value_or(""), "Bearer fv_live");
}

TEST(LiveTelemetryWindow, AStaleSessionResetEndsTheLocalSession) {
  StreamingWindow w;
  w.backend.script(test::kTelemetry, {{409, {}, R"({"detail": "stale_session_reset_required"})"}});
  w.window->_outbound().live_telemetry()._dispatch_live_telemetry_sample(w.point(1));
  // The session ends only when the reply is handled on the Tk thread, so the loop runs until then.
  // The wait can also end at its limit, which is why the same condition is checked again
  // afterwards.
  test::run_tk_for(w.root, 15000,
                   [&] { return !w.window->_flight_session_core().session_runtime()->identity().session_active; });
  EXPECT_FALSE(w.window->_flight_session_core().session_runtime()->identity().session_active);
  EXPECT_FALSE(w.window->_flight_session_core().flight_clock().running());
  EXPECT_EQ(test::window_var(w.root, "session_state_var"), "Session: STALE RESET");
  // The point was sent with phase "cruise", yet the window must show "preflight" once the session
  // has been closed.
  EXPECT_EQ(test::window_var(w.root, "phase_var"), "preflight");
  EXPECT_TRUE(w.logged("Backend requested stale session reset; closing the local session"));
}

}  // namespace
}  // namespace flyvane_v2::launcher
