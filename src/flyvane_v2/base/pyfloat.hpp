// Python's number semantics: float text (repr), rounding, the text form of values,
// and the number-text parsers the settings and adapters use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::pyfloat {

// repr(x) / str(x) of a Python float: shortest round-trip digits with Python's
// layout: "1.0", "0.0001", "1e-05", "1e+16", "1000000000000000.0", "-0.0", "nan", "inf", "-inf".
[[nodiscard]] std::string repr(double x);
// repr(x) appended to `out` without a temporary (the JSON writer's path).
void append_repr(std::string& out, double x);
// repr(x) written to `out`, which has room for REPR_MAX_CHARS; returns the length.
inline constexpr std::size_t REPR_MAX_CHARS = 64;
std::size_t write_repr(double x, char* out);

// The double nearest to decimal text that already matches [-]digits[.digits][(e|E)[+|-]digits]
// (no '+' sign, no underscores); out-of-range magnitudes give +-inf or +-0.0 as Python does.
[[nodiscard]] double decimal_to_double(std::string_view validated);

// round(x, ndigits): round-half-even on the exact binary value (2.675 -> 2.67,
// 2.0625 -> 2.062). Non-finite values are returned unchanged. ndigits may be negative.
// Where Python raises OverflowError (round(1.7e308, -308)) x is returned unchanged.
[[nodiscard]] double round_to(double x, int ndigits);

// round(x) to an integer, half to even; nullopt for NaN / infinities / out of int64 range.
[[nodiscard]] std::optional<std::int64_t> round_to_int(double x);

// f"{x:.{places}f}"
[[nodiscard]] std::string format_fixed(double x, int places);

// Python's str() of a JSON value: True/False/None, 27 / 27.0, text as is,
// lists and dicts in Python's repr ("{'a': 1, 'b': [True, None]}").
[[nodiscard]] std::string py_str(const Json& value);
// Python's repr() of a JSON value (text in quotes as Python quotes it).
[[nodiscard]] std::string py_repr(const Json& value);

struct NumberTextOptions {
  bool allow_underscores = false;  // "1_000" as Python 3.6+ accepts (single _ between digits)
  bool allow_special = true;       // "nan", "inf", "infinity" (any case, with sign) for floats
  // Surrounding white space as float()/int() strip it: ASCII " \t\n\v\f\r" and Unicode
  // white space (U+00A0, U+3000, ...), but not U+001C..U+001F, which str.strip() would take.
  bool strip_whitespace = true;
};

// float(text): decimal only (no hex, no locale); Unicode decimal digits count as digits as
// in Python; "1e400" is inf; "" / junk -> nullopt. No allocation for ASCII text.
[[nodiscard]] std::optional<double> parse_float_text(std::string_view text, const NumberTextOptions& options = {});
// int(text): optional sign and decimal digits; nullopt on junk or beyond int64.
[[nodiscard]] std::optional<std::int64_t> parse_int_text(std::string_view text, const NumberTextOptions& options = {});

}  // namespace flyvane_v2::pyfloat
