// The canonical sensor inventory: the one fixed, ordered list of 151 sensors, in eleven
// display groups, on which every per-aircraft coverage member reports. An entry says what a
// sensor means, how much it matters, its unit, value kind, plausible range, freshness class
// and what it feeds; where an aircraft reads it from is the member's business. The order is
// the order of every member's sensor definitions.
//
// Built at compile time and never changed, so any thread reads it without a lock, and a
// member's configuration built during static initialisation finds it complete.
//
// Beside it, the members' source contracts (SensorSourceSpec, made with `source` or
// `unverified_source`) and their merge with the inventory into one sensor definition per
// canonical sensor (`build_canonical_definitions`). All pure; nothing is checked here: the
// coverage configuration checks the definitions once when it is built.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

namespace flyvane_v2::core {

inline constexpr std::size_t CANONICAL_SENSOR_COUNT = 151;
inline constexpr std::array<std::string_view, 2> DEFAULT_CANONICAL_CONSUMERS{"diagnostics", "evidence"};

// One canonical sensor. Every text is static.
struct CanonicalSensorSpec {
  std::string_view name;     // unique in the inventory; the key of the members' source tables
  std::string_view group;    // display group
  std::string_view meaning;  // one-sentence operational meaning
  std::string_view required = "analysis";  // requirement class
  std::optional<std::string_view> unit;    // unit label
  std::string_view value_kind = "number";  // applied by the framework's normalisation
  std::optional<double> min_value;         // plausible range
  std::optional<double> max_value;
  std::string_view freshness_class = "medium";  // a key of the framework's freshness limits
  std::span<const std::string_view> consumers = DEFAULT_CANONICAL_CONSUMERS;  // what the sensor feeds
};

// The inventory, in display order.
extern const std::array<CanonicalSensorSpec, CANONICAL_SENSOR_COUNT> CANONICAL_SENSOR_SPECS;

// Where one member reads one canonical sensor. Absent unit, kind, bounds and freshness keep
// the canonical values when the definitions are built; a null bound is absent.
struct SensorSourceSpec {
  std::vector<std::string> candidates{};             // source keys, in precedence order
  std::vector<std::string> exact_candidates{};       // of the candidates, those exact for the member
  std::vector<std::string> unverified_candidates{};  // of the candidates, those still unproven
  std::optional<std::string> sample_attr{};          // a TelemetrySample field read as a further source
  std::optional<std::string> unit{};
  std::optional<std::string> value_kind{};
  Json min_value{};
  Json max_value{};
  std::optional<std::string> freshness_class{};  // absent or empty: the canonical class
  std::string fallback_policy = "none";
  std::string source_confidence = "medium";
  std::string evidence = "repository_transport_contract";
  std::string support_when_missing = "unavailable";
  std::vector<std::pair<Json, Json>> decoder_values{};  // (raw, decoded)
  std::optional<std::string> aggregate{};               // "all_exact_any" or "all_verified_any"
  std::string notes{};
};

// The named options of `source`, written by name (designated initialisers). `exact` and
// `unverified` select among the candidates by exact text, in candidate order.
struct SourceOptions {
  std::vector<std::string> exact{};
  std::vector<std::string> unverified{};
  std::optional<std::string> sample_attr{};
  std::optional<std::string> unit{};
  std::optional<std::string> kind{};
  Json minimum{};
  Json maximum{};
  std::optional<std::string> freshness{};
  std::string fallback = "none";
  std::string confidence = "medium";
  std::string evidence = "repository_transport_contract";
  std::string support_when_missing = "unavailable";
  std::vector<std::pair<Json, Json>> decoder{};
  std::optional<std::string> aggregate{};
  std::string notes{};
};

// A source contract as written, nothing inferred: the candidates without blank ones and
// repeats (first occurrence kept, surrounding blanks kept), the exact and unverified
// selections among them, every other option unchanged.
[[nodiscard]] SensorSourceSpec source(std::vector<std::string> candidates, SourceOptions options = {});

// The options of `unverified_source`; callers always write `notes`.
struct UnverifiedSourceOptions {
  std::string notes{};
  std::optional<std::string> kind = "number";
  Json minimum{};
  Json maximum{};
};

// A source whose transport or meaning is not yet proven in a controlled flight: every
// candidate both exact and unverified, freshness "event", confidence "unknown", and
// "unsupported" while no candidate yields a value.
[[nodiscard]] SensorSourceSpec unverified_source(std::vector<std::string> candidates, UnverifiedSourceOptions options);

// A member's source table: canonical name -> source; a missing key or an empty entry is no
// source. Keys that are not canonical names are never read.
using SensorSourceTable = std::map<std::string, std::optional<SensorSourceSpec>, std::less<>>;

// One definition per canonical sensor, in inventory order: from the member's source where
// there is one, else unsupported with `unsupported_evidence`.
[[nodiscard]] std::vector<ProfileSensorDefinition> build_canonical_definitions(const SensorSourceTable& sources,
                                                                               std::string_view unsupported_evidence);

}  // namespace flyvane_v2::core
