// The start-up update decision: simulator and connector start-up stay held until it is
// taken, then the selected telemetry source is activated once.
#include <algorithm>
#include <array>
#include <filesystem>

#include "flyvane_v2/app/startup_identity.hpp"
#include "flyvane_v2/app/startup_trace.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/update/startup_provenance.hpp"
#include "flyvane_v2/core/update/update_log.hpp"
#include "flyvane_v2/core/update/update_trust.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

namespace {

constexpr std::array<std::string_view, 2> kUpdateRepairStatuses{"repair_required", "rollback_failed"};
constexpr std::array<std::string_view, 9> kUpdateInterruptedStatuses{
    "download_started", "download_completed", "payload_validated", "backup_created", "install_started",
    "install_completed", "relaunch_started",  "rollback_started",  "install_failed"};

template <std::size_t N>
bool update_status_in(const std::array<std::string_view, N>& statuses, std::string_view status) {
  return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

bool update_text_filled(const std::optional<std::string>& text) { return text && !text->empty(); }

Json update_text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

void CockpitLauncherUI::_append_update_log(std::string_view event, std::string_view message, const Json* extra) {
  // The update log is a diagnostic: a line it cannot take never stops the window.
  (void)core::append_update_log(context_.config_dir, event, message, extra);
  append_log("Update | " + std::string(message));
}

std::string CockpitLauncherUI::_describe_update_state_message(const core::UpdateState& state) {
  const auto or_else = [](const std::optional<std::string>& text, std::string_view fallback) {
    return update_text_filled(text) ? *text : std::string(fallback);
  };
  if (state.status == "verification_failed" && update_text_filled(state.install_error)) return *state.install_error;
  if (state.status == "rollback_completed") {
    return or_else(state.recovery_message, "Update failed, previous version restored.");
  }
  if (state.status == "repair_required") return or_else(state.recovery_message, "Update failed and requires repair.");
  if (state.status == "rollback_failed" && update_text_filled(state.install_error)) {
    return or_else(state.recovery_message, *state.install_error);
  }
  if (state.pending_verification && update_text_filled(state.target_version)) {
    return "Update verification pending for " + *state.target_version + ".";
  }
  if (state.status == "install_failed" && update_text_filled(state.install_error)) return *state.install_error;
  return "No update check yet.";
}

void CockpitLauncherUI::_refresh_update_ui() {
  // No update check exists in this build, so there is never a manifest to show.
  vars_.update_version_var.set("Current: " + core::strip_client_version_prefix(context_.app_version));
  vars_.update_status_var.set(_describe_update_state_message(update_state_));
  vars_.update_notes_var.set(std::string_view("No release notes."));
}

void CockpitLauncherUI::_startup_update_verification() {
  // The signed update floor comes with the update trust; only a build that enforces
  // signed updates raises it, and this one trusts plain manifests.
  static_assert(core::ENFORCEMENT_MODE == "legacy", "a build that enforces signed updates raises the signed floor");
  const std::filesystem::path config_dir(context_.config_dir);
  core::UpdateState state = core::load_update_state(config_dir);
  const std::string running = core::strip_client_version_prefix(context_.app_version);
  Json identity_fields = Json::object();
  try {
    const std::string reported = !context_.client_version.empty() ? context_.client_version : context_.app_version;
    const Json loaded = state.to_dict();
    identity_fields = core::update_recovery_identity_fields(app::collect_startup_runtime_identity(reported, &loaded));
  } catch (...) {
    // The records then carry no identity; the decision does not depend on it.
    identity_fields = Json::object();
  }
  const auto log = [&](std::string_view event, std::string_view message, Json extra) {
    for (const auto& [key, value] : identity_fields.items()) extra[key] = value;
    _append_update_log(event, message, &extra);
  };
  const auto transition = [&](std::string_view status, const std::function<void(core::UpdateState&)>& changes,
                              bool clear_error = false) {
    if (auto error = core::transition_update_state(config_dir, state, status, clear_error, changes)) {
      throw app::StartupError(error->kind_name, error->message);
    }
  };
  const auto unknown_if_empty = [](const std::string& text) { return text.empty() ? std::string("unknown") : text; };

  if (core::is_recovery_relevant_update_state(state)) {
    log("resume_incomplete_update_detected", "Detected incomplete or recovery-relevant update state on startup.",
        Json{{"status", state.status},
             {"target_version", update_text_or_null(state.target_version)},
             {"current_version", running},
             {"backup_path", update_text_or_null(state.backup_path)}});
  }

  if (state.pending_verification && update_text_filled(state.target_version)) {
    const std::string expected = core::strip_client_version_prefix(*state.target_version);
    const std::string stored_target = *state.target_version;
    if (running == expected) {
      transition(
          "verified",
          [&](core::UpdateState& s) {
            s.pending_verification = false;
            s.install_error.reset();
            s.current_version = running;
            s.last_known_good_version = running;
            s.failure_stage.reset();
            s.repair_required = false;
            s.recovery_message.reset();
          },
          true);
      log("verification_success", "Client startup verified updated version " + stored_target + ".",
          Json{{"target_version", stored_target},
               {"current_version", running},
               {"backup_path", update_text_or_null(state.backup_path)}});
    } else {
      const std::string error_text = "Installed client version " + unknown_if_empty(running) +
                                     " does not match expected target version " + unknown_if_empty(expected) + ".";
      transition("verification_failed", [&](core::UpdateState& s) {
        s.current_version = running;
        s.install_error = error_text;
        s.failure_stage = "installed_pending_verification";
      });
      log("verification_failed", error_text,
          Json{{"target_version", stored_target},
               {"current_version", running},
               {"backup_path", update_text_or_null(state.backup_path)}});
    }
  } else if (state.status == "rollback_completed") {
    transition("rollback_completed", [&](core::UpdateState& s) {
      s.current_version = running;
      s.pending_verification = false;
    });
  } else if (update_status_in(kUpdateRepairStatuses, state.status) || state.repair_required) {
    const std::optional<std::string> stored_message = state.recovery_message;
    transition("repair_required", [&](core::UpdateState& s) {
      s.current_version = running;
      s.repair_required = true;
      s.recovery_message = update_text_filled(stored_message) ? *stored_message : "Update failed and requires repair.";
    });
  } else if (update_status_in(kUpdateInterruptedStatuses, state.status)) {
    std::error_code ec;
    const bool backup_exists = update_text_filled(state.backup_path) && std::filesystem::exists(*state.backup_path, ec);
    const std::string expected = core::strip_client_version_prefix(state.target_version);
    if (!expected.empty() && expected == running) {
      transition("installed_pending_verification", [&](core::UpdateState& s) {
        s.pending_verification = true;
        s.current_version = running;
        s.recovery_message = "Update completed, verification pending.";
      });
    } else if (backup_exists && update_text_filled(state.last_known_good_version) && *state.last_known_good_version == running) {
      transition("rollback_completed", [&](core::UpdateState& s) {
        s.current_version = running;
        s.rollback_attempted = true;
        s.rollback_succeeded = true;
        s.repair_required = false;
        s.pending_verification = false;
        s.recovery_message = "Recovery completed successfully.";
      });
    } else if (backup_exists) {
      transition("repair_required", [&](core::UpdateState& s) {
        s.current_version = running;
        s.repair_required = true;
        s.recovery_message = "Update failed and requires repair.";
      });
    } else {
      transition("install_failed", [&](core::UpdateState& s) {
        s.current_version = running;
        s.recovery_message = "Update failed, previous version remains installed.";
      });
    }
  }

  if (core::is_recovery_relevant_update_state(state)) {
    log("resume_incomplete_update_handled", "Handled incomplete update state during startup recovery.",
        Json{{"status", state.status},
             {"target_version", update_text_or_null(state.target_version)},
             {"current_version", update_text_or_null(state.current_version)},
             {"repair_required", state.repair_required}});
  }
  update_state_ = std::move(state);
  _refresh_update_ui();
}

void CockpitLauncherUI::_start_startup_update_check() {
  if (startup_update_check_started_ || !collaborators_.start_update_check) return;
  startup_update_check_started_ = true;
  UpdateCheckRequest request;
  request.deliver = [this](UpdateCheckResult check) { (void)pending_update_check_results_.push(std::move(check)); };
  UpdateCheckStart started = collaborators_.start_update_check(std::move(request));
  if (started.worker) workers_.push_back(std::move(started.worker));
  if (started.decided_now) _apply_update_check_result(*started.decided_now);
}

void CockpitLauncherUI::_apply_update_check_result(const UpdateCheckResult& check) {
  append_log("Startup update check: " + check.status);
  if (check.startup) _release_startup_update_connector_suppression(check.outcome);
}

void CockpitLauncherUI::_release_startup_update_connector_suppression(std::string_view outcome) {
  // Released once for the window's life: later calls change and record nothing.
  if (!startup_update_decision_pending_) return;
  startup_update_decision_pending_ = false;
  msfs_connector_manager_->set_start_suppressed_for_update(false);
  const Json extra{{"outcome", outcome}};
  _append_update_log("startup_update_connector_suppression_released",
                     "Connector and simulator startup suppression was released after the startup update decision.",
                     &extra);
  if (normal_simulator_startup_started_) return;
  normal_simulator_startup_started_ = true;
  _activate_selected_telemetry_source();
}

}  // namespace flyvane_v2::launcher
