#include "flyvane_v2/base/to_json_value.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2 {
namespace {

// Each member type becomes the JSON kind of its value: a literal stays text (not the
// boolean its pointer would convert to) and a plain int stays an integer.
TEST(ToJsonValue, EveryMemberTypeKeepsItsKind) {
  EXPECT_EQ(to_json_value("supported").dump(), R"("supported")");
  EXPECT_EQ(to_json_value(std::string("x")).dump(), R"("x")");
  EXPECT_EQ(to_json_value(3).dump(), "3");
  EXPECT_TRUE(to_json_value(3).is_number_integer());
  EXPECT_EQ(to_json_value(std::optional<int>(7)).dump(), "7");
  EXPECT_EQ(to_json_value(std::optional<int>()).dump(), "null");
  EXPECT_EQ(to_json_value(std::int64_t{1} << 40).dump(), "1099511627776");
  EXPECT_TRUE(to_json_value(1.0).is_number_float());
  EXPECT_EQ(to_json_value(false).dump(), "false");
  EXPECT_EQ(to_json_value(std::vector<std::optional<double>>{1.5, std::nullopt}).dump(), "[1.5,null]");
}

enum class Gear : std::uint8_t { up, down };
constexpr std::array<std::string_view, 2> GEAR_NAMES{"up", "down"};
constexpr const auto& enum_names(Gear) noexcept { return GEAR_NAMES; }

// A member put into an object in its place, and an item of a list, is the value
// to_json_value makes, of the same kind: Python's text tells 1 from 1.0 and "x" from true.
template <class T>
void expect_made_in_place(const T& value, const std::string& text) {
  EXPECT_EQ(pyjson::dumps(to_json_value(value)), text);
  Json object(Json::value_t::object);
  put_json_member(*object.get_ptr<Json::object_t*>(), "m", value);
  EXPECT_EQ(pyjson::dumps(object), "{\"m\": " + text + "}");
  const std::vector<T> items{value, value};
  EXPECT_EQ(pyjson::dumps(to_json_value(items)), "[" + text + ", " + text + "]");
}

TEST(ToJsonValue, MembersAndItemsMadeInPlaceMatchTheValue) {
  expect_made_in_place(3, "3");
  expect_made_in_place(std::int64_t{1} << 40, "1099511627776");
  expect_made_in_place(1.0, "1.0");
  expect_made_in_place(false, "false");
  expect_made_in_place(static_cast<const char*>("on"), "\"on\"");
  expect_made_in_place(std::string("x"), "\"x\"");
  expect_made_in_place(std::string_view("v"), "\"v\"");
  expect_made_in_place(Gear::down, "\"down\"");
  expect_made_in_place(std::optional<double>(), "null");
  expect_made_in_place(std::optional<int>(7), "7");
  expect_made_in_place(Json::parse(R"({"a": [1]})"), R"({"a": [1]})");
  expect_made_in_place(std::vector<double>{0.5}, "[0.5]");
}

}  // namespace
}  // namespace flyvane_v2
