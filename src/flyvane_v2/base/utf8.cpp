/*
 * Validates and decodes UTF-8 one code point at a time, forwards or backwards, and encodes code
 * points back to bytes. decode makes the rulings: decode_before finds a candidate lead byte and
 * passes it on, and first_decode_error walks a buffer with decode and words the first fault
 * through decode_error_text. No state is kept between calls; a caller moves on by the returned
 * length.
 */
#include "flyvane_v2/base/utf8.hpp"

namespace flyvane_v2::utf8 {

Step decode(std::string_view text, std::size_t pos) noexcept {
  const auto c0 = static_cast<unsigned char>(text[pos]);
  if (c0 < 0x80) return {c0, 1, Fault::none};
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1;
    cp = c0 & 0x1Fu;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2;
    cp = c0 & 0x0Fu;
    if (c0 == 0xE0) lo = 0xA0;  // overlong
    if (c0 == 0xED) hi = 0x9F;  // encoded surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3;
    cp = c0 & 0x07u;
    if (c0 == 0xF0) lo = 0x90;  // overlong
    if (c0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {kReplacement, 1, Fault::invalid_start};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // k counts the lead byte and the continuation bytes accepted so far. The offending byte is
    // left out, so the next step decodes it afresh as a possible lead.
    if (pos + k >= text.size()) return {kReplacement, k, Fault::unexpected_end};
    const auto c = static_cast<unsigned char>(text[pos + k]);
    if (c < lo || c > hi) return {kReplacement, k, Fault::invalid_continuation};
    // The narrowed range applies to the second byte alone. E2 82 AC builds 0x2, then 0x82, then
    // 0x20AC.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  return {cp, need + 1, Fault::none};
}

Step decode_before(std::string_view text, std::size_t end) noexcept {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  // The lead byte found may start a shorter sequence: for "A" followed by a stray 0x80, decode
  // succeeds with length 1 but stops before end, so the result is a fault of length 2.
  const Step step = decode(text, start);
  if (step.ok() && start + step.length == end) return step;
  return {kReplacement, end - start, step.ok() ? Fault::invalid_continuation : step.fault};
}

void append(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

std::string decode_error_text(const Step& step, std::size_t pos, unsigned char first_byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string msg = "'utf-8' codec can't decode ";
  if (step.length > 1) {
    msg += "bytes in position " + std::to_string(pos) + "-" + std::to_string(pos + step.length - 1);
  } else {
    msg += "byte 0x";
    msg += kHex[first_byte >> 4];
    msg += kHex[first_byte & 0xf];
    msg += " in position " + std::to_string(pos);
  }
  switch (step.fault) {
    case Fault::invalid_start: msg += ": invalid start byte"; break;
    case Fault::invalid_continuation: msg += ": invalid continuation byte"; break;
    case Fault::unexpected_end: msg += ": unexpected end of data"; break;
    case Fault::none: break;
  }
  return msg;
}

std::optional<std::string> first_decode_error(std::string_view bytes, std::size_t offset) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    // ASCII was skipped above, so only bytes from 0x80 up pay for a full decode.
    const Step step = decode(bytes, i);
    if (!step.ok()) return decode_error_text(step, offset + i, static_cast<unsigned char>(bytes[i]));
    i += step.length;
  }
  return std::nullopt;
}

}  // namespace flyvane_v2::utf8
