/*
 * Turns the landing reports, a centerline measurement and rule results into scores from 0 to 100,
 * with messages and flags that explain them. score runs the approach, landing, lateral and SOP
 * parts in that order, which is also the order of their entries, as they append to the same two
 * lists. Missing input gives a neutral score, or an unset one for lateral, instead of an error.
 * The SOP part resolves profile and category first, then builds the name sets that drop or soften
 * findings. The overall score weighs approach, landing and SOP; the lateral score stays outside
 * it.
 */
#include "flyvane_v2/core/landing/scoring_engine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/landing/centerline_engine.hpp"
#include "flyvane_v2/core/landing/landing_engine.hpp"
#include "flyvane_v2/core/landing/scoring_engine_detail.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/rules/rules.hpp"

namespace flyvane_v2::core {
namespace scoring_detail {
namespace {

// Dropped from every SOP score, whatever the profile or the options say.
constexpr std::array<std::string_view, 2> kGlobalDisabledRuleNames{"takeoff_landing_lights_on",
                                                                   "descent_landing_lights_on_below_10000"};
// Fragments searched for in the lowered rule name, for category "ga" only: "flap" catches
// "takeoff_flap_config". They match anywhere in a name, so a short entry such as "ped" reaches
// widely.
constexpr std::array<std::string_view, 8> kAirlineStyleGaExclusions{"landing_light", "taxi_light", "beacon", "strobe",
                                                                    "seatbelt",      "no_smoking", "ped",    "flap"};
// These and the skipped keywords must be lower case, because messages are lowered before the
// search.
constexpr std::array<std::string_view, 2> kNonPenalizingKeywords{"non-penalizing", "non penalizing"};
constexpr std::array<std::string_view, 3> kSkippedKeywords{"skipped", "not applicable", "placeholder"};

// Maps the check names used in profiles and options to the rule names found in results. One check
// may cover several rules: "seatbelt_required" stands for a descent rule and a fueling rule. Names
// absent here are taken as rule names themselves.
const std::map<std::string, std::vector<std::string>, std::less<>>& disabled_check_rule_map() {
  // Built at the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::map<std::string, std::vector<std::string>, std::less<>> table{
      {"landing_lights_below_10000", {"descent_landing_lights_on_below_10000"}},
      {"takeoff_landing_lights_required", {"takeoff_landing_lights_on"}},
      {"taxi_light_required", {"taxi_light_on"}},
      {"beacon_required", {"taxi_beacon_on"}},
      {"strobe_required", {"takeoff_strobe_on"}},
      {"seatbelt_required", {"descent_seatbelt_on_below_10000", "fueling_seatbelt_off"}},
      {"takeoff_flaps_required", {"takeoff_flap_config"}},
      {"landing_flaps_required", {"descent_landing_flaps_required"}},
      {"no_smoking_required", {"fueling_no_smoking_on"}},
      {"ped_required", {"fueling_ped_on"}},
      {"below_10000_ias_limit", {"climb_ias_below_10000", "descent_ias_below_10000"}},
      {"climb_vs_limit", {"climb_vs_max"}},
      {"descent_vs_limit", {"descent_vs_min"}},
  };
  return table;
}

bool is_ascii(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
  // ASCII.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Python's lower() of `text` into `out`, reusing its storage; ASCII text (nearly every
// message and rule name) without the Unicode tables.
void lower_into(std::string_view text, std::string& out) {
  if (!is_ascii(text)) {
    out = text::to_lower(text);
    return;
  }
  // text must not be a view into out, since resizing and overwriting out would change the input
  // while it is read.
  out.resize(text.size());
  std::transform(text.begin(), text.end(), out.begin(), text::ascii_lower_char);
}

// Plain substring search without word boundaries; the first needle found ends it.
template <std::size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return haystack.find(needle) != std::string_view::npos; });
}

// str.strip(): an ASCII name is trimmed in place.
std::string_view stripped(std::string_view name, std::string& storage) {
  // The result here is a view of storage and lasts until storage is next changed; for ASCII names
  // it is a view of the caller's own text.
  if (!is_ascii(name)) return storage = text::strip(name);
  const auto blank = [](char c) { return text::is_py_whitespace(static_cast<unsigned char>(c)); };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  return name;
}

// Exact comparison, so callers trim and lower the text first.
bool is_known_category(std::string_view category) {
  return category == "airliner" || category == "ga" || category == "turboprop";
}

// The message tests take the finding's message already lowered.
bool is_non_penalizing_result(const RuleResult& result, const ScoringEngine::NameSet& non_penalizing,
                              std::string_view lowered_message) {
  // Looks at the name and the wording, not at whether the rule passed, so a failed finding can
  // qualify.
  if (non_penalizing.contains(result.name)) return true;
  return contains_any(lowered_message, kNonPenalizingKeywords);
}

bool is_unknown_or_skipped_result(const RuleResult& result, std::string_view lowered_message) {
  // The severity is compared exactly, case included; it is enough without any keyword in the
  // message.
  if (result.severity == "info") return true;
  return contains_any(lowered_message, kSkippedKeywords);
}

bool is_ga_airline_style_rule(std::string_view rule_name, std::string& scratch) {
  lower_into(rule_name, scratch);
  return contains_any(scratch, kAirlineStyleGaExclusions);
}

// The text a profile value stands for: a string as is, anything else as Python's str().
std::string value_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : pyfloat::py_str(value);
}

// Builds a profile from four keys of an inline mapping. A missing or unset name or category gets a
// placeholder, and a list or object of the wrong JSON type is ignored, so an incomplete mapping
// still yields a profile.
AircraftProfile profile_from_mapping(const Json& mapping) {
  // Returns a pointer into the mapping, or null for an absent key, so nothing is copied until a
  // value is used.
  const auto entry = [&](std::string_view key) -> const Json* {
    const auto it = mapping.find(key);
    return it == mapping.end() ? nullptr : &*it;
  };
  AircraftProfile profile;
  const Json* name = entry("name");
  profile.name = name != nullptr && profile_value_is_set(*name) ? value_text(*name) : "inline_profile";
  const Json* category = entry("category");
  profile.category = category != nullptr && profile_value_is_set(*category) ? value_text(*category) : "unknown";
  if (const Json* disabled = entry("disabled_checks"); disabled != nullptr && disabled->is_array()) {
    // Items that are not strings are kept as their text form.
    for (const Json& item : *disabled) profile.disabled_checks.push_back(value_text(item));
  }
  if (const Json* hints = entry("behavior_hints"); hints != nullptr && hints->is_object()) {
    profile.behavior_hints = *hints;  // keys are text already: a shallow copy
  }
  return profile;
}

// The profile of one SOP score: borrowed, built from a mapping or loaded by name.
struct ResolvedScoringProfile {
  std::optional<AircraftProfile> owned;
  // Null when there is no usable profile; category and name sets then come from the options and
  // the built-in defaults.
  const AircraftProfile* profile = nullptr;
};

ResolvedScoringProfile resolve_profile(const adapters::ProfileArgument& argument,
                                       const std::optional<std::filesystem::path>& profiles_dir) {
  ResolvedScoringProfile out;
  switch (argument.kind()) {
    case adapters::ProfileArgument::Kind::record:
      // Borrowed, not copied: the caller's record must outlive the scoring call.
      out.profile = argument.record();
      break;
    case adapters::ProfileArgument::Kind::mapping:
      out.profile = &out.owned.emplace(profile_from_mapping(*argument.mapping()));
      break;
    case adapters::ProfileArgument::Kind::name:
      try {
        out.profile = &out.owned.emplace(ProfileLoader(profiles_dir).load_profile(argument.name()));
      } catch (const ProfileLoadError&) {
        // A name that cannot be loaded scores as if no profile had been given. Only
        // ProfileLoadError is handled so; other exceptions reach the caller.
        out.owned.reset();
        out.profile = nullptr;
      }
      break;
    case adapters::ProfileArgument::Kind::none:
    case adapters::ProfileArgument::Kind::other:
      break;
  }
  return out;
}

}  // namespace

// Values outside 0 to 100 become the nearest limit; those inside are rounded to two decimals, so
// 83.3333 gives 83.33.
double clamp(double value) {
  if (value < 0.0) return 0.0;
  if (value > 100.0) return 100.0;
  return pyfloat::round_to(value, 2);
}

// Takes the first known category of the option and then the profile, after trimming and lowering:
// " GA " gives "ga". An unrecognized option does not stop the search, and an inline profile
// without a category, stored as "unknown", ends at "airliner".
std::string resolve_category(const std::optional<std::string>& category, const AircraftProfile* profile) {
  if (category) {
    std::string value = text::to_lower(text::strip(*category));
    if (is_known_category(value)) return value;
  }
  if (profile != nullptr) {
    std::string value = text::to_lower(text::strip(profile->category));
    if (is_known_category(value)) return value;
  }
  return "airliner";
}

// Union of both sources: explicit names add to the profile's list and do not replace it. Given
// "beacon_required", the result holds "taxi_beacon_on" and "beacon_required" itself.
ScoringEngine::NameSet expanded_rule_names(const std::optional<ScoringEngine::NameSet>& explicit_names,
                                           const std::vector<std::string>* profile_values) {
  ScoringEngine::NameSet result;
  const auto add = [&](std::string_view raw) {
    std::string name = text::strip(raw);
    // A blank entry is dropped.
    if (name.empty()) return;
    const auto it = disabled_check_rule_map().find(name);
    if (it != disabled_check_rule_map().end()) result.insert(it->second.begin(), it->second.end());
    // The name itself is kept beside its expansion, so real rule names can be listed directly.
    // Moving it comes last, because the lookup above still needs the text.
    result.insert(std::move(name));
  };
  if (explicit_names) {
    for (const std::string& name : *explicit_names) add(name);
  }
  if (profile_values != nullptr) {
    for (const std::string& name : *profile_values) add(name);
  }
  return result;
}

// Walks behavior_hints, rules and non_penalizing_checks. A step that is missing or of the wrong
// type ends the walk with an empty list, so malformed hints soften nothing.
std::vector<std::string> profile_non_penalizing_checks(const AircraftProfile* profile) {
  std::vector<std::string> out;
  if (profile == nullptr || !profile->behavior_hints.is_object()) return out;
  const auto rules = profile->behavior_hints.find("rules");
  if (rules == profile->behavior_hints.end() || !rules->is_object()) return out;
  const auto checks = rules->find("non_penalizing_checks");
  if (checks == rules->end() || !checks->is_array()) return out;
  out.reserve(checks->size());
  for (const Json& item : *checks) out.push_back(value_text(item));
  return out;
}

}  // namespace scoring_detail

using namespace scoring_detail;

// Null arguments get default records. Given ones are shared, so a caller that changes its weights
// or limits later affects the following scores.
ScoringEngine::ScoringEngine(std::shared_ptr<ScoringWeights> weights_in,
                             std::shared_ptr<LateralScoringThresholds> lateral_thresholds_in,
                             std::optional<std::filesystem::path> profiles_dir)
    : weights(weights_in ? std::move(weights_in) : std::make_shared<ScoringWeights>()),
      lateral_thresholds(lateral_thresholds_in ? std::move(lateral_thresholds_in)
                                               : std::make_shared<LateralScoringThresholds>()),
      profiles_dir_(std::move(profiles_dir)) {}

ScoringReport ScoringEngine::score(const LandingReport* landing_report,
                                   std::span<const RuleResult> rule_results) const {
  return score(landing_report, rule_results, Options{});
}

ScoringReport ScoringEngine::score(const LandingReport* landing_report, std::span<const RuleResult> rule_results,
                                   const Options& options) const {
  ScoringReport report;
  std::vector<std::string>& messages = report.messages;
  std::vector<std::string>& flags = report.flags;
  // A missing landing report is passed on as three missing parts, so each scoring step gives its
  // own neutral answer.
  const ApproachReport* approach = landing_report != nullptr ? landing_report->approach.get() : nullptr;
  const TouchdownReport* touchdown = landing_report != nullptr ? landing_report->touchdown.get() : nullptr;
  const RolloutReport* rollout = landing_report != nullptr ? landing_report->rollout.get() : nullptr;
  report.approach_score = score_approach(approach, messages, flags);
  report.landing_score = score_landing_base(touchdown, rollout, messages, flags);
  report.lateral_score = score_lateral(options.centerline_result, messages, flags);
  report.sop_score = score_sop(rule_results, options, messages, flags);
  // Works on the part scores already limited and rounded to two decimals, not on the raw values.
  report.overall_score = weighted_overall(report.approach_score, report.landing_score, report.sop_score);
  return report;
}

// Averages the checks of both markers: a pass earns 1, a skipped check 0.8, anything else 0. Six
// passes, one skipped and one failed give 6.8 of 8, a score of 85.
double ScoringEngine::score_approach(const ApproachReport* report, std::vector<std::string>& messages,
                                     std::vector<std::string>& flags) {
  if (report == nullptr) {
    messages.emplace_back("Approach score neutral: approach report unavailable.");
    return 75.0;
  }
  // Zero checks must return early, as the count is the divisor below.
  const std::size_t count = report->marker_1000.checks.size() + report->marker_500.checks.size();
  if (count == 0) {
    messages.emplace_back("Approach score neutral: no approach checks available.");
    return 75.0;
  }
  double points = 0.0;
  std::size_t failures = 0;
  for (const ApproachMarkerResult* marker : {&report->marker_1000, &report->marker_500}) {
    for (const ApproachCheckResult& check : marker->checks) {
      if (check.status == ApproachCheckStatus::PASS) {
        points += 1.0;
      } else if (check.status == ApproachCheckStatus::SKIPPED) {
        points += 0.8;
      } else {
        // Takes every status other than PASS and SKIPPED, so a newly added status would count as a
        // failure until handled here.
        ++failures;
      }
    }
  }
  // One flag, however many checks failed.
  if (failures > 0) flags.emplace_back("approach_checks_failed");
  return clamp(100.0 * points / static_cast<double>(count));
}

// Starts at 100 and subtracts penalties. A rate of -350 fpm costs 20, a vertical load of 1.7 costs
// 10 and a bounce costs 25, which leaves 45 if the rollout completed.
double ScoringEngine::score_landing_base(const TouchdownReport* touchdown, const RolloutReport* rollout,
                                         std::vector<std::string>& messages, std::vector<std::string>& flags) {
  if (touchdown == nullptr) {
    messages.emplace_back("Landing score neutral: touchdown report unavailable.");
    return 75.0;
  }
  // Scores below the 75 of a missing report: here a report exists but shows no landing.
  if (!touchdown->touchdown_detected) {
    messages.emplace_back("Landing score reduced: touchdown not detected.");
    return 60.0;
  }
  double score = 100.0;
  if (touchdown->touchdown_rate_fpm) {
    // The sign is dropped, so descent may be given as negative or positive.
    const double rate = std::abs(*touchdown->touchdown_rate_fpm);
    // Steps are tested from the highest down and the limits are strict: exactly 200 costs nothing,
    // 201 costs 10. A missing rate costs nothing either.
    score -= rate > 600.0   ? 50.0
             : rate > 500.0 ? 40.0
             : rate > 400.0 ? 30.0
             : rate > 300.0 ? 20.0
             : rate > 200.0 ? 10.0
                            : 0.0;
  }
  if (touchdown->vertical_g) {
    const double g = *touchdown->vertical_g;
    // Same pattern: exactly 1.4 is free, and only the highest step passed is charged.
    score -= g > 2.0 ? 30.0 : g > 1.8 ? 20.0 : g > 1.6 ? 10.0 : g > 1.4 ? 5.0 : 0.0;
  }
  if (touchdown->bounce_detected) {
    score -= 25.0;
    flags.emplace_back("bounce_penalty");
  }
  // Charged only for a rollout that began and has not finished; a missing report or one that never
  // started costs nothing.
  if (rollout != nullptr && rollout->rollout_started && !rollout->rollout_completed) score -= 5.0;
  // The penalties can add up to 110, so the lower limit is needed.
  return clamp(score);
}

// Returns an unset value, not a neutral number, so a missing measurement cannot be mistaken for a
// measured one.
std::optional<double> ScoringEngine::score_lateral(const CenterlineDeviationResult* result,
                                                   std::vector<std::string>& messages,
                                                   std::vector<std::string>& flags) const {
  if (result == nullptr) {
    messages.emplace_back("Lateral score neutral: centerline analysis unavailable.");
    return std::nullopt;
  }
  if (!result->valid || !result->lateral_deviation_m) {
    messages.emplace_back("Lateral score neutral: centerline analysis invalid or missing.");
    return std::nullopt;
  }
  const double deviation = std::abs(*result->lateral_deviation_m);
  // Each limit belongs to the better band. The limits must rise from excellent to poor, because a
  // later limit that is not larger makes its band unreachable.
  const LateralScoringThresholds& t = *lateral_thresholds;
  // A NaN deviation lies in no band.
  const double band = deviation <= t.excellent_max_m ? 100.0
                      : deviation <= t.good_max_m    ? 90.0
                      : deviation <= t.fair_max_m    ? 75.0
                      : deviation <= t.poor_max_m    ? 55.0
                                                     : 30.0;
  // Raised for the bands scoring 55 and 30; changing the band values can change when the flag
  // appears.
  if (band < 60.0) flags.emplace_back("lateral_deviation_high");
  return clamp(band);
}

// Averages the findings that remain after exclusions. Seven passes, one non-penalizing, one
// skipped and one failure earn 7 + 0.9 + 0.8 + 0 = 8.7 of 10, a score of 87.
double ScoringEngine::score_sop(std::span<const RuleResult> rule_results, const Options& options,
                                std::vector<std::string>& messages, std::vector<std::string>& flags) const {
  // Neutral is 100 here, not 75, so absent rule results do not pull the overall score down.
  if (rule_results.empty()) {
    messages.emplace_back("SOP score neutral: no rule results provided.");
    return 100.0;
  }
  const ResolvedScoringProfile resolved = resolve_profile(options.profile, profiles_dir_);
  const AircraftProfile* profile = resolved.profile;
  const std::string category = resolve_category(options.category, profile);
  NameSet disabled =
      expanded_rule_names(options.disabled_checks, profile != nullptr ? &profile->disabled_checks : nullptr);
  disabled.insert(kGlobalDisabledRuleNames.begin(), kGlobalDisabledRuleNames.end());
  const std::vector<std::string> hinted = profile_non_penalizing_checks(profile);
  // The profile's hints are added to the names from the options and expanded in the same way as
  // the disabled ones.
  const NameSet non_penalizing = expanded_rule_names(options.non_penalizing_checks, &hinted);

  std::size_t considered = 0;
  double points = 0.0;
  std::size_t fail_count = 0;
  std::string name_storage;
  std::string lowered;  // scratch, reused for every finding
  for (const RuleResult& result : rule_results) {
    const std::string_view name = stripped(result.name, name_storage);
    // Excluded findings leave both the points and the count, so they neither raise nor lower the
    // average.
    if (name.empty() || disabled.contains(name)) continue;
    if (category == "ga" && is_ga_airline_style_rule(name, lowered)) continue;
    ++considered;
    // Comes before the message tests, which could otherwise cut this pass to 0.9 or 0.8 because of
    // its wording.
    if (result.passed && result.limitation_code == "beacon_evidence_insufficient") {
      points += 1.0;
      continue;
    }
    // Must follow the "ga" test, which uses the same buffer for the lowered rule name.
    lower_into(result.message, lowered);
    // The softening tests precede the pass test, so their order decides the value: a failed
    // finding on the non-penalizing list earns 0.9 and raises no failure flag, while a passed one
    // on it earns 0.9 instead of 1.
    if (is_non_penalizing_result(result, non_penalizing, lowered)) {
      points += 0.9;
    } else if (is_unknown_or_skipped_result(result, lowered)) {
      points += 0.8;
    } else if (result.passed) {
      points += 1.0;
    } else {
      ++fail_count;
    }
  }
  // Reached when every finding was excluded; it also prevents a division by zero.
  if (considered == 0) {
    messages.emplace_back("SOP score neutral: all rule checks excluded or disabled.");
    return 100.0;
  }
  const double raw = points * 100.0 / static_cast<double>(considered);
  if (fail_count > 0) flags.emplace_back("sop_failures");
  return clamp(raw);
}

// Divides by the sum of the weights, so they need not add up to 1: scores 80, 90 and 100 with
// weights 1, 1 and 2 give 370 / 4 = 92.5.
double ScoringEngine::weighted_overall(double approach_score, double landing_score, double sop_score) const {
  const ScoringWeights& w = *weights;
  // The floor prevents a division by zero; with all weights at zero the result is 0.
  const double total = std::max(0.0001, (w.approach_weight + w.landing_weight) + w.sop_weight);
  const double value =
      ((approach_score * w.approach_weight + landing_score * w.landing_weight) + sop_score * w.sop_weight) / total;
  return clamp(value);
}

}  // namespace flyvane_v2::core
