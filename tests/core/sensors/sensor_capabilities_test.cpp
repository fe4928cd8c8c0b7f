// The declared half of the capability matrix: registry, base maps, build steps, profile
// overlays, switch health, SOP dependencies, summary, lookup and the registry audit.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "flyvane_v2/core/sensors/sensor_capabilities.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

namespace sc = sensor_capabilities;
using test::compact_text;
using test::parse_json;

// Exercises the capability code at two levels. Some tests run whole matrices through
// build_capability_matrix and read single sensors back with sensor_of, while others call the
// sensor_capabilities building steps directly on maps from base_sensor_map. Most cases sit in
// tables of literal inputs and expected values, and SCOPED_TRACE names the failing row. The tests
// share no mutable fixture: the registry is read through a const reference, and maps, matrices and
// audit tables are local copies that a test may alter freely.
AircraftCapabilityMatrix build_with(std::optional<std::string> profile, std::optional<std::string> simulator,
                                    const Json* profile_data = nullptr, const Json* identity = nullptr) {
  CapabilityMatrixInputs inputs;
  inputs.profile_key = std::move(profile);
  inputs.simulator = std::move(simulator);
  // Only the address is stored, so the caller's Json must outlive this call. A null pointer stands
  // for no profile data, which is distinct from a pointer to a null or empty Json value.
  inputs.profile_data = profile_data;
  inputs.identity = identity;
  return build_capability_matrix(inputs);
}

// Throws on an unknown key so that a mistyped name fails the test instead of dereferencing null.
// It returns a copy because callers often pass a temporary matrix from build_with, and a pointer
// into that matrix would dangle once the full expression ends.
SensorCapability sensor_of(const AircraftCapabilityMatrix& matrix, std::string_view key) {
  const SensorCapability* sensor = capability_for_sensor(matrix, Json(key));
  if (sensor == nullptr) throw std::runtime_error("no sensor " + std::string(key));
  return *sensor;
}

// Turns literals into the vector type used by notes, warnings and scopes, so that EXPECT_EQ
// compares whole lists, including their order and length.
std::vector<std::string> strings(std::initializer_list<const char*> items) { return {items.begin(), items.end()}; }

// Checks the registry tables against one another. A row that names a sensor outside sensor_keys,
// or an alias that points at no profile, fails here with the offending key printed.
TEST(CapabilityRegistry, TablesHoldTheirRelations) {
  const sc::CapabilityRegistry& r = sc::registry();
  // An assertion rather than an expectation, because front() and back() below need a list that is
  // not empty.
  ASSERT_EQ(r.sensor_keys.size(), 61u);
  // A set drops repeats, so an equal size proves that no sensor key is listed twice.
  EXPECT_EQ(std::set<std::string_view>(r.sensor_keys.begin(), r.sensor_keys.end()).size(), 61u);
  EXPECT_EQ(r.sensor_keys.front(), "position");
  EXPECT_EQ(r.sensor_keys.back(), "engine_starter");
  // One fewer than the sensor keys: mach is the sensor without a row, as the has_value loop
  // further down confirms.
  EXPECT_EQ(r.normalized_fields.size(), 60u);
  const auto is_sensor = [&r](std::string_view key) { return sc::listed(r.sensor_keys, key); };
  for (const auto& [key, fields] : r.normalized_fields) EXPECT_TRUE(is_sensor(key)) << key;
  for (const sc::SopDependencyRow& row : r.sop_dependencies) {
    // Groups nest sensor keys two levels deep, so both levels are walked to reach the keys
    // themselves.
    for (const sc::Keys& group : row.groups) {
      for (std::string_view key : group) EXPECT_TRUE(is_sensor(key)) << key;
    }
  }
  for (const auto& [signal, sensor] : r.signal_to_sensor) EXPECT_TRUE(is_sensor(sensor)) << sensor;
  for (const auto& [key, names] : r.common_evidence_keys) EXPECT_TRUE(is_sensor(key)) << key;
  for (const auto& [key, capability] : r.profile_capability_keys) EXPECT_TRUE(is_sensor(key)) << key;
  for (std::string_view key : r.provenance_required_keys) EXPECT_TRUE(is_sensor(key)) << key;
  EXPECT_EQ(r.provenance_required_keys.size(), 17u);
  for (std::string_view key : r.sensor_keys) {
    // The optional separates a sensor with no row from one whose row is empty. Only mach may lack
    // a value. The dereference of index_of relies on the key coming from sensor_keys itself.
    EXPECT_EQ(r.sensors[*r.index_of(key)].normalized_fields.has_value(), key != "mach") << key;
  }
  // An alias must lead to a registered profile in one step and must not be a profile key itself.
  // Otherwise the same text could mean two profiles, depending on which table was searched first.
  for (const auto& [alias, target] : r.aliases) {
    EXPECT_NE(r.profile(target), nullptr) << target;
    EXPECT_EQ(r.profile(alias), nullptr) << alias;
  }
  sc::Keys declared = r.sensor_statuses;
  // Declared statuses are the sensor statuses without "unreliable", in the same order. This is why
  // a sensor set to "unreliable" reports a declared status of "partial" in the tests below.
  std::erase(declared, "unreliable");
  EXPECT_EQ(declared, r.declared_statuses);
  EXPECT_EQ(r.profiles.size(), 22u);
  EXPECT_EQ(r.sop_dependencies.size(), 16u);
  // Compares one row's flat required_sensors list in full, order included. The index is a position
  // in the registry, so inserting a row before it breaks this check even if the row itself is
  // unchanged.
  EXPECT_EQ(r.sop_dependencies[14].required_sensors,
            (sc::Keys{"altitude_agl", "radio_altitude", "indicated_airspeed", "ground_speed", "vertical_speed",
                      "localizer_deviation", "glideslope_deviation", "gear", "flaps"}));
  const std::vector<std::string>& reversers = r.sensors[*r.index_of("reversers")].common_evidence_keys;
  EXPECT_EQ(reversers.size(), 8u);
  // The order of the evidence names matters here: for engine 1 the deployed flag comes ahead of
  // the ratio.
  EXPECT_EQ(reversers[0], "reverser_deployed_engine_1");
  EXPECT_EQ(reversers[1], "reverser_ratio_engine_1");
  EXPECT_EQ(r.sensors[*r.index_of("anti_ice")].common_evidence_keys.back(), "probe_heat_on");
  // Longer keys come first so that a prefix search meets the most specific one: "toliss_a339_x"
  // has to reach "toliss_a339" before the shorter "toliss" can match.
  EXPECT_EQ(r.profiles_longest_first.front(), "inibuilds_a359");
  EXPECT_EQ(r.aliases_longest_first.front(), "flightfactor_757");
}

// Covers the maps before any profile is applied. The rows sample the different status, confidence
// and source combinations for each simulator rather than listing all 61 sensors.
TEST(CapabilityMatrix, BaseMapsDeclareEachSimulatorAsTabled) {
  struct Row {
    const char* simulator;
    const char* key;
    const char* status;
    const char* confidence;
    const char* source;
  };
  const Row rows[] = {
      {"xplane", "position", "supported", "high", "xplane_rref_generic"},
      {"xplane", "engine_starter", "supported", "high", "xplane_rref_generic"},
      {"xplane", "autopilot", "supported", "high", "xplane_rref_generic"},
      {"xplane", "fuel", "supported", "medium", "xplane_generic_datarefs"},
      {"xplane", "reversers", "partial", "medium", "xplane_generic_datarefs_aircraft_applicability_required"},
      {"xplane", "nav_lights", "partial", "medium", "xplane_generic_switches"},
      {"xplane", "transponder_mode", "partial", "low", "xplane_profile_or_generic_switches"},
      {"xplane", "ped_sign", "unknown", "unknown", "not_confirmed"},
      {"xplane", "runway_identity", "partial", "medium", "xplane_navigation_or_session_context"},
      {"xplane", "magnetic_track", "unknown", "unknown", "no_proven_xplane_magnetic_track_source"},
      {"xplane", "slew_mode", "unsupported", "high", "no_xplane_slew_source"},
      {"xplane", "autopilot_channels", "supported", "high", "xplane_rref_generic"},
      {"xplane", "mach", "unsupported", "low", "not_in_client_payload"},
      {"msfs", "heading", "supported", "high", "msfs_udp_simconnect_payload"},
      {"msfs", "slew_mode", "supported", "high", "msfs_udp_simconnect_payload"},
      {"msfs", "gear", "supported", "medium", "msfs_generic_simvars"},
      {"msfs", "reversers", "partial", "medium", "msfs_generic_simvars_aircraft_applicability_required"},
      {"msfs", "beacon", "partial", "low", "msfs_generic_or_overlay_switches"},
      {"msfs", "ped_sign", "unreliable", "low", "msfs_profile_or_lvar_switches"},
      {"msfs", "autopilot_channels", "unsupported", "high", "no_generic_msfs_ap_channel_source"},
      {"msfs", "magnetic_track", "unknown", "unknown", "no_proven_msfs_magnetic_track_source"},
      {"msfs", "payload_weight", "unsupported", "low", "not_in_client_payload"},
      {"unknown", "track", "unsupported", "low", "not_in_client_payload"},
      {"unknown", "beacon", "unknown", "unknown", "capability_default"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.simulator) + " " + row.key);
    const SensorCapabilityMap sensors = sc::base_sensor_map(row.simulator);
    // The reference points into the local map above, which therefore has to stay alive through the
    // checks. The dereference relies on the row naming a real sensor.
    const SensorCapability& sensor = *sc::find_sensor(sensors, row.key);
    EXPECT_EQ(sensor.status, row.status);
    EXPECT_EQ(sensor.confidence, row.confidence);
    EXPECT_EQ(sensor.source, row.source);
    // "unreliable" is not a declared status, so it is recorded as "partial". For msfs ped_sign,
    // status is "unreliable" while declared_status is "partial"; in the other rows the two are
    // equal.
    EXPECT_EQ(sensor.declared_status, std::string(row.status) == "unreliable" ? "partial" : row.status);
    // A map built for a known simulator carries that one simulator as its scope. For "unknown" the
    // scope stays empty, even on a sensor such as track that has a definite status.
    EXPECT_EQ(sensor.simulator_scope.size(), std::string(row.simulator) == "unknown" ? 0u : 1u);
    EXPECT_TRUE(sensor.profile_scope.empty());
  }
  for (const char* simulator : {"xplane", "msfs"}) {
    const SensorCapabilityMap sensors = sc::base_sensor_map(simulator);
    EXPECT_EQ(sc::find_sensor(sensors, "autopilot")->notes,
              strings({"Listed as currently missing/unsupported in client telemetry."}));
    EXPECT_EQ(sc::find_sensor(sensors, "reversers")->notes,
              strings({"Engine presence alone does not prove reverser applicability."}));
  }
  // mach has no field row and engine_fuel_flow has an empty one. The registry keeps the two apart,
  // but in the sensor record both come out as an empty list.
  EXPECT_TRUE(sc::find_sensor(sc::base_sensor_map("xplane"), "mach")->normalized_fields.empty());
  EXPECT_TRUE(sc::find_sensor(sc::base_sensor_map("xplane"), "engine_fuel_flow")->normalized_fields.empty());
  EXPECT_EQ(sc::find_sensor(sc::base_sensor_map("xplane"), "wow")->normalized_fields,
            strings({"wow", "wow_nose", "wow_left", "wow_right"}));
}

// Fixes what a caller gets with no inputs: a complete matrix holding a record for every sensor,
// with low confidence, and two warnings in a set order, the profile one before the simulator one.
TEST(CapabilityMatrix, BuildWithoutArgumentsIsTheDefaultMatrix) {
  const AircraftCapabilityMatrix matrix = build_capability_matrix();
  EXPECT_EQ(matrix.profile, "default");
  EXPECT_EQ(matrix.simulator, "unknown");
  EXPECT_EQ(matrix.aircraft_family, "unknown");
  EXPECT_EQ(matrix.capability_confidence, "low");
  EXPECT_EQ(matrix.source, "static_registry");
  EXPECT_EQ(matrix.warnings, strings({"capability_profile_default_or_base", "capability_simulator_unknown"}));
  ASSERT_EQ(matrix.sensors.size(), 61u);
  std::size_t unknown = 0;
  for (std::size_t i = 0; i < matrix.sensors.size(); ++i) {
    // Sensors keep the registry's order. Other tests depend on this when they reach into the list
    // by position instead of by key.
    EXPECT_EQ(matrix.sensors[i].key, sc::registry().sensor_keys[i]);
    unknown += matrix.sensors[i].status == "unknown" ? 1 : 0;
  }
  // Of the 61 sensors, 53 are unknown without a simulator. The other 8 have a definite status even
  // then, such as track, which is unsupported because it is not in the client payload.
  EXPECT_EQ(unknown, 53u);
  // The summary is present even without profile data, with an empty metadata object and an empty
  // check list instead of nulls. The comparison on text also pins the key order.
  EXPECT_EQ(compact_text(matrix.raw_profile), R"({"profile_key":"default","metadata":{},"disabled_checks":[]})");
}

// Covers how the profile key, simulator and family are each picked from several sources, and which
// warnings the choice leaves. The warnings are compared as whole lists, so an extra one fails as
// well.
TEST(CapabilityMatrix, BuildChoosesProfileSimulatorAndFamily) {
  // An absent profile or simulator is nullopt, and absent identity or profile data is a null
  // pointer. A row can thus tell a missing input from one that is present but unusable.
  struct Row {
    const char* name;
    std::optional<std::string> profile;
    std::optional<std::string> simulator;
    const char* identity;
    const char* profile_data;
    const char* want_profile;
    const char* want_simulator;
    const char* want_family;
    std::vector<std::string> want_warnings;
  };
  // An explicit simulator hint shuts out the identity even when it is unrecognised. With hint
  // "p3d" and identity "xplane", zibo still ends as xplane because its registry entry supplies it,
  // while the unregistered "mystery" stays unknown and is warned about. For the family, metadata
  // beats identity, and identity beats the registry: toliss takes "a321" from the identity, and
  // zibo takes "a320_family" from metadata over "b738".
  const Row rows[] = {
      {"registry fills simulator and family", "PMDG737 ", std::nullopt, nullptr, nullptr, "pmdg737", "msfs", "b737", {}},
      {"alias", "fbw", std::nullopt, nullptr, nullptr, "fbw_a32nx", "msfs", "a320", {}},
      {"unrecognised hint hides identity, registry repairs", "zibo", "p3d", R"({"simulator":"xplane"})", nullptr,
       "zibo", "xplane", "b737", {}},
      {"unrecognised hint on an unregistered profile", "mystery", "p3d", R"({"simulator":"xplane"})", nullptr,
       "mystery", "unknown", "unknown", {"capability_profile_not_in_registry", "capability_simulator_unknown"}},
      {"X-Plane spelling", "mystery", "X-Plane", nullptr, nullptr, "mystery", "xplane", "unknown",
       {"capability_profile_not_in_registry"}},
      {"identity candidate and family", std::nullopt, std::nullopt,
       R"({"profile_candidate":"Toliss","simulator":"xplane","aircraft_family":"A321"})", nullptr, "toliss", "xplane",
       "a321", {}},
      {"metadata family wins", "zibo", std::nullopt, R"({"aircraft_family":"b738"})",
       R"({"metadata":{"aircraft_family":"  A320_Family "}})", "zibo", "xplane", "a320_family", {}},
      {"profile data name", std::nullopt, std::nullopt, nullptr, R"({"name":"md83","metadata":{"simulator":"msfs"}})",
       "md83", "msfs", "md80_family", {"md83_verified_generic_only_vendor_lvars_unconfirmed"}},
      {"base profile", "base_ga", "xplane", nullptr, nullptr, "base_ga", "xplane", "unknown",
       {"capability_profile_default_or_base"}},
      {"felis742", "felis742", std::nullopt, nullptr, nullptr, "felis742", "xplane", "b747",
       {"felis742_scaffold_only_custom_datarefs_unconfirmed"}},
      {"c750", "c750", std::nullopt, nullptr, nullptr, "c750", "xplane", "business_jet",
       {"c750_verified_generic_only_custom_datarefs_unconfirmed"}},
      {"inibuilds_a359", "inibuilds_a359", std::nullopt, nullptr, nullptr, "inibuilds_a359", "msfs", "a350",
       {"inibuilds_a359_transponder_unsupported_until_confirmed"}},
      {"ff767 registry warning", "ff767", std::nullopt, nullptr, nullptr, "ff767", "xplane", "b767",
       {"ff767_custom_switches_profile_scoped"}},
      {"pmdg777 registry warning", "pmdg777", std::nullopt, nullptr, nullptr, "pmdg777", "msfs", "b777",
       {"pmdg777_spoilers_fail_closed_without_connector_source"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // These values are named locals because build_with takes their addresses. A row without JSON
    // passes a null pointer, not the address of the null value made here.
    const Json identity = row.identity != nullptr ? parse_json(row.identity) : Json();
    const Json data = row.profile_data != nullptr ? parse_json(row.profile_data) : Json();
    const AircraftCapabilityMatrix matrix = build_with(row.profile, row.simulator,
                                                       row.profile_data != nullptr ? &data : nullptr,
                                                       row.identity != nullptr ? &identity : nullptr);
    EXPECT_EQ(matrix.profile, row.want_profile);
    EXPECT_EQ(matrix.simulator, row.want_simulator);
    EXPECT_EQ(matrix.aircraft_family, row.want_family);
    EXPECT_EQ(matrix.warnings, row.want_warnings);
  }
}

// An empty object counts as no profile data. A limits section changes the source label but holds
// no signals to overlay, so the sensors stay equal to those built from the registry alone.
TEST(CapabilityMatrix, SourceLabelFollowsTheProfileData) {
  const Json empty = Json::object();
  const Json limits = parse_json(R"({"limits":{"vmo":340}})");
  EXPECT_EQ(build_with("zibo", std::nullopt, &empty).source, "static_registry");
  const AircraftCapabilityMatrix with_limits = build_with("zibo", std::nullopt, &limits);
  EXPECT_EQ(with_limits.source, "static_registry_with_optional_profile_data");
  EXPECT_EQ(with_limits.sensors, build_with("zibo", std::nullopt).sensors);
}

// Checks what each registered profile changes on top of the base map. A row with an empty scope
// shows a sensor whose source is not a profile overlay, so it names no profile.
TEST(CapabilityMatrix, RegistryOverlaysDeclarePerProfile) {
  struct Row {
    const char* profile;
    const char* simulator;
    const char* key;
    const char* status;
    const char* confidence;
    const char* source;
    std::vector<std::string> scope;
  };
  // The scope follows the source text: "profile_overlay:xcrafts_e170_fail_closed" still yields
  // "xcrafts_e170", while the pmdg777 gear source has no overlay prefix and yields nothing. zibo
  // declares taxi_lights under msfs too. The overlay needs the exact profile key, so
  // "zibo_variant" keeps the generic beacon entry.
  const Row rows[] = {
      {"zibo", "xplane", "beacon", "supported", "medium", "profile_overlay:zibo", {"zibo"}},
      {"zibo", "xplane", "ped_sign", "unknown", "unknown", "profile_overlay:zibo", {"zibo"}},
      {"zibo", "xplane", "nav_lights", "partial", "medium", "xplane_generic_switches", {}},
      {"zibo", "msfs", "taxi_lights", "supported", "medium", "profile_overlay:zibo", {"zibo"}},
      {"xcrafts_e170", "xplane", "landing_lights", "unsupported", "high", "profile_overlay:xcrafts_e170_fail_closed",
       {"xcrafts_e170"}},
      {"xcrafts_e170", "xplane", "engine_n1", "supported", "high", "profile_overlay:xcrafts_e170", {"xcrafts_e170"}},
      {"felis_tu154", "xplane", "strobe_lights", "unsupported", "high",
       "profile_overlay:felis_tu154_red_beacon_semantics", {"felis_tu154"}},
      {"felis_tu154", "xplane", "beacon", "supported", "high", "profile_overlay:felis_tu154_pinned_upstream_contract",
       {"felis_tu154"}},
      {"felis742", "xplane", "gear", "partial", "low", "profile_overlay:felis742_scaffold_only", {"felis742"}},
      {"c750", "xplane", "ped_sign", "unknown", "unknown", "profile_overlay:c750_verified_generic_only", {"c750"}},
      {"fenix", "msfs", "ped_sign", "unreliable", "low", "profile_overlay:fenix", {"fenix"}},
      {"pmdg737", "msfs", "transponder_mode", "partial", "medium", "profile_overlay:pmdg737", {"pmdg737"}},
      {"pmdg777", "msfs", "gear", "supported", "high", "pmdg777_connector_actual_gear_positions", {}},
      {"pmdg777", "msfs", "spoilers", "unsupported", "high", "profile_overlay:pmdg777_transport_fail_closed",
       {"pmdg777"}},
      {"pmdg777", "msfs", "no_smoking_sign", "unreliable", "low", "profile_overlay:pmdg777", {"pmdg777"}},
      {"inibuilds_a359", "msfs", "transponder_mode", "unsupported", "low", "profile_overlay:inibuilds_a359",
       {"inibuilds_a359"}},
      {"inibuilds", "msfs", "beacon", "unknown", "unknown", "profile_overlay:inibuilds_generic", {"inibuilds"}},
      {"fslabs", "msfs", "ped_sign", "unknown", "unknown", "profile_overlay:fslabs", {"fslabs"}},
      {"fslabs_a321", "msfs", "beacon", "partial", "low", "profile_overlay:fslabs_a321", {"fslabs_a321"}},
      {"atr76", "msfs", "taxi_lights", "unreliable", "low", "profile_overlay:atr76", {"atr76"}},
      {"a2a_pa24", "msfs", "seatbelt_sign", "unsupported", "low", "profile_overlay:a2a_pa24", {"a2a_pa24"}},
      {"zibo_variant", "xplane", "beacon", "partial", "medium", "xplane_generic_switches", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.profile) + " " + row.key);
    const SensorCapability sensor = sensor_of(build_with(row.profile, row.simulator), row.key);
    EXPECT_EQ(sensor.status, row.status);
    EXPECT_EQ(sensor.confidence, row.confidence);
    EXPECT_EQ(sensor.source, row.source);
    EXPECT_EQ(sensor.profile_scope, row.scope);
  }
  // zibo and toliss overlays add no matrix warning, whereas the xcrafts_e170 one does, so a
  // warning is tied to the particular profile and not to having an overlay.
  const AircraftCapabilityMatrix zibo = build_with("zibo", "xplane");
  EXPECT_EQ(sensor_of(zibo, "seatbelt_sign").notes, strings({"Profile-specific custom datarefs may be required."}));
  EXPECT_TRUE(zibo.warnings.empty());
  EXPECT_TRUE(build_with("toliss", "xplane").warnings.empty());
  EXPECT_EQ(sensor_of(build_with("xcrafts_e170", "xplane"), "spoilers").notes,
            strings({"No confirmed E170 operational source in the P1 contract."}));
  EXPECT_EQ(build_with("xcrafts_e170", "xplane").warnings,
            strings({"xcrafts_e170_landing_lights_and_spoilers_fail_closed"}));
  EXPECT_EQ(sensor_of(build_with("pmdg777", "msfs"), "no_smoking_sign").declared_status, "partial");
}

// Covers signals supplied in the profile data, which are applied after the registry overlay and
// can replace its status and source. Each block changes one aspect of the payload.
TEST(CapabilityMatrix, ProfileDataOverlayDeclaresCapsAndScopes) {
  const auto data_with = [](const char* section, const char* signal, const char* payload) {
    Json data = Json::object();
    // Indexing creates the missing objects on the way down, giving metadata, then section, then
    // signals, then the one signal. The signal name is stored as given, including any spaces.
    data["metadata"][section]["signals"][signal] = parse_json(payload);
    return data;
  };
  {
    // "supported" from an MSFS overlay is cut to "partial" with medium confidence for the
    // registered fenix profile. The notes show the order of the steps: base map, registry overlay,
    // the payload's own note, then the cap's explanation.
    const Json data = data_with("msfs_overlay", "beacon_on", R"({"support":"supported","notes":"Fenix LVAR"})");
    const SensorCapability beacon = sensor_of(build_with("fenix", std::nullopt, &data), "beacon");
    EXPECT_EQ(beacon.status, "partial");
    EXPECT_EQ(beacon.confidence, "medium");
    EXPECT_EQ(beacon.source, "profile_data:msfs_overlay:beacon_on");
    EXPECT_EQ(beacon.notes, strings({"MSFS switch support is profile/LVAR dependent.",
                                     "MSFS Airbus overlay signals are profile-specific.", "Fenix LVAR",
                                     "Capability matrix caps MSFS switch/sign overlays at partial until live "
                                     "validation confirms reliability."}));
    EXPECT_EQ(beacon.profile_scope, strings({"fenix"}));
  }
  {
    // Here support is an object and its overlay entry is used. "unreliable" is already below the
    // cap, so the status passes through and no cap note is added.
    const Json data = data_with("msfs_overlay", "beacon_on", R"({"support":{"overlay":"unreliable"}})");
    const SensorCapability beacon = sensor_of(build_with("fenix", std::nullopt, &data), "beacon");
    EXPECT_EQ(beacon.status, "unreliable");
    EXPECT_EQ(beacon.confidence, "low");
    EXPECT_EQ(beacon.notes.size(), 2u);  // the base and registry notes, no cap note
  }
  {
    // Signal name and support are trimmed, and support is lowercased, before they are matched. The
    // source keeps the signal name exactly as written, spaces included. An X-Plane overlay is not
    // cut to "partial" as the fenix one is.
    const Json data = data_with("xplane_overlay", " beacon_on ", R"({"support":" Supported "})");
    const SensorCapability beacon = sensor_of(build_with("zibo", std::nullopt, &data), "beacon");
    EXPECT_EQ(beacon.status, "supported");
    EXPECT_EQ(beacon.source, "profile_data:xplane_overlay: beacon_on ");
  }
  {
    // "unknown" is a valid support value and does overwrite: it replaces the "supported" that the
    // zibo registry overlay had declared for the beacon.
    const Json data = data_with("xplane_overlay", "beacon_on", R"({"support":"unknown"})");
    const SensorCapability beacon = sensor_of(build_with("zibo", std::nullopt, &data), "beacon");
    EXPECT_EQ(beacon.status, "unknown");
    EXPECT_EQ(beacon.confidence, "unknown");
  }
  // An unrecognised support word and a payload that is not an object are both ignored. The beacon
  // then keeps the registry overlay as its source instead of turning unknown.
  for (const char* payload : {R"({"support":"yes"})", R"("supported")"}) {
    const Json data = data_with("xplane_overlay", "beacon_on", payload);
    EXPECT_EQ(sensor_of(build_with("zibo", std::nullopt, &data), "beacon").source, "profile_overlay:zibo");
  }
  // This signal does not change its sensor: nav_lights keeps the generic X-Plane source although
  // the payload says "supported".
  const Json nav = data_with("xplane_overlay", "nav_lights_on", R"({"support":"supported"})");
  EXPECT_EQ(sensor_of(build_with("zibo", std::nullopt, &nav), "nav_lights").source, "xplane_generic_switches");
  {
    // An unregistered profile is never capped; its scope comes only from a registered prefix.
    const Json data = data_with("msfs_overlay", "strobe_on", R"({"support":"supported"})");
    const SensorCapability plain = sensor_of(build_with("homebuilt", "msfs", &data), "strobe_lights");
    EXPECT_EQ(plain.status, "supported");
    EXPECT_TRUE(plain.profile_scope.empty());
    // "fbw" is an alias, and "fbw_custom" starts with it followed by an underscore, so the scope
    // becomes the profile behind the alias. The matrix's own profile is not renamed by this.
    EXPECT_EQ(sensor_of(build_with("fbw_custom", "msfs", &data), "strobe_lights").profile_scope,
              strings({"fbw_a32nx"}));
  }
  {
    Json data = data_with("msfs_overlay", "transponder_mode", R"({"support":"partial","notes":"a"})");
    // Two signals feed the same sensor, and the one added second decides: the status moves from
    // "partial" to "unsupported" and the source names transponder_ta_ra. The note "b" shows that
    // notes are also read from the debug object.
    data["metadata"]["msfs_overlay"]["signals"]["transponder_ta_ra"] = parse_json(R"({"support":"unsupported","debug":{"notes":"b"}})");
    data["metadata"]["support_level"] = " Scaffold_Only ";
    const AircraftCapabilityMatrix matrix = build_with("homebuilt", "msfs", &data);
    const SensorCapability transponder = sensor_of(matrix, "transponder_mode");
    EXPECT_EQ(transponder.status, "unsupported");
    EXPECT_EQ(transponder.source, "profile_data:msfs_overlay:transponder_ta_ra");
    EXPECT_EQ(transponder.notes.back(), "b");
    // The support level is trimmed and lowercased to form the first warning. The registry warning
    // follows it, and the list is compared in that order.
    EXPECT_EQ(matrix.warnings,
              strings({"profile_support_level_scaffold_only", "capability_profile_not_in_registry"}));
  }
}

// Covers the small functions the build steps rest on, mainly how each treats case, surrounding
// spaces, null and unrecognised text. They do not agree with one another, so the differences are
// deliberate points to keep.
TEST(CapabilityMatrix, SettersAndNormalisers) {
  SensorCapabilityMap sensors = sc::base_sensor_map("unknown");
  sc::set_sensor(sensors, "beacon", "unreliable", "none", Json(" src "));
  // A live reference into the map: the checks after later set_sensor calls read through it. That
  // works only as long as set_sensor changes records in place and does not add or move them.
  const SensorCapability& beacon = *sc::find_sensor(sensors, "beacon");
  EXPECT_EQ(beacon.status, "unreliable");
  EXPECT_EQ(beacon.declared_status, "partial");
  EXPECT_EQ(beacon.confidence, "none");
  // set_sensor stores a text source as given, without trimming the spaces.
  EXPECT_EQ(beacon.source, " src ");
  // Status and confidence have to match their allowed words exactly. "Supported" with a capital
  // and "certain" both fall back to "unknown", and so does a null source.
  sc::set_sensor(sensors, "beacon", "Supported", "certain", Json());
  EXPECT_EQ(beacon.status, "unknown");
  EXPECT_EQ(beacon.confidence, "unknown");
  EXPECT_EQ(beacon.source, "unknown");
  const SensorCapabilityMap before = sensors;
  // An unregistered key is ignored. The whole map is compared with a copy taken beforehand, so
  // neither a new record nor a changed one would go unnoticed.
  sc::set_sensor(sensors, "no_such_sensor", "supported", "high", Json("x"));
  EXPECT_EQ(sensors, before);
  // The scope is taken from the source text and kept across calls. The first source adds
  // "inibuilds", the second resolves to the same profile without a second entry, and the empty
  // name and "default" add nothing and do not clear the list.
  for (const char* source : {"profile_overlay:inibuilds_generic", "profile_overlay:inibuilds_generic:x",
                             "profile_overlay:", "profile_overlay:default"}) {
    sc::set_sensor(sensors, "beacon", "supported", "high", Json(source));
  }
  EXPECT_EQ(beacon.profile_scope, strings({"inibuilds"}));

  struct Scope {
    Json value;
    std::optional<std::string> want;
  };
  // A prefix counts only when it ends at an underscore: "toliss_a339_x" gives "toliss_a339", but
  // "tolissx" gives nothing. Aliases resolve to their profile, case is ignored, and null or blank
  // text has no scope.
  const Scope scopes[] = {{Json(), std::nullopt},          {Json(" "), std::nullopt},
                          {Json("toliss"), "toliss"},      {Json("toliss_a339_x"), "toliss_a339"},
                          {Json("tolissx"), std::nullopt}, {Json("FBW"), "fbw_a32nx"},
                          {Json("fbw_a32nx"), "fbw_a32nx"}, {Json("flightfactor_757"), "ff757"},
                          {Json("felis_b742"), "felis742"}, {Json("fslabs_a320"), "fslabs"}};
  for (const Scope& row : scopes) EXPECT_EQ(sc::canonical_profile_scope(row.value), row.want) << row.value;
  EXPECT_EQ(sc::normalize_profile_key(Json(" FBW ")), "fbw_a32nx");
  EXPECT_EQ(sc::normalize_profile_key(Json()), "default");
  // Only a complete alias is replaced here: " FBW " becomes "fbw_a32nx", while "FBW_custom" is
  // merely lowercased. canonical_profile_scope differs, since it also accepts an alias as a
  // prefix.
  EXPECT_EQ(sc::normalize_profile_key(Json("FBW_custom")), "fbw_custom");
  // Versioned names are accepted for "xplane12" and "MSFS2024", but "x-plane 12" ends as unknown.
  // The hyphenated spelling is recognised only when it stands alone.
  for (const auto& [hint, want] : std::vector<std::pair<Json, std::string>>{
           {Json(" MSFS2024"), "msfs"}, {Json("X-Plane"), "xplane"}, {Json("xplane12"), "xplane"},
           {Json("x-plane 12"), "unknown"}, {Json(), "unknown"}}) {
    EXPECT_EQ(sc::normalize_simulator(hint), want) << hint;
  }
  // An "unknown" overlay entry gives way to the generic one. An empty support object means
  // "unknown", whereas a payload with no support key returns an empty string, so a caller can tell
  // that nothing was declared.
  EXPECT_EQ(sc::support_from_payload(parse_json(R"({"support":{"overlay":"unknown","generic":"supported"}})")),
            "supported");
  EXPECT_EQ(sc::support_from_payload(parse_json(R"({"support":{}})")), "unknown");
  EXPECT_EQ(sc::support_from_payload(parse_json("{}")), "");
  // Entries are trimmed before they are compared, so " a " and "a" merge. Empty and null entries
  // are dropped, and case still separates "a" from "A". The first occurrence sets the order.
  EXPECT_EQ(sc::dedupe(parse_json(R"([" a ", "a", "", null, "A"])")), strings({"a", "A"}));
  struct Safe {
    Json value;
    std::optional<std::string> want;
  };
  // Slashes alone do not make a path: "sim/cockpit/beacon" is kept. A leading slash or a drive
  // letter followed by a slash or backslash is replaced by a fixed marker, and "C:" on its own is
  // kept. false and blank text give no value, 7 becomes text, and 200 characters are cut to 160.
  const Safe safe[] = {{Json(false), std::nullopt},
                       {Json("  "), std::nullopt},
                       {Json(" sim/cockpit/beacon "), "sim/cockpit/beacon"},
                       {Json("L:A32NX_BEACON"), "L:A32NX_BEACON"},
                       {Json("/home/pilot/x"), "redacted_path_source"},
                       {Json("C:/Games/x"), "redacted_path_source"},
                       {Json("C:\\Games"), "redacted_path_source"},
                       {Json("C:"), "C:"},
                       {Json(7), "7"},
                       {Json(std::string(200, 'a')), std::string(160, 'a')}};
  for (const Safe& row : safe) EXPECT_EQ(sc::safe_source(row.value), row.want) << row.value;
  const Json data = parse_json(R"({"metadata":{"a":1},"disabled_checks":["x"]})");
  // An empty profile key is reported as "default", while the metadata and the disabled checks are
  // carried over from the data unchanged.
  const Json summary = sc::raw_profile_summary("", &data);
  EXPECT_EQ(compact_text(summary), R"({"profile_key":"default","metadata":{"a":1},"disabled_checks":["x"]})");
}

// Beyond ASCII, the drive-letter test and the length cut count code points, not bytes.
TEST(CapabilityMatrix, SafeSourceCountsCodePointsBeyondAscii) {
  // This letter takes two bytes in UTF-8, so the colon is at byte 2 but is the second character. A
  // test on bytes would not see a drive letter here.
  EXPECT_EQ(sc::safe_source(Json("\u00e9:/Games/x")), "redacted_path_source");
  // Two letters come before the slash and there is no colon, so the text is returned whole.
  EXPECT_EQ(sc::safe_source(Json("\u00e9\u00e9/x")), "\u00e9\u00e9/x");
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "\u00e9";
  // The limit of 160 characters, at two bytes each, gives 320 bytes. Cutting at 160 bytes would
  // keep only 80 of the letters.
  EXPECT_EQ(sc::safe_source(Json(long_text)), long_text.substr(0, 320));
  // The string_view overload trims in the same way as the Json one.
  EXPECT_EQ(sc::safe_source(std::string_view(" L:A32NX_BEACON ")), "L:A32NX_BEACON");
}

// Sets up a beacon in a chosen declared and earlier runtime state, applies one health row, and
// checks the complete result. The outcome depends on all three, which is why the table repeats a
// health row with a different earlier status.
TEST(CapabilityMatrix, SwitchHealthOverlayFollowsItsDecisionTable) {
  struct Row {
    const char* name;
    const char* declared;      // the beacon's declared status
    const char* prior_status;  // what the observation overlay left
    const char* row;
    const char* want_status;
    const char* want_confidence;
    // nullopt means that the field must be unset after the call, not that the check is skipped.
    // The same holds for want_source.
    std::optional<std::string> want_reason;
    std::optional<std::string> want_source;
    bool want_note;
  };
  // A health row without a source is not an observation: with state "on" and no source, an earlier
  // "available" stays and an earlier "missing" stays. Conflicting and stale rows override
  // "available" and drop the confidence to "none". A reason text can signal a conflict even when
  // support reads "supported". "unreliable" gives "degraded" with low confidence unless the sensor
  // was missing and has no source. A beacon declared unsupported ignores the row.
  const Row rows[] = {
      {"available", "supported", "missing", R"({"state":"on","support":"supported","confidence":"high","source":"generic"})",
       "available", "high", std::nullopt, "generic", false},
      {"partial declaration", "partial", "missing",
       R"({"state":"on","support":"supported","confidence":"high","source":"generic"})", "degraded", "high",
       "declared_partial_with_runtime_evidence", "generic", true},
      {"unknown state", "supported", "missing",
       R"({"state":"unknown","support":"supported","confidence":"high","source":"generic"})", "missing", "none",
       "runtime_switch_health_missing", std::nullopt, true},
      {"not observed, left available", "supported", "available",
       R"({"state":"on","support":"supported","confidence":"high"})", "available", "high", std::nullopt, std::nullopt,
       false},
      {"not observed, left missing", "supported", "missing", R"({"state":"on","support":"supported","confidence":"high"})",
       "missing", "none", std::nullopt, std::nullopt, true},
      {"conflict by reason", "supported", "available",
       R"({"state":"on","support":"supported","confidence":"high","reason":"Conflicting_sources","source":"a"})",
       "conflicted", "none", "runtime_switch_health_conflict", std::nullopt, true},
      {"stale", "supported", "available", R"({"support":"stale"})", "stale", "none", "runtime_switch_health_stale",
       std::nullopt, true},
      {"redacted path counts as a source", "supported", "missing",
       R"({"state":"off","support":"supported","confidence":"medium","selected_source":"C:\\x\\y"})", "available",
       "medium", std::nullopt, "redacted_path_source", false},
      {"unreliable, observed off", "supported", "missing",
       R"({"state":"off","support":"unreliable","confidence":"high","source":"generic"})", "degraded", "low",
       "runtime_switch_health_unreliable", "generic", true},
      {"unreliable without source, left missing", "supported", "missing", R"({"support":"unreliable"})", "missing",
       "none", "runtime_switch_health_unreliable", std::nullopt, true},
      {"unreliable without source, left available", "supported", "available", R"({"support":"unreliable"})",
       "degraded", "low", "runtime_switch_health_unreliable", std::nullopt, true},
      {"empty row, missing", "supported", "missing", "{}", "missing", "none", std::nullopt, std::nullopt, true},
      {"empty row, available", "supported", "available", "{}", "available", "none", std::nullopt, std::nullopt, false},
      {"declared unsupported", "unsupported", "not_applicable",
       R"({"state":"on","support":"conflicted","source":"generic"})", "not_applicable", "none", std::nullopt,
       std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SensorCapabilityMap sensors = sc::base_sensor_map("xplane");
    // A mutable reference into the map, so the fields set by hand below are the ones the overlay
    // reads and the checks look at afterwards.
    SensorCapability& beacon = *sc::find_sensor(sensors, "beacon");
    beacon.declared_status = row.declared;
    beacon.runtime_status = row.prior_status;
    // Notes from the base map are removed so that want_note tells only whether the overlay itself
    // added one.
    beacon.notes.clear();
    // The spaced name must still reach the beacon. The second entry must not displace it: if its
    // "stale" were applied, the first row would end as "stale" instead of "available".
    const Json health = Json::object({{" beacon_on ", parse_json(row.row)}, {"BEACON_ON", parse_json(R"({"support":"stale"})")}});
    sc::apply_runtime_switch_health(sensors, &health, true);
    EXPECT_EQ(beacon.runtime_status, row.want_status);
    EXPECT_EQ(beacon.runtime_confidence, row.want_confidence);
    EXPECT_EQ(beacon.limitation_reason, row.want_reason);
    EXPECT_EQ(beacon.selected_source, row.want_source);
    EXPECT_EQ(!beacon.notes.empty(), row.want_note);
    // Where a source was accepted, the reading is also marked as coming from switch health, with
    // age zero and fresh. Rows without a source skip these checks, because the overlay has no
    // reading of its own to date.
    if (row.want_source && std::string(row.want_status) != "missing") {
      EXPECT_EQ(beacon.source_kind, "runtime_switch_health");
      EXPECT_EQ(beacon.age_ms, 0.0);
      EXPECT_EQ(beacon.fresh, true);
    }
  }
  SensorCapabilityMap sensors = sc::base_sensor_map("xplane");
  const SensorCapabilityMap untouched = sensors;
  const Json conflict = parse_json(R"({"beacon_on":{"support":"conflicted"},"nav_lights_on":{"support":"stale"}})");
  // With the last argument false the overlay is switched off, and rows that would otherwise mark
  // sensors conflicted or stale leave the map equal to its copy.
  sc::apply_runtime_switch_health(sensors, &conflict, false);
  EXPECT_EQ(sensors, untouched);
  const Json text("beacon_on");
  // Health data that is not an object is treated like a null pointer: the call does nothing and
  // does not throw.
  sc::apply_runtime_switch_health(sensors, &text, true);
  sc::apply_runtime_switch_health(sensors, nullptr, true);
  EXPECT_EQ(sensors, untouched);
  // Both rows land on transponder_mode, which the X-Plane map declares partial. The first row
  // alone would already give "degraded", so the status proves little. Source "b" and the
  // unreliable reason show that the second row was applied over the first.
  const Json transponder = parse_json(
      R"({"transponder_mode":{"state":"on","support":"supported","confidence":"high","source":"a"},
          "transponder_ta_ra":{"state":"on","support":"unreliable","confidence":"high","source":"b"}})");
  sc::apply_runtime_switch_health(sensors, &transponder, true);
  const SensorCapability& mode = *sc::find_sensor(sensors, "transponder_mode");
  EXPECT_EQ(mode.runtime_status, "degraded");
  EXPECT_EQ(mode.selected_source, "b");
  EXPECT_EQ(mode.limitation_reason, "runtime_switch_health_unreliable");
}

TEST(CapabilityMatrix, SopDependenciesAndConfidence) {
  // Starts from a map in which every sensor is supported with high confidence, then weakens only
  // the sensors named. A result below "capable" is therefore caused by the listed overrides alone.
  // The names must exist, since find_sensor's result is dereferenced.
  const auto with = [](std::initializer_list<std::tuple<const char*, const char*, const char*>> declared) {
    SensorCapabilityMap sensors = sc::base_sensor_map("unknown");
    for (SensorCapability& sensor : sensors) {
      sensor.status = "supported";
      sensor.confidence = "high";
    }
    for (const auto& [key, status, confidence] : declared) {
      sc::find_sensor(sensors, key)->status = status;
      sc::find_sensor(sensors, key)->confidence = confidence;
    }
    return sensors;
  };
  // Returns a copy of the entry, because the list being searched is a temporary that lives only as
  // long as the loop. An unknown check name throws, so a typing error cannot pass as a result.
  const auto dependency = [](const SensorCapabilityMap& sensors, std::string_view check) {
    for (SopDependencyCapability& item : sc::build_sop_dependencies(sensors)) {
      if (item.check_key == check) return item;
    }
    throw std::runtime_error("no check");
  };
  // With no sensor records at all, every check is unknown and lists its complete set of required
  // sensors as missing.
  for (const SopDependencyCapability& item : sc::build_sop_dependencies(SensorCapabilityMap{})) {
    EXPECT_EQ(item.status, "unknown");
    EXPECT_EQ(item.missing_sensors, item.required_sensors);
    EXPECT_EQ(item.warnings, strings({"required_sensor_missing_or_unknown"}));
  }
  for (const SopDependencyCapability& item : sc::build_sop_dependencies(with({}))) {
    EXPECT_EQ(item.status, "capable") << item.check_key;
    EXPECT_TRUE(item.warnings.empty());
  }
  // A single unknown sensor lowers this check to "partial" without blocking it, and no warning is
  // raised.
  const SopDependencyCapability gear = dependency(with({{"radio_altitude", "unknown", "unknown"}}), "gear_down_approach");
  EXPECT_EQ(gear.status, "partial");
  EXPECT_TRUE(gear.warnings.empty());
  // An unsupported beacon blocks the check outright, even though the engine sensors are fine, and
  // is reported as the missing sensor.
  const SopDependencyCapability beacon = dependency(with({{"beacon", "unsupported", "high"}}), "beacon_before_engine_start");
  EXPECT_EQ(beacon.status, "blocked");
  EXPECT_EQ(beacon.missing_sensors, strings({"beacon"}));
  // One unsupported sensor among unknown ones is enough for "blocked" instead of "unknown". The
  // missing list still names all three, in the order the check requires them.
  const SopDependencyCapability engines =
      dependency(with({{"beacon", "unknown", "unknown"}, {"engines_running", "unsupported", "low"},
                       {"engine_state", "unknown", "unknown"}}),
                 "beacon_before_engine_start");
  EXPECT_EQ(engines.status, "blocked");
  EXPECT_EQ(engines.missing_sensors, strings({"beacon", "engines_running", "engine_state"}));
  // Both engine sensors are weak, yet only engines_running is listed. The better of the two,
  // "partial" against "unreliable", is the one reported, under unreliable_sensors.
  const SopDependencyCapability mixed =
      dependency(with({{"engines_running", "partial", "low"}, {"engine_state", "unreliable", "low"}}),
                 "engine_shutdown_beacon");
  EXPECT_EQ(mixed.status, "partial");
  EXPECT_EQ(mixed.unreliable_sensors, strings({"engines_running"}));
  EXPECT_EQ(mixed.warnings, strings({"required_sensor_partial_or_unreliable"}));
  // Confidence plays no part in this result: a supported sensor with confidence "none" still makes
  // the check capable.
  EXPECT_EQ(dependency(with({{"seatbelt_sign", "supported", "none"}}), "seatbelt_sign").status, "capable");
  // Only the checks asked for, in the registry's order.
  const sc::Keys asked{"seatbelt_sign", "beacon_on_while_moving"};
  const SopDependencyMap some = sc::build_sop_dependencies(with({}), &asked);
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some[0].check_key, "beacon_on_while_moving");
  EXPECT_EQ(some[1].check_key, "seatbelt_sign");

  SensorCapabilityMap sensors = with({});
  sc::attach_required_for(sensors);
  // The second call is intentional: attaching again must not list a check twice. Without that, the
  // counts below would double.
  sc::attach_required_for(sensors);
  EXPECT_EQ(sc::find_sensor(sensors, "engines_running")->required_for,
            strings({"beacon_before_engine_start", "engine_shutdown_beacon"}));
  EXPECT_EQ(sc::find_sensor(sensors, "ground_speed")->required_for.size(), 10u);

  SensorCapabilityMap eight = with({});
  // Weakens exactly eight sensors, four unknown and four unreliable. Together with two warnings
  // this still rates "medium"; the ninth weak sensor set further down tips it to "low".
  for (std::size_t i = 0; i < 8; ++i) eight[i].status = i % 2 == 0 ? "unknown" : "unreliable";
  const std::vector<std::string> two{"a", "b"};
  const std::vector<std::string> three_equal{"a", "a", "a"};
  EXPECT_EQ(sc::matrix_confidence("zibo", "xplane", eight, two), "medium");
  // Three warnings lower the result to "low" even though their text is identical, so entries are
  // counted as they stand, repeats included.
  EXPECT_EQ(sc::matrix_confidence("zibo", "xplane", eight, three_equal), "low");
  eight[8].status = "unknown";
  EXPECT_EQ(sc::matrix_confidence("zibo", "xplane", eight, two), "low");
  // With every sensor supported and no warnings, an unknown simulator, an empty profile or the
  // fslabs_a321 profile is each enough for "low".
  EXPECT_EQ(sc::matrix_confidence("zibo", "unknown", with({}), {}), "low");
  EXPECT_EQ(sc::matrix_confidence("", "xplane", with({}), {}), "low");
  EXPECT_EQ(sc::matrix_confidence("fslabs_a321", "msfs", with({}), {}), "low");
}

// The summary and lookup functions accept a typed matrix or its mapping form. The test checks that
// both give the same answer and that the mapping form copes with malformed content.
TEST(CapabilityMatrix, SummaryAndLookupOfRecordsAndMappings) {
  const AircraftCapabilityMatrix matrix = build_with("pmdg737", std::nullopt);
  Json document = matrix.to_dict();
  const Json summary = summarize_capability_matrix(matrix);
  EXPECT_EQ(summary, summarize_capability_matrix(document));
  // The five counts must add up to 61, so that each sensor falls under exactly one status.
  std::int64_t total = 0;
  for (const char* key : {"supported_count", "partial_count", "unreliable_count", "unsupported_count", "unknown_count"}) {
    total += summary[key].get<std::int64_t>();
  }
  EXPECT_EQ(total, 61);
  EXPECT_EQ(test::keys_of(summary),
            (std::vector<std::string>{"schema_version", "simulator", "profile", "aircraft_family",
                                      "capability_confidence", "supported_count", "partial_count", "unreliable_count",
                                      "unsupported_count", "unknown_count", "warnings"}));
  // " Supported " and "PARTIAL" are normalised and counted. "degraded" is not a declared status
  // and "d" is not an object, so both count as unknown, giving 2. Empty strings take their
  // defaults, the absent simulator and family become "unknown", and warnings given as text become
  // an empty list.
  EXPECT_EQ(compact_text(summarize_capability_matrix(parse_json(
                R"({"schema_version":"","profile":"","capability_confidence":"","warnings":"abc",
                    "sensors":{"a":{"status":" Supported "},"b":{"status":"PARTIAL"},"c":{"status":"degraded"},"d":"x"}})"))),
            R"({"schema_version":"flyvane_v2.sensor_capabilities.v1","simulator":"unknown","profile":"default",)"
            R"("aircraft_family":"unknown","capability_confidence":"unknown","supported_count":1,"partial_count":1,)"
            R"("unreliable_count":0,"unsupported_count":0,"unknown_count":2,"warnings":[]})");
  // Sensors given as an array are not counted at all, not even as unknown. Of the eleven warnings
  // only the first eight are kept, and their type is left alone.
  const Json listed_sensors = summarize_capability_matrix(parse_json(R"({"sensors":[1],"warnings":[1,2,3,4,5,6,7,8,9,10,11]})"));
  EXPECT_EQ(listed_sensors["unknown_count"], 0);
  EXPECT_EQ(compact_text(listed_sensors["warnings"]), "[1,2,3,4,5,6,7,8]");

  // The window's failed-safe form: an altered mapping.
  document["capability_confidence"] = "unknown";
  document["warnings"].push_back("runtime_error: boom");
  document["source"] = CAPABILITY_MATRIX_FAILED_SAFE;
  // The confidence is read from the mapping as it stands and is not worked out again from the
  // sensors, so a caller's change shows up in the summary.
  EXPECT_EQ(summarize_capability_matrix(document)["capability_confidence"], "unknown");

  // Lookup trims the key and ignores its case. The returned pointer refers into the matrix and is
  // null for a null key or an unregistered name.
  EXPECT_EQ(capability_for_sensor(matrix, Json(" Beacon "))->key, "beacon");
  EXPECT_EQ(capability_for_sensor(matrix, Json()), nullptr);
  EXPECT_EQ(capability_for_sensor(matrix, Json("warp_drive")), nullptr);
  EXPECT_EQ((*capability_for_sensor(document, Json("BEACON")))["key"], "beacon");
  // The mapping form also returns null when sensors is not an object, so callers have to check the
  // pointer for either form.
  EXPECT_EQ(capability_for_sensor(parse_json(R"({"sensors":[]})"), Json("beacon")), nullptr);

  const Json original = matrix.to_dict();
  // Edits a second mapping, including a nested notes list, to show that to_dict hands out
  // independent data. Neither the matrix nor a later build may see these changes.
  Json changed = matrix.to_dict();
  changed["warnings"].push_back("x");
  changed["sensors"]["beacon"]["notes"].push_back("y");
  EXPECT_EQ(matrix.to_dict(), original);
  EXPECT_EQ(matrix, build_with("pmdg737", std::nullopt));
  // Pins the number of keys in a sensor's mapping; adding or removing a field of
  // SensorCapability's output means updating it.
  EXPECT_EQ(test::keys_of(document["sensors"]["beacon"]).size(), 25u);
  EXPECT_EQ(test::keys_of(document["sop_dependencies"]["touchdown_evidence"]),
            (std::vector<std::string>{"check_key", "status", "required_sensors", "missing_sensors",
                                      "unreliable_sensors", "warnings"}));
}

// Runs the audit twice: on the real registry, where the fault lists must be empty, and on altered
// tables, where each kind of fault is planted. The second half proves that an empty list comes
// from a check that can fail.
TEST(CapabilityRegistryAudit, ReportsCountsAndSeededFaults) {
  const Json report = audit_capability_registry();
  EXPECT_EQ(report, audit_capability_registry());
  EXPECT_EQ(report["schema"], SENSOR_CAPABILITY_PARITY_SCHEMA);
  // These totals are fixed on purpose, so adding a field, profile or sensor requires a matching
  // edit here.
  EXPECT_EQ(report["telemetry_field_count"], 217);
  EXPECT_EQ(report["canonical_profile_count"], 28);
  EXPECT_EQ(report["capability_key_count"], 61);
  EXPECT_EQ(report["grouped_normalized_field_count"], 80);
  for (const char* key : {"invalid_capability_keys", "invalid_normalized_fields", "missing_group_mappings",
                          "invalid_dependency_keys", "invalid_declared_statuses", "invalid_runtime_statuses",
                          "invalid_applicable_indices", "invalid_profile_scopes"}) {
    EXPECT_EQ(report[key], Json::array()) << key;
  }
  // The three loader profiles without a registry entry are audited as "unknown" matrices,
  // where nothing is declared partial or supported.
  EXPECT_EQ(report["missing_source_scopes"], Json::array());

  // A local copy of the tables, so the planted faults do not reach the shared registry or other
  // tests.
  sc::AuditTables tables = sc::registry_audit_tables();
  // This row plants two faults, an unregistered sensor key and an unknown field. The next row
  // repeats the field under the valid key flaps, so the report must list "warp_factor" once and
  // must not flag flaps as a key.
  tables.normalized_fields.push_back({"warp_drive", {"warp_factor"}});
  tables.normalized_fields.push_back({"flaps", {"warp_factor"}});
  // Taking out the row for fuel leaves a registered sensor without a field group, which the audit
  // has to report.
  std::erase_if(tables.normalized_fields, [](const auto& row) { return row.first == "fuel"; });
  tables.dependency_keys.push_back({"a", {"hyperspace"}});
  // The same bad key under a second check; the report is expected to name it only once.
  tables.dependency_keys.push_back({"b", {"hyperspace"}});
  // Replaces the builder the audit calls for each profile. It ignores the simulator and starts
  // from the default matrix, whose scopes are empty. Positions 0 to 3 are position, altitude_msl,
  // altitude_agl and radio_altitude, as the expected report lines show.
  tables.build = [](std::string_view profile, std::string_view) {
    AircraftCapabilityMatrix matrix = build_capability_matrix();
    matrix.sensors[0].declared_status = "unreliable";
    matrix.sensors[0].runtime_status = "gone";
    // Claims support while the record has no simulator or profile scope to back it, which is what
    // missing_source_scopes lists.
    matrix.sensors[1].status = "supported";
    matrix.sensors[1].declared_status = "supported";
    matrix.sensors[2].applicable_indices = {1, 5, 0};
    // "fbw" is an alias, not a registered profile key, so it is not accepted as a scope even
    // though it resolves to one.
    matrix.sensors[3].profile_scope = {"fbw"};
    // Leaves the other profiles without sensors, so each planted fault is reported once, under
    // zibo, instead of once per profile.
    if (profile != "zibo") matrix.sensors.clear();
    return matrix;
  };
  const Json seeded = sc::audit_registry(tables);
  EXPECT_EQ(compact_text(seeded["invalid_capability_keys"]), R"(["warp_drive"])");
  EXPECT_EQ(compact_text(seeded["invalid_normalized_fields"]), R"(["warp_factor"])");
  EXPECT_EQ(compact_text(seeded["missing_group_mappings"]), R"(["fuel"])");
  EXPECT_EQ(compact_text(seeded["invalid_dependency_keys"]), R"(["hyperspace"])");
  // Entries read profile, sensor, then the offending value. The source scope and index lists below
  // stop at the sensor, so altitude_agl appears once although it was given three indices.
  EXPECT_EQ(compact_text(seeded["invalid_declared_statuses"]), R"(["zibo:position:unreliable"])");
  EXPECT_EQ(compact_text(seeded["invalid_runtime_statuses"]), R"(["zibo:position:gone"])");
  EXPECT_EQ(compact_text(seeded["missing_source_scopes"]), R"(["zibo:altitude_msl"])");
  EXPECT_EQ(compact_text(seeded["invalid_applicable_indices"]), R"(["zibo:altitude_agl"])");
  EXPECT_EQ(compact_text(seeded["invalid_profile_scopes"]), R"(["zibo:radio_altitude:fbw"])");
}

}  // namespace
}  // namespace flyvane_v2::core
