// The start-up verification's trust modes on real state files (the recovery table of the
// "legacy" build is shown on the window): a "required" build raises the signed update floor
// before the state says "verified", a floor above the running version refuses the start with
// the check still pending, and a trust mode the build cannot have fails the start.
#include "flyvane_v2/launcher/update/startup_update_verification.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/app/startup_trace.hpp"
#include "flyvane_v2/core/update/signed_update_floor.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::launcher {
namespace {

constexpr const char* kPendingInstall =
    R"({"status": "relaunch_started", "pending_verification": true, "target_version": "2.4.147"})";

struct Verification {
  test::TempDir dir;
  std::vector<std::string> events;
  Verification() { test::write_file(dir / "client_update_state.json", kPendingInstall); }
  core::UpdateState run(std::string_view mode) {
    return startup_update_verification(StartupUpdateContext{dir.path(), "2.4.147", "", mode},
                                       [this](std::string_view event, std::string_view, const Json*) {
                                         events.emplace_back(event);
                                       });
  }
};

TEST(StartupUpdateVerification, ARequiredBuildRaisesTheFloorBeforeItVerifies) {
  Verification v;
  const core::UpdateState state = v.run("required");
  EXPECT_EQ(state.status, "verified");
  EXPECT_FALSE(state.pending_verification);
  EXPECT_EQ(core::load_update_state(v.dir.path()).status, "verified");
  const auto floor = core::load_signed_update_floor(v.dir.path());
  ASSERT_TRUE(floor.ok());
  EXPECT_EQ(floor->installed_version, "2.4.147");
  EXPECT_EQ(v.events, (std::vector<std::string>{"resume_incomplete_update_detected", "verification_success"}));

  // A legacy build leaves the floor alone.
  Verification legacy;
  EXPECT_EQ(legacy.run("legacy").status, "verified");
  EXPECT_FALSE(std::filesystem::exists(legacy.dir / core::SIGNED_UPDATE_FLOOR_FILE));
}

TEST(StartupUpdateVerification, ARefusedFloorOrAnUnknownModeFailsTheStartWithTheCheckPending) {
  Verification newer;
  ASSERT_TRUE(core::save_signed_update_floor(newer.dir.path(), std::nullopt, "2.5.0").ok());
  EXPECT_THROW((void)newer.run("required"), app::StartupError);
  const core::UpdateState kept = core::load_update_state(newer.dir.path());
  EXPECT_EQ(kept.status, "relaunch_started");
  EXPECT_TRUE(kept.pending_verification);

  Verification unknown;
  EXPECT_THROW((void)unknown.run("audit"), app::StartupError);
  EXPECT_TRUE(core::load_update_state(unknown.dir.path()).pending_verification);
}

}  // namespace
}  // namespace flyvane_v2::launcher
