// X-Crafts Embraer E170 normalisation of an X-Plane sample.
//
// The X-Plane adapter calls the entry once per sample of the "xcrafts_e170" profile, after
// the common sensor foundation. Only confirmed X-Plane state datarefs become operational
// sample values: a dataref that is missing, stale (its `_field_freshness` entry says
// "fresh": false, which also covers another source, identity or profile generation), not a
// finite number, out of range, in transit or in conflict leaves the field unset, and every
// field the profile decides gets an evidence record in `common_sensor_evidence` (lights in
// `light_evidence`) saying which dataref fed it and why it was accepted or refused.
// Evidence numbers engines and gear legs from 1; dataref array indexes start at 0.
//
// Stateless: reads the payload in place (never copies or changes it), writes only the
// sample and the switch diagnostics it is given. Runs on the thread that normalises the
// packet (the X-Plane listener's receive thread), without a lock. Bad payload content
// never throws.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/adapters/switch_health.hpp"

namespace flyvane_v2::core {
class XPlaneFreshness;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::adapters {

namespace xcrafts_e170 {

// The profile key of the sample and of every evidence record.
inline constexpr std::string_view PROFILE = "xcrafts_e170";

// Deploy ratios (0.0 stowed/retracted .. 1.0 deployed/extended); every limit is inclusive.
inline constexpr double E170_REVERSER_STOWED_EPSILON = 0.05;
inline constexpr double E170_REVERSER_FULL_DEPLOYED_THRESHOLD = 0.99;
inline constexpr double E170_GEAR_UP_EPSILON = 0.01;
inline constexpr double E170_GEAR_DOWN_THRESHOLD = 0.99;
// The actual and the aircraft-definition gear ratio of a leg disagree above this difference.
inline constexpr double E170_GEAR_SOURCE_AGREEMENT_TOLERANCE = 0.05;

}  // namespace xcrafts_e170

// Receives each switch resolution a step decides; an earlier entry of the same signal is
// replaced. Called in the order the steps decide their signals.
using XCraftsE170SwitchWriter = std::function<void(std::string_view signal, SwitchResolution&& resolution)>;

// Runs the E170 steps in their fixed order (engines, reversers, gear, flaps, autobrake,
// transponder, lights and parking brake, then the systems the profile cannot observe),
// sets `aircraft_profile` to "xcrafts_e170" and stores the evidence. `raw` is the X-Plane
// listener payload (dataref key -> value plus "_field_freshness"); anything that is not a
// JSON object (null for no payload) reads as an empty payload. Returns `sample`.
core::TelemetrySample& apply_xcrafts_e170_normalization(core::TelemetrySample& sample, const Json& raw,
                                                        const XCraftsE170SwitchWriter& diagnostics);
// The same with the payload's freshness given; `raw`'s own
// "_field_freshness" is not read.
core::TelemetrySample& apply_xcrafts_e170_normalization(core::TelemetrySample& sample, const Json& raw,
                                                        const core::XPlaneFreshness& freshness,
                                                        const XCraftsE170SwitchWriter& diagnostics);

namespace xcrafts_e170_detail {
template <class Map>
concept map_with_set = requires(Map& map, std::string_view signal, SwitchResolution resolution) {
  map.set(signal, std::move(resolution));
};
template <class Map>
concept map_with_insert_or_assign = requires(Map& map, std::string key, SwitchResolution resolution) {
  map.insert_or_assign(std::move(key), std::move(resolution));
};
template <class Map>
concept map_with_subscript = requires(Map& map, std::string key, SwitchResolution resolution) {
  map[std::move(key)] = std::move(resolution);
};
}  // namespace xcrafts_e170_detail

// A switch diagnostics map: signal name -> SwitchResolution, written through
// `set(signal, resolution)` (the adapters' own maps), `insert_or_assign(key, resolution)`
// or `operator[](key)`.
template <class Map>
concept XCraftsE170SwitchMap = xcrafts_e170_detail::map_with_set<Map> ||
    xcrafts_e170_detail::map_with_insert_or_assign<Map> || xcrafts_e170_detail::map_with_subscript<Map>;

// The same with a switch diagnostics map.
namespace xcrafts_e170_detail {
template <XCraftsE170SwitchMap Diagnostics>
XCraftsE170SwitchWriter switch_writer(Diagnostics& diagnostics) {
  return [&diagnostics](std::string_view signal, SwitchResolution&& resolution) {
    if constexpr (map_with_set<Diagnostics>) {
      diagnostics.set(signal, std::move(resolution));
    } else if constexpr (map_with_insert_or_assign<Diagnostics>) {
      diagnostics.insert_or_assign(std::string(signal), std::move(resolution));
    } else {
      diagnostics[std::string(signal)] = std::move(resolution);
    }
  };
}
}  // namespace xcrafts_e170_detail

template <XCraftsE170SwitchMap Diagnostics>
core::TelemetrySample& apply_xcrafts_e170_normalization(core::TelemetrySample& sample, const Json& raw,
                                                        Diagnostics& diagnostics) {
  return apply_xcrafts_e170_normalization(sample, raw, xcrafts_e170_detail::switch_writer(diagnostics));
}
template <XCraftsE170SwitchMap Diagnostics>
core::TelemetrySample& apply_xcrafts_e170_normalization(core::TelemetrySample& sample, const Json& raw,
                                                        const core::XPlaneFreshness& freshness,
                                                        Diagnostics& diagnostics) {
  return apply_xcrafts_e170_normalization(sample, raw, freshness, xcrafts_e170_detail::switch_writer(diagnostics));
}

}  // namespace flyvane_v2::adapters
