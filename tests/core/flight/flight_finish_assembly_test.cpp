// The assembly's pure rules over a real session runtime: the touchdown figures a decision
// lets through, the flags and lists added to the sanitised metadata, the log and debug
// lines, and the minimal finish.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/rules/live_score_failed_rules.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/flight/flight_finish_assembly.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

TEST(FlightFinishAssembly, TouchdownArgumentsNeedLandingEligibilityAndBothCoordinates) {
  struct Row {
    bool landing_eligible;
    std::optional<double> lon;
    const char* expected;  // first_fpm, max_g, bounces, touchdown
  };
  const std::vector<Row> rows = {
      {true, 8.55, R"([-142.5,1.31,0,{"lat":47.46,"lon":8.55}])"},
      {true, std::nullopt, R"([-142.5,1.31,0,null])"},
      {false, 8.55, R"([null,null,0,null])"},
  };
  for (const Row& row : rows) {
    core::SessionTelemetryRuntimeState runtime;
    runtime.touchdown_fpm = -142.5;
    runtime.touchdown_g = 1.31;
    runtime.touchdown_lat = 47.46;
    runtime.touchdown_lon = row.lon;
    const FinishTouchdownArguments got = finish_touchdown_arguments(runtime, row.landing_eligible);
    EXPECT_EQ(test::compact_text(Json::array({to_json_value(got.first_fpm), to_json_value(got.max_g), got.bounces,
                                              to_json_value(got.touchdown)})),
              row.expected);
  }
  EXPECT_TRUE(finish_landing_eligible(std::nullopt));
  EXPECT_TRUE(finish_scoring_eligible(std::nullopt));
}

TEST(FlightFinishAssembly, AdditionsKeepOnlyMappingsAndRuleResultsAndSkipEmptyLists) {
  const std::vector<Json> history = {test::parse_json(R"({"score_event_code": "A"})"), Json("not a mapping"),
                                     Json(3), test::parse_json(R"({"score_event_code": "B"})")};
  const Json visible = test::parse_json(R"([{"code": "TAXI_SPEED"}])");
  auto remembered = std::make_shared<core::live_score::RememberedRuleResult>();
  remembered->mapping = test::parse_json(R"({"rule_code": "TAXI_SPEED"})");
  const std::vector<core::live_score::RuleResultPtr> rules = {nullptr, remembered};
  Json metadata = test::parse_json(R"({"phase": "taxi_in"})");
  add_finish_metadata_additions(metadata, FinishMetadataAdditions{
                                              .finish_initiated_by = " landing_auto_finish ",
                                              .auto_finished = true,
                                              .user_confirmed_finish_on_close = false,
                                              .live_score_history = &history,
                                              .visible_sop_events = &visible,
                                              .finish_rule_results = &rules,
                                          });
  EXPECT_EQ(test::compact_text(metadata),
            R"({"phase":"taxi_in","finish_initiated_by":"landing_auto_finish","auto_finished":true,)"
            R"("score_events":[{"score_event_code":"A"},{"score_event_code":"B"}],)"
            R"("sop_violations":[{"code":"TAXI_SPEED"}],"rule_results":[{"rule_code":"TAXI_SPEED"}]})");

  // Nothing to add: no flags and no empty lists.
  const std::vector<Json> no_history;
  const Json no_visible = Json::array();
  const std::vector<core::live_score::RuleResultPtr> no_rules;
  Json bare = Json::object();
  add_finish_metadata_additions(bare, FinishMetadataAdditions{.finish_initiated_by = std::nullopt,
                                                              .auto_finished = std::nullopt,
                                                              .user_confirmed_finish_on_close = false,
                                                              .live_score_history = &no_history,
                                                              .visible_sop_events = &no_visible,
                                                              .finish_rule_results = &no_rules});
  EXPECT_EQ(test::compact_text(bare), "{}");
}

TEST(FlightFinishAssembly, TerminalLandingEvidenceLineReadsTheEvidenceAsItComes) {
  EXPECT_EQ(terminal_landing_evidence_line(test::parse_json(
                R"({"touchdown_detected": true, "touchdown_ts": 1234.5, "touchdown_fpm": -142.46, "touchdown_g": 1.3,)"
                R"( "position_present": 1, "confirmed_airborne": false, "final_phase": "taxi_in",)"
                R"( "integrity_confidence": "", "touchdown_metric_unavailable_reasons": {"touchdown_g": "no_sample"}})")),
            "Terminal landing evidence | touchdown_detected=True touchdown_ts=1234.500 touchdown_fpm=-142.5 "
            "touchdown_g=1.300 position_present=True airborne_confirmed=False final_phase=taxi_in "
            "integrity_confidence=- touchdown_fpm_unavailable_reason=- touchdown_g_unavailable_reason=no_sample");
  // Missing entries and reasons that are no mapping.
  EXPECT_EQ(terminal_landing_evidence_line(
                test::parse_json(R"({"touchdown_fpm": "fast", "touchdown_metric_unavailable_reasons": ["x"]})")),
            "Terminal landing evidence | touchdown_detected=False touchdown_ts=n/a touchdown_fpm=n/a "
            "touchdown_g=n/a position_present=False airborne_confirmed=False final_phase=- integrity_confidence=- "
            "touchdown_fpm_unavailable_reason=- touchdown_g_unavailable_reason=-");
}

TEST(FlightFinishAssembly, MsfsDebugLinesShowTheFinishAsSentAndWarnOfAnApproachWithoutTouchdown) {
  core::SessionTelemetryRuntimeState runtime;
  runtime.detected_phase = "approach";
  core::FlightFinishedPayload payload;
  payload.event_type = "flight_finished";
  payload.session_id = "sess-\u00e9";
  payload.flight_id = "F-1";
  payload.duration_seconds = 61.0;
  EXPECT_EQ(test::compact_text(Json(msfs_landing_finish_debug_lines(runtime, "sess-1", payload))),
            R"(["MSFS Landing Debug | first_fpm before send session=sess-1 phase=approach touchdown_detected=False )"
            R"(touchdown_transition=False first_fpm=n/a touchdown_g=n/a",)"
            R"("MSFS Landing Debug | flight-finished payload sent: {\"event_type\": \"flight_finished\", )"
            R"(\"session_id\": \"sess-\\u00e9\", \"flight_id\": \"F-1\", \"first_fpm\": null, \"max_g\": null, )"
            R"(\"duration_seconds\": 61.0, \"phase\": \"approach\"}",)"
            R"("MSFS Landing Debug | finish requested while phase=approach and first_fpm is empty. Check )"
            R"(on_ground/wow telemetry and touchdown transition logs."])");
  runtime.touchdown_fpm = -120.0;
  EXPECT_EQ(msfs_landing_finish_debug_lines(runtime, "sess-1", payload).size(), 2U);
}

TEST(FlightFinishAssembly, MinimalFinishCarriesTheIdsDurationAndTheError) {
  const core::EventPayloadBuilder builder("flyvane_v2.desktop.2.4.147");
  FlightFinishAssemblyInputs inputs;
  inputs.active_session_id = "sess-1";
  const core::FlightFinishedPayload got = minimal_flight_finished_payload(builder, inputs, 42.0, "runtime_error: boom");
  EXPECT_EQ(test::compact_text(Json::array({to_json_value(got.session_id), to_json_value(got.flight_id),
                                            to_json_value(got.duration_seconds), to_json_value(got.flight_outcome),
                                            got.metadata})),
            R"(["sess-1","flight",42.0,null,{"finish_assembly_error":"runtime_error: boom"}])");
  // The same stop gives the same event id, so a resend is recognised as one finish.
  EXPECT_EQ(got.event_id, minimal_flight_finished_payload(builder, inputs, 42.0, "runtime_error: boom").event_id);
}

}  // namespace
}  // namespace flyvane_v2::launcher
