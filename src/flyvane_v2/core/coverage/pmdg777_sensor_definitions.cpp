// The PMDG 777 sensor table: 39 rows with a source and 43 without, and its manifest rows.
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/core/coverage/coverage_table_rows.hpp"
#include "flyvane_v2/core/coverage/pmdg777_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

namespace flyvane_v2::core {

namespace {

using D = Pmdg777SensorDefinition;
using Names = std::vector<std::string>;

// Fallback policy text shared by the rows that may be served from a plain SimConnect variable.
constexpr const char* P777_GENERIC = "verified_generic_simconnect";

// Builds a row that names no source. Here `required` comes before `meaning`, while unsourced_row
// takes `meaning` first; both are strings, so a mix-up at a call site would still compile.
D p777_unsourced(std::string name, std::string group, std::string required, std::string meaning,
                 std::string support = "unsupported", std::string evidence = "no_connector_source") {
  return unsourced_row<D>(std::move(name), std::move(group), std::move(meaning), std::move(required),
                          std::move(evidence), {"diagnostics"}, std::move(support));
}

// A generic engine variable verified as a generic source.
D p777_engine(std::string name, std::string meaning, std::string candidate, std::optional<std::string> unit,
              std::string kind, Json minimum = {}, Json maximum = {}) {
  // Sets no exact candidates, so the manifest grades these rows "medium". With the default null
  // bounds the manifest shows no valid range; a caller that wants one passes both, as the N1 and
  // N2 rows do with 0 and 120.
  return D{.name = std::move(name),
           .group = "Engines",
           .meaning = std::move(meaning),
           .required = "analysis",
           .candidates = {std::move(candidate)},
           .unit = std::move(unit),
           .value_kind = std::move(kind),
           .min_value = std::move(minimum),
           .max_value = std::move(maximum),
           .fallback_policy = P777_GENERIC};
}

// One PMDG light switch ON flag.
D p777_light(std::string name, std::string meaning, std::string control) {
  // The control is both the only candidate and an exact one, so the manifest grades the row "high"
  // and there is no generic variable to fall back on. It is copied into both lists, hence no move.
  return D{.name = std::move(name),
           .group = "Lights",
           .meaning = std::move(meaning),
           .required = "analysis",
           .candidates = {control},
           .exact_candidates = {control},
           .value_kind = "bool"};
}

// Appends the flight state rows and then the gear and flap rows. `g` holds the group label for the
// rows that follow it, so a row moved across the reassignment changes group.
void p777_flight_gear(std::vector<D>& d) {
  std::string g = "Flight State";
  // The order of the candidates is their precedence, and to_manifest writes it out as such: here
  // the SimConnect name stands before the sample's field name.
  d.push_back({.name = "on_ground", .group = g, .meaning = "Generic SimConnect on-ground state used by the current adapter.",
               .required = "critical", .candidates = {"SIM ON GROUND", "on_ground"}, .sample_attr = "on_ground",
               .unit = "bool", .value_kind = "bool", .freshness_class = "fast", .fallback_policy = P777_GENERIC,
               .consumers = {"phase", "touchdown", "diagnostics"}});
  d.push_back(p777_unsourced("wow_nose", g, "analysis", "Nose weight-on-wheels state."));
  d.push_back(p777_unsourced("wow_left", g, "analysis", "Left main weight-on-wheels state."));
  d.push_back(p777_unsourced("wow_right", g, "analysis", "Right main weight-on-wheels state."));
  // Kept apart from agl_altitude below: the two rows share unit and range, 0 to 10000 ft, but this
  // one is critical and feeds phase and touchdown, while the other is for analysis only.
  d.push_back({.name = "radio_altitude", .group = g, .meaning = "Radio height; missing is never synthesized as zero.",
               .required = "critical", .candidates = {"RADIO HEIGHT", "radio_alt_ft"}, .sample_attr = "radio_alt_ft",
               .unit = "ft", .value_kind = "number", .min_value = 0, .max_value = 10000, .freshness_class = "fast",
               .fallback_policy = P777_GENERIC, .consumers = {"phase", "stable approach", "touchdown", "diagnostics"}});
  d.push_back({.name = "agl_altitude", .group = g, .meaning = "Generic AGL fallback, kept distinct from radio height.",
               .required = "analysis", .candidates = {"PLANE ALT ABOVE GROUND", "alt_agl_ft"},
               .sample_attr = "alt_agl_ft", .unit = "ft", .value_kind = "number", .min_value = 0, .max_value = 10000,
               .freshness_class = "fast", .fallback_policy = P777_GENERIC, .consumers = {"diagnostics", "evidence"}});
  // The range reaches below zero, from -5 to 10, since negative g is a real reading and not a
  // fault of the source.
  d.push_back({.name = "vertical_g", .group = g, .meaning = "Vertical acceleration.", .required = "critical",
               .candidates = {"G FORCE", "vertical_g"}, .sample_attr = "vertical_g", .unit = "g",
               .value_kind = "number", .min_value = -5, .max_value = 10, .freshness_class = "fast",
               .fallback_policy = P777_GENERIC, .consumers = {"touchdown", "diagnostics"}});

  // Rows from here to the end of the function belong to this group.
  g = "Gear/Flaps";
  // Names no sample attribute and carries its own policy text, so the lever stays apart from the
  // three position rows that follow.
  d.push_back({.name = "gear_handle_down", .group = g, .meaning = "Gear handle command, not actual gear position.",
               .required = "analysis", .candidates = {"GEAR HANDLE POSITION"}, .unit = "bool", .value_kind = "bool",
               .fallback_policy = "diagnostics_only_command", .consumers = {"diagnostics", "evidence"},
               .notes = "Handle-only evidence must not assert actual all-gear-down."});
  // One tuple per gear leg: row name, meaning, SimConnect variable and sample attribute. Positions
  // are ratios, with 0 and 1 as the ends of the range, so a leg in motion has a value in between.
  for (const auto& [name, meaning, candidate, attr] :
       {std::tuple{"nose_gear_position", "Connector-backed actual nose gear position.", "GEAR CENTER POSITION",
                   "gear_position_nose"},
        std::tuple{"left_main_gear_position", "Connector-backed actual left main gear position.", "GEAR LEFT POSITION",
                   "gear_position_left"},
        std::tuple{"right_main_gear_position", "Connector-backed actual right main gear position.",
                   "GEAR RIGHT POSITION", "gear_position_right"}}) {
    d.push_back({.name = name, .group = g, .meaning = meaning, .required = "sop", .candidates = {candidate},
                 .sample_attr = attr, .unit = "ratio", .value_kind = "percent", .min_value = 0, .max_value = 1,
                 .fallback_policy = P777_GENERIC, .consumers = {"stable approach", "diagnostics"}});
  }
  // Names no candidate variable of its own. The value comes through the sample attribute and
  // diagnostic key, and the evidence text records that it is derived from positions.
  d.push_back({.name = "all_gear_down", .group = g,
               .meaning = "Aggregate actual gear-down state derived only from all three actual positions.",
               .required = "sop", .sample_attr = "gear_down", .diagnostic_key = "gear_down", .value_kind = "bool",
               .consumers = {"stable approach", "diagnostics"}, .evidence = "derived_transport_actual_positions"});
  // Also read through the sample attribute alone; unlike all_gear_down it has no diagnostic key
  // and is not an SOP row.
  d.push_back({.name = "gear_in_transit", .group = g, .meaning = "Actual intermediate gear transit state.",
               .required = "analysis", .sample_attr = "gear_in_transit", .value_kind = "bool",
               .evidence = "derived_transport_actual_positions"});
  // The two L: names come first and are repeated, spelled alike, in exact_candidates. The plain
  // variable stands only in candidates, which is what marks it as the generic fallback.
  d.push_back({.name = "flap_handle_index", .group = g,
               .meaning = "Generic SimConnect flap handle index; detent semantics require flight evidence.",
               .required = "sop",
               .candidates = {"L:PMDG777_FLAPS_HANDLE_INDEX", "L:PMDG777_FLIGHT_CONTROLS_FLAPS_HANDLE_INDEX",
                              "FLAPS HANDLE INDEX"},
               .exact_candidates = {"L:PMDG777_FLAPS_HANDLE_INDEX", "L:PMDG777_FLIGHT_CONTROLS_FLAPS_HANDLE_INDEX"},
               .sample_attr = "flap_index", .unit = "index", .value_kind = "int", .min_value = 0, .max_value = 9,
               .fallback_policy = "verified_generic_value_variant_semantics_pending",
               .consumers = {"stable approach", "diagnostics"}});
  // Same layout as the index row: two exact names, then one generic. The range of 0 to 1 is that
  // of a ratio, while the variable names speak of percent.
  d.push_back({.name = "flap_handle_ratio", .group = g, .meaning = "Flap handle ratio, distinct from actual surfaces.",
               .required = "analysis",
               .candidates = {"L:PMDG777_FLAPS_HANDLE_PERCENT", "L:PMDG777_FLIGHT_CONTROLS_FLAPS_HANDLE_PERCENT",
                              "FLAPS HANDLE PERCENT"},
               .exact_candidates = {"L:PMDG777_FLAPS_HANDLE_PERCENT", "L:PMDG777_FLIGHT_CONTROLS_FLAPS_HANDLE_PERCENT"},
               .sample_attr = "flap_ratio", .unit = "ratio", .value_kind = "percent_ratio", .min_value = 0,
               .max_value = 1, .fallback_policy = P777_GENERIC, .consumers = {"diagnostics", "evidence"}});
  // Each side has one exact variable and one generic percent variable behind it. Unit and range
  // are percent, 0 to 100, although the row names say angle.
  for (const auto& [name, meaning, exact, generic] :
       {std::tuple{"flap_left_angle", "Left actual flap surface value.", "L:PMDG777_FLAPS_LEFT_ANGLE",
                   "TRAILING EDGE FLAPS LEFT PERCENT"},
        std::tuple{"flap_right_angle", "Right actual flap surface value.", "L:PMDG777_FLAPS_RIGHT_ANGLE",
                   "TRAILING EDGE FLAPS RIGHT PERCENT"}}) {
    d.push_back({.name = name, .group = g, .meaning = meaning, .required = "analysis", .candidates = {exact, generic},
                 .exact_candidates = {exact}, .unit = "pct", .value_kind = "number", .min_value = 0,
                 .max_value = 100, .fallback_policy = "verified_generic_percent",
                 .consumers = {"diagnostics", "evidence"}});
  }
  d.push_back(p777_unsourced("slat_state", g, "analysis", "Slat state."));
}

// Appends the spoiler and brake rows, then the engines, then the reversers. The order of the calls
// is the order of the table, and the tracker keeps its signatures by that order.
void p777_spoilers_engines(std::vector<D>& d) {
  const std::string g = "Spoilers/Brakes";
  const std::string synthetic = "Synthetic PMDG 777 aliases are not transport evidence.";
  // Built as a local first, because p777_unsourced names only "diagnostics" as consumer and takes
  // no notes; both are replaced before the row is moved into the table. The deployed and ratio
  // rows do the same.
  D armed = p777_unsourced("spoilers_armed", g, "sop", "Speedbrake armed state, distinct from deployment.");
  armed.consumers = {"SOP", "diagnostics"};
  armed.notes = synthetic;
  d.push_back(std::move(armed));
  D deployed = p777_unsourced("spoilers_deployed", g, "sop", "Actual spoiler deployment, distinct from handle command.");
  deployed.consumers = {"landing analysis", "diagnostics"};
  deployed.notes = synthetic;
  d.push_back(std::move(deployed));
  D ratio = p777_unsourced("spoiler_ratio", g, "analysis", "Actual spoiler deployment ratio.");
  ratio.consumers = {"diagnostics", "evidence"};
  d.push_back(std::move(ratio));
  d.push_back(p777_unsourced("ground_spoilers_deployed", g, "analysis", "Ground spoiler deployment."));
  // The only row of this group with a source: the exact L: variable, then the generic one, with
  // the sample's parking_brake_set besides.
  d.push_back({.name = "parking_brake", .group = g, .meaning = "Parking brake command/state.", .required = "sop",
               .candidates = {"L:PMDG777_PARKING_BRAKE_POS", "BRAKE PARKING POSITION"},
               .exact_candidates = {"L:PMDG777_PARKING_BRAKE_POS"}, .sample_attr = "parking_brake_set",
               .diagnostic_key = "parking_brake_set", .value_kind = "bool", .fallback_policy = P777_GENERIC,
               .consumers = {"SOP", "diagnostics"}});
  d.push_back(p777_unsourced("brake_left", g, "analysis", "Left brake application."));
  d.push_back(p777_unsourced("brake_right", g, "analysis", "Right brake application."));
  d.push_back(p777_unsourced("autobrake_mode", g, "analysis", "Autobrake selector machine mode."));

  // With n = "1" this gives engine_1_running, read from "GENERAL ENG COMBUSTION:1". The helper
  // makes analysis rows, so the SOP class and the wider consumers are set afterwards.
  for (const char* n : {"1", "2"}) {
    D running = p777_engine(std::string("engine_") + n + "_running", std::string("Engine ") + n + " combustion state.",
                            std::string("GENERAL ENG COMBUSTION:") + n, "bool", "bool");
    running.required = "sop";
    running.consumers = {"phase", "SOP", "diagnostics"};
    d.push_back(std::move(running));
  }
  // A second loop and not part of the one above, so that both running rows come before both
  // starter rows. The missing unit is deliberate for a bool state.
  for (const char* n : {"1", "2"}) {
    d.push_back(p777_engine(std::string("engine_") + n + "_starter", std::string("Engine ") + n + " starter state.",
                            std::string("GENERAL ENG STARTER:") + n, std::nullopt, "bool"));
  }
  // The spool is the outer loop, which gives the order engine_1_n1, engine_2_n1, engine_1_n2,
  // engine_2_n2. For N2 and engine 1 the variable is "TURB ENG N2:1". The limit of 120 leaves room
  // for readings above 100 percent.
  for (const std::string spool : {"N1", "N2"}) {
    for (const std::string n : {"1", "2"}) {
      d.push_back(p777_engine("engine_" + n + "_" + (spool == "N1" ? "n1" : "n2"), "Engine " + n + " " + spool + ".",
                              "TURB ENG " + spool + ":" + n, "pct", "number", 0, 120));
    }
  }
  // Fuel flow is in pounds per hour, with a range of 0 to 100000.
  for (const std::string n : {"1", "2"}) {
    d.push_back(p777_engine("engine_" + n + "_fuel_flow", "Engine " + n + " fuel flow.", "ENG FUEL FLOW PPH:" + n, "pph",
                            "number", 0, 100000));
  }
  // Labelled "Engines" by hand, as `g` still holds the brake group.
  d.push_back(p777_unsourced("engine_1_egt", "Engines", "analysis", "Engine 1 EGT."));
  d.push_back(p777_unsourced("engine_2_egt", "Engines", "analysis", "Engine 2 EGT."));

  // The % in each template stands for the engine number. Three templates for two engines give six
  // rows, each pushed without a source through the callback.
  per_engine_rows({{"reverser_%_commanded", "Engine % reverser command."},
                   {"reverser_%_deployed", "Engine % actual reverser deployment."},
                   {"reverser_%_ratio", "Engine % reverser deployment ratio."}},
                  [&](std::string name, std::string meaning) { d.push_back(p777_unsourced(std::move(name), "Reversers", "analysis", std::move(meaning))); });
}

// Appends the light rows and then the signs and transponder rows. The four landing light switches
// are gathered on the way, because the aggregate row needs them again.
void p777_lights_signs(std::vector<D>& d) {
  std::string g = "Lights";
  Names switches;
  for (const char* n : {"1", "2", "3", "4"}) {
    // Row names count from one and the switch array from zero: landing_light_1 reads
    // LTS_LandingLights_Sw_ON[0] and landing_light_4 reads index 3.
    const std::string control = "LTS_LandingLights_Sw_ON[" + std::to_string(std::stoi(n) - 1) + "]";
    switches.push_back(control);
    D light = p777_light(std::string("landing_light_") + n, std::string("PMDG landing light ") + n + " ON flag.", control);
    light.consumers = {"diagnostics", "evidence"};
    d.push_back(std::move(light));
  }
  // Copied before the generic name is added, so `landing` has five candidates while `switches`
  // keeps the four exact ones.
  Names landing = switches;
  landing.push_back("LIGHT LANDING");
  // Needs the loop above to have run: its exact candidates are the four switches, and LIGHT
  // LANDING is the generic fallback at the end of the precedence.
  d.push_back({.name = "landing_lights_on", .group = g, .meaning = "Current adapter landing-lights aggregate.",
               .required = "sop", .candidates = landing, .exact_candidates = switches,
               .sample_attr = "landing_lights_on", .diagnostic_key = "landing_lights_on", .value_kind = "bool",
               .fallback_policy = P777_GENERIC, .consumers = {"SOP", "stable approach", "diagnostics"},
               .notes = "Per-light rows preserve component evidence; no new aggregate policy is introduced."});
  // These three rows differ only in their texts. Each has one exact PMDG switch ahead of one
  // generic light variable, and the same name serves as sample attribute and diagnostic key.
  for (const auto& [name, meaning, control, generic, attr, key] :
       {std::tuple{"taxi_light", "Taxi light, separate from runway turnoff.", "LTS_Taxi_Sw_ON", "LIGHT TAXI",
                   "taxi_lights_on", "taxi_lights_on"},
        std::tuple{"beacon", "Beacon light.", "LTS_Beacon_Sw_ON", "LIGHT BEACON", "beacon_on", "beacon_on"},
        std::tuple{"strobe", "Strobe effective state; no Airbus AUTO semantics assumed.", "LTS_Strobe_Sw_ON",
                   "LIGHT STROBE", "strobe_on", "strobe_on"}}) {
    d.push_back({.name = name, .group = g, .meaning = meaning, .required = "sop", .candidates = {control, generic},
                 .exact_candidates = {control}, .sample_attr = attr, .diagnostic_key = key, .value_kind = "bool",
                 .fallback_policy = P777_GENERIC, .consumers = {"SOP", "diagnostics"}});
  }
  d.push_back(p777_light("nav_light", "Navigation light.", "LTS_NAV_Sw_ON"));
  d.push_back(p777_light("logo_light", "Logo light.", "LTS_Logo_Sw_ON"));
  // The evidence text is given here in place of the default "no_connector_source", and support has
  // to be spelled out because it comes before evidence in the parameter list.
  d.push_back(p777_unsourced("runway_turnoff_left", g, "analysis", "Left runway turnoff light.", "unsupported",
                             "no_verified_source"));
  d.push_back(p777_unsourced("runway_turnoff_right", g, "analysis", "Right runway turnoff light.", "unsupported",
                             "no_verified_source"));
  d.push_back(p777_unsourced("wing_light", g, "analysis", "Wing light.", "unsupported", "no_verified_source"));

  // Rows from here on belong to the signs and transponder group.
  g = "Signs/Transponder";
  // Keeps the selector's three positions apart and has no generic fallback, since a plain on/off
  // variable could not tell AUTO from ON.
  d.push_back({.name = "seatbelt_mode", .group = g, .meaning = "Seatbelt selector OFF/AUTO/ON.", .required = "sop",
               .candidates = {"SIGNS_SeatBeltsSelector"}, .exact_candidates = {"SIGNS_SeatBeltsSelector"},
               .value_kind = "seatbelt_mode", .allowed_values = {"OFF", "AUTO", "ON"},
               .consumers = {"SOP", "diagnostics"}});
  // Reads the same selector as seatbelt_mode but reduces it to a bool. The generic alert switch
  // comes second, under a policy text that marks it as less reliable.
  d.push_back({.name = "seatbelt_on", .group = g, .meaning = "Derived current bool contract; AUTO and ON are acceptable.",
               .required = "sop", .candidates = {"SIGNS_SeatBeltsSelector", "CABIN SEATBELTS ALERT SWITCH"},
               .exact_candidates = {"SIGNS_SeatBeltsSelector"}, .sample_attr = "seatbelt_on",
               .diagnostic_key = "seatbelt_on", .value_kind = "seatbelt_on",
               .fallback_policy = "generic_unreliable_lower_confidence", .consumers = {"SOP", "diagnostics"}});
  // The switch is both the only candidate and the exact one, so no generic variable stands behind
  // it. The result has to be one of the three listed modes.
  d.push_back({.name = "no_smoking_mode", .group = g, .meaning = "PMDG switch 29 raw selector interpretation.",
               .required = "analysis", .candidates = {"SWITCH_29_A"}, .exact_candidates = {"SWITCH_29_A"},
               .value_kind = "switch_29_mode", .allowed_values = {"OFF", "AUTO", "ON"},
               .consumers = {"diagnostics", "evidence"}});
  d.push_back(p777_unsourced("ped_on", g, "analysis", "Portable electronic devices sign.", "unsupported",
                             "no_verified_source"));
  // Both candidates are exact, and SWITCH_749_A has precedence over XPDR_ModeSel. Sample attribute
  // and diagnostic key differ here: the first carries the mode, the second is named for TA/RA
  // alone.
  d.push_back({.name = "transponder_mode", .group = g, .meaning = "PMDG transponder machine mode.", .required = "sop",
               .candidates = {"SWITCH_749_A", "XPDR_ModeSel"}, .exact_candidates = {"SWITCH_749_A", "XPDR_ModeSel"},
               .sample_attr = "transponder_mode", .diagnostic_key = "transponder_ta_ra", .value_kind = "xpdr_mode",
               .allowed_values = {"STBY", "ALT RPTG OFF", "XPDR", "TA ONLY", "TA/RA"},
               .consumers = {"SOP", "diagnostics"}});
}

// Adds twenty rows, none of which has a source: five for anti-ice, eleven for automation and four
// optional ones. They keep the gaps visible in the manifest and the coverage.
void p777_systems(std::vector<D>& d) {
  std::string g = "Anti-Ice";
  d.push_back(p777_unsourced("engine_1_anti_ice_commanded", g, "analysis", "Engine 1 anti-ice command."));
  d.push_back(p777_unsourced("engine_2_anti_ice_commanded", g, "analysis", "Engine 2 anti-ice command."));
  d.push_back(p777_unsourced("wing_anti_ice_commanded", g, "analysis", "Wing anti-ice command."));
  d.push_back(p777_unsourced("probe_heat", g, "analysis", "Probe heat state."));
  d.push_back(p777_unsourced("window_heat", g, "analysis", "Window heat state."));
  g = "Automation";
  // Only name and meaning vary, so each pair becomes one analysis row with the default support and
  // evidence.
  for (const auto& [name, meaning] :
       {std::pair{"any_autopilot", "Any autopilot channel engaged."},
        std::pair{"flight_directors", "Flight director states."}, std::pair{"autothrottle_armed", "Autothrottle armed."},
        std::pair{"autothrottle_active", "Autothrottle active."}, std::pair{"selected_speed", "Selected speed."},
        std::pair{"selected_altitude", "Selected altitude."}, std::pair{"selected_heading", "Selected heading or track."},
        std::pair{"loc_capture", "Localizer capture."}, std::pair{"gs_capture", "Glideslope capture."},
        std::pair{"loc_deviation", "Localizer deviation."}, std::pair{"gs_deviation", "Glideslope deviation."}}) {
    d.push_back(p777_unsourced(name, g, "analysis", meaning));
  }
  // The "optional" class sets these rows apart from the analysis rows above.
  g = "Optional Systems";
  d.push_back(p777_unsourced("apu_running", g, "optional", "APU running state."));
  d.push_back(p777_unsourced("external_power", g, "optional", "External power state."));
  // Support is "unknown" and not "unsupported" for both door rows, with evidence that points at
  // the meaning of the array and not at a lack of source.
  d.push_back(p777_unsourced("passenger_doors", g, "optional", "Passenger door states.", "unknown",
                             "array_semantics_unproven"));
  d.push_back(p777_unsourced("cargo_doors", g, "optional", "Cargo door states.", "unknown", "array_semantics_unproven"));
}

}  // namespace

// Built on the first call and kept for the life of the program, so references into it stay good.
// Initialisation of a local static is thread-safe. The row order has to stay fixed, as the tracker
// finds a sensor's signature by its position.
const std::vector<Pmdg777SensorDefinition>& pmdg777_sensor_definitions() {
  static const std::vector<Pmdg777SensorDefinition> definitions = [] {
    std::vector<D> d;
    // The four functions add 18, 26, 18 and 20 rows, which makes 82. A changed table still works
    // with this number, at the cost of a reallocation or some unused room.
    d.reserve(82);
    p777_flight_gear(d);
    p777_spoilers_engines(d);
    p777_lights_signs(d);
    p777_systems(d);
    return d;
  }();
  return definitions;
}

// Writes one definition as a manifest row. Nothing is read from a packet, so the row describes
// what may be used as a source, not what was.
Json Pmdg777SensorDefinition::to_manifest() const {
  // Gives an array even for an empty list, so a reader never has to handle null here.
  const auto list = [](const auto& values) {
    Json out = Json::array();
    for (const auto& value : values) out.push_back(value);
    return out;
  };
  Json row = Json::object();
  row["canonical_name"] = name;
  row["operational_meaning"] = meaning;
  row["group"] = group;
  row["required"] = required;
  row["variant_scope"] = variant_scope;
  row["source_candidates"] = list(candidates);
  // The same list as source_candidates: the order of the candidates is the precedence.
  row["selected_source_precedence"] = list(candidates);
  row["exact_sources"] = list(exact_candidates);
  row["normalizer"] = value_kind;
  // Null only when neither bound is given. With one bound the object still has both keys, and the
  // open side is null.
  if (min_value.is_null() && max_value.is_null()) {
    row["valid_range"] = nullptr;
  } else {
    row["valid_range"] = Json{{"min", min_value}, {"max", max_value}};
  }
  row["valid_values"] = list(allowed_values);
  row["freshness_class"] = freshness_class;
  // Throws for a freshness class that has no limit, so a misspelled class in the table fails the
  // whole manifest.
  row["freshness_threshold_ms"] = freshness_limit_ms(freshness_class);
  row["fallback_policy"] = fallback_policy;
  // One exact source is enough for "high"; candidates that are all generic give "medium", and a
  // row without any gives "unknown".
  row["confidence"] = !exact_candidates.empty() ? "high" : (!candidates.empty() ? "medium" : "unknown");
  row["consumers"] = list(consumers);
  row["evidence"] = evidence;
  row["test_status"] = "covered_by_manifest_tests";
  row["real_validation_status"] = "pending_controlled_pmdg777_flight";
  row["notes"] = notes;
  return row;
}

// Writes the whole table anew on each call, in table order.
Json pmdg777_sensor_manifest() {
  Json out = Json::array();
  for (const Pmdg777SensorDefinition& definition : pmdg777_sensor_definitions()) out.push_back(definition.to_manifest());
  return out;
}

}  // namespace flyvane_v2::core
