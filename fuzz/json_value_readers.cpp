// The typed readers of one decoded JSON value (json_readers: number, finite, unit_ratio,
// percent_as_ratio, integer, the flag readers), which every adapter and loader runs over
// packet and file values. The input is one value (its kind, then its content) read under
// every combination of rules. A reader must not throw or invoke undefined behaviour on any
// double (NaN, the infinities, values past the int64 range), and the rules must keep their
// promises: a refused kind reads as nothing, a narrower rule never reads another number
// than a wider one, text reads as Python's float() or int() of it, a whole number lies
// where its float rule puts it, and flag words are Python's strip().lower() words.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"

namespace {

using flyvane_v2::Json;
namespace jr = flyvane_v2::json_readers;
namespace pyfloat = flyvane_v2::pyfloat;

// Prints the value as JSON text and aborts, which libFuzzer records as a crash with its input.
// Since it never returns, callers need no return after it.
[[noreturn]] void fail(const char* what, const Json& value, const std::string& detail = {}) {
  std::fprintf(stderr, "%s\n value: %s\n %s\n", what, flyvane_v2::pyjson::dumps(value).c_str(), detail.c_str());
  std::abort();
}

// Two NaN readings count as equal, because comparing the optionals directly would report a
// difference whenever both sides read NaN. 0.0 and -0.0 also count as equal, so the sign of a zero
// goes unchecked.
bool same(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return (std::isnan(*a) && std::isnan(*b)) || *a == *b;
}

// The first number drawn picks the kind and the rest of the input becomes its content. An
// exhausted provider yields the lowest value of a range, so an empty input tests null.
Json value_from(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: return Json(nullptr);
    case 1: return Json(in.ConsumeBool());
    case 2: return Json(in.ConsumeIntegral<std::int64_t>());
    case 3: return Json(in.ConsumeIntegral<std::uint64_t>());
    case 4: {
      // Any bit pattern: NaNs, infinities, subnormals, values past the int64 range.
      const auto bits = in.ConsumeIntegral<std::uint64_t>();
      double x = 0;
      // Copying the bits keeps this defined behaviour, which reading the integer through a double
      // pointer would not be.
      std::memcpy(&x, &bits, sizeof x);
      return Json(x);
    }
    case 5: {
      // A float's own text with the input's padding around it: numbers near the edges.
      const auto bits = in.ConsumeIntegral<std::uint64_t>();
      double x = 0;
      std::memcpy(&x, &bits, sizeof x);
      // Drawn into its own variable because the operands of + are evaluated in unspecified order,
      // and the call for the remaining bytes empties the provider.
      const std::string before = in.ConsumeRandomLengthString(8);
      return Json(before + pyfloat::repr(x) + in.ConsumeRemainingBytesAsString());
    }
    // Raw bytes as a string, which may be empty or not valid UTF-8.
    default: return Json(in.ConsumeRemainingBytesAsString());
  }
}

// The number the value stands for to the float rules: its own, or its text read as the rule says.
std::optional<double> expected_number(const Json& value, jr::NumberRule rule) {
  // Booleans are settled before the number kinds, and by the booleans rule alone: true gives 1.0
  // or nothing, whatever the text rule says.
  if (value.is_boolean()) {
    if (rule.booleans == jr::Booleans::not_numbers) return std::nullopt;
    return value.get<bool>() ? 1.0 : 0.0;
  }
  // Signed and unsigned values are fetched as their own type so that neither end of the range
  // wraps. The conversion rounds past 2^53: 9007199254740993 is expected as 9007199254740992.0.
  if (value.is_number_integer() && !value.is_number_unsigned()) return static_cast<double>(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  // NaN and the infinities pass through here; dropping them is the job of finite().
  if (value.is_number_float()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // Both text rules use the same parser. python_float also allows underscores, so "1_000" can read
  // as 1000.0 there.
  switch (rule.text) {
    case jr::NumberText::not_numbers: return std::nullopt;
    case jr::NumberText::decimal: return pyfloat::parse_float_text(text);
    case jr::NumberText::python_float: return pyfloat::parse_float_text(text, {.allow_underscores = true});
  }
  return std::nullopt;
}

// Tries all six number rules. number() is checked against expected_number(), and each later reader
// against the result before it, so the first message names the reader where the chain breaks.
void check_numbers(const Json& value) {
  for (const jr::Booleans booleans : {jr::Booleans::not_numbers, jr::Booleans::one_and_zero}) {
    for (const jr::NumberText text : {jr::NumberText::not_numbers, jr::NumberText::decimal, jr::NumberText::python_float}) {
      const jr::NumberRule rule{booleans, text};
      const std::optional<double> read = jr::number(value, rule);
      if (!same(read, expected_number(value, rule))) fail("number() differs from the rule", value);
      const std::optional<double> fin = jr::finite(value, rule);
      if (!same(fin, read && std::isfinite(*read) ? read : std::nullopt)) fail("finite() differs from number()", value);
      const std::optional<double> ratio = jr::unit_ratio(value, rule);
      // Both bounds are inclusive, and a value outside them must be dropped rather than clamped:
      // 1.0 stays 1.0, while 1.5 reads as nothing.
      if (!same(ratio, fin && *fin >= 0.0 && *fin <= 1.0 ? fin : std::nullopt)) fail("unit_ratio() is off", value);
      const std::optional<double> percent = jr::percent_as_ratio(value, rule);
      // The range is tested before the division: 50 gives 0.5, 100 gives 1.0 and 100.5 gives
      // nothing. The comparison is exact, so a reader that multiplied by 0.01 could fail on
      // rounding.
      if (!same(percent, fin && *fin >= 0.0 && *fin <= 100.0 ? std::optional<double>(*fin / 100.0) : std::nullopt)) {
        fail("percent_as_ratio() is off", value);
      }
      const std::optional<bool> zero_or_one = jr::boolean_zero_or_one(value, rule);
      // A real boolean is expected back even under a rule where booleans are not numbers, since it
      // does not pass through fin. Otherwise just 0 and 1 count: -0.0 reads as false, 2.0 as
      // nothing.
      const std::optional<bool> expected_flag =
          value.is_boolean() ? std::optional<bool>(value.get<bool>())
          : fin && (*fin == 0.0 || *fin == 1.0) ? std::optional<bool>(*fin == 1.0)
                                                : std::nullopt;
      if (zero_or_one != expected_flag) fail("boolean_zero_or_one() is off", value);
    }
  }
}

// The double a whole-number rule starts from: nullopt when the value is none to the rule.
std::optional<double> double_for(const Json& value, const jr::IntegerRule& rule) {
  // Integers get nothing here; check_integer() converts them itself after this call.
  if (value.is_number_float()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  switch (rule.text) {
    case jr::IntegerText::decimal: return pyfloat::parse_float_text(text);
    case jr::IntegerText::python_float: return pyfloat::parse_float_text(text, {.allow_underscores = true});
    case jr::IntegerText::stripped_python_float:
      // The text is stripped first and the parser's own stripping is switched off, so
      // text::strip() alone decides which surrounding characters are tolerated.
      return pyfloat::parse_float_text(flyvane_v2::text::strip(text), {.allow_underscores = true, .strip_whitespace = false});
    default: return std::nullopt;
  }
}

// Checks one value under one rule. Properties that hold for every kind come first; then each kind
// with an exact expectation is compared and returns, and what remains is judged through its
// double. The order matters, since the later steps assume the earlier kinds have left.
void check_integer(const Json& value, const jr::IntegerRule& rule) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::optional<std::int64_t> read = jr::integer(value, rule);
  if (read && rule.negatives == jr::Negatives::refused && *read < 0) fail("a refused negative was read", value);

  // The wider rule (negatives read, saturated) reads the same number wherever this one reads one.
  jr::IntegerRule wider = rule;
  wider.negatives = jr::Negatives::read;
  wider.out_of_range = jr::OutOfRange::saturated;
  const std::optional<std::int64_t> wide = jr::integer(value, wider);
  // This also fails when the wider rule reads nothing at all, because an empty optional differs
  // from a filled one.
  if (read && wide != read) fail("a narrower whole-number rule read another number", value);
  // With negatives allowed, the two rules differ at most in out_of_range, so a number that just
  // the wider one reads must have been saturated to a limit. A result equal to a limit is let
  // through, as it cannot be told from saturation. Where negatives are refused, the sign may
  // explain the gap, so nothing is concluded.
  if (!read && wide && rule.negatives == jr::Negatives::read && *wide != kMax && *wide != kMin) {
    fail("refused as out of range although inside it", value, std::to_string(*wide));
  }

  if (value.is_boolean()) {
    const bool taken = rule.booleans == jr::Booleans::one_and_zero;
    if (read != (taken ? std::optional<std::int64_t>(value.get<bool>() ? 1 : 0) : std::nullopt)) fail("a boolean misread", value);
    return;
  }
  // Exact integers must not pass through a double: 9007199254740993 has to keep its last digit,
  // which the as_doubles path would round away.
  if (value.is_number_integer() && !value.is_number_unsigned() && rule.integers == jr::Integers::exact) {
    const std::int64_t n = value.get<std::int64_t>();
    if (read != (n < 0 && rule.negatives == jr::Negatives::refused ? std::nullopt : std::optional<std::int64_t>(n))) {
      fail("an exact integer misread", value);
    }
    return;
  }
  if (value.is_string() && rule.text == jr::IntegerText::integer) {
    // parse_int_text() serves as the reference, and the sign rule is applied to its result
    // afterwards. The expectation is the same for both out_of_range settings.
    std::optional<std::int64_t> n = pyfloat::parse_int_text(value.get_ref<const std::string&>());
    if (n && *n < 0 && rule.negatives == jr::Negatives::refused) n.reset();
    if (read != n) fail("integer text reads unlike int()", value);
    return;
  }
  // This covers JSON floats alone. Text under the same floats rule goes on to be read through a
  // double.
  if (value.is_number_float() && rule.floats == jr::Floats::not_integers) {
    if (read) fail("a float read although floats are no whole numbers", value);
    return;
  }
  // From here the value is read through a double.
  std::optional<double> x = double_for(value, rule);
  // Only as_doubles integers are left here, the exact ones having returned above, so rounding to a
  // double is the expected reading.
  if (value.is_number_integer() && !value.is_number_unsigned()) x = static_cast<double>(value.get<std::int64_t>());
  if (value.is_number_unsigned()) {
    if (rule.integers == jr::Integers::exact) return;  // exact unsigned: checked by the wider rule above
    x = static_cast<double>(value.get<std::uint64_t>());
  }
  // Null, refused text, NaN and the infinities all end here. Infinity must read as nothing even
  // under the saturated rule, not as a limit.
  if (!x || !std::isfinite(*x)) {
    if (read) fail("a whole number from no finite number", value);
    return;
  }
  // A finite number may properly be refused for its fraction, sign or size, so a missing reading
  // is no failure at this point.
  if (!read) return;
  const double r = static_cast<double>(*read);
  // The bound sits a little inside 2^63, about 9.223e18, so that within it every rounded result
  // fits an int64 and can be compared exactly.
  const bool in_range = *x > -9.2e18 && *x < 9.2e18;
  switch (rule.floats) {
    case jr::Floats::truncated:
      // Truncation drops the fraction on either side of zero: -2.7 becomes -2, not -3.
      if (in_range && r != std::trunc(*x)) fail("not truncated toward zero", value, std::to_string(*read));
      break;
    case jr::Floats::rounded:
      // nearbyint() follows the current rounding mode, by default to nearest with ties to even:
      // 2.5 gives 2 and 3.5 gives 4.
      if (in_range && r != std::nearbyint(*x)) fail("not rounded halfway to even", value, std::to_string(*read));
      break;
    case jr::Floats::whole_only:
      // The fraction test applies at any size, the equality only in range: 3.0 may read as 3,
      // while any reading of 3.5 fails.
      if (*x != std::trunc(*x) || (in_range && r != *x)) fail("a fraction read as a whole number", value);
      break;
    case jr::Floats::not_integers:
      if (value.is_number_float()) fail("a float read although floats are no whole numbers", value);
      break;
  }
  // Near the limits a result may be saturated, so either limit is accepted. Anything else must lie
  // within 1024, the gap between neighbouring doubles from 2^62 to 2^63.
  if (!in_range && *read != kMax && *read != kMin && std::fabs(r - *x) > 1024.0) fail("far off a large number", value);
}

// Runs all 320 combinations of the six settings, each of which makes check_integer() call the
// reader twice.
void check_integers(const Json& value) {
  for (const jr::Booleans booleans : {jr::Booleans::not_numbers, jr::Booleans::one_and_zero}) {
    for (const jr::Integers integers : {jr::Integers::exact, jr::Integers::as_doubles}) {
      for (const jr::Floats floats :
           {jr::Floats::truncated, jr::Floats::rounded, jr::Floats::whole_only, jr::Floats::not_integers}) {
        for (const jr::IntegerText text :
             {jr::IntegerText::not_integers, jr::IntegerText::integer, jr::IntegerText::decimal,
              jr::IntegerText::python_float, jr::IntegerText::stripped_python_float}) {
          for (const jr::OutOfRange range : {jr::OutOfRange::refused, jr::OutOfRange::saturated}) {
            for (const jr::Negatives negatives : {jr::Negatives::read, jr::Negatives::refused}) {
              // The initialiser is positional, so its order must follow the field order of
              // IntegerRule.
              check_integer(value, jr::IntegerRule{booleans, integers, floats, text, range, negatives});
            }
          }
        }
      }
    }
  }
}

// Python's strip().lower() compared with the flag words.
std::optional<bool> word(const Json& value, bool with_digits) {
  if (!value.is_string()) return std::nullopt;
  // Stripping and lowering come before the comparison, so " YES\n" matches "yes".
  const std::string w = flyvane_v2::text::to_lower(flyvane_v2::text::strip(value.get_ref<const std::string&>()));
  if (w == "true" || w == "yes" || w == "on" || (with_digits && w == "1")) return true;
  if (w == "false" || w == "no" || w == "off" || (with_digits && w == "0")) return false;
  return std::nullopt;
}

// Each flag reader is modelled as a fixed precedence: the value's own boolean, then a number where
// that reader takes one, then a word. The first source that answers wins.
void check_flags(const Json& value) {
  const std::optional<bool> own = value.is_boolean() ? std::optional<bool>(value.get<bool>()) : std::nullopt;
  // Numbers are not consulted here: the text "1" reads as true, but the number 1 reads as nothing.
  if (jr::boolean_or_word(value) != (own ? own : word(value, true))) fail("boolean_or_word() is off", value);
  // The kind is tested first so that text falls through to the words. NaN differs from 0.0 and is
  // therefore expected to read as true.
  const std::optional<double> as_number = value.is_number() ? jr::number(value, jr::kNumbersOnly) : std::nullopt;
  const std::optional<bool> nonzero = as_number ? std::optional<bool>(*as_number != 0.0) : std::nullopt;
  if (jr::boolean_nonzero_or_word(value) != (own ? own : nonzero ? nonzero : word(value, true))) {
    fail("boolean_nonzero_or_word() is off", value);
  }
  const std::optional<double> fin = jr::finite(value, jr::kNumbersBooleansOrDecimalText);
  const std::optional<bool> finite_nonzero = fin ? std::optional<bool>(*fin != 0.0) : std::nullopt;
  // Here NaN and the infinities give no number and fall through to word(), which answers nothing
  // for a non-string. The digits are not accepted as words in this reader.
  if (jr::boolean_finite_nonzero_or_word(value) != (own ? own : finite_nonzero ? finite_nonzero : word(value, false))) {
    fail("boolean_finite_nonzero_or_word() is off", value);
  }
  const std::optional<double> half = jr::finite(value, jr::kNumbersOrText);
  // The threshold is inclusive, so 0.5 is true and 0.49 false. There is no fallback to words:
  // "yes" must read as nothing.
  if (jr::boolean_at_least_half(value) != (own ? own : half ? std::optional<bool>(*half >= 0.5) : std::nullopt)) {
    fail("boolean_at_least_half() is off", value);
  }
}

}  // namespace

// The value is built once and shared by the three checks as a constant. A broken promise aborts
// inside them, so returning means that all held.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Json value = value_from(in);
  check_numbers(value);
  check_integers(value);
  check_flags(value);
  return 0;
}
