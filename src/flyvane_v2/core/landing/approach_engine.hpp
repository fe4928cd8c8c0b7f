// Approach marker detection and MVP stabilized-approach checks: the outcomes at 1000 and
// 500 ft above ground and the checks run once at each marker.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/profiles/profile_argument.hpp"
#include "flyvane_v2/core/sensors/low_altitude_evidence.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;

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

// Fixed limits of the marker detection and the bank and deviation checks; the speed, sink
// and flap limits follow the aircraft profile and its category.
struct ApproachThresholds {
  double marker_hysteresis_ft = 30.0;         // ft
  std::int64_t marker_debounce_samples = 2;   // below 1 acts as 1
  std::string default_category = "airliner";  // empty counts as "airliner"
  double bank_abs_max_1000_deg = 30.0;        // deg
  double bank_abs_max_500_deg = 25.0;         // deg
  double loc_dev_max_1000_dots = 1.0;         // dots
  double loc_dev_max_500_dots = 1.0;          // dots
  double gs_dev_max_1000_dots = 1.0;          // dots
  double gs_dev_max_500_dots = 1.0;           // dots
};

// Sequential approach analyzer for 1000/500 AGL markers and MVP checks. Serves one
// approach (no reset); single-threaded. update and report are virtual so a landing flow can
// be driven with a stand-in engine.
class ApproachEngine {
 public:
  // Keeps the given record itself (shared with the caller); none gives a default one.
  // Profiles given by name are loaded from `profiles_dir` (default: the installed folder)
  // at every marker evaluation; nothing is cached.
  explicit ApproachEngine(std::shared_ptr<ApproachThresholds> thresholds = nullptr,
                          std::optional<std::filesystem::path> profiles_dir = std::nullopt);
  virtual ~ApproachEngine() = default;
  ApproachEngine(const ApproachEngine&) = delete;
  ApproachEngine& operator=(const ApproachEngine&) = delete;

  // One sample, oldest first; the profile as the caller hands it (unset, a record, a
  // mapping or a name). Returns the engine's own live report.
  virtual const std::shared_ptr<ApproachReport>& update(const TelemetrySample& sample,
                                                        const adapters::ProfileArgument& profile = {});
  [[nodiscard]] virtual const std::shared_ptr<ApproachReport>& report() const;

  std::shared_ptr<ApproachThresholds> thresholds;

 private:
  struct MarkerState {
    std::int64_t threshold_ft;
    bool was_above_band = false;
    std::int64_t below_band_counter = 0;
    bool reached = false;
  };
  struct MarkerEvidence;

  void prime_marker_arming(const MarkerEvidence& evidence);
  void update_marker_state(MarkerState& state, double marker_alt_ft, const std::string& marker_source,
                           const TelemetrySample& sample, const adapters::ProfileArgument& profile);
  [[nodiscard]] bool is_descending(const TelemetrySample& sample, double marker_alt_ft) const;
  [[nodiscard]] ApproachMarkerResult evaluate_marker(std::int64_t marker_ft, const TelemetrySample& sample,
                                                     const adapters::ProfileArgument& profile) const;
  void append_flags(std::int64_t marker_ft, const std::vector<ApproachCheckResult>& checks);

  std::optional<std::filesystem::path> profiles_dir_;
  std::shared_ptr<ApproachReport> report_;
  std::array<MarkerState, 2> marker_states_{MarkerState{.threshold_ft = 1000}, MarkerState{.threshold_ft = 500}};
  std::optional<double> last_marker_alt_ft_;
  LowAltitudeEvidenceTracker low_altitude_tracker_;
};

// The category the profile context resolution sees ("airliner", "ga", "turboprop" or
// "unknown"), with no default applied.
[[nodiscard]] std::string resolve_profile_category(const adapters::ProfileArgument& profile,
                                                   std::optional<std::filesystem::path> profiles_dir = std::nullopt);

}  // namespace flyvane_v2::core
