// The UTF-8 decoder and the text helpers that read outside text through it (aircraft
// titles, settings values, server messages): decode / decode_before, is_valid_utf8,
// sanitize_utf8, first_decode_error, the code-point views (to_u32, code_point_count,
// truncate_code_points), strip / split and the case mappings. One target, since they read
// the same bytes with the same decoder. Their promises: a step consumes at least one byte
// and steps tile the text, walking back finds the same code points walking forward did,
// everything written out is valid UTF-8, valid text is kept byte for byte, and the
// helpers agree with each other on where the white space and the code points are.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/utf8.hpp"

namespace {

namespace text = flyvane_v2::text;
namespace utf8 = flyvane_v2::utf8;

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view detail = {}) {
  std::fprintf(stderr, "%s\n input (%zu bytes): '%.*s'\n detail: '%.*s'\n", what, input.size(),
               static_cast<int>(input.size()), input.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Forward steps: their count, the text they spell out (U+FFFD for each ill-formed one) and
// whether any was ill-formed.
struct Walk {
  std::u32string code_points;
  std::string spelled;
  bool ill_formed = false;
};

Walk walk_forward(std::string_view s) {
  Walk walk;
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Step step = utf8::decode(s, i);
    if (step.length == 0 || i + step.length > s.size()) fail("a step leaves the text or stands still", s);
    if (step.ok() == (step.code_point == utf8::kReplacement && s.compare(i, 3, "\xEF\xBF\xBD") != 0)) {
      fail("a step's fault and code point disagree", s);
    }
    if (!step.ok()) walk.ill_formed = true;
    walk.code_points.push_back(step.code_point);
    utf8::append(walk.spelled, step.code_point);
    i += step.length;
  }
  return walk;
}

void check_decoder(std::string_view s, const Walk& walk) {
  if (text::is_valid_utf8(s) == walk.ill_formed) fail("is_valid_utf8 disagrees with the steps", s);
  const std::optional<std::string> error = utf8::first_decode_error(s);
  if (error.has_value() != walk.ill_formed) fail("first_decode_error disagrees with the steps", s);
  if (error && error->rfind("'utf-8' codec can't decode ", 0) != 0) fail("a decode error of another shape", s, *error);

  const std::string clean = text::sanitize_utf8(s);
  if (clean != walk.spelled) fail("sanitize_utf8 differs from the steps", s, clean);
  if (!text::is_valid_utf8(clean)) fail("sanitize_utf8 wrote ill-formed text", s, clean);
  if (!walk.ill_formed && clean != s) fail("valid text was changed", s, clean);
  if (text::sanitize_utf8(clean) != clean) fail("sanitizing twice changes the text", s);

  if (text::to_u32(s) != walk.code_points) fail("to_u32 differs from the steps", s);
  if (text::code_point_count(s) != walk.code_points.size()) fail("code_point_count differs from the steps", s);
  if (text::from_u32(walk.code_points) != clean) fail("from_u32 does not spell the steps", s);
  if (text::truncate_code_points(s, walk.code_points.size()) != clean) fail("truncating at the end changes the text", s);
  const std::size_t half = walk.code_points.size() / 2;
  if (text::truncate_code_points(s, half) != text::from_u32(std::u32string_view(walk.code_points).substr(0, half))) {
    fail("truncate_code_points cuts elsewhere than the steps", s);
  }

  // Walking back over well-formed text meets the same code points in reverse.
  if (!walk.ill_formed) {
    std::size_t end = s.size();
    for (std::size_t k = walk.code_points.size(); k-- > 0;) {
      const utf8::Step back = utf8::decode_before(s, end);
      if (!back.ok() || back.code_point != walk.code_points[k] || back.length == 0 || back.length > end) {
        fail("decode_before disagrees with decode", s);
      }
      end -= back.length;
    }
    if (end != 0) fail("decode_before does not end at the start", s);
  } else {
    for (std::size_t end = s.size(); end > 0; --end) {
      const utf8::Step back = utf8::decode_before(s, end);
      if (back.length == 0 || back.length > end || back.length > 4) fail("decode_before steps out of the text", s);
    }
  }
}

void check_strip_and_split(std::string_view s, const std::string& clean) {
  const std::string stripped = text::strip(s);
  if (!text::is_valid_utf8(stripped)) fail("strip wrote ill-formed text", s, stripped);
  if (text::strip(stripped) != stripped) fail("stripping twice changes the text", s, stripped);
  if (text::lstrip(text::rstrip(s)) != stripped || text::rstrip(text::lstrip(s)) != stripped) {
    fail("strip differs from lstrip and rstrip", s, stripped);
  }
  if (clean.find(stripped) == std::string::npos) fail("strip's result is not part of the text", s, stripped);
  const std::u32string u = text::to_u32(stripped);
  if (!u.empty() && (text::is_py_whitespace(u.front()) || text::is_py_whitespace(u.back()))) {
    fail("strip left white space at an end", s, stripped);
  }

  const std::vector<std::string> words = text::split_whitespace(s);
  std::string rejoined;
  for (const std::string& word : words) {
    if (word.empty()) fail("split_whitespace gave an empty word", s);
    for (const char32_t cp : text::to_u32(word)) {
      if (text::is_py_whitespace(cp)) fail("split_whitespace left white space in a word", s, word);
    }
    rejoined += word;
  }
  std::string without_space;
  for (const char32_t cp : text::to_u32(clean)) {
    if (!text::is_py_whitespace(cp)) utf8::append(without_space, cp);
  }
  if (rejoined != without_space) fail("split_whitespace lost or invented text", s, rejoined);

  if (!text::is_valid_utf8(s)) return;  // split_lines takes valid text only
  std::size_t line_bytes = 0;
  for (const std::string_view line : text::split_lines(s)) {
    if (line.data() < s.data() || line.data() + line.size() > s.data() + s.size()) fail("a line points outside", s);
    line_bytes += line.size();
  }
  if (line_bytes > s.size()) fail("lines are longer than the text", s);
}

void check_case(std::string_view s) {
  const bool ascii = [&] {
    for (const char c : s) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  }();
  const std::string lower = text::to_lower(s);
  const std::string upper = text::to_upper(s);
  const std::string folded = text::casefold(s);
  for (const std::string* mapped : {&lower, &upper, &folded}) {
    if (!text::is_valid_utf8(*mapped)) fail("a case mapping wrote ill-formed text", s, *mapped);
  }
  if (ascii && (lower != text::ascii_lower(s) || upper != text::ascii_upper(s) || folded != lower)) {
    fail("an ASCII text maps otherwise than the ASCII rules", s);
  }
  if (!text::ascii_iequals(text::ascii_lower(s), text::ascii_upper(s))) fail("ascii_iequals of case variants", s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  const Walk walk = walk_forward(s);
  check_decoder(s, walk);
  check_strip_and_split(s, walk.spelled);
  check_case(s);
  return 0;
}
