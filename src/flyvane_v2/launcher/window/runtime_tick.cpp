// The runtime tick: every 500 ms it polls the source the simulator mode selects and runs
// the housekeeping steps, each through the periodic-task runner and under its own guard,
// and re-arms itself in every case. Also the single-source and AUTO pollers, the X-Plane
// heavy-view throttle and the session's stage profile.
#include <algorithm>
#include <string>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

namespace {

constexpr double TICK_STALE_PACKET_AGE_SEC = 5.0;

bool probe_consumable(const ListenerProbe& probe) {
  return probe.sample != nullptr && probe.has_unconsumed_packet && probe.status.has_value();
}

ListenerSampleInput sample_input_of(const ListenerProbe& probe, std::string_view source_name, bool with_diagnostics) {
  return ListenerSampleInput{probe.sample,
                             probe.raw_payload,
                             with_diagnostics ? probe.diagnostics : nullptr,
                             probe.packet_count,
                             std::string(source_name),
                             source_name == MSFS_SOURCE_KEY};
}

}  // namespace

// ---- the tick

void CockpitLauncherUI::_tick_runtime() {
  if (collaborators_.probe.tick_runtime) {
    return collaborators_.probe.tick_runtime(*this, [this] { _tick_runtime_unhooked(); });
  }
  _tick_runtime_unhooked();
}

void CockpitLauncherUI::_tick_runtime_unhooked() {
  runtime_tick_after_id_.reset();
  ++runtime_tick_count_;
  // One failing step neither stops the others nor the next tick: it is recorded by its
  // periodic task and reported here at most once per interval.
  const auto step = [this](std::string_view name, const std::function<void()>& body) {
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
          step("drain_msfs_connector_launch_results", [this] { _drain_msfs_connector_launch_results(); });
          step("retry_pending_finish_delivery", [this] {
            _run_periodic_task("runtime_tick.retry_pending_finish_delivery",
                               [this] { _retry_pending_finish_delivery(false); });
          });
          step("refresh_runtime_summary", [this] {
            _run_periodic_task("runtime_tick.refresh_runtime_summary",
                               [this] { _refresh_runtime_summary(); });
          });
          step("drain_update_check_results", [this] { _drain_update_check_results(); });
        },
        nullptr, RUNTIME_TICK_SLOW_THRESHOLD_MS);
  } catch (...) {
    // Only the runner's own bookkeeping can get here; the tick goes on regardless.
  }
  if (ui_alive() && root_->root_exists()) {
    runtime_tick_after_id_ = root_->after(static_cast<int>(RUNTIME_TICK_INTERVAL_MS), [this] { _tick_runtime(); });
  }
}

void CockpitLauncherUI::_cancel_runtime_tick() {
  if (!runtime_tick_after_id_) return;
  const std::string id = *std::exchange(runtime_tick_after_id_, std::nullopt);
  root_->after_cancel(id);
}

namespace {
constexpr std::string_view UPDATE_DRAIN_TASK_NAME = "runtime_tick.drain_update_check_results";
}  // namespace

void CockpitLauncherUI::_drain_update_check_results() {
  const std::size_t queue_before = pending_update_check_results_->size();
  // Every drain clears the mark first, whichever way it was started.
  update_.delivery_scheduled = false;
  if (queue_before == 0 && !update_.check_in_progress) {
    // The tick's case every 500 ms: nothing to apply and no worker to wait for, found before
    // any record is built. The details are the same each time (read, never written).
    static Json idle_details{{"queue_size_before", 0}, {"delivered", 0}};
    _run_periodic_task(UPDATE_DRAIN_TASK_NAME, [] {}, &idle_details);
    return;
  }
  bool delivered = false;
  Json extra{{"queue_size_before", queue_before}, {"delivered", 0}};
  _run_periodic_task(
      UPDATE_DRAIN_TASK_NAME,
      [&] {
        for (UpdateCheckDelivery& delivery : pending_update_check_results_->drain()) {
          delivered = true;
          extra["delivered"] = extra["delivered"].get<std::int64_t>() + 1;
          _finish_update_check(delivery.result, delivery.user_initiated, delivery.startup, delivery.trace_records);
        }
        if (update_.check_in_progress && !delivered) _schedule_update_check_result_drain();
      },
      &extra);
}

// ---- dispatch by simulator mode and the single-source pollers

void CockpitLauncherUI::_poll_active_telemetry_source() {
  if (collaborators_.probe.poll_active_telemetry_source) {
    return collaborators_.probe.poll_active_telemetry_source(*this, [this] { _poll_active_telemetry_source_unhooked(); });
  }
  _poll_active_telemetry_source_unhooked();
}

void CockpitLauncherUI::_poll_active_telemetry_source_unhooked() {
  const PollListenerSnapshots::Poll poll(poll_listener_snapshots_);
  const std::string mode = _settings()._collect_settings_from_vars().sim_mode;
  if (is_auto_sim_mode(mode)) return _poll_auto_telemetry_sources();
  if (is_msfs_mode(mode)) return _poll_msfs_listener();
  if (is_xplane_udp_mode(mode)) return _poll_xplane_listener();
  _refresh_xplane_listener_status();
  _refresh_msfs_listener_status();
  _refresh_msfs_connector_status();
  _render_shown_sensor_views();
  _refresh_sidebar_status();
}

void CockpitLauncherUI::_poll_msfs_listener() {
  const PollListenerSnapshots::Poll poll(poll_listener_snapshots_);
  if (ListenerBeaconDiagnostics* beacon =
          msfs_udp_listener_ ? msfs_udp_listener_->capabilities().beacon_diagnostics : nullptr) {
    beacon->set_diagnostic_context(session_runtime() ? std::string_view(session_runtime()->phase().detected_phase)
                                                     : std::string_view("unknown"));
  }
  const ListenerProbe probe = _gather_listener_probe(MSFS_SOURCE_KEY);
  _flight_session_core().maintain_pre_start_buffer_state(std::optional<std::string>("msfs"), &probe);
  if (probe_consumable(probe)) _consume_listener_sample(sample_input_of(probe, MSFS_SOURCE_KEY, false));
  _refresh_msfs_listener_status();
  _maybe_auto_start_msfs_connector();
  _refresh_msfs_connector_status();
  _render_shown_sensor_views();
  _refresh_sidebar_status();
}

void CockpitLauncherUI::_poll_xplane_listener() {
  const PollListenerSnapshots::Poll poll(poll_listener_snapshots_);
  const std::optional<std::string> owner_session_id =
      session_runtime() ? session_runtime()->identity().current_session_id : std::nullopt;
  core::SessionRuntimeStageProfiler& profiler = _ensure_runtime_stage_profiler();
  // Published for the pipeline, which charges its own stages to the same callback.
  core::RuntimeStageCallback& stage_timer = active_xplane_runtime_stage_timer_.emplace(profiler.begin_callback());
  try {
    ListenerProbe probe;
    {
      const core::RuntimeStageSpan stage = stage_timer.measure("snapshot_status_read");
      probe = _gather_listener_probe(XPLANE_SOURCE_KEY, &stage_timer);
    }
    const bool consumable = probe_consumable(probe);
    {
      const core::RuntimeStageSpan stage = stage_timer.measure("identity_profile_detection");
      _flight_session_core().maintain_pre_start_buffer_state(std::optional<std::string>("xplane"), &probe);
      _update_detected_profile_hint(probe.raw_payload);
      _maybe_sync_xplane_auto_profile(probe.raw_payload.body());
      if (consumable) _record_xplane_sensor_coverage(probe);
    }
    if (consumable) {
      const core::RuntimeStageSpan stage = stage_timer.measure("sample_consume_lifecycle");
      _consume_listener_sample(sample_input_of(probe, XPLANE_SOURCE_KEY, true));
    }
    {
      const core::RuntimeStageSpan stage = stage_timer.measure("tk_render");
      _refresh_xplane_listener_status();
      _refresh_msfs_connector_status();
      _track_xplane_debug_signal_changes(probe);
      if (_xplane_heavy_ui_due(XPLANE_SOURCE_KEY, probe.status, probe.sample.get())) {
        _render_shown_sensor_views();
      }
      _refresh_sidebar_status();
    }
  } catch (...) {
    _finish_xplane_runtime_stage_callback(profiler, stage_timer, owner_session_id, true);
    throw;
  }
  _finish_xplane_runtime_stage_callback(profiler, stage_timer, owner_session_id, true);
}

void CockpitLauncherUI::_poll_auto_telemetry_sources() {
  const PollListenerSnapshots::Poll poll(poll_listener_snapshots_);
  const std::optional<std::string> owner_session_id =
      session_runtime() ? session_runtime()->identity().current_session_id : std::nullopt;
  core::SessionRuntimeStageProfiler& profiler = _ensure_runtime_stage_profiler();
  core::RuntimeStageCallback& stage_timer = active_xplane_runtime_stage_timer_.emplace(profiler.begin_callback());
  last_xplane_runtime_stage_timing_.reset();
  std::optional<std::string> active_key = _resolved_auto_source_key();
  const auto finish = [&] {
    _finish_xplane_runtime_stage_callback(profiler, stage_timer, owner_session_id, active_key == XPLANE_SOURCE_KEY);
  };
  try {
    ListenerProbe msfs_probe;
    ListenerProbe xplane_probe;
    {
      const core::RuntimeStageSpan stage = stage_timer.measure("snapshot_status_read");
      msfs_probe = _gather_listener_probe(MSFS_SOURCE_KEY, &stage_timer);
      xplane_probe = _gather_listener_probe(XPLANE_SOURCE_KEY, &stage_timer);
    }
    const auto probe_of = [&](const std::optional<std::string>& key) -> const ListenerProbe* {
      if (key == MSFS_SOURCE_KEY) return &msfs_probe;
      if (key == XPLANE_SOURCE_KEY) return &xplane_probe;
      return nullptr;
    };
    const ListenerProbe* active = nullptr;
    {
      const core::RuntimeStageSpan stage = stage_timer.measure("identity_profile_detection");
      _maybe_update_auto_source_selection(msfs_probe, xplane_probe);
      active_key = _current_source_key();
      active = probe_of(active_key);
      _flight_session_core().maintain_pre_start_buffer_state(active_key, active);
      if (active_key == XPLANE_SOURCE_KEY && active != nullptr) {
        _maybe_sync_xplane_auto_profile(active->raw_payload.body());
      }
      if (is_flight_running() || (session_runtime() && session_runtime()->identity().session_active)) {
        _maybe_lock_auto_source_for_session();
        active_key = _current_source_key();
        active = probe_of(active_key);
      }
      if (active != nullptr) {
        _update_detected_profile_hint(active->raw_payload);
        if (probe_consumable(*active)) {
          if (active_key == XPLANE_SOURCE_KEY) {
            _record_xplane_sensor_coverage(*active);
          }
          const core::RuntimeStageSpan consume = stage_timer.measure("sample_consume_lifecycle");
          _consume_listener_sample(sample_input_of(*active, *active_key, true));
        }
      } else {
        _update_detected_profile_hint(nullptr);
      }
    }
    {
      const core::RuntimeStageSpan stage = stage_timer.measure("tk_render");
      _refresh_xplane_listener_status();
      _refresh_msfs_listener_status();
    }
    _maybe_auto_start_msfs_connector();
    {
      const core::RuntimeStageSpan stage = stage_timer.measure("tk_render");
      _refresh_msfs_connector_status();
      const bool xplane_active = active_key == XPLANE_SOURCE_KEY && active != nullptr;
      if (!xplane_active) {
        _forget_xplane_heavy_ui_render();
      } else {
        _track_xplane_debug_signal_changes(*active);
      }
      if (!xplane_active || _xplane_heavy_ui_due(XPLANE_SOURCE_KEY, active->status, active->sample.get())) {
        _render_shown_sensor_views();
      }
      _refresh_sidebar_status();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

bool CockpitLauncherUI::_xplane_heavy_ui_due(std::string_view source_key, const std::optional<ListenerStatusView>& status,
                                             const core::TelemetrySample* sample) {
  const double now = _monotonic_now();
  const ListenerStatusView seen = status.value_or(ListenerStatusView{});
  const auto text_or_empty = [](const std::optional<std::string>& value) { return value.value_or(""); };
  std::vector<Json> signature{
      Json(source_key),
      Json(seen.running),
      Json(seen.has_sample),
      Json(text_or_empty(seen.freshness_state)),
      Json(seen.profile_name),
      Json(text_or_empty(seen.applied_overlay_profile)),
      Json(seen.profile_generation.value_or(0)),
      Json(text_or_empty(seen.source_mode)),
      Json(text_or_empty(seen.last_error)),
      Json(seen.last_packet_age_sec.has_value() && *seen.last_packet_age_sec > TICK_STALE_PACKET_AGE_SEC),
      sample != nullptr ? to_json_value(sample->aircraft_identity_generation) : Json(),
      sample != nullptr ? to_json_value(sample->profile_generation) : Json(),
      Json(_aircraft_detection().detected_profile_hint().value_or("")),
      session_runtime() ? to_json_value(session_runtime()->identity().current_session_id) : Json(),
      Json(session_runtime() != nullptr && session_runtime()->identity().session_active),
      Json(is_flight_running()),
  };
  const std::optional<double> previous = xplane_heavy_ui_last_render_monotonic_;
  bool due = !previous;
  if (previous) {
    const double elapsed = now - *previous;
    due = elapsed < 0.0 || elapsed >= XPLANE_HEAVY_UI_MIN_INTERVAL_SEC || xplane_heavy_ui_last_signature_ != signature;
  }
  if (due) {
    xplane_heavy_ui_last_render_monotonic_ = now;
    xplane_heavy_ui_last_signature_ = std::move(signature);
  }
  return due;
}

void CockpitLauncherUI::_record_xplane_sensor_coverage(const ListenerProbe& probe) {
  const core::OperationTimingScope timed(*operation_timing_slot_, core::TimedOperation::record_xplane_sensor_coverage);
  if (!xplane_sensor_coverage_ || !xplane_coverage_guard_ || !xplane_profile_application_) return;
  const core::AircraftProfileState& state = _aircraft_detection().tracker().state();
  const std::optional<AircraftProfileDecision> decision = AircraftProfileDecision{
      state.configured_profile, state.detected_profile.value_or(""), state.effective_profile, state.session_locked};
  const Json application = xplane_profile_application_->summary();
  xplane_sensor_coverage_->record(*xplane_coverage_guard_, decision, &application, probe.raw_payload.json(),
                                  probe.sample.get(), probe.diagnostics.get());
}

void CockpitLauncherUI::_finish_xplane_runtime_stage_callback(core::SessionRuntimeStageProfiler& profiler,
                                                             core::RuntimeStageCallback& stage_timer,
                                                             const std::optional<std::string>& owner_session_id,
                                                             bool selected_xplane) {
  // The timer never outlives its poll, also when finishing it fails.
  std::optional<core::RuntimeStageTiming> finished;
  try {
    finished = stage_timer.finish();
  } catch (...) {
    active_xplane_runtime_stage_timer_.reset();
    throw;
  }
  active_xplane_runtime_stage_timer_.reset();
  const core::RuntimeStageTiming& timing = *finished;
  const std::optional<std::string> current_id =
      session_runtime() ? session_runtime()->identity().current_session_id : std::nullopt;
  // Never charged to a session that did not own the poll from its start.
  if (!selected_xplane || current_id != owner_session_id) return;
  last_xplane_runtime_stage_timing_ = timing;
  if (session_runtime() && session_runtime()->identity().session_active) profiler.record(timing);
}

// ---- periodic tasks and the stage profile

PeriodicTaskRunner& CockpitLauncherUI::periodic_task_runner() {
  if (!periodic_task_runner_) {
    PeriodicTaskHooks hooks;
    hooks.log_path = _periodic_task_log_path();
    hooks.trace_enabled = periodic_task_trace_enabled_;
    hooks.append_log = [this](std::string_view line) { append_log(line); };
    hooks.monotonic = [this] { return _monotonic_now(); };
    hooks.wall = collaborators_.wall_clock;
    hooks.record_runtime_loop_duration = [this](double ms, bool slow) { _record_runtime_loop_duration(ms, slow); };
    hooks.enqueue_client_freeze_diagnostic = [this](std::string_view action, double loop_ms) {
      (void)_enqueue_client_freeze_diagnostic("client_poll_loop_slow", action.empty() ? "runtime_tick" : action, nullptr,
                                            loop_ms);
    };
    hooks.should_emit_client_diagnostic_log = [this](std::string_view key, double interval) {
      return _should_emit_client_diagnostic_log(key, interval);
    };
    hooks.slow_poll_stage_line = [this]() -> std::optional<std::string> {
      if (!last_xplane_runtime_stage_timing_) return std::nullopt;
      return _ensure_runtime_stage_profiler().format_slow(*last_xplane_runtime_stage_timing_);
    };
    hooks.clear_poll_stage_timing = [this] { last_xplane_runtime_stage_timing_.reset(); };
    hooks.modal_wait_sec = [this] { return _modal_prompt_waits.total_sec(); };
    periodic_task_runner_ = std::make_unique<PeriodicTaskRunner>(std::move(hooks));
  }
  return *periodic_task_runner_;
}

void CockpitLauncherUI::_run_periodic_task(std::string_view task_name, const std::function<void()>& callback,
                                           Json* extra, std::optional<double> slow_threshold_ms) {
  PeriodicTaskRunner& runner = periodic_task_runner();
  runner.run(task_name, callback, extra, slow_threshold_ms);
  periodic_task_trace_mode_logged_ = runner.trace_mode_logged();
}

std::filesystem::path CockpitLauncherUI::_periodic_task_log_path() const {
  return std::filesystem::path(context_.config_dir) / "periodic_tasks.log";
}

core::SessionRuntimeStageProfiler& CockpitLauncherUI::_ensure_runtime_stage_profiler() {
  if (!runtime_stage_profiler_) {
    runtime_stage_profiler_ = std::make_unique<core::SessionRuntimeStageProfiler>(PERIODIC_TASK_SLOW_THRESHOLD_MS);
  }
  return *runtime_stage_profiler_;
}

void CockpitLauncherUI::_reset_runtime_stage_profiler() {
  _ensure_runtime_stage_profiler().reset();
  active_xplane_runtime_stage_timer_.reset();
  last_xplane_runtime_stage_timing_.reset();
}

void CockpitLauncherUI::_emit_runtime_stage_summary() {
  const std::optional<std::string> summary = _ensure_runtime_stage_profiler().format_summary();
  if (!summary) return;
  std::size_t start = 0;
  while (start <= summary->size()) {
    const std::size_t end = std::min(summary->find('\n', start), summary->size());
    append_log(std::string_view(*summary).substr(start, end - start));
    start = end + 1;
  }
}

void CockpitLauncherUI::_record_runtime_loop_duration(double duration_ms, bool slow) {
  const double normalized = RuntimeLoopTiming::normalized_ms(duration_ms);
  const iso_time::SystemTime wall = collaborators_.wall_clock ? collaborators_.wall_clock() : iso_time::now_utc();
  outbound_dispatch_state_.locked(
      [&](OutboundDispatchFields& f) { f.runtime_loop.record(normalized, slow, wall); });
}

bool CockpitLauncherUI::_should_emit_client_diagnostic_log(std::string_view key, double interval_sec) {
  return client_diagnostic_log_throttle_.should_emit(key, interval_sec);
}

}  // namespace flyvane_v2::launcher
