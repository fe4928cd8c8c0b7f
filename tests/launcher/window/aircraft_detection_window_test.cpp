// The window's aircraft detection on a real Tk root with fake listeners: the X-Plane auto
// profile sync rebuilding the listener for a detected profile, the profile context mirrored
// into the MSFS listener, and the Start gate, session identity and metadata reading the
// detection.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../core/session/session_runtime_access.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/core/flight/start_gate.hpp"
#include "support/fake_listener.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::FakeFeed;
using test::FakeListener;

// A window whose listeners are fakes (every start builds a new one) on a clock the test moves.
struct DetectionRig {
  // The window is declared last and built last, over members that must outlive it: its callbacks
  // capture the rig's address. The unique_ptr and the declared destructor leave the rig neither
  // copyable nor movable, so that address stays good.
  test::WindowScope scope;
  tk::Interp root;
  double now = 100.0;
  // One feed per listener built, oldest first. Each feed is shared with its listener, so a test
  // can still read it after the window has dropped that listener.
  std::vector<std::shared_ptr<FakeFeed>> msfs_made, xplane_made;
  std::unique_ptr<CockpitLauncherUI> window;

  // The environment switch and the settings file are put in place before bootstrap() and the
  // window's constructor run, so both are there for whichever of them reads them. A setting
  // written after construction would not test the start.
  DetectionRig(std::string_view settings_json, bool advanced) {
    if (advanced) scope.env.set("FLYVANE_V2_ADVANCED_MODE", "1");
    test::write_file(scope.dir / "launcher_settings.json", std::string(settings_json));
    CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();
    test::use_offline_update_check(collaborators);
    collaborators.schedule_startup_prompts = false;  // no assistant or notice of its own
    // Reads the member through the captured rig on each call, so the window sees the time move as
    // soon as tick() changes it.
    collaborators.monotonic_clock = [this] { return now; };
    // Runs once for every MSFS listener the window asks for. The feed takes over the profile name
    // from the configuration, which is how a test learns which profile the window chose.
    collaborators.make_msfs_listener = [this](const MsfsListenerConfig& config) {
      auto feed = std::make_shared<FakeFeed>();
      feed->key = "msfs";
      feed->offers_profile_context = true;
      feed->status.profile_name = config.profile_name;
      feed->status.freshness_state = "unknown";
      msfs_made.push_back(feed);
      return std::make_unique<FakeListener>(feed);
    };
    collaborators.make_xplane_listener = [this](const XPlaneListenerConfig& config) {
      auto feed = std::make_shared<FakeFeed>();
      feed->key = "xplane";
      // The whole configuration is kept, not just the name, so a test can check what a rebuilt
      // listener was asked to load.
      feed->xplane_config = config;
      feed->status.profile_name = config.profile_name;
      feed->status.profile_generation = config.profile_generation;
      xplane_made.push_back(feed);
      return std::make_unique<FakeListener>(feed);
    };
    window = std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
  }
  // Takes the window down while the feeds, the clock value and the Tk root its callbacks use still
  // exist.
  ~DetectionRig() { window.reset(); }
  // The newest feed, so at least one listener must have been built. Ask again after a tick instead
  // of keeping the reference, since a rebuild makes another feed the current one.
  FakeFeed& msfs() { return *msfs_made.back(); }
  FakeFeed& xplane() { return *xplane_made.back(); }
  // The clock moves before the tick runs, so the first tick of a rig already reads 100.5, not the
  // 100.0 the window was built at.
  void tick() {
    now += 0.5;
    window->_tick_runtime();
  }
  bool logged(const std::string& line) const { return test::has_line(*window, line); }
};

const char* const kZiboPayload = R"({"sim":"xplane","aircraft_ui_name":"Zibo 737-800"})";

TEST(AircraftDetectionWindow, AutoXPlaneRebuildsTheListenerOnceForTheDetectedProfile) {
  DetectionRig rig(R"({"sim_mode": "auto"})", false);
  // Construction may build more than one listener, so the rebuild is counted from here and not
  // from zero.
  const std::size_t built = rig.xplane_made.size();
  ASSERT_GE(built, 1u);
  // Six ticks carry the clock from 100.0 to 103.0 with deliveries stamped 10.0 to 15.0. xplane()
  // is asked anew on each pass, so once the listener is rebuilt the data goes to the new one and
  // the old feed falls silent.
  for (int i = 0; i < 6; ++i) {
    rig.xplane().deliver(10.0 + i);
    rig.xplane().payload = std::make_shared<const Json>(test::parse_json(kZiboPayload));
    rig.tick();
  }
  EXPECT_EQ(rig.window->_sources()._current_source_key(), "xplane");
  // Exactly one more, although the same aircraft is reported on all six passes: a detection that
  // kept rebuilding for a profile already loaded would fail here.
  ASSERT_EQ(rig.xplane_made.size(), built + 1);
  // The newest feed is now the rebuilt listener's, so this is the profile it was constructed with,
  // not one set on it later.
  EXPECT_EQ(rig.xplane().xplane_config.profile_name, "zibo");
  EXPECT_TRUE(rig.logged("X-Plane profile auto-detected: zibo. Restarting listener from default to load registered "
                         "overlay datarefs."));
  EXPECT_EQ(rig.window->_aircraft_detection().detected_profile_hint(), "zibo");
  // The reason reads old profile, arrow, new profile; the start from "default" shows that the
  // first listener was built before anything was detected.
  EXPECT_EQ(test::diagnostics_snapshot(*rig.window)["xplane_profile_application"]["reload_reason"],
            "effective_profile_changed:default->zibo");
}

TEST(AircraftDetectionWindow, TheMsfsListenerMirrorsTheLockCommitAndRelease) {
  DetectionRig rig(R"({"sim_mode": "msfs2024"})", true);
  rig.msfs().profile_context_calls.clear();  // the construction's own observations
  // No tick follows: the summary() call below is made for its effect, and its result is dropped.
  // Evaluating the detection is what passes the profile on to the listener.
  rig.msfs().payload = std::make_shared<const Json>(test::parse_json(R"({"sim":"msfs","title":"PMDG 737-800"})"));
  (void)rig.window->_aircraft_detection().summary();
  EXPECT_EQ(rig.msfs().profile_context_calls,
            (std::vector<std::string>{"context:pmdg737:open", "reconfigure:pmdg737"}));
  // Starts a fresh list, so the next comparison holds just what the lock, the commit and the
  // release cause.
  rig.msfs().profile_context_calls.clear();

  // An assertion rather than an expectation, because the commit and the release below mean nothing
  // if the lock was refused.
  ASSERT_TRUE(rig.window->_aircraft_detection().lock_for_session("s-1"));
  // No flight is flown here, so the session is marked active and its phase set to "taxi" by hand
  // before the commit is asked for.
  core::SessionRuntimeTestAccess::identity(*rig.window->_flight_session_core().session_runtime()).session_active = true;
  core::SessionRuntimeTestAccess::phase(*rig.window->_flight_session_core().session_runtime()).detected_phase = "taxi";
  rig.window->_aircraft_detection().commit_after_movement();
  rig.window->_aircraft_detection().unlock("session_complete");
  // The whole list is compared, so an extra, missing or reordered call fails. The profile is told
  // as open first, as locked once, and as open again at the end, with the profile itself the same
  // throughout.
  EXPECT_EQ(rig.msfs().profile_context_calls,
            (std::vector<std::string>{"reconfigure:pmdg737", "context:pmdg737:open", "context:pmdg737:locked",
                                      "context:pmdg737:open"}));
}

TEST(AircraftDetectionWindow, StartGateSessionIdentityAndStopMetadataReadTheDetection) {
  DetectionRig rig(R"({"sim_mode": "msfs2024"})", true);
  // The simulator names a Fenix while the connector's adapter reports a PMDG 737.
  rig.msfs().payload = std::make_shared<const Json>(
      test::parse_json(R"({"sim":"msfs","title":"A320 IAE","publisher":"Fenix","adapter_hint":"pmdg737"})"));
  // Nothing ticks between setting the payload and this question, so the gate has to take its
  // answer from the payload that is current when it is asked.
  EXPECT_EQ(rig.window->_flight_session_core().start_gate()._current_start_block_reason(),
            std::string(core::MSFS_IDENTITY_CONFLICT_REASON));

  rig.msfs().payload = std::make_shared<const Json>(test::parse_json(R"({"sim":"msfs","title":"PMDG 737-800"})"));
  // Checks just that the conflict is gone. Another reason may still block the start, since no
  // telemetry has been delivered.
  EXPECT_NE(rig.window->_flight_session_core().start_gate()._current_start_block_reason(),
            std::string(core::MSFS_IDENTITY_CONFLICT_REASON));
  // The order matters: the session's metadata is begun, the status line is refreshed, and then the
  // Tk variable is read. The status text is also streamed into the failure message.
  WindowSessionIdentity& identity = rig.window->_session_identity_state();
  (void)identity._begin_canonical_session_metadata("s-1", "f-1", rig.window->_settings()._collect_settings_from_vars(),
                                                   Json::object());
  identity._refresh_session_identity_status();
  const std::string status = test::window_var(rig.root, "session_identity_status_var");
  EXPECT_NE(status.find("Effective profile: pmdg737"), std::string::npos) << status;

  // The profile goes in as "PMDG737" and comes out as "pmdg737", and no mismatch is reported, so a
  // difference in letter case alone does not count as another profile.
  const Json stop = rig.window->_aircraft_detection().metadata().runtime_detection_metadata(rig.msfs().payload.get(),
                                                                                        "PMDG737", "msfs2024");
  EXPECT_EQ(stop["runtime_profile"], "pmdg737");
  EXPECT_EQ(stop["profile_mismatch_detected"], false);
  EXPECT_EQ(stop["aircraft_identity"]["profile_candidate"], "pmdg737");
  EXPECT_EQ(stop["aircraft_detection"]["effective_profile"], "pmdg737");
  EXPECT_FALSE(stop["sensor_capabilities"].contains("source"));  // the summary form
  // The registry's summary of the PMDG 737 on MSFS.
  EXPECT_EQ(stop["sensor_capabilities"]["profile"], "pmdg737");
  EXPECT_EQ(stop["sensor_capabilities"]["simulator"], "msfs");
  EXPECT_EQ(stop["sensor_capabilities"]["aircraft_family"], "b737");
  EXPECT_EQ(stop["sensor_capabilities"]["capability_confidence"], "medium");
}

// The MSFS listener is built with the effective profile: the hand-chosen one only where the
// advanced override allows it.
TEST(AircraftDetectionWindow, TheMsfsListenerStartsWithTheEffectiveProfile) {
  // Both passes write the same settings file and differ in the advanced switch alone. Each rig
  // lives for one pass, so the first window is gone before the second is built.
  for (const auto& [advanced, expected] : {std::pair{false, "default"}, std::pair{true, "pmdg737"}}) {
    DetectionRig rig(R"({"sim_mode": "msfs2024", "msfs_profile": "PMDG737"})", advanced);
    // Guards the front() call below, which must not be made on an empty vector.
    ASSERT_FALSE(rig.msfs_made.empty());
    // The first listener, not the newest: a later rebuild with the right profile would otherwise
    // hide a wrong start.
    EXPECT_EQ(rig.msfs_made.front()->status.profile_name, expected) << advanced;
  }
}

// Before any session holds a canonical identity, the live score's beacon evidence reads the
// detection's identity: a conflicted one counts as a transition, which withholds beacon penalties.
TEST(AircraftDetectionWindow, BeaconEvidenceBeforeASessionReadsTheDetectedIdentity) {
  DetectionRig rig(R"({"sim_mode": "msfs2024"})", true);
  // One sample serves both calls, and no switch states are passed, so the payload is the one input
  // that differs between them.
  const core::TelemetrySample sample("msfs", 1000.0);
  const Json conflicted =
      test::parse_json(R"({"sim":"msfs","title":"A320 IAE","publisher":"Fenix","adapter_hint":"pmdg737"})");
  const Json settled = test::parse_json(R"({"sim":"msfs","title":"PMDG 737-800"})");
  core::FlightSessionCore& score = rig.window->_flight_session_core();
  EXPECT_EQ(score.attach_beacon_rule_evidence(sample, &conflicted, nullptr)["transition_in_progress"], true);
  // Asked second on the same window, so it also shows that an earlier conflict does not stick once
  // the identity is settled.
  EXPECT_EQ(score.attach_beacon_rule_evidence(sample, &settled, nullptr)["transition_in_progress"], false);
}

// The beacon evidence reads the declared and runtime fields of the real capability document:
// on a profile whose beacon is declared supported, a fresh, observed switch with its ground
// context leaves the gate nothing of the matrix to withhold a penalty for.
TEST(AircraftDetectionWindow, BeaconEvidenceReadsTheRealCapabilityDocument) {
  DetectionRig rig(R"({"sim_mode": "xplane", "xplane_profile": "zibo"})", true);
  core::TelemetrySample sample("xplane", 1000.0);
  // A beacon switched off at 12 knots on the ground is the very case the moving-beacon rule is
  // about. on_ground and wow agree, so the ground evidence does not contradict itself.
  sample.aircraft_profile = "zibo";
  sample.gs_kts = 12.0;
  sample.on_ground = true;
  sample.wow = true;
  sample.beacon_on = false;
  const Json payload = test::parse_json(kZiboPayload);
  const Json switches = test::parse_json(
      R"({"beacon_on":{"state":"off","selected_source":"sim/cockpit2/switches/beacon_on","support":"supported",)"
      R"("confidence":"high","reason":"generic_dataref"}})");
  // The same record is read by the expectations below and then handed to the gate, so what is
  // checked is what the gate decides on.
  const Json record = rig.window->_flight_session_core().attach_beacon_rule_evidence(sample, &payload, &switches);
  EXPECT_EQ(record["effective_profile"], "zibo");
  const Json& beacon = record["sensor"];
  EXPECT_EQ(beacon["key"], "beacon");
  EXPECT_EQ(beacon["declared_status"], "supported");
  EXPECT_EQ(beacon["runtime_status"], "available");
  EXPECT_EQ(beacon["fresh"], true);
  EXPECT_EQ(beacon["selected_source"], "sim/cockpit2/switches/beacon_on");
  EXPECT_EQ(record["dependencies"]["beacon_on_while_moving"]["status"], "capable");
  EXPECT_EQ(record["unreliable_sensors"], Json::array());
  EXPECT_EQ(record["context"]["movement_evidence_reliable"], true);
  EXPECT_EQ(record["context"]["ground_evidence_reliable"], true);
  // The rule name has to match the dependency key checked above, "beacon_on_while_moving".
  const core::RuleEngine::GateDecision gate = core::RuleEngine::beacon_evidence_gate(record, "beacon_on_while_moving");
  // The gate may still give reasons, and an empty list passes too. What may not appear is a reason
  // about the sensor, its dependency, the movement or the ground evidence.
  for (const std::string& reason : gate.reasons) {
    // The engine evidence is the sample's own, not the matrix's.
    EXPECT_FALSE(reason.starts_with("sensor_") || reason.starts_with("dependency_") ||
                 reason.starts_with("beacon_dependency") || reason == "movement_evidence_unreliable" ||
                 reason == "ground_evidence_unreliable")
        << reason;
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
