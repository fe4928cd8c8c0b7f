// Slat (leading-edge device) evidence of every normalised sample: reads only the actual
// leading-edge position sources of the packet (never flap handles or trailing-edge
// flaps), and withholds the slat ratio until the aircraft's slat capability is proven
// for the current source instance, generations and profile.
//
// Diagnostic only: lifecycle, scoring, SOP and stable-approach logic do not read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/contract_text.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

class XPlaneFreshness;

struct AircraftProfile;

inline constexpr std::string_view SLAT_SENSOR_EVIDENCE_SCHEMA = "flyvane_v2.slat_sensor_evidence.v1";
inline constexpr std::string_view SLAT_SENSOR_TRANSITION_SCHEMA = "flyvane_v2.slat_sensor_transition.v1";
inline constexpr std::size_t MAX_SLAT_SENSOR_TRANSITIONS = 64;
inline constexpr std::string_view SLAT_RATIO_AGGREGATE_POLICY = "max_valid_actual_component";

// MSFS: per component the actual extension (percent 0..100) and the raw leading-edge index.
struct MsfsSlatComponent {
  std::string_view name;
  std::string_view percent_source;
  std::string_view index_source;
};
inline constexpr std::array<MsfsSlatComponent, 2> MSFS_SLAT_COMPONENTS{{
    {"left", "LEADING EDGE FLAPS LEFT PERCENT", "LEADING EDGE FLAPS LEFT INDEX"},
    {"right", "LEADING EDGE FLAPS RIGHT PERCENT", "LEADING EDGE FLAPS RIGHT INDEX"},
}};

// X-Plane: per component the actual deploy ratio dataref (0..1), also its freshness key.
struct XPlaneSlatComponent {
  std::string_view name;
  std::string_view dataref;
};
inline constexpr std::array<XPlaneSlatComponent, 2> XPLANE_SLAT_COMPONENTS{{
    {"slat1", "sim/flightmodel2/controls/slat1_deploy_ratio"},
    {"slat2", "sim/flightmodel2/controls/slat2_deploy_ratio"},
}};

// Both simulators read two components: each record's per-component lists hold them in place.
inline constexpr std::size_t MAX_SLAT_COMPONENTS = 2;
static_assert(MSFS_SLAT_COMPONENTS.size() <= MAX_SLAT_COMPONENTS && XPLANE_SLAT_COMPONENTS.size() <= MAX_SLAT_COMPONENTS);

// The profile argument of SlatSensorEvidenceTracker::observe, normalised on construction
// (stripped, case-folded, "default" when empty): a profile name, a JSON mapping with a
// "name" or "profile" entry, an AircraftProfile record, or nothing.
class SlatProfileName {
 public:
  SlatProfileName();  // "default"
  SlatProfileName(std::nullopt_t);
  SlatProfileName(const char* name);
  SlatProfileName(std::string_view name);
  SlatProfileName(const std::string& name);
  SlatProfileName(const Json& profile);  // text, or a mapping; anything else is "default"
  SlatProfileName(const AircraftProfile& profile);

  [[nodiscard]] const std::string& value() const { return name_; }

 private:
  std::string name_;
};

// The five generation numbers, the instance and the profile that bind slat evidence.
struct SlatGenerationContext {
  std::optional<std::string> source_instance_id;  // at most 128 characters
  std::optional<std::int64_t> source_generation;
  std::optional<std::int64_t> source_packet_sequence;
  std::optional<std::int64_t> listener_packet_sequence;
  std::optional<std::int64_t> aircraft_identity_generation;
  std::optional<std::int64_t> profile_generation;
  std::string profile;

  [[nodiscard]] std::size_t held_bytes() const noexcept {
    return held_value_bytes(source_instance_id) + held_value_bytes(profile);
  }
  // Seven keys in the order above.
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// Component name -> value, in component order (the simulator's component table). Names are
// the table's static texts; the entries stand in the record, not in a block of their own,
// and are made where they stand when added: a slot never added is neither made nor
// assigned over (the record is built once a packet).
template <class T>
class SlatComponentValues {
 public:
  using Entry = std::pair<std::string_view, T>;

  SlatComponentValues() noexcept {}  // NOLINT(modernize-use-equals-default): the room stays unmade
  SlatComponentValues(const SlatComponentValues& other) {
    for (const Entry& entry : other.entries()) add(entry.first, entry.second);
  }
  SlatComponentValues(SlatComponentValues&& other) noexcept {
    for (Entry& entry : other.made_()) add(entry.first, std::move(entry.second));
  }
  SlatComponentValues& operator=(const SlatComponentValues& other) {
    if (this != &other) {
      clear();
      for (const Entry& entry : other.entries()) add(entry.first, entry.second);
    }
    return *this;
  }
  SlatComponentValues& operator=(SlatComponentValues&& other) noexcept {
    if (this != &other) {
      clear();
      for (Entry& entry : other.made_()) add(entry.first, std::move(entry.second));
    }
    return *this;
  }
  ~SlatComponentValues() { clear(); }

  // At most MAX_SLAT_COMPONENTS entries: one per component of the simulator's table.
  void add(std::string_view name, T value) {
    ::new (static_cast<void*>(&room_.slots[count_])) Entry(name, std::move(value));
    ++count_;
  }
  // A default value made under `name` in the next place, to be filled where it stands.
  T& add_default(std::string_view name) {
    Entry* made = ::new (static_cast<void*>(&room_.slots[count_])) Entry(name, T{});
    ++count_;
    return made->second;
  }
  void clear() noexcept {
    for (std::size_t i = count_; i > 0; --i) room_.slots[i - 1].~Entry();
    count_ = 0;
  }
  [[nodiscard]] std::span<const Entry> entries() const noexcept { return {room_.slots, count_}; }
  [[nodiscard]] std::size_t held_bytes() const noexcept {
    std::size_t bytes = 0;
    for (const Entry& entry : entries()) bytes += held_value_bytes(entry.second);
    return bytes;
  }
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;

 private:
  [[nodiscard]] std::span<Entry> made_() noexcept { return {room_.slots, count_}; }

  union Room {
    Room() noexcept {}  // NOLINT(modernize-use-equals-default)
    ~Room() {}          // NOLINT(modernize-use-equals-default): the holder destroys what it made
    Entry slots[MAX_SLAT_COMPONENTS];
  };
  std::size_t count_ = 0;
  Room room_;
};

// An X-Plane component's freshness entry, bounded: the four members below, and the three
// generations after them when the payload has an entry for the dataref.
#define FLYVANE_SLAT_FRESHNESS_DETAIL_MEMBERS(X) \
  X(std::optional<bool>, fresh)                  \
  X(std::string, status)                         \
  X(std::optional<double>, age_sec)              \
  X(std::optional<std::string>, reason)
#define FLYVANE_SLAT_FRESHNESS_GENERATION_MEMBERS(X)     \
  X(std::optional<std::int64_t>, source_generation)            \
  X(std::optional<std::int64_t>, aircraft_identity_generation) \
  X(std::optional<std::int64_t>, profile_generation)

struct SlatFreshnessDetail {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_SLAT_FRESHNESS_DETAIL_MEMBERS)
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_SLAT_FRESHNESS_GENERATION_MEMBERS)
  [[nodiscard]] std::size_t held_bytes() const noexcept {
    return FLYVANE_HELD_BYTES_OF(FLYVANE_SLAT_FRESHNESS_DETAIL_MEMBERS) +
           FLYVANE_HELD_BYTES_OF(FLYVANE_SLAT_FRESHNESS_GENERATION_MEMBERS);
  }
  bool has_generations = false;  // the entry exists: the generations are written too
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// How current one component's source is: {"fresh", "status", "detail"}.
#define FLYVANE_SLAT_SOURCE_FRESHNESS_MEMBERS(X) \
  X(std::optional<bool>, fresh)                  \
  X(ContractText, status) /* a freshness word (kept), or the X-Plane entry's own status text */ \
  X(std::optional<SlatFreshnessDetail>, detail) /* X-Plane only; else null */

struct SlatSourceFreshness {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_SLAT_SOURCE_FRESHNESS_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_SLAT_SOURCE_FRESHNESS_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// The sample's `slat_sensor_evidence`; the tracker keeps the same record as its latest.
#define FLYVANE_SLAT_SENSOR_EVIDENCE_MEMBERS(X)                                              \
  X(std::string_view, schema)                                                                \
  X(std::string, observed_at_utc)                                                            \
  X(std::string, simulator)                                                                  \
  X(std::string, profile)                                                                    \
  X(bool, authority_used)                                                                    \
  X(std::string_view, capability_status) /* static text: proven or unproven */              \
  X(std::optional<std::string_view>, capability_proof_reason) /* static text */              \
  X(std::optional<double>, aggregate_ratio)                                                  \
  X(std::string_view, aggregate_policy)                                                      \
  X(SlatComponentValues<std::optional<double>>, component_ratios)                           \
  X(SlatComponentValues<std::optional<double>>, component_raw_values)                       \
  X(SlatComponentValues<std::string_view>, component_sources)                               \
  X(SlatComponentValues<std::optional<std::int64_t>>, raw_detent_indices) /* MSFS only */    \
  X(SlatComponentValues<std::string_view>, raw_detent_index_sources) /* MSFS only */         \
  X(std::string_view, component_coverage) /* static text */                                  \
  X(std::optional<double>, component_spread)                                                 \
  X(std::optional<bool>, components_equal)                                                   \
  X(SlatComponentValues<SlatSourceFreshness>, source_freshness)                             \
  X(SlatGenerationContext, generation)                                                       \
  X(bool, generation_reset)                                                                  \
  X(EvidenceStatus, status)                                                                  \
  X(EvidenceConfidence, confidence)                                                          \
  X(std::optional<std::string_view>, limitation_reason) /* static text */

struct SlatSensorEvidence {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_SLAT_SENSOR_EVIDENCE_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_SLAT_SENSOR_EVIDENCE_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// A new binding starts when any of these changes; packet sequences are not part of it.
struct SlatBindingKey {
  std::string simulator;
  std::optional<std::string> source_instance_id;
  std::optional<std::int64_t> source_generation;
  std::optional<std::int64_t> aircraft_identity_generation;
  std::optional<std::int64_t> profile_generation;
  std::string profile;

  bool operator==(const SlatBindingKey&) const = default;
};

// One tracker per adapter. Thread safety: observe runs on the listener's receive thread,
// reset_capability on the listener or the Tk thread, summary and transitions on the Tk
// thread; one mutex guards all state, and observe holds it from the reset decision until
// its result is made, so a reset falls wholly before or after an observation.
class SlatSensorEvidenceTracker {
 public:
  // The simulator key is stripped and case-folded ("unknown" when empty); "msfs" reads the
  // MSFS components, every other key the X-Plane ones. `wall_clock` gives the observation
  // time when neither the sample nor the packet carries one.
  explicit SlatSensorEvidenceTracker(std::string_view simulator, iso_time::WallClock wall_clock = iso_time::now_utc);

  SlatSensorEvidenceTracker(const SlatSensorEvidenceTracker&) = delete;
  SlatSensorEvidenceTracker& operator=(const SlatSensorEvidenceTracker&) = delete;

  // Resolves the actual slat sources of `raw` (the connector packet or X-Plane payload; a
  // value that is not an object reads as empty), writes `slat_ratio` (null included) and
  // `slat_sensor_evidence` on the sample, and returns the evidence (a SlatSensorEvidence
  // that the sample and the tracker's latest share).
  Evidence observe(const Json& raw, TelemetrySample& sample, const SlatProfileName& profile = {});
  // The same for an X-Plane payload whose freshness is given; `raw`'s
  // own is not read.
  Evidence observe(const Json& raw, const XPlaneFreshness& freshness, TelemetrySample& sample,
                   const SlatProfileName& profile = {});

  // Forgets the binding and the capability proof; the next observation reports
  // generation_reset. The latest evidence and the transition history are kept.
  void reset_capability();

  // The latest evidence as JSON (an empty object before the first observation).
  [[nodiscard]] Json summary() const;
  // The material transitions, oldest first, at most MAX_SLAT_SENSOR_TRANSITIONS.
  [[nodiscard]] Json transitions() const;

  [[nodiscard]] const std::string& simulator() const { return simulator_; }

 private:
  struct Signature {
    std::string capability_status;
    std::string status;
    std::string component_coverage;
    std::string deployment_state;
    std::optional<bool> components_equal;
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> raw_detent_indices;  // sorted by name
    std::optional<std::string> source_instance_id;
    std::optional<std::int64_t> source_generation;
    std::optional<std::int64_t> aircraft_identity_generation;
    std::optional<std::int64_t> profile_generation;
    std::string profile;

    bool operator==(const Signature&) const = default;
  };

  // `evidence` holds a SlatSensorEvidence.
  void record_transition_(const Evidence& evidence);
  // Whether `evidence` has the last transition's signature (read in place, nothing built).
  [[nodiscard]] bool same_as_last_signature_(const SlatSensorEvidence& evidence) const;

  const std::string simulator_;
  const iso_time::WallClock wall_clock_;

  mutable std::mutex mutex_;
  std::optional<SlatBindingKey> binding_;
  bool capability_proven_ = false;
  std::optional<std::string_view> capability_reason_;  // static text
  bool reset_pending_ = false;
  Evidence latest_;  // shared with the sample it was written on
  std::optional<Signature> last_signature_;
  // The evidence of each material transition, its JSON written when the history is read.
  std::deque<Evidence> transitions_;
};

}  // namespace flyvane_v2::core
