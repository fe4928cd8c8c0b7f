/*
 * Builds the flight-finished payload from the session runtime, the session's identity, the live
 * score and the outcome decision. The assembly first settles profile, SimBrief payload and runtime
 * detection, then finalises the landing evidence, and only then reads metadata, touchdown figures
 * and rule results for the payload builder. The decision gates the landing figures and the rule
 * results separately. Some logging and the runway geometry request run as guarded side steps. When
 * a step outside those throws, a minimal payload takes the place of the full one, and if that
 * fails too the result holds only the error text.
 */
#include "flyvane_v2/core/flight/flight_finish_assembly.hpp"

#include <span>
#include <stdexcept>
#include <utility>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/poll_stage_profile.hpp"
#include "flyvane_v2/core/app/value_text.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "flyvane_v2/core/session/finish_payload_sanitizing.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {

// "n/a" for no value; a number in fixed-point notation. A value that is no number counts
// as none: the evidence mappings are read as they come.
std::string assembly_fmt_number(const Json& value, int decimals) {
  if (!value.is_number() || value.is_boolean()) return "n/a";
  return pyfloat::format_fixed(value.get<double>(), decimals < 0 ? 0 : decimals);
}

// For the runtime's own typed readings: only a missing one prints as "n/a", so a measured zero
// stays visible as a number.
std::string assembly_fmt_number(const std::optional<double>& value, int decimals) {
  return value ? pyfloat::format_fixed(*value, decimals < 0 ? 0 : decimals) : std::string("n/a");
}

// Python's str() of a truth value.
std::string assembly_truth_text(bool value) { return value ? "True" : "False"; }

std::string assembly_text_or_dash(const Json& value) { return core::value_text(value).value_or("-"); }

// Reads the exception being handled, so it may be called only inside a catch block.
std::string assembly_error_text() { return current_exception_bare_type_name() + ": " + current_exception_text(); }

std::string assembly_session_text(std::string_view session_id) {
  return session_id.empty() ? std::string("-") : std::string(session_id);
}


// What the assembly reads of the components beside the core.
struct FinishReads {
  // References only, made for a single read_finish_identity call; the components stay owned by the
  // core.
  FlightSources& sources;
  CanonicalSessionReads& identity;
  FlightAircraftDetection& detection;
  FlightSettings& form;
  const FlightPlans& plans;
};

// What the session's identity and the rooms say of the finished flight, read first: the
// session's canonical metadata (none without it) and its aircraft identity, and in `out` the
// profile, the SimBrief payload and the runtime detection.
struct FinishIdentity {
  // Borrowed from the session identity and null without metadata. finish_metadata tests it again
  // to decide whether the session entries are written, so it must stay valid until the metadata is
  // built.
  const core::CanonicalSessionMetadata* canonical = nullptr;
  Json canonical_identity;
  std::optional<std::string> detected_profile_hint;
};

// Fills `out` in a fixed order: the profile name first, because the runtime detection is asked for
// that profile, then the SimBrief payload and the detection. With session metadata the detection's
// identity entries are overwritten at the end, so payload and session name the same aircraft.
FinishIdentity read_finish_identity(const FinishReads& reads, std::string_view session_id, FlightFinishAssembly& out) {
  const core::LauncherSettings settings = reads.form._collect_settings_from_vars();
  FinishIdentity identity;
  identity.canonical = reads.identity.active_canonical_session_metadata(session_id);
  const core::CanonicalSessionMetadata* canonical = identity.canonical;
  // An empty object stands for a missing identity, so the member lookups below need no separate
  // branch and the profile falls through to the window's choice, then to "default".
  identity.canonical_identity = canonical != nullptr ? canonical->aircraft_identity() : Json::object();
  const Json& canonical_identity = identity.canonical_identity;

  // The session's own identity names the profile; the window's choice only without it.
  std::optional<std::string> profile = core::value_text(member_or_null(canonical_identity, "effective_profile"));
  if (!profile) profile = core::value_text(reads.sources.effective_active_profile_name(settings));
  out.profile_name = profile.value_or("default");

  // Without session metadata the SimBrief payload is the active session's (what the
  // context resolution answers until the SimBrief fetch exists).
  out.simbrief_payload =
      canonical != nullptr ? canonical->simbrief_snapshot : reads.plans.active_session().value_or(Json::object());
  out.runtime_detection = reads.detection.runtime_detection_metadata(
      ListenerPayload(reads.sources._active_listener_latest_payload()), out.profile_name, settings.sim_mode);
  // The session's identity outranks what the live listener suggests. The entries are replaced
  // rather than merged, and the mismatch flag is cleared because the profile and the identity now
  // come from the same session record.
  if (canonical != nullptr) {
    out.runtime_detection["runtime_profile"] = out.profile_name;
    out.runtime_detection["detected_profile_hint"] = member_or_null(canonical_identity, "detected_profile");
    out.runtime_detection["aircraft_identity"] = canonical_identity;
    out.runtime_detection["aircraft_detection"] = canonical_identity;
    out.runtime_detection["profile_mismatch_detected"] = false;
    out.runtime_detection["session_aircraft_identity"] = canonical_identity;
  }
  // Taken after the overwrite above, so with session metadata the hint is the session's
  // detected_profile in lower case, and otherwise the detection's own hint.
  identity.detected_profile_hint = core::value_lower(member_or_null(out.runtime_detection, "detected_profile_hint"));
  return identity;
}

// What the finish's metadata is made of beyond the identity, read before it is built.
struct FinishMetadataReads {
  // Mostly references, which must outlive the finish_metadata call. The integrity snapshot and the
  // log text are held by value because they are moved into the metadata; that is also why the
  // struct is passed by value.
  CanonicalSessionReads& session;
  const core::SessionTelemetryRuntimeState& runtime;
  const core::TelemetrySample* sample;
  const std::optional<core::FlightOutcomeDecision>& decision;
  const FinishIdentity& identity;
  const FlightFinishAssembly& assembly;
  Json lifecycle_integrity;
  const Json& landing_attempts;
  const Json& terminal_landing_evidence;
  std::string raw_technical_log;  // the log panel's whole text, moved into the metadata
};

// The finish's metadata in its key order, the decision's facts merged last, sanitised; the
// versions and the session identity's two entries are asked here, in this order.
Json finish_metadata(FinishMetadataReads reads) {
  using core::first_non_empty_text;
  const core::SessionTelemetryRuntimeState& runtime = reads.runtime;
  const FlightFinishAssembly& out = reads.assembly;
  const Json& canonical_identity = reads.identity.canonical_identity;
  const Json& detection = out.runtime_detection;
  // Missing evidence becomes a null pointer here, and the entry below treats null and empty alike:
  // both are written as an empty object, so the key is present either way.
  const Json* liftoff = runtime.evidence().liftoff_evidence ? &*runtime.evidence().liftoff_evidence : nullptr;
  Json metadata = Json::object();
  metadata["phase"] = runtime.phase().detected_phase;
  metadata["lifecycle_integrity"] = std::move(reads.lifecycle_integrity);
  metadata["has_confirmed_airborne"] = runtime.has_been_airborne();
  metadata["liftoff_evidence"] = liftoff != nullptr && !liftoff->empty() ? *liftoff : Json::object();
  metadata["landing_attempts"] = reads.landing_attempts;
  metadata["terminal_landing_evidence"] = reads.terminal_landing_evidence;
  metadata["first_touchdown"] = finish_first_touchdown(runtime);
  metadata["score_total"] = to_json_value(runtime.live_score().live_score_total);
  metadata["score_delta"] = to_json_value(runtime.live_score().live_score_event_delta);
  metadata["score_event_code"] = to_json_value(runtime.live_score().live_score_event_code);
  metadata["score_event_label"] = to_json_value(runtime.live_score().live_score_event_label);
  metadata["score_event_reason"] = to_json_value(runtime.live_score().live_score_event_reason);
  metadata["score_event_phase"] = to_json_value(runtime.live_score().live_score_event_phase);
  metadata["score_event_observed"] = to_json_value(runtime.live_score().live_score_event_observed);
  metadata["score_event_expected"] = to_json_value(runtime.live_score().live_score_event_expected);
  metadata["score_event_value"] = to_json_value(runtime.live_score().live_score_event_value);
  metadata["score_event_ts"] = to_json_value(runtime.live_score().live_score_event_ts);
  metadata["score_event_seq"] = to_json_value(runtime.live_score().live_score_event_seq);
  metadata["total_fuel_kg"] = reads.sample != nullptr ? to_json_value(reads.sample->total_fuel_kg) : Json();
  metadata["aircraft_profile"] = out.profile_name;
  // These three come from the session's identity alone and are null without session metadata,
  // while the runtime profile and the sensor capabilities further down come from the detection.
  for (const char* key : {"aircraft_icao", "aircraft_title", "simulator"}) {
    metadata[key] = member_or_null(canonical_identity, key);
  }
  metadata["runtime_profile"] = member_or_null(detection, "runtime_profile");
  metadata["detected_profile_hint"] = to_json_value(reads.identity.detected_profile_hint);
  for (const char* key : {"detected_aircraft_family", "aircraft_identity", "sensor_capabilities"}) {
    metadata[key] = member_or_null(detection, key);
  }
  const Json& mismatch = member_or_null(detection, "profile_mismatch_detected");
  // Only a boolean true counts as a mismatch; a missing entry, a number or a text such as "true"
  // is written as false.
  metadata["profile_mismatch_detected"] = mismatch.is_boolean() && mismatch.get<bool>();
  // The flight number wins and the callsign fills in when it gives no text.
  metadata["flight_number"] = to_json_value(first_non_empty_text(
      member_or_null(out.simbrief_payload, "flight_number"), member_or_null(out.simbrief_payload, "callsign")));
  metadata["versions"] = reads.session.review_versions_payload(out.profile_name);
  metadata["technical_log"] = std::move(reads.raw_technical_log);
  // Without session metadata these keys are left out altogether rather than written as null. The
  // summary call is part of building the metadata, so it belongs to this branch and is made once
  // per build.
  if (const core::CanonicalSessionMetadata* canonical = reads.identity.canonical) {
    metadata["session_aircraft_identity"] = canonical_identity;
    metadata["session_identity_history"] = canonical->history();
    metadata["session_simbrief_attachment"] = core::simbrief_attachment_diagnostics(out.simbrief_payload);
    metadata["outbound_metadata_summary"] = reads.session._record_outbound_metadata_summary("finish");
  }
  // Merged after the other entries so that a key the decision also carries replaces the value set
  // above. Moving this up would let the runtime's view override the decided outcome.
  if (reads.decision) {
    const Json facts = reads.decision->metadata();
    for (auto it = facts.begin(); it != facts.end(); ++it) metadata[it.key()] = it.value();
  }
  // Sanitising covers what has been merged so far; the entries of add_finish_metadata_additions
  // are put in afterwards by the caller.
  return core::sanitize_finish_metadata(std::move(metadata));
}
}  // namespace

// No decision counts as eligible, so a finish without one still carries its landing figures; only
// a decision that denies it withholds them.
bool finish_landing_eligible(const std::optional<core::FlightOutcomeDecision>& decision) {
  return !decision || decision->landing_eligible;
}

// Kept apart from the landing test because a decision can allow one and deny the other. Here too,
// no decision means eligible.
bool finish_scoring_eligible(const std::optional<core::FlightOutcomeDecision>& decision) {
  return !decision || decision->scoring_eligible;
}

// Collects the landing figures for the payload builder. An ineligible landing returns the
// untouched defaults before the runtime is read, so its rate, load, bounces and position stay out
// of the builder's arguments.
FinishTouchdownArguments finish_touchdown_arguments(const core::SessionTelemetryRuntimeState& runtime,
                                                    bool landing_eligible) {
  FinishTouchdownArguments out;
  if (!landing_eligible) return out;
  out.first_fpm = runtime.touchdown().touchdown_fpm;
  out.max_g = runtime.touchdown().touchdown_g;
  out.bounces = runtime.touchdown_bounce_count();
  // A position needs both coordinates; with a latitude but no longitude the touchdown is left
  // unset rather than half filled.
  if (runtime.touchdown().touchdown_lat && runtime.touchdown().touchdown_lon) {
    Json touchdown = Json::object();
    touchdown["lat"] = *runtime.touchdown().touchdown_lat;
    touchdown["lon"] = *runtime.touchdown().touchdown_lon;
    out.touchdown = std::move(touchdown);
  }
  return out;
}

// Writes the same keys whether or not a touchdown was recorded. It is not gated by landing
// eligibility, so the metadata can describe a touchdown that finish_touchdown_arguments withholds
// from the payload's own fields.
Json finish_first_touchdown(const core::SessionTelemetryRuntimeState& runtime) {
  Json out = Json::object();
  out["at_utc"] = to_json_value(runtime.touchdown().touchdown_at_utc);
  out["simulator_ts"] = to_json_value(runtime.touchdown().touchdown_ts);
  out["lat"] = to_json_value(runtime.touchdown().touchdown_lat);
  out["lon"] = to_json_value(runtime.touchdown().touchdown_lon);
  out["ias_kts"] = to_json_value(runtime.touchdown().touchdown_ias_kts);
  out["gs_kts"] = to_json_value(runtime.touchdown().touchdown_gs_kts);
  out["sequence"] = to_json_value(runtime.touchdown().touchdown_sequence);
  out["source"] = to_json_value(runtime.touchdown().touchdown_evidence_source);
  out["confidence"] = to_json_value(runtime.touchdown().touchdown_evidence_confidence);
  return out;
}

// Adds entries to the built metadata in place. A key appears only when its source is given, and
// for the lists also non-empty, so a reader must treat an absent key as "nothing supplied". The
// pointers are borrowed for the call and may be null.
void add_finish_metadata_additions(Json& metadata, const FinishMetadataAdditions& additions) {
  if (additions.finish_initiated_by) metadata["finish_initiated_by"] = text::strip(*additions.finish_initiated_by);
  if (additions.auto_finished) metadata["auto_finished"] = *additions.auto_finished;
  // Written only when true; false leaves the key out, unlike auto_finished, which is written with
  // either value once it is set.
  if (additions.user_confirmed_finish_on_close) metadata["user_confirmed_finish_on_close"] = true;
  if (additions.live_score_history != nullptr && !additions.live_score_history->empty()) {
    Json events = Json::array();
    for (const Json& entry : *additions.live_score_history) {
      // Entries that are not objects are dropped. Emptiness is tested before this filter, so a
      // history of two plain numbers still yields score_events, as an empty array.
      if (entry.is_object()) events.push_back(entry);
    }
    metadata["score_events"] = std::move(events);
  }
  if (additions.visible_sop_events != nullptr && additions.visible_sop_events->is_array() &&
      !additions.visible_sop_events->empty()) {
    metadata["sop_violations"] = *additions.visible_sop_events;
  }
  if (additions.finish_rule_results != nullptr && !additions.finish_rule_results->empty()) {
    Json rows = Json::array();
    for (const core::live_score::RuleResultPtr& result : *additions.finish_rule_results) {
      // Null results are skipped, and each remaining one contributes its mapping form, not the
      // typed record the payload builder gets.
      if (result) rows.push_back(result->mapping);
    }
    metadata["rule_results"] = std::move(rows);
  }
}

// Puts the evidence snapshot on one log line. Flags go through Python-style truthiness, so a
// missing one reads as False, and figures that are not numbers read as "n/a".
std::string terminal_landing_evidence_line(const Json& evidence) {
  const Json& reasons_entry = member_or_null(evidence, "touchdown_metric_unavailable_reasons");
  // The reasons sit one level deeper in the evidence; an entry that is not an object is read as an
  // empty mapping, so the line can be built all the same.
  const Json& reasons = reasons_entry.is_object() ? reasons_entry : json_empty_object();
  return "Terminal landing evidence | touchdown_detected=" +
         assembly_truth_text(pyjson::truthy(member_or_null(evidence, "touchdown_detected"))) +
         " touchdown_ts=" + assembly_fmt_number(member_or_null(evidence, "touchdown_ts"), 3) +
         " touchdown_fpm=" + assembly_fmt_number(member_or_null(evidence, "touchdown_fpm"), 1) +
         " touchdown_g=" + assembly_fmt_number(member_or_null(evidence, "touchdown_g"), 3) +
         " position_present=" + assembly_truth_text(pyjson::truthy(member_or_null(evidence, "position_present"))) +
         " airborne_confirmed=" + assembly_truth_text(pyjson::truthy(member_or_null(evidence, "confirmed_airborne"))) +
         " final_phase=" + assembly_text_or_dash(member_or_null(evidence, "final_phase")) +
         " integrity_confidence=" + assembly_text_or_dash(member_or_null(evidence, "integrity_confidence")) +
         " touchdown_fpm_unavailable_reason=" + assembly_text_or_dash(member_or_null(reasons, "touchdown_fpm")) +
         " touchdown_g_unavailable_reason=" + assembly_text_or_dash(member_or_null(reasons, "touchdown_g"));
}

// Builds the texts only; the caller logs them. It compares the runtime's touchdown readings with
// what the finished payload carries, so a rate present in the first line but missing from the
// second was lost or withheld between the two.
std::vector<std::string> msfs_landing_finish_debug_lines(const core::SessionTelemetryRuntimeState& runtime,
                                                         std::string_view session_id,
                                                         const core::FlightFinishedPayload& payload) {
  std::vector<std::string> lines;
  lines.push_back("MSFS Landing Debug | first_fpm before send session=" + std::string(session_id) +
                  " phase=" + runtime.phase().detected_phase +
                  " touchdown_detected=" + assembly_truth_text(runtime.touchdown().touchdown_detected) +
                  " touchdown_transition=" + assembly_truth_text(runtime.touchdown().touchdown_transition_detected) +
                  " first_fpm=" + assembly_fmt_number(runtime.touchdown().touchdown_fpm, 1) +
                  " touchdown_g=" + assembly_fmt_number(runtime.touchdown().touchdown_g, 2));
  // A chosen subset of the payload, with the runtime's phase added, keeps the line readable;
  // metadata and rule results are not part of it.
  Json view = Json::object();
  view["event_type"] = payload.event_type;
  view["session_id"] = to_json_value(payload.session_id);
  view["flight_id"] = to_json_value(payload.flight_id);
  view["first_fpm"] = to_json_value(payload.first_fpm);
  view["max_g"] = to_json_value(payload.max_g);
  view["duration_seconds"] = to_json_value(payload.duration_seconds);
  view["phase"] = runtime.phase().detected_phase;
  lines.push_back("MSFS Landing Debug | flight-finished payload sent: " + pyjson::dumps(view));
  // Added only for a finish requested during the approach without a touchdown rate; a flight in
  // another phase gets two lines.
  if (runtime.phase().detected_phase == "approach" && !runtime.touchdown().touchdown_fpm) {
    lines.emplace_back(
        "MSFS Landing Debug | finish requested while phase=approach and first_fpm is empty. Check on_ground/wow "
        "telemetry and touchdown transition logs.");
  }
  return lines;
}

// Needs nothing but the inputs, the duration and a builder, so it works when the runtime or the
// identity was the cause of the failure. The outcome decision is still passed on, and the error
// text goes into the metadata so the receiver can tell this finish from a full one.
core::FlightFinishedPayload minimal_flight_finished_payload(const core::EventPayloadBuilder& builder,
                                                            const FlightFinishAssemblyInputs& inputs,
                                                            double duration_seconds,
                                                            std::string_view assembly_error) {
  // A local that the builder gets by pointer, valid only during the build call below.
  core::FlightSessionContext context;
  context.session_id = inputs.active_session_id;
  const std::optional<std::string> flight_id = core::value_text(inputs.active_flight_id);
  // The same "flight" default as in the full assembly, so both forms identify a flight without an
  // id alike.
  context.flight_id = flight_id.value_or("flight");
  Json metadata = Json::object();
  metadata["finish_assembly_error"] = std::string(assembly_error);
  return builder.build_flight_finished_payload(core::FlightFinishedInputs{
      .session_context = &context,
      .duration_seconds = duration_seconds,
      .outcome_decision = inputs.outcome_decision ? &*inputs.outcome_decision : nullptr,
      .metadata = std::move(metadata),
  });
}

namespace {

// In place of a finish that could not be built (`out.assembly_error` says why): the minimal
// one, built with the client version's own builder when there is none; both failures logged.
void stand_in_minimal_finish(FlightFinishAssembly& out, const LogSink& log, const core::EventPayloadBuilder* builder,
                             std::string_view client_version, const FlightFinishAssemblyInputs& inputs,
                             double duration_seconds) {
  // out.assembly_error must be set before this is called, because it is read below without a test.
  const std::string session = assembly_session_text(inputs.active_session_id);
  log_contained(log, "Finish reliability | assembly_failed session=" + session + " error=" + *out.assembly_error +
                         " fallback=minimal_finish");
  try {
    const core::EventPayloadBuilder fallback_builder(client_version);
    out.finish_payload = minimal_flight_finished_payload(builder != nullptr ? *builder : fallback_builder, inputs,
                                                         duration_seconds, *out.assembly_error);
  } catch (...) {
    // With both attempts failed the payload stays empty while the error text remains, which is how
    // the caller can recognise a finish that could not be built at all.
    out.finish_payload.reset();
    log_contained(log, "Finish reliability | finish_lost session=" + session + " error=" + assembly_error_text() +
                           " assembly_error=" + *out.assembly_error);
  }
}

}  // namespace

// Does the work in one try block: a full payload returns from inside it, and an exception is
// turned into error text and handed to stand_in_minimal_finish. The caller therefore judges the
// result by finish_payload and assembly_error: a payload without an error is full, one with an
// error is minimal.
FlightFinishAssembly FlightSessionCore::_assemble_flight_finished_payload(const FlightFinishAssemblyInputs& inputs) {
  // Read before the try so the minimal finish reports the same duration. This is the closed total
  // only; FlightClock::stop must have added the last segment, or its time is missing here.
  const double duration_seconds = flight_clock_.elapsed_sec();
  FlightFinishAssembly out;
  const LogSink log = [this](std::string_view line) { window_port_.log(line); };
  // For side steps whose outcome the payload does not wait on. Work left outside this wrapper
  // reaches the catch below when it throws and costs the full payload.
  const auto diagnostic = [&log](std::string_view step, auto&& work) {
    run_guarded_step("Finish reliability | assembly " + std::string(step), log, work);
  };
  // Copied out before the try because the fallback needs it too; it may be null there.
  const core::EventPayloadBuilder* payload_builder = payload_builder_;
  try {
    // Thrown rather than returned, so a missing component takes the same path to the minimal
    // finish as other failures. Without a builder, that path makes its own from the client
    // version.
    if (session_runtime_ == nullptr) throw std::logic_error("the window has no session runtime");
    if (payload_builder == nullptr) throw std::logic_error("the window has no event payload builder");
    core::SessionTelemetryRuntimeState& runtime = *session_runtime_;
    // Borrowed from the inputs, which keep the sample alive for the whole call; null when there is
    // none.
    const core::TelemetrySample* sample = inputs.current_finish_sample.get();
    const std::optional<core::FlightOutcomeDecision>& decision = inputs.outcome_decision;

    const FinishIdentity identity = read_finish_identity(
        FinishReads{.sources = sources_, .identity = identity_, .detection = detection_, .form = settings_, .plans = plans_},
        inputs.active_session_id, out);
    const Json& canonical_identity = identity.canonical_identity;

    // The summary goes into the log first, so the technical log sent ends with it.
    diagnostic("runtime stage summary", [&] {
      if (stage_profile_ != nullptr) stage_profile_->emit_summary(log);
    });
    std::string raw_technical_log = window_port_.current_log_text();
    // Settled before the integrity snapshot below is taken, so the snapshot reflects the runtime
    // after this step and not before it.
    diagnostic("teleport confirmation", [&] { static_cast<void>(runtime.finalize_teleport_confirmation()); });

    Json lifecycle_integrity = runtime.telemetry_integrity_snapshot();
    // The event list is left out of the finish; the remaining integrity entries are sent.
    if (lifecycle_integrity.is_object()) lifecycle_integrity.erase("recent_events");

    std::optional<std::string> terminal_outcome;
    if (decision) terminal_outcome = std::string(base::enum_name(decision->outcome));
    const std::optional<std::string> aircraft_icao = core::value_text(member_or_null(canonical_identity, "aircraft_icao"));
    // Has to precede the evidence snapshot, the landing attempts and the touchdown arguments,
    // which are all read from the runtime afterwards. Read earlier, they would describe the
    // landing before it was finalised.
    static_cast<void>(runtime.finalize_landing_evidence("flight_finished", out.profile_name, aircraft_icao));
    const Json terminal_landing_evidence = runtime.terminal_landing_evidence_snapshot(terminal_outcome);
    // Kept on the core as soon as it exists, so it remains available when a later step throws and
    // only the minimal finish is built.
    last_terminal_landing_evidence_ = terminal_landing_evidence;
    diagnostic("terminal landing evidence line",
               [&] { log(terminal_landing_evidence_line(terminal_landing_evidence)); });

    const Json landing_attempts = runtime.landing_attempts_payload();
    Json metadata = finish_metadata(FinishMetadataReads{.session = identity_,
                                                        .runtime = runtime,
                                                        .sample = sample,
                                                        .decision = decision,
                                                        .identity = identity,
                                                        .assembly = out,
                                                        .lifecycle_integrity = std::move(lifecycle_integrity),
                                                        .landing_attempts = landing_attempts,
                                                        .terminal_landing_evidence = terminal_landing_evidence,
                                                        .raw_technical_log = std::move(raw_technical_log)});

    // These locals own what the additions point to, so they must live until the call below
    // returns. The same result list later feeds the SOP log and the typed records, which keeps the
    // three in agreement.
    const std::vector<core::live_score::RuleResultPtr> rule_results = live_score_.finish_rule_results();
    const Json visible_sop_events = current_visible_sop_events();
    add_finish_metadata_additions(metadata, FinishMetadataAdditions{
                                                .finish_initiated_by = inputs.finish_initiated_by,
                                                .auto_finished = inputs.auto_finished,
                                                .user_confirmed_finish_on_close = inputs.user_confirmed_finish_on_close,
                                                .live_score_history = &live_score_.live_score_history(),
                                                .visible_sop_events = &visible_sop_events,
                                                .finish_rule_results = &rule_results,
                                            });
    diagnostic("SOP dispatch state", [&] {
      Json mappings = Json::array();
      for (const core::live_score::RuleResultPtr& result : rule_results) {
        if (result) mappings.push_back(result->mapping);
      }
      log_finish_sop_dispatch_state(visible_sop_events, mappings);
    });

    const bool landing_eligible = finish_landing_eligible(decision);
    const FinishTouchdownArguments touchdown = finish_touchdown_arguments(runtime, landing_eligible);
    // Copies the RuleResult part of each non-null result into contiguous storage, which the span
    // handed to the builder needs. The vector must not change or go away before the build call has
    // returned.
    std::vector<core::RuleResult> records;
    for (const core::live_score::RuleResultPtr& result : rule_results) {
      if (result) records.emplace_back(static_cast<const core::RuleResult&>(*result));
    }
    const std::string flight_id = core::value_text(inputs.active_flight_id).value_or("flight");
    const core::FlightSessionContext session_context =
        identity_.build_session_context(inputs.active_session_id, flight_id, sample);
    // Denied scoring passes no rule results at all, which differs from an empty list. With three
    // results and scoring_eligible false, records holds three and the argument is nullopt, yet the
    // metadata's rule_results still lists all three. An eligible flight without results passes an
    // empty span.
    out.finish_payload = payload_builder->build_flight_finished_payload(core::FlightFinishedInputs{
        .rule_results = finish_scoring_eligible(decision) ? std::optional<std::span<const core::RuleResult>>(
                                                                std::span<const core::RuleResult>(records))
                                                          : std::nullopt,
        .session_context = &session_context,
        .sample = sample,
        .duration_seconds = duration_seconds,
        .first_fpm = touchdown.first_fpm,
        .max_g = touchdown.max_g,
        .bounces = static_cast<double>(touchdown.bounces),
        .touchdown = touchdown.touchdown,
        .outcome_decision = decision ? &*decision : nullptr,
        .metadata = std::move(metadata),
    });

    // Comes after the payload is built, so the request cannot alter it. It is raised for
    // ineligible landings as well, with the flag passed along for the receiver to decide.
    diagnostic("runway geometry request", [&] {
      // Works on a copy: the coordinates added here reach neither the stored evidence nor the one
      // in the metadata.
      Json evidence = terminal_landing_evidence.is_object() ? terminal_landing_evidence : Json::object();
      evidence["touchdown_lat"] = to_json_value(runtime.touchdown().touchdown_lat);
      evidence["touchdown_lon"] = to_json_value(runtime.touchdown().touchdown_lon);
      // The last attempt is the final one, so three attempts give the third; without attempts it
      // is null.
      const Json final_attempt =
          landing_attempts.is_array() && !landing_attempts.empty() ? landing_attempts.back() : Json();
      events_.post_landing_runway_geometry_due(PostLandingRunwayGeometryDue{.sample = sample,
                                                                             .profile_name = out.profile_name,
                                                                             .terminal_landing_evidence = evidence,
                                                                             .final_attempt = final_attempt,
                                                                             .landing_eligible = landing_eligible});
    });
    // The switch itself may be unset, so it is tested before it is called. The payload can be
    // dereferenced inside because it was assigned just above.
    if (msfs_landing_debug_ && msfs_landing_debug_()) {
      diagnostic("MSFS landing debug", [&] {
        for (const std::string& line :
             msfs_landing_finish_debug_lines(runtime, inputs.active_session_id, *out.finish_payload)) {
          log(line);
        }
      });
    }
    return out;
  } catch (...) {
    // Clears a payload that was already built when a later step threw, so a stale full one cannot
    // pass for the fallback. Profile, SimBrief payload and detection keep whatever was filled in
    // before the failure.
    out.finish_payload.reset();
    out.assembly_error = assembly_error_text();
  }
  stand_in_minimal_finish(out, log, payload_builder, client_version_, inputs, duration_seconds);
  return out;
}

}  // namespace flyvane_v2::core
