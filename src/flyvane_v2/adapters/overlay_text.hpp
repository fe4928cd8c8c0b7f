// Small text helpers of the switch resolvers: Python's str.strip() and str.lower()
// tests without building new strings on the per-packet paths.
#pragma once

#include <string>
#include <string_view>

namespace flyvane_v2::adapters::overlay_text {

[[nodiscard]] bool is_ascii(std::string_view s) noexcept;

// str.strip() as a view into `s` (Python's white-space set, UTF-8 aware).
[[nodiscard]] std::string_view strip_view(std::string_view s) noexcept;

// s.lower() == lower_literal, for a lower-case ASCII literal. ASCII input is compared
// in place; other input goes through the full Unicode mapping (U+212A lowers to 'k').
[[nodiscard]] bool lower_equals(std::string_view s, std::string_view lower_literal);
// s.lower().startswith(lower_literal), same rules.
[[nodiscard]] bool lower_starts_with(std::string_view s, std::string_view lower_literal);

// s.lower(): ASCII fast path, ICU's full mapping for anything else.
[[nodiscard]] std::string lower(std::string_view s);
void append_lower(std::string& out, std::string_view s);
// Writes the lower-case form of ASCII text `ascii` to out[0, ascii.size()).
void lower_ascii_into(std::string_view ascii, char* out) noexcept;

[[nodiscard]] std::string casefold(std::string_view s);
// a.casefold() == b.casefold()
[[nodiscard]] bool casefold_iequal(std::string_view a, std::string_view b);

}  // namespace flyvane_v2::adapters::overlay_text
