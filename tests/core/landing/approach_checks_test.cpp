/*
 * Pins the verdict and the exact message text of the single approach checks, each called directly
 * with a signal value and its limits. Every check gives one of three verdicts: a missing signal is
 * skipped, a value on or inside the limit passes, and anything else fails. The table is built by
 * calling the checks, and one loop then compares name, status and message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "flyvane_v2/core/landing/approach_engine_detail.hpp"

namespace flyvane_v2::core::approach_detail {
namespace {

constexpr auto PASS = ApproachCheckStatus::PASS;
constexpr auto FAIL = ApproachCheckStatus::FAIL;
constexpr auto SKIPPED = ApproachCheckStatus::SKIPPED;

TEST(ApproachChecks, VerdictsAndMessages) {
  // A not-a-number value is present but unusable, so it must fail and not be skipped. A test
  // written as "fail if above the limit" would let it pass, because each ordered comparison with
  // it is false.
  const double nan = std::nan("");
  struct Case {
    ApproachCheckResult result;
    std::string name;
    ApproachCheckStatus status;
    std::string message;
  };
  // Verdicts use the unrounded value, while messages round it. So 180.01 fails against 180 though
  // its text reads 180.0, and likewise -25.04 reads -25.0 and 1.004 reads 1.00. Sink rate, bank
  // and deviation are judged by magnitude, so +1200 fpm fails as -1240 does. For the landing
  // configuration either flap signal is enough: ratio 0.4 is under 0.5, but index 3 meets the
  // minimum of 1, so it passes.
  const Case cases[] = {
      {range_check("speed_window", std::nullopt, 120, 180, "kts"), "speed_window", SKIPPED,
       "speed_window skipped: signal missing."},
      {range_check("speed_window", 120.0, 120, 180, "kts"), "speed_window", PASS, "speed_window within 120-180 kts."},
      {range_check("speed_window", 180.0, 120, 180, "kts"), "speed_window", PASS, "speed_window within 120-180 kts."},
      {range_check("speed_window", 180.01, 120, 180, "kts"), "speed_window", FAIL,
       "speed_window 180.0 kts outside 120-180 kts."},
      {range_check("speed_window", 186.4, 120, 180, "kts"), "speed_window", FAIL,
       "speed_window 186.4 kts outside 120-180 kts."},
      {range_check("speed_window", nan, 120, 180, "kts"), "speed_window", FAIL,
       "speed_window nan kts outside 120-180 kts."},
      {sink_rate_check(std::nullopt, 1000), "sink_rate", SKIPPED, "sink_rate skipped: VS signal missing."},
      {sink_rate_check(-1000.0, 1000), "sink_rate", PASS, "sink_rate within +/-1000 fpm limit."},
      {sink_rate_check(1200.0, 1000), "sink_rate", FAIL, "sink_rate 1200 fpm exceeds +/-1000 fpm."},
      {sink_rate_check(-1240.0, 1000), "sink_rate", FAIL, "sink_rate -1240 fpm exceeds +/-1000 fpm."},
      {sink_rate_check(nan, 1000), "sink_rate", FAIL, "sink_rate nan fpm exceeds +/-1000 fpm."},
      {gear_down_check(std::nullopt), "gear_down", SKIPPED, "gear_down skipped: signal missing."},
      {gear_down_check(true), "gear_down", PASS, "gear_down check passed."},
      {gear_down_check(false), "gear_down", FAIL, "gear_down check failed: gear not down."},
      {landing_config_check(std::nullopt, std::nullopt, 0.5, 2), "landing_config", SKIPPED,
       "landing_config skipped: flap data missing."},
      {landing_config_check(std::nullopt, 2, 0.5, 2), "landing_config", PASS, "landing_config check passed."},
      {landing_config_check(0.4, 3, 0.5, 1), "landing_config", PASS, "landing_config check passed."},
      {landing_config_check(0.4, std::nullopt, 0.5, 1), "landing_config", FAIL,
       "landing_config check failed: flaps below generic landing setting."},
      {landing_config_check(nan, 0, 0.5, 1), "landing_config", FAIL,
       "landing_config check failed: flaps below generic landing setting."},
      {bank_check(std::nullopt, 25), "bank_angle", SKIPPED, "bank_angle skipped: bank signal missing."},
      {bank_check(-25.0, 25), "bank_angle", PASS, "bank_angle within +/-25 deg."},
      {bank_check(-25.04, 25), "bank_angle", FAIL, "bank_angle -25.0 deg exceeds +/-25 deg."},
      {deviation_check("loc_deviation", std::nullopt, 1.0, "dots"), "loc_deviation", SKIPPED,
       "loc_deviation skipped: signal missing."},
      {deviation_check("loc_deviation", -1.0, 1.0, "dots"), "loc_deviation", PASS, "loc_deviation within +/-1.0 dots."},
      {deviation_check("gs_deviation", 1.004, 1.0, "dots"), "gs_deviation", FAIL,
       "gs_deviation 1.00 dots exceeds +/-1.0 dots."},
      {deviation_check("gs_deviation", -1.37, 1.0, "dots"), "gs_deviation", FAIL,
       "gs_deviation -1.37 dots exceeds +/-1.0 dots."},
  };
  for (const Case& c : cases) {
    // Adds the expected message to a failure, which tells the rows apart since many share one
    // name.
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.result.name, c.name);
    EXPECT_EQ(c.result.status, c.status);
    EXPECT_EQ(c.result.message, c.message);
  }
}

}  // namespace
}  // namespace flyvane_v2::core::approach_detail
