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

template <class T>
Json to_json_value(const std::vector<T>& values) {
  Json array(Json::value_t::array);
  auto& elements = *array.get_ptr<Json::array_t*>();
  elements.reserve(values.size());
  for (const auto& value : values) elements.push_back(to_json_value(static_cast<const T&>(value)));
  return array;
}

template <JsonWritableRecord R>
Json to_json_value(const R& record) {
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

}  // namespace flyvane_v2
