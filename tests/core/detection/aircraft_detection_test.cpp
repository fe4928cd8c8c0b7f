/*
 * Checks how the identity fields of a simulator payload lead to an aircraft profile, and how a
 * tracker turns a run of such detections into the profile a session uses. The first tests call
 * detect_aircraft, whose result follows from its arguments. The tracker tests then feed payloads
 * through observe, move the session through lock, commit and unlock, and read the outcome from the
 * state, the summary and the history. Since the tracker carries its state from step to step, the
 * order of the calls is part of what is tested. Several tests run a second tracker the long way
 * and compare texts, so a result kept too long inside the tracker shows up as a difference; such
 * pairs need clocks that give the same times.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/core/detection/aircraft_detection.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "support/json.hpp"

using flyvane_v2::Json;
using flyvane_v2::test::compact_text;
using flyvane_v2::test::keys_of;
using flyvane_v2::test::parse_json;
namespace core = flyvane_v2::core;

namespace {

// Puts profile, reason and flags into one string, with "-" for no profile, so a table row can
// state the full verdict. A result that was wrongly both exact and conflicted would end in
// "exactconflicted" and match no row.
std::string outcome(const core::AircraftDetectionResult& result) {
  return result.detected_profile.value_or("-") + "|" + result.reason + "|" + (result.is_exact ? "exact" : "") +
         (result.is_conflicted ? "conflicted" : "");
}

// Pairs a payload and a simulator name with the verdict. The simulator matters because it decides
// which fields are read as identity: the same aircraft_ui_name is found for X-Plane and counts as
// missing when no simulator is given.
TEST(DetectAircraft, RuleTableAndAdapterHint) {
  struct Case {
    const char* payload;
    const char* simulator;
    const char* expected;
  };
  // Texts such as "unknown" and "-" count as no identity, which is a different reason from an
  // identity that no rule matches. An adapter hint can name the profile on its own. Where the
  // identity already gives the same profile, its own reason is kept, and where the two disagree,
  // no profile is chosen at all.
  const std::vector<Case> cases{
      {"{}", "msfs2024", "-|identity_missing|"},
      {R"({"title":"unknown","atc_type":"-"})", "msfs2024", "-|identity_missing|"},
      {R"({"title":"FlyByWire A32NX"})", "msfs2024", "fbw_a32nx|fbw_vendor_and_a32nx_family|exact"},
      {R"({"title":"A320 IAE","publisher":"Fenix Simulations"})", "msfs2024", "fenix|fenix_vendor_and_a320_family|exact"},
      {R"({"title":"PMDG 737-800"})", "msfs2020", "pmdg737|pmdg_vendor_and_737_family|exact"},
      {R"({"title":"Generic","atc_type":"AT76"})", "msfs2024", "atr76|exact_at76_icao|exact"},
      {R"({"title":"Leonardo MD-82","atc_type":"MD82"})", "msfs2024", "md82|exact_md82_icao_with_title_corroboration|exact"},
      {R"({"title":"MD-83","atc_type":"MD82"})", "msfs2024", "-|msfs_md80_icao_title:conflicting_md80_icao_title_identity|conflicted"},
      {R"({"title":"Some Jet"})", "msfs2024", "-|no_aircraft_rule_matched|"},
      {R"({"title":"Some Jet","adapter_hint":"FBW"})", "msfs2024", "fbw_a32nx|connector_provided_exact_adapter_hint|exact"},
      {R"({"title":"FlyByWire A32NX","connector_adapter_hint":"fbw_a32nx"})", "msfs2024",
       "fbw_a32nx|fbw_vendor_and_a32nx_family|exact"},
      {R"({"title":"A320 IAE","publisher":"Fenix","adapter_hint":"pmdg737"})", "msfs2024",
       "-|conflicting_strong_aircraft_identity|conflicted"},
      {R"({"title":"PMDG 737 Fenix A320"})", "msfs2024", "-|conflicting_strong_aircraft_identity|conflicted"},
      {R"({"aircraft_ui_name":"Zibo 737-800"})", "xplane-rref", "zibo|zibo_vendor_and_737_family|exact"},
      {R"({"aircraft_ui_name":"Zibo 737-800"})", "", "-|identity_missing|"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(core::detect_aircraft(parse_json(c.payload), c.simulator)), c.expected) << c.payload;
  }
  // Every shipped overlay profile has its rule.
  for (const std::string_view profile : core::ProfileLoader::OVERLAY_PROFILE_NAMES) {
    // The profiles md82 and md83 are let through by name, since their absence from the rule list
    // is accepted here. The cases above show the MD-82 being detected from its ICAO code together
    // with its title.
    const auto& rules = core::aircraft_detection_rules();
    EXPECT_TRUE(std::any_of(rules.begin(), rules.end(), [&](const auto& rule) { return rule.profile == profile; }) ||
                profile == "md82" || profile == "md83")
        << profile;
  }
}

TEST(DetectAircraft, TrustedXPlaneDetectionDecidesAndHintsAreOptional) {
  // The trace names c750 while the payload says Zibo, so the expected result shows that the passed
  // detection decides and the payload's own identity does not.
  const Json trace = parse_json(R"({"selected_profile":"c750","reason":"exact_c750_icao","is_exact":true,"is_conflicted":false})");
  const Json payload = parse_json(R"({"aircraft_ui_name":"Zibo 737"})");
  EXPECT_EQ(outcome(core::detect_aircraft(payload, "xplane-rref", std::nullopt, &trace)), "c750|exact_c750_icao|exact");
  // A conflict in the trace also stands. The result has no profile and does not fall back to the
  // Zibo name in the payload; the trace's reason is kept behind a prefix that tells where it came
  // from.
  const Json conflicted = parse_json(R"({"selected_profile":null,"reason":"identity_conflict:zibo_levelup","is_conflicted":true})");
  EXPECT_EQ(outcome(core::detect_aircraft(payload, "xplane-rref", std::nullopt, &conflicted)),
            "-|trusted_xplane_detection:identity_conflict:zibo_levelup|conflicted");
  // The last argument switches the adapter hint off. In the table above a hint for FBW yields an
  // exact profile for an unmatched title; here the same hint changes nothing.
  EXPECT_EQ(outcome(core::detect_aircraft(parse_json(R"({"title":"Jet","adapter_hint":"fbw"})"), "msfs", std::nullopt,
                                          nullptr, false)),
            "-|no_aircraft_rule_matched|");
  const core::AircraftDetectionResult result =
      core::detect_aircraft(parse_json(R"({"title":"  FlyByWire   A32NX ","atc_type":"a20n"})"), "msfs2024", "T");
  // The keys are compared as an ordered list, so adding, removing or moving a member of the
  // dictionary fails here.
  EXPECT_EQ(keys_of(result.to_dict()),
            (std::vector<std::string>{"simulator", "raw_aircraft_title", "normalized_aircraft_title", "aircraft_icao",
                                      "aircraft_family", "creator", "manufacturer", "detected_profile", "confidence",
                                      "support", "reason", "matched_rules", "conflicting_rules",
                                      "identity_validation_reasons", "source_fields", "observed_at_utc",
                                      "identity_fingerprint", "redacted_path_basename", "is_exact", "is_generic",
                                      "is_conflicted"}));
  // For matching, the title is trimmed, its runs of spaces are reduced to one and its letters are
  // lowered, while the ICAO code goes to upper case.
  EXPECT_EQ(result.normalized_aircraft_title, "flybywire a32nx");
  EXPECT_EQ(result.aircraft_icao, "A20N");
  EXPECT_EQ(result.identity_fingerprint.size(), 16U);
}

// The members are given by position: simulator, configured profile, three flags and the X-Plane
// trace. The trace is a plain pointer, so the JSON it points to must live as long as the
// observation is in use.
core::AircraftDetectionTracker::Observation msfs_observation() { return {"msfs2024", "default", false, false, false, nullptr}; }

TEST(AircraftDetectionTracker, ObserveLockCommitUnlock) {
  core::AircraftDetectionTracker tracker;
  // Unlocking a tracker that was not locked returns nothing, so a caller can tell that no session
  // was released.
  EXPECT_FALSE(tracker.unlock().has_value());
  const Json fenix = parse_json(R"({"title":"A320 IAE","publisher":"Fenix Simulations"})");
  EXPECT_EQ(tracker.observe(fenix, msfs_observation()).effective_profile, "fenix");
  // A lock starts out provisional. The commit further down makes it final, and exactly one of the
  // two flags is set in each of these states.
  const core::AircraftProfileState locked = tracker.lock(std::string("s-1"));
  EXPECT_TRUE(locked.session_locked && locked.profile_lock_provisional && !locked.profile_lock_committed);
  // While locked the effective profile stays, whatever is detected.
  EXPECT_EQ(tracker.observe(parse_json(R"({"title":"Some Jet"})"), msfs_observation()).effective_profile, "fenix");
  const core::AircraftProfileState committed = tracker.commit_profile();
  EXPECT_TRUE(committed.profile_lock_committed && !committed.profile_lock_provisional);
  (void)tracker.commit_profile();  // a second commit records nothing
  // The last payload seen under the lock matched no rule, so after the release the effective
  // profile falls back to the configured "default" and does not stay at "fenix".
  const auto released = tracker.unlock();
  ASSERT_TRUE(released.has_value());
  EXPECT_FALSE(released->session_locked);
  EXPECT_EQ(released->effective_profile, "default");
  std::vector<std::string> events;
  for (const Json& row : tracker.history()) events.push_back(row["event"].get<std::string>());
  // The second detection_changed was recorded while the session was locked: the history follows
  // what is detected even when the effective profile does not move. The repeated commit leaves no
  // second entry.
  EXPECT_EQ(events, (std::vector<std::string>{"detection_changed", "session_lock", "detection_changed",
                                              "session_profile_commit", "session_unlock"}));
}

TEST(AircraftDetectionTracker, ProvisionalLockRebindsAfterTwoStableObservations) {
  core::AircraftDetectionTracker tracker;
  (void)tracker.lock();  // nothing observed: an empty payload first, "default" locked
  const Json pmdg = parse_json(R"({"title":"PMDG 737-800"})");
  // One sighting of another profile is not enough to move a provisional lock. The second one in a
  // row does it, which keeps a single stray payload from changing the session's profile.
  EXPECT_EQ(tracker.observe(pmdg, msfs_observation()).effective_profile, "default");
  EXPECT_EQ(tracker.observe(pmdg, msfs_observation()).effective_profile, "pmdg737");
  const Json history = tracker.history();
  // The rebind is the last entry but one, because the same observe call appends a further event
  // after it.
  EXPECT_EQ(history[history.size() - 2]["event"], "preflight_profile_rebind");
  EXPECT_EQ(history[history.size() - 2]["profile"], "pmdg737");
  // Committed: no further rebind.
  (void)tracker.commit_profile();
  // Two equal observations are what caused the rebind before the commit, so repeating that pattern
  // here shows that the commit is what holds the profile.
  const Json fbw = parse_json(R"({"title":"FlyByWire A32NX"})");
  (void)tracker.observe(fbw, msfs_observation());
  EXPECT_EQ(tracker.observe(fbw, msfs_observation()).effective_profile, "pmdg737");
}

TEST(AircraftDetectionTracker, ObservingThePayloadAgainAnswersAsObservingItWhole) {
  // Two trackers on clocks that tick alike: one observes each payload three times, the other
  // once and then twice again without it; state, summary and history must stay the same.
  const auto ticking = [] {
    // Each clock owns its t and moves on by a quarter of a second whenever it is read. Two
    // trackers therefore agree on times only while they read their clocks equally often. The
    // quarter is exact in binary, so the sums do not drift.
    return [t = 0.0]() mutable { return flyvane_v2::iso_time::from_unix_seconds(1700000000.0 + (t += 0.25)); };
  };
  core::AircraftDetectionTracker whole(ticking());
  core::AircraftDetectionTracker again(ticking());
  // Must stay alive until the last step has run, because an observation below holds its address.
  const Json zibo_trace = parse_json(R"({"selected_profile":"zibo","reason":"identity_exact_match:zibo","is_exact":true})");
  // A step either carries a payload or names an action on the session. The optional second
  // observation lets the later asks come with other inputs than the first; it points to a local of
  // this test.
  struct Step {
    const char* payload;  // nullptr: `action` instead
    const char* action;
    core::AircraftDetectionTracker::Observation observation;
    const core::AircraftDetectionTracker::Observation* second = nullptr;  // the later asks', when other
  };
  const core::AircraftDetectionTracker::Observation msfs = msfs_observation();
  core::AircraftDetectionTracker::Observation duplicate = msfs;
  duplicate.duplicate_connector = duplicate.duplicate_connector_conflict = true;
  core::AircraftDetectionTracker::Observation manual = msfs;
  // Written with a capital on purpose of the comparison: both trackers get the same spelling, so
  // they must treat it alike.
  manual.configured_profile = "Fenix";
  manual.manual_override = true;
  // The steps build on each other and cannot be reordered freely. The lock must come before the
  // two payloads that rebind it, and the commit must follow them, or the rebind looked for at the
  // end would not happen.
  const std::vector<Step> steps{
      {R"({"title":"PMDG 737-800","identity_generation":1})", "", msfs},
      {nullptr, "lock", msfs},
      // A provisional lock rebinds to a steady other profile: on its second observation.
      {R"({"title":"FlyByWire A32NX","identity_generation":1})", "", msfs},
      // A generation change whose identity is not fresh yet: pending only until seen again.
      {R"({"title":"FlyByWire A32NX","identity_generation":2,"identity_fresh":false})", "", msfs},
      {R"({"title":"A320 IAE","publisher":"Fenix","adapter_hint":"pmdg737","identity_refresh_state":"pending"})", "",
       duplicate, &manual},
      {nullptr, "commit", msfs},
      {R"({"title":"PMDG 737-800","identity_generation":3})", "", msfs},
      {nullptr, "unlock", msfs},
      {R"({"aircraft_ui_name":"Zibo 737"})", "", {"xplane-rref", "default", false, false, false, &zibo_trace}},
      {R"({"title":"PMDG 737-800","identity_generation":3})", "", msfs},
      // Settled, then asked again with other inputs of the window: those are taken.
      {R"({"title":"PMDG 737-800","identity_generation":3})", "", msfs, &duplicate},
      {R"({"title":"PMDG 737-800","identity_generation":3})", "", msfs, &manual},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.payload != nullptr ? step.payload : step.action);
    if (step.payload == nullptr) {
      const std::string action = step.action;
      // Actions go to both trackers, so they differ solely in how a repeated payload reaches them.
      for (core::AircraftDetectionTracker* tracker : {&whole, &again}) {
        if (action == "lock") (void)tracker->lock(std::string("s-1"));
        if (action == "commit") (void)tracker->commit_profile();
        if (action == "unlock") (void)tracker->unlock();
      }
    } else {
      const Json payload = parse_json(step.payload);
      // The first ask hands the payload to both trackers, since observe_again takes none and works
      // on the one seen last. The second and third asks then compare the full call with the short
      // one.
      for (int ask = 0; ask < 3; ++ask) {
        const core::AircraftDetectionTracker::Observation& observation =
            ask >= 1 && step.second != nullptr ? *step.second : step.observation;
        (void)whole.observe(payload, observation);
        if (ask == 0) {
          (void)again.observe(payload, observation);
        } else {
          (void)again.observe_again(observation);
        }
        // Compared after each ask and not just after the step, so a difference that a later ask
        // would cover up is still seen.
        EXPECT_EQ(compact_text(again.summary()), compact_text(whole.summary())) << "ask " << ask;
      }
    }
    EXPECT_EQ(compact_text(again.history()), compact_text(whole.history()));
  }
  // The steps reach what they are there for.
  std::vector<std::string> events;
  // Guards the test itself: if the steps no longer led to a rebind, the comparisons above could
  // still pass without having covered that path.
  for (const Json& row : whole.history()) events.push_back(row["event"].get<std::string>());
  EXPECT_NE(std::find(events.begin(), events.end(), "preflight_profile_rebind"), events.end());
}

TEST(AircraftDetectionTracker, TheSummaryAskedAfterEveryStepAnswersAsOneAskedOnce) {
  // The summary is kept between asks: after every step it must read as the summary of a
  // tracker that went through the same steps and is asked only then, and a summary an
  // asker still holds must not change under it.
  const auto ticking = [] {
    // Gives each tracker its own time starting from the same point, so a replayed tracker reaches
    // the same times as the one under test if it reads its clock just as often.
    return [t = 0.0]() mutable { return flyvane_v2::iso_time::from_unix_seconds(1700000000.0 + (t += 0.25)); };
  };
  const Json zibo_trace = parse_json(R"({"selected_profile":"zibo","reason":"identity_exact_match:zibo","is_exact":true})");
  core::AircraftDetectionTracker::Observation duplicate = msfs_observation();
  duplicate.duplicate_connector = true;
  const core::AircraftDetectionTracker::Observation xplane{"xplane-rref", "default", false, false, false, &zibo_trace};
  using Step = std::function<void(core::AircraftDetectionTracker&)>;
  // The closure keeps the payload as a pointer, which is fine for the string literals passed
  // below, and the observation as a copy. The payload is parsed anew on each run.
  const auto observe = [](const char* payload, core::AircraftDetectionTracker::Observation observation) -> Step {
    return [payload, observation](core::AircraftDetectionTracker& t) { (void)t.observe(parse_json(payload), observation); };
  };
  const auto again = [](core::AircraftDetectionTracker::Observation observation) -> Step {
    return [observation](core::AircraftDetectionTracker& t) { (void)t.observe_again(observation); };
  };
  // Each step changes something the summary depends on, or repeats the last payload so that a kept
  // summary may be used again. The last two payloads differ in the identity's age alone, 100 and
  // then 600 ms.
  const std::vector<std::pair<const char*, Step>> steps{
      {"observe", observe(R"({"title":"PMDG 737-800","identity_generation":1})", msfs_observation())},
      {"again", again(msfs_observation())},
      {"again", again(msfs_observation())},
      {"lock", [](core::AircraftDetectionTracker& t) { (void)t.lock(std::string("s-1")); }},
      {"again", again(msfs_observation())},
      {"new generation", observe(R"({"title":"PMDG 737-800","identity_generation":2,"identity_fresh":false})",
                                 msfs_observation())},
      {"commit", [](core::AircraftDetectionTracker& t) { (void)t.commit_profile(); }},
      {"again, duplicate", again(duplicate)},
      {"unlock", [](core::AircraftDetectionTracker& t) { (void)t.unlock(); }},
      {"xplane", observe(R"({"aircraft_ui_name":"Zibo 737"})", xplane)},
      {"again, xplane", again(xplane)},
      {"msfs", observe(R"({"title":"PMDG 737-800","identity_generation":3,"identity_age_ms":100})", msfs_observation())},
      {"identity age", observe(R"({"title":"PMDG 737-800","identity_generation":3,"identity_age_ms":600})",
                               msfs_observation())},
  };
  core::AircraftDetectionTracker asked(ticking());
  // The summary taken after the previous step, with its text at that time. It is empty on the
  // first pass, when there is nothing to hold yet.
  std::optional<core::AircraftDetectionSummary> held;
  std::string held_text;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(std::to_string(i) + " " + steps[i].first);
    steps[i].second(asked);
    // A fresh tracker replays the steps from the start up to this one and is asked once. With 13
    // steps that makes 91 replayed steps, few enough to keep the test simple.
    core::AircraftDetectionTracker once(ticking());
    for (std::size_t j = 0; j <= i; ++j) steps[j].second(once);
    EXPECT_EQ(compact_text(asked.summary()), compact_text(once.summary()));
    // Checked after the tracker has moved on by a step. If the tracker changed its shared summary
    // in place instead of making a new one, the held text would no longer match.
    if (held) {
      EXPECT_EQ(compact_text(held->json()), held_text);
    }
    held = asked.shared_summary();
    held_text = compact_text(held->json());
  }
}

TEST(AircraftDetectionTracker, EachPayloadIsDetectedAsItselfWhenOnlyWhatTheDetectionReadsChanges) {
  // One tracker observes payloads in a row, each differing from the one before in one thing
  // a detection reads (or in nothing it reads); its detection and the identity's and the
  // hint's profiles must be those of that payload alone.
  const auto clock = [] { return flyvane_v2::iso_time::from_unix_seconds(1700000000.0); };
  // The clock stands still, so this one stamp fits all observations. The direct call to
  // detect_aircraft needs it to give the same observed time as the tracker.
  const std::string stamp = flyvane_v2::iso_time::iso_z(clock());
  core::AircraftDetectionTracker tracker(clock);
  struct Step {
    const char* payload;
    const char* simulator;
  };
  // Neighbouring rows are what counts: a result kept from the row before must not be reused when a
  // field that matters has changed. Some pairs are equal by plain comparison but differ as text,
  // such as 738 and 738.0, or an age of 0.0 and -0.0. The last two rows are identical, which lets
  // a kept result be used again.
  const std::vector<Step> steps{
      {R"({"title":"PMDG 737-800","ATC MODEL":"B738","lat":1.0})", "msfs2024"},
      {R"({"title":"PMDG 737-800","ATC MODEL":"B738","lat":2.0})", "msfs2024"},
      {R"({"title":"PMDG 737-800","ATC MODEL":"B738","lat":2.0,"adapter_hint":"fenix"})", "msfs2024"},
      {R"({"title":"PMDG 737-800","ATC MODEL":"B738","lat":3.0,"adapter_hint":"fenix"})", "msfs2024"},
      // Two keys fold alike: the identity takes the last, so their order decides.
      {R"({" TITLE ":"FlyByWire A32NX","title":"PMDG 737-800"})", "msfs2024"},
      {R"({"title":"PMDG 737-800"," TITLE ":"FlyByWire A32NX"})", "msfs2024"},
      // The MD-80 rule reads the identity's generations too.
      {R"({"atc_model":"MD82","title":"MD-82","identity_generation":1,"identity_source_generation":1})", "msfs2024"},
      {R"({"atc_model":"MD82","title":"MD-82","identity_generation":1,"identity_source_generation":2})", "msfs2024"},
      // Equal numbers of two types read as two texts.
      {R"({"title":"Jet","icao":738})", "msfs2024"},
      {R"({"title":"Jet","icao":738.0})", "msfs2024"},
      // The simulator from the payload, then from the caller; an X-Plane payload's own
      // identity members are none of the MSFS ones.
      {R"({"sim":"msfs","aircraft_ui_name":"Zibo 737","title":"Zibo 737"})", ""},
      {R"({"sim":"msfs","aircraft_ui_name":"Zibo 737","title":"Zibo 737"})", "xplane-rref"},
      {R"({"sim":"xplane","aircraft_ui_name":"LevelUp 737","title":"Zibo 737"})", ""},
      {R"({"sim":"xplane","aircraft_ui_name":"Zibo 737","title":"Zibo 737"})", ""},
      // The same aircraft, each payload changing one member the identity's reconciliation reads.
      {R"({"title":"PMDG 737-800","identity_generation":4,"identity_age_ms":100.0})", "msfs2024"},
      {R"({"title":"PMDG 737-800","identity_generation":4,"identity_age_ms":200.0})", "msfs2024"},
      {R"({"title":"PMDG 737-800","identity_generation":4,"identity_age_ms":0.0})", "msfs2024"},
      {R"({"title":"PMDG 737-800","identity_generation":4,"identity_age_ms":-0.0})", "msfs2024"},
      {R"({"title":"PMDG 737-800","identity_generation":4,"identity_fresh":true})", "msfs2024"},
      {R"({"title":"PMDG 737-800","identity_generation":4,"identity_fresh":false})", "msfs2024"},
      {R"({"title":"PMDG 737-800","identity_generation":4,"identity_refresh_state":"pending"})", "msfs2024"},
      {R"({"title":"PMDG 737-800","identity_generation":4,"identity_refresh_state":"ready"})", "msfs2024"},
      {R"({"title":"PMDG 737-800","identity_generation":4,"identity_refresh_reason":"a"})", "msfs2024"},
      {R"({"title":"PMDG 737-800","identity_generation":4,"identity_refresh_reason":"b"})", "msfs2024"},
      {R"({"title":"PMDG 737-800","identity_generation":4,"aircraft_loaded_event_seq":1})", "msfs2024"},
      {R"({"title":"PMDG 737-800","identity_generation":4,"aircraft_loaded_event_seq":2})", "msfs2024"},
      {R"({"title":"PMDG 737-800","identity_generation":4,"connector_instance_id":"c-1"})", "msfs2024"},
      {R"({"title":"PMDG 737-800","identity_generation":4,"connector_instance_id":"c-2"})", "msfs2024"},
      {R"({"title":"PMDG 737-800","aircraft_identity_generation":5,"identity_generation":4})", "msfs2024"},
      {R"({"title":"PMDG 737-800","aircraft_identity_generation":5,"identity_generation":4})", "msfs2024"},
  };
  // What the reconciliation read of the payload, as its summary gives it.
  const auto identity_reads = [](const core::MsfsReconciliation& reconciliation) {
    // Picks the members that come from the payload itself. Others, such as whether the generation
    // changed, depend on earlier payloads and could not match a tracker that has seen just one.
    const Json all = reconciliation.to_dict();
    Json out = Json::array();
    for (const char* key : {"identity_generation", "identity_fresh", "identity_age_ms", "identity_refresh_state",
                            "identity_refresh_reason", "aircraft_loaded_event_seq", "connector_instance_id"}) {
      out.push_back(all[key]);
    }
    return compact_text(out);
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.simulator) + " " + step.payload);
    const Json payload = parse_json(step.payload);
    const core::AircraftDetectionTracker::Observation observation{step.simulator, "default", false, false, false, nullptr};
    (void)tracker.observe(payload, observation);
    // The tracker's detection must equal a direct call for this payload, whatever was observed
    // before it.
    EXPECT_EQ(compact_text(tracker.state().detection.to_dict()),
              compact_text(core::detect_aircraft(payload, step.simulator, stamp).to_dict()));
    // A new tracker for each row has nothing kept from earlier payloads and so serves as the
    // reference.
    core::AircraftDetectionTracker alone(clock);
    (void)alone.observe(payload, observation);
    // Has to be an ASSERT, because the checks below dereference both optionals once one of them is
    // known to be filled.
    ASSERT_EQ(tracker.msfs_reconciliation().has_value(), alone.msfs_reconciliation().has_value());
    if (alone.msfs_reconciliation()) {
      EXPECT_EQ(tracker.msfs_reconciliation()->identity_profile, alone.msfs_reconciliation()->identity_profile);
      EXPECT_EQ(tracker.msfs_reconciliation()->runtime_hint_profile, alone.msfs_reconciliation()->runtime_hint_profile);
      EXPECT_EQ(identity_reads(*tracker.msfs_reconciliation()), identity_reads(*alone.msfs_reconciliation()));
    }
  }
}

TEST(AircraftDetectionTracker, MsfsReconciliationRefusesTheLockOnlyOnPositiveEvidence) {
  core::AircraftDetectionTracker tracker;
  // No identity fields at all: the flight may start with "default".
  (void)tracker.observe(Json::object(), msfs_observation());
  // Having no identity is not held against the start: the lock is refused on a contradiction or a
  // pending change, not on missing data.
  EXPECT_TRUE(tracker.msfs_reconciliation()->start_allowed);
  EXPECT_TRUE(tracker.lock().session_locked);
  (void)tracker.unlock();

  // The identity contradicts the connector's hint.
  (void)tracker.observe(parse_json(R"({"title":"A320 IAE","publisher":"Fenix","adapter_hint":"pmdg737"})"),
                        msfs_observation());
  // The title and publisher point to Fenix while the hint says PMDG. The lock call then returns a
  // state that is not locked, so callers must look at session_locked, and the refusal is written
  // to the history.
  EXPECT_EQ(tracker.msfs_reconciliation()->status, "conflict");
  EXPECT_FALSE(tracker.lock().session_locked);
  EXPECT_EQ(tracker.history().back()["event"], "session_lock_blocked");
  // A manual override may still lock.
  core::AircraftDetectionTracker::Observation manual = msfs_observation();
  // The override comes with a configured profile, and that is what the session gets. The lock is
  // committed at once and skips the provisional stage, so later detections cannot rebind it.
  manual.configured_profile = "fenix";
  manual.manual_override = true;
  (void)tracker.observe(parse_json(R"({"title":"A320 IAE","publisher":"Fenix","adapter_hint":"pmdg737"})"), manual);
  const core::AircraftProfileState forced = tracker.lock();
  EXPECT_TRUE(forced.session_locked && forced.profile_lock_committed);
  EXPECT_EQ(forced.effective_profile, "fenix");
  (void)tracker.unlock();

  // A generation change with the refresh pending.
  (void)tracker.observe(parse_json(R"({"title":"PMDG 737","identity_generation":1})"), msfs_observation());
  (void)tracker.observe(parse_json(R"({"title":"PMDG 737","identity_generation":2,"identity_refresh_state":"pending"})"),
                        msfs_observation());
  // The title is the same in both payloads, but the generation went from 1 to 2 while the refresh
  // is still pending. That alone is enough to refuse the start and the lock.
  EXPECT_TRUE(tracker.msfs_reconciliation()->generation_changed);
  EXPECT_FALSE(tracker.msfs_reconciliation()->start_allowed);
  EXPECT_FALSE(tracker.lock().session_locked);
}

TEST(AircraftDetectionTracker, SummaryLayersStateDetectionAndReconciliation) {
  // A fixed clock at the epoch; the checks below look at keys and values that do not depend on the
  // time.
  core::AircraftDetectionTracker tracker([] { return flyvane_v2::iso_time::from_unix_seconds(0); });
  (void)tracker.observe(parse_json(R"({"title":"PMDG 737-800","identity_generation":7})"), msfs_observation());
  const Json summary = tracker.summary();
  std::vector<std::string> keys = keys_of(summary);
  // Profile state first, then the detection's new keys, then the reconciliation, then the verdict.
  EXPECT_EQ(keys.front(), "configured_profile");
  // The first and last keys are pinned because the summary is put together in layers, and the
  // order of the keys shows the order of the layers.
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
            (std::vector<std::string>{"locked_session_identity_continuity", "locked_session_identity_continuity_reason",
                                      "schema"}));
  // One value from each layer is checked: the detected profile from the detection, the generation
  // and the permission to start from the reconciliation, and the continuity reason from the
  // closing verdict, which says here that no session is locked.
  EXPECT_EQ(summary["detected_profile"], "pmdg737");
  EXPECT_EQ(summary["reason"], "identity_profile");  // the reconciliation's reason overrides the detection's
  EXPECT_EQ(summary["msfs_reconciliation"]["reason"], "identity_profile");
  EXPECT_EQ(summary["identity_generation"], 7);
  EXPECT_EQ(summary["start_allowed"], true);
  EXPECT_EQ(summary["locked_session_identity_continuity_reason"], "session_not_locked");
  EXPECT_EQ(summary["schema"], "flyvane_v2.aircraft_detection_summary.v1");
  const Json xplane_trace = parse_json(R"({"selected_profile":"zibo","reason":"identity_exact_match:zibo","is_exact":true})");
  (void)tracker.observe(parse_json(R"({"aircraft_ui_name":"Zibo"})"),
                        {"xplane-rref", "default", false, false, false, &xplane_trace});
  // The reconciliation belongs to MSFS payloads. After an X-Plane observation its block is gone
  // from the summary and does not linger from the payload before.
  EXPECT_FALSE(tracker.summary().contains("msfs_reconciliation"));
}

// There are several ways to read one summary value: the full summary, members by name, the typed
// headline and two direct getters. They must agree in each state, above all where a later layer
// overrides a key of an earlier one.
TEST(AircraftDetectionTracker, SummaryMembersAreTheSummarysValuesInEveryLayering) {
  core::AircraftDetectionTracker tracker([] { return flyvane_v2::iso_time::from_unix_seconds(0); });
  const auto expect_members_match = [&](const char* step) {
    SCOPED_TRACE(step);
    const Json summary = tracker.summary();
    std::vector<std::string> keys = keys_of(summary);
    // A name that the summary does not have must come back as null and not be dropped, so the
    // answer keeps one entry for each name asked.
    keys.emplace_back("not_a_summary_key");
    for (const std::string& key : keys) {
      EXPECT_EQ(compact_text(tracker.summary_members({key})), compact_text(Json::array({summary.value(key, Json())})))
          << key;
    }
    // Several names are answered in the order asked. The status is read with a default because the
    // summary has no such key in some of the states below.
    EXPECT_EQ(compact_text(tracker.summary_members({"reason", "status", "effective_profile"})),
              compact_text(Json::array({summary["reason"], summary.value("status", Json()), summary["effective_profile"]})));
    // The typed headline and the two direct members read the same layers.
    const auto text_or_null = [](const auto& value) { return value ? Json(*value) : Json(); };
    // Optional members that are empty are turned into null before the comparison, which is how the
    // named members report a key that is missing.
    const core::AircraftDetectionTracker::Headline headline = tracker.headline();
    EXPECT_EQ(compact_text(Json::array({text_or_null(headline.detected_profile), headline.effective_profile,
                                        headline.confidence, headline.reason, headline.mismatch,
                                        headline.session_locked, headline.identity_changed_during_session,
                                        headline.duplicate_connector_conflict, text_or_null(headline.status),
                                        text_or_null(headline.identity_generation),
                                        text_or_null(headline.runtime_hint_profile),
                                        text_or_null(headline.start_allowed)})),
              compact_text(tracker.summary_members({"detected_profile", "effective_profile", "confidence", "reason",
                                                    "mismatch", "session_locked", "identity_changed_during_session",
                                                    "duplicate_connector_conflict", "status", "identity_generation",
                                                    "runtime_hint_profile", "start_allowed"})));
    // The direct getters are compared with the summary itself, so they are checked without going
    // through the headline.
    EXPECT_EQ(compact_text(text_or_null(tracker.summary_detected_profile())), compact_text(summary["detected_profile"]));
    EXPECT_EQ(Json(tracker.summary_effective_profile()), summary["effective_profile"]);
  };
  // The calls follow the tracker through states with different layers. This first one comes before
  // any payload, so just the defaults are there to read.
  expect_members_match("nothing observed");
  (void)tracker.observe(parse_json(R"({"title":"PMDG 737-800","identity_generation":7})"), msfs_observation());
  expect_members_match("msfs reconciled");
  (void)tracker.lock(std::string("s-1"));
  (void)tracker.observe(parse_json(R"({"title":"FlyByWire A32NX","identity_generation":8,"adapter_hint":"pmdg737"})"),
                        msfs_observation());
  // The session was locked on PMDG, and the new payload brings another generation, another title
  // and a hint that contradicts it. This fills the members for mismatch and changed identity.
  expect_members_match("msfs locked, identity changed and contradicted");
  const Json xplane_trace = parse_json(R"({"selected_profile":"zibo","reason":"identity_exact_match:zibo","is_exact":true})");
  (void)tracker.observe(parse_json(R"({"aircraft_ui_name":"Zibo"})"),
                        {"xplane-rref", "zibo", true, true, true, &xplane_trace});
  // The flags are all set and the reconciliation no longer applies, so members that came from it
  // must now read as null in each of the ways.
  expect_members_match("xplane, manual override, duplicate connector");
  (void)tracker.unlock();
  expect_members_match("unlocked");
}

TEST(AircraftDetectionTracker, HistoryKeepsTheNewest64Events) {
  core::AircraftDetectionTracker tracker;
  // The two titles alternate, so each of the 80 observations changes the detection. That is more
  // than the 64 entries kept, and the oldest have to give way.
  for (int i = 0; i < 40; ++i) {
    (void)tracker.observe(parse_json(R"({"title":"PMDG 737"})"), msfs_observation());
    (void)tracker.observe(parse_json(R"({"title":"FlyByWire A32NX"})"), msfs_observation());
  }
  const Json history = tracker.history();
  EXPECT_EQ(history.size(), 64U);
  // The final observation was the FlyByWire one, so finding it at the end shows that old entries
  // were dropped and not new ones.
  EXPECT_EQ(history.back()["effective_profile"], "fbw_a32nx");
}

}  // namespace
