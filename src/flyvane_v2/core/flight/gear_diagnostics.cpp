/*
 * Folds one telemetry point's gear readings into a JSON mapping and remembers the last result per
 * thread, so an unchanged point costs a comparison instead of a rebuild.
 * build_pmdg_gear_evidence_metadata gathers pointers to the inputs in GearEvidenceReads, the two
 * profile members first, and compares them with GearEvidenceMemo. On a mismatch pmdg_gear_evidence
 * picks the profile and lays out the members, and the memo keeps copies of inputs and result. An
 * input the builder reads has to be among the compared reads, or a change in it would go
 * unnoticed.
 */
#include "flyvane_v2/core/flight/gear_diagnostics.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_append.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/same_json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {

constexpr std::string_view kGenericGearKey = "GEAR HANDLE POSITION";
constexpr std::array<std::string_view, 3> kPmdg737RawGearKeys{"GEAR HANDLE POSITION", "L:PMDG_GEAR_HANDLE_POSITION",
                                                              "L:PMDG_GEAR_LEVER_POS"};

// A falsy value (absent, false, zero, empty text or collection) reads as "", anything else
// as its plain text form.
std::string gear_plain_text(const Json* value) {
  if (value == nullptr || !pyjson::truthy(*value)) return {};
  return pyfloat::py_str(*value);
}

// Empty text becomes null, so with gear_plain_text an absent member and a held false, 0 or "" come
// out alike.
Json gear_optional_text(std::string text) { return text.empty() ? Json() : Json(std::move(text)); }

// Strictly above zero counts as down: 1 and 100 give true, 0 and -1 give false. No number gives
// null, not false. The number is already truncated, so an input of 0.5 arrives as 0 and hints
// false.
Json gear_down_hint(const std::optional<std::int64_t>& numeric) { return numeric ? Json(*numeric > 0) : Json(); }

Json gear_numeric_json(const std::optional<std::int64_t>& numeric) { return numeric ? Json(*numeric) : Json(); }

}  // namespace

// The returned key views the caller's characters and the value points into `payload`, so the
// result must not outlive either.
PayloadKeyValue payload_value_with_key(const Json& payload, std::initializer_list<std::string_view> keys) {
  if (!payload.is_object()) return {};
  for (std::string_view key : keys) {
    if (const Json* value = find_entry(payload, key)) return {key, value};
  }
  return {};
}

std::optional<std::int64_t> coerce_gear_handle_numeric(const Json* value) {
  const std::optional<double> number = json_readers::finite(value, json_readers::kNumbersBooleansOrDecimalText);
  if (!number) return std::nullopt;
  // Truncated before the range checks: "1.7" gives 1, -0.5 gives 0.
  const double truncated = std::trunc(*number);
  // 2^63 is exactly representable; anything at or beyond it saturates with its sign.
  constexpr double kLimit = 9223372036854775808.0;
  // The bounds differ because the type's maximum is 2^63 - 1 while its minimum is exactly -2^63:
  // 2^63 itself must saturate, -2^63 still converts. Converting a double outside the range would
  // be undefined behaviour.
  if (truncated >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (truncated < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(truncated);
}

// A key holding null and an absent key both give null for raw, numeric and down_hint; `present`
// alone tells them apart.
Json build_gear_input_diagnostic(const Json& payload, std::string_view key) {
  const Json* raw = payload.is_object() ? find_entry(payload, key) : nullptr;
  const std::optional<std::int64_t> numeric = coerce_gear_handle_numeric(raw);
  // Fixed distinct keys: each appended without a look-up.
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(4);
  json_append::value(members, "present", Json(raw != nullptr));
  json_append::value(members, "raw", raw != nullptr ? Json(*raw) : Json());
  json_append::value(members, "numeric", gear_numeric_json(numeric));
  json_append::value(members, "down_hint", gear_down_hint(numeric));
  return out;
}

namespace {

// Every value the evidence is made of: the detection's profile hint, profile and family, the
// payload's five gear members, the diagnostics' gear mapping (each null when absent) and the
// sample's gear state.
struct GearEvidenceReads {
  // Both aircraft's variables are listed whatever the profile, since the profile is not yet worked
  // out when the reads are gathered. A key newly read by pmdg_gear_evidence, kPmdg737RawGearKeys
  // included, belongs here too; otherwise the memo would give back stale evidence.
  static constexpr std::array<std::string_view, 5> kPayloadKeys{
      kGenericGearKey, "L:PMDG_GEAR_HANDLE_POSITION", "L:PMDG_GEAR_LEVER_POS", "L:PMDG777_GEAR_HANDLE_POSITION",
      "L:PMDG777_GEAR_LEVER_POS"};
  // Nine slots: 0 to 2 the detection's members, 3 to 7 the payload's in kPayloadKeys order, 8 the
  // diagnostics' gear mapping. The pointers borrow from the caller's JSON and hold for the one
  // call.
  std::array<const Json*, 3 + kPayloadKeys.size() + 1> values{};
  std::optional<bool> gear_down;

  static const Json* member(const Json& mapping, std::string_view key) {
    return mapping.is_object() ? find_entry(mapping, key) : nullptr;
  }
  // The two profile members alone: they decide whether there is any evidence at all.
  GearEvidenceReads(const Json& runtime_detection, const core::TelemetrySample& sample) : gear_down(sample.gear_down) {
    values[0] = member(runtime_detection, "detected_profile_hint");
    values[1] = member(runtime_detection, "runtime_profile");
  }
  void read_rest(const Json& payload, const Json& diagnostics, const Json& runtime_detection) {
    values[2] = member(runtime_detection, "detected_aircraft_family");
    for (std::size_t i = 0; i < kPayloadKeys.size(); ++i) values[3 + i] = member(payload, kPayloadKeys[i]);
    values.back() = member(diagnostics, "gear_down");
  }
};

// The last reads, copied, with the evidence they gave: a point of the same aircraft state
// (every read the same, kinds and float bits too) takes that evidence again instead of
// reading and folding its texts anew.
struct GearEvidenceMemo {
  bool valid = false;
  // Sized from the reads, so both arrays grow together. An empty optional stands for an absent
  // member, distinct from one holding null.
  std::array<std::optional<Json>, std::tuple_size_v<decltype(GearEvidenceReads::values)>> values;
  std::optional<bool> gear_down;
  std::optional<Json> evidence;
  // The last point's mapping, when it still is the evidence, is taken back instead of a copy.
  [[nodiscard]] bool handed_out_here(const Json& spare) const { return evidence && same_json(spare, *evidence); }

  // Compares the first `count` slots, so the profiles can be checked before read_rest has filled
  // the others. The sample's gear state counts even then: a change of it without a PMDG profile
  // takes the full path once, which gives nothing again and refreshes the memo.
  [[nodiscard]] bool same(const GearEvidenceReads& reads, std::size_t count) const {
    if (!valid || gear_down != reads.gear_down) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const Json* read = reads.values[i];
      // Presence is compared first, so the stored optional is dereferenced just when it holds a
      // value.
      if (values[i].has_value() != (read != nullptr) || (read != nullptr && !same_json(*values[i], *read))) return false;
    }
    return true;
  }
  // Copies the JSON rather than the pointers, which would dangle once the caller's mappings are
  // gone.
  void keep(const GearEvidenceReads& reads, const std::optional<Json>& made) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (reads.values[i] != nullptr) {
        values[i] = *reads.values[i];
      } else {
        values[i].reset();
      }
    }
    gear_down = reads.gear_down;
    evidence = made;
    valid = true;
  }
};

std::optional<Json> pmdg_gear_evidence(const Json& payload, const Json& diagnostics, const Json& runtime_detection,
                                       const core::TelemetrySample& sample);

}  // namespace

std::optional<Json> build_pmdg_gear_evidence_metadata(const Json& payload, const Json& diagnostics,
                                                      const Json& runtime_detection,
                                                      const core::TelemetrySample& sample, Json* spare) {
  // One memo for each thread, so no lock is needed; callers alternating between aircraft on one
  // thread merely rebuild.
  thread_local GearEvidenceMemo memo;
  GearEvidenceReads reads(runtime_detection, sample);
  // Without a PMDG profile nothing else is read, so the same profile gives the same nothing.
  if (memo.same(reads, 2) && !memo.evidence) return std::nullopt;
  // Has to run before the full comparison and before keep: until then slots 2 to 8 are null and
  // would pass for absent members.
  reads.read_rest(payload, diagnostics, runtime_detection);
  if (memo.same(reads, reads.values.size())) {
    if (!memo.evidence) return std::nullopt;
    // The last point's mapping, when it is this one, is taken instead of a copy.
    if (spare != nullptr && memo.handed_out_here(*spare)) return std::move(*spare);
    return *memo.evidence;
  }
  std::optional<Json> made = pmdg_gear_evidence(payload, diagnostics, runtime_detection, sample);
  memo.keep(reads, made);
  return made;
}

namespace {

std::optional<Json> pmdg_gear_evidence(const Json& payload, const Json& diagnostics, const Json& runtime_detection,
                                       const core::TelemetrySample& sample) {
  const Json& runtime_map = runtime_detection.is_object() ? runtime_detection : json_empty_object();
  const std::string detected_profile =
      text::ascii_lower(text::strip(gear_plain_text(find_entry(runtime_map, "detected_profile_hint"))));
  const std::string runtime_profile = text::ascii_lower(text::strip(gear_plain_text(find_entry(runtime_map, "runtime_profile"))));
  // A non-empty hint wins even when it names no PMDG aircraft: hint "generic" with runtime profile
  // "pmdg737" gives no evidence, while an empty hint with " PMDG737 " gives the 737's. This
  // outcome rests on the two profile texts alone, which the caller's early return relies on.
  const std::string& active_profile = detected_profile.empty() ? runtime_profile : detected_profile;
  const bool is_737 = active_profile == "pmdg737";
  if (!is_737 && active_profile != "pmdg777") return std::nullopt;

  const PayloadKeyValue generic = payload_value_with_key(payload, {kGenericGearKey});
  // The first held key wins even with null: a null handle position beside a lever position of 1
  // leaves the overlay without a value.
  const PayloadKeyValue overlay =
      is_737 ? payload_value_with_key(payload, {"L:PMDG_GEAR_HANDLE_POSITION", "L:PMDG_GEAR_LEVER_POS"})
             : payload_value_with_key(payload, {"L:PMDG777_GEAR_HANDLE_POSITION", "L:PMDG777_GEAR_LEVER_POS"});
  const auto raw_of = [](const PayloadKeyValue& found) {
    return found.value != nullptr && !found.value->is_null() ? found.value : nullptr;
  };
  const Json* generic_raw = raw_of(generic);
  const Json* overlay_raw = raw_of(overlay);
  const std::optional<std::int64_t> generic_numeric = coerce_gear_handle_numeric(generic_raw);
  const std::optional<std::int64_t> overlay_numeric = coerce_gear_handle_numeric(overlay_raw);

  const Json* raw_diag = diagnostics.is_object() ? find_entry(diagnostics, "gear_down") : nullptr;
  const Json& gear_diag = raw_diag != nullptr && raw_diag->is_object() ? *raw_diag : json_empty_object();
  const auto lower_member = [&](std::string_view key) {
    return text::ascii_lower(text::strip(gear_plain_text(find_entry(gear_diag, key))));
  };
  const std::string resolved_state = lower_member("state");
  const std::string resolved_source = lower_member("source");
  // A conflict needs a number on both sides: 0 against 1 conflicts, 1 against 100 does not, and a
  // missing side gives false.
  const bool inputs_conflict =
      generic_numeric && overlay_numeric && ((*generic_numeric > 0) != (*overlay_numeric > 0));

  // Every mapping below has fixed, distinct keys: each is sized once and its members
  // appended without a look-up.
  const auto mapping = [](std::size_t size) {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(size);
    return out;
  };
  // `key` still names the member found when its value is null, so a null key means that none was
  // held.
  const auto reading = [&mapping](const PayloadKeyValue& found, const Json* raw,
                                  const std::optional<std::int64_t>& numeric) {
    Json out = mapping(4);
    auto& members = out.get_ref<Json::object_t&>();
    json_append::value(members, "key", found.key ? Json(*found.key) : Json());
    json_append::value(members, "raw", raw != nullptr ? Json(*raw) : Json());
    json_append::value(members, "numeric", gear_numeric_json(numeric));
    json_append::value(members, "down_hint", gear_down_hint(numeric));
    return out;
  };

  // Seven members for both aircraft, plus raw_gear_inputs for the 737.
  Json evidence = mapping(is_737 ? 8 : 7);
  auto& members = evidence.get_ref<Json::object_t&>();
  json_append::value(members, "runtime_profile", gear_optional_text(runtime_profile));
  json_append::value(members, "detected_profile_hint", gear_optional_text(detected_profile));
  const Json* family = find_entry(runtime_map, "detected_aircraft_family");
  // Copied as it stands, of whatever kind, unlike the profiles, which are written stripped and
  // lowercased.
  json_append::value(members, "detected_aircraft_family", family != nullptr ? Json(*family) : Json());
  json_append::value(members, "generic_gear_handle", reading(generic, generic_raw, generic_numeric));
  json_append::value(members, "pmdg_overlay_gear_handle", reading(overlay, overlay_raw, overlay_numeric));
  Json resolved = mapping(7);
  auto& resolved_members = resolved.get_ref<Json::object_t&>();
  // Taken from the sample, while the members after it come from the diagnostics, so the two can
  // disagree and the evidence shows both.
  json_append::value(resolved_members, "gear_down", to_json_value(sample.gear_down));
  json_append::value(resolved_members, "state", gear_optional_text(resolved_state));
  json_append::value(resolved_members, "source", gear_optional_text(resolved_source));
  json_append::value(resolved_members, "support", gear_optional_text(lower_member("support")));
  json_append::value(resolved_members, "confidence", gear_optional_text(lower_member("confidence")));
  // Reason and note keep their letter case; the members above are lowercased, which the flags'
  // comparisons below depend on.
  json_append::value(resolved_members, "reason", gear_optional_text(text::strip(gear_plain_text(find_entry(gear_diag, "reason")))));
  json_append::value(resolved_members, "note", gear_optional_text(text::strip(gear_plain_text(find_entry(gear_diag, "note")))));
  json_append::value(members, "resolved", std::move(resolved));
  Json flags = mapping(6);
  auto& flag_members = flags.get_ref<Json::object_t&>();
  // Missing covers a held null as well as an absent key.
  json_append::value(flag_members, "generic_missing", Json(generic_raw == nullptr));
  json_append::value(flag_members, "overlay_missing", Json(overlay_raw == nullptr));
  json_append::value(flag_members, "inputs_conflict", Json(static_cast<bool>(inputs_conflict)));
  // Any other source, or none, leaves both source flags false. The unknown flag follows the state
  // instead, and an empty state does not set it.
  json_append::value(flag_members, "resolved_from_overlay", Json(resolved_source == "overlay"));
  json_append::value(flag_members, "resolved_from_generic", Json(resolved_source == "generic"));
  json_append::value(flag_members, "resolved_unknown", Json(resolved_state == "unknown"));
  json_append::value(members, "resolution_flags", std::move(flags));
  // Each key is reported by itself here, so a lever position passed over by the first-key rule
  // above still shows.
  if (is_737) {
    Json raw_inputs = mapping(kPmdg737RawGearKeys.size());
    for (std::string_view key : kPmdg737RawGearKeys) {
      json_append::value(raw_inputs.get_ref<Json::object_t&>(), key, build_gear_input_diagnostic(payload, key));
    }
    json_append::value(members, "raw_gear_inputs", std::move(raw_inputs));
  }
  return evidence;
}

}  // namespace

}  // namespace flyvane_v2::core
