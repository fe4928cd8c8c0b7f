/*
 * Checks the path from rule results and backend score events to what the pilot sees and what is
 * logged. Failed results go into a history keyed by code and phase, and score events go into a
 * second, shorter history. Both are turned into rows of one shape, merged by code, capped, and
 * then formatted as panel text. The histories and the "last" values belong to the caller and are
 * carried from call to call, so the order of the calls decides the result. The log tests rely on
 * the same kind of carried value to hold back repeated lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flyvane_v2/core/rules/live_score_failed_rules.hpp"
#include "flyvane_v2/core/rules/live_score_visible.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::live_score {
namespace {

using test::compact_text;
using test::parse_json;

// seq defaults to 1 for every result, so in most tests entries with equal times fall through to
// the code text as the tie-break.
RuleResult result_of(std::string code, bool passed, std::optional<std::string> phase, std::optional<double> ts,
                     std::optional<std::int64_t> seq = 1) {
  RuleResult result;
  // Must run before code is moved into rule_code below; after the move the name could lose its
  // suffix.
  result.name = "rule_" + code;
  result.passed = passed;
  result.severity = passed ? "info" : "warning";
  result.message = "message";
  result.rule_code = std::move(code);
  result.phase = std::move(phase);
  result.ts_sec = ts;
  result.seq = seq;
  return result;
}
RuleResult failure(std::string code, std::optional<std::string> phase, double ts) {
  return result_of(std::move(code), false, std::move(phase), ts);
}
RuleResult pass(std::string code, std::optional<std::string> phase, double ts) {
  return result_of(std::move(code), true, std::move(phase), ts);
}

// "CODE@phase@ts" per entry, in history order.
std::string entries(const std::vector<RuleResultPtr>& history) {
  std::string out;
  for (const RuleResultPtr& entry : history) {
    if (!out.empty()) out += " ";
    // Prints the stored text untrimmed, so tests can see which spelling was kept. The NaN check
    // comes before the cast because converting NaN to int is undefined in C++.
    out += entry->rule_code.value_or("") + "@" + entry->phase.value_or("") + "@" +
           (entry->ts_sec && !std::isnan(*entry->ts_sec) ? std::to_string(static_cast<int>(*entry->ts_sec))
                                                          : std::string("-"));
  }
  return out;
}

// Each inner list is one evaluation. The history returned by one call is passed to the next, as
// happens over a running flight, so {{a, b}} and {{a}, {b}} are different cases.
std::vector<RuleResultPtr> remembered(std::initializer_list<std::vector<RuleResult>> evaluations) {
  std::vector<RuleResultPtr> history;
  for (const std::vector<RuleResult>& results : evaluations) history = remember_failed_rule_results(history, results);
  return history;
}

TEST(FailedRuleHistory, KeepsTheLatestFailurePerCodeAndPhaseButTheFirstBeaconFailure) {
  // The third failure has the same key as the first once trimmed and case-folded, so it replaces
  // it, but its text is stored as given. The taxi_in failure has its own key and stays.
  EXPECT_EQ(entries(remembered({{failure("TAXI_SPEED_OVER_30", "taxi_out", 1)},
                                {failure("TAXI_SPEED_OVER_30", "taxi_in", 2)},
                                {failure(" taxi_speed_over_30 ", " TAXI_OUT ", 3)}})),
            "TAXI_SPEED_OVER_30@taxi_in@2  taxi_speed_over_30 @ TAXI_OUT @3");
  // For this beacon code the earliest failure stands for all phases: the one at 20 is not added,
  // and the pass of another beacon code at 21 withdraws nothing.
  EXPECT_EQ(entries(remembered({{failure("BEACON_OFF_ENGINE_START", "preflight", 10)},
                                {failure("BEACON_OFF_ENGINE_START", "taxi_out", 20)},
                                {pass("BEACON_OFF_MOVING_OR_AIR", "taxi_out", 21)}})),
            "BEACON_OFF_ENGINE_START@preflight@10");
  EXPECT_TRUE(remember_failed_rule_results({}, {pass("TAXI_SPEED_OVER_30", "taxi_out", 1)}).empty());
  // A call with no results must hand back the same entries, compared here as the stored
  // RuleResultPtr values.
  const std::vector<RuleResultPtr> kept = remembered({{failure("A", "x", 1)}});
  EXPECT_EQ(remember_failed_rule_results(kept, {}), kept);
}

TEST(FailedRuleHistory, AShutdownFinalStatePassWithdrawsUnlessThePenaltyWasConfirmed) {
  // A pass for the parking brake withdraws a failure of the same phase, as the next check shows.
  // This one passes in parked, so the shutdown failure stays.
  EXPECT_EQ(entries(remembered({{failure("SHUTDOWN_PARKING_BRAKE_SET", "shutdown", 1)},
                                {pass("SHUTDOWN_PARKING_BRAKE_SET", "parked", 2)}})),
            "SHUTDOWN_PARKING_BRAKE_SET@shutdown@1");
  EXPECT_EQ(entries(remembered({{failure("SHUTDOWN_PARKING_BRAKE_SET", "shutdown", 1)},
                                {pass("SHUTDOWN_PARKING_BRAKE_SET", "shutdown", 2)}})),
            "");
  // Outside the final-state shutdown checks a later pass withdraws nothing: having taxied too fast
  // once remains a failure.
  EXPECT_EQ(entries(remembered({{failure("TAXI_SPEED_OVER_30", "taxi_out", 1)}, {pass("TAXI_SPEED_OVER_30", "taxi_out", 2)}})),
            "TAXI_SPEED_OVER_30@taxi_out@1");
  // Within one result list a later pass of the same key withdraws its failure.
  EXPECT_EQ(entries(remembered({{failure("SHUTDOWN_STROBE_OFF", "shutdown", 1), pass("SHUTDOWN_STROBE_OFF", "shutdown", 1)}})),
            "");
  // Only the JSON boolean true confirms the penalty. The number 1, the text "true" and null do
  // not, and the failure is then withdrawn. Unlike the parking brake, the beacon failure from
  // shutdown is withdrawn by a pass in parked.
  for (const char* allowed : {"true", "false", "1", "\"true\"", "null"}) {
    RuleResult beacon = failure("SHUTDOWN_BEACON_OFF", "shutdown", 1);
    beacon.trigger_evidence = parse_json(std::string(R"({"gate_decision":{"penalty_allowed":)") + allowed + "}}");
    const std::string left = entries(remembered({{beacon}, {pass("SHUTDOWN_BEACON_OFF", "parked", 2)}}));
    EXPECT_EQ(left, std::string(allowed) == "true" ? "SHUTDOWN_BEACON_OFF@shutdown@1" : "") << allowed;
  }
}

TEST(FailedRuleHistory, AReplacedKeyKeepsItsPlaceAndAReStoredOneMovesToTheEnd) {
  // Equal times and sequences: the order is the code text, so place shows only through
  // codes of equal text; the mapping's order is kept by the stable sort.
  RuleResult a1 = failure("SHUTDOWN_ENGINES_OFF", "shutdown", 5);
  RuleResult b = failure("SHUTDOWN_ENGINES_OFF", "parked", 5);
  RuleResult a2 = failure("SHUTDOWN_ENGINES_OFF", "shutdown", 5);
  a2.message = "replaced";
  // a2 has the key of a1, so it takes over that slot and the new message shows up in first place.
  std::vector<RuleResultPtr> history = remembered({{a1, b}, {a2}});
  ASSERT_EQ(entries(history), "SHUTDOWN_ENGINES_OFF@shutdown@5 SHUTDOWN_ENGINES_OFF@parked@5");
  EXPECT_EQ(history[0]->message, "replaced");
  // The pass removes the shutdown entry first, so a2 finds no slot to take over and is added after
  // the parked one.
  history = remembered({{a1, b}, {pass("SHUTDOWN_ENGINES_OFF", "shutdown", 5)}, {a2}});
  EXPECT_EQ(entries(history), "SHUTDOWN_ENGINES_OFF@parked@5 SHUTDOWN_ENGINES_OFF@shutdown@5");
}

TEST(FailedRuleHistory, SortsOnATotalOrderAndKeepsTheNewest200) {
  std::vector<RuleResult> many;
  // Times run from 10 to 259 and codes from CODE_1000 to CODE_1249. With the two untimed results
  // below there are 252 entries, so 52 must go: the untimed two and CODE_1000 to CODE_1049.
  for (int i = 0; i < 250; ++i) many.push_back(failure("CODE_" + std::to_string(1000 + i), "climb", 10.0 + i));
  many.push_back(failure("UNTIMED", "climb", 0));
  many.back().ts_sec.reset();
  many.push_back(failure("NAN_TIME", "climb", std::numeric_limits<double>::quiet_NaN()));
  const std::vector<RuleResultPtr> history = remember_failed_rule_results({}, many);
  ASSERT_EQ(history.size(), FAILED_RULE_HISTORY_LIMIT);
  EXPECT_EQ(history.front()->rule_code, "CODE_1050");
  EXPECT_EQ(history.back()->rule_code, "CODE_1249");
  // NaN and absent times sort first (as -1.0), ahead of every timed entry.
  const std::vector<RuleResultPtr> small =
      remember_failed_rule_results({}, {failure("B", "x", 3), many[251], failure("A", "x", 3), many[250]});
  EXPECT_EQ(entries(small), "NAN_TIME@climb@- UNTIMED@climb@- A@x@3 B@x@3");
}

TEST(FailedRuleHistory, FinishAndCurrentFailures) {
  // Holds one failure and one pass, to show that just the failure is taken over.
  const std::vector<RuleResult> latest{failure("SEATBELTS_ON_DURING_FUELING", "fueling", 9), pass("X", "fueling", 9)};
  // With an empty history the failures of the latest evaluation are the result. Once a history
  // exists, as below, it is returned as it stands and the latest seatbelt failure is not added.
  EXPECT_EQ(entries(finish_rule_results({}, latest)), "SEATBELTS_ON_DURING_FUELING@fueling@9");
  const std::vector<RuleResultPtr> history = remembered(
      {{failure("NO_SMOKING_OFF_DURING_FUELING", "fueling", 1), failure("TAXI_SPEED_OVER_30", "taxi_out", 1)}});
  EXPECT_EQ(entries(finish_rule_results(history, latest)), "NO_SMOKING_OFF_DURING_FUELING@fueling@1 TAXI_SPEED_OVER_30@taxi_out@1");
  // While fueling, fueling failures come from the latest evaluation, so the old no-smoking failure
  // gives way to the seatbelt one. Failures from other phases still come from the history. In
  // taxi_out neither fueling failure is listed.
  EXPECT_EQ(entries(current_failed_rule_results(history, latest, "FUELING")),
            "TAXI_SPEED_OVER_30@taxi_out@1 SEATBELTS_ON_DURING_FUELING@fueling@9");
  EXPECT_EQ(entries(current_failed_rule_results(history, latest, "taxi_out")), "TAXI_SPEED_OVER_30@taxi_out@1");
}

TEST(FailedRuleLog, LogsEveryFailureOnceTheSetChanges) {
  // Starts empty, meaning nothing has been logged yet; each call compares its failures with this
  // value and updates it when it logs.
  std::optional<std::vector<FailedRuleLogSignature>> last;
  RuleResult a = failure("TAXI_SPEED_OVER_30", "Taxi_Out", 1);
  a.reason = "too fast";
  a.observed = "35";
  RuleResult b = failure("STROBE_OFF_AIRBORNE", "climb", 1);
  EXPECT_EQ(local_failed_rule_log_lines({a}, last),
            (std::vector<std::string>{"Local SOP rule failed: TAXI_SPEED_OVER_30 phase=taxi_out reason=too fast "
                                      "observed=35 expected=-"}));
  EXPECT_TRUE(local_failed_rule_log_lines({a}, last).empty());
  // A changed set is logged in full, so the failure already reported appears again beside the new
  // one.
  EXPECT_EQ(local_failed_rule_log_lines({a, b}, last).size(), 2u);
  // An evaluation without failures logs nothing and leaves the remembered set alone. That is why
  // {a, b} two lines further on is still a repeat and gives no lines.
  EXPECT_TRUE(local_failed_rule_log_lines({}, last).empty());
  EXPECT_TRUE(local_failed_rule_log_lines({pass("X", "climb", 1)}, last).empty());
  EXPECT_TRUE(local_failed_rule_log_lines({a, b}, last).empty());
  EXPECT_EQ(local_failed_rule_log_lines({b, a}, last).size(), 2u);  // another order is another set

  RuleResult blank;
  blank.passed = false;
  std::optional<std::vector<FailedRuleLogSignature>> fresh;
  EXPECT_EQ(local_failed_rule_log_lines({blank}, fresh),
            (std::vector<std::string>{"Local SOP rule failed: UNKNOWN_RULE phase=unknown reason=- observed=- expected=-"}));
  EXPECT_EQ(failed_rule_log_signature(blank), (FailedRuleLogSignature{"", "", "", "", ""}));
}

Json event(std::string_view text) { return parse_json(text); }

// Wraps the entries in one JSON array so the whole history, including key order, can be compared
// as a single text.
std::string history_text(const std::vector<Json>& history) {
  Json list = Json::array();
  for (const Json& entry : history) list.push_back(entry);
  return compact_text(list);
}

TEST(LiveScoreHistory, RepeatsStatusAndSuppressedCodesStayOut) {
  std::vector<Json> history;
  std::optional<Json> last;
  const Json penalty = event(R"({"score_total":95,"score_delta":-5,"score_event_code":"STROBE_OFF_AIRBORNE","score_event_label":"Strobe","score_event_seq":1})");
  remember_live_score_event(history, last, penalty);
  // The same event sent twice is stored once. The stored entry has all eleven keys, with null for
  // those the event did not carry.
  remember_live_score_event(history, last, penalty);
  EXPECT_EQ(history_text(history),
            R"([{"score_total":95,"score_delta":-5,"score_event_code":"STROBE_OFF_AIRBORNE","score_event_label":"Strobe",)"
            R"("score_event_reason":null,"score_event_phase":null,"score_event_observed":null,"score_event_expected":null,)"
            R"("score_event_value":null,"score_event_ts":null,"score_event_seq":1}])");
  // None of these three is stored: a status code whose change of 0.00005 is too small to count, a
  // suppressed code in lower case, and a zero change whose label is just "Event".
  remember_live_score_event(history, last, event(R"({"score_event_code":"LIVE_SCORE","score_delta":0.00005,"score_event_reason":"r"})"));
  remember_live_score_event(history, last, event(R"({"score_event_code":"ldg_lights_off_below_10000","score_delta":-2,"score_event_label":"l"})"));
  remember_live_score_event(history, last, event(R"({"score_event_code":"X","score_delta":0,"score_event_label":"Event"})"));
  EXPECT_EQ(history.size(), 1u);
  // A status code with a real change is kept, but shows as no row.
  const Json status = event(R"({"score_event_code":"LIVE_SCORE","score_delta":-1.0,"score_event_reason":"status","score_event_seq":4})");
  remember_live_score_event(history, last, status);
  EXPECT_EQ(history.size(), 2u);
  EXPECT_FALSE(score_event_to_visible_sop_event(status).has_value());
}

TEST(LiveScoreHistory, MergesBySequenceThenByCodeAndSignAndKeepsTwelve) {
  std::vector<Json> history;
  std::optional<Json> last;
  remember_live_score_event(history, last, event(R"({"score_total":90,"score_delta":-5,"score_event_code":"A","score_event_label":"a","score_event_seq":1})"));
  // Sequence 1 is already stored, so this event updates that entry: score_total goes from 90 to 91
  // and the label "a" survives.
  remember_live_score_event(history, last, event(R"({"score_total":91,"score_delta":-5,"score_event_code":"A","score_event_seq":1})"));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].at("score_total"), 91);
  EXPECT_EQ(history[0].at("score_event_label"), "a");  // absent keys keep the entry's values
  // The sequence is new, but the code and the negative sign match the stored entry, so it is
  // updated again and now carries sequence 2. The +3 that follows has the opposite sign and gets
  // its own entry, as does the zero change after it.
  remember_live_score_event(history, last, event(R"({"score_delta":-2,"score_event_code":"A","score_event_seq":2})"));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].at("score_event_seq"), 2);
  remember_live_score_event(history, last, event(R"({"score_delta":3,"score_event_code":"A","score_event_seq":3})"));
  remember_live_score_event(history, last, event(R"({"score_delta":0,"score_event_code":"A","score_event_reason":"why","score_event_label":"zero","score_event_seq":4})"));
  EXPECT_EQ(history.size(), 3u);
  // Three entries plus twelve make 15; the limit of 12 drops the three oldest, which leaves C0 in
  // front. The new events have no sequence, and their different codes keep them apart.
  for (int i = 0; i < 12; ++i) {
    remember_live_score_event(history, last, event(R"({"score_delta":-1,"score_event_code":"C)" + std::to_string(i) + R"("})"));
  }
  ASSERT_EQ(history.size(), LIVE_SCORE_HISTORY_LIMIT);
  EXPECT_EQ(history.front().at("score_event_code"), "C0");
}

// Points are the score change with its sign turned, so a loss of 5 shows as 5.0 and a gain of 2 as
// -2.0. Explanations fall back to a fixed text for the code when the event gives no reason.
TEST(VisibleSopRows, ScoreEventsBecomeRowsWithDefaultsAndPointsLost) {
  struct Case {
    const char* event;
    const char* row;  // null: no row
  };
  // Some codes override what the event says: the vertical speed code replaces the label "own" and
  // shows 0.0 points despite a change of -3. A sequence sent as the text "2" becomes a number, and
  // an observed 0 becomes empty text. A rule name can supply the code when none is given. Without
  // any code, a zero change gives no row.
  const Case cases[] = {
      {R"({"score_event_code":"BEACON_OFF_MOVING_OR_AIR","score_delta":-5})",
       R"({"code":"BEACON_OFF_MOVING_OR_AIR","rule_code":"BEACON_OFF_MOVING_OR_AIR","title":"BEACON_OFF_MOVING_OR_AIR",)"
       R"("rule_label":"BEACON_OFF_MOVING_OR_AIR","details":"Beacon should be ON while moving on ground or airborne.",)"
       R"("explanation":"Beacon should be ON while moving on ground or airborne.","phase":"","observed":"","expected":"",)"
       R"("points":5.0,"ts_sec":0.0,"score_event_seq":null})"},
      {R"({"score_event_code":"VERTICAL_SPEED_OVER_4000_CLIMB","score_delta":-3,"score_event_label":"own","score_event_ts":7,"score_event_seq":"2"})",
       R"({"code":"VERTICAL_SPEED_OVER_4000_CLIMB","rule_code":"VERTICAL_SPEED_OVER_4000_CLIMB","title":"Excessive vertical speed",)"
       R"("rule_label":"Excessive vertical speed","details":"Climb vertical speed exceeded the previous profile limit.",)"
       R"("explanation":"Climb vertical speed exceeded the previous profile limit.","phase":"","observed":"","expected":"",)"
       R"("points":0.0,"ts_sec":7.0,"score_event_seq":2})"},
      {R"({"score_event_code":"TAXI_LIGHT_OFF_TAXI_IN","score_event_label":"taxi light during taxi","score_delta":2,"score_event_observed":0})",
       R"({"code":"TAXI_LIGHT_OFF_TAXI_IN","rule_code":"TAXI_LIGHT_OFF_TAXI_IN","title":"Taxi light OFF during taxi-in",)"
       R"("rule_label":"Taxi light OFF during taxi-in","details":"Taxi light should be ON while taxiing after landing.",)"
       R"("explanation":"Taxi light should be ON while taxiing after landing.","phase":"","observed":"","expected":"",)"
       R"("points":-2.0,"ts_sec":0.0,"score_event_seq":null})"},
      {R"({"score_event_rule_name":"climb_ias_below_10000","score_event_reason":"fast","score_delta":-5})",
       R"({"code":"AIRSPEED_OVER_250_BELOW_10000","rule_code":"AIRSPEED_OVER_250_BELOW_10000","title":"Airspeed Over 250 Below 10000",)"
       R"("rule_label":"Airspeed Over 250 Below 10000","details":"fast","explanation":"fast","phase":"","observed":"","expected":"",)"
       R"("points":5.0,"ts_sec":0.0,"score_event_seq":null})"},
      {R"({"score_event_reason":"something","score_delta":-2})",
       R"({"code":"","rule_code":"","title":"Violation","rule_label":"Violation","details":"something","explanation":"something",)"
       R"("phase":"","observed":"","expected":"","points":2.0,"ts_sec":0.0,"score_event_seq":null})"},
      {R"({"score_event_reason":"something","score_delta":0})", nullptr},
      {R"({"score_event_label":" Same ","score_event_reason":"same","score_delta":0})", nullptr},
      {R"("text")", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<Json> row = score_event_to_visible_sop_event(parse_json(c.event));
    // A missing row and a null expectation both become "none", so an unwanted row and an absent
    // one fail with readable text.
    EXPECT_EQ(row ? compact_text(*row) : std::string("none"), c.row ? std::string(c.row) : std::string("none"))
        << c.event;
  }
}

TEST(VisibleSopRows, RuleResultsBecomeRowsThroughTheirMapping) {
  // Carries no rule code, so the row's code has to be found through the name taxi_light_on, here
  // in phase taxi_in. The mapping also replaces the label set below and fills in the details,
  // since the message is empty.
  RuleResult taxi = failure("", "taxi_in", 3);
  taxi.name = "taxi_light_on";
  taxi.rule_code.reset();
  taxi.rule_label = "taxi light during taxi";
  taxi.message = "";
  // Appears twice in the row, as seq and as score_event_seq, because rows from score events carry
  // the second key and merging compares them.
  taxi.seq = 7;
  const std::optional<Json> row = rule_result_to_visible_sop_event(taxi);
  ASSERT_TRUE(row);
  EXPECT_EQ(compact_text(*row),
            R"({"name":"taxi_light_on","passed":false,"severity":"warning","message":"","rule_code":"TAXI_LIGHT_OFF_TAXI_IN",)"
            R"("rule_label":"Taxi light OFF during taxi-in","reason":null,"phase":"taxi_in","observed":null,"expected":null,)"
            R"("score_delta":null,"seq":7,"ts_sec":3.0,"limitation_code":null,"trigger_evidence":null,)"
            R"("code":"TAXI_LIGHT_OFF_TAXI_IN","title":"Taxi light OFF during taxi-in",)"
            R"("details":"Taxi light should be ON while taxiing after landing.",)"
            R"("explanation":"Taxi light should be ON while taxiing after landing.","score_event_seq":7})");
  // With both numbers present the row's own score_event_seq, 3, wins over seq, 7.
  const Json own = parse_json(R"({"rule_label":"own","score_event_seq":3,"seq":7,"code":"X","explanation":"e"})");
  EXPECT_EQ(rule_result_to_visible_sop_event(own)->at("score_event_seq"), 3);
  EXPECT_FALSE(rule_result_to_visible_sop_event(Json("text")).has_value());
}

TEST(VisibleSopRows, MergesKeepTheLongerTextsAndTheHigherRankedFigures) {
  // The two penalties merge field by field: the longer reason comes from the second, while points
  // and time come from the first. A row with a sequence outranks one without, even though the
  // other is 40 seconds later.
  const Json events = parse_json(
      R"([{"score_event_code":"A","score_delta":-5,"score_event_reason":"short","score_event_seq":3,"score_event_ts":10},)"
      R"({"score_event_code":"A","score_delta":-1,"score_event_reason":"a longer reason","score_event_ts":50},)"
      R"({"score_event_code":"A","score_delta":2,"score_event_reason":"gain","score_event_seq":4,"score_event_ts":60}])");
  std::vector<Json> items(events.begin(), events.end());
  const std::vector<Json> history_rows = merge_visible_sop_event_items(items);
  ASSERT_EQ(history_rows.size(), 2u);  // penalty and gain stay apart here
  EXPECT_EQ(history_rows[0].at("details"), "a longer reason");
  EXPECT_EQ(history_rows[0].at("points"), 5.0);  // the unsequenced later row ranks lower
  EXPECT_EQ(history_rows[0].at("ts_sec"), 10.0);
  // This merge goes by code alone, so penalty and gain now collapse into one row. Sequence 4
  // outranks 3, and the gain's figures are the ones shown.
  const std::vector<Json> visible = merge_materialized_visible_sop_items(history_rows);
  ASSERT_EQ(visible.size(), 1u);  // one row per code
  EXPECT_EQ(visible[0].at("points"), -2.0);
  EXPECT_EQ(visible[0].at("score_event_seq"), 4);

  // Rows without a code merge when title, details, phase and points to four places agree.
  const Json rows = parse_json(
      R"([{"title":"t","details":"d","points":1.00004},{"title":"t","details":"d","points":1.00001},)"
      R"({"title":"t","details":"d","points":2}])");
  // 1.00004 and 1.00001 both round to 1.0000 and merge; the row with 2 points stays separate.
  EXPECT_EQ(merge_materialized_visible_sop_items(std::vector<Json>(rows.begin(), rows.end())).size(), 2u);

  std::vector<Json> thirty;
  // Time falls as the code number rises, so C10 is the newest row at 100. The result is in
  // ascending time and capped at 24, which drops C34 to C39, the oldest six.
  for (int i = 0; i < 30; ++i) {
    thirty.push_back(parse_json(R"({"code":"C)" + std::to_string(10 + i) + R"(","title":"t","points":1,"ts_sec":)" +
                                std::to_string(100 - i) + "}"));
  }
  const std::vector<Json> capped = merge_materialized_visible_sop_items(thirty);
  ASSERT_EQ(capped.size(), VISIBLE_SOP_EVENTS_LIMIT);
  EXPECT_EQ(capped.front().at("code"), "C33");
  EXPECT_EQ(capped.back().at("code"), "C10");
}

TEST(VisibleSopRows, TheVisibleListJoinsHistoryAndFailuresAndIsEmptyForGa) {
  const std::vector<Json> history{parse_json(
      R"({"score_event_code":"TAXI_SPEED_OVER_30","score_delta":-3,"score_event_reason":"backend","score_event_seq":5,"score_event_ts":20})")};
  // The local failure is later (25 against 20) but has sequence 1 against the backend's 5. The
  // merged row therefore keeps the backend's sequence and takes the longer local text.
  RuleResult local = failure("TAXI_SPEED_OVER_30", "taxi_out", 25);
  local.name = "taxi_speed_limit";
  local.reason = "a much longer local reason";
  const std::vector<RuleResultPtr> failed{remember_rule_result(local)};
  const std::vector<Json> rows = current_visible_sop_events(history, failed, false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("details"), "a much longer local reason");
  EXPECT_EQ(rows[0].at("score_event_seq"), 5);
  // The third argument alone empties the list, even with the same history and failures that gave a
  // row above.
  EXPECT_TRUE(current_visible_sop_events(history, failed, true).empty());
  EXPECT_TRUE(current_visible_sop_events({}, {}, false).empty());
}

// The visible list reads each remembered failure's row and order made when it was stored:
// the same rows, in the same order, as merging rows freshly built from the results.
TEST(VisibleSopRows, RememberedRowsMergeAsFreshlyBuiltOnes) {
  std::vector<Json> history;
  std::optional<Json> last;
  // Four codes over six events make C0 and C1 repeat, so updated entries are part of the
  // comparison, and the third event adds a gain among penalties.
  for (int i = 0; i < 6; ++i) {
    Json event = Json::object();
    event["score_event_code"] = "C" + std::to_string(i % 4);
    event["score_delta"] = i == 2 ? 3.0 : -2.0;
    event["score_event_reason"] = "backend " + std::to_string(i);
    event["score_event_seq"] = i + 1;
    event["score_event_ts"] = 10 + i;
    remember_live_score_event(history, last, event);
  }
  std::vector<RuleResult> failures;
  for (int i = 0; i < 40; ++i) {
    // Two phases of one code are two history entries and one visible row.
    RuleResult result = failure("C" + std::to_string(i % 30), i % 2 == 0 ? "climb" : "cruise", 5.0 + i % 7);
    result.reason = std::string(static_cast<std::size_t>(i % 5) + 1, 'r');
    // Every third result has no sequence, so ranking with and without one is covered on both
    // sides.
    if (i % 3 == 0) result.seq.reset();
    failures.push_back(std::move(result));
  }
  // The rule code is present but empty, so this row depends on the name set on the next line.
  failures.push_back(result_of("", false, "climb", 4.0));
  failures.back().name = "taxi_speed_limit";
  const std::vector<RuleResultPtr> stored = remember_failed_rule_results({}, failures);
  // Score event rows go first and failures follow in stored order. The order matters, since rows
  // of equal rank could otherwise merge or sort differently from the list under test.
  std::vector<Json> fresh = merge_visible_sop_event_items(history);
  for (const RuleResultPtr& result : stored) {
    // The cast passes the entry as a plain RuleResult, so this side builds its row from the
    // result's fields.
    if (std::optional<Json> row = rule_result_to_visible_sop_event(static_cast<const RuleResult&>(*result))) {
      fresh.push_back(std::move(*row));
    }
  }
  const std::vector<Json> rows = current_visible_sop_events(history, stored, false);
  EXPECT_EQ(rows.size(), VISIBLE_SOP_EVENTS_LIMIT);
  EXPECT_EQ(compact_text(Json(rows)), compact_text(Json(merge_materialized_visible_sop_items(fresh))));
}

TEST(ScorePanel, LinesAndTexts) {
  struct Case {
    const char* row;
    const char* line;
  };
  // The sign turns back here: 5 points lost print as (-5.0). The figure is left out at 0.00005 but
  // shown at 0.0001, where it rounds to (-0.0). A lone observed value is paired with "?", a
  // missing title becomes Violation, and a row that is no object gives an empty line.
  const Case cases[] = {
      {R"({"code":"B","title":"Beacon OFF while moving or airborne","phase":"taxi_out","points":5})",
       "Beacon OFF while moving or airborne (-5.0) [phase=taxi_out]"},
      {R"({"code":"B","title":"t","details":"d","points":-2.5,"observed":"OFF"})", "t (+2.5) - d [OFF vs ?]"},
      {R"({"code":"B","title":"t","details":"d","points":0.00005})", "t - d"},
      {R"({"code":"B","title":"t","details":"d","points":0.0001})", "t (-0.0) - d"},
      {R"({"details":"only details","points":1})", "Violation (-1.0) - only details"},
      {R"("text")", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(format_score_event_line(parse_json(c.row)), c.line) << c.row;

  // With no score, no last event and no history, each of the three texts still has a placeholder.
  EXPECT_EQ(score_panel_texts(std::nullopt, Json(), {}),
            (ScorePanelTexts{"-", "No score events yet.", "No recent score events."}));
  std::vector<Json> history;
  std::optional<Json> last;
  remember_live_score_event(history, last, parse_json(R"({"score_event_code":"STROBE_OFF_AIRBORNE","score_delta":-5,"score_event_seq":1})"));
  remember_live_score_event(history, last, parse_json(R"({"score_event_code":"TAXI_SPEED_OVER_30","score_delta":-2,"score_event_seq":2,"score_event_ts":5})"));
  // The last event is passed as null, so its text has to come from the newest history entry. The
  // recent list runs the other way from the history, newest first.
  const ScorePanelTexts texts = score_panel_texts(93.0, Json(), history);
  EXPECT_EQ(texts.total, "93.0");
  // An event's own code text is its label; the default label stands in only where it has none.
  EXPECT_EQ(texts.last_event, "TAXI_SPEED_OVER_30 (-2.0)");
  EXPECT_EQ(texts.recent,
            "- TAXI_SPEED_OVER_30 (-2.0)\n- STROBE_OFF_AIRBORNE (-5.0) - Strobe should be ON during airborne segments.");
}

TEST(SopDispatchLog, OneLinePerChangeOfWhatWasSent) {
  std::optional<SopDispatchSignature> last;
  // The four items yield two codes: the padded lower-case one folds into the first, the empty code
  // falls back to rule_code, and the bare 5 is skipped. visible_count counts distinct codes, not
  // items.
  const Json visible = parse_json(
      R"([{"code":"TAXI_LIGHT_OFF_TAXI_OUT"},{"code":"","rule_code":"beacon_off_moving_or_air"},{"code":" taxi_light_off_taxi_out"},5])");
  // A null rule_code falls back to the name, which is put in upper case and sorted with the codes.
  const Json rules = parse_json(R"([{"rule_code":"TAXI_LIGHT_OFF_TAXI_OUT"},{"rule_code":null,"name":"climb_vs_max"}])");
  EXPECT_EQ(sop_dispatch_line("telemetry", visible, rules, "Taxi_Out", true, last),
            "SOP dispatch telemetry: phase=taxi_out visible_count=2 "
            "visible_codes=BEACON_OFF_MOVING_OR_AIR,TAXI_LIGHT_OFF_TAXI_OUT rule_count=2 "
            "rule_codes=CLIMB_VS_MAX,TAXI_LIGHT_OFF_TAXI_OUT");
  // "Telemetry" and "taxi_out" differ from the previous call in case alone, so this counts as the
  // same dispatch and gives no line.
  EXPECT_EQ(sop_dispatch_line("Telemetry", visible, rules, "taxi_out", true, last), std::nullopt);
  EXPECT_EQ(sop_dispatch_line("telemetry", visible, rules, "taxi_in", true, last).has_value(), true);
  // With the fifth argument false a line comes back even for a repeat, as the next call shows.
  // With true, the last call is recognised as a repeat, so the signature is remembered in both
  // modes.
  EXPECT_EQ(sop_dispatch_line("finish", Json::array(), Json(), "", false, last),
            "SOP dispatch finish: phase=- visible_count=0 visible_codes=- rule_count=0 rule_codes=-");
  EXPECT_TRUE(sop_dispatch_line("finish", Json::array(), Json(), "", false, last).has_value());
  EXPECT_EQ(sop_dispatch_line("finish", Json::array(), Json(), "", true, last), std::nullopt);
}

}  // namespace
}  // namespace flyvane_v2::core::live_score
