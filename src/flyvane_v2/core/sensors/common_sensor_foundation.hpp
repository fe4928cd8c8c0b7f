// Once per sample, from documented simulator-generic sources only (SimConnect variables of
// the MSFS connector packet, X-Plane's own datarefs), a fixed set of canonical sensors is
// resolved into source contracts (gear and weight on wheels per wheel, reversers and inlet
// anti-ice per engine, autopilot, flight director, autothrottle, autobrake, brakes, wing
// anti-ice, probe heat), stored on the sample as `common_sensor_evidence`, and the matching
// generic sample fields are assigned.
//
// Diagnostics only: no scoring, SOP, phase or touchdown policy lives here, and a missing,
// stale or unreadable source is never a negative indication. A value that no fresh,
// readable source proves stays unset; a negative aggregate (no weight on wheels, no reverser
// deployed) needs every wheel or engine concerned to be known.
//
// Runs on the thread that normalises the packet (a listener's receive thread), keeps no
// state between samples and takes no lock; the module tables are constant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The records and the resolver hold Json by value.
#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/core/sensors/contract_text.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;

// The member of `entry` under exactly `key`, or nullptr. Objects read one after another
// mostly hold their keys in one order (the listener writes every freshness entry so, and a
// stream's payloads keep their layout), so the place `hint` holds (where the member stood
// in the object read before) is tried first, and a search of the keys answers otherwise and
// moves the hint. A hint belongs to one reader on one thread.
[[nodiscard]] inline const Json* hinted_member(const Json::object_t& entry, std::string_view key,
                                                        std::size_t& hint) noexcept {
  const auto* members = entry.data();
  // The hinted key is compared inline: these keys are a few bytes long.
  if (hint < entry.size() && members[hint].first.size() == key.size() &&
      same_bytes(members[hint].first.data(), key.data(), key.size())) {
    return &members[hint].second;
  }
  const auto it = entry.find(key);
  if (it == entry.end()) return nullptr;
  hint = static_cast<std::size_t>(it - entry.begin());
  return &it->second;
}
// The highest engine count the generic X-Plane engine datarefs are used for.
inline constexpr std::int64_t MAX_GENERIC_XPLANE_ENGINES = 4;

struct SensorSourceContract;

// What a source decoded to: a truth, a ratio, a mode number or a mode word (a static word of
// the mode tables, or a text of a caller's own).
using DecodedSourceValue = std::variant<bool, double, std::int64_t, ContractText>;

// One source a contract looked at, {"source", "present", "value", "freshness", "decoded"}.
#define FLYVANE_OBSERVED_SOURCE_MEMBERS(X)                                                         \
  X(std::string_view, source) /* static text: the name in the source table */                    \
  X(bool, present)                                                                                  \
  X(Json, value) /* the raw value; a non-finite number as its text, so the record stays strict */ \
  X(ContractText, freshness) /* a freshness word (kept), or the word with its age */              \
  X(std::optional<DecodedSourceValue>, decoded)

struct ObservedSource {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_OBSERVED_SOURCE_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_OBSERVED_SOURCE_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// One dependency of a derived contract, {"source", "value"}: the dependency's own contract
// (shared, not copied) or null when it was not recorded.
#define FLYVANE_DEPENDENCY_SOURCE_MEMBERS(X) \
  X(std::string_view, source) /* static text */ \
  X(std::shared_ptr<const SensorSourceContract>, value)

struct DependencySource {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_DEPENDENCY_SOURCE_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_DEPENDENCY_SOURCE_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// One entry of a contract's raw_candidates: an observed source, a dependency, or a
// mapping of another shape (add-on normalisers, tests).
class SourceCandidate {
 public:
  SourceCandidate(ObservedSource source) : value_(std::move(source)) {}     // NOLINT: implicit by design
  SourceCandidate(DependencySource source) : value_(std::move(source)) {}   // NOLINT
  SourceCandidate(Json mapping) : value_(std::move(mapping)) {}             // NOLINT

  [[nodiscard]] const ObservedSource* observed() const noexcept { return std::get_if<ObservedSource>(&value_); }
  [[nodiscard]] ObservedSource* observed() noexcept { return std::get_if<ObservedSource>(&value_); }
  [[nodiscard]] const DependencySource* dependency() const noexcept { return std::get_if<DependencySource>(&value_); }
  [[nodiscard]] DependencySource* dependency() noexcept { return std::get_if<DependencySource>(&value_); }
  [[nodiscard]] std::size_t held_bytes() const noexcept { return held_value_bytes(value_); }
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;

 private:
  std::variant<ObservedSource, DependencySource, Json> value_;
};

// The raw_candidates of a contract, written as a JSON array.
using SourceCandidates = std::vector<SourceCandidate>;

// The members of a source contract in serialised key order: X(type, name). The
// members and the serialisation expand this one list.
#define FLYVANE_SENSOR_SOURCE_CONTRACT_MEMBERS(X)                                                                     \
  X(std::optional<ContractText>, selected_source) /* source name as listed, "derived", or unset */                    \
  X(ContractText, source_kind)                    /* "simconnect_simvar", "xplane_generic_dataref", ... */            \
  X(EvidenceStatus, support)                     /* supported, unknown, unavailable, unsupported, conflicted */       \
  X(EvidenceConfidence, confidence)              /* high, medium, none */                                             \
  X(ContractText, freshness) /* label of the selected source, "mixed", "stale", "missing", ... */                     \
  X(ContractText, reason)                                                                                             \
  X(std::optional<ContractText>, fallback) /* never set by this module */                                             \
  X(bool, conflict)                                                                                                   \
  X(SourceCandidates, raw_candidates) /* one per source looked at / per dependency */                                 \
  X(ContractText, profile) /* a registered profile's name is held as its static text */                              \
  X(std::optional<std::int64_t>, engine_index)                                                                        \
  X(std::optional<std::int64_t>, gear_index)

// One resolved canonical sensor.
struct SensorSourceContract {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_SENSOR_SOURCE_CONTRACT_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_SENSOR_SOURCE_CONTRACT_MEMBERS)

  // Every member by name in member order, unset as null.
  [[nodiscard]] Json to_json() const;
  [[nodiscard]] Json serialize() const { return to_json(); }
  // The same form as text (pyjson::TextWriter), without the tree.
  void write_json(pyjson::TextWriter& writer) const;
};

// A canonical sensor's name. The resolver's names are its tables' static texts, held as
// views (ContractText::kept); a name another step writes is copied (in place up to 15 bytes).
// An entry is copied whenever a step extends the evidence, so it stays small.
using SensorName = ContractText;

// One entry of `common_sensor_evidence`: the contract of a canonical sensor, or a record
// of another shape that an add-on step wrote (the MSFS contact resolution, the PMDG 777
// gear records, a mapping a caller set). Both are shared, never copied.
struct CommonSensorEntry {
  // A constructor, not an aggregate, so an entry can be made in place by emplace_back with
  // every compiler this builds with.
  CommonSensorEntry(SensorName name_in, std::shared_ptr<const SensorSourceContract> contract_in, Evidence record_in)
      : name(std::move(name_in)), contract(std::move(contract_in)), record(std::move(record_in)) {}

  SensorName name;
  std::shared_ptr<const SensorSourceContract> contract;  // null for a record of another shape
  // Set when `contract` is null: a plain mapping, or a typed record that writes its own
  // mapping (readers that walk it by key take record.as_mapping()).
  Evidence record;

  // The contract is counted here, where it was made for the entry (in its own shared block
  // or its resolution's); a dependency or another record that shares it counts none of it.
  [[nodiscard]] std::size_t held_bytes() const noexcept {
    const std::size_t shared =
        contract != nullptr ? SHARED_BLOCK_BYTES + sizeof(SensorSourceContract) + contract->held_bytes() : 0;
    return held_value_bytes(name) + shared + record.held_bytes();
  }
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// The sample's `common_sensor_evidence`: canonical name -> entry, in first-recorded order
// (a name once). Built by a step, then stored finished; a later step that adds entries
// extends a copy (the entries are shared pointers, so the copy is cheap).
struct CommonSensorEvidence {
  std::vector<CommonSensorEntry> entries;

  // The evidence a sample holds, ready to extend: its entries when the field holds this
  // record, the members of a mapping it holds (each a record of another shape), else none.
  [[nodiscard]] static CommonSensorEvidence extending(const Evidence& field);
  // The same for a step that stores the extended evidence back: the record is moved out
  // when the field holds it alone (the field is then unset), so its entries are not copied.
  [[nodiscard]] static CommonSensorEvidence extending(Evidence&& field);

  [[nodiscard]] bool empty() const noexcept { return entries.empty(); }
  [[nodiscard]] std::size_t held_bytes() const noexcept { return held_value_bytes(entries); }
  [[nodiscard]] const CommonSensorEntry* find(std::string_view name) const noexcept;
  // The contract of that name; nullptr when absent or of another shape.
  [[nodiscard]] const SensorSourceContract* contract(std::string_view name) const noexcept;

  // Replaces the entry of that name where it stands, or appends it (as a mapping's item
  // assignment does). A name that is a static text is best given as ContractText::kept: it
  // is then held as a view, not copied.
  void set(SensorName name, std::shared_ptr<const SensorSourceContract> contract);
  void set(SensorName name, SensorSourceContract contract);
  void set(SensorName name, Json record);
  void set(SensorName name, Evidence record);

  // {name: entry} in entry order.
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// Result of resolve_generic_xplane_engine_count.
struct GenericXPlaneEngineCount {
  std::int64_t count = 2;  // 1 to MAX_GENERIC_XPLANE_ENGINES
  // "sim/aircraft/engine/acf_num_engines" or "profile_configured_fallback" (static text).
  std::string_view source;
  // The finite count X-Plane reported, used or not; unset when absent or not a finite number.
  std::optional<double> reported;
};

// How many engines the generic X-Plane engine datarefs apply to. The profile is only read,
// never inferred.
// `raw` is the X-Plane payload (dataref name -> value, freshness under "_field_freshness");
// anything that is not a JSON object counts as an empty payload.
[[nodiscard]] GenericXPlaneEngineCount resolve_generic_xplane_engine_count(const Json& raw, std::string_view profile);
// The same with the payload's freshness given; `raw`'s own is not read.
[[nodiscard]] GenericXPlaneEngineCount resolve_generic_xplane_engine_count(const Json& raw,
                                                                           const XPlaneFreshness& freshness,
                                                                           std::string_view profile);

// Turns documented simulator-generic sources, and only those, into canonical evidence.
//
// Lives for one sample. It reads the payload in place (no copy), so the payload must
// outlive the resolver; a payload that is not a JSON object counts as empty.
class CommonSensorResolver {
 public:
  CommonSensorResolver(const Json& raw, std::string_view sim, std::string_view profile);
  CommonSensorResolver(const Json&& raw, std::string_view sim, std::string_view profile) = delete;
  // An X-Plane payload whose freshness is given; `raw`'s own is not read.
  CommonSensorResolver(const Json& raw, const XPlaneFreshness& freshness, std::string_view sim,
                       std::string_view profile);
  CommonSensorResolver(const Json&& raw, const XPlaneFreshness& freshness, std::string_view sim,
                       std::string_view profile) = delete;

  // Runs the resolution of the resolver's simulator ("msfs" or "xplane"; any other key
  // resolves nothing) on the sample and hands the recorded CommonSensorEvidence to the
  // sample's `common_sensor_evidence` (unset when nothing was recorded). The resolver's
  // own record is emptied by the hand-over; a repeated call resolves again from scratch.
  void resolve_into(TelemetrySample& sample);

  [[nodiscard]] const std::string& sim() const { return sim_; }
  [[nodiscard]] const std::string& profile() const { return profile_; }
  // The generic X-Plane engine count of this payload, freshness and profile, when the caller
  // has resolved it already (resolve_generic_xplane_engine_count): not resolved again.
  void set_xplane_engine_count(std::int64_t count) { xplane_engine_count_ = count; }

 private:
  using Sources = std::span<const std::string_view>;
  // Candidate sources of one engine, engine numbered from 1.
  using EngineSources = Sources (*)(std::size_t engine);

  struct Freshness {
    EvidenceFreshness word;
    bool fresh;
  };

  [[nodiscard]] const Json* raw_(std::string_view source) const;  // nullptr when absent
  // The member under exactly `source`; nullptr when none.
  [[nodiscard]] const Json* exact_(std::string_view source) const;
  // Writes the source's label into `label`: the word, and the age where the entry gives
  // one ("fresh:1.234s").
  [[nodiscard]] Freshness freshness_(std::string_view source, ContractText& label) const;
  // The aged label of `word` and `age_sec` (not negative), formatted once a resolution: the
  // sources a datagram brought share their age, so a pass meets only a few. Held as the
  // contract text it is copied into (in place: a copy is one 16-byte move).
  [[nodiscard]] const ContractText& aged_label_(EvidenceFreshness word, double age_sec) const;

  // Decodes a present source's value into `out` (empty before), which stays empty when the
  // value gives none.
  using Decode = void (*)(const Json& value, std::optional<DecodedSourceValue>& out);
  // The source tables, kinds and reasons given here are static texts: contracts keep views.
  template <class T>
  std::optional<T> resolve_(std::string_view name, Sources sources, Decode decode, std::string_view source_kind,
                            std::optional<std::int64_t> engine_index = std::nullopt,
                            std::optional<std::int64_t> gear_index = std::nullopt);
  // resolve_ whatever T is: the selected value, held by the recorded contract; nullptr when none.
  const DecodedSourceValue* resolve_observed_(std::string_view name, Sources sources, Decode decode,
                                              std::string_view source_kind, std::optional<std::int64_t> engine_index,
                                              std::optional<std::int64_t> gear_index);
  void derived_(std::string_view name, bool has_value, std::string_view reason, Sources dependencies,
                bool conflict = false);
  // Records a contract under `name`, a static text (the resolver's names are literals and
  // table entries), held as a view. The names of one resolution are distinct, so an entry is
  // appended without a search.
  void record_(std::string_view name, std::shared_ptr<const SensorSourceContract> contract);
  // A new contract for the resolution under way, made in its block while there is room.
  [[nodiscard]] std::shared_ptr<SensorSourceContract> new_contract_();
  [[nodiscard]] bool in_block_(const SensorSourceContract* contract) const noexcept;
  enum class CandidateKind : std::uint8_t { observed, dependency };
  // Room for `count` candidates in a contract new_contract_ gave (kept from a block's last
  // resolution when it is that room). True when the list already holds `count` candidates of
  // that kind, to be written over where they stand; otherwise it is left empty.
  [[nodiscard]] static bool reserve_candidates_(SensorSourceContract& contract, std::size_t count,
                                                CandidateKind kind);
  // `contract` as `dependent`, a derived contract of this resolution, holds it: between two
  // contracts of the block it is pointed at without a count, since the block would otherwise
  // hold itself; the dependent holds the block, so the dependency lives as long.
  [[nodiscard]] std::shared_ptr<const SensorSourceContract> dependency_(
      const SensorSourceContract& dependent, const std::shared_ptr<const SensorSourceContract>& contract) const;

  void resolve_gear_and_wow_(TelemetrySample& sample, std::span<const Sources, 3> gear_sources,
                             std::span<const Sources, 3> wow_sources, bool percent, std::string_view source_kind,
                             Sources handle_sources);
  void resolve_engines_(TelemetrySample& sample, std::int64_t engine_count, EngineSources reverse_ratio_sources,
                        EngineSources reverse_state_sources, EngineSources anti_ice_sources,
                        std::string_view source_kind, bool percent);
  void resolve_msfs_(TelemetrySample& sample);
  void resolve_xplane_(TelemetrySample& sample);

  const Json* raw_json_;                 // the payload as given
  const Json::object_t* raw_object_;     // nullptr when the payload is not an object
  CaselessIndex caseless_;               // lower-cased keys, the later key winning; built on the first miss
  XPlaneFreshness freshness_map_;  // the payload's freshness
  std::string sim_;
  bool msfs_;  // sim_ is "msfs": asked at every source
  std::string profile_;
  ContractText contract_profile_;  // profile_ as each contract holds it
  CommonSensorEvidence evidence_;  // in first-recorded order
  // The resolution's contracts side by side, tens a sample, where each would otherwise be
  // an allocation of its own; its entries hold them through the block's count. A block its
  // last holder lets go of is kept as it stands for a later resolution, which writes every
  // member of each contract it takes again: a resolution mostly asks the same sensors in the
  // same order, so each candidate list is refilled where it stands instead of freed and made
  // anew. Until then a kept block holds its last resolution's raw values (a few numbers a
  // contract) and nothing else: its dependencies point within the block.
  struct ContractBlock {
    std::vector<SensorSourceContract> contracts;  // never grown past its reserved room
    std::size_t used = 0;  // contracts of the resolution under way; the rest are made anew
  };
  class ContractBlocks;
  std::shared_ptr<ContractBlock> block_;
  std::optional<std::int64_t> xplane_engine_count_;
  mutable std::size_t asks_ = 0;  // sources raw_ was asked for in the resolution under way
  struct AgedLabel {
    EvidenceFreshness word;
    double age_sec;
    ContractText text;
  };
  static constexpr std::size_t kAgedLabels = 8;
  mutable std::array<AgedLabel, kAgedLabels> aged_labels_{};
  mutable std::size_t aged_label_count_ = 0;  // how many above are written
  mutable std::size_t aged_label_next_ = 0;   // the one written over next once all are
  mutable std::size_t aged_label_last_ = 0;   // the one given last: consecutive sources mostly share it
};

// Runs the foundation on one sample: assigns the generic fields of the simulator's step
// and sets `common_sensor_evidence`. `raw` is the adapter's payload (null when there is
// none). Returns the same sample object.
TelemetrySample& apply_common_sensor_foundation(TelemetrySample& sample, const Json& raw, std::string_view sim,
                                                std::string_view profile);
// The same for an X-Plane payload whose freshness is given. `engine_count`, when given, is
// resolve_generic_xplane_engine_count's count for this payload, freshness and profile.
TelemetrySample& apply_common_sensor_foundation(TelemetrySample& sample, const Json& raw,
                                                const XPlaneFreshness& freshness, std::string_view sim,
                                                std::string_view profile,
                                                std::optional<std::int64_t> engine_count = std::nullopt);

// The coverage proven at runtime; a profile does not count as covered merely because it
// is registered.
// {"sim", "profile", "profile_applicable", "sensors"}: one row per recorded entry,
// sorted by name, each row the entry's mapping followed by "name".
[[nodiscard]] Json serialize_common_sensor_coverage(const TelemetrySample& sample);

}  // namespace flyvane_v2::core
