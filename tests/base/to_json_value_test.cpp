#include "flyvane_v2/base/to_json_value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace flyvane_v2
