// The recorder's construction, lifecycle summary, start, metadata, finish, opt-out, marks,
// read-outs and close.
#include "flyvane_v2/audit/nav_evidence.hpp"

#include <algorithm>
#include <cmath>

#include "flyvane_v2/audit/nav_fields.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/sha256.hpp"

namespace flyvane_v2::audit::nav_evidence {

namespace ep = evidence_policy;
namespace nfa = core::nav_fma_automatic;

// Keys each cap by its class name, pairing RETENTION_CLASSES[i] with RETENTION_CAPS[i], so the two
// arrays have to stay in the same order: index 0 gives "final_critical": 64.
Json retention_caps_json() {
  Json caps = Json::object();
  for (std::size_t i = 0; i < CLASS_COUNT; ++i) caps[std::string(RETENTION_CLASSES[i])] = RETENTION_CAPS[i];
  return caps;
}

// An empty clock falls back to the system's UTC time; a test can pass its own clock and get
// repeatable texts.
std::string utc(const iso_time::WallClock& clock) {
  return iso_time::iso_z(clock ? clock() : iso_time::now_utc());
}

// Filters byte by byte, dropping what is not allowed instead of replacing it: "A320 neo/v2"
// becomes "A320neov2". The bytes of a non-ASCII character all fall outside the ranges and vanish.
std::optional<std::string> identifier(std::string_view text) {
  std::string out;
  out.reserve(std::min<std::size_t>(text.size(), 96));
  for (const char c : text) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '.' || c == '-';
    if (!allowed) continue;
    out.push_back(c);
    // The limit counts kept characters, not input ones, so a long run of dropped characters does
    // not use it up.
    if (out.size() == 96) break;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Turns the value into text by its type, then applies the text filter. Python truthiness decides
// what counts as empty: 0, 0.0, false, "" and [] give none, while true gives "True" and 1.5 gives
// "1.5".
std::optional<std::string> identifier(const Json& value) {
  if (value.is_null() || (value.is_boolean() && !value.get<bool>())) return std::nullopt;
  if (value.is_string()) return identifier(std::string_view(value.get_ref<const std::string&>()));
  if (value.is_boolean()) return identifier(std::string_view("True"));
  if (value.is_number_integer()) {
    if (value.get<std::int64_t>() == 0) return std::nullopt;
    return identifier(std::string_view(std::to_string(value.get<std::int64_t>())));
  }
  if (value.is_number_unsigned()) return identifier(std::string_view(std::to_string(value.get<std::uint64_t>())));
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d == 0.0) return std::nullopt;
    return identifier(std::string_view(pyfloat::repr(d)));
  }
  // Containers: their text form, as the original's str() would give.
  if (value.empty()) return std::nullopt;
  // The filter strips brackets, quotes and commas from the dumped text, so [1,2] ends up as "12".
  return identifier(std::string_view(value.dump()));
}

// Integers and booleans pass with their type kept; NaN, infinities, texts and containers become
// null, so later number comparisons meet only numbers or null.
Json numeric(const Json& value) {
  if (value.is_boolean() || value.is_number_integer() || value.is_number_unsigned()) return value;
  if (value.is_number_float() && std::isfinite(value.get<double>())) return value;
  return nullptr;
}

namespace detail {

std::string compact_json(const Json& value) {
  pyjson::DumpsOptions options;
  options.item_separator = ",";
  options.key_separator = ":";
  options.non_finite_as_null = true;
  return pyjson::dumps(value, options);
}

// Both values must be null, boolean or numeric, as numeric() returns them; a text would make the
// conversion to double throw. True equals 1 and 1 equals 1.0, but null does not equal 0.
bool same_number(const Json& a, const Json& b) {
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  const auto as_double = [](const Json& v) { return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>(); };
  return as_double(a) == as_double(b);
}

// Exact, case-sensitive match against the list; a type that is not in it counts as non-critical.
bool critical_automatic_type(std::string_view event_type) {
  static constexpr std::array<std::string_view, 11> critical{
      "STANDARD_AP_DRIVEN", "SOURCE_GENERATION_CHANGED", "DECODED_MODE_CHANGE",           "PROFILE_CHANGED",
      "RAW_MODE_CHANGE",    "INITIAL_SNAPSHOT",          "FLIGHT_SESSION_END",            "SOURCE_PRESENCE_CHANGED",
      "SOURCE_INTERPRETATION_CHANGED", "SOURCE_RECOVERED", "CAPTURE_SUMMARY"};
  return std::find(critical.begin(), critical.end(), event_type) != critical.end();
}

// The length matches the 24 digest characters the constructor takes for session_dir_; changing one
// without the other would make the recorder's own folders fail this test.
bool session_folder_name(std::string_view name) {
  return name.size() == 24 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace detail

// Carries the same keys, in the same order, as the hand-written text in append_fields_compact. A
// key added, renamed or moved here has to change there too, or the two forms drift apart.
Json FieldRecord::to_json() const {
  Json out = Json::object();
  out["raw"] = raw;
  out["freshness"] = freshness;
  out["age_sec"] = age_sec;
  out["available"] = available;
  out["source_generation"] = source_generation;
  out["profile_generation"] = profile_generation;
  out["aircraft_identity_generation"] = aircraft_identity_generation;
  out["source_mode"] = source_mode;
  out["freshness_reason"] = freshness_reason;
  return out;
}

namespace {

// One member value in the compact line form: the common scalars directly, anything else
// (a generation passed through unchecked may be any value) through the shared writer.
void append_value(std::string& out, const Json& value) {
  // Unsigned integers and non-finite numbers reach the last branch, where the shared writer
  // handles them; a NaN comes out as null there. Texts such as a freshness reason go the same way
  // and get their quotes and escapes.
  if (value.is_null()) {
    out += "null";
  } else if (value.is_boolean()) {
    out += value.get<bool>() ? "true" : "false";
  } else if (value.is_number_integer() && !value.is_number_unsigned()) {
    out += std::to_string(value.get<std::int64_t>());
  } else if (value.is_number_float() && std::isfinite(value.get<double>())) {
    pyfloat::append_repr(out, value.get<double>());
  } else {
    out += detail::compact_json(value);
  }
}

}  // namespace

// Builds the object by hand instead of through a Json tree. fields[i] has no name of its own: its
// key is ep::FIELDS[i].key, so both arrays must keep the same order.
void PassiveItem::append_fields_compact(std::string& out) const {
  out.push_back('{');
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldRecord& f = fields[i];
    if (i != 0) out.push_back(',');
    // Inventory keys and the freshness and mode words are plain ASCII: no escaping.
    out.push_back('"');
    out += ep::FIELDS[i].key;
    out += "\":{\"raw\":";
    append_value(out, f.raw);
    out += ",\"freshness\":\"";
    // Freshness and, further down, source_mode are copied without escaping, so they may only hold
    // words free of quotes, backslashes and control characters. The Json members go through
    // append_value instead.
    out += f.freshness;
    out += "\",\"age_sec\":";
    append_value(out, f.age_sec);
    out += f.available ? ",\"available\":true" : ",\"available\":false";
    out += ",\"source_generation\":";
    append_value(out, f.source_generation);
    out += ",\"profile_generation\":";
    append_value(out, f.profile_generation);
    out += ",\"aircraft_identity_generation\":";
    append_value(out, f.aircraft_identity_generation);
    out += ",\"source_mode\":\"";
    out += f.source_mode;
    out += "\",\"freshness_reason\":";
    append_value(out, f.freshness_reason);
    out.push_back('}');
  }
  out.push_back('}');
}

Json PassiveItem::fields_json() const {
  Json out = Json::object();
  for (std::size_t i = 0; i < fields.size(); ++i) out[std::string(ep::FIELDS[i].key)] = fields[i].to_json();
  return out;
}

namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::shared_ptr<const SensorAuditCatalog> default_passive_catalog(bool include_base) {
  return nav_fields::passive_catalog(include_base);
}

// The catalog holding only the passive inventory's sources; every other field kept.
std::shared_ptr<const SensorAuditCatalog> restricted(const SensorAuditCatalog& full) {
  // Works on a copy because the full catalog stays in use for the runtime's configuration. Only
  // the source list is rebuilt, in its original order.
  SensorAuditCatalog copy = full;
  copy.sources.clear();
  for (const SensorAuditSource& source : full.sources) {
    if (nav_fields::field(source.source) != nullptr) copy.sources.push_back(source);
  }
  return std::make_shared<const SensorAuditCatalog>(std::move(copy));
}

}  // namespace

// The recorder has to be owned by a shared_ptr, since start() calls shared_from_this(); the
// Private argument keeps outside code from constructing one any other way.
std::shared_ptr<NavFmaEvidence> NavFmaEvidence::create(Options options) {
  return std::make_shared<NavFmaEvidence>(Private{}, std::move(options));
}

// Sets up everything the listeners and the worker later read, but starts no thread. The catalog
// comes first because the subscription view and the runtime's configuration are both built from
// it.
NavFmaEvidence::NavFmaEvidence(Private, Options options) : options_(std::move(options)) {
  const auto build = options_.passive_catalog ? options_.passive_catalog : default_passive_catalog;
  std::optional<std::string> catalog_error;
  try {
    full_catalog_ = build(true);
  } catch (const CatalogError& error) {
    // Only value and file-system errors lead to the catalog without the base; other kinds leave
    // the constructor. An error thrown by the second build also escapes, so no recorder exists
    // without a catalog.
    if (!error.value_error() && !error.os_error()) throw;
    catalog_error = error.error().kind_name;
    full_catalog_ = build(false);
  }
  // Decides what the listeners subscribe to: the full catalog when the sensor audit is on,
  // otherwise only the passive inventory's sources. With the audit on, both pointers share one
  // catalog object.
  catalog_ = sensor_audit_enabled(std::nullopt, options_.enabled) ? full_catalog_ : restricted(*full_catalog_);
  view_ = std::make_shared<const core::SensorAuditSubscriptionView>(subscription_view(*catalog_));

  factory_ = options_.runtime_factory ? options_.runtime_factory : RuntimeFactory(&SensorAuditRuntime::from_environment);
  simulator_ = options_.simulator;
  automatic_enabled_ = options_.automatic_enabled;
  privacy_managed_ = options_.privacy_managed;
  // These optionals double as switches: the tracker and liveness are filled only with automatic
  // capture on, the FCU capture only for "msfs" as well. Later code tests them before use.
  if (automatic_enabled_) {
    automatic_tracker_.emplace();
    universal_ap_.emplace();
    if (simulator_ == "msfs") {
      if (options_.wall) {
        fslabs_fcu_.emplace(options_.wall);
      } else {
        fslabs_fcu_.emplace();
      }
    }
  }

  config_.config_dir = options_.config_dir;
  config_.simulator = simulator_;
  config_.effective_profile = options_.effective_profile;
  config_.client_version = options_.client_version;
  config_.enabled = options_.enabled;
  config_.server_url = options_.server_url;
  config_.api_key = options_.api_key;
  config_.flight_id = options_.flight_id;
  // The runtime gets the full catalog even when the listeners' view was built from the restricted
  // one.
  config_.catalog = *full_catalog_;
  config_.ca_bundle = options_.ca_bundle;

  const std::optional<std::string> sid = identifier(options_.operational_session_id);
  // The folder name is derived from the filtered session id, so a restart with the same id reaches
  // the same folder. Without a usable id the current UTC time is hashed instead, which gives a run
  // its own folder.
  const std::string digest = core::sha256_hex(sid ? *sid : now_utc());
  root_ = options_.config_dir / ROOT_NAME;
  session_dir_ = root_ / digest.substr(0, 24);

  // Gives the summary's keys a starting value up front, so a reader can tell "nothing happened
  // yet" (null or 0) from a missing key. Counters must start as integers, because count_ reads any
  // other type as 0.
  Json& s = summary_;
  s["schema_version"] = LIFECYCLE_SCHEMA;
  s["operational_session_id"] = optional_text(sid);
  s["client_flight_id"] = optional_text(identifier(options_.client_flight_id));
  s["backend_flight_id"] = options_.flight_id;
  s["audit_session_uuid"] = nullptr;
  s["audit_generation"] = 0;
  s["client_version"] = optional_text(identifier(std::string_view(options_.client_version)));
  s["simulator"] = simulator_;
  s["aircraft_icao"] = optional_text(identifier(options_.aircraft_icao));
  // Unlike the other identifiers, an empty profile becomes the text "unknown" and not null.
  s["effective_profile"] = identifier(std::string_view(options_.effective_profile)).value_or("unknown");
  // Requested and effective are kept apart: this one holds the caller's wish and is cleared by
  // opt_out, while the effective flag starts false whatever was asked.
  s["enabled_requested"] = options_.enabled;
  s["enabled_effective"] = false;
  for (const char* key : {"disabled_reason", "runtime_created_at_utc", "runtime_started_at_utc", "flight_bound_at_utc",
                          "last_observe_at_utc", "last_flush_at_utc", "runtime_stopped_at_utc", "detach_reason"}) {
    s[key] = nullptr;
  }
  for (const char* key : {"events_observed", "events_admitted", "events_dropped", "chunks_generated"}) s[key] = 0;
  s["first_chunk_sequence"] = nullptr;
  s["last_chunk_sequence"] = nullptr;
  for (const char* key : {"chunks_pending", "chunks_acked", "chunks_failed"}) s[key] = 0;
  for (const char* key : {"last_upload_attempt_at_utc", "last_upload_success_at_utc", "last_failed_endpoint",
                          "last_failed_chunk_sequence", "last_http_status", "last_application_error_code"}) {
    s[key] = nullptr;
  }
  s["spool_present"] = false;
  s["spool_file_count"] = 0;
  s["spool_bytes_bounded"] = 0;
  s["finish_state"] = "not_started";
  s["local_write_error"] = nullptr;
  for (const char* key : {"local_events_evicted", "local_queue_dropped", "local_events", "local_bytes"}) s[key] = 0;
  s["authority_eligible"] = false;
  s["initial_fields"] = Json::object();
  s["raw_changes_coalesced"] = 0;
  s["catalog_fallback_error"] = optional_text(catalog_error);
  s["retention_policy"] = ep::RETENTION_POLICY;
  for (const char* key : {"local_freshness_coalesced", "local_critical_events_dropped", "local_critical_events_evicted",
                          "local_queue_high_watermark"}) {
    s[key] = 0;
  }
  s["local_queue_capacity"] = MAX_QUEUE;
  s["local_retention_caps"] = retention_caps_json();
  s["automatic_capture_enabled"] = automatic_enabled_;
  s["automatic_effective_profile"] = nullptr;
  // The starting reason says that no automatic observation has arrived yet, which differs from
  // capture being switched off; automatic_capture_enabled tells that.
  s["automatic_unavailable_reason"] = "not_observed";
  for (const char* key : {"automatic_events_observed", "automatic_events_written", "automatic_events_admitted",
                          "automatic_events_retained", "automatic_events_persisted", "automatic_events_dropped",
                          "automatic_events_unresolved", "automatic_internal_errors"}) {
    s[key] = 0;
  }
  s["automatic_accounting_error"] = false;
  s["automatic_late_source_packets"] = 0;
  s["capture_retention_status"] = "UNKNOWN";
  for (const char* key : {"automatic_raw_transitions", "automatic_decoded_transitions", "automatic_queue_dropped",
                          "automatic_critical_events_dropped", "automatic_events_evicted",
                          "automatic_source_unknown_count", "automatic_source_stale_count",
                          "automatic_source_generation_resets", "automatic_remote_dropped"}) {
    s[key] = 0;
  }
  s["fslabs_fcu_capture"] = nullptr;
}

NavFmaEvidence::~NavFmaEvidence() = default;

double NavFmaEvidence::now_mono() const {
  return options_.monotonic ? options_.monotonic() : iso_time::monotonic_seconds();
}

std::string NavFmaEvidence::now_utc() const { return utc(options_.wall); }

double NavFmaEvidence::now_epoch() const {
  return iso_time::unix_seconds(options_.wall ? options_.wall() : iso_time::now_utc());
}

// Callers hold lock_, as this is a read followed by a write. A missing or non-integer slot counts
// as 0, so adding 2 to it leaves 2; the lookup creates a missing key.
void NavFmaEvidence::add_(std::string_view key, std::int64_t delta) {
  Json& slot = summary_[std::string(key)];
  const std::int64_t current = slot.is_number_integer() ? slot.get<std::int64_t>() : 0;
  slot = current + delta;
}

// Reads without creating the key, which is what lets it be const; missing and non-integer values
// both give 0.
std::int64_t NavFmaEvidence::count_(std::string_view key) const {
  const Json* value = find_entry(summary_, key);
  return value != nullptr && value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

Json NavFmaEvidence::summary_value_(std::string_view key) const {
  const Json* value = find_entry(summary_, key);
  return value != nullptr ? *value : Json(nullptr);
}

std::string NavFmaEvidence::effective_profile_text_() const {
  const Json* value = find_entry(summary_, "effective_profile");
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string("unknown");
}

// Takes no lock: the pointer is atomic and does not own the runtime, which runtime_ holds. Null
// covers both "not created yet" and "created but not active".
SensorAuditRuntime* NavFmaEvidence::active_runtime_() const {
  SensorAuditRuntime* runtime = runtime_ptr_.load();
  return runtime != nullptr && runtime->active() ? runtime : nullptr;
}

Json NavFmaEvidence::audit_session_uuid() const {
  const std::lock_guard lock(lock_);
  return summary_value_("audit_session_uuid");
}

// Runs at most once per recorder. thread_ stays set after the worker ends, so a call after finish
// returns false and does not resume collection.
bool NavFmaEvidence::start() {
  const std::lock_guard lock(lock_);
  if (thread_) return false;
  // The flag and state are set before the thread is created, so the worker does not begin with a
  // recorder that still looks inactive.
  active_.store(true);
  summary_["finish_state"] = "collecting";
  // The worker keeps the recorder alive while it runs; a daemon, so neither the owner
  // nor the process exit waits for it beyond close's bounded join.
  std::shared_ptr<NavFmaEvidence> self = shared_from_this();
  // The recorder owns the thread and the thread's function owns the recorder. Resetting self once
  // run_ returns breaks that cycle; otherwise the recorder could keep itself alive after its last
  // outside owner let go.
  thread_.emplace(std::string(WORKER_THREAD_NAME), std::function<void()>([self]() mutable {
                    self->run_();
                    self.reset();
                  }),
                  true);
  return true;
}

// Absent and null entries leave the held value alone. An id that is present but has no allowed
// character does replace it, with null. Only the summary changes: session_dir_ keeps the name
// chosen at construction.
void NavFmaEvidence::metadata_update(const Json& updates) {
  {
    const std::lock_guard lock(lock_);
    if (updates.is_object()) {
      if (const Json* v = find_entry(updates, "flight_id"); v != nullptr && !v->is_null()) {
        // Stored unfiltered, as the backend's id has to match exactly; the two client-side ids
        // below go through identifier().
        summary_["backend_flight_id"] = *v;
      }
      if (const Json* v = find_entry(updates, "operational_session_id"); v != nullptr && !v->is_null()) {
        summary_["operational_session_id"] = optional_text(identifier(*v));
      }
      if (const Json* v = find_entry(updates, "client_flight_id"); v != nullptr && !v->is_null()) {
        summary_["client_flight_id"] = optional_text(identifier(*v));
      }
    }
    // Stamped on every call, even when the updates hold none of the known keys.
    summary_["flight_bound_at_utc"] = now_utc();
  }
  wake_.set();
}

// Stands in for the tracker's closing records when it returned none, so a flight without a single
// observation still ends with explicit UNKNOWN states. Callers hold lock_, since it reads the
// summary.
Json NavFmaEvidence::fallback_terminal_record_(std::string_view event_type) const {
  Json record = Json::object();
  record["schema_version"] = AUTOMATIC_SCHEMA;
  record["simulator"] = simulator_;
  record["aircraft_profile"] = summary_value_("effective_profile");
  record["operational_session_id"] = summary_value_("operational_session_id");
  record["flight_id"] = summary_value_("backend_flight_id");
  record["source_presence"] = "UNKNOWN";
  record["source_freshness"] = "UNKNOWN";
  record["interpretation_status"] = "UNKNOWN";
  record["authority_eligible"] = false;
  const auto capability = nfa::diagnostic_capability(simulator_, effective_profile_text_());
  record["diagnostic_capability"] = capability ? capability->capability : std::string(nfa::CAPABILITY_NO_PROVEN_SOURCE);
  record["limitation_reason"] = "no_source_observation";
  record["event_type"] = event_type;
  return record;
}

// Ends collection: gathers the closing records, parks them for the worker, then stops the
// listeners' side. A repeated call finds active_ false, so it neither counts nor replaces those
// records, but it does store the new reason.
Json NavFmaEvidence::finish_stats(std::string_view reason) {
  {
    const std::lock_guard lock(lock_);
    if (active_.load() && automatic_tracker_) {
      std::vector<Json> records = automatic_tracker_->finish();
      // Without a liveness tracker this is an empty object, and the three lookups below then yield
      // null.
      const Json liveness = universal_ap_ ? universal_ap_->summary() : Json::object();
      // Both records are needed as a pair: the first marks the end, the second is the one that
      // receives the liveness values. Each counter below then rises by 2.
      if (records.empty()) {
        records.push_back(fallback_terminal_record_("FLIGHT_SESSION_END"));
        records.push_back(fallback_terminal_record_("CAPTURE_SUMMARY"));
      }
      for (Json& record : records) {
        const Json* type = find_entry(record, "event_type");
        if (type == nullptr || *type != "CAPTURE_SUMMARY") continue;
        record["standard_ap_liveness"] = liveness.value("status", Json(nullptr));
        record["standard_ap_first_source"] = liveness.value("first_driven_source", Json(nullptr));
        record["standard_ap_transitions"] = liveness.value("transitions", Json(nullptr));
      }
      // Closing records count as admitted at once because they bypass the bounded queue; a full
      // queue cannot push them out.
      add_("automatic_events_observed", static_cast<std::int64_t>(records.size()));
      add_("automatic_events_admitted", static_cast<std::int64_t>(records.size()));
      pending_terminal_ = std::move(records);
    }
    // Has to run before active_ is cleared, as it tests the flag itself. With no packets seen, the
    // summary keeps its null instead of an empty capture.
    if (active_.load() && fslabs_fcu_ && fslabs_fcu_->packets != 0) summary_["fslabs_fcu_capture"] = fslabs_fcu_->finish();
    active_.store(false);
    finish_reason_ = identifier(reason);
    summary_["detach_reason"] = optional_text(finish_reason_);
  }
  // Signalled after the lock is released, so the worker does not wake only to wait for lock_.
  wake_.set();
  return stats();
}

// Only records the wish and raises the flag; the runtime is left to the worker, so the calling
// window does not wait for it. The reason is filtered, and an empty one is stored as null.
int NavFmaEvidence::opt_out(std::string_view reason) {
  {
    const std::lock_guard lock(lock_);
    summary_["enabled_requested"] = false;
    summary_["disabled_reason"] = optional_text(identifier(reason));
    opt_out_requested_.store(true);
  }
  wake_.set();
  return 0;
}

// Works without lock_, through the atomic pointer. A mark made before the worker has published a
// runtime is not kept for later: the call returns false.
bool NavFmaEvidence::mark(std::string_view label) {
  SensorAuditRuntime* runtime = runtime_ptr_.load();
  if (runtime == nullptr) return false;
  return runtime->mark(Json(std::string(label)));
}

Json NavFmaEvidence::stats() const {
  const std::lock_guard lock(lock_);
  // A deep copy: no later change of the recorder shows in what the caller holds.
  return summary_;
}

Json NavFmaEvidence::bundle_snapshot() const {
  const std::lock_guard lock(lock_);
  Json out = Json::object();
  // stats() takes lock_ again, which works because the mutex is recursive. Holding it across both
  // reads keeps the summary and the evidence text from the same moment.
  out["sensor_audit_lifecycle_summary"] = stats();
  out["nav_fma_passive_evidence_jsonl"] = projection_;
  return out;
}

// The order matters: finish parks the closing records first, stop_ is raised next, and only then
// is the worker woken, so it finds both in place on that wake-up.
void NavFmaEvidence::close(double timeout_sec) {
  finish("client_shutdown");
  stop_.store(true);
  wake_.set();
  NamedThread* worker = nullptr;
  {
    // Only the pointer is fetched under the lock. Joining while holding it would block a worker
    // that needs lock_ to record its remaining items, and the wait would run into the timeout.
    const std::lock_guard lock(lock_);
    if (thread_) worker = &*thread_;
  }
  // The handle is never replaced once set, so joining it outside the lock is safe.
  if (worker != nullptr) (void)worker->join(timeout_sec);
  // Reached even when the join timed out, so a slow worker does not keep the uploader from being
  // asked to stop.
  if (SensorAuditRuntime* runtime = runtime_ptr_.load()) runtime->uploader().stop(false);
}

bool NavFmaEvidence::worker_alive() const {
  const std::lock_guard lock(lock_);
  return thread_ && thread_->alive();
}

// Needs no lock_, since the queue has its own mutex; the number may be outdated as soon as it is
// returned.
std::size_t NavFmaEvidence::queue_size() const { return queue_.size(); }

std::vector<Json> NavFmaEvidence::pending_terminal() const {
  const std::lock_guard lock(lock_);
  return pending_terminal_;
}

std::size_t NavFmaEvidence::remote_pending_size() const {
  const std::lock_guard lock(lock_);
  return remote_automatic_pending_.size();
}

std::string NavFmaEvidence::projection() const {
  const std::lock_guard lock(lock_);
  return projection_;
}

// An item with a null passive pointer is an automatic one, so the filler takes a real slot;
// drain_queue recognises it by its event type and records nothing.
bool NavFmaEvidence::enqueue_filler_for_test() {
  Json record = Json::object();
  record["schema_version"] = AUTOMATIC_SCHEMA;
  record["event_type"] = "TEST_FILLER";
  return queue_.try_put(WorkItem{nullptr, std::make_shared<const Json>(std::move(record))});
}

// Sets the same flag and state as start() but leaves thread_ empty, so queued items stay until
// drain_queue is called.
void NavFmaEvidence::activate_for_test() {
  const std::lock_guard lock(lock_);
  active_.store(true);
  summary_["finish_state"] = "collecting";
}

// Takes lock_ anew for each item, so listeners and read-outs can get in between during a long
// drain. try_get has already released the queue's mutex by then, so the two locks are not nested
// here.
std::size_t NavFmaEvidence::drain_queue() {
  std::size_t count = 0;
  while (std::optional<WorkItem> item = queue_.try_get()) {
    const std::lock_guard lock(lock_);
    ++count;
    if (item->passive) {
      // latest_ is set before recording, so it already names this snapshot while record_item runs.
      latest_ = item->passive;
      // A filler is included in the returned count although it leaves no record.
      record_item(*item->passive);
    } else if (item->automatic->value("event_type", "") != "TEST_FILLER") {
      record_automatic(*item->automatic);
    }
  }
  return count;
}

std::size_t NavFmaEvidence::WorkQueue::size() const {
  const std::lock_guard lock(mutex_);
  return items_.size();
}

// Size check and insertion share one lock, so two producers cannot both take the last slot. With
// 64 items queued the next one is refused, and the caller has to account for the loss.
bool NavFmaEvidence::WorkQueue::try_put(WorkItem item) {
  const std::lock_guard lock(mutex_);
  if (items_.size() >= MAX_QUEUE) return false;
  items_.push_back(std::move(item));
  return true;
}

// Takes the oldest item first, which keeps records in arrival order; an empty queue returns at
// once instead of waiting.
std::optional<NavFmaEvidence::WorkItem> NavFmaEvidence::WorkQueue::try_get() {
  const std::lock_guard lock(mutex_);
  if (items_.empty()) return std::nullopt;
  WorkItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

// The flag is changed under the mutex so that a waiter between its check and its sleep cannot miss
// it.
void NavFmaEvidence::WakeSignal::set() {
  {
    const std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

// A signal raised before the wait is not lost: the flag is already true and the call returns
// immediately. Several signals merge into one wake-up, so the worker must look at all its state
// each time, not expect one wake-up per event.
void NavFmaEvidence::WakeSignal::wait_and_clear(double timeout_sec) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::duration<double>(timeout_sec), [&] { return set_; });
  // Cleared after a timeout too; the caller is not told which of the two ended the wait.
  set_ = false;
}

}  // namespace flyvane_v2::audit::nav_evidence
