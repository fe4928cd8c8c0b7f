/*
 * Settles when a probe value in a JSON payload counts as current: the payload needs an identity
 * record in the stable state with two matching generations, and a freshness entry under the
 * probe's key that says true. The helpers build a payload that passes, and the tests then remove
 * or alter parts of it, so a refusal can be traced to the changed part.
 */
#include "flyvane_v2/core/profiles/profile_probe.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {
namespace {

constexpr const char* kKey = "laminar/B738/toggle_switch/seatbelt_sign_pos";

// Both generations default to the same number, so a test that changes something else starts from a
// matching pair.
Json stable_identity(const Json& identity_generation = 7, const Json& probe_generation = 7) {
  return {{"state", "stable"},
          {"identity_generation", identity_generation},
          {"profile_probe_generation", probe_generation}};
}

Json fresh_map(const Json& entry = {{"fresh", true}}) { return {{kKey, entry}}; }

// A null argument leaves its record out entirely, which separates a missing record from one of the
// wrong type. Anything else is stored as given, even a string or a list.
Json payload(const Json& identity, const Json& freshness) {
  Json out = {{kKey, 2.0}};
  if (!identity.is_null()) out["_aircraft_identity"] = identity;
  if (!freshness.is_null()) out["_field_freshness"] = freshness;
  return out;
}

TEST(ProbeIsCurrent, StableMatchingGenerationAndFreshEntryIsCurrent) {
  EXPECT_TRUE(probe_is_current(payload(stable_identity(), fresh_map()), kKey));
  // The probe key is looked up exactly.
  EXPECT_FALSE(
      probe_is_current(payload(stable_identity(), fresh_map()), "LAMINAR/B738/toggle_switch/seatbelt_sign_pos"));
}

// Fail-closed: without proof of identity or freshness the probe is not current.
TEST(ProbeIsCurrent, MissingOrMalformedRecordsAreNotCurrent) {
  const Json null;
  EXPECT_FALSE(probe_is_current(payload(null, null), kKey));
  EXPECT_FALSE(probe_is_current(payload(null, fresh_map()), kKey));
  EXPECT_FALSE(probe_is_current(payload(stable_identity(), null), kKey));
  EXPECT_FALSE(probe_is_current(payload("stable", fresh_map()), kKey));
  // The list holds a record that would pass by itself, so the refusal is due to the wrapping and
  // not to the content.
  EXPECT_FALSE(probe_is_current(payload(Json::array({stable_identity()}), fresh_map()), kKey));
  EXPECT_FALSE(probe_is_current(payload(stable_identity(), Json::array({kKey})), kKey));
  EXPECT_FALSE(probe_is_current(payload(stable_identity(), Json{{"other", {{"fresh", true}}}}), kKey));
  EXPECT_FALSE(probe_is_current(Json::array({payload(stable_identity(), fresh_map())}), kKey));
  EXPECT_FALSE(probe_is_current(Json(), kKey));
}

TEST(ProbeIsCurrent, IdentityStateMustBeExactlyStable) {
  struct Row {
    const char* name;
    Json state;
    bool current;
  };
  const std::vector<Row> rows = {
      {"stable", "stable", true},   {"capitalised", "Stable", false},
      {"padded", " stable", false}, {"changing", "changing", false},
      {"empty", "", false},         {"null", nullptr, false},
      {"boolean", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts from an identity that passes and swaps the state alone, so trimming, case folding or
    // truthiness in the comparison would show up as a wrong verdict.
    Json identity = stable_identity();
    identity["state"] = row.state;
    EXPECT_EQ(probe_is_current(payload(identity, fresh_map()), kKey), row.current);
  }
  Json no_state = stable_identity();
  no_state.erase("state");
  EXPECT_FALSE(probe_is_current(payload(no_state, fresh_map()), kKey));
}

TEST(ProbeIsCurrent, GenerationsCompareAsWholeNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    Json identity_generation;
    Json probe_generation;
    bool current;
  };
  // Equality is not enough: 2.5 with 2.5 and -3 with -3 are refused because neither is a whole,
  // non-negative number. 17.0 matches 17, but 3.9 is not cut down to 3. The last pair differs by
  // one, yet 9007199254740993 rounds to 9007199254740992 as a double, so comparing through
  // floating point would call them equal.
  const std::vector<Row> rows = {
      {"equal integers", 3, 3, true},
      {"different integers", 3, 4, false},
      {"integral float", 17.0, 17, true},
      {"fraction is not a generation", 3.9, 3, false},
      {"fractions on both sides", 2.5, 2.5, false},
      {"negative integers are not generations", -3, -3, false},
      {"negative float", -2.7, -2, false},
      {"integer text", " 12 ", 12, true},
      {"signed integer text", "+12", 12, true},
      {"fraction text is not an integer", "12.0", 12, false},
      {"junk text", "12a", 12, false},
      {"empty text", "", 0, false},
      {"NaN", nan, 0, false},
      {"infinity", inf, inf, false},
      {"huge float", 1e300, 1e300, false},
      {"boolean is not a number", true, 1, false},
      {"null", nullptr, nullptr, false},
      {"list", Json::array({1}), 1, false},
      {"beyond int64 unsigned", std::uint64_t{18446744073709551615ULL}, std::uint64_t{18446744073709551615ULL}, false},
      {"large integers stay exact", std::int64_t{9007199254740993}, std::int64_t{9007199254740992}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(
        probe_is_current(payload(stable_identity(row.identity_generation, row.probe_generation), fresh_map()), kKey),
        row.current);
  }
  // The table covers a null generation; here the key itself is gone, which must be refused in the
  // same way.
  Json missing = stable_identity();
  missing.erase("profile_probe_generation");
  EXPECT_FALSE(probe_is_current(payload(missing, fresh_map()), kKey));
}

TEST(ProbeIsCurrent, FreshMustBeTheBooleanTrue) {
  struct Row {
    const char* name;
    Json entry;
    bool current;
  };
  const std::vector<Row> rows = {
      {"true", {{"fresh", true}}, true},
      {"false", {{"fresh", false}}, false},
      {"number one", {{"fresh", 1}}, false},
      {"text", {{"fresh", "true"}}, false},
      {"missing fresh", {{"age_sec", 0.1}}, false},
      {"entry not a mapping", true, false},
      {"null entry", nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(probe_is_current(payload(stable_identity(), fresh_map(row.entry)), kKey), row.current);
  }
}

}  // namespace
}  // namespace flyvane_v2::core
