// The sources' side of the MSFS connector: they own one MsfsConnectorManager and give it a
// narrow host; the tick's connector hooks, the source changes and the close sequence reach
// the manager through the operations here.
#include <mutex>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/app/operation_timing.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/update/update_log.hpp"
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"

namespace flyvane_v2::launcher {

// What the manager needs of the sources and the window. Its worker thread calls only the
// listener operations, the clocks, client_version, config_dir and append_update_log: those
// read the host's own copies and the listener it was last given, never the window, so a
// worker that outlives the window's fields touches nothing of them. Everything else runs on
// the Tk thread.
class SourcesConnectorHost final : public MsfsConnectorHost {
 public:
  SourcesConnectorHost(TelemetrySources& sources, const TelemetrySourcesContext& context)
      : sources_(sources),
        context_(context),
        config_dir_(context.config_dir),
        client_version_(context.client_version),
        monotonic_(context.monotonic_clock),
        wall_(context.wall_clock) {}

  void bind_listener(std::shared_ptr<TelemetryListenerPort> listener) {
    const std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
  }

  // The display is gone: settings come from `settings`, panel texts go nowhere.
  void detach_from_display(core::LauncherSettings settings) { detached_settings_ = std::move(settings); }

  void append_log(const std::string& message) override { context_.window().log(message); }
  [[nodiscard]] std::filesystem::path config_dir() const override { return config_dir_; }
  [[nodiscard]] std::filesystem::path runtime_base_dir() const override { return core::runtime_base_dir(); }
  [[nodiscard]] std::string client_version() const override { return client_version_; }
  [[nodiscard]] core::LauncherSettings collect_settings_from_vars() override {
    if (detached_settings_) return *detached_settings_;
    return context_.settings()._collect_settings_from_vars();
  }
  [[nodiscard]] bool effective_msfs_connector_auto_start_enabled(const core::LauncherSettings& settings) override {
    return context_.settings().msfs_connector_auto_start_enabled(settings);
  }

  [[nodiscard]] core::MSFSUdpListenerStatus msfs_listener_status() override {
    const std::shared_ptr<TelemetryListenerPort> listener = current_listener();
    core::MSFSUdpListenerStatus status;
    if (!listener) return status;
    const core::ListenerStatusView view = listener->status();
    status.running = view.running;
    status.has_sample = view.has_sample;
    status.freshness_state = view.freshness_state;
    status.last_packet_age_sec = view.last_packet_age_sec;
    status.packet_count = view.packet_count;
    status.received_packet_count = view.received_packet_count;
    status.ignored_duplicate_packet_count = view.ignored_duplicate_packet_count;
    return status;
  }
  [[nodiscard]] Json connector_ownership_diagnostics() override {
    const std::shared_ptr<TelemetryListenerPort> listener = current_listener();
    ListenerBeaconDiagnostics* beacon = listener ? listener->capabilities().beacon_diagnostics : nullptr;
    Json document = beacon ? beacon->connector_ownership_diagnostics() : Json();
    return document.is_object() ? document : Json::object();
  }
  void set_expected_managed_launch_id(const std::optional<std::string>& managed_launch_id) override {
    const std::shared_ptr<TelemetryListenerPort> listener = current_listener();
    if (ListenerBeaconDiagnostics* beacon = listener ? listener->capabilities().beacon_diagnostics : nullptr) {
      beacon->set_expected_managed_launch_id(managed_launch_id);
    }
  }

  void set_connector_text(ConnectorText which, const std::string& text) override {
    if (!detached_settings_) context_.window().show_connector_text(which, text);
  }
  void run_periodic_task(std::string_view name, const std::function<void()>& task, Json& extra) override {
    context_.window().run_periodic_task(name, task, extra);
  }
  void append_update_log(std::string_view event, std::string_view message, const Json& extra) override {
    (void)core::append_update_log(config_dir_, event, message, &extra);
  }

  [[nodiscard]] std::string auto_source_health_state(std::string_view source_key) override {
    return sources_._auto_source_state(source_key).health_state;
  }
  [[nodiscard]] std::string auto_session_locked_source_key() override {
    return sources_._auto_source_selection().locked_source_key().value_or("");
  }

  [[nodiscard]] double monotonic() override { return monotonic_ ? monotonic_() : iso_time::monotonic_seconds(); }
  [[nodiscard]] iso_time::SystemTime utc_now() override { return wall_ ? wall_() : iso_time::now_utc(); }

 private:
  [[nodiscard]] std::shared_ptr<TelemetryListenerPort> current_listener() const {
    const std::lock_guard lock(listener_mutex_);
    return listener_;
  }
  TelemetrySources& sources_;                                // Tk thread only
  const TelemetrySourcesContext& context_;                   // Tk thread only; the sources' own
  std::optional<core::LauncherSettings> detached_settings_;  // Tk thread only
  const std::filesystem::path config_dir_;
  const std::string client_version_;
  const iso_time::MonotonicClock monotonic_;
  const iso_time::WallClock wall_;
  // Replaced on the Tk thread whenever the sources replace their MSFS listener, read by the worker.
  mutable std::mutex listener_mutex_;
  std::shared_ptr<TelemetryListenerPort> listener_;
};

void TelemetrySources::install_msfs_connector() {
  msfs_connector_host_ = std::make_shared<SourcesConnectorHost>(*this, context_);
  msfs_connector_manager_ = std::make_unique<MsfsConnectorManager>(*msfs_connector_host_);
  if (context_.operation_timing) msfs_connector_manager_->set_operation_timing(context_.operation_timing.get());
}

void TelemetrySources::_detach_msfs_connector_host_from_display(core::LauncherSettings settings) {
  if (msfs_connector_host_) msfs_connector_host_->detach_from_display(std::move(settings));
}

void TelemetrySources::bind_msfs_connector_listener() {
  if (msfs_connector_host_) msfs_connector_host_->bind_listener(msfs_udp_listener_);
}

void TelemetrySources::_refresh_msfs_connector_status() {
  const core::OperationTimingScope timed(timing_slot(), core::TimedOperation::refresh_msfs_connector_status);
  msfs_connector_manager_->refresh_msfs_connector_status();
}

void TelemetrySources::_maybe_auto_start_msfs_connector() {
  msfs_connector_manager_->maybe_auto_start_msfs_connector();
}

void TelemetrySources::_drain_msfs_connector_launch_results() {
  msfs_connector_manager_->drain_msfs_connector_launch_results();
}

bool TelemetrySources::_apply_msfs_connector_launch_result(const MSFSConnectorLaunchResult& result) {
  return msfs_connector_manager_->apply_msfs_connector_launch_result(result);
}

bool TelemetrySources::_start_msfs_connector(bool auto_start) {
  return msfs_connector_manager_->start_msfs_connector(auto_start);
}

bool TelemetrySources::_stop_msfs_connector(bool quiet) { return msfs_connector_manager_->stop_msfs_connector(quiet); }

bool TelemetrySources::_stop_msfs_connector_for_update() {
  return msfs_connector_manager_->stop_msfs_connector_for_update();
}

bool TelemetrySources::_quiesce_msfs_connector_launch() {
  return msfs_connector_manager_->quiesce_msfs_connector_launch();
}

std::int64_t TelemetrySources::_clear_pending_msfs_connector_launch_results() {
  return static_cast<std::int64_t>(msfs_connector_manager_->clear_pending_msfs_connector_launch_results());
}

void TelemetrySources::_shut_down_msfs_connector() {
  if (!msfs_connector_manager_) return;
  MsfsConnectorManager& manager = *msfs_connector_manager_;
  manager.set_lifecycle_paused(true);
  (void)manager.quiesce_msfs_connector_launch();
  // A child that is still ours is stopped; without one nothing else is touched.
  if (manager.managed_process()) (void)manager.stop_msfs_connector(true);
}

}  // namespace flyvane_v2::launcher
