#include "flyvane_v2/core/listeners/repeated_log_lines.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace flyvane_v2::core {
namespace {

const std::string kDeep = "MSFS UDP packet ignored: invalid JSON (Nesting deeper than 256 levels).";
const std::string kRoot = "MSFS UDP packet ignored: JSON root must be an object.";

// A flood at 16 datagrams a second: the first line as it is, then one line a second that
// names how many came since, and the count of the last, unfinished second told when the
// stream goes quiet.
TEST(RepeatedLogLines, AFloodGivesTheFirstLineThenOneCountedLineASecond) {
  RepeatedLogLines lines;
  std::vector<std::string> written;
  for (int i = 0; i < 40; ++i) {
    if (auto line = lines.admit(kDeep, 100.0 + i / 16.0)) written.push_back(*line);
  }
  EXPECT_EQ(written, (std::vector<std::string>{kDeep, kDeep + " (repeated 16 times in 1.0 s)",
                                               kDeep + " (repeated 16 times in 1.0 s)"}));
  EXPECT_TRUE(lines.holding()) << "the last 7 wait for their second";
  EXPECT_EQ(lines.take_due(102.9), std::vector<std::string>{}) << "not a second since the last line";
  EXPECT_EQ(lines.take_due(103.0), std::vector<std::string>{kDeep + " (repeated 7 times in 1.0 s)"});
  EXPECT_FALSE(lines.holding());
  EXPECT_EQ(lines.take_due(110.0), std::vector<std::string>{});
  // After a quiet second the line is written as it is again.
  EXPECT_EQ(lines.admit(kDeep, 104.5), kDeep);
}

TEST(RepeatedLogLines, EachReasonKeepsItsOwnCountAndTheEndOfARunTellsEveryCount) {
  RepeatedLogLines lines;
  EXPECT_EQ(lines.admit(kDeep, 10.0), kDeep);
  EXPECT_EQ(lines.admit(kRoot, 10.1), kRoot) << "another reason is not held by the first";
  EXPECT_EQ(lines.admit(kDeep, 10.2), std::nullopt);
  EXPECT_EQ(lines.admit(kRoot, 10.3), std::nullopt);
  EXPECT_EQ(lines.admit(kRoot, 10.4), std::nullopt);
  EXPECT_EQ(lines.take_due(10.5, /*all=*/true),
            (std::vector<std::string>{kRoot + " (repeated 2 times in 0.4 s)", kDeep + " (repeated 1 time in 0.5 s)"}));
  EXPECT_EQ(lines.admit(kDeep, 10.6), kDeep) << "a new run starts afresh";
}

TEST(RepeatedLogLines, BeyondItsBoundANewLineIsWrittenUntracked) {
  RepeatedLogLines lines(1.0, 2);
  EXPECT_EQ(lines.admit("a", 0.0), "a");
  EXPECT_EQ(lines.admit("b", 0.0), "b");
  EXPECT_EQ(lines.admit("c", 0.1), "c");
  EXPECT_EQ(lines.admit("c", 0.2), "c") << "not tracked, so never held";
  EXPECT_EQ(lines.admit("a", 0.3), std::nullopt) << "the tracked ones stay held";
  // Once a tracked line's second has passed with nothing held, its place is free again.
  EXPECT_EQ(lines.admit("b", 5.0), "b");
  EXPECT_EQ(lines.take_due(5.0), std::vector<std::string>{"a (repeated 1 time in 5.0 s)"});
  EXPECT_EQ(lines.admit("d", 6.5), "d");
  EXPECT_EQ(lines.admit("d", 6.6), std::nullopt) << "tracked in a freed place";
}

}  // namespace
}  // namespace flyvane_v2::core
