/*
 * Pins how a live score update is read from a peer's JSON payload, filled from local rule failures
 * and held back when a beacon code lacks local proof. The tests follow that path: text and number
 * conversion, alias lookup over a list of mappings, collection and ranking of candidate events,
 * the combined payload extraction, then enrichment and the beacon gate. An empty object stands for
 * "no update" at the later stages. The functions take pointers to JSON values, so each test keeps
 * its parsed values in named locals until the call is done. Many results are compared as compact
 * text, which makes key order and nulls part of the expected result.
 */
#include "flyvane_v2/core/rules/live_score_update.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/rules/live_score_failed_rules.hpp"
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::live_score {
namespace {

using test::compact_text;
using test::parse_json;

// Builds the smallest failing result. Fields that are not set here stay empty, so a test that
// needs a label, observation, sequence or time adds it afterwards.
RuleResult failed(std::string name, std::optional<std::string> code, std::optional<std::string> phase = {}) {
  RuleResult result;
  result.name = std::move(name);
  result.passed = false;
  result.severity = "warning";
  // Reads result.name because the parameter was moved from a few lines above.
  result.message = "failed " + result.name;
  result.rule_code = std::move(code);
  result.phase = std::move(phase);
  return result;
}

// Takes Json rather than bool so that the gate tests can also pass 1 and "true", which look true
// but are not a JSON boolean.
Json gate_decision(Json penalty_allowed) {
  Json evidence = Json::object();
  evidence["gate_decision"] = Json::object();
  evidence["gate_decision"]["penalty_allowed"] = std::move(penalty_allowed);
  return evidence;
}

// A phase left out becomes JSON null, the same value a payload without a phase would give.
std::optional<std::string> code_of(const Json& explicit_code, const Json& rule_name, const Json& phase = Json()) {
  return coerce_score_event_code(explicit_code, rule_name, phase);
}

TEST(LiveScoreVocabulary, CodesComeFromTheExplicitCodeFirstThenTheRuleNameInItsPhase) {
  // The explicit code is trimmed and upper-cased, and it wins although the rule name alone would
  // give TAXI_SPEED_OVER_30.
  EXPECT_EQ(code_of(" beacon_off_moving_or_air ", "taxi_speed_limit"), "BEACON_OFF_MOVING_OR_AIR");
  // An explicit code of blanks counts as absent, so the lookup goes on to the rule name.
  EXPECT_EQ(code_of("  ", "taxi_speed_limit"), "TAXI_SPEED_OVER_30");
  EXPECT_EQ(code_of(0, "taxi_beacon_on"), "BEACON_OFF_MOVING_OR_AIR");  // numeric zero is no code
  // Rule name and phase are matched after trimming and case folding. Among the phases tried here,
  // taxi_in is the one that picks the taxi-in code; taxi_out, climb and a missing phase give the
  // taxi-out code.
  EXPECT_EQ(code_of(Json(), "Taxi_Light_On", " TAXI_IN "), "TAXI_LIGHT_OFF_TAXI_IN");
  EXPECT_EQ(code_of(Json(), "taxi_light_on", "taxi_out"), "TAXI_LIGHT_OFF_TAXI_OUT");
  EXPECT_EQ(code_of(Json(), "taxi_light_on", "climb"), "TAXI_LIGHT_OFF_TAXI_OUT");
  EXPECT_EQ(code_of(Json(), "taxi_light_on"), "TAXI_LIGHT_OFF_TAXI_OUT");
  EXPECT_EQ(code_of(Json(), "climb_ias_below_10000"), "AIRSPEED_OVER_250_BELOW_10000");
  EXPECT_EQ(code_of(Json(), "descent_ias_below_10000"), "AIRSPEED_OVER_250_BELOW_10000");
  // The rule engine's own names are not the window's table.
  EXPECT_EQ(code_of(Json(), "engine_start_beacon_on"), std::nullopt);
  EXPECT_EQ(code_of(Json(), Json()), std::nullopt);

  EXPECT_TRUE(is_generic_taxi_light_label("Taxi Light During Taxi"));
  EXPECT_TRUE(is_generic_taxi_light_label(" taxi_light_on "));
  // A label that already says OFF and names the taxi direction is not generic, so it is not a
  // candidate for replacement by a more exact one.
  EXPECT_FALSE(is_generic_taxi_light_label("Taxi light OFF during taxi-out"));
  // Underscores become spaces and each word is title-cased; groups of digits pass through
  // unchanged.
  EXPECT_EQ(code_as_label("TAXI_SPEED_OVER_30"), "Taxi Speed Over 30");
  EXPECT_EQ(code_as_label("AIRSPEED_OVER_250_BELOW_10000"), "Airspeed Over 250 Below 10000");
}

TEST(LiveScoreVocabulary, NumberConversionsNeverFail) {
  // Surrounding blanks are dropped before the text is parsed.
  EXPECT_EQ(safe_int(" 12 "), 12);
  EXPECT_EQ(safe_int("-3"), -3);
  EXPECT_EQ(safe_int(7), 7);
  // An integer must be a JSON integer or integer text. 7.0 and "12.0" are refused although their
  // value is whole, and true is refused here while safe_float turns it into 1.0.
  for (const Json& refused : {Json("12.0"), Json(7.0), Json("abc"), Json(true), Json(), Json::array()}) {
    EXPECT_EQ(safe_int(refused), std::nullopt) << compact_text(refused);
  }
  EXPECT_EQ(safe_float("1e3"), 1000.0);
  EXPECT_EQ(safe_float(true), 1.0);
  EXPECT_EQ(safe_float(" 2.5 "), 2.5);
  // Non-finite values are refused both as text and as a real JSON number. A NaN let through would
  // make later comparisons of times and deltas false.
  for (const Json& refused : {Json("nan"), Json("inf"), Json::array(), Json(""), Json(),
                              Json(std::numeric_limits<double>::quiet_NaN())}) {
    EXPECT_EQ(safe_float(refused), std::nullopt) << compact_text(refused);
  }
}

TEST(LiveScoreVocabulary, RuntimePhasesSelectRulePhases) {
  // The input is a runtime phase name, which need not be spelled like the rule phase it selects:
  // "parked" gives SHUTDOWN and "takeoff" gives TAKEOFF_ROLL.
  EXPECT_EQ(resolve_rule_phase("parked"), FlightPhase::SHUTDOWN);
  EXPECT_EQ(resolve_rule_phase("takeoff"), FlightPhase::TAKEOFF_ROLL);
  EXPECT_EQ(resolve_rule_phase(" Climb "), FlightPhase::CLIMB);
  // "takeoff_roll" is refused although a rule phase of that name exists, because the lookup
  // accepts runtime names and does not guess from rule phase names.
  for (std::string_view none : {"liftoff", "takeoff_roll", "", "unknown"}) {
    EXPECT_EQ(resolve_rule_phase(none), std::nullopt) << none;
  }
}

TEST(LiveScoreVocabulary, RuleResultMappingIsTheFifteenKeyWireForm) {
  RuleResult result = failed("taxi_beacon_on", "BEACON_OFF_MOVING_OR_AIR", "taxi_out");
  result.trigger_evidence = parse_json(R"({"gate_decision":{"penalty_allowed":true},"rows":[1]})");
  // Zero is a real sequence and a real time. Both must win over the fallbacks 9 and 5.5 passed
  // below, so the mapping has to test for presence and not for a non-zero value.
  result.seq = 0;
  result.ts_sec = 0.0;
  const Json mapping = rule_result_to_mapping(result, 9, 5.5);
  EXPECT_EQ(compact_text(mapping),
            R"({"name":"taxi_beacon_on","passed":false,"severity":"warning","message":"failed taxi_beacon_on",)"
            R"("rule_code":"BEACON_OFF_MOVING_OR_AIR","rule_label":null,"reason":null,"phase":"taxi_out",)"
            R"("observed":null,"expected":null,"score_delta":null,"seq":0,"ts_sec":0.0,"limitation_code":null,)"
            R"("trigger_evidence":{"gate_decision":{"penalty_allowed":true},"rows":[1]}})");
  // A later change of the result's evidence does not reach the mapping.
  result.trigger_evidence->at("rows").push_back(2);
  EXPECT_EQ(compact_text(mapping.at("trigger_evidence")), R"({"gate_decision":{"penalty_allowed":true},"rows":[1]})");

  RuleResult bare = failed("x", std::nullopt);
  // Evidence that is an array instead of an object is written as null. Sequence and time are unset
  // on this result, so the fallbacks 4 and 2.0 appear in the mapping.
  bare.trigger_evidence = Json::array();
  EXPECT_EQ(compact_text(rule_result_to_mapping(bare, 4, 2.0)),
            R"({"name":"x","passed":false,"severity":"warning","message":"failed x","rule_code":null,)"
            R"("rule_label":null,"reason":null,"phase":null,"observed":null,"expected":null,"score_delta":null,)"
            R"("seq":4,"ts_sec":2.0,"limitation_code":null,"trigger_evidence":null})");
  // With neither an own sequence nor a fallback, the key is still present and holds null.
  EXPECT_TRUE(rule_result_to_mapping(bare).at("seq").is_null());
}

// The parsed payload lives until the function returns, and the extracted event is returned by
// value, so callers may index into the result freely.
Json extract_one(std::string_view payload) {
  const Json parsed = parse_json(payload);
  const Json* mappings[] = {&parsed};
  return extract_score_event_from_mappings(mappings);
}

TEST(ScoreEventExtraction, AliasesMatchCaselesslyAndTheMappingOrderDecidesFirst) {
  // The upper-case REASON in the first mapping must beat the exact lower-case key in the second,
  // since mapping order is decided before spelling. The null label does not stop the search, so
  // Title supplies the label, and score_total comes from the second mapping because the first has
  // none.
  const Json first = parse_json(R"({"REASON":"from first","label":null,"Title":"t"})");
  const Json second = parse_json(R"({"reason":"from second","score_total":90})");
  const Json* mappings[] = {&first, &second};
  EXPECT_EQ(compact_text(extract_score_event_from_mappings(mappings)),
            R"({"score_total":90,"score_delta":null,"score_event_code":null,"score_event_rule_name":null,)"
            R"("score_event_label":"t","score_event_reason":"from first","score_event_phase":null,)"
            R"("score_event_observed":null,"score_event_expected":null,"score_event_value":null,)"
            R"("score_event_ts":null,"score_event_seq":null})");
  EXPECT_EQ(extract_one(R"({"reason":null,"message":"the message"})").at("score_event_reason"), "the message");
  // The name used for the output key is not accepted as an input alias for the rule name, so the
  // field stays null.
  EXPECT_TRUE(extract_one(R"({"score_event_rule_name":"taxi_beacon_on"})").at("score_event_rule_name").is_null());
  // "name" is the last alias of both the rule name and the label.
  const Json named = extract_one(R"({"name":"taxi_speed_limit"})");
  EXPECT_EQ(named.at("score_event_rule_name"), "taxi_speed_limit");
  EXPECT_EQ(named.at("score_event_label"), "taxi_speed_limit");
}

// The same keys read alone and among a thousand others: the answer never depends on the
// mapping's size.
TEST(ScoreEventExtraction, FoldedKeysAnswerAlikeInSmallAndLargeMappings) {
  struct Case {
    const char* payload;
    const char* field;
    Json expected;
  };
  // Keys that fold to the same name collapse into the last one. With REASON "x" followed by reason
  // null, the null remains and the field is null; adding Message lets the next alias answer with
  // "m". In the last row TS_SEC is chosen although Time is also present, because alias order
  // decides and not the order in the payload.
  const Case cases[] = {
      {R"({"Reason":"a","REASON":"b"})", "score_event_reason", "b"},  // the later of two folded keys
      {R"({"reason":null,"REASON":"x"})", "score_event_reason", "x"},  // a null exact key gives way
      {R"({"REASON":"x","reason":null})", "score_event_reason", Json()},
      {R"({"REASON":"x","reason":null,"Message":"m"})", "score_event_reason", "m"},
      {R"({"checK_code":"K1"})", "score_event_code", "K1"},  // KELVIN SIGN lowers to "k"
      {R"({"ＣODE":"wide"})", "score_event_code", Json()},     // a full-width letter stays itself
      {R"({"Name":"n","LABEL":null})", "score_event_label", "n"},
      {R"({"TS_SEC":4,"ts":null,"Time":5})", "score_event_ts", 4},
  };
  for (const Case& c : cases) {
    const Json small = parse_json(c.payload);
    Json large = small;
    // No filler key folds to one of the aliases, so the expected value is the same for both sizes.
    for (int i = 0; i < 1000; ++i) large["Filler_Key_" + std::to_string(i)] = i;
    // The cast gives both list entries the type const Json*. Without it the list would mix const
    // Json* and Json*, and its element type could not be deduced.
    for (const Json* mapping : {&small, static_cast<const Json*>(&large)}) {
      const Json* mappings[] = {mapping};
      EXPECT_EQ(extract_score_event_from_mappings(mappings).at(c.field), c.expected) << c.payload << " " << mapping->size();
    }
  }
}

TEST(ScoreEventCandidates, CollectedInArrayKeyOrderAndRankedAgainstTheUpdate) {
  // The keys stand in the payload as results, events, sop_violations, but the candidates come out
  // as V, E, R. A lone object under a key counts as one candidate, and entries that are not
  // objects, here 5 and "text", are dropped. The result holds pointers, so the payload must
  // outlive it.
  const Json payload = parse_json(
      R"({"results":[{"code":"R"}],"events":[{"code":"E"},5,"text"],"sop_violations":{"code":"V"}})");
  const Json* mappings[] = {&payload};
  const std::vector<const Json*> candidates = collect_score_event_candidates(mappings);
  // This must stop the test on failure, because the next lines index three elements.
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0]->at("code"), "V");
  EXPECT_EQ(candidates[1]->at("code"), "E");
  EXPECT_EQ(candidates[2]->at("code"), "R");

  struct Case {
    const char* name;
    const char* update;
    const char* candidates;
    int expected;  // index of the winner, -1 for none
  };
  // Each row isolates one ranking rule. A sequence equal to the update's beats a label plus reason
  // with a larger sequence. For time, 101.0 is exactly one second from 100.0 and still counts,
  // while 101.5 does not, even though that row also has a label. A passed entry is eligible once
  // it has a points value, and 0 is one. A no-break space alone is blank, so row C loses despite
  // sequence 9.
  const Case cases[] = {
      {"empty", "{}", "[]", -1},
      {"passed without score", "{}", R"([{"code":"A","passed":true},{"code":"B","passed":true,"points":null}])", -1},
      {"passed with zero points is eligible", "{}", R"([{"code":"A","passed":true,"points":0}])", 0},
      {"larger sequence wins equal rank", "{}", R"([{"code":"A","seq":3},{"code":"B","seq":4},{"code":"C"}])", 1},
      {"the update's sequence earns 16", R"({"score_event_seq":3})", R"([{"code":"A","label":"l","seq":3},)"
                                                                         R"({"code":"B","label":"l","reason":"r","seq":9}])",
       0},
      {"within one second earns 8", R"({"score_event_ts":100.0})",
       R"([{"code":"A","ts":101.5,"label":"x"},{"code":"B","ts":101.0}])", 1},
      {"equal rows keep the earliest", "{}", R"([{"code":"A","ts":2},{"code":"B","ts":2}])", 0},
      {"a text passed value neither skips nor earns", "{}",
       R"([{"code":"A","passed":"false"},{"code":"B","passed":false}])", 1},
      {"observed zero earns nothing", "{}", R"([{"code":"A","observed":0,"seq":5},{"code":"B","expected":"ON"}])", 1},
      {"blank texts earn nothing", "{}",
       R"([{"code":"A","label":" \t","seq":5},{"code":"B","reason":"\u00a0x"},{"code":"C","label":"\u00a0","seq":9}])", 1},
  };
  for (const Case& c : cases) {
    const Json update = parse_json(c.update);
    const Json list = parse_json(c.candidates);
    // The pointers refer to elements of the parsed list, which must not change while they are in
    // use.
    std::vector<const Json*> pointers;
    for (const Json& entry : list) pointers.push_back(&entry);
    const Json* winner = select_score_event_candidate(update, pointers);
    // The negative marker has to be handled before the cast below, since -1 as an unsigned index
    // would read far outside the vector.
    if (c.expected < 0) {
      EXPECT_EQ(winner, nullptr) << c.name;
    } else {
      // Compares addresses, so the winner must be the very entry that was passed in and not merely
      // one with equal content.
      EXPECT_EQ(winner, pointers[static_cast<std::size_t>(c.expected)]) << c.name;
    }
  }
}

Json payload_update(std::string_view payload) {
  const Json parsed = parse_json(payload);
  return extract_live_score_update_from_payload(&parsed);
}

TEST(LiveScoreExtraction, ASelectedViolationEntryTakesOverAStatusRoot) {
  // LIVE_SCORE is a status code, so the nested violation replaces code, label, reason and sequence
  // (1 becomes 7). The total of 95 stays because it belongs to the root.
  EXPECT_EQ(compact_text(payload_update(
                R"({"score_event_code":"LIVE_SCORE","score_total":95,"score_event_seq":1,)"
                R"("payload":{"score_events":[{"event_code":"STROBE_OFF_AIRBORNE","delta":-5,"label":"Strobe",)"
                R"("reason":"off in climb","seq":7}]}})")),
            R"({"score_total":95,"score_delta":-5,"score_event_code":"STROBE_OFF_AIRBORNE","score_event_label":"Strobe",)"
            R"("score_event_reason":"off in climb","score_event_phase":null,"score_event_observed":null,)"
            R"("score_event_expected":null,"score_event_value":null,"score_event_ts":null,"score_event_seq":7})");
  // A root that already names a violation takes only what it lacks.
  const Json kept = payload_update(
      R"({"code":"TAXI_LIGHT_OFF_TAXI_OUT","label":"own","seq":2,"events":[{"code":"STROBE_OFF_AIRBORNE",)"
      R"("label":"other","delta":-3,"phase":"climb","seq":9,"score_total":1}]})");
  EXPECT_EQ(kept.at("score_event_code"), "TAXI_LIGHT_OFF_TAXI_OUT");
  EXPECT_EQ(kept.at("score_event_label"), "own");
  EXPECT_EQ(kept.at("score_event_seq"), 2);
  // The root has no delta or phase, so both are filled from the entry even though its code differs
  // from the root's.
  EXPECT_EQ(kept.at("score_delta"), -3);
  EXPECT_EQ(kept.at("score_event_phase"), "climb");
  // An entry's own total is not taken over, even when the root has none: the 1 in the event is
  // ignored.
  EXPECT_TRUE(kept.at("score_total").is_null());
  // The rule name serves to find the code and is then left out of the update.
  EXPECT_FALSE(kept.contains("score_event_rule_name"));
}

TEST(LiveScoreExtraction, LabelsAndReasonsFallBackToTheCodeAndTheObservation) {
  struct Case {
    const char* payload;
    const char* label;
    const char* reason;
  };
  // Fallback order, row by row. A code without a known text gets a label made from its words and
  // no reason. A generic taxi light label is replaced by the one for its direction. An observed or
  // expected value gives "OFF vs ?" or "? vs ON", but an observed 0 counts as nothing and the
  // code's standard reason is used.
  const Case cases[] = {
      {R"({"code":"TAXI_SPEED_OVER_30"})", "Taxi Speed Over 30", nullptr},
      {R"({"code":"TAXI_LIGHT_OFF_TAXI_IN","label":"TAXI LIGHT during taxi"})", "Taxi light OFF during taxi-in",
       "Taxi light should be ON while taxiing after landing."},
      {R"({"code":"BEACON_OFF_MOVING_OR_AIR","observed":"OFF"})", "Beacon OFF while moving or airborne", "OFF vs ?"},
      {R"({"code":"BEACON_OFF_MOVING_OR_AIR","observed":0})", "Beacon OFF while moving or airborne",
       "Beacon should be ON while moving on ground or airborne."},
      {R"({"rule_name":"taxi_beacon_on"})", "Beacon OFF while moving or airborne",
       "Beacon should be ON while moving on ground or airborne."},
      {R"({"expected":"ON"})", nullptr, "? vs ON"},
  };
  for (const Case& c : cases) {
    const Json update = payload_update(c.payload);
    // A null pointer in the table stands for JSON null; building a Json from a null char pointer
    // directly would not be valid.
    EXPECT_EQ(update.at("score_event_label"), c.label ? Json(c.label) : Json()) << c.payload;
    EXPECT_EQ(update.at("score_event_reason"), c.reason ? Json(c.reason) : Json()) << c.payload;
  }
  EXPECT_EQ(payload_update(R"({"rule_name":"taxi_beacon_on"})").at("score_event_code"), "BEACON_OFF_MOVING_OR_AIR");
  // A root that is not an object and a missing payload both give an empty update instead of an
  // error.
  EXPECT_EQ(compact_text(payload_update("[1]")), "{}");
  EXPECT_EQ(compact_text(extract_live_score_update_from_payload(nullptr)), "{}");
}

TEST(LiveScoreExtraction, PeerTextsAreTrimmedAndCutOnCodePointBoundaries) {
  // Two blanks and 300 two-byte letters make 602 bytes but just 300 code points after trimming. A
  // cut by bytes would give the wrong length and could split a letter. The test relies on the
  // limit being no more than 300.
  std::string long_reason = "  ";
  for (int i = 0; i < 300; ++i) long_reason += "\xC3\xA9";  // é, two bytes each
  Json payload = Json::object();
  payload["code"] = "STROBE_OFF_AIRBORNE";
  payload["reason"] = long_reason;
  payload["label"] = std::string(1000, 'L');
  payload["observed"] = 12.5;
  const Json update = extract_live_score_update_from_payload(&payload);
  const std::string& reason = update.at("score_event_reason").get_ref<const std::string&>();
  EXPECT_EQ(text::code_point_count(reason), PAYLOAD_TEXT_MAX_CODE_POINTS);
  EXPECT_TRUE(text::is_valid_utf8(reason));
  // The first two bytes are a letter, which shows that the leading blanks were removed and did not
  // use up part of the limit.
  EXPECT_EQ(reason.substr(0, 2), "\xC3\xA9");
  // The label is plain ASCII, so its byte count equals its code point count.
  EXPECT_EQ(update.at("score_event_label").get_ref<const std::string&>().size(), PAYLOAD_TEXT_MAX_CODE_POINTS);
  // The length limit applies to text; a number keeps its JSON type.
  EXPECT_EQ(update.at("score_event_observed"), 12.5);
}

TEST(LiveScoreEnrichment, LocalFailuresFillOrCorrectTheEvent) {
  RuleResult beacon = failed("taxi_beacon_on", "BEACON_OFF_MOVING_OR_AIR", "taxi_out");
  beacon.rule_label = "Beacon during taxi";
  beacon.observed = "OFF";
  beacon.expected = "ON";
  beacon.ts_sec = 40.0;
  beacon.seq = 12;
  const std::vector<RuleResult> local{beacon};
  // The lambda runs at once and supplies a result switched to passed, because failed() always
  // builds a failing one.
  const std::vector<RuleResult> passed_only{[] {
    RuleResult r = failed("ok", "OK");
    r.passed = true;
    return r;
  }()};

  const Json bare = parse_json(R"({"score_total":80,"score_delta":null,"score_event_ts":39.0})");
  // Without local results, or with passed ones alone, the update comes back unchanged, including
  // its key order.
  EXPECT_EQ(compact_text(enrich_score_update_with_local_rules(bare, nullptr)), compact_text(bare));
  EXPECT_EQ(compact_text(enrich_score_update_with_local_rules(bare, &passed_only)), compact_text(bare));
  // The update names no event, so the local failure supplies one. Its time replaces 39.0 in place,
  // the missing keys are appended, and the rule's message becomes the reason because the result
  // has no reason of its own. The null delta is not invented.
  EXPECT_EQ(compact_text(enrich_score_update_with_local_rules(bare, &local)),
            R"({"score_total":80,"score_delta":null,"score_event_ts":40.0,"score_event_code":"BEACON_OFF_MOVING_OR_AIR",)"
            R"("score_event_label":"Beacon during taxi","score_event_reason":"failed taxi_beacon_on",)"
            R"("score_event_phase":"taxi_out","score_event_observed":"OFF","score_event_expected":"ON",)"
            R"("score_event_seq":12})");
  // A delta below the threshold is no concrete event; at the threshold it is.
  EXPECT_EQ(enrich_score_update_with_local_rules(parse_json(R"({"score_delta":0.00005})"), &local)
                .at("score_event_code"),
            "BEACON_OFF_MOVING_OR_AIR");
  const Json at_threshold = parse_json(R"({"score_delta":0.0001,"score_event_code":"X","score_event_reason":"r"})");
  EXPECT_EQ(compact_text(enrich_score_update_with_local_rules(at_threshold, &local)), compact_text(at_threshold));

  // The sign of the delta matters: a gain keeps its own text although a local beacon failure is at
  // hand, while the penalty below takes the local description.
  const Json gain = parse_json(R"({"score_delta":2.0,"score_event_code":"BEACON_OFF_ENGINE_START","score_event_reason":"r"})");
  EXPECT_EQ(compact_text(enrich_score_update_with_local_rules(gain, &local)), compact_text(gain));
  const Json penalty = parse_json(
      R"({"score_delta":-3.0,"score_event_code":"BEACON_OFF_ENGINE_START","score_event_label":"own",)"
      R"("score_event_reason":"own reason","score_event_ts":5.0,"score_event_seq":2})");
  // The penalty keeps its code, time and sequence. Label and reason are overwritten and the
  // observation is added, although the local failure carries a different beacon code.
  EXPECT_EQ(compact_text(enrich_score_update_with_local_rules(penalty, &local)),
            R"({"score_delta":-3.0,"score_event_code":"BEACON_OFF_ENGINE_START","score_event_label":"Beacon during taxi",)"
            R"("score_event_reason":"failed taxi_beacon_on","score_event_ts":5.0,"score_event_seq":2,)"
            R"("score_event_phase":"taxi_out","score_event_observed":"OFF","score_event_expected":"ON"})");
  // A status code does not count as a concrete event, so the local code replaces it even with a
  // delta of 1.0 and a reason present.
  const Json status = parse_json(R"({"score_delta":1.0,"score_event_code":"LIVE_SCORE","score_event_reason":"r"})");
  EXPECT_EQ(enrich_score_update_with_local_rules(status, &local).at("score_event_code"), "BEACON_OFF_MOVING_OR_AIR");
}

TEST(BeaconLiveScoreGate, BeaconPenaltiesNeedAConfirmedLocalFailure) {
  const Json beacon_penalty = parse_json(R"({"score_event_code":"BEACON_OFF_MOVING_OR_AIR","score_delta":-5})");
  const auto with_code = [](std::string code, Json allowed) {
    RuleResult result = failed("taxi_beacon_on", std::move(code));
    result.trigger_evidence = gate_decision(std::move(allowed));
    return result;
  };
  // The code on the local result is compared after trimming and case folding, so this spelling
  // still confirms the penalty.
  const std::vector<RuleResult> confirmed{with_code(" beacon_off_moving_or_air ", true)};
  // Confirmation needs the JSON boolean true. The number 1 and the text "true" both leave the
  // penalty withheld.
  const std::vector<RuleResult> truthy_number{with_code("BEACON_OFF_MOVING_OR_AIR", 1)};
  const std::vector<RuleResult> truthy_text{with_code("BEACON_OFF_MOVING_OR_AIR", "true")};
  // A confirmed failure in the remembered history is enough by itself; the call that uses it
  // passes no current results.
  const std::vector<RuleResultPtr> history{remember_rule_result(with_code("BEACON_OFF_MOVING_OR_AIR", true))};

  EXPECT_EQ(compact_text(gate_beacon_live_score_update(beacon_penalty, nullptr, {}, std::nullopt)), "{}");
  EXPECT_EQ(compact_text(gate_beacon_live_score_update(beacon_penalty, &confirmed, {}, std::nullopt)),
            compact_text(beacon_penalty));
  EXPECT_EQ(compact_text(gate_beacon_live_score_update(beacon_penalty, &truthy_number, {}, std::nullopt)), "{}");
  EXPECT_EQ(compact_text(gate_beacon_live_score_update(beacon_penalty, &truthy_text, {}, std::nullopt)), "{}");
  EXPECT_EQ(compact_text(gate_beacon_live_score_update(beacon_penalty, nullptr, history, std::nullopt)),
            compact_text(beacon_penalty));
  // A beacon-coded gain is withheld as well; the rule name alone makes the code.
  EXPECT_EQ(compact_text(gate_beacon_live_score_update(parse_json(R"({"score_event_rule_name":"taxi_beacon_on","score_delta":2})"),
                                                       nullptr, {}, std::nullopt)),
            "{}");
  // A code outside the beacon group passes through untouched without any local evidence.
  const Json strobe = parse_json(R"({"score_event_code":"STROBE_OFF_AIRBORNE","score_delta":-5})");
  EXPECT_EQ(compact_text(gate_beacon_live_score_update(strobe, nullptr, {}, std::nullopt)), compact_text(strobe));

  // This result has passed, so it cannot confirm a penalty. It carries a limitation code instead,
  // which is matched to the event code without regard to case.
  RuleResult limitation;
  limitation.name = "taxi_beacon_on";
  limitation.passed = true;
  limitation.limitation_code = "beacon_evidence_insufficient";
  const std::vector<RuleResult> limited{limitation};
  const Json insufficient = parse_json(R"({"score_event_code":"BEACON_EVIDENCE_INSUFFICIENT","score_total":90})");
  // With the limitation present, a total of 90 against 95.0 is a drop and is withheld, while 90
  // against 85.0 is not a drop and passes. The last case shows that the drop alone is not enough
  // when no local limitation is known.
  EXPECT_EQ(compact_text(gate_beacon_live_score_update(insufficient, &limited, {}, 95.0)), "{}");
  EXPECT_EQ(compact_text(gate_beacon_live_score_update(insufficient, &limited, {}, 85.0)), compact_text(insufficient));
  EXPECT_EQ(compact_text(gate_beacon_live_score_update(insufficient, nullptr, {}, 95.0)), compact_text(insufficient));
}

}  // namespace
}  // namespace flyvane_v2::core::live_score
