/*
 * Turns loosely typed JSON from sources, lifecycle records and server answers into bounded values
 * that the collector can store, upload or decide on. The functions share no mutable state and take
 * no lock. For an MSFS request, terminal_status_and_reason picks the outcome,
 * terminal_source_snapshot adds the summary to a strict copy of the source, and build_snapshot
 * wraps it in the upload envelope; X-Plane sources go to build_snapshot directly. After the send,
 * read_ack sorts the answer into one row. Unusable input mostly becomes null, empty or a fallback,
 * but a source that cannot be encoded or counted throws.
 */
#include "flyvane_v2/core/runway/runway_geometry_diagnostics_values.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/diagnostics/redaction.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust_primitives.hpp"

namespace flyvane_v2::core::runway_geometry_diagnostics::values {

namespace {

// The allow-list for sanitize_lifecycle_mapping; a key not listed is dropped. The array size must
// equal the number of entries: a larger size would leave empty names at the end, and an empty key
// would then match.
constexpr std::array<std::string_view, 30> kConnectorLifecycleKeys = {
    "schema",
    "capture_started",
    "capture_started_at_utc",
    "capture_elapsed_ms",
    "simconnect_open_attempted",
    "simconnect_open_succeeded",
    "simconnect_open_status",
    "facility_request_attempted",
    "facility_request_status",
    "facility_definition_field_count_expected",
    "facility_definition_fields_registered_count",
    "dispatch_call_count",
    "first_dispatch_elapsed_ms",
    "callback_invocation_count",
    "first_callback_elapsed_ms",
    "facility_record_message_count",
    "first_record_elapsed_ms",
    "airport_records_seen",
    "runway_records_seen",
    "pavement_records_seen",
    "unknown_record_types_seen",
    "completion_signal_seen",
    "callback_error_seen",
    "terminal_exception_type",
    "terminal_outcome",
    "connector_result_built",
    "connector_command_accepted",
    "connector_command_acceptance_limitation",
    "result_broadcast",
    "superseded_previous_result",
};
constexpr std::size_t kLifecycleNestedLimit = 32;
constexpr int kTreeMaxDepth = 8;
constexpr std::size_t kTreeMaxMembers = 128;
constexpr std::size_t kTreeMaxTextChars = 256;
constexpr std::size_t kTreeMaxKeyChars = 96;
// Leaves 4096 bytes of the request limit for the summary and envelope fields that are put around
// the source. enqueue_upload still measures the finished payload.
constexpr std::size_t kOversizedSourceBytes = MAX_REQUEST_BYTES - 4096;

// Unlike text(), this does not strip, so a status made of blanks is kept and does not give way to
// the fallback.
std::string status_text(const Json& value, std::string_view fallback, std::size_t limit) {
  std::string out = pyjson::text_form(value, pyjson::TextRule::or_empty);
  if (out.empty()) out = std::string(fallback);
  return text::truncate_code_points(out, limit);
}

// Python's int() of a count: a false-like value is 0; anything without an integer value
// refuses the build.
std::int64_t record_count(const Json& value) {
  if (!pyjson::truthy(value)) return 0;
  const std::optional<std::int64_t> count = json_readers::integer(value, json_readers::kTruncatedOrIntegerText);
  // In an MSFS terminal build the exception ends as local_build_failed; for an X-Plane source it
  // reaches worker_loop, which counts a query failure.
  if (!count) throw std::invalid_argument("raw_record_count is no integer");
  return *count;
}

}  // namespace

// Strips before it cuts, so the result can still end in a blank: "ab cd" with a limit of 3 gives
// "ab ".
std::string text(const Json& value, std::size_t limit) {
  return text::truncate_code_points(text::strip(pyjson::text_form(value, pyjson::TextRule::or_empty)), limit);
}

std::string text(std::string_view value, std::size_t limit) {
  return text::truncate_code_points(text::strip(value), limit);
}

// Reduces the text to ASCII letters and digits and returns an empty string when no usable code is
// left. " eg-ll " becomes "EGLL", while "K1" is too short. The placeholder test follows the
// filter, so "zz-zz" is refused just like "ZZZZ".
std::string safe_icao(std::string_view value) {
  std::string code;
  for (const char c : text::to_upper(text::strip(value))) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) code += c;
  }
  if (code.size() < 3 || code.size() > 8 || code == "ZZZZ" || code == "XXXX" || code == "YYYY") return {};
  return code;
}

std::string safe_icao(const Json& value) { return safe_icao(pyjson::text_form(value, pyjson::TextRule::or_empty)); }

// NaN and infinity become null because JSON has no form for them. Anything that is not a plain
// scalar, such as an array, is written out as text and cut to 128 code points.
Json safe_lifecycle_scalar(const Json& value) {
  if (value.is_null() || value.is_boolean() || value.is_number_integer()) return value;
  if (value.is_number_float()) return std::isfinite(value.get<double>()) ? value : Json();
  return text(value, 128);
}

// Keeps listed keys and at most one level of nesting. Input that is not an object gives an empty
// object, so callers need no check of their own.
Json sanitize_lifecycle_mapping(const Json& value) {
  Json out = Json::object();
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // The key is stripped and cut before the comparison and stored in that form, so a listed name
    // with blanks around it still matches.
    const std::string key = text(it.key(), 64);
    if (std::find(kConnectorLifecycleKeys.begin(), kConnectorLifecycleKeys.end(), key) == kConnectorLifecycleKeys.end()) {
      continue;
    }
    if (it->is_object()) {
      Json nested = Json::object();
      std::size_t taken = 0;
      // Inner keys are not checked against the list, just shortened and limited to 32 members. An
      // object nested deeper is turned into text by safe_lifecycle_scalar.
      for (auto inner = it->begin(); inner != it->end() && taken < kLifecycleNestedLimit; ++inner, ++taken) {
        nested[text(inner.key(), 64)] = safe_lifecycle_scalar(*inner);
      }
      out[key] = std::move(nested);
    } else {
      out[key] = safe_lifecycle_scalar(*it);
    }
  }
  return out;
}

// Copies a tree within fixed bounds on depth, members, key length and text length. When called
// with depth 0, values down to depth 8 are kept and anything at depth 9 becomes null, which also
// bounds the recursion.
Json sanitize_persisted_tree(const Json& value, int depth) {
  if (depth > kTreeMaxDepth) return nullptr;
  if (value.is_null() || value.is_boolean() || value.is_number_integer()) return value;
  if (value.is_number_float()) return std::isfinite(value.get<double>()) ? value : Json();
  if (value.is_string()) {
    // The whole string is sanitised before the cut; cutting first could split a passage that the
    // sanitiser looks for.
    return text::truncate_code_points(diagnostics::sanitize_diagnostic_text(value.get_ref<const std::string&>()),
                                      kTreeMaxTextChars);
  }
  if (value.is_array()) {
    Json out = Json::array();
    std::size_t taken = 0;
    for (auto it = value.begin(); it != value.end() && taken < kTreeMaxMembers; ++it, ++taken) {
      out.push_back(sanitize_persisted_tree(*it, depth + 1));
    }
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    std::size_t taken = 0;
    // taken also advances for members skipped over an empty key, so the limit covers the members
    // looked at, not those kept.
    for (auto it = value.begin(); it != value.end() && taken < kTreeMaxMembers; ++it, ++taken) {
      std::string key = text(it.key(), kTreeMaxKeyChars);
      if (key.empty()) continue;
      out[key] = sanitize_persisted_tree(*it, depth + 1);
    }
    return out;
  }
  return nullptr;
}

// Gives both coordinates or null, never half a position.
Json safe_touchdown(const Json& value) {
  if (!value.is_object()) return nullptr;
  const auto lat = json_readers::number(member_or_null(value, "lat"), json_readers::kNumbersBooleansOrPythonText);
  const auto lon = json_readers::number(member_or_null(value, "lon"), json_readers::kNumbersBooleansOrPythonText);
  if (!lat || !lon) return nullptr;
  // Written as a negated range test so that NaN, which fails each comparison, is refused too. A
  // latitude of 90.0 passes, 90.5 gives null.
  if (!(*lat >= -90.0 && *lat <= 90.0 && *lon >= -180.0 && *lon <= 180.0)) return nullptr;
  Json out = Json::object();
  out["lat"] = *lat;
  out["lon"] = *lon;
  return out;
}

// attempt_index stands in when attempt_id is missing or false-like, so an attempt_id of 0 also
// falls back to the index.
Json safe_final_attempt(const Json& value) {
  if (!value.is_object()) return nullptr;
  const Json& attempt_id = member_or_null(value, "attempt_id");
  Json out = Json::object();
  out["outcome"] = text(member_or_null(value, "outcome"), 32);
  out["attempt_id"] = text(pyjson::truthy(attempt_id) ? attempt_id : member_or_null(value, "attempt_index"), 32);
  return out;
}

// Sorted keys and compact separators give equal values the same text. The result is empty when the
// value has no strict JSON form, for example when a NaN sits anywhere inside it.
std::optional<std::string> strict_sorted_json(const Json& value) {
  pyjson::DumpsOptions options;
  options.sort_keys = true;
  options.allow_nan = false;
  options.item_separator = ",";
  options.key_separator = ":";
  return pyjson::try_dumps(value, options);
}

// Encodes and parses again, so the result is a copy that is known to have a strict JSON form. An
// oversized source is replaced by a small stub with no records, so the request can still report
// how it ended; an empty result means that encoding or parsing failed.
std::optional<Json> sanitize_source_result(const Json& value) {
  const std::optional<std::string> encoded = strict_sorted_json(value);
  if (!encoded) return std::nullopt;
  if (encoded->size() > kOversizedSourceBytes) {
    Json stub = Json::object();
    stub["source_type"] = "msfs_facility_data";
    stub["source_status"] = "oversized_source";
    stub["raw_record_count"] = 0;
    stub["raw_records"] = Json::array();
    return stub;
  }
  pyjson::ParseResult decoded = pyjson::parse(*encoded);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded).value();
}

// Changes nothing but the non-finite numbers: keys, array lengths and positions stay as they were.
// strict_sorted_json would refuse a value that still holds such a number.
Json nulled_non_finite(const Json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>()) ? value : Json();
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(nulled_non_finite(item));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = nulled_non_finite(*it);
    return out;
  }
  return value;
}

// Gives a short token that can go into records and uploads. The text is lowered before the marker
// test, which works on lower-case text; a hit replaces the whole reason, so no part of the
// original remains.
std::string safe_reason_token(std::string_view value) {
  const std::string lowered = text::to_lower(text::strip(diagnostics::sanitize_diagnostic_text(value)));
  if (trust::holds_lower_marker(lowered)) return "redacted_failure_detail";
  return trust::token_characters(lowered);
}

std::string safe_reason_token(const Json& value) {
  const std::string lowered = text::to_lower(text::strip(diagnostics::sanitize_diagnostic_text(value)));
  if (trust::holds_lower_marker(lowered)) return "redacted_failure_detail";
  return trust::token_characters(lowered);
}

// An airport without land runways and an empty callback count as success because they are finished
// answers; source_complete therefore does not retry them.
bool is_success_status(std::string_view status) {
  return status == "available" || status == "airport_without_land_runways" || status == "empty_callback";
}

// An explicit status or reason wins when its token is not empty; otherwise both are derived from
// the source. A source_status of "timeout" with the lifecycle outcome "no_records" gives
// "no_records" for both; without an outcome, the status is "timeout" and the reason is the
// limitation, if there is one.
TerminalStatusReason terminal_status_and_reason(const Json& source, const std::optional<std::string>& explicit_status,
                                                const std::optional<std::string>& explicit_reason) {
  std::string status = explicit_status ? safe_reason_token(*explicit_status) : std::string();
  std::string reason = explicit_reason ? safe_reason_token(*explicit_reason) : std::string();
  std::string source_status = safe_reason_token(member_or_null(source, "source_status"));
  if (source_status.empty()) source_status = "unavailable";
  const Json& lifecycle = member_or_null(source, "request_lifecycle");
  const std::string outcome = lifecycle.is_object() ? safe_reason_token(member_or_null(lifecycle, "terminal_outcome")) : "";
  const std::string limitation = safe_reason_token(member_or_null(source, "limitation_reason"));
  if (status.empty()) {
    if (source_status == "available") {
      status = "success";
    } else if (source_status == "airport_without_land_runways" || source_status == "empty_callback") {
      status = source_status;
    } else if (source_status == "control_unavailable") {
      // Tells a missing callback from a refused send. The limitation "not_connected" gives the
      // status control_send_failed and, without a lifecycle outcome, the reason "not_connected".
      status = limitation == "control_callback_unavailable" ? "control_unavailable" : "control_send_failed";
    } else {
      status = !outcome.empty() ? outcome : source_status;
    }
  }
  if (reason.empty()) reason = !outcome.empty() ? outcome : !limitation.empty() ? limitation : source_status;
  if (status.size() > 64) status.resize(64);
  if (reason.size() > 128) reason.resize(128);
  return {std::move(status), std::move(reason)};
}

// The cleanup reason is tested before the state, so a changed generation or arrival wins over a
// full queue. An empty result means that neither input names a known local ending, and the caller
// has to find the status elsewhere.
std::optional<std::string> terminal_status_for_local_state(std::string_view state, std::string_view cleanup_reason) {
  const std::string cleanup = safe_reason_token(cleanup_reason);
  const std::string token = safe_reason_token(state);
  if (cleanup == "connector_generation_changed") return "connector_generation_invalidated";
  if (cleanup == "arrival_context_changed") return "arrival_context_invalidated";
  if (token == "late_result_store_full" || token == "worker_queue_full" || token == "session_ended_before_control_send") {
    return token;
  }
  return std::nullopt;
}

// Combines a strict copy of the source with a summary drawn from the lifecycle record. The record
// has to carry its final marks already, because times, callback state and retry links are read
// from it as they stand. Throws when the source cannot be encoded or, for an available source,
// when its record count is not an integer.
Json terminal_source_snapshot(const Json& source, const Json& record, std::string_view terminal_status,
                              std::string_view terminal_reason) {
  std::optional<Json> sanitized = sanitize_source_result(source);
  if (!sanitized) throw std::invalid_argument("source has no strict JSON form");
  Json snapshot = std::move(*sanitized);
  // The raw lifecycle is left out of the upload; terminal_status_and_reason reads its outcome from
  // the original source, not from this copy.
  snapshot.erase("request_lifecycle");
  const std::string source_status = status_text(member_or_null(snapshot, "source_status"), "unavailable", 64);
  const auto stored = [&record](std::string_view key) { return member_or_null(record, key); };
  const auto set = [&record](std::string_view key) { return pyjson::truthy(member_or_null(record, key)); };

  Json summary = Json::object();
  summary["schema"] = FACILITYDATA_TERMINAL_SCHEMA;
  summary["request_uuid"] =
      text::truncate_code_points(pyjson::text_form(stored("request_uuid"), pyjson::TextRule::or_empty), 64);
  summary["terminal_status"] = safe_reason_token(terminal_status);
  summary["terminal_reason"] = safe_reason_token(terminal_reason);
  summary["request_created_at_utc"] = stored("scheduled_at_utc");
  summary["control_accepted_at_utc"] = stored("control_accepted_at_utc");
  summary["result_deadline_at_utc"] = stored("result_deadline_at_utc");
  // A regular callback time comes first; the time of a malformed callback is used only when there
  // is none. callback_received below is true for either.
  summary["callback_observed_at_utc"] =
      set("client_result_observed_at_utc") ? stored("client_result_observed_at_utc") : stored("malformed_callback_observed_at_utc");
  summary["terminal_at_utc"] = set("terminal_at_utc") ? stored("terminal_at_utc") : stored("last_transition_at_utc");
  // There are three cases: true is "accepted", false is "failed", and a field not yet written is
  // "not_attempted". stored returns a copy, whose lifetime this reference extends.
  const Json& accepted = stored("control_send_accepted");
  summary["control_send_result"] = accepted.is_boolean() ? (accepted.get<bool>() ? "accepted" : "failed") : "not_attempted";
  summary["callback_received"] = set("client_result_observed_at_utc") || set("malformed_callback_observed_at_utc");
  const bool callback_accepted = set("client_result_accepted_at_utc");
  summary["callback_accepted"] = callback_accepted;
  std::string callback_result = "accepted";
  // A request whose callback was not accepted reports the last rejection reason, or "not_observed"
  // when none was recorded.
  if (!callback_accepted) {
    callback_result = safe_reason_token(stored("last_callback_rejection_reason"));
    if (callback_result.empty()) callback_result = "not_observed";
  }
  summary["callback_result"] = callback_result;
  summary["source_status"] = source_status;
  // Needs both the status and at least one record, so an "available" source with a count of 0
  // reports false.
  summary["geometry_available"] = source_status == "available" && record_count(member_or_null(snapshot, "raw_record_count")) > 0;
  // The same three outcomes as is_success_status, except that "available" has become "success" by
  // this point.
  summary["acquisition_success"] = terminal_status == "success" || terminal_status == "airport_without_land_runways" ||
                                   terminal_status == "empty_callback";
  summary["session_detached"] = set("session_detached");
  // True unless the last rejection reason begins with "session_"; a request without any rejection
  // therefore counts as a match.
  summary["session_match"] = !text::starts_with(
      pyjson::text_form(stored("last_callback_rejection_reason"), pyjson::TextRule::or_empty), "session_");
  summary["generation_context_mismatch"] = set("generation_context_mismatch_observed");
  summary["retry_of_request_uuid"] = stored("retry_of_request_uuid");
  summary["retry_request_uuid"] = stored("retry_request_uuid");
  summary["authority"] = "diagnostic_only";
  summary["authority_used"] = false;

  snapshot["terminal_summary"] = std::move(summary);
  // Fills gaps only: a value that the source brought along is kept. The envelope from
  // build_snapshot sets its own authority and scoring flag whatever stands here.
  if (!snapshot.contains("authority")) snapshot["authority"] = AUTHORITY;
  if (!snapshot.contains("safe_for_scoring")) snapshot["safe_for_scoring"] = false;
  if (!snapshot.contains("raw_record_count")) snapshot["raw_record_count"] = 0;
  if (!snapshot.contains("raw_records")) snapshot["raw_records"] = Json::array();
  return snapshot;
}

// Recognises a terminal upload by the schema inside its payload, which lets retry_upload choose
// the queue without a separate flag. A payload without a summary object or with another schema is
// an ordinary upload.
bool is_msfs_terminal_upload(const Json& payload) {
  const Json& summary = member_or_null(member_or_null(payload, "source_snapshot"), "terminal_summary");
  const Json& schema = member_or_null(summary, "schema");
  return summary.is_object() && schema.is_string() && schema.get_ref<const std::string&>() == FACILITYDATA_TERMINAL_SCHEMA;
}

// Builds the envelope that is sent. The request uuid doubles as the snapshot uuid, so a repeated
// upload carries the same identity, while a source retry with its new uuid counts as another
// snapshot. Throws when raw_record_count is present but is not an integer.
Json build_snapshot(const Context& context, std::string_view stage, std::string_view request_uuid, const Json& source,
                    const Json& extras, iso_time::SystemTime captured_at) {
  Json snapshot = Json::object();
  snapshot["schema_version"] = SCHEMA_VERSION;
  snapshot["snapshot_uuid"] = request_uuid;
  snapshot["flight_id"] = context.flight_id ? Json(*context.flight_id) : Json();
  snapshot["session_id"] = context.session_id;
  snapshot["client_version"] = context.client_version;
  snapshot["simulator"] = context.simulator;
  snapshot["aircraft"] = context.aircraft;
  snapshot["aircraft_profile"] = context.aircraft_profile;
  snapshot["profile_confidence"] = context.profile_confidence;
  snapshot["arrival_icao"] = context.arrival_icao;
  snapshot["capture_stage"] = stage;
  snapshot["captured_at"] = iso_time::isoformat_utc(captured_at);
  snapshot["connector_generation"] = context.connector_generation;
  snapshot["source_type"] = status_text(member_or_null(source, "source_type"), "", 64);
  snapshot["source_status"] = status_text(member_or_null(source, "source_status"), "unavailable", 64);
  snapshot["geometry_fingerprint"] = status_text(member_or_null(source, "geometry_fingerprint"), "", 64);
  snapshot["raw_record_count"] = record_count(member_or_null(source, "raw_record_count"));
  // A source that is not an object is replaced by an empty one, so the field keeps its type.
  snapshot["source_snapshot"] = source.is_object() ? source : Json::object();
  snapshot["touchdown"] = member_or_null(extras, "touchdown");
  snapshot["final_attempt"] = member_or_null(extras, "final_attempt");
  snapshot["authority"] = AUTHORITY;
  snapshot["safe_for_scoring"] = false;
  return snapshot;
}

// Sorts a server answer into one row, testing in this order: disabled, explicit failure or
// acknowledgement, malformed, unacknowledged. {"accepted":1} is acknowledged,
// {"accepted":1,"duplicate":true} is malformed, {"accepted":0} is unacknowledged, and
// {"ok":false,"accepted":1} is rejected.
AckReading read_ack(const Json& result) {
  const Json& response = result.is_object() ? result : json_empty_object();
  AckReading reading;
  const Json& enabled = member_or_null(response, "enabled");
  // Only a literal false switches off; a missing field, null or 0 does not.
  if (enabled.is_boolean() && !enabled.get<bool>()) {
    reading.row = AckRow::server_disabled;
    return reading;
  }
  const bool accepted_present = response.contains("accepted");
  const Json& accepted = member_or_null(response, "accepted");
  if (accepted.is_number_integer()) {
    // An unsigned count above 1 is mapped to 2 before a huge value could be narrowed to a signed
    // one. Only 0 and 1 are kept; any other number leaves accepted_count empty, which makes the
    // answer malformed unless it is an explicit failure.
    const std::int64_t count = accepted.is_number_unsigned() && accepted.get<std::uint64_t>() > 1 ? 2 : accepted.get<std::int64_t>();
    if (count == 0 || count == 1) reading.accepted_count = count;
  }
  const bool duplicate_present = response.contains("duplicate");
  const Json& duplicate = member_or_null(response, "duplicate");
  const bool duplicate_valid = !duplicate_present || duplicate.is_boolean();
  reading.duplicate = duplicate.is_boolean() && duplicate.get<bool>();
  const Json& status = member_or_null(response, "status");
  reading.status_token = pyjson::truthy(status) ? safe_reason_token(status) : std::string();
  const Json& ok = member_or_null(response, "ok");
  const bool explicit_failure = ok.is_boolean() && !ok.get<bool>();
  const Json& retryable = member_or_null(response, "retryable");
  reading.retryable = retryable.is_boolean() && retryable.get<bool>();
  const Json& http_status = member_or_null(response, "http_status");
  if (http_status.is_number_integer()) reading.http_status = http_status.get<std::int64_t>();

  const bool new_acceptance = reading.accepted_count == 1 && duplicate_valid && !reading.duplicate;
  // A duplicate is acknowledged with accepted missing or 0, since nothing new was stored. An empty
  // accepted_count equals neither 0 nor 1, so an unreadable count cannot pass here.
  const bool duplicate_ack = duplicate_valid && reading.duplicate && (!accepted_present || reading.accepted_count == 0);
  const bool malformed = (accepted_present && !reading.accepted_count) || !duplicate_valid ||
                         (reading.duplicate && accepted_present && reading.accepted_count != 0);
  if (!explicit_failure && (new_acceptance || duplicate_ack)) {
    reading.row = AckRow::acknowledged;
  } else if (explicit_failure) {
    // The retryable flag alone separates the two failures: upload() repeats the first once and not
    // the second.
    reading.row = reading.retryable ? AckRow::failed_retryable : AckRow::rejected;
  } else if (malformed) {
    reading.row = AckRow::malformed;
  } else {
    reading.row = AckRow::unacknowledged;
  }
  return reading;
}

// The reason given here decides later, in terminal_status_and_reason, between control_unavailable
// and control_send_failed. Authority and the scoring flag are not set because
// terminal_source_snapshot adds them when they are missing.
Json control_unavailable_source(std::string_view reason_token) {
  Json source = Json::object();
  source["source_type"] = "msfs_facility_data";
  source["source_status"] = "control_unavailable";
  source["limitation_reason"] = reason_token;
  source["facility_api_request_attempted"] = false;
  source["raw_record_count"] = 0;
  source["raw_records"] = Json::array();
  return source;
}

// Sets authority and the scoring flag itself, because X-Plane sources do not pass through
// terminal_source_snapshot, which would fill them in.
Json xplane_unavailable_source() {
  Json source = Json::object();
  source["source_type"] = "xplane_effective_apt_dat";
  source["source_status"] = "unavailable";
  source["limitation_reason"] = "xplane_root_unavailable";
  source["raw_record_count"] = 0;
  source["raw_records"] = Json::array();
  source["authority"] = AUTHORITY;
  source["safe_for_scoring"] = false;
  return source;
}

// Stands in for a source when a request ends locally. It has no request_lifecycle, so without
// explicit values terminal_status_and_reason falls back on the fields set here: a status of
// "worker_queue_full" comes out as the terminal status, and the limitation as the reason.
Json local_terminal_source(std::string_view status, std::string_view limitation, bool attempted) {
  Json source = Json::object();
  source["source_type"] = "msfs_facility_data";
  source["source_status"] = status;
  source["limitation_reason"] = limitation;
  source["facility_api_request_attempted"] = attempted;
  source["raw_record_count"] = 0;
  source["raw_records"] = Json::array();
  source["authority"] = AUTHORITY;
  source["safe_for_scoring"] = false;
  return source;
}

}  // namespace flyvane_v2::core::runway_geometry_diagnostics::values
