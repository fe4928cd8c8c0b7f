// The sender arbiter: election, failover and the bounded sender table.

#include "flyvane_v2/core/listeners/msfs_connector_ownership.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership_detail.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership_state.hpp"

namespace flyvane_v2::core {

using namespace msfs_connector_ownership_detail;

MSFSConnectorSenderArbiter::MSFSConnectorSenderArbiter(MSFSConnectorSenderArbiterOptions options)
    : stable_packet_count_(std::max<std::int64_t>(2, options.stable_packet_count)),
      stale_after_sec_(std::isnan(options.stale_after_sec) ? 4.0 : std::max(4.0, options.stale_after_sec)),
      max_senders_(std::max<std::int64_t>(2, options.max_senders)),
      clock_(options.clock ? std::move(options.clock) : std::function<double()>(iso_time::monotonic_seconds)),
      wall_clock_(options.wall_clock ? std::move(options.wall_clock)
                                     : std::function<double()>([] { return iso_time::unix_seconds(iso_time::now_utc()); })),
      state_(std::make_unique<State>()) {}

MSFSConnectorSenderArbiter::~MSFSConnectorSenderArbiter() = default;

double MSFSConnectorSenderArbiter::now_(std::optional<double> now_mono) const {
  return now_mono ? *now_mono : clock_();
}

// Counts as received as well as malformed, but touches no sender row and leaves the authority's
// last accepted time alone, so undecodable datagrams do not keep an authority active.
void MSFSConnectorSenderArbiter::record_malformed_packet() {
  std::lock_guard lock(mutex_);
  ++state_->received_packets;
  ++state_->malformed_packets;
}

// Swapping the whole State drops authority, table, counters, events and cached texts together.
// Senders must then prove their stability afresh.
void MSFSConnectorSenderArbiter::clear() {
  std::lock_guard lock(mutex_);
  state_ = std::make_unique<State>();
}

// The text is normalised before the lock is taken. An authority already elected stays in place,
// because observe compares this id only while there is no authority.
void MSFSConnectorSenderArbiter::set_expected_managed_launch_id(std::optional<std::string_view> managed_launch_id) {
  const Json value = managed_launch_id ? Json(std::string(*managed_launch_id)) : Json(nullptr);
  std::string id = text(&value, MAX_ID_TEXT);
  std::lock_guard lock(mutex_);
  expected_managed_launch_id_ = id.empty() ? std::nullopt : std::optional<std::string>(std::move(id));
}

bool MSFSConnectorSenderArbiter::has_authoritative_sender() const {
  std::lock_guard lock(mutex_);
  return state_->authoritative_key.has_value();
}

bool MSFSConnectorSenderArbiter::authoritative_sender_active(std::optional<double> now_mono) const {
  const double now = now_(now_mono);
  std::lock_guard lock(mutex_);
  return state_->authority_active(now, stale_after_sec_);
}

bool MSFSConnectorSenderArbiter::tracks_sender(std::string_view sender_key) const {
  std::lock_guard lock(mutex_);
  return state_->find(sender_key) != nullptr;
}

// ---------------------------------------------------------------------------------------

SenderState* MSFSConnectorSenderArbiter::State::find(std::string_view key) {
  for (auto& sender : senders) {
    if (sender.key == key) return &sender;
  }
  return nullptr;
}

const SenderState* MSFSConnectorSenderArbiter::State::find(std::string_view key) const {
  for (const auto& sender : senders) {
    if (sender.key == key) return &sender;
  }
  return nullptr;
}

// Null before the first election. prune skips the authoritative row, so an elected key keeps its
// row in the table.
const SenderState* MSFSConnectorSenderArbiter::State::authority() const {
  return authoritative_key ? find(*authoritative_key) : nullptr;
}

// The limit itself still counts as active: with 5.0 seconds and a last accepted packet at 100.0,
// the authority is active at 105.0 and no longer at 105.1. observe uses the exact opposite test
// for failover, and the two must stay in step.
bool MSFSConnectorSenderArbiter::State::authority_active(double now, double stale_after_sec) const {
  if (!authoritative_key || !last_accepted_mono) return false;
  return now - *last_accepted_mono <= stale_after_sec;
}

// The time is kept to three decimals, so 12.34567 is stored as 12.346. Once the list exceeds
// kMaxEvents the oldest events are dropped.
void MSFSConnectorSenderArbiter::State::record_event(std::string_view event, double now,
                                                     std::initializer_list<std::pair<std::string_view, std::string>> detail) {
  Json record = Json::object();
  record["event"] = std::string(event);
  record["monotonic_sec"] = pyfloat::round_to(now, 3);
  for (const auto& [name, value] : detail) record[std::string(name)] = value;
  events.push_back(std::move(record));
  while (events.size() > kMaxEvents) events.pop_front();
}

// Keeps the texts of the last host and port, so a run of packets from one endpoint formats them
// once. A new host clears `set`, which forces the key to be rebuilt even when the port is the
// same. A host with no usable text gives keys such as "legacy@unknown:5000". The reference holds
// until the next call.
const MSFSConnectorSenderArbiter::State::SenderTexts& MSFSConnectorSenderArbiter::State::sender_texts_for(
    std::string_view host, std::int64_t port) {
  SenderTexts& texts = sender_texts;
  if (!texts.set || texts.host != host) {
    const Json host_value = std::string(host);
    texts.address = text(&host_value, MAX_TEXT);
    if (texts.address.empty()) texts.address = "unknown";
    texts.host.assign(host);
    texts.set = false;
  }
  if (!texts.set || texts.port != port) {
    texts.legacy_key = "legacy@" + texts.address + ":" + std::to_string(port);
    texts.port = port;
  }
  texts.set = true;
  return texts;
}

void MSFSConnectorSenderArbiter::State::prune(std::size_t max_senders) {
  while (senders.size() > max_senders) {
    // The non-authoritative entry seen least recently; the first in table order on a tie.
    auto victim = senders.end();
    for (auto it = senders.begin(); it != senders.end(); ++it) {
      if (authoritative_key && it->key == *authoritative_key) continue;
      if (victim == senders.end() || it->last_seen_mono < victim->last_seen_mono) victim = it;
    }
    if (victim == senders.end()) return;
    senders.erase(victim);
  }
}

// A legacy sender qualifies with one good packet; a sender with an identity block needs the full
// count. A repeated or lower sequence sets stable_packets to 0, which makes either kind unstable
// again.
bool sender_stable(const SenderState& state, std::int64_t stable_packet_count) {
  return state.legacy ? state.stable_packets >= 1 : state.stable_packets >= stable_packet_count;
}

// Only a fact known on both sides can conflict: versions "1.2" and "" are compatible, "1.2" and
// "1.3" are not. The first difference in the order below supplies the reason. A side without an
// identity compares as all empty, which leaves only the aircraft texts to tell the two apart.
std::pair<bool, std::optional<std::string>> senders_compatible(const SenderState& authority,
                                                               const SenderState& candidate) {
  if (!candidate.identity_valid) return {false, candidate.malformed_reason};
  static const ConnectorIdentity kEmpty{};
  const ConnectorIdentity& a = authority.identity ? *authority.identity : kEmpty;
  const ConnectorIdentity& c = candidate.identity ? *candidate.identity : kEmpty;
  const auto texts_differ = [](const std::string& x, const std::string& y) {
    return !x.empty() && !y.empty() && x != y;
  };
  if (texts_differ(a.connector_version, c.connector_version)) return {false, "connector_version_mismatch"};
  if (texts_differ(a.connector_build_fingerprint, c.connector_build_fingerprint)) {
    return {false, "connector_build_fingerprint_mismatch"};
  }
  if (texts_differ(a.client_version, c.client_version)) return {false, "client_version_mismatch"};
  if (texts_differ(a.target_host, c.target_host)) return {false, "target_host_mismatch"};
  if (a.target_port && c.target_port && *a.target_port != *c.target_port) return {false, "target_port_mismatch"};
  if (texts_differ(authority.aircraft.title, candidate.aircraft.title)) return {false, "aircraft_title_mismatch"};
  if (texts_differ(authority.aircraft.icao, candidate.aircraft.icao)) return {false, "aircraft_icao_mismatch"};
  if (texts_differ(authority.aircraft.profile, candidate.aircraft.profile)) return {false, "aircraft_profile_mismatch"};
  return {true, std::nullopt};
}

// ---------------------------------------------------------------------------------------

SenderDecision MSFSConnectorSenderArbiter::observe(const Json& payload, std::string_view sender_host,
                                                   std::int64_t sender_port, std::optional<double> now_mono) {
  static const Json kEmptyObject = Json::object();
  const Json& packet = payload.is_object() ? payload : kEmptyObject;
  const double now = now_(now_mono);
  const double wall = wall_clock_();
  const std::optional<std::int64_t> sequence = nonnegative_int(adapters::overlay_blocks::find_entry(packet, "connector_packet_sequence"));

  // One hold of the lock covers bookkeeping and decision. The sender's row is updated first,
  // whatever the outcome; then come the malformed check, the election, the authority's own packets
  // and finally the rivals, each step relying on the earlier ones having returned.
  std::lock_guard lock(mutex_);
  State& st = *state_;
  const PayloadIdentity& parsed = st.identity_memo.of(packet);
  const State::SenderTexts& texts = st.sender_texts_for(sender_host, sender_port);
  const std::string& address = texts.address;
  // An instance id keeps a sender's row when its port changes, while a legacy sender on a new port
  // becomes a new row. The key refers into the memo or the cached texts, not into the table, so it
  // stays valid while rows are added and erased below.
  const bool instance_keyed = parsed.identity && !parsed.identity->connector_instance_id.empty();
  // The instance id is already trimmed and cut to 96.
  const std::string& key = instance_keyed ? parsed.identity->connector_instance_id : texts.legacy_key;
  ++st.received_packets;
  const bool identity_valid = parsed.legacy || !parsed.malformed_reason;
  if (SenderState* known = st.find(key)) {
    known->sender_ip = address;
    known->sender_port = sender_port;
    known->last_seen_mono = now;
    known->last_seen_epoch = wall;
    known->legacy = parsed.legacy;
    known->identity_valid = identity_valid;
    known->malformed_reason = parsed.malformed_reason;
    // A packet without an identity leaves the row's earlier one in place for later comparisons.
    if (parsed.identity) known->identity = parsed.identity;
  } else {
    SenderState fresh;
    fresh.key = key;
    fresh.sender_ip = address;
    fresh.sender_port = sender_port;
    fresh.identity = parsed.identity;
    fresh.first_seen_mono = fresh.last_seen_mono = now;
    fresh.first_seen_epoch = fresh.last_seen_epoch = wall;
    fresh.legacy = parsed.legacy;
    fresh.identity_valid = identity_valid;
    fresh.malformed_reason = parsed.malformed_reason;
    st.senders.push_back(std::move(fresh));
  }
  {
    // Looked up again because the row may just have been appended. The aircraft texts are
    // refreshed even for packets that are refused further down.
    SenderState& sender = *st.find(key);
    ++sender.received_packets;
    aircraft_evidence(sender.aircraft, packet);
  }
  bool in_order = true;
  {
    SenderState& sender = *st.find(key);
    // Sequences 10, 11, 11, 12 give stable counts 1, 2, 0, 1: the repeat resets the count, but
    // last_sequence stays at the highest number seen. A packet without a sequence counts as in
    // order and adds to the count.
    in_order = !sequence || !sender.last_sequence || *sequence > *sender.last_sequence;
    if (sequence && (!sender.last_sequence || *sequence > *sender.last_sequence)) {
      ++sender.stable_packets;
      sender.last_sequence = sequence;
    } else if (sequence) {
      sender.stable_packets = 0;
    } else {
      ++sender.stable_packets;
    }
  }
  // The table can be over its limit only after an append. The new row is last and has the newest
  // time, so as long as time does not run backwards an older row is evicted; the floor of 2
  // senders guarantees one that is not the authority.
  st.prune(static_cast<std::size_t>(max_senders_));
  SenderState& sender = *st.find(key);  // the current packet's sender is never pruned

  // Reads the authoritative key when called, so an election or takeover must store the new key
  // before it calls accept.
  const auto decision = [&](bool accepted, std::string reason, bool authority_changed = false, bool conflict = false) {
    return SenderDecision{accepted, sender.key, std::move(reason), st.authoritative_key, authority_changed, conflict};
  };
  // Counters are left to the caller, because each refusal raises a different set.
  const auto reject = [&](std::string reason, bool conflict = false) {
    sender.selection_reason = reason;
    return decision(false, std::move(reason), false, conflict);
  };
  // The only place that moves last_accepted_mono. Refused packets, even the authority's own,
  // therefore do not hold off a failover.
  const auto accept = [&](std::string reason, bool authority_changed) {
    ++sender.accepted_packets;
    sender.selection_reason = reason;
    ++st.accepted_packets;
    st.last_accepted_mono = now;
    return decision(true, std::move(reason), authority_changed);
  };

  if (parsed.malformed_reason) {
    ++sender.ignored_packets;
    ++st.malformed_packets;
    return reject(*parsed.malformed_reason, true);
  }
  const SenderState* authority = st.authority();
  // The expected launch id is tested before stability. It is never an empty text, so a sender
  // without an identity or launch id cannot win while one is expected.
  if (authority == nullptr) {
    const std::string launch_id = sender.identity ? sender.identity->managed_launch_id : std::string();
    if (expected_managed_launch_id_ && launch_id != *expected_managed_launch_id_) {
      ++sender.ignored_packets;
      ++st.election_pending_packets;
      return reject("waiting_for_current_launcher_managed_sender");
    }
    // With a count of 2, a sender's first packet, sequence 7, is refused as pending; sequence 8
    // brings the count to 2, and that same packet elects the sender and is accepted.
    if (!sender_stable(sender, stable_packet_count_)) {
      ++sender.ignored_packets;
      ++st.election_pending_packets;
      return reject("stability_confirmation_pending");
    }
    st.authoritative_key = sender.key;
    st.selection_reason = expected_managed_launch_id_ ? "current_launcher_managed_sender"
                          : sender.legacy             ? "single_legacy_sender_adopted"
                                                      : "first_stable_compatible_sender";
    sender.selection_reason = st.selection_reason;
    st.record_event("ownership_selected", now, {{"current", sender.key}});
    return accept(st.selection_reason, true);
  }
  // Both pointers lead into the same table, so equal addresses mean the same sender. The authority
  // needs no stability here, only a rising sequence.
  if (authority == &sender) {
    if (!in_order) {
      ++sender.stale_packets;
      ++st.stale_packets;
      return reject("non_monotonic_packet_sequence");
    }
    return accept("authoritative_sender", false);
  }
  // From here on the packet comes from a rival. The reason is overwritten each time, so a rival
  // that has become compatible loses its old conflict.
  auto [compatible, conflict_reason] = senders_compatible(*authority, sender);
  sender.conflict_reason = conflict_reason;
  const bool stale = !st.last_accepted_mono || now - *st.last_accepted_mono > stale_after_sec_;
  // While the authority is fresh no rival is accepted, but its stable count has already risen
  // above, so it may take over with its first packet after the limit passes.
  if (!stale) {
    ++sender.ignored_packets;
    ++st.ignored_packets;
    return compatible ? reject("compatible_duplicate_ignored") : reject(conflict_reason.value_or(""), true);
  }
  // Silence of the authority does not help an incompatible sender. In this branch and the next,
  // st.stale_packets counts packets heard while the authority was stale; for the authority itself
  // it counts packets out of sequence.
  if (!compatible) {
    ++sender.ignored_packets;
    ++st.ignored_packets;
    ++st.stale_packets;
    return reject(conflict_reason.value_or(""), true);
  }
  if (!sender_stable(sender, stable_packet_count_)) {
    ++sender.ignored_packets;
    ++st.ignored_packets;
    ++st.stale_packets;
    return reject("stale_failover_stability_pending");
  }
  // The former authority keeps its row but is now an ordinary rival: it can be pruned, and if it
  // returns while the new one delivers, its packets are refused as duplicates.
  const std::string previous = authority->key;
  st.authoritative_key = sender.key;
  ++st.takeover_count;
  st.last_takeover_mono = now;
  st.last_takeover_epoch = wall;
  st.selection_reason = "authoritative_sender_stale_compatible_failover";
  sender.selection_reason = st.selection_reason;
  st.record_event("ownership_takeover", now, {{"previous", previous}, {"current", sender.key}});
  return accept(st.selection_reason, true);
}

}  // namespace flyvane_v2::core
