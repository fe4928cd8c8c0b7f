/*
 * Checks how JSON values are read as optional doubles, 64-bit integers and flags, where an empty
 * optional means the value was refused. Most checks are table driven: a row holds one JSON value
 * and the result expected from a rule or reader, and the loop below the table calls the reader and
 * compares. For doubles and integers, a list of rules fixes the column order, and the expected
 * array in a row is matched to that list by position alone. Failures carry the row's name, so a
 * broken cell can be found without a debugger.
 */
#include "flyvane_v2/base/json_readers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "flyvane_v2/base/json.hpp"

#include "support/numbers.hpp"

namespace flyvane_v2::json_readers {
namespace {

using N = std::optional<double>;
using B = std::optional<bool>;
// Compares equal to an empty optional of any value type, so one short name marks a refusal in the
// double, integer and flag tables alike.
constexpr std::nullopt_t no = std::nullopt;
using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

// The columns of the number table, in this order.
constexpr std::array<std::pair<const char*, NumberRule>, 5> kRules{{
    {"numbers only", kNumbersOnly},
    {"numbers or text", kNumbersOrText},
    {"numbers or booleans", kNumbersOrBooleans},
    {"numbers, booleans or decimal text", kNumbersBooleansOrDecimalText},
    {"numbers, booleans or Python text", kNumbersBooleansOrPythonText},
}};

// Unlike number() in the next test, finite() also refuses what reads as NaN or infinity, so text
// 1e400 is empty here even under the text rules.
TEST(JsonReaders, FiniteNumberUnderEachRule) {
  struct Row {
    const char* name;
    Json value;
    // Takes its size from kRules, so a new rule widens every row. A row left one value short still
    // compiles, and the missing last cell becomes an empty optional, that is, an expected refusal.
    std::array<N, kRules.size()> expected;
  };
  // The underscore rows separate the text rules: 1_0 reads as 10 in the second and last columns
  // but is refused as decimal text, and 1__0 is refused by all five. The unsigned row is 2^63, one
  // past the int64 maximum yet exactly a double, so the hex literals can be compared without
  // tolerance.
  const Row rows[] = {
      {"true", true, {no, no, 1.0, 1.0, 1.0}},
      {"false", false, {no, no, 0.0, 0.0, 0.0}},
      {"integer 1", 1, {1.0, 1.0, 1.0, 1.0, 1.0}},
      {"unsigned beyond int64", Json(std::uint64_t{1} << 63), {0x1p63, 0x1p63, 0x1p63, 0x1p63, 0x1p63}},
      {"text 1", "1", {no, 1.0, no, 1.0, 1.0}},
      {"text with blanks", " -2.5e1\t", {no, -25.0, no, -25.0, -25.0}},
      {"text 1_0", "1_0", {no, 10.0, no, no, 10.0}},
      {"text 1__0", "1__0", {no, no, no, no, no}},
      {"text nan", "nan", {no, no, no, no, no}},
      {"text 1e400", "1e400", {no, no, no, no, no}},
      {"NaN number", kNaN, {no, no, no, no, no}},
      {"infinite number", -kInf, {no, no, no, no, no}},
      {"-0.5", -0.5, {-0.5, -0.5, -0.5, -0.5, -0.5}},
      {"1.5", 1.5, {1.5, 1.5, 1.5, 1.5, 1.5}},
      {"null", nullptr, {no, no, no, no, no}},
      {"empty text", "", {no, no, no, no, no}},
      {"hex text", "0x10", {no, no, no, no, no}},
      {"object", Json::object({{"a", 1}}), {no, no, no, no, no}},
      {"list", Json::array({1}), {no, no, no, no, no}},
  };
  for (const Row& row : rows) {
    for (std::size_t r = 0; r < kRules.size(); ++r) {
      SCOPED_TRACE(std::string(row.name) + " / " + kRules[r].first);
      // Comparing optionals checks presence and value together, so a refusal and a read of 0.0
      // stay distinct.
      EXPECT_EQ(finite(row.value, kRules[r].second), row.expected[r]);
    }
  }
  // The pointer form reads nullptr as absent under every rule.
  for (const auto& [name, rule] : kRules) EXPECT_EQ(finite(static_cast<const Json*>(nullptr), rule), no) << name;
}

// Whether the rule reads the kind of value decides the result here, not whether the result is
// finite: text nan gives NaN under a text rule and nothing under numbers or booleans.
TEST(JsonReaders, NumberLetsNonFiniteThroughWhereTheRuleReadsTheValue) {
  struct Row {
    const char* name;
    Json value;
    NumberRule rule;
    N expected;  // NaN compares by isnan
  };
  const Row rows[] = {
      {"text nan under a text rule", " NaN ", kNumbersOrText, kNaN},
      {"text -inf under a text rule", "-Infinity", kNumbersBooleansOrDecimalText, -kInf},
      {"text 1e400 is infinity", "1e400", kNumbersBooleansOrPythonText, kInf},
      {"text nan without text", "nan", kNumbersOrBooleans, no},
      {"NaN number", kNaN, kNumbersOnly, kNaN},
      {"true without booleans", true, kNumbersOrText, no},
      {"list", Json::array(), kNumbersBooleansOrPythonText, no},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const N got = number(row.value, row.rule);
    // Stops the test on a mismatch, which the dereferences below depend on: once this holds, a
    // present result means row.expected is present too.
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    // NaN is unequal to itself, so comparing the optionals directly would fail even when both hold
    // NaN.
    if (got && std::isnan(*row.expected)) {
      EXPECT_TRUE(std::isnan(*got));
    } else if (got) {
      // Plain equality also tells the infinities apart, so a lost minus sign in -Infinity would
      // show.
      EXPECT_EQ(*got, *row.expected);
    }
  }
}

// A value outside the range gives no result instead of the nearest bound: 1.5 as a unit ratio is
// empty, not 1.0.
TEST(JsonReaders, RatiosAreNeverClamped) {
  struct Row {
    const char* name;
    Json value;
    NumberRule rule;
    N unit;
    N percent;
  };
  // The same number means different things to the two readers: 50 is too large for a unit ratio
  // but is 0.5 as a percent, and 1.0 gives 1.0 and 0.01. Both ends are included, so 100 gives 1.0
  // while 100.5 is refused. The results are compared exactly; one correctly rounded division by
  // 100 gives the same double as the literals 0.01 and 0.015.
  const Row rows[] = {
      {"-0.5", -0.5, kNumbersOnly, no, no},
      {"0.0", 0.0, kNumbersOnly, 0.0, 0.0},
      {"1.0", 1.0, kNumbersOnly, 1.0, 0.01},
      {"1.5", 1.5, kNumbersOnly, no, 0.015},
      {"50", 50, kNumbersOnly, no, 0.5},
      {"100", 100, kNumbersOnly, no, 1.0},
      {"100.5", 100.5, kNumbersOnly, no, no},
      {"true, booleans read", true, kNumbersOrBooleans, 1.0, 0.01},
      {"true, booleans refused", true, kNumbersOnly, no, no},
      {"text 50 with text", "50", kNumbersOrText, no, 0.5},
      {"text 50 without text", "50", kNumbersOnly, no, no},
      {"text nan", "nan", kNumbersOrText, no, no},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(unit_ratio(row.value, row.rule), row.unit);
    EXPECT_EQ(percent_as_ratio(row.value, row.rule), row.percent);
  }
  // Negative zero is not below zero, so it is in range. The comparison cannot see the sign of the
  // zero that comes back.
  EXPECT_EQ(within_unit(std::optional<double>(-0.0)), -0.0);
  // The upper bound has no tolerance for rounding error.
  EXPECT_EQ(within_unit(std::optional<double>(1.0000001)), no);
  EXPECT_EQ(within_unit(std::optional<double>(kNaN)), no);
  EXPECT_EQ(finite_or_none(kInf), no);
  EXPECT_EQ(finite_or_none(std::optional<double>(kNaN)), no);
  // Only finiteness matters to this helper, so a negative number passes where within_unit would
  // refuse it.
  EXPECT_EQ(finite_or_none(-2.0), -2.0);
}

TEST(JsonReaders, IntegerUnderEachRule) {
  using I = std::optional<std::int64_t>;
  constexpr std::array<std::pair<const char*, IntegerRule>, 12> kIntegerRules{{
      {"truncated double or decimal text", kTruncatedDoubleOrDecimalText},
      {"truncated or Python text", kTruncatedOrPythonText},
      {"saturated, truncated or decimal text", kSaturatedTruncatedOrDecimalText},
      {"saturated, truncated or integer text", kSaturatedTruncatedOrIntegerText},
      {"truncated or integer text", kTruncatedOrIntegerText},
      {"whole double or Python text", kWholeDoubleOrPythonText},
      {"whole double, booleans or decimal text", kWholeDoubleBooleansOrDecimalText},
      {"non-negative whole double, booleans or decimal text", kNonNegativeWholeDoubleBooleansOrDecimalText},
      {"non-negative whole numbers", kNonNegativeWholeNumbers},
      {"non-negative whole numbers or integer text", kNonNegativeWholeNumbersOrIntegerText},
      {"non-negative integers only", kNonNegativeIntegersOnly},
      {"non-negative rounded double or stripped Python text", kNonNegativeRoundedDoubleOrStrippedPythonText},
  }};
  // As a double this maximum rounds up to 2^63, which no longer fits int64. That is why the
  // columns that go through a double refuse it, while those that keep integers return it
  // unchanged.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Above 2^53 a double cannot hold every integer: 2^53 + 1 becomes 2^53. The row built on it
  // shows which rules convert an integer through a double.
  constexpr std::int64_t k2p53 = std::int64_t{1} << 53;
  struct Row {
    const char* name;
    // Json keeps 17 and 17.0 apart as integer and float, and the integers-only rule accepts just
    // the first.
    Json value;
    std::array<I, kIntegerRules.size()> expected;
  };
  // For 17.5, truncating rules give 17, whole-number rules refuse, and the rounding rule gives 18;
  // 16.5 rounds to 16, the even neighbour. The rounding rule refuses -0.4 although it would round
  // to zero, so the sign counts before rounding, yet -0.0 passes. Saturation turns 2^63 into the
  // maximum but does not apply to infinity. The U+001C literal is split in two because a hex
  // escape would otherwise swallow the digits 17.
  const Row rows[] = {
      {"true", true, {1, 1, 1, 1, 1, no, 1, 1, no, no, no, 1}},
      {"false", false, {0, 0, 0, 0, 0, no, 0, 0, no, no, no, 0}},
      {"17", 17, {17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17}},
      {"17.0", 17.0, {17, 17, 17, 17, 17, 17, 17, 17, 17, 17, no, 17}},
      {"17.5", 17.5, {17, 17, 17, 17, 17, no, no, no, no, no, no, 18}},
      {"-17.5", -17.5, {-17, -17, -17, -17, -17, no, no, no, no, no, no, no}},
      {"16.5", 16.5, {16, 16, 16, 16, 16, no, no, no, no, no, no, 16}},
      {"-0.4", -0.4, {0, 0, 0, 0, 0, no, no, no, no, no, no, no}},
      {"-3", -3, {-3, -3, -3, -3, -3, -3, -3, no, no, no, no, no}},
      {"-0.0", -0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, no, 0}},
      {"2^53 + 1",
       k2p53 + 1,
       {k2p53, k2p53 + 1, k2p53 + 1, k2p53 + 1, k2p53 + 1, k2p53, k2p53, k2p53, k2p53 + 1, k2p53 + 1, k2p53 + 1, k2p53}},
      {"int64 maximum", kMax, {no, kMax, kMax, kMax, kMax, no, no, no, kMax, kMax, kMax, kMax}},
      {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), {no, no, kMax, kMax, no, no, no, no, no, no, no, kMax}},
      {"2^63 as float", 0x1p63, {no, no, kMax, kMax, no, no, no, no, no, no, no, kMax}},
      {"-2^63 as float", -0x1p63, {kMin, kMin, kMin, kMin, kMin, kMin, kMin, no, no, no, no, no}},
      {"NaN", kNaN, {no, no, no, no, no, no, no, no, no, no, no, no}},
      {"infinity", kInf, {no, no, no, no, no, no, no, no, no, no, no, no}},
      {"text 1e400", "1e400", {no, no, no, no, no, no, no, no, no, no, no, no}},
      {"text -1e30", "-1e30", {no, no, kMin, no, no, no, no, no, no, no, no, no}},
      {"text beyond int64", "99999999999999999999", {no, no, kMax, no, no, no, no, no, no, no, no, kMax}},
      {"text 17", "17", {17, 17, 17, 17, 17, 17, 17, 17, no, 17, no, 17}},
      {"text with blanks", " -3\t", {-3, -3, -3, -3, -3, -3, -3, no, no, no, no, no}},
      {"text 17.0", "17.0", {17, 17, 17, no, no, 17, 17, 17, no, no, no, 17}},
      {"text 17.5", "17.5", {17, 17, 17, no, no, no, no, no, no, no, no, 18}},
      {"text after U+001C", "\x1c" "17", {no, no, no, no, no, no, no, no, no, no, no, 17}},
      {"text 1_7", "1_7", {no, 17, no, no, no, 17, no, no, no, no, no, 17}},
      {"text nan", "nan", {no, no, no, no, no, no, no, no, no, no, no, no}},
      {"null", nullptr, {no, no, no, no, no, no, no, no, no, no, no, no}},
      {"empty text", "", {no, no, no, no, no, no, no, no, no, no, no, no}},
      {"object", Json::object({{"a", 17}}), {no, no, no, no, no, no, no, no, no, no, no, no}},
      {"list", Json::array({17}), {no, no, no, no, no, no, no, no, no, no, no, no}},
  };
  for (const Row& row : rows) {
    for (std::size_t r = 0; r < kIntegerRules.size(); ++r) {
      SCOPED_TRACE(std::string(row.name) + " / " + kIntegerRules[r].first);
      EXPECT_EQ(integer(row.value, kIntegerRules[r].second), row.expected[r]);
    }
  }
  for (const auto& [name, rule] : kIntegerRules) {
    // The cast selects the pointer form; a bare nullptr can also become a JSON null, which the
    // table already covers.
    EXPECT_EQ(integer(static_cast<const Json*>(nullptr), rule), no) << name;
  }
}

TEST(JsonReaders, FlagsUnderEachRule) {
  struct Row {
    const char* name;
    Json value;
    // Numbers are refused even when they are 0 or 1, while the texts 0 and 1 count as words.
    B word;       // boolean_or_word
    // Any nonzero number is true, NaN included, but text must be a known word: 2 and 0.0 as text
    // are refused.
    B nonzero;    // boolean_nonzero_or_word
    // Differs from the previous reader in refusing NaN and in reading decimal text, so text 2 is
    // true and text 0.0 is false.
    B finite_nz;  // boolean_finite_nonzero_or_word
    // The threshold is included, so 0.5 is true and -0.5 false. Words such as On are refused, but
    // text 1_0 reads as 10 and is true.
    B half;       // boolean_at_least_half
    B zero_one;   // boolean_zero_or_one, numbers only
  };
  // The fields are named because five neighbouring flags share one type and a swapped pair would
  // still compile. The word rows show that letter case and surrounding blanks, Unicode ones
  // included, do not matter.
  const Row rows[] = {
      {.name = "true", .value = true, .word = true, .nonzero = true, .finite_nz = true, .half = true, .zero_one = true},
      {.name = "false",
       .value = false,
       .word = false,
       .nonzero = false,
       .finite_nz = false,
       .half = false,
       .zero_one = false},
      {.name = "integer 1", .value = 1, .word = no, .nonzero = true, .finite_nz = true, .half = true, .zero_one = true},
      {.name = "text 1", .value = "1", .word = true, .nonzero = true, .finite_nz = true, .half = true, .zero_one = no},
      {.name = "text 1_0", .value = "1_0", .word = no, .nonzero = no, .finite_nz = no, .half = true, .zero_one = no},
      {.name = "text nan", .value = "nan", .word = no, .nonzero = no, .finite_nz = no, .half = no, .zero_one = no},
      {.name = "text 1e400", .value = "1e400", .word = no, .nonzero = no, .finite_nz = no, .half = no, .zero_one = no},
      {.name = "-0.5", .value = -0.5, .word = no, .nonzero = true, .finite_nz = true, .half = false, .zero_one = no},
      {.name = "-0.0",
       .value = -0.0,
       .word = no,
       .nonzero = false,
       .finite_nz = false,
       .half = false,
       .zero_one = false},
      {.name = "0.5", .value = 0.5, .word = no, .nonzero = true, .finite_nz = true, .half = true, .zero_one = no},
      {.name = "1.5", .value = 1.5, .word = no, .nonzero = true, .finite_nz = true, .half = true, .zero_one = no},
      {.name = "NaN number", .value = kNaN, .word = no, .nonzero = true, .finite_nz = no, .half = no, .zero_one = no},
      {.name = "null", .value = nullptr, .word = no, .nonzero = no, .finite_nz = no, .half = no, .zero_one = no},
      {.name = "empty text", .value = "", .word = no, .nonzero = no, .finite_nz = no, .half = no, .zero_one = no},
      {.name = "object",
       .value = Json::object(),
       .word = no,
       .nonzero = no,
       .finite_nz = no,
       .half = no,
       .zero_one = no},
      {.name = "text On with blanks",
       .value = " On\n",
       .word = true,
       .nonzero = true,
       .finite_nz = true,
       .half = no,
       .zero_one = no},
      {.name = "text yes in Unicode blanks",
       .value = "\u00a0YES\u3000",
       .word = true,
       .nonzero = true,
       .finite_nz = true,
       .half = no,
       .zero_one = no},
      {.name = "text off",
       .value = "OFF",
       .word = false,
       .nonzero = false,
       .finite_nz = false,
       .half = no,
       .zero_one = no},
      {.name = "text 2", .value = "2", .word = no, .nonzero = no, .finite_nz = true, .half = true, .zero_one = no},
      {.name = "text 0.0",
       .value = "0.0",
       .word = no,
       .nonzero = no,
       .finite_nz = false,
       .half = false,
       .zero_one = no},
      {.name = "text 0",
       .value = "0",
       .word = false,
       .nonzero = false,
       .finite_nz = false,
       .half = false,
       .zero_one = no},
      {.name = "text maybe", .value = "maybe", .word = no, .nonzero = no, .finite_nz = no, .half = no, .zero_one = no},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(boolean_or_word(row.value), row.word);
    EXPECT_EQ(boolean_nonzero_or_word(row.value), row.nonzero);
    EXPECT_EQ(boolean_finite_nonzero_or_word(row.value), row.finite_nz);
    EXPECT_EQ(boolean_at_least_half(row.value), row.half);
    // The rule is fixed to numbers only, so text 1 is refused in this column; true and false are
    // still accepted although the rule does not read booleans as numbers.
    EXPECT_EQ(boolean_zero_or_one(row.value, kNumbersOnly), row.zero_one);
  }
  // Under a text rule the texts 0 and 1 are flags too.
  EXPECT_EQ(boolean_zero_or_one(Json(" 1 "), kNumbersBooleansOrDecimalText), true);
  // A text rule widens what can be read, not what counts as a flag: 0.5 is read but is neither 0
  // nor 1.
  EXPECT_EQ(boolean_zero_or_one(Json("0.5"), kNumbersBooleansOrDecimalText), no);
}

}  // namespace
}  // namespace flyvane_v2::json_readers
