#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/env_guard.hpp"

namespace flyvane_v2::core::nav_fma_automatic {
namespace {

TEST(NavFmaAutomatic, FlagWordsAndTheUnsetDefault) {
  EXPECT_EQ(FEATURE_FLAG, "FLYVANE_V2_NAV_FMA_AUTO_CAPTURE_ENABLED");
  struct Row {
    std::optional<std::string> value;
    bool enabled;
  };
  const Row rows[] = {
      {std::nullopt, true}, {"1", true},      {" TRUE\t", true}, {"Yes", true},   {"on\n", true},
      {"\xc2\xa0on", true},  // Python's strip() takes the no-break space too
      {"", false},          {"0", false},     {"off", false},    {"enabled", false}, {"1 1", false},
      {"y", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.value_or("<unset>"));
    EXPECT_EQ(automatic_capture_enabled(row.value), row.enabled);
  }
}

TEST(NavFmaAutomatic, ReadsTheEnvironmentVariable) {
  test::ScopedEnv env;
  env.set(std::string(FEATURE_FLAG), std::nullopt);
  EXPECT_TRUE(automatic_capture_enabled_from_environment());
  env.set(std::string(FEATURE_FLAG), "");
  EXPECT_FALSE(automatic_capture_enabled_from_environment());
  env.set(std::string(FEATURE_FLAG), " On ");
  EXPECT_TRUE(automatic_capture_enabled_from_environment());
}

}  // namespace
}  // namespace flyvane_v2::core::nav_fma_automatic
