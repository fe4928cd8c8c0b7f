// Telemetry lifecycle integrity: every normalised sample is judged here before it may move
// the flight lifecycle, the backend stream or the track. Pure code for the Tk thread: no
// I/O, no threads, no locks; the system clocks are read only when a caller gives no usable
// receive time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The intake arguments hold loosely typed values ("any") by value.
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;

// ---- vocabularies: a verdict outside them cannot be built ----

enum class ClockState : std::uint8_t {
  running,
  accelerated,
  paused_explicit,
  paused_inferred,  // consumers test for it; no rule of the tracker assigns it
  slew_reposition,
  loading,
  source_clock_rewind,
  source_clock_jump,
  payload_frozen,
  transport_stale,
  recovery_warming,
  recovered,
  unknown,
};
inline constexpr std::array<std::string_view, 13> CLOCK_STATES = {
    "running",          "accelerated",         "paused_explicit",   "paused_inferred", "slew_reposition",
    "loading",          "source_clock_rewind", "source_clock_jump", "payload_frozen",  "transport_stale",
    "recovery_warming", "recovered",           "unknown"};
constexpr const auto& enum_names(ClockState) noexcept { return CLOCK_STATES; }

enum class StreamState : std::uint8_t { healthy, degraded, stale, dead, recovering };
inline constexpr std::array<std::string_view, 5> STREAM_STATES = {"healthy", "degraded", "stale", "dead",
                                                                  "recovering"};
constexpr const auto& enum_names(StreamState) noexcept { return STREAM_STATES; }

enum class ContinuityAction : std::uint8_t {
  continue_,  // "continue"
  hold,
  drop,
  recovering,
  rebase,
  source_failover,
  aircraft_reload,
};
inline constexpr std::array<std::string_view, 7> CONTINUITY_ACTIONS = {
    "continue", "hold", "drop", "recovering", "rebase", "source_failover", "aircraft_reload"};
constexpr const auto& enum_names(ContinuityAction) noexcept { return CONTINUITY_ACTIONS; }

// ---- records ----

// One sample's clock, identity, mode and motion facts, as the tracker judges them.
// Seconds; wall times since the Unix epoch, monotonic times on the process clock.
struct TelemetryClockObservation {
  std::string simulator{};  // trimmed, lower case; "unknown" when empty
  std::optional<double> raw_source_timestamp{};
  double receive_wall_timestamp = 0.0;
  double receive_monotonic_timestamp = 0.0;
  std::optional<std::int64_t> listener_packet_sequence{};
  std::optional<std::int64_t> source_packet_sequence{};
  std::optional<std::string> source_instance_id{};
  std::optional<std::int64_t> source_generation{};
  std::optional<std::int64_t> aircraft_identity_generation{};
  std::optional<std::int64_t> profile_generation{};
  std::optional<double> reported_sim_rate{};
  std::optional<bool> explicit_pause_state{};
  std::optional<bool> explicit_slew_state{};
  std::optional<bool> replay_state{};
  std::optional<bool> aircraft_loading_state{};
  std::optional<bool> locked_session_identity_continuity{};
  std::optional<std::string> stream_health{};
  bool active_session = false;
  std::optional<double> lat{};         // degrees
  std::optional<double> lon{};         // degrees
  std::optional<double> alt_msl_ft{};  // feet
  std::optional<double> heading_deg{};
  std::optional<double> track_deg{};  // true track, from the sample's track_true_deg
  std::optional<bool> on_ground{};
  std::optional<bool> wow{};
  std::optional<double> radio_alt_ft{};
  std::optional<double> alt_agl_ft{};
  std::optional<double> gs_kts{};
  std::optional<double> ias_kts{};
  std::optional<double> vs_fpm{};
  std::optional<double> vertical_g{};

  bool operator==(const TelemetryClockObservation&) const = default;
};

// The per-sample verdict. Only the tracker's assembly step fills it, so lifecycle_hold and
// the three update permissions always follow accepted_for_lifecycle. clock_state stays text
// (a CLOCK_STATES member) because the sample checks read it as text.
struct TelemetryIntegrityDecision {
  bool accepted_for_lifecycle = false;
  bool accepted_for_backend_stream = false;  // the sample may feed the backend telemetry stream
  bool accepted_for_track = false;
  ContinuityAction continuity_action = ContinuityAction::hold;
  std::string clock_state{};  // e.g. "running", "recovery_warming"
  StreamState stream_state = StreamState::degraded;
  std::string reason{};      // e.g. "timestamp_jitter_normalized", "teleport_candidate_pending"
  std::string confidence{};  // "high", "medium" or "low"
  std::optional<double> source_delta_sec{};
  std::optional<double> wall_delta_sec{};
  double logical_delta_sec = 0.0;  // never negative
  double logical_timestamp = 0.0;  // 0.0 while the tracker has no logical clock
  std::optional<double> observed_sim_rate{};
  std::optional<double> reported_sim_rate{};
  std::optional<double> position_distance_nm{};
  std::optional<double> implied_speed_kts{};  // may be infinite: a jump in no credited time
  std::int64_t track_segment_id = 1;
  bool track_rebase = false;
  bool lifecycle_hold = true;
  bool phase_update_allowed = false;
  bool touchdown_update_allowed = false;
  bool timer_update_allowed = false;
  bool previous_sample_safe_for_transition = false;
  std::int64_t recovery_required_samples = 0;  // never negative
  std::int64_t event_sequence = 0;

  // The 25 fields keyed by name, in order (vocabulary members as their texts).
  [[nodiscard]] Json to_dict() const;
  bool operator==(const TelemetryIntegrityDecision&) const = default;
};

// One material change recorded by the tracker.
struct TelemetryDiscontinuityEvent {
  std::int64_t event_sequence = 0;  // from 1
  std::string event{};                // e.g. "pause_entered", "stream_state_changed"
  std::string reason{};
  ClockState clock_state = ClockState::unknown;
  StreamState stream_state = StreamState::degraded;
  ContinuityAction continuity_action = ContinuityAction::hold;
  std::optional<std::string> receive_wall_utc{};
  std::optional<double> source_timestamp{};
  std::optional<double> logical_timestamp{};
  std::int64_t track_segment_id = 1;

  [[nodiscard]] Json to_dict() const;
  bool operator==(const TelemetryDiscontinuityEvent&) const = default;
};

// Named, bounded policy for confirming a sustained position relocation.
struct TeleportConfirmationPolicy {
  std::int64_t minimum_total_samples = 3;
  std::int64_t minimum_post_trigger_samples = 2;
  double minimum_elapsed_sec = 1.0;
  double candidate_timeout_sec = 10.0;
  std::int64_t candidate_max_valid_samples = 6;
  std::int64_t maximum_confirmation_summaries = 4;
  std::int64_t maximum_decision_history = 32;
  std::int64_t maximum_episode_bytes = 16384;

  [[nodiscard]] Json to_dict() const;
  bool operator==(const TeleportConfirmationPolicy&) const = default;
};

// ---- air/ground evidence ----

enum class AirGroundState : std::uint8_t {
  unknown,
  ground,
  ground_after_airborne,
  contact_candidate,
  airborne_candidate,
  airborne,
};
inline constexpr std::array<std::string_view, 6> AIR_GROUND_STATES = {
    "unknown", "ground", "ground_after_airborne", "contact_candidate", "airborne_candidate", "airborne"};
constexpr const auto& enum_names(AirGroundState) noexcept { return AIR_GROUND_STATES; }

// Fresh, normalized air/ground evidence shared by lifecycle consumers.
struct AirGroundEvidence {
  AirGroundState state = AirGroundState::unknown;
  std::string confidence{};  // "high", "medium" or "low"
  std::string source{};      // e.g. "wow+on_ground", "altitude+speed", "none"
  std::optional<bool> on_ground_raw{};
  std::optional<bool> wow_raw{};
  std::optional<double> radio_alt_ft{};  // absent unless the altitude group is fresh
  std::optional<double> alt_agl_ft{};
  std::optional<double> gs_kts{};  // absent unless the speed group is fresh
  std::optional<double> ias_kts{};
  std::optional<double> vs_fpm{};
  std::optional<double> evidence_age_sec{};
  bool transition_allowed = false;
  std::string reason{};
  bool disagreement = false;

  [[nodiscard]] Json to_dict() const;
  bool operator==(const AirGroundEvidence&) const = default;
};

// Resolves fresh primary sensors before phase or touchdown logic sees the sample.
[[nodiscard]] AirGroundEvidence build_air_ground_evidence(const TelemetrySample& sample, bool had_confirmed_airborne,
                                                          bool transition_allowed);

// A count per reason text, keys in the order first counted (the integrity and track counters).
class ReasonCounts {
 public:
  void add(std::string_view reason);
  [[nodiscard]] std::int64_t get(std::string_view reason) const;
  [[nodiscard]] Json to_json() const;

 private:
  std::vector<std::pair<std::string, std::int64_t>> counts_;
};

// ---- the tracker ----

// The named arguments of TelemetryIntegrityTracker::observe. A null Json is an absent
// value; a value given but unusable (negative, no number, blank) makes its observation field
// absent without consulting the sample, except for the three times, which fall through.
struct TelemetryObserveArguments {
  Json raw_source_timestamp{};
  Json receive_wall_timestamp{};
  Json receive_monotonic_timestamp{};
  Json listener_packet_sequence{};
  Json source_packet_sequence{};
  Json source_instance_id{};
  Json source_generation{};
  Json aircraft_identity_generation{};
  Json profile_generation{};
  Json reported_sim_rate{};
  std::optional<bool> explicit_pause_state{};
  std::optional<bool> explicit_slew_state{};
  std::optional<bool> replay_state{};
  std::optional<bool> aircraft_loading_state{};
  std::optional<bool> locked_session_identity_continuity{};
  Json stream_health{};
  bool active_session = false;
};

// The distance figures of the integrity summary, typed, for the per-sample track path.
struct IntegrityDistanceSummary {
  std::optional<double> segment_distance_nm{};           // rounded to 6 decimals
  std::optional<double> cumulative_valid_distance_nm{};  // rounded to 6 decimals
  std::optional<double> last_accepted_leg_distance_nm{};
  std::string_view distance_confidence = "unknown";  // "high", "medium", "low", "unknown"
};

struct TelemetryIntegrityTrackerOptions {
  std::optional<TeleportConfirmationPolicy> policy{};  // all defaults when absent
  std::optional<std::string> session_id{};             // trimmed; blank is absent
  std::function<double()> monotonic_clock{};         // seconds; the steady clock when empty
  std::function<double()> wall_clock{};              // Unix seconds; the system clock when empty
};

namespace integrity_detail {
struct IntegrityState;
}

// Classify every normalized sample before lifecycle state can mutate. Tk thread only.
class TelemetryIntegrityTracker {
 public:
  static constexpr std::size_t MAX_RECENT_EVENTS = 512;
  static constexpr std::int64_t MAX_SERIALIZED_BYTES = 1048576;
  static constexpr double SMALL_REWIND_TOLERANCE_SEC = 0.05;
  static constexpr std::int64_t RECOVERY_REQUIRED_SAMPLES = 3;
  static constexpr std::int64_t RESUME_REQUIRED_SAMPLES = 1;
  static constexpr std::int64_t FREEZE_CONFIRM_SAMPLES = 3;
  static constexpr double TRANSPORT_STALE_SEC = 5.0;
  static constexpr double TRANSPORT_DEAD_SEC = 30.0;
  static constexpr double MIN_SIM_RATE = 0.25;
  static constexpr double MAX_SIM_RATE = 16.0;

  explicit TelemetryIntegrityTracker(TelemetryIntegrityTrackerOptions options = {});
  ~TelemetryIntegrityTracker();
  TelemetryIntegrityTracker(TelemetryIntegrityTracker&&) noexcept;
  TelemetryIntegrityTracker(const TelemetryIntegrityTracker&) = delete;
  TelemetryIntegrityTracker& operator=(const TelemetryIntegrityTracker&) = delete;
  TelemetryIntegrityTracker& operator=(TelemetryIntegrityTracker&&) = delete;

  // As if built anew with the same policy and clocks and the given session id.
  void reset(std::optional<std::string_view> session_id = std::nullopt);

  [[nodiscard]] const TeleportConfirmationPolicy& teleport_policy() const noexcept;
  [[nodiscard]] std::int64_t track_segment_id() const noexcept;
  [[nodiscard]] std::optional<double> logical_timestamp() const noexcept;
  [[nodiscard]] const std::optional<TelemetryIntegrityDecision>& last_decision() const noexcept;
  [[nodiscard]] const std::optional<std::string>& last_confirmed_episode_id() const noexcept;

  // The verdict for one sample; never fails on the sample's content.
  TelemetryIntegrityDecision observe(const TelemetrySample& sample, const TelemetryObserveArguments& arguments = {});

  // A stale or dead hold when nothing was accepted for at least TRANSPORT_STALE_SEC; any
  // value that is no finite non-zero number reads the monotonic clock instead.
  std::optional<TelemetryIntegrityDecision> check_transport(const Json& receive_monotonic_timestamp = Json());

  // Writes a marker outcome into the newest history record of the episode. A final outcome
  // ("sent:..." or "failed:...") is never replaced by "queued" or "deduplicated".
  void mark_teleport_episode_outcome(const Json& episode_id, const Json& marker_dispatch_result = Json(),
                                     const Json& limitation_generated = Json());
  // Rejects a pending candidate ("terminal_flight_completion") and returns the confirmation summary.
  Json finalize_session();

  [[nodiscard]] Json teleport_confirmation_summary() const;
  [[nodiscard]] Json teleport_detection_summary() const;
  // The 34-key integrity summary, new mappings on every call.
  [[nodiscard]] Json summary() const;
  // The summary with its oldest recent events dropped until it fits the budget (4096 to
  // MAX_SERIALIZED_BYTES bytes).
  [[nodiscard]] Json bounded_summary(std::int64_t max_bytes = MAX_SERIALIZED_BYTES) const;
  // The summary's distance figures without building the summary.
  [[nodiscard]] IntegrityDistanceSummary distance_summary() const;

 private:
  std::unique_ptr<integrity_detail::IntegrityState> state_;
};

}  // namespace flyvane_v2::core
