/*
 * Turns an arbitrary JSON document into a bounded reconnect store by building a new one from named
 * fields, so a key outside the field lists never reaches the result. Loading runs one way: check
 * the opened descriptor, read the bytes, parse them, then hand the value to the sanitizer, which
 * bounds each field it keeps as a scalar or as a counter map. Numbers share one conversion
 * modelled on Python's int(), limited to int64. Malformed scalars and counters are dropped one by
 * one, while an unreadable retention number fails the whole store, which the loader turns into {}.
 * The functions share no mutable state.
 */
#include "flyvane_v2/core/listeners/msfs_reconnect_diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/diagnostics/redaction.hpp"

namespace flyvane_v2::core {

namespace {

constexpr std::size_t kMaxCounterEntries = 32;
constexpr std::size_t kMaxCounterKeyChars = 80;

constexpr std::array<std::string_view, 13> kSummaryScalarFields = {
    "connector_instance_id",   "started_at_utc",          "first_observed_at_utc",
    "last_observed_at_utc",    "last_event_sequence",     "max_reconnect_cycle_id",
    "connect_attempt_count",   "connect_success_count",   "reconnect_attempt_count",
    "reconnect_success_count", "first_aircraft_loaded_event_seq", "last_aircraft_loaded_event_seq",
    "material_identity_change_count"};
// Each kept instance gets all of these keys, with {} where the input has none, whereas a scalar
// field that is absent or bounded to null is left out of the summary.
constexpr std::array<std::string_view, 6> kSummaryCounterFields = {
    "event_type_counts",                 "initiating_event_counts",      "exception_fingerprint_counts",
    "simconnect_exception_value_counts", "identity_reset_reason_counts", "raw_identity_state_counts"};
// "schema" has to stay in this list: the sanitizer drops events without the right schema text, so
// a store that was already sanitized would lose its events when sanitized a second time.
constexpr std::array<std::string_view, 28> kEventFields = {
    "schema",                     "observed_at_utc",         "connector_instance_id",
    "event_sequence",             "event_type",              "reconnect_cycle_id",
    "reconnect_state",            "disconnect_source",       "connect_attempt_count",
    "connect_success_count",      "reconnect_attempt_count", "reconnect_success_count",
    "identity_generation",        "aircraft_loaded_event_seq", "identity_reset_reason",
    "canonical_aircraft",         "canonical_profile",       "exception_type",
    "exception_message",          "exception_message_fingerprint", "exception_code",
    "simconnect_exception_value", "raw_identity_availability_state", "raw_identity_fingerprint",
    "normalized_atc_type",        "normalized_adapter_hint", "material_identity_change",
    "aircraft_loaded_path_fingerprint"};

// Python's int(text): white space around, one sign, digits with single underscores between.
std::optional<std::int64_t> int_from_text(std::string_view raw) {
  // Reads left to right after stripping: at most one sign, then digits. A lone sign or blank text
  // leaves nothing to read and gives nullopt, and "-1_000" gives -1000.
  const std::string text = text::strip(raw);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return std::nullopt;
  // Accumulated as a negative number, so INT64_MIN is readable.
  std::int64_t value = 0;
  bool last_digit = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // An underscore is accepted only directly after a digit and never as the last character.
    // "1_000" passes; in "1__0" the second underscore falls through to the digit test and is
    // refused, as are "_1" and "1_".
    if (c == '_' && last_digit && i + 1 < text.size()) {
      last_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. Division truncates toward
    // zero, which for a negative bound is the smallest value that still fits. For a final digit 8
    // the bound is -922337203685477580, so 9223372036854775808 is still accumulated as INT64_MIN;
    // a final digit 9 after the same prefix is refused.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
    last_digit = true;
  }
  if (!last_digit) return std::nullopt;
  if (!negative) {
    // INT64_MIN has no positive counterpart, so the digits 9223372036854775808 are accepted with a
    // minus sign and refused without one.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<std::int64_t> int_from_real(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  const double t = std::trunc(x);
  // The limits are -2^63 and 2^63 as doubles. The lower one is itself an int64 and is allowed; the
  // upper one is one past the maximum, hence the >=. Casting a double outside this range would be
  // undefined.
  if (t < -9.2233720368547758e18 || t >= 9.2233720368547758e18) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

// Python's int(value): integers, reals truncated, booleans 1/0, whole-number text; nullopt
// for what int() refuses (null, lists, mappings, other text, NaN, the infinities) and for
// integers beyond int64.
std::optional<std::int64_t> python_int(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // Unsigned values are tested first because is_number_integer() is also true for them, and
  // reading one above INT64_MAX as signed would turn it into a negative count.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return int_from_real(value.get<double>());
  if (value.is_string()) return int_from_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

Error not_whole(const Json& value) {
  return Error{"ValueError", "invalid literal for int() with base 10: " + pyfloat::py_repr(value)};
}

// A count read as `int(value or 0)`: falsy values give 0; an absent value too.
Result<std::int64_t> count_or_zero(const Json* value) {
  // An empty list or empty text is falsy and counts as 0, while a non-empty list or the text "abc"
  // reaches the conversion and becomes the error. "12" gives 12, 2.9 gives 2 and true gives 1.
  if (value == nullptr || !pyjson::truthy(*value)) return std::int64_t{0};
  if (const auto number = python_int(*value)) return *number;
  return not_whole(*value);
}

std::int64_t clamp_count(std::int64_t value, std::int64_t upper) { return std::clamp<std::int64_t>(value, 0, upper); }

}  // namespace

Json bounded_reconnect_scalar(const Json& value) {
  if (value.is_null() || value.is_boolean() || value.is_number_integer()) return value;
  if (value.is_number_float()) {
    const double x = value.get<double>();
    // A whole real is kept as its integer; one beyond int64 cannot be and becomes null.
    if (std::isfinite(x) && std::trunc(x) == x) {
      if (const auto whole = int_from_real(x)) return *whole;
    }
    return nullptr;
  }
  if (value.is_string()) return text::truncate_code_points(value.get_ref<const std::string&>(), RECONNECT_MAX_TEXT_CHARS);
  return nullptr;
}

Json bounded_reconnect_counts(const Json& value) {
  Json counts = Json::object();
  if (!value.is_object()) return counts;
  std::size_t considered = 0;
  for (const auto& [raw_key, raw_count] : value.items()) {
    // Skipped entries use up the limit too, which bounds the work on a huge map: if 5 of the first
    // 32 entries are unusable, 27 at most are kept and the 33rd is not looked at.
    if (considered++ >= kMaxCounterEntries) break;
    const std::string key = text::truncate_code_points(raw_key, kMaxCounterKeyChars);
    // Booleans are dropped here because python_int would read true as a count of 1.
    if (key.empty() || raw_count.is_boolean()) continue;
    const auto count = python_int(raw_count);
    if (!count) continue;
    counts[key] = std::max<std::int64_t>(*count, 0);
  }
  return counts;
}

Result<Json> sanitize_reconnect_store(const Json& value) {
  const Json* schema = find_entry(value, "schema");
  if (schema == nullptr || !schema->is_string() || schema->get_ref<const std::string&>() != RECONNECT_STORE_SCHEMA) {
    return Json::object();
  }
  Json events = Json::array();
  if (const Json* raw = find_entry(value, "events"); raw != nullptr && raw->is_array()) {
    // Keeps the tail of the list, taking later entries as the more useful ones: with 2050 events
    // the loop starts at index 2. Rows rejected inside this window are not replaced by earlier
    // ones, so fewer than 2048 may remain.
    const std::size_t start = raw->size() > RECONNECT_MAX_EVENTS ? raw->size() - RECONNECT_MAX_EVENTS : 0;
    for (std::size_t i = start; i < raw->size(); ++i) {
      const Json& element = (*raw)[i];
      const Json* event_schema = find_entry(element, "schema");
      if (event_schema == nullptr || !event_schema->is_string() ||
          event_schema->get_ref<const std::string&>() != RECONNECT_EVENT_SCHEMA) {
        continue;
      }
      Json row = Json::object();
      for (const auto field : kEventFields) {
        const Json* field_value = find_entry(element, field);
        if (field_value == nullptr) continue;
        Json bounded = bounded_reconnect_scalar(*field_value);
        // A field that is null, or that bounding turned into null, is left out of the row, so a
        // reader of the store sees one form of "no value" here instead of two.
        if (bounded.is_null()) continue;
        if (field == "exception_message") bounded = sanitize_diagnostic_text(bounded);
        row[std::string(field)] = std::move(bounded);
      }
      events.push_back(std::move(row));
    }
  }
  Json instances = Json::array();
  if (const Json* raw = find_entry(value, "instances"); raw != nullptr && raw->is_array()) {
    const std::size_t start = raw->size() > RECONNECT_MAX_INSTANCES ? raw->size() - RECONNECT_MAX_INSTANCES : 0;
    for (std::size_t i = start; i < raw->size(); ++i) {
      const Json& element = (*raw)[i];
      if (!element.is_object()) continue;
      Json summary = Json::object();
      for (const auto field : kSummaryScalarFields) {
        const Json* field_value = find_entry(element, field);
        if (field_value == nullptr) continue;
        Json bounded = bounded_reconnect_scalar(*field_value);
        if (!bounded.is_null()) summary[std::string(field)] = std::move(bounded);
      }
      for (const auto field : kSummaryCounterFields) {
        const Json* field_value = find_entry(element, field);
        summary[std::string(field)] = field_value == nullptr ? Json::object() : bounded_reconnect_counts(*field_value);
      }
      instances.push_back(std::move(summary));
    }
  }
  const Json* raw_retention = find_entry(value, "retention");
  // Named and not a temporary, because the reference below may bind to it and is used until the
  // retention block has been built.
  const Json empty = Json::object();
  const Json& retention = raw_retention != nullptr && raw_retention->is_object() ? *raw_retention : empty;
  const Json* updated = find_entry(value, "updated_at_utc");
  Json updated_at = updated == nullptr ? Json(nullptr) : bounded_reconnect_scalar(*updated);

  // The four counts are converted before the result is assembled, so a failure returns no partial
  // store. The first failure in the order max_events, max_bytes, retention_seconds, events_dropped
  // is the one reported.
  auto max_events = count_or_zero(find_entry(retention, "max_events"));
  if (!max_events.ok()) return max_events.error();
  auto max_bytes = count_or_zero(find_entry(retention, "max_bytes"));
  if (!max_bytes.ok()) return max_bytes.error();
  auto retention_seconds = count_or_zero(find_entry(retention, "retention_seconds"));
  if (!retention_seconds.ok()) return retention_seconds.error();
  const Json* trigger = find_entry(retention, "cleanup_trigger");
  auto dropped = count_or_zero(find_entry(value, "events_dropped"));
  if (!dropped.ok()) return dropped.error();

  Json store = Json::object();
  store["schema"] = std::string(RECONNECT_STORE_SCHEMA);
  store["updated_at_utc"] = std::move(updated_at);
  Json kept_retention = Json::object();
  // Retention values can only be lowered from the built-in limits: a stored max_events of 5000
  // becomes 2048, 100 stays 100 and -1 becomes 0.
  kept_retention["max_events"] = clamp_count(*max_events, RECONNECT_MAX_EVENTS);
  kept_retention["max_bytes"] = clamp_count(*max_bytes, RECONNECT_MAX_STORAGE_BYTES);
  kept_retention["retention_seconds"] = clamp_count(*retention_seconds, RECONNECT_RETENTION_SECONDS);
  kept_retention["cleanup_trigger"] = trigger == nullptr ? Json(nullptr) : bounded_reconnect_scalar(*trigger);
  store["retention"] = std::move(kept_retention);
  store["events_dropped"] = std::max<std::int64_t>(*dropped, 0);
  store["instances"] = std::move(instances);
  store["events"] = std::move(events);
  return store;
}

Json load_reconnect_store(const std::filesystem::path& path) {
  // Opened first and checked on the descriptor, so the file checked is the file read: a
  // link is refused by the open itself, and a FIFO neither blocks the open nor passes.
  posix_io::UniqueFd fd;
  if (posix_io::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, fd) != 0) return Json::object();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Json::object();
  // Refuses by the reported size before any content is read, so an oversized file costs no memory;
  // the bounded read below covers growth after this point.
  if (info.st_size <= 0 || info.st_size > RECONNECT_MAX_STORAGE_BYTES) return Json::object();
  std::string bytes;
  // At most the limit plus one byte is read: a file that grew since fstat is refused.
  if (posix_io::read_to_end(fd.get(), bytes, static_cast<std::size_t>(RECONNECT_MAX_STORAGE_BYTES)) != 0 ||
      bytes.empty()) {
    return Json::object();
  }
  pyjson::ParseOptions options;
  options.strict_utf8 = true;
  auto parsed = pyjson::parse(bytes, options);
  if (!parsed.ok()) return Json::object();
  auto store = sanitize_reconnect_store(*parsed);
  // The conversion error is dropped here, so callers of the loader can't tell a damaged store from
  // an absent one: both are {}.
  return store.ok() ? std::move(*store) : Json::object();
}

}  // namespace flyvane_v2::core
