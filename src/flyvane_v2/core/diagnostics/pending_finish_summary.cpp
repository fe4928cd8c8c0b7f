/*
 * Reduces waiting flight finishes to a few redacted fields each. Input of several layouts is first
 * flattened to a list of records; each summary then looks for a field in the record, its nested
 * payload or its transport response, in a fixed order. The file loader ends in the same flattening
 * step, so file and memory are read by the same rules.
 */
#include "flyvane_v2/core/diagnostics/pending_finish_summary.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/diagnostics/redaction.hpp"

namespace flyvane_v2::core::diagnostics {
namespace {

// Elements that are not records are skipped silently, so they do not show up in the count either.
void append_records(const Json& array, std::vector<Json>& out) {
  for (const auto& element : array) {
    if (element.is_object()) out.push_back(element);
  }
}

// A missing or wrongly typed member reads as an empty record, which lets the callers chain lookups
// without checks. The result is a reference, so the record must outlive its use.
const Json& record_member_or_empty(const Json& record, std::string_view key) {
  const Json* member = find_entry(record, key);
  return member != nullptr && member->is_object() ? *member : json_empty_object();
}

// The first present (truthy) value of the sources; else the last source's value as it is.
Json first_present(std::initializer_list<std::pair<const Json*, std::string_view>> sources) {
  const Json* last = &json_null();
  for (const auto& [record, key] : sources) {
    last = &member_or_null(*record, key);
    if (pyjson::truthy(*last)) return *last;
  }
  return *last;
}

}  // namespace

std::vector<Json> pending_items_from_payload(const Json& payload) {
  std::vector<Json> items;
  if (payload.is_array()) {
    append_records(payload, items);
    return items;
  }
  if (!payload.is_object()) return items;
  const Json& listed = member_or_null(payload, "items");
  // An "items" array decides the result even when it is empty: {"items": []} gives no records, not
  // the outer record.
  if (listed.is_array()) {
    append_records(listed, items);
    return items;
  }
  const Json& nested = member_or_null(payload, "payload");
  // Only a single record is unwrapped, and its outer keys are then lost. Records from a list keep
  // their "payload", which the summary searches itself.
  items.push_back(nested.is_object() ? nested : payload);
  return items;
}

std::vector<Json> load_pending_finish_items(const std::filesystem::path& path) {
  atomic_file::ReadOptions options;
  options.max_bytes = PENDING_FINISH_SUMMARY_MAX_FILE_BYTES;
  auto bytes = atomic_file::read_file_safe(path, options);
  // A failed read or parse looks the same to the caller as a file with nothing waiting.
  if (!bytes.ok()) return {};
  pyjson::ParseOptions parse_options;
  parse_options.allow_nan_literals = true;
  parse_options.allow_bom = false;
  parse_options.strict_utf8 = true;
  auto parsed = pyjson::parse(*bytes, parse_options);
  if (!parsed.ok()) return {};
  return pending_items_from_payload(*parsed);
}

Json summarize_pending_finish_item(const Json& item) {
  const Json& payload = record_member_or_empty(item, "payload");
  const Json& metadata = record_member_or_empty(payload, "metadata");
  const Json& transport = record_member_or_empty(item, "transport_response");
  Json summary = Json::object();
  // Drops only null and the empty text, so a 0 or false that gets this far stays in the summary.
  const auto put = [&summary](std::string_view key, Json value) {
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) return;
    summary[std::string(key)] = std::move(value);
  };
  put("event_id", first_present({{&item, "event_id"}, {&payload, "event_id"}}));
  put("session_id", first_present({{&item, "session_id"}, {&payload, "session_id"}}));
  put("flight_id", first_present({{&item, "flight_id"}, {&payload, "flight_id"}}));
  put("created_at", first_present({{&item, "created_at"}, {&item, "saved_at"}, {&payload, "created_at"}}));
  put("endpoint", first_present({{&item, "endpoint"}, {&transport, "endpoint"}}));
  put("status", first_present({{&item, "status"}, {&transport, "status"}}));
  put("phase", first_present({{&item, "phase"}, {&metadata, "phase"}}));
  put("departure_icao", first_present({{&item, "departure_icao"}, {&payload, "departure_icao"}}));
  put("arrival_icao", first_present({{&item, "arrival_icao"}, {&payload, "arrival_icao"}}));
  put("aircraft", first_present({{&item, "aircraft"}, {&payload, "aircraft"}}));
  // Names only, taken from the item's top level; the values behind them are not copied.
  std::vector<std::string> keys;
  if (item.is_object()) {
    for (const auto& [key, value] : item.items()) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());  // byte order of UTF-8 is code-point order
  Json key_list = Json::array();
  for (auto& key : keys) key_list.push_back(std::move(key));
  // Set without `put`, so the list is there even when it is empty.
  summary["payload_keys"] = std::move(key_list);
  // One pass over the finished summary covers each field, whichever source it came from.
  return redact_data(summary);
}

Json build_pending_finish_summary(const Json& payloads) {
  const std::vector<Json> items = pending_items_from_payload(payloads);
  Json summaries = Json::array();
  for (std::size_t i = 0; i < items.size() && i < PENDING_FINISH_SUMMARY_MAX_ITEMS; ++i) {
    summaries.push_back(summarize_pending_finish_item(items[i]));
  }
  Json summary = Json::object();
  summary["exists"] = !items.empty();
  // Counts the whole list, not the described part: 7 items give count 7, five summaries and
  // truncated true; exactly 5 give truncated false.
  summary["count"] = static_cast<std::int64_t>(items.size());
  summary["items"] = std::move(summaries);
  summary["truncated"] = items.size() > PENDING_FINISH_SUMMARY_MAX_ITEMS;
  return summary;
}

}  // namespace flyvane_v2::core::diagnostics
