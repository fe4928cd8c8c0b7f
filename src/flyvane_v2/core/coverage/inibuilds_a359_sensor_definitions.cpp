// The iniBuilds A350-900 sensor table: 31 generic rows, 7 raw cockpit selectors that are
// watched but never selected, and 91 rows without a source.
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "flyvane_v2/core/coverage/coverage_table_rows.hpp"
#include "flyvane_v2/core/coverage/inibuilds_a359_sensor_coverage.hpp"

namespace flyvane_v2::core {

namespace {

using D = ProfileSensorDefinition;
using Names = std::vector<std::string>;

// Builds the fixed sensor table that the coverage configuration hands to the framework. Small
// factories turn short argument lists into full definitions of three sorts: rows with a generic
// source, raw selectors whose candidates are all marked unverified, and rows that only record why
// no source exists. Six section functions append to one vector in a set order, and the public
// accessor runs them once and keeps the result for the life of the program. A row's position
// therefore depends on both the section order and the push order inside its section.
constexpr const char* INI_GENERIC = "verified_generic_simconnect";

// The factory `U`: a sensor the connector offers no source for.
D ini_unsourced(std::string name, std::string group, std::string meaning, std::string required = "analysis",
                std::string evidence = "no_connector_source") {
  // The last two arguments are positional defaults, so a row that needs its own evidence text must
  // also spell out the required level, even when that is the usual "analysis".
  return unsourced_row<D>(std::move(name), std::move(group), std::move(meaning), std::move(required),
                          std::move(evidence));
}

// The factory `C`: a raw cockpit selector, every candidate unverified, so never selected.
D ini_selector(std::string name, std::string group, std::string meaning, Names candidates, Names exact,
               std::string required, int maximum) {
  // The copy has to be taken before `candidates` is moved into the definition below; afterwards
  // the parameter would no longer hold the names. Listing every candidate as unverified is what
  // marks the whole row as watch-only, including the names in `exact`.
  Names unverified = candidates;
  // Range, unit and kind describe the raw number only: it runs from 0 to `maximum` and no position
  // is given a meaning. The row is "unsupported" when the value is missing, and its confidence
  // stays "unknown".
  return D{.name = std::move(name),
           .group = std::move(group),
           .meaning = std::move(meaning),
           .required = std::move(required),
           .candidates = std::move(candidates),
           .exact_candidates = std::move(exact),
           .unverified_candidates = std::move(unverified),
           .unit = "raw",
           .value_kind = "number",
           .min_value = 0,
           .max_value = maximum,
           .freshness_class = "event",
           .consumers = {"diagnostics", "evidence"},
           .evidence = "transport_proven_semantics_pending_controlled_a359_flight",
           .support_when_missing = "unsupported",
           .source_confidence = "unknown",
           .notes = "Observed raw candidate is not selected until cockpit-transition evidence exists."};
}

// Holds the settings that vary between generic rows, so a row names only what differs from the
// defaults. Designated initializers must follow the member order here, so moving a member breaks
// the rows that use it. A bound left out stays a null Json, as in the bool rows, and a row without
// `sample_attr` names no sample field.
struct IniGeneric {
  Names candidates{};
  std::optional<std::string> sample_attr{};
  std::string unit{};
  std::string kind{};
  Json minimum{};
  Json maximum{};
  std::string freshness = "medium";
  std::string fallback = INI_GENERIC;
  std::string confidence = "medium";
  Names consumers = {"diagnostics"};
};

// Takes the row by value so its members can be moved out. Exact candidates, unverified candidates,
// evidence and notes are not passed on and keep the definition's own defaults; a row that needs
// one of them must set it on the returned object, as the gear handle does.
D ini_generic(std::string name, std::string group, std::string meaning, std::string required, IniGeneric row) {
  return D{.name = std::move(name),
           .group = std::move(group),
           .meaning = std::move(meaning),
           .required = std::move(required),
           .candidates = std::move(row.candidates),
           .sample_attr = std::move(row.sample_attr),
           .unit = std::move(row.unit),
           .value_kind = std::move(row.kind),
           .min_value = std::move(row.minimum),
           .max_value = std::move(row.maximum),
           .freshness_class = std::move(row.freshness),
           .fallback_policy = std::move(row.fallback),
           .consumers = std::move(row.consumers),
           .source_confidence = std::move(row.confidence)};
}

// A fast flight-state number with its sample field.
D ini_flight(std::string name, std::string meaning, std::string required, std::string candidate, std::string attr,
             std::string unit, Json minimum, Json maximum, Names consumers = {"diagnostics"}) {
  // Group, kind and freshness are fixed here, while the fallback policy and the medium confidence
  // come from the IniGeneric defaults. A row of another kind, such as a bool, or one that needs a
  // different fallback has to call `ini_generic` directly.
  return ini_generic(std::move(name), "Flight State", std::move(meaning), std::move(required),
                     {.candidates = {std::move(candidate)}, .sample_attr = std::move(attr), .unit = std::move(unit),
                      .kind = "number", .minimum = std::move(minimum), .maximum = std::move(maximum),
                      .freshness = "fast", .consumers = std::move(consumers)});
}

// Appends 21 rows, 15 with a source and six without. The group name held in `g` serves the rows
// built without `ini_flight`, which supplies the same group itself, so the two spellings must stay
// equal.
void ini_flight_state(std::vector<D>& d) {
  const std::string g = "Flight State";
  d.push_back(ini_flight("latitude", "Aircraft latitude.", "critical", "PLANE LATITUDE", "lat", "deg", -90, 90,
                         {"position", "diagnostics"}));
  d.push_back(ini_flight("longitude", "Aircraft longitude.", "critical", "PLANE LONGITUDE", "lon", "deg", -180, 180,
                         {"position", "diagnostics"}));
  // The lower bound of -2000 leaves room for altitudes below sea level; the indicated altitude
  // uses the same range.
  d.push_back(ini_flight("pressure_altitude", "MSL pressure altitude; never an RA replacement.", "analysis",
                         "PLANE ALTITUDE", "alt_msl_ft", "ft", -2000, 70000));
  d.push_back(ini_flight("indicated_altitude", "Indicated altitude.", "critical", "INDICATED ALTITUDE",
                         "indicated_alt_ft", "ft", -2000, 70000));
  // The key and the sample field named here are the two places the stand-alone builder clears when
  // an airborne height is exactly zero. The range starts at 0 and so accepts a zero, which means
  // it can't do the guard's work. Renaming either source here requires the same change in the
  // builder.
  d.push_back(ini_flight("radio_altitude", "Radio altitude; missing is never synthesized as zero.", "critical",
                         "RADIO HEIGHT", "radio_alt_ft", "ft", 0, 10000,
                         {"phase", "stable approach", "touchdown", "diagnostics"}));
  // This row has its own key and sample field, so blanking a zero radio height leaves the AGL
  // value as it was.
  d.push_back(ini_flight("agl_altitude", "AGL altitude kept distinct from radio altitude.", "analysis",
                         "PLANE ALT ABOVE GROUND", "alt_agl_ft", "ft", 0, 10000));
  d.push_back(ini_flight("indicated_airspeed", "Indicated airspeed.", "critical", "AIRSPEED INDICATED", "ias_kts",
                         "kt", 0, 700));
  d.push_back(ini_unsourced("true_airspeed", g, "True airspeed."));
  d.push_back(ini_flight("ground_speed", "Ground speed.", "critical", "GROUND VELOCITY", "gs_kts", "kt", 0, 1000));
  d.push_back(ini_unsourced("mach", g, "Mach number."));
  d.push_back(ini_flight("vertical_speed", "Vertical speed.", "critical", "VERTICAL SPEED", "vs_fpm", "fpm", -15000,
                         15000));
  d.push_back(ini_flight("pitch", "Pitch attitude.", "analysis", "PLANE PITCH DEGREES", "pitch_deg", "deg", -90, 90));
  d.push_back(ini_flight("bank", "Bank attitude.", "analysis", "PLANE BANK DEGREES", "bank_deg", "deg", -180, 180));
  d.push_back(ini_flight("heading", "True heading.", "analysis", "PLANE HEADING DEGREES TRUE", "heading_deg", "deg", 0,
                         360));
  d.push_back(ini_unsourced("track", g, "Ground track."));
  // Uses `ini_generic` because the flight helper fixes the kind to "number". The same key and
  // sample field decide in the stand-alone builder whether the aircraft counts as airborne.
  d.push_back(ini_generic("on_ground", g, "Generic SimConnect on-ground state.", "critical",
                          {.candidates = {"SIM ON GROUND"}, .sample_attr = "on_ground", .unit = "bool", .kind = "bool",
                           .freshness = "fast", .consumers = {"phase", "touchdown", "diagnostics"}}));
  d.push_back(ini_unsourced("wow_nose", g, "Nose weight-on-wheels state."));
  d.push_back(ini_unsourced("wow_left", g, "Left main weight-on-wheels state."));
  d.push_back(ini_unsourced("wow_right", g, "Right main weight-on-wheels state."));
  // The one generic row with two candidate names, and the one whose fallback is
  // "connector_normalized". The lower bound of 0.1 keeps a rate of zero outside the stated range.
  d.push_back(ini_generic("sim_rate", g, "Simulator rate; diagnostic only here.", "analysis",
                          {.candidates = {"SIMULATION RATE", "sim_rate"}, .sample_attr = "sim_rate", .unit = "ratio",
                           .kind = "number", .minimum = 0.1, .maximum = 128, .freshness = "fast",
                           .fallback = "connector_normalized", .consumers = {"diagnostics", "evidence"}}));
  // The range reaches below zero, so negative load factors down to -5 are within it.
  d.push_back(ini_flight("vertical_g", "Vertical acceleration.", "critical", "G FORCE", "vertical_g", "g", -5, 10,
                         {"touchdown", "diagnostics"}));
}

// Appends 15 rows, five of them sourced. Commands and actual positions are kept in separate rows
// throughout, so a handle value never fills a row about the gear itself.
void ini_gear_flaps(std::vector<D>& d) {
  const std::string g = "Gear/Flaps";
  // Kept in a local because the note can't be given through IniGeneric. Low confidence and a
  // handle-specific fallback name mark it as a command: a handle in the down position does not
  // show that any leg is down.
  D gear = ini_generic("gear_handle_down", g, "Gear handle command, not actual gear position.", "analysis",
                       {.candidates = {"GEAR HANDLE POSITION"}, .sample_attr = "gear_down", .unit = "bool",
                        .kind = "bool", .fallback = "generic_handle_lower_confidence", .confidence = "low",
                        .consumers = {"diagnostics", "evidence"}});
  gear.notes = "Handle-only evidence cannot assert actual all-gear-down.";
  d.push_back(std::move(gear));
  d.push_back(ini_unsourced("nose_gear_position", g, "Actual nose gear position.", "sop"));
  d.push_back(ini_unsourced("left_main_gear_position", g, "Actual left main gear position.", "sop"));
  d.push_back(ini_unsourced("right_main_gear_position", g, "Actual right main gear position.", "sop"));
  // Left without a source although the handle row exists; feeding it from the handle would turn a
  // command into proof of position.
  d.push_back(ini_unsourced("all_gear_down", g, "Aggregate actual gear-down state.", "sop"));
  d.push_back(ini_unsourced("all_gear_up", g, "Aggregate actual gear-up state."));
  d.push_back(ini_unsourced("gear_in_transit", g, "Actual gear transit state."));
  d.push_back(ini_unsourced("gear_disagreement", g, "Gear command/actual disagreement."));
  d.push_back(ini_unsourced("gear_unsafe", g, "Unsafe gear indication."));
  // The whole-number range 0 to 10 bounds the index only. What each index means on this aircraft
  // is left open, which the fallback name and the low confidence both record.
  d.push_back(ini_generic("flap_handle_index", g, "Flap handle index; A359 detents await runtime evidence.", "sop",
                          {.candidates = {"FLAPS HANDLE INDEX"}, .sample_attr = "flap_index", .unit = "index",
                           .kind = "int", .minimum = 0, .maximum = 10,
                           .fallback = "generic_index_detent_semantics_pending", .confidence = "low",
                           .consumers = {"stable approach", "diagnostics"}}));
  // Each tuple gives a name, a meaning and a single candidate; the shared settings are in the
  // body. These rows name no sample field, so the packet key is their only listed source. The
  // tuples must all have the same element types, since the loop deduces one list type from them.
  for (const auto& [name, meaning, candidate] :
       {std::tuple{"flap_handle_percent", "Flap handle percent, distinct from actual surfaces.", "FLAPS HANDLE PERCENT"},
        std::tuple{"flap_left_percent", "Left trailing-edge flap percent.", "TRAILING EDGE FLAPS LEFT PERCENT"},
        std::tuple{"flap_right_percent", "Right trailing-edge flap percent.", "TRAILING EDGE FLAPS RIGHT PERCENT"}}) {
    d.push_back(ini_generic(name, g, meaning, "analysis",
                            {.candidates = {candidate}, .unit = "pct", .kind = "percent", .minimum = 0,
                             .maximum = 100, .confidence = "low"}));
  }
  d.push_back(ini_unsourced("slat_state", g, "Slat state."));
  d.push_back(ini_unsourced("flaps_in_transit", g, "Flap/slat transit state."));
}

// Appends 15 rows, of which the parking brake alone has a source.
void ini_spoilers_brakes(std::vector<D>& d) {
  const std::string g = "Spoilers/Brakes";
  // "analysis" is the default, written out only to reach the evidence argument behind it. This
  // evidence tells the row apart from one with no known name at all: an alias exists in an
  // adapter, but the connector does not transport it.
  d.push_back(ini_unsourced("speedbrake_handle", g, "Speedbrake lever position.", "analysis",
                            "adapter_alias_not_connector_transport"));
  d.push_back(ini_unsourced("spoilers_armed", g, "Ground spoilers armed state, separate from deployment.", "sop",
                            "adapter_alias_not_connector_transport"));
  d.push_back(ini_unsourced("flight_spoilers_deployed", g, "Actual flight spoiler deployment."));
  d.push_back(ini_unsourced("ground_spoilers_deployed", g, "Actual ground spoiler deployment."));
  d.push_back(ini_unsourced("spoiler_left_ratio", g, "Left spoiler deployment ratio."));
  d.push_back(ini_unsourced("spoiler_right_ratio", g, "Right spoiler deployment ratio."));
  d.push_back(ini_unsourced("spoiler_auto_deployment", g, "Automatic touchdown deployment."));
  // No range is given, as the value is a bool; freshness, fallback and confidence are the
  // IniGeneric defaults.
  d.push_back(ini_generic("parking_brake", g, "Generic parking brake state.", "sop",
                          {.candidates = {"BRAKE PARKING POSITION"}, .sample_attr = "parking_brake_set",
                           .unit = "bool", .kind = "bool", .consumers = {"SOP", "diagnostics"}}));
  d.push_back(ini_unsourced("brake_left", g, "Left brake application ratio."));
  d.push_back(ini_unsourced("brake_right", g, "Right brake application ratio."));
  d.push_back(ini_unsourced("brake_pressure", g, "Brake hydraulic pressure."));
  d.push_back(ini_unsourced("autobrake_mode", g, "Autobrake selector technical mode."));
  d.push_back(ini_unsourced("autobrake_armed", g, "Autobrake armed state."));
  d.push_back(ini_unsourced("autobrake_active", g, "Autobrake active state."));
  d.push_back(ini_unsourced("autobrake_disarmed", g, "Autobrake disarm state."));
}

// Appends 25 rows in two groups, 15 for the engines and ten for the reversers. Each quantity has
// its own loop, so the table runs quantity by quantity: both running states, then both starters,
// and so on. Merging the loops would keep the rows but change their order.
void ini_engines_reversers(std::vector<D>& d) {
  const std::string g = "Engines";
  // The loop variable is a std::string because two character pointers can't be joined with +. For
  // "2" the row is "engine_2_running" and reads "GENERAL ENG COMBUSTION:2".
  for (const std::string n : {"1", "2"}) {
    d.push_back(ini_generic("engine_" + n + "_running", g, "Engine " + n + " combustion state.", "sop",
                            {.candidates = {"GENERAL ENG COMBUSTION:" + n}, .unit = "bool", .kind = "bool",
                             .consumers = {"phase", "SOP", "diagnostics"}}));
  }
  for (const std::string n : {"1", "2"}) {
    d.push_back(ini_generic("engine_" + n + "_starter", g, "Engine " + n + " starter state.", "analysis",
                            {.candidates = {"GENERAL ENG STARTER:" + n}, .unit = "bool", .kind = "bool"}));
  }
  // The spool name is needed in two spellings: upper case in the candidate and meaning, lower case
  // in the sensor name. The order is engine_1_n1, engine_2_n1, engine_1_n2, engine_2_n2, and the
  // third of these reads "TURB ENG N2:1".
  for (const std::string spool : {"N1", "N2"}) {
    for (const std::string n : {"1", "2"}) {
      // The kind is "number" with a ceiling of 120, since spool speed in percent can pass 100; the
      // flap rows use "percent" and stop at 100.
      d.push_back(ini_generic("engine_" + n + "_" + (spool == "N1" ? "n1" : "n2"), g, "Engine " + n + " " + spool + ".",
                              "analysis",
                              {.candidates = {"TURB ENG " + spool + ":" + n}, .unit = "pct", .kind = "number",
                               .minimum = 0, .maximum = 120}));
    }
  }
  // Has a loop of its own without a source, which places both temperatures between the spool
  // speeds and the fuel flows.
  for (const std::string n : {"1", "2"}) {
    d.push_back(ini_unsourced("engine_" + n + "_egt", g, "Engine " + n + " exhaust gas temperature."));
  }
  for (const std::string n : {"1", "2"}) {
    // The unit is pounds per hour, as the PPH in the candidate name says; no sample field is
    // named.
    d.push_back(ini_generic("engine_" + n + "_fuel_flow", g, "Engine " + n + " fuel flow.", "analysis",
                            {.candidates = {"ENG FUEL FLOW PPH:" + n}, .unit = "pph", .kind = "number", .minimum = 0,
                             .maximum = 100000}));
  }
  for (const std::string n : {"1", "2"}) {
    d.push_back(ini_unsourced("throttle_" + n, g, "Engine " + n + " throttle lever position."));
  }
  d.push_back(ini_unsourced("thrust_mode", g, "A350 thrust mode."));

  // In each template the % stands for the engine number. The rest of the table comes to 119 rows,
  // so these five templates must yield ten, two engines each, to reach 129. The callback passes
  // "Reversers" itself instead of `g`, which still holds "Engines".
  per_engine_rows({{"reverser_%_commanded", "Engine % reverser command."},
                   {"reverser_%_in_transit", "Engine % reverser unlocked/in transit."},
                   {"reverser_%_deployed", "Engine % actual reverser deployment."},
                   {"reverser_%_ratio", "Engine % actual reverser ratio."},
                   {"reverse_thrust_%_active", "Engine % reverse thrust active."}},
                  [&](std::string name, std::string meaning) { d.push_back(ini_unsourced(std::move(name), "Reversers", std::move(meaning))); });
}

// Appends 20 rows: the seven raw selectors and 13 rows without a source. Where a selector has a
// matching on/off row, that row stays unsourced, so a raw position is not turned into a state
// before its meaning is proven.
void ini_lights_signs(std::vector<D>& d) {
  // Not const, because it is reassigned halfway down; a row pushed before or after that point
  // takes its group from where it stands.
  std::string g = "Lights";
  // Both names are watched, but only the INI_ name is listed as an exact candidate. The raw
  // maximum is 3 here and 5 for the other six selectors.
  d.push_back(ini_selector("beacon", g, "Beacon selector raw candidate.", {"INI_LIGHTS_BEACON", "LIGHT BEACON"},
                           {"INI_LIGHTS_BEACON"}, "sop", 3));
  d.push_back(ini_selector("nose_taxi_selector", g, "Nose/taxi selector raw candidate; no bool coercion.",
                           {"INI_LIGHTS_NOSE", "LIGHT TAXI"}, {"INI_LIGHTS_NOSE"}, "sop", 5));
  // The required level is "sop" even without a source, and the evidence text names the reason: the
  // selector is seen, but its positions have no proven meaning.
  d.push_back(ini_unsourced("taxi_light", g, "Derived taxi effective state pending selector evidence.", "sop",
                            "selector_semantics_unproven"));
  d.push_back(ini_selector("landing_lights", g, "Landing-light aggregate raw candidate.",
                           {"INI_LIGHTS_LANDING", "LIGHT LANDING"}, {"INI_LIGHTS_LANDING"}, "sop", 5));
  d.push_back(ini_unsourced("landing_left", g, "Left landing light state."));
  d.push_back(ini_unsourced("landing_right", g, "Right landing light state."));
  // The raw number is kept as it comes, because a selector may have more than two positions and a
  // bool would lose the difference.
  d.push_back(ini_selector("strobe_selector", g, "Strobe selector raw candidate; detents unproven.",
                           {"INI_LIGHTS_STROBE", "LIGHT STROBE"}, {"INI_LIGHTS_STROBE"}, "sop", 5));
  d.push_back(ini_unsourced("strobe", g, "Derived strobe state pending selector evidence.", "sop",
                            "selector_semantics_unproven"));
  d.push_back(ini_unsourced("nav_light", g, "Navigation light state."));
  d.push_back(ini_unsourced("logo_light", g, "Logo light state."));
  d.push_back(ini_unsourced("runway_turnoff_left", g, "Left runway turnoff light."));
  d.push_back(ini_unsourced("runway_turnoff_right", g, "Right runway turnoff light."));
  d.push_back(ini_unsourced("wing_light", g, "Wing light state."));

  // From here on `g` puts the rows in the passenger sign group; a new light row has to go above
  // this line.
  g = "Passenger Signs";
  d.push_back(ini_selector("seatbelt_mode", g, "Seatbelt selector raw candidate; modes unproven.",
                           {"INI_SEATBELTS_SWITCH", "CABIN SEATBELTS ALERT SWITCH"}, {"INI_SEATBELTS_SWITCH"}, "sop",
                           5));
  // Its evidence text differs from that of the other derived rows by the ending "non_penalizing",
  // although the row is still marked "sop".
  d.push_back(ini_unsourced("seatbelt_on", g, "Derived seatbelt state pending selector evidence.", "sop",
                            "selector_semantics_unproven_non_penalizing"));
  // Has a single candidate, which is also the exact one; the generic LIGHT or CABIN style of
  // second name is absent here and in the PED row.
  d.push_back(ini_selector("no_smoking_mode", g, "No-smoking selector raw candidate; modes unproven.",
                           {"INI_NO_SMOKING_SWITCH"}, {"INI_NO_SMOKING_SWITCH"}, "analysis", 5));
  d.push_back(ini_unsourced("no_smoking_on", g, "Derived no-smoking state pending selector evidence.", "analysis",
                            "selector_semantics_unproven"));
  d.push_back(ini_selector("ped_no_mobile_mode", g, "PED/no-mobile selector raw candidate; modes unproven.",
                           {"INI_SIGNS_NO_MOBILE"}, {"INI_SIGNS_NO_MOBILE"}, "analysis", 5));
  d.push_back(ini_unsourced("ped_on", g, "Derived PED/no-mobile state pending selector evidence.", "analysis",
                            "selector_semantics_unproven"));
  // Names its group directly, so the value of `g` does not matter for this row.
  d.push_back(ini_unsourced("transponder_mode", "Transponder", "A350 transponder mode remains explicitly unsupported.",
                            "sop", "profile_explicitly_unsupported"));
}

// Appends 33 rows, none with a source: six for anti-ice, 19 for automation and eight optional
// ones. They keep these sensors present in the table and the manifest, so a gap shows as an
// explicit entry.
void ini_systems(std::vector<D>& d) {
  std::string g = "Anti-Ice";
  d.push_back(ini_unsourced("engine_1_anti_ice_commanded", g, "Engine 1 anti-ice switch command."));
  d.push_back(ini_unsourced("engine_2_anti_ice_commanded", g, "Engine 2 anti-ice switch command."));
  d.push_back(ini_unsourced("wing_anti_ice_commanded", g, "Wing anti-ice switch command."));
  d.push_back(ini_unsourced("probe_heat", g, "Probe heat state."));
  d.push_back(ini_unsourced("window_heat", g, "Window heat state."));
  d.push_back(ini_unsourced("pitot_static_heat", g, "Pitot/static heat state."));

  g = "Automation";
  // The pairs hold two character pointers each, and all entries must deduce to that same type for
  // the list to compile. Every row takes the default level "analysis" and the default evidence, so
  // a sensor needing anything else has to be pushed outside the loop.
  for (const auto& [name, meaning] :
       {std::pair{"ap1", "Autopilot channel 1."}, std::pair{"ap2", "Autopilot channel 2."},
        std::pair{"any_autopilot", "Any autopilot channel engaged."}, std::pair{"fd_captain", "Captain flight director."},
        std::pair{"fd_first_officer", "First officer flight director."},
        std::pair{"autothrust_armed", "Autothrust armed state."},
        std::pair{"autothrust_active", "Autothrust active state."}, std::pair{"selected_speed", "Selected speed."},
        std::pair{"managed_speed", "Managed speed mode."}, std::pair{"selected_altitude", "Selected altitude."},
        std::pair{"managed_altitude", "Managed altitude mode."},
        std::pair{"heading_track_mode", "Heading/track mode."}, std::pair{"loc_capture", "Localizer capture."},
        std::pair{"gs_capture", "Glideslope capture."}, std::pair{"app_mode", "Approach mode."},
        std::pair{"lateral_mode", "Active lateral mode."}, std::pair{"vertical_mode", "Active vertical mode."},
        std::pair{"loc_deviation", "Localizer deviation."}, std::pair{"gs_deviation", "Glideslope deviation."}}) {
    d.push_back(ini_unsourced(name, g, meaning));
  }

  g = "Optional Systems";
  // "optional" replaces the default "analysis" for all eight rows of this group.
  d.push_back(ini_unsourced("apu_master", g, "APU master switch.", "optional"));
  d.push_back(ini_unsourced("apu_running", g, "APU running state.", "optional"));
  d.push_back(ini_unsourced("apu_available", g, "APU available state.", "optional"));
  d.push_back(ini_unsourced("external_power", g, "External power state.", "optional"));
  d.push_back(ini_unsourced("batteries", g, "Battery states.", "optional"));
  // The evidence names a different gap from the default one: the door data is an array, and which
  // index belongs to which door is unproven.
  d.push_back(ini_unsourced("passenger_doors", g, "Passenger doors; indexes unproven.", "optional",
                            "array_semantics_unproven"));
  d.push_back(ini_unsourced("cargo_doors", g, "Cargo doors; indexes unproven.", "optional", "array_semantics_unproven"));
  d.push_back(ini_unsourced("service_doors", g, "Service doors; indexes unproven.", "optional",
                            "array_semantics_unproven"));
}

}  // namespace

// The lambda runs once, on the first call, and C++ makes that initialisation of a local static
// thread-safe. Later calls return the same vector, so the reference stays valid until the
// program's statics are destroyed.
const std::vector<ProfileSensorDefinition>& inibuilds_a359_sensor_definitions() {
  static const std::vector<ProfileSensorDefinition> definitions = [] {
    std::vector<D> d;
    // Saves reallocations and checks nothing: adding a row would still work, but this number and
    // the counts stated in the comments would then be out of date.
    d.reserve(129);
    // The calls fix the table order and contribute 21, 15, 15, 25, 20 and 33 rows, 129 in total.
    ini_flight_state(d);
    ini_gear_flaps(d);
    ini_spoilers_brakes(d);
    ini_engines_reversers(d);
    ini_lights_signs(d);
    ini_systems(d);
    return d;
  }();
  return definitions;
}

}  // namespace flyvane_v2::core
