// The flight-finished payload assembly over the window: the session's identity, profile,
// SimBrief payload and runtime detection, the finalised landing evidence, the finish
// metadata and the payload, then the runway geometry request and the MSFS landing debug
// lines. Diagnostic steps cannot stop the finish; an error in what the payload is made of
// gives the minimal finish instead, so a stopped flight is never lost to the assembly.
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "flyvane_v2/core/session/finish_payload_sanitizing.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/flight/flight_finish_assembly.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"

namespace flyvane_v2::launcher {

using core::first_non_empty_text;

namespace {

std::string assembly_error_text() { return current_exception_bare_type_name() + ": " + current_exception_text(); }

std::string assembly_session_text(std::string_view session_id) {
  return session_id.empty() ? std::string("-") : std::string(session_id);
}

}  // namespace

FlightFinishAssembly CockpitLauncherUI::_assemble_flight_finished_payload(const FlightFinishAssemblyInputs& inputs) {
  FlightFinishAssembly out;
  const LogSink log = [this](std::string_view line) { append_log(line); };
  const auto diagnostic = [&log](std::string_view step, auto&& work) {
    run_guarded_step("Finish reliability | assembly " + std::string(step), log, work);
  };
  try {
    if (!session_runtime_) throw std::logic_error("the window has no session runtime");
    if (!event_payload_builder_) throw std::logic_error("the window has no event payload builder");
    core::SessionTelemetryRuntimeState& runtime = *session_runtime_;
    const core::TelemetrySample* sample = inputs.current_finish_sample.get();
    const std::optional<core::FlightOutcomeDecision>& decision = inputs.outcome_decision;

    const core::LauncherSettings settings = _settings()._collect_settings_from_vars();
    const core::CanonicalSessionMetadata* canonical =
        _session_identity_state()._active_canonical_session_metadata(inputs.active_session_id);
    const Json canonical_identity = canonical != nullptr ? canonical->aircraft_identity() : Json::object();

    // The session's own identity names the profile; the window's choice only without it.
    std::optional<std::string> profile = core::value_text(member_or_null(canonical_identity, "effective_profile"));
    if (!profile) profile = core::value_text(_effective_active_profile_name(settings));
    out.profile_name = profile.value_or("default");

    // Without session metadata the SimBrief payload is the active session's (what the
    // context resolution answers until the SimBrief fetch exists).
    out.simbrief_payload = canonical != nullptr ? canonical->simbrief_snapshot
                                                : simbrief_plans_.active_session().value_or(Json::object());
    const std::shared_ptr<const Json> listener_payload = _active_listener_latest_payload();
    out.runtime_detection = _runtime_detection_metadata(listener_payload.get(), out.profile_name, settings.sim_mode);
    if (canonical != nullptr) {
      out.runtime_detection["runtime_profile"] = out.profile_name;
      out.runtime_detection["detected_profile_hint"] = member_or_null(canonical_identity, "detected_profile");
      out.runtime_detection["aircraft_identity"] = canonical_identity;
      out.runtime_detection["aircraft_detection"] = canonical_identity;
      out.runtime_detection["profile_mismatch_detected"] = false;
      out.runtime_detection["session_aircraft_identity"] = canonical_identity;
    }
    const Json& detection = out.runtime_detection;
    std::optional<std::string> detected_profile_hint =
        core::value_lower(member_or_null(detection, "detected_profile_hint"));

    // The summary goes into the log first, so the technical log sent ends with it.
    diagnostic("runtime stage summary", [&] { _emit_runtime_stage_summary(); });
    const std::string raw_technical_log = _current_log_text();
    diagnostic("teleport confirmation", [&] { static_cast<void>(runtime.finalize_teleport_confirmation()); });

    Json lifecycle_integrity = runtime.telemetry_integrity_snapshot();
    if (lifecycle_integrity.is_object()) lifecycle_integrity.erase("recent_events");

    std::optional<std::string> terminal_outcome;
    if (decision) terminal_outcome = std::string(base::enum_name(decision->outcome));
    const std::optional<std::string> aircraft_icao = core::value_text(member_or_null(canonical_identity, "aircraft_icao"));
    static_cast<void>(runtime.finalize_landing_evidence("flight_finished", out.profile_name, aircraft_icao));
    const Json terminal_landing_evidence = runtime.terminal_landing_evidence_snapshot(terminal_outcome);
    last_terminal_landing_evidence_ = terminal_landing_evidence;
    diagnostic("terminal landing evidence line",
               [&] { append_log(terminal_landing_evidence_line(terminal_landing_evidence)); });

    const Json landing_attempts = runtime.landing_attempts_payload();
    const Json* liftoff = runtime.liftoff_evidence ? &*runtime.liftoff_evidence : nullptr;
    Json metadata = Json::object();
    metadata["phase"] = runtime.detected_phase;
    metadata["lifecycle_integrity"] = std::move(lifecycle_integrity);
    metadata["has_confirmed_airborne"] = runtime.has_been_airborne();
    metadata["liftoff_evidence"] = liftoff != nullptr && !liftoff->empty() ? *liftoff : Json::object();
    metadata["landing_attempts"] = landing_attempts;
    metadata["terminal_landing_evidence"] = terminal_landing_evidence;
    metadata["first_touchdown"] = finish_first_touchdown(runtime);
    metadata["score_total"] = to_json_value(runtime.live_score_total);
    metadata["score_delta"] = to_json_value(runtime.live_score_event_delta);
    metadata["score_event_code"] = to_json_value(runtime.live_score_event_code);
    metadata["score_event_label"] = to_json_value(runtime.live_score_event_label);
    metadata["score_event_reason"] = to_json_value(runtime.live_score_event_reason);
    metadata["score_event_phase"] = to_json_value(runtime.live_score_event_phase);
    metadata["score_event_observed"] = to_json_value(runtime.live_score_event_observed);
    metadata["score_event_expected"] = to_json_value(runtime.live_score_event_expected);
    metadata["score_event_value"] = to_json_value(runtime.live_score_event_value);
    metadata["score_event_ts"] = to_json_value(runtime.live_score_event_ts);
    metadata["score_event_seq"] = to_json_value(runtime.live_score_event_seq);
    metadata["total_fuel_kg"] = sample != nullptr ? to_json_value(sample->total_fuel_kg) : Json();
    metadata["aircraft_profile"] = out.profile_name;
    for (const char* key : {"aircraft_icao", "aircraft_title", "simulator"}) {
      metadata[key] = member_or_null(canonical_identity, key);
    }
    metadata["runtime_profile"] = member_or_null(detection, "runtime_profile");
    metadata["detected_profile_hint"] = to_json_value(detected_profile_hint);
    for (const char* key : {"detected_aircraft_family", "aircraft_identity", "sensor_capabilities"}) {
      metadata[key] = member_or_null(detection, key);
    }
    const Json& mismatch = member_or_null(detection, "profile_mismatch_detected");
    metadata["profile_mismatch_detected"] = mismatch.is_boolean() && mismatch.get<bool>();
    metadata["flight_number"] = to_json_value(first_non_empty_text(
        member_or_null(out.simbrief_payload, "flight_number"), member_or_null(out.simbrief_payload, "callsign")));
    metadata["versions"] = _review_versions_payload(out.profile_name);
    metadata["technical_log"] = raw_technical_log;
    if (canonical != nullptr) {
      metadata["session_aircraft_identity"] = canonical_identity;
      metadata["session_identity_history"] = canonical->history();
      metadata["session_simbrief_attachment"] = core::simbrief_attachment_diagnostics(out.simbrief_payload);
      metadata["outbound_metadata_summary"] = _session_identity_state()._record_outbound_metadata_summary("finish");
    }
    if (decision) {
      const Json facts = decision->metadata();
      for (auto it = facts.begin(); it != facts.end(); ++it) metadata[it.key()] = it.value();
    }
    metadata = core::sanitize_finish_metadata(metadata);

    FlightSessionCore& flight = _flight_session_core();
    const LiveScore& score = flight.live_score();
    const std::vector<core::live_score::RuleResultPtr> rule_results = score.finish_rule_results();
    const Json visible_sop_events = flight.current_visible_sop_events();
    add_finish_metadata_additions(metadata, FinishMetadataAdditions{
                                                .finish_initiated_by = inputs.finish_initiated_by,
                                                .auto_finished = inputs.auto_finished,
                                                .user_confirmed_finish_on_close = inputs.user_confirmed_finish_on_close,
                                                .live_score_history = &score.live_score_history(),
                                                .visible_sop_events = &visible_sop_events,
                                                .finish_rule_results = &rule_results,
                                            });
    diagnostic("SOP dispatch state", [&] {
      Json mappings = Json::array();
      for (const core::live_score::RuleResultPtr& result : rule_results) {
        if (result) mappings.push_back(result->mapping);
      }
      flight.log_finish_sop_dispatch_state(visible_sop_events, mappings);
    });

    const bool landing_eligible = finish_landing_eligible(decision);
    const FinishTouchdownArguments touchdown = finish_touchdown_arguments(runtime, landing_eligible);
    std::vector<core::RuleResult> records;
    for (const core::live_score::RuleResultPtr& result : rule_results) {
      if (result) records.emplace_back(static_cast<const core::RuleResult&>(*result));
    }
    const std::string flight_id = core::value_text(inputs.active_flight_id).value_or("flight");
    const core::FlightSessionContext session_context = _build_session_context(inputs.active_session_id, flight_id, sample);
    out.finish_payload = event_payload_builder_->build_flight_finished_payload(core::FlightFinishedInputs{
        .rule_results = finish_scoring_eligible(decision) ? std::optional<std::span<const core::RuleResult>>(
                                                                std::span<const core::RuleResult>(records))
                                                          : std::nullopt,
        .session_context = &session_context,
        .sample = sample,
        .duration_seconds = flight_elapsed_sec_,
        .first_fpm = touchdown.first_fpm,
        .max_g = touchdown.max_g,
        .bounces = static_cast<double>(touchdown.bounces),
        .touchdown = touchdown.touchdown,
        .outcome_decision = decision ? &*decision : nullptr,
        .metadata = std::move(metadata),
    });

    diagnostic("runway geometry request", [&] {
      Json evidence = terminal_landing_evidence.is_object() ? terminal_landing_evidence : Json::object();
      evidence["touchdown_lat"] = to_json_value(runtime.touchdown_lat);
      evidence["touchdown_lon"] = to_json_value(runtime.touchdown_lon);
      const Json final_attempt =
          landing_attempts.is_array() && !landing_attempts.empty() ? landing_attempts.back() : Json();
      _request_post_landing_runway_geometry(sample, out.profile_name, evidence, final_attempt, landing_eligible);
    });
    if (msfs_landing_debug_) {
      diagnostic("MSFS landing debug", [&] {
        for (const std::string& line :
             msfs_landing_finish_debug_lines(runtime, inputs.active_session_id, *out.finish_payload)) {
          append_log(line);
        }
      });
    }
    return out;
  } catch (...) {
    out.finish_payload.reset();
    out.assembly_error = assembly_error_text();
  }
  const std::string session = assembly_session_text(inputs.active_session_id);
  log_contained(log, "Finish reliability | assembly_failed session=" + session + " error=" + *out.assembly_error +
                         " fallback=minimal_finish");
  try {
    const core::EventPayloadBuilder fallback_builder(context_.client_version);
    out.finish_payload =
        minimal_flight_finished_payload(event_payload_builder_ ? *event_payload_builder_ : fallback_builder, inputs,
                                        flight_elapsed_sec_, *out.assembly_error);
  } catch (...) {
    out.finish_payload.reset();
    log_contained(log, "Finish reliability | finish_lost session=" + session + " error=" + assembly_error_text() +
                           " assembly_error=" + *out.assembly_error);
  }
  return out;
}

}  // namespace flyvane_v2::launcher
