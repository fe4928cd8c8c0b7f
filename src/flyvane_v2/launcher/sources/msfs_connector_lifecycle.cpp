// The window's record of the connector over time: launch results applied, the status
// refresh and its panel texts, the manual start and the stops, the process inventory, and
// the hand-over of background launches (queue, drain, quiesce, auto-start worker).
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/launcher/sources/msfs_connector_link_status.hpp"
#include "flyvane_v2/launcher/sources/msfs_connector_manager.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

namespace {

// Applies once after terminate and once after kill, so one stop blocks its thread for about 4 s at
// most.
constexpr double STOP_WAIT_SEC = 2.0;
// Caps the rows of one inventory document, however many matching processes run.
constexpr std::size_t INVENTORY_LIMIT = 32;
constexpr std::string_view AUTOSTART_THREAD_NAME = "flyvane_v2_msfs_connector_autostart";

// An empty string counts as unknown too, so the panel never shows a blank architecture.
std::string architecture_or_unknown(const std::optional<std::string>& architecture) {
  return architecture && !architecture->empty() ? *architecture : "unknown";
}

// Case and surrounding blanks are ignored. Without a lock the host gives an empty text, which
// answers false.
bool locked_to_xplane(MsfsConnectorHost& host) {
  return text::to_lower(text::strip(host.auto_session_locked_source_key())) == "xplane";
}

// Present and not empty: null, "", {} and [] all count as no elected sender.
bool present(const Json& document, const char* key) {
  if (!document.is_object()) return false;
  const auto it = document.find(key);
  if (it == document.end() || it->is_null()) return false;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  if (it->is_object() || it->is_array()) return !it->empty();
  // Numbers and booleans count as present whatever their value, even 0 and false.
  return true;
}

// A document that is no object, a missing key and a value that is no string all answer false
// instead of throwing.
bool text_member_is(const Json& document, const char* key, std::string_view expected) {
  if (!document.is_object()) return false;
  const auto it = document.find(key);
  return it != document.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// "<mtime seconds>:<size>" of the executable, "unavailable" when it cannot be read.
std::string build_fingerprint(const std::filesystem::path& path) {
  // stat follows symbolic links, so a linked executable gets the time and size of its target.
  // Fractions of a second are dropped.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "unavailable";
  return std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + ":" + std::to_string(static_cast<long long>(st.st_size));
}

// A connector's executable name: "msfs_connector" first (any case), then either ".exe" at
// the end or no extension at all, as this platform names executables.
bool is_connector_executable_name(const std::string& name) {
  // "MSFS_Connector_x64.exe" and "msfs_connector" pass; "msfs_connector.log" fails because it has
  // a dot but another ending.
  const std::string lowered = text::to_lower(name);
  if (!lowered.starts_with("msfs_connector")) return false;
  return lowered.ends_with(".exe") || lowered.find('.') == std::string::npos;
}


}  // namespace

// The worker captures this object, so it must have ended before the members go. The join has no
// time limit; calling quiesce first keeps it short.
MsfsConnectorManager::~MsfsConnectorManager() {
  if (launch_thread_) (void)launch_thread_->join();
}

// --- Accessors and link decisions.

std::shared_ptr<platform::ChildProcess> MsfsConnectorManager::managed_process() const {
  // The caller gets a shared copy, so its process object stays valid even if the record is cleared
  // meanwhile. The auto-start worker reads this as well, hence the lock.
  const std::lock_guard lock(managed_mutex_);
  return managed_process_;
}

std::string MsfsConnectorManager::ownership_state() const {
  const std::lock_guard lock(managed_mutex_);
  return ownership_state_;
}

double MsfsConnectorManager::endpoint_owned_since_mono() const {
  const std::lock_guard lock(managed_mutex_);
  return endpoint_owned_since_mono_;
}

std::shared_ptr<platform::ChildProcess> MsfsConnectorManager::inflight_process() const {
  const std::lock_guard lock(launch_lock_);
  return inflight_process_;
}

std::size_t MsfsConnectorManager::pending_result_count() const {
  const std::lock_guard lock(queue_mutex_);
  return pending_results_.size();
}

// A worker that has ended but is not yet joined counts as not alive.
bool MsfsConnectorManager::launch_worker_alive() const { return launch_thread_ && launch_thread_->alive(); }

// An exit code from poll means the child has ended, so a dead child still in the record answers
// false.
bool MsfsConnectorManager::is_managed_connector_running() {
  const auto process = managed_process();
  return process && !process->poll();
}

// State and time are copied under one lock so that they belong together; the host's clock is asked
// after the lock is released.
bool MsfsConnectorManager::is_connector_endpoint_ownership_waiting() {
  std::string state;
  double since = 0.0;
  {
    const std::lock_guard lock(managed_mutex_);
    state = ownership_state_;
    since = endpoint_owned_since_mono_;
  }
  // The qualifier is needed: without it the member of the same name hides the free function and
  // the call would not compile.
  return launcher::is_connector_endpoint_ownership_waiting(state, since, host_.monotonic());
}

// The record is set before the text, because the status refresh builds the link headline and this
// line from the record again.
void MsfsConnectorManager::set_msfs_connector_launch_result(std::string_view message) {
  record_.last_launch_result = normalized_launch_result(message);
  show_text(ConnectorText::last_launch, "Last launch: " + record_.last_launch_result);
}

// Leaves the ownership state and the last exit code alone. The callers set the state right
// afterwards, since only they know how the process ended.
void MsfsConnectorManager::clear_managed_connector() {
  {
    const std::lock_guard lock(managed_mutex_);
    managed_process_.reset();
  }
  record_.started_by_launcher = false;
  record_.architecture.reset();
  record_.managed_launch_id.reset();
  record_.owned_pid.reset();
  record_.owned_start_time_epoch.reset();
}

// The text is kept even when the host shows nothing, as after the display is gone. The enum value
// is the index, so the array needs a slot for each value passed.
void MsfsConnectorManager::show_text(ConnectorText which, std::string text) {
  std::string& kept = panel_texts_[static_cast<std::size_t>(which)];
  kept = std::move(text);
  host_.set_connector_text(which, kept);
}

// --- Status refresh.

void MsfsConnectorManager::notice_managed_connector_exit() {
  // Does nothing without a managed child or while it runs. Clearing the record at the end makes
  // each exit told and counted once, whether the refresh or the auto-start finds it first.
  if (const auto process = managed_process(); process && process->poll()) {
    const std::int64_t code = process->poll().value_or(0);
    const std::string architecture = architecture_or_unknown(record_.architecture);
    // An unset last code differs from any value, and applying a new launch unsets it. A new child
    // that ends with the same code as the one before is therefore still announced.
    if (record_.last_exit_code != code) {
      set_msfs_connector_launch_result("Connector exited (" + architecture + ", code=" + std::to_string(code) + ").");
    }
    record_.last_exit_code = code;
    const double now = host_.monotonic();
    // The start time was set when the launch was applied, so the validation time before that is
    // not part of the run.
    const double ran_sec = std::max(0.0, now - managed_started_mono_);
    // After an update's or the close's stop request the end was asked for: not counted.
    const bool asked = shutdown_requested_ || start_suppressed_for_update_;
    std::string line = std::string("MSFS connector exited") + (asked ? "" : " on its own") + " (" + architecture +
                       ", code=" + std::to_string(code) + ") after running " +
                       std::to_string(static_cast<std::int64_t>(ran_sec)) + " s.";
    // Exit 23 is the endpoint owner's wait, held back on its own; it is no failure to count.
    if (!asked && code != MSFS_CONNECTOR_ENDPOINT_ALREADY_OWNED_EXIT_CODE) {
      // A long run ends the streak, but this exit still counts as the first of a new one, which
      // causes no back-off.
      if (ran_sec >= MSFS_CONNECTOR_HEALTHY_RUN_SEC) consecutive_exits_ = 0;
      ++consecutive_exits_;
      if (consecutive_exits_ >= 2) {
        // With retry time R the second exit in a row waits 2R, the third 4R and the fourth 8R, up
        // to the maximum. The cap of 16 on the exponent keeps the doubling finite however long the
        // streak gets.
        const double wait_sec =
            std::min(MSFS_CONNECTOR_EXIT_BACKOFF_MAX_SEC,
                     2.0 * MSFS_CONNECTOR_AUTOSTART_RETRY_SEC * std::ldexp(1.0, std::min(consecutive_exits_ - 2, 16)));
        autostart_not_before_mono_ = now + wait_sec;
        line += " It has exited " + std::to_string(consecutive_exits_) +
                " times in a row; the next automatic start waits " +
                std::to_string(static_cast<std::int64_t>(wait_sec)) + " s.";
      }
    }
    host_.append_log(line);
    // Only after the architecture and the message were built, since this wipes the fields they
    // use.
    clear_managed_connector();
    {
      const std::lock_guard lock(managed_mutex_);
      if (code == MSFS_CONNECTOR_ENDPOINT_ALREADY_OWNED_EXIT_CODE) {
        ownership_state_ = "endpoint_already_owned";
        // Holds relaunches back for the owner's wait, as after a launch that saw the code.
        endpoint_owned_since_mono_ = host_.monotonic();
      } else {
        ownership_state_ = "exited";
      }
    }
    // The child is gone, so the listener must stop expecting packets under its launch id.
    host_.set_expected_managed_launch_id(std::nullopt);
  }
}

// Rebuilds the panel from the candidates found now, the listener's report and the record. It
// starts nothing, so it can be called after each change.
void MsfsConnectorManager::refresh_msfs_connector_status() {
  // Comes first so that the ownership state and the running flag used below already reflect a
  // child that has died.
  notice_managed_connector_exit();

  const core::LauncherSettings settings = host_.collect_settings_from_vars();
  const auto candidates = resolve_bundled_msfs_connector_candidates();
  // Built anew each time, so a bundle that was removed disappears from the record.
  record_.bundle_paths.clear();
  for (const auto& candidate : candidates) put_architecture(record_.bundle_paths, candidate.architecture, candidate.path);
  record_.path = candidates.empty() ? std::nullopt : std::optional(candidates.front().path);

  const core::MSFSUdpListenerStatus status = host_.msfs_listener_status();
  const Json ownership = host_.connector_ownership_diagnostics();
  const bool healthy = is_listener_stream_healthy(stream_report_of(status));
  const bool running = is_managed_connector_running();
  std::string state;
  {
    const std::lock_guard lock(managed_mutex_);
    // A healthy stream with an elected sender settles who owns it. Without a child of ours the
    // stream is adopted; with one it becomes "streaming" only when the listener calls the sender
    // managed. Otherwise the state stays, for example at waiting for telemetry.
    if (healthy && present(ownership, "authoritative_connector_instance")) {
      if (!running) {
        ownership_state_ = "adopted_existing";
      } else if (text_member_is(ownership, "managed_or_adopted", "managed")) {
        ownership_state_ = "streaming";
      }
    }
    // Copied under the lock; the texts below use the copy, so no host call is made while it is
    // held.
    state = ownership_state_;
  }

  const auto [headline, subtext] = derive_msfs_link_status(
      LinkStatusInputs{settings.sim_mode, !candidates.empty(), running, healthy, record_.last_launch_result});
  show_text(ConnectorText::link_headline, headline);
  show_text(ConnectorText::link_subtext, subtext);

  if (candidates.empty()) {
    show_text(ConnectorText::detect, "MSFS connector: NOT FOUND (x64/x86 bundles missing)");
  } else {
    std::vector<std::string> items;
    for (const auto& candidate : candidates) {
      // Shows the folder that holds the executable, so a path ending in
      // "connector_x64/msfs_connector.exe" gives "x64=connector_x64".
      items.push_back(candidate.architecture + "=" + candidate.path.parent_path().filename().string());
    }
    show_text(ConnectorText::detect, "MSFS connectors: " + text::join(items, ", "));
  }

  std::string status_line;
  const std::string architecture = architecture_or_unknown(record_.architecture);
  // The order matters: our own child comes before a live stream, and the stream before a missing
  // bundle. A split-PC setup without local binaries therefore still reads RUNNING while packets
  // arrive.
  if (running) {
    const bool waiting = state == "running_waiting_for_simconnect" || state == "running_waiting_for_telemetry";
    status_line = std::string("Connector status: ") + (waiting ? "WAITING" : "RUNNING") + " (launcher-managed, " +
                  architecture + ")";
  } else if (healthy) {
    status_line = "Connector status: RUNNING (live UDP stream)";
  } else if (candidates.empty()) {
    status_line = "Connector status: NOT FOUND";
  } else {
    status_line = "Connector status: UNKNOWN (not launcher-managed, no fresh packets)";
  }
  show_text(ConnectorText::status, status_line);
  show_text(ConnectorText::last_launch, "Last launch: " + record_.last_launch_result);

  std::string note;
  // The first matching case gives the note, so a missing bundle hides the notes on mode, stream
  // and auto-start.
  if (candidates.empty()) {
    note = "Bundled connector is unavailable on this machine. For split-PC setups, run the connector on the MSFS machine.";
  } else if (!is_msfs_sim_mode(settings.sim_mode)) {
    note = "Simulator mode is not MSFS; connector auto-start is inactive.";
  } else if (healthy) {
    note = "MSFS UDP packets are already flowing; connector auto-start will not launch duplicates.";
  } else if (!host_.effective_msfs_connector_auto_start_enabled(settings)) {
    note = "Auto-start is disabled. Manual connector start remains available.";
  } else {
    note = "Auto-start is enabled for local single-PC use with x64 first and x86 fallback. For split-PC setups, run "
           "connector on the MSFS machine.";
  }
  // Added to whichever note was chosen, once the listener has received a packet.
  if (status.received_packet_count != 0) {
    note += " Packets: received=" + std::to_string(status.received_packet_count) +
            ", accepted=" + std::to_string(status.packet_count) +
            ", ignored duplicates=" + std::to_string(status.ignored_duplicate_packet_count) + ".";
  }
  show_text(ConnectorText::note, note);
}

// --- Result application.

bool MsfsConnectorManager::apply_msfs_connector_launch_result(const MSFSConnectorLaunchResult& result) {
  // The child leaves the in-flight slot as it moves into the managed record. If it stayed there, a
  // later quiesce would treat it as an unfinished launch. The comparison spares another launch's
  // child.
  if (result.process) {
    const std::lock_guard lock(launch_lock_);
    if (inflight_process_ == result.process) inflight_process_.reset();
  }
  // These three are taken from each result, so a success also wipes the failure reasons of an
  // earlier launch.
  record_.bundle_paths = result.bundle_paths;
  record_.path = result.default_path;
  record_.failure_reasons = result.failure_reasons;
  const bool launched = result.launched_process;
  // Results that only skipped a start leave this unset and so keep the current child. With it set,
  // a launch installs its process and a failure leaves none.
  if (result.clear_managed_state) {
    const bool child = launched && result.process;
    {
      const std::lock_guard lock(managed_mutex_);
      managed_process_ = launched ? result.process : nullptr;
    }
    record_.started_by_launcher = child;
    record_.architecture = launched ? result.selected_architecture : std::nullopt;
    record_.managed_launch_id = launched ? result.managed_launch_id : std::nullopt;
    record_.owned_pid = child ? std::optional<std::int64_t>(result.process->pid()) : std::nullopt;
    // Kept beside the pid because the system reuses pids; the process inventory compares both.
    record_.owned_start_time_epoch = child ? platform::process_start_time(result.process->pid()) : std::nullopt;
    // Lets the next exit be announced even if its code equals the previous child's.
    if (launched) record_.last_exit_code.reset();
    // The exit back-off measures the run from here.
    if (child) managed_started_mono_ = host_.monotonic();
  }
  const std::string ownership = result.ownership_state.value_or("");
  {
    const std::lock_guard lock(managed_mutex_);
    // A result without an ownership state leaves the earlier one standing.
    if (!ownership.empty()) ownership_state_ = ownership;
    // Applying this state starts the endpoint wait anew; any other named state ends it by zeroing
    // the time.
    if (ownership == "endpoint_already_owned") {
      endpoint_owned_since_mono_ = host_.monotonic();
    } else if (!ownership.empty()) {
      endpoint_owned_since_mono_ = 0.0;
    }
  }
  // An empty host or a zero port means the result names no target, so the last known one is kept.
  if (result.target_host && !result.target_host->empty()) record_.target_host = result.target_host;
  if (result.target_port && *result.target_port != 0) record_.target_port = result.target_port;
  if (result.launch_timestamp_utc && !result.launch_timestamp_utc->empty()) {
    record_.launch_timestamp_utc = result.launch_timestamp_utc;
  }
  // The stream belongs to a connector not started here, so no launch id of ours may be expected. A
  // launched child keeps its expectation.
  if (!launched && (ownership == "adopted_existing" || ownership == "endpoint_already_owned")) {
    host_.set_expected_managed_launch_id(std::nullopt);
  }
  // Set before the refresh, which derives the link headline from this message.
  set_msfs_connector_launch_result(result.launch_result_message);
  for (const auto& line : result.log_messages) host_.append_log(line);
  refresh_msfs_connector_status();
  return result.ok;
}

// --- Manual start and the stops.

bool MsfsConnectorManager::start_msfs_connector(bool auto_start) {
  // A manual start is told why nothing happens, while an automatic one returns silently.
  if (shutdown_requested_ || lifecycle_paused_ || start_suppressed_for_update_) {
    if (!auto_start) host_.append_log("MSFS connector start ignored: connector lifecycle is paused.");
    return false;
  }
  // The worker's child is not in the managed record until its result is drained, so only this flag
  // stops a second connector from being started beside it.
  if (launch_in_progress_) {
    if (!auto_start) host_.append_log("MSFS connector start ignored: launch already in progress.");
    return false;
  }
  const core::LauncherSettings settings = host_.collect_settings_from_vars();
  const auto candidates = resolve_bundled_msfs_connector_candidates();
  // Runs on the calling thread and blocks through the validation of each candidate tried. The
  // result is applied directly and does not pass through the queue.
  const auto result = perform_msfs_connector_launch(settings, candidates, auto_start,
                                                    [this](const std::string& line) { host_.append_log(line); });
  // True also when nothing was started because a connector already runs, streams or owns the
  // endpoint.
  return apply_msfs_connector_launch_result(result);
}

// Stops only the child in the managed record. Answers false when the stop was refused or the
// process outlived both waits.
bool MsfsConnectorManager::stop_msfs_connector(bool quiet) {
  const auto process = managed_process();
  // Nothing of ours to stop counts as success; a connector started elsewhere is left running.
  if (!process || !record_.started_by_launcher) {
    if (!quiet) set_msfs_connector_launch_result("Stop ignored: connector is not launcher-managed.");
    refresh_msfs_connector_status();
    return true;
  }
  const std::int64_t owned = record_.owned_pid.value_or(0);
  const std::int64_t handle = process->pid();
  // A pid of 0 means unknown and skips the check. On a real mismatch no signal is sent and the
  // record stays as it was.
  if (owned != 0 && handle != 0 && owned != handle) {
    if (!quiet) set_msfs_connector_launch_result("Stop refused: managed connector PID changed.");
    return false;
  }
  {
    const std::lock_guard lock(managed_mutex_);
    ownership_state_ = "stopping";
  }
  // A child that has already ended goes straight to the clean-up, which then reports its real exit
  // code.
  if (!process->poll()) {
    process->terminate();
    if (!process->wait(STOP_WAIT_SEC)) {
      process->kill();
      (void)process->wait(STOP_WAIT_SEC);
    }
  }
  const auto exit_code = process->poll();
  // The managed record is kept on failure, so the process is still known and a later stop can try
  // again.
  if (!exit_code) {
    if (!quiet) {
      set_msfs_connector_launch_result("Failed to stop launcher-managed connector.");
      host_.append_log("MSFS connector stop failed: launcher-managed process is still running.");
    }
    refresh_msfs_connector_status();
    return false;
  }
  // Must come before the refresh below: with the ended child still in the record, the refresh
  // would log it as an exit of its own and count it towards the back-off.
  clear_managed_connector();
  {
    const std::lock_guard lock(managed_mutex_);
    ownership_state_ = "exited";
  }
  // Uses the pid copied earlier, since the record has just been cleared.
  forget_msfs_connector_owner(handle);
  host_.set_expected_managed_launch_id(std::nullopt);
  record_.last_exit_code = *exit_code;
  set_msfs_connector_launch_result("Stopped launcher-managed connector (exit=" + std::to_string(*exit_code) + ").");
  if (!quiet) host_.append_log("MSFS connector stopped (launcher-managed), exit=" + std::to_string(*exit_code) + ".");
  refresh_msfs_connector_status();
  return true;
}

void MsfsConnectorManager::append_update_event(std::string_view event, const std::string& message, const Json& extra) {
  // The update log is written first and guarded separately, so its failure does not cost the line
  // in the window's log.
  try {
    host_.append_update_log(event, message, extra);
  } catch (...) {
    // The update log is best effort; the panel line still tells the pilot.
  }
  host_.append_log("Update | " + message);
}

// Only requests the end and does not wait, so the window stays responsive. True means nothing was
// left to ask or the request was made, not that the process is gone. The managed record stays, and
// a later refresh notices the exit.
bool MsfsConnectorManager::stop_msfs_connector_for_update() {
  const auto process = managed_process();
  if (!process || !record_.started_by_launcher) return true;
  const std::int64_t owned = record_.owned_pid.value_or(0);
  const std::int64_t handle = process->pid();
  // The same guard as in the ordinary stop, but the refusal goes to the update log with both pids.
  if (owned != 0 && handle != 0 && owned != handle) {
    append_update_event("connector_shutdown_launcher_failed", "Managed connector shutdown was refused because its PID changed.",
                        Json{{"owned_pid", owned}, {"process_pid", handle}});
    return false;
  }
  const Json pid_extra{{"pid", handle}};
  if (process->poll()) {
    append_update_event("connector_shutdown_launcher_completed",
                        "Launcher-managed MSFS connector had already exited before updater handoff.", pid_extra);
    // The record is left for the next refresh, which still reports the exit code.
    return true;
  }
  append_update_event("connector_shutdown_prepare", "Preparing launcher-managed MSFS connector shutdown before updater handoff.",
                      pid_extra);
  try {
    // An exception here means the child may not have been asked at all, so the answer is false.
    process->terminate();
  } catch (...) {
    append_update_event("connector_shutdown_launcher_failed",
                        "Could not request launcher-managed connector shutdown: " + current_exception_type_name() + ": " +
                            current_exception_text(),
                        pid_extra);
    return false;
  }
  append_update_event("connector_shutdown_launcher_requested",
                      "Requested launcher-managed MSFS connector shutdown without blocking the UI thread.", pid_extra);
  // Catches only a child that ended at once; one still closing down gets no completed event here.
  if (process->poll()) {
    append_update_event("connector_shutdown_launcher_completed",
                        "Launcher-managed MSFS connector exited after the shutdown request.", pid_extra);
  }
  return true;
}

// Lists running processes by executable name, whoever started them, and marks the one that matches
// the record. It only reads, so no process is affected.
Json MsfsConnectorManager::msfs_connector_process_inventory(const std::filesystem::path& proc_root) {
  Json rows = Json::array();
  const std::int64_t owned = record_.owned_pid.value_or(0);
  for (const auto& image : platform::scan_process_images(proc_root)) {
    const std::string name = image.path.filename().string();
    if (!is_connector_executable_name(name)) continue;
    // May be unknown; the row then has a null start time and the ownership test below rests on the
    // pid alone.
    const auto start = platform::process_start_time(image.pid, proc_root);
    Json row = Json::object();
    row["pid"] = static_cast<std::int64_t>(image.pid);
    row["executable_basename"] = name;
    // The row carries the base name and a hash of the path, which tells two installs apart without
    // giving the folder.
    row["executable_path_fingerprint"] = core::sha256_hex(image.path.string());
    row["process_start_utc"] = start ? Json(iso_time::iso_z(iso_time::from_unix_seconds(*start))) : Json(nullptr);
    row["connector_build_fingerprint"] = build_fingerprint(image.path);
    // A pid the kernel has handed on is not ours: the start time must agree as well.
    const bool same_start = !start || !record_.owned_start_time_epoch || std::fabs(*start - *record_.owned_start_time_epoch) < 0.05;
    // With pid 4120 recorded at 1000.00 s, a row for 4120 at 1000.02 s is ours, while one at
    // 1007.50 s is another process under a reused pid.
    if (owned != 0 && image.pid == owned && same_start) {
      // Added to our own row only, so a reader must take missing keys as not started by this
      // launcher.
      row["started_by_launcher"] = true;
      row["managed_launch_id_present"] = record_.managed_launch_id.has_value() && !record_.managed_launch_id->empty();
      row["ownership_state"] = ownership_state();
      row["target_host"] = to_json_value(record_.target_host);
      row["target_port"] = to_json_value(record_.target_port);
      row["launch_timestamp_utc"] = to_json_value(record_.launch_timestamp_utc);
    }
    rows.push_back(std::move(row));
    // Tested after the row is added, so the document holds at most 32 rows.
    if (rows.size() >= INVENTORY_LIMIT) break;
  }
  return rows;
}

// --- Result queue, discard and quiesce.

void MsfsConnectorManager::record_msfs_connector_shutdown_failure(const platform::ChildProcess* process,
                                                                  const std::string& reason) {
  // A null process is allowed and is written as a null pid.
  try {
    host_.append_update_log("connector_shutdown_failed", "Launcher-owned connector did not exit during shutdown.",
                            Json{{"pid", process ? Json(static_cast<std::int64_t>(process->pid())) : Json(nullptr)},
                                 {"reason", reason}});
  } catch (...) {
    // A failure record that cannot be written is dropped, never raised.
  }
}

// Ends a launched child that will not be adopted: terminate, wait, kill, wait. It does not touch
// the managed record, so the auto-start worker uses it too. Answers whether the process is gone.
bool MsfsConnectorManager::discard_msfs_connector_launch_result(const MSFSConnectorLaunchResult& result) {
  // A result that started nothing needs no stop and counts as stopped.
  if (!result.launched_process || !result.process) return true;
  platform::ChildProcess& process = *result.process;
  if (!process.poll()) {
    process.terminate();
    if (!process.wait(STOP_WAIT_SEC)) {
      process.kill();
      if (!process.wait(STOP_WAIT_SEC)) {
        record_msfs_connector_shutdown_failure(&process, "TimeoutExpired: process did not exit within 2.0 seconds");
      }
    }
  }
  // Asked again after the waits, because the child may have ended just after the last one ran out.
  // A child that is still alive gets a second failure record beside the timeout.
  const bool stopped = process.poll().has_value();
  if (!stopped) record_msfs_connector_shutdown_failure(&process, "Process remains alive after bounded wait.");
  // A surviving process keeps its owner record, so the trace of it is not lost.
  if (stopped) forget_msfs_connector_owner(process.pid());
  return stopped;
}

// Holds the lock for one removal only. The callers' slow stops run without it, so the worker can
// add a result meanwhile.
std::optional<MSFSConnectorLaunchResult> MsfsConnectorManager::take_pending_result() {
  const std::lock_guard lock(queue_mutex_);
  if (pending_results_.empty()) return std::nullopt;
  MSFSConnectorLaunchResult result = std::move(pending_results_.front());
  pending_results_.pop_front();
  return result;
}

// Takes the worker's results over on the thread that owns the window, because applying one writes
// the log and the panel.
void MsfsConnectorManager::drain_msfs_connector_launch_results() {
  Json details = Json::object();
  details["queue_size_before"] = static_cast<std::int64_t>(pending_result_count());
  details["delivered"] = 0;
  host_.run_periodic_task(
      "runtime_tick.drain_msfs_connector_launch_results",
      [&] {
        std::int64_t delivered = 0;
        while (auto result = take_pending_result()) {
          ++delivered;
          // Cleared for each result taken, even an unwanted one, or no further start would be
          // possible.
          launch_in_progress_ = false;
          // A pause alone does not reject a finished launch; it also takes a session locked to
          // X-Plane. An update or a shutdown rejects it in any case.
          const bool unwanted =
              start_suppressed_for_update_ || shutdown_requested_ || (lifecycle_paused_ && locked_to_xplane(host_));
          if (unwanted) {
            if (result->process && result->launched_process) (void)discard_msfs_connector_launch_result(*result);
            continue;
          }
          apply_msfs_connector_launch_result(*result);
        }
        // Counts the results taken from the queue, including those that were discarded.
        details["delivered"] = delivered;
      },
      details);
}

// Empties the queue without applying anything and answers how many results it held. Launched
// children among them are stopped, since nothing else would own them.
std::size_t MsfsConnectorManager::clear_pending_msfs_connector_launch_results() {
  std::size_t count = 0;
  while (auto result = take_pending_result()) {
    if (result->process && result->launched_process) (void)discard_msfs_connector_launch_result(*result);
    ++count;
  }
  // A live worker's result is still to come: the flag stays until it arrives or is dropped.
  if (!launch_worker_alive()) launch_in_progress_ = false;
  return count;
}

// Ends background launching for the close: sets the flag, stops the in-flight child, waits for the
// worker and empties the queue. The flag must come first, so that the worker starts nothing new
// during the wait.
bool MsfsConnectorManager::quiesce_msfs_connector_launch() {
  std::shared_ptr<platform::ChildProcess> inflight;
  {
    const std::lock_guard lock(launch_lock_);
    shutdown_requested_ = true;
    // Only the pointer is copied under the lock. Stopping the child while holding it would keep
    // the worker waiting in its hand-over.
    inflight = inflight_process_;
  }
  // Ending the child here also lets a validation that is watching it finish sooner.
  if (inflight) {
    MSFSConnectorLaunchResult shutdown;
    shutdown.auto_start = true;
    shutdown.launch_result_message = "shutdown";
    shutdown.process = inflight;
    shutdown.launched_process = true;
    (void)discard_msfs_connector_launch_result(shutdown);
  }
  // Allows a full validation plus 4 s, as long as the two stop waits together. The join is bounded
  // so that the close cannot hang on the worker.
  if (launch_thread_ && launch_thread_->alive()) (void)launch_thread_->join(MSFS_CONNECTOR_START_TIMEOUT_SEC + 4.0);
  (void)clear_pending_msfs_connector_launch_results();
  // A worker that is still busy sees the shutdown flag at its hand-over and discards its own
  // child, so its late result does not reach the queue.
  if (launch_worker_alive()) {
    host_.append_log("MSFS connector launch worker still finishing after bounded shutdown wait.");
    return false;
  }
  return true;
}

// --- Auto-start.

void MsfsConnectorManager::maybe_auto_start_msfs_connector() {
  // These two leave before the settings and the candidates are read; the pause is tested in the
  // decision.
  if (start_suppressed_for_update_ || shutdown_requested_) return;
  const core::LauncherSettings settings = host_.collect_settings_from_vars();
  const auto candidates = resolve_bundled_msfs_connector_candidates();
  const core::MSFSUdpListenerStatus status = host_.msfs_listener_status();
  Json details = Json::object();
  details["retry_interval_sec"] = MSFS_CONNECTOR_AUTOSTART_RETRY_SEC;
  details["queue_size_before"] = static_cast<std::int64_t>(pending_result_count());
  details["launch_in_progress"] = launch_in_progress_.load();
  details["scheduled_launch"] = false;
  // The work borrows the locals of this call by reference, so the host must run it before
  // returning and may not postpone it.
  host_.run_periodic_task(
      "runtime_tick.maybe_auto_start_msfs_connector",
      [&] { auto_start_decision(details, settings, candidates, status); }, details);
}

// First the lasting conditions are tested, then the two time limits, and only then is a worker
// started. Each early return leaves the retry time unchanged, so a start is possible as soon as
// the obstacle goes.
void MsfsConnectorManager::auto_start_decision(Json& details, const core::LauncherSettings& settings,
                                               const std::vector<MSFSConnectorCandidate>& candidates,
                                               const core::MSFSUdpListenerStatus& status) {
  if (shutdown_requested_ || lifecycle_paused_ || start_suppressed_for_update_ || locked_to_xplane(host_)) return;
  const std::string xplane = host_.auto_source_health_state("xplane");
  // A degraded X-Plane source still counts as in use. This holds a start back in AUTO mode only,
  // as the last input below shows.
  const bool xplane_healthy = xplane == "healthy" || xplane == "degraded";
  bool answer = should_auto_start_connector(AutoStartInputs{
      host_.effective_msfs_connector_auto_start_enabled(settings), settings.sim_mode, !candidates.empty(),
      is_listener_stream_healthy(stream_report_of(status)), is_managed_connector_running(),
      is_auto_sim_mode(settings.sim_mode) && xplane_healthy});
  // These two vetoes come on top of the general rule: another connector is known to own the
  // endpoint, or the listener reports an active elected stream even though the packet report is
  // not healthy.
  if (is_connector_endpoint_ownership_waiting()) answer = false;
  if (text_member_is(host_.connector_ownership_diagnostics(), "authoritative_stream_state", "active")) answer = false;
  if (!answer || launch_in_progress_) return;
  // A connector dead since the last tick is noticed before it is replaced, so that its exit
  // is told and counted towards the back-off.
  notice_managed_connector_exit();
  const double now = host_.monotonic();
  // Read after the exit notice, because that may just have moved the back-off time tested next.
  // The first limit spaces out all automatic starts, the second only those after repeated exits.
  if (now - last_autostart_mono_ < MSFS_CONNECTOR_AUTOSTART_RETRY_SEC) return;
  if (now < autostart_not_before_mono_) return;
  // Set before the attempt, so a start that fails waits for the retry time as well.
  last_autostart_mono_ = now;
  // Must be set before the thread exists: a quick worker could otherwise clear the flag first and
  // leave it set for good.
  launch_in_progress_ = true;
  details["launch_in_progress"] = true;
  details["scheduled_launch"] = true;
  try {
    // The worker outlives this tick, so it gets its own copies instead of references to the tick's
    // locals.
    const core::LauncherSettings settings_snapshot = settings.normalized();
    const std::vector<MSFSConnectorCandidate> candidate_snapshot = candidates;
    // The previous worker has handed its result over (the flag was clear): joining ends it.
    if (launch_thread_) (void)launch_thread_->join();
    launch_thread_ = std::make_unique<NamedThread>(
        std::string(AUTOSTART_THREAD_NAME),
        std::function<void()>([this, settings_snapshot, candidate_snapshot] {
          run_auto_start_worker(settings_snapshot, candidate_snapshot);
        }),
        false);
  } catch (...) {
    // No worker runs, so nothing else would clear the flag; the retry time stays.
    launch_in_progress_ = false;
    // Passed on so that the host's periodic task sees the failure.
    throw;
  }
}

// Runs on the worker thread and turns each outcome, exceptions included, into a result for the
// queue. It does not write the managed record itself.
void MsfsConnectorManager::run_auto_start_worker(const core::LauncherSettings& settings,
                                                 const std::vector<MSFSConnectorCandidate>& candidates) {
  MSFSConnectorLaunchResult result;
  try {
    // The sink does nothing on purpose: the window's log belongs to the other thread, and an empty
    // sink would send the lines to the launch log instead. The result's own messages reach the
    // window when it is drained.
    result = perform_msfs_connector_launch(settings, candidates, true, [](const std::string&) {});
  } catch (...) {
    const std::string failure = current_exception_type_name() + ": " + current_exception_text();
    result = MSFSConnectorLaunchResult{};
    result.auto_start = true;
    result.launch_result_message = "Connector auto-start failed: " + failure;
    // Filled again because the failed call returned nothing, and applying a result without paths
    // would empty the record's.
    for (const auto& candidate : candidates) put_architecture(result.bundle_paths, candidate.architecture, candidate.path);
    if (!candidates.empty()) result.default_path = candidates.front().path;
    result.log_messages = {"MSFS connector auto-start background worker failed: " + failure};
    // Applying the failure then leaves no managed child behind.
    result.clear_managed_state = true;
    // The failure is this worker's last word: a later try waits only for the retry time.
    launch_in_progress_ = false;
  }
  hand_over_msfs_connector_launch_result(std::move(result));
}

// The lock is held from the flag test to the push. Quiesce sets the flag under the same lock, so a
// result is either queued before that, and cleared by quiesce, or discarded here.
void MsfsConnectorManager::hand_over_msfs_connector_launch_result(MSFSConnectorLaunchResult result) {
  const std::lock_guard lock(launch_lock_);
  // The child now belongs to the result; a pointer left here would let quiesce stop it after it
  // was adopted.
  if (inflight_process_ == result.process) inflight_process_.reset();
  if (shutdown_requested_) {
    (void)discard_msfs_connector_launch_result(result);
    // No drain will see this result, so the flag has to be cleared here.
    launch_in_progress_ = false;
    return;
  }
  // Always taken inside launch_lock_, never the other way round; the other users of the queue take
  // this mutex alone, so the two cannot deadlock.
  const std::lock_guard queue_lock(queue_mutex_);
  // The progress flag stays set until the drain takes the result, which keeps a second launch from
  // starting in between.
  pending_results_.push_back(std::move(result));
}

// Mind the sense of the answer: true means the step threw, false means it went through. No
// exception of the step reaches the tick.
bool MsfsConnectorManager::run_contained_tick_step(std::string_view step, const std::function<void()>& work) {
  try {
    work();
    return false;
  } catch (...) {
    // Names only the exception's type, not its text.
    const std::string line = "MSFS connector " + std::string(step) + " failed safely: " + current_exception_type_name() + ".";
    try {
      host_.append_log(line);
    } catch (...) {
      // A log panel that fails in turn must not take the tick down either.
    }
    return true;
  }
}

}  // namespace flyvane_v2::launcher
