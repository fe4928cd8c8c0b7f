// Start recovery on a real window under Xvfb: the modal prompt (its texts, buttons, the grab
// and the close request), the offer reached from the per-sample pipeline, and the replay
// handing its outcome back through the Tk thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/pages/start_recovery_prompt.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/start_recovery.hpp"
#include "flyvane_v2/core/flight/start_recovery_replay.hpp"
#include "support/fake_backend.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

constexpr const char* kRecoveryPrompt = ".start_recovery_prompt";

struct RecoveryWindow {
  test::WindowScope scope;
  tk::Interp root;
  double now = 1000.0;  // the window's monotonic clock, when the test holds it
  std::unique_ptr<CockpitLauncherUI> window;

  explicit RecoveryWindow(bool manual_clock = false) {
    CockpitCollaborators collaborators = test::window_collaborators();
    if (manual_clock) collaborators.monotonic_clock = [this] { return now; };
    window = std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
  }

  std::vector<std::string> prompt_buttons() {
    return text::split_whitespace(root.call({"winfo", "children", std::string(kRecoveryPrompt) + ".body.actions"}));
  }
  // Once the prompt waits, `act` runs inside its nested event loop.
  void when_prompt_open(std::function<void()> act) {
    root.after(30, [this, act = std::move(act)] {
      ASSERT_EQ(root.call({"winfo", "exists", kRecoveryPrompt}), "1");
      act();
    });
  }
};

TEST(StartRecoveryPromptWindow, ButtonsAnswerOnceAndTheDialogIsModal) {
  RecoveryWindow w;
  CockpitLauncherUI& ui = *w.window;
  std::string seen;
  w.when_prompt_open([&] {
    const std::string top = kRecoveryPrompt;
    std::string labels;
    for (const std::string& button : w.prompt_buttons()) labels += w.root.call({button, "cget", "-text"}) + "; ";
    seen = w.root.call({"wm", "title", top}) + " | " + w.root.call({"grab", "current"}) + " | " +
           w.root.call({top + ".body.detail", "cget", "-text"}) + " | " + labels + " | " +
           ui._flight_session_core().start_recovery_state().prompt_window().value_or("none");
    const std::string close = w.root.call({"wm", "protocol", top, "WM_DELETE_WINDOW"});
    w.root.call({w.prompt_buttons().at(1), "invoke"});
    // A close request after the answer changes nothing.
    w.root.call({close});
  });
  EXPECT_EQ(ui._flight_page()._start_recovery_prompt().show("taxi_movement", "medium", 12, 20.46), "start_now");
  EXPECT_EQ(seen,
            "Start Flight Recovery | .start_recovery_prompt | Reason: taxi movement | Confidence: MEDIUM | Recent "
            "samples: 12 | Window: 20.5s | Start flight and include recent telemetry; Start flight from now; Ignore; "
            "Disable reminder for this session;  | .start_recovery_prompt");
  EXPECT_EQ(ui._flight_session_core().start_recovery_state().prompt_window(), std::nullopt);
  EXPECT_EQ(w.root.call({"winfo", "exists", kRecoveryPrompt}), "0");

  const struct {
    int button;  // -1: the window manager's close request
    const char* answer;
  } cases[] = {{-1, "ignore"}, {0, "start_with_buffer"}, {2, "ignore"}, {3, "disable"}};
  for (const auto& c : cases) {
    w.when_prompt_open([&] {
      if (c.button < 0) {
        w.root.call({w.root.call({"wm", "protocol", kRecoveryPrompt, "WM_DELETE_WINDOW"})});
      } else {
        w.root.call({w.prompt_buttons().at(static_cast<std::size_t>(c.button)), "invoke"});
      }
    });
    EXPECT_EQ(ui._flight_page()._start_recovery_prompt().show("late_takeoff_roll", "high", 4, 3.0), c.answer) << c.button;
  }

  // A closed window shows nothing and answers "ignore".
  ui.close_window();
  EXPECT_EQ(ui._flight_page()._start_recovery_prompt().show("taxi_movement", "medium", 4, 3.0), "ignore");
  EXPECT_EQ(ui._flight_session_core().start_recovery_state().prompt_window(), std::nullopt);
}

TEST(StartRecoveryPromptWindow, TheDialogHoldsAllFourButtonsWithTheFallbackFont) {
  RecoveryWindow w;
  std::vector<std::string> outside;
  std::string size;
  w.when_prompt_open([&] {
    const std::string top = kRecoveryPrompt;
    w.root.call({"update", "idletasks"});
    const auto metric = [&](const char* what, const std::string& widget) {
      return std::stoi(w.root.call({"winfo", what, widget}));
    };
    const int right = metric("rootx", top) + metric("width", top);
    const int bottom = metric("rooty", top) + metric("height", top);
    size = std::to_string(metric("width", top) >= 600) + std::to_string(metric("height", top) >= 270);
    for (const std::string& button : w.prompt_buttons()) {
      if (metric("rootx", button) + metric("width", button) > right ||
          metric("rooty", button) + metric("height", button) > bottom || !metric("ismapped", button)) {
        outside.push_back(w.root.call({button, "cget", "-text"}));
      }
    }
    w.root.call({w.prompt_buttons().at(2), "invoke"});
  });
  EXPECT_EQ(w.window->_flight_page()._start_recovery_prompt().show("late_takeoff_roll", "high", 4, 3.0), "ignore");
  EXPECT_EQ(size, "11");  // never below 600x270
  EXPECT_EQ(outside, std::vector<std::string>{});
}

// The tick that opens the prompt waits for the pilot: reading it is no slow loop, while the
// tick's own work beside it still counts.
TEST(StartRecoveryPromptWindow, APromptHeldOpenPastTheFreezeThresholdIsNoFreeze) {
  const struct {
    const char* name;
    double work_sec;     // the tick's own time
    double reading_sec;  // the pilot's time with the prompt open
    std::optional<double> slow_ms;
  } cases[] = {
      {"reading only", 0.0, 5.0, std::nullopt},
      {"slow work beside the reading", 0.8, 5.0, 800.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryWindow w(/*manual_clock=*/true);
    CockpitLauncherUI& ui = *w.window;
    test::hold_runtime_tick(ui);
    w.when_prompt_open([&] {
      w.now += c.reading_sec;
      w.root.call({w.prompt_buttons().at(1), "invoke"});
    });
    // As the tick nests it: the poll, whose pipeline offers the recovery, inside the tick.
    ui._runtime_tick().run_task(
        "runtime_tick",
        [&] {
          ui._runtime_tick().run_task(POLL_TASK_NAME, [&] {
            w.now += c.work_sec;
            EXPECT_EQ(ui._flight_page()._start_recovery_prompt().show("taxi_movement", "medium", 4, 3.0), "start_now");
          });
        },
        nullptr, CockpitLauncherUI::RUNTIME_TICK_SLOW_THRESHOLD_MS);
    const Json snapshot = test::sender_diagnostics(ui);
    EXPECT_EQ(snapshot.at("freeze_diagnostic_uploads").at("queued").get<std::int64_t>() > 0, c.slow_ms.has_value());
    EXPECT_EQ(snapshot.at("last_runtime_loop_duration_ms"), Json(c.slow_ms.value_or(c.work_sec * 1000.0)));
    EXPECT_EQ(snapshot.at("last_runtime_loop_slow_duration_ms"), c.slow_ms ? Json(*c.slow_ms) : Json(nullptr));
    bool slow_line = false;
    for (const std::string& line : test::log_lines(ui)) slow_line |= line.starts_with("client_poll_loop_slow");
    EXPECT_EQ(slow_line, c.slow_ms.has_value());
  }
}

std::shared_ptr<const core::TelemetrySample> taxiing_sample(double ts) {
  auto sample = std::make_shared<core::TelemetrySample>("xplane", ts);
  sample->lat = 47.4581 + ts * 1e-6;
  sample->lon = 8.5555;
  sample->alt_msl_ft = 1416.0;
  sample->gs_kts = 20.0;
  sample->heading_deg = 282.0;
  sample->on_ground = true;
  sample->engine_count_running = 2;
  return sample;
}

// The window follows a healthy X-Plane stream set by hand. The tick would grade the idle
// listener's stream and clear the buffer this source backs; on a slow machine it falls due
// while the prompt waits.
void follow_healthy_xplane(CockpitLauncherUI& ui) {
  test::hold_runtime_tick(ui);
  ui._sources()._promote_auto_source("xplane", "stable_probe_flow");
  core::AutoSimSourceState& state = ui._sources()._auto_source_state("xplane");
  state.health_state = "healthy";
  state.stable_valid_packets = 3;
}

// The pipeline's i-th taxiing sample of that stream; the fourth brings the offer.
void consume_taxiing(CockpitLauncherUI& ui, int i) {
  ui._flight_session_core().consume(
      taxiing_sample(100.0 + i),
      core::ConsumeArguments{std::make_shared<const Json>(Json::object()), nullptr, i + 1, "xplane", false});
}

TEST(StartRecoveryPromptWindow, PipelineSamplesOfATaxiingAircraftBringTheOfferAndTheAnswerReachesStart) {
  RecoveryWindow w;
  CockpitLauncherUI& ui = *w.window;
  follow_healthy_xplane(ui);
  // Without an API key the window's Start refuses: the answer reaches it and the buffer stays.
  const std::optional<std::string> refusal = ui._flight_session_core().start_gate()._current_start_block_reason();
  ASSERT_TRUE(refusal.has_value());
  int prompts = 0;
  const auto consume = [&](int i) { consume_taxiing(ui, i); };
  for (int i = 0; i < 3; ++i) consume(i);
  // The fourth moving sample makes the candidate; the prompt opens within that sample's pipeline.
  w.when_prompt_open([&] {
    ++prompts;
    w.root.call({w.prompt_buttons().at(0), "invoke"});
  });
  consume(3);
  EXPECT_EQ(prompts, 1);
  EXPECT_TRUE(test::has_line(ui, *refusal));
  EXPECT_FALSE(ui._flight_session_core().flight_clock().running());
  EXPECT_EQ(ui._flight_session_core().pre_start_buffer().entries().size(), 4U);
  EXPECT_TRUE(test::has_line(ui, "start_recovery_prompt_shown reason=taxi_movement confidence=medium samples=4"));
  EXPECT_TRUE(test::has_line(ui, "start_recovery_start_with_buffer_selected"));
}

// "Disable" silences the offer for the session and "Ignore" pauses it; a new pre-start
// buffer lets it come again at once.
TEST(StartRecoveryPromptWindow, DisableAndIgnoreHoldUntilThePreStartBufferIsCleared) {
  const struct {
    std::size_t button;
    bool disabled;
    bool paused;
  } cases[] = {{3, true, false}, {2, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    RecoveryWindow w;
    CockpitLauncherUI& ui = *w.window;
    follow_healthy_xplane(ui);
    for (int i = 0; i < 3; ++i) consume_taxiing(ui, i);
    w.when_prompt_open([&] { w.root.call({w.prompt_buttons().at(c.button), "invoke"}); });
    consume_taxiing(ui, 3);
    const core::StartRecoveryState& recovery = ui._flight_session_core().start_recovery_state();
    EXPECT_EQ(recovery.disabled_for_session(), c.disabled);
    EXPECT_EQ(recovery.prompt_cooldown_until_mono() > 0.0, c.paused);
    ui._flight_session_core().clear_pre_start_buffer("flight_reset", true);
    EXPECT_FALSE(recovery.disabled_for_session());
    EXPECT_EQ(recovery.prompt_cooldown_until_mono(), 0.0);
  }
}

TEST(StartRecoveryPromptWindow, ReplayOutcomeComesBackThroughTheTkThreadUnlessTheWindowIsGone) {
  test::FakeBackend backend;
  backend.script(test::kTelemetry, {{200, {}, R"({"status": "accepted", "flight_id": 4242})", 0.0}});
  const auto entries = [] {
    std::vector<core::PreStartEntry> out;
    for (int i = 0; i < 3; ++i) {
      core::PreStartEntry entry;
      entry.sample = taxiing_sample(200.0 + i);
      entry.captured_mono = 10.0 + i;
      out.push_back(std::move(entry));
    }
    return out;
  }();
  for (const bool close_first : {false, true}) {
    RecoveryWindow w;
    CockpitLauncherUI& ui = *w.window;
    core::LauncherSettings settings = ui._settings().current_settings();
    settings.server_url = backend.base_url();
    settings.pilot_api_key = "fv_key";
    ui._rebuild_backend_dispatch_hook(settings);
    ui._flight_session_core().session_runtime()->activate("sess-9", "flt-9");
    // The way the accepted-start apply reaches the replay.
    ASSERT_NE(ui._flight_session_core().pre_start_replay(), nullptr);
    ui._flight_session_core().queue_pre_start_buffer_replay(entries, "taxi_movement", "medium");
    EXPECT_TRUE(ui._flight_session_core().start_recovery_state().replay_in_progress());
    EXPECT_TRUE(test::has_line(ui, "pre_start_buffer_replay_queued reason=taxi_movement samples=3"));
    if (close_first) {
      ui.close_window();
      ASSERT_TRUE(ui._flight_session_core().pre_start_replay()->join_workers(10.0));
      w.root.process_pending();
      EXPECT_FALSE(test::has_line(ui, "pre_start_buffer_replay_completed reason=taxi_movement delivered=3/3"));
      continue;
    }
    test::run_tk_for(w.root, 10000,
                     [&] { return !ui._flight_session_core().start_recovery_state().replay_in_progress(); });
    EXPECT_TRUE(test::has_line(ui, "Telemetry replay sent: session=sess-9, seq=3/3, ts=202.000."));
    EXPECT_TRUE(test::has_line(ui, "pre_start_buffer_replay_completed reason=taxi_movement delivered=3/3"));
    EXPECT_EQ(ui._flight_session_core().session_runtime()->identity().current_flight_id, "4242");
    EXPECT_EQ(ui._flight_session_core().session_runtime()->dispatch().telemetry_points_sent, 3);
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
