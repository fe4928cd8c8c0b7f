#include "flyvane_v2/core/flight/pending_finish_retry.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/log_safe_text.hpp"
#include "flyvane_v2/core/debrief/postflight_debrief.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"

namespace flyvane_v2::core {

namespace {

constexpr double kMinimumRetryIntervalSec = 1.0;

Json retry_context_id(const std::string& id) { return id == "-" ? Json(nullptr) : Json(id); }

bool retryable_failure(const integrations::BackendDispatchResult& result) {
  return result.error.has_value() && result.error->retryable;
}

// The lane's answer for the completion: the work's own result, the failed-safe one for what
// it raised, or none when it had nothing to send.
FinishSendAnswer lane_result(const std::optional<FinishSendAnswer>& answer,
                             const std::optional<core::TransportError>& error) {
  if (error) return failed_safe_finish_result(error->type_name, error->message);
  return answer ? *answer : std::nullopt;
}

}  // namespace

std::string pending_finish_retry_id(const Json& pending, std::string_view key) {
  if (!pending.is_object()) return "-";
  const auto it = pending.find(key);
  if (it == pending.end() || it->is_null()) return "-";
  std::string id = text::strip(it->is_string() ? it->get<std::string>() : pyfloat::py_str(*it));
  return id.empty() ? "-" : id;
}

PendingFinishRetry::PendingFinishRetry(PendingFinishRetryWindow& window,
                                       double interval_sec)
    : window_(window), interval_sec_(std::max(interval_sec, kMinimumRetryIntervalSec)) {}

std::optional<double> PendingFinishRetry::backoff_due_mono(const std::string& event_id) const {
  const auto it = backoff_.find(event_id);
  if (it == backoff_.end()) return std::nullopt;
  return it->second.due_mono;
}

core::PendingFinishEntry PendingFinishRetry::oldest_due_item(const core::PendingFinishQueue& queue, double now) {
  core::PendingFinishEntry chosen;
  std::unordered_set<std::string> queued;
  for (const core::PendingFinishEntry& entry : queue) {
    if (!entry || !entry->is_object() || entry->empty()) continue;
    const std::string event_id = pending_finish_retry_id(*entry, "event_id");
    queued.insert(event_id);
    if (chosen) continue;
    const auto backoff = backoff_.find(event_id);
    if (backoff == backoff_.end() || now >= backoff->second.due_mono) chosen = entry;
  }
  std::erase_if(backoff_, [&](const auto& item) { return !queued.contains(item.first); });
  return chosen;
}

void PendingFinishRetry::back_off(const std::string& event_id) {
  Backoff& backoff = backoff_[event_id];
  backoff.delay_sec = backoff.delay_sec <= 0.0 ? PENDING_FINISH_BACKOFF_INITIAL_SEC
                                               : std::min(backoff.delay_sec * 2.0, PENDING_FINISH_BACKOFF_MAX_SEC);
  backoff.due_mono = window_.monotonic_now() + backoff.delay_sec;
}

void PendingFinishRetry::_retry_pending_finish_delivery(bool force) {
  core::PendingFinishQueue queue = window_.pending_queue();
  if (queue.empty()) queue = window_.reload_pending_queue();
  const bool have_item = std::any_of(queue.begin(), queue.end(), [](const core::PendingFinishEntry& entry) {
    return entry && entry->is_object() && !entry->empty();
  });
  if (!have_item) return;

  if (window_.manual_finish_dispatch_inflight()) return;
  if (window_.flight_running() && !force) return;
  if (window_.api_key_auth_invalid()) return;
  const double now = window_.monotonic_now();
  if (!force && now - last_retry_mono_ < interval_sec_) return;

  // The oldest item that is not waiting on its own backoff; when every item is, nothing
  // starts and the spacing is left as it was.
  const core::PendingFinishEntry item = oldest_due_item(queue, now);
  if (!item) return;

  if (!claim()) return;
  last_retry_mono_ = now;

  const std::string session_id = pending_finish_retry_id(*item, "session_id");
  const std::string event_id = pending_finish_retry_id(*item, "event_id");
  const std::size_t queue_before = queue.size();
  const Json retry_context = _pending_terminal_success_context(*item, event_id, session_id);

  std::shared_ptr<const PendingRetryOperation> operation;
  try {
    operation = std::make_shared<const PendingRetryOperation>(window_.prepare_terminal_operation(retry_context));
  } catch (...) {
    // Nothing was handed on: the claim goes, and the item is tried again after the interval.
    release_claim();
    throw;
  }
  record_owner(operation->owner);
  _start_pending_finish_retry_worker(*item, queue_before, event_id, session_id, force, operation);
}

Json PendingFinishRetry::_pending_terminal_success_context(const Json& pending, const std::string& event_id,
                                                           const std::string& session_id) {
  Json context = Json::object();
  context["active_session_id"] = retry_context_id(session_id);
  const auto flight_id = pending.is_object() ? pending.find("flight_id") : pending.end();
  context["active_flight_id"] = (pending.is_object() && flight_id != pending.end()) ? *flight_id : Json(nullptr);
  context["finish_mapping"] = pending;
  context["finish_event_id"] = retry_context_id(event_id);
  context["server_url"] = text::strip(window_.server_url());
  return context;
}

void PendingFinishRetry::_start_pending_finish_retry_worker(
    const Json& pending, std::size_t queue_before, const std::string& event_id, const std::string& session_id,
    bool force, std::shared_ptr<const PendingRetryOperation> terminal_context) {
  // The lane gets its own copy; the queue's entries are never touched off the Tk thread.
  const Json pending_snapshot = pending;
  FinishRetrySend send;
  try {
    send = window_.finish_send(pending_snapshot, *terminal_context);
  } catch (...) {
    const integrations::BackendDispatchResult failed =
        failed_safe_finish_result(current_exception_bare_type_name(), current_exception_text());
    send = [failed]() -> std::optional<integrations::BackendDispatchResult> { return failed; };
  }

  // The work holds only its send, so a lane that outlives the window never reaches it; the
  // callback comes back through the Tk-thread hand-over, which the window's end stops.
  core::TransportFinishSubmissionOf<FinishSendAnswer> submission;
  submission.session_id = session_id;
  submission.dedupe_key = event_id;
  submission.work = [send = std::move(send)] { return send(); };
  submission.callback = [this, queue_before, event_id, session_id, force, terminal_context](
                            const std::optional<FinishSendAnswer>& answer,
                            const std::optional<core::TransportError>& error, const core::TransportOperation&) {
    _complete_pending_finish_retry(lane_result(answer, error), queue_before, event_id, session_id, force,
                                   terminal_context);
  };
  submission.result_observer = window_.terminal_result_observer(*terminal_context);
  bool accepted = false;
  try {
    accepted = window_.transport_runtime().submit_finish(std::move(submission));
  } catch (...) {
    accepted = false;
  }
  if (!accepted) {
    // Refused (another finish runs or waits there): the item stays first and the next
    // retry comes at least one interval after this start.
    release_claim();
  }
}

bool PendingFinishRetry::retry_inflight() const {
  const std::lock_guard guard(claim_lock_);
  return retry_inflight_;
}

bool PendingFinishRetry::claim() {
  const std::lock_guard guard(claim_lock_);
  return !std::exchange(retry_inflight_, true);
}

void PendingFinishRetry::record_owner(const TerminalOperationOwner& owner) {
  const std::lock_guard guard(claim_lock_);
  owner_.emplace(owner);
}

void PendingFinishRetry::release_claim(const TerminalOperationOwner& owner) {
  const std::lock_guard guard(claim_lock_);
  if (!owner_ || *owner_ == owner) retry_inflight_ = false;
}

void PendingFinishRetry::release_claim() {
  const std::lock_guard guard(claim_lock_);
  retry_inflight_ = false;
}

void PendingFinishRetry::log_outcome(const std::string& event_id, const std::string& session_id,
                                     const std::string& status, bool cleared, std::size_t queue_before,
                                     bool flight_id_missing) {
  std::string line = "Finish reliability | retry_outcome event_id=" + event_id + " session=" + session_id +
                     " status=" + status + (cleared ? " cleared=1 queue_before=" : " cleared=0 queue_before=") +
                     std::to_string(queue_before) + " queue_after=" + std::to_string(window_.pending_queue().size());
  if (flight_id_missing) line += " reason=authoritative_flight_id_missing";
  window_.append_log(line);
}

void PendingFinishRetry::_complete_pending_finish_retry(
    const std::optional<integrations::BackendDispatchResult>& result, std::size_t queue_before,
    const std::string& event_id, const std::string& session_id, bool force,
    const std::shared_ptr<const PendingRetryOperation>& context) {
  if (window_.ui_root_destroyed()) return;
  const TerminalOperationOwner owner =
      context ? context->owner
              : TerminalOperationOwner{event_id, session_id == "-" ? std::string() : session_id, "",
                                       std::string(PENDING_RETRY_KIND)};
  release_claim(owner);

  const std::string status = result ? dispatch_status_value(&*result, "unknown") : std::string("none");
  const SharedTerminalSuccess success = window_.terminal_success_for_event(event_id);
  // Taken without a body: delivered, with no flight id ever to come, so not sent again.
  const bool without_content = !success && result && accepted_without_content(*result);
  const bool current = window_.terminal_owner_state(owner) == OWNER_IS_STILL_CURRENT;
  const bool drop = !success && result && !dispatch_ok(*result) && window_.should_drop_pending_finish(*result);
  // What stays in the queue waits: on its own backoff when the backend answered without
  // a retryable failure (and the send gate did not answer for it), else on the spacing.
  // Answers true when it backs off.
  const auto wait = [&] {
    const bool own_backoff =
        result && (dispatch_ok(*result) || !retryable_failure(*result)) && !(context && window_.blocked_locally(*context));
    if (own_backoff) {
      back_off(event_id);
    } else {
      backoff_.erase(event_id);
    }
    return own_backoff;
  };
  // Why the item stays, after a forced retry's lines and after every answer it backs off
  // on (its backoff spaces these lines); a retryable failure repeating on the spacing is
  // not written each time.
  const auto explain_kept = [&](bool backed_off) {
    if (!force && !backed_off) return;
    window_.append_log("Backend send failed (flight finish, session=" + session_id +
                       "): " + log_safe_text(finish_answer_detail(result ? &*result : nullptr)));
  };

  if (!current) {
    // The detached completion gives the stored finish up under the drop rule as well.
    window_.complete_detached_terminal_operation(owner, success, result ? &*result : nullptr);
    if (!success && !drop && !without_content) explain_kept(wait());
    return;
  }

  if (context) window_.apply_terminal_dispatch_effects(*context, result);
  if (success) {
    window_.set_current_flight_id(success->backend_flight_id);
    window_.clear_terminal_owner_pending(owner);
    log_outcome(event_id, session_id, status, true, queue_before, false);
    window_.consume_terminal_success(success);
    return;
  }
  if (without_content) {
    window_.clear_terminal_owner_pending(owner);
    log_outcome(event_id, session_id, status, true, queue_before, false);
    return;
  }
  if (result && dispatch_ok(*result)) {
    const bool backed_off = wait();
    if (force || backed_off) log_outcome(event_id, session_id, status, false, queue_before, true);
    explain_kept(backed_off);
    return;
  }
  if (drop) {
    window_.clear_terminal_owner_pending(owner);
    if (force) log_outcome(event_id, session_id, status, true, queue_before, false);
    return;
  }
  const bool backed_off = wait();
  if (force || backed_off) log_outcome(event_id, session_id, status, false, queue_before, false);
  explain_kept(backed_off);
}

}  // namespace flyvane_v2::core
