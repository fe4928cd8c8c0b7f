// The Fenix A320 sensor table (73 cockpit sensors: candidate packet keys in precedence order,
// the sample field or switch diagnostics entry the value comes from, range and freshness), its
// manifest, and one packet's evaluation of every sensor as a coverage snapshot.
//
// Diagnostics only. The table is built once and read without locks from every thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view FENIX_SENSOR_COVERAGE_SCHEMA = "flyvane_v2.fenix_sensor_coverage.v1";
inline constexpr std::string_view FENIX_SENSOR_TRANSITIONS_SCHEMA = "flyvane_v2.fenix_sensor_transitions.v1";
inline constexpr std::size_t FENIX_SENSOR_COUNT = 73;
inline constexpr std::size_t FENIX_MAX_RAW_CANDIDATES = 16;

// One cockpit sensor of the Fenix A320: its candidate packet keys, the sample field or
// switch diagnostics entry its value comes from, and how that value is checked.
struct FenixSensorDefinition {
  std::string name{};  // unique in the table
  std::string group{};
  std::string meaning{};
  std::string required{};                 // "critical", "sop" or "analysis"
  std::vector<std::string> candidates{};  // precedence order, highest first
  std::optional<std::string> sample_attr{};
  std::optional<std::string> diagnostic_key{};
  std::optional<std::string> unit{};
  std::string freshness_class = "medium";
  std::string fallback_policy = "none";
  std::vector<std::string> consumers = {"diagnostics"};
  std::string value_kind = "scalar";  // "number", "int", "bool", "mode" or "scalar"
  Json min_value{};                   // inclusive; null: none; integers stay integers
  Json max_value{};
  std::string support_when_missing = "unavailable";
  std::string notes{};

  // The fifteen-key manifest entry; a class outside the four reads as "medium".
  [[nodiscard]] Json to_manifest() const;
};

// FENIX_SENSOR_DEFINITIONS: the 73 rows in table order, built once on first use.
[[nodiscard]] const std::vector<FenixSensorDefinition>& fenix_sensor_definitions();

// A new list of the 73 manifest entries, in table order.
[[nodiscard]] Json fenix_sensor_manifest();

// The readings of one group, in table order.
struct FenixCoverageGroup {
  std::string group{};
  std::vector<SensorReading> readings{};
};

// One evaluation of every Fenix sensor against one packet; never changed once built.
struct FenixCoverageSnapshot {
  std::string schema{};
  std::string generated_at_utc{};
  std::string adapter_profile{};
  std::string configured_profile{};
  std::optional<std::string> detected_profile{};
  std::string effective_profile{};
  std::optional<bool> session_profile_locked{};
  ProfileCoverageSummary coverage_summary{};  // the thirteen counters, Fenix counting rule
  std::vector<FenixCoverageGroup> groups{};   // in order of each group's first row
  std::shared_ptr<const Json> manifest{};     // written once for the table; null writes an empty list
  std::vector<std::string> unsupported{};
  std::vector<std::string> unknown{};

  // The twelve fields in order; a deep copy the caller may change.
  [[nodiscard]] Json to_dict() const;
};

// What one evaluation is given. Pointers are read during the call only; null is absent.
struct FenixSensorReadingsArguments {
  const Json* payload = nullptr;  // the connector packet; absent or no mapping reads as empty
  const TelemetrySample* sample = nullptr;
  const Json* diagnostics = nullptr;  // switch diagnostics: key -> entry mapping
  std::optional<std::string> configured_profile = std::string("default");
  std::optional<std::string> detected_profile{};
  std::optional<std::string> effective_profile{};
  std::optional<bool> session_profile_locked{};  // only recorded
  std::optional<double> observed_epoch{};        // wall-clock seconds; unset: now
};

// True when one of the three profiles is "fenix": the Fenix sources are read. Otherwise every
// reading is the gated one, the same for every packet, and only the packet's candidate
// values, the profiles and the epoch reach the snapshot.
[[nodiscard]] bool fenix_profile_allowed(const FenixSensorReadingsArguments& arguments);

// The packet's values of the Fenix candidate keys, each under the candidate's own name: what
// the readings' candidates find in the packet, they find in this mapping too.
[[nodiscard]] Json fenix_candidate_values(const Json* payload);
// Where the candidate keys stand in one key layout of a stream's packets. Under a listener's
// shared packet index (CaselessIndex::layout_generation) a layout met again answers each
// candidate by its kept place, and a held mapping written for that layout has its keys
// already: its values alone are compared.
struct FenixCandidatePlaces {
  CaselessLayoutPlaces places;  // by candidate name
  // The candidates the placed layout holds, in name order: while another aircraft flies
  // few of them are in its packets, and only those are read.
  std::vector<std::size_t> present;
  std::uint64_t present_generation = 0;  // the placed generation `present` was listed for
};
// The packet's candidate values as a tracker holds them, with the layout they were written
// for (0: none known).
struct FenixHeldCandidates {
  Json values = Json::object();
  std::uint64_t layout = 0;
};
// Makes `held.values` exactly fenix_candidate_values(payload) (kinds, order, float bits):
// moved values are written over in place, and the mapping is written anew only when its keys
// differ.
void fenix_refresh_candidate_values(const Json* payload, FenixHeldCandidates& held, FenixCandidatePlaces& places);

// One Fenix packet as a coverage snapshot: a reading per sensor, the credited source and
// why the others were not, and the counters. Reads its arguments only. An epoch beyond
// the clock's years throws std::out_of_range.
[[nodiscard]] FenixCoverageSnapshot build_fenix_sensor_readings(const FenixSensorReadingsArguments& arguments);

}  // namespace flyvane_v2::core
