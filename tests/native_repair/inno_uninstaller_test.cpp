// The client's start-up restoration of the uninstall files on real files: when it applies,
// its refusals, a backup that changes while it is copied, a second link that cannot be
// made, and that a restored installation is left alone afterwards.
#include "flyvane_v2/native_repair/inno_uninstaller.hpp"

#include "flyvane_v2/core/app/app_meta.hpp"
#include "native_repair/registry_fixture.hpp"
#include "support/temp_dir.hpp"
#include "updater/updater_fixture.hpp"

namespace flyvane_v2::native_repair {
namespace {

using test::write_file;

// Each test starts with an installation that lacks both uninstall files, a sibling backup that has
// them, and a registration that names the installation. A test then alters one of these and calls
// repair(), which answers true for a restoration, false when there is nothing to do, and an error
// for a refusal.
class StartupRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = dir_ / "apps" / "Flyvane";
    write_file(install_ / app_meta::APP_PRODUCT_EXECUTABLE, "client");
    // The backup lies beside the installation and its name is the folder's own name followed by
    // ".backup_"; the refusals below show that both parts count.
    backup_ = dir_ / "apps" / "Flyvane.backup_20240105_093012Z";
    test::write_uninstall_files(backup_);
    test::write_registry(registry_file_, {test::registration(install_)});
    // The target version has to equal the "2.4.147" that repair() passes as the running version,
    // otherwise the repair does not apply.
    write_state("installed_pending_verification", "2.4.147", install_.string(), backup_.string());
  }
  void write_state(const std::string& status, const std::string& target, const std::string& install,
                   const std::string& backup) {
    Json state = Json::object();
    state["status"] = status;
    state["target_version"] = target;
    state["install_dir"] = install;
    state["backup_path"] = backup;
    write_file(config_ / "client_update_state.json", state.dump());
  }
  Result<bool> repair(const InnoRepairHooks& hooks = {}) {
    platform::FileRegistryView view(registry_file_);
    return repair_inno_uninstaller_after_legacy_update(view, config_, install_ / app_meta::APP_PRODUCT_EXECUTABLE,
                                                       "2.4.147", hooks);
  }
  // Only direct children of the installation are compared with the prefix. The installation folder
  // must exist, because directory_iterator throws on a missing one.
  bool work_folder_left() const {
    for (const auto& entry : std::filesystem::directory_iterator(install_)) {
      if (entry.path().filename().string().starts_with(INNO_REPAIR_WORK_PREFIX)) return true;
    }
    return false;
  }
  std::string failure(const Result<bool>& result) const { return result.ok() ? "ok" : result.error().describe(); }

  // Declared first, since config_ and registry_file_ are initialised from it and members are
  // initialised in declaration order.
  test::TempDir dir_{"startup_repair"};
  std::filesystem::path install_;
  std::filesystem::path backup_;
  std::filesystem::path config_ = dir_ / "config";
  std::filesystem::path registry_file_ = dir_ / "registry.json";
};

TEST_F(StartupRepairTest, MissingFilesAreRestoredOnceFromTheOwnedBackup) {
  auto restored = repair();
  ASSERT_TRUE(restored.ok()) << restored.error().describe();
  EXPECT_TRUE(*restored);
  EXPECT_EQ(test::read_file(install_ / "unins000.dat"), "uninstall data");
  EXPECT_EQ(test::read_file(install_ / "unins000.exe"), test::pe_image());
  EXPECT_FALSE(work_folder_left());
  EXPECT_EQ(test::event_names(config_), std::vector<std::string>{"inno_uninstaller_restored"});
  // With both files back in place a second run answers false rather than an error, and the log
  // still holds its single event.
  auto again = repair();
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_EQ(test::event_names(config_).size(), 1u);
}

TEST_F(StartupRepairTest, NothingIsDoneOutsideAFreshInstallOrWithoutARegistration) {
  // One condition fails at a time: an older target version, then a status that is already
  // "verified", then an empty backup path.
  write_state("relaunch_started", "2.4.146", install_.string(), backup_.string());
  EXPECT_FALSE(repair().value());
  write_state("verified", "2.4.147", install_.string(), backup_.string());
  EXPECT_FALSE(repair().value());
  write_state("relaunch_started", "2.4.147", install_.string(), "");
  EXPECT_FALSE(repair().value());
  // The state is made complete again first, so the empty registry is the only reason left for
  // doing nothing.
  write_state("relaunch_started", "2.4.147", install_.string(), backup_.string());
  test::write_registry(registry_file_, {});
  EXPECT_FALSE(repair().value());
  EXPECT_FALSE(work_folder_left());
  EXPECT_FALSE(std::filesystem::exists(install_ / "unins000.exe"));
}

TEST_F(StartupRepairTest, MismatchedPathsAndHalfPresentFilesAreRefused) {
  // A state that names another installation is an error, not the quiet false of a repair that does
  // not apply.
  write_state("relaunch_started", "2.4.147", (dir_ / "elsewhere").string(), backup_.string());
  EXPECT_EQ(failure(repair()), "RuntimeError: Updater state installation path does not match the running client.");
  // The first path has a fitting name but the wrong parent folder; the second has the right parent
  // but another folder's name.
  for (const std::filesystem::path& backup : {dir_ / "Flyvane.backup_1", dir_ / "apps" / "Other.backup_1"}) {
    write_state("relaunch_started", "2.4.147", install_.string(), backup.string());
    EXPECT_EQ(failure(repair()), "RuntimeError: Updater backup path is not an owned installation backup.");
  }
  // The link has a fitting name and parent and leads to the real backup, so only its being a link
  // can cause the refusal.
  const std::filesystem::path linked = dir_ / "apps" / "Flyvane.backup_link";
  std::filesystem::create_directory_symlink(backup_, linked);
  write_state("relaunch_started", "2.4.147", install_.string(), linked.string());
  EXPECT_EQ(failure(repair()), "RuntimeError: Updater backup path is not an owned installation backup.");

  write_state("relaunch_started", "2.4.147", install_.string(), backup_.string());
  write_file(install_ / "unins000.dat", "only one");
  EXPECT_EQ(failure(repair()), "RuntimeError: Active Inno uninstall files are incomplete; run full Setup to repair.");
  std::filesystem::remove(install_ / "unins000.dat");
  // The link dangles, so a check that follows links would find no file here. The refusal shows
  // that the entry itself counts as present.
  std::filesystem::create_symlink(dir_ / "nowhere", install_ / "unins000.exe");
  EXPECT_EQ(failure(repair()), "RuntimeError: Active Inno uninstall files are incomplete; run full Setup to repair.");
}

TEST_F(StartupRepairTest, ABackupChangedMidCopyOrALinkThatFailsLeavesNothingBehind) {
  InnoRepairHooks changing;
  // The hook overwrites the source it is handed, so the backup no longer has the bytes that were
  // hashed first.
  changing.after_first_hash = [](const std::filesystem::path& source) { test::write_file(source, "changed"); };
  EXPECT_EQ(failure(repair(changing)), "RuntimeError: Inno backup changed while preparing repair.");
  EXPECT_FALSE(work_folder_left());
  EXPECT_FALSE(std::filesystem::exists(install_ / "unins000.exe"));

  // The first hook left "changed" in the backup; whole files are needed again so that the next
  // failure comes from the link alone.
  test::write_uninstall_files(backup_);
  InnoRepairHooks blocking;
  blocking.before_link = [](const std::filesystem::path& target) {
    // A file appears at the .dat target just before it is linked. The .exe must still be absent
    // afterwards, so a link already made for it has to be taken back.
    if (target.filename() == "unins000.dat") test::write_file(target, "appeared");
  };
  const auto blocked = repair(blocking);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().kind_name, "FileExistsError");
  EXPECT_FALSE(std::filesystem::exists(install_ / "unins000.exe"));
  EXPECT_FALSE(work_folder_left());
  // The log is not cleared between the two attempts, so this covers both failures.
  EXPECT_TRUE(test::log_events(config_).empty());
}

}  // namespace
}  // namespace flyvane_v2::native_repair
