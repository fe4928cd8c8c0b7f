#include "flyvane_v2/base/pyfloat.hpp"

#include <unicode/uchar.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/utf8.hpp"

namespace flyvane_v2::pyfloat {

namespace {

// Longest shortest-round-trip scientific form: "-2.2250738585072014e-308".
constexpr std::size_t kShortestBuf = 32;
// Longest repr: "-0.0001" + 17 digits, or 17 digits + 16 zeros + ".0"; both well under 64.
constexpr std::size_t kReprBuf = REPR_MAX_CHARS;

constexpr double kExactPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
constexpr std::uint64_t kIntegerPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The repr of a double that is a short decimal (at most 15 significant digits, at most 8
// of them after the point, between 1e-4 and 1e15 in magnitude), without the general
// shortest-digits search; 0 for any other. Distinct decimals of up to 15 significant
// digits never round to one double, so the first (fewest fraction digits) decimal
// r / 10^k that rounds back to x is the shortest that does: the digits repr writes. In
// that range repr writes the fixed form.
//
// A double of at most 27 significant bits with more than 8 binary fraction bits (every
// widened single-precision value with a long fraction) is none: r / 10^k with k <= 8 is
// not that double itself (10^k has only k factors of two), and any other number within
// half its unit in the last place, 2^(e - 53), would have to differ from it by less than
// its distance to every r / 10^k, at least 2^(-q) / 10^k: that takes 2^(54 - bits) <=
// 10^k, 28 bits or more. Such doubles skip the search.
bool cannot_be_short_decimal(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int trailing = std::countr_zero(mantissa);
  const int significant = 53 - trailing;
  const int fraction_bits = 1075 - biased - trailing;
  return biased != 0 && significant <= 27 && fraction_bits > 8;
}

std::size_t short_decimal_repr(double x, char* out) {
  const double ax = std::fabs(x);
  if (!(ax >= 1e-4 && ax < 1e15)) return 0;
  if (cannot_be_short_decimal(ax)) return 0;
  for (std::size_t k = 0; k < std::size(kExactPowersOfTen); ++k) {
    const double scaled = ax * kExactPowersOfTen[k];
    if (scaled >= 1e15) return 0;
    // The nearest integer, ties to even, as nearbyint gives it in the default rounding
    // mode but without its library call: below 2^52 adding and taking away 2^52 leaves
    // exactly the rounded value (the sum's last bit is the units place).
    const double r = (scaled + 0x1p52) - 0x1p52;
    // Both operands exact, so the quotient is the double nearest r / 10^k.
    if (r / kExactPowersOfTen[k] != ax) continue;
    const auto digits = static_cast<std::uint64_t>(r);
    const std::uint64_t whole = digits / kIntegerPowersOfTen[k];
    std::uint64_t fraction = digits % kIntegerPowersOfTen[k];
    std::size_t n = 0;
    if (x < 0) out[n++] = '-';
    n = static_cast<std::size_t>(std::to_chars(out + n, out + kReprBuf, whole).ptr - out);
    out[n++] = '.';
    if (k == 0) {
      out[n++] = '0';
      return n;
    }
    for (std::size_t i = k; i-- > 0;) {
      out[n + i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    return n + k;
  }
  return 0;
}

// The eight decimal digits of y < 10^8 as byte values 0 to 9, the first in the lowest
// byte: halves, quarters and digit pairs split in lanes of one word.
std::uint64_t eight_digits(std::uint64_t y) {
  // Four-digit halves in 32-bit lanes; z / 100 is (z * 5243) >> 19 below 10^4, and a lane's
  // product stays inside its lane.
  std::uint64_t v = (y / 10000) | ((y % 10000) << 32);
  const std::uint64_t hundreds = ((v * 5243) >> 19) & 0x0000007f0000007fULL;
  // Two-digit quarters in 16-bit lanes; w / 10 is (w * 103) >> 10 below 100.
  v = hundreds | ((v - hundreds * 100) << 16);
  const std::uint64_t tens = ((v * 103) >> 10) & 0x000f000f000f000fULL;
  return tens | ((v - tens * 10) << 8);
}

// For each binary exponent q from -63 to 0 (index q + 63): 10^-k 2^(q + 60), where
// 10^k <= 2^q < 10^(k + 1). A whole number below 2^64 at every q (10^19 holds 2^19).
constexpr std::array<std::uint64_t, 64> kScaledTensByExponent = [] {
  std::array<std::uint64_t, 64> table{};
  for (int q = -63; q <= 0; ++q) {
    std::uint64_t ten_power = 1;
    for (int k = (q * 1233) >> 12; k < 0; ++k) ten_power *= 10;
    table[static_cast<std::size_t>(q + 63)] = q + 60 >= 0 ? ten_power << (q + 60) : ten_power >> -(q + 60);
  }
  return table;
}();

// The shortest digits of a double of magnitude 2^-11 to 2^53 (every double c 2^q with
// 2^52 <= c < 2^53 and -63 <= q <= 0), by exact integer arithmetic, in repr's fixed layout
// (the whole range is inside it); 0 for any other double.
//
// The doubles that read back as x fill the interval between the midpoints to its
// neighbours, (c - 1/2) 2^q to (c + 1/2) 2^q, with the lower gap half as wide below a
// power of two. Scaled by 10^-k, where 10^k <= 2^q < 10^(k+1), the interval is 1 to 10
// units wide and x lies above 2^52 units, so a decimal d 10^k in it has 16 or 17 digits.
// Each end is 4c +- 2 (or 4c - 1) times 10^-k 2^(q + 60) (a whole number,
// kScaledTensByExponent) over 2^62: its integer part, and x's remainder, are exact. The
// interval holds at most one multiple of 10; when it holds one, that with its trailing
// zeros removed is the one shortest decimal. Otherwise the shortest have the digits of the
// integers in it, and repr takes the nearest to x: floor(x / 10^k) or the next, the even
// one on a tie. (An interval below a power of two that holds neither is left to the
// general path.)
std::size_t shortest_fixed_repr(double x, char* out) {
  std::size_t n = 0;
  if (x < 0) out[n++] = '-';
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  const int q = biased - 1075;
  if (q < -63 || q > 0) return 0;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t c = fraction | (std::uint64_t{1} << 52);
  // floor(q log10(2)): exact over this range of q.
  const int k = (q * 1233) >> 12;
  __extension__ using U128 = unsigned __int128;
  const U128 unit = kScaledTensByExponent[static_cast<std::size_t>(q + 63)];
  constexpr unsigned kShift = 62;
  constexpr std::uint64_t kBelow = (std::uint64_t{1} << kShift) - 1;
  const U128 mid = static_cast<U128>(4 * c) * unit;
  const U128 low = mid - (fraction == 0 ? unit : unit * 2);
  const U128 high = mid + unit * 2;
  const auto s = static_cast<std::uint64_t>(mid >> kShift);
  // Neither end is a whole number: (2c +- 1) 10^-k 2^(q-1) and (4c - 1) 10^-k 2^(q-2)
  // are odd numbers times 2^(q - k - 1) or 2^(q - k - 2), and q - k - 1 < 0 throughout
  // this range. So whether the ends belong to the interval never matters, and a whole
  // number is inside when it is above the lower end's integer part and not above the upper's.
  const auto low_whole = static_cast<std::uint64_t>(low >> kShift);
  const auto high_whole = static_cast<std::uint64_t>(high >> kShift);
  const auto inside = [&](std::uint64_t n) { return n > low_whole && n <= high_whole; };

  std::uint64_t d = 0;
  const std::uint64_t tens_below = s - s % 10;
  const bool down_tens = inside(tens_below);
  if (down_tens != inside(tens_below + 10)) {
    d = down_tens ? tens_below : tens_below + 10;
  } else {
    const bool down = inside(s);
    const bool up = inside(s + 1);
    if (down && up) {
      const std::uint64_t rest = static_cast<std::uint64_t>(mid) & kBelow;
      constexpr std::uint64_t kHalf = std::uint64_t{1} << (kShift - 1);
      d = rest < kHalf || (rest == kHalf && (s & 1) == 0) ? s : s + 1;
    } else if (down || up) {
      d = down ? s : s + 1;
    } else {
      return 0;
    }
  }

  // d has 16 or 17 digits: written as 17, a leading zero skipped, trailing zeros dropped
  // (the highest zero bytes of the digit words). Short decimals end in whole words of zeros.
  const std::uint64_t upper = d / 100000000;
  const std::uint64_t lower = d % 100000000;
  const std::uint64_t last8 = lower == 0 ? 0 : eight_digits(lower);
  const std::uint64_t middle8 = eight_digits(upper % 100000000);
  char text[40] = {};
  text[0] = static_cast<char>('0' + upper / 100000000);
  const std::uint64_t middle_text = middle8 | 0x3030303030303030ULL;
  const std::uint64_t last_text = last8 | 0x3030303030303030ULL;
  std::memcpy(text + 1, &middle_text, 8);
  std::memcpy(text + 9, &last_text, 8);
  std::size_t trailing = 0;
  if (last8 != 0) {
    trailing = static_cast<std::size_t>(std::countl_zero(last8)) / 8;
  } else if (middle8 != 0) {
    trailing = 8 + static_cast<std::size_t>(std::countl_zero(middle8)) / 8;
  } else {
    trailing = 16;
  }
  const std::size_t lead = text[0] == '0' ? 1 : 0;
  const char* const digits = text + lead;
  const std::size_t count = 17 - lead - trailing;
  // The point stands after `point` digits (before them when not positive). The copies are
  // of fixed sizes, past the bytes that count (`out` has room).
  const int point = 17 - static_cast<int>(lead) + k;
  if (point <= 0) {
    std::memcpy(out + n, "0.000", 5);
    n += static_cast<std::size_t>(2 - point);
    std::memcpy(out + n, digits, 17);
    return n + count;
  }
  const auto whole = static_cast<std::size_t>(point);
  std::memcpy(out + n, digits, 16);
  if (whole >= count) {
    std::memcpy(out + n + count, "0000000000000000", 16);
    n += whole;
    std::memcpy(out + n, ".0", 2);
    return n + 2;
  }
  out[n + whole] = '.';
  std::memcpy(out + n + whole + 1, digits + whole, 16);
  return n + count + 1;
}

// A whole number from 1 to 10^8 in magnitude (most whole numbers a record holds): its
// digits and ".0"; 0 for any other double.
[[gnu::always_inline]] inline std::size_t whole_number_repr(double x, char* out) {
  const double magnitude = std::fabs(x);
  if (!(magnitude >= 1.0 && magnitude < 1e8)) return 0;
  const auto whole = static_cast<std::int64_t>(magnitude);
  if (static_cast<double>(whole) != magnitude) return 0;
  std::size_t n = 0;
  if (x < 0) out[n++] = '-';
  const std::uint64_t values = eight_digits(static_cast<std::uint64_t>(whole));
  const std::uint64_t word = values | 0x3030303030303030ULL;
  const auto skipped = static_cast<std::size_t>(std::countr_zero(values)) / 8;
  char text[16] = {};
  std::memcpy(text, &word, 8);
  std::memcpy(out + n, text + skipped, 8);
  n += 8 - skipped;
  std::memcpy(out + n, ".0", 2);
  return n + 2;
}

std::size_t other_repr(double x, char* out);

// Zeros and whole numbers here, without the registers the other ways take.
std::size_t repr_into(double x, char* out) {
  if (x == 0.0) {
    if (std::signbit(x)) {
      std::memcpy(out, "-0.0", 4);
      return 4;
    }
    std::memcpy(out, "0.0", 3);
    return 3;
  }
  if (const std::size_t n = whole_number_repr(x, out); n != 0) return n;
  return other_repr(x, out);
}

[[gnu::noinline]] std::size_t other_repr(double x, char* out) {
  if (const std::size_t n = shortest_fixed_repr(x, out); n != 0) return n;
  if (const std::size_t n = short_decimal_repr(x, out); n != 0) return n;
  if (std::isnan(x)) {
    std::memcpy(out, "nan", 3);
    return 3;
  }
  if (std::isinf(x)) {
    if (x < 0) {
      std::memcpy(out, "-inf", 4);
      return 4;
    }
    std::memcpy(out, "inf", 3);
    return 3;
  }
  // The copies below are of fixed sizes, past the bytes that count (both buffers and `out`
  // have room): no library call for a few bytes.
  char sci[kShortestBuf] = {};
  const char* const end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  const char* p = sci;
  std::size_t n = 0;
  if (*p == '-') {
    out[n++] = '-';
    ++p;
  }
  // d[.ddd]e+XX: the exponent has a sign and two or three digits.
  const char* const e = end[-4] == 'e' ? end - 4 : end - 5;
  int magnitude = 0;
  for (const char* q = e + 2; q < end; ++q) magnitude = magnitude * 10 + (*q - '0');
  const int exp10 = e[1] == '-' ? -magnitude : magnitude;
  if (exp10 < -4 || exp10 >= 16) {
    // repr's exponent form is to_chars's.
    std::memcpy(out + n, p, 24);
    return n + static_cast<std::size_t>(end - p);
  }
  // The significant digits (at most 17) without the point.
  char digits[40] = {};
  digits[0] = p[0];
  std::size_t nd = 1;
  if (p[1] == '.') {
    nd += static_cast<std::size_t>(e - (p + 2));
    std::memcpy(digits + 1, p + 2, 16);
  }
  if (exp10 < 0) {
    out[n++] = '0';
    out[n++] = '.';
    for (int i = -1; i > exp10; --i) out[n++] = '0';
    std::memcpy(out + n, digits, 17);
    return n + nd;
  }
  const auto int_digits = static_cast<std::size_t>(exp10) + 1;
  std::memcpy(out + n, digits, 16);
  if (nd > int_digits) {
    n += int_digits;
    out[n++] = '.';
    std::memcpy(out + n, digits + int_digits, 17);
    return n + nd - int_digits;
  }
  n += nd;
  for (std::size_t i = nd; i < int_digits; ++i) out[n++] = '0';
  out[n++] = '.';
  out[n++] = '0';
  return n;
}

// float() and int() strip less than str.strip(): ASCII U+001C..U+001F are not white
// space to them (CPython maps only non-ASCII spaces to ' ' and then strips C spaces).
bool is_number_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0d);
  return text::is_py_whitespace(cp);
}

// Trims number white space by viewing, never copying.
std::string_view strip_number_space(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e) {
    const auto step = utf8::decode(s, b);
    if (!step.ok() || !is_number_space(step.code_point)) break;
    b += step.length;
  }
  while (e > b) {
    const auto step = utf8::decode_before(s, e);
    if (!step.ok() || !is_number_space(step.code_point)) break;
    e -= step.length;
  }
  return s.substr(b, e - b);
}

// Python accepts any Unicode decimal digit ("١٢" is 12). Non-ASCII text is rewritten to
// ASCII digits in `storage`; anything else non-ASCII makes the text invalid.
bool asciify_digits(std::string_view& s, std::string& storage) {
  bool any = false;
  for (const char c : s) any = any || static_cast<unsigned char>(c) >= 0x80;
  if (!any) return true;
  storage.clear();
  for (std::size_t i = 0; i < s.size();) {
    const auto step = utf8::decode(s, i);
    if (!step.ok()) return false;
    i += step.length;
    if (step.code_point < 0x80) {
      storage += static_cast<char>(step.code_point);
    } else if (u_charType(static_cast<UChar32>(step.code_point)) == U_DECIMAL_DIGIT_NUMBER) {
      storage += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(step.code_point)));
    } else {
      return false;
    }
  }
  s = storage;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// digitpart := digit (["_"] digit)*. Returns the end of the digit part (== pos when none).
std::size_t scan_digitpart(std::string_view s, std::size_t pos, bool allow_underscores, bool& saw_underscore) {
  if (pos >= s.size() || !is_digit(s[pos])) return pos;
  std::size_t i = pos + 1;
  while (i < s.size()) {
    if (is_digit(s[i])) {
      ++i;
    } else if (s[i] == '_' && allow_underscores && i + 1 < s.size() && is_digit(s[i + 1])) {
      saw_underscore = true;
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

using text::ascii_iequals;

void append_hex(std::string& out, std::uint32_t v, int width) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xf];
}

// repr(str): single quotes unless the text holds ' and no ".
void append_str_repr(std::string& out, std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  const char quote = (has_single && !has_double) ? '"' : '\'';
  out += quote;
  for (std::size_t i = 0; i < s.size();) {
    const auto step = utf8::decode(s, i);
    i += step.length;
    const char32_t cp = step.code_point;
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (text::is_py_printable(cp)) {
      utf8::append(out, cp);
    } else if (cp <= 0xff) {
      out += "\\x";
      append_hex(out, cp, 2);
    } else if (cp <= 0xffff) {
      out += "\\u";
      append_hex(out, cp, 4);
    } else {
      out += "\\U";
      append_hex(out, cp, 8);
    }
  }
  out += quote;
}

void append_value(std::string& out, const Json& v, bool top_level_str) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "None";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "True" : "False";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      append_repr(out, v.get<double>());
      return;
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      if (top_level_str) {
        out += s;
      } else {
        append_str_repr(out, s);
      }
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        append_value(out, item, false);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ", ";
        first = false;
        append_str_repr(out, key);
        out += ": ";
        append_value(out, item, false);
      }
      out += '}';
      return;
    }
    case Json::value_t::binary: {
      // bytes: b'...' with \xNN for anything outside printable ASCII.
      const auto& bytes = v.get_binary();
      const bool has_single = std::find(bytes.begin(), bytes.end(), '\'') != bytes.end();
      const bool has_double = std::find(bytes.begin(), bytes.end(), '"') != bytes.end();
      const char quote = (has_single && !has_double) ? '"' : '\'';
      out += 'b';
      out += quote;
      for (const std::uint8_t b : bytes) {
        if (b == static_cast<std::uint8_t>(quote) || b == '\\') {
          out += '\\';
          out += static_cast<char>(b);
        } else if (b == '\t') {
          out += "\\t";
        } else if (b == '\n') {
          out += "\\n";
        } else if (b == '\r') {
          out += "\\r";
        } else if (b >= 0x20 && b < 0x7f) {
          out += static_cast<char>(b);
        } else {
          out += "\\x";
          append_hex(out, b, 2);
        }
      }
      out += quote;
      return;
    }
  }
}

}  // namespace

std::string repr(double x) {
  char buf[kReprBuf];
  return std::string(buf, repr_into(x, buf));
}

void append_repr(std::string& out, double x) {
  char buf[kReprBuf];
  out.append(buf, repr_into(x, buf));
}

std::size_t write_repr(double x, char* out) { return repr_into(x, out); }

double decimal_to_double(std::string_view validated) {
  double value = 0.0;
  const char* first = validated.data();
  const char* last = first + validated.size();
  const auto res = std::from_chars(first, last, value, std::chars_format::general);
  if (res.ec != std::errc::result_out_of_range) return value;
  // Out of range: decide overflow or underflow from the decimal magnitude of the text.
  const bool negative = first != last && *first == '-';
  const char* p = negative ? first + 1 : first;
  long long magnitude = 0;  // position of the first non-zero digit relative to the point
  bool seen_nonzero = false;
  bool after_point = false;
  long long int_digits = 0;
  long long leading_fraction_zeros = 0;
  for (; p < last && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      after_point = true;
    } else if (!after_point) {
      if (seen_nonzero || *p != '0') {
        seen_nonzero = true;
        ++int_digits;
      }
    } else if (!seen_nonzero) {
      if (*p == '0') {
        ++leading_fraction_zeros;
      } else {
        seen_nonzero = true;
      }
    }
  }
  magnitude = int_digits > 0 ? int_digits : -leading_fraction_zeros;
  long long exponent = 0;
  if (p < last) {
    ++p;
    bool exp_negative = false;
    if (p < last && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
    for (; p < last; ++p) {
      if (exponent < 1'000'000'000LL) exponent = exponent * 10 + (*p - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  const bool overflow = seen_nonzero && magnitude + exponent > 0;
  const double r = overflow ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -r : r;
}

double round_to(double x, int ndigits) {
  if (!std::isfinite(x)) return x;
  // Beyond these bounds rounding cannot change a double (or leaves only zero).
  if (ndigits > 323) return x;
  if (ndigits < -308) return 0.0 * x;
  if (ndigits >= 0) {
    if (x == std::trunc(x)) return x;  // integral (every |x| >= 2^52): nothing to round
    // The common case without printing: with 10^ndigits exact and |x * 10^ndigits| below
    // 2^40, the product is off the exact one by at most 2^-13, so unless its fraction lies
    // that close to a half the nearest integer m is the exact product's, and m / 10^ndigits
    // (one correctly rounded division) is the double the decimal text would parse to.
    static constexpr std::array<double, 16> kPowers{1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (ndigits < static_cast<int>(kPowers.size())) {
      const double scale = kPowers[static_cast<std::size_t>(ndigits)];
      const double scaled = x * scale;
      if (std::fabs(scaled) < 0x1p40) {
        const double nearest = std::nearbyint(scaled);
        if (std::fabs(scaled - nearest) <= 0.5 - 0x1p-12) return nearest / scale;
      }
    }
    // |x| < 2^52 here: at most 16 integer digits, sign, point and 323 decimals.
    char buf[400];
    const int len = std::snprintf(buf, sizeof buf, "%.*f", ndigits, x);
    if (len <= 0 || static_cast<std::size_t>(len) >= sizeof buf) return x;
    return decimal_to_double(std::string_view(buf, static_cast<std::size_t>(len)));
  }
  // Negative ndigits: round the exact integer digits half-even at 10^k; a fraction that
  // %.0f would round away only matters as a tie-breaker.
  const auto k = static_cast<std::size_t>(-ndigits);
  const double ax = std::fabs(x);
  const double ip = std::trunc(ax);
  const bool has_fraction = ax != ip;
  char digits[400];
  const int len = std::snprintf(digits, sizeof digits, "%.0f", ip);
  if (len <= 0 || static_cast<std::size_t>(len) >= sizeof digits) return x;
  const auto nd = static_cast<std::size_t>(len);
  char out[420];
  std::size_t n = 0;
  if (std::signbit(x)) out[n++] = '-';
  if (k > nd) {
    out[n++] = '0';
  } else {
    const std::size_t head_len = nd - k;
    // Compare the tail with 5000...0.
    int cmp = 0;
    if (digits[head_len] != '5') {
      cmp = digits[head_len] > '5' ? 1 : -1;
    } else {
      for (std::size_t i = head_len + 1; i < nd; ++i) {
        if (digits[i] != '0') {
          cmp = 1;
          break;
        }
      }
      if (cmp == 0 && has_fraction) cmp = 1;
    }
    const bool head_odd = head_len > 0 && ((digits[head_len - 1] - '0') % 2 == 1);
    const bool round_up = cmp > 0 || (cmp == 0 && head_odd);
    if (head_len == 0) {
      out[n++] = round_up ? '1' : '0';
    } else {
      std::memcpy(out + n, digits, head_len);
      if (round_up) {
        std::size_t i = head_len;
        while (i > 0 && out[n + i - 1] == '9') {
          out[n + i - 1] = '0';
          --i;
        }
        if (i == 0) {
          std::memmove(out + n + 1, out + n, head_len);
          out[n] = '1';
          ++n;
        } else {
          ++out[n + i - 1];
        }
      }
      n += head_len;
    }
  }
  out[n++] = 'e';
  n = static_cast<std::size_t>(std::to_chars(out + n, out + sizeof out, k).ptr - out);
  const double r = decimal_to_double(std::string_view(out, n));
  // Python raises OverflowError here ("rounded value too large to represent"); keep x.
  return std::isinf(r) ? x : r;
}

std::optional<std::int64_t> round_to_int(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  const double r = std::nearbyint(x);
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

namespace {

// Fixed-point text of a finite x with |x| below 2^53 and at most three places, by exact
// integer arithmetic: |x| = m * 2^-k with m below 2^53, so |x| * 10^places is m * 10^places
// (below 2^63) shifted right by k, rounded ties to even as printf does. Ages and
// durations are written this way every packet; to_chars's general path is far longer.
[[nodiscard]] bool small_fixed(double x, int places, std::string& out) {
  constexpr std::uint64_t kScale[] = {1, 10, 100, 1000};
  const double magnitude = std::fabs(x);
  if (places > 3 || !(magnitude < 9007199254740992.0)) return false;
  // The fields of the double: a zero or subnormal has no hidden bit and the least exponent.
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const auto biased = static_cast<int>(bits >> 52);
  const std::uint64_t field = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t mantissa = biased == 0 ? field : field | (std::uint64_t{1} << 52);
  const int shift = biased == 0 ? 1074 : 1075 - biased;  // 0 .. 1074, as magnitude < 2^53
  const std::uint64_t scale = kScale[places];
  const std::uint64_t scaled = mantissa * scale;
  std::uint64_t units = 0;  // |x| * 10^places, rounded
  if (shift <= 0) {
    units = scaled;
  } else if (shift < 64) {
    units = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (units & 1U) != 0)) ++units;
  }  // else scaled < 2^63 <= half: rounds to zero
  char buf[32];
  char* end = buf;
  if (std::signbit(x)) *end++ = '-';
  end = std::to_chars(end, buf + sizeof buf, units / scale).ptr;
  if (places > 0) {
    *end++ = '.';
    std::uint64_t digits = units % scale;
    for (int i = places - 1; i >= 0; --i) {
      end[i] = static_cast<char>('0' + digits % 10);
      digits /= 10;
    }
    end += places;
  }
  out.assign(buf, end);
  return true;
}

}  // namespace

std::string format_fixed(double x, int places) {
  if (std::isnan(x)) return "nan";  // glibc would print "-nan" for a negative NaN
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (places < 0) places = 0;
  if (std::string small; small_fixed(x, places, small)) return small;
  char buf[128];
  // The same digits as printf's (the exact value, ties to even) without parsing a format;
  // printf writes only what does not fit here.
  if (const auto [end, error] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, places);
      error == std::errc()) {
    return std::string(buf, end);
  }
  const int len = std::snprintf(buf, sizeof buf, "%.*f", places, x);
  if (len < 0) return {};
  if (static_cast<std::size_t>(len) < sizeof buf) return std::string(buf, static_cast<std::size_t>(len));
  std::string big(static_cast<std::size_t>(len) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", places, x);
  big.resize(static_cast<std::size_t>(len));
  return big;
}

std::string py_str(const Json& value) {
  std::string out;
  append_value(out, value, true);
  return out;
}

std::string py_repr(const Json& value) {
  std::string out;
  append_value(out, value, false);
  return out;
}

std::optional<double> parse_float_text(std::string_view text, const NumberTextOptions& options) {
  std::string storage;
  std::string_view s = options.strip_whitespace ? strip_number_space(text) : text;
  if (s.empty() || !asciify_digits(s, storage)) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  const std::string_view body = s.substr(i);
  if (options.allow_special) {
    const double inf = std::numeric_limits<double>::infinity();
    if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) return negative ? -inf : inf;
    if (ascii_iequals(body, "nan")) {
      const double nan = std::numeric_limits<double>::quiet_NaN();
      return negative ? -nan : nan;
    }
  }
  bool underscores = false;
  const bool allow_us = options.allow_underscores;
  std::size_t j = scan_digitpart(s, i, allow_us, underscores);
  const bool int_digits = j > i;
  bool frac_digits = false;
  if (j < s.size() && s[j] == '.') {
    const std::size_t f = scan_digitpart(s, j + 1, allow_us, underscores);
    frac_digits = f > j + 1;
    j = f;
  }
  if (!int_digits && !frac_digits) return std::nullopt;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    std::size_t e = j + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    const std::size_t d = scan_digitpart(s, e, allow_us, underscores);
    if (d == e) return std::nullopt;
    j = d;
  }
  if (j != s.size()) return std::nullopt;

  // from_chars takes neither '+' nor '_': hand it the text as is when possible.
  if (!underscores && s[0] != '+') return decimal_to_double(s);
  std::array<char, 128> local{};
  std::string heap;
  char* out = local.data();
  if (s.size() > local.size()) {
    heap.resize(s.size());
    out = heap.data();
  }
  std::size_t n = 0;
  if (negative) out[n++] = '-';
  for (std::size_t k = i; k < s.size(); ++k) {
    if (s[k] != '_') out[n++] = s[k];
  }
  return decimal_to_double(std::string_view(out, n));
}

std::optional<std::int64_t> parse_int_text(std::string_view text, const NumberTextOptions& options) {
  std::string storage;
  std::string_view s = options.strip_whitespace ? strip_number_space(text) : text;
  if (s.empty() || !asciify_digits(s, storage)) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  bool underscores = false;
  const std::size_t end = scan_digitpart(s, i, options.allow_underscores, underscores);
  if (end == i || end != s.size()) return std::nullopt;
  constexpr std::uint64_t kLimitPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t limit = negative ? kLimitPositive + 1 : kLimitPositive;
  std::uint64_t acc = 0;
  for (std::size_t k = i; k < end; ++k) {
    if (s[k] == '_') continue;
    const auto d = static_cast<std::uint64_t>(s[k] - '0');
    if (acc > (limit - d) / 10) return std::nullopt;
    acc = acc * 10 + d;
  }
  if (negative) return acc == kLimitPositive + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(acc);
  return static_cast<std::int64_t>(acc);
}

}  // namespace flyvane_v2::pyfloat
