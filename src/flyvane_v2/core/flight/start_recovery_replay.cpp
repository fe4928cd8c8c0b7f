// The pre-start replay: the buffered entries of a recovery start become the session's first
// telemetry points. Their bodies are built on the Tk thread; a worker of its own only sends
// them and hands the results back. The replay belongs to the session it was queued for:
// its ids are captured then, and a replay whose session is no longer current adopts no
// public id and marks nothing.
#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/app/log_safe_text.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/flight_window_port.hpp"
#include "flyvane_v2/core/flight/start_recovery_replay.hpp"

namespace flyvane_v2::core {

// One queued replay: the session ids it was built for, the token that stops it and the thread that
// sends it. `running_` holds it from queueing until `finalize` removes it, so its lifetime also
// tells a late hand-back whether there is still anything to apply.
struct PreStartReplay::Running {
  std::string session_id;
  std::optional<std::string> flight_id;
  std::string reason;
  std::int64_t planned_total = 0;
  // Shared rather than a plain member, because the worker keeps its own reference and may still
  // read the token after this struct is gone.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<NamedThread> worker;
};

namespace {

// An entry without a sample still needs a sort key; 0.0 puts it ahead of samples with a positive
// `ts`.
double replay_sort_ts(const PreStartEntry& entry) { return entry.sample ? entry.sample->ts : 0.0; }

// Sends into `results`, so an error raised by the hook keeps what was already sent.
void dispatch_replay_points(integrations::TelemetryPointSender& hook, const std::vector<PreparedReplayPoint>& points,
                            const std::atomic<bool>* cancelled, std::vector<ReplayPointResult>& results) {
  for (const PreparedReplayPoint& point : points) {
    // The token is read once before each point, so a send already under way finishes and its
    // result is kept.
    if (cancelled != nullptr && cancelled->load()) {
      // The null result is the cancel marker: `finalize` logs it as cancelled and reads no
      // further.
      results.push_back(ReplayPointResult{point.replay_index, point.sample, nullptr});
      return;
    }
    auto result = std::make_shared<integrations::BackendDispatchResult>(hook.dispatch_envelope(*point.envelope));
    // Judged before the result is moved into the list; afterwards `result` is empty and could not
    // be dereferenced.
    const bool held = dispatch_ok(*result);
    results.push_back(ReplayPointResult{point.replay_index, point.sample, std::move(result)});
    // The refused point has already been recorded, so `finalize` finds its error as the last
    // entry.
    if (!held) return;
  }
}

// The session's canonical metadata as a replayed point adds it; none without that session's.
std::optional<Json> replay_canonical_metadata(CanonicalSessionReads& identity, std::string_view session_id) {
  const core::CanonicalSessionMetadata* metadata = identity.active_canonical_session_metadata(session_id);
  // The caller then builds its points without the three canonical keys; this is not an error.
  if (metadata == nullptr) return std::nullopt;
  Json canonical = Json::object();
  canonical["simbrief"] = metadata->simbrief_snapshot;
  canonical["session_aircraft_identity"] = metadata->aircraft_identity();
  canonical["outbound_metadata_summary"] = metadata->outbound_summary("telemetry_replay");
  return canonical;
}

// Takes an exception pointer so that a `catch (...)` handler can still get the message of a
// standard exception; any other thrown type yields "unknown error".
std::string replay_error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// The returned pointers refer into `entries`, so the caller must keep that vector alive and
// unchanged while using them. Only pointers are sorted; neither the entries nor their order in the
// buffer change.
std::vector<std::pair<std::int64_t, const PreStartEntry*>> pre_start_replay_order(
    const std::vector<PreStartEntry>& entries) {
  std::vector<const PreStartEntry*> sorted;
  sorted.reserve(entries.size());
  for (const PreStartEntry& entry : entries) sorted.push_back(&entry);
  // Entries equal in both keys keep their buffer order, which a plain sort would not guarantee.
  std::stable_sort(sorted.begin(), sorted.end(), [](const PreStartEntry* a, const PreStartEntry* b) {
    const double ts_a = replay_sort_ts(*a);
    const double ts_b = replay_sort_ts(*b);
    if (ts_a != ts_b) return ts_a < ts_b;
    // Example: A (ts 12.0), B (ts 10.0, captured 5.0) and C (ts 10.0, captured 4.0) come out as C,
    // B, A with the indexes 1, 2, 3.
    return a->captured_mono.value_or(0.0) < b->captured_mono.value_or(0.0);
  });
  std::vector<std::pair<std::int64_t, const PreStartEntry*>> ordered;
  ordered.reserve(sorted.size());
  std::int64_t index = 0;
  for (const PreStartEntry* entry : sorted) ordered.emplace_back(++index, entry);
  return ordered;
}

// Apart from the version string, everything is kept by reference, the window port included, so
// those objects must outlive this one.
PreStartReplay::PreStartReplay(PreStartReplayFlight& flight, const FlightWindowPort& window, FlightSources& sources,
                               CanonicalSessionReads& identity, SessionSendBlocks& send_blocks,
                               FlightOutbound& outbound, std::string client_version)
    : flight_(flight),
      window_(window),
      sources_(sources),
      identity_(identity),
      send_blocks_(send_blocks),
      outbound_(outbound),
      client_version_(std::move(client_version)) {}

PreStartReplay::~PreStartReplay() {
  // Cancelling comes first so that a worker stops after its current point; otherwise the join
  // would wait on the whole remaining list.
  _cancel_pre_start_buffer_replay();
  (void)join_workers(2.0);
}

bool PreStartReplay::join_workers(double timeout_sec) {
  bool all = true;
  for (const std::shared_ptr<Running>& replay : running_) {
    if (replay->worker && !replay->worker->join(timeout_sec)) all = false;
  }
  return all;
}

void PreStartReplay::queue_accepted_start_replay(const std::vector<PreStartEntry>& entries, std::string_view reason,
                                                 std::string_view confidence) {
  // The error goes no further than the log, so the caller cannot tell a failed replay from a
  // queued one.
  if (const std::optional<Error> error = _queue_pre_start_buffer_replay(entries, reason, confidence)) {
    window_.log("pre_start_buffer_replay_failed reason=" + std::string(reason) + " error=" + error->message);
  }
}

void PreStartReplay::_cancel_pre_start_buffer_replay(std::optional<std::string_view> session_id) {
  // No id means every replay, but a blank id does not: it strips to an empty string and matches
  // only replays whose own id strips to the same.
  const std::optional<std::string> wanted =
      session_id ? std::optional<std::string>(text::strip(*session_id)) : std::nullopt;
  for (const std::shared_ptr<Running>& replay : running_) {
    // Only the token is set. The entry stays in `running_` until its outcome comes back through
    // `finalize`.
    if (!wanted || text::strip(replay->session_id) == *wanted) replay->cancelled->store(true);
  }
}

// Works in three steps: build every point body, register the replay, then send on a worker or
// within the call. An empty return means either that the replay was taken on or that there was
// nothing to do; an error means a body could not be built and nothing was registered or sent.
std::optional<Error> PreStartReplay::_queue_pre_start_buffer_replay(const std::vector<PreStartEntry>& entries,
                                                                    std::string_view reason,
                                                                    std::string_view confidence) {
  core::SessionTelemetryRuntimeState* runtime = flight_.replay_session_runtime();
  // Held as a shared pointer and copied into the worker, so the sender stays alive for the whole
  // replay.
  const std::shared_ptr<integrations::TelemetryPointSender> hook = outbound_.telemetry_point_sender();
  if (runtime == nullptr || !hook || !runtime->identity().current_session_id) return std::nullopt;
  auto replay = std::make_shared<Running>();
  replay->session_id = *runtime->identity().current_session_id;
  replay->flight_id = runtime->identity().current_flight_id;
  replay->reason = std::string(reason);

  const auto ordered = pre_start_replay_order(entries);
  const auto replay_total = static_cast<std::int64_t>(ordered.size());
  // Phase and source are read once here, so all points carry the values at queue time, not those
  // at the moment a sample was captured.
  const std::string phase = runtime->phase().detected_phase;
  const std::string source = sources_._active_telemetry_metadata_source();
  const std::optional<Json> canonical = replay_canonical_metadata(identity_, replay->session_id);
  auto prepared = std::make_shared<std::vector<PreparedReplayPoint>>();
  prepared->reserve(ordered.size());
  for (const auto& [replay_index, entry] : ordered) {
    // A skipped entry still uses up its replay index but draws no point sequence. With three
    // entries of which the first has no sample, the points carry the indexes 2 and 3 and a total
    // of 3, while `planned_total` becomes 2.
    if (!entry->sample) continue;
    std::shared_ptr<const core::TelemetrySample> sample =
        identity_._canonical_outbound_telemetry_sample(entry->sample, replay->session_id);
    const std::int64_t point_sequence = runtime->next_point_sequence();
    Json metadata = Json::object();
    metadata["phase"] = phase;
    metadata["source"] = source;
    metadata["pre_start_buffer_replay"] = true;
    metadata["pre_start_buffer_replay_index"] = replay_index;
    metadata["pre_start_buffer_replay_total"] = replay_total;
    metadata["start_recovery_reason"] = std::string(reason);
    metadata["start_recovery_confidence"] = std::string(confidence);
    if (canonical && canonical->is_object()) {
      // Copied last, so a canonical key would replace a replay key of the same name.
      for (const auto& [key, value] : canonical->items()) metadata[key] = value;
    }
    integrations::TelemetryPointRequest request;
    request.session_id = replay->session_id;
    request.flight_id = replay->flight_id ? Json(*replay->flight_id) : Json();
    // A raw pointer: `sample` has to stay owned here until the envelope is prepared, and is moved
    // into the point only after that.
    request.sample = sample.get();
    request.point_sequence = point_sequence;
    request.client_version = client_version_;
    request.metadata = std::move(metadata);
    Result<integrations::BackendDispatchEnvelope> envelope = hook->prepare_telemetry_point(request);
    // One failed body gives up the whole replay, including the points already prepared; since
    // sending has not begun, the session never gets part of it.
    if (!envelope.ok()) return envelope.error();
    prepared->push_back(PreparedReplayPoint{
        replay_index, std::move(sample),
        std::make_shared<integrations::BackendDispatchEnvelope>(std::move(envelope).value())});
  }
  if (prepared->empty()) return std::nullopt;
  replay->planned_total = static_cast<std::int64_t>(prepared->size());
  window_.log("pre_start_buffer_replay_queued reason=" + replay->reason +
                     " samples=" + std::to_string(replay->planned_total));
  // Registration and the progress mark come before any sending, because `finalize` undoes both. In
  // the run within the call, registering afterwards would leave the entry and the mark behind for
  // good.
  running_.push_back(replay);
  flight_.set_replay_in_progress(true);

  if (!window_.has_tk_thread()) {
    // No Tk thread to hand back to: the replay runs within the call.
    std::vector<ReplayPointResult> results;
    std::optional<std::string> failure;
    try {
      dispatch_replay_points(*hook, *prepared, replay->cancelled.get(), results);
    } catch (...) {
      failure = replay_error_text(std::current_exception());
    }
    // Reached after an exception as well, so points sent before it are still counted and the
    // progress mark is updated.
    finalize(replay, results, failure);
    return std::nullopt;
  }
  // The worker holds the hook, the points, the token and the hand-over, never the window.
  std::function<bool(std::function<void()>)> hand_back = window_.tk_hand_over();
  // Weak, because the replay owns the thread whose function captures this; a strong reference
  // would make the two keep each other alive.
  std::weak_ptr<Running> weak_replay = replay;
  const std::shared_ptr<std::atomic<bool>> cancelled = replay->cancelled;
  replay->worker = std::make_unique<NamedThread>(
      std::string(THREAD_NAME),
      [this, hook, prepared, cancelled, hand_back, weak_replay] {
        // On the heap and shared, since the closure handed back may run after the worker's
        // function has returned.
        auto results = std::make_shared<std::vector<ReplayPointResult>>();
        std::optional<std::string> failure;
        try {
          dispatch_replay_points(*hook, *prepared, cancelled.get(), *results);
        } catch (...) {
          // The failure travels as text beside the partial results, so the Tk side can apply what
          // was sent before it reports the error.
          failure = replay_error_text(std::current_exception());
        }
        // Dropped when the window is gone: nothing of it runs then.
        (void)hand_back([this, results, failure, weak_replay] {
          // The lock fails once the replay has been dropped, for example with this object's
          // destruction, and `finalize` is then not called.
          if (const std::shared_ptr<Running> owned = weak_replay.lock()) finalize(owned, *results, failure);
        });
      },
      true);
  return std::nullopt;
}

// The same send loop for a direct caller, run on the calling thread. An exception from the hook
// passes through, and the results gathered so far are lost with it.
std::vector<ReplayPointResult> PreStartReplay::_dispatch_prepared_replay_envelopes(
    integrations::TelemetryPointSender& backend_dispatch_hook, const std::vector<PreparedReplayPoint>& envelopes,
    const std::atomic<bool>* cancelled) {
  std::vector<ReplayPointResult> results;
  dispatch_replay_points(backend_dispatch_hook, envelopes, cancelled, results);
  return results;
}

// The caller must hold its own shared pointer, not a reference to an element of `running_`,
// because the erase would otherwise destroy the replay that the join below still uses.
void PreStartReplay::forget(const std::shared_ptr<Running>& replay) {
  running_.erase(std::remove(running_.begin(), running_.end(), replay), running_.end());
  // The worker has handed back and is ending; a brief join keeps its thread from lingering.
  if (replay->worker) (void)replay->worker->join(1.0);
  // The mark stays set while another replay is still registered, so the first to finish does not
  // clear it for the rest.
  flight_.set_replay_in_progress(!running_.empty());
}

// Applies a replay's outcome: it unregisters the replay, then walks the results in send order up
// to the first cancelled or refused point, and last writes the closing log line.
void PreStartReplay::finalize(const std::shared_ptr<Running>& replay, const std::vector<ReplayPointResult>& results,
                              const std::optional<std::string>& worker_error) {
  forget(replay);
  core::SessionTelemetryRuntimeState* runtime = flight_.replay_session_runtime();
  // Checked against the runtime as it is now, since the session may have ended or been replaced
  // while the worker was sending. Id adoption and the send blocks depend on it.
  const bool session_current = runtime != nullptr && runtime->identity().session_active &&
                               runtime->identity().current_session_id == std::optional<std::string>(replay->session_id);
  const std::string of_total = "/" + std::to_string(replay->planned_total);
  const std::string failed_prefix = "pre_start_buffer_replay_failed reason=" + replay->reason;
  std::int64_t delivered = 0;
  for (const ReplayPointResult& point : results) {
    const std::string index = std::to_string(point.replay_index);
    if (!point.result) {
      window_.log(failed_prefix + " index=" + index + of_total + " error=cancelled");
      break;
    }
    const integrations::BackendDispatchResult& result = *point.result;
    const bool sent_ok = dispatch_ok(result);
    if (runtime != nullptr) runtime->mark_send_attempt(sent_ok);
    if (sent_ok) {
      ++delivered;
      if (session_current) flight_.adopt_replayed_public_flight_id(result);
      if (point.replay_index == 1 || point.replay_index == replay->planned_total) {
        window_.log("Telemetry replay sent: session=" + replay->session_id + ", seq=" + index + of_total +
                           ", ts=" + pyfloat::format_fixed(point.sample ? point.sample->ts : 0.0, 3) + ".");
      }
      continue;
    }
    // A copy, because the text may be replaced by the session-lost guidance before it is logged.
    std::string error_text = result.error ? result.error->message : std::string("no detail");
    // Finds the endpoint and HTTP status for a send block; a missing, non-string or empty endpoint
    // falls back to the telemetry endpoint, and a missing status stays empty.
    const auto timing_endpoint = [&result] {
      const Json timing = extract_transport_timing(&result, std::nullopt, TELEMETRY_ENDPOINT, "telemetry");
      std::string endpoint = timing.contains("endpoint") && timing["endpoint"].is_string()
                                 ? timing["endpoint"].get<std::string>()
                                 : std::string();
      if (endpoint.empty()) endpoint = std::string(TELEMETRY_ENDPOINT);
      const std::optional<std::int64_t> http_status =
          timing.contains("http_status") ? core::live_score::safe_int(timing["http_status"]) : std::nullopt;
      return std::make_pair(endpoint, http_status);
    };
    // Handled before the lost-session case so that the key block receives the backend's own error
    // text, not the guidance.
    if (is_api_key_rejection_result(&result) && session_current) {
      const auto [endpoint, http_status] = timing_endpoint();
      send_blocks_._mark_api_key_invalid(endpoint, http_status, error_text, true);
    }
    // The guidance replaces the logged text even for a replay whose session is no longer current;
    // only the block is limited to the current one.
    if (is_backend_session_missing_result(&result)) {
      if (session_current) {
        const auto [endpoint, http_status] = timing_endpoint();
        send_blocks_._mark_backend_session_invalid(endpoint, http_status, replay->session_id, replay->flight_id, true);
      }
      error_text = std::string(CockpitLauncherConstants::BACKEND_SESSION_LOST_GUIDANCE);
    }
    window_.log(failed_prefix + " index=" + index + of_total + " error=" + core::log_safe_text(error_text));
    break;
  }
  // Comes after the loop so that the points sent before the exception have been applied; the
  // completed line is then left out.
  if (worker_error) {
    window_.log(failed_prefix + " error=" + *worker_error);
    return;
  }
  // Also written after a cancelled or refused point, so the delivered count tells how far the
  // replay got: with 10 planned and the fourth refused it reads `delivered=3/10`.
  window_.log("pre_start_buffer_replay_completed reason=" + replay->reason +
                     " delivered=" + std::to_string(delivered) + of_total);
}

// Replays through the live stream instead of prepared envelopes. It runs wholly within the call,
// without a `Running` entry, so it sets no progress mark and the cancel call does not reach it.
void PreStartReplay::_replay_pre_start_buffer(const std::vector<PreStartEntry>& entries, std::string_view reason,
                                              std::string_view confidence) {
  const auto ordered = pre_start_replay_order(entries);
  const auto replay_total = static_cast<std::int64_t>(ordered.size());
  for (const auto& [replay_index, entry] : ordered) {
    // As in the queued replay, a skipped entry keeps its index and still counts in the total.
    if (!entry->sample) continue;
    Json extra = Json::object();
    extra["pre_start_buffer_replay"] = true;
    extra["pre_start_buffer_replay_index"] = replay_index;
    extra["pre_start_buffer_replay_total"] = replay_total;
    extra["start_recovery_reason"] = std::string(reason);
    extra["start_recovery_confidence"] = std::string(confidence);
    try {
      // The live path stamps the sample it streams: it gets a copy, never the buffered one.
      flight_.stream_replayed_sample(std::make_shared<core::TelemetrySample>(*entry->sample), extra);
    } catch (...) {
      window_.log("pre_start_buffer_replay_failed reason=" + std::string(reason) +
                  " error=" + replay_error_text(std::current_exception()));
      // The first exception ends the replay: later entries are not streamed, those before it stay
      // streamed, and the caller sees no error.
      return;
    }
  }
}

}  // namespace flyvane_v2::core
