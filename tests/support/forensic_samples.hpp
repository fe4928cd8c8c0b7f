// Forensic samples as the dispatch hook hands them over: an airborne X-Plane sample whose
// radio height and vertical speed carry fresh, generation-matched observations.
#pragma once

#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "support/json.hpp"

namespace flyvane_v2::test {

inline Json forensic_observation(std::string_view source) {
  Json o = parse_json(
      R"({"status":"observed","fresh":true,"age_sec":0.1,"freshness_limit_sec":2.5,"reason":"observed",
          "source_generation":1,"aircraft_identity_generation":1,"profile_generation":1,
          "current_source_generation":1,"current_aircraft_identity_generation":1,"current_profile_generation":1})");
  o["source"] = std::string(source);
  return o;
}

// An airborne X-Plane sample with fresh radio height and vertical speed.
inline Json forensic_xplane_sample(double ts, double ra, double vs) {
  Json s = parse_json(
      R"({"sim":"xplane","aircraft_profile":"zibo","source_instance_id":"0123456789abcdef0123456789abcdef",
          "source_generation":1,"aircraft_identity_generation":1,"profile_generation":1,"on_ground":false,
          "field_freshness":{}})");
  s["logical_ts"] = ts;
  s["radio_alt_ft"] = ra;
  s["vs_fpm"] = vs;
  s["field_freshness"]["radio_alt_ft"] =
      forensic_observation("sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot");
  s["field_freshness"]["vs_fpm"] = forensic_observation("sim/flightmodel/position/vh_ind_fpm");
  return s;
}

}  // namespace flyvane_v2::test
