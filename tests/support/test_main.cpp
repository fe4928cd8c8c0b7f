// The main of every test program. A skipped test fails: a test that does not run where CI
// runs it hides the fault it was written for, and a run that skips still reads as green.
//
// The only skips allowed are the child roles listed below: tests whose body runs only in a
// child process that another test of the same program starts (spawn_test_child), and that
// skip when the program runs them on their own. A test joins the list only for that reason.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct ChildRole {
  std::string_view test;  // suite.name
  std::string_view why;
};

constexpr ChildRole kChildRoles[] = {
    {"RuntimeBaseDir.ChildPrintsBaseDir",
     "the program started through a link by RuntimeBaseDir.ExecutableStartedThroughALinkAnswersWithTheTargetsFolder"},
    {"FinishDeliveryEndToEnd.ChildStopsAFlightAndWaitsForItsKill",
     "the client that FinishDeliveryEndToEnd.AFinishHeldWhenTheClientIsKilledIsDeliveredOnceAfterTheRestart kills"},
    {"FlightEndToEnd.MsfsFlightStartedFromTheWindow",
     "one of the MSFS flights FlightEndToEnd.AllFlightsFromTheWindow flies side by side"},
    {"FlightEndToEnd.XPlaneFlightStartedAndStoppedFromTheWindow",
     "one of the X-Plane flights FlightEndToEnd.AllFlightsFromTheWindow flies"},
    {"ForensicLease.ChildHoldsTheLeaseUntilKilled",
     "the lease holder that ForensicLease.ExcludesOtherProcessesUntilTheHolderDies kills"},
    {"SignedUpdateFloor.ChildHoldsTheLockUntilKilled",
     "the floor lock holder that SignedUpdateFloor.TheLockExcludesAnotherHolder kills"},
    {"NavEvidenceWorker.ChildRecordsUntilKilled",
     "the recording client that NavEvidenceWorker.KilledRecorderLeavesAReadableFlight kills"},
};

bool is_child_role(const testing::TestInfo& info) {
  const std::string name = std::string(info.test_suite_name()) + "." + info.name();
  for (const ChildRole& role : kChildRoles) {
    if (role.test == name) return true;
  }
  return false;
}

// Turns a skip into a failure at the place of the skip. A failure raised in OnTestEnd still
// belongs to the test that ends.
class SkipFails final : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override {
    const testing::TestResult& result = *info.result();
    if (!result.Skipped() || is_child_role(info)) return;
    for (int i = 0; i < result.total_part_count(); ++i) {
      const testing::TestPartResult& part = result.GetTestPartResult(i);
      if (!part.skipped()) continue;
      ADD_FAILURE_AT(part.file_name() != nullptr ? part.file_name() : "(unknown)", part.line_number())
          << "skipped, and a skip fails the run (tests/support/test_main.cpp lists the only child roles that may "
             "skip): "
          << part.message();
      return;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new SkipFails);
  return RUN_ALL_TESTS();
}
