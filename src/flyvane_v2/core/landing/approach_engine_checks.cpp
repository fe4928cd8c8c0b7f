// The six stabilized-approach checks: one observed value and its limits to one result.
#include <cmath>
#include <string>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/landing/approach_engine_detail.hpp"

namespace flyvane_v2::core::approach_detail {
namespace {

using pyfloat::format_fixed;

// The braces fill the struct by position, so their order must follow the fields of
// ApproachCheckResult.
ApproachCheckResult result(std::string_view name, ApproachCheckStatus status, std::string message) {
  return ApproachCheckResult{std::string(name), status, std::move(message)};
}

// A magnitude within its limit; NaN never is.
bool within_abs(double value, double limit) { return std::abs(value) <= limit; }

}  // namespace

ApproachCheckResult range_check(std::string_view name, std::optional<double> value, double min_value, double max_value,
                                std::string_view units) {
  const std::string n(name);
  const std::string u(units);
  // The text rounds the limits to whole units while the comparison uses them unrounded, so a
  // minimum of 124.6 is shown as 125.
  const std::string window = format_fixed(min_value, 0) + "-" + format_fixed(max_value, 0) + " " + u;
  if (!value) return result(name, ApproachCheckStatus::SKIPPED, n + " skipped: signal missing.");
  // Written as a test for being inside, so that NaN, which compares false, drops through to the
  // failure. With a window of 125 to 175, both ends pass and 175.4 fails.
  if (min_value <= *value && *value <= max_value) {
    return result(name, ApproachCheckStatus::PASS, n + " within " + window + ".");
  }
  return result(name, ApproachCheckStatus::FAIL,
                n + " " + format_fixed(*value, 1) + " " + u + " outside " + window + ".");
}

ApproachCheckResult sink_rate_check(std::optional<double> vs_fpm, double max_sink_fpm) {
  constexpr std::string_view kName = "sink_rate";
  if (!vs_fpm) return result(kName, ApproachCheckStatus::SKIPPED, "sink_rate skipped: VS signal missing.");
  const std::string limit = format_fixed(max_sink_fpm, 0);
  // The magnitude is compared, so a climb is judged like a descent: with a limit of 1000 fpm,
  // -1000 passes and both -1200 and 1200 fail. The failure message keeps the sign.
  if (within_abs(*vs_fpm, max_sink_fpm)) {
    return result(kName, ApproachCheckStatus::PASS, "sink_rate within +/-" + limit + " fpm limit.");
  }
  return result(kName, ApproachCheckStatus::FAIL,
                "sink_rate " + format_fixed(*vs_fpm, 0) + " fpm exceeds +/-" + limit + " fpm.");
}

ApproachCheckResult gear_down_check(std::optional<bool> gear_down) {
  constexpr std::string_view kName = "gear_down";
  // An absent signal is kept apart from a false one: the first skips the check, the second fails
  // it.
  if (!gear_down) return result(kName, ApproachCheckStatus::SKIPPED, "gear_down skipped: signal missing.");
  if (*gear_down) return result(kName, ApproachCheckStatus::PASS, "gear_down check passed.");
  return result(kName, ApproachCheckStatus::FAIL, "gear_down check failed: gear not down.");
}

ApproachCheckResult landing_config_check(std::optional<double> flap_ratio, std::optional<std::int64_t> flap_index,
                                         double min_ratio, std::int64_t min_index) {
  constexpr std::string_view kName = "landing_config";
  // One of the two flap readings is enough to judge; the check is skipped only when both are
  // missing.
  if (!flap_ratio && !flap_index) {
    return result(kName, ApproachCheckStatus::SKIPPED, "landing_config skipped: flap data missing.");
  }
  // A missing reading counts as not met, so the one present decides. With minimums of 0.7 and 2,
  // ratio 0.5 with index 2 passes, while ratio 0.5 without an index fails.
  const bool ratio_ok = flap_ratio && *flap_ratio >= min_ratio;
  const bool index_ok = flap_index && *flap_index >= min_index;
  if (ratio_ok || index_ok) return result(kName, ApproachCheckStatus::PASS, "landing_config check passed.");
  return result(kName, ApproachCheckStatus::FAIL, "landing_config check failed: flaps below generic landing setting.");
}

ApproachCheckResult bank_check(std::optional<double> bank_deg, double max_abs_deg) {
  constexpr std::string_view kName = "bank_angle";
  if (!bank_deg) return result(kName, ApproachCheckStatus::SKIPPED, "bank_angle skipped: bank signal missing.");
  const std::string limit = format_fixed(max_abs_deg, 0);
  // Left and right bank are treated alike: with a limit of 25 deg, -25 passes and 25.3 fails.
  if (within_abs(*bank_deg, max_abs_deg)) {
    return result(kName, ApproachCheckStatus::PASS, "bank_angle within +/-" + limit + " deg.");
  }
  return result(kName, ApproachCheckStatus::FAIL,
                "bank_angle " + format_fixed(*bank_deg, 1) + " deg exceeds +/-" + limit + " deg.");
}

// The name goes into the result as well as the message, and the engine builds its flag from it, so
// loc and gs stay distinct. The side of the deviation does not matter: with a limit of 1.0 dots,
// -1.0 passes and 1.25 fails.
ApproachCheckResult deviation_check(std::string_view name, std::optional<double> value, double max_abs,
                                    std::string_view units) {
  const std::string n(name);
  const std::string u(units);
  if (!value) return result(name, ApproachCheckStatus::SKIPPED, n + " skipped: signal missing.");
  const std::string limit = format_fixed(max_abs, 1) + " " + u;
  if (within_abs(*value, max_abs)) return result(name, ApproachCheckStatus::PASS, n + " within +/-" + limit + ".");
  return result(name, ApproachCheckStatus::FAIL,
                n + " " + format_fixed(*value, 2) + " " + u + " exceeds +/-" + limit + ".");
}

}  // namespace flyvane_v2::core::approach_detail
