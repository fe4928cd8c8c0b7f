/*
 * Turns the session runtime's touchdown data into at most one positive or negative verdict per
 * landing attempt. reaction_view_of gathers the inputs into a view, and
 * LandingReactionGate::observe is polled with such views: it names the attempt by a key, ties it
 * to a touchdown clock, waits out the delay and then lets classify_landing judge the metrics. An
 * attempt that cannot be judged ends in skip_, which queues a record for drain_events and marks
 * the key consumed. Scope, pending key and consumed keys carry over between calls, so observe must
 * be called again between the touchdown and its deadline.
 */
#include "flyvane_v2/core/reactions/passenger_reactions.hpp"

#include <algorithm>
#include <cmath>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::core {

// Both limits must hold for POSITIVE: -180 fpm at 1.1 g passes, while -230 fpm exactly or 1.25 g
// exactly is already NEGATIVE. Anything but "high" confidence in both metrics gives no verdict.
std::string_view classify_landing(std::optional<double> fpm, std::optional<double> landing_g,
                                  std::string_view fpm_confidence, std::string_view g_confidence) {
  if (fpm_confidence != "high" || g_confidence != "high") return NOT_EVALUATED;
  if (!fpm || !landing_g) return NOT_EVALUATED;
  const double rate = *fpm;
  const double g = *landing_g;
  // A descent rate is negative here, so zero or a climb is taken as an unusable measurement, not
  // as a soft landing.
  if (!std::isfinite(rate) || !std::isfinite(g) || rate >= 0.0 || g <= 0.0) return NOT_EVALUATED;
  return (-rate < 230.0 && g < 1.25) ? POSITIVE : NEGATIVE;
}

ReactionRuntimeView reaction_view_of(const SessionTelemetryRuntimeState& runtime) {
  ReactionRuntimeView view;
  view.session_active = runtime.identity().session_active;
  view.current_session_id = runtime.identity().current_session_id.value_or("");
  view.touchdown_ts = runtime.touchdown().touchdown_ts;
  view.landing_attempt_count = runtime.touchdown().landing_attempts ? runtime.touchdown().landing_attempts->size() : 0;
  if (const auto& sample = runtime.intake().latest_telemetry_sample) {
    // A flag the sample does not carry reads as false, so only a flag that is set can end an
    // attempt.
    view.latest_sample = ReactionSampleView{
        .ts = sample->ts,
        .source_instance_id = sample->source_instance_id,
        .source_generation = sample->source_generation,
        .aircraft_identity_generation = sample->aircraft_identity_generation,
        .profile_generation = sample->profile_generation,
        .replay_active = sample->replay_active.value_or(false),
        .slew_active = sample->slew_active.value_or(false),
        .aircraft_loading = sample->aircraft_loading.value_or(false),
        .track_rebase = sample->track_rebase.value_or(false),
        .paused = sample->paused.value_or(false),
    };
  }
  // Set even when the value below is absent: the gate then skips the attempt as
  // "accepted_clock_missing" and does not start a clock of its own.
  view.offers_touchdown_accepted_mono = true;
  view.touchdown_accepted_mono = runtime.touchdown().touchdown_accepted_mono;
  view.detected_phase = runtime.phase().detected_phase;
  view.touchdown_ground_state = runtime.touchdown().touchdown_ground_state.value_or(false);
  view.post_touchdown_airborne = runtime.post_touchdown_airborne_start_ts().has_value();
  view.touchdown_bounce_count = runtime.touchdown_bounce_count();
  view.final_landing_continuity_snapshot = [&runtime] { return runtime.final_landing_continuity_snapshot(); };
  // Points into the runtime's own record, so it is valid only while that record stays in place;
  // null raises no objection in the gate.
  view.touchdown_g_field_authority =
      runtime.touchdown().touchdown_g_field_authority ? &*runtime.touchdown().touchdown_g_field_authority : nullptr;
  view.touchdown_fpm = runtime.touchdown().touchdown_fpm;
  view.touchdown_g = runtime.touchdown().touchdown_g;
  view.touchdown_fpm_confidence = runtime.touchdown().touchdown_fpm_confidence.value_or("");
  view.touchdown_g_confidence = runtime.touchdown().touchdown_g_confidence.value_or("");
  return view;
}

std::string reaction_session_ref(std::string_view session_id) { return sha256_hex(session_id).substr(0, 16); }

// An empty clock falls back to the process's monotonic one. A given clock must share its time base
// with touchdown_accepted_mono, since observe subtracts one from the other.
LandingReactionGate::LandingReactionGate(iso_time::MonotonicClock clock)
    : clock_(clock ? std::move(clock) : iso_time::MonotonicClock(&iso_time::monotonic_seconds)) {}

double LandingReactionGate::now_() const { return clock_(); }

bool LandingReactionGate::consumed_(const AttemptKey& key) const {
  return std::find(consumed_keys_.begin(), consumed_keys_.end(), key) != consumed_keys_.end();
}

// The oldest key drops out at capacity, so the list stays short enough for the linear search in
// consumed_.
void LandingReactionGate::remember_(const AttemptKey& key) {
  if (consumed_(key)) return;
  if (consumed_keys_.size() >= CONSUMED_CAPACITY) consumed_keys_.pop_front();
  consumed_keys_.push_back(key);
}

// Does nothing without a key or for a consumed one, so repeated calls for an ended attempt add no
// further record.
void LandingReactionGate::skip_(const std::optional<AttemptKey>& key, std::string_view reason) {
  if (!key || consumed_(*key)) return;
  Json record = Json::object();
  record["status"] = "REACTION_SKIPPED";
  record["reason"] = std::string(reason);
  record["session_ref"] = reaction_session_ref(std::get<0>(*key));
  record["attempt"] = std::get<1>(*key);
  record["touchdown_ts"] = std::get<2>(*key);
  record["delay_monotonic_s"] = nullptr;
  // The delay stays null when no touchdown clock was bound or the difference is not finite.
  if (touchdown_monotonic_) {
    const double delay = now_() - *touchdown_monotonic_;
    if (std::isfinite(delay)) record["delay_monotonic_s"] = pyfloat::round_to(delay, 3);
  }
  if (events_.size() >= EVENTS_CAPACITY) events_.pop_front();
  events_.push_back(std::move(record));
  remember_(*key);
}

// Returns of two kinds follow: a plain NOT_EVALUATED leaves the attempt open for the next call,
// one after skip_ ends it. With a touchdown accepted at 100.0 on the monotonic clock, the verdict
// can come from 110.0 to 115.0; a call at 115.1 finds the deadline expired.
std::string_view LandingReactionGate::observe(const ReactionRuntimeView& runtime, std::string_view profile,
                                              bool enabled) {
  if (!runtime.session_active) {
    skip_(pending_key_, "session_inactive");
    return NOT_EVALUATED;
  }
  const std::string& session = runtime.current_session_id;
  if (session.empty()) return NOT_EVALUATED;
  // The attempt under way is numbered one past those already recorded: with none recorded it is
  // attempt 1.
  const auto attempt = static_cast<std::int64_t>(runtime.landing_attempt_count) + 1;
  // A touchdown time that is not a finite number cannot name an attempt.
  std::optional<AttemptKey> key;
  if (runtime.touchdown_ts && std::isfinite(*runtime.touchdown_ts)) key.emplace(session, attempt, *runtime.touchdown_ts);

  if (!enabled) {
    if (key) {
      // Kept apart from the consumed list, so enabling reactions again does not revive this
      // attempt.
      blocked_attempt_ = key;
      skip_(key, "disabled");
    }
    return NOT_EVALUATED;
  }

  const std::optional<ReactionSampleView>& sample = runtime.latest_sample;
  Scope scope{session,
              std::string(profile),
              sample ? sample->source_instance_id : std::nullopt,
              sample ? sample->source_generation : std::nullopt,
              sample ? sample->aircraft_identity_generation : std::nullopt,
              sample ? sample->profile_generation : std::nullopt};
  // The pending attempt is skipped before its clock is reset, so that its record still shows the
  // delay. On the first call scope_ is empty, and a touchdown already present is not blocked.
  if (scope != scope_) {
    skip_(pending_key_, "scope_changed");
    if (scope_ && key) {
      blocked_attempt_ = key;
      skip_(key, "scope_changed");
    }
    scope_ = std::move(scope);
    pending_key_.reset();
    touchdown_monotonic_.reset();
  }

  if (!key) {
    skip_(pending_key_, "touchdown_context_lost");
    return NOT_EVALUATED;
  }
  if (key == blocked_attempt_ || consumed_(*key)) return NOT_EVALUATED;

  if (key != pending_key_) {
    pending_key_ = key;
    touchdown_monotonic_.reset();
    if (runtime.offers_touchdown_accepted_mono) {
      if (!runtime.touchdown_accepted_mono) {
        skip_(key, "accepted_clock_missing");
        return NOT_EVALUATED;
      }
      touchdown_monotonic_ = *runtime.touchdown_accepted_mono;
      if (!std::isfinite(*touchdown_monotonic_)) {
        skip_(key, "accepted_clock_invalid");
        return NOT_EVALUATED;
      }
    } else {
      // Without an accepted clock the delay counts from the first call that saw this touchdown.
      touchdown_monotonic_ = now_();
    }
  }
  if (!touchdown_monotonic_) return NOT_EVALUATED;

  const double delay = now_() - *touchdown_monotonic_;
  // Tested before the conditions that merely wait, so an attempt held up by any of them still
  // ends.
  if (delay > REACTION_DELAY_SECONDS + MAX_REACTION_LATENESS_SECONDS) {
    skip_(key, "deadline_expired");
    return NOT_EVALUATED;
  }
  if (!sample || !sample->ts) return NOT_EVALUATED;
  if (sample->replay_active || sample->slew_active || sample->aircraft_loading || sample->track_rebase) {
    skip_(key, "source_replay_slew_loading_or_rebase");
    return NOT_EVALUATED;
  }
  if (sample->paused) {
    skip_(key, "paused");
    return NOT_EVALUATED;
  }
  if (runtime.detected_phase != "rollout" && runtime.detected_phase != "taxi_in") return NOT_EVALUATED;
  if (!runtime.touchdown_ground_state) return NOT_EVALUATED;
  if (runtime.post_touchdown_airborne) return NOT_EVALUATED;
  if (runtime.touchdown_bounce_count != 0) {
    skip_(key, "bounce");
    return NOT_EVALUATED;
  }
  const double age = *sample->ts - std::get<2>(*key);
  if (!std::isfinite(age) || age < 0.0) {
    skip_(key, "measurement_clock_invalid");
    return NOT_EVALUATED;
  }
  // Two clocks must agree that time has passed: the monotonic delay and the telemetry's own time
  // since touchdown. A delay of 10.4 s with a sample only 5.2 s past touchdown keeps waiting.
  if (delay < REACTION_DELAY_SECONDS || age < 6.0) return NOT_EVALUATED;

  const std::optional<Json> continuity =
      runtime.final_landing_continuity_snapshot ? runtime.final_landing_continuity_snapshot() : std::nullopt;
  if (!continuity || !continuity->is_object() || !continuity->contains("state") ||
      (*continuity)["state"] != "verified") {
    skip_(key, "continuity_unverified");
    return NOT_EVALUATED;
  }
  // Only an explicit boolean false rejects the g value; a missing record or a "fresh" of another
  // type lets it through.
  if (const Json* authority = runtime.touchdown_g_field_authority; authority != nullptr && authority->is_object()) {
    const auto fresh = authority->find("fresh");
    if (fresh != authority->end() && fresh->is_boolean() && !fresh->get<bool>()) {
      skip_(key, "touchdown_g_stale");
      return NOT_EVALUATED;
    }
  }
  const std::string_view result = classify_landing(runtime.touchdown_fpm, runtime.touchdown_g,
                                                   runtime.touchdown_fpm_confidence, runtime.touchdown_g_confidence);
  if (result == NOT_EVALUATED) {
    skip_(key, "metrics_invalid_or_low_confidence");
  } else {
    remember_(*key);
  }
  // Updated for unusable metrics too, but not by the earlier exits.
  last_delay_seconds_ = delay;
  return result;
}

std::vector<Json> LandingReactionGate::drain_events() {
  // The records are moved out, which leaves hollow elements behind until the clear below.
  std::vector<Json> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  return out;
}

}  // namespace flyvane_v2::core
