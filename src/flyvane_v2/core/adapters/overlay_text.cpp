/*
 * Trims, lower-cases and case-folds UTF-8 text the way Python does, with a cheap path for ASCII
 * and a Unicode path for the rest. Where is_ascii holds, one byte is one character, so sizes can
 * be compared and letters mapped in place. Other text is mapped into a new string first, because
 * its length may change.
 */
#include "flyvane_v2/core/adapters/overlay_text.hpp"

#include <cstddef>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/utf8.hpp"

namespace flyvane_v2::adapters::overlay_text {

using text::ascii_lower_char;

std::string_view strip_view_slow(std::string_view s) noexcept {
  if (s.empty()) return s;
  const auto front = static_cast<unsigned char>(s.front());
  const auto back = static_cast<unsigned char>(s.back());
  // A byte of 0x80 or more may belong to a multi-byte space such as U+3000, so only two plain
  // ASCII ends settle the matter here.
  if (front < 0x80 && back < 0x80 && !text::is_py_whitespace(front) && !text::is_py_whitespace(back)) return s;
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end) {
    const utf8::Step step = utf8::decode(s, begin);
    if (!step.ok() || !text::is_py_whitespace(step.code_point)) break;
    begin += step.length;
  }
  while (end > begin) {
    // The view is cut at `begin`, so decoding backwards cannot reach into the part already
    // trimmed.
    const utf8::Step step = utf8::decode_before(s.substr(begin, end - begin), end - begin);
    if (!step.ok() || !text::is_py_whitespace(step.code_point)) break;
    end -= step.length;
  }
  return s.substr(begin, end - begin);
}

bool lower_equals(std::string_view s, std::string_view lower_literal) {
  if (!is_ascii(s)) return text::to_lower(s) == lower_literal;
  if (s.size() != lower_literal.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (ascii_lower_char(s[i]) != lower_literal[i]) return false;
  }
  return true;
}

bool lower_starts_with(std::string_view s, std::string_view lower_literal) {
  if (!is_ascii(s)) return text::to_lower(s).starts_with(lower_literal);
  if (s.size() < lower_literal.size()) return false;
  for (std::size_t i = 0; i < lower_literal.size(); ++i) {
    if (ascii_lower_char(s[i]) != lower_literal[i]) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out;
  append_lower(out, s);
  return out;
}

void append_lower(std::string& out, std::string_view s) {
  if (!is_ascii(s)) {
    out += text::to_lower(s);
    return;
  }
  for (const char c : s) out.push_back(ascii_lower_char(c));
}

std::string casefold(std::string_view s) { return is_ascii(s) ? lower(s) : text::casefold(s); }

bool casefold_iequal(std::string_view a, std::string_view b) {
  // One non-ASCII side is enough to need folding: "ß" folds to "ss" and so equals "SS".
  if (!is_ascii(a) || !is_ascii(b)) return casefold(a) == casefold(b);
  return text::ascii_iequals(a, b);
}

}  // namespace flyvane_v2::adapters::overlay_text
