// The post-flight report page and the flight evidence upload on a real window (Tk under
// Xvfb): a recording browser opener in place of xdg-open, the loopback backend behind the
// window's own dispatch hook and transport runtime.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/flight_evidence.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/launcher/outbound/flight_evidence_upload.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;

// Follows an accepted finish through capture, storage under its event id and consumption, the step
// that opens the report page, and separately sends the evidence bundle for a finish. A repeated
// acceptance finds the stored handle again, and the browser state kept on that handle is what
// limits the page to one opening. Evidence uploads run in the background, so those tests pump the
// Tk loop until a log line appears or a time limit passes. The fixture records opened addresses
// and backend requests, which lets the tests compare counts.
constexpr const char* kReportEvidencePath = "/api/flyvane/v2/flight-evidence";

// The accept flag chooses what the browser opener answers. An address is recorded before that
// answer is given, so a refused attempt also counts in opened.
struct ReportWindow {
  explicit ReportWindow(bool accept = true) {
    test::write_file(scope.dir / "launcher_settings.json",
                     R"({"server_url": ")" + backend.base_url() + R"(", "pilot_api_key": "fv_report"})");
    CockpitCollaborators collaborators = test::window_collaborators();
    // The flag is captured by value because the opener runs after the constructor's parameter is
    // gone.
    collaborators.open_url = [this, accept](const std::string& address) {
      opened.push_back(address);
      return platform::UrlOpenOutcome{accept, ""};
    };
    window = std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
  }
  // Builds an accepted result in memory around the given response text; nothing is sent to the
  // backend.
  integrations::BackendDispatchResult accepted(std::string_view response) {
    integrations::BackendDispatchResult result;
    result.dispatched = true;
    result.status = integrations::BackendDispatchStatus::ACCEPTED;
    result.transport_response = Json::parse(response);
    return result;
  }
  // The evidence bundles sent, not the freeze diagnostics a slow send posts on the same path.
  std::vector<test::RecordedRequest> evidence_bundles() {
    std::vector<test::RecordedRequest> bundles = test::requests_but_freeze_diagnostics(backend);
    // Other requests of the window may reach the same backend, so only those on the evidence path
    // are kept.
    std::erase_if(bundles, [](const test::RecordedRequest& request) { return request.path != kReportEvidencePath; });
    return bundles;
  }
  std::size_t evidence_requests() { return evidence_bundles().size(); }
  // Matches the beginning of a line, so a test can wait for an upload's log entry whatever ids or
  // status follow.
  bool logged(std::string_view start) {
    for (const std::string& line : test::log_lines(*window)) {
      if (line.starts_with(start)) return true;
    }
    return false;
  }

  // With idempotency on, the backend answers a repeated upload with "duplicate", which the
  // evidence test reads from the log. The backend and the recorded addresses are declared before
  // the window and so outlive it.
  test::FakeBackend backend{test::FakeBackend::Options{.idempotency = true}};
  test::WindowScope scope;
  tk::Interp root;
  std::vector<std::string> opened;
  std::unique_ptr<CockpitLauncherUI> window;
};

// No server address is given here, and the flight id flt-w differs from the numbers the backend
// answers with, which shows where the report link gets its parts.
const Json kFinishContext = Json::parse(
    R"({"finish_event_id":"evt-w1","active_session_id":"sess-w","active_flight_id":"flt-w",)"
    R"("finish_mapping":{"event_id":"evt-w1","flight_outcome":"completed"}})");

TEST(TerminalSuccessWindow, TheReportPageOpensOnceThroughTheBrowserOpenerAcrossDuplicateResults) {
  ReportWindow w;
  // The lane's observer takes the settings' server for a context without one.
  const core::TerminalResultObserver observer =
      w.window->_flight_session_core().terminal_success()._terminal_result_observer(&kFinishContext);
  // Calls the observer by hand, in place of a real transport; the lookup that follows finds what
  // it stored.
  observer(w.accepted(R"({"status":"accepted","flight_id":42})"), std::nullopt,
           core::TransportOperation{});
  const core::TerminalSuccessHandle stored =
      w.window->_flight_session_core().terminal_success()._terminal_success_result_for_event(Json("evt-w1"));
  ASSERT_NE(stored, nullptr);
  // The link uses 42 from the response, not flt-w from the context.
  const std::string report = w.backend.base_url() + "/flight/42?source=v2";
  EXPECT_EQ(stored->report_url, report);

  // The completion captures again (a replayed acceptance): the stored result comes back.
  const integrations::BackendDispatchResult replay = w.accepted(R"({"status":"duplicate","flight_id":42})");
  EXPECT_EQ(w.window->_flight_session_core().terminal_success()._capture_terminal_success_result(&replay, kFinishContext), stored);
  EXPECT_TRUE(w.window->_flight_session_core().terminal_success()._consume_terminal_success_result(stored));
  // Capturing again yields the same handle, which is already spent, so consuming it returns false
  // and only logs the suppressed duplicate.
  EXPECT_FALSE(w.window->_flight_session_core().terminal_success()._consume_terminal_success_result(
      w.window->_flight_session_core().terminal_success()._capture_terminal_success_result(&replay, kFinishContext)));
  // Comparing the printed form of the vector checks the address and that it is the only one.
  EXPECT_EQ(testing::PrintToString(w.opened), "{ " + testing::PrintToString(report) + " }");
  EXPECT_TRUE(test::has_line(*w.window, "Opened Post-flight report link in system browser: " + report));
  EXPECT_TRUE(test::has_line(*w.window, "Post-flight browser | succeeded event_id=evt-w1 flight_id=42"));
  EXPECT_TRUE(test::has_line(*w.window, "Post-flight browser | suppressed_duplicate event_id=evt-w1 flight_id=42"));
  // The later suppression replaces the earlier success as the handle's recorded state.
  EXPECT_EQ(compact_text(w.window->_flight_session_core().terminal_success()._terminal_success_diagnostic_snapshots()[0]["browser_state"]),
            "\"suppressed_duplicate\"");

  // Once the window is closed nothing opens and a new result stays ready.
  Json later = kFinishContext;
  // A new event id gives a separate handle; with the old one the result would be suppressed as a
  // duplicate and the closed window would not be tested.
  later["finish_event_id"] = "evt-w2";
  const core::TerminalSuccessHandle second =
      w.window->_flight_session_core().terminal_success()._capture_terminal_success_result(&replay, later);
  ASSERT_NE(second, nullptr);
  w.window->close_window();
  EXPECT_FALSE(w.window->_flight_session_core().terminal_success()._consume_terminal_success_result(second));
  // The handle is not spent by the attempt on a closed window, in contrast to the refusal in the
  // next test, which ends as FAILED.
  EXPECT_EQ(second->browser_state, core::TerminalBrowserState::READY);
  EXPECT_EQ(w.opened.size(), 1u);
}

TEST(TerminalSuccessWindow, ARefusingBrowserEndsFailedAndAnUnsafeAddressNeverReachesIt) {
  ReportWindow w(/*accept=*/false);
  // The response has no status field; the result's own ACCEPTED status is enough for it to be
  // captured.
  const integrations::BackendDispatchResult result = w.accepted(R"({"flight_id":8})");
  const core::TerminalSuccessHandle stored =
      w.window->_flight_session_core().terminal_success()._capture_terminal_success_result(&result, kFinishContext);
  ASSERT_NE(stored, nullptr);
  EXPECT_FALSE(w.window->_flight_session_core().terminal_success()._consume_terminal_success_result(stored));
  EXPECT_EQ(stored->browser_state, core::TerminalBrowserState::FAILED);
  EXPECT_TRUE(test::has_line(*w.window, "Post-flight browser | failed event_id=evt-w1 flight_id=8"));

  EXPECT_FALSE(w.window->_open_external_url("file:///etc/passwd", "Post-flight report"));
  EXPECT_TRUE(test::has_line(*w.window, "Post-flight report link is invalid: file:///etc/passwd"));
  // The one recorded address is the refused report page, so the file address was turned away
  // before the opener was called.
  EXPECT_EQ(w.opened.size(), 1u);
}

TEST(TerminalSuccessWindow, AConfirmedFinishIsNoUnsavedFinishAtClose) {
  ReportWindow w;
  // The queue is extended and then put back with set_queue rather than persist. Its entry has the
  // same event id, evt-w1, as the result captured below, and that match keeps the close warning
  // silent.
  core::PendingFinishQueue queue = w.window->_flight_session_core().pending_finish_store()->queue();
  queue.push_back(std::make_shared<const Json>(Json::parse(R"({"event_id": "evt-w1", "session_id": "sess-w"})")));
  w.window->_flight_session_core().pending_finish_store()->set_queue(queue);
  const integrations::BackendDispatchResult result = w.accepted(R"({"flight_id":8})");
  ASSERT_NE(w.window->_flight_session_core().terminal_success()._capture_terminal_success_result(&result, kFinishContext), nullptr);
  w.window->_flight_session_core()._warn_unsaved_pending_finish_on_close();
  EXPECT_FALSE(w.logged("Finish reliability | close_with_unsaved_pending"));
}

TEST(TerminalSuccessWindow, TheEvidenceBundleGoesOutOncePerKeyOnTheWindowsGeneralLane) {
  ReportWindow w;
  // The delay of 1.2 seconds keeps the first upload in flight while the second call is made.
  w.backend.script(kReportEvidencePath, {{.status = 200, .body = R"({"status":"accepted"})", .delay_sec = 1.2}});
  w.window->append_log("Before the finish");
  const integrations::BackendDispatchResult finish = w.accepted(R"({"status":"accepted","flight_id":42})");
  // The arguments hold only a pointer to finish, so it has to outlive the calls that use them.
  const core::FlightEvidenceUploadArgs args{.session_id = "sess-w",
                                            .flight_id = "42",
                                            .profile_name = " A320 ",
                                            .finish_mapping = Json::parse(R"({"event_id":"evt-w1","metadata":{}})"),
                                            .finish_dispatch_result = &finish};
  FlightEvidenceUpload& upload = w.window->_outbound().flight_evidence_upload();
  upload._dispatch_flight_evidence_non_blocking(args);
  upload._dispatch_flight_evidence_non_blocking(args);  // the same finish again while the first is in flight
  test::run_tk_for(w.root, 15000, [&] { return w.logged("Flight evidence upload | "); });
  EXPECT_TRUE(test::has_line(*w.window, "Flight evidence upload | session=sess-w flight=42 status=accepted"));
  // Two calls with the same key produced one request, since the second found the key in flight.
  ASSERT_EQ(w.evidence_requests(), 1u);
  const std::string sent = w.evidence_bundles().back().raw_body;
  EXPECT_NE(sent.find("flyvane_v2.flight_evidence.v1"), std::string::npos) << sent.substr(0, 400);
  EXPECT_NE(sent.find("Before the finish"), std::string::npos);  // the log panel's tail travels with it
  // The key is released on completion; if it stayed, the upload further down would be suppressed
  // too.
  EXPECT_TRUE(w.window->_outbound().flight_evidence_upload().upload_keys_inflight().empty());

  // The same key after its completion is uploaded again.
  upload._dispatch_flight_evidence_non_blocking(args);
  const std::string again = "Flight evidence upload | session=sess-w flight=42 status=duplicate";
  test::run_tk_for(w.root, 15000, [&] { return test::has_line(*w.window, again); });
  EXPECT_TRUE(test::has_line(*w.window, again));
}

TEST(TerminalSuccessWindow, TheEnvironmentSwitchesTheUploadOffAndSetsItsBudget) {
  ReportWindow w;
  // Spaces and capitals in the value are tolerated, so " Off " still switches the upload off.
  w.scope.env.set("FLYVANE_V2_EVIDENCE_UPLOAD_ENABLED", " Off ");
  // The underscore is accepted as a digit separator, giving 5000.
  w.scope.env.set("FLYVANE_V2_EVIDENCE_UPLOAD_MAX_BYTES", "5_000");
  EXPECT_FALSE(FlightEvidenceUpload::upload_enabled_by_environment());
  EXPECT_EQ(FlightEvidenceUpload::max_total_chars_by_environment(), 5000);
  w.window->_outbound().flight_evidence_upload()._dispatch_flight_evidence_non_blocking(
      core::FlightEvidenceUploadArgs{.session_id = "sess-w"});
  // Pumps the loop for a while so that an upload started despite the switch would have time to
  // show up.
  test::run_tk_for(w.root, 300);
  EXPECT_EQ(w.evidence_requests(), 0u);
  EXPECT_FALSE(w.logged("Flight evidence upload"));
  EXPECT_FALSE(w.logged("Backend send failed (flight evidence"));

  // Removing the variable leaves the upload enabled, so on is the default. The budget variable
  // remains set, and the bundle below is therefore still held to 5000 characters.
  w.scope.env.set("FLYVANE_V2_EVIDENCE_UPLOAD_ENABLED", std::nullopt);
  EXPECT_TRUE(FlightEvidenceUpload::upload_enabled_by_environment());
  // The budget bounds the bundle built from the window's state.
  EXPECT_LE(core::flight_evidence_encoded_chars(
                test::flight_evidence_bundle(*w.window, core::FlightEvidenceUploadArgs{.session_id = "sess-w"})),
            5000u);
}

}  // namespace
}  // namespace flyvane_v2::launcher
