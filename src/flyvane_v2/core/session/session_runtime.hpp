// The session telemetry runtime: the one record per window through which every normalised
// sample passes. It stamps the sample, asks the integrity tracker for its decision, keeps
// the air/ground, low-altitude and track evidence and the landing evidence window, and only
// for samples the decision accepts for the lifecycle runs touchdown detection and the
// debounced phase machine. It recovers a touchdown hidden by an integrity gap within fixed
// bounds, leaves one teleport marker per confirmed relocation, numbers telemetry points,
// counts dispatch and holds the live score.
//
// Tk thread only: every operation (next_point_sequence and mark_send_attempt included; a
// pre-start replay takes its sequences before its worker starts and its results come back
// through the UI queue) runs on the window thread. No lock is taken anywhere.
//
// Samples: listeners publish shared_ptr<const TelemetrySample>; the window copies the
// published sample once into a shared_ptr<TelemetrySample> and hands that to
// update_latest_sample, which stamps it in place and keeps it, so later pipeline stages read
// the same stamped object.
//
// Touchdown detection also reads the listener's rate feed: compact entries of the samples it
// published since the last intake, taken in before the polled sample (the window polls every
// 500 ms, after a contact's vertical speed and load have settled). The phase machine and
// everything else read the polled samples alone.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"
#include "flyvane_v2/core/sensors/low_altitude_evidence.hpp"
#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"
#include "flyvane_v2/core/telemetry/phases.hpp"
#include "flyvane_v2/core/telemetry/rate_feed.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"
#include "flyvane_v2/core/telemetry/track_navigation.hpp"

namespace flyvane_v2::core {

struct TelemetrySamplePlausibility;

// One transition row for the landing evidence window (unset: not given).
struct LandingEvidenceTransition {
  std::string event_type;
  std::optional<std::string> reason{};
  std::optional<std::int64_t> airborne_dwell_ms{};
  std::optional<std::int64_t> bounce_count{};
  std::optional<bool> ground_state{};
  std::optional<std::string> ground_source{};
};

// The landing evidence window as the runtime drives it. The runtime shields itself against
// anything an implementation throws (each bridge hands the failure to fail_partial), so a
// test can put a double here that throws.
class SessionLandingEvidence {
 public:
  virtual ~SessionLandingEvidence() = default;
  virtual void reset() = 0;
  virtual void configure_context(std::optional<std::string_view> session_id, std::optional<std::string_view> flight_id,
                                 std::optional<std::string_view> aircraft_profile,
                                 std::optional<std::string_view> aircraft_icao) = 0;
  // The sample's compact landing row, the one row ingested when the listener gave none.
  [[nodiscard]] virtual Json project(const TelemetrySample& sample) = 0;
  // `rows` is a JSON array of row mappings. `source_run` names the listener run that numbered
  // them: when it changes, row numbering restarts without a gap being counted.
  virtual void ingest(const Json& rows, std::optional<std::string_view> source_run) = 0;
  // The same with the rows handed over (left moved from): a recorder may keep them uncopied.
  virtual void ingest_taken(Json&& rows, std::optional<std::string_view> source_run) { ingest(rows, source_run); }
  // A listener's rows (one run: no source run), handed over; without a typed road of its
  // own, an implementation takes them written.
  virtual void ingest_listener_rows(LandingSensorRows&& rows) { ingest_taken(landing_sensor_rows_json(rows), std::nullopt); }
  virtual void annotate_selected_ground(const TelemetrySample& sample, std::optional<bool> ground_state,
                                        std::string_view ground_source,
                                        std::optional<std::string_view> continuity_status,
                                        std::optional<std::string_view> continuity_reason) = 0;
  virtual void record_transition(const TelemetrySample& sample, const LandingEvidenceTransition& transition) = 0;
  virtual void arm_from_confirmed_airborne() = 0;
  virtual void begin_attempt(const TelemetrySample& sample, std::string_view event_type) = 0;
  virtual void archive_attempt(std::string_view reason) = 0;
  virtual void fail_partial(const std::exception_ptr& error) = 0;
  [[nodiscard]] virtual Json finalize(std::string_view reason) = 0;
  [[nodiscard]] virtual Json snapshot() = 0;
  [[nodiscard]] virtual std::optional<std::int64_t> last_source_sequence() const = 0;
  [[nodiscard]] virtual bool armed() const = 0;
  [[nodiscard]] virtual bool active() const = 0;
};

// The session's real landing evidence window (the recorder of core/sensors/landing_evidence).
// Its recorder stamps UTC times from `clock` (the system clock when empty).
[[nodiscard]] std::unique_ptr<SessionLandingEvidence> make_session_landing_evidence(iso_time::WallClock clock = {});

struct SessionRuntimeOptions {
  iso_time::MonotonicClock monotonic_clock{};  // the steady clock when empty
  iso_time::WallClock wall_clock{};            // the system clock when empty
  std::unique_ptr<SessionLandingEvidence> landing_evidence{};  // the real window when empty
};

// One live score update as the score pipeline passes it; null is unset, and every value is
// sanitised by the runtime (any JSON kind is accepted).
struct LiveScoreUpdate {
  Json score_total{};
  Json score_delta{};
  Json score_event_code{};
  Json score_event_label{};
  Json score_event_reason{};
  Json score_event_phase{};
  Json score_event_observed{};
  Json score_event_expected{};
  Json score_event_value{};
  Json score_event_ts{};
  Json score_event_seq{};
};

// The session and flight the runtime is bound to.
struct SessionRuntimeIdentity {
  std::optional<std::string> current_session_id{};
  std::optional<std::string> current_flight_id{};
  bool session_active = false;
};

// The newest sample the intake kept, the last send time and the listener's packet count.
struct SessionRuntimeIntake {
  std::shared_ptr<TelemetrySample> latest_telemetry_sample{};
  std::optional<double> last_backend_send_ts{};  // Unix seconds
  std::int64_t last_listener_packet_count = 0;
};

// Point sequence and the live stream's dispatch counters.
struct SessionDispatchCounters {
  std::int64_t telemetry_point_sequence = 0;
  std::int64_t telemetry_points_sent = 0;
  std::int64_t telemetry_dispatch_sampled = 0;
  std::int64_t telemetry_dispatch_dropped = 0;
  std::int64_t telemetry_dispatch_transmitted = 0;
  std::int64_t telemetry_dispatch_resumed = 0;
  std::int64_t telemetry_dispatch_rebased = 0;
  std::optional<std::string> telemetry_dispatch_last_drop_reason{};
};

// The debounced phase machine's outcome and the vertical profile context.
struct SessionPhaseState {
  std::string detected_phase = "preflight";
  std::optional<std::string> previous_phase{};
  std::optional<double> last_phase_change_sample_ts{};
  std::optional<std::string> last_phase_change_utc{};
  std::string last_phase_change_reason = "initial_state";
  std::string vertical_profile_context = "cruise_context";
};

// The accepted touchdown and the landing attempts archived so far.
struct SessionTouchdownResult {
  bool touchdown_detected = false;
  std::optional<double> touchdown_fpm{};
  std::optional<double> touchdown_g{};
  std::optional<double> touchdown_ts{};
  std::optional<double> touchdown_accepted_mono{};
  std::optional<std::string> touchdown_at_utc{};
  std::optional<double> touchdown_lat{};
  std::optional<double> touchdown_lon{};
  std::optional<double> touchdown_ias_kts{};
  std::optional<double> touchdown_gs_kts{};
  std::optional<std::int64_t> touchdown_sequence{};
  std::optional<std::string> touchdown_evidence_source{};
  std::optional<std::string> touchdown_evidence_confidence{};
  std::optional<std::string> touchdown_fpm_confidence{};
  std::optional<std::string> touchdown_fpm_source{};
  std::optional<std::string> touchdown_g_confidence{};
  std::optional<std::string> touchdown_g_source{};
  std::optional<Json> touchdown_g_field_authority{};
  std::optional<Json> msfs_contact_delivery{};
  std::optional<double> flare_sink_peak_fpm{};
  bool touchdown_transition_detected = false;
  std::optional<bool> touchdown_ground_state{};
  std::string touchdown_ground_state_source = "unknown";
  std::optional<std::vector<Json>> landing_attempts{};
};

// The live score as the listener's score updates left it (sanitised).
struct SessionLiveScoreState {
  std::optional<double> live_score_total{};
  std::optional<std::int64_t> live_score_event_seq{};
  std::optional<double> live_score_event_ts{};
  std::optional<double> live_score_event_delta{};
  std::optional<std::string> live_score_event_code{};
  std::optional<std::string> live_score_event_label{};
  std::optional<std::string> live_score_event_reason{};
  std::optional<std::string> live_score_event_phase{};
  std::optional<std::string> live_score_event_observed{};
  std::optional<std::string> live_score_event_expected{};
  std::optional<double> live_score_event_value{};
};

// Sample rejection and the plausibility recovery episode.
struct SessionPlausibilityState {
  std::string last_sample_rejected_reason{};
  bool plausibility_suppressed = false;
  std::string last_plausibility_recovery_reason{};
  std::optional<double> last_plausibility_recovery_sample_ts{};
  std::optional<std::string> last_plausibility_recovery_episode_id{};
};

// Teleport markers and the last completed relocation confirmation.
struct SessionTeleportState {
  std::int64_t teleport_marker_sequence = 0;
  std::optional<Json> last_teleport_marker{};
  std::optional<Json> last_completed_teleport_confirmation{};
};

// Stream integrity, air/ground, low-altitude and liftoff evidence of the newest sample.
struct SessionStreamEvidence {
  std::optional<TelemetryIntegrityDecision> last_integrity_decision{};
  std::optional<AirGroundEvidence> air_ground_evidence{};
  // Shared with the sample it was made for, which holds it as its evidence field.
  std::shared_ptr<const Json> low_altitude_evidence{};
  std::optional<Json> liftoff_evidence{};
};
class SessionTelemetryRuntimeState {
 public:
  using SamplePtr = std::shared_ptr<TelemetrySample>;

  // ---- class constants (speeds kts, heights ft, vertical speeds fpm, times s) ----
  static constexpr double MIN_INITIAL_AIRBORNE_TAKEOFF_SPEED_KTS = 35.0;
  static constexpr double MIN_INITIAL_AIRBORNE_AGL_FT = 35.0;
  static constexpr double MIN_POSITION_TAXI_SPEED_KTS = 8.0;
  static constexpr double MIN_POSITION_STALE_GROUND_OVERRIDE_SPEED_KTS = 35.0;
  static constexpr double MIN_STALE_GROUND_OVERRIDE_AGL_FT = 75.0;
  static constexpr double MIN_STRONG_AIRBORNE_AGL_FT = 150.0;
  static constexpr double POST_LANDING_TAXI_ENTRY_MAX_SPEED_KTS = 30.0;
  static constexpr double POST_TOUCHDOWN_TAXI_SPEED_SUPPRESS_WINDOW_SEC = 120.0;
  static constexpr double TAKEOFF_RUNWAY_ALIGNMENT_MAX_DELTA_DEG = 25.0;
  static constexpr double MISSING_RUNWAY_STRONG_ROLL_IMMEDIATE_HANDOFF_MIN_SPEED_KTS = 41.6;
  static constexpr double MISSING_RUNWAY_STRONG_ROLL_EARLY_HANDOFF_MIN_SPEED_KTS = 37.0;
  static constexpr double MISSING_RUNWAY_STRONG_ROLL_EARLY_HANDOFF_MIN_PREV_SPEED_KTS = 33.0;
  static constexpr double MISSING_RUNWAY_STRONG_ROLL_EARLY_HANDOFF_MIN_ACCEL_KTS_PER_SEC = 2.2;
  static constexpr double MISSING_RUNWAY_STRONG_ROLL_SPIKE_HANDOFF_MIN_PREV_SPEED_KTS = 30.0;
  static constexpr double MISSING_RUNWAY_STRONG_ROLL_SPIKE_HANDOFF_MIN_ACCEL_KTS_PER_SEC = 5.0;
  static constexpr double MISSING_RUNWAY_STRONG_ROLL_IMMEDIATE_HANDOFF_MIN_ACCEL_KTS_PER_SEC = 2.0;
  static constexpr double MISSING_RUNWAY_STRONG_ROLL_SPEED_EPSILON_KTS = 0.05;
  static constexpr double RUNWAY_CONTEXT_STRONG_ROLL_HANDOFF_MIN_SPEED_KTS = 40.0;
  static constexpr double RUNWAY_CONTEXT_STRONG_ROLL_HANDOFF_MIN_PREV_SPEED_KTS = 35.0;
  static constexpr double RUNWAY_CONTEXT_STRONG_ROLL_HANDOFF_MIN_ACCEL_KTS_PER_SEC = 2.0;
  static constexpr double TAKEOFF_INTENT_MIN_SPEED_KTS = 25.0;
  static constexpr double TAKEOFF_INTENT_SUPPRESS_SPEED_KTS = 30.0;
  static constexpr double TAKEOFF_INTENT_FALLBACK_SPEED_KTS = 38.0;
  static constexpr double TAKEOFF_INTENT_MIN_ACCEL_KTS_PER_SEC = 1.5;
  static constexpr double TAKEOFF_INTENT_FALLBACK_ACCEL_KTS_PER_SEC = 2.0;
  static constexpr double TAKEOFF_INTENT_REQUIRED_ACCEL_SEC = 1.5;
  static constexpr double TAKEOFF_MOTION_MAX_SAMPLE_GAP_SEC = 2.5;
  static constexpr double TAKEOFF_INTENT_MAX_HEADING_DELTA_DEG = 8.0;
  static constexpr double TAKEOFF_INTENT_FALLBACK_MAX_HEADING_DELTA_DEG = 5.0;
  static constexpr double EARLY_POST_TAKEOFF_DESCENT_INHIBIT_MAX_SEC = 90.0;
  static constexpr double EARLY_POST_TAKEOFF_DESCENT_INHIBIT_MAX_AGL_FT = 2000.0;
  static constexpr double EARLY_POST_TAKEOFF_DESCENT_INHIBIT_STRONG_SINK_FPM = -1800.0;
  static constexpr double PHASE_NOMINAL_POLL_INTERVAL_SEC = 0.5;
  static constexpr std::int64_t VERTICAL_PROFILE_CONFIRMATION_SAMPLES = 5;
  static constexpr double VERTICAL_PROFILE_CONFIRMATION_SEC =
      static_cast<double>(VERTICAL_PROFILE_CONFIRMATION_SAMPLES - 1) * PHASE_NOMINAL_POLL_INTERVAL_SEC;
  static constexpr double VERTICAL_PROFILE_MAX_EVIDENCE_GAP_SEC = 2.5;
  static constexpr double XPLANE_VS_INVALID_SENTINEL_FPM = -999.0;
  static constexpr double FUELING_MAX_SPEED_KTS = 2.0;
  static constexpr double FUELING_MIN_STEP_INCREASE_KG = 1.0;
  static constexpr double FUELING_MIN_NET_INCREASE_KG = 3.0;
  static constexpr std::int64_t FUELING_CONFIRM_SAMPLES = 2;
  static constexpr double FUELING_INCREASE_TIMEOUT_SEC = 20.0;
  static constexpr double FUELING_RESET_DROP_KG = 1.0;
  static constexpr std::array<std::string_view, 3> DEPARTURE_GROUND_PHASES{"taxi_out", "takeoff_config", "takeoff"};
  static constexpr const std::array<std::string_view, 15>& SUPPORTED_PHASES = CANONICAL_SERIALIZED_PHASES;
  static constexpr std::array<std::string_view, 6> AIRBORNE_PHASES{"takeoff", "climb",    "cruise",
                                                                  "descent", "approach", "flare"};
  // Debounce count by target phase, in SUPPORTED_PHASES order.
  static constexpr std::array<std::int64_t, 15> DEBOUNCE_SAMPLES{3, 3, 2, 2, 2, 2, 4, 3, 3, 1, 1, 2, 2, 4, 2};
  static constexpr std::array<std::string_view, 4> TOUCHDOWN_HARD_GROUND_SOURCES{"on_ground", "wow", "wow+on_ground",
                                                                                "wow_override_on_ground_false"};
  static constexpr double TOUCHDOWN_RATE_BUFFER_SEC = 12.0;
  // Besides its time span the rate buffer keeps at most this many (newest) entries, so a
  // sample time that stands still cannot grow it.
  static constexpr std::size_t TOUCHDOWN_RATE_BUFFER_MAX_ENTRIES = 256;
  static constexpr double TOUCHDOWN_RATE_LOW_AGL_MAX_FT = 5.0;
  static constexpr double TOUCHDOWN_RATE_DIAGNOSTIC_AGL_MAX_FT = 50.0;
  static constexpr double TOUCHDOWN_RATE_PLAUSIBLE_MAX_ABS_FPM = 2000.0;
  // The contact lies between the last airborne entry and the first on the ground: farther
  // than this (simulator seconds) from either, the rate and load there are not bounded.
  static constexpr double TOUCHDOWN_CONTACT_BRACKET_MAX_SEC = 0.25;
  // The airborne entries before the contact whose vertical speeds give its trend.
  static constexpr double TOUCHDOWN_CONTACT_TREND_SEC = 1.0;
  // The load of a contact is its peak over this much simulator time after it.
  static constexpr double TOUCHDOWN_G_PEAK_WINDOW_SEC = 1.0;
  // A first entry on the ground that kept less than this share of the contact's sink (of a
  // contact of at least the sink below) came after the gear absorbed it, and its load too.
  static constexpr double TOUCHDOWN_G_ABSORBED_SINK_SHARE = 0.25;
  static constexpr double TOUCHDOWN_G_ABSORBED_MIN_SINK_FPM = 50.0;
  static constexpr std::int64_t TOUCHDOWN_RECOVERY_REQUIRED_GROUND_SAMPLES = 3;
  static constexpr double TOUCHDOWN_RECOVERY_MAX_AIR_GROUND_GAP_SEC = 25.0;
  static constexpr double TOUCHDOWN_RECOVERY_MAX_CONFIRMATION_SEC = 20.0;
  static constexpr double TOUCHDOWN_RECOVERY_MAX_CONTACT_SPEED_KTS = 180.0;
  static constexpr double TOUCHDOWN_RECOVERY_MIN_FIRST_CONTACT_SPEED_KTS = 20.0;
  static constexpr double TOUCHDOWN_RECOVERY_MAX_AGL_FT = 100.0;
  static constexpr double PRE_TOUCHDOWN_BOUNCE_MIN_SPEED_KTS = 50.0;
  static constexpr double PRE_TOUCHDOWN_BOUNCE_MAX_AGL_FT = 80.0;
  static constexpr double PRE_TOUCHDOWN_BOUNCE_MIN_CONTACT_SEC = 0.25;
  static constexpr double PRE_TOUCHDOWN_BOUNCE_MIN_AIRBORNE_SEC = 0.3;
  static constexpr double PRE_TOUCHDOWN_BOUNCE_RECONTACT_MAX_SEC = 5.0;
  static constexpr double POST_TOUCHDOWN_BOUNCE_MIN_SPEED_KTS = 100.0;
  static constexpr double POST_TOUCHDOWN_BOUNCE_MIN_AIRBORNE_SEC = 0.3;
  static constexpr double POST_TOUCHDOWN_BOUNCE_RECONTACT_MAX_SEC = 5.0;
  static constexpr double POST_TOUCHDOWN_GO_AROUND_MIN_SPEED_KTS = 100.0;
  static constexpr double POST_TOUCHDOWN_GO_AROUND_MIN_AIRBORNE_SEC = 0.6;
  static constexpr double POST_TOUCHDOWN_GO_AROUND_MIN_CLIMB_FPM = 500.0;
  static constexpr double POST_TOUCHDOWN_GO_AROUND_MIN_AGL_FT = 60.0;
  static constexpr double POST_TOUCHDOWN_GO_AROUND_MIN_ALTITUDE_GAIN_FT = 40.0;
  static constexpr double POST_TOUCHDOWN_GO_AROUND_IMMEDIATE_MIN_CLIMB_FPM = 800.0;
  static constexpr double POST_TOUCHDOWN_GO_AROUND_IMMEDIATE_MIN_AGL_FT = 100.0;
  static constexpr double POST_TOUCHDOWN_GO_AROUND_IMMEDIATE_MIN_ALTITUDE_GAIN_FT = 80.0;
  static constexpr std::array<std::string_view, 2> PLAUSIBILITY_RECOVERY_REASONS{"position_jump_without_time",
                                                                                "position_teleport"};
  struct TransitionRow {
    std::string_view from;
    std::array<std::string_view, 8> targets;  // empty entries pad the row
  };
  static constexpr std::array<TransitionRow, 15> ALLOWED_TRANSITIONS{{
      {"preflight", {"preflight", "fueling", "taxi_out", "takeoff_config", "takeoff", "climb", "cruise", "descent"}},
      {"fueling", {"preflight", "fueling", "taxi_out", "takeoff_config"}},
      {"taxi_out", {"preflight", "fueling", "taxi_out", "takeoff_config", "takeoff"}},
      {"takeoff_config", {"taxi_out", "takeoff_config", "takeoff"}},
      {"takeoff", {"takeoff", "climb"}},
      {"climb", {"climb", "cruise", "descent", "approach"}},
      {"cruise", {"climb", "cruise", "descent"}},
      {"descent", {"climb", "cruise", "descent", "approach", "flare"}},
      {"approach", {"climb", "descent", "approach", "flare"}},
      {"flare", {"climb", "flare", "touchdown"}},
      {"touchdown", {"climb", "touchdown", "rollout"}},
      {"rollout", {"climb", "rollout", "taxi_in", "parked", "shutdown"}},
      {"taxi_in", {"climb", "taxi_in", "parked", "shutdown"}},
      {"parked", {"preflight", "taxi_out", "parked", "shutdown"}},
      {"shutdown", {"preflight", "shutdown"}},
  }};

  explicit SessionTelemetryRuntimeState(SessionRuntimeOptions options = {});
  ~SessionTelemetryRuntimeState();
  SessionTelemetryRuntimeState(const SessionTelemetryRuntimeState&) = delete;
  SessionTelemetryRuntimeState& operator=(const SessionTelemetryRuntimeState&) = delete;

  // ---- lifecycle ----
  void activate(std::string_view session_id, std::optional<std::string_view> flight_id = std::nullopt);
  void deactivate();
  // The public flight id the backend gave the active session (start, finish retry, manual finish).
  void adopt_flight_id(std::string_view flight_id) { identity_.current_flight_id = std::string(flight_id); }
  // A listener started afresh numbers its packets from zero again.
  void restart_listener_packet_count() { intake_.last_listener_packet_count = 0; }

  // ---- intake: true when the detected phase changed on this sample ----
  // `rate_feed`: the listener's entries of the samples it published since the last intake
  // (RateFeedEntry). Those published before this sample go through touchdown detection
  // ahead of it when it runs touchdown detection; those after it are held for the next.
  bool update_latest_sample(const SamplePtr& sample, std::int64_t listener_packet_count,
                            std::optional<bool> locked_session_identity_continuity = std::nullopt,
                            const Json* landing_sensor_samples = nullptr,
                            std::span<const RateFeedEntry> rate_feed = {});
  // The same with the listener's landing rows handed over: they are kept without a copy.
  bool update_latest_sample(const SamplePtr& sample, std::int64_t listener_packet_count,
                            std::optional<bool> locked_session_identity_continuity,
                            LandingSensorRows&& landing_rows, std::span<const RateFeedEntry> rate_feed = {});
  // The newest listener packet sequence the intake took in (its samples and their rate feed):
  // a listener's feed is asked for what came after it.
  [[nodiscard]] std::int64_t rate_feed_last_sequence() const { return rate_feed_cursor_; }

  // ---- landing evidence and terminal read-outs ----
  [[nodiscard]] bool bounded_touchdown_recovery_confirmed() const;
  [[nodiscard]] std::optional<std::string> touchdown_detection_mode() const;
  [[nodiscard]] bool reconcile_terminal_landing_evidence() const;
  [[nodiscard]] Json terminal_landing_evidence_snapshot(std::optional<std::string_view> terminal_outcome = std::nullopt);
  [[nodiscard]] std::int64_t landing_evidence_last_source_sequence() const;
  Json finalize_landing_evidence(std::string_view reason, std::optional<std::string_view> aircraft_profile = std::nullopt,
                                 std::optional<std::string_view> aircraft_icao = std::nullopt);
  [[nodiscard]] std::optional<Json> final_landing_continuity_snapshot() const;

  // ---- teleport markers ----
  [[nodiscard]] std::optional<Json> pop_pending_teleport_marker();
  [[nodiscard]] Json teleport_marker_debug_snapshot() const;
  void mark_teleport_episode_outcome(const Json& episode_id, const Json& marker_dispatch_result = Json(),
                                     const Json& limitation_generated = Json());
  Json finalize_teleport_confirmation();

  // ---- point sequence, dispatch counters, phase snapshot ----
  std::int64_t next_point_sequence();
  void mark_send_attempt(bool sent);
  void record_telemetry_dispatch_sample(bool transmit, std::string_view reason, bool track_rebase = false);
  [[nodiscard]] Json phase_debug_snapshot() const;

  // ---- live score ----
  bool apply_live_score_update(const LiveScoreUpdate& update);
  [[nodiscard]] std::optional<Json> live_score_last_event() const;

  // ---- session read-outs ----
  [[nodiscard]] Json landing_attempts_payload() const;
  [[nodiscard]] std::int64_t touchdown_bounce_count() const;
  [[nodiscard]] Json telemetry_integrity_snapshot() const;
  [[nodiscard]] double distance_nm() const;
  [[nodiscard]] Json track_navigation_snapshot() const;
  [[nodiscard]] bool auto_finish_allowed() const;
  [[nodiscard]] const std::optional<std::string>& vertical_profile_transition_candidate() const {
    return vertical_context_candidate_;
  }
  // Private state the window reads (finish eligibility, exit guard, passenger reactions).
  [[nodiscard]] bool has_been_airborne() const { return has_been_airborne_; }
  [[nodiscard]] const std::optional<double>& post_touchdown_airborne_start_ts() const {
    return post_touchdown_airborne_start_ts_;
  }

  // ---- class-level helpers (no state; public so their rules can be checked directly) ----
  [[nodiscard]] static std::optional<double> safe_score_number(const Json& value, bool allow_negative = true);
  [[nodiscard]] static std::optional<std::int64_t> safe_score_seq(const Json& value);
  [[nodiscard]] static std::optional<std::string> safe_score_text(const Json& value, std::int64_t max_len);
  [[nodiscard]] static double haversine_nm(double lat1, double lon1, double lat2, double lon2);
  [[nodiscard]] static std::vector<double> runway_headings_from_ident(const std::optional<std::string>& runway_ident);
  [[nodiscard]] static std::optional<std::string> landing_attempt_timestamp_iso(std::optional<double> raw_ts);

  // ---- the state's read-outs, one per concern; the runtime alone changes them ----
  [[nodiscard]] const SessionRuntimeIdentity& identity() const { return identity_; }
  [[nodiscard]] const SessionRuntimeIntake& intake() const { return intake_; }
  [[nodiscard]] const SessionDispatchCounters& dispatch() const { return dispatch_; }
  [[nodiscard]] const SessionPhaseState& phase() const { return phase_; }
  [[nodiscard]] const SessionTouchdownResult& touchdown() const { return touchdown_; }
  [[nodiscard]] const SessionLiveScoreState& live_score() const { return score_; }
  [[nodiscard]] const SessionPlausibilityState& plausibility() const { return plausibility_; }
  [[nodiscard]] const SessionTeleportState& teleport() const { return teleport_; }
  [[nodiscard]] const SessionStreamEvidence& evidence() const { return evidence_; }

 private:
  SessionRuntimeIdentity identity_{};
  SessionRuntimeIntake intake_{};
  SessionDispatchCounters dispatch_{};
  SessionPhaseState phase_{};
  SessionTouchdownResult touchdown_{};
  SessionLiveScoreState score_{};
  SessionPlausibilityState plausibility_{};
  SessionTeleportState teleport_{};
  SessionStreamEvidence evidence_{};
  bool telemetry_dispatch_drop_active_ = false;
  // Phase machine working state
  std::optional<std::string> candidate_phase_{};
  std::string candidate_reason_{};
  std::int64_t candidate_count_ = 0;
  std::optional<double> candidate_started_mono_{};
  double takeoff_intent_motion_duration_sec_ = 0.0;
  bool has_been_airborne_ = false;
  bool left_preflight_once_ = false;
  // Landing continuity observations
  std::optional<std::int64_t> landing_observation_{};
  std::int64_t continuity_observation_ = 0;
  std::int64_t landing_break_observation_ = 0;
  std::optional<std::string> landing_break_reason_{};
  // Touchdown detection
  struct RateSample {
    double ts = 0.0;
    double vs_fpm = 0.0;
    std::optional<double> agl_ft{};
    std::optional<double> alt_msl_ft{};
    std::optional<bool> ground_state{};
    std::optional<double> vertical_g{};  // already within the accepted g range
    bool hard_ground = false;            // the sample's own on-ground or weight-on-wheels flag said so
    std::optional<double> latched_touchdown_fps{};  // RateFeedEntry::touchdown_normal_velocity_fps
    std::optional<double> height_above_ground_ft{};  // the sample's own, unclamped: not the radio altimeter
    // How far the source time was carried forward from the simulator's last clock reading
    // on the receive's pace (X-Plane's datagrams without the clock): the values may be up to
    // that much older than the entry's time says, or newer.
    double time_carried_sec = 0.0;
  };
  // The contact between two buffer entries: the last airborne one and the first on the
  // ground after it, and the estimated time of the contact between them.
  struct ContactBracket {
    const RateSample* airborne = nullptr;
    const RateSample* ground = nullptr;
    double contact_ts = 0.0;
    // Where the heights that placed it came on a carried time: as late as their latest
    // possible moment puts it (contact_ts otherwise).
    double contact_latest_ts = 0.0;
    bool placed = false;                  // the contact time came from the height lost, not the middle
    bool at_ground_entry = false;         // and it fell on the on-ground entry itself (within 1 ms)
    double trend_fpm_per_sec = 0.0;       // of the vertical speed over the last airborne second
    bool trend_formed = false;            // from two speeds or more, at different times
    // The airborne entry was held at the touchdown's own instant, read in one burst with it.
    bool airborne_held_with_contact = false;
    // From when the airborne entry's vertical speed came to the contact: on the clock's
    // readings, where the times of the entries that brought them were carried.
    double vs_to_contact_sec = 0.0;
    bool times_doubtful = false;          // the heights lost more than the entries' carried times allow
    // On the clock's readings, where an entry's time around the contact was carried and the
    // readings vouch for the frames: the earliest moment the last airborne values can be from
    // (the frame of the heights that placed the contact, or the reading the airborne entry's
    // time was carried from), the contact placed from the heights' frame, and the latest
    // moment the ground entry's values can be from (its frame's reading, which X-Plane sends
    // after them). Unset where the readings do not tell.
    std::optional<double> airborne_frame_ts{};
    std::optional<double> contact_on_clock_ts{};
    std::optional<double> ground_frame_ts{};
    // Where the ground frame's reading has not come yet: the reading the ground entry's time
    // was carried from, which that one follows.
    std::optional<double> ground_reading_before_ts{};
    [[nodiscard]] bool bounded() const;
  };
  // A contact whose ground frame's reading had not come when the touchdown was taken (the
  // window's poll fell between the ground datagram and the clock's, read in one burst after a
  // stall), though the readings bound the rest of it: the rate and the load that wait for it
  // read "limited" until the reading comes, in a later intake, and bounds them, well before
  // anything reads them out.
  struct UnsettledContact {
    double airborne_frame_ts = 0.0;
    double contact_on_clock_ts = 0.0;
    double ground_reading_before_ts = 0.0;
    double offset_sec = 0.0;  // from the source clock to the logical one, in the intake it was taken
    bool times_doubtful = false;
    bool fpm = false;  // the rate waits for it
    bool g = false;    // the load waits for it
  };
  // The rate at a contact, where it came from, and whether the airborne trend described it.
  struct ContactRate {
    double fpm = 0.0;
    std::string_view source;
    bool trend_held = true;
  };
  // Touchdown detection working state
  std::optional<bool> touchdown_last_ground_state_{};
  std::int64_t touchdown_airborne_context_samples_ = 0;
  std::optional<double> touchdown_last_airborne_vs_fpm_{};
  std::optional<double> touchdown_last_airborne_g_{};
  // Shared: the airborne entries of one intake all borrow its sample's freshness map, so
  // they hold the one authority written from it (intake_vertical_g_field_authority).
  std::shared_ptr<const Json> touchdown_last_airborne_g_field_authority_{};
  // The load's field authority written from this intake's freshness map (a null pointer
  // when the map names none), unset until an airborne sample asks. Cleared at each intake:
  // the listener writes a map over once no sample holds it.
  std::optional<std::shared_ptr<const Json>> intake_g_field_authority_{};
  std::optional<std::deque<RateSample>> touchdown_rate_buffer_{};
  // False once an entry came older than the one before it: the expired entries are then not
  // only the oldest ones, and the buffer is scanned until it is in time order again.
  bool touchdown_rate_buffer_ordered_ = true;
  std::int64_t touchdown_soft_ground_streak_ = 0;
  // The contact whose peak load is still being taken: its time, and whether the entry on the
  // ground nearest it was close enough to see the peak.
  std::optional<double> touchdown_g_peak_contact_ts_{};
  bool touchdown_g_peak_bounded_ = false;
  std::optional<UnsettledContact> touchdown_unsettled_{};
  // Full-rate feed: the entries due before the sample in intake, those published after it
  // (held for the next intake), the newest sequence taken in and the last sample's, the
  // source they follow, the one sample each entry is read through, the time touchdown
  // detection took last, and while an entry is taken its packet sequence; whether this
  // intake's touchdown came on an entry.
  std::vector<RateFeedEntry> rate_feed_due_{};
  std::vector<RateFeedEntry> rate_feed_held_{};
  std::int64_t rate_feed_cursor_ = 0;
  std::int64_t rate_feed_polled_sequence_ = 0;
  std::string rate_feed_sim_{};
  std::unique_ptr<TelemetrySample> rate_feed_sample_{};
  std::optional<double> touchdown_update_last_ts_{};
  std::optional<std::int64_t> rate_feed_packet_sequence_{};
  std::optional<double> rate_feed_touchdown_velocity_fps_{};  // the entry's, while it is taken
  std::optional<double> rate_feed_entry_clock_ts_{};          // the entry's, while it is taken
  std::optional<double> rate_feed_polled_clock_ts_{};  // the polled sample's, from its own entry in the feed
  std::optional<double> rate_feed_offset_sec_{};       // this intake's, from the source clock to the logical one
  bool rate_feed_touchdown_ = false;
  // Bounded touchdown recovery
  std::optional<double> touchdown_recovery_pending_since_mono_{};
  std::optional<double> touchdown_recovery_last_ground_mono_{};
  std::int64_t touchdown_recovery_ground_streak_ = 0;
  std::optional<Json> touchdown_recovery_first_contact_{};
  bool touchdown_recovery_confirmed_ = false;
  std::optional<double> last_trustworthy_airborne_mono_{};
  // Bounce and go-around tracking
  std::int64_t touchdown_bounce_count_ = 0;
  std::optional<Json> touchdown_bounce_evidence_{};
  std::optional<double> pre_touchdown_contact_start_ts_{};
  std::optional<double> pre_touchdown_rebound_airborne_ts_{};
  std::optional<double> pre_touchdown_recontact_deadline_ts_{};
  std::optional<double> pre_touchdown_first_contact_duration_sec_{};
  std::optional<double> post_touchdown_airborne_start_ts_{};
  std::optional<double> post_touchdown_climb_detected_ts_{};
  std::optional<double> post_touchdown_max_agl_ft_{};
  std::optional<double> post_touchdown_contact_alt_msl_ft_{};
  std::optional<double> post_touchdown_max_alt_msl_ft_{};
  // Teleport markers and relocation
  std::optional<Json> pending_teleport_marker_{};
  std::optional<std::vector<std::string>> recorded_teleport_episode_ids_{};
  bool relocation_takeoff_rearm_required_ = false;
  bool relocation_landing_rearm_required_ = false;
  // Fuelling observation
  std::optional<double> fueling_baseline_fuel_kg_{};
  std::optional<double> fueling_last_observed_fuel_kg_{};
  std::optional<double> fueling_last_increase_ts_{};
  std::int64_t fueling_positive_streak_ = 0;
  std::optional<double> fueling_last_delta_kg_{};
  std::string fueling_signal_state_ = "fuel_total_unavailable";
  // Vertical profile context working state
  std::int64_t vertical_level_streak_ = 0;
  std::optional<std::string> vertical_context_candidate_{};
  std::int64_t vertical_context_candidate_count_ = 0;
  std::optional<double> vertical_context_candidate_started_mono_{};
  std::optional<double> vertical_context_candidate_last_mono_{};

  // Owned components: each record has its own, never replaced.
  iso_time::MonotonicClock monotonic_clock_;
  iso_time::WallClock wall_clock_;
  TelemetryIntegrityTracker integrity_tracker_;
  TrackNavigationState track_navigation_;
  LowAltitudeEvidenceTracker low_altitude_tracker_;
  // The low-altitude mappings this state made last and the one before, kept for rewriting
  // in place instead of making sixteen members afresh every sample.
  std::shared_ptr<Json> low_altitude_latest_{};
  std::shared_ptr<Json> low_altitude_spare_{};
  std::unique_ptr<SessionLandingEvidence> landing_evidence_;
  std::optional<RuntimeFrameContinuity> msfs_approach_runtime_chain_{};

  friend struct SessionRuntimeTestAccess;

  struct GroundDecision {
    std::optional<bool> state;
    std::string source;
  };
  struct MotionEvidence {
    double delta_v_kts;
    double dt_sec;
    double acceleration_kts_per_sec;
  };
  struct IntentAssessment {
    bool active;
    std::int64_t score;
    std::int64_t streak;
    std::string_view reason;
  };
  struct Target {
    std::string target;
    std::string_view reason;
  };

  // clocks (session_runtime_lifecycle.cpp)
  [[nodiscard]] double now_mono() const;
  [[nodiscard]] iso_time::SystemTime now_wall() const;
  [[nodiscard]] std::string utc_now_z() const;
  void reset_phase_machine(std::string_view phase, std::string_view reason);
  void reset_plausibility_recovery_state();
  void reset_flight_evidence();
  void reset_teleport_tracking();
  void reset_candidate();

  // intake (session_runtime_intake.cpp); the rows are `landing_sensor_samples` (a JSON array)
  // or a listener's rows handed over, or neither
  bool intake_sample(const SamplePtr& sample, std::int64_t listener_packet_count,
                     std::optional<bool> locked_session_identity_continuity, const Json* landing_sensor_samples,
                     LandingSensorRows* listener_rows, std::span<const RateFeedEntry> rate_feed);
  bool handle_lifecycle_rejected_sample(const SamplePtr& sample, const SamplePtr& previous,
                                        const TelemetryIntegrityDecision& decision);
  void stamp_msfs_delivery(TelemetrySample& sample, const TelemetryIntegrityDecision& decision);
  [[nodiscard]] std::shared_ptr<const Json> next_low_altitude_evidence(const LowAltitudeEvidence& evidence);

  // landing bridges and recovery (session_runtime_landing.cpp)
  void landing_evidence_ingest(const TelemetrySample& sample, const Json* rows, LandingSensorRows* listener_rows);
  void landing_evidence_annotate_ground(const TelemetrySample& sample, std::optional<bool> ground_state,
                                        std::string_view ground_source);
  void landing_evidence_transition(const TelemetrySample& sample, const LandingEvidenceTransition& transition);
  void landing_evidence_arm_from_airborne();
  void landing_evidence_begin_attempt(const TelemetrySample& sample, std::string_view event_type);
  void landing_evidence_archive_attempt(std::string_view reason);
  void observe_bounded_touchdown_recovery(const TelemetrySample& sample, const TelemetryIntegrityDecision& decision,
                                          double now_mono, std::optional<bool> locked_session_identity_continuity);
  void capture_bounded_recovered_touchdown(const TelemetrySample& sample);
  void reset_touchdown_recovery_candidate();

  // teleport (session_runtime_teleport.cpp)
  void record_teleport_marker(const TelemetrySample& sample, const TelemetrySample* previous_sample,
                              std::string_view reason, const TelemetrySamplePlausibility& plausibility);
  void arm_relocation_lifecycle_recovery(const TelemetrySample* previous_sample, const TelemetrySample& sample,
                                         std::string_view anchor_reason);
  bool relocation_lifecycle_update_suppressed(const TelemetrySample& sample);

  // signals (session_runtime_signals.cpp)
  [[nodiscard]] static double speed_kts(const TelemetrySample& sample);
  [[nodiscard]] static std::optional<double> position_implied_speed_kts(const TelemetrySample& sample,
                                                                        const TelemetrySample* previous);
  [[nodiscard]] static double phase_speed_kts(const TelemetrySample& sample, const TelemetrySample* previous);
  [[nodiscard]] static std::optional<double> phase_altitude_implied_vs_fpm(const TelemetrySample& sample,
                                                                           const TelemetrySample* previous);
  [[nodiscard]] static double phase_vertical_speed_fpm(const TelemetrySample& sample, const TelemetrySample* previous);
  [[nodiscard]] static std::optional<double> agl_ft(const TelemetrySample& sample);
  [[nodiscard]] static std::optional<double> touchdown_agl_ft(const TelemetrySample& sample);
  [[nodiscard]] static bool lights_off(const TelemetrySample& sample);
  [[nodiscard]] static std::optional<double> fuel_kg(const TelemetrySample* sample);
  [[nodiscard]] static GroundDecision touchdown_ground_state_of(const TelemetrySample& sample, double speed,
                                                                std::optional<double> agl);
  [[nodiscard]] static bool has_airborne_override_on_stale_ground(const TelemetrySample& sample, double speed,
                                                                  std::optional<double> agl, double vs);
  [[nodiscard]] bool phase_ground_state(const TelemetrySample& sample, double speed, std::optional<double> agl,
                                        double vs) const;
  void observe_fueling_signal(const TelemetrySample& sample, const TelemetrySample* previous, bool on_ground,
                              double speed);
  bool is_fueling_candidate(const TelemetrySample& sample, double speed);
  [[nodiscard]] bool is_shutdown_candidate(const TelemetrySample& sample, double speed, bool parking) const;
  [[nodiscard]] static bool has_takeoff_runway_alignment_context(const TelemetrySample& sample);
  [[nodiscard]] static std::optional<MotionEvidence> takeoff_motion_evidence(const TelemetrySample& sample,
                                                                             const TelemetrySample* previous);
  [[nodiscard]] static bool is_takeoff_config_candidate(const TelemetrySample& sample, double speed,
                                                        const TelemetrySample* previous);
  [[nodiscard]] static bool is_rolling_lineup_takeoff_candidate(const TelemetrySample& sample, double speed,
                                                                const TelemetrySample* previous);
  [[nodiscard]] static bool is_runway_context_takeoff_roll_candidate(const TelemetrySample& sample, double speed,
                                                                     const TelemetrySample* previous);
  [[nodiscard]] static bool is_missing_runway_context_takeoff_roll_candidate(const TelemetrySample& sample,
                                                                             double speed,
                                                                             const TelemetrySample* previous);
  IntentAssessment assess_takeoff_intent(const TelemetrySample& sample, double speed, bool on_ground,
                                         const TelemetrySample* previous);
  void annotate_takeoff_intent(TelemetrySample& sample, double speed, bool on_ground, const TelemetrySample* previous);
  void annotate_takeoff_roll_candidate(TelemetrySample& sample, double speed, bool on_ground,
                                       const TelemetrySample* previous) const;

  // full-rate feed (session_runtime_rate_feed.cpp)
  void sort_rate_feed(const TelemetrySample& sample, std::span<const RateFeedEntry> feed);
  void run_rate_feed(const TelemetrySample& sample);
  void take_rate_feed_entry(const TelemetrySample& sample, const RateFeedEntry& entry, double ts);
  void complete_rate_feed_touchdown(const TelemetrySample& sample);
  void reset_rate_feed();
  // The packet count a contact record takes: the entry's own while one is taken.
  [[nodiscard]] std::int64_t contact_packet_count() const {
    return rate_feed_packet_sequence_.value_or(intake_.last_listener_packet_count);
  }

  // touchdown (session_runtime_touchdown.cpp)
  void update_touchdown(TelemetrySample& sample, const AirGroundEvidence* evidence);
  [[nodiscard]] std::shared_ptr<const Json> intake_vertical_g_field_authority(const TelemetrySample& sample);
  void accept_touchdown(const TelemetrySample& sample, const GroundDecision& raw);
  void record_touchdown_rate_sample(const TelemetrySample& sample, std::optional<double> agl,
                                    std::optional<bool> ground_state);
  std::optional<double> resolve_touchdown_fpm(const TelemetrySample& sample);
  std::optional<double> resolve_touchdown_g(const TelemetrySample& sample);
  // The first sample on the ground came after the roll-out and no airborne one lies within the
  // buffer's span before it (the samples stopped across the landing): the contact was not seen.
  [[nodiscard]] bool touchdown_contact_unseen(const TelemetrySample& sample) const;
  [[nodiscard]] std::optional<double> resolve_touchdown_fpm_legacy(const TelemetrySample& sample) const;
  [[nodiscard]] std::optional<ContactBracket> touchdown_contact_bracket(double touchdown_ts) const;
  [[nodiscard]] static std::optional<ContactRate> contact_rate_estimate(const ContactBracket& bracket);
  [[nodiscard]] static const RateSample* next_clock_reading(const std::deque<RateSample>& buffer,
                                                            const RateSample& entry, double until_ts);
  [[nodiscard]] static double latest_values_ts(const std::deque<RateSample>& buffer, const RateSample& entry,
                                               const RateSample& last);
  [[nodiscard]] std::optional<double> ground_values_latest_ts(const std::deque<RateSample>& buffer,
                                                              const RateSample& ground, double touchdown_ts) const;
  [[nodiscard]] std::optional<double> rate_feed_reading_after(double reading) const;
  void await_ground_reading(const ContactBracket& bracket, bool UnsettledContact::*waiting);
  void settle_touchdown_contact();
  [[nodiscard]] std::optional<double> latched_contact_fpm(const ContactBracket& bracket, double touchdown_ts) const;
  void take_touchdown_g_peak(const TelemetrySample& sample, std::optional<bool> ground_state);
  void update_pre_touchdown_bounce_candidate(const TelemetrySample& sample, std::optional<bool> ground_state,
                                             std::optional<bool> confirmed, double speed, std::optional<double> agl);
  void update_post_touchdown_airborne_candidate(const TelemetrySample& sample, std::optional<bool> ground_state,
                                                std::optional<bool> confirmed, double speed,
                                                std::optional<double> agl);
  void reset_pre_touchdown_bounce_tracking();
  void reset_post_touchdown_airborne_tracking();
  [[nodiscard]] std::optional<double> post_touchdown_altitude_gain_ft() const;
  [[nodiscard]] bool should_classify_post_touchdown_go_around(const TelemetrySample& sample, std::optional<double> agl,
                                                              std::optional<double> altitude_gain_ft,
                                                              double speed) const;
  void archive_post_touchdown_go_around(const TelemetrySample& sample, std::string_view reason);
  [[nodiscard]] std::optional<Json> current_landing_attempt_payload(std::string_view outcome,
                                                                    std::optional<double> go_around_ts,
                                                                    const Json* extra_payload) const;
  void clear_touchdown_result();
  void archive_current_landing_attempt(std::string_view outcome, std::optional<double> go_around_ts,
                                       bool reset_touchdown_state, const Json* extra_payload);
  void capture_liftoff_evidence(const TelemetrySample& sample, const AirGroundEvidence* evidence);

  // phase (session_runtime_phase.cpp)
  bool update_phase(TelemetrySample& sample, const TelemetrySample* previous, const AirGroundEvidence* evidence,
                    std::optional<double> phase_mono);
  [[nodiscard]] Target infer_ground_target(const TelemetrySample& sample, double speed,
                                           const TelemetrySample* previous);
  Target infer_air_target(TelemetrySample& sample, std::optional<double> agl, double speed, double vs,
                          std::optional<double> phase_mono);
  void update_vertical_profile_context(TelemetrySample& sample, std::optional<double> agl, double vs,
                                       std::optional<double> phase_mono);
  void reset_vertical_context_candidate();
  [[nodiscard]] bool should_inhibit_early_post_takeoff_descent(const TelemetrySample& sample,
                                                               std::optional<double> agl, double vs) const;
  [[nodiscard]] bool has_initial_airborne_departure_evidence(double speed, std::optional<double> agl) const;
  bool apply_phase_candidate(std::string_view target, std::string_view reason, const TelemetrySample& sample,
                             const TelemetrySample* previous, std::optional<double> phase_mono);
  [[nodiscard]] bool transition_allowed(std::string_view target) const;
  void annotate_landing_rollout_taxi_speed_suppression(TelemetrySample& sample) const;
};

}  // namespace flyvane_v2::core
