// The landing evidence bridges (each shields the runtime from the recorder), the terminal
// landing read-outs, the bounded recovery of a touchdown hidden by an integrity gap and the
// final landing continuity.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include <exception>
#include <new>
#include <span>
#include <stdexcept>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::core {
namespace {

using text::lower_trimmed;
using text::lower_trimmed_view;

// Runs one recorder step and hands whatever it throws to fail_partial, so a recorder error marks
// the evidence as partial instead of unwinding into the telemetry path. The exception has to be
// captured inside the handler, where it is still current. Work the step did before throwing is not
// rolled back here.
template <class Step>
void shielded(SessionLandingEvidence& recorder, Step&& step) {
  try {
    std::forward<Step>(step)();
  } catch (...) {
    recorder.fail_partial(std::current_exception());
  }
}

// Matched as whole reasons. Two of them, aircraft_loading and aircraft_loading_relocation, also
// contain the unsafe token "loading", so this list is what keeps them from ending a candidate. All
// five also lift the minimum speed for a first contact.
constexpr std::array<std::string_view, 5> kBenignLockedMsfsBoundaryReasons{
    "recovery_warming", "aircraft_identity_generation_changed", "aircraft_loading", "profile_generation_changed",
    "aircraft_loading_relocation"};
// Matched as substrings, so a longer reason that merely contains one of these, such as
// "aircraft_loading" with "loading", counts as unsafe.
constexpr std::array<std::string_view, 8> kUnsafeReasonTokens{"teleport",           "reposition",  "slew",
                                                              "reload",             "loading",     "source_clock_rewind",
                                                              "source_generation",  "simulator_source"};
// Compared exactly with the detected phase; a recovery on hard ground is considered only in one of
// these.
constexpr std::array<std::string_view, 3> kApproachPhases{"descent", "approach", "flare"};

// Ranks confidences so that the weakest can be picked. The comparison is exact, and every word
// other than medium or high, "low" included, ranks 0.
int confidence_level(std::string_view confidence) {
  if (confidence == "medium") return 1;
  if (confidence == "high") return 2;
  return 0;
}

// Yields a value only for a string with something left after stripping; a missing key, another
// JSON type and a blank string all give nullopt.
std::optional<std::string> trimmed_text_of(const Json& record, std::string_view key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_string()) return std::nullopt;
  std::string value = text::strip(found->get_ref<const std::string&>());
  if (value.empty()) return std::nullopt;
  return value;
}

// The recorder keeps the kind of a failure, as Python names the matching exception type.
Error error_of(const std::exception_ptr& error) {
  // Rethrows to recover the concrete type. The handlers are tried in order, so std::exception must
  // stay behind the specific ones or it would swallow them. A std::length_error, for example,
  // matches none of the specific handlers and becomes "Exception".
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::bad_alloc& e) {
    return {"MemoryError", e.what()};
  } catch (const std::invalid_argument& e) {
    return {"ValueError", e.what()};
  } catch (const std::domain_error& e) {
    return {"ValueError", e.what()};
  } catch (const std::out_of_range& e) {
    return {"IndexError", e.what()};
  } catch (const std::runtime_error& e) {
    return {"RuntimeError", e.what()};
  } catch (const std::exception& e) {
    return {"Exception", e.what()};
  } catch (...) {
  }
  // Reached for a null pointer and for thrown values that do not derive from std::exception.
  return {"Exception", "unknown error"};
}

// The session's real window: the landing evidence recorder.
class RecorderLandingEvidence final : public SessionLandingEvidence {
 public:
  explicit RecorderLandingEvidence(iso_time::WallClock clock) : recorder_(std::move(clock)) {}
  void reset() override { recorder_.reset(); }
  void configure_context(std::optional<std::string_view> session_id, std::optional<std::string_view> flight_id,
                         std::optional<std::string_view> aircraft_profile,
                         std::optional<std::string_view> aircraft_icao) override {
    recorder_.configure_context({.session_id = session_id,
                                 .flight_id = flight_id,
                                 .aircraft_profile = aircraft_profile,
                                 .aircraft_icao = aircraft_icao});
  }
  Json project(const TelemetrySample& sample) override { return compact_landing_sensor_projection(sample); }
  // The rows must be a JSON array: get_ref throws on any other type. The span only borrows the
  // elements, so rows must stay alive and unchanged during the call.
  void ingest(const Json& rows, std::optional<std::string_view> source_run) override {
    const auto& array = rows.get_ref<const Json::array_t&>();
    recorder_.ingest(std::span<const Json>(array.data(), array.size()), source_run);
  }
  // Gives the recorder a mutable span over the elements, so the caller must not count on their
  // content afterwards.
  void ingest_taken(Json&& rows, std::optional<std::string_view> source_run) override {
    auto& array = rows.get_ref<Json::array_t&>();
    recorder_.ingest_taken(std::span<Json>(array.data(), array.size()), source_run);
  }
  void ingest_listener_rows(LandingSensorRows&& rows) override { recorder_.ingest_listener_rows(rows); }
  void annotate_selected_ground(const TelemetrySample& sample, std::optional<bool> ground_state,
                                std::string_view ground_source, std::optional<std::string_view> continuity_status,
                                std::optional<std::string_view> continuity_reason) override {
    recorder_.annotate_selected_ground(sample, ground_state, ground_source, continuity_status, continuity_reason);
  }
  // Copies the transition into the recorder's own details type. Reason and ground source are
  // assigned only when present; otherwise the defaults of LandingTransitionDetails stand.
  void record_transition(const TelemetrySample& sample, const LandingEvidenceTransition& transition) override {
    LandingTransitionDetails details;
    if (transition.reason) details.reason = *transition.reason;
    details.airborne_dwell_ms = transition.airborne_dwell_ms;
    details.bounce_count = transition.bounce_count;
    details.ground_state = transition.ground_state;
    if (transition.ground_source) details.ground_source = *transition.ground_source;
    recorder_.record_transition(transition.event_type, sample, details);
  }
  void arm_from_confirmed_airborne() override { recorder_.arm_from_confirmed_airborne(); }
  void begin_attempt(const TelemetrySample& sample, std::string_view event_type) override {
    recorder_.begin_attempt(sample, event_type);
  }
  void archive_attempt(std::string_view reason) override { recorder_.archive_attempt(reason); }
  // Translates the exception into a named Error first, so the recorder does not have to handle
  // exception pointers.
  void fail_partial(const std::exception_ptr& error) override { recorder_.fail_partial(error_of(error)); }
  Json finalize(std::string_view reason) override { return recorder_.finalize(reason); }
  Json snapshot() override { return recorder_.snapshot(); }
  std::optional<std::int64_t> last_source_sequence() const override { return recorder_.last_source_sequence(); }
  bool armed() const override { return recorder_.armed(); }
  bool active() const override { return recorder_.active(); }

 private:
  LandingEvidenceRecorder recorder_;
};

}  // namespace

// The concrete class is local to this file, so callers get it only through the interface and own
// the result.
std::unique_ptr<SessionLandingEvidence> make_session_landing_evidence(iso_time::WallClock clock) {
  return std::make_unique<RecorderLandingEvidence>(std::move(clock));
}

// ---- bridges ----

void SessionTelemetryRuntimeState::landing_evidence_ingest(const TelemetrySample& sample, const Json* rows,
                                                           LandingSensorRows* listener_rows) {
  // Picks one source per call, in order: listener rows, then the given JSON rows, then a single
  // row projected from the sample. The returns inside leave only the lambda.
  shielded(*landing_evidence_, [&] {
    // Listener rows are numbered by the listener for the whole process: one run. A row
    // projected from the sample carries the sample's packet sequence, which a listener
    // restart (a new source instance or generation) numbers afresh.
    if (listener_rows != nullptr && !listener_rows->empty()) {
      // The rows are handed over here, so the caller must treat its buffer as consumed.
      landing_evidence_->ingest_listener_rows(std::move(*listener_rows));
      return;
    }
    // A null pointer, a non-array and an empty array all fall through to the projection, so a
    // sample without rows still leaves one row of evidence.
    if (rows && rows->is_array() && !rows->empty()) {
      landing_evidence_->ingest(*rows, std::nullopt);
      return;
    }
    Json projected = Json::array();
    projected.push_back(landing_evidence_->project(sample));
    std::optional<std::string> run;
    // Builds a key that changes when the source restarts, so that sequences numbered afresh are
    // not taken for the old run. Instance "a" with generation 3 gives "a#3", generation 3 alone
    // gives "#3", instance "a" alone gives "a#"; with neither, no run is passed.
    if (sample.source_instance_id || sample.source_generation) {
      run = sample.source_instance_id.value_or("") + "#" +
            (sample.source_generation ? std::to_string(*sample.source_generation) : std::string());
    }
    // The projected row is this call's own.
    landing_evidence_->ingest_taken(std::move(projected), run);
  });
}

void SessionTelemetryRuntimeState::landing_evidence_annotate_ground(const TelemetrySample& sample,
                                                                    std::optional<bool> ground_state,
                                                                    std::string_view ground_source) {
  // The status is given whenever an integrity decision exists, but the reason only when that
  // decision calls the previous sample unsafe for a transition. The reason is a view into the
  // stored decision, which must not be replaced during the call.
  shielded(*landing_evidence_, [&] {
    std::optional<std::string_view> status;
    std::optional<std::string_view> reason;
    if (evidence_.last_integrity_decision) {
      status = base::enum_name(evidence_.last_integrity_decision->continuity_action);
      if (!evidence_.last_integrity_decision->previous_sample_safe_for_transition)
        reason = evidence_.last_integrity_decision->reason;
    }
    landing_evidence_->annotate_selected_ground(sample, ground_state, ground_source, status, reason);
  });
}

void SessionTelemetryRuntimeState::landing_evidence_transition(const TelemetrySample& sample,
                                                               const LandingEvidenceTransition& transition) {
  shielded(*landing_evidence_, [&] { landing_evidence_->record_transition(sample, transition); });
}

void SessionTelemetryRuntimeState::landing_evidence_arm_from_airborne() {
  shielded(*landing_evidence_, [&] { landing_evidence_->arm_from_confirmed_airborne(); });
}

void SessionTelemetryRuntimeState::landing_evidence_begin_attempt(const TelemetrySample& sample,
                                                                  std::string_view event_type) {
  shielded(*landing_evidence_, [&] { landing_evidence_->begin_attempt(sample, event_type); });
}

void SessionTelemetryRuntimeState::landing_evidence_archive_attempt(std::string_view reason) {
  shielded(*landing_evidence_, [&] { landing_evidence_->archive_attempt(reason); });
}

// ---- terminal read-outs ----

bool SessionTelemetryRuntimeState::bounded_touchdown_recovery_confirmed() const {
  // Both flags are needed: once the touchdown itself is cleared, a leftover recovery flag no
  // longer reports a recovery.
  return touchdown_recovery_confirmed_ && touchdown_.touchdown_detected;
}

std::optional<std::string> SessionTelemetryRuntimeState::touchdown_detection_mode() const {
  // Without a touchdown there is no mode at all, which keeps "normal" from being read as a
  // landing.
  if (!touchdown_.touchdown_detected) return std::nullopt;
  return bounded_touchdown_recovery_confirmed() ? "recovered_after_integrity_gap" : "normal";
}

bool SessionTelemetryRuntimeState::reconcile_terminal_landing_evidence() const {
  return bounded_touchdown_recovery_confirmed();
}

std::int64_t SessionTelemetryRuntimeState::landing_evidence_last_source_sequence() const {
  // A missing or negative sequence reads as 0, so 0 cannot be told apart from having none.
  return std::max<std::int64_t>(0, landing_evidence_->last_source_sequence().value_or(0));
}

Json SessionTelemetryRuntimeState::finalize_landing_evidence(std::string_view reason,
                                                             std::optional<std::string_view> aircraft_profile,
                                                             std::optional<std::string_view> aircraft_icao) {
  // The context is set before finalizing so that the closed evidence carries the current session,
  // flight and aircraft. Shielded does not fit because a result is due: on failure the recorder is
  // marked partial and its snapshot is returned instead.
  try {
    landing_evidence_->configure_context(identity_.current_session_id, identity_.current_flight_id, aircraft_profile,
                                         aircraft_icao);
    return landing_evidence_->finalize(reason);
  } catch (...) {
    landing_evidence_->fail_partial(std::current_exception());
    return landing_evidence_->snapshot();
  }
}

Json SessionTelemetryRuntimeState::terminal_landing_evidence_snapshot(std::optional<std::string_view> terminal_outcome) {
  // Gets an entry only for a metric that is missing although a touchdown was detected; without a
  // touchdown it stays an empty object.
  Json unavailable = Json::object();
  if (touchdown_.touchdown_detected && !touchdown_.touchdown_fpm)
    unavailable["touchdown_fpm"] = "no_trustworthy_touchdown_rate_sample";
  if (touchdown_.touchdown_detected && !touchdown_.touchdown_g)
    unavailable["touchdown_g"] = "no_trustworthy_normal_acceleration_sample";
  // Holds pointers into touchdown_, which must not be modified until the lowest one has been
  // copied into the result.
  std::vector<const std::string*> confidences;
  auto collect = [&](const std::optional<std::string>& value) {
    if (value && !value->empty()) confidences.push_back(&*value);
  };
  collect(touchdown_.touchdown_evidence_confidence);
  // The confidence of a metric counts only if the metric has a value, so an absent rate or g
  // cannot pull the overall confidence down.
  if (touchdown_.touchdown_fpm) collect(touchdown_.touchdown_fpm_confidence);
  if (touchdown_.touchdown_g) collect(touchdown_.touchdown_g_confidence);
  const std::string* lowest = nullptr;
  for (const std::string* confidence : confidences) {
    // The weakest confidence stands for the whole touchdown: medium, high and low rank 1, 2 and 0,
    // so "low" is reported. On a tie the earlier one stays, starting with the evidence confidence.
    if (!lowest || confidence_level(*confidence) < confidence_level(*lowest)) lowest = confidence;
  }
  std::optional<std::string> outcome;
  if (terminal_outcome) {
    // A blank outcome becomes null rather than an empty string.
    std::string normalised = lower_trimmed(*terminal_outcome);
    if (!normalised.empty()) outcome = std::move(normalised);
  }
  Json out = Json::object();
  out["msfs_contact_delivery"] = to_json_value(touchdown_.msfs_contact_delivery);
  out["touchdown_detected"] = touchdown_.touchdown_detected;
  out["touchdown_ts"] = to_json_value(touchdown_.touchdown_ts);
  out["touchdown_detection_mode"] = to_json_value(touchdown_detection_mode());
  out["touchdown_fpm"] = to_json_value(touchdown_.touchdown_fpm);
  out["touchdown_g"] = to_json_value(touchdown_.touchdown_g);
  out["touchdown_fpm_source"] = to_json_value(touchdown_.touchdown_fpm_source);
  out["touchdown_g_source"] = to_json_value(touchdown_.touchdown_g_source);
  // Anything but a JSON object is reported as null, so readers see either an object or nothing.
  out["touchdown_g_field_authority"] =
      touchdown_.touchdown_g_field_authority && touchdown_.touchdown_g_field_authority->is_object()
          ? *touchdown_.touchdown_g_field_authority
          : Json();
  out["touchdown_metric_confidence"] = lowest ? Json(*lowest) : Json();
  out["touchdown_metric_unavailable_reasons"] = std::move(unavailable);
  out["position_present"] = touchdown_.touchdown_lat.has_value() && touchdown_.touchdown_lon.has_value();
  out["confirmed_airborne"] = has_been_airborne_;
  out["final_phase"] = phase_.detected_phase;
  out["terminal_outcome"] = to_json_value(outcome);
  out["integrity_confidence"] =
      evidence_.last_integrity_decision ? Json(evidence_.last_integrity_decision->confidence) : Json();
  // Stays null if the snapshot throws; the touchdown fields gathered above are returned all the
  // same.
  Json window;
  try {
    window = landing_evidence_->snapshot();
  } catch (...) {
    landing_evidence_->fail_partial(std::current_exception());
  }
  out["landing_evidence_window"] = std::move(window);
  return out;
}

// ---- bounded touchdown recovery ----

void SessionTelemetryRuntimeState::reset_touchdown_recovery_candidate() {
  // Drops only the open candidate. The last trusted airborne time and the confirmed flag are kept,
  // so a later contact can still open a new candidate against the same airborne time.
  touchdown_recovery_pending_since_mono_.reset();
  touchdown_recovery_last_ground_mono_.reset();
  touchdown_recovery_ground_streak_ = 0;
  touchdown_recovery_first_contact_.reset();
}

// Takes one sample at a time through a small state machine: a held ground contact soon after
// trusted flight opens a candidate, further ground samples raise its streak, and enough of them
// capture the touchdown. A plain return leaves the candidate as it is, while a reset abandons it.
// The value of now must come from the same clock as the stored times.
void SessionTelemetryRuntimeState::observe_bounded_touchdown_recovery(
    const TelemetrySample& sample, const TelemetryIntegrityDecision& decision, double now,
    std::optional<bool> locked_session_identity_continuity) {
  // Backing storage for the lowered view, so it has to live as long as simulator is used.
  std::string simulator_buffer;
  const std::string_view simulator = lower_trimmed_view(sample.sim, simulator_buffer);
  // Other simulators and inactive sessions are ignored without touching a candidate.
  if ((simulator != "xplane" && simulator != "msfs") || !identity_.session_active) return;
  const bool msfs = simulator == "msfs";
  // An unknown continuity counts like a false one: MSFS needs a positive statement that the locked
  // identity still holds.
  if (msfs && locked_session_identity_continuity != true) return reset_touchdown_recovery_candidate();
  // For MSFS a source failover ends the candidate, whereas for X-Plane the same action later
  // counts as a held transition that may open one.
  if (msfs && decision.continuity_action == ContinuityAction::source_failover) {
    return reset_touchdown_recovery_candidate();
  }
  const AirGroundState evidence_state =
      evidence_.air_ground_evidence ? evidence_.air_ground_evidence->state : AirGroundState::unknown;
  const bool accepted_and_safe = decision.accepted_for_lifecycle && decision.previous_sample_safe_for_transition;
  // Only airborne evidence from an accepted and safe sample moves the time from which the gap to
  // the ground is measured. Being airborne also disproves any contact seen before.
  if (evidence_state == AirGroundState::airborne && accepted_and_safe) {
    last_trustworthy_airborne_mono_ = now;
    return reset_touchdown_recovery_candidate();
  }
  // Placed after the airborne update, so that time stays fresh even while a touchdown is already
  // recorded.
  if (touchdown_.touchdown_detected) return reset_touchdown_recovery_candidate();

  // An open candidate that can no longer confirm (its window has passed) ends here, as a late
  // contact would end it below; otherwise samples that are neither hard ground nor airborne
  // would keep it, and with it the block on normal touchdown detection, for the whole flight.
  if (touchdown_recovery_pending_since_mono_ &&
      now - *touchdown_recovery_pending_since_mono_ > TOUCHDOWN_RECOVERY_MAX_CONFIRMATION_SEC) {
    return reset_touchdown_recovery_candidate();
  }

  // On hard ground before an approach with airborne context, every road below ends in the
  // one reset: taken before the reason's tokens are searched (all the taxi and parked time).
  const bool hard_ground = sample.on_ground == true || sample.wow == true;
  if (hard_ground && (!has_been_airborne_ || touchdown_airborne_context_samples_ < 1 ||
                      std::ranges::find(kApproachPhases, phase_.detected_phase) == kApproachPhases.end())) {
    return reset_touchdown_recovery_candidate();
  }

  std::string reason_buffer;
  const std::string_view reason = lower_trimmed_view(decision.reason, reason_buffer);
  const bool benign_locked_msfs_boundary =
      msfs && locked_session_identity_continuity == true &&
      std::ranges::find(kBenignLockedMsfsBoundaryReasons, reason) != kBenignLockedMsfsBoundaryReasons.end();
  // On a locked MSFS session "aircraft_loading" sets both flags and the sample goes on; on X-Plane
  // the same reason is unsafe only and ends the candidate.
  const bool unsafe = std::ranges::any_of(kUnsafeReasonTokens, [&](std::string_view token) {
    return reason.find(token) != std::string_view::npos;
  });
  if (unsafe && !benign_locked_msfs_boundary) return reset_touchdown_recovery_candidate();
  if (!hard_ground) {
    // Airborne evidence that was not accepted or not safe still ends the candidate, but does not
    // refresh the airborne time. An unknown state keeps the candidate and its streak, so the
    // ground samples need not be consecutive.
    if (evidence_state == AirGroundState::airborne) reset_touchdown_recovery_candidate();
    return;
  }
  // Opening requires that the last known ground state was explicitly off the ground; an unset
  // state is not enough. An open candidate skips this test.
  if (!touchdown_recovery_pending_since_mono_ && touchdown_last_ground_state_ != false) return;
  if (!last_trustworthy_airborne_mono_) return;
  // Measured for the confirming samples too, so the whole recovery has to finish within this gap
  // of the last trusted airborne sample. A negative gap means the clock went backwards.
  const double airborne_gap = now - *last_trustworthy_airborne_mono_;
  if (airborne_gap < 0.0 || airborne_gap > TOUCHDOWN_RECOVERY_MAX_AIR_GROUND_GAP_SEC) {
    return reset_touchdown_recovery_candidate();
  }
  const std::optional<double> lat = sample.lat ? safe_score_number(Json(*sample.lat)) : std::nullopt;
  const std::optional<double> lon = sample.lon ? safe_score_number(Json(*sample.lon)) : std::nullopt;
  // A ground sample without a usable position neither opens nor advances a candidate, but does not
  // end it either. The limits themselves, 90 and 180 degrees, are accepted.
  if (!lat || !lon || std::fabs(*lat) > 90.0 || std::fabs(*lon) > 180.0) return;
  const std::optional<double> gs = sample.gs_kts ? safe_score_number(Json(*sample.gs_kts)) : std::nullopt;
  const std::optional<double> ias = sample.ias_kts ? safe_score_number(Json(*sample.ias_kts)) : std::nullopt;
  // Takes the faster reading and treats a missing one as 0: ground speed 118 without airspeed
  // gives 118, and with both missing the speed is 0.
  const double speed = std::max(gs.value_or(0.0), ias.value_or(0.0));
  const std::optional<double> agl = touchdown_agl_ft(sample);
  if (speed > TOUCHDOWN_RECOVERY_MAX_CONTACT_SPEED_KTS) return reset_touchdown_recovery_candidate();
  // A missing height does not block the recovery; only a known height above the limit does.
  if (agl && *agl > TOUCHDOWN_RECOVERY_MAX_AGL_FT) return reset_touchdown_recovery_candidate();
  // True when the integrity decision held back or doubted the transition, through a refused
  // sample, an unsafe predecessor, a failover or a recovery in progress.
  const bool transition_was_held = !decision.accepted_for_lifecycle || !decision.previous_sample_safe_for_transition ||
                                   decision.continuity_action == ContinuityAction::source_failover ||
                                   decision.continuity_action == ContinuityAction::recovering;
  if (!touchdown_recovery_pending_since_mono_) {
    // An ordinary contact that was not held opens no candidate. The condition applies to the
    // opening sample only; later samples may be fully accepted.
    if (!transition_was_held) return;
    // A slow first contact is refused, except at a benign MSFS boundary, where the aircraft may
    // have slowed down before samples were usable again.
    if (speed < TOUCHDOWN_RECOVERY_MIN_FIRST_CONTACT_SPEED_KTS && !benign_locked_msfs_boundary) return;
    touchdown_recovery_pending_since_mono_ = now;
    landing_evidence_begin_attempt(sample, "recovered_contact_candidate");
    // The opening sample already counts as the first ground sample.
    touchdown_recovery_ground_streak_ = 1;
    // Time, position and speeds are frozen at the first contact, so the captured touchdown
    // describes that moment and not the later confirming sample.
    Json first = Json::object();
    first["ts"] = sample.ts;
    std::optional<std::string> at_utc;
    if (sample.received_at_utc) {
      std::string stripped = text::strip(*sample.received_at_utc);
      if (!stripped.empty()) at_utc = std::move(stripped);
    }
    // Falls back to the current time when the sample has no receive time or only a blank one.
    first["at_utc"] = at_utc ? std::move(*at_utc) : utc_now_z();
    first["lat"] = *lat;
    first["lon"] = *lon;
    first["ias_kts"] = to_json_value(ias);
    first["gs_kts"] = to_json_value(gs);
    // A packet count of 0 or less is stored as null, which the capture turns into an absent
    // sequence.
    const std::int64_t sequence = std::max<std::int64_t>(0, intake_.last_listener_packet_count);
    first["sequence"] = sequence == 0 ? Json() : Json(sequence);
    touchdown_recovery_first_contact_ = std::move(first);
  } else {
    // The upper limit was already checked on entry for this same now; what remains to catch here
    // is a clock that ran backwards.
    const double elapsed = now - *touchdown_recovery_pending_since_mono_;
    if (elapsed < 0.0 || elapsed > TOUCHDOWN_RECOVERY_MAX_CONFIRMATION_SEC) return reset_touchdown_recovery_candidate();
    ++touchdown_recovery_ground_streak_;
  }
  touchdown_recovery_last_ground_mono_ = now;
  // If three samples were required, the opening contact would set the streak to 1 and the second
  // further ground sample would trigger the capture.
  if (touchdown_recovery_ground_streak_ >= TOUCHDOWN_RECOVERY_REQUIRED_GROUND_SAMPLES) {
    capture_bounded_recovered_touchdown(sample);
  }
}

// Turns the candidate into the recorded touchdown. When and where come from the first contact,
// rate and g from the stored bounce evidence, and the altitude from the confirming sample. It does
// nothing without a first contact or when a touchdown already exists.
void SessionTelemetryRuntimeState::capture_bounded_recovered_touchdown(const TelemetrySample& sample) {
  const Json first = touchdown_recovery_first_contact_.value_or(Json::object());
  if (first.empty() || touchdown_.touchdown_detected) return;
  touchdown_.touchdown_detected = true;
  // Marks where in the observation count the landing was recorded;
  // final_landing_continuity_snapshot compares this with the last break.
  landing_observation_ = continuity_observation_;
  // With no stored evidence this is an empty object, so every metric below comes out absent rather
  // than being estimated from samples after the gap.
  const Json trusted = touchdown_bounce_evidence_ && touchdown_bounce_evidence_->is_object()
                           ? *touchdown_bounce_evidence_
                           : Json::object();
  const std::optional<double> fpm = safe_score_number(member_or_null(trusted, "first_contact_fpm"));
  // Only a descending rate is kept: -180 stays, while 0 and 40 are dropped. Source and confidence
  // follow the rate, so neither is left without a value.
  touchdown_.touchdown_fpm = fpm && *fpm < 0.0 ? fpm : std::nullopt;
  touchdown_.touchdown_g = safe_score_number(member_or_null(trusted, "first_contact_g"));
  touchdown_.touchdown_fpm_source =
      touchdown_.touchdown_fpm ? trimmed_text_of(trusted, "first_contact_fpm_source") : std::nullopt;
  touchdown_.touchdown_fpm_confidence =
      touchdown_.touchdown_fpm ? trimmed_text_of(trusted, "first_contact_fpm_confidence") : std::nullopt;
  touchdown_.touchdown_g_source =
      touchdown_.touchdown_g ? trimmed_text_of(trusted, "first_contact_g_source") : std::nullopt;
  touchdown_.touchdown_g_confidence =
      touchdown_.touchdown_g ? trimmed_text_of(trusted, "first_contact_g_confidence") : std::nullopt;
  touchdown_.msfs_contact_delivery.reset();  // a recovered touchdown has no contact delivery
  // A reference into the local copy in trusted; it is copied only when a g value exists and the
  // member is an object.
  const Json& authority = member_or_null(trusted, "first_contact_g_field_authority");
  touchdown_.touchdown_g_field_authority =
      touchdown_.touchdown_g && authority.is_object() ? std::optional<Json>(authority) : std::nullopt;
  touchdown_.touchdown_ts = safe_score_number(member_or_null(first, "ts"));
  touchdown_.touchdown_accepted_mono.reset();
  const Json& at_utc = member_or_null(first, "at_utc");
  touchdown_.touchdown_at_utc = at_utc.is_string() && !at_utc.get_ref<const std::string&>().empty()
                                    ? std::optional<std::string>(at_utc.get<std::string>())
                                    : std::nullopt;
  touchdown_.touchdown_lat = safe_score_number(member_or_null(first, "lat"));
  touchdown_.touchdown_lon = safe_score_number(member_or_null(first, "lon"));
  touchdown_.touchdown_ias_kts = safe_score_number(member_or_null(first, "ias_kts"));
  touchdown_.touchdown_gs_kts = safe_score_number(member_or_null(first, "gs_kts"));
  const Json& sequence = member_or_null(first, "sequence");
  // The null stored for a missing packet count is not an integer and so ends up as nullopt.
  touchdown_.touchdown_sequence =
      sequence.is_number_integer() ? std::optional<std::int64_t>(sequence.get<std::int64_t>()) : std::nullopt;
  touchdown_.touchdown_evidence_source = "bounded_ground_after_airborne_recovery";
  // Also caps the metric confidence in the terminal snapshot: the lowest value wins there, so even
  // two "high" metrics are reported as "medium".
  touchdown_.touchdown_evidence_confidence = "medium";
  touchdown_.touchdown_transition_detected = true;
  touchdown_.touchdown_ground_state = true;
  touchdown_.touchdown_ground_state_source = "repeated_hard_ground_contact";
  const std::optional<double> alt = sample.alt_msl_ft ? safe_score_number(Json(*sample.alt_msl_ft)) : std::nullopt;
  // Both altitudes start from the confirming sample, so the maximum begins level with the contact
  // altitude; both are empty if the sample has none.
  post_touchdown_contact_alt_msl_ft_ = alt;
  post_touchdown_max_alt_msl_ft_ = alt;
  touchdown_recovery_confirmed_ = true;
  // Closes the candidate at once. The streak and first contact may remain until the next observed
  // sample, which resets them because a touchdown is now detected.
  touchdown_recovery_pending_since_mono_.reset();
  // Reported last, once the touchdown fields are complete; the bridge is shielded, so a recorder
  // failure cannot undo the capture.
  landing_evidence_transition(sample, {.event_type = "first_contact_confirmed",
                                       .reason = "bounded_ground_after_airborne_recovery",
                                       .bounce_count = touchdown_bounce_count_,
                                       .ground_state = true,
                                       .ground_source = "repeated_hard_ground_contact"});
}

std::optional<Json> SessionTelemetryRuntimeState::final_landing_continuity_snapshot() const {
  // With neither a landing observed nor a break recorded there is nothing to state, so no snapshot
  // is produced.
  if (!landing_observation_ && landing_break_observation_ == 0) return std::nullopt;
  // An observation left from a touchdown that is no longer detected is ignored and leads to
  // "unavailable".
  const std::optional<std::int64_t> landing = touchdown_.touchdown_detected ? landing_observation_ : std::nullopt;
  // A break at or after the landing spoils it: landing 40 with last break 39 is "verified", with
  // last break 40 or 55 it is "broken".
  const std::string_view state = !landing ? "unavailable"
                                 : *landing <= landing_break_observation_ ? "broken"
                                                                          : "verified";
  Json out = Json::object();
  out["schema"] = "flyvane_v2.final_landing_continuity.v1";
  out["session_id"] = to_json_value(identity_.current_session_id);
  out["flight_id"] = to_json_value(identity_.current_flight_id);
  out["state"] = state;
  // The stored attempts come before the current one, so two of them make this attempt 3, and no
  // list at all makes it 1.
  out["landing_attempt_index"] =
      static_cast<std::int64_t>(touchdown_.landing_attempts ? touchdown_.landing_attempts->size() : 0) + 1;
  out["landing_at_utc"] = landing ? to_json_value(touchdown_.touchdown_at_utc) : Json();
  out["landing_observation"] = to_json_value(landing);
  // The count at the time of this call, which shows how far observation ran on after the landing.
  out["terminal_observation"] = continuity_observation_;
  out["last_break_observation"] = landing_break_observation_;
  out["last_break_reason"] = to_json_value(landing_break_reason_);
  return out;
}

}  // namespace flyvane_v2::core
