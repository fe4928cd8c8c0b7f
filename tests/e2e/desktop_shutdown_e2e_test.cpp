// The built client ended by its desktop rather than by its close box: a signal as a logout
// or a service manager sends it, the X server going away under it, a client killed
// outright that leaves its connector behind for the next start, and a second start on the
// folder of a running client. Each run is the product executable in MSFS mode on a free
// port, with a fake connector that the client starts itself and that, as a real one does,
// streams on when its client is gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/client_run.hpp"
#include "e2e/remote_window.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/platform/process.hpp"
#include "support/files.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::test {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kLook{50};

// A process has ended once /proc no longer lists it or lists it as a zombie.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A client in MSFS mode whose connector is the fake one, found where its discovery looks.
class ShutdownClient {
 public:
  ShutdownClient() : connector_dir_(client_.scratch("msfs_connector_x64")) {
    fs::create_directories(connector_dir_);
    fs::copy_file(FLYVANE_E2E_FAKE_CONNECTOR, connector_dir_ / "msfs_connector");
    write_file(connector_dir_ / "outlive_client", "");
    client_.set_env("FLYVANE_V2_MSFS_CONNECTOR_X64_PATH", (connector_dir_ / "msfs_connector").string());
    client_.set_env("FLYVANE_V2_ADVANCED_MODE", "1");
    write_settings();
  }
  // Whatever a test asserted, no connector it caused outlives it.
  ~ShutdownClient() {
    for (const pid_t pid : connector_pids()) {
      if (!ended(pid)) ::kill(pid, SIGKILL);
    }
  }

  ClientRun& client() { return client_; }
  // Another start of the same product on the same folders, environment and connector.
  void share_with(ClientRun& other) const {
    other.set_env("FLYVANE_V2_CONFIG_DIR", client_.config_dir().string());
    other.set_env("FLYVANE_V2_MSFS_CONNECTOR_X64_PATH", (connector_dir_ / "msfs_connector").string());
    other.set_env("FLYVANE_V2_ADVANCED_MODE", "1");
  }
  [[nodiscard]] fs::path settings_file() const { return client_.config_dir() / "launcher_settings.json"; }
  // `more`: further members, each after ", ".
  void write_settings(const std::string& more = "") {
    client_.write_settings(R"({"sim_mode": "msfs2024", "msfs_udp_bind_host": "127.0.0.1", "msfs_udp_port": )" +
                           std::to_string(port_) + R"(, "msfs_connector_auto_start": true)" + more + "}");
  }

  // Every connector started so far, in order.
  [[nodiscard]] std::vector<pid_t> connector_pids() const {
    std::vector<pid_t> out;
    // The text outlives the views into it.
    const std::string text = read_file(connector_dir_ / "started_pids");
    for (std::string_view line : text::split_lines(text)) {
      if (!line.empty()) out.push_back(static_cast<pid_t>(std::stol(std::string(line))));
    }
    return out;
  }
  // Started, and its auto-start has launched a connector: answers that connector, 0 when none came.
  [[nodiscard]] pid_t start_with_connector() {
    if (!client_.start()) return 0;
    if (!within(120, [&] { return !connector_pids().empty() || !client_.running(); }, kLook)) return 0;
    const std::vector<pid_t> pids = connector_pids();
    return pids.empty() ? 0 : pids.back();
  }
  [[nodiscard]] bool all_connectors_ended() {
    return within(10, [&] {
      for (const pid_t pid : connector_pids()) {
        if (!ended(pid)) return false;
      }
      return true;
    }, kLook);
  }
  [[nodiscard]] std::string connector_states() const {
    std::string out;
    for (const pid_t pid : connector_pids()) out += " " + std::to_string(pid) + (ended(pid) ? ":ended" : ":running");
    return out;
  }

 private:
  ClientRun client_;
  fs::path connector_dir_;
  std::uint16_t port_ = free_udp_port();
};

// What the close leaves in the settings file: the window's size and place.
void expect_settings_saved_at_close(const ShutdownClient& run) {
  ASSERT_TRUE(fs::exists(run.settings_file())) << "no settings written at close";
  const Json saved = Json::parse(read_file(run.settings_file()), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << read_file(run.settings_file());
  EXPECT_EQ(saved.value("sim_mode", ""), "msfs2024");
  // The file keeps every value as text.
  for (const char* key : {"window_width", "window_height", "window_x", "window_y"}) {
    const std::string value = saved.value(key, "");
    EXPECT_TRUE(!value.empty() && std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
        << key << " in " << saved.dump();
  }
}

TEST(DesktopShutdown, AConnectorLeftByAKilledClientIsStoppedByTheNextStart) {
  ShutdownClient run;
  const pid_t orphan = run.start_with_connector();
  ASSERT_GT(orphan, 0) << run.client().report();
  // The kill comes once the client has noted which connector it owns: the connector is up
  // a moment before that note, and a client killed in between leaves nothing to find.
  ASSERT_TRUE(within(60, [&] { return fs::exists(run.client().config_dir() / "msfs_connector_owner.json"); }, kLook))
      << run.client().report();
  ASSERT_EQ(::kill(run.client().pid(), SIGKILL), 0);
  ASSERT_EQ(run.client().wait_exit(30), std::optional<int>(-SIGKILL));
  // What a killed client leaves: its connector, streaming on.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_FALSE(ended(orphan));

  // The next start, on the same folders, stops it before its own connector comes up.
  ASSERT_TRUE(run.client().start()) << run.client().report();
  RemoteWindow window;
  ASSERT_TRUE(within(60, [&] { return window.attach(run.client().pid()); }, kLook)) << run.client().report();
  const std::string pid = std::to_string(orphan);
  const std::string found = "MSFS connector left running by an earlier client found (pid " + pid + "); stopping it.";
  const std::string stopped = "MSFS connector of the earlier client stopped (pid " + pid + ").";
  std::string log;
  ASSERT_TRUE(within(30, [&] {
    log = window.log_text();
    return log.find(stopped) != std::string::npos;
  }, kLook)) << log;
  EXPECT_NE(log.find(found), std::string::npos) << log;
  EXPECT_LT(log.find(found), log.find(stopped)) << log;
  EXPECT_TRUE(within(10, [&] { return ended(orphan); }, kLook)) << run.connector_states();
  ASSERT_TRUE(within(60, [&] { return run.connector_pids().size() == 2; }, kLook))
      << run.client().report() << run.connector_states();

  // Its own connector is the one it manages, and its close leaves none behind.
  ASSERT_TRUE(window.request_close());
  EXPECT_EQ(run.client().wait_exit(60), std::optional<int>(0)) << run.client().report();
  EXPECT_TRUE(run.all_connectors_ended()) << run.connector_states();
  EXPECT_EQ(testing::PrintToString(run.client().crash_logs()), "{}");
}

// A second start on the folder of a running client, whose window the pilot has put away:
// the running window comes forward and notes why, the second start says that a client is
// already running and ends with status 1, without a connector, a settings write or a
// start-up line of its own. Once the first has closed, the next start is a client again.
TEST(DesktopShutdown, ASecondStartOnTheFolderBringsTheFirstForwardAndEnds) {
  ShutdownClient run;
  // The compatibility notice seen already: the first has no reason to save its settings.
  run.write_settings(R"(, "sensor_audit_notice_policy": "2.4.101-public-default-on-v1")");
  ASSERT_GT(run.start_with_connector(), 0) << run.client().report();
  const fs::path folder = run.client().config_dir();
  ASSERT_TRUE(within(60, [&] { return fs::exists(folder / "msfs_connector_owner.json"); }, kLook))
      << run.client().report();
  RemoteWindow first;
  ASSERT_TRUE(within(60, [&] { return first.attach(run.client().pid()); }, kLook)) << run.client().report();
  first.send({"wm", "withdraw", "."});
  // What a start writes before its window, read once the first has settled.
  const auto start_files = [&folder] {
    std::string out;
    for (const char* name : {"launcher_settings.json", "msfs_connector_owner.json", "startup_trace.log",
                             "client_update.log", "client_update_state.json"}) {
      out += std::string("--- ") + name + "\n" + read_file(folder / name) + "\n";
    }
    return out;
  };
  std::string before = start_files();
  ASSERT_TRUE(within(60, [&] {
    std::string now = start_files();
    const bool settled = now == before;
    before = std::move(now);
    return settled;
  }, std::chrono::milliseconds(1500)));

  ClientRun second;
  run.share_with(second);
  ASSERT_TRUE(second.start()) << second.report();
  RemoteWindow asked;
  ASSERT_TRUE(within(60, [&] { return asked.attach(second.pid()); }, kLook)) << second.report();
  std::vector<RemoteWindow::Dialog> shown;
  ASSERT_TRUE(within(30, [&] {
    shown = asked.dialogs();
    return !shown.empty();
  }, kLook)) << second.report();
  EXPECT_EQ(shown[0].title, "Norvell Flyvane v2 Desktop");
  EXPECT_NE(shown[0].text.find("Norvell Flyvane v2 Desktop is already running.\n\nIts window has been brought "
                               "forward. One configuration folder serves one client at a time, so this second "
                               "start ends."),
            std::string::npos)
      << shown[0].text;
  ASSERT_TRUE(asked.press("OK", shown[0].path));
  EXPECT_EQ(second.wait_exit(30), std::optional<int>(1)) << second.report();
  EXPECT_NE(second.report().find("Norvell Flyvane v2 Desktop is already running on the configuration folder " +
                                 folder.string() + "; its window was asked to come forward. This start ends "
                                                   "without changing anything there.\n"),
            std::string::npos)
      << second.report();

  EXPECT_TRUE(within(10, [&] { return first.try_send({"wm", "state", "."}) == std::optional<std::string>("normal"); },
                     kLook));
  EXPECT_NE(first.log_text().find("Another start on this configuration folder was refused; this window was brought "
                                  "forward."),
            std::string::npos)
      << first.log_text();
  EXPECT_EQ(run.connector_pids().size(), 1u) << run.connector_states();
  EXPECT_EQ(start_files(), before) << first.log_text();
  EXPECT_EQ(testing::PrintToString(run.client().crash_logs()), "{}");

  // The first closes; the folder is free for the next start, which runs a window and a
  // connector of its own.
  ASSERT_TRUE(first.request_close());
  ASSERT_EQ(run.client().wait_exit(60), std::optional<int>(0)) << run.client().report();
  ASSERT_TRUE(second.start()) << second.report();
  RemoteWindow third;
  ASSERT_TRUE(within(60, [&] { return third.attach(second.pid()) && !third.log_text().empty(); }, kLook))
      << second.report();
  EXPECT_TRUE(within(60, [&] { return run.connector_pids().size() == 2; }, kLook)) << run.connector_states();
  ASSERT_TRUE(third.request_close());
  EXPECT_EQ(second.wait_exit(60), std::optional<int>(0)) << second.report();
  EXPECT_TRUE(run.all_connectors_ended()) << run.connector_states();
}

// An X server of the test's own, on a display number it picks itself.
class OwnDisplay {
 public:
  OwnDisplay() : log_(scratch_.path() / "xvfb.log") {
    platform::HiddenLaunchSettings launch;
    launch.argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    launch.log_path = log_;
    launch.environment = platform::Env::snapshot();
    auto spawned = platform::spawn_hidden(launch);
    if (spawned.ok()) server_ = *spawned;
  }
  ~OwnDisplay() {
    if (server_ && !server_->poll()) {
      server_->kill();
      (void)server_->wait(10);
    }
  }
  // ":N" once the server is ready; absent when it did not come up.
  [[nodiscard]] std::optional<std::string> name() const {
    std::optional<std::string> found;
    (void)within(30, [&] {
      const std::string text = read_file(log_);
      for (std::string_view line : text::split_lines(text)) {
        const std::string number = text::strip(line);
        if (!number.empty() && std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c); })) {
          found = ":" + number;
          return true;
        }
      }
      return !server_ || server_->poll().has_value();
    }, kLook);
    return found;
  }
  void pull_away() {
    server_->kill();
    (void)server_->wait(10);
  }
  [[nodiscard]] std::string log() const { return read_file(log_); }

 private:
  TempDir scratch_{"flyvane_e2e_xvfb"};
  fs::path log_;
  std::shared_ptr<platform::ChildProcess> server_;
};

// Each end the desktop gives, the client on an X server of its own: the close runs (the
// settings file, removed after the start, is written again with the window's geometry),
// the connector it started is stopped, and the process ends with status 0, no crash log.
TEST(DesktopShutdown, EachEndFromTheDesktopClosesTheWindowInOrder) {
  struct Case {
    const char* name;
    int signo;  // 0: the X server goes away
  };
  const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"X server gone", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnDisplay display;
    const std::optional<std::string> name = display.name();
    ASSERT_TRUE(name) << display.log();
    ShutdownClient run;
    run.client().set_env("DISPLAY", *name);
    const pid_t connector = run.start_with_connector();
    ASSERT_GT(connector, 0) << run.client().report();
    // The settings file the client loaded is gone: only the close can bring it back.
    fs::remove(run.settings_file());
    if (c.signo != 0) {
      ASSERT_EQ(::kill(run.client().pid(), c.signo), 0);
    } else {
      display.pull_away();
    }
    EXPECT_EQ(run.client().wait_exit(60), std::optional<int>(0)) << run.client().report();
    EXPECT_TRUE(run.all_connectors_ended()) << run.connector_states();
    expect_settings_saved_at_close(run);
    EXPECT_EQ(testing::PrintToString(run.client().crash_logs()), "{}");
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace flyvane_v2::test
