// The aircraft-dependent approach limits: the profile's limits mapping key by key over the
// defaults of its category, with the repairs and the airliner sink floor.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/landing/approach_engine_detail.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/profiles/profile_resolution.hpp"

namespace flyvane_v2::core {
namespace approach_detail {
namespace {

using adapters::ProfileArgument;

// Kept in lower case because normalized_category lowers its input before the lookup. "unknown" is
// not listed, so it leads to the default category.
constexpr std::array<std::string_view, 3> kKnownCategories{"airliner", "ga", "turboprop"};
// The keys are alternatives: one true value under any of them is enough.
constexpr std::array<std::string_view, 3> kStrictSinkKeys{"approach_vs_500_strict_intentional",
                                                          "approach_vs_500_strict_intent", "approach_vs_500_strict"};

bool is_known_category(std::string_view category) {
  return std::find(kKnownCategories.begin(), kKnownCategories.end(), category) != kKnownCategories.end();
}

// A static object, so a pointer to it stays valid after the call.
const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}

// The value under `key` of a mapping; nullptr when absent, null or not a mapping.
const Json* lookup(const Json& mapping, std::string_view key) {
  if (!mapping.is_object()) return nullptr;
  const auto it = mapping.find(key);
  if (it == mapping.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

// The profile context of the argument. A named profile whose file fails to load resolves
// as no profile: the marker is already reached when its limits are resolved, so a failure
// here would lose its checks for good.
ResolvedProfileContext profile_context(const ProfileArgument& profile,
                                       const std::optional<std::filesystem::path>& profiles_dir) {
  // The hints hold the address of this local loader, so they must not outlive the call.
  const ProfileLoader loader(profiles_dir);
  const ProfileContextHints hints{.loader = &loader};
  switch (profile.kind()) {
    case ProfileArgument::Kind::record:
      return resolve_profile_context(*profile.record(), hints);
    case ProfileArgument::Kind::mapping:
      return resolve_profile_context(*profile.mapping(), hints);
    case ProfileArgument::Kind::name:
      try {
        // Only ProfileLoadError is absorbed here; any other exception goes on to the caller.
        return resolve_profile_context(Json(profile.name()), hints);
      } catch (const ProfileLoadError&) {
        break;
      }
      break;
    case ProfileArgument::Kind::none:
    case ProfileArgument::Kind::other:
      break;
  }
  return resolve_profile_context(Json(nullptr), hints);
}

// The values fill ApproachLimits by position: the speed windows for 1000 and 500 ft, then the sink
// limits, flap ratios and flap indexes. Any other category gets the airliner row.
ApproachLimits category_default_limits(std::string_view category) {
  if (category == "turboprop") return {95.0, 155.0, 90.0, 145.0, 900.0, 700.0, 0.35, 0.55, 1, 1};
  if (category == "ga") return {60.0, 130.0, 60.0, 130.0, 800.0, 600.0, 0.15, 0.25, 1, 1};
  return {120.0, 180.0, 125.0, 175.0, 1000.0, 800.0, 0.5, 0.7, 1, 2};
}

// The result is always a known category. " GA " becomes "ga"; "unknown" or no category falls to
// the configured default, and a default that is not known either falls to "airliner".
std::string normalized_category(std::optional<std::string_view> category, const ApproachThresholds& thresholds) {
  std::string value = text::to_lower(text::strip(category.value_or("")));
  if (is_known_category(value)) return value;
  value = text::to_lower(text::strip(thresholds.default_category.empty() ? "airliner" : thresholds.default_category));
  if (is_known_category(value)) return value;
  return "airliner";
}

double limit_float(const Json& limits, std::string_view key, double fallback) {
  const Json* value = lookup(limits, key);
  if (value == nullptr) return fallback;
  return json_readers::finite(*value, json_readers::kNumbersBooleansOrPythonText).value_or(fallback);
}

std::int64_t limit_int(const Json& limits, std::string_view key, std::int64_t fallback) {
  const Json* value = lookup(limits, key);
  if (value == nullptr) return fallback;
  return json_readers::integer(*value, json_readers::kTruncatedOrPythonText).value_or(fallback);
}

bool limit_bool(const Json& limits, std::string_view key, bool fallback) {
  const Json* value = lookup(limits, key);
  if (value == nullptr) return fallback;
  if (const std::optional<bool> flag = json_readers::boolean_nonzero_or_word(*value)) return *flag;
  if (value->is_string()) {
    const std::string word = text::to_lower(text::strip(value->get_ref<const std::string&>()));
    // The single letters are accepted here once the shared reader has given no answer.
    if (word == "y") return true;
    if (word == "n") return false;
  }
  return fallback;
}

// Looks in the limits first and then in the metadata. A false value in the limits does not veto a
// true one in the metadata. For a named profile only the limits are searched.
bool profile_allows_strict_500ft_sink(const ProfileArgument& profile, const Json& limits) {
  const auto any_strict_key = [](const Json& mapping) {
    return std::any_of(kStrictSinkKeys.begin(), kStrictSinkKeys.end(),
                       [&](std::string_view key) { return limit_bool(mapping, key, false); });
  };
  if (any_strict_key(limits)) return true;
  const Json* metadata = &empty_object();
  if (profile.kind() == ProfileArgument::Kind::record) {
    metadata = &profile.record()->metadata;
  } else if (profile.kind() == ProfileArgument::Kind::mapping) {
    const Json* entry = lookup(*profile.mapping(), "metadata");
    // A mapping without a metadata object is searched at its own top level instead.
    metadata = entry != nullptr && entry->is_object() ? entry : profile.mapping();
  }
  return any_strict_key(*metadata);
}

// Always returns an object, so an empty result means that the profile has no limits of its own.
// The named case loads the file by itself, apart from the load done for the category.
Json extract_limits_mapping(const ProfileArgument& profile, const std::optional<std::filesystem::path>& profiles_dir) {
  switch (profile.kind()) {
    case ProfileArgument::Kind::record:
      return profile.record()->limits.is_object() ? profile.record()->limits : Json::object();
    case ProfileArgument::Kind::mapping: {
      const Json* entry = lookup(*profile.mapping(), "limits");
      return entry != nullptr && entry->is_object() ? *entry : Json::object();
    }
    case ProfileArgument::Kind::name:
      try {
        Json limits = ProfileLoader(profiles_dir).load_profile(profile.name()).limits;
        return limits.is_object() ? limits : Json::object();
      } catch (const ProfileLoadError&) {
        return Json::object();
      }
    case ProfileArgument::Kind::none:
    case ProfileArgument::Kind::other:
      break;
  }
  return Json::object();
}

ApproachLimits resolve_limits(const ProfileArgument& profile, const ApproachThresholds& thresholds,
                              const std::optional<std::filesystem::path>& profiles_dir) {
  const ResolvedProfileContext context = profile_context(profile, profiles_dir);
  const std::string category = normalized_category(context.category, thresholds);
  const ApproachLimits d = category_default_limits(category);
  Json limits = extract_limits_mapping(profile, profiles_dir);
  // The context's limits replace an empty mapping as a whole; they are not merged into a mapping
  // that has even one key.
  if (limits.empty() && context.limits && context.limits->is_object()) limits = *context.limits;

  const auto window = [&](std::string_view min_key, std::string_view max_key, double min_default, double max_default) {
    double lo = limit_float(limits, min_key, min_default);
    double hi = limit_float(limits, max_key, max_default);
    // Mixing a profile value with a default can cross the ends. An airliner profile that sets only
    // a 1000 ft minimum of 190 meets the default maximum of 180, and the swap gives a window of
    // 180 to 190, where the unswapped one would fail every speed.
    if (lo > hi) std::swap(lo, hi);
    return std::pair{lo, hi};
  };
  const auto sink = [&](std::string_view key, double fallback) {
    // The sign is dropped because the check compares magnitudes: -900 and 900 both give 900.
    // Anything under 1, such as 0, becomes 1.
    const double magnitude = std::abs(limit_float(limits, key, fallback));
    return magnitude >= 1.0 ? magnitude : 1.0;
  };
  // A negative flap ratio minimum becomes 0, which any reading of zero or more meets.
  const auto at_least_zero = [](double v) { return v > 0.0 ? v : 0.0; };

  ApproachLimits out{};
  std::tie(out.speed_1000_min_kts, out.speed_1000_max_kts) =
      window("approach_ias_1000_min", "approach_ias_1000_max", d.speed_1000_min_kts, d.speed_1000_max_kts);
  std::tie(out.speed_500_min_kts, out.speed_500_max_kts) =
      window("approach_ias_500_min", "approach_ias_500_max", d.speed_500_min_kts, d.speed_500_max_kts);
  out.vs_1000_max_fpm = sink("approach_vs_1000_max_fpm", d.vs_1000_max_fpm);
  out.vs_500_max_fpm = sink("approach_vs_500_max_fpm", d.vs_500_max_fpm);
  // The floor comes after the profile's values and can only loosen them. The airliner default of
  // 800 fpm at 500 ft becomes 1000, while a profile value of 1200 stays. A strict key keeps a
  // lower limit such as 700, but only at 500 ft; the 1000 ft limit has no exemption.
  if (category == "airliner") {
    out.vs_1000_max_fpm = std::max(out.vs_1000_max_fpm, 1000.0);
    // These limits may be the ones taken from the context, so a strict key found there counts too.
    if (!profile_allows_strict_500ft_sink(profile, limits)) out.vs_500_max_fpm = std::max(out.vs_500_max_fpm, 1000.0);
  }
  out.flap_ratio_1000_min = at_least_zero(limit_float(limits, "approach_flap_ratio_1000_min", d.flap_ratio_1000_min));
  out.flap_ratio_500_min = at_least_zero(limit_float(limits, "approach_flap_ratio_500_min", d.flap_ratio_500_min));
  out.flap_index_1000_min =
      std::max<std::int64_t>(0, limit_int(limits, "approach_flap_index_1000_min", d.flap_index_1000_min));
  out.flap_index_500_min =
      std::max<std::int64_t>(0, limit_int(limits, "approach_flap_index_500_min", d.flap_index_500_min));
  return out;
}

}  // namespace approach_detail

// Unlike normalized_category, this passes the resolved category on unchanged. A named profile that
// fails to load gives the category of no profile instead of throwing ProfileLoadError.
std::string resolve_profile_category(const adapters::ProfileArgument& profile,
                                     std::optional<std::filesystem::path> profiles_dir) {
  return approach_detail::profile_context(profile, profiles_dir).category;
}

}  // namespace flyvane_v2::core
