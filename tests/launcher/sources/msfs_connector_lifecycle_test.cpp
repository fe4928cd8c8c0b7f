// The window's connector record: applied results, the status refresh and its texts, the
// stops and the process inventory, with the fake connector as a real child.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "flyvane_v2/core/app/sha256.hpp"
#include "support/connector_host.hpp"
#include "support/env_guard.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::ConnectorHost;
using test::EndChild;
using test::start_connector;
using test::TempDir;

// Wraps an already started child in a result shaped like a successful launch, so a test can put
// any ownership state into the record without running the launch and its validation. The clear
// flag is set, so applying it replaces an earlier managed child. The pointer comes by value:
// moving it leaves the caller's own handle intact.
MSFSConnectorLaunchResult launched(std::shared_ptr<platform::ChildProcess> child, const std::string& state) {
  MSFSConnectorLaunchResult result;
  result.ok = true;
  result.launch_result_message = "Using x64 connector";
  result.process = std::move(child);
  result.selected_architecture = "x64";
  result.launched_process = true;
  result.clear_managed_state = true;
  result.managed_launch_id = "0123456789abcdef0123456789abcdef";
  result.ownership_state = state;
  result.target_host = "127.0.0.1";
  result.target_port = 55001;
  result.launch_timestamp_utc = "2026-12-19T10:00:00Z";
  return result;
}

// The wait is bounded so that a stuck child cannot hang the test. Its outcome is dropped, so a
// child that is still running shows up just in the checks that follow.
void wait_exit(platform::ChildProcess& child) { (void)child.wait(5.0); }

TEST(ConnectorResultApplication, FieldsOwnershipTimeAndExpectedId) {
  TempDir dir;
  ConnectorHost host(dir);
  // With a clock that moves when the test moves it, the 30, 59 and 1 second steps below land
  // exactly on the limit.
  host.fake_clock = true;
  MsfsConnectorManager manager(host);
  const auto exe = host.install("x64", "run");
  auto child = start_connector(exe, dir / "c.log");
  EndChild end(child);
  // Empties the log so the comparison after the apply sees just the lines carried by the result.
  host.log.clear();

  auto started = launched(child, "running_waiting_for_simconnect");
  started.log_messages = {"Using MSFS connector: x64"};
  started.bundle_paths = {{"x64", exe}};
  started.default_path = exe;
  EXPECT_TRUE(manager.apply_msfs_connector_launch_result(started));
  EXPECT_EQ(manager.managed_process(), child);
  EXPECT_EQ(manager.record().owned_pid, child->pid());
  EXPECT_TRUE(manager.record().started_by_launcher);
  EXPECT_EQ(manager.ownership_state(), "running_waiting_for_simconnect");
  EXPECT_EQ(host.log, std::vector<std::string>{"Using MSFS connector: x64"});
  // A living child is not enough for RUNNING: while the state is running_waiting_for_simconnect
  // the panel says WAITING.
  EXPECT_EQ(host.texts[ConnectorText::status], "Connector status: WAITING (launcher-managed, x64)");
  EXPECT_EQ(host.texts[ConnectorText::last_launch], "Last launch: Using x64 connector");

  // An adopted stream keeps the managed child, resets the owned time, withdraws the id.
  MSFSConnectorLaunchResult adopted;
  adopted.ok = true;
  adopted.launch_result_message = "Using existing MSFS connector.";
  adopted.ownership_state = "adopted_existing";
  adopted.target_host = "";
  adopted.target_port = 0;
  host.expected_ids.clear();
  EXPECT_TRUE(manager.apply_msfs_connector_launch_result(adopted));
  EXPECT_EQ(manager.managed_process(), child);
  EXPECT_EQ(manager.ownership_state(), "adopted_existing");
  EXPECT_EQ(manager.record().target_host, "127.0.0.1");
  EXPECT_EQ(manager.record().target_port, 55001);
  EXPECT_EQ(host.expected_ids, std::vector<std::optional<std::string>>{std::nullopt});

  // Two endpoint-owned results 30 s apart: the wait runs from the second.
  MSFSConnectorLaunchResult owned;
  owned.ok = true;
  owned.ownership_state = "endpoint_already_owned";
  manager.apply_msfs_connector_launch_result(owned);
  host.now.fetch_add(30.0);
  manager.apply_msfs_connector_launch_result(owned);
  // If the first result came at t, the second came at t + 30, and the stamp must be t + 30. A
  // repeated result therefore restarts the wait and does not let the old one run on.
  EXPECT_DOUBLE_EQ(manager.endpoint_owned_since_mono(), host.now.load());
  host.now.fetch_add(59.0);
  EXPECT_TRUE(manager.is_connector_endpoint_ownership_waiting());
  // The limit itself is outside the wait: 59 s after the stamp it still holds, at exactly 60 s it
  // is over.
  host.now.fetch_add(1.0);
  EXPECT_FALSE(manager.is_connector_endpoint_ownership_waiting());

  // A failed launch with no lines: texts replaced, managed state cleared, still refreshed.
  MSFSConnectorLaunchResult failed;
  // A message of blanks counts as no message, so the panel falls back to "not attempted".
  failed.launch_result_message = "   ";
  failed.clear_managed_state = true;
  failed.failure_reasons = {{"x64", "boom"}};
  // Earlier applies have already written texts, so the count is taken here and the difference is
  // checked. At least seven new writes show that the panel is refreshed even when the result
  // brings no log lines.
  const int writes = host.text_writes;
  host.log.clear();
  EXPECT_FALSE(manager.apply_msfs_connector_launch_result(failed));
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(manager.managed_process(), nullptr);
  EXPECT_EQ(manager.record().owned_pid, std::nullopt);
  EXPECT_EQ(manager.record().failure_reasons, failed.failure_reasons);
  EXPECT_EQ(host.texts[ConnectorText::last_launch], "Last launch: not attempted");
  EXPECT_GE(host.text_writes - writes, 7);
}

TEST(ConnectorStatusRefresh, PanelTextsWithoutManagedConnector) {
  TempDir dir;
  ConnectorHost host(dir);
  MsfsConnectorManager manager(host);
  test::ScopedEnv env;
  // Connector paths set in the environment of the test machine would become extra candidates and
  // change the expected texts, so all three variables are removed first.
  env.set(std::string(MSFS_CONNECTOR_X86_PATH_ENV), std::nullopt);
  env.set(std::string(MSFS_CONNECTOR_X64_PATH_ENV), std::nullopt);
  env.set(std::string(MSFS_CONNECTOR_PATH_ENV), std::nullopt);
  // Refreshes before reading, so each call reflects the host status and settings as they are at
  // that moment, and joins four panel texts for a single comparison.
  const auto texts = [&] {
    manager.refresh_msfs_connector_status();
    return host.texts[ConnectorText::detect] + " | " + host.texts[ConnectorText::status] + " | " +
           host.texts[ConnectorText::note] + " | " + host.texts[ConnectorText::link_headline];
  };
  EXPECT_EQ(texts(),
            "MSFS connector: NOT FOUND (x64/x86 bundles missing) | Connector status: NOT FOUND | Bundled connector is "
            "unavailable on this machine. For split-PC setups, run the connector on the MSFS machine. | Remote setup likely");

  // A healthy stream from another machine, an elected sender: adopted.
  host.status.running = true;
  host.status.has_sample = true;
  host.status.freshness_state = "fresh";
  // The three counts differ from one another, so a text that mixed them up would fail; 100
  // accepted and 20 ignored make up the 120 received.
  host.status.received_packet_count = 120;
  host.status.packet_count = 100;
  host.status.ignored_duplicate_packet_count = 20;
  host.ownership = Json{{"authoritative_connector_instance", ""}};
  EXPECT_EQ(texts(), "MSFS connector: NOT FOUND (x64/x86 bundles missing) | Connector status: RUNNING (live UDP stream) | "
                     "Bundled connector is unavailable on this machine. For split-PC setups, run the connector on the "
                     "MSFS machine. Packets: received=120, accepted=100, ignored duplicates=20. | Live stream active");
  // The panel already reports a live stream, but an empty instance name means that no sender has
  // been elected, so the ownership state does not move. With "inst-1" the next refresh adopts it.
  EXPECT_EQ(manager.ownership_state(), "absent");
  host.ownership = Json{{"authoritative_connector_instance", "inst-1"}};
  (void)texts();
  EXPECT_EQ(manager.ownership_state(), "adopted_existing");

  // Candidates: the detection line names each folder; the bundle map keeps the later x86.
  host.install("x64", "run");
  host.install("x86", "run");
  test::write_file(dir / "other" / "msfs_connector_x86" / test::kConnectorExe, "x");
  // This path becomes a further x86 candidate beside the bundled one. Its folder has the same name
  // on purpose, so the detection line shows x86 twice.
  env.set(std::string(MSFS_CONNECTOR_X86_PATH_ENV), (dir / "other" / "msfs_connector_x86" / test::kConnectorExe).string());
  host.status = {};
  // Resetting the status ended the stream, which turns the status text to UNKNOWN. The counters
  // are set again because the packet sentence in the note depends on them and not on a live
  // stream.
  host.status.received_packet_count = 120;
  host.status.packet_count = 100;
  host.status.ignored_duplicate_packet_count = 20;
  EXPECT_EQ(texts(), "MSFS connectors: x64=msfs_connector_x64, x86=msfs_connector_x86, x86=msfs_connector_x86 | "
                     "Connector status: UNKNOWN (not launcher-managed, no fresh packets) | Auto-start is enabled for "
                     "local single-PC use with x64 first and x86 fallback. For split-PC setups, run connector on the "
                     "MSFS machine. Packets: received=120, accepted=100, ignored duplicates=20. | Connector ready");
  // Both x86 folders share a name, so the full path is needed to tell them apart. The entry left
  // is the bundled one; the path from the environment was listed earlier and got replaced.
  EXPECT_EQ(manager.record().bundle_paths.back().second, host.base_ / "msfs_connector_x86" / test::kConnectorExe);
  // With nothing received the note drops its packet sentence, so the text below ends after the
  // auto-start part.
  host.status.received_packet_count = 0;
  host.settings.msfs_connector_auto_start = false;
  (void)texts();
  EXPECT_EQ(host.texts[ConnectorText::note], "Auto-start is disabled. Manual connector start remains available.");
  // Auto-start is still off from the step before, yet the note speaks of the simulator mode, so
  // that check goes first.
  host.settings.sim_mode = "xplane-rref";
  (void)texts();
  EXPECT_EQ(host.texts[ConnectorText::note], "Simulator mode is not MSFS; connector auto-start is inactive.");
}

TEST(ConnectorStatusRefresh, ManagedConnectorStreamsThenExits) {
  TempDir dir;
  ConnectorHost host(dir);
  host.fake_clock = true;
  MsfsConnectorManager manager(host);
  const auto exe = host.install("x64", "run");
  auto child = start_connector(exe, dir / "c.log");
  EndChild end(child);
  manager.apply_msfs_connector_launch_result(launched(child, "running_waiting_for_simconnect"));

  // The arbiter names an adopted sender: the state stays; a managed one: streaming.
  host.status.running = true;
  host.status.has_sample = true;
  host.status.freshness_state = "fresh";
  host.ownership = Json{{"authoritative_connector_instance", "inst-1"}, {"managed_or_adopted", "adopted"}};
  manager.refresh_msfs_connector_status();
  // A fresh stream alone does not promote the managed child: it comes from another sender, so the
  // child is still waiting for its simulator.
  EXPECT_EQ(manager.ownership_state(), "running_waiting_for_simconnect");
  host.ownership["managed_or_adopted"] = "managed";
  manager.refresh_msfs_connector_status();
  EXPECT_EQ(manager.ownership_state(), "streaming");
  EXPECT_EQ(host.texts[ConnectorText::status], "Connector status: RUNNING (launcher-managed, x64)");

  // Exit 23 noticed here (the stream gone): cleared, endpoint owned, the wait stamped,
  // the id withdrawn.
  host.status = {};
  // The new mode goes to the same path, so exe stays valid for the second child. It has to be the
  // late exit: applying a result refreshes the status itself, and a child that had already ended
  // would be noticed there and not in the explicit refresh below.
  host.install("x64", "late_exit 23");
  auto owner = start_connector(exe, dir / "c.log");
  manager.apply_msfs_connector_launch_result(launched(owner, "streaming"));
  // The order matters: first the child ends, then the recorded ids are dropped, then the refresh
  // runs. That way the single withdrawn id is the work of this refresh.
  wait_exit(*owner);
  host.expected_ids.clear();
  manager.refresh_msfs_connector_status();
  EXPECT_EQ(manager.managed_process(), nullptr);
  EXPECT_FALSE(manager.record().started_by_launcher);
  EXPECT_EQ(manager.record().architecture, std::nullopt);
  EXPECT_EQ(manager.record().last_exit_code, 23);
  EXPECT_EQ(manager.ownership_state(), "endpoint_already_owned");
  EXPECT_TRUE(manager.is_connector_endpoint_ownership_waiting());
  EXPECT_EQ(host.expected_ids, std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_EQ(host.texts[ConnectorText::last_launch], "Last launch: Connector exited (x64, code=23).");

  // Exit 0 with no recorded architecture.
  host.install("x64", "exit 0");
  auto plain = start_connector(exe, dir / "c.log");
  wait_exit(*plain);
  auto result = launched(plain, "streaming");
  // Without an architecture the exit text has to say "unknown" in its place.
  result.selected_architecture.reset();
  manager.apply_msfs_connector_launch_result(result);  // its refresh notices the exit
  // An ordinary exit code ends in "exited"; the endpoint-owned state and its wait belong to code
  // 23.
  EXPECT_EQ(manager.ownership_state(), "exited");
  EXPECT_EQ(manager.record().last_launch_result, "Connector exited (unknown, code=0).");
}

TEST(ConnectorStop, RefusalsTerminateKillAndAlreadyExited) {
  TempDir dir;
  ConnectorHost host(dir);
  MsfsConnectorManager manager(host);
  // With no managed child there is nothing to stop, which counts as success. The variant for the
  // update agrees but stays silent, writing no update line.
  EXPECT_TRUE(manager.stop_msfs_connector());
  EXPECT_EQ(manager.record().last_launch_result, "Stop ignored: connector is not launcher-managed.");
  EXPECT_TRUE(manager.stop_msfs_connector_for_update());
  EXPECT_TRUE(host.update_log.empty());

  const auto exe = host.install("x64", "run");
  auto child = start_connector(exe, dir / "c.log");
  EndChild end(child);
  manager.apply_msfs_connector_launch_result(launched(child, "streaming"));
  host.log.clear();
  host.expected_ids.clear();
  EXPECT_TRUE(manager.stop_msfs_connector());
  // The process has ended when the stop returns, because this variant waits for it. The code is
  // minus the signal number, 15 being SIGTERM.
  EXPECT_EQ(child->poll(), -15);
  EXPECT_EQ(manager.record().last_launch_result, "Stopped launcher-managed connector (exit=-15).");
  EXPECT_EQ(host.log, std::vector<std::string>{"MSFS connector stopped (launcher-managed), exit=-15."});
  EXPECT_EQ(manager.ownership_state(), "exited");
  EXPECT_EQ(manager.record().last_exit_code, -15);
  EXPECT_EQ(manager.managed_process(), nullptr);
  EXPECT_EQ(host.expected_ids, std::vector<std::optional<std::string>>{std::nullopt});

  // A connector that ignores SIGTERM is killed after the first wait.
  host.install("x64", "ignore_term");
  auto stubborn = start_connector(exe, dir / "c.log");
  EndChild end2(stubborn);
  manager.apply_msfs_connector_launch_result(launched(stubborn, "streaming"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // lets it install its handler
  EXPECT_TRUE(manager.stop_msfs_connector(true));
  // 9 is SIGKILL. Had SIGTERM arrived before the child installed its handler, it would have ended
  // with -15 and the kill step would not have run, hence the pause above.
  EXPECT_EQ(stubborn->poll(), -9);
  EXPECT_EQ(manager.record().last_launch_result, "Stopped launcher-managed connector (exit=-9).");

  // Ended with 0 after the last refresh: quiet still sets the text, writes no line.
  host.install("x64", "late_exit 0");
  auto ended = start_connector(exe, dir / "c.log");
  manager.apply_msfs_connector_launch_result(launched(ended, "streaming"));
  wait_exit(*ended);
  host.log.clear();
  // The record still names the child because no refresh ran after its exit. The stop finds it
  // ended and reports the child's own code 0, not that of a signal.
  EXPECT_TRUE(manager.stop_msfs_connector(true));
  EXPECT_EQ(manager.record().last_launch_result, "Stopped launcher-managed connector (exit=0).");
  EXPECT_TRUE(host.log.empty());
}

TEST(ConnectorStop, ForUpdateRequestsWithoutWaiting) {
  TempDir dir;
  ConnectorHost host(dir);
  MsfsConnectorManager manager(host);
  // A child that ignores SIGTERM tells the two stops apart: one that waited would end up killing
  // it, while this one must return with the child still there.
  const auto exe = host.install("x64", "ignore_term");
  auto child = start_connector(exe, dir / "c.log");
  EndChild end(child);
  manager.apply_msfs_connector_launch_result(launched(child, "streaming"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Kept as text because the same pid is expected in the update lines both before and after the
  // child's end.
  const std::string pid = std::to_string(child->pid());
  EXPECT_TRUE(manager.stop_msfs_connector_for_update());
  EXPECT_EQ(host.update_lines(),
            (std::vector<std::string>{
                "connector_shutdown_prepare | Preparing launcher-managed MSFS connector shutdown before updater handoff. | "
                "{\"pid\":" + pid + "}",
                "connector_shutdown_launcher_requested | Requested launcher-managed MSFS connector shutdown without "
                "blocking the UI thread. | {\"pid\":" + pid + "}"}));
  EXPECT_EQ(host.log.back(), "Update | Requested launcher-managed MSFS connector shutdown without blocking the UI thread.");
  // Fields untouched: the client is about to close.
  EXPECT_EQ(manager.managed_process(), child);
  EXPECT_EQ(manager.ownership_state(), "streaming");
  // The request did not end this child, so the test kills it and waits until it is really gone
  // before asking again.
  child->kill();
  wait_exit(*child);
  host.update_log.clear();
  // No refresh happened in between, so the record still holds the child and the call finds out by
  // itself that it has ended. One completed line appears, with no prepare or request line before
  // it.
  EXPECT_TRUE(manager.stop_msfs_connector_for_update());
  EXPECT_EQ(host.update_lines(), (std::vector<std::string>{"connector_shutdown_launcher_completed | Launcher-managed MSFS "
                                                            "connector had already exited before updater handoff. | "
                                                            "{\"pid\":" + pid + "}"}));
}

TEST(ConnectorInventory, RowsForConnectorProcessesAndTheManagedOne) {
  TempDir dir;
  ConnectorHost host(dir);
  MsfsConnectorManager manager(host);
  const auto exe = host.install("x64", "run");
  auto managed = start_connector(exe, dir / "a.log");
  EndChild end(managed);
  // A second connector this client did not start, whose file is then deleted.
  const auto other_exe = dir / "elsewhere" / "msfs_connector_x86";
  std::filesystem::create_directories(other_exe.parent_path());
  std::filesystem::copy_file(FLYVANE_FAKE_CONNECTOR, other_exe);
  // The copy was placed by hand and not by host.install, so its mode file is written here too.
  test::write_file(other_exe.parent_path() / "fake_mode", "run\n");
  auto other = start_connector(other_exe, dir / "b.log");
  EndChild end2(other);
  // Leaves the child time to start up before its file is deleted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::filesystem::remove(other_exe);
  manager.apply_msfs_connector_launch_result(launched(managed, "streaming"));

  const Json rows = manager.msfs_connector_process_inventory();
  const Json* mine = nullptr;
  const Json* theirs = nullptr;
  // The scan covers the real process table, where other connectors may be running, so rows are
  // picked by pid and neither their number nor their order is assumed. The pointers stay valid
  // because rows is not changed afterwards.
  for (const auto& row : rows) {
    if (row["pid"] == managed->pid()) mine = &row;
    if (row["pid"] == other->pid()) theirs = &row;
  }
  ASSERT_TRUE(mine && theirs) << rows.dump();
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The start time cannot be known beforehand, so it is copied from the row and just its closing Z
  // is checked below. The build fingerprint is modification time and size: a file of 500 bytes
  // changed at second 1000 gives "1000:500". The path appears as a hash and the launch id as a
  // mere flag, so neither is shown in clear.
  Json expected_mine = {{"pid", managed->pid()},
                        {"executable_basename", test::kConnectorExe},
                        {"executable_path_fingerprint", core::sha256_hex(exe.string())},
                        {"process_start_utc", (*mine)["process_start_utc"]},
                        {"connector_build_fingerprint", std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_size)},
                        {"started_by_launcher", true},
                        {"managed_launch_id_present", true},
                        {"ownership_state", "streaming"},
                        {"target_host", "127.0.0.1"},
                        {"target_port", 55001},
                        {"launch_timestamp_utc", "2026-12-19T10:00:00Z"}};
  EXPECT_EQ(mine->dump(), expected_mine.dump());
  EXPECT_TRUE((*mine)["process_start_utc"].get<std::string>().ends_with("Z"));
  // A process that is not managed has just the first five keys; launcher flag, launch id, state,
  // target and launch time belong to the managed row.
  EXPECT_EQ(theirs->size(), 5U);
  // Linux adds " (deleted)" to the exe link of a process whose file is gone. The name must come
  // out without it, while the build fingerprint, which needs the file, becomes "unavailable".
  EXPECT_EQ((*theirs)["executable_basename"], "msfs_connector_x86");
  EXPECT_EQ((*theirs)["connector_build_fingerprint"], "unavailable");
}

TEST(ConnectorInventory, NamesAndTheRowLimitOnAFakeProcTree) {
  TempDir dir;
  ConnectorHost host(dir);
  MsfsConnectorManager manager(host);
  const auto proc = dir / "proc";
  // Builds the one part of a process entry that the names depend on: a directory named after the
  // pid with an exe link to a real file.
  const auto link = [&](int pid, const std::string& name) {
    std::filesystem::create_directories(proc / std::to_string(pid));
    test::write_file(dir / "bin" / name, "x");
    std::filesystem::create_symlink(dir / "bin" / name, proc / std::to_string(pid) / "exe");
  };
  // Upper and lower case do not matter for the match, but the row shows the name as it is spelled
  // on disk.
  link(2, "MSFS_Connector.EXE");
  link(3, "msfs_connector_x64.exe");
  // This name and the next must be left out: a hyphen does not stand for the underscore, and .log
  // is not an accepted ending.
  link(4, "msfs-connector.exe");
  link(5, "msfs_connector.log");
  std::filesystem::create_directories(proc / "6");  // unreadable executable: left out
  // Forty more matches, pids 10 to 49, push the total past the limit. With the two rows from pids
  // 2 and 3 there is room for thirty of them, so the last row is pid 39.
  for (int pid = 10; pid < 50; ++pid) link(pid, "msfs_connector");
  const Json rows = manager.msfs_connector_process_inventory(proc);
  ASSERT_EQ(rows.size(), 32U);
  EXPECT_EQ(rows[0]["executable_basename"], "MSFS_Connector.EXE");
  EXPECT_EQ(rows[1]["executable_basename"], "msfs_connector_x64.exe");
  // Pids are ordered as numbers. Sorted as text, "10" would come before "2" and the first rows
  // would be different ones.
  EXPECT_EQ(rows[2]["pid"], 10);
  EXPECT_EQ(rows[31]["pid"], 39);
  // The made-up entry holds nothing but the exe link, so there is no start time to read; the row
  // stays in the list with a null.
  EXPECT_TRUE(rows[0]["process_start_utc"].is_null());
}

}  // namespace
}  // namespace flyvane_v2::launcher
