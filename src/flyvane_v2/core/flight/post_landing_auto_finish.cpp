/*
 * Decides from telemetry samples when a landed flight can be finished automatically, and writes
 * the landing trace lines. Each sample first passes guards on the session, the touchdown and the
 * source, then a go-around check and a minimum touchdown age, and only then the stability test.
 * Stable samples in a row are counted in a member that a failed step sets back to zero, so samples
 * have to arrive in order. The trace functions only read the runtime state and share the height
 * choice with the decision.
 */
#include "flyvane_v2/core/flight/post_landing_auto_finish.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {
namespace {

using Limits = core::CockpitLauncherConstants;

// Inclusive: a sample at exactly 600 ft is still traced, one at 601 ft needs another reason.
constexpr double kLandingTraceMaxAglFt = 600.0;
// Parked, shutdown and taxi_in are absent, so a climb rate reported in those phases never counts
// as a go-around.
constexpr std::array<std::string_view, 6> kGoAroundPhases{"takeoff", "touchdown", "climb",
                                                          "flare",   "approach",  "descent"};

// An absent value becomes "n/a", and a negative decimal count is treated as 0.
std::string trace_number(std::optional<double> value, int decimals) {
  return value ? pyfloat::format_fixed(*value, std::max(0, decimals)) : std::string("n/a");
}

std::string trace_flag(std::optional<bool> value) {
  if (!value) return "n/a";
  return *value ? "true" : "false";
}

// How the trace writes a plain truth: the way the rest of the landing lines do.
const char* trace_truth(bool value) { return value ? "True" : "False"; }

// The snapshot's entry as the trace shows it: text as it is, anything else as JSON.
std::string trace_snapshot_text(const Json& snapshot, const char* key, const char* missing) {
  // The fallback text stands for an absent key only; a key that holds null is written as null.
  if (!snapshot.is_object() || !snapshot.contains(key)) return missing;
  const Json& value = snapshot[key];
  return value.is_string() ? value.get<std::string>() : value.dump();
}

bool phase_in(std::string_view phase, const auto& phases) {
  return std::find(phases.begin(), phases.end(), phase) != phases.end();
}

}  // namespace

// Radio altitude wins whenever it is present, even at 0.0; the other height is used only when
// there is none.
std::optional<double> PostLandingAutoFinish::_sample_agl_ft(const TelemetrySample& sample) {
  if (sample.radio_alt_ft) return sample.radio_alt_ft;
  return sample.alt_agl_ft;
}

// Needs a listed phase, a climb rate at or above the minimum, and one sign of being airborne. An
// unknown ground flag is no such sign, because an empty optional does not equal false. The negated
// comparison also turns down a climb rate that is not a number.
bool PostLandingAutoFinish::_is_go_around_after_touchdown(std::string_view phase, std::optional<double> vs_fpm,
                                                          std::optional<bool> on_ground, std::optional<bool> wow,
                                                          std::optional<double> agl_ft) {
  if (!phase_in(phase, kGoAroundPhases)) return false;
  if (!vs_fpm || !(*vs_fpm >= GO_AROUND_MIN_CLIMB_FPM)) return false;
  return on_ground == false || wow == false || (agl_ft && *agl_ft >= GO_AROUND_MIN_AGL_FT);
}

// Parked and shutdown need a parking brake reported as set; an unknown brake is not enough.
// Taxi-in relies on the engines instead.
bool PostLandingAutoFinish::_is_stable_for_auto_finish(std::string_view phase, bool on_ground_hint, double speed_kts,
                                                       std::optional<bool> parking_brake_set,
                                                       std::optional<std::int64_t> engine_count_running,
                                                       std::optional<bool> all_engines_off,
                                                       std::optional<bool> engine_coverage_complete) {
  if (!on_ground_hint || !(speed_kts <= Limits::LANDING_AUTO_FINISH_MAX_SPEED_KTS)) return false;
  if (phase == "parked" || phase == "shutdown") return parking_brake_set == true;
  if (phase != "taxi_in") return false;
  // Taxi-in counts only for an aircraft that reports no parking brake at all.
  if (engine_coverage_complete == false || parking_brake_set.has_value()) return false;
  // The explicit flag outranks the count: all_engines_off=false with a count of 0 is not stable.
  // Without the flag, a known count of 0 or less is needed.
  if (all_engines_off) return *all_engines_off;
  return engine_count_running && *engine_count_running <= 0;
}

std::optional<PostLandingFinish> PostLandingAutoFinish::_maybe_finalize_post_landing(const PostLandingFlight& flight,
                                                                                     const TelemetrySample& sample) {
  // Each guard leaves through here, so stable samples from before an interruption cannot add up
  // with later ones.
  const auto reset = [this]() -> std::optional<PostLandingFinish> {
    stable_samples_ = 0;
    return std::nullopt;
  };
  if (flight.runtime == nullptr) return reset();
  const SessionTelemetryRuntimeState& runtime = *flight.runtime;
  if (!runtime.auto_finish_allowed()) return reset();
  if (!flight.flight_running || !runtime.identity().session_active) return reset();
  if (!runtime.touchdown().touchdown_detected) return reset();
  if (!flight.msfs_source_selected || !flight.msfs_source_selected()) return reset();

  const std::string& phase = runtime.phase().detected_phase;
  const std::optional<double> agl = _sample_agl_ft(sample);
  // Ground speed is preferred, with indicated airspeed as the fallback.
  const std::optional<double> reported_speed = sample.gs_kts ? sample.gs_kts : sample.ias_kts;
  // A speed that is no number is not a standstill.
  double speed = 0.0;
  // With no speed at all the value stays 0.0 and passes the limits. A negative reading is raised
  // to 0.0, while a non-finite one becomes infinity and fails them.
  if (reported_speed) {
    speed = std::isfinite(*reported_speed) ? std::max(0.0, *reported_speed) : std::numeric_limits<double>::infinity();
  }
  // Stays empty when either time is missing or not finite, which resets the count below. A
  // touchdown at 100.0 and a sample at 130.0 give 30.0; a sample older than the touchdown gives
  // 0.0.
  std::optional<double> touchdown_age;
  if (runtime.touchdown().touchdown_ts && std::isfinite(*runtime.touchdown().touchdown_ts) &&
      std::isfinite(sample.ts)) {
    touchdown_age = std::max(0.0, sample.ts - *runtime.touchdown().touchdown_ts);
  }
  // One positive sign is enough, even if another flag says airborne. Low height counts only
  // together with low speed, so a fast pass close to the ground is no hint.
  const bool ground_hint = sample.on_ground == true || sample.wow == true ||
                           runtime.touchdown().touchdown_ground_state == true ||
                           (agl && *agl <= GROUND_BY_HEIGHT_MAX_AGL_FT && speed <= GROUND_BY_HEIGHT_MAX_SPEED_KTS);

  // Checked before stability, so a climb away from the runway discards what was counted so far.
  if (_is_go_around_after_touchdown(phase, sample.vs_fpm, sample.on_ground, sample.wow, agl)) return reset();
  // Samples younger than the minimum age are not counted at all; the run of stable samples starts
  // only after it.
  if (!touchdown_age || *touchdown_age < Limits::LANDING_AUTO_FINISH_MIN_TOUCHDOWN_AGE_SEC) return reset();
  if (_is_stable_for_auto_finish(phase, ground_hint, speed, sample.parking_brake_set, sample.engine_count_running,
                                 sample.all_engines_off, sample.engine_coverage_complete)) {
    ++stable_samples_;
  } else {
    stable_samples_ = 0;
  }
  // Reaching the limit does not clear the counter, so each further stable sample returns a finish
  // again while the guards hold.
  if (stable_samples_ < Limits::LANDING_AUTO_FINISH_STABLE_SAMPLES) return std::nullopt;
  return PostLandingFinish{
      .log_line = "MSFS Landing Debug | auto-finish trigger phase=" + phase +
                  " touchdown_age_sec=" + trace_number(touchdown_age, 1) +
                  " touchdown_fpm=" + trace_number(runtime.touchdown().touchdown_fpm, 1) +
                  " touchdown_g=" + trace_number(runtime.touchdown().touchdown_g, 2) +
                  " stable_samples=" + std::to_string(stable_samples_),
  };
}

// Works without a runtime, in which case height alone decides. A sample with no known height is
// then out of focus.
bool msfs_landing_debug_focus(const SessionTelemetryRuntimeState* runtime, const TelemetrySample& sample) {
  if (runtime != nullptr) {
    if (runtime->touchdown().touchdown_transition_detected) return true;
    if (phase_in(runtime->phase().detected_phase, Limits::LANDING_DEBUG_FOCUS_PHASES)) return true;
  }
  const std::optional<double> agl = PostLandingAutoFinish::_sample_agl_ft(sample);
  return agl && *agl <= kLandingTraceMaxAglFt;
}

// Both touchdown ground fields come from one snapshot, and the other values straight from the
// runtime or the sample. Absent readings appear as "n/a", so the line keeps the same fields for
// each sample.
std::string msfs_landing_pipeline_sample_line(const SessionTelemetryRuntimeState& runtime,
                                              const TelemetrySample& sample, bool phase_changed) {
  const Json snapshot = runtime.phase_debug_snapshot();
  return "MSFS Landing Debug | sample phase=" + runtime.phase().detected_phase +
         " phase_changed=" + trace_truth(phase_changed) + " on_ground=" + trace_flag(sample.on_ground) +
         " wow=" + trace_flag(sample.wow) +
         " touchdown_ground=" + trace_snapshot_text(snapshot, "touchdown_ground_state", "n/a") +
         " touchdown_ground_source=" + trace_snapshot_text(snapshot, "touchdown_ground_source", "unknown") +
         " agl=" + trace_number(PostLandingAutoFinish::_sample_agl_ft(sample), 1) +
         " ias=" + trace_number(sample.ias_kts, 1) + " gs=" + trace_number(sample.gs_kts, 1) +
         " vs_fpm=" + trace_number(sample.vs_fpm, 1) +
         " touchdown_transition=" + trace_truth(runtime.touchdown().touchdown_transition_detected) +
         " touchdown_fpm=" + trace_number(runtime.touchdown().touchdown_fpm, 1) +
         " touchdown_g=" + trace_number(runtime.touchdown().touchdown_g, 2);
}

}  // namespace flyvane_v2::core
