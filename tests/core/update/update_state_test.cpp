/*
 * Holds the rules for the saved update record: how loose JSON becomes an UpdateState, how the
 * record is written, and how a status change edits it. Reading is lenient, since from_mapping
 * converts odd values and load_update_state turns an unreadable file into a corrupt_state record.
 * Changing is strict, since transition_update_state refuses an unknown status before it touches
 * memory or disk. The store tests write and load through the same folder, so what one step leaves
 * there matters to the next. The last tests cover recovery relevance and version prefixes.
 */
#include "flyvane_v2/core/update/update_state.hpp"

#include "flyvane_v2/base/pyjson.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

TEST(UpdateState, EmptyObjectReadsAsTheIdleRecord) {
  // The exact text fixes the key order of to_dict as well as the defaults. The saved file sorts
  // its keys instead, so the two orders are held separately.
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
  // Values that count as false, such as null, false and 0, fall back to idle and are not turned
  // into text like "0".
  for (const char* empty_status :
       {R"({"status": ""})", R"({"status": null})", R"({"status": false})", R"({"status": 0})"}) {
    EXPECT_EQ(read(empty_status).status, "idle") << empty_status;
  }
  // Reading neither trims nor checks the status. Both happen in transition_update_state, so code
  // that loads a record must be ready for a status it does not know.
  EXPECT_EQ(read(R"({"status": " verified "})").status, " verified ");
  EXPECT_EQ(read(R"({"status": "not_a_status"})").status, "not_a_status");
  // Flags go by truthiness, not by meaning: the text "false" is not empty, so it reads as true,
  // while the number 0 reads as false.
  EXPECT_TRUE(read(R"({"required": "false"})").required);
  EXPECT_FALSE(read(R"({"pending_verification": 0})").pending_verification);
  EXPECT_FALSE(read(R"({"pending_verification": ""})").pending_verification);
  // The digest is trimmed and lowercased so that it can be compared directly, and one made of
  // spaces alone becomes absent.
  EXPECT_EQ(read(R"({"expected_sha256": "  ABCDEF  "})").expected_sha256, "abcdef");
  EXPECT_FALSE(read(R"({"expected_sha256": "   "})").expected_sha256);
  // The version keeps its flyvane_v2.desktop. prefix here; code that needs the bare number has to
  // strip it.
  EXPECT_EQ(read(R"({"current_version": "flyvane_v2.desktop.2.4.1"})").current_version, "flyvane_v2.desktop.2.4.1");
  EXPECT_EQ(read(R"({"target_version": 7})").target_version, "7");
  // Notes that are not a list are dropped, not wrapped into one entry. Inside a list each item
  // becomes text and keeps its spaces.
  EXPECT_TRUE(read(R"({"notes": "one text"})").notes.empty());
  EXPECT_EQ(read(R"({"notes": [" a ", 2]})").notes, (std::vector<std::string>{" a ", "2"}));
}

TEST(UpdateState, LegacyRegistrationRefusalFillsTheRetryBlock) {
  // The known sentence sits between a code and some advice, so it has to be recognised inside a
  // longer message and not only as the whole text.
  const std::string refusal =
      "INNO_X: Inno uninstall registration does not match this Flyvane installation. Run Setup.";
  const auto read = [&](const std::string& extra) {
    return UpdateState::from_mapping(parse_json(R"({"install_error": " )" + refusal + R"( ")" + extra + "}"));
  };
  // An old record has the error but no code or block. The block is taken from the release it was
  // installing, tidied on the way: " 2.5.0 " gives "2.5.0" and " ABC " gives "abc".
  const UpdateState filled = read(R"(, "target_version": " 2.5.0 ", "expected_sha256": " ABC ")");
  EXPECT_EQ(filled.install_error, refusal);
  EXPECT_EQ(filled.install_error_code, "INNO_LEGACY_REGISTRATION_MISMATCH");
  EXPECT_EQ(filled.automatic_retry_blocked_version, "2.5.0");
  EXPECT_EQ(filled.automatic_retry_blocked_sha256, "abc");
  // Values already in the record win, so filling in never replaces a more specific code or a block
  // set for another version.
  const UpdateState kept = read(R"(, "install_error_code": "INNO_OTHER", "automatic_retry_blocked_version": "2.4.0")");
  EXPECT_EQ(kept.install_error_code, "INNO_OTHER");
  EXPECT_EQ(kept.automatic_retry_blocked_version, "2.4.0");
  // Without the release fields the block is the empty text, not absent.
  EXPECT_EQ(kept.automatic_retry_blocked_sha256, "");
  // The lowercase sentence on its own is not recognised, and all three fields stay absent.
  const UpdateState other = UpdateState::from_mapping(
      parse_json(R"({"install_error": "inno uninstall registration does not match this flyvane installation."})"));
  EXPECT_FALSE(other.install_error_code || other.automatic_retry_blocked_version ||
               other.automatic_retry_blocked_sha256);
}

TEST(UpdateState, LoadTurnsEveryBadFileIntoARecord) {
  test::TempDir dir;
  // A missing file is the normal first start and reads as idle, unlike a damaged one. Loading must
  // not create the file either.
  EXPECT_EQ(load_update_state(dir.path()).status, "idle");
  EXPECT_FALSE(std::filesystem::exists(update_state_path(dir.path())));
  EXPECT_EQ(update_log_path(dir / "missing"), dir / "missing" / "client_update.log");
  // Two messages tell the failures apart: one for bytes that cannot be decoded or parsed, such as
  // \xff or a lone brace, and one for valid JSON that is not an object, such as 42.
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
  // The file left by the loop has to go before a directory can take its name. A directory there
  // makes the read itself fail, and that too must end in a record.
  std::filesystem::remove(update_state_path(dir.path()));
  std::filesystem::create_directory(update_state_path(dir.path()));
  EXPECT_EQ(load_update_state(dir.path()).install_error, "Could not read update state file.");
  std::filesystem::remove(update_state_path(dir.path()));
  // Unknown keys are ignored and absent ones take their defaults, so a partial record still loads.
  test::write_file(update_state_path(dir.path()), R"({"target_version": "2.5.0", "unknown": 1})");
  const UpdateState state = load_update_state(dir.path());
  EXPECT_EQ(state.status, "idle");
  EXPECT_EQ(state.target_version, "2.5.0");
}

TEST(UpdateStateStore, SaveWritesTheSortedIndentedRecordThatLoadsBack) {
  test::TempDir dir;
  UpdateState state;
  state.target_version = "2.5.0";
  state.notes = {"caf\u00e9"};
  const auto path = save_update_state(dir / "nested", state);
  ASSERT_TRUE(path.ok()) << path.error().describe();
  EXPECT_EQ(*path, update_state_path(dir / "nested"));
  // Keys are sorted, the indent is two spaces, non-ASCII letters are escaped, and no newline
  // follows the closing brace.
  EXPECT_EQ(test::read_file(*path),
            "{\n  \"archive_path\": null,\n  \"automatic_retry_blocked_sha256\": null,\n"
            "  \"automatic_retry_blocked_version\": null,\n  \"backup_path\": null,\n  \"current_version\": null,\n"
            "  \"download_url\": null,\n  \"expected_sha256\": null,\n  \"failure_stage\": null,\n"
            "  \"install_dir\": null,\n  \"install_error\": null,\n  \"install_error_code\": null,\n"
            "  \"install_finished_at\": null,\n  \"install_started_at\": null,\n  \"last_known_good_version\": null,\n"
            "  \"notes\": [\n    \"caf\\u00e9\"\n  ],\n  \"pending_verification\": false,\n"
            "  \"recovery_message\": null,\n  \"relaunch_attempted\": false,\n  \"relaunch_succeeded\": false,\n"
            "  \"repair_required\": false,\n  \"required\": false,\n  \"rollback_attempted\": false,\n"
            "  \"rollback_succeeded\": false,\n  \"status\": \"idle\",\n  \"target_version\": \"2.5.0\"\n}");
  // Comparing both records through to_dict covers every field it writes, so a field lost on saving
  // or loading shows up here.
  EXPECT_EQ(pyjson::dumps(load_update_state(dir / "nested").to_dict()), pyjson::dumps(state.to_dict()));
  // A folder that cannot be made is an error, not a crash.
  test::write_file(dir / "file", "x");
  EXPECT_FALSE(save_update_state(dir / "file", state).ok());
}

TEST(UpdateStateStore, TransitionsNormaliseTheStatusAndClearOnlyWhatTheyName) {
  test::TempDir dir;
  // Builds a new record for each use, because transition_update_state changes the one it is given.
  const auto blocked = [] {
    UpdateState state;
    state.status = "install_failed";
    state.install_error = "disk full";
    state.install_error_code = "INNO_REFUSED";
    state.automatic_retry_blocked_version = "2.5.0";
    state.automatic_retry_blocked_sha256 = "ab";
    state.recovery_message = "kept";
    return state;
  };
  struct Case {
    std::optional<std::string_view> status;
    bool clear_error;
    bool set_code;
    const char* expected;  // status, install_error, code, blocked version, recovery message
  };
  // In the expected texts "-" means absent. Moving to verified drops the error code and the retry
  // block, but the error text goes only when clear_error is set. The check_started row clears the
  // error text alone and keeps INNO_REFUSED and 2.5.0, so a new check does not lift the block. The
  // recovery message survives every row.
  const Case cases[] = {
      {" verified ", false, false, "verified|disk full|-|-|kept"},
      {"verified", true, false, "verified|-|-|-|kept"},
      // A value the caller passes wins over what the status clears.
      {"verified", false, true, "verified|disk full|INNO_NEW|-|kept"},
      {"check_started", true, false, "check_started|-|INNO_REFUSED|2.5.0|kept"},
      {"", false, false, "idle|disk full|INNO_REFUSED|2.5.0|kept"},
      {std::nullopt, false, false, "idle|disk full|INNO_REFUSED|2.5.0|kept"},
  };
  const auto show = [](const UpdateState& state) {
    const auto o = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
    return state.status + "|" + o(state.install_error) + "|" + o(state.install_error_code) + "|" +
           o(state.automatic_retry_blocked_version) + "|" + o(state.recovery_message);
  };
  for (const Case& c : cases) {
    UpdateState state = blocked();
    const auto changes = [&](UpdateState& s) {
      if (c.set_code) s.install_error_code = "INNO_NEW";
    };
    const auto error = transition_update_state(dir.path(), state, c.status, c.clear_error, changes);
    ASSERT_FALSE(error) << error->describe();
    // The caller's record and the saved file must agree, since later code may use either one.
    EXPECT_EQ(show(state), c.expected);
    EXPECT_EQ(show(load_update_state(dir.path())), c.expected);
  }

  // An unknown status changes nothing, in memory or on disk.
  std::filesystem::remove(update_state_path(dir.path()));
  // The file was removed just above, so its absence afterwards proves that the refused call wrote
  // nothing.
  UpdateState state = blocked();
  // Status names are case-sensitive, so "Verified" is refused. clear_error is set on purpose: the
  // error text must survive because the check comes before any clearing.
  const auto error = transition_update_state(dir.path(), state, "Verified", true);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->describe(), "ValueError: Unsupported update state: Verified");
  EXPECT_EQ(show(state), show(blocked()));
  EXPECT_FALSE(std::filesystem::exists(update_state_path(dir.path())));
}

TEST(UpdateStateStore, RecoveryRelevance) {
  const auto relevant = [](const char* status, bool pending, bool repair) {
    UpdateState state;
    state.status = status;
    state.pending_verification = pending;
    state.repair_required = repair;
    return is_recovery_relevant_update_state(state);
  };
  // Either flag is enough whatever the status says; without a flag the status alone decides, as
  // the later lines show.
  EXPECT_TRUE(relevant("idle", true, false));
  EXPECT_TRUE(relevant("verified", false, true));
  EXPECT_TRUE(relevant("verification_failed", false, false));
  EXPECT_TRUE(relevant("download_started", false, false));
  EXPECT_FALSE(relevant("verified", false, false));
  // A finished download waiting to be installed is no interrupted step, and "Install_failed" with
  // a capital matches no known status.
  EXPECT_FALSE(relevant("ready_to_install", false, false));
  EXPECT_FALSE(relevant("Install_failed", false, false));
}

TEST(UpdateVersions, StripClientVersionPrefix) {
  EXPECT_EQ(strip_client_version_prefix("flyvane_v2.desktop.2.4.147"), "2.4.147");
  // The prefix is matched without regard to case, after the outer spaces are trimmed.
  EXPECT_EQ(strip_client_version_prefix(" FLYVANE_V2.DESKTOP.2.4.147 "), "2.4.147");
  EXPECT_EQ(strip_client_version_prefix("  2.4.147\n"), "2.4.147");
  // Trimming comes before the prefix is cut and is not repeated, so a space right after the prefix
  // stays.
  EXPECT_EQ(strip_client_version_prefix("flyvane_v2.desktop. 2"), " 2");
  EXPECT_EQ(strip_client_version_prefix(std::nullopt), "");
}

}  // namespace
}  // namespace flyvane_v2::core
