// The update check cycle: the start-up check once per run, a check on request, one worker
// at a time over a settings snapshot; its delivery is applied on the Tk thread.
#include <filesystem>

#include "flyvane_v2/app/startup_trace.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/update/private_qa_updates.hpp"
#include "flyvane_v2/core/update/update_log.hpp"
#include "flyvane_v2/launcher/kit/periodic_task.hpp"
#include "flyvane_v2/launcher/update/startup_update_verification.hpp"
#include "flyvane_v2/launcher/update/update_cycle.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

// A requested check runs whatever the auto-update setting says and may be repeated in one session,
// but it still gives way to a check in progress.
void UpdateCheckCycle::_check_for_updates_now() { _start_update_check(true, false); }

void UpdateCheckCycle::_start_startup_update_check() {
  UpdateCycleState& st = *w_.state;
  if (st.startup_check_started) return;
  // Set before the check is tried, so a second call does nothing even when the first was turned
  // away or failed.
  st.startup_check_started = true;
  _start_update_check(false, true);
}

bool UpdateCheckCycle::_private_qa_updates_disabled() {
  const core::LauncherSettings settings = w_.host->update_settings();
  return core::private_qa_updates::disabled(w_.context->config_dir, runtime_bundle_dir(w_.host->updater_runtime()),
                                            settings.server_url);
}

void UpdateCheckCycle::_start_update_check(bool user_initiated, bool startup) {
  UpdateCycleState& st = *w_.state;
  // Comes before the other tests, so a disabled copy refuses requested checks as well. The
  // start-up hold is released here because no worker will run to release it later.
  if (_private_qa_updates_disabled()) {
    w_.host->append_update_log("private_qa_source_pin", "Updates disabled for this source-pinned private QA copy.");
    if (startup) w_.host->release_startup_update_hold("private_qa_source_pin");
    return;
  }
  const core::LauncherSettings settings = w_.host->update_settings();
  // The setting stops only checks that are neither requested nor made at start-up.
  if (!settings.auto_update_enabled && !user_initiated && !startup) return;
  if (startup && st.check_completed_this_session) return;
  if (st.check_in_progress) return;
  // Keeps a second worker from starting. The flag is cleared by _finish_update_check, or below
  // when the state cannot be saved.
  st.check_in_progress = true;
  const Json extra{{"channel", settings.update_channel}, {"server", settings.server_url}};
  w_.host->append_update_log("check_started", "Checking update manifest.", &extra);
  const std::string running = core::strip_client_version_prefix(w_.context->app_version);
  // The transition takes st.state by reference and may have changed it before failing; this copy
  // puts the memory state back.
  const core::UpdateState before = st.state;
  if (auto error = core::transition_update_state(w_.context->config_dir, st.state, "check_started", true,
                                                 [&](core::UpdateState& s) {
                                                   s.current_version = running;
                                                   s.recovery_message.reset();
                                                 })) {
    // The state cannot be recorded (a folder at its path reads as a corrupt state): the
    // client runs on without this check, and the update log says why.
    st.check_in_progress = false;
    st.state = before;
    const std::string message = "Update check not started: the update state could not be recorded (" +
                                error->describe() + ").";
    const Json reason{{"reason", error->describe()}};
    w_.host->append_update_log("check_failed", message, &reason);
    w_.host->set_update_status(message);
    if (startup) w_.host->release_startup_update_hold("check_failed");
    return;
  }
  _schedule_update_check_result_drain();

  // The worker reads only what it is given here: the settings snapshot and the context's
  // fixed version and folder; it touches the window only through the delivery function.
  core::UpdateCheckRequest request;
  request.base_url = settings.server_url;
  request.channel = settings.update_channel;
  request.platform = core::normalize_update_platform("");
  request.current_version = w_.context->app_version;
  request.allow_prerelease = settings.allow_prerelease;
  request.timeout_sec = 5.0;
  request.config_dir = std::filesystem::path(w_.context->config_dir);
  // An empty function means the real check; a caller may supply its own.
  auto run = w_.run_update_check;
  if (!run) run = [](const core::UpdateCheckRequest& r) { return core::check_for_updates(r); };
  auto deliver = w_.deliver;
  auto body = [request = std::move(request), run = std::move(run), deliver, user_initiated, startup]() mutable {
    // The worker only collects trace events; _finish_update_check writes them to the update log.
    // The list is shared because both the hook stored in the request and this body need it.
    auto trace = std::make_shared<std::vector<UpdateTraceRecord>>();
    request.trace_hook = [trace](std::string_view event, std::string_view message, const Json& extra) {
      trace->push_back(
          UpdateTraceRecord{std::string(event), std::string(message), extra.is_object() ? extra : Json::object()});
    };
    core::UpdateCheckResult result;
    // Whatever the check throws becomes an ordinary failed result, so a delivery still goes out.
    // Without one, check_in_progress would stay set and later checks would be turned away.
    try {
      result = run(request);
    } catch (...) {
      result = core::UpdateCheckResult{};
      result.error = current_error_text();
      result.error_kind = "failed";
    }
    if (deliver) deliver(UpdateCheckDelivery{std::move(result), user_initiated, startup, std::move(*trace)});
  };
  // Inline, the whole check and its delivery run on the calling thread before this returns.
  if (w_.run_update_check_inline) return body();
  // Daemon: a check still running when the window closes ends with the process; its
  // delivery is never applied.
  NamedThread worker("flyvane_v2_update_check", std::function<void()>(std::move(body)), /*daemon=*/true);
  (void)worker;
}

void UpdateCheckCycle::_schedule_update_check_result_drain() {
  UpdateCycleState& st = *w_.state;
  if (st.delivery_scheduled || !w_.tk || !w_.host->update_ui_alive()) return;
  // The timer can fire after this object is gone, so the callback captures no "this": it holds a
  // weak_ptr to alive_ and leaves the host alone once that has expired. The delay is in
  // milliseconds.
  st.delivery_scheduled = true;
  (void)w_.tk->after(50, [host = w_.host, alive = std::weak_ptr<const bool>(alive_)] {
    if (alive.expired()) return;
    if (host->update_ui_alive()) host->drain_update_check_results();
  });
}

// Applies one delivery: the worker's trace goes into the log first, then one outcome is chosen, in
// the order failed check, signed Setup needed, update available, below the minimum, up to date.
// Each branch fills the terminal_ variables, and close_records writes them at the end, whether the
// branch finished or threw. A new branch must set terminal_event, or the log reports a missing
// outcome.
void UpdateCheckCycle::_finish_update_check(const core::UpdateCheckResult& result, bool user_initiated, bool startup,
                                            const std::vector<UpdateTraceRecord>& trace_records) {
  UpdateCycleState& st = *w_.state;
  st.check_in_progress = false;
  // Set for a failed check too, so a later start-up check does not run in this session.
  st.check_completed_this_session = true;
  std::optional<std::string> terminal_event;
  std::string terminal_message;
  Json terminal_extra = Json::object();
  const std::string running = core::strip_client_version_prefix(w_.context->app_version);
  // Does nothing for a check that was not made at start-up.
  const auto release = [&](std::string_view outcome) {
    if (startup) w_.host->release_startup_update_hold(outcome);
  };
  const auto close_records = [&] {
    // Normal branches and the std::exception handler set an event, so this fallback serves other
    // exceptions thrown before an outcome was chosen.
    if (!terminal_event) {
      terminal_event = "check_failed";
      terminal_message = "Update check failed: missing terminal outcome.";
    }
    w_.host->append_update_log(*terminal_event, terminal_message, &terminal_extra);
    // Repeats the outcome's extras beside its name, so this closing record can be read alone.
    Json finished{{"terminal_event", *terminal_event}};
    for (const auto& [key, value] : terminal_extra.items()) finished[key] = value;
    w_.host->append_update_log("check_finished", "Update check finished.", &finished);
  };
  // A failed save throws, which skips the rest of the branch, including its release, install or
  // prompt.
  const auto must = [](std::optional<Error> error) {
    if (error) throw app::StartupError(error->kind_name, error->message);
  };
  try {
    try {
      for (const UpdateTraceRecord& record : trace_records) {
        w_.host->append_update_log(record.event, record.message, &record.extra);
      }
      // An ok result without a manifest or a decision counts as failed, because both are
      // dereferenced below.
      if (!result.ok || !result.manifest || !result.decision) {
        const bool timeout = result.error_kind.value_or("") == "timeout";
        terminal_event = timeout ? "check_timeout" : "check_failed";
        // An error text of "connection refused" gives "Update check failed: connection refused.";
        // an absent or empty one reads "unknown error".
        terminal_message = std::string(timeout ? "Update check timed out: " : "Update check failed: ") +
                           (update_text_filled(result.error) ? *result.error : "unknown error") + ".";
        w_.host->set_update_status(terminal_message);
        // Passes false for clear_error, unlike the other transitions in this function, because
        // this one records an error.
        must(core::transition_update_state(w_.context->config_dir, st.state, "idle", false,
                                           [&](core::UpdateState& s) { s.install_error = terminal_message; }));
        release(*terminal_event);
      } else {
        const core::UpdateDecision& decision = *result.decision;
        st.manifest = *result.manifest;
        // The decision's verdict replaces the manifest's own flag, so the install and prompt calls
        // below receive the decided value.
        st.manifest->required = decision.required;
        // Written on each successful check, so one that is no longer blocked clears an earlier
        // block and its text.
        st.unsupported_client_version_blocked = decision.blocked;
        st.unsupported_client_version_message =
            decision.blocked ? "Ваша версия Flyvane слишком старая. Требуется обновление." : "";
        w_.host->refresh_update_ui();
        const core::UpdateManifest manifest = *st.manifest;
        terminal_extra = Json{{"latest_version", manifest.latest_version}};
        const auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
        // Tested before update_available, so a blocked client with a signed statement is sent to
        // Setup even when an update is on offer. The pending fields are cleared for the same
        // reason.
        if (decision.blocked && update_text_filled(manifest.signed_statement)) {
          st.update_available = false;
          st.pending_update_version.reset();
          const std::string setup_url = manifest.bootstrap_installer_url.value_or("");
          terminal_event = "signed_bootstrap_required";
          terminal_message =
              "This client needs the authenticated Setup path. Close Flyvane and install the signed release Setup: " +
              setup_url;
          w_.host->set_update_status(terminal_message);
          // This record carries the minimum version; close_records logs the same event again with
          // the latest version.
          const Json extra{{"minimum_supported_version", opt(decision.minimum_supported_version)}};
          w_.host->append_update_log("signed_bootstrap_required", terminal_message, &extra);
          // During a flight no notice is shown; the status text and the log still carry the
          // message.
          if (user_initiated && !w_.host->update_flight_active())
            w_.host->show_update_notice("Flyvane Setup required", terminal_message);
          release("signed_bootstrap_required");
        } else if (decision.update_available) {
          st.update_available = true;
          // A version made only of blanks becomes "no pending version" rather than an empty text.
          const std::string trimmed = text::strip(manifest.latest_version);
          st.pending_update_version = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
          // Saved before any install or prompt, so neither starts without a recorded target.
          must(core::transition_update_state(w_.context->config_dir, st.state, "update_found", true,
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
          // The start-up path goes straight to the host's install, and this branch does not
          // release the hold itself.
          if (startup && !user_initiated) {
            w_.host->start_startup_auto_update_install(manifest, decision);
          } else if (w_.host->update_flight_active()) {
            // An active flight is not interrupted: the update is marked for exit, and the log
            // notes whether installing on exit is switched on.
            w_.host->mark_update_pending_on_exit(manifest,
                                                 "Update install deferred because a flight session is active.");
            const Json extra{{"target_version", manifest.latest_version},
                             {"auto_install_on_exit", w_.host->update_settings().install_updates_on_exit}};
            w_.host->append_update_log("install_deferred",
                                       "Update install deferred because a flight session is active.", &extra);
          } else {
            w_.host->maybe_show_startup_update_prompt(manifest, user_initiated);
          }
        } else if (decision.blocked) {
          // Reached when the client is blocked but has neither a signed statement nor an available
          // update to act on.
          terminal_event = "update_required_below_minimum";
          terminal_message = st.unsupported_client_version_message;
          terminal_extra = Json{{"current_version", decision.current_version},
                                {"minimum_supported_version", opt(decision.minimum_supported_version)},
                                {"latest_version", opt(decision.latest_version)}};
          w_.host->set_update_status(st.unsupported_client_version_message);
          // The hold stays: a client below the minimum starts no simulator source this run.
        } else {
          terminal_event = "no_update";
          terminal_message = "Client is already up to date.";
          // An earlier check in this run may have found an update; clearing these fields and the
          // saved target withdraws it.
          st.update_available = false;
          st.pending_update_version.reset();
          must(core::transition_update_state(w_.context->config_dir, st.state, "idle", true, [&](core::UpdateState& s) {
            s.current_version = running;
            s.target_version.reset();
            s.required = false;
            s.recovery_message.reset();
          }));
          release("no_update");
        }
      }
    } catch (const std::exception&) {
      // Replaces an outcome that a branch had set before it threw. terminal_extra is kept, so the
      // failure record may still name the latest version.
      terminal_event = "check_failed";
      terminal_message = "Update check failed: " + current_error_text() + ".";
      w_.host->set_update_status(terminal_message);
      release("check_failed");
    }
  } catch (...) {
    // Also catches what the handler above throws, so the two closing records are written before
    // the exception goes on to the caller.
    close_records();
    throw;
  }
  close_records();
}

}  // namespace flyvane_v2::launcher
