/*
 * Checks that numbers and JSON values are printed, rounded and parsed the way Python's repr,
 * round, format, str, float and int do it. The tests mainly walk tables of inputs and expected
 * results, and doubles are often compared through repr, so that 0.0 and -0.0 count as different
 * and two NaNs as equal. The repr table is therefore the ground the others stand on: when it
 * fails, start there. One rounding test draws its inputs from a fixed generator and takes its
 * expected values from format_fixed, which holds those two functions to each other.
 */
#include "flyvane_v2/base/pyfloat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"

#include "support/numbers.hpp"

namespace flyvane_v2::pyfloat {
namespace {

// A fixed pseudo-random sequence, so the value tables are the same on every run.
struct XorShift {
  // Must not be zero: shifts and xors of zero give zero, and the sequence would never leave it.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  // Each call advances the state, so adding, dropping or reordering calls in a test changes every
  // value drawn after that point.
  std::uint64_t operator()() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

using ::flyvane_v2::test::kInf;
using ::flyvane_v2::test::kNaN;

// repr gives the fewest digits that still read back as the same double, then picks the layout by
// decimal exponent: positional from -4 to 15, scientific outside. So 1e15 prints as
// 1000000000000000.0 and 1e16 as 1e+16. Whole numbers get ".0" in the positional layout only.
TEST(PyFloatRepr, MatchesPythonLayout) {
  struct Row {
    double value;
    const char* expected;
  };
  // Literals with an f suffix are rounded to single precision first, so the widened double is not
  // the one nearest to the short decimal. 47.4581f therefore needs all of 47.458099365234375 to be
  // told apart from its neighbours.
  const Row rows[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {2.5, "2.5"},
      {-123.456, "-123.456"},
      {0.0001, "0.0001"},       // exponent -4: still positional
      {0.00012, "0.00012"},
      {1e-05, "1e-05"},         // exponent -5: scientific, two-digit exponent
      {1.5e-07, "1.5e-07"},
      {123456789012.0, "123456789012.0"},
      {47.4502, "47.4502"},
      {-122.3088, "-122.3088"},
      {0.1 + 0.2, "0.30000000000000004"},  // 17 digits
      {123456.12345678, "123456.12345678"},  // eight fraction digits
      {0.123456789, "0.123456789"},          // nine
      {9.999999999999999e-05, "9.999999999999999e-05"},
      {999999999999999.0, "999999999999999.0"},
      {999999999999999.9, "999999999999999.9"},  // 16 digits
      {-7.0, "-7.0"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},  // 16 digits, exponent 15
      {1e16, "1e+16"},          // exponent 16: scientific
      {1.5e16, "1.5e+16"},
      {1e22, "1e+22"},
      {1e100, "1e+100"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      // Widened single-precision values: long binary fractions, 16 to 17 digits.
      {static_cast<double>(47.4581f), "47.458099365234375"},
      {static_cast<double>(-0.118f), "-0.11800000071525574"},
      {static_cast<double>(123456.7f), "123456.703125"},
      {static_cast<double>(1.2e-4f), "0.00011999999696854502"},
      {static_cast<double>(1e-4f), "9.999999747378752e-05"},
      {static_cast<double>(1.5e15f), "1500000014041088.0"},  // exponent 15, a whole number
      {static_cast<double>(3.0e16f), "3.000000081769267e+16"},
      {static_cast<double>(3.4e38f), "3.3999999521443642e+38"},
      // Around the ends of the exact-arithmetic way (2^-11 to 2^53) and of its whole numbers.
      {0.00048828125, "0.00048828125"},                        // 2^-11, a power of two
      {0.00048828124999999995, "0.00048828124999999995"},      // the double below it
      {0.5, "0.5"},
      {1024.0, "1024.0"},
      {0.048, "0.048"},
      {0.001, "0.001"},
      {99999999.0, "99999999.0"},
      {100000000.0, "100000000.0"},
      {123456789.0, "123456789.0"},
      {4503599627370496.0, "4503599627370496.0"},              // 2^52
      {4503599627370497.0, "4503599627370497.0"},
      {9007199254740991.0, "9007199254740991.0"},              // 2^53 - 1
      {9007199254740992.0, "9007199254740992.0"},              // 2^53
      {0.30000000000000004, "0.30000000000000004"},
      {5e-324 * 3, "1.5e-323"},
      {kNaN, "nan"},
      {-kNaN, "nan"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(repr(row.value), row.expected);
    std::string appended = "x=";
    // Text already in the string has to survive, as callers build longer output piece by piece.
    append_repr(appended, row.value);
    EXPECT_EQ(appended, std::string("x=") + row.expected);
  }
}

// Whether a value is a tie is decided on the binary value actually stored, not on the decimal in
// the source. 2.675 is stored slightly below the half and goes down to 2.67, while 0.125 is stored
// exactly and goes to the even digit, 0.12.
TEST(PyFloatRound, HalfEvenOnTheExactBinaryValue) {
  struct Row {
    double value;
    // Negative counts round to the left of the decimal point: -2 means hundreds, so 1350.0 lies
    // halfway between 1300 and 1400 and goes to 1400, because 14 is even.
    int ndigits;
    double expected;
  };
  const Row rows[] = {
      {2.675, 2, 2.67},      // 2.67499999... in binary
      {2.0625, 3, 2.062},    // exact tie: to even
      {0.125, 2, 0.12},      // exact tie: to even
      {0.375, 2, 0.38},      // exact tie: to even (up)
      {2.5, 0, 2.0},
      {3.5, 0, 4.0},
      {-2.5, 0, -2.0},
      {2.5e-5, 5, 3e-05},
      {1234.5, -2, 1200.0},
      {1250.0, -2, 1200.0},  // tie at hundreds: to even
      {1350.0, -2, 1400.0},
      {1250.0000001, -2, 1300.0},  // the fraction breaks the tie
      {4.5e15, -16, 0.0},
      {5e15, -16, 0.0},      // tie with an even (zero) head
      {1.5e16, -16, 2e16},
      {1e300, -300, 1e300},
      {123456789.123456789, 20, 123456789.12345679},  // more digits than the double holds
      {5e-324, 323, 0.0},
      {1e300, 2, 1e300},     // integral and huge: unchanged
      {0.5, 400, 0.5},       // beyond any double's digits
      // Python raises OverflowError ("rounded value too large"); x is kept.
      {1.7976931348623157e308, -308, 1.7976931348623157e308},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(repr(row.value) + " ndigits " + std::to_string(row.ndigits));
    // Comparing the texts also checks the sign of a zero result, which comparing the doubles would
    // let through.
    EXPECT_EQ(repr(round_to(row.value, row.ndigits)), repr(row.expected));
  }
}

TEST(PyFloatRound, KeepsSignOfZeroAndNonFiniteValues) {
  EXPECT_EQ(repr(round_to(-0.4, 0)), "-0.0");
  EXPECT_EQ(repr(round_to(-0.001, 2)), "-0.0");
  EXPECT_EQ(repr(round_to(-40.0, -2)), "-0.0");
  EXPECT_EQ(repr(round_to(-7.0, -400)), "-0.0");
  EXPECT_EQ(repr(round_to(7.0, -400)), "0.0");
  // NaN is not equal to itself, so EXPECT_EQ on the doubles could not pass here.
  EXPECT_TRUE(std::isnan(round_to(kNaN, 2)));
  EXPECT_EQ(round_to(-kInf, -3), -kInf);
}

// The printed decimal, parsed back, is round()'s definition; values near halves at every
// scale (where a shortcut through multiplication would go wrong) and ordinary readings.
TEST(PyFloatRound, AgreesWithTheCorrectlyRoundedDecimalText) {
  XorShift next;
  for (int ndigits = 0; ndigits <= 17; ++ndigits) {
    for (int i = 0; i < 4000; ++i) {
      // The unit runs from -1000000 to 999999 and the magnitude from 2^-30 to 2^29. Dividing by
      // 997 then usually leaves a fraction with no short binary form.
      const double unit = static_cast<double>(next() % 2000000) - 1000000.0;
      const double magnitude = std::ldexp(1.0, static_cast<int>(next() % 60) - 30);
      double x = unit * magnitude / 997.0;
      if (i % 2 == 0) {  // a half of the last kept digit, give or take a few ulps
        // Puts a 5 just after the last kept digit. With x at 12.7 and two digits this is 12.5 /
        // 100 = 0.125, halfway between 0.12 and 0.13.
        x = (std::trunc(x) + 0.5) / std::pow(10.0, ndigits);
        // k starts between -2 and 2 and walks to zero, one neighbouring double per step: positive
        // k moves x up, negative k down, and 0 leaves it where the division put it.
        for (int k = static_cast<int>(next() % 5) - 2; k != 0; k += k > 0 ? -1 : 1) {
          x = std::nextafter(x, k > 0 ? kInf : -kInf);
        }
      }
      // format_fixed rounds from the exact value and strtod picks the double nearest to that text.
      // A failure here can thus come from either function; the format_fixed table below helps to
      // tell which.
      const double expected = std::strtod(format_fixed(x, ndigits).c_str(), nullptr);
      // ASSERT stops at the first mismatch, since one fault could otherwise be reported for
      // thousands of values.
      ASSERT_EQ(repr(round_to(x, ndigits)), repr(expected)) << repr(x) << " ndigits " << ndigits;
    }
  }
}

// The result is empty when no 64-bit integer can hold it. The lower bound -2^63 is itself a valid
// answer, but 2^63 is one too many, so the range check must not be symmetric. 0.49999999999999994
// catches rounding done by adding 0.5, because that sum is 1.0 in double arithmetic.
TEST(PyFloatRound, ToIntegerHalfEven) {
  struct Row {
    double value;
    std::optional<std::int64_t> expected;
  };
  const Row rows[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-3.7, -4},
      {0.49999999999999994, 0},
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {9223372036854775808.0, std::nullopt},  // 2^63 does not fit
      {1e19, std::nullopt},
      {kNaN, std::nullopt},
      {kInf, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(repr(row.value));
    EXPECT_EQ(round_to_int(row.value), row.expected);
  }
}

// Rounding follows the stored binary value, as in round_to, but the count of places is kept even
// when they are zeros. 1.005 is stored just below the half and gives 1.00; 0.0005 is stored just
// above and gives 0.001. The minus sign stays on results that round to zero, and large values are
// written out in full, never in scientific form.
TEST(PyFloatFormatFixed, MatchesPythonFormatSpec) {
  struct Row {
    double value;
    int places;
    const char* expected;
  };
  // 1000000000000000.2 prints as .250 because doubles of that size are 0.125 apart and .25 is the
  // nearest one.
  const Row rows[] = {
      {2.675, 2, "2.67"},
      {1.005, 2, "1.00"},
      {-0.001, 2, "-0.00"},
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {-1.5, 0, "-2"},
      {0.125, 2, "0.12"},
      {0.0625, 3, "0.062"},
      {0.0005, 3, "0.001"},
      {2.5, 0, "2"},
      {-2.5, 0, "-2"},
      {3.5, 0, "4"},
      {0.375, 2, "0.38"},
      {-5e-324, 2, "-0.00"},
      {1e16, 1, "10000000000000000.0"},
      {-0.0, 3, "-0.000"},
      {5e-324, 3, "0.000"},
      {0.1, 30, "0.100000000000000005551115123126"},
      {1000000000000000.2, 3, "1000000000000000.250"},
      {1e20, 2, "100000000000000000000.00"},
      {1e300, 1, "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160.0"},
      {kNaN, 2, "nan"},
      {-kNaN, 2, "nan"},
      {-kInf, 2, "-inf"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(format_fixed(row.value, row.places), row.expected);
  }
}

// The two texts differ only for a string at the top level: str gives it bare, repr quotes and
// escapes it. Inside a list or dict the elements use repr in both cases. The quote is a single one
// unless the text holds a single quote and no double quote; with both present, the single one is
// escaped.
TEST(PyFloatText, StrAndReprOfValues) {
  struct Row {
    const char* name;
    Json value;
    const char* str;
    const char* repr;
  };
  // The second integer is the largest unsigned 64-bit value; going through a signed type would
  // print it as -1.
  const Row rows[] = {
      {"bools and None", Json::array({true, false, nullptr}), "[True, False, None]", "[True, False, None]"},
      {"integers", Json::array({-5, std::numeric_limits<std::uint64_t>::max()}), "[-5, 18446744073709551615]",
       "[-5, 18446744073709551615]"},
      {"float 27.0", Json(27.0), "27.0", "27.0"},
      {"float 1e16", Json(1e16), "1e+16", "1e+16"},
      {"plain text", Json("it's"), "it's", "\"it's\""},
      {"double quotes", Json("say \"hi\""), "say \"hi\"", "'say \"hi\"'"},
      {"both quotes", Json("it's \"x\""), "it's \"x\"", "'it\\'s \"x\"'"},
      {"escapes", Json("a\nb\t\\\r"), "a\nb\t\\\r", "'a\\nb\\t\\\\\\r'"},
      {"non-printable",
       Json("\x01\x7f\xc2\xa0\xe2\x80\xa8\xee\x80\x80\xe2\x80\x8b"),  // U+0001 U+007F U+00A0 U+2028 U+E000 U+200B
       "\x01\x7f\xc2\xa0\xe2\x80\xa8\xee\x80\x80\xe2\x80\x8b", "'\\x01\\x7f\\xa0\\u2028\\ue000\\u200b'"},
      {"printable non-ASCII", Json("\xc3\xa9\xf0\x9f\x98\x80\xcc\x80"), "\xc3\xa9\xf0\x9f\x98\x80\xcc\x80",
       "'\xc3\xa9\xf0\x9f\x98\x80\xcc\x80'"},
      {"list inside uses repr", Json::array({1, "a", Json::array()}), "[1, 'a', []]", "[1, 'a', []]"},
      {"dict", Json::parse(R"({"a": 1, "b": [true, null], "q": "'", "f": 1.0})"),
       R"({'a': 1, 'b': [True, None], 'q': "'", 'f': 1.0})", R"({'a': 1, 'b': [True, None], 'q': "'", 'f': 1.0})"},
      {"empty dict", Json::object(), "{}", "{}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(py_str(row.value), row.str);
    EXPECT_EQ(py_repr(row.value), row.repr);
  }
}

// Malformed text gives no value, but well-formed text beyond a double's range does: it becomes
// infinity or zero. The exponent may itself be too long for an integer type, and the digits still
// decide, so 1e99999999999999999999 is infinite while 0e99999999999999999999 is 0.0.
TEST(PyFloatText, ParsesFloatTextAsPythonFloat) {
  struct Row {
    const char* text;
    std::optional<double> expected;
  };
  const Row rows[] = {
      {"1", 1.0},
      {"+1.5", 1.5},
      {"-2.", -2.0},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"1E-3", 0.001},
      {"1.5e+2", 150.0},
      {"00012", 12.0},
      {"-0.0", -0.0},
      {" \t\n\v\f\r7.25 \n", 7.25},
      {"\xc2\xa0" "3\xe3\x80\x80", 3.0},     // U+00A0, U+3000
      {"\xc2\x85" "3\xe2\x80\xa9", 3.0},     // U+0085, U+2029
      {"\xd9\xa1\xd9\xa2.5", 12.5},          // Arabic-Indic digits
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0.0},
      {"1e99999999999999999999", kInf},
      {"0e99999999999999999999", 0.0},
      {"1.7976931348623159e308", kInf},
      {"2.4703282292062328e-324", 5e-324},  // just above half the smallest subnormal
      {"0.1000000000000000055511151231257827021181583404541015625000000000001", 0.1},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"+iNfInItY", kInf},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"--1", std::nullopt},
      {"1 2", std::nullopt},
      {"1.5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
      {"infinit", std::nullopt},
      {"1_000", std::nullopt},  // underscores only when allowed
      {"\x1c" "3", std::nullopt},  // float() does not strip U+001C..U+001F
      {"3\x1f", std::nullopt},
      {"\xe2\x80\x8b" "3", std::nullopt},  // U+200B is not white space
      {"3\xff", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto got = parse_float_text(row.text);
    // ASSERT rather than EXPECT, because the comparison below reads both optionals and may do so
    // only when they agree on having a value.
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (got) {
      // Through repr, so that "-0.0" losing its sign would fail.
      EXPECT_EQ(repr(*got), repr(*row.expected));
    }
  }
  const auto nan = parse_float_text(" -NaN ");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(PyFloatText, FloatOptions) {
  const NumberTextOptions underscores{.allow_underscores = true};
  // An underscore is accepted only between two digits, in the whole part, the fraction and the
  // exponent alike. This text reads as 1000.25 times 10^10; the refused ones below put the
  // underscore at an edge, beside a point, an e or a sign, or double it.
  EXPECT_EQ(parse_float_text("1_000.2_5e1_0", underscores), 1000.25e10);
  for (const char* bad : {"_1", "1_", "1__0", "1_.5", "1._5", "1e_5", "1.5_", "+_1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_float_text(bad, underscores), std::nullopt);
  }
  const NumberTextOptions no_special{.allow_special = false};
  EXPECT_EQ(parse_float_text("inf", no_special), std::nullopt);
  EXPECT_EQ(parse_float_text("nan", no_special), std::nullopt);
  // The option refuses the words only: digits that overflow still give infinity, so callers that
  // need a finite number have to check the result as well.
  EXPECT_EQ(parse_float_text("1e400", no_special), kInf);
  const NumberTextOptions no_strip{.strip_whitespace = false};
  EXPECT_EQ(parse_float_text(" 1", no_strip), std::nullopt);
  EXPECT_EQ(parse_float_text("1", no_strip), 1.0);
}

// Only whole decimal numbers within the signed 64-bit range give a value; there is no clamping at
// the ends. Size is judged by value and not by length, so 27 characters of zeros ending in 1 are
// still 1. The minimum has a magnitude one above the maximum, so reading the digits as a positive
// signed number and negating afterwards would lose it.
TEST(PyFloatText, ParsesIntTextAsPythonInt) {
  struct Row {
    const char* text;
    bool underscores;
    std::optional<std::int64_t> expected;
  };
  const Row rows[] = {
      {"0", false, 0},
      {"-0", false, 0},
      {"+42", false, 42},
      {" 007 ", false, 7},
      {"\xc2\xa0-12\n", false, -12},
      {"\xd9\xa4\xd9\xa2", false, 42},  // Arabic-Indic digits
      {"9223372036854775807", false, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", false, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", false, std::nullopt},
      {"-9223372036854775809", false, std::nullopt},
      {"99999999999999999999999", false, std::nullopt},
      {"000000000000000000000000001", false, 1},
      {"1_000", true, 1000},
      {"1_000", false, std::nullopt},
      {"_1", true, std::nullopt},
      {"1_", true, std::nullopt},
      {"1__0", true, std::nullopt},
      {"", false, std::nullopt},
      {"-", false, std::nullopt},
      {"1.0", false, std::nullopt},
      {"1e3", false, std::nullopt},
      {"0x1f", false, std::nullopt},
      {"12a", false, std::nullopt},
      {"1 2", false, std::nullopt},
      {"\x1c" "1", false, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // Only the underscore option is set by the row; the others keep their defaults, which is why
    // the padded " 007 " is accepted.
    EXPECT_EQ(parse_int_text(row.text, {.allow_underscores = row.underscores}), row.expected);
  }
}

}  // namespace
}  // namespace flyvane_v2::pyfloat
