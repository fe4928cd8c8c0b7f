/*
 * Turns one simulator packet into a weight and balance evidence record on the telemetry sample,
 * with separate paths for MSFS and X-Plane. Each source is read, judged as supported, missing,
 * invalid or not fresh, and written to its own section with both the raw value and the accepted
 * one. The MSFS path then compares gross weight with the sum of the components, while the X-Plane
 * path has no empty weight and leaves that comparison out. Both read the sample's fuel total, so
 * it has to be resolved beforehand. The finished record is moved onto the sample as the last step,
 * and bind_weight_balance_evidence works on it afterwards.
 */
#include "flyvane_v2/core/sensors/weight_balance_evidence.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"
#include "flyvane_v2/core/sensors/evidence_frame_detail.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"

namespace flyvane_v2::core {
namespace {

using evidence_frame::json_raw;
using evidence_frame::RawLookup;

// Station weight keys "PAYLOAD STATION WEIGHT:1" .. ":15", built once.
const std::array<std::string, MAX_PAYLOAD_STATIONS>& station_keys() {
  // Index 0 holds the key for station 1, so callers subtract one from the station number. The
  // array lives until the program ends, which lets the reference be kept.
  static const auto keys = [] {
    std::array<std::string, MAX_PAYLOAD_STATIONS> out;
    for (int i = 0; i < MAX_PAYLOAD_STATIONS; ++i)
      out[static_cast<std::size_t>(i)] = "PAYLOAD STATION WEIGHT:" + std::to_string(i + 1);
    return out;
  }();
  return keys;
}

// Arithmetic on absurd inputs can overflow; a record never holds a non-finite number.
using json_readers::finite_or_none;

// The reason is a view that owns no text. The verdicts here use string literals, and reason_text
// makes the owned copy for the record.
struct BalanceVerdict {
  EvidenceStatus status;
  EvidenceConfidence confidence;
  std::optional<std::string_view> limitation_reason;
};

// Holds a reference to the raw value and views of the texts, so it is meant to live only for the
// set_section call. `valid` is passed apart from the canonical value because the MSFS fuel section
// can be valid without one.
struct SectionArgs {
  std::string_view source;
  const Json& raw_value;
  std::string_view raw_unit;
  std::optional<double> canonical_value_kg;
  bool valid;
  BalanceVerdict verdict;
  bool fresh = true;
};

[[nodiscard]] std::optional<std::string> reason_text(std::optional<std::string_view> reason) {
  if (!reason) return std::nullopt;
  return std::string(*reason);
}

// The section of `args`, written over `out`, a default section: one body for every caller.
[[gnu::noinline]] void set_section(WeightSection& out, const SectionArgs& args) {
  out.canonical_value_kg = args.canonical_value_kg;
  out.raw_value = json_raw(args.raw_value);
  out.raw_unit = args.raw_unit;
  out.source = args.source;
  // Present only means not null: a text or a negative weight is present yet not valid.
  out.value_present = !args.raw_value.is_null();
  out.fresh = args.fresh;
  out.valid = args.valid;
  out.status = args.verdict.status;
  out.confidence = args.verdict.confidence;
  out.limitation_reason = reason_text(args.verdict.limitation_reason);
}

// The header and the three flags every weight record starts with, written into a default record.
template <class Record>
void set_balance_header(Record& record, std::string_view simulator, std::string_view profile, const Json& raw,
                        const evidence_frame::RawStamps* stamps) {
  evidence_frame::fill_header(record, WEIGHT_BALANCE_EVIDENCE_SCHEMA, simulator, profile, raw,
                              evidence_frame::GenerationKeyOrder::listener_first, stamps);
  // These flags are constants of the record and do not depend on the packet.
  record.authority_used = false;
  record.same_sample_or_fresh_generation_only = true;
  record.representations_are_not_cross_converted = true;
}

// The result holds views, so `first` must outlive it; both callers pass a literal.
std::vector<std::string_view> limitations(std::string_view first) {
  return {first, "generic_simulator_sources_do_not_prove_complex_addon_load_manager_fidelity"};
}

// ---- MSFS ---------------------------------------------------------------------------

struct DirectWeight {
  // A reference to what the lookup returned, not a copy, so this struct must not outlive the
  // packet.
  const Json& raw;
  std::optional<double> kg;  // accepted value in kilograms
  BalanceVerdict verdict;
};

// One direct pounds value: accepted when finite and above (or, with allow_zero, at) zero.
[[nodiscard]] DirectWeight direct_weight(const RawLookup& packet, std::string_view key, bool allow_zero, double lb_to_kg,
                                         std::string_view missing_reason, std::string_view invalid_reason) {
  // The bound is tested on the pounds value before conversion. With a factor of 0.45359237, 1000
  // lb gives 453.59237 kg.
  const Json& raw = packet(key);
  const auto number = json_readers::finite(raw, json_readers::kNumbersOnly);
  std::optional<double> kg;
  if (number && (allow_zero ? *number >= 0.0 : *number > 0.0)) kg = finite_or_none(*number * lb_to_kg);
  // A value that passed the bound but overflowed in conversion has no kg and falls through to
  // invalid.
  if (kg) return {raw, kg, {EvidenceStatus::supported, EvidenceConfidence::high, std::nullopt}};
  // Only null counts as missing. A 0 where zero is not allowed, a negative number or a text is
  // invalid.
  if (raw.is_null()) return {raw, std::nullopt, {EvidenceStatus::missing, EvidenceConfidence::none, missing_reason}};
  return {raw, std::nullopt, {EvidenceStatus::invalid, EvidenceConfidence::none, invalid_reason}};
}

// The payload section written over `out`, a default one; the payload when every declared
// station is valid.
std::optional<double> msfs_payload(MsfsPayloadSection& out, const RawLookup& packet, double lb_to_kg) {
  const Json& count_raw = packet("PAYLOAD STATION COUNT");
  const auto count_number = json_readers::finite(count_raw, json_readers::kNumbersOnly);
  std::optional<int> declared;
  // The whole-number and range tests come before the cast to int. A count of 3 or 3.0 is accepted;
  // 0, 3.5 and anything above the maximum leave `declared` empty.
  if (count_number && std::trunc(*count_number) == *count_number && *count_number >= 1.0 &&
      *count_number <= static_cast<double>(MAX_PAYLOAD_STATIONS)) {
    declared = static_cast<int>(*count_number);
  }

  out.station_weights_raw.reserve(MAX_PAYLOAD_STATIONS);
  out.station_weights_kg.reserve(MAX_PAYLOAD_STATIONS);
  auto& valid_indices = out.valid_station_indices;
  auto& invalid_indices = out.invalid_station_indices;
  std::array<std::optional<double>, MAX_PAYLOAD_STATIONS> station_kg{};
  const auto& keys = station_keys();
  // Every slot up to the maximum is recorded, raw and converted, but only declared stations enter
  // the index lists. With 3 declared and station 2 missing, valid is {1, 3}, invalid is {2}, and a
  // weight in slot 4 has no effect on the result.
  for (int i = 1; i <= MAX_PAYLOAD_STATIONS; ++i) {
    const Json& raw = packet(keys[static_cast<std::size_t>(i - 1)]);
    const auto number = json_readers::finite(raw, json_readers::kNumbersOnly);
    std::optional<double> kg;
    // Zero is a valid station weight: the station is simply empty.
    if (number && *number >= 0.0) kg = finite_or_none(*number * lb_to_kg);
    station_kg[static_cast<std::size_t>(i - 1)] = kg;
    out.station_weights_raw.push_back(json_raw(raw));
    out.station_weights_kg.push_back(kg);
    if (declared && i <= *declared) (kg ? valid_indices : invalid_indices).push_back(i);
  }

  // The test on `declared` is needed because without a count both index lists are empty, which
  // would look like full coverage.
  const bool complete = declared.has_value() && invalid_indices.empty();
  std::optional<double> canonical;
  if (complete) {
    double sum = 0.0;
    // The dereference relies on `complete`: every station from 1 to the declared count has a
    // value.
    for (int i = 0; i < *declared; ++i) sum += *station_kg[static_cast<std::size_t>(i)];
    canonical = finite_or_none(sum);
  }

  // The order of the cases matters: `declared` is tested before the raw count, so a usable count
  // with bad stations is partial, and only an unusable count is split into missing and invalid.
  BalanceVerdict verdict;
  if (complete && canonical) {
    verdict = {EvidenceStatus::supported, EvidenceConfidence::high, std::nullopt};
  } else if (complete) {
    // Every station valid, yet the sum overflows: no usable payload.
    verdict = {EvidenceStatus::invalid, EvidenceConfidence::none, "payload_station_weight_sum_not_finite"};
  } else if (declared) {
    verdict = {EvidenceStatus::partial, EvidenceConfidence::low, "partial_station_coverage"};
  } else if (count_raw.is_null()) {
    verdict = {EvidenceStatus::missing, EvidenceConfidence::none, "payload_station_count_missing"};
  } else {
    verdict = {EvidenceStatus::invalid, EvidenceConfidence::none, "payload_station_count_invalid"};
  }

  out.source = "PAYLOAD STATION COUNT + PAYLOAD STATION WEIGHT:1..N";
  out.raw_unit = "Pounds";
  out.declared_station_count_raw = json_raw(count_raw);
  out.declared_station_count = declared;
  out.valid_station_count = static_cast<std::int64_t>(valid_indices.size());
  out.station_coverage_complete = complete;
  out.canonical_payload_kg = canonical;
  // Presence refers to the station count alone; station weights sent without a count do not set
  // it.
  out.value_present = !count_raw.is_null();
  // The MSFS path reads everything from the one packet and has no freshness per source, so this is
  // a constant here.
  out.fresh = true;
  out.valid = complete && canonical.has_value();
  out.status = verdict.status;
  out.confidence = verdict.confidence;
  out.limitation_reason = reason_text(verdict.limitation_reason);
  out.slots_beyond_declared_count_ignored = true;
  out.maximum_station_count = MAX_PAYLOAD_STATIONS;
  return canonical;
}

}  // namespace

// Sets gross weight, its status and payload on the sample, and overwrites earlier values even when
// the packet has none. Empty weight, the CG percentage and the mass balance go only into the
// record.
void apply_msfs_weight_balance(TelemetrySample& sample, const Json& raw, std::string_view profile, double lb_to_kg,
                               const evidence_frame::RawStamps* stamps) {
  // Filled in its holder; stored on the sample once complete.
  Evidence evidence;
  // `record` refers to the object inside `evidence`, so all writes through it must come before the
  // move at the end.
  auto& record = Evidence::emplace<MsfsWeightBalanceEvidence>(evidence);
  set_balance_header(record, "msfs", profile, raw, stamps);
  const RawLookup packet(raw);

  // Zero is refused for gross and empty weight, since no aircraft weighs nothing; the fuel call
  // below allows it.
  const DirectWeight gross = direct_weight(packet, "TOTAL WEIGHT", false, lb_to_kg, "direct_total_weight_missing",
                                           "direct_total_weight_not_finite_positive");
  sample.gross_weight_kg = gross.kg;
  sample.gross_weight_status = std::string(to_string(gross.verdict.status));
  set_section(record.gross_weight,
              {"TOTAL WEIGHT", gross.raw, "Pounds", gross.kg, gross.kg.has_value(), gross.verdict});

  const DirectWeight empty =
      direct_weight(packet, "EMPTY WEIGHT", false, lb_to_kg, "empty_weight_missing", "empty_weight_not_finite_positive");
  set_section(record.empty_weight,
              {"EMPTY WEIGHT", empty.raw, "Pounds", empty.kg, empty.kg.has_value(), empty.verdict});

  // Fills the section in place and returns the total, which is empty unless every declared station
  // is valid and the sum is finite.
  const std::optional<double> payload_kg = msfs_payload(record.payload, packet, lb_to_kg);
  sample.payload_weight_kg = payload_kg;

  const Json& cg_raw = packet("CG PERCENT");
  const auto cg = json_readers::finite(cg_raw, json_readers::kNumbersOnly);
  // Any finite number is accepted, including zero and negative ones. The status says the value is
  // good but in a representation that is not converted, so the sample's CG offset in metres is not
  // set from it.
  const BalanceVerdict cg_verdict =
      cg ? BalanceVerdict{EvidenceStatus::supported_raw_noncanonical_representation, EvidenceConfidence::high,
                   "percent_of_reference_chord_is_not_cg_offset_m"}
      : cg_raw.is_null()
          ? BalanceVerdict{EvidenceStatus::missing, EvidenceConfidence::none, "cg_percent_missing"}
          : BalanceVerdict{EvidenceStatus::invalid, EvidenceConfidence::none, "cg_percent_non_finite_or_wrong_datatype"};
  MsfsCgSection& cg_section = record.cg;
  cg_section.source = "CG PERCENT";
  cg_section.source_representation = "percent_reference_chord";
  cg_section.raw_value = json_raw(cg_raw);
  cg_section.raw_unit = "Percent Over 100";
  cg_section.cg_percent_reference_chord_raw = cg;
  // The raw value is a fraction, so 0.25 is displayed as 25.0.
  cg_section.cg_percent_reference_chord_display = cg ? finite_or_none(*cg * 100.0) : std::nullopt;
  cg_section.value_present = !cg_raw.is_null();
  cg_section.fresh = true;
  cg_section.valid = cg.has_value();
  cg_section.status = cg_verdict.status;
  cg_section.confidence = cg_verdict.confidence;
  cg_section.limitation_reason = reason_text(cg_verdict.limitation_reason);
  cg_section.reference_chord_not_labeled_mean_aerodynamic_chord = true;

  // Missing and invalid fuel share one reason text; the status still tells them apart.
  const DirectWeight fuel =
      direct_weight(packet, "FUEL TOTAL QUANTITY WEIGHT", true, lb_to_kg, "direct_fuel_weight_missing_or_invalid",
                    "direct_fuel_weight_missing_or_invalid");
  // The section reports the adapter's resolved total; the direct value only feeds the balance.
  const std::optional<double> fuel_canonical = fuel.kg ? finite_or_none(sample.total_fuel_kg) : std::nullopt;
  // Validity follows the direct value, while the canonical value is the sample's total. The
  // section can therefore be valid with no canonical value when that total is not finite.
  set_section(record.fuel,
              {"FUEL TOTAL QUANTITY WEIGHT", fuel.raw, "Pounds", fuel_canonical, fuel.kg.has_value(), fuel.verdict});

  const bool comparable = gross.kg && empty.kg && fuel.kg && payload_kg;
  std::optional<double> derived;
  // The non-fuel load needs no payload: gross 60000, empty 40000 and fuel 12000 give 8000 kg, even
  // when the stations are incomplete.
  if (gross.kg && empty.kg && fuel.kg) derived = finite_or_none((*gross.kg - *empty.kg) - *fuel.kg);
  std::optional<double> component_sum;
  // Continuing with a payload of 7500, the components add up to 59500 and the residual below is
  // 500 kg. A positive residual means the gross weight exceeds its known parts.
  if (comparable) component_sum = finite_or_none((*empty.kg + *fuel.kg) + *payload_kg);
  std::optional<double> residual;
  if (gross.kg && component_sum) residual = finite_or_none(*gross.kg - *component_sum);
  // The residual is only reported; no weight is corrected with it.
  record.mass_balance = {
      .comparable = comparable,
      .component_sum_kg = component_sum,
      .gross_weight_kg = gross.kg,
      .residual_kg = residual,
      .derived_nonfuel_load_kg = derived,
      .diagnostic_only = true,
      .canonical_values_modified_from_residual = false,
      .limitation_reason = comparable ? std::nullopt
                                      : std::optional<std::string_view>(
                                            "requires_same_packet_direct_gross_empty_fuel_and_complete_payload")};

  // Full support needs gross weight, payload and CG. Empty weight and fuel cannot raise the record
  // to supported, but either one alone makes it partial with medium confidence.
  const bool supported = gross.kg && payload_kg && cg;
  const bool partial = gross.kg || payload_kg || cg || empty.kg || fuel.kg;
  record.status = supported ? EvidenceStatus::supported : partial ? EvidenceStatus::partial : EvidenceStatus::missing;
  record.confidence = supported ? EvidenceConfidence::high
                      : partial ? EvidenceConfidence::medium
                                : EvidenceConfidence::none;
  record.limitations = limitations("cg_percent_reference_chord_is_retained_raw_and_not_converted_to_meters");
  sample.weight_balance_evidence = std::move(evidence);
}

// ---- X-Plane ------------------------------------------------------------------------

namespace {

// The category is taken from the reason's text: one containing "generation" is a mismatch, and any
// other, or none at all, is stale. Rewording those reasons where they are produced would change
// the status.
[[nodiscard]] EvidenceStatus not_fresh_status(const std::optional<std::string>& reason) {
  return reason && !reason->empty() && reason->find("generation") != std::string::npos
             ? EvidenceStatus::generation_mismatch
             : EvidenceStatus::stale;
}

// Status of one X-Plane weight source: freshness first, then the value's bound.
struct XPlaneVerdict {
  // The CG code starts from these defaults and then assigns a verdict in each branch.
  EvidenceStatus status = EvidenceStatus::missing;
  EvidenceConfidence confidence = EvidenceConfidence::none;
  // An owned string, unlike in BalanceVerdict, because the reason may be copied from an
  // observation.
  std::optional<std::string> limitation_reason;
};

[[nodiscard]] XPlaneVerdict xplane_balance_status(const evidence_frame::XPlaneObservation& state, bool allow_zero) {
  // A value that is not fresh is never judged by its size, so a plausible but old weight is not
  // accepted. The reason is copied, which leaves the observation whole for the caller.
  if (!state.fresh) return {not_fresh_status(state.reason), EvidenceConfidence::none, state.reason};
  const bool valid = state.number && (allow_zero ? *state.number >= 0.0 : *state.number > 0.0);
  if (valid) return {EvidenceStatus::supported, EvidenceConfidence::high, std::nullopt};
  // Reached only for a fresh source, so missing here means a null value and not an old one.
  if (state.raw().is_null()) return {EvidenceStatus::missing, EvidenceConfidence::none, std::string("source_missing")};
  return {EvidenceStatus::invalid, EvidenceConfidence::none, std::string("source_value_outside_contract")};
}

// The ten members every X-Plane weight section shares, written where the record holds the
// section: one body for them all, and no section built beside the record to be moved in.
template <class Section>
[[gnu::noinline]] void put_xplane_section(Section& out, std::string_view source, const Json& raw_value,
                                          const std::optional<double>& accepted, bool fresh, bool valid,
                                          EvidenceStatus status, EvidenceConfidence confidence,
                                          std::optional<std::string>&& reason) {
  // The accepted value arrives already judged and in kilograms, so nothing is converted here. For
  // a refused source it is empty, while the raw value is still recorded.
  out.canonical_value_kg = accepted;
  out.raw_value = json_raw(raw_value);
  out.raw_unit = "kilograms";
  out.source = source;
  out.value_present = !raw_value.is_null();
  out.fresh = fresh;
  out.valid = valid;
  out.status = status;
  out.confidence = confidence;
  out.limitation_reason = std::move(reason);
}

}  // namespace

void apply_xplane_weight_balance(TelemetrySample& sample, const Json& raw, std::string_view profile, bool materialize) {
  // For callers without a freshness result: it is derived from this payload and handed to the full
  // overload.
  const XPlaneFreshness freshness = XPlaneFreshness::of_payload(raw);
  apply_xplane_weight_balance(sample, raw, freshness, profile, materialize);
}

// With `materialize` false, gross weight, its status, payload and CG offset on the sample are left
// as they were; the evidence record is built and stored either way.
void apply_xplane_weight_balance(TelemetrySample& sample, const Json& raw, const XPlaneFreshness& freshness,
                                 std::string_view profile, bool materialize, const evidence_frame::RawStamps* stamps) {
  // Filled in its holder; stored on the sample once complete.
  Evidence evidence;
  auto& record = Evidence::emplace<XPlaneWeightBalanceEvidence>(evidence);
  set_balance_header(record, "xplane", profile, raw, stamps);

  // The observations are not const: their freshness entries are moved into the record.
  auto gross_state = evidence_frame::xplane_observation(raw, freshness, XPLANE_GROSS_WEIGHT_SOURCE);
  XPlaneVerdict gross_verdict = xplane_balance_status(gross_state, false);
  // The number passes on only with a supported verdict, so the sample and the section agree on
  // what was accepted.
  const std::optional<double> gross =
      gross_verdict.status == EvidenceStatus::supported ? gross_state.number : std::nullopt;
  if (materialize) {
    sample.gross_weight_kg = gross;
    sample.gross_weight_status = std::string(to_string(gross_verdict.status));
  }
  // The reason is bound as an rvalue reference and moved inside the callee, so reading status and
  // confidence from the same verdict in this call does not depend on argument order.
  put_xplane_section(record.gross_weight, XPLANE_GROSS_WEIGHT_SOURCE, gross_state.raw(), gross, gross_state.fresh,
                     gross.has_value(), gross_verdict.status, gross_verdict.confidence, std::move(gross_verdict.limitation_reason));
  // The freshness entry is moved out last, once the observation's other members have been read.
  record.gross_weight.freshness = std::move(gross_state.entry);

  auto payload_state = evidence_frame::xplane_observation(raw, freshness, XPLANE_PAYLOAD_SOURCE);
  // Zero is allowed, since an aircraft may carry no payload.
  XPlaneVerdict payload_verdict = xplane_balance_status(payload_state, true);
  const std::optional<double> payload =
      payload_verdict.status == EvidenceStatus::supported ? payload_state.number : std::nullopt;
  if (materialize) sample.payload_weight_kg = payload;
  put_xplane_section(record.payload, XPLANE_PAYLOAD_SOURCE, payload_state.raw(), payload, payload_state.fresh,
                     payload.has_value(), payload_verdict.status, payload_verdict.confidence,
                     std::move(payload_verdict.limitation_reason));
  // The accepted payload is held twice in the section: here and in the shared canonical_value_kg.
  record.payload.canonical_payload_kg = payload;
  record.payload.source_semantics = "payload_weight_sum_of_all_stations_when_aircraft_has_stations";
  record.payload.freshness = std::move(payload_state.entry);

  auto cg_state = evidence_frame::xplane_observation(raw, freshness, XPLANE_CG_OFFSET_SOURCE);
  XPlaneVerdict cg_verdict;
  // Judged here and not by xplane_balance_status, because an offset has no lower bound: -0.2 m and
  // 0 are as valid as 0.2 m. The order stays the same, freshness before value.
  if (!cg_state.fresh) {
    cg_verdict = {not_fresh_status(cg_state.reason), EvidenceConfidence::none, cg_state.reason};
  } else if (cg_state.number) {
    cg_verdict = {EvidenceStatus::supported, EvidenceConfidence::high,
                  std::nullopt};  // any finite offset; the sign is kept
  } else if (cg_state.raw().is_null()) {
    cg_verdict = {EvidenceStatus::missing, EvidenceConfidence::none, std::string("source_missing")};
  } else {
    cg_verdict = {EvidenceStatus::invalid, EvidenceConfidence::none,
                  std::string("source_non_finite_or_wrong_datatype")};
  }
  const std::optional<double> cg = cg_verdict.status == EvidenceStatus::supported ? cg_state.number : std::nullopt;
  // Cleared when the source was refused, so an offset from an earlier packet does not linger on
  // the sample.
  if (materialize) sample.cg_offset_m = cg;
  // Member by member where the record holds the section: no section beside it to move in.
  XPlaneCgSection& cg_section = record.cg;
  cg_section.source = XPLANE_CG_OFFSET_SOURCE;
  cg_section.source_representation = "zero_fuel_longitudinal_offset_m";
  cg_section.raw_value = json_raw(cg_state.raw());
  cg_section.raw_unit = "meters";
  cg_section.canonical_cg_offset_m = cg;
  cg_section.value_present = !cg_state.raw().is_null();
  cg_section.fresh = cg_state.fresh;
  cg_section.valid = cg.has_value();
  cg_section.status = cg_verdict.status;
  cg_section.confidence = cg_verdict.confidence;
  cg_section.limitation_reason = std::move(cg_verdict.limitation_reason);
  cg_section.signed_value_preserved = true;
  cg_section.source_excludes_internal_external_fuel_and_weapons = true;
  cg_section.freshness = std::move(cg_state.entry);

  std::optional<evidence_frame::XPlaneObservation> chosen;
  // Starts at the first source so that the section still names one when none qualifies.
  std::string_view chosen_source = XPLANE_FUEL_SOURCES.front();
  for (std::string_view source : XPLANE_FUEL_SOURCES) {
    auto state = evidence_frame::xplane_observation(raw, freshness, source);
    // The first source in list order that is fresh and not negative wins, and later ones are not
    // read. Zero counts as a reading, so empty tanks do not pass the choice on to the next source.
    if (state.number && *state.number >= 0.0 && state.fresh) {
      chosen = std::move(state);
      chosen_source = source;
      break;
    }
  }
  // The fuel section's value is the sample's total, not the source's own.
  put_xplane_section(record.fuel, chosen_source, chosen ? chosen->raw() : json_null(),
                     chosen ? finite_or_none(sample.total_fuel_kg) : std::nullopt, chosen.has_value(),
                     chosen.has_value(), chosen ? EvidenceStatus::supported : EvidenceStatus::missing,
                     chosen ? EvidenceConfidence::high : EvidenceConfidence::none,
                     chosen ? std::nullopt : std::optional<std::string>("fresh_existing_fuel_source_missing"));
  // The entry is moved from the chosen observation after its raw value was used above. With no
  // choice, an empty object takes its place.
  record.fuel.freshness = chosen ? std::move(chosen->entry) : KeptFreshnessEntry(Json::object());

  // Fixed content: this path reads no empty weight, so the section states its absence and the
  // reason.
  record.empty_weight = {.status = EvidenceStatus::missing,
                         .confidence = EvidenceConfidence::none,
                         .source = std::nullopt,
                         .canonical_value_kg = std::nullopt,
                         .limitation_reason = "no_generic_empty_weight_subscription_required_for_task"};

  // Follows from the missing empty weight: without it no component sum or residual can be formed,
  // and only the accepted gross weight is carried over.
  record.mass_balance = {.comparable = false,
                         .component_sum_kg = std::nullopt,
                         .gross_weight_kg = gross,
                         .residual_kg = std::nullopt,
                         .diagnostic_only = true,
                         .canonical_values_modified_from_residual = false,
                         .limitation_reason = "independently_sourced_empty_weight_not_available"};

  // Counts the accepted values among gross weight, payload and CG: 3 is supported with high
  // confidence, 1 or 2 partial with medium, 0 missing. Fuel is not counted, so a packet with fuel
  // alone is still missing.
  const int accepted = int{gross.has_value()} + int{payload.has_value()} + int{cg.has_value()};
  record.status = accepted == 3  ? EvidenceStatus::supported
                  : accepted > 0 ? EvidenceStatus::partial
                                 : EvidenceStatus::missing;
  record.confidence = accepted == 3  ? EvidenceConfidence::high
                      : accepted > 0 ? EvidenceConfidence::medium
                                     : EvidenceConfidence::none;
  record.limitations = limitations("cg_offset_is_zero_fuel_longitudinal_offset_and_excludes_fuel_and_weapons");
  // Must stay last, as `record` refers into `evidence`.
  sample.weight_balance_evidence = std::move(evidence);
}

// The type of the stored record selects the branch. Whatever is not an MSFS record, including a
// mapping or nothing at all, takes the X-Plane branch.
void bind_weight_balance_evidence(TelemetrySample& sample) {
  // The simulator's record, or a mapping a caller set.
  if (sample.weight_balance_evidence.get<MsfsWeightBalanceEvidence>() != nullptr) {
    evidence_frame::bind_record<MsfsWeightBalanceEvidence>(sample, &TelemetrySample::weight_balance_evidence);
  } else {
    evidence_frame::bind_record<XPlaneWeightBalanceEvidence>(sample, &TelemetrySample::weight_balance_evidence);
  }
}

// Defines both JSON forms of a record, the object and the streamed text, from one member list, so
// a member added to the list reaches both.
#define FLYVANE_DEFINE_TO_JSON(Record, MEMBERS)                              \
  Json Record::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(MEMBERS); } \
  void Record::write_json(pyjson::TextWriter& writer) const { FLYVANE_EVIDENCE_RECORD_WRITE_JSON(MEMBERS); }
// Each section and record type needs its own line here; a type declared with these two methods but
// not listed would fail to link once they are used.
FLYVANE_DEFINE_TO_JSON(WeightSection, FLYVANE_WEIGHT_SECTION_MEMBERS)
FLYVANE_DEFINE_TO_JSON(XPlaneWeightSection, FLYVANE_XPLANE_WEIGHT_SECTION_MEMBERS)
FLYVANE_DEFINE_TO_JSON(XPlanePayloadSection, FLYVANE_XPLANE_PAYLOAD_SECTION_MEMBERS)
FLYVANE_DEFINE_TO_JSON(MsfsPayloadSection, FLYVANE_MSFS_PAYLOAD_SECTION_MEMBERS)
FLYVANE_DEFINE_TO_JSON(MsfsCgSection, FLYVANE_MSFS_CG_SECTION_MEMBERS)
FLYVANE_DEFINE_TO_JSON(XPlaneCgSection, FLYVANE_XPLANE_CG_SECTION_MEMBERS)
FLYVANE_DEFINE_TO_JSON(XPlaneEmptyWeight, FLYVANE_XPLANE_EMPTY_WEIGHT_MEMBERS)
FLYVANE_DEFINE_TO_JSON(MsfsMassBalance, FLYVANE_MSFS_MASS_BALANCE_MEMBERS)
FLYVANE_DEFINE_TO_JSON(XPlaneMassBalance, FLYVANE_XPLANE_MASS_BALANCE_MEMBERS)
FLYVANE_DEFINE_TO_JSON(MsfsWeightBalanceEvidence, FLYVANE_MSFS_WEIGHT_BALANCE_EVIDENCE_MEMBERS)
FLYVANE_DEFINE_TO_JSON(XPlaneWeightBalanceEvidence, FLYVANE_XPLANE_WEIGHT_BALANCE_EVIDENCE_MEMBERS)
#undef FLYVANE_DEFINE_TO_JSON

}  // namespace flyvane_v2::core
