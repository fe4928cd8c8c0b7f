// The sender inventory and the ownership document, built on demand for one instant.

#include <algorithm>
#include <numeric>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership_state.hpp"

namespace flyvane_v2::core {

namespace {

// Never negative: a `then` later than `now` gives 0. Ages are rounded to three decimals, so
// 2.34567 becomes 2.346.
Json age_sec(double now, double then) { return pyfloat::round_to(std::max(0.0, now - then), 3); }

// Takes seconds since the Unix epoch; the monotonic readings kept beside them in SenderState would
// give meaningless dates here.
Json utc_text(double epoch) { return iso_time::iso_z(iso_time::from_unix_seconds(epoch)); }

Json text_or_null(const std::string& value) { return value.empty() ? Json(nullptr) : Json(value); }

Json int_or_null(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// The caller must hold the arbiter's lock: the rows are read through pointers into st.senders,
// which must not change meanwhile. Stale senders get a row too, marked as such.
Json inventory_rows(const MSFSConnectorSenderArbiter::State& st, double now, double stale_after_sec) {
  const SenderState* authority = st.authority();
  std::vector<const SenderState*> order;
  // Sorting pointers avoids copying the records and leaves the state's own order alone. Senders
  // first seen at the same instant keep their order in the vector.
  order.reserve(st.senders.size());
  for (const auto& sender : st.senders) order.push_back(&sender);
  std::stable_sort(order.begin(), order.end(),
                   [](const SenderState* a, const SenderState* b) { return a->first_seen_mono < b->first_seen_mono; });
  // Stands in for a sender without an identity, so `id` can be a reference in either case, and it
  // outlives each row.
  static const msfs_connector_ownership_detail::ConnectorIdentity kEmpty{};
  Json rows = Json::array();
  for (const SenderState* sender : order) {
    bool compatible = true;
    std::optional<std::string> mismatch;
    // The authority is recognised by address, which works because both pointers lead into the same
    // vector. The authority's own row, and every row while there is none, stays compatible without
    // a mismatch.
    if (authority != nullptr && authority != sender) std::tie(compatible, mismatch) = senders_compatible(*authority, *sender);
    const auto& id = sender->identity ? *sender->identity : kEmpty;
    Json row = Json::object();
    row["sender_ip"] = sender->sender_ip;
    row["sender_port"] = sender->sender_port;
    row["connector_instance_id"] = text_or_null(id.connector_instance_id);
    row["authoritative"] = st.authoritative_key && sender->key == *st.authoritative_key;
    row["compatible"] = compatible;
    // A mismatch found just now takes precedence over the reason stored on the sender.
    row["conflict_reason"] = optional_text(mismatch ? mismatch : sender->conflict_reason);
    row["managed_by_launcher"] = id.managed_by_launcher;
    row["managed_launch_id"] = text_or_null(id.managed_launch_id);
    row["managed_launch_id_present"] = !id.managed_launch_id.empty();
    row["received_packet_count"] = sender->received_packets;
    row["accepted_packet_count"] = sender->accepted_packets;
    row["ignored_packet_count"] = sender->ignored_packets;
    row["stale_packet_count"] = sender->stale_packets;
    row["first_seen_age_sec"] = age_sec(now, sender->first_seen_mono);
    row["last_seen_age_sec"] = age_sec(now, sender->last_seen_mono);
    row["first_seen_utc"] = utc_text(sender->first_seen_epoch);
    row["last_seen_utc"] = utc_text(sender->last_seen_epoch);
    // The comparison is strict and uses the unrounded age: with a limit of 5 seconds, a sender
    // last seen exactly 5 seconds ago is still fresh. duplicate_counts() draws the line at the
    // same place, and the two must agree.
    row["stale"] = now - sender->last_seen_mono > stale_after_sec;
    row["connector_version"] = text_or_null(id.connector_version);
    row["connector_build_fingerprint"] = text_or_null(id.connector_build_fingerprint);
    row["pid"] = int_or_null(id.pid);
    row["process_start_utc"] = text_or_null(id.process_start_utc);
    row["target_host"] = text_or_null(id.target_host);
    row["target_port"] = int_or_null(id.target_port);
    row["selection_reason"] = sender->selection_reason;
    // A sender without an identity gets an empty object here, not null as in the single fields
    // above.
    row["connector_identity"] = sender->identity ? sender->identity->to_json() : Json::object();
    rows.push_back(std::move(row));
  }
  return rows;
}

// Fresh senders other than the authority, and those of them the authority is incompatible with.
std::pair<std::int64_t, std::int64_t> duplicate_counts(const MSFSConnectorSenderArbiter::State& st, double now,
                                                       double stale_after_sec) {
  // Without an authority every fresh sender counts as a duplicate and none as a conflict.
  const SenderState* authority = st.authority();
  std::int64_t duplicates = 0;
  std::int64_t conflicts = 0;
  // The loop must go by reference, since a copy of the sender would never have the authority's
  // address and the authority would be counted as its own duplicate.
  for (const SenderState& sender : st.senders) {
    if (&sender == authority || now - sender.last_seen_mono > stale_after_sec) continue;
    ++duplicates;
    if (authority != nullptr && !senders_compatible(*authority, sender).first) ++conflicts;
  }
  return {duplicates, conflicts};
}

}  // namespace

// The instant is settled before the lock is taken and serves all rows, so their ages can be
// compared with each other.
Json MSFSConnectorSenderArbiter::inventory(std::optional<double> now_mono) const {
  const double now = now_(now_mono);
  std::lock_guard lock(mutex_);
  return inventory_rows(*state_, now, stale_after_sec_);
}

// The lock is held until the document is complete, so the counters, the state and the events all
// belong to one moment.
Json MSFSConnectorSenderArbiter::diagnostics(std::optional<double> now_mono) const {
  const double now = now_(now_mono);
  std::lock_guard lock(mutex_);
  const State& st = *state_;
  // The document needs only the authority's row and the duplicate counts, so the rows
  // themselves are not built: the same rules, applied per sender.
  const SenderState* authority = st.authority();
  const auto [duplicates, conflicts] = duplicate_counts(st, now, stale_after_sec_);
  static const msfs_connector_ownership_detail::ConnectorIdentity kEmpty{};
  const auto& id = authority != nullptr && authority->identity ? *authority->identity : kEmpty;
  const bool has_authority = authority != nullptr;
  const bool active = st.authority_active(now, stale_after_sec_);
  Json doc = Json::object();
  doc["schema"] = std::string(MSFS_CONNECTOR_OWNERSHIP_SCHEMA);
  // The order of the tests is the precedence. A conflict outranks the rest, so an authority that
  // is still streaming beside one fresh incompatible sender reads "conflicted". "electing" means
  // that senders are known but none is the authority.
  doc["ownership_state"] = conflicts > 0                 ? "conflicted"
                           : has_authority && active     ? "streaming"
                           : has_authority               ? "authoritative_sender_stale"
                           : !st.senders.empty()         ? "electing"
                                                         : "absent";
  doc["selection_reason"] = st.selection_reason;
  doc["authoritative_sender_key"] = optional_text(st.authoritative_key);
  doc["authoritative_connector_instance"] = has_authority ? text_or_null(id.connector_instance_id) : Json(nullptr);
  doc["authoritative_pid"] = has_authority ? int_or_null(id.pid) : Json(nullptr);
  doc["authoritative_connector_version"] = has_authority ? text_or_null(id.connector_version) : Json(nullptr);
  doc["managed_launch_id_present"] = has_authority && !id.managed_launch_id.empty();
  doc["managed_launch_id"] = has_authority ? text_or_null(id.managed_launch_id) : Json(nullptr);
  doc["managed_or_adopted"] = !has_authority ? Json(nullptr) : id.managed_by_launcher ? Json("managed") : Json("adopted");
  // Measured from the last accepted packet, not from the authority's last sighting, and null until
  // a packet has been accepted.
  doc["authoritative_sender_age_sec"] =
      st.last_accepted_mono ? age_sec(now, *st.last_accepted_mono) : Json(nullptr);
  doc["authoritative_stream_state"] = !has_authority ? "unresolved" : active ? "active" : "stale";
  doc["duplicate_connector"] = duplicates > 0;
  doc["duplicate_connector_conflict"] = conflicts > 0;
  // Conflicts are counted among the duplicates, so this cannot go below zero: three duplicates
  // with one conflict leave two.
  doc["compatible_duplicate_count"] = duplicates - conflicts;
  doc["conflicting_duplicate_count"] = conflicts;
  doc["received_packet_count"] = st.received_packets;
  doc["accepted_packet_count"] = st.accepted_packets;
  doc["ignored_duplicate_packet_count"] = st.ignored_packets;
  doc["election_pending_packet_count"] = st.election_pending_packets;
  doc["malformed_packet_count"] = st.malformed_packets;
  doc["stale_packet_count"] = st.stale_packets;
  doc["takeover_count"] = st.takeover_count;
  // A raw monotonic reading and not an age; the UTC text after it gives the same event as a date.
  doc["last_takeover_monotonic_sec"] = optional_number(st.last_takeover_mono);
  doc["last_takeover_utc"] = st.last_takeover_epoch ? utc_text(*st.last_takeover_epoch) : Json(nullptr);
  // The events are copied into the document, so it stays valid after the lock is released and the
  // state moves on.
  Json events = Json::array();
  for (const Json& event : st.events) events.push_back(event);
  doc["events"] = std::move(events);
  return doc;
}

// Returns (a duplicate exists, a conflict exists), by the same counting as diagnostics() but
// without building the document. The second is never true without the first.
std::pair<bool, bool> MSFSConnectorSenderArbiter::duplicate_connectors(std::optional<double> now_mono) const {
  const double now = now_(now_mono);
  std::lock_guard lock(mutex_);
  const auto [duplicates, conflicts] = duplicate_counts(*state_, now, stale_after_sec_);
  return {duplicates > 0, conflicts > 0};
}

}  // namespace flyvane_v2::core
