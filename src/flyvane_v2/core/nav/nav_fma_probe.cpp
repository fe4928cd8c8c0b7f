/*
 * Samples a fixed catalogue of simulator datarefs for research and hands first values, changes,
 * markers and heartbeats through a bounded queue to a writer thread. start() opens a probe session
 * and its writer, bind_session() and end_operational_session() divide it into retention scopes
 * with counters of their own, and stop() queues the closing events and waits for the writer.
 * Session, scope and candidate state is guarded by lock_, and methods ending in _locked expect the
 * caller to hold it. Packets are compared with the state kept per candidate, which is cleared when
 * the source generation or the scope changes. diagnostics() and observation_snapshot() report on
 * that state without adding events.
 */
#include "flyvane_v2/core/nav/nav_fma_probe.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/sensors/approach_evidence.hpp"

namespace flyvane_v2::core {

using namespace nav_fma_probe;

namespace {

// The order matters: the constructor addresses these keys by position, giving the first and last
// the catalogue size and the others zero. diagnostics() looks the second one up by its text, so
// renaming it means changing both places.
constexpr std::array<std::string_view, 5> kAccountingKeys{
    "candidate_catalog_count", "candidate_sources_in_subscription_index", "probe_only_subscription_count",
    "already_existing_subscription_count", "missing_candidate_count"};

// One entry per continuous candidate, zeros included, so a report also shows the candidates from
// which nothing was suppressed.
std::vector<std::pair<std::string, std::int64_t>> zero_suppressed() {
  std::vector<std::pair<std::string, std::int64_t>> counts;
  for (const std::string_view id : CONTINUOUS_ANALOG_CANDIDATES) counts.emplace_back(std::string(id), 0);
  return counts;
}

// An id that is not in the list changes nothing; entries are not added here.
void count_suppressed(std::vector<std::pair<std::string, std::int64_t>>& counts, std::string_view id) {
  for (auto& [name, count] : counts) {
    if (name == id) ++count;
  }
}

// Pads to at least four digits and does not cut longer numbers: 7 becomes "0007" and 12345 stays
// as it is.
std::string padded(std::int64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

// Python's str.lower() of the text, or "default" when empty.
std::string profile_or_default(std::optional<std::string_view> name) {
  if (!name || name->empty()) return "default";
  return text::to_lower(*name);
}

// Every code point the UTF-8 decoder refuses becomes "?", as Python's encode("utf-8",
// "replace") does for unencodable characters.
std::string utf8_replaced(std::string_view text) {
  // Text that decodes without error is returned unchanged; the loop below is for damaged text.
  if (!utf8::first_decode_error(text)) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const utf8::Step step = utf8::decode(text, pos);
    if (step.ok()) {
      out.append(text.substr(pos, step.length));
    } else {
      out.push_back('?');
    }
    // Moves on by at least one byte even if the decoder reports a length of zero; otherwise the
    // loop would not end.
    pos += std::max<std::size_t>(step.length, 1);
  }
  return out;
}

// Written like a Python tuple, for example "(4, 2, 1)", or "None" before the first packet. It ends
// up in the detail of SOURCE_RESET.
std::string generation_text(const std::optional<std::array<std::int64_t, 3>>& generation) {
  if (!generation) return "None";
  return "(" + std::to_string((*generation)[0]) + ", " + std::to_string((*generation)[1]) + ", " +
         std::to_string((*generation)[2]) + ")";
}

Json counts_json(const std::vector<std::pair<std::string, std::int64_t>>& counts) {
  Json out = Json::object();
  for (const auto& [id, count] : counts) out[id] = count;
  return out;
}

}  // namespace

NavFmaProbe::NavFmaProbe(const std::filesystem::path& config_dir, std::int64_t queue_max,
                         std::string_view activation_source, Collaborators collaborators)
    : output_dir_(config_dir / "diagnostics" / "nav_fma_probe"),
      activation_source_([&] {
        // An empty source is stored as "unknown", so the field in the start event and in the
        // diagnostics is not blank.
        std::string source = activation_source.empty() ? std::string("unknown") : std::string(activation_source);
        // At most 40 characters, cut on a whole character.
        std::size_t pos = 0;
        for (int chars = 0; pos < source.size() && chars < 40; ++chars) {
          pos += std::max<std::size_t>(utf8::decode(source, pos).length, 1);
        }
        // The last step may reach past the end when the text stops inside a character, so the
        // length is clamped and resize cannot grow the string.
        source.resize(std::min(pos, source.size()));
        return source;
      }()),
      collaborators_(std::move(collaborators)),
      queue_(static_cast<std::size_t>(std::max<std::int64_t>(queue_max, 1))),
      continuous_suppressed_by_candidate_(zero_suppressed()),
      scope_continuous_suppressed_by_candidate_(zero_suppressed()) {
  // Until set_subscription_accounting() is called, the whole catalogue counts as missing and none
  // as subscribed. With a nonempty catalogue, diagnostics() therefore cannot report readiness too
  // early.
  const auto count = static_cast<std::int64_t>(CANDIDATES().size());
  subscription_accounting_ = {{std::string(kAccountingKeys[0]), count}, {std::string(kAccountingKeys[1]), 0},
                              {std::string(kAccountingKeys[2]), 0},     {std::string(kAccountingKeys[3]), 0},
                              {std::string(kAccountingKeys[4]), count}};
}

NavFmaProbe::~NavFmaProbe() {
  // The writer is a daemon that reaches this object: it is told to end and waited for, so
  // it never outlives the probe.
  stop("probe_destroyed", 2.0);
  // stop() returns at once when the probe is not active, and gives up after its 2 seconds. The
  // flag is set here for both cases, and the join that follows has no time limit.
  stop_flag_.store(true);
  // Not under the lock, which the writer takes for its short updates; nothing else reaches
  // a probe that is being destroyed.
  if (writer_) writer_->join();
}

// The name is stripped and lowercased before the comparison, so " Zibo " gives EXACT_ZIBO. A
// missing or empty name is treated as "default", which is unsupported.
std::string NavFmaProbe::research_profile_status(std::optional<std::string_view> profile_name) {
  const std::string key = text::to_lower(text::strip(profile_name && !profile_name->empty() ? *profile_name : "default"));
  if (key == "zibo") return "EXACT_ZIBO";
  if (key == "levelup") return "LEVELUP_RESEARCH_COMPATIBLE";
  return "UNSUPPORTED_PROFILE";
}

// The first ten hex digits of the SHA-256 hash. The same session id gives the same token, so scope
// ids can be matched without carrying the id itself.
std::string NavFmaProbe::session_token(std::string_view session_id) {
  return sha256_hex(utf8_replaced(session_id)).substr(0, 10);
}

// The injected clock comes first, which lets a caller control time. The steady clock has no fixed
// zero point, so its values are useful for differences and not as times of day.
std::int64_t NavFmaProbe::now_ns() const {
  if (collaborators_.monotonic_ns) return collaborators_.monotonic_ns();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string NavFmaProbe::session_id() const {
  const std::lock_guard lock(lock_);
  return session_id_;
}

// ---------------------------------------------------------------------------------------
// Lifecycle

bool NavFmaProbe::start(std::string_view profile_name) { return start(profile_name, std::nullopt); }

// Opens a session in this order: directory, pruning, state reset, writer, start events. It returns
// false if a session is active, and throws if the directory or the thread cannot be made.
bool NavFmaProbe::start(std::string_view profile_name, const std::optional<std::string>& operational_session_id) {
  {
    const std::lock_guard lock(lock_);
    // After a stop() that timed out, the old writer may still be running although active_ is
    // false. A second writer must not start beside it.
    if (active_.load() || (writer_ && writer_->alive())) return false;
  }
  // Mode 0700 limits the directory to its owner. A failure here throws before any session state
  // has changed.
  if (auto error = atomic_file::ensure_directory(output_dir_, 0700)) {
    throw std::system_error(std::make_error_code(std::errc::io_error), error->describe());
  }
  prune_files(std::nullopt);
  {
    // The receive thread is not yet running for this session, but the Tk thread may ask
    // for diagnostics: the resets are made under the lock.
    const std::lock_guard lock(lock_);
    session_id_ = random_uuid4_hex();
    configured_profile_ = profile_or_default(profile_name);
    resolved_profile_ = configured_profile_;
    operational_session_id_ = operational_session_id;
    operational_flight_id_.reset();
    scope_sequence_ = 0;
    // The scope in use until an operational session is bound. scope_sequence_ is still 0, so the
    // first flight scope becomes number 1 and the unbound scope after it "unbound-0002".
    retention_scope_id_ = "unbound-0001";
    if (operational_session_id && !operational_session_id->empty()) {
      scope_sequence_ = 1;
      retention_scope_id_ = make_flight_scope_locked(*operational_session_id, std::nullopt);
    }
    generation_.reset();
    last_heartbeat_ns_ = 0;
    paths_.clear();
    // These counters cover the whole probe session and are zeroed at its start. The scope counters
    // are reset separately, since they also restart at each change of scope.
    for (auto* counter : {&dropped_, &high_water_, &file_dropped_, &written_, &changes_written_, &markers_written_,
                          &continuous_noise_suppressed_, &marker_dropped_, &terminal_event_dropped_,
                          &analysis_failures_, &scope_reports_skipped_}) {
      counter->store(0);
    }
    reset_scope_counters_locked();
    for (CandidateState& state : candidates_) state.last_admitted_ns.reset();
    continuous_suppressed_by_candidate_ = zero_suppressed();
    writer_error_.clear();
    // Comes after the last identity field is set. The identity is cached, and events made from
    // here on have to carry the new session.
    identity_changed_locked();
  }
  // An earlier stop() leaves this flag set. It is cleared, and active_ set, before the thread
  // exists, so the new writer does not meet the old session's order to end.
  stop_flag_.store(false);
  active_.store(true);
  try {
    auto body = [this] { write_loop(); };
    // A supplied factory replaces the real thread, so the caller can decide how write_loop runs.
    std::unique_ptr<NamedThread> writer =
        collaborators_.make_thread ? collaborators_.make_thread(body)
                                   : std::make_unique<NamedThread>(std::string(WRITER_THREAD_NAME),
                                                                   std::function<void()>(body), true);
    const std::lock_guard lock(lock_);
    writer_ = std::move(writer);
  } catch (const std::exception&) {
    // Never left reading as running without a writer.
    active_.store(false);
    // Leaves the failure readable in diagnostics() while the exception still goes on to the
    // caller.
    record_start_error("RuntimeError");
    throw;
  }
  {
    // The event is built under the lock, but filled in and passed to emit() outside it, because
    // emit() takes the lock itself.
    Event start_event;
    {
      const std::lock_guard lock(lock_);
      start_event = event_locked("SESSION_START");
    }
    start_event.research_profile_status = research_profile_status(configured_profile_);
    start_event.activation_source = activation_source_;
    start_event.candidate_catalog_count = static_cast<std::int64_t>(CANDIDATES().size());
    start_event.marker_count = static_cast<std::int64_t>(MARKER_TYPES.size());
    emit(std::move(start_event));
  }
  // Follows SESSION_START, so a session that begins already bound writes the same two opening
  // events as one bound later through bind_session().
  if (operational_session_id && !operational_session_id->empty()) {
    Event flight_event;
    {
      const std::lock_guard lock(lock_);
      flight_event = event_locked("FLIGHT_SESSION_START");
    }
    flight_event.detail = "operational session identity attached";
    emit(std::move(flight_event));
  }
  return true;
}

void NavFmaProbe::record_start_error(std::string_view error_type_name) {
  const std::lock_guard lock(lock_);
  writer_error_ = std::string(error_type_name.substr(0, 80));
}

// Ends the session and waits for the writer for at most the given time. A call while nothing is
// active returns without waiting, so repeated calls do no harm.
void NavFmaProbe::stop(std::string_view reason, double join_timeout_sec) {
  NamedThread* writer = nullptr;
  {
    const std::lock_guard lock(lock_);
    writer = writer_.get();
    if (!active_.load()) return;
    // The order matters: end_operational_session_locked() does nothing once active_ is false, so
    // the flight's end is queued first, then SESSION_END, and then the flags change. All of it
    // happens under one lock, so no other event can slip in after SESSION_END.
    end_operational_session_locked(reason);
    Event end = event_locked("SESSION_END");
    end.detail = std::string(reason);
    enqueue_locked(std::move(end));
    active_.store(false);
    stop_flag_.store(true);
  }
  // Waited for without the lock, which the writer takes for its short updates.
  if (writer != nullptr && !writer->join(join_timeout_sec)) return;
  const std::lock_guard lock(lock_);
  // The lock was released during the wait, so the pointer is compared first; a writer that has
  // taken its place in the meantime must not be discarded.
  if (writer_.get() == writer) writer_.reset();
}

// Returns the whole catalogue or nothing. An inactive probe or an unsupported profile asks for no
// extra subscriptions.
std::vector<std::string> NavFmaProbe::extra_datarefs(std::string_view profile_name) const {
  std::vector<std::string> out;
  if (!active_.load() || research_profile_status(profile_name) == "UNSUPPORTED_PROFILE") return out;
  return candidate_datarefs();
}

std::vector<std::string> NavFmaProbe::candidate_datarefs() const {
  std::vector<std::string> out;
  for (const ProbeCandidate& candidate : CANDIDATES()) out.push_back(candidate.dataref);
  return out;
}

// Converts the five known keys and ignores others. Missing, null and "" give 0, true gives 1 and
// 3.9 gives 3, while any other text or a non-finite number throws. Conversion runs before the lock
// and into a local list, so a bad entry leaves the former accounting in place.
void NavFmaProbe::set_subscription_accounting(const Json& values) {
  std::vector<std::pair<std::string, std::int64_t>> accounting;
  for (const std::string_view key : kAccountingKeys) {
    std::int64_t number = 0;
    const Json* value = values.is_object() ? find_entry(values, key) : nullptr;
    if (value != nullptr && !value->is_null()) {
      if (value->is_number_integer() || value->is_boolean()) {
        number = value->is_boolean() ? (value->get<bool>() ? 1 : 0) : value->get<std::int64_t>();
      } else if (value->is_number_float() && std::isfinite(value->get<double>())) {
        number = static_cast<std::int64_t>(value->get<double>());
      } else if (value->is_string() && value->get<std::string>().empty()) {
        number = 0;
      } else {
        throw std::invalid_argument("subscription accounting: " + std::string(key) + " is not a number");
      }
    }
    accounting.emplace_back(std::string(key), number);
  }
  const std::lock_guard lock(lock_);
  subscription_accounting_ = std::move(accounting);
}

// ---------------------------------------------------------------------------------------
// Scopes

std::string NavFmaProbe::make_flight_scope_locked(std::string_view session_id,
                                                  const std::optional<std::string>& flight_id) const {
  // Keeps the first 16 letters and digits of the flight id and skips the rest: "BA-12/3" becomes
  // "BA123". An absent or blank id, or one with nothing to keep, gives "na". With sequence 1 the
  // scope id reads "flight-0001-fBA123-s" followed by the ten-digit session token.
  std::string token = "na";
  if (flight_id && !text::strip(*flight_id).empty()) {
    std::string kept;
    std::size_t pos = 0;
    int chars = 0;
    while (pos < flight_id->size() && chars < 16) {
      const utf8::Step step = utf8::decode(*flight_id, pos);
      // An undecodable byte still advances by one, so damaged text cannot stall the loop.
      const std::size_t length = std::max<std::size_t>(step.length, 1);
      if (step.ok() && text::is_py_alnum(step.code_point)) {
        kept.append(*flight_id, pos, length);
        ++chars;
      }
      pos += length;
    }
    if (!kept.empty()) token = std::move(kept);
  }
  return "flight-" + padded(scope_sequence_) + "-f" + token + "-s" + session_token(session_id);
}

// snapshot_order_ lists the positions that hold a snapshot value, and observe_packet() adds a
// position just when its value is empty. Both are cleared together; otherwise a position could be
// listed twice or not at all.
void NavFmaProbe::clear_snapshot_locked() {
  for (const std::size_t position : snapshot_order_) candidates_[position].snapshot_value.reset();
  snapshot_order_.clear();
}

// Clearing the previous values makes each candidate report INITIAL again, so a scope can be read
// without the one before it.
void NavFmaProbe::reset_scope_counters_locked() {
  clear_snapshot_locked();
  for (CandidateState& state : candidates_) {
    state.previous.reset();
    state.last_admitted_ns.reset();
    state.heartbeat_seen = false;
  }
  // With zero as the last time, the next packet writes a heartbeat as soon as its clock reading is
  // at least PROBE_HEARTBEAT_NS.
  last_heartbeat_ns_ = 0;
  scope_queue_dropped_.store(0);
  scope_marker_dropped_.store(0);
  scope_continuous_noise_suppressed_.store(0);
  scope_continuous_suppressed_by_candidate_ = zero_suppressed();
}

// Handles three cases: the same session with a new flight id, a replaced session and a first
// binding. An empty session id or an inactive probe is ignored.
void NavFmaProbe::bind_session(const std::optional<std::string>& session_id,
                               const std::optional<std::string>& flight_id) {
  if (!session_id || session_id->empty()) return;
  const std::lock_guard lock(lock_);
  if (!active_.load()) return;
  if (operational_session_id_ == *session_id) {
    // A late flight id updates the identity but keeps the retention scope, so the counters run on
    // and the scope id keeps its first flight token. An empty id compared with none is no change.
    if (flight_id && *flight_id != operational_flight_id_.value_or("")) {
      operational_flight_id_ = *flight_id;
      identity_changed_locked();
      enqueue_locked(event_locked("FLIGHT_METADATA_UPDATE"));
    }
    return;
  }
  // The old session is closed before the fields are overwritten, so its closing event bears its
  // own identity and counters. Closing also uses up a number: a session in scope 1 passes through
  // "unbound-0002" and its successor gets "flight-0003".
  if (operational_session_id_) end_operational_session_locked("session_replaced");
  operational_session_id_ = *session_id;
  operational_flight_id_ = flight_id;
  ++scope_sequence_;
  retention_scope_id_ = make_flight_scope_locked(*session_id, flight_id);
  reset_scope_counters_locked();
  identity_changed_locked();
  Event event = event_locked("FLIGHT_SESSION_START");
  event.detail = "operational session identity attached";
  enqueue_locked(std::move(event));
}

void NavFmaProbe::end_operational_session(std::string_view reason) {
  const std::lock_guard lock(lock_);
  end_operational_session_locked(reason);
}

// Does nothing without a bound session, so stop() and bind_session() can call it without checking.
void NavFmaProbe::end_operational_session_locked(std::string_view reason) {
  if (!active_.load() || !operational_session_id_) return;
  // Built and queued before anything below is reset, since the event takes the current identity
  // and the totals of the scope that is ending.
  Event event = event_locked("FLIGHT_SESSION_END");
  event.detail = std::string(reason);
  event.scope_queue_dropped = scope_queue_dropped_.load();
  event.scope_marker_dropped = scope_marker_dropped_.load();
  event.scope_continuous_noise_suppressed = scope_continuous_noise_suppressed_.load();
  event.scope_continuous_suppressed_by_candidate = scope_continuous_suppressed_by_candidate_;
  enqueue_locked(std::move(event));
  operational_session_id_.reset();
  operational_flight_id_.reset();
  ++scope_sequence_;
  retention_scope_id_ = "unbound-" + padded(scope_sequence_);
  reset_scope_counters_locked();
  identity_changed_locked();
}

// ---------------------------------------------------------------------------------------
// Events and the queue

const std::shared_ptr<const NavFmaProbe::Identity>& NavFmaProbe::identity_locked() {
  // Events share one identity object until it changes. A change leads to a new object and leaves
  // the old one untouched, so events still in the queue keep the identity they were made under.
  // The line text is also worked out once per identity and not per event.
  if (!identity_) {
    auto identity = std::make_shared<Identity>();
    identity->probe_session_id = session_id_;
    if (generation_) {
      identity->source_generation = (*generation_)[0];
      identity->identity_generation = (*generation_)[1];
      identity->profile_generation = (*generation_)[2];
    }
    identity->configured_profile = configured_profile_;
    identity->resolved_profile = resolved_profile_;
    identity->aircraft_icao = aircraft_icao_;
    identity->operational_session_id = operational_session_id_;
    identity->operational_flight_id = operational_flight_id_;
    identity->retention_scope_id = retention_scope_id_;
    identity->line_text = identity_line_text(*identity);
    identity_ = std::move(identity);
  }
  return identity_;
}

// Packet events pass the packet's own time stamps. Where these are left out, the current clock
// readings are used.
NavFmaProbe::Event NavFmaProbe::event_locked(std::string_view event_type, std::optional<std::int64_t> monotonic_ns,
                                             std::string_view utc_timestamp) {
  Event event;
  event.event_type = std::string(event_type);
  event.monotonic_ns = monotonic_ns ? *monotonic_ns : now_ns();
  event.utc_timestamp = utc_timestamp.empty() ? utc_now() : std::string(utc_timestamp);
  event.identity = identity_locked();
  return event;
}

void NavFmaProbe::emit(Event event) {
  const std::lock_guard lock(lock_);
  enqueue_locked(std::move(event));
}

// Each lost event counts in the session total and in the scope's total. Terminal events and
// markers are counted once more by kind, because diagnostics() withholds readiness after a lost
// marker.
void NavFmaProbe::record_queue_drop_locked(const Event& event) {
  ++dropped_;
  ++scope_queue_dropped_;
  if (event.terminal()) {
    ++terminal_event_dropped_;
  } else if (event.event_type == "MARKER") {
    ++marker_dropped_;
    ++scope_marker_dropped_;
  }
}

// Admits an event by rank: ordinary events leave some places free, priority events may push out
// others, and one place is held back for SESSION_END. It returns false if the event was lost, and
// each loss, including an evicted event, goes through record_queue_drop_locked().
bool NavFmaProbe::enqueue_locked(Event event) {
  const bool priority = event.priority();
  const bool terminal = event.terminal();
  const auto capacity = static_cast<std::int64_t>(queue_.capacity());
  // An eighth of the capacity, but at least 1 and at most QUEUE_PRIORITY_RESERVE. With capacity 64
  // that is 8 unless the limit is lower, so ordinary events are refused from 56 queued upward.
  const std::int64_t priority_reserve = std::min<std::int64_t>(QUEUE_PRIORITY_RESERVE, std::max<std::int64_t>(1, capacity / 8));
  // The last place is kept for SESSION_END, which itself sees no such reserve. A queue with one
  // place cannot hold any back.
  const std::int64_t terminal_reserve = (capacity > 1 && event.event_type != "SESSION_END") ? 1 : 0;
  const auto size = static_cast<std::int64_t>(queue_.size());
  const bool may_take_discrete = is_priority_event_type(event.event_type);
  // Makes room by removing one event and counts that event as dropped. False means that there was
  // nothing it was allowed to take.
  const auto evict = [&]() -> bool {
    std::optional<Event> removed = queue_.evict_oldest_nonpriority(event.retention_scope_id(), may_take_discrete);
    if (!removed) return false;
    record_queue_drop_locked(*removed);
    return true;
  };
  if (!priority && size >= std::max<std::int64_t>(1, capacity - priority_reserve)) {
    record_queue_drop_locked(event);
    return false;
  }
  // With capacity 64 and 63 queued, a priority event other than SESSION_END must first evict one,
  // so that the 64th place stays free.
  if (priority && terminal_reserve == 1 && size >= capacity - 1 && !evict()) {
    record_queue_drop_locked(event);
    return false;
  }
  // A terminal event reports the scope's losses. An eviction made on its behalf raises those
  // numbers, so they are written just before each attempt to queue it.
  const auto stamp = [&] {
    if (!terminal) return;
    event.scope_queue_dropped = scope_queue_dropped_.load();
    event.scope_marker_dropped = scope_marker_dropped_.load();
  };
  stamp();
  if (!queue_.try_put(event)) {
    if (!priority || !evict()) {
      record_queue_drop_locked(event);
      return false;
    }
    stamp();
    if (!queue_.try_put(event)) {
      record_queue_drop_locked(event);
      return false;
    }
  }
  const auto now_size = static_cast<std::int64_t>(queue_.size());
  // Measured after the insertion; the writer may already have taken events out, so the mark can
  // lie a little below the true peak.
  if (now_size > high_water_.load()) high_water_.store(now_size);
  return true;
}

// ---------------------------------------------------------------------------------------
// Observation

void NavFmaProbe::observe_packet(std::span<const std::pair<std::int64_t, double>> values,
                                 std::span<const std::pair<std::int64_t, std::string>> index_to_dataref,
                                 const NavFmaProbePacket& packet) {
  // A cheap way out without the lock while the probe is off. The test is repeated under the lock,
  // because stop() may finish between the two.
  if (!active_.load()) return;
  const std::lock_guard lock(lock_);
  if (!active_.load()) return;
  const std::int64_t mono = packet.monotonic_ns;
  const std::array<std::int64_t, 3> generation{packet.source_generation, packet.identity_generation,
                                               packet.profile_generation};
  // Values from before and after a source reset must not be compared. The previous values and the
  // snapshot are cleared, so that candidates start again with INITIAL. The first packet of a
  // session also comes this way, with the detail "generation None -> (1, 1, 1)" for generations of
  // 1.
  if (!generation_ || *generation_ != generation) {
    const std::string old_text = generation_text(generation_);
    generation_ = generation;
    for (CandidateState& state : candidates_) {
      state.previous.reset();
      state.heartbeat_seen = false;
    }
    clear_snapshot_locked();
    // The heartbeat interval starts again at this packet, so the first heartbeat covers a full
    // interval of the new generation.
    last_heartbeat_ns_ = mono;
    resolved_profile_ = profile_or_default(packet.resolved_profile);
    aircraft_icao_ = packet.aircraft_icao;
    identity_changed_locked();
    Event reset = event_locked("SOURCE_RESET", mono, packet.utc_timestamp);
    reset.detail = "generation " + old_text + " -> " + generation_text(generation_);
    enqueue_locked(std::move(reset));
  }
  const std::vector<ProbeCandidate>& catalogue = CANDIDATES();
  // The listener numbers its subscriptions densely in index order: an index's place is
  // tried first, a search only when that misses.
  const std::int64_t first_index = index_to_dataref.empty() ? 0 : index_to_dataref.front().first;
  // With a first index of 100, index 103 is looked for at place 3. The key stored there is
  // checked, so a gap in the numbering costs a search but does not give a wrong name.
  const auto dataref_of = [&](std::int64_t index) -> const std::string* {
    const std::int64_t place = index - first_index;
    if (place >= 0 && static_cast<std::size_t>(place) < index_to_dataref.size() &&
        index_to_dataref[static_cast<std::size_t>(place)].first == index) {
      return &index_to_dataref[static_cast<std::size_t>(place)].second;
    }
    for (const auto& [key, dataref] : index_to_dataref) {
      if (key == index) return &dataref;
    }
    return nullptr;
  };
  for (const auto& [index, value] : values) {
    const std::string* dataref = dataref_of(index);
    if (dataref == nullptr || dataref->empty()) continue;
    const std::optional<std::size_t> position = candidate_position(*dataref);
    // Datarefs outside the catalogue and NaN or infinite values are skipped before any state is
    // touched, so the last good value stays.
    if (!position || !std::isfinite(value)) continue;
    const ProbeCandidate& candidate = catalogue[*position];
    CandidateState& state = candidates_[*position];
    if (!state.snapshot_value) snapshot_order_.push_back(*position);
    // The snapshot is updated ahead of the noise filter, so observation_snapshot() shows the
    // latest value even if no event is written for it.
    state.snapshot_value = value;
    state.snapshot_ns = mono;
    state.heartbeat_seen = true;
    const bool analog = is_continuous_analog_candidate(candidate.candidate_id);
    std::string_view type;
    if (!state.previous) {
      type = "INITIAL";
    } else if (analog) {
      // The comparison uses the last value that was queued, not the last one seen. Suppressed
      // samples leave it alone, so a slow drift adds up until it counts as a change instead of
      // vanishing in small steps.
      const auto answer = continuous_event_type(candidate.candidate_id, *state.previous, value,
                                                state.last_admitted_ns.value_or(mono), mono);
      if (!answer) {
        ++continuous_noise_suppressed_;
        ++scope_continuous_noise_suppressed_;
        count_suppressed(continuous_suppressed_by_candidate_, candidate.candidate_id);
        count_suppressed(scope_continuous_suppressed_by_candidate_, candidate.candidate_id);
        continue;
      }
      type = *answer;
    } else {
      // Discrete values are compared exactly: each difference is a change, and an equal value
      // gives no event.
      if (value == *state.previous) continue;
      type = "CHANGE";
    }
    Event event = event_locked(type, mono, packet.utc_timestamp);
    event.candidate = &candidate;
    event.raw_value = value;
    event.previous_value = state.previous;
    const bool admitted = enqueue_locked(std::move(event));
    // If the queue refuses an analog event, the old reference stays and the next sample is tried
    // against it again. A discrete value moves on regardless, and its loss shows in the drop
    // counters.
    if (admitted || !analog) {
      state.previous = value;
      state.last_admitted_ns = mono;
    }
  }
  // Lists the candidates seen since the last heartbeat, including those whose values did not
  // change. That separates a steady source from a silent one. The ids are sorted so that the list
  // does not depend on catalogue order.
  if (mono - last_heartbeat_ns_ >= PROBE_HEARTBEAT_NS) {
    Event heartbeat = event_locked("SOURCE_HEARTBEAT", mono, packet.utc_timestamp);
    std::vector<std::string> seen;
    for (std::size_t position = 0; position < candidates_.size(); ++position) {
      if (!candidates_[position].heartbeat_seen) continue;
      seen.push_back(catalogue[position].candidate_id);
      candidates_[position].heartbeat_seen = false;
    }
    std::sort(seen.begin(), seen.end());
    heartbeat.observed_candidate_ids = std::move(seen);
    enqueue_locked(std::move(heartbeat));
    last_heartbeat_ns_ = mono;
  }
}

// True means that the marker was queued. An unknown type, an inactive probe or a full queue gives
// false, so the caller can tell the user that it was not kept.
bool NavFmaProbe::mark(std::string_view marker_type, std::string_view note) {
  if (!is_marker_type(marker_type)) return false;
  const std::lock_guard lock(lock_);
  if (!active_.load()) return false;
  Event event = event_locked("MARKER");
  event.marker_type = std::string(marker_type);
  // The first 200 characters, cut on a whole character.
  std::size_t pos = 0;
  for (int chars = 0; pos < note.size() && chars < 200; ++chars) {
    // Steps by whole characters, and by one byte where the text cannot be decoded.
    pos += std::max<std::size_t>(utf8::decode(note, pos).length, 1);
  }
  const std::string_view kept = note.substr(0, std::min(pos, note.size()));
  if (!kept.empty()) event.note = std::string(kept);
  return enqueue_locked(std::move(event));
}

// Gives the latest raw values for a bound session with a research profile, and nullopt otherwise.
// The caller's time must come from the same clock as the packet stamps, as ages are the difference
// of the two.
std::optional<Json> NavFmaProbe::observation_snapshot(std::int64_t monotonic_ns) {
  const std::lock_guard lock(lock_);
  if (!active_.load() || !operational_session_id_ || operational_session_id_->empty() ||
      std::find(RESEARCH_PROFILES.begin(), RESEARCH_PROFILES.end(), resolved_profile_) == RESEARCH_PROFILES.end()) {
    return std::nullopt;
  }
  Json out = Json::object();
  out["schema"] = approach_evidence::SCHEMA;
  out["profile"] = resolved_profile_;
  out["addon_version"] = nullptr;
  out["simulator_version"] = nullptr;
  out["source_instance_id"] = "xplane-udp";
  out["probe_session_id"] = session_id_;
  out["session_id"] = *operational_session_id_;
  for (std::size_t i = 0; i < 3; ++i) {
    static constexpr const char* kKeys[] = {"source_generation", "identity_generation", "profile_generation"};
    out[kKeys[i]] = generation_ ? Json((*generation_)[i]) : Json();
  }
  Json sources = Json::array();
  const std::vector<ProbeCandidate>& catalogue = CANDIDATES();
  for (const std::size_t position : snapshot_order_) {
    const CandidateState& state = candidates_[position];
    const std::string& dataref = catalogue[position].dataref;
    if (!approach_evidence::is_source(dataref)) continue;
    const std::int64_t age = monotonic_ns - state.snapshot_ns;
    // Values older than two seconds are left out, and so are those stamped after the caller's
    // time. An age of 1500000000 ns is kept and written as 1.5.
    if (age < 0 || age > 2000000000) continue;
    Json source = Json::object();
    source["source"] = dataref;
    // The dereference holds because snapshot_order_ lists just the positions that have a value.
    source["raw"] = *state.snapshot_value;
    source["age_sec"] = static_cast<double>(age) / 1000000000.0;
    sources.push_back(std::move(source));
  }
  out["sources"] = std::move(sources);
  return out;
}

// ---------------------------------------------------------------------------------------
// Diagnostics

Json NavFmaProbe::diagnostics() const {
  std::optional<std::string> writer_scope;
  std::vector<std::filesystem::path> paths;
  std::string writer_error, retention_scope, session, configured;
  std::optional<std::string> flight_id;
  SuppressedCounts by_candidate, scope_by_candidate;
  std::vector<std::pair<std::string, std::int64_t>> accounting;
  bool writer_alive = false;
  {
    const std::lock_guard lock(lock_);
    writer_scope = writer_scope_id_;
    paths = paths_;
    writer_error = writer_error_;
    retention_scope = retention_scope_id_;
    session = session_id_;
    configured = configured_profile_;
    flight_id = operational_flight_id_;
    by_candidate = continuous_suppressed_by_candidate_;
    scope_by_candidate = scope_continuous_suppressed_by_candidate_;
    accounting = subscription_accounting_;
    writer_alive = writer_ && writer_->alive();
  }
  const bool active = active_.load();
  const std::string current_path = paths.empty() ? std::string() : paths.back().string();
  const bool writer_active = writer_alive && writer_error.empty();
  const std::string status = research_profile_status(configured);
  // The writer can still be working on an earlier scope than the one now open. Its scope counters
  // are used just when both match; otherwise they would be credited to the wrong scope, so zero is
  // shown.
  const bool same_scope = writer_scope == retention_scope;
  // Markers can be lost on the way into the queue or later in the writer, so both counts are
  // added.
  const std::int64_t scope_marker_dropped =
      scope_marker_dropped_.load() + (same_scope ? writer_scope_marker_dropped_.load() : 0);
  std::int64_t in_index = 0;
  for (const auto& [key, value] : accounting) {
    if (key == "candidate_sources_in_subscription_index") in_index = value;
  }
  std::error_code ec;
  const bool dir_ok = std::filesystem::is_directory(output_dir_, ec);
  const bool path_ok = !current_path.empty() && std::filesystem::is_regular_file(current_path, ec);
  std::string ready;
  // The first matching state wins, so a cause is named ahead of its effects: an inactive probe,
  // for example, is not reported as having no output file.
  if (activation_source_ == "default_off") {
    ready = "DISABLED";
  } else if (status == "UNSUPPORTED_PROFILE") {
    ready = "UNSUPPORTED_PROFILE";
  } else if (!active) {
    ready = "WRITER_NOT_ACTIVE";
  } else if (!writer_error.empty()) {
    // A recorded error also makes writer_active false, so it is tested first to give the more
    // exact answer.
    ready = "WRITER_ERROR";
  } else if (scope_marker_dropped > 0) {
    // One lost marker is enough, and the state lasts until a new scope resets the counter.
    ready = "MARKER_RETENTION_FAILED";
  } else if (!writer_active) {
    ready = "WRITER_NOT_ACTIVE";
  } else if (!dir_ok || !path_ok) {
    ready = "OUTPUT_NOT_CREATED";
  } else if (in_index != static_cast<std::int64_t>(CANDIDATES().size())) {
    // Readiness needs the number in the subscription index to equal the catalogue size exactly.
    ready = "CANDIDATE_SUBSCRIPTION_INCOMPLETE";
  } else {
    ready = "READY_FOR_NATURAL_MAPPING";
  }
  Json out = Json::object();
  out["active"] = active;
  out["probe_session_id"] = session;
  out["queue_max"] = static_cast<std::int64_t>(queue_.capacity());
  out["queue_size"] = static_cast<std::int64_t>(queue_.size());
  out["dropped"] = dropped_.load();
  out["high_water_mark"] = high_water_.load();
  out["file_dropped"] = file_dropped_.load();
  out["written"] = written_.load();
  out["continuous_noise_suppressed"] = continuous_noise_suppressed_.load();
  out["continuous_suppressed_by_candidate"] = counts_json(by_candidate);
  out["marker_dropped"] = marker_dropped_.load();
  out["terminal_event_dropped"] = terminal_event_dropped_.load();
  out["analysis_failures"] = analysis_failures_.load();
  out["scope_reports_skipped"] = scope_reports_skipped_.load();
  out["retention_scope_id"] = retention_scope;
  out["operational_flight_id"] = flight_id ? Json(*flight_id) : Json();
  out["scope_queue_dropped"] = scope_queue_dropped_.load();
  out["scope_marker_dropped"] = scope_marker_dropped;
  out["scope_file_dropped"] = same_scope ? writer_scope_file_dropped_.load() : 0;
  out["scope_bytes_written"] = same_scope ? writer_scope_bytes_written_.load() : 0;
  out["scope_markers_written"] = same_scope ? writer_scope_markers_written_.load() : 0;
  out["scope_continuous_noise_suppressed"] = scope_continuous_noise_suppressed_.load();
  out["scope_continuous_suppressed_by_candidate"] = counts_json(scope_by_candidate);
  out["writer_error"] = writer_error;
  Json path_list = Json::array();
  for (const auto& path : paths) path_list.push_back(path.string());
  out["paths"] = std::move(path_list);
  out["current_path"] = current_path;
  out["writer_active"] = writer_active;
  out["output_dir"] = output_dir_.string();
  out["configured_profile"] = configured;
  out["research_profile_status"] = status;
  out["activation_source"] = activation_source_;
  out["marker_count"] = static_cast<std::int64_t>(MARKER_TYPES.size());
  out["ready_state"] = ready;
  // The accounting values are added under their own keys at the top level, so a key in
  // kAccountingKeys must not repeat one used above.
  for (const auto& [key, value] : accounting) out[key] = value;
  return out;
}

}  // namespace flyvane_v2::core
