/*
 * Holds what a session knows about its aircraft, route and attached flight plan, and renders it as
 * JSON snapshots and summaries. The constructor builds a provisional aircraft identity; reconcile
 * may replace it as detection improves, until commit freezes it for good. Each of these changes is
 * logged through record_, which reads identity_ and committed_, so both have to be up to date
 * before it is called. The free functions before the class code reduce a fetched plan to a linked
 * snapshot or a rejection, and check public flight ids.
 */
#include "flyvane_v2/core/session/session_identity.hpp"

#include <algorithm>
#include <array>

#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/backend_dispatch_result.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::core {

namespace {

constexpr std::array<std::string_view, 3> kAttachedSimbriefStatuses{"success", "attached", "linked"};
constexpr std::array<std::string_view, 3> kReportedRejectionStatuses{"partial", "missing", "failed"};
// Two identities count as the same when these eight values agree. The raw title, the creator and
// the source are not among them, so a change in those alone does not make a new identity.
constexpr std::array<std::string_view, 8> kMaterialKeys{"configured_profile", "detected_profile",
                                                        "effective_profile",  "aircraft_icao",
                                                        "normalized_aircraft_title", "confidence",
                                                        "simulator",          "identity_fingerprint"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}


const Json& member(const Json& mapping, std::string_view key) { return member_or_null(mapping, key); }

// Only a JSON true counts; the number 1 or the text "true" does not.
bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

bool is_non_blank_text(const Json& value) {
  return value.is_string() && !text::strip(value.get_ref<const std::string&>()).empty();
}

std::string identity_status(const Json& payload) {
  return value_lower(member(payload, "status")).value_or("missing");
}

}  // namespace

Json build_active_session_simbrief_snapshot(const Json& last_fetched, std::string_view session_id) {
  const bool has_keys = last_fetched.is_object() && !last_fetched.empty();
  const std::string status = identity_status(last_fetched);
  const bool identity_match = is_true(member(last_fetched, "identity_match"));
  if (listed(kAttachedSimbriefStatuses, status) && identity_match) {
    // The copy keeps the plan's other fields; only the session-related ones are overwritten. A
    // "success" plan with identity_match true comes out as "linked".
    Json attached = last_fetched;
    attached["status"] = "linked";
    attached["attached"] = true;
    attached["identity_match"] = true;
    attached["active_session_snapshot_present"] = true;
    attached["session_id"] = std::string(session_id);
    attached["rejection_reason"] = nullptr;
    return attached;
  }
  // The first failing test names the reason. A status such as "expired" gives "status_expired" but
  // is reported as "failed"; a "success" plan without an identity match is also "failed", with
  // "identity_mismatch"; "partial" keeps its own status.
  std::string reason;
  if (!has_keys) {
    reason = "no_plan_selected";
  } else if (!listed(kAttachedSimbriefStatuses, status)) {
    reason = "status_" + status;
  } else {
    reason = "identity_mismatch";
  }
  Json rejection = Json::object();
  rejection["status"] = listed(kReportedRejectionStatuses, status) ? status : std::string("failed");
  rejection["attached"] = false;
  rejection["identity_match"] = identity_match;
  rejection["active_session_snapshot_present"] = false;
  rejection["session_id"] = std::string(session_id);
  rejection["source_ofp_id_present"] = is_non_blank_text(member(last_fetched, "ofp_id"));
  rejection["rejection_reason"] = reason;
  return rejection;
}

Json simbrief_attachment_diagnostics(const Json& snapshot) {
  Json out = Json::object();
  out["attached"] = is_true(member(snapshot, "attached"));
  out["status"] = identity_status(snapshot);
  out["identity_match"] = is_true(member(snapshot, "identity_match"));
  out["active_snapshot_present"] =
      is_true(member(snapshot, "active_session_snapshot_present")) || is_true(member(snapshot, "active_snapshot_present"));
  // A rejection carries this as a flag, while a linked snapshot still has the plan's own ofp_id,
  // so either one counts.
  out["source_ofp_id_present"] =
      pyjson::truthy(member(snapshot, "source_ofp_id_present")) || is_non_blank_text(member(snapshot, "ofp_id"));
  out["rejection_reason"] = to_json_value(value_text(member(snapshot, "rejection_reason")));
  out["session_id_present"] = is_non_blank_text(member(snapshot, "session_id"));
  return out;
}

std::optional<std::string> parse_public_flight_id(const Json& value) {
  if (value.is_null()) return std::nullopt;
  // Going through text lets numbers and strings share one path: 42 and " 42 " both give "42",
  // while 0 and -3 are refused because an id has to be positive.
  const std::optional<std::int64_t> parsed = pyfloat::parse_int_text(text::strip(pyfloat::py_str(value)));
  if (!parsed || *parsed <= 0) return std::nullopt;
  return std::to_string(*parsed);
}

std::optional<std::string> backend_public_flight_id(const integrations::BackendDispatchResult& result) {
  if (!result.transport_response) return std::nullopt;
  return parse_public_flight_id(member_or_null(*result.transport_response, "flight_id"));
}

std::optional<std::string> current_public_flight_id(const SessionTelemetryRuntimeState& runtime) {
  return runtime.identity().current_flight_id ? parse_public_flight_id(Json(*runtime.identity().current_flight_id))
                                              : std::nullopt;
}

namespace detail {

Json material_signature(const Json& identity) {
  Json signature = Json::array();
  // The fixed key order lets two signatures be compared as whole arrays.
  for (std::string_view key : kMaterialKeys) signature.push_back(member(identity, key));
  return signature;
}

}  // namespace detail

namespace {

std::string clock_now(const iso_time::WallClock& clock) { return iso_time::iso_z(clock ? clock() : iso_time::now_utc()); }

std::string creation_time(const CanonicalSessionMetadataInit& init) {
  if (init.created_at_utc && !init.created_at_utc->empty()) return *init.created_at_utc;
  return clock_now(init.clock);
}

Json owned_snapshot(const Json& given) { return given.is_object() ? given : Json::object(); }

}  // namespace

// creation_time reads init.clock, so created_at_utc has to be initialised before clock_ takes it
// over; the order of the members in the class decides that, not the order of this list. The body
// builds the first identity, which falls back on start_aircraft_.
CanonicalSessionMetadata::CanonicalSessionMetadata(CanonicalSessionMetadataInit init)
    : session_id(std::move(init.session_id)),
      flight_id(std::move(init.flight_id)),
      departure_icao(value_upper(init.departure_icao)),
      arrival_icao(value_upper(init.arrival_icao)),
      simbrief_snapshot(owned_snapshot(init.simbrief_snapshot)),
      created_at_utc(creation_time(init)),
      clock_(std::move(init.clock)),
      start_aircraft_(value_upper(init.aircraft)) {
  identity_ = normalized_identity_(init.detection, init.simulator, "provisional_start");
  record_("start_provisional");
}

std::string CanonicalSessionMetadata::now_() const { return clock_now(clock_); }

Json CanonicalSessionMetadata::normalized_identity_(const Json& detection, const std::optional<std::string>& simulator,
                                                    std::string_view source) {
  // Profile names fall back in a chain: effective to configured, configured to "default". A
  // detection with only detected_profile "A320" yields configured "default", detected "a320" and
  // effective "default", so a detected profile is not made effective here.
  const std::string configured = value_lower(member(detection, "configured_profile")).value_or("default");
  const std::optional<std::string> detected = value_lower(member(detection, "detected_profile"));
  const std::string effective = value_lower(member(detection, "effective_profile")).value_or(configured);
  const std::optional<std::string> aircraft_icao = value_upper(member(detection, "aircraft_icao"));
  std::optional<std::string> title = value_text(member(detection, "raw_aircraft_title"));
  if (!title) title = value_text(member(detection, "aircraft_title"));
  std::optional<std::string> normalized_title = value_text(member(detection, "normalized_aircraft_title"));
  // Collapses runs of white space and folds case, so "Airbus  A320" becomes "airbus a320" and
  // spacing alone cannot make two titles differ. A normalised title supplied by detection takes
  // precedence.
  if (!normalized_title && title) normalized_title = text::casefold(text::join(text::split_whitespace(*title), " "));
  std::optional<std::string> sim = value_lower(member(detection, "simulator"));
  // The caller's simulator is asked only when detection names none; a placeholder from either then
  // becomes "unknown".
  if (!sim) sim = value_lower(to_json_value(simulator));
  if (!sim || *sim == "auto" || *sim == "default" || *sim == "unresolved") sim = "unknown";

  // Counts each call, also for a candidate that reconcile throws away, so generations can skip: if
  // the stored identity has 1 and two candidates are dropped, the next one adopted gets 4. A
  // generation given by detection is stored instead of this count.
  ++identity_generation_;
  const Json& given_generation = member(detection, "identity_generation");

  Json record = Json::object();
  record["configured_profile"] = configured;
  record["detected_profile"] = to_json_value(detected);
  record["effective_profile"] = effective;
  // The aircraft given at the start fills only this field; aircraft_icao stays as detected, so the
  // two can differ.
  record["aircraft"] = to_json_value(aircraft_icao ? aircraft_icao : start_aircraft_);
  record["aircraft_icao"] = to_json_value(aircraft_icao);
  record["aircraft_title"] = to_json_value(title);
  record["normalized_aircraft_title"] = to_json_value(normalized_title);
  record["creator"] = to_json_value(value_text(member(detection, "creator")));
  record["confidence"] = value_lower(member(detection, "confidence")).value_or("unknown");
  record["source"] = std::string(source);
  record["simulator"] = *sim;
  record["identity_fingerprint"] = to_json_value(value_text(member(detection, "identity_fingerprint")));
  record["identity_generation"] = given_generation.is_null() ? Json(identity_generation_) : given_generation;
  record["provisional"] = !committed_;
  record["committed"] = committed_;
  record["commit_reason"] = to_json_value(commit_reason_);
  record["commit_time_utc"] = to_json_value(commit_time_utc_);
  return record;
}

void CanonicalSessionMetadata::record_(std::string_view event, std::vector<std::pair<std::string, Json>> extras) {
  Json row = Json::object();
  row["event"] = std::string(event);
  row["observed_at_utc"] = now_();
  for (std::string_view key : {"configured_profile", "detected_profile", "effective_profile", "aircraft_icao",
                               "normalized_aircraft_title", "confidence", "source"}) {
    row[std::string(key)] = member(identity_, key);
  }
  row["provisional"] = !committed_;
  row["committed"] = committed_;
  row["identity_generation"] = member(identity_, "identity_generation");
  for (auto& [name, value] : extras) {
    // Blank extras are left out, so a missing candidate column means the candidate had no such
    // value.
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) continue;
    row[name] = std::move(value);
  }
  history_.push_back(std::move(row));
  // Each call adds one row, so past the limit the oldest one goes, which in a long session can be
  // the "start_provisional" row.
  if (history_.size() > SESSION_HISTORY_MAX) {
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(history_.size() - SESSION_HISTORY_MAX));
  }
}

bool CanonicalSessionMetadata::reconcile(const Json& detection, const std::optional<std::string>& simulator,
                                         std::string_view source) {
  Json candidate = normalized_identity_(detection, simulator, source);
  const bool same = detail::material_signature(candidate) == detail::material_signature(identity_);
  if (committed_) {
    // After a commit the identity stays frozen. A differing candidate leaves only a history row,
    // whose main columns show the committed identity and whose candidate_ columns show what was
    // refused.
    if (!same) {
      record_("ignored_after_commit", {{"candidate_aircraft_icao", member(candidate, "aircraft_icao")},
                                       {"candidate_detected_profile", member(candidate, "detected_profile")},
                                       {"candidate_effective_profile", member(candidate, "effective_profile")},
                                       {"candidate_fingerprint", member(candidate, "identity_fingerprint")}});
    }
    return false;
  }
  // An equal signature drops the whole candidate, including a new creator or raw title; true is
  // returned only when identity_ was replaced.
  if (same) return false;
  identity_ = std::move(candidate);
  record_("identity_reconciled");
  return true;
}

bool CanonicalSessionMetadata::commit(const Json& reason, const std::optional<std::string>& committed_at_utc) {
  // The first commit wins: a second call changes neither the reason nor the time.
  if (committed_) return false;
  committed_ = true;
  commit_reason_ = value_text(reason).value_or("movement");
  commit_time_utc_ = committed_at_utc && !committed_at_utc->empty() ? *committed_at_utc : now_();
  // identity_ was built while uncommitted and carries these flags as its own fields, so they are
  // brought up to date here, before record_ and the snapshots read them.
  identity_["provisional"] = false;
  identity_["committed"] = true;
  identity_["commit_reason"] = *commit_reason_;
  identity_["commit_time_utc"] = *commit_time_utc_;
  // The simulator was lower-cased when the identity was built, so a plain comparison is enough.
  // Changing the source before record_ puts it in the commit row too.
  if (member(identity_, "simulator") == "xplane") identity_["source"] = "xplane";
  record_("movement_commit");
  return true;
}

Json CanonicalSessionMetadata::history() const {
  Json rows = Json::array();
  for (const Json& row : history_) rows.push_back(row);
  return rows;
}

Json CanonicalSessionMetadata::snapshot() const {
  Json out = Json::object();
  out["schema"] = std::string(SESSION_METADATA_SCHEMA);
  out["session_id"] = session_id;
  out["flight_id"] = flight_id;
  out["created_at_utc"] = created_at_utc;
  Json route = Json::object();
  route["departure_icao"] = to_json_value(departure_icao);
  route["arrival_icao"] = to_json_value(arrival_icao);
  out["route"] = std::move(route);
  out["session_aircraft_identity"] = aircraft_identity();
  out["session_identity_history"] = history();
  out["session_simbrief_attachment"] = simbrief_snapshot;
  return out;
}

Json CanonicalSessionMetadata::diagnostics_snapshot() const {
  Json out = snapshot();
  // Replaces the full plan with flags and a few status texts; the rest of the snapshot is
  // unchanged.
  out["session_simbrief_attachment"] = simbrief_attachment_diagnostics(simbrief_snapshot);
  return out;
}

Json CanonicalSessionMetadata::outbound_summary(std::string_view stage) const {
  const bool attached = simbrief_attachment_diagnostics(simbrief_snapshot)["attached"].get<bool>();
  const Json& icao = member(identity_, "aircraft_icao");
  Json out = Json::object();
  out["stage"] = std::string(stage);
  // A missing airport shows as "-": departure EDDF without an arrival gives "EDDF->-".
  out["route"] = departure_icao.value_or("-") + "->" + arrival_icao.value_or("-");
  out["departure_icao"] = to_json_value(departure_icao);
  out["arrival_icao"] = to_json_value(arrival_icao);
  // Without a detected ICAO code the summary falls back to "aircraft", which may be the one given
  // at the start.
  out["aircraft_icao"] = pyjson::truthy(icao) ? icao : member(identity_, "aircraft");
  out["aircraft_profile"] = member(identity_, "effective_profile");
  out["simulator"] = member(identity_, "simulator");
  out["simbrief_attached"] = attached;
  out["aircraft_source"] = member(identity_, "source");
  out["route_source"] = attached ? "active_session_simbrief" : "session_start_form";
  out["simbrief_source"] = attached ? "active_session_snapshot" : "not_attached";
  return out;
}

}  // namespace flyvane_v2::core
