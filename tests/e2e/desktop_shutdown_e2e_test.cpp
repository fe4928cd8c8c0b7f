// The built client ended by its desktop rather than by its close box: a signal as a logout
// or a service manager sends it, the X server going away under it, a client killed
// outright that leaves its connector behind for the next start, and a second start on the
// folder of a running client. Each run is the product executable in MSFS mode on a free
// port, with a fake connector that the client starts itself and that, as a real one does,
// streams on when its client is gone. The flights that such an end must not lose are
// started from the window against the fake backend over HTTPS.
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

#include <X11/Xlib.h>

#include "e2e/client_run.hpp"
#include "e2e/remote_window.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/platform/process.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::test {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kLook{50};
// Room for the settings file (about 1.3 kB), not for a finish with its technical log (about
// 16 kB after a minute at the gate).
constexpr std::size_t kFolderRoomBytes = 4 * 1024;

// A process has ended once /proc no longer lists it or lists it as a zombie.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The pilot's backend over HTTPS, with the test CA the client is told to trust: every start
// accepted, the finishes answered in turn with `finish_replies` (the last one repeating).
struct FlightBackend {
  TempDir certificate_dir{"flyvane_e2e_tls"};
  TestCertificates certificates = make_test_certificates(certificate_dir.path().string());
  FakeBackend server{FakeBackend::Options{.tls = std::make_pair(certificates.leaf_cert, certificates.leaf_key)}};

  explicit FlightBackend(std::vector<ReplyScript> finish_replies) {
    server.script(kFlightStarted, {{200, {}, R"({"status": "accepted", "flight_id": 4242})"}});
    server.script(kFinish, std::move(finish_replies));
  }
  [[nodiscard]] std::vector<RecordedRequest> to(std::string_view path) const { return server.requests_to(path); }
  [[nodiscard]] std::string summary() const {
    std::string out = "--- backend requests\n";
    for (const RecordedRequest& request : server.requests()) {
      if (request.path != kTelemetry) out += "  " + request.path + ": " + request.raw_body.substr(0, 200) + "\n";
    }
    return out;
  }
};

// The member `key` of a request's body as text; "" when it has none.
std::string body_text(const RecordedRequest& request, std::initializer_list<const char*> keys) {
  if (!request.body) return "";
  const Json* at = &*request.body;
  for (const char* key : keys) {
    if (!at->is_object() || !at->contains(key)) return "";
    at = &(*at)[key];
  }
  return at->is_string() ? at->get<std::string>() : "";
}

// The client's connection to the X server closed by the server itself, as when the server
// ends under it, while the test's own connection to it (and its window there) stays.
bool drop_display_connection(RemoteWindow& window) {
  const std::optional<std::string> id = window.try_send({"winfo", "id", "."});
  if (!id) return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XKillClient(display, static_cast<XID>(std::strtoul(id->c_str(), nullptr, 0)));
  XSync(display, False);
  XCloseDisplay(display);
  return true;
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
  [[nodiscard]] fs::path pending_finish_file() const { return client_.config_dir() / core::PENDING_FINISH_FILE_NAME; }
  void write_settings() { client_.write_settings(pyjson::dumps(settings_)); }
  // The settings with one member more (or another value for it).
  void write_settings_with(const std::string& key, const Json& value) {
    settings_[key] = value;
    write_settings();
  }
  // The pilot's account on `backend`, as the Settings page saves it.
  void use_backend(const FlightBackend& backend) {
    client_.set_env("SSL_CERT_FILE", backend.certificates.ca_file);
    settings_["server_url"] = backend.server.base_url();
    settings_["pilot_api_key"] = "fv_e2e_pilot";
    settings_["flight_mode"] = "sop";
    settings_["dep"] = "KSEA";
    settings_["arr"] = "KSEA";
    write_settings();
  }
  // No file the client (or the connector it starts) writes may grow past `bytes`: the writes
  // beyond fail as on a disk that is all but full, small files still fitting.
  void limit_file_size(std::size_t bytes) {
    const fs::path wrapper = client_.scratch("client_with_file_size_limit");
    write_file(wrapper, "#!/bin/sh\n# A write past the limit fails (EFBIG) instead of ending the writer.\ntrap '' XFSZ\n"
                        "exec /usr/bin/prlimit --fsize=" + std::to_string(bytes) + " -- '" FLYVANE_E2E_CLIENT "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    client_.set_executable(wrapper);
  }
  // The window attached from the test's display and a flight started there as a pilot starts
  // it: Start pressed once offered, and the backend's session running.
  [[nodiscard]] bool start_flight(RemoteWindow& window) {
    if (!within(90, [&] { return window.attach(client_.pid()) && window.button("Start").has_value(); }, kLook)) {
      return false;
    }
    const auto shown = [&](const char* name) { return window.variable(std::string("::flyvane::") + name).value_or(""); };
    if (!within(60, [&] { return shown("start_button_state_var") == "Start available" && window.press("Start"); }, kLook)) {
      return false;
    }
    return within(30, [&] { return shown("session_state_var") == "Session: RUNNING"; }, kLook);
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
  Json settings_ = Json{{"sim_mode", "msfs2024"},
                        {"msfs_udp_bind_host", "127.0.0.1"},
                        {"msfs_udp_port", port_},
                        {"msfs_connector_auto_start", true}};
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
  run.write_settings_with("sensor_audit_notice_policy", "2.4.101-public-default-on-v1");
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

// The display gone in flight does not drop the flight: it ends as a logout ends it, and its
// finish reaches the backend as the client closes or, when the backend's answer comes too late
// for the close, is kept and sent by the next start.
TEST(DesktopShutdown, AFlightRunningWhenTheDisplayGoesIsFinishedAtOnceOrByTheNextStart) {
  const ReplyScript accepted{200, {}, R"({"status": "accepted", "flight_id": 4242})"};
  ReplyScript late = accepted;
  late.delay_sec = 5.0;
  struct Case {
    const char* name;
    std::vector<ReplyScript> finish_replies;
    bool answered_at_close;
  };
  const Case cases[] = {{"the backend answers at once", {accepted}, true},
                        {"the backend answers after the close", {late, accepted}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlightBackend backend(c.finish_replies);
    ShutdownClient run;
    run.use_backend(backend);
    ASSERT_GT(run.start_with_connector(), 0) << run.client().report();
    {
      RemoteWindow window;
      ASSERT_TRUE(run.start_flight(window)) << run.client().report() << backend.summary();
      ASSERT_TRUE(drop_display_connection(window));
    }
    EXPECT_EQ(run.client().wait_exit(60), std::optional<int>(0)) << run.client().report();
    EXPECT_TRUE(run.all_connectors_ended()) << run.connector_states();
    const std::vector<RecordedRequest> at_close = backend.to(kFinish);
    ASSERT_TRUE(!at_close.empty() || fs::exists(run.pending_finish_file()))
        << "the flight was dropped: no finish sent, none kept\n" << run.client().report() << backend.summary();
    if (!c.answered_at_close) {
      // Unconfirmed when the process ended: the finish waits in the folder for the next start.
      ASSERT_TRUE(fs::exists(run.pending_finish_file())) << backend.summary();
      ASSERT_TRUE(run.client().start()) << run.client().report();
      EXPECT_TRUE(within(90, [&] { return backend.to(kFinish).size() > at_close.size(); }, kLook))
          << run.client().report() << backend.summary();
      EXPECT_TRUE(within(30, [&] { return !fs::exists(run.pending_finish_file()); }, kLook)) << run.client().report();
      RemoteWindow window;
      ASSERT_TRUE(within(60, [&] { return window.attach(run.client().pid()); }, kLook)) << run.client().report();
      ASSERT_TRUE(window.request_close());
      EXPECT_EQ(run.client().wait_exit(60), std::optional<int>(0)) << run.client().report();
    }
    // The finish of the session the backend started, ended without a completed finish as an
    // unattended close ends a flight that has not landed; a resend carries the same event.
    const std::vector<RecordedRequest> starts = backend.to(kFlightStarted);
    ASSERT_EQ(starts.size(), 1u) << backend.summary();
    const std::vector<RecordedRequest> finishes = backend.to(kFinish);
    ASSERT_FALSE(finishes.empty()) << backend.summary();
    for (const RecordedRequest& finish : finishes) {
      EXPECT_EQ(body_text(finish, {"session_id"}), body_text(starts[0], {"session_id"}))
          << finish.raw_body.substr(0, 300);
      EXPECT_EQ(body_text(finish, {"event_id"}), body_text(finishes[0], {"event_id"}));
      EXPECT_EQ(body_text(finish, {"payload", "metadata", "finish_initiated_by"}),
                "client_exit_guard_close_without_completion")
          << finish.raw_body.substr(0, 300);
    }
    EXPECT_EQ(testing::PrintToString(run.client().crash_logs()), "{}");
    if (HasFailure()) return;
  }
}

// A logout while the flight's finish can be neither delivered nor saved: the backend refuses
// every finish, and the configuration folder has room for the small settings file but not for
// the finish. The close asks nothing (nobody is there to answer): no dialog waits, the
// connector is stopped, the settings are saved and the process ends with status 0.
TEST(DesktopShutdown, ALogoutWithAFinishThatCannotBeSavedClosesInOrderWithoutAsking) {
  FlightBackend backend({{503, {}, R"({"status": "error", "message": "maintenance"})"}});
  ShutdownClient run;
  run.use_backend(backend);
  run.limit_file_size(kFolderRoomBytes);
  const pid_t connector = run.start_with_connector();
  ASSERT_GT(connector, 0) << run.client().report();
  RemoteWindow window;
  ASSERT_TRUE(run.start_flight(window)) << run.client().report() << backend.summary();
  // The settings file the client loaded is gone: only the close can bring it back.
  fs::remove(run.settings_file());
  ASSERT_EQ(::kill(run.client().pid(), SIGTERM), 0);
  // A question the close waits on holds the grab (the client's other windows do not).
  std::vector<std::string> asked;
  std::optional<int> status;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!status && std::chrono::steady_clock::now() < until) {
    const std::optional<std::string> modal = window.try_send({"grab", "current"});
    if (modal && !modal->empty()) {
      for (const RemoteWindow::Dialog& dialog : window.dialogs()) {
        const std::string seen = dialog.title + ": " + text::strip(dialog.text);
        if (dialog.path == *modal && std::find(asked.begin(), asked.end(), seen) == asked.end()) asked.push_back(seen);
      }
    }
    status = run.client().wait_exit(0.2);
  }
  EXPECT_EQ(testing::PrintToString(asked), "{}");
  EXPECT_EQ(status, std::optional<int>(0)) << run.client().report();
  EXPECT_TRUE(run.all_connectors_ended()) << run.connector_states();
  expect_settings_saved_at_close(run);
  // What makes this close the one in question: the finish was refused and not kept.
  EXPECT_FALSE(backend.to(kFinish).empty()) << backend.summary();
  EXPECT_FALSE(fs::exists(run.pending_finish_file())) << "the folder took the finish after all";
  EXPECT_EQ(testing::PrintToString(run.client().crash_logs()), "{}");
}

}  // namespace
}  // namespace flyvane_v2::test
