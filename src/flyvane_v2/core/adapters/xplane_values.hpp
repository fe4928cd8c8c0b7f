// X-Plane payload values: the adapter's constants, the per-payload lookup with per-field
// freshness, the value coercions, and the small resolvers the X-Plane pass builds sample
// fields from (throttle, ToLiss parking brake and spoilers, groundspeed, weight on
// wheels, total fuel, generic engine aliases, switch resolution).
//
// Two acceptance rules for numbers exist side by side and are not interchangeable:
//   - strict (finite_real and the normalize_* helpers built on it): only a finite JSON
//     number counts; booleans and text never do;
//   - lenient (to_float / to_int / to_text / to_bool): booleans count, text is parsed,
//     and the caller's default stands in for anything unconvertible.
// to_float keeps NaN and the infinities (the ratio, engine and freshness-age checks test
// them themselves); anything headed for a sample field goes through finite_float or one
// of the resolvers below, which never hand out a non-finite number.
//
// Everything here is stateless apart from the health tracker and the diagnostics map a
// caller passes in. Lookups are allocation-free for ASCII keys of up to 128 bytes (every
// real dataref). Runs on the thread that normalises the payload (the listener's receive
// thread); no locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/adapters/switch_health.hpp"
#include "flyvane_v2/core/adapters/xplane_overlay.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

namespace flyvane_v2::adapters {

class XPlaneOverlayResolver;

// The adapter's class and module constants, shared by the pass, the field steps and the
// add-on normalisers.
namespace xplane_constants {

inline constexpr std::string_view sim_name = "xplane";
inline constexpr double LB_TO_KG = 0.45359237;              // kilograms per pound
inline constexpr double FUEL_GALLON_TO_KG_FOR_TREND = 3.0;  // kilograms per gallon, coarse: trends only
inline constexpr double NAV_DEV_MAX_ABS_DOTS = 10.0;        // largest accepted |deviation|, inclusive

inline constexpr double SECONDS_PER_HOUR = 3600.0;
inline constexpr double METERS_PER_NAUTICAL_MILE = 1852.0;
// Knots per metre per second for true airspeed (1.9438444924406046). The groundspeed
// resolver keeps its own six-decimal factor; the two are deliberately not shared.
inline constexpr double MPS_TO_KNOTS = SECONDS_PER_HOUR / METERS_PER_NAUTICAL_MILE;
// The listener's flag: true on RREF payloads, false on legacy DATA payloads.
inline constexpr std::string_view SELECTED_RREF_ACTIVE_KEY = "_selected_generic_rref_active";

}  // namespace xplane_constants

// The switch diagnostics map of one X-Plane pass (see SwitchDiagnosticsMap).
class XPlaneSwitchDiagnostics : public SwitchDiagnosticsMap {
 public:
  // Throws std::out_of_range for a signal that is not in the map.
  [[nodiscard]] const SwitchResolution& at(std::string_view signal) const;
};

// Age and verdict of the first alias that has a freshness entry.
struct XPlaneFreshnessMetadata {
  std::optional<double> age_ms;  // milliseconds, never negative; unset when the entry has no readable age
  bool fresh = true;

  [[nodiscard]] bool operator==(const XPlaneFreshnessMetadata&) const = default;
};

// One payload as the pass reads it: the listener payload through its caseless index
// (packet_index, built once per payload) and the payload's field freshness (the pass's
// typed map). Holds pointers only, so the index, its payload and the map must outlive it,
// and every value it returns points into the payload. Aliases are looked up exactly, then
// caselessly (xplane_caseless_entry), before the next alias is tried; a present null
// counts as absent. Never throws on payload content.
class XPlanePayloadView {
 public:
  // The payload's own "_field_freshness" mapping is read.
  explicit XPlanePayloadView(const CaselessIndex& payload) noexcept;
  // `freshness` is the payload's freshness, whatever the payload holds.
  XPlanePayloadView(const CaselessIndex& payload, const core::XPlaneFreshness& freshness) noexcept;
  // The index is borrowed: a temporary would dangle.
  explicit XPlanePayloadView(const CaselessIndex&& payload) = delete;
  XPlanePayloadView(const CaselessIndex&& payload, const core::XPlaneFreshness& freshness) = delete;

  // The payload; the shared empty object when it is no object.
  [[nodiscard]] const Json& raw() const noexcept { return *raw_; }
  [[nodiscard]] const CaselessIndex& index() const noexcept { return *index_; }
  // The payload's freshness.
  [[nodiscard]] const core::XPlaneFreshness& freshness() const noexcept { return freshness_; }
  // raw[SELECTED_RREF_ACTIVE_KEY] is exactly the boolean false (a legacy DATA payload).
  [[nodiscard]] bool selected_rref_inactive() const noexcept { return selected_rref_inactive_; }

  // One alias: the non-null value under the exact key, else the caseless entry's.
  [[nodiscard]] const Json* find(std::string_view alias) const;
  // The freshness map's entry under `key` exactly as written (never lower-cased) when it
  // is a mapping; nullptr otherwise.
  [[nodiscard]] core::FreshnessEntryRef freshness_entry(std::string_view key) const noexcept;
  // The key has a freshness entry whose "fresh" is exactly false.
  [[nodiscard]] bool is_stale(std::string_view key) const noexcept;
  // The same, the entry looked for first at `place`, where a caller that asks the same key
  // pass after pass saw it last (its position + 1; 0 not yet looked for, kNoPlace given
  // up). A place is taken only when the key there is `key`; the first lookup finds the
  // place, a place that fails is given up, so a map of changing order costs one search.
  static constexpr std::uint32_t kNoPlace = 0xFFFFFFFFU;
  [[nodiscard]] bool is_stale_at(std::string_view key, std::uint32_t& place) const noexcept;
  // The key is present exactly, or it has a caseless entry; a null value counts.
  [[nodiscard]] bool has_key(std::string_view alias) const;

  // The first non-null value among the aliases; no type test and no freshness test.
  [[nodiscard]] const Json* get(std::span<const std::string_view> aliases) const;
  [[nodiscard]] const Json* get(std::initializer_list<std::string_view> aliases) const;
  // As get, restricted to values the listener has not marked stale, and nothing at all
  // from a legacy DATA payload. A stale alias only lets later aliases answer.
  [[nodiscard]] const Json* get_selected(std::span<const std::string_view> aliases) const;
  [[nodiscard]] const Json* get_selected(std::initializer_list<std::string_view> aliases) const;
  // (age in ms, fresh) of the first key with a mapping entry; (0.0, true) when no key has
  // one or the payload has no freshness map. "fresh" is read by truth value here.
  [[nodiscard]] XPlaneFreshnessMetadata freshness_metadata(std::span<const std::string_view> keys) const;
  [[nodiscard]] XPlaneFreshnessMetadata freshness_metadata(std::initializer_list<std::string_view> keys) const;
  // The first alias for which has_key holds (the radio-altitude source search).
  [[nodiscard]] std::optional<std::string_view> first_present(std::span<const std::string_view> aliases) const;
  [[nodiscard]] std::optional<std::string_view> first_present(std::initializer_list<std::string_view> aliases) const;

 private:
  [[nodiscard]] bool stale_entry_(const core::FreshnessEntryRef& entry) const noexcept;

  const CaselessIndex* index_;
  const Json* raw_;
  core::XPlaneFreshness freshness_;
  bool selected_rref_inactive_ = false;
  // Where "fresh" and "age_sec" stood in the last freshness entry read (one pass, one thread).
  mutable std::size_t fresh_hint_ = 0;
  mutable std::size_t age_hint_ = 0;
};

namespace xplane_values {

// ---- strict numbers (`value` nullptr and JSON null are both absent) ----

// A finite JSON number as a double; booleans, text, NaN and the infinities give nullopt.
[[nodiscard]] std::optional<double> finite_real(const Json* value) noexcept;
// Degrees; finite_real without a range check.
[[nodiscard]] std::optional<double> normalize_pitch_deg(const Json* value) noexcept;
// Knots from "m/s" (times MPS_TO_KNOTS) or "knots"; negative or another unit gives nullopt.
[[nodiscard]] std::optional<double> normalize_tas_kts(const Json* value, std::string_view source_unit) noexcept;
// Percent 0..100 from a ratio 0..1 (both ends inclusive).
[[nodiscard]] std::optional<double> normalize_throttle_ratio(const Json* value) noexcept;
// A whole number 0..7777 written only with the octal digits 0-7 ("04d" form); e.g. 1200.
[[nodiscard]] std::optional<std::int64_t> normalize_transponder_code(const Json* value) noexcept;

// ---- lenient conversions ----

// Booleans as 1.0/0.0, numbers, text parsed as Python's float() does (white space
// around, "nan", "inf", "infinity" in any case with a sign). NaN and infinities are
// returned as they are; lists, mappings and unparsable text give `default_value`.
[[nodiscard]] std::optional<double> to_float(const Json* value, std::optional<double> default_value = std::nullopt);
// to_float with non-finite results read as absent: the form for sample fields.
[[nodiscard]] std::optional<double> finite_float(const Json* value, std::optional<double> default_value = std::nullopt);
// to_float truncated toward zero; non-finite values and values beyond int64 give `default_value`.
[[nodiscard]] std::optional<std::int64_t> to_int(const Json* value,
                                                 std::optional<std::int64_t> default_value = std::nullopt);
// Python's str() of the value (text as is, 27, 27.0, 1e+20, nan, True/False), trimmed;
// an empty result gives `default_value`.
[[nodiscard]] std::optional<std::string> to_text(const Json* value,
                                                 std::optional<std::string> default_value = std::nullopt);
// Upper-cased text with every "RWY" and then every "RUNWAY" removed, trimmed ("rwy 27l"
// gives "27L"). Empty results and non-finite numbers give `default_value`.
[[nodiscard]] std::optional<std::string> normalize_runway_ident(
    const Json* value, std::optional<std::string> default_value = std::nullopt);
// Booleans as they are; a number is true unless it is zero (NaN is true); the words
// "1" "true" "yes" "on" / "0" "false" "no" "off" (trimmed, any case); else `default_value`.
// Not the listener's threshold reading (0.5 or more), which is a different rule.
[[nodiscard]] std::optional<bool> to_bool(const Json* value, std::optional<bool> default_value = std::nullopt);
// to_bool with a non-finite number read as no value: the form for flags that decide a
// sample field or a switch state (on ground, weight on wheels, cockpit flags).
[[nodiscard]] std::optional<bool> payload_flag(const Json* value);
// Indicated airspeed, knots: a lenient finite number of 0.0 or more; a small negative
// reading (above -15.0) of an aircraft on the ground or below 5.0 kt groundspeed reads 0.0.
[[nodiscard]] std::optional<double> normalize_ias_kts(const Json* value, std::optional<bool> on_ground,
                                                      std::optional<double> gs_kts);

// ---- ratios and throttle ----

// A lenient reading (text parsed, booleans 1/0) that is a finite ratio 0.0..1.0 inclusive.
[[nodiscard]] std::optional<double> validated_ratio(const Json* value);

// Throttle lever percent per engine from the generic per-engine ratio datarefs. nullopt
// for a legacy DATA payload, or when the engine count under `engine_count_source` is
// stale or not a whole JSON number 1..MAX_GENERIC_XPLANE_ENGINES. Otherwise one entry per
// engine (at most channel_sources.size()), each nullopt when its channel is missing,
// stale or not a strict ratio. Sources beyond the engine count are not read.
[[nodiscard]] std::optional<std::vector<std::optional<double>>> resolve_generic_throttle_position_by_engine(
    const XPlanePayloadView& payload, std::string_view engine_count_source,
    std::span<const std::string_view> channel_sources);

// ---- groundspeed, weight on wheels, total fuel ----

// Knots: "gs_kts"/"groundspeed_kts", then "groundspeed", then X-Plane's dataref in m/s
// (clamped at 0.0). A tier whose value is unreadable or not finite passes to the next.
[[nodiscard]] std::optional<double> resolve_groundspeed_kts(const XPlanePayloadView& payload);
// "wow"/"weight_on_wheels", else the three gear contact flags: true when both main gears
// are on the ground, false only when all three say not, else nullopt.
[[nodiscard]] std::optional<bool> resolve_wow_state(const XPlanePayloadView& payload);
// Kilograms from the kilogram, then pound, then gallon sources; a negative or non-finite
// amount passes to the next unit.
[[nodiscard]] std::optional<double> resolve_total_fuel_kg(const XPlanePayloadView& payload);

// ---- generic engine aliases ----

enum class EngineChannel : std::uint8_t { running, n1, n2, fuel_flow, starter, oil_temperature };
inline constexpr std::size_t ENGINE_CHANNEL_COUNT = 6;
// Channel names in channel order ("running", "n1", "n2", "fuel_flow", "starter", "oil_temperature").
inline constexpr std::array<std::string_view, ENGINE_CHANNEL_COUNT> ENGINE_CHANNEL_NAMES = {
    "running", "n1", "n2", "fuel_flow", "starter", "oil_temperature"};
inline constexpr std::array<EngineChannel, ENGINE_CHANNEL_COUNT> ENGINE_CHANNELS = {
    EngineChannel::running,   EngineChannel::n1,      EngineChannel::n2,
    EngineChannel::fuel_flow, EngineChannel::starter, EngineChannel::oil_temperature};

// The ordered alias lists of one engine's channels. Engines 1..4 view tables built at
// compile time (no allocation); any other number builds its own texts once. Cheap to copy.
class EngineAliases {
 public:
  [[nodiscard]] std::int64_t index() const noexcept { return index_; }
  [[nodiscard]] std::span<const std::string_view> channel(EngineChannel channel) const noexcept;
  [[nodiscard]] std::span<const std::string_view> running() const noexcept { return channel(EngineChannel::running); }
  [[nodiscard]] std::span<const std::string_view> n1() const noexcept { return channel(EngineChannel::n1); }
  [[nodiscard]] std::span<const std::string_view> n2() const noexcept { return channel(EngineChannel::n2); }
  [[nodiscard]] std::span<const std::string_view> fuel_flow() const noexcept {
    return channel(EngineChannel::fuel_flow);
  }
  [[nodiscard]] std::span<const std::string_view> starter() const noexcept { return channel(EngineChannel::starter); }
  [[nodiscard]] std::span<const std::string_view> oil_temperature() const noexcept {
    return channel(EngineChannel::oil_temperature);
  }

 private:
  friend EngineAliases engine_aliases(std::int64_t index);
  struct Owned;

  std::int64_t index_ = 0;
  std::array<std::span<const std::string_view>, ENGINE_CHANNEL_COUNT> channels_{};
  std::shared_ptr<const Owned> owned_;  // only for engine numbers outside 1..4
};

// Engine number counted from 1; array datarefs carry index - 1 in their brackets.
[[nodiscard]] EngineAliases engine_aliases(std::int64_t index);

// The stored value (as the payload holds it) of the first alias that is present, not
// marked stale, converts to a finite number and, for N1/N2/fuel-flow aliases, is not
// negative. nullptr when none qualifies. The DATA-payload flag is not consulted.
[[nodiscard]] const Json* engine_value(const XPlanePayloadView& payload, std::span<const std::string_view> aliases);
[[nodiscard]] const Json* engine_value(const XPlanePayloadView& payload,
                                       std::initializer_list<std::string_view> aliases);
// The alias whose value engine_value returns for the same list (a view of the list's entry).
[[nodiscard]] std::optional<std::string_view> selected_engine_source(const XPlanePayloadView& payload,
                                                                     std::span<const std::string_view> aliases);

// The alias patterns of one engine, over every channel.
inline constexpr std::size_t ENGINE_ALIAS_COUNT = 25;

// Where the generic aliases of engines 1..4 stand in the payload key layouts met lately
// (CaselessIndex::layout_generation): positions depend on the keys alone, and a pass asks
// some sixty of them, most of keys its layout lacks. Belongs to one adapter, whose passes
// run one at a time.
class EngineAliasLayouts {
 private:
  friend class EngineSelections;
  struct Layout {
    std::uint64_t generation = 0;  // 0: free
    std::array<std::uint32_t, 4> known{};  // per engine, bit c: channel c's aliases (c 6: combustion's) looked up
    std::array<std::uint32_t, 4> held{};   // per engine, bit p: the layout holds alias pattern p
    // One alias of one engine: its two positions in the payload (kNone for none) and where
    // its freshness entry stood (XPlanePayloadView::is_stale_at's place). Kept together in
    // 32 bits each, so an alias read costs one line and an engine's aliases a few.
    struct AliasPlace {
      static constexpr std::uint32_t kNone = 0xFFFFFFFFU;
      std::uint32_t exact = kNone;
      std::uint32_t caseless = kNone;
      std::uint32_t freshness = 0;
      [[nodiscard]] CaselessIndex::Positions positions() const noexcept {
        return {exact == kNone ? CaselessIndex::npos : exact, caseless == kNone ? CaselessIndex::npos : caseless};
      }
    };
    std::array<std::array<AliasPlace, ENGINE_ALIAS_COUNT>, 4> places{};

    // `held` of the engine (0-based), with the channel's aliases (`views`, every pattern of
    // the engine) looked up first if they are not yet.
    [[nodiscard]] std::uint32_t present_(const CaselessIndex& index, std::size_t engine, std::size_t channel,
                                         std::span<const std::string_view> views);
  };
  // The layout of the index's keys, taken over from the oldest when it is new; nullptr
  // when nothing is bound.
  [[nodiscard]] Layout* layout_for_(const CaselessIndex& index);

  std::array<Layout, 4> layouts_{};
  std::size_t next_ = 0;  // the slot a new layout takes
};

// engine_value and selected_engine_source of the generic channels of engines 1..4, each
// looked up once per pass: the engine-state builder and the engine arrays ask for the same
// channels, and every ask tries each alias caselessly and reads its freshness. Belongs to
// one payload view (one pass on one thread). With `layouts`, the aliases' positions are
// read from (and kept in) the adapter's layouts instead of asked of the index.
class EngineSelections {
 public:
  explicit EngineSelections(const XPlanePayloadView& payload, EngineAliasLayouts* layouts = nullptr) noexcept
      : payload_(&payload), layouts_(layouts) {}
  EngineSelections(const XPlanePayloadView&& payload, EngineAliasLayouts* layouts = nullptr) = delete;

  [[nodiscard]] const XPlanePayloadView& payload() const noexcept { return *payload_; }
  // engine_value(payload, engine_aliases(engine).channel(channel)); engines outside 1..4
  // are looked up on every call.
  [[nodiscard]] const Json* value(std::int64_t engine, EngineChannel channel) const;
  // selected_engine_source of the same list: a view of the static alias table, for another
  // engine of texts held until the next call for another engine.
  [[nodiscard]] std::optional<std::string_view> source(std::int64_t engine, EngineChannel channel) const;
  // engine_value of {"engine_<n>_combustion", "sim/flightmodel2/engines/engine_is_burning_fuel[<n-1>]"},
  // the engine-state builder's combustion list, for engines 1..4 (nullptr for others).
  [[nodiscard]] const Json* combustion_value(std::int64_t engine) const;

 private:
  struct Selection {
    bool looked_up = false;
    std::optional<std::string_view> source;  // a view of the static alias table
    const Json* value = nullptr;
  };
  [[nodiscard]] const Selection& select_(std::int64_t engine, EngineChannel channel) const;

  const XPlanePayloadView* payload_;
  EngineAliasLayouts* layouts_;
  mutable EngineAliasLayouts::Layout* layout_ = nullptr;  // once looked for
  mutable bool layout_found_ = false;
  mutable std::array<std::array<Selection, ENGINE_CHANNEL_COUNT>, 4> selections_{};
  mutable Selection other_;  // an engine outside 1..4, looked up anew each time
  mutable EngineAliases other_aliases_;  // its alias texts
};

// Number of engines whose known running state is exactly true; nullopt when
// `running_by_engine` is not a list or holds no known (non-null) state.
[[nodiscard]] std::optional<std::int64_t> running_engine_count(const Json* running_by_engine);
// The same count over typed states (an unset element is unknown).
[[nodiscard]] std::optional<std::int64_t> running_engine_count(std::span<const std::optional<bool>> running_by_engine);

// ---- ToLiss parking brake and spoilers ----

// Both grade through `health` under the profile key "toliss", store their resolutions in
// `diagnostics` and return to_optional_bool of the graded resolution. `context` is the
// pass's switch context (its `ts` is the sample time) or nullptr.
[[nodiscard]] std::optional<bool> resolve_toliss_parking_brake(const XPlanePayloadView& payload,
                                                               const SwitchContext* context,
                                                               SwitchHealthTracker& health,
                                                               XPlaneSwitchDiagnostics& diagnostics);
// `handle_ratio` / `deployed_ratio`: validated_ratio of the cockpit handle and of the
// flight-model surface. The handle is recorded as command evidence only.
[[nodiscard]] std::optional<bool> resolve_toliss_spoiler_semantics(
    const XPlanePayloadView& payload, std::optional<double> handle_ratio, std::optional<double> deployed_ratio,
    const SwitchContext* context, SwitchHealthTracker& health, XPlaneSwitchDiagnostics& diagnostics);

// ---- switch resolution ----

// What one pass hands to resolve_switch. References need only live for the call.
struct XPlaneSwitchPass {
  std::string_view active_profile_key;  // trimmed, lower-cased profile key ("default" when none)
  const XPlanePayloadView& payload;
  const SwitchContext* context;           // the pass's switch context, or nullptr
  SwitchHealthTracker& health;            // the adapter's tracker: the one `resolver` grades with
  const XPlaneOverlayResolver& resolver;  // made for this pass from the active profile
  XPlaneSwitchDiagnostics& diagnostics;
  // The FlightFactor decoders of the field steps. Without one, its rule does not apply
  // and the signal takes the generic path.
  SwitchState (*decode_ff_widebody_landing_lights)(const Json* value) = nullptr;
  std::optional<SwitchState> (*decode_ff767_no_smoking_selector)(const Json* raw_value,
                                                                 std::string_view profile_key) = nullptr;
  // The pass's gate over `payload` and its freshness; without one, each selector makes its own.
  const XPlaneProbeGate* probe = nullptr;
  // The adapter's, where the aliases of the generic path stand in the payload's layout;
  // the alias tables handed to resolve_switch must then be of static storage.
  XPlaneSwitchPlaces* places = nullptr;
};

// One switch signal of the pass: the FlightFactor widebody landing-light and FF767
// no-smoking rules, else the overlay resolver over `generic_aliases`; the resolution is
// stored in pass.diagnostics (replacing an earlier one) and reduced to true/false/nullopt,
// with the stricter ToLiss no-smoking and Zibo/LevelUp selector reductions.
[[nodiscard]] std::optional<bool> resolve_switch(const XPlaneSwitchPass& pass, std::string_view signal,
                                                 std::span<const std::string_view> generic_aliases);
[[nodiscard]] std::optional<bool> resolve_switch(const XPlaneSwitchPass& pass, std::string_view signal,
                                                 std::initializer_list<std::string_view> generic_aliases);

}  // namespace xplane_values
}  // namespace flyvane_v2::adapters
