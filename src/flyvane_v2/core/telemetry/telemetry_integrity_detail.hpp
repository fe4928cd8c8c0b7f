// The integrity tracker's private state and helpers, shared by its sources and its tests.
// Not part of the public surface: include telemetry_integrity.hpp elsewhere.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"

namespace flyvane_v2::core {
class SampleFieldFreshness;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core::integrity_detail {

using Observation = TelemetryClockObservation;
// Stored observations are shared, never copied: anchors, candidates and confirmations
// keep the very record observe built.
using ObservationPtr = std::shared_ptr<const Observation>;

// ---- numeric and text helpers (total: unusable input is an absent result) ----

// A finite double: numbers, booleans as 1.0/0.0, ASCII number text; NaN and infinities absent.
[[nodiscard]] std::optional<double> finite(const Json& value);
[[nodiscard]] std::optional<double> finite(const std::optional<double>& value);
[[nodiscard]] std::optional<double> finite(double value);
// A non-negative integer: no booleans; reals truncated toward zero; ASCII integer text;
// beyond int64 or negative is absent.
[[nodiscard]] std::optional<std::int64_t> optional_int(const Json& value);
[[nodiscard]] std::optional<std::int64_t> optional_int(const std::optional<std::int64_t>& value);
// Trimmed text of a truthy value; absent when that is empty.
[[nodiscard]] std::optional<std::string> clean_text(const Json& value);
[[nodiscard]] std::optional<std::string> clean_text(const std::optional<std::string>& value);
// Great-circle distance in NM on a sphere of 3440.065 NM (the tracker's own form).
[[nodiscard]] double haversine_nm(double lat1, double lon1, double lat2, double lon2);
// "invalid_coordinate", "invalid_coordinate_sentinel" or absent; a value is "given" when set.
[[nodiscard]] std::optional<std::string_view> coordinate_reason(const std::optional<double>& lat,
                                                                const std::optional<double>& lon);
// "1970-01-01T00:00:01.500000Z"; absent when the calendar cannot hold the epoch.
[[nodiscard]] std::optional<std::string> utc_text(const std::optional<double>& epoch);
// round(x, n) of an optional real.
[[nodiscard]] std::optional<double> rounded(const std::optional<double>& value, int places);

// Size in bytes of pyjson's text with ", " / ": ", ASCII escapes and Infinity tokens.
[[nodiscard]] std::size_t measured_size(const Json& value, bool sort_keys);

// ---- air/ground ----

struct FreshnessEntry {
  bool fresh = true;
  std::optional<double> age_sec;
};
[[nodiscard]] FreshnessEntry freshness_entry(const TelemetrySample& sample, std::initializer_list<std::string_view> keys);
// The same through a view of the sample's map made once: the air/ground evidence asks three groups.
[[nodiscard]] FreshnessEntry freshness_entry(SampleFieldFreshness& freshness, std::initializer_list<std::string_view> keys);

// ---- boundaries, clock and position tests ----

struct ValidatedRate {
  double rate = 1.0;
  bool valid = false;
};
[[nodiscard]] ValidatedRate validated_sim_rate(const std::optional<double>& value);

struct ClockStep {
  double logical_delta = 0.0;
  ClockState clock_state = ClockState::running;
  std::string_view confidence;
  std::string_view reason;
};
[[nodiscard]] ClockStep logical_delta(const std::optional<double>& source_delta, const std::optional<double>& wall_delta,
                                      const std::optional<double>& observed_rate, double reported_rate, bool rate_valid);

[[nodiscard]] std::optional<std::string_view> source_boundary_reason(const Observation* previous,
                                                                     const Observation& current);
[[nodiscard]] std::optional<std::string_view> aircraft_reload_boundary(const Observation* previous,
                                                                       const Observation& current);
[[nodiscard]] bool source_clock_jump(const std::optional<double>& source_delta, const std::optional<double>& wall_delta,
                                     double reported_rate);

struct PositionMetrics {
  std::optional<double> distance_nm;
  std::optional<double> implied_speed_kts;
};
[[nodiscard]] PositionMetrics position_metrics(const Observation* previous, const Observation& current,
                                               double logical_delta);
[[nodiscard]] bool ground_like(const Observation& observation);
[[nodiscard]] double position_limit_kts(const Observation* previous, const Observation& current);
[[nodiscard]] bool position_is_teleport(const Observation* previous, const Observation& current,
                                        const std::optional<double>& implied_speed);
[[nodiscard]] bool position_continuous(const Observation& previous, const Observation& current, double wall_delta,
                                       double reported_rate);
[[nodiscard]] std::int64_t observation_sequence(const Observation& observation);
[[nodiscard]] std::optional<std::string> source_instance_fingerprint(const std::optional<std::string>& value);
[[nodiscard]] Json observation_summary(const Observation& observation, const std::optional<double>& logical_timestamp,
                                       std::string_view integrity_decision);

// ---- the tracker's state ----

struct DynamicFingerprint {
  std::optional<double> lat, lon, radio_alt_ft, alt_agl_ft, gs_kts, ias_kts, vs_fpm;
  std::optional<bool> on_ground, wow;
  bool operator==(const DynamicFingerprint&) const = default;
};
[[nodiscard]] DynamicFingerprint dynamic_fingerprint(const Observation& observation);


struct TeleportCandidate {
  ObservationPtr trusted_anchor;
  ObservationPtr trigger;
  double trigger_logical_timestamp = 0.0;
  std::int64_t trigger_sequence = 0;
  double displacement_nm = 0.0;
  double implied_speed_kts = 0.0;  // infinite for a jump in no credited time
  double threshold_kts = 0.0;
  std::string reason = "position_discontinuity";
  std::deque<ObservationPtr> confirmations;  // the newest maximum_confirmation_summaries
  std::int64_t subsequent_valid_samples = 0;
};

// Two positive elapsed simulator seconds from `earlier` to `later`, or absent.
[[nodiscard]] std::optional<double> positive_elapsed(const Observation& earlier, const Observation& later,
                                                     double reported_rate);
[[nodiscard]] Json compact_teleport_diagnostic(const Json& item);

enum class FreezeState : std::uint8_t { none, candidate, confirmed, recovered };

// Every field a construction or reset sets, in that order.
struct IntegrityState {
  TeleportConfirmationPolicy teleport_policy;
  std::optional<std::string> session_id;
  ObservationPtr previous;
  std::optional<double> logical_timestamp;
  std::int64_t track_segment_id = 1;
  std::int64_t event_sequence = 0;
  std::deque<TelemetryDiscontinuityEvent> recent_events;
  ReasonCounts rejection_counters;
  ReasonCounts recovery_counters;
  ReasonCounts discontinuity_counters;
  std::optional<TelemetryIntegrityDecision> last_decision;
  std::optional<double> last_accepted_monotonic;
  ObservationPtr recovery_anchor;
  std::optional<std::string> recovery_reason;
  std::int64_t recovery_streak = 0;
  std::int64_t resume_warmup_remaining = 0;
  bool pause_active = false;
  bool replay_active = false;
  bool loading_active = false;
  std::int64_t freeze_repeat_count = 0;
  bool freeze_confirmed = false;
  std::optional<DynamicFingerprint> last_dynamic_fingerprint;
  double segment_distance_nm = 0.0;
  double cumulative_distance_nm = 0.0;
  std::int64_t accepted_distance_leg_count = 0;
  std::int64_t rejected_distance_leg_count = 0;
  ReasonCounts distance_rejection_counters;
  std::optional<double> last_accepted_leg_distance_nm;
  std::optional<std::string> skip_next_distance_leg_reason;
  std::optional<TeleportCandidate> teleport_candidate;
  std::deque<Json> teleport_decisions;  // candidate diagnostic records, oldest first
  std::int64_t teleport_suspected_count = 0;
  std::int64_t teleport_confirmed_count = 0;
  std::int64_t teleport_rejected_count = 0;
  std::optional<Json> last_confirmed_teleport;
  std::optional<std::string> last_confirmed_episode_id;
  bool candidate_recovered_current = false;

  std::function<double()> monotonic_clock;
  std::function<double()> wall_clock;

  // Capacity of teleport_decisions, fixed when the state is built.
  [[nodiscard]] std::size_t decision_history_capacity() const noexcept;
  [[nodiscard]] double logical_or_zero() const noexcept { return logical_timestamp.value_or(0.0); }
};

// The arguments of the one decision assembly step.
struct DecisionArguments {
  ContinuityAction action = ContinuityAction::hold;
  ClockState clock_state = ClockState::unknown;
  StreamState stream_state = StreamState::degraded;
  std::string_view reason{};
  std::string_view confidence{};
  std::optional<double> source_delta{};
  std::optional<double> wall_delta{};
  double logical_delta = 0.0;
  std::optional<double> observed_rate{};
  std::optional<double> reported_rate{};
  bool lifecycle = false;
  bool backend = false;
  bool track = false;
  bool previous_safe = false;
  std::optional<double> distance_nm{};
  std::optional<double> implied_speed{};
  bool track_rebase = false;
  std::int64_t recovery_required_samples = 0;
  std::string_view event{};  // empty: no material event
};

[[nodiscard]] TelemetryIntegrityDecision make_decision(IntegrityState& state, const Observation& observation,
                                                       const DecisionArguments& arguments);
void record_material_event(IntegrityState& state, const Observation& observation, std::string_view event,
                           std::string_view reason, ClockState clock_state, StreamState stream_state,
                           ContinuityAction action = ContinuityAction::hold);
[[nodiscard]] FreezeState payload_freeze_state(IntegrityState& state, const Observation* previous,
                                               const Observation& current,
                                               const std::optional<double>& source_delta);

// Recovery.
void begin_recovery(IntegrityState& state, const ObservationPtr& observation, std::string_view reason);
[[nodiscard]] TelemetryIntegrityDecision recovery_decision(IntegrityState& state, const ObservationPtr& observation,
                                                           const std::optional<double>& source_delta,
                                                           const std::optional<double>& wall_delta,
                                                           const std::optional<double>& observed_rate,
                                                           const std::optional<double>& reported_rate);

// Teleport candidates.
void begin_teleport_candidate(IntegrityState& state, const ObservationPtr& trusted_anchor,
                              const ObservationPtr& trigger, double trigger_logical_timestamp,
                              const std::optional<double>& distance_nm, const std::optional<double>& implied_speed_kts,
                              double threshold_kts);
[[nodiscard]] std::optional<TelemetryIntegrityDecision> evaluate_teleport_candidate(
    IntegrityState& state, const ObservationPtr& observation, const std::optional<double>& source_delta,
    const std::optional<double>& wall_delta, double logical_delta, const std::optional<double>& observed_rate,
    const std::optional<double>& reported_rate);
[[nodiscard]] std::string episode_identity_material(const IntegrityState& state, const TeleportCandidate& candidate);
[[nodiscard]] std::string episode_identity(const IntegrityState& state, const TeleportCandidate& candidate);
[[nodiscard]] Json candidate_diagnostic(const TeleportCandidate& candidate,
                                        std::string_view decision, const std::optional<std::string_view>& final_reason,
                                        const Observation* final_observation,
                                        const std::optional<std::string>& episode_id);
void finalize_teleport_candidate(IntegrityState& state, std::string_view decision, std::string_view final_reason,
                                 const Observation* final_observation,
                                 const std::optional<std::string>& episode_id = std::nullopt);
void reject_teleport_candidate(IntegrityState& state, std::string_view final_reason,
                               const Observation* final_observation);

// The continuity decision.
[[nodiscard]] TelemetryIntegrityDecision decide(IntegrityState& state, const ObservationPtr& observation,
                                                const std::optional<std::string_view>& coordinate_reason);
// The observation observe builds from a sample and its arguments.
[[nodiscard]] Observation build_observation(const IntegrityState& state, const TelemetrySample& sample,
                                            const TelemetryObserveArguments& arguments);

}  // namespace flyvane_v2::core::integrity_detail
