// The Fenix A320 sensor table, its manifest, its two table checks and the snapshot's document.
#include <algorithm>
#include <string>
#include <utility>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_readings.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_detail.hpp"

namespace flyvane_v2::core {

namespace {

using Names = std::vector<std::string>;
using Text = std::optional<std::string>;

// Defines the fixed table of Fenix sensors and what is derived from it: the manifest, the range
// check, the class of a source name and the snapshot's document. make_definitions() fills the rows
// through row() and plain(), and fenix_sensor_definitions() keeps that one list for the whole
// program. shared_manifest() turns it into JSON once; snapshots point to the result and to_dict()
// copies it. Row order is part of the contract, since the tracker keeps its signatures and held
// inputs by row number.
const Json NONE{};
// NO leaves a text unset and NONE leaves a bound open. A maximum of NONE means no upper limit,
// whereas 0 would be a real limit of zero.
const Text NO{};

// The six leading fields by position, then the ones the table lists for every row.
FenixSensorDefinition row(std::string name, std::string group, std::string meaning, std::string required,
                          Names candidates, Text sample_attr, Text diagnostic_key, Text unit, std::string kind,
                          Json min_value, Json max_value, std::string freshness, Names consumers) {
  // Fields without a parameter here, such as fallback_policy, support_when_missing and notes, keep
  // the defaults of the type. A row that needs another value sets it through d.back() right after
  // it is added.
  FenixSensorDefinition out;
  out.name = std::move(name);
  out.group = std::move(group);
  out.meaning = std::move(meaning);
  out.required = std::move(required);
  out.candidates = std::move(candidates);
  out.sample_attr = std::move(sample_attr);
  out.diagnostic_key = std::move(diagnostic_key);
  out.unit = std::move(unit);
  out.value_kind = std::move(kind);
  out.min_value = std::move(min_value);
  out.max_value = std::move(max_value);
  out.freshness_class = std::move(freshness);
  out.consumers = std::move(consumers);
  return out;
}

// A row of a boolean or mode sensor read only from the packet: no bounds, "medium", diagnostics.
FenixSensorDefinition plain(std::string name, std::string group, std::string meaning, std::string required,
                            Names candidates, std::string kind, Names consumers = {"diagnostics"}) {
  // With both bounds null, a "number" kind passed here would accept any finite value. Sensors with
  // a range, a sample field or a diagnostics entry need row() instead.
  return row(std::move(name), std::move(group), std::move(meaning), std::move(required), std::move(candidates), NO, NO,
             NO, std::move(kind), NONE, NONE, "medium", std::move(consumers));
}

// Lists the rows group by group. The rows of a group must stay together, because the tracker
// numbers a whole snapshot's readings by walking its groups and a fed packet's by this list; a row
// placed in another group's block would shift one numbering against the other.
std::vector<FenixSensorDefinition> make_definitions() {
  const std::string fs = "Flight State";
  const std::string ac = "Aircraft Configuration";
  const std::string en = "Engines";
  const std::string ai = "Anti-Ice";
  const std::string li = "Lights";
  const std::string ca = "Cabin/SOP";
  const std::string an = "Automation/Navigation";
  const std::string lt = "Landing/Touchdown";
  const Names diag = {"diagnostics"};
  const Names sop_diag = {"SOP", "diagnostics"};
  std::vector<FenixSensorDefinition> d;
  // The number of rows must equal this constant. The tracker sizes its signatures by it and then
  // indexes them by table row, so an extra row would be written past the end.
  d.reserve(FENIX_SENSOR_COUNT);

  // Candidates stand in order of precedence: with both keys in the packet, "LATITUDE" is taken
  // before "lat". The bounds are inclusive, so 90 passes and 90.5 is out_of_range.
  d.push_back(row("latitude", fs, "Aircraft latitude.", "critical", {"LATITUDE", "lat"}, "lat", NO, "deg", "number", -90, 90, "fast", {"phase", "touchdown/bounce", "public payload", "diagnostics"}));
  d.push_back(row("longitude", fs, "Aircraft longitude.", "critical", {"LONGITUDE", "lon"}, "lon", NO, "deg", "number", -180, 180, "fast", {"phase", "touchdown/bounce", "public payload", "diagnostics"}));
  // The lower bound is negative because airfields below sea level and high pressure give altitudes
  // under zero; -100 is valid.
  d.push_back(row("pressure_altitude", fs, "Pressure/MSL altitude.", "critical", {"alt_msl_ft", "PLANE ALTITUDE"}, "alt_msl_ft", NO, "ft", "number", -2000, 70000, "fast", {"phase", "public payload", "diagnostics"}));
  d.push_back(row("indicated_altitude", fs, "Indicated/panel altitude.", "critical", {"indicated_alt_ft", "INDICATED ALTITUDE", "FXNX320_ACTUAL_ALTITUDE_DISPLAY"}, "indicated_alt_ft", NO, "ft", "number", -2000, 70000, "fast", {"phase", "stable approach", "diagnostics"}));
  // The last two candidates are also those of agl_altitude, so a packet with only "alt_agl_ft" can
  // feed both rows. Zero is a valid reading and must stay distinct from a missing one.
  d.push_back(row("radio_altitude", fs, "Radio altitude / AGL, never synthesized from zero when missing.", "critical", {"radio_alt_ft", "alt_agl_ft", "PLANE ALT ABOVE GROUND"}, "radio_alt_ft", NO, "ft", "number", 0, 10000, "fast", {"phase", "stable approach", "touchdown/bounce", "diagnostics"}));
  d.push_back(row("agl_altitude", fs, "AGL altitude fallback evidence.", "critical", {"alt_agl_ft", "PLANE ALT ABOVE GROUND"}, "alt_agl_ft", NO, "ft", "number", 0, 10000, "fast", {"phase", "stable approach", "diagnostics"}));
  d.push_back(row("ias", fs, "Indicated airspeed.", "critical", {"ias_kts", "AIRSPEED INDICATED"}, "ias_kts", NO, "kt", "number", 0, 450, "fast", {"phase", "stable approach", "diagnostics"}));
  d.push_back(row("tas", fs, "True airspeed.", "analysis", {"tas_kts", "AIRSPEED TRUE"}, "tas_kts", NO, "kt", "number", 0, 600, "fast", diag));
  d.push_back(row("ground_speed", fs, "Ground speed.", "critical", {"gs_kts", "GROUND VELOCITY"}, "gs_kts", NO, "kt", "number", 0, 700, "fast", {"phase", "touchdown/bounce", "diagnostics"}));
  // No sample field is named, so when neither key is in the packet there is no "sample." source to
  // fall back on.
  d.push_back(row("mach", fs, "Mach number.", "analysis", {"mach", "AIRSPEED MACH"}, NO, NO, "mach", "number", 0, 1.2, "fast", diag));
  d.push_back(row("vertical_speed", fs, "Vertical speed.", "critical", {"vs_fpm", "VERTICAL SPEED"}, "vs_fpm", NO, "fpm", "number", -8000, 8000, "fast", {"phase", "stable approach", "diagnostics"}));
  d.push_back(row("pitch", fs, "Pitch attitude.", "critical", {"pitch_deg", "PLANE PITCH DEGREES"}, "pitch_deg", NO, "deg", "number", -90, 90, "fast", {"diagnostics", "stable approach"}));
  d.push_back(row("bank", fs, "Bank/roll attitude.", "critical", {"bank_deg", "PLANE BANK DEGREES"}, "bank_deg", NO, "deg", "number", -180, 180, "fast", {"diagnostics", "stable approach"}));
  // Both 0 and 360 are accepted and neither is folded into the other by the range check.
  d.push_back(row("heading", fs, "Aircraft heading.", "critical", {"heading_deg", "PLANE HEADING DEGREES TRUE"}, "heading_deg", NO, "deg", "number", 0, 360, "fast", {"runway analysis", "diagnostics"}));
  d.push_back(row("ground_track", fs, "Ground track.", "analysis", {"track_deg", "GPS GROUND TRUE TRACK"}, NO, NO, "deg", "number", 0, 360, "fast", diag));
  // Names a diagnostics entry as well as a sample field, so the source given by the diagnostics
  // can be credited ahead of the candidates. "SIM ON GROUND" also serves the wow row.
  d.push_back(row("on_ground", fs, "On-ground state.", "critical", {"on_ground", "SIM ON GROUND"}, "on_ground", "on_ground", NO, "bool", NONE, NONE, "fast", {"phase", "touchdown/bounce", "diagnostics"}));
  d.push_back(row("wow", fs, "Weight-on-wheels state.", "critical", {"wow", "SIM ON GROUND"}, "wow", NO, NO, "bool", NONE, NONE, "fast", {"phase", "touchdown/bounce", "diagnostics"}));
  // The minimum lies above zero, so a rate of 0 is out_of_range instead of passing as a very slow
  // simulation.
  d.push_back(row("sim_rate", fs, "Simulator rate.", "critical", {"sim_rate", "SIMULATION RATE"}, "sim_rate", NO, "x", "number", 0.01, 16, "fast", {"runtime timing", "diagnostics"}));
  d.push_back(row("paused", fs, "Simulator pause state.", "analysis", {"paused", "PAUSE FLAG"}, NO, NO, NO, "bool", NONE, NONE, "event", diag));
  d.push_back(row("slew", fs, "Slew/reposition mode.", "analysis", {"slew", "IS SLEW ACTIVE"}, NO, NO, NO, "bool", NONE, NONE, "event", diag));
  d.push_back(row("g_force", fs, "Vertical G force.", "critical", {"vertical_g", "G FORCE"}, "vertical_g", NO, "g", "number", -5, 10, "fast", {"touchdown/bounce", "diagnostics"}));
  d.push_back(row("total_weight", fs, "Total aircraft weight.", "analysis", {"total_weight_kg", "TOTAL WEIGHT"}, NO, NO, "kg", "number", 0, 400000, "medium", diag));
  // Bounded on one side only: -1 is rejected, while no quantity is too large. In the manifest its
  // range has a min of 0 and a null max.
  d.push_back(row("fuel_quantity", fs, "Total fuel quantity.", "analysis", {"total_fuel_kg", "FUEL TOTAL QUANTITY WEIGHT"}, "total_fuel_kg", NO, "kg", "number", 0, NONE, "medium", {"fuel analysis", "diagnostics"}));

  // Shared by the gear_down and gear_in_transit rows. The handle comes first, so it is the
  // candidate credited when the packet also holds the three leg positions.
  const Names gear = {"GEAR HANDLE POSITION", "GEAR POSITION:0", "GEAR POSITION:1", "GEAR POSITION:2"};
  d.push_back(row("gear_down", ac, "All gear down aggregate.", "sop", gear, "gear_down", "gear_down", "bool", "bool", NONE, NONE, "medium", {"phase", "stable approach", "diagnostics"}));
  // Applies to the row added last. A row put between the two statements would take this policy in
  // place of gear_down.
  d.back().fallback_policy = "generic_simconnect_when_equivalent";
  d.push_back(row("nose_gear_position", ac, "Nose gear position.", "analysis", {"GEAR POSITION:0"}, NO, NO, "ratio", "number", 0, 1, "medium", diag));
  d.push_back(row("left_main_gear_position", ac, "Left main gear position.", "analysis", {"GEAR POSITION:1"}, NO, NO, "ratio", "number", 0, 1, "medium", diag));
  d.push_back(row("right_main_gear_position", ac, "Right main gear position.", "analysis", {"GEAR POSITION:2"}, NO, NO, "ratio", "number", 0, 1, "medium", diag));
  d.push_back(plain("gear_in_transit", ac, "Gear transition state.", "analysis", gear, "bool"));
  d.back().support_when_missing = "unknown";
  // The "int" kind is checked against bounds just as "number" is, so detents 0 to 5 pass and 6 is
  // out_of_range.
  d.push_back(row("flap_handle_detent", ac, "Flap handle detent.", "sop", {"FLAPS HANDLE INDEX"}, "flap_index", NO, "detent", "int", 0, 5, "medium", {"stable approach", "diagnostics"}));
  // The bounds hold for whichever candidate supplies the value: 0.35 passes and 35 is
  // out_of_range.
  d.push_back(row("flap_ratio", ac, "Normalized flap position ratio.", "sop", {"flap_ratio", "TRAILING EDGE FLAPS LEFT PERCENT"}, "flap_ratio", NO, "ratio", "number", 0, 1, "medium", {"stable approach", "diagnostics"}));
  d.push_back(row("slat_position", ac, "Slat position.", "analysis", {"LEADING EDGE FLAPS LEFT PERCENT"}, NO, NO, "pct", "number", 0, 100, "medium", diag));
  d.push_back(row("spoilers_armed", ac, "Ground spoilers armed state.", "sop", {"spoilers_armed", "SPOILERS ARMED"}, "spoilers_armed", "spoilers_armed", NO, "bool", NONE, NONE, "medium", sop_diag));
  d.push_back(row("spoilers_deployed", ac, "Spoilers deployed state.", "sop", {"spoilers_deployed", "SPOILERS HANDLE POSITION"}, "spoilers_deployed", "spoilers_deployed", NO, "bool", NONE, NONE, "medium", {"landing analysis", "diagnostics"}));
  // The two sides are alternatives in order, so the left position is credited whenever the packet
  // has it.
  d.push_back(row("spoiler_ratio", ac, "Spoiler deployment ratio.", "analysis", {"SPOILERS LEFT POSITION", "SPOILERS RIGHT POSITION"}, NO, NO, "ratio", "number", 0, 1, "medium", diag));
  d.push_back(row("parking_brake", ac, "Parking brake.", "sop", {"parking_brake_set", "BRAKE PARKING POSITION", "L:FENIX_PARK_BRAKE_POS"}, "parking_brake_set", "parking_brake_set", NO, "bool", NONE, NONE, "medium", sop_diag));
  d.push_back(row("brake_left", ac, "Left brake input.", "analysis", {"BRAKE LEFT POSITION"}, NO, NO, "ratio", "number", 0, 1, "medium", diag));
  d.push_back(row("brake_right", ac, "Right brake input.", "analysis", {"BRAKE RIGHT POSITION"}, NO, NO, "ratio", "number", 0, 1, "medium", diag));

  d.push_back(row("engine_count_running", en, "Number of running engines.", "sop", {"engine_count_running", "GENERAL ENG COMBUSTION:1", "GENERAL ENG COMBUSTION:2"}, "engine_count_running", NO, "count", "int", 0, 2, "medium", {"SOP", "phase", "diagnostics"}));
  // Combustion is preferred and N1 is listed as the second source, so the same N1 key serves this
  // row as a boolean and engine_1_n1 as a percentage.
  d.push_back(plain("engine_1_running", en, "Engine 1 running state.", "sop", {"GENERAL ENG COMBUSTION:1", "ENG N1 RPM:1"}, "bool", sop_diag));
  d.push_back(plain("engine_2_running", en, "Engine 2 running state.", "sop", {"GENERAL ENG COMBUSTION:2", "ENG N1 RPM:2"}, "bool", sop_diag));
  // The limit is 120 because N1 may pass 100 percent of its rated speed; a reading of 104 is
  // valid.
  d.push_back(row("engine_1_n1", en, "Engine 1 N1.", "analysis", {"ENG N1 RPM:1"}, NO, NO, "pct", "number", 0, 120, "medium", diag));
  d.push_back(row("engine_2_n1", en, "Engine 2 N1.", "analysis", {"ENG N1 RPM:2"}, NO, NO, "pct", "number", 0, 120, "medium", diag));
  d.push_back(row("engine_1_n2", en, "Engine 1 N2.", "analysis", {"ENG N2 RPM:1"}, NO, NO, "pct", "number", 0, 120, "medium", diag));
  d.push_back(row("engine_2_n2", en, "Engine 2 N2.", "analysis", {"ENG N2 RPM:2"}, NO, NO, "pct", "number", 0, 120, "medium", diag));
  d.push_back(row("reverser_deployed", en, "Any reverser deployed.", "sop", {"reverser_deployed", "TURB ENG REVERSE NOZZLE PERCENT:1", "TURB ENG REVERSE NOZZLE PERCENT:2"}, "reverser_deployed", "reverser_deployed", NO, "bool", NONE, NONE, "medium", {"landing analysis", "diagnostics"}));

  d.push_back(plain("engine_1_anti_ice", ai, "Engine 1 anti-ice command/active if available.", "sop", {"ENG ANTI ICE:1"}, "bool", sop_diag));
  d.push_back(plain("engine_2_anti_ice", ai, "Engine 2 anti-ice command/active if available.", "sop", {"ENG ANTI ICE:2"}, "bool", sop_diag));
  d.push_back(plain("wing_anti_ice", ai, "Wing anti-ice.", "sop", {"STRUCTURAL DEICE SWITCH"}, "bool", sop_diag));
  d.push_back(plain("probe_heat", ai, "Probe/pitot heat.", "analysis", {"PITOT HEAT"}, "bool"));

  // The two cockpit sources come before the simulator's light variable. selected_source_kind()
  // classes the first two as "fenix" by their "s_" and "l:fenix" beginnings, and "LIGHT BEACON" as
  // "generic" by "light ".
  d.push_back(row("beacon", li, "Beacon switch state.", "sop", {"S_OH_EXT_LT_BEACON", "L:FENIX_OVHD_EXTLT_BEACON", "LIGHT BEACON"}, "beacon_on", "beacon_on", NO, "bool", NONE, NONE, "medium", sop_diag));
  d.back().fallback_policy = "explicit_generic_on_only_when_exact_overlay_stale_conflict";
  // Lists no generic candidate, so a packet without either selector leaves only the diagnostics or
  // the sample field as a source.
  d.push_back(row("strobe", li, "Strobe effective bool; AUTO remains safe/unknown unless effective state is known.", "sop", {"S_OH_EXT_LT_STROBE", "L:FENIX_OVHD_EXTLT_STROBE"}, "strobe_on", "strobe_on", NO, "bool", NONE, NONE, "medium", sop_diag));
  d.back().notes = "Fenix selector OFF/AUTO/ON is preserved in raw candidates.";
  // Reads the same keys as the strobe row but with the "mode" kind, so one raw selector value
  // gives a boolean there and a mode here.
  d.push_back(plain("strobe_mode", li, "Strobe selector mode.", "analysis", {"S_OH_EXT_LT_STROBE", "L:FENIX_OVHD_EXTLT_STROBE"}, "mode"));
  d.push_back(plain("nav_logo", li, "Nav/logo selector.", "analysis", {"S_OH_EXT_LT_NAV_LOGO"}, "mode"));
  d.push_back(row("taxi_light", li, "Nose taxi light.", "sop", {"S_OH_EXT_LT_NOSE", "L:FENIX_OVHD_EXTLT_TAXI"}, "taxi_lights_on", "taxi_lights_on", NO, "bool", NONE, NONE, "medium", sop_diag));
  d.push_back(row("landing_lights", li, "Landing lights aggregate from left/right selectors.", "sop", {"S_OH_EXT_LT_LANDING_L", "S_OH_EXT_LT_LANDING_R", "L:FENIX_OVHD_EXTLT_LANDING"}, "landing_lights_on", "landing_lights_on", NO, "bool", NONE, NONE, "medium", {"SOP", "stable approach", "diagnostics"}));
  d.push_back(plain("landing_light_left", li, "Left landing light selector.", "analysis", {"S_OH_EXT_LT_LANDING_L"}, "mode"));
  d.push_back(plain("landing_light_right", li, "Right landing light selector.", "analysis", {"S_OH_EXT_LT_LANDING_R"}, "mode"));
  d.push_back(plain("runway_turnoff", li, "Runway turnoff lights.", "analysis", {"S_OH_EXT_LT_RWY_TURNOFF"}, "bool"));
  d.push_back(plain("wing_light", li, "Wing light.", "analysis", {"S_OH_EXT_LT_WING"}, "bool"));

  // Here the simulator variable leads and the cockpit sources follow, the reverse of the beacon
  // row. Reordering the list would change which source is credited when several are present.
  d.push_back(row("seatbelt", ca, "Seatbelt sign; current confirmed Fenix runtime source is binary SimConnect.", "sop", {"CABIN SEATBELTS ALERT SWITCH", "S_OH_SIGNS", "L:FENIX_OVHD_SIGNS_SEATBELTS"}, "seatbelt_on", "seatbelt_on", NO, "bool", NONE, NONE, "medium", sop_diag));
  d.push_back(row("no_smoking", ca, "No-smoking selector OFF/AUTO/ON; AUTO remains unknown.", "analysis", {"S_OH_SIGNS_SMOKING", "CABIN NO SMOKING ALERT SWITCH"}, "no_smoking_on", "no_smoking_on", NO, "bool", NONE, NONE, "medium", diag));
  // The diagnostics entry is named "transponder_ta_ra" while the sample field is
  // "transponder_mode". Both are lookup keys, so making them alike would cut one of the links.
  d.push_back(row("transponder_mode", ca, "Transponder TA/RA mode.", "sop", {"S_XPDR_MODE", "S_XPDR_OPERATION"}, "transponder_mode", "transponder_ta_ra", NO, "mode", NONE, NONE, "medium", sop_diag));

  // "AUTOPILOT MASTER" is also the only candidate of any_autopilot, so both rows follow it when
  // the packet holds it.
  d.push_back(plain("autopilot_1", an, "Autopilot 1 engaged.", "analysis", {"AUTOPILOT MASTER", "AUTOPILOT AVAILABLE:1"}, "bool"));
  d.push_back(plain("autopilot_2", an, "Autopilot 2 engaged.", "analysis", {"AUTOPILOT AVAILABLE:2"}, "bool"));
  d.push_back(plain("any_autopilot", an, "Any autopilot engaged.", "analysis", {"AUTOPILOT MASTER"}, "bool"));
  d.back().fallback_policy = "derived_when_components_known";
  d.push_back(plain("flight_director_left", an, "Left flight director.", "analysis", {"AUTOPILOT FLIGHT DIRECTOR ACTIVE:1"}, "bool"));
  d.push_back(plain("flight_director_right", an, "Right flight director.", "analysis", {"AUTOPILOT FLIGHT DIRECTOR ACTIVE:2"}, "bool"));
  d.push_back(plain("autothrust", an, "Autothrust armed/active.", "analysis", {"AUTOPILOT THROTTLE ARM"}, "bool"));
  d.push_back(row("selected_altitude", an, "Selected altitude.", "analysis", {"AUTOPILOT ALTITUDE LOCK VAR"}, NO, NO, "ft", "number", -2000, 70000, "medium", diag));
  d.push_back(row("selected_heading", an, "Selected heading/track.", "analysis", {"AUTOPILOT HEADING LOCK DIR"}, NO, NO, "deg", "number", 0, 360, "medium", diag));
  // Deviation is signed, so the range is symmetrical and 0 is a normal centred reading, not an
  // absent one.
  d.push_back(row("loc_deviation", an, "Localizer deviation.", "analysis", {"NAV CDI:1"}, "loc_dev_dots", NO, "dots", "number", -10, 10, "medium", diag));
  d.push_back(row("gs_deviation", an, "Glideslope deviation.", "analysis", {"NAV GSI:1"}, "gs_dev_dots", NO, "dots", "number", -10, 10, "medium", diag));

  // With both bounds open, the range check only asks that the value is a number, so a hard landing
  // of any size is kept.
  d.push_back(row("touchdown_rate", lt, "Touchdown vertical speed after landing.", "analysis", {"touchdown_fpm"}, NO, NO, "fpm", "number", NONE, NONE, "event", {"landing analysis", "diagnostics"}));
  // Before a landing there is no rate to report, so a missing value is "unknown" here.
  d.back().support_when_missing = "unknown";
  return d;
}

// Searches the short list in order. A class name that is not listed raises no error and takes the
// fallback below, so a misspelt class in the table goes unnoticed.
std::int64_t freshness_threshold_ms(std::string_view freshness_class) {
  for (const auto& [name, limit] : FRESHNESS_MS) {
    if (name == freshness_class) return limit;
  }
  return 7500;  // the "medium" class
}

}  // namespace

Json FenixSensorDefinition::to_manifest() const {
  Json out = Json::object();
  out["canonical_name"] = name;
  out["group"] = group;
  out["operational_meaning"] = meaning;
  out["required"] = required;
  out["source_candidates"] = to_json_value(candidates);
  // The same list as above, since the order of the candidates is itself the precedence.
  out["selected_source_precedence"] = to_json_value(candidates);
  out["normalization"] = value_kind;
  // The range is null only when both sides are open, as for touchdown_rate. With one bound set the
  // object is written and the open side stays null inside it.
  if (min_value.is_null() && max_value.is_null()) {
    out["valid_range"] = nullptr;
  } else {
    Json range = Json::object();
    range["min"] = min_value;
    range["max"] = max_value;
    out["valid_range"] = std::move(range);
  }
  out["freshness_class"] = freshness_class;
  // Looked up from the class on writing, so a row cannot carry a threshold that disagrees with its
  // class.
  out["freshness_threshold_ms"] = freshness_threshold_ms(freshness_class);
  out["fallback_policy"] = fallback_policy;
  out["consumers"] = to_json_value(consumers);
  out["test_status"] = "covered_by_manifest_tests";
  out["real_flight_validation_status"] = "pending_controlled_fenix_flight";
  out["notes"] = notes;
  return out;
}

// The static is built on the first call, and C++ makes other threads wait for it. The list is
// constant and never rebuilt, so references to its rows stay valid while the program runs.
const std::vector<FenixSensorDefinition>& fenix_sensor_definitions() {
  static const std::vector<FenixSensorDefinition> definitions = make_definitions();
  return definitions;
}

// Returns a full copy, so a caller may change it without touching the manifest that snapshots
// share.
Json fenix_sensor_manifest() { return *fenix_sensor_coverage::shared_manifest(); }

// Reads only the snapshot's own fields, which is why the tracker can call it after releasing its
// lock. Each call writes a new document that shares nothing with the snapshot.
Json FenixCoverageSnapshot::to_dict() const {
  Json out = Json::object();
  out["schema"] = schema;
  out["generated_at_utc"] = generated_at_utc;
  out["adapter_profile"] = adapter_profile;
  out["configured_profile"] = configured_profile;
  out["detected_profile"] = to_json_value(detected_profile);
  out["effective_profile"] = effective_profile;
  out["session_profile_locked"] = to_json_value(session_profile_locked);
  out["coverage_summary"] = coverage_summary.to_dict();
  Json group_map = Json::object();
  for (const FenixCoverageGroup& group : groups) {
    Json rows = Json::array();
    for (const SensorReading& reading : group.readings) rows.push_back(reading.to_dict());
    // Keyed by group name, so two groups of the same name would leave only the later one's rows.
    group_map[group.group] = std::move(rows);
  }
  out["groups"] = std::move(group_map);
  // Copies the shared manifest into the document; a snapshot without one gets an empty list, so
  // the key is present either way.
  out["manifest"] = manifest ? *manifest : Json::array();
  out["unsupported"] = to_json_value(unsupported);
  out["unknown"] = to_json_value(unknown);
  return out;
}

namespace fenix_sensor_coverage {

// Built on first use from the definitions, which that call creates if needed. The pointed-to JSON
// is const, so threads can share it without a lock.
const std::shared_ptr<const Json>& shared_manifest() {
  static const std::shared_ptr<const Json> manifest = [] {
    Json out = Json::array();
    for (const FenixSensorDefinition& definition : fenix_sensor_definitions()) out.push_back(definition.to_manifest());
    return std::make_shared<const Json>(std::move(out));
  }();
  return manifest;
}

RangeCheck validate_range(const Json& value, const FenixSensorDefinition& definition) {
  // Tested before the kind, so an absent boolean or mode is "missing" too and does not pass as
  // "ok" below.
  if (value.is_null()) return {false, "missing"};
  if (definition.value_kind != "number" && definition.value_kind != "int") return {true, "ok"};
  // Numeric text and booleans also count as numbers here, so "12.5" is compared as 12.5 and true
  // as 1.
  const std::optional<double> number = safe_number(value);
  if (!number) return {false, "invalid_number"};
  // A null bound must be skipped before get<double>(), which throws on null. The strict comparison
  // keeps the limit itself valid: for latitude -90 passes and -90.5 does not.
  if (!definition.min_value.is_null() && *number < definition.min_value.get<double>()) return {false, "out_of_range"};
  if (!definition.max_value.is_null() && *number > definition.max_value.get<double>()) return {false, "out_of_range"};
  return {true, "ok"};
}

// Judges by the form of the name alone, without asking the table or the packet. The tests run from
// exact words and prefixes to the catch-all at the end, and the first match decides.
std::string_view selected_source_kind(std::optional<std::string_view> source) {
  if (!source) return "none";
  // Must live as long as key, which may be a view into it.
  std::string buffer;
  // Case and outer spaces are removed first, so " S_OH_SIGNS " is tested as "s_oh_signs". The
  // prefixes below must therefore be written in lower case.
  const std::string_view key = text::lower_trimmed_view(*source, buffer);
  if (key.empty()) return "none";
  // "L:FENIX_PARK_BRAKE_POS" matches through "l:fenix". An "l:" name with neither "fenix" nor "s_"
  // after the colon is not taken as a Fenix source.
  if (key == "fenix" || key == "fenix_overlay" || key == "overlay" || key.starts_with("s_") ||
      key.starts_with("l:fenix") || key.starts_with("l:s_") || key.starts_with("fenix.")) {
    return "fenix";
  }
  // The space in "light " belongs to the test: "LIGHT BEACON" matches, while a name such as
  // "lights_on" does not. "sample." covers the source that select_source() makes from a sample
  // field.
  if (key == "generic" || key == "sample" || key.starts_with("msfs.") || key.starts_with("simconnect.") ||
      key.starts_with("light ") || key.starts_with("sample.")) {
    return "generic";
  }
  if (key.starts_with("derived")) return "derived";
  // Takes every remaining name that is not empty, so a plain packet key such as "ias_kts" is
  // classed here.
  return "diagnostic";
}

}  // namespace fenix_sensor_coverage

}  // namespace flyvane_v2::core
