// One pure builder turns the raw engine values of one packet into a typed record that
// says per engine (at most four) whether it runs, which signals contradict each other
// and whether the picture may be trusted. The SOP rules read its verdicts only when
// `reliable` is exactly true. The record is written as JSON only where a sample leaves
// the pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// EngineStateEvidence holds the members adapters add as a Json object.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/contract_text.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"
#include "flyvane_v2/core/telemetry/kept_freshness_entry.hpp"

namespace flyvane_v2::core {

inline constexpr std::int64_t MAX_ENGINE_EVIDENCE_ENGINES = 4;
inline constexpr std::string_view SELECTED_SOURCE_FRESHNESS_KEY = "selected_source_freshness_by_engine";
inline constexpr double RUNNING_SPOOL_THRESHOLD_PCT = 8.0;  // N2 or N1 at or above: supports running
inline constexpr double OFF_SPOOL_THRESHOLD_PCT = 3.0;      // every present spool at or below: supports off
// The fuel-flow thresholds carry no unit: they apply to whatever unit the source delivers.
inline constexpr double FUEL_FLOW_RUNNING_THRESHOLD = 5.0;  // strictly above: supports running
inline constexpr double FUEL_FLOW_OFF_THRESHOLD = 1.0;      // at or below: supports off
inline constexpr std::string_view FUEL_FLOW_STATE_AUTHORITY_SECONDARY = "secondary_support";
inline constexpr std::string_view FUEL_FLOW_STATE_AUTHORITY_DIAGNOSTIC_ONLY = "diagnostic_only";

// Alias names of one quantity for engine n (1-based), in the order the reader tries them.
// The names must outlive the call to build_engine_state_evidence (a table built once).
using EngineAliasFunction = std::function<std::span<const std::string>(std::int64_t engine)>;
// The caller's reader over its own payload: the first available alias wins by the
// caller's rules. Returns the raw value (pointing into the payload, valid for the call)
// or nullptr for none.
using EngineValueReader = std::function<const Json*(std::span<const std::string> aliases)>;

// The quantities the builder reads of each engine, in the order it reads them.
enum class EngineQuantity : std::uint8_t { running, combustion, n1, n2, fuel_flow, starter };
// A reader that knows where each engine's quantities stand in its payload: the raw value
// (pointing into the payload, valid for the call) or nullptr for none. It spares a reader
// that keeps its selections per engine and channel the search for which list it was given.
using EngineQuantityReader = std::function<const Json*(std::int64_t engine, EngineQuantity quantity)>;

// The builder's arguments by name; the last five have defaults.
struct EngineStateEvidenceInputs {
  std::string source;                             // echoed, e.g. "msfs_generic"
  std::optional<std::int64_t> engine_count;       // clamped to 0..4
  std::optional<std::int64_t> running_count_hint; // reported when no engine yields a verdict
  EngineAliasFunction running_aliases;
  EngineAliasFunction combustion_aliases;
  EngineAliasFunction n1_aliases;         // percent
  EngineAliasFunction n2_aliases;         // percent
  EngineAliasFunction fuel_flow_aliases;  // the source's own unit
  EngineAliasFunction starter_aliases;
  EngineValueReader get;
  // Exactly "secondary_support" lets fuel flow support the verdict; anything else is
  // "diagnostic_only".
  std::optional<std::string> fuel_flow_state_authority = std::string(FUEL_FLOW_STATE_AUTHORITY_DIAGNOSTIC_ONLY);
  // A static text (ContractText::kept) is held by the record as its view, not copied per engine.
  std::optional<ContractText> fuel_flow_state_authority_reason;
  bool combustion_authoritative = false;  // piston engines: the combustion flag alone decides
  std::optional<std::string> engine_semantics;
  // When set, read instead of the alias functions and `get`.
  EngineQuantityReader read = nullptr;
};

// Which raw quantities an engine delivered at all.
#define FLYVANE_ENGINE_RAW_PRESENCE_MEMBERS(X) \
  X(bool, has_running_flag)                    \
  X(bool, has_combustion)                      \
  X(bool, has_n1)                              \
  X(bool, has_n2)                              \
  X(bool, has_fuel_flow)                       \
  X(bool, has_starter)

struct EngineRawPresence {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_ENGINE_RAW_PRESENCE_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_ENGINE_RAW_PRESENCE_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// Engine 1 first; written as {"1": presence, "2": ...}.
struct EngineRawPresenceByEngine {
  std::vector<EngineRawPresence> engines;
  [[nodiscard]] std::size_t held_bytes() const noexcept { return held_value_bytes(engines); }
  [[nodiscard]] Json to_json() const;
};

// The builder's members in JSON key order. Per-engine lists hold one element per engine.
#define FLYVANE_ENGINE_STATE_EVIDENCE_MEMBERS(X)                                                            \
  X(std::string, source)                                                                                    \
  X(std::optional<std::int64_t>, engine_count) /* the builder's is set; an adapter may unset it */         \
  X(std::optional<std::int64_t>, running_count)                                                             \
  X(std::vector<std::optional<bool>>, running_by_engine)                                                    \
  X(std::vector<std::optional<bool>>, combustion_by_engine)                                                 \
  X(std::vector<std::optional<double>>, n1_pct_by_engine) /* percent, rounded to 3 places */                \
  X(std::vector<std::optional<double>>, n2_pct_by_engine) /* percent, rounded to 3 places */                \
  X(std::vector<std::optional<double>>, fuel_flow_by_engine) /* the source's unit, rounded to 3 places */   \
  X(std::string_view, fuel_flow_state_authority) /* static text: secondary_support or diagnostic_only */   \
  X(std::vector<std::optional<bool>>, fuel_flow_state_evidence_accepted_by_engine)                          \
  X(std::vector<ContractText>, fuel_flow_state_evidence_reason_by_engine) /* the builder's words kept */    \
  X(EvidenceConfidence, fuel_flow_state_evidence_confidence)                                                \
  X(bool, fuel_flow_operational_threshold_proven)                                                           \
  X(bool, fuel_flow_authority_used)                                                                         \
  X(std::string, engine_semantics)                                                                          \
  X(std::string_view, running_authority) /* static text */                                                  \
  X(bool, turbine_n1_applicable)                                                                            \
  X(bool, turbine_n2_applicable)                                                                            \
  X(bool, turbine_spool_ignored_for_running)                                                                \
  X(std::string_view, authority_correction_version) /* static text */                                       \
  X(std::vector<std::string>, contradictions)                                                               \
  X(std::vector<std::optional<bool>>, starter_by_engine)                                                    \
  X(std::optional<bool>, reliable)                                                                          \
  X(ContractText, reliability_reason) /* the builder's words kept */                                        \
  X(EngineRawPresenceByEngine, raw_limited)

// The sample's `engine_state_evidence`: the builder's members, then the members the
// adapter adds (its provenance and coverage keys, in the order it adds them).
struct EngineStateEvidence {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_ENGINE_STATE_EVIDENCE_MEMBERS)
  Json added;  // null, or an object whose keys are none of the builder's; see also share_added

  // The builder's members, the added ones and the freshness list (a shared block of added
  // members is its maker's to count, as any shared value).
  [[nodiscard]] std::size_t held_bytes() const noexcept {
    return FLYVANE_HELD_BYTES_OF(FLYVANE_ENGINE_STATE_EVIDENCE_MEMBERS) + held_value_bytes(added) +
           held_value_bytes(selected_source_freshness_);
  }

  // Sets an added member where it stands, or appends it. `key` is none of the builder's.
  void add(std::string_view key, Json value);
  // Appends the members of `members`, an object whose keys are none of the builder's nor
  // added so far, as one immutable block that this record shares rather than copies: an
  // adapter whose added members repeat packet after packet hands every record the same
  // block. A later add or freshness entry of a key in the block copies it into `added` first.
  void share_added(std::shared_ptr<const Json> members);
  // The added member `key` (in `added` or the shared block); nullptr when there is none.
  [[nodiscard]] const Json* added_member(std::string_view key) const;
  // The added member SELECTED_SOURCE_FRESHNESS_KEY: one freshness entry per engine (none
  // a null), kept as a list of its own rather than in the added JSON, so a typed map's
  // records are held, not written out. Set where it stands, or appended after the added
  // members so far; later added members follow it.
  void set_selected_source_freshness(std::vector<KeptFreshnessEntry> entries);

  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
  // The member `key` of to_json(), written alone; null when the form has none.
  [[nodiscard]] Json member_json(std::string_view key) const;

 private:
  [[nodiscard]] Json builder_members_json() const;
  // Calls own(key, value) for each member of `added`, freshness() and shared(members) where
  // those stand among them, in written order.
  template <class Own, class Freshness, class Shared>
  void for_each_added_(Own&& own, Freshness&& freshness, Shared&& shared) const;
  // Copies the shared block into `added` where it stands and lets go of it.
  void unshare_added_();
  [[nodiscard]] Json selected_source_freshness_json() const;
  void write_selected_source_freshness(pyjson::TextWriter& writer) const;

  std::optional<std::vector<KeptFreshnessEntry>> selected_source_freshness_;
  std::size_t selected_source_freshness_at_ = 0;  // how many added members stand before it
  std::shared_ptr<const Json> shared_added_;       // an object, or null
  std::size_t shared_added_at_ = 0;                // how many added members stand before it
  bool freshness_before_shared_ = false;           // where both stand at one place
};

// Which key each channel of each engine is read from: {channel: [key or null per engine]}
// in channel order. Keys and channel names are static texts (alias and name tables built
// at compile time), so the record holds views and costs no allocation.
struct EngineChannelSources {
  static constexpr std::size_t MAX_CHANNELS = 6;
  std::array<std::string_view, MAX_CHANNELS> names{};
  std::array<std::array<std::optional<std::string_view>, MAX_ENGINE_EVIDENCE_ENGINES>, MAX_CHANNELS> sources{};
  std::size_t channels = 0;
  std::size_t engines = 0;

  // The channel's keys, engine 1 first.
  [[nodiscard]] std::span<const std::optional<std::string_view>> of(std::size_t channel) const noexcept {
    return std::span<const std::optional<std::string_view>>(sources[channel]).first(engines);
  }
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// The generic X-Plane engine arrays' `engine_diagnostics`, in JSON key order. Steps of an
// add-on that extend the diagnostics (Tu-154, E170) extend its mapping form.
#define FLYVANE_XPLANE_ENGINE_DIAGNOSTICS_MEMBERS(X)                                           \
  X(std::optional<double>, reported_engine_count) /* finite, else unset */                     \
  X(std::int64_t, applicable_engine_count)                                                     \
  X(std::string, engine_count_source)                                                          \
  X(std::int64_t, observed_channel_count)                                                      \
  X(std::vector<std::int64_t>, missing_channel_indices)                                        \
  X(std::vector<std::int64_t>, ignored_extra_indices)                                          \
  X(EngineChannelSources, source_by_field)                                                     \
  X(std::vector<KeptFreshnessEntry>, running_source_freshness_by_engine) /* null where none */ \
  X(bool, coverage_complete)

struct XPlaneEngineDiagnostics {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_XPLANE_ENGINE_DIAGNOSTICS_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_XPLANE_ENGINE_DIAGNOSTICS_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// The generic X-Plane engine arrays' `engine_start_evidence`, in JSON key order.
#define FLYVANE_XPLANE_ENGINE_START_EVIDENCE_MEMBERS(X)                                          \
  X(Json, starter_by_engine) /* the engine state's starter flags, or a caller mapping's list */  \
  X(std::vector<std::optional<std::string_view>>, source_by_engine) /* static texts */           \
  X(bool, diagnostics_only)

struct XPlaneEngineStartEvidence {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_XPLANE_ENGINE_START_EVIDENCE_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_XPLANE_ENGINE_START_EVIDENCE_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// The MSFS engine normalisation's `engine_diagnostics`, in JSON key order.
#define FLYVANE_MSFS_ENGINE_DIAGNOSTICS_MEMBERS(X)                                                 \
  X(std::optional<double>, reported_engine_count)                                                  \
  X(std::optional<std::int64_t>, applicable_engine_count)                                          \
  X(std::optional<std::string_view>, engine_count_source) /* static text: the engine count key */  \
  X(std::int64_t, transported_channel_capacity)                                                    \
  X(std::int64_t, observed_channel_count)                                                          \
  X(std::vector<std::int64_t>, missing_channel_indices)                                            \
  X(std::vector<std::int64_t>, ignored_extra_indices)                                              \
  X(std::optional<std::vector<std::optional<std::string>>>, running_source_by_engine)               \
  X(bool, coverage_complete)                                                                       \
  X(std::string_view, coverage_status) /* static text */                                          \
  X(std::optional<std::string>, invalid_count_reason)                                              \
  X(std::string_view, engine_semantics)  /* static text */                                         \
  X(std::string_view, running_authority) /* static text */                                         \
  X(bool, turbine_n1_applicable)                                                                   \
  X(bool, turbine_n2_applicable)

struct MsfsEngineDiagnostics {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_MSFS_ENGINE_DIAGNOSTICS_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_MSFS_ENGINE_DIAGNOSTICS_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// Calls, per engine in ascending order and quantity by quantity (running, combustion, N1,
// N2, fuel flow, starter), the alias function and then `get` with its names, or `read`
// alone when it is set; nothing else is called. Errors thrown by the callables reach the caller. An unset alias function
// gives no names; an unset reader gives none. Numbers may arrive as numbers or numeric
// text; booleans, NaN and infinities count as absent.
[[nodiscard]] EngineStateEvidence build_engine_state_evidence(const EngineStateEvidenceInputs& inputs);
// The same written over `record`, a default one (a member its owner fills in place).
void build_engine_state_evidence(EngineStateEvidence& record, const EngineStateEvidenceInputs& inputs);

}  // namespace flyvane_v2::core
