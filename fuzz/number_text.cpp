// The number-text readers float(text) and int(text) (parse_float_text, parse_int_text, and
// decimal_to_double beneath them), which read numbers out of settings, .env files and
// peer documents. What they accept must be what glibc's correctly rounded strtod reads
// from the same decimal text, the options may only narrow or widen what is accepted (never
// change a value), an int must read as the float of the same text, and the shortest float
// text (repr) must read back to the same bits.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/pyfloat.hpp"

namespace {

using flyvane_v2::pyfloat::NumberTextOptions;
using flyvane_v2::pyfloat::parse_float_text;
using flyvane_v2::pyfloat::parse_int_text;

[[noreturn]] void fail(const char* what, std::string_view text, const std::string& detail = {}) {
  std::fprintf(stderr, "%s\n text: '%.*s'\n %s\n", what, static_cast<int>(text.size()), text.data(), detail.c_str());
  std::abort();
}

std::uint64_t bits_of(double x) {
  std::uint64_t b = 0;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Same value: identical bits, or both NaN (its sign and payload are not promised).
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || bits_of(a) == bits_of(b); }

bool same(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

std::string describe(const std::optional<double>& v) {
  return v ? flyvane_v2::pyfloat::repr(*v) : std::string("(refused)");
}

// Only the bytes of a plain decimal number: no white space, no underscore, no letter but
// e/E, no non-ASCII digit. For these strtod and Python's float() agree on what is a number.
bool plain_decimal_bytes(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return false;
  }
  return true;
}

void check_float_text(std::string_view text) {
  const std::optional<double> standard = parse_float_text(text);

  if (plain_decimal_bytes(text)) {
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double expected = std::strtod(copy.c_str(), &end);
    const bool whole = end == copy.c_str() + copy.size();
    if (whole != standard.has_value()) fail("float text accepted unlike strtod", text, describe(standard));
    if (standard && !same(*standard, expected)) {
      fail("float text read to another value than strtod's", text,
           describe(standard) + " vs " + flyvane_v2::pyfloat::repr(expected));
    }
  }

  if (standard) {
    // The shortest text of the value reads back to the same bits.
    const std::string shortest = flyvane_v2::pyfloat::repr(*standard);
    if (!same(parse_float_text(shortest), standard)) fail("repr does not read back", text, shortest);
  }

  // Each option only adds or removes whole forms of text; a value read under two of them is
  // the same value.
  const std::optional<double> underscores = parse_float_text(text, {.allow_underscores = true});
  if (standard && !same(underscores, standard)) fail("underscores changed a value", text, describe(underscores));
  if (underscores && text.find('_') != std::string_view::npos) {
    std::string without;
    for (const char c : text) {
      if (c != '_') without += c;
    }
    if (!same(parse_float_text(without), underscores)) fail("underscores are not digit separators", text);
  }
  const std::optional<double> no_special = parse_float_text(text, {.allow_special = false});
  if (no_special && (std::isnan(*no_special) || !same(no_special, standard))) {
    fail("a refused special form got through", text, describe(no_special));
  }
  const std::optional<double> no_strip = parse_float_text(text, {.strip_whitespace = false});
  if (no_strip && !same(no_strip, standard)) fail("stripping changed a value", text, describe(no_strip));
}

void check_int_text(std::string_view text) {
  for (const bool allow_underscores : {false, true}) {
    const NumberTextOptions options{.allow_underscores = allow_underscores};
    const std::optional<std::int64_t> value = parse_int_text(text, options);
    if (!value) continue;
    // int(text) and float(text) of one text are the same number, rounded once ("-0" is
    // the int 0 but the float -0.0, which compare equal).
    const std::optional<double> as_float = parse_float_text(text, options);
    if (!as_float || *as_float != static_cast<double>(*value)) {
      fail("int text reads unlike the float of the same text", text, std::to_string(*value) + " vs " + describe(as_float));
    }
    const std::string decimal = std::to_string(*value);
    if (parse_int_text(decimal) != value) fail("an int's own text does not read back", text, decimal);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_float_text(text);
  check_int_text(text);
  // The input's first eight bytes as a double: its repr must read back to the same bits.
  if (size >= sizeof(double)) {
    double value = 0;
    std::memcpy(&value, data, sizeof value);
    const std::string shortest = flyvane_v2::pyfloat::repr(value);
    if (!same(parse_float_text(shortest), value)) fail("repr of a double does not read back", shortest);
  }
  return 0;
}
