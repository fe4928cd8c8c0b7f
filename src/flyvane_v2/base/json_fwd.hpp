// One JSON value type for the whole codebase. Objects keep insertion order like a
// Python dict (replacing a value keeps its place; erase + insert moves it to the end)
// and look keys up in O(1) once they grow past a handful of members.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace flyvane_v2 {

template <class Key, class T, class IgnoredCompare, class Allocator>
class JsonObjectMap;

using Json = nlohmann::basic_json<JsonObjectMap>;

// Shared immutable values for "no member here" answers returned by reference.
[[nodiscard]] const Json& json_null() noexcept;
[[nodiscard]] const Json& json_empty_object() noexcept;

// `mapping`'s member under `key` when `mapping` is an object holding it; else nullptr.
[[nodiscard]] const Json* find_entry(const Json& mapping, std::string_view key) noexcept;
// The same for a mapping that may be missing (nullptr).
[[nodiscard]] const Json* find_entry(const Json* mapping, std::string_view key) noexcept;
// The member under `key`, or the shared null value when `mapping` is no object or lacks it.
[[nodiscard]] const Json& member_or_null(const Json& mapping, std::string_view key) noexcept;

}  // namespace flyvane_v2
