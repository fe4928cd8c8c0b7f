/*
 * Moves forensic batches from flight envelopes to the backend by way of a local spool file, so
 * that a batch the server has not settled is kept and offered again. Telemetry envelopes go
 * through prepare and finish envelopes through terminal; both write to the spool, and prepare may
 * also attach the batch to the envelope, whose reply then comes back through response. A flush
 * pass sends due rows one by one, and a row is acknowledged only on a reply that names its batch
 * id. One State is shared by the public Delivery and its optional worker thread; `lock` covers
 * spool work and is not held while a request is sent. Once stop is set no spool is opened again,
 * and the worker, when there is one, closes the open spool itself.
 */
#include "flyvane_v2/integrations/forensic_delivery.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/core/forensic/forensic_locks.hpp"
#include "flyvane_v2/core/forensic/forensic_recorder.hpp"
#include "flyvane_v2/core/forensic/forensic_sources.hpp"
#include "flyvane_v2/core/forensic/forensic_spool_maintenance.hpp"
#include "flyvane_v2/core/sensors/fenix_approach_observations.hpp"
#include "flyvane_v2/core/update/startup_provenance.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::integrations::forensic_delivery {

namespace fs = std::filesystem;
using core::forensic::Recorder;
using core::forensic::Spool;
using core::forensic_locks::Lease;

namespace {

constexpr std::string_view FENIX_KEY = "fenix_approach_observations";
constexpr std::array<std::string_view, 5> OUTCOMES{"completed", "aborted", "crashed", "rejected_takeoff",
                                                   "ground_only"};
// Each of these settles a batch: ack() acknowledges the spool row for "expired" or "erased" just
// as for "accepted". A status outside the list leaves the row to be offered again.
constexpr std::array<std::string_view, 6> ACK_STATUSES{"accepted", "duplicate",        "erased",
                                                       "expired",  "budget_exhausted", "not_applicable"};

// A failed step inside a hand-off or a pass; it leaves at the public boundary as an Error.
struct StepFailure {
  Error error;
};

// StepFailure is not a std::exception, so code that calls into State needs its own handler for it:
// guarded() for the public hooks, worker() for the thread.
[[noreturn]] void fail(std::string kind, std::string message) {
  throw StepFailure{Error{std::move(kind), std::move(message)}};
}

template <class T>
T checked(Result<T> result) {
  if (!result.ok()) throw StepFailure{std::move(result).error()};
  return std::move(result).value();
}

void checked(std::optional<Error> error) {
  if (error) throw StepFailure{std::move(*error)};
}

using pyjson::truthy;

// `value or {}` for a level that must be a mapping when it is there at all.
const Json& mapping_or_empty(const Json& value, const char* what) {
  // Null, an empty text, zero and an empty mapping all count as absent, while a truthy value of
  // another type throws. The result may refer into `value`, which must therefore outlive it.
  if (!truthy(value)) return json_empty_object();
  if (!value.is_object()) fail("AttributeError", std::string(what) + " is not a mapping");
  return value;
}

// str(value or ""): what the flight id is taken as. Only digit texts pass the id test.
std::string id_text(const Json& value) {
  // The number 42 and the text "42" both give "42". Null and 0 give an empty text and -5 gives
  // "-5", and is_digit_text refuses both of those.
  if (!truthy(value)) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  return "?";  // True, a real, a list or a mapping: never an id
}

// Sets no upper length and accepts leading zeros, so an id that passes here can still be too large
// for flight_number() at upload time.
bool is_digit_text(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_session(const Json& session) {
  if (!session.is_string()) return false;
  // The limit is in code points, not bytes: 128 two-byte characters pass although they take 256
  // bytes.
  const std::size_t length = text::code_point_count(session.get_ref<const std::string&>());
  return length >= 1 && length <= 128;
}

bool is_text(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// One event with the key is enough to mark the whole batch. Such a batch needs the extra Fenix
// capability both for attaching in prepare() and for upload in flush().
bool has_fenix_events(const Json& batch) {
  const Json& events = member_or_null(batch, "events");
  if (!events.is_array()) return false;
  return std::any_of(events.begin(), events.end(),
                     [](const Json& event) { return event.is_object() && event.contains(FENIX_KEY); });
}

std::int64_t event_count(const Json& batch) {
  const Json& events = member_or_null(batch, "events");
  return events.is_array() ? static_cast<std::int64_t>(events.size()) : 0;
}

// Changes ASCII letters only and ignores the locale, so the status "budget_exhausted" becomes the
// state "BUDGET_EXHAUSTED".
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The spooled digits as the JSON number of the upload. Ids past 2^64 have no exact number
// in our JSON values: none is given, so the row is held back rather than sent altered.
std::optional<Json> flight_number(std::string_view digits) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Both tests are needed: an overflow is reported in `error`, while a stray character only makes
  // `end` stop early. "18446744073709551616" is out of range and gives nothing; "007" gives 7.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return Json(number);
}

std::string source_commit(const std::optional<fs::path>& release_dir) {
  const core::ReleaseIdentityResult identity =
      core::read_release_identity(release_dir ? *release_dir : core::runtime_base_dir());
  // A missing commit and an empty one both become UNKNOWN, so batches carry a non-empty
  // client_source_commit.
  return identity.source_commit && !identity.source_commit->empty() ? *identity.source_commit : "UNKNOWN";
}

}  // namespace

std::string spool_file_name(std::string_view server_url, std::string_view api_key) {
  std::string material(server_url);
  // The zero byte separates the two parts before hashing. Without it, "ab" with "c" and "a" with
  // "bc" would share one spool file.
  material.push_back('\0');
  material.append(api_key);
  return core::sha256_hex(material) + ".sqlite";
}

// ---- the shared state ------------------------------------------------------------------

struct Delivery::State {
  struct TerminalEntry {
    std::string flight;
    std::string session;
    Json batch;
    // Wall time at queueing, handed to the spool when the entry is finally written, so a wait for
    // the spool does not make the batch look newer.
    double created = 0.0;
  };

  fs::path root;
  std::string name;
  std::shared_ptr<core::DiagnosticTransport> transport;
  iso_time::MonotonicClock monotonic;
  std::function<double()> wall;
  double retry_period_sec = RETRY_PERIOD_SEC;
  std::string source_sha;
  // Decides who closes the spool: the worker at the end of its loop, or the caller of close() when
  // there is no worker.
  bool has_worker = false;
  std::function<void(const std::string&)> log;
  bool damage_reported = false;  // a damaged spool that could not be moved is said once

  // Where locks nest, this one is taken first and then capability_mutex or status_mutex. Those two
  // are not held together, and neither is held while `lock` is being taken; keep that order to
  // avoid a deadlock.
  std::recursive_mutex lock;  // spool, lease, recorder, scope, drop reports, terminal queue
  core::forensic_delivery::RetentionStop stop;  // set once by close; the worker waits on it
  std::unique_ptr<Spool> spool;
  std::unique_ptr<Lease> lease;
  std::optional<Recorder> recorder;
  // The flight id and session the recorder belongs to. It is set together with the recorder, so a
  // present scope means a present recorder.
  std::optional<std::pair<std::string, std::string>> scope;
  std::int64_t drop_reports = 0;
  double stats_at = NEVER;
  // Pairs of batch id and entry. They stay in memory only until persist_terminal() gets them into
  // the spool.
  std::vector<std::pair<std::string, TerminalEntry>> pending_terminal;  // in queue order

  mutable std::mutex capability_mutex;
  bool capability = false;
  bool fenix_capability = false;
  bool fenix_capture_enabled = false;
  double cap_at = NEVER;

  mutable std::mutex status_mutex;
  Json status_map = Json{{"state", "STARTING"}, {"dropped", 0}, {"pending", 0}};

  // ---- status: replaced whole, the later update wins
  template <class Edit>
  void update(Edit&& edit) {
    // The edit works on a copy, so one that throws leaves the old status in place. It must not
    // call update() or status_copy(), because status_mutex is not recursive.
    std::lock_guard guard(status_mutex);
    Json next = status_map;
    edit(next);
    status_map = std::move(next);
  }
  void set_state(std::string_view state) {
    update([&](Json& s) { s["state"] = state; });
  }
  Json status_copy() const {
    std::lock_guard guard(status_mutex);
    return status_map;
  }

  core::diagnostic_privacy::CapabilitySnapshot capability_view() const {
    std::lock_guard guard(capability_mutex);
    return {capability, cap_at, fenix_capability};
  }
  bool capture_fenix() const {
    std::lock_guard guard(capability_mutex);
    return fenix_capture_enabled;
  }

  std::int64_t spool_count() { return checked(spool->count()); }

  // ---- spool binding (the caller holds `lock`, or is the constructor)
  bool ensure_spool() {
    // Can be called before any spool work: an open spool returns at once, and a failed attempt
    // only sets the status, so a later call tries again. It reports by its result, which the
    // constructor relies on because it calls this outside guarded().
    if (spool) return true;
    if (stop.is_set()) return false;
    // This lease covers the whole root, not one spool, so that counting the spool files and
    // creating a new one happen as one step among the holders of the lease.
    Result<std::unique_ptr<Lease>> allocation = Lease::take(root / core::forensic_delivery::SPOOL_ALLOCATION_LOCK);
    if (!allocation.ok()) return init_pending();
    const bool bound = bind_under_allocation();
    // A failed release keeps the descriptor's lock until the lease goes with this scope.
    (void)(*allocation)->close();
    return bound;
  }

  bool init_pending() {
    set_state("LOCAL_INIT_PENDING");
    return false;
  }

  bool bind_under_allocation() {
    // Expired rows go and idle empty spools are reclaimed before a new one may be counted.
    if (!core::forensic_delivery::maintain_root(root, wall(), true).ok()) return init_pending();
    const fs::path path = root / name;
    platform::EntryStatus entry;
    // The file limit applies only when this spool does not exist yet. With MAX_SPOOL_FILES spools
    // present, an existing one still opens while a new name ends in LOCAL_QUOTA.
    if (platform::entry_status(path, entry) != 0) {
      std::error_code ec;
      std::size_t spools = 0;
      for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // Lock files end in ".sqlite.lock" and so are not counted as spools.
        if (text::ends_with(it->path().filename().string(), ".sqlite")) ++spools;
      }
      // A listing that broke off gives too low a count, which could let a spool in above the
      // limit, so the attempt is put off instead.
      if (ec) return init_pending();
      if (spools >= MAX_SPOOL_FILES) {
        set_state("LOCAL_QUOTA");
        return false;
      }
    }
    // Taken before the file is opened and kept as long as the spool is, so that opening the file,
    // or moving a damaged one aside, happens under its lease.
    Result<std::unique_ptr<Lease>> taken = Lease::take(path.string() + ".lock");
    if (!taken.ok()) return init_pending();
    bool damaged = false;
    Result<std::unique_ptr<Spool>> opened = Spool::open(path, &damaged);
    // Only a failure flagged as damage moves the file away. Any other open error leaves it where
    // it is for the next attempt.
    if (!opened.ok() && damaged) opened = replace_damaged_spool(path, opened.error());
    if (!opened.ok()) {
      (void)(*taken)->close();
      return init_pending();
    }
    spool = std::move(opened).value();
    lease = std::move(taken).value();
    const Result<std::int64_t> rows = spool->count();
    if (!rows.ok()) return init_pending();
    update([&](Json& s) {
      s["state"] = "READY";
      s["pending"] = *rows;
    });
    return true;
  }

  // A spool file that is no database (or a malformed one) would refuse every batch of this
  // server and key for good: it is kept aside for a look later, and a new spool takes its
  // place. Said once; the caller holds the file's lease.
  Result<std::unique_ptr<Spool>> replace_damaged_spool(const fs::path& path, const Error& error) {
    Result<fs::path> moved = platform::move_unreadable_aside(path);
    if (!moved.ok()) {
      if (!damage_reported) {
        say("Forensic spool | damaged spool kept in place: " + error.describe() +
            "; it could not be moved aside: " + moved.error().describe());
      }
      damage_reported = true;
      // The first open error goes back to the caller, which ends in LOCAL_INIT_PENDING; the next
      // attempt tries the move again without a second log line.
      return error;
    }
    say("Forensic spool | damaged spool set aside: moved_to=" + moved->filename().string() +
        " reason=" + error.describe() + "; a new spool takes the new batches");
    // Opened without the damage flag, so a failure here is returned as it is and does not start
    // another replacement.
    return Spool::open(path);
  }

  void say(const std::string& line) const {
    if (!log) return;
    try {
      log(line);
    } catch (...) {  // a failing log sink must not stop the delivery
    }
  }

  // ---- capability negotiation (never under `lock`)
  bool negotiate() {
    // The time is read before the request, so the age of the cached answer counts from the asking.
    // A refusal or a failed send is cached as well, which keeps callers from asking again until
    // CAPABILITY_CACHE_SEC has passed.
    const double now = monotonic();
    {
      std::lock_guard guard(capability_mutex);
      if (now - cap_at < CAPABILITY_CACHE_SEC) return capability;
    }
    Result<Json> sent = transport ? transport->send(CAPABILITIES_ENDPOINT, Json::object())
                                  : Result<Json>(Error{"RuntimeError", "no backend transport"});
    // A failed send and an answer that is no mapping both become an empty mapping, on which the
    // comparisons below fail, so the capability is refused without a separate error path.
    const bool responded = sent.ok() && sent->is_object();
    const Json& answer = responded ? *sent : json_empty_object();
    const Json& enabled = member_or_null(answer, "enabled");
    // `enabled` must be the boolean true; 1 or "true" does not count. The contract texts must
    // match this client's exactly.
    const bool compatible = enabled.is_boolean() && enabled.get<bool>() &&
                            is_text(member_or_null(answer, "contract"), core::forensic::SCHEMA) &&
                            is_text(member_or_null(answer, "notice"), NOTICE) &&
                            is_text(member_or_null(answer, "source_catalog"), core::forensic_sources::SOURCE_CATALOG);
    const bool accepted =
        compatible && is_text(member_or_null(answer, "field_context_contract"), core::forensic::FIELD_CONTEXT);
    // An addition to the basic capability: a server without the Fenix contracts still gets batches
    // that hold no Fenix events.
    const bool fenix =
        accepted &&
        is_text(member_or_null(answer, "fenix_approach_contract"), core::fenix_approach_observations::SCHEMA) &&
        is_text(member_or_null(answer, "fenix_frame_binding_contract"),
                core::fenix_approach_observations::FRAME_BINDING);
    {
      std::lock_guard guard(capability_mutex);
      cap_at = now;
      capability = accepted;
      fenix_capability = fenix;
      // Capture follows only real answers. If Fenix was enabled and a later request fails,
      // fenix_capability turns false and holds such batches back, but samples keep their Fenix
      // data for the time the server returns.
      if (responded) fenix_capture_enabled = fenix;
    }
    // Only a refusal touches the state. The earlier value `compatible` tells a server that lacks
    // just the field context from one that does not match at all.
    if (!accepted) set_state(compatible ? "SERVER_FIELD_CONTEXT_UNSUPPORTED" : "SERVER_NOT_ENABLED");
    return accepted;
  }

  // Needs a recorder, which prepare() creates before its first call here. The sum stops at
  // MAX_DROPPED.
  void count_drops(std::int64_t more) {
    recorder->dropped = std::min<std::int64_t>(MAX_DROPPED, recorder->dropped + more);
  }

  // ---- telemetry batch preparation (under `lock`)
  void prepare(BackendDispatchEnvelope& envelope) {
    // Gets a batch from the envelope or the recorder, stamps it, stores it, and only then attaches
    // it. The spool row stays behind the attached copy until response() sees an acknowledgement,
    // so a lost request does not lose the batch.
    std::lock_guard guard(lock);
    Json& body = envelope.body;
    // After stop, a batch already on the envelope is taken off so that it does not leave with the
    // telemetry; the rest of the body stays as it is.
    if (stop.is_set()) {
      Json* payload = body.is_object() && body.contains("payload") ? &body["payload"] : nullptr;
      Json* metadata = payload && payload->is_object() && payload->contains("metadata") ? &(*payload)["metadata"]
                                                                                          : nullptr;
      if (metadata && metadata->is_object()) metadata->erase("forensic_batch");
      return;
    }
    if (!body.is_object()) fail("AttributeError", "telemetry body is not a mapping");
    // Stands in when the payload is missing or empty. An attached batch then lands in this
    // throwaway object, so the body gains no payload and the batch goes out from the spool alone.
    Json detached = Json::object();
    Json* point = &detached;
    if (body.contains("payload") && truthy(body["payload"])) {
      point = &body["payload"];
      if (!point->is_object()) fail("AttributeError", "payload is not a mapping");
    }
    const std::string flight = id_text(member_or_null(body, "flight_id"));
    const Json& session_value = member_or_null(body, "session_id");
    if (!is_digit_text(flight) || !is_session(session_value)) return;
    const std::string session = session_value.get<std::string>();

    // A change of either flight or session starts afresh, so drop counts and report limits of one
    // flight do not run on into the next.
    const bool starting = !scope || scope->first != flight || scope->second != session;
    if (starting) {
      scope.emplace(flight, session);
      recorder.emplace();
      drop_reports = 0;
      stats_at = NEVER;
    }
    if (!ensure_spool()) {
      // Without a spool the sample is not even observed; the call counts as one drop, which a
      // later batch or report of this scope can carry.
      count_drops(1);
      update([&](Json& s) { s["dropped"] = recorder->dropped; });
      return;
    }
    // Read before observe() runs. The first sample of a scope may yield no batch, and `starting`
    // is false on the next call, so this second test lets a later batch still be marked as the
    // start of the stream.
    const bool first_event = recorder->events == 0;
    const Json& metadata = mapping_or_empty(member_or_null(*point, "metadata"), "metadata");
    const Json& carried = member_or_null(metadata, "forensic_batch");

    Json batch = Json::object();
    if (!carried.is_null()) {
      if (!carried.is_object()) fail("TypeError", "forensic_batch is not a mapping");
      // Copied because the stamps below change the batch, and because attaching it writes to the
      // very metadata that `carried` refers to.
      batch = carried;
    } else {
      if (!envelope.forensic_sample || !truthy(*envelope.forensic_sample)) return;
      const Json* observation = &*envelope.forensic_sample;
      // Declared outside the branch because `observation` may point to it until observe() has run.
      // The key is removed from this copy, so the envelope's own sample stays whole.
      Json without_fenix;
      if (!capture_fenix() && observation->is_object() && observation->contains(FENIX_KEY)) {
        without_fenix = *observation;
        without_fenix.erase(FENIX_KEY);
        observation = &without_fenix;
      }
      if (recorder->observe(*observation)) {
        batch = recorder->drain();
      } else if (recorder->dropped > 0 && drop_reports < MAX_DROP_REPORTS &&
                 monotonic() - stats_at >= DROP_REPORT_SPACING_SEC) {
        // An empty batch that carries only the drop count, so the loss gets known even when the
        // recorder yields nothing. MAX_DROP_REPORTS limits these per scope and
        // DROP_REPORT_SPACING_SEC spaces them out.
        batch = Json{{"schema", core::forensic::SCHEMA}, {"events", Json::array()}, {"dropped", recorder->dropped}};
        stats_at = monotonic();
        ++drop_reports;
      } else {
        return;
      }
    }
    // The stamps must be in place before put() and the attach. response() derives the batch id
    // from the attached contents, so a field added in between would lead to a different id.
    // flush() also holds back rows without this notice version.
    batch["privacy_notice_version"] = NOTICE;
    batch["client_source_commit"] = source_sha;
    if (starting || first_event) {
      batch["lifecycle"] = "SAMPLE_STREAM_STARTED";
      batch["client_outcome"] = "UNKNOWN";
    }
    if (!spool->put(flight, batch, wall(), session)) {
      // The whole batch is lost, so each of its events counts: a refused batch of 12 events adds
      // 12. The return below comes before the attach.
      count_drops(event_count(batch));
      update([&](Json& s) {
        s["state"] = "LOCAL_QUOTA";
        s["dropped"] = recorder->dropped;
      });
      return;
    }
    const core::diagnostic_privacy::CapabilitySnapshot caps = capability_view();
    // A batch that does not meet this test is not lost; it waits in the spool for a flush() after
    // a fitting negotiation.
    if (caps.capability && (!has_fenix_events(batch) || caps.fenix_capability)) {
      if (!point->contains("metadata") || !(*point)["metadata"].is_object()) (*point)["metadata"] = Json::object();
      (*point)["metadata"]["forensic_batch"] = batch;
    }
    const std::int64_t rows = spool_count();
    update([&](Json& s) {
      s["state"] = "PENDING";
      s["dropped"] = recorder->dropped;
      s["pending"] = rows;
    });
  }

  // ---- the terminal batch (under `lock`)
  void terminal(const BackendDispatchEnvelope& envelope) {
    // Builds the closing batch of a flight and queues it in memory before trying the spool, so a
    // finish that comes while the spool cannot be opened is kept for a later pass.
    std::lock_guard guard(lock);
    if (stop.is_set()) return;
    const Json& body = envelope.body;
    if (!body.is_object()) fail("AttributeError", "finish body is not a mapping");
    const std::string flight = id_text(member_or_null(body, "flight_id"));
    const Json& session_value = member_or_null(body, "session_id");
    if (!is_digit_text(flight) || !is_session(session_value)) return;
    const std::string session = session_value.get<std::string>();
    const Json& payload = mapping_or_empty(member_or_null(body, "payload"), "payload");
    const Json& outcome_value = member_or_null(payload, "flight_outcome");
    // Stays UNKNOWN for a missing outcome or a text outside OUTCOMES, so an unexpected client
    // value is not passed on.
    std::string outcome = "UNKNOWN";
    if (outcome_value.is_string() &&
        std::find(OUTCOMES.begin(), OUTCOMES.end(), outcome_value.get_ref<const std::string&>()) != OUTCOMES.end()) {
      outcome = outcome_value.get<std::string>();
    }
    // The recorder may already belong to another flight or session, whose drops must not be
    // reported here; the count is then 0.
    const std::int64_t dropped =
        recorder && scope && scope->first == flight && scope->second == session ? recorder->dropped : 0;
    Json batch{{"schema", core::forensic::SCHEMA},
               {"events", Json::array()},
               {"dropped", dropped},
               {"lifecycle", "TERMINAL_REQUESTED"},
               {"client_outcome", outcome},
               {"privacy_notice_version", NOTICE},
               {"client_source_commit", source_sha}};
    // The id comes from the flight, the session and the contents, so repeating the same finish
    // replaces its entry and does not take a second place in the queue.
    const std::string id = checked(core::forensic::batch_id(flight, session, batch));
    auto found = std::find_if(pending_terminal.begin(), pending_terminal.end(),
                              [&](const auto& entry) { return entry.first == id; });
    // A full queue refuses new ids only; an entry already in it can still be replaced.
    if (found == pending_terminal.end() && pending_terminal.size() >= MAX_PENDING_TERMINAL) {
      update([&](Json& s) {
        const Json& before = member_or_null(s, "terminal_dropped");
        const std::int64_t count = before.is_number_integer() ? before.get<std::int64_t>() : 0;
        s["state"] = "TERMINAL_QUEUE_EXHAUSTED";
        s["terminal_dropped"] = std::min<std::int64_t>(MAX_DROPPED, count + 1);
      });
      return;
    }
    TerminalEntry entry{flight, session, std::move(batch), wall()};
    if (found != pending_terminal.end()) {
      found->second = std::move(entry);
    } else {
      pending_terminal.emplace_back(id, std::move(entry));
    }
    if (ensure_spool()) {
      persist_terminal();
    } else {
      const std::size_t volatile_count = pending_terminal.size();
      update([&](Json& s) {
        s["state"] = "TERMINAL_INIT_PENDING";
        s["terminal_volatile"] = volatile_count;
      });
    }
  }

  // The caller holds `lock` and the spool is open.
  void persist_terminal() {
    // Writes in queue order and stops at the first refusal, then removes just the written front
    // part. With three entries and the second refused, `stored` is 1 and two entries remain for
    // the next try.
    std::size_t stored = 0;
    for (const auto& [id, entry] : pending_terminal) {
      if (!spool->put(entry.flight, entry.batch, entry.created, entry.session)) {
        set_state("TERMINAL_LOCAL_QUOTA");
        break;
      }
      ++stored;
    }
    pending_terminal.erase(pending_terminal.begin(), pending_terminal.begin() + static_cast<std::ptrdiff_t>(stored));
    const std::int64_t rows = spool_count();
    const std::size_t left = pending_terminal.size();
    update([&](Json& s) {
      s["pending"] = rows;
      s["terminal_volatile"] = left;
    });
  }

  // ---- acknowledgements
  void response(const BackendDispatchEnvelope& envelope, const Json& reply) {
    const Json& body = envelope.body;
    const Json& point = mapping_or_empty(member_or_null(body, "payload"), "payload");
    const Json& metadata = mapping_or_empty(member_or_null(point, "metadata"), "metadata");
    const Json& batch = member_or_null(metadata, "forensic_batch");
    // Returning here leaves the spool row untouched, so flush() can still offer the batch.
    if (stop.is_set() || !truthy(batch) || !reply.is_object()) return;
    const Json& session = member_or_null(body, "session_id");
    const std::string session_text = session.is_string() ? session.get<std::string>() : session.dump();
    // Recomputed from what was sent, so flight id, session and batch in the envelope must not have
    // changed since prepare().
    const std::string id =
        checked(core::forensic::batch_id(id_text(member_or_null(body, "flight_id")), session_text, batch));
    if (!ack(id, member_or_null(reply, "forensic"))) set_state("ACK_UNCONFIRMED");
  }

  // Settles a row only if the reply names the same batch id; otherwise it returns false, and the
  // caller decides whether to defer the row or just set a state.
  bool ack(const std::string& id, const Json& value) {
    if (!value.is_object() || !is_text(member_or_null(value, "batch_id"), id)) return false;
    const Json& status_value = member_or_null(value, "status");
    if (!status_value.is_string() || std::find(ACK_STATUSES.begin(), ACK_STATUSES.end(),
                                               status_value.get_ref<const std::string&>()) == ACK_STATUSES.end()) {
      set_state("SERVER_QUOTA_OR_RETRY");
      return false;
    }
    std::lock_guard guard(lock);
    // `lock` was free while the request was on its way, so the spool may have been closed since
    // then.
    if (!spool) fail("ProgrammingError", "forensic spool is not open");
    checked(spool->acknowledge(id));
    const std::int64_t rows = spool_count();
    update([&](Json& s) {
      s["state"] = upper(status_value.get<std::string>());
      s["last_batch_id"] = id;
      s["pending"] = rows;
    });
    return true;
  }

  void defer(const std::string& id, double now) {
    std::lock_guard guard(lock);
    if (!spool) fail("ProgrammingError", "forensic spool is not open");
    checked(spool->defer(id, now));
  }

  // ---- one delivery pass
  void flush() {
    // One time for the whole pass: cleanup, the choice of due rows and each deferral use the same
    // `now`, however long the uploads take.
    const double now = wall();
    {
      std::lock_guard guard(lock);
      if (!ensure_spool()) return;
      // Comes before rows are chosen, so terminal batches that had waited in memory can go out in
      // this same pass.
      persist_terminal();
      checked(spool->cleanup(now));
    }
    if (!negotiate()) return;
    std::vector<Spool::Item> rows;
    {
      std::lock_guard guard(lock);
      // Negotiation ran without `lock`, so a close may have come in between.
      if (stop.is_set() || !spool) return;
      // Rows are taken out as a list, which lets the uploads run without `lock`. UPLOADS_PER_PASS
      // bounds how many one pass handles; the rest wait.
      rows = checked(spool->pending(now, static_cast<std::int64_t>(UPLOADS_PER_PASS), true));
    }
    for (Spool::Item& row : rows) {
      Json& batch = row.batch;
      // Taken by value because the next line erases the key from the batch: the session travels
      // beside the payload, not inside it.
      const Json session = member_or_null(batch, "_session_id");
      batch.erase("_session_id");
      if (!truthy(session) || !session.is_string() || !is_text(member_or_null(batch, "privacy_notice_version"), NOTICE)) {
        set_state("PENDING_IDENTITY_OR_NOTICE_MISSING");
        defer(row.digest, now);
        continue;
      }
      // Asked anew for each row, because another negotiation may change the answer while this pass
      // is sending.
      if (!capability_view().fenix_capability && has_fenix_events(batch)) {
        set_state("PENDING_FENIX_CAPABILITY");
        defer(row.digest, now);
        continue;
      }
      if (stop.is_set()) return;
      std::optional<Json> flight = flight_number(row.flight);
      if (!flight) {
        // No exact number for this id: held back like a row without its identity.
        set_state("PENDING_IDENTITY_OR_NOTICE_MISSING");
        defer(row.digest, now);
        continue;
      }
      // The digest serves as event id and idempotency key, so a second upload of the same row
      // carries the same key and the server can recognise it.
      const Json body{{"event_type", "flight-evidence"}, {"flight_id", std::move(*flight)},
                      {"session_id", session},           {"event_id", row.digest},
                      {"idempotency_key", row.digest},   {"payload", std::move(batch)}};
      Result<Json> reply = transport ? transport->send(FLIGHT_EVIDENCE_ENDPOINT, body)
                                     : Result<Json>(Error{"RuntimeError", "no backend transport"});
      // A failed send becomes an empty reply, which ack() refuses, so the row is deferred and the
      // pass goes on with the next one.
      const Json& answer = reply.ok() ? *reply : json_empty_object();
      if (!ack(row.digest, answer)) defer(row.digest, now);
    }
  }

  // ---- shutdown (the caller holds `lock`)
  void close_spool() {
    if (spool) {
      // A failure to write the last terminal batches is held back until the spool and lease are
      // closed, then thrown on. Thrown at once, it would leave both open.
      std::optional<StepFailure> failure;
      try {
        persist_terminal();
      } catch (StepFailure& error) {
        failure = std::move(error);
      }
      spool->close();
      spool.reset();
      // Released after the spool is closed, so that the next holder of the lease does not meet a
      // file still in use here.
      if (lease) (void)lease->close();
      lease.reset();
      if (failure) throw std::move(*failure);
    }
    if (!pending_terminal.empty()) {
      const std::size_t left = pending_terminal.size();
      update([&](Json& s) {
        s["state"] = "TERMINAL_NOT_DURABLE_ON_CLOSE";
        s["terminal_volatile"] = left;
      });
    }
  }

  void worker() {
    // Waits first, so the first pass comes one retry period after the start. A failed pass only
    // changes the status and the loop goes on.
    while (!stop.wait_for(retry_period_sec)) {
      try {
        flush();
      } catch (const StepFailure&) {
        set_state("RETRY_UNAVAILABLE");
      } catch (const std::exception&) {
        set_state("RETRY_UNAVAILABLE");
      }
    }
    try {
      // Closing on this thread means it cannot cut into a pass, since flush() has returned by
      // then.
      std::lock_guard guard(lock);
      close_spool();
    } catch (const StepFailure&) {
      // The spool and its lease are closed; what stayed in memory is in the status.
    } catch (const std::exception&) {
    }
    // Must stay last: whoever waits on it may take the spool and lease as done with.
    stop.mark_finished();
  }
};

namespace {

// Runs one hand-off; what it raised comes back as the Error the hook acts on.
template <class Step>
std::optional<Error> guarded(Step&& step) {
  // A StepFailure keeps its own kind, for example "AttributeError", while other standard
  // exceptions all come back as "RuntimeError" with their text.
  try {
    step();
    return std::nullopt;
  } catch (StepFailure& failure) {
    return std::move(failure.error);
  } catch (const std::exception& error) {
    return Error{"RuntimeError", error.what()};
  }
}

}  // namespace

// ---- Delivery ---------------------------------------------------------------------------

Delivery::Delivery(DeliveryOptions options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.root = options.config_dir / core::forensic_delivery::SPOOL_ROOT_NAME;
  platform::EntryStatus entry;
  // Tested before the directory is created or used, because a link here could lead the spools to a
  // place outside the config directory.
  if (platform::entry_status(s.root, entry) == 0 && entry.kind == platform::EntryKind::symlink) {
    throw std::runtime_error("forensic directory symlink");
  }
  // Mode 0700 keeps the directory to its owner. An unusable root makes construction fail, whereas
  // a spool that cannot be opened yet does not.
  if (std::optional<Error> error = atomic_file::ensure_directory(s.root, 0700)) {
    throw std::runtime_error(error->describe());
  }
  s.name = spool_file_name(options.server_url, options.api_key);
  s.transport = std::move(options.transport);
  s.monotonic = options.monotonic ? std::move(options.monotonic) : iso_time::MonotonicClock(iso_time::monotonic_seconds);
  s.wall = options.wall ? std::move(options.wall) : std::function<double()>(iso_time::now_unix_seconds);
  s.retry_period_sec = options.retry_period_sec;
  s.log = std::move(options.log);
  s.source_sha = source_commit(options.release_dir);
  {
    std::lock_guard guard(s.lock);
    (void)s.ensure_spool();
  }
  if (options.start_worker) {
    s.has_worker = true;
    // The thread holds its own shared pointer, so the state lives on until the worker has ended,
    // even if the Delivery object goes first.
    thread_ = std::make_unique<NamedThread>(
        std::string(RETRY_THREAD_NAME), [state = state_] { state->worker(); }, true);
  } else {
    // Without a worker nobody else would mark the end, and wait_worker_finished() would have
    // nothing to wake it.
    s.stop.mark_finished();
  }
}

Delivery::~Delivery() { (void)close(); }

std::optional<Error> Delivery::prepare(BackendDispatchEnvelope& envelope) {
  return guarded([&] { state_->prepare(envelope); });
}

std::optional<Error> Delivery::terminal(BackendDispatchEnvelope& envelope) {
  return guarded([&] { state_->terminal(envelope); });
}

std::optional<Error> Delivery::response(const BackendDispatchEnvelope& envelope, const Json& reply) {
  return guarded([&] { state_->response(envelope, reply); });
}

void Delivery::set_status(Json status) {
  std::lock_guard guard(state_->status_mutex);
  state_->status_map = std::move(status);
}

std::optional<Json> Delivery::status() const { return state_->status_copy(); }

bool Delivery::consent_stopped() const noexcept {
  // If the stop flag cannot be read, the answer is "stopped", the choice that holds collection
  // back.
  try {
    return state_->stop.is_set();
  } catch (...) {
    return true;
  }
}

core::diagnostic_privacy::CapabilitySnapshot Delivery::capability_snapshot() const { return state_->capability_view(); }

bool Delivery::matches(const fs::path& config_dir, std::string_view server_url, std::string_view api_key) const {
  const std::string name = spool_file_name(server_url, api_key);
  // A stopped delivery matches nothing, not even its own settings, because it can no longer open a
  // spool.
  if (state_->stop.is_set()) return false;
  return state_->root == config_dir / core::forensic_delivery::SPOOL_ROOT_NAME && state_->name == name;
}

bool Delivery::negotiate() { return state_->negotiate(); }

std::optional<Error> Delivery::flush() {
  return guarded([&] { state_->flush(); });
}

std::optional<Error> Delivery::close() {
  // Set before anything else, so hooks that start later see it. With a worker this call only
  // signals and returns; use wait_worker_finished() to know that the spool is closed.
  state_->stop.set();
  if (state_->has_worker) return std::nullopt;
  return guarded([&] {
    std::lock_guard guard(state_->lock);
    state_->close_spool();
  });
}

const fs::path& Delivery::root() const noexcept { return state_->root; }
const std::string& Delivery::spool_name() const noexcept { return state_->name; }
const std::string& Delivery::source_sha() const noexcept { return state_->source_sha; }

bool Delivery::spool_open() const {
  std::lock_guard guard(state_->lock);
  return state_->spool != nullptr;
}

std::size_t Delivery::pending_terminal() const {
  std::lock_guard guard(state_->lock);
  return state_->pending_terminal.size();
}

bool Delivery::wait_worker_finished(double timeout_sec) const { return state_->stop.wait_finished(timeout_sec); }

Result<std::int64_t> Delivery::spool_count() const {
  std::lock_guard guard(state_->lock);
  // Reports a closed spool as an error and does not open one, so asking for the count has no
  // effect on the files.
  if (!state_->spool) return Error{"ProgrammingError", "forensic spool is not open"};
  return state_->spool->count();
}

Result<std::optional<std::string>> Delivery::first_pending_digest() const {
  std::lock_guard guard(state_->lock);
  if (!state_->spool) return Error{"ProgrammingError", "forensic spool is not open"};
  Result<std::vector<Spool::Item>> rows = state_->spool->pending(state_->wall(), 1, false);
  if (!rows.ok()) return rows.error();
  // An open spool with no rows gives an empty optional, which callers can tell from the error for
  // a spool that is not open.
  if (rows->empty()) return std::optional<std::string>();
  return std::optional<std::string>(rows->front().digest);
}

std::optional<Delivery::RecorderCounters> Delivery::recorder_counters() const {
  std::lock_guard guard(state_->lock);
  // Empty until a telemetry envelope with a valid flight id and session has started a scope.
  if (!state_->recorder) return std::nullopt;
  const Recorder& recorder = *state_->recorder;
  return RecorderCounters{recorder.bytes, recorder.pool_bytes, recorder.dropped};
}

std::int64_t Delivery::drop_reports() const {
  std::lock_guard guard(state_->lock);
  return state_->drop_reports;
}

void Delivery::forget_capability() {
  std::lock_guard guard(state_->capability_mutex);
  // Only the age of the answer is reset, so the next negotiate() asks the server; the capability
  // flags keep their values until then.
  state_->cap_at = NEVER;
}

}  // namespace flyvane_v2::integrations::forensic_delivery
