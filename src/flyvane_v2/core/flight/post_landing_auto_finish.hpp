// The automatic finish after a settled MSFS landing, and the opt-in landing trace. A flight
// is finished once its touchdown has aged, no go-around is in sight and the aircraft has
// stood still on the ground for several samples in a row; any sample that breaks one of the
// conditions starts the count again. The component keeps only that count: what it reads of
// the flight comes with each sample, and the stop it asks for is the caller's to make.
// Tk thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace flyvane_v2::core {

class SessionTelemetryRuntimeState;
struct TelemetrySample;

// What the rule reads of the flight beside the sample.
struct PostLandingFlight {
  const SessionTelemetryRuntimeState* runtime = nullptr;  // none: nothing counts
  bool flight_running = false;
  // Whether the settings name an MSFS simulator (under automatic source selection no flight
  // is finished by itself); asked only once the flight has touched down, so the form is not
  // collected for every sample of the flight.
  std::function<bool()> msfs_source_selected;
};

// The finish the rule asks for, with the line the log gets before the stop.
struct PostLandingFinish {
  std::string log_line;
  std::string finish_initiated_by = "landing_auto_finish";
  bool auto_finished = true;
};

class PostLandingAutoFinish {
 public:
  // How close to the ground and how slow an aircraft counts as on the ground by height
  // alone, and what a go-around after the touchdown looks like.
  static constexpr double GROUND_BY_HEIGHT_MAX_AGL_FT = 3.0;
  static constexpr double GROUND_BY_HEIGHT_MAX_SPEED_KTS = 45.0;
  static constexpr double GO_AROUND_MIN_CLIMB_FPM = 500.0;
  static constexpr double GO_AROUND_MIN_AGL_FT = 80.0;

  // One sample of the running flight: the count after it, and the finish once it reaches
  // the window's LANDING_AUTO_FINISH_STABLE_SAMPLES. A refused stop leaves the flight
  // running, so the next qualifying sample asks again.
  [[nodiscard]] std::optional<PostLandingFinish> _maybe_finalize_post_landing(const PostLandingFlight& flight,
                                                                              const TelemetrySample& sample);
  // Stable samples in a row after the landing.
  [[nodiscard]] std::int64_t stable_samples() const { return stable_samples_; }
  // A new start, a stop or a reset counts again from zero.
  void reset() { stable_samples_ = 0; }

  // Parked with the brake set, or (for an aircraft that reports no parking brake at all)
  // taxi-in with every engine off; always at a standstill on the ground.
  [[nodiscard]] static bool _is_stable_for_auto_finish(std::string_view phase, bool on_ground_hint, double speed_kts,
                                                       std::optional<bool> parking_brake_set,
                                                       std::optional<std::int64_t> engine_count_running,
                                                       std::optional<bool> all_engines_off,
                                                       std::optional<bool> engine_coverage_complete);
  [[nodiscard]] static bool _is_go_around_after_touchdown(std::string_view phase, std::optional<double> vs_fpm,
                                                          std::optional<bool> on_ground, std::optional<bool> wow,
                                                          std::optional<double> agl_ft);
  // The radio altimeter when there is one, else the height above ground.
  [[nodiscard]] static std::optional<double> _sample_agl_ft(const TelemetrySample& sample);

 private:
  std::int64_t stable_samples_ = 0;
};

// The landing trace (switched on from the environment): whether a sample is near enough to
// the landing to be written, and its line.
[[nodiscard]] bool msfs_landing_debug_focus(const SessionTelemetryRuntimeState* runtime,
                                            const TelemetrySample& sample);
[[nodiscard]] std::string msfs_landing_pipeline_sample_line(const SessionTelemetryRuntimeState& runtime,
                                                            const TelemetrySample& sample, bool phase_changed);

}  // namespace flyvane_v2::core
