// Closing the main window: the guard that asks before a running flight is left behind, the
// geometry saved (by the Settings room) and the orderly shutdown. The guard asks
// first: a cancelled close leaves the geometry file, the pre-start buffer and the connector
// lifecycle exactly as they were.
#include <algorithm>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/exit_joiner.hpp"
#include "flyvane_v2/core/forensic/forensic_spool_maintenance.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/launcher/outbound/forensic_delivery_handle.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/launcher/sensors/nav_fma_evidence_adapter.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"

namespace flyvane_v2::launcher {

bool CockpitLauncherUI::_has_active_flight_session_for_exit_guard() const {
  return flight_session_ && flight_session_->flight_or_session_active();
}

bool CockpitLauncherUI::_exit_guard_landing_confirmed() const {
  if (flight_session_ && flight_session_->flight_stop().in_progress()) return false;
  if (flight_session_ && flight_session_->auto_finish().stable_samples() > 0) return true;
  return session_runtime() && session_runtime()->touchdown().touchdown_detected &&
         session_runtime()->has_been_airborne();
}

std::string CockpitLauncherUI::_show_exit_guard_close_prompt(const std::string& title, const std::string& body,
                                                             const std::vector<ExitGuardButton>& buttons) {
  auto& tk = *root_;
  const std::string top = ".exit_guard_prompt";
  if (tk.call({"winfo", "exists", top}) == "1") tk.call({"destroy", top});
  const std::string panel(COLOR_PANEL);
  tk.call({"toplevel", top, "-bg", panel, "-padx", "20", "-pady", "18"});
  tk.call({"wm", "title", top, title});
  tk.call({"wm", "transient", top, "."});
  tk.call({"wm", "resizable", top, "0", "0"});
  tk.call({"label", top + ".body", "-text", body, "-bg", panel, "-fg", std::string(COLOR_TEXT_BRIGHT), "-font",
           window_kit_ ? window_kit_->font(11) : std::string("Bahnschrift 11"), "-wraplength", "440", "-justify",
           "left", "-anchor", "w"});
  tk.call({"pack", top + ".body", "-fill", "x", "-pady", "0 16"});
  const std::string row = top + ".buttons";
  tk.call({"frame", row, "-bg", panel});
  tk.call({"pack", row, "-fill", "x"});
  std::string choice = "cancel";
  std::vector<std::string> commands;
  const auto choose = [&tk, &choice, top](const std::string& value) {
    choice = value;
    tk.call({"destroy", top});
  };
  // A close the desktop asks for while the prompt is open answers it (nobody else will).
  exit_guard_prompt_answer_ = choose;
  for (const ExitGuardButton& button : buttons) {
    const std::string widget = window_kit_ ? window_kit_->button(
                                                 row, button.text, [choose, value = button.value] { choose(value); },
                                                 ButtonLook{button.accent, false})
                                           : std::string();
    if (!widget.empty()) tk.call({"pack", widget, "-side", "right", "-padx", "4 0"});
  }
  commands.push_back(tk.add_command([choose](const std::vector<std::string>&) {
    choose("cancel");
    return std::string();
  }));
  tk.call({"wm", "protocol", top, "WM_DELETE_WINDOW", commands.back()});
  // Centred over the main window.
  tk.call({"update", "idletasks"});
  const auto metric = [&tk](const char* what, const std::string& widget) {
    return std::atoi(tk.call({"winfo", what, widget}).c_str());
  };
  const int x = metric("rootx", ".") + (metric("width", ".") - metric("reqwidth", top)) / 2;
  const int y = metric("rooty", ".") + (metric("height", ".") - metric("reqheight", top)) / 3;
  tk.call({"wm", "geometry", top, "+" + std::to_string(std::max(0, x)) + "+" + std::to_string(std::max(0, y))});
  try {
    tk.call({"grab", "set", top});
  } catch (const tk::TclError&) {
    // Another application holds the grab; the prompt still answers.
  }
  try {
    tk.call({"tkwait", "window", top});
  } catch (...) {
    exit_guard_prompt_answer_ = nullptr;
    throw;
  }
  exit_guard_prompt_answer_ = nullptr;
  for (const std::string& command : commands) tk.remove_command(command);
  return choice;
}

std::string CockpitLauncherUI::_prompt_exit_guard_close_action(bool landing_confirmed) {
  const std::string body =
      landing_confirmed
          ? "Your flight has landed but is not finished yet.\n\nFinish it now and close Flyvane, or close without "
            "finishing? Cancel keeps Flyvane open."
          : "A flight is still in progress.\n\nFinish the flight and close Flyvane, close without finishing (the "
            "flight is ended without a completed finish), or cancel to keep flying.";
  return _show_exit_guard_close_prompt("Flight in progress", body,
                                       {{"Cancel", "cancel", !landing_confirmed},
                                        {"Close without finishing", "close_without_finish", false},
                                        {"Finish and close", "finish_and_close", landing_confirmed}});
}

namespace {

// What a close with nobody at the prompt does with a running flight: a confirmed landing
// is finished, anything else ended without a finish (the prompt's Cancel has no one to press it).
std::string unattended_exit_guard_choice(bool landing_confirmed) {
  return landing_confirmed ? "finish_and_close" : "close_without_finish";
}

// The stop an exit guard's answer asks for, and the line logged when it fails or is only
// queued; none for cancel.
struct ExitGuardStop {
  core::FlightStopRequest request;
  const char* failure_line;
};

std::optional<ExitGuardStop> exit_guard_stop(std::string_view choice) {
  if (choice == "finish_and_close") {
    return ExitGuardStop{{"client_exit_guard", false, true, 1, {}}, "exit_guard_finish_failed_or_timeout"};
  }
  if (choice == "close_without_finish") {
    return ExitGuardStop{{"client_exit_guard_close_without_completion", false, false, 1, {}},
                         "exit_guard_terminalization_failed_or_queued"};
  }
  return std::nullopt;
}

core::CloseAttendance close_attendance(bool unattended) {
  return unattended ? core::CloseAttendance::unattended : core::CloseAttendance::pilot_present;
}

}  // namespace

int CockpitLauncherUI::_close(const WindowCloseRequest& request) {
  switch (request.reason) {
    case WindowCloseReason::close_box:
      _on_close();
      return 0;
    case WindowCloseReason::system_request:
      _close_on_shutdown_request(request.detail);
      return 0;
    case WindowCloseReason::display_lost:
      return _close_without_display();
    case WindowCloseReason::past_prompts:
      _finalize_close_without_update();
      return 0;
  }
  return 0;
}

void CockpitLauncherUI::_on_close() {
  std::optional<ExitGuardStop> stop;
  if (_has_active_flight_session_for_exit_guard()) {
    const bool landing_confirmed = _exit_guard_landing_confirmed();
    stop = exit_guard_stop(unattended_close_ ? unattended_exit_guard_choice(landing_confirmed)
                                             : _prompt_exit_guard_close_action(landing_confirmed));
    if (!stop) return;
  }
  _settings()._persist_window_geometry();
  _clear_pending_simbrief_start("app_close", true);
  simbrief_plans_.set_starting_session(std::nullopt);
  if (flight_session_) flight_session_->clear_pre_start_buffer("app_close", true);
  if (flight_session_) flight_session_->cancel_pre_start_replay();
  _sources()._msfs_connector_manager().set_lifecycle_paused(true);
  if (stop) _run_exit_guard_stop(stop->request, stop->failure_line);
  if (_updates()._update_check_in_progress()) {
    _updates().forget_check_in_progress();
    _updates()._append_update_log("check_cancelled", "Update check cancelled because the client is closing.");
    _updates()._append_update_log("check_finished", "Update check finished.");
  }
  // Nobody answers a dialog during a logout: the warning is logged and the close goes on.
  _flight_session_core()._warn_unsaved_pending_finish_on_close(close_attendance(unattended_close_));
  // A deferred install is offered once more before the client ends; an open offer completes
  // the close itself.
  if (_updates()._deferred_update_install() && !unattended_close_ &&
      _updates()._update_prompts()._maybe_show_deferred_update_close_prompt())
    return;
  _finalize_close_without_update();
}

void CockpitLauncherUI::_run_exit_guard_stop(const core::FlightStopRequest& request, std::string_view failure_line) {
  const bool stopped = _flight_session_core().stop_sequence()._stop_flight(request);
  if (!stopped || _flight_session_core().flight_stop().last_finish_dispatch_ok() == false) append_log(failure_line);
}

void CockpitLauncherUI::_close_on_shutdown_request(std::string_view reason) {
  if (unattended_close_ || !ui_alive()) return;
  unattended_close_ = true;
  append_log("Close requested by the system (" + std::string(reason) + ").");
  if (exit_guard_prompt_answer_) {
    // The close that opened the prompt goes on with this answer once the prompt is gone.
    exit_guard_prompt_answer_(unattended_exit_guard_choice(_exit_guard_landing_confirmed()));
    return;
  }
  if (_updates()._update_prompts()._deferred_close_prompt_window()) {
    // The open install offer would have completed the close: it ends without the install.
    _updates()._update_prompts()._close_deferred_close_prompt();
    _finalize_close_without_update();
    return;
  }
  _on_close();
}

int CockpitLauncherUI::_close_without_display() {
  unattended_close_ = true;
  display_lost_ = true;
  // Workers' hand-overs are dropped from here on: nothing runs on the window any more.
  ui_alive_->store(false);
  _sources()._detach_msfs_connector_host_from_display(_settings().current_settings());
  append_log("X display lost: closing without the window.");
  _settings()._persist_window_geometry(false);
  // A running flight ends as the desktop's other closes end it: its finish is saved for the
  // next start and handed to the terminal lane, which the transport's drain below gives its
  // bounded chance to send it. The stop's texts only set Tcl variables; their redraw, which
  // would need the display, never comes.
  if (_has_active_flight_session_for_exit_guard()) {
    const std::optional<ExitGuardStop> stop = exit_guard_stop(unattended_exit_guard_choice(_exit_guard_landing_confirmed()));
    if (stop) _run_exit_guard_stop(stop->request, stop->failure_line);
  }
  _flight_session_core()._warn_unsaved_pending_finish_on_close(core::CloseAttendance::unattended);
  // The Tk-free steps of the close box's sequence, in its order: the forensic retention
  // and delivery, the NAV/FMA evidence recorders, the collectors.
  if (const auto& stop = outbound_.forensic_retention_stop()) stop->set();
  if (const auto hook = backend_dispatch_hook()) {
    if (auto handle = std::dynamic_pointer_cast<ForensicDeliveryHandle>(hook->forensic_delivery())) handle->close();
  }
  _start_nav_evidence_shutdown();
  for (auto* collector : {&msfs_nav_diagnostics_, &runway_geometry_diagnostics_}) {
    if (*collector) (*collector)->stop();
    collector->reset();
  }
  // The connector this client launched, then both listeners; their panels are not refreshed.
  _sources()._shut_down_msfs_connector();
  for (const auto& listener : {_sources().msfs_udp_listener(), _sources().xplane_udp_listener()}) {
    if (listener) (void)listener->stop(2.0);
  }
  if (client_transport_runtime_) {
    core::TransportShutdownOptions shutdown;
    shutdown.join_timeout_sec = TRANSPORT_SHUTDOWN_TIMEOUT_SEC;
    shutdown.drain_terminal = true;
    client_transport_runtime_->shutdown(shutdown);
  }
  (void)ExitJoiner::process().join_all();
  return 0;
}

void CockpitLauncherUI::_start_nav_evidence_shutdown() {
  // One recorder held in both audit fields is closed once.
  if (!sensor_audit_) return;
  const std::shared_ptr<NavFmaEvidence> xplane = sensor_audit_->recorder(XPLANE_SOURCE_KEY);
  const std::shared_ptr<NavFmaEvidence> msfs = sensor_audit_->recorder(MSFS_SOURCE_KEY);
  start_nav_evidence_shutdown(ExitJoiner::process(), xplane);
  if (msfs != xplane) start_nav_evidence_shutdown(ExitJoiner::process(), msfs);
}

void CockpitLauncherUI::_finalize_close_without_update() {
  // Forensic retention stops first (not waited for: a run in progress completes on its own);
  // then passenger reactions; sensor audits, NAV/FMA evidence and pilot chat join this
  // sequence ahead of the collectors, in that order, as they are built.
  if (const auto& stop = outbound_.forensic_retention_stop()) stop->set();
  // Then the forensic delivery closes (not waited for either: its retry worker stores what
  // is still in memory and closes the spool on its own).
  if (const auto hook = backend_dispatch_hook()) {
    if (auto handle = std::dynamic_pointer_cast<ForensicDeliveryHandle>(hook->forensic_delivery())) handle->close();
  }
  // Any reaction clip stops, and an attempt not yet reacted to is given up.
  _settings()._stop_passenger_reaction();
  // Pilot chat: its notifications taken down, its worker stopped (waited for at most 0.5 s).
  if (pilot_chat_) pilot_chat_->_stop_pilot_chat();
  // Each live NAV/FMA evidence recorder closes on its own thread (bounded, not waited for here).
  _start_nav_evidence_shutdown();
  for (auto* collector : {&msfs_nav_diagnostics_, &runway_geometry_diagnostics_}) {
    if (*collector) (*collector)->stop();
    collector->reset();
  }
  // The runtimes the window owns: the connector launches quiesced (a running auto-start
  // worker is given at most 10 s), the connector this client launched stopped, then both
  // listeners.
  _sources()._stop_owned_runtime_paths(true);
  if (client_transport_runtime_) {
    core::TransportShutdownOptions shutdown;
    shutdown.join_timeout_sec = TRANSPORT_SHUTDOWN_TIMEOUT_SEC;
    shutdown.drain_terminal = true;
    client_transport_runtime_->shutdown(shutdown);
  }
  if (flight_session_ && flight_session_->installed_flight_start()) {
    flight_session_->flight_start()._abandon_start_in_flight();
  }
  if (shell_.frame) shell_.frame->_restore_native_window_shell();
  close_window();
}

// ---- the window's steps of the update hand-off: winding its work down before the updater
// starts, taking the connector's lifecycle back after a failed start, closing once it started.

namespace {

// The runway geometry collector's close waits at most half a second for its worker.
constexpr double RUNWAY_GEOMETRY_SHUTDOWN_BOUND_SEC = 1.0;

}  // namespace

void CockpitLauncherUI::_wind_down_for_updater(std::string_view target_version) {
  // In order: connector, listeners, geometry, collectors; the launch comes after.
  if (!_sources()._stop_msfs_connector_for_update()) {
    const Json extra{{"target_version", target_version}};
    _updates()._append_update_log("connector_shutdown_launcher_failed",
                       "Launcher could not request managed connector shutdown; updater fallback will revalidate it.",
                       &extra);
  }
  (void)_sources()._quiesce_msfs_connector_launch();
  _sources()._stop_msfs_listener(true);
  if (_sources().xplane_udp_listener()) _sources()._stop_xplane_listener(true);
  _settings()._persist_window_geometry();
  if (msfs_nav_diagnostics_) {
    msfs_nav_diagnostics_->stop();
    msfs_nav_diagnostics_.reset();
  }
  if (runway_geometry_diagnostics_) {
    // Its close runs beside the hand-off; the process waits for it before it ends.
    std::shared_ptr<DiagnosticsCollectorPort> collector(std::move(runway_geometry_diagnostics_));
    ExitJoiner::process().start("facilitydata_diagnostic_shutdown", [collector] { collector->stop(); },
                                RUNWAY_GEOMETRY_SHUTDOWN_BOUND_SEC);
  }
  // Pilot chat stops before the launch (its worker waited for at most 0.5 s).
  if (pilot_chat_) pilot_chat_->_stop_pilot_chat();
}

void CockpitLauncherUI::_resume_after_failed_updater_launch() {
  _sources()._msfs_connector_manager().set_lifecycle_paused(false);
}

void CockpitLauncherUI::_close_for_updater() {
  // Each live NAV/FMA evidence recorder closes on its own thread (bounded, not waited for here).
  _start_nav_evidence_shutdown();
  if (shell_.frame) shell_.frame->_restore_native_window_shell();
  close_window();
}

}  // namespace flyvane_v2::launcher
