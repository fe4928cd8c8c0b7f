/*
 * Turns a slow tick or send into a JSON document, admits it to a small queue and uploads the queue
 * from a background thread. Enqueueing builds the payload on the caller's thread, applies the
 * rate, in-flight and size limits under the lock, then starts a worker if none is alive. The
 * worker takes one payload at a time, sends it unlocked and records the outcome, until it finds
 * the queue empty and clears its marks. Queue, marks, rate times and counters change under one
 * lock, while the thread object belongs to the starting thread alone.
 */
#include "flyvane_v2/launcher/outbound/freeze_diagnostics.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"

namespace flyvane_v2::launcher {

namespace {

// Blank text is uploaded as null, so a reader of the payload has one form of "absent" to handle.
Json text_or_null(std::string value) { return value.empty() ? Json(nullptr) : Json(std::move(value)); }

Json trimmed_or_null(const std::optional<std::string>& value) {
  return value ? text_or_null(text::strip(*value)) : Json(nullptr);
}

std::string lowered(std::string_view value) { return text::to_lower(text::strip(value)); }

// int(str(value).strip()), or null.
Json freeze_safe_int(const Json& value) {
  // Text such as "404" becomes the number 404, while "n/a" becomes null; a bad status does not
  // stop the diagnostic.
  if (value.is_null()) return nullptr;
  const std::optional<std::int64_t> parsed =
      pyfloat::parse_int_text(core::stripped_text(value), pyfloat::NumberTextOptions{.allow_underscores = true});
  return parsed ? Json(*parsed) : Json(nullptr);
}

void add_count(Json& stats, const char* key, std::int64_t by = 1) {
  // A missing or non-numeric counter counts as 0, so the first increment creates the key.
  const std::optional<double> current = json_readers::number(member_or_null(stats, key), json_readers::kNumbersOnly);
  stats[key] = static_cast<std::int64_t>(current.value_or(0.0)) + by;
}

}  // namespace

// "/api/flyvane/v2/flight-evidence/" loses its trailing slash, keeps what follows the last
// remaining slash and becomes "flight_evidence". An endpoint of just "/" leaves nothing, so the
// action is used, lowered and with the same dash rule; a blank action gives "unknown". The result
// is part of the rate key, so changing this mapping changes which diagnostics share a limit.
std::string client_freeze_endpoint_group(const Json& endpoint, std::string_view action) {
  const std::string raw = core::stripped_text(endpoint);
  if (!raw.empty()) {
    const std::optional<url::UrlReference> parts = url::split(raw);
    std::string path = parts && !parts->path.empty() ? parts->path : raw;
    while (!path.empty() && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    const std::string last = text::strip(slash == std::string::npos ? path : path.substr(slash + 1));
    if (!last.empty()) return text::replace_all(last, "-", "_");
  }
  const std::string fallback = text::replace_all(lowered(action.empty() ? std::string_view("unknown") : action), "-", "_");
  return fallback.empty() ? std::string("unknown") : fallback;
}

// "requests.exceptions.ReadTimeout: no answer" is cut at the colon, then at the last dot, giving
// "ReadTimeout". Text without a colon is taken whole, so "send failed TimeoutError" gives its last
// word. Nothing before the colon, or a word ending in a dot, gives nullopt.
std::optional<std::string> client_freeze_error_class(const Json& raw_error) {
  const std::string candidate = core::stripped_text(raw_error);
  if (candidate.empty()) return std::nullopt;
  const std::string prefix = text::strip(std::string_view(candidate).substr(0, candidate.find(':')));
  if (prefix.empty()) return std::nullopt;
  const std::vector<std::string> words = text::split_whitespace(prefix);
  if (words.empty() || words.back().empty()) return std::nullopt;
  const std::string& token = words.back();
  const std::size_t dot = token.rfind('.');
  std::string result = dot == std::string::npos ? token : token.substr(dot + 1);
  if (result.empty()) return std::nullopt;
  return result;
}

ClientFreezeDiagnostics::ClientFreezeDiagnostics(OutboundDispatchState& state, FreezeDiagnosticContext window,
                                                 iso_time::MonotonicClock monotonic, iso_time::WallClock wall)
    : state_(state), window_(std::move(window)), monotonic_(std::move(monotonic)), wall_(std::move(wall)) {}

// The join has to happen in this body: `lock_` and `fields_` are declared after `upload_thread_`,
// so they are destroyed before it, and a running worker would still be using them.
ClientFreezeDiagnostics::~ClientFreezeDiagnostics() { join_upload_worker(); }

void ClientFreezeDiagnostics::join_upload_worker() {
  if (upload_thread_) upload_thread_->join();
}

Json ClientFreezeDiagnostics::_build_client_freeze_diagnostic_payload(std::string_view diagnostic_source,
                                                                     std::string_view action, const Json* timing,
                                                                     std::optional<double> loop_ms) {
  // A null or non-object timing becomes an empty object, so the lookups below give null instead of
  // needing a check of their own.
  const Json copied = timing && timing->is_object() ? *timing : Json::object();
  std::string profile = "default";
  try {
    if (const std::optional<std::string> name = window_.effective_profile_name()) {
      profile = lowered(*name);
      if (profile.empty()) profile = "default";
    }
  } catch (const std::exception&) {
    profile = "default";
  }

  const std::optional<double> elapsed = core::coerce_elapsed_ms(member_or_null(copied, "elapsed_ms"));
  const std::string action_text = lowered(action);
  const Json& given_type = member_or_null(copied, "request_type");
  // The timing's own type wins over the action. A type of only spaces still counts as given, so
  // after stripping it ends as "unknown" and not as the action.
  std::string request_type = pyjson::truthy(given_type) ? lowered(core::stripped_text(given_type))
                             : !action_text.empty()     ? action_text
                                                        : std::string("unknown");
  if (request_type.empty()) request_type = "unknown";
  const std::string endpoint_group = client_freeze_endpoint_group(member_or_null(copied, "endpoint"), action);
  const std::optional<std::string> error_class = client_freeze_error_class(member_or_null(copied, "error_class"));
  // The error name can set the flag by itself: "ReadTimeout" lowered contains "timeout", even when
  // the timing carries no `timed_out`.
  const bool timed_out = pyjson::truthy(member_or_null(copied, "timed_out")) ||
                         (error_class && text::to_lower(*error_class).find("timeout") != std::string::npos);
  const Json http_status = freeze_safe_int(member_or_null(copied, "http_status"));

  const TelemetrySenderFields sender = window_.sender_figures();
  const std::optional<std::string>& last_success_utc = sender.last_success_utc;
  const std::int64_t consecutive_failures = sender.consecutive_failures;
  const std::optional<std::string> sim = window_.latest_sample_sim();
  std::string source = lowered(diagnostic_source);
  if (source.empty()) source = "client_diagnostic";
  const Json elapsed_json = elapsed ? Json(*elapsed) : Json(nullptr);

  Json payload = Json::object();
  payload["event_type"] = std::string(CLIENT_FREEZE_DIAGNOSTIC_EVENT_TYPE);
  payload["ts_utc"] = iso_time::iso_z(wall_());
  payload["client_version"] = text_or_null(text::strip(window_.client_version()));
  payload["flight_id"] = trimmed_or_null(window_.runtime_flight_id());
  payload["session_id"] = trimmed_or_null(window_.runtime_session_id());
  payload["request_type"] = request_type;
  payload["action"] = text_or_null(action_text);
  payload["endpoint_group"] = endpoint_group;
  payload["elapsed_ms"] = elapsed_json;
  payload["tx_ms"] = elapsed_json;
  // A negative duration is raised to 0 and the rest is rounded to three decimals: 1234.56789
  // becomes 1234.568. Without a loop duration the field is null, which tells a slow send from a
  // slow tick.
  payload["loop_ms"] = loop_ms ? Json(pyfloat::round_to(*loop_ms < 0.0 ? 0.0 : *loop_ms, 3)) : Json(nullptr);
  payload["http_status"] = http_status;
  payload["timed_out"] = timed_out;
  payload["error_class"] = error_class ? Json(*error_class) : Json(nullptr);
  payload["consecutive_failures"] = consecutive_failures;
  payload["last_success_utc"] = last_success_utc ? Json(*last_success_utc) : Json(nullptr);
  payload["last_success_age_ms"] = nullptr;
  payload["simulator"] = sim ? text_or_null(lowered(*sim)) : Json(nullptr);
  payload["aircraft_profile"] = profile;
  payload["diagnostic_source"] = source;
  return payload;
}

bool ClientFreezeDiagnostics::_enqueue_client_freeze_diagnostic(std::string_view diagnostic_source,
                                                                std::string_view action, const Json* timing,
                                                                std::optional<double> loop_ms) {
  // Built before the lock is taken, since it calls back into the window; the worker is not held up
  // by those calls.
  Json payload = _build_client_freeze_diagnostic_payload(diagnostic_source, action, timing, loop_ms);
  const std::string source = payload["diagnostic_source"].get<std::string>();
  const std::string rate_key = source + ":" + payload["endpoint_group"].get<std::string>() + ":" +
                               payload["request_type"].get<std::string>();
  const double now = monotonic_();
  // A payload pushed out of a full queue is released after the lock.
  std::optional<Json> pushed_out;
  const bool queued = [&] {
    const std::lock_guard guard(lock_);
    FreezeDiagnosticFields& freeze = fields_;
    Json& stats = freeze.upload_stats;
    const auto found = freeze.last_mono_by_type.find(rate_key);
    const double last = found == freeze.last_mono_by_type.end() ? 0.0 : found->second;
    // The 60 seconds run from the last admitted diagnostic of this key. Admitted at 100, one at
    // 159 is refused and one at 160 passes. A refusal does not move the time, so a steady stream
    // still gets one through per interval. It counts under both "dropped" and "rate_limited".
    if (last > 0.0 && now - last < CLIENT_FREEZE_DIAGNOSTIC_RATE_LIMIT_SEC) {
      add_count(stats, "dropped");
      add_count(stats, "rate_limited");
      stats["last_diagnostic_source"] = source;
      return false;
    }
    // Checked before the admission time is written, so a diagnostic lost to a running upload does
    // not use up its key's interval.
    if (freeze.upload_inflight) {
      add_count(stats, "dropped");
      stats["last_diagnostic_source"] = source;
      return false;
    }
    freeze.last_mono_by_type[rate_key] = now;
    // With 8 waiting, the oldest gives way to the new one and counts as dropped, which keeps the
    // size at 8.
    if (freeze.queue.size() >= CLIENT_FREEZE_DIAGNOSTIC_MAX_QUEUE) {
      pushed_out = std::move(freeze.queue.front());
      freeze.queue.pop_front();
      add_count(stats, "dropped");
    }
    // Read before the push, because the push moves the payload away.
    const std::string ts = core::stripped_text(payload["ts_utc"]);
    freeze.queue.push_back(std::move(payload));
    add_count(stats, "queued");
    stats["last_queued_utc"] = text_or_null(ts);
    stats["last_diagnostic_source"] = source;
    return true;
  }();
  if (!queued) return false;
  _start_client_freeze_diagnostic_upload_worker_if_needed();
  return true;
}

void ClientFreezeDiagnostics::_start_client_freeze_diagnostic_upload_worker_if_needed() {
  const bool start = [&] {
    const std::lock_guard guard(lock_);
    FreezeDiagnosticFields& freeze = fields_;
    // The in-flight mark alone is not enough: a flight reset clears it while the old thread may
    // still be sending. The liveness mark then prevents a second worker, and the running one picks
    // up the new payloads in its loop.
    if (freeze.upload_inflight || freeze.queue.empty() || freeze.upload_thread_alive) return false;
    // Both marks are set in the same locked step as the check, before the thread exists, so a
    // second call cannot start another.
    freeze.upload_thread_alive = true;
    freeze.upload_inflight = true;
    freeze.upload_stats["inflight"] = true;
    return true;
  }();
  if (!start) return;
  // The previous thread has ended (it cleared its liveness mark last): joining is brief.
  join_upload_worker();
  upload_thread_.reset();
  try {
    upload_thread_ = std::make_unique<NamedThread>(
        std::string(FREEZE_DIAGNOSTIC_UPLOAD_THREAD_NAME), [this] { _client_freeze_diagnostic_upload_worker(); },
        /*daemon=*/false);
  } catch (...) {
    // No thread: the marks stay set, so later diagnostics are dropped until the reset.
    {
      const std::lock_guard guard(lock_);
      fields_.upload_thread_alive = false;
    }
    throw;
  }
}

void ClientFreezeDiagnostics::_client_freeze_diagnostic_upload_worker() {
  for (;;) {
    std::optional<Json> payload = [&]() -> std::optional<Json> {
      const std::lock_guard guard(lock_);
      FreezeDiagnosticFields& freeze = fields_;
      // The empty check and the clearing of the marks share one lock hold. A payload pushed before
      // it is found here; one pushed after it finds the liveness mark cleared and gets a new
      // thread, so none waits without a worker.
      if (freeze.queue.empty()) {
        freeze.upload_inflight = false;
        freeze.upload_stats["inflight"] = false;
        freeze.upload_thread_alive = false;
        return std::nullopt;
      }
      Json front = std::move(freeze.queue.front());
      // Taken off the queue before the send, so a failed payload is not tried again, and a reset
      // during the send does not touch it.
      freeze.queue.pop_front();
      return front;
    }();
    if (!payload) return;

    bool sent = false;
    std::string status = "failed_safe";
    std::optional<std::string> error_class;
    try {
      // Asked anew for each payload, so a replaced hook takes effect with the next one; the shared
      // pointer keeps this hook alive through its send.
      const std::shared_ptr<integrations::BackendDispatchHook> hook = state_.dispatch_hook();
      if (!hook) {
        error_class = "dispatch_flight_evidence_unavailable";
      } else {
        const Json sending = *payload;
        Result<integrations::BackendDispatchResult> result = hook->dispatch_flight_evidence(&sending);
        if (!result.ok()) {
          error_class = result.error().kind_name;
        } else {
          sent = core::dispatch_ok(*result);
          status = core::dispatch_status_value(&*result);
          error_class = result->error ? client_freeze_error_class(Json(result->error->kind)) : std::nullopt;
        }
      }
    } catch (...) {
      // A throwing send becomes an ordinary loss with status "failed_safe". The loop then
      // continues to the point where the marks are cleared, without which later diagnostics would
      // be refused.
      error_class = current_exception_bare_type_name();
    }

    const std::string source = core::stripped_text(member_or_null(*payload, "diagnostic_source"));
    const std::string now_utc = sent ? iso_time::iso_z(wall_()) : std::string();
    {
      const std::lock_guard guard(lock_);
      Json& stats = fields_.upload_stats;
      stats["last_status"] = status;
      stats["last_upload_error_class"] = error_class ? Json(*error_class) : Json(nullptr);
      stats["last_diagnostic_source"] = text_or_null(source);
      if (sent) {
        add_count(stats, "sent");
        stats["last_sent_utc"] = now_utc;
      } else {
        add_count(stats, "dropped");
      }
    }
  }
}

FreezeDiagnosticFields ClientFreezeDiagnostics::figures() const {
  const std::lock_guard guard(lock_);
  return fields_;
}

// The liveness mark is left alone on purpose: if it were cleared during an upload, the next start
// would join a thread still inside its HTTP exchange and block the caller. Clearing the rate times
// lets a key admitted seconds ago pass again in the new flight.
void ClientFreezeDiagnostics::reset_per_flight() {
  // The dropped payloads are released after the lock.
  std::deque<Json> dropped;
  Json fresh = new_client_freeze_diagnostic_upload_stats();
  const std::lock_guard guard(lock_);
  dropped.swap(fields_.queue);
  fields_.upload_inflight = false;
  fields_.last_mono_by_type.clear();
  fields_.upload_stats = std::move(fresh);
}

}  // namespace flyvane_v2::launcher
