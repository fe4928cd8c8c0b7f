/*
 * Follows a landing from touchdown to taxi speed, one sample at a time. update first settles the
 * touchdown context, given by the caller or inferred from airborne samples followed by ground
 * contact, then either tries to start the rollout or advances a running one. Completion and runway
 * exit each need a streak of qualifying samples, so a single odd reading does not trigger them
 * under the default thresholds. The previous-sample fields are written last, because the inference
 * compares them with the current sample.
 */
#include "flyvane_v2/core/landing/rollout_engine.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "flyvane_v2/core/landing/centerline_engine.hpp"
#include "flyvane_v2/core/landing/landing_sample_readers.hpp"
#include "flyvane_v2/core/runway/runway_geometry.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {
namespace {

using landing_detail::ground_state;
using landing_detail::height_above_ground;

// Ground speed when set (0 included), else indicated airspeed; never below 0.0.
std::optional<double> speed_kts(const TelemetrySample& sample) {
  const std::optional<double>& speed = sample.gs_kts ? sample.gs_kts : sample.ias_kts;
  if (!speed) return std::nullopt;
  return std::max(0.0, *speed);
}

std::optional<double> normalized_heading(std::optional<double> heading_deg) {
  if (!heading_deg) return std::nullopt;
  return normalize_heading_deg(*heading_deg);  // Python's % 360: -10 gives 350
}

// Smallest angle between two headings, from 0 to 180: 350 and 10 differ by 340, which folds to 20.
double heading_delta_deg(double a, double b) {
  const double d = normalize_heading_deg(std::abs(a - b));
  return d > 180.0 ? 360.0 - d : d;
}

// Also compared by maybe_start_rollout to decide whether the inferred-start message is added, so
// both places must use this constant.
constexpr const char* kInferred = "inferred_touchdown_context";

}  // namespace

RolloutEngine::RolloutEngine(std::shared_ptr<RolloutThresholds> thresholds_in)
    : thresholds(thresholds_in ? std::move(thresholds_in) : std::make_shared<RolloutThresholds>()),
      report_(std::make_shared<RolloutReport>()) {}

const std::shared_ptr<RolloutReport>& RolloutEngine::report() const { return report_; }

const std::shared_ptr<RolloutReport>& RolloutEngine::update(const std::shared_ptr<const TelemetrySample>& sample,
                                                            bool touchdown_detected, std::optional<double> touchdown_ts,
                                                            const CenterlineDeviationResult* centerline_result) {
  if (!sample) throw std::invalid_argument("rollout update needs a sample");
  const std::optional<bool> ground = ground_state(*sample);
  const std::optional<double> speed = speed_kts(*sample);
  // Renewed on every call with a detected touchdown. A fixed touchdown_ts therefore ages towards
  // the limit, while a missing one is replaced by the current sample's time and stays fresh.
  if (touchdown_detected) {
    touchdown_context_ts_ = touchdown_ts ? *touchdown_ts : sample->ts;
    touchdown_context_source_ = "external_touchdown";
  } else {
    update_inferred_touchdown_context(*sample, ground, height_above_ground(*sample).first);
  }
  // The branches exclude each other, so the sample that starts the rollout counts towards neither
  // completion nor exit.
  if (report_->rollout_started) {
    update_rollout_state(sample, ground, speed, centerline_result);
  } else {
    maybe_start_rollout(sample, ground, speed);
  }
  has_last_sample_ = true;
  last_vs_fpm_ = sample->vs_fpm;
  last_ground_state_ = ground;
  return report_;
}

// Infers a landing from enough airborne samples followed by a ground sample that is low and
// descending. With the defaults, one airborne sample and then ground at 5 ft with -300 fpm sets
// the context to the second sample's time.
void RolloutEngine::update_inferred_touchdown_context(const TelemetrySample& sample, std::optional<bool> ground,
                                                      std::optional<double> marker_alt_ft) {
  if (ground == false) {
    ++airborne_streak_;
    return;
  }
  // An unknown ground state breaks the streak: airborne, unknown, ground does not qualify with the
  // default minimum of one airborne sample.
  if (!ground) {
    airborne_streak_ = 0;
    return;
  }
  const RolloutThresholds& t = *thresholds;
  // The sign of the threshold does not matter: 100 and -100 both give a limit of -100.
  const double limit = -std::abs(t.touchdown_context_min_descent_fpm);
  // A missing vertical speed counts as descending. The previous sample counts too, because the
  // sink rate may already be gone at contact: -20 now after -400 before passes.
  const bool descending =
      !sample.vs_fpm || *sample.vs_fpm <= limit || (has_last_sample_ && last_vs_fpm_ && *last_vs_fpm_ <= limit);
  // A missing height does not block the inference. The ground-state test keeps an aircraft already
  // on the ground from qualifying on a streak left over from calls that took the external branch.
  const bool qualifies = last_ground_state_ != true && airborne_streak_ >= t.touchdown_context_min_airborne_samples &&
                         (!marker_alt_ft || *marker_alt_ft <= t.touchdown_context_max_agl_ft) && descending;
  if (qualifies) {
    touchdown_context_ts_ = sample.ts;
    touchdown_context_source_ = kInferred;
  }
  airborne_streak_ = 0;
}

bool RolloutEngine::has_recent_touchdown_context(double ts) const {
  if (!touchdown_context_ts_) return false;
  // A context later than the sample gives a negative age and is not recent; both ends of the
  // range, 0 and 20 s by default, are accepted.
  const double age = ts - *touchdown_context_ts_;
  return age >= 0.0 && age <= thresholds->touchdown_context_max_age_seconds;
}

void RolloutEngine::maybe_start_rollout(const std::shared_ptr<const TelemetrySample>& sample,
                                        std::optional<bool> ground, std::optional<double> speed) {
  // Unknown ground state or missing speed cannot start a rollout.
  if (ground != true || !speed || *speed < thresholds->rollout_entry_min_speed_kts) return;
  if (!has_recent_touchdown_context(sample->ts)) return;
  RolloutReport& r = *report_;
  r.rollout_started = true;
  r.rollout_active = true;
  r.rollout_start_ts = sample->ts;
  r.rollout_start_sample = sample;
  r.initial_rollout_speed_kts = speed;
  r.current_rollout_speed_kts = speed;
  // Stays unset when the starting sample has no heading; the heading test for a runway exit then
  // fails for the whole rollout.
  rollout_start_heading_deg_ = normalized_heading(sample->heading_deg);
  add_flag("rollout_started");
  if (touchdown_context_source_ == kInferred)
    r.messages.emplace_back("Rollout started from inferred touchdown context.");
}

void RolloutEngine::update_rollout_state(const std::shared_ptr<const TelemetrySample>& sample,
                                         std::optional<bool> ground, std::optional<double> speed,
                                         const CenterlineDeviationResult* centerline_result) {
  RolloutReport& r = *report_;
  // A sample without speed leaves the last known speed in the report.
  if (speed) r.current_rollout_speed_kts = speed;
  // Runs before the completion return below, so an exit can still be found after the rollout has
  // completed.
  if (ground == true) {
    update_runway_exit_state(sample, speed, centerline_result);
  } else {
    // An airborne or unknown state breaks the exit streak but leaves the completion streak as it
    // was.
    runway_exit_candidate_streak_ = 0;
  }
  if (ground != true || r.rollout_completed) return;
  if (!speed) {
    completion_low_speed_streak_ = 0;
    return;
  }
  if (*speed <= thresholds->rollout_completion_max_speed_kts) {
    ++completion_low_speed_streak_;
  } else {
    completion_low_speed_streak_ = 0;
  }
  // At least one low-speed sample is required even if the threshold is zero or negative. With the
  // default of 2, speeds 19, 22, 18, 17 complete at the fourth sample, since 22 resets the count.
  if (completion_low_speed_streak_ >= std::max<std::int64_t>(1, thresholds->rollout_completion_required_samples)) {
    r.rollout_completed = true;
    r.rollout_active = false;
    r.rollout_completion_ts = sample->ts;
    r.rollout_completion_sample = sample;
    r.final_rollout_speed_kts = speed;
    add_flag("rollout_completed");
    r.messages.emplace_back("Rollout completed: speed transitioned to taxi-range.");
  }
}

void RolloutEngine::update_runway_exit_state(const std::shared_ptr<const TelemetrySample>& sample,
                                             std::optional<double> speed,
                                             const CenterlineDeviationResult* centerline_result) {
  RolloutReport& r = *report_;
  const RolloutThresholds& t = *thresholds;
  if (r.runway_exit_detected || !r.rollout_start_ts) return;
  const double elapsed = sample->ts - *r.rollout_start_ts;
  // Too late, too fast or without speed, a sample cannot be part of an exit and restarts the
  // count.
  if (elapsed < 0.0 || elapsed > t.runway_exit_detection_window_seconds || !speed ||
      *speed > t.runway_exit_max_speed_kts) {
    runway_exit_candidate_streak_ = 0;
    return;
  }
  // Without a valid measurement, the heading change alone decides.
  const bool off_centerline = centerline_result != nullptr && centerline_result->valid &&
                              centerline_result->lateral_deviation_m &&
                              *centerline_result->lateral_deviation_m >= t.runway_exit_centerline_corridor_m;
  if (!off_centerline && !has_exit_heading_change(sample->heading_deg)) {
    runway_exit_candidate_streak_ = 0;
    return;
  }
  ++runway_exit_candidate_streak_;
  if (runway_exit_candidate_streak_ >= std::max<std::int64_t>(1, t.runway_exit_required_samples)) {
    r.runway_exit_detected = true;
    r.runway_exit_ts = sample->ts;
    r.runway_exit_sample = sample;
    // Counted from the rollout start, not from touchdown: a start at 100 and an exit at 145 give
    // 45 s.
    r.runway_occupancy_time_s = sample->ts - *r.rollout_start_ts;
    add_flag("runway_exit_detected");
    r.messages.emplace_back("Runway exit detected from rollout geometry/heading context.");
  }
}

// Compares with the heading at rollout start, not with the runway's. A start at 350 and a heading
// of 15 differ by 25, which just meets the default minimum.
bool RolloutEngine::has_exit_heading_change(std::optional<double> heading_deg) const {
  const std::optional<double> heading = normalized_heading(heading_deg);
  if (!heading || !rollout_start_heading_deg_) return false;
  return heading_delta_deg(*heading, *rollout_start_heading_deg_) >= thresholds->runway_exit_heading_change_min_deg;
}

void RolloutEngine::add_flag(const char* flag) {
  std::vector<std::string>& flags = report_->flags;
  if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.emplace_back(flag);
}

}  // namespace flyvane_v2::core
