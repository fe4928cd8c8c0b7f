/*
 * Settles at client start how the last update attempt ended, by comparing the running version with
 * the saved update state and moving that state to its next status. At most one branch runs, tried
 * in this order: a pending verification, a finished rollback, a state that needs repair, an
 * interrupted step. A failed transition throws, so nothing after it runs on a state that was not
 * saved. The state is returned even when no branch applied.
 */
#include "flyvane_v2/launcher/update/startup_update_verification.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "flyvane_v2/app/startup_identity.hpp"
#include "flyvane_v2/app/startup_trace.hpp"
#include "flyvane_v2/core/update/signed_update_floor.hpp"
#include "flyvane_v2/core/update/startup_provenance.hpp"

namespace flyvane_v2::launcher {

namespace {

constexpr std::array<std::string_view, 2> kUpdateRepairStatuses{"repair_required", "rollback_failed"};
// Statuses that a run can leave behind when it ends partway through an update. "install_failed" is
// listed too, so a failed install is judged again at each start against the version then running.
constexpr std::array<std::string_view, 9> kUpdateInterruptedStatuses{
    "download_started", "download_completed", "payload_validated", "backup_created", "install_started",
    "install_completed", "relaunch_started",  "rollback_started",  "install_failed"};

template <std::size_t N>
bool update_status_in(const std::array<std::string_view, N>& statuses, std::string_view status) {
  return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

}  // namespace

core::UpdateState startup_update_verification(const StartupUpdateContext& context, const UpdateLogWriter& write_log) {
  const std::filesystem::path& config_dir = context.config_dir;
  core::UpdateState state = core::load_update_state(config_dir);
  // The target goes through the same stripping before it is compared, so a product prefix on one
  // side alone does not count as a mismatch.
  const std::string running = core::strip_client_version_prefix(context.app_version);
  Json identity_fields = Json::object();
  try {
    const std::string reported = !context.client_version.empty() ? context.client_version : context.app_version;
    const Json loaded = state.to_dict();
    identity_fields = core::update_recovery_identity_fields(app::collect_startup_runtime_identity(reported, &loaded));
  } catch (...) {
    // The records then carry no identity; the decision does not depend on it.
    identity_fields = Json::object();
  }
  // Identity fields are written last, so on a shared key they replace the record's own value.
  const auto log = [&](std::string_view event, std::string_view message, Json extra) {
    for (const auto& [key, value] : identity_fields.items()) extra[key] = value;
    write_log(event, message, &extra);
  };
  // Turns the returned error into an exception, so no branch goes on to log a success after a
  // failed save.
  const auto transition = [&](std::string_view status, const std::function<void(core::UpdateState&)>& changes,
                              bool clear_error = false) {
    if (auto error = core::transition_update_state(config_dir, state, status, clear_error, changes)) {
      throw app::StartupError(error->kind_name, error->message);
    }
  };
  const auto unknown_if_empty = [](const std::string& text) { return text.empty() ? std::string("unknown") : text; };

  // Logged before any branch changes the state, so this record shows the status as found; its
  // counterpart at the end shows what it became.
  if (core::is_recovery_relevant_update_state(state)) {
    log("resume_incomplete_update_detected", "Detected incomplete or recovery-relevant update state on startup.",
        Json{{"status", state.status},
             {"target_version", update_text_or_null(state.target_version)},
             {"current_version", running},
             {"backup_path", update_text_or_null(state.backup_path)}});
  }

  // Without a target there is nothing to compare, so a pending flag alone falls through to the
  // status branches.
  if (state.pending_verification && update_text_filled(state.target_version)) {
    const std::string expected = core::strip_client_version_prefix(*state.target_version);
    const std::string stored_target = *state.target_version;
    if (running == expected) {
      const std::string_view mode = context.enforcement_mode;
      // Thrown before this branch saves anything, so an unknown mode leaves the verification
      // pending.
      if (mode != "legacy" && mode != "required") {
        throw app::StartupError("RuntimeError", "invalid packaged update trust mode");
      }
      if (mode == "required") {
        // Raised before the state says "verified", so a refused floor keeps the check pending.
        auto floor = core::save_signed_update_floor(config_dir, std::nullopt, running);
        if (!floor.ok()) throw app::StartupError(floor.error().kind_name, floor.error().message);
      }
      // This is the one place here where last_known_good_version moves up to the running version.
      // The interrupted branch below compares with it to recognise that the old version is back.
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
      // The changes leave pending_verification set, so the next start compares again. With 1.4.0
      // running and 1.5.0 expected, the error names both versions.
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
    // Writes the same status again to record the running version and to drop a pending flag that
    // had no target.
    transition("rollback_completed", [&](core::UpdateState& s) {
      s.current_version = running;
      s.pending_verification = false;
    });
  } else if (update_status_in(kUpdateRepairStatuses, state.status) || state.repair_required) {
    // Read before the transition so an earlier, more exact message is kept; the general text only
    // fills in for an absent or empty one.
    const std::optional<std::string> stored_message = state.recovery_message;
    transition("repair_required", [&](core::UpdateState& s) {
      s.current_version = running;
      s.repair_required = true;
      s.recovery_message = update_text_filled(stored_message) ? *stored_message : "Update failed and requires repair.";
    });
  } else if (update_status_in(kUpdateInterruptedStatuses, state.status)) {
    std::error_code ec;
    // With the error_code overload a path that cannot be checked counts as no backup instead of
    // throwing.
    const bool backup_exists = update_text_filled(state.backup_path) && std::filesystem::exists(*state.backup_path, ec);
    const std::string expected = core::strip_client_version_prefix(state.target_version);
    if (!expected.empty() && expected == running) {
      // The target is already running although the saved status stops earlier. The flag set here
      // is not acted on in this run, as the pending branch has been passed; the next start takes
      // that branch and verifies.
      transition("installed_pending_verification", [&](core::UpdateState& s) {
        s.pending_verification = true;
        s.current_version = running;
        s.recovery_message = "Update completed, verification pending.";
      });
    } else if (backup_exists && update_text_filled(state.last_known_good_version) && *state.last_known_good_version == running) {
      // The last known good version is running and its backup exists, which is taken as a
      // completed rollback: for example target 1.5.0, last known good 1.4.0, running 1.4.0.
      transition("rollback_completed", [&](core::UpdateState& s) {
        s.current_version = running;
        s.rollback_attempted = true;
        s.rollback_succeeded = true;
        s.repair_required = false;
        s.pending_verification = false;
        s.recovery_message = "Recovery completed successfully.";
      });
    } else if (backup_exists) {
      // A backup exists, but the running version matches neither the target nor a stored last
      // known good version, so neither success nor rollback can be concluded.
      transition("repair_required", [&](core::UpdateState& s) {
        s.current_version = running;
        s.repair_required = true;
        s.recovery_message = "Update failed and requires repair.";
      });
    } else {
      // Without a backup there is nothing to restore from. "install_failed" is itself an
      // interrupted status, so the next start comes through this branch again.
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
  return state;
}

}  // namespace flyvane_v2::launcher
