/*
 * Measures each callback between two clock readings and turns the result into log records, loop
 * figures and warnings. Control enters through run, which calls append for each record; append
 * filters by event name before it builds anything. Two pieces of state last from run to run: the
 * flag for the one-off trace mode record, and the times by task that space out slow records. An
 * exception from the callback is held until the records and hooks are done.
 */
#include "flyvane_v2/launcher/kit/periodic_task.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"

namespace flyvane_v2::launcher {

namespace {

std::string one_decimal(double value) { return pyfloat::format_fixed(value, 1); }

}  // namespace

std::string current_error_text() { return current_exception_type_name() + ": " + current_exception_text(); }

PeriodicTaskRunner::PeriodicTaskRunner(PeriodicTaskHooks hooks) : hooks_(std::move(hooks)) {}

double PeriodicTaskRunner::now_mono() const {
  return hooks_.monotonic ? hooks_.monotonic() : iso_time::monotonic_seconds();
}

double PeriodicTaskRunner::modal_wait_sec() const { return hooks_.modal_wait_sec ? hooks_.modal_wait_sec() : 0.0; }

void PeriodicTaskRunner::append(std::string_view event, std::string_view task_name, std::optional<double> duration_ms,
                                const Json* extra) {
  // The filter first: the tick's tasks run every 500 ms, and most of their records are
  // traced only on request.
  if (!core::should_write_periodic_event(event, hooks_.trace_enabled)) return;
  core::PeriodicTaskLogOptions options;
  options.duration_ms = duration_ms;
  if (extra != nullptr) options.extra = *extra;
  options.trace_enabled = hooks_.trace_enabled;
  options.policy = core::PERIODIC_TASK_LOG_POLICY;
  // Passed by pointer, so the spacing of slow records carries over from one call to the next.
  options.slow_log_last_mono_by_task = &slow_log_;
  options.slow_log_throttle_sec = core::PERIODIC_TASK_SLOW_LOG_THROTTLE_SEC;
  options.now_mono = now_mono();
  options.wall_clock = hooks_.wall;
  (void)core::append_periodic_task_log(hooks_.log_path, event, task_name, options);
}

void PeriodicTaskRunner::run(std::string_view task_name, const std::function<void()>& callback, Json* extra,
                             std::optional<double> slow_threshold_ms) {
  // Cleared before the callback, so that a stage line asked for after this run cannot describe an
  // earlier poll.
  if (task_name == POLL_TASK_NAME && hooks_.clear_poll_stage_timing) hooks_.clear_poll_stage_timing();
  // The flag is set after the append: if the append throws, the next run tries again, while a
  // record dropped by the filter still counts as done.
  if (!trace_mode_logged_) {
    const Json trace{{"trace_enabled", hooks_.trace_enabled},
                     {"max_bytes", core::PERIODIC_TASK_LOG_MAX_BYTES},
                     {"backups", core::PERIODIC_TASK_LOG_BACKUPS}};
    append("periodic_task_trace_mode", "launcher", std::nullopt, &trace);
    trace_mode_logged_ = true;
  }
  static const Json no_extra = Json::object();
  // The caller's details as they stand before and after the callback, read in place.
  const auto details = [extra] { return extra != nullptr && extra->is_object() ? extra : &no_extra; };
  append("periodic_task_started", task_name, std::nullopt, details());
  // Read after the started record, so the time spent writing that record is not counted.
  const double started = now_mono();
  const double waited_before = modal_wait_sec();
  std::exception_ptr failure;
  std::optional<std::string> error_text;
  try {
    callback();
  } catch (const std::exception&) {
    // The text has to be read inside the handler, while the exception is still the current one.
    error_text = current_error_text();
    failure = std::current_exception();
  } catch (...) {
    // Not an ordinary error (a forced unwind, a foreign object): no error record.
    failure = std::current_exception();
  }
  // Both differences are in seconds. For example, a run from 10.0 to 14.5 during which the modal
  // sum grows from 2.0 to 6.0 gives (4.5 - 4.0) * 1000 = 500 ms.
  const double duration_ms = (now_mono() - started - (modal_wait_sec() - waited_before)) * 1000.0;
  // Asked for again, because the callback may have changed the shared value or replaced it with
  // something that is not an object.
  const Json* payload = details();
  Json with_error;
  if (error_text) {
    // The error goes into a copy, so the caller's own details never gain an "error" key.
    with_error = *payload;
    with_error["error"] = *error_text;
    payload = &with_error;
    append("periodic_task_error", task_name, duration_ms, payload);
  }
  append("periodic_task_finished", task_name, duration_ms, payload);
  // The comparison below includes the limit itself: with the default, a run of exactly 250.0 ms is
  // already slow.
  const double threshold = slow_threshold_ms ? std::max(0.0, *slow_threshold_ms) : PERIODIC_TASK_DEFAULT_SLOW_MS;
  const bool tick_task = task_name.starts_with("runtime_tick");
  if (duration_ms >= threshold) {
    append("slow_periodic_task", task_name, duration_ms, payload);
    if (tick_task) {
      if (hooks_.record_runtime_loop_duration) hooks_.record_runtime_loop_duration(duration_ms, true);
      const std::string action = task_name.empty() ? std::string("runtime_tick") : std::string(task_name);
      if (hooks_.enqueue_client_freeze_diagnostic) hooks_.enqueue_client_freeze_diagnostic(action, duration_ms);
      // The task name is part of the key, so one slow task does not use up the warning interval of
      // another.
      const std::string key = "client_poll_loop_slow:" + std::string(task_name);
      if (hooks_.should_emit_client_diagnostic_log &&
          hooks_.should_emit_client_diagnostic_log(key, PERIODIC_TASK_WARNING_INTERVAL_SEC)) {
        log_contained(hooks_.append_log, "client_poll_loop_slow task=" + std::string(task_name) + " duration_ms=" +
                                             one_decimal(duration_ms) + " threshold_ms=" + one_decimal(threshold));
        // Nested under the rate limit, so the stage line appears only together with its warning.
        if (task_name == POLL_TASK_NAME && hooks_.slow_poll_stage_line) {
          if (const std::optional<std::string> line = hooks_.slow_poll_stage_line()) {
            log_contained(hooks_.append_log, *line);
          }
        }
      }
    }
  } else if (tick_task && hooks_.record_runtime_loop_duration) {
    // Quick ticks are reported too, so the figures do not rest on slow runs alone.
    hooks_.record_runtime_loop_duration(duration_ms, false);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace flyvane_v2::launcher
