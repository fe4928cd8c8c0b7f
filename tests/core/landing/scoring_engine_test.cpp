/*
 * Checks how the scoring engine turns a landing report, a centerline result and a list of rule
 * findings into four part scores, an overall score, flags and messages. The tests build small
 * inputs, call score() and compare the returned report, so the expected numbers fix the credits,
 * deductions and band edges. Messages come in a set order of approach, landing, lateral and SOP,
 * and some tests index into that order. Weights and lateral thresholds are handed over as shared
 * pointers that the tests change after the engine is built. The last tests call the detail helpers
 * for rounding, category choice and name expansion directly.
 */
#include "flyvane_v2/core/landing/scoring_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/landing/centerline_engine.hpp"
#include "flyvane_v2/core/landing/landing_engine.hpp"
#include "flyvane_v2/core/landing/scoring_engine_detail.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "support/json.hpp"
#include "support/profiles_fixture.hpp"

namespace flyvane_v2::core {
namespace {

using Strings = std::vector<std::string>;
using test::parse_json;
constexpr auto PASS = ApproachCheckStatus::PASS;
constexpr auto FAIL = ApproachCheckStatus::FAIL;
constexpr auto SKIPPED = ApproachCheckStatus::SKIPPED;

// Severity and message are inputs to the SOP score and not just text: an info severity or a phrase
// such as "skipped" or "non-penalizing" changes the credit. The defaults avoid those phrases, so a
// plain finding earns 1 when passed and 0 when failed.
RuleResult finding(const char* name, bool passed, const char* message = "Checked.", const char* severity = "warning") {
  return RuleResult{.name = name, .passed = passed, .severity = severity, .message = message};
}

// Fills the approach part alone. Touchdown and rollout stay null, so the landing score remains
// neutral and raises no flag that could mix with the approach flag under test.
LandingReport landing_with_checks(std::vector<ApproachCheckStatus> at_1000, std::vector<ApproachCheckStatus> at_500) {
  LandingReport report;
  report.approach = std::make_shared<ApproachReport>();
  for (const ApproachCheckStatus s : at_1000) report.approach->marker_1000.checks.push_back({"c", s, ""});
  for (const ApproachCheckStatus s : at_500) report.approach->marker_500.checks.push_back({"c", s, ""});
  return report;
}

// Missing input is no error: approach and landing fall back to 75 and SOP to 100, while the
// lateral score stays empty instead of taking a number. A message explains each fallback.
TEST(ScoringEngine, NothingGivenIsNeutral) {
  const ScoringReport r = ScoringEngine().score(nullptr);
  EXPECT_EQ(r.approach_score, 75.0);
  EXPECT_EQ(r.landing_score, 75.0);
  EXPECT_EQ(r.lateral_score, std::nullopt);
  EXPECT_EQ(r.sop_score, 100.0);
  // Approach and landing at 75 and SOP at 100 give 81.25, so SOP holds a quarter of the total
  // weight: 0.75 * 75 + 0.25 * 100.
  EXPECT_EQ(r.overall_score, 81.25);
  EXPECT_EQ(r.messages, (Strings{"Approach score neutral: approach report unavailable.",
                                 "Landing score neutral: touchdown report unavailable.",
                                 "Lateral score neutral: centerline analysis unavailable.",
                                 "SOP score neutral: no rule results provided."}));
  EXPECT_TRUE(r.flags.empty());

  // An approach report that exists but holds no checks is a separate case from a null one. Its
  // message differs, and it comes first because approach is scored first.
  LandingReport empty_approach;
  empty_approach.approach = std::make_shared<ApproachReport>();
  EXPECT_EQ(ScoringEngine().score(&empty_approach).messages.front(),
            "Approach score neutral: no approach checks available.");
}

TEST(ScoringEngine, ApproachScore) {
  struct Case {
    std::vector<ApproachCheckStatus> at_1000;
    std::vector<ApproachCheckStatus> at_500;
    double score;
    bool flagged;
  };
  // Checks of both markers are pooled and averaged, with 1 for a pass, 0.8 for a skip and 0 for a
  // failure. The first row gives (1 + 1 + 0.8 + 0) / 4 = 70, the second (1 + 0.8 + 0) / 3 = 60
  // across the two markers. Skips lower the score to 80 but raise no flag; a failure does.
  const Case cases[] = {
      {{PASS, PASS, SKIPPED, FAIL}, {}, 70.0, true},
      {{PASS, SKIPPED}, {FAIL}, 60.0, true},
      {{}, {PASS, PASS, FAIL}, 66.67, true},
      {{SKIPPED, SKIPPED, SKIPPED}, {}, 80.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    const LandingReport report = landing_with_checks(c.at_1000, c.at_500);
    const ScoringReport r = ScoringEngine().score(&report);
    EXPECT_EQ(r.approach_score, c.score);
    // Compares the whole flag list, so a flagged row also fails if another flag appears beside the
    // expected one.
    EXPECT_EQ(r.flags == Strings{"approach_checks_failed"}, c.flagged);
  }
}

// A detected touchdown starts at 100 and loses points for sink rate, load factor, bounce and an
// unfinished rollout. An undetected one gets a fixed 60, whatever else the touchdown record says.
TEST(ScoringEngine, LandingScore) {
  struct Case {
    const char* name;
    TouchdownReport touchdown;
    std::optional<RolloutReport> rollout;
    double score;
    Strings flags;
  };
  // Rate deductions use the magnitude, so 600 and -650 are both judged as sink rates, and they go
  // in steps whose upper edge belongs to the milder step: 200 costs nothing, 250 costs 10, 600
  // costs 40 and 650 costs 50. Load factor keeps its sign, so -2.5 g costs nothing. Rows without a
  // rate or a g value lose nothing for them.
  const Case cases[] = {
      {"not detected, bounce ignored", {.touchdown_detected = false, .bounce_detected = true}, {}, 60.0, {}},
      {"600.0 deducts 40", {.touchdown_detected = true, .touchdown_rate_fpm = 600.0}, {}, 60.0, {}},
      {"-650 deducts 50", {.touchdown_detected = true, .touchdown_rate_fpm = -650.0}, {}, 50.0, {}},
      {"200.0 deducts nothing", {.touchdown_detected = true, .touchdown_rate_fpm = 200.0}, {}, 100.0, {}},
      {"250 deducts 10", {.touchdown_detected = true, .touchdown_rate_fpm = -250.0}, {}, 90.0, {}},
      {"1.4 g deducts nothing", {.touchdown_detected = true, .vertical_g = 1.4}, {}, 100.0, {}},
      {"2.0 g deducts 20", {.touchdown_detected = true, .vertical_g = 2.0}, {}, 80.0, {}},
      {"1.5 g deducts 5", {.touchdown_detected = true, .vertical_g = 1.5}, {}, 95.0, {}},
      {"negative g deducts nothing", {.touchdown_detected = true, .vertical_g = -2.5}, {}, 100.0, {}},
      {"everything at once floors at 0",
       {.touchdown_detected = true, .touchdown_rate_fpm = 700.0, .vertical_g = 2.5, .bounce_detected = true},
       RolloutReport{.rollout_started = true},
       0.0,
       {"bounce_penalty"}},
      {"completed rollout deducts nothing",
       {.touchdown_detected = true},
       RolloutReport{.rollout_started = true, .rollout_completed = true},
       100.0,
       {}},
      {"unfinished rollout deducts 5", {.touchdown_detected = true}, RolloutReport{.rollout_started = true}, 95.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LandingReport report;
    report.touchdown = std::make_shared<TouchdownReport>(c.touchdown);
    // Without a rollout in the row the pointer stays null, and no rollout deduction applies. The 5
    // points are lost when a rollout started and did not complete.
    if (c.rollout) report.rollout = std::make_shared<RolloutReport>(*c.rollout);
    const ScoringReport r = ScoringEngine().score(&report);
    EXPECT_EQ(r.landing_score, c.score);
    EXPECT_EQ(r.flags, c.flags);
  }
}

TEST(ScoringEngine, LateralScoreStandsAlone) {
  // The test keeps its own pointer to the thresholds so that it can change them below, after the
  // engine has been built with them.
  auto lateral = std::make_shared<LateralScoringThresholds>();
  const ScoringEngine engine(nullptr, lateral);
  struct Case {
    CenterlineDeviationResult result;
    std::optional<double> score;
    bool flagged;
  };
  // Bands work on the absolute deviation with inclusive upper edges: 12.0 still scores 75 while
  // 12.5 drops to 55, and 25.0 is the last tested value before 30. NaN compares false with every
  // limit, so it ends in the worst band with a flag instead of passing as centered. An invalid
  // result gives no score even though it carries a deviation.
  const Case cases[] = {
      {{.valid = true, .lateral_deviation_m = 1.5}, 100.0, false},
      {{.valid = true, .lateral_deviation_m = -3.0}, 90.0, false},
      {{.valid = true, .lateral_deviation_m = 12.0}, 75.0, false},
      {{.valid = true, .lateral_deviation_m = 12.5}, 55.0, true},
      {{.valid = true, .lateral_deviation_m = 25.0}, 55.0, true},
      {{.valid = true, .lateral_deviation_m = 30.0}, 30.0, true},
      {{.valid = true, .lateral_deviation_m = std::nan("")}, 30.0, true},
      {{.valid = false, .lateral_deviation_m = 1.0}, std::nullopt, false},
  };
  // Scored without a centerline result, as the reference for the loop. Landing and overall must
  // equal it in each row, which shows that the lateral score feeds neither of them.
  const ScoringReport baseline = engine.score(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result.lateral_deviation_m.value_or(-1));
    const ScoringReport r = engine.score(nullptr, {}, {.centerline_result = &c.result});
    EXPECT_EQ(r.lateral_score, c.score);
    EXPECT_EQ(r.flags == Strings{"lateral_deviation_high"}, c.flagged);
    EXPECT_EQ(r.landing_score, baseline.landing_score);
    EXPECT_EQ(r.overall_score, baseline.overall_score);
    if (!c.score) {
      EXPECT_EQ(r.messages[2], "Lateral score neutral: centerline analysis invalid or missing.");
    }
  }
  lateral->good_max_m = 2.0;  // read at each call
  // With the limit lowered to 2.0, a deviation of 3.0 m leaves the 90 band, where -3.0 was above,
  // and falls into the 75 band.
  const CenterlineDeviationResult three{.valid = true, .lateral_deviation_m = 3.0};
  EXPECT_EQ(engine.score(nullptr, {}, {.centerline_result = &three}).lateral_score, 75.0);
}

// The SOP score is the average credit of the findings left after exclusions. Partial credit comes
// from the message, the severity or a configured check name, and sop_failures appears in the rows
// where a counted failure earns no credit at all.
TEST(ScoringEngine, SopCreditsAndExclusions) {
  const char* hinted = "Taxi lights off. Marked as non-penalizing by profile hint.";
  struct Case {
    const char* name;
    std::vector<RuleResult> findings;
    ScoringEngine::Options options;
    double score;
    Strings flags;
    Strings messages;  // the SOP step's own message, when it writes one
  };
  // In the message row 1 + 0.9 + 0 over 3 gives 63.33. The info row totals 2.5 of 3, of which the
  // hinted failure earns 0.9. "Not Applicable" earns 0.8, so with 0.9 the average is 85, and
  // phrases match in either letter case. Excluded findings leave the divisor too: once beacon and
  // climb are disabled, x alone gives 100. Under GA the beacon rule drops out but taxi_speed_limit
  // still counts, which is why no neutral message appears there.
  const Case cases[] = {
      {"empty names and disabled names only",
       {finding("", false), finding("  ", false), finding("takeoff_landing_lights_on", false),
        finding("descent_landing_lights_on_below_10000", false)},
       {},
       100.0,
       {},
       {"SOP score neutral: all rule checks excluded or disabled."}},
      {"non-penalizing by message",
       {finding("a", true), finding("b", false, hinted), finding("c", false)},
       {},
       63.33,
       {"sop_failures"},
       {}},
      {"info, non-penalizing and skipped",
       {finding("a", true, "ok", "info"), finding("b", false, hinted),
        finding("taxi_beacon_on", true, "Beacon signal missing; taxi beacon fallback check skipped.")},
       {},
       83.33,
       {},
       {}},
      {"0.9 and 0.8 round away the excess",
       {finding("a", false, "NON PENALIZING here"), finding("b", false, "Not Applicable")},
       {},
       85.0,
       {},
       {}},
      {"findings are not de-duplicated",
       {finding("a", true), finding("a", false), finding("a", false)},
       {},
       33.33,
       {"sop_failures"},
       {}},
      {"beacon evidence limitation earns the full point",
       {RuleResult{.name = "taxi_beacon_on",
                   .passed = true,
                   .severity = "warning",
                   .message = "skipped",
                   .limitation_code = "beacon_evidence_insufficient"}},
       {},
       100.0,
       {},
       {}},
      {"a disabled check excludes itself and its rules",
       {finding("beacon_required", false), finding("taxi_beacon_on", false), finding(" climb_vs_max ", false),
        finding("x", true)},
       {.disabled_checks = ScoringEngine::NameSet{"beacon_required", " climb_vs_max "}},
       100.0,
       {},
       {}},
      {"non-penalizing check names, failed or passed",
       {finding("taxi_beacon_on", false)},
       {.non_penalizing_checks = ScoringEngine::NameSet{"beacon_required"}},
       90.0,
       {},
       {}},
      {"GA excludes airline-style rules",
       {finding("shutdown_beacon_off", false), finding("taxi_speed_limit", true)},
       {.category = " GA "},
       100.0,
       {},
       {}},
      {"airliner keeps them",
       {finding("shutdown_beacon_off", false), finding("taxi_speed_limit", true)},
       {},
       50.0,
       {"sop_failures"},
       {}},
      {"GA with only airline-style rules",
       {finding("descent_landing_flaps_required", false), finding("taxi_lights_on", false)},
       {.category = "ga"},
       100.0,
       {},
       {"SOP score neutral: all rule checks excluded or disabled."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScoringReport r = ScoringEngine().score(nullptr, c.findings, c.options);
    EXPECT_EQ(r.sop_score, c.score);
    EXPECT_EQ(r.flags, c.flags);
    // A null report and no centerline result put exactly three neutral lines in front, for
    // approach, landing and lateral. Skipping them leaves what the SOP step wrote; the offset must
    // change if an earlier step adds or drops a line.
    const Strings sop_messages(r.messages.begin() + 3, r.messages.end());
    EXPECT_EQ(sop_messages, c.messages);
  }
}

// A profile can be inline JSON, a record or a name looked up in a folder, and each form can supply
// a category, disabled checks or hints.
TEST(ScoringEngine, SopProfiles) {
  const std::vector<RuleResult> seatbelts{finding("descent_seatbelt_on_below_10000", false),
                                          finding("fueling_seatbelt_off", false)};
  // The hint names a check, not a rule. It expands to both seatbelt rules in the findings, so each
  // failure earns 0.9 and the score is 90.
  const Json inline_hints =
      parse_json(R"({"behavior_hints": {"rules": {"non_penalizing_checks": ["seatbelt_required"]}}})");
  EXPECT_EQ(ScoringEngine().score(nullptr, seatbelts, {.profile = inline_hints}).sop_score, 90.0);

  // An inline profile's category counts; a single text is no list of disabled checks.
  const Json inline_ga = parse_json(R"({"category": "ga", "disabled_checks": "beacon_required"})");
  // Two failures and one pass give 33.33 when nothing is excluded. Each exclusion removes one
  // failure: GA drops taxi_beacon_on, and climb_vs_limit drops climb_vs_max. One exclusion
  // therefore gives 50 and both give 100.
  const std::vector<RuleResult> mixed{finding("taxi_beacon_on", false), finding("climb_vs_max", false),
                                      finding("taxi_speed_limit", true)};
  EXPECT_EQ(ScoringEngine().score(nullptr, mixed, {.profile = inline_ga}).sop_score, 50.0);

  // A record: its category when the explicit one is none of the three, its disabled checks.
  AircraftProfile record;
  record.category = "TURBOPROP";
  record.disabled_checks = {"climb_vs_limit"};
  // "glider" is not a known category, so the record's turboprop is used. That keeps taxi_beacon_on
  // in the count, and only the climb rule is removed, leaving one pass out of two.
  EXPECT_EQ(ScoringEngine().score(nullptr, mixed, {.profile = record, .category = "glider"}).sop_score, 50.0);

  // Profiles by name from a profiles folder: a valid GA one, and files that fail to load,
  // which score as no profile and write nothing.
  const test::TempProfilesDir profiles;
  profiles.profile("cub", R"({"category": "ga", "disabled_checks": ["climb_vs_limit"]})");
  profiles.profile("broken", R"({"category": )");
  const ScoringEngine engine(nullptr, nullptr, profiles.dir());
  EXPECT_EQ(engine.score(nullptr, mixed, {.profile = "cub"}).sop_score, 100.0);
  // Reference score with no profile at all. Comparing messages as well as the score shows that a
  // file that cannot be loaded leaves no trace in the report.
  const ScoringReport none = engine.score(nullptr, mixed);
  for (const char* name : {"broken", "missing"}) {
    SCOPED_TRACE(name);
    const ScoringReport r = engine.score(nullptr, mixed, {.profile = name});
    EXPECT_EQ(r.sop_score, none.sop_score);
    EXPECT_EQ(r.messages, none.messages);
  }
}

// The overall score is a weighted mean divided by the sum of the weights, so they need not add up
// to 1. The weights object is shared and changed between calls.
TEST(ScoringEngine, WeightsAndClamp) {
  auto weights = std::make_shared<ScoringWeights>();
  const ScoringEngine engine(weights);
  LandingReport undetected;
  undetected.touchdown = std::make_shared<TouchdownReport>();
  const std::vector<RuleResult> findings{finding("a", true), finding("b", false, "Done. non-penalizing"),
                                         finding("c", false)};
  // Default weights in the ratio 0.35 : 0.40 : 0.25 give 26.25 + 24 + 15.83 = 66.08. A default
  // touchdown record counts as undetected and supplies the 60.
  EXPECT_EQ(engine.score(&undetected, findings).overall_score, 66.08);  // 75, 60 and 63.33
  // A weight sum of zero must yield 0.0, since dividing by it would give NaN.
  weights->approach_weight = weights->landing_weight = weights->sop_weight = 0.0;
  EXPECT_EQ(engine.score(nullptr).overall_score, 0.0);
  *weights = ScoringWeights{.approach_weight = 2, .landing_weight = 2, .sop_weight = 0};
  // (2 * 75 + 2 * 60) / 4 = 67.5; the SOP score of 100 has no effect at weight 0.
  EXPECT_EQ(engine.score(&undetected).overall_score, 67.5);
  weights->lateral_in_landing_weight = 0.9;  // read by nothing
  EXPECT_EQ(engine.score(&undetected).overall_score, 67.5);

  // Values are limited to 0 to 100 and rounded to two decimals. 50.125 is an exact tie in binary
  // and goes to the even 50.12, while 2.675 is stored slightly below its decimal value and so
  // becomes 2.67.
  for (const auto& [in, out] : std::vector<std::pair<double, double>>{
           {-3.0, 0.0}, {100.5, 100.0}, {50.125, 50.12}, {2.675, 2.67}, {99.995, 100.0}}) {
    EXPECT_EQ(scoring_detail::clamp(in), out) << in;
  }
  // NaN passes through, so a broken value stays visible instead of turning into a valid-looking 0
  // or 100.
  EXPECT_TRUE(std::isnan(scoring_detail::clamp(std::nan(""))));
}

// The explicit category wins if it is known after trimming and lowercasing, then the profile's,
// and airliner is the last resort.
TEST(ScoringEngine, CategoryAndNameExpansion) {
  AircraftProfile turboprop;
  turboprop.category = " TURBOPROP ";
  AircraftProfile unknown;
  unknown.category = "unknown";
  EXPECT_EQ(scoring_detail::resolve_category(std::string(" GA "), nullptr), "ga");
  EXPECT_EQ(scoring_detail::resolve_category(std::string("glider"), &turboprop), "turboprop");
  EXPECT_EQ(scoring_detail::resolve_category(std::string("glider"), nullptr), "airliner");
  EXPECT_EQ(scoring_detail::resolve_category(std::nullopt, &unknown), "airliner");

  // Names from options and profile are merged into one set, trimmed, with empty ones dropped. A
  // check name stays in the set beside the rules it expands to. Matching is case-sensitive:
  // "Beacon_Required" is kept as written but brings in no beacon rules.
  const std::vector<std::string> from_profile{" seatbelt_required", "climb_vs_max", ""};
  EXPECT_EQ(scoring_detail::expanded_rule_names(ScoringEngine::NameSet{"Beacon_Required"}, &from_profile),
            (ScoringEngine::NameSet{"Beacon_Required", "climb_vs_max", "descent_seatbelt_on_below_10000",
                                    "fueling_seatbelt_off", "seatbelt_required"}));
}

}  // namespace
}  // namespace flyvane_v2::core
