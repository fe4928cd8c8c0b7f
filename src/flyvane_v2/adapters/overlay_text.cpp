/*
 * Trims, lower-cases and compares UTF-8 text, avoiding new strings where the input allows it. The
 * case helpers first test for plain ASCII, which they handle byte by byte; other text goes to the
 * Unicode functions of the text namespace, which build new strings. strip_view instead decodes
 * code points inward from both ends and returns a part of its input, so its result lives as long
 * as the caller's text. No state is kept between calls.
 */
#include "flyvane_v2/adapters/overlay_text.hpp"

#include <algorithm>
#include <cstddef>

#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::adapters::overlay_text {

namespace {

[[nodiscard]] constexpr char ascii_lower_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Decodes the well-formed UTF-8 sequence that starts at s[pos]; 0 when it is not one.
[[nodiscard]] std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& cp) noexcept {
  const auto lead = static_cast<unsigned char>(s[pos]);
  std::size_t len = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    len = 2;
    // The mask drops the length bits of the lead byte. For the no-break space, bytes C2 A0, it
    // leaves 0x02, and the loop below makes (0x02 << 6) | 0x20 = 0xA0.
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[pos + i]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return len;
}

}  // namespace

bool is_ascii(std::string_view s) noexcept {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string_view strip_view(std::string_view s) noexcept {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end) {
    char32_t cp = 0;
    const std::size_t len = decode_at(s.substr(0, end), begin, cp);
    // A malformed sequence has length 0 and ends the trimming, so broken bytes stay in the result.
    if (len == 0 || !text::is_py_whitespace(cp)) break;
    begin += len;
  }
  while (end > begin) {
    // Step back over at most three continuation bytes to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    const std::size_t len = decode_at(s.substr(0, end), start, cp);
    // The sequence must reach exactly to end; otherwise the last bytes are stray continuation
    // bytes and are kept.
    if (len == 0 || start + len != end || !text::is_py_whitespace(cp)) break;
    end = start;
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

void lower_ascii_into(std::string_view ascii, char* out) noexcept {
  for (std::size_t i = 0; i < ascii.size(); ++i) out[i] = ascii_lower_char(ascii[i]);
}

// view_ ends up on the caller's key, on buffer_ or on heap_. In the first case nothing is copied,
// so the key's text has to outlive this object.
LoweredKey::LoweredKey(std::string_view key) {
  if (is_ascii(key)) {
    const bool has_upper = std::any_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!has_upper) {
      view_ = key;
      return;
    }
    if (key.size() <= sizeof(buffer_)) {
      lower_ascii_into(key, buffer_);
      view_ = std::string_view(buffer_, key.size());
      return;
    }
  }
  heap_ = lower(key);
  view_ = heap_;
}

std::string casefold(std::string_view s) { return is_ascii(s) ? lower(s) : text::casefold(s); }

bool casefold_iequal(std::string_view a, std::string_view b) {
  // One non-ASCII side is enough to fold both, because a folded form can be ASCII of another
  // length: "ß" folds to "ss".
  if (!is_ascii(a) || !is_ascii(b)) return casefold(a) == casefold(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

}  // namespace flyvane_v2::adapters::overlay_text
