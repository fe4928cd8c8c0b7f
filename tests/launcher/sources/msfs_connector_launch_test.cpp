// The connector launch with the fake connector as a real child: argv, fallback, exit 23,
// both failing, the pre-checks and a shutdown raised during the validation.
#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "support/connector_host.hpp"
#include "support/files.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::ConnectorHost;
using test::TempDir;

// The argv line the fake connector printed first into an architecture's log.
Json argv_of(const ConnectorHost& host, const std::string& architecture) {
  // The log lies in the host's config folder, one file per architecture. The cut at the first
  // newline keeps later output of the child away from the JSON parser.
  const std::string log = test::read_file(host.config_ / ("msfs_connector_" + architecture + ".log"));
  return Json::parse(log.substr(0, log.find('\n')));
}

std::string option(const Json& argv, const std::string& name) {
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == name) return argv[i + 1].get<std::string>();
  }
  return "<none>";
}

TEST(ConnectorLaunch, CommandLineAndStreamingResultWithoutListener) {
  TempDir dir;
  ConnectorHost host(dir);
  MsfsConnectorManager manager(host);
  // While starts are suppressed a launch returns before any child is started, as
  // PreChecksInTheirOrder shows, so the flag is lowered explicitly before launching.
  manager.set_start_suppressed_for_update(false);
  const auto exe = host.install("x64", "run");
  // A wildcard bind address with blanks around it is no address to send to, so the expected target
  // below is 127.0.0.1. Port 65535 is the highest there is: the control port cannot be one above
  // it, and the argv check expects 65534.
  host.settings.msfs_udp_bind_host = " :: ";
  host.settings.msfs_udp_port = 65535;
  const auto candidates = manager.resolve_bundled_msfs_connector_candidates();
  std::vector<std::string> sink;
  auto result = manager.perform_msfs_connector_launch(host.settings, candidates, false,
                                                      [&](const std::string& line) { sink.push_back(line); });
  // The guard is set up before the first ASSERT, because a failed ASSERT leaves the test function
  // at once and just the destructors still run.
  test::EndChild end(result.process);
  ASSERT_TRUE(result.ok) << result.launch_result_message;
  EXPECT_EQ(result.launch_result_message, "Using x64 connector (" + exe.filename().string() + ") -> 127.0.0.1:65535");
  EXPECT_EQ(result.ownership_state, "streaming");
  EXPECT_TRUE(result.launched_process);
  // True for a success as well: a new child replaces whatever the record held. A result that
  // leaves it false, such as an adopted stream, keeps the managed child.
  EXPECT_TRUE(result.clear_managed_state);
  EXPECT_EQ(result.log_messages, std::vector<std::string>{"Using MSFS connector: x64"});
  ASSERT_TRUE(result.managed_launch_id);
  // The size check is needed beside the character check, since an empty id would also contain no
  // character outside the hex digits.
  EXPECT_EQ(result.managed_launch_id->size(), 32U);
  EXPECT_EQ(result.managed_launch_id->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Exactly one entry: the host is told the id once and a successful launch does not withdraw it.
  EXPECT_EQ(host.expected_ids, std::vector<std::optional<std::string>>{result.managed_launch_id});
  ASSERT_TRUE(result.launch_timestamp_utc);
  EXPECT_TRUE(result.launch_timestamp_utc->ends_with("Z"));
  // The callback gets the validation line, while "Using MSFS connector: x64" travels in
  // result.log_messages; neither line appears in both places.
  EXPECT_EQ(sink, (std::vector<std::string>{"MSFS connector launch validated: arch=x64, path=" + exe.string() +
                                            ", host=127.0.0.1, port=65535, auto=False, source=bundle."}));

  const Json argv = argv_of(host, "x64");
  // Comparing the dumps checks order, count and type together: ports must be strings, "65535" and
  // not 65535. This host sets no client version, hence "unknown"; the next test sets one and finds
  // it in the argv.
  EXPECT_EQ(argv.dump(), Json({exe.string(), "--host", "127.0.0.1", "--port", "65535", "--control-port", "65534",
                               "--client-version", "unknown", "--reconnect-diagnostics-path",
                               (host.config_ / "msfs_connector_reconnect_diagnostics.json").string(),
                               "--managed-launch-id", *result.managed_launch_id})
                             .dump());
}

// Runs three launches on one manager, changing the installed fakes in between. No result is
// applied, so the endpoint-owned outcome of the first launch does not start the wait that would
// hold back the second.
TEST(ConnectorLaunch, FallbackExit23AndBothFailing) {
  TempDir dir;
  ConnectorHost host(dir);
  host.client_version_ = "2.4.1";
  MsfsConnectorManager manager(host);
  manager.set_start_suppressed_for_update(false);
  // x64 owns-the-endpoint exit: x86 is never started.
  host.install("x64", "exit 23");
  host.install("x86", "run");
  auto owned = manager.perform_msfs_connector_launch(host.settings, manager.resolve_bundled_msfs_connector_candidates(), true);
  // Exit 23 counts as success without a process: another connector holds the endpoint and its
  // stream is awaited. The reason is still listed under x64, so ok and an empty failure_reasons
  // are not the same thing.
  EXPECT_TRUE(owned.ok);
  EXPECT_EQ(owned.launch_result_message, "Waiting for existing MSFS connector stream.");
  EXPECT_EQ(owned.ownership_state, "endpoint_already_owned");
  EXPECT_EQ(owned.failure_reasons, (ArchitectureMap<std::string>{{"x64", "endpoint_already_owned"}}));
  EXPECT_EQ(owned.log_messages, (std::vector<std::string>{
                                    "x64 connector failure reason: endpoint_already_owned",
                                    "MSFS connector endpoint already owned; waiting for existing connector stream."}));
  EXPECT_FALSE(owned.process);
  // The missing log shows that x86 was not started. This has to be checked before the next launch,
  // which falls back to x86 and creates that file.
  EXPECT_FALSE(std::filesystem::exists(host.config_ / "msfs_connector_x86.log"));
  EXPECT_EQ(option(argv_of(host, "x64"), "--client-version"), "2.4.1");

  // Another exit code falls back to x86 with the same launch id.
  host.install("x64", "exit 3");
  // Drops what the first launch recorded, so that the exact sequence checked below belongs to this
  // launch alone.
  host.expected_ids.clear();
  auto fallback = manager.perform_msfs_connector_launch(host.settings, manager.resolve_bundled_msfs_connector_candidates(), true);
  test::EndChild end(fallback.process);
  ASSERT_TRUE(fallback.ok) << fallback.launch_result_message;
  EXPECT_EQ(fallback.selected_architecture, "x86");
  // argv_of reads the first line of a log that the first launch wrote as well, so this relies on
  // each launch starting the file anew.
  EXPECT_EQ(option(argv_of(host, "x64"), "--managed-launch-id"), *fallback.managed_launch_id);
  EXPECT_EQ(option(argv_of(host, "x86"), "--managed-launch-id"), *fallback.managed_launch_id);
  EXPECT_EQ(fallback.log_messages[1], "x64 connector failed, falling back to x86.");
  // Set for x64, withdrawn after its failure, set again for x86.
  EXPECT_EQ(host.expected_ids, (std::vector<std::optional<std::string>>{fallback.managed_launch_id, std::nullopt,
                                                                        fallback.managed_launch_id}));

  // The x64 fake still exits with 3 from the case before; changing x86 alone makes both fail, each
  // for a different reason.
  host.install("x86", "missing_dll");
  auto both = manager.perform_msfs_connector_launch(host.settings, manager.resolve_bundled_msfs_connector_candidates(), true);
  EXPECT_FALSE(both.ok);
  // An ASSERT, because the lines below index both entries and would read past the end of a shorter
  // map.
  ASSERT_EQ(both.failure_reasons.size(), 2U);
  // The text after the opening bracket is left unchecked here. The message and log checks below
  // reuse the actual reason strings, so they still compare whole lines.
  EXPECT_TRUE(both.failure_reasons[0].second.starts_with("Process exited immediately (code=3). ["));
  EXPECT_TRUE(both.failure_reasons[1].second.starts_with("DllNotFoundException (required SimConnect/native DLL missing)."));
  EXPECT_EQ(both.launch_result_message, "Both connectors failed: x64=" + both.failure_reasons[0].second +
                                            ", x86=" + both.failure_reasons[1].second);
  EXPECT_EQ(both.log_messages, (std::vector<std::string>{"x64 connector failure reason: " + both.failure_reasons[0].second,
                                                         "x64 connector failed, falling back to x86.",
                                                         "x86 connector failure reason: " + both.failure_reasons[1].second,
                                                         "Both MSFS connectors failed."}));
  EXPECT_TRUE(both.clear_managed_state);
  EXPECT_EQ(both.bundle_paths.size(), 2U);
  EXPECT_EQ(both.default_path, host.base_ / "msfs_connector_x64" / test::kConnectorExe);
}

TEST(ConnectorLaunch, WaitingForTelemetryOnAFakeClock) {
  TempDir dir;
  ConnectorHost host(dir);
  // Time comes from host.now, so the full start timeout passes without a real wait; the last check
  // of this test confirms that the clock moved that far.
  host.fake_clock = true;
  host.status.running = true;
  // Five packets are already counted before the launch and nothing raises the number, so these old
  // packets must not pass for telemetry from the new child.
  host.status.packet_count = 5;
  MsfsConnectorManager manager(host);
  manager.set_start_suppressed_for_update(false);
  host.install("x64", "run");
  auto result = manager.perform_msfs_connector_launch(host.settings, manager.resolve_bundled_msfs_connector_candidates(), false);
  test::EndChild end(result.process);
  EXPECT_EQ(result.launch_result_message, "Connector running; waiting for MSFS telemetry");
  EXPECT_EQ(result.ownership_state, "running_waiting_for_telemetry");
  ASSERT_EQ(host.log.size(), 2U);
  EXPECT_EQ(host.log[1], "MSFS connector process remains alive; state=running_waiting_for_telemetry, pid=" +
                             std::to_string(result.process->pid()) + ".");
  EXPECT_GE(host.now, MSFS_CONNECTOR_START_TIMEOUT_SEC);
}

TEST(ConnectorLaunch, PreChecksInTheirOrder) {
  TempDir dir;
  ConnectorHost host(dir);
  MsfsConnectorManager manager(host);
  manager.set_start_suppressed_for_update(false);
  // Folds a result into one line: message, ok, log lines joined by ";", ownership state with "-"
  // for none, and the clear flag. Results are not applied here, so each case depends just on the
  // state set up before it.
  const auto launch = [&](bool auto_start, const std::vector<MSFSConnectorCandidate>& candidates) {
    auto result = manager.perform_msfs_connector_launch(host.settings, candidates, auto_start);
    return result.launch_result_message + " | ok=" + (result.ok ? "1" : "0") + " | " + text::join(result.log_messages, ";") +
           " | " + result.ownership_state.value_or("-") + " | clear=" + (result.clear_managed_state ? "1" : "0");
  };
  const std::vector<MSFSConnectorCandidate> one = {{"x64", host.install("x64", "run"), "bundle"}};
  manager.set_start_suppressed_for_update(true);
  EXPECT_EQ(launch(false, one), "Connector start skipped: lifecycle is paused. | ok=0 |  | - | clear=0");
  manager.set_start_suppressed_for_update(false);
  EXPECT_EQ(launch(false, {}),
            "Connector binaries not found (x64/x86 bundles missing). | ok=0 | MSFS connector start failed: x64/x86 "
            "bundled connectors not found. For split-PC setups, run the connector on the MSFS machine. | - | clear=1");
  // Same message as the manual start above, but an automatic start adds no log line. Both clear
  // the managed state, unlike the paused case, which leaves it alone.
  EXPECT_EQ(launch(true, {}), "Connector binaries not found (x64/x86 bundles missing). | ok=0 |  | - | clear=1");
  host.status.running = true;
  host.status.has_sample = true;
  host.status.freshness_state = "fresh";
  EXPECT_EQ(launch(false, one),
            "Using existing MSFS connector. | ok=1 | MSFS connector start skipped: live UDP stream already active; "
            "avoiding duplicate sender. | adopted_existing | clear=0");
  // Neither the refusals nor the adoption handed an expected launch id to the host.
  EXPECT_TRUE(host.expected_ids.empty());

  // A managed child that runs comes before the stream check.
  auto child = test::start_connector(one[0].path, dir / "c.log");
  test::EndChild end(child);
  // The host status is still fresh from the case above, so both checks would match and the message
  // tells which one ran first. Applying this hand-made result is what turns the child into the
  // managed one.
  MSFSConnectorLaunchResult running;
  running.process = child;
  running.launched_process = true;
  running.clear_managed_state = true;
  manager.apply_msfs_connector_launch_result(running);
  EXPECT_EQ(launch(false, one), "Connector already running (launcher-managed). | ok=1 | MSFS connector start ignored: "
                                "already running (launcher-managed). | - | clear=0");
  // The child must have ended before the refresh looks at it; otherwise it would stay managed and
  // the next launch would answer "already running" again.
  child->kill();
  (void)child->wait(5.0);
  manager.refresh_msfs_connector_status();  // notices the end

  // An applied endpoint-owned result starts the 60 s wait.
  MSFSConnectorLaunchResult owned;
  owned.ok = true;
  owned.ownership_state = "endpoint_already_owned";
  manager.apply_msfs_connector_launch_result(owned);
  // The fresh stream is still reported, yet the answer is the wait and not "Using existing MSFS
  // connector.", so the endpoint wait is checked before the stream.
  EXPECT_EQ(launch(false, one), "Waiting for existing MSFS connector stream. | ok=1 |  | endpoint_already_owned | clear=0");
}

TEST(ConnectorLaunch, ShutdownDuringValidationStopsTheChildAndSkipsTheNext) {
  TempDir dir;
  ConnectorHost host(dir);
  host.fake_clock = true;
  MsfsConnectorManager manager(host);
  manager.set_start_suppressed_for_update(false);
  host.install("x64", "run");
  host.install("x86", "run");
  std::shared_ptr<platform::ChildProcess> seen;
  // The hook runs when the launch sleeps during validation, so the shutdown meets a child that is
  // started but not yet accepted. The handle is fetched before quiescing, and the shared pointer
  // keeps it usable after the launch returns.
  host.on_sleep = [&] {
    seen = manager.inflight_process();
    (void)manager.quiesce_msfs_connector_launch();
  };
  auto result = manager.perform_msfs_connector_launch(host.settings, manager.resolve_bundled_msfs_connector_candidates(), true);
  EXPECT_FALSE(result.ok);
  // x86 is listed although it was not started: its reason says skipped, and its log file is
  // missing.
  EXPECT_EQ(result.failure_reasons, (ArchitectureMap<std::string>{{"x64", "Connector shutdown requested during launch."},
                                                                  {"x86", "Skipped: connector lifecycle is paused."}}));
  ASSERT_TRUE(seen);
  // A value from poll means the process has already ended by the time the launch returns.
  EXPECT_TRUE(seen->poll());
  EXPECT_FALSE(std::filesystem::exists(host.config_ / "msfs_connector_x86.log"));
}

}  // namespace
}  // namespace flyvane_v2::launcher

namespace flyvane_v2::launcher {
namespace {

// The window's listener is the real one, on loopback: the launch waits for the connector's
// first packets, and the arbiter then names the launched connector as the managed sender.
class ListenerHost : public test::ConnectorHost {
 public:
  using ConnectorHost::ConnectorHost;
  core::MSFSUdpListenerStatus msfs_listener_status() override { return listener->status(); }
  Json connector_ownership_diagnostics() override { return listener->connector_ownership_diagnostics(); }
  // The base call keeps filling expected_ids, which the test reads at its end; the listener then
  // gets the same id, or none when it is withdrawn. The view points into id, so it must not
  // outlive that string.
  void set_expected_managed_launch_id(const std::optional<std::string>& id) override {
    ConnectorHost::set_expected_managed_launch_id(id);
    listener->set_expected_managed_launch_id(id ? std::optional<std::string_view>(*id) : std::nullopt);
  }
  // Not owned, and used by the overrides without a null check, so it has to be set before the
  // manager asks for status.
  core::MSFSUdpTelemetryListener* listener = nullptr;
};

TEST(ConnectorLaunch, TelemetryFromTheLaunchedConnectorReachesTheRealListener) {
  TempDir dir;
  core::MSFSUdpListenerOptions options;
  options.bind_host = "127.0.0.1";
  // Port 0 lets the system choose a free port. The number is known once the listener has started,
  // which is why the settings take it from status() afterwards.
  options.port = 0;
  options.automatic_fma_enabled = false;
  core::MSFSUdpTelemetryListener listener(options);
  auto started = listener.start();
  ASSERT_TRUE(started.ok()) << started.error().describe();
  ListenerHost host(dir);
  host.listener = &listener;
  host.settings.msfs_udp_bind_host = "127.0.0.1";
  host.settings.msfs_udp_port = listener.status().port;
  host.install("x64", "stream");
  MsfsConnectorManager manager(host);
  manager.set_start_suppressed_for_update(false);

  // Unlike perform_msfs_connector_launch, this call also fills the record: the managed process and
  // the launch text are there without a separate apply.
  EXPECT_TRUE(manager.start_msfs_connector());
  const auto child = manager.managed_process();
  test::EndChild end(child);
  ASSERT_TRUE(child);
  const std::string port = std::to_string(listener.status().port);
  EXPECT_EQ(manager.record().last_launch_result, "Using x64 connector (" + test::kConnectorExe + ") -> 127.0.0.1:" + port);
  // Shows that packets from the child really arrived.
  EXPECT_GT(listener.status().packet_count, 0);
  // rfind with position 0 tests for a prefix; the rest of the line holds the path and port, which
  // differ between runs.
  EXPECT_EQ(host.log_lines().front().rfind("MSFS connector launch validated: arch=x64", 0), 0U);
  manager.refresh_msfs_connector_status();
  EXPECT_EQ(manager.ownership_state(), "streaming");
  EXPECT_EQ(listener.connector_ownership_diagnostics()["managed_or_adopted"], "managed");
  EXPECT_EQ(host.texts[ConnectorText::status], "Connector status: RUNNING (launcher-managed, x64)");

  EXPECT_TRUE(manager.stop_msfs_connector());
  // A negative exit code is the number of the signal that ended the child, here 15 for SIGTERM.
  EXPECT_EQ(child->poll(), -15);
  EXPECT_EQ(host.expected_ids.back(), std::nullopt);
  listener.stop();
}

}  // namespace
}  // namespace flyvane_v2::launcher
