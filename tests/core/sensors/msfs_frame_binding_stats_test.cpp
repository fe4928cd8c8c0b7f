/*
 * Feeds pairs of a binding record and an acquisition request to FrameBindingStats and compares the
 * diagnostics that come out. The outcome counts under frame_binding add up over the packets, while
 * frame_timing is replaced as a whole by the last usable matched request. Results are compared as
 * compact text, so member order matters as well as the values. The last test sends one stream of
 * packets through write_diagnostics into blocks of several starting shapes and holds each result
 * against a new block from diagnostics().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/json_held_bytes.hpp"

#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::compact_text;
using test::parse_json;

// The times are passed as measured, callback, issued, so a row reads backwards: issued at 9.95,
// called back at 10.0, measured at 10.012. The event count comes in as Json so that a test can
// choose its kind, such as true, -1 or 1.5.
Json matched_request(double measured, double callback, double issued, const Json& events = Json(0)) {
  Json out = Json::object();
  out["state"] = "MATCHED";
  out["frame_rate_monotonic_sec"] = measured;
  out["callback_monotonic_sec"] = callback;
  out["request_issued_monotonic_sec"] = issued;
  out["frame_events_since_request"] = events;
  return out;
}

TEST(MSFSFrameBindingStats, CountsOnlyKnownOutcomes) {
  FrameBindingStats stats;
  // Both members exist, as empty objects, before the first packet, so a reader need not test for
  // them.
  EXPECT_EQ(compact_text(stats.diagnostics()), R"({"frame_binding":{},"frame_timing":{}})");
  for (const char* binding : {
           R"({"contract": "simconnect_approach_v3", "reason": null})",
           R"({"contract": null, "reason": "simulator_frame_rate_unproven_or_below_minimum",
               "frame_evidence": "frame_measured_after_callback"})",
           R"({"contract": null, "reason": "observe_frame_error"})",
           R"({"contract": null, "reason": "made_up_reason"})",
           R"({"contract": null, "reason": null, "frame_evidence": ""})",
           "null",
       }) {
    // The null request keeps timing out of this test; a binding is counted whether or not a usable
    // request comes with it.
    stats.observe(parse_json(binding), Json(nullptr));
  }
  // Six bindings leave four counts. The second adds two, one for its reason and one for its
  // frame_evidence. The made-up reason, the empty evidence and the null binding add nothing, so
  // text from a packet cannot create new counter names.
  EXPECT_EQ(compact_text(stats.diagnostics()["frame_binding"]),
            R"({"BOUND":1,"simulator_frame_rate_unproven_or_below_minimum":1,"frame_measured_after_callback":1,)"
            R"("observe_frame_error":1})");
}

TEST(MSFSFrameBindingStats, TimingOfTheLastMatchedRequest) {
  struct Row {
    const char* name;
    Json request;
    const char* expected;
  };
  // Differences are in whole milliseconds. 10.0625 - 10.0 is exactly 62.5 ms in binary and goes to
  // the even 62. Differences of 70 s stop at 60000 either way, and a callback before its request
  // gives 0, not -1000. A negative measurement drops both differences but leaves the count,
  // whereas a count that is boolean, negative or above the limit drops only itself.
  const Row rows[] = {
      {"12 ms late", matched_request(10.012, 10.0, 9.95), R"({"measured_minus_callback_ms":12,"callback_minus_issued_ms":50,"frame_events_since_request":0})"},
      {"ties to even", matched_request(10.0625, 10.0, 10.0), R"({"measured_minus_callback_ms":62,"callback_minus_issued_ms":0,"frame_events_since_request":0})"},
      {"70 s before", matched_request(10.0, 80.0, 80.0), R"({"measured_minus_callback_ms":-60000,"callback_minus_issued_ms":0,"frame_events_since_request":0})"},
      {"callback 70 s after request", matched_request(80.0, 80.0, 10.0), R"({"measured_minus_callback_ms":0,"callback_minus_issued_ms":60000,"frame_events_since_request":0})"},
      {"callback before request", matched_request(10.0, 10.0, 11.0), R"({"measured_minus_callback_ms":0,"callback_minus_issued_ms":0,"frame_events_since_request":0})"},
      {"negative measurement", matched_request(-1.0, 10.0, 9.0), R"({"frame_events_since_request":0})"},
      {"events true", matched_request(10.0, 10.0, 9.0, Json(true)), R"({"measured_minus_callback_ms":0,"callback_minus_issued_ms":1000})"},
      {"events -1", matched_request(10.0, 10.0, 9.0, Json(-1)), R"({"measured_minus_callback_ms":0,"callback_minus_issued_ms":1000})"},
      {"events 1000001", matched_request(10.0, 10.0, 9.0, Json(1000001)), R"({"measured_minus_callback_ms":0,"callback_minus_issued_ms":1000})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // New stats for each row, because a timing kept from the row before could hide a request that
    // was ignored.
    FrameBindingStats stats;
    stats.observe(Json(nullptr), row.request);
    EXPECT_EQ(compact_text(stats.diagnostics()["frame_timing"]), row.expected);
  }
}

TEST(MSFSFrameBindingStats, UnusableRequestsKeepThePreviousTiming) {
  FrameBindingStats stats;
  stats.observe(Json(nullptr), matched_request(10.012, 10.0, 9.95));
  const std::string kept = compact_text(stats.diagnostics()["frame_timing"]);
  // These times would give 10000 ms and 1000 ms, so the text would change if the unmatched request
  // were taken over.
  Json unmatched = matched_request(20.0, 10.0, 9.0);
  unmatched["state"] = "UNMATCHED_TIMEOUT";
  stats.observe(Json(nullptr), unmatched);
  // The state is right, but a boolean is no time and nothing else is present. With no member to
  // show, the old timing stays.
  stats.observe(Json(nullptr), parse_json(R"({"state": "MATCHED", "frame_rate_monotonic_sec": true})"));
  stats.observe(Json(nullptr), Json("MATCHED"));
  EXPECT_EQ(compact_text(stats.diagnostics()["frame_timing"]), kept);
  // A matched block with only the event count replaces the whole timing.
  stats.observe(Json(nullptr), matched_request(-1.0, 10.0, 9.0));
  EXPECT_EQ(compact_text(stats.diagnostics()["frame_timing"]), R"({"frame_events_since_request":0})");
}

// A block written over (the listener's refilled one, whatever it held before) reads and
// holds as a fresh copy, packet by packet, while outcomes appear, timing members come and
// go and the event count changes its number kind.
TEST(MSFSFrameBindingStats, DiagnosticsWrittenOverAnyBlockReadAsFreshOnes) {
  const Json bound = parse_json(R"({"contract": "simconnect_approach_v3", "reason": null})");
  const Json unproven = parse_json(R"({"contract": null, "reason": "simulator_frame_rate_unproven_or_below_minimum",
                                       "frame_evidence": "frame_measured_after_callback"})");
  // A reason that is a number is not counted, so this packet changes no counter.
  const Json numbered = parse_json(R"({"contract": null, "reason": 7})");
  const Json missing = parse_json(R"({"contract": null, "reason": "delivery_definition_missing"})");
  Json only_events = matched_request(-1.0, 10.0, 9.0, Json(3));
  Json no_events = matched_request(10.01, 10.0, 9.99);
  no_events.erase("frame_events_since_request");
  Json unmatched = matched_request(10.0, 10.0, 9.0);
  unmatched["state"] = "TIMEOUT";
  // BOUND is counted at packets 0, 1, 3, 5, 7 and 9, which makes the 6 expected at the end. The
  // requests between them switch the timing from three members to one or two and back.
  const std::vector<std::pair<Json, Json>> stream = {
      {bound, matched_request(10.012, 10.0, 9.95)},
      {bound, matched_request(10.013, 10.0, 9.95, Json(2))},
      {unproven, unmatched},
      {bound, only_events},
      {numbered, Json(nullptr)},
      {bound, matched_request(10.02, 10.0, 9.9, Json(std::uint64_t{4}))},
      {missing, no_events},
      {bound, matched_request(10.02, 10.0, 9.9, Json(5))},
      {Json(nullptr), matched_request(10.03, 10.0, 9.9, Json(1.5))},
      {bound, matched_request(10.04, 10.0, 9.9)},
  };
  const struct {
    const char* name;
    const char* start;
  } starts[] = {
      {"null", "null"},
      {"text", R"("frame")"},
      {"empty mapping", "{}"},
      {"other order", R"({"frame_timing": {}, "frame_binding": {}})"},
      {"one more member", R"({"frame_binding": {}, "frame_timing": {}, "extra": 1})"},
      {"same keys, other kinds", R"({"frame_binding": [1], "frame_timing": "late"})"},
      {"another stream's block", R"({"frame_binding": {"BOUND": 9, "observe_frame_error": 1},
                                     "frame_timing": {"measured_minus_callback_ms": 1.5}})"},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    FrameBindingStats stats;
    // The block is parsed once per start and then carried through the whole stream, so each write
    // also meets what the previous packet left. The foreign counts, such as BOUND 9, must vanish
    // rather than be added to.
    Json block = parse_json(start.start);
    for (std::size_t i = 0; i < stream.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i));
      stats.observe(stream[i].first, stream[i].second);
      stats.write_diagnostics(block);
      const Json fresh = stats.diagnostics();
      EXPECT_EQ(compact_text(block), compact_text(fresh));
      // Equal text is not enough: the reused block must also report the same held size as a new
      // one.
      EXPECT_EQ(json_held_bytes(block), json_held_bytes(fresh));
    }
    EXPECT_EQ(compact_text(block["frame_binding"]),
              R"({"BOUND":6,"simulator_frame_rate_unproven_or_below_minimum":1,"frame_measured_after_callback":1,)"
              R"("delivery_definition_missing":1})");
    // Only the last packet counts here: 10.04 - 10.0 is 40 ms and 10.0 - 9.9 is 100 ms.
    EXPECT_EQ(compact_text(block["frame_timing"]), R"({"measured_minus_callback_ms":40,"callback_minus_issued_ms":100,)"
                                                   R"("frame_events_since_request":0})");
  }
}

}  // namespace
}  // namespace flyvane_v2::core
