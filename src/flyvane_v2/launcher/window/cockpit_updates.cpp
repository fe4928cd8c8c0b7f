// The window's update texts and log, the start-up update decision (simulator and connector
// start-up stay held until it is taken, then the selected telemetry source is activated
// once), and the window's part of the install hand-off.
#include <algorithm>
#include <array>
#include <filesystem>

#include "flyvane_v2/app/startup_identity.hpp"
#include "flyvane_v2/app/startup_trace.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/exit_joiner.hpp"
#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/update/private_qa_updates.hpp"
#include "flyvane_v2/core/update/signed_update_floor.hpp"
#include "flyvane_v2/core/update/startup_provenance.hpp"
#include "flyvane_v2/core/update/update_log.hpp"
#include "flyvane_v2/core/update/update_trust.hpp"
#include "flyvane_v2/launcher/update/startup_update_verification.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

namespace {

// The runway geometry collector's close waits at most half a second for its worker.
constexpr double RUNWAY_GEOMETRY_SHUTDOWN_BOUND_SEC = 1.0;

}  // namespace

// One message goes to two places: the update log under the config directory gets the event name,
// the message and the optional extra fields, while the log panel gets only the message behind
// "Update | ". The extra object is borrowed for the call, so callers may pass the address of a
// local.
void CockpitLauncherUI::_append_update_log(std::string_view event, std::string_view message, const Json* extra) {
  // The update log is a diagnostic: a line it cannot take never stops the window.
  (void)core::append_update_log(context_.config_dir, event, message, extra);
  append_log("Update | " + std::string(message));
}

// Turns the stored update state into one status line for the time when no manifest is held. The
// first test that fits wins, so the order of the tests is the rule. A rollback_failed state with
// an install error and no recovery message shows the install error; the same status without an
// install error falls through to the tests below it.
std::string CockpitLauncherUI::_describe_update_state_message(const core::UpdateState& state) {
  // Returns a copy, so the result does not depend on the state staying alive. A text that is
  // absent or that update_text_filled does not accept gives the fallback.
  const auto or_else = [](const std::optional<std::string>& text, std::string_view fallback) {
    return update_text_filled(text) ? *text : std::string(fallback);
  };
  if (state.status == "verification_failed" && update_text_filled(state.install_error)) return *state.install_error;
  if (state.status == "rollback_completed") {
    return or_else(state.recovery_message, "Update failed, previous version restored.");
  }
  if (state.status == "repair_required") return or_else(state.recovery_message, "Update failed and requires repair.");
  // The install error must be tested here and not inside or_else: the fallback argument is
  // dereferenced before or_else runs, even when a recovery message makes it unneeded.
  if (state.status == "rollback_failed" && update_text_filled(state.install_error)) {
    return or_else(state.recovery_message, *state.install_error);
  }
  // Asked after the rollback and repair tests, so a recovery result is shown in place of a pending
  // verification, and before install_failed, so a pending verification is shown in place of an
  // install error.
  if (state.pending_verification && update_text_filled(state.target_version)) {
    return "Update verification pending for " + *state.target_version + ".";
  }
  if (state.status == "install_failed" && update_text_filled(state.install_error)) return *state.install_error;
  return "No update check yet.";
}

// Shows either the stored state or the manifest, never a mix: once a manifest is held, the message
// from _describe_update_state_message is no longer on display. Both paths set all three variables,
// so no text of the other path stays behind.
void CockpitLauncherUI::_refresh_update_ui() {
  const std::string running = core::strip_client_version_prefix(context_.app_version);
  if (!update_.manifest) {
    vars_.update_version_var.set("Current: " + running);
    vars_.update_status_var.set(_describe_update_state_message(update_.state));
    vars_.update_notes_var.set(std::string_view("No release notes."));
    return;
  }
  const core::UpdateManifest& manifest = *update_.manifest;
  vars_.update_version_var.set("Current: " + running + " | Latest: " + manifest.latest_version + " | " +
                               (manifest.required ? "required" : "optional"));
  vars_.update_status_var.set("Channel " + manifest.channel + " | Platform " + manifest.platform + " | Published " +
                              (update_text_filled(manifest.published_at) ? *manifest.published_at : "-"));
  std::string notes;
  // At most four notes are shown, with the separator put before each note but the first. Five
  // notes a to e give "a | b | c | d", and no notes leave the text empty for the next line to
  // replace.
  for (std::size_t i = 0; i < manifest.notes.size() && i < 4; ++i) notes += (i ? " | " : "") + manifest.notes[i];
  vars_.update_notes_var.set("Notes: " + (manifest.notes.empty() ? std::string("No release notes.") : notes));
}

// The state returned by the check replaces the window's whole update state. The texts are only
// computed in _refresh_update_ui, so the refresh has to follow the assignment. The check reports
// through _append_update_log, which puts its messages in the log panel as well.
void CockpitLauncherUI::_startup_update_verification() {
  update_.state = startup_update_verification(
      StartupUpdateContext{context_.config_dir, context_.app_version, context_.client_version},
      [this](std::string_view event, std::string_view message, const Json* extra) {
        _append_update_log(event, message, extra);
      });
  _refresh_update_ui();
}

// A session that is still active counts as a flight even when no flight is running any more. The
// runtime may be null, and then only the running flight decides.
bool CockpitLauncherUI::_update_flight_active() const {
  return is_flight_running() || (session_runtime() && session_runtime()->identity().session_active);
}

void CockpitLauncherUI::_wind_down_for_updater(std::string_view target_version) {
  // In order: connector, listeners, geometry, collectors; the launch comes after.
  if (!_stop_msfs_connector_for_update()) {
    // A refused stop request does not end the wind-down. It is recorded with the target version,
    // and the steps below still run.
    const Json extra{{"target_version", target_version}};
    _append_update_log("connector_shutdown_launcher_failed",
                       "Launcher could not request managed connector shutdown; updater fallback will revalidate it.",
                       &extra);
  }
  (void)_quiesce_msfs_connector_launch();
  _stop_msfs_listener(true);
  if (xplane_udp_listener_) _stop_xplane_listener(true);
  // The geometry is saved while the window is still open; _close_for_updater closes it later.
  _persist_window_geometry();
  // This collector is stopped on the calling thread, unlike the runway geometry collector below.
  // The reset makes a second wind-down skip it.
  if (msfs_nav_diagnostics_) {
    msfs_nav_diagnostics_->stop();
    msfs_nav_diagnostics_.reset();
  }
  if (runway_geometry_diagnostics_) {
    // Its close runs beside the hand-off; the process waits for it before it ends.
    std::shared_ptr<DiagnosticsCollectorPort> collector(std::move(runway_geometry_diagnostics_));
    // The move leaves the window's pointer null, so evidence built from here on finds no facility
    // data collector. The closure holds the collector by shared ownership, which keeps it alive
    // until its stop has run.
    ExitJoiner::process().start("facilitydata_diagnostic_shutdown", [collector] { collector->stop(); },
                                RUNWAY_GEOMETRY_SHUTDOWN_BOUND_SEC);
  }
  // Pilot chat stops before the launch (its worker waited for at most 0.5 s).
  if (pilot_chat_) pilot_chat_->_stop_pilot_chat();
}

// Lifts only the connector's lifecycle pause. The listeners, collectors and pilot chat ended by
// _wind_down_for_updater are not started again here.
void CockpitLauncherUI::_resume_after_failed_updater_launch() { msfs_connector_manager_->set_lifecycle_paused(false); }

void CockpitLauncherUI::_close_for_updater() {
  // Each live NAV/FMA evidence recorder closes on its own thread (bounded, not waited for here).
  _start_nav_evidence_shutdown();
  // The native shell is restored before close_window, while there is still a window to restore it
  // on.
  _restore_native_window_shell();
  close_window();
}

void CockpitLauncherUI::_release_startup_update_connector_suppression(std::string_view outcome) {
  // Released once for the window's life: later calls change and record nothing.
  if (!startup_update_decision_pending_) return;
  // Cleared before any other call, so a nested call arriving through the log or the source
  // activation returns at once.
  startup_update_decision_pending_ = false;
  // The connector has to be free to start before the telemetry source is activated below;
  // otherwise the activation would meet the suppression it is meant to follow.
  msfs_connector_manager_->set_start_suppressed_for_update(false);
  const Json extra{{"outcome", outcome}};
  _append_update_log("startup_update_connector_suppression_released",
                     "Connector and simulator startup suppression was released after the startup update decision.",
                     &extra);
  // A separate flag from the pending decision: if the simulator start-up has already taken place,
  // the suppression is still lifted and logged, but the source is not activated a second time. It
  // is set before the activation for the same reason as the flag above.
  if (normal_simulator_startup_started_) return;
  normal_simulator_startup_started_ = true;
  _activate_selected_telemetry_source();
}

// Built at the first use and kept after that. The callbacks hold the window's address, so the
// prompts must not be used once the window is gone.
UpdatePrompts& CockpitLauncherUI::_update_prompts() {
  if (update_prompts_) return *update_prompts_;
  update_prompts_ = std::make_unique<UpdatePrompts>(UpdatePromptWiring{
      root_, &ensure_window_kit(), &modal_dialogs_,
      UpdatePromptContext{
          .update_flight_active = [this] { return _update_flight_active(); },
          .update_manifest = [this]() -> const core::UpdateManifest* {
            // Having no manifest is passed on as a null pointer. Otherwise the pointer leads to
            // the manifest held outside this callback, so it should be read before that manifest
            // is replaced.
            const auto& manifest = _update_manifest();
            return manifest ? &*manifest : nullptr;
          },
          .install_pending_update = [this](std::string_view trigger) { _install_pending_update(trigger); },
          .append_update_log = [this](std::string_view event,
                                      std::string_view message) { _append_update_log(event, message); },
          .finalize_close_without_update = [this] { _finalize_close_without_update(); },
          .defer_update_install = [this] { _defer_update_install(); },
          .set_update_status = [this](std::string_view text) { _set_update_status(text); },
      }});
  return *update_prompts_;
}

}  // namespace flyvane_v2::launcher
