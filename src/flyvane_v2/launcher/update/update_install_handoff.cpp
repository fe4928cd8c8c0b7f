// The install hand-off: the updater's lookup and command line for the loaded manifest, the
// install state saved before the launch, the window's work wound down and the updater
// started detached; a flight in progress defers the install to the client's close.
#include <unistd.h>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/update/update_log.hpp"
#include "flyvane_v2/core/update/update_trust.hpp"
#include "flyvane_v2/launcher/update/startup_update_verification.hpp"
#include "flyvane_v2/launcher/update/update_cycle.hpp"

namespace flyvane_v2::launcher {

// The configured runtime is copied, so the wiring's own stays as it was. Whatever config_dir it
// carried gives way to the window's, and its other fields pass through unchanged.
UpdaterRuntime configured_updater_runtime(const std::optional<UpdaterRuntime>& configured,
                                          const std::filesystem::path& config_dir) {
  if (!configured) return current_updater_runtime(config_dir);
  UpdaterRuntime runtime = *configured;
  runtime.config_dir = config_dir;
  return runtime;
}

// Resolved anew on each call, so the command, the lookup details, the install folder and the
// working folder all derive from the same wiring and configuration folder.
UpdaterRuntime UpdateInstallHandOff::_updater_runtime() const {
  return configured_updater_runtime(w_.updater_runtime, w_.context->config_dir);
}

Result<std::vector<std::string>> UpdateInstallHandOff::_prepare_updater_command(const core::UpdateManifest& manifest) {
  UpdaterCommandInputs inputs;
  inputs.app_version = w_.context->app_version;
  inputs.server_url = w_.host->update_settings().server_url;
  // The client's own process id, because this process has to exit before the updater can install.
  inputs.wait_pid = ::getpid();
  inputs.log_lookup = [this](const Json& lookup) {
    w_.host->append_update_log("updater_lookup", "Resolved updater lookup for current runtime.", &lookup);
  };
  return prepare_updater_command(_updater_runtime(), manifest, inputs);
}

Result<std::shared_ptr<platform::ChildProcess>> UpdateInstallHandOff::_launch_detached_process(
    const std::vector<std::string>& command, const std::filesystem::path& cwd) {
  return launch_detached_process(command, cwd);
}

// Defers by marking the shared record and telling the pilot; the saved update state is not touched
// here. The reason becomes the message of the first log event, and the second event records that
// the install was put off.
void UpdateInstallHandOff::_mark_update_pending_on_exit(const core::UpdateManifest& manifest, std::string_view reason) {
  UpdateCycleState& st = *w_.state;
  st.deferred_update_install = true;
  st.update_available = true;
  // Only the pending version is stripped: " 2.1.0 " is kept as "2.1.0", and a version of nothing
  // but spaces becomes nullopt. The status line and the log show the manifest's text as it came.
  const std::string trimmed = text::strip(manifest.latest_version);
  st.pending_update_version = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  w_.host->set_update_status("Update " + manifest.latest_version + " postponed until flight ends.");
  const Json extra{{"target_version", manifest.latest_version}};
  w_.host->append_update_log("active_flight_blocked", reason, &extra);
  w_.host->append_update_log("update_marked_pending_on_exit",
                             "Update marked for deferred install after the current flight.", &extra);
}

void UpdateInstallHandOff::_start_startup_auto_update_install(const core::UpdateManifest& manifest,
                                                              const core::UpdateDecision& decision) {
  UpdateCycleState& st = *w_.state;
  // Asked before the install begins, because _install_pending_update replaces st.state with a
  // fresh one and the earlier failure this test relies on would be gone.
  if (core::automatic_update_retry_blocked(st.state, manifest)) {
    w_.host->set_update_status(
        std::string_view("Автообновление остановлено после ошибки установки. Нужен проверенный полный Setup."));
    // With the retry refused, a client below the minimum stays below it, so the record is marked
    // as blocked. A client that is merely out of date gets the status line alone.
    if (decision.blocked) {
      st.unsupported_client_version_blocked = true;
      st.unsupported_client_version_message =
          "Client is below the supported minimum; verified installation repair is required.";
    }
    const Json extra{{"target_version", manifest.latest_version},
                     {"error_code", update_text_or_null(st.state.install_error_code)}};
    w_.host->append_update_log("automatic_retry_blocked",
                               "Same release download suppressed after deterministic Inno ownership refusal.", &extra);
    // No install follows on this path, so the start-up hold has to end here or the window would go
    // on waiting for one.
    w_.host->release_startup_update_hold("installation_repair_required");
    return;
  }
  std::string version = text::strip(manifest.latest_version);
  if (version.empty()) version = "unknown";
  // An absent version is logged as JSON null, so the field is present either way.
  const auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  if (decision.blocked) {
    w_.host->set_update_status(std::string_view("Ваша версия Flyvane слишком старая. Требуется обновление."));
    const Json extra{{"current_version", decision.current_version},
                     {"minimum_supported_version", opt(decision.minimum_supported_version)},
                     {"latest_version", opt(decision.latest_version)}};
    w_.host->append_update_log("update_required_below_minimum",
                               "Client version is below minimum supported version; startup update is required.",
                               &extra);
  } else {
    w_.host->set_update_status("Найдена новая версия Flyvane: " + version + ". Начинается загрузка обновления\u2026");
  }
  const Json extra{{"target_version", version}, {"required", decision.required}, {"below_minimum", decision.blocked}};
  w_.host->append_update_log("update_download_start",
                             "Startup auto-update handoff is starting; updater helper will download the package.",
                             &extra);
  // The manifest is not handed on: the install reads st.manifest, so the record must already hold
  // this release. With an empty record it would stop at the "No update is loaded yet" status
  // instead.
  _install_pending_update("startup_auto");
}

// Runs the hand-off in a fixed order: refusals and deferral, the updater command, the saved state,
// the wind-down, the launch, the close. Only the trigger "startup_auto" changes the course,
// through its own texts, the skipped flight test and the release of the start-up hold. Others,
// such as "exit_prompt", are just logged.
void UpdateInstallHandOff::_install_pending_update(std::string_view trigger) {
  UpdateCycleState& st = *w_.state;
  const bool startup_auto = trigger == "startup_auto";
  if (w_.host->private_qa_updates_disabled()) {
    w_.host->append_update_log("private_qa_source_pin", "Updater handoff blocked for source-pinned private QA.");
    // Released whatever the trigger, unlike the returns further down, which release the hold only
    // for a start-up install.
    w_.host->release_startup_update_hold("private_qa_source_pin");
    return;
  }
  if (!st.manifest) {
    w_.host->set_update_status(std::string_view("No update is loaded yet. Run Check Now first."));
    w_.host->append_update_log("install_skipped", "Install request ignored because no update manifest is loaded.");
    if (startup_auto) w_.host->release_startup_update_hold("install_skipped");
    return;
  }
  // A copy, because many host calls follow and v refers to a string inside it until the end. A
  // reference into the record would dangle if the record's manifest were replaced meanwhile.
  const core::UpdateManifest manifest = *st.manifest;
  const std::string& v = manifest.latest_version;
  {
    const Json extra{{"trigger", trigger}, {"required", manifest.required}};
    w_.host->append_update_log("update_install_requested", "Update install requested for " + v + ".", &extra);
  }
  // A requested install during a flight ends here, before a command is prepared or a state saved.
  // A start-up install passes without the flight test.
  if (!startup_auto && w_.host->update_flight_active()) {
    _mark_update_pending_on_exit(manifest, "Install request deferred because a flight session is active.");
    return;
  }
  // Prepared before anything is saved or stopped, so a failure needs only a status line and a log
  // entry, and the client carries on as it was.
  auto command = _prepare_updater_command(manifest);
  if (!command.ok()) {
    const Error& error = command.error();
    if (error.kind_name == UPDATER_NOT_FOUND_KIND) {
      w_.host->set_update_status(startup_auto ? error.message + " Требуется ручная переустановка Flyvane."
                                              : error.message);
      // The lookup is repeated to log where the updater was sought; if that fails too, the event
      // carries an empty object.
      auto lookup = updater_lookup_details(_updater_runtime());
      const Json extra = lookup.ok() ? *lookup : Json::object();
      w_.host->append_update_log("updater_binary_missing", error.message, &extra);
      if (startup_auto) w_.host->release_startup_update_hold("updater_missing");
    } else {
      w_.host->set_update_status((startup_auto
                                      ? "Не удалось установить обновление. Требуется ручная переустановка Flyvane: "
                                      : "Update failed to prepare: ") +
                                 error.message);
      w_.host->append_update_log("updater_launch_failed",
                                 "Could not prepare updater: " + error.kind_name + ": " + error.message);
      if (startup_auto) w_.host->release_startup_update_hold("updater_prepare_failed");
    }
    return;
  }

  const UpdaterRuntime runtime = _updater_runtime();
  const std::string current = core::strip_client_version_prefix(w_.context->app_version);
  // Built from a default state, not by editing st.state, so the error fields of an earlier attempt
  // are not carried into this one. The running version is recorded both as current and as last
  // known good.
  core::UpdateState ready;
  ready.status = "ready_to_install";
  ready.current_version = current;
  ready.target_version = manifest.latest_version;
  ready.last_known_good_version = current;
  ready.required = manifest.required;
  auto download_url = core::resolve_download_url(w_.host->update_settings().server_url, manifest.download_url);
  // A download address that cannot be resolved is recorded as an empty string and does not end the
  // hand-off here.
  ready.download_url = download_url.ok() ? *download_url : std::string();
  ready.expected_sha256 = manifest.sha256;
  ready.install_dir = runtime_bundle_dir(runtime).string();
  ready.notes = manifest.notes;
  st.state = ready;
  // The state must be on disk before the updater starts, since this process closes afterwards. A
  // failed save throws ahead of the wind-down, so nothing has been stopped and no updater runs
  // without its record.
  if (auto saved = core::save_update_state(w_.context->config_dir, st.state); !saved.ok()) {
    throw std::runtime_error(saved.error().kind_name + ": " + saved.error().message);
  }
  {
    const Json extra{{"current_version", current}, {"target_version", v}, {"install_dir", *ready.install_dir}};
    w_.host->append_update_log("last_known_good_recorded",
                               "Recorded last known good install metadata before launching updater.", &extra);
  }
  {
    const Json extra{{"target_version", v}, {"trigger", trigger}};
    w_.host->append_update_log("install_state_saved", "Update install state saved before launching updater.", &extra);
  }
  auto cwd = updater_launch_cwd(runtime);
  if (!cwd.ok()) throw std::runtime_error(cwd.error().kind_name + ": " + cwd.error().message);
  {
    // Logs just the first two words of the command; a one-word command gives an empty second
    // entry. Reading the first word relies on a successful preparation yielding at least one.
    const Json extra{{"command", Json::array({(*command)[0], command->size() > 1 ? (*command)[1] : std::string()})},
                     {"download_url", *ready.download_url},
                     {"cwd", cwd->string()}};
    w_.host->append_update_log("updater_launch_prepare", "Prepared updater handoff for version " + v + ".", &extra);
  }
  {
    const Json extra{{"target_version", v}};
    w_.host->append_update_log("install_requires_exit",
                               "Flyvane client will close so updater can install version " + v + ".", &extra);
  }
  w_.host->set_update_status(std::string_view("Обновление готово. Клиент будет перезапущен."));

  // Winding down, in order: connector, listeners, geometry, collectors, then the launch.
  w_.host->wind_down_for_updater(v);

  // From here on the window's work is already stopped, so a returned error and a thrown exception
  // are both gathered into one value. Either way the same recovery below runs, even if the log
  // call inside the block is what threw.
  std::optional<Error> failure;
  try {
    const Json extra{{"target_version", v}};
    w_.host->append_update_log("updater_launch_started",
                               "Launching updater for version " + v + " after connector shutdown request.", &extra);
    auto started = _launch_detached_process(*command, *cwd);
    if (started.ok()) {
      // The record keeps the child's handle, so it outlives this call.
      st.updater_process = *started;
    } else {
      failure = started.error();
    }
  } catch (...) {
    failure = Error{current_exception_bare_type_name(), current_exception_text()};
  }
  if (failure) {
    // The window stays open; what was stopped stays stopped, only the connector's
    // lifecycle may start one again by its own rules.
    const std::string error = failure->kind_name + ": " + failure->message;
    w_.host->resume_after_failed_updater_launch();
    // The state saved earlier still says "ready_to_install", so it is changed and saved again. The
    // error kept there includes the kind, while the status line below shows the message alone.
    st.state.status = "install_failed";
    st.state.install_error = error;
    (void)core::save_update_state(w_.context->config_dir, st.state);
    w_.host->append_update_log("updater_launch_failed", "Could not launch updater: " + error);
    w_.host->append_update_log("install_failed", "Could not launch updater: " + error);
    w_.host->set_update_status((startup_auto
                                    ? "Не удалось установить обновление. Требуется ручная переустановка Flyvane: "
                                    : "Update failed to start: ") +
                               failure->message);
    if (startup_auto) w_.host->release_startup_update_hold("updater_launch_failed");
    return;
  }
  // Reached only once the updater has started; each return above leaves the window open.
  w_.host->close_for_updater();
}

}  // namespace flyvane_v2::launcher
