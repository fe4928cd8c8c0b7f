// Name tables of the program's vocabularies. An enum class whose members stand for fixed
// texts (a support level, a confidence, a freshness word) declares its table once, next to
// the enum, and every conversion to or from text goes through that table:
//
//   enum class Level : std::uint8_t { high, low };
//   inline constexpr std::array<std::string_view, 2> LEVEL_NAMES = {"high", "low"};
//   constexpr const auto& enum_names(Level) noexcept { return LEVEL_NAMES; }  // found by ADL
//
// The table lists the texts in member order and the members count up from 0, so a
// conversion to text is an index and one from text a short scan: nothing allocates.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>

namespace flyvane_v2::base {

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E value) {
  { enum_names(value).size() } -> std::convertible_to<std::size_t>;
  { enum_names(value)[std::size_t{0}] } -> std::convertible_to<std::string_view>;
};

// The member's text.
template <NamedEnum E>
[[nodiscard]] constexpr std::string_view enum_name(E value) noexcept {
  return enum_names(value)[static_cast<std::size_t>(value)];
}

// The member whose text `equal` matches (exact comparison unless told otherwise).
template <NamedEnum E, class Equal = std::equal_to<>>
[[nodiscard]] constexpr std::optional<E> enum_from_name(std::string_view text, Equal equal = {}) {
  const auto& names = enum_names(E{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (equal(text, std::string_view(names[i]))) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace flyvane_v2::base
