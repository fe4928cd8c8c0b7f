// The test programs' main: a skip that is not a listed child role fails its program.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_child.hpp"

namespace flyvane_v2::test {
namespace {

constexpr const char* kSkipRole = "FLYVANE_TEST_SKIP_ROLE";

// The child half of the test below; run on its own (no role) it has nothing to do.
TEST(TestMainSkip, ChildSkipsInItsRole) {
  if (std::getenv(kSkipRole) != nullptr) GTEST_SKIP() << "the one reason this child gives";
}

TEST(TestMainSkip, AnUnlistedSkipFailsTheProgramWithItsReason) {
  const TempDir dir("flyvane_skip_child");
  const auto log = dir / "child.log";
  const pid_t child = spawn_test_child("TestMainSkip.ChildSkipsInItsRole", {{kSkipRole, "1"}}, log);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string output = read_file(log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
  EXPECT_NE(output.find("skipped, and a skip fails the run"), std::string::npos) << output;
  EXPECT_NE(output.find("the one reason this child gives"), std::string::npos) << output;
  EXPECT_NE(output.find("[  FAILED  ] TestMainSkip.ChildSkipsInItsRole"), std::string::npos) << output;
}

}  // namespace
}  // namespace flyvane_v2::test
