// The MSFS definition-delivery evidence contract "msfs_definition_delivery_v1": proof that the
// connector delivered one complete SimConnect data definition, and nothing more. Delivery is
// not acquisition: a callback repeats every variable of the definition, unchanged ones
// included, and the connector's monotonic times are compared only with each other, never
// with the client's clock. Also the reason, outcome and timing vocabularies that frame
// binding shares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/msfs_stream_health.hpp"

namespace flyvane_v2::core::msfs_definition_delivery {

inline constexpr std::string_view CONTRACT = "msfs_definition_delivery_v1";

// Delivered field -> SimConnect variable, in delivery order. The outer packet carries the
// variable's raw value under the same name.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> SOURCES{{
    {"ias_kts", "AIRSPEED INDICATED"},
    {"vs_fpm", "VERTICAL SPEED"},
    {"bank_deg", "PLANE BANK DEGREES"},
    {"radio_alt_ft", "RADIO HEIGHT"},
    {"height_agl_ft", "PLANE ALT ABOVE GROUND"},
    {"on_ground", "SIM ON GROUND"},
    {"gear_handle", "GEAR HANDLE POSITION"},
    {"gear_position_nose", "GEAR CENTER POSITION"},
    {"gear_position_left", "GEAR LEFT POSITION"},
    {"gear_position_right", "GEAR RIGHT POSITION"},
    {"vertical_g", "G FORCE"},
}};

// Delivered field -> SimConnect unit, same fields in the same order as SOURCES.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> FIELD_UNITS{{
    {"ias_kts", "knots"},
    {"vs_fpm", "feet_per_minute"},
    {"bank_deg", "degrees"},
    {"radio_alt_ft", "feet"},
    {"height_agl_ft", "feet"},
    {"on_ground", "Bool_numeric"},
    {"gear_handle", "Bool_numeric"},
    {"gear_position_nose", "percent"},
    {"gear_position_left", "percent"},
    {"gear_position_right", "percent"},
    {"vertical_g", "GForce"},
}};

// The delivered fields in code-point order: the order of every output that lists them.
inline constexpr std::array<std::string_view, 11> FIELDS{
    "bank_deg",      "gear_handle", "gear_position_left", "gear_position_nose", "gear_position_right", "height_agl_ft",
    "ias_kts",       "on_ground",   "radio_alt_ft",       "vertical_g",         "vs_fpm"};

// The unit of a delivered field; empty for a field that is not delivered.
[[nodiscard]] constexpr std::string_view field_unit(std::string_view field) noexcept {
  for (const auto& [name, unit] : FIELD_UNITS) {
    if (name == field) return unit;
  }
  return {};
}

// Delivery discontinuity reasons, in code-point order.
inline constexpr std::array<std::string_view, 16> REASONS{
    "CLOCK_DISCONTINUITY",  "FIELD_MISSING_OR_INVALID", "GENERATION_CHANGE",     "INSTANCE_CHANGE",
    "INSTANCE_HISTORY_EXHAUSTED", "INVALID_CONTRACT",   "LATE_OR_DUPLICATE",     "MISSING_CONTRACT",
    "NESTED_OUTER_MISMATCH", "PAUSE",                   "PREVIOUS_UNUSABLE",     "PROFILE_CHANGE",
    "RETIRED_INSTANCE",     "SEQUENCE_GAP",             "SLEW",                  "STALE_CALLBACK_TO_SEND"};

// The continuity tracker's counters: the reasons plus three totals.
inline constexpr std::array<std::string_view, 19> COUNTERS{
    "OBSERVED",         "DISCONTINUITIES",           "ACCEPTED",          "CLOCK_DISCONTINUITY",
    "FIELD_MISSING_OR_INVALID", "GENERATION_CHANGE", "INSTANCE_CHANGE",   "INSTANCE_HISTORY_EXHAUSTED",
    "INVALID_CONTRACT", "LATE_OR_DUPLICATE",         "MISSING_CONTRACT",  "NESTED_OUTER_MISMATCH",
    "PAUSE",            "PREVIOUS_UNUSABLE",         "PROFILE_CHANGE",    "RETIRED_INSTANCE",
    "SEQUENCE_GAP",     "SLEW",                      "STALE_CALLBACK_TO_SEND"};

inline constexpr std::int64_t COUNTER_MAX = 2147483647;
inline constexpr std::size_t MAX_RETIRED_INSTANCES = 32;

// Why a reply's frame evidence is rejected, in this order.
inline constexpr std::array<std::string_view, 5> FRAME_EVIDENCE_REASONS{
    "frame_events_unavailable", "frame_rate_missing", "frame_rate_below_minimum", "frame_measured_before_request",
    "frame_measured_after_callback"};

// Every outcome of frame binding, the frame evidence reasons included.
inline constexpr std::array<std::string_view, 24> BINDING_REASONS{
    "BOUND",
    "delivery_definition_missing",
    "acquisition_request_not_matched",
    "frame_clock_incomplete",
    "simulator_frame_rate_unproven_or_below_minimum",
    "request_window_exceeds_frame_bound",
    "first_matched_frame_of_connection",
    "matched_chain_gap",
    "simulator_time_outside_request_windows",
    "acquisition_request_not_bound_to_frame",
    "acquisition_window_outside_request_timeout",
    "source_instance_mismatch",
    "connection_generation_mismatch",
    "source_lineage_incomplete",
    "source_paused_or_slew",
    "connector_not_on_this_host",
    "frame_age_unknown",
    "no_core_field_bound",
    "observe_frame_error",
    "frame_events_unavailable",
    "frame_rate_missing",
    "frame_rate_below_minimum",
    "frame_measured_before_request",
    "frame_measured_after_callback"};

// Frame timing diagnostics with their inclusive bounds (milliseconds or counts).
struct FrameTimingKey {
  std::string_view name;
  std::int64_t low;
  std::int64_t high;
};
inline constexpr std::array<FrameTimingKey, 3> FRAME_TIMING_KEYS{{
    {"measured_minus_callback_ms", -60000, 60000},
    {"callback_minus_issued_ms", 0, 60000},
    {"frame_events_since_request", 0, 1000000},
}};

// How long a delivery counts as current (seconds): the stream-health age limit.
inline constexpr double DELIVERY_TTL = MSFS_STREAM_HEALTH_MAX_AGE_SEC;

template <std::size_t N>
[[nodiscard]] constexpr bool is_member(const std::array<std::string_view, N>& names, std::string_view name) noexcept {
  for (const std::string_view entry : names) {
    if (entry == name) return true;
  }
  return false;
}

// A plain JSON number of magnitude at most 1e12 that is finite, as it was (an integer stays
// an integer); booleans and text are no numbers. With `integer`, only a whole value from 0
// to 2147483647, returned as an integer (7.0 reads 7).
[[nodiscard]] std::optional<Json> number(const Json& value, bool integer = false);
// number() of a delivered field's value; a gear position outside 0 to 100 is no value.
[[nodiscard]] std::optional<Json> field_number(std::string_view key, const Json& value);
// The normalised delivery block: bounded, idempotent, never sharing a part with `value`;
// unset for anything that is not a valid block. It always says that measurement time is
// unproven and that the source is "NOT_VERIFIED".
[[nodiscard]] std::optional<Json> normalize(const Json& value);
// The bounded delivery diagnostics block {"reasons", "counters"[, "frame_binding",
// "frame_timing"]}; unset for an invalid one.
[[nodiscard]] std::optional<Json> normalize_diagnostics(const Json& value);

// Equality of two decoded values as the connector's peers compare them: numbers by value
// whatever their JSON form, booleans as 1 and 0, everything else as JSON.
[[nodiscard]] bool same_value(const Json& a, const Json& b);

// What the listener knows of the packet and its profile when a delivery is observed.
struct DeliveryContext {
  std::optional<std::string> instance;  // the sample's connector instance id
  std::optional<std::int64_t> aircraft_generation;
  std::int64_t profile_generation = 0;
  std::string profile_name = "unknown";  // the effective profile, else the configured one
};

// The continuity of the connector's complete-definition deliveries over one listener run
// (receive thread only; replaced at every start). Observational only: it decides nothing
// about telemetry, lifecycle or scoring. Virtual so that tests can put a recorder in its place.
class DeliveryTracker {
 public:
  DeliveryTracker();
  virtual ~DeliveryTracker() = default;
  DeliveryTracker(const DeliveryTracker&) = delete;
  DeliveryTracker& operator=(const DeliveryTracker&) = delete;

  // The normalised delivery block of this packet stamped with profile, segment, delivery
  // state and diagnostics; unset when the packet is refused.
  virtual std::optional<Json> observe(const Json& packet, const DeliveryContext& context);
  // {"reasons": [...], "counters": {...}}, a copy.
  [[nodiscard]] Json diagnostics() const;
  // The same block written over `out`. A block written here before keeps the storage of its
  // keys and of the counters' index (members added after its two are dropped), so a block
  // handed back from a sample let go is refilled, not made anew. Virtual so that tests can
  // put a recorder in its place.
  virtual void write_diagnostics(Json& out) const;
  // True when its diagnostics never change, whatever it observes.
  [[nodiscard]] virtual bool answers_alike() const noexcept { return false; }

  // The continuity segment id, new after every break. A stream without a contract breaks
  // with every packet: the id of a segment nobody reads is never drawn.
  [[nodiscard]] const std::string& segment() const;
  [[nodiscard]] bool broken() const noexcept { return broken_; }
  [[nodiscard]] const std::optional<Json>& last() const noexcept { return last_; }
  [[nodiscard]] const std::vector<std::string>& retired_instances() const noexcept { return retired_instances_; }

 private:
  void count_(std::string_view name);
  void break_(std::vector<std::string_view> reasons);

  std::optional<Json> last_;
  bool broken_ = false;
  mutable std::string segment_;
  mutable bool segment_due_ = false;            // a break happened since segment_ was drawn
  std::vector<std::string> retired_instances_;  // in retirement order, at most MAX_RETIRED_INSTANCES
  std::array<std::int64_t, COUNTERS.size()> counters_{};
  std::vector<std::string_view> reasons_;  // of the latest packet, sorted, distinct
};

}  // namespace flyvane_v2::core::msfs_definition_delivery
