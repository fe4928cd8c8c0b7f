// The flight-evidence bundle's size fitting in its worst case: every list of the bundle at
// its bound with 400-character lines, bulky landing attempts, phase snapshot and versions,
// and a budget at the lower bound, so all four rungs run, each measured, and the minimal
// body still loses its landing evidence. Also the whole build from a long log panel, whose
// text is redacted before bounding.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "flyvane_v2/core/session/flight_evidence.hpp"

namespace {

using flyvane_v2::Json;
namespace core = flyvane_v2::core;

// Gives lines of one fixed size: the stem and the number come first, then resize pads with x up to
// 400 bytes. The 400 are bytes, not characters: the warning stem holds a two-byte letter, so its
// lines have 399 characters.
std::string padded_line(std::string_view stem, int i) {
  std::string line = std::string(stem) + " " + std::to_string(i) + " ";
  line.resize(400, 'x');
  return line;
}

// Nine parts of one summary, sharing an aggregate id and numbered 1/9 to 9/9. Each part ends in a
// newline, the last one too; the splitting loop in worst_case_bundle depends on that, since it
// would drop text after the final newline.
std::string summary_text() {
  std::string out;
  for (int part = 1; part <= 9; ++part) {
    out += "[12:00:00] client_runtime_stage_summary aggregate=0123456789abcdef0123456789abcdef part=" +
           std::to_string(part) + "/9 tick_avg_ms=1.0 tick_max_ms=2.0 dominant_counts=tick:3\n";
  }
  return out;
}

// Keys are the stem and a number, phase0 to phase79 for 80 members, so none repeats and the object
// has the size asked for. Each value is the first 120 bytes of a padded line.
Json bulky_mapping(std::string_view stem, int members) {
  Json out = Json::object();
  for (int i = 0; i < members; ++i) out[std::string(stem) + std::to_string(i)] = padded_line(stem, i).substr(0, 120);
  return out;
}

Json worst_case_bundle() {
  Json body = Json::object();
  body["schema"] = core::FLIGHT_EVIDENCE_SCHEMA;
  body["bundle_meta"] = Json{{"generated_at_utc", "2026-05-04T10:20:30.123456+00:00"}, {"finish_event_id", "evt_1"}};
  body["session"] = Json{{"session_id", "S-1"}, {"flight_id", "F-1"}, {"phase_snapshot", bulky_mapping("phase", 80)}};
  Json state = Json::object();
  state["touchdown_fpm"] = -182.25;
  state["touchdown_g"] = 1.31;
  state["terminal_landing_evidence"] = bulky_mapping("landing", 40);
  state["landing_attempts"] = Json::array();
  for (int i = 0; i < 20; ++i) state["landing_attempts"].push_back(bulky_mapping("attempt", 16));
  state["failed_rule_results"] = Json::array();
  for (int i = 0; i < 80; ++i) state["failed_rule_results"].push_back(bulky_mapping("rule", 8));
  state["score_events_tail"] = Json::array();
  for (int i = 0; i < 30; ++i) state["score_events_tail"].push_back(bulky_mapping("event", 6));
  body["runtime_state"] = std::move(state);
  body["warnings_and_errors"] = Json::array();
  for (int i = 0; i < 80; ++i) body["warnings_and_errors"].push_back(padded_line("warning \xc3\xa9", i));
  body["log_tail"] = Json::array();
  // With the nine summary parts added below, these 211 plain lines bring the log tail to 220
  // entries.
  for (int i = 0; i < 211; ++i) body["log_tail"].push_back(padded_line("log", i));
  std::string summary = summary_text();
  // The condition sets end before the body or the step reads it. After the ninth part start equals
  // the text's length, find answers npos, and the loop stops without adding an empty entry.
  for (std::size_t start = 0, end; (end = summary.find('\n', start)) != std::string::npos; start = end + 1) {
    body["log_tail"].push_back(summary.substr(start, end - start));
  }
  body["versions"] = bulky_mapping("version", 20);
  Json envelope = Json::object();
  envelope["event_type"] = "flight-evidence";
  envelope["event_id"] = "evt_evidence_0123456789abcdef01234567";
  envelope["session_id"] = "S-1";
  envelope["flight_id"] = "F-1";
  envelope["payload"] = std::move(body);
  return envelope;
}

void BM_FitFlightEvidenceWorstCase(benchmark::State& state) {
  const Json bundle = worst_case_bundle();
  for (auto _ : state) {
    // The bundle is const and built once, so each iteration starts from the same input and
    // building it is not timed.
    Json fitted = core::fit_flight_evidence_payload_size(bundle, core::FLIGHT_EVIDENCE_MIN_BUDGET_CHARS);
    benchmark::DoNotOptimize(fitted);
  }
  state.counters["input_chars"] = static_cast<double>(core::flight_evidence_encoded_chars(bundle));
}
BENCHMARK(BM_FitFlightEvidenceWorstCase)->Unit(benchmark::kMillisecond);

void BM_BuildFlightEvidenceLongLogPanel(benchmark::State& state) {
  std::string log;
  // About 800 KB of log: 2000 lines of 401 bytes with their newline. Each seventh line, 286 in
  // all, is a warning with a token value among the plain ticks.
  for (int i = 0; i < 2000; ++i) {
    log += padded_line(i % 7 == 0 ? "WARNING send failed token=abc123secret" : "tick", i) + "\n";
  }
  log += summary_text();
  const std::vector<core::RuleResult> rules(200, core::RuleResult{.name = "rule", .passed = false});
  core::FlightEvidenceInputs inputs;
  inputs.session_id = "S-1";
  inputs.flight_id = "F-1";
  inputs.profile_name = "A320";
  const Json finish = Json{{"event_id", "evt_1"}, {"metadata", Json{{"technical_log", summary_text()}}}};
  // inputs holds the addresses of finish and, below, of rules, so both must stay in scope until
  // the timed loop ends.
  inputs.finish_mapping = &finish;
  inputs.log_text = log;
  inputs.finish_rule_results = &rules;
  inputs.rule_result_to_mapping = [](const core::RuleResult& r) { return Json{{"name", r.name}, {"passed", r.passed}}; };
  inputs.max_total_chars = core::FLIGHT_EVIDENCE_MAX_TOTAL_CHARS;
  for (auto _ : state) {
    Json bundle = core::build_flight_evidence_payload(inputs);
    benchmark::DoNotOptimize(bundle);
  }
}
BENCHMARK(BM_BuildFlightEvidenceLongLogPanel)->Unit(benchmark::kMillisecond);

}  // namespace
