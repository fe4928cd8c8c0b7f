// The delivered MSFS definition fields: which SimConnect variable feeds each field and
// in which unit it is requested. Both tables keep the delivery order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core::msfs_definition_delivery {

// Delivered field -> SimConnect variable, in delivery order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> SOURCES{{
    {"ias_kts", "AIRSPEED INDICATED"},
    {"vs_fpm", "VERTICAL SPEED"},
    {"bank_deg", "PLANE BANK DEGREES"},
    {"radio_alt_ft", "RADIO HEIGHT"},
    {"height_agl_ft", "PLANE ALT ABOVE GROUND"},
    {"on_ground", "SIM ON GROUND"},
    {"gear_handle", "GEAR HANDLE POSITION"},
    {"gear_position_nose", "GEAR CENTER POSITION"},
    {"gear_position_left", "GEAR LEFT POSITION"},
    {"gear_position_right", "GEAR RIGHT POSITION"},
    {"vertical_g", "G FORCE"},
}};

// Delivered field -> SimConnect unit, same fields in the same order as SOURCES.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> FIELD_UNITS{{
    {"ias_kts", "knots"},
    {"vs_fpm", "feet_per_minute"},
    {"bank_deg", "degrees"},
    {"radio_alt_ft", "feet"},
    {"height_agl_ft", "feet"},
    {"on_ground", "Bool_numeric"},
    {"gear_handle", "Bool_numeric"},
    {"gear_position_nose", "percent"},
    {"gear_position_left", "percent"},
    {"gear_position_right", "percent"},
    {"vertical_g", "GForce"},
}};

// The unit of a delivered field; empty for a field that is not delivered.
[[nodiscard]] constexpr std::string_view field_unit(std::string_view field) noexcept {
  for (const auto& [name, unit] : FIELD_UNITS) {
    if (name == field) return unit;
  }
  return {};
}

// How long a delivered definition counts as current after the sample arrived (the MSFS stream
// health age): an outbound point older than this marks its delivery "STALE_DELIVERY".
inline constexpr double DELIVERY_TTL = 3.0;

// The canonical definition-delivery mapping of `delivery`, or unset when it is not a delivery
// of the checked contract. Until that check exists every input gives unset, so nothing
// downstream can take an unchecked delivery as proof.
[[nodiscard]] inline std::optional<Json> normalize(const Json& /*delivery*/) { return std::nullopt; }

// What the listener knows of the packet and its profile when a delivery is observed.
struct DeliveryContext {
  std::optional<std::string> instance;  // the sample's connector instance id
  std::optional<std::int64_t> aircraft_generation;
  std::int64_t profile_generation = 0;
  std::string profile_name;  // the effective profile, else the configured one
};

// The continuity of the connector's complete-definition deliveries over one listener run
// (receive thread only; replaced at every start).
class DeliveryTracker {
 public:
  virtual ~DeliveryTracker() = default;
  // The normalised delivery record of this packet; unset when refused.
  virtual std::optional<Json> observe(const Json& payload, const DeliveryContext& context) = 0;
  // {"reasons": [...], "counters": {...}}
  [[nodiscard]] virtual Json diagnostics() const = 0;
  // True when its diagnostics never change, whatever it observes.
  [[nodiscard]] virtual bool answers_alike() const noexcept { return false; }
};

// Until the continuity tracker exists: every delivery goes through the fail-closed
// `normalize` (so none is admitted) and nothing is counted.
class NullDeliveryTracker final : public DeliveryTracker {
 public:
  std::optional<Json> observe(const Json& payload, const DeliveryContext&) override {
    const auto block = payload.is_object() ? payload.find("msfs_definition_delivery") : payload.end();
    if (block == payload.end() || block->is_null()) return std::nullopt;
    return normalize(*block);
  }
  [[nodiscard]] Json diagnostics() const override {
    Json out = Json::object();
    out["reasons"] = Json::array();
    out["counters"] = Json::object();
    return out;
  }
  [[nodiscard]] bool answers_alike() const noexcept override { return true; }
};

}  // namespace flyvane_v2::core::msfs_definition_delivery
