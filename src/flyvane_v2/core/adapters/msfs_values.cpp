/*
 * Reads scalars out of one packet in two steps: a lookup finds a raw value by key, and a converter
 * checks it and gives it a C++ type. All lookups go through one private search, and a miss travels
 * as a null pointer that the converters accept, so the two steps chain without a check in between.
 * The runway, airspeed and speed-brake helpers build on the basic converters, while the deviation
 * and pitch helpers do their own lookups as well. Nothing is kept between calls.
 */
#include "flyvane_v2/core/adapters/msfs_values.hpp"

#include <cmath>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/adapters/overlay_payload.hpp"

namespace flyvane_v2::adapters {
const Json& PacketLookup::raw() const noexcept {
  // The fallback lets callers read members of the result without testing for a missing payload
  // first.
  const Json* payload = packet_->payload();
  return payload != nullptr ? *payload : json_empty_object();
}

const Json* PacketLookup::find_(std::string_view key) const { return overlay_payload::present(*packet_, key); }

const Json* PacketLookup::get(std::span<const PacketKey> keys) const {
  for (const PacketKey& key : keys) {
    if (const Json* v = find_(key.exact())) return v;
  }
  return nullptr;
}

const Json* PacketLookup::get_any(std::span<const std::string> keys) const {
  for (const std::string& key : keys) {
    if (const Json* v = find_(key)) return v;
  }
  return nullptr;
}

const Json* PacketLookup::get_any(std::span<const std::string_view> keys) const {
  for (const std::string_view key : keys) {
    if (const Json* v = find_(key)) return v;
  }
  return nullptr;
}

const Json* PacketLookup::get_any(std::initializer_list<std::string_view> keys) const {
  // The span only borrows the list's array, which outlives this call; the result points into the
  // packet, not into the list.
  return get_any(std::span<const std::string_view>(keys.begin(), keys.size()));
}

namespace msfs_values {

std::optional<double> to_float_unfiltered(const Json* value) {
  return json_readers::number(value, json_readers::kNumbersBooleansOrDecimalText);
}

std::optional<double> to_float(const Json* value, std::optional<double> default_value) {
  // The test is on the optional, not on the number, so a reading of 0 or false is returned as 0.0
  // and does not give way to the default.
  if (const std::optional<double> number = json_readers::finite(value, json_readers::kNumbersBooleansOrDecimalText)) {
    return number;
  }
  return default_value;
}

std::optional<std::int64_t> to_int(const Json* value, std::optional<std::int64_t> default_value) {
  if (const std::optional<std::int64_t> number = json_readers::integer(value, json_readers::kTruncatedDoubleOrDecimalText)) {
    return number;
  }
  return default_value;
}

std::optional<std::string> to_text(const Json* value, std::optional<std::string> default_value) {
  if (value == nullptr || value->is_null()) return default_value;
  // Without this test a NaN would be turned into non-empty text and pass as a real value. It
  // covers JSON floats only; a string "nan" still comes through as text.
  if (value->is_number_float() && !std::isfinite(value->get<double>())) return default_value;
  std::string stripped = value->is_string() ? text::strip(value->get_ref<const std::string&>())
                                            : text::strip(pyfloat::py_str(*value));
  if (stripped.empty()) return default_value;
  return stripped;
}

std::optional<double> finite_real(const Json* value) { return json_readers::finite(value, json_readers::kNumbersOnly); }

std::optional<std::string> normalize_runway_ident(const Json* value, std::optional<std::string> default_value) {
  const std::optional<std::string> raw_text = to_text(value);
  if (!raw_text) return default_value;
  // Upper-casing comes first so that the two removals below also catch "rwy" and "Runway".
  std::string ident = text::to_upper(*raw_text);
  ident = text::replace_all(ident, "RWY", "");
  ident = text::replace_all(ident, "RUNWAY", "");
  // Removing the word leaves its separator behind: "RWY 27L" is " 27L" at this point.
  ident = text::strip(ident);
  if (ident.empty()) return default_value;
  // "NAN", "INF" (also from the texts "nan", "inf") name no runway.
  if (const auto number = pyfloat::parse_float_text(ident); number && !std::isfinite(*number)) return default_value;
  return ident;
}

std::optional<double> normalize_tas_kts(const Json* value) {
  const std::optional<double> v = finite_real(value);
  // NaN is already gone, so one comparison is enough to reject the rest.
  if (!v || *v < 0.0) return std::nullopt;
  return v;
}

std::optional<double> normalize_speedbrake_handle_percent(const Json* value) {
  return json_readers::percent_as_ratio(value, json_readers::kNumbersOnly);
}

std::optional<double> resolve_nav_deviation_dots(const PacketLookup& get, std::span<const PacketKey> aliases) {
  for (const PacketKey& alias : aliases) {
    const std::optional<double> v = to_float(get.get(alias));
    // With 12.0 under the first alias and -1.5 under the second, the first is skipped and -1.5 is
    // returned.
    if (!v || std::fabs(*v) > msfs_constants::NAV_DEV_MAX_ABS_DOTS) continue;
    return v;
  }
  return std::nullopt;
}

std::optional<double> resolve_pitch_deg(const PacketLookup& get) {
  static constexpr PacketKey kExplicitPitch[] = {"pitch_deg", "pitch"};
  static constexpr PacketKey kSimConnectPitch = "PLANE PITCH DEGREES";
  const std::optional<double> explicit_pitch = to_float(get.get(kExplicitPitch));
  // A "pitch_deg" of 200 fails here and hides "pitch", since both belong to one lookup; the
  // SimConnect key is tried next.
  if (explicit_pitch && std::fabs(*explicit_pitch) <= msfs_constants::ATTITUDE_MAX_ABS_DEG) return explicit_pitch;
  const std::optional<double> simconnect = to_float(get.get(kSimConnectPitch));
  if (!simconnect || std::fabs(*simconnect) > msfs_constants::ATTITUDE_MAX_ABS_DEG) return std::nullopt;
  // A SimConnect reading of -5.0 becomes 5.0, which matches the sign of the explicit keys.
  return -*simconnect;
}

std::vector<std::string> normalize_alias_list(const Json& value) {
  std::vector<std::string> aliases;
  if (!value.is_array()) return aliases;
  aliases.reserve(value.size());
  for (const Json& item : value) {
    std::string alias = item.is_string() ? text::strip(item.get_ref<const std::string&>())
                                         : text::strip(pyfloat::py_str(item));
    if (!alias.empty()) aliases.push_back(std::move(alias));
  }
  return aliases;
}

}  // namespace msfs_values
}  // namespace flyvane_v2::adapters
