/*
 * Runs a SimBrief fetch from request to applied result. The attach from the UI and the capture
 * before a Start both enter _start_simbrief_fetch, which claims the single in-flight slot under
 * the fetch lock, takes a snapshot and leaves the network call to a worker. The outcome comes back
 * through schedule_on_ui_thread to _complete_simbrief_fetch, which drops stale results, updates
 * the plans, frees the slot, redraws the status and resumes a waiting Start. The fetch lock covers
 * the slot's record; the mutex in Shared covers the component's lifetime.
 */
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"

#include <system_error>
#include <utility>

#include "flyvane_v2/core/simbrief/simbrief_payload.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::launcher {

namespace {

constexpr std::string_view CAPTURING_TEXT = "Capturing SimBrief OFP...";

}  // namespace

// What a worker keeps of the component: the owner while it lives and its hand-over. The
// destructor clears both under the mutex, so a late worker finds nobody to report to.
struct SimbriefWindow::Shared {
  // Held by the worker across its whole hand-over, so the destructor waits for one in progress and
  // the owner cannot vanish halfway through it.
  std::mutex mutex;
  SimbriefWindow* owner = nullptr;  // written on the Tk thread under `mutex`
};

SimbriefWindow::SimbriefWindow(SimbriefContext context, SimBriefPlans& plans, core::SimbriefFetchConfig config)
    : context_(std::move(context)), plans_(plans), config_(std::move(config)), shared_(std::make_shared<Shared>()) {
  shared_->owner = this;
}

// Unhooks the owner before the thread handle is let go. A worker that finishes later sees a null
// owner and returns; the config copy and Shared, which it still uses, are held by the worker
// itself.
SimbriefWindow::~SimbriefWindow() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
  }
  std::unique_ptr<NamedThread> thread;
  {
    const std::lock_guard lock(simbrief_fetch_lock_);
    thread = std::move(simbrief_fetch_thread_);
  }
  // A daemon: a worker still blocked on the network is detached, never waited for.
}

bool SimbriefWindow::fetch_inflight() const { return simbrief_fetch_inflight_.load(); }

std::int64_t SimbriefWindow::fetch_generation() const {
  const std::lock_guard lock(simbrief_fetch_lock_);
  return simbrief_fetch_generation_;
}

bool SimbriefWindow::fetch_thread_recorded() const {
  const std::lock_guard lock(simbrief_fetch_lock_);
  return simbrief_fetch_thread_ != nullptr;
}

// Returns a copy made under the lock, which stays valid after the fetch ends and the record is
// reset.
std::optional<SimbriefFetchRequest> SimbriefWindow::fetch_request() const {
  const std::lock_guard lock(simbrief_fetch_lock_);
  return simbrief_fetch_request_;
}

Json SimbriefWindow::_build_simbrief_attachment_payload(const core::LauncherSettings& settings) const {
  // The shared pointer keeps the sample alive while the payload is built; without a sample a null
  // pointer is passed on.
  const std::shared_ptr<const core::TelemetrySample> sample = context_.latest_sample();
  return core::build_simbrief_attachment_payload(settings, sample.get());
}

// ---- snapshots and the fence

Json SimbriefWindow::_current_simbrief_fetch_snapshot(std::int64_t generation) {
  // Built from the form and session as they are now, with the same builder _start_simbrief_fetch
  // uses, so the two can be compared.
  const core::LauncherSettings settings = context_.collect_settings();
  return core::build_simbrief_fetch_snapshot(generation, settings, core::first_non_empty_text(settings.simbrief_username),
                                             core::first_non_empty_text(settings.simbrief_ofp_id),
                                             context_.session_state());
}

// Rebuilds with the snapshot's own generation, so a difference can come only from the form or the
// session. Whether that generation is still the newest is checked separately in
// _complete_simbrief_fetch.
bool SimbriefWindow::_simbrief_fetch_snapshot_is_current(const Json& snapshot) {
  const Json current = _current_simbrief_fetch_snapshot(core::simbrief_snapshot_generation(snapshot));
  return core::simbrief_fetch_snapshots_agree(snapshot, current);
}

// Frees the slot only for the newest generation. If fetch 1 was invalidated (now 2) and another
// began (3), a late clear for 1 finds 1 != 3 and leaves the mark, thread and request of 3 alone.
void SimbriefWindow::_clear_simbrief_fetch_inflight_for_generation(std::int64_t generation) {
  std::unique_ptr<NamedThread> released;  // let go of outside the lock
  {
    const std::lock_guard lock(simbrief_fetch_lock_);
    if (generation != simbrief_fetch_generation_) return;
    simbrief_fetch_inflight_.store(false);
    released = std::move(simbrief_fetch_thread_);
    simbrief_fetch_request_.reset();
  }
}

// Forgets the waiting Start without running it. Raising the generation while clearing the mark
// lets a new fetch begin at once, and the old worker's result then fails the generation check.
void SimbriefWindow::_clear_pending_simbrief_start(std::string_view reason, bool invalidate_fetch) {
  pending_start_.reset();
  plans_.set_capture_for_start_inflight(false);
  if (invalidate_fetch) {
    // Declared before the lock guard and so destroyed after it: the handle is let go of with the
    // lock free.
    std::unique_ptr<NamedThread> released;
    const std::lock_guard lock(simbrief_fetch_lock_);
    ++simbrief_fetch_generation_;
    simbrief_fetch_inflight_.store(false);
    released = std::move(simbrief_fetch_thread_);
    simbrief_fetch_request_.reset();
  }
  // An empty reason, "completed" and "not_pending" leave the recorded result alone; "completed"
  // would otherwise overwrite what _complete_simbrief_fetch has just stored.
  if (!reason.empty() && reason != "completed" && reason != "not_pending") {
    plans_.set_auto_capture_result(std::string(reason));
  }
}

// Detaches the plan and drops a waiting Start but lets a running fetch go on. The slot stays taken
// until its result arrives, and the snapshot comparison then decides whether that result still
// fits the form.
void SimbriefWindow::_on_simbrief_input_change() {
  plans_.set_attached(std::nullopt);
  _clear_pending_simbrief_start("inputs_changed", false);
  _refresh_simbrief_status_indicator();
}

// ---- the status lines

void SimbriefWindow::_refresh_simbrief_status_indicator() {
  // A running fetch outranks everything. After it comes the attached plan, then the last fetched
  // one if it is a JSON object, then a payload built from the current form and sample.
  if (simbrief_fetch_inflight_.load()) {
    context_.set_simbrief_status_text("Status: LOADING");
    context_.set_start_simbrief_status_text(plans_.capture_for_start_inflight() ? CAPTURING_TEXT : "SimBrief loading...");
    context_.refresh_start_controls();
    return;
  }
  Json payload;
  bool attached = false;
  if (const std::optional<Json>& plan = plans_.attached()) {
    payload = *plan;
    if (payload.is_object()) payload["status"] = core::normalize_simbrief_status(member_or_null(*plan, "status"));
    attached = true;
  } else if (const std::optional<Json>& fetched = plans_.last_fetched(); fetched && fetched->is_object()) {
    payload = *fetched;
  } else {
    payload = _build_simbrief_attachment_payload(context_.collect_settings());
  }
  context_.set_simbrief_status_text(core::format_simbrief_status_text(payload, attached));
  context_.set_start_simbrief_status_text(core::format_start_simbrief_status_text(payload, attached));
  context_.refresh_start_controls();
}

// ---- the attach and the capture before Start

void SimbriefWindow::_attach_simbrief_from_ui() {
  const core::LauncherSettings settings = context_.collect_settings();
  const std::optional<std::string> username = core::first_non_empty_text(settings.simbrief_username);
  const std::optional<std::string> ofp_id = core::first_non_empty_text(settings.simbrief_ofp_id);
  const Json payload = _build_simbrief_attachment_payload(settings);
  // Either field is enough to fetch. With neither there is no worker: the payload built from the
  // form becomes the last fetched plan, and an earlier attachment is dropped.
  if (username || ofp_id) {
    _start_simbrief_fetch(settings, username, ofp_id, payload, false);
    return;
  }
  plans_.set_last_fetched(payload);
  plans_.set_attached(std::nullopt);
  _refresh_simbrief_status_indicator();
  context_.append_log(core::simbrief_form_attach_prepared_line(payload));
}

bool SimbriefWindow::_start_requires_simbrief_capture(const core::LauncherSettings& settings) const {
  return plans_.start_requires_simbrief_capture(settings);
}

// Parks the Start in pending_start_ and begins a fetch for it, which _complete_simbrief_fetch
// later follows up. False means nothing was parked, because another Start is waiting or a fetch of
// either kind is running.
bool SimbriefWindow::_begin_simbrief_capture_for_start(const core::LauncherSettings& settings,
                                                       const core::TelemetrySample* sample,
                                                       core::FlightStartOptions continuation) {
  if (pending_start_ || simbrief_fetch_inflight_.load()) {
    context_.append_log("Session start ignored: SimBrief OFP capture is already in progress.");
    context_.refresh_start_controls();
    return false;
  }
  const std::optional<std::string> username = core::first_non_empty_text(settings.simbrief_username);
  const std::optional<std::string> ofp_id = core::first_non_empty_text(settings.simbrief_ofp_id);
  const Json payload = core::build_simbrief_attachment_payload(settings, sample);
  continuation._skip_simbrief_capture = false;
  // Set before the fetch begins: the redraw inside _start_simbrief_fetch picks its text by the
  // plans_ flag, and the completion looks for the Start in pending_start_.
  pending_start_ = std::move(continuation);
  plans_.set_capture_for_start_inflight(true);
  plans_.mark_auto_capture_attempted();
  plans_.set_auto_capture_result("inflight");
  context_.set_session_state_text("Session: CAPTURING OFP");
  context_.set_start_simbrief_status_text(CAPTURING_TEXT);
  _start_simbrief_fetch(settings, username, ofp_id, payload, true);
  return true;
}

// ---- the fetch

void SimbriefWindow::_start_simbrief_fetch(const core::LauncherSettings& settings,
                                           const std::optional<std::string>& username,
                                           const std::optional<std::string>& ofp_id, const Json& payload,
                                           bool for_start) {
  SimbriefFetchRequest request{core::simbrief_snapshot_text(username), core::simbrief_snapshot_text(ofp_id), for_start};
  std::int64_t generation = 0;
  Json snapshot;
  {
    const std::lock_guard lock(simbrief_fetch_lock_);
    // Testing and claiming the slot under one hold of the lock keeps two requests from both
    // getting through.
    if (simbrief_fetch_inflight_.load()) {
      // Under the lock by design: the refresh reads only unlocked fields, and its Start
      // controls take the sender lock second.
      context_.append_log("SimBrief request already in progress.");
      _refresh_simbrief_status_indicator();
      return;
    }
    // The first fetch gets generation 1. The number travels inside the snapshot, which tells the
    // completion which fetch it belongs to.
    generation = ++simbrief_fetch_generation_;
    snapshot = core::build_simbrief_fetch_snapshot(generation, settings, username, ofp_id, context_.session_state());
    simbrief_fetch_inflight_.store(true);
    simbrief_fetch_request_ = std::move(request);
  }
  // Follows the setting of the mark, since the redraw shows LOADING only while the mark stands.
  _refresh_simbrief_status_indicator();
  context_.append_log("SimBrief: loading...");
  launch_worker(generation, snapshot, payload, username, ofp_id, for_start);
}

void SimbriefWindow::launch_worker(std::int64_t generation, const Json& snapshot, const Json& base_payload,
                                   std::optional<std::string> username, std::optional<std::string> ofp_id,
                                   bool for_start) {
  // The worker gets copies and no direct pointer to the component, so set_fetch_config during a
  // fetch affects only later ones.
  auto body = [shared = shared_, config = config_, generation, snapshot, base_payload, username = std::move(username),
               ofp_id = std::move(ofp_id), for_start] {
    // Blocks on the network with neither mutex held.
    core::SimbriefFetchOutcome outcome = core::fetch_simbrief_plan_data(config, username, ofp_id);
    std::optional<Json> plan;
    std::optional<core::SimbriefFetchFailure> error;
    if (auto* record = std::get_if<Json>(&outcome)) {
      plan = std::move(*record);
    } else {
      error = std::get<core::SimbriefFetchFailure>(std::move(outcome));
    }
    // Copies taken here, on this thread; the completion runs on the Tk thread, which alone
    // changes `owner` (or at once on this thread, under the mutex, when there is no root).
    auto completion = [shared, snapshot, base_payload, plan = std::move(plan), error = std::move(error), for_start] {
      // Takes no lock itself: when it runs at once inside schedule_on_ui_thread, this thread
      // already holds the mutex, and a std::mutex must not be locked twice by one thread.
      if (SimbriefWindow* owner = shared->owner) owner->_complete_simbrief_fetch(snapshot, base_payload, plan, error, for_start);
    };
    const std::lock_guard lock(shared->mutex);
    if (shared->owner == nullptr) return;
    // After a refusal no completion will run, so the worker frees the slot itself; otherwise later
    // fetches would be turned away as already in progress.
    if (!shared->owner->context_.schedule_on_ui_thread(std::move(completion))) {
      shared->owner->_clear_simbrief_fetch_inflight_for_generation(generation);
    }
  };
  std::unique_ptr<NamedThread> thread;
  try {
    thread = std::make_unique<NamedThread>(std::string(SIMBRIEF_FETCH_THREAD_NAME), std::function<void()>(std::move(body)),
                                           true);
  } catch (const std::system_error&) {
    // No worker: this generation's fetch failed, and its completion says so on the Tk
    // thread, so the mark is cleared and a waiting Start resumes.
    const std::optional<core::SimbriefFetchFailure> failure =
        core::SimbriefFetchFailure{"RuntimeError", "the fetch worker could not be started"};
    auto completion = [shared = shared_, snapshot, base_payload, failure, for_start] {
      if (SimbriefWindow* owner = shared->owner) owner->_complete_simbrief_fetch(snapshot, base_payload, std::nullopt, failure, for_start);
    };
    if (!context_.schedule_on_ui_thread(std::move(completion))) _clear_simbrief_fetch_inflight_for_generation(generation);
    return;
  }
  std::unique_ptr<NamedThread> unrecorded;
  const std::lock_guard lock(simbrief_fetch_lock_);
  // If the generation has moved on, the slot is no longer this worker's, and its handle must not
  // replace what is recorded there.
  if (generation == simbrief_fetch_generation_) {
    simbrief_fetch_thread_ = std::move(thread);
  } else {
    unrecorded = std::move(thread);  // a daemon: detached when let go of
  }
}

void SimbriefWindow::_complete_simbrief_fetch(const Json& snapshot, const Json& base_payload,
                                              const std::optional<Json>& plan,
                                              const std::optional<core::SimbriefFetchFailure>& fetch_error,
                                              bool for_start) {
  const std::int64_t generation = core::simbrief_snapshot_generation(snapshot);
  {
    const std::lock_guard lock(simbrief_fetch_lock_);
    // An outdated result touches nothing, because the mark, the plans and the waiting Start may by
    // now belong to a newer fetch.
    if (generation != simbrief_fetch_generation_) return;
  }
  // Comes before the snapshot comparison, which reads the form and session through the context.
  if (context_.root_destroyed()) {
    _clear_simbrief_fetch_inflight_for_generation(generation);
    return;
  }
  if (!_simbrief_fetch_snapshot_is_current(snapshot)) {
    _clear_simbrief_fetch_inflight_for_generation(generation);
    // The Start is dropped here, not resumed, and "stale_callback" becomes the capture's result.
    if (for_start) _clear_pending_simbrief_start("stale_callback", false);
    context_.append_log("SimBrief result ignored because request is stale.");
    _refresh_simbrief_status_indicator();
    return;
  }
  Json payload = base_payload;
  // A failed fetch does not hold back a waiting Start: "fetch_failed" is recorded and control
  // still reaches the resume at the end.
  if (fetch_error || !plan) {
    payload = core::failed_simbrief_payload(std::move(payload));
    if (for_start) plans_.set_auto_capture_result("fetch_failed");
    context_.append_log("SimBrief load failed: " + (fetch_error ? fetch_error->kind : std::string("unknown error")));
  } else {
    Json identity_snapshot = snapshot;
    // A load from the UI blanks dep and arr in its copy, so the form's old values stay out of the
    // check and a matching plan may replace them. A capture for a Start keeps them in.
    if (!for_start) {
      identity_snapshot["dep"] = "";
      identity_snapshot["arr"] = "";
    }
    const core::SimbriefIdentityCheck identity = core::validate_simbrief_plan_identity(*plan, identity_snapshot);
    if (!for_start && identity.matched) {
      context_.apply_form_values(core::simbrief_plan_form_values(*plan));
      // Rebuilt because the form has just been filled from the plan, while base_payload dates from
      // before.
      payload = _build_simbrief_attachment_payload(context_.collect_settings());
    }
    payload = core::merge_simbrief_plan(std::move(payload), *plan, identity);
    if (!identity.matched) context_.append_log("SimBrief plan did not match the current flight; exact OFP was not attached.");
    if (for_start) {
      plans_.set_auto_capture_result(core::simbrief_capture_result(payload, identity));
    } else {
      context_.append_log(core::simbrief_loaded_line(payload));
    }
  }
  plans_.set_last_fetched(payload);
  // A payload that is not exact also removes an earlier attachment.
  if (core::simbrief_payload_exact(payload)) {
    plans_.set_attached(payload);
  } else {
    plans_.set_attached(std::nullopt);
  }
  // Has to precede the redraw, which would still show LOADING, and the resumed Start.
  _clear_simbrief_fetch_inflight_for_generation(generation);
  _refresh_simbrief_status_indicator();
  context_.append_log(core::simbrief_attach_prepared_line(payload));
  if (!for_start) return;
  // A moved-from optional still counts as engaged, so the clear that follows is what empties
  // pending_start_. Were it left engaged, the next capture would be refused as already in
  // progress.
  std::optional<core::FlightStartOptions> continuation = std::move(pending_start_);
  _clear_pending_simbrief_start("completed", false);
  if (!continuation) return;
  // Counterpart of the false set when the Start was parked: its capture has had its try, whether
  // or not a plan came of it.
  continuation->_skip_simbrief_capture = true;
  context_.start_flight(std::move(*continuation));
}

}  // namespace flyvane_v2::launcher
