// The connector's owner record with the fake connector as a real process: what a launch
// writes and a stop removes, and what the next client's start does with a connector that
// the record names (stopped only when it is that launch's connector and its client is gone).
#include <unistd.h>

#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "support/connector_host.hpp"
#include "support/files.hpp"
#include "support/time.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::ConnectorHost;
using test::EndChild;
using test::TempDir;

constexpr const char* kLaunchId = "0123456789abcdef0123456789abcdef";

Json record_of(const ConnectorHost& host) {
  return Json::parse(test::read_file(host.config_ / MSFS_CONNECTOR_OWNER_FILE_NAME), nullptr, false);
}

TEST(ConnectorOwnerRecord, ALaunchRecordsItsChildAndTheStopForgetsIt) {
  TempDir dir;
  ConnectorHost host(dir);
  MsfsConnectorManager manager(host);
  manager.set_start_suppressed_for_update(false);
  (void)host.install("x64", "run");
  auto result = manager.perform_msfs_connector_launch(host.settings, manager.resolve_bundled_msfs_connector_candidates(),
                                                      false);
  EndChild end(result.process);
  ASSERT_TRUE(result.ok && result.process && result.managed_launch_id) << result.launch_result_message;
  const Json record = record_of(host);
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record.value("connector_pid", 0), result.process->pid());
  EXPECT_EQ(record.value("managed_launch_id", ""), *result.managed_launch_id);
  EXPECT_EQ(record.value("client_pid", 0), ::getpid());
  EXPECT_EQ(record.value("connector_start_time_epoch", 0.0), platform::process_start_time(result.process->pid()));

  // A second client of the same folder while this one runs leaves its connector alone.
  ConnectorHost next_host(dir);
  MsfsConnectorManager next(next_host);
  next.stop_orphaned_msfs_connector();
  EXPECT_FALSE(result.process->poll());
  EXPECT_TRUE(next_host.log_lines().empty());
  EXPECT_TRUE(std::filesystem::exists(host.config_ / MSFS_CONNECTOR_OWNER_FILE_NAME));

  manager.apply_msfs_connector_launch_result(result);
  ASSERT_TRUE(manager.stop_msfs_connector(true));
  EXPECT_FALSE(std::filesystem::exists(host.config_ / MSFS_CONNECTOR_OWNER_FILE_NAME));
}

TEST(ConnectorOwnerRecord, TheNextStartStopsOnlyTheConnectorOfAGoneClient) {
  struct Case {
    const char* name;
    const char* mode;           // how the running connector answers signals
    bool client_gone;           // the recorded client's pid now names another process
    bool same_connector_start;  // the recorded start time is the running process's
    const char* recorded_id;
    std::optional<int> exit_status;  // absent: left running
  };
  const Case cases[] = {
      {"orphan ends on terminate", "run", true, true, kLaunchId, -SIGTERM},
      {"orphan ignoring terminate is killed", "ignore_term", true, true, kLaunchId, -SIGKILL},
      {"its client still runs", "run", false, true, kLaunchId, std::nullopt},
      {"pid reused by a newer process", "run", true, false, kLaunchId, std::nullopt},
      {"another launch's connector", "run", true, true, "fedcba9876543210fedcba9876543210", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ConnectorHost host(dir);
    const auto exe = host.install("x64", c.mode);
    auto spawned = platform::spawn_hidden(
        MsfsConnectorManager::build_hidden_launch_settings({exe.string(), "--managed-launch-id", kLaunchId}, dir / "c.log"));
    ASSERT_TRUE(spawned.ok());
    const std::shared_ptr<platform::ChildProcess> connector = *spawned;
    EndChild end(connector);
    // Running its mode: the argv line written, and SIGTERM ignored by then where it is.
    const std::string ready = std::string(c.mode) == "ignore_term" ? "ignoring SIGTERM" : "\n";
    ASSERT_TRUE(test::within(10, [&] { return test::read_file(dir / "c.log").find(ready) != std::string::npos; }));
    const double connector_start = platform::process_start_time(connector->pid()).value();
    const double own_start = platform::process_start_time(::getpid()).value();
    std::filesystem::create_directories(host.config_);
    test::write_file(host.config_ / MSFS_CONNECTOR_OWNER_FILE_NAME,
                     Json{{"connector_pid", connector->pid()},
                          {"connector_start_time_epoch", c.same_connector_start ? connector_start : connector_start - 60},
                          {"managed_launch_id", c.recorded_id},
                          {"client_pid", ::getpid()},
                          {"client_start_time_epoch", c.client_gone ? own_start - 60 : own_start}}
                         .dump());

    MsfsConnectorManager manager(host);
    manager.stop_orphaned_msfs_connector();
    EXPECT_EQ(connector->wait(c.exit_status ? 5.0 : 0.3), c.exit_status);
    const std::string pid = std::to_string(connector->pid());
    const std::vector<std::string> stopped = {
        "MSFS connector left running by an earlier client found (pid " + pid + "); stopping it.",
        "MSFS connector of the earlier client stopped (pid " + pid + ")."};
    EXPECT_EQ(host.log_lines(), c.exit_status ? stopped : std::vector<std::string>{});
    // Kept only while the client that wrote it still runs.
    EXPECT_EQ(std::filesystem::exists(host.config_ / MSFS_CONNECTOR_OWNER_FILE_NAME), !c.client_gone);
  }
}

TEST(ConnectorOwnerRecord, AnUnreadableRecordIsDroppedWithoutATouch) {
  for (const std::string text : {"{", "[]", R"({"connector_pid": "12", "client_pid": 1})",
                                 R"({"connector_pid": -4, "connector_start_time_epoch": 1.0, "managed_launch_id": "x",
                                     "client_pid": 1, "client_start_time_epoch": 1.0})"}) {
    SCOPED_TRACE(text);
    TempDir dir;
    ConnectorHost host(dir);
    std::filesystem::create_directories(host.config_);
    test::write_file(host.config_ / MSFS_CONNECTOR_OWNER_FILE_NAME, text);
    MsfsConnectorManager manager(host);
    manager.stop_orphaned_msfs_connector();
    EXPECT_TRUE(host.log_lines().empty());
    EXPECT_FALSE(std::filesystem::exists(host.config_ / MSFS_CONNECTOR_OWNER_FILE_NAME));
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
