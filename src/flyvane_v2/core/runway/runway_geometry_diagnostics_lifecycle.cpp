// MSFS FacilityData request lifecycle: the bounded record store, the transition journal
// with its de-duplication and orphan rejections, the seen-results set, the result
// deadlines and their sweep, the session end's late-result grace and the retirements.
#include <algorithm>
#include <cmath>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics_core.hpp"

namespace flyvane_v2::core::runway_geometry_diagnostics {

namespace {

// Only a JSON boolean true passes: null, a missing member, the number 1 and the text "true" all
// count as false. The pending and control_send_accepted tests rely on this, since
// control_send_accepted starts as null.
bool exactly_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }
bool is_number(const Json& value) { return value.is_number(); }
double rounded3(double value) { return pyfloat::round_to(value, 3); }

// Stores an empty string as JSON null, so a record tells an absent identifier by null and not by
// "".
Json or_null(const std::string& value) { return value.empty() ? Json() : Json(value); }

// The scheduling time of a record: its number (or numeric text), else `now` when missing,
// null or zero. An unreadable text (an altered history file) also counts as `now`.
double scheduled_time(const Json& record, double now) {
  const Json& value = member_or_null(record, "scheduled_monotonic");
  if (value.is_number()) {
    const double seconds = value.get<double>();
    // Infinity and NaN are replaced too, so ages computed from the result stay finite. A negative
    // number is kept as it is.
    return seconds == 0.0 || !std::isfinite(seconds) ? now : seconds;
  }
  if (value.is_string()) {
    if (const auto parsed = pyfloat::parse_float_text(value.get_ref<const std::string&>())) {
      return *parsed == 0.0 || !std::isfinite(*parsed) ? now : *parsed;
    }
  }
  return now;
}

std::string transition_signature(std::string_view request_uuid, std::string_view state, const Json& detail) {
  pyjson::DumpsOptions options;
  // Sorted keys make the signature independent of insertion order: {"a":1,"b":2} and {"b":2,"a":1}
  // give the same text, so they count as one transition.
  options.sort_keys = true;
  std::string signature = "t\x1f";
  signature.append(request_uuid).append("\x1f").append(state).append("\x1f");
  return signature + pyjson::dumps(detail, options);
}

std::string orphan_signature(const Json& request_uuid, std::string_view reason) {
  // The leading "o" keeps orphan rejections apart from the "t" signatures of normal transitions,
  // as both are compared within the same journal. A null UUID is dumped as JSON null, which
  // differs from a quoted string.
  return "o\x1f" + pyjson::dumps(request_uuid) + "\x1f" + std::string(reason);
}

}  // namespace

// Returns a pointer into the store itself, or nullptr for an unknown UUID. Do not keep it across
// create_lifecycle_locked, which erases and inserts records.
Json* RunwayGeometryDiagnosticCollector::Core::record_of(std::string_view request_uuid) {
  const auto it = lifecycle_records.find(request_uuid);
  return it == lifecycle_records.end() ? nullptr : &*it;
}

std::string RunwayGeometryDiagnosticCollector::Core::utc_text() const { return iso_time::isoformat_utc(utc_now()); }

// Makes room first and only then writes the new record. False means the store is full of waiting
// requests and nothing was stored, so the caller has no lifecycle record for this work.
bool RunwayGeometryDiagnosticCollector::Core::create_lifecycle_locked(const Work& work,
                                                                      const std::optional<std::string>& retry_of) {
  while (lifecycle_records.size() >= MAX_REQUEST_LIFECYCLE_RECORDS) {
    auto victim = lifecycle_records.end();
    for (auto it = lifecycle_records.begin(); it != lifecycle_records.end(); ++it) {
      const Json& scope = member_or_null(*it, "request_scope");
      const bool terminal = scope.is_string() && scope.get_ref<const std::string&>() == "terminal";
      // A record can be evicted if its scope is terminal or its pending flag is anything but
      // boolean true. The scan stops at the first match, and the outer loop repeats it until the
      // size is below the limit.
      if (terminal || !exactly_true(member_or_null(*it, "pending"))) {
        victim = it;
        break;
      }
    }
    // Waiting requests are never evicted.
    if (victim == lifecycle_records.end()) return false;
    // The key is copied because erasing the record invalidates the iterator it comes from, and the
    // copy is still needed to drop the same UUID from the seen results.
    const std::string uuid = victim.key();
    lifecycle_records.erase(uuid);
    std::erase(seen_source_results, uuid);
  }
  const double now = monotonic();
  const std::string utc = utc_text();
  const Context& context = work.context;
  Json record = Json::object();
  record["schema"] = FACILITYDATA_LIFECYCLE_SCHEMA;
  record["request_uuid"] = work.request_uuid;
  record["session_id"] = context.session_id;
  record["flight_id"] = context.flight_id ? Json(*context.flight_id) : Json();
  record["arrival_icao"] = context.arrival_icao;
  record["capture_stage"] = work.stage;
  record["simulator"] = context.simulator;
  record["client_version"] = context.client_version;
  record["connector_instance_id"] = or_null(context.connector_instance_id);
  record["connector_generation"] = or_null(context.connector_generation);
  record["aircraft_identity_generation"] = or_null(context.aircraft_identity_generation);
  record["profile_generation"] = or_null(context.profile_generation);
  record["scheduled_at_utc"] = utc;
  record["scheduled_monotonic"] = now;
  record["control_send_attempted"] = false;
  // Null means the outcome of the send is not known yet. The deadline sweep and the session end
  // treat it like false, as they test for an exact true.
  record["control_send_accepted"] = nullptr;
  record["source_completed"] = false;
  record["pending"] = true;
  record["pending_overdue"] = false;
  record["current_pending_age_sec"] = 0.0;
  record["request_scope"] = "active";
  record["session_detached"] = false;
  record["late_result_grace_active"] = false;
  record["late_result_accepted"] = false;
  record["result_deadline_monotonic"] = nullptr;
  record["result_deadline_remaining_sec"] = nullptr;
  record["result_deadline_expired"] = false;
  record["context_retired"] = false;
  record["last_state"] = "scheduled";
  record["terminal_outcome"] = nullptr;
  record["cleanup_reason"] = nullptr;
  record["retry_of_request_uuid"] = retry_of ? Json(*retry_of) : Json();
  record["authority"] = "diagnostic_only";
  record["authority_used"] = false;
  // Erasing first makes a reused UUID a fresh insertion instead of a write into its old slot.
  // Where the store keeps insertion order, this puts the record last, so the eviction scan reaches
  // it after the older ones.
  lifecycle_records.erase(work.request_uuid);
  lifecycle_records[work.request_uuid] = std::move(record);
  return true;
}

// Journals one state change and copies it into the record's last_* fields. An unknown UUID is
// ignored without an entry. Callers that close a request must set pending to false beforehand,
// because that flag decides whether the terminal history is persisted here.
void RunwayGeometryDiagnosticCollector::Core::transition_locked(std::string_view request_uuid, std::string_view state,
                                                                const Json& detail) {
  Json* record = record_of(request_uuid);
  if (record == nullptr) return;
  Json sanitized = Json::object();
  if (detail.is_object()) {
    for (auto it = detail.begin(); it != detail.end(); ++it) {
      sanitized[values::text(it.key(), 64)] = values::safe_lifecycle_scalar(*it);
    }
  }
  // The signature is built from the sanitized detail, so two calls that differ only in what
  // sanitizing removes are treated as the same transition.
  const std::string signature = transition_signature(request_uuid, state, sanitized);
  // Repeats are recognised only among entries still in the journal; once an entry has been dropped
  // from the front, the same transition can be recorded again. A repeat leaves last_state alone:
  // after A, B and A again with equal details, it still says B.
  const bool duplicate = std::any_of(lifecycle_transitions.begin(), lifecycle_transitions.end(),
                                     [&](const Transition& t) { return t.signature == signature; });
  if (duplicate) {
    // The caller may have changed the record's fields even though the transition is a repeat, so a
    // closed record is persisted in this case too.
    if (!pyjson::truthy(member_or_null(*record, "pending"))) persist_terminal_history_locked();
    return;
  }
  const double now = monotonic();
  const double scheduled = scheduled_time(*record, now);
  ++lifecycle_transition_sequence;
  const std::string observed = utc_text();
  Json entry = Json::object();
  entry["schema"] = FACILITYDATA_LIFECYCLE_SCHEMA;
  entry["sequence"] = lifecycle_transition_sequence;
  entry["request_uuid"] = request_uuid;
  for (const char* key : {"session_id", "flight_id", "arrival_icao", "capture_stage"}) entry[key] = member_or_null(*record, key);
  entry["state"] = values::text(state, 64);
  entry["observed_at_utc"] = observed;
  // Clamped at zero in case the scheduled time lies after now. Scheduled at 100.0 and observed at
  // 102.5 gives 2500.0 ms.
  entry["elapsed_since_scheduled_ms"] = rounded3(std::max(0.0, now - scheduled) * 1000.0);
  entry["detail"] = std::move(sanitized);
  entry["authority_used"] = false;
  lifecycle_transitions.push_back(Transition{std::move(entry), signature});
  if (lifecycle_transitions.size() > MAX_FACILITYDATA_TRANSITIONS) lifecycle_transitions.pop_front();
  (*record)["last_state"] = state;
  (*record)["last_transition_monotonic"] = now;
  (*record)["last_transition_at_utc"] = observed;
  // Runs after the last_* fields are written, so the persisted history includes this transition.
  if (!pyjson::truthy(member_or_null(*record, "pending"))) persist_terminal_history_locked();
}

void RunwayGeometryDiagnosticCollector::Core::record_callback_rejection_locked(std::string_view request_uuid,
                                                                               std::string_view reason) {
  std::string token = values::text(reason, 64);
  if (token.empty()) token = "unknown_rejection";
  // The total and the per-reason count rise on every call, before any duplicate check, so they can
  // exceed the number of rejection entries in the journal.
  ++callback_results_rejected;
  Json& count = callback_rejection_counts[token];
  // A reason seen for the first time has no integer stored yet and starts from 0, so its count
  // becomes 1.
  count = (count.is_number_integer() ? count.get<std::int64_t>() : 0) + 1;
  // A rejection for a known request goes through transition_locked and so gets that request's
  // context and elapsed time. An empty or unknown UUID has no record to draw on and gets the
  // shorter orphan entry below.
  if (!request_uuid.empty() && record_of(request_uuid) != nullptr) {
    Json detail = Json::object();
    detail["reason"] = token;
    transition_locked(request_uuid, "client_result_rejected", detail);
    if (Json* record = record_of(request_uuid)) (*record)["last_callback_rejection_reason"] = token;
    return;
  }
  // The sequence moves even when the entry is a repeat, leaving a gap in the numbers.
  ++lifecycle_transition_sequence;
  const Json uuid = request_uuid.empty() ? Json() : Json(request_uuid);
  const std::string signature = orphan_signature(uuid, token);
  const bool duplicate = std::any_of(lifecycle_transitions.begin(), lifecycle_transitions.end(),
                                     [&](const Transition& t) { return t.signature == signature; });
  if (duplicate) return;
  Json entry = Json::object();
  entry["schema"] = FACILITYDATA_LIFECYCLE_SCHEMA;
  entry["sequence"] = lifecycle_transition_sequence;
  entry["request_uuid"] = uuid;
  entry["state"] = "client_result_rejected";
  entry["observed_at_utc"] = utc_text();
  entry["detail"] = Json::object();
  entry["detail"]["reason"] = token;
  entry["authority_used"] = false;
  lifecycle_transitions.push_back(Transition{std::move(entry), signature});
  if (lifecycle_transitions.size() > MAX_FACILITYDATA_TRANSITIONS) lifecycle_transitions.pop_front();
}

void RunwayGeometryDiagnosticCollector::Core::mark_source_result_seen_locked(const std::string& request_uuid) {
  // Removing the UUID before appending keeps it unique and moves it to the back, so the trim below
  // drops the result that was seen longest ago.
  std::erase(seen_source_results, request_uuid);
  seen_source_results.push_back(request_uuid);
  while (seen_source_results.size() > MAX_REQUEST_LIFECYCLE_RECORDS) seen_source_results.pop_front();
}

// Updates only waiting records; a closed one keeps the age and remaining time it had when it
// ended. Scheduled at 50.0 with now at 62.3456 gives an age of 12.346.
void RunwayGeometryDiagnosticCollector::Core::refresh_pending_age_locked() {
  const double now = monotonic();
  for (Json& record : lifecycle_records) {
    if (!exactly_true(member_or_null(record, "pending"))) continue;
    record["current_pending_age_sec"] = rounded3(std::max(0.0, now - scheduled_time(record, now)));
    const Json& deadline = member_or_null(record, "result_deadline_monotonic");
    if (is_number(deadline)) {
      record["result_deadline_remaining_sec"] = rounded3(std::max(0.0, deadline.get<double>() - now));
    }
  }
}

// Closes the record, journals the state and queues a terminal snapshot, in that order. The record
// is closed even when no work is found or the state maps to no terminal status; only the snapshot
// is then left out.
void RunwayGeometryDiagnosticCollector::Core::terminalize_request_locked(const std::string& request_uuid,
                                                                         std::string_view state, WorkPtr work,
                                                                         std::string_view cleanup_reason,
                                                                         bool context_retired, const Json& detail) {
  // A caller may pass a null work, which is then looked up among the active requests and after
  // that among the late ones.
  if (!work) work = requests.find(request_uuid);
  if (!work) work = late_msfs_requests.find(request_uuid);
  const std::string cleanup = cleanup_reason.empty() ? std::string(state) : std::string(cleanup_reason);
  if (Json* record = record_of(request_uuid)) {
    (*record)["pending"] = false;
    (*record)["request_scope"] = "terminal";
    (*record)["late_result_grace_active"] = false;
    (*record)["cleanup_reason"] = cleanup;
    (*record)["terminal_outcome"] = state;
    (*record)["context_retired"] = context_retired;
    (*record)["terminal_at_utc"] = utc_text();
  }
  // Must follow the field updates above: transition_locked persists the history only when it finds
  // pending no longer set.
  transition_locked(request_uuid, state, detail);
  const std::optional<std::string> status = values::terminal_status_for_local_state(state, cleanup_reason);
  if (!work || !status) return;
  const Json* record = record_of(request_uuid);
  const bool attempted = record != nullptr && exactly_true(member_or_null(*record, "control_send_accepted"));
  enqueue_msfs_terminal_snapshot(work,
                                 values::local_terminal_source(*status, values::safe_reason_token(cleanup), attempted),
                                 status, cleanup, false);
}

// Closes a request as timed out. It does not compare the deadline itself, so callers must have
// decided that it has passed. The work reference is used after both erases, so it must not point
// into either table's own entries.
void RunwayGeometryDiagnosticCollector::Core::expire_request_locked(const std::string& request_uuid, const WorkPtr& work,
                                                                    bool detached, std::optional<double> now_mono) {
  const double now = now_mono ? *now_mono : monotonic();
  Json* record = record_of(request_uuid);
  if (record == nullptr) return;
  const Json& outcome = member_or_null(*record, "terminal_outcome");
  // A request that has already timed out is left alone, so the counters and the snapshot are not
  // repeated.
  if (outcome.is_string() && outcome.get_ref<const std::string&>() == "client_result_timeout") return;
  requests.erase(request_uuid);
  late_msfs_requests.erase(request_uuid);
  const Json& accepted_at = member_or_null(*record, "control_accepted_monotonic");
  const double accepted = is_number(accepted_at) ? accepted_at.get<double>() : now;
  const Json& scheduled_at = member_or_null(*record, "scheduled_monotonic");
  // The scheduled time falls back to the acceptance time and then to now, so a record with neither
  // number gets an age of 0.
  const double scheduled = is_number(scheduled_at) ? scheduled_at.get<double>() : accepted;
  constexpr std::string_view kLimitation = "connector_result_not_observed_before_client_deadline";
  (*record)["pending"] = false;
  (*record)["pending_overdue"] = true;
  (*record)["request_scope"] = "terminal";
  (*record)["late_result_grace_active"] = false;
  (*record)["result_deadline_expired"] = true;
  (*record)["result_deadline_remaining_sec"] = 0.0;
  (*record)["current_pending_age_sec"] = rounded3(std::max(0.0, now - scheduled));
  (*record)["terminal_outcome"] = "client_result_timeout";
  (*record)["terminal_at_utc"] = utc_text();
  (*record)["timeout_limitation"] = kLimitation;
  ++client_result_timeout_count;
  // An expiry during the late grace is counted twice on purpose of the totals: in the general
  // timeout count and in the late one.
  if (detached) ++late_results_expired_count;
  Json detail = Json::object();
  detail["result_wait_timeout_sec"] = RESULT_WAIT_TIMEOUT_SEC;
  detail["late_grace"] = detached;
  detail["retry_scheduled"] = false;
  detail["backend_synthetic_source"] = false;
  transition_locked(request_uuid, "client_result_timeout", detail);
  enqueue_msfs_terminal_snapshot(work, values::local_terminal_source("client_result_timeout", kLimitation, true),
                                 std::string("client_result_timeout"), std::string(kLimitation), detached);
}

std::size_t RunwayGeometryDiagnosticCollector::Core::sweep_deadlines_locked() {
  // One clock reading serves both loops, so all deadlines are judged against the same instant.
  const double now = monotonic();
  std::size_t expired = 0;
  // Loops over a snapshot because expire_request_locked erases entries from the table while the
  // loop runs.
  for (const auto& [uuid, work] : requests.snapshot()) {
    if (work->context.simulator != "msfs") continue;
    const Json* record = record_of(uuid);
    if (record == nullptr || !exactly_true(member_or_null(*record, "control_send_accepted"))) continue;
    const Json& deadline = member_or_null(*record, "result_deadline_monotonic");
    // The deadline itself already counts as passed: with a deadline of 160.0, a request expires at
    // 160.0 but not at 159.9. An active request without a numeric deadline keeps waiting.
    if (!is_number(deadline) || now < deadline.get<double>()) continue;
    expire_request_locked(uuid, work, false, now);
    ++expired;
  }
  for (const auto& [uuid, work] : late_msfs_requests.snapshot()) {
    const Json* record = record_of(uuid);
    const Json& deadline = record != nullptr ? member_or_null(*record, "result_deadline_monotonic") : json_null();
    // Unlike in the loop above, a late request whose record has no numeric deadline is not left
    // waiting but goes straight to expiry.
    if (is_number(deadline) && now < deadline.get<double>()) continue;
    expire_request_locked(uuid, work, true, now);
    ++expired;
  }
  return expired;
}

std::size_t RunwayGeometryDiagnosticCollector::Core::sweep_deadlines() {
  // Takes the gate for callers that do not hold it. The methods ending in _locked take no lock
  // themselves and expect it to be held.
  const std::lock_guard lock(gate);
  return sweep_deadlines_locked();
}

// Sorts each active MSFS request into one of four outcomes: cancelled if its send was not
// accepted, expired if its deadline has passed or is missing, closed if the late store is full, or
// else moved to the late store to wait on.
void RunwayGeometryDiagnosticCollector::Core::detach_or_cancel_session_requests_locked() {
  const double now = monotonic();
  for (const auto& [uuid, work] : requests.snapshot()) {
    if (work->context.simulator != "msfs") continue;
    const Json* record = record_of(uuid);
    if (record == nullptr || !exactly_true(member_or_null(*record, "control_send_accepted"))) {
      terminalize_request_locked(uuid, "session_ended_before_control_send", work);
      continue;
    }
    const Json& deadline = member_or_null(*record, "result_deadline_monotonic");
    if (!is_number(deadline) || now >= deadline.get<double>()) {
      expire_request_locked(uuid, work, false, now);
      continue;
    }
    if (late_msfs_requests.size() >= MAX_LATE_MSFS_REQUESTS) {
      ++late_store_capacity_rejection_count;
      Json detail = Json::object();
      detail["late_request_store_limit"] = static_cast<std::int64_t>(MAX_LATE_MSFS_REQUESTS);
      terminalize_request_locked(uuid, "late_result_store_full", work, "session_ended_waiting_for_connector_result",
                                 false, detail);
      continue;
    }
    // The grace period does not extend the deadline; the request only keeps what is left of it. A
    // deadline of 130.0 with now at 118.25 leaves 11.75 seconds.
    const double remaining = rounded3(std::max(0.0, deadline.get<double>() - now));
    requests.erase(uuid);
    late_msfs_requests.put(uuid, work);
    // The dereference relies on the null check at the top of the loop body; moving the work
    // between the tables does not touch the records.
    Json& live = *record_of(uuid);
    live["pending"] = true;
    live["request_scope"] = "late_grace";
    live["session_detached"] = true;
    live["late_result_grace_active"] = true;
    live["cleanup_reason"] = "session_ended_waiting_for_connector_result";
    live["result_deadline_remaining_sec"] = remaining;
    Json detail = Json::object();
    detail["deadline_remaining_sec"] = remaining;
    transition_locked(uuid, "late_result_grace_started", detail);
  }
}

void RunwayGeometryDiagnosticCollector::Core::retire_active_msfs_locked(std::string_view reason, const Json& detail) {
  // Only these two reasons mark the context as retired. The flag also applies to requests that
  // were never sent, and both kinds raise the retired count.
  const bool context_retired = reason == "arrival_context_changed" || reason == "connector_generation_changed";
  for (const auto& [uuid, work] : requests.snapshot()) {
    if (work->context.simulator != "msfs") continue;
    const Json* record = record_of(uuid);
    std::string state;
    if (record == nullptr || !exactly_true(member_or_null(*record, "control_send_accepted"))) {
      // For example, "connector_generation_changed" gives
      // "connector_generation_changed_before_control_send" for an unsent request and
      // "context_retired" for an accepted one. Other reasons give an accepted request the
      // "_waiting_for_result" suffix.
      state = std::string(reason) + "_before_control_send";
    } else if (context_retired) {
      state = "context_retired";
    } else {
      state = std::string(reason) + "_waiting_for_result";
    }
    terminalize_request_locked(uuid, state, work, reason, context_retired, detail);
    if (context_retired) ++context_retired_request_count;
  }
}

void RunwayGeometryDiagnosticCollector::Core::retire_late_msfs_locked(std::string_view reason) {
  for (const auto& [uuid, work] : late_msfs_requests.snapshot()) {
    terminalize_request_locked(uuid, "late_result_grace_cancelled", work, reason);
  }
  // The table is emptied only after every request in it has been closed with its record and
  // journal entry.
  late_msfs_requests.clear();
}

// Searches linearly and returns its own copy of the pointer, so a later erase from the table does
// not affect the result. Null for a missing UUID lets terminalize_request_locked try the next
// table.
WorkPtr RequestTable::find(std::string_view uuid) const {
  for (const auto& [key, work] : entries_) {
    if (key == uuid) return work;
  }
  return nullptr;
}

void RequestTable::put(const std::string& uuid, WorkPtr work) {
  // Keeps each UUID unique; putting an existing one again replaces its work and moves the entry to
  // the end.
  erase(uuid);
  entries_.emplace_back(uuid, std::move(work));
}

bool RequestTable::erase(std::string_view uuid) {
  // Returns true only if an entry was removed, so erasing an unknown UUID is harmless, as when
  // expire_request_locked erases from both tables.
  return std::erase_if(entries_, [&](const auto& entry) { return entry.first == uuid; }) > 0;
}

}  // namespace flyvane_v2::core::runway_geometry_diagnostics
