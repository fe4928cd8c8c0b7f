// The registry's self-check: its tables against each other, against the telemetry sample's
// fields and against a matrix of every canonical profile the profile loader knows.
#include <algorithm>
#include <set>
#include <string>

#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"

namespace flyvane_v2::core {

namespace sensor_capabilities {

namespace {

// The set already iterates in ascending order without duplicates, so a plain copy gives a sorted
// array and the audit output is the same from run to run.
Json audit_sorted(const std::set<std::string>& values) {
  Json out = Json::array();
  for (const std::string& value : values) out.push_back(value);
  return out;
}

// Unlike the set overload, this one keeps duplicates: an entry reported twice appears twice, side
// by side after the sort. The vector is taken by value so that callers can move their list in and
// its strings can be moved out again.
Json audit_sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  Json out = Json::array();
  for (std::string& value : values) out.push_back(std::move(value));
  return out;
}

// Adapter with the plain function-pointer signature that AuditTables::build holds, since
// build_capability_matrix is overloaded and takes an inputs struct. The views are copied into
// owned strings for the inputs.
AircraftCapabilityMatrix audit_build(std::string_view profile, std::string_view simulator) {
  CapabilityMatrixInputs inputs;
  inputs.profile_key = std::string(profile);
  inputs.simulator = std::string(simulator);
  return build_capability_matrix(inputs);
}

}  // namespace

// Returns copies of the registry's tables, so a caller can alter one table before handing them to
// audit_registry and leave the shared registry untouched.
AuditTables registry_audit_tables() {
  const CapabilityRegistry& r = registry();
  AuditTables tables;
  tables.sensor_keys = r.sensor_keys;
  tables.normalized_fields = r.normalized_fields;
  for (const SopDependencyRow& row : r.sop_dependencies) {
    Keys keys;
    // The groups are joined without removing repeats. That is harmless here because audit_registry
    // collects unknown dependency keys in a set.
    for (const Keys& group : row.groups) keys.insert(keys.end(), group.begin(), group.end());
    tables.dependency_keys.emplace_back(row.check_key, std::move(keys));
  }
  tables.telemetry_fields.assign(kTelemetrySampleFieldNames.begin(), kTelemetrySampleFieldNames.end());
  tables.canonical_profiles.assign(ProfileLoader::BASE_PROFILE_NAMES.begin(), ProfileLoader::BASE_PROFILE_NAMES.end());
  tables.canonical_profiles.insert(tables.canonical_profiles.end(), ProfileLoader::OVERLAY_PROFILE_NAMES.begin(),
                                   ProfileLoader::OVERLAY_PROFILE_NAMES.end());
  tables.build = &audit_build;
  return tables;
}

// Reads the tables under test from the argument, but takes the allowed status words and the
// profile rows from the real registry. Problems are returned as lists in the document rather than
// thrown, so an empty list means that check found nothing. The tables' build pointer must be set,
// as it is called for each canonical profile.
Json audit_registry(const AuditTables& tables) {
  const CapabilityRegistry& r = registry();
  const std::set<std::string_view> telemetry(tables.telemetry_fields.begin(), tables.telemetry_fields.end());
  const std::set<std::string_view> sensor_keys(tables.sensor_keys.begin(), tables.sensor_keys.end());
  std::set<std::string> invalid_keys;
  std::set<std::string> invalid_fields;
  std::set<std::string> covered;
  std::set<std::string_view> mapped;
  for (const auto& [key, fields] : tables.normalized_fields) {
    mapped.insert(key);
    if (!sensor_keys.contains(key)) invalid_keys.emplace(key);
    for (std::string_view field : fields) {
      // A field used by several sensors is counted once, so grouped_normalized_field_count is the
      // number of distinct fields and not the sum of the row lengths.
      covered.emplace(field);
      if (!telemetry.contains(field)) invalid_fields.emplace(field);
    }
  }
  std::set<std::string> missing_mappings;
  for (std::string_view key : tables.sensor_keys) {
    // mach is the one sensor allowed to have no normalized fields row; any other key without a row
    // is reported.
    if (!mapped.contains(key) && key != "mach") missing_mappings.emplace(key);
  }
  std::set<std::string> invalid_dependencies;
  for (const auto& [check, keys] : tables.dependency_keys) {
    for (std::string_view key : keys) {
      if (!sensor_keys.contains(key)) invalid_dependencies.emplace(key);
    }
  }
  const std::set<std::string_view> canonical(tables.canonical_profiles.begin(), tables.canonical_profiles.end());
  std::vector<std::string> declared;
  std::vector<std::string> runtime;
  std::vector<std::string> scopes;
  std::vector<std::string> indices;
  std::vector<std::string> profile_scopes;
  for (std::string_view profile : tables.canonical_profiles) {
    // The simulator comes from the profile's registry row when there is one. The three base
    // profiles are audited as xplane when they have no row, and any other profile without a row
    // stays "unknown", which leaves its base sensors with an empty simulator scope.
    std::string simulator = "unknown";
    if (const ProfileRow* row = r.profile(profile)) {
      simulator = row->simulator;
    } else if (profile == "base_airliner" || profile == "base_turboprop" || profile == "base_ga") {
      simulator = "xplane";
    }
    const AircraftCapabilityMatrix matrix = tables.build(profile, simulator);
    // Each finding from a matrix starts with its profile, as in "base_ga:gear:" followed by the
    // offending status, because the same sensor is checked once per profile.
    const std::string prefix = std::string(profile) + ":";
    for (const SensorCapability& sensor : matrix.sensors) {
      if (!listed(r.declared_statuses, sensor.declared_status)) {
        declared.push_back(prefix + sensor.key + ":" + sensor.declared_status);
      }
      if (!listed(r.runtime_statuses, sensor.runtime_status)) {
        runtime.push_back(prefix + sensor.key + ":" + sensor.runtime_status);
      }
      // A sensor declared usable must say for which simulator. The other declared statuses may
      // have an empty scope.
      if ((sensor.declared_status == "partial" || sensor.declared_status == "supported") &&
          sensor.simulator_scope.empty()) {
        scopes.push_back(prefix + sensor.key);
      }
      // Indices count from 1 and end at 4, so 0 and 5 are both reported. The sensor is listed once
      // per profile however many of its indices are out of range.
      if (std::any_of(sensor.applicable_indices.begin(), sensor.applicable_indices.end(),
                      [](std::int64_t index) { return index < 1 || index > 4; })) {
        indices.push_back(prefix + sensor.key);
      }
      for (const std::string& scope : sensor.profile_scope) {
        if (!canonical.contains(scope)) profile_scopes.push_back(prefix + sensor.key + ":" + scope);
      }
    }
  }
  Json out = Json::object();
  out["schema"] = SENSOR_CAPABILITY_PARITY_SCHEMA;
  // This counts distinct names, since the telemetry fields went through a set. The two counts
  // after it are plain list sizes, so a duplicate in those tables would raise them.
  out["telemetry_field_count"] = telemetry.size();
  out["canonical_profile_count"] = tables.canonical_profiles.size();
  out["capability_key_count"] = tables.sensor_keys.size();
  out["grouped_normalized_field_count"] = covered.size();
  out["invalid_capability_keys"] = audit_sorted(invalid_keys);
  out["invalid_normalized_fields"] = audit_sorted(invalid_fields);
  out["missing_group_mappings"] = audit_sorted(missing_mappings);
  out["invalid_dependency_keys"] = audit_sorted(invalid_dependencies);
  out["invalid_declared_statuses"] = audit_sorted(std::move(declared));
  out["invalid_runtime_statuses"] = audit_sorted(std::move(runtime));
  out["missing_source_scopes"] = audit_sorted(std::move(scopes));
  out["invalid_applicable_indices"] = audit_sorted(std::move(indices));
  out["invalid_profile_scopes"] = audit_sorted(std::move(profile_scopes));
  return out;
}

}  // namespace sensor_capabilities

Json audit_capability_registry() { return sensor_capabilities::audit_registry(sensor_capabilities::registry_audit_tables()); }

}  // namespace flyvane_v2::core
