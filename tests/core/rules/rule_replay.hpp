// Whole-flight rule replays: a JSON-lines recording under tests/fixtures/rules/ turned into the
// samples, phases and beacon evidence the window hands to RuleEngine::evaluate. The replay
// test and the rule engine benchmark read the same recordings.
//
// First line: {"profile": the aircraft profile's fields}. Every further line is one sample:
//   {"ts": sample time, "phase": phase value, "sample": fields, "engines": engine-state
//    evidence, "beacon": beacon evidence, "authoritative": false, "pending_descent": true}
// "sample" fields carry over from the line before unless given again (null clears one).
// "engines" members carry over the same way: "reliable", "running", "n1", "starter" (per
// engine, engine 1 first) and "coverage_complete"; "engines": null drops the evidence.
// "beacon" is merged into the evidence of the line before as a JSON merge patch (no evidence
// until a line gives one). "authoritative" and "pending_descent" hold for their line only.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/phases.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"
#include "support/sample_fields.hpp"

namespace flyvane_v2::test {

struct RuleReplayStep {
  int line = 0;  // 1-based line of the recording
  core::TelemetrySample sample;
  core::FlightPhase phase;
  std::optional<Json> beacon_evidence;
  bool authoritative = true;
  bool pending_descent = false;
};

struct RuleReplay {
  Json profile;
  std::vector<RuleReplayStep> steps;
};

namespace rule_replay_detail {

template <class T>
std::vector<std::optional<T>> optional_list(const Json& engines, const char* key) {
  std::vector<std::optional<T>> out;
  if (!engines.contains(key)) return out;
  for (const Json& item : engines[key]) out.push_back(item.is_null() ? std::nullopt : std::optional<T>(item.get<T>()));
  return out;
}

inline core::EngineStateEvidence engine_evidence(const Json& engines) {
  core::EngineStateEvidence evidence;
  if (engines.contains("reliable") && !engines["reliable"].is_null()) evidence.reliable = engines["reliable"].get<bool>();
  evidence.running_by_engine = optional_list<bool>(engines, "running");
  evidence.n1_pct_by_engine = optional_list<double>(engines, "n1");
  evidence.starter_by_engine = optional_list<bool>(engines, "starter");
  if (engines.contains("coverage_complete")) evidence.add("coverage_complete", engines["coverage_complete"]);
  return evidence;
}

}  // namespace rule_replay_detail

[[nodiscard]] inline RuleReplay load_rule_replay(std::string_view fixture) {
  RuleReplay replay;
  Json carried = Json::object();
  std::optional<Json> engines;
  std::optional<Json> beacon;
  int number = 0;
  for (const std::string& text : fixture_lines(std::string("rules/") + std::string(fixture))) {
    ++number;
    const Json line = parse_json(text);
    if (number == 1) {
      replay.profile = line.at("profile");
      continue;
    }
    for (const auto& [key, value] : line.at("sample").items()) carried[key] = value;
    if (line.contains("engines")) {
      if (line["engines"].is_null()) {
        engines.reset();
      } else {
        if (!engines) engines = Json::object();
        for (const auto& [key, value] : line["engines"].items()) (*engines)[key] = value;
      }
    }
    if (line.contains("beacon")) {
      if (!beacon) beacon = Json::object();
      beacon->merge_patch(line["beacon"]);
    }
    const std::optional<core::FlightPhase> phase =
        core::flight_phase_from_value(line.at("phase").get_ref<const std::string&>());
    if (!phase) throw std::runtime_error(std::string(fixture) + ": no phase on line " + std::to_string(number));
    RuleReplayStep step{number, core::TelemetrySample("msfs", line.at("ts").get<double>()), *phase, beacon,
                        line.value("authoritative", true), line.value("pending_descent", false)};
    for (const auto& [key, value] : carried.items()) set_sample_field(step.sample, key, value);
    if (engines) step.sample.engine_state_evidence = core::Evidence::of(rule_replay_detail::engine_evidence(*engines));
    replay.steps.push_back(std::move(step));
  }
  return replay;
}

}  // namespace flyvane_v2::test
