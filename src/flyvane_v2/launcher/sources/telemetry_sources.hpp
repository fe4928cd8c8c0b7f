// The telemetry sources: the two UDP listeners the window reads, their starts, stops, log
// drains and status panels, the listener probes, the selected source's activation, the AUTO
// mode's selection with its session lock, the pollers that hand each new sample of the
// followed source to the flight, and the MSFS connector's manager with the host it is
// given. Built with a context of what it needs of the other rooms. Tk thread, except where
// the connector's host says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/feeds/runway_geometry_feed.hpp"
#include "flyvane_v2/core/flight/feeds/xplane_coverage_feed.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/telemetry_source_probe.hpp"
#include "flyvane_v2/launcher/settings/settings_reads.hpp"
#include "flyvane_v2/launcher/sources/auto_source_selection_state.hpp"
#include "flyvane_v2/launcher/sources/msfs_connector_manager.hpp"
#include "flyvane_v2/launcher/sources/sources_aircraft_detection.hpp"
#include "flyvane_v2/launcher/sources/sources_flight.hpp"
#include "flyvane_v2/launcher/sources/sources_sensor_recorders.hpp"
#include "flyvane_v2/launcher/sources/sources_sensor_views.hpp"
#include "flyvane_v2/launcher/sources/sources_window.hpp"
#include "flyvane_v2/launcher/sources/telemetry_listener_port.hpp"

namespace flyvane_v2::core {
class FelisTu154SensorCoverageTracker;
class NavFmaProbePort;
class RuntimeStageCallback;
class XPlaneProfileApplicationTracker;
struct LauncherSettings;
struct OperationTimingSlot;
class ObservationalGuard;
class PollStageProfile;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

class SourcesConnectorHost;  // msfs_connector_host.cpp
struct ListenerSampleInput;

// The listener panels' texts the sources write.
enum class SourcePanelText : std::uint8_t {
  xplane_status,
  xplane_mode,
  xplane_endpoint,
  xplane_note,
  msfs_status,
  msfs_packet_count,
  msfs_last_packet,
  msfs_payload_keys,
  msfs_bind_host,
  msfs_port,
};

// What the sources need of the window and the other rooms. Every function is set; the
// clocks may be left unset (the system's).
struct TelemetrySourcesContext {
  // The window itself: its log, the panels, the sidebar, whether it is open, its periodic
  // tasks and the start-up hold.
  std::function<SourcesWindow&()> window;
  // The settings, the views the starts redraw.
  std::function<SettingsReads&()> settings;
  std::function<SourcesSensorViews&()> sensor_views;
  // The aircraft detection (its profile name comes after an override of the sensor inputs,
  // effective_active_profile_name below), with the X-Plane profile application it advances.
  std::function<SourcesAircraftDetection&()> aircraft_detection;
  // The flight: whether one runs and its session is active, what a new listener makes it
  // forget, its pre-start buffer and the last sample its pipeline passed on.
  std::function<SourcesFlight&()> flight;
  // The flight's active recorders a new listener takes over, and the research probe the
  // X-Plane listener feeds, whose readiness its status refresh refreshes.
  std::function<SourcesSensorAudit&()> sensor_audit;
  std::function<SourcesNavFmaProbe&()> nav_fma_probe;
  // The pollers' partners: the flight's per-sample pipeline and the polls' stage profile,
  // whose timer an X-Plane or AUTO poll opens and closes.
  std::function<void(const ListenerSampleInput& input)> consume_listener_sample;
  core::PollStageProfile* stage_profile = nullptr;
  // Without a maker there is no listener of that simulator.
  std::function<std::unique_ptr<TelemetryListenerPort>(const MsfsListenerConfig&)> make_msfs_listener;
  std::function<std::unique_ptr<TelemetryListenerPort>(const XPlaneListenerConfig&)> make_xplane_listener;
  std::function<double()> monotonic_clock;
  iso_time::WallClock wall_clock;
  std::filesystem::path config_dir;
  std::string client_version;
  std::shared_ptr<const core::OperationTimingSlot> operation_timing;
};

class TelemetrySources final : public core::FlightSources {
 public:
  explicit TelemetrySources(TelemetrySourcesContext context);
  ~TelemetrySources();
  TelemetrySources(const TelemetrySources&) = delete;
  TelemetrySources& operator=(const TelemetrySources&) = delete;

  // ---- the listeners. Shared: a collaborator that still holds a replaced listener keeps
  // it alive. Made by the context's makers, replaced by the starts below.
  [[nodiscard]] const std::shared_ptr<TelemetryListenerPort>& msfs_udp_listener() const { return msfs_udp_listener_; }
  // The runway geometry feed's MSFS control sender, bound to the listener that answers runway
  // requests. A new MSFS listener gets a sender of its own; the one of the listener it
  // replaces answers "control_callback_unavailable" from then on.
  [[nodiscard]] const std::shared_ptr<core::RunwayControlSender>& runway_control_sender() const {
    return runway_control_sender_;
  }
  [[nodiscard]] const std::shared_ptr<TelemetryListenerPort>& xplane_udp_listener() const {
    return xplane_udp_listener_;
  }
  // The window's first listeners, not started: the MSFS one on the settings' endpoint with
  // the effective profile, the X-Plane one with the saved X-Plane profile.
  void make_initial_listeners(const core::LauncherSettings& settings);
  // The window goes: both listeners stopped and let go.
  void release_listeners();

  // ---- modes, keys and probes (telemetry_sources.cpp)
  [[nodiscard]] static bool _is_auto_sim_mode(std::optional<std::string_view> sim_mode);
  [[nodiscard]] static bool _is_msfs_mode(std::optional<std::string_view> sim_mode);
  [[nodiscard]] static bool _is_xplane_udp_mode(std::optional<std::string_view> sim_mode);
  [[nodiscard]] static bool _is_xplane_mode(std::optional<std::string_view> sim_mode);
  // The AUTO mode's source records, followed source, session lock and last switch; the AUTO
  // steps below change it.
  [[nodiscard]] const AutoSourceSelection& _auto_source_selection() const { return auto_source_selection_; }
  [[nodiscard]] core::AutoSimSourceState& _auto_source_state(std::string_view source_key);
  [[nodiscard]] std::pair<std::string, std::int64_t> auto_source_health(std::string_view source_key) override {
    const core::AutoSimSourceState& state = _auto_source_state(source_key);
    return {state.health_state, state.stable_valid_packets};
  }
  [[nodiscard]] std::shared_ptr<TelemetryListenerPort> _listener_for_source_key(
      const std::optional<std::string>& source_key) const;
  [[nodiscard]] std::optional<std::string> _resolved_auto_source_key() const;
  [[nodiscard]] std::optional<std::string> _current_source_key(const core::LauncherSettings* given = nullptr) override;
  [[nodiscard]] std::shared_ptr<TelemetryListenerPort> _active_listener();
  // The listener of the key read once: in a poll the snapshot its probe took (the first read
  // of the poll takes it), else a read of its own. Null without a listener. Every accessor
  // below answers from it.
  [[nodiscard]] std::shared_ptr<const ListenerSnapshot> _listener_snapshot(std::string_view source_key);
  [[nodiscard]] std::shared_ptr<const ListenerSnapshot> _active_listener_snapshot();
  [[nodiscard]] std::optional<core::ListenerStatusView> _active_listener_status();
  [[nodiscard]] std::shared_ptr<const Json> _active_listener_latest_payload() override;
  // The same payload as published: its JSON written only for a reader that asks for it.
  [[nodiscard]] core::ListenerPayload _active_listener_published_payload() override;
  [[nodiscard]] std::shared_ptr<const Json> _active_listener_latest_diagnostics() override;
  [[nodiscard]] std::shared_ptr<const core::TelemetrySample> _active_listener_latest_sample();
  // A check that renders synthetic sensor cases puts its own sample, payload and diagnostics
  // in place of the active listener's (whose status stays) and its own effective profile
  // name. Unset: the live listener.
  struct SensorInputOverride {
    std::shared_ptr<const core::TelemetrySample> sample;
    std::shared_ptr<const Json> payload;
    std::shared_ptr<const Json> diagnostics;
    std::string profile_name;
  };
  void _override_sensor_inputs(std::optional<SensorInputOverride> inputs) {
    sensor_input_override_ = std::move(inputs);
  }
  [[nodiscard]] const std::optional<SensorInputOverride>& _sensor_input_override() const {
    return sensor_input_override_;
  }
  // The one aircraft profile name every window feature uses, a new listener's among them: the
  // override's, else the detection's.
  [[nodiscard]] std::string effective_active_profile_name(const core::LauncherSettings& settings) override {
    if (sensor_input_override_) return sensor_input_override_->profile_name;
    return context_.aircraft_detection().effective_active_profile_name(settings);
  }
  [[nodiscard]] std::shared_ptr<const core::TelemetrySample> _current_operational_sample() override;
  [[nodiscard]] std::string _active_telemetry_source_label();
  [[nodiscard]] std::string _active_telemetry_metadata_source() override;
  // ---- what the per-sample road and the point read of the listeners
  [[nodiscard]] std::optional<std::shared_ptr<const core::TelemetrySample>> msfs_operational_sample() override;
  [[nodiscard]] std::optional<core::LandingSensorRows> xplane_landing_rows_since(std::int64_t source_sequence) override;
  [[nodiscard]] std::vector<core::RateFeedEntry> msfs_rate_feed_since(std::int64_t listener_packet_sequence) override;
  void note_consumed_packet_count(std::string_view source_name, std::int64_t packet_count) override;
  [[nodiscard]] std::string active_source_key() override { return _current_source_key().value_or(""); }
  [[nodiscard]] core::ListenerProbe _gather_listener_probe(std::string_view source_key,
                                                           core::RuntimeStageCallback* runtime_stage_timer = nullptr);
  core::AutoSimSourceState& _observe_auto_source_probe(std::string_view source_key, const core::ListenerProbe& probe,
                                                       bool has_new_packet);
  // A poll holds one open while it runs, so every read of a listener in it answers from one snapshot.
  [[nodiscard]] PollListenerSnapshots& poll_listener_snapshots() { return poll_listener_snapshots_; }

  // ---- the X-Plane sensor coverage: the six members and the Felis Tu-154 tracker they
  // borrow, fed from each consumable X-Plane probe a poll takes (source_polls.cpp); the
  // diagnostics read them.
  [[nodiscard]] const core::XPlaneSensorCoverageSet* xplane_sensor_coverage() const {
    return xplane_sensor_coverage_.get();
  }
  [[nodiscard]] const core::FelisTu154SensorCoverageTracker* felis_tu154_sensor_coverage() const {
    return felis_tu154_sensor_coverage_.get();
  }

  // ---- listener start, stop, log drain and status panels (telemetry_sources.cpp)
  void _start_xplane_listener(bool automatic = false);
  void _stop_xplane_listener(bool quiet = false);
  void _drain_xplane_listener_logs();
  void _refresh_xplane_listener_status();
  void _start_msfs_listener(bool automatic = false);
  void _stop_msfs_listener(bool quiet = false);
  void _drain_msfs_listener_logs();
  void _refresh_msfs_listener_status();
  // Selected-source activation: what the mode needs runs, what it does not is stopped.
  void _activate_selected_telemetry_source();
  // How often the selected source was activated.
  [[nodiscard]] std::int64_t telemetry_source_activation_count() const { return telemetry_source_activation_count_; }

  // ---- AUTO source selection, promotion and session lock (auto_source_selection.cpp)
  [[nodiscard]] bool _auto_source_is_stable_candidate(std::string_view source_key);
  void _maybe_update_auto_source_selection(const core::ListenerProbe& msfs_probe,
                                           const core::ListenerProbe& xplane_probe);
  void _promote_auto_source(const std::optional<std::string>& source_key, std::string_view reason);
  void _lock_auto_source_after_selection(const std::optional<std::string>& source_key, std::string_view reason);
  void _enforce_auto_source_lock_cleanup(const std::optional<std::string>& selected_source_key,
                                         std::string_view reason);
  void _maybe_lock_auto_source_for_session();
  void _reset_auto_source_session_lock(std::string_view reason) override;
  void _resume_auto_source_probes(std::string_view reason);
  void _bootstrap_auto_source_selection_for_session() override;
  void _stop_owned_runtime_paths(bool quiet);

  // ---- the pollers (source_polls.cpp): the tick's first step runs the one of the mode.
  void _poll_active_telemetry_source();
  void _poll_msfs_listener();
  void _poll_xplane_listener();
  void _poll_auto_telemetry_sources();
  // Whether the X-Plane heavy views are due: none drawn yet, 1 s since the last, a clock
  // step back, or a change of what they show. A due answer stamps the render.
  [[nodiscard]] bool _xplane_heavy_ui_due(std::string_view source_key,
                                          const std::optional<core::ListenerStatusView>& status,
                                          const core::TelemetrySample* sample);
  [[nodiscard]] std::optional<double> _xplane_heavy_ui_last_render_monotonic() const {
    return xplane_heavy_ui_last_render_monotonic_;
  }
  // The next X-Plane poll renders the heavy views whatever their spacing.
  void _forget_xplane_heavy_ui_render() { xplane_heavy_ui_last_render_monotonic_.reset(); }

  // ---- the MSFS connector (msfs_connector_host.cpp). The manager alone holds the
  // connector's record (paths, the managed child, ownership state, last launch, panel
  // texts), its lifecycle flags, the launch lock, the auto-start worker and the result
  // queue; its host is its narrow view of the sources and the window.
  MsfsConnectorManager& _msfs_connector_manager() { return *msfs_connector_manager_; }
  [[nodiscard]] const MsfsConnectorManager& _msfs_connector_manager() const { return *msfs_connector_manager_; }
  void _refresh_msfs_connector_status();
  // Once per tick in MSFS and AUTO mode: schedules a background launch when one is wanted.
  void _maybe_auto_start_msfs_connector();
  // Applies the results the auto-start worker queued (the tick's second step).
  void _drain_msfs_connector_launch_results();
  bool _apply_msfs_connector_launch_result(const MSFSConnectorLaunchResult& result);
  // The Sensors page's Start: a launch on the Tk thread, its result applied at once.
  bool _start_msfs_connector(bool auto_start = false);
  // Stops the connector this client launched, never another one.
  bool _stop_msfs_connector(bool quiet = false);
  bool _stop_msfs_connector_for_update();
  // For good: no launch after it; waits for the worker at most 10 s, reaping what it started.
  bool _quiesce_msfs_connector_launch();
  // Drops the queued launch results, stopping their processes; answers how many there were.
  std::int64_t _clear_pending_msfs_connector_launch_results();
  // The window is going without its close sequence: what the connector lifecycle started ends.
  void _shut_down_msfs_connector();
  // From here on the connector's host reaches no Tk: its panel texts go nowhere and its
  // settings reads are served from `settings` (the display is gone).
  void _detach_msfs_connector_host_from_display(core::LauncherSettings settings);

 private:
  [[nodiscard]] double monotonic_now() const;
  [[nodiscard]] const core::OperationTimingSlot& timing_slot() const;
  void install_msfs_connector();
  // The connector's launches talk to the MSFS listener held now.
  void bind_msfs_connector_listener();
  void bind_runway_control_sender();
  // One consumable X-Plane probe to the coverage trackers; nothing before the detection tracks.
  void _record_xplane_sensor_coverage(const core::ListenerProbe& probe);
  // An X-Plane or AUTO poll's stage timer closed; its timing is charged only to the session
  // that owned the poll from its start.
  void _finish_poll_stage_timer(const std::optional<std::string>& owner_session_id, bool selected_xplane);

  TelemetrySourcesContext context_;
  std::shared_ptr<TelemetryListenerPort> msfs_udp_listener_;
  std::shared_ptr<TelemetryListenerPort> xplane_udp_listener_;
  std::shared_ptr<core::RunwayControlSender> runway_control_sender_ = std::make_shared<core::RunwayControlSender>();
  AutoSourceSelection auto_source_selection_;
  std::int64_t telemetry_source_activation_count_ = 0;
  std::optional<SensorInputOverride> sensor_input_override_;
  PollListenerSnapshots poll_listener_snapshots_;
  std::optional<double> xplane_heavy_ui_last_render_monotonic_;
  std::optional<std::vector<Json>> xplane_heavy_ui_last_signature_;
  // The host first: the manager, destroyed before it, may still call it while it stops.
  std::shared_ptr<SourcesConnectorHost> msfs_connector_host_;
  std::unique_ptr<MsfsConnectorManager> msfs_connector_manager_;
  // The Tu-154 tracker first: the set borrows it.
  std::unique_ptr<core::FelisTu154SensorCoverageTracker> felis_tu154_sensor_coverage_;
  std::unique_ptr<core::XPlaneSensorCoverageSet> xplane_sensor_coverage_;
  std::unique_ptr<core::ObservationalGuard> xplane_coverage_guard_;
};

}  // namespace flyvane_v2::launcher
