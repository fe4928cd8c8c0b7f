/*
 * Builds the dataref map for one moment of a steady cruise and loads the recorded state it is laid
 * over. The loader checks that each entry is a number, so its result fits as the builder's base.
 * The builder keeps no state between calls: the result depends only on the elapsed seconds and the
 * base, and where both hold a key the synthetic value wins.
 */
#include "flyvane_v2/tools/windows_probe_replay.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2::tools::performance {

namespace {

// One identity string; `width` is the number of indexed elements written, whatever the length of
// `text`.
struct IdentityField {
  std::string_view field;
  std::string_view text;
  int width;
};

constexpr std::array<IdentityField, 5> kIdentity{{
    {"acf_ICAO", REPLAY_AIRCRAFT_ICAO, 8},
    {"acf_author", REPLAY_AIRCRAFT_AUTHOR, 64},
    {"acf_descrip", REPLAY_AIRCRAFT_DESCRIPTION, 96},
    {"acf_ui_name", REPLAY_AIRCRAFT_DESCRIPTION, 96},
    {"acf_tailnum", "", 40},
}};

constexpr double kMetresPerDegree = 111111.0;
constexpr double kGroundSpeedMs = 130.0;

// C++ % keeps the sign of the dividend, so -1 % 3 is -1; adding the divisor and reducing again
// gives 2. The divisor must be positive.
std::int64_t floor_mod(std::int64_t value, std::int64_t divisor) { return ((value % divisor) + divisor) % divisor; }

}  // namespace

Json replay_values(double elapsed, const Json& retained) {
  // A base that is not an object counts as empty, leaving just the synthetic values.
  Json out = retained.is_object() ? retained : Json::object();
  // Steps last ten seconds: 25 s is step 2, giving switch position 2 and transponder 3. Floor puts
  // -5 s in step -1, where a plain cast would give 0. `elapsed` must be finite for the cast to be
  // defined.
  const auto step = static_cast<std::int64_t>(std::floor(elapsed / 10.0));
  const std::int64_t switch_position = floor_mod(step, 3);
  const std::int64_t transponder = 1 + floor_mod(step, 5);

  out["sim/time/total_running_time_sec"] = 10000.0 + elapsed;
  // Due north at constant speed, in line with the fixed longitude and zero heading: 100 s is 13000
  // m, about 0.117 degrees.
  out["sim/flightmodel/position/latitude"] = 43.0 + elapsed * kGroundSpeedMs / kMetresPerDegree;
  out["sim/flightmodel/position/longitude"] = 40.0;
  out["sim/flightmodel/position/y_agl"] = 4500.0;
  out["sim/cockpit2/gauges/indicators/altitude_ft_pilot"] = 15000.0;
  // The 4500 m above ground in feet (4500 / 0.3048 = 14763.8), cut to a whole number.
  out["sim/cockpit2/gauges/actuators/radio_altimeter_height_ft_pilot"] = 14763.0;
  out["sim/cockpit2/gauges/indicators/airspeed_kts_pilot"] = 250.0;
  out["sim/flightmodel/position/groundspeed"] = kGroundSpeedMs;
  out["sim/flightmodel/position/true_airspeed"] = kGroundSpeedMs;
  out["sim/flightmodel/position/vh_ind_fpm"] = 0.0;
  out["sim/flightmodel/position/psi"] = 0.0;
  out["sim/flightmodel/position/hpath"] = 0.0;
  out["sim/flightmodel/failures/onground_any"] = 0.0;
  out["sim/flightmodel2/misc/gforce_normal"] = 1.0;
  for (const char* gear : {"[0]", "[1]", "[2]"}) out[std::string("sim/flightmodel2/gear/on_ground") + gear] = 0.0;
  for (const char* engine : {"[0]", "[1]"}) {
    out[std::string("sim/cockpit2/engine/indicators/N1_percent") + engine] = 85.0;
    out[std::string("sim/flightmodel2/engines/engine_is_burning_fuel") + engine] = 1.0;
  }
  out["laminar/B738/toggle_switch/taxi_light_brightness_pos"] = switch_position;
  out["laminar/B738/switch/taxi_light_brightness_pos"] = switch_position;
  out["laminar/B738/toggle_switch/seatbelt_sign_pos"] = switch_position;
  out["laminar/B738/toggle_switch/no_smoking_pos"] = switch_position;
  out["laminar/B738/knob/transponder_pos"] = transponder;

  std::string key;
  for (const IdentityField& identity : kIdentity) {
    for (int i = 0; i < identity.width; ++i) {
      key.assign("sim/aircraft/view/").append(identity.field).append("[").append(std::to_string(i)).append("]");
      const auto at = static_cast<std::size_t>(i);
      // Elements past the text are written as 0, so no recorded character survives behind a
      // shorter string: "B738" sets [0] to 66 and [4] to [7] to 0. The unsigned cast keeps bytes
      // above 127 from turning negative.
      out[key] = at < identity.text.size() ? static_cast<std::int64_t>(static_cast<unsigned char>(identity.text[at]))
                                           : std::int64_t{0};
    }
  }
  return out;
}

Result<Json> load_replay_state(const std::filesystem::path& path) {
  atomic_file::ReadOptions reading;
  reading.refuse_links = false;  // an installed data folder may be linked in
  Result<std::string> text = atomic_file::read_file_safe(path, reading);
  if (!text.ok()) return text.error();
  pyjson::ParseResult document = pyjson::parse(*text);
  if (!document.ok()) return document.error();
  const Json& values = member_or_null(*document, "values");
  if (!values.is_object()) return Error{"ValueError", "replay state has no \"values\" mapping: '" + path.string() + "'"};
  // One entry that is not a number rejects the whole file, and the error names that entry.
  for (const auto& [name, value] : values.items()) {
    if (!value.is_number()) return Error{"ValueError", "replay state value of " + name + " is not a number"};
  }
  return values;
}

}  // namespace flyvane_v2::tools::performance
