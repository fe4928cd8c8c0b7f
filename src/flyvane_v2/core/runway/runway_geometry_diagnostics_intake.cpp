// The collector's two gates from the window: the arrival context with its scheduling of a
// collection stage, and the acceptance of the connector's FacilityData result blocks.
#include <algorithm>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics_core.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust_primitives.hpp"

namespace flyvane_v2::core::runway_geometry_diagnostics {

namespace {

// Passed as the limit for request ids, which must be compared whole: a shortened id could miss its
// request or match another.
constexpr std::size_t kUnbounded = std::string::npos;
// Limit for the connector's diagnostic context in a lifecycle record; a larger one is left out
// whole, not cut.
constexpr std::size_t kMaxDiagnosticContextBytes = 4096;

// Absent and empty become the same empty text, which the context uses for "not known".
std::string view_text(const std::optional<std::string_view>& value, std::size_t limit) {
  return value ? values::text(*value, limit) : std::string();
}

// Absent and 0 both give empty text, and the mismatch test on results skips empty values. A
// generation of 5 gives "5".
std::string generation_text(const std::optional<std::int64_t>& value) {
  return value && *value != 0 ? std::to_string(*value) : std::string();
}

// The part after the last "+" of the connector's version text (its source commit).
std::string source_commit(const Json& diagnostic_context) {
  const std::string version = pyjson::text_form(member_or_null(diagnostic_context, "connector_informational_version"),
                                                pyjson::TextRule::or_empty);
  // "2.0+a1b2c3" gives "a1b2c3"; a version without a plus is returned whole.
  const std::size_t plus = version.rfind('+');
  return plus == std::string::npos ? version : version.substr(plus + 1);
}

// Joins what was asked, taken from the work item, with what the connector answered, taken from the
// block. Members the block lacks become null, so the episode has the same keys every time.
Json facilitydata_episode(const Work& work, const Json& block) {
  const Context& context = work.context;
  const Json& lifecycle = member_or_null(block, "request_lifecycle");
  const Json& diagnostic_context = member_or_null(block, "diagnostic_context");
  Json episode = Json::object();
  episode["request_uuid"] = work.request_uuid;
  episode["session_id"] = context.session_id;
  episode["flight_id"] = context.flight_id ? Json(*context.flight_id) : Json();
  episode["client_version"] = context.client_version;
  episode["source_commit"] = diagnostic_context.is_object() ? source_commit(diagnostic_context) : std::string();
  episode["aircraft_profile"] = context.aircraft_profile;
  episode["aircraft"] = context.aircraft;
  episode["connection_generation"] = context.connector_generation;
  Json request_lifecycle = Json::object();
  request_lifecycle["request_uuid"] = work.request_uuid;
  request_lifecycle["stage"] = work.stage;
  // A block without a lifecycle falls back to its source status for the outcome. The callback
  // count below has no such substitute and stays null, which keeps "not reported" apart from 0.
  request_lifecycle["terminal_outcome"] =
      lifecycle.is_object() ? member_or_null(lifecycle, "terminal_outcome") : member_or_null(block, "source_status");
  request_lifecycle["terminal_at_utc"] = member_or_null(block, "captured_at");
  request_lifecycle["callback_count"] = lifecycle.is_object() ? member_or_null(lifecycle, "callback_invocation_count") : Json();
  episode["request_lifecycle"] = std::move(request_lifecycle);
  episode["facility_callback_diagnostics"] = member_or_null(block, "facility_callback_diagnostics");
  Json source_snapshot = Json::object();
  for (const char* key : {"arrival_icao", "source_status", "limitation_reason"}) source_snapshot[key] = member_or_null(block, key);
  source_snapshot["request_uuid"] = work.request_uuid;
  episode["source_snapshot"] = std::move(source_snapshot);
  return episode;
}

}  // namespace

// Brings the tracked session, airport and connector generation up to the observed values and
// retires what no longer fits them. A false return comes before any of that state is touched, so
// an incomplete observation neither ends a session nor cancels requests.
bool RunwayGeometryDiagnosticCollector::Core::track_context(const ContextValues& values,
                                                            std::string_view observed_session,
                                                            std::string_view simulator,
                                                            const std::string& observed_icao) {
  const std::string generation =
      values.connector_generation != nullptr ? values::text(*values.connector_generation, 96) : std::string();
  const std::lock_guard lock(gate);
  if (!enabled || server_disabled) return false;
  if (!values.session_active || observed_session.empty() || (simulator != "msfs" && simulator != "xplane") ||
      observed_icao.empty()) {
    return false;
  }
  // end_session is called with the gate already held, which works only because the gate is
  // re-entrant. The new id is stored after it, so the old session is closed under its own id.
  if (observed_session != session_id) {
    end_session();
    session_id = std::string(observed_session);
  }
  // An empty tracked airport means nothing has been followed yet, so the first arrival is never
  // treated as a change.
  const bool airport_changed = !arrival_icao.empty() && observed_icao != arrival_icao;
  // Only MSFS has a connector generation that matters here, and an observation without one is not
  // taken as a change: tracked "3" and observed "" retires nothing.
  const bool generation_changed = !arrival_icao.empty() && simulator == "msfs" && !generation.empty() &&
                                  generation != connector_generation;
  if (airport_changed || generation_changed) {
    Json detail = Json::object();
    detail["next_arrival_icao"] = observed_icao;
    detail["next_connector_generation"] = generation;
    // When airport and generation change together, the airport is given as the reason. The detail
    // carries the new values because the tracked ones are overwritten only further down.
    retire_active_msfs_locked(airport_changed ? "arrival_context_changed" : "connector_generation_changed", detail);
    // X-Plane work stays in the table; it does not depend on the connector.
    requests.keep_if([](const Work& work) { return work.context.simulator != "msfs"; });
    // Forgetting this simulator's stages lets the arrival and post-landing collections be
    // scheduled again for the new context.
    std::erase_if(stages, [&](const auto& key) { return key.first == simulator; });
  }
  if (arrival_icao != observed_icao) arrival_icao = observed_icao;
  if (connector_generation != generation) connector_generation = generation;
  return true;
}

// Copies everything into owned strings, since the views and pointers in the values are good for
// the current call only while the context travels on to the worker.
Context RunwayGeometryDiagnosticCollector::Core::build_context(const ContextValues& values, std::string session,
                                                               std::string simulator, std::string icao) const {
  Context context;
  context.session_id = std::move(session);
  // An absent flight id stays absent instead of becoming empty, and the episode then reports it as
  // null.
  if (values.flight_id) context.flight_id = std::string(*values.flight_id);
  const std::string_view version = values.client_version.value_or(std::string_view());
  // An absent and an empty version both become "unknown"; longer ones are cut to 32 code points.
  context.client_version = text::truncate_code_points(version.empty() ? std::string_view("unknown") : version, 32);
  context.simulator = std::move(simulator);
  context.aircraft = values.aircraft != nullptr ? values::text(*values.aircraft, 128) : std::string();
  context.aircraft_profile = view_text(values.profile, 64);
  context.profile_confidence = view_text(values.profile_confidence, 32);
  context.arrival_icao = std::move(icao);
  // Uses the same limit of 96 as track_context, so the tracked text and the one in the context are
  // formed alike.
  context.connector_generation =
      values.connector_generation != nullptr ? values::text(*values.connector_generation, 96) : std::string();
  context.connector_instance_id = view_text(values.connector_instance_id, 128);
  context.aircraft_identity_generation = values::text(generation_text(values.aircraft_identity_generation), 96);
  context.profile_generation = values::text(generation_text(values.profile_generation), 96);
  return context;
}

// Claims the stage, registers the request and then hands it to the worker queue. True means
// queued. False means the stage was already claimed, the success cap was reached, the lifecycle
// record was refused or the queue was full.
bool RunwayGeometryDiagnosticCollector::Core::schedule(const Context& context, std::string_view stage,
                                                       std::shared_ptr<const MsfsRunwayControl> msfs_request,
                                                       Json extra) {
  const bool msfs = context.simulator == "msfs";
  WorkPtr work;
  {
    const std::lock_guard lock(gate);
    const auto key = std::make_pair(context.simulator, std::string(stage));
    // Each simulator and stage pair runs once until its key is removed. The test and the claim
    // below share one hold of the gate, so two calls cannot both pass.
    if (std::find(stages.begin(), stages.end(), key) != stages.end() || !within_cap(context.simulator)) return false;
    stages.push_back(key);
    work = std::make_shared<Work>();
    work->kind = msfs ? "msfs_command" : "xplane_resolve";
    work->context = context;
    work->stage = std::string(stage);
    work->request_uuid = random_uuid4_text();
    work->callback = std::move(msfs_request);
    work->payload = extra.is_object() ? std::move(extra) : Json::object();
    // Registered before it is queued, so the request can be found by the time the worker handles
    // it or a result arrives.
    requests.put(work->request_uuid, work);
    if (msfs) {
      // Without a lifecycle record the request could not be followed to its end, so the table
      // entry and the stage claim are both undone and a later call may try again.
      if (!create_lifecycle_locked(*work, std::nullopt)) {
        ++eligible_without_request_count;
        requests.erase(work->request_uuid);
        std::erase(stages, key);
        return false;
      }
      transition_locked(work->request_uuid, "scheduled");
    }
    // Counts registered attempts, including those the queue then refuses.
    ++stats.query_attempts;
  }
  // Passes a copy of the pointer, so the item is still at hand for the failure path below.
  const bool queued = put(work);
  // The request already has a scheduled record and must still reach a terminal state. The work is
  // passed explicitly because it has just left the table. The stage claim is not given back here,
  // unlike in the refused-record case above.
  if (!queued && msfs) {
    const std::lock_guard lock(gate);
    requests.erase(work->request_uuid);
    Json detail = Json::object();
    // Records that the connector was never asked, as opposed to asked without an answer.
    detail["control_send_attempted"] = false;
    terminalize_request_locked(work->request_uuid, "worker_queue_full", work, {}, false, detail);
  }
  return queued;
}

// Takes one result block through schema, identity and context checks, then stores its diagnostics
// and completes the source. Every refusal is recorded with its own reason. Observation times and
// connector diagnostics are written before the acceptance checks, so a refused result still leaves
// a trace on a known request.
void RunwayGeometryDiagnosticCollector::Core::accept_msfs_result(const Json& block, const std::string& observed_session,
                                                                 const std::string& observed_icao) {
  {
    // Counts every block offered, malformed ones included, so this total can exceed accepted
    // results.
    const std::lock_guard lock(gate);
    ++callback_results_observed;
  }
  const Json& schema = member_or_null(block, "schema_version");
  if (!block.is_object() || !schema.is_string() || schema.get_ref<const std::string&>() != MSFS_SOURCE_SCHEMA) {
    const std::lock_guard lock(gate);
    const std::string candidate = block.is_object() ? values::text(member_or_null(block, "request_uuid"), kUnbounded) : "";
    // A malformed block is charged to its request only if that id is known; otherwise the refusal
    // is recorded without an id. The request is not removed from the tables here, so a well-formed
    // result can still follow.
    if (Json* record = record_of(candidate); record != nullptr && !candidate.empty()) {
      (*record)["malformed_callback_observed_at_utc"] = utc_text();
      record_callback_rejection_locked(candidate, "ignored_schema_mismatch");
    } else {
      record_callback_rejection_locked({}, "ignored_schema_mismatch");
    }
    return;
  }
  const std::string uuid = values::text(member_or_null(block, "request_uuid"), kUnbounded);

  const std::lock_guard lock(gate);
  // Deadlines are settled before the lookup, so whether the result is on time or late is decided
  // from current tables.
  sweep_deadlines_locked();
  if (!uuid.empty()) {
    if (Json* record = record_of(uuid)) {
      (*record)["client_result_observed_monotonic"] = monotonic();
      (*record)["client_result_observed_at_utc"] = utc_text();
    }
    transition_locked(uuid, "client_result_observed");
  }
  if (uuid.empty()) return record_callback_rejection_locked({}, "missing_request_uuid");
  if (!enabled) return record_callback_rejection_locked(uuid, "collector_disabled");
  if (server_disabled) return record_callback_rejection_locked(uuid, "server_disabled");

  // Connector diagnostics, kept whether or not the result is accepted.
  const Json& lifecycle = member_or_null(block, "request_lifecycle");
  if (Json* record = record_of(uuid); record != nullptr && lifecycle.is_object()) {
    (*record)["connector_lifecycle"] = values::sanitize_lifecycle_mapping(lifecycle);
    (*record)["connector_terminal_outcome"] = values::text(member_or_null(lifecycle, "terminal_outcome"), 64);
  }
  if (Json* record = record_of(uuid)) {
    const std::string instance = values::text(member_or_null(block, "connector_instance_id"), 128);
    const std::string generation = values::text(member_or_null(block, "aircraft_identity_generation"), 96);
    (*record)["result_connector_instance_id"] = instance.empty() ? Json() : Json(instance);
    (*record)["result_aircraft_identity_generation"] = generation.empty() ? Json() : Json(generation);
    // The values asked for were stored with the request; those in the block describe the connector
    // that answered.
    const std::string asked_instance =
        pyjson::text_form(member_or_null(*record, "connector_instance_id"), pyjson::TextRule::or_empty);
    const std::string asked_generation =
        pyjson::text_form(member_or_null(*record, "aircraft_identity_generation"), pyjson::TextRule::or_empty);
    // Only two known, different values are a mismatch: asked "4" and answered "5" is one, asked ""
    // and answered "5" is not.
    const bool mismatch = (!asked_instance.empty() && !instance.empty() && asked_instance != instance) ||
                          (!asked_generation.empty() && !generation.empty() && asked_generation != generation);
    (*record)["generation_context_mismatch_observed"] = mismatch;
    // For an on-time result this is only noted; a late one is refused for it further down.
    if (mismatch) {
      Json detail = Json::object();
      detail["acceptance_semantics_unchanged"] = true;
      transition_locked(uuid, "generation_context_mismatch_observed", detail);
    }
  }
  // Must come before the table lookup: an accepted request has left both tables, so its repeat
  // would otherwise be reported as unknown.
  if (std::find(seen_source_results.begin(), seen_source_results.end(), uuid) != seen_source_results.end()) {
    return record_callback_rejection_locked(uuid, "duplicate_request_uuid");
  }

  // Active requests are searched first. One found only in the late table has outlived its wait or
  // its context and is judged by different rules below.
  WorkPtr work = requests.find(uuid);
  const bool late = !work;
  if (late) work = late_msfs_requests.find(uuid);
  const Json* found = record_of(uuid);
  const Json& record = found != nullptr ? *found : json_empty_object();
  // With no work left, the record explains why. The first matching reason wins: a client timeout,
  // then a retired context, then a session cleanup, and only then an id that is simply unknown.
  if (!work) {
    const Json& outcome = member_or_null(record, "terminal_outcome");
    if (outcome.is_string() && outcome.get_ref<const std::string&>() == "client_result_timeout") {
      return record_callback_rejection_locked(uuid, "result_after_client_timeout");
    }
    const Json& retired = member_or_null(record, "context_retired");
    if (retired.is_boolean() && retired.get<bool>()) {
      return record_callback_rejection_locked(uuid, "result_delivered_after_context_retirement");
    }
    if (!pyjson::text_form(member_or_null(record, "cleanup_reason"), pyjson::TextRule::or_empty).empty()) {
      return record_callback_rejection_locked(uuid, "unknown_request_uuid_after_session_cleanup");
    }
    return record_callback_rejection_locked(uuid, "unknown_request_uuid");
  }
  // The current session or airport may have moved on, so a late result is not compared with them.
  // Instead its command must be known to have been accepted and its generation must not conflict;
  // a missing acceptance flag counts as not accepted.
  if (late) {
    const Json& accepted = member_or_null(record, "control_send_accepted");
    if (!(accepted.is_boolean() && accepted.get<bool>())) {
      return record_callback_rejection_locked(uuid, "late_result_without_accepted_control");
    }
    const Json& mismatch = member_or_null(record, "generation_context_mismatch_observed");
    if (mismatch.is_boolean() && mismatch.get<bool>()) {
      return record_callback_rejection_locked(uuid, "late_result_generation_mismatch");
    }
  } else {
    // An active request must still belong to the session and airport being flown now.
    if (work->context.session_id != observed_session) return record_callback_rejection_locked(uuid, "session_mismatch");
    if (work->context.arrival_icao != observed_icao) return record_callback_rejection_locked(uuid, "arrival_icao_mismatch");
  }
  // Applies to late results as well: the airport named in the block itself must be the one this
  // request asked for.
  if (values::safe_icao(member_or_null(block, "arrival_icao")) != work->context.arrival_icao) {
    return record_callback_rejection_locked(uuid, "source_arrival_icao_mismatch");
  }

  // From here the result counts as used. Marking it first makes any repeat a duplicate, whatever
  // happens in the steps below.
  mark_source_result_seen_locked(uuid);
  ++callback_results_accepted;
  if (Json* accepted = record_of(uuid)) {
    (*accepted)["client_result_accepted_monotonic"] = monotonic();
    (*accepted)["client_result_accepted_at_utc"] = utc_text();
    (*accepted)["late_result_accepted"] = late;
  }
  // The submit result is ignored on purpose, as acceptance does not depend on this extra upload.
  // The flag must be set only while auto_diagnostics exists, because the pointer is not tested.
  if (auto_diagnostic_transport_enabled) (void)auto_diagnostics->submit(facilitydata_episode(*work, block));
  const Json& diagnostic_context = member_or_null(block, "diagnostic_context");
  if (Json* target = record_of(uuid); target != nullptr && diagnostic_context.is_object()) {
    Json copy = values::sanitize_persisted_tree(diagnostic_context);
    // Measured after sanitising, because that is the form stored: a copy of 5000 bytes is left out
    // and the rest of the result proceeds.
    if (pyjson::dumps(copy).size() <= kMaxDiagnosticContextBytes) (*target)["diagnostic_context"] = std::move(copy);
  }
  const Json& callbacks = member_or_null(block, "facility_callback_diagnostics");
  if (Json* target = record_of(uuid); target != nullptr && callbacks.is_object()) {
    Json copy = values::sanitize_persisted_tree(callbacks);
    pyjson::DumpsOptions strict;
    // With NaN disallowed, a copy holding a non-finite number yields no text and is not stored,
    // just like one above 16384 bytes.
    strict.allow_nan = false;
    const std::optional<std::string> encoded = pyjson::try_dumps(copy, strict);
    if (encoded && encoded->size() <= MAX_NATIVE_CALLBACK_DIAGNOSTIC_BYTES) {
      (*target)["facility_callback_diagnostics"] = std::move(copy);
    }
  }
  // The local work pointer keeps the item alive after the table drops it. A late result gets its
  // own transition and then the common accepted one.
  if (late) {
    late_msfs_requests.erase(uuid);
    ++late_results_accepted_count;
    transition_locked(uuid, "late_result_accepted");
  } else {
    requests.erase(uuid);
  }
  transition_locked(uuid, "client_result_accepted");
  // Non-finite numbers read as missing, so the strict sanitiser always has a form to
  // measure and the completion always runs.
  std::optional<Json> source = values::sanitize_source_result(values::nulled_non_finite(block));
  // If sanitising gives nothing, a local failure result takes its place, so the accepted request
  // is still completed.
  Json completed = source ? std::move(*source) : values::local_terminal_source("local_build_failed", "", true);
  // The connector's lifecycle was handled above for the record and is not carried on in the
  // source.
  completed.erase("request_lifecycle");
  // Runs with the gate still held, relying on its re-entrancy; a late result is completed as
  // detached.
  source_complete(work, completed, late);
}

}  // namespace flyvane_v2::core::runway_geometry_diagnostics
