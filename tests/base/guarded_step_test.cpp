/*
 * Runs steps that return or throw through run_guarded_step and checks that no exception gets out,
 * whatever its type. A failure shows up in three places that must agree: the returned true, one
 * line sent to the sink, and the optional StepFailureCounter. The sink can itself throw or be
 * missing, and the failure must still be returned and counted. log_contained is checked on its own
 * as the same protection for a plain line.
 */
#include "flyvane_v2/base/guarded_step.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace flyvane_v2 {
namespace {

using ::testing::ElementsAre;

// An empty lines list means the step succeeds. That one field therefore gives the expected return
// value, the expected log and the expected count.
struct ThrownKind {
  const char* name;
  std::function<void()> step;
  std::vector<std::string> lines;  // what the sink receives
};

TEST(GuardedStep, LogsWhatTheStepThrowsAsOneFailedSafelyLine) {
  // The out_of_memory text is what bad_alloc::what() returns in the common GCC and Clang
  // libraries; the standard leaves the wording to the implementation.
  const std::vector<ThrownKind> rows = {
      {"returns", [] {}, {}},
      {"standard_exception", [] { throw std::runtime_error("disk gone"); }, {"evidence failed safely: disk gone"}},
      {"empty_message", [] { throw std::logic_error(""); }, {"evidence failed safely: "}},
      {"out_of_memory", [] { throw std::bad_alloc(); }, {"evidence failed safely: std::bad_alloc"}},
      {"not_an_exception", [] { throw 42; }, {"evidence failed safely: unknown error"}},
  };
  for (const ThrownKind& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> lines;
    // The view is copied into an owned string, because the text behind it need not outlive the
    // sink call.
    const LogSink sink = [&](std::string_view line) { lines.emplace_back(line); };
    StepFailureCounter failures;
    EXPECT_EQ(run_guarded_step("evidence", sink, row.step, &failures), !row.lines.empty());
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(failures.total(), row.lines.size());
  }
}

TEST(GuardedStep, ThrowingOrMissingSinkIsContained) {
  const LogSink throwing = [](std::string_view) { throw std::runtime_error("queue closed"); };
  // Throwing an int shows that catching std::exception alone would not contain a sink.
  const LogSink throwing_other = [](std::string_view) { throw 7; };
  for (const LogSink* sink : {&throwing, &throwing_other}) {
    StepFailureCounter failures;
    EXPECT_TRUE(run_guarded_step("capture", *sink, [] { throw std::runtime_error("boom"); }, &failures));
    EXPECT_EQ(failures.total(), 1u);  // counted although the line was lost
    EXPECT_NO_THROW(log_contained(*sink, "a line"));
  }
  StepFailureCounter failures;
  // With no sink there is nowhere to write, yet the failure is still reported and counted.
  EXPECT_TRUE(run_guarded_step("capture", LogSink{}, [] { throw 1; }, &failures));
  EXPECT_EQ(failures.total(), 1u);
  EXPECT_TRUE(run_guarded_step("capture", LogSink{}, [] { throw 1; }));  // no counter either
}

TEST(GuardedStep, CounterKeepsTotalAndRestartsConsecutiveOnSuccess) {
  std::vector<std::string> lines;
  const LogSink sink = [&](std::string_view line) { lines.emplace_back(line); };
  StepFailureCounter failures;
  const auto fail = [] { throw std::runtime_error("x"); };
  const auto pass = [] {};
  (void)run_guarded_step("a", sink, fail, &failures);
  (void)run_guarded_step("b", sink, fail, &failures);
  EXPECT_EQ(failures.total(), 2u);
  // Both numbers belong to the counter, not to a step name: "a" and "b" together make two in a
  // row.
  EXPECT_EQ(failures.consecutive(), 2u);
  (void)run_guarded_step("c", sink, pass, &failures);
  EXPECT_EQ(failures.total(), 2u);
  // One success clears only the consecutive count. The next failure then gives a total of 3 and a
  // run of 1.
  EXPECT_EQ(failures.consecutive(), 0u);
  (void)run_guarded_step("d", sink, fail, &failures);
  EXPECT_EQ(failures.total(), 3u);
  EXPECT_EQ(failures.consecutive(), 1u);
  EXPECT_THAT(lines, ElementsAre("a failed safely: x", "b failed safely: x", "d failed safely: x"));
}

TEST(GuardedStep, LogContainedPassesTheLineAsIs) {
  std::vector<std::string> lines;
  // No prefix or suffix is added here; the "failed safely" wording is part of the caller's text.
  log_contained([&](std::string_view line) { lines.emplace_back(line); }, "X-Plane profile load failed safely: a");
  log_contained(LogSink{}, "dropped");
  EXPECT_THAT(lines, ElementsAre("X-Plane profile load failed safely: a"));
}

}  // namespace
}  // namespace flyvane_v2
