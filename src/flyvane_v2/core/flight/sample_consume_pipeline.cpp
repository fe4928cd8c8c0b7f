/*
 * Takes one published simulator sample through the whole of its handling. The sample is copied and
 * handed to the runtime's intake, whose integrity decision then chooses how far it goes: held
 * back, streamed only, or accepted for the flight's lifecycle. Only the last kind reaches the
 * rules, the live score, the phase event, the pre-start buffer and the automatic finish. Intake
 * has to come first, since the later steps read the decision, phase and latest sample it leaves in
 * the shared runtime state. Observational steps run under a guard so that their failure does not
 * stop the rest.
 */
#include "flyvane_v2/core/flight/sample_consume_pipeline.hpp"

#include "flyvane_v2/core/app/poll_stage_profile.hpp"

#include <algorithm>
#include <utility>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::core {

namespace {

// Runs `step` inside the named stage of `timer`; without a timer the stage measures nothing.
template <class Step>
void in_pipeline_stage(core::RuntimeStageCallback* timer, std::string_view stage, Step&& step) {
  // The step runs either way, and what it throws passes through to the caller: a stage measures
  // but does not guard.
  if (timer == nullptr) {
    std::forward<Step>(step)();
    return;
  }
  // The span is a named local so that it lives until the step has returned; as a temporary it
  // would end before the step began.
  core::RuntimeStageSpan span = timer->measure(stage);
  std::forward<Step>(step)();
}

// Only a real JSON true counts: a missing entry, the number 1 or the text "true" all give false.
bool json_is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

}  // namespace

// The guard's log callback holds the window by reference, so the window must outlive the pipeline.
// The clock goes to the guard alone, and the stage profile may be null.
SamplePipeline::SamplePipeline(const FlightWindowPort& window, FlightSources& sources,
                               FlightAircraftDetection& detection, SamplePipelineState& state,
                               FlightSessionEvents& events, iso_time::MonotonicClock clock,
                               core::PollStageProfile* stage_profile)
    : window_(window),
      sources_(sources),
      detection_(detection),
      state_(state),
      events_(events),
      stage_profile_(stage_profile),
      guard_([&window](std::string_view line) { window.log(line); }, std::move(clock)) {}

// True only for MSFS with all three flags of the summary set. A summary that is not an object is
// read as an empty one, so a lock without a committed profile and a malformed summary both answer
// false.
bool SamplePipeline::locked_session_identity_continuity(std::string_view simulator, const Json& identity_summary) {
  if (text::ascii_lower(text::strip(simulator)) != "msfs") return false;
  const Json& summary = identity_summary.is_object() ? identity_summary : json_empty_object();
  return json_is_true(find_entry(summary, "session_locked")) && json_is_true(find_entry(summary, "profile_lock_committed")) &&
         json_is_true(find_entry(summary, "locked_session_identity_continuity"));
}

void SamplePipeline::consume(const PublishedSample& published, const ConsumeArguments& args) {
  if (!published) return;
  // The listeners name themselves in lower case: read in place then.
  std::string lowered_source;
  // The view points either into the argument or into lowered_source, which is declared outside the
  // expression so that the text outlives it. For example " MSFS " is viewed as "msfs" there, while
  // "msfs" is read without a copy.
  const std::string_view source_key =
      text::is_lower_trimmed(args.source_name)
          ? args.source_name
          : std::string_view(lowered_source = text::ascii_lower(text::strip(args.source_name)));
  const bool from_msfs = source_key == "msfs";
  const bool from_xplane = source_key == "xplane";
  core::RuntimeStageCallback* const stage_timer = from_xplane && stage_profile_ != nullptr ? stage_profile_->active_timer() : nullptr;

  // Stays empty for other sources, which tells intake that continuity was not asked, as distinct
  // from false.
  std::optional<bool> locked_continuity;
  if (from_msfs) {
    // The listener names its latest sample as operational only while it is fresh: a stale or
    // superseded sample changes nothing at all.
    if (const std::optional<PublishedSample> operational = sources_.msfs_operational_sample()) {
      // Compared by address, not content: an equal sample in another object is still superseded.
      // When the listener names no operational sample, this one goes on.
      if (operational->get() != published.get()) return;
    }
  }
  // The one copy of this path: the published sample stays as the listener left it.
  const PipelineSample sample = std::make_shared<core::TelemetrySample>(*published);
  if (from_msfs) {
    // MSFS raises the hint here, before the detection summary is read and before intake; other
    // sources raise it after intake, so each sample raises it once.
    events_.profile_hint_observed(ProfileHintObserved{args.raw_payload});
    // The continuity reads no stamp: the shared members answer.
    locked_continuity = locked_session_identity_continuity(sample->sim, detection_.aircraft_detection_summary().members());
  }

  sources_.note_consumed_packet_count(args.source_name, args.packet_count);

  core::SessionTelemetryRuntimeState& runtime = state_.flight_runtime();
  // Kept alive across the intake, which replaces the runtime's latest sample.
  const PipelineSample previous_accepted = runtime.intake().latest_telemetry_sample;

  // The samples the listener published since the last intake: X-Plane's landing rows (the
  // landing evidence window takes them too), the MSFS listener's rate feed. A failed read
  // leaves them out, and the touchdown then sees this sample alone: the loss is logged like
  // an observational step's failure and counted.
  std::optional<core::LandingSensorRows> landing_rows;
  std::vector<core::RateFeedEntry> rate_feed;
  if (from_xplane || from_msfs) {
    const bool lost = guard_.run(from_xplane ? "X-Plane landing row read" : "MSFS rate feed read", [&] {
      if (from_xplane) {
        landing_rows = sources_.xplane_landing_rows_since(runtime.landing_evidence_last_source_sequence());
        // One read serves both uses: the rate feed is derived from the same rows that intake
        // receives.
        if (landing_rows) rate_feed = core::rate_feed_of_landing_rows(*landing_rows);
      } else {
        rate_feed = sources_.msfs_rate_feed_since(runtime.rate_feed_last_sequence());
      }
    });
    // Both are emptied because the rows may already be stored when deriving the feed throws;
    // intake must not get rows without their feed.
    if (lost) {
      landing_rows.reset();
      rate_feed.clear();
      ++landing_row_reads_lost_;
    }
  }

  const bool phase_changed = state_.intake(sample, args.packet_count, locked_continuity,
                                           landing_rows ? &*landing_rows : nullptr, rate_feed);

  in_pipeline_stage(stage_timer, "identity_profile_detection", [&] {
    if (!from_msfs) events_.profile_hint_observed(ProfileHintObserved{args.raw_payload});
    events_.session_identity_observed(SessionIdentityObserved{args.raw_payload});
    events_.profile_commit_due(ProfileCommitDue{});
  });

  const std::optional<core::TelemetryIntegrityDecision>& decision = runtime.evidence().last_integrity_decision;
  const PipelineSample accepted_sample = runtime.intake().latest_telemetry_sample;

  // Runs ahead of the exits below, so held samples enter the history too. Without a decision the
  // sample counts as not accepted, under the runtime's last rejection reason.
  guard_.run("Track plausibility history", [&] {
    const bool accepted = decision.has_value() && decision->accepted_for_track;
    const std::string& reason = decision ? decision->reason : runtime.plausibility().last_sample_rejected_reason;
    state_.record_track_plausibility_history(*sample, previous_accepted.get(), accepted, reason);
  });

  if (!decision) return;

  if (!decision->accepted_for_backend_stream) {
    // A pending teleport candidate is held without a log line, but the marker upload is still
    // raised.
    if (decision->reason != "teleport_candidate_pending") {
      std::string implied;
      // A speed of 612.34 adds ", implied_speed=612.3kts"; without one the line simply ends after
      // the timestamp.
      if (decision->implied_speed_kts) implied = ", implied_speed=" + pyfloat::format_fixed(*decision->implied_speed_kts, 1) + "kts";
      window_.log("Telemetry integrity held " + std::string(args.source_name) + " sample: action=" +
                  std::string(base::enum_name(decision->continuity_action)) + ", reason=" + decision->reason +
                  ", source_ts=" + pyfloat::repr(sample->source_ts.value_or(sample->ts)) + implied + ".");
    }
    events_.teleport_marker_upload_due(TeleportMarkerUploadDue{});
    return;
  }

  // Good enough to stream but not to judge: the sample becomes the latest and is sent as
  // stream_only, then leaves before rules, score and phase event.
  if (!decision->accepted_for_lifecycle) {
    state_.set_latest_sample(sample);
    if (from_xplane && decision->track_rebase && decision->reason == "position_teleport") {
      const Json marker = runtime.teleport_marker_debug_snapshot();
      const bool unchanged = pyjson::truthy(member_or_null(marker, "source_generation_unchanged"));
      window_.log(
          "X-Plane reposition confirmed | distance_nm=" + pyfloat::py_str(member_or_null(marker, "distance_nm")) +
          " altitude_delta_ft=" + pyfloat::py_str(member_or_null(marker, "alt_delta_ft")) +
          " track_rebased=true distance_excluded=true phase_preserved=" +
          pyfloat::py_str(member_or_null(marker, "phase")) +
          " source_generation_unchanged=" + (unchanged ? "true" : "false"));
    }
    // Samples buffered before the jump belong to the old track and must not be replayed into a new
    // flight. The reason reads, for example, "track_rebase:position_teleport".
    if (decision->track_rebase && !runtime.identity().session_active) {
      state_.clear_pre_start_buffer("track_rebase:" + decision->reason, true);
    }
    in_pipeline_stage(stage_timer, "telemetry_build_queue", [&] {
      Json extra = Json::object();
      extra["telemetry_dispatch_policy"] = "stream_only";
      state_.stream_sample_for_active_session(sample, &extra);
    });
    events_.teleport_marker_upload_due(TeleportMarkerUploadDue{});
    return;
  }

  if (!accepted_sample) return;

  // Logged only when the exception type differs from the last one logged: failures A, A, B, A give
  // three lines. A success in between does not clear the remembered type.
  try {
    events_.passenger_reaction_due(PassengerReactionDue{});
  } catch (...) {
    std::string code = current_exception_bare_type_name();
    if (code != passenger_reaction_last_error_code_) {
      passenger_reaction_last_error_code_ = code;
      window_.log("Local passenger reaction unavailable: " + code + ".");
    }
  }

  in_pipeline_stage(stage_timer, "rules_audit", [&] {
    state_.set_latest_sample(accepted_sample);
    if (const Json* body = args.raw_payload.body(); body != nullptr && body->is_object()) {
      if (from_msfs) {
        guard_.run("MSFS navigation diagnostics",
                   [&] { events_.msfs_navigation_sampled(MsfsNavigationSampled{*accepted_sample, *args.raw_payload.json()}); });
      }
      guard_.run("Runway geometry diagnostics", [&] {
        events_.runway_geometry_sampled(RunwayGeometrySampled{args.source_name, *accepted_sample, args.raw_payload});
      });
    }
    // Stays null when the evidence step fails, and the rules are then evaluated with that null.
    Json beacon = Json();
    guard_.run("Beacon rule evidence", [&] {
      beacon = state_.attach_beacon_rule_evidence(*accepted_sample, args.raw_payload, args.normalized_diagnostics);
    });
    // Stored first and read back by reference, so the steps below all work on the same stored
    // results.
    state_.set_latest_rule_results(state_.evaluate_local_rule_results(*accepted_sample, args.packet_count, beacon));
    const std::vector<core::RuleResult>& results = state_.latest_rule_results();
    state_.remember_failed_rule_results(results);
    guard_.run("Failed rule log", [&] { state_.log_local_failed_rule_results(results); });
    state_.update_live_score_from_raw_payload(args.raw_payload, *accepted_sample, results);
    // Raised for each sample that gets here, changed or not; only the log line below depends on a
    // change.
    events_.phase_changed(FlightPhaseChanged{runtime.phase().detected_phase});
    if (phase_changed) {
      const std::string previous = runtime.phase().previous_phase && !runtime.phase().previous_phase->empty()
                                       ? *runtime.phase().previous_phase
                                       : std::string("-");
      window_.log("Phase auto-transition: " + previous + " -> " + runtime.phase().detected_phase + " (" +
                  runtime.phase().last_phase_change_reason + ").");
    }
    if (args.emit_msfs_landing_debug) state_.log_msfs_landing_pipeline_sample(*accepted_sample, phase_changed);
    if (from_xplane) {
      guard_.run("X-Plane SOP audit", [&] {
        events_.xplane_rule_audit_due(XPlaneRuleAuditDue{*accepted_sample, args.raw_payload, args.normalized_diagnostics});
      });
    }
  });

  // Appended before recovery is offered, so that the offer can already count this sample.
  if (!runtime.identity().session_active) {
    state_.append_pre_start_sample(accepted_sample, args.source_name);
    state_.offer_start_recovery(accepted_sample, args.source_name);
  }
  in_pipeline_stage(stage_timer, "telemetry_build_queue",
                    [&] { state_.stream_sample_for_active_session(accepted_sample, nullptr); });
  // Comes last so that the sample has been handed to the stream before a finish can stop the
  // flight.
  if (args.emit_msfs_landing_debug) state_.maybe_finalize_post_landing(accepted_sample);
}

}  // namespace flyvane_v2::core
