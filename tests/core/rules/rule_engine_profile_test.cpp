/*
 * Checks how a profile, given as a mapping, a record or a name, becomes the values that the rules
 * work with. The first tests build records from inline JSON and read hints, limits, categories and
 * flap minimums from them through static functions. The last one writes profile files into a
 * temporary folder and resolves them by name through an engine that holds a cache on that folder.
 * Throughout, malformed or missing entries are expected to fall back to a default or to "no
 * profile" instead of raising an error.
 */
#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "support/json.hpp"
#include "support/profiles_fixture.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

// Flattens a set into one comma-separated text for comparison. Items appear in the order in which
// the set iterates, not as the profile lists them: "a" and 2.5 come out as "2.5,a".
std::string joined(const CheckSet& set) {
  std::string out;
  for (const auto& item : set) out += (out.empty() ? "" : ",") + item;
  return out;
}

// Pins the fallback of each field: an empty name becomes inline_profile, a null category becomes
// unknown, and limits given as a list become an empty mapping.
TEST(RuleProfileResolution, ProfileFromMappingFieldRules) {
  const AircraftProfile p = RuleEngine::profile_from_mapping(parse_json(
      R"({"name":"","category":null,"disabled_checks":[1,"taxi_speed",1],"limits":[1],
          "metadata":{"behavior_hints":{"rules":{"skip_checks":["taxi_speed_limit"]}}}})"));
  // Comparing the dumped text also fixes the order of the keys. The number 1 in disabled_checks
  // turns into text and its duplicate is kept, and the hints found in metadata are lifted to the
  // top level while metadata still holds them.
  EXPECT_EQ(p.to_dict().dump(),
            R"({"name":"inline_profile","category":"unknown","disabled_checks":["1","taxi_speed","1"],"limits":{},)"
            R"("metadata":{"behavior_hints":{"rules":{"skip_checks":["taxi_speed_limit"]}}},)"
            R"("behavior_hints":{"rules":{"skip_checks":["taxi_speed_limit"]}}})");
  // The record keeps "unknown" as its category; the airliner fallback is applied only when the
  // rules ask for the category.
  EXPECT_EQ(RuleEngine::profile_category(&p), "airliner");
  // Top-level hints win over the ones in metadata; text where a list belongs is no list.
  const AircraftProfile q = RuleEngine::profile_from_mapping(parse_json(
      R"({"name":"x","disabled_checks":"taxi_speed","behavior_hints":{"rules":{"skip_checks":"taxi_speed_limit",
          "non_penalizing_checks":["a",2.5]}},"metadata":{"behavior_hints":{"rules":{"skip_checks":["m"]}}}})"));
  const RuleBehaviorHints hints = RuleEngine::resolve_rule_behavior_hints(&q);
  // The top-level hints win as a block: their unusable skip_checks text gives an empty set and
  // does not let the "m" from metadata through.
  EXPECT_EQ(joined(hints.skip_checks), "");
  EXPECT_EQ(joined(hints.non_penalizing_checks), "2.5,a");
  EXPECT_TRUE(q.disabled_checks.empty());
  // A null profile is a valid argument and yields the default hints.
  EXPECT_EQ(RuleEngine::resolve_rule_behavior_hints(nullptr), RuleBehaviorHints{});
}

// Reads the same keys once as a float and once as an integer, then checks how such limits combine
// with the engine's own thresholds.
TEST(RuleProfileResolution, FloatAndIntegerLimitsFallBackOnUnusableValues) {
  const Json limits = parse_json(R"({"t220":" 220 ","word":"fast","null":null,"yes":true,"neg":-100,"zero":0,
      "nan":"nan","inf":"inf","big":1e300,"t29":"2.9","m15":-1.5,"list":[1],"exp":"4.5e3"})");
  struct Row {
    std::string_view key;
    double as_float;
    std::int64_t as_int;
  };
  // The fallbacks are 250.0 and 7, which no usable value in the table equals, so a fallback is
  // easy to recognise. Integers are cut toward zero: 2.9 gives 2 and -1.5 gives -1. The value
  // 1e300 is a valid float but does not fit 64 bits, so only its integer reading falls back.
  const std::vector<Row> rows{
      {"t220", 220.0, 220}, {"word", 250.0, 7}, {"null", 250.0, 7}, {"yes", 1.0, 1},   {"neg", -100.0, -100},
      {"zero", 0.0, 0},     {"nan", 250.0, 7},  {"inf", 250.0, 7},  {"big", 1e300, 7}, {"t29", 2.9, 2},
      {"m15", -1.5, -1},    {"list", 250.0, 7}, {"exp", 4500.0, 4500}, {"missing", 250.0, 7},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RuleEngine::profile_limit_from_mapping(limits, row.key, 250.0), row.as_float) << row.key;
    EXPECT_EQ(RuleEngine::profile_int_limit_from_mapping(limits, row.key, 7), row.as_int) << row.key;
  }
  RuleThresholds thresholds;
  // Changed from the default to show that a limit without a profile comes from this engine's
  // thresholds; it returns as the second resolved value.
  thresholds.cruise_abs_vs_max_fpm = 200.0;
  const RuleEngine engine(thresholds);
  EXPECT_EQ(engine.resolve_limits(nullptr), (ResolvedLimits{250.0, 200.0, 6000.0, -6000.0}));
  // Each limit falls back on its own: the text "4500" replaces 6000.0, while null and "x" leave
  // -6000.0 and 250.0 in place.
  const AircraftProfile p = RuleEngine::profile_from_mapping(
      parse_json(R"({"limits":{"climb_vs_max_fpm":"4500","descent_vs_min_fpm":null,"below_10000_ias_max":"x"}})"));
  EXPECT_EQ(engine.resolve_limits(&p), (ResolvedLimits{250.0, 200.0, 4500.0, -6000.0}));
}

TEST(RuleProfileResolution, CategoryPistonTestAndLandingFlapLimits) {
  const auto profile = [](std::string_view json) { return RuleEngine::profile_from_mapping(parse_json(json)); };
  const AircraftProfile turboprop = profile(R"({"category":" TurboProp "})");
  const AircraftProfile heli = profile(R"({"category":"helicopter"})");
  const AircraftProfile airliner = profile(R"({"category":"airliner","limits":{"approach_flap_index_500_min":3}})");
  const AircraftProfile ga = profile(R"({"category":"ga","limits":{"approach_flap_ratio_500_min":"nan"}})");
  EXPECT_EQ(RuleEngine::profile_category(&turboprop), "turboprop");
  // A category outside those the rules know is treated as an airliner, whereas " TurboProp " above
  // is trimmed and lowercased first.
  EXPECT_EQ(RuleEngine::profile_category(&heli), "airliner");
  EXPECT_EQ(RuleEngine::landing_flap_limits(&turboprop), (LandingFlapLimits{0.35, 0.55, 1, 1}));
  EXPECT_EQ(RuleEngine::landing_flap_limits(&airliner), (LandingFlapLimits{0.5, 0.7, 1, 3}));
  EXPECT_EQ(RuleEngine::landing_flap_limits(&ga), (LandingFlapLimits{0.15, 0.25, 1, 1}));
  EXPECT_EQ(RuleEngine::landing_flap_limits(nullptr), (LandingFlapLimits{0.5, 0.7, 1, 2}));
  const AircraftProfile pa24 = profile(R"({"name":" A2A_PA24 "})");
  const AircraftProfile pa24x = profile(R"({"name":"a2a_pa24_turbo"})");
  // The name is compared trimmed and without regard to case, but as a whole: a longer name that
  // merely begins with a2a_pa24 does not match.
  EXPECT_TRUE(RuleEngine::is_a2a_pa24_piston(&pa24));
  EXPECT_FALSE(RuleEngine::is_a2a_pa24_piston(&pa24x));
  EXPECT_FALSE(RuleEngine::is_a2a_pa24_piston(nullptr));
}

// Profiles given by name come from real files; every failure to load means "no profile".
TEST(RuleProfileResolution, ProfileNamesFromFiles) {
  // Declared before the engine so that the folder still exists for as long as the cache may read
  // from it.
  const test::TempProfilesDir dir;
  dir.profile("good", R"({"name":"good","category":"ga","disabled_checks":["taxi_speed"]})");
  dir.profile("broken", R"({"name":)");
  dir.profile("listed", R"([1,2])");
  // The two profiles extend each other. Resolving loop_a must still end, and it keeps its own
  // category, turboprop.
  dir.profile("loop_a", R"({"extends":"loop_b","category":"turboprop"})");
  dir.profile("loop_b", R"({"extends":"loop_a"})");
  dir.profile("orphan", R"({"extends":"nowhere","category":"ga"})");
  RuleEngine engine(std::nullopt, std::make_shared<ProfileCache>(dir.dir()));
  struct Row {
    std::string_view name;
    std::optional<std::string> category;  // nullopt: no profile
  };
  const std::vector<Row> rows{{"good", "ga"},        {"broken", std::nullopt}, {"listed", std::nullopt},
                              {"loop_a", "turboprop"}, {"missing", std::nullopt}};
  for (const Row& row : rows) {
    // The result converts to false when no profile was found, so the pointer is read only after
    // that test.
    const ResolvedProfile resolved = engine.resolve_profile(row.name);
    EXPECT_EQ(resolved ? std::optional<std::string>(resolved.get()->category) : std::nullopt, row.category)
        << row.name;
  }
  // A missing parent: the child loads as the loader builds it, or not at all; never a failure.
  EXPECT_NO_THROW((void)engine.resolve_profile(std::string_view("orphan")));
  // Other kinds of argument.
  const Json number = 3;
  // A JSON string is accepted as a profile name, while a JSON number is neither a name nor a
  // mapping and gives no profile.
  const Json name_text = "good";
  EXPECT_FALSE(engine.resolve_profile(std::cref(number)));
  EXPECT_EQ(engine.resolve_profile(std::cref(name_text)).get()->category, "ga");
  EXPECT_FALSE(engine.resolve_profile({}));
  const AircraftProfile record = RuleEngine::profile_from_mapping(parse_json(R"({"name":"r"})"));
  EXPECT_EQ(engine.resolve_profile(std::cref(record)).get(), &record);  // used as given, no copy
  EXPECT_EQ(joined(RuleEngine::disabled_checks(engine.resolve_profile(std::string_view("good")).get())), "taxi_speed");
}

}  // namespace
}  // namespace flyvane_v2::core
