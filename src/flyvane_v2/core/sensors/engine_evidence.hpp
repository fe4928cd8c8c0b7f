// One pure builder turns the raw engine values of one packet into a JSON-ready record
// that says per engine (at most four) whether it runs, which signals contradict each
// other and whether the picture may be trusted. The SOP rules read its verdicts only
// when `reliable` is exactly true.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

inline constexpr std::int64_t MAX_ENGINE_EVIDENCE_ENGINES = 4;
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

// The builder's arguments by name; the last four have defaults.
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
  std::optional<std::string> fuel_flow_state_authority_reason;
  bool combustion_authoritative = false;  // piston engines: the combustion flag alone decides
  std::optional<std::string> engine_semantics;
};

// Calls, per engine in ascending order and quantity by quantity (running, combustion, N1,
// N2, fuel flow, starter), the alias function and then `get` with its names; nothing else
// is called. Errors thrown by the callables reach the caller. An unset alias function
// gives no names; an unset reader gives none. Numbers may arrive as numbers or numeric
// text; booleans, NaN and infinities count as absent.
[[nodiscard]] Json build_engine_state_evidence(const EngineStateEvidenceInputs& inputs);

}  // namespace flyvane_v2::core
