/*
 * Checks how a finished flight's inputs become a success result, a report address and a
 * meaningful-report verdict. The result tests start from one accepted set of inputs, change a
 * field or two, build the result and compare text, with "none" standing for a refusal. The address
 * tests call the free functions directly with a base and an id, and the last test reads parsed
 * JSON documents. The fixed clock keeps the expected timestamp constant, and no test depends on
 * another having run.
 */
#include "flyvane_v2/core/debrief/postflight_debrief.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

// Seconds since the Unix epoch, equal to 2026-12-19T18:00:00Z. The full-text expectation in the
// first test spells out that time, so the two must change together.
const iso_time::SystemTime kAt = iso_time::SystemTime(std::chrono::seconds(1797703200));

// Baseline that builds successfully as it stands, so a refusal in a table row comes from that
// row's change. The accepted time, report address and legacy outcome are left unset: the clock
// then supplies the time and server_url the report address. Ids are Json values so that rows can
// swap in numbers as well as strings.
TerminalSuccessInputs accepted_inputs() {
  return TerminalSuccessInputs{.session_id = Json("sess-1"),
                               .client_flight_id = Json("fl-1"),
                               .backend_flight_id = Json("42"),
                               .authoritative_outcome = Json("completed"),
                               .acceptance_status = Json("accepted"),
                               .terminal_event_id = Json("ev-1"),
                               .server_url = "https://api.example.test/base",
                               .clock = [] { return kAt; }};
}

// Every field of a result, in one line, or "none".
std::string described(const std::optional<TerminalSuccessResult>& result) {
  if (!result) return "none";
  // The snapshot only says whether a report address is present, so the address itself is appended,
  // followed by the legacy outcome, with "-" when there is none.
  return pyjson::dumps(result->diagnostic_snapshot()) + " " + result->report_url + " " +
         result->legacy_session_outcome.value_or("-");
}

TEST(TerminalSuccessResultTest, InputsAreNormalisedOrRefused) {
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas below capture nothing; one with a
    // capture would not convert.
    void (*change)(TerminalSuccessInputs&);
    const char* expected;  // the changed field of the snapshot, or "none"
  };
  // Acceptance status and outcome are trimmed and lowercased before matching, and both duplicate
  // forms collapse to accepted_existing. Backend ids must be positive whole numbers and come out
  // as canonical decimal text, so " 0042 " gives "42" while 0, 12.5 and "12abc" are refused. A
  // blank client id becomes null, but a blank session or event id refuses the whole result. The
  // legacy outcome gets no trimming or case folding: " ground_only" and "GROUND_ONLY" are both
  // refused.
  const Case cases[] = {
      {"duplicate in capitals", [](auto& in) { in.acceptance_status = Json("  DUPLICATE "); },
       R"("acceptance_status": "accepted_existing")"},
      {"already completed", [](auto& in) { in.acceptance_status = Json("already_completed"); },
       R"("acceptance_status": "accepted_existing")"},
      {"Accepted", [](auto& in) { in.acceptance_status = Json("Accepted"); }, R"("acceptance_status": "accepted")"},
      {"rejected", [](auto& in) { in.acceptance_status = Json("rejected"); }, "none"},
      {"processing", [](auto& in) { in.acceptance_status = Json("processing"); }, "none"},
      {"no acceptance", [](auto& in) { in.acceptance_status = Json(""); }, "none"},
      {"id 0042", [](auto& in) { in.backend_flight_id = Json(" 0042 "); }, R"("backend_flight_id": "42")"},
      {"id +7", [](auto& in) { in.backend_flight_id = Json("+7"); }, R"("backend_flight_id": "7")"},
      {"integer id", [](auto& in) { in.backend_flight_id = Json(42); }, R"("backend_flight_id": "42")"},
      {"id 0", [](auto& in) { in.backend_flight_id = Json(0); }, "none"},
      {"id -3", [](auto& in) { in.backend_flight_id = Json("-3"); }, "none"},
      {"id 12.5", [](auto& in) { in.backend_flight_id = Json(12.5); }, "none"},
      {"id 12abc", [](auto& in) { in.backend_flight_id = Json("12abc"); }, "none"},
      {"id empty", [](auto& in) { in.backend_flight_id = Json(""); }, "none"},
      {"blank session", [](auto& in) { in.session_id = Json("   "); }, "none"},
      {"blank event", [](auto& in) { in.terminal_event_id = Json("\t"); }, "none"},
      {"blank client id", [](auto& in) { in.client_flight_id = Json("  "); }, R"("client_flight_id": null)"},
      {"Crashed", [](auto& in) { in.authoritative_outcome = Json(" Crashed "); },
       R"("authoritative_outcome": "crashed")"},
      {"ground_only outcome", [](auto& in) { in.authoritative_outcome = Json("ground_only"); }, "none"},
      {"unknown outcome", [](auto& in) { in.authoritative_outcome = Json("unknown"); }, "none"},
      {"legacy with completed", [](auto& in) { in.legacy_session_outcome = "ground_only"; }, "none"},
      {"legacy completed", [](auto& in) { in.authoritative_outcome = Json("aborted"); in.legacy_session_outcome = "completed"; },
       "none"},
      {"legacy blank", [](auto& in) { in.authoritative_outcome = Json("aborted"); in.legacy_session_outcome = " ground_only"; },
       "none"},
      {"legacy capitals", [](auto& in) { in.authoritative_outcome = Json("aborted"); in.legacy_session_outcome = "GROUND_ONLY"; },
       "none"},
      {"given time", [](auto& in) { in.accepted_at_utc = "  yesterday noon "; }, R"("accepted_at_utc": "yesterday noon")"},
  };
  for (const Case& c : cases) {
    // Fresh inputs for each row, so one row's change cannot leak into the next.
    TerminalSuccessInputs inputs = accepted_inputs();
    c.change(inputs);
    const std::string text = described(build_terminal_success_result(inputs));
    // Converted to std::string because comparing two const char pointers would compare addresses.
    // Refusals need an exact match; other rows only look for their fragment, which "none" can
    // never contain.
    if (std::string(c.expected) == "none") {
      EXPECT_EQ(text, "none") << c.name;
    } else {
      EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << ": " << text;
    }
  }

  // The whole text for the unchanged baseline, which also pins the key order of the snapshot, the
  // starting browser state "ready" and the "/base" path kept in the report address.
  EXPECT_EQ(described(build_terminal_success_result(accepted_inputs())),
            R"({"session_id": "sess-1", "client_flight_id": "fl-1", "backend_flight_id": "42", "authoritative_outcome": "completed", "acceptance_status": "accepted", "terminal_event_id": "ev-1", "accepted_at_utc": "2026-12-19T18:00:00Z", "browser_state": "ready", "report_url_present": true} https://api.example.test/base/flight/42?source=v2 -)");
  // The one accepted legacy combination here: ground_only beside aborted. The table above shows
  // the same legacy value refused beside completed.
  TerminalSuccessInputs legacy = accepted_inputs();
  legacy.authoritative_outcome = Json("aborted");
  legacy.legacy_session_outcome = "ground_only";
  const auto kept = build_terminal_success_result(legacy);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->legacy_session_outcome, "ground_only");
  EXPECT_FALSE(kept->accepted_existing());
}

TEST(TerminalSuccessResultTest, ReportAddressComesFromTheBackendOrACleanServerAddress) {
  struct Case {
    std::optional<std::string> server_url;
    std::optional<std::string> report_url;
    const char* expected;
  };
  const Case cases[] = {
      {"https://api.example.test/base///", std::nullopt, "https://api.example.test/base/flight/42?source=v2"},
      {"http://host:8080", std::nullopt, "http://host:8080/flight/42?source=v2"},
      {"https://user:pw@host", std::nullopt, "none"},
      {"https://@host", std::nullopt, "none"},
      {"https://host/?q=1", std::nullopt, "none"},
      {"https://host/#top", std::nullopt, "none"},
      {"ftp://host", std::nullopt, "none"},
      {"host:8080", std::nullopt, "none"},
      {"https://", std::nullopt, "none"},
      {std::nullopt, std::nullopt, "none"},
      {"not a url", "https://reports.other.test/f/42?x=1", "https://reports.other.test/f/42?x=1"},
      {std::nullopt, " HTTPS://reports.other.test/f/42 ", "HTTPS://reports.other.test/f/42"},
      {"https://host", "https://reports.other.test/f/42#frag", "none"},
      {"https://host", "https://me@reports.other.test/f/42", "none"},
      {"https://host", "ftp://reports.other.test/f/42", "none"},
      {"https://host", "/flight/42", "none"},
      // No host, or a port that is no number: nothing a browser opens.
      {"https://:8080", std::nullopt, "none"},
      {"https://host", "https://:8080/f/42", "none"},
      {"https://host", "https://:reports.other.test/f/42", "none"},
      {"https://host", "https://reports.other.test:x8/f/42", "none"},
      {"https://host", "https://reports.other.test:/f/42", "https://reports.other.test:/f/42"},
      {"https://host", "https://[::1]:8443/f/42", "https://[::1]:8443/f/42"},
  };
  for (const Case& c : cases) {
    TerminalSuccessInputs inputs = accepted_inputs();
    inputs.server_url = c.server_url;
    inputs.report_url = c.report_url;
    const auto result = build_terminal_success_result(inputs);
    // With a std::string on one side, the comparison is by content, not by pointer.
    EXPECT_EQ(result ? result->report_url : std::string("none"), c.expected)
        << c.server_url.value_or("(absent)") << " / " << c.report_url.value_or("(absent)");
  }
}

// The setter takes either an enum value, which cannot fail, or text, which returns an error when
// it names no member. An empty return therefore means success.
TEST(TerminalSuccessResultTest, BrowserStateMovesOnlyToAMemberText) {
  auto result = build_terminal_success_result(accepted_inputs());
  ASSERT_TRUE(result.has_value());
  result->set_browser_state(TerminalBrowserState::SCHEDULED);
  EXPECT_EQ(result->browser_state, TerminalBrowserState::SCHEDULED);
  EXPECT_FALSE(result->set_browser_state("succeeded").has_value());
  EXPECT_EQ(result->browser_state, TerminalBrowserState::SUCCEEDED);
  // Matching is exact, so "Failed" with a capital is refused like an unknown word. The state must
  // still be SUCCEEDED after each attempt: a refused text changes nothing.
  for (const char* bad : {"Failed", "opened", ""}) {
    const auto error = result->set_browser_state(bad);
    ASSERT_TRUE(error.has_value()) << bad;
    EXPECT_EQ(error->kind_name, "ValueError");
    EXPECT_EQ(result->browser_state, TerminalBrowserState::SUCCEEDED);
  }
  EXPECT_EQ(pyjson::dumps(result->diagnostic_snapshot()["browser_state"]), R"("succeeded")");
}

// Opening needs the flag, a non-blank session id and a source that reads "v2" after trimming and
// lowercasing.
TEST(PostflightReportAddressTest, OpeningDecision) {
  EXPECT_FALSE(should_open_postflight_debrief(false, Json("s")));
  EXPECT_FALSE(should_open_postflight_debrief(true, Json("   ")));
  EXPECT_TRUE(should_open_postflight_debrief(true, Json("s")));
  EXPECT_TRUE(should_open_postflight_debrief(true, Json("s"), " V2 "));
  EXPECT_FALSE(should_open_postflight_debrief(true, Json("s"), "v1"));
  // Passing no value explicitly differs from omitting the argument: the omitted form above opens,
  // this one does not.
  EXPECT_FALSE(should_open_postflight_debrief(true, Json("s"), std::nullopt));
  EXPECT_FALSE(should_open_postflight_debrief(true, Json("s"), ""));
}

TEST(PostflightReportAddressTest, AddressesEncodeTheIdAndNeedABase) {
  struct Case {
    std::optional<std::string> base;
    Json id;
    const char* report;
  };
  // Spaces and trailing slashes are stripped from the base before the path is added, so "///" ends
  // up empty and yields no address. Ids are percent-encoded byte by byte in UTF-8, with "/" left
  // alone: "a b?c/d" becomes "a%20b%3Fc/d". Unlike the server address of a success result, the
  // base needs no scheme, as "h.test:8080" shows.
  const Case cases[] = {
      {"https://h.test/", Json("abc"), "https://h.test/flight/abc?source=v2"},
      {"https://h.test///", Json("abc"), "https://h.test/flight/abc?source=v2"},
      {" https://h.test/app ", Json(42), "https://h.test/app/flight/42?source=v2"},
      {"https://h.test", Json("a b?c/d"), "https://h.test/flight/a%20b%3Fc/d?source=v2"},
      {"https://h.test", Json("\xc3\xa9-_.~"), "https://h.test/flight/%C3%A9-_.~?source=v2"},
      {"h.test:8080", Json("x"), "h.test:8080/flight/x?source=v2"},
      {std::nullopt, Json("x"), "none"},
      {"", Json("x"), "none"},
      {"   ", Json("x"), "none"},
      {"///", Json("x"), "none"},
      {"https://h.test", Json("  "), "none"},
  };
  for (const Case& c : cases) {
    const auto report = build_postflight_report_url(c.base, c.id);
    EXPECT_EQ(report.value_or("none"), c.report) << c.base.value_or("(absent)");
  }
  // The source is encoded like the id, so "v 2" becomes "v%202".
  EXPECT_EQ(build_postflight_detail_api_url("https://h.test/", Json("s 1"), "v 2").value_or("none"),
            "https://h.test/api/public/flight/s%201?source=v%202");
  // A default-constructed Json is null, which counts as a missing id.
  EXPECT_FALSE(build_postflight_detail_api_url("https://h.test", Json()).has_value());
}

TEST(PostflightReportAddressTest, SessionPartAndMeaningfulReport) {
  struct Case {
    const char* document;
    const char* session_part;
    bool meaningful;
  };
  // When "session" is an object, that object is the session part; otherwise the whole document is,
  // and a document that is no object gives "{}". Zero, false, null and empty containers do not
  // make a report meaningful, whereas a grade label or the text "stable" does. In the last row the
  // filled "debrief" sits beside a session object and does not count.
  const Case cases[] = {
      {"null", "{}", false},
      {"[1]", "{}", false},
      {R"("text")", "{}", false},
      {"{}", "{}", false},
      {R"({"session": {"landing_grade_label": "B"}})", R"({"landing_grade_label": "B"})", true},
      {R"({"session": null, "landing_grade": 0, "debrief": {}})", R"({"session": null, "landing_grade": 0, "debrief": {}})",
       false},
      {R"({"session": "x", "stable_approach": false, "landing_assessment": []})",
       R"({"session": "x", "stable_approach": false, "landing_assessment": []})", false},
      {R"({"session": [1], "stable_approach_result": "stable"})", R"({"session": [1], "stable_approach_result": "stable"})",
       true},
      {R"({"debrief": {"a": 1}, "session": {"id": 1}})", R"({"id": 1})", false},
  };
  for (const Case& c : cases) {
    const Json document = parse_json(c.document);
    EXPECT_EQ(pyjson::dumps(extract_session_payload(document)), c.session_part) << c.document;
    EXPECT_EQ(has_meaningful_postflight_report(document), c.meaningful) << c.document;
  }
  const Json document = parse_json(R"({"session": {"id": 1}})");
  // Comparing addresses proves that a reference into the document is returned, not a copy. The
  // document must therefore outlive the returned reference, which is why it is a named variable
  // here.
  EXPECT_EQ(&extract_session_payload(document), &document["session"]);
}

}  // namespace
}  // namespace flyvane_v2::core
