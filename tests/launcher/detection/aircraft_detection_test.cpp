/*
 * Drives launcher::CockpitAircraftDetection through a fake window and checks which aircraft
 * profile becomes effective. Each ask reads the window's source key and latest payload, runs the
 * detection for that simulator, and mirrors the result into the MSFS listener or the X-Plane
 * profile application. A flight follows a fixed order: observe, lock provisionally, commit once
 * the aircraft moves, unlock. The fakes write down the calls they receive, so the tests can check
 * their order and number as well as the resulting profile.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection.hpp"
#include "support/json.hpp"
#include "support/published_payload.hpp"
#include "support/detection_context.hpp"

using flyvane_v2::Json;
using flyvane_v2::test::compact_text;
using flyvane_v2::test::parse_json;
namespace core = flyvane_v2::core;
namespace launcher = flyvane_v2::launcher;

namespace {

struct ContextCall {
  std::string configured;
  std::string detected;
  std::string effective;
  bool locked;
};

// Records the three updating calls in one list, so a test can check their order across methods and
// not just that they were made.
class FakeMsfsListener final : public launcher::MsfsAircraftProfileContext {
 public:
  Json ownership = Json::object();
  Json beacon = Json::object();
  Json history = Json::array();
  std::vector<std::string> calls;  // "context:<effective>:<locked>", "reconfigure:<profile>", "reset:<generation>"

  Json connector_ownership_diagnostics() const override { return ownership; }
  Json beacon_diagnostics_summary() const override { return beacon; }
  Json beacon_profile_history() const override { return history; }
  // Only the effective profile and the lock are written down; a change in the other arguments does
  // not show in the list.
  void set_aircraft_profile_context(std::string_view, const std::optional<std::string>&, std::string_view effective,
                                    bool locked, std::optional<std::int64_t>) override {
    calls.push_back("context:" + std::string(effective) + ":" + (locked ? "locked" : "open"));
  }
  void reconfigure(std::string_view profile) override { calls.push_back("reconfigure:" + std::string(profile)); }
  void reset_profile_trackers(std::string_view, std::optional<std::int64_t> generation) override {
    // A reset without a generation is written as -1.
    calls.push_back("reset:" + std::to_string(generation.value_or(-1)));
  }
};

// Has no base class: test::detection_context turns it into what the detection is constructed from.
// The window has to outlive the detection, and its fields may be changed between calls.
class FakeWindow final {
 public:
  core::LauncherSettings settings{};
  // Empty means that no simulator is selected.
  std::optional<std::string> source_key;
  bool advanced = false;
  std::shared_ptr<const Json> payload;
  core::ListenerPayload published;  // answered instead of `payload` when set
  std::vector<std::string> log;
  FakeMsfsListener msfs;
  bool has_msfs = true;
  // A real tracker and not a fake, so tests read the mirrored profile and lock from its state.
  core::XPlaneProfileApplicationTracker application{"default"};
  bool active = false;
  std::string phase = "preflight";
  std::vector<std::string> cleared;
  std::vector<std::string> identity_commits;
  int cache_resets = 0;
  std::optional<core::ListenerStatusView> xplane_status;  // none: no X-Plane listener

  core::LauncherSettings collected_settings() { return settings; }
  std::optional<std::string> current_source_key(const core::LauncherSettings&) { return source_key; }
  bool advanced_profile_override_enabled() { return advanced; }
  core::ListenerPayload active_listener_latest_payload() {
    // A published payload hides the plain one for as long as it is set, so a test uses one of the
    // two.
    return published ? published : core::ListenerPayload(payload);
  }
  void append_log(std::string_view line) { log.emplace_back(line); }
  launcher::MsfsAircraftProfileContext* msfs_profile_context() { return has_msfs ? &msfs : nullptr; }
  core::XPlaneProfileApplicationTracker* xplane_profile_application() { return &application; }
  // The same flag answers flight_running(), so a test cannot have a session without a running
  // flight.
  bool session_active() { return active; }
  std::string detected_phase() { return phase; }
  bool pre_start_buffer_has_entries() { return false; }
  void clear_pre_start_buffer(std::string_view reason, bool) { cleared.emplace_back(reason); }
  void reset_detection_caches() { ++cache_resets; }
  void commit_active_session_identity(std::string_view reason) { identity_commits.emplace_back(reason); }
  std::optional<core::ListenerStatusView> xplane_listener_status() { return xplane_status; }
  bool flight_running() { return active; }
  void start_xplane_listener_automatic() {}

  // Makes a new object on each call, even for the same text; a payload handed out earlier stays
  // unchanged.
  void show(const char* text) { payload = std::make_shared<const Json>(parse_json(text)); }
};

// Takes a saved profile for each simulator, so a test can tell which of them was picked.
core::LauncherSettings settings_for(const char* mode, const char* msfs, const char* xplane) {
  core::LauncherSettings settings;
  settings.sim_mode = mode;
  settings.msfs_profile = msfs;
  settings.xplane_profile = xplane;
  return settings;
}

// The pair is the profile and whether it counts as the pilot's own choice. A refused or absent
// choice comes back as "default" with false, not as an error.
TEST(CockpitAircraftDetection, ConfiguredProfileNeedsAdvancedModeAndASavedProfile) {
  FakeWindow window;
  launcher::CockpitAircraftDetection detection(flyvane_v2::test::detection_context(window));
  // Both simulators have a saved profile here. The "xplane" key picks " ToLiss ", which comes back
  // trimmed and lower-cased, but only once advanced mode is on.
  const core::LauncherSettings toliss = settings_for("xplane-rref", "fenix", " ToLiss ");
  EXPECT_EQ(detection.configured_profile(toliss, "xplane"), (std::pair<std::string, bool>{"default", false}));
  window.advanced = true;
  EXPECT_EQ(detection.configured_profile(toliss, "xplane"), (std::pair<std::string, bool>{"toliss", true}));
  // A saved "default", in whatever case, is no choice at all.
  EXPECT_EQ(detection.configured_profile(settings_for("xplane-rref", "fenix", "DEFAULT"), "xplane"),
            (std::pair<std::string, bool>{"default", false}));
  // In "auto" mode with no source key it is not known which saved profile applies, so neither is
  // used.
  EXPECT_EQ(detection.configured_profile(settings_for("auto", "fenix", "zibo"), std::nullopt),
            (std::pair<std::string, bool>{"default", false}));
  EXPECT_EQ(detection.configured_profile(settings_for("msfs2024", "fenix", "zibo"), "msfs"),
            (std::pair<std::string, bool>{"fenix", true}));
}

// The first flag says that a second connector is present, the second that the detected profiles
// disagree.
TEST(CockpitAircraftDetection, DuplicateConnectorStateFromOwnershipOrBeaconHistory) {
  FakeWindow window;
  launcher::CockpitAircraftDetection detection(flyvane_v2::test::detection_context(window));
  window.msfs.beacon = parse_json(R"({"duplicate_connector_active":true})");
  EXPECT_EQ(detection.duplicate_state(), (std::pair<bool, bool>{false, false}));  // ownership answered first
  // An ownership answer that is not an object is passed over, and the beacon summary and history
  // are read instead.
  window.msfs.ownership = Json::array();
  window.msfs.history = parse_json(
      R"([{"sender":{"ip":"10.0.0.1","port":1},"profile":{"detected":"fenix"}},)"
      R"({"sender":{"ip":"10.0.0.2","port":1},"profile":{"detected":" FENIX "}},{"sender":{},"profile":{"detected":"x"}}])");
  // " FENIX " and "fenix" are one profile after trimming and lower-casing, so there is no
  // disagreement. The entry with an empty sender is skipped; otherwise its "x" would count as a
  // second profile.
  EXPECT_EQ(detection.duplicate_state(), (std::pair<bool, bool>{true, false}));
  window.msfs.history.push_back(parse_json(R"({"sender":{"ip":"10.0.0.2","port":1},"profile":{"detected":"pmdg737"}})"));
  // The added entry has a known sender but another profile, and that alone raises the second flag.
  EXPECT_EQ(detection.duplicate_state(), (std::pair<bool, bool>{true, true}));
  // The beacon now reports a duplicate only within the retention time and no longer an active one,
  // and the answer stays the same.
  window.msfs.beacon = parse_json(R"({"duplicate_connector_detected_within_retention":true})");
  EXPECT_EQ(detection.duplicate_state(), (std::pair<bool, bool>{true, true}));
}

// The log line depends on a change, the mirroring does not: two equal observations give one line
// but two rounds of listener calls.
TEST(CockpitAircraftDetection, ObservationLogsOncePerChangeAndMirrorsIntoTheMsfsListener) {
  FakeWindow window;
  window.source_key = "msfs";
  window.show(R"({"title":"A320 IAE","publisher":"Fenix Simulations"})");
  launcher::CockpitAircraftDetection detection(flyvane_v2::test::detection_context(window));
  const core::LauncherSettings settings = settings_for("auto", "default", "default");
  EXPECT_EQ(detection.effective_active_profile_name(settings), "fenix");
  EXPECT_EQ(detection.effective_active_profile_name(settings), "fenix");
  ASSERT_EQ(window.log.size(), 1U);
  EXPECT_EQ(window.log[0], "Aircraft detection updated: configured=default detected=fenix effective=fenix "
                           "confidence=high reason=identity_profile locked=False.");
  // The context is set before the listener is reconfigured, in both rounds. The profile is "open"
  // since no lock was taken.
  EXPECT_EQ(window.msfs.calls, (std::vector<std::string>{"context:fenix:open", "reconfigure:fenix", "context:fenix:open",
                                                        "reconfigure:fenix"}));
  // Without a selected MSFS source no MSFS listener is updated.
  window.source_key.reset();
  window.msfs.calls.clear();
  (void)detection.summary(&settings);
  EXPECT_TRUE(window.msfs.calls.empty());
}

// Walks through one flight. A lock is provisional at first and becomes final only when a commit is
// made in a phase that counts as movement.
TEST(CockpitAircraftDetection, LockCommitAndUnlockAroundAFlight) {
  FakeWindow window;
  window.source_key = "msfs";
  window.show(R"({"title":"PMDG 737-800"})");
  launcher::CockpitAircraftDetection detection(flyvane_v2::test::detection_context(window));
  const core::LauncherSettings settings = settings_for("auto", "default", "default");
  (void)detection.effective_active_profile_name(settings);
  // Drops what the first observation left behind, so the checks below see only the calls and lines
  // of the lock.
  window.msfs.calls.clear();
  window.log.clear();
  // An empty session id is accepted and appears as "-" in the log.
  ASSERT_TRUE(detection.lock_for_session(""));
  // Locking reconfigures first and sets the context afterwards, the reverse of an observation. The
  // context still says "open" because the lock is provisional.
  EXPECT_EQ(window.msfs.calls, (std::vector<std::string>{"reconfigure:pmdg737", "context:pmdg737:open"}));
  EXPECT_EQ(window.log.back(), "Aircraft profile session state: session=- effective=pmdg737 state=provisional.");
  window.active = true;
  EXPECT_TRUE(detection.preflight_rebind_allowed());
  // The phase is trimmed and lower-cased, and fueling counts as being before movement, so the
  // commit below does nothing.
  window.phase = " Fueling ";
  detection.commit_after_movement();
  EXPECT_TRUE(window.identity_commits.empty());
  window.phase = "taxi_out";
  EXPECT_FALSE(detection.preflight_rebind_allowed());
  detection.commit_after_movement();
  detection.commit_after_movement();
  // Committing twice passes the request to the window twice, so the receiver has to cope with
  // repeats. The reason is "movement:" followed by the phase.
  EXPECT_EQ(window.identity_commits, (std::vector<std::string>{"movement:taxi_out", "movement:taxi_out"}));
  EXPECT_EQ(window.log.back(), "Aircraft profile committed after movement: phase=taxi_out effective=pmdg737.");
  EXPECT_TRUE(detection.tracker().state().profile_lock_committed);
  // The cleared log signature makes the next observation log again.
  const std::size_t lines = window.log.size();
  (void)detection.effective_active_profile_name(settings);
  // The aircraft is the same as before, so without the commit this observation would have added no
  // line.
  EXPECT_EQ(window.log.size(), lines + 1);
  window.msfs.calls.clear();
  detection.unlock("session_complete");
  // Unlocking only sets the context again; the listener keeps its profile and is not reconfigured.
  EXPECT_EQ(window.msfs.calls, (std::vector<std::string>{"context:pmdg737:open"}));
  EXPECT_FALSE(detection.tracker().state().session_locked);
}

TEST(CockpitAircraftDetection, RefusedLockAndGenerationChangeHandledOnce) {
  FakeWindow window;
  window.source_key = "msfs";
  launcher::CockpitAircraftDetection detection(flyvane_v2::test::detection_context(window));
  const core::LauncherSettings settings = settings_for("auto", "default", "default");
  // The publisher points to one aircraft and the adapter hint to another, so the identity cannot
  // be reconciled and the lock below is refused.
  window.show(R"({"title":"A320 IAE","publisher":"Fenix","adapter_hint":"pmdg737"})");
  (void)detection.effective_active_profile_name(settings);
  EXPECT_FALSE(detection.lock_for_session("s-1"));
  EXPECT_EQ(window.log.back(), "Aircraft profile lock blocked: MSFS identity reconciliation is not ready for Start.");

  // The first generation seen is only the starting point and clears nothing.
  window.show(R"({"title":"PMDG 737","identity_generation":1})");
  (void)detection.effective_active_profile_name(settings);
  window.show(R"({"title":"PMDG 737","identity_generation":2})");
  (void)detection.effective_active_profile_name(settings);
  (void)detection.effective_active_profile_name(settings);
  // One entry after three observations with a generation: the step from 1 to 2 is handled once,
  // and the repeated ask with generation 2 adds nothing. The cache reset below follows the same
  // rule.
  EXPECT_EQ(window.cleared, (std::vector<std::string>{"aircraft_identity_generation_changed"}));
  EXPECT_EQ(window.cache_resets, 1);
  EXPECT_EQ(window.log.back(), "Aircraft exact identity invalidated: reason=exact_identity_invalidated_by_generation_change "
                               "old_generation=1 new_generation=2.");
  // Looks for the reset anywhere in the list, because context and reconfigure calls from the
  // observations stand around it.
  EXPECT_NE(std::find(window.msfs.calls.begin(), window.msfs.calls.end(), "reset:2"), window.msfs.calls.end());
}

TEST(CockpitAircraftDetection, TheHintIsTheObservedProfileAndStartsAfreshWithANewGeneration) {
  FakeWindow window;
  window.source_key = "msfs";
  launcher::CockpitAircraftDetection detection(flyvane_v2::test::detection_context(window));
  window.show(R"({"title":"PMDG 737-800","identity_generation":1})");
  // A payload waiting in the window gives no hint until an update has been made with it.
  EXPECT_EQ(detection.detected_profile_hint(), std::nullopt);
  detection.update_detected_profile_hint(core::ListenerPayload(window.payload));
  EXPECT_EQ(detection.detected_profile_hint(), "pmdg737");
  // The new aircraft's first observation drops what the old one's showed.
  window.show(R"({"title":"PMDG 737-800","identity_generation":2})");
  (void)detection.effective_active_profile_name(settings_for("auto", "default", "default"));
  EXPECT_EQ(window.cache_resets, 1);
  // The title did not change, so the hint was dropped for the new generation alone. Asking for the
  // effective profile does not set it again; that takes another update.
  EXPECT_EQ(detection.detected_profile_hint(), std::nullopt);
}

// Follows one X-Plane flight in which the aircraft changes twice before the lock, and checks that
// the profile application keeps up with the detection.
TEST(CockpitAircraftDetection, TrustedXPlaneDetectionPrecedenceAndApplicationMirror) {
  FakeWindow window;
  window.source_key = "xplane";
  launcher::CockpitAircraftDetection detection(flyvane_v2::test::detection_context(window));
  const core::LauncherSettings settings = settings_for("auto", "default", "default");
  window.show(R"({"aircraft_ui_name":"Zibo 737-800"})");
  EXPECT_EQ(detection.effective_active_profile_name(settings), "zibo");
  // An observation carries the application's state, while the plain summary leaves it out.
  EXPECT_TRUE(detection.observe(settings, window.payload.get()).contains("xplane_profile_application"));
  EXPECT_FALSE(detection.summary(&settings).contains("xplane_profile_application"));
  EXPECT_EQ(window.application.state().detected_profile.value_or("-"), "zibo");
  // Any Citation identity: the C750 result is the trusted detection.
  const std::uint64_t zibo_version = detection.detection_summaries_version();
  window.show(R"({"aircraft_icao":"C680","aircraft_ui_name":"Citation Sovereign"})");
  // The aircraft belongs to the family but is another variant, so the result is "default" and the
  // reason is kept in the C750 summary.
  EXPECT_EQ(detection.effective_active_profile_name(settings), "default");
  EXPECT_EQ(detection.c750_detection_summary()["reason"], "different_citation_variant");
  // A keeper of the summaries' copies learns that they changed, and that asking again changes nothing.
  const std::uint64_t citation_version = detection.detection_summaries_version();
  // Only equality of the versions matters here; the test relies on no order between them.
  EXPECT_NE(citation_version, zibo_version);
  (void)detection.effective_active_profile_name(settings);
  EXPECT_EQ(detection.detection_summaries_version(), citation_version);
  window.show(R"({"aircraft_icao":"C750","aircraft_ui_name":"Citation X"})");
  EXPECT_EQ(detection.effective_active_profile_name(settings), "c750");
  // A provisional lock leaves the X-Plane profile application unlocked; the commit locks it.
  ASSERT_TRUE(detection.lock_for_session("s-2"));
  EXPECT_FALSE(window.application.state().session_locked);
  window.active = true;
  window.phase = "taxi_out";
  detection.commit_after_movement();
  EXPECT_TRUE(window.application.state().session_locked);
  // The MSFS listener exists in this window but received nothing during the whole X-Plane flight.
  EXPECT_TRUE(window.msfs.calls.empty());
  detection.unlock("session_complete");
  EXPECT_FALSE(window.application.state().session_locked);
}

// Checks the rule as a free function: a detection wins, otherwise a "toliss" listener keeps its
// profile unless the reason speaks against it, and "default" is the answer in the other cases.
TEST(CockpitAircraftDetection, TolissRetentionKeepsTheListenersTolissOnlyForFailedDetections) {
  struct Row {
    std::optional<std::string_view> detected;
    std::optional<std::string_view> reason;
    std::optional<std::string_view> runtime;
    const char* expected;
  };
  // The names and the reason are trimmed and lower-cased before they are compared. A missing,
  // empty or family-fallback reason means that nothing better is known, so "toliss" stays. An
  // identity conflict is evidence of another aircraft and gives "default", as does a listener
  // running "zibo" or no listener profile.
  const Row rows[] = {
      {" Zibo ", "identity_missing", "toliss", "zibo"},
      {std::nullopt, " Identity_Missing ", " ToLiss ", "toliss"},
      {std::nullopt, "identity_present_without_exact_match", "toliss", "toliss"},
      {std::nullopt, "identity_family_fallback:airbus", "toliss", "toliss"},
      {std::nullopt, "probe_only_family_fallback:airbus", "toliss", "toliss"},
      {std::nullopt, std::nullopt, "toliss", "toliss"},
      {"", "", "toliss", "toliss"},
      {std::nullopt, "identity_conflict:toliss_a339", "toliss", "default"},
      {std::nullopt, "identity_missing", "zibo", "default"},
      {std::nullopt, "identity_missing", std::nullopt, "default"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.reason.value_or("(none)")) + " on " + std::string(row.runtime.value_or("(none)")));
    EXPECT_EQ(launcher::resolve_xplane_runtime_profile_with_toliss_retention(row.detected, row.reason, row.runtime),
              row.expected);
  }
}

// A rebuilt listener publishes before it has collected the identity again: the ToLiss it was
// built for stays the effective profile, unless a lock or the pilot's override decides.
TEST(CockpitAircraftDetection, EffectiveProfileRetainsTheTolissListenerWhileItsIdentityIsMissing) {
  FakeWindow window;
  window.source_key = "xplane";
  launcher::CockpitAircraftDetection detection(flyvane_v2::test::detection_context(window));
  const core::LauncherSettings settings = settings_for("auto", "default", "default");
  // The payload has a position but no aircraft name, which is what makes the detection come back
  // empty.
  window.show(R"({"sim/flightmodel/position/latitude": 47.45, "aircraft_identity_state": "collecting"})");
  EXPECT_EQ(detection.effective_active_profile_name(settings), "default");  // no X-Plane listener
  window.xplane_status = core::ListenerStatusView{};
  window.xplane_status->profile_name = "toliss";
  EXPECT_EQ(detection.effective_active_profile_name(settings), "toliss");
  // Only "toliss" is retained; with the same payload, another listener profile falls back to
  // "default".
  window.xplane_status->profile_name = "zibo";
  EXPECT_EQ(detection.effective_active_profile_name(settings), "default");
  // A detection wins over the listener's profile.
  window.xplane_status->profile_name = "toliss";
  window.show(R"({"aircraft_ui_name":"Zibo 737-800"})");
  EXPECT_EQ(detection.effective_active_profile_name(settings), "zibo");
  // The pilot's saved profile in advanced mode is the effective one.
  window.show(R"({"sim/flightmodel/position/latitude": 47.45, "aircraft_identity_state": "collecting"})");
  // The listener still runs "toliss" here, so the result shows that the saved profile comes before
  // retention.
  window.advanced = true;
  EXPECT_EQ(detection.effective_active_profile_name(settings_for("auto", "default", "ff777")), "ff777");
  window.advanced = false;
  EXPECT_EQ(detection.effective_active_profile_name(settings), "toliss");
  // A session locked on the tracker's "default" stays there.
  ASSERT_TRUE(detection.lock_for_session("s-1"));
  // Listener and payload are the same as just before the lock, so only the lock turns "toliss"
  // into "default". Once it is released, the retained profile returns.
  EXPECT_EQ(detection.effective_active_profile_name(settings), "default");
  detection.unlock("session_complete");
  EXPECT_EQ(detection.effective_active_profile_name(settings), "toliss");
  // Outside X-Plane nothing is retained.
  window.source_key = "msfs";
  // The X-Plane status still names "toliss", but it no longer counts once the source is another
  // simulator.
  EXPECT_EQ(detection.effective_active_profile_name(settings), "default");
}

// The simulator is X-Plane when its name folds (trimmed, lower-cased) to one starting "xplane".
TEST(CockpitAircraftDetection, SimulatorNamesThatFoldToXPlaneTakeTheTrustedDetection) {
  struct Row {
    const char* source_key;
    const char* effective;
  };
  // The trimming includes the no-break space as well as tabs and blanks. "xplan" is too short and
  // "x-plane" has a hyphen in the way, so neither starts with "xplane", and the aircraft name in
  // the payload is then not used.
  const Row rows[] = {{"xplane", "zibo"}, {"XPlane-RREF", "zibo"}, {" xplane", "zibo"}, {"\txplane\u00a0", "zibo"},
                      {"\u00a0XPLANE", "zibo"}, {"xplan", "default"}, {"x-plane", "default"}, {"msfs", "default"},
                      {"", "default"}};
  const core::LauncherSettings settings = settings_for("auto", "default", "default");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source_key);
    // A new window and detection for each row, so a profile found in one row cannot carry over
    // into the next.
    FakeWindow window;
    window.source_key = row.source_key;
    window.show(R"({"aircraft_ui_name":"Zibo 737-800"})");
    launcher::CockpitAircraftDetection detection(flyvane_v2::test::detection_context(window));
    EXPECT_EQ(detection.effective_active_profile_name(settings), row.effective);
  }
}

TEST(CockpitAircraftDetection, PublishedXPlanePayloadIsDetectedFromItsTypedFreshnessLeftUnwritten) {
  FakeWindow window;
  window.source_key = "xplane";
  launcher::CockpitAircraftDetection detection(flyvane_v2::test::detection_context(window));
  const core::LauncherSettings settings = settings_for("auto", "default", "default");
  const char* probes[] = {"1-sim/ckpt/passSignsNosmockingSwitch/anim", "1-sim/lights/seatbelt_sign",
                          "1-sim/ckpt/spoilerLever/stat", "1-sim/ckpt/landingLightLeftSwitch/anim"};
  Json members =
      parse_json(R"({"aircraft_author":"FlightFactor","aircraft_ui_name":"Boeing 777",)"
                 R"("_aircraft_identity":{"state":"stable","identity_generation":2,"profile_probe_generation":2}})");
  // Every probe has a value in both rounds, so the rounds differ only in how fresh one of them is.
  for (const char* probe : probes) members[probe] = 0;
  // The exact FlightFactor 777 needs every runtime probe current: a stale one, or freshness
  // read as absent, leaves it undetected.
  for (const bool all_fresh : {true, false}) {
    const auto payload = flyvane_v2::test::published_payload(
        members, {{probes[0], true}, {probes[1], true}, {probes[2], all_fresh}, {probes[3], true}});
    window.published = core::ListenerPayload(payload);
    // The second round uses the same detection that has just found "ff777", so a stale probe also
    // has to take an earlier result back.
    EXPECT_EQ(detection.effective_active_profile_name(settings), all_fresh ? "ff777" : "default");
    // Passing the payload directly gives the same profile as letting the detection fetch it from
    // the window.
    EXPECT_EQ(detection.observe(settings, window.published)["effective_profile"], all_fresh ? "ff777" : "default");
    // Both asks have to work from the typed payload without having its JSON value written.
    EXPECT_FALSE(payload->value_written());
  }
}

TEST(CockpitAircraftDetection, NextPublishedPayloadThatReadsTheSameObservesAsOneReadWhole) {
  // Two windows see the same X-Plane stream, one as published payloads (a next payload that
  // reads the same is not read again), one as whole JSON (every payload read): their
  // summaries, time stamps included, and their histories stay the same at every step.
  const char* transponder = "laminar/B738/knob/transponder_pos";
  const Json base = parse_json(
      R"({"aircraft_icao":"B738","aircraft_ui_name":"Boeing 737-800","manufacturer":"Boeing","ts":1.0,)"
      R"("laminar/B738/knob/transponder_pos":3,"laminar/B738/flt_ctrls/speedbrake_arm":1,)"
      R"("_aircraft_identity":{"state":"stable","identity_generation":2,"profile_probe_generation":2}})");
  // Copies the base and replaces one member, so each step of the stream differs from the base in a
  // single place. The base is captured by reference and has to outlive the lambda.
  const auto with = [&](const char* key, Json value) {
    Json out = base;
    out[key] = std::move(value);
    return out;
  };
  // Some steps change only the time stamp, others a member of the identity. The transponder step
  // turns the integer 3 into 3.0, an equal number of another JSON type, and the last two steps
  // repeat the base unchanged.
  const std::vector<Json> stream{base, with("ts", 2.0), with("manufacturer", "Laminar"), with("ts", 3.0),
                                 with("aircraft_ui_name", "Zibo 737-800"), with(transponder, 3.0), base, base};
  // Each clock moves on one second per reading, starting at 1700000001. If one detection read its
  // clock more often than the other, their time stamps would drift apart and the comparison would
  // fail. The counter is shared so that copies of a clock continue the same count.
  const auto ticking = [] {
    return [at = std::make_shared<int>(0)] {
      return flyvane_v2::iso_time::SystemTime{} + std::chrono::seconds(1700000000 + ++*at);
    };
  };
  FakeWindow carried_window;
  FakeWindow whole_window;
  launcher::CockpitAircraftDetection carried(flyvane_v2::test::detection_context(carried_window), ticking());
  launcher::CockpitAircraftDetection whole(flyvane_v2::test::detection_context(whole_window), ticking());
  const core::LauncherSettings settings = settings_for("auto", "default", "default");
  for (FakeWindow* window : {&carried_window, &whole_window}) window->source_key = "xplane";
  for (std::size_t step = 0; step < stream.size(); ++step) {
    const std::vector<std::pair<const char*, bool>> fresh{{transponder, true}, {"aircraft_icao", true}};
    // Only the carried window gets this payload. The other side builds its own equal one, because
    // it calls json() on it, which must not touch the payload whose unwritten state is checked
    // below.
    const auto published = flyvane_v2::test::published_payload(stream[step], fresh, 1700000000.5 + step, 0.1);
    carried_window.published = core::ListenerPayload(published);
    whole_window.payload =
        std::make_shared<const Json>(flyvane_v2::test::published_payload(stream[step], fresh, 1700000000.5 + step, 0.1)->json());
    // Each payload is asked for twice, as the poll and the point do.
    for (int ask = 0; ask < 2; ++ask) {
      EXPECT_EQ(compact_text(carried.observe(settings, carried_window.published)),
                compact_text(whole.observe(settings, core::ListenerPayload(whole_window.payload))))
          << "step " << step;
    }
    // The summaries could agree while one side had recorded an extra change, so the histories are
    // compared too.
    EXPECT_EQ(compact_text(carried.tracker().history()), compact_text(whole.tracker().history())) << "step " << step;
    EXPECT_FALSE(published->value_written());
  }
}

}  // namespace
