/*
 * Runs callbacks through a PeriodicTaskRunner on a clock moved by hand and checks what it reports
 * for fast, slow, traced, throwing and nested runs. RunnerRig supplies the hooks, which store what
 * they receive in plain fields, while the log goes to a temporary file that records() reads back.
 * A callback moves `now` while it runs, so durations are exact and nothing sleeps. The log opens
 * with a periodic_task_trace_mode record even when tracing is off, so each test has to count it.
 */
#include "flyvane_v2/launcher/kit/periodic_task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::launcher {
namespace {

// A runner over a manual clock that records what it hands its window.
struct RunnerRig {
  test::TempDir dir;
  double now = 0.0;
  std::vector<std::string> panel;
  std::vector<std::string> loop;  // "<ms>/<slow>"
  std::vector<std::string> freezes;
  std::map<std::string, double> warned;
  std::optional<std::string> stage_line;
  int stage_clears = 0;
  // Keep this member last: hooks() reads `dir` during construction and the lambdas reach the other
  // fields through `this`, so those must exist before the runner and outlive it. A copied or moved
  // rig would leave the hooks pointing at the old one.
  PeriodicTaskRunner runner;

  explicit RunnerRig(bool trace = false) : runner(hooks(trace)) {}
  PeriodicTaskHooks hooks(bool trace) {
    PeriodicTaskHooks out;
    out.log_path = dir / "periodic_tasks.log";
    out.trace_enabled = trace;
    out.append_log = [this](std::string_view line) { panel.emplace_back(line); };
    out.monotonic = [this] { return now; };
    out.record_runtime_loop_duration = [this](double ms, bool slow) {
      loop.push_back(pyfloat::format_fixed(ms, 1) + (slow ? "/slow" : "/fast"));
    };
    out.enqueue_client_freeze_diagnostic = [this](std::string_view action, double) { freezes.emplace_back(action); };
    // A refused call leaves the stored time alone, so the wait counts from the last accepted
    // message: with an interval of 30, one accepted at 0 blocks a call at 29 and lets one at 30
    // through.
    out.should_emit_client_diagnostic_log = [this](std::string_view key, double interval) {
      const auto last = warned.find(std::string(key));
      if (last != warned.end() && now - last->second < interval) return false;
      warned[std::string(key)] = now;
      return true;
    };
    out.slow_poll_stage_line = [this] { return stage_line; };
    out.clear_poll_stage_timing = [this] { ++stage_clears; };
    return out;
  }
  // A task that lasts `ms` on the manual clock.
  std::function<void()> lasting(double ms) {
    // The clock counts seconds, so 500 ms moves it by 0.5.
    return [this, ms] { now += ms / 1000.0; };
  }
  // The records written so far, as "event task duration extra" lines.
  [[nodiscard]] std::vector<std::string> records() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir / "periodic_tasks.log")) return out;
    const std::string file = test::read_file(dir / "periodic_tasks.log");
    for (const std::string_view line : text::split_lines(file)) {
      const Json record = pyjson::parse(line).value();
      out.push_back(record["event"].get<std::string>() + " " + record["task"].get<std::string>() + " " +
                    pyjson::dumps(record["duration_ms"]) + " " + pyjson::dumps(record["extra"]));
    }
    return out;
  }
};

// 500.0 against 500.0 is already slow, while 249.0 stays under the default threshold and leaves no
// record. The run of other_task is slow too, as 0.0 is above -5.0, but it shows up in the log
// alone: the loop figures, freezes and panel have no entry for it.
TEST(PeriodicTaskRunner, FastRunsWriteOnlyTheTraceRecordAndSlownessIsInclusive) {
  RunnerRig rig;
  rig.runner.run("runtime_tick", rig.lasting(500.0), nullptr, 500.0);  // exactly its threshold
  rig.runner.run("runtime_tick.refresh_runtime_summary", rig.lasting(249.0));
  rig.runner.run("other_task", rig.lasting(0.0), nullptr, -5.0);  // a negative threshold: every run is slow
  EXPECT_EQ(rig.records(), (std::vector<std::string>{
                               R"(periodic_task_trace_mode launcher null {"trace_enabled": false, "max_bytes": 2097152, "backups": 2})",
                               "slow_periodic_task runtime_tick 500.0 {}",
                               "slow_periodic_task other_task 0.0 {}",
                           }));
  EXPECT_EQ(rig.loop, (std::vector<std::string>{"500.0/slow", "249.0/fast"}));
  EXPECT_EQ(rig.freezes, std::vector<std::string>{"runtime_tick"});
  EXPECT_EQ(rig.panel, std::vector<std::string>{"client_poll_loop_slow task=runtime_tick duration_ms=500.0 threshold_ms=500.0"});
}

TEST(PeriodicTaskRunner, TraceModeWritesStartedAndFinishedWithTheExtraBeforeAndAfter) {
  RunnerRig rig(true);
  Json extra{{"queue_size_before", 3}, {"delivered", 0}};
  // The runner gets a pointer to `extra` and writes its content at both ends of the run, so the
  // change from 0 to 3 shows in the finished record only.
  rig.runner.run("runtime_tick.drain_update_check_results", [&] { extra["delivered"] = 3; }, &extra);
  EXPECT_EQ(rig.records(), (std::vector<std::string>{
                               R"(periodic_task_trace_mode launcher null {"trace_enabled": true, "max_bytes": 2097152, "backups": 2})",
                               R"(periodic_task_started runtime_tick.drain_update_check_results null {"queue_size_before": 3, "delivered": 0})",
                               R"(periodic_task_finished runtime_tick.drain_update_check_results 0.0 {"queue_size_before": 3, "delivered": 3})",
                           }));
}

TEST(PeriodicTaskRunner, AFailingCallbackIsRecordedThenPassesOnUnchanged) {
  RunnerRig rig;
  EXPECT_THROW(rig.runner.run(
                   "runtime_tick.retry_pending_finish_delivery",
                   [&] {
                     rig.now += 0.3;
                     throw std::invalid_argument("bad finish");
                   }),
               std::invalid_argument);
  // The callback uses 300 ms before it throws, so the run counts as slow as well as failed. Both
  // records carry the error in their extra, although the caller passed none.
  const std::vector<std::string> records = rig.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1],
            R"(periodic_task_error runtime_tick.retry_pending_finish_delivery 300.0 {"error": "std::invalid_argument: bad finish"})");
  EXPECT_EQ(records[2],
            R"(slow_periodic_task runtime_tick.retry_pending_finish_delivery 300.0 {"error": "std::invalid_argument: bad finish"})");
}

TEST(PeriodicTaskRunner, SlowWarningsAndRecordsAreSpacedPerTaskWhileLoopFiguresAreNot) {
  RunnerRig rig;
  rig.stage_line = "client_runtime_stage_slow task=xplane_runtime_callback total_ms=300.0";
  // A 600 ms tick whose poll step took 300 ms: one warning for each, each with its threshold.
  rig.runner.run("runtime_tick", [&] { rig.runner.run(std::string(POLL_TASK_NAME), rig.lasting(300.0)); rig.now += 0.3; },
                 nullptr, 500.0);
  // The nested poll ends first, so its warning and the stage line come before the tick's.
  EXPECT_EQ(rig.panel, (std::vector<std::string>{
                           "client_poll_loop_slow task=runtime_tick.poll_active_telemetry_source duration_ms=300.0 "
                           "threshold_ms=250.0",
                           "client_runtime_stage_slow task=xplane_runtime_callback total_ms=300.0",
                           "client_poll_loop_slow task=runtime_tick duration_ms=600.0 threshold_ms=500.0",
                       }));
  EXPECT_EQ(rig.stage_clears, 1);
  // Ten seconds later the same slow poll: no record, no warning; the figures still move.
  rig.now += 10.0;
  rig.runner.run(std::string(POLL_TASK_NAME), rig.lasting(300.0));
  // The second poll starts 10.6 s after the first did (0.6 s of tick plus 10 s), so these counts
  // hold only while the spacing is longer than that.
  EXPECT_EQ(rig.panel.size(), 3u);
  EXPECT_EQ(rig.records().size(), 3u);  // the trace record and the first two slow records
  EXPECT_EQ(rig.loop, (std::vector<std::string>{"300.0/slow", "600.0/slow", "300.0/slow"}));
  // Freeze reports are not spaced by the runner: the repeated poll adds a third.
  EXPECT_EQ(rig.freezes.size(), 3u);
}

}  // namespace
}  // namespace flyvane_v2::launcher
