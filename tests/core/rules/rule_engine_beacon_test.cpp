/*
 * Checks when a rule engine reports a beacon left off around engine start, and when it holds the
 * report back. The gate tests look at the JSON evidence: the reasons it yields, their order and
 * the message chosen from them. The later tests feed timed samples to one engine, where state from
 * earlier calls decides later results, so call order and timestamps matter as much as values.
 */
#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "rule_findings.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::finding_text;
using test::finding_texts;
using test::parse_json;
using Lines = std::vector<std::string>;

// Strict evidence that passes every gate check for every dependency key.
Json good_evidence() {
  // The padded, capitalised " Supported " still passes, so the gate compares this status after
  // trimming and without regard to case. The context holds flags for engine and movement evidence
  // but none for ground.
  return parse_json(R"({"strict":true,"effective_profile":"fenix","profile_generation":1,"source_generation":1,
    "source_instance_fingerprint":"f","selected_source":"beacon_light",
    "sensor":{"declared_status":" Supported ","runtime_status":"available","fresh":true},
    "dependencies":{"beacon_before_engine_start":{"status":"healthy"},"beacon_on_while_moving":{"status":"capable"}},
    "profile_generation_current":true,"source_instance_current":true,"normalized_state":"OFF",
    "selected_source_accepted":true,"profile_active":true,"phase_transition_valid":true,
    "context":{"engine_evidence_reliable":true,"movement_evidence_reliable":true},"observed_at_utc":"2026-01-01T00:00:00Z"})");
}

std::string reasons_of(const Json& evidence, std::string_view key) {
  std::string out;
  for (const auto& r : RuleEngine::beacon_evidence_gate(evidence, key).reasons) out += (out.empty() ? "" : ",") + r;
  return out;
}

TEST(RuleBeaconGate, OrderedDeduplicatedReasons) {
  struct Row {
    std::string_view patch;  // merged into the good evidence
    std::string_view key;
    std::string reasons;
  };
  // Flags count only as real JSON booleans: strict given as the string "true" switches the gate
  // off, and fresh given as 1 yields sensor_not_fresh. The text Stale_3s gives sensor_stale even
  // beside a healthy runtime status. The moving and shutdown keys also ask for ground evidence,
  // which good_evidence lacks, so their rows list it.
  const std::vector<Row> rows{
      {"{}", "beacon_before_engine_start", ""},
      {R"({"strict":"true","sensor":null})", "beacon_before_engine_start", ""},  // not strict: never blocks
      {"{}", "beacon_on_while_moving", "ground_evidence_unreliable"},
      {R"({"context":{"movement_evidence_reliable":"true"}})", "beacon_on_while_moving",
       "movement_evidence_unreliable,ground_evidence_unreliable"},
      {R"({"sensor":{"status":"supported","runtime_status":"stale","fresh":true}})", "beacon_before_engine_start",
       "sensor_runtime_stale,sensor_stale"},
      {R"({"sensor":{"declared_status":"supported","runtime_status":"healthy","fresh":1,"freshness":"Stale_3s"},
           "source_conflict":true,"transition_in_progress":true,
           "dependencies":{"beacon_before_engine_start":{"status":"healthy","unreliable_sensors":[" BEACON "]}}})",
       "beacon_before_engine_start",
       "beacon_dependency_unreliable,sensor_not_fresh,sensor_stale,source_conflict,aircraft_or_profile_transition"},
      {R"({"dependencies":{}})", "engine_shutdown_beacon", "dependency_unknown,ground_evidence_unreliable"},
  };
  for (const Row& row : rows) {
    Json evidence = good_evidence();
    // A merge patch works key by key: null removes a member and objects are merged, so the empty
    // dependencies object in the last row removes nothing. Its dependency_unknown comes from
    // engine_shutdown_beacon having no entry in good_evidence.
    evidence.merge_patch(parse_json(row.patch));
    EXPECT_EQ(reasons_of(evidence, row.key), row.reasons) << row.patch;
  }
  // Through a real evaluation: a strict, empty mapping for the engine-start key.
  RuleEngine engine;
  // With nothing but strict set, absent members count against the evidence and eleven reasons pile
  // up, while an absent source_conflict or transition_in_progress adds none.
  const Json empty_strict = parse_json(R"({"strict":true})");
  TelemetrySample s("msfs", 1.0);
  s.engine_count_running = 1;
  // The sample itself reports reliable engine evidence, yet the gate still lists
  // engine_evidence_unreliable, because it goes by the context in the JSON.
  EngineStateEvidence reliable;
  reliable.reliable = true;
  s.engine_state_evidence = Evidence::of(reliable);
  const auto results = engine.evaluate(s, FlightPhase::PREFLIGHT, {}, &empty_strict);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(finding_text(results[1]),
            "engine_start_beacon_on|PASS|info|Beacon check not scored \u2014 fresh switch evidence was not available."
            "|BEACON_EVIDENCE_INSUFFICIENT|Beacon after engine start|beacon_evidence_insufficient|preflight|UNKNOWN"
            "|ON before engine start and during engine running|1.0");
  EXPECT_EQ(results[1].trigger_evidence->at("gate_decision").dump(),
            R"({"penalty_allowed":false,"limitation_code":"beacon_evidence_insufficient","reasons":)"
            R"(["sensor_declared_not_supported","sensor_runtime_unknown","dependency_unknown","sensor_not_fresh",)"
            R"("profile_generation_not_current","source_instance_not_current","normalized_state_unknown",)"
            R"("selected_source_not_accepted","effective_profile_not_active","phase_transition_invalid",)"
            R"("engine_evidence_unreliable"]})");
  EXPECT_EQ(results[1].limitation_code, "beacon_evidence_insufficient");
}

// The message does not simply follow the first reason in the list: source_conflict wins although
// sensor_stale stands before it. A lone engine_evidence_unreliable gets the general wording.
TEST(RuleBeaconGate, LimitationMessagePrecedence) {
  EXPECT_EQ(RuleEngine::beacon_limitation_message({"sensor_stale", "source_conflict"}),
            "Beacon check not scored \u2014 switch sources did not provide a reliable, conflict-free state.");
  EXPECT_EQ(RuleEngine::beacon_limitation_message({"sensor_not_fresh"}),
            "Beacon check not scored \u2014 fresh switch evidence was not available.");
  EXPECT_EQ(RuleEngine::beacon_limitation_message({"engine_evidence_unreliable"}),
            "Beacon check not scored \u2014 reliable switch evidence was not available.");
}

// Derives all_engines_off from the count so the two cannot contradict each other; tests that need
// movement set gs_kts themselves.
TelemetrySample engines(double ts, std::int64_t running, std::optional<bool> beacon, bool reliable = true) {
  TelemetrySample s("msfs", ts);
  s.engine_count_running = running;
  s.beacon_on = beacon;
  s.all_engines_off = running <= 0;
  EngineStateEvidence evidence;
  evidence.reliable = reliable;
  s.engine_state_evidence = Evidence::of(std::move(evidence));
  return s;
}

// Runs a full evaluation and keeps only the beacon lines, so a call whose result is dropped still
// advances the engine's state. Evidence comes before profile here, the reverse of evaluate.
std::vector<std::string> beacon_lines(RuleEngine& engine, const TelemetrySample& s, FlightPhase phase,
                                      const Json* evidence = nullptr, const RuleProfileArgument& profile = {}) {
  std::vector<std::string> out;
  for (const auto& r : engine.evaluate(s, phase, profile, evidence)) {
    if (r.name == "engine_start_beacon_on") out.push_back(finding_text(r));
  }
  return out;
}

// Expected text of passing, deferred and skipped findings; a confirmed one says just ON.
constexpr std::string_view kExp = "ON before engine start and during engine running";

// The first argument carries three fields already joined by pipes: result, severity and message.
// The phase is fixed to fueling.
std::string line(std::string_view pass_sev_msg, std::string_view code, std::string_view obs,
                 std::string_view expected, std::string_view ts) {
  return "engine_start_beacon_on|" + std::string(pass_sev_msg) + "|" + std::string(code) +
         "|Beacon after engine start|=|fueling|" + std::string(obs) + "|" + std::string(expected) + "|" +
         std::string(ts);
}

TEST(RuleEngineStartBeacon, OffThroughGraceConfirmsOncePerSession) {
  RuleEngine engine;
  const Json evidence = good_evidence();
  const std::string deferred = "PASS|info|Beacon check deferred during engine-start / engine-running grace.";
  // An engines-off sample comes first, so the next one is a start; nothing is reported while no
  // engine runs.
  EXPECT_EQ(beacon_lines(engine, engines(9.0, 0, false), FlightPhase::FUELING, &evidence), Lines{});
  EXPECT_EQ(beacon_lines(engine, engines(10.0, 2, false), FlightPhase::FUELING, &evidence),
            Lines{line(deferred, "BEACON_OFF_ENGINE_START", "OFF", kExp, "10.0")});
  (void)beacon_lines(engine, engines(11.0, 2, false), FlightPhase::FUELING, &evidence);
  (void)beacon_lines(engine, engines(12.0, 2, false), FlightPhase::FUELING, &evidence);
  // At 3 s the grace is over; the OFF samples of the grace already count: confirmed at once.
  const auto results = engine.evaluate(engines(13.0, 2, false), FlightPhase::FUELING, {}, &evidence);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(finding_text(results.back()),
            line("FAIL|warning|Beacon light should be on before engine start and during taxi with engines running.",
                 "BEACON_OFF_ENGINE_START", "OFF", "ON", "13.0"));
  Json trigger = *results.back().trigger_evidence;
  // The four dumps are joined without separators: 43.0 is a sample count of 4, from 10.0, 11.0,
  // 12.0 and 13.0, followed by a duration of 3.0 seconds. The trigger time is the observed_at_utc
  // of the evidence.
  EXPECT_EQ(trigger.at("trigger_utc").dump() + trigger.at("confirmation_sample_count").dump() +
                trigger.at("confirmation_duration_sec").dump() + trigger.at("gate_decision").dump(),
            R"("2026-01-01T00:00:00Z"43.0{"penalty_allowed":true,"limitation_code":null,"reasons":[]})");
  // ON in between, OFF again: once per session, nothing more.
  EXPECT_EQ(beacon_lines(engine, engines(14.0, 2, true), FlightPhase::FUELING, &evidence),
            Lines{line("PASS|warning|Beacon is ON after engine start.", "BEACON_OFF_ENGINE_START", "ON", kExp, "14.0")});
  (void)beacon_lines(engine, engines(15.0, 2, false), FlightPhase::FUELING, &evidence);
  // Beacon off again gives no second failure, because its code is already in beacon_emitted_codes;
  // reset_session clears that record.
  EXPECT_EQ(beacon_lines(engine, engines(16.5, 2, false), FlightPhase::FUELING, &evidence), Lines{});
  engine.reset_session();
  EXPECT_TRUE(engine.state().beacon_emitted_codes.empty());
}

TEST(RuleEngineStartBeacon, StandAsideAndSkipCases) {
  const Json strict = good_evidence();
  const Json lenient = parse_json(R"({"behavior_hints":{"rules":{"non_penalizing_checks":["beacon_required"]}}})");
  {
    RuleEngine engine;  // unreliable engine evidence, non-strict: the skip note, no observed value
    EXPECT_EQ(beacon_lines(engine, engines(1.0, 2, false, false), FlightPhase::FUELING),
              Lines{line("PASS|info|Engine-running evidence is unreliable; engine-start beacon check skipped.",
                         "BEACON_OFF_ENGINE_START", "-", kExp, "1.0")});
  }
  {
    RuleEngine engine;  // moving faster than 8 kt: no finding, the window stays
    // A missing beacon signal still opens the required window at 1.0, the start time that must
    // survive the fast sample below.
    TelemetrySample open = engines(1.0, 2, std::nullopt);
    EXPECT_EQ(beacon_lines(engine, open, FlightPhase::FUELING),
              Lines{line("PASS|info|Beacon signal missing; engine-running beacon check skipped.",
                         "BEACON_OFF_ENGINE_START", "-", kExp, "1.0")});
    TelemetrySample fast = engines(2.0, 2, false);
    fast.gs_kts = 8.1;
    EXPECT_EQ(beacon_lines(engine, fast, FlightPhase::FUELING), Lines{});
    EXPECT_EQ(engine.state().beacon_required_state.active_since_ts, 1.0);
  }
  {
    RuleEngine engine;  // taxi-out roll without engine history
    TelemetrySample rolling = engines(1.0, 2, false);
    // Slower than the 8 kt limit, so speed alone does not explain the silence; engines first seen
    // running in taxi-out open no window.
    rolling.gs_kts = 5.0;
    EXPECT_TRUE(beacon_lines(engine, rolling, FlightPhase::TAXI_OUT).empty());
    EXPECT_EQ(engine.state().beacon_required_state, TimedRuleState{});
  }
  {
    RuleEngine engine;  // confirmed under a non-penalizing hint: the note repeats, nothing is recorded
    // Four samples from 10.0 to 13.0 use up the 3 second grace, so the one at 14.0 meets an
    // already confirmed condition. As the hint turns the failure into a pass, no code is recorded
    // and the note can come again.
    for (double t : {10.0, 11.0, 12.0, 13.0}) (void)engine.evaluate(engines(t, 2, false), FlightPhase::FUELING, std::cref(lenient), &strict);
    EXPECT_EQ(beacon_lines(engine, engines(14.0, 2, false), FlightPhase::FUELING, &strict, std::cref(lenient)),
              Lines{line("PASS|info|Beacon light should be on before engine start and during taxi with engines running."
                         " Marked as non-penalizing by profile hint.",
                         "BEACON_OFF_ENGINE_START", "OFF", "ON", "14.0")});
    EXPECT_TRUE(engine.state().beacon_emitted_codes.empty());
  }
}

TEST(RuleEngineStartBeacon, ConfirmationRestartsUnderNewContext) {
  RuleEngine engine;
  const Json a = good_evidence();
  Json b = good_evidence();
  b["selected_source"] = "beacon_other";
  // A reference into the engine's live state, so the effect of later evaluate calls shows through
  // it without fetching it again.
  TimedRuleState& violation = engine.mutable_state().beacon_violation_state;
  const TelemetrySample s1 = engines(1.0, 2, false);
  (void)engine.evaluate(s1, FlightPhase::FUELING, {}, &a);
  EXPECT_EQ(violation, (TimedRuleState{1.0, std::nullopt, 1}));
  (void)engine.evaluate(engines(2.0, 2, false), FlightPhase::FUELING, {}, &a);
  EXPECT_EQ(violation.active_count, 2);
  // The context change clears the window; engines running reliably before keep it closed.
  EXPECT_TRUE(beacon_lines(engine, engines(3.0, 2, false), FlightPhase::FUELING, &b).empty());
  // Back to the default state: the sample at 3.0 neither continues the count of 2 nor starts a new
  // one.
  EXPECT_EQ(violation, TimedRuleState{});
}

}  // namespace
}  // namespace flyvane_v2::core
