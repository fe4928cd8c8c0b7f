// Rollout start and completion after a touchdown, and the runway exit after them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flyvane_v2::core {

struct TelemetrySample;
struct CenterlineDeviationResult;

struct RolloutThresholds {
  double rollout_entry_min_speed_kts = 35.0;       // kt
  double rollout_completion_max_speed_kts = 20.0;  // kt
  std::int64_t rollout_completion_required_samples = 2;
  double touchdown_context_max_age_seconds = 20.0;   // s
  double touchdown_context_max_agl_ft = 20.0;        // ft
  double touchdown_context_min_descent_fpm = 100.0;  // fpm, by magnitude
  std::int64_t touchdown_context_min_airborne_samples = 1;
  double runway_exit_centerline_corridor_m = 30.0;   // m
  double runway_exit_max_speed_kts = 45.0;           // kt
  double runway_exit_heading_change_min_deg = 25.0;  // deg
  std::int64_t runway_exit_required_samples = 2;
  double runway_exit_detection_window_seconds = 180.0;  // s
};

struct RolloutReport {
  bool rollout_started = false;
  std::optional<double> rollout_start_ts{};  // seconds
  std::shared_ptr<const TelemetrySample> rollout_start_sample{};
  std::optional<double> initial_rollout_speed_kts{};  // knots
  std::optional<double> current_rollout_speed_kts{};
  std::optional<double> final_rollout_speed_kts{};
  bool rollout_active = false;
  bool rollout_completed = false;
  std::optional<double> rollout_completion_ts{};
  std::shared_ptr<const TelemetrySample> rollout_completion_sample{};
  bool runway_exit_detected = false;
  std::optional<double> runway_exit_ts{};
  std::shared_ptr<const TelemetrySample> runway_exit_sample{};
  std::optional<double> runway_occupancy_time_s{};  // seconds
  std::vector<std::string> messages{};
  std::vector<std::string> flags{};
};

// Generic rules (no profile, no runway data beyond an optional centerline measurement);
// serves one landing (no reset). Single-threaded. update and report are virtual so a
// landing flow can be driven with a stand-in engine.
class RolloutEngine {
 public:
  // Keeps the given record itself (shared with the caller); none gives a default one.
  explicit RolloutEngine(std::shared_ptr<RolloutThresholds> thresholds = nullptr);
  virtual ~RolloutEngine() = default;
  RolloutEngine(const RolloutEngine&) = delete;
  RolloutEngine& operator=(const RolloutEngine&) = delete;

  // touchdown_ts is on the clock of the samples' ts; centerline_result is the measurement
  // of this very sample (used by the runway exit test only). Returns the engine's own
  // report. Throws std::invalid_argument for a null sample.
  virtual const std::shared_ptr<RolloutReport>& update(const std::shared_ptr<const TelemetrySample>& sample,
                                                       bool touchdown_detected = false,
                                                       std::optional<double> touchdown_ts = std::nullopt,
                                                       const CenterlineDeviationResult* centerline_result = nullptr);
  [[nodiscard]] virtual const std::shared_ptr<RolloutReport>& report() const;

  std::shared_ptr<RolloutThresholds> thresholds;

 private:
  void update_inferred_touchdown_context(const TelemetrySample& sample, std::optional<bool> ground_state,
                                         std::optional<double> marker_alt_ft);
  void maybe_start_rollout(const std::shared_ptr<const TelemetrySample>& sample, std::optional<bool> ground_state,
                           std::optional<double> speed_kts);
  void update_rollout_state(const std::shared_ptr<const TelemetrySample>& sample, std::optional<bool> ground_state,
                            std::optional<double> speed_kts, const CenterlineDeviationResult* centerline_result);
  void update_runway_exit_state(const std::shared_ptr<const TelemetrySample>& sample, std::optional<double> speed_kts,
                                const CenterlineDeviationResult* centerline_result);
  [[nodiscard]] bool has_exit_heading_change(std::optional<double> heading_deg) const;
  [[nodiscard]] bool has_recent_touchdown_context(double ts) const;
  void add_flag(const char* flag);

  std::shared_ptr<RolloutReport> report_;
  std::optional<bool> last_ground_state_;
  std::optional<double> last_vs_fpm_;  // of the previous sample: all the inferred touchdown reads of it
  bool has_last_sample_ = false;
  std::int64_t airborne_streak_ = 0;
  std::optional<double> touchdown_context_ts_;
  std::optional<std::string> touchdown_context_source_;
  std::int64_t completion_low_speed_streak_ = 0;
  std::int64_t runway_exit_candidate_streak_ = 0;
  std::optional<double> rollout_start_heading_deg_;
};

}  // namespace flyvane_v2::core
