// Compact read-only view model for aircraft detection and sensor health: the document
// "flyvane_v2.sensor_health_view.v1" and its Sensor Health / Aircraft Detection text.
// Pure: every input arrives as a plain mapping, nothing is kept between calls, any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view SENSOR_HEALTH_VIEW_SCHEMA = "flyvane_v2.sensor_health_view.v1";

// One group of the view's tables: key, label and the matrix keys it folds, in order (the
// unused places of `members` are empty; no group folds more than six).
struct SensorHealthGroup {
  std::string_view key;
  std::string_view label;
  std::array<std::string_view, 6> members{};
};

extern const std::array<SensorHealthGroup, 18> SENSOR_GROUPS;
extern const std::array<SensorHealthGroup, 7> SOP_DEPENDENCY_GROUPS;

// Severity, higher is worse.
struct StatusRankEntry {
  std::string_view status;
  int rank;
};
extern const std::array<StatusRankEntry, 6> STATUS_RANK;
extern const std::array<StatusRankEntry, 7> RUNTIME_STATUS_RANK;

// The fourteen per-aircraft coverage inputs in view order: X(name, default schema, profile
// that makes it the active coverage ("" never), title of the active coverage). The MD-80
// titles are built from the profile.
#define FLYVANE_SENSOR_HEALTH_COVERAGES(X)                                                                      \
  X(fbw_a32nx_sensor_coverage, "flyvane_v2.fbw_a32nx_sensor_coverage.v1", "fbw_a32nx", "FBW A32NX Sensor Coverage") \
  X(fenix_sensor_coverage, "flyvane_v2.fenix_sensor_coverage.v1", "", "")                                        \
  X(fslabs_a321_sensor_coverage, "flyvane_v2.fslabs_a321_sensor_coverage.v1", "", "")                            \
  X(pmdg737_sensor_coverage, "flyvane_v2.pmdg737_sensor_coverage.v1", "", "")                                    \
  X(pmdg777_sensor_coverage, "flyvane_v2.pmdg777_sensor_coverage.v1", "", "")                                    \
  X(inibuilds_a359_sensor_coverage, "flyvane_v2.inibuilds_a359_sensor_coverage.v1", "", "")                      \
  X(toliss_sensor_coverage, "flyvane_v2.toliss_sensor_coverage.v1", "", "")                                      \
  X(toliss_a339_sensor_coverage, "flyvane_v2.toliss_a339_sensor_coverage.v1", "toliss_a339",                     \
    "ToLiss A330-900 Sensor Coverage")                                                                           \
  X(c750_sensor_coverage, "flyvane_v2.c750_sensor_coverage.v1", "c750", "C750 / Citation X Sensor Coverage")     \
  X(md82_sensor_coverage, "flyvane_v2.md82_sensor_coverage.v1", "md82", "")                                      \
  X(md83_sensor_coverage, "flyvane_v2.md83_sensor_coverage.v1", "md83", "")                                      \
  X(zibo_sensor_coverage, "flyvane_v2.zibo_sensor_coverage.v1", "zibo", "Zibo 737 Sensor Coverage")              \
  X(ff777_sensor_coverage, "flyvane_v2.ff777_sensor_coverage.v1", "ff777", "FlightFactor 777 Sensor Coverage")   \
  X(felis742_sensor_coverage, "flyvane_v2.felis742_sensor_coverage.v1", "felis742", "Felis 747-200 Sensor Coverage")

// The twenty inputs, each absent by default. Mappings as their producers serialise them:
// the capability matrix, the window's identity metadata (with the twelve ownership entries
// the diagnostics snapshot copies in), the latest sample, the coverage snapshots, the
// connector ownership and telemetry integrity snapshots.
struct SensorHealthViewInputs {
  std::optional<Json> aircraft_identity{};
  std::optional<Json> sensor_capabilities{};
  std::optional<Json> last_sample{};
  std::optional<std::string> configured_profile{};
#define FLYVANE_SENSOR_HEALTH_COVERAGE_INPUT(name, schema, profile, title) std::optional<Json> name{};
  FLYVANE_SENSOR_HEALTH_COVERAGES(FLYVANE_SENSOR_HEALTH_COVERAGE_INPUT)
#undef FLYVANE_SENSOR_HEALTH_COVERAGE_INPUT
  std::optional<Json> msfs_connector_ownership{};
  std::optional<Json> telemetry_lifecycle_integrity{};
};

// The view of 23 keys in its fixed order. Never fails: a value of the wrong kind counts as
// absent. Values taken over unchanged stay as given; whoever serialises the view writes a
// non-finite number in them as null (pyjson::DumpsOptions::non_finite_as_null).
[[nodiscard]] Json build_sensor_health_view(const SensorHealthViewInputs& inputs);

// The panel text, lines joined by "\n" with none after the last. Never fails: a view that
// is absent (null) or no mapping renders as the empty view, and a duplicate counter that
// does not read as an integer counts as 0, so the diagnostics window always has a text.
[[nodiscard]] std::string format_sensor_health_view_text(const Json& view);

}  // namespace flyvane_v2::core
