/*
 * Describes the C750 as data for the gated coverage framework. A table of X-Plane sources becomes
 * the sensor definitions, and one member record ties those definitions to the schema names, the
 * variant rule and the status labels. The three functions at the end hold no logic of their own:
 * they pass the member record on to the shared gated functions. Definitions and record are
 * function-local statics built on first use, so they do not depend on the start-up order of other
 * source files.
 */
#include "flyvane_v2/core/coverage/c750_sensor_coverage.hpp"

#include <string>
#include <utility>

namespace flyvane_v2::core {

namespace {

SensorSourceTable c750_sources() {
  SensorSourceTable table;
  add_xplane_flight_state_sources(table);
  add_xplane_gear_and_brake_sources(table, "Generic handle command is distinct from actual C750 gear state.");
  // Assignment by key replaces an entry already stored under the same name, so from here on a row
  // written by hand wins over one added by the helpers above.
  table["flap_handle_ratio"] = xplane_generic_source({"sim/flightmodel2/controls/flap_handle_deploy_ratio"},
                                                     {.sample_attr = "flap_ratio", .kind = "ratio"});
  table["beacon"] = xplane_generic_source({"sim/cockpit/electrical/beacon_lights_on"},
                                          {.sample_attr = "beacon_on", .kind = "bool"});
  table["taxi_light"] = xplane_generic_source({"sim/cockpit/electrical/taxi_lights_on"},
                                              {.sample_attr = "taxi_lights_on", .kind = "bool"});
  table["landing_lights"] = xplane_generic_source({"sim/cockpit/electrical/landing_lights_on"},
                                                  {.sample_attr = "landing_lights_on", .kind = "bool"});
  table["strobe"] = xplane_generic_source({"sim/cockpit/electrical/strobe_lights_on"},
                                          {.sample_attr = "strobe_on", .kind = "bool"});
  add_xplane_engine_sources(table, 2,
                            {EngineSource::running, EngineSource::n1, EngineSource::n2, EngineSource::fuel_flow,
                             EngineSource::reverser_deployed, EngineSource::reverser_ratio});
  return table;
}

// The detection alone decides; the payload is accepted only to fit the signature the member record
// expects. The fallback text must stay equal to the record's unknown_variant.
std::string c750_variant_of(const Json& detection, const Json& /*payload*/) {
  return gated_detection_matches(c750_member_spec(), detection) ? "c750" : "unknown_c750";
}

}  // namespace

const std::vector<ProfileSensorDefinition>& c750_sensor_definitions() {
  static const std::vector<ProfileSensorDefinition> definitions =
      build_canonical_definitions(c750_sources(), "c750_custom_datarefs_unconfirmed");
  return definitions;
}

const GatedMemberSpec& c750_member_spec() {
  // Definitions and variant rule are stored as function addresses, so building the record calls
  // neither. That matters because c750_variant_of calls back into this function, and re-entering a
  // static's initialisation is undefined behaviour.
  static const GatedMemberSpec spec{
      .profile = "c750",
      .adapter_label = "C750 / Citation X",
      .coverage_schema = C750_SENSOR_COVERAGE_SCHEMA,
      .transitions_schema = C750_SENSOR_TRANSITIONS_SCHEMA,
      .definitions = &c750_sensor_definitions,
      .variant = &c750_variant_of,
      .unknown_variant = "unknown_c750",
      .real_validation_status = "pending_controlled_c750_flight",
      .detection_key = "c750_detection",
      .annotations = {{"support_level", "verified_generic_only"},
                      {"evidence_status", "custom_datarefs_unconfirmed"},
                      {"real_validation_status", "pending_controlled_c750_flight"}},
      .builder_application = BuilderApplication::when_given,
      .builder_detection_additions = {{"support_level", "verified_generic_only"},
                                      {"evidence_status", "custom_datarefs_unconfirmed"}},
  };
  return spec;
}

std::string detect_c750_variant(const CoverageDetection& detection, const Json& payload) {
  return gated_variant(c750_member_spec(), detection, payload);
}

Json c750_sensor_manifest() { return gated_sensor_manifest(c750_member_spec()); }

GatedCoverageReadings build_c750_sensor_readings(const CoverageDetection& detection,
                                                 const GatedReadingsArguments& arguments) {
  return build_gated_sensor_readings(c750_member_spec(), detection, arguments);
}

}  // namespace flyvane_v2::core
