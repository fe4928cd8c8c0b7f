/*
 * Drives the stage timer and the session profiler, with a hand-moved clock wherever exact times
 * matter. A test takes a callback from a profiler or builds one directly, opens stages through
 * spans that close at the end of their scope, and calls finish() once no stage is open. The
 * resulting timing is checked by itself, formatted as a slow line, or recorded so that
 * format_summary() can report on the session. Recording and formatting are separate steps, so a
 * timing counts towards the summary only after record().
 */
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {
namespace {

constexpr std::int64_t kMs = 1000000;

// A hand-driven nanosecond clock shared by the timer and the test.
struct ManualClock {
  // Held by shared pointer so that the function from fn() and the test see the same time, even if
  // the clock object is copied.
  std::shared_ptr<std::int64_t> now = std::make_shared<std::int64_t>(0);
  [[nodiscard]] StageClockNs fn() const {
    return [now = now] { return *now; };
  }
  // Rounds instead of truncating, because a product such as 1.2 * 1000000 need not be exact in
  // floating point. A negative step moves the clock back.
  void advance_ms(double ms) { *now += static_cast<std::int64_t>(std::llround(ms * kMs)); }
};

// Runs one stage of `ms` milliseconds on the timer.
void stage_for(RuntimeStageCallback& cb, ManualClock& clock, std::string_view name, double ms) {
  // The span closes when this function returns, after the clock has moved, so the stage is charged
  // the full step.
  auto span = cb.measure(name);
  clock.advance_ms(ms);
}

// Returns the message of the exception, or a marker text when nothing was thrown, so one
// comparison checks both that the call failed and why.
template <class Fn>
std::string error_of(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(RuntimeStageCallback, SlowLineMatchesTheLogPanelFormat) {
  ManualClock clock;
  SessionRuntimeStageProfiler profiler(250.0, clock.fn());
  RuntimeStageCallback cb = profiler.begin_callback();
  {
    // This stage is charged 0.5 + 1.5 = 2.0 ms; the 1.2 ms spent in the nested drain are left out.
    auto snapshot = cb.measure("snapshot_status_read");
    clock.advance_ms(0.5);
    stage_for(cb, clock, "listener_log_drain", 1.2);  // nested: charged to the drain only
    clock.advance_ms(1.5);
  }
  stage_for(cb, clock, "identity_profile_detection", 3.0);
  {
    // Charged 30.0 + 10.0 = 40.0 ms, while the two nested stages keep their own 5.0 and 1.8 ms.
    auto consume = cb.measure("sample_consume_lifecycle");
    clock.advance_ms(30.0);
    stage_for(cb, clock, "rules_audit", 5.0);
    clock.advance_ms(10.0);
    stage_for(cb, clock, "telemetry_build_queue", 1.8);
  }
  clock.advance_ms(9.2);  // outside every stage: "other"
  stage_for(cb, clock, "tk_render", 250.3);
  const RuntimeStageTiming timing = cb.finish();

  // Stages appear in a fixed order, not in the order they ran: the drain comes first although it
  // was nested in the snapshot. The stages sum to 303.3 ms, and 303.3 + 9.2 = 312.5 ms is the
  // total, above the 250 ms threshold.
  EXPECT_EQ(profiler.format_slow(timing),
            "client_runtime_stage_slow task=xplane_runtime_callback total_ms=312.5 stage_sum_ms=303.3 "
            "unattributed_ms=9.2 listener_log_drain_ms=1.2 snapshot_status_read_ms=2.0 "
            "identity_profile_detection_ms=3.0 sample_consume_lifecycle_ms=40.0 rules_audit_ms=5.0 "
            "telemetry_build_queue_ms=1.8 tk_render_ms=250.3 other_ms=9.2 dominant_stage=tk_render "
            "dominant_ms=250.3 dominant_share=0.801");
  EXPECT_EQ(timing.stage("other"), timing.unattributed_ms);
  EXPECT_EQ(timing.stage("bogus"), std::nullopt);
  // The dictionary keeps the share to five decimals, 250.3 / 312.5 = 0.80096, where the slow line
  // shows 0.801.
  EXPECT_EQ(timing.to_dict().dump(),
            R"({"total_ms":312.5,"stage_ms":{"listener_log_drain":1.2,"snapshot_status_read":2.0,)"
            R"("identity_profile_detection":3.0,"sample_consume_lifecycle":40.0,"rules_audit":5.0,)"
            R"("telemetry_build_queue":1.8,"tk_render":250.3,"other":9.2},"stage_sum_ms":303.3,)"
            R"("unattributed_ms":9.2,"dominant_stage":"tk_render","dominant_ms":250.3,"dominant_share":0.80096})");
}

TEST(RuntimeStageCallback, ExclusiveChargingAndDominantStage) {
  {
    SCOPED_TRACE("nested stage time belongs to the innermost stage only");
    ManualClock clock;
    RuntimeStageCallback cb(clock.fn());
    {
      auto outer = cb.measure("sample_consume_lifecycle");
      clock.advance_ms(2);
      stage_for(cb, clock, "rules_audit", 3);
      clock.advance_ms(5);
    }
    const RuntimeStageTiming t = cb.finish();
    EXPECT_EQ(t.stage("sample_consume_lifecycle"), 7.0);
    EXPECT_EQ(t.stage("rules_audit"), 3.0);
    EXPECT_EQ(t.stage_sum_ms, 10.0);
    EXPECT_EQ(t.total_ms, 10.0);
    EXPECT_EQ(t.unattributed_ms, 0.0);
  }
  {
    SCOPED_TRACE("no stage measured: everything is other");
    ManualClock clock;
    RuntimeStageCallback cb(clock.fn());
    clock.advance_ms(4);
    const RuntimeStageTiming t = cb.finish();
    EXPECT_EQ(t.stage_sum_ms, 0.0);
    EXPECT_EQ(t.dominant_stage, "other");
    EXPECT_EQ(t.dominant_share, 1.0);
    // A threshold of zero makes even this 4 ms callback slow, so there is a line to look at.
    SessionRuntimeStageProfiler profiler(0.0, clock.fn());
    EXPECT_NE(profiler.format_slow(t)->find(" dominant_stage=other dominant_ms=4.0 dominant_share=1.000"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("clock did not move: all zero, first stage dominant");
    ManualClock clock;
    RuntimeStageCallback cb(clock.fn());
    stage_for(cb, clock, "tk_render", 0);
    const RuntimeStageTiming t = cb.finish();
    EXPECT_EQ(t.total_ms, 0.0);
    // All stages tie at zero, so the first in the fixed order wins although only tk_render was
    // measured. The share is 0 because there is no total to divide by.
    EXPECT_EQ(t.dominant_stage, "listener_log_drain");
    EXPECT_EQ(t.dominant_share, 0.0);
  }
  {
    SCOPED_TRACE("ties go to the earlier stage");
    ManualClock clock;
    RuntimeStageCallback cb(clock.fn());
    stage_for(cb, clock, "tk_render", 6);
    stage_for(cb, clock, "rules_audit", 6);
    // tk_render ran first, but rules_audit stands earlier in the fixed order, and that order
    // settles the tie.
    EXPECT_EQ(cb.finish().dominant_stage, "rules_audit");
  }
  {
    SCOPED_TRACE("a clock running backwards charges nothing negative");
    ManualClock clock;
    *clock.now = 50 * kMs;
    RuntimeStageCallback cb(clock.fn());
    // The clock goes from 50 ms back to 30 ms; the stage, the total and the unattributed time all
    // stay at zero instead of turning to -20.
    stage_for(cb, clock, "rules_audit", -20);
    const RuntimeStageTiming t = cb.finish();
    EXPECT_EQ(t.stage("rules_audit"), 0.0);
    EXPECT_EQ(t.total_ms, 0.0);
    EXPECT_EQ(t.unattributed_ms, 0.0);
  }
}

TEST(RuntimeStageCallback, MisuseIsRefusedWithoutCorruptingTheTimer) {
  ManualClock clock;
  RuntimeStageCallback cb(clock.fn());

  // "other" appears in the results as the time outside every stage, but it cannot be opened as a
  // stage itself.
  EXPECT_EQ(error_of([&] { auto s = cb.measure("other"); }), "unknown runtime stage: other");
  EXPECT_EQ(error_of([&] { auto s = cb.measure("render"); }), "unknown runtime stage: render");
  EXPECT_THROW({ auto s = cb.measure("x"); }, std::invalid_argument);
  EXPECT_EQ(cb.open_stage_count(), 0u);

  // Seven open stages are allowed (a name may repeat); the eighth is refused and the
  // seven still close normally.
  std::vector<RuntimeStageSpan*> open;
  // Each level of the recursion keeps its span in its own stack frame, so seven stages are open at
  // the bottom and close innermost first on the way back. It is a std::function because the lambda
  // has to call itself.
  std::function<void(int)> nest = [&](int depth) {
    if (depth == 7) {
      EXPECT_EQ(error_of([&] { auto s = cb.measure("tk_render"); }), "runtime stage nesting exceeds fixed stage count");
      EXPECT_THROW({ auto s = cb.measure("tk_render"); }, RuntimeStageStateError);
      EXPECT_EQ(cb.open_stage_count(), 7u);

      // A refused finish() leaves the callback unfinished, so the proper finish() after the
      // recursion still works.
      EXPECT_EQ(error_of([&] { (void)cb.finish(); }), "runtime stage callback finished with active stage");
      EXPECT_FALSE(cb.finished());

      // Closing out of order names the stage and changes nothing.
      EXPECT_EQ(error_of([&] { open[5]->close(); }), "runtime stage exit mismatch: rules_audit");
      EXPECT_EQ(cb.open_stage_count(), 7u);
      return;
    }
    // Even depths open tk_render and odd ones rules_audit. open[5] is therefore a rules_audit span
    // lying under the tk_render of depth 6, which is why closing it is a mismatch that names
    // rules_audit.
    auto span = cb.measure(depth % 2 ? "rules_audit" : "tk_render");
    // These pointers refer to spans in live stack frames and may be used only until nest()
    // unwinds.
    open.push_back(&span);
    nest(depth + 1);
  };
  nest(0);
  EXPECT_EQ(cb.open_stage_count(), 0u);

  clock.advance_ms(1);
  const RuntimeStageTiming t = cb.finish();
  EXPECT_EQ(t.total_ms, 1.0);
  EXPECT_EQ(error_of([&] { (void)cb.finish(); }), "runtime stage callback already finished");
  EXPECT_EQ(error_of([&] { auto s = cb.measure("tk_render"); }), "runtime stage callback already finished");
}

TEST(RuntimeStageCallback, StageClosesWhenAnErrorPropagates) {
  ManualClock clock;
  RuntimeStageCallback cb(clock.fn());
  try {
    // The span lives inside the try block, so unwinding closes it before the handler runs, and the
    // 3 ms already passed are still charged.
    auto span = cb.measure("sample_consume_lifecycle");
    clock.advance_ms(3);
    throw std::runtime_error("poll failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(cb.open_stage_count(), 0u);
  EXPECT_EQ(cb.finish().stage("sample_consume_lifecycle"), 3.0);
}

RuntimeStageTiming timing_of(ManualClock& clock, const SessionRuntimeStageProfiler& profiler,
                             const std::vector<std::pair<std::string_view, double>>& stages, double other_ms) {
  // Runs the stages one after another without nesting, then lets other_ms pass outside them. The
  // timing is returned but not recorded; the caller decides whether it counts.
  RuntimeStageCallback cb = profiler.begin_callback();
  for (const auto& [name, ms] : stages) stage_for(cb, clock, name, ms);
  clock.advance_ms(other_ms);
  return cb.finish();
}

TEST(SessionRuntimeStageProfiler, SlowThresholdBoundary) {
  ManualClock clock;
  SessionRuntimeStageProfiler profiler(250.0, clock.fn());
  // The threshold itself is slow: 250.0 ms gets a line and 249.999 ms does not.
  const RuntimeStageTiming at = timing_of(clock, profiler, {{"tk_render", 250.0}}, 0);
  const RuntimeStageTiming below = timing_of(clock, profiler, {{"tk_render", 249.999}}, 0);
  EXPECT_TRUE(profiler.format_slow(at).has_value());
  EXPECT_FALSE(profiler.format_slow(below).has_value());
  profiler.record(at);
  profiler.record(below);
  EXPECT_EQ(profiler.callback_count(), 2);
  EXPECT_EQ(profiler.slow_callback_count(), 1);

  // A negative or NaN threshold becomes zero, and a callback that took no time at all then already
  // counts as slow.
  for (double bad : {-5.0, std::numeric_limits<double>::quiet_NaN()}) {
    SessionRuntimeStageProfiler zero(bad, clock.fn());
    EXPECT_EQ(zero.slow_threshold_ms(), 0.0);
    EXPECT_TRUE(zero.format_slow(timing_of(clock, zero, {}, 0)).has_value());
  }
}

TEST(SessionRuntimeStageProfiler, SummaryIsNineLinesOncePerSession) {
  ManualClock clock;
  int ids = 0;
  // Numbered ids show when one is drawn: the first summary carries id1 and the one after reset()
  // id2, so the calls that returned nothing used none up.
  SessionRuntimeStageProfiler profiler(250.0, clock.fn(), [&] { return "id" + std::to_string(++ids); });
  EXPECT_EQ(profiler.format_summary(), std::nullopt);  // nothing recorded: no summary, and none used up

  // Totals are 2 + 300 + 10 = 312 ms here and 4 + 1 + 5 = 10 ms for the next, so the average is
  // 161 ms and only the first is slow.
  profiler.record(timing_of(clock, profiler, {{"snapshot_status_read", 2.0}, {"tk_render", 300.0}}, 10.0));
  profiler.record(timing_of(clock, profiler, {{"snapshot_status_read", 4.0}, {"rules_audit", 1.0}}, 5.0));
  // Stage averages divide by all callbacks, including those where the stage never ran: tk_render
  // has (300 + 0) / 2 = 150 ms. The second callback is dominated by "other", whose 5 ms beat the
  // snapshot's 4 ms.
  EXPECT_EQ(profiler.format_summary(),
            "client_runtime_stage_summary callbacks=2 slow_callbacks=1 total_avg_ms=161.0 total_max_ms=312.0 "
            "aggregate=id1 part=1/9\n"
            "client_runtime_stage_summary aggregate=id1 part=2/9 listener_log_drain_avg_ms=0.0 "
            "listener_log_drain_max_ms=0.0 dominant_counts=listener_log_drain:0\n"
            "client_runtime_stage_summary aggregate=id1 part=3/9 snapshot_status_read_avg_ms=3.0 "
            "snapshot_status_read_max_ms=4.0 dominant_counts=snapshot_status_read:0\n"
            "client_runtime_stage_summary aggregate=id1 part=4/9 identity_profile_detection_avg_ms=0.0 "
            "identity_profile_detection_max_ms=0.0 dominant_counts=identity_profile_detection:0\n"
            "client_runtime_stage_summary aggregate=id1 part=5/9 sample_consume_lifecycle_avg_ms=0.0 "
            "sample_consume_lifecycle_max_ms=0.0 dominant_counts=sample_consume_lifecycle:0\n"
            "client_runtime_stage_summary aggregate=id1 part=6/9 rules_audit_avg_ms=0.5 rules_audit_max_ms=1.0 "
            "dominant_counts=rules_audit:0\n"
            "client_runtime_stage_summary aggregate=id1 part=7/9 telemetry_build_queue_avg_ms=0.0 "
            "telemetry_build_queue_max_ms=0.0 dominant_counts=telemetry_build_queue:0\n"
            "client_runtime_stage_summary aggregate=id1 part=8/9 tk_render_avg_ms=150.0 tk_render_max_ms=300.0 "
            "dominant_counts=tk_render:1\n"
            "client_runtime_stage_summary aggregate=id1 part=9/9 other_avg_ms=7.5 other_max_ms=10.0 "
            "dominant_counts=other:1");
  EXPECT_EQ(profiler.format_summary(), std::nullopt);

  profiler.record(timing_of(clock, profiler, {}, 1.0));  // recording goes on after the summary
  EXPECT_EQ(profiler.callback_count(), 3);
  EXPECT_EQ(profiler.format_summary(), std::nullopt);

  profiler.reset();
  EXPECT_EQ(profiler.callback_count(), 0);
  EXPECT_EQ(profiler.total_max_ms(), 0.0);
  // Index 7 is "other", after the seven measurable stages. It had won callbacks before the reset,
  // so a zero here shows that the counts were cleared.
  EXPECT_EQ(profiler.dominant_counts()[7], 0);
  EXPECT_FALSE(profiler.summary_emitted());
  profiler.record(timing_of(clock, profiler, {}, 1.0));
  const std::optional<std::string> second = profiler.format_summary();
  ASSERT_TRUE(second.has_value());
  // rfind with position 0 can match only at the very start, so this checks the first line and
  // leaves the other eight aside.
  EXPECT_EQ(second->rfind("client_runtime_stage_summary callbacks=1 slow_callbacks=0 total_avg_ms=1.0 "
                          "total_max_ms=1.0 aggregate=id2 part=1/9\n",
                          0),
            0u);
}

TEST(SessionRuntimeStageProfiler, DefaultAggregateIdsAreFreshUuid4Hex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = random_uuid4_hex();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // In a version 4 UUID without hyphens, digit 12 is the version and digit 16 carries the
    // variant, which leaves only 8, 9, a or b.
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);

  // Every line of a summary carries the same id; a new session gets a new one.
  SessionRuntimeStageProfiler profiler;
  profiler.record(profiler.begin_callback().finish());
  const std::string first = *profiler.format_summary();
  // Without the reset the second format_summary() would return nothing, and there would be no
  // string to dereference.
  profiler.reset();
  profiler.record(profiler.begin_callback().finish());
  const std::string second = *profiler.format_summary();
  auto ids_of = [](const std::string& summary) {
    std::set<std::string> ids;
    std::istringstream in(summary);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
      const std::size_t at = line.find("aggregate=");
      // Skips the 10 characters of "aggregate=" and takes the 32 digits of the id; the set ends up
      // with one entry when all lines agree.
      ids.insert(line.substr(at + 10, 32));
    }
    EXPECT_EQ(lines, 9);
    return ids;
  };
  const std::set<std::string> a = ids_of(first);
  const std::set<std::string> b = ids_of(second);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 1u);
  EXPECT_NE(*a.begin(), *b.begin());
}

}  // namespace
}  // namespace flyvane_v2::core
