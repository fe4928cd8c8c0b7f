// The swap on real folders: collisions (links included), an incomplete copy, rename
// retries and their lines, a failed activation and its restore, the rollback, and the
// housekeeping of swap folders and of the work folder, a planted link left alone.
#include "flyvane_v2/updater/install_swap.hpp"

#include <sys/stat.h>
#include <utime.h>

#include "flyvane_v2/core/update/update_state.hpp"
#include "updater/updater_fixture.hpp"

namespace flyvane_v2::updater {
namespace {

using test::read_file;
using test::write_file;

// Runs the install swap on real folders in a temporary directory, with the clock, the pauses, the
// process inventory and, where needed, the rename replaced through the environment. An install
// copies the payload to a staged folder, stops connectors, renames the installation to a backup
// and renames the staged folder into its place. The tests break this sequence at different points
// and check which folders survive, what the update state says and which events were logged. The
// rollback and the two cleanup functions are called directly on folders prepared by hand.
class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = dir_ / "apps" / "Flyvane";
    write_file(install_ / "old.txt", "old");
    payload_ = dir_ / "payload";
    write_file(payload_ / app_meta::APP_PRODUCT_EXECUTABLE, "client");
    write_file(payload_ / "lib" / "x.txt", "x");
    args_.install_dir = install_;
    args_.config_dir = dir_ / "config";
    args_.restart_path = install_ / app_meta::APP_PRODUCT_EXECUTABLE;
    environment_.now = [] { return iso_time::from_unix_seconds(1704447012.0); };  // 2024-01-05 09:30:12
    environment_.sleep = [this](double seconds) { pauses_.push_back(seconds); };
    // With an empty inventory there is no connector to wait for, so any recorded pause comes from
    // a rename retry.
    environment_.inventory = [] { return std::vector<InventoryEntry>{}; };
  }
  Result<InstalledDirs> install() {
    // The last argument names the executable that must also be present in the staged copy before
    // the swap may go on.
    return install_update(args_, state_, environment_, payload_, payload_ / app_meta::APP_PRODUCT_EXECUTABLE);
  }
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> found;
    for (const Json& event : test::log_events(args_.config_dir)) {
      if (event["event"] == name) found.push_back(event);
    }
    return found;
  }

  test::TempDir dir_{"swap"};
  std::filesystem::path install_;
  std::filesystem::path payload_;
  UpdaterArgs args_;
  core::UpdateState state_;
  UpdaterEnvironment environment_;
  std::vector<double> pauses_;
  // Both names follow from the clock fixed in SetUp: 2024-01-05 09:30:12 becomes 20240105_093012Z.
  // Changing one without the other breaks the tests that look for these folders.
  const std::filesystem::path backup_ = dir_ / "apps" / "Flyvane.backup_20240105_093012Z";
  const std::filesystem::path staged_ = dir_ / "apps" / "Flyvane.staged_20240105_093012Z";
};

TEST_F(SwapTest, ASuccessfulSwapReturnsBackupThenInstallationAndLeavesNoStagedFolder) {
  auto done = install();
  ASSERT_TRUE(done.ok()) << done.error().describe();
  EXPECT_EQ(done->backup_dir, backup_);
  EXPECT_EQ(done->installed_dir, install_);
  EXPECT_EQ(read_file(install_ / "lib" / "x.txt"), "x");
  EXPECT_EQ(read_file(backup_ / "old.txt"), "old");
  // The staged folder was renamed into place, not copied, so nothing of it remains.
  EXPECT_FALSE(std::filesystem::exists(staged_));
  // The state stays at the backup step after a complete swap; the install function itself does not
  // move it further.
  EXPECT_EQ(state_.status, "backup_created");
  EXPECT_EQ(state_.backup_path, backup_.string());
  EXPECT_EQ(events("install_swap_completed").size(), 1u);
}

TEST_F(SwapTest, TakenSwapNamesAndAnIncompleteCopyTouchNothing) {
  // The link leads nowhere, so a check that follows links would call the name free. The collision
  // test has to see the link itself.
  std::filesystem::create_symlink(dir_ / "nowhere", staged_);
  auto collision = install();
  ASSERT_FALSE(collision.ok());
  EXPECT_EQ(collision.error().describe(),
            "RuntimeError: UPDATER_SWAP_PATH_COLLISION: existing recovery directories were preserved.");
  std::filesystem::remove(staged_);
  // The backup name alone is enough for a collision, even with the staged name free and the folder
  // empty.
  std::filesystem::create_directories(backup_);
  EXPECT_FALSE(install().ok());
  // Both refusals come before the first logged event.
  EXPECT_TRUE(test::log_events(args_.config_dir).empty());
  std::filesystem::remove(backup_);

  // The payload has no such file, so the copy fails its completeness check. This happens before
  // any rename: the staged folder is left behind and the installation is untouched.
  auto incomplete = install_update(args_, state_, environment_, payload_, payload_ / "not-copied");
  ASSERT_FALSE(incomplete.ok());
  EXPECT_EQ(incomplete.error().message, "Staged update payload is incomplete after copy.");
  EXPECT_TRUE(std::filesystem::exists(staged_));
  EXPECT_EQ(read_file(install_ / "old.txt"), "old");
}

TEST_F(SwapTest, AConnectorThatCannotBeStoppedEndsTheInstallBeforeTheSwap) {
  // The inventory keeps showing a connector of this installation under pid 1, whose real
  // image is another program: the forced stop refuses it, and the last scan still finds it.
  environment_.inventory = [this] {
    return std::vector<InventoryEntry>{{1, install_ / std::string(platform::MSFS_CONNECTOR_EXECUTABLE_NAME)}};
  };
  auto stopped = install();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().describe(),
            "ConnectorShutdownError: Installation-owned Flyvane MSFS Connector could not be stopped safely.");
  // The status keeps the step that was reached, while the failure stage and recovery message say
  // what stopped it.
  EXPECT_EQ(state_.status, "install_started");
  EXPECT_EQ(state_.failure_stage, "connector_shutdown");
  EXPECT_EQ(state_.recovery_message, std::string(CONNECTOR_RECOVERY_MESSAGE));
  // The full graceful wait is spent before the install gives up.
  EXPECT_EQ(pauses_.size(), 5u);
  EXPECT_EQ(events("connector_shutdown_failed").size(), 1u);
  EXPECT_TRUE(events("install_swap_started").empty());
  EXPECT_EQ(read_file(install_ / "old.txt"), "old");
  EXPECT_TRUE(std::filesystem::exists(staged_));
}

TEST_F(SwapTest, RefusedRenamesAreRetriedWithGrowingPausesOthersFailAtOnce) {
  // As many refusals as there are attempts, so the last try fails too. The pause grows by 0.25
  // seconds per attempt, and none follows the fifth: 0.25, 0.5, 0.75, 1.0.
  int refusals = 5;
  environment_.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    if (refusals-- > 0) return EACCES;
    // An existing target is reported explicitly because a plain rename may silently replace an
    // empty folder. The comma expression performs the rename and then yields 0, the value for
    // success.
    return std::filesystem::exists(to) ? EEXIST : (std::filesystem::rename(from, to), 0);
  };
  auto refused = install();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind_name, "PermissionError");
  EXPECT_EQ(pauses_, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
  const auto retries = events("install_swap_retry");
  ASSERT_EQ(retries.size(), 4u);
  EXPECT_EQ(retries[3]["extra"]["attempt"], 4);
  EXPECT_EQ(retries[3]["extra"]["max_attempts"], 5);
  EXPECT_EQ(retries[3]["extra"]["operation"], "backup_rename");
  EXPECT_EQ(retries[3]["message"], "Retrying install swap rename for backup_rename.");
  // The state is advanced only after the backup rename has succeeded.
  EXPECT_NE(state_.status, "backup_created");

  pauses_.clear();
  // Two refusals, then the third try succeeds: two pauses, and an empty result for success.
  refusals = 2;
  EXPECT_FALSE(rename_with_retry(environment_, install_, dir_ / "moved", args_.config_dir, "backup_rename"));
  EXPECT_EQ(pauses_.size(), 2u);
  refusals = 1;
  // With 0 as the last argument the error comes back without a pause, so the count stays at two.
  EXPECT_TRUE(rename_with_retry(environment_, dir_ / "moved", install_, args_.config_dir, "x", 0));
  EXPECT_EQ(pauses_.size(), 2u);
  // An existing target is not a passing condition, so it is returned at once under its own error
  // kind.
  environment_.rename = [](const std::filesystem::path&, const std::filesystem::path&) { return EEXIST; };
  auto exists = rename_with_retry(environment_, dir_ / "moved", install_, args_.config_dir, "x");
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->kind_name, "FileExistsError");
  EXPECT_EQ(pauses_.size(), 2u);
}

TEST_F(SwapTest, AFailedActivationPutsTheBackupBackWhenThePathIsFree) {
  // Call 1 moves the installation to the backup, call 2 is the activation and fails, and call 3
  // puts the backup back. The failure happens only once, so a retry would have succeeded; the
  // returned error shows that EXDEV is not retried.
  int call = 0;
  environment_.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    if (++call == 2) return EXDEV;
    std::filesystem::rename(from, to);
    return 0;
  };
  auto failed = install();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind_name, "OSError");
  EXPECT_EQ(read_file(install_ / "old.txt"), "old");
  EXPECT_TRUE(std::filesystem::exists(staged_));
  // The restore does not turn the status back.
  EXPECT_EQ(state_.status, "backup_created");
  EXPECT_EQ(events("install_swap_failed").size(), 1u);
}

TEST_F(SwapTest, TheRollbackMovesTheDisplacedInstallationAside) {
  // With an installation still in place, the rollback first renames it to a failed folder named
  // after the clock's Unix seconds, then moves the backup to the freed path.
  std::filesystem::create_directories(backup_);
  write_file(backup_ / "old.txt", "restored");
  ASSERT_FALSE(rollback_install(environment_, install_, backup_));
  EXPECT_EQ(read_file(install_ / "old.txt"), "restored");
  EXPECT_EQ(read_file(dir_ / "apps" / "Flyvane.failed_1704447012" / "old.txt"), "old");

  // The first rollback used up the backup folder, so its name is free again. This move leaves no
  // installation, and the second rollback therefore has nothing to set aside.
  std::filesystem::rename(install_, backup_);
  // A minute later, so a failed folder from this run would have its own name and could not be
  // confused with the first.
  environment_.now = [] { return iso_time::from_unix_seconds(1704447072.0); };
  ASSERT_FALSE(rollback_install(environment_, install_, backup_));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "apps" / "Flyvane.failed_1704447072"));
}

TEST_F(SwapTest, CleanupKeepsTheNewestOfEachKindAndLeavesAPlantedLinkAlone) {
  const auto make = [&](const std::string& name, long mtime) {
    const std::filesystem::path path = dir_ / "apps" / name;
    std::filesystem::create_directories(path);
    // Access and modification time are set explicitly, because folders made in quick succession
    // would not have a dependable order.
    const struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimes(path.c_str(), times);
    return path;
  };
  // Backup 5 is the newest. With three kept, backups 1 and 2 go.
  for (long i = 1; i <= 5; ++i) make("Flyvane.backup_" + std::to_string(i), 1000 + i);
  make("Flyvane.staged_a", 50);
  const std::filesystem::path outside = dir_ / "precious";
  write_file(outside / "keep.txt", "keep");
  // The name fits the pattern of a failed folder, but it is a link to a folder elsewhere that must
  // keep its content.
  std::filesystem::create_directory_symlink(outside, dir_ / "apps" / "Flyvane.failed_link");

  ASSERT_FALSE(cleanup_old_updater_swap_dirs(install_, args_.config_dir));
  for (long i = 1; i <= 5; ++i) {
    EXPECT_EQ(std::filesystem::exists(dir_ / "apps" / ("Flyvane.backup_" + std::to_string(i))), i >= 3) << i;
  }
  const auto removed = events("update_swap_cleanup_removed");
  ASSERT_EQ(removed.size(), 2u);
  // Removal runs from newer to older, so backup 2 is logged before backup 1.
  EXPECT_EQ(removed[0]["extra"]["path"], (dir_ / "apps" / "Flyvane.backup_2").string());
  EXPECT_EQ(removed[0]["extra"]["kind"], "backup");
  EXPECT_EQ(removed[0]["extra"]["keep_count"], 3);
  // Older than all the backups, yet kept: the limit applies to each kind separately.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "apps" / "Flyvane.staged_a"));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");

  // Equal times: the path that sorts later in lower case counts as newer.
  make("Flyvane.staged_b", 50);
  ASSERT_FALSE(cleanup_old_updater_swap_dirs(install_, args_.config_dir, 1));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "apps" / "Flyvane.staged_b"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "apps" / "Flyvane.staged_a"));

  // A negative count behaves like zero and keeps nothing.
  ASSERT_FALSE(cleanup_old_updater_swap_dirs(install_, args_.config_dir, -1));
  auto left = owned_updater_swap_dirs(install_);
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty());
  // The link is not listed as an owned folder, so it survives even a cleanup that keeps none.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "apps" / "Flyvane.failed_link"));
}

TEST_F(SwapTest, TheWorkFolderIsRemovedOnlyWhenItIsTheUpdatersOwn) {
  const std::filesystem::path work = dir_ / "flyvane_v2_update_abc";
  write_file(work / "extracted" / "x", "x");
  const std::filesystem::path cwd = std::filesystem::current_path();
  // The process stands inside the folder about to be removed. The cleanup has to step out first,
  // and the next check finds it in the work folder's parent.
  std::filesystem::current_path(work / "extracted");
  EXPECT_FALSE(cleanup_current_attempt_temp_dir(work, args_.config_dir));
  // The current path is reported with links resolved, so the expected folder is resolved as well.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir_.path()));
  // Restored before the temporary directory disappears, so later tests do not start in a deleted
  // folder.
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(std::filesystem::exists(work));
  EXPECT_EQ(events("update_temp_cleanup_removed").size(), 1u);

  // A folder without the updater's prefix is left in place, and declining it is not reported as an
  // error.
  const std::filesystem::path other = dir_ / "not_ours";
  std::filesystem::create_directories(other);
  EXPECT_FALSE(cleanup_current_attempt_temp_dir(other, args_.config_dir));
  EXPECT_TRUE(std::filesystem::exists(other));
  // The name carries the right prefix, but it is a link, so its target must not be removed through
  // it.
  std::filesystem::create_directory_symlink(other, dir_ / "flyvane_v2_update_link");
  EXPECT_FALSE(cleanup_current_attempt_temp_dir(dir_ / "flyvane_v2_update_link", args_.config_dir));
  EXPECT_TRUE(std::filesystem::exists(other));
  // Still the one event from the first cleanup: the two declined paths logged no removal.
  EXPECT_EQ(events("update_temp_cleanup_removed").size(), 1u);
}

}  // namespace
}  // namespace flyvane_v2::updater
