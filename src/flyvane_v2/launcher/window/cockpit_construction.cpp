// Construction and destruction of the main-window controller: the fields in their fixed
// order, the start-up actions, and the orderly stop of everything construction started.
#include <tuple>
#include <utility>

#include "flyvane_v2/core/forensic/forensic_spool_maintenance.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_activation.hpp"
#include "flyvane_v2/core/detection/toliss_a339_detection.hpp"
#include "flyvane_v2/core/detection/toliss_detection.hpp"
#include "flyvane_v2/core/sensors/felis_tu154_sensor_coverage.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/simbrief/simbrief_payload.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/debrief/postflight_debrief_window.hpp"
#include "flyvane_v2/launcher/pages/flight_page.hpp"
#include "flyvane_v2/launcher/pages/start_recovery_prompt.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"
#include "flyvane_v2/base/exit_joiner.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/freeze_diagnostics.hpp"
#include "flyvane_v2/launcher/outbound/teleport_marker_upload.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/tools/nav_fma_capture_health.hpp"

namespace flyvane_v2::launcher {

namespace {

// A window switch of the environment, read once.
bool environment_switch(std::string_view name) { return platform::is_switch_on(platform::Env::get_or(name, "")); }

}  // namespace

CockpitLauncherUI::CockpitLauncherUI(tk::Interp& root_window, app::LauncherBootstrapResult bootstrap,
                                     CockpitOptions options)
    : CockpitLauncherUI(root_window, std::move(bootstrap), options, CockpitCollaborators::with_placeholders()) {}

CockpitLauncherUI::CockpitLauncherUI(tk::Interp& root_window, app::LauncherBootstrapResult bootstrap,
                                     CockpitOptions options, CockpitCollaborators collaborators)
    : operation_timing_slot_(collaborators.operation_timing ? collaborators.operation_timing
                                                            : std::make_shared<core::OperationTimingSlot>()),
      root_(&root_window),
      result_(std::move(bootstrap)),
      context_(result_.context),
      log_panel_(LogPanelContext{
          .tk = &root_window,
          .kit = [this]() -> WindowKit& { return ensure_window_kit(); },
          .monotonic_clock =
              [this] {
                return collaborators_.monotonic_clock ? collaborators_.monotonic_clock()
                                                      : iso_time::monotonic_seconds();
              },
          .wall_clock =
              [this] { return collaborators_.wall_clock ? collaborators_.wall_clock() : iso_time::now_utc(); },
          .ui_alive = [this] { return ui_alive_; },
          .display_lost = [this] { return display_lost_; },
          .page_in_front = [this] { return window_navigation_ && window_navigation_->active_page() == "logs"; },
      }),
      vars_(root_window, result_.context.app_version),
      modal_dialogs_(root_window),
      collaborators_(std::move(collaborators)) {
  try {
    construct_state(options);
    run_startup_actions();
  } catch (...) {
    // A failed construction leaves nothing running behind it.
    stop_workers();
    _teardown_window();
    throw;
  }
}

CockpitLauncherUI::~CockpitLauncherUI() {
  // A window that goes without its close sequence leaves no retention round behind either.
  if (const auto& stop = outbound_.forensic_retention_stop()) stop->set();
  stop_workers();
  _teardown_window();
  // The closes this window started (recorders, collector) end, each within its own bound,
  // before what they write to can go with the window's owner.
  (void)ExitJoiner::process().join_all();
}

void CockpitLauncherUI::construct_state(CockpitOptions options) {
  settings_window_ = make_settings_window(core::load_launcher_settings(context_));
  // Window shell: the custom frame exists only on Windows; the setting and the option keep
  // the native frame there too. The first metrics follow Tk's scaling.
  shell_.force_native_window_frame = options.force_native_window_frame;
  shell_.custom_window_shell_requested = core::custom_shell_requested(
      std::nullopt, _settings().current_settings().use_native_window_frame, shell_.force_native_window_frame);
  shell_.frame = make_window_frame();

  // Engines. Building the hook may already log; the line waits for the log panel.
  event_payload_builder_ = collaborators_.make_event_payload_builder
                               ? collaborators_.make_event_payload_builder(context_.client_version)
                               : std::make_unique<core::EventPayloadBuilder>(context_.client_version);
  _install_outbound_dispatch_components();
  outbound_dispatch_state_.set_dispatch_hook(_build_backend_dispatch_hook(_settings().current_settings()));

  // Collectors: the runway geometry one sends through the hook's transport; the MSFS
  // navigation one never has a transport and starts disabled.
  const std::shared_ptr<integrations::BackendTransport> transport = backend_dispatch_hook()->transport();
  if (collaborators_.make_msfs_nav_diagnostics) {
    msfs_nav_diagnostics_ = collaborators_.make_msfs_nav_diagnostics(MsfsNavDiagnosticsConfig{nullptr, false});
  }
  if (collaborators_.make_runway_geometry_diagnostics) {
    runway_geometry_diagnostics_ = collaborators_.make_runway_geometry_diagnostics(RunwayGeometryDiagnosticsConfig{
        transport, nullptr, false, _settings().current_settings().diagnostic_telemetry_enabled,
        std::filesystem::path(context_.config_dir) / "msfs_facilitydata_terminal_diagnostics.json"});
  }

  // The sources room exists before the flight-session core, which reads the listeners through
  // it; their listeners are made below.
  sources_ = make_telemetry_sources();
  // The flight-session core, and with it the session runtime it owns; a finish left from an
  // earlier run is queued from the start.
  _flight_session_core().load_pending_finish_store(context_.config_dir,
                                                   [this](const std::string& line) { append_log(line); });
  _build_passenger_reactions();
  vars_.phase_var.set(session_runtime() ? std::string_view(session_runtime()->phase().detected_phase)
                                        : std::string_view("preflight"));
  msfs_landing_debug_ = environment_switch("FLYVANE_V2_MSFS_LANDING_DEBUG");
  advanced_mode_ = environment_switch("FLYVANE_V2_ADVANCED_MODE");
  const auto [probe_enabled, probe_activation_source] =
      core::probe_activation_from_environment(platform::Env::snapshot());

  // Plain state of the flight, the layout, SimBrief, score, rules and detection; the
  // remaining fields start from their declared values. The requested X-Plane profile is
  // the saved one.
  xplane_profile_application_ =
      std::make_unique<core::XPlaneProfileApplicationTracker>(_settings().current_settings().xplane_profile);

  // The root-alive mark is cleared on the Tk thread before the root goes away.
  poster_ = root_->poster();
  root_destroyed_token_ = root_->on_root_destroyed([alive = ui_alive_] { alive->store(false); });

  // The research probe exists only while the environment switches it on; the line reports
  // the probe, not the switch.
  std::shared_ptr<core::NavFmaProbePort> research_probe;
  if (probe_enabled) {
    if (collaborators_.make_nav_fma_probe) {
      research_probe = collaborators_.make_nav_fma_probe();
    } else {
      // Each finished scope gets its capture health sidecar.
      core::NavFmaProbe::Collaborators probe_collaborators;
      probe_collaborators.scope_report = std::make_shared<tools::nav_fma_capture_health::ScopeReportWriter>();
      research_probe = std::make_shared<core::NavFmaProbe>(std::filesystem::path(context_.config_dir),
                                                           core::nav_fma_probe::PROBE_QUEUE_MAX,
                                                           probe_activation_source, probe_collaborators);
    }
  }
  nav_fma_probe_ = NavFmaProbeSlot(
      probe_enabled, probe_activation_source, research_probe,
      {.set_status_text = [this](std::string_view text) { vars_.nav_fma_probe_status_var.set(text); },
       .xplane_listener_running =
           [this] { return _sources().xplane_udp_listener() != nullptr && _sources().xplane_udp_listener()->running(); },
       .run_contained =
           [this](std::string_view step_name, const std::function<void()>& step) {
             (void)_flight_session_core().run_observational_step(step_name, step);
           }});
  if (!research_probe) {
    append_log("NAV/FMA research probe | enabled=false");
  } else {
    const auto* probe = dynamic_cast<const core::NavFmaProbe*>(research_probe.get());
    append_log("NAV/FMA research probe | enabled=true activation_source=" + probe_activation_source +
               " probe_version=" + std::string(core::nav_fma_probe::PROBE_VERSION) +
               " output_dir=" + (probe != nullptr ? probe->output_dir().string() : std::string()) +
               " candidate_catalog_count=" + std::to_string(core::nav_fma_probe::CANDIDATES().size()) +
               " marker_count=" + std::to_string(core::nav_fma_probe::MARKER_TYPES.size()));
  }

  // Listeners: the MSFS listener runs with the effective profile (no payload yet, so the
  // settings decide); the X-Plane listener takes the saved X-Plane profile. The connector
  // manager exists first: every MSFS listener the window holds is handed to it.
  _sources().make_initial_listeners(_settings().current_settings());

  runtime_tick_.set_trace_enabled(core::should_trace_periodic_tasks());
  update_window_ = make_update_window();
  _flight_session_core().install_client_version_refusal(*update_window_);

  {
    core::ClientTransportRuntimeOptions transport_options;
    // The lanes may outlive the window by their shutdown deadline, so the dispatcher holds
    // the hand-over's own state, never the window.
    transport_options.callback_dispatcher = [alive = ui_alive_, poster = poster_](std::function<void()> callback) {
      return hand_over_to_ui_thread(alive, poster, std::move(callback));
    };
    transport_options.ui_alive = [alive = ui_alive_] { return alive->load(); };
    // Every send goes through the runtime: collaborators without a maker get the real one.
    client_transport_runtime_ = collaborators_.make_transport_runtime
                                    ? collaborators_.make_transport_runtime(std::move(transport_options))
                                    : std::make_unique<core::ClientTransportRuntime>(std::move(transport_options));
    outbound_.set_transport_runtime(client_transport_runtime_.get());
  }

  _install_pre_start_replay();
  _install_flight_start();
  _install_simbrief_window();
  _install_postflight_debrief_window();
  log_panel_.forget_repeats();
}

void CockpitLauncherUI::_install_simbrief_window() {
  SimbriefContext context{
      .collect_settings = [this] { return _settings()._collect_settings_from_vars(); },
      .latest_sample = [this] { return _flight_session_core().latest_sample(); },
      .session_state =
          [this] {
            core::SimbriefSessionState state;
            state.flight_running = _flight_session_core().flight_clock().running();
            state.flight_active_state = _flight_session_core().flight_clock().active();
            if (const core::SessionTelemetryRuntimeState* runtime = session_runtime()) {
              state.session_active = runtime->identity().session_active;
              state.current_session_id = runtime->identity().current_session_id;
              state.current_flight_id = runtime->identity().current_flight_id;
            }
            return state;
          },
      .set_simbrief_status_text = [this](std::string_view text) { _set_simbrief_status_text(text); },
      .set_start_simbrief_status_text = [this](std::string_view text) { _set_start_simbrief_status_text(text); },
      .set_session_state_text = [this](std::string_view text) { _set_session_state_text(text); },
      .apply_form_values =
          [this](const core::SimbriefFormValues& values) {
            if (values.dep) vars_.dep_var.set(*values.dep);
            if (values.arr) vars_.arr_var.set(*values.arr);
            if (values.aircraft) vars_.aircraft_var.set(*values.aircraft);
            if (values.runway) vars_.runway_var.set(*values.runway);
          },
      .refresh_start_controls = [this] { _flight_session_core().start_gate()._refresh_start_controls(); },
      .append_log = [this](std::string_view line) { append_log(line); },
      .schedule_on_ui_thread =
          [this](std::function<void()> callback) { return _schedule_on_ui_thread(std::move(callback)); },
      // Tk thread: the root-alive mark first, so a closing window is never asked.
      .root_destroyed = [this] { return _ui_root_destroyed() || !_root_window_exists(); },
      .start_flight =
          [this](core::FlightStartOptions options) {
            (void)_flight_session_core().flight_start()._start_flight(std::move(options));
          },
  };
  simbrief_window_ = std::make_unique<SimbriefWindow>(std::move(context), simbrief_plans_, collaborators_.simbrief_fetch);
}

void CockpitLauncherUI::_refresh_simbrief_status_indicator() {
  if (simbrief_window_) simbrief_window_->_refresh_simbrief_status_indicator();
}

void CockpitLauncherUI::_clear_pending_simbrief_start(std::string_view reason, bool invalidate_fetch) {
  if (simbrief_window_) simbrief_window_->_clear_pending_simbrief_start(reason, invalidate_fetch);
}

void CockpitLauncherUI::_install_postflight_debrief_window() {
  PostflightDebriefWiring wiring;
  wiring.tk = root_;
  wiring.kit = &ensure_window_kit();
  wiring.host = PostflightDebriefContext{
      .tk_available = [this] { return ui_alive() && _root_window_exists(); },
      .collect_settings = [this] { return _settings()._collect_settings_from_vars(); },
      .open_external_url = [this](std::string_view url,
                                  std::string_view label) { return _open_external_url(url, label); },
      .append_log = [this](std::string_view message) { append_log(message); },
      .ui_hand_over = _ui_thread_hand_over(),
  };
  wiring.request.app_version = context_.app_version;
  wiring.request.ca_bundle = collaborators_.backend_ca_bundle;
  _flight_page().install_postflight_debrief(std::move(wiring));
}

WindowKit& CockpitLauncherUI::ensure_window_kit() {
  if (!window_kit_) window_kit_ = std::make_unique<WindowKit>(*root_);
  return *window_kit_;
}

std::unique_ptr<SettingsWindow> CockpitLauncherUI::make_settings_window(core::LauncherSettingsLoadResult loaded) {
  SettingsContext context{
      .tk = root_,
      .kit = [this]() -> WindowKit& { return ensure_window_kit(); },
      .app = &context_,
      .advanced_profile_override = [this] { return advanced_mode_; },
      .append_log = [this](std::string_view line) { append_log(line); },
      .ask_yes_no = collaborators_.ask_yes_no,
      .open_external_url = [this](std::string_view url,
                                  std::string_view label) { return _open_external_url(url, label); },
      .show_page = [this](const std::string& key) { show_page(key); },
      .attach_entry_clipboard_shortcuts =
          [this](const std::string& entry) { _clipboard_handler().attach(entry); },
      .open_setup_wizard = [this] { _preflight()._open_setup_wizard(); },
      .custom_window_shell_active = [this] { return shell_.frame && shell_.frame->_custom_window_shell_active(); },
      // The reactions' steps are read when they run: the reactions fill them in later.
      .neighbours =
          SettingsNeighbours{
              .on_pilot_chat_notification_settings_changed =
                  [this] {
                    if (pilot_chat_) pilot_chat_->_on_pilot_chat_notification_settings_changed();
                    if (const auto& fn =
                            collaborators_.settings_neighbours.on_pilot_chat_notification_settings_changed) {
                      fn();
                    }
                  },
              .reconfigure_pilot_chat =
                  [this](const core::LauncherSettings& before, const core::LauncherSettings& after) {
                    if (pilot_chat_) pilot_chat_->_reconfigure_pilot_chat(before, after);
                    if (const auto& fn = collaborators_.settings_neighbours.reconfigure_pilot_chat) fn(before, after);
                  },
              .stop_passenger_reaction =
                  [this] {
                    if (const auto& fn = collaborators_.settings_neighbours.stop_passenger_reaction) fn();
                  },
              .preview_passenger_reaction =
                  [this](std::string_view kind, std::int64_t volume_percent) {
                    if (const auto& fn = collaborators_.settings_neighbours.preview_passenger_reaction) {
                      fn(kind, volume_percent);
                    }
                  },
          },
      .steps =
          SettingsApplySteps{
              .rebuild_backend_dispatch_hook =
                  [this](const core::LauncherSettings& given) { _rebuild_backend_dispatch_hook(given); },
              .apply_to_diagnostics_collectors =
                  [this](const core::LauncherSettings& given) { _apply_settings_to_diagnostics_collectors(given); },
              .clear_api_key_auth_state =
                  [this](const core::LauncherSettings& given) {
                    outbound_.send_blocks()->_maybe_clear_api_key_auth_state_for_settings(given);
                  },
              .clear_backend_session_invalid_state =
                  [this] { outbound_.send_blocks()->_clear_backend_session_invalid_state(); },
              .refresh_simbrief_status =
                  [this] {
                    if (simbrief_window_) simbrief_window_->_refresh_simbrief_status_indicator();
                  },
              .apply_sensor_audit_setting =
                  [this](const core::LauncherSettings& given) { _sensor_audit_component().apply_setting(given); },
              .forget_xplane_heavy_ui_render = [this] { _sources()._forget_xplane_heavy_ui_render(); },
              .activate_selected_telemetry_source = [this] { _sources()._activate_selected_telemetry_source(); },
              .refresh_status_panels = [this] { _refresh_status_panels(); },
              .disable_sensor_audit = [this](std::string_view reason) { _sensor_audit_component().disable(reason); },
              .flight_or_session_running =
                  [this] {
                    return flight_session_ && flight_session_->flight_or_session_active();
                  },
              .ensure_sensor_audit_for_flight =
                  [this](const core::LauncherSettings& given) { _ensure_sensor_audit_for_flight(given); },
          },
  };
  SettingsVariables vars{
      .server_var = vars_.server_var,
      .api_key_var = vars_.api_key_var,
      .sim_mode_var = vars_.sim_mode_var,
      .flight_mode_var = vars_.flight_mode_var,
      .xplane_profile_var = vars_.xplane_profile_var,
      .msfs_profile_var = vars_.msfs_profile_var,
      .fallback_category_var = vars_.fallback_category_var,
      .msfs_udp_bind_host_var = vars_.msfs_udp_bind_host_var,
      .msfs_udp_port_var = vars_.msfs_udp_port_var,
      .dep_var = vars_.dep_var,
      .arr_var = vars_.arr_var,
      .aircraft_var = vars_.aircraft_var,
      .runway_var = vars_.runway_var,
      .simbrief_user_var = vars_.simbrief_user_var,
      .simbrief_ofp_var = vars_.simbrief_ofp_var,
      .msfs_connector_auto_start_var = vars_.msfs_connector_auto_start_var,
      .diagnostic_telemetry_enabled_var = vars_.diagnostic_telemetry_enabled_var,
      .forensic_enabled_var = vars_.forensic_enabled_var,
      .sensor_audit_enabled_var = vars_.sensor_audit_enabled_var,
      .pilot_chat_visual_notifications_var = vars_.pilot_chat_visual_notifications_var,
      .pilot_chat_sound_notifications_var = vars_.pilot_chat_sound_notifications_var,
      .passenger_reactions_enabled_var = vars_.passenger_reactions_enabled_var,
      .passenger_reactions_volume_var = vars_.passenger_reactions_volume_var,
      .auto_update_enabled_var = vars_.auto_update_enabled_var,
      .update_channel_var = vars_.update_channel_var,
      .install_updates_on_exit_var = vars_.install_updates_on_exit_var,
      .allow_prerelease_var = vars_.allow_prerelease_var,
      .native_window_frame_var = vars_.native_window_frame_var,
      .config_hint_var = vars_.config_hint_var,
      .update_version_var = vars_.update_version_var,
      .update_status_var = vars_.update_status_var,
      .update_notes_var = vars_.update_notes_var,
  };
  return std::make_unique<SettingsWindow>(std::move(context), vars, std::move(loaded));
}

PreflightAssistant& CockpitLauncherUI::_preflight() {
  if (!preflight_assistant_) preflight_assistant_ = make_preflight_assistant();
  return *preflight_assistant_;
}

std::unique_ptr<PreflightAssistant> CockpitLauncherUI::make_preflight_assistant() {
  PreflightContext context{
      .tk = root_,
      .kit = [this]() -> WindowKit& { return ensure_window_kit(); },
      .app = &context_,
      .backend_ca_bundle = collaborators_.backend_ca_bundle,
      .append_log = [this](std::string_view line) { append_log(line); },
      // Without a poster the probe runs at once, as the rest of the window's work does.
      .hand_over = poster_ ? _ui_thread_hand_over() : nullptr,
      .settings = [this]() -> SettingsWindow& { return _settings(); },
      .source =
          [this](const core::LauncherSettings& settings) {
            PreflightSourceReadout readout;
            readout.source_key = _sources()._current_source_key(&settings);
            if (!readout.source_key) return readout;
            if (const std::shared_ptr<TelemetryListenerPort> listener = _sources()._listener_for_source_key(readout.source_key)) {
              const std::shared_ptr<const ListenerSnapshot> snapshot = listener->snapshot();
              readout.has_sample = snapshot->sample != nullptr;
              readout.last_packet_age_sec = snapshot->status.last_packet_age_sec;
            }
            return readout;
          },
      .detected_profile_hint = [this] { return _aircraft_detection().detected_profile_hint(); },
      .attached_simbrief = [this] { return simbrief_plans_.attached(); },
      .last_fetched_simbrief = [this] { return simbrief_plans_.last_fetched(); },
      .simbrief_attachment_payload =
          [this](const core::LauncherSettings& settings) {
            return core::build_simbrief_attachment_payload(settings, _flight_session_core().latest_sample().get());
          },
      .attach_simbrief =
          [this] {
            if (simbrief_window_) simbrief_window_->_attach_simbrief_from_ui();
          },
      .start_block_reason = [this] { return _flight_session_core().start_gate()._current_start_block_reason(); },
      .has_effective_backend_api_key_source =
          [this] { return outbound_.send_blocks()->_has_effective_backend_api_key_source(); },
      .flight_or_session_active =
          [this] {
            return (flight_session_ && flight_session_->flight_or_session_active()) ||
                   _flight_session_core().flight_clock().active();
          },
      .start_flight = [this] { return _flight_session_core().flight_start()._start_flight(); },
      .update_state = [this] { return _updates()._update_state(); },
      .attach_entry_clipboard_shortcuts =
          [this](const std::string& entry) { _clipboard_handler().attach(entry); },
      .paste_into_entry = [this](const std::string& entry) { (void)_clipboard_handler().paste(entry); },
      .refresh_sidebar_status = [this] { _refresh_sidebar_status(); },
  };
  return std::make_unique<PreflightAssistant>(
      std::move(context), PreflightVariables{.api_key_var = vars_.api_key_var,
                                             .simbrief_user_var = vars_.simbrief_user_var,
                                             .simbrief_ofp_var = vars_.simbrief_ofp_var,
                                             .start_simbrief_status_var = vars_.start_simbrief_status_var});
}

UpdateWindow& CockpitLauncherUI::_updates() { return *update_window_; }

std::unique_ptr<UpdateWindow> CockpitLauncherUI::make_update_window() {
  UpdateWindowContext context{
      .tk = root_,
      .kit = [this]() -> WindowKit& { return ensure_window_kit(); },
      .dialogs = &modal_dialogs_,
      .app = &context_,
      .collect_settings = [this] { return _settings()._collect_settings_from_vars(); },
      .append_log = [this](std::string_view line) { append_log(line); },
      .flight_active = [this] { return flight_session_ && flight_session_->flight_or_session_active(); },
      .ui_alive = [this] { return ui_alive(); },
      .release_startup_hold =
          [this](std::string_view outcome) { startup_update_hold_.release(outcome); },
      .run_periodic_task =
          [this](std::string_view name, const std::function<void()>& callback, Json* details) {
            _run_periodic_task(name, callback, details);
          },
      .finalize_close_without_update = [this] { _finalize_close_without_update(); },
      .wind_down_for_updater = [this](std::string_view target_version) { _wind_down_for_updater(target_version); },
      .resume_after_failed_updater_launch = [this] { _resume_after_failed_updater_launch(); },
      .close_for_updater = [this] { _close_for_updater(); },
      .run_update_check = collaborators_.run_update_check,
      .run_update_check_inline = collaborators_.run_update_check_inline,
      .updater_runtime = collaborators_.updater_runtime,
  };
  return std::make_unique<UpdateWindow>(std::move(context),
                                        UpdateVariables{.update_version_var = vars_.update_version_var,
                                                        .update_status_var = vars_.update_status_var,
                                                        .update_notes_var = vars_.update_notes_var});
}

void CockpitLauncherUI::_record_startup_hold_release(std::string_view outcome) {
  const Json extra{{"outcome", outcome}};
  _updates()._append_update_log("startup_update_connector_suppression_released",
                     "Connector and simulator startup suppression was released after the startup update decision.",
                     &extra);
}

void CockpitLauncherUI::run_startup_actions() {
  // A callback that fails (a settings save that Apply does not catch, for one) is shown in
  // the log panel, where the pilot sees it.
  root_->on_background_error([this](const std::string& message) {
    if (ui_alive()) append_log("Background error: " + message);
  });
  // A request the X server refused (Xlib would have ended the client on it) is told here.
  root_->on_x_error([this](const std::string& line) {
    if (ui_alive()) append_log(line);
  });
  _settings()._set_vars_from_settings(_settings().current_settings());
  // The window itself: root configuration (the close handler among it), styles, layout;
  // the layout binds the root's resizes and arms the first background refresh.
  _configure_window();
  _configure_styles();
  _build_layout();
  _install_var_traces();
  _refresh_simbrief_status_indicator();
  // The status texts follow the loaded settings before any listener runs or a tick passes.
  _refresh_status_panels();

  for (const std::string& message : result_.messages) append_log(message);
  for (const std::string& message : _settings().load_result().messages) append_log(message);
  append_log("Settings loaded: " +
             mask_url_credentials(core::settings_summary(_settings()._collect_settings_from_vars())));
  _settings()._log_simbrief_settings_state("loaded", &_settings().current_settings());
  if (const auto background = core::resolve_launcher_background_path()) {
    append_log("EFB background loaded: " + background->string());
  } else {
    append_log(
        "EFB background not found. Place 'flyvane_v2/data/efb_background.png' or set "
        "FLYVANE_V2_EFB_BACKGROUND_PATH.");
  }
  // A connector that an earlier client left running is stopped before any listener would
  // take its stream for an unmanaged sender.
  _sources()._msfs_connector_manager().stop_orphaned_msfs_connector();
  _updates()._startup_update_verification();
  _updates()._append_update_log(
      "startup_update_connector_suppression_enabled",
      "Connector and simulator startup are suppressed until the startup update decision completes.");
  if (collaborators_.probe.start_startup_update_check) {
    collaborators_.probe.start_startup_update_check(*this);
  } else {
    _updates()._start_startup_update_check();
  }
  // A finish left unconfirmed by an earlier run is sent again at once, whatever the spacing,
  // now that the settings (its address and key) are in the window.
  try {
    _flight_session_core().pending_finish_retry()._retry_pending_finish_delivery(true);
  } catch (...) {
    append_log("Pending finish retry at start-up failed safely: " + current_error_text());
  }
  if (collaborators_.schedule_startup_prompts) {
    if (collaborators_.probe.schedule_setup_wizard_autoshow) {
      collaborators_.probe.schedule_setup_wizard_autoshow(*this);
    } else {
      _preflight()._schedule_setup_wizard_autoshow();
    }
    if (collaborators_.probe.schedule_sensor_audit_notice) {
      collaborators_.probe.schedule_sensor_audit_notice(*this);
    } else {
      _settings()._schedule_sensor_audit_notice();
    }
  }
  _tick_runtime();
}

void CockpitLauncherUI::_install_var_traces() {
  _settings()._install_runtime_var_traces();
  for (TkVariable* variable : {&vars_.simbrief_user_var, &vars_.simbrief_ofp_var}) {
    // The traces fire while the constructor loads the form too, before the component exists.
    variable->trace_write([this] {
      if (simbrief_window_) simbrief_window_->_on_simbrief_input_change();
    });
  }
  // Added last, so Tk runs them first: a refresh after a write never sees the old snapshot.
  _settings()._install_settings_snapshot_traces();
  // Added after those, so Tk runs it before them: an airport, type or runway code longer than
  // any real one (a page pasted into its field, a plan's answer) is cut before anything reads
  // or shows it. An entry ignores writes of its variable made while it stores its own text,
  // so the cut value is written once more when Tk is idle, for the field to show it.
  for (TkVariable* variable : {&vars_.dep_var, &vars_.arr_var, &vars_.aircraft_var, &vars_.runway_var}) {
    variable->trace_write([this, variable] {
      const std::string value = variable->get_text();
      if (text::code_point_count(value) <= core::FLIGHT_CODE_MAX_CODE_POINTS) return;
      variable->set(core::bound_flight_code(value));
      (void)root_->after_idle([alive = ui_alive_, variable] {
        if (alive->load()) variable->set(variable->get_text());
      });
    });
  }
}

void CockpitLauncherUI::_refresh_status_panels() {
  _refresh_sidebar_status();
  _refresh_runtime_summary();
  _about_page()._refresh_about_page();
  _sources()._refresh_msfs_listener_status();
  _sources()._refresh_msfs_connector_status();
  _sources()._refresh_xplane_listener_status();
}

void CockpitLauncherUI::stop_workers() {
  ui_alive_->store(false);
  try {
    _cancel_runtime_tick();
  } catch (...) {
  }
  if (shell_.frame) shell_.frame->cancel_startup_geometry_job();
  root_->on_background_error({});
  root_->on_x_error({});
  if (preflight_assistant_) preflight_assistant_->release();
  if (settings_window_) settings_window_->release_commands();
  if (root_destroyed_token_) root_->remove_root_destroyed(*root_destroyed_token_);
  root_destroyed_token_.reset();
  if (close_command_) {
    try {
      if (root_->root_exists()) root_->call({"wm", "protocol", ".", "WM_DELETE_WINDOW", ""});
    } catch (...) {
    }
    root_->remove_command(*close_command_);
    close_command_.reset();
  }
  for (auto& worker : workers_) {
    worker->request_stop();
    worker->join();
  }
  workers_.clear();
  if (client_freeze_diagnostics_) client_freeze_diagnostics_->join_upload_worker();
  if (TeleportMarkerUpload* upload = outbound_.teleport_marker_upload_if_made()) upload->join_upload_workers();
  // Before the listeners go: the stop of a connector child reads the listener's status.
  _sources()._shut_down_msfs_connector();
  // The support upload touches nothing of the window (its hand-overs are dropped from here
  // on): a daemon, let go rather than waited for.
  if (support_window_) support_window_->let_go_of_upload_worker();
  // A SimBrief fetch still on the network is left to end on its own (a daemon); its result
  // finds nobody to report to.
  simbrief_window_.reset();
  _sources().release_listeners();
  for (auto* collector : {&msfs_nav_diagnostics_, &runway_geometry_diagnostics_}) {
    if (*collector) (*collector)->stop();
    collector->reset();
  }
  // Shut down, not released: a send asked for from here on is refused rather than lost.
  if (client_transport_runtime_) {
    core::TransportShutdownOptions shutdown;
    shutdown.join_timeout_sec = 2.0;
    client_transport_runtime_->shutdown(shutdown);
  }
  if (flight_session_) flight_session_->release_session_runtime();
}

}  // namespace flyvane_v2::launcher
