// The update room: the window's update texts and log, the start-up verification, the tick's
// drain of the check's deliveries, the room as the host of its check cycle and hand-off, and
// the update prompts.
#include "flyvane_v2/launcher/update/update_window.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/update/update_log.hpp"
#include "flyvane_v2/launcher/update/startup_update_verification.hpp"

namespace flyvane_v2::launcher {

namespace {

// The idle path and the full path of the drain both report under this one name, so their timings
// land in the same periodic task.
constexpr std::string_view UPDATE_DRAIN_TASK_NAME = "runtime_tick.drain_update_check_results";

}  // namespace

// The initializers lean on the declaration order in the class: update_ and the queue come before
// check_cycle_ and install_handoff_, so the queue pointer the lambda copies already exists. Moving
// the queue below check_cycle_ would hand the worker a null one. Both helpers get the address of
// the same update_ and this room as their host, so a change one of them makes to the state is seen
// by the other. The hand-off gets no check runner and no delivery callback.
UpdateWindow::UpdateWindow(UpdateWindowContext context, UpdateVariables vars)
    : context_(std::move(context)),
      vars_(vars),
      check_cycle_(UpdateCycleWiring{context_.app, context_.tk, &update_, this, context_.run_update_check,
                                     context_.run_update_check_inline, context_.updater_runtime,
                                     // The worker may deliver after the window has gone: the
                                     // queue is shared with it.
                                     [queue = pending_update_check_results_](UpdateCheckDelivery delivery) {
                                       (void)queue->push(std::move(delivery));
                                     }}),
      install_handoff_(UpdateCycleWiring{context_.app, context_.tk, &update_, this, nullptr, false,
                                         context_.updater_runtime, nullptr}) {
  // The helpers hold a pointer to update_, not a copy, so loading the state after they are built
  // still reaches them.
  update_.state = core::load_update_state(context_.app->config_dir);
}

// `extra` goes to the update log alone; the panel line carries just the message. The panel
// callback is optional, and a failed write to the update log does not keep the line from the
// panel.
void UpdateWindow::_append_update_log(std::string_view event, std::string_view message, const Json* extra) {
  // The update log is a diagnostic: a line it cannot take never stops the window.
  (void)core::append_update_log(context_.app->config_dir, event, message, extra);
  if (context_.append_log) context_.append_log("Update | " + std::string(message));
}

std::string UpdateWindow::_describe_update_state_message(const core::UpdateState& state) {
  const auto or_else = [](const std::optional<std::string>& text, std::string_view fallback) {
    return update_text_filled(text) ? *text : std::string(fallback);
  };
  if (state.status == "verification_failed" && update_text_filled(state.install_error)) return *state.install_error;
  // These two statuses need no stored text: a missing recovery message is replaced by a fixed
  // sentence, so they cannot fall through to "No update check yet."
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

// Rewrites all three card texts together, from the manifest when there is one and from the saved
// state otherwise. Running 1.4.0 against a required 1.5.0 gives "Current: 1.4.0 | Latest: 1.5.0 |
// required". A status set through _set_update_status is overwritten by the next call.
void UpdateWindow::_refresh_update_ui() {
  const std::string running = core::strip_client_version_prefix(context_.app->app_version);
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
  // At most four notes are shown, and the separator goes before each one but the first: six notes
  // a to f become "a | b | c | d".
  std::string notes;
  for (std::size_t i = 0; i < manifest.notes.size() && i < 4; ++i) notes += (i ? " | " : "") + manifest.notes[i];
  vars_.update_notes_var.set("Notes: " + (manifest.notes.empty() ? std::string("No release notes.") : notes));
}

// The returned state replaces the one the constructor loaded, and the refresh must follow, since
// without a manifest the status text is derived from that state.
void UpdateWindow::_startup_update_verification() {
  update_.state = startup_update_verification(
      StartupUpdateContext{context_.app->config_dir, context_.app->app_version, context_.app->client_version},
      [this](std::string_view event, std::string_view message, const Json* extra) {
        _append_update_log(event, message, extra);
      });
  _refresh_update_ui();
}

bool UpdateWindow::_update_flight_active() const { return context_.flight_active(); }

// ---- the check cycle

void UpdateWindow::_check_for_updates_now() { check_cycle_._check_for_updates_now(); }

void UpdateWindow::_start_startup_update_check() { check_cycle_._start_startup_update_check(); }

void UpdateWindow::_finish_update_check(const core::UpdateCheckResult& result, bool user_initiated, bool startup,
                                        const std::vector<UpdateTraceRecord>& trace_records) {
  check_cycle_._finish_update_check(result, user_initiated, startup, trace_records);
}

// Applies what the worker has queued. It runs from the tick and also through the host call
// drain_update_check_results, so it must cope with an empty queue.
void UpdateWindow::_drain_update_check_results() {
  const std::size_t queue_before = pending_update_check_results_->size();
  // Every drain clears the mark first, whichever way it was started.
  update_.delivery_scheduled = false;
  // An empty queue alone is not enough to leave early: while a check is in progress the full path
  // has to run, because it schedules the next drain.
  if (queue_before == 0 && !update_.check_in_progress) {
    // The tick's case every 500 ms: nothing to apply and no worker to wait for, found before
    // any record is built. The details are the same each time (read, never written).
    static Json idle_details{{"queue_size_before", 0}, {"delivered", 0}};
    context_.run_periodic_task(UPDATE_DRAIN_TASK_NAME, [] {}, &idle_details);
    return;
  }
  // `delivered` steers the rescheduling, while `extra` carries the same fact as a count for the
  // task record. The callback updates both by reference, so they have to outlive the
  // run_periodic_task call.
  bool delivered = false;
  Json extra{{"queue_size_before", queue_before}, {"delivered", 0}};
  context_.run_periodic_task(
      UPDATE_DRAIN_TASK_NAME,
      [&] {
        // One drain can apply several results in queue order; two waiting deliveries end with
        // "delivered" at 2. A worker may push after queue_size_before was read, so the two numbers
        // can differ.
        for (UpdateCheckDelivery& delivery : pending_update_check_results_->drain()) {
          delivered = true;
          extra["delivered"] = extra["delivered"].get<std::int64_t>() + 1;
          _finish_update_check(delivery.result, delivery.user_initiated, delivery.startup, delivery.trace_records);
        }
        // Tested after the deliveries are applied, because finishing a check may change
        // check_in_progress. A drain that delivered something schedules no further one here.
        if (update_.check_in_progress && !delivered) check_cycle_._schedule_update_check_result_drain();
      },
      &extra);
}

// ---- the install hand-off

void UpdateWindow::_install_pending_update(std::string_view trigger) { install_handoff_._install_pending_update(trigger); }

// Built on the first call, which is also when context_.kit() is asked for the window's kit. The
// callbacks capture this room; update_prompts_ is the last member declared, so it is destroyed
// first, while the context and state they use still exist.
UpdatePrompts& UpdateWindow::_update_prompts() {
  if (update_prompts_) return *update_prompts_;
  update_prompts_ = std::make_unique<UpdatePrompts>(UpdatePromptWiring{
      context_.tk, &context_.kit(), context_.dialogs,
      UpdatePromptContext{
          .update_flight_active = [this] { return _update_flight_active(); },
          .update_manifest = [this]() -> const core::UpdateManifest* {
            // The pointer leads into update_.manifest and holds until that manifest is replaced or
            // reset. The prompts ask through this callback each time instead of keeping a copy.
            const auto& manifest = _update_manifest();
            return manifest ? &*manifest : nullptr;
          },
          .install_pending_update = [this](std::string_view trigger) { _install_pending_update(trigger); },
          .append_update_log = [this](std::string_view event,
                                      std::string_view message) { _append_update_log(event, message); },
          .finalize_close_without_update = [this] { context_.finalize_close_without_update(); },
          .defer_update_install = [this] { _defer_update_install(); },
          .set_update_status = [this](std::string_view text) { _set_update_status(text); },
      }});
  return *update_prompts_;
}

// ---- as the host of the check cycle and the hand-off

core::LauncherSettings UpdateWindow::update_settings() { return context_.collect_settings(); }

void UpdateWindow::append_update_log(std::string_view event, std::string_view message, const Json* extra) {
  _append_update_log(event, message, extra);
}

void UpdateWindow::set_update_status(std::string_view text) { _set_update_status(text); }

void UpdateWindow::refresh_update_ui() { _refresh_update_ui(); }

bool UpdateWindow::update_flight_active() const { return _update_flight_active(); }

bool UpdateWindow::update_ui_alive() const { return context_.ui_alive(); }

void UpdateWindow::release_startup_update_hold(std::string_view outcome) { context_.release_startup_hold(outcome); }

// Even a plain notice goes through _update_prompts(), so the first one also builds the prompts
// object.
void UpdateWindow::show_update_notice(const std::string& title, const std::string& message) {
  _update_prompts()._show_update_notice(title, message);
}

void UpdateWindow::maybe_show_startup_update_prompt(const core::UpdateManifest& manifest, bool user_initiated) {
  _update_prompts()._maybe_show_startup_update_prompt(manifest, user_initiated);
}

void UpdateWindow::drain_update_check_results() { _drain_update_check_results(); }

void UpdateWindow::start_startup_auto_update_install(const core::UpdateManifest& manifest,
                                                     const core::UpdateDecision& decision) {
  install_handoff_._start_startup_auto_update_install(manifest, decision);
}

void UpdateWindow::mark_update_pending_on_exit(const core::UpdateManifest& manifest, std::string_view reason) {
  install_handoff_._mark_update_pending_on_exit(manifest, reason);
}

bool UpdateWindow::private_qa_updates_disabled() { return check_cycle_._private_qa_updates_disabled(); }

// Answered by the hand-off, although the check cycle was wired with the same
// context_.updater_runtime, so the host has one source for it.
UpdaterRuntime UpdateWindow::updater_runtime() const { return install_handoff_._updater_runtime(); }

void UpdateWindow::wind_down_for_updater(std::string_view target_version) {
  context_.wind_down_for_updater(target_version);
}

void UpdateWindow::resume_after_failed_updater_launch() { context_.resume_after_failed_updater_launch(); }

void UpdateWindow::close_for_updater() { context_.close_for_updater(); }

}  // namespace flyvane_v2::launcher
