// The Preflight Assistant room on its own: a real Tk root, the window's variables, a real
// Settings room over a settings file in a temporary configuration folder, and a context whose
// source, detection, SimBrief and start are plain values the test sets. What the rest of the
// window does with a start is its own tests' business; here it is what the assistant shows
// for each state it reads, and when it asks for a start.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/preflight/setup_wizard.hpp"
#include "flyvane_v2/launcher/settings/settings_window.hpp"
#include "flyvane_v2/launcher/window/window_variables.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

namespace fs = std::filesystem;

struct Room {
  test::WindowScope scope;
  tk::Interp tk;
  WindowVariables vars{tk, "2.4.147"};
  core::FlyvaneV2AppContext app = scope.bootstrap().context;
  std::unique_ptr<WindowKit> kit;
  std::vector<std::string> log;
  // What the context answers.
  PreflightSourceReadout source;
  std::optional<std::string> profile_hint, block_reason;
  std::optional<Json> attached, fetched;
  bool key_source = false, flight_active = false, start_succeeds = true;
  int starts = 0, attaches = 0;
  std::function<bool(std::function<void()>)> hand_over{};
  std::unique_ptr<SettingsWindow> settings;
  std::unique_ptr<PreflightAssistant> room;

  explicit Room(const std::string& saved_json) {
    for (const auto& entry : core::LauncherSettings{}.to_env_updates()) {
      scope.env.set(entry.first, platform::Env::get(entry.first));
    }
    test::write_file(fs::path(app.config_dir) / "launcher_settings.json", saved_json);
    const auto make_kit = [this]() -> WindowKit& {
      if (!kit) kit = std::make_unique<WindowKit>(tk);
      return *kit;
    };
    SettingsContext settings_context{.tk = &tk, .kit = make_kit, .app = &app,
                                     .advanced_profile_override = [] { return false; },
                                     .append_log = [this](std::string_view line) { log.emplace_back(line); }};
    settings = std::make_unique<SettingsWindow>(std::move(settings_context), test::settings_form(vars),
                                                core::load_launcher_settings(app));
    settings->_set_vars_from_settings(settings->current_settings());
    PreflightContext context{
        .tk = &tk,
        .kit = make_kit,
        .app = &app,
        .append_log = [this](std::string_view line) { log.emplace_back(line); },
        .hand_over = [this](std::function<void()> fn) { return hand_over ? hand_over(std::move(fn)) : false; },
        .settings = [this]() -> SettingsWindow& { return *settings; },
        .source = [this](const core::LauncherSettings&) { return source; },
        .detected_profile_hint = [this] { return profile_hint; },
        .attached_simbrief = [this] { return attached; },
        .last_fetched_simbrief = [this] { return fetched; },
        .simbrief_attachment_payload = [](const core::LauncherSettings&) { return Json::object(); },
        .attach_simbrief = [this] { ++attaches; },
        .start_block_reason = [this] { return block_reason; },
        .has_effective_backend_api_key_source = [this] { return key_source; },
        .flight_or_session_active = [this] { return flight_active; },
        .start_flight =
            [this] {
              ++starts;
              return start_succeeds;
            },
        .update_state = [] { return core::UpdateState{}; },
    };
    room = std::make_unique<PreflightAssistant>(
        std::move(context), PreflightVariables{vars.api_key_var, vars.simbrief_user_var, vars.simbrief_ofp_var,
                                               vars.start_simbrief_status_var});
  }
  ~Room() { room->release(); }
  [[nodiscard]] Json saved() const {
    return Json::parse(test::read_file(fs::path(app.config_dir) / "launcher_settings.json"));
  }
};

// The connection lines follow the source, the sample and the detection the context reports;
// the ready list's "connected" box follows the same sample.
TEST(PreflightRoom, ConnectionLinesFollowTheSourceTheSampleAndTheDetection) {
  struct Case {
    const char* name;
    std::string key;
    PreflightSourceReadout source;
    std::optional<std::string> hint;
    std::vector<std::string> lines;  // headline, active, received, profile, age
    const char* connected;
  };
  const Case cases[] = {
      {"msfs flying", "k", {"msfs", true, 1.25}, " a20n ",
       {"Simulator detected automatically: AUTO -> MSFS", "Active simulator source: AUTO -> MSFS",
        "Simulator telemetry received: YES", "Aircraft/profile resolved: A20N", "Last sample age: 1.2s"},
       "[x] Flyvane connected"},
      {"xplane silent", "k", {"xplane", false, std::nullopt}, std::nullopt,
       {"Ready for setup. Waiting for simulator.", "Active simulator source: AUTO -> XPLANE",
        "Simulator telemetry received: NO", "Aircraft/profile resolved: NO", "Last sample age: NO"},
       "[ ] Flyvane connected"},
      {"a sample without a source", "k", {std::nullopt, true, 0.0}, "  ",
       {"Ready to start flight.", "Active simulator source: AUTO", "Simulator telemetry received: YES",
        "Aircraft/profile resolved: NO", "Last sample age: 0.0s"},
       "[x] Flyvane connected"},
      {"no key", "", {"msfs", true, 3.0}, "c172",
       {"API key required before starting.", "Active simulator source: AUTO -> MSFS",
        "Simulator telemetry received: YES", "Aircraft/profile resolved: C172", "Last sample age: 3.0s"},
       "[x] Flyvane connected"},
  };
  Room r(R"({"server_url": "http://127.0.0.1:1"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.vars.api_key_var.set(c.key);
    r.source = c.source;
    r.profile_hint = c.hint;
    const std::vector<std::string> lines = r.room->_setup_connection_lines(false);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ((std::vector<std::string>{lines[0], lines[4], lines[5], lines[6], lines[7]}), c.lines);
    EXPECT_EQ(lines[3], "Runtime simulator source: AUTO");
    EXPECT_EQ(r.room->_setup_ready_lines()[2], c.connected);
  }
  EXPECT_FALSE(r.room->_setup_backend_probe_inflight()) << "no probe without schedule_probe";
}

// The SimBrief line: an attached plan by its callsign and route, a loaded one as not attached,
// else optional. An attached plan that failed reads as loaded, not attached.
TEST(PreflightRoom, SimBriefLineForAttachedLoadedAndMissingPlans) {
  struct Case {
    const char* name;
    std::optional<Json> attached, fetched;
    std::string line;
  };
  const Json route{{"departure_icao", "eddf"}, {"arrival_icao", " egll "}};
  const Case cases[] = {
      {"attached, linked",
       Json{{"status", "linked"}, {"callsign", "DLH4U"}, {"departure_icao", "eddf"}, {"arrival_icao", "egll"}},
       std::nullopt, "SimBrief attached: DLH4U EDDF -> EGLL"},
      {"attached, flight number only", Json{{"status", "partial"}, {"flight_number", "4U12"}}, std::nullopt,
       "SimBrief attached: 4U12"},
      {"attached, nothing to show", Json{{"status", "linked"}}, std::nullopt, "SimBrief attached."},
      {"attached but failed", Json{{"status", "failed"}, {"route", "EDDF DCT EGLL"}}, std::nullopt,
       "SimBrief plan loaded (not attached): EDDF DCT EGLL."},
      {"fetched, not attached", std::nullopt, Json{{"status", "linked"}, {"departure_icao", "eddf"},
                                                    {"arrival_icao", "egll"}},
       "SimBrief plan loaded (not attached): EDDF -> EGLL."},
      {"fetched without a route", std::nullopt, Json{{"status", "failed"}}, "SimBrief plan loaded (not attached)."},
      {"nothing", std::nullopt, std::nullopt, "SimBrief optional."},
  };
  Room r("{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.attached = c.attached;
    r.fetched = c.fetched;
    EXPECT_EQ(r.room->_setup_ready_lines()[3], c.line);
  }
  EXPECT_EQ(PreflightAssistant::_format_simbrief_route_summary(route), "EDDF -> EGLL");
}

// Start Flight asks for a start only when the gate, the key and the flight allow it; a
// start that goes completes the assistant, one that does not leaves it open and refreshed.
TEST(PreflightRoom, StartFlightAsksForAStartOnlyWhenAllowedAndCompletesOnSuccess) {
  struct Case {
    const char* name;
    std::string form_key;
    std::optional<std::string> gate;
    bool key_source, flight_active, start_succeeds;
    int starts;
    std::string ready_text;  // the ready variable's first line
    std::string log_line;
    bool stays_open;
  };
  const std::string guidance(core::CockpitLauncherConstants::API_KEY_MISSING_GUIDANCE);
  const Case cases[] = {
      {"the gate refuses", "k", "Backend session expired.", true, false, true, 0, "Backend session expired.",
       "Preflight assistant start blocked: Backend session expired.", true},
      {"no key anywhere", "  ", std::nullopt, false, false, true, 0, guidance,
       "Preflight assistant start blocked: " + guidance, true},
      {"a flight runs", "k", std::nullopt, false, true, true, 0, "Flight session is already running.",
       "Preflight assistant start ignored: flight already running.", true},
      {"the start fails, the key from elsewhere", "", std::nullopt, true, false, false, 1,
       "API key required before starting.", "", true},
      {"the start goes", "k", std::nullopt, false, false, true, 1, "", "Preflight assistant closed.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Room r(R"({"server_url": "http://127.0.0.1:)" + std::to_string(test::closed_port()) + R"("})");
    r.vars.api_key_var.set(c.form_key);
    r.block_reason = c.gate;
    r.key_source = c.key_source;
    r.flight_active = c.flight_active;
    r.start_succeeds = c.start_succeeds;
    r.room->_open_setup_wizard();
    r.log.clear();
    EXPECT_EQ(r.room->_start_flight_from_setup_wizard(), c.starts == 1 && c.start_succeeds);
    EXPECT_EQ(r.starts, c.starts);
    EXPECT_EQ(r.room->_setup_wizard_window().has_value(), c.stays_open);
    if (c.stays_open) {
      const std::string ready = r.room->_setup_wizard_ready_var()->get_text();
      EXPECT_EQ(ready.substr(0, ready.find('\n')), c.ready_text);
    } else {
      const Json flag = r.saved().value("setup_wizard_completed", Json());
      EXPECT_TRUE(flag == "True" || flag == true) << flag.dump();
    }
    if (!c.log_line.empty()) {
      ASSERT_FALSE(r.log.empty());
      EXPECT_EQ(r.log.back(), c.log_line);
    }
  }
}

// The probe's outcome reaches the assistant only through the hand-over: refused (the window
// going), the probe leaves no result and is no longer in flight.
TEST(PreflightRoom, ARefusedHandOverDropsTheProbesOutcome) {
  Room r(R"({"server_url": "http://127.0.0.1:)" + std::to_string(test::closed_port()) + R"("})");
  ASSERT_TRUE(r.room->_schedule_setup_backend_probe());
  test::run_tk_for(r.tk, 3000, [&] { return !r.room->_setup_backend_probe_inflight(); });
  EXPECT_FALSE(r.room->_setup_backend_probe_inflight());
  EXPECT_FALSE(r.room->_setup_backend_probe_last_result());

  // Accepted: the outcome waits for the Tk thread, then the status line shows it.
  std::mutex lock;
  std::function<void()> queued;
  std::atomic<bool> handed{false};
  r.hand_over = [&](std::function<void()> fn) {
    const std::lock_guard guard(lock);
    queued = std::move(fn);
    handed.store(true);
    return true;
  };
  ASSERT_TRUE(r.room->_schedule_setup_backend_probe());
  test::run_tk_for(r.tk, 3000, [&] { return handed.load(); });
  ASSERT_TRUE(handed.load());
  EXPECT_TRUE(r.room->_setup_backend_probe_inflight()) << "until the hand-over runs";
  const std::lock_guard guard(lock);
  queued();
  EXPECT_EQ(r.room->_setup_backend_probe_status_line(), "Backend reachable: NO (ConnectionRefusedError)");
}

}  // namespace
}  // namespace flyvane_v2::launcher
