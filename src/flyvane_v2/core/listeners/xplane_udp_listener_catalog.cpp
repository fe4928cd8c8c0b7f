/*
 * Builds the fixed X-Plane dataref tables and answers lookups against them: a payload field's
 * sources, a dataref's policy, and the age and staleness of a payload's critical fields. The first
 * call to catalog() runs build_catalog(), which expands the per-engine templates first, because
 * the later lists and sets are put together from those families. A policy lookup folds the name's
 * case, classify() turns it into a PolicyGroup, and that value indexes the policy table; each
 * thread remembers its answers. The two freshness functions read the same fields by the same
 * rules, one from JSON and one from a typed map that falls back to JSON where it must.
 */
#include "flyvane_v2/core/listeners/xplane_udp_listener_catalog.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/sensors/engine_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/weight_balance_evidence.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::core::xplane_listener {

// Each template yields one text per engine index, so the result holds templates times
// MAX_GENERIC_XPLANE_ENGINES entries. The throttle template, for example, gives throttle_ratio[0],
// then throttle_ratio[1], and so on up to the last index. The texts own their storage, so the
// templates need to live only for the call.
std::vector<std::string> indexed_generic_datarefs(std::span<const std::string_view> templates) {
  std::vector<std::string> out;
  out.reserve(templates.size() * static_cast<std::size_t>(MAX_GENERIC_XPLANE_ENGINES));
  for (const std::string_view templ : templates) {
    for (std::int64_t index = 0; index < MAX_GENERIC_XPLANE_ENGINES; ++index) {
      out.push_back(text::replace_all(templ, "{index}", std::to_string(index)));
    }
  }
  return out;
}

namespace {

// Copies the lists one after another in argument order; the comma fold guarantees left to right.
// Duplicates stay, so a caller that needs distinct texts must put the result into a set.
template <class... Lists>
std::vector<std::string> joined(const Lists&... lists) {
  std::vector<std::string> out;
  (out.insert(out.end(), std::begin(lists), std::end(lists)), ...);
  return out;
}

// Runs inside the initialisation of catalog()'s static, so nothing called from here may call
// catalog(), alias_sources_of() or rref_field_policy(): entering that initialisation again on the
// same thread is undefined behaviour. The order of the steps matters too, since the later lists
// copy the generic families and the sets at the end copy the finished lists.
XPlaneDatarefCatalog build_catalog() {
  XPlaneDatarefCatalog c;
  // The engine family covers three template groups: 11 engine, 1 anti-ice and 3 reverser
  // templates. At four engines that makes 15 * 4 = 60 datarefs. Throttles are not among them and
  // have a list of their own.
  std::vector<std::string_view> engine_templates(GENERIC_ENGINE_DATAREF_TEMPLATES.begin(),
                                                 GENERIC_ENGINE_DATAREF_TEMPLATES.end());
  engine_templates.insert(engine_templates.end(), GENERIC_ENGINE_ANTI_ICE_DATAREF_TEMPLATES.begin(),
                          GENERIC_ENGINE_ANTI_ICE_DATAREF_TEMPLATES.end());
  engine_templates.insert(engine_templates.end(), GENERIC_REVERSER_DATAREF_TEMPLATES.begin(),
                          GENERIC_REVERSER_DATAREF_TEMPLATES.end());
  c.generic_engine_datarefs = indexed_generic_datarefs(engine_templates);
  // The array below holds only a view of this string, so the string must be a named variable that
  // outlives the expansion.
  const std::string egt_template = std::string(XPLANE_EGT_SOURCE) + "[{index}]";
  const std::array<std::string_view, 1> egt{egt_template};
  c.generic_egt_datarefs = indexed_generic_datarefs(egt);
  c.generic_throttle_datarefs = indexed_generic_datarefs(GENERIC_THROTTLE_DATAREF_TEMPLATES);
  c.generic_weight_balance_datarefs = {std::string(XPLANE_GROSS_WEIGHT_SOURCE), std::string(XPLANE_PAYLOAD_SOURCE),
                                       std::string(XPLANE_CG_OFFSET_SOURCE)};
  // The families must be filled before this line, as their contents are copied now. At four
  // engines the list has 2 + 4 + 1 + 4 + 3 = 14 entries.
  c.selected_generic_rref_datarefs = joined(
      std::vector<std::string>{"sim/flightmodel/position/theta", "sim/flightmodel/position/true_airspeed"},
      c.generic_throttle_datarefs, std::vector<std::string>{"sim/cockpit/radios/transponder_code"},
      c.generic_egt_datarefs, c.generic_weight_balance_datarefs);

  const std::vector<std::string> motion{
      "sim/flightmodel/position/latitude",
      "sim/flightmodel/position/longitude",
      "sim/flightmodel/position/y_agl",
      "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot",
      "sim/flightmodel/failures/onground_any",
      "sim/flightmodel2/gear/on_ground[0]",
      "sim/flightmodel2/gear/on_ground[1]",
      "sim/flightmodel2/gear/on_ground[2]",
      "sim/flightmodel/position/vh_ind_fpm",
      "sim/flightmodel2/misc/gforce_normal",
      "sim/flightmodel/position/groundspeed",
      "sim/flightmodel/position/phi",
      "sim/flightmodel/position/psi",
      "sim/flightmodel/position/true_psi",
      "sim/flightmodel/position/magpsi",
      "sim/flightmodel/position/hpath",
      "sim/cockpit/radios/nav1_hdef_dot",
      "sim/cockpit/radios/nav1_vdef_dot",
      "sim/cockpit2/gauges/indicators/airspeed_kts_pilot",
      "sim/flightmodel/position/theta",
      "sim/flightmodel/position/true_airspeed",
      "sim/cockpit2/gauges/indicators/altitude_ft_pilot",
      "sim/cockpit/electrical/beacon_lights_on",
      "sim/cockpit/electrical/strobe_lights_on",
      "sim/cockpit2/switches/landing_lights_switch[0]",
      "sim/cockpit2/switches/landing_lights_switch[1]",
      "sim/cockpit2/switches/taxi_light_on",
      "sim/cockpit/electrical/taxi_lights_on",
      "sim/cockpit2/switches/fasten_seat_belts",
      "sim/cockpit/switches/fasten_seat_belts",
      "sim/cockpit2/annunciators/fasten_seatbelt",
      "sim/cockpit/radios/transponder_mode",
      "sim/cockpit/radios/transponder_code",
  };
  // Expanded again without the anti-ice and reverser templates, because core_datarefs puts
  // throttles and controls between the engine texts and those two groups. Using
  // generic_engine_datarefs there would change the order.
  std::vector<std::string> engines_only = indexed_generic_datarefs(GENERIC_ENGINE_DATAREF_TEMPLATES);
  const std::vector<std::string> controls{
      "sim/flightmodel2/controls/slat1_deploy_ratio",
      "sim/flightmodel2/controls/slat2_deploy_ratio",
      "sim/cockpit2/controls/flap_ratio",
      "sim/flightmodel2/controls/flap_handle_deploy_ratio",
      "sim/cockpit2/controls/gear_handle_down",
      "sim/flightmodel2/gear/deploy_ratio[0]",
      "sim/flightmodel2/gear/deploy_ratio[1]",
      "sim/flightmodel2/gear/deploy_ratio[2]",
      "sim/aircraft/engine/acf_num_engines",
      "sim/cockpit2/autopilot/flight_director_mode",
      "sim/cockpit2/autopilot/flight_director2_mode",
      "sim/cockpit/autopilot/autopilot_state",
      "sim/cockpit2/switches/auto_brake_level",
      "sim/cockpit2/controls/left_brake_ratio",
      "sim/cockpit2/controls/right_brake_ratio",
  };
  // The speedbrake ratios travel in this list as well, which places them between the anti-ice and
  // reverser families. The spelling "surfce" is the simulator's own and must stay as it is, here
  // and in the alias row for wing_anti_ice_on.
  const std::vector<std::string> ice{
      "sim/cockpit2/ice/ice_surfce_heat_on",        "sim/cockpit2/ice/ice_pitot_heat_on_pilot",
      "sim/cockpit2/ice/ice_pitot_heat_on_copilot", "sim/cockpit2/controls/speedbrake_ratio",
      "sim/flightmodel2/controls/speedbrake_ratio",
  };
  const std::vector<std::string> brakes_fuel{
      "sim/cockpit2/controls/parking_brake_ratio",
      "sim/cockpit2/controls/parking_brake",
      "sim/flightmodel/weight/m_fuel_total",
      "sim/cockpit2/fuel/fuel_total_kg",
  };
  const std::vector<std::string> time{
      "sim/time/sim_speed_actual", "sim/time/sim_speed", "sim/time/paused", "sim/time/is_in_replay",
      std::string(SOURCE_CLOCK_DATAREF),
  };
  // The argument order is the order of the finished list. At four engines the parts add up to 33 +
  // 44 + 4 + 15 + 4 + 5 + 12 + 4 + 3 + 5 = 129. A dataref added to one of the parts moves every
  // later one.
  c.core_datarefs = joined(motion, engines_only, c.generic_throttle_datarefs, controls,
                           indexed_generic_datarefs(GENERIC_ENGINE_ANTI_ICE_DATAREF_TEMPLATES), ice,
                           indexed_generic_datarefs(GENERIC_REVERSER_DATAREF_TEMPLATES), brakes_fuel,
                           c.generic_weight_balance_datarefs, time);

  // Within a row the datarefs keep the order written here, and alias_sources_of() hands them out
  // in that order. One dataref may serve several fields, as on_ground[0] does for wow and
  // wow_nose. A row does not put its sources into core_datarefs: the no_smoking ones, for
  // instance, appear only here. Nor does it convert units: X-Plane gives y_agl in metres, whatever
  // the suffix of alt_agl_ft suggests.
  c.rref_alias_sources = {
      {"lat", {"sim/flightmodel/position/latitude"}},
      {"lon", {"sim/flightmodel/position/longitude"}},
      {"alt_agl_ft", {"sim/flightmodel/position/y_agl"}},
      {"radio_alt_ft", {"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot"}},
      {"on_ground", {"sim/flightmodel/failures/onground_any"}},
      {"wow",
       {"sim/flightmodel2/gear/on_ground[0]", "sim/flightmodel2/gear/on_ground[1]",
        "sim/flightmodel2/gear/on_ground[2]"}},
      {"wow_nose", {"sim/flightmodel2/gear/on_ground[0]"}},
      {"wow_left", {"sim/flightmodel2/gear/on_ground[1]"}},
      {"wow_right", {"sim/flightmodel2/gear/on_ground[2]"}},
      {"vs_fpm", {"sim/flightmodel/position/vh_ind_fpm"}},
      {"vertical_g", {"sim/flightmodel2/misc/gforce_normal"}},
      {"gs_kts", {"sim/flightmodel/position/groundspeed"}},
      {"bank_deg", {"sim/flightmodel/position/phi"}},
      {"heading_deg", {"sim/flightmodel/position/psi"}},
      {"heading_true_deg", {"sim/flightmodel/position/true_psi"}},
      {"heading_magnetic_deg", {"sim/flightmodel/position/magpsi"}},
      {"track_true_deg", {"sim/flightmodel/position/hpath"}},
      {"loc_dev_dots", {"sim/cockpit/radios/nav1_hdef_dot"}},
      {"gs_dev_dots", {"sim/cockpit/radios/nav1_vdef_dot"}},
      {"ias_kts", {"sim/cockpit2/gauges/indicators/airspeed_kts_pilot"}},
      {"pitch_deg", {"sim/flightmodel/position/theta"}},
      {"tas_kts", {"sim/flightmodel/position/true_airspeed"}},
      {"indicated_alt_ft", {"sim/cockpit2/gauges/indicators/altitude_ft_pilot"}},
      {"flap_ratio", {"sim/cockpit2/controls/flap_ratio", "sim/flightmodel2/controls/flap_handle_deploy_ratio"}},
      {"gear_down",
       {"sim/cockpit2/controls/gear_handle_down", "sim/flightmodel2/gear/deploy_ratio[0]",
        "sim/flightmodel2/gear/deploy_ratio[1]", "sim/flightmodel2/gear/deploy_ratio[2]"}},
      {"gear_position_nose", {"sim/flightmodel2/gear/deploy_ratio[0]"}},
      {"gear_position_left", {"sim/flightmodel2/gear/deploy_ratio[1]"}},
      {"gear_position_right", {"sim/flightmodel2/gear/deploy_ratio[2]"}},
      {"landing_lights_on",
       {std::string(LANDING_LIGHTS_SPECIAL_CASE), "sim/cockpit2/switches/landing_lights_switch[0]",
        "sim/cockpit2/switches/landing_lights_switch[1]"}},
      {"taxi_lights_on", {"sim/cockpit2/switches/taxi_light_on", "sim/cockpit/electrical/taxi_lights_on"}},
      {"beacon_on", {"sim/cockpit/electrical/beacon_lights_on"}},
      {"strobe_on", {"sim/cockpit/electrical/strobe_lights_on"}},
      {"seatbelt_on",
       {"sim/cockpit2/switches/fasten_seat_belts", "sim/cockpit/switches/fasten_seat_belts",
        "sim/cockpit2/annunciators/fasten_seatbelt"}},
      {"no_smoking_on",
       {"sim/cockpit/switches/no_smoking", "sim/cockpit2/switches/no_smoking", "sim/cockpit2/annunciators/no_smoking"}},
      {"parking_brake_set", {"sim/cockpit2/controls/parking_brake_ratio", "sim/cockpit2/controls/parking_brake"}},
      {"brake_left_ratio", {"sim/cockpit2/controls/left_brake_ratio"}},
      {"brake_right_ratio", {"sim/cockpit2/controls/right_brake_ratio"}},
      {"autobrake_mode", {"sim/cockpit2/switches/auto_brake_level"}},
      {"wing_anti_ice_on", {"sim/cockpit2/ice/ice_surfce_heat_on"}},
      {"probe_heat_on", {"sim/cockpit2/ice/ice_pitot_heat_on_pilot", "sim/cockpit2/ice/ice_pitot_heat_on_copilot"}},
      {"flight_director_left_on", {"sim/cockpit2/autopilot/flight_director_mode"}},
      {"flight_director_right_on", {"sim/cockpit2/autopilot/flight_director2_mode"}},
      {"autopilot_engaged",
       {"sim/cockpit2/autopilot/flight_director_mode", "sim/cockpit2/autopilot/flight_director2_mode"}},
      {"autothrottle_engaged", {"sim/cockpit/autopilot/autopilot_state"}},
      {"speedbrake_handle_ratio", {"sim/cockpit2/controls/speedbrake_ratio"}},
      {"spoilers_deployed", {"sim/flightmodel2/controls/speedbrake_ratio"}},
      {"spoilers_deployed_ratio", {"sim/flightmodel2/controls/speedbrake_ratio"}},
      {"sim_rate", {"sim/time/sim_speed_actual", "sim/time/sim_speed"}},
      {"paused", {"sim/time/paused"}},
      {"replay_active", {"sim/time/is_in_replay"}},
      {"source_sim_time", {std::string(SOURCE_CLOCK_DATAREF)}},
      {"gross_weight_kg", {std::string(XPLANE_GROSS_WEIGHT_SOURCE)}},
      {"payload_weight_kg", {std::string(XPLANE_PAYLOAD_SOURCE)}},
      {"cg_offset_m", {std::string(XPLANE_CG_OFFSET_SOURCE)}},
  };

  // The selected list already contains the EGT family, so adding it again changes nothing in the
  // set: 14 + 5 + 4 texts go in and 19 remain at four engines.
  for (const std::string& dataref :
       joined(c.selected_generic_rref_datarefs,
              std::vector<std::string>{"sim/flightmodel/position/true_psi", "sim/flightmodel/position/magpsi",
                                       "sim/flightmodel/position/hpath", "sim/cockpit/radios/nav1_hdef_dot",
                                       "sim/cockpit/radios/nav1_vdef_dot"},
              c.generic_egt_datarefs)) {
    c.data_non_inherited_rref_datarefs.insert(dataref);
  }
  // These are payload names, not datarefs, and one quantity can have several: theta appears as
  // pitch and pitch_deg, true airspeed as tas, tas_kts and true_airspeed_kts. Some of them, such
  // as pitch and transponder_code, have no row in the alias table.
  c.data_non_inherited_aliases = {"pitch",          "pitch_deg",        "tas",
                                  "tas_kts",        "true_airspeed_kts", "heading_true_deg",
                                  "heading_magnetic_deg", "track_true_deg", "loc_dev_dots",
                                  "gs_dev_dots",    "throttle_position_by_engine", "transponder_code"};
  c.freshness_representative_fields = {
      "lat",          "lon",          "on_ground",          "wow",           "ias_kts",
      "radio_alt_ft", "bank_deg",     "vertical_g",         "engine_running", "gear_down",
      "flap_ratio",   "landing_lights_on", "seatbelt_on",   "parking_brake_set", "autobrake_mode",
      "wing_anti_ice_on", "autopilot_engaged", "spoilers_deployed", "reverser_deployed"};
  // Flattens the sources of the forensic fields into one set; a source named by several fields is
  // kept once.
  for (const forensic::FieldSources& row : forensic::FIELDS) {
    for (const std::string_view source : row.sources) c.forensic_rref_sources.emplace(source);
  }
  // The sets are copies for membership tests, made last because a dataref added to a list after
  // this point would be missing from its set.
  c.core_dataref_set.insert(c.core_datarefs.begin(), c.core_datarefs.end());
  c.generic_engine_system_set.insert(c.generic_engine_datarefs.begin(), c.generic_engine_datarefs.end());
  c.generic_engine_system_set.insert(c.generic_throttle_datarefs.begin(), c.generic_throttle_datarefs.end());
  return c;
}

// ---------------------------------------------------------------------------------------
// Field policy

enum PolicyGroup : std::size_t {
  // The values are row numbers of the table in policies(), and rref_field_policy() indexes with
  // them unchecked. Keep both in the same order, and give a new group a row at the same place and
  // a larger array size.
  CORE_MOTION,
  GROUND_CONTACT,
  AIR_DATA,
  ENGINE,
  CONFIGURATION,
  LIGHTS_SIGNS,
  BRAKES,
  ANTI_ICE,
  AUTOPILOT,
  REVERSERS,
  NAVIGATION,
  WEIGHT_BALANCE,
  OTHER_SYSTEM,
};

const std::array<XPlaneRrefFieldPolicy, 13>& policies() {
  // Static storage keeps the rows at fixed addresses for the rest of the program, which the cached
  // pointers and the references given to callers depend on. The numbers are the same in every row,
  // so the groups differ only in their two texts.
  static const std::array<XPlaneRrefFieldPolicy, 13> table{{
      {"CORE_MOTION", 20, 2.5, "critical"},
      {"GROUND_CONTACT", 20, 2.5, "critical"},
      {"AIR_DATA", 20, 2.5, "critical"},
      {"ENGINE", 20, 2.5, "lifecycle"},
      {"CONFIGURATION", 20, 2.5, "sop"},
      {"LIGHTS_SIGNS", 20, 2.5, "sop"},
      {"BRAKES", 20, 2.5, "system"},
      {"ANTI_ICE", 20, 2.5, "system"},
      {"AUTOPILOT", 20, 2.5, "system"},
      {"REVERSERS", 20, 2.5, "system"},
      {"NAVIGATION", 20, 2.5, "approach"},
      {"WEIGHT_BALANCE", 20, 2.5, "diagnostic"},
      {"OTHER_SYSTEM", 20, 2.5, "diagnostic"},
  }};
  return table;
}

// Plain, case-sensitive substring test: the key must already be folded, and a word also matches
// inside a longer one.
bool contains(std::string_view key, std::string_view word) { return key.find(word) != std::string_view::npos; }

// A hit of `word` not directly preceded by `excluded_before`.
bool contains_unless_after(std::string_view key, std::string_view word, std::string_view excluded_before) {
  // An excluded hit does not end the search, so a later free-standing hit in the same name still
  // counts. In "sim/cockpit2/controls/speedbrake_ratio" the only "brake" starts at 27 with "speed"
  // right before it at 22, so the answer is false.
  for (std::size_t at = key.find(word); at != std::string_view::npos; at = key.find(word, at + 1)) {
    // The length test has to come first: with a hit closer to the start than the excluded text is
    // long, the unsigned subtraction would wrap around. Such a hit cannot be preceded by that text
    // and therefore counts.
    if (at < excluded_before.size() || key.substr(at - excluded_before.size(), excluded_before.size()) != excluded_before) {
      return true;
    }
  }
  return false;
}

template <std::size_t N>
bool any_of(std::string_view key, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [key](std::string_view w) { return contains(key, w); });
}

// Compares whole names, not parts. The catalog texts keep their original capitals, so each is
// folded here to meet a key that was folded by the caller.
bool in_folded(const std::vector<std::string>& datarefs, std::string_view key) {
  return std::any_of(datarefs.begin(), datarefs.end(),
                     [key](const std::string& d) { return text::casefold(d) == key; });
}

// The first matching test wins and the word lists overlap, so the order of the tests is part of
// the result. Expects a folded key. Exact matches against the EGT and weight families come before
// any word test, so no word in those names can send them elsewhere.
PolicyGroup classify(std::string_view key) {
  const XPlaneDatarefCatalog& c = catalog();
  if (in_folded(c.generic_egt_datarefs, key)) return ENGINE;
  if (in_folded(c.generic_weight_balance_datarefs, key)) return WEIGHT_BALANCE;
  if (contains(key, "on_ground") || contains(key, "onground")) return GROUND_CONTACT;
  static constexpr std::array<std::string_view, 4> air{"radio_alt", "airspeed", "altitude", "y_agl"};
  static constexpr std::array<std::string_view, 3> reversers{"reverser", "reverse_nozzle", "thrust_reverser"};
  static constexpr std::array<std::string_view, 5> ice{"ice_", "anti_ice", "pitot_heat", "surface_heat", "surfce_heat"};
  static constexpr std::array<std::string_view, 3> autopilot{"autopilot", "flight_director", "autothrottle"};
  static constexpr std::array<std::string_view, 4> signs{"seat_belt", "seatbelt", "no_smoking", "nosmoking"};
  static constexpr std::array<std::string_view, 5> nav{"nav1_", "nav2_", "hdef", "vdef", "transponder"};
  static constexpr std::array<std::string_view, 7> engine{"engine", "engn_", "fuel_flow", "n1_", "n2_", "starter",
                                                          "throttle"};
  static constexpr std::array<std::string_view, 5> configuration{"flap", "gear_handle", "deploy_ratio", "speedbrake",
                                                                 "spoiler"};
  static constexpr std::array<std::string_view, 7> motion{"position/", "groundspeed", "gforce", "vh_ind",
                                                          "true_psi", "magpsi", "hpath"};
  // Must precede the motion test: "sim/flightmodel/position/true_airspeed" and "position/y_agl"
  // also contain "position/" and would otherwise become CORE_MOTION.
  if (any_of(key, air)) return AIR_DATA;
  // Must precede the engine and configuration tests, since
  // "engine/actuators/thrust_reverser_deploy_ratio[0]" contains "engine" as well as
  // "deploy_ratio".
  if (any_of(key, reversers)) return REVERSERS;
  // Before the engine test because "ice_inlet_heat_on_per_engine[0]" names the engine too but
  // belongs to anti-ice.
  if (any_of(key, ice)) return ANTI_ICE;
  // "brake" inside "speedbrake" is a control surface, not a brake.
  if (contains_unless_after(key, "brake", "speed") || contains(key, "parking_brake")) return BRAKES;
  // Before the engine test because "autothrottle" contains "throttle".
  if (any_of(key, autopilot)) return AUTOPILOT;
  // With this test a slat name needs none of the configuration words further down, such as
  // "deploy_ratio".
  if (contains(key, "slat")) return CONFIGURATION;
  // "light" inside "flight" (sim/flightmodel/...) names no light.
  if (contains_unless_after(key, "light", "f") || any_of(key, signs)) return LIGHTS_SIGNS;
  if (any_of(key, nav)) return NAVIGATION;
  if (any_of(key, engine)) return ENGINE;
  if (any_of(key, configuration)) return CONFIGURATION;
  // The "position/" path is broad, so this comes last: latitude, phi and theta end up here, while
  // position names with a more specific meaning have been taken above.
  if (any_of(key, motion)) return CORE_MOTION;
  // Whatever matches no word, such as "sim/time/paused", still gets a policy.
  return OTHER_SYSTEM;
}

}  // namespace

// The language makes the initialisation of a local static safe across threads: concurrent first
// callers wait until one of them has built it.
const XPlaneDatarefCatalog& catalog() {
  static const XPlaneDatarefCatalog instance = build_catalog();
  return instance;
}

// Scans the rows in order and stops at the first with that exact field name. The span points into
// the catalog, so it stays valid after the call and nothing is copied.
std::span<const std::string> alias_sources_of(std::string_view field) {
  for (const AliasSource& row : catalog().rref_alias_sources) {
    if (row.field == field) return row.datarefs;
  }
  return {};
}

std::span<const XPlaneRrefFieldPolicy> rref_field_policies() { return policies(); }

const XPlaneRrefFieldPolicy& rref_field_policy(std::string_view dataref) {
  // Classifying folds the name and matches its parts: each thread keeps the answers it
  // gave (the policies are static), within a bound.
  thread_local std::unordered_map<std::string, const XPlaneRrefFieldPolicy*, TextHash, std::equal_to<>> known;
  // The transparent hash lets the view be looked up without building a string. The key is the name
  // as given, so two spellings that differ only in case take two entries that lead to the same
  // policy.
  if (const auto it = known.find(dataref); it != known.end()) return *it->second;
  // A full map is emptied as a whole rather than entry by entry: the next new name after 4096
  // starts it again with one entry. References returned earlier remain valid, as they refer to the
  // policy table and not to the map.
  if (known.size() >= 4096) known.clear();
  const XPlaneRrefFieldPolicy& policy = policies()[classify(text::casefold(dataref))];
  // The map needs its own copy of the name, since the caller's view may end with the call.
  known.emplace(std::string(dataref), &policy);
  return policy;
}

namespace {
// Age and verdict are counted independently: an entry without a usable age can still be stale, and
// a stale one still contributes its age.
void count_critical_entry(CriticalFreshnessState& state, const Json& entry) {
  const auto age = entry.find("age_sec");
  if (age != entry.end()) {
    if (const auto seconds = json_readers::finite(*age, json_readers::kNumbersBooleansOrPythonText)) {
      // A negative age counts as 0. The maximum stays unset until the first usable age, so a
      // result of 0.0 differs from no age at all: ages -0.2 and 1.5 give first 0.0, then 1.5.
      state.max_age_sec = std::max(state.max_age_sec.value_or(0.0), std::max(0.0, *seconds));
    }
  }
  const auto fresh = entry.find("fresh");
  // Only an explicit false counts as stale; a missing or non-boolean "fresh" does not.
  if (fresh != entry.end() && fresh->is_boolean() && !fresh->get<bool>()) ++state.stale_count;
}
}  // namespace

// Accepts a null pointer. A payload that is no object, or whose freshness member is absent or no
// object, gives the untouched default state.
CriticalFreshnessState critical_freshness_state(const Json* payload) {
  CriticalFreshnessState state;
  if (payload == nullptr || !payload->is_object()) return state;
  const auto freshness = payload->find("_field_freshness");
  if (freshness == payload->end() || !freshness->is_object()) return state;
  for (const std::string_view field : CRITICAL_FIELDS) {
    const auto entry = freshness->find(field);
    // A critical field without an entry is skipped, not counted as stale, so a stale_count of 0
    // does not prove that every critical field was observed.
    if (entry == freshness->end() || !entry->is_object()) continue;
    count_critical_entry(state, *entry);
  }
  return state;
}

// Follows the same rules as the JSON overload, so that a payload gives one answer whichever form
// its freshness has. A change to the counting must be made in count_critical_entry() and in the
// record branch below.
CriticalFreshnessState critical_freshness_state(const XPlanePublishedPayload& payload) {
  const FieldFreshnessMap* freshness = payload.freshness();
  // Without a typed map the entries can only be in the JSON body, so the pointer overload reads
  // them there.
  if (freshness == nullptr) return critical_freshness_state(&payload.json());
  CriticalFreshnessState state;
  for (const std::string_view field : CRITICAL_FIELDS) {
    const FieldFreshnessEntry* entry = freshness->find(field);
    if (entry == nullptr || !entry->is_object()) continue;
    // A typed map may also hold entries kept as JSON; these go through the same helper as the JSON
    // overload, and only true records are read directly.
    if (!entry->is_record()) {
      count_critical_entry(state, *entry->json());
      continue;
    }
    // A record's age is a number or null, its "fresh" a boolean.
    const RrefFreshnessRecord& record = entry->record();
    // An infinite or NaN age is left out, as one such value would otherwise spoil the maximum.
    if (record.age_sec && std::isfinite(*record.age_sec)) {
      state.max_age_sec = std::max(state.max_age_sec.value_or(0.0), std::max(0.0, *record.age_sec));
    }
    if (!record.fresh) ++state.stale_count;
  }
  return state;
}

}  // namespace flyvane_v2::core::xplane_listener
