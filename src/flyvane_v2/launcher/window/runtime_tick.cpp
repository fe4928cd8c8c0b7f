// The runtime tick: every 500 ms it polls the source the simulator mode selects (the
// sources' pollers) and runs the housekeeping steps, each through the periodic-task runner
// and under its own guard, and re-arms itself in every case. Also the X-Plane polls' stage timers.
#include <algorithm>
#include <string>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/outbound/freeze_diagnostics.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

double CockpitLauncherUI::_monotonic_now() const {
  return collaborators_.monotonic_clock ? collaborators_.monotonic_clock() : iso_time::monotonic_seconds();
}

// ---- the tick

void CockpitLauncherUI::_tick_runtime() {
  if (collaborators_.probe.tick_runtime) {
    return collaborators_.probe.tick_runtime(*this, [this] { _tick_runtime_unhooked(); });
  }
  _tick_runtime_unhooked();
}

void CockpitLauncherUI::_tick_runtime_unhooked() {
  runtime_tick_.begin();
  // One failing step neither stops the others nor the next tick: it is recorded by its
  // periodic task and reported here at most once per interval.
  const auto step = [this](std::string_view name, const std::function<void()>& body) {
    // A dialog an earlier step held open ran Tk's loop, and the window may have closed in it:
    // the steps after it have no window left to work on.
    if (!ui_alive()) return;
    try {
      body();
    } catch (...) {
      const double now = _monotonic_now();
      auto last = runtime_tick_failure_log_last_mono_.find(name);
      if (last == runtime_tick_failure_log_last_mono_.end() || now - last->second >= RUNTIME_TICK_FAILURE_LOG_INTERVAL_SEC) {
        const std::string line = "Runtime tick step " + std::string(name) + " failed safely: " + current_error_text();
        runtime_tick_failure_log_last_mono_.insert_or_assign(std::string(name), now);
        try {
          append_log(line);
        } catch (...) {
        }
      }
    }
  };
  try {
    _run_periodic_task(
        "runtime_tick",
        [&] {
          step("poll_active_telemetry_source", [this] {
            _run_periodic_task(POLL_TASK_NAME, [this] { _poll_active_telemetry_source(); });
          });
          step("drain_msfs_connector_launch_results", [this] { _sources()._drain_msfs_connector_launch_results(); });
          step("retry_pending_finish_delivery", [this] {
            _run_periodic_task("runtime_tick.retry_pending_finish_delivery",
                               [this] { _flight_session_core().pending_finish_retry()._retry_pending_finish_delivery(false); });
          });
          step("refresh_runtime_summary", [this] {
            _run_periodic_task("runtime_tick.refresh_runtime_summary",
                               [this] { _refresh_runtime_summary(); });
          });
          step("drain_update_check_results", [this] { _updates()._drain_update_check_results(); });
        },
        nullptr, RUNTIME_TICK_SLOW_THRESHOLD_MS);
  } catch (...) {
    // Only the runner's own bookkeeping can get here; the tick goes on regardless.
  }
  if (ui_alive() && root_->root_exists()) {
    runtime_tick_.schedule(static_cast<int>(RUNTIME_TICK_INTERVAL_MS), [this] { _tick_runtime(); });
  }
}

// ---- dispatch by simulator mode and the single-source pollers

void CockpitLauncherUI::_poll_active_telemetry_source() {
  if (collaborators_.probe.poll_active_telemetry_source) {
    return collaborators_.probe.poll_active_telemetry_source(*this,
                                                             [this] { _sources()._poll_active_telemetry_source(); });
  }
  _sources()._poll_active_telemetry_source();
}

// ---- periodic tasks and the stage profile

PeriodicTaskHooks CockpitLauncherUI::periodic_task_hooks() {
  PeriodicTaskHooks hooks;
  hooks.log_path = _periodic_task_log_path();
  hooks.append_log = [this](std::string_view line) { append_log(line); };
  hooks.monotonic = [this] { return _monotonic_now(); };
  hooks.wall = collaborators_.wall_clock;
  hooks.record_runtime_loop_duration = [this](double ms, bool slow) { _record_runtime_loop_duration(ms, slow); };
  hooks.enqueue_client_freeze_diagnostic = [this](std::string_view action, double loop_ms) {
    (void)client_freeze_diagnostics_->_enqueue_client_freeze_diagnostic(
        "client_poll_loop_slow", action.empty() ? "runtime_tick" : action, nullptr, loop_ms);
  };
  hooks.should_emit_client_diagnostic_log = [this](std::string_view key, double interval) {
    return _should_emit_client_diagnostic_log(key, interval);
  };
  hooks.slow_poll_stage_line = [this] { return poll_stage_profile_.last_slow_line(); };
  hooks.clear_poll_stage_timing = [this] { poll_stage_profile_.forget_last_timing(); };
  hooks.modal_wait_sec = [this] { return _modal_prompt_waits.total_sec(); };
  return hooks;
}

std::filesystem::path CockpitLauncherUI::_periodic_task_log_path() const {
  return std::filesystem::path(context_.config_dir) / "periodic_tasks.log";
}

void CockpitLauncherUI::_record_runtime_loop_duration(double duration_ms, bool slow) {
  const double normalized = RuntimeLoopTiming::normalized_ms(duration_ms);
  const iso_time::SystemTime wall = collaborators_.wall_clock ? collaborators_.wall_clock() : iso_time::now_utc();
  runtime_loop_timing_.record(normalized, slow, wall);
}

bool CockpitLauncherUI::_should_emit_client_diagnostic_log(std::string_view key, double interval_sec) {
  return client_diagnostic_log_throttle_.should_emit(key, interval_sec);
}

}  // namespace flyvane_v2::launcher
