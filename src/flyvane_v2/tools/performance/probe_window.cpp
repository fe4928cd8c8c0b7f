/*
 * Instruments the launcher window for a performance run and measures its polls of the active
 * telemetry source. The hooks route those polls through measured_poll, which reads running
 * counters before and after the real poll and stores the differences as one record. Method timings
 * and table write counts enter the records only once their installers have run. Errors from polls,
 * Tk callbacks and threads gather in one locked list, which the caller owns and which must outlive
 * the recorders.
 */
#include "flyvane_v2/tools/performance/probe_window.hpp"

#include <exception>
#include <utility>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/app/operation_timing.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"

namespace flyvane_v2::tools::performance {

void RunErrors::append(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> RunErrors::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::size_t RunErrors::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

Json WidgetWrites::to_json() const {
  Json out = Json::object();
  out["insert"] = insert;
  out["delete"] = remove;
  out["item"] = item;
  return out;
}

Json PollTiming::to_json() const {
  Json out = Json::object();
  out["mono"] = mono;
  out["total_ms"] = total_ms;
  if (stage) {
    Json timing = Json::object();
    timing["total_ms"] = stage->total_ms;
    Json stages = Json::object();
    for (std::size_t i = 0; i < core::RUNTIME_STAGE_COUNT; ++i) {
      stages[std::string(core::RUNTIME_STAGE_NAMES[i])] = stage->stage_ms[i];
    }
    timing["stage_ms"] = std::move(stages);
    timing["stage_sum_ms"] = stage->stage_sum_ms;
    timing["unattributed_ms"] = stage->unattributed_ms;
    timing["dominant_stage"] = stage->dominant_stage;
    timing["dominant_ms"] = stage->dominant_ms;
    timing["dominant_share"] = stage->dominant_share;
    out["stage"] = std::move(timing);
  } else {
    // The key stays present as null, so a reader can tell a poll without a stage timing from one
    // whose times are 0.
    out["stage"] = nullptr;
  }
  Json rows = Json::object();
  for (const MethodTimings::Delta& delta : methods) rows[delta.name] = Json{{"calls", delta.calls}, {"ms", delta.ms}};
  out["methods"] = std::move(rows);
  out["widget_writes"] = widget_writes.to_json();
  out["identity_cache_hits"] = identity_cache_hits;
  out["identity_full_trace_calls"] = identity_full_trace_calls;
  return out;
}

const std::vector<std::string>& timed_window_operations() {
  static const std::vector<std::string> names(core::TIMED_OPERATION_NAMES.begin(), core::TIMED_OPERATION_NAMES.end());
  return names;
}

ProbeWindow::ProbeWindow(RunErrors& errors, Clock clock)
    : errors_(errors), clock_(clock ? std::move(clock) : Clock([] { return iso_time::perf_counter_seconds(); })) {}

launcher::CockpitProbeHooks ProbeWindow::hooks() {
  launcher::CockpitProbeHooks hooks;
  // No background update check: the start-up hold on the simulator start is dropped at once.
  hooks.start_startup_update_check = [](launcher::CockpitLauncherUI& ui) {
    ui._startup_update_hold().set_decision_pending(false);
  };
  hooks.schedule_setup_wizard_autoshow = [](launcher::CockpitLauncherUI&) {};
  hooks.schedule_sensor_audit_notice = [](launcher::CockpitLauncherUI&) {};
  // The window's own tick re-arms itself through the window, so it comes back here.
  hooks.tick_runtime = [this](launcher::CockpitLauncherUI&, const std::function<void()>& own) {
    // A tick that arrives while probe_ready is false is dropped together with its re-arming, which
    // is part of own(), so it does not come back by itself.
    if (probe_ready) own();
  };
  hooks.poll_active_telemetry_source = [this](launcher::CockpitLauncherUI& ui, const std::function<void()>& own) {
    measured_poll(ui, own);
  };
  return hooks;
}

void ProbeWindow::install_method_timings() {
  // A repeated call keeps the existing object and its running totals, which a poll's snapshot is
  // compared with.
  if (method_timings_) return;
  method_timings_ = std::make_unique<MethodTimings>(operation_timing_, core::TIMED_OPERATION_NAMES,
                                                    timed_window_operations(), clock_);
}

void ProbeWindow::install_widget_write_counting(tk::Interp& interp) {
  // Counts the observed writes from here on, inside or outside a poll; measured_poll separates
  // them by subtraction. The callback captures this, so the ProbeWindow must outlive its use by
  // the interpreter.
  interp.set_treeview_write_observer([this](tk::Interp::TreeviewWrite write) {
    switch (write) {
      case tk::Interp::TreeviewWrite::insert:
        ++widget_writes_.insert;
        break;
      case tk::Interp::TreeviewWrite::remove:
        ++widget_writes_.remove;
        break;
      case tk::Interp::TreeviewWrite::item:
        ++widget_writes_.item;
        break;
    }
  });
}

void ProbeWindow::measured_poll(launcher::CockpitLauncherUI& ui, const std::function<void()>& own) {
  // Taken before the snapshots, and the end is read after the differences, so total_ms includes
  // this bookkeeping as well as the poll itself.
  const double started = clock_();
  std::optional<MethodTimings::Totals> before_methods;
  if (method_timings_) before_methods = method_timings_->snapshot();
  const WidgetWrites before_writes = widget_writes_;
  const core::XPlaneTraceCacheStats before_cache = core::xplane_trace_cache_stats();
  std::exception_ptr failure;
  std::string report;
  try {
    own();
  } catch (...) {
    failure = std::current_exception();
    // The text is built inside the handler, while the exception is still the current one; the
    // exception itself is held so that a failed poll still gets its record.
    report = "Exception in the measured poll _poll_active_telemetry_source:\n" + current_exception_type_name() + ": " +
             current_exception_text() + "\n";
  }
  PollTiming record;
  record.mono = started;
  record.stage = ui._poll_stage_profile().last_timing();
  const core::XPlaneTraceCacheStats after_cache = core::xplane_trace_cache_stats();
  if (before_methods) {
    record.methods_installed = true;
    record.methods = method_timings_->delta(*before_methods);
  }
  // Running counts are subtracted: 40 inserts before and 52 after make 12 for this poll.
  record.widget_writes = {widget_writes_.insert - before_writes.insert, widget_writes_.remove - before_writes.remove,
                          widget_writes_.item - before_writes.item};
  record.identity_cache_hits = after_cache.hits - before_cache.hits;
  record.identity_full_trace_calls = after_cache.misses - before_cache.misses;
  record.total_ms = (clock_() - started) * 1000.0;
  timings_.push_back(std::move(record));
  if (failure) {
    // The window's tick goes on after a failed step, so the failure is recorded here.
    errors_.append(std::move(report));
    std::rethrow_exception(failure);
  }
}

void install_tk_failure_recorder(tk::Interp& interp, RunErrors& errors) {
  interp.add_background_error_observer([&errors](const std::string&, const std::string& trace) {
    std::string entry = trace;
    // Each entry ends with a line break, so entries can be written one after another; an empty
    // trace becomes a lone line break.
    if (entry.empty() || entry.back() != '\n') entry += '\n';
    errors.append(std::move(entry));
  });
}

void install_thread_failure_recorder(RunErrors& errors) {
  // The earlier hook is known only once set_thread_failure_hook returns, after the lambda has been
  // made, so both share a heap slot that is filled then. The new hook calls the earlier one last,
  // which keeps its handling in place.
  auto previous = std::make_shared<ThreadFailureHook>();
  *previous = set_thread_failure_hook([&errors, previous](const ThreadFailure& failure) {
    errors.append("Exception in thread " + failure.thread_name + ":\n" + failure.type_name + ": " + failure.message +
                  "\n");
    if (*previous) (*previous)(failure);
  });
}

}  // namespace flyvane_v2::tools::performance
