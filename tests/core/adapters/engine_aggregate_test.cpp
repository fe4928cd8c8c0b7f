#include "flyvane_v2/core/adapters/engine_aggregate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::adapters {
namespace {

constexpr std::nullopt_t U = std::nullopt;

EngineAggregate A(std::optional<std::int64_t> count, std::optional<bool> any, std::optional<bool> all,
                  std::optional<bool> off, bool coverage) {
  return EngineAggregate{.engines_running_count = count,
                         .any_engine_running = any,
                         .all_engines_running = all,
                         .all_engines_off = off,
                         .engine_coverage_complete = coverage};
}

// Each adapter's rule over the same running states, so the rows show where they differ.
// The Tu-154 rule is given an incomplete channel coverage; it only passes that through.
TEST(EngineAggregate, RulesSideBySide) {
  struct Row {
    const char* name;
    std::vector<std::optional<bool>> running;
    std::int64_t engine_count;
    EngineAggregate complete_coverage;
    EngineAggregate generic_xplane;
    EngineAggregate felis_tu154;
  };
  const Row rows[] = {
      {"all running",
       {true, true},
       2,
       A(2, true, true, false, true),
       A(2, true, true, false, true),
       A(2, true, true, false, false)},
      {"all off",
       {false, false},
       2,
       A(0, false, false, true, true),
       A(0, false, false, true, true),
       A(0, false, false, true, false)},
      {"one of two",
       {true, false},
       2,
       A(1, true, false, false, true),
       A(1, true, false, false, true),
       A(1, true, false, false, false)},
      // Partial coverage: only the generic X-Plane and Tu-154 rules count, and the Tu-154
      // decides neither all-flag before every state is known.
      {"two running, one unknown",
       {true, true, U},
       3,
       A(U, true, U, false, false),
       A(2, true, U, false, false),
       A(2, true, U, U, false)},
      {"one off, one unknown", {false, U}, 2, A(U, U, false, U, false), A(0, U, false, U, false), A(U, U, U, U, false)},
      {"nothing known", {U, U}, 2, A(U, U, U, U, false), A(U, U, U, U, false), A(U, U, U, U, false)},
      // No engines: complete by the complete-coverage rule, never by the generic X-Plane one.
      {"no engines", {}, 0, A(0, false, U, U, true), A(U, false, U, U, false), A(0, false, true, true, false)},
      // Fewer states than engines: only the generic X-Plane rule looks at the count.
      {"list shorter than the count",
       {true},
       2,
       A(1, true, true, false, true),
       A(1, true, true, false, false),
       A(1, true, true, false, false)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(complete_coverage_engine_aggregate(row.running), row.complete_coverage);
    EXPECT_EQ(generic_xplane_engine_aggregate(row.running, row.engine_count), row.generic_xplane);
    EXPECT_EQ(felis_tu154_engine_aggregate(row.running, false), row.felis_tu154);
  }
  const std::vector<std::optional<bool>> partial{true, U, U};
  EXPECT_TRUE(felis_tu154_engine_aggregate(partial, true).engine_coverage_complete);
}

TEST(EngineAggregate, ApplyWritesEveryFieldAndTheRunningCountTwice) {
  core::TelemetrySample sample("xplane", 1.0);
  apply_engine_aggregate(sample, A(2, true, false, false, true));
  EXPECT_EQ(sample.engines_running_count, 2);
  EXPECT_EQ(sample.engine_count_running, 2);
  EXPECT_EQ(sample.any_engine_running, true);
  EXPECT_EQ(sample.all_engines_running, false);
  EXPECT_EQ(sample.all_engines_off, false);
  EXPECT_EQ(sample.engine_coverage_complete, true);
  // Unset values replace what the sample held.
  apply_engine_aggregate(sample, EngineAggregate{});
  EXPECT_EQ(sample.engines_running_count, std::nullopt);
  EXPECT_EQ(sample.engine_count_running, std::nullopt);
  EXPECT_EQ(sample.any_engine_running, std::nullopt);
  EXPECT_EQ(sample.all_engines_running, std::nullopt);
  EXPECT_EQ(sample.all_engines_off, std::nullopt);
  EXPECT_EQ(sample.engine_coverage_complete, false);
}

}  // namespace
}  // namespace flyvane_v2::adapters
