/*
 * Turns loosely typed payload members and raw datagram bytes into plain numbers, and numbers back
 * into request bytes. The flag and unit conversions and both position fall-backs read through
 * safe_float, so an unusable input travels on as unset instead of posing as zero. The fall-backs
 * compare a payload with its predecessor, so the new position must already be in the payload when
 * they run. The wire functions work from fixed offsets and leave the datagram's leading tag for
 * the caller to check. Nothing is kept between calls.
 */
#include "flyvane_v2/core/listeners/xplane_udp_listener_values.hpp"

#include <chrono>
#include <cmath>
#include <cstring>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"

namespace flyvane_v2::core::xplane_listener {

namespace {

constexpr double kFeetPerMetre = 3.28084;
constexpr double kKnotsPerMps = 1.943844;
// Twice the 3440.065 NM radius: the factor 2 of the haversine formula is folded in here, so
// haversine_nm must not double again.
constexpr double kEarthDiameterNm = 6880.13;
constexpr double kPi = 3.14159265358979323846;

// Splitting with floor keeps the fraction non-negative before the epoch too: -0.25 becomes -1 s
// plus 750000 microseconds. The input must be finite and its whole seconds must fit 64 bits, as
// the casts below check neither.
iso_time::SystemTime rounded_to_microseconds(double epoch_sec) {
  double whole = std::floor(epoch_sec);
  // Half to even on the binary fraction, as datetime.fromtimestamp rounds.
  double micros = std::nearbyint((epoch_sec - whole) * 1e6);
  // Rounding can reach a full second: a fraction of 0.9999997 gives 1000000 microseconds, which is
  // carried into the seconds.
  if (micros >= 1e6) {
    whole += 1.0;
    micros -= 1e6;
  }
  return iso_time::SystemTime(std::chrono::duration_cast<iso_time::SystemTime::duration>(
      std::chrono::seconds(static_cast<std::int64_t>(whole)) +
      std::chrono::microseconds(static_cast<std::int64_t>(micros))));
}

// Shifts instead of copying memory, so the bytes come out the same on any host. The string must
// already hold four bytes from the given offset.
void put_le32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int byte = 0; byte < 4; ++byte) out[at + byte] = static_cast<char>((value >> (8 * byte)) & 0xFFU);
}

using wire::get_le32;
using wire::get_le_float;

}  // namespace

std::optional<double> safe_float(const Json* value) {
  return value == nullptr ? std::nullopt : safe_float(*value);
}

std::optional<double> safe_float(const Json& value) {
  return json_readers::finite(value, json_readers::kNumbersBooleansOrPythonText);
}

std::optional<bool> to_bool(const Json* value) {
  const std::optional<double> number = safe_float(value);
  if (!number) return std::nullopt;
  return *number >= 0.5;
}

std::optional<double> meters_to_feet(const Json* value) {
  const std::optional<double> number = safe_float(value);
  if (!number) return std::nullopt;
  return *number * kFeetPerMetre;
}

std::optional<double> mps_to_kts(const Json* value) {
  const std::optional<double> number = safe_float(value);
  if (!number) return std::nullopt;
  return std::max(0.0, *number * kKnotsPerMps);
}

std::string utc_iso(double epoch_sec) { return iso_time::iso_z(rounded_to_microseconds(epoch_sec)); }

std::string utc_isoformat(double epoch_sec) { return iso_time::isoformat_utc(rounded_to_microseconds(epoch_sec)); }

std::string fmt(std::optional<double> value) { return value ? pyfloat::format_fixed(*value, 2) : "n/a"; }

double haversine_nm(double lat1, double lon1, double lat2, double lon2) {
  const double to_rad = kPi / 180.0;
  const double phi1 = lat1 * to_rad;
  const double phi2 = lat2 * to_rad;
  const double dphi = (lat2 - lat1) * to_rad;
  const double dlambda = (lon2 - lon1) * to_rad;
  const double a = std::pow(std::sin(dphi / 2.0), 2) + std::cos(phi1) * std::cos(phi2) * std::pow(std::sin(dlambda / 2.0), 2);
  // Near opposite points of the globe rounding can lift a slightly above 1; the clamp keeps the
  // square root from turning into NaN.
  return kEarthDiameterNm * std::atan2(std::sqrt(a), std::sqrt(std::max(0.0, 1.0 - a)));
}

// Only the previous payload's own time is read; now_epoch stands for the time of the new one and
// must be in the same epoch seconds. A move of 0.05 NM in 1 s gives 180 kt.
std::optional<double> estimate_groundspeed_from_position(const Json& previous_payload, const Json& payload,
                                                         double now_epoch) {
  const auto lat1 = safe_float(find_entry(previous_payload, "lat"));
  const auto lon1 = safe_float(find_entry(previous_payload, "lon"));
  const auto lat2 = safe_float(find_entry(payload, "lat"));
  const auto lon2 = safe_float(find_entry(payload, "lon"));
  if (!lat1 || !lon1 || !lat2 || !lon2) return std::nullopt;
  const auto previous_ts = safe_float(find_entry(previous_payload, "ts"));
  if (!previous_ts) return std::nullopt;
  // A clock that stepped back gives 0 here, which the lower bound then refuses, so the division
  // below never sees zero.
  const double interval = std::max(0.0, now_epoch - *previous_ts);
  if (interval < 0.25 || interval > 30.0) return std::nullopt;
  const double distance = haversine_nm(*lat1, *lon1, *lat2, *lon2);
  // 0.0005 NM is a little under one metre. A smaller move yields unset, not a speed of zero.
  if (distance <= 0.0005) return std::nullopt;
  const double speed = distance * 3600.0 / interval;
  // Drops position jumps: 1 NM in 2 s would be 1800 kt.
  if (speed < 1.0 || speed > 650.0) return std::nullopt;
  return speed;
}

// Acts when any one of three contradictions holds and otherwise changes nothing. A missing input
// makes its own test false, so absent data never triggers the clearing. The freshness map may be
// null; the values are dropped all the same.
void clear_stale_rref_state_after_data_position_update(Json& payload, const Json& previous_payload,
                                                       Json* field_freshness) {
  static constexpr std::array<std::string_view, 15> kFields{
      "ias_kts",   "indicated_alt_ft", "radio_alt_ft", "flap_ratio",  "flaps_ratio",
      "flap_index", "flaps_index",     "gear_down",    "gear_handle_down", "landing_lights_on",
      "taxi_lights_on", "beacon_on",   "strobe_on",    "seatbelt_on", "no_smoking_on"};
  static constexpr std::array<std::string_view, 10> kDatarefs{
      "sim/cockpit2/gauges/indicators/airspeed_kts_pilot",
      "sim/cockpit2/gauges/indicators/altitude_ft_pilot",
      "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot",
      "sim/cockpit2/controls/flap_ratio",
      "sim/flightmodel2/controls/flap_handle_deploy_ratio",
      "sim/cockpit2/controls/gear_handle_down",
      "sim/flightmodel/failures/onground_any",
      "sim/flightmodel2/gear/on_ground[0]",
      "sim/flightmodel2/gear/on_ground[1]",
      "sim/flightmodel2/gear/on_ground[2]"};
  const auto gs = safe_float(find_entry(payload, "gs_kts"));
  const auto agl = safe_float(find_entry(payload, "alt_agl_ft"));
  const auto msl = safe_float(find_entry(payload, "alt_msl_ft"));
  const auto indicated = safe_float(find_entry(payload, "indicated_alt_ft"));
  const auto previous_gs = safe_float(find_entry(previous_payload, "gs_kts"));
  const auto previous_on_ground = to_bool(find_entry(previous_payload, "on_ground"));
  // Standing at 1 kt or less before and moving at 15 kt or more now, as 0 followed by 20.
  const bool motion_start = gs && *gs >= 15.0 && previous_gs && std::abs(*previous_gs) <= 1.0;
  const bool lift_off = agl && *agl >= 10.0 && previous_on_ground.value_or(false);
  const bool altitude_disagreement = msl && indicated && std::abs(*msl - *indicated) >= 500.0;
  if (!motion_start && !lift_off && !altitude_disagreement) return;
  // Removes the value but keeps its freshness entry, rewritten as a conflict, so a reader can see
  // why the value is gone. An entry that does not exist is not created.
  const auto mark = [&](std::string_view key) {
    payload.erase(std::string(key));
    if (field_freshness == nullptr || !field_freshness->is_object()) return;
    const auto entry = field_freshness->find(key);
    if (entry == field_freshness->end() || !entry->is_object()) return;
    (*entry)["status"] = "conflict";
    (*entry)["fresh"] = false;
    (*entry)["reason"] = "conflict_invalidated";
  };
  for (const std::string_view key : kFields) mark(key);
  for (const std::string_view key : kDatarefs) mark(key);
  // Lift-off wins over motion start because it settles the ground state as false. Motion start
  // only makes the old state doubtful, so it is removed, and an altitude disagreement alone leaves
  // it untouched.
  if (lift_off) {
    payload["on_ground"] = false;
    payload["wow"] = false;
  } else if (motion_start) {
    payload.erase("on_ground");
    payload.erase("wow");
  }
}

// Byte 4 stays zero from the initial fill and ends the tag; the two integers follow at 5 and 9 and
// the name at 13, which leaves exactly 400 bytes for it.
std::string rref_request_datagram(std::int32_t frequency_hz, std::int32_t index, std::string_view dataref) {
  std::string out(RREF_REQUEST_BYTES, '\0');
  std::memcpy(out.data(), "RREF", 4);
  put_le32(out, 5, static_cast<std::uint32_t>(frequency_hz));
  put_le32(out, 9, static_cast<std::uint32_t>(index));
  std::size_t at = 13;
  for (const char c : dataref) {
    if (at == RREF_REQUEST_BYTES) break;
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
    // test. A dropped byte leaves no gap, since the offset moves only on a kept one.
    if (static_cast<unsigned char>(c) < 0x80) out[at++] = c;
  }
  return out;
}

std::vector<RrefRecord> rref_reply_records(std::string_view datagram) {
  std::vector<RrefRecord> records;
  records.reserve(rref_reply_record_count(datagram));
  for_each_rref_reply_record(datagram, [&records](const RrefRecord& record) { records.push_back(record); });
  return records;
}

DataGroups parse_data_packet(std::string_view datagram) {
  DataGroups groups;
  // A record is a 4-byte group number and eight 4-byte floats after a 5-byte head. 77 bytes hold
  // two records, and so do 80.
  for (std::size_t at = 5; at + 36 <= datagram.size(); at += 36) {
    std::array<double, 8> values{};
    for (std::size_t slot = 0; slot < 8; ++slot) values[slot] = get_le_float(datagram, at + 4 + 4 * slot);
    groups[get_le32(datagram, at)] = values;
  }
  return groups;
}

std::optional<double> pick_heading_deg(const DataGroups& groups) {
  for (const std::uint32_t group : {17U, 18U, 19U, 16U}) {
    const auto it = groups.find(group);
    if (it == groups.end()) continue;
    const double r = std::fmod(it->second[2], 360.0);
    // Also catches the negative zero that fmod gives for -360, so the result carries no minus
    // sign. Otherwise -10 becomes 350 and 370 becomes 10.
    if (r == 0.0) return 0.0;
    return r < 0.0 ? r + 360.0 : r;
  }
  return std::nullopt;
}

}  // namespace flyvane_v2::core::xplane_listener
