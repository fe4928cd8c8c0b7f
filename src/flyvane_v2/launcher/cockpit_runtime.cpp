// The runtime tick, telemetry source activation and the connector launch hand-over.
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/launcher/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

namespace {

// The way clearing a managed connector stops it: ask, then insist.
void stop_connector_process(const std::shared_ptr<platform::ChildProcess>& process) {
  if (!process || process->poll()) return;
  process->terminate();
  if (!process->wait(2.0)) {
    process->kill();
    (void)process->wait(2.0);
  }
}

}  // namespace

void CockpitLauncherUI::queue_msfs_connector_launch_result(MSFSConnectorLaunchResult launch) {
  if (auto dropped = _pending_msfs_connector_launch_results.push(std::move(launch))) {
    stop_connector_process(dropped->process);
  }
}

AutoSimSourceState& CockpitLauncherUI::_auto_source_state(std::string_view source_key) {
  for (AutoSimSourceState& state : _auto_sim_source_states) {
    if (state.source_key == source_key) return state;
  }
  throw std::out_of_range("no telemetry source " + std::string(source_key));
}

void CockpitLauncherUI::_activate_selected_telemetry_source() {
  if (_startup_update_decision_pending) return;
  ++telemetry_source_activation_count;
  const std::string mode = _collect_settings_from_vars().sim_mode;
  const bool msfs = mode == "auto" || mode == "msfs2024";
  const bool xplane = mode == "auto" || mode == "xplane-rref" || mode == "xpuipc";
  const auto start = [&](TelemetryListenerPort* listener, const char* label) {
    if (listener == nullptr || listener->running()) return;
    const Result<bool> started = listener->start();
    append_log(started.ok() ? std::string(label) + " listener started."
                            : std::string(label) + " listener could not start: " + started.error().describe());
  };
  if (msfs) start(msfs_udp_listener.get(), "MSFS UDP");
  if (xplane) start(xplane_udp_listener.get(), "X-Plane UDP");
}

void CockpitLauncherUI::run_tick_once() {
  ++runtime_tick_count;
  for (const UpdateCheckResult& check : _pending_update_check_results.drain()) _apply_update_check_result(check);
  for (MSFSConnectorLaunchResult& launch : _pending_msfs_connector_launch_results.drain()) {
    for (const std::string& line : launch.log_messages) append_log(line);
    append_log(launch.launch_result_message);
  }
  for (AutoSimSourceState& state : _auto_sim_source_states) {
    const TelemetryListenerPort* listener =
        state.source_key == "msfs" ? msfs_udp_listener.get() : xplane_udp_listener.get();
    if (listener != nullptr) state.last_seen_packet_count = listener->packet_count();
  }
}

void CockpitLauncherUI::_tick_runtime() {
  _runtime_tick_after_id.reset();
  const double started = iso_time::perf_counter_seconds();
  run_tick_once();
  const double elapsed_ms = (iso_time::perf_counter_seconds() - started) * 1000.0;
  if (elapsed_ms >= RUNTIME_TICK_SLOW_THRESHOLD_MS) {
    append_log("Periodic task runtime_tick slow: " + std::to_string(static_cast<std::int64_t>(elapsed_ms)) + " ms");
  }
  if (ui_alive() && root->root_exists()) {
    _runtime_tick_after_id = root->after(static_cast<int>(RUNTIME_TICK_INTERVAL_MS), [this] { _tick_runtime(); });
  }
}

}  // namespace flyvane_v2::launcher
