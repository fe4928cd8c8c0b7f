// The first touchdown of a landing and one conservative bounce after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flyvane_v2::core {

struct TelemetrySample;

struct TouchdownThresholds {
  std::int64_t touchdown_min_airborne_samples = 2;
  std::int64_t touchdown_confirm_ground_samples = 2;
  double touchdown_max_agl_ft = 15.0;                   // ft
  double touchdown_rate_near_ground_max_agl_ft = 35.0;  // ft
  double touchdown_rate_source_max_age_seconds = 8.0;   // s
  double touchdown_min_descent_fpm = 100.0;             // fpm, by magnitude
  double touchdown_min_altitude_drop_ft = 0.5;          // ft
  std::int64_t bounce_reairborne_min_samples = 1;
  std::int64_t bounce_retouchdown_min_samples = 2;
  double bounce_min_reairborne_agl_ft = 3.0;        // ft
  double bounce_min_reairborne_alt_delta_ft = 2.0;  // ft
  double bounce_min_reairborne_climb_fpm = 150.0;   // fpm
  double bounce_max_airborne_seconds = 6.0;         // s
  double bounce_monitor_window_seconds = 20.0;      // s
};

struct TouchdownReport {
  bool touchdown_detected = false;
  std::optional<double> touchdown_ts{};  // seconds
  std::shared_ptr<const TelemetrySample> touchdown_sample{};
  std::optional<double> touchdown_rate_fpm{};  // feet per minute
  std::optional<double> vertical_g{};          // g
  std::optional<double> touchdown_alt_ft{};
  std::optional<std::string> touchdown_altitude_source{};
  bool bounce_detected = false;
  std::optional<double> bounce_touchdown_ts{};  // seconds
  std::vector<std::string> messages{};
  std::vector<std::string> flags{};
};

// Fed one sample at a time in time order; serves one landing (no reset). Single-threaded.
// update and report are virtual so a landing flow can be driven with a stand-in engine.
class TouchdownEngine {
 public:
  // Rejection lines kept in the report's messages: a ground state that flickers for a
  // long time would otherwise grow it without end.
  static constexpr std::size_t MAX_REJECTION_MESSAGES = 32;

  // Keeps the given record itself (shared with the caller); none gives a default one.
  explicit TouchdownEngine(std::shared_ptr<TouchdownThresholds> thresholds = nullptr);
  virtual ~TouchdownEngine() = default;
  TouchdownEngine(const TouchdownEngine&) = delete;
  TouchdownEngine& operator=(const TouchdownEngine&) = delete;

  // The engine's own report, the same record on every call. Throws std::invalid_argument
  // for a null sample.
  virtual const std::shared_ptr<TouchdownReport>& update(const std::shared_ptr<const TelemetrySample>& sample);
  [[nodiscard]] virtual const std::shared_ptr<TouchdownReport>& report() const;

  std::shared_ptr<TouchdownThresholds> thresholds;

 private:
  struct Candidate {
    std::shared_ptr<const TelemetrySample> sample;
    std::optional<double> alt_ft;
    std::string alt_source;
    bool descent_context_ok;
    std::optional<double> pre_touchdown_vertical_g;
  };
  struct AirborneDescentRateSample {
    double ts;
    double vs_fpm;  // always below 0.0
  };

  void update_transition_counters(std::optional<bool> ground_state);
  void update_touchdown_detection(const std::shared_ptr<const TelemetrySample>& sample,
                                  std::optional<bool> ground_state, std::optional<double> marker_alt_ft,
                                  const std::string& marker_source);
  void confirm_touchdown(const Candidate& candidate);
  void update_bounce_detection(const TelemetrySample& sample, std::optional<bool> ground_state,
                               std::optional<double> marker_alt_ft);
  [[nodiscard]] bool is_bounce_reairborne_sample(const TelemetrySample& sample,
                                                 std::optional<double> marker_alt_ft) const;
  [[nodiscard]] bool descent_context_ok(const TelemetrySample& sample, std::optional<double> marker_alt_ft) const;
  void track_airborne_descent_rate_source(const TelemetrySample& sample, std::optional<bool> ground_state,
                                          std::optional<double> marker_alt_ft);
  [[nodiscard]] std::optional<double> resolve_touchdown_rate(const TelemetrySample& sample, double touchdown_ts) const;
  [[nodiscard]] std::optional<double> resolve_vertical_g(const TelemetrySample& sample,
                                                         std::optional<double> fallback_vertical_g) const;
  void add_flag(const char* flag);
  void add_rejection(const char* message);

  std::shared_ptr<TouchdownReport> report_;
  std::shared_ptr<const TelemetrySample> last_sample_;
  std::optional<bool> last_ground_state_;
  std::int64_t airborne_streak_ = 0;
  std::int64_t ground_streak_ = 0;
  std::int64_t airborne_streak_before_ground_ = 0;
  std::optional<Candidate> touchdown_candidate_;
  std::optional<AirborneDescentRateSample> last_airborne_descent_rate_sample_;
  bool bounce_monitoring_ = false;
  std::optional<double> bounce_airborne_start_ts_;
  std::int64_t bounce_airborne_samples_ = 0;
  std::int64_t bounce_retouch_streak_ = 0;
  std::optional<double> bounce_retouch_ts_;
  std::size_t rejection_messages_ = 0;
};

}  // namespace flyvane_v2::core
