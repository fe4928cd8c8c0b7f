// The debrief's value texts and status vocabulary.
#include <array>
#include <cmath>
#include <string>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/debrief/postflight_debrief.hpp"
#include "flyvane_v2/core/debrief/postflight_debrief_detail.hpp"

namespace flyvane_v2::core {

using debrief_detail::status_key;
using debrief_detail::truthy;

namespace {

// A null pointer and a JSON null are treated alike, so the result of a member lookup can be passed
// on without its own check. An empty text is not absent here; the callers handle that case
// themselves.
bool absent(const Json* value) { return value == nullptr || value->is_null(); }

struct StatusWord {
  std::string_view key;
  std::string_view label;
  std::string_view tone;
};
// Keys have to be trimmed and lower case, because they are compared with the output of status_key.
// The array size must equal the number of rows: a spare row would have an empty key, which would
// match the empty key of a missing status.
constexpr std::array<StatusWord, 14> kStatusWords = {{
    {"stable", "Stable", "success"},
    {"unstable", "Unstable", "danger"},
    {"insufficient_data", "Insufficient data", "warning"},
    {"ready", "Ready", "success"},
    {"partial", "Partial evidence", "warning"},
    {"unavailable", "Unavailable", "warning"},
    {"completed", "Completed", "success"},
    {"not_observed", "Not observed", "warning"},
    {"excellent", "Excellent", "success"},
    {"butter", "Butter", "success"},
    {"good", "Good", "success"},
    {"acceptable", "Acceptable", "warning"},
    {"hard", "Hard", "danger"},
    {"unsafe", "Unsafe", "danger"},
}};

// Returns a pointer into the constant table, or null for an unlisted word, which includes the
// empty key of a missing status.
const StatusWord* status_word(const std::string& key) {
  for (const StatusWord& word : kStatusWords) {
    if (word.key == key) return &word;
  }
  return nullptr;
}

}  // namespace

// Folds a status for comparison only, so " Ready " becomes "ready". A status that fails the truth
// test gives an empty key, which matches no known word.
std::string debrief_detail::status_key(const Json* status) {
  if (!truthy(status)) return "";
  return text::to_lower(text::strip(pyjson::text_form(*status, pyjson::TextRule::as_str)));
}

// The fallback also replaces a text that is blank after trimming, not just a missing value.
std::string text_or_fallback(const Json* value, std::string_view fallback) {
  if (absent(value)) return std::string(fallback);
  std::string text = text::strip(pyjson::text_form(*value, pyjson::TextRule::as_str));
  return text.empty() ? std::string(fallback) : text;
}
std::string text_or_fallback(const Json& value, std::string_view fallback) { return text_or_fallback(&value, fallback); }

// Zero, false and empty containers count as values; only null and blank text do not.
bool debrief_has_value(const Json* value) {
  if (absent(value)) return false;
  if (value->is_string()) return !text::strip(value->get<std::string>()).empty();
  return true;
}

std::optional<double> debrief_safe_float(const Json* value) {
  if (absent(value)) return std::nullopt;
  std::optional<double> number;
  if (value->is_boolean()) {
    number = value->get<bool>() ? 1.0 : 0.0;
  } else if (value->is_number()) {
    number = value->get<double>();
  } else if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    number = pyfloat::parse_float_text(text);
  }
  // NaN and infinity are dropped here, so callers can round and format the result without checking
  // for them.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::string format_metric_value(const Json* value, std::optional<std::string_view> unit) {
  if (absent(value) || (value->is_string() && value->get_ref<const std::string&>().empty())) {
    return std::string(PLACEHOLDER);
  }
  // This has to come before the numeric conversion, which would turn true into 1 and print it as a
  // number.
  if (value->is_boolean()) return value->get<bool>() ? "Yes" : "No";
  const std::optional<double> number = debrief_safe_float(value);
  if (!number) return text_or_fallback(value);
  int decimals = 0;
  if (unit == "g") {
    decimals = 2;
  } else if (unit == "deg" || unit == "%" || unit == "pct") {
    decimals = 1;
  } else if (unit == "m") {
    // The limit is tested before rounding: 42.37 gives "42.4 m" and 250.6 gives "251 m", while
    // 99.96 still gets one decimal and gives "100.0 m".
    decimals = std::fabs(*number) < 100.0 ? 1 : 0;
  }
  std::string suffix;
  if (unit == "pct") {
    suffix = "%";
  } else if (unit && *unit != "count") {
    suffix = " " + std::string(*unit);
  }
  // %.*f rounds the exact binary value half to even, and keeps the sign of a negative zero.
  return pyfloat::format_fixed(*number, decimals) + suffix;
}

// An unlisted status is shown trimmed but with its own capitals, so a ready-made label passes
// through unchanged.
std::string debrief_status_label(const Json* status) {
  if (const StatusWord* word = status_word(status_key(status))) return std::string(word->label);
  return text_or_fallback(status, "Unavailable");
}

std::string_view debrief_status_tone(const Json* status) {
  const StatusWord* word = status_word(status_key(status));
  return word != nullptr ? word->tone : std::string_view("neutral");
}

// The evidence mode matters only for a completed phase. With any mode other than direct or
// inferred the phase keeps the plain "Completed" label.
std::string debrief_phase_status_label(const Json* status, const Json* evidence_mode) {
  if (status_key(status) == "completed") {
    const std::string mode = status_key(evidence_mode);
    if (mode == "direct") return "Direct evidence";
    if (mode == "inferred") return "Inferred";
  }
  return debrief_status_label(status);
}

std::string debrief_header_completed_at(const Json& session) {
  if (session.is_object()) {
    // The order is the priority: a landing time beats an end time. A null or blank entry does not
    // stop the search.
    for (const char* key : {"landed_at", "touchdown_at", "completed_at", "ended_at"}) {
      const auto it = session.find(key);
      if (it == session.end()) continue;
      std::string text = text_or_fallback(&*it, "");
      if (!text.empty()) return text;
    }
  }
  return "Unavailable";
}

}  // namespace flyvane_v2::core
