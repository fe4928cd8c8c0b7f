// The terminal finish operation on the real window (Tk under Xvfb): its send blocks at
// preparation, the finish sent through the window's hook to a loopback backend, the owner
// state from the session runtime, and the effects on the window's blocks and store.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../core/session/session_runtime_access.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

// Sets up a window with flight f-1 of session s-1 running and sends finish operations through its
// session core to a scripted loopback backend. A preparation returns a context, and its
// blocked_result decides whether the dispatch that follows reaches the backend or hands that
// result straight back. Applying effects or completing a detached operation then turns the answer
// into send blocks, log lines and changes to the pending store. All of that state lives in the one
// window, so the steps inside a test build on each other and their order matters.
struct FinishingWindow {
  FinishingWindow() {
    // The settings are on disk before the window is built further down, so server_url already
    // names the loopback backend when the window starts.
    test::write_file(scope.dir / "launcher_settings.json",
                     R"({"server_url": ")" + backend.base_url() + R"(", "pilot_api_key": "fv_finish"})");
    CockpitCollaborators collaborators = test::window_collaborators();
    // The opener keeps a pointer to this fixture, so the fixture has to stay in place for as long
    // as the window lives. It records the address and reports success.
    collaborators.open_url = [this](const std::string& address) {
      opened.push_back(address);
      return platform::UrlOpenOutcome{true, ""};
    };
    window = std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
    // This variable is what the first test empties and refills to switch the missing-key block on
    // and off.
    test::enter_window_var(root, "api_key_var", std::string("fv_finish"));
    // The ids equal those in kWindowFinishContext, which is what makes an owner prepared from it
    // the current one.
    window->_flight_session_core().session_runtime()->activate("s-1", "f-1");
    window->_flight_session_core().set_flight_running(true);
  }
  // Joins the gate's attempt count and its outcome, writing an unset outcome as "null": one
  // attempt without an outcome reads "1 null".
  std::string outcome() {
    const core::TerminalGateFields gate = window->_flight_session_core().terminal_finish_gate().record();
    return std::to_string(gate.finish_attempts) + " " + gate.finish_outcome.value_or("null");
  }

  // Members are destroyed in reverse order, so the window goes first, while the Tk interpreter,
  // the recorded addresses, the directory scope and the backend it uses still exist.
  test::FakeBackend backend;
  test::WindowScope scope;
  tk::Interp root;
  std::vector<std::string> opened;
  std::unique_ptr<CockpitLauncherUI> window;
};

// The outer ids identify the owner, while finish_mapping is the payload that gets sent and stored.
// Both carry evt-w1, so clearing by owner finds the stored payload.
const Json kWindowFinishContext = Json::parse(R"({"finish_event_id": "evt-w1", "active_session_id": "s-1",
    "active_flight_id": "f-1", "finish_mapping": {"event_id": "evt-w1", "session_id": "s-1", "flight_id": "f-1"}})");

TEST(TerminalDispatchWindow, PreparationCarriesTheWindowsSendBlock) {
  FinishingWindow w;
  CockpitLauncherUI& ui = *w.window;

  // Nothing blocks: the finish goes out through the window's hook with the pilot's key.
  core::TerminalOperationContext open =
      ui._flight_session_core()._prepare_terminal_operation(kWindowFinishContext, "manual_finish");
  EXPECT_FALSE(open.dispatch_state.blocked_result);
  // The owner takes its event, session and flight from the context and its kind from the second
  // argument.
  EXPECT_EQ(open.terminal_owner, (core::TerminalOperationOwner{"evt-w1", "s-1", "f-1", "manual_finish"}));
  w.backend.script(test::kFinish, {{200, {}, R"({"status": "accepted"})"}});
  const std::optional<integrations::BackendDispatchResult> sent = ui._flight_session_core()._dispatch_finish_with_retry(
      core::FinishPayload{kWindowFinishContext["finish_mapping"]}, open);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(core::dispatch_ok(*sent));
  // Freeze diagnostics are left out of the count because a slow send can post them to the same
  // backend.
  ASSERT_EQ(test::requests_but_freeze_diagnostics(w.backend).size(), 1U);
  EXPECT_EQ(test::requests_but_freeze_diagnostics(w.backend).front().header("Authorization").value_or(""),
            "Bearer fv_finish");

  // No key: the auth form, and nothing is sent.
  test::enter_window_var(w.root, "api_key_var", std::string(""));
  core::TerminalOperationContext keyless =
      ui._flight_session_core()._prepare_terminal_operation(kWindowFinishContext, "manual_finish");
  ASSERT_TRUE(keyless.dispatch_state.blocked_result);
  // This reference points into keyless, so that context must outlive the checks below.
  const integrations::BackendDispatchResult& auth = *keyless.dispatch_state.blocked_result;
  // The local block has the shape of a backend refusal, status 401 included, so callers can treat
  // it like a real answer without any request having been made.
  EXPECT_EQ(core::dispatch_status_value(&auth), "rejected");
  EXPECT_FALSE(auth.error->retryable);
  EXPECT_EQ(core::timing_http_status(*auth.transport_response), 401);
  // The dispatch returns the prepared block itself, hence the same message; the request count
  // below stays at the one from the open send.
  EXPECT_EQ(ui._flight_session_core()
                ._dispatch_finish_with_retry(core::FinishPayload{kWindowFinishContext["finish_mapping"]}, keyless)
                ->error->message,
            auth.error->message);
  EXPECT_EQ(test::requests_but_freeze_diagnostics(w.backend).size(), 1U);
  // A blocked finish is never given up.
  EXPECT_FALSE(core::should_drop_pending_finish_payload(&auth));

  // The backend session lost for the active session: the lost-session form, whatever the
  // block's message names.
  test::enter_window_var(w.root, "api_key_var", std::string("fv_finish"));
  // The mark names s-1 and f-1, the pair that is active, and its 404 is the status that reappears
  // in the blocked result.
  ui._outbound().send_blocks()->_mark_backend_session_invalid(core::FLIGHT_FINISH_ENDPOINT, 404, "s-1", "f-1");
  core::TerminalOperationContext lost =
      ui._flight_session_core()._prepare_terminal_operation(kWindowFinishContext, "manual_finish");
  ASSERT_TRUE(lost.dispatch_state.blocked_result);
  EXPECT_EQ(core::dispatch_status_value(&*lost.dispatch_state.blocked_result), "failed_safe");
  EXPECT_EQ(core::timing_http_status(*lost.dispatch_state.blocked_result->transport_response), 404);
  // The 404 here comes from a local block, so the finish is kept. A 404 answered by the backend
  // itself for the finish leads to the opposite decision in the effects test.
  EXPECT_FALSE(core::should_drop_pending_finish_payload(&*lost.dispatch_state.blocked_result));
}

TEST(TerminalDispatchWindow, OwnerStateFollowsTheSessionRuntime) {
  FinishingWindow w;
  CockpitLauncherUI& ui = *w.window;
  const core::TerminalOperationOwner own{"evt-w1", "s-1", "f-1", "manual_finish"};
  // With an empty session id the owner can still be matched through its flight id f-1 alone.
  const core::TerminalOperationOwner by_flight{"evt-w1", "", "f-1", "manual_finish"};
  EXPECT_EQ(ui._flight_session_core().terminal_owner_state(own), core::OWNER_IS_STILL_CURRENT);
  EXPECT_EQ(ui._flight_session_core().terminal_owner_state(by_flight), core::OWNER_IS_STILL_CURRENT);
  // Neither s-0 nor f-0 matches the active s-1 and f-1, so this owner is stale rather than merely
  // detached.
  EXPECT_EQ(ui._flight_session_core().terminal_owner_state({"evt-w0", "s-0", "f-0", "pending_retry"}),
            core::OWNER_IS_STALE_AND_NEW_SESSION_ACTIVE);
  ui._flight_session_core().session_runtime()->deactivate();
  // Both current ids and the running flag are cleared along with the deactivation, leaving nothing
  // for the owner to match and no newer session. The owner that was current above therefore reads
  // as detached, not stale.
  core::SessionRuntimeTestAccess::identity(*ui._flight_session_core().session_runtime()).current_session_id.reset();
  core::SessionRuntimeTestAccess::identity(*ui._flight_session_core().session_runtime()).current_flight_id.reset();
  ui._flight_session_core().set_flight_running(false);
  EXPECT_EQ(ui._flight_session_core().terminal_owner_state(own), core::OWNER_IS_DETACHED_NO_NEW_SESSION);
}

TEST(TerminalDispatchWindow, EffectsReachTheWindowsBlocksGateAndStore) {
  FinishingWindow w;
  CockpitLauncherUI& ui = *w.window;
  // Stores the finish up front so that the clearing at the end has an entry and a file to remove.
  ASSERT_TRUE(ui._flight_session_core().pending_finish_store()->persist(kWindowFinishContext["finish_mapping"]));

  core::TerminalOperationContext refused =
      ui._flight_session_core()._prepare_terminal_operation(kWindowFinishContext, "manual_finish");
  w.backend.script(test::kFinish, {{401, {}, R"({"detail": "Invalid API key"})"}});
  const std::optional<integrations::BackendDispatchResult> answer =
      ui._flight_session_core()._dispatch_finish_with_retry(core::FinishPayload{kWindowFinishContext["finish_mapping"]},
                                                            refused);
  ASSERT_TRUE(answer);
  // Takes both the context and the answer; the key block, the attempt count and the guidance line
  // checked next are read after this step.
  ui._flight_session_core().terminal_dispatch_effects()._apply_terminal_dispatch_effects(refused, &*answer);
  EXPECT_TRUE(ui._outbound().send_blocks()->_is_api_key_auth_invalid());
  // One attempt has been counted, and the 401 has not given the gate a final outcome.
  EXPECT_EQ(w.outcome(), "1 null");
  EXPECT_TRUE(test::has_line(ui, std::string(CockpitLauncherUI::API_KEY_REJECTED_GUIDANCE) +
                                     " (HTTP 401) Update and apply the API key before sending again."));

  core::TerminalOperationContext gone =
      ui._flight_session_core()._prepare_terminal_operation(kWindowFinishContext, "manual_finish");
  // The 401 above has marked the key invalid, so without this reset the dispatch would return the
  // local block and the scripted 404 would never be asked for.
  gone.dispatch_state.blocked_result.reset();  // the key block aside: the backend's own answer
  w.backend.script(test::kFinish, {{404, {}, R"({"detail": "Session not found"})"}});
  const std::optional<integrations::BackendDispatchResult> lost = ui._flight_session_core()._dispatch_finish_with_retry(
      core::FinishPayload{kWindowFinishContext["finish_mapping"]}, gone);
  // The dispatch returns an optional while the effects take a pointer, so an absent result is
  // passed on as null.
  ui._flight_session_core().terminal_dispatch_effects()._apply_terminal_dispatch_effects(gone, lost ? &*lost : nullptr);
  EXPECT_TRUE(ui._outbound().send_blocks()->backend_session_loss_recorded());
  EXPECT_TRUE(core::should_drop_pending_finish_payload(lost ? &*lost : nullptr));

  ui._flight_session_core().terminal_dispatch_effects()._clear_terminal_owner_pending(gone.terminal_owner);
  EXPECT_TRUE(ui._flight_session_core().pending_finish_store()->queue().empty());
  // Clearing the last entry removes the file as well as the queue entry, so no finish remains on
  // disk to be picked up later.
  EXPECT_FALSE(std::filesystem::exists(w.scope.dir / core::PENDING_FINISH_FILE_NAME));
}

// The pilot has started another flight by the time an earlier finish comes back.
TEST(TerminalDispatchWindow, DetachedCompletionOfAnEarlierFlight) {
  // The fixture's s-1 stays active throughout, so the finishes of s-0 and s-9 stored below both
  // belong to sessions that are not current.
  FinishingWindow w;
  CockpitLauncherUI& ui = *w.window;
  ASSERT_TRUE(ui._flight_session_core().pending_finish_store()->persist(Json{{"event_id", "evt-old"}, {"session_id", "s-0"}}));
  ASSERT_TRUE(ui._flight_session_core().pending_finish_store()->persist(Json{{"event_id", "evt-gone"}, {"session_id", "s-9"}}));
  const core::TerminalOperationOwner earlier{"evt-old", "s-0", "f-0", "manual_finish"};
  ASSERT_EQ(ui._flight_session_core().terminal_owner_state(earlier), core::OWNER_IS_STALE_AND_NEW_SESSION_ACTIVE);

  // Not acknowledged, a retryable failure: the finish stays for the retry.
  const integrations::BackendDispatchResult unavailable = core::failed_safe_finish_result("TimeoutError", "no reply");
  // The null success handle is what makes this completion unacknowledged, logged as
  // acknowledged=0; both stored finishes remain.
  ui._flight_session_core().complete_detached_terminal_operation(earlier, nullptr, &unavailable);
  EXPECT_TRUE(test::has_line(ui, "Finish reliability | terminal_completion_detached kind=manual_finish event_id=evt-old "
                                 "session=s-0 owner_state=OWNER_IS_STALE_AND_NEW_SESSION_ACTIVE acknowledged=0"));
  EXPECT_EQ(ui._flight_session_core().pending_finish_store()->queue().size(), 2U);

  // The backend's own word that the session is gone gives that finish up.
  integrations::BackendDispatchResult gone;
  // A 404 for a finish request with a non-retryable "Session not found" error is built by hand, in
  // the form of a backend answer rather than a local block.
  gone.status = integrations::BackendDispatchStatus::FAILED_SAFE;
  gone.error = integrations::BackendDispatchError{"transport_response_error", "Session not found", false};
  gone.transport_response = Json::parse(R"({"http_status": 404, "request_type": "finish"})");
  ui._flight_session_core().complete_detached_terminal_operation({"evt-gone", "s-9", "", "pending_retry"}, nullptr,
                                                                 &gone);
  // The queue shrinks from two to one, and the check on the front entry shows that only the finish
  // named by the owner was removed.
  ASSERT_EQ(ui._flight_session_core().pending_finish_store()->queue().size(), 1U);
  EXPECT_EQ(core::pending_finish_event_id(*ui._flight_session_core().pending_finish_store()->queue().front()), "evt-old");
  EXPECT_FALSE(ui._outbound().send_blocks()->backend_session_loss_recorded());  // no mark for a session not current

  // Acknowledged: cleared, and the report page opens once.
  integrations::BackendDispatchResult accepted;
  accepted.dispatched = true;
  accepted.status = integrations::BackendDispatchStatus::ACCEPTED;
  accepted.transport_response = Json::parse(R"({"status": "accepted", "flight_id": 77})");
  // The context names no server, so the report link below is built on the server_url from the
  // settings.
  const Json context = Json::parse(R"({"finish_event_id": "evt-old", "active_session_id": "s-0",
      "finish_mapping": {"event_id": "evt-old", "flight_outcome": "completed"}})");
  // Capturing comes before completing, because the handle it returns is what tells the completion
  // that the backend acknowledged the finish.
  const core::TerminalSuccessHandle acknowledged =
      ui._flight_session_core().terminal_success()._capture_terminal_success_result(&accepted, context);
  ASSERT_NE(acknowledged, nullptr);
  ui._flight_session_core().complete_detached_terminal_operation(earlier, acknowledged, &accepted);
  EXPECT_TRUE(ui._flight_session_core().pending_finish_store()->queue().empty());
  // The flight number comes from the backend's response: the base address, then "/flight/77", then
  // "?source=v2".
  EXPECT_EQ(w.opened, std::vector<std::string>{w.backend.base_url() + "/flight/77?source=v2"});
  EXPECT_TRUE(test::has_line(ui, "Finish reliability | terminal_completion_detached kind=manual_finish event_id=evt-old "
                                 "session=s-0 owner_state=OWNER_IS_STALE_AND_NEW_SESSION_ACTIVE acknowledged=1"));
  // The same handle is completed a second time; it has already been consumed, so the count of
  // opened pages stays at one.
  ui._flight_session_core().complete_detached_terminal_operation(earlier, acknowledged, &accepted);
  EXPECT_EQ(w.opened.size(), 1U);
}

}  // namespace
}  // namespace flyvane_v2::launcher
