/*
 * Pins how a starting client describes itself: text cleaned and bounded by safe_string, the
 * release_identity.json beside it, paths with the user's folders masked, and a class for the
 * folder it runs from. The early tests take these helpers one at a time, with small tables of
 * input and expected result. The last test runs them together through
 * build_startup_runtime_identity, whose output then feeds update_recovery_identity_fields. Files
 * are written to temporary directories and the environment is passed in as a map, so results do
 * not depend on the machine's own user folders.
 */
#include "flyvane_v2/core/update/startup_provenance.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

TEST(StartupProvenance, SafeStringBoundsText) {
  // Blank text, false, 0 and an empty array all count as no value, whereas true and 2 are turned
  // into text, with true spelled the Python way.
  EXPECT_FALSE(safe_string(Json("   ")));
  EXPECT_FALSE(safe_string(Json(false)));
  EXPECT_FALSE(safe_string(Json(0)));
  EXPECT_FALSE(safe_string(Json::array()));
  EXPECT_EQ(safe_string(Json(true)), "True");
  EXPECT_EQ(safe_string(Json(2)), "2");
  EXPECT_EQ(safe_string(Json("abcdef"), 3), "abc");
  // A limit below one is raised to one, so text that is not blank never becomes an empty string.
  EXPECT_EQ(safe_string(Json("abcdef"), 0), "a");
  // Trimming comes before cutting, and the limit counts characters rather than bytes: the two
  // letters kept here take four bytes in UTF-8.
  EXPECT_EQ(safe_string(Json(" \n ÄÖÜß "), 2), "ÄÖ");
}

// The members are pasted in as raw text before the closing brace, so they must start with a comma.
// The schema is padded with spaces on purpose: each "valid" result below also shows that it is
// trimmed before it is compared.
std::string identity_json(const std::string& members) {
  return R"({"schema": " flyvane_v2.release_identity.v1 ", "channel": "stable", "platform": "linux-x64")" + members +
         "}";
}

TEST(StartupProvenance, ReleaseIdentityStatuses) {
  const std::string commit_upper(40, 'A');
  // The first failing check decides the status. Bytes that are not UTF-8 are "unreadable", while
  // readable text that is not a JSON object is "malformed". A byte order mark and a numeric
  // version are both accepted. A commit needs exactly 40 hex digits, so 41 letters fail, and so do
  // 39 letters followed by "g", which have the right length but a wrong digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {identity_json(R"(, "version": "2.4.147", "source_commit": ")" + commit_upper + "\""), "valid"},
      {"\xEF\xBB\xBF" + identity_json(R"(, "version": 2, "source_commit": ")" + commit_upper + "\""), "valid"},
      {"{\"schema\": \"\xff\"}", "unreadable"},
      {"[1]", "malformed"},
      {"{\"schema\": ", "malformed"},
      {R"({"schema": "other", "version": "1", "source_commit": ")" + commit_upper + "\"}", "invalid_schema"},
      {identity_json(R"(, "version": false, "source_commit": ")" + commit_upper + "\""), "invalid_fields"},
      {identity_json(R"(, "version": "1", "source_commit": ")" + std::string(41, 'a') + "\""), "invalid_source_commit"},
      {identity_json(R"(, "version": "1", "source_commit": ")" + std::string(39, 'a') + "g\""),
       "invalid_source_commit"},
  };
  for (const auto& [content, status] : cases) {
    test::TempDir dir;
    test::write_file(dir / "release_identity.json", content);
    const ReleaseIdentityResult result = read_release_identity(dir.path());
    EXPECT_EQ(result.status, status) << content;
    // The path is filled in for failures too, so a report can name the file that was looked at.
    EXPECT_EQ(result.path, dir / "release_identity.json");
  }
  test::TempDir dir;
  EXPECT_EQ(read_release_identity(dir.path()).status, "missing");
  test::write_file(dir / "release_identity.json",
                   identity_json(R"(, "version": "2", "source_commit": ")" + commit_upper + "\""));
  // A valid identity has its commit put in lower case: forty "A" come back as forty "a".
  EXPECT_EQ(read_release_identity(dir.path()).source_commit, std::string(40, 'a'));
  EXPECT_EQ(read_release_identity(dir.path()).version, "2");
  // A commit is reported as written unless the identity is valid.
  test::write_file(dir / "release_identity.json",
                   R"({"schema": "x", "version": "2", "source_commit": ")" + commit_upper + "\"}");
  EXPECT_EQ(read_release_identity(dir.path()).source_commit, commit_upper);
  // The size bound is exact: 16384 bytes are read, one more is refused unread.
  std::string padded = identity_json(R"(, "version": "1", "source_commit": ")" + commit_upper + "\"");
  // The spaces follow the closing brace, where JSON allows whitespace, so the size changes and the
  // content does not.
  padded += std::string(16384 - padded.size(), ' ');
  test::write_file(dir / "release_identity.json", padded);
  EXPECT_EQ(read_release_identity(dir.path()).status, "valid");
  test::write_file(dir / "release_identity.json", padded + " ");
  EXPECT_EQ(read_release_identity(dir.path()).status, "oversized");
  std::filesystem::remove(dir / "release_identity.json");
  // A directory with the right name is treated as no file at all, not as an unreadable one.
  std::filesystem::create_directory(dir / "release_identity.json");
  EXPECT_EQ(read_release_identity(dir.path()).status, "missing");
}

TEST(StartupProvenance, RedactionReplacesTheUsersOwnFolders) {
  // These folders are nested, so a path under Temp matches all three. The most specific one must
  // win: the Temp path becomes "%TEMP%/x", not "%LOCALAPPDATA%/Temp/x".
  const EnvMap windows = {{"LOCALAPPDATA", "C:\\Users\\Pilot\\AppData\\Local"},
                          {"USERPROFILE", "C:\\Users\\Pilot"},
                          {"TEMP", "C:\\Users\\Pilot\\AppData\\Local\\Temp"}};
  // A folder matches only as a whole component, so "Pilot2" is not taken for "Pilot" with a rest
  // of "2\x". It is still masked as a folder under Users, and that fallback keeps the backslash,
  // whereas a match from the environment writes the rest with forward slashes.
  const EnvMap profile_only = {{"USERPROFILE", "C:\\Users\\Pilot"}};
  const EnvMap linux_home = {{"HOME", "/home/pilot/"}};
  // The expected value is Json because a blank path gives null rather than an empty string.
  const std::vector<std::tuple<std::string, EnvMap, Json>> cases = {
      {"C:\\Users\\Pilot\\AppData\\Local\\Programs\\App", windows, "%LOCALAPPDATA%/Programs/App"},
      {"C:\\Users\\Pilot\\AppData\\Local\\Temp\\x", windows, "%TEMP%/x"},
      {"c:/users/pilot", profile_only, "%USERPROFILE%"},
      {"C:\\Users\\Pilot\\", profile_only, "%USERPROFILE%/"},
      {"C:\\Users\\Pilot2\\x", profile_only, "%USERPROFILE%\\x"},
      {"/home/pilot/app", {}, "%USERPROFILE%/app"},
      {"/Users/Pilot/app", {}, "%USERPROFILE%/app"},
      {"D:\\Apps\\client", {}, "D:\\Apps\\client"},
      {"/home/Pilot/Bin/app", linux_home, "%USERPROFILE%/Bin/app"},
      {"/opt/app", linux_home, "/opt/app"},
      {"  ", {}, nullptr},
      // Folding changes the length of "\u00df" ("ss"): the rest is cut after the folder
      // the text itself names.
      {"C:\\Users\\STRASSE\\x", {{"USERPROFILE", "C:\\Users\\stra\u00dfe"}}, "%USERPROFILE%/x"},
      {"C:\\Users\\stra\u00dfe\\x", {{"USERPROFILE", "C:\\Users\\STRASSE"}}, "%USERPROFILE%/x"},
  };
  for (const auto& [path, env, expected] : cases) EXPECT_EQ(redact_provenance_path(path, env), expected) << path;
  // Long paths are cut to 4096 characters.
  EXPECT_EQ(redact_provenance_path(std::string(5000, 'a'), {}), Json(std::string(4096, 'a')));
}

TEST(StartupProvenance, LocationClassesInRuleOrder) {
  const EnvMap temp = {{"TEMP", "C:\\Temp"}};
  // The install folder is itself called "backup", so the "canonical_install" row passes only if
  // that rule runs before the backup rule. The row also differs from it in case, separators and a
  // trailing slash, none of which may matter.
  const std::optional<std::string> expected = "C:\\Install\\backup";
  // Several rows would fit two rules, and the order settles them: updater_runtime inside the temp
  // folder is still "updater_runtime". A name ending in "_staging" counts only as the last
  // component, but "Staging" or ".staged." counts higher up too. "C:\Temp2" only shares a prefix
  // with the temp folder and stays "other_local_path".
  const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>> cases = {
      {std::nullopt, std::nullopt, "unknown"},
      {"  ", std::nullopt, "unknown"},
      {"c:/install/BACKUP/", expected, "canonical_install"},
      {"C:\\Temp\\updater_runtime\\x", std::nullopt, "updater_runtime"},
      {"D:\\app-backup.1", std::nullopt, "backup_dir"},
      {"D:\\build\\app_staging\\bin", std::nullopt, "other_local_path"},
      {"D:\\build\\app.staged.1\\bin", std::nullopt, "staged_dir"},
      {"D:\\build\\app_staging", std::nullopt, "staged_dir"},
      {"D:\\build\\Staging\\bin", std::nullopt, "staged_dir"},
      {"c:/temp/client", std::nullopt, "temp_runtime"},
      {"C:\\Temp2\\client", std::nullopt, "other_local_path"},
      {"D:\\work\\tmp\\client", std::nullopt, "temp_runtime"},
      {"/opt/flyvane", std::nullopt, "other_local_path"},
  };
  for (const auto& [dir, expected_dir, location] : cases) {
    EXPECT_EQ(classify_runtime_location(dir, expected_dir, temp), location) << dir.value_or("(none)");
  }
}

TEST(StartupProvenance, RuntimeIdentityMembersAndMatch) {
  test::TempDir dir;
  // This is the place under LOCALAPPDATA where the client expects to be installed, so the runtime
  // is classed as canonical.
  const auto runtime = dir / "Programs" / "Norvell Flyvane v2 Desktop";
  std::filesystem::create_directories(runtime);
  // Pointing LOCALAPPDATA at the temporary directory masks its random name, which lets the whole
  // output be compared as fixed text.
  const EnvMap env = {{"LOCALAPPDATA", dir.path().string()}};
  const Json state = parse_json(R"({"status": "verified", "target_version": "2.4.147"})");
  StartupIdentityInputs inputs;
  inputs.reported_client_version = "flyvane_v2.desktop.2.4.147";
  inputs.runtime_dir = runtime.string();
  inputs.argv0 = "bin/app";
  inputs.sys_executable = (runtime / "app").string();
  inputs.cwd = runtime.string();
  inputs.env = env;
  // Only the address is stored, so state has to outlive each build.
  inputs.update_state = &state;
  // Captures inputs by reference, so later changes to inputs or to the file on disk show up in the
  // next call.
  const auto build = [&] { return build_startup_runtime_identity(inputs); };
  const Json missing = build();
  // Comparing the dumped text pins the order of the members as well as their values. With no
  // identity file the match is null, meaning unknown, and not false.
  EXPECT_EQ(
      pyjson::dumps(missing),
      R"({"reported_client_version": "flyvane_v2.desktop.2.4.147", "release_identity_status": "missing", )"
      R"("release_identity_schema": null, "release_identity_version": null, "release_identity_channel": null, )"
      R"("release_identity_platform": null, "release_identity_source_commit": null, "release_identity_match": null, )"
      R"("release_identity_path": "%LOCALAPPDATA%/Programs/Norvell Flyvane v2 Desktop/release_identity.json", )"
      R"("argv0_raw": "bin/app", "argv0_resolved": "%LOCALAPPDATA%/Programs/Norvell Flyvane v2 Desktop/bin/app", )"
      R"("sys_executable_raw": "%LOCALAPPDATA%/Programs/Norvell Flyvane v2 Desktop/app", )"
      R"("sys_executable_resolved": "%LOCALAPPDATA%/Programs/Norvell Flyvane v2 Desktop/app", )"
      R"("process_executable_path": "%LOCALAPPDATA%/Programs/Norvell Flyvane v2 Desktop/app", )"
      R"("cwd": "%LOCALAPPDATA%/Programs/Norvell Flyvane v2 Desktop", )"
      R"("runtime_base_dir_raw": "%LOCALAPPDATA%/Programs/Norvell Flyvane v2 Desktop", )"
      R"("runtime_base_dir_resolved": "%LOCALAPPDATA%/Programs/Norvell Flyvane v2 Desktop", )"
      R"("expected_install_dir": "%LOCALAPPDATA%/Programs/Norvell Flyvane v2 Desktop", )"
      R"("runtime_is_expected_install_dir": true, "runtime_location_class": "canonical_install", )"
      R"("packaged_runtime": null, "update_state_status": "verified", "update_state_target_version": "2.4.147"})");
  const std::string commit(40, 'b');
  test::write_file(runtime / "release_identity.json",
                   identity_json(R"(, "version": "2.4.147", "source_commit": ")" + commit + "\""));
  // The reported version carries the "flyvane_v2.desktop." prefix and the file does not, so the
  // prefix is dropped before comparing.
  EXPECT_EQ(build()["release_identity_match"], Json(true));
  test::write_file(runtime / "release_identity.json",
                   R"({"schema": "old", "version": "flyvane_v2.desktop.2.4.146", "source_commit": "x"})");
  const Json mismatch = build();
  EXPECT_EQ(mismatch["release_identity_status"], Json("invalid_schema"));
  // The versions are compared even when the schema is refused: 2.4.146 against 2.4.147 gives false
  // instead of null.
  EXPECT_EQ(mismatch["release_identity_match"], Json(false));
  EXPECT_EQ(
      pyjson::dumps(update_recovery_identity_fields(mismatch)),
      R"({"release_identity_status": "invalid_schema", "release_identity_version": "flyvane_v2.desktop.2.4.146", )"
      R"("release_identity_source_commit": "x", "release_identity_match": false, )"
      R"("runtime_location_class": "canonical_install", )"
      R"("runtime_base_dir_resolved": "%LOCALAPPDATA%/Programs/Norvell Flyvane v2 Desktop", )"
      R"("argv0_resolved": "%LOCALAPPDATA%/Programs/Norvell Flyvane v2 Desktop/bin/app", )"
      R"("process_executable_path": "%LOCALAPPDATA%/Programs/Norvell Flyvane v2 Desktop/app"})");
  // An empty identity still yields every key, each with null, so readers can count on a fixed
  // shape.
  EXPECT_EQ(
      pyjson::dumps(update_recovery_identity_fields(Json::object())),
      R"({"release_identity_status": null, "release_identity_version": null, )"
      R"("release_identity_source_commit": null, "release_identity_match": null, "runtime_location_class": null, )"
      R"("runtime_base_dir_resolved": null, "argv0_resolved": null, "process_executable_path": null})");
  // Without a runtime folder the identity is read from the current directory.
  inputs.runtime_dir = std::nullopt;
  const Json no_runtime = build();
  EXPECT_EQ(no_runtime["runtime_location_class"], Json("unknown"));
  // The current directory is still the install folder, yet it does not stand in for the absent
  // runtime folder: the answer is a plain false.
  EXPECT_EQ(no_runtime["runtime_is_expected_install_dir"], Json(false));
  EXPECT_EQ(no_runtime["runtime_base_dir_raw"], Json(nullptr));
}

}  // namespace
}  // namespace flyvane_v2::core
