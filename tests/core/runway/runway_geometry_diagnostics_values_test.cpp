/*
 * Pins how loose JSON is turned into bounded text, tokens, trees and upload bodies, and how the
 * answer to an upload is read back. Inputs are mostly parsed from literals and run through one
 * helper at a time. Results are often compared as compact text, which fixes key order and number
 * format as well as values. The tests share no state, so they can run in any order, and
 * table-driven ones put the input in a trace so a failing row can be identified.
 */
#include "flyvane_v2/core/runway/runway_geometry_diagnostics_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flyvane_v2/core/runway/runway_geometry_diagnostics.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::runway_geometry_diagnostics::values {
namespace {

using test::compact_text;
using test::parse_json;

TEST(RunwayDiagnosticValues, TextAndIcaoRules) {
  // Null, false and zero count as no text, so a numeric 0 gives an empty string while 12 gives
  // "12".
  EXPECT_EQ(text(Json(), 5), "");
  EXPECT_EQ(text(Json(false), 5), "");
  EXPECT_EQ(text(Json(0), 5), "");
  // Trimming comes before the length cut: cutting "  abc  " to two characters first would leave
  // only spaces.
  EXPECT_EQ(text(Json("  abc  "), 2), "ab");
  EXPECT_EQ(text(Json(12), 5), "12");
  struct Case {
    Json value;
    const char* expected;
  };
  // Case, spaces and hyphens are normalised before the checks, so "ed-df" passes as EDDF.
  // "X-X-X-X" collapses to XXXX, which has an acceptable length but is still refused, like "zzzz".
  // Two characters are too few and nine too many, while four and eight pass.
  const Case icao_cases[] = {
      {Json(" eddf "), "EDDF"}, {Json("ed-df"), "EDDF"}, {Json("ab"), ""},           {Json("ABCDEFGHI"), ""},
      {Json("zzzz"), ""},       {Json("X-X-X-X"), ""},   {Json(1234), "1234"},      {Json(), ""},
      {Json("x x x x"), ""},    {Json("LSZH1234"), "LSZH1234"},
  };
  for (const Case& c : icao_cases) {
    SCOPED_TRACE(compact_text(c.value));
    EXPECT_EQ(safe_icao(c.value), c.expected);
  }
}

TEST(RunwayDiagnosticValues, ReasonTokenRedactsAndFoldsRuns) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A run of other characters becomes one underscore and none is left at either end: in "a: b / c"
  // both ": " and " / " shrink to "_". A path or mail address replaces the whole reason, so the
  // harmless words around it are lost too.
  const Case cases[] = {
      {"WORKER QUEUE FULL!", "worker_queue_full"},
      {"a: b / c", "a_b_c"},
      {"..-x-..", "x"},
      {"----", ""},
      {R"(failed at C:\Users\pilot\log.txt)", "redacted_failure_detail"},
      {"mail pilot@example.com", "redacted_failure_detail"},
      {"control_send_timeout", "control_send_timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safe_reason_token(std::string_view(c.in)), c.out);
  }
  EXPECT_EQ(safe_reason_token(std::string(300, 'a')).size(), 128u);
  EXPECT_EQ(safe_reason_token(Json()), "");
}

TEST(RunwayDiagnosticValues, TouchdownAndFinalAttemptAreBounded) {
  // The limits are inclusive: 90 and -180 pass, 90.0001 does not. Whole numbers and padded numeric
  // strings come out as floating-point values. One bad or missing coordinate makes the whole
  // result null, and "nan" is refused although common number parsers accept it.
  EXPECT_EQ(compact_text(safe_touchdown(parse_json(R"({"lat":90,"lon":-180})"))), R"({"lat":90.0,"lon":-180.0})");
  EXPECT_EQ(compact_text(safe_touchdown(parse_json(R"({"lat":" 47.5 ","lon":8})"))), R"({"lat":47.5,"lon":8.0})");
  for (const char* bad : {R"({"lat":90.0001,"lon":0})", R"({"lat":1})", R"({"lat":"x","lon":1})", R"({"lat":"nan","lon":1})",
                          "null", "[1,2]"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(safe_touchdown(parse_json(bad)).is_null());
  }
  EXPECT_EQ(compact_text(safe_final_attempt(parse_json(R"({"outcome":"landed","attempt_index":2})"))),
            R"({"outcome":"landed","attempt_id":"2"})");
  // An index of 0 is treated as absent, so it yields an empty id and not "0". An object without
  // usable fields still gives both keys; only null input gives null.
  EXPECT_EQ(compact_text(safe_final_attempt(parse_json(R"({"attempt_index":0})"))), R"({"outcome":"","attempt_id":""})");
  EXPECT_TRUE(safe_final_attempt(Json()).is_null());
}

TEST(RunwayDiagnosticValues, TreeAndLifecycleSanitisersBoundWhatTheyKeep) {
  // Eight nested lists keep their innermost value; nine make it null.
  Json eight = Json::array({1});
  // The start value is already one list deep, so seven wraps make eight levels and one more makes
  // nine.
  for (int i = 0; i < 7; ++i) eight = Json::array({eight});
  Json nine = Json::array({eight});
  // Descends through first elements until it meets a non-list, so it works whether the depth limit
  // kept the number or put null in its place.
  const auto innermost = [](Json value) {
    while (value.is_array()) value = value[0];
    return value;
  };
  EXPECT_EQ(innermost(sanitize_persisted_tree(eight)), 1);
  EXPECT_TRUE(innermost(sanitize_persisted_tree(nine)).is_null());
  Json wide = Json::array();
  for (int i = 0; i < 200; ++i) wide.push_back(i);
  EXPECT_EQ(sanitize_persisted_tree(wide).size(), 128u);
  // Keys that are empty or blank after trimming are dropped with their values, and a string
  // holding a path is replaced by a marker.
  EXPECT_EQ(compact_text(sanitize_persisted_tree(parse_json(R"({"":1,"  ":2,"k":"C:\\Users\\pilot\\x"})"))),
            R"({"k":"[PATH]"})");
  EXPECT_TRUE(sanitize_persisted_tree(Json(std::nan(""))).is_null());

  // The padded key must match after trimming, "other" must be dropped, and a list under a scalar
  // field must be turned into a string. The nested mapping added below has 40 entries, of which 32
  // may remain.
  Json lifecycle = parse_json(R"({"schema":"s"," terminal_outcome ":"done","other":1,"dispatch_call_count":[1,2]})");
  Json nested = Json::object();
  for (int i = 0; i < 40; ++i) nested["k" + std::to_string(i)] = i;
  lifecycle["airport_records_seen"] = nested;
  const Json kept = sanitize_lifecycle_mapping(lifecycle);
  EXPECT_EQ(test::keys_of(kept),
            (std::vector<std::string>{"schema", "terminal_outcome", "dispatch_call_count", "airport_records_seen"}));
  EXPECT_TRUE(kept["dispatch_call_count"].is_string());
  EXPECT_EQ(kept["airport_records_seen"].size(), 32u);
}

TEST(RunwayDiagnosticValues, SourceSanitiserSortsAndStubsAtItsBoundary) {
  // The wrapper around the string takes 8 bytes, so the serialised object is exactly total_bytes
  // long. Arguments below 8 would wrap around, because the type is unsigned.
  const auto source_of = [](std::size_t total_bytes) {
    Json source = Json::object();
    source["x"] = std::string(total_bytes - 8, 'a');  // {"x":"..."}
    return source;
  };
  const std::size_t bound = MAX_REQUEST_BYTES - 4096;
  // A source of exactly the bound is kept whole; one byte more and a stub carrying only a status
  // marker is checked for instead.
  EXPECT_EQ(sanitize_source_result(source_of(bound))->at("x").get_ref<const std::string&>().size(), bound - 8);
  EXPECT_EQ((*sanitize_source_result(source_of(bound + 1)))["source_status"], "oversized_source");
  // Sorting reaches nested objects too, so equal content gives equal text whatever order the keys
  // arrived in.
  EXPECT_EQ(compact_text(*sanitize_source_result(parse_json(R"({"b":1,"a":{"d":1,"c":2}})"))),
            R"({"a":{"c":2,"d":1},"b":1})");
  Json bad = Json::object();
  bad["v"] = std::numeric_limits<double>::infinity();
  // Infinity has no JSON form, so the sanitiser returns no value at all; nulling such numbers
  // first makes the same source acceptable.
  EXPECT_FALSE(sanitize_source_result(bad));
  EXPECT_TRUE(sanitize_source_result(nulled_non_finite(bad)));
}

TEST(RunwayDiagnosticValues, TerminalStatusAndReasonPicks) {
  struct Case {
    const char* source;
    std::optional<std::string> status;
    std::optional<std::string> reason;
    const char* want_status;
    const char* want_reason;
  };
  // Empty optionals mean that status and reason are derived from the source. Zero records still
  // count as success when the source is available. "control_unavailable" splits on its limitation
  // reason: only the missing callback keeps that status, while a send timeout or no reason gives
  // "control_send_failed". A lifecycle outcome outranks the source status, so "Timed Out" wins
  // over "facility_timeout" once folded to a token.
  const Case cases[] = {
      {R"({"source_status":"available","raw_record_count":0})", {}, {}, "success", "available"},
      {R"({"source_status":"control_unavailable","limitation_reason":"control_callback_unavailable"})", {}, {},
       "control_unavailable", "control_callback_unavailable"},
      {R"({"source_status":"control_unavailable","limitation_reason":"control_send_timeout"})", {}, {},
       "control_send_failed", "control_send_timeout"},
      {R"({"source_status":"control_unavailable"})", {}, {}, "control_send_failed", "control_unavailable"},
      {R"({})", {}, {}, "unavailable", "unavailable"},
      {R"({"source_status":"facility_timeout","request_lifecycle":{"terminal_outcome":"Timed Out"}})", {}, {}, "timed_out",
       "timed_out"},
      {R"({})", std::string("WORKER QUEUE FULL!"), std::string("worker_queue_full"), "worker_queue_full",
       "worker_queue_full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const TerminalStatusReason picked = terminal_status_and_reason(parse_json(c.source), c.status, c.reason);
    EXPECT_EQ(picked.status, c.want_status);
    EXPECT_EQ(picked.reason, c.want_reason);
  }
  // The changed arrival context in the second argument overrides the queue state in the first. The
  // two cancelled states below map to no terminal status.
  EXPECT_EQ(terminal_status_for_local_state("worker_queue_full", "arrival_context_changed"), "arrival_context_invalidated");
  EXPECT_FALSE(terminal_status_for_local_state("cancelled_before_control_send", ""));
  EXPECT_FALSE(terminal_status_for_local_state("late_result_grace_cancelled", "collector_closed"));
}

TEST(RunwayDiagnosticValues, TerminalSourceSnapshotSummarisesTheRecord) {
  // The record lacks a plain callback time and has a null terminal time, so the summary must fall
  // back to the malformed-callback time "t2" and the last transition "t9". The rejection reason
  // becomes the callback result and also makes the session match false.
  const Json record = parse_json(
      R"({"request_uuid":"r1","scheduled_at_utc":"t0","control_send_accepted":true,"malformed_callback_observed_at_utc":"t2",)"
      R"("last_callback_rejection_reason":"session_mismatch","terminal_at_utc":null,"last_transition_at_utc":"t9"})");
  const Json snapshot = terminal_source_snapshot(
      parse_json(R"({"source_status":"available","raw_record_count":3,"authority":"kept","terminal_summary":1,"request_lifecycle":{}})"),
      record, "success", "available");
  const Json& summary = snapshot["terminal_summary"];
  EXPECT_EQ(summary.size(), 23u);
  EXPECT_EQ(summary["control_send_result"], "accepted");
  EXPECT_EQ(summary["callback_observed_at_utc"], "t2");
  EXPECT_EQ(summary["terminal_at_utc"], "t9");
  EXPECT_EQ(summary["callback_received"], true);
  EXPECT_EQ(summary["callback_result"], "session_mismatch");
  EXPECT_EQ(summary["session_match"], false);
  EXPECT_EQ(summary["geometry_available"], true);
  // Unrelated source fields survive, but the incoming terminal_summary of 1 is replaced, the
  // lifecycle is removed and raw_records is an empty list despite the count of 3.
  EXPECT_EQ(snapshot["authority"], "kept");
  EXPECT_FALSE(snapshot.contains("request_lifecycle"));
  EXPECT_EQ(snapshot["raw_records"], Json::array());
  EXPECT_EQ(terminal_source_snapshot(parse_json("{}"), parse_json("{}"), "x", "y")["terminal_summary"]["control_send_result"],
            "not_attempted");
  // A count that is not numeric throws instead of being read as zero.
  EXPECT_THROW((void)terminal_source_snapshot(parse_json(R"({"source_status":"available","raw_record_count":"many"})"),
                                              record, "success", "available"),
               std::invalid_argument);
  Json payload = Json::object();
  payload["source_snapshot"] = snapshot;
  EXPECT_TRUE(is_msfs_terminal_upload(payload));
  // Changing the summary's schema alone is enough to stop the payload being recognised.
  payload["source_snapshot"]["terminal_summary"]["schema"] = "other";
  EXPECT_FALSE(is_msfs_terminal_upload(payload));
  EXPECT_FALSE(is_msfs_terminal_upload(Json("text")));
}

TEST(RunwayDiagnosticValues, AcknowledgementRuleReadsEachAnswer) {
  struct Case {
    const char* answer;
    AckRow row;
  };
  // Only a literal false in "ok" refuses, so 0 does not; that refusal and a disabled server both
  // outrank accepted 1. The count must be a number, not true. A duplicate acknowledges with a
  // count of 0 or none, but contradicts a count of 1 and is then malformed.
  const Case cases[] = {
      {R"({"ok":true,"accepted":1})", AckRow::acknowledged},
      {R"({"duplicate":true,"accepted":0})", AckRow::acknowledged},
      {R"({"duplicate":true})", AckRow::acknowledged},
      {R"({"ok":0,"accepted":1})", AckRow::acknowledged},
      {R"({"enabled":false,"accepted":1})", AckRow::server_disabled},
      {R"({"accepted":true})", AckRow::malformed},
      {R"({"accepted":2})", AckRow::malformed},
      {R"({"accepted":1,"duplicate":true})", AckRow::malformed},
      {R"({"accepted":1,"duplicate":"yes"})", AckRow::malformed},
      {R"({"accepted":0})", AckRow::unacknowledged},
      {R"({"ok":true})", AckRow::unacknowledged},
      {R"("text")", AckRow::unacknowledged},
      {"null", AckRow::unacknowledged},
      {R"({"ok":false})", AckRow::rejected},
      {R"({"ok":false,"accepted":1})", AckRow::rejected},
      {R"({"ok":false,"retryable":true})", AckRow::failed_retryable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(read_ack(parse_json(c.answer)).row, c.row);
  }
  const AckReading failed = read_ack(parse_json(R"({"ok":false,"status":"FAILED SAFE","http_status":503})"));
  EXPECT_EQ(failed.status_token, "failed_safe");
  EXPECT_EQ(failed.http_status, 503);
}

TEST(RunwayDiagnosticValues, SnapshotBodyHasItsTwentyTwoKeys) {
  Context context;
  context.session_id = "s1";
  context.simulator = "xplane";
  context.arrival_icao = "EDDF";
  const Json body = build_snapshot(context, "arrival_context", "r1", parse_json(R"({"raw_record_count":2.9})"),
                                   Json::object(), iso_time::from_unix_seconds(1798545600.0));
  EXPECT_EQ(body.size(), 22u);
  // Fractional counts are truncated, not rounded: 2.9 becomes 2.
  EXPECT_EQ(body["raw_record_count"], 2);
  EXPECT_EQ(body["source_status"], "unavailable");
  EXPECT_TRUE(body["touchdown"].is_null());
  // An id left unset in the context stays in the body as null, which keeps the key count fixed.
  EXPECT_TRUE(body["flight_id"].is_null());
  EXPECT_EQ(body["captured_at"], "2026-12-29T12:00:00+00:00");
}

}  // namespace
}  // namespace flyvane_v2::core::runway_geometry_diagnostics::values
