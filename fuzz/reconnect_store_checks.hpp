// What the reconnect store's sanitizer promises for whatever it keeps, checked by the fuzz
// targets of its readers (the store file and the support-bundle copy).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/listeners/msfs_reconnect_diagnostics.hpp"

namespace flyvane_v2::fuzz {

// Walks a store document that the sanitizer returned and ends the process at the first broken
// rule. check_store_bounds goes from the top level down through retention, events and instances,
// handing leaves to check_scalar or check_count_range. check_store_is_fixed_point needs no layout
// knowledge: it sanitizes the document again and compares the two dumps. The helpers take the
// whole store only to print it with a failure. Since fail aborts, code after a check can rely on
// the condition it tested.
[[noreturn]] inline void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n  %s\n", what, detail.c_str());
  std::abort();
}

// Counts code points rather than bytes, so multi-byte characters cost one each. Exactly max_chars
// passes. Anything but a string is let through, so the caller must settle the type first, as
// check_scalar does.
inline void check_text(const Json& value, std::size_t max_chars, const Json& store) {
  if (!value.is_string()) return;
  const auto& text = value.get_ref<const std::string&>();
  if (text::code_point_count(text) > max_chars) fail("a kept text over its bound", pyjson::dumps(store));
}

// A fraction such as 1.5 is neither an integer nor a string, so it fails here just as an array or
// object does.
inline void check_scalar(const Json& value, const Json& store) {
  if (value.is_null() || value.is_boolean() || value.is_number_integer()) return;
  if (!value.is_string()) fail("a kept value that is not a scalar", pyjson::dumps(store));
  check_text(value, core::RECONNECT_MAX_TEXT_CHARS, store);
}

// Both ends are allowed: 0 and upper pass, -1 and upper + 1 fail. With INT64_MAX as upper, only
// the type and the sign are really tested.
inline void check_count_range(const Json& value, std::int64_t upper, const Json& store) {
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > upper) {
    fail("a kept count outside its range", pyjson::dumps(store));
  }
}

// The bounds of a sanitized store ({} or a whitelisted, bounded document).
inline void check_store_bounds(const Json& store) {
  if (!store.is_object()) fail("the sanitized store is not an object", pyjson::dumps(store));
  // An empty object is a valid result and has no members to look up; past this point the top-level
  // members are required.
  if (store.empty()) return;
  if (store.at("schema") != core::RECONNECT_STORE_SCHEMA) fail("the sanitized store lost its schema", pyjson::dumps(store));
  check_scalar(store.at("updated_at_utc"), store);
  const Json& retention = store.at("retention");
  check_count_range(retention.at("max_events"), core::RECONNECT_MAX_EVENTS, store);
  check_count_range(retention.at("max_bytes"), core::RECONNECT_MAX_STORAGE_BYTES, store);
  check_count_range(retention.at("retention_seconds"), core::RECONNECT_RETENTION_SECONDS, store);
  check_scalar(retention.at("cleanup_trigger"), store);
  check_count_range(store.at("events_dropped"), INT64_MAX, store);
  const Json& events = store.at("events");
  if (events.size() > static_cast<std::size_t>(core::RECONNECT_MAX_EVENTS)) fail("too many events kept", "");
  for (const Json& event : events) {
    if (event.at("schema") != core::RECONNECT_EVENT_SCHEMA) fail("an event of another schema kept", pyjson::dumps(event));
    for (const auto& [key, value] : event.items()) {
      check_scalar(value, store);
      if (key == "exception_message" && value.get_ref<const std::string&>().find('\n') != std::string::npos) {
        fail("an exception message of more than one line", pyjson::dumps(event));
      }
    }
  }
  const Json& instances = store.at("instances");
  if (instances.size() > static_cast<std::size_t>(core::RECONNECT_MAX_INSTANCES)) fail("too many instances kept", "");
  for (const Json& summary : instances) {
    for (const auto& [key, value] : summary.items()) {
      // A summary is at most two levels deep: a member is a scalar or one map of counters. An
      // array is not an object, so it goes to check_scalar and fails there.
      if (!value.is_object()) {
        check_scalar(value, store);
        continue;
      }
      if (value.size() > 32) fail("a counter map over 32 entries", pyjson::dumps(value));
      for (const auto& [name, count] : value.items()) {
        if (name.empty() || text::code_point_count(name) > 80) fail("a counter name out of bounds", pyjson::dumps(value));
        check_count_range(count, INT64_MAX, store);
      }
    }
  }
}

// A sanitized store is kept unchanged when sanitized again.
inline void check_store_is_fixed_point(const Json& store) {
  const Result<Json> again = core::sanitize_reconnect_store(store);
  // The result may be dereferenced below only because fail does not return.
  if (!again.ok()) fail("the sanitized store is refused the second time", again.error().message);
  if (pyjson::dumps(*again) != pyjson::dumps(store)) {
    fail("sanitizing twice changed the store", pyjson::dumps(store) + "\n  " + pyjson::dumps(*again));
  }
}

}  // namespace flyvane_v2::fuzz
