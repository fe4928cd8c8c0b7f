// Beacon provenance of MSFS packets: per accepted packet, what each beacon source in the
// payload said, how it decoded, which switch resolution won and which connector sent it,
// with a registry of UDP senders that flags two connectors feeding the client at once.
//
// Diagnostics only: nothing here steers signal selection, scoring or rules. Everything kept
// of a packet is made share-safe when it is recorded (whitelisted identity keys, scalar raw
// values, cut texts), so views and exports only copy. Bounded by age, count and bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/kept_for_json.hpp"
#include "flyvane_v2/core/coverage/bounded_event_history.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;

namespace fenix_beacon_diagnostics {

inline constexpr std::string_view BEACON_DIAGNOSTICS_SCHEMA = "flyvane_v2.fenix_beacon_diagnostics.v1";
inline constexpr std::int64_t DEFAULT_RETENTION_SEC = 900;
inline constexpr std::int64_t DEFAULT_MAX_ENTRIES = 2048;
inline constexpr std::int64_t DEFAULT_MAX_BYTES = 1048576;
inline constexpr double DEFAULT_UNCHANGED_INTERVAL_SEC = 1.0;
inline constexpr double DEFAULT_SENDER_ACTIVE_SEC = 10.0;
inline constexpr std::int64_t DEFAULT_MAX_SENDERS = 64;
inline constexpr std::string_view DUPLICATE_WARNING =
    "Multiple MSFS connector instances detected. Telemetry source may alternate between connectors.";

}  // namespace fenix_beacon_diagnostics

// The whitelisted keys of a packet's "connector_identity" block, in whitelist order, each a
// boolean, an integer, a finite real or a text of at most 160 characters ("pid" always an
// integer); empty values dropped. Not a mapping (or nullptr): an empty mapping.
[[nodiscard]] Json sanitize_connector_identity(const Json* value);

// One line of canonical JSON (sorted keys, compact, ASCII) per mapping of `rows`, joined by
// line feeds without a final one; elements that are no mapping are skipped. Non-finite
// numbers are written as null: the support bundle carries these lines to strict parsers.
[[nodiscard]] std::string ndjson_text(const Json& rows);

struct FenixBeaconDiagnosticsSettings {
  double retention_sec = static_cast<double>(fenix_beacon_diagnostics::DEFAULT_RETENTION_SEC);
  std::int64_t max_entries = fenix_beacon_diagnostics::DEFAULT_MAX_ENTRIES;
  std::int64_t max_bytes = fenix_beacon_diagnostics::DEFAULT_MAX_BYTES;
  double unchanged_interval_sec = fenix_beacon_diagnostics::DEFAULT_UNCHANGED_INTERVAL_SEC;
  double sender_active_sec = fenix_beacon_diagnostics::DEFAULT_SENDER_ACTIVE_SEC;
  std::int64_t max_senders = fenix_beacon_diagnostics::DEFAULT_MAX_SENDERS;
  std::function<double()> clock{};  // seconds since the Unix epoch; unset: the wall clock
};

// What one packet hands to the tracker.
struct FenixBeaconPacket {
  const Json& payload;                      // the decoded connector packet; must be a mapping
  std::string_view sender_ip;               // empty reads "unknown"
  Json sender_port;                         // a number (truncated) or decimal text; else 0
  const TelemetrySample* sample = nullptr;  // nullptr: every context value null
  const Json* beacon_resolution = nullptr;  // the switch diagnostics' "beacon_on" entry
  std::string_view configured_profile;
  std::optional<std::string_view> detected_profile{};
  std::string_view profile_reason{};
  std::optional<std::string_view> current_phase{};
  std::optional<double> wall_epoch{};  // unset: the clock
};

namespace fenix_beacon_diagnostics {

// One beacon source as the packet showed it.
struct CandidateReading {
  bool present = false;
  Json raw_value;  // the safe scalar of the value; null when missing
  std::string_view decoded_state = "unknown";
};

// One packet's entry. Kept typed because most packets only update the current entry and are
// compared with the last retained one: its mapping is written when it is retained or read.
// The sanitized identity of no block: an empty mapping, one for every entry without one.
[[nodiscard]] const std::shared_ptr<const Json>& empty_connector_identity();

struct Entry {
  std::string wall_utc;
  Json simulator_ts;
  std::string sender_ip;
  std::int64_t sender_port = 0;
  // Never null. Shared with the tracker's kept identity and the entries before: a connector
  // sends the same block in every packet, so an entry holds it without a copy of its own.
  std::shared_ptr<const Json> connector_identity = empty_connector_identity();
  std::string configured_profile;
  std::string detected_profile;
  std::string profile_reason;
  std::array<CandidateReading, 3> candidates{};
  std::string state;
  std::string source;
  std::string support;
  std::string confidence;
  std::string reason;
  std::string note;
  Json engine_count_running;
  Json engine_evidence_reliable;
  Json engine_evidence_source;
  Json on_ground;
  Json wow;
  Json groundspeed_kts;
  std::string phase;
  bool duplicate_active = false;
  std::string_view entry_kind{};  // empty until the entry is retained

  // The entry mapping in its key order, "entry_kind" only when retained.
  [[nodiscard]] Json to_json() const;
  // The length of the canonical JSON text of to_json(), counted without writing it.
  [[nodiscard]] std::size_t canonical_size() const;
  // Whether the two entries' signatures (sender, profile, raw candidates, resolution,
  // connector instance id, duplicate flag) have the same canonical JSON text: 1, 1.0 and
  // true differ, as do 0.0 and -0.0.
  [[nodiscard]] bool same_signature(const Entry& other) const;
};

// The retained entries, shared with the current and the last retained one (entries never
// change once built); an event's `size_bytes` is the length of its canonical JSON text plus
// one, and a periodic repeat yields first to any change entry.
using History = BoundedEventHistory<std::shared_ptr<const Entry>>;

struct SenderState {
  std::string key;
  std::string sender_ip;
  std::int64_t sender_port = 0;
  std::optional<std::string> connector_instance_id;
  Json connector_identity = Json::object();
  double first_seen_epoch = 0.0;
  double last_seen_epoch = 0.0;
  std::int64_t packet_count = 0;

  // The shareable view: the seven keys, no epochs, a copy of the identity.
  [[nodiscard]] Json public_view() const;
};

}  // namespace fenix_beacon_diagnostics

class FenixBeaconDiagnosticsTracker {
 public:
  // Settings are raised to their floors; a non-finite one throws std::invalid_argument.
  explicit FenixBeaconDiagnosticsTracker(FenixBeaconDiagnosticsSettings settings = {});

  // The entry built for this packet ("entry_kind" only when it was kept). A payload that is
  // no mapping, a failing clock or an epoch outside the calendar throws before any change.
  Json record_packet(const FenixBeaconPacket& packet);
  // Records the packet as record_packet does and answers only the entry's duplicate flag, so
  // the listener's packet writes no entry mapping unless the entry is retained.
  bool record_packet_duplicate_active(const FenixBeaconPacket& packet);
  void clear();

  // The views prune at the clock's time first (and the inventory and summary refresh the
  // duplicate state), so they are not const. Every result is the caller's own.
  [[nodiscard]] Json history();
  [[nodiscard]] Json sensor_health_history();
  [[nodiscard]] Json profile_history();
  [[nodiscard]] Json sender_inventory();
  [[nodiscard]] Json summary();

  [[nodiscard]] const FenixBeaconDiagnosticsSettings& settings() const noexcept { return settings_; }

 private:
  // Builds, compares and keeps the packet's entry, written into `entry_out` when it is set;
  // answers the entry's duplicate flag.
  bool record_(const FenixBeaconPacket& packet, Json* entry_out);

  // All below with mutex_ held; none takes it.
  void append_entry_(std::shared_ptr<const fenix_beacon_diagnostics::Entry> entry, double epoch, bool important);
  void prune_senders_(double now_epoch);
  bool update_duplicate_state_(double now_epoch);
  [[nodiscard]] Json history_locked_(double now_epoch);
  [[nodiscard]] Json sender_inventory_locked_(double now_epoch);

  [[nodiscard]] double now_() const;
  // sanitize_connector_identity(block), kept for the block last seen: a connector sends the
  // same block in every packet. Takes identity_mutex_ alone.
  [[nodiscard]] std::shared_ptr<const Json> sanitized_identity_(const Json* block);

  FenixBeaconDiagnosticsSettings settings_;
  std::mutex identity_mutex_;
  KeptForJson<std::shared_ptr<const Json>, 1> identity_sanitized_;
  std::mutex mutex_;
  fenix_beacon_diagnostics::History history_{EventHistoryLimits{}};  // its limits set by the constructor
  std::vector<fenix_beacon_diagnostics::SenderState> senders_;  // in order of insertion
  std::shared_ptr<const fenix_beacon_diagnostics::Entry> last_retained_;  // what the signature compares with
  std::optional<double> last_recorded_epoch_;
  std::shared_ptr<const fenix_beacon_diagnostics::Entry> current_;  // null before the first packet
  std::optional<double> duplicate_first_epoch_;
  std::optional<double> duplicate_last_epoch_;
  bool duplicate_active_ = false;
};

}  // namespace flyvane_v2::core
