// The JSON value of a typed record member: texts, numbers and booleans as themselves,
// a vocabulary member (base/enum_names.hpp) as its text, an unset optional as null, a
// vector as an array. Records that list their members once build their to_dict from it.
// Include it from .cpp files: it is templates over the full Json type.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2 {

// A record that writes its own JSON form.
template <class R>
concept JsonWritableRecord = std::is_class_v<R> && requires(const R& record) {
  { record.to_json() } -> std::same_as<Json>;
};

// A record whose JSON form is one text (a text held as a view or owned): made in its
// place from that text, without a JSON value moved in and destroyed.
template <class R>
concept JsonTextRecord = std::is_class_v<R> && requires(const R& record) {
  { record.json_text() } -> std::same_as<std::string_view>;
};

// Declared before the definitions so the container overloads find each other.
[[nodiscard]] inline Json to_json_value(const std::string& value);
[[nodiscard]] inline Json to_json_value(std::string&& value);
[[nodiscard]] inline Json to_json_value(std::string_view value);
[[nodiscard]] inline Json to_json_value(const char* value);
[[nodiscard]] inline Json to_json_value(double value);
[[nodiscard]] inline Json to_json_value(std::int64_t value);
[[nodiscard]] inline Json to_json_value(int value);
[[nodiscard]] inline Json to_json_value(bool value);
[[nodiscard]] inline Json to_json_value(const Json& value);
[[nodiscard]] inline Json to_json_value(Json&& value);
template <base::NamedEnum E>
[[nodiscard]] Json to_json_value(E value);
template <class T>
[[nodiscard]] Json to_json_value(const std::optional<T>& value);
template <class T>
[[nodiscard]] Json to_json_value(std::optional<T>&& value);
template <class T>
[[nodiscard]] Json to_json_value(const std::vector<T>& values);
template <JsonWritableRecord R>
[[nodiscard]] Json to_json_value(const R& record);
template <class T>
[[nodiscard]] Json to_json_value(const std::shared_ptr<const T>& record);
template <class... T>
[[nodiscard]] Json to_json_value(const std::variant<T...>& value);
[[nodiscard]] inline Json to_json_value(std::vector<Json>&& values);
template <class T, class Emplace>
decltype(auto) emplace_json_value(const T& value, Emplace&& emplace);

inline Json to_json_value(const std::string& value) { return Json(value); }
inline Json to_json_value(std::string&& value) { return Json(std::move(value)); }
inline Json to_json_value(std::string_view value) { return Json(value); }
// A literal is text: without this overload the pointer would convert to bool.
inline Json to_json_value(const char* value) { return Json(std::string_view(value)); }
inline Json to_json_value(double value) { return Json(value); }
inline Json to_json_value(std::int64_t value) { return Json(value); }
inline Json to_json_value(int value) { return Json(static_cast<std::int64_t>(value)); }
inline Json to_json_value(bool value) { return Json(value); }
inline Json to_json_value(const Json& value) { return value; }
inline Json to_json_value(Json&& value) { return std::move(value); }

// Never the member's number, which nlohmann's own enum conversion would write.
template <base::NamedEnum E>
Json to_json_value(E value) {
  return Json(base::enum_name(value));
}

template <class T>
Json to_json_value(const std::optional<T>& value) {
  return value.has_value() ? to_json_value(*value) : Json(nullptr);
}

template <class T>
Json to_json_value(std::optional<T>&& value) {
  return value.has_value() ? to_json_value(std::move(*value)) : Json(nullptr);
}

// Out of line, as records are below: a record's flattened member list (evidence_record_json.hpp)
// stops at its nested lists and records instead of taking their code in too.
template <class T>
[[gnu::noinline]] Json to_json_value(const std::vector<T>& values) {
  Json array(Json::value_t::array);
  auto& elements = *array.get_ptr<Json::array_t*>();
  elements.reserve(values.size());
  for (const auto& value : values) {
    emplace_json_value(static_cast<const T&>(value),
                       [&](auto&& made) -> Json& { return elements.emplace_back(std::forward<decltype(made)>(made)); });
  }
  return array;
}

template <JsonWritableRecord R>
[[gnu::noinline]] Json to_json_value(const R& record) {
  return record.to_json();
}

template <class T>
Json to_json_value(const std::shared_ptr<const T>& record) {
  return record != nullptr ? to_json_value(*record) : Json(nullptr);
}

// The alternative held, as that type is written.
template <class... T>
Json to_json_value(const std::variant<T...>& value) {
  return std::visit([](const auto& held) { return to_json_value(held); }, value);
}

inline Json to_json_value(std::vector<Json>&& values) {
  Json array(Json::value_t::array);
  *array.get_ptr<Json::array_t*>() = std::move(values);
  return array;
}

template <class T>
inline constexpr bool kIsOptionalValue = false;
template <class T>
inline constexpr bool kIsOptionalValue<std::optional<T>> = true;

// Hands `emplace` what makes the JSON value of `value` (as to_json_value writes it) where
// the value is to live: the number, text, null or JSON to copy itself for the values that
// are one node, the finished tree for the others. Containers call it to fill a fresh
// member or item without a temporary value moved in and destroyed.
template <class T, class Emplace>
decltype(auto) emplace_json_value(const T& value, Emplace&& emplace) {
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> || std::is_same_v<T, Json>) {
    return emplace(value);
  } else if constexpr (std::is_same_v<T, int>) {
    return emplace(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_same_v<T, const char*>) {
    return emplace(std::string_view(value));
  } else if constexpr (base::NamedEnum<T>) {
    return emplace(base::enum_name(value));
  } else if constexpr (JsonTextRecord<T>) {
    return emplace(value.json_text());
  } else if constexpr (kIsOptionalValue<T>) {
    if (value.has_value()) return emplace_json_value(*value, std::forward<Emplace>(emplace));
    return emplace(nullptr);
  } else {
    return emplace(to_json_value(value));
  }
}

// Appends `value`'s JSON form under `key` to a fresh object whose keys the caller knows
// are distinct identifiers (a record's member list).
template <class T>
void put_json_member(Json::object_t& members, std::string_view key, const T& value) {
  emplace_json_value(value, [&](auto&& made) -> Json& {
    return members.append_identifier_from(key, std::forward<decltype(made)>(made));
  });
}

}  // namespace flyvane_v2
