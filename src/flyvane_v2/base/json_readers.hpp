// Readers that turn one decoded JSON value into a typed optional value: a number, a
// ratio, a whole number or a flag. Modules disagree on what counts as a number, so every reader names
// its rule: whether a JSON boolean is the number 1 or 0, whether numeric text is read
// (and with Python's underscores between digits or not), whether NaN and the
// infinities pass, whether a ratio is clamped. A reader never throws on the value's
// content and allocates nothing for ASCII text; nullptr and JSON null are "absent".
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::json_readers {

// What a JSON boolean is to a number rule.
enum class Booleans : std::uint8_t {
  not_numbers,   // true and false read as no number
  one_and_zero,  // true reads 1.0, false 0.0
};

// What JSON text is to a number rule. Text rules strip Python's white space around the
// number and accept "nan", "inf" and "infinity" in any case with a sign (so "nan" reads
// as NaN, which only the finite readers then refuse); "1e400" reads as infinity.
enum class NumberText : std::uint8_t {
  not_numbers,   // "1" is no number
  decimal,       // plain or exponent notation: "1", " -2.5e3 "; "1_0" is no number
  python_float,  // as Python's float(): decimal plus single underscores between digits ("1_0")
};

struct NumberRule {
  Booleans booleans;
  NumberText text;
};

// JSON numbers only (integers and floats): booleans and numeric text are not numbers.
inline constexpr NumberRule kNumbersOnly{Booleans::not_numbers, NumberText::not_numbers};
// JSON numbers or text as Python's float() reads it; booleans are not numbers.
inline constexpr NumberRule kNumbersOrText{Booleans::not_numbers, NumberText::python_float};
// JSON numbers and booleans (as 1/0); text is never a number.
inline constexpr NumberRule kNumbersOrBooleans{Booleans::one_and_zero, NumberText::not_numbers};
// JSON numbers, booleans as 1/0 and decimal text without underscores.
inline constexpr NumberRule kNumbersBooleansOrDecimalText{Booleans::one_and_zero, NumberText::decimal};
// JSON numbers, booleans as 1/0 and text as Python's float() reads it (underscores too).
inline constexpr NumberRule kNumbersBooleansOrPythonText{Booleans::one_and_zero, NumberText::python_float};

// ---- numbers ----

// The double the rule reads, NaN and the infinities included; nullopt for absent, for
// kinds the rule refuses, for unreadable text and for lists and mappings.
[[nodiscard]] std::optional<double> number(const Json& value, NumberRule rule);
// number() with NaN and the infinities read as no number.
[[nodiscard]] std::optional<double> finite(const Json& value, NumberRule rule);
// A finite number from 0.0 to 1.0, both ends included; outside is no ratio (never clamped).
[[nodiscard]] std::optional<double> unit_ratio(const Json& value, NumberRule rule);
// A finite percentage from 0.0 to 100.0, both ends included, as a ratio (divided by 100
// after the range test); outside is no value (never clamped).
[[nodiscard]] std::optional<double> percent_as_ratio(const Json& value, NumberRule rule);

// A double that is not NaN or an infinity (arithmetic on absurd readings can overflow).
[[nodiscard]] inline std::optional<double> finite_or_none(double value) noexcept {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}
[[nodiscard]] inline std::optional<double> finite_or_none(const std::optional<double>& value) noexcept {
  return value ? finite_or_none(*value) : std::nullopt;
}
// 0.0..1.0 inclusive, never clamped.
[[nodiscard]] inline std::optional<double> within_unit(const std::optional<double>& value) noexcept {
  if (!value || !(*value >= 0.0 && *value <= 1.0)) return std::nullopt;
  return value;
}

// ---- whole numbers ----
// Modules disagree on whole numbers too: whether a boolean is 1 or 0, whether a JSON
// integer is taken exactly or as the double nearest to it, what becomes of a fraction,
// of a value beyond the int64 range, of a negative value, and which text is a number.

// How a JSON integer reads.
enum class Integers : std::uint8_t {
  exact,       // as it is; an unsigned one above the int64 maximum is beyond the range
  as_doubles,  // as the nearest double first: 2^53 + 1 reads 2^53, the int64 maximum 2^63
};

// What becomes of a double (a JSON float, or a number read from text).
enum class Floats : std::uint8_t {
  truncated,     // toward zero: 17.5 reads 17, -2.5 reads -2
  rounded,       // to the nearest, halfway to the even one: 16.5 reads 16, 17.5 reads 18
  whole_only,    // 17.0 reads 17; 17.5 is no whole number
  not_integers,  // a JSON float is no whole number, 17.0 included
};

// What JSON text is to a whole-number rule. Every text rule strips Python's white space.
enum class IntegerText : std::uint8_t {
  not_integers,  // "17" is no whole number
  integer,       // as Python's int(): a sign and digits ("17.0", "1_7" and "1e3" are not)
  decimal,       // read as NumberText::decimal does, then as a double
  python_float,  // read as NumberText::python_float does, then as a double
  // python_float after Python's str.strip(), which also takes U+001C..U+001F that
  // float() alone keeps
  stripped_python_float,
};

// What becomes of a value beyond the int64 range. Integer text beyond it is always refused.
enum class OutOfRange : std::uint8_t {
  refused,    // no whole number
  saturated,  // the range's nearer end
};

// Whether a value below zero is a whole number (-0.0 is not below zero and reads 0).
enum class Negatives : std::uint8_t {
  read,
  refused,
};

struct IntegerRule {
  Booleans booleans;
  Integers integers;
  Floats floats;
  IntegerText text;
  OutOfRange out_of_range;
  Negatives negatives;
};

// Every value read as a double (booleans as 1/0, decimal text) and truncated toward zero;
// beyond int64 is refused.
inline constexpr IntegerRule kTruncatedDoubleOrDecimalText{Booleans::one_and_zero, Integers::as_doubles,
                                                            Floats::truncated, IntegerText::decimal,
                                                            OutOfRange::refused, Negatives::read};
// Integers exact; booleans as 1/0, floats and Python float() text truncated toward zero;
// beyond int64 is refused.
inline constexpr IntegerRule kTruncatedOrPythonText{Booleans::one_and_zero, Integers::exact, Floats::truncated,
                                                    IntegerText::python_float, OutOfRange::refused,
                                                    Negatives::read};
// Integers exact; booleans as 1/0, floats and decimal text truncated toward zero; a
// finite value beyond int64 stands at the range's nearer end.
inline constexpr IntegerRule kSaturatedTruncatedOrDecimalText{Booleans::one_and_zero, Integers::exact,
                                                              Floats::truncated, IntegerText::decimal,
                                                              OutOfRange::saturated, Negatives::read};
// Integers exact; booleans as 1/0, floats truncated toward zero, integer text; a float
// beyond int64 stands at the range's nearer end.
inline constexpr IntegerRule kSaturatedTruncatedOrIntegerText{Booleans::one_and_zero, Integers::exact,
                                                              Floats::truncated, IntegerText::integer,
                                                              OutOfRange::saturated, Negatives::read};
// Integers exact; booleans as 1/0, floats truncated toward zero, integer text; beyond
// int64 is refused.
inline constexpr IntegerRule kTruncatedOrIntegerText{Booleans::one_and_zero, Integers::exact, Floats::truncated,
                                                     IntegerText::integer, OutOfRange::refused, Negatives::read};
// Every value read as a double (no booleans, Python float() text) that is whole and in
// the int64 range.
inline constexpr IntegerRule kWholeDoubleOrPythonText{Booleans::not_numbers, Integers::as_doubles,
                                                      Floats::whole_only, IntegerText::python_float,
                                                      OutOfRange::refused, Negatives::read};
// Every value read as a double (booleans as 1/0, decimal text) that is whole and in the
// int64 range.
inline constexpr IntegerRule kWholeDoubleBooleansOrDecimalText{Booleans::one_and_zero, Integers::as_doubles,
                                                               Floats::whole_only, IntegerText::decimal,
                                                               OutOfRange::refused, Negatives::read};
// kWholeDoubleBooleansOrDecimalText without negative values.
inline constexpr IntegerRule kNonNegativeWholeDoubleBooleansOrDecimalText{
    Booleans::one_and_zero, Integers::as_doubles, Floats::whole_only, IntegerText::decimal, OutOfRange::refused,
    Negatives::refused};
// Non-negative JSON integers and whole floats in the int64 range; no booleans, no text.
inline constexpr IntegerRule kNonNegativeWholeNumbers{Booleans::not_numbers, Integers::exact, Floats::whole_only,
                                                      IntegerText::not_integers, OutOfRange::refused,
                                                      Negatives::refused};
// kNonNegativeWholeNumbers or non-negative integer text.
inline constexpr IntegerRule kNonNegativeWholeNumbersOrIntegerText{Booleans::not_numbers, Integers::exact,
                                                                   Floats::whole_only, IntegerText::integer,
                                                                   OutOfRange::refused, Negatives::refused};
// A position: every value read as a double (booleans as 1/0, Python float() text after
// str.strip()), not below zero, rounded halfway to even; beyond int64 stands at the top.
inline constexpr IntegerRule kNonNegativeRoundedDoubleOrStrippedPythonText{
    Booleans::one_and_zero, Integers::as_doubles, Floats::rounded, IntegerText::stripped_python_float,
    OutOfRange::saturated, Negatives::refused};
// Non-negative JSON integers in the int64 range only: no floats, booleans or text.
inline constexpr IntegerRule kNonNegativeIntegersOnly{Booleans::not_numbers, Integers::exact, Floats::not_integers,
                                                      IntegerText::not_integers, OutOfRange::refused,
                                                      Negatives::refused};

// The whole number the rule reads; nullopt for absent, NaN and the infinities, kinds the
// rule refuses, unreadable text, and lists and mappings.
[[nodiscard]] std::optional<std::int64_t> integer(const Json& value, IntegerRule rule);

// ---- flags ----
// The flag words are ASCII and compared caseless after Python's strip(); no non-ASCII
// character lower-cases onto one of their letters, so this is Python's lower() exactly.

// A boolean as it is, or the words "1" "true" "yes" "on" / "0" "false" "no" "off";
// numbers are no flag.
[[nodiscard]] std::optional<bool> boolean_or_word(const Json& value);
// A boolean as it is; a JSON number is true unless it equals zero (NaN is true, as
// Python's bool() has it; -0.0 is false); text as boolean_or_word ("2" is no flag).
[[nodiscard]] std::optional<bool> boolean_nonzero_or_word(const Json& value);
// A boolean as it is; a finite number of kNumbersBooleansOrDecimalText is true unless
// it is 0.0 (the text "2" is true, "0.0" false); else the words "yes" "true" "on" /
// "no" "false" "off". NaN and the infinities, as numbers or text, are no flag.
[[nodiscard]] std::optional<bool> boolean_finite_nonzero_or_word(const Json& value);
// A boolean as it is; else a finite number of kNumbersOrText is true when at least 0.5.
[[nodiscard]] std::optional<bool> boolean_at_least_half(const Json& value);
// A boolean as it is; else a finite number of `rule` that is exactly 0.0 (false) or
// 1.0 (true); any other number, 0.5 or 2 for example, is no flag.
[[nodiscard]] std::optional<bool> boolean_zero_or_one(const Json& value, NumberRule rule);

// ---- the same readers on a value that may be absent (nullptr) ----

[[nodiscard]] inline std::optional<double> number(const Json* value, NumberRule rule) {
  return value == nullptr ? std::nullopt : number(*value, rule);
}
[[nodiscard]] inline std::optional<double> finite(const Json* value, NumberRule rule) {
  return value == nullptr ? std::nullopt : finite(*value, rule);
}
[[nodiscard]] inline std::optional<double> unit_ratio(const Json* value, NumberRule rule) {
  return value == nullptr ? std::nullopt : unit_ratio(*value, rule);
}
[[nodiscard]] inline std::optional<double> percent_as_ratio(const Json* value, NumberRule rule) {
  return value == nullptr ? std::nullopt : percent_as_ratio(*value, rule);
}
[[nodiscard]] inline std::optional<std::int64_t> integer(const Json* value, IntegerRule rule) {
  return value == nullptr ? std::nullopt : integer(*value, rule);
}
[[nodiscard]] inline std::optional<bool> boolean_or_word(const Json* value) {
  return value == nullptr ? std::nullopt : boolean_or_word(*value);
}
[[nodiscard]] inline std::optional<bool> boolean_nonzero_or_word(const Json* value) {
  return value == nullptr ? std::nullopt : boolean_nonzero_or_word(*value);
}
[[nodiscard]] inline std::optional<bool> boolean_finite_nonzero_or_word(const Json* value) {
  return value == nullptr ? std::nullopt : boolean_finite_nonzero_or_word(*value);
}
[[nodiscard]] inline std::optional<bool> boolean_at_least_half(const Json* value) {
  return value == nullptr ? std::nullopt : boolean_at_least_half(*value);
}
[[nodiscard]] inline std::optional<bool> boolean_zero_or_one(const Json* value, NumberRule rule) {
  return value == nullptr ? std::nullopt : boolean_zero_or_one(*value, rule);
}

}  // namespace flyvane_v2::json_readers
