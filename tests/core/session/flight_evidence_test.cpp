/*
 * Pins how a flight evidence bundle is assembled from session inputs and then shrunk to a
 * character budget. Small builders make log lines, numbered lists and an oversized bundle; these
 * feed the summary picker, the size measure and the fitting ladder directly. BuildFixture instead
 * drives the whole build, where redaction, id seeding, fallbacks and fitting act together. Many
 * checks compare compact JSON text or key sequences, so the order in which keys are written is
 * part of what is tested. Fitting checks take their budgets from the measured size of an earlier
 * result, which ties them to the size function.
 */
#include "flyvane_v2/core/session/flight_evidence.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::compact_text;
using test::keys_of;
using test::parse_json;
using Lines = std::vector<std::string>;

// 32 lowercase hex digits. Both the length and the case are deliberate, as the same digits in
// capitals are refused further down.
constexpr std::string_view kAggregate = "0123456789abcdef0123456789abcdef";

// Builds one line of a nine-part summary. Part 1 carries the overall callback figures in front of
// the aggregate, while the other parts carry tick figures behind the part number. The total is
// text so that a case can write a wrong one such as 3/10.
std::string summary_line(int part, std::string_view aggregate = kAggregate, std::string_view total = "9") {
  // The profiler's own form behind the log panel's time stamp.
  const std::string head = part == 1 ? "callbacks=120 slow_callbacks=2 total_avg_ms=1.5 total_max_ms=9.0 " : "";
  const std::string tail = part == 1 ? "" : " tick_avg_ms=0.4 tick_max_ms=3.1 dominant_counts=tick:7";
  // The modulo keeps the seconds at two digits: part 10, used for a bad line, is stamped 12:00:00
  // and not 12:00:010.
  return "[12:00:0" + std::to_string(part % 10) + "] client_runtime_stage_summary " + head + "aggregate=" +
         std::string(aggregate) + " part=" + std::to_string(part) + "/" + std::string(total) + tail;
}

// Parts 1 to 9 in ascending order under one aggregate, the shape the picker accepts. Index i
// therefore holds part i + 1, which the cases that alter a single line rely on.
Lines summary(std::string_view aggregate = kAggregate) {
  Lines out;
  for (int part = 1; part <= 9; ++part) out.push_back(summary_line(part, aggregate));
  return out;
}

// Ends every line with a newline, the last included, so text can be appended without gluing it to
// the final line.
std::string joined(const Lines& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

Json numbered(std::string_view stem, int count) {
  Json out = Json::array();
  for (int i = 1; i <= count; ++i) out.push_back(std::string(stem) + std::to_string(i));
  return out;
}

// Covers two independent readers of optional text settings. Both take an unset value, which must
// behave like a blank one.
TEST(FlightEvidenceSwitchTest, UploadSwitchAndBudgetReadTheEnvironmentValue) {
  struct SwitchCase {
    std::optional<std::string_view> value;
    bool enabled;
  };
  // Upload is on unless the value says no: 0, false, off and no count after trimming and ignoring
  // case. Other text leaves it on, even "disabled", so a mistyped opt-out has no effect.
  for (const auto& c : {SwitchCase{std::nullopt, true}, SwitchCase{"", true}, SwitchCase{"1", true},
                        SwitchCase{"yes", true}, SwitchCase{"disabled", true}, SwitchCase{"0", false},
                        SwitchCase{"False", false}, SwitchCase{"FALSE", false}, SwitchCase{"  off ", false},
                        SwitchCase{"NO", false}}) {
    EXPECT_EQ(flight_evidence_upload_enabled(c.value), c.enabled) << c.value.value_or("<unset>");
  }
  struct BudgetCase {
    std::optional<std::string_view> value;
    int budget;
  };
  // Text that is not a whole number gives 100000, while a whole number is clamped to 4096..110000.
  // So "-5" rises to 4096, but "12.5" and "0x2000" take the default. One underscore between digits
  // is accepted and two are not. A number too large for an int still clamps to the top instead of
  // counting as unreadable.
  for (const auto& c : {BudgetCase{std::nullopt, 100000}, BudgetCase{"  ", 100000}, BudgetCase{"5000", 5000},
                        BudgetCase{"1000", 4096}, BudgetCase{"200000", 110000}, BudgetCase{"-5", 4096},
                        BudgetCase{" 7000 ", 7000}, BudgetCase{"12.5", 100000}, BudgetCase{"abc", 100000},
                        BudgetCase{"0x2000", 100000}, BudgetCase{"8_000", 8000}, BudgetCase{"8__000", 100000},
                        BudgetCase{"+6000", 6000}, BudgetCase{"99999999999999999999999", 110000}}) {
    EXPECT_EQ(flight_evidence_max_total_chars(c.value), c.budget) << c.value.value_or("<unset>");
  }
}

// The budget is counted in this measure, so its spacing and escaping decide which rung of the
// ladder a bundle stops at.
TEST(FlightEvidenceSizeTest, MeasureIsTheAsciiJsonTextWithBlankSeparators) {
  // A null value measures as an empty object, two characters, and not as the four of "null".
  EXPECT_EQ(flight_evidence_encoded_chars(Json()), 2u);
  const Json value = parse_json(R"({"a": [1, 2.5, null], "b": "\u00e9", "c": "\ud83d\ude00"})");
  // Being a raw string, this keeps the backslash escapes as typed, whereas parsing the same text
  // decodes them. Equal sizes therefore show that the measure escapes again: the emoji counts as a
  // surrogate pair of 12 characters, not as its four UTF-8 bytes.
  const std::string text = R"({"a": [1, 2.5, null], "b": "\u00e9", "c": "\ud83d\ude00"})";
  EXPECT_EQ(flight_evidence_encoded_chars(value), text.size());
  // One é is six characters, as its escape.
  EXPECT_EQ(flight_evidence_encoded_chars(Json{{"k", "\xc3\xa9"}}) - flight_evidence_encoded_chars(Json{{"k", ""}}), 6u);
}

// Selection is all or nothing: the picker returns nine lines or an empty list, never a partial
// summary. It looks at marked lines only, so unmarked text before or after them does no harm.
TEST(FlightEvidenceStageSummaryTest, OnlyTheLastNineMarkedLinesFormingOneSummaryAreSelected) {
  const Lines complete = summary();
  EXPECT_EQ(runtime_stage_summary_lines("noise\n" + joined(complete) + "later line\n"), complete);
  // Other line boundaries split too.
  std::string separated;
  // The expected lines carry no trailing carriage return, so CRLF has to be consumed as one
  // boundary.
  for (const auto& line : complete) separated += line + "\r\n";
  EXPECT_EQ(runtime_stage_summary_lines(separated), complete);

  Lines older_first = complete;
  // Ten marked lines now exist. The stray part 9 with a foreign aggregate is the oldest and falls
  // outside the last nine, so it cannot spoil the set.
  older_first.insert(older_first.begin(), summary_line(9, "ffffffffffffffffffffffffffffffff"));
  EXPECT_EQ(runtime_stage_summary_lines(joined(older_first)), complete);

  // Each of the following variants breaks one condition of an otherwise complete summary. Here
  // part 9 is absent.
  Lines eight(complete.begin(), complete.end() - 1);
  Lines two_ids = complete;
  // Index 4 is part 5, so the numbering stays right and only the shared aggregate is broken.
  two_ids[4] = summary_line(5, "ffffffffffffffffffffffffffffffff");
  Lines part_ten = complete;
  // The last line now reads part=10/9, leaving nine marked lines but no part 9.
  part_ten[8] = summary_line(10);
  Lines long_line = complete;
  // Pads part 4 to 401 characters, one over the limit. Its fields are still readable, so length
  // alone rejects it.
  long_line[3] += std::string(401 - long_line[3].size(), 'x');
  Lines upper_hex = summary("0123456789ABCDEF0123456789ABCDEF");
  Lines out_of_nine = complete;
  out_of_nine[2] = summary_line(3, kAggregate, "10");
  Lines glued_word = complete;
  // The marker is there, so the line takes one of the nine places, but "aggregate=" does not start
  // a word and the line cannot be read as a part.
  glued_word[6] = "client_runtime_stage_summary xaggregate=" + std::string(kAggregate) + " part=7/9";
  Lines followed_by_incomplete = complete;
  // This newer marked line shifts the window to parts 2 to 9 plus a foreign part 1. The picker
  // does not go back to the complete summary just before it.
  followed_by_incomplete.push_back(summary_line(1, "ffffffffffffffffffffffffffffffff"));
  for (const Lines& broken : {eight, two_ids, part_ten, long_line, upper_hex, out_of_nine, glued_word,
                              followed_by_incomplete}) {
    EXPECT_EQ(runtime_stage_summary_lines(joined(broken)), Lines{}) << joined(broken);
  }
  // A line of exactly 400 characters still counts.
  Lines at_limit = complete;
  at_limit[3] += std::string(400 - at_limit[3].size(), 'x');
  EXPECT_EQ(runtime_stage_summary_lines(joined(at_limit)), at_limit);
}

// A bundle with every list long enough for each rung of the ladder to show.
Json bulky_bundle(const Json& log_tail) {
  // The log tail is a parameter because the tests differ in whether it holds a stage summary and
  // how far from the end that lies.
  Json body = Json::object();
  body["schema"] = FLIGHT_EVIDENCE_SCHEMA;
  body["bundle_meta"] = parse_json(R"({"generated_at_utc": "2026-05-04T10:20:30+00:00", "finish_event_id": "f1"})");
  // The session id is blank on purpose, to exercise the fallback to the envelope. The flight id
  // differs from the envelope's "F-top", so a check can tell which level a value came from.
  body["session"] = parse_json(R"({"session_id": "", "flight_id": "F-1", "phase_snapshot": {"big": "x"}})");
  body["runtime_state"] = Json::object();
  body["runtime_state"]["touchdown_fpm"] = -180.5;
  body["runtime_state"]["touchdown_g"] = 1.21;
  // Large enough to weigh on the budget, yet small enough to fit in 4096 characters together with
  // the nine summary lines.
  body["runtime_state"]["terminal_landing_evidence"] = Json{{"detail", std::string(1500, 'e')}};
  body["runtime_state"]["landing_attempts"] = numbered("attempt ", 20);
  body["runtime_state"]["failed_rule_results"] = Json::array();
  for (const auto& rule : numbered("rule ", 80)) {
    // The 300 extra characters make these entries the bulk of the bundle: cutting 80 rules to 30
    // alone frees more than 15000 characters.
    body["runtime_state"]["failed_rule_results"].push_back(rule.get<std::string>() + std::string(300, 'r'));
  }
  body["runtime_state"]["score_events_tail"] = numbered("event ", 30);
  body["warnings_and_errors"] = numbered("warning ", 80);
  body["log_tail"] = log_tail;
  // Padding, so that emptying `versions` in the second step visibly saves space.
  body["versions"] = Json{{"app", std::string(500, 'v')}};
  Json envelope = Json::object();
  envelope["event_type"] = "flight-evidence";
  envelope["session_id"] = "S-1";
  envelope["flight_id"] = "F-top";
  envelope["payload"] = std::move(body);
  return envelope;
}

// Each budget is one character below the size of the previous result, which forces exactly one
// more rung. Every call starts again from the full bundle, so a result shows the steps added up
// and not one fit applied to another.
TEST(FlightEvidenceFitTest, EachRungStopsAsSoonAsTheBundleFits) {
  const Json bundle = bulky_bundle(numbered("log line ", 220));
  const std::string before = compact_text(bundle);
  const auto size = static_cast<int>(flight_evidence_encoded_chars(bundle));

  // The budget is inclusive: a bundle of exactly that size comes back untouched.
  EXPECT_EQ(fit_flight_evidence_payload_size(bundle, size), bundle);

  const Json trimmed = fit_flight_evidence_payload_size(bundle, size - 1);
  const Json& body = trimmed["payload"];
  EXPECT_EQ(body["log_tail"].size(), 80u);
  // Lists are cut from the front, so the newest entries survive: 220 - 80 + 1 = 141.
  EXPECT_EQ(body["log_tail"][0], "log line 141");
  EXPECT_EQ(body["warnings_and_errors"].size(), 40u);
  EXPECT_EQ(body["runtime_state"]["failed_rule_results"].size(), 30u);
  EXPECT_EQ(body["runtime_state"]["score_events_tail"].size(), 12u);
  EXPECT_EQ(body["runtime_state"]["landing_attempts"].size(), 20u);  // step 2 not reached

  const auto after_trim = static_cast<int>(flight_evidence_encoded_chars(trimmed));
  const Json dropped = fit_flight_evidence_payload_size(bundle, after_trim - 1);
  // A present snapshot is replaced by a marker instead of being removed, so a reader can tell it
  // was cut. The list sizes of the first step stay as they were.
  EXPECT_EQ(compact_text(dropped["payload"]["session"]["phase_snapshot"]), R"({"truncated":true})");
  EXPECT_EQ(compact_text(dropped["payload"]["versions"]), "{}");
  EXPECT_EQ(dropped["payload"]["runtime_state"]["landing_attempts"].size(), 0u);
  EXPECT_EQ(dropped["payload"]["log_tail"].size(), 80u);

  const auto after_drop = static_cast<int>(flight_evidence_encoded_chars(dropped));
  // The third step tightens the same four lists again, on top of what the second step emptied.
  const Json harder = fit_flight_evidence_payload_size(bundle, after_drop - 1);
  EXPECT_EQ(harder["payload"]["log_tail"].size(), 20u);
  EXPECT_EQ(harder["payload"]["warnings_and_errors"].size(), 10u);
  EXPECT_EQ(harder["payload"]["runtime_state"]["failed_rule_results"].size(), 8u);
  EXPECT_EQ(harder["payload"]["runtime_state"]["score_events_tail"].size(), 4u);
  // Shortening lists does not set this flag. It appears only once the body is replaced by the
  // minimal one.
  EXPECT_FALSE(harder["payload"]["bundle_meta"].contains("payload_truncated"));

  EXPECT_EQ(compact_text(bundle), before);  // the input never changes
}

TEST(FlightEvidenceFitTest, MinimalBodyKeepsIdentityTouchdownAndARecentStageSummary) {
  // With 100 plain lines, nine summary lines and one trailing line, the summary lies within the
  // last 20 entries even though it is not at the very end.
  Json tail = numbered("log line ", 100);
  for (const auto& line : summary()) tail.push_back(line);
  tail.push_back("after the summary");
  // List cutting cannot reach 4096 here: eight rules of over 300 characters, 1500 characters of
  // landing evidence and about 1300 of summary lines exceed it. Rebuilt with only the essentials,
  // the body fits with the evidence still in place.
  const Json minimal = fit_flight_evidence_payload_size(bulky_bundle(tail), 4096);
  const Json& body = minimal["payload"];
  EXPECT_EQ(keys_of(body), (Lines{"schema", "bundle_meta", "session", "runtime_state", "log_tail"}));
  EXPECT_EQ(compact_text(body["bundle_meta"]),
            R"({"generated_at_utc":"2026-05-04T10:20:30+00:00","finish_event_id":"f1","payload_truncated":true})");
  // An empty session id falls back to the envelope's; a present one stays.
  EXPECT_EQ(compact_text(body["session"]), R"({"session_id":"S-1","flight_id":"F-1"})");
  EXPECT_EQ(keys_of(body["runtime_state"]), (Lines{"touchdown_fpm", "touchdown_g", "terminal_landing_evidence"}));
  // The minimal log tail holds the summary alone; even the newer line after it is dropped.
  EXPECT_EQ(body["log_tail"], Json(summary()));
  EXPECT_EQ(minimal["flight_id"], "F-top");  // the envelope is never reduced

  // A summary older than the last 20 lines is not kept; a budget the minimal body still
  // exceeds costs the landing evidence, and the bundle goes out over the budget.
  Json old_summary = Json(summary());
  // 25 newer lines push all nine parts out of the last 20, which are "later 6" to "later 25". The
  // log_tail key is then left out entirely, not written empty.
  for (const auto& line : numbered("later ", 25)) old_summary.push_back(line);
  const Json over = fit_flight_evidence_payload_size(bulky_bundle(old_summary), 100);
  EXPECT_EQ(keys_of(over["payload"]), (Lines{"schema", "bundle_meta", "session", "runtime_state"}));
  EXPECT_EQ(compact_text(over["payload"]["runtime_state"]), R"({"touchdown_fpm":-180.5,"touchdown_g":1.21})");
  // The budget is a goal and not a guarantee: callers can receive a larger bundle when even the
  // smallest body does not fit.
  EXPECT_GT(flight_evidence_encoded_chars(over), 100u);
}

TEST(FlightEvidenceFitTest, MissingPiecesAreWrittenEmptyAndANullSnapshotStaysNull) {
  // The 5000 characters sit under a key that no list step touches, so only the minimal body, built
  // from known keys, gets rid of them. Neither level holds ids, which leaves both as null.
  Json bare = parse_json(R"({"payload": {"session": {"phase_snapshot": null}, "big": ")" + std::string(5000, 'b') +
                         R"("}})");
  const Json fitted = fit_flight_evidence_payload_size(bare, 4096);
  EXPECT_EQ(compact_text(fitted["payload"]),
            R"({"schema":"flyvane_v2.flight_evidence.v1","bundle_meta":{"payload_truncated":true},)"
            R"("session":{"session_id":null,"flight_id":null},"runtime_state":{"touchdown_fpm":null,"touchdown_g":null}})");

  // Without the minimal rung: the trimmed lists appear, a null snapshot stays null and an
  // absent one is not added.
  for (const char* session : {R"({"phase_snapshot": null})", "{}"}) {
    // Both sessions run through the same two budgets, which shows that null and absent are kept
    // apart all the way down.
    Json small = Json::object();
    small["payload"] = Json{{"session", parse_json(session)}, {"log_tail", numbered("line ", 100)}};
    const Json first = fit_flight_evidence_payload_size(small, static_cast<int>(flight_evidence_encoded_chars(small)) - 1);
    EXPECT_EQ(keys_of(first["payload"]), (Lines{"session", "log_tail", "warnings_and_errors", "runtime_state"}));
    EXPECT_EQ(compact_text(first["payload"]["runtime_state"]), R"({"failed_rule_results":[],"score_events_tail":[]})");
    // The second step has nothing to save here and even adds an empty `versions`, so the budget is
    // still missed and the third step cuts the log to 20.
    const Json third = fit_flight_evidence_payload_size(small, static_cast<int>(flight_evidence_encoded_chars(first)) - 1);
    EXPECT_EQ(compact_text(third["payload"]["session"]), compact_text(parse_json(session)));
    EXPECT_EQ(compact_text(third["payload"]["versions"]), "{}");
    EXPECT_EQ(third["payload"]["log_tail"].size(), 20u);
  }
  // A null bundle comes back as an empty object, in line with its measured size of two.
  EXPECT_EQ(compact_text(fit_flight_evidence_payload_size(Json(), 10)), "{}");
}

// The snapshot takes a reader function instead of the readings, so that it can contain a failure
// inside the read. No reading and an exception both give an empty object.
TEST(FlightEvidenceFacilityDataTest, SnapshotBoundsRequestsAndTransitionsAndSurvivesABrokenCollector) {
  EXPECT_EQ(compact_text(flight_evidence_facilitydata_snapshot([] { return std::nullopt; })), "{}");
  EXPECT_EQ(compact_text(flight_evidence_facilitydata_snapshot(
                []() -> std::optional<FacilityDataCollectorReadings> { throw std::runtime_error("collector gone"); })),
            "{}");

  FacilityDataCollectorReadings readings;
  readings.diagnostics = "not a mapping";
  // Ten requests go in and the last two are not mappings. Two come out, n 7 and 8, and the list is
  // written behind "state" although it came first in the input.
  readings.lifecycle_summary = parse_json(R"({"requests": [{"n": 1}, {"n": 2}, {"n": 3}, {"n": 4}, {"n": 5},
      {"n": 6}, {"n": 7}, {"n": 8}, "x", 9], "state": "idle"})");
  readings.lifecycle_transitions = Json::array();
  // 20 transitions are cut to the latest 16, so the first one kept is 20 - 16 + 1 = 5.
  for (int i = 1; i <= 20; ++i) readings.lifecycle_transitions.push_back(Json{{"t", i}});
  const Json snapshot = flight_evidence_facilitydata_snapshot([&] { return readings; });
  EXPECT_EQ(keys_of(snapshot), (Lines{"schema", "authority", "authority_used", "request_limit", "transition_limit",
                                      "collector", "lifecycle", "transitions"}));
  EXPECT_EQ(compact_text(snapshot["collector"]), "{}");
  EXPECT_EQ(compact_text(snapshot["lifecycle"]), R"({"state":"idle","requests":[{"n":7},{"n":8}]})");
  EXPECT_EQ(snapshot["transitions"].size(), 16u);
  EXPECT_EQ(snapshot["transitions"][0]["t"], 5);
}

// A complete set of inputs with a known result, which each test then alters before building. The
// inputs hold pointers into this object, so it must outlive every build, and a copy would still
// point at the original's members.
struct BuildFixture {
  std::vector<RuleResult> rules;
  // Padded with blanks to show that the id is trimmed before it is reported and used as the seed.
  Json finish = Json{{"event_id", "  evt_finish_1 "}};
  FlightEvidenceInputs inputs;

  BuildFixture() {
    rules.push_back(RuleResult{.name = "passed_rule", .passed = true});
    rules.push_back(RuleResult{.name = "failed_rule", .passed = false});
    inputs.session_id = "S-1";
    inputs.flight_id = "F-1";
    inputs.profile_name = "  A320 ";
    inputs.runtime_detection = parse_json(R"({"aircraft_identity": {"title": "A320"}, "sensor_capabilities": ["g"]})");
    // A pointer to the member, so a test that later assigns f.finish changes what the next build
    // sees without setting this again.
    inputs.finish_mapping = &finish;
    inputs.finish_dispatch_status = "accepted";
    // A fixed clock, so the generated time stamp can be compared as constant text.
    inputs.now = std::chrono::system_clock::time_point(std::chrono::seconds(1777890030));
    // The second line holds both a secret and the word "warning", so it lands in the log tail and
    // in the warnings and must be masked in each.
    inputs.log_text = "start\nAuthorization: Bearer sk-abcdef1234567890 warning\n";
    inputs.client_version = " 2.1.0 ";
    inputs.settings_sim_mode = "xplane";
    inputs.runtime.detected_phase = "landing";
    inputs.runtime.phase_debug_snapshot = Json{{"phase", "landing"}};
    inputs.runtime.touchdown_fpm = -150.0;
    inputs.finish_rule_results = &rules;
    // Reduces a rule result to its name, which keeps the expected text short and shows which
    // results were passed on.
    inputs.rule_result_to_mapping = [](const RuleResult& r) { return Json{{"name", r.name}}; };
    inputs.live_score_history = parse_json(R"([{"e": 1}, "not a mapping", {"e": 2}])");
    // Echoes the profile it receives, so the test can see that the normalised name is handed over
    // and not the raw "  A320 ".
    inputs.versions_payload = [](std::string_view profile) { return Json{{"profile", profile}}; };
  }
};

TEST(FlightEvidenceBuildTest, EnvelopeAndBodyCarryTheFlightInTheirOrder) {
  BuildFixture f;
  const Json bundle = build_flight_evidence_payload(f.inputs);
  EXPECT_EQ(keys_of(bundle), (Lines{"event_type", "event_timestamp", "event_id", "session_id", "flight_id", "sim",
                                    "client_version", "payload"}));
  const Json& body = bundle["payload"];
  EXPECT_EQ(keys_of(body), (Lines{"schema", "bundle_meta", "session", "profile_context", "simbrief_context",
                                  "last_fetched_simbrief", "runtime_state", "msfs_facilitydata", "warnings_and_errors",
                                  "log_tail", "versions"}));
  // Null session and flight ids give the same event id although the inputs carry S-1 and F-1: once
  // a finish event id exists, it alone is the seed.
  EXPECT_EQ(bundle["event_id"], flight_evidence_event_id("evt_finish_1", Json(), Json()));
  EXPECT_EQ(bundle["event_id"].get<std::string>().size(), std::string("evt_evidence_").size() + 24);
  // The detected identity has a title but no simulator, so the setting supplies the value.
  EXPECT_EQ(bundle["sim"], "xplane");
  EXPECT_EQ(bundle["client_version"], "2.1.0");
  EXPECT_EQ(compact_text(body["bundle_meta"]),
            R"({"generated_at_utc":"2026-05-04T10:20:30+00:00","finish_event_id":"evt_finish_1","finish_dispatch_status":"accepted"})");
  EXPECT_EQ(compact_text(body["session"]),
            R"({"session_id":"S-1","flight_id":"F-1","phase":"landing","phase_snapshot":{"phase":"landing"},)"
            R"("aircraft_identity":{"title":"A320"},"identity_history":[]})");
  EXPECT_EQ(body["profile_context"]["selected_profile"], "a320");
  EXPECT_EQ(compact_text(body["versions"]), R"({"profile":"a320"})");
  // With nothing fetched, the block is still written in full, with a null status and false flags.
  EXPECT_EQ(compact_text(body["last_fetched_simbrief"]),
            R"({"status":null,"ofp_id_present":false,"belongs_to_completed_session":false})");
  EXPECT_EQ(keys_of(body["simbrief_context"]).size(), 11u);
  const Json& state = body["runtime_state"];
  EXPECT_EQ(keys_of(state).size(), 14u);
  // passed_rule is filtered out before the mapping function's output reaches the bundle.
  EXPECT_EQ(compact_text(state["failed_rule_results"]), R"([{"name":"failed_rule"}])");
  // The text entry in the history is skipped, and the mappings around it keep their order.
  EXPECT_EQ(compact_text(state["score_events_tail"]), R"([{"e":1},{"e":2}])");
  EXPECT_EQ(compact_text(state["terminal_landing_evidence"]), "{}");
  EXPECT_EQ(compact_text(body["msfs_facilitydata"]), "{}");

  // The secret in the log panel is masked in both lists.
  EXPECT_EQ(body["log_tail"].size(), 2u);
  EXPECT_EQ(body["log_tail"][1].get<std::string>().find("sk-abcdef"), std::string::npos);
  // The expected entry is taken from the log tail, so both lists must hold the same masked text.
  // "start" has no warning word and stays out.
  EXPECT_EQ(body["warnings_and_errors"], Json::array({body["log_tail"][1]}));
}

TEST(FlightEvidenceBuildTest, EventIdSeedProfileAndSimulatorFallBackInOrder) {
  BuildFixture f;
  // The pointer in the inputs stays set but now leads to a null value, which must act like a
  // finish event without an id.
  f.finish = Json();
  f.inputs.profile_name = "   ";
  f.inputs.settings_sim_mode.reset();
  f.inputs.client_version = Json();
  f.inputs.runtime_detection = Json();
  const Json first = build_flight_evidence_payload(f.inputs);
  EXPECT_EQ(first["event_id"], flight_evidence_event_id("", "S-1", "F-1"));
  // A second build from unchanged inputs repeats the id, so the id does not depend on anything
  // random.
  EXPECT_EQ(first["event_id"], build_flight_evidence_payload(f.inputs)["event_id"]);
  EXPECT_NE(flight_evidence_event_id("", "S-1", "F-1"), flight_evidence_event_id("", "S-1", Json()));
  // Absent and empty ids both turn into "-", joined by a colon. The seed is then "-:-", and
  // passing that text as the finish id gives the same result whatever the other two arguments are.
  EXPECT_EQ(flight_evidence_event_id("", Json(), ""), flight_evidence_event_id("-:-", "x", "y"));
  EXPECT_EQ(first["payload"]["bundle_meta"]["finish_event_id"], Json());
  EXPECT_EQ(first["payload"]["profile_context"]["selected_profile"], "default");
  EXPECT_EQ(first["sim"], Json());
  EXPECT_EQ(first["client_version"], Json());
  EXPECT_EQ(flight_evidence_selected_profile(Json()), "default");

  // The canonical identity wins over the detection and its simulator over the settings.
  f.inputs.settings_sim_mode = "xplane";
  // Runtime detection is still null here, so the simulator can only come from this snapshot, ahead
  // of the "xplane" set above.
  f.inputs.canonical_snapshot = parse_json(
      R"({"session_aircraft_identity": {"simulator": "msfs"}, "session_identity_history": [{"at": 1}]})");
  const Json canonical = build_flight_evidence_payload(f.inputs);
  EXPECT_EQ(canonical["sim"], "msfs");
  EXPECT_EQ(compact_text(canonical["payload"]["session"]["identity_history"]), R"([{"at":1}])");
}

TEST(FlightEvidenceBuildTest, FinishStageSummaryEndsTheRedactedLogTailOnce) {
  BuildFixture f;
  const Lines lines = summary();
  // The panel holds only parts 1 to 3, scattered between ordinary lines. They have to be taken out
  // before the full summary is appended, or those parts would show up twice.
  f.inputs.log_text = lines[0] + "\n" + lines[1] + "\nError: send failed\nWarn about token=hunter2secret\n" + lines[2] +
                      "\nplain\n";
  // The finish event's log holds all nine parts. Its other lines, the authorization line among
  // them, are not carried into the tail.
  f.finish =
      Json{{"metadata", Json{{"technical_log", "before\n" + joined(lines) + "Authorization: Bearer abcdefgh12345678\n"}}}};
  const Json body = build_flight_evidence_payload(f.inputs)["payload"];
  // Three remaining panel lines plus nine parts. The masked line is read back from the result
  // because its exact replacement text is not fixed here; the check below makes sure the secret is
  // gone.
  Json expected_tail = Json::array({"Error: send failed", body["log_tail"][1], "plain"});
  for (const auto& line : lines) expected_tail.push_back(line);
  EXPECT_EQ(body["log_tail"], expected_tail);
  EXPECT_EQ(body["log_tail"][1].get<std::string>().find("hunter2secret"), std::string::npos);
  EXPECT_EQ(body["warnings_and_errors"], Json::array({"Error: send failed", body["log_tail"][1]}));

  // An incomplete summary leaves the plain panel tail.
  f.finish = Json{{"metadata", Json{{"technical_log", joined(Lines(lines.begin(), lines.end() - 1))}}}};
  const Json plain = build_flight_evidence_payload(f.inputs)["payload"];
  EXPECT_EQ(plain["log_tail"].size(), 6u);
  EXPECT_EQ(plain["log_tail"][0], lines[0]);
}

TEST(FlightEvidenceBuildTest, OversizeBundleIsFittedToTheBudget) {
  BuildFixture f;
  std::string log;
  // Each line is close to 400 characters. The first trim leaves 80 log lines and 40 warnings,
  // about 48000 characters; 20 and 10 come to about 12000, so fitting to 20000 ends at the third
  // step.
  for (int i = 0; i < 400; ++i) log += "warning line " + std::to_string(i) + " " + std::string(380, 'w') + "\n";
  f.inputs.log_text = log;
  f.inputs.max_total_chars = 20000;
  const Json bundle = build_flight_evidence_payload(f.inputs);
  EXPECT_LE(flight_evidence_encoded_chars(bundle), 20000u);
  EXPECT_EQ(bundle["payload"]["log_tail"].size(), 20u);
  // The last entry is the newest line, so the cut took the oldest ones.
  EXPECT_EQ(bundle["payload"]["log_tail"][19].get<std::string>().substr(0, 16), "warning line 399");
}

}  // namespace
}  // namespace flyvane_v2::core
