/*
 * Checks how findings get their event code, label, verdict and severity by calling the static
 * helpers of RuleEngine directly, with no telemetry sample or engine instance. Each helper appends
 * to a vector supplied by the caller, and finding_text() flattens the outcome for an exact
 * comparison. append_rule_result() stores a verdict the caller has already reached, while
 * expect_bool() and expect_engine_count() derive it from an observed value. The tables also settle
 * which of disabled checks, missing data and non-penalizing hints takes precedence.
 */
#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "rule_findings.hpp"

namespace flyvane_v2::core {
namespace {

using test::finding_text;
using test::finding_texts;

TEST(RuleVocabulary, EventCodeByPhaseThenNameLabelByExactName) {
  // The expected line holds name, verdict, severity, message, event code, label, reason, phase,
  // actual value, expected value and timestamp, with a dash for an absent one. The equals sign
  // fills the reason slot when the call gives no reason.
  struct Row {
    std::string_view name;
    std::optional<std::string_view> phase;
    std::string line;
  };
  // For taxi_light_on the phase picks the code, and climb or no phase gives none, while the label
  // stays the same. The phase is normalised for the lookup alone: " TAXI_OUT " finds its code but
  // keeps its spaces and capitals in the finding. approach_gear_down has a label without a code,
  // and an unknown name still yields a finding with neither.
  const std::vector<Row> rows{
      {"taxi_light_on", "taxi_out", "taxi_light_on|PASS|info|m|TAXI_LIGHT_OFF_TAXI_OUT|Taxi light during taxi|=|taxi_out|-|-|-"},
      {"taxi_light_on", "taxi_in", "taxi_light_on|PASS|info|m|TAXI_LIGHT_OFF_TAXI_IN|Taxi light during taxi|=|taxi_in|-|-|-"},
      {"taxi_light_on", " TAXI_OUT ", "taxi_light_on|PASS|info|m|TAXI_LIGHT_OFF_TAXI_OUT|Taxi light during taxi|=| TAXI_OUT |-|-|-"},
      {"taxi_light_on", "climb", "taxi_light_on|PASS|info|m|-|Taxi light during taxi|=|climb|-|-|-"},
      {"taxi_light_on", std::nullopt, "taxi_light_on|PASS|info|m|-|Taxi light during taxi|=|-|-|-|-"},
      // The code lookup trims and lower-cases; the label lookup does not.
      {" Taxi_Speed_Limit ", "taxi_out", " Taxi_Speed_Limit |PASS|info|m|TAXI_SPEED_OVER_30|-|=|taxi_out|-|-|-"},
      {"approach_gear_down", "approach", "approach_gear_down|PASS|info|m|-|Landing gear on approach|=|approach|-|-|-"},
      {"cruise_vs_stable", "cruise", "cruise_vs_stable|PASS|info|m|-|Cruise vertical speed stability|=|cruise|-|-|-"},
      {"descent_ias_below_10000", "descent",
       "descent_ias_below_10000|PASS|info|m|AIRSPEED_OVER_250_BELOW_10000|IAS below 10,000 ft in descent|=|descent|-|-|-"},
      {"no_such_rule", "climb", "no_such_rule|PASS|info|m|-|-|=|climb|-|-|-"},
  };
  for (const Row& row : rows) {
    std::vector<RuleResult> results;
    RuleEngine::append_rule_result(results, row.name, true, "info", "m", row.phase);
    // ASSERT stops the test here if nothing was appended, because results[0] is read next.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(finding_text(results[0]), row.line) << row.name;
  }
}

TEST(RuleVocabulary, ExplicitCodeReasonAndEvidenceCopy) {
  std::vector<RuleResult> results;
  Json evidence = Json::object({{"strict", true}});
  // The explicit code and reason replace the defaults, while the label still comes from the rule
  // name. The limitation code and the evidence are not part of the flattened line, so they are
  // checked separately below.
  RuleEngine::append_rule_result(results, "engine_start_beacon_on", true, "info", "msg", "preflight",
                                 {.rule_code = "BEACON_EVIDENCE_INSUFFICIENT", .reason = "why",
                                  .limitation_code = "beacon_evidence_insufficient", .trigger_evidence = &evidence});
  RuleEngine::append_rule_result(results, "engine_start_beacon_on", false, "warning", "msg", "preflight",
                                 {.rule_code = "", .reason = ""});
  // An array is not kept as trigger evidence: the third finding ends up without any, though its
  // code and label are filled in as usual.
  const Json list = Json::array({1, 2});
  RuleEngine::append_rule_result(results, "taxi_speed_limit", false, "warning", "msg", "taxi_out",
                                 {.trigger_evidence = &list});
  evidence["strict"] = false;  // the finding holds its own copy
  EXPECT_EQ(finding_texts(results),
            (std::vector<std::string>{
                "engine_start_beacon_on|PASS|info|msg|BEACON_EVIDENCE_INSUFFICIENT|Beacon after engine start|why|preflight|-|-|-",
                "engine_start_beacon_on|FAIL|warning|msg|BEACON_OFF_ENGINE_START|Beacon after engine start|=|preflight|-|-|-",
                "taxi_speed_limit|FAIL|warning|msg|TAXI_SPEED_OVER_30|Taxi speed limit|=|taxi_out|-|-|-"}));
  EXPECT_EQ(results[0].limitation_code, "beacon_evidence_insufficient");
  EXPECT_EQ(results[0].trigger_evidence->dump(), R"({"strict":true})");
  EXPECT_FALSE(results[2].trigger_evidence.has_value());
  EXPECT_FALSE(results[0].score_delta || results[0].seq);
}

TEST(RuleVocabulary, ExpectBoolCases) {
  const CheckSet disabled{"brake_check"};
  const CheckSet lenient{"brake_check_soft", "shutdown_parking_brake_set"};
  // The texts are, in order, for a match, a mismatch and missing data.
  const RuleEngine::Messages m{"ok", "bad", "missing"};
  struct Row {
    std::optional<bool> actual;
    std::optional<std::string_view> check_id;
    std::string line;  // empty: no finding
  };
  // The rows show the order of decisions. A disabled id gives nothing; otherwise an absent value
  // passes as info; otherwise the value is compared with the expected true. On a mismatch a
  // lenient id turns the FAIL into an info PASS and appends the hint sentence. A match keeps
  // severity warning, so severity alone does not signal a failure.
  const std::vector<Row> rows{
      {std::nullopt, "brake_check", ""},  // disabled wins over missing data
      {false, "brake_check", ""},
      {std::nullopt, "brake_check_soft", "shutdown_parking_brake_set|PASS|info|missing|SHUTDOWN_PARKING_BRAKE_SET|Parking brake at shutdown|=|shutdown|-|ON|-"},
      {false, "brake_check_soft", "shutdown_parking_brake_set|PASS|info|bad Marked as non-penalizing by profile hint.|SHUTDOWN_PARKING_BRAKE_SET|Parking brake at shutdown|=|shutdown|OFF|ON|-"},
      {true, "brake_check_soft", "shutdown_parking_brake_set|PASS|warning|ok|SHUTDOWN_PARKING_BRAKE_SET|Parking brake at shutdown|=|shutdown|ON|ON|-"},
      // Without a check id both sets are ignored, even though the rule name is lenient.
      {false, std::nullopt, "shutdown_parking_brake_set|FAIL|warning|bad|SHUTDOWN_PARKING_BRAKE_SET|Parking brake at shutdown|=|shutdown|OFF|ON|-"},
  };
  for (const Row& row : rows) {
    std::vector<RuleResult> results;
    RuleEngine::expect_bool(results, "shutdown_parking_brake_set", row.actual, true, m, "shutdown",
                            {.check_id = row.check_id, .disabled_checks = &disabled, .non_penalizing_checks = &lenient});
    // An empty vector maps to an empty string, so rows without a finding go through the same
    // comparison.
    EXPECT_EQ(results.empty() ? std::string() : finding_text(results.at(0)), row.line);
  }
}

TEST(RuleVocabulary, ExpectEngineCountAndNumericLimitCases) {
  const CheckSet lenient{"shutdown_engines_off"};
  const RuleEngine::Messages m{"ok", "bad", "missing"};
  struct Row {
    std::optional<std::int64_t> running;
    const CheckSet* non_penalizing;
    std::optional<std::string_view> check_id;
    const CheckSet* disabled;
    std::string line;
  };
  // Holds the same id as lenient; the column a set is placed in decides whether it softens a
  // failure or disables the check.
  const CheckSet disabled_by_name{"shutdown_engines_off"};
  // With a maximum of 0, two running engines fail, none pass, and an unknown count passes as info.
  // The last two rows differ in the check id alone: without it the disabled set has no effect and
  // the FAIL stays, with it the finding disappears.
  const std::vector<Row> rows{
      {2, nullptr, std::nullopt, nullptr, "shutdown_engines_off|FAIL|warning|bad|SHUTDOWN_ENGINES_OFF|Engines OFF at shutdown|=|shutdown|2|<= 0|-"},
      {0, nullptr, std::nullopt, nullptr, "shutdown_engines_off|PASS|warning|ok|SHUTDOWN_ENGINES_OFF|Engines OFF at shutdown|=|shutdown|0|<= 0|-"},
      {std::nullopt, nullptr, std::nullopt, nullptr, "shutdown_engines_off|PASS|info|missing|SHUTDOWN_ENGINES_OFF|Engines OFF at shutdown|=|shutdown|-|<= 0|-"},
      // The rule name stands in for a missing check id in the non-penalizing step only.
      {1, &lenient, std::nullopt, nullptr, "shutdown_engines_off|PASS|info|bad Marked as non-penalizing by profile hint.|SHUTDOWN_ENGINES_OFF|Engines OFF at shutdown|=|shutdown|1|<= 0|-"},
      {1, nullptr, std::nullopt, &disabled_by_name, "shutdown_engines_off|FAIL|warning|bad|SHUTDOWN_ENGINES_OFF|Engines OFF at shutdown|=|shutdown|1|<= 0|-"},
      {1, nullptr, "shutdown_engines_off", &disabled_by_name, ""},
  };
  for (const Row& row : rows) {
    std::vector<RuleResult> results;
    // The 0 is the highest permitted count and appears as "<= 0". Designated initialisers must
    // follow the declaration order of the options, so they do not match the column order of Row.
    RuleEngine::expect_engine_count(results, "shutdown_engines_off", row.running, 0, m, "shutdown",
                                    {.check_id = row.check_id, .disabled_checks = row.disabled,
                                     .non_penalizing_checks = row.non_penalizing});
    EXPECT_EQ(results.empty() ? std::string() : finding_text(results.at(0)), row.line);
  }
  std::vector<RuleResult> results;
  // The verdict comes in as true, along with ready-made texts for the value and the limit.
  // Although the id taxi_speed is in the non-penalizing set, a passing result keeps the ok text
  // and severity warning.
  RuleEngine::append_numeric_limit_result(results, "taxi_speed_limit", "taxi_out", "taxi_speed", true, "ok", "bad",
                                          "12", "<= 30", CheckSet{"taxi_speed"});
  EXPECT_EQ(finding_text(results.at(0)), "taxi_speed_limit|PASS|warning|ok|TAXI_SPEED_OVER_30|Taxi speed limit|=|taxi_out|12|<= 30|-");
}

}  // namespace
}  // namespace flyvane_v2::core
