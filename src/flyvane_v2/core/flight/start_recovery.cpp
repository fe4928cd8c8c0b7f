/*
 * Spots an aircraft that is already taxiing or rolling for takeoff while no flight is running, and
 * offers the user a start. Each offered sample goes through cheap gates first, then through a walk
 * over the buffered recent samples of the same source, which yields either no candidate or a
 * reason with a confidence. A candidate opens a prompt, and its answer starts a flight with or
 * without the buffer, disables further offers, or begins a cooldown. The disabled flag, the
 * cooldown and the open prompt live in the shared state and are tested again on the next sample.
 */
#include "flyvane_v2/core/flight/start_recovery.hpp"

#include <algorithm>
#include <utility>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/flight/flight_start_options.hpp"

namespace flyvane_v2::core {

namespace {

using RecoveryLimits = CockpitLauncherConstants;

// A fixed floor, not a named constant: the last speed of a late takeoff roll.
constexpr double kLateTakeoffRollFinalSpeedKts = 55.0;

std::string recovery_normalized(std::string_view value) { return text::to_lower(text::strip(value)); }

// The comparison is exact, so the caller has to pass a state already stripped and lowercased.
bool recovery_health_allowed(std::string_view health_state) {
  const auto& allowed = RecoveryLimits::START_RECOVERY_ALLOWED_HEALTH_STATES;
  return std::find(allowed.begin(), allowed.end(), health_state) != allowed.end();
}

// The route end from the form, else the sample's own value unchanged.
std::string route_end(std::string_view form_value, const core::TelemetrySample* sample,
                      std::optional<std::string> core::TelemetrySample::*field) {
  // A form value of " eddf " becomes "EDDF"; one of blanks alone counts as empty and falls through
  // to the sample.
  std::string value = text::to_upper(text::strip(form_value));
  if (!value.empty()) return value;
  if (sample == nullptr) return {};
  return (sample->*field).value_or(std::string());
}

}  // namespace

// For "late_takeoff_roll", "high", 12 and 34.5 the text is "Reason: late takeoff roll |
// Confidence: HIGH | Recent samples: 12 | Window: 34.5s".
std::string start_recovery_prompt_detail(std::string_view reason, std::string_view confidence,
                                         std::int64_t sample_count, double duration_sec) {
  std::string shown_reason(reason);
  std::replace(shown_reason.begin(), shown_reason.end(), '_', ' ');
  return "Reason: " + shown_reason + " | Confidence: " + text::to_upper(confidence) +
         " | Recent samples: " + std::to_string(sample_count) + " | Window: " + pyfloat::format_fixed(duration_sec, 1) +
         "s";
}

// An empty clock falls back to the monotonic one. The cooldown deadline is both set and tested
// with this clock, so the two readings share one origin.
StartRecovery::StartRecovery(StartRecoveryFlight& flight, StartRecoveryState& state, StartRecoveryReads reads,
                             FlightWindowPort window, iso_time::MonotonicClock clock)
    : flight_(flight),
      state_(state),
      reads_(reads),
      window_(std::move(window)),
      clock_(clock ? std::move(clock) : iso_time::MonotonicClock(iso_time::monotonic_seconds)) {}

// A partial or linked plan is enough by itself. Otherwise both route ends must be known, and each
// is resolved separately: a departure from the form and an arrival from the sample will do.
bool StartRecovery::_has_start_recovery_context(const core::TelemetrySample* sample) {
  const core::LauncherSettings settings = reads_.form._collect_settings_from_vars();
  const std::string status = reads_.plans.session_context_plan_status();
  if (status == "partial" || status == "linked") return true;
  return !route_end(settings.dep, sample, &core::TelemetrySample::departure_icao).empty() &&
         !route_end(settings.arr, sample, &core::TelemetrySample::arrival_icao).empty();
}

std::optional<StartRecoveryCandidate> StartRecovery::_evaluate_start_recovery_candidate(
    const core::TelemetrySample* sample, std::string_view source_key) {
  // The gates that need no walk over the buffer come first.
  if (sample == nullptr) return std::nullopt;
  if (flight_.flight_running() || flight_.session_active()) return std::nullopt;
  if (state_.disabled_for_session()) return std::nullopt;
  if (clock_() < state_.prompt_cooldown_until_mono()) return std::nullopt;
  // The prompt waits in the event loop, where further samples can still arrive; this keeps them
  // from opening a second one.
  if (state_.prompt_window().has_value()) return std::nullopt;
  if (!_has_start_recovery_context(sample)) return std::nullopt;
  // Only an explicit false in either flag rejects the sample. The engine count below is stricter:
  // an absent count rejects it too.
  if (sample->on_ground == false || sample->wow == false) return std::nullopt;
  if (!sample->engine_count_running || *sample->engine_count_running <= 0) return std::nullopt;
  const auto [health_state, stable_valid_packets] = reads_.sources.auto_source_health(source_key);
  if (!recovery_health_allowed(recovery_normalized(health_state))) return std::nullopt;
  if (stable_valid_packets < RecoveryLimits::AUTO_SOURCE_STABLE_VALID_PACKETS) return std::nullopt;

  const std::vector<PreStartEntry> windowed = flight_.start_recovery_entries(source_key, clock_());
  // Besides saving the walk, this ensures that front() and back() below have an entry to read, as
  // long as the minimum is above zero.
  if (static_cast<std::int64_t>(windowed.size()) < RecoveryLimits::START_RECOVERY_MIN_MOVING_SAMPLES) {
    return std::nullopt;
  }
  std::vector<double> speeds;
  speeds.reserve(windowed.size());
  std::int64_t moving = 0;
  std::int64_t takeoff_roll = 0;
  for (const PreStartEntry& entry : windowed) {
    // Skipped entries add no speed, so `speeds` can be shorter than `windowed` and its size is
    // checked again after the loop.
    if (!entry.sample) continue;
    const core::TelemetrySample& buffered = *entry.sample;
    // Airborne within the window: no forgotten start on the ground.
    if (buffered.on_ground == false || buffered.wow == false) return std::nullopt;
    // Ground speed is preferred and indicated airspeed is the fallback. With neither, the sample
    // counts as standing still, and a negative speed is raised to 0.
    const std::optional<double> raw = buffered.gs_kts ? buffered.gs_kts : buffered.ias_kts;
    const double speed = std::max(0.0, raw.value_or(0.0));
    speeds.push_back(speed);
    // The two counters are independent, and the samples they count need not be consecutive.
    if (speed >= RecoveryLimits::START_RECOVERY_TAXI_SPEED_KTS) ++moving;
    if (speed >= RecoveryLimits::START_RECOVERY_TAKEOFF_ROLL_SPEED_KTS) ++takeoff_roll;
  }
  const auto ground = static_cast<std::int64_t>(speeds.size());
  if (ground < RecoveryLimits::START_RECOVERY_MIN_MOVING_SAMPLES ||
      moving < RecoveryLimits::START_RECOVERY_MIN_MOVING_SAMPLES) {
    return std::nullopt;
  }
  // Entries without a sample still count; the duration spans the windowed entries' samples.
  const auto sample_ts = [](const PreStartEntry& entry) { return entry.sample ? entry.sample->ts : 0.0; };
  const double duration = std::max(0.0, sample_ts(windowed.back()) - sample_ts(windowed.front()));
  const auto count = static_cast<std::int64_t>(windowed.size());
  constexpr auto tail_length = static_cast<std::size_t>(RecoveryLimits::START_RECOVERY_MIN_TAKEOFF_SAMPLES);
  // `takeoff_roll` counts entries of `speeds`, so reaching the minimum also guarantees that
  // `speeds` holds at least tail_length values and the index below cannot wrap.
  if (takeoff_roll >= RecoveryLimits::START_RECOVERY_MIN_TAKEOFF_SAMPLES && speeds.size() >= 3) {
    const double first = speeds[speeds.size() - tail_length];
    const double last = speeds.back();
    // Only the two ends of the tail are compared. With a tail of three, 45, 50, 58 passes, since
    // 58 is above both 45 and the 55 floor; 60, 65, 50 has slowed down and falls through to taxi
    // movement.
    if (last > first && last >= kLateTakeoffRollFinalSpeedKts) {
      return StartRecoveryCandidate{"late_takeoff_roll", "high", count, duration};
    }
  }
  return StartRecoveryCandidate{"taxi_movement", "medium", count, duration};
}

void StartRecovery::_maybe_offer_start_recovery(const core::TelemetrySample* sample, std::string_view source_key) {
  const std::optional<StartRecoveryCandidate> candidate = _evaluate_start_recovery_candidate(sample, source_key);
  if (!candidate) return;
  std::string reason = recovery_normalized(candidate->reason);
  if (reason.empty()) reason = "unknown";
  std::string confidence = recovery_normalized(candidate->confidence);
  if (confidence.empty()) confidence = "medium";
  const std::int64_t sample_count = candidate->sample_count;
  const double duration_sec = std::max(0.0, candidate->duration_sec);
  const std::string counted = " confidence=" + confidence + " samples=" + std::to_string(sample_count);
  window_.log("start_recovery_candidate_detected reason=" + reason + counted);
  window_.log("start_recovery_prompt_shown reason=" + reason + counted);

  const std::string action = window_.ask_recovery(reason, confidence, sample_count, duration_sec);
  // The prompt waited in the event loop: the window may be closing and a flight may have
  // started meanwhile, so neither start answer may act on what it saw before.
  if (window_.gone()) return;
  // Only the two start answers are dropped when a flight is already active; disabling or ignoring
  // the prompt still takes effect.
  const bool start_answer = action == "start_with_buffer" || action == "start_now";
  if (start_answer && (flight_.flight_running() || flight_.session_active())) {
    window_.log("start_recovery_answer_dropped action=" + action + " reason=flight_already_active");
    return;
  }
  FlightStartOptions request;
  request.start_initiated_by = "client_start_recovery_prompt";
  request.start_recovery_reason = reason;
  request.start_recovery_confidence = confidence;
  if (action == "start_with_buffer") {
    window_.log("start_recovery_start_with_buffer_selected");
    // Entries that aged out while the prompt was open are not replayed.
    request.pre_start_buffer_used = true;
    request.pre_start_buffer_entries.emplace(flight_.start_recovery_replay_entries(clock_()));
    (void)flight_.start_flight(std::move(request));
  } else if (action == "start_now") {
    window_.log("start_recovery_start_now_selected");
    // The buffer is cleared only after the start succeeded, so a failed start does not discard the
    // collected samples here.
    if (flight_.start_flight(std::move(request))) {
      flight_.clear_pre_start_buffer_for_start("start_now_selected");
    }
  } else if (action == "disable") {
    window_.log("start_recovery_disabled_for_session");
    // From here on the evaluation returns early at its disabled check, for as long as the state
    // keeps this flag.
    state_.set_disabled_for_session(true);
  } else {
    window_.log("start_recovery_ignored");
    // Any answer not matched above lands here. The clock is read after the prompt closed, so a
    // prompt opened at 100 and dismissed at 130 counts its cooldown from 130.
    state_.set_prompt_cooldown_until_mono(clock_() + RecoveryLimits::START_RECOVERY_PROMPT_COOLDOWN_SEC);
  }
}

}  // namespace flyvane_v2::core
