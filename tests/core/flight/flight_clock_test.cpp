// The flight clock's rules: what the stop adds to the time flown and does to the flags, and
// what the runtime line shows (the clock is read only while a running segment has a start).
#include "flyvane_v2/core/flight/flight_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace flyvane_v2::core {
namespace {

TEST(FlightClock, RuntimeTextCountsWholeSecondsPastNinetyNineHoursAndZeroForNoFigure) {
  const std::pair<double, const char*> runtimes[] = {{0.0, "00:00:00"},    {59.99, "00:00:59"},
                                                     {3661.0, "01:01:01"}, {360000.0, "100:00:00"},
                                                     {-5.0, "00:00:00"},   {std::nan(""), "00:00:00"}};
  for (const auto& [sec, expected] : runtimes) EXPECT_EQ(format_runtime(sec), expected) << sec;
}

TEST(FlightClock, TheStopAddsTheRunningSegmentNeverNegativeKeepsItsWallTimeAndMarksTheFlightCompleted) {
  struct Row {
    const char* name;
    std::optional<double> started_mono;
    double now;
    double elapsed_after;
  };
  const Row rows[] = {
      {"a segment of 300 s after 60 s flown", 100.0, 400.0, 360.0},
      {"a clock that went back", 100.0, 90.0, 60.0},
      {"no segment start", std::nullopt, 400.0, 60.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlightClock clock;
    clock.set(row.started_mono, "2026-12-19T20:00:00Z", 60.0);
    clock.set_running(true);
    clock.set_flags(true, false);
    clock.stop(row.now);
    EXPECT_FALSE(clock.running());
    EXPECT_FALSE(clock.active());
    EXPECT_TRUE(clock.completed());
    clock.mark_not_completed();
    EXPECT_FALSE(clock.completed());
    EXPECT_EQ(clock.started_mono(), std::nullopt);
    EXPECT_EQ(clock.started_utc(), "2026-12-19T20:00:00Z");
    EXPECT_EQ(clock.elapsed_sec(), row.elapsed_after);
  }
}

TEST(FlightClock, TheRuntimeLineShowsTheRunningSegmentOrTheTimeFlown) {
  int reads = 0;
  const auto now = [&reads] {
    ++reads;
    return 250.0;
  };
  FlightClock clock;
  clock.set(100.0, std::nullopt, 60.0);
  EXPECT_EQ(clock.shown_elapsed_sec(now), 60.0);  // not running
  clock.set_running(true);
  EXPECT_EQ(clock.shown_elapsed_sec(now), 150.0);  // the segment alone, as the line has always shown it
  clock.set(std::nullopt, std::nullopt, 60.0);
  EXPECT_EQ(clock.shown_elapsed_sec(now), 60.0);
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace flyvane_v2::core
