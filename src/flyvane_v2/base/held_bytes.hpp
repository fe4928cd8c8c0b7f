// What a typed value keeps alive on the heap beyond its own bytes, read from its members, so
// a cache bounded by what it holds can count a record without writing it.
// A class tells its own with `std::size_t held_bytes() const noexcept`; a value that owns no
// block (numbers, flags, vocabularies, views of static text) holds nothing.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/json_held_bytes.hpp"

namespace flyvane_v2 {

// What make_shared's block holds beside the object: the use counts and their vtable pointer.
inline constexpr std::size_t SHARED_BLOCK_BYTES = 2 * sizeof(int) + sizeof(void*);

template <class T>
concept TellsHeldBytes = requires(const T& value) {
  { value.held_bytes() } noexcept -> std::convertible_to<std::size_t>;
};

[[nodiscard]] inline std::size_t held_value_bytes(const std::string& text) noexcept { return text_held_bytes(text); }
[[nodiscard]] inline std::size_t held_value_bytes(const Json& value) noexcept { return json_held_bytes(value); }
template <class T>
  requires(std::is_trivially_destructible_v<T> && !TellsHeldBytes<T>)
[[nodiscard]] constexpr std::size_t held_value_bytes(const T& /*value*/) noexcept {
  return 0;
}
template <TellsHeldBytes T>
[[nodiscard]] std::size_t held_value_bytes(const T& value) noexcept;
template <class T>
[[nodiscard]] std::size_t held_value_bytes(const std::optional<T>& value) noexcept;
template <class T>
[[nodiscard]] std::size_t held_value_bytes(const std::vector<T>& values) noexcept;
template <class T, std::size_t N>
[[nodiscard]] std::size_t held_value_bytes(const std::array<T, N>& values) noexcept;
template <class A, class B>
[[nodiscard]] std::size_t held_value_bytes(const std::pair<A, B>& value) noexcept;
template <class... T>
[[nodiscard]] std::size_t held_value_bytes(const std::variant<T...>& value) noexcept;
template <class T>
[[nodiscard]] constexpr std::size_t held_value_bytes(const std::shared_ptr<const T>& /*shared*/) noexcept {
  // A shared value is its owner's to count (the record or map it was shared from).
  return 0;
}

template <TellsHeldBytes T>
std::size_t held_value_bytes(const T& value) noexcept {
  return value.held_bytes();
}

template <class T>
std::size_t held_value_bytes(const std::optional<T>& value) noexcept {
  return value.has_value() ? held_value_bytes(*value) : 0;
}

template <class T>
std::size_t held_value_bytes(const std::vector<T>& values) noexcept {
  if constexpr (std::is_same_v<T, bool>) {
    return (values.capacity() + 7) / 8;
  } else {
    std::size_t bytes = values.capacity() * sizeof(T);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (const T& value : values) bytes += held_value_bytes(value);
    }
    return bytes;
  }
}

template <class T, std::size_t N>
std::size_t held_value_bytes(const std::array<T, N>& values) noexcept {
  std::size_t bytes = 0;
  if constexpr (!std::is_trivially_destructible_v<T>) {
    for (const T& value : values) bytes += held_value_bytes(value);
  }
  return bytes;
}

template <class A, class B>
std::size_t held_value_bytes(const std::pair<A, B>& value) noexcept {
  return held_value_bytes(value.first) + held_value_bytes(value.second);
}

template <class... T>
std::size_t held_value_bytes(const std::variant<T...>& value) noexcept {
  return std::visit([](const auto& held) noexcept { return held_value_bytes(held); }, value);
}

}  // namespace flyvane_v2

// `std::size_t held_bytes() const noexcept` of a record from its member list (X(type, name)
// rows): what each member holds, added up.
#define FLYVANE_HELD_BYTES_MEMBER(type, name) +::flyvane_v2::held_value_bytes(this->name)
#define FLYVANE_HELD_BYTES_OF(LIST) (std::size_t{0} LIST(FLYVANE_HELD_BYTES_MEMBER))
#define FLYVANE_HELD_BYTES(LIST) \
  [[nodiscard]] std::size_t held_bytes() const noexcept { return FLYVANE_HELD_BYTES_OF(LIST); }
