// The start-up update decision: simulator and connector start-up stay held until it is
// taken, then the selected telemetry source is activated once.
#include <unistd.h>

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
  const std::string running = core::strip_client_version_prefix(context_.app_version);
  if (!update_manifest_) {
    vars_.update_version_var.set("Current: " + running);
    vars_.update_status_var.set(_describe_update_state_message(update_state_));
    vars_.update_notes_var.set(std::string_view("No release notes."));
    return;
  }
  const core::UpdateManifest& manifest = *update_manifest_;
  vars_.update_version_var.set("Current: " + running + " | Latest: " + manifest.latest_version + " | " +
                               (manifest.required ? "required" : "optional"));
  vars_.update_status_var.set("Channel " + manifest.channel + " | Platform " + manifest.platform + " | Published " +
                              (update_text_filled(manifest.published_at) ? *manifest.published_at : "-"));
  std::string notes;
  for (std::size_t i = 0; i < manifest.notes.size() && i < 4; ++i) notes += (i ? " | " : "") + manifest.notes[i];
  vars_.update_notes_var.set("Notes: " + (manifest.notes.empty() ? std::string("No release notes.") : notes));
}

void CockpitLauncherUI::_startup_update_verification() {
  update_state_ = startup_update_verification(
      StartupUpdateContext{context_.config_dir, context_.app_version, context_.client_version},
      [this](std::string_view event, std::string_view message, const Json* extra) {
        _append_update_log(event, message, extra);
      });
  _refresh_update_ui();
}

void CockpitLauncherUI::_check_for_updates_now() { _start_update_check(true, false); }

void CockpitLauncherUI::_start_startup_update_check() {
  if (startup_update_check_started_) return;
  startup_update_check_started_ = true;
  _start_update_check(false, true);
}

bool CockpitLauncherUI::_private_qa_updates_disabled() {
  const core::LauncherSettings settings = _collect_settings_from_vars();
  return core::private_qa_updates::disabled(context_.config_dir, runtime_bundle_dir(_updater_runtime()),
                                            settings.server_url);
}

bool CockpitLauncherUI::_update_flight_active() const {
  return flight_running_ || (session_runtime_ && session_runtime_->session_active);
}

void CockpitLauncherUI::_start_update_check(bool user_initiated, bool startup) {
  if (_private_qa_updates_disabled()) {
    _append_update_log("private_qa_source_pin", "Updates disabled for this source-pinned private QA copy.");
    if (startup) _release_startup_update_connector_suppression("private_qa_source_pin");
    return;
  }
  const core::LauncherSettings settings = _collect_settings_from_vars();
  if (!settings.auto_update_enabled && !user_initiated && !startup) return;
  if (startup && update_check_completed_this_session_) return;
  if (update_check_in_progress_) return;
  update_check_in_progress_ = true;
  const Json extra{{"channel", settings.update_channel}, {"server", settings.server_url}};
  _append_update_log("check_started", "Checking update manifest.", &extra);
  const std::string running = core::strip_client_version_prefix(context_.app_version);
  if (auto error = core::transition_update_state(context_.config_dir, update_state_, "check_started", true,
                                                 [&](core::UpdateState& s) {
                                                   s.current_version = running;
                                                   s.recovery_message.reset();
                                                 })) {
    update_check_in_progress_ = false;
    throw app::StartupError(error->kind_name, error->message);
  }
  _schedule_update_check_result_drain();

  // The worker reads only what it is given here: the settings snapshot and the context's
  // fixed version and folder; it touches the window only through the queue.
  core::UpdateCheckRequest request;
  request.base_url = settings.server_url;
  request.channel = settings.update_channel;
  request.platform = core::normalize_update_platform("");
  request.current_version = context_.app_version;
  request.allow_prerelease = settings.allow_prerelease;
  request.timeout_sec = 5.0;
  request.config_dir = std::filesystem::path(context_.config_dir);
  auto run = collaborators_.run_update_check;
  if (!run) run = [](const core::UpdateCheckRequest& r) { return core::check_for_updates(r); };
  auto queue = pending_update_check_results_;
  auto body = [request = std::move(request), run = std::move(run), queue, user_initiated, startup]() mutable {
        auto trace = std::make_shared<std::vector<UpdateTraceRecord>>();
        request.trace_hook = [trace](std::string_view event, std::string_view message, const Json& extra) {
          trace->push_back(UpdateTraceRecord{std::string(event), std::string(message),
                                             extra.is_object() ? extra : Json::object()});
        };
        core::UpdateCheckResult result;
        try {
          result = run(request);
        } catch (...) {
          result = core::UpdateCheckResult{};
          result.error = current_error_text();
          result.error_kind = "failed";
        }
        (void)queue->push(UpdateCheckDelivery{std::move(result), user_initiated, startup, std::move(*trace)});
  };
  if (collaborators_.run_update_check_inline) return body();
  // Daemon: a check still running when the window closes ends with the process; its
  // delivery is never applied.
  NamedThread worker("flyvane_v2_update_check", std::function<void()>(std::move(body)), /*daemon=*/true);
  (void)worker;
}

void CockpitLauncherUI::_schedule_update_check_result_drain() {
  if (update_check_delivery_scheduled_ || !ui_alive()) return;
  update_check_delivery_scheduled_ = true;
  (void)root_->after(50, [this] {
    if (ui_alive()) _drain_update_check_results();
  });
}

void CockpitLauncherUI::_finish_update_check(const core::UpdateCheckResult& result, bool user_initiated, bool startup,
                                             const std::vector<UpdateTraceRecord>& trace_records) {
  update_check_in_progress_ = false;
  update_check_completed_this_session_ = true;
  std::optional<std::string> terminal_event;
  std::string terminal_message;
  Json terminal_extra = Json::object();
  const std::string running = core::strip_client_version_prefix(context_.app_version);
  const auto release = [&](std::string_view outcome) {
    if (startup) _release_startup_update_connector_suppression(outcome);
  };
  const auto close_records = [&] {
    if (!terminal_event) {
      terminal_event = "check_failed";
      terminal_message = "Update check failed: missing terminal outcome.";
    }
    _append_update_log(*terminal_event, terminal_message, &terminal_extra);
    Json finished{{"terminal_event", *terminal_event}};
    for (const auto& [key, value] : terminal_extra.items()) finished[key] = value;
    _append_update_log("check_finished", "Update check finished.", &finished);
  };
  const auto must = [](std::optional<Error> error) {
    if (error) throw app::StartupError(error->kind_name, error->message);
  };
  try {
    try {
      for (const UpdateTraceRecord& record : trace_records) {
        _append_update_log(record.event, record.message, &record.extra);
      }
      if (!result.ok || !result.manifest || !result.decision) {
        const bool timeout = result.error_kind.value_or("") == "timeout";
        terminal_event = timeout ? "check_timeout" : "check_failed";
        terminal_message = std::string(timeout ? "Update check timed out: " : "Update check failed: ") +
                           (update_text_filled(result.error) ? *result.error : "unknown error") + ".";
        vars_.update_status_var.set(terminal_message);
        must(core::transition_update_state(context_.config_dir, update_state_, "idle", false,
                                           [&](core::UpdateState& s) { s.install_error = terminal_message; }));
        release(*terminal_event);
      } else {
        const core::UpdateDecision& decision = *result.decision;
        update_manifest_ = *result.manifest;
        update_manifest_->required = decision.required;
        unsupported_client_version_blocked_ = decision.blocked;
        unsupported_client_version_message_ =
            decision.blocked ? "Ваша версия Flyvane слишком старая. Требуется обновление." : "";
        _refresh_update_ui();
        const core::UpdateManifest manifest = *update_manifest_;
        terminal_extra = Json{{"latest_version", manifest.latest_version}};
        const auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
        if (decision.blocked && update_text_filled(manifest.signed_statement)) {
          update_available_ = false;
          pending_update_version_.reset();
          const std::string setup_url = manifest.bootstrap_installer_url.value_or("");
          terminal_event = "signed_bootstrap_required";
          terminal_message =
              "This client needs the authenticated Setup path. Close Flyvane and install the signed release Setup: " +
              setup_url;
          vars_.update_status_var.set(terminal_message);
          const Json extra{{"minimum_supported_version", opt(decision.minimum_supported_version)}};
          _append_update_log("signed_bootstrap_required", terminal_message, &extra);
          if (user_initiated && !_update_flight_active()) _show_update_notice("Flyvane Setup required", terminal_message);
          release("signed_bootstrap_required");
        } else if (decision.update_available) {
          update_available_ = true;
          const std::string trimmed = text::strip(manifest.latest_version);
          pending_update_version_ = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
          must(core::transition_update_state(context_.config_dir, update_state_, "update_found", true,
                                             [&](core::UpdateState& s) {
                                               s.current_version = running;
                                               s.target_version = manifest.latest_version;
                                               s.required = decision.required;
                                               s.download_url = manifest.download_url;
                                               s.notes = manifest.notes;
                                               s.recovery_message.reset();
                                             }));
          const std::string kind = decision.required ? "Required" : "Optional";
          terminal_event = "update_found";
          terminal_message = kind + " update " + manifest.latest_version + " is available.";
          terminal_extra["minimum_supported_version"] = manifest.minimum_supported_version;
          if (startup && !user_initiated) {
            _start_startup_auto_update_install(manifest, decision);
          } else if (_update_flight_active()) {
            _mark_update_pending_on_exit(manifest, "Update install deferred because a flight session is active.");
            const Json extra{{"target_version", manifest.latest_version},
                             {"auto_install_on_exit", _collect_settings_from_vars().install_updates_on_exit}};
            _append_update_log("install_deferred", "Update install deferred because a flight session is active.",
                               &extra);
          } else {
            _maybe_show_startup_update_prompt(manifest, user_initiated);
          }
        } else if (decision.blocked) {
          terminal_event = "update_required_below_minimum";
          terminal_message = unsupported_client_version_message_;
          terminal_extra = Json{{"current_version", decision.current_version},
                                {"minimum_supported_version", opt(decision.minimum_supported_version)},
                                {"latest_version", opt(decision.latest_version)}};
          vars_.update_status_var.set(unsupported_client_version_message_);
          // The hold stays: a client below the minimum starts no simulator source this run.
        } else {
          terminal_event = "no_update";
          terminal_message = "Client is already up to date.";
          update_available_ = false;
          pending_update_version_.reset();
          must(core::transition_update_state(context_.config_dir, update_state_, "idle", true,
                                             [&](core::UpdateState& s) {
                                               s.current_version = running;
                                               s.target_version.reset();
                                               s.required = false;
                                               s.recovery_message.reset();
                                             }));
          release("no_update");
        }
      }
    } catch (const std::exception&) {
      terminal_event = "check_failed";
      terminal_message = "Update check failed: " + current_error_text() + ".";
      vars_.update_status_var.set(terminal_message);
      release("check_failed");
    }
  } catch (...) {
    close_records();
    throw;
  }
  close_records();
}

UpdaterRuntime CockpitLauncherUI::_updater_runtime() const {
  if (!collaborators_.updater_runtime) return current_updater_runtime(context_.config_dir);
  UpdaterRuntime runtime = *collaborators_.updater_runtime;
  runtime.config_dir = context_.config_dir;
  return runtime;
}

Result<std::vector<std::string>> CockpitLauncherUI::_prepare_updater_command(const core::UpdateManifest& manifest) {
  UpdaterCommandInputs inputs;
  inputs.app_version = context_.app_version;
  inputs.server_url = _collect_settings_from_vars().server_url;
  inputs.wait_pid = ::getpid();
  inputs.log_lookup = [this](const Json& lookup) {
    _append_update_log("updater_lookup", "Resolved updater lookup for current runtime.", &lookup);
  };
  return prepare_updater_command(_updater_runtime(), manifest, inputs);
}

Result<std::shared_ptr<platform::ChildProcess>> CockpitLauncherUI::_launch_detached_process(
    const std::vector<std::string>& command, const std::filesystem::path& cwd) {
  return launch_detached_process(command, cwd);
}

void CockpitLauncherUI::_mark_update_pending_on_exit(const core::UpdateManifest& manifest, std::string_view reason) {
  deferred_update_install_ = true;
  update_available_ = true;
  const std::string trimmed = text::strip(manifest.latest_version);
  pending_update_version_ = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  vars_.update_status_var.set("Update " + manifest.latest_version + " postponed until flight ends.");
  const Json extra{{"target_version", manifest.latest_version}};
  _append_update_log("active_flight_blocked", reason, &extra);
  _append_update_log("update_marked_pending_on_exit", "Update marked for deferred install after the current flight.",
                     &extra);
}

void CockpitLauncherUI::_start_startup_auto_update_install(const core::UpdateManifest& manifest,
                                                           const core::UpdateDecision& decision) {
  if (core::automatic_update_retry_blocked(update_state_, manifest)) {
    vars_.update_status_var.set(
        std::string_view("Автообновление остановлено после ошибки установки. Нужен проверенный полный Setup."));
    if (decision.blocked) {
      unsupported_client_version_blocked_ = true;
      unsupported_client_version_message_ = "Client is below the supported minimum; verified installation repair is required.";
    }
    const Json extra{{"target_version", manifest.latest_version},
                     {"error_code", update_text_or_null(update_state_.install_error_code)}};
    _append_update_log("automatic_retry_blocked",
                       "Same release download suppressed after deterministic Inno ownership refusal.", &extra);
    _release_startup_update_connector_suppression("installation_repair_required");
    return;
  }
  std::string version = text::strip(manifest.latest_version);
  if (version.empty()) version = "unknown";
  const auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  if (decision.blocked) {
    vars_.update_status_var.set(std::string_view("Ваша версия Flyvane слишком старая. Требуется обновление."));
    const Json extra{{"current_version", decision.current_version},
                     {"minimum_supported_version", opt(decision.minimum_supported_version)},
                     {"latest_version", opt(decision.latest_version)}};
    _append_update_log("update_required_below_minimum",
                       "Client version is below minimum supported version; startup update is required.", &extra);
  } else {
    vars_.update_status_var.set("Найдена новая версия Flyvane: " + version + ". Начинается загрузка обновления\u2026");
  }
  const Json extra{{"target_version", version}, {"required", decision.required}, {"below_minimum", decision.blocked}};
  _append_update_log("update_download_start",
                     "Startup auto-update handoff is starting; updater helper will download the package.", &extra);
  _install_pending_update("startup_auto");
}

void CockpitLauncherUI::_install_pending_update(std::string_view trigger) {
  const bool startup_auto = trigger == "startup_auto";
  if (_private_qa_updates_disabled()) {
    _append_update_log("private_qa_source_pin", "Updater handoff blocked for source-pinned private QA.");
    _release_startup_update_connector_suppression("private_qa_source_pin");
    return;
  }
  if (!update_manifest_) {
    vars_.update_status_var.set(std::string_view("No update is loaded yet. Run Check Now first."));
    _append_update_log("install_skipped", "Install request ignored because no update manifest is loaded.");
    if (startup_auto) _release_startup_update_connector_suppression("install_skipped");
    return;
  }
  const core::UpdateManifest manifest = *update_manifest_;
  const std::string& v = manifest.latest_version;
  {
    const Json extra{{"trigger", trigger}, {"required", manifest.required}};
    _append_update_log("update_install_requested", "Update install requested for " + v + ".", &extra);
  }
  if (!startup_auto && _update_flight_active()) {
    _mark_update_pending_on_exit(manifest, "Install request deferred because a flight session is active.");
    return;
  }
  auto command = _prepare_updater_command(manifest);
  if (!command.ok()) {
    const Error& error = command.error();
    if (error.kind_name == UPDATER_NOT_FOUND_KIND) {
      vars_.update_status_var.set(startup_auto ? error.message + " Требуется ручная переустановка Flyvane."
                                               : error.message);
      auto lookup = updater_lookup_details(_updater_runtime());
      const Json extra = lookup.ok() ? *lookup : Json::object();
      _append_update_log("updater_binary_missing", error.message, &extra);
      if (startup_auto) _release_startup_update_connector_suppression("updater_missing");
    } else {
      vars_.update_status_var.set(
          (startup_auto ? "Не удалось установить обновление. Требуется ручная переустановка Flyvane: "
                        : "Update failed to prepare: ") +
          error.message);
      _append_update_log("updater_launch_failed", "Could not prepare updater: " + error.kind_name + ": " + error.message);
      if (startup_auto) _release_startup_update_connector_suppression("updater_prepare_failed");
    }
    return;
  }

  const UpdaterRuntime runtime = _updater_runtime();
  const std::string current = core::strip_client_version_prefix(context_.app_version);
  core::UpdateState ready;
  ready.status = "ready_to_install";
  ready.current_version = current;
  ready.target_version = manifest.latest_version;
  ready.last_known_good_version = current;
  ready.required = manifest.required;
  auto download_url = core::resolve_download_url(_collect_settings_from_vars().server_url, manifest.download_url);
  ready.download_url = download_url.ok() ? *download_url : std::string();
  ready.expected_sha256 = manifest.sha256;
  ready.install_dir = runtime_bundle_dir(runtime).string();
  ready.notes = manifest.notes;
  update_state_ = ready;
  if (auto saved = core::save_update_state(context_.config_dir, update_state_); !saved.ok()) {
    throw std::runtime_error(saved.error().kind_name + ": " + saved.error().message);
  }
  {
    const Json extra{{"current_version", current}, {"target_version", v}, {"install_dir", *ready.install_dir}};
    _append_update_log("last_known_good_recorded",
                       "Recorded last known good install metadata before launching updater.", &extra);
  }
  {
    const Json extra{{"target_version", v}, {"trigger", trigger}};
    _append_update_log("install_state_saved", "Update install state saved before launching updater.", &extra);
  }
  auto cwd = updater_launch_cwd(runtime);
  if (!cwd.ok()) throw std::runtime_error(cwd.error().kind_name + ": " + cwd.error().message);
  {
    const Json extra{{"command", Json::array({(*command)[0], command->size() > 1 ? (*command)[1] : std::string()})},
                     {"download_url", *ready.download_url},
                     {"cwd", cwd->string()}};
    _append_update_log("updater_launch_prepare", "Prepared updater handoff for version " + v + ".", &extra);
  }
  {
    const Json extra{{"target_version", v}};
    _append_update_log("install_requires_exit", "Flyvane client will close so updater can install version " + v + ".",
                       &extra);
  }
  vars_.update_status_var.set(std::string_view("Обновление готово. Клиент будет перезапущен."));

  // Winding down, in order: connector, listeners, geometry, collectors, then the launch.
  msfs_connector_manager_->set_lifecycle_paused(true);
  if (!_stop_msfs_connector_for_update()) {
    const Json extra{{"target_version", v}};
    _append_update_log("connector_shutdown_launcher_failed",
                       "Launcher could not request managed connector shutdown; updater fallback will revalidate it.",
                       &extra);
  }
  (void)_quiesce_msfs_connector_launch();
  _stop_msfs_listener(true);
  if (xplane_udp_listener_) _stop_xplane_listener(true);
  _persist_window_geometry();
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
  _stop_pilot_chat();

  std::optional<Error> failure;
  try {
    const Json extra{{"target_version", v}};
    _append_update_log("updater_launch_started",
                       "Launching updater for version " + v + " after connector shutdown request.", &extra);
    auto started = _launch_detached_process(*command, *cwd);
    if (started.ok()) {
      updater_process_ = *started;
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
    msfs_connector_manager_->set_lifecycle_paused(false);
    update_state_.status = "install_failed";
    update_state_.install_error = error;
    (void)core::save_update_state(context_.config_dir, update_state_);
    _append_update_log("updater_launch_failed", "Could not launch updater: " + error);
    _append_update_log("install_failed", "Could not launch updater: " + error);
    vars_.update_status_var.set(
        (startup_auto ? "Не удалось установить обновление. Требуется ручная переустановка Flyvane: "
                      : "Update failed to start: ") +
        failure->message);
    if (startup_auto) _release_startup_update_connector_suppression("updater_launch_failed");
    return;
  }
  // Each live NAV/FMA evidence recorder closes on its own thread (bounded, not waited for here).
  _start_nav_evidence_shutdown();
  _restore_native_window_shell();
  close_window();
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
