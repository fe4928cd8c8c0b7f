// Unicode-correct text helpers (UTF-8 in, UTF-8 out). White space is Python's set
// (Unicode White_Space plus U+001C..U+001F); case mapping is ICU's full mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace flyvane_v2::text {

[[nodiscard]] bool is_py_whitespace(char32_t cp);
// str.isprintable() for one code point: all but the Other and Separator categories,
// with the plain space allowed.
[[nodiscard]] bool is_py_printable(char32_t cp);
// str.isalnum() for one code point: isalpha() (the letter categories) or any numeric
// character (a Unicode numeric type, Han numerals included).
[[nodiscard]] bool is_py_alnum(char32_t cp);
[[nodiscard]] std::string strip(std::string_view s);   // str.strip()
// Whether strip() leaves `s` as it is, told by its ends alone: empty, or a printable ASCII
// byte at each end (Python's white space is all at or below the blank, or beyond ASCII).
// False says only that the ends must be looked at more closely. Keys, ids, reasons and
// sources are mostly written so.
[[nodiscard]] inline bool ends_unstrippable(std::string_view s) noexcept {
  if (s.empty()) return true;
  const auto front = static_cast<unsigned char>(s.front());
  const auto back = static_cast<unsigned char>(s.back());
  return front > 0x20 && front < 0x80 && back > 0x20 && back < 0x80;
}
[[nodiscard]] std::string lstrip(std::string_view s);
[[nodiscard]] std::string rstrip(std::string_view s);
// str.strip(chars) with an explicit ASCII character set.
[[nodiscard]] std::string strip_chars(std::string_view s, std::string_view chars);
[[nodiscard]] std::vector<std::string> split_whitespace(std::string_view s);  // str.split()
// str.splitlines(): \n, \r, \r\n, \v, \f, \x1c-\x1e, U+0085, U+2028, U+2029 end a line;
// `s` is valid UTF-8. The views point into `s`.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view s);

[[nodiscard]] std::string to_upper(std::string_view s);  // str.upper(): "ß" -> "SS"
[[nodiscard]] std::string to_lower(std::string_view s);  // str.lower()
[[nodiscard]] std::string casefold(std::string_view s);  // str.casefold()
// Whether strip().lower() leaves `value` as it is: no white space at its ends, ASCII without
// capitals.
[[nodiscard]] bool is_lower_trimmed(std::string_view value) noexcept;
// value.strip().lower().
[[nodiscard]] std::string lower_trimmed(std::string_view value);
// lower_trimmed(value) without a copy where it would change nothing (keys, reasons, sources
// and statuses are mostly written so), else made in `buffer`; the view points into one of them.
[[nodiscard]] std::string_view lower_trimmed_view(std::string_view value, std::string& buffer);
// ASCII-only fast variants for identifiers, keys and hex.
// An ASCII capital as its small letter; every other byte as it is.
[[nodiscard]] constexpr char ascii_lower_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// Equal once ASCII letters are folded; every other byte compares exactly.
[[nodiscard]] constexpr bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}
[[nodiscard]] std::string ascii_lower(std::string_view s);
[[nodiscard]] std::string ascii_upper(std::string_view s);

[[nodiscard]] bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD (bytes.decode("utf-8", "replace")).
[[nodiscard]] std::string sanitize_utf8(std::string_view s);
[[nodiscard]] std::size_t code_point_count(std::string_view s);  // len(str)
// unicodedata.normalize("NFC", s) for valid UTF-8 `s` (ICU's normaliser; text already in
// NFC, the common case, is copied after a quick check).
[[nodiscard]] std::string nfc(std::string_view s);
// s[:n] counted in code points.
[[nodiscard]] std::string truncate_code_points(std::string_view s, std::size_t n);
[[nodiscard]] std::u32string to_u32(std::string_view s);
[[nodiscard]] std::string from_u32(std::u32string_view s);

[[nodiscard]] bool starts_with(std::string_view s, std::string_view prefix);
[[nodiscard]] bool ends_with(std::string_view s, std::string_view suffix);
[[nodiscard]] std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
[[nodiscard]] std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace flyvane_v2::text
