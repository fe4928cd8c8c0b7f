/*
 * Checks how approach limits are resolved from an aircraft profile, which may be inline JSON, a
 * record, a file found by name or nothing at all. The category picks a set of defaults, the
 * profile's own limits replace single values, and repairs then correct unusable ones. Expected
 * results are written as a category's defaults plus the one change a case should cause, so any
 * other field that moves also fails the comparison. The last test covers the small readers that
 * turn loose JSON values into numbers and booleans.
 */
#include <gtest/gtest.h>

#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/landing/approach_engine_detail.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "support/json.hpp"
#include "support/profiles_fixture.hpp"

namespace flyvane_v2::core::approach_detail {
namespace {

using test::parse_json;

// The 1000 fpm sink limit at 500 ft is also the floor for airliners: a profile asking for 700 gets
// 1000 unless it marks the stricter value as intended. The other two categories keep their lower
// values of 600 and 700.
const ApproachLimits kAirliner{120.0, 180.0, 125.0, 175.0, 1000.0, 1000.0, 0.5, 0.7, 1, 2};
const ApproachLimits kGa{60.0, 130.0, 60.0, 130.0, 800.0, 600.0, 0.15, 0.25, 1, 1};
const ApproachLimits kTurboprop{95.0, 155.0, 90.0, 145.0, 900.0, 700.0, 0.35, 0.55, 1, 1};

// A copy of `base` with one change.
template <class Change>
ApproachLimits with(ApproachLimits base, Change change) {
  // `base` is a copy, so the shared constants stay unchanged between cases.
  change(base);
  return base;
}

TEST(ApproachLimits, InlineProfilesPerCategoryWithTheRepairs) {
  const ApproachThresholds defaults;
  struct Case {
    const char* name;
    const char* profile;
    ApproachLimits expected;
  };
  // The strict mark is accepted from the limits or the metadata, as a boolean, a number or a word,
  // with blanks and case ignored. An unknown word such as "maybe" grants nothing, so the floor
  // applies again.
  const Case cases[] = {
      {"no category: airliner with the floor", R"({})", kAirliner},
      {"GA, no floor", R"({"category": " GA "})", kGa},
      {"turboprop", R"({"category": "turboprop"})", kTurboprop},
      {"airliner 700 at 500 ft is floored", R"({"category": "airliner", "limits": {"approach_vs_500_max_fpm": 700}})",
       kAirliner},
      {"strict sink in the limits", R"({"limits": {"approach_vs_500_max_fpm": 700, "approach_vs_500_strict": "yes"}})",
       with(kAirliner, [](ApproachLimits& l) { l.vs_500_max_fpm = 700.0; })},
      {"strict sink in the metadata",
       R"({"limits": {"approach_vs_500_max_fpm": 700}, "metadata": {"approach_vs_500_strict_intent": 1}})",
       with(kAirliner, [](ApproachLimits& l) { l.vs_500_max_fpm = 700.0; })},
      {"strict key with TRUE and a blank",
       R"({"limits": {"approach_vs_500_max_fpm": 700, "approach_vs_500_strict_intentional": "TRUE "}})",
       with(kAirliner, [](ApproachLimits& l) { l.vs_500_max_fpm = 700.0; })},
      {"strict word y", R"({"limits": {"approach_vs_500_max_fpm": 700, "approach_vs_500_strict": " Y"}})",
       with(kAirliner, [](ApproachLimits& l) { l.vs_500_max_fpm = 700.0; })},
      {"maybe is no permission", R"({"limits": {"approach_vs_500_max_fpm": 700, "approach_vs_500_strict": "maybe"}})",
       kAirliner},
      {"metadata not a mapping: the profile itself is searched",
       R"({"metadata": 3, "approach_vs_500_strict": true, "limits": {"approach_vs_500_max_fpm": 700}})",
       with(kAirliner, [](ApproachLimits& l) { l.vs_500_max_fpm = 700.0; })},
      {"turboprop sink magnitude and the 1.0 floor",
       R"({"category": "turboprop", "limits": {"approach_vs_1000_max_fpm": "-650", "approach_vs_500_max_fpm": 0.2}})",
       with(kTurboprop,
            [](ApproachLimits& l) {
              // The text "-650" is read as a number and its sign dropped. The other value, 0.2, is
              // raised to 1.0, the smallest sink limit allowed.
              l.vs_1000_max_fpm = 650.0;
              l.vs_500_max_fpm = 1.0;
            })},
      {"minimum above maximum is exchanged",
       R"({"limits": {"approach_ias_1000_min": 190, "approach_ias_1000_max": 150}})",
       with(kAirliner,
            [](ApproachLimits& l) {
              // 190 and 150 trade places, so the window keeps both numbers and is never empty.
              l.speed_1000_min_kts = 150.0;
              l.speed_1000_max_kts = 190.0;
            })},
      {"a lone maximum below the default minimum", R"({"limits": {"approach_ias_500_max": 100}})",
       with(kAirliner,
            [](ApproachLimits& l) {
              // The exchange happens after defaults are filled in: the given maximum of 100 meets
              // the default minimum of 125, and the result is 100-125.
              l.speed_500_min_kts = 100.0;
              l.speed_500_max_kts = 125.0;
            })},
      {"flap index junk keeps the default, -3 becomes 0",
       R"({"limits": {"approach_flap_index_500_min": "abc", "approach_flap_index_1000_min": -3}})",
       with(kAirliner, [](ApproachLimits& l) { l.flap_index_1000_min = 0; })},
      {"flap ratio below zero becomes zero", R"({"limits": {"approach_flap_ratio_1000_min": -0.2}})",
       with(kAirliner, [](ApproachLimits& l) { l.flap_ratio_1000_min = 0.0; })},
      {"not-a-number and infinite limits keep the category default",
       R"({"category": "ga", "limits": {"approach_vs_1000_max_fpm": "nan", "approach_ias_1000_max": "inf",
           "approach_flap_ratio_500_min": "-infinity", "approach_flap_index_500_min": "nan"}})",
       kGa},
      {"booleans read as numbers", R"({"category": "ga", "limits": {"approach_flap_ratio_1000_min": true}})",
       with(kGa, [](ApproachLimits& l) { l.flap_ratio_1000_min = 1.0; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json profile = parse_json(c.profile);
    // Inline profiles need no directory, hence the empty last argument.
    EXPECT_EQ(resolve_limits(profile, defaults, std::nullopt), c.expected);
  }
  // Flap index text truncates toward zero.
  const Json truncated = parse_json(R"({"limits": {"approach_flap_index_1000_min": "2.7"}})");
  // The default here is 1, so a result of 2 shows that the text was read and cut down, neither
  // ignored nor rounded to 3.
  EXPECT_EQ(resolve_limits(truncated, defaults, {}).flap_index_1000_min, 2);
}

TEST(ApproachLimits, DefaultCategoryAndCategoryWords) {
  ApproachThresholds thresholds;
  EXPECT_EQ(resolve_limits({}, thresholds, std::nullopt), kAirliner);
  thresholds.default_category = " GA ";
  EXPECT_EQ(resolve_limits({}, thresholds, std::nullopt), kGa);
  // An unknown category word falls back to airliner and raises no error.
  thresholds.default_category = "glider";
  EXPECT_EQ(resolve_limits({}, thresholds, std::nullopt), kAirliner);
  thresholds.default_category = "";
  EXPECT_EQ(normalized_category(std::nullopt, thresholds), "airliner");
  // A category that is given wins over the default in the thresholds.
  EXPECT_EQ(normalized_category(" Turboprop", thresholds), "turboprop");
  // A category word as the profile name resolves to that category.
  EXPECT_EQ(resolve_limits("turboprop", ApproachThresholds{}, std::nullopt), kTurboprop);
  // Without a profile the category is reported as "unknown", although resolving limits in the same
  // situation still falls back to a usable set.
  EXPECT_EQ(resolve_profile_category({}), "unknown");

  // A record's own limits and metadata.
  AircraftProfile record;
  record.category = "airliner";
  record.limits = parse_json(R"({"approach_vs_500_max_fpm": 650})");
  record.metadata = parse_json(R"({"approach_vs_500_strict": "on"})");
  // 650 is below the airliner floor and survives only because the record's metadata marks it
  // strict.
  EXPECT_EQ(resolve_limits(record, ApproachThresholds{}, std::nullopt).vs_500_max_fpm, 650.0);
}

TEST(ApproachLimits, ProfileFilesByName) {
  const test::TempProfilesDir profiles;
  profiles.profile("bush_plane", R"({"name": "bush_plane", "category": "ga",
      "limits": {"approach_ias_1000_max": 110, "approach_vs_500_max_fpm": 500}})");
  profiles.profile("dash8", R"({"category": "turboprop", "limits": {"approach_flap_ratio_500_min": 0.6}})");
  // Cut off after a readable category. The fallback must not pick up "ga" from it, so a partly
  // parsed file counts as no profile.
  profiles.profile("broken", R"({"category": "ga", )");
  // Valid JSON, but a list and not an object, so it cannot serve as a profile.
  profiles.profile("listy", R"([1, 2])");
  const std::filesystem::path dir = profiles.dir();
  ApproachThresholds thresholds;
  // Chosen to differ from airliner and from the "ga" in the broken file, so the fallback cases
  // below can only match if this setting is used.
  thresholds.default_category = "turboprop";

  EXPECT_EQ(resolve_limits("bush_plane", thresholds, dir), with(kGa, [](ApproachLimits& l) {
              l.speed_1000_max_kts = 110.0;
              // General aviation has no floor, so 500 is kept without any strict mark.
              l.vs_500_max_fpm = 500.0;
            }));
  EXPECT_EQ(resolve_limits("dash8", thresholds, dir),
            with(kTurboprop, [](ApproachLimits& l) { l.flap_ratio_500_min = 0.6; }));
  EXPECT_EQ(resolve_profile_category("bush_plane", dir), "ga");
  // A file that fails to load, or no file at all: no profile, the default category.
  for (const char* name : {"broken", "listy", "missing_profile"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(resolve_limits(name, thresholds, dir), kTurboprop);
  }
  // Nothing is cached: a changed file counts at the next resolution.
  profiles.profile("dash8", R"({"category": "turboprop", "limits": {"approach_flap_ratio_500_min": 0.8}})");
  EXPECT_EQ(resolve_limits("dash8", thresholds, dir).flap_ratio_500_min, 0.8);
}

TEST(ApproachLimits, LimitReaders) {
  const Json limits = parse_json(R"({"f": " 2.5 ", "b": true, "n": null, "l": [1], "i": -0.5, "big": 1e300,
      "z": 0, "nz": -2, "w": "Off", "x": "n"})");
  // The fallbacks 9.0 and 7 differ from every value stored in the object, so a result tells
  // whether the entry was read or rejected. Null, a list and an absent key are rejected; text with
  // blanks and booleans are read.
  EXPECT_EQ(limit_float(limits, "f", 9.0), 2.5);
  EXPECT_EQ(limit_float(limits, "b", 9.0), 1.0);
  EXPECT_EQ(limit_float(limits, "n", 9.0), 9.0);
  EXPECT_EQ(limit_float(limits, "l", 9.0), 9.0);
  EXPECT_EQ(limit_float(limits, "absent", 9.0), 9.0);
  // -0.5 truncates toward zero, giving 0 and not the fallback.
  EXPECT_EQ(limit_int(limits, "i", 7), 0);
  // 1e300 fits no integer type, so it is rejected before any conversion.
  EXPECT_EQ(limit_int(limits, "big", 7), 7);
  // Here and in the next three lines the fallback is the opposite of the expected answer, so only
  // a value that was really read can pass.
  EXPECT_FALSE(limit_bool(limits, "z", true));
  EXPECT_TRUE(limit_bool(limits, "nz", false));
  EXPECT_FALSE(limit_bool(limits, "w", true));
  EXPECT_FALSE(limit_bool(limits, "x", true));
  EXPECT_TRUE(limit_bool(limits, "l", true));  // no word: the fallback
  // Limits that are not an object at all behave like a missing key.
  EXPECT_TRUE(limit_bool(Json(5), "any", true));
}

}  // namespace
}  // namespace flyvane_v2::core::approach_detail
