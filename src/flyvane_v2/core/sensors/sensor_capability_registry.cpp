// The capability registry: vocabularies, sensor keys and their sample fields, the SOP
// checks' sensor needs, the add-on profiles and the runtime overlay's lookups.
#include <algorithm>
#include <string>

#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"

namespace flyvane_v2::core::sensor_capabilities {

namespace {

// Concatenates in argument order and keeps duplicates. The order matters when the result becomes
// sensor_keys, because a key's place there is the index that index_of returns.
Keys joined_groups(std::initializer_list<const Keys*> groups) {
  Keys out;
  for (const Keys* group : groups) out.insert(out.end(), group->begin(), group->end());
  return out;
}

// The suffix runs from 1 to 4, so numbered("engine_anti_ice_") gives engine_anti_ice_1 to
// engine_anti_ice_4. The names are built at run time, hence owned strings rather than views.
std::vector<std::string> numbered(std::string_view prefix) {
  std::vector<std::string> out;
  for (int engine = 1; engine <= 4; ++engine) out.push_back(std::string(prefix) + std::to_string(engine));
  return out;
}

// Keys longest first; equal lengths keep their table order.
Keys longest_first(Keys keys) {
  // With this order a scan that stops at its first match meets fslabs_a321 before fslabs, and
  // toliss_a339 before toliss. Sorting the other way round would let the shorter key hide the
  // longer one.
  std::stable_sort(keys.begin(), keys.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  return keys;
}

// Fills the plain tables first and derives the rest from them at the end. The per-sensor loop
// reads sensor_keys, normalized_fields, common_evidence_keys, provenance_required_keys and
// profile_capability_keys, so a table filled after that loop would leave its part of every
// SensorInfo empty. It must not call registry(), whose static is still being initialised while
// this runs.
CapabilityRegistry make_registry() {
  CapabilityRegistry r;
  r.sensor_statuses = {"supported", "partial", "unreliable", "unsupported", "unknown"};
  // Unlike sensor_statuses, this set has no "unreliable".
  r.declared_statuses = {"supported", "partial", "unsupported", "unknown"};
  // These are the words the runtime overlay writes as a sensor's runtime_status, so a new verdict
  // there needs its word here too.
  r.runtime_statuses = {"available", "degraded", "missing", "stale", "conflicted", "not_applicable", "unknown"};
  // runtime_evidence_state turns a confidence outside this list into "unknown".
  r.confidence_values = {"high", "medium", "low", "none", "unknown"};
  r.core_keys = {"position",    "altitude_msl", "altitude_agl",   "radio_altitude", "indicated_altitude", "ground_speed",
                 "indicated_airspeed", "true_airspeed", "vertical_speed", "heading",   "pitch",
                 "bank",        "on_ground",    "wow",            "vertical_g",     "sim_rate"};
  r.config_keys = {"gear",           "flaps",        "spoilers",        "reversers", "parking_brake",
                   "engines_running", "engine_state", "oil_temperature", "fuel"};
  r.light_sign_keys = {"beacon",        "landing_lights",  "taxi_lights", "strobe_lights",   "nav_lights",
                       "seatbelt_sign", "no_smoking_sign", "ped_sign",    "transponder_mode"};
  r.nav_approach_keys = {"localizer_deviation", "glideslope_deviation", "runway_identity", "departure_arrival_icao"};
  r.missing_unsupported_keys = {"throttle", "payload_weight", "autopilot",  "anti_ice",
                                "mach",     "track",          "sim_paused", "slew_mode"};
  r.runtime_reconciliation_keys = {"autopilot_master", "autopilot_channels", "flight_directors", "autothrottle",
                                   "true_track",       "magnetic_track",     "engine_anti_ice",  "wing_anti_ice",
                                   "probe_heat",       "engine_arrays",      "engine_n1",        "engine_n2",
                                   "engine_egt",       "engine_fuel_flow",   "engine_starter"};
  // The group order fixes the indices: the 16 core keys take 0 to 15, gear is 16, beacon is 25,
  // localizer_deviation 34, throttle 38 and autopilot_master 46. Adding a key to an early group
  // shifts the index of each key behind it.
  r.sensor_keys = joined_groups({&r.core_keys, &r.config_keys, &r.light_sign_keys, &r.nav_approach_keys,
                                 &r.missing_unsupported_keys, &r.runtime_reconciliation_keys});
  // Maps each sensor to the sample fields that carry its value. Two sensors may share a field:
  // autopilot and autopilot_master both read autopilot_engaged. The key mach has no row, so its
  // SensorInfo keeps normalized_fields unset, while engine_fuel_flow has a row with an empty list;
  // grade_sensor treats both as having no fields.
  r.normalized_fields = {
      {"position", {"lat", "lon"}},
      {"altitude_msl", {"alt_msl_ft"}},
      {"altitude_agl", {"alt_agl_ft"}},
      {"radio_altitude", {"radio_alt_ft"}},
      {"indicated_altitude", {"indicated_alt_ft"}},
      {"ground_speed", {"gs_kts"}},
      {"indicated_airspeed", {"ias_kts"}},
      {"true_airspeed", {"tas_kts"}},
      {"vertical_speed", {"vs_fpm"}},
      {"heading", {"heading_deg", "heading_true_deg", "heading_magnetic_deg"}},
      {"pitch", {"pitch_deg"}},
      {"bank", {"bank_deg"}},
      {"on_ground", {"on_ground"}},
      {"wow", {"wow", "wow_nose", "wow_left", "wow_right"}},
      {"vertical_g", {"vertical_g"}},
      {"sim_rate", {"sim_rate"}},
      {"gear", {"gear_down", "gear_position_nose", "gear_position_left", "gear_position_right"}},
      {"flaps", {"flap_ratio", "flap_index", "flap_detent_deg"}},
      {"spoilers", {"spoilers_armed", "spoilers_deployed", "speedbrake_handle_ratio", "spoilers_deployed_ratio"}},
      {"reversers", {"reverser_deployed", "reverser_deployed_by_engine", "reverser_ratio_by_engine"}},
      {"parking_brake", {"parking_brake_set"}},
      {"engines_running", {"engine_count_running", "engines_running_count", "all_engines_running", "all_engines_off"}},
      {"engine_state", {"engine_running", "engine_state_evidence"}},
      {"oil_temperature", {"oil_temp_c_by_engine"}},
      {"fuel", {"total_fuel_kg"}},
      {"beacon", {"beacon_on"}},
      {"landing_lights", {"landing_lights_on"}},
      {"taxi_lights", {"taxi_lights_on"}},
      {"strobe_lights", {"strobe_on"}},
      {"nav_lights", {"nav_lights_on"}},
      {"seatbelt_sign", {"seatbelt_on"}},
      {"no_smoking_sign", {"no_smoking_on"}},
      {"ped_sign", {"ped_on"}},
      {"transponder_mode", {"transponder_mode"}},
      {"localizer_deviation", {"loc_dev_dots"}},
      {"glideslope_deviation", {"gs_dev_dots"}},
      {"runway_identity", {"runway_ident"}},
      {"departure_arrival_icao", {"departure_icao", "arrival_icao"}},
      {"throttle", {"throttle_position_by_engine"}},
      {"payload_weight", {"payload_weight_kg"}},
      {"autopilot", {"autopilot_engaged"}},
      {"anti_ice", {"engine_anti_ice_by_engine", "wing_anti_ice_on", "probe_heat_on"}},
      {"track", {"track_true_deg", "track_magnetic_deg"}},
      {"sim_paused", {"paused"}},
      {"slew_mode", {"slew_active"}},
      {"autopilot_master", {"autopilot_engaged"}},
      {"autopilot_channels", {"autopilot_1_engaged", "autopilot_2_engaged"}},
      {"flight_directors", {"flight_director_left_on", "flight_director_right_on"}},
      {"autothrottle", {"autothrottle_engaged"}},
      {"true_track", {"track_true_deg"}},
      {"magnetic_track", {"track_magnetic_deg"}},
      {"engine_anti_ice", {"engine_anti_ice_by_engine"}},
      {"wing_anti_ice", {"wing_anti_ice_on"}},
      {"probe_heat", {"probe_heat_on"}},
      {"engine_arrays", {"engine_count", "engine_running", "engine_coverage_complete"}},
      {"engine_n1", {"engine_n1_pct"}},
      {"engine_n2", {"engine_n2_pct"}},
      {"engine_egt", {"engine_egt_c"}},
      {"engine_fuel_flow", {}},
      {"engine_starter", {"engine_start_evidence"}},
  };
  // Builds one dependency row, keeping the groups as written and adding a flat list of their
  // sensors. For landing_lights_below_10000 the two groups flatten to landing_lights,
  // altitude_msl, altitude_agl.
  const auto check = [](std::string_view key, std::vector<Keys> groups) {
    SopDependencyRow row{key, std::move(groups), {}};
    // Walks row.groups because the groups parameter has already been moved from.
    for (const Keys& group : row.groups) {
      for (std::string_view sensor : group) {
        // A sensor named in several groups is listed once, at the place where it first appears.
        if (!listed(row.required_sensors, sensor)) row.required_sensors.push_back(sensor);
      }
    }
    return row;
  };
  // The sensor names here are plain strings that nothing checks against sensor_keys while the
  // table is built, so a renamed sensor must be changed in both places.
  r.sop_dependencies = {
      check("beacon_before_engine_start", {{"beacon"}, {"engines_running", "engine_state"}}),
      check("beacon_on_while_moving", {{"beacon"}, {"ground_speed"}, {"on_ground"}}),
      check("landing_lights_below_10000", {{"landing_lights"}, {"altitude_msl", "altitude_agl"}}),
      check("taxi_lights_during_taxi", {{"taxi_lights"}, {"ground_speed"}, {"on_ground"}}),
      check("strobe_takeoff_landing", {{"strobe_lights"}, {"ground_speed"}, {"on_ground"}, {"wow"}}),
      check("transponder_departure", {{"transponder_mode"}, {"ground_speed"}, {"altitude_msl", "altitude_agl"}}),
      check("takeoff_flaps_config", {{"flaps"}, {"ground_speed"}, {"on_ground"}}),
      check("speedbrake_takeoff_config", {{"spoilers"}, {"ground_speed"}, {"on_ground"}}),
      check("gear_down_approach", {{"gear"}, {"altitude_agl", "radio_altitude"}, {"ground_speed"}}),
      check("parking_brake_parked", {{"parking_brake"}, {"ground_speed"}, {"on_ground"}}),
      check("engine_shutdown_beacon", {{"beacon"}, {"engines_running", "engine_state"}}),
      check("seatbelt_sign", {{"seatbelt_sign"}}),
      check("no_smoking_sign", {{"no_smoking_sign"}}),
      check("ped_sign", {{"ped_sign"}}),
      check("approach_stability",
            {{"altitude_agl", "radio_altitude"}, {"indicated_airspeed", "ground_speed"}, {"vertical_speed"},
             {"localizer_deviation"}, {"glideslope_deviation"}, {"gear"}, {"flaps"}}),
      check("touchdown_evidence", {{"on_ground"}, {"wow"}, {"vertical_speed"}, {"vertical_g"}, {"ground_speed"}}),
  };
  // Each row holds a profile key, its aircraft family and its simulator. Keys are unique while
  // families may repeat, as with md82 and md83. Row order matters only between keys of equal
  // length, where it decides their order in profiles_longest_first.
  r.profiles = {
      {"zibo", "b737", "xplane"},
      {"toliss", "a32x", "xplane"},
      {"toliss_a339", "a330_family", "xplane"},
      {"c750", "business_jet", "xplane"},
      {"ff757", "b757", "xplane"},
      {"ff767", "b767", "xplane"},
      {"ff777", "b777", "xplane"},
      {"felis742", "b747", "xplane"},
      {"felis_tu154", "tu154", "xplane"},
      {"xcrafts_e170", "e170", "xplane"},
      {"atr76", "atr72_76", "msfs"},
      {"fenix", "a320", "msfs"},
      {"fbw_a32nx", "a320", "msfs"},
      {"a2a_pa24", "ga", "msfs"},
      {"inibuilds", "inibuilds_airbus_family", "msfs"},
      {"inibuilds_a359", "a350", "msfs"},
      {"pmdg737", "b737", "msfs"},
      {"pmdg777", "b777", "msfs"},
      {"fslabs", "a320_family", "msfs"},
      {"fslabs_a321", "a321_family", "msfs"},
      {"md82", "md80_family", "msfs"},
      {"md83", "md80_family", "msfs"},
  };
  // Each target is itself a key of the profiles table, so a single lookup is enough to get from an
  // alias to its row.
  r.aliases = {{"fbw", "fbw_a32nx"}, {"felis_b742", "felis742"}, {"flightfactor_757", "ff757"},
               {"flightfactor_767", "ff767"}};
  // Several signals may feed one sensor: the four transponder signals all lead to
  // transponder_mode.
  r.signal_to_sensor = {{"beacon_on", "beacon"},
                        {"landing_lights_on", "landing_lights"},
                        {"taxi_lights_on", "taxi_lights"},
                        {"strobe_on", "strobe_lights"},
                        {"seatbelt_on", "seatbelt_sign"},
                        {"no_smoking_on", "no_smoking_sign"},
                        {"ped_on", "ped_sign"},
                        {"transponder_mode", "transponder_mode"},
                        {"transponder_operation", "transponder_mode"},
                        {"transponder_alt_reporting", "transponder_mode"},
                        {"transponder_ta_ra", "transponder_mode"}};
  // Produces eight names, interleaved by engine: deployed 1, ratio 1, deployed 2, ratio 2 and so
  // on. grade_sensor collects evidence rows in this order.
  std::vector<std::string> reversers;
  for (int engine = 1; engine <= 4; ++engine) {
    reversers.push_back("reverser_deployed_engine_" + std::to_string(engine));
    reversers.push_back("reverser_ratio_engine_" + std::to_string(engine));
  }
  // The combined anti_ice sensor reads six rows, the four engine ones followed by wing and probe
  // heat. The separate engine_anti_ice sensor below reads only the four engine rows.
  std::vector<std::string> anti_ice = numbered("engine_anti_ice_");
  anti_ice.insert(anti_ice.end(), {"wing_anti_ice_on", "probe_heat_on"});
  // A sensor without an entry here gets an empty evidence list, so grade_sensor builds no evidence
  // states for it and depends on its other inputs.
  r.common_evidence_keys = {
      {"reversers", reversers},
      {"autopilot", {"autopilot_engaged"}},
      {"autopilot_master", {"autopilot_engaged"}},
      {"autopilot_channels", {"autopilot_1_engaged", "autopilot_2_engaged"}},
      {"flight_directors", {"flight_director_left_on", "flight_director_right_on"}},
      {"autothrottle", {"autothrottle_engaged"}},
      {"anti_ice", anti_ice},
      {"engine_anti_ice", numbered("engine_anti_ice_")},
      {"wing_anti_ice", {"wing_anti_ice_on"}},
      {"probe_heat", {"probe_heat_on"}},
  };
  // For these sensors a bare normalised value in the sample is not proof of presence: grade_sensor
  // skips its adapter-value fallback, and they need a selected source to be graded as observed.
  r.provenance_required_keys = {"spoilers",     "reversers",  "radio_altitude",  "autopilot",     "autopilot_master",
                                "autopilot_channels", "flight_directors", "autothrottle", "track", "true_track",
                                "magnetic_track", "sim_paused", "slew_mode",  "anti_ice",      "engine_anti_ice",
                                "wing_anti_ice", "probe_heat"};
  // Several sensors can depend on one profile capability; anti_ice, engine_anti_ice, wing_anti_ice
  // and probe_heat all read the capability anti_ice, so one status there affects all four.
  r.profile_capability_keys = {{"autopilot", "absu"},        {"autopilot_master", "absu"},
                               {"anti_ice", "anti_ice"},     {"engine_anti_ice", "anti_ice"},
                               {"wing_anti_ice", "anti_ice"}, {"probe_heat", "anti_ice"},
                               {"reversers", "reversers"},   {"radio_altitude", "radio_altitude"},
                               {"engine_arrays", "engines"}, {"engines_running", "engines"},
                               {"engine_state", "engines"}};
  // Holds the five sensor statuses plus four that describe a runtime condition. grade_sensor gives
  // "unsupported", "conflicted" and "stale" priority over anything seen in the sample.
  r.profile_runtime_statuses = {"supported", "partial",  "unreliable", "unsupported", "unknown",
                                "unavailable", "degraded", "stale",      "conflicted"};

  // Appends exactly one SensorInfo for each key, so sensors[i] always describes sensor_keys[i].
  // index_of depends on this: its result is used directly as an index into sensors, and skipping a
  // key here would shift every later entry.
  for (std::size_t i = 0; i < r.sensor_keys.size(); ++i) {
    SensorInfo info;
    info.key = r.sensor_keys[i];
    // The scan does not stop at a match, so if a key had two rows the later one would win. The
    // lookup methods further down do the opposite and return the first match.
    for (const auto& [key, fields] : r.normalized_fields) {
      if (key == info.key) info.normalized_fields = fields;
    }
    for (const auto& [key, names] : r.common_evidence_keys) {
      if (key == info.key) info.common_evidence_keys = names;
    }
    info.provenance_required = listed(r.provenance_required_keys, info.key);
    for (const auto& [key, capability] : r.profile_capability_keys) {
      if (key == info.key) info.profile_capability_key = capability;
    }
    r.sensors.push_back(std::move(info));
    // emplace keeps the first index if a key is already present, so a duplicated key would still
    // resolve to its first entry.
    r.sensor_index.emplace(r.sensor_keys[i], i);
  }
  Keys aliases;
  for (const auto& [alias, target] : r.aliases) aliases.push_back(alias);
  // Gives flightfactor_757, flightfactor_767, felis_b742, fbw: the first two have 16 characters
  // each and stay in table order.
  r.aliases_longest_first = longest_first(std::move(aliases));
  Keys profiles;
  for (const ProfileRow& row : r.profiles) profiles.push_back(row.profile);
  // Starts with inibuilds_a359 (14 characters) and xcrafts_e170 (12), followed by the three keys
  // of 11: toliss_a339, felis_tu154 and fslabs_a321.
  r.profiles_longest_first = longest_first(std::move(profiles));
  return r;
}

}  // namespace

// Linear search for an exact, case-sensitive match, so callers fold the text beforehand where case
// may vary. An empty list gives false.
bool listed(const Keys& keys, std::string_view word) { return std::find(keys.begin(), keys.end(), word) != keys.end(); }

// Built on the first call and shared from then on. C++ guarantees that concurrent first callers
// wait for a single construction. The tables are const afterwards, so references and pointers into
// them stay valid until static destruction.
const CapabilityRegistry& registry() {
  static const CapabilityRegistry tables = make_registry();
  return tables;
}

// The result indexes sensor_keys and sensors alike. An unregistered key gives nullopt, which the
// caller must handle before indexing.
std::optional<std::size_t> CapabilityRegistry::index_of(std::string_view key) const {
  const auto it = sensor_index.find(key);
  if (it == sensor_index.end()) return std::nullopt;
  return it->second;
}

// Matches canonical keys only: "fbw" gives null, and alias_target must first turn it into
// "fbw_a32nx". The pointer refers to an element of this registry's own table, so the caller must
// not free it or keep it beyond the registry.
const ProfileRow* CapabilityRegistry::profile(std::string_view key) const {
  for (const ProfileRow& row : profiles) {
    if (row.profile == key) return &row;
  }
  return nullptr;
}

// Resolves one step and does not follow chains. A canonical profile key also gives nullopt, so an
// empty result does not mean that the profile is unknown.
std::optional<std::string_view> CapabilityRegistry::alias_target(std::string_view key) const {
  for (const auto& [alias, target] : aliases) {
    if (alias == key) return target;
  }
  return std::nullopt;
}

// Translates a signal name into the sensor it informs, for example strobe_on into strobe_lights.
// The match is exact, and a signal outside the table gives nullopt.
std::optional<std::string_view> CapabilityRegistry::sensor_of_signal(std::string_view signal) const {
  for (const auto& [name, sensor] : signal_to_sensor) {
    if (name == signal) return sensor;
  }
  return std::nullopt;
}

}  // namespace flyvane_v2::core::sensor_capabilities
