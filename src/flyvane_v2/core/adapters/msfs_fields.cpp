/*
 * Turns one simulator packet, plus the active profile and its capabilities, into normalised
 * altitude, flap, fuel, engine and oil temperature values. Each resolver works alone: it reads key
 * families in a fixed order of preference and gives an empty result, not a guess, when no reading
 * is usable. The engine part is a chain: the reported count fixes how many channels are read,
 * their states feed the aggregate, and both feed the evidence record and then the diagnostics,
 * which the apply functions store in the sample. Flap values are also graded by the caller's
 * tracker. The only state kept here between packets is a constant table of key texts and one
 * reusable evidence block per thread.
 */
#include "flyvane_v2/core/adapters/msfs_fields.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"

namespace flyvane_v2::adapters::msfs_fields {
namespace {

namespace k = msfs_constants;
using msfs_values::to_float;
using msfs_values::to_int;

using overlay_blocks::find_entry;

// The profile's name trimmed and lower-cased, "default" when it has none.
std::string profile_key(const core::AircraftProfile* profile) {
  // A null profile and a name of nothing but blanks both end as "default", while " Fenix " becomes
  // "fenix". The result is compared with "fenix" for the panel altitude's source and keys the flap
  // grading, so both depend on this normal form.
  std::string key = profile != nullptr ? text::to_lower(text::strip(profile->name)) : std::string();
  return key.empty() ? std::string("default") : key;
}

using json_readers::finite_or_none;

// ---- live altitude ----

constexpr std::string_view kIndicatedSource = "msfs.indicated_altitude";
constexpr std::string_view kPlaneSource = "msfs.plane_altitude";

// Trace candidates own their alias texts as strings, so the constant keys are copied out in their
// exact spelling and order.
std::vector<std::string> key_list(std::span<const PacketKey> keys) {
  std::vector<std::string> list;
  list.reserve(keys.size());
  for (const PacketKey& key : keys) list.emplace_back(key.exact());
  return list;
}

// The profile's "msfs_altitude" mapping itself (no copy), or nullptr.
const Json* altitude_block(const core::AircraftProfile* profile) {
  // The pointer leads into the profile's metadata and must not outlive it. An entry that is not an
  // object counts as missing, so callers can look up members without checking the type again.
  if (profile == nullptr) return nullptr;
  const Json* block = find_entry(profile->metadata, "msfs_altitude");
  return block != nullptr && block->is_object() ? block : nullptr;
}

// ---- flaps ----

constexpr PacketKey kFlapRatioKeys[] = {"flap_ratio", "flaps_ratio"};
// Left, right and handle are looked up one by one and the greatest reading wins, so one side stuck
// at zero does not hide an extended other side.
constexpr PacketKey kFlapPercentKeys[] = {
    "TRAILING EDGE FLAPS LEFT PERCENT", "TRAILING EDGE FLAPS RIGHT PERCENT", "FLAPS HANDLE PERCENT",
    "TRAILING EDGE FLAPS LEFT POSITION", "TRAILING EDGE FLAPS RIGHT POSITION"};
// Degrees, turned into a ratio only with the profile's maximum angle; that is why they are tried
// after the ratio and percent keys.
constexpr PacketKey kFlapAngleKeys[] = {"TRAILING EDGE FLAPS LEFT ANGLE", "TRAILING EDGE FLAPS RIGHT ANGLE"};
constexpr PacketKey kFlapIndexKeys[] = {"flap_index", "flaps_index", "FLAPS HANDLE INDEX"};

// The two limits leave a gap: a ratio of 0.02 with no index is neither extended nor zero, and
// sanitize_flap_values grades it as UNKNOWN. The upper test is strict, so 0.05 itself is not yet
// extended.
constexpr double kFlapExtendedRatio = 0.05;  // above: extended
constexpr double kFlapZeroRatio = 0.001;     // at or below: an explicit zero

// A missing reading never replaces a present one, and the first reading replaces a missing best.
// Zero counts as present, so 0.0 against nothing gives 0.0.
std::optional<double> max_of(std::optional<double> best, std::optional<double> v) {
  if (!v) return best;
  return best && *best >= *v ? best : v;
}

// The greatest normalised reading over `aliases`, each looked up alone.
std::optional<double> greatest_flap_value(const PacketLookup& get, std::span<const PacketKey> aliases,
                                          FlapSource source, std::optional<double> angle_max) {
  // Readings are normalised before they are compared, so a ratio of 0.4 and a percent of 30 meet
  // on one scale and 0.4 wins. Unusable aliases drop out; the result is empty only when none is
  // usable.
  std::optional<double> best;
  for (const PacketKey& alias : aliases) best = max_of(best, normalize_flap_ratio_value(get.get(alias), source, angle_max));
  return best;
}

std::optional<double> greatest_flap_value(const PacketLookup& get, const std::vector<std::string>& aliases,
                                          FlapSource source, std::optional<double> angle_max) {
  // Same rule as above for the aliases named by the capabilities, which arrive as strings and so
  // go through get_any.
  std::optional<double> best;
  for (const std::string& alias : aliases) {
    best = max_of(best, normalize_flap_ratio_value(get.get_any(alias), source, angle_max));
  }
  return best;
}

// ---- fuel ----

constexpr PacketKey kFuelKgKeys[] = {"total_fuel_kg", "fuel_total_kg", "fuel_weight_total_kg", "TOTAL_FUEL_KG"};
// Pounds, read only when the kilogram keys gave no number of zero or more.
constexpr PacketKey kFuelLbKeys[] = {"total_fuel_lb", "fuel_total_lb", "fuel_total_weight_lb", "total_fuel_weight_lb",
                                     "FUEL TOTAL QUANTITY WEIGHT"};
// A volume, turned into mass with one fixed factor for every aircraft, and therefore read last.
constexpr PacketKey kFuelGalKeys[] = {"total_fuel_gal", "fuel_total_gal", "fuel_total_quantity",
                                      "FUEL TOTAL QUANTITY"};

// ---- engines ----

constexpr auto kCombustionAuthoritativeKeys =
    per_engine_keys<2>({"GENERAL ENG COMBUSTION:{n}", "engine_{n}_combustion"});
// Rows are indexed by engine number less one. The same N2 and N1 families decide the running state
// and supply the evidence builder, so a key added here affects both.
constexpr auto kN2Keys = per_engine_keys<3>({"engine_{n}_n2_percent", "eng{n}_n2", "TURB ENG N2:{n}"});
constexpr auto kN1Keys = per_engine_keys<3>({"engine_{n}_n1_percent", "eng{n}_n1", "TURB ENG N1:{n}"});
// The connector's own flags first, the SimConnect combustion variable last.
constexpr auto kRunningFlagKeys =
    per_engine_keys<3>({"engine_{n}_running", "eng{n}_running", "GENERAL ENG COMBUSTION:{n}"});

// Flags are read as numbers and compared with at-or-above: 1 is on, 0 is off and exactly 0.5 is
// on.
constexpr double kFlagOnThreshold = 0.5;

// Key families of the evidence builder, which takes std::string spans.
constexpr auto kEvidenceRunningKeys = per_engine_keys<2>({"engine_{n}_running", "eng{n}_running"});
// Fuel flow and starter keys go to the evidence builder only; engine_running_state does not read
// them.
constexpr auto kEvidenceFuelFlowKeys = per_engine_keys<4>(
    {"engine_{n}_fuel_flow", "fuel_flow_{n}", "ENG FUEL FLOW PPH:{n}", "TURB ENG FUEL FLOW PPH:{n}"});
constexpr auto kEvidenceStarterKeys =
    per_engine_keys<3>({"engine_{n}_starter", "starter_{n}", "GENERAL ENG STARTER:{n}"});

using EngineKeyTexts = std::array<std::vector<std::string>, 4>;

// K lets families with different numbers of spellings share one result type. The order within a
// family is kept in the copy.
template <std::size_t K>
EngineKeyTexts key_texts(const std::array<std::array<PacketKey, K>, 4>& keys) {
  EngineKeyTexts out;
  for (std::size_t e = 0; e < 4; ++e) {
    for (const PacketKey& key : keys[e]) out[e].emplace_back(key.exact());
  }
  return out;
}

// The member initialisers do all the conversion, so constructing this once prepares every family
// the builder asks for.
struct EvidenceKeyTexts {
  EngineKeyTexts running = key_texts(kEvidenceRunningKeys);
  EngineKeyTexts combustion = key_texts(kCombustionAuthoritativeKeys);
  EngineKeyTexts n1 = key_texts(kN1Keys);
  EngineKeyTexts n2 = key_texts(kN2Keys);
  EngineKeyTexts fuel_flow = key_texts(kEvidenceFuelFlowKeys);
  EngineKeyTexts starter = key_texts(kEvidenceStarterKeys);
};

// Built once (thread-safe static), never per packet.
const EvidenceKeyTexts& evidence_key_texts() {
  static const EvidenceKeyTexts texts;
  return texts;
}

// Engine numbers start at 1, so engine 1 is row 0. A number outside 1 to 4 gives an empty span
// instead of an index past the table. The span views the table and is valid only as long as it;
// the static table satisfies that.
std::span<const std::string> engine_keys(const EngineKeyTexts& table, std::int64_t engine) {
  if (engine < 1 || engine > 4) return {};
  return table[static_cast<std::size_t>(engine - 1)];
}

// ---- oil ----

constexpr auto kOilCelsiusKeys = per_engine_keys<2>({"oil_temp_c_engine_{n}", "engine_{n}_oil_temp_c"});
constexpr auto kOilRankineKeys =
    per_engine_keys<4>({"GENERAL ENG OIL TEMPERATURE:{n}", "ENG OIL TEMPERATURE:{n}",
                        "general_eng_oil_temperature_{n}", "eng_oil_temperature_{n}"});
// Both limits are inclusive and in Celsius. On the Rankine keys they correspond to 401.67 and
// 941.67.
constexpr double kOilMinC = -50.0;
constexpr double kOilMaxC = 250.0;
constexpr std::string_view kOilTempSource = "msfs_general_eng_oil_temperature_rankine";

}  // namespace

// ---------------------------------------------------------------- live altitude

Json LiveAltitude::to_dict() const {
  Json out = Json::object();
  out["altitude_ft"] = to_json_value(altitude_ft);
  out["source"] = to_json_value(source);
  out["trace"] = trace.to_json();
  return out;
}

// Judges one altitude reading on its own. NaN and infinities become no value and are reported as
// "missing", not "out_of_range"; both range limits are inclusive. An out-of-range number stays in
// value_ft so that the trace shows what was read. Selection happens later, in
// resolve_live_altitude.
AltitudeCandidate build_altitude_candidate(std::string_view source, std::vector<std::string> aliases,
                                           std::optional<double> value_ft) {
  AltitudeCandidate candidate;
  candidate.source = source;
  candidate.aliases = std::move(aliases);
  candidate.value_ft = finite_or_none(value_ft);
  candidate.valid =
      candidate.value_ft && *candidate.value_ft >= k::ALTITUDE_MIN_FT && *candidate.value_ft <= k::ALTITUDE_MAX_FT;
  candidate.selected = false;
  candidate.reason = !candidate.value_ft ? "missing" : (candidate.valid ? "ok" : "out_of_range");
  return candidate;
}

// Hands out a copy, with an empty object when the profile has no usable block. The live path uses
// altitude_block instead and so avoids copying for each packet.
Json resolve_msfs_altitude_config(const core::AircraftProfile* profile) {
  const Json* block = altitude_block(profile);
  return block != nullptr ? *block : Json::object();
}

// Candidates are listed in order of preference: the profile's panel reading if configured, then
// indicated altitude, then plane altitude. The first valid one is selected, and the others stay in
// the trace with their reasons.
LiveAltitude resolve_live_altitude(const PacketLookup& get, const core::AircraftProfile* profile,
                                   std::optional<double> alt_msl_ft, std::optional<double> indicated_alt_ft) {
  const std::string name = profile_key(profile);
  const Json* config = altitude_block(profile);
  // Must come before the panel check: an infinite indicated altitude would differ from the panel
  // by more than any finite limit and reject a good panel reading.
  indicated_alt_ft = finite_or_none(indicated_alt_ft);

  LiveAltitude result;
  std::vector<AltitudeCandidate>& candidates = result.trace.candidates;
  candidates.reserve(3);
  if (config != nullptr) {
    const Json* aliases_entry = find_entry(*config, "panel_aliases");
    std::vector<std::string> panel_aliases =
        aliases_entry != nullptr ? msfs_values::normalize_alias_list(*aliases_entry) : std::vector<std::string>{};
    // Without configured aliases no panel candidate is added at all, so the trace then holds two
    // entries, not a third one marked "missing".
    if (!panel_aliases.empty()) {
      // The dereference relies on to_float returning the given default when the entry is absent or
      // unreadable.
      const double max_delta_ft =
          *to_float(find_entry(*config, "panel_max_delta_ft"), k::ALTITUDE_PANEL_MISMATCH_MAX_FT);
      const std::optional<double> panel_value = to_float(get.get_any(std::span<const std::string>(panel_aliases)));
      // The aliases are moved into the candidate here, so the lookup that uses them has to stay
      // above this statement.
      AltitudeCandidate panel = build_altitude_candidate(
          name == "fenix" ? "msfs.fenix_panel_altitude" : "msfs.panel_altitude", std::move(panel_aliases), panel_value);
      // With a limit of 300 ft and an indicated 10000 ft, a panel at 10300 passes and one at 10400
      // is refused, leaving the indicated altitude to be chosen. With no indicated altitude the
      // panel passes on its range alone. Testing panel.valid first also guarantees that
      // panel_value holds a number.
      if (panel.valid && indicated_alt_ft && std::fabs(*panel_value - *indicated_alt_ft) > max_delta_ft) {
        panel.valid = false;
        panel.reason = "mismatch_indicated_altitude";
      }
      candidates.push_back(std::move(panel));
    }
  }
  candidates.push_back(
      build_altitude_candidate(kIndicatedSource, key_list(msfs_keys::INDICATED_ALTITUDE_KEYS), indicated_alt_ft));
  // alt_msl_ft needs no cleaning beforehand, because build_altitude_candidate drops non-finite
  // values itself.
  candidates.push_back(build_altitude_candidate(kPlaneSource, key_list(msfs_keys::PLANE_ALTITUDE_KEYS), alt_msl_ft));

  // result.source doubles as the mark that a choice was made, so at most one candidate is
  // selected. If none is valid, source and altitude both stay empty.
  for (AltitudeCandidate& candidate : candidates) {
    if (!result.source && candidate.valid) {
      candidate.selected = true;
      result.altitude_ft = candidate.value_ft;
      result.source = std::string(candidate.source);
    }
  }

  // Filled after the loop because the trace repeats the selected source and altitude.
  result.trace.sim = k::sim_name;
  result.trace.profile = name;
  result.trace.selected_source = result.source;
  result.trace.selected_altitude_ft = result.altitude_ft;
  return result;
}

// ---------------------------------------------------------------- flaps

std::optional<double> normalize_flap_ratio_value(const Json* raw_value, FlapSource source,
                                                 std::optional<double> flap_angle_max_deg) {
  // Negative and unreadable readings are no value; they are not clamped to zero, which would look
  // like retracted flaps.
  const std::optional<double> v = to_float(raw_value);
  if (!v || *v < 0.0) return std::nullopt;
  if (source == FlapSource::angle) {
    // Up to a quarter beyond the maximum is tolerated and clamped. With a maximum of 40 degrees,
    // 20 gives 0.5, 45 gives 1.0, 50 still gives 1.0 and 51 gives nothing.
    if (flap_angle_max_deg && *flap_angle_max_deg > 0.0) {
      if (*v > 1.25 * *flap_angle_max_deg) return std::nullopt;
      return std::clamp(*v / *flap_angle_max_deg, 0.0, 1.0);
    }
    // With no maximum to divide by, only a number that can already be a ratio is kept: 0.5 passes
    // and 15 degrees is dropped.
    return *v <= 1.0 ? v : std::nullopt;
  }
  // Ratio and percent sources share this rule, so the number itself picks the scale: 0.4 stays
  // 0.4, 40 becomes 0.4 and 140 is refused. Exactly 1 is taken as the full ratio, not as one
  // percent.
  if (*v <= 1.0) return v;
  if (*v <= 100.0) return *v / 100.0;
  return std::nullopt;
}

// All of limits is searched before behavior_hints, and within each block the "msfs_" key comes
// first. Zero, negative or unreadable entries are passed over and the search goes on, so a
// returned maximum can be used as a divisor.
std::optional<double> resolve_flap_angle_max_deg(const core::AircraftProfile* profile) {
  if (profile == nullptr) return std::nullopt;
  static constexpr std::string_view kKeys[] = {"msfs_flap_angle_max_deg", "flap_angle_max_deg"};
  for (const Json* block : {&profile->limits, &profile->behavior_hints}) {
    if (!block->is_object()) continue;
    for (const std::string_view key : kKeys) {
      const std::optional<double> v = to_float(find_entry(*block, key));
      if (v && *v > 0.0) return v;
    }
  }
  return std::nullopt;
}

// The first family with a usable reading decides: direct ratio, ratio aliases, built-in percent,
// percent aliases, built-in angle, angle aliases. Values are compared only inside a family. A
// reading of 0.0 is usable and ends the search, since the optional is tested for presence, not for
// its number.
std::optional<double> resolve_flap_ratio(const PacketLookup& get, const core::AircraftProfile* profile,
                                         const MSFSCapabilities* capabilities) {
  if (auto direct = normalize_flap_ratio_value(get.get(kFlapRatioKeys), FlapSource::ratio)) return direct;
  if (capabilities != nullptr && !capabilities->flap_ratio_aliases.empty()) {
    if (auto v = greatest_flap_value(get, capabilities->flap_ratio_aliases, FlapSource::ratio, std::nullopt)) return v;
  }
  if (auto v = greatest_flap_value(get, kFlapPercentKeys, FlapSource::percent, std::nullopt)) return v;
  if (capabilities != nullptr && !capabilities->flap_percent_aliases.empty()) {
    if (auto v = greatest_flap_value(get, capabilities->flap_percent_aliases, FlapSource::percent, std::nullopt)) {
      return v;
    }
  }
  // Only angle readings need the profile's maximum.
  const std::optional<double> angle_max = resolve_flap_angle_max_deg(profile);
  if (auto v = greatest_flap_value(get, kFlapAngleKeys, FlapSource::angle, angle_max)) return v;
  if (capabilities != nullptr && !capabilities->flap_angle_aliases.empty()) {
    if (auto v = greatest_flap_value(get, capabilities->flap_angle_aliases, FlapSource::angle, angle_max)) return v;
  }
  return std::nullopt;
}

std::optional<std::int64_t> resolve_flap_index(const PacketLookup& get, const MSFSCapabilities* capabilities) {
  // The capability aliases are asked only when the built-in keys give no whole number. The range
  // is checked once, after that choice, so a built-in index outside it gives nothing and does not
  // lead on to the aliases.
  std::optional<std::int64_t> index = to_int(get.get(kFlapIndexKeys));
  if (!index && capabilities != nullptr && !capabilities->flap_index_aliases.empty()) {
    index = to_int(get.get_any(std::span<const std::string>(capabilities->flap_index_aliases)));
  }
  if (!index || *index < 0 || *index > k::FLAP_INDEX_MAX) return std::nullopt;
  return index;
}

// Grades the flap pair with the tracker and decides whether the values may be passed on. Signs of
// extension are returned whatever their grade; zeros and undecided readings are returned only at
// HIGH confidence.
FlapSanitization sanitize_flap_values(SwitchHealthTracker& tracker, std::optional<double> flap_ratio,
                                      std::optional<std::int64_t> flap_index, const core::AircraftProfile* profile,
                                      const SwitchContext& context) {
  flap_ratio = finite_or_none(flap_ratio);
  // Comparing through these flags keeps absence apart from zero: a missing ratio or index is
  // neither positive nor an explicit zero.
  const bool positive_ratio = flap_ratio && *flap_ratio > kFlapExtendedRatio;
  const bool positive_index = flap_index && *flap_index > 0;
  // Either source suffices. A ratio of 0.03 with index 0 is an explicit zero through the index,
  // though the ratio alone would be undecided.
  const bool explicit_zero = (flap_ratio && *flap_ratio <= kFlapZeroRatio) || (flap_index && *flap_index == 0);
  const std::string key = profile_key(profile);
  const std::optional<double> sample_ts = context.ts;

  // Tested before the zero, so ratio 0.0 with index 2 is graded ON. It is not marked corroborated,
  // because that takes a positive reading from both sources.
  if (positive_ratio || positive_index) {
    SwitchResolution resolution = tracker.assess_switch({.profile_key = key,
                                                         .signal = "flaps_set",
                                                         .state = SwitchState::ON,
                                                         .source = "generic",
                                                         .support = "supported",
                                                         .sample_ts = sample_ts,
                                                         .context = &context,
                                                         .corroborated = positive_ratio && positive_index,
                                                         .raw_present = true});
    return {flap_ratio, flap_index, std::move(resolution)};
  }
  // Here corroborated means only that both values are present. An undecided pair goes in as
  // UNKNOWN with raw_present false, so the tracker still gets a record for this sample.
  SwitchResolution resolution =
      tracker.assess_switch({.profile_key = key,
                             .signal = "flaps_set",
                             .state = explicit_zero ? SwitchState::OFF : SwitchState::UNKNOWN,
                             .source = explicit_zero ? "generic" : "unknown",
                             .support = "supported",
                             .sample_ts = sample_ts,
                             .context = &context,
                             .corroborated = flap_ratio.has_value() && flap_index.has_value(),
                             .raw_present = explicit_zero});
  // Below HIGH confidence both values are removed together, so a consumer cannot take half of a
  // doubtful pair as flaps up. The resolution is returned either way.
  if (resolution.confidence == SwitchConfidence::HIGH) return {flap_ratio, flap_index, std::move(resolution)};
  return {std::nullopt, std::nullopt, std::move(resolution)};
}

// ---------------------------------------------------------------- throttle and fuel

core::TelemetrySample::Reals resolve_throttle_position_by_engine(const PacketLookup& get,
                                                                 const PacketKey& engine_count_alias,
                                                                 std::span<const PacketKey> channel_aliases) {
  // The count must be a whole number from 1 to 4; 2.5 or 0 gives no list at all. The upper limit
  // also keeps the loops inside the four-slot array below.
  const std::optional<double> count = msfs_values::finite_real(get.get(engine_count_alias));
  if (!count || *count != std::trunc(*count) || *count < 1.0 || *count > 4.0) return std::nullopt;
  // Fewer aliases than engines shorten the list: four engines with two aliases give two positions.
  const std::size_t engines = std::min(static_cast<std::size_t>(*count), channel_aliases.size());

  std::array<const Json*, 4> raw_values{};
  bool any_value = false;
  for (std::size_t i = 0; i < engines; ++i) {
    raw_values[i] = get.get(channel_aliases[i]);
    any_value = any_value || raw_values[i] != nullptr;
  }
  // A packet with no throttle channel gives nullopt, which differs from a list whose entries are
  // empty because their readings were unusable.
  if (!any_value) return std::nullopt;

  std::vector<std::optional<double>> positions;
  positions.reserve(engines);
  for (std::size_t i = 0; i < engines; ++i) {
    const std::optional<double> v = msfs_values::finite_real(raw_values[i]);
    // A bad or out-of-range reading leaves an empty slot instead of being skipped, so position i
    // still belongs to engine i + 1.
    positions.push_back(v && *v >= 0.0 && *v <= 100.0 ? v : std::nullopt);
  }
  return positions;
}

// Units are tried as kilograms, pounds, then gallons. A negative or unreadable value falls through
// to the next unit, while zero is a real reading and ends the search.
std::optional<double> resolve_total_fuel_kg(const PacketLookup& get) {
  if (auto kg = to_float(get.get(kFuelKgKeys)); kg && *kg >= 0.0) return kg;
  if (auto lb = to_float(get.get(kFuelLbKeys)); lb && *lb >= 0.0) return *lb * k::LB_TO_KG;
  if (auto gal = to_float(get.get(kFuelGalKeys)); gal && *gal >= 0.0) return *gal * k::FUEL_GALLON_TO_KG_FOR_TREND;
  return std::nullopt;
}

// ---------------------------------------------------------------- engines

EngineCount resolve_engine_count(const PacketLookup& get) {
  // Each refusal has its own reason, which the evidence and diagnostics repeat. The engine count
  // is empty in every refusal, so no later step works with a doubtful number.
  const Json* raw_count = get.get(msfs_keys::ENGINE_COUNT_KEY);
  if (raw_count == nullptr) return {std::nullopt, std::nullopt, "missing_engine_count"};
  // Refused before conversion, so that true cannot pass as a count of one engine.
  if (raw_count->is_boolean()) return {std::nullopt, std::nullopt, "non_numeric_engine_count"};
  // The unfiltered reader lets NaN and infinities through so that they get their own reason. That
  // test must precede the integral one: NaN would otherwise be called non-integral, and positive
  // infinity, which equals its own truncation, would be called over capacity.
  const std::optional<double> reported = msfs_values::to_float_unfiltered(raw_count);
  if (!reported) return {std::nullopt, std::nullopt, "non_numeric_engine_count"};
  if (!std::isfinite(*reported)) return {std::nullopt, std::nullopt, "non_finite_engine_count"};
  // From here on the reported number is returned beside the empty count: 2.5 gives no engine_count
  // but still shows as reported_engine_count in the diagnostics.
  if (*reported != std::trunc(*reported)) return {std::nullopt, reported, "non_integral_engine_count"};
  if (*reported < 1.0) return {std::nullopt, reported, "engine_count_below_valid_range"};
  if (*reported > static_cast<double>(k::ENGINE_CHANNEL_CAPACITY)) {
    return {std::nullopt, reported, "engine_count_exceeds_transported_capacity"};
  }
  return {static_cast<std::int64_t>(*reported), reported, std::nullopt};
}

EngineRunningState engine_running_state(const PacketLookup& get, std::int64_t index, bool combustion_authoritative) {
  // The index starts at 1. Outside the transported channels the state is empty, meaning unknown,
  // not stopped.
  if (index < 1 || index > k::ENGINE_CHANNEL_CAPACITY) return {};
  const auto e = static_cast<std::size_t>(index - 1);
  // In this mode the combustion flag is the sole source. Spool speeds are not consulted even when
  // it is missing, so the engine is then unknown.
  if (combustion_authoritative) {
    const std::optional<double> combustion = to_float(get.get(kCombustionAuthoritativeKeys[e]));
    if (!combustion) return {};
    return {*combustion >= kFlagOnThreshold, "combustion"};
  }
  // N2 decides, then N1, then the running flag: a source is read only when the ones
  // before it are missing (reading has no effect, so the order of reads is free).
  if (const std::optional<double> n2 = to_float(get.get(kN2Keys[e]))) {
    return {*n2 >= k::ENGINE_RUNNING_THRESHOLD_PCT, "n2"};
  }
  if (const std::optional<double> n1 = to_float(get.get(kN1Keys[e]))) {
    return {*n1 >= k::ENGINE_RUNNING_THRESHOLD_PCT, "n1"};
  }
  // These flags report the same source word as the combustion variable, so a consumer cannot tell
  // from it which key was read.
  if (const std::optional<double> run = to_float(get.get(kRunningFlagKeys[e]))) {
    return {*run >= kFlagOnThreshold, "combustion"};
  }
  return {};
}

Json EngineNormalization::to_dict() const {
  Json out = Json::object();
  out["engine_count"] = to_json_value(engine_count);
  out["engine_running"] = to_json_value(engine_running);
  out["engine_data_status"] = to_json_value(engine_data_status);
  out["engines_running_count"] = to_json_value(engines_running_count);
  out["any_engine_running"] = to_json_value(any_engine_running);
  out["all_engines_running"] = to_json_value(all_engines_running);
  out["all_engines_off"] = to_json_value(all_engines_off);
  out["engine_coverage_complete"] = engine_coverage_complete;
  out["engine_state_evidence"] = engine_state_evidence.to_json();
  out["engine_diagnostics"] = engine_diagnostics.to_json();
  return out;
}

EngineNormalization resolve_engine_normalization(const PacketLookup& get, const MSFSCapabilities* capabilities,
                                                 bool combustion_authoritative) {
  EngineNormalization out;
  resolve_engine_normalization(out, get, capabilities, combustion_authoritative);
  return out;
}

// Uses the result's own two records as the places to write, for callers that want everything in
// one object.
void resolve_engine_normalization(EngineNormalization& out, const PacketLookup& get,
                                  const MSFSCapabilities* capabilities, bool combustion_authoritative) {
  resolve_engine_normalization(out, {out.engine_state_evidence, out.engine_diagnostics}, get, capabilities,
                               combustion_authoritative);
}

// Does the whole engine chain. The records are passed separately from the plain fields, so a
// caller can have them built directly where they will be kept. Later steps read what earlier ones
// stored in `out`, so the order of the blocks matters.
void resolve_engine_normalization(EngineNormalizationFields& out, const EngineRecordPlaces& records,
                                  const PacketLookup& get, const MSFSCapabilities* capabilities,
                                  bool combustion_authoritative) {
  const EngineCount count = resolve_engine_count(get);
  out.engine_count = count.engine_count;

  std::optional<std::vector<std::optional<std::string>>> running_sources;
  std::vector<std::int64_t> ignored_extra_indices;
  std::vector<std::int64_t> missing_indices;
  std::int64_t known = 0;

  // Without a valid count the lists stay absent, not empty, and no channel is read here.
  if (count.engine_count) {
    const std::int64_t engines = *count.engine_count;
    // One list each, not one per doubling (at most ENGINE_CHANNEL_CAPACITY engines).
    const auto listed = static_cast<std::size_t>(engines);
    out.engine_running.emplace().reserve(listed);
    running_sources.emplace().reserve(listed);
    out.engine_data_status.emplace().reserve(listed);
    // All lists grow in step, one entry per engine. With two engines, the first stopped and the
    // second silent, running is [false, none], status is ["supported", "degraded"], missing is [2]
    // and known is 1.
    for (std::int64_t n = 1; n <= engines; ++n) {
      const EngineRunningState state = engine_running_state(get, n, combustion_authoritative);
      out.engine_running->push_back(state.running);
      running_sources->push_back(state.source ? std::optional<std::string>(*state.source) : std::nullopt);
      out.engine_data_status->emplace_back(state.running ? "supported" : "degraded");
      // Tests whether a state is known, not whether the engine runs; a stopped engine counts as
      // observed.
      if (!state.running) {
        missing_indices.push_back(n);
        continue;
      }
      ++known;
    }
    // Channels beyond the count are only noted for the diagnostics, whether they read on or off.
    // They do not enter the running list or the aggregate.
    for (std::int64_t n = engines + 1; n <= k::ENGINE_CHANNEL_CAPACITY; ++n) {
      if (engine_running_state(get, n, combustion_authoritative).running) ignored_extra_indices.push_back(n);
    }
  }

  // Without an engine count there is no running list, and nothing is decided.
  static_cast<EngineAggregate&>(out) =
      out.engine_running ? complete_coverage_engine_aggregate(*out.engine_running) : EngineAggregate{};
  // Valid only after the aggregate assignment above, which sets this flag.
  const bool coverage_complete = out.engine_coverage_complete;

  EngineStateEvidenceArgs evidence_args;
  evidence_args.engine_count = count.engine_count;
  // Copied, not moved, because the list in `out` still has to reach the sample.
  evidence_args.running = out.engine_running;
  evidence_args.running_count = out.engines_running_count;
  evidence_args.coverage_complete = coverage_complete;
  evidence_args.invalid_count_reason = count.invalid_count_reason;
  // Read by the evidence, then the diagnostics' own.
  evidence_args.running_sources = std::move(running_sources);
  // The reason is handed on only when it has text; an empty one is treated like none.
  if (capabilities != nullptr) {
    evidence_args.fuel_flow_state_authority = capabilities->engine_fuel_flow_state_authority;
    if (capabilities->engine_fuel_flow_state_authority_reason &&
        !capabilities->engine_fuel_flow_state_authority_reason->empty()) {
      evidence_args.fuel_flow_state_authority_reason = capabilities->engine_fuel_flow_state_authority_reason;
    }
  }
  evidence_args.combustion_authoritative = combustion_authoritative;
  // Has to run before the diagnostics below, which move running_sources out of the arguments this
  // call reads.
  engine_state_evidence(records.state_evidence, get, evidence_args);

  core::MsfsEngineDiagnostics& diagnostics = records.diagnostics;
  diagnostics.reported_engine_count = count.reported_count;
  diagnostics.applicable_engine_count = count.engine_count;
  // The key is a constant of the program, so its text is kept as a view.
  if (count.engine_count) diagnostics.engine_count_source = msfs_keys::ENGINE_COUNT_KEY.exact();
  diagnostics.transported_channel_capacity = k::ENGINE_CHANNEL_CAPACITY;
  diagnostics.observed_channel_count = known;
  diagnostics.missing_channel_indices = std::move(missing_indices);
  diagnostics.ignored_extra_indices = std::move(ignored_extra_indices);
  diagnostics.running_source_by_engine = std::move(evidence_args.running_sources);
  diagnostics.coverage_complete = coverage_complete;
  // "unavailable" means the count was refused; "partial" means the count is good but coverage is
  // not complete.
  diagnostics.coverage_status = !count.engine_count ? "unavailable" : (coverage_complete ? "complete" : "partial");
  diagnostics.invalid_count_reason = count.invalid_count_reason;
  diagnostics.engine_semantics = combustion_authoritative ? "piston" : "generic";
  diagnostics.running_authority = combustion_authoritative ? "combustion" : "generic_turbine_spool_precedence";
  diagnostics.turbine_n1_applicable = !combustion_authoritative;
  diagnostics.turbine_n2_applicable = !combustion_authoritative;
}

// Copies everything, so the normalisation can be used again afterwards.
void apply_engine_normalization(core::TelemetrySample& sample, const EngineNormalization& normalization) {
  sample.engine_count = normalization.engine_count;
  sample.engine_running = normalization.engine_running;
  sample.engine_data_status = normalization.engine_data_status;
  apply_engine_aggregate(sample, normalization);
  sample.engine_state_evidence = core::Evidence::of(normalization.engine_state_evidence);
  sample.engine_diagnostics = core::Evidence::of(normalization.engine_diagnostics);
}

// std::move on the whole object moves nothing by itself; it only binds the plain fields as an
// rvalue reference. The two records are separate members, so the order in which the arguments are
// evaluated does not matter.
void apply_engine_normalization(core::TelemetrySample& sample, EngineNormalization&& normalization) {
  apply_engine_normalization(sample, std::move(normalization),
                             core::Evidence::of(std::move(normalization.engine_state_evidence)),
                             core::Evidence::of(std::move(normalization.engine_diagnostics)));
}

// Takes the lists and both records over without copying. Afterwards the lists in `normalization`
// are moved-from and must not be read.
void apply_engine_normalization(core::TelemetrySample& sample, EngineNormalizationFields&& normalization,
                                core::Evidence&& state_evidence, core::Evidence&& diagnostics) {
  sample.engine_count = normalization.engine_count;
  sample.engine_running = std::move(normalization.engine_running);
  sample.engine_data_status = std::move(normalization.engine_data_status);
  apply_engine_aggregate(sample, normalization);
  sample.engine_state_evidence = std::move(state_evidence);
  sample.engine_diagnostics = std::move(diagnostics);
}

namespace {

// The members the engine evidence adds after the builder's, through `put(key, value)`.
template <class Put>
void put_engine_state_members(Put&& put, const EngineStateEvidenceArgs& args) {
  // Both ways of adding these members go through here, so the shared block and the one-by-one path
  // give the same keys in the same order.
  put("coverage_complete", args.coverage_complete);
  put("invalid_count_reason", to_json_value(args.invalid_count_reason));
  // Absent and empty source lists both become an empty array, so the member is always an array.
  put("selected_state_source_by_engine",
      args.running_sources && !args.running_sources->empty() ? to_json_value(args.running_sources) : Json::array());
  // Provenance labels as the backend knows them, even where imprecise ("index" is literal).
  put("fuel_flow_source", "ENG FUEL FLOW PPH:index");
  put("fuel_flow_source_kind", "msfs_generic_simconnect_simvar");
  put("fuel_flow_unit", "pounds_per_hour");
}

// Those members repeat packet after packet: the records share one immutable block while the
// values it was made from hold (the last one each thread made).
std::shared_ptr<const Json> shared_engine_state_members(const EngineStateEvidenceArgs& args) {
  // The first three fields are the inputs the block was made from. An argument newly read by
  // put_engine_state_members must be added here and to the comparison below, or a stale block
  // would be handed out.
  struct Kept {
    bool coverage_complete = false;
    std::optional<std::string> invalid_count_reason;
    std::optional<std::vector<std::optional<std::string>>> running_sources;
    std::shared_ptr<const Json> members;
  };
  // One per thread, so no lock is needed to compare or replace it.
  thread_local Kept kept;
  // The null test matters on a thread's first call: default arguments equal the default fields,
  // and without it an empty pointer would be returned.
  if (kept.members != nullptr && kept.coverage_complete == args.coverage_complete &&
      kept.invalid_count_reason == args.invalid_count_reason && kept.running_sources == args.running_sources) {
    return kept.members;
  }
  kept.coverage_complete = args.coverage_complete;
  kept.invalid_count_reason = args.invalid_count_reason;
  kept.running_sources = args.running_sources;
  Json members = Json::object();
  // Six is the number of members put below; change both together to keep this to one allocation.
  members.get_ref<Json::object_t&>().reserve(6);
  put_engine_state_members([&](std::string_view key, Json value) { members[key] = std::move(value); }, args);
  // A new block is made instead of altering the old one, because earlier records may still share
  // that one.
  kept.members = std::make_shared<const Json>(std::move(members));
  return kept.members;
}

}  // namespace

core::EngineStateEvidence engine_state_evidence(const PacketLookup& get, const EngineStateEvidenceArgs& args) {
  core::EngineStateEvidence evidence;
  engine_state_evidence(evidence, get, args);
  return evidence;
}

// Lets the common builder derive the evidence from the packet, then overwrites the count, running
// values and reliability with what this adapter has already decided.
void engine_state_evidence(core::EngineStateEvidence& evidence, const PacketLookup& get,
                           const EngineStateEvidenceArgs& args) {
  const EvidenceKeyTexts& keys = evidence_key_texts();
  // The callbacks hold references to the key table and the packet lookup, so `inputs` must not
  // outlive this call. An unknown engine count is passed as 0 and restored to empty after the
  // build.
  core::EngineStateEvidenceInputs inputs{
      .source = "msfs_generic",
      .engine_count = args.engine_count.value_or(0),
      .running_count_hint = std::nullopt,
      .running_aliases = [&keys](std::int64_t n) { return engine_keys(keys.running, n); },
      .combustion_aliases = [&keys](std::int64_t n) { return engine_keys(keys.combustion, n); },
      .n1_aliases = [&keys](std::int64_t n) { return engine_keys(keys.n1, n); },
      .n2_aliases = [&keys](std::int64_t n) { return engine_keys(keys.n2, n); },
      .fuel_flow_aliases = [&keys](std::int64_t n) { return engine_keys(keys.fuel_flow, n); },
      .starter_aliases = [&keys](std::int64_t n) { return engine_keys(keys.starter, n); },
      .get = [&get](std::span<const std::string> aliases) { return get.get_any(aliases); },
      .fuel_flow_state_authority = args.fuel_flow_state_authority,
      .fuel_flow_state_authority_reason = args.fuel_flow_state_authority_reason,
      .combustion_authoritative = args.combustion_authoritative,
      .engine_semantics = args.combustion_authoritative ? std::optional<std::string>("piston") : std::nullopt,
  };
  core::build_engine_state_evidence(evidence, inputs);

  // Must follow the build, so that the record agrees with the normalised fields and not with the
  // builder's own view.
  evidence.engine_count = args.engine_count;
  evidence.running_count = args.running_count;
  evidence.running_by_engine = args.running.value_or(std::vector<std::optional<bool>>{});
  // The shared block is used only when the record has no added members yet. Otherwise the members
  // are added singly, which keeps those already there.
  if (!evidence.added.is_object() && evidence.added_member("coverage_complete") == nullptr) {
    evidence.share_added(shared_engine_state_members(args));
  } else {
    put_engine_state_members([&](std::string_view key, Json value) { evidence.add(key, std::move(value)); }, args);
  }

  // With no valid count, reliability is unknown whatever the builder concluded, and the reason for
  // refusing the count is given when there is one.
  if (!args.engine_count) {
    evidence.reliable = std::nullopt;
    evidence.reliability_reason = args.invalid_count_reason && !args.invalid_count_reason->empty()
                                      ? *args.invalid_count_reason
                                      : std::string("invalid_engine_count");
  } else if (!args.coverage_complete && evidence.reliable != false) {
    evidence.reliable = std::nullopt;
    evidence.reliability_reason = "partial_per_engine_data";
  }
}

// ---------------------------------------------------------------- oil temperature

Json OilTemperature::to_dict() const {
  Json out = Json::object();
  out["oil_temp_c_by_engine"] = to_json_value(oil_temp_c_by_engine);
  out["oil_temp_source"] = to_json_value(oil_temp_source);
  out["oil_temp_reliable"] = to_json_value(oil_temp_reliable);
  out["oil_temp_raw_by_engine"] = to_json_value(oil_temp_raw_by_engine);
  return out;
}

// Takes off the freezing point of water in Rankine and scales by five ninths: 671.67 gives 100.
double rankine_to_celsius(double value) { return (value - 491.67) * 0.5555555555555556; }

OilTemperature resolve_oil_temperature(const PacketLookup& get) {
  std::vector<std::optional<double>> celsius_values;
  std::vector<std::optional<double>> raw_values;
  celsius_values.reserve(4);
  raw_values.reserve(4);
  bool saw_reading = false;
  bool implausible = false;
  // Reads all four channels whatever the engine count is, so slot e always belongs to engine e +
  // 1.
  for (std::size_t e = 0; e < 4; ++e) {
    const std::optional<double> direct = to_float(get.get(kOilCelsiusKeys[e]));
    std::optional<double> celsius = direct;
    std::optional<double> raw = direct;
    // Rankine is read only when the Celsius keys give no number. The raw value keeps the unit of
    // the key that was used, so raw entries may be in either unit.
    if (!direct) {
      if (const std::optional<double> rankine = to_float(get.get(kOilRankineKeys[e]))) {
        celsius = rankine_to_celsius(*rankine);
        raw = rankine;
      }
    }
    // An empty entry goes into both lists to keep the later engines at their own positions.
    if (!celsius) {
      celsius_values.emplace_back();
      raw_values.emplace_back();
      continue;
    }
    saw_reading = true;
    // 250.04 is refused although it would round to 250.0.
    if (*celsius >= kOilMinC && *celsius <= kOilMaxC) {  // tested before rounding
      celsius_values.emplace_back(pyfloat::round_to(*celsius, 1));
    } else {
      // The Celsius slot is emptied but the raw reading is kept: a Rankine 0 converts to -273.15
      // and is dropped, while raw shows 0.0.
      implausible = true;
      celsius_values.emplace_back();
    }
    raw_values.emplace_back(pyfloat::round_to(*raw, 3));
  }

  OilTemperature out;
  // With no reading on any channel the default object is returned, so the lists are absent instead
  // of holding four empty slots.
  if (!saw_reading) return out;
  out.oil_temp_c_by_engine = std::move(celsius_values);
  out.oil_temp_source = std::string(kOilTempSource);
  // One implausible engine marks the whole set unreliable. Otherwise the field keeps its default;
  // plausible values do not set it to true.
  if (implausible) out.oil_temp_reliable = false;
  out.oil_temp_raw_by_engine = std::move(raw_values);
  return out;
}

}  // namespace flyvane_v2::adapters::msfs_fields
