#include "flyvane_v2/base/kept_for_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "flyvane_v2/base/pyjson.hpp"

#include "support/json.hpp"

namespace flyvane_v2 {
namespace {

using ::flyvane_v2::test::parse_json;

// Two inputs streamed through one holder: each step's value must be the one made fresh from
// that step's inputs, and it is made again exactly when an input is not the same as before.
TEST(KeptForJson, AValueIsMadeAgainExactlyWhenAnInputIsNotTheSame) {
  struct Step {
    const char* name;
    const char* first;   // JSON text; nullptr: absent
    const char* second;
    bool made;
  } steps[] = {
      {"first call", R"({"id": 1})", "2", true},
      {"the same values", R"({"id": 1})", "2", false},
      {"a member changes", R"({"id": 3})", "2", true},
      {"an integer becomes the same real", R"({"id": 3})", "2.0", true},
      {"the real again", R"({"id": 3})", "2.0", false},
      {"zero and minus zero", R"({"id": 3})", "-0.0", true},
      {"a boolean for one", R"({"id": true})", "-0.0", true},
      {"members reordered", R"({"a": 1, "b": 2})", "-0.0", true},
      {"reordered back", R"({"b": 2, "a": 1})", "-0.0", true},
      {"null is not absent", R"({"b": 2, "a": 1})", "null", true},
      {"absent", R"({"b": 2, "a": 1})", nullptr, true},
      {"still absent", R"({"b": 2, "a": 1})", nullptr, false},
      {"back", R"({"b": 2, "a": 1})", "null", true},
  };
  KeptForJson<std::string, 2> kept;
  int made = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const Json first = parse_json(step.first);
    const std::optional<Json> second = step.second ? std::optional<Json>(parse_json(step.second)) : std::nullopt;
    const auto text = [&] { return pyjson::dumps_compact(first) + "|" + (second ? pyjson::dumps_compact(*second) : "-"); };
    const int before = made;
    const std::string& value = kept.get({&first, second ? &*second : nullptr}, [&] {
      ++made;
      return text();
    });
    EXPECT_EQ(value, text());
    EXPECT_EQ(made - before, step.made ? 1 : 0);
  }
}

TEST(KeptForJson, AFailedMakeOrAResetKeepsNothing) {
  KeptForJson<int, 1> kept;
  const Json block = parse_json(R"({"id": 1})");
  EXPECT_EQ(kept.get({&block}, [] { return 1; }), 1);
  const Json other = parse_json(R"({"id": 2})");
  EXPECT_THROW((void)kept.get({&other}, []() -> int { throw std::runtime_error("unreadable"); }), std::runtime_error);
  // Not the value made for the first block, though that block comes again.
  EXPECT_EQ(kept.get({&block}, [] { return 2; }), 2);
  kept.reset();
  EXPECT_EQ(kept.get({&block}, [] { return 3; }), 3);
}

}  // namespace
}  // namespace flyvane_v2
