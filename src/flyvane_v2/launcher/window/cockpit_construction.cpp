// Construction and destruction of the main-window controller: the fields in their fixed
// order, the start-up actions, and the orderly stop of everything construction started.
#include <tuple>
#include <utility>

#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_activation.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/sensors/felis_tu154_sensor_coverage.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/outbound/freeze_diagnostics.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::launcher {

namespace {

using Kind = TkVariable::Kind;

// A window switch of the environment, read once.
bool environment_switch(std::string_view name) { return platform::is_switch_on(platform::Env::get_or(name, "")); }

std::string var_name(std::string_view name) { return "::flyvane::" + std::string(name); }

}  // namespace

CockpitLauncherUI::CockpitLauncherUI(tk::Interp& root_window, app::LauncherBootstrapResult bootstrap,
                                     CockpitOptions options, CockpitCollaborators collaborators)
    : root(&root_window),
      result(std::move(bootstrap)),
      context(result.context),
      sensor_snapshot(result.sensor_status),
      settings_load_result(core::load_launcher_settings(context)),
      settings(settings_load_result.settings),
      page_title_var(root_window, var_name("page_title_var"), Kind::text, "Flight"),
      connection_status_var(root_window, var_name("connection_status_var"), Kind::text, "INITIALIZING"),
      selected_sim_var(root_window, var_name("selected_sim_var"), Kind::text, "-"),
      selected_profile_var(root_window, var_name("selected_profile_var"), Kind::text, "-"),
      api_status_var(root_window, var_name("api_status_var"), Kind::text, "MISSING"),
      phase_var(root_window, var_name("phase_var"), Kind::text),
      shell_status_var(root_window, var_name("shell_status_var"), Kind::text, "Disconnected"),
      route_summary_var(root_window, var_name("route_summary_var"), Kind::text, "Route: ---- -> ----"),
      runtime_summary_var(root_window, var_name("runtime_summary_var"), Kind::text, "Runtime: 00:00:00"),
      session_state_var(root_window, var_name("session_state_var"), Kind::text, "Session: STOPPED"),
      session_started_var(root_window, var_name("session_started_var"), Kind::text, "Started: -"),
      flight_score_total_var(root_window, var_name("flight_score_total_var"), Kind::text, "-"),
      flight_score_last_event_var(root_window, var_name("flight_score_last_event_var"), Kind::text,
                                  "No score events yet."),
      flight_score_recent_var(root_window, var_name("flight_score_recent_var"), Kind::text, "No recent score events."),
      about_profile_var(root_window, var_name("about_profile_var"), Kind::text, "-"),
      about_paths_var(root_window, var_name("about_paths_var"), Kind::text, "-"),
      simbrief_status_var(root_window, var_name("simbrief_status_var"), Kind::text, "Status: MISSING"),
      start_simbrief_status_var(root_window, var_name("start_simbrief_status_var"), Kind::text, "No SimBrief attached"),
      session_identity_status_var(root_window, var_name("session_identity_status_var"), Kind::text,
                                  "Detected aircraft: Unknown\nEffective profile: default\nProfile state: Provisional\n"
                                  "Identity source: Provisional start\nSimBrief: Not attached"),
      start_button_state_var(root_window, var_name("start_button_state_var"), Kind::text, "Start available"),
      start_button_reason_var(root_window, var_name("start_button_reason_var"), Kind::text),
      msfs_udp_listener_status_var(root_window, var_name("msfs_udp_listener_status_var"), Kind::text, "STOPPED"),
      msfs_udp_packet_count_var(root_window, var_name("msfs_udp_packet_count_var"), Kind::text, "Packets: 0"),
      msfs_udp_last_packet_var(root_window, var_name("msfs_udp_last_packet_var"), Kind::text, "Last packet: -"),
      msfs_udp_payload_keys_var(root_window, var_name("msfs_udp_payload_keys_var"), Kind::text, "Raw payload keys: 0"),
      xplane_udp_status_var(root_window, var_name("xplane_udp_status_var"), Kind::text, "X-Plane listener: STOPPED"),
      xplane_udp_mode_var(root_window, var_name("xplane_udp_mode_var"), Kind::text, "Source mode: RREF"),
      xplane_udp_endpoint_var(root_window, var_name("xplane_udp_endpoint_var"), Kind::text, "Endpoint: 0.0.0.0:50000"),
      xplane_udp_note_var(root_window, var_name("xplane_udp_note_var"), Kind::text),
      nav_fma_probe_status_var(root_window, var_name("nav_fma_probe_status_var"), Kind::text,
                               "Research probe enabled; select Zibo profile and start X-Plane."),
      msfs_connector_detect_var(root_window, var_name("msfs_connector_detect_var"), Kind::text,
                                connector_text_start(ConnectorText::detect)),
      msfs_connector_status_var(root_window, var_name("msfs_connector_status_var"), Kind::text,
                                connector_text_start(ConnectorText::status)),
      msfs_connector_last_launch_var(root_window, var_name("msfs_connector_last_launch_var"), Kind::text,
                                     connector_text_start(ConnectorText::last_launch)),
      msfs_connector_note_var(root_window, var_name("msfs_connector_note_var"), Kind::text,
                              connector_text_start(ConnectorText::note)),
      msfs_link_headline_var(root_window, var_name("msfs_link_headline_var"), Kind::text,
                             connector_text_start(ConnectorText::link_headline)),
      msfs_link_subtext_var(root_window, var_name("msfs_link_subtext_var"), Kind::text,
                            connector_text_start(ConnectorText::link_subtext)),
      update_status_var(root_window, var_name("update_status_var"), Kind::text, "No update check yet."),
      update_version_var(root_window, var_name("update_version_var"), Kind::text,
                         "Current: " + core::strip_client_version_prefix(result.context.app_version)),
      update_notes_var(root_window, var_name("update_notes_var"), Kind::text, "No release notes."),
      fenix_profile_note_var(root_window, var_name("fenix_profile_note_var"), Kind::text),
      fenix_stream_note_var(root_window, var_name("fenix_stream_note_var"), Kind::text),
      fenix_raw_json_toggle_var(root_window, var_name("fenix_raw_json_toggle_var"), Kind::text, "Show Full Raw JSON"),
      setup_hint_var(root_window, var_name("setup_hint_var"), Kind::text),
      chat_state_var(root_window, var_name("chat_state_var"), Kind::text, "Disconnected"),
      chat_feedback_var(root_window, var_name("chat_feedback_var"), Kind::text,
                        "Open Chat to connect to the Pilot Lounge."),
      chat_counter_var(root_window, var_name("chat_counter_var"), Kind::text, "0 / 500"),
      pilot_chat_toast_detail_var(root_window, var_name("pilot_chat_toast_detail_var"), Kind::text, "New message"),
      server_var(root_window, var_name("server_var"), Kind::text),
      api_key_var(root_window, var_name("api_key_var"), Kind::text),
      sim_mode_var(root_window, var_name("sim_mode_var"), Kind::text),
      flight_mode_var(root_window, var_name("flight_mode_var"), Kind::text),
      xplane_profile_var(root_window, var_name("xplane_profile_var"), Kind::text),
      msfs_profile_var(root_window, var_name("msfs_profile_var"), Kind::text),
      fallback_category_var(root_window, var_name("fallback_category_var"), Kind::text),
      msfs_udp_bind_host_var(root_window, var_name("msfs_udp_bind_host_var"), Kind::text),
      msfs_udp_port_var(root_window, var_name("msfs_udp_port_var"), Kind::text),
      dep_var(root_window, var_name("dep_var"), Kind::text),
      arr_var(root_window, var_name("arr_var"), Kind::text),
      aircraft_var(root_window, var_name("aircraft_var"), Kind::text),
      runway_var(root_window, var_name("runway_var"), Kind::text),
      simbrief_user_var(root_window, var_name("simbrief_user_var"), Kind::text),
      simbrief_ofp_var(root_window, var_name("simbrief_ofp_var"), Kind::text),
      msfs_connector_auto_start_var(root_window, var_name("msfs_connector_auto_start_var"), Kind::flag),
      diagnostic_telemetry_enabled_var(root_window, var_name("diagnostic_telemetry_enabled_var"), Kind::flag),
      forensic_enabled_var(root_window, var_name("forensic_enabled_var"), Kind::flag),
      sensor_audit_enabled_var(root_window, var_name("sensor_audit_enabled_var"), Kind::flag),
      pilot_chat_visual_notifications_var(root_window, var_name("pilot_chat_visual_notifications_var"), Kind::flag),
      pilot_chat_sound_notifications_var(root_window, var_name("pilot_chat_sound_notifications_var"), Kind::flag),
      passenger_reactions_enabled_var(root_window, var_name("passenger_reactions_enabled_var"), Kind::flag),
      passenger_reactions_volume_var(root_window, var_name("passenger_reactions_volume_var"), Kind::integer),
      auto_update_enabled_var(root_window, var_name("auto_update_enabled_var"), Kind::flag),
      update_channel_var(root_window, var_name("update_channel_var"), Kind::text),
      install_updates_on_exit_var(root_window, var_name("install_updates_on_exit_var"), Kind::flag),
      allow_prerelease_var(root_window, var_name("allow_prerelease_var"), Kind::flag),
      native_window_frame_var(root_window, var_name("native_window_frame_var"), Kind::flag),
      config_hint_var(root_window, var_name("config_hint_var"), Kind::text),
      support_status_var_(root_window, var_name("_support_status_var"), Kind::text),
      collaborators_(std::move(collaborators)) {
  // The first values of the flag and integer variables that do not start false.
  diagnostic_telemetry_enabled_var.set(true);
  sensor_audit_enabled_var.set(true);
  pilot_chat_visual_notifications_var.set(true);
  pilot_chat_sound_notifications_var.set(true);
  passenger_reactions_volume_var.set(std::int64_t{35});
  auto_update_enabled_var.set(true);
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
  stop_workers();
  _teardown_window();
}

void CockpitLauncherUI::construct_state(CockpitOptions options) {
  // Window shell: the custom frame exists only on Windows, so it is never requested here.
  _force_native_window_frame = options.force_native_window_frame;
  _custom_window_shell_requested = false;
  _custom_window_shell_active = false;

  // Engines. Building the hook may already log; the line waits for the log panel.
  event_payload_builder = std::make_unique<core::EventPayloadBuilder>(context.client_version);
  profile_loader = std::make_unique<core::ProfileLoader>();
  rule_engine = std::make_unique<core::RuleEngine>();
  _install_outbound_dispatch_components();
  _outbound_dispatch_state.set_dispatch_hook(_build_backend_dispatch_hook(settings));

  // Collectors: the runway geometry one sends through the hook's transport; the MSFS
  // navigation one never has a transport and starts disabled.
  const std::shared_ptr<integrations::BackendTransport> transport = backend_dispatch_hook()->transport();
  if (collaborators_.make_msfs_nav_diagnostics) {
    msfs_nav_diagnostics = collaborators_.make_msfs_nav_diagnostics(MsfsNavDiagnosticsConfig{nullptr, false});
  }
  if (collaborators_.make_runway_geometry_diagnostics) {
    runway_geometry_diagnostics = collaborators_.make_runway_geometry_diagnostics(RunwayGeometryDiagnosticsConfig{
        transport, nullptr, false, settings.diagnostic_telemetry_enabled,
        std::filesystem::path(context.config_dir) / "msfs_facilitydata_terminal_diagnostics.json"});
  }

  // A finish left from an earlier run is queued from the start.
  _load_pending_finish_store();

  session_runtime = collaborators_.make_session_runtime ? collaborators_.make_session_runtime() : nullptr;
  _runtime_stage_profiler = std::make_unique<core::SessionRuntimeStageProfiler>(PERIODIC_TASK_SLOW_THRESHOLD_MS);
  _active_xplane_runtime_stage_timer.reset();
  _last_xplane_runtime_stage_timing.reset();
  phase_var.set(session_runtime ? std::string_view(session_runtime->detected_phase) : std::string_view("preflight"));
  msfs_landing_debug = environment_switch("FLYVANE_V2_MSFS_LANDING_DEBUG");
  advanced_mode = environment_switch("FLYVANE_V2_ADVANCED_MODE");
  std::tie(_nav_fma_probe_enabled, _nav_fma_probe_activation_source) =
      core::probe_activation_from_environment(platform::Env::snapshot());

  // Plain state of the flight, the layout, SimBrief, score, rules and detection; the
  // remaining fields start from their declared values. The requested X-Plane profile is
  // the saved one.
  _xplane_profile_application = std::make_unique<core::XPlaneProfileApplicationTracker>(settings.xplane_profile);
  _felis_tu154_sensor_coverage = std::make_unique<core::FelisTu154SensorCoverageTracker>(
      [](const Json& payload) { return core::trace_xplane_profile_detection(payload); });

  // The root-alive mark is cleared on the Tk thread before the root goes away.
  poster_ = root->poster();
  root_destroyed_token_ = root->on_root_destroyed([alive = ui_alive_] { alive->store(false); });

  // This build has no research probe of its own: even when the environment enables it there
  // is none without a maker, and the line says so (it reports the probe, not the switch).
  nav_fma_probe_.reset();
  if (_nav_fma_probe_enabled && collaborators_.make_nav_fma_probe) nav_fma_probe_ = collaborators_.make_nav_fma_probe();
  append_log(std::string("NAV/FMA research probe | enabled=") + (nav_fma_probe_ ? "true" : "false"));

  // Listeners: the MSFS listener runs with the effective profile (no payload yet, so the
  // settings decide); the X-Plane listener takes the saved X-Plane profile. The connector
  // manager exists first: every MSFS listener the window holds is handed to it.
  _install_msfs_connector();
  if (collaborators_.make_msfs_listener) {
    msfs_udp_listener_ = collaborators_.make_msfs_listener(
        MsfsListenerConfig{settings.msfs_udp_bind_host, settings.msfs_udp_port, _effective_active_profile_name(settings)});
  }
  _bind_msfs_connector_listener();
  if (collaborators_.make_xplane_listener) {
    xplane_udp_listener_ = collaborators_.make_xplane_listener(XPlaneListenerConfig{settings.xplane_profile, 0});
  }

  periodic_task_trace_enabled_ = core::should_trace_periodic_tasks();
  update_state_ = core::load_update_state(context.config_dir);
  support_upload_diagnostics_ = Json{{"last_attempted_utc", nullptr},
                                     {"success", nullptr},
                                     {"reference_present", false},
                                     {"http_status", nullptr},
                                     {"bundle_size", nullptr}};
  startup_update_decision_pending_ = true;

  {
    core::ClientTransportRuntimeOptions transport_options;
    // The lanes may outlive the window by their shutdown deadline, so the dispatcher holds
    // the hand-over's own state, never the window.
    transport_options.callback_dispatcher = [alive = ui_alive_, poster = poster_](std::function<void()> callback) {
      return hand_over_to_ui_thread(alive, poster, std::move(callback));
    };
    transport_options.ui_alive = [alive = ui_alive_] { return alive->load(); };
    // Every send goes through the runtime: collaborators without a maker get the real one.
    _client_transport_runtime = collaborators_.make_transport_runtime
                                    ? collaborators_.make_transport_runtime(std::move(transport_options))
                                    : std::make_unique<core::ClientTransportRuntime>(std::move(transport_options));
  }

  _install_sample_pipeline_neighbours();
  _install_sensor_audit_neighbours();
  // The tick's retry of unconfirmed finishes, spaced by the retry itself.
  telemetry_neighbours.retry_pending_finish_delivery = [this] { _retry_pending_finish_delivery(false); };
  // The window's own status texts, refreshed by every tick and poll.
  telemetry_neighbours.refresh_runtime_summary = [this] { _refresh_runtime_summary(); };
  telemetry_neighbours.refresh_sidebar_status = [this] { _refresh_sidebar_status(); };
  telemetry_neighbours.enqueue_client_freeze_diagnostic = [this](std::string_view action, double loop_ms) {
    (void)_enqueue_client_freeze_diagnostic("client_poll_loop_slow", action.empty() ? "runtime_tick" : action,
                                            nullptr, loop_ms);
  };
  window_log_.forget_repeats();
}

void CockpitLauncherUI::run_startup_actions() {
  _set_vars_from_settings(settings);
  // The window itself: root configuration (the close handler among it), styles, layout;
  // the layout binds the root's resizes and arms the first background refresh.
  _configure_window();
  _configure_styles();
  _build_layout();
  _install_var_traces();
  // The status texts follow the loaded settings before any listener runs or a tick passes.
  _refresh_sidebar_status();
  _refresh_runtime_summary();
  _refresh_about_page();
  _refresh_msfs_listener_status();
  if (telemetry_neighbours.refresh_msfs_connector_status) telemetry_neighbours.refresh_msfs_connector_status();
  _refresh_xplane_listener_status();

  for (const std::string& message : result.messages) append_log(message);
  for (const std::string& message : settings_load_result.messages) append_log(message);
  append_log("Settings loaded: " + mask_url_credentials(core::settings_summary(_collect_settings_from_vars())));
  _log_simbrief_settings_state("loaded", &settings);
  if (const auto background = core::resolve_launcher_background_path()) {
    append_log("EFB background loaded: " + background->string());
  } else {
    append_log(
        "EFB background not found. Place 'flyvane_v2/data/efb_background.png' or set "
        "FLYVANE_V2_EFB_BACKGROUND_PATH.");
  }
  _startup_update_verification();
  _append_update_log("startup_update_connector_suppression_enabled",
                     "Connector and simulator startup are suppressed until the startup update decision completes.");
  _start_startup_update_check();
  // A finish left unconfirmed by an earlier run is sent again at once, whatever the spacing,
  // now that the settings (its address and key) are in the window.
  try {
    _retry_pending_finish_delivery(true);
  } catch (...) {
    append_log("Pending finish retry at start-up failed safely: " + current_error_text());
  }
  _tick_runtime();
}

void CockpitLauncherUI::stop_workers() {
  ui_alive_->store(false);
  try {
    _cancel_runtime_tick();
  } catch (...) {
  }
  if (shell_startup_geometry_job_) {
    try {
      root->after_cancel(*shell_startup_geometry_job_);
    } catch (...) {
    }
    shell_startup_geometry_job_.reset();
  }
  if (root_destroyed_token_) root->remove_root_destroyed(*root_destroyed_token_);
  root_destroyed_token_.reset();
  if (close_command_) {
    try {
      if (root->root_exists()) root->call({"wm", "protocol", ".", "WM_DELETE_WINDOW", ""});
    } catch (...) {
    }
    root->remove_command(*close_command_);
    close_command_.reset();
  }
  for (auto& worker : workers_) {
    worker->request_stop();
    worker->join();
  }
  workers_.clear();
  if (client_freeze_diagnostics_) client_freeze_diagnostics_->join_upload_worker();
  _join_teleport_marker_upload_workers();
  // Before the listeners go: the stop of a connector child reads the listener's status.
  _shut_down_msfs_connector();
  for (auto* slot : {&support_bundle_upload_thread_, &simbrief_fetch_thread_}) {
    if (*slot) {
      (*slot)->request_stop();
      (*slot)->join();
    }
    slot->reset();
  }
  for (auto* listener : {&msfs_udp_listener_, &xplane_udp_listener_}) {
    if (*listener) (*listener)->stop(2.0);
    listener->reset();
  }
  _bind_msfs_connector_listener();
  for (auto* collector : {&msfs_nav_diagnostics, &runway_geometry_diagnostics}) {
    if (*collector) (*collector)->stop();
    collector->reset();
  }
  // Shut down, not released: a send asked for from here on is refused rather than lost.
  if (_client_transport_runtime) {
    core::TransportShutdownOptions shutdown;
    shutdown.join_timeout_sec = 2.0;
    _client_transport_runtime->shutdown(shutdown);
  }
  session_runtime.reset();
}

}  // namespace flyvane_v2::launcher
