// The Fenix coverage module's own value rules, open to its tests. Other coverage modules
// keep rules of their own under the same short names (rounding and key comparison differ).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_readings.hpp"

namespace flyvane_v2 {
class CaselessIndex;
}

namespace flyvane_v2::core::fenix_sensor_coverage {

inline constexpr std::size_t SAFE_TEXT_CHARS = 160;
inline constexpr int SAFE_FLOAT_PLACES = 6;

// An epoch (seconds since the Unix epoch) as UTC text: "1970-01-01T00:00:00Z", with six
// microsecond digits only when they are not zero; unset: the wall clock now. An epoch
// that is not finite or lies beyond the clock's years (1678..2262) throws std::out_of_range.
[[nodiscard]] std::string utc_iso(std::optional<double> epoch = std::nullopt);

// A value made safe to keep: null and booleans as they are, integers unchanged, finite
// reals rounded to 6 places, text stripped and cut to 160 characters; anything else null.
[[nodiscard]] Json safe_scalar(const Json& value);

// A finite number: booleans as 1/0, integers and reals, decimal text; else unset.
[[nodiscard]] std::optional<double> safe_number(const Json& value) noexcept;

// The packet's value under `alias`: the exact key first, else the first key, in the
// packet's order, equal to it once both are lower-cased. nullptr when not present (a
// member holding null is present). Points into `payload`.
[[nodiscard]] const Json* lookup(const Json& payload, std::string_view alias);

// A diagnostics entry's field: nullptr when the key is unset, the diagnostics is no
// mapping, or its entry is missing or no mapping.
[[nodiscard]] const Json* diag_value(const Json* diagnostics, std::string_view key, std::string_view field) noexcept;

struct Normalized {
  Json value;  // null when not ok
  bool ok = false;
  std::string_view reason;  // "ok", "missing", "invalid_type", "invalid_number", "invalid_integer"
};

// A raw value normalised by a sensor's value kind ("bool", "number", "mode", "int";
// any other kind is a scalar). `value` null or nullptr is "missing".
[[nodiscard]] Normalized normalize_from_kind(const Json* value, std::string_view kind);

// ---- the Fenix table's checks and the reading steps ----

// The table's manifest, written once; snapshots share it and copy it only when read.
[[nodiscard]] const std::shared_ptr<const Json>& shared_manifest();

struct RangeCheck {
  bool valid = false;
  std::string_view reason;  // "ok", "missing", "invalid_number", "out_of_range"
};

// A normalised value (null: absent) against the definition's inclusive bounds; only the
// "number" and "int" kinds have bounds.
[[nodiscard]] RangeCheck validate_range(const Json& value, const FenixSensorDefinition& definition);

// "none", "fenix", "generic", "derived" or "diagnostic", by the source name's form.
[[nodiscard]] std::string_view selected_source_kind(std::optional<std::string_view> source);

// One of the six support words ("unreliable" is partial), else empty.
[[nodiscard]] std::string_view normalize_support(const Json* value);
// One of the four confidence words ("none" is unknown), else empty.
[[nodiscard]] std::string_view normalize_confidence(const Json* value);

// The credited source of a valid value: the diagnostics' own source (narrowed to a present
// candidate of its class for "overlay" and "generic"), else the first candidate in the
// packet, else "sample." + the sample field; unset when none applies.
// `index`, when given, is a lower-cased, first-wins index of `payload`.
[[nodiscard]] std::optional<std::string> select_source(const FenixSensorDefinition& definition, const Json& payload,
                                                       const Json* diag_source, const CaselessIndex* index = nullptr);

// Every candidate as the packet holds it, at most 16.
[[nodiscard]] std::vector<RawCandidateObservation> raw_candidates(const FenixSensorDefinition& definition,
                                                                  const Json& payload,
                                                                  const std::optional<std::string>& selected_source,
                                                                  const CaselessIndex* index = nullptr);

struct ReadingContext {
  const Json* payload = nullptr;  // a mapping
  const CaselessIndex* index = nullptr;  // of `payload`, lower-cased, first wins; nullptr: scanned
  const TelemetrySample* sample = nullptr;
  const Json* diagnostics = nullptr;
  bool profile_allowed = false;
  std::string_view adapter_profile;
  std::string_view observed_at;
};

[[nodiscard]] SensorReading build_reading(const FenixSensorDefinition& definition, const ReadingContext& context);

// A packet's snapshot without its rows; `profile_allowed` is set to whether the Fenix sources
// are read.
[[nodiscard]] FenixCoverageSnapshot snapshot_header(const FenixSensorReadingsArguments& arguments,
                                                    const std::string& observed_at, bool& profile_allowed);
// Appends the reading of table row `row` to its group and counts it.
void place_reading(FenixCoverageSnapshot& snapshot, std::size_t row, SensorReading reading);

// Adds one reading to the counters; a conflicted reading is not counted as supported.
void update_counts(ProfileCoverageSummary& counts, const FenixSensorDefinition& definition,
                   const SensorReading& reading);

}  // namespace flyvane_v2::core::fenix_sensor_coverage
