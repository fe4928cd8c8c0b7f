// One connector launch: the pre-checks, then each candidate started hidden and validated
// in turn, x64 before x86. Runs on the window's thread (manual start) or on the auto-start
// worker; it changes none of the window's record, only returns the result.
#include <string>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/launcher/sources/msfs_connector_link_status.hpp"
#include "flyvane_v2/launcher/sources/msfs_connector_manager.hpp"

namespace flyvane_v2::launcher {

// What belongs to one launch and not to the window: the lines' sink, the launch id and the
// log file of the candidate being started.
struct MsfsConnectorManager::LaunchContext {
  // May be empty; emit() then passes the line to emit_msfs_connector_launch_log instead.
  LogSink sink;
  // Made once per launch, so the x64 attempt and its x86 fallback run under the same id.
  std::string pending_managed_launch_id;
  // Stays unset until the candidate's log file is resolved; a second candidate overwrites the
  // first one's path.
  std::optional<std::filesystem::path> log_path;
};

namespace {

// Bounds each of the two waits in stop_child, so a stubborn child holds the thread for about 4 s
// at most.
constexpr double LAUNCH_STOP_WAIT_SEC = 2.0;
// Validation reasons with this start mean a live process without telemetry yet. They count as
// success and double as the ownership state.
constexpr std::string_view WAITING_PREFIX = "running_waiting_for_";
constexpr std::string_view LIFECYCLE_SKIPPED = "Skipped: connector lifecycle is paused.";

// Terminate, then kill; every failure is ignored, the waits are bounded.
void stop_child(platform::ChildProcess& child) {
  // The test is for the presence of an exit code, not its value: a child that ended with 0 counts
  // as ended too.
  if (child.poll()) return;
  child.terminate();
  if (child.wait(LAUNCH_STOP_WAIT_SEC)) return;
  child.kill();
  (void)child.wait(LAUNCH_STOP_WAIT_SEC);
}

// The control port is the data port's upper neighbour, so 49000 gives 49001. The top port has
// none, so 65535 gives 65534.
std::int64_t control_port_of(std::int64_t port) { return port < 65535 ? port + 1 : port - 1; }

}  // namespace

void MsfsConnectorManager::emit(const LaunchContext& context, const std::string& message) const {
  if (context.sink) {
    context.sink(message);
  } else {
    emit_msfs_connector_launch_log(message);
  }
}

// Starts one candidate and answers ok with the live child, or a reason with no process. A child
// started here that is not returned has been through a bounded stop first, so the caller has
// nothing to clean up.
MsfsConnectorManager::AttemptOutcome MsfsConnectorManager::attempt_msfs_connector_launch(
    const MSFSConnectorCandidate& candidate, const core::LauncherSettings& settings, bool auto_start,
    LaunchContext& context) {
  // Checked again for each candidate, because a pause, update or shutdown may have come while the
  // previous one was being validated.
  if (shutdown_requested_ || lifecycle_paused_ || start_suppressed_for_update_) return {false, std::string(LIFECYCLE_SKIPPED), {}};
  const std::string target_host = resolve_connector_target_host(settings.msfs_udp_bind_host);
  // Withdraws the expected launch id as well, or the listener would go on expecting a process that
  // never started.
  const auto start_failure = [&](const std::string& message) {
    host_.set_expected_managed_launch_id(std::nullopt);
    return AttemptOutcome{false, "Failed to start process: " + message, {}};
  };
  const auto log_file = msfs_connector_log_file(candidate.architecture);
  if (!log_file.ok()) return start_failure(log_file.error().message);
  context.log_path = *log_file;

  // The packet count is taken before the child exists, so that validation can compare later counts
  // with it.
  const core::MSFSUdpListenerStatus status = host_.msfs_listener_status();
  const std::int64_t start_packet_count = status.packet_count;
  // A listener that is not running cannot count packets. Telemetry is then not demanded, and the
  // child only has to survive the crash-check time.
  const bool require_telemetry = status.running;
  const double timeout = require_telemetry ? MSFS_CONNECTOR_START_TIMEOUT_SEC : MSFS_CONNECTOR_CRASH_CHECK_SEC;

  const std::int64_t port = settings.msfs_udp_port;
  // The flag below needs a value after it, so an empty version is replaced.
  std::string version = host_.client_version();
  if (version.empty()) version = "unknown";
  std::vector<std::string> argv = {candidate.path.string(),
                                   "--host",
                                   target_host,
                                   "--port",
                                   std::to_string(port),
                                   "--control-port",
                                   std::to_string(control_port_of(port)),
                                   "--client-version",
                                   version,
                                   "--reconnect-diagnostics-path",
                                   msfs_reconnect_diagnostics_path().string()};
  // A blank id leaves out the argument, the listener's expectation and the owner record together.
  const std::string launch_id = text::strip(context.pending_managed_launch_id);
  if (!launch_id.empty()) {
    argv.insert(argv.end(), {"--managed-launch-id", launch_id});
    // Before the child starts, so the arbiter already expects its first packet.
    host_.set_expected_managed_launch_id(launch_id);
  }

  auto spawned = platform::spawn_hidden(build_hidden_launch_settings(std::move(argv), *log_file));
  if (!spawned.ok()) return start_failure(spawned.error().message);
  std::shared_ptr<platform::ChildProcess> child = *spawned;
  // The stop and discard paths drop this record again by pid, once the child has ended.
  if (!launch_id.empty()) record_msfs_connector_owner(*child, launch_id);
  bool shutdown_seen = false;
  {
    // Publishing the child and reading the flag under one lock closes a gap: quiesce sets the flag
    // and takes the in-flight child under the same lock. Either quiesce finds this child, or the
    // flag is seen here; no child slips between the two.
    const std::lock_guard lock(launch_lock_);
    inflight_process_ = child;
    shutdown_seen = shutdown_requested_;
  }
  // The flags may have changed while the process was being spawned, after the check at the top.
  if (lifecycle_paused_ || start_suppressed_for_update_ || shutdown_seen) {
    stop_child(*child);
    return {false, std::string(LIFECYCLE_SKIPPED), {}};
  }

  // Wraps the child in a result so that it goes through the same discard as a queued launch, which
  // also records a failed stop and forgets the owner.
  const auto discard_child = [&](const char* message) {
    MSFSConnectorLaunchResult discarded;
    discarded.auto_start = auto_start;
    discarded.launch_result_message = message;
    discarded.process = child;
    discarded.launched_process = true;
    (void)discard_msfs_connector_launch_result(discarded);
  };
  ValidationOutcome outcome;
  try {
    // Clock, sleep and listener status are passed as calls, so the wait reads fresh values each
    // time it asks instead of one snapshot.
    const ValidationEnvironment environment{[this] { return host_.monotonic(); }, [this](double sec) { host_.sleep(sec); },
                                            [this] {
                                              const auto now = host_.msfs_listener_status();
                                              return ValidationStatus{now.packet_count,
                                                                      is_listener_stream_healthy(stream_report_of(now))};
                                            }};
    outcome = wait_for_msfs_connector_validation(*child, start_packet_count, require_telemetry, timeout, context.log_path,
                                                 environment);
  } catch (...) {
    // An exception becomes an ordinary failed attempt, which lets the caller go on to the next
    // candidate.
    const std::string reason = "Connector validation failed: " + current_exception_type_name() + ": " + current_exception_text();
    discard_child("validation failed");
    return {false, reason, {}};
  }
  // Comes before the outcome is looked at: even a validated child must not be kept once shutdown
  // has begun.
  if (shutdown_requested_) {
    discard_child("shutdown");
    return {false, "Connector shutdown requested during launch.", {}};
  }
  if (outcome.ok) {
    emit(context, "MSFS connector launch validated: arch=" + candidate.architecture + ", path=" + candidate.path.string() +
                      ", host=" + target_host + ", port=" + std::to_string(port) +
                      ", auto=" + (auto_start ? "True" : "False") + ", source=" + candidate.source + ".");
    // The reason is returned unchanged here, because the caller tests its prefix and stores it as
    // the ownership state.
    if (outcome.reason.starts_with(WAITING_PREFIX)) {
      emit(context, "MSFS connector process remains alive; state=" + outcome.reason +
                        ", pid=" + std::to_string(child->pid()) + ".");
      return {true, outcome.reason, child};
    }
    return {true, "Using MSFS connector: " + candidate.architecture, child};
  }
  // The stop comes before the return, so the rejected child is told to end before the fallback
  // starts on the same ports. The next attempt sets the expected id again.
  stop_child(*child);
  host_.set_expected_managed_launch_id(std::nullopt);
  return {false, outcome.reason, {}};
}

// The pre-checks run in order and the first that applies answers without starting anything.
// Otherwise the candidates are tried in list order until one is kept, the endpoint proves to be
// owned, or none is left.
MSFSConnectorLaunchResult MsfsConnectorManager::perform_msfs_connector_launch(
    const core::LauncherSettings& settings, const std::vector<MSFSConnectorCandidate>& candidates, bool auto_start,
    LogSink log_sink) {
  MSFSConnectorLaunchResult result;
  result.auto_start = auto_start;
  // Filled before the pre-checks, because applying a result copies these fields to the record
  // whatever the outcome.
  for (const auto& candidate : candidates) put_architecture(result.bundle_paths, candidate.architecture, candidate.path);
  if (!candidates.empty()) result.default_path = candidates.front().path;

  LaunchContext context;
  context.sink = std::move(log_sink);
  context.pending_managed_launch_id = core::random_uuid4_hex();
  const std::string launch_timestamp = iso_time::iso_z(host_.utc_now());
  const std::string target_host = resolve_connector_target_host(settings.msfs_udp_bind_host);
  const std::int64_t port = settings.msfs_udp_port;
  // These lines answer a user's click; automatic starts leave them out.
  const auto manual_line = [&](const char* line) {
    if (!auto_start) result.log_messages.emplace_back(line);
  };
  // Returns a copy of the result as it stands, so the other fields must be set before this call.
  const auto report = [&](bool ok, const char* message) {
    result.ok = ok;
    result.launch_result_message = message;
    return result;
  };
  const auto with_target = [&](const char* ownership) {
    result.ownership_state = ownership;
    result.target_host = target_host;
    result.target_port = port;
  };

  // clear_managed_state is not set here, so applying this result leaves a managed child in the
  // record.
  if (lifecycle_paused_ || start_suppressed_for_update_) return report(false, "Connector start skipped: lifecycle is paused.");
  if (candidates.empty()) {
    manual_line("MSFS connector start failed: x64/x86 bundled connectors not found. For split-PC setups, run the "
                "connector on the MSFS machine.");
    result.clear_managed_state = true;
    return report(false, "Connector binaries not found (x64/x86 bundles missing).");
  }
  // Reported as ok although nothing was started: the wanted state, a running connector, already
  // holds.
  if (is_managed_connector_running()) {
    manual_line("MSFS connector start ignored: already running (launcher-managed).");
    return report(true, "Connector already running (launcher-managed).");
  }
  // Applying this answer restarts the clock of the endpoint wait, since it carries the owned state
  // again.
  if (is_connector_endpoint_ownership_waiting()) {
    with_target("endpoint_already_owned");
    return report(true, "Waiting for existing MSFS connector stream.");
  }
  // A healthy stream counts whoever sends it, including a connector on another machine.
  if (is_listener_stream_healthy(stream_report_of(host_.msfs_listener_status()))) {
    manual_line("MSFS connector start skipped: live UDP stream already active; avoiding duplicate sender.");
    with_target("adopted_existing");
    return report(true, "Using existing MSFS connector.");
  }

  // From here on the result replaces the managed record: with the new child on success, with
  // nothing on failure.
  result.clear_managed_state = true;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& candidate = candidates[i];
    AttemptOutcome attempt = attempt_msfs_connector_launch(candidate, settings, auto_start, context);
    if (attempt.ok && attempt.process) {
      result.log_messages.push_back("Using MSFS connector: " + candidate.architecture);
      // A process still waiting for the simulator is kept, but the panel text must not claim a
      // stream.
      const bool waiting = attempt.reason.starts_with(WAITING_PREFIX);
      result.ok = true;
      result.launch_result_message =
          waiting ? "Connector running; waiting for MSFS telemetry"
                  : "Using " + candidate.architecture + " connector (" + candidate.path.filename().string() + ") -> " +
                        target_host + ":" + std::to_string(port);
      result.process = std::move(attempt.process);
      result.selected_architecture = candidate.architecture;
      result.launched_process = true;
      result.managed_launch_id = context.pending_managed_launch_id;
      // Gives for example "running_waiting_for_simconnect", or "streaming" once telemetry needs no
      // more waiting.
      result.ownership_state = waiting ? attempt.reason : "streaming";
      result.target_host = target_host;
      result.target_port = port;
      // Taken before the first candidate, so after a fallback it is earlier than the start of the
      // process that was kept.
      result.launch_timestamp_utc = launch_timestamp;
      return result;
    }
    put_architecture(result.failure_reasons, candidate.architecture, attempt.reason);
    result.log_messages.push_back(candidate.architecture + " connector failure reason: " + attempt.reason);
    // The other architecture would meet the same occupied endpoint, so the loop ends without a
    // fallback. It is reported as ok because the existing stream is awaited.
    if (attempt.reason == "endpoint_already_owned") {
      result.log_messages.emplace_back("MSFS connector endpoint already owned; waiting for existing connector stream.");
      with_target("endpoint_already_owned");
      return report(true, "Waiting for existing MSFS connector stream.");
    }
    if (i + 1 < candidates.size()) {
      result.log_messages.push_back(candidate.architecture + " connector failed, falling back to " +
                                    candidates[i + 1].architecture + ".");
    }
  }
  result.log_messages.emplace_back("Both MSFS connectors failed.");
  std::vector<std::string> parts;
  // Yields text such as "x64=reason, x86=reason" for the panel.
  for (const auto& [architecture, reason] : result.failure_reasons) parts.push_back(architecture + "=" + reason);
  result.ok = false;
  result.launch_result_message = "Both connectors failed: " + text::join(parts, ", ");
  return result;
}

}  // namespace flyvane_v2::launcher
