// The flight core's finish delivery over its own parts, its window port and the outbound
// services: the pending finish's retry reads the core's flight clock, captures into the core's
// terminal success results and opens the report through the port; the status and the close
// warning read the same results. No Tk: the port records what the window would be asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "support/accepting_finish_sender.hpp"
#include "support/files.hpp"
#include "support/fake_flight_outbound.hpp"
#include "support/fake_flight_settings.hpp"
#include "support/flight_core_windows.hpp"
#include "support/recording_flight_events.hpp"
#include "support/recording_pipeline_host.hpp"
#include "support/recording_point_host.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::launcher {
namespace {

// The sources and the send blocks the stop sequence is given: the session's holds the core
// releases itself.
struct RecordingHolds final : core::FlightSources, core::SessionSendBlocks {
  std::vector<std::string>& steps;
  explicit RecordingHolds(std::vector<std::string>& into) : steps(into) {}
  void _bootstrap_auto_source_selection_for_session() override {}
  std::string effective_active_profile_name(const core::LauncherSettings&) override { return "default"; }
  std::shared_ptr<const core::TelemetrySample> _current_operational_sample() override { return nullptr; }
  void _reset_auto_source_session_lock(std::string_view reason) override {
    steps.push_back("unlock:" + std::string(reason));
  }
  std::shared_ptr<const Json> _active_listener_latest_payload() override { return nullptr; }
  void _mark_api_key_invalid(std::string_view, std::optional<std::int64_t>, const std::optional<std::string>&,
                             bool) override {}
  void _clear_backend_session_invalid_state() override { steps.push_back("clear_session_block"); }
  void _mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                     const std::optional<std::string>& session_id,
                                     const std::optional<std::string>& flight_id, bool) override {
    steps.push_back("session_block:" + std::string(endpoint) + " " + std::to_string(http_status.value_or(-1)) + " " +
                    session_id.value_or("-") + " " + flight_id.value_or("-"));
  }
};

struct FinishDelivery : ::testing::Test {
  double now = 100.0;
  test::TempDir dir;
  std::vector<std::string> log;
  std::vector<std::string> session_states;
  std::vector<std::string> warnings;
  std::vector<std::string> opened;
  std::vector<std::string> steps;  // the window's steps at a session's end, in order
  RecordingHolds holds{steps};
  // The backend accepts every finish as flight 42.
  std::shared_ptr<test::AcceptingFinishSender> sender = std::make_shared<test::AcceptingFinishSender>(Json::parse(
      R"({"status": "accepted", "flight_id": 42, "canonical_flight_outcome": "completed",
          "report_url": "https://flyvane.example/flight/42"})"));
  core::ClientTransportRuntime runtime{core::ClientTransportRuntimeOptions{.synchronous_lanes = true}};
  test::FakeFlightOutbound outbound;
  test::RecordingHost pipeline_window;
  test::FakeLiveScoreSession score_session;
  test::FakeLiveScoreWindow score_window;
  test::FakePreStartWindow buffer_window;
  test::RecordingPointHost point_window;
  test::FakeFlightSettings settings;
  // The session's end as the core tells it, with whether the session was still running then.
  test::RecordingFlightEvents events{pipeline_window, [this](std::string line) {
                                       steps.push_back(line + " active=" +
                                                       (core->session_runtime()->identity().session_active ? "1" : "0"));
                                     }};
  std::unique_ptr<core::FlightSessionCore> core;

  FinishDelivery() {
    settings.in_force.server_url = " https://flyvane.example ";
    outbound.runtime = &runtime;
    outbound.sender = sender;
    outbound.evidence_handed_off = [this](const core::FlightEvidenceUploadArgs& args) {
      steps.push_back("evidence " + args.flight_id.value_or("-"));
    };
    const core::FlightSessionWindows windows{
        .live_score_session = &score_session,
        .events = events,
        .sources = pipeline_window,
        .canonical_session = point_window,
        .detection = point_window,
        .settings = settings,
        .plans = point_window,
        .live_score_rules = &score_window,
        .window =
            core::FlightWindowPort{
                .append_log = [this](std::string_view line) { log.emplace_back(line); },
                .show_status_text =
                    [this](core::FlightStatusText which, std::string_view text) {
                      if (which == core::FlightStatusText::session_state) session_states.emplace_back(text);
                      if (which == core::FlightStatusText::phase) steps.push_back("phase:" + std::string(text));
                    },
                .show_warning = [this](const std::string& title, const std::string&) { warnings.push_back(title); },
                .open_address =
                    [this](std::string_view url, std::string_view) {
                      opened.emplace_back(url);
                      return true;
                    },
                .window_gone = [] { return false; },
            },
        .outbound = &outbound,
    };
    auto session = std::make_unique<core::SessionTelemetryRuntimeState>();
    session->activate("s-1", "flt-1");
    core = std::make_unique<core::FlightSessionCore>(
        windows, [this] { return now; }, iso_time::WallClock{}, std::move(session));
    // No stop runs here: its steps stay empty.
    core->install_stop_sequence(holds, holds, [this] { return now; });
    load_store();
  }
  void load_store() {
    core->load_pending_finish_store(dir.path().string(), [this](const std::string& line) { log.push_back(line); });
  }
  core::PendingFinishStore& store() { return *core->pending_finish_store(); }
  ~FinishDelivery() override { runtime.shutdown({2.0, true}); }

  void queue_in_memory(const std::string& event_id) {
    core::PendingFinishQueue queue = store().queue();
    queue.push_back(std::make_shared<const Json>(
        Json::parse(R"({"event_id": ")" + event_id + R"(", "session_id": "s-1", "flight_outcome": "completed"})")));
    store().set_queue(queue);
  }
};

TEST_F(FinishDelivery, TheRetryWaitsForTheCoresFlightThenDeliversAndOpensTheReportOnce) {
  queue_in_memory("ev-1");
  core->set_flight_running(true);
  core->pending_finish_retry()._retry_pending_finish_delivery(false);
  EXPECT_TRUE(sender->sent.empty());  // a flight runs: only a forced retry goes

  core->set_flight_running(false);
  core->pending_finish_retry()._retry_pending_finish_delivery(false);
  EXPECT_EQ(sender->sent, std::vector<std::string>{"ev-1"});
  EXPECT_TRUE(store().queue().empty());
  // The finish was the core's current session's: it takes the backend's flight id.
  EXPECT_EQ(core->session_runtime()->identity().current_flight_id, "42");
  EXPECT_EQ(opened, std::vector<std::string>{"https://flyvane.example/flight/42"});
  // The acknowledgement is the core's: its status and the close read it.
  const core::TerminalSuccessHandle stored = core->terminal_success()._terminal_success_result_for_event(Json("ev-1"));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->backend_flight_id, "42");
  EXPECT_FALSE(core->terminal_success()._consume_terminal_success_result(stored));
  EXPECT_EQ(opened.size(), 1U);
}

// The core's store reads the file as the client writes it today: a finish an earlier run
// left is queued at load, sent by the retry, and the file goes once the backend confirmed it.
TEST_F(FinishDelivery, AFinishLeftByAnEarlierRunIsQueuedAtLoadAndItsFileGoesOnceDelivered) {
  const std::filesystem::path file = dir.path() / core::PENDING_FINISH_FILE_NAME;
  test::write_file(file, R"({"saved_at": "2026-12-19T18:00:00+00:00", "items": [{"event_id": "ev-old", )"
                         R"("session_id": "s-0", "flight_outcome": "completed"}]})");
  load_store();
  ASSERT_EQ(store().queue().size(), 1U);
  EXPECT_EQ(core::pending_finish_event_id(*store().queue().front()), "ev-old");

  core->pending_finish_retry()._retry_pending_finish_delivery(false);
  EXPECT_EQ(sender->sent, std::vector<std::string>{"ev-old"});
  EXPECT_TRUE(store().queue().empty());
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The stop's finish, acknowledged on the lane: the core ends its own session between the
// window's steps, in their order, and the report opens once.
TEST_F(FinishDelivery, AnAcknowledgedManualFinishEndsTheCoresSessionBetweenTheWindowsSteps) {
  const Json context =
      Json::parse(R"({"finish_event_id": "ev-3", "active_session_id": "s-1", "active_flight_id": "flt-1"})");
  EXPECT_TRUE(core->manual_finish()._schedule_manual_finish_dispatch(
      Json::parse(R"({"event_id": "ev-3", "session_id": "s-1", "flight_outcome": "completed"})"), context, 1, {}));
  EXPECT_FALSE(core->manual_finish().dispatch_inflight());
  EXPECT_EQ(sender->sent, std::vector<std::string>{"ev-3"});
  EXPECT_EQ(steps, (std::vector<std::string>{"http:flight_finish active=1", "evidence 42", "archive active=1",
                                             "plans:finished active=0", "clear_session_block", "unlock:flight_finished",
                                             "phase:" + core->session_runtime()->phase().detected_phase,
                                             "refresh active=0"}));
  EXPECT_EQ(opened, std::vector<std::string>{"https://flyvane.example/flight/42"});
  EXPECT_EQ(session_states, (std::vector<std::string>{"Session: FINISH SENDING", "Session: STOPPED"}));
  EXPECT_EQ(core->flight_stop().last_finish_dispatch_ok(), true);
}

// What a finish's worker observed reaches beyond the core through the core's events (each
// timing) and the send blocks given with the stop (the lost session's block), in that order.
TEST_F(FinishDelivery, TheEffectsTellEachTimingAndMarkTheStopsSendBlocks) {
  core::TerminalOperationContext context = core::prepare_terminal_operation(
      Json::parse(R"({"finish_event_id": "ev-4", "active_session_id": "s-1", "active_flight_id": "flt-1"})"),
      "manual_finish", std::nullopt);
  context.dispatch_state.timings = {Json::parse(R"({"elapsed_ms": 8.0, "http_status": 404, "endpoint": "/finish"})")};
  context.dispatch_state.session_missing = true;
  const integrations::BackendDispatchResult lost = core::blocked_finish_result("Backend session not found.", true);
  core->terminal_dispatch_effects()._apply_terminal_dispatch_effects(context, &lost);
  EXPECT_EQ(steps, (std::vector<std::string>{"http:flight_finish active=1", "session_block:/finish 404 s-1 flt-1"}));
  ASSERT_EQ(events.http_timings.size(), 1U);
  EXPECT_EQ(events.http_timings[0].dump(), R"({"elapsed_ms":8.0,"http_status":404,"endpoint":"/finish"})");
}

TEST_F(FinishDelivery, AFinishOnlyInMemoryIsShownAndWarnedAboutUntilTheBackendConfirmedIt) {
  queue_in_memory("ev-2");
  core->_show_pending_finish_status(Json::parse(R"({"finish_event_id": "ev-2", "pending_finish_persisted": false})"));
  EXPECT_EQ(session_states, std::vector<std::string>{"Session: FINISH NOT SAVED (retry only while open)"});
  core->_warn_unsaved_pending_finish_on_close();
  EXPECT_EQ(warnings, std::vector<std::string>{"Flight finish not saved"});

  integrations::BackendDispatchResult accepted;
  accepted.status = integrations::BackendDispatchStatus::ACCEPTED;
  accepted.transport_response = Json::parse(R"({"flight_id": 7})");
  ASSERT_NE(core->terminal_success()._capture_terminal_success_result(
                &accepted, Json::parse(R"({"finish_event_id": "ev-2", "active_session_id": "s-1",
                                            "finish_mapping": {"event_id": "ev-2", "flight_outcome": "completed"}})")),
            nullptr);
  core->_warn_unsaved_pending_finish_on_close();
  EXPECT_EQ(warnings.size(), 1U);
}

}  // namespace
}  // namespace flyvane_v2::launcher
