/*
 * Turns a pending teleport marker into a JSON payload, sends it through the dispatch hook and
 * folds the answer into the counters, the episode's outcome, the log and the send blocks. Control
 * runs from queueing to building to dispatching to applying; a blocked send or a missing hook goes
 * straight to applying, while a normal send reaches it through the hand-over from a worker thread.
 * The applying step raises exactly one of "sent" and "dropped". The statistics are the state
 * shared with the workers, so each access takes stats_lock_, which is released before any window
 * callback runs.
 */
#include "flyvane_v2/launcher/outbound/teleport_marker_upload.hpp"

#include <array>
#include <exception>
#include <utility>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"

namespace flyvane_v2::launcher {

namespace {

using integrations::BackendDispatchResult;

// The marker's values the payload carries unchanged, in payload order after "episode_id".
constexpr std::array<const char*, 16> kCopiedMeasurementKeys{
    "sample_ts",  "previous_sample_ts", "delta_sec", "distance_nm", "implied_speed_kts", "prev_lat",
    "prev_lon",   "lat",                "lon",       "prev_alt_msl_ft", "alt_msl_ft",    "alt_delta_ft",
    "prev_on_ground", "on_ground",      "prev_wow",  "wow"};

// An empty text becomes null, so the payload keeps the key but does not carry an empty string.
Json marker_text_or_null(std::string value) { return value.empty() ? Json(nullptr) : Json(std::move(value)); }

std::string marker_lowered(const Json& value) { return text::to_lower(core::stripped_text(value)); }

// The marker's own text, else the runtime's, trimmed.
std::string marker_text_with_fallback(const Json& marker, const char* key, const std::optional<std::string>& fallback) {
  std::string own = core::stripped_text(member_or_null(marker, key));
  // The marker's own value wins; a blank one gives way to the fallback. With a blank "phase" and a
  // fallback of " Climb " the answer is "Climb". It can still be empty, which the callers turn
  // into null.
  return own.empty() && fallback ? text::strip(*fallback) : own;
}

// Takes no lock itself: the caller must hold stats_lock_. A value that cannot be read as an
// integer counts as 0, so the first raise gives 1, and a 4 becomes 5.
void raise_marker_counter(Json& stats, const char* key) {
  const std::optional<std::int64_t> current =
      json_readers::integer(member_or_null(stats, key), json_readers::kTruncatedOrIntegerText);
  stats[key] = current.value_or(0) + 1;
}

// Blank text becomes nullopt, the form in which the window callbacks expect a missing id.
std::optional<std::string> marker_optional_text(const Json& value) {
  std::string text = core::stripped_text(value);
  if (text.empty()) return std::nullopt;
  return text;
}

std::string marker_dash_if_empty(std::string value) { return value.empty() ? std::string("-") : value; }

}  // namespace

TeleportMarkerUpload::TeleportMarkerUpload(OutboundDispatchState& state, TeleportMarkerContext context,
                                           TeleportMarkerHandOver hand_over, iso_time::WallClock wall)
    : state_(state),
      context_(std::move(context)),
      hand_over_(std::move(hand_over)),
      wall_(std::move(wall)),
      stats_(new_client_teleport_marker_upload_stats()) {}

Json TeleportMarkerUpload::upload_stats() const {
  const std::lock_guard guard(stats_lock_);
  return stats_;
}

// The new counters are built before the lock is taken, so a worker waits only for the move. An
// upload queued before the reset and finished after it adds a "sent" or "dropped" that has no
// matching "queued" in the new counters.
void TeleportMarkerUpload::reset_per_flight() {
  Json fresh = new_client_teleport_marker_upload_stats();
  const std::lock_guard guard(stats_lock_);
  stats_ = std::move(fresh);
}

// The join must happen in the destructor's body, while all members still exist: stats_lock_ and
// stats_ are declared after workers_, so they would be destroyed before it while a worker could
// still use them.
TeleportMarkerUpload::~TeleportMarkerUpload() { join_upload_workers(); }

// Blocks the caller until the last worker ends. No lock is held meanwhile, because a worker may
// need stats_lock_ to finish. The list itself has no lock and must stay on one thread.
void TeleportMarkerUpload::join_upload_workers() {
  for (const std::unique_ptr<NamedThread>& worker : workers_) worker->join();
  workers_.clear();
}

void TeleportMarkerUpload::_queue_pending_teleport_marker_upload() {
  const std::optional<Json> marker = context_.pop_pending_teleport_marker();
  // Nothing pending, or a marker that is not an object, ends here with the counters untouched.
  if (!marker || !marker->is_object()) return;
  const Json payload = _build_client_teleport_marker_payload(*marker);
  // Already taken from the runtime: without a session it is discarded, still "queued".
  if (payload["session_id"].is_null()) return;
  _dispatch_client_teleport_marker_non_blocking(payload);
}

// Fills the same set of keys for each marker, with null where there is no value. The fallback
// getters run even when the marker has its own text, because they are evaluated as arguments, so
// an error in one of them ends the build either way.
Json TeleportMarkerUpload::_build_client_teleport_marker_payload(const Json& marker) {
  std::string profile = text::to_lower(text::strip(context_.effective_active_profile_name()));
  if (profile.empty()) profile = "default";
  std::string ts = core::stripped_text(member_or_null(marker, "ts_utc"));
  // The marker's own time is preferred, and the clock stands in only for a blank one. The single
  // value goes into both "timestamp" and "ts_utc", so they cannot differ.
  if (ts.empty()) ts = iso_time::iso_z(wall_());
  const Json sim = marker_text_or_null(marker_lowered(member_or_null(marker, "simulator")));
  std::string phase = marker_text_with_fallback(marker, "phase", context_.detected_phase());

  Json payload = Json::object();
  payload["event_type"] = std::string(CLIENT_TELEPORT_MARKER_EVENT_TYPE);
  payload["timestamp"] = ts;
  payload["ts_utc"] = ts;
  payload["client_version"] = marker_text_or_null(text::strip(context_.client_version));
  payload["session_id"] =
      marker_text_or_null(marker_text_with_fallback(marker, "session_id", context_.current_session_id()));
  payload["flight_id"] =
      marker_text_or_null(marker_text_with_fallback(marker, "flight_id", context_.current_flight_id()));
  payload["sim"] = sim;
  payload["simulator"] = sim;
  payload["aircraft_profile"] = profile;
  payload["phase"] = marker_text_or_null(text::to_lower(phase));
  payload["diagnostic_source"] = "telemetry_plausibility";
  payload["marker_reason"] = marker_text_or_null(marker_lowered(member_or_null(marker, "marker_reason")));
  payload["marker_seq"] = member_or_null(marker, "marker_seq");
  payload["episode_id"] = marker_text_or_null(core::stripped_text(member_or_null(marker, "episode_id")));
  for (const char* key : kCopiedMeasurementKeys) payload[key] = member_or_null(marker, key);
  payload["recovery_required_samples"] = member_or_null(marker, "recovery_required_samples");
  return payload;
}

void TeleportMarkerUpload::_dispatch_client_teleport_marker_non_blocking(const Json& payload) {
  // The block check and the hook lookup come before the counting, so an error in either leaves the
  // statistics as they were. A blocked send is still counted as queued and then as dropped.
  const std::optional<std::string> guidance =
      context_.should_block_backend_dispatch(TELEPORT_MARKER_REQUEST_TYPE, TELEPORT_MARKER_EVIDENCE_ENDPOINT);
  // The hook in effect now is the one the upload uses, even if the window replaces it.
  std::shared_ptr<integrations::BackendDispatchHook> hook = state_.dispatch_hook();
  const Json reason = marker_text_or_null(marker_lowered(member_or_null(payload, "marker_reason")));
  const std::string queued_utc = iso_time::iso_z(wall_());
  {
    // This scope must end before the applying step below, which locks the same non-recursive mutex
    // on this thread and would otherwise deadlock.
    const std::lock_guard guard(stats_lock_);
    raise_marker_counter(stats_, "queued");
    stats_["inflight"] = true;
    stats_["last_queued_utc"] = queued_utc;
    stats_["last_marker_reason"] = reason;
  }

  if (guidance) {
    // A block is expressed as an ordinary dispatch result, so it takes the same path as an answer
    // from the backend. An invalid session is tested first and decides which of the two kinds is
    // made. The pointer to this local is enough, since applying happens before the return.
    const BackendDispatchResult blocked =
        context_.is_backend_session_invalid_for_active_session()
            ? core::backend_session_blocked_dispatch_result(TELEPORT_MARKER_EVIDENCE_ENDPOINT,
                                                            TELEPORT_MARKER_REQUEST_TYPE, *guidance)
            : core::auth_blocked_dispatch_result(TELEPORT_MARKER_EVIDENCE_ENDPOINT, TELEPORT_MARKER_REQUEST_TYPE,
                                                 *guidance);
    _apply_client_teleport_marker_dispatch_result(payload, &blocked, std::nullopt);
    return;
  }
  if (!hook) {
    // The error an absent flight-evidence operation raises: "dispatch_flight_evidence_unavailable".
    _apply_client_teleport_marker_dispatch_result(payload, nullptr, std::string("RuntimeError"));
    return;
  }

  // The worker owns its copies; it touches no window state but the statistics' in-flight
  // mark, and only when something escapes it.
  auto body = [this, hook, sending = payload]() mutable {
    // Two nested guards: the inner one turns a failed send into an error class that is still
    // applied, and the outer one catches what goes wrong around it, such as the hand-over.
    try {
      std::optional<BackendDispatchResult> result;
      std::optional<std::string> error_class;
      try {
        // The hook receives a pointer to a separate copy, so whatever it changes there does not
        // reach the payload applied afterwards.
        Json copy = sending;
        Result<BackendDispatchResult> answered = hook->dispatch_flight_evidence(&copy);
        if (answered.ok()) {
          result = std::move(*answered);
        } else {
          // An error that is returned and one that is thrown both end as a class name with no
          // result.
          error_class = answered.error().kind_name;
        }
      } catch (...) {
        error_class = current_exception_bare_type_name();
      }
      (void)hand_over_.schedule([this, applied = Json(sending), result = std::move(result),
                                 error_class = std::move(error_class)] {
        // The callback may run after the worker has ended, so it owns its payload, result and
        // error class; the pointer passed here refers to its own copy.
        _apply_client_teleport_marker_dispatch_result(applied, result ? &*result : nullptr, error_class);
      });
    } catch (...) {
      // Since the applying step may not have run, the worker clears the in-flight mark itself.
      // This path raises neither "sent" nor "dropped".
      const std::string line = "Client teleport marker upload failed safely: " + current_exception_text();
      {
        const std::lock_guard guard(stats_lock_);
        stats_["inflight"] = false;
      }
      try {
        (void)hand_over_.schedule([this, line] { context_.marks.append_log(line); });
      } catch (...) {
      }
    }
  };

  // Here the send and its hand-over are finished before the method returns. A missing
  // `synchronous` function counts as false and leads to a thread.
  if (hand_over_.synchronous && hand_over_.synchronous()) {
    body();
    return;
  }
  // Threads that have ended are joined and forgotten; one new thread per marker.
  std::erase_if(workers_, [](const std::unique_ptr<NamedThread>& worker) { return !worker->alive() && worker->join(); });
  try {
    workers_.push_back(
        std::make_unique<NamedThread>(std::string(TELEPORT_MARKER_UPLOAD_THREAD_NAME), std::move(body), true));
  } catch (const std::exception&) {
    // No thread: the marker is dropped as an upload that failed.
    _apply_client_teleport_marker_dispatch_result(payload, nullptr, current_exception_bare_type_name());
  }
}

void TeleportMarkerUpload::_apply_client_teleport_marker_dispatch_result(
    const Json& payload, const BackendDispatchResult* result, const std::optional<std::string>& dispatch_error_class) {
  // All three conditions are needed: nothing was raised, there is a result, and that result is a
  // success.
  const bool sent = !dispatch_error_class && result != nullptr && core::dispatch_ok(*result);
  const std::string status = core::dispatch_status_value(result);
  std::optional<std::string> error_class = dispatch_error_class;
  // The name of a raised error takes precedence; only without one is the result's own error kind
  // used, and a blank kind counts as none.
  if (!error_class && result != nullptr && result->error) error_class = marker_optional_text(Json(result->error->kind));
  const Json reason = marker_text_or_null(marker_lowered(member_or_null(payload, "marker_reason")));
  const std::string sent_utc = sent ? iso_time::iso_z(wall_()) : std::string();
  {
    const std::lock_guard guard(stats_lock_);
    stats_["inflight"] = false;
    stats_["last_status"] = status;
    stats_["last_error_class"] = error_class ? Json(*error_class) : Json(nullptr);
    stats_["last_marker_reason"] = reason;
    // A failure leaves "last_sent_utc" alone, so it keeps the time of the latest success since the
    // counters were last fresh.
    if (sent) {
      raise_marker_counter(stats_, "sent");
      stats_["last_sent_utc"] = sent_utc;
    } else {
      raise_marker_counter(stats_, "dropped");
    }
  }
  // Called after the lock is released, so a callback may read the statistics without deadlock. The
  // outcome joins a prefix and the status: a status of "ok" on a sent marker gives "sent:ok".
  context_.mark_teleport_episode_outcome(marker_optional_text(member_or_null(payload, "episode_id")),
                                         std::string(sent ? "sent:" : "failed:") + status);

  const std::string session =
      marker_dash_if_empty(log_safe_text(core::stripped_text(member_or_null(payload, "session_id"))));
  const std::string reason_text = marker_dash_if_empty(log_safe_text(marker_lowered(member_or_null(payload, "marker_reason"))));
  if (sent) {
    context_.marks.append_log("Client teleport marker uploaded | session=" + session + " reason=" + reason_text +
                              " status=" + status);
    return;
  }
  const auto marked_endpoint_and_status = [&] {
    core::RejectionMarkTarget target =
        core::rejection_mark_target(result, TELEPORT_MARKER_EVIDENCE_ENDPOINT, TELEPORT_MARKER_REQUEST_TYPE);
    return std::pair{std::move(target.endpoint), target.http_status};
  };
  // The key rejection is tested before the missing session, so a result that matches both marks
  // only the key. Either branch returns before the general failure line at the end. This branch
  // dereferences `result`, so it relies on the test being false for null.
  if (core::is_api_key_rejection_result(result)) {
    const auto [endpoint, http_status] = marked_endpoint_and_status();
    std::optional<std::string> detail;
    if (result->error) detail = result->error->message;
    context_.marks.mark_api_key_invalid(endpoint, http_status, detail);
    return;
  }
  if (core::is_backend_session_missing_result(result)) {
    const auto [endpoint, http_status] = marked_endpoint_and_status();
    // The ids come from the payload, not from the runtime: the current session may have changed
    // while the upload ran, and the mark must name the one the marker was sent for.
    context_.marks.mark_backend_session_invalid(endpoint, http_status,
                                                marker_optional_text(member_or_null(payload, "session_id")),
                                                marker_optional_text(member_or_null(payload, "flight_id")));
    return;
  }
  context_.marks.append_log("Client teleport marker upload failed | session=" + session + " reason=" + reason_text +
                            " status=" + status +
                            " error_class=" + marker_dash_if_empty(log_safe_text(error_class.value_or(""))));
}

}  // namespace flyvane_v2::launcher
