#include "flyvane_v2/core/sensors/weight_balance_evidence.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/sensors/evidence_frame_detail.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"

namespace flyvane_v2::core {
namespace {

using evidence_frame::json_raw;
using evidence_frame::RawLookup;

// Station weight keys "PAYLOAD STATION WEIGHT:1" .. ":15", built once.
const std::array<std::string, MAX_PAYLOAD_STATIONS>& station_keys() {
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

struct Verdict {
  EvidenceStatus status;
  EvidenceConfidence confidence;
  std::optional<std::string_view> limitation_reason;
};

struct SectionArgs {
  std::string_view source;
  const Json& raw_value;
  std::string_view raw_unit;
  std::optional<double> canonical_value_kg;
  bool valid;
  Verdict verdict;
  bool fresh = true;
};

[[nodiscard]] Json section(const SectionArgs& args) {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(11);  // its own ten, and "freshness" for X-Plane
  out["canonical_value_kg"] = to_json_value(args.canonical_value_kg);
  out["raw_value"] = json_raw(args.raw_value);
  out["raw_unit"] = args.raw_unit;
  out["source"] = args.source;
  out["value_present"] = !args.raw_value.is_null();
  out["fresh"] = args.fresh;
  out["valid"] = args.valid;
  out["status"] = to_string(args.verdict.status);
  out["confidence"] = to_string(args.verdict.confidence);
  out["limitation_reason"] = to_json_value(args.verdict.limitation_reason);
  return out;
}

[[nodiscard]] Json header(std::string_view simulator, std::string_view profile, const Json& raw) {
  Json out = evidence_frame::record_header(WEIGHT_BALANCE_EVIDENCE_SCHEMA, simulator, profile, raw,
                                           evidence_frame::GenerationKeyOrder::listener_first)
                 .to_json();
  out["authority_used"] = false;
  out["same_sample_or_fresh_generation_only"] = true;
  out["representations_are_not_cross_converted"] = true;
  return out;
}

Json::array_t limitations(std::string_view first) {
  return Json::array_t{Json(first), Json("generic_simulator_sources_do_not_prove_complex_addon_load_manager_fidelity")};
}

// ---- MSFS ---------------------------------------------------------------------------

struct DirectWeight {
  const Json& raw;
  std::optional<double> kg;  // accepted value in kilograms
  Verdict verdict;
};

// One direct pounds value: accepted when finite and above (or, with allow_zero, at) zero.
[[nodiscard]] DirectWeight direct_weight(const RawLookup& packet, std::string_view key, bool allow_zero, double lb_to_kg,
                                         std::string_view missing_reason, std::string_view invalid_reason) {
  const Json& raw = packet(key);
  const auto number = json_readers::finite(raw, json_readers::kNumbersOnly);
  std::optional<double> kg;
  if (number && (allow_zero ? *number >= 0.0 : *number > 0.0)) kg = finite_or_none(*number * lb_to_kg);
  if (kg) return {raw, kg, {EvidenceStatus::supported, EvidenceConfidence::high, std::nullopt}};
  if (raw.is_null()) return {raw, std::nullopt, {EvidenceStatus::missing, EvidenceConfidence::none, missing_reason}};
  return {raw, std::nullopt, {EvidenceStatus::invalid, EvidenceConfidence::none, invalid_reason}};
}

struct Payload {
  Json section;
  std::optional<double> canonical_kg;
};

[[nodiscard]] Payload msfs_payload(const RawLookup& packet, double lb_to_kg) {
  const Json& count_raw = packet("PAYLOAD STATION COUNT");
  const auto count_number = json_readers::finite(count_raw, json_readers::kNumbersOnly);
  std::optional<int> declared;
  if (count_number && std::trunc(*count_number) == *count_number && *count_number >= 1.0 &&
      *count_number <= static_cast<double>(MAX_PAYLOAD_STATIONS)) {
    declared = static_cast<int>(*count_number);
  }

  Json weights_raw = Json::array();
  weights_raw.get_ref<Json::array_t&>().reserve(MAX_PAYLOAD_STATIONS);
  Json weights_kg = Json::array();
  weights_kg.get_ref<Json::array_t&>().reserve(MAX_PAYLOAD_STATIONS);
  Json valid_indices = Json::array();
  Json invalid_indices = Json::array();
  std::array<std::optional<double>, MAX_PAYLOAD_STATIONS> station_kg{};
  const auto& keys = station_keys();
  for (int i = 1; i <= MAX_PAYLOAD_STATIONS; ++i) {
    const Json& raw = packet(keys[static_cast<std::size_t>(i - 1)]);
    const auto number = json_readers::finite(raw, json_readers::kNumbersOnly);
    std::optional<double> kg;
    if (number && *number >= 0.0) kg = finite_or_none(*number * lb_to_kg);
    station_kg[static_cast<std::size_t>(i - 1)] = kg;
    weights_raw.push_back(json_raw(raw));
    weights_kg.push_back(to_json_value(kg));
    if (declared && i <= *declared) (kg ? valid_indices : invalid_indices).push_back(i);
  }

  const bool complete = declared.has_value() && invalid_indices.empty();
  std::optional<double> canonical;
  if (complete) {
    double sum = 0.0;
    for (int i = 0; i < *declared; ++i) sum += *station_kg[static_cast<std::size_t>(i)];
    canonical = finite_or_none(sum);
  }

  Verdict verdict;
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

  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(20);
  out["source"] = "PAYLOAD STATION COUNT + PAYLOAD STATION WEIGHT:1..N";
  out["raw_unit"] = "Pounds";
  out["declared_station_count_raw"] = json_raw(count_raw);
  out["declared_station_count"] = declared ? Json(*declared) : Json(nullptr);
  out["station_weights_raw"] = std::move(weights_raw);
  out["station_weights_kg"] = std::move(weights_kg);
  const std::size_t valid_count = valid_indices.size();
  out["valid_station_indices"] = std::move(valid_indices);
  out["invalid_station_indices"] = std::move(invalid_indices);
  out["valid_station_count"] = valid_count;
  out["station_coverage_complete"] = complete;
  out["canonical_payload_kg"] = to_json_value(canonical);
  out["value_present"] = !count_raw.is_null();
  out["fresh"] = true;
  out["valid"] = complete && canonical.has_value();
  out["status"] = to_string(verdict.status);
  out["confidence"] = to_string(verdict.confidence);
  out["limitation_reason"] = to_json_value(verdict.limitation_reason);
  out["slots_beyond_declared_count_ignored"] = true;
  out["maximum_station_count"] = MAX_PAYLOAD_STATIONS;
  return {std::move(out), canonical};
}

}  // namespace

void apply_msfs_weight_balance(TelemetrySample& sample, const Json& raw, std::string_view profile, double lb_to_kg) {
  Json record = header("msfs", profile, raw);
  const RawLookup packet(raw);

  const DirectWeight gross = direct_weight(packet, "TOTAL WEIGHT", false, lb_to_kg, "direct_total_weight_missing",
                                           "direct_total_weight_not_finite_positive");
  sample.gross_weight_kg = gross.kg;
  sample.gross_weight_status = std::string(to_string(gross.verdict.status));
  record["gross_weight"] =
      section({"TOTAL WEIGHT", gross.raw, "Pounds", gross.kg, gross.kg.has_value(), gross.verdict});

  const DirectWeight empty =
      direct_weight(packet, "EMPTY WEIGHT", false, lb_to_kg, "empty_weight_missing", "empty_weight_not_finite_positive");
  record["empty_weight"] =
      section({"EMPTY WEIGHT", empty.raw, "Pounds", empty.kg, empty.kg.has_value(), empty.verdict});

  Payload payload = msfs_payload(packet, lb_to_kg);
  sample.payload_weight_kg = payload.canonical_kg;
  record["payload"] = std::move(payload.section);

  const Json& cg_raw = packet("CG PERCENT");
  const auto cg = json_readers::finite(cg_raw, json_readers::kNumbersOnly);
  const Verdict cg_verdict =
      cg ? Verdict{EvidenceStatus::supported_raw_noncanonical_representation, EvidenceConfidence::high,
                   "percent_of_reference_chord_is_not_cg_offset_m"}
      : cg_raw.is_null()
          ? Verdict{EvidenceStatus::missing, EvidenceConfidence::none, "cg_percent_missing"}
          : Verdict{EvidenceStatus::invalid, EvidenceConfidence::none, "cg_percent_non_finite_or_wrong_datatype"};
  Json cg_section = Json::object();
  cg_section.get_ref<Json::object_t&>().reserve(15);
  cg_section["source"] = "CG PERCENT";
  cg_section["source_representation"] = "percent_reference_chord";
  cg_section["raw_value"] = json_raw(cg_raw);
  cg_section["raw_unit"] = "Percent Over 100";
  cg_section["cg_percent_reference_chord_raw"] = to_json_value(cg);
  cg_section["cg_percent_reference_chord_display"] = to_json_value(cg ? finite_or_none(*cg * 100.0) : std::nullopt);
  cg_section["canonical_cg_offset_m"] = nullptr;
  cg_section["value_present"] = !cg_raw.is_null();
  cg_section["fresh"] = true;
  cg_section["valid"] = cg.has_value();
  cg_section["status"] = to_string(cg_verdict.status);
  cg_section["confidence"] = to_string(cg_verdict.confidence);
  cg_section["limitation_reason"] = to_json_value(cg_verdict.limitation_reason);
  cg_section["reference_chord_not_labeled_mean_aerodynamic_chord"] = true;
  record["cg"] = std::move(cg_section);

  const DirectWeight fuel =
      direct_weight(packet, "FUEL TOTAL QUANTITY WEIGHT", true, lb_to_kg, "direct_fuel_weight_missing_or_invalid",
                    "direct_fuel_weight_missing_or_invalid");
  // The section reports the adapter's resolved total; the direct value only feeds the balance.
  const std::optional<double> fuel_canonical = fuel.kg ? finite_or_none(sample.total_fuel_kg) : std::nullopt;
  record["fuel"] =
      section({"FUEL TOTAL QUANTITY WEIGHT", fuel.raw, "Pounds", fuel_canonical, fuel.kg.has_value(), fuel.verdict});

  const bool comparable = gross.kg && empty.kg && fuel.kg && payload.canonical_kg;
  std::optional<double> derived;
  if (gross.kg && empty.kg && fuel.kg) derived = finite_or_none((*gross.kg - *empty.kg) - *fuel.kg);
  std::optional<double> component_sum;
  if (comparable) component_sum = finite_or_none((*empty.kg + *fuel.kg) + *payload.canonical_kg);
  std::optional<double> residual;
  if (gross.kg && component_sum) residual = finite_or_none(*gross.kg - *component_sum);
  Json balance = Json::object();
  balance.get_ref<Json::object_t&>().reserve(8);
  balance["comparable"] = comparable;
  balance["component_sum_kg"] = to_json_value(component_sum);
  balance["gross_weight_kg"] = to_json_value(gross.kg);
  balance["residual_kg"] = to_json_value(residual);
  balance["derived_nonfuel_load_kg"] = to_json_value(derived);
  balance["diagnostic_only"] = true;
  balance["canonical_values_modified_from_residual"] = false;
  balance["limitation_reason"] =
      comparable ? Json(nullptr) : Json("requires_same_packet_direct_gross_empty_fuel_and_complete_payload");
  record["mass_balance"] = std::move(balance);

  const bool supported = gross.kg && payload.canonical_kg && cg;
  const bool partial = gross.kg || payload.canonical_kg || cg || empty.kg || fuel.kg;
  record["status"] = to_string(supported ? EvidenceStatus::supported
                               : partial ? EvidenceStatus::partial
                                         : EvidenceStatus::missing);
  record["confidence"] = to_string(supported ? EvidenceConfidence::high
                                   : partial ? EvidenceConfidence::medium
                                             : EvidenceConfidence::none);
  record["limitations"] = limitations("cg_percent_reference_chord_is_retained_raw_and_not_converted_to_meters");
  sample.weight_balance_evidence = std::move(record);
}

// ---- X-Plane ------------------------------------------------------------------------

namespace {

[[nodiscard]] EvidenceStatus not_fresh_status(const std::optional<std::string>& reason) {
  return reason && !reason->empty() && reason->find("generation") != std::string::npos
             ? EvidenceStatus::generation_mismatch
             : EvidenceStatus::stale;
}

// Status of one X-Plane weight source: freshness first, then the value's bound.
struct XPlaneVerdict {
  EvidenceStatus status = EvidenceStatus::missing;
  EvidenceConfidence confidence = EvidenceConfidence::none;
  std::optional<std::string> limitation_reason;
};

[[nodiscard]] XPlaneVerdict xplane_status(const evidence_frame::XPlaneObservation& state, bool allow_zero) {
  if (!state.fresh) return {not_fresh_status(state.reason), EvidenceConfidence::none, state.reason};
  const bool valid = state.number && (allow_zero ? *state.number >= 0.0 : *state.number > 0.0);
  if (valid) return {EvidenceStatus::supported, EvidenceConfidence::high, std::nullopt};
  if (state.raw().is_null()) return {EvidenceStatus::missing, EvidenceConfidence::none, std::string("source_missing")};
  return {EvidenceStatus::invalid, EvidenceConfidence::none, std::string("source_value_outside_contract")};
}

[[nodiscard]] Json xplane_value_section(std::string_view source, const evidence_frame::XPlaneObservation& state,
                                        const std::optional<double>& accepted, const XPlaneVerdict& verdict) {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(13);  // its own ten and up to three the caller adds
  out["canonical_value_kg"] = to_json_value(accepted);
  out["raw_value"] = json_raw(state.raw());
  out["raw_unit"] = "kilograms";
  out["source"] = source;
  out["value_present"] = !state.raw().is_null();
  out["fresh"] = state.fresh;
  out["valid"] = accepted.has_value();
  out["status"] = to_string(verdict.status);
  out["confidence"] = to_string(verdict.confidence);
  out["limitation_reason"] = verdict.limitation_reason ? Json(*verdict.limitation_reason) : Json(nullptr);
  return out;
}

}  // namespace

void apply_xplane_weight_balance(TelemetrySample& sample, const Json& raw, std::string_view profile, bool materialize) {
  Json record = header("xplane", profile, raw);

  // The observations are not const: their freshness entries are moved into the record.
  auto gross_state = evidence_frame::xplane_observation(raw, XPLANE_GROSS_WEIGHT_SOURCE);
  const XPlaneVerdict gross_verdict = xplane_status(gross_state, false);
  const std::optional<double> gross =
      gross_verdict.status == EvidenceStatus::supported ? gross_state.number : std::nullopt;
  if (materialize) {
    sample.gross_weight_kg = gross;
    sample.gross_weight_status = std::string(to_string(gross_verdict.status));
  }
  Json gross_section = xplane_value_section(XPLANE_GROSS_WEIGHT_SOURCE, gross_state, gross, gross_verdict);
  gross_section["freshness"] = std::move(gross_state.entry);
  record["gross_weight"] = std::move(gross_section);

  auto payload_state = evidence_frame::xplane_observation(raw, XPLANE_PAYLOAD_SOURCE);
  const XPlaneVerdict payload_verdict = xplane_status(payload_state, true);
  const std::optional<double> payload =
      payload_verdict.status == EvidenceStatus::supported ? payload_state.number : std::nullopt;
  if (materialize) sample.payload_weight_kg = payload;
  Json payload_section = xplane_value_section(XPLANE_PAYLOAD_SOURCE, payload_state, payload, payload_verdict);
  payload_section["canonical_payload_kg"] = to_json_value(payload);
  payload_section["source_semantics"] = "payload_weight_sum_of_all_stations_when_aircraft_has_stations";
  payload_section["freshness"] = std::move(payload_state.entry);
  record["payload"] = std::move(payload_section);

  auto cg_state = evidence_frame::xplane_observation(raw, XPLANE_CG_OFFSET_SOURCE);
  XPlaneVerdict cg_verdict;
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
  if (materialize) sample.cg_offset_m = cg;
  Json cg_section = Json::object();
  cg_section.get_ref<Json::object_t&>().reserve(15);
  cg_section["source"] = XPLANE_CG_OFFSET_SOURCE;
  cg_section["source_representation"] = "zero_fuel_longitudinal_offset_m";
  cg_section["raw_value"] = json_raw(cg_state.raw());
  cg_section["raw_unit"] = "meters";
  cg_section["canonical_cg_offset_m"] = to_json_value(cg);
  cg_section["value_present"] = !cg_state.raw().is_null();
  cg_section["fresh"] = cg_state.fresh;
  cg_section["valid"] = cg.has_value();
  cg_section["status"] = to_string(cg_verdict.status);
  cg_section["confidence"] = to_string(cg_verdict.confidence);
  cg_section["limitation_reason"] = cg_verdict.limitation_reason ? Json(*cg_verdict.limitation_reason) : Json(nullptr);
  cg_section["signed_value_preserved"] = true;
  cg_section["source_excludes_internal_external_fuel_and_weapons"] = true;
  cg_section["freshness"] = std::move(cg_state.entry);
  record["cg"] = std::move(cg_section);

  std::optional<evidence_frame::XPlaneObservation> chosen;
  std::string_view chosen_source = XPLANE_FUEL_SOURCES.front();
  for (std::string_view source : XPLANE_FUEL_SOURCES) {
    auto state = evidence_frame::xplane_observation(raw, source);
    if (state.number && *state.number >= 0.0 && state.fresh) {
      chosen = std::move(state);
      chosen_source = source;
      break;
    }
  }
  const Json& fuel_raw = chosen ? chosen->raw() : json_null();
  const Verdict fuel_verdict =
      chosen ? Verdict{EvidenceStatus::supported, EvidenceConfidence::high, std::nullopt}
             : Verdict{EvidenceStatus::missing, EvidenceConfidence::none, "fresh_existing_fuel_source_missing"};
  Json fuel_section =
      section({chosen_source, fuel_raw, "kilograms", chosen ? finite_or_none(sample.total_fuel_kg) : std::nullopt,
               chosen.has_value(), fuel_verdict, chosen.has_value()});
  fuel_section["freshness"] = chosen ? std::move(chosen->entry) : Json::object();
  record["fuel"] = std::move(fuel_section);

  Json empty_weight = Json::object();
  empty_weight["status"] = to_string(EvidenceStatus::missing);
  empty_weight["confidence"] = to_string(EvidenceConfidence::none);
  empty_weight["source"] = nullptr;
  empty_weight["canonical_value_kg"] = nullptr;
  empty_weight["limitation_reason"] = "no_generic_empty_weight_subscription_required_for_task";
  record["empty_weight"] = std::move(empty_weight);

  Json balance = Json::object();
  balance.get_ref<Json::object_t&>().reserve(8);
  balance["comparable"] = false;
  balance["component_sum_kg"] = nullptr;
  balance["gross_weight_kg"] = to_json_value(gross);
  balance["residual_kg"] = nullptr;
  balance["diagnostic_only"] = true;
  balance["canonical_values_modified_from_residual"] = false;
  balance["limitation_reason"] = "independently_sourced_empty_weight_not_available";
  record["mass_balance"] = std::move(balance);

  const int accepted = int{gross.has_value()} + int{payload.has_value()} + int{cg.has_value()};
  record["status"] = to_string(accepted == 3  ? EvidenceStatus::supported
                               : accepted > 0 ? EvidenceStatus::partial
                                              : EvidenceStatus::missing);
  record["confidence"] = to_string(accepted == 3  ? EvidenceConfidence::high
                                   : accepted > 0 ? EvidenceConfidence::medium
                                                  : EvidenceConfidence::none);
  record["limitations"] = limitations("cg_offset_is_zero_fuel_longitudinal_offset_and_excludes_fuel_and_weapons");
  sample.weight_balance_evidence = std::move(record);
}

void bind_weight_balance_evidence(TelemetrySample& sample) {
  evidence_frame::bind_record(sample, &TelemetrySample::weight_balance_evidence);
}

}  // namespace flyvane_v2::core
