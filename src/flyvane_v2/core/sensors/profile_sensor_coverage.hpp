// Reusable diagnostic-only aircraft sensor coverage primitives.
//
// Each per-aircraft coverage member declares its sensor table (ProfileSensorDefinition
// rows) and one ProfileCoverageConfig, built once when its module loads and read without
// locks from every thread. A packet's readings are typed records; their documents are
// written only when a snapshot is read (ProfileCoverageSnapshot::to_dict).
//
// Diagnostics only: nothing here steers telemetry, scoring, rules or phases.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/fenix_sensor_coverage.hpp"

namespace flyvane_v2::core {

// The freshness classes and their largest acceptable source ages, in milliseconds.
inline constexpr std::array<std::pair<std::string_view, std::int64_t>, 4> FRESHNESS_MS{{
    {"fast", 2500},
    {"medium", 7500},
    {"slow", 30000},
    {"event", 90000},
}};

// A freshness class outside the four: the missing-key error ("KeyError", the class in
// quotes), with no fallback class.
class UnknownFreshnessClassError : public std::out_of_range {
 public:
  explicit UnknownFreshnessClassError(std::string_view freshness_class);
};

// The limit of a freshness class in milliseconds; throws UnknownFreshnessClassError.
[[nodiscard]] std::int64_t freshness_limit_ms(std::string_view freshness_class);

// One row of an aircraft's sensor table. Members write the four leading fields in order
// and the rest by name (designated initialisers). Bounds, allowed values and decoder
// pairs hold the values exactly as declared (an integral bound stays an integer); null
// is absent.
struct ProfileSensorDefinition {
  std::string name{};  // unique within a table
  std::string group{};
  std::string meaning{};
  std::string required{};                       // "critical", "sop" or "analysis"; any other text counts as "analysis"
  std::vector<std::string> candidates{};        // precedence order
  std::vector<std::string> exact_candidates{};  // verified for exactly this profile
  std::vector<std::string> unverified_candidates{};  // observed, never selected
  std::optional<std::string> sample_attr{};          // a TelemetrySample field name
  std::optional<std::string> unit{};
  std::string value_kind = "scalar";
  Json min_value{};  // inclusive; null: none
  Json max_value{};  // inclusive; null: none
  std::vector<Json> allowed_values{};
  std::vector<std::pair<Json, Json>> decoder_values{};  // (raw, decoded)
  std::string freshness_class = "medium";
  std::string fallback_policy = "none";
  std::vector<std::string> consumers = {"diagnostics"};
  std::string variant_scope = "common";
  std::string evidence = "repository_connector";
  std::string support_when_missing = "unavailable";
  std::string source_confidence = "medium";
  std::optional<std::string> aggregate{};  // "all_exact_any" or "all_verified_any"
  std::string notes{};

  // The 22-key manifest entry; throws UnknownFreshnessClassError for a class outside the four.
  [[nodiscard]] Json to_manifest(std::string_view real_validation_status) const;
};

// Returns the aircraft variant word of a packet's payload (an empty mapping when none).
using ProfileVariantDetector = std::function<std::string(const Json& payload)>;

// One aircraft profile's coverage configuration, checked once when built: every
// freshness class is one of the four (else UnknownFreshnessClassError) and the sensor
// names are unique (else std::invalid_argument). Its manifest is written then, once.
class ProfileCoverageConfig {
 public:
  struct Fields {
    std::string profile;
    std::string adapter_label;
    std::string coverage_schema;
    std::string transitions_schema;
    std::vector<ProfileSensorDefinition> definitions;
    ProfileVariantDetector variant_detector;
    std::string unknown_variant;
    std::string real_validation_status;
  };

  explicit ProfileCoverageConfig(Fields fields);

  [[nodiscard]] const std::string& profile() const noexcept { return fields_.profile; }
  [[nodiscard]] const std::string& adapter_label() const noexcept { return fields_.adapter_label; }
  [[nodiscard]] const std::string& coverage_schema() const noexcept { return fields_.coverage_schema; }
  [[nodiscard]] const std::string& transitions_schema() const noexcept { return fields_.transitions_schema; }
  [[nodiscard]] const std::vector<ProfileSensorDefinition>& definitions() const noexcept { return fields_.definitions; }
  // The variant of `payload`; the unknown variant's word when the configuration has no detector.
  [[nodiscard]] std::string detect_variant(const Json& payload) const;
  [[nodiscard]] const std::string& unknown_variant() const noexcept { return fields_.unknown_variant; }
  [[nodiscard]] const std::string& real_validation_status() const noexcept { return fields_.real_validation_status; }
  // The manifest written when the configuration was built; shared, never changed.
  [[nodiscard]] const std::shared_ptr<const Json>& manifest() const noexcept { return manifest_; }

 private:
  Fields fields_;
  std::shared_ptr<const Json> manifest_{};
};

// A new list of one manifest entry per definition, in table order.
[[nodiscard]] Json sensor_manifest(const ProfileCoverageConfig& config);

// The ten listener freshness keys appended to a reading row, in this order. Values taken
// from the listener's entry are copied as they stand.
struct ListenerFreshnessBlock {
  std::string status{};  // "observed", "stale", "missing", "conflict" or the listener's own status
  Json source{};
  Json last_observed_at{};
  Json age_sec{};
  Json freshness_limit_sec{};
  Json source_generation{};
  Json current_source_generation{};
  Json profile_generation{};
  Json current_profile_generation{};
  Json freshness_reason{};

  // Appends the ten keys to `row` (replacing any of the same name in place).
  void append_to(Json& row) const;
};

// One row of a coverage snapshot: the reading, its listener freshness and the variant.
struct ProfileCoverageRow {
  SensorReading reading{};
  ListenerFreshnessBlock freshness{};
  std::string variant{};

  // The reading's twenty keys, the ten freshness keys, then "variant".
  [[nodiscard]] Json to_dict() const;
};

// The rows of one definition group, in table order.
struct ProfileCoverageGroup {
  std::string group{};
  std::vector<ProfileCoverageRow> rows{};
};

// The profile context of one packet: "configured_profile", "detected_profile",
// "effective_profile", "profile_lock", "variant".
struct ProfileAircraftDetection {
  std::string configured_profile{};               // "default" when none was given
  std::optional<std::string> detected_profile{};  // unset when none was given
  std::string effective_profile{};
  std::optional<bool> profile_lock{};
  std::string variant{};

  [[nodiscard]] Json to_dict() const;
};

// The thirteen coverage counters, each starting at 0.
struct ProfileCoverageSummary {
  std::int64_t critical_total = 0;
  std::int64_t critical_supported = 0;
  std::int64_t sop_total = 0;
  std::int64_t sop_supported = 0;
  std::int64_t analysis_total = 0;
  std::int64_t analysis_supported = 0;
  std::int64_t supported = 0;
  std::int64_t partially_supported = 0;
  std::int64_t unsupported = 0;
  std::int64_t unavailable = 0;
  std::int64_t stale = 0;
  std::int64_t conflicted = 0;
  std::int64_t unknown = 0;

  // Counts one reading of a definition whose importance class is `required`.
  void count(std::string_view required, const SensorReading& reading);
  [[nodiscard]] Json to_dict() const;
};

// The result of evaluating one configuration against one packet. The framework never
// changes a snapshot after building it.
struct ProfileCoverageSnapshot {
  std::string schema{};
  std::string generated_at_utc{};
  std::string client_version{};
  std::optional<std::string> connector_version{};
  std::string connector_health{};  // "healthy", "identity_present_version_unknown" or "unknown"
  ProfileAircraftDetection aircraft_detection{};
  std::string variant{};
  std::string adapter_profile{};  // the configuration's profile when allowed, else "unknown"
  std::string effective_profile{};
  std::optional<bool> session_profile_locked{};
  ProfileCoverageSummary coverage_summary{};
  std::vector<ProfileCoverageGroup> groups{};  // in order of each group's first definition
  std::shared_ptr<const Json> manifest{};      // the configuration's; null writes an empty list
  std::vector<std::string> unsupported{};
  std::vector<std::string> unavailable{};
  std::vector<std::string> conflicts{};

  // The sixteen fields in order; a deep copy the caller may change.
  [[nodiscard]] Json to_dict() const;
};

// The coverage tracker's history record: the event document and its size in bytes
// (sorted keys, ASCII escapes, ", " and ": "), counted once when it is stored.
struct ProfileCoverageEvent {
  double epoch = 0.0;  // seconds since the Unix epoch
  std::string group{};
  Json payload{};
  std::int64_t size_bytes = 0;
};

// The size of an event document in its canonical text form.
[[nodiscard]] std::int64_t profile_coverage_event_size(const Json& payload);

// The coverage tracker's construction defaults and the group of its context events.
struct ProfileCoverageTrackerLimits {
  double retention_sec = 900.0;
  std::int64_t max_events = 2048;
  std::int64_t max_events_per_group = 512;
  std::int64_t max_bytes = 1048576;
};
inline constexpr std::string_view PROFILE_CONTEXT_TRANSITION_GROUP = "Aircraft Identity";

}  // namespace flyvane_v2::core
