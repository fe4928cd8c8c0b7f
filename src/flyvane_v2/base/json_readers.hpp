// Readers that turn one decoded JSON value into a typed optional value: a number, a
// ratio or a flag. Modules disagree on what counts as a number, so every reader names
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
