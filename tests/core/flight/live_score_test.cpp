/*
 * Drives the live score through fake session and window objects, from rule evaluation to log
 * lines, history and panel texts. Each sample goes through the fixture's consume, which builds
 * beacon evidence, evaluates the rules, stores and logs the failures and only then applies the
 * score payload. The later steps read the results stored by the earlier ones, so that order
 * matters. The fakes record what they are given and can be changed in mid-test, which lets a test
 * separate an update that was never offered from one that was refused, and show what a reset
 * forgets.
 */
#include "flyvane_v2/core/flight/live_score.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"
#include "support/flight_core_windows.hpp"
#include "support/rule_results.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;
using test::parse_json;

using FakeSession = test::FakeLiveScoreSession;
using FakeWindow = test::FakeLiveScoreWindow;
using test::EvaluateCall;

using test::failed_rule;

// The gate decision in the evidence is what lets a beacon penalty count. No sequence number or
// time is set here, so the score has to fill them in from the sample.
core::RuleResult confirmed_beacon() {
  core::RuleResult result = failed_rule("taxi_beacon_on", "BEACON_OFF_MOVING_OR_AIR", "taxi_out");
  result.rule_label = "Beacon during taxi";
  result.trigger_evidence = parse_json(R"({"gate_decision":{"penalty_allowed":true,"reasons":[]}})");
  return result;
}

// Session and window are declared before the score because members are built in that order and the
// score is constructed from both. Tests change the fakes afterwards and expect the score to see
// it.
class LiveScoreComponent : public ::testing::Test {
 protected:
  FakeSession session;
  FakeWindow window;
  core::LiveScore score{session, window.port, window, window, window.reads()};
  core::TelemetrySample sample{"msfs", 250.0};

  // The pipeline's rule steps for one sample, in its order.
  void consume(const Json* payload, std::int64_t packet_count = 41) {
    // The evidence comes first because the evaluation takes it as an argument. A null payload
    // still runs the rules; it only brings no score update.
    const Json evidence = score.attach_beacon_rule_evidence(sample, payload, nullptr);
    score.set_latest_rule_results(score.evaluate_local_rule_results(&sample, packet_count, evidence));
    score.remember_failed_rule_results(score.latest_rule_results());
    score.log_local_failed_rule_results(score.latest_rule_results());
    // This step is last because it looks up the event's label and reason in this sample's rule
    // results.
    score.update_live_score_from_raw_payload(payload, &sample, &score.latest_rule_results());
  }
};

TEST_F(LiveScoreComponent, OneSampleRunsTheRulesLogsFailuresAndShowsTheScore) {
  window.debug = true;
  session.active = true;
  session.vertical_candidate = "descent_context";
  window.active_profile = " Fenix ";
  window.results = [] {
    core::RuleResult keeps = failed_rule("taxi_speed_limit", "TAXI_SPEED_OVER_30", "taxi_out");
    // Zero is a real sequence number, so it must be kept and not replaced by the packet count.
    keeps.seq = 0;
    keeps.ts_sec = 249.5;
    return std::vector<core::RuleResult>{confirmed_beacon(), keeps};
  };
  // The payload has no label, reason or time; those seen below come from the matching rule result
  // and the sample.
  const Json payload = parse_json(R"({"score_total":95,"score_delta":-5,"code":"BEACON_OFF_MOVING_OR_AIR","seq":7})");
  consume(&payload);

  ASSERT_EQ(window.evaluations.size(), 1u);
  const EvaluateCall& call = window.evaluations[0];
  EXPECT_EQ(call.phase, core::FlightPhase::TAXI_OUT);
  EXPECT_EQ(call.profile, "fenix");
  EXPECT_TRUE(call.preflight_authoritative);
  // This follows from the session's vertical candidate "descent_context" set above.
  EXPECT_TRUE(call.cruise_pending_descent);
  // Strict evidence over an unknown capability matrix: beacon penalties stay withheld.
  EXPECT_EQ(call.evidence.at("strict"), true);
  EXPECT_EQ(compact_text(call.evidence.at("sensor")), "{}");

  const std::vector<core::RuleResult>& latest = score.latest_rule_results();
  ASSERT_EQ(latest.size(), 2u);
  // The beacon result had neither value, so it gets packet count 41 and sample time 250.0. The
  // other result keeps its own 0 and 249.5.
  EXPECT_EQ(latest[0].seq, 41);
  EXPECT_EQ(latest[0].ts_sec, 250.0);
  EXPECT_EQ(latest[1].seq, 0);
  EXPECT_EQ(latest[1].ts_sec, 249.5);
  EXPECT_EQ(score.failed_rule_results_history().size(), 2u);
  EXPECT_EQ(score.beacon_rule_diagnostics().size(), 1u);

  // Rule failures are logged before the score update, in the order of the steps in consume. The
  // last line is the one that debug mode adds.
  EXPECT_EQ(window.log, (std::vector<std::string>{
                            "Local SOP rule failed: BEACON_OFF_MOVING_OR_AIR phase=taxi_out reason=failed observed=- "
                            "expected=-",
                            "Local SOP rule failed: TAXI_SPEED_OVER_30 phase=taxi_out reason=failed observed=- expected=-",
                            "MSFS Landing Debug | live score update score_total=95.00 score_delta=-5.00 score_event_seq=7 "
                            "score_event_code=BEACON_OFF_MOVING_OR_AIR score_event_label=Beacon during taxi "
                            "score_event_reason=failed"}));
  ASSERT_EQ(session.applied.size(), 1u);
  EXPECT_EQ(session.applied[0].score_event_ts, 250.0);
  ASSERT_TRUE(window.panel);
  EXPECT_EQ(window.panel->total, "95.0");
  EXPECT_EQ(window.panel->last_event, "Beacon during taxi (-5.0) - failed [phase=taxi_out]");

  // The same failures on the next sample are not logged again; the point carries them.
  window.log.clear();
  // With debug off and no payload, the repeated failures are all that could still be logged.
  window.debug = false;
  consume(nullptr);
  EXPECT_EQ(window.log.size(), 0u);
  const Json current = score.current_failed_rule_result_mappings();
  ASSERT_EQ(current.size(), 2u);
  EXPECT_EQ(current.at(0).at("rule_code"), "TAXI_SPEED_OVER_30");  // the earlier time first
  EXPECT_EQ(current.at(1).at("rule_code"), "BEACON_OFF_MOVING_OR_AIR");
  EXPECT_EQ(score.current_visible_sop_events().size(), 2u);
}

TEST_F(LiveScoreComponent, AnUnconfirmedBeaconPenaltyChangesNothing) {
  window.debug = true;
  // No rule result confirms this beacon code, so the update is dropped before it reaches the
  // session. Debug is on, so an empty log also shows that no update was reported.
  const Json payload = parse_json(R"({"score_total":95,"score_delta":-5,"code":"BEACON_OFF_ENGINE_START","seq":3})");
  consume(&payload);
  EXPECT_TRUE(session.applied.empty());
  EXPECT_TRUE(score.live_score_history().empty());
  EXPECT_FALSE(window.panel);
  EXPECT_TRUE(window.log.empty());

  // A refused (older) update is not remembered either.
  session.refuse = true;
  // A strobe code needs no such confirmation, so this update does get as far as the session, which
  // refuses it.
  const Json strobe = parse_json(R"({"score_delta":-5,"code":"STROBE_OFF_AIRBORNE","seq":1})");
  consume(&strobe);
  // The fake records the update even when it refuses it, so a count of 1 proves that the session
  // was asked.
  EXPECT_EQ(session.applied.size(), 1u);
  EXPECT_TRUE(score.live_score_history().empty());
  EXPECT_TRUE(window.log.empty());
}

// The history's merged rows are kept between asks: the panel and the visible list read as
// they would from the history itself after each new event and after a reset.
TEST_F(LiveScoreComponent, ThePanelAndTheVisibleListFollowEachChangeOfTheHistory) {
  namespace ls = core::live_score;
  window.results = [] { return std::vector<core::RuleResult>{failed_rule("x", "TAXI_SPEED_OVER_30", "taxi_out")}; };
  // The expected texts are worked out afresh from the history, then compared with what the score
  // gives from its kept rows. A stale row would show up as a difference.
  const auto expect_from_history = [&](std::size_t events) {
    ASSERT_EQ(score.live_score_history().size(), events);
    // The window holds the texts it was last given, so the panel has to be refreshed before it is
    // read.
    score.refresh_flight_score_panel();
    ASSERT_TRUE(window.panel);
    EXPECT_EQ(*window.panel, ls::score_panel_texts(session.live_score_total(), session.live_score_last_event(),
                                                   score.live_score_history()));
    Json expected = Json::array();
    for (Json& row : ls::current_visible_sop_events(score.live_score_history(), score.current_failed_rule_results(),
                                                    false)) {
      expected.push_back(std::move(row));
    }
    EXPECT_EQ(compact_text(score.current_visible_sop_events()), compact_text(expected));
  };
  // Codes and sequence numbers differ, so each update adds one event and the history grows by one
  // each time.
  const char* updates[] = {R"({"score_total":95,"score_delta":-5,"code":"TAXI_SPEED_OVER_30","seq":1})",
                           R"({"score_total":90,"score_delta":-5,"code":"STROBE_OFF_AIRBORNE","seq":2})",
                           R"({"score_total":88,"score_delta":-2,"code":"LANDING_LIGHTS_OFF","seq":3})"};
  std::size_t events = 0;
  for (const char* update : updates) {
    const Json payload = parse_json(update);
    consume(&payload);
    expect_from_history(++events);
  }
  EXPECT_GE(window.panel->recent.size(), 3 * std::string_view("- ").size());
  // Rows kept from the three events must go as well, or the panel would still show them over an
  // empty history.
  score.reset_live_score_history();
  expect_from_history(0);
}

TEST_F(LiveScoreComponent, RulePhaseAndProfile) {
  // The detected phase is trimmed and compared without regard to case, so " Parked " runs the
  // shutdown rules.
  session.detected = " Parked ";
  consume(nullptr);
  ASSERT_EQ(window.evaluations.size(), 1u);
  EXPECT_EQ(window.evaluations[0].phase, core::FlightPhase::SHUTDOWN);
  EXPECT_EQ(window.evaluations[0].profile, "default");
  // No rules run for these phases, nor when no phase is detected. The count therefore stays at 1
  // after four more samples.
  for (const char* none : {"liftoff", "takeoff_roll", ""}) {
    session.detected = none;
    consume(nullptr);
  }
  session.detected.reset();
  consume(nullptr);
  EXPECT_EQ(window.evaluations.size(), 1u);

  // MSFS "default" with a payload whose detection says GA runs the GA rules.
  window.payload = std::make_shared<const Json>(parse_json(R"({"title":"C172"})"));
  // The profile is unknown, so the family "ga" decides. The same payload outside MSFS stays on
  // "default", as checked next.
  window.detection = parse_json(R"({"detected_profile":"unknown","detected_aircraft_family":"ga"})");
  EXPECT_EQ(score.effective_rule_profile_name(), "base_ga");
  window.msfs = false;
  EXPECT_EQ(score.effective_rule_profile_name(), "default");
  // A profile name that cannot be found gives a null pointer, so callers must check before using
  // it.
  window.active_profile = "missing";
  EXPECT_EQ(score.load_active_rule_profile(), nullptr);
  window.active_profile = "cessna";
  EXPECT_TRUE(score.uses_ga_landing_only_policy());
}

TEST_F(LiveScoreComponent, FailuresAreLoggedOncePerTypeAndSessionAndCounted) {
  // Both failures are raised on each sample. The counters reach 2 while the log keeps one line per
  // type, and the line names the thrown type, not its base class logic_error.
  window.results = []() -> std::vector<core::RuleResult> { throw std::invalid_argument("broken rule"); };
  window.identity_failure = [] { throw std::logic_error("identity"); };
  consume(nullptr);
  consume(nullptr);
  EXPECT_EQ(window.log, (std::vector<std::string>{"Beacon rule evidence build failed safely: logic_error",
                                                  "Local SOP rule evaluation failed safely: invalid_argument"}));
  EXPECT_EQ(score.rule_evaluation_failures(), 2u);
  EXPECT_EQ(score.beacon_evidence_failures(), 2u);
  EXPECT_TRUE(score.latest_rule_results().empty());
  // Failed evidence does not stop the evaluation: the rules still run and are told the error
  // through the evidence.
  EXPECT_EQ(window.evaluations.back().evidence.at("evidence_build_error"), "logic_error");

  window.log.clear();
  // The reset also forgets which failure types were logged, so the next sample writes both lines
  // again.
  score.reset_live_score_history();
  consume(nullptr);
  EXPECT_EQ(window.log.size(), 2u);
}

TEST_F(LiveScoreComponent, DispatchLogAndFinish) {
  window.results = [] { return std::vector<core::RuleResult>{failed_rule("x", "TAXI_SPEED_OVER_30", "taxi_out")}; };
  consume(nullptr);
  window.log.clear();
  // No score update was sent, so the one visible event comes from the failed rule alone.
  const Json visible = score.current_visible_sop_events();
  const Json rules = score.current_failed_rule_result_mappings();
  // The second identical call adds no line. The finish line below is written by
  // finish_sop_metadata itself, although its codes and counts are the same.
  score.log_sop_dispatch_state("telemetry", visible, rules);
  score.log_sop_dispatch_state("telemetry", visible, rules);
  const Json finish = score.finish_sop_metadata();
  EXPECT_EQ(window.log,
            (std::vector<std::string>{
                "SOP dispatch telemetry: phase=taxi_out visible_count=1 visible_codes=TAXI_SPEED_OVER_30 rule_count=1 "
                "rule_codes=TAXI_SPEED_OVER_30",
                "SOP dispatch finish: phase=taxi_out visible_count=1 visible_codes=TAXI_SPEED_OVER_30 rule_count=1 "
                "rule_codes=TAXI_SPEED_OVER_30"}));
  EXPECT_EQ(test::keys_of(finish), (std::vector<std::string>{"rule_results", "sop_violations"}));

  window.active_profile = "cessna";  // a GA rule profile: no visible violations
  EXPECT_EQ(compact_text(score.current_visible_sop_events()), "[]");
}

TEST_F(LiveScoreComponent, TheResetEmptiesEverythingAndResetsTheEngine) {
  window.results = [] { return std::vector<core::RuleResult>{confirmed_beacon()}; };
  const Json payload = parse_json(R"({"score_total":90,"score_delta":-5,"code":"BEACON_OFF_MOVING_OR_AIR","seq":2})");
  consume(&payload);
  score.log_sop_dispatch_state("telemetry", Json::array(), Json::array());
  // Without an event in the history first, finding it empty after the reset would prove nothing.
  ASSERT_FALSE(score.live_score_history().empty());
  // The panel takes its total from the session, so the test clears it here to get "-" after the
  // reset.
  session.total.reset();
  window.log.clear();
  score.reset_live_score_history();
  EXPECT_TRUE(score.live_score_history().empty());
  EXPECT_TRUE(score.latest_rule_results().empty());
  EXPECT_TRUE(score.failed_rule_results_history().empty());
  EXPECT_TRUE(score.beacon_rule_diagnostics().empty());
  EXPECT_EQ(window.engine_resets, 1);
  EXPECT_EQ(*window.panel, (core::live_score::ScorePanelTexts{"-", "No score events yet.", "No recent score events."}));
  // After the reset the same failures and the same dispatch state are written again.
  consume(&payload);
  score.log_sop_dispatch_state("telemetry", Json::array(), Json::array());
  // One line is the rule failure and the other the dispatch state. Both were written before the
  // reset and would otherwise be held back as repeats.
  EXPECT_EQ(window.log.size(), 2u);

  window.engine = false;  // without an engine the reset still empties and refreshes
  // Clearing the panel first means that finding one afterwards proves the reset refreshed it.
  window.panel.reset();
  score.reset_live_score_history();
  EXPECT_EQ(window.engine_resets, 1);
  EXPECT_TRUE(window.panel);
  // Without an engine the evaluation returns no results instead of failing.
  EXPECT_TRUE(score.evaluate_local_rule_results(&sample, 1, Json::object()).empty());
}

}  // namespace
}  // namespace flyvane_v2::launcher
