// Small text helpers of the switch resolvers: Python's str.strip() and str.lower()
// tests without building new strings on the per-packet paths.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::adapters::overlay_text {

// Inline, eight bytes at a time: the switch resolvers test every alias and reason they
// touch, and a call per test cost more than the test.
[[nodiscard]] inline bool is_ascii(std::string_view s) noexcept {
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    high |= w;
  }
  for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080ULL) == 0;
}

// The stripping itself, for text that may start or end with white space or non-ASCII.
[[nodiscard]] std::string_view strip_view_slow(std::string_view s) noexcept;

// str.strip() as a view into `s` (Python's white-space set, UTF-8 aware).
[[nodiscard]] inline std::string_view strip_view(std::string_view s) noexcept {
  // Keys, aliases and reasons: nothing to strip and nothing to decode.
  return text::ends_unstrippable(s) ? s : strip_view_slow(s);
}

// s.lower() == lower_literal, for a lower-case ASCII literal. ASCII input is compared
// in place; other input goes through the full Unicode mapping (U+212A lowers to 'k').
[[nodiscard]] bool lower_equals(std::string_view s, std::string_view lower_literal);
// s.lower().startswith(lower_literal), same rules.
[[nodiscard]] bool lower_starts_with(std::string_view s, std::string_view lower_literal);

// s.lower(): ASCII fast path, ICU's full mapping for anything else.
[[nodiscard]] std::string lower(std::string_view s);
void append_lower(std::string& out, std::string_view s);
// Writes the lower-case form of ASCII text `ascii` to out[0, ascii.size()).
inline void lower_ascii_into(std::string_view ascii, char* out) noexcept {
  for (std::size_t i = 0; i < ascii.size(); ++i) out[i] = text::ascii_lower_char(ascii[i]);
}

[[nodiscard]] std::string casefold(std::string_view s);
// a.casefold() == b.casefold()
[[nodiscard]] bool casefold_iequal(std::string_view a, std::string_view b);

}  // namespace flyvane_v2::adapters::overlay_text
