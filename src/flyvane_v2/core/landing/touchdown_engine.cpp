/*
 * Turns a stream of ground and height readings into one touchdown and at most one bounce, written
 * into a single shared report. Each sample first updates the streak counters, then goes either to
 * touchdown detection or, once a touchdown stands, to bounce detection. A ground contact is held
 * as a candidate until enough ground samples follow, so the reported time is that of the contact,
 * not of the confirmation. The steps compare the current sample with the previous one, so samples
 * must arrive in time order.
 */
#include "flyvane_v2/core/landing/touchdown_engine.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "flyvane_v2/core/landing/landing_sample_readers.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

using landing_detail::ground_state;
using landing_detail::height_above_ground;

// The report exists from construction on, so it can be read before the first sample.
TouchdownEngine::TouchdownEngine(std::shared_ptr<TouchdownThresholds> thresholds_in)
    : thresholds(thresholds_in ? std::move(thresholds_in) : std::make_shared<TouchdownThresholds>()),
      report_(std::make_shared<TouchdownReport>()) {}

const std::shared_ptr<TouchdownReport>& TouchdownEngine::report() const { return report_; }

const std::shared_ptr<TouchdownReport>& TouchdownEngine::update(const std::shared_ptr<const TelemetrySample>& sample) {
  if (!sample) throw std::invalid_argument("touchdown update needs a sample");
  const std::optional<bool> ground = ground_state(*sample);
  const auto [marker_alt_ft, marker_source] = height_above_ground(*sample);
  // Stops at touchdown, so a later hop cannot replace the descent rate that led to it.
  if (!report_->touchdown_detected) track_airborne_descent_rate_source(*sample, ground, marker_alt_ft);
  // Must run before detection, which recognises a new contact by a ground streak of exactly 1.
  update_transition_counters(ground);
  if (report_->touchdown_detected) {
    update_bounce_detection(*sample, ground, marker_alt_ft);
  } else {
    update_touchdown_detection(sample, ground, marker_alt_ft, marker_source);
  }
  // Stored last because the steps above still need the previous sample and its ground state.
  last_sample_ = sample;
  last_ground_state_ = ground;
  return report_;
}

void TouchdownEngine::update_transition_counters(std::optional<bool> ground) {
  if (!ground) {
    // An unknown state breaks the evidence: after air, air, unknown, ground, the airborne count
    // before contact is 0 and no candidate is made.
    airborne_streak_ = 0;
    ground_streak_ = 0;
    airborne_streak_before_ground_ = 0;
    touchdown_candidate_.reset();
  } else if (!*ground) {
    ++airborne_streak_;
    ground_streak_ = 0;
    touchdown_candidate_.reset();
  } else {
    if (last_ground_state_ == true) {
      ++ground_streak_;
    } else {
      // Saved before the airborne streak is cleared below, as detection needs its length at
      // contact.
      airborne_streak_before_ground_ = airborne_streak_;
      ground_streak_ = 1;
    }
    airborne_streak_ = 0;
  }
}

void TouchdownEngine::track_airborne_descent_rate_source(const TelemetrySample& sample, std::optional<bool> ground,
                                                         std::optional<double> marker_alt_ft) {
  if (ground != false) return;
  if (!sample.vs_fpm || !(*sample.vs_fpm < 0.0)) return;
  // A sample without a height passes and may still supply the rate.
  if (marker_alt_ft && *marker_alt_ft > thresholds->touchdown_rate_near_ground_max_agl_ft) return;
  last_airborne_descent_rate_sample_ = AirborneDescentRateSample{sample.ts, *sample.vs_fpm};
}

void TouchdownEngine::update_touchdown_detection(const std::shared_ptr<const TelemetrySample>& sample,
                                                 std::optional<bool> ground, std::optional<double> marker_alt_ft,
                                                 const std::string& marker_source) {
  if (ground != true) {
    touchdown_candidate_.reset();
    return;
  }
  const TouchdownThresholds& t = *thresholds;
  if (ground_streak_ == 1) {
    // With the default of 2, a single airborne sample between ground samples is dropped without a
    // message.
    if (airborne_streak_before_ground_ < t.touchdown_min_airborne_samples) {
      touchdown_candidate_.reset();
      return;
    }
    std::optional<double> pre_g;
    if (last_sample_ && last_sample_->vertical_g) pre_g = *last_sample_->vertical_g;
    // Descent context and the earlier g are taken now, while the previous sample is still the one
    // before contact; by confirmation it may be a ground sample.
    touchdown_candidate_ =
        Candidate{sample, marker_alt_ft, marker_source, descent_context_ok(*sample, marker_alt_ft), pre_g};
  }
  if (!touchdown_candidate_) return;
  if (ground_streak_ < t.touchdown_confirm_ground_samples) return;
  if (!touchdown_candidate_->descent_context_ok) {
    add_rejection("Touchdown rejected: no descent context before ground contact.");
    touchdown_candidate_.reset();
    return;
  }
  // A missing height does not reject; exactly 15.0 ft at the default limit is still accepted.
  if (touchdown_candidate_->alt_ft && *touchdown_candidate_->alt_ft > t.touchdown_max_agl_ft) {
    add_rejection("Touchdown rejected: ground transition above touchdown AGL context window.");
    touchdown_candidate_.reset();
    return;
  }
  const Candidate candidate = std::move(*touchdown_candidate_);
  touchdown_candidate_.reset();
  confirm_touchdown(candidate);
}

// Accepts a sink rate on the contact sample or the one before, else a height loss between them.
// With the defaults, -100 fpm passes and -99 does not; without such a rate, 10.0 ft followed by
// 9.5 ft is just enough.
bool TouchdownEngine::descent_context_ok(const TelemetrySample& sample, std::optional<double> marker_alt_ft) const {
  const double m = std::abs(thresholds->touchdown_min_descent_fpm);
  if (sample.vs_fpm && *sample.vs_fpm <= -m) return true;
  if (last_sample_ && last_sample_->vs_fpm && *last_sample_->vs_fpm <= -m) return true;
  if (marker_alt_ft && last_sample_) {
    const std::optional<double> previous = height_above_ground(*last_sample_).first;
    if (!previous) return false;
    return *marker_alt_ft <= *previous - thresholds->touchdown_min_altitude_drop_ft;
  }
  return false;
}

void TouchdownEngine::confirm_touchdown(const Candidate& candidate) {
  TouchdownReport& r = *report_;
  r.touchdown_detected = true;
  r.touchdown_ts = candidate.sample->ts;
  r.touchdown_sample = candidate.sample;
  r.touchdown_rate_fpm = resolve_touchdown_rate(*candidate.sample, candidate.sample->ts);
  r.vertical_g = resolve_vertical_g(*candidate.sample, candidate.pre_touchdown_vertical_g);
  r.touchdown_alt_ft = candidate.alt_ft;
  r.touchdown_altitude_source =
      candidate.alt_ft ? std::optional<std::string>(candidate.alt_source) : std::optional<std::string>();
  add_flag("touchdown_detected");
  if (!candidate.alt_ft) {
    r.messages.emplace_back("Touchdown detected from ground transition without radio/AGL altitude context.");
  }
  bounce_monitoring_ = true;
}

// Prefers the last descending airborne sample near the ground, as long as it is no older than the
// limit at contact, and otherwise takes the contact sample's own rate, which may be absent. By
// default a rate from 8.0 s before is used, one from 8.1 s before is not.
std::optional<double> TouchdownEngine::resolve_touchdown_rate(const TelemetrySample& sample,
                                                              double touchdown_ts) const {
  if (last_airborne_descent_rate_sample_) {
    const double age = touchdown_ts - last_airborne_descent_rate_sample_->ts;
    if (age >= 0.0 && age <= thresholds->touchdown_rate_source_max_age_seconds) {
      return last_airborne_descent_rate_sample_->vs_fpm;
    }
  }
  return sample.vs_fpm;
}

std::optional<double> TouchdownEngine::resolve_vertical_g(const TelemetrySample& sample,
                                                          std::optional<double> fallback_vertical_g) const {
  if (sample.vertical_g) return sample.vertical_g;
  if (fallback_vertical_g) return fallback_vertical_g;
  // This is the sample before the confirming one; if three ground samples are required, it is the
  // second of them.
  if (last_sample_ && last_sample_->vertical_g) return last_sample_->vertical_g;
  return std::nullopt;
}

void TouchdownEngine::update_bounce_detection(const TelemetrySample& sample, std::optional<bool> ground,
                                              std::optional<double> marker_alt_ft) {
  TouchdownReport& r = *report_;
  const TouchdownThresholds& t = *thresholds;
  if (!bounce_monitoring_ || r.bounce_detected) return;
  if (!r.touchdown_ts) {
    bounce_monitoring_ = false;
    return;
  }
  const double elapsed = sample.ts - *r.touchdown_ts;
  // The window limits only when a bounce may start. By default, after a touchdown at 100 s, a
  // lift-off at 119 s can still be completed at 122 s.
  if (!bounce_airborne_start_ts_ && elapsed > t.bounce_monitor_window_seconds) {
    bounce_monitoring_ = false;
    return;
  }
  // An unknown state leaves the bounce counts as they are, unlike the streak counters.
  if (!ground) return;
  if (!*ground) {
    if (!is_bounce_reairborne_sample(sample, marker_alt_ft)) return;
    if (!bounce_airborne_start_ts_) {
      bounce_airborne_start_ts_ = sample.ts;
      bounce_airborne_samples_ = 1;
      bounce_retouch_streak_ = 0;
      bounce_retouch_ts_.reset();
    } else {
      ++bounce_airborne_samples_;
    }
    if (sample.ts - *bounce_airborne_start_ts_ > t.bounce_max_airborne_seconds) bounce_monitoring_ = false;
    return;
  }
  if (!bounce_airborne_start_ts_) return;
  // Keeps the first ground sample after lift-off, so the reported bounce time is not the later
  // confirming one.
  if (bounce_retouch_streak_ == 0) bounce_retouch_ts_ = sample.ts;
  ++bounce_retouch_streak_;
  // Checked on ground samples too, so confirmation must fall within the limit: with the defaults,
  // lift-off at 110 s and ground at 115.5 s and 116.2 s give no bounce, as 6.2 exceeds 6.0.
  if (sample.ts - *bounce_airborne_start_ts_ > t.bounce_max_airborne_seconds) {
    bounce_monitoring_ = false;
    return;
  }
  if (bounce_airborne_samples_ >= t.bounce_reairborne_min_samples &&
      bounce_retouch_streak_ >= t.bounce_retouchdown_min_samples) {
    r.bounce_detected = true;
    r.bounce_touchdown_ts = bounce_retouch_ts_;
    add_flag("bounce");
    r.messages.emplace_back("Bounce detected: post-touchdown re-airborne segment followed by second touchdown.");
    bounce_monitoring_ = false;
  }
}

// One sign suffices: height above ground, height gained since touchdown, or climb rate. By
// default, after a touchdown at 0.5 ft, 2.5 ft counts although it is below the 3.0 ft limit;
// without a height only the climb rate can decide.
bool TouchdownEngine::is_bounce_reairborne_sample(const TelemetrySample& sample,
                                                  std::optional<double> marker_alt_ft) const {
  const TouchdownThresholds& t = *thresholds;
  if (marker_alt_ft && *marker_alt_ft >= t.bounce_min_reairborne_agl_ft) return true;
  if (marker_alt_ft && report_->touchdown_alt_ft &&
      *marker_alt_ft >= *report_->touchdown_alt_ft + t.bounce_min_reairborne_alt_delta_ft) {
    return true;
  }
  return sample.vs_fpm && *sample.vs_fpm >= t.bounce_min_reairborne_climb_fpm;
}

void TouchdownEngine::add_flag(const char* flag) {
  std::vector<std::string>& flags = report_->flags;
  if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.emplace_back(flag);
}

void TouchdownEngine::add_rejection(const char* message) {
  // Has its own counter, so other messages in the report do not use up the limit.
  if (rejection_messages_ >= MAX_REJECTION_MESSAGES) return;
  ++rejection_messages_;
  report_->messages.emplace_back(message);
}

}  // namespace flyvane_v2::core
