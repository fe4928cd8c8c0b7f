// The capability matrix build: the simulator's base sensor map, the layered stages, the
// build warnings, the SOP dependencies and the matrix confidence.
#include <algorithm>
#include <string>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"

namespace flyvane_v2::core {

namespace sensor_capabilities {

namespace {

// One declaration shared by a group of sensors. The text members are views, so whatever they point
// at must outlive the row; the tables below use string literals.
struct BaseRow {
  Keys keys;
  std::string_view status;
  std::string_view confidence;
  std::string_view source;
  std::string_view note;  // empty: none
};

// Keys named in no row keep what make_base_sensor_map gave them before the simulator's rows. The
// rows are applied from top to bottom, so order matters if a key is ever listed in two of them,
// including through one of the registry's key groups.
std::vector<BaseRow> xplane_rows(const CapabilityRegistry& r) {
  return {
      {r.core_keys, "supported", "high", "xplane_rref_generic", ""},
      {r.config_keys, "supported", "medium", "xplane_generic_datarefs", ""},
      {{"beacon", "landing_lights", "taxi_lights", "strobe_lights", "nav_lights"}, "partial", "medium",
       "xplane_generic_switches", ""},
      {{"seatbelt_sign", "no_smoking_sign", "transponder_mode"}, "partial", "low",
       "xplane_profile_or_generic_switches", "Profile-specific custom datarefs may be required."},
      {{"ped_sign"}, "unknown", "unknown", "not_confirmed", ""},
      {r.nav_approach_keys, "partial", "medium", "xplane_navigation_or_session_context", ""},
      {{"autopilot", "autopilot_master", "autopilot_channels", "flight_directors", "autothrottle", "track",
        "true_track", "sim_paused", "anti_ice", "engine_anti_ice", "wing_anti_ice", "probe_heat", "engine_arrays",
        "engine_n1", "engine_n2", "engine_egt", "engine_fuel_flow", "engine_starter"},
       "supported", "high", "xplane_rref_generic", ""},
      {{"reversers"}, "partial", "medium", "xplane_generic_datarefs_aircraft_applicability_required",
       "Engine presence alone does not prove reverser applicability."},
      {{"magnetic_track"}, "unknown", "unknown", "no_proven_xplane_magnetic_track_source", ""},
      {{"slew_mode"}, "unsupported", "high", "no_xplane_slew_source", ""},
  };
}

// Differs from the X-Plane table in more than its source names: slew_mode is supported here,
// autopilot_channels is unsupported, and the sign and transponder switches are unreliable rather
// than partial or unknown. A change to one simulator's coverage should therefore not be copied
// blindly to the other.
std::vector<BaseRow> msfs_rows(const CapabilityRegistry& r) {
  return {
      {r.core_keys, "supported", "high", "msfs_udp_simconnect_payload", ""},
      {{"gear", "flaps", "spoilers", "parking_brake", "engines_running", "engine_state", "oil_temperature", "fuel"},
       "supported", "medium", "msfs_generic_simvars", ""},
      {{"beacon", "landing_lights", "taxi_lights", "strobe_lights", "nav_lights"}, "partial", "low",
       "msfs_generic_or_overlay_switches", "MSFS switch support is profile/LVAR dependent."},
      {{"seatbelt_sign", "no_smoking_sign", "ped_sign", "transponder_mode"}, "unreliable", "low",
       "msfs_profile_or_lvar_switches", "MSFS signs and transponder switches require profile-specific confirmation."},
      {r.nav_approach_keys, "partial", "medium", "msfs_navigation_or_session_context", ""},
      {{"autopilot", "autopilot_master", "flight_directors", "autothrottle", "track", "true_track", "sim_paused",
        "slew_mode", "anti_ice", "engine_anti_ice", "wing_anti_ice", "probe_heat", "engine_arrays", "engine_n1",
        "engine_n2", "engine_egt", "engine_fuel_flow", "engine_starter"},
       "supported", "high", "msfs_udp_simconnect_payload", ""},
      {{"reversers"}, "partial", "medium", "msfs_generic_simvars_aircraft_applicability_required",
       "Engine presence alone does not prove reverser applicability."},
      {{"autopilot_channels"}, "unsupported", "high", "no_generic_msfs_ap_channel_source", ""},
      {{"magnetic_track"}, "unknown", "unknown", "no_proven_msfs_magnetic_track_source", ""},
  };
}

// The base rows of both simulators, built once.
const std::vector<BaseRow>& base_rows(std::string_view simulator) {
  // Function-local statics are initialised on first use, once, even with several threads calling.
  // The returned reference stays valid for the life of the program, and an unrecognised simulator
  // gets the empty list.
  static const std::vector<BaseRow> xplane = xplane_rows(registry());
  static const std::vector<BaseRow> msfs = msfs_rows(registry());
  static const std::vector<BaseRow> none;
  if (simulator == "xplane") return xplane;
  if (simulator == "msfs") return msfs;
  return none;
}

void apply_row(SensorCapabilityMap& sensors, const BaseRow& row) {
  // A row without a note passes no notes list at all, rather than a list holding one empty string.
  if (row.note.empty()) {
    apply_many(sensors, row.keys, row.status, row.confidence, row.source);
    return;
  }
  const std::vector<std::string> notes{std::string(row.note)};
  apply_many(sensors, row.keys, row.status, row.confidence, row.source, &notes);
}

// Tells whether the profile says nothing about a specific aircraft; an empty key counts as that.
// The answer both raises a build warning and forces the matrix confidence to low.
bool default_or_base(std::string_view profile) {
  return profile.empty() || profile == "base_airliner" || profile == "base_ga" || profile == "base_turboprop" ||
         profile == "default";
}

}  // namespace

namespace {

// Creates one entry per registry sensor in SENSOR_KEYS order, then layers the declarations on top.
// Every sensor exists before the first row is applied, so the rows only have to find entries.
SensorCapabilityMap make_base_sensor_map(std::string_view simulator) {
  const CapabilityRegistry& r = registry();
  SensorCapabilityMap sensors;
  sensors.reserve(r.sensors.size());
  for (const SensorInfo& info : r.sensors) {
    SensorCapability& sensor = sensors.emplace_back();
    sensor.key = info.key;
    sensor.source = "capability_default";
    // A sensor without a normalized fields entry keeps an empty list here, so the difference
    // between an absent entry and an empty one is not carried into the map.
    if (info.normalized_fields) {
      sensor.normalized_fields.assign(info.normalized_fields->begin(), info.normalized_fields->end());
    }
  }
  // Applied before the simulator's rows, so a row that names one of these keys is applied on top
  // of it. This row holds for an unknown simulator too.
  apply_row(sensors, BaseRow{r.missing_unsupported_keys, "unsupported", "low", "not_in_client_payload",
                             "Listed as currently missing/unsupported in client telemetry."});
  for (const BaseRow& row : base_rows(simulator)) apply_row(sensors, row);
  const bool known = simulator == "msfs" || simulator == "xplane";
  // The scope is set last and for every sensor alike, including those whose status is unsupported
  // or unknown. With an unknown simulator it stays empty.
  for (SensorCapability& sensor : sensors) {
    sensor.simulator_scope.clear();
    if (known) sensor.simulator_scope.emplace_back(simulator);
  }
  return sensors;
}

}  // namespace

SensorCapabilityMap base_sensor_map(std::string_view simulator) {
  // Each simulator's declarations are made once: every build starts from a copy.
  static const SensorCapabilityMap xplane = make_base_sensor_map("xplane");
  static const SensorCapabilityMap msfs = make_base_sensor_map("msfs");
  // Any name other than the two known simulators gets this map, where only the missing/unsupported
  // row has been applied.
  static const SensorCapabilityMap unknown = make_base_sensor_map("unknown");
  if (simulator == "xplane") return xplane;
  if (simulator == "msfs") return msfs;
  return unknown;
}

// A check needs every one of its groups, while within a group one supported sensor is enough. The
// groups are graded one by one from status and confidence, and the results are then folded into a
// single status, so the sensors must already carry their final declared values.
SopDependencyMap build_sop_dependencies(const SensorCapabilityMap& sensors, const Keys* checks) {
  SopDependencyMap out;
  for (const SopDependencyRow& row : registry().sop_dependencies) {
    if (checks != nullptr && !listed(*checks, row.check_key)) continue;
    std::vector<std::string> missing;
    std::vector<std::string> unreliable;
    bool partial = false;
    std::size_t unknown_groups = 0;
    for (const Keys& group : row.groups) {
      // A key that is not in the map reads as unknown, so a map with fewer sensors lowers the
      // result instead of failing.
      const auto status_of = [&sensors](std::string_view key) -> std::string_view {
        const SensorCapability* sensor = find_sensor(sensors, key);
        return sensor != nullptr ? std::string_view(sensor->status) : std::string_view("unknown");
      };
      const auto confidence_of = [&sensors](std::string_view key) -> std::string_view {
        const SensorCapability* sensor = find_sensor(sensors, key);
        return sensor != nullptr ? std::string_view(sensor->confidence) : std::string_view("unknown");
      };
      const auto any_status = [&](std::string_view wanted) {
        return std::any_of(group.begin(), group.end(), [&](std::string_view key) { return status_of(key) == wanted; });
      };
      if (any_status("supported")) {
        // Confidence is tested over the whole group and not just its supported member. A group
        // with one supported sensor of high confidence and another of low confidence therefore
        // makes the check partial, although no key is added to the unreliable list.
        if (std::any_of(group.begin(), group.end(), [&](std::string_view key) {
              return confidence_of(key) == "low" || confidence_of(key) == "unknown";
            })) {
          partial = true;
        }
      } else if (any_status("partial") || any_status("unreliable")) {
        // Partial is preferred over unreliable, and only keys with the chosen status are listed.
        // For a group with one partial and one unreliable sensor, just the partial one is
        // reported.
        const std::string_view wanted = any_status("partial") ? "partial" : "unreliable";
        partial = true;
        for (std::string_view key : group) {
          if (status_of(key) == wanted) unreliable.emplace_back(key);
        }
      } else {
        // No member of the group is usable, so all its keys are reported as missing, the
        // unsupported and the unknown alike. Only a group made up entirely of unknown sensors
        // counts towards the "unknown" verdict.
        for (std::string_view key : group) missing.emplace_back(key);
        if (std::all_of(group.begin(), group.end(), [&](std::string_view key) { return status_of(key) == "unknown"; })) {
          ++unknown_groups;
        }
      }
    }
    SopDependencyCapability& dependency = out.emplace_back();
    dependency.check_key = row.check_key;
    if (!missing.empty()) {
      // The check is unknown only when every group is. With two groups, one entirely unknown and
      // one supported, unknown_groups is 1 against 2 and the check is blocked.
      dependency.status = unknown_groups == row.groups.size() ? "unknown" : "blocked";
    } else {
      // The flag is needed beside the list because a supported group with weak confidence sets it
      // without naming a key.
      dependency.status = partial || !unreliable.empty() ? "partial" : "capable";
    }
    dependency.required_sensors.assign(row.required_sensors.begin(), row.required_sensors.end());
    // A key can occur in more than one group of the same check, so the lists are reduced to one
    // mention each.
    dependency.missing_sensors = dedupe(missing);
    dependency.unreliable_sensors = dedupe(unreliable);
    // Both warnings can appear together: a blocked check may also have a group that is only
    // partial or unreliable.
    if (!missing.empty()) dependency.warnings.emplace_back("required_sensor_missing_or_unknown");
    if (!unreliable.empty()) dependency.warnings.emplace_back("required_sensor_partial_or_unreliable");
  }
  return out;
}

// Writes the reverse of the dependency table onto the sensors. Walking the table in order gives
// each list its order, and the search before adding means a second call on the same map adds
// nothing.
void attach_required_for(SensorCapabilityMap& sensors) {
  // A check's required sensors are the registry's, whatever their status.
  for (const SopDependencyRow& row : registry().sop_dependencies) {
    for (std::string_view key : row.required_sensors) {
      SensorCapability* sensor = find_sensor(sensors, key);
      // A required key that the map does not hold is skipped, so a reduced map is accepted.
      if (sensor == nullptr) continue;
      if (std::find(sensor->required_for.begin(), sensor->required_for.end(), row.check_key) ==
          sensor->required_for.end()) {
        sensor->required_for.emplace_back(row.check_key);
      }
    }
  }
}

// Returns only "low" or "medium". An unknown simulator, a default or base profile and the listed
// profiles are low whatever their sensors say; only the remaining profiles are judged by their
// weak sensors and warnings.
std::string matrix_confidence(std::string_view profile, std::string_view simulator,
                              const SensorCapabilityMap& sensors, const std::vector<std::string>& warnings) {
  if (simulator == "unknown" || default_or_base(profile)) return "low";
  for (std::string_view low : {"felis742", "c750", "md82", "md83", "toliss_a339", "a2a_pa24", "atr76", "inibuilds",
                               "fslabs_a321"}) {
    if (profile == low) return "low";
  }
  const auto weak = std::count_if(sensors.begin(), sensors.end(), [](const SensorCapability& sensor) {
    return sensor.status == "unreliable" || sensor.status == "unknown";
  });
  // Both limits are exclusive: 8 weak sensors with 2 warnings still give medium, while a ninth
  // weak sensor or a third warning gives low. Partial and unsupported sensors do not count as
  // weak.
  if (weak > 8 || warnings.size() > 2) return "low";
  return "medium";
}

}  // namespace sensor_capabilities

// Without a part the full matrix is built, and without a cache the declared side is made afresh
// and moved into the result.
AircraftCapabilityMatrix build_capability_matrix(const CapabilityMatrixInputs& inputs) {
  return sensor_capabilities::build_matrix(inputs, nullptr);
}

AircraftCapabilityMatrix build_capability_matrix(const CapabilityMatrixInputs& inputs,
                                                 CapabilityDeclarationCache& declarations) {
  return sensor_capabilities::build_matrix(inputs, nullptr, &declarations);
}

// The part is passed twice: build_matrix uses it to limit what is copied and graded, and
// matrix_document to limit what is written.
Json build_capability_matrix_part(const CapabilityMatrixInputs& inputs, const CapabilityMatrixPart& part) {
  return sensor_capabilities::matrix_document(sensor_capabilities::build_matrix(inputs, &part), &part);
}

Json build_capability_matrix_part(const CapabilityMatrixInputs& inputs, const CapabilityMatrixPart& part,
                                  CapabilityDeclarationCache& declarations) {
  return sensor_capabilities::matrix_document(sensor_capabilities::build_matrix(inputs, &part, &declarations), &part);
}

namespace {

// Enough for the window's few builds per tick (the per-point summary, the beacon evidence's
// part, the diagnostics' build with profile data) to keep theirs.
constexpr std::size_t kKeptDeclarations = 4;

// Absent data matches only absent data, so a pointer to a JSON null is a different case from no
// pointer. Otherwise the values are compared by content, and a caller may pass a new but equal
// object and still hit the cache.
bool same_profile_data(const std::optional<Json>& kept, const Json* given) {
  return given == nullptr ? !kept.has_value() : kept.has_value() && *kept == *given;
}

}  // namespace

// Defined here, where DeclaredCapabilities is a complete type, because destroying the kept entries
// needs its full definition.
CapabilityDeclarationCache::CapabilityDeclarationCache() = default;
CapabilityDeclarationCache::~CapabilityDeclarationCache() = default;

// A small cache with the most recently used entry first, matched on profile, simulator and profile
// data. The reference stays valid while its entry is kept: reordering moves only the owning
// pointers, but later misses can push the entry out and destroy it. Lookups change kept_ without a
// lock, so a cache must not be used from two threads at once.
const sensor_capabilities::DeclaredCapabilities& CapabilityDeclarationCache::declarations(std::string_view profile,
                                                                                          std::string_view simulator,
                                                                                          const Json* profile_data) {
  const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const auto& entry) {
    return entry->profile == profile && entry->simulator == simulator && same_profile_data(entry->profile_data, profile_data);
  });
  if (found != kept_.end()) {
    // Moves the hit to the front and shifts the entries before it back by one: A, B, C with a hit
    // on C becomes C, A, B. The last place then always holds the entry unused for longest.
    std::rotate(kept_.begin(), found, found + 1);
    return *kept_.front();
  }
  // The last entry is dropped before the new one goes in, so the list never exceeds
  // kKeptDeclarations.
  if (kept_.size() >= kKeptDeclarations) kept_.pop_back();
  kept_.insert(kept_.begin(), std::make_unique<sensor_capabilities::DeclaredCapabilities>(
                                  sensor_capabilities::declare_capabilities(profile, simulator, profile_data)));
  return *kept_.front();
}

namespace sensor_capabilities {

// Expects a profile and simulator that are already normalised, as build_matrix passes them,
// because both are compared as exact text. The result depends on nothing from the runtime sample,
// which is what lets the cache reuse it between builds.
DeclaredCapabilities declare_capabilities(std::string_view profile_key, std::string_view simulator_key,
                                          const Json* profile_data) {
  const std::string profile(profile_key);
  const std::string simulator(simulator_key);
  const ProfileRow* registered = registry().profile(profile);
  DeclaredCapabilities out;
  out.profile = profile;
  out.simulator = simulator;
  // An own copy, so that the cache can compare later requests with it after the caller's object
  // has changed or gone.
  if (profile_data != nullptr) out.profile_data = *profile_data;
  out.sensors = base_sensor_map(simulator);
  std::vector<std::string> warnings;
  out.raw_profile = raw_profile_summary(profile, profile_data);
  apply_profile_overlay(out.sensors, profile, warnings);
  apply_profile_data_overlay(out.sensors, profile, profile_data, warnings);

  // The two profile warnings exclude each other: a default or base profile gets only the first,
  // even when it is also missing from the registry.
  if (default_or_base(profile)) {
    warnings.emplace_back("capability_profile_default_or_base");
  } else if (registered == nullptr) {
    warnings.emplace_back("capability_profile_not_in_registry");
  }
  if (simulator == "unknown") warnings.emplace_back("capability_simulator_unknown");
  if (profile == "felis742") warnings.emplace_back("felis742_scaffold_only_custom_datarefs_unconfirmed");
  if (profile == "c750" || profile == "toliss_a339") {
    warnings.push_back(profile + "_verified_generic_only_custom_datarefs_unconfirmed");
  }
  if (profile == "md82" || profile == "md83") warnings.push_back(profile + "_verified_generic_only_vendor_lvars_unconfirmed");
  if (profile == "inibuilds_a359") warnings.emplace_back("inibuilds_a359_transponder_unsupported_until_confirmed");

  // Has to follow both overlays, since it reads the status and confidence they may have changed.
  out.sop_dependencies = build_sop_dependencies(out.sensors);
  attach_required_for(out.sensors);
  // Runs once every warning has been added but before they are deduplicated, so a warning raised
  // twice counts twice towards the limit of two.
  out.capability_confidence = matrix_confidence(profile, simulator, out.sensors, warnings);
  out.warnings = dedupe(warnings);
  // Empty profile data counts as none for the source label, although it was still handed to the
  // overlay and is kept as part of the cache key.
  const bool with_profile_data = profile_data != nullptr && pyjson::truthy(*profile_data);
  out.source = with_profile_data ? "static_registry_with_optional_profile_data" : "static_registry";
  return out;
}

// Settles profile, simulator and family first, then obtains the declared side for them, copies or
// moves it into the matrix, and finally grades that matrix against the runtime sample. The runtime
// stages work on the matrix's own sensors, so cached declarations are never altered.
AircraftCapabilityMatrix build_matrix(const CapabilityMatrixInputs& inputs, const CapabilityMatrixPart* part,
                                      CapabilityDeclarationCache* declarations) {
  const CapabilityRegistry& r = registry();
  // Read in place (mapping_text reads only a mapping): the window's identity has some forty members,
  // of which only CAPABILITY_IDENTITY_MEMBERS are read (kept answers are matched on them).
  const Json* identity = inputs.identity;
  // The first non-empty source wins: the explicit key, then the identity's candidate, then the
  // name in the profile data. An explicit key of only spaces is stripped to nothing and falls
  // through like an absent one.
  std::string chosen = stripped_text(inputs.profile_key ? Json(*inputs.profile_key) : Json());
  if (chosen.empty()) chosen = mapping_text(identity, "profile_candidate");
  if (chosen.empty()) chosen = mapping_text(inputs.profile_data, "name");
  const std::string profile = normalize_profile_key(Json(chosen));
  const ProfileRow* registered = r.profile(profile);

  // The profile has to be settled before this, because its registry row is the last source for the
  // simulator.
  std::string hint = stripped_text(inputs.simulator ? Json(*inputs.simulator) : Json());
  if (hint.empty()) hint = mapping_text(identity, "simulator");
  if (hint.empty()) hint = metadata_text(inputs.profile_data, "simulator");
  if (hint.empty() && registered != nullptr) hint = registered->simulator;
  std::string simulator = normalize_simulator(Json(hint));
  // A second fallback for a hint that was present but not recognised. The earlier one applies only
  // to an empty hint, so without this an unusable hint would hide the simulator the registry knows
  // for the profile.
  if (simulator == "unknown" && registered != nullptr) simulator = registered->simulator;

  // The order differs from that of the profile and simulator: here the profile data comes before
  // the identity. The family is only reported in the matrix and plays no part in the declarations.
  std::string family = metadata_text(inputs.profile_data, "aircraft_family");
  if (family.empty()) family = mapping_text(identity, "aircraft_family");
  if (family.empty() && registered != nullptr) family = registered->family;
  family = text::to_lower(text::strip(family));
  if (family.empty()) family = "unknown";

  // Owns the declarations when no cache is given and must outlive the reference below, which then
  // points into it. With a cache it stays empty, and that is how the code further down tells the
  // two cases apart.
  std::optional<DeclaredCapabilities> made;
  const DeclaredCapabilities& declared = declarations != nullptr
                                             ? declarations->declarations(profile, simulator, inputs.profile_data)
                                             : made.emplace(declare_capabilities(profile, simulator, inputs.profile_data));

  AircraftCapabilityMatrix matrix;
  matrix.simulator = simulator;
  matrix.profile = profile;
  matrix.aircraft_family = std::move(family);
  matrix.capability_confidence = declared.capability_confidence;
  // A part's document holds only its sensors and checks: only those are copied and graded.
  if (part == nullptr && made) {
    // Moving is allowed only because these declarations belong to this build. The reference
    // declared sees the same object, so its sensors and dependencies must not be read after this;
    // the members used below are not moved.
    matrix.sensors = std::move(made->sensors);
    matrix.sop_dependencies = std::move(made->sop_dependencies);
  } else if (part == nullptr) {
    // A cached declaration serves later builds too, so it is copied and never moved from.
    matrix.sensors = declared.sensors;
    matrix.sop_dependencies = declared.sop_dependencies;
  } else {
    // The result follows the declared order rather than the order of the part's list, and a
    // requested key that does not exist is simply left out. Filtering after the declarations are
    // complete keeps the warnings, the confidence and each sensor's required_for the same as in a
    // full build.
    for (const SensorCapability& sensor : declared.sensors) {
      if (listed(part->sensor_keys, sensor.key)) matrix.sensors.push_back(sensor);
    }
    for (const SopDependencyCapability& dependency : declared.sop_dependencies) {
      if (listed(part->check_keys, dependency.check_key)) matrix.sop_dependencies.push_back(dependency);
    }
  }
  matrix.warnings = declared.warnings;
  matrix.raw_profile = declared.raw_profile;
  matrix.source = declared.source;

  // One reader serves both the context and the grading, so a field read for the first is not
  // converted again for the second.
  SampleReader sample(inputs.runtime_sample);
  const Json context = runtime_context_state(sample, simulator, profile);
  // No list of graded sensors is needed, since a part has already reduced the matrix to its own.
  apply_runtime_observations(matrix.sensors, sample, context);
  // Runs after the observations, on the sensors they have graded. A context without a "valid"
  // member counts as not valid.
  apply_runtime_switch_health(matrix.sensors, inputs.runtime_switch_health,
                              pyjson::truthy(member_or_null(context, "valid")));
  return matrix;
}

}  // namespace sensor_capabilities

}  // namespace flyvane_v2::core
