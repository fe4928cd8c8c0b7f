// The sources room without a window: built with a context that records what it is asked,
// with fake listeners (every start builds a new one) and a clock the test moves. The
// selected source's activation per mode, the X-Plane start's deferral during a flight, the
// AUTO selection's promotion, lock, cleanup, release and resume, and what the X-Plane heavy
// views' throttle watches.
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"

#include <gtest/gtest.h>

#include <map>

#include "flyvane_v2/core/app/poll_stage_profile.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/sources/listener_sample_input.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"
#include "support/fake_listener.hpp"
#include "support/fake_settings_reads.hpp"
#include "support/fake_sources_detection.hpp"
#include "support/fake_sources_flight.hpp"
#include "support/fake_sources_recorders.hpp"
#include "support/fake_sources_sensor_views.hpp"
#include "support/fake_sources_window.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::FakeFeed;
using test::FakeListener;

// The context's lambdas capture this and several members are references into the window, so a rig
// must stay where it was built. The unique_ptr member rules out copying, and the declared
// destructor suppresses an implicit move.
struct SourcesRig {
  test::TempDir dir;
  // The room reads this through the context's clock, so time stands still until a test adds to it.
  double now = 100.0;
  core::LauncherSettings settings;
  test::FakeSettingsReads form{settings};
  test::FakeSourcesWindow window;
  // This and the other reference members alias fields of the window, which is declared first. What
  // the room writes through its window can be read straight from the rig, and a value set here is
  // seen by the room.
  bool& update_decision_pending = window.update_decision_pending;
  std::vector<std::string>& lines = window.lines;
  std::map<SourcePanelText, std::string>& panels = window.panels;
  test::FakeSourcesDetection detection;
  test::FakeSourcesFlight flight;
  test::FakeSourcesSensorAudit sensor_audit;
  test::FakeSourcesNavFmaProbe nav_fma_probe;
  // The window as a poll meets it: open until something closes it, the samples it was
  // handed (by source), and what was drawn.
  bool& window_open = window.open;
  std::vector<std::string> consumed;
  std::function<void()> on_consume;
  int& panel_writes = window.panel_writes;
  int& sidebar_refreshes = window.sidebar_refreshes;
  test::FakeSourcesSensorViews views;
  core::PollStageProfile stage_profile{500.0, [] { return std::int64_t{0}; }};
  // Each listener built appends its feed, so the size counts the builds and the last entry belongs
  // to the newest listener. The shared pointers keep older feeds alive after their listener is
  // gone.
  std::vector<std::shared_ptr<FakeFeed>> msfs_made, xplane_made;
  // Declared last and therefore destroyed first, while the fakes its callbacks refer to still
  // exist.
  std::unique_ptr<TelemetrySources> sources;

  explicit SourcesRig(std::string_view sim_mode) {
    // The mode has to be in the settings before the room is built and asked for its first
    // listeners further down, since both work from these settings.
    settings.sim_mode = std::string(sim_mode);
    TelemetrySourcesContext context;
    context.window = [this]() -> SourcesWindow& { return window; };
    context.settings = [this]() -> SettingsReads& { return form; };
    context.sensor_views = [this]() -> SourcesSensorViews& { return views; };
    context.aircraft_detection = [this]() -> SourcesAircraftDetection& { return detection; };
    context.flight = [this]() -> SourcesFlight& { return flight; };
    context.sensor_audit = [this]() -> SourcesSensorAudit& { return sensor_audit; };
    context.nav_fma_probe = [this]() -> SourcesNavFmaProbe& { return nav_fma_probe; };
    // The hook runs after the source name is recorded and still inside the room's poll, which lets
    // a test change the window halfway through one.
    context.consume_listener_sample = [this](const ListenerSampleInput& input) {
      consumed.push_back(input.source_name);
      if (on_consume) on_consume();
    };
    context.stage_profile = &stage_profile;
    context.make_msfs_listener = [this](const MsfsListenerConfig& config) {
      return make_listener(msfs_made, "msfs", config.profile_name);
    };
    context.make_xplane_listener = [this](const XPlaneListenerConfig& config) {
      // The listener is made first because that call appends the new feed. Only then does back()
      // name the feed that the configuration belongs to.
      auto listener = make_listener(xplane_made, "xplane", config.profile_name);
      xplane_made.back()->xplane_config = config;
      return listener;
    };
    context.monotonic_clock = [this] { return now; };
    context.config_dir = dir.path();
    context.client_version = "2.4.147";
    sources = std::make_unique<TelemetrySources>(std::move(context));
    // Creates one listener for each simulator without starting it, so both listener getters can be
    // dereferenced even in a mode that runs neither.
    sources->make_initial_listeners(settings);
  }
  // The body runs before any member is destroyed, so the listeners are released while the fakes
  // and the feeds are still there.
  ~SourcesRig() { sources->release_listeners(); }

  // The feed is shared between the listener handed to the room and the vector kept by the rig. The
  // test drives and inspects a listener through the feed after giving up ownership of the listener
  // itself.
  std::unique_ptr<TelemetryListenerPort> make_listener(std::vector<std::shared_ptr<FakeFeed>>& made,
                                                       std::string_view key, std::string_view profile) {
    auto feed = std::make_shared<FakeFeed>();
    feed->key = std::string(key);
    feed->status.profile_name = std::string(profile);
    made.push_back(feed);
    return std::make_unique<FakeListener>(feed);
  }
  // Looks up the newest feed on every call. A reference kept across a restart would still be valid
  // but would belong to the replaced listener, so tests call this again instead.
  FakeFeed& msfs() { return *msfs_made.back(); }
  FakeFeed& xplane() { return *xplane_made.back(); }
  // What the AUTO poll asks of the room, half a second after the last one: both probes,
  // then the selection.
  void auto_poll() {
    now += 0.5;
    // Held as a named local so that it spans both probes and the selection; a temporary would end
    // with this statement.
    const PollListenerSnapshots::Poll poll(sources->poll_listener_snapshots());
    const core::ListenerProbe msfs_probe = sources->_gather_listener_probe(MSFS_SOURCE_KEY);
    const core::ListenerProbe xplane_probe = sources->_gather_listener_probe(XPLANE_SOURCE_KEY);
    sources->_maybe_update_auto_source_selection(msfs_probe, xplane_probe);
  }
  // Hands over the lines and leaves the list empty, so the next call returns only what was logged
  // in between.
  std::vector<std::string> take_lines() { return std::exchange(lines, {}); }
  // Lines without the prefix are dropped for good, because the whole list is taken first. A later
  // take_lines() will not find them.
  std::vector<std::string> take_lines_starting(std::string_view prefix) {
    std::vector<std::string> out;
    for (const std::string& line : take_lines()) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
};

TEST(TelemetrySources, ActivationRunsWhatTheModeNeedsAndStopsTheRest) {
  struct Case {
    const char* mode;
    bool msfs_running;
    bool xplane_running;
    const char* xplane_note;
    const char* last_line;  // the activation's, if any
  };
  // A null last_line leaves the log unchecked for that mode. The xpuipc row expects both listeners
  // to stay off and the panel note and the log to say so.
  const Case cases[] = {
      {"auto", true, true, "Listening for X-Plane UDP telemetry via .", nullptr},
      {"msfs2024", true, false, "X-Plane listener is inactive because simulator mode is not X-Plane.", nullptr},
      {"xplane-rref", false, true, "Listening for X-Plane UDP telemetry via .", nullptr},
      {"xpuipc", false, false, "X-Plane xpuipc mode is not wired in Flyvane v2 yet.",
       "X-Plane mode selected, but xpuipc path is not wired in Flyvane v2 yet."},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.mode);
    // A fresh rig for each mode, so the activation and clear counters start at zero and can be
    // compared with exactly 1.
    SourcesRig rig(row.mode);
    rig.sources->_activate_selected_telemetry_source();
    EXPECT_EQ(rig.sources->msfs_udp_listener()->running(), row.msfs_running);
    EXPECT_EQ(rig.sources->xplane_udp_listener()->running(), row.xplane_running);
    // Counted in every mode of the table, including xpuipc, where no listener ends up running.
    EXPECT_EQ(rig.sources->telemetry_source_activation_count(), 1);
    EXPECT_EQ(rig.flight.pre_start_clears, 1);
    EXPECT_EQ(rig.panels[SourcePanelText::xplane_note], row.xplane_note);
    const std::vector<std::string> lines = rig.take_lines();
    if (row.last_line != nullptr) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), row.last_line);
    }
  }
  // Before the start-up update decision nothing is activated.
  SourcesRig rig("auto");
  rig.update_decision_pending = true;
  rig.sources->_activate_selected_telemetry_source();
  EXPECT_FALSE(rig.sources->msfs_udp_listener()->running() || rig.sources->xplane_udp_listener()->running());
  // Both counters stay at zero, which shows that the pending decision is tested before the
  // activation has any side effect, not just before the listeners start.
  EXPECT_EQ(rig.sources->telemetry_source_activation_count(), 0);
  EXPECT_EQ(rig.flight.pre_start_clears, 0);
}

TEST(TelemetrySources, AnXPlaneReloadWaitsWhileAFlightHoldsTheProfile) {
  struct Case {
    const char* name;
    bool flight_running;
    bool session_active;
    bool rebind_allowed;
    bool deferred;
  };
  // A running flight or an active session is enough on its own to defer the reload. A permitted
  // rebind overrides both at once, as the last row shows.
  const Case cases[] = {
      {"idle", false, false, false, false},
      {"flight running", true, false, false, true},
      {"session active", false, true, false, true},
      {"both, but a preflight rebind is allowed", true, true, true, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    SourcesRig rig("xplane-rref");
    rig.sources->_activate_selected_telemetry_source();
    // One feed from the initial listeners and one from the activation. The later check counts from
    // this: a reload makes it 3, a deferral leaves it at 2.
    ASSERT_EQ(rig.xplane_made.size(), 2U);
    // The flight state is set only after the activation, so that the first start is not held back
    // itself.
    rig.flight.running = row.flight_running;
    rig.flight.active = row.session_active;
    rig.detection.rebind_allowed = row.rebind_allowed;
    rig.xplane().status.applied_overlay_profile = "zibo";  // not the effective profile: a reload is due
    (void)rig.take_lines();
    rig.sources->_start_xplane_listener(true);
    // The build count and the log are checked together: a deferred reload builds nothing and says
    // why, one that goes through builds a listener and logs nothing.
    EXPECT_EQ(rig.xplane_made.size(), row.deferred ? 2U : 3U);
    EXPECT_EQ(rig.take_lines(),
              row.deferred ? std::vector<std::string>{"X-Plane profile reload deferred: flight session is active and "
                                                      "profile is locked."}
                           : std::vector<std::string>{});
  }
}

TEST(TelemetrySources, AutoLocksTheFirstStableSourceStopsTheOtherAndReleasesOnlyOutsideASession) {
  SourcesRig rig("auto");
  rig.sources->_activate_selected_telemetry_source();
  // Both must run at this point, otherwise the stopped MSFS listener checked after the lock would
  // prove nothing.
  ASSERT_TRUE(rig.msfs().status.running && rig.xplane().status.running);
  // An activation outside a session releases the aircraft profile as well.
  EXPECT_EQ(std::exchange(rig.detection.unlocks, {}), std::vector<std::string>{"settings_applied"});
  MsfsConnectorManager& connector = rig.sources->_msfs_connector_manager();
  // Three polls at 100.5, 101.0 and 101.5. Only X-Plane delivers samples; MSFS merely counts
  // packets, which is not enough to win the selection. The two launch results are queued just
  // before the third poll, and the log reports both as discarded, so the lock and its cleanup fall
  // in that poll.
  for (int i = 0; i < 3; ++i) {
    if (i == 2) {
      connector.hand_over_msfs_connector_launch_result(MSFSConnectorLaunchResult{});
      connector.hand_over_msfs_connector_launch_result(MSFSConnectorLaunchResult{});
    }
    rig.xplane().deliver(10.0 + i);
    rig.msfs().status.packet_count += 1;  // packets without a usable sample
    rig.auto_poll();
  }
  // The order is part of the check: the source is selected, then locked, and only then is the
  // other path cleaned up, with the queued launch results dropped before the stop is reported.
  EXPECT_EQ(rig.take_lines_starting("AUTO"),
            (std::vector<std::string>{
                "AUTO simulator source selected: XPLANE (stable_probe_flow).",
                "AUTO simulator source locked for session: XPLANE.",
                "AUTO inactive-source cleanup: discarded 2 stale MSFS connector launch result(s) (stable_probe_flow).",
                "AUTO inactive-source cleanup: MSFS path stopped after XPLANE lock (stable_probe_flow).",
            }));
  // Stopping the losing side covers the connector as well as the listener. The release further
  // down has to undo both.
  EXPECT_TRUE(connector.lifecycle_paused());
  EXPECT_FALSE(rig.msfs().status.running);
  EXPECT_EQ(rig.sources->_auto_source_selection().locked_source_key(), "xplane");
  EXPECT_EQ(rig.sources->_current_source_key(), "xplane");
  EXPECT_EQ(rig.sources->_active_telemetry_source_label(), "X-Plane UDP");
  EXPECT_EQ(rig.sources->_active_telemetry_metadata_source(), "launcher_udp_xplane");

  // During an active session the lock stays, whatever the reason.
  rig.flight.active = true;
  // Two different reasons are tried against the active session. Together they log a single line,
  // about the settings change, and neither touches the lock or the aircraft profile.
  rig.sources->_reset_auto_source_session_lock("settings_applied");
  rig.sources->_reset_auto_source_session_lock("flight_finished");
  EXPECT_EQ(rig.take_lines(),
            std::vector<std::string>{"Aircraft/source settings changed during active session; locked source and "
                                     "effective adapter remain unchanged."});
  EXPECT_EQ(rig.sources->_auto_source_selection().locked_source_key(), "xplane");
  // Still empty since the exchange above, so the refused resets did not unlock the profile either.
  EXPECT_TRUE(rig.detection.unlocks.empty());

  // Outside a session: released, the profile unlocked, both simulators probed again.
  rig.flight.active = false;
  rig.sources->_reset_auto_source_session_lock("flight_reset");
  EXPECT_EQ(rig.take_lines_starting("AUTO"),
            (std::vector<std::string>{"AUTO simulator source lock released: flight_reset.",
                                      "AUTO simulator probing resumed: flight_reset."}));
  // The selection has to go together with the lock. A selection left behind would still resolve to
  // a source key in auto mode.
  EXPECT_FALSE(rig.sources->_auto_source_selection().selected_source_key() ||
               rig.sources->_auto_source_selection().locked_source_key());
  EXPECT_FALSE(connector.lifecycle_paused());
  // The feeds are looked up again here, so the check holds for whichever listeners the resumed
  // probing uses.
  EXPECT_TRUE(rig.msfs().status.running && rig.xplane().status.running);
  EXPECT_EQ(rig.sources->_active_telemetry_source_label(), "AUTO");
  EXPECT_EQ(rig.sources->_active_telemetry_metadata_source(), "launcher_udp_msfs");
  // A settings change with nothing locked releases no source and resumes nothing, but the
  // profile lock is released again.
  rig.sources->_reset_auto_source_session_lock("settings_applied");
  EXPECT_EQ(rig.take_lines(), std::vector<std::string>{});
  // One entry for each reset made outside the session, in call order. The two made during it added
  // none.
  EXPECT_EQ(rig.detection.unlocks, (std::vector<std::string>{"flight_reset", "settings_applied"}));
}

// Within the second after a render the heavy views are due again only when something they
// show changed: each of these alone makes them due.
TEST(TelemetrySources, APollWhoseSampleClosedTheWindowDrawsNothingAfterIt) {
  // Consuming a sample can hold a dialog open (the start recovery's question), whose wait
  // runs Tk's loop; a close that comes in it destroys every widget the poll would draw on.
  const struct {
    const char* mode;
    const char* source;
  } cases[] = {{"msfs2024", "msfs"}, {"xplane-rref", "xplane"}, {"auto", "xplane"}};
  for (const auto& row : cases) {
    // The run with the window left open is the control: it shows that the same poll does refresh
    // the sidebar when nothing closes the window.
    for (const bool closes : {false, true}) {
      SCOPED_TRACE(std::string(row.mode) + (closes ? ", closed in the consumption" : ", window stays open"));
      SourcesRig rig(row.mode);
      rig.sources->_activate_selected_telemetry_source();
      FakeFeed& feed = std::string_view(row.source) == "msfs" ? rig.msfs() : rig.xplane();
      feed.status.running = true;
      // A few samples first, so that AUTO has chosen its source.
      for (int i = 0; i < 3; ++i) {
        feed.deliver(10.0 + i);
        rig.now += 0.5;
        rig.sources->_poll_active_telemetry_source();
      }
      // The warm-up polls consumed samples too. They are forgotten here so that the assertion
      // below sees the measured poll alone.
      rig.consumed.clear();
      feed.deliver(20.0);
      // No write count can be negative, so the comparison below fails if the hook never ran.
      int writes_at_consume = -1;
      // Installed after the warm-up, so those polls run with the window open. The write count is
      // taken before the window closes, which permits writes made ahead of the consumption and
      // catches any that follow it.
      rig.on_consume = [&] {
        writes_at_consume = rig.panel_writes;
        rig.window_open = !closes;
      };
      // Reset after the warm-up, whose polls may have drawn already.
      rig.sidebar_refreshes = rig.views.renders = 0;
      rig.now += 0.5;
      rig.sources->_poll_active_telemetry_source();
      // Exactly one sample from the expected source must be consumed. Stopping here otherwise
      // keeps the drawing checks from passing on a poll that did nothing.
      ASSERT_EQ(rig.consumed, std::vector<std::string>{row.source});
      EXPECT_EQ(rig.sidebar_refreshes, closes ? 0 : 1);
      // Writes and renders are compared only for the closed window. With the window open, the
      // sidebar refresh alone shows that the poll went on.
      if (closes) {
        EXPECT_EQ(rig.panel_writes, writes_at_consume);
        EXPECT_EQ(rig.views.renders, 0);
      }
    }
  }
}

TEST(TelemetrySources, TheHeavyViewsAreDueWithinTheSecondOnAnyChangeOfWhatTheyShow) {
  struct Case {
    const char* name;
    // Receives everything the check looks at, and each case alters a single value, so a failure
    // names the one change that went unnoticed.
    std::function<void(SourcesRig&, core::ListenerStatusView&, core::TelemetrySample&)> change;
  };
  const Case cases[] = {
      {"the listener stops",
       [](SourcesRig&, core::ListenerStatusView& s, core::TelemetrySample&) { s.running = false; }},
      {"another overlay",
       [](SourcesRig&, core::ListenerStatusView& s, core::TelemetrySample&) { s.applied_overlay_profile = "zibo"; }},
      {"a new profile generation",
       [](SourcesRig&, core::ListenerStatusView& s, core::TelemetrySample&) { s.profile_generation = 2; }},
      {"an error",
       [](SourcesRig&, core::ListenerStatusView& s, core::TelemetrySample&) { s.last_error = "socket closed"; }},
      {"the packets go stale",
       [](SourcesRig&, core::ListenerStatusView& s, core::TelemetrySample&) { s.last_packet_age_sec = 5.1; }},
      {"a new identity generation", [](SourcesRig&, core::ListenerStatusView&,
                                       core::TelemetrySample& sample) { sample.aircraft_identity_generation = 3; }},
      {"a detected profile hint", [](SourcesRig& rig, core::ListenerStatusView&,
                                     core::TelemetrySample&) { rig.detection.detected_hint = "zibo"; }},
      {"a session id",
       [](SourcesRig& rig, core::ListenerStatusView&, core::TelemetrySample&) { rig.flight.session_id = "s-1"; }},
      {"the session turns active",
       [](SourcesRig& rig, core::ListenerStatusView&, core::TelemetrySample&) { rig.flight.active = true; }},
      {"the flight runs",
       [](SourcesRig& rig, core::ListenerStatusView&, core::TelemetrySample&) { rig.flight.running = true; }},
  };
  for (const Case& row : cases) {
    // Every case starts from a new rig, since the check remembers its last render between calls.
    SCOPED_TRACE(row.name);
    SourcesRig rig("xplane-rref");
    core::ListenerStatusView status;
    status.running = true;
    status.profile_name = "default";
    status.last_packet_age_sec = 5.0;  // exactly 5 s is not stale
    core::TelemetrySample sample("xplane", 1.0);
    // The first call is due because nothing has been rendered yet. It also records the values and
    // the time, 100.0, against which the next calls are compared.
    ASSERT_TRUE(rig.sources->_xplane_heavy_ui_due("xplane", status, &sample));
    rig.now += 0.4;
    // At 100.4 with nothing changed the views are not due. Without this step the positive result
    // below could come from something other than the change.
    EXPECT_FALSE(rig.sources->_xplane_heavy_ui_due("xplane", status, &sample));
    row.change(rig, status, sample);
    // The clock has not moved since the refusal above, so elapsed time cannot be what makes the
    // views due.
    EXPECT_TRUE(rig.sources->_xplane_heavy_ui_due("xplane", status, &sample));
    // A due answer also moves the render time, here from 100.0 to 100.4, so the throttle's second
    // starts again from the change.
    EXPECT_EQ(rig.sources->_xplane_heavy_ui_last_render_monotonic(), rig.now);
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
