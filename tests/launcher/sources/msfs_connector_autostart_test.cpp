// Background launches: the auto-start decision and its vetoes, the worker and the result
// queue, drain, clear, discard and quiesce, with the fake connector as a real child.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/connector_host.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::ConnectorHost;
using test::EndChild;
using test::start_connector;
using test::TempDir;

constexpr const char* kAutoTask = "runtime_tick.maybe_auto_start_msfs_connector";
constexpr const char* kDrainTask = "runtime_tick.drain_msfs_connector_launch_results";

bool wait_until(const std::function<bool()>& condition, double seconds = 15.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

MSFSConnectorLaunchResult carrying(std::shared_ptr<platform::ChildProcess> child, bool launched) {
  MSFSConnectorLaunchResult result;
  result.process = std::move(child);
  result.launched_process = launched;
  return result;
}

TEST(ConnectorAutoStart, VetoesScheduleNothing) {
  TempDir dir;
  ConnectorHost host(dir);
  host.fake_clock = true;
  host.install("x64", "run");
  struct Row {
    const char* name;
    std::function<void(ConnectorHost&, MsfsConnectorManager&)> setup;
    bool task_runs;
  };
  const std::vector<Row> rows = {
      {"start-up update decision pending", [](ConnectorHost&, MsfsConnectorManager&) {}, false},
      {"paused", [](ConnectorHost&, MsfsConnectorManager& m) { m.set_lifecycle_paused(true); }, true},
      {"locked to X-Plane", [](ConnectorHost& h, MsfsConnectorManager&) { h.locked_key = " XPlane "; }, true},
      {"AUTO with X-Plane degraded",
       [](ConnectorHost& h, MsfsConnectorManager&) {
         h.settings.sim_mode = "auto";
         h.xplane_health = "degraded";
       },
       true},
      {"stream active at the arbiter",
       [](ConnectorHost& h, MsfsConnectorManager&) { h.ownership = Json{{"authoritative_stream_state", "active"}}; }, true},
      {"auto-start off", [](ConnectorHost& h, MsfsConnectorManager&) { h.settings.msfs_connector_auto_start = false; }, true},
      {"X-Plane mode", [](ConnectorHost& h, MsfsConnectorManager&) { h.settings.sim_mode = "xplane-rref"; }, true},
      {"endpoint owned",
       [](ConnectorHost&, MsfsConnectorManager& m) {
         MSFSConnectorLaunchResult owned;
         owned.ownership_state = "endpoint_already_owned";
         m.apply_msfs_connector_launch_result(owned);
       },
       true},
      {"first 15 s of the clock", [](ConnectorHost& h, MsfsConnectorManager&) { h.now = 14.9; }, true},
  };
  for (const auto& row : rows) {
    ConnectorHost fresh(dir);
    fresh.fake_clock = true;
    MsfsConnectorManager manager(fresh);
    if (std::string(row.name) != "start-up update decision pending") manager.set_start_suppressed_for_update(false);
    row.setup(fresh, manager);
    fresh.tasks.clear();
    manager.maybe_auto_start_msfs_connector();
    EXPECT_FALSE(manager.launch_in_progress()) << row.name;
    EXPECT_FALSE(manager.launch_worker_alive()) << row.name;
    if (row.task_runs) {
      ASSERT_EQ(fresh.tasks.size(), 1U) << row.name;
      EXPECT_EQ(fresh.tasks[0], std::string(kAutoTask) + R"( {"retry_interval_sec":15.0,"queue_size_before":0,)"
                                                         R"("launch_in_progress":false,"scheduled_launch":false})")
          << row.name;
    } else {
      EXPECT_TRUE(fresh.tasks.empty()) << row.name;
    }
  }
}

TEST(ConnectorAutoStart, ConcurrentWorkerResultIsDrainedAndAppliedOnce) {
  TempDir dir;
  ConnectorHost host(dir);
  host.fake_clock = true;
  host.install("x64", "run");
  MsfsConnectorManager manager(host);
  manager.set_start_suppressed_for_update(false);
  manager.maybe_auto_start_msfs_connector();
  EXPECT_EQ(host.tasks.back(), std::string(kAutoTask) + R"( {"retry_interval_sec":15.0,"queue_size_before":0,)"
                                                        R"("launch_in_progress":true,"scheduled_launch":true})");
  EXPECT_DOUBLE_EQ(manager.last_autostart_mono(), 1000.0);
  // A worker in flight: no second one, and the manual start refuses. The worker runs
  // concurrently, so its result may already wait in the queue; either way the launch is
  // still in progress until it is drained.
  manager.maybe_auto_start_msfs_connector();
  const auto second_record = [](int queued) {
    return std::string(kAutoTask) + R"( {"retry_interval_sec":15.0,"queue_size_before":)" + std::to_string(queued) +
           R"(,"launch_in_progress":true,"scheduled_launch":false})";
  };
  EXPECT_TRUE(host.tasks.back() == second_record(0) || host.tasks.back() == second_record(1)) << host.tasks.back();
  EXPECT_FALSE(manager.start_msfs_connector());
  EXPECT_EQ(host.log_lines().back(), "MSFS connector start ignored: launch already in progress.");

  ASSERT_TRUE(wait_until([&] { return manager.pending_result_count() == 1; }));
  manager.drain_msfs_connector_launch_results();
  EXPECT_EQ(host.tasks.back(), std::string(kDrainTask) + R"( {"queue_size_before":1,"delivered":1})");
  EXPECT_FALSE(manager.launch_in_progress());
  const auto child = manager.managed_process();
  ASSERT_TRUE(child);
  EndChild end(child);
  EXPECT_TRUE(manager.is_managed_connector_running());
  EXPECT_EQ(manager.ownership_state(), "streaming");
  EXPECT_EQ(manager.inflight_process(), nullptr);
  EXPECT_EQ(host.log_lines().back(), "Using MSFS connector: x64");

  // 5 s after the scheduling the connector dies: no new worker before 15 s have passed.
  child->kill();
  (void)child->wait(5.0);
  host.now = 1005.0;
  manager.maybe_auto_start_msfs_connector();
  EXPECT_FALSE(manager.launch_in_progress());
  host.now = 1015.0;
  manager.maybe_auto_start_msfs_connector();
  EXPECT_TRUE(manager.launch_in_progress());
  ASSERT_TRUE(wait_until([&] { return manager.pending_result_count() == 1; }));
  manager.drain_msfs_connector_launch_results();
  EndChild end2(manager.managed_process());
  EXPECT_TRUE(manager.stop_msfs_connector(true));
}

// A connector that keeps exiting on its own (its log's disk full, say): each exit is told
// with its status, and from the second in a row the next automatic start waits, from the
// exit, 30 s, then 60 s...; a healthy run starts the count again.
TEST(ConnectorAutoStart, AConnectorThatKeepsExitingIsToldAndBackedOffUntilAHealthyRun) {
  TempDir dir;
  ConnectorHost host(dir);
  host.fake_clock = true;
  host.install("x64", "run");
  const auto failing_exe = host.install("x86", "exit 1");
  MsfsConnectorManager manager(host);
  manager.set_start_suppressed_for_update(false);
  const auto exit_lines = [&] {
    std::vector<std::string> out;
    for (const std::string& line : host.log_lines()) {
      if (line.starts_with("MSFS connector exited")) out.push_back(line);
    }
    return out;
  };
  // The run time of a child the worker started depends on its launch's waits: the line is
  // read around it.
  const auto last_exit_told = [&](std::string_view head, std::string_view tail) {
    const std::vector<std::string> lines = exit_lines();
    if (!lines.empty() && lines.back().starts_with(head) && lines.back().ends_with(tail)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << (lines.empty() ? std::string("no exit line") : lines.back());
  };
  const auto exits_at = [&](double now) {
    host.now = now;
    auto child = start_connector(failing_exe, dir / "failing.log");
    (void)child->wait(5.0);
    MSFSConnectorLaunchResult result = carrying(child, true);
    result.ok = true;
    result.selected_architecture = "x64";
    result.clear_managed_state = true;
    manager.apply_msfs_connector_launch_result(result);  // its refresh notices the exit
  };
  const auto auto_start_at = [&](double now) {
    host.now = now;
    manager.maybe_auto_start_msfs_connector();
    if (!manager.launch_in_progress()) return false;
    EXPECT_TRUE(wait_until([&] { return manager.pending_result_count() == 1; }));
    manager.drain_msfs_connector_launch_results();
    return manager.is_managed_connector_running();
  };
  const auto dies_at = [&](double now) {
    host.now = now;
    const auto child = manager.managed_process();
    ASSERT_NE(child, nullptr);
    child->kill();
    (void)child->wait(5.0);
    manager.refresh_msfs_connector_status();
  };

  // The first exit is told; the next start keeps the usual 15 s from the last one.
  exits_at(1000.0);
  EXPECT_EQ(exit_lines(), std::vector<std::string>{"MSFS connector exited on its own (x64, code=1) after running 0 s."});
  EXPECT_EQ(manager.autostart_not_before_mono(), 0.0);
  exits_at(1020.0);
  EXPECT_EQ(exit_lines().back(),
            "MSFS connector exited on its own (x64, code=1) after running 0 s. It has exited 2 times in a row; the next "
            "automatic start waits 30 s.");
  EXPECT_FALSE(auto_start_at(1049.0));
  ASSERT_TRUE(auto_start_at(1050.0));
  EndChild first(manager.managed_process());

  // A third exit soon after: twice the wait.
  dies_at(1060.0);
  EXPECT_TRUE(last_exit_told("MSFS connector exited on its own (x64, code=-9) after running ",
                             " s. It has exited 3 times in a row; the next automatic start waits 60 s."));
  EXPECT_FALSE(auto_start_at(1119.0));
  ASSERT_TRUE(auto_start_at(1120.0));
  EndChild second(manager.managed_process());

  // Over a minute of running is a healthy run: its exit is the first again, and the start
  // keeps only the usual spacing.
  dies_at(1200.0);
  EXPECT_TRUE(last_exit_told("MSFS connector exited on its own (x64, code=-9) after running 7", " s."));
  EXPECT_EQ(manager.consecutive_connector_exits(), 1);
  ASSERT_TRUE(auto_start_at(1200.0));
  EndChild third(manager.managed_process());
  EXPECT_EQ(exit_lines().size(), 4U);
  EXPECT_TRUE(manager.stop_msfs_connector(true));
  EXPECT_EQ(exit_lines().size(), 4U) << "a stop the client asked for is not an exit on its own";
}

TEST(ConnectorAutoStart, ConcurrentWorkerFailureBecomesAResult) {
  TempDir dir;
  ConnectorHost host(dir);
  host.fake_clock = true;
  const auto exe = host.install("x64", "run");
  // The tick's own status read succeeds, the worker's first one throws, later ones succeed.
  struct Throwing : ConnectorHost {
    using ConnectorHost::ConnectorHost;
    std::atomic<int> reads{0};
    core::MSFSUdpListenerStatus msfs_listener_status() override {
      if (reads.fetch_add(1) == 1) throw std::runtime_error("listener gone");
      return {};
    }
  } throwing(dir);
  throwing.fake_clock = true;
  MsfsConnectorManager failing(throwing);
  failing.set_start_suppressed_for_update(false);
  failing.maybe_auto_start_msfs_connector();
  ASSERT_TRUE(wait_until([&] { return failing.pending_result_count() == 1; }));
  // The failure cleared the flag before its result was handed over.
  EXPECT_FALSE(failing.launch_in_progress());
  failing.drain_msfs_connector_launch_results();
  EXPECT_EQ(failing.record().last_launch_result, "Connector auto-start failed: std::runtime_error: listener gone");
  EXPECT_EQ(throwing.log_lines(), std::vector<std::string>{"MSFS connector auto-start background worker failed: "
                                                           "std::runtime_error: listener gone"});
  EXPECT_EQ(failing.record().bundle_paths, (ArchitectureMap<std::filesystem::path>{{"x64", exe}}));
}

TEST(ConnectorAutoStart, ConcurrentQuiesceStopsTheInFlightChildAndDropsTheResult) {
  TempDir dir;
  ConnectorHost host(dir);
  host.install("x64", "run");
  host.status.running = true;  // the worker waits for telemetry (6 s on the real clock)
  MsfsConnectorManager manager(host);
  manager.set_start_suppressed_for_update(false);
  manager.maybe_auto_start_msfs_connector();
  ASSERT_TRUE(wait_until([&] { return manager.inflight_process() != nullptr; }));
  const auto child = manager.inflight_process();
  EndChild end(child);
  EXPECT_TRUE(manager.quiesce_msfs_connector_launch());
  EXPECT_TRUE(manager.shutdown_requested());
  EXPECT_TRUE(child->poll());
  EXPECT_FALSE(manager.launch_worker_alive());
  EXPECT_EQ(manager.pending_result_count(), 0U);
  EXPECT_FALSE(manager.launch_in_progress());
  // Nothing starts after shutdown, and a second quiesce finds nothing to do.
  host.tasks.clear();
  manager.maybe_auto_start_msfs_connector();
  EXPECT_TRUE(host.tasks.empty());
  EXPECT_FALSE(manager.start_msfs_connector());
  EXPECT_TRUE(manager.quiesce_msfs_connector_launch());
  EXPECT_TRUE(host.update_lines().empty());
}

TEST(ConnectorResultQueue, DrainDropsUnwantedResultsAndDiscardStopsOnlyLaunchedChildren) {
  TempDir dir;
  ConnectorHost host(dir);
  const auto exe = host.install("x64", "ignore_term");
  MsfsConnectorManager manager(host);
  manager.set_start_suppressed_for_update(false);

  // Discard: a child this launch did not start is never touched; an ended one is left be;
  // one that ignores SIGTERM is killed without a failure record.
  auto foreign = start_connector(exe, dir / "a.log");
  EndChild end(foreign);
  EXPECT_TRUE(manager.discard_msfs_connector_launch_result(carrying(foreign, false)));
  EXPECT_FALSE(foreign->poll());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(manager.discard_msfs_connector_launch_result(carrying(foreign, true)));
  EXPECT_EQ(foreign->poll(), -9);
  EXPECT_TRUE(manager.discard_msfs_connector_launch_result(carrying(foreign, true)));
  EXPECT_TRUE(host.update_lines().empty());

  // The empty queue still runs as a timed task.
  manager.drain_msfs_connector_launch_results();
  EXPECT_EQ(host.tasks.back(), std::string(kDrainTask) + R"( {"queue_size_before":0,"delivered":0})");

  // Unwanted results are dropped (their launched child stopped), the rest applied in order.
  host.install("x64", "run");
  const auto fed = [&](const char* message, std::shared_ptr<platform::ChildProcess> child) {
    MSFSConnectorLaunchResult result = carrying(std::move(child), true);
    result.launch_result_message = message;
    manager.hand_over_msfs_connector_launch_result(std::move(result));
  };
  auto first = start_connector(exe, dir / "b.log");
  EndChild end2(first);
  manager.set_start_suppressed_for_update(true);
  fed("suppressed", first);
  manager.drain_msfs_connector_launch_results();
  EXPECT_TRUE(first->poll());
  EXPECT_EQ(manager.record().last_launch_result, "not attempted");

  manager.set_start_suppressed_for_update(false);
  manager.set_lifecycle_paused(true);
  host.locked_key = "XPLANE ";
  auto second = start_connector(exe, dir / "c.log");
  EndChild end3(second);
  fed("locked", second);
  manager.drain_msfs_connector_launch_results();
  EXPECT_TRUE(second->poll());
  EXPECT_EQ(manager.record().last_launch_result, "not attempted");

  host.locked_key = "msfs";
  fed("one", nullptr);
  fed("two", nullptr);
  manager.drain_msfs_connector_launch_results();
  EXPECT_EQ(host.tasks.back(), std::string(kDrainTask) + R"( {"queue_size_before":2,"delivered":2})");
  EXPECT_EQ(manager.record().last_launch_result, "two");

  // Clearing reaps what is queued and counts it.
  auto third = start_connector(exe, dir / "d.log");
  EndChild end4(third);
  fed("queued", third);
  fed("plain", nullptr);
  EXPECT_EQ(manager.clear_pending_msfs_connector_launch_results(), 2U);
  EXPECT_TRUE(third->poll());
  EXPECT_EQ(manager.pending_result_count(), 0U);
}

TEST(ConnectorTickSteps, AFailingStepIsLoggedAndContained) {
  TempDir dir;
  ConnectorHost host(dir);
  MsfsConnectorManager manager(host);
  manager.set_start_suppressed_for_update(false);
  host.status_error = true;
  EXPECT_TRUE(manager.run_contained_tick_step("status refresh", [&] { manager.refresh_msfs_connector_status(); }));
  EXPECT_TRUE(manager.run_contained_tick_step("auto-start decision", [&] { manager.maybe_auto_start_msfs_connector(); }));
  EXPECT_FALSE(manager.run_contained_tick_step("drain", [&] { manager.drain_msfs_connector_launch_results(); }));
  EXPECT_EQ(host.log, (std::vector<std::string>{"MSFS connector status refresh failed safely: std::runtime_error.",
                                                "MSFS connector auto-start decision failed safely: std::runtime_error."}));
}

}  // namespace
}  // namespace flyvane_v2::launcher
