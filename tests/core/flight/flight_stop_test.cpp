// The stop's own rules without a window: which guard refuses a stop and what it shows, how
// the stop's marks move, and the two records it hands on (the dispatch's context and the
// enqueue line), compared as text.
#include "flyvane_v2/core/flight/flight_stop.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::compact_text;

// The guards in their order: a stop under way wins over a finish still being sent, which
// wins over a flight that does not run; only the second shows a session state.
TEST(FlightStop, TheFirstGuardThatHoldsRefusesTheStop) {
  struct Row {
    const char* name;
    bool under_way;
    bool finish_sending;
    bool running;
    std::optional<FlightStopRefusal> refusal;
  };
  const FlightStopRefusal under_way{FLIGHT_STOP_UNDER_WAY_LINE, std::nullopt};
  const FlightStopRefusal sending{FLIGHT_STOP_FINISH_SENDING_LINE, FLIGHT_STOP_FINISH_SENDING_TEXT};
  const FlightStopRefusal not_running{FLIGHT_STOP_NOT_RUNNING_LINE, std::nullopt};
  const Row rows[] = {
      {"all three hold", true, true, false, under_way},
      {"a finish still being sent, nothing running", false, true, false, sending},
      {"a finish still being sent, running", false, true, true, sending},
      {"nothing running", false, false, false, not_running},
      {"a running flight", false, false, true, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FlightStop stop;
    stop.set_in_progress(row.under_way);
    EXPECT_EQ(stop.refusal(row.finish_sending, row.running), row.refusal);
  }
  EXPECT_EQ(FLIGHT_STOP_UNDER_WAY_LINE, "Session stop ignored: stop is already in progress.");
  EXPECT_EQ(FLIGHT_STOP_FINISH_SENDING_LINE,
            "Finish reliability | manual dispatch already in progress; duplicate stop ignored.");
  EXPECT_EQ(FLIGHT_STOP_NOT_RUNNING_LINE, "Session stop ignored: no running session.");
  EXPECT_EQ(FLIGHT_STOP_FINISH_SENDING_TEXT, "Session: FINISH SENDING");
}

TEST(FlightStop, DispatchContextKeepsItsKeyOrderAndNormalisesWhatTheStopHadAtHand) {
  FlightStopHandOver full;
  full.session_id = "sess-1";
  full.flight_id = "flt-1";
  full.finish_mapping = Json{{"event_id", "evt-1"}};
  full.finish_event_id = "evt-1";
  full.persisted = true;
  full.profile_name = "a320";
  full.runtime_detection = Json{{"profile", "a320"}};
  full.simbrief_payload = Json{{"ofp_id", "42"}};
  full.finish_initiated_by = " manual_stop_button ";
  full.auto_finished = false;
  full.server_url = " https://flyvane.example ";
  EXPECT_EQ(compact_text(flight_stop_dispatch_context(full)),
            R"({"active_session_id":"sess-1","active_flight_id":"flt-1","finish_mapping":{"event_id":"evt-1"},)"
            R"("finish_event_id":"evt-1","pending_finish_persisted":true,"profile_name":"a320",)"
            R"("runtime_detection":{"profile":"a320"},"simbrief_payload":{"ofp_id":"42"},)"
            R"("finish_initiated_by":"manual_stop_button","auto_finished":false,)"
            R"("server_url":"https://flyvane.example"})");

  // What was missing: no flight id, no event id, no detection or plan, no initiator, and
  // an automatic mark that was never given.
  FlightStopHandOver bare;
  bare.session_id = "sess-2";
  bare.profile_name = "default";
  bare.runtime_detection = Json::object();
  bare.simbrief_payload = Json::array({1});
  EXPECT_EQ(compact_text(flight_stop_dispatch_context(bare)),
            R"({"active_session_id":"sess-2","active_flight_id":null,"finish_mapping":{},"finish_event_id":"-",)"
            R"("pending_finish_persisted":false,"profile_name":"default","runtime_detection":{},)"
            R"("simbrief_payload":{},"finish_initiated_by":"","auto_finished":false,"server_url":""})");
  bare.auto_finished = true;
  EXPECT_EQ(flight_stop_dispatch_context(bare).at("auto_finished"), true);
}

TEST(FlightStop, EnqueueLineRoundsTheTouchdownAndNamesWhatIsMissing) {
  EXPECT_EQ(flight_stop_enqueue_line({.event_id = "evt-1",
                                      .session_id = "sess-1",
                                      .phase = "taxi_in",
                                      .touchdown_fpm = -142.26,
                                      .touchdown_g = 1.236,
                                      .queue_before = 0,
                                      .queue_after = 1,
                                      .persisted = true}),
            "Finish reliability | enqueue event_id=evt-1 session=sess-1 phase=taxi_in touchdown_fpm=-142.3 "
            "touchdown_g=1.24 queue_before=0 queue_after=1 pending_persist=success persisted=1");
  EXPECT_EQ(flight_stop_enqueue_line({.phase = "preflight", .queue_before = 2, .queue_after = 2}),
            "Finish reliability | enqueue event_id=- session=- phase=preflight touchdown_fpm=n/a touchdown_g=n/a "
            "queue_before=2 queue_after=2 pending_persist=failure persisted=0");
}

}  // namespace
}  // namespace flyvane_v2::core
