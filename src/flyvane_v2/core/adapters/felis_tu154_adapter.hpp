// Felis/community Tu-154M telemetry normaliser for X-Plane.
//
// Maps the add-on's public datarefs (names under "sim/custom/" are the add-on's own, all
// others are X-Plane's) into the sample's engine, reverser, flap, slat, spoiler, radio
// altitude, light and sign, ABSU, transponder, weight, fuel and anti-ice fields, writing
// over whatever the generic X-Plane mapping and the common sensor foundation put there,
// and states one capability record per aircraft system in `aircraft_capabilities`.
//
// A value counts only when its dataref is present, not null and fresh in the payload;
// anything else is unset, never false, off or zero. This module has its own value rules
// (a JSON boolean is never a number here; NaN and infinities are never a value).
//
// Threads: one normaliser belongs to one X-Plane adapter and is called on the listener's
// receive thread, one packet at a time; calls on one instance must not overlap. It takes
// no lock. Its only state across packets is the radio-altitude memory (for the jump test)
// and the last aircraft identity generation; a change of generation clears the memory,
// and reset() clears both.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
class XPlaneFreshness;
}  // namespace flyvane_v2::core

namespace flyvane_v2::adapters {

using core::TelemetrySample;

namespace felis_tu154 {

inline constexpr std::string_view PROFILE = "felis_tu154";
inline constexpr std::int64_t EXPECTED_ENGINES = 3;
// Thrust reversers on the outer engines 1 and 3 only; engine 1 first.
inline constexpr std::array<bool, 3> REVERSER_CAPABILITY{true, false, true};
// Lever and inner flap section detents, degrees, in lever order.
inline constexpr std::array<std::int64_t, 5> FLAP_DETENTS{0, 15, 28, 36, 45};
// Middle flap section at the same five detents, degrees.
inline constexpr std::array<std::int64_t, 5> MIDDLE_FLAP_DETENTS{0, 13, 25, 32, 40};
inline constexpr double M_TO_FT = 3.280839895013123;  // feet per metre
inline constexpr double FLAP_TOLERANCE_DEG = 0.75;

}  // namespace felis_tu154

class FelisTu154TelemetryNormalizer {
 public:
  FelisTu154TelemetryNormalizer() = default;

  // Normalises one packet into `sample` (already filled from the generic datarefs) and
  // returns the same object. `raw_payload` is the listener payload: dataref name (array
  // element "name[i]") -> value, plus "_field_freshness" and the identity entries; null or
  // anything that is not a JSON object reads as an empty payload. The payload is read in
  // place, not copied. No payload content makes the call fail.
  TelemetrySample& normalize(TelemetrySample& sample, const Json& raw_payload);
  // The same with the payload's freshness given; the payload's own
  // "_field_freshness" is not read.
  TelemetrySample& normalize(TelemetrySample& sample, const Json& raw_payload, const core::XPlaneFreshness& freshness);

  // Back to the state after construction: no radio-altitude memory, no generation.
  void reset();

  // The aircraft identity generation of the last payload that carried a usable one.
  [[nodiscard]] std::optional<std::int64_t> identity_generation() const { return identity_generation_; }

 private:
  class PayloadView;  // one packet's accessors, defined in the .cpp

  static void normalize_engines_(TelemetrySample& sample, const PayloadView& view);
  static void normalize_reversers_(TelemetrySample& sample, const PayloadView& view);
  static void normalize_flaps_(TelemetrySample& sample, const PayloadView& view);
  static void normalize_spoilers_(TelemetrySample& sample, const PayloadView& view);
  void normalize_radio_altitude_(TelemetrySample& sample, const PayloadView& view);
  static void normalize_lights_and_signs_(TelemetrySample& sample, const PayloadView& view);
  static void normalize_absu_(TelemetrySample& sample, const PayloadView& view);
  static void normalize_transponder_(TelemetrySample& sample, const PayloadView& view);
  static void normalize_weight_and_fuel_(TelemetrySample& sample, const PayloadView& view);
  static void normalize_anti_ice_(TelemetrySample& sample, const PayloadView& view);
  static void build_capabilities_(TelemetrySample& sample);

  std::optional<double> last_radio_alt_ft_;  // feet, the last accepted add-on reading
  std::optional<double> last_radio_alt_ts_;  // seconds, the sample ts of that acceptance
  std::optional<std::int64_t> identity_generation_;
};

}  // namespace flyvane_v2::adapters
