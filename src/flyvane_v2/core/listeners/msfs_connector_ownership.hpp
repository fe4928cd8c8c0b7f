// Pure authoritative-sender arbitration for MSFS connector UDP packets.
//
// Every connector packet is one JSON object; a connector that identifies itself carries a
// "connector_identity" block (schema CONNECTOR_IDENTITY_SCHEMA) and repeats a few launch facts
// at the top level. The arbiter records every sender it hears, elects one authoritative
// sender, stays with it while it delivers, and hands authority over only to a compatible,
// stable sender once the authority has delivered nothing for longer than stale_after_sec.
//
// Threads: the receive thread feeds the arbiter while the window and the connector
// auto-start worker read it, so the arbiter holds a mutex of its own around every public
// operation. It is a leaf lock: nothing is called while it is held but the arbiter's own
// code and its clocks, and a caller may hold its own locks around a call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view CONNECTOR_IDENTITY_SCHEMA = "flyvane_v2.msfs_connector_identity.v1";
inline constexpr std::string_view MSFS_CONNECTOR_OWNERSHIP_SCHEMA = "flyvane_v2.msfs_connector_ownership.v1";

// The arbiter's answer to one packet.
struct SenderDecision {
  bool accepted = false;    // taken as telemetry of the authoritative sender
  std::string sender_key;   // instance id, or "legacy@<address>:<port>"
  std::string reason;       // reason code of the decision
  std::optional<std::string> authoritative_sender_key;  // after this packet; unset while none
  bool authority_changed = false;  // this packet elected its sender or took over
  bool conflict = false;           // refused: identity malformed or incompatible with the authority
};

struct MSFSConnectorSenderArbiterOptions {
  std::int64_t stable_packet_count = 2;  // floor 2
  double stale_after_sec = 5.0;          // floor 4.0
  std::int64_t max_senders = 32;         // floor 2
  std::function<double()> clock{};       // monotonic seconds; default: the steady clock
  std::function<double()> wall_clock{};  // seconds since the Unix epoch; default: the system clock
};

class MSFSConnectorSenderArbiter {
 public:
  explicit MSFSConnectorSenderArbiter(MSFSConnectorSenderArbiterOptions options = {});
  ~MSFSConnectorSenderArbiter();
  MSFSConnectorSenderArbiter(const MSFSConnectorSenderArbiter&) = delete;
  MSFSConnectorSenderArbiter& operator=(const MSFSConnectorSenderArbiter&) = delete;

  [[nodiscard]] std::int64_t stable_packet_count() const noexcept { return stable_packet_count_; }
  [[nodiscard]] double stale_after_sec() const noexcept { return stale_after_sec_; }
  [[nodiscard]] std::int64_t max_senders() const noexcept { return max_senders_; }

  // One decoded packet (a JSON object; anything else is read as an empty packet) from the
  // sender's address and port. Never fails on packet content.
  [[nodiscard]] SenderDecision observe(const Json& payload, std::string_view sender_host, std::int64_t sender_port,
                                       std::optional<double> now_mono = std::nullopt);
  // A datagram that did not decode to a JSON object.
  void record_malformed_packet();
  // Back to a new arbiter's state with the same settings and clocks; the expected managed
  // launch id survives.
  void clear();
  // Trimmed, cut to 96 characters; empty or unset clears it. Matters only at elections.
  void set_expected_managed_launch_id(std::optional<std::string_view> managed_launch_id);

  [[nodiscard]] bool has_authoritative_sender() const;
  [[nodiscard]] bool authoritative_sender_active(std::optional<double> now_mono = std::nullopt) const;
  // Whether the sender table still holds that key.
  [[nodiscard]] bool tracks_sender(std::string_view sender_key) const;

  // One row per known sender in first-seen order, and the ownership document; both built
  // for one instant within one hold of the lock.
  [[nodiscard]] Json inventory(std::optional<double> now_mono = std::nullopt) const;
  [[nodiscard]] Json diagnostics(std::optional<double> now_mono = std::nullopt) const;
  // The document's "duplicate_connector" and "duplicate_connector_conflict", without the rest.
  [[nodiscard]] std::pair<bool, bool> duplicate_connectors(std::optional<double> now_mono = std::nullopt) const;

  struct State;  // the sender table, counters and events (defined with the arbiter)

 private:
  [[nodiscard]] double now_(std::optional<double> now_mono) const;

  std::int64_t stable_packet_count_;
  double stale_after_sec_;
  std::int64_t max_senders_;
  std::function<double()> clock_;
  std::function<double()> wall_clock_;

  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
  std::optional<std::string> expected_managed_launch_id_;
};

}  // namespace flyvane_v2::core
