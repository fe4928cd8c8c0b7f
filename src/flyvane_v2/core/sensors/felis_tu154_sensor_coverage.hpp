// Sensor coverage of the Felis Tu-154 profile, bounded and updated only on material changes.
//
// Diagnostics only: records which of 25 normalised Tu-154 values were observed (first and
// latest time, change counts), which dataref sources were selected, whether the radio
// altitude fell back from the RV-5, which listener sources are stale, which values are
// malformed, and how the aircraft was identified. It keeps the latest coverage snapshot
// and the newest MAX_TRANSITIONS material-change records. Nothing decides anything on it.
//
// Threads: fed on the Tk thread once per consumed X-Plane packet and read by the
// diagnostics builders; every operation takes the tracker's own lock, so feeding, reading
// and clearing are safe from any thread. A packet is booked in one locked section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;

namespace felis_tu154_sensor_coverage {

inline constexpr std::string_view SCHEMA = "flyvane_v2.felis_tu154_sensor_coverage.v1";
inline constexpr std::string_view TRANSITIONS_SCHEMA = "flyvane_v2.felis_tu154_sensor_transitions.v1";
inline constexpr std::size_t MAX_TRANSITIONS = 512;  // records kept, newest
// Records the client diagnostics carry: transitions(DIAGNOSTIC_TRANSITIONS).
inline constexpr std::size_t DIAGNOSTIC_TRANSITIONS = 128;

}  // namespace felis_tu154_sensor_coverage

// A vocabulary word read back from one of the sample's text fields, or that text as it
// stands when it is no member of the vocabulary.
template <base::NamedEnum E>
using WordOrText = std::variant<E, std::string>;

// One system's capability record, its seven keys in this order:
#define FLYVANE_TU154_CAPABILITY_MEMBERS(X)                                \
  X(WordOrText<EvidenceStatus>, status)                                    \
  X(std::optional<std::string>, source)                                    \
  X(std::optional<std::string_view>, units) /* static text */              \
  X(std::string_view, freshness)            /* static text */              \
  X(WordOrText<EvidenceConfidence>, confidence)                            \
  X(std::optional<std::string>, fallback)                                  \
  X(std::optional<std::string>, limitation_reason)

struct FelisTu154Capability {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_TU154_CAPABILITY_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_TU154_CAPABILITY_MEMBERS)
  // Written after the seven, and only when set: the engines' counts, the reversers'
  // per-engine capability, the flaps' detents.
  std::optional<std::int64_t> expected_count;
  std::optional<std::int64_t> observed_count;
  std::optional<std::vector<bool>> capability;
  std::optional<std::vector<std::int64_t>> detents_deg;

  [[nodiscard]] Json to_json() const;
};

// The sample's `aircraft_capabilities` for the Tu-154: {"profile", system: capability, ...}
// in the order the systems were added.
struct FelisTu154Capabilities {
  std::string_view profile;  // static text
  std::vector<std::pair<std::string_view, FelisTu154Capability>> systems;  // names are static text

  [[nodiscard]] const FelisTu154Capability* find(std::string_view system) const noexcept;
  [[nodiscard]] std::size_t held_bytes() const noexcept { return held_value_bytes(systems); }
  [[nodiscard]] Json to_json() const;
};

// The inputs of one record_packet call, by name. Pointers are read during the call only.
struct FelisTu154CoverageInputs {
  const Json* payload = nullptr;                 // the listener's raw payload; null: none
  const TelemetrySample* sample = nullptr;       // the normalised sample; null: none (the tracker clears)
  std::optional<std::string> effective_profile;  // gates: "felis_tu154" after strip and case folding
  std::string configured_profile = "default";
  std::optional<std::string> detected_profile;
  std::optional<bool> session_profile_locked;
  const Json* profile_application = nullptr;  // the profile application summary mapping
  std::optional<double> observed_epoch;       // seconds since the Unix epoch; unset: the wall clock
};

class FelisTu154SensorCoverageTracker {
 public:
  // X-Plane profile detection: payload -> decision trace ("selected_profile", "reason",
  // "identity", "profiles"). Without one the trace is empty (identity texts unset, no
  // signature datarefs). Called outside the tracker's lock.
  using DetectionTrace = std::function<Json(const Json& payload)>;

  explicit FelisTu154SensorCoverageTracker(DetectionTrace detection_trace = {}, iso_time::WallClock wall_clock = {});

  FelisTu154SensorCoverageTracker(const FelisTu154SensorCoverageTracker&) = delete;
  FelisTu154SensorCoverageTracker& operator=(const FelisTu154SensorCoverageTracker&) = delete;

  // Books one packet and returns a copy of the new coverage snapshot. A packet whose
  // effective profile is not the Tu-154, or without a sample, clears the tracker and
  // returns an empty object. A change of the payload's aircraft identity generation
  // clears the history before the packet is booked.
  Json record_packet(const FelisTu154CoverageInputs& inputs);
  // Whether record_packet books a packet of this effective profile (with a sample): a feed
  // need not write a payload the tracker will not read.
  [[nodiscard]] static bool books_profile(const std::optional<std::string>& effective_profile);

  // A copy of the latest snapshot; an empty object when nothing was booked since the last reset.
  [[nodiscard]] Json summary() const;
  // Copies of the newest `newest` transition records (all held by default), oldest first.
  [[nodiscard]] Json transitions(std::size_t newest = felis_tu154_sensor_coverage::MAX_TRANSITIONS) const;
  // Back to the empty state, the held identity generation included.
  void clear();

 private:
  void clear_locked_();  // the caller holds mutex_

  DetectionTrace detection_trace_;
  iso_time::WallClock wall_clock_;

  mutable std::mutex mutex_;  // guards every field below
  Json snapshot_;
  std::deque<Json> transitions_;  // oldest first, at most MAX_TRANSITIONS
  std::optional<std::string> last_signature_;
  Json first_observed_;   // value key -> UTC text
  Json latest_observed_;  // value key -> UTC text
  Json value_changes_;    // value key -> count
  Json last_values_;      // value key -> made-safe form
  std::optional<std::int64_t> identity_generation_;
};

}  // namespace flyvane_v2::core
