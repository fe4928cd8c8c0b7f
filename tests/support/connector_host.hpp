// A window stand-in for the connector manager's tests: records log lines, update-log
// records, periodic tasks, panel texts and expected launch ids; serves settings, a listener
// status and an ownership document the test sets; an injectable monotonic clock. It
// installs copies of the fake connector into the connector folder layout, each with its
// own mode. Needs FLYVANE_FAKE_CONNECTOR (the fake connector program's path).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/sources/msfs_connector_manager.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::test {

inline const std::string kConnectorExe(platform::MSFS_CONNECTOR_EXECUTABLE_NAME);

// Ends a child a test started, whatever the test asserted.
struct EndChild {
  std::shared_ptr<platform::ChildProcess> child;
  explicit EndChild(std::shared_ptr<platform::ChildProcess> c) : child(std::move(c)) {}
  ~EndChild() {
    if (child && !child->poll()) {
      child->kill();
      (void)child->wait(5.0);
    }
  }
};

// Starts `exe` hidden with its output on `log`, as a launch does.
inline std::shared_ptr<platform::ChildProcess> start_connector(const std::filesystem::path& exe,
                                                               const std::filesystem::path& log) {
  auto child = platform::spawn_hidden(launcher::MsfsConnectorManager::build_hidden_launch_settings({exe.string()}, log));
  if (!child.ok()) throw std::runtime_error(child.error().describe());
  return *child;
}

class ConnectorHost : public launcher::MsfsConnectorHost {
 public:
  explicit ConnectorHost(const TempDir& dir) : config_(dir / "config"), base_(dir / "base") {
    settings.sim_mode = "msfs2024";
    settings.msfs_connector_auto_start = true;
  }

  // Puts the fake connector at base/msfs_connector_<architecture>/ with `mode` ("run",
  // "exit 23", ...) and returns its path. An installed copy is kept (it may be running).
  std::filesystem::path install(const std::string& architecture, const std::string& mode) {
    const auto folder = base_ / ("msfs_connector_" + architecture);
    const auto exe = folder / kConnectorExe;
    std::filesystem::create_directories(folder);
    if (!std::filesystem::exists(exe)) std::filesystem::copy_file(FLYVANE_FAKE_CONNECTOR, exe);
    write_file(folder / "fake_mode", mode + "\n");
    return exe;
  }

  void append_log(const std::string& message) override {
    const std::lock_guard lock(mutex);
    log.push_back(message);
  }
  [[nodiscard]] std::filesystem::path config_dir() const override { return config_; }
  [[nodiscard]] std::filesystem::path runtime_base_dir() const override { return base_; }
  [[nodiscard]] std::string client_version() const override { return client_version_; }
  core::LauncherSettings collect_settings_from_vars() override {
    const std::lock_guard lock(mutex);
    return settings;
  }
  bool effective_msfs_connector_auto_start_enabled(const core::LauncherSettings& s) override {
    return s.msfs_connector_auto_start;
  }
  core::MSFSUdpListenerStatus msfs_listener_status() override {
    if (status_error.load()) throw std::runtime_error("listener status failed");
    const std::lock_guard lock(mutex);
    return status;
  }
  Json connector_ownership_diagnostics() override {
    const std::lock_guard lock(mutex);
    return ownership;
  }
  void set_expected_managed_launch_id(const std::optional<std::string>& id) override {
    const std::lock_guard lock(mutex);
    expected_ids.push_back(id);
  }
  void set_connector_text(launcher::ConnectorText which, const std::string& text) override {
    texts[which] = text;
    ++text_writes;
  }
  void run_periodic_task(std::string_view name, const std::function<void()>& task, Json& extra) override {
    task();
    tasks.push_back(std::string(name) + " " + extra.dump());
  }
  void append_update_log(std::string_view event, std::string_view message, const Json& extra) override {
    const std::lock_guard lock(mutex);
    update_log.push_back(std::string(event) + " | " + std::string(message) + " | " + extra.dump());
  }
  std::string auto_source_health_state(std::string_view) override { return xplane_health; }
  std::string auto_session_locked_source_key() override { return locked_key; }
  double monotonic() override {
    return fake_clock ? now.load() : std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) override {
    if (fake_clock) {
      now.fetch_add(seconds);
      if (on_sleep) on_sleep();
    } else {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
  }

  [[nodiscard]] std::vector<std::string> log_lines() {
    const std::lock_guard lock(mutex);
    return log;
  }
  [[nodiscard]] std::vector<std::string> update_lines() {
    const std::lock_guard lock(mutex);
    return update_log;
  }

  std::filesystem::path config_;
  std::filesystem::path base_;
  std::string client_version_;
  std::mutex mutex;
  core::LauncherSettings settings;
  core::MSFSUdpListenerStatus status;
  Json ownership = Json::object();
  std::atomic<bool> status_error{false};
  std::vector<std::string> log;
  std::vector<std::string> update_log;
  std::vector<std::optional<std::string>> expected_ids;
  std::map<launcher::ConnectorText, std::string> texts;
  int text_writes = 0;
  std::vector<std::string> tasks;
  std::string xplane_health = "dead";
  std::string locked_key;
  bool fake_clock = false;
  std::atomic<double> now{1000.0};
  std::function<void()> on_sleep;
};

}  // namespace flyvane_v2::test
