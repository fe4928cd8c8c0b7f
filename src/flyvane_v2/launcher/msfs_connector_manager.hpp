// The window side of the MSFS connector as a process: where connector executables lie and
// in which order they are tried, how one is started hidden, its log file and the one-line
// excerpt and one-sentence summary of a failed start, and the reconnect store's place.
// The window owns one manager and reaches it through MsfsConnectorHost, so the manager is
// tested without a window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/platform/process.hpp"

namespace flyvane_v2::launcher {

// Time-outs and codes of the connector's management (seconds unless named otherwise).
inline constexpr double MSFS_STREAM_HEALTH_MAX_AGE_SEC = 3.0;
inline constexpr double MSFS_CONNECTOR_START_TIMEOUT_SEC = 6.0;
inline constexpr double MSFS_CONNECTOR_START_POLL_SEC = 0.25;
inline constexpr double MSFS_CONNECTOR_CRASH_CHECK_SEC = 1.5;
inline constexpr int MSFS_CONNECTOR_ENDPOINT_ALREADY_OWNED_EXIT_CODE = 23;
inline constexpr double MSFS_CONNECTOR_ENDPOINT_OWNED_RECOVERY_SEC = 60.0;
inline constexpr double MSFS_CONNECTOR_AUTOSTART_RETRY_SEC = 15.0;

inline constexpr std::string_view MSFS_CONNECTOR_PATH_ENV = "FLYVANE_V2_MSFS_CONNECTOR_PATH";
inline constexpr std::string_view MSFS_CONNECTOR_X64_PATH_ENV = "FLYVANE_V2_MSFS_CONNECTOR_X64_PATH";
inline constexpr std::string_view MSFS_CONNECTOR_X86_PATH_ENV = "FLYVANE_V2_MSFS_CONNECTOR_X86_PATH";
// The secrets a connector child never inherits.
inline constexpr std::string_view CHILD_WITHHELD_ENV[] = {"FLYVANE_API_KEY", "FLYVANE_PILOT_KEY"};

// One connector executable found by the search.
struct MSFSConnectorCandidate {
  std::string architecture;  // "x64", "x86" or "custom"
  std::filesystem::path path;
  std::string source = "bundle";
  friend bool operator==(const MSFSConnectorCandidate&, const MSFSConnectorCandidate&) = default;
};

// The record of one finished connector launch, built off the window and applied on it.
struct MSFSConnectorLaunchResult {
  bool ok = false;
  bool auto_start = false;  // the launch was automatic
  std::string launch_result_message;
  std::map<std::string, std::filesystem::path> bundle_paths;
  std::optional<std::filesystem::path> default_path;
  std::shared_ptr<platform::ChildProcess> process;
  std::optional<std::string> selected_architecture;
  std::map<std::string, std::string> failure_reasons;
  std::vector<std::string> log_messages;
  bool launched_process = false;
  bool clear_managed_state = false;
  std::optional<std::string> managed_launch_id;
  std::optional<std::string> ownership_state;
  std::optional<std::string> target_host;
  std::optional<std::int64_t> target_port;
  std::optional<std::string> launch_timestamp_utc;
};

// What the manager needs of the window.
class MsfsConnectorHost {
 public:
  virtual ~MsfsConnectorHost() = default;
  // One line for the window's log panel.
  virtual void append_log(const std::string& message) = 0;
  // The application context's configuration directory.
  [[nodiscard]] virtual std::filesystem::path config_dir() const = 0;
  // The root of the connector folder layouts (the running program's folder).
  [[nodiscard]] virtual std::filesystem::path runtime_base_dir() const = 0;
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

class MsfsConnectorManager {
 public:
  using LogSink = std::function<void(const std::string&)>;

  explicit MsfsConnectorManager(MsfsConnectorHost& host) : host_(host) {}

  // The ordered candidates, rebuilt on every call from the three environment variables and
  // the folder layouts under the base folder; only existing regular files.
  [[nodiscard]] std::vector<MSFSConnectorCandidate> resolve_bundled_msfs_connector_candidates() const;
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

 private:
  MsfsConnectorHost& host_;
  // Read by the launch thread per line, replaced by the thread that starts a launch.
  mutable std::mutex sink_mutex_;
  std::shared_ptr<const LogSink> launch_log_sink_;
};

}  // namespace flyvane_v2::launcher
