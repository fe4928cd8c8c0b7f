/*
 * Checks how the followed source is chosen: promotion sets the selected key and the switch time, a
 * lock takes its place in the resolved key, and health records are kept by source beside them.
 */
#include "flyvane_v2/launcher/sources/auto_source_selection_state.hpp"

#include <gtest/gtest.h>

namespace flyvane_v2::launcher {
namespace {

TEST(AutoSourceSelection, PromotionFollowsOnlyANewKnownSourceAndStampsTheSwitch) {
  AutoSourceSelection selection;
  EXPECT_FALSE(selection.promote(std::string("p3d"), 5.0));
  EXPECT_FALSE(selection.promote(std::nullopt, 5.0));
  EXPECT_EQ(selection.last_source_switch_mono(), 0.0);
  // The key is trimmed and put in lower case before it is compared, so this counts as the known
  // source xplane.
  EXPECT_TRUE(selection.promote(std::string(" XPlane "), 7.0));
  EXPECT_EQ(selection.selected_source_key(), "xplane");
  EXPECT_FALSE(selection.promote(std::string("xplane"), 9.0));  // followed already: the switch time stays
  EXPECT_EQ(selection.last_source_switch_mono(), 7.0);
  EXPECT_EQ(selection.resolved_source_key(), "xplane");
}

TEST(AutoSourceSelection, TheLockWinsUntilReleasedAndEachChangeAnswersThePreviousLock) {
  AutoSourceSelection selection;
  ASSERT_TRUE(selection.promote(std::string("msfs"), 1.0));
  EXPECT_EQ(selection.lock("xplane"), std::nullopt);
  EXPECT_EQ(selection.resolved_source_key(), "xplane");
  // Copies the lock into the selection, which was msfs until here.
  selection.follow_locked_source();
  EXPECT_EQ(selection.selected_source_key(), "xplane");
  EXPECT_EQ(selection.lock("msfs"), "xplane");
  EXPECT_EQ(selection.release(), "msfs");
  // Release empties the selection together with the lock.
  EXPECT_FALSE(selection.selected_source_key() || selection.locked_source_key());
  EXPECT_EQ(selection.release(), std::nullopt);
}

TEST(AutoSourceSelection, RecordsStartDeadForBothSimulatorsAndKeepTheirPlace) {
  AutoSourceSelection selection;
  ASSERT_EQ(selection.source_states().size(), 2U);
  core::AutoSimSourceState& msfs = selection.source_state("msfs");
  EXPECT_EQ(msfs.health_state + "/" + msfs.health_reason, "dead/no_packets");
  msfs.stable_valid_packets = 3;
  (void)selection.source_state("p3d");
  // The first record must keep its address when a third is added, or references held from earlier
  // calls would dangle.
  EXPECT_EQ(&selection.source_state("msfs"), &msfs);
  EXPECT_EQ(selection.source_state("msfs").stable_valid_packets, 3);
  EXPECT_EQ(selection.source_states().back().source_key, "p3d");
}

}  // namespace
}  // namespace flyvane_v2::launcher
