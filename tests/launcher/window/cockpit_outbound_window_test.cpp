// The window's outbound side on a real Tk root: the Start controls with the gate's first
// reason, the two looks of the button and the reason line, the sidebar's key state, a flight
// started from the Start button, and workers handing results to the Tk thread around the
// root's destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/pages/flight_page.hpp"
#include "flyvane_v2/core/flight/start_gate.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/fake_backend.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

struct StartControlsWindow {
  test::WindowScope scope;
  tk::Interp root;
  std::unique_ptr<CockpitLauncherUI> window =
      std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{}, test::window_collaborators());

  // Button state, background, state line, reason line, reason colour, API status.
  std::string look() {
    CockpitLauncherUI& ui = *window;
    const std::string& button = ui._flight_page().widgets()->start_flight_button;
    return root.call({button, "cget", "-state"}) + " | " + root.call({button, "cget", "-bg"}) + " | " +
           test::window_var(ui.interp(), "start_button_state_var") + " | " + test::window_var(ui.interp(), "start_button_reason_var") + " | " +
           root.call({ui._flight_page().widgets()->start_reason_label, "cget", "-fg"}) + " | " +
           test::window_var(ui.interp(), "api_status_var");
  }
};

TEST(StartControlsWindow, TheSidebarRefreshShowsTheGatesFirstReason) {
  const std::string rejected =
      std::string(CockpitLauncherUI::API_KEY_REJECTED_GUIDANCE) + std::string(core::API_KEY_REJECTED_START_SUFFIX);
  const struct {
    const char* name;
    std::function<void(CockpitLauncherUI&, tk::Interp&)> arrange;
    std::string expected;
  } cases[] = {
      {"no key", [](CockpitLauncherUI&, tk::Interp&) {},
       "disabled | #7C92A8 | Start unavailable | " + std::string(CockpitLauncherUI::API_KEY_MISSING_GUIDANCE) +
           " | #7B2E38 | MISSING"},
      // Every check passes: Start is offered, the reason line painted in the card colour.
      {"key",
       [](CockpitLauncherUI&, tk::Interp& root) {
         test::enter_window_var(root, "api_key_var", std::string(" fv_key "));
       },
       "normal | " + std::string(CockpitLauncherUI::COLOR_ACCENT) + " | Start available |  | " +
           std::string(CockpitLauncherUI::COLOR_CARD) + " | CONFIGURED"},
      {"rejected key",
       [](CockpitLauncherUI& ui, tk::Interp& root) {
         test::enter_window_var(root, "api_key_var", std::string("fv_key"));
         ui._outbound().send_blocks()->_mark_api_key_invalid("/api/flyvane/v2/flight-start", 401);
       },
       "disabled | #7C92A8 | Start unavailable | " + rejected + " | #7B2E38 | INVALID"},
      // The version refusal comes before the key.
      {"old client", [](CockpitLauncherUI& ui, tk::Interp&) { ui._updates()._block_unsupported_client_version(""); },
       "disabled | #7C92A8 | Start unavailable | " + std::string(core::UNSUPPORTED_CLIENT_VERSION_DEFAULT_MESSAGE) +
           " | #7B2E38 | MISSING"},
      {"flight running",
       [](CockpitLauncherUI& ui, tk::Interp& root) {
         test::enter_window_var(root, "api_key_var", std::string("fv_key"));
         ui._flight_session_core().set_flight_running(true);
       },
       "disabled | #7C92A8 | Start unavailable | " + std::string(core::FLIGHT_SESSION_RUNNING_REASON) +
           " | #7B2E38 | CONFIGURED"},
  };
  for (const auto& c : cases) {
    StartControlsWindow w;
    c.arrange(*w.window, w.root);
    w.window->_refresh_sidebar_status();
    EXPECT_EQ(w.look(), c.expected) << c.name;
  }
}

TEST(StartControlsWindow, AvailableLookAndANewKeyLiftingTheRejection) {
  StartControlsWindow w;
  CockpitLauncherUI& ui = *w.window;
  test::enter_window_var(w.root, "api_key_var", std::string("fv_key"));
  ui._refresh_sidebar_status();
  // The reason line is painted in the card colour: nothing shows.
  EXPECT_EQ(w.look(), "normal | " + std::string(CockpitLauncherUI::COLOR_ACCENT) + " | Start available |  | " +
                          std::string(CockpitLauncherUI::COLOR_CARD) + " | CONFIGURED");

  ui._outbound().send_blocks()->_mark_api_key_invalid("/api/flyvane/v2/flight-start", 403);
  EXPECT_TRUE(ui._outbound().send_blocks()->_is_api_key_auth_invalid());
  // The send gate refuses telemetry while the key is rejected, and the sidebar follows.
  ASSERT_TRUE(ui._flight_session_core()
                  .start_gate()
                  ._should_block_backend_dispatch("telemetry", "/api/flyvane/v2/telemetry-point")
                  .has_value());
  EXPECT_EQ(test::window_var(w.root, "api_status_var"), "INVALID");
  // Applied settings with another key lift the block.
  core::LauncherSettings updated = ui._settings().current_settings();
  updated.pilot_api_key = "fv_new";
  test::enter_window_var(w.root, "api_key_var", std::string("fv_new"));
  ui._outbound().send_blocks()->_maybe_clear_api_key_auth_state_for_settings(updated);
  EXPECT_FALSE(ui._outbound().send_blocks()->_is_api_key_auth_invalid());
  EXPECT_FALSE(ui._flight_session_core()
                   .start_gate()
                   ._should_block_backend_dispatch("telemetry", "/api/flyvane/v2/telemetry-point")
                   .has_value());
  ui._refresh_sidebar_status();
  EXPECT_EQ(test::window_var(w.root, "api_status_var"), "CONFIGURED");
  EXPECT_EQ(test::window_var(w.root, "start_button_state_var"), "Start available");
}

// The Start button on a window whose hook sends to the loopback backend: the session line
// and the Start controls follow the start through the lane and the Tk-thread hand-over.
TEST(StartControlsWindow, TheStartButtonStartsAFlightAndTheSessionLineFollowsIt) {
  const struct {
    const char* name;
    test::ReplyScript reply;
    std::string session_state;
    std::string button_state;
    std::string reason;
  } cases[] = {
      {"accepted",
       {200, {}, R"({"status": "accepted", "flight_id": 4242})", 0.3},
       "Session: RUNNING",
       "disabled",
       std::string(core::FLIGHT_SESSION_RUNNING_REASON)},
      {"server error", {500, {}, "{}", 0.3}, "Session: START FAILED", "normal", ""},
  };
  for (const auto& c : cases) {
    test::FakeBackend backend;
    backend.script("/api/flyvane/v2/flight-started", {c.reply});
    StartControlsWindow w;
    CockpitLauncherUI& ui = *w.window;
    test::enter_window_var(w.root, "api_key_var", std::string("fv_key"));
    test::enter_window_var(w.root, "dep_var", std::string(" eddf"));
    test::enter_window_var(w.root, "arr_var", std::string(""));
    core::LauncherSettings settings = ui._settings()._collect_settings_from_vars();
    settings.server_url = backend.base_url();
    ui._rebuild_backend_dispatch_hook(settings);
    ui._refresh_sidebar_status();
    ASSERT_EQ(w.root.call({ui._flight_page().widgets()->start_flight_button, "cget", "-state"}), "normal") << c.name;

    w.root.call({ui._flight_page().widgets()->start_flight_button, "invoke"});
    EXPECT_EQ(test::window_var(ui.interp(), "session_state_var"), "Session: STARTING") << c.name;
    // While the start is in flight the controls refuse a second one.
    EXPECT_EQ(w.look(), "disabled | #7C92A8 | Start unavailable | " +
                            std::string(core::START_DISPATCH_INFLIGHT_REASON) + " | #7B2E38 | CONFIGURED")
        << c.name;
    test::run_tk_for(w.root, 15000,
                     [&] { return test::window_var(ui.interp(), "session_state_var") != "Session: STARTING"; });
    w.root.call({"update", "idletasks"});

    EXPECT_EQ(test::window_var(ui.interp(), "session_state_var"), c.session_state) << c.name;
    EXPECT_EQ(w.root.call({ui._flight_page().widgets()->start_flight_button, "cget", "-state"}), c.button_state)
        << c.name;
    EXPECT_EQ(test::window_var(ui.interp(), "start_button_reason_var"), c.reason) << c.name;
    const bool running = c.session_state == "Session: RUNNING";
    EXPECT_EQ(ui._flight_session_core().flight_clock().running(), running) << c.name;
    EXPECT_EQ(ui._flight_session_core().session_runtime()->identity().session_active, running) << c.name;
    EXPECT_EQ(test::window_var(w.root, "session_started_var").rfind(running ? "Started: 20" : "Started: -", 0), 0u)
        << c.name;
    // The window's own freeze diagnostics (a slow tick on a loaded machine) are not the start's.
    const auto sent = [&] { return test::requests_but_freeze_diagnostics(backend); };
    ASSERT_GE(sent().size(), 1u) << c.name;
    const Json started = *sent().front().body;
    EXPECT_EQ(started["flight_id"].get<std::string>().rfind("flt-", 0), 0u) << c.name;
    EXPECT_TRUE(started["flight_id"].get<std::string>().ends_with("-EDDF-ARR")) << c.name;
    if (running) {
      // The live stream follows the activated session, under the backend's public flight id.
      EXPECT_EQ(ui._flight_session_core().session_runtime()->identity().current_flight_id, "4242");
      backend.script(test::kTelemetry, {{200, {}, R"({"status": "accepted"})"}});
      auto sample = std::make_shared<core::TelemetrySample>("msfs", 900.0);
      sample->lat = 50.03;
      sample->lon = 8.57;
      ui._flight_session_core().stream_sample_for_active_session(sample, nullptr);
      test::run_tk_for(w.root, 15000, [&] { return sent().size() >= 2; });
      ASSERT_EQ(sent().size(), 2u);
      const Json point = *sent().back().body;
      EXPECT_EQ(sent().back().path, test::kTelemetry);
      EXPECT_EQ(point["session_id"], started["session_id"]);
      EXPECT_EQ(point["flight_id"], "4242");
    }
  }
}

TEST(StartControlsWindow, WorkersHandOverUntilTheRootGoesAndThenClearTheirOwnFlags) {
  StartControlsWindow w;
  CockpitLauncherUI& ui = *w.window;
  const std::thread::id tk_thread = std::this_thread::get_id();
  std::atomic<bool> closed{false};
  std::atomic<int> applied{0}, refused{0}, off_thread{0}, after_close{0};
  // Each worker's own in-flight keys, as an upload worker keeps them.
  std::mutex keys_lock;
  std::set<std::string> keys;
  const auto keys_in_flight = [&] {
    const std::lock_guard guard(keys_lock);
    return keys.size();
  };
  constexpr int kWorkers = 4, kEach = 60;
  std::vector<std::thread> workers;
  for (int t = 0; t < kWorkers; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string key = std::to_string(t) + ":" + std::to_string(i);
        {
          const std::lock_guard guard(keys_lock);
          keys.insert(key);
        }
        const auto clear = [&keys_lock, &keys, key] {
          const std::lock_guard guard(keys_lock);
          keys.erase(key);
        };
        const bool handed = ui._ui_thread_hand_over()([&, clear] {
          if (std::this_thread::get_id() != tk_thread) ++off_thread;
          if (closed) ++after_close;
          clear();
          ++applied;
        });
        // A refused hand-over never runs: the worker clears its own in-flight field.
        if (!handed) {
          clear();
          ++refused;
        }
        if (i % 8 == 0) std::this_thread::yield();
      }
    });
  }
  test::run_tk_for(w.root, 10000, [&] { return applied.load() >= kWorkers * kEach / 4; });
  ui.close_window();
  closed = true;
  for (std::thread& worker : workers) worker.join();
  w.root.process_pending();

  EXPECT_EQ(off_thread.load(), 0);
  EXPECT_EQ(after_close.load(), 0);
  EXPECT_GE(applied.load(), kWorkers * kEach / 4);
  // Whatever was handed over but not yet run when the root went stays in flight: nothing
  // touches the window after that.
  EXPECT_EQ(static_cast<int>(keys_in_flight()) + applied.load() + refused.load(), kWorkers * kEach);
  EXPECT_FALSE(ui._ui_thread_hand_over()([&] { ++after_close; }));
}

}  // namespace
}  // namespace flyvane_v2::launcher
