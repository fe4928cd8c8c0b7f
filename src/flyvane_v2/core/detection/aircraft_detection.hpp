// Which aircraft profile the latest payload shows (the add-on rule table and the
// connector's adapter hint), and the per-window tracker that turns those detections into
// one effective profile: locked for the session, committed once the aircraft moves,
// reconciled against the MSFS connector's identity generations, released with the flight.
//
// Thread affinity: detect_aircraft is pure. The tracker takes no lock; its owner (the
// window, on its interface thread) makes every call.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/core/detection/aircraft_detection_summary.hpp"

namespace flyvane_v2::core {

namespace detection_values {
class WantedKeys;
}

inline constexpr std::string_view AIRCRAFT_DETECTION_SUMMARY_SCHEMA = "flyvane_v2.aircraft_detection_summary.v1";

struct AircraftDetectionResult {
  std::string simulator = "unknown";
  std::string raw_aircraft_title;
  std::string normalized_aircraft_title;
  std::string aircraft_icao;
  std::string aircraft_family = "unknown";
  std::string creator;
  std::string manufacturer;
  std::optional<std::string> detected_profile;
  std::string confidence = "unknown";
  std::string support = "unknown";
  std::string reason = "identity_missing";
  std::vector<std::string> matched_rules{};
  std::vector<std::string> conflicting_rules{};
  std::vector<std::string> identity_validation_reasons{};
  std::vector<std::string> source_fields{};
  std::optional<std::string> observed_at_utc;
  std::string identity_fingerprint;
  std::string redacted_path_basename;
  bool is_exact = false;
  bool is_generic = true;
  bool is_conflicted = false;

  // The twenty-one fields in order.
  [[nodiscard]] Json to_dict() const;
  bool operator==(const AircraftDetectionResult&) const = default;
};

// One row of the add-on rule table: a profile is matched by a vendor token together with
// a family token or one of its ICAO types, or (for rules without vendor tokens) by an
// exact ICAO type alone.
struct AircraftDetectionRule {
  std::string_view name;
  std::string_view simulator;  // "msfs" or "xplane"
  std::string_view profile;
  std::vector<std::string_view> vendor_tokens;
  std::vector<std::string_view> family_tokens;
  std::vector<std::string_view> icao_types;  // upper case
  std::string_view reason;
  std::string_view family;
};
[[nodiscard]] const std::vector<AircraftDetectionRule>& aircraft_detection_rules();

// simulator: the mode text ("msfs2024", "xplane-rref", ...); the payload's own
// "simulator" decides when it names neither. For X-Plane a trusted detection (the profile
// detection trace) decides instead of the table. A match of no profile, or of two, gives
// no detected profile. Never fails on a bad payload.
[[nodiscard]] AircraftDetectionResult detect_aircraft(const Json& payload, std::string_view simulator = {},
                                                      std::optional<std::string> observed_at_utc = std::nullopt,
                                                      const Json* trusted_xplane_detection = nullptr,
                                                      bool allow_adapter_hint = true);
// The folded keys detect_aircraft looks up for the manufacturer and the adapter hint.
[[nodiscard]] const detection_values::WantedKeys& aircraft_detection_hint_keys();

// The members of a payload that a detection without a trusted X-Plane detection reads
// unless it finds an X-Plane payload: those whose keys fold to a key the MSFS identity, the
// MD-80, the hint and the simulator readers look up, in payload order. Two payloads with the
// same such members are detected alike.
class MsfsDetectionInputs {
 public:
  // Takes the payload's members in place of the last ones; true when they are the same, key
  // for key and value for value (same types, and numbers bit for bit, as their texts differ
  // otherwise).
  bool take(const Json& payload);

 private:
  std::vector<std::pair<std::string, Json>> members_;
  std::vector<std::pair<const std::string*, const Json*>> scratch_;
  bool taken_ = false;
};

struct AircraftProfileState {
  std::string configured_profile = "default";
  std::optional<std::string> detected_profile;
  std::string effective_profile = "default";
  bool manual_override = false;
  bool mismatch = false;
  bool session_locked = false;
  bool profile_lock_provisional = false;
  bool profile_lock_committed = false;
  std::optional<std::string> lock_timestamp_utc;
  bool identity_changed_during_session = false;
  bool duplicate_connector = false;
  bool duplicate_connector_conflict = false;
  AircraftDetectionResult detection{};

  // The thirteen fields in order, the detection as its mapping.
  [[nodiscard]] Json to_dict() const;
  bool operator==(const AircraftProfileState&) const = default;
};

// The MSFS connector's identity against the detection: generations, freshness and the
// adapter hint. start_allowed is false only on positive evidence: the identity contradicts
// the hint, or a refresh is pending after a generation change.
struct MsfsReconciliation {
  std::string configured_profile = "default";
  std::optional<std::string> identity_profile;
  std::optional<std::int64_t> identity_generation;
  std::optional<bool> identity_fresh;
  std::optional<double> identity_age_ms;
  std::string identity_refresh_state;
  std::string identity_refresh_reason;
  std::optional<std::int64_t> aircraft_loaded_event_seq;
  std::optional<std::string> runtime_hint_profile;
  std::string runtime_hint_confidence = "none";
  std::optional<std::string> reconciled_profile;
  std::string effective_profile = "default";
  std::string status = "no_identity";
  std::string reason = "identity_missing";
  bool conflict = false;
  std::vector<std::string> conflict_profiles{};
  bool refresh_required = false;
  bool start_allowed = true;
  bool identity_changed_during_session = false;
  bool generation_changed = false;
  std::optional<std::int64_t> previous_generation;
  std::optional<std::string> connector_instance_id;
  bool locked = false;

  [[nodiscard]] Json to_dict() const;
  bool operator==(const MsfsReconciliation&) const = default;
};

class AircraftDetectionTracker {
 public:
  static constexpr int PRECOMMIT_REBIND_STABLE_OBSERVATIONS = 2;
  static constexpr std::size_t HISTORY_LIMIT = 64;

  explicit AircraftDetectionTracker(iso_time::WallClock wall_clock = {});

  struct Observation {
    std::string_view simulator;
    std::string_view configured_profile;
    bool manual_override = false;
    bool duplicate_connector = false;
    bool duplicate_connector_conflict = false;
    const Json* trusted_xplane_detection = nullptr;
  };
  const AircraftProfileState& observe(const Json& payload, const Observation& observation);
  // The same as observe() of the payload observed last, unchanged, with the same simulator
  // and trusted detection: the detection is taken again with a new time stamp and the MSFS
  // identity settled again against the previous one, without reading the payload.
  const AircraftProfileState& observe_again(const Observation& observation);
  // Refused (event "session_lock_blocked") while an MSFS reconciliation forbids a start
  // and no manual override is active.
  AircraftProfileState lock(std::optional<std::string> session_id = std::nullopt);
  AircraftProfileState commit_profile(std::string_view reason = "movement_committed");
  // Absent when nothing was ever observed.
  std::optional<AircraftProfileState> unlock(std::string_view reason = "session_complete");

  [[nodiscard]] const AircraftProfileState& state() const noexcept { return state_; }
  // Counts the changes of the state and the reconciliation other than the detection's new
  // time stamp: while it stays, so do they, but for that stamp.
  [[nodiscard]] std::uint64_t changes() const noexcept { return changes_; }
  [[nodiscard]] const std::optional<MsfsReconciliation>& msfs_reconciliation() const noexcept { return reconciliation_; }
  // The reconciliation the summary merges (an MSFS detection's), else nullptr.
  [[nodiscard]] const MsfsReconciliation* merged_msfs_reconciliation() const noexcept {
    // Inline: asked at every read of the summary's members.
    const std::string& simulator = state_.detection.simulator;
    return reconciliation_ && simulator.size() == 4 && same_bytes(simulator.data(), "msfs", 4) ? &*reconciliation_
                                                                                               : nullptr;
  }
  // Profile state, then detection, then (MSFS) the reconciliation nested and merged, then
  // the locked-session continuity and "schema". The members are made once for the state held
  // and shared by every ask of it; the detection's stamp, new at every observation, comes
  // beside them.
  [[nodiscard]] AircraftDetectionSummary shared_summary() const;
  [[nodiscard]] Json summary() const { return shared_summary().json(); }
  // The summary's values under `keys` in order (null where it has none); the members a
  // caller reads on every observation come without building the summary.
  [[nodiscard]] Json summary_members(std::initializer_list<std::string_view> keys) const;
  // The summary's "detected_profile" and "effective_profile", as summary_members gives them.
  [[nodiscard]] const std::optional<std::string>& summary_detected_profile() const noexcept {
    return state_.detection.detected_profile;
  }
  [[nodiscard]] const std::string& summary_effective_profile() const noexcept {
    const MsfsReconciliation* merged = merged_msfs_reconciliation();
    return merged != nullptr ? merged->effective_profile : state_.effective_profile;
  }
  // The summary's members a window reports when they change ("detected_profile",
  // "effective_profile", "confidence", "reason", "mismatch", "session_locked",
  // "identity_changed_during_session", "duplicate_connector_conflict", "status",
  // "identity_generation", "runtime_hint_profile", "start_allowed"), typed: two are equal
  // exactly when those members are.
  struct Headline {
    std::optional<std::string> detected_profile;
    std::string effective_profile;
    std::string confidence;
    std::string reason;
    bool mismatch = false;
    bool session_locked = false;
    bool identity_changed_during_session = false;
    bool duplicate_connector_conflict = false;
    std::optional<std::string> status;
    std::optional<std::int64_t> identity_generation;
    std::optional<std::string> runtime_hint_profile;
    std::optional<bool> start_allowed;
    bool operator==(const Headline&) const = default;
  };
  [[nodiscard]] Headline headline() const;
  // The newest material events, oldest first.
  [[nodiscard]] Json history() const;

 private:
  void take_inputs_(const Observation& observation);
  // Everything an observation does after its detection and MSFS reconciliation.
  const AircraftProfileState& settle_observation_();
  // After an observation: whether observing again with the same inputs would only stamp the
  // detection anew (no generation change to settle, no rebind counting).
  void note_settled_(const Observation& observation);
  void select_effective_();
  // What a payload says of its MSFS identity, as the reconciliation reads it.
  struct IdentityReads {
    std::optional<std::int64_t> generation;
    std::optional<bool> fresh;
    std::optional<double> age_ms;
    std::string refresh_state;
    std::string refresh_reason;
    std::optional<std::int64_t> loaded_event_seq;
    std::optional<std::string> connector_instance_id;
    // Whether `read` (a reconciliation's reads) holds these, value for value.
    [[nodiscard]] bool read_by(const MsfsReconciliation& read) const;
  };
  [[nodiscard]] static IdentityReads read_msfs_identity_(const Json& payload);
  // `reread`: the payload's detection-read members are the last detection's; the profiles
  // the identity and the hint gave then stand. `reads`: the payload's, when read already.
  void reconcile_msfs_(const Json& payload, bool reread, std::optional<IdentityReads> reads = std::nullopt);
  // The reconciliation's parts that depend on the previous one and on the state.
  void settle_msfs_(MsfsReconciliation next);
  void record_(std::string event, Json details);
  [[nodiscard]] std::string now_() const;
  // The detection's stamp set to now.
  void restamp_detection_();
  [[nodiscard]] Json build_summary_(const MsfsReconciliation* merged) const;

  // The last summary's members and the state they were made from.
  struct SummaryMemo {
    AircraftProfileState state;
    std::optional<MsfsReconciliation> reconciliation;
    std::shared_ptr<const Json> members;
    std::uint64_t changes = 0;  // the tracker's count when the two above were last found equal
  };

  iso_time::WallClock wall_clock_;
  bool observed_ = false;
  AircraftProfileState state_;
  std::optional<MsfsReconciliation> reconciliation_;
  // What the last payload read said of its identity, before settling: observing that payload
  // again settles it anew without reading it.
  MsfsReconciliation msfs_read_;
  // The members the last payload without a trusted X-Plane detection showed the detection,
  // and whether the detection made of them, with `detected_simulator_`, stands for the next
  // payload showing the same (not when it read an X-Plane payload's other members).
  MsfsDetectionInputs detection_inputs_;
  std::string detected_simulator_;
  bool detection_reusable_ = false;
  std::optional<std::string> locked_profile_;
  std::optional<std::string> session_id_;
  std::string lock_fingerprint_;
  std::string lock_icao_;
  std::optional<std::int64_t> lock_generation_;
  std::optional<std::string> rebind_candidate_;
  int rebind_count_ = 0;
  // The last settle counted towards a rebind (or made one): observing again changes the state.
  bool rebind_counted_ = false;
  // observe_again with these inputs gives the state held with a new stamp (note_settled_).
  struct SettledInputs {
    std::string configured_profile;
    bool manual_override = false;
    bool duplicate_connector = false;
    bool duplicate_connector_conflict = false;
  };
  bool settled_ = false;
  SettledInputs settled_inputs_;
  std::uint64_t changes_ = 0;
  std::string last_signature_;
  std::deque<Json> history_;
  mutable std::optional<SummaryMemo> summary_memo_;
};

}  // namespace flyvane_v2::core
