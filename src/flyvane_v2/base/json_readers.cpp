/*
 * Reads a JSON scalar as a double, an integer or a truth under rules the caller picks, and returns
 * an empty optional for whatever the rule does not accept. number does the basic conversion by
 * stored type, finite drops infinities and NaN from it, and the ratio and most truth readers build
 * on finite. integer has its own dispatch, which sends values through from_integer when they are
 * already whole 64-bit numbers and through from_double when they come as doubles. Word readers
 * strip the text and compare it without regard to ASCII case.
 */
#include "flyvane_v2/base/json_readers.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::json_readers {
namespace {

// The value of a JSON scalar whose type is already known, read where it is stored:
// get<T>() would test the type again, out of line, on every read.
template <class T>
[[nodiscard]] T stored_scalar(const Json& value) noexcept {
  // T must match the stored type: get_ptr gives null on a mismatch and the result is dereferenced
  // untested, so callers check the type first.
  return *value.get_ptr<const T*>();
}

constexpr pyfloat::NumberTextOptions kDecimalText{
    .allow_underscores = false, .allow_special = true, .strip_whitespace = true};
constexpr pyfloat::NumberTextOptions kPythonFloatText{
    .allow_underscores = true, .allow_special = true, .strip_whitespace = true};
// For text py_strip has already trimmed; white space still present is then not forgiven a second
// time.
constexpr pyfloat::NumberTextOptions kUnstrippedPythonFloatText{
    .allow_underscores = true, .allow_special = true, .strip_whitespace = false};

// Text is refused outright under not_numbers. The other rules allow special values, so a result
// need not be finite.
std::optional<double> text_number(const std::string& text, NumberText rule) {
  switch (rule) {
    case NumberText::decimal:
      return pyfloat::parse_float_text(text, kDecimalText);
    case NumberText::python_float:
      return pyfloat::parse_float_text(text, kPythonFloatText);
    case NumberText::not_numbers:
      break;
  }
  return std::nullopt;
}

bool ascii_space(char c) noexcept {
  // The range test has to come first: a byte of a multi-byte character is not a character by
  // itself, and a negative char would widen to a huge code point.
  return static_cast<unsigned char>(c) < 0x80 && text::is_py_whitespace(static_cast<char32_t>(c));
}


// `text` after Python's str.strip(); `storage` holds the result only when a non-ASCII
// character sits at an edge.
std::string_view py_strip(std::string_view text, std::string& storage) {
  // Trims ASCII white space by moving two indices, without allocating. The result points into
  // `text` or into `storage`, so both must outlive it.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && ascii_space(text[begin])) ++begin;
  while (end > begin && ascii_space(text[end - 1])) --end;
  std::string_view stripped = text.substr(begin, end - begin);
  // The emptiness test guards front and back. A non-ASCII letter at an edge also takes the slow
  // path and comes back unchanged.
  if (!stripped.empty() &&
      (static_cast<unsigned char>(stripped.front()) >= 0x80 || static_cast<unsigned char>(stripped.back()) >= 0x80)) {
    // Unicode white space (U+00A0, U+3000, ...) may sit at an edge: the rare full strip.
    storage = text::strip(stripped);
    stripped = storage;
  }
  return stripped;
}

// 1 for a true word, 0 for a false word, -1 for anything else; `text` is stripped first.
int word_truth(std::string_view text, std::initializer_list<std::string_view> true_words,
               std::initializer_list<std::string_view> false_words) {
  std::string storage;
  // Text that is empty after stripping matches none of the callers' words and ends as -1.
  const std::string_view word = py_strip(text, storage);
  for (const std::string_view w : true_words) {
    if (text::ascii_iequals(word, w)) return 1;
  }
  for (const std::string_view w : false_words) {
    if (text::ascii_iequals(word, w)) return 0;
  }
  return -1;
}

constexpr double kTwoTo63 = 9223372036854775808.0;  // the first double above the int64 maximum

std::optional<std::int64_t> from_double(double value, const IntegerRule& rule) {
  if (!std::isfinite(value)) return std::nullopt;
  // Tested before the fraction is dropped, so -0.4 is refused although it would truncate to 0.
  // Negative zero is not below 0.0 and passes as 0.
  if (rule.negatives == Negatives::refused && value < 0.0) return std::nullopt;
  // nearbyint rounds halfway to even in the default rounding mode.
  const double whole = rule.floats == Floats::rounded ? std::nearbyint(value) : std::trunc(value);
  // Every other setting takes whole values only. That includes not_integers, which arrives here
  // just for text and for integers read as doubles: the text 12.0 gives 12 and 12.5 gives nothing.
  if (rule.floats != Floats::truncated && rule.floats != Floats::rounded && whole != value) return std::nullopt;
  // -2^63 is exact and in range; 2^63 is the first double beyond it.
  if (whole >= kTwoTo63 || whole < -kTwoTo63) {
    // Out of range is either refused or clamped to the nearer limit. The cast below must not see
    // such a value, since converting it would be undefined.
    if (rule.out_of_range == OutOfRange::refused) return std::nullopt;
    return whole > 0.0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(whole);
}

std::optional<std::int64_t> from_integer(std::int64_t value, const IntegerRule& rule) {
  if (rule.negatives == Negatives::refused && value < 0) return std::nullopt;
  return value;
}

// Maps word_truth's three answers to an optional, with -1 becoming empty.
std::optional<bool> from_truth(int truth) {
  if (truth < 0) return std::nullopt;
  return truth == 1;
}

}  // namespace

// Integers beyond 2^53 may lose their last digits in the conversion. The result can be infinite or
// NaN, so callers that compute with it usually want finite.
std::optional<double> number(const Json& value, NumberRule rule) {
  switch (value.type()) {
    case Json::value_t::boolean:
      if (rule.booleans == Booleans::not_numbers) return std::nullopt;
      return stored_scalar<Json::boolean_t>(value) ? 1.0 : 0.0;
    case Json::value_t::number_integer:
      return static_cast<double>(stored_scalar<Json::number_integer_t>(value));
    case Json::value_t::number_unsigned:
      return static_cast<double>(stored_scalar<Json::number_unsigned_t>(value));
    case Json::value_t::number_float:
      return stored_scalar<Json::number_float_t>(value);
    case Json::value_t::string:
      return text_number(value.get_ref<const std::string&>(), rule.text);
    default:
      return std::nullopt;  // null, lists, mappings, binary
  }
}

std::optional<double> finite(const Json& value, NumberRule rule) {
  const std::optional<double> read = number(value, rule);
  if (!read || !std::isfinite(*read)) return std::nullopt;
  return read;
}

std::optional<double> unit_ratio(const Json& value, NumberRule rule) { return within_unit(finite(value, rule)); }

std::optional<double> percent_as_ratio(const Json& value, NumberRule rule) {
  const std::optional<double> percent = finite(value, rule);
  // Both ends are accepted: 0 gives 0.0, 42.5 gives 0.425 and 100 gives 1.0. A value such as 0.5
  // is still a percentage and gives 0.005.
  if (!percent || *percent < 0.0 || *percent > 100.0) return std::nullopt;
  return *percent / 100.0;
}

std::optional<std::int64_t> integer(const Json& value, IntegerRule rule) {
  switch (value.type()) {
    case Json::value_t::boolean:
      if (rule.booleans == Booleans::not_numbers) return std::nullopt;
      return stored_scalar<Json::boolean_t>(value) ? 1 : 0;
    case Json::value_t::number_integer: {
      const auto number = stored_scalar<Json::number_integer_t>(value);
      // Going through a double rounds large values as a double would: 9007199254740993 becomes
      // 9007199254740992, and the int64 maximum becomes 2^63, which from_double treats as out of
      // range.
      if (rule.integers == Integers::as_doubles) return from_double(static_cast<double>(number), rule);
      return from_integer(number, rule);
    }
    case Json::value_t::number_unsigned: {
      const auto number = stored_scalar<Json::number_unsigned_t>(value);
      if (rule.integers == Integers::as_doubles) return from_double(static_cast<double>(number), rule);
      constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
      // No sign check is needed for an unsigned value; only the upper limit can be passed, and
      // then the rule chooses between refusing and clamping to the maximum.
      if (number <= static_cast<std::uint64_t>(kMax)) return static_cast<std::int64_t>(number);
      if (rule.out_of_range == OutOfRange::refused) return std::nullopt;
      return kMax;
    }
    case Json::value_t::number_float:
      if (rule.floats == Floats::not_integers) return std::nullopt;
      return from_double(stored_scalar<Json::number_float_t>(value), rule);
    case Json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      switch (rule.text) {
        case IntegerText::integer: {
          // Text read as an integer skips from_double, so the rule's settings for fractions and
          // range have no effect on it; only the sign is checked.
          const std::optional<std::int64_t> number = pyfloat::parse_int_text(text);
          return number ? from_integer(*number, rule) : std::nullopt;
        }
        case IntegerText::decimal:
        case IntegerText::python_float: {
          const NumberText as_number =
              rule.text == IntegerText::decimal ? NumberText::decimal : NumberText::python_float;
          const std::optional<double> number = text_number(text, as_number);
          return number ? from_double(*number, rule) : std::nullopt;
        }
        case IntegerText::stripped_python_float: {
          std::string storage;
          // `storage` is declared outside the call because the stripped view may point into it
          // while the number is parsed.
          const std::optional<double> number = pyfloat::parse_float_text(py_strip(text, storage), kUnstrippedPythonFloatText);
          return number ? from_double(*number, rule) : std::nullopt;
        }
        case IntegerText::not_integers:
          break;
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;  // null, lists, mappings, binary
  }
}

// JSON numbers are not accepted here: the number 1 gives nothing, while the text 1 gives true.
std::optional<bool> boolean_or_word(const Json& value) {
  if (value.is_boolean()) return stored_scalar<Json::boolean_t>(value);
  if (!value.is_string()) return std::nullopt;
  return from_truth(
      word_truth(value.get_ref<const std::string&>(), {"1", "true", "yes", "on"}, {"0", "false", "no", "off"}));
}

std::optional<bool> boolean_nonzero_or_word(const Json& value) {
  // The dereference is sound because number returns a value for every numeric type, whatever the
  // rule says. Text goes to the words alone, so the text 2 gives nothing.
  if (value.is_number()) return *number(value, kNumbersOnly) != 0.0;  // NaN != 0.0
  return boolean_or_word(value);
}

std::optional<bool> boolean_finite_nonzero_or_word(const Json& value) {
  if (value.is_boolean()) return stored_scalar<Json::boolean_t>(value);
  // Text the rule reads as a finite number is settled here, before the words are tried. A number
  // that is infinite or NaN falls through and gives nothing.
  if (const std::optional<double> read = finite(value, kNumbersBooleansOrDecimalText)) return *read != 0.0;
  if (!value.is_string()) return std::nullopt;
  return from_truth(word_truth(value.get_ref<const std::string&>(), {"yes", "true", "on"}, {"false", "off", "no"}));
}

std::optional<bool> boolean_at_least_half(const Json& value) {
  if (value.is_boolean()) return stored_scalar<Json::boolean_t>(value);
  const std::optional<double> read = finite(value, kNumbersOrText);
  if (!read) return std::nullopt;
  // 0.5 itself counts as true; anything below it, negatives included, is false.
  return *read >= 0.5;
}

std::optional<bool> boolean_zero_or_one(const Json& value, NumberRule rule) {
  if (value.is_boolean()) return stored_scalar<Json::boolean_t>(value);
  const std::optional<double> read = finite(value, rule);
  if (read && *read == 0.0) return false;
  if (read && *read == 1.0) return true;
  return std::nullopt;
}

}  // namespace flyvane_v2::json_readers
