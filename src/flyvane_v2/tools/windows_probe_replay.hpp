// The X-Plane dataref values the performance probe's loopback simulator sends at one moment:
// a recorded flight state overlaid with a synthetic airborne 737-800 whose position and
// cockpit switches move with the elapsed time, plus its identity strings as byte-indexed
// datarefs.
#pragma once

#include <filesystem>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::tools::performance {

inline constexpr std::string_view REPLAY_STATE_FILE = "flight1139_performance_state.json";
// A personal name that names no add-on the aircraft detection looks for.
inline constexpr std::string_view REPLAY_AIRCRAFT_AUTHOR = "Daniel Hartmann";
inline constexpr std::string_view REPLAY_AIRCRAFT_ICAO = "B738";
inline constexpr std::string_view REPLAY_AIRCRAFT_DESCRIPTION = "Boeing 737-800NG";

// A copy of `retained` (dataref path -> number) with the synthetic values of `elapsed`
// seconds set over it; `retained` is not changed. Switch positions and character codes are
// integers, everything else floating point.
[[nodiscard]] Json replay_values(double elapsed, const Json& retained);

// The "values" mapping of the replay state file; an error when the file is unreadable, is
// no JSON object, or maps a dataref to anything but a number.
[[nodiscard]] Result<Json> load_replay_state(const std::filesystem::path& path);

}  // namespace flyvane_v2::tools::performance
