// Arrival checks: landing gear down (held back above a height on approach) and the minimum
// landing flap configuration from 1000 ft above ground, stricter from 500 ft; the flare,
// touchdown and rollout check sets.
#include <string>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

// Adds gear and landing flap results to the caller's list, one set per arrival phase. Two shared
// evaluators do the work, and the flare, touchdown and rollout methods choose which of them run
// and under which gear rule name. Each evaluator first honours its disabled check, then reports
// info passes while the height or telemetry does not allow a judgement, and otherwise compares the
// sample with its target. The methods are const, so each sample is judged on its own with no
// confirmation time.
void RuleEngine::evaluate_landing_gear_required(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                                std::string_view name, const CheckSet& disabled_checks,
                                                const RuleBehaviorHints& hints, std::string_view phase,
                                                std::optional<double> agl_gate_ft) const {
  // The check id is shared by the gear rules of every phase, so disabling it silences them all,
  // and no result is added.
  if (disabled_checks.contains("landing_gear_required")) return;
  const std::optional<double> agl = landing_agl_ft(sample);
  // The check is held back only when both the gate and the height are known. With a gate of 2000
  // ft, 2001 ft is deferred while 2000 ft is checked, and an unknown height goes on to the check.
  if (agl_gate_ft && agl && *agl > *agl_gate_ft) {
    append_rule_result(results, name, true, "info", "Landing-gear check not yet applicable at current AGL.", phase,
                       {.expected = "GEAR DOWN"});
    return;
  }
  expect_bool(results, name, sample.gear_down, true,
              {"Landing gear is DOWN.", "Landing gear should be DOWN.",
               "Landing-gear telemetry missing; gear check skipped."},
              phase, {"landing_gear_required", &disabled_checks, &hints.non_penalizing_checks});
}

void RuleEngine::evaluate_landing_flaps_required(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                                 const AircraftProfile* profile, const CheckSet& disabled_checks,
                                                 const RuleBehaviorHints& hints, std::string_view phase) const {
  constexpr std::string_view kName = "descent_landing_flaps_required";
  if (disabled_checks.contains("landing_flaps_required")) return;
  const auto info = [&](std::string_view message) { append_rule_result(results, kName, true, "info", message, phase); };
  const std::optional<double> agl = landing_agl_ft(sample);
  // Unlike the gear check, an unknown height ends this one, because the height selects which
  // minimums apply.
  if (!agl) return info("Landing AGL unavailable; landing flap check skipped.");
  if (*agl > 1000.0) return info("Landing flap check becomes applicable at or below 1000 ft AGL.");
  const std::optional<double> ratio = sample.flap_ratio;
  const std::optional<std::int64_t> index = sample.flap_index;
  if (!ratio && !index) return info("Flap telemetry missing; landing flap check skipped.");
  const LandingFlapLimits limits = landing_flap_limits(profile);
  // Exactly 500 ft already uses the lower band; 500.1 ft still uses the 1000 ft minimums.
  const bool low = *agl <= 500.0;
  const double ratio_min = low ? limits.flap_ratio_500_min : limits.flap_ratio_1000_min;
  const std::int64_t index_min = low ? limits.flap_index_500_min : limits.flap_index_1000_min;
  const std::string gate = low ? "<= 500 ft AGL" : "<= 1000 ft AGL";
  // Either measure is enough, and a missing one simply cannot satisfy its half. With minimums of
  // 0.60 and 3, a ratio of 0.50 with index 3 passes, while a ratio of 0.50 with no index fails.
  const bool passed = (ratio && *ratio >= ratio_min) || (index && *index >= index_min);
  std::string observed = gate;
  if (ratio) observed += ", ratio=" + pyfloat::format_fixed(*ratio, 2);
  if (index) observed += ", index=" + std::to_string(*index);
  append_numeric_limit_result(results, kName, phase, "landing_flaps_required", passed,
                              "Landing flap configuration meets " + gate + " minimums.",
                              "Landing flap configuration is below " + gate + " minimums.", std::move(observed),
                              "ratio >= " + pyfloat::format_fixed(ratio_min, 2) + " or index >= " +
                                  std::to_string(index_min),
                              hints.non_penalizing_checks);
}

// Passing no height gate makes the gear check apply at once. The flap result keeps its descent
// rule name here, so flare and descent findings share that name.
void RuleEngine::evaluate_flare(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                const AircraftProfile* profile, const CheckSet& disabled_checks,
                                const RuleBehaviorHints& hints, std::string_view phase) const {
  evaluate_landing_gear_required(sample, results, "flare_gear_down", disabled_checks, hints, phase, std::nullopt);
  evaluate_landing_flaps_required(sample, results, profile, disabled_checks, hints, phase);
}

// Only the gear is judged from touchdown on; flap setting no longer matters to these checks.
void RuleEngine::evaluate_touchdown(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                    const CheckSet& disabled_checks, const RuleBehaviorHints& hints,
                                    std::string_view phase) const {
  evaluate_landing_gear_required(sample, results, "touchdown_gear_down", disabled_checks, hints, phase, std::nullopt);
}

// Same gear test under its own rule name, so results can be told apart by phase.
void RuleEngine::evaluate_rollout(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                  const CheckSet& disabled_checks, const RuleBehaviorHints& hints,
                                  std::string_view phase) const {
  evaluate_landing_gear_required(sample, results, "rollout_gear_down", disabled_checks, hints, phase, std::nullopt);
}

}  // namespace flyvane_v2::core
