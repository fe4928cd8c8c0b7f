#include "flyvane_v2/app/launcher_cli.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::app {
namespace {

LauncherOptions parse_ok(const std::vector<std::string>& args) {
  const CliParse parsed = parse_args(args, "prog");
  EXPECT_TRUE(parsed.options.has_value()) << parsed.exit.err;
  return parsed.options.value_or(LauncherOptions{});
}

TEST(LauncherCli, NoArgumentsGiveTheAllDefaultRecord) {
  const LauncherOptions options = parse_ok({});
  EXPECT_FALSE(options.headless || options.print_meta || options.probe_update_trust || options.probe_nav_evidence ||
               options.probe_terminal_crash_ack || options.probe_pilot_chat_dependency || options.native_window_frame);
  EXPECT_FALSE(options.probe_msfs_acquisition || options.probe_forensic_delivery || options.probe_runtime_performance ||
               options.probe_passenger_reactions);
}

TEST(LauncherCli, PrefixesValuesAndRepeats) {
  EXPECT_TRUE(parse_ok({"--head"}).headless);
  EXPECT_TRUE(parse_ok({"--native"}).native_window_frame);
  EXPECT_TRUE(parse_ok({"--print"}).print_meta);
  const std::vector<std::vector<std::string>> value_forms = {
      {"--probe-forensic-delivery=out"},
      {"--probe-forensic-delivery", "out"},
      {"--probe-forensic=out"},
      {"--probe-forensic-delivery", "a", "--probe-forensic-delivery", "out"}};
  for (const auto& args : value_forms) EXPECT_EQ(parse_ok(args).probe_forensic_delivery, "out");
  // Values are kept exactly as written: empty stays empty, a negative number is a value,
  // and "=" after the first one belongs to the value.
  EXPECT_EQ(parse_ok({"--probe-forensic-delivery="}).probe_forensic_delivery, "");
  EXPECT_EQ(parse_ok({"--probe-runtime-performance", "-5"}).probe_runtime_performance, "-5");
  EXPECT_EQ(parse_ok({"--probe-msfs-acquisition=a=b"}).probe_msfs_acquisition, "a=b");
}

TEST(LauncherCli, AmbiguityIsFoundBeforeAnEarlierHelpRequest) {
  const CliParse parsed = parse_args({"--help", "--he"}, "prog");
  ASSERT_FALSE(parsed.options);
  EXPECT_EQ(parsed.exit.status, 2);
  EXPECT_NE(parsed.exit.err.find("prog: error: ambiguous option: --he could match --help, --headless\n"),
            std::string::npos);
}

TEST(LauncherCli, HelpListsEveryOptionInOrderWithinItsWidth) {
  const std::string help = help_text("prog");
  std::size_t last = 0;
  for (const char* name :
       {"-h, --help", "--headless", "--print-meta", "--probe-msfs-acquisition PACKETS_JSON", "--probe-update-trust",
        "--probe-forensic-delivery OUTPUT_DIR", "--probe-nav-evidence", "--probe-terminal-crash-ack",
        "--probe-runtime-performance OUTPUT_DIR", "--probe-passenger-reactions OUTPUT_DIR",
        "--probe-pilot-chat-dependency", "--native-window-frame"}) {
    const std::size_t at = help.find(std::string("\n  ") + name);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  std::size_t start = 0;
  for (std::size_t end = help.find('\n'); end != std::string::npos; start = end + 1, end = help.find('\n', start)) {
    EXPECT_LE(end - start, 78u) << help.substr(start, end - start);
  }
}

TEST(LauncherCli, PackagedExecutableIsTheProductFileItself) {
  test::TempDir dir;
  test::write_file(dir / "norvell-flyvane-V2", "binary");
  test::write_file(dir / "other-name", "binary");
  std::filesystem::create_symlink(dir / "norvell-flyvane-V2", dir / "Norvell-Flyvane-v2");
  std::filesystem::create_directories(dir / "sub");
  // A name differing only in letter case is the product; a link, another name, a missing
  // file or a relative path that resolves elsewhere are not.
  EXPECT_EQ(packaged_client_entry_executable((dir / "norvell-flyvane-V2").string()),
            std::filesystem::canonical(dir / "norvell-flyvane-V2"));
  EXPECT_EQ(packaged_client_entry_executable((dir / "sub" / ".." / "norvell-flyvane-V2").string()),
            std::filesystem::canonical(dir / "norvell-flyvane-V2"));
  EXPECT_FALSE(packaged_client_entry_executable((dir / "Norvell-Flyvane-v2").string()));
  EXPECT_FALSE(packaged_client_entry_executable((dir / "other-name").string()));
  EXPECT_FALSE(packaged_client_entry_executable((dir / "sub" / "Norvell-Flyvane-v2").string()));
  EXPECT_FALSE(packaged_client_entry_executable(""));
}

}  // namespace
}  // namespace flyvane_v2::app
