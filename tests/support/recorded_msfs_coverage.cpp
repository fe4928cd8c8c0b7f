/*
 * Builds the recorded MSFS coverage configuration in two layers. The source table pairs each
 * canonical sensor name with the SimConnect variables, and for some entries the sample field, that
 * can supply it; the configuration then expands that table into canonical definitions and adds the
 * profile's labels and schemas. Two local helpers write the common kinds of entry, while entries
 * that need several names or their own options call the core's source builder directly. No state
 * is kept between calls, so a caller gets a freshly built table or configuration each time.
 */
#include "support/recorded_msfs_coverage.hpp"

#include <string>
#include <utility>

namespace flyvane_v2::test {

using core::source;
using core::SourceOptions;

namespace {

// An exact SimConnect variable, optionally backed by a sample field.
core::SensorSourceSpec simvar(std::string name, SourceOptions options = {}) {
  // This copy has to come before the move in the return below, or the exact list would hold a
  // moved-from string. It also replaces any exact list the caller passed: simvar("RADIO HEIGHT")
  // ends with that one name both as candidate and as exact match.
  options.exact = {name};
  // The evidence text is set here and not by the callers, so entries built straight from source(),
  // such as pressure_altitude and wow, do not carry it.
  options.evidence = "existing_connector_generic_simconnect_contract";
  return source({std::move(name)}, std::move(options));
}

// SimConnect reports these surfaces and gear legs in percent.
core::SensorSourceSpec percent(std::string name) { return simvar(std::move(name), {.kind = "percent_ratio"}); }

}  // namespace

core::SensorSourceTable recorded_msfs_coverage_sources() {
  // Most entries read one variable. The wow entry takes all three gear contacts under one
  // aggregate, and the same contacts also appear singly as wow_nose, wow_left and wow_right, so a
  // renamed contact must be changed in both places. The transponder decoder turns the numeric
  // state into text, for instance 4 into "alt", and lists the states 0 to 4 only.
  core::SensorSourceTable sources{
      {"latitude", simvar("PLANE LATITUDE", {.sample_attr = "lat"})},
      {"longitude", simvar("PLANE LONGITUDE", {.sample_attr = "lon"})},
      // A generic second source behind the exact one; the two agree on every recorded packet.
      {"pressure_altitude",
       source({"PLANE ALTITUDE", "alt_msl_ft"},
              {.exact = {"PLANE ALTITUDE"}, .sample_attr = "alt_msl_ft", .fallback = "verified_generic_simconnect"})},
      {"indicated_altitude", simvar("INDICATED ALTITUDE")},
      {"radio_altitude", simvar("RADIO HEIGHT")},
      {"agl_altitude", simvar("PLANE ALT ABOVE GROUND", {.sample_attr = "alt_agl_ft"})},
      {"indicated_airspeed", simvar("AIRSPEED INDICATED", {.sample_attr = "ias_kts"})},
      {"true_airspeed", simvar("AIRSPEED TRUE")},
      {"ground_speed", simvar("GROUND VELOCITY", {.sample_attr = "gs_kts"})},
      {"vertical_speed", simvar("VERTICAL SPEED", {.sample_attr = "vs_fpm"})},
      {"pitch", simvar("PLANE PITCH DEGREES", {.sample_attr = "pitch_deg"})},
      {"bank", simvar("PLANE BANK DEGREES", {.sample_attr = "bank_deg"})},
      {"heading", simvar("PLANE HEADING DEGREES MAGNETIC")},
      {"track", simvar("GPS GROUND TRUE TRACK")},
      {"on_ground", simvar("SIM ON GROUND", {.sample_attr = "on_ground"})},
      {"wow", source({"GEAR IS ON GROUND:0", "GEAR IS ON GROUND:1", "GEAR IS ON GROUND:2"},
                     {.exact = {"GEAR IS ON GROUND:0", "GEAR IS ON GROUND:1", "GEAR IS ON GROUND:2"},
                      .aggregate = "all_exact_any"})},
      {"wow_nose", simvar("GEAR IS ON GROUND:0")},
      {"wow_left", simvar("GEAR IS ON GROUND:1")},
      {"wow_right", simvar("GEAR IS ON GROUND:2")},
      {"sim_rate", simvar("SIMULATION RATE")},
      {"vertical_g", simvar("G FORCE")},
      {"gear_handle_down", simvar("GEAR HANDLE POSITION")},
      {"nose_gear_position", percent("GEAR CENTER POSITION")},
      {"left_main_gear_position", percent("GEAR LEFT POSITION")},
      {"right_main_gear_position", percent("GEAR RIGHT POSITION")},
      {"flap_handle_index", simvar("FLAPS HANDLE INDEX")},
      {"flap_handle_ratio", percent("FLAPS HANDLE PERCENT")},
      {"flap_left_position", percent("TRAILING EDGE FLAPS LEFT PERCENT")},
      {"flap_right_position", percent("TRAILING EDGE FLAPS RIGHT PERCENT")},
      {"speedbrake_handle", percent("SPOILERS HANDLE POSITION")},
      {"spoilers_armed", simvar("SPOILERS ARMED")},
      {"parking_brake", simvar("BRAKE PARKING POSITION")},
      {"brake_left", simvar("BRAKE LEFT POSITION")},
      {"brake_right", simvar("BRAKE RIGHT POSITION")},
      {"engine_1_running", simvar("GENERAL ENG COMBUSTION:1")},
      {"engine_2_running", simvar("GENERAL ENG COMBUSTION:2")},
      {"engine_1_n1", simvar("TURB ENG N1:1")},
      {"engine_2_n1", simvar("TURB ENG N1:2")},
      {"engine_1_n2", simvar("TURB ENG N2:1")},
      {"engine_2_n2", simvar("TURB ENG N2:2")},
      {"reverser_1_deployed", simvar("TURB ENG REVERSE NOZZLE PERCENT:1")},
      {"reverser_2_deployed", simvar("TURB ENG REVERSE NOZZLE PERCENT:2")},
      {"beacon", simvar("LIGHT BEACON")},
      {"seatbelt_on", simvar("CABIN SEATBELTS ALERT SWITCH")},
      {"transponder_mode",
       simvar("TRANSPONDER STATE:1", {.decoder = {{0, "off"}, {1, "standby"}, {2, "test"}, {3, "on"}, {4, "alt"}}})},
  };
  return sources;
}

core::ProfileCoverageConfig recorded_msfs_coverage_config() {
  // The variant detector ignores the packet and returns the fixed variant, so the unknown_variant
  // text is not what it yields even for an empty packet. Designated initializers must stay in the
  // order in which the core declares the members, or this does not compile.
  return core::ProfileCoverageConfig({
      .profile = std::string(RECORDED_MSFS_COVERAGE_PROFILE),
      .adapter_label = "Recorded MSFS PMDG 737",
      .coverage_schema = "flyvane_v2.recorded_msfs_sensor_coverage.v1",
      .transitions_schema = "flyvane_v2.recorded_msfs_sensor_transitions.v1",
      .definitions = core::build_canonical_definitions(recorded_msfs_coverage_sources(), "no_recorded_msfs_source"),
      .variant_detector = [](const Json&) { return std::string(RECORDED_MSFS_COVERAGE_VARIANT); },
      .unknown_variant = "unknown",
      .real_validation_status = "recorded_fixture_only",
  });
}

}  // namespace flyvane_v2::test
