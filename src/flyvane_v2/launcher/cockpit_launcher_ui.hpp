// The one main-window controller. Its state is grouped by the subsystem that owns it, one
// source file per subsystem (cockpit_*.cpp); the constructor creates every field before
// it touches the window, then runs the start-up actions and the first runtime tick.
// Subsystems that are not built yet are stood in for by the placeholders of
// CockpitCollaborators::with_placeholders(), each shaped like what it replaces.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/app/bootstrap.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/launcher/cockpit_constants.hpp"
#include "flyvane_v2/launcher/msfs_connector_manager.hpp"
#include "flyvane_v2/launcher/telemetry_listener_port.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::core {
class ClientTransportRuntime;
class EventPayloadBuilder;
class ProfileLoader;
class RuleEngine;
struct ClientTransportRuntimeOptions;
class SessionTelemetryRuntimeState;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// ---- collaborators ---------------------------------------------------------------------

// The finished start-up update check, handed from its worker to the Tk thread.
struct UpdateCheckResult {
  bool startup = true;
  std::string status;  // what the check decided, for the log
};

// How the start-up update check reports: `deliver` may be called from any thread.
struct UpdateCheckRequest {
  std::function<void(UpdateCheckResult)> deliver;
};

// Starts the start-up update check. Answers a decision taken at once (the hold is then
// released within the call), or none when the result will come through `deliver`; a
// worker it starts is handed back in `worker` for the window to join.
struct UpdateCheckStart {
  std::optional<UpdateCheckResult> decided_now;
  std::unique_ptr<NamedThread> worker;
};

struct CockpitCollaborators {
  std::function<std::unique_ptr<TelemetryListenerPort>(const MsfsListenerConfig&)> make_msfs_listener;
  std::function<std::unique_ptr<TelemetryListenerPort>(const XPlaneListenerConfig&)> make_xplane_listener;
  std::function<std::unique_ptr<core::SessionTelemetryRuntimeState>()> make_session_runtime;
  std::function<std::unique_ptr<core::ClientTransportRuntime>(core::ClientTransportRuntimeOptions)>
      make_transport_runtime;
  std::function<UpdateCheckStart(UpdateCheckRequest)> start_update_check;
  iso_time::MonotonicClock monotonic_clock;
  iso_time::WallClock wall_clock;

  // The real listeners, session runtime and transport runtime; placeholders for the
  // update check (decided at once: the hold is released), the dispatch hook (no
  // transport) and the diagnostics collectors (disabled, no threads).
  [[nodiscard]] static CockpitCollaborators with_placeholders();
};

// ---- window-side records ---------------------------------------------------------------

// A first-in-first-out hand-over from workers to the Tk thread, bounded so a stalled Tk
// thread cannot make it grow without end: the oldest entry gives way and is counted.
template <class T>
class BoundedHandOff {
 public:
  static constexpr std::size_t CAPACITY = 8;
  // Answers the entry dropped to make room, if any.
  std::optional<T> push(T value) {
    std::lock_guard lock(mutex_);
    std::optional<T> dropped;
    if (items_.size() >= CAPACITY) {
      dropped = std::move(items_.front());
      items_.pop_front();
      ++dropped_count_;
    }
    items_.push_back(std::move(value));
    return dropped;
  }
  std::deque<T> drain() {
    std::lock_guard lock(mutex_);
    std::deque<T> out;
    out.swap(items_);
    return out;
  }
  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  [[nodiscard]] std::uint64_t dropped_count() const {
    std::lock_guard lock(mutex_);
    return dropped_count_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::uint64_t dropped_count_ = 0;
};

// The owner of one terminal finish operation; kind is "manual_finish" or "pending_retry".
// Immutable, so owners serve as set members and keys.
struct TerminalOperationOwner {
  const std::string event_id;
  const std::string session_id;
  const std::string flight_id;
  const std::string kind;
  friend bool operator==(const TerminalOperationOwner&, const TerminalOperationOwner&) = default;
};

struct AutoSimSourceState {
  std::string source_key;
  std::int64_t last_seen_packet_count = 0;
  std::int64_t last_consumed_packet_count = 0;
  std::optional<double> last_packet_mono{};
  std::optional<double> last_valid_mono{};
  std::optional<double> last_sample_ts{};
  std::optional<double> last_sample_wall_mono{};
  std::string last_signature{};
  std::int64_t repeat_streak = 0;
  std::int64_t stable_valid_packets = 0;
  double sim_rate_estimate = 1.0;
  std::string health_state = "dead";
  std::string health_reason = "no_packets";
};

// One Tk variable of the window (a global Tcl variable of its own name).
class TkVariable {
 public:
  enum class Kind { text, flag, integer };
  // Created with its first value: `initial` for text, else "" / false / 0.
  TkVariable(tk::Interp& interp, std::string name, Kind kind, std::string_view initial = {});
  // Unsets the variable, which also removes its traces (they refer to their window).
  ~TkVariable();
  TkVariable(const TkVariable&) = delete;
  TkVariable& operator=(const TkVariable&) = delete;
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string get_text() const;
  [[nodiscard]] bool get_flag() const;
  [[nodiscard]] std::int64_t get_int() const;
  void set(std::string_view text);
  void set(bool flag);
  void set(std::int64_t value);
  void trace_write(std::function<void()> fn);

 private:
  tk::Interp* interp_;
  std::string name_;
  Kind kind_;
};

// Hands `callback` to the Tk thread through `poster` while `alive` holds; a queued callback
// is dropped when the mark has been cleared by the time the Tk thread reaches it. Without
// a poster (no root) the callback runs at once on the caller.
bool hand_over_to_ui_thread(const std::shared_ptr<std::atomic<bool>>& alive, const std::optional<tk::UiPoster>& poster,
                            std::function<void()> callback);

// "scheme://user:password@host" with the user and password replaced by "***".
[[nodiscard]] std::string mask_url_credentials(std::string_view text);

// ---- the controller --------------------------------------------------------------------

struct CockpitOptions {
  bool force_native_window_frame = false;
};

class CockpitLauncherUI : public CockpitLauncherConstants {
 public:
  static constexpr double RUNTIME_TICK_INTERVAL_MS = 500.0;
  static constexpr double RUNTIME_TICK_SLOW_THRESHOLD_MS = 500.0;
  static constexpr double LOG_REPEAT_WINDOW_SEC = 2.0;

  CockpitLauncherUI(tk::Interp& root, app::LauncherBootstrapResult result, CockpitOptions options = {},
                    CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders());
  // Stops the listeners, the transport lanes and every worker construction started, and
  // joins them; cancels the window's timers.
  ~CockpitLauncherUI();
  CockpitLauncherUI(const CockpitLauncherUI&) = delete;
  CockpitLauncherUI& operator=(const CockpitLauncherUI&) = delete;

  // ---- root, settings, window shell, engines and collectors (cockpit_construction.cpp)
  tk::Interp* root;
  app::LauncherBootstrapResult result;
  core::FlyvaneV2AppContext context;
  app::SensorStatusSnapshot sensor_snapshot;
  core::LauncherSettingsLoadResult settings_load_result;
  core::LauncherSettings settings;
  bool _force_native_window_frame = false;
  bool _custom_window_shell_requested = false;  // the custom frame exists only on Windows
  bool _custom_window_shell_active = false;
  std::unique_ptr<core::EventPayloadBuilder> event_payload_builder;  // the context's client version
  std::unique_ptr<core::ProfileLoader> profile_loader;               // the default profile folder
  std::unique_ptr<core::RuleEngine> rule_engine;                     // the default thresholds
  std::unique_ptr<core::SessionTelemetryRuntimeState> session_runtime;
  bool msfs_landing_debug = false;
  bool advanced_mode = false;
  bool _nav_fma_probe_enabled = false;
  std::string _nav_fma_probe_activation_source = "default_off";
  // No backend dispatch hook exists yet: the window has no transport to hand on.
  bool backend_transport_available = false;

  // ---- log panel (cockpit_log_panel.cpp)
  bool log_text = false;  // the log widget: the layout that builds it comes later
  std::vector<std::string> _pending_logs;
  std::optional<std::string> _log_repeat_signature;
  std::int64_t _log_repeat_count = 0;
  double _log_repeat_last_mono = 0.0;
  void append_log(std::string_view message);

  // ---- window variables shown by the pages (cockpit_settings_vars.cpp creates them)
  // Sidebar and page header.
  TkVariable page_title_var, connection_status_var, selected_sim_var, selected_profile_var, api_status_var;
  // Flight phase, from the session runtime.
  TkVariable phase_var;
  // Status lines of the title bar, the Flight page and the About page.
  TkVariable shell_status_var, route_summary_var, runtime_summary_var, session_state_var, session_started_var,
      flight_score_total_var, flight_score_last_event_var, flight_score_recent_var, about_profile_var, about_paths_var,
      simbrief_status_var, start_simbrief_status_var, session_identity_status_var, start_button_state_var,
      start_button_reason_var;
  // Listeners, the NAV/FMA research probe and the MSFS connector (Sensors page).
  TkVariable msfs_udp_listener_status_var, msfs_udp_packet_count_var, msfs_udp_last_packet_var,
      msfs_udp_payload_keys_var, xplane_udp_status_var, xplane_udp_mode_var, xplane_udp_endpoint_var,
      xplane_udp_note_var, nav_fma_probe_status_var, msfs_connector_detect_var, msfs_connector_status_var,
      msfs_connector_last_launch_var, msfs_connector_note_var, msfs_link_headline_var, msfs_link_subtext_var;
  // Client updates, the Sensor Debug page, the setup hint and pilot chat.
  TkVariable update_status_var, update_version_var, update_notes_var, fenix_profile_note_var, fenix_stream_note_var,
      fenix_raw_json_toggle_var, setup_hint_var, chat_state_var, chat_feedback_var, chat_counter_var,
      pilot_chat_toast_detail_var;

  // ---- settings variables (cockpit_settings_vars.cpp)
  TkVariable server_var, api_key_var, sim_mode_var, flight_mode_var, xplane_profile_var, msfs_profile_var,
      fallback_category_var, msfs_udp_bind_host_var, msfs_udp_port_var, dep_var, arr_var, aircraft_var, runway_var,
      simbrief_user_var, simbrief_ofp_var, msfs_connector_auto_start_var, diagnostic_telemetry_enabled_var,
      forensic_enabled_var, sensor_audit_enabled_var, pilot_chat_visual_notifications_var,
      pilot_chat_sound_notifications_var, passenger_reactions_enabled_var, passenger_reactions_volume_var,
      auto_update_enabled_var, update_channel_var, install_updates_on_exit_var, allow_prerelease_var,
      native_window_frame_var, config_hint_var;
  std::int64_t runtime_var_change_count = 0;
  std::int64_t simbrief_input_change_count = 0;
  [[nodiscard]] bool _advanced_profile_override_enabled() const { return advanced_mode; }
  [[nodiscard]] bool _effective_msfs_connector_auto_start_enabled(const core::LauncherSettings* given = nullptr) const;
  void _set_vars_from_settings(const core::LauncherSettings& loaded);
  [[nodiscard]] core::LauncherSettings _collect_settings_from_vars();
  // The variables of _SETTINGS_SNAPSHOT_VARS, in its order.
  [[nodiscard]] std::array<TkVariable*, 26> settings_snapshot_variables();
  [[nodiscard]] bool settings_snapshot_filled() const { return _settings_snapshot_value.has_value(); }
  void _invalidate_settings_snapshot();
  void _install_settings_snapshot_traces();
  void _install_var_traces();
  void _log_simbrief_settings_state(std::string_view action, const core::LauncherSettings* given = nullptr);

  // ---- listeners and connector (cockpit_runtime.cpp)
  std::unique_ptr<TelemetryListenerPort> msfs_udp_listener;
  std::unique_ptr<TelemetryListenerPort> xplane_udp_listener;
  BoundedHandOff<MSFSConnectorLaunchResult> _pending_msfs_connector_launch_results;
  std::vector<AutoSimSourceState> _auto_sim_source_states;
  std::int64_t telemetry_source_activation_count = 0;
  // From any thread: queues a finished connector launch; a result that has to give way is
  // stopped the way clearing a managed connector stops it.
  void queue_msfs_connector_launch_result(MSFSConnectorLaunchResult launch);
  [[nodiscard]] AutoSimSourceState& _auto_source_state(std::string_view source_key);
  void _activate_selected_telemetry_source();

  // ---- updates and the start-up hold (cockpit_updates.cpp)
  BoundedHandOff<UpdateCheckResult> _pending_update_check_results;
  core::UpdateState _update_state;
  bool _startup_update_decision_pending = true;
  bool _connector_start_suppressed_for_update = true;
  bool _normal_simulator_startup_started = false;
  bool _startup_update_check_started = false;
  void _append_update_log(std::string_view event, std::string_view message);
  void _start_startup_update_check();
  void _apply_update_check_result(const UpdateCheckResult& check);
  void _release_startup_update_connector_suppression();

  // ---- UI-thread hand-over and transport (cockpit_hand_over.cpp)
  std::unique_ptr<core::ClientTransportRuntime> _client_transport_runtime;
  // True while the Tk root exists; any thread may ask.
  [[nodiscard]] bool ui_alive() const { return ui_alive_->load(); }
  [[nodiscard]] bool _ui_root_destroyed() const { return !ui_alive(); }
  // From any thread: runs `callback` on the Tk thread in hand-over order. False once the
  // root is gone (it never runs then); without a root it runs at once on the caller.
  bool _schedule_on_ui_thread(std::function<void()> callback);
  // The close handler: the root-alive mark is cleared first, then the root is destroyed.
  void close_window();

  // ---- runtime tick (cockpit_runtime.cpp)
  std::int64_t runtime_tick_count = 0;
  std::optional<std::string> _runtime_tick_after_id;
  void _tick_runtime();

 private:
  void construct_state(CockpitOptions options);
  void run_startup_actions();
  void run_tick_once();
  void stop_workers();

  CockpitCollaborators collaborators_;
  std::shared_ptr<std::atomic<bool>> ui_alive_ = std::make_shared<std::atomic<bool>>(true);
  std::optional<tk::UiPoster> poster_;
  std::optional<std::size_t> root_destroyed_token_;
  std::optional<std::string> close_command_;
  std::optional<core::LauncherSettings> _settings_snapshot_settings;  // the snapshot key's saved settings
  std::optional<bool> _settings_snapshot_advanced;                    // the key's override flag
  std::optional<core::LauncherSettings> _settings_snapshot_value;
  bool _settings_snapshot_traces_installed = false;
  std::vector<std::unique_ptr<NamedThread>> workers_;
};

}  // namespace flyvane_v2::launcher

template <>
struct std::hash<flyvane_v2::launcher::TerminalOperationOwner> {
  std::size_t operator()(const flyvane_v2::launcher::TerminalOperationOwner& owner) const noexcept {
    std::size_t seed = 0;
    for (const std::string* part : {&owner.event_id, &owner.session_id, &owner.flight_id, &owner.kind}) {
      seed ^= std::hash<std::string>{}(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};
