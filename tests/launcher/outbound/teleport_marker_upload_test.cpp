/*
 * Checks how a teleport marker travels from the runtime's pending queue to the backend and how the
 * result comes back. Queueing takes a marker, builds its payload and either settles it within the
 * call or sends it from a worker thread. A worker's result is handed to a pump that plays the Tk
 * thread, and there it changes the counts, the episode outcome, the log lines and the session or
 * key marks. The tests therefore run the pump before they read results and join the workers before
 * they finish. Loopback backends supply the answers, and a fixed clock makes the timestamps
 * predictable.
 */
#include "flyvane_v2/launcher/outbound/teleport_marker_upload.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"
#include "support/fake_backend.hpp"
#include "support/json.hpp"
#include "support/loopback_hook.hpp"
#include "support/recording_upload_marks.hpp"
#include "support/time.hpp"
#include "support/ui_pump.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;
using test::parse_json;

// Serves as the key for scripting replies, and the same path appears in the expected session and
// api_key marks.
constexpr const char* kMarkerEvidencePath = "/api/flyvane/v2/flight-evidence";

// The window's side of the upload: what the runtime holds and answers, and the send blocks.
struct MarkerWindow final : test::RecordingUploadMarks {
  std::deque<Json> pending;
  // Pairs of episode id and result text, in the order they were reported. The text has the form
  // "sent:accepted" or "failed:rejected".
  std::vector<std::pair<std::optional<std::string>, std::string>> outcomes;
  std::optional<std::string> session_id = "sess-live", flight_id = "flt-live", phase = "Cruise";
  std::string profile = " A320 ";
  // When set, the send is blocked before it reaches the backend, and the text turns up as the
  // detail of the api_key mark.
  std::optional<std::string> block_guidance;
  bool session_lost = false;

  // The callbacks capture this window and read its fields at call time, so a test can change a
  // field after the upload is built. The window must stay at its address for as long as the
  // context is used.
  TeleportMarkerContext context() {
    return TeleportMarkerContext{
        .marks = recorder(),
        .pop_pending_teleport_marker = [this]() -> std::optional<Json> {
          // An empty queue answers with no value. Otherwise the front marker is moved out for
          // good, so a failed send does not put it back.
          if (pending.empty()) return std::nullopt;
          Json marker = std::move(pending.front());
          pending.pop_front();
          return marker;
        },
        .mark_teleport_episode_outcome =
            [this](const std::optional<std::string>& episode_id, std::string_view result) {
              outcomes.emplace_back(episode_id, std::string(result));
            },
        .current_session_id = [this] { return session_id; },
        .current_flight_id = [this] { return flight_id; },
        .detected_phase = [this] { return phase; },
        .client_version = " 2.4.147 ",
        .effective_active_profile_name = [this] { return profile; },
        .should_block_backend_dispatch = [this](std::string_view, std::string_view) { return block_guidance; },
        .is_backend_session_invalid_for_active_session = [this] { return session_lost; }};
  }
};

// Member order matters: the upload takes references to the state, the window and the pump, so it
// is declared last, built after them and destroyed before them.
struct Upload {
  OutboundDispatchState state;
  MarkerWindow window;
  test::UiPump pump;
  // Switches both hand-over callbacks together: the schedule callback runs the work in place and
  // the synchronous callback answers true.
  bool without_root = false;
  TeleportMarkerUpload upload{state, window.context(),
                              TeleportMarkerHandOver{.schedule =
                                                         [this](std::function<void()> callback) {
                                                           if (without_root) {
                                                             callback();
                                                             return true;
                                                           }
                                                           // Passes on the pump's answer, so a closed pump
                                                           // shows up as a refused hand-over.
                                                           return pump.post(std::move(callback));
                                                         },
                                                     .synchronous = [this] { return without_root; }},
                              [] { return test::utc(2026, 12, 19, 10, 0, 0); }};

  Json stats() { return upload.upload_stats(); }
  // Reduces the record to the six fields that the tests compare as one text; the timestamps and
  // the marker reason are left out.
  std::string counts() {
    const Json s = stats();
    return compact_text(Json{{"queued", s["queued"]},
                             {"sent", s["sent"]},
                             {"dropped", s["dropped"]},
                             {"inflight", s["inflight"]},
                             {"last_status", s["last_status"]},
                             {"last_error_class", s["last_error_class"]}});
  }
};

// The padding and capitals are deliberate input for the clean-up of the payload. The fields
// implied_vs_fpm and track_rebased are extra and must not reach it.
Json full_marker(std::string_view ts = "2026-12-19T09:59:58.125000Z") {
  return parse_json(R"({"marker_seq":3,"episode_id":" Ep-7 ","ts_utc":")" + std::string(ts) +
                    R"(","session_id":" sess-a ","flight_id":"flt-a","phase":"Climb","marker_reason":" Position_Teleport ",)"
                    R"("simulator":" MSFS ","sample_ts":120.5,"previous_sample_ts":119.5,"delta_sec":1.0,"distance_nm":42.125,)"
                    R"("implied_speed_kts":151650.0,"prev_lat":47.1,"prev_lon":8.5,"lat":47.8,"lon":8.9,)"
                    R"("prev_alt_msl_ft":3000.0,"alt_msl_ft":3100.5,"alt_delta_ft":100.5,"prev_on_ground":false,)"
                    R"("on_ground":false,"prev_wow":false,"wow":false,"recovery_required_samples":3,)"
                    R"("implied_vs_fpm":6030.0,"track_rebased":true})");
}

// Values in the marker win over the window: phase is "climb" although the window says Cruise, and
// the session is "sess-a", not "sess-live". Simulator, profile, phase and reason are trimmed and
// lowercased, while the episode id is only trimmed and stays "Ep-7".
TEST(TeleportMarkerUpload, PayloadHasItsThirtyOneKeysInOrderAndLeavesOutTheRest) {
  Upload u;
  EXPECT_EQ(compact_text(u.upload._build_client_teleport_marker_payload(full_marker())),
            R"({"event_type":"client_teleport_marker_v1","timestamp":"2026-12-19T09:59:58.125000Z",)"
            R"("ts_utc":"2026-12-19T09:59:58.125000Z","client_version":"2.4.147","session_id":"sess-a",)"
            R"("flight_id":"flt-a","sim":"msfs","simulator":"msfs","aircraft_profile":"a320","phase":"climb",)"
            R"("diagnostic_source":"telemetry_plausibility","marker_reason":"position_teleport","marker_seq":3,)"
            R"("episode_id":"Ep-7","sample_ts":120.5,"previous_sample_ts":119.5,"delta_sec":1.0,"distance_nm":42.125,)"
            R"("implied_speed_kts":151650.0,"prev_lat":47.1,"prev_lon":8.5,"lat":47.8,"lon":8.9,)"
            R"("prev_alt_msl_ft":3000.0,"alt_msl_ft":3100.5,"alt_delta_ft":100.5,"prev_on_ground":false,)"
            R"("on_ground":false,"prev_wow":false,"wow":false,"recovery_required_samples":3})");
}

TEST(TeleportMarkerUpload, PayloadFallsBackToTheRuntimeTheClockAndTheDefaultProfile) {
  Upload u;
  u.window.profile = "   ";
  u.window.phase = "Descent";
  // Blank text counts as missing. The blank ts_utc gives way to the clock's 10:00:00, the empty
  // session and the absent flight to the runtime's ids, and the blank phase to the detected
  // "Descent".
  const Json sparse = parse_json(R"({"ts_utc":"  ","session_id":"","simulator":"","phase":" ","marker_seq":1})");
  Json payload = u.upload._build_client_teleport_marker_payload(sparse);
  Json picked = Json::object();
  for (const char* key : {"timestamp", "ts_utc", "session_id", "flight_id", "sim", "simulator", "aircraft_profile",
                          "phase", "marker_reason", "episode_id", "distance_nm", "wow"}) {
    picked[key] = payload.at(key);
  }
  EXPECT_EQ(compact_text(picked),
            R"({"timestamp":"2026-12-19T10:00:00Z","ts_utc":"2026-12-19T10:00:00Z","session_id":"sess-live",)"
            R"("flight_id":"flt-live","sim":null,"simulator":null,"aircraft_profile":"default","phase":"descent",)"
            R"("marker_reason":null,"episode_id":null,"distance_nm":null,"wow":null})");
  // Fields with no value stay in the payload as null, so a sparse marker yields as many keys as a
  // full one.
  EXPECT_EQ(payload.size(), 31u);

  // With the runtime's fallbacks gone as well, phase and session become null instead of an empty
  // string.
  u.window.phase = std::nullopt;
  u.window.session_id.reset();
  payload = u.upload._build_client_teleport_marker_payload(sparse);
  EXPECT_EQ(payload.at("phase"), Json());
  EXPECT_EQ(payload.at("session_id"), Json());
}

// A working hook is installed, so the silence must come from the missing marker or session id and
// not from a missing sender.
TEST(TeleportMarkerUpload, NothingPendingOrNoSessionIdSendsAndCountsNothing) {
  test::FakeBackend backend;
  Upload u;
  u.state.set_dispatch_hook(test::loopback_dispatch_hook(backend.base_url(), "k-123"));
  u.upload._queue_pending_teleport_marker_upload();
  Json orphan = full_marker();
  // The marker still has a flight id, but a blank session with no runtime session behind it is
  // enough to stop the send. The marker is taken from the queue all the same and is not kept for
  // later.
  orphan["session_id"] = "  ";
  u.window.session_id.reset();
  u.window.pending.push_back(orphan);
  u.upload._queue_pending_teleport_marker_upload();
  u.upload.join_upload_workers();
  EXPECT_TRUE(u.window.pending.empty());
  EXPECT_EQ(compact_text(u.stats()), compact_text(new_client_teleport_marker_upload_stats()));
  EXPECT_TRUE(u.window.outcomes.empty());  // the runtime's own "queued" stands
  EXPECT_TRUE(u.window.lines.empty());
  EXPECT_TRUE(backend.requests().empty());
}

// Accepted and duplicate both count as sent, and the error answers count as dropped. For 404 and
// 401 a session or key mark takes the place of the failure line, while 503 gets a line and no
// mark.
TEST(TeleportMarkerUpload, ConcurrentUploadsGiveEachBackendAnswersCountsOutcomesLinesAndMarks) {
  struct Row {
    test::ReplyScript reply;
    const char* counts;
    const char* outcome;
    const char* line;  // nullptr: no line of the upload
    const char* mark;  // nullptr: none
  };
  const Row rows[] = {
      {{.status = 200, .body = R"({"status":"accepted"})"},
       R"({"queued":1,"sent":1,"dropped":0,"inflight":false,"last_status":"accepted","last_error_class":null})",
       "sent:accepted", "Client teleport marker uploaded | session=sess-a reason=position_teleport status=accepted",
       nullptr},
      {{.status = 200, .body = R"({"status":"duplicate"})"},
       R"({"queued":1,"sent":1,"dropped":0,"inflight":false,"last_status":"duplicate","last_error_class":null})",
       "sent:duplicate", "Client teleport marker uploaded | session=sess-a reason=position_teleport status=duplicate",
       nullptr},
      {{.status = 503, .body = R"({"error":"busy"})"},
       R"({"queued":1,"sent":0,"dropped":1,"inflight":false,"last_status":"failed_safe","last_error_class":"transport_response_error"})",
       "failed:failed_safe",
       "Client teleport marker upload failed | session=sess-a reason=position_teleport status=failed_safe "
       "error_class=transport_response_error",
       nullptr},
      {{.status = 404, .body = R"({"error":"session not found"})"},
       R"({"queued":1,"sent":0,"dropped":1,"inflight":false,"last_status":"failed_safe","last_error_class":"transport_response_error"})",
       "failed:failed_safe", nullptr, "session /api/flyvane/v2/flight-evidence 404 sess-a flt-a"},

      {{.status = 401, .body = R"({"error":"bad api key"})"},
       R"({"queued":1,"sent":0,"dropped":1,"inflight":false,"last_status":"rejected","last_error_class":"rejected"})",
       "failed:rejected", nullptr, "api_key /api/flyvane/v2/flight-evidence 401 bad api key"},
  };
  // Each row gets a fresh backend and upload, so its counts start at zero and no mark carries
  // over.
  for (const Row& row : rows) {
    test::FakeBackend backend;
    backend.script(kMarkerEvidencePath, {row.reply});
    Upload u;
    u.state.set_dispatch_hook(test::loopback_dispatch_hook(backend.base_url(), "k-123"));
    u.window.pending.push_back(full_marker());
    u.upload._queue_pending_teleport_marker_upload();
    // Lets this thread apply the one result the worker hands over. Until then the counts, outcomes
    // and lines do not show the answer.
    u.pump.run(1);
    u.upload.join_upload_workers();
    EXPECT_EQ(u.counts(), row.counts) << row.outcome;
    ASSERT_EQ(u.window.outcomes.size(), 1u) << row.counts;
    EXPECT_EQ(u.window.outcomes[0].first, "Ep-7");
    EXPECT_EQ(u.window.outcomes[0].second, row.outcome);
    EXPECT_EQ(u.window.lines, row.line ? std::vector<std::string>{row.line} : std::vector<std::string>{})
        << row.counts;
    EXPECT_EQ(u.window.marks, row.mark ? std::vector<std::string>{row.mark} : std::vector<std::string>{})
        << row.counts;
    const std::vector<test::RecordedRequest> requests = backend.requests();
    // A single request for every row, the 503 one included, shows that a failed marker is not sent
    // again.
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].body.has_value());
    EXPECT_EQ(requests[0].body->dump().find("\"evidence_subtype\":\"client_teleport_marker_v1\"") != std::string::npos,
              true);
  }
}

TEST(TeleportMarkerUpload, BlockedOrImpossibleSendsAreDroppedAtOnceWithoutAThread) {
  struct Row {
    bool session_lost;
    bool hook;
    const char* counts;
    const char* line;
    const char* mark;
  };
  // Both hook rows set the block text, and session_lost decides between them: true gives
  // failed_safe with a session mark, false gives rejected with an api_key mark. Without a hook the
  // class is RuntimeError and a failure line is written.
  const Row rows[] = {
      // The blocked results carry the default statuses 404 and 401, so the blocks report
      // them in place of a failure line.
      {true, true,
       R"({"queued":1,"sent":0,"dropped":1,"inflight":false,"last_status":"failed_safe","last_error_class":null})",
       nullptr, "session /api/flyvane/v2/flight-evidence 404 sess-a flt-a"},
      {false, true,
       R"({"queued":1,"sent":0,"dropped":1,"inflight":false,"last_status":"rejected","last_error_class":null})",
       nullptr, "api_key /api/flyvane/v2/flight-evidence 401 blocked"},
      {false, false,
       R"({"queued":1,"sent":0,"dropped":1,"inflight":false,"last_status":"failed_safe","last_error_class":"RuntimeError"})",
       "Client teleport marker upload failed | session=sess-a reason=position_teleport status=failed_safe "
       "error_class=RuntimeError",
       nullptr},
  };
  for (const Row& row : rows) {
    test::FakeBackend backend;
    Upload u;
    if (row.hook) {
      u.state.set_dispatch_hook(test::loopback_dispatch_hook(backend.base_url(), "k-123"));
      u.window.block_guidance = "blocked";
    }
    u.window.session_lost = row.session_lost;
    u.window.pending.push_back(full_marker());
    u.upload._queue_pending_teleport_marker_upload();
    // Applied within the call: nothing waits for the Tk thread.
    EXPECT_EQ(u.counts(), row.counts);
    // An empty pump shows that the result was not posted for later, which is why the counts above
    // could be read without running it.
    EXPECT_TRUE(u.pump.empty());
    ASSERT_EQ(u.window.outcomes.size(), 1u);
    // The outcome repeats last_status behind "failed:", so the episode and the upload record
    // cannot disagree.
    EXPECT_EQ(u.window.outcomes[0].second, std::string("failed:") + u.stats()["last_status"].get<std::string>());
    EXPECT_EQ(u.window.lines, row.line ? std::vector<std::string>{row.line} : std::vector<std::string>{});
    EXPECT_EQ(u.window.marks, row.mark ? std::vector<std::string>{row.mark} : std::vector<std::string>{});
    EXPECT_TRUE(backend.requests().empty());
  }
}

// The in-flight mark is a flag and not a count of running uploads, so the first result to be
// applied clears it for both.
TEST(TeleportMarkerUpload, ConcurrentOverlappingUploadsShareOneInFlightMarkAndALateResultCountsInTheFreshRecord) {
  test::FakeBackend backend;
  // The 0.3-second delay keeps the uploads running while the second marker is queued and the
  // in-flight mark is read.
  backend.script(kMarkerEvidencePath, {{.status = 200, .body = R"({"status":"accepted"})", .delay_sec = 0.3}});
  Upload u;
  u.state.set_dispatch_hook(test::loopback_dispatch_hook(backend.base_url(), "k-123"));
  u.window.pending.push_back(full_marker("2026-12-19T09:59:58Z"));
  u.upload._queue_pending_teleport_marker_upload();
  u.window.pending.push_back(full_marker("2026-12-19T09:59:59Z"));
  u.upload._queue_pending_teleport_marker_upload();
  EXPECT_EQ(u.stats()["queued"], 2);
  EXPECT_EQ(u.stats()["inflight"], true);
  // Applies one result only. Even if both have arrived, the other waits in the pump until after
  // the reset.
  u.pump.run(1);
  EXPECT_EQ(u.stats()["inflight"], false);  // one mark for both, though the second still runs
  EXPECT_EQ(u.stats()["sent"], 1);

  // The reset starts a new record but does not cancel the running upload. Its late result is added
  // to the new record, which ends with queued 0 and sent 1, so sent can exceed queued.
  u.upload.reset_per_flight();  // a flight boundary while the second is in flight
  u.pump.run(1);
  u.upload.join_upload_workers();
  EXPECT_EQ(u.counts(),
            R"({"queued":0,"sent":1,"dropped":0,"inflight":false,"last_status":"accepted","last_error_class":null})");
  EXPECT_EQ(backend.requests().size(), 2u);
}

// Covers the two hand-over extremes: the result is applied on the calling thread, or it is not
// applied at all.
TEST(TeleportMarkerUpload, ConcurrentUploadWithoutATkRootRunsOnTheCallerAndARefusedHandOverLosesTheResult) {
  test::FakeBackend backend;
  backend.script(kMarkerEvidencePath, {{.status = 200, .body = R"({"status":"accepted"})"}});
  Upload u;
  u.state.set_dispatch_hook(test::loopback_dispatch_hook(backend.base_url(), "k-123"));
  u.without_root = true;
  u.window.pending.push_back(full_marker("2026-12-19T09:59:58Z"));
  u.upload._queue_pending_teleport_marker_upload();
  // Read without running the pump or joining a worker, which works because the send and its result
  // both finished inside the queueing call.
  EXPECT_EQ(u.counts(),
            R"({"queued":1,"sent":1,"dropped":0,"inflight":false,"last_status":"accepted","last_error_class":null})");
  EXPECT_EQ(u.stats()["last_sent_utc"], "2026-12-19T10:00:00Z");

  // The window is going: the result is never applied and the marker stays in flight.
  u.without_root = false;
  // From here on the pump takes no more callbacks, so the second upload can still send but has
  // nowhere to deliver its result.
  u.pump.close();
  u.window.pending.push_back(full_marker("2026-12-19T09:59:59Z"));
  u.upload._queue_pending_teleport_marker_upload();
  // The join makes sure the worker has already tried its hand-over, so the counts below are final
  // and not merely early.
  u.upload.join_upload_workers();
  EXPECT_EQ(u.counts(),
            R"({"queued":2,"sent":1,"dropped":0,"inflight":true,"last_status":"accepted","last_error_class":null})");
  // Still the first marker's outcome alone: queued rose to 2, but the second episode was told
  // nothing.
  EXPECT_EQ(u.window.outcomes.size(), 1u);
}

}  // namespace
}  // namespace flyvane_v2::launcher
