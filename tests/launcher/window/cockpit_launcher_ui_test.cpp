// The main-window controller and the GUI shell on a real Tk root (under Xvfb).
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

#include <chrono>
#include <regex>
#include <thread>
#include <set>
#include <unordered_set>

#include "flyvane_v2/app/bootstrap.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/core/forensic/forensic_spool.hpp"
#include "flyvane_v2/core/forensic/forensic_locks.hpp"
#include "flyvane_v2/core/forensic/forensic_spool_maintenance.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/core/sensors/felis_tu154_sensor_coverage.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "flyvane_v2/integrations/forensic_delivery.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/core/flight/pending_finish_retry.hpp"
#include "flyvane_v2/launcher/pages/flight_page.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"
#include "flyvane_v2/launcher/outbound/forensic_delivery_handle.hpp"
#include "flyvane_v2/launcher/window/gui_shell.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/platform/process.hpp"
#include "support/env_guard.hpp"
#include "support/fake_xplane.hpp"
#include "support/json.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/udp_peer.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

app::LauncherBootstrapResult bootstrap_in(const test::TempDir& dir) {
  app::LauncherBootstrapResult result{
      core::FlyvaneV2AppContext{"flyvane_v2_desktop", "Norvell Flyvane v2 Desktop", "2.4.147",
                                "flyvane_v2.desktop.2.4.147", "flyvane_v2.event.v1", "desktop_shell", "t",
                                dir.path().string(), Json::object()},
      core::SensorStatusSnapshot{},
      {"flyvane_v2_launcher_ready"},
      {"First bootstrap message.", "Second bootstrap message."}};
  return result;
}

// A start-up update check whose worker answers "no update" only when the test lets it
// (or the test ends).
struct HeldUpdateCheck {
  std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
  HeldUpdateCheck() = default;
  HeldUpdateCheck(const HeldUpdateCheck&) = delete;
  HeldUpdateCheck& operator=(const HeldUpdateCheck&) = delete;
  ~HeldUpdateCheck() { release->store(true); }
  std::function<core::UpdateCheckResult(const core::UpdateCheckRequest&)> runner() {
    return [release = release](const core::UpdateCheckRequest&) {
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      core::UpdateCheckResult result;
      result.ok = true;
      result.manifest = core::UpdateManifest{};
      result.decision = core::UpdateDecision{};
      return result;
    };
  }
};

// The fixed default ports may be taken on a shared machine: the listeners are left out,
// and the hold test starts real ones on free ports.
CockpitCollaborators without_listeners() {
  CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();
  test::use_offline_update_check(collaborators);
  collaborators.schedule_startup_prompts = false;  // no assistant or notice of its own
  collaborators.make_msfs_listener = nullptr;
  collaborators.make_xplane_listener = nullptr;
  return collaborators;
}

// The window log's lines (shown and still waiting for the widget) without their times.
std::vector<std::string> untimed(const CockpitLauncherUI& window) {
  std::vector<std::string> out;
  const std::string log = window._log_panel()._current_log_text();
  for (std::string_view line : text::split_lines(log)) {
    out.push_back(std::regex_replace(std::string(line), std::regex(R"(^\[\d\d:\d\d:\d\dZ\] )"), ""));
  }
  return out;
}

struct Scope {
  test::TempDir dir;
  test::ScopedEnv env;
  Scope() {
    env.set("FLYVANE_V2_CONFIG_DIR", dir.path().string());
    env.set("FLYVANE_SERVER", "https://pilot:s3cret@flyvane.example");
    env.set("FLYVANE_V2_ADVANCED_MODE", " True ");
    env.set("FLYVANE_V2_MSFS_LANDING_DEBUG", "y");
    env.set("FLYVANE_V2_EFB_BACKGROUND_PATH", (dir / "missing.png").string());
  }
};

TEST(CockpitLauncherUI, ConstructionFillsVariablesLogsInOrderAndArmsTheFirstTick) {
  Scope scope;
  tk::Interp root;
  // The window's clock stands still: the first tick's steps are timed on it, and a loaded
  // machine taking its time over them would otherwise add a slow-loop warning to the log.
  CockpitCollaborators collaborators = without_listeners();
  collaborators.monotonic_clock = [] { return 1000.0; };
  CockpitLauncherUI window(root, bootstrap_in(scope.dir), {}, std::move(collaborators));
  // Switches are read once: a later change of the environment has no effect.
  scope.env.set("FLYVANE_V2_ADVANCED_MODE", "0");
  // Advanced mode: the Flight page offers the X-Plane profile override.
  const std::string profile_row =
      root.call({"grid", "slaves", window._flight_page().widgets()->card_bodies.at(4), "-row", "0"});
  const std::string profile_caption = root.call({"lindex", root.call({"winfo", "children", profile_row}), "0"});
  EXPECT_EQ(root.call({profile_caption, "cget", "-text"}), "X-Plane profile override");
  // "y" does not switch the landing trace on: even a sample near the ground is out of its focus.
  core::TelemetrySample near_ground("msfs2024", 50.0);
  near_ground.radio_alt_ft = 100.0;
  EXPECT_FALSE(window._flight_session_core()._msfs_landing_debug_focus(&near_ground));
  EXPECT_EQ(window._nav_fma_probe().activation_source(), "default_off");
  // The event payload builder shows in what it builds: the start and the finish the
  // end-to-end flight sends.
  EXPECT_TRUE(window._flight_session_core().session_runtime());
  EXPECT_FALSE(window._shell().custom_window_shell_requested);

  // First texts of the page variables, the settings form filled from the settings, and the
  // status texts refreshed from them by the start-up actions (no listener runs here).
  EXPECT_EQ(test::window_var(root, "page_title_var"), "Flight");
  EXPECT_EQ(test::window_var(root, "connection_status_var"), "LISTENING");
  EXPECT_EQ(test::window_var(root, "phase_var"), "preflight");
  EXPECT_EQ(test::window_var(root, "route_summary_var"), "Route: XXXX -> YYYY | AC A320 | RWY -");
  EXPECT_EQ(test::window_var(root, "update_version_var"), "Current: 2.4.147");
  EXPECT_EQ(test::window_var(root, "xplane_udp_endpoint_var"), "Endpoint: 0.0.0.0:50000");
  EXPECT_EQ(test::window_var(root, "session_identity_status_var"),
            "Detected aircraft: Unknown\nEffective profile: default\nProfile state: Provisional\n"
            "Identity source: Provisional start\nSimBrief: Not attached");
  // No API key is set: the Flight page shows the first reason that forbids a start.
  EXPECT_EQ(test::window_var(root, "start_button_reason_var"),
            std::string(CockpitLauncherUI::API_KEY_MISSING_GUIDANCE));
  EXPECT_EQ(test::window_var(root, "server_var"), "https://pilot:s3cret@flyvane.example");
  EXPECT_EQ(test::window_var(root, "dep_var"), "XXXX");
  EXPECT_EQ(test::window_var(root, "msfs_udp_port_var"), "55001");
  EXPECT_EQ(test::window_int(root, "passenger_reactions_volume_var"), 35);
  EXPECT_TRUE(test::window_flag(root, "auto_update_enabled_var"));
  EXPECT_FALSE(test::window_flag(root, "install_updates_on_exit_var"));
  EXPECT_EQ(test::window_var(root, "config_hint_var"),
            "Config path: " + (scope.dir / "launcher_settings.json").string() + " | .env: not found");

  const auto lines = untimed(window);
  ASSERT_GE(lines.size(), 8u);
  // The research probe's line is logged while the listeners are built, before the
  // start-up actions log anything. The status refresh before the bootstrap messages names
  // the effective profile on the About page: the first detection observation logs.
  const std::string first_detection =
      "Aircraft detection updated: configured=default detected=unknown effective=default "
      "confidence=unknown reason=identity_missing locked=False.";
  EXPECT_EQ(lines[0], "NAV/FMA research probe | enabled=false");
  EXPECT_EQ(lines[1], first_detection);
  EXPECT_EQ(lines[2], "First bootstrap message.");
  EXPECT_EQ(lines[3], "Second bootstrap message.");
  const auto settings_line = std::find_if(lines.begin(), lines.end(),
                                          [](const std::string& l) { return l.rfind("Settings loaded: ", 0) == 0; });
  ASSERT_NE(settings_line, lines.end());
  EXPECT_EQ(settings_line->find("s3cret"), std::string::npos) << *settings_line;
  EXPECT_NE(settings_line->find("server=https://***:***@flyvane.example | sim=auto"), std::string::npos)
      << *settings_line;
  const std::vector<std::string> tail(settings_line + 1, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "SimBrief settings loaded: username_present=false, ofp_id_present=false",
                      // The override names no file: the shipped picture beside the program is found.
                      "EFB background loaded: " +
                          (core::runtime_base_dir() / "flyvane_v2" / "data" / "efb_background.png").string(),
                      "Update | Connector and simulator startup are suppressed until the startup update decision "
                      "completes.",
                      "Update | Checking update manifest.",
                      // The first tick's last step applies the check's result, which ends the hold: the
                      // source it activates observes the aircraft again.
                      "Update | Connector and simulator startup suppression was released after the startup update "
                      "decision.",
                      first_detection,
                      "Update | Update check failed: URLError: offline in tests.",
                      "Update | Update check finished."}))
      << text::join(lines, "\n");
  EXPECT_EQ(window._runtime_tick().count(), 1);
  EXPECT_TRUE(window._runtime_tick().next_tick().has_value());
  EXPECT_EQ(window._sources().telemetry_source_activation_count(), 1);
}

// A forensic delivery that takes nothing and sends nothing.
struct SilentDelivery final : integrations::ForensicDelivery {
  bool consent_stopped() const noexcept override { return false; }
  core::diagnostic_privacy::CapabilitySnapshot capability_snapshot() const override { return {}; }
  std::optional<Error> prepare(integrations::BackendDispatchEnvelope&) override { return std::nullopt; }
  std::optional<Error> terminal(integrations::BackendDispatchEnvelope&) override { return std::nullopt; }
  std::optional<Error> response(const integrations::BackendDispatchEnvelope&, const Json&) override {
    return std::nullopt;
  }
  void set_status(Json) override {}
};

struct CountingCollector final : DiagnosticsCollectorPort {
  std::shared_ptr<int> stops;
  explicit CountingCollector(std::shared_ptr<int> counter) : stops(std::move(counter)) {}
  void stop() override { ++*stops; }
};

TEST(CockpitLauncherUI, DispatchHookAndCollectorsFollowTheSettings) {
  enum class Delivery { none, fails, given };
  struct Case {
    const char* key;
    const char* consent;
    const char* diagnostics;
    Delivery delivery;
    std::string api_key;
    bool delivery_kept;
    bool runway_enabled;
    const char* first_line;
    const char* probe_switch;
    const char* probe_source;
  };
  const std::string unavailable = "Forensic diagnostics unavailable: local storage initialization failed.";
  const std::string probe_line = "NAV/FMA research probe | enabled=false";
  const Case cases[] = {
      // Without the consent no delivery is asked for, whatever is on offer.
      {.key = " key-1 ",
       .consent = "",
       .diagnostics = "true",
       .delivery = Delivery::given,
       .api_key = "key-1",
       .delivery_kept = false,
       .runway_enabled = true,
       .first_line = "NAV/FMA research probe | enabled=false",
       .probe_switch = "",
       .probe_source = "default_off"},
      // A delivery whose storage cannot be opened: the hook goes on without one, and the
      // notice waits for the log panel ahead of every other line.
      {.key = "",
       .consent = "forensic_privacy_v1_30_90",
       .diagnostics = "false",
       .delivery = Delivery::fails,
       .api_key = "",
       .delivery_kept = false,
       .runway_enabled = false,
       .first_line = "Forensic diagnostics unavailable: local storage initialization failed.",
       .probe_switch = "y",
       .probe_source = "default_off"},
      // The environment enables the research probe: the window builds it, and the line
      // reports the probe with its folder (filled in below).
      {.key = "key-2",
       .consent = "forensic_privacy_v1_30_90",
       .diagnostics = "true",
       .delivery = Delivery::given,
       .api_key = "key-2",
       .delivery_kept = true,
       .runway_enabled = true,
       .first_line = "NAV/FMA research probe | enabled=true",
       .probe_switch = " On ",
       .probe_source = "process_environment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line + std::string(" ") + c.key);
    Scope scope;
    scope.env.set("FLYVANE_SERVER", "https://flyvane.example/");
    scope.env.set("FLYVANE_PILOT_KEY", c.key);
    scope.env.set("FLYVANE_V2_FORENSIC_NOTICE_POLICY", c.consent);
    scope.env.set("FLYVANE_V2_DIAGNOSTIC_TELEMETRY_ENABLED", c.diagnostics);
    scope.env.set("FLYVANE_V2_NAV_FMA_PROBE_ENABLED", c.probe_switch);
    tk::Interp root;
    CockpitCollaborators collaborators = without_listeners();
    int delivery_calls = 0;
    std::optional<ForensicDeliveryConfig> delivery_config;
    auto made_delivery = std::make_shared<SilentDelivery>();
    if (c.delivery != Delivery::none) {
      collaborators.make_forensic_delivery = [&, fails = c.delivery == Delivery::fails](
                                                 const ForensicDeliveryConfig& config) {
        ++delivery_calls;
        delivery_config = config;
        if (fails) throw std::runtime_error("spool folder is a link");
        return std::shared_ptr<integrations::ForensicDelivery>(made_delivery);
      };
    }
    auto stops = std::make_shared<int>(0);
    std::optional<MsfsNavDiagnosticsConfig> nav_config;
    std::optional<RunwayGeometryDiagnosticsConfig> runway_config;
    collaborators.make_msfs_nav_diagnostics = [&](const MsfsNavDiagnosticsConfig& config) {
      nav_config = config;
      return std::make_unique<CountingCollector>(stops);
    };
    collaborators.make_runway_geometry_diagnostics = [&](const RunwayGeometryDiagnosticsConfig& config) {
      runway_config = config;
      return std::make_unique<CountingCollector>(stops);
    };
    {
      CockpitLauncherUI window(root, bootstrap_in(scope.dir), {}, std::move(collaborators));
      ASSERT_TRUE(window.backend_dispatch_hook());
      const auto* http =
          dynamic_cast<const integrations::HttpJsonBackendTransport*>(
              window.backend_dispatch_hook()->transport().get());
      ASSERT_NE(http, nullptr);
      EXPECT_EQ(http->base_url(), "https://flyvane.example");
      EXPECT_EQ(http->api_key(), c.api_key);
      EXPECT_EQ(http->timeout_sec(), 5.0);
      EXPECT_TRUE(http->persistent_telemetry());
      EXPECT_EQ(window.backend_dispatch_hook()->max_attempts(), 1);
      EXPECT_EQ(window.backend_dispatch_hook()->forensic_delivery() != nullptr, c.delivery_kept);
      if (c.delivery_kept) {
        const auto* handle =
            dynamic_cast<const ForensicDeliveryHandle*>(window.backend_dispatch_hook()->forensic_delivery().get());
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->delivery(), made_delivery);
      }
      EXPECT_EQ(delivery_calls, *c.consent ? 1 : 0);
      if (delivery_config) {
        // The delivery sends through the hook's own transport.
        EXPECT_EQ(delivery_config->transport, window.backend_dispatch_hook()->transport());
        EXPECT_EQ(delivery_config->config_dir, scope.dir.path());
        EXPECT_EQ(delivery_config->server_url, "https://flyvane.example");
      }

      ASSERT_TRUE(nav_config && runway_config);
      EXPECT_EQ(nav_config->transport, nullptr);
      EXPECT_FALSE(nav_config->enabled);
      EXPECT_EQ(runway_config->transport, window.backend_dispatch_hook()->transport());
      EXPECT_EQ(runway_config->auto_diagnostic_transport, nullptr);
      EXPECT_FALSE(runway_config->auto_diagnostics_enabled);
      EXPECT_EQ(runway_config->enabled, c.runway_enabled);
      EXPECT_EQ(runway_config->evidence_path, scope.dir / "msfs_facilitydata_terminal_diagnostics.json");

      const auto lines = untimed(window);
      ASSERT_GE(lines.size(), 2u);
      const bool probe_on = std::string(c.probe_source) != "default_off";
      const std::string probe_dir = (scope.dir / "diagnostics" / "nav_fma_probe").string();
      const std::string probe_on_line = std::string(c.first_line) + " activation_source=" + c.probe_source +
                                        " probe_version=flyvane_v2.nav_fma_probe.v3 output_dir=" + probe_dir +
                                        " candidate_catalog_count=33 marker_count=14";
      EXPECT_EQ(lines[0], probe_on ? probe_on_line : std::string(c.first_line));
      EXPECT_EQ(std::count(lines.begin(), lines.end(), unavailable), c.delivery == Delivery::fails ? 1 : 0);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), probe_on ? probe_on_line : probe_line), 1);
      EXPECT_EQ(*stops, 0);

      EXPECT_EQ(window._nav_fma_probe().activation_source(), c.probe_source);
      EXPECT_EQ(window._nav_fma_probe().enabled(), std::string(c.probe_source) != "default_off");
      // Switched on, the window builds the probe; the listener's start starts it.
      const auto* probe = dynamic_cast<const core::NavFmaProbe*>(window._nav_fma_probe().probe().get());
      EXPECT_EQ(probe != nullptr, probe_on);
      if (probe != nullptr) {
        EXPECT_EQ(probe->output_dir(), probe_dir);
        EXPECT_FALSE(probe->active());
        EXPECT_EQ(probe->diagnostics()["activation_source"], c.probe_source);
      }
      EXPECT_EQ(window._poll_stage_profile().profiler().slow_threshold_ms(), 250.0);
      EXPECT_FALSE(window._poll_stage_profile().active_timer() || window._poll_stage_profile().last_timing());
    }
    // The window stops both collectors when it goes.
    EXPECT_EQ(*stops, 2);
  }
}

// Applying settings rebuilds the hook: the forensic delivery is carried over while folder,
// server and key stay, and closed before any other hook is stored.
TEST(CockpitLauncherUI, HookRebuildTakesOverOrClosesTheForensicDelivery) {
  Scope scope;
  scope.env.set("FLYVANE_SERVER", "https://flyvane.example/");
  scope.env.set("FLYVANE_PILOT_KEY", "key-1");
  scope.env.set("FLYVANE_V2_FORENSIC_NOTICE_POLICY", "forensic_privacy_v1_30_90");
  tk::Interp root;
  CockpitCollaborators collaborators = without_listeners();
  std::vector<ForensicDeliveryConfig> made;
  collaborators.make_forensic_delivery = [&made](const ForensicDeliveryConfig& config) {
    made.push_back(config);
    return std::shared_ptr<integrations::ForensicDelivery>(std::make_shared<SilentDelivery>());
  };
  CockpitLauncherUI window(root, bootstrap_in(scope.dir), {}, std::move(collaborators));
  auto handle_of = [&window] {
    return std::dynamic_pointer_cast<ForensicDeliveryHandle>(window.backend_dispatch_hook()->forensic_delivery());
  };
  const std::shared_ptr<ForensicDeliveryHandle> first = handle_of();
  ASSERT_TRUE(first);
  const auto first_hook = window.backend_dispatch_hook();

  core::LauncherSettings applied = window._settings().current_settings();
  window._rebuild_backend_dispatch_hook(applied);
  EXPECT_NE(window.backend_dispatch_hook(), first_hook);
  EXPECT_EQ(handle_of(), first);
  EXPECT_FALSE(first->closed());
  EXPECT_EQ(made.size(), 1u);

  // Another key: the old delivery closes and a new one sends through the new transport.
  applied.pilot_api_key = "key-2";
  window._rebuild_backend_dispatch_hook(applied);
  EXPECT_TRUE(first->closed());
  // The old hook a lane may still hold is safe: its delivery answers as stopped.
  EXPECT_TRUE(first_hook->forensic_delivery()->consent_stopped());
  const std::shared_ptr<ForensicDeliveryHandle> second = handle_of();
  ASSERT_TRUE(second && second != first && !second->closed());
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1].transport, window.backend_dispatch_hook()->transport());
  // Each delivery is bound to the key its spool belongs to.
  EXPECT_EQ(made[0].pilot_api_key, "key-1");
  EXPECT_EQ(made[1].pilot_api_key, "key-2");

  // Forensic off: the delivery closes, the hook has none, and a further rebuild closes nothing.
  applied.forensic_notice_policy = "";
  window._rebuild_backend_dispatch_hook(applied);
  EXPECT_TRUE(second->closed());
  EXPECT_EQ(window.backend_dispatch_hook()->forensic_delivery(), nullptr);
  window._rebuild_backend_dispatch_hook(applied);
  EXPECT_EQ(made.size(), 2u);
  // The pilot key never reaches the log.
  for (const std::string& line : untimed(window)) EXPECT_EQ(line.find("key-2"), std::string::npos) << line;
}

// With the consent the window's own factory builds the real delivery: its spool is bound to
// the server and the trimmed key, the sender diagnostics show its status, and the close
// sequence closes it (its worker then releases the spool's lease).
TEST(CockpitLauncherUI, WithConsentTheHookCarriesTheRealForensicDelivery) {
  Scope scope;
  scope.env.set("FLYVANE_SERVER", "https://flyvane.example");
  scope.env.set("FLYVANE_PILOT_KEY", " key-1 ");
  scope.env.set("FLYVANE_V2_FORENSIC_NOTICE_POLICY", "forensic_privacy_v1_30_90");
  tk::Interp root;
  CockpitLauncherUI window(root, bootstrap_in(scope.dir), {}, without_listeners());
  const auto handle = std::dynamic_pointer_cast<ForensicDeliveryHandle>(window.backend_dispatch_hook()->forensic_delivery());
  ASSERT_TRUE(handle);
  const auto delivery =
      std::dynamic_pointer_cast<integrations::forensic_delivery::Delivery>(handle->delivery());
  ASSERT_TRUE(delivery);
  const std::string server = window._settings().current_settings().normalized().server_url;
  EXPECT_EQ(delivery->spool_name(), integrations::forensic_delivery::spool_file_name(server, "key-1"));
  const std::filesystem::path spool = scope.dir / "forensic_pending" / delivery->spool_name();
  // The retention's first round may hold the spools' allocation lock as the delivery starts:
  // it then reads "LOCAL_INIT_PENDING" and binds on its worker's next pass, which also asks
  // the server (and so reads as that answer).
  const auto forensic = [&] { return test::sender_diagnostics(window)["forensic"]; };
  const bool bound_at_start = forensic()["state"] != "LOCAL_INIT_PENDING";
  for (int i = 0; i < 3000 && forensic()["state"] == "LOCAL_INIT_PENDING"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(spool));
  if (bound_at_start) {
    EXPECT_EQ(forensic(), (Json{{"state", "READY"}, {"dropped", 0}, {"pending", 0}}));
  } else {
    EXPECT_EQ(forensic()["dropped"], 0);
    EXPECT_EQ(forensic()["pending"], 0);
  }

  window._close({WindowCloseReason::past_prompts});
  EXPECT_TRUE(handle->closed());
  EXPECT_TRUE(delivery->consent_stopped());
  ASSERT_TRUE(delivery->wait_worker_finished(30.0));  // generous: a loaded machine ends it late
  EXPECT_TRUE(core::forensic_locks::Lease::take(spool.string() + ".lock").ok());
  EXPECT_TRUE(window._outbound().forensic_retention_stop()->is_set());
}

// The retention thread starts with the window's first hook, whatever the consent, runs a
// round at once (an empty idle spool in the configuration folder is reclaimed) and is
// still the same thread after a rebuild.
TEST(CockpitLauncherUI, ForensicRetentionStartsOnceWithTheWindow) {
  Scope scope;
  const std::filesystem::path spool = scope.dir / "forensic_pending" / (std::string(64, 'a') + ".sqlite");
  std::filesystem::create_directories(spool.parent_path());
  ASSERT_TRUE(core::forensic::Spool::open(spool).ok());
  tk::Interp root;
  CockpitLauncherUI window(root, bootstrap_in(scope.dir), {}, without_listeners());
  const auto stop = window._outbound().forensic_retention_stop();
  ASSERT_TRUE(stop);
  EXPECT_FALSE(stop->is_set());
  for (int i = 0; i < 3000 && std::filesystem::exists(spool); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(spool));
  window._rebuild_backend_dispatch_hook(window._settings().current_settings());
  EXPECT_EQ(window._outbound().forensic_retention_stop(), stop);
  EXPECT_FALSE(stop->is_set());
}

// The backend's public flight id reaches the session through the wire (the live telemetry
// window test); which answers carry one is the identity's own table.
TEST(CockpitLauncherUI, SessionContextAndVersionsReadTheWindow) {
  Scope scope;
  tk::Interp root;
  CockpitLauncherUI window(root, bootstrap_in(scope.dir), {}, without_listeners());
  window._flight_session_core().session_runtime()->activate("sess-1", "42");

  // No session metadata and no sample: the form's mode and route, the current time.
  const core::FlightSessionContext context = window._session_identity_state().build_session_context("sess-1", "42", nullptr);
  EXPECT_EQ(context.sim, window._settings().current_settings().sim_mode);
  EXPECT_EQ(context.departure_icao, text::to_upper(text::strip(window._settings().current_settings().dep)));
  EXPECT_TRUE(context.timestamp.has_value());
  EXPECT_EQ(context.metadata["runtime_mode"], "desktop_shell");

  // The evidence bundle's versions block; a blank profile name's is the identity's own test.
  const Json versions =
      test::flight_evidence_bundle(window, {.session_id = "sess-1", .profile_name = "default"})["payload"]["versions"];
  EXPECT_EQ(versions["flyvane_version"], "2.4.147");
  EXPECT_TRUE(versions["connector_version"].is_null());
  EXPECT_EQ(versions["protocol_version"], "flyvane_v2.event.v1");
  EXPECT_EQ(versions["profile_version"].get<std::string>().rfind("default:", 0), 0u);
}

TEST(CockpitLauncherUI, PlainStateStartsFromItsInitialValuesAndTheSavedXPlaneProfile) {
  Scope scope;
  scope.env.set("FLYVANE_PERIODIC_TASK_TRACE", " ON ");
  test::write_file(scope.dir / "launcher_settings.json", R"({"xplane_profile": "zibo"})");
  tk::Interp root;
  // The update check stays undecided, so the start-up hold is still on afterwards.
  HeldUpdateCheck check;
  CockpitCollaborators collaborators = without_listeners();
  collaborators.run_update_check = check.runner();
  collaborators.run_update_check_inline = false;
  CockpitLauncherUI window(root, bootstrap_in(scope.dir), {}, std::move(collaborators));
  scope.env.set("FLYVANE_PERIODIC_TASK_TRACE", "0");

  // The values the window's later parts start from, by group: flight clock, layout,
  // SimBrief, connector, pre-start buffer, the backend's verdicts, dispatch and AUTO.
  const auto opt = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  const MsfsConnectorManager& connector = window._sources()._msfs_connector_manager();
  // Built, its first refresh not yet run.
  const EfbLayout& layout = *window.efb_layout();
  const Json state{
      {"flight",
       {window._flight_session_core().flight_clock().running(),
        opt(window._flight_session_core().flight_clock().started_mono()),
        opt(window._flight_session_core().flight_clock().started_utc()),
        window._flight_session_core().flight_clock().elapsed_sec(), window._flight_session_core().auto_finish().stable_samples()}},
      {"efb", {layout.screen_ratio(), layout.image_box(), layout.last_size(), opt(layout.canvas_image_id())}},
      {"simbrief", {window._simbrief().plans().auto_capture_attempted(), window._simbrief().plans().auto_capture_result(),
                    opt(window._simbrief().plans().active_session()), window._simbrief().fetch_generation()}},
      {"connector", {connector.ownership_state(), connector.record().last_launch_result,
                     connector.record().bundle_paths.size(), connector.managed_process() == nullptr,
                     connector.endpoint_owned_since_mono(), connector.lifecycle_paused()}},
      {"pre_start", {window._flight_session_core().pre_start_buffer().bytes(), opt(window._flight_session_core().pre_start_buffer().source_key()),
                     opt(window._flight_session_core().pre_start_buffer().profile_hint()), window._flight_session_core().latest_sample() == nullptr}},
      {"hold", {window._startup_update_hold().decision_pending(), connector.start_suppressed_for_update(),
                window._startup_update_hold().simulator_startup_started(), window._updates()._update_available()}},
      {"verdicts", {window._outbound().send_blocks()->api_key_block_recorded(),
                    window._outbound().send_blocks()->backend_session_loss_recorded()}},
      {"dispatch", {window._flight_session_core().flight_start().start_dispatch_inflight(),
                    opt(window._flight_session_core().flight_start().last_start_dispatch_ok()),
                    window._flight_session_core().flight_start().start_generation(),
                    window._flight_session_core().pending_finish_retry().last_retry_mono()}},
      {"auto", {opt(window._sources()._auto_source_selection().selected_source_key()),
                opt(window._sources()._auto_source_selection().locked_source_key()),
                window._sources()._auto_source_selection().last_source_switch_mono()}},
      {"teleport_markers", test::sender_diagnostics(window).at("teleport_marker_upload")},
      {"support", window._support()._support_upload_diagnostics()},
  };
  EXPECT_EQ(pyjson::dumps(state),
            R"({"flight": [false, null, null, 0.0, 0], )"
            R"("efb": [[0.078, 0.061, 0.923, 0.923], [0, 0, 0, 0], [0, 0], null], )"
            R"("simbrief": [false, "not_attempted", null, 0], )"
            R"("connector": ["absent", "not attempted", 0, true, 0.0, false], )"
            R"("pre_start": [0, null, null, true], )"
            R"("hold": [true, true, false, false], )"
            R"("verdicts": [false, false], )"
            R"("dispatch": [false, null, 0, 0.0], )"
            R"("auto": [null, null, 0.0], )"
            R"("teleport_markers": {"queued": 0, "sent": 0, "dropped": 0, "inflight": false, )"
            R"("last_queued_utc": null, "last_sent_utc": null, "last_status": null, "last_error_class": null, )"
            R"("last_marker_reason": null}, )"
            R"("support": {"last_attempted_utc": null, "success": null, "reference_present": false, )"
            R"("http_status": null, "bundle_size": null}})");

  // The trace switch is read once, at construction.
  EXPECT_TRUE(window._runtime_tick().trace_enabled());
  // The requested X-Plane profile is the saved one, not the effective "default".
  EXPECT_EQ(test::diagnostics_snapshot(window)["xplane_profile_application"]["effective_profile"], "zibo");
  ASSERT_TRUE(window._sources().felis_tu154_sensor_coverage());
  EXPECT_EQ(pyjson::dumps(window._sources().felis_tu154_sensor_coverage()->summary()), "{}");
  EXPECT_FALSE(window._nav_fma_probe().probe());
  EXPECT_EQ(window._support()._support_status_var().get_text(), "");
  EXPECT_FALSE(window._simbrief().fetch_thread_recorded() || window._support()._support_bundle_upload_thread_alive() ||
               connector.launch_worker_alive());
}

TEST(CockpitLauncherUI, StartupUpdateVerificationSettlesThePreviousInstall) {
  struct Case {
    const char* stored;  // the state file an earlier run left; "" for none
    bool backup;         // whether the stored backup folder exists
    const char* saved;   // status, recovery message; "" when nothing is saved
    const char* status_text;
    std::vector<std::string> events;  // the verification's update-log records
  };
  const std::string detected = "resume_incomplete_update_detected";
  const std::string handled = "resume_incomplete_update_handled";
  const Case cases[] = {
      {"", false, "", "No update check yet.", {}},
      {R"({"status": "relaunch_started", "pending_verification": true, "target_version": "flyvane_v2.desktop.2.4.147"})",
       false, "verified|-", "No update check yet.", {detected, "verification_success"}},
      {R"({"status": "installed_pending_verification", "pending_verification": true, "target_version": "2.5.0"})",
       false, "verification_failed|-",
       "Installed client version 2.4.147 does not match expected target version 2.5.0.",
       {detected, "verification_failed", handled}},
      {R"({"status": "install_completed", "target_version": "2.4.147"})", false,
       "installed_pending_verification|Update completed, verification pending.",
       "Update verification pending for 2.4.147.", {detected, handled}},
      {R"({"status": "install_started", "target_version": "2.5.0"})", false,
       "install_failed|Update failed, previous version remains installed.", "No update check yet.",
       {detected, handled}},
      {R"({"status": "backup_created", "target_version": "2.5.0", "last_known_good_version": "2.4.147"})", true,
       "rollback_completed|Recovery completed successfully.", "Recovery completed successfully.", {detected, handled}},
      {R"({"status": "backup_created", "target_version": "2.5.0", "last_known_good_version": "2.4.0"})", true,
       "repair_required|Update failed and requires repair.", "Update failed and requires repair.", {detected, handled}},
      {R"({"status": "rollback_failed", "recovery_message": "Reinstall from the website."})", false,
       "repair_required|Reinstall from the website.", "Reinstall from the website.", {detected, handled}},
      {R"({"status": "verified", "current_version": "2.4.146"})", false, "", "No update check yet.", {}},
      {R"({"status": "verification_failed", "target_version": "2.5.0"})", false, "", "No update check yet.",
       {detected, handled}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Scope scope;
    const auto state_file = scope.dir / "client_update_state.json";
    std::string stored = c.stored;
    if (c.backup) {
      std::filesystem::create_directory(scope.dir / "backup");
      stored.insert(1, "\"backup_path\": \"" + (scope.dir / "backup").string() + "\", ");
    }
    // The window's own start-up check records its start in the state file; the stored
    // record then replaces it and the verification runs again on it, as at a start.
    tk::Interp root;
    HeldUpdateCheck check;
    CockpitCollaborators collaborators = without_listeners();
    collaborators.run_update_check = check.runner();
    collaborators.run_update_check_inline = false;
    CockpitLauncherUI window(root, bootstrap_in(scope.dir), {}, std::move(collaborators));
    std::filesystem::remove(state_file);
    if (!stored.empty()) test::write_file(state_file, stored);
    window._updates()._startup_update_verification();

    const core::UpdateState on_disk = core::load_update_state(scope.dir.path());
    if (*c.saved) {
      EXPECT_EQ(on_disk.status + "|" + on_disk.recovery_message.value_or("-"), c.saved);
      EXPECT_EQ(on_disk.current_version, "2.4.147");
    } else if (stored.empty()) {
      EXPECT_FALSE(std::filesystem::exists(state_file));
    } else {
      EXPECT_EQ(test::read_file(state_file), stored);  // left alone, not even rewritten
    }
    EXPECT_EQ(pyjson::dumps(window._updates()._update_state().to_dict()), pyjson::dumps(on_disk.to_dict()));
    EXPECT_EQ(test::window_var(root, "update_status_var"), c.status_text);

    std::vector<std::string> events;
    Json success = nullptr;
    const std::string update_log = test::read_file(scope.dir / "client_update.log");
    for (const std::string_view line : text::split_lines(update_log)) {
      const Json record = test::parse_json(line);
      const std::string event = record["event"].get<std::string>();
      if (event.rfind("resume_", 0) == 0 || event.rfind("verification_", 0) == 0) events.push_back(event);
      if (event == "verification_success") success = record;
    }
    EXPECT_EQ(events, c.events);
    if (!success.is_null()) {
      // The stored target is quoted as stored; the identity follows the record's own keys.
      EXPECT_EQ(success["message"], "Client startup verified updated version flyvane_v2.desktop.2.4.147.");
      const auto keys = test::keys_of(success["extra"]);
      ASSERT_GE(keys.size(), 4u);
      EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
                (std::vector<std::string>{"target_version", "current_version", "backup_path",
                                          "release_identity_status"}));
      EXPECT_EQ(on_disk.last_known_good_version, "2.4.147");
      EXPECT_FALSE(on_disk.pending_verification);
    }
  }
}

TEST(CockpitLauncherUI, SettingsSnapshotIsReusedUntilAWatchedWriteOrASettingsChange) {
  Scope scope;
  tk::Interp root;
  CockpitLauncherUI window(root, bootstrap_in(scope.dir), {}, without_listeners());
  core::LauncherSettings first = window._settings()._collect_settings_from_vars();
  first.dep = "CHANGED";
  EXPECT_EQ(window._settings()._collect_settings_from_vars().dep, "XXXX");
  // A write with the same value still clears the snapshot; the runtime trace runs too.
  const std::int64_t changes = window._settings().runtime_var_change_count();
  test::enter_window_var(root, "dep_var", std::string_view(" eddf "));
  EXPECT_EQ(window._settings()._collect_settings_from_vars().dep, "EDDF");
  EXPECT_EQ(window._settings().runtime_var_change_count(), changes + 1);
  test::enter_window_var(root, "msfs_udp_port_var", std::string_view("65536"));
  test::enter_window_var(root, "passenger_reactions_volume_var", std::int64_t{150});
  test::enter_window_var(root, "auto_update_enabled_var", false);
  const core::LauncherSettings collected = window._settings()._collect_settings_from_vars();
  EXPECT_EQ(collected.msfs_udp_port, 55001);
  EXPECT_EQ(collected.passenger_reactions_volume, 100);
  EXPECT_TRUE(collected.auto_update_enabled);
  // Every one of the 26 watched variables, and only they, clears the snapshot, even when
  // the value written is the one it holds.
  const auto watched = window._settings().settings_snapshot_variables();
  for (std::size_t i = 0; i < watched.size(); ++i) {
    EXPECT_EQ(watched[i]->name(), "::flyvane::" + std::string(CockpitLauncherUI::_SETTINGS_SNAPSHOT_VARS[i]));
    (void)window._settings()._collect_settings_from_vars();
    ASSERT_TRUE(window._settings().settings_snapshot_filled());
    const std::string_view name = CockpitLauncherUI::_SETTINGS_SNAPSHOT_VARS[i];
    if (name == "simbrief_user_var" || name == "simbrief_ofp_var") {
      // Their own trace refreshes the SimBrief status lines, which collect the settings
      // again at once: the snapshot is cleared and refilled from what was written.
      root.set_var(watched[i]->name(), "PROBE1");
      const core::LauncherSettings refilled = window._settings()._collect_settings_from_vars();
      EXPECT_EQ(name == "simbrief_user_var" ? refilled.simbrief_username : refilled.simbrief_ofp_id, "PROBE1");
      root.set_var(watched[i]->name(), "");
      continue;
    }
    root.set_var(watched[i]->name(), root.get_text(watched[i]->name()));
    EXPECT_FALSE(window._settings().settings_snapshot_filled()) << watched[i]->name();
  }
  (void)window._settings()._collect_settings_from_vars();
  test::enter_window_var(root, "config_hint_var", std::string_view("x"));
  test::enter_window_var(root, "auto_update_enabled_var", true);
  EXPECT_TRUE(window._settings().settings_snapshot_filled());
  // The saved settings are part of the key: the window's size is saved from the window.
  root.call({"wm", "geometry", ".", "1400x900+10+20"});
  root.call({"update"});
  window._settings()._persist_window_geometry();
  EXPECT_EQ(window._settings()._collect_settings_from_vars().window_width, 1400);
  // The Settings page's volume scale refuses a value that is no number at the write.
  EXPECT_THROW(test::enter_window_var(root, "passenger_reactions_volume_var", std::string_view("loud")), tk::TclError);
  EXPECT_EQ(window._settings()._collect_settings_from_vars().passenger_reactions_volume, 100);
}

TEST(CockpitLauncherUI, HoldKeepsPortsFreeUntilOneReleaseAndDestructionJoinsEveryThread) {
  Scope scope;
  tk::Interp root;
  // The test holds both ports: a window that bound them now would fail.
  auto msfs_peer = std::make_unique<test::UdpPeer>("127.0.0.1", 0);
  auto xplane_peer = std::make_unique<test::UdpPeer>("127.0.0.1", 0);
  const std::int64_t msfs_port = msfs_peer->address().port;
  const std::int64_t xplane_port = xplane_peer->address().port;
  HeldUpdateCheck check;
  CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();
  test::use_offline_update_check(collaborators);
  collaborators.schedule_startup_prompts = false;  // no assistant or notice of its own
  collaborators.run_update_check = check.runner();
  collaborators.run_update_check_inline = false;
  const CockpitCollaborators real = CockpitCollaborators::with_placeholders();
  collaborators.make_msfs_listener = [real, msfs_port](const MsfsListenerConfig& config) {
    return real.make_msfs_listener(MsfsListenerConfig{"127.0.0.1", msfs_port, config.profile_name});
  };
  // Its subscriptions go to a silent fake X-Plane, not to X-Plane's own port.
  const test::UdpPeer xplane_sim("127.0.0.1", 0);
  collaborators.make_xplane_listener = [real, xplane_port, sim = xplane_sim.address()](XPlaneListenerConfig config) {
    config.bind_host = "127.0.0.1";
    config.port = xplane_port;
    config.sim_host = sim.host;
    config.sim_port = sim.port;
    return real.make_xplane_listener(config);
  };
  {
    CockpitLauncherUI window(root, bootstrap_in(scope.dir), {}, collaborators);
    EXPECT_TRUE(window._startup_update_hold().decision_pending());
    EXPECT_TRUE(window._sources()._msfs_connector_manager().start_suppressed_for_update());
    EXPECT_FALSE(window._sources().msfs_udp_listener()->running());
    EXPECT_FALSE(window._sources().xplane_udp_listener()->running());
    // Ticks under the hold start nothing.
    while (window._runtime_tick().count() < 2) root.process_one(100);
    EXPECT_EQ(window._sources().telemetry_source_activation_count(), 0);

    msfs_peer.reset();
    xplane_peer.reset();
    check.release->store(true);
    const std::int64_t ticks = window._runtime_tick().count();
    while (window._runtime_tick().count() < ticks + 2) root.process_one(100);
    EXPECT_FALSE(window._startup_update_hold().decision_pending());
    EXPECT_EQ(window._sources().telemetry_source_activation_count(), 1);
    EXPECT_TRUE(window._sources().msfs_udp_listener()->running());
    EXPECT_TRUE(window._sources().xplane_udp_listener()->running());
    window._startup_update_hold().release("check_failed");
    EXPECT_EQ(window._sources().telemetry_source_activation_count(), 1);
    // The release is recorded once, with the outcome of the decision that made it.
    const std::string update_log = test::read_file(scope.dir / "client_update.log");
    std::vector<std::string> released;
    for (const std::string_view line : text::split_lines(update_log)) {
      const Json record = test::parse_json(line);
      if (record["event"] == "startup_update_connector_suppression_released") {
        released.push_back(pyjson::dumps(record["extra"]));
      }
    }
    EXPECT_EQ(released, std::vector<std::string>{R"({"outcome": "no_update"})"});
    EXPECT_NE(live_thread_names(), std::vector<std::string>{});
  }
  EXPECT_EQ(live_thread_names(), std::vector<std::string>{});
  // The ports are free again: the window released what it bound.
  EXPECT_NO_THROW(test::UdpPeer("127.0.0.1", static_cast<std::uint16_t>(msfs_port)));
  EXPECT_NO_THROW(test::UdpPeer("127.0.0.1", static_cast<std::uint16_t>(xplane_port)));
}

TEST(CockpitLauncherUI, HandOverRefusesOnceTheRootIsGoneAndBoundedQueuesDropTheOldest) {
  Scope scope;
  tk::Interp root;
  CockpitLauncherUI window(root, bootstrap_in(scope.dir), {}, without_listeners());
  std::vector<int> ran;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(window._ui_thread_hand_over()([&ran, i] { ran.push_back(i); }));
  });
  worker.join();
  while (ran.size() < 3) root.process_one(50);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));

  // A worker's results wait in a bounded queue: the oldest gives way and is counted.
  for (int i = 0; i < 10; ++i) {
    UpdateCheckDelivery delivery;
    delivery.result.error = "check " + std::to_string(i);
    (void)window._updates()._pending_update_check_results().push(std::move(delivery));
  }
  EXPECT_EQ(window._updates()._pending_update_check_results().size(), 8u);
  EXPECT_EQ(window._updates()._pending_update_check_results().dropped_count(), 2u);
  EXPECT_EQ(window._updates()._pending_update_check_results().drain().front().result.error, "check 2");

  bool late_ran = false;
  EXPECT_TRUE(window._ui_thread_hand_over()([&] { late_ran = true; }));
  window.close_window();
  EXPECT_FALSE(window.ui_alive());
  EXPECT_FALSE(window._ui_thread_hand_over()([&] { late_ran = true; }));
  root.process_pending();
  EXPECT_FALSE(late_ran);
}

TEST(CockpitLauncherUI, ClassConstantsFollowTheirSources) {
  std::vector<std::string_view> labels;
  for (const auto& [key, label] : CockpitLauncherUI::NAV_PAGES) labels.push_back(label);
  EXPECT_EQ(labels,
            (std::vector<std::string_view>{"Flight", "Chat", "Settings", "Sensors", "Sensor Debug", "Logs", "About"}));
  EXPECT_EQ(CockpitLauncherUI::MSFS_STREAM_HEALTH_MAX_AGE_SEC, core::MSFS_STREAM_HEALTH_MAX_AGE_SEC);
  EXPECT_EQ(CockpitLauncherUI::TERMINAL_DISPATCH_ELIGIBLE_OUTCOMES.size(), core::FLIGHT_OUTCOMES.size());
  const auto& airborne = CockpitLauncherUI::EXIT_GUARD_AIRBORNE_PHASES;
  EXPECT_NE(std::find(airborne.begin(), airborne.end(), "flare"), airborne.end());
  EXPECT_EQ(std::find(airborne.begin(), airborne.end(), "touchdown"), airborne.end());
  EXPECT_EQ(text::split_lines(CockpitLauncherUI::FAQ_QUICK_START_TEXT).size(), 14u);
  // Every Sensor Debug signal is tracked; each row's raw names are distinct.
  for (const core::SensorDebugSignal& signal : CockpitLauncherUI::FENIX_DEBUG_SIGNALS) {
    const auto& tracked = CockpitLauncherUI::FENIX_TRACKED_SIGNALS;
    EXPECT_NE(std::find(tracked.begin(), tracked.end(), signal.key), tracked.end()) << signal.key;
    const std::set<std::string_view> names(signal.raw_candidates.begin(), signal.raw_candidates.end());
    EXPECT_EQ(names.size(), signal.raw_candidates.size()) << signal.key;
  }
}

TEST(CockpitLauncherUI, WindowSideRecordsStartFromTheirDefaults) {
  const core::AutoSimSourceState xplane{"xplane"};
  EXPECT_EQ(xplane.last_seen_packet_count + xplane.last_consumed_packet_count + xplane.repeat_streak +
                xplane.stable_valid_packets,
            0);
  EXPECT_FALSE(xplane.last_packet_mono || xplane.last_valid_mono || xplane.last_sample_ts ||
               xplane.last_sample_wall_mono);
  EXPECT_EQ(xplane.sim_rate_estimate, 1.0);
  EXPECT_EQ(xplane.health_state + "/" + xplane.health_reason, "dead/no_packets");
  std::unordered_set<core::TerminalOperationOwner> owners;
  owners.insert(core::TerminalOperationOwner{"e1", "s1", "f1", "manual_finish"});
  owners.insert(core::TerminalOperationOwner{"e1", "s1", "f1", "manual_finish"});
  owners.insert(core::TerminalOperationOwner{"e1", "s1", "f1", "pending_retry"});
  EXPECT_EQ(owners.size(), 2u);
}

TEST(GuiShell, RunsTheWindowUntilItClosesAndTracesEachStage) {
  Scope scope;
  const app::LauncherBootstrapResult result = bootstrap_in(scope.dir);
  const std::filesystem::path screenshots = FLYVANE_SCREENSHOT_DIR;
  std::filesystem::create_directories(screenshots);
  bool ready = false;
  // The window of the shell listens for X-Plane as AUTO does: at a fake that stays silent.
  const std::unique_ptr<test::FakeXPlane> silent_xplane = test::FakeXPlane::on_free_port();
  const auto ready_hook = [&](CockpitLauncherUI& window, tk::Interp& root) {
    ready = true;
    EXPECT_TRUE(window._shell().force_native_window_frame);
    root.after(300, [&window, screenshots] {
      // For a person to look at; nothing compares it.
      const std::string xwd = (screenshots / "main_window.xwd").string();
      const std::string png = (screenshots / "main_window.png").string();
      if (std::system(("xwd -root -silent -out '" + xwd + "' && convert '" + xwd + "' '" + png + "'").c_str()) == 0) {
        std::filesystem::remove(xwd);
      }
      window.close_window();
    });
  };
  const int status =
      run_gui_shell(result, true, ready_hook, test::collaborators_with_xplane_at(silent_xplane->address()));
  EXPECT_TRUE(ready);
  EXPECT_EQ(status, 0);
  const std::string trace = test::read_file(scope.dir / "startup_trace.log");
  std::vector<std::string> stages;
  const std::regex stage(R"re("stage": "([a-z_]+)")re");
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), stage); it != std::sregex_iterator(); ++it) {
    stages.push_back((*it)[1].str());
  }
  EXPECT_EQ(stages,
            (std::vector<std::string>{"gui_shell_start", "tk_root_created", "ui_initialized", "mainloop_exited"}));
}

// A literal handed to a variable is text ("auto"), never the flag a pointer converts to.
TEST(CockpitLauncherUI, VariablesTakeLiteralsAsText) {
  tk::Interp interp;
  TkVariable mode(interp, "::flyvane::literal_probe", TkVariable::Kind::text);
  mode.set("auto");
  EXPECT_EQ(mode.get_text(), "auto");
  mode.set(true);
  EXPECT_EQ(mode.get_text(), "1");
}

// Each window variable is its own global Tcl variable with its first value, and goes away
// with the set that made it.
TEST(WindowVariables, StartWithTheirFirstValuesAndAreUnsetWithTheSet) {
  tk::Interp interp;
  const auto exists = [&](std::string_view name) {
    return interp.call({"info", "exists", window_variable_name(name)}) == "1";
  };
  {
    const WindowVariables vars(interp, "flyvane_v2.desktop.2.4.147");
    const struct {
      const TkVariable& variable;
      const char* text;
    } cases[] = {
        {vars.page_title_var, "Flight"},
        {vars.phase_var, ""},
        {vars.update_version_var, "Current: 2.4.147"},
        {vars.msfs_connector_auto_start_var, "0"},
        {vars.diagnostic_telemetry_enabled_var, "1"},
        {vars.passenger_reactions_volume_var, "35"},
        {vars.config_hint_var, ""},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(c.variable.get_text(), c.text) << c.variable.name();
    }
    EXPECT_EQ(vars.dep_var.name(), "::flyvane::dep_var");
    EXPECT_TRUE(vars.auto_update_enabled_var.get_flag());
    EXPECT_TRUE(exists("pilot_chat_toast_detail_var"));
  }
  EXPECT_FALSE(exists("page_title_var"));
  EXPECT_FALSE(exists("config_hint_var"));
}

}  // namespace
}  // namespace flyvane_v2::launcher

