// The window side of the MSFS connector as a process: where connector executables lie and
// in which order they are tried, how one is started hidden, its log file and the one-line
// excerpt and one-sentence summary of a failed start, and the reconnect store's place.
// The window owns one manager and reaches it through MsfsConnectorHost, so the manager is
// tested without a window.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/app/operation_timing.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/platform/process.hpp"

namespace flyvane_v2::launcher {

// Time-outs and codes of the connector's management (seconds unless named otherwise).
using core::MSFS_STREAM_HEALTH_MAX_AGE_SEC;  // one freshness limit for the listener and the manager
inline constexpr double MSFS_CONNECTOR_START_TIMEOUT_SEC = 6.0;
inline constexpr double MSFS_CONNECTOR_START_POLL_SEC = 0.25;
inline constexpr double MSFS_CONNECTOR_CRASH_CHECK_SEC = 1.5;
inline constexpr int MSFS_CONNECTOR_ENDPOINT_ALREADY_OWNED_EXIT_CODE = 23;
inline constexpr double MSFS_CONNECTOR_ENDPOINT_OWNED_RECOVERY_SEC = 60.0;
inline constexpr double MSFS_CONNECTOR_AUTOSTART_RETRY_SEC = 15.0;
// A connector that keeps exiting on its own (a full disk, a broken install) is not started
// every 15 s for ever: from its second exit in a row the next automatic start waits, counted
// from the exit, 30 s and then twice as long each time up to the cap. A run of at least
// MSFS_CONNECTOR_HEALTHY_RUN_SEC counts as healthy and starts the count again.
inline constexpr double MSFS_CONNECTOR_EXIT_BACKOFF_MAX_SEC = 300.0;
inline constexpr double MSFS_CONNECTOR_HEALTHY_RUN_SEC = 60.0;

inline constexpr std::string_view MSFS_CONNECTOR_PATH_ENV = "FLYVANE_V2_MSFS_CONNECTOR_PATH";
inline constexpr std::string_view MSFS_CONNECTOR_X64_PATH_ENV = "FLYVANE_V2_MSFS_CONNECTOR_X64_PATH";
inline constexpr std::string_view MSFS_CONNECTOR_X86_PATH_ENV = "FLYVANE_V2_MSFS_CONNECTOR_X86_PATH";
// In the configuration folder: which connector child this client started (its pid, start
// time and launch id) and which client did, so that a later client can stop a connector
// its earlier client left running.
inline constexpr std::string_view MSFS_CONNECTOR_OWNER_FILE_NAME = "msfs_connector_owner.json";
// The secrets a connector child never inherits.
inline constexpr std::string_view CHILD_WITHHELD_ENV[] = {"FLYVANE_API_KEY", "FLYVANE_PILOT_KEY"};

// One connector executable found by the search.
struct MSFSConnectorCandidate {
  std::string architecture;  // "x64", "x86" or "custom"
  std::filesystem::path path;
  std::string source = "bundle";
  friend bool operator==(const MSFSConnectorCandidate&, const MSFSConnectorCandidate&) = default;
};

// Architecture to a value in the order the architectures first came; a later entry of the
// same architecture replaces the value in place.
template <class V>
using ArchitectureMap = std::vector<std::pair<std::string, V>>;
template <class V>
void put_architecture(ArchitectureMap<V>& map, const std::string& architecture, V value) {
  for (auto& [key, held] : map) {
    if (key == architecture) {
      held = std::move(value);
      return;
    }
  }
  map.emplace_back(architecture, std::move(value));
}

// The record of one finished connector launch, built off the window and applied on it.
struct MSFSConnectorLaunchResult {
  bool ok = false;
  bool auto_start = false;  // the launch was automatic
  std::string launch_result_message;
  ArchitectureMap<std::filesystem::path> bundle_paths;
  std::optional<std::filesystem::path> default_path;
  std::shared_ptr<platform::ChildProcess> process;
  std::optional<std::string> selected_architecture;
  ArchitectureMap<std::string> failure_reasons;
  std::vector<std::string> log_messages;
  bool launched_process = false;
  bool clear_managed_state = false;
  std::optional<std::string> managed_launch_id;
  std::optional<std::string> ownership_state;
  std::optional<std::string> target_host;
  std::optional<std::int64_t> target_port;
  std::optional<std::string> launch_timestamp_utc;
};

// The six texts of the connector panel on the Sensors page.
enum class ConnectorText { link_headline, link_subtext, detect, status, last_launch, note };
inline constexpr std::size_t CONNECTOR_TEXT_COUNT = 6;
// What the panel shows before the first status refresh, in ConnectorText order.
inline constexpr std::array<std::string_view, CONNECTOR_TEXT_COUNT> CONNECTOR_TEXT_START = {
    "MSFS Link: checking...",    "Initializing connector/stream status.", "MSFS connector: checking...",
    "Connector status: unknown", "Last launch: not attempted",            ""};
[[nodiscard]] constexpr std::string_view connector_text_start(ConnectorText which) {
  return CONNECTOR_TEXT_START[static_cast<std::size_t>(which)];
}

// What the manager needs of the window. The auto-start worker calls only the listener
// operations (status, set_expected_managed_launch_id), the clocks, client_version,
// config_dir and append_update_log; everything else is called on the window's thread. The
// defaults stand for a window without that service (no listener, no panel, a plain task
// runner, the real clocks).
class MsfsConnectorHost {
 public:
  virtual ~MsfsConnectorHost() = default;
  // One line for the window's log panel.
  virtual void append_log(const std::string& message) = 0;
  // The application context's configuration directory.
  [[nodiscard]] virtual std::filesystem::path config_dir() const = 0;
  // The root of the connector folder layouts (the running program's folder).
  [[nodiscard]] virtual std::filesystem::path runtime_base_dir() const = 0;

  [[nodiscard]] virtual std::string client_version() const { return {}; }
  // The settings as currently entered on the Settings page.
  [[nodiscard]] virtual core::LauncherSettings collect_settings_from_vars();
  [[nodiscard]] virtual bool effective_msfs_connector_auto_start_enabled(const core::LauncherSettings& settings);

  // The MSFS listener.
  [[nodiscard]] virtual core::MSFSUdpListenerStatus msfs_listener_status();
  // The arbiter's ownership document; an empty object without a listener.
  [[nodiscard]] virtual Json connector_ownership_diagnostics();
  virtual void set_expected_managed_launch_id(const std::optional<std::string>& managed_launch_id);

  virtual void set_connector_text(ConnectorText which, const std::string& text);
  // Runs `task` as the timed periodic task `name`; the record carries `extra` as the task
  // left it. An error of the task reaches the caller.
  virtual void run_periodic_task(std::string_view name, const std::function<void()>& task, Json& extra);
  // One record of the client's update log; a write failure may throw.
  virtual void append_update_log(std::string_view event, std::string_view message, const Json& extra);

  // The AUTO source selection: a source's health state and the session's locked key.
  [[nodiscard]] virtual std::string auto_source_health_state(std::string_view source_key);
  [[nodiscard]] virtual std::string auto_session_locked_source_key();

  [[nodiscard]] virtual double monotonic();
  virtual void sleep(double seconds);
  [[nodiscard]] virtual iso_time::SystemTime utc_now();
};

// The listener's counters the validation watches.
struct ValidationStatus {
  std::int64_t packet_count = 0;
  bool stream_healthy = false;
};

// How the validation reads the clock, waits and sees the listener (injectable for tests).
struct ValidationEnvironment {
  std::function<double()> monotonic;
  std::function<void(double)> sleep;
  std::function<ValidationStatus()> listener_status;
};

struct ValidationOutcome {
  bool ok = false;
  std::string reason;
};

// Waits for a started connector to prove itself: with `require_telemetry`, until the
// listener counts new packets on a healthy stream (or the time-out, the child still alive,
// gives "running_waiting_for_telemetry"); without it, for the whole crash window, so a
// child that dies inside the window fails with its summary. Exit code 23 inside the
// window is "endpoint_already_owned".
[[nodiscard]] ValidationOutcome wait_for_msfs_connector_validation(platform::ChildProcess& child,
                                                                   std::int64_t start_packet_count,
                                                                   bool require_telemetry, double timeout_sec,
                                                                   const std::optional<std::filesystem::path>& log_path,
                                                                   const ValidationEnvironment& environment);

// The window's record of the connector and its launches. Fields the auto-start worker reads
// (the managed child, the ownership state and the endpoint-owned time) sit in one locked
// record; the lifecycle flags are atomic; the in-flight child is touched only under the
// launch lock; everything else belongs to the window's thread.
class MsfsConnectorManager {
 public:
  using LogSink = std::function<void(const std::string&)>;

  explicit MsfsConnectorManager(MsfsConnectorHost& host) : host_(host) {}
  MsfsConnectorManager(const MsfsConnectorManager&) = delete;
  MsfsConnectorManager& operator=(const MsfsConnectorManager&) = delete;
  // Waits for a running auto-start worker (it is bounded by its launch's time-outs).
  ~MsfsConnectorManager();

  // The ordered candidates, rebuilt on every call from the three environment variables and
  // the folder layouts under the base folder; only existing regular files.
  [[nodiscard]] std::vector<MSFSConnectorCandidate> resolve_bundled_msfs_connector_candidates() const;
  // Where the timed operations report; none: untimed.
  void set_operation_timing(const core::OperationTimingSlot* slot) noexcept {
    timing_ = slot != nullptr ? slot : &core::UNTIMED_OPERATIONS;
  }
  [[nodiscard]] std::optional<std::filesystem::path> resolve_bundled_msfs_connector_path() const;

  // A hidden child with the executable's folder as working folder, its output on `log_path`
  // (emptied) and the environment without the withheld secrets.
  [[nodiscard]] static platform::HiddenLaunchSettings build_hidden_launch_settings(
      std::vector<std::string> argv, const std::filesystem::path& log_path);

  // config_dir/msfs_connector_<architecture lower-cased>.log, the folder created first; a
  // failure to create it is the error of that call.
  [[nodiscard]] Result<std::filesystem::path> msfs_connector_log_file(std::string_view architecture) const;

  // A launch line to the installed collector, else to the window log.
  void emit_msfs_connector_launch_log(const std::string& message) const;
  // Installs (or, with an empty function, removes) the launch log collector.
  void set_msfs_connector_launch_log_sink(LogSink sink);

  // The log's tail as one line: lines stripped, empty ones dropped, joined by one blank,
  // the last `max_chars` characters. "" for no path, a missing file or a read failure.
  [[nodiscard]] static std::string read_msfs_connector_log_excerpt(const std::optional<std::filesystem::path>& log_path,
                                                                    std::int64_t max_chars = 800);
  // One sentence on a failed start from its exit code and log excerpt.
  [[nodiscard]] static std::string summarize_msfs_connector_failure(std::optional<int> exit_code,
                                                                     std::string_view log_excerpt);

  [[nodiscard]] std::filesystem::path msfs_reconnect_diagnostics_path() const;
  // load_reconnect_store of that path, unchanged.
  [[nodiscard]] Json msfs_reconnect_diagnostics_snapshot() const;

  // --- Link decisions over the window's record.
  // The managed child exists and has not ended.
  [[nodiscard]] bool is_managed_connector_running();
  [[nodiscard]] bool is_connector_endpoint_ownership_waiting();
  // Stores the last launch text (trimmed, "not attempted" when empty).
  void set_msfs_connector_launch_result(std::string_view message);

  // --- Launch (on the window's thread for a manual start, on the worker for an automatic one).
  [[nodiscard]] MSFSConnectorLaunchResult perform_msfs_connector_launch(const core::LauncherSettings& settings,
                                                                        const std::vector<MSFSConnectorCandidate>& candidates,
                                                                        bool auto_start, LogSink log_sink = {});

  // --- Status, results, start and stop (window's thread).
  void refresh_msfs_connector_status();
  bool apply_msfs_connector_launch_result(const MSFSConnectorLaunchResult& result);
  bool start_msfs_connector(bool auto_start = false);
  bool stop_msfs_connector(bool quiet = false);
  bool stop_msfs_connector_for_update();
  // At start-up, before any listener runs: a connector that an earlier client of this
  // configuration folder started and left running (that client is gone) is stopped with
  // terminate, then kill, each waited for 2 s, and a log line says so. One whose client
  // still runs, or a pid now held by another process, is left alone.
  void stop_orphaned_msfs_connector();
  [[nodiscard]] std::filesystem::path msfs_connector_owner_record_path() const;
  // At most 32 rows of running connector processes; the managed one carries its launch facts.
  [[nodiscard]] Json msfs_connector_process_inventory(const std::filesystem::path& proc_root = "/proc");

  // --- Result queue, quiesce and auto-start.
  void drain_msfs_connector_launch_results();
  std::size_t clear_pending_msfs_connector_launch_results();
  // Stops the child a launch started (terminate, then kill, bounded waits); true when
  // there was none or it has ended. Failures go to the update log.
  bool discard_msfs_connector_launch_result(const MSFSConnectorLaunchResult& result);
  bool quiesce_msfs_connector_launch();
  // The worker's hand-over: under the launch lock, the in-flight child is let go when it is
  // the result's; after a shutdown request the result is discarded (and the in-progress
  // flag cleared), otherwise queued for the drain.
  void hand_over_msfs_connector_launch_result(MSFSConnectorLaunchResult result);
  void maybe_auto_start_msfs_connector();
  // Runs one connector step of the runtime tick; what it throws is logged as
  // "MSFS connector <step> failed safely: <kind>." and stays here. True when it failed.
  bool run_contained_tick_step(std::string_view step, const std::function<void()>& work);

  // --- Lifecycle flags (any thread).
  void set_lifecycle_paused(bool paused) { lifecycle_paused_.store(paused); }
  void set_start_suppressed_for_update(bool suppressed) { start_suppressed_for_update_.store(suppressed); }
  [[nodiscard]] bool lifecycle_paused() const { return lifecycle_paused_.load(); }
  [[nodiscard]] bool shutdown_requested() const { return shutdown_requested_.load(); }
  [[nodiscard]] bool start_suppressed_for_update() const { return start_suppressed_for_update_.load(); }
  [[nodiscard]] bool launch_in_progress() const { return launch_in_progress_.load(); }
  [[nodiscard]] std::size_t pending_result_count() const;
  // The auto-start worker is running.
  [[nodiscard]] bool launch_worker_alive() const;
  [[nodiscard]] double last_autostart_mono() const { return last_autostart_mono_; }
  // No automatic start before this monotonic time (0: none held back by exits).
  [[nodiscard]] double autostart_not_before_mono() const { return autostart_not_before_mono_; }
  // The managed connector's exits on its own since its last healthy run.
  [[nodiscard]] int consecutive_connector_exits() const { return consecutive_exits_; }

  // --- The window's connector record (window's thread), read by the panel and tests.
  struct Record {
    std::optional<std::filesystem::path> path;
    ArchitectureMap<std::filesystem::path> bundle_paths;
    ArchitectureMap<std::string> failure_reasons;
    bool started_by_launcher = false;
    std::optional<std::string> architecture;
    std::optional<std::string> managed_launch_id;
    std::optional<std::int64_t> owned_pid;
    // Start time of the owned process as the scan reads it, to tell a reused pid apart.
    std::optional<double> owned_start_time_epoch;
    std::optional<std::int64_t> last_exit_code;
    std::optional<std::string> target_host;
    std::optional<std::int64_t> target_port;
    std::optional<std::string> launch_timestamp_utc;
    std::string last_launch_result = "not attempted";
  };
  [[nodiscard]] const Record& record() const { return record_; }
  [[nodiscard]] std::shared_ptr<platform::ChildProcess> managed_process() const;
  [[nodiscard]] std::string ownership_state() const;
  [[nodiscard]] double endpoint_owned_since_mono() const;
  [[nodiscard]] std::shared_ptr<platform::ChildProcess> inflight_process() const;
  // The panel text as last shown (its start value before the first refresh).
  [[nodiscard]] const std::string& connector_text(ConnectorText which) const {
    return panel_texts_[static_cast<std::size_t>(which)];
  }

 private:
  struct LaunchContext;
  struct AttemptOutcome {
    bool ok = false;
    std::string reason;
    std::shared_ptr<platform::ChildProcess> process;
  };
  AttemptOutcome attempt_msfs_connector_launch(const MSFSConnectorCandidate& candidate,
                                               const core::LauncherSettings& settings, bool auto_start,
                                               LaunchContext& context);
  void emit(const LaunchContext& context, const std::string& message) const;
  // Keeps the panel text and hands it to the window.
  void show_text(ConnectorText which, std::string text);
  // The next queued result without waiting; absent when the queue is empty.
  [[nodiscard]] std::optional<MSFSConnectorLaunchResult> take_pending_result();
  void record_msfs_connector_shutdown_failure(const platform::ChildProcess* process, const std::string& reason);
  // The owner record: written for each child a launch starts, removed once that child is stopped.
  void record_msfs_connector_owner(const platform::ChildProcess& child, const std::string& managed_launch_id) const;
  void forget_msfs_connector_owner(std::int64_t connector_pid) const;
  void clear_managed_connector();
  // Notices that the managed connector ended on its own: the record, the log line that says
  // so with its exit status, and the back-off of the next automatic start (window's thread).
  void notice_managed_connector_exit();
  // `_append_update_log`: the update log (its errors swallowed) and "Update | " in the panel.
  void append_update_event(std::string_view event, const std::string& message, const Json& extra);
  void auto_start_decision(Json& details, const core::LauncherSettings& settings,
                           const std::vector<MSFSConnectorCandidate>& candidates,
                           const core::MSFSUdpListenerStatus& status);
  void run_auto_start_worker(const core::LauncherSettings& settings, const std::vector<MSFSConnectorCandidate>& candidates);

  MsfsConnectorHost& host_;
  const core::OperationTimingSlot* timing_ = &core::UNTIMED_OPERATIONS;
  // Read by the launch thread per line, replaced by the thread that starts a launch.
  mutable std::mutex sink_mutex_;
  std::shared_ptr<const LogSink> launch_log_sink_;

  Record record_;
  std::array<std::string, CONNECTOR_TEXT_COUNT> panel_texts_ = [] {
    std::array<std::string, CONNECTOR_TEXT_COUNT> texts;
    for (std::size_t i = 0; i < CONNECTOR_TEXT_COUNT; ++i) texts[i] = CONNECTOR_TEXT_START[i];
    return texts;
  }();
  // What the worker's pre-checks read of the window's record.
  mutable std::mutex managed_mutex_;
  std::shared_ptr<platform::ChildProcess> managed_process_;
  std::string ownership_state_ = "absent";
  double endpoint_owned_since_mono_ = 0.0;

  std::atomic<bool> launch_in_progress_{false};
  std::atomic<bool> lifecycle_paused_{false};
  std::atomic<bool> shutdown_requested_{false};
  std::atomic<bool> start_suppressed_for_update_{true};
  // Guards the two hand-overs between a launch and shutdown: the in-flight child and
  // raising the shutdown request; queueing a result and raising it.
  mutable std::mutex launch_lock_;
  std::shared_ptr<platform::ChildProcess> inflight_process_;
  mutable std::mutex queue_mutex_;
  std::deque<MSFSConnectorLaunchResult> pending_results_;
  double last_autostart_mono_ = 0.0;
  // The window's thread's: when the managed child's launch was applied, and the exit back-off.
  double managed_started_mono_ = 0.0;
  int consecutive_exits_ = 0;
  double autostart_not_before_mono_ = 0.0;
  std::unique_ptr<NamedThread> launch_thread_;
};

}  // namespace flyvane_v2::launcher
