#include "flyvane_v2/core/app/poll_stage_profile.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace flyvane_v2::core {
namespace {

constexpr std::int64_t kNsPerMs = 1000000;

// A poll of `ms` milliseconds spent reading the listener.
void timed_poll(PollStageProfile& profile, std::int64_t& now_ns, double ms, bool owned, bool profiled) {
  RuntimeStageCallback& timer = profile.begin_poll();
  ASSERT_EQ(profile.active_timer(), &timer);
  {
    RuntimeStageSpan span = timer.measure("snapshot_status_read");
    now_ns += static_cast<std::int64_t>(ms * kNsPerMs);
  }
  profile.finish_poll(owned, profiled);
}

// A poll another session owned is neither kept nor profiled; one owned by a session that has
// ended is kept for the slow line only; the timer never outlives its poll.
TEST(PollStageProfile, APollCountsOnlyForTheSessionThatOwnedItAndOnlyWhileThatSessionRuns) {
  struct Case {
    bool owned, profiled;
    bool kept;
    std::int64_t profiled_count;
  };
  for (const Case c : {Case{false, false, false, 0}, Case{false, true, false, 0}, Case{true, false, true, 0},
                       Case{true, true, true, 1}}) {
    SCOPED_TRACE(std::to_string(c.owned) + std::to_string(c.profiled));
    auto now_ns = std::make_shared<std::int64_t>(0);
    PollStageProfile profile(250.0, [now_ns] { return *now_ns; });
    timed_poll(profile, *now_ns, 300.0, c.owned, c.profiled);
    EXPECT_EQ(profile.active_timer(), nullptr);
    EXPECT_EQ(profile.last_timing().has_value(), c.kept);
    EXPECT_EQ(profile.profiler().callback_count(), c.profiled_count);
    EXPECT_EQ(profile.last_slow_line().has_value(), c.kept);
  }
}

TEST(PollStageProfile, AFailedFinishStillClosesThePollsTimer) {
  PollStageProfile profile(250.0, [] { return std::int64_t{0}; });
  RuntimeStageCallback& timer = profile.begin_poll();
  RuntimeStageSpan open = timer.measure("rules_audit");
  EXPECT_THROW(profile.finish_poll(true, true), RuntimeStageStateError);
  EXPECT_EQ(profile.active_timer(), nullptr);
  EXPECT_FALSE(profile.last_timing().has_value());
}

// The slow line reads the last kept poll; the summary is written once per flight, and a new
// flight starts from nothing.
TEST(PollStageProfile, TheSlowLineAndTheOneSummaryPerFlight) {
  auto now_ns = std::make_shared<std::int64_t>(0);
  PollStageProfile profile(250.0, [now_ns] { return *now_ns; });
  std::vector<std::string> lines;
  const auto log = [&lines](std::string_view line) { lines.emplace_back(line); };
  profile.emit_summary(log);
  EXPECT_TRUE(lines.empty());  // nothing profiled yet

  timed_poll(profile, *now_ns, 100.0, true, true);
  EXPECT_EQ(profile.last_slow_line(), std::nullopt);  // under the threshold
  timed_poll(profile, *now_ns, 300.0, true, true);
  ASSERT_TRUE(profile.last_slow_line().has_value());
  EXPECT_TRUE(profile.last_slow_line()->starts_with("client_runtime_stage_slow")) << *profile.last_slow_line();
  profile.forget_last_timing();
  EXPECT_EQ(profile.last_slow_line(), std::nullopt);

  profile.emit_summary(log);
  ASSERT_EQ(lines.size(), 9U);
  for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("client_runtime_stage_summary")) << line;
  profile.emit_summary(log);
  EXPECT_EQ(lines.size(), 9U);

  timed_poll(profile, *now_ns, 300.0, true, true);
  profile.reset();
  EXPECT_EQ(profile.profiler().callback_count(), 0);
  EXPECT_FALSE(profile.last_timing().has_value());
  profile.emit_summary(log);
  EXPECT_EQ(lines.size(), 9U);
}

}  // namespace
}  // namespace flyvane_v2::core
