/*
 * Checks how the outcome of a backend send becomes a status word, a timing record and throttled
 * diagnostic lines, and how runtime loop durations are summed up. Timings enter as JSON text, go
 * through the core helpers or log_client_http_result, and are mostly compared as whole strings, so
 * key order and number format are part of what is checked. ManualClock drives the throttle, while
 * Outlet gathers the text lines and the freeze records side by side. Each row of the log table
 * gets its own throttle, so no row can hold back the line of a later one.
 */
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::launcher {
namespace {

using integrations::BackendDispatchResult;
using integrations::BackendDispatchStatus;
using test::compact_text;
using test::parse_json;

BackendDispatchResult with_status(BackendDispatchStatus status) {
  BackendDispatchResult result;
  result.status = status;
  return result;
}

// A monotonic clock the test moves by hand.
struct ManualClock {
  double now = 1000.0;
  iso_time::MonotonicClock clock() {
    // The lambda reads now through this at each call, so a test can move the time after the
    // throttle was built. The ManualClock has to outlive that throttle and stay at its address.
    return [this] { return now; };
  }
};

// What one result logging wrote.
struct Outlet {
  std::vector<std::string> lines;
  std::vector<std::string> freeze;  // "source action timing"
  // Both callbacks append through this, so outlet() can be called afresh for each logging call and
  // the results still pile up in the same two vectors.
  ClientHttpResultOutlet outlet() {
    return {[this](const std::string& line) { lines.push_back(line); },
            [this](std::string_view source, std::string_view action, Json timing) {
              // The source comes first and ends at the first space; the table test cuts the entry
              // there to get the source alone.
              freeze.push_back(std::string(source) + " " + std::string(action) + " " + compact_text(timing));
            }};
  }
};

// A duplicate counts as success just like an accepted send, while prepared and processing do not,
// although neither is a failure status.
TEST(DispatchResults, StatusClassifiers) {
  for (BackendDispatchStatus status : {BackendDispatchStatus::ACCEPTED, BackendDispatchStatus::DUPLICATE}) {
    EXPECT_TRUE(core::dispatch_ok(with_status(status)));
  }
  for (BackendDispatchStatus status : {BackendDispatchStatus::PREPARED, BackendDispatchStatus::REJECTED,
                                       BackendDispatchStatus::PROCESSING, BackendDispatchStatus::FAILED_SAFE}) {
    EXPECT_FALSE(core::dispatch_ok(with_status(status)));
  }
  const BackendDispatchResult duplicate = with_status(BackendDispatchStatus::DUPLICATE);
  EXPECT_EQ(core::dispatch_status_value(&duplicate), "duplicate");
  // The cast picks the pointer overload, since the same name also takes JSON with a fallback text.
  // No result at all reads as failed_safe.
  EXPECT_EQ(core::dispatch_status_value(static_cast<const BackendDispatchResult*>(nullptr)), "failed_safe");
  // The fallback is chosen before the text is trimmed and lower-cased. An empty or null status
  // therefore gives "unknown", but two spaces are not empty, pass that step and are then trimmed
  // to "".
  const std::pair<const char*, const char*> rows[] = {
      {R"({"status":"Accepted "})", "accepted"},
      {R"({"status":""})", "unknown"},
      {R"({"status":null})", "unknown"},
      {R"({})", "unknown"},
      {"null", "unknown"},
      {R"({"status":"  "})", ""},
  };
  for (const auto& [result, expected] : rows) {
    EXPECT_EQ(core::dispatch_status_value(parse_json(result), "unknown"), expected) << result;
  }
}

TEST(ClientHttpTiming, ElapsedCoercion) {
  // Negative values are raised to 0, numeric strings are parsed and true counts as 1. NaN gives no
  // value, yet Infinity is kept, so callers can still receive a non-finite number.
  const std::pair<const char*, std::optional<double>> rows[] = {
      {"-3", 0.0},       {R"("12.5")", 12.5}, {R"("abc")", std::nullopt}, {"null", std::nullopt},
      {"NaN", std::nullopt}, {"Infinity", INFINITY}, {"true", 1.0}, {R"({"a":1})", std::nullopt},
  };
  for (const auto& [value, expected] : rows) EXPECT_EQ(core::coerce_elapsed_ms(parse_json(value)), expected) << value;
}

TEST(ClientHttpTiming, TimingRecordFromTheResponseThenTheFallbacks) {
  const std::string endpoint = "/api/flyvane/v2/telemetry-point";
  // Without a result the arguments fill the record: the fallback of -5.0 is raised to 0.0, and the
  // keys that only a response could supply are left out.
  EXPECT_EQ(compact_text(core::extract_transport_timing(static_cast<const BackendDispatchResult*>(nullptr), -5.0,
                                                        endpoint, "telemetry")),
            R"({"elapsed_ms":0.0,"endpoint":"/api/flyvane/v2/telemetry-point","request_type":"telemetry"})");
  // The response's own elapsed time and endpoint win. A null time or an empty endpoint falls back
  // to the arguments, where 12.3456 is rounded to 12.346. A response that is not a mapping behaves
  // like one without known keys.
  const std::pair<const char*, const char*> rows[] = {
      // Known keys in their order, absent values kept; other keys left out.
      {R"({"body":"x","timed_out":false,"error_class":null,"http_status":200,"elapsed_ms":812.46,"endpoint":"/own"})",
       R"({"elapsed_ms":812.46,"http_status":200,"endpoint":"/own","error_class":null,"timed_out":false,"request_type":"start"})"},
      {R"({"endpoint":"","elapsed_ms":null})",
       R"({"elapsed_ms":12.346,"endpoint":"/api/flyvane/v2/flight-started","request_type":"start"})"},
      {R"(["not","a","mapping"])",
       R"({"elapsed_ms":12.346,"endpoint":"/api/flyvane/v2/flight-started","request_type":"start"})"},
  };
  for (const auto& [response, expected] : rows) {
    BackendDispatchResult result;
    result.transport_response = parse_json(response);
    EXPECT_EQ(compact_text(core::extract_transport_timing(&result, 12.3456, "/api/flyvane/v2/flight-started", "start")),
              expected)
        << response;
  }
  EXPECT_EQ(compact_text(core::extract_transport_timing(std::optional<Json>{})), "{}");
}

// The slow limit is inclusive and the timeout check is separate from it, so one send can give both
// lines. A timeout is recognised by the timed_out flag or by the error class, whatever its letter
// case, as "ReadTimeOut" shows.
TEST(ClientHttpResultLog, SlowAndTimedOutSends) {
  struct Row {
    const char* action;
    const char* timing;
    // Handed over beside the timing; it fills error_class in the line when the timing has none.
    std::optional<std::string> error_type;
    std::vector<std::string> lines;
    // Shorter than lines for the slow telemetry row: its extra client_telemetry_dispatch_slow line
    // hands over no freeze record of its own.
    std::vector<std::string> freeze_sources;
  };
  // The limit is compared before rounding: 999.999 would print as 1000.0 but logs nothing. Printed
  // times have one decimal, so 10000.04 shows as 10000.0. A status of 0 is printed as 0, and only
  // a null or absent one becomes a dash.
  const Row rows[] = {
      {"flight_start", R"({"elapsed_ms":999.999,"endpoint":"/s","request_type":"start"})", {}, {}, {}},
      {"flight_start",
       R"({"elapsed_ms":1000.0,"endpoint":"/s","request_type":"start","http_status":200})",
       {},
       {"client_http_send_slow action=flight_start request_type=start endpoint=/s elapsed_ms=1000.0 "
        "threshold_ms=1000.0 http_status=200 error_class=-"},
       {"client_http_send_slow"}},
      {"flight_finish",
       R"({"timed_out":true,"endpoint":"","http_status":null})",
       {},
       {"client_http_send_timeout action=flight_finish request_type=flight_finish endpoint=- elapsed_ms=n/a "
        "http_status=- error_class=-"},
       {"client_http_send_timeout"}},
      {"flight_finish",
       R"({"elapsed_ms":20.0,"error_class":"ReadTimeOut","endpoint":"/f"})",
       {},
       {"client_http_send_timeout action=flight_finish request_type=flight_finish endpoint=/f elapsed_ms=20.0 "
        "http_status=- error_class=ReadTimeOut"},
       {"client_http_send_timeout"}},
      {"telemetry_point",
       R"({"elapsed_ms":10000.04,"endpoint":"/t","request_type":"telemetry","http_status":0})",
       "ConnectTimeoutError",
       {"client_http_send_timeout action=telemetry_point request_type=telemetry endpoint=/t elapsed_ms=10000.0 "
        "http_status=0 error_class=ConnectTimeoutError",
        "client_http_send_slow action=telemetry_point request_type=telemetry endpoint=/t elapsed_ms=10000.0 "
        "threshold_ms=1000.0 http_status=0 error_class=ConnectTimeoutError",
        "client_telemetry_dispatch_slow endpoint=/t elapsed_ms=10000.0 threshold_ms=1000.0 http_status=0 "
        "error_class=ConnectTimeoutError"},
       {"client_http_send_timeout", "client_http_send_slow"}},
      // Without a request type the action stands in, so the telemetry line is missed.
      {"telemetry_point", R"({"elapsed_ms":1500,"endpoint":"/t"})", "ValueError",
       {"client_http_send_slow action=telemetry_point request_type=telemetry_point endpoint=/t elapsed_ms=1500.0 "
        "threshold_ms=1000.0 http_status=- error_class=ValueError"},
       {"client_http_send_slow"}},
      // Outside texts cannot break or forge a line.
      {"flight_start", "{\"elapsed_ms\":1200,\"endpoint\":\"/s\\nforged line\\u2028x\",\"error_class\":\"E\\r\"}", {},
       {"client_http_send_slow action=flight_start request_type=flight_start endpoint=/sforged linex "
        "elapsed_ms=1200.0 threshold_ms=1000.0 http_status=- error_class=E"},
       {"client_http_send_slow"}},
  };
  for (const Row& row : rows) {
    ManualClock time;
    core::ClientDiagnosticLogThrottle throttle(time.clock());
    Outlet outlet;
    log_client_http_result(throttle, outlet.outlet(), row.action, parse_json(row.timing), row.error_type);
    EXPECT_EQ(outlet.lines, row.lines) << row.timing;
    std::vector<std::string> sources;
    for (const std::string& entry : outlet.freeze) sources.push_back(entry.substr(0, entry.find(' ')));
    EXPECT_EQ(sources, row.freeze_sources) << row.timing;
  }
}

// The calls fall at 1000, 1029 and 1030 on the clock. The second writes no line but still hands
// over its freeze record. The third writes again because 30 have passed since the last written
// line; a held-back call does not restart the wait.
TEST(ClientHttpResultLog, ThrottledLinesStillHandOverEveryFreezeEvidence) {
  ManualClock time;
  core::ClientDiagnosticLogThrottle throttle(time.clock());
  Outlet outlet;
  const Json timing = parse_json(R"({"elapsed_ms":1834.5,"endpoint":"/e","request_type":"evidence","extra":1})");
  log_client_http_result(throttle, outlet.outlet(), "flight_evidence", timing);
  time.now += 29.0;
  log_client_http_result(throttle, outlet.outlet(), "flight_evidence", timing);
  EXPECT_EQ(outlet.lines.size(), 1U);
  ASSERT_EQ(outlet.freeze.size(), 2U);
  // Unlike the extracted transport record, this one keeps the unknown key "extra" and appends
  // defaults for the keys the timing lacked.
  EXPECT_EQ(outlet.freeze[1],
            R"(client_http_send_slow flight_evidence {"elapsed_ms":1834.5,"endpoint":"/e","request_type":"evidence",)"
            R"("extra":1,"http_status":null,"error_class":"","timed_out":false})");
  time.now += 1.0;
  log_client_http_result(throttle, outlet.outlet(), "flight_evidence", timing);
  EXPECT_EQ(outlet.lines.size(), 2U);
}

TEST(RuntimeLoopTiming, KeepsLastLargestAndLastSlow) {
  RuntimeLoopTiming timing;
  const auto now = test::utc(2026, 12, 19, 14, 0, 0, 120000);
  // Values are normalised before they are recorded: 40.1234 becomes 40.123, which is the maximum
  // expected below.
  timing.record(RuntimeLoopTiming::normalized_ms(40.1234), false, now);
  timing.record(RuntimeLoopTiming::normalized_ms(12), false, now);
  EXPECT_EQ(timing.last_duration_ms, 12.0);
  EXPECT_EQ(timing.max_duration_ms, 40.123);
  EXPECT_EQ(timing.last_slow_utc, std::nullopt);
  timing.record(RuntimeLoopTiming::normalized_ms(812.5), true, now);
  // The -4.0 is raised to 0 and becomes the last duration, but neither the maximum nor the slow
  // pair changes. The slow time stays at 14:00 although this call came at 15:00, because only a
  // call flagged as slow sets it.
  timing.record(RuntimeLoopTiming::normalized_ms(-4.0), false, test::utc(2026, 12, 19, 15, 0, 0));
  EXPECT_EQ(timing.last_duration_ms, 0.0);
  EXPECT_EQ(timing.max_duration_ms, 812.5);
  EXPECT_EQ(timing.last_slow_duration_ms, 812.5);
  EXPECT_EQ(timing.last_slow_utc, "2026-12-19T14:00:00.120000Z");
  // NaN has to be replaced before recording, since each ordering comparison with it is false and
  // the maximum could not be kept reliably.
  EXPECT_EQ(RuntimeLoopTiming::normalized_ms(NAN), 0.0);
}

}  // namespace
}  // namespace flyvane_v2::launcher
