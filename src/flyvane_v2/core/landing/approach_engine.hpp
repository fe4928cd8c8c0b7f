// Approach marker outcomes at 1000 and 500 ft above ground and the stabilized-approach
// checks run at each marker.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flyvane_v2::core {

enum class ApproachCheckStatus : std::uint8_t { PASS, FAIL, SKIPPED };
inline constexpr std::array<std::string_view, 3> APPROACH_CHECK_STATUSES = {"pass", "fail", "skipped"};
constexpr const auto& enum_names(ApproachCheckStatus) noexcept { return APPROACH_CHECK_STATUSES; }

struct ApproachCheckResult {
  std::string name{};  // e.g. "gear_down", "sink_rate", "bank_angle", "landing_config"
  ApproachCheckStatus status = ApproachCheckStatus::SKIPPED;
  std::string message{};
};

struct ApproachMarkerResult {
  std::int64_t marker_ft = 0;  // 1000 or 500
  bool reached = false;
  std::optional<std::string> altitude_source{};
  std::optional<double> timestamp{};  // seconds
  std::vector<ApproachCheckResult> checks{};
};

struct ApproachReport {
  ApproachMarkerResult marker_1000{.marker_ft = 1000};
  ApproachMarkerResult marker_500{.marker_ft = 500};
  std::vector<std::string> messages{};
  std::vector<std::string> flags{};
};

}  // namespace flyvane_v2::core
