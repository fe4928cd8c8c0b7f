// Bounded raw approach observations of the X-Plane 737 add-ons (LevelUp, Zibo): the raw
// flight-mode annunciation values the listener saw, in one closed record that no client
// claim can widen into source authority. A raw value here is
// evidence that a number was seen on a dataref, never a statement that the aircraft is in
// a mode; nothing produced here feeds phases, rules, scoring or source selection.
//
// Pure functions: no I/O, no clock, no state; any thread.
#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records hold raw numbers as the client sent them.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

namespace flyvane_v2::core::approach_evidence {

inline constexpr std::string_view SCHEMA = "flyvane.approach_observations.v1";
inline constexpr std::string_view PREFIX = "laminar/B738/autopilot/";
inline constexpr std::int64_t MAX_GENERATION = 2147483647;
inline constexpr double MAX_ABS_RAW = 1000000.0;
inline constexpr double MAX_AGE_SEC = 86400.0;
inline constexpr std::size_t MAX_SOURCES = 15;
inline constexpr std::size_t MAX_TEXT_CHARS = 128;

// PREFIX + each PFD row name + "", "[0]", "[1]": the only source names a record keeps.
inline constexpr std::array<std::string_view, 15> SOURCES{
    "laminar/B738/autopilot/pfd_spd_mode",        "laminar/B738/autopilot/pfd_spd_mode[0]",
    "laminar/B738/autopilot/pfd_spd_mode[1]",     "laminar/B738/autopilot/pfd_hdg_mode",
    "laminar/B738/autopilot/pfd_hdg_mode[0]",     "laminar/B738/autopilot/pfd_hdg_mode[1]",
    "laminar/B738/autopilot/pfd_hdg_mode_arm",    "laminar/B738/autopilot/pfd_hdg_mode_arm[0]",
    "laminar/B738/autopilot/pfd_hdg_mode_arm[1]", "laminar/B738/autopilot/pfd_alt_mode",
    "laminar/B738/autopilot/pfd_alt_mode[0]",     "laminar/B738/autopilot/pfd_alt_mode[1]",
    "laminar/B738/autopilot/pfd_alt_mode_arm",    "laminar/B738/autopilot/pfd_alt_mode_arm[0]",
    "laminar/B738/autopilot/pfd_alt_mode_arm[1]"};

[[nodiscard]] bool is_source(std::string_view name) noexcept;

// `value` itself when it is a JSON integer or real (never a boolean), finite and within
// [low, high] (both inclusive); nullptr otherwise.
[[nodiscard]] const Json* finite(const Json* value, double low = 0.0, double high = 1e15) noexcept;
// `value` itself when it is text of at most `length` characters with no control character
// below code 32 (used unchanged, not trimmed); nullptr otherwise.
[[nodiscard]] const Json* clean_text(const Json* value, std::size_t length = MAX_TEXT_CHARS) noexcept;

// One kept source: {"source", "raw", "age_sec"}.
#define FLYVANE_APPROACH_SOURCE_MEMBERS(X)                                   \
  X(std::string_view, source) /* one of SOURCES */                           \
  X(Json, raw) /* the finite number as sent, integer or real */              \
  X(Json, age_sec) /* the finite number in [0, MAX_AGE_SEC] as sent, or null */

struct ApproachSource {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_APPROACH_SOURCE_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_APPROACH_SOURCE_MEMBERS)
  [[nodiscard]] Json to_json() const;
};

#define FLYVANE_APPROACH_OBSERVATIONS_MEMBERS(X)   \
  X(std::string_view, schema)                      \
  X(std::optional<std::string>, profile)           \
  X(std::optional<std::string>, addon_version)     \
  X(std::optional<std::string>, simulator_version) \
  X(std::optional<std::string>, source_instance_id) \
  X(std::optional<std::string>, probe_session_id)  \
  X(std::optional<std::string>, session_id)        \
  X(std::optional<std::int64_t>, source_generation) \
  X(std::optional<std::int64_t>, identity_generation) \
  X(std::optional<std::int64_t>, profile_generation) \
  X(std::vector<ApproachSource>, sources)

// The sample's `approach_observations`.
struct ApproachObservations {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_APPROACH_OBSERVATIONS_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_APPROACH_OBSERVATIONS_MEMBERS)
  [[nodiscard]] Json to_json() const;
};

// Copies only the known members: authority or mode labels and any other object are left out.
// A new record {"schema", "profile", "addon_version", "simulator_version",
// "source_instance_id", "probe_session_id", "session_id", "source_generation",
// "identity_generation", "profile_generation", "sources"} with every key present (null when
// absent); nullopt unless `value` is a mapping whose "schema" is exactly SCHEMA. A
// "sources" list longer than MAX_SOURCES is refused whole. Never throws on content.
[[nodiscard]] std::optional<ApproachObservations> normalized_record(const Json* value);
// The same record in its JSON form.
[[nodiscard]] std::optional<Json> normalize(const Json* value);
[[nodiscard]] std::optional<Json> normalize(const Json& value);

// Offline analysis of captured records; nothing in the client calls these, and nothing they
// produce is authoritative ("Offline hypothesis only; even a version string does not
// qualify the producer.").
inline constexpr std::string_view DECODER_VERSION = "b738_external_display_candidate.v2";
inline constexpr std::string_view TIMELINE_VERSION = "approach_observation_continuity.v2";
// A diagnostic freshness and expiry limit, not an aviation or FMA qualification threshold.
inline constexpr double DIAGNOSTIC_TTL_SEC = 2.0;

// The PFD mode name of `raw` on the dataref row `name` ("pfd_hdg_mode", ...); empty when the
// row has no table or the table no entry (no table has one for 0).
[[nodiscard]] std::string_view external_enum(std::string_view name, std::int64_t raw) noexcept;

// The candidate record of one source entry: the entry's keys, then "decoder_version",
// "profile", "addon_version", "candidate_mode", "authority" ("NOT_VERIFIED"),
// "authoritative" (false), "reason", and for a supported source and profile "index",
// "channel", "state_kind" and "hypothesis_source". `profile` and `addon_version` are
// written as given (null when absent).
[[nodiscard]] Json decode_candidate(const Json& profile, const Json& addon_version, const Json& observation);

// Change events of a series of records in one scope (the record's identity values and the
// attempt id). Belongs to one caller; not synchronised.
class ObservationTimeline {
 public:
  ObservationTimeline() { reset(); }
  void reset();
  // The "INITIAL" / "CHANGE" events of this observation (each a candidate record followed
  // by "sample_ts" and "continuity"); empty, never absent. Invalid input, an interruption,
  // a scope change, time going back or a gap over DIAGNOSTIC_TTL_SEC start afresh.
  // `input_kind` is "SNAPSHOT" (absence means loss) or "DELTA" (absence claims nothing).
  [[nodiscard]] std::vector<Json> observe(const Json& value, const Json& ts, const Json& attempt_id = Json(),
                                          bool interrupted = false, std::string_view input_kind = "SNAPSHOT");

  struct Held {
    Json raw;
    Json candidate_mode;
    std::string reason;
  };
  [[nodiscard]] const std::optional<std::vector<Json>>& scope() const noexcept { return scope_; }
  [[nodiscard]] std::optional<double> last_ts() const noexcept { return last_ts_; }
  [[nodiscard]] const std::map<std::string, Held, std::less<>>& values() const noexcept { return values_; }

 private:
  std::optional<std::vector<Json>> scope_;
  std::optional<double> last_ts_;
  std::map<std::string, Held, std::less<>> values_;
  std::map<std::string, double, std::less<>> last_seen_;
};

}  // namespace flyvane_v2::core::approach_evidence
