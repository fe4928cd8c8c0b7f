// Appending a member of a known-absent key, one out-of-line body per kind of value. A record
// written as JSON at every sample appends a dozen or more members; the append inlined at each
// of them made most of such a writer's code, run every sample.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::json_append {

// The one body that appends: a null member, its value then set in place.
[[gnu::noinline]] inline Json& slot(Json::object_t& members, std::string_view key) {
  return members.append_new_from(key, nullptr);
}

[[gnu::noinline]] inline void real(Json::object_t& members, std::string_view key, double value) {
  slot(members, key) = value;
}

[[gnu::noinline]] inline void integer(Json::object_t& members, std::string_view key, std::int64_t value) {
  slot(members, key) = value;
}

[[gnu::noinline]] inline void flag(Json::object_t& members, std::string_view key, bool value) {
  slot(members, key) = value;
}

[[gnu::noinline]] inline void text(Json::object_t& members, std::string_view key, std::string_view value) {
  slot(members, key) = Json(value);
}

[[gnu::noinline]] inline void text(Json::object_t& members, std::string_view key, std::string&& value) {
  slot(members, key) = Json(std::move(value));
}

[[gnu::noinline]] inline void value(Json::object_t& members, std::string_view key, Json&& value) {
  slot(members, key) = std::move(value);
}

// Absent as null.
[[gnu::noinline]] inline void real_or_null(Json::object_t& members, std::string_view key,
                                           const std::optional<double>& value) {
  Json& member = slot(members, key);
  if (value) member = *value;
}

[[gnu::noinline]] inline void integer_or_null(Json::object_t& members, std::string_view key,
                                              const std::optional<std::int64_t>& value) {
  Json& member = slot(members, key);
  if (value) member = *value;
}

}  // namespace flyvane_v2::json_append
