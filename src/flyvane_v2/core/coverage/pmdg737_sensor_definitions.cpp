// The PMDG 737 sensor table: 58 sourced rows and 60 declared without a connector source,
// whose absence reads "unsupported" rather than "unavailable".
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "flyvane_v2/core/coverage/coverage_table_rows.hpp"
#include "flyvane_v2/core/coverage/pmdg737_sensor_coverage.hpp"

namespace flyvane_v2::core {

namespace {

using D = ProfileSensorDefinition;
using Names = std::vector<std::string>;

// Policy label for rows whose generic SimConnect variable is accepted as it stands. Rows where the
// generic is a weaker substitute carry their own label, such as "generic_handle_lower_confidence"
// on gear_handle_down.
constexpr const char* P737_GENERIC = "verified_generic_simconnect";
constexpr const char* P737_SELECTOR_NOTES = "Selector semantics pending controlled evidence.";

// The defaults fit a plain gap in the data. Arguments are positional, so a row that needs another
// evidence label must restate the requirement level too, as the runway turnoff rows do with
// "analysis".
D p737_unsourced(std::string name, std::string group, std::string meaning, std::string required = "analysis",
                 std::string evidence = "no_connector_source") {
  return unsourced_row<D>(std::move(name), std::move(group), std::move(meaning), std::move(required),
                          std::move(evidence));
}

// One generic SimConnect variable, verified as a generic source.
D p737_generic(std::string name, std::string group, std::string meaning, std::string candidate,
               std::optional<std::string> unit, std::string kind, Json minimum = {}, Json maximum = {}) {
  // The requirement level is fixed at "analysis" and there is no parameter for consumers, notes or
  // freshness. A caller that needs those changes the returned row before pushing it, as the engine
  // running, EGT and nav_steady rows do. Bounds that are not passed stay default-constructed Json.
  return D{.name = std::move(name),
           .group = std::move(group),
           .meaning = std::move(meaning),
           .required = "analysis",
           .candidates = {std::move(candidate)},
           .unit = std::move(unit),
           .value_kind = std::move(kind),
           .min_value = std::move(minimum),
           .max_value = std::move(maximum),
           .fallback_policy = P737_GENERIC};
}

// A raw PMDG light selector, 0 to 2, not coerced to a boolean.
D p737_light_selector(std::string name, std::string meaning, std::string control) {
  // The control name is copied into both lists, so it must not be moved into the first: the second
  // would then get an emptied string. With no generic name listed, these rows depend on the PMDG
  // control alone.
  return D{.name = std::move(name),
           .group = "Lights",
           .meaning = std::move(meaning),
           .required = "analysis",
           .candidates = {control},
           .exact_candidates = {control},
           .value_kind = "number",
           .min_value = 0,
           .max_value = 2,
           .freshness_class = "event",
           .source_confidence = "low",
           .notes = P737_SELECTOR_NOTES};
}

// Appends eight rows, five with candidates and three without. The three "critical" rows of the
// whole table are here: on_ground, radio_altitude and vertical_g.
void p737_flight_state(std::vector<D>& d) {
  const std::string g = "Flight State";
  // Two spellings of one state are listed, the SimConnect variable and the connector's normalised
  // key, so the row can be filled from a payload that carries either.
  d.push_back({.name = "on_ground", .group = g, .meaning = "Generic SimConnect on-ground state.", .required = "critical",
               .candidates = {"SIM ON GROUND", "on_ground"}, .sample_attr = "on_ground", .unit = "bool",
               .value_kind = "bool", .freshness_class = "fast", .fallback_policy = P737_GENERIC,
               .consumers = {"phase", "touchdown", "diagnostics"}});
  // SIM ON GROUND is one state for the whole aircraft and cannot tell which wheel touched first,
  // so the three per-gear rows are declared as gaps and not filled from it.
  d.push_back(p737_unsourced("wow_nose", g, "Nose weight-on-wheels state."));
  d.push_back(p737_unsourced("wow_left", g, "Left main weight-on-wheels state."));
  d.push_back(p737_unsourced("wow_right", g, "Right main weight-on-wheels state."));
  // Zero lies inside the 0 to 10000 ft range and is a real reading on the runway. A lost value
  // turned into 0 would therefore look like a touchdown to the phase and touchdown consumers.
  d.push_back({.name = "radio_altitude", .group = g, .meaning = "Radio altitude; missing is never synthesized as zero.",
               .required = "critical", .candidates = {"RADIO HEIGHT", "radio_alt_ft"}, .sample_attr = "radio_alt_ft",
               .unit = "ft", .value_kind = "number", .min_value = 0, .max_value = 10000, .freshness_class = "fast",
               .fallback_policy = P737_GENERIC,
               .consumers = {"phase", "stable approach", "touchdown", "diagnostics"}});
  // Unit and bounds equal those of radio_altitude, so a mix-up would not show in the numbers. The
  // two stay apart by having separate candidates and sample attributes; neither height is listed
  // as a fallback for the other, and this one does not name phase or touchdown as consumers.
  d.push_back({.name = "agl_altitude", .group = g, .meaning = "AGL kept distinct from radio altitude.",
               .required = "analysis", .candidates = {"PLANE ALT ABOVE GROUND", "alt_agl_ft"},
               .sample_attr = "alt_agl_ft", .unit = "ft", .value_kind = "number", .min_value = 0,
               .max_value = 10000, .freshness_class = "fast", .fallback_policy = P737_GENERIC,
               .consumers = {"diagnostics", "evidence"}});
  // The lower bound is negative because pressure altitude drops below zero near sea level when the
  // air pressure is above standard.
  d.push_back({.name = "pressure_altitude", .group = g, .meaning = "Pressure altitude, not an RA replacement.",
               .required = "analysis", .candidates = {"PRESSURE ALTITUDE"}, .unit = "ft", .value_kind = "number",
               .min_value = -2000, .max_value = 70000, .freshness_class = "fast", .fallback_policy = P737_GENERIC});
  // The range is signed: level flight or standing still reads about 1 g, a push-over can go below
  // zero, and a hard landing goes well above 1.
  d.push_back({.name = "vertical_g", .group = g, .meaning = "Vertical acceleration.", .required = "critical",
               .candidates = {"G FORCE", "vertical_g"}, .sample_attr = "vertical_g", .unit = "g",
               .value_kind = "number", .min_value = -5, .max_value = 10, .freshness_class = "fast",
               .fallback_policy = P737_GENERIC, .consumers = {"touchdown", "diagnostics"}});
}

// Appends sixteen rows, nine with candidates. Handle positions and actual gear or flap positions
// are separate rows throughout, because a lever can be moved while the surfaces or legs are still
// travelling or stuck.
void p737_gear_flaps(std::vector<D>& d) {
  const std::string g = "Gear/Flaps";
  // The generic handle variable is listed ahead of the two PMDG ones, which are repeated in
  // exact_candidates to mark them as aircraft-specific. The sample attribute is called gear_down,
  // yet what it holds here is the lever, so stable approach is left out of the consumers and
  // appears on the three position rows instead.
  d.push_back({.name = "gear_handle_down", .group = g, .meaning = "Gear handle command, not actual gear position.",
               .required = "analysis",
               .candidates = {"GEAR HANDLE POSITION", "L:PMDG_GEAR_HANDLE_POSITION", "L:PMDG_GEAR_LEVER_POS"},
               .exact_candidates = {"L:PMDG_GEAR_HANDLE_POSITION", "L:PMDG_GEAR_LEVER_POS"},
               .sample_attr = "gear_down", .unit = "bool", .value_kind = "bool",
               .fallback_policy = "generic_handle_lower_confidence", .consumers = {"diagnostics", "evidence"},
               .source_confidence = "low", .notes = "Handle-only evidence cannot assert actual all-gear-down."});
  // Each tuple holds three C strings, so all entries have one type and can share a braced list.
  // The second pass, for example, builds left_main_gear_position from GEAR LEFT POSITION.
  // SimConnect calls the nose leg CENTER.
  for (const auto& [name, meaning, candidate] :
       {std::tuple{"nose_gear_position", "Actual nose gear position when supplied.", "GEAR CENTER POSITION"},
        std::tuple{"left_main_gear_position", "Actual left main gear position when supplied.", "GEAR LEFT POSITION"},
        std::tuple{"right_main_gear_position", "Actual right main gear position when supplied.",
                   "GEAR RIGHT POSITION"}}) {
    d.push_back({.name = name, .group = g, .meaning = meaning, .required = "sop", .candidates = {candidate},
                 .unit = "ratio", .value_kind = "ratio", .min_value = 0, .max_value = 1,
                 .fallback_policy = P737_GENERIC, .consumers = {"stable approach", "diagnostics"}});
  }
  // The three leg positions above have sources, but nothing here combines them. The evidence label
  // says so, which sets this row apart from one that has no connector source at all.
  d.push_back(p737_unsourced("all_gear_down", g, "Aggregate actual gear-down state.", "sop",
                             "derived_actual_positions_not_wired"));
  // Not the inverse of all_gear_down: with the legs halfway, at 0.5, the gear is neither all up
  // nor all down. That is why both states and the transit state have rows of their own.
  d.push_back(p737_unsourced("all_gear_up", g, "Aggregate actual gear-up state."));
  d.push_back(p737_unsourced("gear_in_transit", g, "Actual gear transit state."));
  d.push_back(p737_unsourced("gear_disagreement", g, "Handle/actual disagreement."));
  d.push_back(p737_unsourced("gear_unsafe", g, "Unsafe gear indication."));
  // The PMDG names come before the generic one here, the reverse of gear_handle_down. The value is
  // a step number and not a flap setting in degrees: an index of 3 says nothing about the detent
  // until the variant's detents are known, as the policy label records.
  d.push_back({.name = "flap_handle_index", .group = g,
               .meaning = "Flap handle index; variant detents await flight evidence.", .required = "sop",
               .candidates = {"L:PMDG_FLAPS_HANDLE_INDEX", "L:PMDG_FLIGHT_CONTROLS_FLAPS_HANDLE_INDEX",
                              "FLAPS HANDLE INDEX"},
               .exact_candidates = {"L:PMDG_FLAPS_HANDLE_INDEX", "L:PMDG_FLIGHT_CONTROLS_FLAPS_HANDLE_INDEX"},
               .sample_attr = "flap_index", .unit = "index", .value_kind = "int", .min_value = 0, .max_value = 7,
               .fallback_policy = "generic_index_detent_semantics_pending",
               .consumers = {"stable approach", "diagnostics"}, .source_confidence = "low"});
  // Has PMDG names and no generic one, so candidates and exact_candidates are equal. It also sets
  // no sample attribute, unlike the index and ratio rows beside it.
  d.push_back({.name = "flap_handle_position", .group = g,
               .meaning = "Flap handle percent position, distinct from actual surfaces.", .required = "analysis",
               .candidates = {"L:PMDG_FLAPS_HANDLE_POS", "L:PMDG_FLIGHT_CONTROLS_FLAPS_HANDLE_POS"},
               .exact_candidates = {"L:PMDG_FLAPS_HANDLE_POS", "L:PMDG_FLIGHT_CONTROLS_FLAPS_HANDLE_POS"},
               .unit = "pct", .value_kind = "percent", .min_value = 0, .max_value = 100,
               .source_confidence = "low"});
  // The source names end in PERCENT, but the row is bounded 0 to 1 and its kind is
  // "percent_ratio". Half travel is 0.5 in this row and 50 in flap_handle_position, so the two
  // must not be swapped or compared directly.
  d.push_back({.name = "flap_handle_ratio", .group = g, .meaning = "Flap handle ratio, distinct from actual surfaces.",
               .required = "analysis",
               .candidates = {"L:PMDG_FLAPS_HANDLE_PERCENT", "L:PMDG_FLIGHT_CONTROLS_FLAPS_HANDLE_PERCENT",
                              "FLAPS HANDLE PERCENT"},
               .exact_candidates = {"L:PMDG_FLAPS_HANDLE_PERCENT", "L:PMDG_FLIGHT_CONTROLS_FLAPS_HANDLE_PERCENT"},
               .sample_attr = "flap_ratio", .unit = "ratio", .value_kind = "percent_ratio", .min_value = 0,
               .max_value = 1, .fallback_policy = P737_GENERIC, .source_confidence = "low"});
  // The PMDG name speaks of an angle and the generic name of a percentage. Since one row may be
  // filled from either, its unit is "unknown", and a value such as 30 must not be taken as degrees
  // or percent without knowing which source gave it.
  for (const auto& [name, meaning, exact, generic] :
       {std::tuple{"flap_left_angle", "Left actual flap surface value.", "L:PMDG_FLAPS_LEFT_ANGLE",
                   "TRAILING EDGE FLAPS LEFT PERCENT"},
        std::tuple{"flap_right_angle", "Right actual flap surface value.", "L:PMDG_FLAPS_RIGHT_ANGLE",
                   "TRAILING EDGE FLAPS RIGHT PERCENT"}}) {
    // The PMDG name goes into both lists, while the generic name goes into candidates alone, so a
    // reader of the row can tell an aircraft-specific hit from a generic one.
    d.push_back({.name = name, .group = g, .meaning = meaning, .required = "analysis", .candidates = {exact, generic},
                 .exact_candidates = {exact}, .unit = "unknown", .value_kind = "number", .min_value = 0,
                 .max_value = 100, .source_confidence = "low",
                 .notes = "Exact unit remains pending runtime evidence."});
  }
  d.push_back(p737_unsourced("slat_state", g, "Slat state."));
  d.push_back(p737_unsourced("flaps_in_transit", g, "Flap/slat transit state."));
}

// Appends fifteen rows, six with candidates. Lever position, armed state and actual panel
// deployment are three different facts, and the first must not be used to fill the last.
void p737_spoilers_brakes(std::vector<D>& d) {
  const std::string g = "Spoilers/Brakes";
  // This row keeps the lever as a ratio. The same three variables also feed
  // flight_spoilers_deployed, so a change to a name here usually belongs there too.
  d.push_back({.name = "speedbrake_handle", .group = g, .meaning = "Speedbrake handle position.",
               .required = "analysis",
               .candidates = {"SPOILERS HANDLE POSITION", "L:PMDG_SPEEDBRAKE_RATIO", "L:PMDG_FLIGHT_CONTROLS_SPEEDBRAKE"},
               .exact_candidates = {"L:PMDG_SPEEDBRAKE_RATIO", "L:PMDG_FLIGHT_CONTROLS_SPEEDBRAKE"},
               .unit = "ratio", .value_kind = "ratio", .min_value = 0, .max_value = 1, .source_confidence = "low"});
  // Both armed and deployed can be false, with the lever stowed, so neither state can be worked
  // out from the other. The candidates run from the PMDG names through the generic variable to the
  // connector's normalised key.
  d.push_back({.name = "spoilers_armed", .group = g, .meaning = "Speedbrake armed state, separate from deployment.",
               .required = "sop",
               .candidates = {"L:PMDG_SPEEDBRAKE_ARMED", "L:PMDG_FLIGHT_CONTROLS_SPEEDBRAKE_ARMED", "SPOILERS ARMED",
                              "speedbrake_armed"},
               .exact_candidates = {"L:PMDG_SPEEDBRAKE_ARMED", "L:PMDG_FLIGHT_CONTROLS_SPEEDBRAKE_ARMED"},
               .sample_attr = "spoilers_armed", .value_kind = "bool",
               .fallback_policy = "generic_when_payload_provides_equivalent", .consumers = {"SOP", "diagnostics"},
               .source_confidence = "low"});
  // The sources are mostly lever ratios, so the kind is "positive_bool" and not the plain "bool"
  // that spoilers_armed uses. The result speaks for the lever; it is no proof that a panel moved.
  d.push_back({.name = "flight_spoilers_deployed", .group = g,
               .meaning = "Current handle/ratio deployment indication; actual surface semantics pending.",
               .required = "analysis",
               .candidates = {"L:PMDG_SPEEDBRAKE_RATIO", "L:PMDG_FLIGHT_CONTROLS_SPEEDBRAKE", "SPOILERS HANDLE POSITION",
                              "speedbrake_deployed"},
               .exact_candidates = {"L:PMDG_SPEEDBRAKE_RATIO", "L:PMDG_FLIGHT_CONTROLS_SPEEDBRAKE"},
               .sample_attr = "spoilers_deployed", .value_kind = "positive_bool",
               .fallback_policy = "generic_handle_indication", .source_confidence = "low"});
  // Left without a source although lever variables exist: reading the lever here would report a
  // panel deployment that nothing has measured.
  d.push_back(p737_unsourced("ground_spoilers_deployed", g, "Actual ground spoiler deployment."));
  d.push_back(p737_unsourced("spoiler_left_ratio", g, "Left spoiler deployment ratio."));
  d.push_back(p737_unsourced("spoiler_right_ratio", g, "Right spoiler deployment ratio."));
  d.push_back(p737_unsourced("spoiler_auto_deployment", g, "Automatic touchdown deployment."));
  // The sample attribute is parking_brake_set while the row is parking_brake; renaming one does
  // not rename the other.
  d.push_back({.name = "parking_brake", .group = g, .meaning = "Parking brake command/state.", .required = "sop",
               .candidates = {"L:PMDG_PARKING_BRAKE_POS", "BRAKE PARKING POSITION"},
               .exact_candidates = {"L:PMDG_PARKING_BRAKE_POS"}, .sample_attr = "parking_brake_set",
               .value_kind = "bool", .fallback_policy = P737_GENERIC, .consumers = {"SOP", "diagnostics"},
               .source_confidence = "low"});
  // Unit and kind are both "ratio" and are passed next to each other, unit first. The closing 0
  // and 1 are the minimum and maximum.
  d.push_back(p737_generic("brake_left", g, "Left brake application ratio.", "BRAKE LEFT POSITION", "ratio", "ratio",
                           0, 1));
  d.push_back(p737_generic("brake_right", g, "Right brake application ratio.", "BRAKE RIGHT POSITION", "ratio",
                           "ratio", 0, 1));
  d.push_back(p737_unsourced("brake_pressure", g, "Brake hydraulic pressure."));
  // The autobrake has four rows because the selected mode does not say whether the system is
  // armed, is braking now, or has been disarmed.
  d.push_back(p737_unsourced("autobrake_mode", g, "Autobrake selector technical mode."));
  d.push_back(p737_unsourced("autobrake_armed", g, "Autobrake armed state."));
  d.push_back(p737_unsourced("autobrake_active", g, "Autobrake active state."));
  d.push_back(p737_unsourced("autobrake_disarmed", g, "Autobrake disarm state."));
}

// Appends fourteen rows, all from generic variables. They are grouped by quantity and then by
// engine, so engine_1_running is followed by engine_2_running and not by engine_1_starter; merging
// the loops would change the table order.
void p737_engines(std::vector<D>& d) {
  const std::string g = "Engines";
  // The digit is kept as text because it goes both into the row name and into the SimConnect
  // index, which counts engines from 1.
  for (const char* n : {"1", "2"}) {
    // The first piece must be a std::string: adding two C strings would be pointer arithmetic and
    // would not compile.
    D running = p737_generic(std::string("engine_") + n + "_running", g, std::string("Engine ") + n + " combustion state.",
                             std::string("GENERAL ENG COMBUSTION:") + n, "bool", "bool");
    // Raised from the helper's "analysis", since the running state also serves the phase and SOP
    // consumers.
    running.required = "sop";
    running.consumers = {"phase", "SOP", "diagnostics"};
    d.push_back(std::move(running));
  }
  // No unit is given here, while the running rows say "bool"; the kind is "bool" in both.
  for (const char* n : {"1", "2"}) {
    d.push_back(p737_generic(std::string("engine_") + n + "_starter", g, std::string("Engine ") + n + " starter state.",
                             std::string("GENERAL ENG STARTER:") + n, std::nullopt, "bool"));
  }
  // The spool is the outer loop, which gives the order engine_1_n1, engine_2_n1, engine_1_n2,
  // engine_2_n2.
  for (const char* spool : {"n1", "n2"}) {
    for (const char* n : {"1", "2"}) {
      // One side is made a std::string so that the text is compared. Two C pointers would be
      // compared by address, which need not match even for equal text.
      const std::string upper = spool == std::string("n1") ? "N1" : "N2";
      // For spool "n1" and engine "2" this yields engine_2_n1, read from "TURB ENG N1:2". The
      // maximum is 120 because spool speed is a percentage of a reference speed and can pass 100.
      d.push_back(p737_generic(std::string("engine_") + n + "_" + spool, g, std::string("Engine ") + n + " " + upper + ".",
                               "TURB ENG " + upper + ":" + n, "pct", "number", 0, 120));
    }
  }
  for (const char* n : {"1", "2"}) {
    // Zero is the natural floor of the Rankine scale, and no upper bound is passed. The unit
    // matters to any reader: 1500 here is about 560 degrees Celsius, from (1500 - 491.67) * 5 / 9.
    D egt = p737_generic(std::string("engine_") + n + "_egt", g, std::string("Engine ") + n + " raw EGT evidence.",
                         std::string("GENERAL ENG EXHAUST GAS TEMPERATURE:") + n, "Rankine", "number", 0);
    egt.notes = "Canonical Celsius is exposed separately by engine_sensor_evidence.";
    d.push_back(std::move(egt));
  }
  for (const char* n : {"1", "2"}) {
    d.push_back(p737_generic(std::string("engine_") + n + "_fuel_flow", g, std::string("Engine ") + n + " fuel flow.",
                             std::string("ENG FUEL FLOW PPH:") + n, "pph", "number", 0, 100000));
  }
  // The range goes below zero because SimConnect reports the lever's reverse range as negative
  // percentages. These rows are named throttle_1 and throttle_2, without the "engine_" prefix of
  // the others.
  for (const char* n : {"1", "2"}) {
    d.push_back(p737_generic(std::string("throttle_") + n, g, std::string("Engine ") + n + " throttle lever position.",
                             std::string("GENERAL ENG THROTTLE LEVER POSITION:") + n, "pct", "number", -100, 100));
  }
}

// Appends ten rows, none with a source. A negative throttle position from p737_engines is a lever
// reading and is not used as proof that a reverser unlocked or deployed.
void p737_reversers(std::vector<D>& d) {
  const std::string g = "Reversers";
  // Five patterns give ten rows, with % standing for the engine number in both name and meaning.
  // The callback owns the two strings it receives and moves them on, while the group is captured
  // by reference and copied for each row.
  per_engine_rows({{"reverser_%_commanded", "Engine % reverser command."},
                   {"reverser_%_in_transit", "Engine % reverser unlocked/in transit."},
                   {"reverser_%_deployed", "Engine % actual reverser deployment."},
                   {"reverser_%_ratio", "Engine % actual reverser ratio."},
                   {"reverse_thrust_%_active", "Engine % reverse thrust active."}},
                  [&](std::string name, std::string meaning) { d.push_back(p737_unsourced(std::move(name), g, std::move(meaning))); });
}

// Appends fifteen rows, eleven with candidates. On/off states come mainly from generic variables,
// and raw PMDG selectors get rows of their own so that a middle position is not lost in a boolean.
void p737_lights(std::vector<D>& d) {
  const std::string g = "Lights";
  // The bracketed index is part of the control's name as text and is not evaluated here: [0] is
  // the left switch and [1] the right, for the fixed lights as well.
  d.push_back(p737_light_selector("landing_retractable_left", "Left retractable landing selector raw state.",
                                  "LTS_LandingLtRetractableSw[0]"));
  d.push_back(p737_light_selector("landing_retractable_right", "Right retractable landing selector raw state.",
                                  "LTS_LandingLtRetractableSw[1]"));
  d.push_back(p737_light_selector("landing_fixed_left", "Left fixed landing selector raw state.",
                                  "LTS_LandingLtFixedSw[0]"));
  d.push_back(p737_light_selector("landing_fixed_right", "Right fixed landing selector raw state.",
                                  "LTS_LandingLtFixedSw[1]"));
  // None of the four selectors above is a candidate here, so a selector at 1 or 2 cannot turn this
  // state on. The SOP and stable approach consumers depend on the generic variable alone.
  d.push_back({.name = "landing_lights_on", .group = g,
               .meaning = "Generic landing-light aggregate remains the current primary source.", .required = "sop",
               .candidates = {"LIGHT LANDING"}, .sample_attr = "landing_lights_on", .value_kind = "bool",
               .freshness_class = "event", .fallback_policy = P737_GENERIC,
               .consumers = {"SOP", "stable approach", "diagnostics"},
               .notes = "PMDG component selectors remain separate informational readings."});
  // Unlike the landing lights, the PMDG selector shares this row, listed after the generic
  // variable. It is read as a boolean and has no raw 0 to 2 row of its own.
  d.push_back({.name = "taxi_light", .group = g,
               .meaning = "Generic taxi light remains primary; PMDG selector is informational.", .required = "sop",
               .candidates = {"LIGHT TAXI", "LTS_TaxiSw"}, .exact_candidates = {"LTS_TaxiSw"},
               .sample_attr = "taxi_lights_on", .value_kind = "bool", .freshness_class = "event",
               .fallback_policy = P737_GENERIC, .consumers = {"SOP", "diagnostics"}, .source_confidence = "low"});
  // With no exact candidates and one generic name, this row has no second source to turn to.
  d.push_back({.name = "beacon", .group = g, .meaning = "Beacon uses generic fallback until exact PMDG evidence exists.",
               .required = "sop", .candidates = {"LIGHT BEACON"}, .sample_attr = "beacon_on", .value_kind = "bool",
               .freshness_class = "event", .fallback_policy = P737_GENERIC, .consumers = {"SOP", "diagnostics"},
               .notes = "Exact PMDG source unresolved."});
  // Written out in full because p737_light_selector sets neither a unit nor these notes. One
  // switch governs both position and strobe lights, so a single boolean could not tell its three
  // positions apart.
  d.push_back({.name = "position_strobe_selector", .group = g,
               .meaning = "Raw PMDG position/strobe selector, not coerced to bool.", .required = "analysis",
               .candidates = {"LTS_PositionSw"}, .exact_candidates = {"LTS_PositionSw"}, .unit = "selector",
               .value_kind = "number", .min_value = 0, .max_value = 2, .freshness_class = "event",
               .source_confidence = "low", .notes = "STEADY/OFF/STROBE semantics pending controlled evidence."});
  // The helper leaves freshness at its default, so the row is built first and then marked "event"
  // like the other sourced lights.
  D nav = p737_generic("nav_steady", g, "Navigation/steady light state from generic SimConnect.", "LIGHT NAV", "bool",
                       "bool");
  nav.freshness_class = "event";
  d.push_back(std::move(nav));
  // LTS_PositionSw is deliberately not a candidate: its raw number would need a proven meaning
  // before it could stand for strobe on or off.
  d.push_back({.name = "strobe", .group = g, .meaning = "Generic strobe state remains primary.", .required = "sop",
               .candidates = {"LIGHT STROBE"}, .sample_attr = "strobe_on", .value_kind = "bool",
               .freshness_class = "event", .fallback_policy = P737_GENERIC, .consumers = {"SOP", "diagnostics"}});
  // Depends on the PMDG control alone; no generic name backs it up.
  d.push_back({.name = "logo_light", .group = g, .meaning = "PMDG logo selector candidate.", .required = "analysis",
               .candidates = {"LTS_LogoSw"}, .exact_candidates = {"LTS_LogoSw"}, .value_kind = "bool",
               .freshness_class = "event", .source_confidence = "low"});
  d.push_back(p737_unsourced("runway_turnoff_left", g, "Left runway turnoff light.", "analysis", "no_verified_source"));
  d.push_back(p737_unsourced("runway_turnoff_right", g, "Right runway turnoff light.", "analysis", "no_verified_source"));
  d.push_back(p737_unsourced("wing_light", g, "Wing light.", "analysis", "no_verified_source"));
  d.push_back(p737_unsourced("wheel_well_light", g, "Wheel well light.", "analysis", "no_verified_source"));
}

// Appends six rows. The two sign switches each feed a text mode and a boolean, so a changed raw
// position has to be updated in both decoder tables.
void p737_signs_transponder(std::vector<D>& d) {
  const std::string g = "Passenger Signs";
  // The decoder turns the raw switch position into a word: 0 is OFF, 50 is AUTO and 100 is ON.
  // Each decoded word must also stand in allowed_values with the same spelling; a position such as
  // 25 has no entry.
  d.push_back({.name = "seatbelt_mode", .group = g, .meaning = "PMDG seatbelt selector technical mode.",
               .required = "sop", .candidates = {"SWITCH_104_73X"}, .exact_candidates = {"SWITCH_104_73X"},
               .value_kind = "selector", .allowed_values = {"OFF", "AUTO", "ON"},
               .decoder_values = {{0, "OFF"}, {50, "AUTO"}, {100, "ON"}}, .freshness_class = "event",
               .consumers = {"diagnostics", "evidence"}, .source_confidence = "low",
               .notes = "seatbelt_required remains disabled pending controlled acceptance."});
  // Reads the same switch as seatbelt_mode but decodes it to a boolean. AUTO counts as on, so a
  // raw 50 gives "AUTO" in that row and true in this one.
  d.push_back({.name = "seatbelt_on", .group = g,
               .meaning = "Derived bool contract; AUTO/ON are acceptable under current decoder.", .required = "sop",
               .candidates = {"SWITCH_104_73X", "CABIN SEATBELTS ALERT SWITCH"},
               .exact_candidates = {"SWITCH_104_73X"}, .sample_attr = "seatbelt_on", .value_kind = "selector",
               .decoder_values = {{0, false}, {50, true}, {100, true}}, .freshness_class = "event",
               .fallback_policy = "generic_unreliable_lower_confidence", .consumers = {"diagnostics", "evidence"},
               .source_confidence = "low"});
  // Two positions, 0 and 100. There is no entry for 50, in contrast to the seatbelt switch, so a
  // raw 50 is not given a meaning.
  d.push_back({.name = "no_smoking_mode", .group = g, .meaning = "PMDG no-smoking selector; no AUTO state is invented.",
               .required = "analysis", .candidates = {"SWITCH_103_73X"}, .exact_candidates = {"SWITCH_103_73X"},
               .value_kind = "selector", .allowed_values = {"OFF", "ON"}, .decoder_values = {{0, "OFF"}, {100, "ON"}},
               .freshness_class = "event", .source_confidence = "low"});
  d.push_back({.name = "no_smoking_on", .group = g, .meaning = "PMDG no-smoking bool candidate.",
               .required = "analysis", .candidates = {"SWITCH_103_73X", "CABIN NO SMOKING ALERT SWITCH"},
               .exact_candidates = {"SWITCH_103_73X"}, .value_kind = "selector",
               .decoder_values = {{0, false}, {100, true}}, .freshness_class = "event",
               .fallback_policy = "generic_unreliable_lower_confidence", .source_confidence = "low"});
  // The evidence label differs from the default because the trouble is an unreliable generic
  // source, which is why no candidate is listed.
  d.push_back(p737_unsourced("ped_on", g, "Portable electronic devices sign.", "analysis", "generic_source_unreliable"));
  // Names its group directly, since it does not belong under the signs group held in g. The raw
  // positions go up in tens, so 20 decodes to "TA ONLY", and the four words must match
  // allowed_values exactly.
  d.push_back({.name = "transponder_mode", .group = "Transponder", .meaning = "PMDG transponder selector machine mode.",
               .required = "sop", .candidates = {"SWITCH_8001_73X"}, .exact_candidates = {"SWITCH_8001_73X"},
               .value_kind = "selector", .allowed_values = {"STBY", "XPNDR", "TA ONLY", "TA/RA"},
               .decoder_values = {{0, "STBY"}, {10, "XPNDR"}, {20, "TA ONLY"}, {30, "TA/RA"}},
               .freshness_class = "event", .consumers = {"SOP", "diagnostics"}, .source_confidence = "low"});
}

// Appends 34 rows in three groups: six, twenty-one and seven. The group name is a variable that is
// reassigned between blocks, so a row placed on the wrong side of an assignment lands in the wrong
// group. Rows already pushed keep their own copy.
void p737_anti_ice_automation_systems(std::vector<D>& d) {
  std::string g = "Anti-Ice";
  d.push_back(p737_unsourced("engine_1_anti_ice_commanded", g, "Engine 1 anti-ice switch command."));
  d.push_back(p737_unsourced("engine_2_anti_ice_commanded", g, "Engine 2 anti-ice switch command."));
  d.push_back(p737_unsourced("wing_anti_ice_commanded", g, "Wing anti-ice switch command."));
  d.push_back(p737_unsourced("probe_heat", g, "Probe heat state."));
  d.push_back(p737_unsourced("window_heat", g, "Window heat state."));
  d.push_back(p737_unsourced("pitot_static_heat", g, "Pitot/static heat state."));

  g = "Automation";
  // AUTOPILOT MASTER is one flag for the whole autopilot and cannot say which channel is engaged,
  // so the CMD and CWS rows below stay without a source.
  d.push_back(p737_generic("any_autopilot", g, "Any autopilot channel engaged.", "AUTOPILOT MASTER", std::nullopt, "bool"));
  d.push_back(p737_unsourced("cmd_a", g, "CMD A engaged."));
  d.push_back(p737_unsourced("cmd_b", g, "CMD B engaged."));
  d.push_back(p737_unsourced("cws_a", g, "CWS A engaged."));
  d.push_back(p737_unsourced("cws_b", g, "CWS B engaged."));
  // The index at the end of the variable picks the side: 1 for the captain, 2 for the first
  // officer.
  d.push_back(p737_generic("fd_captain", g, "Captain flight director.", "AUTOPILOT FLIGHT DIRECTOR ACTIVE:1",
                           std::nullopt, "bool"));
  d.push_back(p737_generic("fd_first_officer", g, "First officer flight director.",
                           "AUTOPILOT FLIGHT DIRECTOR ACTIVE:2", std::nullopt, "bool"));
  // Armed and active come from two different variables, because an armed autothrottle need not be
  // driving the levers.
  d.push_back(p737_generic("autothrottle_armed", g, "Autothrottle armed.", "AUTOTHROTTLE ARM", std::nullopt, "bool"));
  d.push_back(
      p737_generic("autothrottle_active", g, "Autothrottle active.", "AUTOTHROTTLE ACTIVE", std::nullopt, "bool"));
  d.push_back(p737_generic("selected_speed", g, "Selected speed.", "AUTOPILOT AIRSPEED HOLD VAR", "kt", "number", 0,
                           500));
  // Uses the same -2000 to 70000 ft range as pressure_altitude, though this is the target set on
  // the panel and not a measured height.
  d.push_back(p737_generic("selected_altitude", g, "Selected altitude.", "AUTOPILOT ALTITUDE LOCK VAR", "ft",
                           "number", -2000, 70000));
  // The upper bound is 360 and not 359, which leaves room for north given as 360 as well as 0.
  d.push_back(p737_generic("selected_heading", g, "Selected heading.", "AUTOPILOT HEADING LOCK DIR", "deg", "number",
                           0, 360));
  // Nine mode and deviation rows with default level and evidence. When one of them gains a source
  // it has to leave this list, or its name would appear twice in the table.
  for (const auto& [name, meaning] :
       {std::pair{"lnav", "LNAV mode."}, std::pair{"vnav", "VNAV mode."}, std::pair{"loc_capture", "Localizer capture."},
        std::pair{"app_mode", "Approach mode."}, std::pair{"gs_capture", "Glideslope capture."},
        std::pair{"lateral_mode", "Active lateral mode."}, std::pair{"vertical_mode", "Active vertical mode."},
        std::pair{"loc_deviation", "Localizer deviation."}, std::pair{"gs_deviation", "Glideslope deviation."}}) {
    d.push_back(p737_unsourced(name, g, meaning));
  }

  g = "Optional Systems";
  // The third text argument lowers this block from the default "analysis" to "optional".
  d.push_back(p737_unsourced("apu_master", g, "APU master switch.", "optional"));
  d.push_back(p737_unsourced("apu_running", g, "APU running state.", "optional"));
  d.push_back(p737_unsourced("apu_available", g, "APU available state.", "optional"));
  d.push_back(p737_unsourced("external_power", g, "External power state.", "optional"));
  // The label tells this gap apart from a plain lack of data: which door an index refers to is not
  // established, so no index is tied to passenger, cargo or service doors.
  d.push_back(p737_unsourced("passenger_doors", g, "Passenger doors, indexes unproven.", "optional",
                             "array_semantics_unproven"));
  d.push_back(p737_unsourced("cargo_doors", g, "Cargo doors, indexes unproven.", "optional", "array_semantics_unproven"));
  d.push_back(p737_unsourced("service_doors", g, "Service doors, indexes unproven.", "optional",
                             "array_semantics_unproven"));
}

}  // namespace

// The table is built on the first call and shared afterwards. C++ makes that first build safe
// between threads, and the returned reference stays valid for later calls, so callers need not
// copy it.
const std::vector<ProfileSensorDefinition>& pmdg737_sensor_definitions() {
  static const std::vector<ProfileSensorDefinition> definitions = [] {
    std::vector<D> d;
    // This reserves room so the vector need not grow while being filled; it does not check the
    // count. The helpers add 8 + 16 + 15 + 14 + 10 + 15 + 6 + 34 = 118 rows, so a new row means a
    // new total here and in the comments that state it.
    d.reserve(118);
    // The order of these calls, together with the order of pushes inside each helper, is the table
    // order that callers see.
    p737_flight_state(d);
    p737_gear_flaps(d);
    p737_spoilers_brakes(d);
    p737_engines(d);
    p737_reversers(d);
    p737_lights(d);
    p737_signs_transponder(d);
    p737_anti_ice_automation_systems(d);
    return d;
  }();
  return definitions;
}

}  // namespace flyvane_v2::core
