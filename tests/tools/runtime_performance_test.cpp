// The runtime performance run: its result assembly on small hand-made runs, its lengths and
// contract, and a short whole run as the built client does it (about 45 s under Xvfb, on
// X-Plane's fixed port; scripts/bench --performance-run runs the full length).
#include "flyvane_v2/tools/performance/windows_runtime_performance.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/tools/performance/probe_measurements.hpp"
#include "flyvane_v2/tools/performance/probe_window.hpp"
#include "flyvane_v2/tools/windows_probe_sink.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::tools::performance {
namespace {

using Keys = std::vector<std::string>;

// The names are compared as an ordered vector with the keys of the summary's integrity_gates, so a
// gate that is added, dropped, renamed or moved must be changed here as well. The same list judges
// the hand-made runs and the run of the built client.
const Keys GATES{"feeder_alive",
                 "visible_tk_window",
                 "forensic_explicit_synthetic_opt_in",
                 "forensic_receipts_progress_in_steady_window",
                 "forensic_raw_values_observed",
                 "forensic_drop_counter_present_and_zero",
                 "legacy_raw_upload_off",
                 "forensic_final_spool_drained",
                 "forensic_retry_worker_stopped",
                 "no_audit_drops",
                 "no_telemetry_drops",
                 "resource_samples_present",
                 "no_flight_finish",
                 "sensor_transition_smoke"};
// The "gate" entry is the verdict, PASS or FAIL. It can fail for reasons that have no entry in
// integrity_gates: too few steady polls, too few heartbeats, too little steady telemetry, or
// anything in "errors".
const Keys SUMMARY{"callback_ms", "scheduler_delay_ms", "slow_percent_250ms", "timing_authority", "gate",
                   "integrity_gates", "errors", "telemetry_sent_or_stubbed", "packaged", "source"};
// One shape serves both profiles: the per_callback_ms of a method and the entry of a stage.
const Keys DISTRIBUTION{"count", "avg", "p50", "p95", "p99", "max"};

// The record holds less than the built client writes: widget_writes and the two identity counters
// are left out, because the summary and the profiles must work without them. total_ms is set on
// its own and is not the sum of the stages, which is 8.0 here while most callers pass 10.0.
Json poll(double mono, double total_ms) {
  Json methods = Json::object();
  // Taking the names from timed_window_operations() keeps these records in step with the product's
  // list, which the profile tests compare against in the same order.
  for (const std::string& name : timed_window_operations()) methods[name] = Json{{"calls", 1}, {"ms", 0.5}};
  Json stage_ms = Json::object();
  // The stage names are written out by hand, so a new stage must be added here, in the expected
  // keys of the profile test, and in the stage count of 8 that the whole run checks.
  for (const char* stage : {"listener_log_drain", "snapshot_status_read", "identity_profile_detection",
                            "sample_consume_lifecycle", "rules_audit", "telemetry_build_queue", "tk_render", "other"}) {
    stage_ms[stage] = 1.0;
  }
  return Json{{"mono", mono}, {"total_ms", total_ms}, {"stage", Json{{"stage_ms", stage_ms}}}, {"methods", methods}};
}

// batches and raw_values stand for running totals, since the receipts gate looks at the growth
// from the first row to the last. The audit object is left empty on purpose: a missing audit
// counter reads as no drop, whereas a missing telemetry_dispatch_dropped fails its gate.
Json row(double mono, std::int64_t batches, std::int64_t raw_values) {
  return Json{{"mono", mono},
              {"feeder_alive", true},
              {"window_viewable", true},
              {"telemetry_dispatch_dropped", 0},
              {"transport", Json{{"finish_attempts", 0}}},
              {"audit", Json::object()},
              {"forensic", Json{{"dropped", 0}}},
              {"forensic_receiver", Json{{"batches", batches}, {"raw_values", raw_values}, {"legacy_requests", 0}}}};
}

// A passing run: steady window [100, 300); `polls` polls, `beats` heartbeats and resource
// samples inside it, a telemetry point per poll.
RunState passing_run(int polls = 200, int beats = 100) {
  RunState state;
  state.deadline = 100.0;
  state.measurement_end = 300.0;
  for (int i = 0; i < polls; ++i) {
    const double mono = 100.0 + i * 0.5;
    state.timings.push_back(poll(mono, 10.0));
    state.requests.push_back(Json{{"path", "/api/flights/39002/telemetry-point"}, {"bytes", 10}, {"mono", mono}});
  }
  for (int i = 0; i < beats; ++i) {
    state.scheduler.push_back(Json{{"mono", 100.0 + i}, {"delay_ms", 1.0}});
    state.resources.push_back(Json{{"mono", 100.0 + i}});
  }
  // Both rows lie inside the steady window. Batches grow from 1 to 6, which is five new receipts
  // where a full-length run needs four, so a last value of 4 leaves three and fails.
  state.queue_rows = {row(101.0, 1, 10), row(299.0, 6, 90)};
  state.smoke = Json{{"pass", true}, {"cases", Json::array()}};
  // The drained gate needs a pending count that is present and zero, and the worker gate needs a
  // real boolean true. An empty object or the number 1 does not satisfy them.
  state.forensic_final = Json{{"status", Json{{"pending", 0}}}, {"receiver", Json::object()}, {"worker_stopped", true}};
  state.forensic_notice_policy = "forensic_privacy_v1_30_90";
  return state;
}

// One change to a passing run, and the integrity gate it must turn false (null: only the
// verdict fails).
struct FailingChange {
  const char* what;
  std::function<void(RunState&)> change;
  const char* gate;
};

// Takes a function that builds the run instead of a finished run, so that each change is applied
// to a fresh state and no earlier change can cause a later failure. The label is printed with a
// failed check, as the loop carries on to the remaining cases.
void expect_each_fails(const std::function<RunState()>& passing, const std::vector<FailingChange>& changes) {
  for (const FailingChange& c : changes) {
    RunState state = passing();
    c.change(state);
    const Json failed = summarize(state);
    EXPECT_EQ(failed["gate"], "FAIL") << c.what;
    if (c.gate != nullptr) {
      EXPECT_EQ(failed["integrity_gates"][c.gate], false) << c.what;
    }
  }
}

TEST(RuntimePerformanceResults, APassingRunAndEachThingThatFailsIt) {
  const Json summary = summarize(passing_run());
  EXPECT_EQ(test::keys_of(summary), SUMMARY);
  EXPECT_EQ(test::keys_of(summary["integrity_gates"]), GATES);
  // The value is compared with true, so a gate that came out as a number or a string would be
  // reported here along with its name.
  for (const auto& [gate, value] : summary["integrity_gates"].items()) EXPECT_EQ(value, true) << gate;
  EXPECT_EQ(summary["gate"], "PASS");
  EXPECT_EQ(summary["telemetry_sent_or_stubbed"], 200);

  // Each case spoils one aspect of an otherwise passing run. Where a gate is named, both that gate
  // and the verdict must turn false, which shows that a false integrity gate is enough to fail the
  // whole run.
  const std::vector<FailingChange> cases{
      {"a poll at measurement_end is not steady",
       [](RunState& s) { s.timings.back()["mono"] = 300.0; }, nullptr},
      {"199 heartbeats short", [](RunState& s) { s.scheduler.pop_back(); }, nullptr},
      {"an error", [](RunState& s) { s.errors.push_back("boom"); }, nullptr},
      {"telemetry of the warm-up does not count",
       [](RunState& s) { s.requests.front()["mono"] = 99.9; s.requests[1]["mono"] = 99.9;
         // Two points now lie before the deadline and nineteen, indices 2 to 20, at the excluded
         // end of the window. That leaves 179 of the 200 telemetry points to count, while the
         // polls themselves are untouched.
         for (int i = 2; i < 21; ++i) s.requests[i]["mono"] = 300.0; }, nullptr},
      {"99 resource samples", [](RunState& s) { s.resources.pop_back(); }, "resource_samples_present"},
      {"a truthy worker_stopped that is no boolean",
       [](RunState& s) { s.forensic_final["worker_stopped"] = 1; }, "forensic_retry_worker_stopped"},
      {"no forensic delivery", [](RunState& s) { s.forensic_final = Json::object(); }, "forensic_final_spool_drained"},
      {"a failed smoke", [](RunState& s) { s.smoke = Json{{"pass", false}, {"reason", "not run"}}; },
       "sensor_transition_smoke"},
      {"only three receipts in the steady window",
       [](RunState& s) { s.queue_rows.back()["forensic_receiver"]["batches"] = 4; },
       "forensic_receipts_progress_in_steady_window"},
      {"a finish attempt", [](RunState& s) { s.queue_rows.back()["transport"]["finish_attempts"] = 1; },
       "no_flight_finish"},
      {"a dispatch drop counter missing",
       [](RunState& s) { s.queue_rows.back().erase("telemetry_dispatch_dropped"); }, "no_telemetry_drops"},
      {"an audit drop", [](RunState& s) { s.queue_rows.back()["audit"]["local_queue_dropped"] = 2; },
       "no_audit_drops"},
  };
  expect_each_fails([] { return passing_run(); }, cases);
  // A poll at exactly the deadline is steady; exactly 250 ms is slow.
  RunState edge = passing_run();
  // The first poll is the one whose mono is 100.0, the deadline itself. A count that stays at 200
  // shows it is included, and one slow poll in 200 gives the 0.5 percent expected below.
  edge.timings[0]["total_ms"] = 250.0;
  const Json edged = summarize(edge);
  EXPECT_EQ(edged["callback_ms"]["count"], 200);
  EXPECT_DOUBLE_EQ(edged["slow_percent_250ms"].get<double>(), 0.5);

  // Nothing observed: the gates the Part lists as true stay true, the rest fail.
  RunState empty = passing_run();
  // With no rows there is neither a first nor a last value to compare, so the gates that need
  // positive evidence must come out false instead of passing for lack of data.
  empty.queue_rows.clear();
  const Json gates = summarize(empty)["integrity_gates"];
  for (const char* gate : {"feeder_alive", "visible_tk_window", "no_telemetry_drops", "no_flight_finish",
                           "forensic_receipts_progress_in_steady_window", "forensic_raw_values_observed",
                           "forensic_drop_counter_present_and_zero"}) {
    EXPECT_EQ(gates[gate], false) << gate;
  }
  // These two follow the opposite rule: what they look for is a drop or a legacy request, and an
  // absent counter is read as none seen.
  EXPECT_EQ(gates["no_audit_drops"], true);
  EXPECT_EQ(gates["legacy_raw_upload_off"], true);
}

// Both profiles filter by the same steady window as the summary, but they differ on a poll that
// lacks stage timing. Such a poll still counts for the methods and is skipped for the stages.
TEST(RuntimePerformanceResults, ProfilesComeFromTheSteadyPollsOnly) {
  RunState state = passing_run();
  // Its 999 ms would distort the percentiles if it were counted. It stands for the callbacks that
  // run under the function profiler once measuring is over, as the contract's profile_policy
  // describes.
  state.timings.push_back(poll(300.5, 999.0));  // a profiled poll after the window
  Json unstaged = poll(150.25, 10.0);
  unstaged["stage"] = Json::object();
  state.timings.push_back(unstaged);
  const Json methods = method_profile(state)["methods"];
  ASSERT_EQ(test::keys_of(methods), timed_window_operations());
  // The 200 polls of the passing run and the unstaged one at 150.25 give one call each, so the sum
  // is 201. A result of 202 would mean the poll at 300.5 had leaked in.
  EXPECT_EQ(methods["_render_live_values"]["calls"], 201);
  EXPECT_EQ(test::keys_of(methods["_render_live_values"]["per_callback_ms"]), DISTRIBUTION);
  const Json stages = stage_profile(state);
  EXPECT_EQ(test::keys_of(stages), (Keys{"listener_log_drain", "snapshot_status_read", "identity_profile_detection",
                                "sample_consume_lifecycle", "rules_audit", "telemetry_build_queue", "tk_render",
                                "other"}));
  EXPECT_EQ(stages["tk_render"]["count"], 200);  // the poll without stage timing is left out
}

TEST(RuntimePerformanceResults, AShortRunScalesEveryCountMinimumWithItsSteadyLength) {
  // 45 s of steady window: 50 polls, 25 heartbeats and resource samples, one new receipt.
  const RunLength short_run{20, 45};
  const auto shortened = [&] {
    RunState state = passing_run(50, 25);
    // The timestamps keep the window of 100 to 300, and the length alone says 45 s. The minimums
    // therefore have to come from state.length and not from the distance between deadline and
    // measurement_end.
    state.length = short_run;
    state.queue_rows = {row(101.0, 1, 10), row(299.0, 2, 90)};
    return state;
  };
  const Json summary = summarize(shortened());
  EXPECT_EQ(summary["gate"], "PASS");
  for (const auto& [gate, value] : summary["integrity_gates"].items()) EXPECT_EQ(value, true) << gate;

  const std::vector<FailingChange> cases{
      {"49 polls",
       [](RunState& s) {
         // The poll and its telemetry point go together, which keeps the run at one point per
         // poll, as passing_run builds it.
         s.timings.pop_back();
         s.requests.pop_back();
       },
       nullptr},
      {"24 heartbeats", [](RunState& s) { s.scheduler.pop_back(); }, nullptr},
      {"24 resource samples", [](RunState& s) { s.resources.pop_back(); }, "resource_samples_present"},
      {"no new receipt", [](RunState& s) { s.queue_rows.back()["forensic_receiver"]["batches"] = 1; },
       "forensic_receipts_progress_in_steady_window"},
      {"the same counts judged as a default run", [](RunState& s) { s.length = RunLength{}; },
       "resource_samples_present"},
  };
  expect_each_fails(shortened, cases);
}

// Text that is not a whole number falls back to the default, while a number out of range moves to
// the nearest bound. Either way one note is added per variable, and an unset variable adds none.
TEST(RuntimePerformanceRun, ItsLengthsComeFromTheEnvironmentWithinBounds) {
  using Text = std::optional<std::string>;
  struct Case {
    Text warmup;
    Text steady;
    RunLength expected;
    std::size_t notes;
  };
  // Surrounding blanks and a plus sign are accepted. An empty string is not the same as unset, as
  // it earns a note. The pair 5 and -45 proves the move to the lower bounds 6 and 34. The upper
  // bounds equal the defaults, so for large values the lengths alone cannot tell the two rules
  // apart.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, {30, 180}, 0},
      {"6", "34", {6, 34}, 0},
      {" 15 ", "+180", {15, 180}, 0},
      {std::nullopt, "60", {30, 60}, 0},
      {"soon", "", {30, 180}, 2},
      {"20.5", "45s", {30, 180}, 2},
      {"99999999999999999999", "0x2d", {30, 180}, 2},
      {"5", "-45", {6, 34}, 2},
      {"31", "100000", {30, 180}, 2},
  };
  for (const Case& c : cases) {
    const RunLengthChoice chosen = choose_run_length(c.warmup, c.steady);
    const std::string label = c.warmup.value_or("unset") + " / " + c.steady.value_or("unset");
    EXPECT_EQ(chosen.length.warmup_sec, c.expected.warmup_sec) << label;
    EXPECT_EQ(chosen.length.steady_sec, c.expected.steady_sec) << label;
    EXPECT_EQ(chosen.notes.size(), c.notes) << label;
  }
  // The flight is activated at the same share of every warm-up: the default's 10 s, and
  // still before the shortest window opens.
  EXPECT_EQ(activation_delay_ms(RunLength{}), 10000);
  // The delay is a third of the warm-up in whole milliseconds, rounded down: 6 s gives 2000, and
  // 20 s gives 6666 from 6666.67.
  EXPECT_EQ(activation_delay_ms(RunLength{MIN_WARMUP_SEC, MIN_STEADY_SEC}), 2000);
  EXPECT_EQ(activation_delay_ms(RunLength{20, 45}), 6666);
  // The wording settles what the lengths cannot show: "soon" is replaced by the default, whereas
  // 100000 is cut to the upper bound of 180. The warm-up note comes before the steady one.
  const std::vector<std::string> notes = choose_run_length("soon", "100000").notes;
  EXPECT_EQ(notes,
            (std::vector<std::string>{
                "FLYVANE_V2_PERFORMANCE_WARMUP_SEC=soon is not a whole number of seconds; the default 30 s is used",
                "FLYVANE_V2_PERFORMANCE_STEADY_SEC=100000 is outside 34..180 s; 180 s is used"}));
}

// The name alone is enough for a refusal, whether it is a file or an empty directory, so both
// forms are tried.
TEST(RuntimePerformanceRun, AnExistingIsolatedConfigIsRefusedBeforeAnyFile) {
  for (const bool as_file : {false, true}) {
    test::TempDir scratch;
    const std::filesystem::path out = scratch / "out";
    std::filesystem::create_directories(out);
    if (as_file) {
      test::write_file(out / "isolated_config", "x");
    } else {
      std::filesystem::create_directory(out / "isolated_config");
    }
    // The bad length is passed along to show that its note still reaches stderr when the run is
    // refused afterwards.
    const test::ChildResult child =
        test::run_child(FLYVANE_APP_BINARY, {"--probe-runtime-performance", out.string()}, scratch.path(),
                        test::ChildEnv{{std::string(STEADY_SEC_ENV), "soon"}});
    EXPECT_EQ(child.status, 1);
    EXPECT_NE(child.err.find("FLYVANE_V2_PERFORMANCE_STEADY_SEC=soon is not a whole number of seconds"),
              std::string::npos)
        << child.err;
    EXPECT_NE(child.err.find("Use a fresh output directory; persisted sessions must never be loaded."),
              std::string::npos)
        << child.err;
    // The exact listing proves that the refusal came before any output was created in the
    // directory, including the contract.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, (std::vector<std::string>{"isolated_config"}));
  }
}

// This is compared byte for byte with the saved document, so key order, the two-space indent and
// the final newline all matter. The shorter contract below differs in the two lengths, the minimum
// of callbacks and the number of receipts, where "one new receipt" also takes the singular.
constexpr const char* CONTRACT_TEXT = R"({
  "warmup_seconds": 30,
  "steady_seconds": 180,
  "exclusions": "Only callback starts before warmup deadline; no post-hoc exclusions.",
  "profile_policy": "After the predefined steady interval, 12 additional runtime callbacks are profiled separately with a function-level profiler and are never included in the timing percentiles.",
  "runtime_cadence_ms": 500,
  "heartbeat_requested_ms": 20,
  "rref_reply_hz": 7.2,
  "minimum_steady_callbacks": 200,
  "callback_timing_authority": "DIAGNOSTIC_ONLY",
  "scheduler_timing_authority": "DIAGNOSTIC_ONLY",
  "network": "loopback only; isolated config; no start/Finish requests",
  "diagnostic_contract": "EXPLICIT_SYNTHETIC_FORENSIC_OPT_IN_EXACT_RECEIPTS_LEGACY_UPLOAD_OFF",
  "fps_benchmark": "OWNER_WAIVED_NOT_MEASURED",
  "evidence_budget": "30-second cruise heartbeat; require four new receipts during steady window, bounded16 retained batches",
  "baseline": "Ririror Izirar 1139: 5907 callbacks, 5907 slow, avg 625.4 ms, max 1813.2 ms. Different hardware/workload; no identical-hardware claim."
}
)";

// The contract of the shortest run, a 6 s warm-up and a 34 s steady window.
constexpr const char* SHORT_CONTRACT_TEXT = R"({
  "warmup_seconds": 6,
  "steady_seconds": 34,
  "exclusions": "Only callback starts before warmup deadline; no post-hoc exclusions.",
  "profile_policy": "After the predefined steady interval, 12 additional runtime callbacks are profiled separately with a function-level profiler and are never included in the timing percentiles.",
  "runtime_cadence_ms": 500,
  "heartbeat_requested_ms": 20,
  "rref_reply_hz": 7.2,
  "minimum_steady_callbacks": 38,
  "callback_timing_authority": "DIAGNOSTIC_ONLY",
  "scheduler_timing_authority": "DIAGNOSTIC_ONLY",
  "network": "loopback only; isolated config; no start/Finish requests",
  "diagnostic_contract": "EXPLICIT_SYNTHETIC_FORENSIC_OPT_IN_EXACT_RECEIPTS_LEGACY_UPLOAD_OFF",
  "fps_benchmark": "OWNER_WAIVED_NOT_MEASURED",
  "evidence_budget": "30-second cruise heartbeat; require one new receipt during steady window, bounded16 retained batches",
  "baseline": "Ririror Izirar 1139: 5907 callbacks, 5907 slow, avg 625.4 ms, max 1813.2 ms. Different hardware/workload; no identical-hardware claim."
}
)";

TEST(RuntimePerformanceRun, TheContractStatesTheLengthsTheRunUses) {
  EXPECT_EQ(saved_document_text(contract()), CONTRACT_TEXT);
  // Unset variables must lead to the very same contract as a default RunLength, so the two sources
  // of the default cannot drift apart.
  EXPECT_EQ(saved_document_text(contract(choose_run_length(std::nullopt, std::nullopt).length)), CONTRACT_TEXT);
  EXPECT_EQ(saved_document_text(contract(RunLength{6, 34})), SHORT_CONTRACT_TEXT);
  struct Case {
    int steady;
    std::int64_t callbacks;
    const char* receipts;
  };
  // Minimums are scaled by steady / 180 and rounded up. 46 s gives 51.1 callbacks and 1.02
  // receipts, hence 52 and two, while 135 s gives exactly 150 and three. One second more, 136 s,
  // already asks for 152 and four.
  for (const Case& c : std::vector<Case>{{46, 52, "two new receipts"},
                                         {60, 67, "two new receipts"},
                                         {135, 150, "three new receipts"},
                                         {136, 152, "four new receipts"}}) {
    const Json shortened = contract(RunLength{30, c.steady});
    EXPECT_EQ(shortened["steady_seconds"], c.steady);
    EXPECT_EQ(shortened["minimum_steady_callbacks"], c.callbacks) << c.steady;
    EXPECT_NE(shortened["evidence_budget"].get<std::string>().find(c.receipts), std::string::npos) << c.steady;
  }
}

// The shortest run: every count minimum scaled to its 34 s steady window (38 callbacks, 19
// heartbeats and resource samples, one new forensic receipt).
TEST(RuntimePerformanceRun, TheBuiltClientPassesAShortRun) {
  test::TempDir scratch;
  // Neither directory exists yet, so the client has to create the whole path itself.
  const std::filesystem::path out = scratch / "nested" / "perf";
  const test::ChildResult child =
      test::run_child(FLYVANE_APP_BINARY, {"--probe-runtime-performance", out.string()}, scratch.path(),
                      test::ChildEnv{{std::string(WARMUP_SEC_ENV), std::to_string(MIN_WARMUP_SEC)},
                                     {std::string(STEADY_SEC_ENV), std::to_string(MIN_STEADY_SEC)}});
  const auto document = [&](const char* name) { return test::parse_json(test::read_file(out / name)); };
  // This must stop the test on failure, because the checks below read files that a failed run may
  // not have written. Both streams are printed, as they are the main clue to what went wrong in
  // the child.
  ASSERT_EQ(child.status, 0) << child.err << "\n" << child.out;
  const Json summary = document("windows_performance_summary.json");
  // The summary goes to stdout as well as to the file, and the two must be identical to the byte.
  EXPECT_EQ(test::read_file(out / "windows_performance_summary.json"), child.out);
  EXPECT_EQ(test::keys_of(summary), SUMMARY);
  EXPECT_EQ(summary["gate"], "PASS");
  EXPECT_EQ(summary["errors"], Json::array());
  EXPECT_EQ(test::keys_of(summary["integrity_gates"]), GATES);
  for (const auto& [gate, value] : summary["integrity_gates"].items()) EXPECT_EQ(value, true) << gate;
  // A live run has no fixed number of callbacks, so its counts are checked as lower bounds: 200 *
  // 34 / 180 is 37.8, rounded up to 38.
  EXPECT_GE(summary["callback_ms"]["count"].get<std::int64_t>(), 38);
  EXPECT_EQ(test::read_file(out / "windows_harness_contract.json"), SHORT_CONTRACT_TEXT);

  const Json raw = document("windows_performance_raw.json");
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(test::keys_of(raw.back()), (Keys{"mono", "total_ms", "stage", "methods", "widget_writes", "identity_cache_hits",
                                    "identity_full_trace_calls"}));
  const Json batches = document("windows_forensic_batches.json");
  EXPECT_EQ(test::keys_of(batches), (Keys{"scope", "batches"}));
  EXPECT_GE(batches["batches"].size(), 1u);
  const Json methods = document("windows_method_profile.json");
  EXPECT_EQ(test::keys_of(methods), (Keys{"scope", "methods"}));
  EXPECT_EQ(test::keys_of(methods["methods"]), timed_window_operations());
  EXPECT_EQ(test::keys_of(methods["methods"]["_refresh_sidebar_status"]), (Keys{"calls", "per_callback_ms"}));
  const Json scheduler = document("windows_tk_scheduler.json");
  // 100 * 34 / 180 is 18.9, hence 19 heartbeats here and 19 resource samples below. The assertion
  // also guards the access to the first element.
  ASSERT_GE(scheduler.size(), 19u);
  EXPECT_EQ(test::keys_of(scheduler[0]), (Keys{"mono", "delay_ms"}));
  const Json resources = document("windows_process_resources.json");
  ASSERT_GE(resources.size(), 19u);
  EXPECT_EQ(test::keys_of(resources[0]), (Keys{"mono", "cpu_percent_one_core", "working_set_mb", "private_bytes_mb",
                                      "threads", "handles", "read_bytes", "write_bytes"}));
  const Json queues = document("windows_queue_health.json");
  ASSERT_FALSE(queues.empty());
  // Rows taken at different moments must share one set of keys in one order, so that a counter is
  // not missing from some of them.
  for (const Json& record : queues) EXPECT_EQ(test::keys_of(record), test::keys_of(queues[0]));
  EXPECT_EQ(test::keys_of(document("windows_zibo_sensor_projection.json")), (Keys{"pass", "cases"}));
  EXPECT_FALSE(document("windows_live_sensor_projections.json").empty());
  const Json requests = document("windows_requests.json");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(test::keys_of(requests[0]), (Keys{"path", "bytes", "mono"}));
  const Json stages = document("windows_stage_profile.json");
  ASSERT_EQ(stages.size(), 8u);
  EXPECT_EQ(test::keys_of(stages["tk_render"]), DISTRIBUTION);
  EXPECT_EQ(test::keys_of(document("windows_forensic_final.json")), (Keys{"status", "receiver", "worker_stopped"}));
  EXPECT_EQ(test::keys_of(document("windows_feeder_health.json")),
            (Keys{"connection_resets", "reset_samples", "packets_sent", "bytes_sent"}));
  const Json profile = document("windows_broad_functions.prof");
  EXPECT_FALSE(profile["entries"].empty());
  // The text report has to name the polling callback, which shows that the profiler really covered
  // the runtime callbacks.
  EXPECT_NE(test::read_file(out / "windows_broad_functions.txt").find("_poll_active_telemetry_source"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(out / "windows_ui_log.txt"));
}

}  // namespace
}  // namespace flyvane_v2::tools::performance
