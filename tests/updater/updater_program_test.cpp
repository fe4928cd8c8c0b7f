// The built updater run as a child in folders of its own (installation, configuration,
// TMPDIR, XDG_RUNTIME_DIR): its routes and exit statuses, the command line, the native
// Setup guard, whole installs and their failures, and signed runs of a build that
// requires signed releases. The run flow is also driven in process where a failure must be
// provoked at one exact rename.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/base64.hpp"
#include "flyvane_v2/core/update/signed_update_floor.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/platform/named_mutex.hpp"
#include "flyvane_v2/updater/signed_reverification.hpp"
#include "flyvane_v2/updater/updater_limits.hpp"
#include "flyvane_v2/updater/updater_run.hpp"
#include "support/env_guard.hpp"
#include "support/test_signing_key.hpp"
#include "updater/updater_fixture.hpp"

namespace flyvane_v2::updater {
namespace {

using test::read_file;
using test::write_file;

constexpr const char* kNewVersion = "2.4.147";
constexpr const char* kSignedHost = "updates.flyvane.test";
constexpr const char* kSignedKeyId = "release-2026";

class UpdaterProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"programs", "config", "tmp", "runtime", "archives"}) std::filesystem::create_directories(root_ / name);
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
    install_ = root_ / "programs" / "Flyvane";
    write_file(install_ / app_meta::APP_PRODUCT_EXECUTABLE, "old client");
    write_file(install_ / app_meta::APP_UPDATER_EXECUTABLE, "old updater");
    write_file(install_ / "release_identity.json", test::release_identity_text("2.4.146"));
    write_file(install_ / "old.txt", "previous release");
    archive_ = root_ / "archives" / "release.zip";
    test::write_zip(archive_, test::release_entries(kNewVersion));
  }

  std::vector<std::string> install_args(const std::filesystem::path& archive) const {
    return {"--install-dir", install_.string(), "--archive-path", archive.string(), "--expected-sha256",
            test::sha256_of(archive), "--target-version", kNewVersion, "--restart-path",
            (install_ / app_meta::APP_PRODUCT_EXECUTABLE).string(), "--config-dir", config().string(), "--file-size",
            std::to_string(std::filesystem::file_size(archive))};
  }

  test::ProgramRun run(const std::vector<std::string>& args, const std::string& binary = FLYVANE_UPDATER_BINARY) const {
    return test::run_program(binary, args,
                             {{"TMPDIR", (root_ / "tmp").string()},
                              {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                              {"LOCALAPPDATA", std::nullopt},
                              {"FLYVANE_V2_CONFIG_DIR", std::nullopt}},
                             root_.path(), root_.path());
  }

  [[nodiscard]] std::filesystem::path config() const { return root_ / "config"; }
  [[nodiscard]] Json state() const { return test::read_json_file(config() / "client_update_state.json"); }
  [[nodiscard]] std::vector<std::filesystem::path> beside_install(const std::string& marker) const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(install_.parent_path())) {
      if (entry.path().filename().string().find(marker) != std::string::npos) found.push_back(entry.path());
    }
    return found;
  }
  [[nodiscard]] std::size_t work_dirs() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "tmp")) {
      count += entry.path().filename().string().starts_with(UPDATER_TEMP_DIR_PREFIX) ? 1 : 0;
    }
    return count;
  }

  test::TempDir root_{"updater_program"};
  std::filesystem::path install_;
  std::filesystem::path archive_;
};

TEST_F(UpdaterProgramTest, AWholeRunSwapsTheInstallationKeepsABackupAndRelaunchesTheClientFromIt) {
  const test::ProgramRun result = run(install_args(archive_));
  ASSERT_EQ(result.status, 0) << result.err;

  const Json saved = state();
  EXPECT_EQ(saved["status"], "installed_pending_verification");
  EXPECT_EQ(saved["pending_verification"], true);
  EXPECT_EQ(saved["relaunch_succeeded"], true);
  EXPECT_EQ(saved["failure_stage"], nullptr);
  EXPECT_EQ(saved["target_version"], kNewVersion);
  EXPECT_EQ(read_file(install_ / "data" / "readme.txt"), std::string("new release ") + kNewVersion);
  EXPECT_FALSE(std::filesystem::exists(install_ / "old.txt"));
  const auto backups = beside_install(".backup_");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(saved["backup_path"], backups.front().string());
  EXPECT_EQ(read_file(backups.front() / "old.txt"), "previous release");
  EXPECT_TRUE(beside_install(".staged_").empty());
  EXPECT_EQ(work_dirs(), 1u) << "the work folder stays after a success";

  const std::vector<std::string> expected{"updater_started", "update_swap_cleanup_scan", "waited_for_client_exit",
                                          "archive_ready", "hash_verified", "payload_validated",
                                          "connector_shutdown_updater_scan", "connector_shutdown_completed",
                                          "install_swap_started", "install_swap_prepare", "backup_created",
                                          "install_swap_completed", "relaunch_started", "install_success"};
  EXPECT_EQ(test::event_names(config()), expected);

  // The client is started detached, in the new installation.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(install_ / "relaunched.txt") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(text::strip(read_file(install_ / "relaunched.txt")), install_.string());
}

TEST_F(UpdaterProgramTest, RoutesAndTheCommandLineEndBeforeAnythingIsWritten) {
  const test::ProgramRun probe = run({"--probe-update-trust"});
  EXPECT_EQ(probe.status, 0);
  ASSERT_EQ(probe.out.find('\n'), probe.out.size() - 1);
  EXPECT_EQ(test::read_json_file(root_ / "none").is_null(), true);
  const auto identity = pyjson::parse(probe.out);
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ((*identity)["component"], "updater");

  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err_part;
  };
  const std::vector<Row> rows{
      {"probe with another argument", {"--probe-update-trust", "--x"}, 2, "", "unrecognized arguments"},
      {"native repair later", {"--install-dir", "x", "--native-repair"}, 2, "", "unrecognized arguments: --native-repair"},
      {"no config dir",
       {"--install-dir", "x", "--expected-sha256", "a", "--target-version", "1", "--restart-path", "r"},
       2, "", "the following arguments are required: --config-dir"},
      {"wait pid not a number",
       {"--install-dir", "x", "--expected-sha256", "a", "--target-version", "1", "--restart-path", "r",
        "--config-dir", config().string(), "--wait-pid", "12a"},
       2, "", "argument --wait-pid: invalid int value: '12a'"},
      {"option without value", {"--install-dir"}, 2, "", "expected one argument"},
      {"native repair without canonical folder",
       {"--native-repair", "prepare", "--install-dir", install_.string(), "--catalog", "c", "--ticket", "t"},
       1, "REPAIR_NONCANONICAL_INSTALL_SUPPORTED_RECOVERY_REQUIRED\n", ""},
      {"native repair phase unknown",
       {"--native-repair", "undo", "--install-dir", "i", "--catalog", "c", "--ticket", "t"}, 2, "", "invalid choice: 'undo'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test::ProgramRun result = run(row.args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, row.out);
    EXPECT_NE(result.err.find(row.err_part), std::string::npos) << result.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(config()));
  EXPECT_EQ(work_dirs(), 0u);
}

TEST_F(UpdaterProgramTest, TheNativeSetupsMutexRefusesTheRunBeforeItsCommandLineIsRead) {
  test::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  auto held = platform::NamedMutexHold::acquire(NATIVE_SETUP_MUTEX_NAME);
  ASSERT_TRUE(held.ok()) << held.error().describe();
  const test::ProgramRun result = run({"--not-an-option"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "NATIVE_SETUP_ACTIVE_CLOSE_SETUP_BEFORE_UPDATING\n");
  EXPECT_TRUE(std::filesystem::is_empty(config()));
  EXPECT_EQ(work_dirs(), 0u);
}

TEST_F(UpdaterProgramTest, FailuresBeforeTheSwapAreRecordedAtTheirStageAndRemoveTheWorkFolder) {
  const std::filesystem::path unsafe = root_ / "archives" / "unsafe.zip";
  test::write_zip(unsafe, {test::file_entry("../escape.txt")});
  const std::filesystem::path incomplete = root_ / "archives" / "incomplete.zip";
  test::write_zip(incomplete, {test::exe_entry(app_meta::APP_PRODUCT_EXECUTABLE, "#!/bin/sh\n")});
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* stage;
    const char* error;
  };
  std::vector<std::string> digest_wrong = install_args(archive_);
  digest_wrong[5] = std::string(64, 'a');
  std::vector<std::string> no_archive = install_args(archive_);
  no_archive[3] = (root_ / "archives" / "missing.zip").string();
  no_archive.insert(no_archive.end(), {"--download-url", "https://127.0.0.1:1/downloads/release.zip"});
  const std::vector<Row> rows{
      {"download refused", no_archive, "download_started", "ConnectionRefusedError"},
      {"digest", digest_wrong, "download_completed",
       "RuntimeError: SHA256 mismatch: expected aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa, got "},
      {"unsafe member", install_args(unsafe), "download_completed", "RuntimeError: Blocked unsafe archive entry."},
      {"no updater in the payload", install_args(incomplete), "download_completed",
       "RuntimeError: Update package is missing required updater executable: flyvane_updater"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(config());
    std::filesystem::create_directories(config());
    const test::ProgramRun result = run(row.args);
    EXPECT_EQ(result.status, 1) << result.err;
    const Json saved = state();
    EXPECT_EQ(saved["status"], "install_failed");
    EXPECT_EQ(saved["failure_stage"], row.stage);
    EXPECT_NE(saved["install_error"].get<std::string>().find(row.error), std::string::npos) << saved["install_error"];
    EXPECT_EQ(saved["rollback_attempted"], false);
    const auto names = test::event_names(config());
    EXPECT_EQ(std::count(names.begin(), names.end(), "install_failed"), 1);
    EXPECT_EQ(names.back(), "update_temp_cleanup_removed");
    EXPECT_EQ(work_dirs(), 0u);
    EXPECT_EQ(read_file(install_ / "old.txt"), "previous release");
    EXPECT_TRUE(beside_install(".backup_").empty());
  }
}

TEST_F(UpdaterProgramTest, AStateFileThatCannotBeReadIsOverwrittenAndVersionsCarryOver) {
  write_file(config() / "client_update_state.json", "{not json");
  ASSERT_EQ(run(install_args(archive_)).status, 0);
  EXPECT_EQ(state()["status"], "installed_pending_verification");

  std::filesystem::remove_all(install_);
  std::filesystem::rename(beside_install(".backup_").front(), install_);
  write_file(config() / "client_update_state.json", R"({"status": "idle", "current_version": "2.4.146", "last_known_good_version": ""})");
  // A second run within the same second would find its swap names taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(run(install_args(archive_)).status, 0);
  EXPECT_EQ(state()["current_version"], "2.4.146");
  EXPECT_EQ(state()["last_known_good_version"], "2.4.146");
}

// In process: the swap's renames fail exactly where the row says.
struct RenameScript {
  std::vector<int> results;  // errno per call, in order; past the end: the real rename
  std::size_t calls = 0;
};

class RunFlowTest : public UpdaterProgramTest {
 protected:
  int run_in_process(RenameScript& script) {
    UpdaterEnvironment environment;
    environment.rename = [&script](const std::filesystem::path& from, const std::filesystem::path& to) {
      const std::size_t call = script.calls++;
      if (call < script.results.size() && script.results[call] != 0) return script.results[call];
      return std::filesystem::exists(to) ? EEXIST : (std::filesystem::rename(from, to), 0);
    };
    environment.sleep = [](double) {};
    test::ScopedEnv env;
    env.set("TMPDIR", (root_ / "tmp").string());
    env.set("XDG_RUNTIME_DIR", (root_ / "runtime").string());
    const std::filesystem::path cwd = std::filesystem::current_path();
    auto status = run_updater(install_args(archive_), "flyvane_updater", environment, nullptr, nullptr);
    std::filesystem::current_path(cwd);
    return status.ok() ? *status : -1;
  }
};

TEST_F(RunFlowTest, AFailedActivationWhoseRestoreFailsTooIsRolledBackFromTheBackup) {
  write_file(config() / "client_update_state.json", R"({"current_version": "2.4.146"})");
  RenameScript script{{0, EXDEV, EXDEV}};
  EXPECT_EQ(run_in_process(script), 1);
  const Json saved = state();
  EXPECT_EQ(saved["status"], "rollback_completed");
  EXPECT_EQ(saved["failure_stage"], "backup_created");
  EXPECT_EQ(saved["current_version"], "2.4.146");
  EXPECT_EQ(saved["backup_path"], nullptr);
  EXPECT_EQ(saved["rollback_succeeded"], true);
  EXPECT_EQ(saved["recovery_message"], "Update failed, previous version restored.");
  EXPECT_EQ(read_file(install_ / "old.txt"), "previous release");
  const auto names = test::event_names(config());
  for (const char* event : {"install_swap_failed", "install_failed", "rollback_started", "backup_restore_started",
                            "backup_restore_completed", "rollback_completed"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), event), names.end()) << event;
  }
  EXPECT_EQ(work_dirs(), 0u);
}

TEST_F(RunFlowTest, ARollbackThatFailsEndsInRepairRequired) {
  RenameScript script{{0, EXDEV, EXDEV, EXDEV}};
  EXPECT_EQ(run_in_process(script), 1);
  const Json saved = state();
  EXPECT_EQ(saved["status"], "repair_required");
  EXPECT_EQ(saved["repair_required"], true);
  EXPECT_EQ(saved["rollback_succeeded"], false);
  EXPECT_EQ(saved["recovery_message"], "Update failed and requires repair.");
  const auto events = test::log_events(config());
  std::vector<std::string> tail;
  for (std::size_t i = events.size() - 4; i < events.size(); ++i) tail.push_back(events[i]["event"]);
  EXPECT_EQ(tail, (std::vector<std::string>{"backup_restore_failed", "rollback_failed", "repair_required",
                                            "update_temp_cleanup_removed"}));
  EXPECT_EQ(events[events.size() - 4]["message"], events[events.size() - 3]["message"]);
  EXPECT_NE(events[events.size() - 4]["message"].get<std::string>().find("OSError"), std::string::npos);
}

TEST_F(RunFlowTest, AnActivationRestoredAtOnceLeavesNothingToRollBack) {
  RenameScript script{{0, EXDEV}};
  EXPECT_EQ(run_in_process(script), 1);
  EXPECT_EQ(state()["status"], "install_failed");
  EXPECT_EQ(state()["failure_stage"], "backup_created");
  const auto names = test::event_names(config());
  EXPECT_EQ(std::find(names.begin(), names.end(), "rollback_started"), names.end());
  EXPECT_EQ(read_file(install_ / "old.txt"), "previous release");
}

// A signed statement for the updater build that requires one.
class SignedRunTest : public UpdaterProgramTest {
 protected:
  static std::string download_url() {
    return std::string("https://") + kSignedHost + "/downloads/flyvane/stable/" + app_meta::APP_PLATFORM +
           "/flyvane_v2_2.4.147.zip";
  }
  Json statement(std::int64_t epoch = 2, const std::string& minimum = "2.4.100") const {
    Json artifact = Json::object();
    artifact["url"] = download_url();
    artifact["sha256"] = test::sha256_of(archive_);
    artifact["size"] = static_cast<std::int64_t>(std::filesystem::file_size(archive_));
    Json installer = Json::object();
    installer["url"] = std::string("https://") + kSignedHost + "/downloads/flyvane/stable/" + app_meta::APP_PLATFORM +
                       "/setup_2.4.147.exe";
    installer["sha256"] = std::string(64, 'b');
    installer["size"] = 10;
    Json artifacts = Json::object();
    artifacts["update_archive"] = artifact;
    artifacts["bootstrap_installer"] = installer;
    const auto now = static_cast<std::int64_t>(::time(nullptr));
    Json out = Json::object();
    out["schema"] = "flyvane.update.statement.v1";
    out["key_id"] = kSignedKeyId;
    out["key_epoch"] = epoch;
    out["issued_at"] = now - 60;
    out["expires_at"] = now + 3600;
    out["channel"] = "stable";
    out["platform"] = app_meta::APP_PLATFORM;
    out["latest_version"] = kNewVersion;
    out["minimum_supported_version"] = minimum;
    out["artifacts"] = artifacts;
    return out;
  }
  std::vector<std::string> signed_args(const Json& signed_statement, std::vector<std::string> args = {}) const {
    if (args.empty()) args = install_args(archive_);
    const std::string raw = signed_statement.dump();
    args.insert(args.end(), {"--download-url", download_url(), "--signed-statement", raw,
                             "--signed-statement-signature", base64::encode(key_.sign(raw))});
    return args;
  }
  test::TestSigningKey key_{0x41};
};

TEST_F(SignedRunTest, TheTestKeyIsTheOneTheSignedBuildPins) {
  std::string hex;
  for (const unsigned char c : key_.public_key()) {
    static const char* digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  EXPECT_EQ(hex, "adc14011f82d1c56d956aa4f9d73d8858361a606048525e0d08c638dc75dd8c7");
}

TEST_F(SignedRunTest, AMatchingStatementInstallsAndCarriesItsEpochIntoTheFloor) {
  const test::ProgramRun result = run(signed_args(statement(2)), FLYVANE_SIGNED_UPDATER_BINARY);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(state()["status"], "installed_pending_verification");
  auto floor = core::load_signed_update_floor(config());
  ASSERT_TRUE(floor.ok());
  EXPECT_EQ(floor->key_epoch, 2);
  EXPECT_EQ(floor->installed_version, "");
}

TEST_F(SignedRunTest, RefusalsOfTheFirstVerificationEndTheRunWithoutARecord) {
  std::vector<std::string> other_version = install_args(archive_);
  other_version[7] = "2.4.148";
  std::vector<std::string> no_size = install_args(archive_);
  no_size.resize(no_size.size() - 2);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* err;
  };
  const std::vector<Row> rows{
      {"target version", signed_args(statement(), other_version), "ValueError: updater arguments do not match signed release"},
      {"no file size", signed_args(statement(), no_size), "ValueError: updater arguments do not match signed release"},
      {"minimum checked first", signed_args(statement(2, "2.4.147"), other_version),
       "ValueError: installed client requires authenticated bootstrap path"},
      {"minimum above the installed", signed_args(statement(2, "2.4.147")),
       "ValueError: installed client requires authenticated bootstrap path"},
      {"no statement", install_args(archive_), "SignedUpdateError: signed statement or signature is missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test::ProgramRun result = run(row.args, FLYVANE_SIGNED_UPDATER_BINARY);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string(row.err) + "\n");
    EXPECT_FALSE(std::filesystem::exists(config() / "client_update_state.json"));
    EXPECT_EQ(work_dirs(), 0u);
  }
}

TEST_F(SignedRunTest, AnArchiveNamingAnotherVersionFailsThePayloadIdentity) {
  std::vector<test::ZipEntry> entries = test::release_entries(kNewVersion);
  entries[2].content = test::release_identity_text("2.4.140");
  test::write_zip(archive_, entries);
  const test::ProgramRun result = run(signed_args(statement()), FLYVANE_SIGNED_UPDATER_BINARY);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(state()["failure_stage"], "download_completed");
  EXPECT_EQ(state()["install_error"], "ValueError: signed archive release identity does not match target version");
}

TEST_F(SignedRunTest, TheSecondVerificationRefusesAnEpochTheFloorNoLongerHolds) {
  UpdaterTrust trust;
  trust.mode = "required";
  trust.pins.push_back({kSignedKeyId, key_.public_key(), 2});
  trust.approved_host = kSignedHost;
  trust.path_prefix = std::string("/downloads/flyvane/stable/") + app_meta::APP_PLATFORM + "/";
  const std::vector<std::string> argv = signed_args(statement(2));
  ParsedArgs parsed = parse_updater_args(argv, "flyvane_updater", nullptr, nullptr);
  UpdaterArgs& args = std::get<UpdaterArgs>(parsed);
  auto first = verify_updater_statement(trust, args);
  ASSERT_TRUE(first.ok()) << first.error().describe();
  EXPECT_EQ(args.allowed_origin, std::string("https://") + kSignedHost);
  StatementCheck again;
  again.allow_epoch_advance = false;
  EXPECT_TRUE(verify_updater_statement(trust, args, again).ok());
  std::filesystem::remove(config() / "signed_update_floor.json");
  auto second = verify_updater_statement(trust, args, again);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().describe(), "ValueError: signed update epoch changed during install");

  UpdaterTrust legacy;
  UpdaterArgs plain = args;
  plain.allowed_origin.reset();
  auto none = verify_updater_statement(legacy, plain);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(plain.allowed_origin);
}

}  // namespace
}  // namespace flyvane_v2::updater
