/*
 * Acts as the evidence server of a probe run and judges afterwards whether evidence flowed as
 * required. reply filters an upload by size, route, shape and flight scope, normalises its
 * forensic batch, and identifies it by a hash so that repeats are acknowledged but not counted
 * again. Receipts, counters and the retained batches sit behind one lock, and snapshot and
 * retained hand out copies. integrity needs no receiver: it compares the first and last
 * observation rows and returns one boolean per gate.
 */
#include "flyvane_v2/tools/windows_probe_forensic.hpp"

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/core/forensic/forensic_sources.hpp"
#include "flyvane_v2/core/forensic/forensic_spool.hpp"
#include "flyvane_v2/core/nav/msfs_nav_diagnostics.hpp"
#include "flyvane_v2/core/runway/facilitydata_auto_diagnostics.hpp"

namespace flyvane_v2::tools::performance {

namespace {

namespace fx = core::forensic;

ProbeReply refusal(int status, std::string_view detail) {
  Json body = Json::object();
  body["detail"] = detail;
  return {status, std::move(body)};
}

// Python's `value or {}` for a member that must be a mapping.
const Json& or_empty_object(const Json& value) {
  // Null, an empty string or an empty array thus counts as an empty mapping, while a non-empty
  // text or array passes through for the caller's is_object check to refuse.
  return pyjson::truthy(value) ? value : json_empty_object();
}

bool is_text(const Json& value, std::string_view text) { return value.is_string() && value.get_ref<const std::string&>() == text; }

// "39002" as text or 39002 as an integer; a float, a boolean or padded text is another flight.
bool is_probe_flight(const Json& value) {
  if (value.is_number_integer()) {
    // Each signedness is compared in its own type, so a huge unsigned number is never converted to
    // a signed one first.
    return value.is_number_unsigned() ? value.get<std::uint64_t>() == static_cast<std::uint64_t>(FLIGHT_NUMBER)
                                      : value.get<std::int64_t>() == FLIGHT_NUMBER;
  }
  return is_text(value, FLIGHT);
}

// Counts fields, not events: two events with three and one PRESENT fields give 4. An event whose
// fields member is no mapping adds nothing.
std::int64_t raw_values_of(const Json& normalised) {
  std::int64_t count = 0;
  for (const Json& event : member_or_null(normalised, "events")) {
    const Json& fields = member_or_null(event, "fields");
    if (!fields.is_object()) continue;
    for (const auto& [name, record] : fields.items()) {
      if (is_text(member_or_null(record, "raw_state"), "PRESENT")) ++count;
    }
  }
  return count;
}

// Uses the same SCHEMA and PRIVACY_NOTICE_VERSION constants that reply tests uploads against, so
// what is advertised and what is accepted stay in step.
Json capability_reply() {
  Json body = Json::object();
  body["enabled"] = true;
  body["contract"] = fx::SCHEMA;
  body["notice"] = fx::PRIVACY_NOTICE_VERSION;
  body["source_catalog"] = core::forensic_sources::SOURCE_CATALOG;
  body["field_context_contract"] = fx::FIELD_CONTEXT;
  return body;
}

// A mapping member of an observation row, empty when absent, null, empty or no mapping.
const Json& row_mapping(const Json& row, std::string_view key) {
  const Json& value = member_or_null(row, key);
  return value.is_object() ? value : json_empty_object();
}

// A counter of a snapshot; a missing (or non-numeric) count reads 0.
double count_of(const Json& snapshot, std::string_view key) {
  const Json& value = member_or_null(snapshot, key);
  return value.is_number() ? value.get<double>() : 0.0;
}

}  // namespace

// The order of the checks decides which refusal a caller sees: size and route come before parsing,
// so a forbidden route is refused, and capabilities are answered, whatever the body holds.
Result<ProbeReply> ProbeEvidenceReceiver::reply(std::string_view path, std::string_view raw) {
  if (raw.size() > MAX_PROBE_BODY_BYTES) return refusal(413, "probe_body_limit");
  if (path.ends_with("/flight-started") || path.ends_with("/flight-finished")) {
    return refusal(400, "probe_lifecycle_forbidden");
  }
  // The two ENDPOINT comparisons are exact, so a query is cut off first; without a '?' the whole
  // path is kept.
  const std::string_view route = path.substr(0, path.find('?'));
  if (path.find("/sensor-audit/") != std::string_view::npos || route == core::msfs_nav_diagnostics::ENDPOINT ||
      route == core::facilitydata_auto_diagnostics::ENDPOINT) {
    const std::lock_guard guard(lock_);
    // Refused but still counted, since integrity fails its legacy gate on a single such request.
    ++legacy_requests_;
    return refusal(400, "legacy_raw_upload_forbidden");
  }
  if (path.ends_with("/forensic-capabilities")) return ProbeReply{200, capability_reply()};

  pyjson::ParseResult parsed = pyjson::parse(raw);
  if (!parsed.ok()) return refusal(400, "probe_json_invalid");
  const Json& document = *parsed;
  if (!document.is_object()) return refusal(400, "probe_object_required");
  const Json& payload = or_empty_object(member_or_null(document, "payload"));
  if (!payload.is_object()) return refusal(400, "probe_payload_required");
  const bool evidence_route = path.ends_with("/flight-evidence") && is_text(member_or_null(payload, "schema"), fx::SCHEMA);
  const Json& metadata = or_empty_object(member_or_null(payload, "metadata"));
  if (!metadata.is_object()) return refusal(400, "probe_metadata_required");
  // A batch travels either as the payload itself or inside the metadata of another message; a
  // flight-evidence post with a different schema is treated as the second kind.
  const Json& batch = evidence_route ? payload : member_or_null(metadata, "forensic_batch");
  // An ordinary message without a batch is accepted before the flight and session check and leaves
  // the counters alone.
  if (batch.is_null()) {
    Json body = Json::object();
    body["ok"] = true;
    body["status"] = "accepted";
    return ProbeReply{200, std::move(body)};
  }
  if (!is_probe_flight(member_or_null(document, "flight_id")) || !is_text(member_or_null(document, "session_id"), SESSION)) {
    return refusal(403, "probe_scope_mismatch");
  }
  if (!batch.is_object() || !is_text(member_or_null(batch, "privacy_notice_version"), fx::PRIVACY_NOTICE_VERSION)) {
    return refusal(422, "probe_evidence_invalid");
  }
  std::optional<Json> normalised = fx::normalize_batch(batch);
  if (!normalised) return refusal(422, "probe_evidence_invalid");
  // batch_id of the receiver's own identity (so one batch has one id whichever route carried
  // it), taken from the batch normalised once: batch_id itself would normalise it again.
  Json triple = Json::array();
  triple.push_back(Json(FLIGHT));
  triple.push_back(Json(SESSION));
  triple.push_back(std::move(*normalised));
  const std::optional<std::string> canonical = fx::encode(triple);
  // Taken back only after encoding, because the hash must cover the batch and the counts and the
  // kept record below still need it.
  normalised = std::move(triple[2]);
  if (!canonical) return refusal(422, "probe_evidence_invalid");
  std::string id = core::sha256_hex(*canonical);
  const std::int64_t batch_events = static_cast<std::int64_t>(member_or_null(*normalised, "events").size());
  const std::int64_t batch_raw_values = raw_values_of(*normalised);

  bool duplicate = false;
  {
    // Lookup, insertion and counting share one lock, so two threads delivering the same batch
    // cannot both count it.
    const std::lock_guard guard(lock_);
    duplicate = receipts_.contains(id);
    if (!duplicate) {
      // Applies to new ids only; a repeat of a known batch is still acknowledged when the set is
      // full.
      if (receipts_.size() >= MAX_RECEIPTS) return refusal(429, "probe_receipt_limit");
      receipts_.insert(id);
      events_ += batch_events;
      raw_values_ += batch_raw_values;
      // Only the first MAX_RETAINED_BATCHES new batches are kept in full; later ones are just
      // counted.
      if (retained_.size() < MAX_RETAINED_BATCHES) {
        // The batch as received, in Python's default separators and ASCII escapes.
        if (pyjson::dumps_size(batch, {}) > MAX_RETAINED_BATCH_BYTES) {
          return Error{"AssertionError", "retained forensic batch exceeds " + std::to_string(MAX_RETAINED_BATCH_BYTES) + " bytes"};
        }
        Json record = Json::object();
        record["flight_id"] = FLIGHT_NUMBER;
        record["session_id"] = SESSION;
        record["batch_id"] = id;
        Json kept = std::move(*normalised);
        kept["privacy_notice_version"] = fx::PRIVACY_NOTICE_VERSION;
        record["batch"] = std::move(kept);
        retained_.push_back(std::move(record));
      }
    }
  }
  Json ack = Json::object();
  ack["status"] = duplicate ? "duplicate" : "accepted";
  ack["batch_id"] = std::move(id);
  // The evidence route gets the acknowledgement at the top level. The other route gets it under
  // "forensic", where a repeat reads "duplicate" although the outer status stays "accepted".
  if (evidence_route) return ProbeReply{200, std::move(ack)};
  Json body = Json::object();
  body["status"] = "accepted";
  body["forensic"] = std::move(ack);
  return ProbeReply{200, std::move(body)};
}

// One lock covers all four counters, so they belong to the same moment. integrity looks up
// batches, raw_values and legacy_requests by these key names.
Json ProbeEvidenceReceiver::snapshot() const {
  const std::lock_guard guard(lock_);
  Json out = Json::object();
  out["batches"] = static_cast<std::int64_t>(receipts_.size());
  out["events"] = events_;
  out["raw_values"] = raw_values_;
  out["legacy_requests"] = legacy_requests_;
  return out;
}

Json ProbeEvidenceReceiver::retained() const {
  const std::lock_guard guard(lock_);
  Json out = Json::array();
  for (const Json& record : retained_) out.push_back(record);
  return out;
}

// Without rows every count reads 0, so the raw-value and drop gates fail, while the legacy gate
// holds and the receipt gate holds only for a minimum of 0 or less.
Json integrity(std::span<const Json> measured_queues, std::string_view notice, std::int64_t minimum_receipts) {
  const Json& first = measured_queues.empty() ? json_empty_object() : row_mapping(measured_queues.front(), "forensic_receiver");
  const Json& last = measured_queues.empty() ? json_empty_object() : row_mapping(measured_queues.back(), "forensic_receiver");
  const Json& final_status = measured_queues.empty() ? json_empty_object() : row_mapping(measured_queues.back(), "forensic");
  // Looked up directly because count_of would read a missing counter as 0 and let the gate pass.
  const Json* dropped = find_entry(final_status, "dropped");
  Json out = Json::object();
  out["forensic_explicit_synthetic_opt_in"] = notice == fx::PRIVACY_NOTICE_VERSION;
  // Measures growth between the rows, not the total: with 1 batch in the first row and 2 in the
  // last, a minimum of 1 is met and a minimum of 2 is not.
  out["forensic_receipts_progress_in_steady_window"] =
      count_of(last, "batches") - count_of(first, "batches") >= static_cast<double>(minimum_receipts);
  out["forensic_raw_values_observed"] = count_of(last, "raw_values") > count_of(first, "raw_values");
  out["forensic_drop_counter_present_and_zero"] = dropped != nullptr && dropped->is_number() && dropped->get<double>() == 0.0;
  // Read from the last row alone, not as a difference, so a request already counted in the first
  // row fails the gate too.
  out["legacy_raw_upload_off"] = count_of(last, "legacy_requests") == 0;
  return out;
}

}  // namespace flyvane_v2::tools::performance
