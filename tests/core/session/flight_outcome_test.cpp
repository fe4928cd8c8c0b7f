/*
 * Pins how recorded flight evidence is turned into an outcome with a reason, a confidence, flags
 * and eligibility. A table starts from one clean flight, or from default input for takeoff rolls,
 * changes a few fields per row and checks the whole decision. Separate tests compare the evidence
 * summary, and the metadata derived from it, as exact JSON text, so key order and null values
 * count as well.
 */
#include "flyvane_v2/core/session/flight_outcome.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

using ::flyvane_v2::test::compact_text;

// Pastes the word straight into JSON text without escaping, so it suits plain words only; a quote
// or backslash would alter or break the JSON.
Json attempt(const char* outcome) { return parse_json(std::string(R"({"outcome": ")") + outcome + "\"}"); }

// Airborne with liftoff, back on the ground, final landing, healthy integrity.
FlightOutcomeInput clean_flight() {
  // The baseline for most table rows: it completes with high confidence and no flags, so a
  // different result in a row comes from that row's changes.
  FlightOutcomeInput input;
  input.confirmed_airborne = true;
  // An empty object is enough, because presence counts and not content. Resetting it lowers the
  // confidence to medium and adds a flag, but the flight still completes.
  input.liftoff_evidence = Json::object();
  input.ground_after_airborne_evidence = true;
  input.landing_attempts = {attempt("final_landing")};
  input.integrity_state = "running";
  return input;
}

// With no evidence at all the decision is still definite: ground only, with high confidence.
// Unknown values are written as null, "unknown" or zero instead of being left out, so readers can
// rely on the keys.
TEST(FlightOutcome, DefaultInputIsGroundOnlyWithTheFullSummary) {
  const FlightOutcomeDecision decision = decide_flight_outcome({});
  EXPECT_EQ(compact_text(decision.to_dict()),
            R"({"outcome":"ground_only","reason":"no_confirmed_airborne_or_strong_takeoff_roll","confidence":"high",)"
            R"("evidence_summary":{"confirmed_airborne":false,"liftoff_evidence_present":false,)"
            R"("takeoff_roll_evidence":false,"maximum_takeoff_intent":0,"final_phase":"unknown",)"
            R"("touchdown_evidence":false,"final_landing_evidence":false,"ground_after_airborne_evidence":false,)"
            R"("final_landing_outcome":null,"current_air_ground_state":"unknown","current_ground_speed_kts":null,)"
            R"("returned_to_low_speed_or_stopped":false,"finish_trigger":"manual","session_duration_sec":null,)"
            R"("distance_nm":null,"track_segment_count":0,"integrity_state":"unknown",)"
            R"("authoritative_final_lifecycle_evidence":false,"terminal_integrity_reconciled":false,)"
            R"("simulator_source":null,"terminal_finish_reason":null,"landing_attempt_count":0},)"
            R"("completed_eligible":false,"scoring_eligible":false,"landing_eligible":false,"review_flags":[]})");
  // final_landing_continuity is not among these 22 keys, as it is added only when the input holds
  // it.
  EXPECT_EQ(decision.evidence_summary.size(), 22U);
}

// One table row. The input is held by value, so rows cannot affect one another, and the flags must
// match exactly, order included.
struct Case {
  const char* name;
  FlightOutcomeInput input;
  FlightOutcome outcome;
  const char* reason;
  const char* confidence;
  std::vector<std::string> flags;
};

TEST(FlightOutcome, DecisionTable) {
  // Works on a fresh copy of the baseline. The parameter is generic so that each row can pass its
  // own lambda.
  const auto with = [](auto change) {
    FlightOutcomeInput input = clean_flight();
    change(input);
    return input;
  };
  const char* completed = "confirmed_airborne_and_integrity_safe_final_landing";
  const char* not_proven = "post_airborne_completion_not_proven";
  const char* no_final = "airborne_session_without_integrity_safe_final_landing";
  const char* ground = "no_confirmed_airborne_or_strong_takeoff_roll";
  // Paused at the gate, reconciled by authoritative terminal evidence.
  const auto reconciled = [&](auto change) {
    return with([&](FlightOutcomeInput& in) {
      in.authoritative_final_lifecycle_evidence = true;
      in.final_phase = "parked";
      in.distance_nm = 12.5;
      in.final_landing_continuity = parse_json(R"({"state": "verified"})");
      // Blanks and capitals here and in the ground state show that both are normalised before they
      // are compared.
      in.integrity_state = " PAUSED_EXPLICIT ";
      in.current_air_ground_state = "ON_GROUND";
      change(in);
    });
  };
  // The continuity rows follow from the baseline, which sets none and completes. Once one is
  // given, only the exact text "verified" passes: "broken" has its own reason, while "Verified",
  // "unavailable" and an absent state all count as unverified.
  const Case cases[] = {
      {"clean flight", clean_flight(), FlightOutcome::COMPLETED, completed, "high", {}},
      {"no liftoff record", with([](auto& in) { in.liftoff_evidence.reset(); }), FlightOutcome::COMPLETED, completed,
       "medium", {"liftoff_detail_missing"}},
      {"continuity unavailable",
       with([](auto& in) { in.final_landing_continuity = parse_json(R"({"state": "unavailable"})"); }),
       FlightOutcome::ABORTED, "final_landing_terminal_continuity_unverified", "high",
       {"final_landing_terminal_continuity_unverified"}},
      {"continuity broken", with([](auto& in) { in.final_landing_continuity = parse_json(R"({"state": "broken"})"); }),
       FlightOutcome::ABORTED, "final_landing_terminal_continuity_broken", "high",
       {"final_landing_terminal_continuity_broken"}},
      {"continuity verified in capitals is not verified",
       with([](auto& in) { in.final_landing_continuity = parse_json(R"({"state": "Verified"})"); }),
       FlightOutcome::ABORTED, "final_landing_terminal_continuity_unverified", "high",
       {"final_landing_terminal_continuity_unverified"}},
      {"continuity without a state", with([](auto& in) { in.final_landing_continuity = Json::object(); }),
       FlightOutcome::ABORTED, "final_landing_terminal_continuity_unverified", "high",
       {"final_landing_terminal_continuity_unverified"}},
      {"paused explicit, caller's safe flag ignored, parked", with([](auto& in) {
         in.integrity_state = "paused_explicit";
         // For an explicit pause the caller's claim carries no weight. The row with the state
         // "loading" sets the same flag and does complete.
         in.final_ground_integrity_safe = true;
         in.final_phase = "parked";
       }),
       FlightOutcome::ABORTED, not_proven, "high", {"final_integrity_not_confirmed"}},
      {"paused explicit in cruise", with([](auto& in) {
         in.integrity_state = "paused_explicit";
         // The landing attempt is still final_landing, but ending in cruise changes the reason
         // from completion not proven to no safe final landing.
         in.final_phase = "cruise";
       }),
       FlightOutcome::ABORTED, no_final, "high", {"final_integrity_not_confirmed"}},
      {"paused explicit reconciled", reconciled([](auto&) {}), FlightOutcome::COMPLETED, completed, "high", {}},
      {"paused explicit, distance 0 is not safe", reconciled([](auto& in) { in.distance_nm = 0.0; }),
       FlightOutcome::ABORTED, not_proven, "high", {"final_integrity_not_confirmed"}},
      {"recovery warming, distance unset", reconciled([](auto& in) {
         in.integrity_state = "recovery_warming";
         // An unknown distance does not block the reconciliation, whereas a known distance of 0
         // does, as the row with 0.0 shows.
         in.distance_nm.reset();
       }),
       FlightOutcome::COMPLETED, completed, "high", {}},
      {"recovery warming, distance 3.0", reconciled([](auto& in) {
         in.integrity_state = "recovery_warming";
         in.distance_nm = 3.0;
       }),
       FlightOutcome::COMPLETED, completed, "high", {}},
      {"recovery warming, distance 0", reconciled([](auto& in) {
         in.integrity_state = "recovery_warming";
         in.distance_nm = 0.0;
       }),
       FlightOutcome::ABORTED, not_proven, "high", {"final_integrity_not_confirmed"}},
      {"caller's safe flag with an unknown state", with([](auto& in) {
         in.integrity_state = "loading";
         // The state "loading" neither confirms nor rules out integrity by itself, so the caller's
         // flag decides.
         in.final_ground_integrity_safe = true;
       }),
       FlightOutcome::COMPLETED, completed, "high", {}},
      {"final landing then go-around",
       with([](auto& in) { in.landing_attempts = {attempt("final_landing"), attempt("go_around")}; }),
       FlightOutcome::ABORTED, not_proven, "high", {"final_landing_not_confirmed"}},
      {"explicit final outcome in capitals", with([](auto& in) {
         // The attempts are cleared so that only the explicit outcome can prove the landing. In
         // capitals, it also shows that the comparison ignores case.
         in.landing_attempts.clear();
         in.final_landing_outcome = "LANDED";
       }),
       FlightOutcome::COMPLETED, completed, "high", {}},
      {"blank final outcome does not fall back to the last attempt", with([](auto& in) {
         in.landing_attempts = {attempt("go_around")};
         // A blank outcome is still a given one, so the go-around in the last attempt is not
         // consulted. The touchdown evidence then carries the landing; with the go-around in
         // force, the flight would not complete.
         in.final_landing_outcome = "  ";
         in.touchdown_evidence = true;
       }),
       FlightOutcome::COMPLETED, completed, "high", {}},
      {"airborne, no landing", with([](auto& in) { in.landing_attempts.clear(); }), FlightOutcome::ABORTED, no_final,
       "high", {"final_landing_not_confirmed"}},
      {"rejected takeoff at 30.0 kt", [] {
         FlightOutcomeInput in;
         // An intent of 3 counts as a takeoff roll by itself, without takeoff_roll_evidence. The
         // row with intent 2 marks the other side of this limit.
         in.maximum_takeoff_intent = 3;
         in.current_air_ground_state = "on_ground";
         // The low-speed limit includes 30.0, while 30.5 in the next row is already too fast.
         in.current_ground_speed_kts = 30.0;
         return in;
       }(),
       FlightOutcome::REJECTED_TAKEOFF, "strong_takeoff_roll_without_confirmed_liftoff", "high", {}},
      {"takeoff roll at 30.5 kt", [] {
         FlightOutcomeInput in;
         in.takeoff_roll_evidence = true;
         in.current_air_ground_state = "ground";
         // The roll is still recognised, so the result is not plain ground only: the flag records
         // that the aircraft was not shown to have slowed down.
         in.current_ground_speed_kts = 30.5;
         return in;
       }(),
       FlightOutcome::GROUND_ONLY, ground, "high", {"takeoff_roll_terminal_ground_state_not_confirmed"}},
      {"takeoff roll, speed unset, caller saw the stop", [] {
         FlightOutcomeInput in;
         in.takeoff_roll_evidence = true;
         in.current_air_ground_state = "on_ground";
         // Stands in for the unset speed. The next row leaves it out and falls back to ground
         // only.
         in.returned_to_low_speed_or_stopped = true;
         return in;
       }(),
       FlightOutcome::REJECTED_TAKEOFF, "strong_takeoff_roll_without_confirmed_liftoff", "high", {}},
      {"takeoff roll, speed unset", [] {
         FlightOutcomeInput in;
         in.takeoff_roll_evidence = true;
         // An unset speed is not read as zero; otherwise this row would count as a rejected
         // takeoff.
         in.current_air_ground_state = "on_ground";
         return in;
       }(),
       FlightOutcome::GROUND_ONLY, ground, "high", {"takeoff_roll_terminal_ground_state_not_confirmed"}},
      {"intent 2 is no takeoff roll", [] {
         FlightOutcomeInput in;
         in.maximum_takeoff_intent = 2;
         in.current_air_ground_state = "on_ground";
         // Standing still on the ground meets the stop condition, so the intent alone decides.
         // With no roll recognised, there is also no flag about an unconfirmed stop.
         in.current_ground_speed_kts = 0.0;
         return in;
       }(),
       FlightOutcome::GROUND_ONLY, ground, "high", {}},
  };
  for (const auto& c : cases) {
    // Adds the row's name to failure messages, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    const FlightOutcomeDecision decision = decide_flight_outcome(c.input);
    EXPECT_EQ(decision.outcome, c.outcome);
    EXPECT_EQ(decision.reason, c.reason);
    EXPECT_EQ(decision.confidence, c.confidence);
    EXPECT_EQ(decision.review_flags, c.flags);
    // The three eligibility values move together and hold for a completed flight only. A rejected
    // takeoff is not eligible, and medium confidence does not take eligibility away.
    const bool counts = c.outcome == FlightOutcome::COMPLETED;
    EXPECT_EQ(decision.completed_eligible, counts);
    EXPECT_EQ(decision.scoring_eligible, counts);
    EXPECT_EQ(decision.landing_eligible, counts);
  }
}

// The summary treats its texts differently: a blank phase becomes "unknown", while the integrity
// and ground states are kept exactly as given, blanks and capitals included, even though the
// decision compares them normalised.
TEST(FlightOutcome, SummaryKeepsInputTextsAndClampsCounts) {
  FlightOutcomeInput input;
  input.confirmed_airborne = true;
  input.final_phase = "   ";
  // Negative counts are raised to 0 in the summary, both here and for the track segments.
  input.maximum_takeoff_intent = -5;
  input.track_segment_count = -2;
  input.integrity_state = " PAUSED_EXPLICIT ";
  input.current_air_ground_state = "ON_GROUND";
  // Only the mapping counts as an attempt, so the count is 1 and the outcome is its "Touchdown" in
  // lower case; the text "landed" is passed over although it comes last. That outcome also makes
  // final_landing_evidence true, while touchdown_evidence stays false because the input never set
  // it.
  input.landing_attempts = {Json(5), attempt("Touchdown"), Json("landed")};
  // Carried over whole, the extra "n" included, as a 23rd key at the end of the summary.
  input.final_landing_continuity = parse_json(R"({"state": "verified", "n": 1})");
  input.simulator_source = "msfs";
  const FlightOutcomeDecision decision = decide_flight_outcome(input);
  EXPECT_EQ(compact_text(decision.evidence_summary),
            R"({"confirmed_airborne":true,"liftoff_evidence_present":false,"takeoff_roll_evidence":false,)"
            R"("maximum_takeoff_intent":0,"final_phase":"unknown","touchdown_evidence":false,)"
            R"("final_landing_evidence":true,"ground_after_airborne_evidence":false,)"
            R"("final_landing_outcome":"touchdown","current_air_ground_state":"ON_GROUND",)"
            R"("current_ground_speed_kts":null,"returned_to_low_speed_or_stopped":false,"finish_trigger":"manual",)"
            R"("session_duration_sec":null,"distance_nm":null,"track_segment_count":0,)"
            R"("integrity_state":" PAUSED_EXPLICIT ","authoritative_final_lifecycle_evidence":false,)"
            R"("terminal_integrity_reconciled":false,"simulator_source":"msfs","terminal_finish_reason":null,)"
            R"("landing_attempt_count":1,"final_landing_continuity":{"state":"verified","n":1}})");
  // The metadata repeats selected summary values under other names, such as has_confirmed_airborne
  // for confirmed_airborne, and embeds the entire summary as outcome_evidence. The continuity
  // record thus appears twice, inside the summary and beside it.
  EXPECT_EQ(compact_text(decision.metadata()),
            R"({"has_confirmed_airborne":true,"liftoff_evidence_present":false,"takeoff_roll_evidence_present":false,)"
            R"("touchdown_evidence_present":false,"final_landing_evidence_present":true,)"
            R"("ground_after_airborne_confirmed":false,"lifecycle_integrity_state":" PAUSED_EXPLICIT ",)"
            R"("track_segment_count":0,"finish_trigger":"manual","authoritative_final_lifecycle_evidence":false,)"
            R"("terminal_integrity_reconciled":false,"outcome_evidence":)" +
                compact_text(decision.evidence_summary) + R"(,"final_landing_continuity":{"state":"verified","n":1}})");
}

TEST(FlightOutcome, MetadataOfAnEmptySummary) {
  FlightOutcomeDecision decision = decide_flight_outcome({});
  // Clearing the summary after the decision shows that metadata() reads from it at call time.
  // Absent flags become false, other absent values become null, even the segment count that is
  // otherwise 0, and no continuity key is added.
  decision.evidence_summary = Json::object();
  EXPECT_EQ(compact_text(decision.metadata()),
            R"({"has_confirmed_airborne":false,"liftoff_evidence_present":false,"takeoff_roll_evidence_present":false,)"
            R"("touchdown_evidence_present":false,"final_landing_evidence_present":false,)"
            R"("ground_after_airborne_confirmed":false,"lifecycle_integrity_state":null,"track_segment_count":null,)"
            R"("finish_trigger":null,"authoritative_final_lifecycle_evidence":false,)"
            R"("terminal_integrity_reconciled":false,"outcome_evidence":{}})");
}

}  // namespace
}  // namespace flyvane_v2::core
