// The closed, unqualified observation record of the Fenix A320 on MSFS for one telemetry
// callback: raw flap handle and surface readings, plus a few flight values captured on one
// simulator frame through a SimConnect frame-trigger request, bound to the sample's source
// instance, generations and logical clock. Generic simulator variables are observations,
// never proof of what a Fenix version implements: the record always says "NOT_VERIFIED".
//
// Pure functions over constant tables; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core::fenix_approach_observations {

inline constexpr std::string_view SCHEMA = "flyvane.fenix_approach_observations.v1";
// The frame-request binding contract a Fenix-capable server must name.
inline constexpr std::string_view FRAME_BINDING = "flyvane.fenix.frame_request.v1";
inline constexpr std::string_view FRAME_SOURCE_MODE = "simconnect_frame_trigger_request_response";

struct SourceRow {
  std::string_view source;  // SimVar name
  std::string_view unit;
  double low;
  double high;
  bool integer;
};
inline constexpr std::array<SourceRow, 6> SOURCES{{
    {"FLAPS HANDLE INDEX", "number", 0, 20, true},
    {"FLAPS HANDLE PERCENT", "percent", 0, 100, false},
    {"LEADING EDGE FLAPS LEFT PERCENT", "percent", 0, 100, false},
    {"LEADING EDGE FLAPS RIGHT PERCENT", "percent", 0, 100, false},
    {"TRAILING EDGE FLAPS LEFT PERCENT", "percent", 0, 100, false},
    {"TRAILING EDGE FLAPS RIGHT PERCENT", "percent", 0, 100, false},
}};

struct FrameFieldRow {
  std::string_view field;
  std::string_view source;  // SimVar name
  std::string_view unit;
  double low;
  double high;
};
// "gear_down" takes a boolean; its bounds are not used.
inline constexpr std::array<FrameFieldRow, 8> FRAME_FIELDS{{
    {"ias_kts", "AIRSPEED INDICATED", "kt", 0, 700},
    {"vs_fpm", "VERTICAL SPEED", "ft/min", -12000, 12000},
    {"bank_deg", "PLANE BANK DEGREES", "deg", -180, 180},
    {"radio_alt_ft", "RADIO HEIGHT", "ft", 0, 70000},
    {"gear_down", "GEAR HANDLE POSITION", "bool", 0, 1},
    {"gear_position_nose", "GEAR CENTER POSITION", "ratio", 0, 1},
    {"gear_position_left", "GEAR LEFT POSITION", "ratio", 0, 1},
    {"gear_position_right", "GEAR RIGHT POSITION", "ratio", 0, 1},
}};

inline constexpr double MAX_FRAME_FIELD_AGE_SEC = 2.5;
inline constexpr double MAX_RECORD_AGE_SEC = 30.0;
inline constexpr double MAX_LOGICAL_TS = 1000000000000.0;
inline constexpr std::int64_t MIN_FRAME_REQUEST_ID = 1000000000;
inline constexpr std::int64_t MAX_FRAME_REQUEST_ID = 2000000000;
inline constexpr std::size_t MAX_SOURCE_INSTANCE_CHARS = 96;

// A JSON integer or real (never a boolean), finite, within [low, high]; with `integer` it
// must also be whole and comes back as an integer, else as a real. nullopt otherwise.
[[nodiscard]] std::optional<Json> number(const Json* value, double low, double high, bool integer = false);

// The normalised record (keys: "frame_request_id" when given, "schema", "profile", "sim",
// "source_instance_id", "variant", "addon_version", "logical_ts", "age_sec", the three
// generations, "sources", "frame_fields", "authority", "semantics"), or nullopt when the
// input is refused. Idempotent on its own output; never changes its input, never throws on
// content.
[[nodiscard]] std::optional<Json> normalize(const Json& value);

}  // namespace flyvane_v2::core::fenix_approach_observations
