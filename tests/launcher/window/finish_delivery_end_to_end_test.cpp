// A flight's finish from the Start button to the backend on real parts: the window under
// Xvfb, a real configuration folder, the loopback backend. A client killed while the backend
// holds its finish delivers the stored finish once after a restart; a whole flight over HTTPS
// reaches the backend in order under one session.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/test_child.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDeliveryEvidence = "/api/flyvane/v2/flight-evidence";
constexpr const char* kKillChildRole = "FLYVANE_TEST_FINISH_KILL_CHILD";
// The backend's own word on the outcome, so the report page does not hang on how few points
// these flights have.
constexpr const char* kDeliveryFinishAccepted =
    R"({"status": "accepted", "flight_id": 4242, "canonical_flight_outcome": "completed"})";

void script_delivery_flight(test::FakeBackend& backend, std::vector<test::ReplyScript> finish) {
  backend.script(test::kFlightStarted, {{200, {}, R"({"status": "accepted", "flight_id": 4242})"}});
  backend.script(test::kTelemetry, {{200, {}, R"({"status": "accepted"})"}});
  backend.script(test::kFinish, std::move(finish));
  backend.script(kDeliveryEvidence, {{200, {}, R"({"status": "accepted"})"}});
}

void write_delivery_settings(const fs::path& dir, const std::string& server_url) {
  test::write_file(dir / "launcher_settings.json",
                   R"({"server_url": ")" + server_url + R"(", "pilot_api_key": "fv_e2e"})");
}

// The flight's own requests to `path`: a slow tick on a loaded machine posts a freeze
// diagnostic as flight evidence beside them.
std::vector<test::RecordedRequest> delivery_requests_to(const test::FakeBackend& backend, std::string_view path) {
  std::vector<test::RecordedRequest> out;
  for (test::RecordedRequest& request : test::requests_but_freeze_diagnostics(backend)) {
    if (request.path == path) out.push_back(std::move(request));
  }
  return out;
}

// One window on the configuration folder the environment names, flown from its own buttons.
struct FlownWindow {
  explicit FlownWindow(CockpitCollaborators collaborators) {
    window = std::make_unique<CockpitLauncherUI>(
        root, test::window_bootstrap(platform::Env::get("FLYVANE_V2_CONFIG_DIR").value_or("")), CockpitOptions{},
        std::move(collaborators));
  }
  // Start pressed; true once the backend has accepted the session.
  bool start() {
    CockpitLauncherUI& ui = *window;
    test::enter_window_var(root, "dep_var", std::string("EDDF"));
    test::enter_window_var(root, "arr_var", std::string("LSZH"));
    ui._refresh_sidebar_status();
    root.call({ui._flight_page().widgets()->start_flight_button, "invoke"});
    test::run_tk_for(root, 15000, [&] { return test::window_var(ui.interp(), "session_state_var") != "Session: STARTING"; });
    return test::window_var(ui.interp(), "session_state_var") == "Session: RUNNING";
  }
  // Points one after the other, each sent before the next; true once all were sent.
  bool stream(int count) {
    CockpitLauncherUI& ui = *window;
    for (int i = 0; i < count; ++i) {
      auto sample = std::make_shared<core::TelemetrySample>("msfs", 900.0 + i);
      sample->lat = 50.03 + 0.001 * i;
      sample->lon = 8.57;
      ui._flight_session_core().stream_sample_for_active_session(sample, nullptr);
      test::run_tk_for(root, 15000, [&] {
        return ui._flight_session_core().session_runtime()->dispatch().telemetry_points_sent > i;
      });
    }
    return ui._flight_session_core().session_runtime()->dispatch().telemetry_points_sent == count;
  }
  bool stop() {
    return window->_flight_session_core().stop_sequence()._stop_flight(
        core::FlightStopRequest{"manual_stop_button", false});
  }

  tk::Interp root;
  std::unique_ptr<CockpitLauncherUI> window;
};

CockpitCollaborators recording_collaborators(std::vector<std::string>& opened) {
  CockpitCollaborators collaborators = test::window_collaborators();
  collaborators.open_url = [&opened](const std::string& address) {
    opened.push_back(address);
    return platform::UrlOpenOutcome{true, ""};
  };
  return collaborators;
}

// The child's part of the kill test: flies and stops, then keeps the window running until the
// parent kills it while the backend holds the finish.
TEST(FinishDeliveryEndToEnd, ChildStopsAFlightAndWaitsForItsKill) {
  if (!platform::Env::get(kKillChildRole)) GTEST_SKIP() << "only run as the child of the kill test";
  FlownWindow w(test::window_collaborators());
  ASSERT_TRUE(w.start());
  ASSERT_TRUE(w.stream(3));
  ASSERT_TRUE(w.stop());
  test::run_tk_for(w.root, 120000);
  ADD_FAILURE() << "the parent never killed this child";
}

TEST(FinishDeliveryEndToEnd, AFinishHeldWhenTheClientIsKilledIsDeliveredOnceAfterTheRestart) {
  test::FakeBackend backend(test::FakeBackend::Options{.idempotency = true});
  script_delivery_flight(backend, {{.mode = test::ReplyScript::Mode::hang}, {200, {}, kDeliveryFinishAccepted}});
  test::WindowScope scope;
  write_delivery_settings(scope.dir.path(), backend.base_url());
  const fs::path pending = scope.dir / core::PENDING_FINISH_FILE_NAME;
  const test::TempDir logs("flyvane_kill_child");
  const fs::path child_log = logs / "child.log";

  const pid_t child = test::spawn_test_child("FinishDeliveryEndToEnd.ChildStopsAFlightAndWaitsForItsKill",
                                             {{kKillChildRole, "1"}}, child_log);
  ASSERT_GT(child, 0);
  // The child is killed as soon as the backend holds its finish, or found dead before that.
  int status = 0;
  bool exited = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (delivery_requests_to(backend, test::kFinish).empty() && std::chrono::steady_clock::now() < until) {
    if (::waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_FALSE(exited) << test::read_file(child_log);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << test::read_file(child_log);
  ASSERT_EQ(delivery_requests_to(backend, test::kFinish).size(), 1u) << test::read_file(child_log);
  // Saved before it was sent, and never confirmed.
  ASSERT_TRUE(fs::exists(pending));

  // The restart: the window's forced retry at construction sends the stored finish.
  std::vector<std::string> opened;
  FlownWindow restarted(recording_collaborators(opened));
  test::run_tk_for(restarted.root, 20000, [&] { return !fs::exists(pending) && !opened.empty(); });

  const std::vector<test::RecordedRequest> finishes = delivery_requests_to(backend, test::kFinish);
  ASSERT_EQ(finishes.size(), 2u);
  ASSERT_TRUE(finishes[0].body && finishes[1].body) << finishes[1].raw_body.substr(0, 400);
  const Json& first = *finishes[0].body;
  const Json& again = *finishes[1].body;
  EXPECT_EQ(again["event_id"], first["event_id"]);
  EXPECT_EQ(again["session_id"], first["session_id"]);
  ASSERT_TRUE(first.contains("idempotency_key"));
  EXPECT_EQ(again["idempotency_key"], first["idempotency_key"]);
  // One logical finish: its key arrived twice, the retry being the same event.
  EXPECT_EQ(backend.logical_events()[pyjson::dumps(first["idempotency_key"])], 2u);
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_EQ(testing::PrintToString(opened),
            testing::PrintToString(std::vector<std::string>{backend.base_url() + "/flight/4242?source=v2"}));
}

TEST(FinishDeliveryEndToEnd, AWholeFlightOverHttpsReachesTheBackendInOrderUnderOneSession) {
  const test::TempDir certificates("flyvane_e2e_tls");
  const test::TestCertificates certs = test::make_test_certificates(certificates.path().string());
  test::FakeBackend backend(
      test::FakeBackend::Options{.tls = std::make_pair(certs.leaf_cert, certs.leaf_key), .idempotency = true});
  script_delivery_flight(backend, {{200, {}, kDeliveryFinishAccepted}});
  ASSERT_EQ(backend.base_url(), "https://127.0.0.1:" + std::to_string(backend.port()));
  test::WindowScope scope;
  write_delivery_settings(scope.dir.path(), backend.base_url());

  std::vector<std::string> opened;
  CockpitCollaborators collaborators = recording_collaborators(opened);
  collaborators.backend_ca_bundle = certs.ca_file;
  FlownWindow w(std::move(collaborators));
  ASSERT_TRUE(w.start()) << test::window_var(w.root, "session_state_var");
  ASSERT_TRUE(w.stream(3));
  ASSERT_TRUE(w.stop());
  test::run_tk_for(w.root, 20000, [&] { return !delivery_requests_to(backend, kDeliveryEvidence).empty(); });

  std::string paths;
  std::set<std::string> sessions;
  for (const test::RecordedRequest& request : test::requests_but_freeze_diagnostics(backend)) {
    paths += request.path + "\n";
    sessions.insert(request.body ? request.body->value("session_id", std::string()) : std::string("(not json)"));
  }
  EXPECT_EQ(paths, std::string(test::kFlightStarted) + "\n" + test::kTelemetry + "\n" + test::kTelemetry + "\n" +
                       test::kTelemetry + "\n" + test::kFinish + "\n" + kDeliveryEvidence + "\n");
  ASSERT_EQ(sessions.size(), 1u) << testing::PrintToString(sessions);
  EXPECT_FALSE(sessions.begin()->empty());
  EXPECT_EQ(testing::PrintToString(opened),
            testing::PrintToString(std::vector<std::string>{backend.base_url() + "/flight/4242?source=v2"}));
  EXPECT_FALSE(fs::exists(scope.dir / core::PENDING_FINISH_FILE_NAME));
}

}  // namespace
}  // namespace flyvane_v2::launcher
