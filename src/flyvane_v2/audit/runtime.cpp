/*
 * Turns simulator values into JSON event lines and has one writer thread append them to a
 * session's spool for sealing and upload. Observation runs under lock_: it compares a value with
 * the kept state, picks an event type and class, and admits the line against queue limits; the
 * kept state moves on only after admission. The writer batches lines, rotates chunks and saves
 * metadata under file_lock_, which is taken before lock_ wherever both are held. start() opens the
 * session; finishing drains the writer, seals the rest, writes finish.json and starts the local
 * analysis; opting out empties the queue and discards unacknowledged sessions.
 */
#include "flyvane_v2/audit/runtime.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "flyvane_v2/audit/analyser.hpp"
#include "flyvane_v2/audit/runtime_cleanup.hpp"
#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"

namespace flyvane_v2::audit {
namespace {

namespace ep = evidence_policy;

constexpr std::size_t MAX_JSON_VALUE_DEPTH = 8;  // decoded simulator values are scalars or short arrays

// The characters that metadata text may keep. Quotes, backslashes and control characters are
// outside the set, so cleaned text takes the direct path in put_string.
bool safe_char(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == ':' || c == '/' || c == ' ' || c == '-';
}

bool is_integer(const Json& v) noexcept { return v.is_number_integer(); }  // unsigned included, never bool
double as_double(const Json& v) { return v.get<double>(); }

// Python's type() identity of a converted value.
int kind_of(const Json& v) noexcept {
  // Signed and unsigned integers share one kind, while true, 1 and 1.0 get kinds 1, 2 and 3.
  // py_equal holds those three equal, so observe_source_ needs this test as well to notice a
  // change of type alone.
  if (v.is_null()) return 0;
  if (v.is_boolean()) return 1;
  if (v.is_number_integer()) return 2;
  if (v.is_number_float()) return 3;
  if (v.is_string()) return 4;
  if (v.is_array()) return 5;
  return 6;
}

// Python's ==: booleans and numbers by value, lists element by element.
bool py_equal(const Json& a, const Json& b) {
  const bool an = a.is_number() || a.is_boolean();
  const bool bn = b.is_number() || b.is_boolean();
  if (an && bn) {
    // Two integers are compared as integers, because a double can't tell all values above 2^53
    // apart.
    if (a.is_number_integer() && b.is_number_integer()) return a == b;
    const double x = a.is_boolean() ? (a.get<bool>() ? 1.0 : 0.0) : as_double(a);
    const double y = b.is_boolean() ? (b.get<bool>() ? 1.0 : 0.0) : as_double(b);
    return x == y;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!py_equal(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// Bounds a decoded value before it is kept or written: a non-finite float becomes null, text is
// cleaned and cut to 256, and an array keeps its first 16 entries. For example, [1, NaN, "a\"b"]
// becomes [1, null, "a?b"]. Objects end up as cleaned text of at most 128 characters.
Json json_value_at(const Json& value, std::size_t depth) {
  if (value.is_null() || value.is_boolean() || value.is_number_integer()) return value;
  if (value.is_number_float()) return std::isfinite(value.get<double>()) ? value : Json(nullptr);
  if (value.is_string()) return safe_metadata_text(value.get_ref<const std::string&>(), 256);
  // The outermost array has depth 0, so eight nested levels stay arrays and a ninth is turned into
  // text. This also bounds the recursion.
  if (value.is_array() && depth < MAX_JSON_VALUE_DEPTH) {
    Json out = Json::array();
    const std::size_t n = std::min<std::size_t>(value.size(), 16);
    for (std::size_t i = 0; i < n; ++i) out.push_back(json_value_at(value[i], depth + 1));
    return out;
  }
  return safe_metadata(Json(pyfloat::py_str(value)), 128);
}

// The event line's JSON form: compact, ASCII, non-finite numbers as null.
const pyjson::DumpsOptions& line_options() {
  static const pyjson::DumpsOptions options = [] {
    pyjson::DumpsOptions o;
    o.ensure_ascii = true;
    o.non_finite_as_null = true;
    o.item_separator = ",";
    o.key_separator = ":";
    return o;
  }();
  return options;
}

// Printable ASCII without quotes or backslashes is copied between quotes. The first other
// character hands the whole string to the JSON writer; nothing has been added to the line by then,
// so no part appears twice.
void put_string(std::string& out, std::string_view s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e || c == '"' || c == '\\') {
      out += pyjson::dumps(Json(std::string(s)), line_options());
      return;
    }
  }
  out += '"';
  out += s;
  out += '"';
}
// An empty line gets the opening brace and any other a comma, so the caller has to add only the
// closing brace. The key is copied without escaping and must therefore be plain text.
void put_key(std::string& out, std::string_view key) {
  out += out.empty() ? '{' : ',';
  out += '"';
  out += key;
  out += "\":";
}
// Null, text and floats are written straight into the line; booleans, integers, arrays and objects
// go through the general JSON writer. A non-finite float is written as null, since JSON has no
// form for it.
void put_json(std::string& out, const Json& value) {
  if (value.is_null()) {
    out += "null";
  } else if (value.is_string()) {
    put_string(out, value.get_ref<const std::string&>());
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d)) {
      pyfloat::append_repr(out, d);
    } else {
      out += "null";
    }
  } else {
    out += pyjson::dumps(value, line_options());
  }
}
void put_optional_int(std::string& out, std::optional<std::int64_t> v) {
  if (v) {
    // The longest 64-bit value, with its sign, takes 20 characters, so the conversion can't run
    // out of room.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, *v).ptr);
  } else {
    out += "null";
  }
}
void put_optional_text(std::string& out, const std::optional<std::string>& v) {
  if (v) {
    put_string(out, *v);
  } else {
    out += "null";
  }
}

// Cuts the 32 hex digits into groups of 8, 4, 4, 4 and 12. The result names the session folder and
// stands in every event line of the session.
std::string uuid4_text() {
  const std::string hex = core::random_uuid4_hex();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Gives atomic-file errors the same exception type as the standard file calls, so callers need one
// handler. The code is EIO whatever the cause; the cause itself is in the message text.
[[noreturn]] void fail_write(const Error& error, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(error.describe(), path, std::error_code(EIO, std::generic_category()));
}

// Owner-only (0700) like every folder the client makes: the spool is the pilot's alone.
void make_directories(const std::filesystem::path& path) {
  if (auto error = atomic_file::ensure_directory(path, 0700)) fail_write(*error, path);
}

void write_whole(const std::filesystem::path& path, std::string_view bytes) {
  atomic_file::WriteOptions options;
  options.fsync_directory = false;
  if (auto error = atomic_file::write_file_atomic(path, bytes, options)) fail_write(*error, path);
}

void append_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) throw std::filesystem::filesystem_error("append", path, std::error_code(errno, std::generic_category()));
  // An empty view may have a null data pointer, so nothing is passed to fwrite then; touch()
  // relies on this to create a file without adding bytes.
  const std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
  const int closed = std::fclose(file);
  // Buffered bytes may reach the disk only at fclose, so a full disk can show up in its result
  // alone. Both results have to be good for the append to count.
  if (written != bytes.size() || closed != 0) {
    throw std::filesystem::filesystem_error("append", path, std::error_code(EIO, std::generic_category()));
  }
}

// Creates the file when missing, keeps its bytes, renews its modification time.
void touch(const std::filesystem::path& path) {
  append_bytes(path, {});
  // Opening a file for append and writing nothing leaves an existing file's time as it was, so the
  // time is set separately.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now());
}

// int() of a flight id: numbers cut toward zero, decimal digit text with sign and spaces.
std::optional<std::int64_t> convert_flight_id(const Json& value) {
  // Null, false, 0 and empty text mean that there is no flight id. Of the rest, 12.9 gives 12 and
  // "42" gives 42, while "abc" throws; the constructor lets that out, and metadata_update stores
  // null instead.
  if (!pyjson::truthy(value)) return std::nullopt;
  std::int64_t number = 0;
  if (value.is_boolean()) {
    number = 1;
  } else if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // An unsigned value above the signed range is held at the signed maximum, as a plain cast
    // would turn it negative.
    number = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                       : static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    number = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isnan(d)) throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(d)) throw std::overflow_error("cannot convert float infinity to integer");
    const double t = std::trunc(d);
    // Converting a double outside the 64-bit range is undefined in C++. The bound lies a little
    // below the real limit of about 9.223e18, so each value that passes can be cast.
    if (std::fabs(t) >= 9.2e18) throw std::overflow_error("flight id out of range");
    number = static_cast<std::int64_t>(t);
  } else if (value.is_string()) {
    const auto parsed = pyfloat::parse_int_text(value.get_ref<const std::string&>());
    if (!parsed) throw std::invalid_argument("invalid literal for int() with base 10: " + pyfloat::py_repr(value));
    number = *parsed;
  } else {
    throw std::domain_error("int() argument must be a string or a number");
  }
  // Flight ids are positive: -5 converts without error but still gives no id.
  return number > 0 ? std::optional<std::int64_t>(number) : std::nullopt;
}

constexpr std::string_view IDENTITY_KEYS[] = {"icao", "atc_type", "atc_model", "family", "product", "title"};

bool identity_key(std::string_view key) {
  for (const std::string_view k : IDENTITY_KEYS) {
    if (k == key) return true;
  }
  return false;
}

// The whitelisted identity of a map or a list of key/value pairs; none or empty gives {}.
Json whitelist_identity(const Json& value) {
  Json out = Json::object();
  if (!pyjson::truthy(value)) return out;
  const auto keep = [&](const Json& key, const Json& entry) {
    // The key is matched in its text form and then cleaned as well. Entries outside the whitelist
    // are left out silently, so unknown identity data never reaches the metadata.
    const std::string key_text = pyjson::text_form(key, pyjson::TextRule::as_str);
    if (identity_key(key_text)) out[safe_metadata_text(key_text, 48)] = safe_metadata(entry, 128);
  };
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) keep(Json(it.key()), it.value());
    return out;
  }
  if (value.is_array()) {
    for (const Json& pair : value) {
      // One malformed entry rejects the whole list. The constructor passes the exception on, while
      // metadata_update catches it and stores an empty identity.
      if (!pair.is_array() || pair.size() != 2) throw std::invalid_argument("aircraft identity entries must be pairs");
      keep(pair[0], pair[1]);
    }
    return out;
  }
  throw std::domain_error("aircraft identity is not a mapping");
}

std::string reason_text(std::string_view reason) { return safe_metadata_text(reason, 64); }

// Groups all sources outside the mode and context fields under one name. The result is a key of
// the dropped-event map, and a diagnostic may bring any source name, so this keeps the map from
// growing with its input.
std::string_view field_key(std::optional<std::string_view> source) {
  if (source && (ep::MODE_FIELDS().contains(*source) || ep::CONTEXT_FIELDS().contains(*source))) return *source;
  return "marker_or_other";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Value functions

bool sensor_audit_enabled(const std::optional<std::map<std::string, std::string>>& environment, bool default_value) {
  std::optional<std::string> raw;
  // A map that is passed in replaces the process environment entirely: when it lacks the flag, the
  // default applies and getenv is not asked.
  if (environment) {
    if (auto it = environment->find(std::string(AUDIT_MODE_FLAG)); it != environment->end()) raw = it->second;
  } else if (const char* value = std::getenv(std::string(AUDIT_MODE_FLAG).c_str())) {
    raw = value;
  }
  if (!raw) return default_value;
  // A flag that is set overrides the default even when its word is not recognised. " YES " reads
  // as on; "maybe" or an empty value reads as off, also where the default is on.
  const std::string word = text::to_lower(text::strip(*raw));
  return word == "1" || word == "true" || word == "yes" || word == "on";
}

std::string audit_utc() { return iso_time::iso_z(std::chrono::system_clock::now()); }

std::string safe_metadata_text(std::string_view text, std::size_t length) {
  // Short text that is clean already is returned as it is. The length test counts bytes, so it can
  // only send text to the slow path too early, never let text through that is too long.
  if (text.size() <= length && (text.empty() || (text.front() != ' ' && text.back() != ' '))) {
    bool plain = true;
    for (const char c : text) {
      if (!safe_char(static_cast<unsigned char>(c))) {
        plain = false;
        break;
      }
    }
    if (plain) return std::string(text);
  }
  std::string folded;
  folded.reserve(text.size());
  bool in_run = false;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) {
      if (!in_run) folded += ' ';
      in_run = true;
    } else {
      folded += c;
      in_run = false;
    }
  }
  // Stripping comes before the cut, so leading blanks don't use up the limit. The cut counts code
  // points and therefore can't split a character; in valid UTF-8, each code point that remains
  // becomes one output character.
  const std::string cut = text::truncate_code_points(text::strip(folded), length);
  std::string out;
  out.reserve(cut.size());
  for (const char c : cut) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += safe_char(u) ? c : '?';
    } else if (u >= 0xC0) {
      out += '?';  // one per character: its continuation bytes are passed over
    }
  }
  return out;
}

std::string safe_metadata(const Json& value, std::size_t length) {
  // Null, false, 0 and empty containers all give empty text, so callers can treat an empty result
  // as no value.
  if (!pyjson::truthy(value)) return {};
  if (value.is_string()) return safe_metadata_text(value.get_ref<const std::string&>(), length);
  return safe_metadata_text(pyjson::text_form(value, pyjson::TextRule::as_str), length);
}

Json json_value(const Json& value) { return json_value_at(value, 0); }

// ---------------------------------------------------------------------------------------
// Event queue

bool AuditEventQueue::push(Item item) {
  {
    std::lock_guard lock(mutex_);
    // A full queue refuses the item at once instead of waiting, so the observing thread is not
    // held up by a slow disk. The caller does the counting of the loss.
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    // Counts lines from the push until task_done(), which includes those the writer has popped but
    // not yet written. flush() depends on this: an empty queue alone doesn't mean that the lines
    // are on disk.
    ++unfinished_;
    size_.store(items_.size(), std::memory_order_relaxed);
  }
  // The mutex is released first, so the woken writer doesn't run straight into it.
  arrived_.notify_one();
  return true;
}

// Waits up to the timeout for an item and returns nothing if none may be taken. A held queue gives
// items only to callers that pass past_hold. The item still counts as unfinished afterwards, so
// the caller owes one task_done() for it, whether the write succeeds or not.
std::optional<AuditEventQueue::Item> AuditEventQueue::pop(double timeout_sec, bool past_hold) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, std::chrono::duration<double>(timeout_sec),
                         [&] { return !items_.empty() && (past_hold || !held_); })) {
    return std::nullopt;
  }
  Item item = std::move(items_.front());
  items_.pop_front();
  size_.store(items_.size(), std::memory_order_relaxed);
  return item;
}

// While the queue is held, lines can still be pushed up to its capacity, but the writer thread
// gets none of them. The waiters are woken so that they test the new state at once and not only at
// their timeout.
void AuditEventQueue::hold(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  arrived_.notify_all();
}

void AuditEventQueue::task_done() {
  std::lock_guard lock(mutex_);
  // The count is unsigned: going below zero would wrap to a huge number, and flush() could then
  // never see the queue settled.
  if (unfinished_ > 0) --unfinished_;
}

std::size_t AuditEventQueue::unfinished() const {
  std::lock_guard lock(mutex_);
  return unfinished_;
}

// ---------------------------------------------------------------------------------------
// Construction

SensorAuditRuntime::SensorAuditRuntime(Options options)
    : catalog_(options.catalog ? std::move(*options.catalog) : load_sensor_audit_catalog()),
      simulator_(text::to_lower(text::strip(options.simulator))),
      audit_session_uuid_(uuid4_text()),
      spool_root_(options.spool_root),
      session_dir_(spool_root_ / audit_session_uuid_),
      chunks_dir_(session_dir_ / "chunks"),
      active_path_(session_dir_ / "active.jsonl"),
      monotonic_(std::move(options.monotonic)),
      log_(options.log ? std::move(options.log)
                       : [](const std::string& line) { std::cerr << "WARNING flyvane_v2.audit.runtime: " << line << "\n"; }),
      last_context_attempt_(-std::numeric_limits<double>::infinity()),
      queue_(std::max<std::size_t>(1, options.queue_capacity)),
      metadata_writer_(session_dir_, std::move(options.replace), log_),
      rotation_(
          ChunkRotation::Paths{spool_root_, session_dir_, audit_session_uuid_},
          [this] {
            // The rotation that holds this callback is built before the uploader, which the
            // constructor body creates near its end, hence the test.
            if (uploader_) uploader_->notify();
          },
          [this] {
            // Runs within a rotation, with file_lock_ held and lock_ free, so taking lock_ here
            // keeps the common lock order. Clearing active_ stops new observations; lines already
            // queued are still written.
            active_.store(false);
            std::lock_guard lock(lock_);
            collection_stop_reason_ = "spool_limit";
          },
          options.spool_max_bytes) {
  // The name has been stripped and put in lower case by now, so " XPlane " is accepted as xplane.
  if (simulator_ != "msfs" && simulator_ != "xplane") throw std::invalid_argument("invalid audit simulator");
  sources_ = catalog_.for_simulator(simulator_, true);
  info_.reserve(sources_.size());
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const SensorAuditSource& s = sources_[i];
    SourceInfo info;
    // Skipped sources are never observed, but they stay in the list, and start() offers one line
    // for each that tells why it has no values.
    info.skip = s.source_type == "command" || !s.transport_supported;
    info.mode_field = ep::MODE_FIELDS().contains(s.source);
    info.context_field = ep::CONTEXT_FIELDS().contains(s.source);
    // These two flags decide which sources can raise critical events for a change of mode,
    // generation or health. They stay false on msfs, where the same fields are handled as general
    // ones.
    info.nav_mode = simulator_ == "xplane" && info.mode_field;
    info.nav_context = simulator_ == "xplane" && info.context_field;
    info_.push_back(info);
    const std::string& key = s.effective_transport_key();
    // Several catalog rows may read the same transport key. The first row fixes the key's place
    // and later ones join it, so the keys keep catalog order and one payload value can feed all
    // its rows with a single lookup.
    auto [it, inserted] = key_position_.try_emplace(key, by_transport_key_.size());
    if (inserted) by_transport_key_.push_back({key, {}});
    by_transport_key_[it->second].sources.push_back(i);
    // Spreads the sources over 32 phases of the sampling interval: source 8 gets 0.25, and so does
    // source 40. Without it, all sources would come due at the same moment when the queue is under
    // pressure.
    sample_phase_.push_back(static_cast<double>(i % 32) / 32.0);
  }
  view_ = std::make_shared<const core::SensorAuditSubscriptionView>(subscription_view(catalog_));
  // The parts of a line that don't change within a session, or for one source, are built once
  // here. The fragments must fit together in order: the prefix ends where the number goes, a head
  // ends where the event type goes, and a tail follows the two generations.
  line_prefix_ = "{\"schema\":";
  put_string(line_prefix_, EVENT_SCHEMA);
  line_prefix_ += ",\"audit_session_uuid\":";
  put_string(line_prefix_, audit_session_uuid_);
  line_prefix_ += ",\"sequence\":";
  for (const SensorAuditSource& s : sources_) {
    std::string head = ",\"catalog_source_id\":";
    put_string(head, s.id);
    head += ",\"source\":";
    put_string(head, s.source);
    head += ",\"canonical_candidate\":";
    put_optional_text(head, s.canonical_candidate);
    head += ",\"event_type\":";
    source_head_.push_back(std::move(head));
    std::string tail = ",\"unit\":";
    put_optional_text(tail, s.units);
    tail += ",\"raw_type\":";
    put_string(tail, s.value_type);
    tail += ",\"array_index\":";
    put_optional_int(tail, s.array_index);
    tail += ",\"declared_profile\":";
    put_string(tail, s.declared_profile);
    tail += ",\"evidence_status\":";
    put_string(tail, s.status);
    source_tail_.push_back(std::move(tail));
  }
  // These vectors run parallel to sources_ and share its index, so they must keep the same length.
  const std::size_t n = sources_.size();
  states_.resize(n);
  mode_states_.resize(n);
  observed_.assign(n, 0);
  admitted_generations_.resize(n);
  next_general_sample_.resize(n);
  SensorAuditUploadWorker::Options upload;
  upload.spool_root = spool_root_;
  upload.server_url = options.server_url;
  upload.api_key = options.api_key;
  upload.user_agent = options.client_version;
  upload.on_collection_disabled = [this] { on_collection_disabled(); };
  upload.ca_bundle = options.ca_bundle;
  // Only built here; its thread is started by start() and again by the finish.
  uploader_ = std::make_unique<SensorAuditUploadWorker>(std::move(upload));

  Json metadata = Json::object();
  metadata["schema"] = SESSION_SCHEMA;
  metadata["audit_session_uuid"] = audit_session_uuid_;
  // A malformed flight id or identity makes the constructor throw. A later metadata_update with
  // the same input doesn't: it stores null or an empty object.
  const std::optional<std::int64_t> flight_id = convert_flight_id(options.flight_id);
  metadata["flight_id"] = flight_id ? Json(*flight_id) : Json(nullptr);
  metadata["client_version"] = safe_metadata_text(options.client_version, 96);
  metadata["simulator"] = simulator_;
  metadata["effective_profile"] = safe_metadata_text(options.effective_profile, 64);
  metadata["aircraft_identity"] = whitelist_identity(options.aircraft_identity);
  metadata["aircraft_addon_version"] = safe_metadata_text(options.aircraft_addon_version, 96);
  metadata["simulator_version"] = safe_metadata_text(options.simulator_version, 96);
  metadata["catalog_schema_version"] = catalog_.schema;
  metadata["catalog_revision"] = catalog_.revision;
  metadata["catalog_sha256"] = catalog_.sha256;
  metadata["started_at"] = audit_utc();
  // Stays null until write_finish_ sets it, so a stored null shows a session that has not been
  // finished.
  metadata["finished_at"] = nullptr;
  metadata["connector_generation"] = options.connector_generation ? Json(*options.connector_generation) : Json(nullptr);
  metadata["sources_requested"] = static_cast<std::int64_t>(sources_.size());
  metadata["metadata_whitelist"] = true;
  metadata["operational_authority"] = false;
  metadata_ = std::move(metadata);
  refresh_profile_text_();
}

// Builds the piece of text that each event line carries for simulator and profile. It must run
// again after each change to effective_profile, or new lines go on naming the old one; once the
// session runs, that requires lock_.
void SensorAuditRuntime::refresh_profile_text_() {
  profile_text_ = ",\"simulator\":";
  put_string(profile_text_, simulator_);
  profile_text_ += ",\"effective_profile\":";
  put_json(profile_text_, member_or_null(metadata_, "effective_profile"));
}

SensorAuditRuntime::~SensorAuditRuntime() { stop_threads_(); }

void SensorAuditRuntime::stop_threads_() {
  // Every thread of the runtime points at it: none may outlive it, daemon or not.
  active_.store(false);
  writer_stop_.set();
  // The writer loop ends only when the queue is empty. A held queue would keep its lines from the
  // writer, and the join below would never return.
  queue_.hold(false);
  if (uploader_) uploader_->stop(false);
  // Only the pointer is fetched under the mutex. Joining while holding it would block
  // writer_alive() for as long as the writer needs to drain the queue.
  NamedThread* writer = nullptr;
  {
    std::lock_guard lock(thread_handles_);
    if (writer_thread_) writer = &*writer_thread_;
  }
  if (writer != nullptr) writer->join();
  // The finalizer goes before the analysis threads, because completing a finish may add one more
  // thread to that list.
  if (finish_finalizer_) finish_finalizer_->join();
  std::lock_guard lock(analysis_threads_mutex_);
  for (NamedThread& thread : analysis_threads_) thread.join();
}

// Returns null when the audit is switched off, or when the server side stopped collection and the
// marker of that is younger than the retry period. An older marker, or one whose state can't be
// read, doesn't hold collection back, so a disabled client tries again after a while.
std::unique_ptr<SensorAuditRuntime> SensorAuditRuntime::from_environment(EnvironmentArgs args) {
  if (!sensor_audit_enabled(std::nullopt, args.enabled)) return nullptr;
  const std::filesystem::path spool_root = args.config_dir / "sensor_audit";
  const std::filesystem::path marker = spool_root / ".collection_disabled";
  std::error_code ec;
  if (std::filesystem::is_regular_file(marker, ec) && !ec) {
    const auto modified = std::filesystem::last_write_time(marker, ec);
    if (!ec) {
      const auto age = std::filesystem::file_time_type::clock::now() - modified;
      if (age < std::chrono::seconds(COLLECTION_DISABLED_RETRY_SEC)) return nullptr;
    }
  }
  Options options;
  options.spool_root = spool_root;
  options.simulator = std::move(args.simulator);
  options.effective_profile = std::move(args.effective_profile);
  options.client_version = std::move(args.client_version);
  options.server_url = std::move(args.server_url);
  options.api_key = std::move(args.api_key);
  options.catalog = std::move(args.catalog);
  options.flight_id = std::move(args.flight_id);
  options.ca_bundle = std::move(args.ca_bundle);
  return std::make_unique<SensorAuditRuntime>(std::move(options));
}

// An injected clock drives the event timing, but flush() uses the real one.
double SensorAuditRuntime::now_mono() const { return monotonic_ ? monotonic_() : iso_time::monotonic_seconds(); }

std::size_t SensorAuditRuntime::critical_reserve() const {
  // A quarter of the queue, at least one place and at most the fixed reserve: a capacity of 40
  // gives 10 unless the constant is smaller, and a capacity of 2 still gives 1.
  return std::min<std::size_t>(CRITICAL_QUEUE_RESERVE, std::max<std::size_t>(1, queue_.capacity() / 4));
}

bool SensorAuditRuntime::writer_alive() const {
  std::lock_guard lock(thread_handles_);
  return writer_thread_ && writer_thread_->alive();
}

bool SensorAuditRuntime::finish_finalizer_alive() const { return finish_finalizer_ && finish_finalizer_->alive(); }

Json SensorAuditRuntime::metadata() const {
  std::lock_guard lock(lock_);
  return metadata_;
}

std::vector<std::pair<std::string, std::vector<std::size_t>>> SensorAuditRuntime::transport_index() const {
  std::vector<std::pair<std::string, std::vector<std::size_t>>> out;
  for (const KeyEntry& entry : by_transport_key_) out.emplace_back(entry.key, entry.sources);
  return out;
}

// ---------------------------------------------------------------------------------------
// Admission

bool SensorAuditRuntime::gate_(std::string_view event_class, std::optional<std::string_view> source) {
  // Tests the queue depth before a line is built, so a refused event costs no formatting. Each
  // class has its own ceiling: with a capacity of 100 and a reserve of 25, critical events are
  // admitted up to 100, general ones up to 75 and freshness ones up to 25. The less an event
  // matters, the earlier it is refused, which leaves room for mode changes in a burst.
  const bool critical = event_class == "critical";
  if (critical) critical_seen_.fetch_add(1, std::memory_order_relaxed);
  const std::size_t capacity = queue_.capacity();
  std::size_t limit = critical ? capacity : std::max<std::size_t>(1, capacity - critical_reserve());
  if (event_class == "freshness") limit = std::max<std::size_t>(1, capacity / 4);
  if (queue_.size() >= limit) {
    drop_(event_class, source);
    return false;
  }
  return true;
}

bool SensorAuditRuntime::admit_line_(std::string line, std::string_view event_class,
                                     std::optional<std::string_view> source) {
  line += '\n';
  // The newline counts towards the limit. An oversized line is dropped whole, because a shortened
  // one would no longer be valid JSON.
  if (line.size() > MAX_EVENT_BYTES) {
    drop_(event_class, source);
    return false;
  }
  AuditEventQueue::Item item{std::move(line), std::string(event_class),
                             source ? std::optional<std::string>(std::string(*source)) : std::nullopt};
  if (!queue_.push(std::move(item))) {
    drop_(event_class, source);
    return false;
  }
  const auto depth = static_cast<std::int64_t>(queue_.size());
  // A separate load and store are enough for the maximum, as the callers hold lock_ and no two of
  // them get here at once.
  if (depth > max_queue_depth_.load(std::memory_order_relaxed)) max_queue_depth_.store(depth, std::memory_order_relaxed);
  events_admitted_.fetch_add(1, std::memory_order_relaxed);
  if (event_class == "critical") critical_admitted_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Books a lost event under its class. Besides refusals at the gate it also takes lines the writer
// could not put on disk. The field map is a plain container, so lock_ must be held.
void SensorAuditRuntime::drop_(std::string_view event_class, std::optional<std::string_view> source) {
  dropped_.fetch_add(1, std::memory_order_relaxed);
  if (event_class == "critical") {
    critical_dropped_.fetch_add(1, std::memory_order_relaxed);
    ++critical_drop_fields_[std::string(field_key(source))];
  } else if (event_class == "freshness") {
    dropped_freshness_.fetch_add(1, std::memory_order_relaxed);
  } else {
    dropped_noncritical_.fetch_add(1, std::memory_order_relaxed);
  }
}

void SensorAuditRuntime::append_timestamp_(std::string& line) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::int64_t second = micros / 1000000;
  std::int64_t fraction = micros % 1000000;
  // Division rounds toward zero, so a clock before 1970 gives a negative rest: -1 microsecond
  // becomes second -1 with 999999 microseconds.
  if (fraction < 0) {
    fraction += 1000000;
    --second;
  }
  if (second != utc_second_) {
    // The whole-second text changes once a second: made then, not per event.
    std::string text = iso_time::iso_z_seconds(std::chrono::system_clock::time_point(std::chrono::seconds(second)));
    text.pop_back();  // its "Z"
    utc_second_text_ = std::move(text);
    utc_second_ = second;
  }
  line += '"';
  line += utc_second_text_;
  // A whole second is written without a fraction, otherwise with six digits: 120 microseconds give
  // ".000120".
  if (fraction != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%06d", static_cast<int>(fraction));
    line += digits;
  }
  line += "Z\"";
}

// Writes a line from its opening brace up to the freshness value; the caller adds the remaining
// members and the closing brace. The caller must have advanced sequence_ already, since the number
// is read here. Without a source, the three source members are written as null.
void SensorAuditRuntime::record_head_(std::string& line, std::string_view event_type, std::optional<std::size_t> source,
                                      const Json& old_value, const Json& new_value, std::string_view freshness) {
  static constexpr std::string_view no_source =
      ",\"catalog_source_id\":null,\"source\":null,\"canonical_candidate\":null,\"event_type\":";
  line.reserve(512);
  line += line_prefix_;
  char number[24];
  const auto end = std::to_chars(number, number + sizeof number, sequence_).ptr;
  line.append(number, end);
  line += ",\"timestamp\":";
  append_timestamp_(line);
  line += ",\"timestamp_epoch\":";
  pyfloat::append_repr(line, iso_time::now_unix_seconds());
  line += profile_text_;
  line += source ? std::string_view(source_head_[*source]) : no_source;
  put_string(line, event_type);
  line += ",\"old_value\":";
  put_json(line, old_value);
  line += ",\"new_value\":";
  put_json(line, new_value);
  line += ",\"freshness\":";
  put_string(line, freshness);
}

bool SensorAuditRuntime::write_event_(std::size_t index, std::string_view event_type, const Json& old_value,
                                      const Json& new_value, std::string_view freshness,
                                      std::optional<std::int64_t> connector_generation,
                                      std::optional<std::int64_t> aircraft_identity_generation,
                                      std::string_view event_class, const std::string* label) {
  // The number is used up before the gate is asked, so an event that is dropped leaves a gap in
  // the sequence of the written lines. Coalesced observations never get here and leave none.
  ++sequence_;
  const SensorAuditSource& source = sources_[index];
  if (!gate_(event_class, source.source)) return false;
  std::string line;
  record_head_(line, event_type, index, old_value, new_value, freshness);
  line += ",\"connector_generation\":";
  put_optional_int(line, connector_generation);
  line += ",\"aircraft_identity_generation\":";
  put_optional_int(line, aircraft_identity_generation);
  line += source_tail_[index];
  if (label != nullptr) {
    line += ",\"label\":";
    put_string(line, *label);
  }
  line += '}';
  return admit_line_(std::move(line), event_class, source.source);
}

// ---------------------------------------------------------------------------------------
// Source observation

void SensorAuditRuntime::observe_source(std::string_view source_name, const Json& value, std::string_view freshness,
                                        std::optional<std::int64_t> connector_generation,
                                        std::optional<std::int64_t> aircraft_identity_generation) {
  if (!active_.load()) return;
  std::lock_guard lock(lock_);
  if (!active_.load()) return;  // a finish cleared it while this call waited
  // Names that the catalog doesn't know are ignored without being counted.
  const auto it = key_position_.find(std::string(source_name));
  if (it == key_position_.end()) return;
  for (const std::size_t index : by_transport_key_[it->second].sources) {
    if (info_[index].skip) continue;
    observe_source_(index, value, freshness, connector_generation, aircraft_identity_generation, false);
  }
}

// Decides whether one value becomes an event; lock_ must be held. It classes the value, may put it
// off under pressure, picks the event type by the first branch that matches, spends the payload's
// budget and writes the line. The kept state changes only at the end and only if the line was
// admitted.
void SensorAuditRuntime::observe_source_(std::size_t index, const Json& raw, std::string_view freshness,
                                         std::optional<std::int64_t> connector_generation,
                                         std::optional<std::int64_t> aircraft_identity_generation, bool force_context) {
  const SensorAuditSource& source = sources_[index];
  const SourceInfo& info = info_[index];
  Json value = json_value(raw);
  if (source.quantize && value.is_number()) {
    const double q = *source.quantize;
    // With a step of 0.25, 1.13 becomes 1.25 and 1.125 becomes 1.0. Small noise within a step thus
    // compares as equal. The result is a float even when the input was an integer.
    value = std::nearbyint(as_double(value) / q) * q;  // the default rounding: half to even
  }
  const std::optional<SourceState>& previous = states_[index];
  const double now = now_mono();
  events_seen_.fetch_add(1, std::memory_order_relaxed);
  if (observed_[index] == 0) {
    observed_[index] = 1;
    ++observed_count_;
  }
  const std::optional<Json>& mode_state = mode_states_[index];
  // The mode state holds the last value that was not null, apart from the general state. A mode
  // that goes 2, null, 2 is therefore no mode change, while 2, null, 3 is one and reports 2 as its
  // old value.
  const bool mode_change = info.nav_mode && !value.is_null() && (!mode_state || !py_equal(value, *mode_state));
  const Generation generation{connector_generation, aircraft_identity_generation};
  // Only a difference from the generations of the last admitted event counts, so a first sighting
  // doesn't raise this, and a refused event leaves it to be raised again.
  const bool generation_change = (info.nav_mode || info.nav_context) && admitted_generations_[index] &&
                                 *admitted_generations_[index] != generation;
  // This only asks whether a health event is due; admit() below confirms it once the line is
  // queued.
  const auto [health_due, health_gap] = freshness_gate_.candidate(source.id, freshness, now);
  static const Json null_value;
  const Json& old_value = previous ? previous->value : null_value;
  const bool changed = !previous || kind_of(value) != kind_of(old_value) || !py_equal(value, old_value);
  // Besides mode and generation changes, a context value asked for by the payload pass is
  // critical, and so is a due health event of a mode field.
  const bool critical = mode_change || force_context || generation_change || (info.nav_mode && health_due);
  const std::string_view event_class = critical ? "critical" : changed ? "general" : "freshness";
  // Sampling under pressure begins when a quarter of the queue is filled: at 100 lines for a
  // capacity of 400. The switch isn't turned back here when the queue empties.
  if (!pressure_mode_.load(std::memory_order_relaxed) &&
      queue_.size() >= std::max<std::size_t>(1, queue_.capacity() / 4)) {
    pressure_mode_.store(true);
  }
  const bool pressure = pressure_mode_.load(std::memory_order_relaxed);
  const double interval = info.nav_context ? ep::CONTEXT_SAMPLE_INTERVAL_SEC : ep::GENERAL_SAMPLE_INTERVAL_SEC;
  // Under pressure a non-critical source is written at most once per interval. With a phase of
  // 0.25 and an interval of 4 seconds, a source first delayed at 100 is due at 101. The kept state
  // isn't touched meanwhile, so the change is still seen then, with the newest value.
  if (pressure && previous && !critical && changed) {
    std::optional<double>& due = next_general_sample_[index];
    if (!due) due = now + sample_phase_[index] * interval;
    if (now < *due) {
      coalesced_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }

  std::string_view event_type;
  const Json* old_written = &old_value;
  const auto became = [&] { return freshness == "fresh" ? "SOURCE_BECAME_FRESH" : "SOURCE_BECAME_STALE"; };
  // The order of these branches is the priority of the event types. A mode change comes first and
  // takes its old value from the mode state, as the general state may have been null in between.
  if (mode_change) {
    event_type = mode_state ? "VALUE_CHANGED" : "VALUE_OBSERVED";
    old_written = mode_state ? &*mode_state : &null_value;
  } else if (force_context) {
    event_type = previous ? "VALUE_CHANGED" : "VALUE_OBSERVED";
  } else if (generation_change) {
    event_type = "CONNECTOR_GENERATION_CHANGED";
  } else if (previous && !changed && !health_due) {
    // Nothing new to tell. The kept freshness is left as it was on purpose of comparison: a
    // differing word is counted here and can still lead to an event once the gate finds it due.
    coalesced_.fetch_add(1, std::memory_order_relaxed);
    if (previous->freshness != freshness) freshness_coalesced_.fetch_add(1, std::memory_order_relaxed);
    return;
  } else if (health_due && !changed) {
    event_type = became();
  } else if (!previous) {
    event_type = value.is_null() ? "SOURCE_PRESENT_VALUE_NULL" : "VALUE_OBSERVED";
    old_written = &null_value;
  } else if (value.is_null() && !old_value.is_null()) {
    event_type = "SOURCE_BECAME_UNAVAILABLE";
  } else if (!value.is_null() && old_value.is_null()) {
    event_type = "SOURCE_BECAME_AVAILABLE";
    old_written = &null_value;
  } else if ((previous->freshness.empty() ? std::string_view("unknown") : std::string_view(previous->freshness)) !=
             freshness) {
    // Reached when value and freshness changed together: the type names the freshness, and the
    // line still carries both the old and the new value.
    event_type = became();
  } else if (kind_of(value) != kind_of(old_value)) {
    event_type = "TYPE_CHANGED";
  } else if (value.is_number() && std::fabs(as_double(value) - as_double(old_value)) <= source.change_epsilon) {
    // The comparison is with the last admitted value, not the last one seen, so slow drift adds
    // up. With an epsilon of 0.5 and 10.0 written, 10.4 stays quiet and 10.6 is written.
    coalesced_.fetch_add(1, std::memory_order_relaxed);
    return;
  } else {
    event_type = "VALUE_CHANGED";
  }

  if (!critical) {
    // A budget exists only while observe_payload runs under pressure, and critical events don't
    // use it. It is spent before the queue is asked, so an event that is then refused has used its
    // share too.
    if (payload_budget_) {
      if (*payload_budget_ <= 0) {
        coalesced_.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      --*payload_budget_;
    }
    if (pressure) next_general_sample_[index] = now + interval;
  }
  std::optional<std::string> label;
  // The label records the retention policy, the class and the seconds since the source's health
  // was last reported, with three decimals, as in ";health_gap_sec=1.500".
  if (critical || health_due) {
    label = std::string(ep::RETENTION_POLICY) + ":" + std::string(event_class) +
            ";health_gap_sec=" + pyfloat::format_fixed(health_gap, 3);
  }
  // The old value may be the state about to be replaced: the line is built before that.
  if (!write_event_(index, event_type, *old_written, value, freshness, connector_generation,
                    aircraft_identity_generation, event_class, label ? &*label : nullptr)) {
    // A refused event leaves the states, the generation and the freshness gate as they were. The
    // next observation compares against the same old state and so tries again.
    return;
  }
  // A null never replaces the mode state, which is what lets a mode be compared across a gap in
  // its data.
  if (info.nav_mode && !value.is_null()) mode_states_[index] = value;
  admitted_generations_[index] = generation;
  freshness_gate_.admit(source.id, freshness, now);
  states_[index] = SourceState{std::move(value), std::string(freshness)};
}

bool SensorAuditRuntime::mark(const Json& label, std::optional<std::string_view> marker_id) {
  // Cleaning may leave nothing of a label, and a label of 0 or false also becomes empty; such a
  // mark is refused before it uses a sequence number.
  const std::string text = safe_metadata(label, MAX_MARKER_LABEL);
  if (!active_.load() || text.empty()) return false;
  std::lock_guard lock(lock_);
  // Tested again under the lock: after a finish has drained the writer nothing may be queued.
  if (!active_.load()) return false;
  ++sequence_;
  if (!gate_("critical", std::nullopt)) return false;
  std::string line;
  record_head_(line, "AUDIT_MARK", std::nullopt, json_null(), json_null(), "not_applicable");
  put_key(line, "connector_generation");
  line += "null";
  put_key(line, "aircraft_identity_generation");
  line += "null";
  put_key(line, "marker_id");
  // A missing or empty id is replaced by a random one, so each mark can be told apart.
  put_string(line, safe_metadata_text(marker_id && !marker_id->empty() ? *marker_id : core::random_uuid4_hex(), 64));
  put_key(line, "label");
  put_string(line, text);
  line += '}';
  return admit_line_(std::move(line), "critical", std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Payload observation and identity metadata

void SensorAuditRuntime::observe_payload(const Json& payload, const core::XPlaneObservedFreshness& freshness,
                                         std::int64_t connector_generation, std::int64_t aircraft_identity_generation,
                                         std::optional<std::string_view> /*source_mode*/) {
  observe_payload(payload, freshness.json(), connector_generation, aircraft_identity_generation);
}

void SensorAuditRuntime::observe_payload(std::shared_ptr<const Json> payload, const std::optional<Json>& freshness,
                                         std::optional<std::int64_t> connector_generation,
                                         std::optional<std::int64_t> aircraft_identity_generation) {
  if (!payload) throw std::invalid_argument("payload is not a mapping");
  observe_payload(*payload, freshness ? &*freshness : nullptr, connector_generation, aircraft_identity_generation);
}

// Feeds one payload to all sources it has values for. It first updates the identity, then decides
// whether context fields are wanted, observes the values present, and last reports sources that
// are absent but marked as not fresh. All of it runs under one hold of lock_, so no other event
// gets between the lines of a payload.
void SensorAuditRuntime::observe_payload(const Json& payload, const Json* freshness,
                                         std::optional<std::int64_t> connector_generation,
                                         std::optional<std::int64_t> aircraft_identity_generation) {
  if (!active_.load()) return;
  const Json* fresh_map = freshness != nullptr && freshness->is_object() ? freshness : nullptr;
  std::lock_guard lock(lock_);
  if (!active_.load()) return;
  if (!payload.is_object()) throw std::invalid_argument("payload is not a mapping");
  update_identity_metadata_(payload);
  const auto fresh_entry = [&](std::string_view key) -> const Json* {
    const Json* record = fresh_map != nullptr ? find_entry(*fresh_map, key) : nullptr;
    return record != nullptr && record->is_object() ? find_entry(*record, "fresh") : nullptr;
  };
  // Only a real JSON boolean matches. A missing flag or a number is neither true nor false here.
  const auto exactly = [](const Json* flag, bool want) { return flag != nullptr && flag->is_boolean() && flag->get<bool>() == want; };

  // This look ahead finds out whether any mode is about to change before the values are walked.
  // Context fields may come earlier in the walk than the mode itself, so the decision to record
  // them as critical has to be made first.
  bool context_due = false;
  if (simulator_ == "xplane") {
    for (const KeyEntry& entry : by_transport_key_) {
      const Json* value = find_entry(payload, entry.key);
      if (value == nullptr || value->is_null()) continue;
      for (const std::size_t index : entry.sources) {
        if (!info_[index].mode_field) continue;
        const Json converted = json_value(*value);
        const std::optional<Json>& kept = mode_states_[index];
        if (kept ? !py_equal(*kept, converted) : !converted.is_null()) {
          context_due = true;
          break;
        }
      }
      if (context_due) break;
    }
    Json height_input = Json::object();
    for (const std::string_view key : {ep::AGL, ep::RADIO_ALT}) {
      const Json* raw = find_entry(payload, key);
      // A height counts as fresh only when the payload's record says so outright; without a record
      // it is unknown.
      height_input[std::string(key)] = Json{{"raw", raw != nullptr ? *raw : Json(nullptr)},
                                            {"freshness", exactly(fresh_entry(key), true) ? "fresh" : "unknown"}};
    }
    const std::optional<double> height = ep::diagnostic_height(height_input);
    const double now = now_mono();
    // Below the final height, context is recorded at a fixed interval even without a mode change.
    // The last attempt starts at minus infinity, so the first low sample passes at once.
    if (height && *height < ep::FINAL_AGL_FT && now - last_context_attempt_ >= ep::CONTEXT_SAMPLE_INTERVAL_SEC) {
      context_due = true;
    }
    // A mode change restarts the interval too, so a periodic sample doesn't follow right behind
    // it.
    if (context_due) last_context_attempt_ = now;
  }

  const bool pressure = pressure_mode_.load(std::memory_order_relaxed);
  payload_budget_ = pressure ? std::optional<int>(GENERAL_EVENTS_PER_PAYLOAD) : std::nullopt;
  // Clears the budget however the method is left, also by an exception. A budget left behind would
  // limit later calls through observe_source, which has none of its own.
  struct BudgetReset {
    std::optional<int>& budget;
    ~BudgetReset() { budget.reset(); }
  } reset{payload_budget_};
  const std::size_t n = by_transport_key_.size();
  std::size_t offset = 0;
  // Under pressure only a few general events fit in one payload, so the walk starts at another key
  // each time; otherwise the first keys would use up the budget again and again. With 10 keys and
  // 4 events per payload the starts are 0, 4, 8 and 2.
  if (pressure && n > 0) {
    offset = general_cursor_ % n;
    general_cursor_ = (offset + GENERAL_EVENTS_PER_PAYLOAD) % n;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const KeyEntry& entry = by_transport_key_[(offset + k) % n];
    const Json* value = find_entry(payload, entry.key);
    if (value == nullptr) continue;
    const Json* record = fresh_map != nullptr ? find_entry(*fresh_map, entry.key) : nullptr;
    // A value without a freshness record is taken as fresh. Once there is a record, anything but a
    // true flag makes the value stale.
    const bool fresh = record == nullptr || !record->is_object() || exactly(find_entry(*record, "fresh"), true);
    const std::string_view state = fresh ? "fresh" : "stale";
    for (const std::size_t index : entry.sources) {
      if (info_[index].skip) continue;
      observe_source_(index, *value, state, connector_generation, aircraft_identity_generation,
                      context_due && info_[index].context_field);
    }
  }
  if (fresh_map != nullptr) {
    for (auto it = fresh_map->begin(); it != fresh_map->end(); ++it) {
      // The second walk takes keys that have no value in this payload and whose record says false
      // outright. A source that just goes missing without such a record isn't reported.
      if (payload.contains(it.key()) || !it.value().is_object() || !exactly(find_entry(it.value(), "fresh"), false)) {
        continue;
      }
      const auto position = key_position_.find(it.key());
      if (position == key_position_.end()) continue;
      for (const std::size_t index : by_transport_key_[position->second].sources) {
        // Without a kept state there is no value that could have gone stale.
        if (!states_[index] || info_[index].skip) continue;
        // A copy, because observe_source_ replaces the state entry that this value lives in.
        const Json kept = states_[index]->value;
        observe_source_(index, kept, "stale", connector_generation, aircraft_identity_generation, false);
      }
    }
  }
}

// Picks the aircraft identity and simulator version out of a payload and, if either changed,
// stores it, marks the metadata for saving and queues one event. It runs for each payload, so the
// usual case of no change is settled by comparing texts. lock_ must be held.
void SensorAuditRuntime::update_identity_metadata_(const Json& payload) {
  // Decides plain ASCII directly, and leaves text to the full strip only when a byte outside ASCII
  // turns up before a visible character.
  const auto blank = [](const std::string& text) {
    for (const char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x80) return text::strip(text).empty();
      if (!(c == ' ' || (u >= 0x09 && u <= 0x0d) || (u >= 0x1c && u <= 0x1f))) return false;
    }
    return true;
  };
  // The keys are given in order of preference. Null and blank values are passed over, so a blank
  // aircraft_icao still lets icao supply the value.
  const auto first = [&](std::initializer_list<std::string_view> keys) -> std::string {
    for (const std::string_view key : keys) {
      const Json* value = find_entry(payload, key);
      if (value == nullptr || value->is_null()) continue;
      if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        if (blank(text)) continue;
        return safe_metadata_text(text, 128);
      }
      if (text::strip(pyjson::text_form(*value, pyjson::TextRule::as_str)).empty()) continue;
      return safe_metadata(*value, 128);
    }
    return {};
  };
  // In the order of their identity keys' names: the order the event lists them in.
  const std::pair<std::string_view, std::string> entries[] = {
      {"atc_model", first({"atc_model", "ATC MODEL"})},
      {"atc_type", first({"atc_type", "ATC TYPE"})},
      {"family", first({"aircraft_family", "runtime_adapter_hint"})},
      {"icao", first({"aircraft_icao", "icao", "icao_type"})},
      {"product", first({"aircraft_product", "product"})},
      {"title", first({"aircraft_title", "aircraft_ui_name", "aircraft_description", "TITLE"})},
  };
  const Json& stored = member_or_null(metadata_, "aircraft_identity");
  std::size_t count = 0;
  bool same = stored.is_object();
  for (const auto& [key, text] : entries) {
    if (text.empty()) continue;
    ++count;
    if (same) {
      const Json* kept = find_entry(stored, key);
      same = kept != nullptr && kept->is_string() && kept->get_ref<const std::string&>() == text;
    }
  }
  // Comparing the sizes catches entries that have gone: with icao and title stored and only icao
  // in the payload, the one match is not enough and the identity is replaced.
  same = same && stored.size() == count;
  const std::string version = first({"simulator_version", "sim_version"});
  bool changed = false;
  // A payload without any identity leaves the stored one alone.
  if (count > 0 && !same) {
    Json identity = Json::object();
    for (const std::string_view key : {"title", "atc_model", "atc_type", "icao", "product", "family"}) {
      for (const auto& [name, text] : entries) {
        if (name == key && !text.empty()) identity[std::string(key)] = text;
      }
    }
    metadata_["aircraft_identity"] = std::move(identity);
    changed = true;
  }
  if (!version.empty()) {
    const Json& kept = member_or_null(metadata_, "simulator_version");
    if (!kept.is_string() || kept.get_ref<const std::string&>() != version) {
      metadata_["simulator_version"] = version;
      changed = true;
    }
  }
  if (!changed) return;
  // The metadata is saved by the writer even if the queue refuses the event below.
  metadata_dirty_.store(true);
  ++sequence_;
  if (!gate_("general", std::nullopt)) return;
  Json new_value = Json::array();
  // The event lists the identity as texts such as "icao=B738". A change of the simulator version
  // alone sends this list as well.
  for (const auto& [key, text] : entries) {
    if (!text.empty()) new_value.push_back(std::string(key) + "=" + text);
  }
  std::string line;
  record_head_(line, "PROFILE_IDENTITY_CHANGED", std::nullopt, json_null(), new_value, "fresh");
  put_key(line, "connector_generation");
  line += "null";
  put_key(line, "aircraft_identity_generation");
  put_json(line, member_or_null(payload, "aircraft_identity_generation"));
  line += '}';
  (void)admit_line_(std::move(line), "general", std::nullopt);
}

void SensorAuditRuntime::metadata_update(const Json& updates) {
  if (!updates.is_object()) return;
  static constexpr std::string_view allowed[] = {"flight_id", "aircraft_identity", "simulator_version",
                                                 "effective_profile", "aircraft_addon_version"};
  const auto is_allowed = [](std::string_view name) {
    return std::find(std::begin(allowed), std::end(allowed), name) != std::end(allowed);
  };
  // An update without any permitted name is dropped before the lock is taken, and causes no
  // metadata write.
  bool any = false;
  for (auto it = updates.begin(); it != updates.end(); ++it) any = any || is_allowed(it.key());
  if (!any) return;
  std::lock_guard lock(lock_);
  for (auto it = updates.begin(); it != updates.end(); ++it) {
    const std::string& name = it.key();
    const Json& value = it.value();
    if (!is_allowed(name)) continue;
    // The constructor's rules: every entry bounded before it reaches the records.
    if (name == "flight_id") {
      std::optional<std::int64_t> id;
      // A bad id must not throw into the caller of a running session, so it is stored as null and
      // replaces the earlier one.
      try {
        id = convert_flight_id(value);
      } catch (const std::exception&) {
        id.reset();
      }
      metadata_[name] = id ? Json(*id) : Json(nullptr);
    } else if (name == "aircraft_identity") {
      try {
        metadata_[name] = whitelist_identity(value);
      } catch (const std::exception&) {
        metadata_[name] = Json::object();
      }
    } else {
      metadata_[name] = safe_metadata(value, name == "effective_profile" ? 64 : 96);
    }
  }
  // The profile may have changed, and event lines carry it from a prepared text.
  refresh_profile_text_();
  metadata_dirty_.store(true);
}

// ---------------------------------------------------------------------------------------
// NAV/FMA diagnostics

bool SensorAuditRuntime::observe_nav_fma_diagnostic(const Json& observation) {
  if (!active_.load()) return false;
  // The diagnostic must state outright that it has no authority: a missing flag or true is
  // refused. This is why the line can end with a fixed false.
  const Json& authority = member_or_null(observation, "authority_eligible");
  if (!authority.is_boolean() || authority.get<bool>()) return false;
  const Json& schema = member_or_null(observation, "schema_version");
  if (!schema.is_string() || schema.get_ref<const std::string&>() != NAV_FMA_DIAGNOSTIC_SCHEMA) return false;
  const auto finite_number = [](const Json& v) { return v.is_number() && std::isfinite(as_double(v)); };
  const Json& raw_value = member_or_null(observation, "raw_value");
  const Json raw = finite_number(raw_value) ? raw_value : Json(nullptr);
  const Json* canary_map = find_entry(observation, "presence_canary_ssm");
  const Json& canaries = canary_map != nullptr && canary_map->is_object() ? *canary_map : json_empty_object();
  // The first mode list that is present gives the label. An empty list becomes "NONE", which keeps
  // it apart from a missing value, whose label stays empty.
  Json decoded = nullptr;
  for (const std::string_view key : {"lateral_active", "lateral_armed", "vertical_active", "vertical_armed"}) {
    const Json* v = find_entry(observation, key);
    if (v != nullptr && !v->is_null()) {
      decoded = *v;
      break;
    }
  }
  if (decoded.is_array()) {
    if (decoded.empty()) {
      decoded = "NONE";
    } else {
      std::string joined;
      for (std::size_t i = 0; i < decoded.size(); ++i) joined += (i ? "," : "") + pyfloat::py_str(decoded[i]);
      decoded = joined;
    }
  }
  const auto text = [&](std::string_view key, std::size_t length) {
    return safe_metadata(member_or_null(observation, key), length);
  };
  const auto integer = [&](std::string_view key) -> Json {
    const Json& v = member_or_null(observation, key);
    return is_integer(v) ? v : Json(nullptr);
  };
  const std::string source_name = text("source_name", 256);
  const Json& freshness_word = member_or_null(observation, "source_freshness");
  const std::string_view freshness = freshness_word == "FRESH" ? "fresh" : freshness_word == "STALE" ? "stale" : "unknown";
  const Json& age = member_or_null(observation, "source_age_ms");
  // An age below zero or above 3600000 ms, which is one hour, is written as null.
  const Json source_age = finite_number(age) && as_double(age) >= 0.0 && as_double(age) <= 3600000.0 ? age : Json(nullptr);
  const Json& observed_at = member_or_null(observation, "source_observed_utc");
  // The replacement has to come before the cleaning, which would turn the plus sign into a
  // question mark: "10:00:00+00:00" becomes "10:00:00Z".
  const std::string observed_text = safe_metadata_text(
      text::replace_all(
          pyjson::truthy(observed_at) ? pyjson::text_form(observed_at, pyjson::TextRule::as_str) : std::string(),
          "+00:00", "Z"),
      40);

  // The work above reads only the argument, so the lock is held just for the number, the gate and
  // the line.
  std::lock_guard lock(lock_);
  if (!active_.load()) return false;
  ++sequence_;
  if (!gate_("critical", source_name.empty() ? std::nullopt : std::optional<std::string_view>(source_name))) return false;
  std::string line;
  record_head_(line, "NAV_FMA_DIAGNOSTIC", std::nullopt, json_null(), raw, freshness);
  // "source" is the diagnostic's own: replace the null the head wrote.
  const std::string null_source = ",\"source\":null,";
  if (!source_name.empty()) {
    // The first match is the member the head wrote, as quotes inside a value are escaped and can't
    // form this text earlier in the line.
    const std::size_t at = line.find(null_source);
    std::string replacement = ",\"source\":";
    put_string(replacement, source_name);
    replacement += ',';
    line.replace(at, null_source.size(), replacement);
  }
  put_key(line, "connector_generation");
  put_json(line, integer("source_generation"));
  put_key(line, "aircraft_identity_generation");
  put_json(line, integer("identity_generation"));
  put_key(line, "diagnostic_schema");
  put_string(line, NAV_FMA_DIAGNOSTIC_SCHEMA);
  // Each row gives the member name in the line, then the name in the observation and the length
  // its text is cut to.
  const std::pair<std::string_view, std::pair<std::string_view, std::size_t>> texts[] = {
      {"diagnostic_event_type", {"event_type", 48}},
      {"diagnostic_profile", {"aircraft_profile", 64}},
      {"detected_aircraft_identity", {"detected_aircraft_identity", 64}},
      {"diagnostic_capability", {"diagnostic_capability", 32}},
      {"source_presence", {"source_presence", 16}},
      {"decode_state", {"interpretation_status", 32}},
  };
  for (const auto& [out_key, in] : texts) {
    put_key(line, out_key);
    put_string(line, text(in.first, in.second));
  }
  put_key(line, "decoded_label");
  put_string(line, safe_metadata(decoded, 128));
  put_key(line, "limitation_reason");
  put_string(line, text("limitation_reason", 128));
  put_key(line, "source_family");
  put_string(line, text("source_type", 32));
  put_key(line, "source_age_ms");
  put_json(line, source_age);
  put_key(line, "source_sample_sequence");
  put_json(line, integer("source_sample_sequence"));
  put_key(line, "source_observed_utc");
  put_string(line, observed_text);
  put_key(line, "presence_canary_1_ssm");
  put_json(line, member_or_null(canaries, "L:A32NX_FMGC_1_DISCRETE_WORD_4"));
  put_key(line, "presence_canary_2_ssm");
  put_json(line, member_or_null(canaries, "L:A32NX_FMGC_2_DISCRETE_WORD_4"));
  for (const std::string_view key : {"standard_ap_liveness", "standard_ap_first_source", "standard_ap_transitions"}) {
    put_key(line, key);
    put_json(line, member_or_null(observation, key));
  }
  put_key(line, "authority_eligible");
  line += "false}";
  return admit_line_(std::move(line), "critical",
                     source_name.empty() ? std::nullopt : std::optional<std::string_view>(source_name));
}

// ---------------------------------------------------------------------------------------
// Writer thread

void SensorAuditRuntime::rotate_(bool force) { rotation_.rotate_if_needed(force, now_mono()); }

// Saves the metadata when it was changed; the caller holds file_lock_, which also guards the retry
// time. After a failure the next attempts are put off for a while unless forced.
void SensorAuditRuntime::persist_metadata_if_dirty_(bool force, bool on_writer) {
  if (!metadata_dirty_.load()) return;
  if (!force && now_mono() < metadata_retry_after_) return;
  Json copy;
  {
    std::lock_guard lock(lock_);
    if (!metadata_dirty_.load()) return;
    copy = metadata_;
    // Copy and flag belong to one hold of the lock. An update that arrives during the disk write
    // then sets the flag again and is saved by a later pass instead of being lost.
    metadata_dirty_.store(false);
  }
  std::string failure;
  try {
    metadata_writer_.write(copy, on_writer ? &writer_stop_ : nullptr);
  } catch (const MetadataWriteError& e) {
    failure = e.kind() + ": " + e.what();
  } catch (const std::filesystem::filesystem_error& e) {
    failure = std::string("OSError: ") + e.what();
  }
  if (failure.empty()) {
    metadata_retry_after_ = 0.0;
    std::lock_guard lock(metadata_error_mutex_);
    metadata_last_error_.clear();
    return;
  }
  // The flag was cleared before the write, so it has to be set again, or the failed state would
  // never be saved.
  metadata_dirty_.store(true);
  metadata_retry_after_ = now_mono() + METADATA_FAILURE_RETRY_SEC;
  {
    std::lock_guard lock(metadata_error_mutex_);
    metadata_last_error_ = failure;
  }
  metadata_write_failures_.fetch_add(1);
  log_("Sensor audit metadata persistence failed: " + failure);
}

// A stop request ends the loop only when the queue is empty too, so lines admitted before a finish
// still get written. The short wait lets an idle writer notice the request and do its idle work.
void SensorAuditRuntime::writer_loop_() {
  while (!writer_stop_.is_set() || !queue_.empty()) (void)writer_pass_(0.1, false);
}

// Writes the queue out on the calling thread, without waiting and even while the queue is held.
// The count includes lines that failed to reach the disk.
std::size_t SensorAuditRuntime::drain_now() {
  std::size_t written = 0;
  while (!queue_.empty()) written += writer_pass_(0.0, true);
  return written;
}

// Runs when no event arrived in time. Without it a quiet session would neither seal a chunk that
// has reached its age nor save changed metadata until the next event.
void SensorAuditRuntime::idle_pass_() {
  try {
    std::lock_guard files(file_lock_);
    persist_metadata_if_dirty_(false, true);
    rotate_(false);
  } catch (const std::exception&) {
    // Contained like the write step: counted, and the next pass tries again.
    writer_idle_failures_.fetch_add(1);
  }
}

// Takes up to 256 queued lines and appends them in as few writes as the chunk size permits. It
// returns the number of lines taken, not the number written; failures are booked as drops and
// don't leave this method.
std::size_t SensorAuditRuntime::writer_pass_(double wait_sec, bool past_hold) {
  constexpr std::size_t BATCH = 256;
  std::optional<AuditEventQueue::Item> first = queue_.pop(wait_sec, past_hold);
  if (!first) {
    idle_pass_();
    return 0;
  }
  std::vector<AuditEventQueue::Item> batch;
  batch.reserve(BATCH);
  batch.push_back(std::move(*first));
  while (batch.size() < BATCH) {
    std::optional<AuditEventQueue::Item> next = queue_.try_pop(past_hold);
    if (!next) break;
    batch.push_back(std::move(*next));
  }
  std::size_t committed = 0;
  bool failed = false;
  try {
    std::lock_guard files(file_lock_);
    persist_metadata_if_dirty_(false, true);
    std::string segment;
    std::size_t lines = 0;
    auto current_size = static_cast<std::int64_t>(std::filesystem::file_size(active_path_));
    const auto write_segment = [&] {
      append_bytes(active_path_, segment);
      event_count_.fetch_add(static_cast<std::int64_t>(lines));
      // Raised only after the append succeeded, so it marks the point in the batch from which
      // lines count as lost if something throws.
      committed += lines;
      segment.clear();
      lines = 0;
    };
    for (const AuditEventQueue::Item& item : batch) {
      // Seals before a line that would pass the chunk limit. With 1048000 bytes in the file, 500
      // in the segment and a line of 200, the sum of 1048700 is above 1048576: the segment is
      // written, the file sealed, and the line opens the next one.
      if (!segment.empty() && current_size + static_cast<std::int64_t>(segment.size() + item.line.size()) >
                                  CHUNK_UNCOMPRESSED_MAX_BYTES) {
        write_segment();
        rotate_(true);
        current_size = 0;
      }
      segment += item.line;
      ++lines;
    }
    if (!segment.empty()) write_segment();
    rotate_(false);
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) {
    // lock_ guards the map of dropped fields. The file lock is free again by now, and lines before
    // `committed` are left out because they are in the spool.
    std::lock_guard lock(lock_);
    for (std::size_t i = committed; i < batch.size(); ++i) drop_(batch[i].event_class, batch[i].source);
  }
  // One call per popped line, written or lost, and only after the outcome is known. A missed call
  // would keep flush() waiting until its timeout.
  for (std::size_t i = 0; i < batch.size(); ++i) queue_.task_done();
  return batch.size();
}

// Waits until the queued lines are dealt with and the metadata is saved, and returns false at the
// deadline. Lost lines count as dealt with, so true doesn't prove that each line reached the disk.
bool SensorAuditRuntime::flush(double timeout_sec) {
  // The real clock: a test's hand-driven clock must not hold a wait open.
  const double deadline = iso_time::monotonic_seconds() + std::max(0.0, timeout_sec);
  while (true) {
    // Trying the lock instead of waiting for it keeps the deadline. Getting it shows that no
    // writer pass is in the middle of its file work, and the two conditions are then tested again
    // under it.
    if (queue_.unfinished() == 0 && file_lock_.try_lock()) {
      const bool settled = !metadata_dirty_.load() && queue_.unfinished() == 0;
      file_lock_.unlock();
      if (settled) return true;
    }
    const double remaining = deadline - iso_time::monotonic_seconds();
    if (remaining <= 0.0) return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(0.005, remaining)));
  }
}

// ---------------------------------------------------------------------------------------
// Session lifecycle

bool SensorAuditRuntime::start() {
  // Held until the first lines are queued: the writer thread starts within this section and can't
  // work on the files before the session is set up.
  std::unique_lock files(file_lock_);
  Json copy;
  {
    std::lock_guard lock(lock_);
    if (active_.load()) return false;
    copy = metadata_;
  }
  make_directories(chunks_dir_);
  metadata_writer_.write(copy);
  // The file must exist before the writer runs, as a pass asks for its size and would fail on a
  // missing one.
  touch(active_path_);
  {
    std::lock_guard lock(lock_);
    active_.store(true);
    rotation_.started(now_mono());
    // Cleared before the thread is made; with the flag still set, a new writer would find the
    // queue empty and end at once.
    writer_stop_.clear();
    {
      std::lock_guard handles(thread_handles_);
      if (!writer_thread_) {
        writer_thread_.emplace("flyvane_v2_sensor_audit_writer_" + simulator_, [this] { writer_loop_(); }, true);
      }
    }
    // Gives each source a first line, so a source that never delivers a value still shows up with
    // the reason. These lines are of the general class, so a small queue may refuse some of them.
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      const SensorAuditSource& s = sources_[i];
      const std::string_view type = s.source_type == "command" ? "NOT_REQUESTED_DUE_SAFETY"
                                    : !s.transport_supported   ? "TRANSPORT_UNSUPPORTED"
                                                               : "SOURCE_UNAVAILABLE";
      (void)write_event_(i, type, json_null(), json_null(), "unknown", std::nullopt, std::nullopt, "general", nullptr);
    }
  }
  files.unlock();
  uploader_->start();
  uploader_->notify();
  return true;
}

Json SensorAuditRuntime::finish_record(std::string_view reason) {
  {
    std::lock_guard lock(lock_);
    // Cleared under lock_, so an observation that is running has queued its line by now, and a
    // later one finds the session closed. The writer can therefore drain the queue to a definite
    // end.
    active_.store(false);
  }
  writer_stop_.set();
  NamedThread* writer = nullptr;
  {
    std::lock_guard handles(thread_handles_);
    if (writer_thread_) writer = &*writer_thread_;
  }
  // Gives the writer half a second, so that a slow disk doesn't hold up the caller for long.
  if (writer != nullptr) writer->join(0.5);
  if (writer != nullptr && writer->alive()) {
    if (!finish_finalizer_) {
      // One finalizer waits for the writer and completes the finish in the background, while the
      // caller gets a record marked as pending. The reason is copied because the caller's text may
      // be gone by the time the thread reads it.
      finish_finalizer_.emplace(
          "audit_finish_drain",
          [this, writer, why = std::string(reason)] {
            writer->join();
            try {
              (void)complete_finish_(why);
            } catch (const std::exception&) {
              // The next finish completes it on its caller's thread.
            }
          },
          true);
    }
    return Json{{"audit_session_uuid", audit_session_uuid_}, {"finish_pending", true}};
  }
  return complete_finish_(std::string(reason));
}

Json SensorAuditRuntime::complete_finish_(const std::string& reason) {
  std::lock_guard finishing(finish_lock_);
  // The first completed finish is kept, and later calls get the same record whatever reason they
  // give. If writing throws, nothing is kept and the next call tries again.
  if (!finish_result_) finish_result_ = write_finish_(reason);
  return *finish_result_;
}

Json SensorAuditRuntime::write_finish_(const std::string& reason) {
  Json record = Json::object();
  {
    std::lock_guard files(file_lock_);
    // The remaining lines are sealed before the counts are read, so chunk_count includes the last
    // chunk.
    rotate_(true);
    const std::string finished_at = audit_utc();
    {
      std::lock_guard lock(lock_);
      metadata_["finished_at"] = finished_at;
      metadata_dirty_.store(true);
    }
    // Forced, because after a failure the retry time may not have come yet and the writer that
    // would try later has ended. It runs without the stop event, which is already set at this
    // point.
    persist_metadata_if_dirty_(true, false);
    Json drop_fields = Json::object();
    std::size_t observed = 0;
    {
      std::lock_guard lock(lock_);
      for (const auto& [field, count] : critical_drop_fields_) drop_fields[field] = count;
      observed = static_cast<std::size_t>(observed_count_);
    }
    record["schema"] = FINISH_SCHEMA;
    record["audit_session_uuid"] = audit_session_uuid_;
    record["finished_at"] = finished_at;
    record["reason"] = reason_text(reason);
    record["chunk_count"] = rotation_.chunk_sequence();
    record["event_count"] = event_count_.load();
    record["audit_events_dropped"] = dropped_.load();
    record["audit_events_coalesced"] = coalesced_.load();
    record["events_dropped_freshness_only"] = dropped_freshness_.load();
    record["events_dropped_noncritical"] = dropped_noncritical_.load();
    record["critical_events_dropped"] = critical_dropped_.load();
    record["critical_drop_fields"] = std::move(drop_fields);
    record["max_queue_depth"] = max_queue_depth_.load();
    record["queue_capacity"] = static_cast<std::int64_t>(queue_.capacity());
    record["critical_queue_reserve"] = static_cast<std::int64_t>(critical_reserve());
    record["observed_source_count"] = static_cast<std::int64_t>(observed);
    // Renamed into place whole, so a crash never leaves a cut finish record to deliver.
    write_whole(session_dir_ / "finish.json", spool_json_text(record));
  }
  // The marker is put down before the thread starts, so there is no moment when the analysis runs
  // without it.
  touch(session_dir_ / ".analysis.active");
  {
    std::lock_guard lock(analysis_threads_mutex_);
    analysis_threads_.emplace_back("flyvane_v2_sensor_audit_analysis_" + simulator_,
                                   [this] { analyse_local_safely_(); }, true);
  }
  // The uploader is woken only now that the finish record is in place to be delivered.
  uploader_->start();
  uploader_->notify();
  return record;
}

void SensorAuditRuntime::analyse_local_safely_() {
  std::optional<std::string> failure;
  try {
    (void)analyse_session(session_dir_);
  } catch (const AnalysisError& e) {
    failure = e.kind();
  } catch (const std::filesystem::filesystem_error&) {
    failure = "OSError";
  } catch (const std::exception&) {
    failure = "Exception";
  }
  if (failure) {
    try {
      write_whole(session_dir_ / "analysis_error.json",
                  "{\"analysis_status\": \"failed\", \"analysis_error\": " + pyjson::dumps(Json(*failure)) + "}\n");
    } catch (const std::exception&) {
      // Nothing reads a report of this; the marker still goes.
    }
  }
  // The marker goes after success and failure alike. The form with an error code doesn't throw,
  // which matters here: an exception that left the thread would end the process.
  std::error_code ec;
  std::filesystem::remove(session_dir_ / ".analysis.active", ec);
}

std::int64_t SensorAuditRuntime::opt_out(std::string_view /*reason*/) {
  {
    std::lock_guard lock(lock_);
    // Producers are stopped first, then writer and uploader, and the files are discarded last, so
    // that as little as possible still works on them.
    active_.store(false);
  }
  writer_stop_.set();
  uploader_->stop(false);
  NamedThread* writer = nullptr;
  {
    std::lock_guard handles(thread_handles_);
    if (writer_thread_) writer = &*writer_thread_;
  }
  if (writer != nullptr) writer->join(0.5);  // at once on the writer thread itself
  while (queue_.try_pop(true)) queue_.task_done();
  // Covers the whole spool root and not only this session, so leftovers of earlier sessions are
  // included.
  return discard_unacknowledged_sessions(spool_root_);
}

// Called by the uploader when collection is switched off. The marker's modification time is what
// from_environment later compares with the retry period, so a new marker keeps collection off
// across restarts for that time.
void SensorAuditRuntime::on_collection_disabled() {
  try {
    make_directories(spool_root_);
    write_whole(spool_root_ / ".collection_disabled", audit_utc() + "\n");
  } catch (const std::exception&) {
    // Collection and delivery stop all the same.
  }
  active_.store(false);
  writer_stop_.set();
  uploader_->stop(false);
}

// The two mutexes are taken one after the other, never nested, and the counters are read one by
// one. The numbers may thus belong to slightly different moments while the session is running.
Json SensorAuditRuntime::stats() const {
  Json drop_fields = Json::object();
  Json stop_reason = nullptr;
  {
    std::lock_guard lock(lock_);
    for (const auto& [field, count] : critical_drop_fields_) drop_fields[field] = count;
    if (collection_stop_reason_) stop_reason = *collection_stop_reason_;
  }
  std::string metadata_error;
  {
    std::lock_guard lock(metadata_error_mutex_);
    metadata_error = metadata_last_error_;
  }
  Json out = Json::object();
  out["audit_session_uuid"] = audit_session_uuid_;
  out["active"] = active_.load();
  out["event_count"] = event_count_.load();
  out["chunk_count"] = rotation_.chunk_sequence();
  out["audit_events_dropped"] = dropped_.load();
  out["audit_events_coalesced"] = coalesced_.load();
  out["uploaded_chunks"] = uploader_->uploaded_chunks();
  out["upload_last_error"] = uploader_->last_error();
  out["metadata_last_error"] = metadata_error;
  out["metadata_write_failures"] = metadata_write_failures_.load();
  out["queue_depth"] = static_cast<std::int64_t>(queue_.size());
  out["max_queue_depth"] = max_queue_depth_.load();
  out["retention_policy"] = ep::RETENTION_POLICY;
  out["collection_stop_reason"] = std::move(stop_reason);
  out["general_pressure_sampling"] = pressure_mode_.load();
  out["general_events_per_payload"] = GENERAL_EVENTS_PER_PAYLOAD;
  out["events_seen"] = events_seen_.load();
  out["events_queue_admitted"] = events_admitted_.load();
  out["events_dropped_freshness_only"] = dropped_freshness_.load();
  out["events_dropped_noncritical"] = dropped_noncritical_.load();
  out["critical_events_seen"] = critical_seen_.load();
  out["critical_events_admitted"] = critical_admitted_.load();
  out["critical_events_dropped"] = critical_dropped_.load();
  out["critical_drop_fields"] = std::move(drop_fields);
  out["freshness_events_coalesced"] = freshness_coalesced_.load();
  out["queue_capacity"] = static_cast<std::int64_t>(queue_.capacity());
  out["critical_queue_reserve"] = static_cast<std::int64_t>(critical_reserve());
  return out;
}

}  // namespace flyvane_v2::audit
