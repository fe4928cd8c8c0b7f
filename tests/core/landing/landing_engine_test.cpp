/*
 * Runs whole synthetic flights through a landing engine and checks the combined report that it
 * builds from its approach, touchdown and rollout engines. Samples go in one at a time through
 * update, and the same report object is filled as they arrive, so its flags and messages stand in
 * the order in which they were first added. Several tests pass the finished report on to the
 * scoring engine. Later tests replace sub-engines with ones that throw or record their arguments,
 * to show that one failing engine does not stop the others and what the rollout engine is given.
 */
#include "flyvane_v2/core/landing/landing_engine.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/core/landing/scoring_engine.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/landing_flight.hpp"
#include "support/landing_samples.hpp"
#include "support/profiles_fixture.hpp"

namespace flyvane_v2::core {
namespace {

using Strings = std::vector<std::string>;
using test::landing_flight;
using test::landing_sample;

// Flies a complete landing and returns the engine's own report by reference, so the engine must
// outlive the result. An engine keeps its state between samples, which is why the tests give each
// flight a new one.
const LandingReport& fly(LandingEngine& engine, const test::LandingFlightOptions& options = {}) {
  for (const auto& sample : landing_flight(options)) (void)engine.update(sample);
  return *engine.report();
}

// Collects the names of the checks that ended with the given status, in the marker's own check
// order. Comparisons with an expected list therefore depend on order as well as content.
Strings failed_or_skipped(const ApproachMarkerResult& marker, ApproachCheckStatus status) {
  Strings names;
  for (const ApproachCheckResult& c : marker.checks) {
    if (c.status == status) names.push_back(c.name);
  }
  return names;
}

TEST(LandingEngine, CleanLanding) {
  LandingEngine engine;
  // Taken before the first sample, so the address comparison below shows that the engine fills one
  // report for the whole flight instead of replacing it. A caller may hold this pointer and watch
  // the landing progress.
  const std::shared_ptr<LandingReport> live = engine.report();
  const LandingReport& r = fly(engine);
  EXPECT_EQ(&r, live.get());
  // The rollout engine infers the contact itself and starts on it, one sample before the
  // touchdown engine confirms the touchdown.
  EXPECT_EQ(r.flags, (Strings{"approach_500_reached", "rollout_started", "touchdown_detected", "rollout_completed"}));
  EXPECT_EQ(r.messages, Strings{"Landing flow reached touchdown and rollout completion."});
  EXPECT_EQ(r.rollout->messages.front(), "Rollout started from inferred touchdown context.");
  ASSERT_TRUE(r.approach && r.touchdown && r.rollout);
  EXPECT_TRUE(r.approach->marker_1000.reached && r.approach->marker_500.reached);
  EXPECT_EQ(r.approach->messages, (Strings{"Crossed below 1000 ft AGL.", "Crossed below 500 ft AGL."}));
  EXPECT_TRUE(r.approach->flags.empty());
  EXPECT_EQ(r.touchdown->touchdown_rate_fpm, -300.0);
  EXPECT_EQ(r.touchdown->vertical_g, 1.3);
  EXPECT_EQ(r.touchdown->touchdown_altitude_source, "radio_alt_ft");
  EXPECT_FALSE(r.touchdown->bounce_detected);
  // The touchdown is confirmed one sample after the contact, so equal times mean that touchdown_ts
  // is the time of the contact sample and not of the confirming one.
  EXPECT_EQ(r.rollout->rollout_start_ts, r.touchdown->touchdown_ts);
  EXPECT_TRUE(r.rollout->rollout_completed);
  EXPECT_TRUE(r.rollout->runway_exit_detected);

  const ScoringReport score = ScoringEngine().score(&r);
  EXPECT_EQ(score.approach_score, 100.0);
  EXPECT_EQ(score.landing_score, 90.0);  // 300 fpm
  EXPECT_TRUE(score.flags.empty());
}

TEST(LandingEngine, BounceMissingRadioAltitudeAndStaleNavigation) {
  LandingEngine bounced;
  // Same flight with a bounce added: the touchdown still counts as detected, and the bounce
  // appears as a second flag that the scoring turns into a penalty.
  const LandingReport& b = fly(bounced, {.bounce = true});
  EXPECT_TRUE(b.touchdown->bounce_detected);
  EXPECT_EQ(b.touchdown->flags, (Strings{"touchdown_detected", "bounce"}));
  EXPECT_EQ(ScoringEngine().score(&b).flags, Strings{"bounce_penalty"});

  LandingEngine agl_only;
  // With no radio altitude in the samples, both the approach markers and the touchdown fall back
  // to the height above ground, and each reports the source it used.
  const LandingReport& a = fly(agl_only, {.radio_altitude = false});
  EXPECT_TRUE(a.touchdown->touchdown_detected);
  EXPECT_EQ(a.touchdown->touchdown_altitude_source, "alt_agl_ft");
  EXPECT_EQ(a.approach->marker_500.altitude_source, "alt_agl_ft");

  LandingEngine stale;
  const LandingReport& s = fly(stale, {.fresh_navigation = false});
  for (const ApproachMarkerResult* marker : {&s.approach->marker_1000, &s.approach->marker_500}) {
    // Old navigation data leads each marker to skip its localizer and glideslope checks instead of
    // failing them. The other checks do not depend on it and are not skipped.
    EXPECT_EQ(failed_or_skipped(*marker, ApproachCheckStatus::SKIPPED), (Strings{"loc_deviation", "gs_deviation"}));
  }
  EXPECT_EQ(ScoringEngine().score(&s).approach_score, 94.29);  // 12 passed and 2 skipped of 14

  // Without evidence on the samples the approach engine's own tracker validates the heights.
  LandingEngine tracked;
  const LandingReport& t = fly(tracked, {.own_evidence = false});
  EXPECT_TRUE(t.approach->marker_1000.reached && t.approach->marker_500.reached);
  EXPECT_EQ(t.approach->marker_500.altitude_source, "radio_alt_ft");

  LandingEngine steep;
  const LandingReport& steep_report = fly(steep, {.sink_fpm = -1300.0});
  // A flag joins the marker and the name of the failed check. The clean flight has no approach
  // flags, so the steeper descent alone accounts for both of these.
  EXPECT_EQ(steep_report.approach->flags, (Strings{"1000ft:sink_rate", "500ft:sink_rate"}));
}

TEST(LandingEngine, ProfileFilesByName) {
  const test::TempProfilesDir profiles;
  // The file overrides a single limit, the sink rate at 500 ft. That is why 700 fpm is flagged at
  // 500 ft and not at 1000 ft, while the speed flags at both heights come from the category.
  profiles.profile("trainer", R"({"category": "ga", "limits": {"approach_vs_500_max_fpm": 650}})");
  // The text stops after the limits key, so it cannot be parsed as JSON.
  profiles.profile("broken", R"({"category": "ga", "limits": )");
  struct Case {
    const char* profile;
    Strings flags;
  };
  // 140 kt is above the GA window; 700 fpm above the trainer's 650 at 500 ft. A file that
  // fails to load counts as no profile: the airliner limits, and the checks are not lost.
  const Case cases[] = {
      {"trainer", {"1000ft:speed_window", "500ft:speed_window", "500ft:sink_rate"}}, {"broken", {}}, {"missing", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    LandingEngine engine(std::make_shared<ApproachEngine>(nullptr, profiles.dir()));
    // The profile is given by name with each sample; the engine itself was built knowing just the
    // directory.
    for (const auto& sample : landing_flight()) (void)engine.update(sample, c.profile);
    const LandingReport& r = *engine.report();
    EXPECT_EQ(r.approach->flags, c.flags);
    // Empty flags alone could also mean that no check ran. The count shows that the 500 ft marker
    // still has its seven checks when the profile is broken or missing.
    EXPECT_EQ(r.approach->marker_500.checks.size(), 7u);
    EXPECT_EQ(r.flags.front(), "approach_500_reached");
  }
}

TEST(LandingEngine, GoAroundWithRejectedContacts) {
  LandingEngine engine;
  // A level skim of the ground and a climb away, twice.
  double ts = 0.0;
  // One pass is six samples: three airborne, two on the ground, one climbing away. The time keeps
  // rising across passes, so the contacts fall at 4 and 5, then at 10 and 11. A sink of 20 fpm is
  // too little to count as a descent.
  for (int pass = 0; pass < 2; ++pass) {
    for (const double height : {30.0, 20.0, 10.0}) {
      (void)engine.update(landing_sample({.ts = ts += 1, .on_ground = false, .radio_alt_ft = height, .vs_fpm = -20}));
    }
    for (int i = 0; i < 2; ++i) {
      (void)engine.update(
          landing_sample({.ts = ts += 1, .on_ground = true, .radio_alt_ft = 10, .vs_fpm = -20, .gs_kts = 120}));
    }
    (void)engine.update(landing_sample({.ts = ts += 1, .on_ground = false, .radio_alt_ft = 40, .vs_fpm = 1500}));
  }
  const LandingReport& r = *engine.report();
  EXPECT_FALSE(r.touchdown->touchdown_detected);
  // The same text appears twice, once per pass, so the touchdown report does not merge repeated
  // messages. The landing report does merge its own, as the test with failing engines shows.
  EXPECT_EQ(r.touchdown->messages, (Strings{"Touchdown rejected: no descent context before ground contact.",
                                            "Touchdown rejected: no descent context before ground contact."}));
  // No approach flag either, because the heights start at 30 ft and never cross 500 ft. The
  // rollout engine does not infer a touchdown from these contacts, although the ground speed is
  // 120 kt.
  EXPECT_TRUE(r.flags.empty());
  EXPECT_EQ(ScoringEngine().score(&r).landing_score, 60.0);
}

// Stand-in engines that fail.
class FailingApproach : public ApproachEngine {
 public:
  // Odd calls throw one kind of error and even calls another, so a run of samples brings both
  // kinds repeatedly and shows how repeated failures are recorded.
  const std::shared_ptr<ApproachReport>& update(const TelemetrySample&, const adapters::ProfileArgument&) override {
    ++calls;
    if (calls % 2 == 1) throw ProfileDocumentError("JSONDecodeError", "Expecting value");
    throw std::out_of_range("no such marker");
  }
  int calls = 0;
};

class FailingTouchdown : public TouchdownEngine {
 public:
  // Fails on each sample, while report() below can still hand out a fixed report. Updating and
  // reading can thus fail independently.
  const std::shared_ptr<TouchdownReport>& update(const std::shared_ptr<const TelemetrySample>&) override {
    throw std::runtime_error("bad sample");
  }
  [[nodiscard]] const std::shared_ptr<TouchdownReport>& report() const override {
    if (report_fails) throw std::logic_error("no report");
    return fixed;
  }
  // Must be set before the landing engine is built, since the engine already asks for the report
  // in its constructor.
  bool report_fails = false;
  std::shared_ptr<TouchdownReport> fixed =
      std::make_shared<TouchdownReport>(TouchdownReport{.touchdown_detected = false, .touchdown_ts = 1003.0});
};

class RecordingRollout : public RolloutEngine {
 public:
  // Notes what the landing engine passes in, then runs the real rollout logic. The landing engine
  // supplies no centerline result, so that argument is expected to be null.
  const std::shared_ptr<RolloutReport>& update(const std::shared_ptr<const TelemetrySample>& sample,
                                               bool touchdown_detected, std::optional<double> touchdown_ts,
                                               const CenterlineDeviationResult* centerline) override {
    seen.push_back({touchdown_detected, touchdown_ts});
    EXPECT_EQ(centerline, nullptr);
    return RolloutEngine::update(sample, touchdown_detected, touchdown_ts, centerline);
  }
  std::vector<std::pair<bool, std::optional<double>>> seen;
};

TEST(LandingEngine, ContainsFailingSubEngines) {
  auto approach = std::make_shared<FailingApproach>();
  auto touchdown = std::make_shared<FailingTouchdown>();
  auto rollout = std::make_shared<RecordingRollout>();
  LandingEngine engine(approach, touchdown, rollout);
  const std::shared_ptr<ApproachReport> initial_approach = approach->report();
  // Calls 1, 3 and 5 throw the document error and calls 2 and 4 throw out_of_range. The first
  // sample adds the first four texts below, the second adds the last one, and the remaining three
  // add nothing new.
  for (int i = 0; i < 5; ++i) (void)engine.update(landing_sample({.ts = 1000.0 + i, .on_ground = false}));
  const LandingReport& r = *engine.report();
  // Each text once, in the order first added: the code once, one sentence per kind of error.
  EXPECT_EQ(r.messages,
            (Strings{"approach_update_failed", "Approach update failed: JSONDecodeError.", "touchdown_update_failed",
                     "Touchdown update failed: runtime_error.", "Approach update failed: out_of_range."}));
  EXPECT_TRUE(r.flags.empty());
  EXPECT_EQ(r.approach, initial_approach);  // the report held before the failures
  // The rollout engine saw every sample, with the touchdown report the landing report held:
  // not detected, but with its time.
  ASSERT_EQ(rollout->seen.size(), 5u);
  // The time is handed on even though the detected flag is false, so the two values travel
  // independently.
  EXPECT_EQ(rollout->seen.back(), (std::pair<bool, std::optional<double>>{false, 1003.0}));

  // A report that fails at construction leaves the field unset, records nothing, and no
  // flag derived from it is ever set.
  auto no_report = std::make_shared<FailingTouchdown>();
  no_report->report_fails = true;
  auto rollout2 = std::make_shared<RecordingRollout>();
  LandingEngine unset(nullptr, no_report, rollout2);
  EXPECT_EQ(unset.report()->touchdown, nullptr);
  EXPECT_TRUE(unset.report()->messages.empty());
  (void)unset.update(landing_sample({.ts = 1, .on_ground = true}));
  EXPECT_EQ(unset.report()->touchdown, nullptr);
  // With no touchdown report to read, the rollout engine is told that nothing was detected and
  // gets no time.
  EXPECT_EQ(rollout2->seen.back(), (std::pair<bool, std::optional<double>>{false, std::nullopt}));
  // A null sample is the caller's error and is thrown back, unlike the exceptions of sub-engines,
  // which end up as messages.
  EXPECT_THROW((void)unset.update(nullptr), std::invalid_argument);
}

TEST(LandingEngine, FlagsOnlyAfterTheFirstUpdateAndInFirstSeenOrder) {
  auto touchdown = std::make_shared<TouchdownEngine>();
  // Contact comes at 3 and is confirmed by the second ground sample at 4, before any landing
  // engine exists.
  for (const auto& spec :
       std::vector<test::LandingSampleSpec>{{.ts = 1, .on_ground = false},
                                            {.ts = 2, .on_ground = false},
                                            {.ts = 3, .on_ground = true, .radio_alt_ft = 0, .vs_fpm = -200},
                                            {.ts = 4, .on_ground = true, .radio_alt_ft = 0}}) {
    (void)touchdown->update(landing_sample(spec));
  }
  ASSERT_TRUE(touchdown->report()->touchdown_detected);
  LandingEngine engine(nullptr, touchdown);
  // The constructor takes over the finished touchdown report but does not derive flags from it;
  // that happens in update.
  EXPECT_TRUE(engine.report()->flags.empty());
  EXPECT_EQ(engine.report()->touchdown, touchdown->report());
  // A rollout seen before any approach marker: its flags stand first.
  (void)engine.update(landing_sample({.ts = 5, .on_ground = true, .radio_alt_ft = 0, .gs_kts = 100}));
  // The touchdown was known before the rollout began, so its flag comes first here. In the clean
  // flight the rollout starts before the touchdown is confirmed, and the two flags stand the other
  // way round.
  EXPECT_EQ(engine.report()->flags, (Strings{"touchdown_detected", "rollout_started"}));
}

}  // namespace
}  // namespace flyvane_v2::core
