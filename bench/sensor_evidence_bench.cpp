// Cost of the per-sample sensor evidence builders, each run once per simulator packet on
// the listener's receive thread. Inputs are a twin-engine airliner on final approach: an
// MSFS connector packet of about 250 keys (SimConnect names, the connector's snake_case
// aliases, add-on L-vars, connector stamps) and an X-Plane payload of about 350 datarefs,
// each with its "_field_freshness" entry.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/sensors/engine_sensor_evidence.hpp"
#include "flyvane_v2/core/forensic/forensic_sources.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/slat_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/spoiler_sensor_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/sensors/weight_balance_evidence.hpp"

namespace {

using flyvane_v2::Json;
using flyvane_v2::core::TelemetrySample;
namespace core = flyvane_v2::core;

// ---- MSFS connector packet ---------------------------------------------------------

Json msfs_packet() {
  // Keys and values here must stay consistent with msfs_sample() further down, because several
  // benchmarks pass this packet and that sample to the same builder: two engines, spoilers armed,
  // the same timestamp and the same fuel on board.
  Json p = Json::object();
  // Connector stamps and identity.
  p["connector_instance_id"] = "3f6c1d2e-8a41-4c77-9a0e-5b1f2c3d4e5f";
  p["connector_packet_sequence"] = 184467;
  p["connector_source_generation"] = 3;
  p["aircraft_identity_generation"] = 2;
  p["runtime_adapter_hint_generation"] = 5;
  p["msfs_listener_packet_sequence"] = 184460;
  // The ISO string and the numeric ts below it name the same instant: 10:20:30.125 UTC on
  // 2024-05-01 is 1714558830.125 in Unix seconds. The MSFS samples are constructed with that
  // number too, so change all of them together.
  p["connector_sent_at_utc"] = "2024-05-01T10:20:30.125Z";
  p["ts"] = 1714558830.125;
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, not
  // an array of arrays. The nested instance id repeats the top-level stamp and has to stay equal
  // to it.
  p["connector_identity"] = {{"connector_instance_id", "3f6c1d2e-8a41-4c77-9a0e-5b1f2c3d4e5f"}, {"version", "2.4.1"}};
  p["TITLE"] = "FenixA320 CFM LEAP";
  p["ATC MODEL"] = "A320";

  // Flight state.
  const std::pair<std::string_view, double> flight[] = {
      {"PLANE LATITUDE", 48.353783},       {"PLANE LONGITUDE", 11.786086},   {"PLANE ALTITUDE", 2412.6},
      {"INDICATED ALTITUDE", 2400.0},      {"PLANE ALT ABOVE GROUND", 946.3}, {"RADIO HEIGHT", 941.8},
      {"AIRSPEED INDICATED", 141.2},       {"AIRSPEED TRUE", 146.9},         {"GROUND VELOCITY", 139.4},
      {"VERTICAL SPEED", -712.4},          {"PLANE PITCH DEGREES", -2.4},    {"PLANE BANK DEGREES", 1.1},
      {"PLANE HEADING DEGREES TRUE", 263.4}, {"PLANE HEADING DEGREES MAGNETIC", 260.1},
      {"GPS GROUND TRUE TRACK", 262.8},    {"GPS GROUND MAGNETIC TRACK", 259.5}, {"G FORCE", 1.02},
      {"SIM ON GROUND", 0.0},              {"AMBIENT WIND DIRECTION", 250.0}, {"AMBIENT WIND VELOCITY", 12.0},
      {"AMBIENT TEMPERATURE", 11.5},       {"SEA LEVEL PRESSURE", 1013.2},   {"KOHLSMAN SETTING MB", 1013.0},
      {"TOTAL AIR TEMPERATURE", 12.3},     {"STALL WARNING", 0.0},           {"OVERSPEED WARNING", 0.0},
      {"INCIDENCE ALPHA", 4.1},            {"ACCELERATION BODY Z", -0.3},    {"VELOCITY BODY Z", 235.1},
  };
  // The table's value type is double, so a flag such as SIM ON GROUND is stored as 0.0, while the
  // gear contact flags below are stored as integers. The builders therefore meet both number types
  // in one packet.
  for (const auto& [k, v] : flight) p[k] = v;

  // Gear, brakes, flaps, slats, spoilers.
  p["GEAR HANDLE POSITION"] = 1;
  // All three legs read 100.0 with the handle at 1 and the three ground contacts at 0, which is
  // gear down in the air. The X-Plane payload gives the same state on a 0 to 1 scale, as a
  // deploy_ratio of 1.0.
  p["GEAR CENTER POSITION"] = 100.0;
  p["GEAR LEFT POSITION"] = 100.0;
  p["GEAR RIGHT POSITION"] = 100.0;
  p["GEAR IS ON GROUND:0"] = 0;
  p["GEAR IS ON GROUND:1"] = 0;
  p["GEAR IS ON GROUND:2"] = 0;
  p["BRAKE LEFT POSITION"] = 0.0;
  p["BRAKE RIGHT POSITION"] = 0.0;
  p["BRAKE PARKING POSITION"] = 0;
  p["AUTO BRAKE SWITCH CB"] = 2;
  // Index 3 and 75.0 percent describe one handle position, three quarters of the travel; the
  // X-Plane payload has it as flap_ratio 0.75. The trailing-edge surfaces match across the two as
  // well, 66.7 here and 0.667 there.
  p["FLAPS HANDLE INDEX"] = 3;
  p["FLAPS HANDLE PERCENT"] = 75.0;
  p["TRAILING EDGE FLAPS LEFT PERCENT"] = 66.7;
  p["TRAILING EDGE FLAPS RIGHT PERCENT"] = 66.7;
  p["LEADING EDGE FLAPS LEFT PERCENT"] = 81.3;
  p["LEADING EDGE FLAPS RIGHT PERCENT"] = 81.3;
  p["LEADING EDGE FLAPS LEFT INDEX"] = 3;
  p["LEADING EDGE FLAPS RIGHT INDEX"] = 3;
  // Armed but stowed: the handle and both surfaces stay at 0 while this flag is 1. msfs_sample()
  // sets spoilers_armed to true to agree with it.
  p["SPOILERS ARMED"] = 1;
  p["SPOILERS HANDLE POSITION"] = 0.0;
  p["SPOILERS LEFT POSITION"] = 0.0;
  p["SPOILERS RIGHT POSITION"] = 0.0;

  // Automation and anti-ice.
  p["AUTOPILOT MASTER"] = 1;
  p["AUTOPILOT FLIGHT DIRECTOR ACTIVE:1"] = 1;
  p["AUTOPILOT FLIGHT DIRECTOR ACTIVE:2"] = 1;
  p["AUTOTHROTTLE ACTIVE"] = 1;
  p["AUTOPILOT APPROACH HOLD"] = 1;
  p["AUTOPILOT GLIDESLOPE HOLD"] = 1;
  p["AUTOPILOT ALTITUDE LOCK VAR"] = 3000.0;
  p["AUTOPILOT AIRSPEED HOLD VAR"] = 137.0;
  p["AUTOPILOT HEADING LOCK DIR"] = 263.0;
  p["AUTOPILOT VERTICAL HOLD VAR"] = -700.0;
  p["STRUCTURAL DEICE SWITCH"] = 0;
  p["PITOT HEAT"] = 1;
  p["NAV CDI:1"] = 2.0;
  p["NAV GSI:1"] = -4.0;
  p["NAV HAS GLIDE SLOPE:1"] = 1;
  p["NAV ACTIVE FREQUENCY:1"] = 110.3;

  // Lights and cabin.
  for (std::string_view k : {"LIGHT BEACON", "LIGHT STROBE", "LIGHT LANDING", "LIGHT NAV", "LIGHT TAXI",
                             "LIGHT LOGO", "LIGHT WING", "CABIN SEATBELTS ALERT SWITCH", "CABIN NO SMOKING ALERT SWITCH"}) {
    p[k] = 1;
  }
  p["TRANSPONDER CODE:1"] = 4521;
  p["TRANSPONDER STATE:1"] = 4;

  // Engines: two of four slots in use; the SimConnect values and the connector's aliases.
  p["NUMBER OF ENGINES"] = 2;
  p["ENGINE TYPE"] = 1;
  // Only engines 1 and 2 get keys, so a lookup for engine 3 or 4 finds nothing rather than a zero.
  // The X-Plane payload differs here: its unused slots are present and hold values.
  for (int n = 1; n <= 2; ++n) {
    const std::string i = std::to_string(n);
    p["GENERAL ENG COMBUSTION:" + i] = 1;
    // The offset gives each engine its own readings: N1 is 48.9 and 49.1, N2 is 79.5 and 79.6,
    // fuel flow is 1461 and 1462. The snake_case aliases below repeat the same expressions, so
    // whichever name a lookup finds first, the number is identical.
    p["TURB ENG N1:" + i] = 48.7 + n * 0.2;
    p["TURB ENG N2:" + i] = 79.4 + n * 0.1;
    p["ENG FUEL FLOW PPH:" + i] = 1460.0 + n;
    p["TURB ENG FUEL FLOW PPH:" + i] = 1460.0 + n;
    p["GENERAL ENG OIL TEMPERATURE:" + i] = 617.7;
    p["GENERAL ENG EXHAUST GAS TEMPERATURE:" + i] = 1567.4;
    p["GENERAL ENG STARTER:" + i] = 0;
    p["GENERAL ENG THROTTLE LEVER POSITION:" + i] = 38.0;
    p["TURB ENG REVERSE NOZZLE PERCENT:" + i] = 0.0;
    p["GENERAL ENG REVERSE THRUST ENGAGED:" + i] = 0;
    p["ENG ANTI ICE:" + i] = 0;
    p["ENG OIL PRESSURE:" + i] = 6400.0;
    p["GENERAL ENG FUEL VALVE:" + i] = 1;
    p["TURB ENG ITT:" + i] = 1200.0;
    // The running, starter and combustion aliases are JSON booleans, while the SimConnect
    // combustion and starter values above are integers. Code that reads engine state from this
    // packet has to cope with either type.
    p["engine_" + i + "_running"] = true;
    p["eng" + i + "_running"] = true;
    p["engine_" + i + "_n1_percent"] = 48.7 + n * 0.2;
    p["engine_" + i + "_n2_percent"] = 79.4 + n * 0.1;
    p["engine_" + i + "_fuel_flow"] = 1460.0 + n;
    p["engine_" + i + "_starter"] = false;
    p["engine_" + i + "_combustion"] = true;
    p["general_eng_oil_temperature_" + i] = 617.7;
  }

  // Weight and balance: eight declared payload stations.
  p["TOTAL WEIGHT"] = 141210.0;
  p["EMPTY WEIGHT"] = 92500.0;
  p["FUEL TOTAL QUANTITY WEIGHT"] = 11020.0;
  p["FUEL TOTAL QUANTITY"] = 1645.0;
  p["CG PERCENT"] = 0.281;
  // This count has to equal the upper bound of the station loop below. Station n weighs 4711 + n,
  // so the stations run from 4712 to 4719.
  p["PAYLOAD STATION COUNT"] = 8;
  for (int n = 1; n <= 8; ++n) p["PAYLOAD STATION WEIGHT:" + std::to_string(n)] = 4711.0 + n;
  // Four tanks of 410 hold 1640, close to the FUEL TOTAL QUANTITY of 1645.
  for (int n = 1; n <= 4; ++n) p["FUEL TANK QUANTITY:" + std::to_string(n)] = 410.0;

  // The connector's snake_case aliases of the flight state.
  for (std::string_view k :
       {"latitude", "longitude", "altitude_msl_ft", "altitude_agl_ft", "indicated_altitude_ft", "ias_kts", "tas_kts",
        "gs_kts", "vs_fpm", "pitch_deg", "bank_deg", "heading_true_deg", "heading_magnetic_deg", "track_true_deg",
        "radio_alt_ft", "g_force", "on_ground", "gear_handle_down", "flaps_handle_index", "flap_ratio",
        "spoilers_armed", "speedbrake_handle_ratio", "parking_brake_set", "autopilot_master", "autothrottle_active",
        "flight_director_1", "flight_director_2", "beacon_light", "strobe_light", "landing_light", "nav_light",
        "taxi_light", "seatbelt_sign", "transponder_code", "transponder_state", "total_weight_lb", "fuel_total_lb",
        "wind_direction_deg", "wind_speed_kts", "outside_air_temp_c", "qnh_hpa", "baro_setting_hpa",
        "stall_warning", "overspeed_warning", "aoa_deg", "nav1_cdi", "nav1_gsi", "nav1_has_gs", "nav1_freq",
        "engine_count", "apu_running", "apu_rpm_pct", "cabin_altitude_ft", "cabin_vs_fpm", "pushback_state",
        "simulation_rate", "is_paused", "is_slew", "camera_state", "local_time_sec", "zulu_time_sec"}) {
    // Every alias in this list holds 1.5, flags such as on_ground included. They give the packet
    // its realistic key count but do not repeat the readings above: radio_alt_ft is 1.5 while
    // RADIO HEIGHT is 941.8. A builder that prefers one of these names works from 1.5.
    p[k] = 1.5;
  }

  // Add-on L-vars.
  for (std::string_view k :
       {"L:S_OH_EXT_LT_BEACON", "L:S_OH_EXT_LT_STROBE", "L:S_OH_EXT_LT_LANDING_L", "L:S_OH_EXT_LT_LANDING_R",
        "L:S_OH_EXT_LT_NAV_LOGO", "L:S_OH_EXT_LT_NOSE", "L:S_OH_EXT_LT_RWY_TURNOFF", "L:S_OH_EXT_LT_WING",
        "L:S_OH_SIGNS", "L:S_OH_SIGNS_SMOKING", "L:S_FCU_AP1", "L:S_FCU_AP2", "L:S_FCU_ATHR", "L:S_FCU_APPR",
        "L:S_FCU_LOC", "L:I_FCU_AP1", "L:I_FCU_AP2", "L:I_FCU_ATHR", "L:I_FCU_APPR", "L:I_FCU_LOC",
        "L:S_FC_CAPT_FD", "L:S_FC_FO_FD", "L:S_MIP_GEAR", "L:S_MIP_AUTOBRAKE_LO", "L:S_MIP_AUTOBRAKE_MED",
        "L:I_MIP_AUTOBRAKE_LO", "L:I_MIP_AUTOBRAKE_MED", "L:S_MIP_AUTOBRAKE_MAX", "L:A_FC_SPEEDBRAKE",
        "L:S_FC_FLAPS", "L:A_FC_THROTTLE_LEFT_INPUT", "L:A_FC_THROTTLE_RIGHT_INPUT", "L:S_ENG_MASTER_1",
        "L:S_ENG_MASTER_2", "L:S_ENG_MODE", "L:S_XPDR_MODE", "L:S_XPDR_OPERATION", "L:S_XPDR_ALTREPORTING",
        "L:S_OH_PNEUMATIC_APU_BLEED", "L:S_OH_ELEC_APU_MASTER", "L:S_OH_ELEC_APU_START", "L:I_OH_ELEC_APU_START_U",
        "L:S_OH_ANTI_ICE_WING", "L:S_OH_ANTI_ICE_ENG1", "L:S_OH_ANTI_ICE_ENG2", "L:S_OH_PROBE_HEAT",
        "L:N_FCU_SPEED", "L:N_FCU_HEADING", "L:N_FCU_ALTITUDE", "L:N_FCU_VS", "L:B_FCU_MANAGED_SPEED",
        "L:B_FCU_MANAGED_HEADING", "L:B_FCU_MANAGED_ALTITUDE", "L:N_ELEC_VOLT_BAT_1", "L:N_ELEC_VOLT_BAT_2"}) {
    // The L-vars are integer zeros, not nulls, so a lookup that skips nulls still finds them.
    // Switches such as L:S_FCU_AP1 therefore read 0 even though AUTOPILOT MASTER is 1.
    p[k] = 0;
  }
  return p;
}

// ---- X-Plane payload ---------------------------------------------------------------

void put_dataref(Json& payload, Json& freshness, const std::string& name, Json value) {
  // Writes the value and its freshness record under the same name, so the two objects cannot drift
  // apart. A repeated name overwrites both entries and does not make the payload larger. Each
  // record says fresh with an age of 0.02 seconds.
  payload[name] = std::move(value);
  freshness[name] = {{"fresh", true}, {"age_sec", 0.02}};
}

// "[i]", built by appending (GCC 12 warns falsely on "[" + std::to_string(i)).
std::string index_suffix(int i) {
  std::string out("[");
  out += std::to_string(i);
  out += ']';
  return out;
}

// Datarefs go through put(), which also records their freshness; the packet stamps are written
// straight into the payload and get no freshness entry. The freshness object is built separately
// and attached at the end.
Json xplane_payload() {
  Json payload = Json::object();
  Json freshness = Json::object();
  const auto put = [&](const std::string& name, Json value) { put_dataref(payload, freshness, name, std::move(value)); };

  payload["source_packet_sequence"] = 77120;
  payload["listener_packet_sequence"] = 77118;
  payload["source_generation"] = 4;
  payload["aircraft_identity_generation"] = 1;
  payload["profile_generation"] = 2;
  payload["ts"] = 1714558830.125;

  // Three places have to agree on two engines: this value, the i < 2 test in the engine loop and
  // engine_count in xplane_sample().
  put("sim/aircraft/engine/acf_num_engines", 2);
  for (int i = 0; i < 3; ++i) {
    const std::string idx = index_suffix(i);
    put("sim/flightmodel2/gear/deploy_ratio" + idx, 1.0);
    put("sim/flightmodel2/gear/on_ground" + idx, 0);
    put("sim/flightmodel2/gear/tire_vertical_force_n_mtr" + idx, 0.0);
    put("sim/flightmodel2/gear/tire_rotation_speed_rad_sec" + idx, 0.0);
  }
  put("sim/cockpit2/controls/gear_handle_down", 1);
  // Per-engine arrays are transported for all eight X-Plane slots.
  for (int i = 0; i < 8; ++i) {
    const std::string idx = index_suffix(i);
    // Slots 0 and 1 are running engines. Slots 2 to 7 are still sent, marked fresh, with zeros or
    // 15.0 for temperatures, so the presence of a key does not show that an engine exists; the
    // engine count does.
    const bool used = i < 2;
    put("sim/cockpit2/engine/actuators/thrust_reverser_deploy_ratio" + idx, 0.0);
    put("sim/flightmodel2/engines/thrust_reverser_deploy_ratio" + idx, 0.0);
    put("sim/cockpit2/annunciators/reverser_on" + idx, 0);
    put("sim/cockpit2/ice/ice_inlet_heat_on_per_engine" + idx, 0);
    put("sim/cockpit2/engine/indicators/N1_percent" + idx, used ? 48.9 : 0.0);
    put("sim/flightmodel/engine/ENGN_N1_" + idx, used ? 48.9 : 0.0);
    put("sim/cockpit2/engine/indicators/N2_percent" + idx, used ? 79.5 : 0.0);
    put("sim/flightmodel/engine/ENGN_N2_" + idx, used ? 79.5 : 0.0);
    // 0.184 kg/s is 662.4 kg/h, or about 1460 lb/h, which matches the fuel flow in the MSFS
    // packet. The ENGN_FF_ dataref on the next line carries the same reading under a second name.
    put("sim/cockpit2/engine/indicators/fuel_flow_kg_sec" + idx, used ? 0.184 : 0.0);
    put("sim/flightmodel/engine/ENGN_FF_" + idx, used ? 0.184 : 0.0);
    put("sim/cockpit2/engine/indicators/oil_temperature_deg_C" + idx, used ? 72.0 : 15.0);
    put("sim/flightmodel2/engines/EGT_deg_cel" + idx, used ? 580.0 : 15.0);
    put("sim/cockpit2/engine/indicators/ITT_deg_C" + idx, used ? 560.0 : 15.0);
    put("sim/cockpit2/engine/indicators/oil_pressure_psi" + idx, used ? 48.0 : 0.0);
    put("sim/flightmodel2/engines/engine_is_burning_fuel" + idx, used ? 1 : 0);
    put("sim/cockpit2/engine/actuators/throttle_ratio" + idx, used ? 0.38 : 0.0);
    put("sim/cockpit2/engine/actuators/mixture_ratio" + idx, used ? 1.0 : 0.0);
    put("sim/cockpit2/engine/actuators/ignition_on" + idx, used ? 1 : 0);
    put("sim/cockpit2/engine/indicators/engine_speed_rpm" + idx, used ? 4100.0 : 0.0);
    put("sim/flightmodel/engine/ENGN_thro_use" + idx, used ? 0.38 : 0.0);
    put("sim/cockpit2/fuel/fuel_quantity" + idx, 2500.0);
    put("sim/flightmodel/engine/ENGN_running" + idx, used ? 1 : 0);
  }
  // The same approach as in the MSFS packet, in X-Plane's units. Positions are in metres and these
  // speeds in metres per second: elevation 735.4 is about 2413 ft, y_agl 288.4 about 946 ft and
  // groundspeed 71.7 about 139.4 kt. Indicated airspeed is already in knots. A speedbrake_ratio of
  // -0.5 is X-Plane's value for armed spoilers.
  const std::pair<std::string_view, double> scalars[] = {
      {"sim/cockpit2/autopilot/flight_director_mode", 2.0},
      {"sim/cockpit2/autopilot/flight_director2_mode", 1.0},
      {"sim/cockpit/autopilot/autopilot_state", 16897.0},
      {"sim/cockpit2/switches/auto_brake_level", 2.0},
      {"sim/cockpit2/controls/left_brake_ratio", 0.0},
      {"sim/cockpit2/controls/right_brake_ratio", 0.0},
      {"sim/cockpit2/ice/ice_surfce_heat_on", 0.0},
      {"sim/cockpit2/ice/ice_pitot_heat_on_pilot", 1.0},
      {"sim/cockpit2/ice/ice_pitot_heat_on_copilot", 1.0},
      {"sim/flightmodel2/controls/slat1_deploy_ratio", 0.8},
      {"sim/flightmodel2/controls/slat2_deploy_ratio", 0.8},
      {"sim/cockpit2/controls/speedbrake_ratio", -0.5},
      {"sim/flightmodel2/controls/speedbrake_ratio", 0.0},
      {"sim/flightmodel/weight/m_total", 64050.0},
      {"sim/flightmodel/weight/m_fixed", 17400.0},
      {"sim/flightmodel/weight/m_fuel_total", 5000.0},
      {"sim/cockpit2/fuel/fuel_total_kg", 5000.0},
      {"sim/flightmodel/misc/cgz_ref_to_default", -0.12},
      {"sim/flightmodel/position/latitude", 48.353783},
      {"sim/flightmodel/position/longitude", 11.786086},
      {"sim/flightmodel/position/elevation", 735.4},
      {"sim/flightmodel/position/y_agl", 288.4},
      {"sim/flightmodel/position/indicated_airspeed", 141.2},
      {"sim/flightmodel/position/true_airspeed", 75.6},
      {"sim/flightmodel/position/groundspeed", 71.7},
      {"sim/flightmodel/position/vh_ind_fpm", -712.4},
      {"sim/flightmodel/position/theta", -2.4},
      {"sim/flightmodel/position/phi", 1.1},
      {"sim/flightmodel/position/psi", 263.4},
      {"sim/flightmodel/position/mag_psi", 260.1},
      {"sim/flightmodel/position/hpath", 262.8},
      {"sim/flightmodel/position/alpha", 4.1},
      {"sim/flightmodel/forces/g_nrml", 1.02},
      {"sim/flightmodel/failures/onground_any", 0.0},
      {"sim/cockpit2/controls/flap_ratio", 0.75},
      {"sim/flightmodel2/controls/flap1_deploy_ratio", 0.667},
      {"sim/flightmodel2/controls/flap2_deploy_ratio", 0.667},
      {"sim/cockpit2/controls/parking_brake_ratio", 0.0},
      {"sim/cockpit2/switches/beacon_on", 1.0},
      {"sim/cockpit2/switches/strobe_lights_on", 1.0},
      {"sim/cockpit2/switches/landing_lights_on", 1.0},
      {"sim/cockpit2/switches/navigation_lights_on", 1.0},
      {"sim/cockpit2/switches/taxi_light_on", 0.0},
      {"sim/cockpit2/switches/fasten_seat_belts", 1.0},
      {"sim/cockpit2/switches/no_smoking", 1.0},
      {"sim/cockpit2/radios/actuators/transponder_code", 4521.0},
      {"sim/cockpit2/radios/actuators/transponder_mode", 3.0},
      {"sim/cockpit2/radios/indicators/nav1_hdef_dots_pilot", 0.1},
      {"sim/cockpit2/radios/indicators/nav1_vdef_dots_pilot", -0.2},
      {"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot", 941.8},
      {"sim/cockpit2/gauges/indicators/altitude_ft_pilot", 2400.0},
      {"sim/cockpit2/gauges/indicators/airspeed_kts_pilot", 141.2},
      {"sim/cockpit2/gauges/indicators/vvi_fpm_pilot", -712.4},
      {"sim/cockpit2/autopilot/altitude_dial_ft", 3000.0},
      {"sim/cockpit2/autopilot/airspeed_dial_kts_mach", 137.0},
      {"sim/cockpit2/autopilot/heading_dial_deg_mag_pilot", 263.0},
      {"sim/cockpit2/autopilot/vvi_dial_fpm", -700.0},
      {"sim/cockpit2/autopilot/approach_status", 2.0},
      {"sim/cockpit2/autopilot/glideslope_status", 2.0},
      {"sim/weather/wind_direction_degt", 250.0},
      {"sim/weather/wind_speed_kt", 12.0},
      {"sim/weather/temperature_ambient_c", 11.5},
      {"sim/weather/barometer_sealevel_inhg", 29.92},
      {"sim/time/total_running_time_sec", 5123.4},
      {"sim/time/paused", 0.0},
      {"sim/time/sim_speed", 1.0},
      {"sim/operation/prefs/replay_mode", 0.0},
  };
  // put() takes a std::string and a string_view does not convert to one implicitly, so the key is
  // built explicitly.
  for (const auto& [k, v] : scalars) put(std::string(k), v);
  put("sim/aircraft/view/acf_ICAO", "A320");
  put("sim/aircraft/view/acf_tailnum", "D-AXPL");
  // Add-on datarefs to fill the payload up to a typical subscription size.
  for (int i = 0; payload.size() < 350; ++i) put("toliss_airbus/custom/dataref_" + std::to_string(i), 0.0);
  // Attached after the fill loop so that it does not count towards the 350. The real keys come to
  // 265, so the loop adds 85 more; the finished payload has 351 top-level keys and the freshness
  // object has 344 entries, one for each key except the six stamps. New datarefs belong above the
  // loop, where they replace filler and leave the size unchanged.
  payload["_field_freshness"] = std::move(freshness);
  return payload;
}

// The packet is built on the first call and then shared by reference for the rest of the run. Each
// benchmark fetches it before its timed loop, so building it is never measured, even though the
// library may call a benchmark function several times to settle on an iteration count.
const Json& msfs() {
  static const Json packet = msfs_packet();
  return packet;
}

// Shared in the same way as msfs(). The reference is const because later benchmarks read the same
// object.
const Json& xplane() {
  static const Json payload = xplane_payload();
  return payload;
}

// The sample as the adapter leaves it before the evidence builders run.
TelemetrySample msfs_sample() {
  TelemetrySample s("msfs", 1714558830.125);
  s.engine_count = 2;
  // The packet's 11020 lb of fuel times 0.45359237 kg per pound is 4998.6 kg.
  s.total_fuel_kg = 4998.6;
  s.spoilers_armed = true;
  // Names the packet key that engine_count came from; that key holds 2 in msfs_packet().
  s.engine_diagnostics = Json{{"engine_count_source", "NUMBER OF ENGINES"}};
  // One entry per engine, so the array length has to follow engine_count.
  s.engine_state_evidence = Json{{"fuel_flow_state_evidence_accepted_by_engine", Json::array({false, false})}};
  return s;
}

// Counterpart of msfs_sample() for the X-Plane payload. The fuel matches fuel_total_kg without
// conversion, and spoilers_armed is not assigned here, so it keeps the value the constructor gives
// it.
TelemetrySample xplane_sample() {
  TelemetrySample s("xplane", 1714558830.125);
  s.engine_count = 2;
  s.total_fuel_kg = 5000.0;
  s.engine_diagnostics = Json{{"engine_count_source", "sim/aircraft/engine/acf_num_engines"}};
  s.engine_state_evidence = Json{{"fuel_flow_state_evidence_accepted_by_engine", Json::array({false, false})}};
  return s;
}

// ---- Common sensor foundation ------------------------------------------------------

void BM_CommonSensorFoundationMsfs(benchmark::State& state) {
  const Json& raw = msfs();
  for (auto _ : state) {
    // The sample is created inside the loop, so each iteration starts without earlier evidence,
    // and the timing includes constructing and destroying it. The engine, spoiler and weight
    // benchmarks below reuse one sample instead, so their figures do not include that cost.
    TelemetrySample sample("msfs", 1714558830.125);
    core::apply_common_sensor_foundation(sample, raw, "msfs", "fenix");
    // Makes the compiler treat the result as used; otherwise it could drop work whose outcome
    // nobody reads.
    benchmark::DoNotOptimize(sample.common_sensor_evidence);
  }
}
BENCHMARK(BM_CommonSensorFoundationMsfs);

void BM_CommonSensorFoundationXPlane(benchmark::State& state) {
  const Json& raw = xplane();
  for (auto _ : state) {
    TelemetrySample sample("xplane", 1714558830.125);
    core::apply_common_sensor_foundation(sample, raw, "xplane", "toliss");
    benchmark::DoNotOptimize(sample.common_sensor_evidence);
  }
}
BENCHMARK(BM_CommonSensorFoundationXPlane);

// ---- Engine state evidence ---------------------------------------------------------

using AliasTable = std::vector<std::vector<std::string>>;  // engine - 1 -> names

// Expands each pattern for engines 1 to 4; row n - 1 holds the names for engine n in the order the
// patterns were given. That order is the lookup priority. For n = 2, "eng{n}_n1" becomes
// "eng2_n1".
AliasTable aliases(std::initializer_list<std::string_view> patterns) {
  AliasTable table(4);
  for (int n = 1; n <= 4; ++n) {
    for (std::string_view pattern : patterns) {
      // Every pattern has to contain "{n}", because the result is used without a check for npos.
      // Only the first occurrence is replaced.
      const auto at = pattern.find("{n}");
      std::string name(pattern.substr(0, at));
      name += std::to_string(n);
      // 3 is the length of "{n}", so this appends whatever follows the placeholder, possibly
      // nothing.
      name += pattern.substr(at + 3);
      table[static_cast<std::size_t>(n - 1)].push_back(std::move(name));
    }
  }
  return table;
}

void BM_EngineStateEvidenceMsfs(benchmark::State& state) {
  // The tables are static because the row() callables below refer to them rather than copying
  // them, and so that the string building happens once, outside the timed loop.
  static const AliasTable running = aliases({"engine_{n}_running", "eng{n}_running"});
  // Here the SimConnect name comes first, so the lookup returns the integer 1 and not the boolean
  // alias. In the N1, N2, fuel and starter tables the snake_case name leads.
  static const AliasTable combustion = aliases({"GENERAL ENG COMBUSTION:{n}", "engine_{n}_combustion"});
  static const AliasTable n1 = aliases({"engine_{n}_n1_percent", "eng{n}_n1", "TURB ENG N1:{n}"});
  static const AliasTable n2 = aliases({"engine_{n}_n2_percent", "eng{n}_n2", "TURB ENG N2:{n}"});
  static const AliasTable fuel =
      aliases({"engine_{n}_fuel_flow", "fuel_flow_{n}", "ENG FUEL FLOW PPH:{n}", "TURB ENG FUEL FLOW PPH:{n}"});
  static const AliasTable starter = aliases({"engine_{n}_starter", "starter_{n}", "GENERAL ENG STARTER:{n}"});
  // Borrows the map inside the JSON value without copying it. get_ref throws if the value is not
  // an object; msfs_packet() always returns one.
  const auto& packet = msfs().get_ref<const Json::object_t&>();
  // Turns a table into a callable that maps a 1-based engine number to its names. n must be
  // between 1 and 4: the index is unchecked, and 0 would wrap round to a huge value.
  const auto row = [](const AliasTable& table) {
    return [&table](std::int64_t n) { return std::span<const std::string>(table[static_cast<std::size_t>(n - 1)]); };
  };
  // Built once and reused by every iteration, so setting up the callables is not timed. Designated
  // initializers must follow the order in which the struct declares its fields.
  core::EngineStateEvidenceInputs inputs{
      .source = "msfs_generic",
      .engine_count = 2,
      .running_count_hint = std::nullopt,
      .running_aliases = row(running),
      .combustion_aliases = row(combustion),
      .n1_aliases = row(n1),
      .n2_aliases = row(n2),
      .fuel_flow_aliases = row(fuel),
      .starter_aliases = row(starter),
      .get = [&packet](std::span<const std::string> names) -> const Json* {
        // The first name with a non-null value wins; a key that is present but null counts as
        // missing and the search moves on. For engine 1's N2 it stops at engine_1_n2_percent with
        // 79.5. The returned pointer leads into the shared packet, so it stays valid throughout
        // the benchmark.
        for (const std::string& name : names) {
          const auto it = packet.find(name);
          if (it != packet.end() && !it->second.is_null()) return &it->second;
        }
        return nullptr;
      },
      .fuel_flow_state_authority = std::string(core::FUEL_FLOW_STATE_AUTHORITY_DIAGNOSTIC_ONLY),
      .fuel_flow_state_authority_reason = std::nullopt,
      .combustion_authoritative = false,
      .engine_semantics = std::nullopt,
  };
  for (auto _ : state) {
    core::EngineStateEvidence evidence = core::build_engine_state_evidence(inputs);
    benchmark::DoNotOptimize(evidence);
  }
}
BENCHMARK(BM_EngineStateEvidenceMsfs);

// ---- Engine sensor evidence --------------------------------------------------------

void BM_MsfsEngineSensorEvidence(benchmark::State& state) {
  const Json& raw = msfs();
  // Reused across iterations, so from the second one on the builder writes to a sample that
  // already holds its earlier result. This measures a repeated update, not a first fill.
  TelemetrySample sample = msfs_sample();
  for (auto _ : state) {
    // The last argument is the number of kilograms in a pound, the same factor that links the
    // packet's fuel weight to the sample's total_fuel_kg.
    core::apply_msfs_engine_sensor_evidence(sample, raw, "fenix", 0.45359237);
    benchmark::DoNotOptimize(sample.engine_sensor_evidence);
  }
}
BENCHMARK(BM_MsfsEngineSensorEvidence);

void BM_XPlaneEngineSensorEvidence(benchmark::State& state) {
  const Json& raw = xplane();
  TelemetrySample sample = xplane_sample();
  for (auto _ : state) {
    core::apply_xplane_engine_sensor_evidence(sample, raw, "toliss");
    benchmark::DoNotOptimize(sample.engine_sensor_evidence);
  }
}
BENCHMARK(BM_XPlaneEngineSensorEvidence);

// ---- Slat, spoiler, weight and balance ---------------------------------------------

void BM_MsfsSlatEvidence(benchmark::State& state) {
  const Json& raw = msfs();
  TelemetrySample sample = msfs_sample();
  // The tracker lives outside the loop, so anything it keeps between calls carries over. It is
  // shown the same packet, sequence numbers and timestamp each time, and the result is the cost of
  // observing an unchanged sample.
  core::SlatSensorEvidenceTracker tracker("msfs");
  // Created before the loop to keep its construction out of the timing.
  const core::SlatProfileName profile("fenix");
  for (auto _ : state) {
    core::Evidence evidence = tracker.observe(raw, sample, profile);
    benchmark::DoNotOptimize(evidence);
  }
}
BENCHMARK(BM_MsfsSlatEvidence);

void BM_XPlaneSlatEvidence(benchmark::State& state) {
  const Json& raw = xplane();
  TelemetrySample sample = xplane_sample();
  // Given the simulator name that matches the payload and the sample. As in the MSFS case, one
  // tracker sees the identical input in every iteration.
  core::SlatSensorEvidenceTracker tracker("xplane");
  const core::SlatProfileName profile("toliss");
  for (auto _ : state) {
    core::Evidence evidence = tracker.observe(raw, sample, profile);
    benchmark::DoNotOptimize(evidence);
  }
}
BENCHMARK(BM_XPlaneSlatEvidence);

void BM_MsfsSpoilerEvidence(benchmark::State& state) {
  const Json& raw = msfs();
  TelemetrySample sample = msfs_sample();
  // The builder returns an lvalue, so its address can be taken and handed to DoNotOptimize; if it
  // were changed to return by value, this line would no longer compile.
  for (auto _ : state) benchmark::DoNotOptimize(&core::apply_msfs_spoiler_evidence(sample, raw, "fenix"));
}
BENCHMARK(BM_MsfsSpoilerEvidence);

void BM_XPlaneSpoilerEvidence(benchmark::State& state) {
  const Json& raw = xplane();
  TelemetrySample sample = xplane_sample();
  for (auto _ : state) benchmark::DoNotOptimize(&core::apply_xplane_spoiler_evidence(sample, raw, "toliss"));
}
BENCHMARK(BM_XPlaneSpoilerEvidence);

void BM_MsfsWeightBalance(benchmark::State& state) {
  const Json& raw = msfs();
  // The sample already carries total_fuel_kg, which agrees with the packet's fuel weight in
  // pounds.
  TelemetrySample sample = msfs_sample();
  for (auto _ : state) {
    core::apply_msfs_weight_balance(sample, raw, "fenix");
    benchmark::DoNotOptimize(sample.weight_balance_evidence);
  }
}
BENCHMARK(BM_MsfsWeightBalance);

void BM_XPlaneWeightBalance(benchmark::State& state) {
  const Json& raw = xplane();
  // The weights in this payload are in kilograms: m_total 64050 is about 141200 lb, close to the
  // MSFS packet's total.
  TelemetrySample sample = xplane_sample();
  for (auto _ : state) {
    core::apply_xplane_weight_balance(sample, raw, "toliss");
    benchmark::DoNotOptimize(sample.weight_balance_evidence);
  }
}
BENCHMARK(BM_XPlaneWeightBalance);

// ---- Forensic source capture -------------------------------------------------------

void BM_ForensicSourcesCapture(benchmark::State& state) {
  // The profile path climbs two levels from FLYVANE_FIXTURES_DIR, so the fixtures directory has to
  // sit two levels below the one that holds profiles.
  const Json& raw = msfs();
  // The installed profiles; a clock that never advances keeps the file check out of the loop.
  core::forensic_sources::SourceMapCache cache(std::filesystem::path(FLYVANE_FIXTURES_DIR) / ".." / ".." / "profiles",
                                               [] { return 0.0; });
  // The cache outlives the loop, so its construction is not timed. The document is returned by
  // value, so building and destroying it is part of the measured cost.
  for (auto _ : state) {
    Json document = cache.capture(raw, std::string_view("fenix"));
    benchmark::DoNotOptimize(document);
  }
}
BENCHMARK(BM_ForensicSourcesCapture);

}  // namespace
