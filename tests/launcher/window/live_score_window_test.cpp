// Score updates and rule results fed through the live score component into the real window:
// the Flight page's "Live Score / Penalties" card and the Logs page show them. Pictures of
// both go to the screenshots folder of the build for a person to look at.
#include <cstdlib>
#include <filesystem>

#include "../../core/session/session_runtime_access.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"
#include "support/rule_results.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

// Where xwd or convert is not on the PATH this returns without a picture and without failing, so
// the tests' other checks still count on such a machine. Where both exist, a capture that fails or
// leaves no PNG is a test failure. The stem goes into the shell command between single quotes, so
// neither the folder nor the name may contain one.
void screenshot(tk::Interp& root, const std::string& name) {
  if (std::system("command -v xwd >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") != 0) return;
  const std::filesystem::path folder = FLYVANE_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  const std::string stem = (folder / name).string();
  // The steps are chained with &&, so each runs only after the one before it succeeded, and the
  // exit status of the whole tells whether every step worked. The raw dump is removed only once it
  // has been converted.
  const std::string command = "xwd -silent -id " + root.call({"winfo", "id", "."}) + " -out '" + stem +
                              ".xwd' && convert '" + stem + ".xwd' '" + stem + ".png' && rm -f '" + stem + ".xwd'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_TRUE(std::filesystem::exists(stem + ".png"));
}

// Fills the shared test result with the texts expected later: label, reason and observed/expected
// go into the score row, and all of these but the label into the "Local SOP rule failed" log line.
core::RuleResult failed_rule(std::string name, std::string code, std::string phase, std::string reason) {
  core::RuleResult result = test::failed_rule(std::move(name), std::move(code), std::move(phase));
  result.rule_label = "Strobe off in climb";
  result.reason = std::move(reason);
  result.observed = "OFF";
  result.expected = "ON";
  return result;
}

TEST(LiveScoreWindow, TheScoreCardAndTheLogShowWhatTheComponentWasFed) {
  test::WindowScope scope;
  scope.env.set("FLYVANE_V2_EFB_BACKGROUND_PATH", std::nullopt);
  scope.env.set("FLYVANE_V2_LOGO_PATH", std::nullopt);
  tk::Interp root;
  CockpitLauncherUI window(root, scope.bootstrap(), {}, test::window_collaborators());
  root.call({"wm", "geometry", ".", "1280x800+0+0"});
  EXPECT_EQ(test::window_var(root, "flight_score_total_var"), "-");
  EXPECT_EQ(test::window_var(root, "flight_score_last_event_var"), "No score events yet.");
  EXPECT_EQ(test::window_var(root, "flight_score_recent_var"), "No recent score events.");

  core::FlightSessionCore& score = window._flight_session_core();
  core::TelemetrySample sample("msfs", 120.0);
  const std::vector<core::RuleResult> failures{
      failed_rule("takeoff_strobe_on", "STROBE_OFF_AIRBORNE", "climb", "Strobe OFF after departure")};
  // The latest results are set first because the next two calls, and the second score update, read
  // them back through latest_rule_results().
  score.set_latest_rule_results(failures);
  score.remember_failed_rule_results(score.latest_rule_results());
  score.log_local_failed_rule_results(score.latest_rule_results());
  const Json first = test::parse_json(
      R"({"score_total":97,"score_delta":-3,"score_event_code":"TAXI_SPEED_OVER_30","score_event_label":"Taxi speed above 30 kt",)"
      R"("score_event_phase":"taxi_out","score_event_observed":"34 kt","score_event_expected":"30 kt","score_event_seq":1})");
  // No rule results are passed here, so the row can only come from the payload's own fields. With
  // no reason given, "34 kt vs 30 kt" stands in its place as well as in the brackets.
  score.update_live_score_from_raw_payload(&first, sample, {});
  // This payload has the nested form and its event carries only code, delta and seq. The label,
  // reason, phase and OFF/ON values of the expected row come from the failed rule with the same
  // code, STROBE_OFF_AIRBORNE.
  const Json second = test::parse_json(
      R"({"live_score":{"total_score":92,"events":[{"code":"STROBE_OFF_AIRBORNE","delta":-5,"seq":2}]}})");
  score.update_live_score_from_raw_payload(&second, sample, score.latest_rule_results());
  score.log_sop_dispatch_state(score.current_visible_sop_events(), score.current_failed_rule_results());

  // The total is the payload's 92, which is also 97 - 5, shown with one decimal.
  EXPECT_EQ(test::window_var(root, "flight_score_total_var"), "92.0");
  EXPECT_EQ(test::window_var(root, "flight_score_last_event_var"),
            "Strobe off in climb (-5.0) - Strobe OFF after departure [phase=climb | OFF vs ON]");
  // The newest event comes first: seq 2 stands above seq 1.
  EXPECT_EQ(test::window_var(root, "flight_score_recent_var"),
            "- Strobe off in climb (-5.0) - Strobe OFF after departure [phase=climb | OFF vs ON]\n"
            "- Taxi speed above 30 kt (-3.0) - 34 kt vs 30 kt [phase=taxi_out | 34 kt vs 30 kt]");
  EXPECT_TRUE(test::has_line(window,
                             "Local SOP rule failed: STROBE_OFF_AIRBORNE phase=climb reason=Strobe OFF after departure "
                             "observed=OFF expected=ON"));
  EXPECT_TRUE(test::has_line(window,
                             "SOP dispatch telemetry: phase=preflight visible_count=2 "
                             "visible_codes=STROBE_OFF_AIRBORNE,TAXI_SPEED_OVER_30 rule_count=1 "
                             "rule_codes=STROBE_OFF_AIRBORNE"));

  window.show_page("flight");
  test::run_tk_for(root, 150);
  // Tk draws in its event loop, so pending events are handled before the picture is taken; the
  // same is done again after the scroll.
  root.call({"update"});
  // The card sits below the fold: scroll the page to it.
  const std::optional<std::string> canvas = window.window_kit()->active_scroll_canvas();
  // An assertion, because the canvas path is dereferenced next.
  ASSERT_TRUE(canvas);
  root.call({*canvas, "yview", "moveto", "0.37"});
  root.call({"update"});
  screenshot(root, "live_score_flight_card");
  window.show_page("logs");
  test::run_tk_for(root, 150);
  root.call({"update"});
  screenshot(root, "live_score_logs");

  // A session boundary empties the card again.
  window._flight_session_core().session_runtime()->deactivate();
  // The runtime is deactivated before the history is reset, and the card then shows the same
  // placeholders as a newly built window.
  score.reset_live_score_history();
  EXPECT_EQ(test::window_var(root, "flight_score_total_var"), "-");
  EXPECT_EQ(test::window_var(root, "flight_score_recent_var"), "No recent score events.");
}

// The tick's runtime summary redraws the score card from the runtime, so the card shows the
// total the runtime holds now, also one that changed without an update of the component.
TEST(LiveScoreWindow, TheRuntimeSummaryRefreshShowsTheRuntimesCurrentTotal) {
  test::WindowScope scope;
  tk::Interp root;
  CockpitLauncherUI window(root, scope.bootstrap(), {}, test::window_collaborators());
  core::TelemetrySample sample("msfs", 120.0);
  const Json update = test::parse_json(R"({"score_total":97,"score_event_code":"TAXI_SPEED_OVER_30","score_event_seq":1})");
  window._flight_session_core().update_live_score_from_raw_payload(&update, sample, {});
  // Fixes the starting point: without 97.0 on the card, the later 88.5 would not prove that the
  // refresh changed it.
  ASSERT_EQ(test::window_var(root, "flight_score_total_var"), "97.0");

  // Writes the total straight into the runtime's state, past the component, so only the refresh
  // below can bring 88.5 to the card.
  core::SessionRuntimeTestAccess::live_score(*window._flight_session_core().session_runtime()).live_score_total = 88.5;
  window._refresh_runtime_summary();
  EXPECT_EQ(test::window_var(root, "flight_score_total_var"), "88.5");
  window._flight_session_core().session_runtime()->activate("sess-2", "F-2");  // a new session holds no score yet
  window._refresh_runtime_summary();
  EXPECT_EQ(test::window_var(root, "flight_score_total_var"), "-");
}

}  // namespace
}  // namespace flyvane_v2::launcher
