// The automatic finish after a settled MSFS landing, the landing trace and the flight reset
// on a real window (Tk under Xvfb); the window's stop is recorded, not run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"
#include "flyvane_v2/launcher/flight/flight_start.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "support/flight_ticks.hpp"
#include "support/settled_landing.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

using UI = CockpitLauncherUI;
constexpr std::optional<bool> kAbsent = std::nullopt;

TEST(AutoFinishConditions, StabilityNeedsAStandstillOnTheGroundAndAParkedOrEnginesOffAircraft) {
  struct Case {
    const char* phase;
    bool ground_hint;
    double speed;
    std::optional<bool> brake;
    std::optional<std::int64_t> engines_running;
    std::optional<bool> all_engines_off;
    std::optional<bool> coverage_complete;
    bool stable;
  };
  const Case cases[] = {
      {.phase = "parked",
       .ground_hint = true,
       .speed = 0.0,
       .brake = true,
       .engines_running = std::nullopt,
       .all_engines_off = kAbsent,
       .coverage_complete = kAbsent,
       .stable = true},
      {.phase = "parked",
       .ground_hint = true,
       .speed = 0.0,
       .brake = kAbsent,
       .engines_running = 0,
       .all_engines_off = true,
       .coverage_complete = kAbsent,
       .stable = false},  // no brake signal: not parked
      {.phase = "shutdown",
       .ground_hint = true,
       .speed = 0.0,
       .brake = false,
       .engines_running = 0,
       .all_engines_off = kAbsent,
       .coverage_complete = kAbsent,
       .stable = false},
      {.phase = "shutdown",
       .ground_hint = true,
       .speed = 2.0,
       .brake = true,
       .engines_running = std::nullopt,
       .all_engines_off = kAbsent,
       .coverage_complete = kAbsent,
       .stable = true},  // the speed limit itself
      {.phase = "shutdown",
       .ground_hint = true,
       .speed = 2.01,
       .brake = true,
       .engines_running = std::nullopt,
       .all_engines_off = kAbsent,
       .coverage_complete = kAbsent,
       .stable = false},
      {.phase = "parked",
       .ground_hint = false,
       .speed = 0.0,
       .brake = true,
       .engines_running = std::nullopt,
       .all_engines_off = kAbsent,
       .coverage_complete = kAbsent,
       .stable = false},  // no ground hint
      {.phase = "taxi_in",
       .ground_hint = true,
       .speed = 0.0,
       .brake = false,
       .engines_running = 0,
       .all_engines_off = kAbsent,
       .coverage_complete = kAbsent,
       .stable = false},  // a brake signal rules taxi-in out
      {.phase = "taxi_in",
       .ground_hint = true,
       .speed = 0.0,
       .brake = kAbsent,
       .engines_running = 0,
       .all_engines_off = kAbsent,
       .coverage_complete = kAbsent,
       .stable = true},
      {.phase = "taxi_in",
       .ground_hint = true,
       .speed = 0.0,
       .brake = kAbsent,
       .engines_running = 1,
       .all_engines_off = kAbsent,
       .coverage_complete = kAbsent,
       .stable = false},
      {.phase = "taxi_in",
       .ground_hint = true,
       .speed = 0.0,
       .brake = kAbsent,
       .engines_running = std::nullopt,
       .all_engines_off = kAbsent,
       .coverage_complete = kAbsent,
       .stable = false},
      {.phase = "taxi_in",
       .ground_hint = true,
       .speed = 0.0,
       .brake = kAbsent,
       .engines_running = 0,
       .all_engines_off = false,
       .coverage_complete = kAbsent,
       .stable = false},  // all_engines_off wins over the count
      {.phase = "taxi_in",
       .ground_hint = true,
       .speed = 0.0,
       .brake = kAbsent,
       .engines_running = 2,
       .all_engines_off = true,
       .coverage_complete = kAbsent,
       .stable = true},
      {.phase = "taxi_in",
       .ground_hint = true,
       .speed = 0.0,
       .brake = kAbsent,
       .engines_running = 0,
       .all_engines_off = true,
       .coverage_complete = false,
       .stable = false},  // incomplete engine coverage
      {.phase = "taxi_in",
       .ground_hint = true,
       .speed = 0.0,
       .brake = kAbsent,
       .engines_running = 0,
       .all_engines_off = true,
       .coverage_complete = true,
       .stable = true},
      {.phase = "rollout",
       .ground_hint = true,
       .speed = 0.0,
       .brake = true,
       .engines_running = 0,
       .all_engines_off = true,
       .coverage_complete = true,
       .stable = false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UI::_is_stable_for_auto_finish(c.phase, c.ground_hint, c.speed, c.brake, c.engines_running,
                                             c.all_engines_off, c.coverage_complete),
              c.stable)
        << c.phase << " speed=" << c.speed << " brake=" << (c.brake ? int(*c.brake) : -1)
        << " engines=" << c.engines_running.value_or(-1);
  }
}

TEST(AutoFinishConditions, GoAroundNeedsAClimbInAnApproachPhaseOffTheGroundAndHeightPrefersTheRadioAltimeter) {
  struct Case {
    const char* phase;
    std::optional<double> vs_fpm;
    std::optional<bool> on_ground, wow;
    std::optional<double> agl;
    bool go_around;
  };
  const Case cases[] = {
      {"touchdown", 500.0, kAbsent, false, std::nullopt, true},
      {"touchdown", 500.0, kAbsent, kAbsent, std::nullopt, false},
      {"touchdown", 499.9, false, false, 200.0, false},
      {"approach", 900.0, true, true, 80.0, true},
      {"approach", 900.0, true, true, 79.9, false},
      {"climb", 1500.0, false, kAbsent, std::nullopt, true},
      {"rollout", 1500.0, false, false, 500.0, false},
      {"descent", std::nullopt, false, false, 500.0, false},
      {"flare", std::numeric_limits<double>::quiet_NaN(), false, false, 500.0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UI::_is_go_around_after_touchdown(c.phase, c.vs_fpm, c.on_ground, c.wow, c.agl), c.go_around)
        << c.phase << " vs=" << c.vs_fpm.value_or(-1.0) << " agl=" << c.agl.value_or(-1.0);
  }

  core::TelemetrySample sample("msfs2024", 1.0);
  EXPECT_EQ(UI::_sample_agl_ft(sample), std::nullopt);
  sample.alt_agl_ft = 12.0;
  EXPECT_EQ(UI::_sample_agl_ft(sample), 12.0);
  sample.radio_alt_ft = 0.0;
  EXPECT_EQ(UI::_sample_agl_ft(sample), 0.0);
}

// A window with a running MSFS flight that touched down at ts 1000 and is parked; its stop
// is recorded, together with whether the session was still active when it was asked.
struct SettledLandingWindow {
  test::WindowScope scope;
  tk::Interp tk;
  std::vector<FlightStopRequest> stops;
  std::vector<bool> active_at_stop;
  double now = 100.0;
  std::unique_ptr<CockpitLauncherUI> window;

  explicit SettledLandingWindow(bool msfs_landing_debug = false) {
    // The form names its simulator only with the advanced override; otherwise it is "auto".
    scope.env.set("FLYVANE_V2_ADVANCED_MODE", "1");
    if (msfs_landing_debug) scope.env.set("FLYVANE_V2_MSFS_LANDING_DEBUG", "1");
    CockpitCollaborators collaborators = test::window_collaborators();
    collaborators.stop_flight = [this](const FlightStopRequest& request) {
      stops.push_back(request);
      active_at_stop.push_back(window->session_runtime()->session_active);
      window->_set_flight_running(false);
      return true;
    };
    collaborators.monotonic_clock = [this] { return now; };
    window = std::make_unique<CockpitLauncherUI>(tk, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
    test::enter_window_var(window->interp(), "sim_mode_var", "msfs2024");
    test::settle_after_landing(*window->session_runtime());
    window->_set_flight_running(true);
  }
  static core::TelemetrySample parked(double age) { return test::parked_after_landing(age); }
  [[nodiscard]] std::vector<std::string> landing_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : test::log_lines(*window)) {
      if (line.starts_with("MSFS Landing Debug | ")) out.push_back(line);
    }
    return out;
  }
};

TEST(PostLandingAutoFinish, SixStableSamplesInARowFinishTheFlightOnceWithItsTriggerLine) {
  SettledLandingWindow w;
  core::TelemetrySample moving = SettledLandingWindow::parked(95.0);
  moving.gs_kts = 3.0;
  for (int i = 0; i < 5; ++i) w.window->_maybe_finalize_post_landing(SettledLandingWindow::parked(90.0 + i));
  w.window->_maybe_finalize_post_landing(moving);
  EXPECT_EQ(w.window->_landing_auto_finish_stable_samples(), 0);
  for (int i = 0; i < 5; ++i) w.window->_maybe_finalize_post_landing(SettledLandingWindow::parked(96.0 + i));
  EXPECT_TRUE(w.stops.empty());
  EXPECT_EQ(w.window->_landing_auto_finish_stable_samples(), 5);

  w.window->_maybe_finalize_post_landing(SettledLandingWindow::parked(101.25));
  ASSERT_EQ(w.stops.size(), 1u);
  FlightStopRequest expected;
  expected.finish_initiated_by = "landing_auto_finish";
  expected.auto_finished = true;
  EXPECT_EQ(w.stops[0], expected);
  EXPECT_EQ(w.stops[0].finish_max_attempts, 3);
  // Written with the landing trace off.
  EXPECT_EQ(w.landing_lines(),
            std::vector<std::string>{"MSFS Landing Debug | auto-finish trigger phase=parked touchdown_age_sec=101.2 "
                                     "touchdown_fpm=-142.3 touchdown_g=1.23 stable_samples=6"});
  // The stop marked the flight not running: the next sample starts the count again.
  w.window->_maybe_finalize_post_landing(SettledLandingWindow::parked(102.0));
  EXPECT_EQ(w.window->_landing_auto_finish_stable_samples(), 0);
  EXPECT_EQ(w.stops.size(), 1u);
}

TEST(PostLandingAutoFinish, EachBrokenConditionStartsTheCountAgainAndAnAgedTouchdownCounts) {
  struct Case {
    const char* name;
    std::function<void(SettledLandingWindow&, core::TelemetrySample&)> change;
    std::int64_t count_after;  // from 3
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"aged exactly 90 s", [](SettledLandingWindow&, core::TelemetrySample&) {}, 4},
      {"aged 89.9 s", [](SettledLandingWindow&, core::TelemetrySample& s) { s.ts = 1089.9; }, 0},
      {"automatic source selection",
       [](SettledLandingWindow& w, core::TelemetrySample&) { test::enter_window_var(w.window->interp(), "sim_mode_var", "auto"); }, 0},
      {"no integrity decision",
       [](SettledLandingWindow& w, core::TelemetrySample&) {
         w.window->session_runtime()->last_integrity_decision.reset();
       },
       0},
      {"degraded stream",
       [](SettledLandingWindow& w, core::TelemetrySample&) {
         w.window->session_runtime()->last_integrity_decision->stream_state = core::StreamState::degraded;
       },
       0},
      {"flight not running", [](SettledLandingWindow& w, core::TelemetrySample&) { w.window->_set_flight_running(false); },
       0},
      {"session inactive",
       [](SettledLandingWindow& w, core::TelemetrySample&) { w.window->session_runtime()->session_active = false; }, 0},
      {"no touchdown",
       [](SettledLandingWindow& w, core::TelemetrySample&) { w.window->session_runtime()->touchdown_detected = false; },
       0},
      {"touchdown time unknown",
       [](SettledLandingWindow& w, core::TelemetrySample&) { w.window->session_runtime()->touchdown_ts.reset(); }, 0},
      {"touchdown time not a number",
       [nan](SettledLandingWindow& w, core::TelemetrySample&) { w.window->session_runtime()->touchdown_ts = nan; }, 0},
      {"sample time not a number", [nan](SettledLandingWindow&, core::TelemetrySample& s) { s.ts = nan; }, 0},
      {"speed not a number", [nan](SettledLandingWindow&, core::TelemetrySample& s) { s.gs_kts = nan; }, 0},
      {"go-around",
       [](SettledLandingWindow& w, core::TelemetrySample& s) {
         w.window->session_runtime()->detected_phase = "touchdown";
         s.vs_fpm = 500.0;
         s.wow = false;
       },
       0},
      {"ground by low height alone",
       [](SettledLandingWindow& w, core::TelemetrySample& s) {
         w.window->session_runtime()->touchdown_ground_state = false;
         s.on_ground.reset();
         s.radio_alt_ft = 3.0;
       },
       4},
      {"too high for the height hint",
       [](SettledLandingWindow& w, core::TelemetrySample& s) {
         w.window->session_runtime()->touchdown_ground_state = false;
         s.on_ground = false;
         s.radio_alt_ft = 3.1;
       },
       0},
      {"the ias when there is no ground speed",
       [](SettledLandingWindow&, core::TelemetrySample& s) {
         s.gs_kts.reset();
         s.ias_kts = 40.0;
       },
       0},
  };
  for (const Case& c : cases) {
    SettledLandingWindow w;
    for (int i = 0; i < 3; ++i) w.window->_maybe_finalize_post_landing(SettledLandingWindow::parked(90.0));
    core::TelemetrySample sample = SettledLandingWindow::parked(90.0);
    c.change(w, sample);
    w.window->_maybe_finalize_post_landing(sample);
    EXPECT_EQ(w.window->_landing_auto_finish_stable_samples(), c.count_after) << c.name;
    EXPECT_TRUE(w.stops.empty()) << c.name;
  }
}

// The scripted MSFS flight fed as the window's tick feeds it: at the accelerated rates the
// simulator allows, the flight finishes itself once, after the landing, when it stands parked.
// (Rate 1 takes 2,800 ticks, too long for this one serial window program; the runtime's own
// tests fly it, and the finish decision itself does not depend on the rate.)
TEST(PostLandingAutoFinish, AScriptedMsfsFlightFinishesItselfOnceParkedAtAcceleratedRates) {
  for (const double rate : {4.0, 10.0, 16.0}) {
    SCOPED_TRACE("rate " + std::to_string(static_cast<int>(rate)));
    const test::ScriptedFlight flight({.sim_rate = rate});
    test::FlightTicks ticks(test::FlightSimulator::msfs, flight);
    test::WindowScope scope;
    scope.env.set("FLYVANE_V2_ADVANCED_MODE", "1");
    tk::Interp tk;
    CockpitCollaborators collaborators = test::window_collaborators();
    const std::function<double()> mono = ticks.monotonic_clock();
    collaborators.monotonic_clock = mono;
    collaborators.make_session_runtime = [mono] {
      return std::make_unique<core::SessionTelemetryRuntimeState>(core::SessionRuntimeOptions{.monotonic_clock = mono});
    };
    std::vector<FlightStopRequest> stops;
    std::vector<std::string> stopped_in;  // the scripted stage and the phase at each stop
    CockpitLauncherUI* window = nullptr;
    std::string stage;
    collaborators.stop_flight = [&](const FlightStopRequest& request) {
      stops.push_back(request);
      stopped_in.push_back(stage + " " + window->session_runtime()->detected_phase);
      window->_set_flight_running(false);
      return true;
    };
    CockpitLauncherUI ui(tk, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
    window = &ui;
    test::enter_window_var(tk, "sim_mode_var", "msfs2024");
    ui.session_runtime()->activate("sess-rate", "F-RATE");
    ui._set_flight_running(true);
    while (const std::optional<test::FlightTick> tick = ticks.next()) {
      stage = std::string(test::stage_name(tick->moment.stage));
      const auto sample = std::make_shared<core::TelemetrySample>(*tick->sample);
      (void)ui.session_runtime()->update_latest_sample(sample, tick->packet_count);
      ui._maybe_finalize_post_landing(*sample);
    }
    EXPECT_EQ(stops.size(), 1u);
    if (stops.empty()) continue;
    EXPECT_EQ(stops[0].finish_initiated_by, "landing_auto_finish");
    EXPECT_EQ(stops[0].auto_finished, true);
    EXPECT_TRUE(stopped_in[0] == "parked parked" || stopped_in[0] == "parked shutdown") << stopped_in[0];
  }
}

TEST(PostLandingAutoFinish, TheLandingTraceWritesNearTheGroundOnlyWhenSwitchedOn) {
  core::TelemetrySample sample("msfs2024", 50.0);
  sample.radio_alt_ft = 600.0;
  sample.ias_kts = 141.04;
  sample.vs_fpm = -700.0;
  sample.wow = false;
  {
    SettledLandingWindow off;
    off.window->session_runtime()->detected_phase = "cruise";
    off.window->_log_msfs_landing_pipeline_sample(sample, true);
    EXPECT_TRUE(off.landing_lines().empty());  // the trace is off
  }

  SettledLandingWindow w(/*msfs_landing_debug=*/true);
  core::SessionTelemetryRuntimeState& rt = *w.window->session_runtime();
  rt.detected_phase = "cruise";
  EXPECT_FALSE(w.window->_msfs_landing_debug_focus(nullptr));
  w.window->_log_msfs_landing_pipeline_sample(sample, true);
  sample.radio_alt_ft = 600.1;
  w.window->_log_msfs_landing_pipeline_sample(sample, false);
  rt.touchdown_transition_detected = true;
  w.window->_log_msfs_landing_pipeline_sample(sample, false);
  rt.touchdown_transition_detected = false;
  rt.detected_phase = "rollout";
  EXPECT_TRUE(w.window->_msfs_landing_debug_focus(&sample));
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
  for (int i = 0; i < 4; ++i) ui._maybe_finalize_post_landing(SettledLandingWindow::parked(90.0));
  ui._set_flight_running(false);
  ui._set_flight_clock(10.0, "2026-12-19T20:00:00Z", 300.0);
  ui._set_active_session_simbrief_payload(Json::object());
  ui._set_starting_session_simbrief_payload(Json::object());
  ui._flight_session_core().append_pre_start_sample(
      std::make_shared<core::TelemetrySample>("msfs2024", 1.0), "msfs");
  ui._enter_terminal_finish_gate("sess-1");
  test::enter_window_var(w.tk, "session_state_var", "Session: RUNNING");
  test::enter_window_var(w.tk, "session_started_var", "Started: 2026-12-19 20:00:00Z");

  for (int round = 0; round < 2; ++round) {
    w.now += 10.0;  // past the log's repeat window
    ui._reset_flight();
    EXPECT_TRUE(w.stops.empty());
    EXPECT_FALSE(ui.session_runtime()->session_active);
    EXPECT_EQ(ui.session_runtime()->current_session_id, std::nullopt);
    EXPECT_EQ(Json({ui.flight_started_mono().has_value(), ui.flight_started_utc().has_value(), ui.flight_elapsed_sec(),
                    ui._landing_auto_finish_stable_samples(), ui._simbrief_plans().active_session().has_value(),
                    ui._simbrief_plans().starting_session().has_value(),
                    ui._ensure_pre_start_buffer().entries().size()})
                  .dump(),
              "[false,false,0.0,0,false,false,0]");
    EXPECT_FALSE(ui._terminal_finish_gate_blocks("sess-1"));
    EXPECT_EQ(test::window_var(w.tk, "phase_var"), "preflight");
    EXPECT_EQ(test::window_var(w.tk, "session_state_var"), "Session: STOPPED");
    EXPECT_EQ(test::window_var(w.tk, "session_started_var"), "Started: -");
    EXPECT_EQ(test::window_var(w.tk, "runtime_summary_var"), "Runtime: 00:00:00");
  }
  const std::vector<std::string> lines = test::log_lines(ui);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Flight runtime reset to preflight."), 2);
}

TEST(FlightReset, ARunningFlightIsStoppedFirstWithTheDefaultStopAndAStartInFlightIsMadeStale) {
  SettledLandingWindow w;
  CockpitLauncherUI& ui = *w.window;
  ui._reset_flight();
  // The ordinary stop, asked before the session was deactivated.
  ASSERT_EQ(w.stops.size(), 1u);
  EXPECT_EQ(w.stops[0], FlightStopRequest{});
  EXPECT_EQ(w.active_at_stop, std::vector<bool>{true});
  EXPECT_FALSE(ui.session_runtime()->session_active);

  // A start still waiting for its answer: Start works again and the answer will be stale.
  ui._flight_start_component().seed_start_generation(7);
  ui._outbound_dispatch_state().locked(
      [](OutboundDispatchFields& f) { f.workers.flight_start_dispatch_inflight = true; });
  ui._reset_flight();
  EXPECT_EQ(w.stops.size(), 1u);
  EXPECT_FALSE(ui._outbound_dispatch_state().locked(
      [](OutboundDispatchFields& f) { return f.workers.flight_start_dispatch_inflight; }));
  EXPECT_EQ(ui._flight_start_component().start_generation(), 8);
  EXPECT_TRUE(test::has_line(ui, "Start reliability | start_invalidated reason=flight_reset generation=8"));
  // Without a start in flight the generation stays.
  ui._reset_flight();
  EXPECT_EQ(ui._flight_start_component().start_generation(), 8);
}

}  // namespace
}  // namespace flyvane_v2::launcher
