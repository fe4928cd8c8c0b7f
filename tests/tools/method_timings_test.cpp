// The method timings over a small target whose operations open timing scopes as the main
// window's do, on a clock the test advances.
#include "flyvane_v2/tools/method_timings.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace flyvane_v2::tools {
namespace {

constexpr std::array<std::string_view, 3> OPERATIONS = {"_outer", "_inner", "_other"};

struct Target {
  std::shared_ptr<core::OperationTimingSlot> slot = std::make_shared<core::OperationTimingSlot>();
  double* clock = nullptr;

  void inner(double cost) {
    const core::OperationTimingScope timed(*slot, 1);
    *clock += cost;
  }
  void outer() {
    const core::OperationTimingScope timed(*slot, 0);
    *clock += 0.002;
    inner(0.003);  // a call the target makes on itself
  }
  int failing() {
    const core::OperationTimingScope timed(*slot, 1);
    *clock += 0.004;
    throw std::runtime_error("render failed");
  }
  void other() { const core::OperationTimingScope timed(*slot, 2); }
};

TEST(MethodTimings, NestedCallsCountInBothRowsAndFailuresPassThroughCounted) {
  double now = 100.0;
  Target target{.clock = &now};
  MethodTimings timings(target.slot, OPERATIONS, {"_outer", "_inner"}, [&] { return now; });

  const MethodTimings::Totals start = timings.snapshot();
  ASSERT_EQ(start.size(), 2u);
  EXPECT_EQ(start[0].first, "_outer");
  EXPECT_EQ(start[0].second, (MethodTimings::Row{0, 0.0}));

  target.outer();
  bool failed = false;
  try {
    (void)target.failing();
  } catch (const std::runtime_error& error) {
    failed = true;
    EXPECT_STREQ(error.what(), "render failed");  // the same failure reaches the caller
  }
  EXPECT_TRUE(failed);
  target.other();  // not among the names: nothing counted anywhere

  const MethodTimings::Totals after = timings.totals();
  EXPECT_EQ(after[0].second.calls, 1);
  EXPECT_NEAR(after[0].second.ms, 5.0, 1e-6);  // inclusive of the inner call
  EXPECT_EQ(after[1].second.calls, 2);
  EXPECT_NEAR(after[1].second.ms, 7.0, 1e-6);  // 3 ms returned + 4 ms until the failure

  // The snapshot taken before is unchanged; the delta against it is the growth.
  EXPECT_EQ(start[1].second.calls, 0);
  const auto grown = timings.delta(start);
  ASSERT_EQ(grown.size(), 2u);
  EXPECT_EQ(grown[1].name, "_inner");
  EXPECT_EQ(grown[1].calls, 2);
  EXPECT_NEAR(grown[1].ms, 7.0, 1e-6);

  // Against a snapshot taken just before, an uncalled name gives zeros.
  const MethodTimings::Totals mark = timings.snapshot();
  target.inner(0.001);
  const auto step = timings.delta(mark);
  EXPECT_EQ(step[0].calls, 0);
  EXPECT_EQ(step[0].ms, 0.0);
  EXPECT_EQ(step[1].calls, 1);
  EXPECT_NEAR(step[1].ms, 1.0, 1e-6);
  EXPECT_THROW((void)timings.delta({{"_outer", {}}}), std::invalid_argument);
}

TEST(MethodTimings, UnknownOrRepeatedNamesRefuseAndAnEndedTimingDetaches) {
  double now = 0.0;
  Target target{.clock = &now};
  try {
    MethodTimings bad(target.slot, OPERATIONS, {"_outer", "_missing"});
    FAIL() << "a missing name must end construction";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("_missing"), std::string::npos);
  }
  EXPECT_THROW(MethodTimings(target.slot, OPERATIONS, {"_inner", "_inner"}), std::invalid_argument);
  EXPECT_EQ(target.slot->sink, nullptr);
  {
    MethodTimings timings(target.slot, OPERATIONS, {"_inner"}, [&] { return now; });
    EXPECT_EQ(target.slot->sink, &timings);
  }
  EXPECT_EQ(target.slot->sink, nullptr);
  target.outer();  // untimed again, and no report to rows that are gone
}

}  // namespace
}  // namespace flyvane_v2::tools
