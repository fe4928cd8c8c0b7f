// The window's per-point SOP state and per-sample live-score steps: the failed-rule history
// update with the visible SOP violation list and the point's "rule_results" mappings over a
// full 200-entry history whose beacon failures carry 4 KB of evidence; the live-score
// extraction from a 1,000-key payload with three event lists; and one strict beacon rule
// evidence build with the capability matrix answered by a fake, and by the registry's build.
// Budgets: 1 ms, 20 us and 30 us per item.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/beacon_rule_evidence.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities.hpp"
#include "flyvane_v2/core/rules/live_score_failed_rules.hpp"
#include "flyvane_v2/core/rules/live_score_update.hpp"
#include "flyvane_v2/core/rules/live_score_visible.hpp"
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace {

namespace core = flyvane_v2::core;
namespace ls = flyvane_v2::core::live_score;
using flyvane_v2::Json;

// About 4 KB of beacon evidence: the record's shape with twelve candidate rows and filler.
Json beacon_evidence_of_4kb() {
  // The compact JSON text is about 4,000 characters: 2,540 from the two filler strings, roughly
  // 1,250 from the twelve rows of a little over 100 each, and the rest from keys and the small
  // fields. Changing the row count or a string length moves the size the benchmark stands for.
  Json evidence = Json::object();
  evidence["schema"] = "flyvane_v2.beacon_rule_evidence.v1";
  evidence["strict"] = true;
  Json rows = Json::array();
  for (int i = 0; i < 12; ++i) {
    rows.push_back(Json::object({{"alias", "L:BEACON_ALIAS_" + std::to_string(i)},
                                 {"source_class", "overlay"},
                                 {"present", true},
                                 {"raw_value", 1},
                                 {"decoded_state", "on"}}));
  }
  evidence["raw_candidates"] = std::move(rows);
  evidence["resolution_reason"] = std::string(240, 'r');
  evidence["filler"] = std::string(2300, 'x');
  evidence["gate_decision"] = Json::object({{"penalty_allowed", true}, {"reasons", Json::array()}});
  return evidence;
}

// The name and message are built from code and phase before those strings are moved into the
// result; moving them first would leave the text without its code or phase. The sequence number is
// the timestamp cut to a whole number, so 500.0 gives 500.
core::RuleResult failure(std::string code, std::string phase, double ts) {
  core::RuleResult result;
  result.name = "rule_" + code;
  result.passed = false;
  result.severity = "warning";
  result.message = "Rule failed in " + phase;
  result.rule_code = std::move(code);
  result.phase = std::move(phase);
  result.observed = "OFF";
  result.expected = "ON";
  result.ts_sec = ts;
  result.seq = static_cast<std::int64_t>(ts);
  return result;
}

// Builds a history of 3 beacon failures and 197 others, then repeats the work of one telemetry
// point on it. Each iteration passes its updated history on to the next, so the loop measures a
// history already in use rather than one being filled.
void BM_FailedHistoryVisibleListAndPointMetadata(benchmark::State& state) {
  std::vector<core::RuleResult> seed;
  const Json evidence = beacon_evidence_of_4kb();
  for (const char* code : {"BEACON_OFF_ENGINE_START", "BEACON_OFF_MOVING_OR_AIR", "SHUTDOWN_BEACON_OFF"}) {
    seed.push_back(failure(code, "taxi_out", 1.0));
    seed.back().trigger_evidence = evidence;
  }
  // The codes run from CODE_0 to CODE_196 with times 2.0 to 198.0. They are all distinct, which
  // together with the three beacon codes gives 200 different rules.
  for (int i = 0; i < 197; ++i) seed.push_back(failure("CODE_" + std::to_string(i), "climb", 2.0 + i));
  std::vector<ls::RuleResultPtr> history = ls::remember_failed_rule_results({}, seed);
  std::vector<Json> live_history;
  std::optional<Json> last_signature;
  // Every event has its own code and sequence number, and last_signature is carried from call to
  // call along with the list.
  for (int i = 0; i < 12; ++i) {
    ls::remember_live_score_event(
        live_history, last_signature,
        Json::object({{"score_delta", -1.0}, {"score_event_code", "EVENT_" + std::to_string(i)}, {"score_event_seq", i}}));
  }
  // One sample's findings: thirty results, five of them failures of rules already held.
  std::vector<core::RuleResult> sample_results;
  // CODE_0 to CODE_4 fail again at 500.0, later than any seeded time, so they meet entries that
  // the history already has. The other 25 are marked as passed but keep the remaining fields that
  // failure() filled in.
  for (int i = 0; i < 30; ++i) {
    core::RuleResult result = failure("CODE_" + std::to_string(i), "climb", 500.0);
    result.passed = i >= 5;
    sample_results.push_back(std::move(result));
  }
  for (auto _ : state) {
    // The order matters: the current failures are picked from the history just updated, and both
    // the mappings and the visible list are then made from those current failures.
    history = ls::remember_failed_rule_results(history, sample_results);
    const std::vector<ls::RuleResultPtr> current = ls::current_failed_rule_results(history, sample_results, "climb");
    Json rule_results = Json::array();
    for (const ls::RuleResultPtr& result : current) rule_results.push_back(result->mapping);
    std::vector<Json> visible = ls::current_visible_sop_events(live_history, current, false);
    benchmark::DoNotOptimize(rule_results);
    benchmark::DoNotOptimize(visible);
  }
  // Reports the length after the last iteration, which shows whether the repeated updates kept the
  // history at its intended size.
  state.counters["history"] = static_cast<double>(history.size());
}
BENCHMARK(BM_FailedHistoryVisibleListAndPointMetadata)->Unit(benchmark::kMicrosecond);

// The payload has 1,005 keys: 1,000 numeric fillers from 0.0 to 499.5, two score fields and three
// event lists. It is built once, so the loop times the extraction alone.
void BM_LiveScoreExtractionFrom1000KeyPayload(benchmark::State& state) {
  Json payload = Json::object();
  for (int i = 0; i < 1000; ++i) payload["Key_Number_" + std::to_string(i)] = i * 0.5;
  payload["score_total"] = 93.0;
  payload["score_event_code"] = "LIVE_SCORE";
  for (const char* list : {"sop_events", "score_events", "events"}) {
    Json events = Json::array();
    // Sequence numbers restart at 0 for each list, so the same eight events appear in all three,
    // 24 entries in total.
    for (int i = 0; i < 8; ++i) {
      events.push_back(Json::object({{"code", "STROBE_OFF_AIRBORNE"}, {"delta", -5}, {"label", "Strobe"}, {"seq", i}}));
    }
    payload[list] = std::move(events);
  }
  for (auto _ : state) benchmark::DoNotOptimize(ls::extract_live_score_update_from_payload(&payload));
}
BENCHMARK(BM_LiveScoreExtractionFrom1000KeyPayload)->Unit(benchmark::kMicrosecond);

// Answers the evidence builder's questions from fixed values, so a run needs no window. Only the
// capability matrix has two sources, chosen by real_matrix: the ready-made one from the
// constructor, or one built on each request.
class MatrixContext final : public ls::BeaconEvidenceContext {
 public:
  core::AircraftProfile profile;
  Json matrix;
  MatrixContext() {
    profile.name = "fenix";
    // The overlay alias is the same key that the benchmark puts in its payload, so the two strings
    // must be changed together.
    profile.metadata["msfs_overlay"]["signals"]["beacon_on"]["aliases"] =
        Json::object({{"generic", Json::array({"LIGHT BEACON"})}, {"overlay", Json::array({"L:S_OH_EXT_LT_BEACON"})}});
    // One healthy sensor record serves four sensors, and one dependency record serves three rules,
    // which is why its check_key is just a placeholder.
    const Json sensor = Json::object({{"declared_status", "supported"}, {"runtime_status", "available"}, {"fresh", true}});
    const Json dependency = Json::object({{"check_key", "x"},
                                          {"status", "healthy"},
                                          {"required_sensors", Json::array({"beacon", "on_ground"})},
                                          {"missing_sensors", Json::array()},
                                          {"unreliable_sensors", Json::array()},
                                          {"warnings", Json::array()}});
    matrix = Json::object({{"sensors", Json::object({{"beacon", sensor}, {"ground_speed", sensor}, {"on_ground", sensor}, {"wow", sensor}})},
                           {"sop_dependencies", Json::object({{"beacon_before_engine_start", dependency},
                                                              {"beacon_on_while_moving", dependency},
                                                              {"engine_shutdown_beacon", dependency}})}});
  }
  const core::AircraftProfile* rule_profile() override { return &profile; }
  Json canonical_aircraft_identity() override { return Json::object({{"effective_profile", "fenix"}}); }
  std::string effective_active_profile_name() override { return "fenix"; }
  Json aircraft_identity_metadata(const Json*, std::string_view) override { return Json::object(); }
  Json sensor_capability_matrix(const Json& identity, std::string_view runtime_profile, const Json& switch_health,
                                const core::TelemetrySample& sample) override {
    // The fake answer is returned by value, so the cost of copying the matrix is still in its
    // timing.
    if (!real_matrix) return matrix;
    core::CapabilityMatrixInputs inputs;
    // The inputs hold pointers to the caller's identity, switch health and sample. That works
    // because the matrix is built before this call returns; the inputs must not be kept beyond it.
    inputs.identity = &identity;
    inputs.profile_key = std::string(runtime_profile);
    inputs.simulator = "msfs";
    inputs.runtime_switch_health = &switch_health;
    inputs.runtime_sample = &sample;
    return core::build_capability_matrix_part(inputs, ls::beacon_capability_part());
  }
  bool real_matrix = false;  // the registry's build of the evidence's part, as the window asks for it
  bool phase_transition_valid() override { return true; }
};

// Times one evidence build for an aircraft moving on the ground at 12.5 kt with its beacon on. The
// context, sample, payload and diagnostics are prepared once and reused without a reset between
// iterations.
void BM_BeaconRuleEvidence(benchmark::State& state) {
  MatrixContext context;
  context.real_matrix = state.range(0) != 0;
  core::TelemetrySample sample("msfs", 100.0);
  sample.beacon_on = true;
  sample.received_at_utc = "2026-01-02T03:04:05Z";
  sample.profile_generation = 3;
  sample.source_generation = 4;
  sample.aircraft_identity_generation = 5;
  sample.source_instance_id = "connector-1";
  sample.gs_kts = 12.5;
  sample.on_ground = true;
  sample.wow = true;
  Json payload = Json::object();
  for (int i = 0; i < 300; ++i) payload["Var_" + std::to_string(i)] = i;
  // The one relevant variable sits among 300 fillers. Its value of 1 agrees with beacon_on in the
  // sample and with the "on" state from the overlay in the diagnostics, so the three sources tell
  // the same story; changing one alone would turn this into a conflict case.
  payload["L:S_OH_EXT_LT_BEACON"] = 1;
  const Json diagnostics = Json::object(
      {{"beacon_on", Json::object({{"state", "on"}, {"source", "overlay"}, {"support", "supported"},
                                   {"confidence", "high"}, {"reason", "overlay_preferred"}, {"note", ""}})}});
  for (auto _ : state) benchmark::DoNotOptimize(ls::attach_beacon_rule_evidence(context, sample, &payload, &diagnostics));
}
// Argument 0: the fake matrix; 1: the registry's matrix of the sample and its switch health.
BENCHMARK(BM_BeaconRuleEvidence)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
