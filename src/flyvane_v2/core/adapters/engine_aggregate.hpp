// The engine aggregate of a sample: the running count, the any/all running flags and the
// coverage flag that every adapter derives from its per-engine running states, and the
// one place that writes them into the sample.
//
// The adapters derive the aggregate by rules of their own, each named here so the
// differences stand side by side (n engines expected, k running states known, r of them
// true, f false):
//   complete coverage (MSFS, X-Crafts E170): the count only once every state is known;
//     any/all decided by any contrary state; coverage when every state is known.
//   generic X-Plane: the count of the known true states as soon as one state is known;
//     coverage also needs exactly n states and n > 0.
//   Felis Tu-154: the count once an engine is seen running or every state is known;
//     all-running and all-off only once every state is known; coverage is the
//     normaliser's own (every channel of every engine).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::adapters {

struct EngineAggregate {
  std::optional<std::int64_t> engines_running_count;
  std::optional<bool> any_engine_running;
  std::optional<bool> all_engines_running;
  std::optional<bool> all_engines_off;
  bool engine_coverage_complete = false;

  [[nodiscard]] bool operator==(const EngineAggregate&) const = default;
};

// Writes the five fields, and engine_count_running as the same value as
// engines_running_count.
void apply_engine_aggregate(core::TelemetrySample& sample, const EngineAggregate& aggregate);

// `running` holds one state per engine, unset where it is not known.
[[nodiscard]] EngineAggregate complete_coverage_engine_aggregate(std::span<const std::optional<bool>> running);
// `running` is the engine evidence's list cut to `engine_count` (it may be shorter).
[[nodiscard]] EngineAggregate generic_xplane_engine_aggregate(std::span<const std::optional<bool>> running,
                                                              std::int64_t engine_count);
[[nodiscard]] EngineAggregate felis_tu154_engine_aggregate(std::span<const std::optional<bool>> running,
                                                           bool coverage_complete);

}  // namespace flyvane_v2::adapters
