// Cost of handing live telemetry to the transport runtime (one submission with its hand-off
// to the general lane, no-op work, ordinary and critical points mixed; the counters must
// balance exactly after a million submissions) and of building, converting and writing the
// flight finish with a full rule summary and a 100 KB technical log.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/landing/landing_engine.hpp"
#include "flyvane_v2/core/landing/scoring_engine.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace {

using namespace flyvane_v2;
using namespace flyvane_v2::core;

// Polls until the runtime has nothing queued and nothing in progress. Both tests are needed, since
// an empty queue does not rule out that the last operation is still running and has yet to be
// counted. There is no time limit: if the lane never drains, this never returns.
void wait_idle(const ClientTransportRuntime& runtime) {
  for (;;) {
    const TransportDiagnostics d = runtime.diagnostics();
    if (d.queue_depth == 0 && !d.current_operation) return;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// Every tenth point is critical with a rank of 0 to 2, as boundary samples are.
void BM_SubmitTelemetry(benchmark::State& state) {
  // The counter is shared with the work by value, so each copy of the closure keeps it alive,
  // however long the runtime holds on to one. Relaxed increments are enough for a plain tally:
  // none is lost, and no other data depends on their order.
  auto sent = std::make_shared<std::atomic<std::int64_t>>(0);
  ClientTransportRuntime runtime;
  const TransportWork work = [sent] {
    sent->fetch_add(1, std::memory_order_relaxed);
    return TransportResult{};
  };
  std::int64_t sequence = 0;
  std::int64_t admitted = 0;
  std::int64_t refused = 0;
  for (auto _ : state) {
    // Incremented before use, so the numbers run 1, 2, 3 without a gap and the final value is also
    // the number of submissions, which the balance check relies on.
    ++sequence;
    const bool ok = runtime.submit_telemetry({.session_id = "S-1",
                                              .sequence = sequence,
                                              .work = work,
                                              .critical = sequence % 10 == 0,
                                              .preservation_rank = sequence % 3});
    (ok ? admitted : refused) += 1;
  }
  // The timer stopped with the loop: waiting for the lane and checking are not measured.
  wait_idle(runtime);
  // Taken after the lane is idle and with no further submissions to come, so these figures are
  // final and can be compared exactly.
  const TransportDiagnostics d = runtime.diagnostics();
  // Three equations must hold together. An admitted point was sent, coalesced or evicted; a
  // refused one was dropped for pressure or for a stale sequence; and the two groups add up to all
  // submissions. For example, if 10 of 1,000,000 are refused and 400,000 coalesced with none
  // evicted, exactly 599,990 must have been sent.
  const bool exact = sent->load() + d.telemetry_coalesced_count + d.critical_evicted_count == admitted &&
                     refused == d.critical_dropped_pressure_count + d.telemetry_dropped_stale_sequence &&
                     admitted + refused == sequence;
  state.counters["sent"] = static_cast<double>(sent->load());
  state.counters["coalesced"] = static_cast<double>(d.telemetry_coalesced_count);
  state.counters["critical_preserved"] = static_cast<double>(d.critical_preserved_count);
  state.counters["critical_evicted"] = static_cast<double>(d.critical_evicted_count);
  state.counters["refused"] = static_cast<double>(refused);
  // Reports the run as an error, so a fast time from a runtime that lost or double-counted points
  // cannot pass as a result.
  if (!exact) state.SkipWithError("transport counters do not balance");
  // Comes last, since the counters above have to be read from a runtime that is still working.
  runtime.shutdown({.join_timeout_sec = 5.0});
}
// The fixed count replaces the library's own choice of iterations. Each of the five repetitions
// calls the function afresh, with a new runtime and a sequence starting at 1, and only the
// statistics over them are shown.
BENCHMARK(BM_SubmitTelemetry)->Iterations(1'000'000)->Repetitions(5)->ReportAggregatesOnly(true);

// Owns everything the finish payload is built from. The benchmark hands out pointers to these
// members, so the object has to outlive each build.
struct FinishInputs {
  FlightSessionContext context;
  TelemetrySample sample{"xplane", 5400.0};
  LandingReport landing;
  ScoringReport scoring{.overall_score = 88.5, .approach_score = 90.0, .landing_score = 80.0, .sop_score = 95.0};
  std::vector<RuleResult> rules;
  Json metadata = Json::object();

  FinishInputs() {
    context = FlightSessionContext{.session_id = "S-1",
                                   .flight_id = "flt-1",
                                   .timestamp = 1000.5,
                                   .sim = "xplane",
                                   .aircraft = "B738",
                                   .profile_name = "zibo",
                                   .departure_icao = "EDDF",
                                   .arrival_icao = "LOWW",
                                   .callsign = "DLH1"};
    sample.logical_ts = 5400.0;
    // Filled in as a local and then copied into the shared report, so changes to the marker must
    // come before that copy to have an effect. One check passes with an empty message and one
    // fails with a text, which covers both forms.
    ApproachReport approach;
    approach.marker_1000.reached = true;
    approach.marker_1000.checks = {{"gear_down", ApproachCheckStatus::PASS, ""},
                                   {"sink_rate", ApproachCheckStatus::FAIL, "Sink rate high."}};
    landing.approach = std::make_shared<ApproachReport>(approach);
    landing.touchdown = std::make_shared<TouchdownReport>(
        TouchdownReport{.touchdown_detected = true, .touchdown_rate_fpm = 240.0, .vertical_g = 1.3});
    landing.rollout =
        std::make_shared<RolloutReport>(RolloutReport{.rollout_started = true, .rollout_completed = true});
    // A full flight's findings: every check of every phase, a tenth of them failed.
    for (int i = 0; i < 400; ++i) {
      // Names repeat every 60 entries while codes and sequence numbers are unique. Of the 400
      // results 40 fail, and 58 are "info", six of them among the failed. For i = 70 this gives
      // "rule_10", code "R70", failed, "info", time 1070.0 and altitude 970.0.
      rules.push_back({.name = "rule_" + std::to_string(i % 60),
                       .passed = i % 10 != 0,
                       .severity = i % 7 == 0 ? "info" : "warning",
                       .message = "Finding number " + std::to_string(i) + " of the flight.",
                       .rule_code = "R" + std::to_string(i),
                       .phase = "approach",
                       .observed = "12.5",
                       .expected = "10.0",
                       .score_delta = -0.5,
                       .seq = i,
                       .ts_sec = 1000.0 + i,
                       .trigger_evidence = Json::object({{"altitude_ft", 900.0 + i}, {"ias_kts", 140.0}})});
    }
    // Whole lines are appended until the size reaches 102,400 bytes. At 68 bytes a line that takes
    // 1506 lines, or 102,408 bytes. Each line ends in a newline, which JSON text must escape.
    std::string log;
    while (log.size() < 100 * 1024) log += "12:00:00Z client_runtime_stage tick=1 sample_ms=0.4 dispatch_ms=0.1\n";
    metadata["technical_log"] = log;
  }
};

// Times the full path in each iteration: build the payload, turn it into a mapping, write the
// text, and destroy all three. Inputs and builder are made once outside the loop.
void BM_FinishPayloadToText(benchmark::State& state) {
  const FinishInputs in;
  const EventPayloadBuilder builder("2.4.147");
  std::size_t bytes = 0;
  for (auto _ : state) {
    const FlightFinishedPayload payload = builder.build_flight_finished_payload({.landing_report = &in.landing,
                                                                                 .scoring_report = &in.scoring,
                                                                                 .rule_results = in.rules,
                                                                                 .session_context = &in.context,
                                                                                 .sample = &in.sample,
                                                                                 .duration_seconds = 4400.0,
                                                                                 .bounces = 1.0,
                                                                                 .metadata = in.metadata});
    const std::string text = payload_json_text(payload.to_dict());
    // Overwritten, not summed: the counter shows the size of one text, unlike a throughput figure.
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FinishPayloadToText)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
