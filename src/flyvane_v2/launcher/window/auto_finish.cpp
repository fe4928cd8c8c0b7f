// The automatic finish after a settled MSFS landing, and the opt-in landing trace. A flight
// is finished once its touchdown has aged, no go-around is in sight and the aircraft has
// stood still on the ground for several samples in a row; any sample that breaks one of the
// conditions starts the count again. Tk thread only.
#include <algorithm>
#include <cmath>
#include <limits>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {
namespace {

constexpr double kGroundByHeightMaxAglFt = 3.0;
constexpr double kGroundByHeightMaxSpeedKts = 45.0;
constexpr double kGoAroundMinClimbFpm = 500.0;
constexpr double kGoAroundMinAglFt = 80.0;
constexpr double kLandingTraceMaxAglFt = 600.0;
constexpr std::array<std::string_view, 6> kGoAroundPhases{"takeoff", "touchdown", "climb",
                                                          "flare",   "approach",  "descent"};

std::string auto_finish_number(std::optional<double> value, int decimals) {
  return value ? pyfloat::format_fixed(*value, std::max(0, decimals)) : std::string("n/a");
}

std::string auto_finish_flag(std::optional<bool> value) {
  if (!value) return "n/a";
  return *value ? "true" : "false";
}

// How the trace writes a plain truth: the way the rest of the landing lines do.
const char* auto_finish_truth(bool value) { return value ? "True" : "False"; }

// The snapshot's entry as the trace shows it: text as it is, anything else as JSON.
std::string auto_finish_snapshot_text(const Json& snapshot, const char* key, const char* missing) {
  if (!snapshot.is_object() || !snapshot.contains(key)) return missing;
  const Json& value = snapshot[key];
  return value.is_string() ? value.get<std::string>() : value.dump();
}

bool auto_finish_phase_in(std::string_view phase, const auto& phases) {
  return std::find(phases.begin(), phases.end(), phase) != phases.end();
}

}  // namespace

std::optional<double> CockpitLauncherUI::_sample_agl_ft(const core::TelemetrySample& sample) {
  if (sample.radio_alt_ft) return sample.radio_alt_ft;
  return sample.alt_agl_ft;
}

bool CockpitLauncherUI::_is_go_around_after_touchdown(std::string_view phase, std::optional<double> vs_fpm,
                                                      std::optional<bool> on_ground, std::optional<bool> wow,
                                                      std::optional<double> agl_ft) {
  if (!auto_finish_phase_in(phase, kGoAroundPhases)) return false;
  if (!vs_fpm || !(*vs_fpm >= kGoAroundMinClimbFpm)) return false;
  return on_ground == false || wow == false || (agl_ft && *agl_ft >= kGoAroundMinAglFt);
}

bool CockpitLauncherUI::_is_stable_for_auto_finish(std::string_view phase, bool on_ground_hint, double speed_kts,
                                                   std::optional<bool> parking_brake_set,
                                                   std::optional<std::int64_t> engine_count_running,
                                                   std::optional<bool> all_engines_off,
                                                   std::optional<bool> engine_coverage_complete) {
  if (!on_ground_hint || !(speed_kts <= LANDING_AUTO_FINISH_MAX_SPEED_KTS)) return false;
  if (phase == "parked" || phase == "shutdown") return parking_brake_set == true;
  if (phase != "taxi_in") return false;
  // Taxi-in counts only for an aircraft that reports no parking brake at all.
  if (engine_coverage_complete == false || parking_brake_set.has_value()) return false;
  if (all_engines_off) return *all_engines_off;
  return engine_count_running && *engine_count_running <= 0;
}

void CockpitLauncherUI::_maybe_finalize_post_landing(const core::TelemetrySample& sample) {
  const auto reset = [this] { landing_auto_finish_stable_samples_ = 0; };
  if (!session_runtime_) return reset();
  const core::SessionTelemetryRuntimeState& runtime = *session_runtime_;
  if (!runtime.auto_finish_allowed()) return reset();
  if (!flight_running_ || !runtime.session_active) return reset();
  // Before the settings read: the form is collected only once the flight has touched down,
  // not for every sample of the flight.
  if (!runtime.touchdown_detected) return reset();
  // Under automatic source selection no flight is finished by itself.
  if (!_settings()._collect_settings_from_vars().sim_mode.starts_with("msfs")) return reset();

  const std::string phase = runtime.detected_phase;
  const std::optional<double> agl = _sample_agl_ft(sample);
  const std::optional<double> reported_speed = sample.gs_kts ? sample.gs_kts : sample.ias_kts;
  // A speed that is no number is not a standstill.
  double speed = 0.0;
  if (reported_speed) {
    speed = std::isfinite(*reported_speed) ? std::max(0.0, *reported_speed) : std::numeric_limits<double>::infinity();
  }
  std::optional<double> touchdown_age;
  if (runtime.touchdown_ts && std::isfinite(*runtime.touchdown_ts) && std::isfinite(sample.ts)) {
    touchdown_age = std::max(0.0, sample.ts - *runtime.touchdown_ts);
  }
  const bool ground_hint = sample.on_ground == true || sample.wow == true || runtime.touchdown_ground_state == true ||
                           (agl && *agl <= kGroundByHeightMaxAglFt && speed <= kGroundByHeightMaxSpeedKts);

  if (_is_go_around_after_touchdown(phase, sample.vs_fpm, sample.on_ground, sample.wow, agl)) return reset();
  if (!touchdown_age || *touchdown_age < LANDING_AUTO_FINISH_MIN_TOUCHDOWN_AGE_SEC) return reset();
  if (_is_stable_for_auto_finish(phase, ground_hint, speed, sample.parking_brake_set, sample.engine_count_running,
                                 sample.all_engines_off, sample.engine_coverage_complete)) {
    ++landing_auto_finish_stable_samples_;
  } else {
    landing_auto_finish_stable_samples_ = 0;
  }
  if (landing_auto_finish_stable_samples_ < LANDING_AUTO_FINISH_STABLE_SAMPLES) return;

  append_log("MSFS Landing Debug | auto-finish trigger phase=" + phase +
             " touchdown_age_sec=" + auto_finish_number(touchdown_age, 1) +
             " touchdown_fpm=" + auto_finish_number(runtime.touchdown_fpm, 1) +
             " touchdown_g=" + auto_finish_number(runtime.touchdown_g, 2) +
             " stable_samples=" + std::to_string(landing_auto_finish_stable_samples_));
  // A refused stop leaves the flight running: the next qualifying sample asks again.
  FlightStopRequest request;
  request.finish_initiated_by = "landing_auto_finish";
  request.auto_finished = true;
  (void)_stop_flight(request);
}

bool CockpitLauncherUI::_msfs_landing_debug_focus(const core::TelemetrySample* sample) const {
  if (!msfs_landing_debug_ || sample == nullptr) return false;
  if (session_runtime_) {
    if (session_runtime_->touchdown_transition_detected) return true;
    if (auto_finish_phase_in(session_runtime_->detected_phase, LANDING_DEBUG_FOCUS_PHASES)) return true;
  }
  const std::optional<double> agl = _sample_agl_ft(*sample);
  return agl && *agl <= kLandingTraceMaxAglFt;
}

void CockpitLauncherUI::_log_msfs_landing_pipeline_sample(const core::TelemetrySample& sample, bool phase_changed) {
  if (!_msfs_landing_debug_focus(&sample) || !session_runtime_) return;
  const core::SessionTelemetryRuntimeState& runtime = *session_runtime_;
  const Json snapshot = runtime.phase_debug_snapshot();
  append_log("MSFS Landing Debug | sample phase=" + runtime.detected_phase +
             " phase_changed=" + auto_finish_truth(phase_changed) + " on_ground=" + auto_finish_flag(sample.on_ground) +
             " wow=" + auto_finish_flag(sample.wow) +
             " touchdown_ground=" + auto_finish_snapshot_text(snapshot, "touchdown_ground_state", "n/a") +
             " touchdown_ground_source=" + auto_finish_snapshot_text(snapshot, "touchdown_ground_source", "unknown") +
             " agl=" + auto_finish_number(_sample_agl_ft(sample), 1) + " ias=" + auto_finish_number(sample.ias_kts, 1) +
             " gs=" + auto_finish_number(sample.gs_kts, 1) + " vs_fpm=" + auto_finish_number(sample.vs_fpm, 1) +
             " touchdown_transition=" + auto_finish_truth(runtime.touchdown_transition_detected) +
             " touchdown_fpm=" + auto_finish_number(runtime.touchdown_fpm, 1) +
             " touchdown_g=" + auto_finish_number(runtime.touchdown_g, 2));
}

}  // namespace flyvane_v2::launcher
