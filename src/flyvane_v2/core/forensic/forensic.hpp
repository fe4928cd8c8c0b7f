// The closed contract of forensic flight evidence ("flyvane.forensic.v1"): observations
// never grant scoring authority. The vocabulary (schemas, closed word sets, the field
// table, budgets), the value check, the canonical encoding, the projection of one forensic
// sample into a forensic row, and the normalisation and identity of a batch. Everything
// here is pure: no state, no I/O, no lock; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::core::forensic {

inline constexpr std::string_view SCHEMA = "flyvane.forensic.v1";
inline constexpr std::string_view FIELD_CONTEXT = "flyvane.forensic_field_context.v1";

inline constexpr std::array<std::string_view, 15> CONTEXT_STATES{
    "available", "available_limited", "fresh",      "invalid", "missing",
    "never_observed", "not_available", "not_verified", "observed", "stale",
    "unavailable", "unknown", "unsupported", "unverified", "valid"};

inline constexpr std::array<std::string_view, 9> REASONS{
    "expired", "identity_changed", "invalid", "never_observed", "observed", "partial_snapshot",
    "profile_generation_mismatch", "source_generation_mismatch", "unavailable"};

inline constexpr std::array<std::string_view, 3> GENERATIONS{"source_generation", "aircraft_identity_generation",
                                                            "profile_generation"};
// The producer's generations when it built an observation: "current_" + each of GENERATIONS.
inline constexpr std::array<std::string_view, 3> CURRENT_GENERATIONS{
    "current_source_generation", "current_aircraft_identity_generation", "current_profile_generation"};

inline constexpr std::int64_t RAW_DAYS = 30;  // retention of spooled batches, days
inline constexpr std::int64_t MAX_BATCH_BYTES = 32768;
inline constexpr std::int64_t MAX_BATCH_EVENTS = 16;
inline constexpr std::int64_t MAX_FLIGHT_BYTES = 2097152;
inline constexpr std::int64_t MAX_FLIGHT_EVENTS = 5000;
// Only critical rows reach this share of the flight budget: it belongs to no pool.
inline constexpr std::int64_t CRITICAL_RESERVE_BYTES = MAX_BATCH_BYTES * 8;
inline constexpr std::int64_t ORDINARY_BYTES = MAX_FLIGHT_BYTES / 4;
inline constexpr std::int64_t FMA_BYTES = MAX_FLIGHT_BYTES / 8;
inline constexpr std::int64_t FINAL_BYTES = MAX_FLIGHT_BYTES - ORDINARY_BYTES - FMA_BYTES - CRITICAL_RESERVE_BYTES;
inline constexpr std::int64_t FINAL_SEGMENT_BYTES = FINAL_BYTES / 2;
inline constexpr double FINAL_PERIOD_SEC = 2;
inline constexpr double FINAL_RA_FT = 1000;

// One row of the forensic field table: the unit and the X-Plane datarefs accepted as the
// field's raw source. Every row names one dataref today; consumers accept any number.
struct FieldSources {
  std::string_view field;
  std::string_view unit;
  std::array<std::string_view, 1> sources;
};

// The forensic field table in row order (the order of the field entries in every forensic
// row); the three gear deploy ratios come last, nose, left, right.
inline constexpr std::array<FieldSources, 17> FIELDS{{
    {"ias_kts", "kt", {"sim/cockpit2/gauges/indicators/airspeed_kts_pilot"}},
    {"vs_fpm", "ft/min", {"sim/flightmodel/position/vh_ind_fpm"}},
    {"bank_deg", "deg", {"sim/flightmodel/position/phi"}},
    {"radio_alt_ft", "ft", {"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot"}},
    {"flap_ratio", "ratio", {"sim/cockpit2/controls/flap_ratio"}},
    {"flap_indicator_deg", "deg", {"laminar/B738/flap_indicator[0]"}},
    {"fms_vref_kts", "kt", {"laminar/B738/FMS/vref"}},
    {"fms_approach_flaps_set", "flag", {"laminar/B738/FMS/approach_flaps_set"}},
    {"nav1_horiz_signal", "flag", {"sim/cockpit2/radios/indicators/nav1_display_horizontal"}},
    {"nav1_vert_signal", "flag", {"sim/cockpit2/radios/indicators/nav1_display_vertical"}},
    {"loc_dev_dots", "dot", {"sim/cockpit/radios/nav1_hdef_dot"}},
    {"gs_dev_dots", "dot", {"sim/cockpit/radios/nav1_vdef_dot"}},
    {"gear_down", "bool", {"sim/cockpit2/controls/gear_handle_down"}},
    {"vertical_g", "G", {"sim/flightmodel2/misc/gforce_normal"}},
    {"gear_position_nose", "ratio", {"sim/flightmodel2/gear/deploy_ratio[0]"}},
    {"gear_position_left", "ratio", {"sim/flightmodel2/gear/deploy_ratio[1]"}},
    {"gear_position_right", "ratio", {"sim/flightmodel2/gear/deploy_ratio[2]"}},
}};

// Whether a name is one of the forensic fields (the key set of FIELDS).
[[nodiscard]] constexpr bool is_forensic_field(std::string_view name) noexcept {
  return std::any_of(FIELDS.begin(), FIELDS.end(), [name](const FieldSources& row) { return row.field == name; });
}

// A dataref that some forensic field accepts as its source: the X-Plane freshness entry of
// such a dataref carries the received value as "raw_value".
[[nodiscard]] constexpr bool is_forensic_xplane_source(std::string_view dataref) noexcept {
  for (const FieldSources& row : FIELDS) {
    for (const std::string_view source : row.sources) {
      if (source == dataref) return true;
    }
  }
  return false;
}

[[nodiscard]] bool is_context_state(std::string_view word) noexcept;
[[nodiscard]] bool is_reason(std::string_view word) noexcept;
// The accepted sources of a forensic field; empty for any other name.
[[nodiscard]] const FieldSources* field_sources(std::string_view field) noexcept;

// A value after the value check: null, a boolean, or a finite number of magnitude at most
// 1e12 of the kind it came in (an integer stays an integer).
using ScalarValue = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double>;
[[nodiscard]] ScalarValue scalar_value(const Json& value) noexcept;
// The same check as a JSON value.
[[nodiscard]] Json scalar(const Json& value);

// The canonical bytes of a JSON-ready value: compact, keys sorted by code point, ASCII only
// with lower-case \u escapes, shortest round-trip floats. Unset when the value holds a
// NaN or an infinity: these bytes are the batch identity, so nothing stands in for them.
[[nodiscard]] std::optional<std::string> encode(const Json& value);
// The length of encode(value) without building it; unset where encode refuses.
[[nodiscard]] std::optional<std::size_t> encoded_size(const Json& value);

// A state word of CONTEXT_STATES unchanged, null for null, "UNRECOGNIZED" for anything else.
[[nodiscard]] Json context_state(const Json& value);

// The forensic row of one forensic sample (a mapping of one telemetry point's fields by
// name), or unset when the sample is not a mapping. Diagnostic only: the freshness verdict
// per field is the projection's own, never the producer's claim alone.
[[nodiscard]] std::optional<Json> project(const Json& sample);

// The batch rebuilt through the projection when it keeps every rule of the contract
// (schema, at most MAX_BATCH_EVENTS rows, closed lifecycle words, at most MAX_BATCH_BYTES
// encoded), else unset. Unknown keys, the notice version among them, are dropped.
[[nodiscard]] std::optional<Json> normalize_batch(const Json& value);

// SHA-256 (64 lower-case hex) of the canonical encoding of [flight, session, the normalised
// batch]: the id the backend acknowledges. ValueError "invalid forensic batch" when the
// batch is refused.
[[nodiscard]] Result<std::string> batch_id(std::string_view flight, std::string_view session, const Json& batch);

namespace detail {
// The value under `key` of a mapping; a shared null when absent or `m` is no mapping.
[[nodiscard]] const Json& member(const Json& m, std::string_view key);
// Python's == of two decoded values: true equals 1, 3 equals 3.0.
[[nodiscard]] bool same_value(const Json& a, const Json& b);
}  // namespace detail

}  // namespace flyvane_v2::core::forensic
