// MSFS field resolvers: live altitude, flaps, throttle levers, total fuel, engine count
// and running state, engine state evidence and oil temperature. Free functions over one
// pass's packet lookup and the per-pass values they are handed (profile, capability map,
// switch-health tracker); none keeps state between packets.
//
// Thread affinity: whatever thread runs the pass (the MSFS listener's receive thread).
// Only sanitize_flap_values touches shared state, the tracker it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/altitude_trace.hpp"
#include "flyvane_v2/core/adapters/engine_aggregate.hpp"
#include "flyvane_v2/core/adapters/msfs_values.hpp"
#include "flyvane_v2/core/adapters/switch_health.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {
struct AircraftProfile;
}

namespace flyvane_v2::adapters {

// Packet keys the pass reads for these fields too (alt_msl_ft, indicated_alt_ft,
// throttle levers), so both sides name the same keys.
namespace msfs_keys {
inline constexpr PacketKey INDICATED_ALTITUDE_KEYS[] = {"indicated_alt_ft", "baro_alt_ft", "INDICATED ALTITUDE"};
inline constexpr PacketKey PLANE_ALTITUDE_KEYS[] = {"alt_msl_ft", "altitude_msl_ft", "PLANE ALTITUDE"};
inline constexpr PacketKey ENGINE_COUNT_KEY = "NUMBER OF ENGINES";
inline constexpr PacketKey THROTTLE_LEVER_KEYS[] = {
    "GENERAL ENG THROTTLE LEVER POSITION:1", "GENERAL ENG THROTTLE LEVER POSITION:2",
    "GENERAL ENG THROTTLE LEVER POSITION:3", "GENERAL ENG THROTTLE LEVER POSITION:4"};
}  // namespace msfs_keys

namespace msfs_fields {

// ---- live altitude ----

// The chosen live altitude and why (`trace`, the sample's altitude_trace record).
struct LiveAltitude {
  std::optional<double> altitude_ft;  // feet
  std::optional<std::string> source;  // "msfs.fenix_panel_altitude", "msfs.panel_altitude", ...
  AltitudeTrace trace;

  // {"altitude_ft", "source", "trace"}; absent values as null.
  [[nodiscard]] Json to_dict() const;
};

// Candidates in order of preference: the profile's panel altitude ("msfs_altitude" block,
// "panel_aliases"; rejected when more than "panel_max_delta_ft" (default 1500 ft) away
// from the indicated altitude), the indicated altitude, the plane altitude MSL. The first
// within ALTITUDE_MIN_FT..ALTITUDE_MAX_FT (inclusive) wins. `alt_msl_ft` and
// `indicated_alt_ft` are the values the pass already read from PLANE_ALTITUDE_KEYS and
// INDICATED_ALTITUDE_KEYS; a non-finite one counts as missing.
[[nodiscard]] LiveAltitude resolve_live_altitude(const PacketLookup& get, const core::AircraftProfile* profile,
                                                 std::optional<double> alt_msl_ft,
                                                 std::optional<double> indicated_alt_ft);
// One candidate record; `aliases` is a JSON list of key texts. "missing" when `value_ft`
// is absent or non-finite, else "ok" or "out_of_range".
// `source` is static text.
[[nodiscard]] AltitudeCandidate build_altitude_candidate(std::string_view source, std::vector<std::string> aliases,
                                                         std::optional<double> value_ft);
// A copy of the profile's metadata "msfs_altitude" mapping; an empty mapping when there
// is none or it is not a mapping.
[[nodiscard]] Json resolve_msfs_altitude_config(const core::AircraftProfile* profile);

// ---- flaps ----

// Only "angle" changes the arithmetic; ratio and percent readings are told apart by
// magnitude (<= 1.0 is a ratio, up to 100.0 a percentage).
enum class FlapSource { ratio, percent, angle };

// One reading as a ratio 0..1, or absent (negative, too large, not a number).
[[nodiscard]] std::optional<double> normalize_flap_ratio_value(const Json* raw_value, FlapSource source,
                                                               std::optional<double> flap_angle_max_deg = std::nullopt);
// "msfs_flap_angle_max_deg" then "flap_angle_max_deg", in the profile's limits and then
// its behavior_hints: the first lenient number above 0.0, degrees.
[[nodiscard]] std::optional<double> resolve_flap_angle_max_deg(const core::AircraftProfile* profile);
// Direct ratio keys, the capability ratio aliases, the simulator percent/position
// variables, the capability percent aliases, the simulator angles, the capability angle
// aliases: the first step with a reading wins, and within a step the greatest reading.
[[nodiscard]] std::optional<double> resolve_flap_ratio(const PacketLookup& get, const core::AircraftProfile* profile,
                                                       const MSFSCapabilities* capabilities);
// "flap_index", "flaps_index", "FLAPS HANDLE INDEX" (one lookup), else the capability
// index aliases (one lookup); truncated, then 0..FLAP_INDEX_MAX.
[[nodiscard]] std::optional<std::int64_t> resolve_flap_index(const PacketLookup& get,
                                                             const MSFSCapabilities* capabilities);

struct FlapSanitization {
  std::optional<double> flap_ratio;
  std::optional<std::int64_t> flap_index;
  SwitchResolution resolution;  // stored by the pass under "flaps_set"
};
// Grades the pair as the signal "flaps_set" with `tracker` (one observation per call) and
// clears both values unless they show extension or a zero the tracker trusts (HIGH).
// `context` is the pass's switch context; its "ts" entry is the sample time.
[[nodiscard]] FlapSanitization sanitize_flap_values(SwitchHealthTracker& tracker, std::optional<double> flap_ratio,
                                                    std::optional<std::int64_t> flap_index,
                                                    const core::AircraftProfile* profile, const SwitchContext& context);

// ---- throttle and fuel ----

// Lever positions in percent, engine 1 first, one entry per engine of the packet's
// engine count (a finite whole number 1..4 under `engine_count_alias`); an entry outside
// 0..100 or not a finite number is absent; absent when no lever has a value at all.
[[nodiscard]] core::TelemetrySample::Reals resolve_throttle_position_by_engine(
    const PacketLookup& get, const PacketKey& engine_count_alias = msfs_keys::ENGINE_COUNT_KEY,
    std::span<const PacketKey> channel_aliases = msfs_keys::THROTTLE_LEVER_KEYS);
// Kilograms from the first usable group of kilogram, pound and gallon keys (each group
// one lookup; a negative or unusable value moves on to the next group).
[[nodiscard]] std::optional<double> resolve_total_fuel_kg(const PacketLookup& get);

// ---- engines ----

struct EngineCount {
  std::optional<std::int64_t> engine_count;          // 1..ENGINE_CHANNEL_CAPACITY when valid
  std::optional<double> reported_count;              // the finite number the packet gave
  std::optional<std::string> invalid_count_reason;   // set exactly when engine_count is not
};
// "NUMBER OF ENGINES" only. Reasons: "missing_engine_count", "non_numeric_engine_count",
// "non_finite_engine_count", "non_integral_engine_count", "engine_count_below_valid_range",
// "engine_count_exceeds_transported_capacity".
[[nodiscard]] EngineCount resolve_engine_count(const PacketLookup& get);

struct EngineRunningState {
  std::optional<bool> running;
  std::optional<std::string_view> source;  // "n2", "n1" or "combustion"; set exactly when running is
};
// Engine or channel `index` (1..ENGINE_CHANNEL_CAPACITY; others are undecided). Generic
// mode: N2, else N1, at or above ENGINE_RUNNING_THRESHOLD_PCT, else the running flag at
// 0.5 or more. Combustion-authoritative mode: the combustion flag alone.
[[nodiscard]] EngineRunningState engine_running_state(const PacketLookup& get, std::int64_t index,
                                                      bool combustion_authoritative = false);

// The engine normalisation record: its to_dict() keys, in order, are the member names.
// The aggregate (running count, any/all flags, coverage) by the complete-coverage rule:
// the count only with complete coverage.
// The normalisation's sample fields, without its two records (a pass keeps those in the
// sample's holders).
struct EngineNormalizationFields : EngineAggregate {
  core::TelemetrySample::Integer engine_count;
  core::TelemetrySample::Flags engine_running;      // engines 1..count; an unset entry is undecided
  core::TelemetrySample::Texts engine_data_status;  // "supported" / "degraded" per engine
};
struct EngineNormalization : EngineNormalizationFields {
  core::EngineStateEvidence engine_state_evidence;  // see engine_state_evidence()
  core::MsfsEngineDiagnostics engine_diagnostics;  // fifteen entries, "reported_engine_count" first

  [[nodiscard]] Json to_dict() const;
};
// Once per packet. `capabilities` nullptr gives the authority "diagnostic_only";
// `combustion_authoritative` is the piston rule (active profile "a2a_pa24").
[[nodiscard]] EngineNormalization resolve_engine_normalization(const PacketLookup& get,
                                                               const MSFSCapabilities* capabilities = nullptr,
                                                               bool combustion_authoritative = false);
// The same written over `out`, a default one (a pass's own member), with none made and moved.
void resolve_engine_normalization(EngineNormalization& out, const PacketLookup& get,
                                  const MSFSCapabilities* capabilities, bool combustion_authoritative);
// Where that writes the state evidence and the diagnostics (default records): `out`'s own
// members, or records a pass made in their sample holders (Evidence::emplace).
struct EngineRecordPlaces {
  core::EngineStateEvidence& state_evidence;
  core::MsfsEngineDiagnostics& diagnostics;
};
void resolve_engine_normalization(EngineNormalizationFields& out, const EngineRecordPlaces& records,
                                  const PacketLookup& get, const MSFSCapabilities* capabilities,
                                  bool combustion_authoritative);
// Writes the eleven engine fields (engine_count_running from "engines_running_count").
void apply_engine_normalization(core::TelemetrySample& sample, const EngineNormalization& normalization);
// The same, taking the lists and mappings over instead of copying them.
void apply_engine_normalization(core::TelemetrySample& sample, EngineNormalization&& normalization);
// The same for a normalisation resolved with its records in `state_evidence` and `diagnostics`.
void apply_engine_normalization(core::TelemetrySample& sample, EngineNormalizationFields&& normalization,
                                core::Evidence&& state_evidence, core::Evidence&& diagnostics);

// What the engine normalisation hands to the evidence record.
struct EngineStateEvidenceArgs {
  std::optional<std::int64_t> engine_count;
  std::optional<std::vector<std::optional<bool>>> running;
  std::optional<std::int64_t> running_count;
  bool coverage_complete = false;
  std::optional<std::string> invalid_count_reason;
  std::optional<std::vector<std::optional<std::string>>> running_sources;
  std::string fuel_flow_state_authority = "diagnostic_only";
  std::optional<std::string> fuel_flow_state_authority_reason;
  bool combustion_authoritative = false;
};
// The shared engine evidence builder over the MSFS per-engine keys, stamped with the
// adapter's count, running states and reliability verdict.
[[nodiscard]] core::EngineStateEvidence engine_state_evidence(const PacketLookup& get,
                                                             const EngineStateEvidenceArgs& args);
// The same written over `evidence`, a default one.
void engine_state_evidence(core::EngineStateEvidence& evidence, const PacketLookup& get,
                           const EngineStateEvidenceArgs& args);

// ---- oil temperature ----

struct OilTemperature {
  core::TelemetrySample::Reals oil_temp_c_by_engine;    // engines 1..4, Celsius, 0.1 steps
  core::TelemetrySample::Text oil_temp_source;          // "msfs_general_eng_oil_temperature_rankine"
  core::TelemetrySample::Flag oil_temp_reliable;        // false or unset, never true
  core::TelemetrySample::Reals oil_temp_raw_by_engine;  // the readings used, 0.001 steps

  // {"oil_temp_c_by_engine", "oil_temp_source", "oil_temp_reliable", "oil_temp_raw_by_engine"}.
  [[nodiscard]] Json to_dict() const;
};
[[nodiscard]] double rankine_to_celsius(double value);
// Engines 1..4: direct Celsius keys first, else the Rankine variables; readings outside
// -50..250 degC are dropped from the Celsius list and make the set unreliable. All four
// members unset when no engine has a reading.
[[nodiscard]] OilTemperature resolve_oil_temperature(const PacketLookup& get);

}  // namespace msfs_fields
}  // namespace flyvane_v2::adapters
