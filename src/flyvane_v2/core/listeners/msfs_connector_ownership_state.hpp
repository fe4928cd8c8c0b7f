// The sender arbiter's state: one record per sender, the counters and the events. Only the
// arbiter's own files include this, under the arbiter's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership_detail.hpp"

namespace flyvane_v2::core {

// What the arbiter knows about one sender.
struct SenderState {
  std::string key;
  std::string sender_ip;
  std::int64_t sender_port = 0;
  std::optional<msfs_connector_ownership_detail::ConnectorIdentity> identity;  // latest non-empty one
  double first_seen_mono = 0.0;
  double last_seen_mono = 0.0;
  double first_seen_epoch = 0.0;
  double last_seen_epoch = 0.0;
  bool legacy = false;
  bool identity_valid = true;
  std::optional<std::string> malformed_reason;
  std::optional<std::int64_t> last_sequence;
  std::int64_t stable_packets = 0;
  std::int64_t received_packets = 0;
  std::int64_t accepted_packets = 0;
  std::int64_t ignored_packets = 0;
  std::int64_t stale_packets = 0;
  std::string selection_reason = "stability_confirmation_pending";
  std::optional<std::string> conflict_reason;
  msfs_connector_ownership_detail::AircraftEvidence aircraft;  // of the latest packet
};

struct MSFSConnectorSenderArbiter::State {
  static constexpr std::size_t kMaxEvents = 32;

  std::vector<SenderState> senders;  // order of first sighting
  std::optional<std::string> authoritative_key;
  std::optional<double> last_accepted_mono;
  std::int64_t received_packets = 0;
  std::int64_t accepted_packets = 0;
  std::int64_t ignored_packets = 0;
  std::int64_t election_pending_packets = 0;
  std::int64_t malformed_packets = 0;
  std::int64_t stale_packets = 0;
  std::int64_t takeover_count = 0;
  std::optional<double> last_takeover_mono;
  std::optional<double> last_takeover_epoch;
  std::string selection_reason = "no_sender_observed";
  std::deque<Json> events;  // oldest first

  // The sender's address text and legacy key, worked out again only when the sender's host
  // or port differs from the packet before's.
  struct SenderTexts {
    bool set = false;
    std::string host;
    std::int64_t port = 0;
    std::string address;
    std::string legacy_key;
  } sender_texts;
  // The identity of the packet before, kept with the block it was read from.
  msfs_connector_ownership_detail::PayloadIdentityMemo identity_memo;
  // The address ("unknown" when none) and the legacy key of a host and port.
  [[nodiscard]] const SenderTexts& sender_texts_for(std::string_view host, std::int64_t port);

  [[nodiscard]] SenderState* find(std::string_view key);
  [[nodiscard]] const SenderState* find(std::string_view key) const;
  [[nodiscard]] const SenderState* authority() const;
  [[nodiscard]] bool authority_active(double now, double stale_after_sec) const;
  void record_event(std::string_view event, double now,
                    std::initializer_list<std::pair<std::string_view, std::string>> detail);
  void prune(std::size_t max_senders);
};

[[nodiscard]] bool sender_stable(const SenderState& state, std::int64_t stable_packet_count);
// (compatible, the first mismatch reason); a value missing on either side never conflicts.
[[nodiscard]] std::pair<bool, std::optional<std::string>> senders_compatible(const SenderState& authority,
                                                                             const SenderState& candidate);

}  // namespace flyvane_v2::core
