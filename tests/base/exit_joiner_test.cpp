#include "flyvane_v2/base/exit_joiner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace flyvane_v2 {
namespace {

TEST(ExitJoiner, WaitsForEveryCloseAndLeavesOnlyAnOverdueOneBehind) {
  ExitJoiner joiner;
  std::atomic<bool> finished{false};
  // The overdue close outlives the wait, so what it waits on is shared, not on this stack.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
  };
  auto gate = std::make_shared<Gate>();
  joiner.start("facilitydata_diagnostic_shutdown", [&] { finished = true; }, 60.0);
  // A close that never ends within its bound: the wait gives up on it after the bound.
  joiner.start("flyvane_nav_shutdown", [gate] {
    std::unique_lock lock(gate->mutex);
    gate->cv.wait(lock, [&] { return gate->release; });
  }, 0.05);
  EXPECT_EQ(joiner.pending_names(),
            (std::vector<std::string>{"facilitydata_diagnostic_shutdown", "flyvane_nav_shutdown"}));
  EXPECT_EQ(joiner.join_all(), std::vector<std::string>{"flyvane_nav_shutdown"});
  EXPECT_TRUE(finished);
  EXPECT_TRUE(joiner.pending_names().empty());
  {
    const std::lock_guard lock(gate->mutex);
    gate->release = true;
  }
  gate->cv.notify_all();
  EXPECT_TRUE(joiner.join_all().empty());
}

}  // namespace
}  // namespace flyvane_v2
