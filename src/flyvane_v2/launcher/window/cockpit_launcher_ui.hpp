// The one main-window controller. Its state is grouped by the subsystem that owns it, one
// source file per subsystem (cockpit_*.cpp); the constructor creates every field before
// it touches the window, then runs the start-up actions and the first runtime tick.
// Subsystems that are not built yet are stood in for by the placeholders of
// CockpitCollaborators::with_placeholders(), each shaped like what it replaces.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "flyvane_v2/app/bootstrap.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/app/operation_timing.hpp"
#include "flyvane_v2/core/app/periodic_logging.hpp"
#include "flyvane_v2/core/app/poll_stage_profile.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection_metadata.hpp"
#include "flyvane_v2/core/update/update_check.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/flight/flight_stop.hpp"
#include "flyvane_v2/core/simbrief/simbrief_plan_fetch.hpp"
#include "flyvane_v2/launcher/chat/pilot_chat_window.hpp"
#include "flyvane_v2/launcher/identity/simbrief_plans.hpp"
#include "flyvane_v2/launcher/kit/efb_layout.hpp"
#include "flyvane_v2/launcher/kit/window_layout.hpp"
#include "flyvane_v2/launcher/outbound/flight_evidence_upload.hpp"
#include "flyvane_v2/launcher/pages/flight_page.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"
#include "flyvane_v2/core/flight/feeds/msfs_nav_feed.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"
#include "flyvane_v2/launcher/kit/periodic_task.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/core/flight/feeds/runway_geometry_feed.hpp"
#include "flyvane_v2/launcher/sensors/nav_fma_probe_slot.hpp"
#include "flyvane_v2/launcher/sensors/sensor_debug_rows.hpp"
#include "flyvane_v2/launcher/sensors/sensor_debug_windows.hpp"
#include "flyvane_v2/launcher/sensors/sensor_table_writer.hpp"
#include "flyvane_v2/launcher/sensors/sensor_view_text.hpp"
#include "flyvane_v2/launcher/sensors/sensor_views.hpp"
#include "flyvane_v2/core/flight/start_recovery.hpp"
#include "flyvane_v2/core/flight/telemetry_point.hpp"
#include "flyvane_v2/launcher/sources/telemetry_listener_port.hpp"
#include "flyvane_v2/launcher/update/updater_launch.hpp"
#include "flyvane_v2/launcher/pages/about_page.hpp"
#include "flyvane_v2/launcher/pages/log_panel.hpp"
#include "flyvane_v2/launcher/window/window_variables.hpp"
#include "flyvane_v2/launcher/window/main_window_shell.hpp"
#include "flyvane_v2/launcher/window/runtime_tick_schedule.hpp"
#include "flyvane_v2/launcher/window/startup_update_hold.hpp"
#include "flyvane_v2/launcher/window/outbound_senders.hpp"
#include "flyvane_v2/launcher/settings/settings_window.hpp"
#include "flyvane_v2/launcher/reactions/passenger_reaction_window.hpp"
#include "flyvane_v2/core/flight/telemetry_source_probe.hpp"
#include "flyvane_v2/launcher/sources/listener_sample_input.hpp"
#include "flyvane_v2/core/flight/terminal_success.hpp"
#include "flyvane_v2/core/flight/track_plausibility_history.hpp"
#include "flyvane_v2/launcher/kit/window_images.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/kit/window_kit_clipboard.hpp"
#include "flyvane_v2/launcher/kit/window_navigation.hpp"
#include "flyvane_v2/launcher/kit/window_frame.hpp"
#include "flyvane_v2/launcher/kit/window_shell.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/feeds/xplane_coverage_feed.hpp"
#include "flyvane_v2/launcher/update/update_window.hpp"
#include "flyvane_v2/core/flight/feeds/xplane_rule_audit_hook.hpp"
#include "flyvane_v2/launcher/diagnostics/client_diagnostics_snapshot.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_collector_port.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_window.hpp"
#include "flyvane_v2/launcher/diagnostics/support_window.hpp"
#include "flyvane_v2/launcher/preflight/setup_wizard.hpp"
#include "flyvane_v2/platform/audio_output.hpp"
#include "flyvane_v2/platform/url_opener.hpp"
#include "flyvane_v2/tk/dialogs.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::core {
class ClientTransportRuntime;
class EventPayloadBuilder;
struct FlightFinishedPayload;
struct FlightSessionContext;
class FelisTu154SensorCoverageTracker;
class MSFSSensorAuditObserver;
class NavFmaProbePort;
struct ClientTransportRuntimeOptions;
class SessionTelemetryRuntimeState;
struct TelemetrySample;
struct TerminalSuccessResult;
struct SimbriefFormValues;
class XPlaneProfileApplicationTracker;
class XPlaneSensorAuditObserver;
}  // namespace flyvane_v2::core

namespace flyvane_v2::integrations {
class BackendDispatchHook;
class BackendTransport;
struct BackendDispatchResult;
struct SupportBundleUploadResult;
class ForensicDelivery;
}  // namespace flyvane_v2::integrations

namespace flyvane_v2::core {
class PreStartBuffer;
class PreStartReplay;
struct FlightStartOptions;
class PreStartBuffer;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

class CockpitFlightEvents;  // sample_pipeline.cpp
class NavFmaEvidence;
struct NavFmaEvidenceConfig;
class SensorAudit;
class WindowSessionIdentity;
class BackendSendBlocks;
class ClientFreezeDiagnostics;
class SimbriefWindow;
class LiveTelemetrySender;
struct DispatchException;
struct TransportPointClassification;
class TeleportMarkerUpload;

// ---- collaborators ---------------------------------------------------------------------

// What the window hands a new forensic delivery: its local storage lives under the
// configuration folder, bound to the server and the pilot key (one spool each), and it
// sends through the dispatch hook's transport. The key never goes to a log.
struct ForensicDeliveryConfig {
  std::filesystem::path config_dir;
  std::string server_url;
  std::shared_ptr<integrations::BackendTransport> transport;
  std::string pilot_api_key;
  std::function<void(const std::string&)> log{};  // to the window's log, from any thread
};

class CockpitLauncherUI;

// What a measuring tool puts in place of five of the window's own operations. The window's
// constructor and its tick reach them through the window, so a hook set here runs where
// the window would run its own; an empty hook leaves the window's own in place. The two
// that take `own` get the window's own operation to run (or not) themselves.
struct CockpitProbeHooks {
  std::function<void(CockpitLauncherUI&)> start_startup_update_check;
  std::function<void(CockpitLauncherUI&)> schedule_setup_wizard_autoshow;
  std::function<void(CockpitLauncherUI&)> schedule_sensor_audit_notice;
  std::function<void(CockpitLauncherUI&, const std::function<void()>& own)> tick_runtime;
  std::function<void(CockpitLauncherUI&, const std::function<void()>& own)> poll_active_telemetry_source;
};

struct CockpitCollaborators {
  std::function<std::unique_ptr<TelemetryListenerPort>(const MsfsListenerConfig&)> make_msfs_listener;
  std::function<std::unique_ptr<TelemetryListenerPort>(const XPlaneListenerConfig&)> make_xplane_listener;
  std::function<std::unique_ptr<core::SessionTelemetryRuntimeState>()> make_session_runtime;
  // The builder of the window's events for the context's client version; empty: the real one.
  std::function<std::unique_ptr<core::EventPayloadBuilder>(const std::string& client_version)>
      make_event_payload_builder;
  std::function<std::unique_ptr<core::ClientTransportRuntime>(core::ClientTransportRuntimeOptions)>
      make_transport_runtime;
  // The update check the worker runs (off the Tk thread); empty: the real one.
  std::function<core::UpdateCheckResult(const core::UpdateCheckRequest&)> run_update_check;
  // Runs the check on the Tk thread instead of its worker (the drain still applies it): for
  // a window whose start-up decision must be settled by the first tick, as in tests.
  bool run_update_check_inline = false;
  // Where the updater and the restart target are looked for; empty: the running process's.
  std::optional<UpdaterRuntime> updater_runtime;
  // Called only when the settings carry the forensic consent; an error it raises means
  // the local storage could not be opened.
  std::function<std::shared_ptr<integrations::ForensicDelivery>(const ForensicDeliveryConfig&)>
      make_forensic_delivery;
  std::function<std::unique_ptr<DiagnosticsCollectorPort>(const MsfsNavDiagnosticsConfig&)>
      make_msfs_nav_diagnostics;
  std::function<std::unique_ptr<DiagnosticsCollectorPort>(const RunwayGeometryDiagnosticsConfig&)>
      make_runway_geometry_diagnostics;
  iso_time::MonotonicClock monotonic_clock;
  iso_time::WallClock wall_clock;
  // The main window's frame, title bar, browser and flight stop; when absent: the
  // platform's frame (a refusal here), no title bar, xdg-open, and the window's own stop.
  WindowShellFactory make_window_shell;
  TitleBarFactory make_titlebar;
  std::function<platform::UrlOpenOutcome(const std::string&)> open_url;
  std::function<bool(const core::FlightStopRequest&)> stop_flight;
  // Where every live telemetry point the pipeline builds goes; empty: the window's live
  // telemetry sender.
  std::function<void(core::TelemetryPoint)> take_live_telemetry_point;
  // Builds a NAV/FMA evidence recorder; empty builds none (the placeholders build the real one).
  std::function<std::shared_ptr<NavFmaEvidence>(const NavFmaEvidenceConfig&)> nav_fma_evidence_factory;
  // Builds the NAV/FMA research probe while the environment enables it; empty (the default)
  // builds the real one in the configuration directory.
  std::function<std::shared_ptr<core::NavFmaProbePort>()> make_nav_fma_probe;
  // PEM trust store for the backend's certificates; empty: the one the environment names
  // (SSL_CERT_FILE, CURL_CA_BUNDLE), else the system's.
  std::string backend_ca_bundle;
  // Where the SimBrief plan fetch goes and whom it trusts; empty members: the SimBrief
  // service and the environment's trust store.
  core::SimbriefFetchConfig simbrief_fetch;
  // The window parts built elsewhere that the settings apply and the Preflight Assistant
  // reach (chat page, SimBrief attach, passenger reactions); empty members do nothing.
  SettingsNeighbours settings_neighbours;
  // The passenger reactions' sound output and clip folder; empty: ALSA and the installed
  // data/passenger_reactions.
  std::function<std::shared_ptr<platform::AudioOutput>()> make_audio_output;
  std::filesystem::path passenger_reaction_assets;
  // The modal yes/no question; empty: Tk's message box.
  std::function<bool(const YesNoQuestion&)> ask_yes_no;
  // The pilot chat client for a server address and key; empty: the real one (with the
  // backend's trust store). The desktop behind the chat notifications; an empty member: this
  // platform's (X11 window attention, libcanberra with the bell as fallback).
  PilotChatClientFactory make_pilot_chat_client;
  PilotChatDesktop pilot_chat_desktop;
  // The Preflight Assistant's automatic opening and the compatibility diagnostics notice at
  // start; off where a run must not open windows of its own (the performance probe).
  bool schedule_startup_prompts = true;
  // The measuring tool's replacements; all empty by default.
  CockpitProbeHooks probe;
  // Where the window's timed operations report, for a measuring tool that attaches its sink
  // and may hold the slot past the window; empty: the window's own.
  std::shared_ptr<core::OperationTimingSlot> operation_timing;

  // The real listeners, session runtime, transport runtime, forensic delivery (its retry
  // worker runs from its construction), update check and MSFS navigation diagnostic
  // collector (its worker runs from the start); a placeholder for the runway geometry
  // collector (not built, no threads).
  [[nodiscard]] static CockpitCollaborators with_placeholders();
};

// ---- window-side records ---------------------------------------------------------------

// Hands `callback` to the Tk thread through `poster` while `alive` holds; a queued callback
// is dropped when the mark has been cleared by the time the Tk thread reaches it. Without
// a poster (no root) the callback runs at once on the caller.
bool hand_over_to_ui_thread(const std::shared_ptr<std::atomic<bool>>& alive, const std::optional<tk::UiPoster>& poster,
                            std::function<void()> callback);

// ---- the controller --------------------------------------------------------------------

struct CockpitOptions {
  bool force_native_window_frame = false;
};

// Why the main window closes; each reason runs its part of the one close sequence.
enum class WindowCloseReason {
  // The close box: the exit guard asks about a running flight, and a deferred install is
  // offered once more.
  close_box,
  // The desktop asks the client to end (a signal: logout, a service manager, the session
  // gone): the close runs as the close box runs it, with nobody to answer a prompt. A
  // running flight is finished when its landing is confirmed and ended without a finish
  // otherwise; a deferred install is not offered. A second request while it runs is ignored.
  system_request,
  // The X display is gone: the close without Tk (settings and geometry saved, a running
  // flight ended as a desktop request ends it, its finish saved for the next start and given
  // the transport's drain to be sent, the connector lifecycle shut down, the listeners and
  // the transport stopped). It asks nothing either.
  display_lost,
  // Past the exit guard and the install offer: the offer's own close, or a close whose
  // questions are settled.
  past_prompts,
};

struct WindowCloseRequest {
  WindowCloseReason reason = WindowCloseReason::close_box;
  std::string_view detail{};  // the system's reason for its request (a signal's name)
};

class CockpitLauncherUI : public core::CockpitLauncherConstants, private SourcesWindow {
 public:
  static constexpr double RUNTIME_TICK_INTERVAL_MS = 500.0;
  static constexpr double RUNTIME_TICK_SLOW_THRESHOLD_MS = 500.0;

  // Without collaborators: the placeholders (CockpitCollaborators::with_placeholders).
  CockpitLauncherUI(tk::Interp& root, app::LauncherBootstrapResult result, CockpitOptions options = {});
  CockpitLauncherUI(tk::Interp& root, app::LauncherBootstrapResult result, CockpitOptions options,
                    CockpitCollaborators collaborators);
  // Stops the listeners, the transport lanes and every worker construction started, and
  // joins them; cancels the window's timers.
  ~CockpitLauncherUI();
  CockpitLauncherUI(const CockpitLauncherUI&) = delete;
  CockpitLauncherUI& operator=(const CockpitLauncherUI&) = delete;

 private:
  // Where the window's timed operations (core::TimedOperation) report: the collaborators'
  // slot, else the window's own. Declared first so every helper may point at it from the start.
  std::shared_ptr<core::OperationTimingSlot> operation_timing_slot_;

 public:
  // ---- root, settings, window shell, engines and collectors (cockpit_construction.cpp)
  // The Tk root the window was built on; it outlives the window.
  [[nodiscard]] tk::Interp& interp() const { return *root_; }
  // The Settings room: the settings in force (loaded at construction, replaced by the apply
  // and the restore), the form, the Settings page, the privacy choices and the notice.
  [[nodiscard]] SettingsWindow& _settings() { return *settings_window_; }
  [[nodiscard]] const SettingsWindow& _settings() const { return *settings_window_; }
  // The frame asked for, the minimum size, the pictures and the frame (made at construction).
  [[nodiscard]] const MainWindowShell& _shell() const { return shell_; }

 private:
  // The flight-session core's session runtime, null only before the core is built.
  [[nodiscard]] core::SessionTelemetryRuntimeState* session_runtime() {
    return flight_session_ ? flight_session_->session_runtime() : nullptr;
  }
  [[nodiscard]] const core::SessionTelemetryRuntimeState* session_runtime() const {
    return flight_session_ ? flight_session_->session_runtime() : nullptr;
  }
  bool msfs_landing_debug_ = false;  // both switches come from the environment, read once
  bool advanced_mode_ = false;

 public:
  // Every backend send of the window goes through it; it lives in the outbound dispatch
  // state, and workers keep the hook they started with when the settings replace it.
  [[nodiscard]] std::shared_ptr<integrations::BackendDispatchHook> backend_dispatch_hook() {
    return outbound_dispatch_state_.dispatch_hook();
  }
  // The X-Plane polls' stage profile: the running poll's timer, which the pipeline charges its
  // own stages to, the last poll's timing and the flight session's profiler.
  [[nodiscard]] core::PollStageProfile& _poll_stage_profile() { return poll_stage_profile_; }

 private:
  tk::Interp* root_;
  app::LauncherBootstrapResult result_;
  core::FlyvaneV2AppContext context_;
  std::unique_ptr<SettingsWindow> settings_window_;
  std::unique_ptr<core::EventPayloadBuilder> event_payload_builder_;  // the context's client version
  // The MSFS navigation and runway geometry collectors the sample pipeline feeds; none when
  // not built.
  std::unique_ptr<DiagnosticsCollectorPort> msfs_nav_diagnostics_;
  std::unique_ptr<DiagnosticsCollectorPort> runway_geometry_diagnostics_;
  core::PollStageProfile poll_stage_profile_{PERIODIC_TASK_SLOW_THRESHOLD_MS};

  // ---- session start gating: the backend dispatch hook (cockpit_start_gating.cpp)
  // A new hook for `given`: HTTP transport to its server with its pilot API key, one
  // attempt per call, successful sends de-duplicated, and the forensic delivery when the
  // settings carry the consent.
  // The forensic delivery of the current hook is taken over when it still fits, else closed.
  [[nodiscard]] std::shared_ptr<integrations::BackendDispatchHook> _build_backend_dispatch_hook(
      const core::LauncherSettings& given);
 public:
  // Applying or restoring the settings: a new hook from `given` replaces the current one
  // under the hook's lock.
  void _rebuild_backend_dispatch_hook(const core::LauncherSettings& given);

  // ---- session identity: the running session's canonical metadata, its reconciliation
  // with the aircraft detection and the identity status text (cockpit_session_identity.cpp)
 private:
  std::shared_ptr<WindowSessionIdentity> session_identity_;  // made on first use
 public:
  WindowSessionIdentity& _session_identity_state();
 private:
  // The flight evidence's versions block.
  [[nodiscard]] Json _review_versions_payload(std::string_view profile_name);
  // Its two hints.
  [[nodiscard]] std::optional<std::string> _connector_version_hint() const;
  [[nodiscard]] std::optional<std::string> _profile_version_hint(std::string_view profile_name);
 private:
  // The backend's public flight id: adopted from accepted results as the session's current
  // flight id and handed to the NAV/FMA evidence recorders (their slots: sensor audit below).
  std::optional<std::string> _adopt_backend_public_flight_id(const integrations::BackendDispatchResult& result);
 public:

  // A widget path, Tk image name or Tk timer id; no value until its builder makes one.
  using TkSlot = std::optional<std::string>;
  // A de-duplication key: a new one is compared with the stored one to suppress repeats.
  using Signature = std::optional<std::string>;

  // ---- the flight clock and flags are the flight core's (core::FlightClock)

  // ---- the window log and its Logs page (LogPanel); the About page (AboutPage, made on
  // first use)
  static constexpr std::size_t LOG_PANEL_MAX_LINES = LogPanel::LOG_PANEL_MAX_LINES;

 private:
  // Declared early, so that it outlives the parts that still log while they are destroyed.
  LogPanel log_panel_;

 public:
  [[nodiscard]] LogPanel& _log_panel() { return log_panel_; }
  [[nodiscard]] const LogPanel& _log_panel() const { return log_panel_; }
  // The window's log port: every part of the window logs through these two.
  void append_log(std::string_view message) { log_panel_.append_log(message); }
  [[nodiscard]] AboutPage& _about_page();

 private:
  std::unique_ptr<AboutPage> about_page_;
  [[nodiscard]] std::unique_ptr<AboutPage> make_about_page();
  [[nodiscard]] std::string _current_log_text() const { return log_panel_._current_log_text(); }

 public:

  // ---- Flight page and entry clipboard handling (cockpit_flight_page.cpp)
  // The Flight page's room: its widgets, its Start controls and its start recovery prompt
  // (made on first use).
  [[nodiscard]] FlightPage& _flight_page();

 private:
  std::unique_ptr<FlightPage> flight_page_;
  std::unique_ptr<EntryClipboard> entry_clipboard_;  // made with the first entry it serves
  // The entries' clipboard shortcuts, paste, copy, cut and select-all (made on first use).
  EntryClipboard& _clipboard_handler();
 public:

  // ---- sidebar status and runtime summary (cockpit_status.cpp)
  void _refresh_sidebar_status();
  void _refresh_runtime_summary();

  // ---- window images, EFB background geometry, scrolling and tables (the layout)
  // The EFB frame tree, the picture's place and fit and its refresh are EfbLayout's; the
  // wheel target and the table layouts are WindowKit's; the pictures are the shell's.

  // ---- main window: configuration, frame, layout, website and close (cockpit_window*.cpp)
  // The kit is made by the first builder that needs it; the EFB layout and the navigation
  // exist from the layout's build until the window is taken down.
  [[nodiscard]] const WindowKit* window_kit() const { return window_kit_.get(); }
  [[nodiscard]] const EfbLayout* efb_layout() const { return efb_layout_.get(); }
  [[nodiscard]] const WindowNavigation* window_navigation() const { return window_navigation_.get(); }

 private:
  std::unique_ptr<WindowKit> window_kit_;
  std::unique_ptr<EfbLayout> efb_layout_;
  std::unique_ptr<WindowNavigation> window_navigation_;
  MainWindowShell shell_;
  [[nodiscard]] std::unique_ptr<WindowFrame> make_window_frame();

  void _configure_window();
  // The custom frame's start-up size and place: the saved geometry while it still fits the
  // tablet frame on the monitor under it, else the preferred tablet size centred there.
  WindowGeometry _fit_tablet_startup_geometry(int screen_w, int screen_h, const StartupGeometry& adaptive,
                                              const WindowGeometry& saved);
  void _configure_styles();
  void _build_layout();
  // The page of `key` built in `holder`, unplaced: its builder's page, or a titled
  // placeholder while the page has no builder.
  std::string _build_page(std::string_view key, const std::string& holder);
  std::string _build_placeholder_page(const std::string& holder, std::string_view title);
 public:
  void show_page(const std::string& key);
  // The close sequence of `request`'s reason: the close guard, the geometry saved by the
  // Settings room, and the orderly shutdown. Answers the exit status (the lost display's
  // close decides one; 0 otherwise).
  int _close(const WindowCloseRequest& request);

 private:
  [[nodiscard]] bool _has_active_flight_session_for_exit_guard() const;
  [[nodiscard]] bool _exit_guard_landing_confirmed() const;
  struct ExitGuardButton {
    std::string text, value;
    bool accent = false;
  };
  // Modal; answers the value of the button pressed, "cancel" when the prompt is closed.
  std::string _show_exit_guard_close_prompt(const std::string& title, const std::string& body,
                                            const std::vector<ExitGuardButton>& buttons);
  // "cancel", "finish_and_close" or "close_without_finish".
  std::string _prompt_exit_guard_close_action(bool landing_confirmed);
  // The steps of the close's reasons, in WindowCloseReason's order.
  void _on_close();
  void _close_on_shutdown_request(std::string_view reason);
  [[nodiscard]] int _close_without_display();
  // The running flight's stop that an exit guard's answer asks for; `failure_line` logged
  // when it was refused or its finish not confirmed.
  void _run_exit_guard_stop(const core::FlightStopRequest& request, std::string_view failure_line);
  void _finalize_close_without_update();
  // Each live recorder closes on a "flyvane_nav_shutdown" thread of the process exit joiner.
  void _start_nav_evidence_shutdown();
  void _teardown_window();
 public:

  // ---- SimBrief plans of the flight (start gating, flight start, SimBrief) and the last
  // finish's landing evidence
  // The start, the SimBrief room and the session's end write them through their contexts.
 private:
  SimBriefPlans simbrief_plans_;

  // The live score and its rule state (the beacon evidence, local rule results, failed-rule
  // history, live score history, the rule engine and profiles) are the flight-session
  // core's; callers read them there.
  // The X-Plane rule audit's gate: signature and "ts_sec" of the last record written.
  core::XPlaneRuleAuditGate xplane_rule_audit_gate_;

 private:
  // ---- aircraft detection and X-Plane profile application (the X-Plane sensor coverage is
  // the sources room's)
  // The aircraft detection advances the application tracker as the listener reports.
  [[nodiscard]] const core::XPlaneProfileApplicationTracker* _xplane_profile_application() const {
    return xplane_profile_application_.get();
  }

  // Requested first: the saved X-Plane profile.
  std::unique_ptr<core::XPlaneProfileApplicationTracker> xplane_profile_application_;

 public:
  // The window's aircraft detection, one component with the tracker, the session profile lock,
  // the detected-profile hint, the X-Plane auto profile sync and the detection metadata, built
  // with its context (cockpit_aircraft_detection.cpp); made on first use. Callers reach it.
 private:
  std::unique_ptr<CockpitAircraftDetection> aircraft_detection_component_;
 public:
  CockpitAircraftDetection& _aircraft_detection();
 private:
  // The one aircraft profile name every window feature uses: the sources' (the measuring
  // tool's override, else the detection's).
  std::string _effective_active_profile_name(const core::LauncherSettings& settings);

  // ---- window variables shown by the pages, and the settings form (cockpit_settings_vars.cpp)
 private:
  WindowVariables vars_;

 private:
  // Texts the hosts (flight, identity, connector, research probe) write for the pages.
  void _set_phase_text(std::string_view text) { vars_.phase_var.set(text); }

 private:
  void _set_session_state_text(std::string_view text) { vars_.session_state_var.set(text); }
  [[nodiscard]] bool _advanced_profile_override_enabled() const { return advanced_mode_; }
  void _install_var_traces();
  void _show_score_panel_texts(const core::live_score::ScorePanelTexts& texts);
 public:

  // ---- pilot chat: the Chat page, the client's life and events, the unread badge and the
  // notifications live in PilotChatWindow, made with the layout (or on first use;
  // cockpit_window.cpp); the page switch keeps the page-active mark.
  PilotChatWindow& _pilot_chat();

 private:
  // Set before the Chat page's own steps run, which read it; the navigation's follows.
  bool pilot_chat_page_active_ = false;
  tk::ModalDialogs modal_dialogs_;
  std::unique_ptr<PilotChatWindow> pilot_chat_;

 public:
  // ---- the sources room (TelemetrySources, made at construction by cockpit_sources.cpp,
  // before the first listener): the listeners, their probes, starts and panels, the AUTO
  // selection and the MSFS connector.
  [[nodiscard]] TelemetrySources& _sources() { return *sources_; }
  [[nodiscard]] const TelemetrySources& _sources() const { return *sources_; }
  // The research probe, its switch and its readiness panel.
  [[nodiscard]] NavFmaProbeSlot& _nav_fma_probe() { return nav_fma_probe_; }

 private:
  [[nodiscard]] std::unique_ptr<TelemetrySources> make_telemetry_sources();
  // ---- what the sources ask of the window itself (cockpit_sources.cpp)
  void log(std::string_view line) override;
  void show_panel_text(SourcePanelText which, std::string_view text) override;
  void show_connector_text(ConnectorText which, std::string_view text) override;
  void refresh_sidebar_status() override;
  bool window_open() override;
  void run_periodic_task(std::string_view name, const std::function<void()>& task, Json& extra) override;
  bool startup_update_decision_pending() override;
  // The flight as the sources reach it: the core, which reads of its session runtime build none.
  FlightSessionSources sources_flight_{[this]() -> core::FlightSessionCore& { return _flight_session_core(); },
                                       [this] { return flight_session_.get(); }};
  std::unique_ptr<TelemetrySources> sources_;
  // The probe is created only while the research probe is enabled; never started by construction.
  NavFmaProbeSlot nav_fma_probe_;

 public:

  // ---- start recovery: the offer, its state and the pre-start replay are the flight core's;
  // here the contexts the window builds them with (cockpit_start_recovery.cpp); its prompt is
  // the Flight page's.
 private:
  // Gives the new core the window's side of its offer.
  void _install_start_recovery();
  // Gives the core the window's side of its replay.
  void _install_pre_start_replay();

 public:
  // A hand-over to the Tk thread that holds nothing of the window, for workers that may
  // outlive it.
  [[nodiscard]] std::function<bool(std::function<void()>)> _ui_thread_hand_over() const;

  // ---- the Sensors room (made on first use): the Sensors and Sensor Debug pages, their
  // views and the Sensor Debug signal memory.
  [[nodiscard]] SensorViews& _sensor_views();

 private:
  std::unique_ptr<SensorViews> sensor_views_;
  [[nodiscard]] std::unique_ptr<SensorViews> make_sensor_views();

 private:
  [[nodiscard]] double _monotonic_now() const;

  // ---- per-sample consume pipeline, telemetry point and diagnostics feeds
  // (sample_pipeline.cpp): the pollers hand the pipeline each new sample of the followed
  // source; it copies the published sample once and drives the steps below.
 private:
  void _consume_listener_sample(const ListenerSampleInput& input);
  // One telemetry point of the active session, unless a guard stops it (timed).
  void _stream_sample_for_active_session(const std::shared_ptr<core::TelemetrySample>& sample,
                                         const Json* extra_metadata = nullptr);
  [[nodiscard]] bool _reset_stale_active_session_before_stream(const core::TelemetrySample& sample);
  // The pipeline's feeds, through its host's context.
  void _maybe_record_xplane_rule_audit(const core::TelemetrySample& sample, const core::ListenerPayload& raw_payload,
                                       const Json* diagnostics);
  // A mapping payload only.
  void _observe_runway_geometry_diagnostics(std::string_view source_name, const core::TelemetrySample& sample,
                                            const core::ListenerPayload& raw_payload);
  void _request_post_landing_runway_geometry(const core::TelemetrySample* sample, std::string_view profile_name,
                                             const Json& terminal_landing_evidence, const Json& final_attempt,
                                             bool landing_eligible);
  // Every point the pipeline builds goes to the collaborators' point sink, else to the live
  // telemetry sender; the count stays for the diagnostics.
  void _hand_over_live_telemetry_point(core::TelemetryPoint point);

 public:
  // The flight-session core (the per-sample road and its state: pipeline, live score, rule
  // results, failed-rule history, pre-start buffer, track plausibility history, the live
  // stream's point), built at its first use with the window sides below; the window drives
  // it and reads it back.
  core::FlightSessionCore& _flight_session_core();

 private:
  // Built with the flight-session core from its context: the core's events in the window's
  // rooms.
  std::shared_ptr<CockpitFlightEvents> flight_events_;
  // Gives the core the window's steps of its stop and reset, with the sources (flight_stop.cpp).
  void _install_flight_stop_sequence();
  std::unique_ptr<core::FlightSessionCore> flight_session_;

 public:

  // ---- updates and the start-up hold
  // The update room: the state of the run, texts, log, check cycle, hand-off and prompts.
  [[nodiscard]] UpdateWindow& _updates();
  // The start-up hold; its release records why (the outcome) and starts the selected source.
  [[nodiscard]] StartupUpdateHold& _startup_update_hold() { return startup_update_hold_; }
 private:
  // The window's part of the hand-off: winding its work down before the updater starts,
  // taking the connector's lifecycle back after a failed start, and closing once it started
  // (cockpit_window_close.cpp).
  void _wind_down_for_updater(std::string_view target_version);
  void _resume_after_failed_updater_launch();
  void _close_for_updater();

  std::unique_ptr<UpdateWindow> update_window_;
  [[nodiscard]] std::unique_ptr<UpdateWindow> make_update_window();
  StartupUpdateHold startup_update_hold_{StartupUpdateHold::Steps{
      .lift_connector_suppression = [this] { _sources()._msfs_connector_manager().set_start_suppressed_for_update(false); },
      .record_release = [this](std::string_view outcome) { _record_startup_hold_release(outcome); },
      .start_selected_source = [this] { _sources()._activate_selected_telemetry_source(); },
  }};
  void _record_startup_hold_release(std::string_view outcome);

 private:
  // ---- the close guard
  // A close asked for by the desktop, not by the pilot: prompts are answered unattended.
  bool unattended_close_ = false;
  // The display is gone: nothing may reach Tk any more.
  bool display_lost_ = false;
  // While the exit-guard prompt is open: answers it as a button would.
  std::function<void(const std::string&)> exit_guard_prompt_answer_;

 public:

  // ---- flight start and its dispatch (cockpit_flight_start.cpp): Start, the start
  // generations and the Tk-side apply of the result live in the flight core's FlightStart,
  // installed at construction with the contexts of the window's rooms and services.
 private:
  void _install_flight_start();
 private:

 public:

  // ---- outbound dispatch state, send blocks, Start gate and freeze diagnostics
  // (cockpit_outbound_dispatch.cpp). The components that send share the dispatch hook;
  // what each has in flight and has counted is its own, behind its read-outs.
  // The send blocks the backend's verdicts set and the senders, each made on first use.
  [[nodiscard]] OutboundSenders& _outbound() { return outbound_; }
  [[nodiscard]] const OutboundSenders& _outbound() const { return outbound_; }

 private:
  OutboundDispatchState outbound_dispatch_state_;
  // The runtime tick's durations; the tick records them and the snapshot reads them, both
  // on the Tk thread.
  RuntimeLoopTiming runtime_loop_timing_;
  // At most one line per key per interval; bounded, so a stream of new keys cannot grow it.
  core::ClientDiagnosticLogThrottle client_diagnostic_log_throttle_{[this] { return _monotonic_now(); }};
  // The components, made by the constructor with their contexts.
  OutboundSenders outbound_{OutboundSenders::Makers{
      .live_telemetry = [this] { return make_live_telemetry_sender(); },
      .teleport_marker_upload = [this] { return make_teleport_marker_upload(); },
      .flight_evidence_upload = [this] { return make_flight_evidence_upload(); },
  }, outbound_dispatch_state_};
  // Gives the flight core its start gate over the rooms' reads and the send blocks, once
  // both exist.
  void _install_start_gate();
  std::shared_ptr<ClientFreezeDiagnostics> client_freeze_diagnostics_;

  void _install_outbound_dispatch_components();
  // The senders' per-flight figures back to their initial values, each under its own lock;
  // the flight core resets its own after them.
  void _reset_sender_figures();
  // Throttled lines for a slow or timed-out send, each also a freeze diagnostic.
  void _log_client_http_result(std::string_view action, const Json& timing,
                               const std::optional<std::string>& dispatch_error_type = std::nullopt);
 public:

  // ---- live telemetry stream: dispatch, classification and the result of each point
  // (its context in cockpit_outbound_dispatch.cpp)
 private:
  [[nodiscard]] std::shared_ptr<LiveTelemetrySender> make_live_telemetry_sender();
 public:
  // ---- teleport marker upload and sender diagnostics (cockpit_uploads.cpp, the snapshot in
  // diagnostics_sources.cpp); the components are made on first use.
 private:
  // What both uploads are built with: the send blocks' marks, which pause no session, and the
  // Start gate asked before each send.
  [[nodiscard]] UploadRejectionMarks upload_rejection_marks();
  [[nodiscard]] BackendDispatchBlockCheck upload_block_check();
  [[nodiscard]] std::shared_ptr<TeleportMarkerUpload> make_teleport_marker_upload();
  // The sender diagnostics snapshot for the diagnostics views, from each sender's read-outs.
  [[nodiscard]] Json _telemetry_sender_diagnostics();
 public:

  // ---- client diagnostics
 private:
  // ---- the Diagnostics room: file references, snapshot, artifacts and the Diagnostics
  // window (made on first use); what they read of the window is the sources seam below
  // (diagnostics_sources.cpp). Tk thread, reads only.
  std::unique_ptr<DiagnosticsWindow> diagnostics_window_;

 public:
  [[nodiscard]] DiagnosticsWindow& _diagnostics();

 private:
  [[nodiscard]] std::unique_ptr<DiagnosticsWindow> make_diagnostics_window();
  [[nodiscard]] DiagnosticsSources _diagnostics_sources();
  [[nodiscard]] std::optional<Json> _diagnostics_window_value(std::string_view name);
  [[nodiscard]] MsfsBeaconArtifactSources _msfs_beacon_artifact_sources();

 private:

  // ---- the settings apply's and restore's steps of the window's own parts
  // Both's collector step: the navigation collector off, the runway geometry one switched.
  void _apply_settings_to_diagnostics_collectors(const core::LauncherSettings& given);
 private:
  // The six status refreshes of the start, the apply and the restore, in their order.
  void _refresh_status_panels();
  void _refresh_simbrief_status_indicator();
 private:
  // Creates the gate and the player, which the Settings room holds; the pipeline's per-sample
  // hook and the Settings page reach them there.
  void _build_passenger_reactions();

 public:
  // The Preflight Assistant room (made on first use).
  [[nodiscard]] PreflightAssistant& _preflight();

 private:
  std::unique_ptr<PreflightAssistant> preflight_assistant_;
  [[nodiscard]] std::unique_ptr<PreflightAssistant> make_preflight_assistant();

 public:
  // ---- secondary windows, setup wizard, support and debrief
  // The Support room: support bundles, the Support and FAQ windows (made on first use).
  [[nodiscard]] SupportWindow& _support();

 private:
  std::unique_ptr<SupportWindow> support_window_;
  [[nodiscard]] std::unique_ptr<SupportWindow> make_support_window();

 private:
  // The Flight page's post-flight summary window, made with the window (cockpit_construction.cpp).
  void _install_postflight_debrief_window();

 public:
  // ---- the post-flight report page's opener and the flight evidence upload
  // (cockpit_collaborators.cpp, cockpit_uploads.cpp); the terminal success results are the
  // flight core's.
  // Tk thread: an http(s) address with a host or a mailto address, handed to the system
  // browser as one argument; one log line naming `label`; true when the browser took it.
  bool _open_external_url(std::string_view url, std::string_view label);

  // The flight evidence upload after a manual finish: one bundle per evidence key in
  // flight, on the transport runtime's general lane.
 private:
  [[nodiscard]] std::shared_ptr<FlightEvidenceUpload> make_flight_evidence_upload();
  // The fitted bundle from the window's state and `args`, with `finish_dispatch_status`
  // (text or null) as the finish's status.
  [[nodiscard]] Json _build_flight_evidence_payload(const core::FlightEvidenceUploadArgs& args,
                                                    const Json& finish_dispatch_status);
 public:

  // ---- the landing trace, the automatic finish after the landing, the stop and the reset
  // are the flight core's, the last two over the window's steps (flight_stop.cpp)

  // ---- sensor audit and NAV/FMA evidence recorders (sensor_audit.cpp, its context in
  // cockpit_sensor_audit.cpp): the flight's two recorders are the audit's.
 private:
  std::shared_ptr<SensorAudit> sensor_audit_;  // made on first use
 public:
  SensorAudit& _sensor_audit_component();
 private:
  // The settings changes while a session runs; passes a recorder's failure on to the caller.
  void _ensure_sensor_audit_for_flight(const core::LauncherSettings& settings);
 public:

  // ---- SimBrief: the fetch, its completion, the attach, the capture before Start and the
  // status lines, one component over the plans above (cockpit_construction.cpp)
  [[nodiscard]] SimbriefWindow& _simbrief() { return *simbrief_window_; }
 private:
  // Drops a Start waiting for its capture; with `invalidate_fetch` the fetch in flight too.
  void _clear_pending_simbrief_start(std::string_view reason, bool invalidate_fetch);
  void _set_simbrief_status_text(std::string_view text) { vars_.simbrief_status_var.set(text); }
  void _set_start_simbrief_status_text(std::string_view text) { vars_.start_simbrief_status_var.set(text); }
  // Tk thread: whether the Tk root still exists (false when asking fails).
  [[nodiscard]] bool _root_window_exists();

  void _install_simbrief_window();
  std::unique_ptr<SimbriefWindow> simbrief_window_;

 public:

  // ---- UI-thread hand-over and transport (cockpit_hand_over.cpp)
  // Built by the constructor and kept until the window goes (shut down by the close and by
  // stop_workers): every send of the window goes through it.
  [[nodiscard]] core::ClientTransportRuntime& _transport_runtime() { return *client_transport_runtime_; }

 private:
  std::unique_ptr<core::ClientTransportRuntime> client_transport_runtime_;

 public:
  // True while the Tk root exists; any thread may ask.
  [[nodiscard]] bool ui_alive() const { return ui_alive_->load(); }

 private:
  [[nodiscard]] bool _ui_root_destroyed() const { return !ui_alive(); }
  // From any thread: runs `callback` on the Tk thread in hand-over order. False once the
  // root is gone (it never runs then); without a root it runs at once on the caller.
  bool _schedule_on_ui_thread(std::function<void()> callback);

 public:
  // The close handler: the root-alive mark is cleared first, then the root is destroyed.
  void close_window();

  // ---- runtime tick, polling and the stage profile (runtime_tick.cpp)
  static constexpr double RUNTIME_TICK_FAILURE_LOG_INTERVAL_SEC = 30.0;
  // The tick's count, its next timer and the periodic-task runner of its steps.
  [[nodiscard]] RuntimeTickSchedule& _runtime_tick() { return runtime_tick_; }

 private:
  RuntimeTickSchedule runtime_tick_{root_, [this] { return periodic_task_hooks(); }};
  void _cancel_runtime_tick() { runtime_tick_.cancel(); }
  // Step name -> monotonic time of its last "failed safely" line.
  std::map<std::string, double, std::less<>> runtime_tick_failure_log_last_mono_;

 public:
  // Each runs the probe hook of its name when one is set, else the window's own (_unhooked).
  void _tick_runtime();
 private:
  void _tick_runtime_unhooked();
 public:
  // The sources' poll of the mode, under the probe hook when one is set.
  void _poll_active_telemetry_source();

 private:
  // Periodic-task runner.
  void _run_periodic_task(std::string_view task_name, const std::function<void()>& callback, Json* extra = nullptr,
                          std::optional<double> slow_threshold_ms = std::nullopt) {
    runtime_tick_.run_task(task_name, callback, extra, slow_threshold_ms);
  }
  [[nodiscard]] PeriodicTaskHooks periodic_task_hooks();
  [[nodiscard]] std::filesystem::path _periodic_task_log_path() const;
 private:
  void _record_runtime_loop_duration(double duration_ms, bool slow);
  [[nodiscard]] bool _should_emit_client_diagnostic_log(std::string_view key, double interval_sec);

  void construct_state(CockpitOptions options);
  // The kit of every builder, made by the first that needs it.
  [[nodiscard]] WindowKit& ensure_window_kit();
  // The Settings room over the window's variables, with the steps the window's parts add.
  [[nodiscard]] std::unique_ptr<SettingsWindow> make_settings_window(core::LauncherSettingsLoadResult loaded);
  void run_startup_actions();
  void stop_workers();

  CockpitCollaborators collaborators_;
  std::shared_ptr<std::atomic<bool>> ui_alive_ = std::make_shared<std::atomic<bool>>(true);
  std::optional<tk::UiPoster> poster_;
  std::optional<std::size_t> root_destroyed_token_;
  std::optional<std::string> close_command_;
  std::vector<std::unique_ptr<NamedThread>> workers_;
  // The pilot's time in the modal prompts a tick opens, which the runner leaves out.
  ModalWaitTally _modal_prompt_waits{[this] { return _monotonic_now(); }};
};

}  // namespace flyvane_v2::launcher

