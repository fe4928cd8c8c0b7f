/*
 * Turns a text timestamp into epoch seconds in three steps: a strict check of its written form, a
 * parse that tests whether the date exists, and a refusal of instants before the epoch. Values
 * that are not text or have no capital "T" leave before the first step. The form check must come
 * first, since it is what restricts the parser's input to explicit UTC.
 */
#include "flyvane_v2/core/diagnostics/evidence_timestamp.hpp"

#include <string>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"

namespace flyvane_v2::core::evidence_timestamp {
namespace {

// The length is tested before any character is read, so a short text gives false.
bool digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The whole text against the one accepted form; a hand scan instead of a regex engine.
bool explicit_utc_form(std::string_view text) {
  // A '0' in the shape stands for any digit and the other characters must match exactly. Month 13
  // therefore passes here and is left to the parser.
  static constexpr std::string_view kShape = "0000-00-00T00:00:00";
  if (text.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == '0' ? !digits(text, i, 1) : text[i] != kShape[i]) return false;
  }
  std::size_t at = kShape.size();
  if (at < text.size() && text[at] == '.') {
    std::size_t count = 0;
    while (at + 1 + count < text.size() && digits(text, at + 1 + count, 1)) ++count;
    // A bare point or a seventh digit is refused. In "2024-05-01T12:30:00.250Z" the count is 3,
    // `at` moves from 19 to 23, and "Z" remains.
    if (count < 1 || count > 6) return false;
    at += 1 + count;
  }
  const std::string_view rest = text.substr(at);
  return rest == "Z" || rest == "+00:00";
}

Error value_error(const char* message) { return Error{"ValueError", message}; }

}  // namespace

Result<Json> evidence_utc_epoch(const Json& value) {
  if (!value.is_string()) return value;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.find('T') == std::string::npos) return value;
  if (!explicit_utc_form(text)) return value_error("flight evidence timestamp must be explicit UTC");
  const std::optional<iso_time::SystemTime> instant = iso_time::parse_iso8601(text);
  if (!instant) return value_error("flight evidence timestamp is not a valid date-time");
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(instant->time_since_epoch()).count();
  // Also keeps the remainder below from being negative. 1250000 microseconds give 1 + 0.25 = 1.25.
  if (micros < 0) return value_error("flight evidence timestamp precedes epoch");
  // Whole seconds plus the microseconds, so the fraction is the one the text gave.
  return Json(static_cast<double>(micros / 1000000) + static_cast<double>(micros % 1000000) / 1e6);
}

}  // namespace flyvane_v2::core::evidence_timestamp
