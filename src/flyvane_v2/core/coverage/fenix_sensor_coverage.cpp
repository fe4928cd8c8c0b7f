/*
 * Turns raw telemetry values into normalized ones with a reason code, and writes candidate
 * observations and sensor readings as JSON mappings. The pointer that lookup or diag_value finds
 * can go straight into normalize_from_kind, which takes a null pointer as a missing value.
 * Unusable input is reported as a rejected result, not by an exception; utc_iso is the one
 * function here with an explicit throw. Nothing is kept between calls.
 */
#include "flyvane_v2/core/coverage/fenix_sensor_coverage.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_detail.hpp"

namespace flyvane_v2::core {

Json RawCandidateObservation::to_dict() const {
  Json out = Json::object();
  out["source"] = source;
  out["present"] = present;
  out["value_type"] = to_json_value(value_type);
  out["normalized_value"] = normalized_value;
  out["selected"] = selected;
  out["rejection_reason"] = rejection_reason;
  return out;
}

// Every key is written on each call, whatever the reading's state, so readers of the mapping see a
// fixed set of keys. The candidates keep the order of raw_candidates.
Json SensorReading::to_dict() const {
  Json out = Json::object();
  out["name"] = name;
  out["value"] = value;
  out["normalized_value"] = normalized_value;
  out["unit"] = to_json_value(unit);
  out["support"] = support;
  out["confidence"] = confidence;
  out["selected_source"] = to_json_value(selected_source);
  out["selected_source_kind"] = selected_source_kind;
  out["reason"] = reason;
  out["observed_at"] = observed_at;
  out["age_ms"] = to_json_value(age_ms);
  out["is_stale"] = is_stale;
  out["is_valid"] = is_valid;
  Json candidates = Json::array();
  for (const RawCandidateObservation& candidate : raw_candidates) candidates.push_back(candidate.to_dict());
  out["raw_candidates"] = std::move(candidates);
  out["adapter_profile"] = adapter_profile;
  out["fallback_used"] = fallback_used;
  out["fallback_reason"] = fallback_reason;
  out["last_transition_at"] = to_json_value(last_transition_at);
  out["group"] = group;
  out["consumers"] = to_json_value(consumers);
  return out;
}

// Gives Python's type names. Signed and unsigned integers share "int", because the split is only
// how the JSON library stores them.
std::string_view raw_value_type_name(const Json& value) noexcept {
  switch (value.type()) {
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::string:
      return "str";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "dict";
    default:
      return "NoneType";
  }
}

namespace fenix_sensor_coverage {

namespace {

// The clock's range (nanoseconds in 64 bits), a little inside it.
constexpr double MAX_EPOCH_MAGNITUDE_SEC = 9.2e9;

Normalized rejected(std::string_view reason) { return Normalized{Json(nullptr), false, reason}; }
Normalized accepted(Json value) { return Normalized{std::move(value), true, "ok"}; }

// The mode kind's text form of a set value; unset for a number that is not finite.
std::optional<std::string> mode_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return std::string("true");  // false never gets here: it is unset
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    // Read apart from the signed case: 9223372036854775808 fits 64 unsigned bits but would turn
    // negative as a signed integer.
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) return std::nullopt;
      return pyfloat::repr(number);
    }
    default:
      // Non-empty arrays and objects end up here, so a mode may be the text form of a whole
      // container.
      return pyfloat::py_str(value);
  }
}

}  // namespace

std::string utc_iso(std::optional<double> epoch) {
  if (!epoch) return iso_time::iso_z(iso_time::from_unix_seconds(iso_time::now_unix_seconds()));
  // NaN needs the finite test, since it compares false with any bound. The bound must come before
  // the conversion: 9.2e9 seconds is 9.2e18 nanoseconds, just under the 64-bit limit of about
  // 9.223e18.
  if (!std::isfinite(*epoch) || std::fabs(*epoch) > MAX_EPOCH_MAGNITUDE_SEC) {
    throw std::out_of_range("timestamp out of range: " + pyfloat::repr(*epoch));
  }
  return iso_time::iso_z(iso_time::from_unix_seconds(*epoch));
}

Json safe_scalar(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return value;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) return nullptr;
      return pyfloat::round_to(number, SAFE_FLOAT_PLACES);
    }
    case Json::value_t::string:
      // Stripping comes first so that leading blanks don't use up the character limit.
      return text::truncate_code_points(text::strip(value.get_ref<const std::string&>()), SAFE_TEXT_CHARS);
    default:
      return nullptr;
  }
}

std::optional<double> safe_number(const Json& value) noexcept {
  return json_readers::finite(value, json_readers::kNumbersBooleansOrDecimalText);
}

const Json* lookup(const Json& payload, std::string_view alias) {
  // With keys "BEACON" and "beacon", the alias "beacon" takes the second by exact match, while
  // "Beacon" falls back to the first.
  return caseless_scan_exact_first(payload, alias, CaselessFold::lower, CaselessWins::first);
}

const Json* diag_value(const Json* diagnostics, std::string_view key, std::string_view field) noexcept {
  // An empty key, absent diagnostics and an entry of the wrong shape all give nullptr, so callers
  // can't tell them apart. A pointer that is returned lives only as long as `diagnostics`.
  if (key.empty() || diagnostics == nullptr || !diagnostics->is_object()) return nullptr;
  const Json* entry = find_entry(*diagnostics, key);
  if (entry == nullptr || !entry->is_object()) return nullptr;
  return find_entry(*entry, field);
}

Normalized normalize_from_kind(const Json* value, std::string_view kind) {
  if (value == nullptr || value->is_null()) return rejected("missing");
  if (kind == "bool") {
    if (value->is_boolean()) return accepted(*value);
    std::optional<bool> flag;
    if (value->is_number()) flag = json_readers::boolean_zero_or_one(*value, json_readers::kNumbersOnly);
    if (value->is_string()) flag = json_readers::boolean_or_word(*value);
    // A number or text that the readers don't recognise leaves the flag unset, so it too is
    // reported as "invalid_type".
    return flag ? accepted(*flag) : rejected("invalid_type");
  }
  if (kind == "number") {
    const std::optional<double> number = safe_number(*value);
    return number ? accepted(*number) : rejected("invalid_number");
  }
  if (kind == "mode") {
    // Numeric 0 and false count as missing, while the text "0" is a mode. mode_text relies on this
    // test to keep false out.
    if (!pyjson::truthy(*value)) return rejected("missing");
    const std::optional<std::string> form = mode_text(*value);
    // NaN and the infinities are no mode: no document carries one, not even as text.
    if (!form) return rejected("invalid_number");
    std::string mode = text::to_lower(text::strip(*form));
    // Text of blanks alone passes the truthiness test and is empty only after stripping.
    if (mode.empty()) return rejected("missing");
    return accepted(std::move(mode));
  }
  if (kind == "int") {
    const std::optional<double> number = safe_number(*value);
    if (!number) return rejected("invalid_number");
    // Decimal text works too: "2.6" is read as 2.6 and accepted as 3.
    const std::optional<std::int64_t> whole = pyfloat::round_to_int(*number);
    return whole ? accepted(*whole) : rejected("invalid_integer");
  }
  // Any other kind lands here instead of failing. Blank text is accepted as an empty string,
  // unlike in "mode".
  Json scalar = safe_scalar(*value);
  if (scalar.is_null()) return rejected("invalid_type");
  return accepted(std::move(scalar));
}

}  // namespace fenix_sensor_coverage

}  // namespace flyvane_v2::core
