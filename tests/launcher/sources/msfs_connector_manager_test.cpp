/*
 * Runs the connector manager against a throwaway folder tree and a host that records its log, from
 * finding an executable to judging a launch. Discovery turns environment variables and bundle
 * folders into an ordered candidate list. Launch settings then fix the child's folder, environment
 * and log file, and that log is where the failure summary gets its text. Validation watches a
 * started child together with the listener's packet count until it exits, delivers telemetry or
 * runs out of time. The process tests start a fake connector whose behaviour is chosen through
 * FAKE_CONNECTOR_ variables.
 */
#include "flyvane_v2/launcher/sources/msfs_connector_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::TempDir;

// The paths are public and not const so that a test can redirect them after the manager was built,
// as the blocked config folder case does. Neither folder is created here, which lets a test see
// what the manager creates itself.
class FakeHost : public MsfsConnectorHost {
 public:
  explicit FakeHost(const TempDir& dir) : config_(dir / "config"), base_(dir / "base") {}
  void append_log(const std::string& message) override { log.push_back(message); }
  [[nodiscard]] std::filesystem::path config_dir() const override { return config_; }
  [[nodiscard]] std::filesystem::path runtime_base_dir() const override { return base_; }
  std::vector<std::string> log;
  std::filesystem::path config_;
  std::filesystem::path base_;
};

const std::string kExe(platform::MSFS_CONNECTOR_EXECUTABLE_NAME);

// Clears the three connector variables for the test and puts them back afterwards.
struct ConnectorEnv {
  test::ScopedEnv env;
  ConnectorEnv() {
    for (const auto name : {MSFS_CONNECTOR_PATH_ENV, MSFS_CONNECTOR_X64_PATH_ENV, MSFS_CONNECTOR_X86_PATH_ENV}) {
      env.set(std::string(name), std::nullopt);
    }
  }
};

// Flattens candidates to "architecture path source" so that one comparison covers order and
// content. Paths are made relative to the base because the temporary folder's name is not known
// beforehand.
std::vector<std::string> rows(const std::vector<MSFSConnectorCandidate>& candidates, const std::filesystem::path& base) {
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    out.push_back(c.architecture + " " + std::filesystem::relative(c.path, base).string() + " " + c.source);
  }
  return out;
}

TEST(ConnectorDiscovery, OrderSourcesAndSeenKeys) {
  TempDir dir;
  FakeHost host(dir);
  MsfsConnectorManager manager(host);
  const auto base = host.base_;
  ConnectorEnv env;
  EXPECT_TRUE(manager.resolve_bundled_msfs_connector_candidates().empty());
  EXPECT_EQ(manager.resolve_bundled_msfs_connector_path(), std::nullopt);

  test::write_file(base / "msfs_connector_x86" / kExe, "x86");
  EXPECT_EQ(rows(manager.resolve_bundled_msfs_connector_candidates(), base),
            std::vector<std::string>{"x86 msfs_connector_x86/" + kExe + " bundle"});

  test::write_file(base / "msfs_connector_x64" / kExe, "x64");
  test::write_file(base / "custom" / kExe, "custom");
  std::filesystem::create_directories(base / "a_folder");
  // Of the three variables only this one adds a row: a blank value and a path with no file behind
  // it are passed over, and the bundle still supplies those architectures.
  env.env.set(std::string(MSFS_CONNECTOR_PATH_ENV), (base / "custom" / kExe).string());
  env.env.set(std::string(MSFS_CONNECTOR_X86_PATH_ENV), "   ");
  env.env.set(std::string(MSFS_CONNECTOR_X64_PATH_ENV), (base / "missing").string());
  EXPECT_EQ(rows(manager.resolve_bundled_msfs_connector_candidates(), base),
            (std::vector<std::string>{"x64 msfs_connector_x64/" + kExe + " bundle",
                                      "x86 msfs_connector_x86/" + kExe + " bundle", "custom custom/" + kExe +
                                      " env:FLYVANE_V2_MSFS_CONNECTOR_PATH"}));
  EXPECT_EQ(manager.resolve_bundled_msfs_connector_path(), base / "msfs_connector_x64" / kExe);

  // The x64 variable naming the x64 folder's executable (with a "." and a doubled slash,
  // which fold): one row, the environment row. A folder in a variable adds nothing.
  env.env.set(std::string(MSFS_CONNECTOR_X64_PATH_ENV), base.string() + "/./msfs_connector_x64//" + kExe);
  env.env.set(std::string(MSFS_CONNECTOR_X86_PATH_ENV), (base / "a_folder").string());
  // Now two variables name one file. Duplicates are judged by file and architecture together, so
  // the x64 row and the custom row both stay while the bundle's x64 row is dropped, which leaves
  // three.
  env.env.set(std::string(MSFS_CONNECTOR_PATH_ENV), (base / "msfs_connector_x64" / kExe).string());
  const auto candidates = manager.resolve_bundled_msfs_connector_candidates();
  ASSERT_EQ(candidates.size(), 3U);
  EXPECT_EQ(candidates[0].source, "env:FLYVANE_V2_MSFS_CONNECTOR_X64_PATH");
  EXPECT_EQ(candidates[1].source, "bundle");
  EXPECT_EQ(candidates[1].architecture, "x86");
  // The same file under another architecture is another row.
  EXPECT_EQ(candidates[2], (MSFSConnectorCandidate{"custom", base / "msfs_connector_x64" / kExe,
                                                   "env:FLYVANE_V2_MSFS_CONNECTOR_PATH"}));
}

TEST(ConnectorDiscovery, LegacyLayoutsCountAsX86AndHomeIsExpanded) {
  TempDir dir;
  FakeHost host(dir);
  MsfsConnectorManager manager(host);
  ConnectorEnv env;
  test::write_file(host.base_ / kExe, "flat");
  EXPECT_EQ(rows(manager.resolve_bundled_msfs_connector_candidates(), host.base_),
            std::vector<std::string>{"x86 " + kExe + " legacy_flat_bundle"});
  // Without ".exe" the flat executable and the legacy folder share one name, so they
  // cannot both be there.
  std::filesystem::remove(host.base_ / kExe);
  // Written in the reverse of the expected order, so the order of the list comes from the
  // manager's search and not from creation.
  test::write_file(host.base_ / "msfs_connector/bin/Release/net8.0-windows/win-x86" / kExe, "dev");
  test::write_file(host.base_ / "msfs_connector" / kExe, "legacy");
  EXPECT_EQ(rows(manager.resolve_bundled_msfs_connector_candidates(), host.base_),
            (std::vector<std::string>{"x86 msfs_connector/" + kExe + " legacy_bundle",
                                      "x86 msfs_connector/bin/Release/net8.0-windows/win-x86/" + kExe + " legacy_dev_x86"}));
  // The tilde is resolved through HOME, so HOME points into the temporary folder. A variable may
  // name an executable of any file name: home_connector is accepted.
  env.env.set("HOME", dir.path().string());
  test::write_file(dir / "home_connector", "home");
  env.env.set(std::string(MSFS_CONNECTOR_X86_PATH_ENV), "~/home_connector");
  const auto candidates = manager.resolve_bundled_msfs_connector_candidates();
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front().path, dir / "home_connector");
}

TEST(ConnectorLaunchEnvironment, LogFileExcerptAndRouting) {
  TempDir dir;
  FakeHost host(dir);
  MsfsConnectorManager manager(host);
  // The architecture is lowercased for the file name, and asking for the path also creates the
  // config folder.
  auto log = manager.msfs_connector_log_file("X64");
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(*log, host.config_ / "msfs_connector_x64.log");
  EXPECT_TRUE(std::filesystem::is_directory(host.config_));
  EXPECT_EQ(test::mode_of(host.config_), 0700u) << "a config folder made here is owner-only";
  EXPECT_EQ(manager.msfs_reconnect_diagnostics_path(), host.config_ / "msfs_connector_reconnect_diagnostics.json");
  EXPECT_TRUE(manager.msfs_reconnect_diagnostics_snapshot().empty());

  // Each line is trimmed, empty lines are dropped and the rest is joined with one space, so the
  // excerpt fits a one-line message.
  test::write_file(*log, "  first  \r\n\n\tsecond\n");
  EXPECT_EQ(MsfsConnectorManager::read_msfs_connector_log_excerpt(*log), "first second");
  // Of 2000 characters the last 800 are kept, so the newest output survives and every 'a' is cut.
  test::write_file(*log, std::string(1000, 'a') + std::string(1000, 'b'));
  EXPECT_EQ(MsfsConnectorManager::read_msfs_connector_log_excerpt(*log), std::string(800, 'b'));
  EXPECT_EQ(MsfsConnectorManager::read_msfs_connector_log_excerpt(host.config_ / "none.log"), "");
  EXPECT_EQ(MsfsConnectorManager::read_msfs_connector_log_excerpt(std::nullopt), "");

  // A config folder that cannot be made is the caller's error.
  test::write_file(dir / "blocked", "file");
  // A regular file sits where a parent folder is needed, so creating the folder fails whatever
  // rights the test runs with.
  host.config_ = dir / "blocked" / "config";
  EXPECT_FALSE(manager.msfs_connector_log_file("x86").ok());

  manager.emit_msfs_connector_launch_log("to window");
  std::vector<std::string> collected;
  // While a sink is set it takes the lines instead of the window, not in addition to it. An empty
  // function hands them back to the window.
  manager.set_msfs_connector_launch_log_sink([&](const std::string& line) { collected.push_back(line); });
  manager.emit_msfs_connector_launch_log("to collector");
  manager.set_msfs_connector_launch_log_sink({});
  manager.emit_msfs_connector_launch_log("window again");
  EXPECT_EQ(host.log, (std::vector<std::string>{"to window", "window again"}));
  EXPECT_EQ(collected, std::vector<std::string>{"to collector"});
}

TEST(ConnectorLaunchEnvironment, FailureSummaries) {
  struct Row {
    std::optional<int> code;
    const char* excerpt;
    const char* expected;
  };
  // A recognised cause in the excerpt replaces the exit code: code 1 does not appear in the DLL
  // and image format rows. The match ignores case, but the excerpt keeps its own. Code 0 is still
  // reported as an immediate exit, and only a missing code with no text gives the unknown message.
  const Row rows[] = {
      {3, "", "Process exited immediately (code=3)."},
      {0, " x ", "Process exited immediately (code=0). x"},
      {std::nullopt, "", "Unknown connector startup failure."},
      {std::nullopt, "  some text ", "some text"},
      {1, "UNABLE TO LOAD DLL 'SimConnect.dll'",
       "DllNotFoundException (required SimConnect/native DLL missing). UNABLE TO LOAD DLL 'SimConnect.dll'"},
      {1, "System.BadImageFormatException: x", "BadImageFormatException (binary format/load-chain issue). System.BadImageFormatException: x"},
      {std::nullopt, "Could not load file or assembly 'a'", "Managed assembly load error. Could not load file or assembly 'a'"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(MsfsConnectorManager::summarize_msfs_connector_failure(row.code, row.excerpt), row.expected) << row.excerpt;
  }
}

TEST(ConnectorLaunchEnvironment, HiddenChildRunsInItsFolderWithoutThePilotKey) {
  TempDir dir;
  const auto exe = dir / "msfs_connector_x64" / kExe;
  std::filesystem::create_directories(exe.parent_path());
  // The fake is copied into a folder the test chose, so the reported cwd can match only if the
  // launch took it from the executable's path.
  std::filesystem::copy_file(FLYVANE_FAKE_CONNECTOR, exe);
  test::ScopedEnv env;
  // Both keys are put in the parent's environment first. Without that, the child's report of false
  // would prove nothing about their removal.
  env.set("FLYVANE_API_KEY", "secret-a");
  env.set("FLYVANE_PILOT_KEY", "secret-b");
  env.set("FAKE_CONNECTOR_MODE", "probe");
  // Text already in the log must be gone afterwards, or an old error could be taken for the new
  // launch's failure.
  test::write_file(dir / "c.log", "stale output of the previous launch\n");
  auto settings = MsfsConnectorManager::build_hidden_launch_settings({exe.string(), "--port", "55001"}, dir / "c.log");
  auto child = platform::spawn_hidden(settings);
  ASSERT_TRUE(child.ok()) << child.error().describe();
  EXPECT_EQ((*child)->wait(10.0), 0);
  const std::string log = test::read_file(dir / "c.log");
  EXPECT_EQ(log.find("stale"), std::string::npos);
  EXPECT_NE(log.find("\"cwd\":\"" + std::filesystem::canonical(exe.parent_path()).string() + "\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"api_key\":false,\"pilot_key\":false"), std::string::npos) << log;
}

}  // namespace
}  // namespace flyvane_v2::launcher

namespace flyvane_v2::launcher {
namespace {

// The real clock and sleep; the listener's counters from the test.
ValidationEnvironment real_time(std::function<ValidationStatus()> status) {
  return ValidationEnvironment{[] { return iso_time::monotonic_seconds(); },
                               [](double sec) { std::this_thread::sleep_for(std::chrono::duration<double>(sec)); },
                               std::move(status)};
}

// Starts the fake with the row's variables laid over the launch environment. It throws on failure
// because a fatal gtest assertion cannot be used in a function that returns a value.
std::shared_ptr<platform::ChildProcess> start_fake(const TempDir& dir, std::map<std::string, std::string> env) {
  platform::HiddenLaunchSettings settings =
      MsfsConnectorManager::build_hidden_launch_settings({FLYVANE_FAKE_CONNECTOR}, dir / "c.log");
  for (auto& [name, value] : env) settings.environment[name] = value;
  auto child = platform::spawn_hidden(settings);
  if (!child.ok()) throw std::runtime_error(child.error().describe());
  return *child;
}

// Kills only a child that is still running, then waits up to five seconds for it to be gone before
// the next row reuses the same log file.
void end_child(platform::ChildProcess& child) {
  if (!child.poll()) {
    child.kill();
    (void)child.wait(5.0);
  }
}

TEST(ConnectorValidation, CrashWindowExitCodesAndTelemetry) {
  TempDir dir;
  const auto quiet = [] { return ValidationStatus{}; };
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    bool require_telemetry;
    double timeout;
    bool ok;
    std::string reason;
  };
  // Exit code 23 becomes the endpoint_already_owned reason in place of the usual summary. Staying
  // alive counts as success even when telemetry was required and none came: after 0.6 seconds the
  // result is ok, and only the reason tells the two cases apart.
  const std::vector<Row> rows = {
      // A connector that dies inside the crash window is a failure with its summary.
      {"late exit in the window", {{"FAKE_CONNECTOR_MODE", "late_exit"}, {"FAKE_CONNECTOR_DELAY_MS", "400"},
                                   {"FAKE_CONNECTOR_EXIT_CODE", "4"}}, false, MSFS_CONNECTOR_CRASH_CHECK_SEC, false,
       "Process exited immediately (code=4). [\"" + std::string(FLYVANE_FAKE_CONNECTOR) + "\"]"},
      {"endpoint owned", {{"FAKE_CONNECTOR_MODE", "exit"}, {"FAKE_CONNECTOR_EXIT_CODE", "23"}}, true, 2.0, false,
       "endpoint_already_owned"},
      {"missing dll", {{"FAKE_CONNECTOR_MODE", "missing_dll"}}, false, 1.5, false,
       "DllNotFoundException (required SimConnect/native DLL missing). [\"" + std::string(FLYVANE_FAKE_CONNECTOR) +
           "\"] System.DllNotFoundException: Unable to load DLL 'SimConnect.dll'"},
      {"survives the window", {{"FAKE_CONNECTOR_MODE", "run"}}, false, 0.6, true, "Process survived initial crash window."},
      {"alive without telemetry", {{"FAKE_CONNECTOR_MODE", "run"}}, true, 0.6, true, "running_waiting_for_telemetry"},
  };
  for (const auto& row : rows) {
    auto child = start_fake(dir, row.env);
    const auto outcome = wait_for_msfs_connector_validation(*child, 0, row.require_telemetry, row.timeout,
                                                            dir / "c.log", real_time(quiet));
    end_child(*child);
    EXPECT_EQ(outcome.ok, row.ok) << row.name;
    EXPECT_EQ(outcome.reason, row.reason) << row.name;
  }
}

TEST(ConnectorValidation, TelemetryEndsTheWaitOnlyWhenNewAndHealthy) {
  TempDir dir;
  auto child = start_fake(dir, {{"FAKE_CONNECTOR_MODE", "run"}});
  // A fake clock: each sleep advances it, the listener counts a packet from the third
  // check on and reports health from the fifth.
  double now = 0.0;
  int checks = 0;
  ValidationEnvironment environment{[&] { return now; }, [&](double sec) { now += sec; },
                                    [&] {
                                      ++checks;
                                      return ValidationStatus{checks >= 3 ? 8 : 7, checks >= 5};
                                    }};
  // The count before the launch is 7. Checks one and two still see 7, which is old traffic; three
  // and four see 8 but no health; the fifth has both and ends the wait. The clock then reads 1.0,
  // which fits four sleeps of 0.25 seconds between five checks.
  const auto outcome = wait_for_msfs_connector_validation(*child, 7, true, MSFS_CONNECTOR_START_TIMEOUT_SEC, std::nullopt,
                                                          environment);
  end_child(*child);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.reason, "Telemetry received.");
  EXPECT_EQ(checks, 5);
  EXPECT_DOUBLE_EQ(now, 1.0);
}

}  // namespace
}  // namespace flyvane_v2::launcher
