// The window's side of the automatic finish after a settled MSFS landing (the form's
// simulator, the stop it makes), the landing trace's switch and the flight reset on a real
// window (Tk under Xvfb); the window's stop is recorded, not run.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../core/session/session_runtime_access.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/fake_backend.hpp"
#include "support/settled_landing.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

// A window with a running MSFS flight that touched down at ts 1000 and is parked; its stop
// is recorded, together with whether the session was still active when it was asked.
struct SettledLandingWindow {
  // Declared first so that it is destroyed last: the window goes before the interpreter it was
  // built on, and both go before the scope that holds their environment settings and
  // configuration.
  test::WindowScope scope;
  tk::Interp tk;
  std::vector<core::FlightStopRequest> stops;
  // Filled together with stops, one entry for each recorded request, so the same index in both
  // describes the same stop.
  std::vector<bool> active_at_stop;
  // The window's monotonic clock reads this value through a reference to the fixture, so time
  // stands still until a test moves it.
  double now = 100.0;
  std::unique_ptr<CockpitLauncherUI> window;

  // The order matters: the environment is set before the window is built, and the flight is marked
  // running only once the form names MSFS and the runtime holds the settled landing. From then on
  // a parked sample can count towards the finish.
  explicit SettledLandingWindow(bool msfs_landing_debug = false) {
    // The form names its simulator only with the advanced override; otherwise it is "auto".
    scope.env.set("FLYVANE_V2_ADVANCED_MODE", "1");
    if (msfs_landing_debug) scope.env.set("FLYVANE_V2_MSFS_LANDING_DEBUG", "1");
    CockpitCollaborators collaborators = test::window_collaborators();
    // The recorder captures the fixture itself and reads window only when a stop is asked, because
    // window is still null here. The fixture must therefore stay at its address for as long as the
    // window lives.
    collaborators.stop_flight = [this](const core::FlightStopRequest& request) {
      stops.push_back(request);
      active_at_stop.push_back(window->_flight_session_core().session_runtime()->identity().session_active);
      // The real stop does not run, so the recorder clears the running flag itself and reports
      // success. A later parked sample then finds no running flight, and a second reset has
      // nothing left to stop.
      window->_flight_session_core().set_flight_running(false);
      return true;
    };
    collaborators.monotonic_clock = [this] { return now; };
    window = std::make_unique<CockpitLauncherUI>(tk, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
    // Without a named MSFS simulator no parked sample would count: the case below that switches
    // this field to "auto" drops the count to 0.
    test::enter_window_var(window->interp(), "sim_mode_var", "msfs2024");
    test::settle_after_landing(*window->_flight_session_core().session_runtime());
    window->_flight_session_core().set_flight_running(true);
  }
  static core::TelemetrySample parked(double age) { return test::parked_after_landing(age); }
  // The automatic finish and the sample trace share this prefix, so a test sees both kinds of line
  // here, in the order the log gives them, and can compare the whole list.
  [[nodiscard]] std::vector<std::string> landing_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : test::log_lines(*window)) {
      if (line.starts_with("MSFS Landing Debug | ")) out.push_back(line);
    }
    return out;
  }
};

// The count is of samples in a row. Five parked samples, one moving one and five more make ten
// stable samples but leave the count at 5 with no stop; the next parked sample is the sixth in its
// row and triggers the finish.
TEST(PostLandingAutoFinish, SixStableSamplesInARowFinishTheFlightOnceWithItsTriggerLine) {
  SettledLandingWindow w;
  // Differs from a parked sample only in its ground speed of 3 kts, so the speed alone has to
  // break the row.
  core::TelemetrySample moving = SettledLandingWindow::parked(95.0);
  moving.gs_kts = 3.0;
  for (int i = 0; i < 5; ++i)
    w.window->_flight_session_core()._maybe_finalize_post_landing(SettledLandingWindow::parked(90.0 + i));
  w.window->_flight_session_core()._maybe_finalize_post_landing(moving);
  EXPECT_EQ(w.window->_flight_session_core().auto_finish().stable_samples(), 0);
  for (int i = 0; i < 5; ++i)
    w.window->_flight_session_core()._maybe_finalize_post_landing(SettledLandingWindow::parked(96.0 + i));
  EXPECT_TRUE(w.stops.empty());
  EXPECT_EQ(w.window->_flight_session_core().auto_finish().stable_samples(), 5);

  // The trigger line prints the age with one decimal. 101.25 lies exactly halfway between two such
  // values and comes out as 101.2, not 101.3.
  w.window->_flight_session_core()._maybe_finalize_post_landing(SettledLandingWindow::parked(101.25));
  ASSERT_EQ(w.stops.size(), 1u);
  core::FlightStopRequest expected;
  expected.finish_initiated_by = "landing_auto_finish";
  expected.auto_finished = true;
  EXPECT_EQ(w.stops[0], expected);
  // The expected request is built from the same defaults, so the comparison above would not notice
  // a changed default; this pins the number of attempts itself.
  EXPECT_EQ(w.stops[0].finish_max_attempts, 3);
  // Written with the landing trace off.
  EXPECT_EQ(w.landing_lines(),
            std::vector<std::string>{"MSFS Landing Debug | auto-finish trigger phase=parked touchdown_age_sec=101.2 "
                                     "touchdown_fpm=-142.3 touchdown_g=1.23 stable_samples=6"});
  // The stop marked the flight not running: the next sample starts the count again.
  w.window->_flight_session_core()._maybe_finalize_post_landing(SettledLandingWindow::parked(102.0));
  EXPECT_EQ(w.window->_flight_session_core().auto_finish().stable_samples(), 0);
  EXPECT_EQ(w.stops.size(), 1u);
}

// The window hands the core what only it knows: the form's simulator and whether its flight
// runs; the rule itself is the flight core's (tests/core/flight).
TEST(PostLandingAutoFinish, TheFormsSimulatorAndTheRunningFlightReachTheRule) {
  // Each case changes one thing after three parked samples and then sends a fourth. A count of 4
  // means the sample was still accepted, 0 that the change broke the row.
  struct Case {
    const char* name;
    std::function<void(SettledLandingWindow&)> change;
    std::int64_t count_after;  // from 3
  };
  const Case cases[] = {
      {"MSFS named in the form", [](SettledLandingWindow&) {}, 4},
      {"automatic source selection",
       [](SettledLandingWindow& w) { test::enter_window_var(w.window->interp(), "sim_mode_var", "auto"); }, 0},
      {"flight not running",
       [](SettledLandingWindow& w) { w.window->_flight_session_core().set_flight_running(false); }, 0},
  };
  for (const Case& c : cases) {
    // A fresh window for each case, so that neither the count nor a changed form field carries
    // over into the next one.
    SettledLandingWindow w;
    // All samples have the same age of 90.0 and still count one by one, so the count goes by
    // samples received and not by time passed between them.
    for (int i = 0; i < 3; ++i)
      w.window->_flight_session_core()._maybe_finalize_post_landing(SettledLandingWindow::parked(90.0));
    c.change(w);
    w.window->_flight_session_core()._maybe_finalize_post_landing(SettledLandingWindow::parked(90.0));
    EXPECT_EQ(w.window->_flight_session_core().auto_finish().stable_samples(), c.count_after) << c.name;
    // Four samples stay below the six that finish a flight, so a stop here could not come from the
    // count.
    EXPECT_TRUE(w.stops.empty()) << c.name;
  }
}

TEST(PostLandingAutoFinish, TheLandingTraceWritesNearTheGroundOnlyWhenSwitchedOn) {
  // Ground speed and the on-ground flag are left unset, which the trace writes as "n/a"; the speed
  // of 141.04 is written as 141.0.
  core::TelemetrySample sample("msfs2024", 50.0);
  sample.radio_alt_ft = 600.0;
  sample.ias_kts = 141.04;
  sample.vs_fpm = -700.0;
  sample.wow = false;
  {
    // The inner block ends this fixture, with its environment, before the one with the trace
    // switched on is built.
    SettledLandingWindow off;
    core::SessionRuntimeTestAccess::phase(*off.window->_flight_session_core().session_runtime()).detected_phase =
        "cruise";
    // The same sample, phase and flag write a line in the second window, so the empty log here is
    // due to the switch alone.
    off.window->_flight_session_core()._log_msfs_landing_pipeline_sample(sample, true);
    EXPECT_TRUE(off.landing_lines().empty());  // the trace is off
  }

  SettledLandingWindow w(/*msfs_landing_debug=*/true);
  core::SessionTelemetryRuntimeState& rt = *w.window->_flight_session_core().session_runtime();
  core::SessionRuntimeTestAccess::phase(rt).detected_phase = "cruise";
  EXPECT_FALSE(w.window->_flight_session_core()._msfs_landing_debug_focus(nullptr));
  w.window->_flight_session_core()._log_msfs_landing_pipeline_sample(sample, true);
  // Just above 600 ft, in cruise, with no phase change and no touchdown transition, the sample
  // writes nothing: the expected list goes from the 600.0 line straight to the transition line.
  sample.radio_alt_ft = 600.1;
  w.window->_flight_session_core()._log_msfs_landing_pipeline_sample(sample, false);
  // The altitude stays at 600.1 ft, so the touchdown transition alone lets this sample through.
  core::SessionRuntimeTestAccess::touchdown(rt).touchdown_transition_detected = true;
  w.window->_flight_session_core()._log_msfs_landing_pipeline_sample(sample, false);
  // The transition is cleared again so that the rollout phase has to give the focus by itself at
  // 600.1 ft.
  core::SessionRuntimeTestAccess::touchdown(rt).touchdown_transition_detected = false;
  core::SessionRuntimeTestAccess::phase(rt).detected_phase = "rollout";
  EXPECT_TRUE(w.window->_flight_session_core()._msfs_landing_debug_focus(&sample));
  EXPECT_EQ(w.landing_lines(),
            (std::vector<std::string>{
                "MSFS Landing Debug | sample phase=cruise phase_changed=True on_ground=n/a wow=false "
                "touchdown_ground=n/a touchdown_ground_source=unknown agl=600.0 ias=141.0 gs=n/a vs_fpm=-700.0 "
                "touchdown_transition=False touchdown_fpm=-142.3 touchdown_g=1.23",
                "MSFS Landing Debug | sample phase=cruise phase_changed=False on_ground=n/a wow=false "
                "touchdown_ground=n/a touchdown_ground_source=unknown agl=600.1 ias=141.0 gs=n/a vs_fpm=-700.0 "
                "touchdown_transition=True touchdown_fpm=-142.3 touchdown_g=1.23"}));
}

TEST(FlightReset, WithoutARunningFlightEveryPerFlightPartIsClearedAndASecondResetEndsTheSame) {
  SettledLandingWindow w;
  CockpitLauncherUI& ui = *w.window;
  // Leaves the count at 4, a value the reset has to clear, while staying short of the sixth sample
  // that would ask for a stop.
  for (int i = 0; i < 4; ++i)
    ui._flight_session_core()._maybe_finalize_post_landing(SettledLandingWindow::parked(90.0));
  // With the flight marked not running, the reset goes straight to clearing; while it runs, the
  // reset asks for a stop first, as the next test shows.
  ui._flight_session_core().set_flight_running(false);
  ui._flight_session_core().set_flight_clock(10.0, "2026-12-19T20:00:00Z", 300.0);
  ui._simbrief().plans().set_active_session(Json::object());
  ui._simbrief().plans().set_starting_session(Json::object());
  ui._flight_session_core().append_pre_start_sample(
      std::make_shared<core::TelemetrySample>("msfs2024", 1.0), "msfs");
  ui._flight_session_core().terminal_finish_gate()._enter_terminal_finish_gate("sess-1");
  test::enter_window_var(w.tk, "session_state_var", "Session: RUNNING");
  test::enter_window_var(w.tk, "session_started_var", "Started: 2026-12-19 20:00:00Z");

  // The second round resets what is already clear. It must reach the same state and must write its
  // log line again, which gives the count of 2 at the end.
  for (int round = 0; round < 2; ++round) {
    w.now += 10.0;  // past the log's repeat window
    ui._flight_session_core().stop_sequence()._reset_flight();
    EXPECT_TRUE(w.stops.empty());
    EXPECT_FALSE(ui._flight_session_core().session_runtime()->identity().session_active);
    EXPECT_EQ(ui._flight_session_core().session_runtime()->identity().current_session_id, std::nullopt);
    // One text compares all the parts at once, in the order clock start times, elapsed seconds,
    // stable samples, active and starting plan, buffered samples. The "0.0" also shows that the
    // elapsed time stays a floating-point value.
    EXPECT_EQ(
        Json({ui._flight_session_core().flight_clock().started_mono().has_value(),
              ui._flight_session_core().flight_clock().started_utc().has_value(),
              ui._flight_session_core().flight_clock().elapsed_sec(), ui._flight_session_core().auto_finish().stable_samples(),
              ui._simbrief().plans().active_session().has_value(), ui._simbrief().plans().starting_session().has_value(),
              ui._flight_session_core().pre_start_buffer().entries().size()})
            .dump(),
        "[false,false,0.0,0,false,false,0]");
    EXPECT_FALSE(ui._flight_session_core().terminal_finish_gate()._terminal_finish_gate_blocks("sess-1"));
    EXPECT_EQ(test::window_var(w.tk, "phase_var"), "preflight");
    EXPECT_EQ(test::window_var(w.tk, "session_state_var"), "Session: STOPPED");
    EXPECT_EQ(test::window_var(w.tk, "session_started_var"), "Started: -");
    EXPECT_EQ(test::window_var(w.tk, "runtime_summary_var"), "Runtime: 00:00:00");
  }
  const std::vector<std::string> lines = test::log_lines(ui);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Flight runtime reset to preflight."), 2);
}

// The start generation is followed through the resets: seeded with 6, raised to 7 by the start and
// to 8 by the reset that overtakes it. The answer still carries 7 and is dropped.
TEST(FlightReset, ARunningFlightIsStoppedFirstWithTheDefaultStopAndAStartInFlightIsMadeStale) {
  SettledLandingWindow w;
  CockpitLauncherUI& ui = *w.window;
  ui._flight_session_core().stop_sequence()._reset_flight();
  // The ordinary stop, asked before the session was deactivated.
  ASSERT_EQ(w.stops.size(), 1u);
  EXPECT_EQ(w.stops[0], core::FlightStopRequest{});
  EXPECT_EQ(w.active_at_stop, std::vector<bool>{true});
  EXPECT_FALSE(ui._flight_session_core().session_runtime()->identity().session_active);

  // A start still waiting for its answer from the loopback backend: Start works again and
  // the answer will be stale.
  test::FakeBackend backend;
  // Holds the backend's reply until it is opened, so the reset falls between the request's arrival
  // and its answer on every run.
  auto latch = std::make_shared<test::ReplyLatch>();
  backend.script(test::kFlightStarted, {{.status = 200, .body = R"({"status": "accepted"})", .latch = latch}});
  test::enter_window_var(w.tk, "api_key_var", std::string("fv_key"));
  core::LauncherSettings settings = ui._settings()._collect_settings_from_vars();
  settings.server_url = backend.base_url();
  // The dispatch has to be rebuilt with the loopback address and the key from the form before the
  // start, or the start would not go to this backend.
  ui._rebuild_backend_dispatch_hook(settings);
  ui._flight_session_core().flight_start().seed_start_generation(6);
  ASSERT_TRUE(ui._flight_session_core().flight_start()._start_flight());
  // Waits until the request has reached the backend, so that the reset meets a start that is
  // really under way.
  ASSERT_TRUE(latch->wait_arrivals(1));
  ASSERT_TRUE(ui._flight_session_core().flight_start().start_dispatch_inflight());
  ui._flight_session_core().stop_sequence()._reset_flight();
  // The first reset's stop already cleared the running flag, so this one invalidates the start
  // without asking for another stop.
  EXPECT_EQ(w.stops.size(), 1u);
  EXPECT_FALSE(ui._flight_session_core().flight_start().start_dispatch_inflight());
  EXPECT_EQ(ui._flight_session_core().flight_start().start_generation(), 8);
  EXPECT_TRUE(test::has_line(ui, "Start reliability | start_invalidated reason=flight_reset generation=8"));
  // Without a start in flight the generation stays.
  ui._flight_session_core().stop_sequence()._reset_flight();
  EXPECT_EQ(ui._flight_session_core().flight_start().start_generation(), 8);
  // The answer is released only now, and the window has to run its event loop to take it in; the
  // wait ends with the log line or after 15 seconds.
  latch->open();
  test::run_tk_for(w.tk, 15000, [&] { return test::has_line(ui, "Start reliability | stale callback ignored generation=7 current_generation=8"); });
  EXPECT_TRUE(test::has_line(ui, "Start reliability | stale callback ignored generation=7 current_generation=8"));
  // The backend's answer was "accepted", so a clock that does not run shows that the late answer
  // had no effect on the flight.
  EXPECT_FALSE(ui._flight_session_core().flight_clock().running());
}

}  // namespace
}  // namespace flyvane_v2::launcher
