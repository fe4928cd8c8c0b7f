// The X-Plane listener's value conventions and its wire layouts: tolerant number and flag
// reads, unit conversions, UTC stamps and log numbers, the DATA-path position fall-backs,
// the 413-byte RREF request, the RREF reply records and the legacy DATA groups.
//
// All pure (the two DATA-path fall-backs change only the mappings they are given); any
// thread.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core::xplane_listener {

// Absent, unreadable, NaN and infinite give unset; booleans are 1/0, numeric text parses.
[[nodiscard]] std::optional<double> safe_float(const Json* value);
[[nodiscard]] std::optional<double> safe_float(const Json& value);
// A dataref flag: set at 0.5 or more (the adapter's flags read differently).
[[nodiscard]] std::optional<bool> to_bool(const Json* value);
[[nodiscard]] std::optional<double> meters_to_feet(const Json* value);
// Knots, never negative.
[[nodiscard]] std::optional<double> mps_to_kts(const Json* value);
// "...Z" UTC text, microseconds only when non-zero (rounded half to even).
[[nodiscard]] std::string utc_iso(double epoch_sec);
// The status record's form: the same with "+00:00".
[[nodiscard]] std::string utc_isoformat(double epoch_sec);
// Two decimals, "n/a" when unset.
[[nodiscard]] std::string fmt(std::optional<double> value);
// Great-circle distance on a 3440.065 NM sphere.
[[nodiscard]] double haversine_nm(double lat1, double lon1, double lat2, double lon2);
// A ground speed from the change of position since the previous payload, or unset.
[[nodiscard]] std::optional<double> estimate_groundspeed_from_position(const Json& previous_payload,
                                                                       const Json& payload, double now_epoch);
// Drops carried-over RREF state that the DATA packet's position contradicts.
void clear_stale_rref_state_after_data_position_update(Json& payload, const Json& previous_payload,
                                                       Json* field_freshness);

// ---------------------------------------------------------------------------------------
// Wire layouts (little-endian, no padding).

inline constexpr std::size_t RREF_REQUEST_BYTES = 413;
inline constexpr std::size_t RREF_REQUEST_DATAREF_BYTES = 400;
// "RREF\0", frequency, index, the dataref in ASCII (other characters dropped) padded with
// zeros or cut at 400 bytes.
[[nodiscard]] std::string rref_request_datagram(std::int32_t frequency_hz, std::int32_t index,
                                                std::string_view dataref);

struct RrefRecord {
  std::int32_t index = 0;
  float value = 0.0F;
};
namespace wire {
[[nodiscard]] inline std::uint32_t get_le32(std::string_view in, std::size_t at) noexcept {
  std::uint32_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // One load: the bytes are already in the host's order.
    std::memcpy(&value, in.data() + at, sizeof(value));
  } else {
    for (int byte = 0; byte < 4; ++byte) {
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + byte])) << (8 * byte);
    }
  }
  return value;
}
[[nodiscard]] inline float get_le_float(std::string_view in, std::size_t at) noexcept {
  const std::uint32_t bits = get_le32(in, at);
  float value = 0.0F;
  static_assert(sizeof(value) == sizeof(bits));
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}
}  // namespace wire

// The number of whole 8-byte records after "RREF," (a shorter tail is skipped), and each of
// them in order, read in place: `record(RrefRecord)`.
[[nodiscard]] inline std::size_t rref_reply_record_count(std::string_view datagram) noexcept {
  return datagram.size() < 5 ? 0 : (datagram.size() - 5) / 8;
}
template <class Record>
void for_each_rref_reply_record(std::string_view datagram, Record&& record) {
  const std::size_t count = rref_reply_record_count(datagram);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t at = 5 + 8 * k;
    record(RrefRecord{static_cast<std::int32_t>(wire::get_le32(datagram, at)), wire::get_le_float(datagram, at + 4)});
  }
}
// The same records as a list.
[[nodiscard]] std::vector<RrefRecord> rref_reply_records(std::string_view datagram);

// Group number -> its eight values, the last record of a group winning; bytes after the
// last whole 36-byte record are ignored.
using DataGroups = std::map<std::uint32_t, std::array<double, 8>>;
[[nodiscard]] DataGroups parse_data_packet(std::string_view datagram);
// Slot 2 of the first of groups 17, 18, 19, 16 present, reduced into [0, 360) with fmod;
// NaN or infinity gives NaN. Unset when none is present.
[[nodiscard]] std::optional<double> pick_heading_deg(const DataGroups& groups);

}  // namespace flyvane_v2::core::xplane_listener
