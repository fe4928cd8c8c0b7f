// X-Plane field steps: generic engine arrays, engine state evidence and oil temperature,
// landing lights and gear from deploy ratios, the transponder mode, flap index and flap
// sanitising, the profile key and profile resolution (with its file cache), the live
// altitude and the navigation deviations.
//
// Free functions over one payload (XPlanePayloadView) and the per-payload values the pass
// hands them (profile key, switch context, switch-health tracker, diagnostics map). Only
// the tracker, the diagnostics map, the sample and the profile cache they are given carry
// state; nothing else survives a call.
//
// The pass's own steps, not part of the adapter's public surface: only the pass and the
// tests include this header (xplane.hpp does not).
//
// Thread affinity: the thread that normalises the payload (the listener's receive thread).
// XPlaneProfileCache has no lock and belongs to one adapter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/altitude_trace.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/adapters/switch_health.hpp"
#include "flyvane_v2/core/adapters/xplane_values.hpp"
#include "flyvane_v2/core/profiles/profile_argument.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {
struct AircraftProfile;
class XPlaneFreshness;
}  // namespace flyvane_v2::core

namespace flyvane_v2::adapters {

class XPlaneOverlayResolver;

// ---------------------------------------------------------------------------------------
// Profiles

// The active profile of one pass: none, or a record. A record the caller passed is
// borrowed (it must outlive this value); one built from a mapping or loaded by name is
// owned or shared with the profile cache.
class XPlaneActiveProfile {
 public:
  XPlaneActiveProfile() = default;
  [[nodiscard]] static XPlaneActiveProfile borrowed(const core::AircraftProfile& profile) noexcept;
  [[nodiscard]] static XPlaneActiveProfile shared(std::shared_ptr<const core::AircraftProfile> profile) noexcept;

  [[nodiscard]] const core::AircraftProfile* get() const noexcept { return record_; }
  [[nodiscard]] explicit operator bool() const noexcept { return record_ != nullptr; }
  // The view the overlay resolver reads.
  [[nodiscard]] OverlayProfileRef ref() const noexcept;

 private:
  std::shared_ptr<const core::AircraftProfile> owned_;
  const core::AircraftProfile* record_ = nullptr;
};

// Profiles loaded by name through the shared profile cache (core/profiles/profile_cache.hpp:
// per normalised name, the file re-checked at most once a second, failures kept as "no
// profile"), with the X-Plane adapter's log line on top: a name's failure is logged once,
// not on every payload, and a later successful load re-arms the line.
class XPlaneProfileCache {
 public:
  static constexpr double RECHECK_INTERVAL_SEC = core::ProfileCache::CHECK_INTERVAL_SEC;

  using Clock = core::ProfileCache::Clock;                // monotonic seconds
  using LogSink = std::function<void(std::string_view)>;  // one line per failed name

  // Defaults: the installed profiles folder, steady_clock, no log.
  explicit XPlaneProfileCache(std::optional<std::filesystem::path> profiles_dir = std::nullopt, Clock clock = {},
                              LogSink log_sink = {});
  XPlaneProfileCache(const XPlaneProfileCache&) = delete;
  XPlaneProfileCache& operator=(const XPlaneProfileCache&) = delete;

  // The profile of that name, or nullptr when it cannot be loaded (missing or unreadable
  // file, not JSON, not an object). Logs "X-Plane profile load failed safely: <name>:
  // <kind>: <message>" the first time a name fails.
  [[nodiscard]] std::shared_ptr<const core::AircraftProfile> load(std::string_view profile_name) {
    return cache_.load(profile_name);
  }
  void clear() { cache_.clear(); }
  [[nodiscard]] std::size_t size() const { return cache_.size(); }

 private:
  core::ProfileCache cache_;
};

namespace xplane_fields {

// The profile key: the record's name, the mapping's "name" entry or the text itself,
// Python's str() of it, trimmed and lower-cased; "default" when that is unset,
// false-valued or empty, and for any other kind of argument. No alias table applies.
[[nodiscard]] std::string profile_key(const core::AircraftProfile* profile);
[[nodiscard]] std::string profile_key(const ProfileArgument& profile);

// A mapping given as the profile, as a new record: "name" ("inline_profile"), "category"
// ("unknown"), "disabled_checks" (a list, each element as text), "limits", "metadata",
// "behavior_hints" (mappings; anything else empty); empty hints fall back to the
// metadata's own "behavior_hints" mapping.
[[nodiscard]] core::AircraftProfile inline_profile(const Json& mapping);

// None for none and for other kinds; the record itself (borrowed); a new inline record
// for a mapping; the cache's profile for a name (none when it cannot be loaded).
[[nodiscard]] XPlaneActiveProfile resolve_profile(const ProfileArgument& profile, XPlaneProfileCache& cache);

// ---------------------------------------------------------------------------------------
// Engines

// The shared engine-state evidence builder over the generic X-Plane engine keys (source
// "xplane_generic", fuel flow diagnostic only), returned as the builder gives it.
[[nodiscard]] core::EngineStateEvidence engine_state_evidence(const XPlanePayloadView& payload,
                                                             std::int64_t engine_count);
// The same, reading the channels through a pass's kept selections.
[[nodiscard]] core::EngineStateEvidence engine_state_evidence(const xplane_values::EngineSelections& engines,
                                                             std::int64_t engine_count);

// The builder's inputs of engine_state_evidence, made once and kept by an adapter: only the
// selections and the engine count change from pass to pass, and they are handed to build().
// One thread at a time.
class GenericEngineStateInputs {
 public:
  GenericEngineStateInputs();
  GenericEngineStateInputs(const GenericEngineStateInputs&) = delete;
  GenericEngineStateInputs& operator=(const GenericEngineStateInputs&) = delete;

  // engine_state_evidence(engines, engine_count), written over `record` (a default one).
  void build(core::EngineStateEvidence& record, const xplane_values::EngineSelections& engines,
             std::int64_t engine_count);

 private:
  core::EngineStateEvidenceInputs inputs_;
  const xplane_values::EngineSelections* engines_ = nullptr;  // the selections build() reads
};

inline constexpr std::string_view OIL_TEMPERATURE_RAW_SOURCE = "xplane_oil_temperature_raw_aircraft_dependent";

// X-Plane oil temperatures depend on the aircraft model: they are never presented as
// calibrated Celsius, only as raw readings.
struct OilTemperature {
  core::TelemetrySample::Reals oil_temp_c_by_engine;  // always unset
  core::TelemetrySample::Text oil_temp_source;        // OIL_TEMPERATURE_RAW_SOURCE when any reading is present
  core::TelemetrySample::Flag oil_temp_reliable;      // always unset
  // Per engine, rounded to 3 decimals; an unset element was missing or not finite.
  core::TelemetrySample::Reals oil_temp_raw_by_engine;

  // {"oil_temp_c_by_engine", "oil_temp_source", "oil_temp_reliable", "oil_temp_raw_by_engine"}.
  [[nodiscard]] Json to_dict() const;
  [[nodiscard]] bool operator==(const OilTemperature&) const = default;
};
// Engines 1..engine_count (at most MAX_GENERIC_XPLANE_ENGINES): the per-engine oil keys
// with the engine lookup rule, else element I of the whole-array dataref (exact key, no
// freshness test). All four members unset when no engine has a reading present.
[[nodiscard]] OilTemperature resolve_oil_temperature(const XPlanePayloadView& payload, std::int64_t engine_count);
// The same through the pass's engine selections (the oil channel's selection is kept there).
[[nodiscard]] OilTemperature resolve_oil_temperature(const xplane_values::EngineSelections& engines,
                                                     std::int64_t engine_count);
// Moves the four members into the sample fields of the same names.
void apply_oil_temperature(core::TelemetrySample& sample, OilTemperature oil);

// Writes the per-engine fields, the aggregate flags, engine_start_evidence and
// engine_diagnostics from the lists of sample.engine_state_evidence cut to engine_count
// (clamped to 0..MAX_GENERIC_XPLANE_ENGINES), and adds the count and source-selection
// keys to that evidence: the builder's record extended (where the sample holds it, when it
// holds it alone), or a mapping a caller set with the keys set in it (a new mapping when the
// field is unset or holds no mapping).
// `engine_count_source` and `reported_engine_count` are the engine count resolution's.
void apply_generic_engine_arrays(core::TelemetrySample& sample, const XPlanePayloadView& payload,
                                 std::int64_t engine_count, std::string_view engine_count_source,
                                 std::optional<double> reported_engine_count);
// The same, reading the channels through a pass's kept selections.
void apply_generic_engine_arrays(core::TelemetrySample& sample, const xplane_values::EngineSelections& engines,
                                 std::int64_t engine_count, std::string_view engine_count_source,
                                 std::optional<double> reported_engine_count);

// ---------------------------------------------------------------------------------------
// Landing lights and gear

// "landing_lights_on", "landing_lights", "light_landing", the two landing_lights_switch
// elements; "sim/cockpit/electrical/landing_lights_on" follows for "ff777" and "ff767".
[[nodiscard]] std::span<const std::string_view> landing_light_aliases(std::string_view active_profile_key) noexcept;
// ON at 0.5 or more, OFF below; UNKNOWN for no value, no number or a non-finite number.
// Fits XPlaneSwitchPass::decode_ff_widebody_landing_lights.
[[nodiscard]] SwitchState decode_ff_widebody_landing_lights(const Json* value);

inline constexpr std::string_view GEAR_HANDLE_ALIASES[] = {"gear_down", "gear_handle_down",
                                                           "sim/cockpit2/controls/gear_handle_down"};
// The three deploy ratios: true when every readable leg is at 0.95 or more, false when
// every one is at 0.05 or less, else (or with no readable leg) unset. Non-finite legs are
// not readable.
[[nodiscard]] std::optional<bool> resolve_gear_down_from_deploy_ratio(const XPlanePayloadView& payload);
// The pass's fallback when the handle gave no value: stores the deploy-ratio resolution
// under "gear_down" and returns to_optional_bool of it (true or unset, never false); with
// no decision it stores nothing and returns unset.
[[nodiscard]] std::optional<bool> apply_gear_deploy_ratio_fallback(const XPlanePayloadView& payload,
                                                                   XPlaneSwitchDiagnostics& diagnostics);

// ---------------------------------------------------------------------------------------
// Transponder and add-on selectors

// Each decoder answers only for its own profile keys (trimmed, any case): unset for other
// keys and for a value whose text is unset or empty; "UNKNOWN" for no number or a
// position not in its table.
[[nodiscard]] std::optional<std::string_view> decode_zibo_transponder_mode(const Json* raw_value,
                                                                           std::string_view profile_key);
[[nodiscard]] std::optional<std::string_view> decode_toliss_transponder_mode(const Json* raw_value,
                                                                             std::string_view profile_key);
[[nodiscard]] std::optional<std::string_view> decode_ff767_transponder_mode(const Json* raw_value,
                                                                            std::string_view profile_key);
[[nodiscard]] std::optional<std::string_view> decode_ff_boeing_widebody_transponder_mode(const Json* raw_value,
                                                                                         std::string_view profile_key);
// "ff767" only: <= 0 OFF, 2 ON, 1 (automatic), >= 3 or no number UNKNOWN; unset for other
// keys or no value. Fits XPlaneSwitchPass::decode_ff767_no_smoking_selector.
[[nodiscard]] std::optional<SwitchState> decode_ff767_no_smoking_selector(const Json* raw_value,
                                                                          std::string_view profile_key);

struct TransponderClassification {
  SwitchState state = SwitchState::UNKNOWN;
  std::string mode;  // "TA/RA", "TA" or the trimmed source text in upper case

  [[nodiscard]] bool operator==(const TransponderClassification&) const = default;
};
// A generic mode text classified: TA/RA words ON, TA and the other known modes OFF;
// unset for unknown texts, numbers and false-valued or empty values.
[[nodiscard]] std::optional<TransponderClassification> transponder_state(const Json* raw_mode);

inline constexpr std::string_view ZIBO_TRANSPONDER_SOURCE = "laminar/B738/knob/transponder_pos";
// The Zibo knob's stored value when it is present in the gate's payload and current for the
// loaded aircraft (XPlaneProbeGate::current), else the text "UNKNOWN". Points into the
// payload or at a static value.
[[nodiscard]] const Json* current_zibo_transponder_value(const XPlaneProbeGate& probe);
// "seatbelt_sign_pos" or "no_smoking_pos": "OFF", "AUTO", "ON" for 0, 1, 2; unset when the
// selector is absent, not current, not one of the three or the suffix is another.
[[nodiscard]] std::optional<std::string_view> zibo_sign_mode(const XPlaneProbeGate& probe, std::string_view suffix);
// The same over the payload's own "_field_freshness".
[[nodiscard]] std::optional<std::string_view> zibo_sign_mode(const Json& raw, std::string_view suffix);
// The light evidence of a Zibo sample that had none, one per pair of selector modes: the
// few records a stream moves between, shared from their first use instead of built again
// each pass. One adapter's passes, one at a time.
class ZiboSelectorEvidenceCache {
 public:
  [[nodiscard]] const core::Evidence& evidence(std::optional<std::string_view> seatbelt,
                                               std::optional<std::string_view> no_smoking);

 private:
  static constexpr std::size_t kModes = 4;  // unset, then zibo_sign_mode's three texts
  std::array<core::Evidence, kModes * kModes> made_{};
};
// Zibo only: light_evidence becomes its previous entries plus "zibo_selectors"
// {"seatbelt", "no_smoking"} (an earlier "zibo_selectors" is replaced in place). `cache`,
// when given, answers for a sample without light evidence.
void apply_zibo_selector_evidence(core::TelemetrySample& sample, const XPlaneProbeGate& probe,
                                  ZiboSelectorEvidenceCache* cache = nullptr);
void apply_zibo_selector_evidence(core::TelemetrySample& sample, const Json& raw);

// The sample's transponder_mode. `profile_key` is the pass's active key; for "zibo" and
// "levelup" every lookup answers current_zibo_transponder_value. Stores exactly one
// resolution under "transponder_ta_ra" in `diagnostics` on every path, graded once
// through `health`. `context` is the pass's switch context (its `ts` is the sample time)
// or nullptr; `probe`, when given, the pass's gate over the payload and its freshness.
[[nodiscard]] std::optional<std::string> resolve_transponder_mode(const XPlanePayloadView& payload,
                                                                  std::string_view profile_key,
                                                                  const SwitchContext* context,
                                                                  SwitchHealthTracker& health,
                                                                  XPlaneSwitchDiagnostics& diagnostics,
                                                                  const XPlaneProbeGate* probe = nullptr);

// ---------------------------------------------------------------------------------------
// Flaps

inline constexpr std::string_view FLAP_RATIO_ALIASES[] = {"flap_ratio", "flaps_ratio",
                                                          "sim/cockpit2/controls/flap_ratio",
                                                          "sim/flightmodel2/controls/flap_handle_deploy_ratio"};

struct FlapRatio {
  std::optional<double> flap_ratio;  // 0.0..1.0
  std::string_view source;           // the numeric resolution's source ("overlay", "generic", "unknown")
};
// The overlay's numeric "flap_ratio" over FLAP_RATIO_ALIASES, clamped into 0.0..1.0; a
// non-finite value is unset.
[[nodiscard]] FlapRatio resolve_flap_ratio(const XPlaneOverlayResolver& resolver, const XPlanePayloadView& payload,
                                           const SwitchContext* context);
// A lever value truncated toward zero, 0..4; else unset.
[[nodiscard]] std::optional<std::int64_t> decode_toliss_flap_index(const Json* raw_value);
// "toliss": "AirbusFBW/FlapSlatText" when it decodes; otherwise the first set value of
// "flap_index", "flaps_index", truncated toward zero (unset when it does not convert).
[[nodiscard]] std::optional<std::int64_t> resolve_flap_index(const XPlanePayloadView& payload,
                                                             std::string_view profile_key);

struct FlapSanitization {
  std::optional<double> flap_ratio;
  std::optional<std::int64_t> flap_index;
  SwitchResolution resolution;  // stored by the pass under "flaps_set"
};
// Grades the flap reading as "flaps_set" through `health` (one observation per call) and
// withdraws both values when a flaps-up reading is not trusted (OFF below HIGH), and for
// "ff777" when a zero ratio without an index comes from the overlay alone. `flap_source`
// is resolve_flap_ratio's source (empty when unknown).
[[nodiscard]] FlapSanitization sanitize_flap_values(SwitchHealthTracker& health, std::optional<double> flap_ratio,
                                                    std::optional<std::int64_t> flap_index,
                                                    std::string_view flap_source, std::string_view profile_key,
                                                    const SwitchContext* context);
// The same with the grading written over `resolution` (a pass's diagnostics entry, whose
// texts keep their storage where it fits); the values kept are returned.
struct FlapValues {
  std::optional<double> flap_ratio;
  std::optional<std::int64_t> flap_index;
};
[[nodiscard]] FlapValues sanitize_flap_values(SwitchHealthTracker& health, std::optional<double> flap_ratio,
                                              std::optional<std::int64_t> flap_index, std::string_view flap_source,
                                              std::string_view profile_key, const SwitchContext* context,
                                              SwitchResolution& resolution);

// ---------------------------------------------------------------------------------------
// Live altitude and navigation deviation

inline constexpr std::string_view INDICATED_ALTITUDE_ALIASES[] = {"indicated_alt_ft", "baro_alt_ft",
                                                                  "indicated_altitude_ft"};
inline constexpr std::string_view PLANE_ALTITUDE_ALIASES[] = {"alt_msl_ft", "altitude_msl_ft", "altitude_ft"};

// The chosen live altitude (`trace`, the sample's altitude_trace record).
struct LiveAltitude {
  std::optional<double> altitude_ft;  // feet
  std::optional<std::string> source;  // "xplane.indicated_altitude" or "xplane.plane_altitude"
  AltitudeTrace trace;

  // {"altitude_ft", "source", "trace"}; absent values as null.
  [[nodiscard]] Json to_dict() const;
};
// One candidate; "missing" (and no value) when `value_ft` is unset or not finite.
// `source` is static text.
[[nodiscard]] AltitudeCandidate build_altitude_candidate(std::string_view source, std::span<const std::string_view> aliases,
                                            std::optional<double> value_ft);
// The indicated altitude when finite, else the plane altitude when finite; the two are
// never compared. `profile_key` is the pass's active key (for the trace).
[[nodiscard]] LiveAltitude resolve_live_altitude(std::optional<double> alt_msl_ft,
                                                 std::optional<double> indicated_alt_ft, std::string_view profile_key);
// Writes altitude_ft, altitude_source and altitude_trace.
void apply_live_altitude(core::TelemetrySample& sample, LiveAltitude altitude);

inline constexpr std::string_view LOC_DEV_ALIASES[] = {"loc_dev_dots",
                                                       "localizer_deviation_dots",
                                                       "sim/cockpit/radios/nav1_hdef_dot",
                                                       "sim/cockpit2/radios/indicators/nav1_hdef_dots_pilot",
                                                       "sim/cockpit/radios/nav2_hdef_dot",
                                                       "sim/cockpit2/radios/indicators/nav2_hdef_dots_pilot"};
inline constexpr std::string_view GS_DEV_ALIASES[] = {"gs_dev_dots",
                                                      "glideslope_deviation_dots",
                                                      "sim/cockpit/radios/nav1_vdef_dot",
                                                      "sim/cockpit2/radios/indicators/nav1_vdef_dots_pilot",
                                                      "sim/cockpit/radios/nav2_vdef_dot",
                                                      "sim/cockpit2/radios/indicators/nav2_vdef_dots_pilot"};
// Dots, unchanged: the first alias (each looked up by itself) whose lenient number is
// finite and within +-NAV_DEV_MAX_ABS_DOTS inclusive; unset when none qualifies.
[[nodiscard]] std::optional<double> resolve_nav_deviation_dots(const XPlanePayloadView& payload,
                                                               std::span<const std::string_view> aliases);

}  // namespace xplane_fields
}  // namespace flyvane_v2::adapters
