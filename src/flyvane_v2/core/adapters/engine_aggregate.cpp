/*
 * Reduces a list of per-engine running states, where unset means unknown, to the aggregate fields
 * of a sample. Each rule function counts the list with tally, then sets the optional results its
 * rule can prove and leaves the others unset. apply_engine_aggregate copies a finished result into
 * the sample, unset values included, so older values there are replaced.
 */
#include "flyvane_v2/core/adapters/engine_aggregate.hpp"

#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::adapters {
namespace {

struct Tally {
  std::int64_t total = 0;
  std::int64_t known = 0;
  std::int64_t on = 0;
  std::int64_t off = 0;
};

// known is on plus off, and total minus known is the number of unset states.
Tally tally(std::span<const std::optional<bool>> running) {
  Tally out;
  out.total = static_cast<std::int64_t>(running.size());
  for (const auto& state : running) {
    if (!state) continue;
    ++out.known;
    ++(*state ? out.on : out.off);
  }
  return out;
}

}  // namespace

void apply_engine_aggregate(core::TelemetrySample& sample, const EngineAggregate& aggregate) {
  sample.engines_running_count = aggregate.engines_running_count;
  sample.engine_count_running = aggregate.engines_running_count;
  sample.any_engine_running = aggregate.any_engine_running;
  sample.all_engines_running = aggregate.all_engines_running;
  sample.all_engines_off = aggregate.all_engines_off;
  sample.engine_coverage_complete = aggregate.engine_coverage_complete;
}

EngineAggregate complete_coverage_engine_aggregate(std::span<const std::optional<bool>> running) {
  const Tally t = tally(running);
  // An empty list counts as complete: the count is 0 and any-running false, but both all-flags
  // stay unset. {true, unset, false} gives no count, any-running true and both all-flags false.
  const bool complete = t.known == t.total;
  EngineAggregate out;
  out.engine_coverage_complete = complete;
  if (complete) out.engines_running_count = t.on;
  if (t.on > 0) {
    out.any_engine_running = true;
  } else if (complete) {
    out.any_engine_running = false;
  }
  if (complete && t.total > 0 && t.off == 0) {
    out.all_engines_running = true;
  } else if (t.off > 0) {
    out.all_engines_running = false;
  }
  if (complete && t.total > 0 && t.on == 0) {
    out.all_engines_off = true;
  } else if (t.on > 0) {
    out.all_engines_off = false;
  }
  return out;
}

EngineAggregate generic_xplane_engine_aggregate(std::span<const std::optional<bool>> running,
                                                std::int64_t engine_count) {
  const Tally t = tally(running);
  EngineAggregate out;
  // An aircraft without any tracked engine never has complete coverage.
  out.engine_coverage_complete = t.known == t.total && t.total == engine_count && engine_count > 0;
  if (t.known > 0) out.engines_running_count = t.on;
  // A false answer compares with the expected count, so a list shorter than engine_count does not
  // prove that no engine runs.
  if (t.on > 0) {
    out.any_engine_running = true;
  } else if (t.known == engine_count) {
    out.any_engine_running = false;
  }
  if (t.total > 0 && t.on == t.total) {
    out.all_engines_running = true;
  } else if (t.off > 0) {
    out.all_engines_running = false;
  }
  if (t.total > 0 && t.known == t.total && t.on == 0) {
    out.all_engines_off = true;
  } else if (t.on > 0) {
    out.all_engines_off = false;
  }
  return out;
}

EngineAggregate felis_tu154_engine_aggregate(std::span<const std::optional<bool>> running, bool coverage_complete) {
  const Tally t = tally(running);
  const bool all_known = t.known == t.total;
  EngineAggregate out;
  out.engine_coverage_complete = coverage_complete;
  if (t.on > 0) {
    out.any_engine_running = true;
  } else if (all_known) {
    out.any_engine_running = false;
  }
  // One contrary state does not decide here: {true, unset, false} leaves both all-flags unset,
  // while the count below becomes 1.
  if (all_known) {
    out.all_engines_running = t.on == t.total;
    out.all_engines_off = t.on == 0;
  }
  if (t.on > 0) {
    out.engines_running_count = t.on;
  } else if (all_known) {
    out.engines_running_count = 0;
  }
  return out;
}

}  // namespace flyvane_v2::adapters
