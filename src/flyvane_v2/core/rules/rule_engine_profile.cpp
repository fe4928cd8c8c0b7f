// What a profile argument resolves to for one evaluation: the profile, its disabled checks,
// behaviour hints, numeric limits, category and landing flap minimums.
#include <cmath>
#include <string>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/rules/rule_engine_detail.hpp"

namespace flyvane_v2::core {

using rule_detail::member;
using rule_detail::object_member;

namespace {

// A copy of a mapping with text keys (keys already are text in JSON).
Json mapping_or_empty(const Json* value) {
  // The result is an object whatever the input, and a copy, so the built profile does not depend
  // on the caller's JSON staying alive.
  return value != nullptr && value->is_object() ? *value : Json::object();
}

// An absent value or one that is not a list gives an empty set. Items that are not text are
// converted, so 5 becomes "5", and duplicates collapse.
CheckSet text_set(const Json* list) {
  CheckSet items;
  if (list == nullptr || !list->is_array()) return items;
  for (const Json& item : *list) items.insert(pyfloat::py_str(item));
  return items;
}

}  // namespace

// A ready record is used directly, a JSON object is built into an inline profile, and a name,
// given as plain text or as a JSON string, is loaded through the cache. Anything else gives an
// empty result, not an error.
ResolvedProfile RuleEngine::resolve_profile(const RuleProfileArgument& profile) {
  if (const auto* record = std::get_if<std::reference_wrapper<const AircraftProfile>>(&profile)) {
    return ResolvedProfile(record->get());
  }
  std::string_view name;
  if (const auto* json = std::get_if<std::reference_wrapper<const Json>>(&profile)) {
    const Json& value = json->get();
    if (value.is_object()) return ResolvedProfile(std::make_shared<const AircraftProfile>(profile_from_mapping(value)));
    if (!value.is_string()) return {};
    name = value.get_ref<const std::string&>();
  } else if (const auto* text = std::get_if<std::string_view>(&profile)) {
    name = *text;
  } else {
    return {};
  }
  // Any failure to load, whatever its kind, means no profile: the rules then run on defaults.
  try {
    // The cache is created at the first lookup by name and kept for later ones. Creating it inside
    // the try block means that a failure there also ends in no profile.
    if (!profile_cache_) profile_cache_ = std::make_shared<ProfileCache>();
    return ResolvedProfile(profile_cache_->load(name));
  } catch (...) {
    return {};
  }
}

// Nothing in the mapping is rejected; unusable parts take defaults. A mapping with name "" and a
// list as "limits" becomes "inline_profile" with category "unknown" and empty limits.
AircraftProfile RuleEngine::profile_from_mapping(const Json& data) {
  AircraftProfile profile;
  const Json* name = member(data, "name");
  profile.name = name != nullptr && pyjson::truthy(*name) ? pyfloat::py_str(*name) : "inline_profile";
  const Json* category = member(data, "category");
  profile.category = category != nullptr && pyjson::truthy(*category) ? pyfloat::py_str(*category) : "unknown";
  if (const Json* checks = member(data, "disabled_checks"); checks != nullptr && checks->is_array()) {
    for (const Json& item : *checks) profile.disabled_checks.push_back(pyfloat::py_str(item));
  }
  profile.limits = mapping_or_empty(member(data, "limits"));
  // Metadata must be filled in before the hints, whose fallback reads from it.
  profile.metadata = mapping_or_empty(member(data, "metadata"));
  const Json* hints = member(data, "behavior_hints");
  // An object at the top level wins even when it is empty; the hints inside the metadata are used
  // only when the top-level entry is missing or not an object.
  profile.behavior_hints = hints != nullptr && hints->is_object() ? *hints
                                                                  : mapping_or_empty(member(profile.metadata,
                                                                                            "behavior_hints"));
  return profile;
}

// No profile means an empty set, so nothing is disabled.
CheckSet RuleEngine::disabled_checks(const AircraftProfile* profile) {
  if (profile == nullptr) return {};
  return {profile->disabled_checks.begin(), profile->disabled_checks.end()};
}

RuleBehaviorHints RuleEngine::resolve_rule_behavior_hints(const AircraftProfile* profile) {
  if (profile == nullptr) return {};
  const Json& rules = object_member(profile->behavior_hints, "rules");
  // The two sets are placed by position: skipped checks first, non-penalizing checks second.
  // Swapping them would still compile.
  return {text_set(member(rules, "skip_checks")), text_set(member(rules, "non_penalizing_checks"))};
}

double RuleEngine::profile_limit_from_mapping(const Json& limits, std::string_view key, double fallback) {
  // Non-finite limits ("nan", "inf") would disable or invert a check: they fall back too.
  return json_readers::finite(member(limits, key), json_readers::kNumbersBooleansOrDecimalText).value_or(fallback);
}

std::int64_t RuleEngine::profile_int_limit_from_mapping(const Json& limits, std::string_view key,
                                                        std::int64_t fallback) {
  const auto value = json_readers::finite(member(limits, key), json_readers::kNumbersBooleansOrDecimalText);
  if (!value) return fallback;
  // Fractions are cut towards zero, so 1.9 becomes 1 and -0.5 becomes 0.
  const double whole = std::trunc(*value);
  // A whole number that does not fit 64 bits is as unusable as text that is no number.
  if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return fallback;
  // The cast is defined only for values in range, hence the bounds above. The upper one is
  // exclusive because 2^63 is exact as a double but one too large for the type, while -2^63 fits
  // exactly.
  return static_cast<std::int64_t>(whole);
}

double RuleEngine::profile_limit(const AircraftProfile* profile, std::string_view key, double fallback) {
  if (profile == nullptr) return fallback;
  return profile_limit_from_mapping(profile->limits, key, fallback);
}

// Each limit falls back separately, so a profile that sets only "climb_vs_max_fpm" keeps the
// engine's thresholds for the other three. The values are positional and must follow the field
// order of ResolvedLimits.
ResolvedLimits RuleEngine::resolve_limits(const AircraftProfile* profile) const {
  return {profile_limit(profile, "below_10000_ias_max", thresholds_.below_10000_ias_max_kts),
          profile_limit(profile, "cruise_abs_vs_max_fpm", thresholds_.cruise_abs_vs_max_fpm),
          profile_limit(profile, "climb_vs_max_fpm", thresholds_.extreme_climb_vs_fpm),
          profile_limit(profile, "descent_vs_min_fpm", thresholds_.extreme_descent_vs_fpm)};
}

// Only two categories are kept apart; all else, including "unknown" from an inline profile, counts
// as "airliner". Case and outer spaces do not matter: " GA " gives "ga".
std::string RuleEngine::profile_category(const AircraftProfile* profile) {
  if (profile == nullptr) return "airliner";
  const std::string category = text::to_lower(text::strip(profile->category));
  if (category == "ga" || category == "turboprop") return category;
  return "airliner";
}

bool RuleEngine::is_a2a_pa24_piston(const AircraftProfile* profile) {
  return profile != nullptr && text::to_lower(text::strip(profile->name)) == "a2a_pa24";
}

// The category picks a full set of defaults, then the profile may replace each value by itself. A
// turboprop that sets only "approach_flap_ratio_500_min" to 0.6 ends with 0.35, 0.6, 1 and 1.
LandingFlapLimits RuleEngine::landing_flap_limits(const AircraftProfile* profile) {
  const std::string category = profile_category(profile);
  LandingFlapLimits limits{0.5, 0.7, 1, 2};
  if (category == "turboprop") limits = {0.35, 0.55, 1, 1};
  if (category == "ga") limits = {0.15, 0.25, 1, 1};
  if (profile == nullptr) return limits;
  const Json& overrides = profile->limits;
  return {profile_limit_from_mapping(overrides, "approach_flap_ratio_1000_min", limits.flap_ratio_1000_min),
          profile_limit_from_mapping(overrides, "approach_flap_ratio_500_min", limits.flap_ratio_500_min),
          profile_int_limit_from_mapping(overrides, "approach_flap_index_1000_min", limits.flap_index_1000_min),
          profile_int_limit_from_mapping(overrides, "approach_flap_index_500_min", limits.flap_index_500_min)};
}

}  // namespace flyvane_v2::core
