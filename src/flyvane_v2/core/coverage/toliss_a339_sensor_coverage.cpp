/*
 * Describes one aircraft's sensors purely through X-Plane's stock datarefs and hands that
 * description to the shared gated coverage code. A name-keyed source table is filled first,
 * build_canonical_definitions() turns it into the definition list, and the member spec ties the
 * accessor of that list to the labels and builder options. The detect, manifest and readings
 * functions only pass the spec on. List and spec are function-local statics, built on first use
 * and returned by reference.
 */
#include "flyvane_v2/core/coverage/toliss_a339_sensor_coverage.hpp"

#include <string>
#include <utility>

namespace flyvane_v2::core {

namespace {

SensorSourceTable toliss_a339_sources() {
  SensorSourceTable table;
  add_xplane_flight_state_sources(table);
  add_xplane_gear_and_brake_sources(table, "Generic gear command; not an A339 actual-gear indication.");
  table["flap_handle_ratio"] = xplane_generic_source({"sim/flightmodel2/controls/flap_handle_deploy_ratio"},
                                                     {.sample_attr = "flap_ratio", .kind = "ratio"});
  table["beacon"] = xplane_generic_source({"sim/cockpit/electrical/beacon_lights_on"},
                                          {.sample_attr = "beacon_on", .kind = "bool"});
  table["taxi_light"] =
      xplane_generic_source({"sim/cockpit2/switches/taxi_light_on", "sim/cockpit/electrical/taxi_lights_on"},
                            {.sample_attr = "taxi_lights_on", .kind = "bool"});
  table["landing_left"] = xplane_generic_source({"sim/cockpit2/switches/landing_lights_switch[0]"}, {.kind = "bool"});
  table["landing_right"] = xplane_generic_source({"sim/cockpit2/switches/landing_lights_switch[1]"}, {.kind = "bool"});
  // Reads the same two switch elements as landing_left and landing_right. Only this combined entry
  // names a sample field; the per-side entries set none.
  table["landing_lights"] = xplane_generic_source(
      {"sim/cockpit2/switches/landing_lights_switch[0]", "sim/cockpit2/switches/landing_lights_switch[1]"},
      {.sample_attr = "landing_lights_on", .kind = "bool", .aggregate = "all_verified_any"});
  table["strobe"] = xplane_generic_source({"sim/cockpit/electrical/strobe_lights_on"},
                                          {.sample_attr = "strobe_on", .kind = "bool"});
  // Two engines, with the wanted kinds spelled out; a kind left off this list is not requested for
  // this aircraft.
  add_xplane_engine_sources(table, 2,
                            {EngineSource::running, EngineSource::starter, EngineSource::n1, EngineSource::n2,
                             EngineSource::fuel_flow, EngineSource::reverser_deployed, EngineSource::reverser_ratio});
  return table;
}

// The spec stores this function's address while this function reads the spec. That works because
// the spec's initializer never calls it; a call from there would re-enter a static still being
// built. The fallback text must stay equal to the spec's unknown_variant.
std::string toliss_a339_variant_of(const Json& detection, const Json& /*payload*/) {
  return gated_detection_matches(toliss_a339_member_spec(), detection) ? "a339" : "unknown_toliss_a339";
}

}  // namespace

const std::vector<ProfileSensorDefinition>& toliss_a339_sensor_definitions() {
  static const std::vector<ProfileSensorDefinition> definitions =
      build_canonical_definitions(toliss_a339_sources(), "toliss_a339_custom_datarefs_unconfirmed");
  return definitions;
}

const GatedMemberSpec& toliss_a339_member_spec() {
  // Designated initializers must follow the declaration order of GatedMemberSpec. The detection
  // additions repeat two of the annotations and leave out real_validation_status, so a change of
  // support level or evidence status has to be made in both lists.
  static const GatedMemberSpec spec{
      .profile = "toliss_a339",
      .adapter_label = "ToLiss A330-900",
      .coverage_schema = TOLISS_A339_SENSOR_COVERAGE_SCHEMA,
      .transitions_schema = TOLISS_A339_SENSOR_TRANSITIONS_SCHEMA,
      .definitions = &toliss_a339_sensor_definitions,
      .variant = &toliss_a339_variant_of,
      .unknown_variant = "unknown_toliss_a339",
      .real_validation_status = "pending_controlled_toliss_a339_flight",
      .detection_key = "toliss_a339_detection",
      .annotations = {{"support_level", "verified_generic_only"},
                      {"evidence_status", "custom_datarefs_unconfirmed"},
                      {"real_validation_status", "pending_controlled_toliss_a339_flight"}},
      .builder_sanitizes_radio_altitude = true,
      .builder_application = BuilderApplication::when_given,
      .builder_detection_additions = {{"support_level", "verified_generic_only"},
                                      {"evidence_status", "custom_datarefs_unconfirmed"}},
  };
  return spec;
}

std::string detect_toliss_a339_variant(const CoverageDetection& detection, const Json& payload) {
  return gated_variant(toliss_a339_member_spec(), detection, payload);
}

Json toliss_a339_sensor_manifest() { return gated_sensor_manifest(toliss_a339_member_spec()); }

GatedCoverageReadings build_toliss_a339_sensor_readings(const CoverageDetection& detection,
                                                 const GatedReadingsArguments& arguments) {
  return build_gated_sensor_readings(toliss_a339_member_spec(), detection, arguments);
}

}  // namespace flyvane_v2::core
