// Ground checks before taxi: engines off in preflight, cabin signs and PED while fueling, and
// the fueling signs policy that says which sign checks an aircraft supports.
#include <string>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/rules/rule_engine_detail.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

using rule_detail::member;
using rule_detail::object_member;

namespace {

// A configuration word: empty for a missing or false-like value, else its text trimmed and lower-cased.
std::string config_word(const Json* value) {
  // Python truthiness applies, so the number 0, false, an empty string and an empty list all give
  // the same empty word as an absent key. The text "0" is not empty and comes through as "0".
  if (value == nullptr || !pyjson::truthy(*value)) return {};
  return text::to_lower(text::strip(pyfloat::py_str(*value)));
}

}  // namespace

// The answer has three states: all off, not all off, or empty when it cannot be told. An explicit
// flag wins, then evidence of incomplete coverage blocks an answer, and only then does the running
// count decide. Preflight and shutdown accept a zero count only when this returns true, so an
// empty answer must not be folded into false or true.
std::optional<bool> RuleEngine::engine_all_off_state(const TelemetrySample& sample) {
  // The test is for presence, not value: a reported false is returned here too, and neither the
  // evidence nor the count is consulted.
  if (sample.all_engines_off) return sample.all_engines_off;
  // Evidence that says it does not cover every engine cannot confirm that all are off.
  const Json* complete = nullptr;
  // The evidence comes either as the builder's record or as a plain mapping. With neither, the
  // pointer stays null and the count decides alone.
  if (const auto* evidence = sample.engine_state_evidence.get<EngineStateEvidence>()) {
    complete = evidence->added_member("coverage_complete");
  } else if (const Json* mapping = rule_detail::plain_engine_evidence(sample)) {
    complete = member(*mapping, "coverage_complete");
  }
  // Only a boolean false blocks the answer. A missing entry, or one of another type such as the
  // text "false", leaves the decision to the count.
  if (complete != nullptr && complete->is_boolean() && !complete->get<bool>()) return std::nullopt;
  if (!sample.engine_count_running) return std::nullopt;
  // Zero and negative counts both mean off: 0 gives true, 2 gives false.
  return *sample.engine_count_running <= 0;
}

// The result refers into the profile's own metadata or to the shared empty object, so it needs no
// null check but must not be used after the profile is gone. The overlays are tried in the order
// listed and the first usable entry is returned whole; entries from the two are not merged.
const Json& RuleEngine::profile_signal_config(const AircraftProfile* profile, std::string_view signal) {
  if (profile == nullptr) return json_empty_object();
  for (std::string_view overlay : {"msfs_overlay", "xplane_overlay"}) {
    const Json& signals = object_member(object_member(profile->metadata, overlay), "signals");
    const Json* config = member(signals, signal);
    // An entry that is not an object does not end the search, so a malformed one in the first
    // overlay still lets the second supply the signal.
    if (config != nullptr && config->is_object()) return *config;
  }
  return json_empty_object();
}

// Support is assumed unless the profile says otherwise: no profile, no entry for the signal or no
// "support" object all return true.
bool RuleEngine::profile_signal_supported_for_fueling(const AircraftProfile* profile, std::string_view signal) {
  const Json& config = profile_signal_config(profile, signal);
  const Json* support = member(config, "support");
  if (support == nullptr || !support->is_object()) return true;
  const std::string generic = config_word(member(*support, "generic"));
  const std::string overlay = config_word(member(*support, "overlay"));
  const auto either = [&](std::string_view word) { return generic == word || overlay == word; };
  // This test has to come before the negative one, because one good word outweighs a bad one.
  // Generic "unreliable" with overlay "supported" gives true, while generic "unreliable" with no
  // overlay word gives false. Words outside these four, and empty ones, count as supported.
  if (either("supported")) return true;
  return !(either("unreliable") || either("unknown") || either("unsupported"));
}

std::optional<bool> RuleEngine::parse_fueling_tri_state(const Json* value) {
  // Booleans are taken before the word conversion because config_word turns false into an empty
  // word, which would end as unknown instead of false.
  if (value != nullptr && value->is_boolean()) return value->get<bool>();
  // Numbers are read through their text, so 1 becomes "1" and gives true. The number 0 is
  // false-like, becomes the empty word and gives no answer, unlike the text "0", which gives
  // false.
  const std::string word = config_word(value);
  if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
  if (word == "0" || word == "false" || word == "no" || word == "off") return false;
  return std::nullopt;
}

// An empty result means that the profile states nothing usable, and the caller keeps the value it
// already has. The key is looked up directly under "rules" first and in the nested group second.
std::optional<bool> RuleEngine::fueling_capability_override(const AircraftProfile* profile, std::string_view key) {
  if (profile == nullptr) return std::nullopt;
  const Json& rules = object_member(profile->behavior_hints, "rules");
  // A key present in the rules decides, even with a null value.
  if (const Json* direct = member(rules, key)) return parse_fueling_tri_state(direct);
  // Reached only when the direct key is absent. A direct key with an unrecognised word therefore
  // gives no override, even if the nested group holds a valid one.
  return parse_fueling_tri_state(member(object_member(rules, "fueling_capabilities"), key));
}

// Works from the decoder configured for the no-smoking signal. Any other decoder, a missing one or
// a null profile leaves the policy unknown, which later selects the plain wording.
std::optional<bool> RuleEngine::infer_no_smoking_auto_policy(const AircraftProfile* profile) {
  const std::string decoder = config_word(member(profile_signal_config(profile, "no_smoking_on"), "decoder"));
  if (decoder == "zibo_seatbelt") return true;
  if (decoder == "pmdg_no_smoking_sign") return false;
  return std::nullopt;
}

// The policy is built in layers, later ones replacing earlier ones: declared signal support
// combined with the disabled checks, then the explicit capability overrides. Moving the overrides
// up would let the defaults overwrite them.
FuelingSignsPolicy RuleEngine::resolve_fueling_signs_policy(const AircraftProfile* profile,
                                                            const CheckSet& disabled_checks) {
  FuelingSignsPolicy policy;
  policy.seatbelt_fueling_check_supported =
      profile_signal_supported_for_fueling(profile, "seatbelt_on") && !disabled_checks.contains("seatbelt_required");
  policy.no_smoking_fueling_check_supported = profile_signal_supported_for_fueling(profile, "no_smoking_on") &&
                                              !disabled_checks.contains("no_smoking_required");
  // An override of true marks the check as supported even when it is disabled. The check still
  // does not run, because evaluate_fueling looks at the disabled checks before it looks at the
  // policy.
  if (const auto seatbelt = fueling_capability_override(profile, "seatbelt_fueling_check_supported")) {
    policy.seatbelt_fueling_check_supported = *seatbelt;
  }
  if (const auto no_smoking = fueling_capability_override(profile, "no_smoking_fueling_check_supported")) {
    policy.no_smoking_fueling_check_supported = *no_smoking;
  }
  policy.no_smoking_auto_fueling_compliant = fueling_capability_override(profile, "no_smoking_auto_fueling_compliant");
  // Inference fills in only an absent setting. An explicit false is a value, so the decoder cannot
  // turn it into true.
  if (!policy.no_smoking_auto_fueling_compliant) {
    policy.no_smoking_auto_fueling_compliant = infer_no_smoking_auto_policy(profile);
  }
  return policy;
}

void RuleEngine::evaluate_preflight(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                    const RuleBehaviorHints& hints, std::string_view phase,
                                    const PreviousEngines& previous) {
  const std::optional<std::int64_t> running = sample.engine_count_running;
  // A zero count that the engine evidence does not confirm is no evidence of engines off.
  if (!running || (*running <= 0 && engine_all_off_state(sample) != true)) {
    // A count of 0 with coverage reported as incomplete lands here, as does a missing count, even
    // when the all-off flag is set. The early return also leaves out the engine-start beacon check
    // below.
    append_rule_result(results, "preflight_engines_off", true, "info",
                       "Engine-state telemetry missing; preflight engine check skipped.", phase,
                       {.expected = "0 running"});
    return;
  }
  // An unconfirmed zero has already returned, so comparing the count is enough here: 0 passes and
  // 1 or more does not.
  append_numeric_limit_result(results, "preflight_engines_off", phase, "preflight_engines_off", *running <= 0,
                              "Engines are OFF during preflight.",
                              std::to_string(*running) + " engine(s) running during preflight.",
                              std::to_string(*running), "0 running", hints.non_penalizing_checks);
  evaluate_engine_start_beacon(sample, results, hints, phase, previous);
}

// The seatbelt, no-smoking and PED checks are independent, and none of them returns early. A
// disabled sign check adds no result at all, whereas an unsupported one adds a passing "info"
// result that says why it was skipped.
void RuleEngine::evaluate_fueling(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                  const RuleBehaviorHints& hints, const CheckSet& disabled_checks,
                                  const FuelingSignsPolicy& policy, std::string_view phase,
                                  const PreviousEngines& previous) {
  if (!disabled_checks.contains("seatbelt_required")) {
    if (!policy.seatbelt_fueling_check_supported) {
      append_rule_result(results, "fueling_seatbelt_off", true, "info",
                         "Seatbelt fueling check skipped because this profile does not provide a "
                         "supported/high-confidence seatbelt signal.",
                         phase, {.expected = "OFF"});
    } else {
      expect_bool(results, "fueling_seatbelt_off", sample.seatbelt_on, false,
                  {"Seatbelt sign is OFF during fueling.", "Seatbelt sign was ON during fueling. Expected OFF.",
                   "Seatbelt signal unavailable; fueling seatbelt check skipped."},
                  phase, {"seatbelt_required", &disabled_checks, &hints.non_penalizing_checks});
    }
  }
  if (!disabled_checks.contains("no_smoking_required")) {
    const std::string expected(fueling_no_smoking_expected_text(policy));
    constexpr std::string_view kFail = "No-smoking sign was OFF during fueling. Expected ON/AUTO.";
    if (!policy.no_smoking_fueling_check_supported) {
      append_rule_result(results, "fueling_no_smoking_on", true, "info",
                         "No-smoking fueling check skipped because this profile does not provide a "
                         "supported/high-confidence no-smoking signal.",
                         phase, {.expected = expected});
    } else if (!sample.no_smoking_on) {
      // A sign with no reading is kept apart from one that is off: it gives a passing "info"
      // result with no observed value.
      append_rule_result(results, "fueling_no_smoking_on", true, "info",
                         "No-smoking signal unavailable; fueling no-smoking check skipped.", phase,
                         {.expected = expected});
    } else {
      // The reading alone decides. A policy that accepts AUTO changes the texts but does not turn
      // an OFF reading into a pass.
      const bool passed = *sample.no_smoking_on;
      const std::string observed(bool_text(sample.no_smoking_on));
      // A non-penalizing failure is reported as passed with "info" severity, keeping the failure
      // text plus a suffix. A good reading takes the other branch and its normal pass text.
      if (!passed && hints.non_penalizing_checks.contains("no_smoking_required")) {
        append_rule_result(results, "fueling_no_smoking_on", true, "info",
                           std::string(kFail).append(NON_PENALIZING_SUFFIX), phase,
                           {.observed = observed, .expected = expected});
      } else {
        // Comparing with true puts an unknown policy together with false, so AUTO is mentioned
        // only when it is known to comply.
        const std::string_view pass = policy.no_smoking_auto_fueling_compliant == true
                                          ? "No-smoking sign is ON/AUTO during fueling."
                                          : "No-smoking sign is ON during fueling.";
        append_rule_result(results, "fueling_no_smoking_on", passed, "warning", passed ? pass : kFail, phase,
                           {.observed = observed, .expected = expected});
      }
    }
  }
  expect_bool(results, "fueling_ped_on", sample.ped_on, true,
              {"PED is ON during fueling.", "PED should be ON during fueling.",
               "PED signal missing; fueling PED check skipped."},
              phase, {"ped_required", &disabled_checks, &hints.non_penalizing_checks});
  evaluate_engine_start_beacon(sample, results, hints, phase, previous);
}

}  // namespace flyvane_v2::core
