#include "flyvane_v2/core/update/update_state.hpp"

#include "flyvane_v2/base/pyjson.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

TEST(UpdateState, EmptyObjectReadsAsTheIdleRecord) {
  EXPECT_EQ(pyjson::dumps(UpdateState::from_mapping(Json::object()).to_dict()),
            R"({"status": "idle", "failure_stage": null, "current_version": null, "target_version": null, )"
            R"("last_known_good_version": null, "required": false, "download_url": null, "expected_sha256": null, )"
            R"("install_dir": null, "archive_path": null, "install_started_at": null, "install_finished_at": null, )"
            R"("install_error": null, "recovery_message": null, "backup_path": null, "pending_verification": false, )"
            R"("rollback_attempted": false, "rollback_succeeded": false, "repair_required": false, )"
            R"("relaunch_attempted": false, "relaunch_succeeded": false, "notes": [], "install_error_code": null, )"
            R"("automatic_retry_blocked_version": null, "automatic_retry_blocked_sha256": null})");
}

TEST(UpdateState, ReadingRulesPerKind) {
  const auto read = [](const char* text) { return UpdateState::from_mapping(parse_json(text)); };
  for (const char* empty_status :
       {R"({"status": ""})", R"({"status": null})", R"({"status": false})", R"({"status": 0})"}) {
    EXPECT_EQ(read(empty_status).status, "idle") << empty_status;
  }
  EXPECT_EQ(read(R"({"status": " verified "})").status, " verified ");
  EXPECT_EQ(read(R"({"status": "not_a_status"})").status, "not_a_status");
  EXPECT_TRUE(read(R"({"required": "false"})").required);
  EXPECT_FALSE(read(R"({"pending_verification": 0})").pending_verification);
  EXPECT_FALSE(read(R"({"pending_verification": ""})").pending_verification);
  EXPECT_EQ(read(R"({"expected_sha256": "  ABCDEF  "})").expected_sha256, "abcdef");
  EXPECT_FALSE(read(R"({"expected_sha256": "   "})").expected_sha256);
  EXPECT_EQ(read(R"({"current_version": "flyvane_v2.desktop.2.4.1"})").current_version, "flyvane_v2.desktop.2.4.1");
  EXPECT_EQ(read(R"({"target_version": 7})").target_version, "7");
  EXPECT_TRUE(read(R"({"notes": "one text"})").notes.empty());
  EXPECT_EQ(read(R"({"notes": [" a ", 2]})").notes, (std::vector<std::string>{" a ", "2"}));
}

TEST(UpdateState, LegacyRegistrationRefusalFillsTheRetryBlock) {
  const std::string refusal =
      "INNO_X: Inno uninstall registration does not match this Flyvane installation. Run Setup.";
  const auto read = [&](const std::string& extra) {
    return UpdateState::from_mapping(parse_json(R"({"install_error": " )" + refusal + R"( ")" + extra + "}"));
  };
  const UpdateState filled = read(R"(, "target_version": " 2.5.0 ", "expected_sha256": " ABC ")");
  EXPECT_EQ(filled.install_error, refusal);
  EXPECT_EQ(filled.install_error_code, "INNO_LEGACY_REGISTRATION_MISMATCH");
  EXPECT_EQ(filled.automatic_retry_blocked_version, "2.5.0");
  EXPECT_EQ(filled.automatic_retry_blocked_sha256, "abc");
  const UpdateState kept = read(R"(, "install_error_code": "INNO_OTHER", "automatic_retry_blocked_version": "2.4.0")");
  EXPECT_EQ(kept.install_error_code, "INNO_OTHER");
  EXPECT_EQ(kept.automatic_retry_blocked_version, "2.4.0");
  // Without the release fields the block is the empty text, not absent.
  EXPECT_EQ(kept.automatic_retry_blocked_sha256, "");
  const UpdateState other = UpdateState::from_mapping(
      parse_json(R"({"install_error": "inno uninstall registration does not match this flyvane installation."})"));
  EXPECT_FALSE(other.install_error_code || other.automatic_retry_blocked_version ||
               other.automatic_retry_blocked_sha256);
}

TEST(UpdateState, LoadTurnsEveryBadFileIntoARecord) {
  test::TempDir dir;
  EXPECT_EQ(load_update_state(dir.path()).status, "idle");
  EXPECT_FALSE(std::filesystem::exists(update_state_path(dir.path())));
  EXPECT_EQ(update_log_path(dir / "missing"), dir / "missing" / "client_update.log");
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"", "Could not read update state file."},
      {"\xEF\xBB\xBF{}", "Could not read update state file."},
      {"{\"status\": \"\xff\"}", "Could not read update state file."},
      {"{", "Could not read update state file."},
      {"[]", "Update state file is not a JSON object."},
      {"42", "Update state file is not a JSON object."},
      {"null", "Update state file is not a JSON object."},
  };
  for (const auto& [content, error] : cases) {
    test::write_file(update_state_path(dir.path()), content);
    const UpdateState state = load_update_state(dir.path());
    EXPECT_EQ(state.status, "corrupt_state") << content;
    EXPECT_EQ(state.install_error, error) << content;
  }
  std::filesystem::remove(update_state_path(dir.path()));
  std::filesystem::create_directory(update_state_path(dir.path()));
  EXPECT_EQ(load_update_state(dir.path()).install_error, "Could not read update state file.");
  std::filesystem::remove(update_state_path(dir.path()));
  test::write_file(update_state_path(dir.path()), R"({"target_version": "2.5.0", "unknown": 1})");
  const UpdateState state = load_update_state(dir.path());
  EXPECT_EQ(state.status, "idle");
  EXPECT_EQ(state.target_version, "2.5.0");
}

TEST(UpdateVersions, StripClientVersionPrefix) {
  EXPECT_EQ(strip_client_version_prefix("flyvane_v2.desktop.2.4.147"), "2.4.147");
  EXPECT_EQ(strip_client_version_prefix(" FLYVANE_V2.DESKTOP.2.4.147 "), "2.4.147");
  EXPECT_EQ(strip_client_version_prefix("  2.4.147\n"), "2.4.147");
  EXPECT_EQ(strip_client_version_prefix("flyvane_v2.desktop. 2"), " 2");
  EXPECT_EQ(strip_client_version_prefix(std::nullopt), "");
}

}  // namespace
}  // namespace flyvane_v2::core
