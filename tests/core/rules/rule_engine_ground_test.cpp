/*
 * Feeds the rule engine one hand-built sample at a time in the preflight and fueling phases and
 * compares the complete list of findings, rendered as text, with literal lines. Table rows pair
 * sensor values and an optional JSON profile with the expected findings, and each row gets its own
 * engine so that no run or memory carries over from the row before. The other tests call static
 * functions of the engine directly: the all-engines-off answer, the policy for the fueling signs
 * and the parser for yes/no/unknown values. An absent optional stands for a signal that was not
 * delivered, which the rules treat differently from false.
 */
#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "rule_findings.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::finding_texts;
using test::parse_json;
using Lines = std::vector<std::string>;

// Walks the engine count through zero, unconfirmed, missing and positive. A positive count of 2
// gives FAIL with severity warning, while 3 under the lenient profile gives PASS with severity
// info and a suffix in the message.
TEST(RulePreflight, EngineCountCases) {
  struct Row {
    std::optional<std::int64_t> running;
    // Kept apart from the count so that the two can disagree: the second row has zero engines
    // running but all_off false, and the engine then reports missing telemetry instead of a pass.
    std::optional<bool> all_off;
    bool lenient;
    // Compared as a whole vector, so the number of findings and their order matter as well as each
    // text.
    Lines lines;
  };
  const std::vector<Row> rows{
      {0, true, false, {"preflight_engines_off|PASS|warning|Engines are OFF during preflight.|-|Engines OFF before departure|=|preflight|0|0 running|100.0"}},
      // A zero count the evidence does not confirm is missing telemetry.
      {0, false, false, {"preflight_engines_off|PASS|info|Engine-state telemetry missing; preflight engine check skipped.|-|Engines OFF before departure|=|preflight|-|0 running|100.0"}},
      {std::nullopt, std::nullopt, false, {"preflight_engines_off|PASS|info|Engine-state telemetry missing; preflight engine check skipped.|-|Engines OFF before departure|=|preflight|-|0 running|100.0"}},
      {2, false, false, {"preflight_engines_off|FAIL|warning|2 engine(s) running during preflight.|-|Engines OFF before departure|=|preflight|2|0 running|100.0",
        // A judged count hands over to the engine-start beacon rule.
        "engine_start_beacon_on|PASS|info|Engine-running evidence is unreliable; engine-start beacon check skipped.|BEACON_OFF_ENGINE_START|Beacon after engine start|=|preflight|-|ON before engine start and during engine running|100.0"}},
      {3, false, true, {"preflight_engines_off|PASS|info|3 engine(s) running during preflight. Marked as non-penalizing by profile hint.|-|Engines OFF before departure|=|preflight|3|0 running|100.0",
        "engine_start_beacon_on|PASS|info|Engine-running evidence is unreliable; engine-start beacon check skipped.|BEACON_OFF_ENGINE_START|Beacon after engine start|=|preflight|-|ON before engine start and during engine running|100.0"}},
  };
  // Must outlive the loop, because the profile argument is built from std::cref and refers to this
  // object. The hint names the finding itself, preflight_engines_off.
  const Json lenient = parse_json(R"({"behavior_hints":{"rules":{"non_penalizing_checks":["preflight_engines_off"]}}})");
  for (const Row& row : rows) {
    RuleEngine engine;
    TelemetrySample s("msfs", 100.0);
    s.engine_count_running = row.running;
    s.all_engines_off = row.all_off;
    // A default-constructed argument means that no profile applies, so the plain severities are
    // expected for those rows.
    const RuleProfileArgument profile = row.lenient ? RuleProfileArgument(std::cref(lenient)) : RuleProfileArgument();
    // The next check evaluates the same sample on the same engine with only the authoritative flag
    // changed, so an empty answer there is due to that flag, even for the row that fails here.
    EXPECT_EQ(finding_texts(engine.evaluate(s, FlightPhase::PREFLIGHT, profile)), row.lines);
    // Without authoritative engine evidence preflight judges nothing.
    EXPECT_TRUE(engine.evaluate(s, FlightPhase::PREFLIGHT, profile, nullptr, false).empty());
  }
}

// Steps one sample through all three answers: a zero count alone gives true, incomplete coverage
// turns that into unknown, and an explicit false flag gives false.
TEST(RulePreflight, IncompleteEngineCoverageCannotConfirmAllOff) {
  TelemetrySample s("msfs", 1.0);
  s.engine_count_running = 0;
  EXPECT_EQ(RuleEngine::engine_all_off_state(s), true);
  EngineStateEvidence evidence;
  // Zero running engines proves nothing when some engines may not have been seen, so the inferred
  // true is withdrawn. It becomes unknown, not false.
  evidence.add("coverage_complete", false);
  s.engine_state_evidence = Evidence::of(std::move(evidence));
  EXPECT_EQ(RuleEngine::engine_all_off_state(s), std::nullopt);
  // The explicit flag settles the matter even though coverage is still incomplete: false needs no
  // complete view of the engines.
  s.all_engines_off = false;
  EXPECT_EQ(RuleEngine::engine_all_off_state(s), false);
}

// Runs the three fueling checks together, always expected in the order seatbelt, no-smoking, PED.
// Missing signals and unsupported signs still yield a finding, PASS with severity info, whereas
// disabled or skipped checks yield no finding at all.
TEST(RuleFueling, SignsAndPedCases) {
  struct Row {
    std::string_view profile;  // a profile mapping; empty for none
    // Absent means the signal is unavailable. In the second row only the seatbelt is known, so it
    // alone is judged and the other two report a skipped check with "-" as the observed value.
    std::optional<bool> seatbelt, no_smoking, ped;
    Lines lines;
  };
  // Profile entries here use names such as seatbelt_required, not the finding names such as
  // fueling_seatbelt_off. A sign marked unsupported shows "-" as observed even when the sample
  // carries a value, as with the seatbelt true in the PMDG row. The support word " Unreliable " is
  // recognised despite its spaces and capital.
  const std::vector<Row> rows{
      {"", false, true, true,
       {"fueling_seatbelt_off|PASS|warning|Seatbelt sign is OFF during fueling.|SEATBELTS_ON_DURING_FUELING|Seatbelt sign during fueling|=|fueling|OFF|OFF|5.0",
        "fueling_no_smoking_on|PASS|warning|No-smoking sign is ON during fueling.|NO_SMOKING_OFF_DURING_FUELING|No-smoking sign during fueling|=|fueling|ON|ON/AUTO|5.0",
        "fueling_ped_on|PASS|warning|PED is ON during fueling.|-|PED during fueling|=|fueling|ON|ON|5.0"}},
      {"", true, std::nullopt, std::nullopt,
       {"fueling_seatbelt_off|FAIL|warning|Seatbelt sign was ON during fueling. Expected OFF.|SEATBELTS_ON_DURING_FUELING|Seatbelt sign during fueling|=|fueling|ON|OFF|5.0",
        "fueling_no_smoking_on|PASS|info|No-smoking signal unavailable; fueling no-smoking check skipped.|NO_SMOKING_OFF_DURING_FUELING|No-smoking sign during fueling|=|fueling|-|ON/AUTO|5.0",
        "fueling_ped_on|PASS|info|PED signal missing; fueling PED check skipped.|-|PED during fueling|=|fueling|-|ON|5.0"}},
      // AUTO counts: the pass wording says so.
      {R"({"behavior_hints":{"rules":{"no_smoking_auto_fueling_compliant":"yes"}}})", std::nullopt, true, false,
       {"fueling_seatbelt_off|PASS|info|Seatbelt signal unavailable; fueling seatbelt check skipped.|SEATBELTS_ON_DURING_FUELING|Seatbelt sign during fueling|=|fueling|-|OFF|5.0",
        "fueling_no_smoking_on|PASS|warning|No-smoking sign is ON/AUTO during fueling.|NO_SMOKING_OFF_DURING_FUELING|No-smoking sign during fueling|=|fueling|ON|ON/AUTO|5.0",
        "fueling_ped_on|FAIL|warning|PED should be ON during fueling.|-|PED during fueling|=|fueling|OFF|ON|5.0"}},
      // AUTO not compliant: expected "ON", the failure wording stays.
      {R"({"metadata":{"msfs_overlay":{"signals":{"no_smoking_on":{"decoder":"pmdg_no_smoking_sign"},
          "seatbelt_on":{"support":{"generic":"unsupported"}}}}}})", true, false, true,
       {"fueling_seatbelt_off|PASS|info|Seatbelt fueling check skipped because this profile does not provide a supported/high-confidence seatbelt signal.|SEATBELTS_ON_DURING_FUELING|Seatbelt sign during fueling|=|fueling|-|OFF|5.0",
        "fueling_no_smoking_on|FAIL|warning|No-smoking sign was OFF during fueling. Expected ON/AUTO.|NO_SMOKING_OFF_DURING_FUELING|No-smoking sign during fueling|=|fueling|OFF|ON|5.0",
        "fueling_ped_on|PASS|warning|PED is ON during fueling.|-|PED during fueling|=|fueling|ON|ON|5.0"}},
      {R"({"behavior_hints":{"rules":{"non_penalizing_checks":["no_smoking_required","ped_required","seatbelt_required"]}}})",
       true, false, false,
       {"fueling_seatbelt_off|PASS|info|Seatbelt sign was ON during fueling. Expected OFF. Marked as non-penalizing by profile hint.|SEATBELTS_ON_DURING_FUELING|Seatbelt sign during fueling|=|fueling|ON|OFF|5.0",
        "fueling_no_smoking_on|PASS|info|No-smoking sign was OFF during fueling. Expected ON/AUTO. Marked as non-penalizing by profile hint.|NO_SMOKING_OFF_DURING_FUELING|No-smoking sign during fueling|=|fueling|OFF|ON/AUTO|5.0",
        "fueling_ped_on|PASS|info|PED should be ON during fueling. Marked as non-penalizing by profile hint.|-|PED during fueling|=|fueling|OFF|ON|5.0"}},
      {R"({"disabled_checks":["seatbelt_required","no_smoking_required"],"behavior_hints":{"rules":{"skip_checks":["ped_required"]}}})",
       true, false, false, {}},
      {R"({"metadata":{"xplane_overlay":{"signals":{"no_smoking_on":{"support":{"generic":" Unreliable "}}}}}})", false,
       false, true,
       {"fueling_seatbelt_off|PASS|warning|Seatbelt sign is OFF during fueling.|SEATBELTS_ON_DURING_FUELING|Seatbelt sign during fueling|=|fueling|OFF|OFF|5.0",
        "fueling_no_smoking_on|PASS|info|No-smoking fueling check skipped because this profile does not provide a supported/high-confidence no-smoking signal.|NO_SMOKING_OFF_DURING_FUELING|No-smoking sign during fueling|=|fueling|-|ON/AUTO|5.0",
        "fueling_ped_on|PASS|warning|PED is ON during fueling.|-|PED during fueling|=|fueling|ON|ON|5.0"}},
  };
  // A new engine for every row keeps the expected lines independent of the order of the table.
  for (const Row& row : rows) {
    RuleEngine engine;
    TelemetrySample s("msfs", 5.0);
    s.seatbelt_on = row.seatbelt;
    s.no_smoking_on = row.no_smoking;
    s.ped_on = row.ped;
    // Held in a named local because the argument below only refers to it; a temporary would be
    // gone before evaluate runs.
    const Json profile = row.profile.empty() ? Json() : parse_json(row.profile);
    // The empty text is a marker for "no profile" and is turned into an empty argument, not into a
    // mapping without entries.
    const RuleProfileArgument arg =
        row.profile.empty() ? RuleProfileArgument() : RuleProfileArgument(std::cref(profile));
    // The profile text is appended to a failure so that the row can be found; rows without a
    // profile print nothing extra.
    EXPECT_EQ(finding_texts(engine.evaluate(s, FlightPhase::FUELING, arg)), row.lines) << row.profile;
  }
}

// The policy has three parts, in order: whether the seatbelt check applies, whether the no-smoking
// check applies, and an optional answer on whether AUTO counts as ON. The last stays empty when
// neither the rules nor the decoder settle it.
TEST(RuleFuelingPolicy, SupportOverridesAndAutoAnswer) {
  // Builds the profile and resolves the policy in one step. The profile is local to the lambda, so
  // the policy has to come back by value.
  const auto policy = [](std::string_view json, const CheckSet& disabled = {}) {
    const AircraftProfile p = RuleEngine::profile_from_mapping(parse_json(json));
    return RuleEngine::resolve_fueling_signs_policy(&p, disabled);
  };
  // With no profile both checks stay on and the AUTO question stays open; the next case shows that
  // a disabled check reaches the policy through the second argument, without any profile.
  EXPECT_EQ(RuleEngine::resolve_fueling_signs_policy(nullptr, {}), (FuelingSignsPolicy{true, true, std::nullopt}));
  EXPECT_EQ(RuleEngine::resolve_fueling_signs_policy(nullptr, {"seatbelt_required"}),
            (FuelingSignsPolicy{false, true, std::nullopt}));
  // "supported" on one side outweighs the other; text where a mapping belongs counts as supported.
  EXPECT_EQ(policy(R"({"metadata":{"msfs_overlay":{"signals":{"seatbelt_on":{"support":{"generic":"unsupported","overlay":"supported"}},
                     "no_smoking_on":{"support":"unknown"}}}}})"),
            (FuelingSignsPolicy{true, true, std::nullopt}));
  // The MSFS block wins over the X-Plane one.
  EXPECT_EQ(policy(R"({"metadata":{"msfs_overlay":{"signals":{"seatbelt_on":{"support":{"generic":"weird"}}}},
                     "xplane_overlay":{"signals":{"seatbelt_on":{"support":{"generic":"unknown"}}}}}})"),
            (FuelingSignsPolicy{true, true, std::nullopt}));
  // An explicit support entry in the rules beats the disabled set: "yes" turns the seatbelt check
  // back on although seatbelt_required is listed as disabled.
  EXPECT_EQ(policy(R"({"behavior_hints":{"rules":{"seatbelt_fueling_check_supported":"yes"}}})", {"seatbelt_required"}),
            (FuelingSignsPolicy{true, true, std::nullopt}));
  // A key present in the rules with null decides (no override); fueling_capabilities is not read.
  EXPECT_EQ(policy(R"({"behavior_hints":{"rules":{"no_smoking_fueling_check_supported":null,
                     "fueling_capabilities":{"no_smoking_fueling_check_supported":false}}}})"),
            (FuelingSignsPolicy{true, true, std::nullopt}));
  // The explicit false outranks the decoder. The next case drops the rule and keeps the same
  // decoder, which then answers true, so its name is matched despite the spaces and capitals.
  EXPECT_EQ(policy(R"({"behavior_hints":{"rules":{"no_smoking_auto_fueling_compliant":false}},
                     "metadata":{"msfs_overlay":{"signals":{"no_smoking_on":{"decoder":" ZIBO_SEATBELT "}}}}})"),
            (FuelingSignsPolicy{true, true, false}));
  EXPECT_EQ(policy(R"({"metadata":{"msfs_overlay":{"signals":{"no_smoking_on":{"decoder":" ZIBO_SEATBELT "}}}}})"),
            (FuelingSignsPolicy{true, true, true}));
  struct Word {
    std::string_view json;
    std::optional<bool> parsed;
  };
  // Numbers and text are read differently: the number 1 is true, but the number 0 and the number
  // 1.0 give no answer, while the text "0" is false. Text is trimmed and compared without regard
  // to case, as " OFF " shows.
  for (const Word& w : std::vector<Word>{{"1", true}, {"0", std::nullopt}, {R"("0")", false}, {R"(" OFF ")", false},
                                         {"1.0", std::nullopt}, {R"("unknown")", std::nullopt}, {"true", true}}) {
    // Needs a name of its own because the parser takes a pointer to the value.
    const Json value = parse_json(w.json);
    EXPECT_EQ(RuleEngine::parse_fueling_tri_state(&value), w.parsed) << w.json;
  }
}

}  // namespace
}  // namespace flyvane_v2::core
