/*
 * Python-style string operations on UTF-8 text held as bytes: trimming, splitting, case mapping,
 * normalising, replacing, counting and repairing. Many of the functions first try an ASCII path
 * where one byte is one code point, and go on to utf8::decode steps or ICU only when a high byte
 * turns up. The decode loops advance by the length of each step, so they rely on it being non-zero
 * for ill-formed bytes too. Where ill-formed input is repaired, U+FFFD takes the place of each bad
 * step. No state is kept between calls.
 */
#include "flyvane_v2/base/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "flyvane_v2/base/utf8.hpp"

namespace flyvane_v2::text {
namespace {

using utf8::kReplacement;

// True for an empty text as well, so the ASCII paths of the callers also settle empty input.
[[nodiscard]] bool is_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

[[nodiscard]] constexpr bool is_ascii_space(unsigned char c) {
  // \t \n \v \f \r, the four information separators U+001C..U+001F, and space.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
}

// Length in bytes of a white-space code point that ends at s[end-1], or 0.
[[nodiscard]] std::size_t trailing_space_len(std::string_view s, std::size_t end) {
  // An ill-formed tail gives 0, the same as a visible character, so trimming stops there.
  const utf8::Step d = utf8::decode_before(s, end);
  return d.ok() && is_py_whitespace(d.code_point) ? d.length : 0;
}

// The values are bits: both (3) is left (1) | right (2), and strip_impl tests each bit by itself.
enum class Side { left = 1, right = 2, both = 3 };

// Narrows the byte range [b, e) from the chosen sides and copies it once. For " é " (20 C3 A9 20)
// b goes to 1 and e to 3, which leaves the two bytes of "é".
[[nodiscard]] std::string strip_impl(std::string_view s, Side side) {
  const bool left = (static_cast<int>(side) & 1) != 0;
  const bool right = (static_cast<int>(side) & 2) != 0;
  if (is_ascii(s)) {
    std::size_t b = 0;
    std::size_t e = s.size();
    if (left) {
      while (b < e && is_ascii_space(static_cast<unsigned char>(s[b]))) ++b;
    }
    if (right) {
      while (e > b && is_ascii_space(static_cast<unsigned char>(s[e - 1]))) --e;
    }
    return std::string(s.substr(b, e - b));
  }
  // Past this line the text is valid, so the loops below need not test d.ok() and both ends stay
  // on code point boundaries.
  if (!is_valid_utf8(s)) return strip_impl(sanitize_utf8(s), side);
  std::size_t b = 0;
  std::size_t e = s.size();
  if (left) {
    while (b < e) {
      const utf8::Step d = utf8::decode(s, b);
      if (!is_py_whitespace(d.code_point)) break;
      b += d.length;
    }
  }
  if (right) {
    // The bound is b, not 0: in a text of white space alone the left loop has already brought b up
    // to e, and the result is empty.
    while (e > b) {
      const std::size_t n = trailing_space_len(s, e);
      if (n == 0) break;
      e -= n;
    }
  }
  return std::string(s.substr(b, e - b));
}

// ICU strings are indexed by int32_t; anything near that size is not text we case-map.
[[nodiscard]] bool too_long_for_icu(std::string_view s) { return s.size() > 0x3FFFFFFF; }

[[nodiscard]] icu::UnicodeString to_icu(std::string_view s) {
  // fromUTF8 turns ill-formed sequences into U+FFFD; we sanitise first so the
  // replacement count matches ours.
  if (is_valid_utf8(s)) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  }
  const std::string clean = sanitize_utf8(s);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<std::int32_t>(clean.size())));
}

[[nodiscard]] std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

// U+200B, just past the range in the default branch, is not white space here.
bool is_py_whitespace(char32_t cp) {
  if (cp < 0x80) return is_ascii_space(static_cast<unsigned char>(cp));
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Decided by Unicode general category, except that the ASCII branch answers first: U+0020 is
// printable although it is a space separator, while U+00A0 is not.
bool is_py_printable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// The numeric type admits more than decimal digits: U+00BD (one half) is no letter but has a
// numeric value, so it counts.
bool is_py_alnum(char32_t cp) {
  if (cp < 0x80) return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
  const auto c = static_cast<UChar32>(cp);
  return u_isalpha(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string strip(std::string_view s) { return strip_impl(s, Side::both); }
std::string lstrip(std::string_view s) { return strip_impl(s, Side::left); }
std::string rstrip(std::string_view s) { return strip_impl(s, Side::right); }

// `chars` is a set in which order and repeats don't matter, not a prefix or suffix. An empty set
// removes nothing.
std::string strip_chars(std::string_view s, std::string_view chars) {
  if (is_ascii(s) && is_ascii(chars)) {
    const std::size_t b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return {};
    const std::size_t e = s.find_last_not_of(chars);
    // e is the index of the last kept byte, hence the + 1: "xxabcx" without "x" has b = 2 and e =
    // 4, so three bytes are kept.
    return std::string(s.substr(b, e - b + 1));
  }
  // Non-ASCII: Python strips code points, not bytes.
  const std::u32string set = to_u32(chars);
  // A byte set would cut characters apart: "é" (C3 A9) and "à" (C3 A0) share their first byte, so
  // stripping one would damage the other.
  const std::u32string u = to_u32(s);
  const auto in_set = [&](char32_t c) { return set.find(c) != std::u32string::npos; };
  std::size_t b = 0;
  std::size_t e = u.size();
  while (b < e && in_set(u[b])) ++b;
  while (e > b && in_set(u[e - 1])) --e;
  return from_u32(std::u32string_view(u).substr(b, e - b));
}

// Runs of white space separate once and those at the ends yield nothing, so no part is empty: " a
// b " gives "a" and "b", and blank text gives no parts.
std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> parts;
  if (is_ascii(s)) {
    std::size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && is_ascii_space(static_cast<unsigned char>(s[i]))) ++i;
      const std::size_t start = i;
      while (i < s.size() && !is_ascii_space(static_cast<unsigned char>(s[i]))) ++i;
      // After trailing white space i and start both stand at the end; without this test an empty
      // part would be added.
      if (i > start) parts.emplace_back(s.substr(start, i - start));
    }
    return parts;
  }
  // An empty `clean` can only mean that s was valid: s holds a high byte here, so a repaired copy
  // has at least one character. v may view `clean`, which therefore has to live until the parts
  // are copied out.
  const std::string clean = is_valid_utf8(s) ? std::string() : sanitize_utf8(s);
  const std::string_view v = clean.empty() ? s : std::string_view(clean);
  std::size_t i = 0;
  // npos means that no word is open; otherwise this is the byte where the current word began.
  std::size_t start = std::string_view::npos;
  while (i < v.size()) {
    const utf8::Step d = utf8::decode(v, i);
    if (is_py_whitespace(d.code_point)) {
      if (start != std::string_view::npos) {
        parts.emplace_back(v.substr(start, i - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += d.length;
  }
  if (start != std::string_view::npos) parts.emplace_back(v.substr(start));
  return parts;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte sequences are all 0x80 or above, so they never fall in this range and
    // UTF-8 text stays intact.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string to_upper(std::string_view s) {
  // Text too long for ICU has only its ASCII letters mapped, rather than failing.
  if (is_ascii(s) || too_long_for_icu(s)) return ascii_upper(s);
  icu::UnicodeString u = to_icu(s);
  // The root locale keeps the result the same whatever the machine's locale is; under Turkish
  // rules "i" would not become "I". The length may change: "ß" becomes "SS".
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

std::string to_lower(std::string_view s) {
  if (is_ascii(s) || too_long_for_icu(s)) return ascii_lower(s);
  icu::UnicodeString u = to_icu(s);
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

// Errs towards false: any non-ASCII byte fails the test even if the text is lower case already,
// which only costs the callers the full conversion.
bool is_lower_trimmed(std::string_view value) noexcept {
  const auto kept = [](char c) { return static_cast<unsigned char>(c) < 0x80 && (c < 'A' || c > 'Z'); };
  return ends_unstrippable(value) && std::all_of(value.begin(), value.end(), kept);
}

std::string lower_trimmed(std::string_view value) {
  // Profile keys and simulator names are mostly written so already: one copy.
  if (is_lower_trimmed(value)) return std::string(value);
  return to_lower(strip(value));
}

// The result views either the storage of `value` or `buffer`, so both must outlive it and `buffer`
// must not be changed meanwhile. On the quick path `buffer` keeps its old content.
std::string_view lower_trimmed_view(std::string_view value, std::string& buffer) {
  if (is_lower_trimmed(value)) return value;
  buffer = to_lower(strip(value));
  return buffer;
}

// Folding goes further than lower case: "ß" becomes "ss" here but stays as it is in to_lower. For
// ASCII the two agree, hence the shared quick path.
std::string casefold(std::string_view s) {
  if (is_ascii(s) || too_long_for_icu(s)) return ascii_lower(s);
  icu::UnicodeString u = to_icu(s);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return from_icu(u);
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Packets and files are mostly ASCII: 32 bytes, then eight, at a time while no high
    // bit is set.
    while (i + 32 <= s.size()) {
      // memcpy reads the words at any alignment. Only the top bit of each byte matters, so byte
      // order plays no part.
      std::uint64_t words[4];
      std::memcpy(words, s.data() + i, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) != 0) break;
      i += 32;
    }
    while (i + 8 <= s.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= s.size()) break;
    // Reached for ASCII bytes that share a word with a high byte, or for a tail under eight bytes.
    // With 45 bytes and the first high one at 40, the loops above stop at 32 and then at 40, where
    // decoding starts.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const utf8::Step d = utf8::decode(s, i);
    if (!d.ok()) return false;
    i += d.length;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const utf8::Step d = utf8::decode(s, i);
    if (d.ok()) {
      out.append(s.data() + i, d.length);
    } else {
      // U+FFFD takes three bytes, so the result can outgrow the input and the room reserved above.
      utf8::append(out, kReplacement);
    }
    i += d.length;
  }
  return out;
}

// Composes sequences such as "e" + U+0301 into "é". If ICU reports a failure, the input comes back
// unchanged, so a caller cannot tell that from text already normalised.
std::string nfc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || normalizer == nullptr) return std::string(s);
  const icu::StringPiece piece(s.data(), static_cast<int32_t>(s.size()));
  if (normalizer->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(s);
  // ICU calls do nothing when handed a failed status, so an error from the check above must be
  // cleared before normalising.
  status = U_ZERO_ERROR;
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  normalizer->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  // An ill-formed step counts as one, matching the single U+FFFD that sanitize_utf8 writes for it.
  for (std::size_t i = 0; i < s.size(); ++n) i += utf8::decode(s, i).length;
  return n;
}

// Cuts between code points, never inside one: "aéb" with n = 2 gives "aé", three bytes. Non-ASCII
// text is repaired as far as it is kept, even when n exceeds its length.
std::string truncate_code_points(std::string_view s, std::size_t n) {
  // ASCII (nearly every identifier and time stamp) has one byte per code point and
  // nothing to replace.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(s.substr(0, n));
  }
  std::string out;
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    const utf8::Step d = utf8::decode(s, i);
    if (d.ok()) {
      out.append(s.data() + i, d.length);
    } else {
      utf8::append(out, kReplacement);
    }
    i += d.length;
  }
  return out;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  // The byte count is an upper bound, as each code point takes at least one byte.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Step d = utf8::decode(s, i);
    out.push_back(d.code_point);
    i += d.length;
  }
  return out;
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char32_t cp : s) utf8::append(out, cp);
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) {
    // str.replace("", x) puts x before every code point and at the end.
    out.reserve(s.size() + (s.size() + 1) * to.size());
    // With to = "-", "ab" becomes "-a-b-" and an empty text becomes "-".
    out.append(to);
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t len = utf8::decode(s, i).length;
      out.append(s.substr(i, len));
      out.append(to);
      i += len;
    }
    return out;
  }
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // The search resumes after the match, so matches don't overlap and inserted text is not
    // searched again: "aaa" with "aa" replaced by "b" gives "ba".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  // Without the test for empty parts, size() - 1 would wrap round to a huge count.
  std::size_t total = parts.empty() ? 0 : sep.size() * (parts.size() - 1);
  for (const auto& p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// The lines are views into s, without their breaks, and are valid only as long as its storage.
// "a\n\nb" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t sep = 0;
    if (c == '\r') {
      // "\r\n" is a single break; taken as two it would add an empty line.
      sep = i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    } else if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) {
      // U+001F is white space to the strip functions but does not end a line.
      sep = 1;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
      // C2 85 is U+0085 in UTF-8; the three-byte forms below are U+2028 and U+2029.
      sep = 2;
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      sep = 3;
    }
    if (sep == 0) {
      ++i;
      continue;
    }
    lines.push_back(s.substr(start, i - start));
    i += sep;
    start = i;
  }
  // A break at the very end opens no further line: "a\n" gives just "a", and an empty text gives
  // no lines.
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

}  // namespace flyvane_v2::text
