/*
 * Decodes the text one code point at a time and re-encodes those that cannot break a line.
 */
#include "flyvane_v2/core/app/log_safe_text.hpp"

#include "flyvane_v2/base/utf8.hpp"

namespace flyvane_v2::core {

namespace {

bool breaks_a_line(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::string log_safe_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < raw.size() && kept < LOG_LINE_OUTSIDE_TEXT_MAX_CODE_POINTS;) {
    const utf8::Step step = utf8::decode(raw, pos);
    pos += step.length;
    // Skipped ones do not count toward the limit: 10 newlines before 300 letters still leave 256
    // letters.
    if (breaks_a_line(step.code_point)) continue;
    utf8::append(out, step.code_point);
    ++kept;
  }
  return out;
}

}  // namespace flyvane_v2::core
