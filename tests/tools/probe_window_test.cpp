// The performance run's seams on a real main window under Xvfb: the probe hooks the window
// reaches from its constructor and its tick, the measured poll's records, and the raw
// measurements beside it (heartbeat, observation, resource sampling, failure recorders).
#include "flyvane_v2/tools/performance/probe_measurements.hpp"
#include "flyvane_v2/tools/performance/probe_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::tools::performance {
namespace {

// The wrappers made in probe_collaborators count into this through references, so it has to
// outlive the window.
struct HookCalls {
  int update_check = 0, wizard = 0, notice = 0;
};

// The probe's hooks, each counted on its way through.
launcher::CockpitCollaborators probe_collaborators(ProbeWindow& probe, HookCalls& calls, std::atomic<int>& checks) {
  launcher::CockpitCollaborators collaborators = test::window_collaborators();
  collaborators.run_update_check = [&checks](const core::UpdateCheckRequest& request) {
    ++checks;
    return test::offline_update_check(request);
  };
  collaborators.schedule_startup_prompts = true;  // so the two prompt hooks are asked
  // The hooks go in before they are wrapped: the counted versions below are built from these
  // members, and assigning the hooks later would throw the counting away.
  collaborators.probe = probe.hooks();
  collaborators.operation_timing = probe.operation_timing();
  // Copies the hook and keeps only the counter by reference. The copy lets a wrapper replace the
  // very member it was made from without calling itself.
  const auto counted = [](auto hook, int& count) {
    return [hook, &count](launcher::CockpitLauncherUI& ui) {
      ++count;
      hook(ui);
    };
  };
  collaborators.probe.start_startup_update_check =
      counted(collaborators.probe.start_startup_update_check, calls.update_check);
  collaborators.probe.schedule_setup_wizard_autoshow =
      counted(collaborators.probe.schedule_setup_wizard_autoshow, calls.wizard);
  collaborators.probe.schedule_sensor_audit_notice =
      counted(collaborators.probe.schedule_sensor_audit_notice, calls.notice);
  return collaborators;
}

TEST(ProbeWindow, HeldUntilReadyThenEveryTickIsOneMeasuredPoll) {
  test::WindowScope scope;
  tk::Interp root;
  RunErrors errors;
  ProbeWindow probe(errors);
  probe.install_widget_write_counting(root);
  // The counters, like the probe and the errors, are declared ahead of the window and so are
  // destroyed after it.
  HookCalls calls;
  std::atomic<int> checks{0};
  launcher::CockpitLauncherUI window(root, scope.bootstrap(), {}, probe_collaborators(probe, calls, checks));

  // The constructor went through the hooks: no check, no hold, no tick, nothing scheduled.
  EXPECT_EQ(calls.update_check, 1);
  EXPECT_EQ(calls.wizard, 1);
  EXPECT_EQ(calls.notice, 1);
  EXPECT_EQ(checks.load(), 0);
  EXPECT_FALSE(window._startup_update_hold().decision_pending());
  EXPECT_EQ(window._runtime_tick().count(), 0);
  EXPECT_FALSE(window._runtime_tick().next_tick().has_value());
  window._tick_runtime();  // not ready: swallowed
  EXPECT_EQ(window._runtime_tick().count(), 0);
  EXPECT_FALSE(window._runtime_tick().next_tick().has_value());
  EXPECT_TRUE(probe.timings().empty());

  // A poll before the method timings exist records no methods.
  window._poll_active_telemetry_source();
  ASSERT_EQ(probe.timings().size(), 1u);
  EXPECT_EQ(probe.timings()[0].to_json()["methods"], Json::object());

  // Both steps come before the tick: the timings so that its record has methods, the flag so that
  // the gate lets the tick through.
  probe.install_method_timings();
  probe.probe_ready = true;
  window._tick_runtime();
  EXPECT_EQ(window._runtime_tick().count(), 1);
  EXPECT_TRUE(window._runtime_tick().next_tick().has_value());
  ASSERT_EQ(probe.timings().size(), 2u);
  // The next tick comes from the window's own timer, back through the gate.
  test::run_tk_for(root, 5000, [&] { return probe.timings().size() >= 3; });
  ASSERT_GE(probe.timings().size(), 3u);
  EXPECT_GE(window._runtime_tick().count(), 2);

  // Record 0 was taken before the method timings existed, so record 1 is the first complete one.
  const Json record = probe.timings()[1].to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"mono", "total_ms", "stage", "methods", "widget_writes",
                                            "identity_cache_hits", "identity_full_trace_calls"}));
  EXPECT_GE(record["total_ms"].get<double>(), 0.0);
  std::vector<std::string> methods;
  std::int64_t timed_calls = 0;
  for (const auto& [name, row] : record["methods"].items()) {
    methods.push_back(name);
    timed_calls += row["calls"].get<std::int64_t>();
  }
  // The record lists the timed operations in their given order. Only the sum of the calls has to
  // be above zero, so a single operation may have gone uncalled in this poll.
  EXPECT_EQ(methods, timed_window_operations());
  EXPECT_EQ(methods.size(), 21u);
  EXPECT_GT(timed_calls, 0) << record.dump();  // the poll's own calls on the window are seen
  EXPECT_EQ(record["widget_writes"], (Json{{"insert", 0}, {"delete", 0}, {"item", 0}}));

  // A failing poll still leaves its record; its report goes to the errors and the failure on.
  const auto hooks = probe.hooks();
  const std::size_t before = probe.timings().size();
  // The hook is called directly with a poll that throws. It has to add its record and put the
  // report in the errors, and still pass the exception on to the caller.
  EXPECT_THROW(hooks.poll_active_telemetry_source(window, [] { throw std::runtime_error("poll broke"); }),
               std::runtime_error);
  EXPECT_EQ(probe.timings().size(), before + 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors.entries()[0].find("std::runtime_error: poll broke\n"), std::string::npos) << errors.entries()[0];
}

TEST(ProbeMeasurements, ActivationAndTheWindowsOwnReadings) {
  test::WindowScope scope;
  tk::Interp root;
  launcher::CockpitLauncherUI window(root, scope.bootstrap(), {}, test::window_collaborators());
  test::hold_runtime_tick(window);
  double now = 1.0;
  // The clock is the variable now, so no real time enters the rows. The three functions supply
  // what does not come from the window, among them the feeder state and the receiver's report that
  // the row shows again below.
  Observer observer(root, [&] { return now; },
                    window_observation_sources(
                        window, [] { return true; }, [] { return std::int64_t{3}; },
                        [] { return Json{{"batches", 0}}; }));
  observer.observe();
  const Json& row = observer.queue_rows()[0];
  EXPECT_EQ(row["listener_status"], Json::object());  // no X-Plane listener in this window
  EXPECT_TRUE(row["transport"].is_object());
  EXPECT_FALSE(row["transport"].empty());
  EXPECT_EQ(row["forensic"], Json::object());  // no consent: no forensic delivery
  EXPECT_EQ(row["forensic_receiver"], (Json{{"batches", 0}}));
  EXPECT_EQ(row["telemetry_samples_built"], 0);
  EXPECT_TRUE(row["feeder_alive"].get<bool>());
  const Json& projection = observer.projections()[0];
  EXPECT_EQ(projection["profile"], "default");
  EXPECT_TRUE(projection["sample"]["transponder_mode"].is_null());
  EXPECT_TRUE(projection["sensor_rows"].is_array());

  activate(window);
  // This has to stop the test on failure, since the lines below go through the pointer.
  ASSERT_NE(window._flight_session_core().session_runtime(), nullptr);
  EXPECT_TRUE(window._flight_session_core().session_runtime()->identity().session_active);
  EXPECT_EQ(window._flight_session_core().session_runtime()->identity().current_session_id,
            std::optional<std::string>("qa-packaged-runtime"));
  EXPECT_EQ(window._flight_session_core().session_runtime()->identity().current_flight_id,
            std::optional<std::string>("39002"));
  EXPECT_TRUE(window._flight_session_core().flight_clock().running());
  EXPECT_TRUE(window._flight_session_core().flight_clock().started_mono().has_value());
}

TEST(ProbeMeasurements, HeartbeatDelaysAreEachTimersOwnLateness) {
  tk::Interp root;
  double now = 10.0;
  // Beats are due 20 ms apart and the clock stands still until the test moves it. Each delay
  // therefore follows from two given numbers: the time now less the due time, in milliseconds.
  Heartbeat heartbeat(root, [&] { return now; }, 20);
  heartbeat.beat(10.0);      // on time
  now = 10.055;
  heartbeat.beat(10.020);    // 35 ms late
  now = 10.075;
  heartbeat.beat(10.075);    // the next is due 20 ms after the late one began
  now = 10.05;
  heartbeat.beat(10.06);     // early counts as 0
  ASSERT_EQ(heartbeat.records().size(), 4u);
  EXPECT_EQ(heartbeat.records()[0].delay_ms, 0.0);
  // 10.055 - 10.020 gives 35 ms, but the difference of two such doubles need not be exact, hence
  // the tolerance. The other delays are a value less itself or cut off at 0.
  EXPECT_NEAR(heartbeat.records()[1].delay_ms, 35.0, 1e-9);
  EXPECT_EQ(heartbeat.records()[2].delay_ms, 0.0);
  EXPECT_EQ(heartbeat.records()[3].delay_ms, 0.0);
  // The record keeps the time at which the beat ran, not the 10.020 at which it was due.
  EXPECT_EQ(heartbeat.records()[1].mono, 10.055);

  // Armed on Tk: the chain keeps firing from the loop.
  Heartbeat live(root, [] { return iso_time::perf_counter_seconds(); }, 20);
  live.start();
  test::run_tk_for(root, 5000, [&] { return live.records().size() >= 3; });
  EXPECT_GE(live.records().size(), 3u);
}

TEST(ProbeMeasurements, ObservationRecordsKeepTheirOrderAndAFailureEndsTheChain) {
  tk::Interp root;
  double now = 5.0;
  ObservationSources sources;  // nothing known yet: the defaults stand in
  sources.feeder_packets_sent = [] { return std::int64_t{7}; };
  Observer observer(root, [&] { return now; }, sources);
  observer.observe();
  ASSERT_EQ(observer.queue_rows().size(), 1u);
  const Json& row = observer.queue_rows()[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.items()) keys.push_back(key);
  // One source is set, yet the row has its full set of keys. The unset ones hold defaults, such as
  // null for audit and an empty object for forensic.
  EXPECT_EQ(keys, (std::vector<std::string>{"mono", "window_viewable", "feeder_alive", "feeder_packets_sent",
                                            "listener_status", "transport", "telemetry_samples_built",
                                            "telemetry_dispatch_dropped", "telemetry_drop_reason", "audit",
                                            "forensic", "forensic_receiver"}));
  EXPECT_EQ(row["feeder_packets_sent"], 7);
  EXPECT_TRUE(row["audit"].is_null());
  EXPECT_EQ(row["forensic"], Json::object());
  const Json& projection = observer.projections()[0];
  EXPECT_EQ(projection["sample"], (Json{{"taxi_lights_on", nullptr},
                                        {"seatbelt_on", nullptr},
                                        {"no_smoking_on", nullptr},
                                        {"transponder_mode", nullptr}}));
  EXPECT_EQ(projection["sensor_rows"], Json::array());

  // A failing reading leaves no record for that second and arms no next observation.
  sources.transport = []() -> Json { throw std::runtime_error("diagnostics gone"); };
  Observer failing(root, [&] { return now; }, sources);
  EXPECT_THROW(failing.observe(), std::runtime_error);
  // A reading that throws leaves no partial row behind, even though other sources could still
  // answer.
  EXPECT_TRUE(failing.queue_rows().empty());
  // In 1.5 s of the Tk loop the first observer's one-second timer fires once, which takes it from
  // one row to two; another firing would need 2 s. The fixed clock plays no part in this.
  test::run_tk_for(root, 1500);
  EXPECT_TRUE(failing.queue_rows().empty());
  EXPECT_EQ(observer.queue_rows().size(), 2u);  // the first chain went on once a second
}

TEST(ProbeMeasurements, TheSamplerStopsAtItsFirstFailedReadOrAtTheStop) {
  RunErrors errors;
  SharedRecords resources;
  ProbeStopEvent stop;
  int reads = 0;
  // Runs on the test's own thread and returns only because the fifth read throws. Reads 1 to 4 are
  // stored, the fifth becomes the single error, and sampling ends there instead of trying again.
  sample_resources(
      stop,
      [&] {
        if (++reads == 5) throw std::runtime_error("counter unavailable");
        return Json{{"mono", reads}};
      },
      resources, errors, 0.001);
  EXPECT_EQ(resources.size(), 4u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors.entries()[0].find("counter unavailable"), std::string::npos);

  stop.set();
  // With the stop already set, the call must neither read nor wait out its 30 s. The count of 4
  // shows that nothing was added.
  sample_resources(stop, [&] { return Json::object(); }, resources, errors, 30.0);  // at once
  EXPECT_EQ(resources.size(), 4u);
}

TEST(ProbeMeasurements, ThreadFailuresBecomeRunErrors) {
  RunErrors errors;
  install_thread_failure_recorder(errors);
  // The recorder is in place before the thread starts. An exception that escaped a bare
  // std::thread would end the process; here it must become one entry with the thread's name and
  // the message.
  NamedThread thread("probe_failing_worker", [] { throw std::logic_error("worker broke"); });
  // The errors are read only after the join, when the worker is done with them.
  ASSERT_TRUE(thread.join(30.0));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors.entries()[0].find("probe_failing_worker"), std::string::npos);
  EXPECT_NE(errors.entries()[0].find("worker broke"), std::string::npos);
}

}  // namespace
}  // namespace flyvane_v2::tools::performance
