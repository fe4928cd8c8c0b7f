// The X-Plane listener's value conventions and its wire layouts: tolerant number and flag
// reads, unit conversions, UTC stamps and log numbers, the DATA-path position fall-backs,
// the 413-byte RREF request, the RREF reply records and the legacy DATA groups.
//
// All pure (the two DATA-path fall-backs change only the mappings they are given); any
// thread.
#pragma once

#include <array>
#include <cstdint>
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
// The whole 8-byte records after "RREF," (a shorter tail is skipped).
[[nodiscard]] std::vector<RrefRecord> rref_reply_records(std::string_view datagram);

// Group number -> its eight values, the last record of a group winning; bytes after the
// last whole 36-byte record are ignored.
using DataGroups = std::map<std::uint32_t, std::array<double, 8>>;
[[nodiscard]] DataGroups parse_data_packet(std::string_view datagram);
// Slot 2 of the first of groups 17, 18, 19, 16 present, reduced into [0, 360) with fmod;
// NaN or infinity gives NaN. Unset when none is present.
[[nodiscard]] std::optional<double> pick_heading_deg(const DataGroups& groups);

}  // namespace flyvane_v2::core::xplane_listener
