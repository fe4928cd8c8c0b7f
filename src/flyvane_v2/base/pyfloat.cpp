#include "flyvane_v2/base/pyfloat.hpp"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/utf8.hpp"

namespace flyvane_v2::pyfloat {

namespace {

// The longest repr: "-0.0001" and 17 digits, or 17 digits, 16 zeros and ".0"; both well under 64.
constexpr std::size_t kReprBuf = REPR_MAX_CHARS;

std::size_t put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return text.size();
}

// Python's layout around the shortest round-trip digits: positional for decimal exponents
// -4 to 15 ("0.0001", "1000000000000000.0"), the exponent form outside ("1e-05", "1e+16").
std::size_t repr_into(double x, char* out) {
  if (std::isnan(x)) return put(out, "nan");
  if (std::isinf(x)) return put(out, x < 0 ? "-inf" : "inf");
  if (x == 0.0) return put(out, std::signbit(x) ? "-0.0" : "0.0");
  // d[.ddd]e(+|-)XX[X]: the digits, and the exponent with its sign and two or three digits.
  char sci[32];
  const char* const end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  const std::string_view text(sci, static_cast<std::size_t>(end - sci));
  const std::size_t e = text.find('e');
  int exp10 = 0;
  std::from_chars(text.data() + e + 2, end, exp10);
  if (text[e + 1] == '-') exp10 = -exp10;
  if (exp10 < -4 || exp10 >= 16) return put(out, text);  // repr's exponent form is to_chars's

  std::size_t n = 0;
  std::size_t at = 0;
  if (text[0] == '-') {
    out[n++] = '-';
    at = 1;
  }
  // The significant digits without the point.
  std::string_view mantissa = text.substr(at, e - at);
  char digits[20];
  std::size_t count = 0;
  for (const char c : mantissa) {
    if (c != '.') digits[count++] = c;
  }
  if (exp10 < 0) {
    n += put(out + n, "0.");
    for (int i = -1; i > exp10; --i) out[n++] = '0';
    return n + put(out + n, std::string_view(digits, count));
  }
  const auto whole = static_cast<std::size_t>(exp10) + 1;
  if (count > whole) {
    n += put(out + n, std::string_view(digits, whole));
    out[n++] = '.';
    return n + put(out + n, std::string_view(digits + whole, count - whole));
  }
  n += put(out + n, std::string_view(digits, count));
  for (std::size_t i = count; i < whole; ++i) out[n++] = '0';
  return n + put(out + n, ".0");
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

std::string format_fixed(double x, int places) {
  if (std::isnan(x)) return "nan";  // printf would write "-nan" for a negative NaN
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (places < 0) places = 0;
  // The exact value rounded ties to even, as printf and Python give it. Nearly every text
  // written (ages, rounded readings) fits a small buffer, so the result is made at its size;
  // the room for a sign, 309 whole digits, the point and the places is taken only when not.
  std::array<char, 64> small;
  if (const auto written = std::to_chars(small.data(), small.data() + small.size(), x, std::chars_format::fixed, places);
      written.ec == std::errc()) {
    return std::string(small.data(), written.ptr);
  }
  std::string text(312 + static_cast<std::size_t>(places), '\0');
  const auto written = std::to_chars(text.data(), text.data() + text.size(), x, std::chars_format::fixed, places);
  text.resize(static_cast<std::size_t>(written.ptr - text.data()));
  return text;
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
