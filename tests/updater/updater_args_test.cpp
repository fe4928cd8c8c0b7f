// The command line as the run reads it: trimming, lower-casing, resolving, absent values.
#include "flyvane_v2/updater/updater_args.hpp"

#include "support/temp_dir.hpp"

namespace flyvane_v2::updater {
namespace {

TEST(UpdaterArgsTest, ValuesAreReadIntoTheRecordAsTheRunNeedsThem) {
  test::TempDir dir{"updater_args"};
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::vector<std::string> argv{
      "--install", "missing/Flyvane/",      "--download-url", "  https://h/x.zip  ", "--archive-path", " rel.zip ",
      "--expected-sha256", "  ABCDEF  ",    "--target-version", " 2.4.147 ",         "--wait-pid", "0",
      "--restart-path", "r",                "--config-dir=cfg", "--file-size", "-5", "--protocol-version", "  ",
      "--signed-statement", " {} ",         "--signed-statement-signature", "",      "--wait-pid", "-1"};
  ParsedArgs parsed = parse_updater_args(argv, "flyvane_updater", nullptr, nullptr);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(std::holds_alternative<UpdaterArgs>(parsed));
  const UpdaterArgs& args = std::get<UpdaterArgs>(parsed);
  const std::filesystem::path base = std::filesystem::canonical(dir.path());
  EXPECT_EQ(args.install_dir, base / "missing" / "Flyvane");
  EXPECT_EQ(args.download_url, "https://h/x.zip");
  EXPECT_EQ(args.archive_path, base / "rel.zip");
  EXPECT_EQ(args.expected_sha256, "abcdef");
  EXPECT_EQ(args.target_version, "2.4.147");
  EXPECT_FALSE(args.wait_pid);
  EXPECT_FALSE(args.file_size);
  EXPECT_EQ(args.config_dir, base / "cfg");
  EXPECT_FALSE(args.protocol_version);
  EXPECT_FALSE(args.connector_bundle_version);
  EXPECT_EQ(args.signed_statement, " {} ");
  EXPECT_FALSE(args.signed_statement_signature);
  EXPECT_FALSE(args.allowed_origin);

  const std::vector<std::string> blank{"--install-dir", "i", "--expected-sha256", "", "--target-version", "",
                                       "--restart-path", "r", "--config-dir", "c", "--archive-path", "   ",
                                       "--wait-pid", "+42", "--file-size", "1000"};
  ParsedArgs second = parse_updater_args(blank, "flyvane_updater", nullptr, nullptr);
  const UpdaterArgs& other = std::get<UpdaterArgs>(second);
  EXPECT_FALSE(other.archive_path);
  EXPECT_FALSE(other.download_url);
  EXPECT_EQ(other.expected_sha256, "");
  EXPECT_EQ(other.wait_pid, 42);
  EXPECT_EQ(other.file_size, 1000);
}

// An empty folder is the working folder, resolved like every other one (never left empty,
// which would make every file the run writes relative to wherever it runs next).
TEST(UpdaterArgsTest, AnEmptyFolderIsTheWorkingFolder) {
  test::TempDir dir{"updater_args_empty"};
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::vector<std::string> argv{"--install-dir=", "--expected-sha256", "0", "--target-version", "1",
                                      "--restart-path", "", "--config-dir=", "--archive-path", " a.zip"};
  ParsedArgs parsed = parse_updater_args(argv, "flyvane_updater", nullptr, nullptr);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(std::holds_alternative<UpdaterArgs>(parsed));
  const UpdaterArgs& args = std::get<UpdaterArgs>(parsed);
  const std::filesystem::path base = std::filesystem::canonical(dir.path());
  EXPECT_EQ(args.install_dir, base);
  EXPECT_EQ(args.restart_path, base);
  EXPECT_EQ(args.config_dir, base);
  EXPECT_EQ(args.archive_path, base / "a.zip");
}

// A pid or size is an optional sign and decimal digits, blanks around; a second sign, a sign
// alone or anything else is no integer and ends the line in the usage exit. Given after "=",
// as a value that starts with a dash can only be.
TEST(UpdaterArgsTest, APidOrSizeIsReadOnlyFromAnIntegerText) {
  const auto parse = [](const std::string& option, const std::string& value) {
    const std::vector<std::string> argv{"--install-dir", "i", "--expected-sha256", "0", "--target-version", "1",
                                        "--restart-path", "r", "--config-dir", "c", option + "=" + value};
    std::FILE* err = std::tmpfile();
    ParsedArgs parsed = parse_updater_args(argv, "flyvane_updater", nullptr, err);
    std::rewind(err);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), err));
    std::fclose(err);
    return std::make_pair(std::move(parsed), text);
  };
  for (const std::string option : {"--wait-pid", "--file-size"}) {
    for (const std::string value : {"--5", "+-5", "-+5", "+", "-", "", " ", "5x", "0x10", "1.0", "- 5"}) {
      SCOPED_TRACE(option + " '" + value + "'");
      const auto [parsed, err] = parse(option, value);
      ASSERT_TRUE(std::holds_alternative<ArgsExit>(parsed));
      EXPECT_EQ(std::get<ArgsExit>(parsed).status, 2);
      EXPECT_NE(err.find("argument " + option + ": invalid int value: '" + value + "'"), std::string::npos) << err;
    }
    const std::pair<const char*, std::optional<std::int64_t>> accepted[] = {
        {" 7 ", 7}, {"+7", 7}, {"-7", std::nullopt}, {"007", 7}, {"99999999999999999999", INT64_MAX}};
    for (const auto& [value, expected] : accepted) {
      SCOPED_TRACE(option + " '" + value + "'");
      const auto [parsed, err] = parse(option, value);
      ASSERT_TRUE(std::holds_alternative<UpdaterArgs>(parsed)) << err;
      const UpdaterArgs& args = std::get<UpdaterArgs>(parsed);
      EXPECT_EQ(option == "--wait-pid" ? args.wait_pid : args.file_size, expected);
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::updater
