// Whole flights replayed through the engine sample by sample, every finding compared with a
// golden file (tests/fixtures/golden/rules_<flight>.txt) that was written once from the
// replay and checked finding by finding against the rules. Each flight runs twice: with the
// profile as a mapping and by name from a profiles folder, which must judge alike.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/adapters/golden_replay.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "rule_findings.hpp"
#include "rule_replay.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

// The entries a finding adds to the sample's beacon evidence when it copies it.
constexpr std::string_view kAddedEvidence[] = {"rule_code",          "trigger_utc", "phase",
                                               "confirmation_sample_count", "confirmation_duration_sec",
                                               "observed",           "expected",    "gate_decision"};

// "#<line> <finding>" per finding, with the limitation code and the evidence entries the
// engine added; "#<line> -" for a sample without findings. The rest of a finding's evidence
// must be the sample's beacon evidence unchanged.
std::vector<std::string> replay_lines(RuleEngine& engine, const test::RuleReplay& replay,
                                      const RuleProfileArgument& profile) {
  std::vector<std::string> lines;
  for (const test::RuleReplayStep& step : replay.steps) {
    const Json* evidence = step.beacon_evidence ? &*step.beacon_evidence : nullptr;
    const std::vector<RuleResult> results =
        engine.evaluate(step.sample, step.phase, profile, evidence, step.authoritative, step.pending_descent);
    const std::string prefix = "#" + std::to_string(step.line) + " ";
    if (results.empty()) lines.push_back(prefix + "-");
    for (const RuleResult& result : results) {
      std::string line = prefix + test::finding_text(result);
      if (result.limitation_code) line += " limitation=" + *result.limitation_code;
      if (result.trigger_evidence) {
        Json copied = *result.trigger_evidence;
        Json added = Json::object();
        for (std::string_view key : kAddedEvidence) {
          const std::string name(key);
          if (!copied.contains(name)) continue;
          added[name] = copied[name];
          copied.erase(name);
        }
        line += " evidence=" + pyjson::dumps(added);
        EXPECT_EQ(pyjson::dumps(copied), pyjson::dumps(evidence ? *evidence : Json::object())) << line;
      }
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

void expect_flight(std::string_view fixture, std::string_view golden) {
  const test::RuleReplay replay = test::load_rule_replay(fixture);
  {
    SCOPED_TRACE("profile as a mapping");
    RuleEngine engine;
    test::expect_golden(golden, replay_lines(engine, replay, std::cref(replay.profile)));
  }
  {
    SCOPED_TRACE("profile by name");
    test::TempDir profiles;
    const std::string name = replay.profile.at("name").get<std::string>();
    test::write_file(profiles / (name + ".json"), pyjson::dumps(replay.profile));
    RuleEngine engine(std::nullopt, std::make_shared<ProfileCache>(profiles.path()));
    test::expect_golden(golden, replay_lines(engine, replay, std::string_view(name)));
  }
}

// Strict beacon evidence throughout: the engine-start beacon confirmed once, the taxi beacon
// fallback after an evidence context change, a stale sensor refused, the shutdown beacon
// confirmed on the strict path; warm-up, taxi, climb, cruise, approach and cooldown faults.
TEST(RuleEngineReplay, AirlinerWithStrictBeaconEvidence) {
  expect_flight("airliner_strict_beacon.jsonl", "rules_airliner_strict_beacon.txt");
}

// The A2A PA-24 piston profile without beacon evidence: a preflight sample without
// authoritative engine evidence, non-penalizing taxi light and skipped taxi speed hints, the
// piston warm-up start, GA landing flap minimums with a profile override, plain shutdown beacon.
TEST(RuleEngineReplay, GaPistonWithoutBeaconEvidence) {
  expect_flight("ga_piston.jsonl", "rules_ga_piston.txt");
}

// Engine-state evidence that is unreliable on the ground: beacon limitations instead of
// verdicts, an engine-start window opened once the evidence turns reliable, warm-up and
// cooldown checks skipped, shutdown deferred until the all-engines-off state is known.
TEST(RuleEngineReplay, TurbopropWithUnreliableEngineEvidence) {
  expect_flight("unreliable_engine_evidence.jsonl", "rules_unreliable_engine_evidence.txt");
}

}  // namespace
}  // namespace flyvane_v2::core
