// The built client started as a pilot starts it: the product executable of this build as a
// child process, a fresh configuration folder, its own user data and runtime folders, the
// environment a pilot's desktop gives it plus what the test chooses, and a recording
// stand-in for `xdg-open` first on its PATH. What the client left behind is read back from
// the folders, and `report` gathers it for a failure's message.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/platform/process.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::test {

class ClientRun {
 public:
  ClientRun();
  ~ClientRun();  // kills a client still running
  ClientRun(const ClientRun&) = delete;
  ClientRun& operator=(const ClientRun&) = delete;

  [[nodiscard]] const std::filesystem::path& config_dir() const { return config_dir_; }
  [[nodiscard]] std::filesystem::path scratch(const std::string& name) const { return root_ / name; }

  // Variables the client starts with, over the inherited environment (FLYVANE_* and the
  // trust-store names are never inherited).
  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
  // Writes launcher_settings.json as the Settings page would have saved it.
  void write_settings(const std::string& json) const;

  // Another copy of the product executable to start (a bundle of the test's own making);
  // the build's own by default.
  void set_executable(std::filesystem::path executable) { executable_ = std::move(executable); }
  // Starts the client; false (with the reason in the report) when it could not be spawned.
  bool start();
  [[nodiscard]] bool running();
  [[nodiscard]] pid_t pid() const { return child_ ? child_->pid() : -1; }
  // The exit status once it ended within `timeout_sec` (-N after signal N).
  [[nodiscard]] std::optional<int> wait_exit(double timeout_sec);

  // The addresses the client handed to `xdg-open`, one per call, in order.
  [[nodiscard]] std::vector<std::string> opened_urls() const;
  // The files of the configuration folder whose names hold "crash".
  [[nodiscard]] std::vector<std::string> crash_logs() const;
  // The client's own output and the log files of its configuration folder, each cut to its tail.
  [[nodiscard]] std::string report() const;

 private:
  TempDir root_{"flyvane_e2e"};
  std::filesystem::path config_dir_;
  std::map<std::string, std::string> env_;
  std::shared_ptr<platform::ChildProcess> child_;
  std::filesystem::path executable_{FLYVANE_E2E_CLIENT};
};

}  // namespace flyvane_v2::test
