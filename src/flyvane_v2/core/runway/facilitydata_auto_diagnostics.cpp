// The FacilityData episode sanitiser (allow-listed events, pinned first failure, byte
// limits, stable id) and the automatic uploader with its queue folder.
#include "flyvane_v2/core/runway/facilitydata_auto_diagnostics.hpp"

// Must come before pcre2.h: it maps the generic names to the 8-bit functions, which fit the UTF-8
// bytes held in std::string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/runway/bounded_queue.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust_primitives.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::core::facilitydata_auto_diagnostics {

namespace {

// The allow list for callback events: project_event copies these keys and drops the rest, so a new
// field stays out of the upload until it is added here. Keep the array size in step; too large a
// size would leave empty keys at the end.
constexpr std::array<std::string_view, 33> kEventKeys = {
    "callback_sequence",        "callback_received_at_utc",
    "callback_data_size_bytes", "declared_size_bytes",
    "callback_message_id",      "callback_message_id_enum_name",
    "payload_runtime_type",     "payload_size_bytes",
    "facility_payload_type_raw", "facility_payload_type_name",
    "facility_payload_body_size_bytes", "record_count",
    "unique_request_id",        "parent_unique_request_id",
    "item_index",               "list_size",
    "expected_payload_type",    "expected_record_size_bytes",
    "validation_stage",         "validation_result",
    "exception_type",           "inner_exception_type",
    "exception_message",        "exception_hresult",
    "safe_callsite_id",         "dwException",
    "dwSendID",                 "dwIndex",
    "hex_capture_status",       "hex_capture_reason",
    "hex_prefix",               "metadata_read_failed",
    "request_in_flight_at_callback",
};

// (summary key, first-failure key), in the pinned summary's order; "validation_result" is
// the constant "failed".
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kPinnedKeys = {{
    {"callback_sequence", "callback_sequence"},
    {"callback_received_at_utc", "callback_received_at_utc"},
    {"callback_data_size_bytes", "callback_data_size_bytes"},
    {"declared_size_bytes", "declared_size_bytes"},
    {"callback_message_id", "callback_message_id"},
    {"callback_message_id_enum_name", "callback_message_id_enum_name"},
    {"facility_payload_type_raw", "facility_payload_type_raw"},
    {"facility_payload_type_name", "facility_payload_type_name"},
    {"facility_payload_body_size_bytes", "facility_payload_body_size_bytes"},
    {"expected_record_size_bytes", "expected_record_body_size_bytes"},
    {"validation_stage", "failure_stage"},
    {"validation_result", ""},
    {"exception_type", "exception_type"},
    {"exception_hresult", "exception_hresult"},
    {"dwException", "dwException"},
    {"dwSendID", "dwSendID"},
    {"dwIndex", "dwIndex"},
}};

// May return a reference to its argument, so the value passed in has to outlive the result.
const Json& mapping_or_empty(const Json& value) { return value.is_object() ? value : json_empty_object(); }

// One compiled pattern, replaced globally with a literal marker.
class Redaction {
 public:
  // PCRE2_MATCH_INVALID_UTF lets text with broken UTF-8 still be searched instead of ending in an
  // error. The marker is kept as a pointer and must outlive the object, as a string literal does.
  Redaction(const char* pattern, const char* marker) : marker_(marker) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (code_ == nullptr) throw std::logic_error("facilitydata redaction pattern does not compile");
  }
  ~Redaction() { pcre2_code_free(code_); }
  // The object owns the compiled pattern; a copy would free it a second time.
  Redaction(const Redaction&) = delete;
  Redaction& operator=(const Redaction&) = delete;

  [[nodiscard]] std::string apply(const std::string& text) const {
    // The spare 64 bytes leave room for markers longer than the text they replace, so the first
    // round is usually enough.
    std::string out(text.size() + 64, '\0');
    for (int round = 0; round < 8; ++round) {
      PCRE2_SIZE length = out.size();
      // PCRE2_SUBSTITUTE_OVERFLOW_LENGTH makes a too small buffer report the size it needs in
      // length, which the next round uses. The marker is read as a replacement template, so a
      // dollar sign in it would have a special meaning.
      const int rc = pcre2_substitute(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                      PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr, nullptr,
                                      reinterpret_cast<PCRE2_SPTR>(marker_), PCRE2_ZERO_TERMINATED,
                                      reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
      // The result is the number of replacements, and zero is a success too. Length then excludes
      // the closing zero, so the resize trims the buffer to the text.
      if (rc >= 0) {
        out.resize(length);
        return out;
      }
      if (rc != PCRE2_ERROR_NOMEMORY) return text;
      out.resize(length + 1);
    }
    return text;
  }

 private:
  pcre2_code* code_ = nullptr;
  const char* marker_;
};

const Redaction& personal_path() {
  static const Redaction pattern(R"([a-z]:\\users\\\S+|/(?:home|users)/\S+)", "[REDACTED_PATH]");
  return pattern;
}

// Matches a keyword, a colon, equals sign or whitespace, and the value up to whitespace, a comma
// or a semicolon: "token=abc, x" becomes "[REDACTED], x". The bearer branch has to come first;
// otherwise "authorization: bearer abc" would lose the word bearer and keep abc.
const Redaction& secret_text() {
  static const Redaction pattern(
      R"(\b(?:authorization|bearer|password|token|cookie|secret|pat|api[_-]?key)\b\s*(?::|=|\s)\s*(?:bearer\s+[^\s,;]+|[^\s,;]+))",
      "[REDACTED]");
  return pattern;
}

// Measures the value as compact JSON, the unit of the event and bundle limits. NaN or infinity
// gives nullopt.
std::optional<std::size_t> encoded_size(const Json& value) {
  pyjson::DumpsOptions options;
  options.allow_nan = false;
  options.item_separator = ",";
  options.key_separator = ":";
  const std::optional<std::string> text = pyjson::try_dumps(value, options);
  if (!text) return std::nullopt;
  return text->size();
}

// Turns a non-finite number into an exception, which sanitize_episode hands back as an error, so
// such an episode is refused as a whole.
std::size_t require_size(const Json& value) {
  const std::optional<std::size_t> size = encoded_size(value);
  if (!size) throw std::invalid_argument("episode holds a non-finite number");
  return *size;
}

// Keeps at most 128 digits, which is 64 bytes. One character that is not a hex digit empties the
// result instead of being filtered out, since dropping it would shift the digits after it.
std::string hex_prefix(const Json& value) {
  std::string out =
      text::ascii_lower(text::truncate_code_points(pyjson::text_form(value, pyjson::TextRule::or_empty), 128));
  const bool hex = std::all_of(out.begin(), out.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return hex ? out : std::string();
}

Json project_event(const Json& event) {
  Json out = Json::object();
  for (const std::string_view key : kEventKeys) {
    const Json& value = member_or_null(event, key);
    // Written even when the event has no such key, because bound_event reads it as a string
    // without checking.
    if (key == "hex_prefix") {
      out[std::string(key)] = hex_prefix(value);
    } else if (value.is_string()) {
      // Limits are in characters: 120 for the exception message, 48 for keys ending in "_at_utc"
      // and 96 for other text. Nulls, lists and mappings match no branch and are left out.
      const std::size_t cap = key == "exception_message" ? 120 : text::ends_with(key, "_at_utc") ? 48 : 96;
      out[std::string(key)] = safe_text(value, cap);
    } else if (value.is_number() || value.is_boolean()) {
      out[std::string(key)] = value;
    }
  }
  return out;
}

// Translates the first-failure record into the key names of a callback event, so it can pass
// through project_event like the others. Missing sources become null here and drop out there.
Json pinned_summary(const Json& first_failure) {
  Json out = Json::object();
  for (const auto& [key, source] : kPinnedKeys) {
    out[std::string(key)] = source.empty() ? Json("failed") : member_or_null(first_failure, source);
  }
  return out;
}

// Shortens one sanitised event until it encodes within MAX_EVENT_BYTES; adds what it cut.
void bound_event(Json& event, std::int64_t& truncated) {
  // Cuts in two stages: first the hex dump goes as a whole, then the longest text is shortened
  // again and again.
  std::size_t size = require_size(event);
  if (size <= MAX_EVENT_BYTES) return;
  // Two hex digits stand for one byte, so a full prefix of 128 digits adds 64 to the count.
  truncated += static_cast<std::int64_t>(text::code_point_count(member_or_null(event, "hex_prefix").get<std::string>()) / 2);
  event.erase("hex_prefix");
  // Inside an event this is a flag; the field of the same name in the bundle is a running total.
  event["bytes_truncated"] = true;
  size = require_size(event);
  while (size > MAX_EVENT_BYTES) {
    std::string longest_key;
    std::size_t longest = 0;
    for (auto it = event.begin(); it != event.end(); ++it) {
      if (!it->is_string()) continue;
      const std::size_t length = text::code_point_count(it->get_ref<const std::string&>());
      if (length > longest) {
        longest = length;
        longest_key = it.key();
      }
    }
    if (longest == 0) return;
    // Cuts the excess and 8 characters more, so the loop needs fewer rounds. With 20 bytes over
    // and a longest text of 90, 62 stay and 28 are counted. A text too short for that is emptied,
    // so the longest length shrinks in each round and the loop ends.
    const std::size_t over = size - MAX_EVENT_BYTES;
    const std::size_t keep = longest > over + 8 ? longest - over - 8 : 0;
    event[longest_key] = text::truncate_code_points(event[longest_key].get<std::string>(), keep);
    truncated += static_cast<std::int64_t>(longest - keep);
    size = require_size(event);
  }
}

// The entries of "callback_events": a text gives its characters, a mapping its keys.
std::vector<Json> raw_events(const Json& value) {
  // Characters and keys come out as plain strings. sanitize_episode skips them as events, but they
  // still count in the raw total behind events_dropped. A truthy number or boolean cannot be
  // walked and throws.
  std::vector<Json> out;
  if (!pyjson::truthy(value)) return out;
  if (value.is_array()) return {value.begin(), value.end()};
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) out.emplace_back(it.key());
    return out;
  }
  if (value.is_string()) {
    for (char32_t c : text::to_u32(value.get_ref<const std::string&>())) out.emplace_back(text::from_u32(std::u32string(1, c)));
    return out;
  }
  throw std::invalid_argument("callback_events is not iterable");
}

// Missing, null, zero and empty all mean 0. Other values must convert to an integer or the episode
// is refused; a negative result is raised to 0 by the caller.
std::int64_t summaries_dropped(const Json& value) {
  if (!pyjson::truthy(value)) return 0;
  const std::optional<std::int64_t> count = json_readers::integer(value, json_readers::kTruncatedOrIntegerText);
  if (!count) throw std::invalid_argument("callback_summaries_dropped has no integer value");
  return *count;
}

Json lifecycle_projection(const Json& lifecycle) {
  Json out = Json::object();
  for (const char* key : {"request_uuid", "stage", "terminal_outcome", "terminal_at_utc", "callback_count"}) {
    const Json& value = member_or_null(lifecycle, key);
    // Nested values are left out, while an absent key is still written as null.
    if (value.is_array() || value.is_object()) continue;
    out[key] = value;
  }
  return out;
}

}  // namespace

// Control characters become spaces first, so line breaks cannot reach the output. Redaction comes
// before the cut: cutting first could split a keyword from its value or shorten a path prefix
// until the patterns no longer match.
std::string safe_text(const Json& value, std::size_t cap) {
  std::string text = pyjson::text_form(value, pyjson::TextRule::or_empty);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  text = secret_text().apply(personal_path().apply(text));
  return text::truncate_code_points(text, cap);
}

// Builds the upload bundle in steps: pick the events, project and bound each one, fill the header
// fields, then shrink the event list if the whole is too large. The helpers report bad input by
// throwing, and the catch at the end turns that into an error result, so submit can count it.
Result<Json> sanitize_episode(const Json& episode, iso_time::SystemTime now) {
  try {
    if (!episode.is_object()) throw std::invalid_argument("episode is not a mapping");
    const Json& lifecycle = mapping_or_empty(member_or_null(episode, "request_lifecycle"));
    const Json& callbacks = mapping_or_empty(member_or_null(episode, "facility_callback_diagnostics"));
    const Json& source = mapping_or_empty(member_or_null(episode, "source_snapshot"));
    const std::vector<Json> raw = raw_events(member_or_null(callbacks, "callback_events"));
    // The newest entries, or all of them when there are fewer than asked for.
    const auto last = [&raw](std::size_t count) {
      return std::vector<Json>(raw.end() - static_cast<std::ptrdiff_t>(std::min(count, raw.size())), raw.end());
    };
    std::vector<Json> retained = last(MAX_EVENTS_PER_REQUEST);
    const Json& first_failure = member_or_null(callbacks, "first_failure_callback");
    if (first_failure.is_object() && !member_or_null(first_failure, "callback_sequence").is_null()) {
      const Json& sequence = member_or_null(first_failure, "callback_sequence");
      // The failure is looked up by its callback_sequence. If the newest events already include
      // it, the full event is better than the short summary.
      const bool present = std::any_of(retained.begin(), retained.end(), [&](const Json& entry) {
        return entry.is_object() && entry.contains("callback_sequence") && member_or_null(entry, "callback_sequence") == sequence;
      });
      if (!present) {
        // One fewer recent event is kept to make room, so the list stays within the limit. The
        // summary goes in front because the failure is older than the events kept.
        retained = last(MAX_EVENTS_PER_REQUEST - 1);
        retained.insert(retained.begin(), pinned_summary(first_failure));
      }
    }
    const Json& carried = member_or_null(callbacks, "bytes_truncated");
    // Starts from what the collector had already cut. A boolean true counts as 1, and a value of
    // another kind as 0; bound_event adds to this total.
    std::int64_t truncated = carried.is_boolean() ? (carried.get<bool>() ? 1 : 0)
                             : carried.is_number_integer() ? carried.get<std::int64_t>()
                                                           : 0;
    Json events = Json::array();
    for (const Json& entry : retained) {
      if (!entry.is_object()) continue;
      Json event = project_event(entry);
      bound_event(event, truncated);
      events.push_back(std::move(event));
    }

    const std::string session = safe_text(member_or_null(episode, "session_id"), 96);
    const Json& episode_request = member_or_null(episode, "request_uuid");
    // A missing or empty request id falls back to the one in the source snapshot.
    const std::string request =
        safe_text(pyjson::truthy(episode_request) ? episode_request : member_or_null(source, "request_uuid"), 96);
    // Depends on session, request and schema alone, not on the events. A second episode for the
    // same request gets the same id, which is how submit recognises duplicates and how the local
    // file gets its name.
    const std::string id = sha256_hex(session + "|" + request + "|" + std::string(SCHEMA));
    // Adds what the collector dropped to what exceeds the limit here. With 3 reported, 14 raw
    // events and a limit of 10, the result is 7. Each part is raised to 0 first, so a negative
    // count cannot hide the other.
    std::int64_t dropped = std::max<std::int64_t>(0, summaries_dropped(member_or_null(callbacks, "callback_summaries_dropped"))) +
                           std::max<std::int64_t>(0, static_cast<std::int64_t>(raw.size()) -
                                                         static_cast<std::int64_t>(MAX_EVENTS_PER_REQUEST));

    Json bundle = Json::object();
    bundle["schema"] = SCHEMA;
    bundle["diagnostic_id"] = id;
    bundle["client_version"] = safe_text(member_or_null(episode, "client_version"), 32);
    bundle["source_commit"] = safe_text(member_or_null(episode, "source_commit"), 48);
    bundle["session_id"] = session;
    const std::string flight = safe_text(member_or_null(episode, "flight_id"), 32);
    bundle["flight_id"] = flight.empty() ? Json() : Json(flight);
    bundle["simulator"] = "MSFS";
    bundle["aircraft_profile"] = safe_text(member_or_null(episode, "aircraft_profile"), 64);
    bundle["aircraft"] = safe_text(member_or_null(episode, "aircraft"), 96);
    bundle["airport_icao"] = safe_text(member_or_null(source, "arrival_icao"), 8);
    bundle["request_id"] = request;
    bundle["facility_query_id"] = member_or_null(callbacks, "facility_query_id");
    bundle["facility_define_id"] = member_or_null(callbacks, "facility_define_id");
    bundle["facility_connection_id"] = safe_text(member_or_null(callbacks, "facility_connection_id"), 64);
    bundle["connection_generation"] = safe_text(member_or_null(episode, "connection_generation"), 96);
    bundle["generated_at_utc"] = iso_time::iso_z(now);
    bundle["request_lifecycle"] = lifecycle_projection(lifecycle);
    // A copy, since the reduction below still reads the full list.
    bundle["callback_events"] = events;
    bundle["events_dropped"] = dropped;
    bundle["bytes_truncated"] = truncated;
    bundle["terminal_result"] = safe_text(member_or_null(source, "source_status"), 48);
    bundle["limitation_reason"] = safe_text(member_or_null(source, "limitation_reason"), 96);

    const std::size_t first_size = require_size(bundle);
    if (first_size > MAX_BUNDLE_BYTES) {
      const Json* failure = nullptr;
      for (const Json& event : events) {
        // The first failed event is the one to keep, as later ones may merely follow from it. The
        // pinned summary qualifies too, through its constant result.
        if (member_or_null(event, "validation_result") == Json("failed")) {
          failure = &event;
          break;
        }
      }
      Json reduced = Json::array();
      const std::size_t count = events.size();
      // Keeps the last two events: of six, those at positions 4 and 5.
      for (std::size_t i = count > 2 ? count - 2 : 0; i < count; ++i) reduced.push_back(events[i]);
      // If the failure is not one of those two, it takes the place of the older one. A failure was
      // found, so the list has a last element.
      if (failure != nullptr && std::none_of(reduced.begin(), reduced.end(), [&](const Json& e) { return e == *failure; })) {
        reduced = Json::array({*failure, events.back()});
      }
      // Going from six events to two adds 4 to the dropped count.
      dropped += static_cast<std::int64_t>(count) - static_cast<std::int64_t>(reduced.size());
      bundle["callback_events"] = std::move(reduced);
      bundle["events_dropped"] = dropped;
      const std::size_t new_size = require_size(bundle);
      // Adds the bytes saved by the reduction to the characters and hex bytes cut from single
      // events.
      bundle["bytes_truncated"] =
          truncated + (first_size > new_size ? static_cast<std::int64_t>(first_size - new_size) : 0);
    }
    return bundle;
  } catch (const std::exception& error) {
    return Error{"ValueError", error.what()};
  }
}

// State shared between the owner and the worker thread. The lock covers the transport, the seen
// ids, the session counts and the counters once the worker runs; the queue has its own mutex and
// the stop flag is atomic.
struct FacilityDataAutoDiagnostics::Shared {
  mutable std::recursive_mutex lock;
  std::shared_ptr<DiagnosticTransport> transport;
  bool automatic_upload_enabled = false;
  std::filesystem::path local_dir;
  BoundedQueue<std::optional<Json>> queue{MAX_LOCAL_PENDING_BUNDLES};  // nullopt: the stop item
  // Ids accepted in this run or loaded from disk. They stay after delivery, so the same request is
  // not queued again.
  std::set<std::string> seen;
  std::map<std::string, std::int64_t> session_counts;
  std::int64_t queue_full = 0, session_cap = 0, duplicate = 0, invalid_episode = 0, local_persist_failed = 0;
  std::atomic<bool> stopping{false};
  iso_time::WallClock utc_now;
  std::function<void(double)> sleeper;
  std::optional<NamedThread> worker;

  struct Pending {
    std::filesystem::path path;
    platform::EntryStatus status;
  };
  // The "*.json" entries, oldest first.
  [[nodiscard]] std::vector<Pending> pending_files() const {
    // Opening the folder with an error code makes a missing folder an empty list instead of an
    // exception.
    std::vector<Pending> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(local_dir, error)) {
      if (entry.path().extension() != ".json") continue;
      Pending pending{entry.path(), {}};
      // A file may vanish between the listing and this call; it is then left out.
      if (platform::entry_status(entry.path(), pending.status) != 0) continue;
      out.push_back(std::move(pending));
    }
    std::stable_sort(out.begin(), out.end(), [](const Pending& a, const Pending& b) {
      return std::tie(a.status.mtime_sec, a.status.mtime_nsec) < std::tie(b.status.mtime_sec, b.status.mtime_nsec);
    });
    return out;
  }
  // Files modified before this moment have outlived the retention time.
  [[nodiscard]] double cutoff() const {
    return iso_time::unix_seconds(utc_now()) - static_cast<double>(LOCAL_RETENTION_SECONDS);
  }
  static double mtime(const platform::EntryStatus& status) {
    return static_cast<double>(status.mtime_sec) + static_cast<double>(status.mtime_nsec) / 1e9;
  }

  // Hardened against what others may leave in the folder: links, large files and files whose
  // id is not their name are skipped and left on disk; a bad file never ends the load.
  void load_pending() {
    // A true result means the folder could not be made ready, and nothing is loaded. Runs in the
    // constructor before the worker exists, so it changes the shared state without the lock.
    if (atomic_file::ensure_directory(local_dir)) return;
    const double oldest = cutoff();
    for (const Pending& file : pending_files()) {
      if (file.status.kind != platform::EntryKind::regular) continue;
      if (mtime(file.status) < oldest) {
        (void)platform::remove_file(file.path);
        continue;
      }
      // Files are taken oldest first, so when the queue is full the newer ones stay on disk for a
      // later start.
      if (queue.size() >= MAX_LOCAL_PENDING_BUNDLES) return;
      if (file.status.size > MAX_PENDING_FILE_BYTES) continue;
      atomic_file::ReadOptions options;
      // The size seen in the listing may be out of date by now, so the read has its own limit.
      options.max_bytes = MAX_PENDING_FILE_BYTES;
      const Result<std::string> bytes = atomic_file::read_file_safe(file.path, options);
      if (!bytes.ok()) continue;
      const std::string& text = bytes.value();
      if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7f; })) continue;
      const pyjson::ParseResult parsed = pyjson::parse(text);
      if (!parsed.ok() || !parsed.value().is_object()) continue;
      const Json& bundle = parsed.value();
      if (member_or_null(bundle, "schema") != Json(SCHEMA)) continue;
      const Json& id = member_or_null(bundle, "diagnostic_id");
      // The file name must match the id because deliver removes the file by the name built from
      // the id. With a different name the file would remain after delivery and be sent again at
      // the next start.
      if (!id.is_string() || !valid_id(id.get_ref<const std::string&>()) ||
          id.get_ref<const std::string&>() != file.path.stem().string()) {
        continue;
      }
      if (!queue.try_put(bundle)) return;
      // Loaded bundles count as seen and towards the session limit, so a restart does not reset
      // either for pending work.
      seen.insert(id.get<std::string>());
      const std::string session = pyjson::text_form(member_or_null(bundle, "session_id"), pyjson::TextRule::or_empty);
      if (!session.empty()) ++session_counts[session];
    }
  }

  // The shape of a SHA-256 digest in lower-case hex. It also keeps separators and dots out of the
  // file name built in persist.
  static bool valid_id(std::string_view id) {
    return id.size() == 64 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  }

  // Writes one bundle to the folder after making room. Each failure ends in the counter, not in an
  // exception or a return value.
  void persist(const Json& bundle) {
    const std::string id = pyjson::text_form(member_or_null(bundle, "diagnostic_id"), pyjson::TextRule::or_empty);
    bool failed = static_cast<bool>(atomic_file::ensure_directory(local_dir)) || !valid_id(id);
    if (!failed) {
      const double oldest = cutoff();
      std::vector<Pending> files = pending_files();
      std::size_t remaining = files.size();
      for (const Pending& file : files) {
        // Removes expired files, then the oldest until one place is free. With a limit of 20 and
        // 21 files, two go and 19 remain before the new one is written.
        if (mtime(file.status) < oldest || remaining >= MAX_LOCAL_PENDING_BUNDLES) {
          (void)platform::remove_file(file.path);
          --remaining;
        }
      }
      failed = static_cast<bool>(atomic_file::write_file_atomic(local_dir / (id + ".json"), pyjson::dumps_compact(bundle)));
    }
    if (failed) {
      // The worker may be here while another thread reads the counters in stats.
      const std::lock_guard guard(lock);
      ++local_persist_failed;
    }
  }

  void deliver(const Json& bundle) {
    // Saved before the first attempt, so a bundle cut off by a crash is found by load_pending at
    // the next start.
    persist(bundle);
    bool acknowledged = false;
    for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
      // Checked before each attempt, so shutdown does not begin another send; the bundle then
      // counts as unacknowledged and stays on disk.
      if (stopping.load()) break;
      std::shared_ptr<DiagnosticTransport> sender;
      {
        // The lock is held just for the copy. Sending under it would make submit and stats wait
        // for the network, and the copied pointer keeps the transport alive if it is replaced
        // meanwhile.
        const std::lock_guard guard(lock);
        sender = transport;
      }
      try {
        if (sender) {
          const Result<Json> answer = sender->send(ENDPOINT, bundle);
          const Json& accepted = answer.ok() ? member_or_null(answer.value(), "accepted") : json_null();
          // Success needs a boolean true and the same id in the answer; a true for another bundle
          // does not count. A failed answer stops at the first test, so its value is not read.
          acknowledged = accepted.is_boolean() && accepted.get<bool>() &&
                         member_or_null(answer.value(), "diagnostic_id") == member_or_null(bundle, "diagnostic_id");
        }
      } catch (const std::exception&) {
        // A failed attempt; the next one follows the pause.
      }
      if (acknowledged) break;
      // Waits 0.5 s after the first attempt and 2 s after later ones, with no wait after the last.
      // An attempt without a transport also waits, which gives set_transport time to supply one.
      if (attempt + 1 < MAX_ATTEMPTS) sleeper(attempt == 0 ? 0.5 : 2.0);
    }
    if (!acknowledged) {
      // Written again in case the first write failed or the file has gone since. An acknowledged
      // bundle has its file removed instead.
      persist(bundle);
      return;
    }
    (void)platform::remove_file(
        local_dir / (pyjson::text_form(member_or_null(bundle, "diagnostic_id"), pyjson::TextRule::or_empty) + ".json"));
  }

  // One bundle of the queue; false when it was the stop item.
  bool handle(const std::optional<Json>& item) {
    // False tells run to end.
    if (!item) return false;
    if (stopping.load()) {
      persist(*item);  // nothing is sent during shutdown: the queue drains to disk
    } else {
      deliver(*item);
    }
    return true;
  }

  void run() {
    for (;;) {
      try {
        // The outer optional is empty when the wait ended without an item; the inner one is empty
        // for the stop item.
        std::optional<std::optional<Json>> item = queue.get(0.5);
        if (!item) {
          // Looked at when the queue is empty, so waiting bundles are saved first. It also ends
          // the thread when the stop item did not fit into a full queue.
          if (stopping.load()) return;
          continue;
        }
        if (!handle(*item)) return;
      } catch (const std::exception&) {
        // A failing bundle never ends the uploader.
      }
    }
  }
};

// Fills the shared state first, then loads the pending files, then starts the worker. The worker
// and load_pending both read these fields, so the order matters.
FacilityDataAutoDiagnostics::FacilityDataAutoDiagnostics(AutoOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->transport = std::move(options.transport);
  shared_->automatic_upload_enabled = options.automatic_upload_enabled;
  shared_->local_dir = std::move(options.local_dir);
  shared_->utc_now = options.utc_now ? std::move(options.utc_now) : iso_time::WallClock(iso_time::now_utc);
  shared_->sleeper = options.sleeper ? std::move(options.sleeper) : [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  // When uploads are off, the folder is left untouched, no thread starts, and submit refuses each
  // episode.
  if (!shared_->automatic_upload_enabled) return;
  shared_->load_pending();
  if (options.start_worker) {
    // The thread function holds its own reference to the shared state, so that state stays valid
    // if run is still busy after this object has gone.
    shared_->worker.emplace(
        std::string(WORKER_THREAD_NAME), [shared = shared_] { shared->run(); }, /*daemon=*/true);
  }
}

FacilityDataAutoDiagnostics::~FacilityDataAutoDiagnostics() {
  // Does not wait for the worker; a caller that wants the queue saved before leaving should call
  // close with a timeout first.
  close(0.0);
  shared_->worker.reset();
}

// True means queued, not delivered. Refusals are counted by reason, apart from the one for
// disabled uploads.
bool FacilityDataAutoDiagnostics::submit(const Json& episode) {
  Shared& s = *shared_;
  if (!s.automatic_upload_enabled) return false;
  const Result<Json> bundle = sanitize_episode(episode, s.utc_now());
  // Taken after the sanitising, which needs no shared state. From here the checks and the entries
  // they depend on form one step, so two threads cannot both queue the same id.
  const std::lock_guard guard(s.lock);
  if (!bundle.ok()) {
    ++s.invalid_episode;
    return false;
  }
  const std::string id = pyjson::text_form(member_or_null(bundle.value(), "diagnostic_id"), pyjson::TextRule::or_empty);
  const std::string session =
      pyjson::text_form(member_or_null(bundle.value(), "session_id"), pyjson::TextRule::or_empty);
  // The id is a digest and so has text even for an empty session; the session test is the one that
  // catches incomplete episodes.
  if (id.empty() || session.empty()) {
    ++s.invalid_episode;
    return false;
  }
  if (s.seen.contains(id)) {
    ++s.duplicate;
    return false;
  }
  // The lookup creates a zero entry for a new session. With a limit of 5, the fifth request passes
  // and the sixth is refused.
  if (s.session_counts[session] >= MAX_REQUESTS_PER_SESSION) {
    ++s.session_cap;
    return false;
  }
  if (!s.queue.try_put(bundle.value())) {
    ++s.queue_full;
    return false;
  }
  // Recorded after the queue has accepted the bundle, so an episode refused by a full queue can be
  // submitted again later.
  s.seen.insert(id);
  ++s.session_counts[session];
  return true;
}

Json FacilityDataAutoDiagnostics::stats() const {
  const std::lock_guard guard(shared_->lock);
  Json out = Json::object();
  out["queue_full"] = shared_->queue_full;
  out["session_cap"] = shared_->session_cap;
  out["duplicate"] = shared_->duplicate;
  out["invalid_episode"] = shared_->invalid_episode;
  out["local_persist_failed"] = shared_->local_persist_failed;
  out["automatic_upload_enabled"] = shared_->automatic_upload_enabled;
  // Bundles still waiting; one that the worker has already taken out is not included.
  out["queued"] = static_cast<std::int64_t>(shared_->queue.size());
  out["queue_limit"] = static_cast<std::int64_t>(MAX_LOCAL_PENDING_BUNDLES);
  return out;
}

void FacilityDataAutoDiagnostics::set_transport(std::shared_ptr<DiagnosticTransport> transport) {
  const std::lock_guard guard(shared_->lock);
  // Applies from the next attempt on; a send already under way finishes with the old transport.
  shared_->transport = std::move(transport);
}

void FacilityDataAutoDiagnostics::close(double timeout) {
  // Set before the stop item is queued, so the bundles ahead of it are written to disk instead of
  // sent. If the queue is full and refuses the stop item, run still ends once it finds the queue
  // empty.
  shared_->stopping = true;
  if (!shared_->worker) return;
  (void)shared_->queue.try_put(std::nullopt);
  (void)shared_->worker->join(std::max(0.0, timeout));
}

// Handles one item on the calling thread, including the pauses between attempts. False means that
// the queue was empty or held the stop item.
bool FacilityDataAutoDiagnostics::process_one_for_test() {
  std::optional<std::optional<Json>> item = shared_->queue.try_get();
  if (!item) return false;
  return shared_->handle(*item);
}

}  // namespace flyvane_v2::core::facilitydata_auto_diagnostics
