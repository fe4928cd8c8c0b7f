/*
 * Turns the three gear leg percentages and the gear handle of one packet into graded gear state,
 * diagnostics and evidence records. A raw value is first checked for shape and range, then for
 * lifecycle status, which itself starts with the identity generation; a decoded value is handed on
 * only when that status is "fresh". The apply step decides gear down from the legs alone, then
 * reads the handle, which can only raise a disagreement. Nothing is kept between calls: results go
 * into the sample and the diagnostics, and raw value pointers refer to the packet, which must stay
 * alive meanwhile.
 */
#include "flyvane_v2/core/adapters/msfs_addons/pmdg777_transport.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/grading.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/adapters/overlay_text.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::adapters {

namespace {

using namespace msfs_addons_detail;
using msfs_values::to_float;
using overlay_blocks::find_entry;

// These words are both compared in the code and written out as evidence freshness, and some are
// appended to reason text, so rewording one changes the emitted records too.
constexpr std::string_view kIdentityNotFresh = "identity_not_fresh";
constexpr std::string_view kCurrentPacket = "current_packet";
constexpr std::string_view kGenerationMismatch = "generation_mismatch";
constexpr std::string_view kCurrentGeneration = "current_generation";
constexpr std::string_view kStale = "stale";
constexpr std::string_view kFresh = "fresh";
constexpr std::string_view kMissing = "missing";
constexpr std::string_view kInvalid = "invalid";

constexpr std::string_view kGearHandleKey = "GEAR HANDLE POSITION";
// Compared with case-folded text, so a new entry must be written in its folded form or it will not
// match.
constexpr std::string_view kIdentityRefreshStates[] = {"loading", "pending", "refresh_pending", "invalidated"};
// Each of these that the packet carries must equal its aircraft_identity_generation.
constexpr std::string_view kIdentityGenerationPeers[] = {
    "aircraft_identity_source_generation", "connector_adapter_hint_generation", "runtime_adapter_hint_generation"};
// Left is the key inside a field's freshness record, right the packet key it is held against. Two
// record keys share connector_source_generation.
constexpr std::pair<std::string_view, std::string_view> kRecordGenerationPairs[] = {
    {"source_generation", "connector_source_generation"},
    {"subscription_generation", "connector_source_generation"},
    {"aircraft_identity_generation", "aircraft_identity_generation"},
    {"profile_generation", "runtime_adapter_hint_generation"},
};
constexpr double kGearPercentMax = 100.0;
constexpr double kGearSpreadLimit = 0.1;  // ratio; a wider spread between legs is a disagreement
constexpr std::string_view kProfile777 = "pmdg777";

// Only a text can read as a refresh state or a stale freshness word; other kinds never do.
[[nodiscard]] std::string folded_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return {};
  return overlay_text::casefold(overlay_text::strip_view(value->get_ref<const std::string&>()));
}

// The packet value of a connector key: the exact member, else the caseless winner;
// nullptr when neither exists. A present null is returned.
[[nodiscard]] const Json* find_transported(const PacketLookup& get, std::string_view key) {
  return get.index().find_exact_first(key);
}

// An absent value and a JSON null look the same after this, which is why the candidates carry a
// separate "present" entry.
[[nodiscard]] Json raw_json(const Json* value) { return value == nullptr ? Json(nullptr) : *value; }

// The ten leading keys of an evidence record, in their fixed order.
[[nodiscard]] Json evidence_record(std::optional<std::string_view> selected_source, std::string_view source_kind,
                                   std::string_view support, std::string_view confidence, std::string_view freshness,
                                   std::string_view reason, bool conflict, Json raw_candidates) {
  Json record = Json::object();
  record["selected_source"] = to_json_value(selected_source);
  record["source_kind"] = std::string(source_kind);
  record["support"] = std::string(support);
  record["confidence"] = std::string(confidence);
  record["freshness"] = std::string(freshness);
  record["reason"] = std::string(reason);
  record["fallback"] = nullptr;
  record["conflict"] = conflict;
  record["raw_candidates"] = std::move(raw_candidates);
  record["profile"] = std::string(kProfile777);
  return record;
}

}  // namespace

const Json* mapping_value_casefold(const Json& mapping, std::string_view key) {
  return caseless_scan_exact_first(mapping, key, CaselessFold::casefold, CaselessWins::first);
}

// Two unreadable values both give nullopt and would compare equal, so a caller must check that at
// least one side holds a number before it takes equality as a match.
std::optional<std::int64_t> nonnegative_generation(const Json* value) {
  // 2^63 and beyond has no int64 form; such a "generation" matches nothing.
  return json_readers::integer(value, json_readers::kNonNegativeWholeDoubleBooleansOrDecimalText);
}

// A refresh in progress is tested first and outranks the numbers: with the state "pending" the
// identity is not fresh even if all generations agree.
std::string_view pmdg777_identity_generation_status(const Json& raw) {
  const std::string refresh_state = folded_text(find_value(raw, "aircraft_identity_refresh_state"));
  for (const std::string_view state : kIdentityRefreshStates) {
    if (refresh_state == state) return kIdentityNotFresh;
  }
  const Json* identity = find_value(raw, "aircraft_identity_generation");
  // A packet without an identity generation has nothing to compare and is accepted as current; one
  // that carries an unreadable generation is a mismatch instead.
  if (identity == nullptr) return kCurrentPacket;
  const auto generation = nonnegative_generation(identity);
  if (!generation) return kGenerationMismatch;
  // Absent peers are skipped. With identity 7, peers of 7.0 and "7" pass, while a peer of 6 fails
  // the whole packet.
  for (const std::string_view peer_key : kIdentityGenerationPeers) {
    const Json* peer = find_value(raw, peer_key);
    if (peer == nullptr) continue;
    // The identity side holds a number here, so an unreadable peer (nullopt) differs from it and
    // counts as a mismatch.
    if (nonnegative_generation(peer) != generation) return kGenerationMismatch;
  }
  return kCurrentGeneration;
}

// Checks run from the whole packet down to the single field: a failed identity rejects every field
// before its own record is looked at, and explicit stale marks in the record come before its
// generation numbers.
std::string_view pmdg777_field_lifecycle_status(const Json& raw, std::string_view source) {
  const std::string_view identity = pmdg777_identity_generation_status(raw);
  // The other two results, "current_packet" and "current_generation", both let the field go on to
  // its own checks.
  if (identity == kIdentityNotFresh || identity == kGenerationMismatch) return identity;

  const Json* freshness_map = find_entry(raw, "_field_freshness");
  // Freshness records are optional. Without a map, or without a record for this source, the field
  // counts as fresh; only explicit evidence against it downgrades it.
  if (freshness_map == nullptr || !freshness_map->is_object()) return kFresh;
  const Json* record = mapping_value_casefold(*freshness_map, source);
  if (record == nullptr || !record->is_object()) return kFresh;

  const Json* fresh = find_entry(*record, "fresh");
  const Json* current = find_entry(*record, "current_generation");
  const Json* mismatch = find_entry(*record, "generation_mismatch");
  // Any one of the four marks is enough. "fresh" and "current_generation" count only as a real
  // boolean false, so a 0 or a text "false" there is ignored, while "generation_mismatch" counts
  // for any truthy value. The freshness word is matched by prefix, so "stale_timeout" is stale as
  // well.
  if ((fresh != nullptr && fresh->is_boolean() && !fresh->get<bool>()) ||
      text::starts_with(folded_text(find_value(*record, "freshness")), "stale") ||
      (current != nullptr && current->is_boolean() && !current->get<bool>()) ||
      (mismatch != nullptr && pyjson::truthy(*mismatch))) {
    // A mismatch flag set in the record also lands here and reads "stale"; "generation_mismatch"
    // comes only from the identity check or from the numbers compared below.
    return kStale;
  }
  // A pair is compared only when both sides exist. A record with source_generation 4 in a packet
  // with connector_source_generation 5 is a mismatch.
  for (const auto& [record_key, packet_key] : kRecordGenerationPairs) {
    const Json* record_value = find_value(*record, record_key);
    const Json* packet_value = find_value(raw, packet_key);
    if (record_value == nullptr || packet_value == nullptr) continue;
    const auto a = nonnegative_generation(record_value);
    const auto b = nonnegative_generation(packet_value);
    // Both sides are tested for a value first, because two unreadable generations would otherwise
    // count as equal.
    if (!a || !b || *a != *b) return kGenerationMismatch;
  }
  return kFresh;
}

// The value is judged before its lifecycle, so an out-of-range percentage reads "invalid" even
// when its record is stale as well. Both 0 and 100 are accepted; 95 gives the ratio 0.95.
PMDG777GearComponent pmdg777_gear_component(const PacketLookup& get, std::string_view source) {
  const Json* value = find_transported(get, source);
  if (value == nullptr || value->is_null()) return {std::nullopt, kMissing, nullptr};
  // A boolean is no percentage. It is turned away before to_float so that true cannot pass as a
  // nearly retracted leg.
  if (value->is_boolean()) return {std::nullopt, kInvalid, value};
  const auto percent = to_float(value);
  if (!percent || *percent < 0.0 || *percent > kGearPercentMax) return {std::nullopt, kInvalid, value};
  const std::string_view status = pmdg777_field_lifecycle_status(get.raw(), source);
  if (status != kFresh) return {std::nullopt, status, value};
  return {*percent / 100.0, kFresh, value};
}

// Accepts a boolean or a number that is exactly 0 or 1, with 1 meaning handle down. There is no
// rounding: 0.5 or 100 is "invalid". As with the legs, the lifecycle is asked only after the value
// has passed.
PMDG777GearHandle pmdg777_gear_handle_command(const PacketLookup& get) {
  const Json* value = find_transported(get, kGearHandleKey);
  if (value == nullptr) return {std::nullopt, kMissing, nullptr};
  bool command = false;
  if (value->is_boolean()) {
    command = value->get<bool>();
  } else {
    const auto number = to_float(value);
    if (!number || (*number != 0.0 && *number != 1.0)) return {std::nullopt, kInvalid, value};
    command = *number == 1.0;
  }
  const std::string_view status = pmdg777_field_lifecycle_status(get.raw(), kGearHandleKey);
  if (status != kFresh) return {std::nullopt, status, value};
  return {command, kFresh, value};
}

// The legs come first, then the gear state and its reason, then the handle, and last the evidence
// and the spoilers. Later parts reuse the statuses found at the start, so the sample, the
// diagnostics and the evidence describe one and the same reading of the packet.
void apply_pmdg777_transport_adapter(core::TelemetrySample& sample, MSFSSwitchDiagnostics& diagnostics,
                                     const PacketLookup& get, bool pmdg777_family_active) {
  if (!pmdg777_family_active) return;
  using msfs_constants::PMDG777_GEAR_DOWN_MIN_RATIO;
  using msfs_constants::PMDG777_GEAR_SOURCES;
  using msfs_constants::PMDG777_GEAR_UP_MAX_RATIO;
  // Indexed together with PMDG777_GEAR_SOURCES, so both lists must keep the same leg order; a swap
  // in one would write a leg's ratio into another leg's field.
  constexpr std::array<core::TelemetrySample::Real core::TelemetrySample::*, 3> kLegFields = {
      &core::TelemetrySample::gear_position_nose, &core::TelemetrySample::gear_position_left,
      &core::TelemetrySample::gear_position_right};

  std::array<PMDG777GearComponent, 3> legs;
  bool complete = true;
  for (std::size_t i = 0; i < legs.size(); ++i) {
    legs[i] = pmdg777_gear_component(get, PMDG777_GEAR_SOURCES[i].second);
    // Assigned for a rejected leg too, which clears any ratio the sample held before.
    sample.*kLegFields[i] = legs[i].ratio;
    complete = complete && legs[i].ratio.has_value();
  }
  const auto any_leg = [&legs](std::string_view status) {
    return std::any_of(legs.begin(), legs.end(), [status](const auto& leg) { return leg.status == status; });
  };
  // Dereferences every ratio, so it may be called only when `complete` is true; the conditions
  // below test that first.
  const auto all_ratios = [&legs](auto predicate) {
    return std::all_of(legs.begin(), legs.end(), [&](const auto& leg) { return predicate(*leg.ratio); });
  };

  std::optional<bool> gear_down;
  std::string_view reason;
  // Gear down or up needs all three legs past the same limit. When a leg is unusable, the order of
  // the branches ranks the causes: with one stale leg and one generation mismatch, the reason
  // names the mismatch.
  if (complete && all_ratios([](double r) { return r >= PMDG777_GEAR_DOWN_MIN_RATIO; })) {
    gear_down = true;
    reason = "pmdg777_actual_gear_positions_down";
  } else if (complete && all_ratios([](double r) { return r <= PMDG777_GEAR_UP_MAX_RATIO; })) {
    gear_down = false;
    reason = "pmdg777_actual_gear_positions_up";
  } else if (complete) {
    // All legs are readable but do not agree on down or up. gear_down stays empty, yet the source
    // still counts as supported.
    reason = "pmdg777_actual_gear_positions_transition_or_mixed";
  } else if (any_leg(kGenerationMismatch)) {
    reason = "pmdg777_actual_gear_positions_generation_mismatch";
  } else if (any_leg(kIdentityNotFresh)) {
    reason = "pmdg777_actual_gear_positions_identity_not_fresh";
  } else if (any_leg(kStale)) {
    reason = "pmdg777_actual_gear_positions_stale";
  } else if (any_leg(kInvalid)) {
    reason = "pmdg777_actual_gear_positions_invalid";
  } else if (any_leg(kFresh)) {
    // Reached only when the unusable legs are all missing, since every other status was caught
    // above.
    reason = "pmdg777_actual_gear_positions_partial";
  } else {
    reason = "pmdg777_actual_gear_positions_missing";
  }
  // Support follows whether all legs were read, confidence whether a state was decided: legs in
  // mid travel give "supported" with confidence NONE.
  const std::string_view support = complete ? "supported" : "unavailable";
  const std::string_view source = complete ? "simconnect_actual_gear_positions" : "unknown";
  const SwitchConfidence confidence = gear_down ? SwitchConfidence::HIGH : SwitchConfidence::NONE;

  // Read after the gear state is settled, so it cannot influence it. A mismatch needs both a
  // decided gear state and a fresh handle: handle down with all legs up is a disagreement, handle
  // down while the legs are still moving is not.
  const PMDG777GearHandle handle = pmdg777_gear_handle_command(get);

  std::optional<bool> in_transit;
  bool component_disagreement = false;
  if (complete) {
    // The strict comparisons mirror the inclusive ones above, so a leg exactly on a limit is down
    // or up, not moving. One leg down and two up gives false here although gear_down is empty.
    in_transit = std::any_of(legs.begin(), legs.end(), [](const auto& leg) {
      return *leg.ratio > PMDG777_GEAR_UP_MAX_RATIO && *leg.ratio < PMDG777_GEAR_DOWN_MIN_RATIO;
    });
    // The braced list makes minmax return values and not references, so nothing dangles. Ratios
    // 1.0, 1.0 and 0.85 spread by 0.15 and disagree; 1.0, 1.0 and 0.95 do not.
    const auto [lo, hi] = std::minmax({*legs[0].ratio, *legs[1].ratio, *legs[2].ratio});
    component_disagreement = hi - lo > kGearSpreadLimit;
  }
  // The handle is command evidence: it can raise a disagreement, never set the gear state.
  const bool handle_disagreement = gear_down && handle.handle_down && *gear_down != *handle.handle_down;

  sample.gear_down = gear_down;
  sample.gear_in_transit = in_transit;
  // Empty means that the legs could not be compared; false means that they were compared and
  // agree.
  sample.gear_disagreement =
      complete ? std::optional<bool>(component_disagreement || handle_disagreement) : std::nullopt;

  diagnostics.set(
      "gear_down",
      SwitchResolution("gear_down", gear_down ? state_of(*gear_down) : SwitchState::UNKNOWN, std::string(source),
                       std::string(support), confidence, std::string(reason),
                       handle_disagreement ? "GEAR HANDLE POSITION disagrees with actual gear positions and remains "
                                             "diagnostic only."
                                           : "GEAR HANDLE POSITION is command/diagnostic evidence only."));

  // ---- evidence ----
  core::CommonSensorEvidence evidence = core::CommonSensorEvidence::extending(sample.common_sensor_evidence);
  for (std::size_t i = 0; i < legs.size(); ++i) {
    const PMDG777GearComponent& leg = legs[i];
    // The raw value and the decoded ratio stand side by side, so a rejected reading can be traced:
    // 120 is recorded as value 120 with no decoded ratio, freshness "invalid" and reason
    // "pmdg777_actual_gear_invalid".
    const bool fresh = leg.status == kFresh;
    const std::string_view connector_key = PMDG777_GEAR_SOURCES[i].second;
    Json candidate = Json::object();
    candidate["source"] = std::string(connector_key);
    candidate["present"] = leg.status != kMissing;
    candidate["value"] = raw_json(leg.raw_value);
    candidate["decoded"] = to_json_value(leg.ratio);
    candidate["freshness"] = std::string(leg.status);
    Json record = evidence_record(
        fresh ? std::optional(connector_key) : std::nullopt, "simconnect_simvar", fresh ? "supported" : "unavailable",
        fresh ? "high" : "none", leg.status,
        fresh ? std::string("pmdg777_actual_gear_percent") : "pmdg777_actual_gear_" + std::string(leg.status), false,
        Json::array({std::move(candidate)}));
    record["gear_index"] = static_cast<std::int64_t>(i);
    evidence.set(PMDG777_GEAR_SOURCES[i].first, std::move(record));
  }

  // For an incomplete set this takes the first unusable leg in leg order, not by the ranking used
  // for `reason`. With the first leg stale and the second mismatched, freshness reads "stale"
  // while the reason names the generation mismatch.
  std::string_view derived_freshness = "dependency_bound";
  if (!complete) {
    // Only a starting value: an incomplete set has at least one leg that is not fresh, so the loop
    // replaces it.
    derived_freshness = kMissing;
    for (const auto& leg : legs) {
      if (leg.status != kFresh) {
        derived_freshness = leg.status;
        break;
      }
    }
  }
  // Builds a new list on each call, because every record takes over the list it is given. It shows
  // decoded ratios, where the per-leg records show raw percentages.
  const auto leg_candidates = [&legs]() {
    Json list = Json::array();
    for (std::size_t i = 0; i < legs.size(); ++i) {
      Json candidate = Json::object();
      candidate["source"] = std::string(PMDG777_GEAR_SOURCES[i].second);
      candidate["value"] = to_json_value(legs[i].ratio);
      candidate["status"] = std::string(legs[i].status);
      list.push_back(std::move(candidate));
    }
    return list;
  };
  constexpr std::string_view kDerivedKind = "derived_actual_positions";
  constexpr std::optional<std::string_view> kDerivedPositions = "derived.actual_gear_positions";

  // The conflict flag here covers the spread between legs only; a handle mismatch is flagged in
  // the "gear_disagreement" and handle records.
  evidence.set("all_gear_down",
      evidence_record(gear_down ? kDerivedPositions : std::nullopt, kDerivedKind, support, to_string(confidence),
                      derived_freshness, reason, component_disagreement, leg_candidates()));
  // These conditions test whether in_transit holds a value, not whether it is true: a settled gear
  // also counts as supported.
  evidence.set("gear_in_transit", evidence_record(
      in_transit ? kDerivedPositions : std::nullopt, kDerivedKind, in_transit ? "supported" : "unavailable",
      in_transit ? "medium" : "none", derived_freshness, "derived_from_actual_gear_ratios", false, leg_candidates()));
  {
    Json candidates = leg_candidates();
    Json handle_candidate = Json::object();
    handle_candidate["source"] = std::string(kGearHandleKey);
    handle_candidate["value"] = to_json_value(handle.handle_down);
    handle_candidate["status"] = std::string(handle.status);
    candidates.push_back(std::move(handle_candidate));
    std::optional<std::string_view> selected;
    if (complete) {
      // The handle is named as a source only when it was fresh. Otherwise it still appears among
      // the candidates, with the status that ruled it out.
      selected = handle.status == kFresh ? "derived.actual_gear_positions_and_handle" : *kDerivedPositions;
    }
    evidence.set("gear_disagreement",
                 evidence_record(selected, kDerivedKind, complete ? "supported" : "unavailable",
                                 complete ? "medium" : "none", derived_freshness,
                                 "derived_from_component_spread_and_settled_handle_mismatch",
                                 component_disagreement || handle_disagreement, std::move(candidates)));
  }
  {
    // The handle gets a record of its own, so a rejected or contradicting command stays visible
    // without touching the actual gear position.
    const bool fresh = handle.status == kFresh;
    Json candidate = Json::object();
    candidate["source"] = std::string(kGearHandleKey);
    candidate["present"] = handle.status != kMissing;
    candidate["value"] = raw_json(handle.raw_value);
    candidate["decoded"] = to_json_value(handle.handle_down);
    candidate["freshness"] = std::string(handle.status);
    evidence.set("gear_handle_down_common",
                 evidence_record(fresh ? std::optional(kGearHandleKey) : std::nullopt, "cockpit_command",
                                 fresh ? "supported" : "unavailable", fresh ? "high" : "none", handle.status,
                                 "diagnostics_only_command_not_actual_position", handle_disagreement,
                                 Json::array({std::move(candidate)})));
  }
  // Must follow the last evidence.set, since the local evidence is moved out here.
  sample.common_sensor_evidence = core::Evidence::of(std::move(evidence));

  // No confirmed spoiler source is transported for this aircraft: withdraw every reading.
  sample.spoilers_armed = std::nullopt;
  // Empty rather than false or 0, so that unknown does not read as stowed. Values set in the
  // sample earlier would otherwise survive this adapter.
  sample.spoilers_deployed = std::nullopt;
  sample.speedbrake_handle_ratio = std::nullopt;
  sample.spoilers_deployed_ratio = std::nullopt;
  sample.ground_spoilers_deployed = std::nullopt;
  sample.spoiler_inner_deg = std::nullopt;
  sample.spoiler_middle_deg = std::nullopt;
  sample.spoiler_roll_deg = std::nullopt;
  sample.spoiler_asymmetry = std::nullopt;
  sample.speedbrake_armed_status = "unsupported";
  // Only these two signals get a diagnostics entry; the other withdrawn readings are just emptied.
  for (const std::string_view signal : {std::string_view("spoilers_armed"), std::string_view("spoilers_deployed")}) {
    diagnostics.set(signal, SwitchResolution(std::string(signal), SwitchState::UNKNOWN, "unknown", "unsupported",
                                             SwitchConfidence::NONE, "pmdg777_transport_spoilers_unavailable",
                                             "Bundled MSFS connector has no confirmed PMDG 777 spoiler source; "
                                             "synthetic payload aliases are diagnostic-only and ignored."));
  }
}

}  // namespace flyvane_v2::adapters
