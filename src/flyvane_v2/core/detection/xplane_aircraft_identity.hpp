// Which aircraft X-Plane has loaded, from the five indexed identity string datarefs that
// arrive with every RREF payload: the decoding of one indexed string, and the tracker
// that confirms an identity from two consistent samples and a change of aircraft (a
// reload) from two consistent samples of the new one.
//
// Thread affinity: the tracker takes no lock. Its owner (the X-Plane listener) makes
// every call exclusive of the others; observations are immutable values that any
// thread may read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

// The identity fields in their fixed order; IdentityTexts is indexed by it.
enum class IdentityField : std::uint8_t { icao, author, description, ui_name, tail_number };
inline constexpr std::array<std::string_view, 5> IDENTITY_FIELDS = {"icao", "author", "description", "ui_name",
                                                                    "tail_number"};
constexpr const auto& enum_names(IdentityField) noexcept { return IDENTITY_FIELDS; }
using IdentityTexts = std::array<std::string, 5>;

enum class IdentityState : std::uint8_t {
  unknown,
  collecting,
  stable,
  refreshing,
  reload_suspected,
  conflicted,
  invalidated
};
inline constexpr std::array<std::string_view, 7> IDENTITY_STATES = {
    "unknown", "collecting", "stable", "refreshing", "reload_suspected", "conflicted", "invalidated"};
constexpr const auto& enum_names(IdentityState) noexcept { return IDENTITY_STATES; }

enum class IdentityConfidence : std::uint8_t { unknown, none, low, high };
inline constexpr std::array<std::string_view, 4> IDENTITY_CONFIDENCES = {"unknown", "none", "low", "high"};
constexpr const auto& enum_names(IdentityConfidence) noexcept { return IDENTITY_CONFIDENCES; }

inline constexpr std::string_view XPLANE_AIRCRAFT_IDENTITY_SCHEMA = "flyvane_v2.xplane_aircraft_identity.v1";

// The result of decoding one indexed string. reason is "missing_byte", "invalid_byte",
// "null_terminated" or "fixed_width_complete"; value is unset exactly when the decode failed.
struct IndexedStringDecode {
  std::optional<std::string> value;
  bool complete = false;
  bool terminated = false;
  std::vector<std::int64_t> consumed_indices;
  std::string reason;

  [[nodiscard]] bool operator==(const IndexedStringDecode&) const = default;
};

// One indexed string as received: element index -> raw element (a number, or text that
// spells one). A JSON null counts as missing, like an absent index.
using IndexedStringValues = std::map<std::int64_t, Json>;

// Decodes elements 0 .. width-1 (width = length truncated toward zero, at least 0): each
// element rounded half to even must be a byte; a zero ends the string; a missing element
// is never read as the end. Bytes that are not UTF-8 are dropped; the text is stripped.
[[nodiscard]] IndexedStringDecode decode_indexed_identity_string(const IndexedStringValues& values, double length);
// The same over the elements in index order, nullptr for one the payload lacks (an index
// past the list is missing too): the listener's per-datagram form, without a map.
[[nodiscard]] IndexedStringDecode decode_indexed_identity_string(std::span<const Json* const> values, double length);

// A field's change against the stable identity: lengths in code points and the first 16
// hex digits of the SHA-256 of each text as stored (not case-folded).
struct IdentityFieldChange {
  IdentityField field;
  std::int64_t old_length;
  std::int64_t new_length;
  std::string old_hash;
  std::string new_hash;

  [[nodiscard]] bool operator==(const IdentityFieldChange&) const = default;
};

// The tracker as one operation left it. Unset mappings are the empty mappings of the
// document (no stable identity, no session lock, no per-field values supplied yet).
struct XPlaneAircraftIdentityObservation {
  IdentityState state = IdentityState::unknown;
  std::int64_t identity_generation = 0;
  std::int64_t profile_generation = 0;
  std::int64_t subscription_generation = 0;
  std::optional<IdentityTexts> current_fields;
  std::optional<std::string> stable_fingerprint;
  std::optional<std::string> candidate_fingerprint;
  IdentityConfidence confidence = IdentityConfidence::unknown;
  std::optional<std::string> first_observed_utc;
  std::optional<std::string> last_stable_utc;
  std::optional<std::string> refresh_reason;
  std::optional<std::array<std::optional<std::int64_t>, 5>> per_field_generation;
  std::optional<std::array<std::string, 5>> per_field_freshness;
  std::int64_t stable_sample_count = 0;
  std::int64_t profile_probe_generation = 0;
  bool reload_confirmed = false;
  bool start_allowed = false;
  bool session_locked = false;
  std::optional<IdentityTexts> session_fields;

  // The nineteen fields in order, then "schema"; unset values as null.
  [[nodiscard]] Json to_dict() const;
  [[nodiscard]] bool operator==(const XPlaneAircraftIdentityObservation&) const = default;
};

class XPlaneAircraftIdentityTracker {
 public:
  static constexpr std::int64_t REQUIRED_STABLE_SAMPLES = 2;
  static constexpr std::int64_t REQUIRED_RELOAD_SAMPLES = 2;

  // The wall clock stamps samples that come without a time text.
  explicit XPlaneAircraftIdentityTracker(iso_time::WallClock wall_clock = {});

  // One identity sample. fields: field name -> text, only the fields whose strings decoded
  // (anything but an object counts as absent). per_field_generation: name -> integer;
  // per_field_freshness: name -> "fresh" / "missing" / ...; null for none supplied.
  [[nodiscard]] XPlaneAircraftIdentityObservation observe(const Json& fields, std::int64_t subscription_generation,
                                                          const Json& per_field_generation,
                                                          const Json& per_field_freshness,
                                                          std::optional<std::string> observed_at_utc = std::nullopt,
                                                          bool explicit_reload = false);
  // The same observation written over `out`, whose texts keep their storage: the owner's
  // call for every datagram, where a new observation would allocate each of them again.
  // `inputs_version`, when not 0, names the JSON of the three inputs: the same version as the
  // call before says they are unchanged, and they are not compared with what was read last.
  void observe_into(XPlaneAircraftIdentityObservation& out, const Json& fields, std::int64_t subscription_generation,
                    const Json& per_field_generation, const Json& per_field_freshness,
                    std::uint64_t inputs_version = 0);
  // Drops the identity (the listener's reason: "source_clock_rewind").
  [[nodiscard]] XPlaneAircraftIdentityObservation invalidate(std::string_view reason = {});
  // Accepts probe values (an object) for the current generation while stable.
  [[nodiscard]] bool observe_profile_probes(const Json& probes, std::int64_t identity_generation);
  [[nodiscard]] Json current_profile_probes() const;
  [[nodiscard]] bool lock_session();
  void unlock_session();
  // The observation document plus "candidate_field_changes"; changes nothing.
  [[nodiscard]] Json summary() const;

  // Read by the owner directly.
  [[nodiscard]] std::int64_t identity_generation() const noexcept { return identity_generation_; }
  [[nodiscard]] std::int64_t profile_generation() const noexcept { return profile_generation_; }
  [[nodiscard]] IdentityState state() const noexcept { return state_; }
  [[nodiscard]] const std::vector<IdentityFieldChange>& candidate_field_changes() const noexcept {
    return candidate_field_changes_;
  }

 private:
  struct Snapshot {
    IdentityTexts fields;
    std::string fingerprint;
    std::string aircraft_fingerprint;
  };

  // The last inputs observed and what they were read as: the identity texts and their
  // labels stay the same for a whole flight, so the validation, the fingerprints and the
  // per-field labels are worked out again only when they change.
  struct FieldsMemo;
  // `unchanged`: the inputs are those last read (the owner said so).
  [[nodiscard]] FieldsMemo& validated_(const Json& fields, bool unchanged);
  void label_fields_(const Json& per_field_generation, const Json& per_field_freshness, bool unchanged);

  // The turns of observe that a steady flight never takes, kept out of its line: each
  // datagram's pass then fetches the few lines of the steady path alone.
  [[nodiscard, gnu::cold]] bool reject_mixed_generation_();
  // The stable aircraft fields that `fields` change, recorded as candidate field changes;
  // the rejection reason when every change only cuts a text short within one subscription.
  [[nodiscard, gnu::cold]] std::optional<std::string> torn_prefix_reason_(const IdentityTexts& fields,
                                                                          bool explicit_reload,
                                                                          std::int64_t subscription);
  [[nodiscard, gnu::cold]] bool collect_candidate_(const FieldsMemo& memo, const std::string& now);
  [[nodiscard, gnu::cold]] bool observe_tail_change_(const FieldsMemo& memo, const std::string& now);
  [[nodiscard, gnu::cold]] bool observe_reload_(const FieldsMemo& memo, bool explicit_reload);

  void observe_candidate_(const IdentityTexts& fields, const std::string& fingerprint,
                          const std::string& aircraft_fingerprint);
  void promote_candidate_(const std::string& now);
  void reset_candidate_();
  [[nodiscard, gnu::cold]] bool reject_candidate_(std::string_view reason);
  void drop_identity_();
  // observe's turns; each says whether it confirmed a reload, and the observation is
  // written from the state they leave.
  [[nodiscard]] bool observe_(const Json& fields, std::int64_t subscription_generation,
                              const Json& per_field_generation, const Json& per_field_freshness,
                              std::optional<std::string> observed_at_utc, bool explicit_reload,
                              std::uint64_t inputs_version);
  [[nodiscard]] XPlaneAircraftIdentityObservation observation_(bool reload_confirmed) const;
  void write_observation_(XPlaneAircraftIdentityObservation& o, bool reload_confirmed) const;
  [[nodiscard]] IdentityState collecting_state_() const noexcept;

  iso_time::WallClock wall_clock_;
  std::int64_t identity_generation_ = 0;
  std::int64_t profile_generation_ = 0;
  IdentityState state_ = IdentityState::unknown;
  IdentityConfidence confidence_ = IdentityConfidence::unknown;
  std::optional<std::string> first_observed_utc_;
  std::optional<std::string> last_stable_utc_;
  std::optional<std::string> refresh_reason_;
  std::optional<Snapshot> stable_;
  std::optional<Snapshot> candidate_;
  std::int64_t candidate_samples_ = 0;
  std::unique_ptr<Json> profile_probes_;  // an object, text keys
  std::int64_t profile_probe_generation_ = 0;
  bool session_locked_ = false;
  std::optional<IdentityTexts> session_fields_;
  std::int64_t last_subscription_generation_ = 0;
  std::optional<std::int64_t> stable_subscription_generation_;
  std::vector<IdentityFieldChange> candidate_field_changes_;
  std::optional<std::array<std::optional<std::int64_t>, 5>> last_field_generations_;
  std::optional<std::array<std::string, 5>> last_field_freshness_;
  std::unique_ptr<FieldsMemo> fields_memo_;

 public:
  ~XPlaneAircraftIdentityTracker();
  XPlaneAircraftIdentityTracker(const XPlaneAircraftIdentityTracker&) = delete;
  XPlaneAircraftIdentityTracker& operator=(const XPlaneAircraftIdentityTracker&) = delete;
};

}  // namespace flyvane_v2::core
