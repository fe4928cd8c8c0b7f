/*
 * Turns a telemetry payload, a simulator mode and a user's profile choice into one
 * AircraftIdentity record that says which aircraft is loaded and how sure that is.
 * resolve_aircraft_identity normalizes the choice, works out the simulator, and passes control to
 * the X-Plane, MSFS or unknown branch. The X-Plane branch combines the detection trace, the
 * identity fields and a family fallback, then settles the candidate, source, reasons and
 * confidence in that order. An explicit user choice wins over detection, but a disagreement lowers
 * the confidence and adds a warning. The helpers keep no mutable state between calls, and to_dict
 * turns the finished record into JSON.
 */
#include "flyvane_v2/core/detection/aircraft_identity.hpp"

#include <algorithm>
#include <array>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"
#include "flyvane_v2/core/detection/variant_detection.hpp"
#include "flyvane_v2/core/detection/xplane_identification.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "flyvane_v2/core/profiles/profile_resolution.hpp"

namespace flyvane_v2::core {

namespace {


// Maps a profile name to the family label reported for it; several profiles may share a label, as
// md82 and md83 do. The array size is fixed, so adding a row means raising the count as well.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kProfileFamilyLabels{{
    {"zibo", "zibo_b738"},
    {"toliss", "toliss_a320"},
    {"toliss_a339", "toliss_a330_900"},
    {"c750", "citation_x_c750"},
    {"airfoillabs_b350", "turboprop"},
    {"airfoillabs_c172ng", "ga"},
    {"ff757", "ff757"},
    {"ff767", "ff767"},
    {"ff777", "ff777"},
    {"felis742", "felis_b742"},
    {"felis_tu154", "tu154"},
    {"xcrafts_e170", "e170"},
    {"fenix", "fenix_a320"},
    {"fbw_a32nx", "fbw_a32nx"},
    {"pmdg737", "pmdg737"},
    {"pmdg777", "pmdg777"},
    {"inibuilds_a359", "inibuilds_a359"},
    {"fslabs_a321", "fslabs_a321"},
    {"md82", "md80_family"},
    {"md83", "md80_family"},
    {"atr76", "atr72_76"},
    {"a2a_pa24", "a2a_pa24"},
    {"a320", "a320_family"},
    {"ga", "ga"},
}};

// Second lookup for aircraft_family_label. It only matters for names that have no row in
// kProfileFamilyLabels, at present "fslabs" and "inibuilds", which are then reported as their own
// family.
constexpr std::array<std::string_view, 24> kSimulatorOnlyProfiles{
    // MSFS only
    "a2a_pa24", "atr76", "fbw_a32nx", "fenix", "fslabs", "fslabs_a321", "inibuilds", "inibuilds_a359", "md82", "md83",
    "pmdg737", "pmdg777",
    // X-Plane only
    "airfoillabs_b350", "airfoillabs_c172ng", "c750", "felis742", "felis_tu154", "ff757", "ff767", "ff777", "toliss",
    "toliss_a339", "xcrafts_e170", "zibo"};

// Payload keys that are reported as evidence when present. In resolve_xplane_identity they affect
// neither the candidate nor the score.
constexpr std::array<std::string_view, 4> kZiboEvidenceKeys{
    "laminar/B738/knob/transponder_pos", "laminar/B738/toggle_switch/seatbelt_sign_pos",
    "laminar/B738/toggle_switch/no_smoking_pos", "laminar/B738/flt_ctrls/speedbrake_arm"};


// "default" counts as no choice, just like an empty string, so detection may override it.
bool explicit_selection(std::string_view selected) { return !selected.empty() && selected != "default"; }

}  // namespace

// Every key is written even when its optional field is unset, so a reader can count on the same
// set of keys for each identity.
Json AircraftIdentity::to_dict() const {
  Json out = Json::object();
  out["simulator"] = simulator;
  out["simulator_version_hint"] = to_json_value(simulator_version_hint);
  out["aircraft_family"] = aircraft_family;
  out["aircraft_title"] = to_json_value(aircraft_title);
  out["aircraft_icao"] = to_json_value(aircraft_icao);
  out["profile_candidate"] = to_json_value(profile_candidate);
  out["profile_source"] = profile_source;
  out["confidence"] = confidence;
  out["confidence_score"] = to_json_value(confidence_score);
  out["reasons"] = to_json_value(reasons);
  out["warnings"] = to_json_value(warnings);
  out["raw_evidence"] = raw_evidence;
  out["matched_by"] = to_json_value(matched_by);
  out["missing_evidence"] = to_json_value(missing_evidence);
  return out;
}

namespace aircraft_identity_detail {

// The first recognized token wins, in the order source key, payload "sim", payload "simulator",
// sim mode. A source key of "simconnect" therefore gives "msfs" even if the payload names X-Plane.
// Unrecognized values are skipped rather than ending the search.
std::string resolve_simulator(const Json& payload, std::string_view sim_mode, std::string_view source_key) {
  const Json& sim = member_or_null(payload, "sim");
  const Json& simulator = member_or_null(payload, "simulator");
  for (const Json& candidate : {Json(std::string(source_key)), sim, simulator, Json(std::string(sim_mode))}) {
    const std::string token = normalize_hint_token(candidate);
    if (token.starts_with("xplane") || token == "xp11" || token == "xp12") return "xplane";
    if (token.starts_with("msfs") || token == "simconnect") return "msfs";
  }
  return "unknown";
}

// Looks for an exact version token, trying the sim mode before the payload fields. A token that
// names no version, such as plain "msfs", falls through to the next candidate, and nullopt means
// that none of them named one.
std::optional<std::string> simulator_version_hint(std::string_view sim_mode, const Json& payload) {
  // The nullptr entry stands for sim_mode, which is not a payload member and is swapped in inside
  // the loop.
  const std::array<const Json*, 4> candidates{nullptr, &member_or_null(payload, "simulator_version"),
                                              &member_or_null(payload, "sim_version"),
                                              &member_or_null(payload, "simulator")};
  const Json mode(std::string{sim_mode});
  for (const Json* candidate : candidates) {
    const std::string token = normalize_hint_token(candidate == nullptr ? mode : *candidate);
    if (token == "msfs2024" || token == "msfs_2024") return "msfs2024";
    if (token == "msfs2020" || token == "msfs_2020") return "msfs2020";
    if (token == "xp12" || token == "xplane12" || token == "x_plane_12") return "xp12";
    if (token == "xp11" || token == "xplane11" || token == "x_plane_11") return "xp11";
  }
  return std::nullopt;
}

// The loader-aware lookup goes first. The generic names "a320" and "ga" are accepted even when it
// fails, after trimming and lowercasing, so " GA " becomes "ga". Other unknown names give nullopt,
// which callers turn into an empty selection.
std::optional<std::string> known_profile_or_default(std::string_view value, const ProfileLoader* loader) {
  if (auto known = known_profile_name(Json(std::string(value)), loader)) return known;
  std::string folded = text::to_lower(text::strip(value));
  if (folded == "a320" || folded == "ga") return folded;
  return std::nullopt;
}

// Result for a simulator that could not be determined. A valid user choice still becomes the
// candidate, but it only raises the score from 10 to 20 and the confidence stays "low".
AircraftIdentity unknown_identity(std::string_view simulator, const std::optional<std::string>& version_hint,
                                  std::string_view selected_profile) {
  AircraftIdentity result;
  const std::optional<std::string> candidate = known_profile_or_default(selected_profile);
  const bool chosen = candidate && explicit_selection(*candidate);
  result.simulator = std::string(simulator);
  result.simulator_version_hint = version_hint;
  result.aircraft_family = aircraft_family_label(candidate.value_or(""));
  result.profile_candidate = candidate;
  result.profile_source = chosen ? "user_setting" : "unknown";
  result.confidence = "low";
  result.confidence_score = chosen ? 20 : 10;
  result.reasons = {"simulator_identity_unknown"};
  result.warnings = {"aircraft_identity_unknown_or_fallback"};
  result.missing_evidence = {"active_simulator", "aircraft_identity_fields"};
  return result;
}

// Keeps the first occurrence of each value in its original order. Values are trimmed before
// comparison, so "x " after "x" is dropped, as are blanks and unknown-type placeholders.
std::vector<std::string> dedupe(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& value : values) {
    std::string trimmed = text::strip(value);
    if (trimmed.empty()) continue;
    if (is_unknown_hint(trimmed)) continue;
    if (std::find(out.begin(), out.end(), trimmed) != out.end()) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

// Scores how well the choice and the detection agree: 95 when they match, 85 for a specific
// detection alone, 70 for a generic or family-fallback one. A conflict, or a choice with nothing
// detected, gives 55 with identity data and 35 without; having neither gives 25 or 10. It reads
// result.reasons.front(), so reasons must be filled in before the call, with the detection reason
// first.
void apply_confidence(AircraftIdentity& result, std::string_view selected, std::string_view detected,
                      bool identity_present) {
  const bool chosen = explicit_selection(selected);
  const auto set = [&](const char* level, int score) {
    result.confidence = level;
    result.confidence_score = score;
  };
  if (!detected.empty()) {
    // For example, selected "zibo" with detected "toliss" and identity fields present gives
    // medium, 55 and the warning "profile_mismatch:selected=zibo,detected=toliss".
    if (chosen && selected != detected) {
      identity_present ? set("medium", 55) : set("low", 35);
      result.warnings.push_back("profile_mismatch:selected=" + std::string(selected) +
                                ",detected=" + std::string(detected));
    } else if (chosen) {
      set("high", 95);
    } else if (detected == "a320" || detected == "ga" ||
               (!result.reasons.empty() && result.reasons.front().find("family_fallback") != std::string::npos)) {
      set("medium", 70);
    } else {
      set("high", 85);
    }
  } else if (chosen) {
    identity_present ? set("medium", 55) : set("low", 35);
    result.warnings.emplace_back("selected_profile_without_matching_identity");
  } else {
    set("low", identity_present ? 25 : 10);
  }
}

// The reason text is examined only when a profile was detected. A reason that mentions datarefs
// because they were absent therefore cannot produce "auto_probe".
std::string profile_source(std::string_view selected, std::string_view detected, std::string_view reason) {
  if (explicit_selection(selected)) return "user_setting";
  if (!detected.empty()) {
    const std::string lowered = text::to_lower(reason);
    if (lowered.find("probe") != std::string::npos || lowered.find("dataref") != std::string::npos) {
      return "auto_probe";
    }
    return "identity_match";
  }
  if (selected == "default") return "fallback";
  return "unknown";
}

// Tries the label table, then the simulator-only names, then the caller's fallback, and finally
// "unknown". "default" is in neither table, so with the fallback "b737" it yields "b737".
std::string aircraft_family_label(std::string_view profile, std::string_view fallback) {
  if (!profile.empty()) {
    for (const auto& [name, label] : kProfileFamilyLabels) {
      if (name == profile) return std::string(label);
    }
    if (std::find(kSimulatorOnlyProfiles.begin(), kSimulatorOnlyProfiles.end(), profile) != kSimulatorOnlyProfiles.end()) {
      return std::string(profile);
    }
  }
  return fallback.empty() ? std::string("unknown") : std::string(fallback);
}

// Renames the short hints to the family labels used in results; hints without a mapping pass
// through unchanged.
std::optional<std::string> msfs_family_label(const std::optional<std::string>& family_hint) {
  if (!family_hint) return std::nullopt;
  if (*family_hint == "md80_family") return "md80_family";
  if (*family_hint == "a320") return "a320_family";
  if (*family_hint == "a350") return "a350_family";
  return family_hint;
}

// An exact ICAO match on e170 is tested before the combined text, so other words in the
// description cannot override it. The groups are then tried in order and the first match wins,
// which makes their order significant. family_fallback is used only when no group matches.
std::optional<std::string> xplane_family_label(const XPlaneAircraftIdentity& identity,
                                               const std::optional<std::string>& family_fallback) {
  const std::string combined = normalize_hint_token(Json(identity.combined()));
  if (normalize_hint_token(Json(identity.icao)) == "e170") return "e170";
  static const std::array<std::pair<std::vector<std::string_view>, std::string_view>, 7> groups{{
      {{"c750", "citation_x", "citationx"}, "business_jet"},
      {{"a339", "a330_900", "a330900", "a330neo"}, "a330_family"},
      {{"b738", "b737", "737", "73x"}, "b737"},
      {{"b757", "757", "b752", "b753"}, "b757"},
      {{"b767", "767", "b762", "b763"}, "b767"},
      {{"b777", "777", "b77"}, "b777"},
      {{"a319", "a320", "a321", "a20n", "a21n", "a32"}, "a320_family"},
  }};
  for (const auto& [tokens, label] : groups) {
    if (detection_values::has_any(combined, tokens)) return std::string(label);
  }
  return family_fallback;
}

// Results follow the order of expected_keys. The expected names are lowercased before the lookup
// because some contain capitals, such as "B738". A payload that is not an object gives an empty
// list.
std::vector<std::string> present_payload_keys(const Json& payload, const std::vector<std::string_view>& expected_keys) {
  std::vector<std::string> out;
  if (!payload.is_object()) return out;
  const detection_values::FoldedKeys folded(payload, false);
  for (const std::string_view expected : expected_keys) {
    if (const std::string* key = folded.key(text::to_lower(expected))) out.push_back(*key);
  }
  return out;
}

// Walks profiles, then each record's active_probes, then each item's payload_key, skipping any
// level that is absent or has the wrong type. Several profiles can list the same key, hence the
// final dedupe.
std::vector<std::string> active_xplane_probe_keys(const Json& trace) {
  std::vector<std::string> keys;
  const Json* profiles = detection_values::member(trace, "profiles");
  if (profiles == nullptr || !profiles->is_object()) return keys;
  for (const Json& record : *profiles) {
    const Json* active = detection_values::member(record, "active_probes");
    if (active == nullptr || !active->is_array()) continue;
    for (const Json& item : *active) {
      const Json* key = detection_values::member(item, "payload_key");
      if (key == nullptr) continue;
      std::string text_key = detection_values::any_text(*key);
      if (!text_key.empty()) keys.push_back(std::move(text_key));
    }
  }
  return dedupe(keys);
}

// Builds the X-Plane result. Selection and detection both go through known_profile_or_default, so
// they can be compared as plain strings later on.
AircraftIdentity resolve_xplane_identity(const Json& payload, std::string_view sim_mode,
                                         std::string_view selected_profile, const ProfileLoader* loader) {
  const Json trace = trace_xplane_profile_detection(payload, loader);
  const XPlaneAircraftIdentity identity = extract_xplane_aircraft_identity(payload);
  const std::string selected = known_profile_or_default(selected_profile, loader).value_or("");
  const std::string detected =
      known_profile_or_default(detection_values::any_text(member_or_null(trace, "selected_profile")), loader)
          .value_or("");
  std::string reason = text::strip(detection_values::any_text(member_or_null(trace, "reason")));
  if (reason.empty()) reason = "no_identity_match";
  const auto [family_fallback, family_reason] = resolve_xplane_family_fallback(payload, &identity);
  // With selected "default" and detected "zibo" the candidate is "zibo"; with nothing detected it
  // stays "default", or empty if there was no selection.
  const std::string candidate = explicit_selection(selected) ? selected : !detected.empty() ? detected : selected;

  Json evidence = Json::object();
  const std::array<std::pair<const char*, const std::string*>, 5> fields{{{"icao", &identity.icao},
                                                                          {"author", &identity.author},
                                                                          {"description", &identity.description},
                                                                          {"ui_name", &identity.ui_name},
                                                                          {"tailnum", &identity.tailnum}}};
  for (const auto& [name, value] : fields) {
    if (!value->empty()) evidence[name] = *value;
  }
  const std::vector<std::string> zibo_keys =
      present_payload_keys(payload, {kZiboEvidenceKeys.begin(), kZiboEvidenceKeys.end()});
  if (!zibo_keys.empty()) evidence["xplane_zibo_evidence_keys"] = to_json_value(zibo_keys);
  const std::vector<std::string> probe_keys = active_xplane_probe_keys(trace);
  if (!probe_keys.empty()) {
    // Caps the evidence list at 12 keys. matched_by below still receives the full list, so 30
    // active probes show 12 here and 30 there.
    evidence["xplane_active_probe_keys"] =
        to_json_value(std::vector<std::string>(probe_keys.begin(), probe_keys.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(12, probe_keys.size()))));
  }

  AircraftIdentity result;
  result.simulator = "xplane";
  result.simulator_version_hint = simulator_version_hint(sim_mode, payload);
  // The candidate's own label takes priority; the family derived from the identity text is used
  // only when the candidate has none.
  result.aircraft_family = aircraft_family_label(candidate, xplane_family_label(identity, family_fallback).value_or(""));
  if (!identity.ui_name.empty()) {
    result.aircraft_title = identity.ui_name;
  } else if (!identity.description.empty()) {
    result.aircraft_title = identity.description;
  }
  if (!identity.icao.empty()) result.aircraft_icao = identity.icao;
  if (!candidate.empty()) result.profile_candidate = candidate;
  result.profile_source = profile_source(selected, detected, reason);
  // The detection reason goes first because apply_confidence looks for "family_fallback" in the
  // first entry only.
  result.reasons = dedupe({reason, family_reason});
  result.raw_evidence = std::move(evidence);
  std::vector<std::string> matched{reason};
  matched.insert(matched.end(), probe_keys.begin(), probe_keys.end());
  result.matched_by = dedupe(matched);
  // Must run after reasons is assigned. It appends to warnings, so the later additions do not
  // replace what it records.
  apply_confidence(result, selected, detected, identity.available());
  if (!identity.available()) result.missing_evidence.emplace_back("xplane_aircraft_identity");
  if (detected.empty() && reason.find("without_zibo_datarefs") != std::string::npos) {
    result.missing_evidence.emplace_back("zibo_dataref_evidence");
  }
  // Covers the case where neither detection nor the user supplied a profile. An explicit choice
  // never reaches this warning, since apply_confidence has already added its own for that case.
  if (detected.empty() && (candidate.empty() || candidate == "default")) {
    result.warnings.emplace_back("aircraft_identity_unknown_or_fallback");
  }
  return result;
}

}  // namespace aircraft_identity_detail

// Entry point. An unrecognized profile name becomes an empty selection here, so the branches treat
// it as no choice at all instead of reporting it as a user setting.
AircraftIdentity resolve_aircraft_identity(const Json& payload, std::string_view sim_mode,
                                           std::string_view selected_profile, std::string_view source_key,
                                           const ProfileLoader* loader) {
  namespace detail = aircraft_identity_detail;
  const std::string simulator = detail::resolve_simulator(payload, sim_mode, source_key);
  const std::string selection = detail::known_profile_or_default(selected_profile, loader).value_or("");
  if (simulator == "xplane") return detail::resolve_xplane_identity(payload, sim_mode, selection, loader);
  if (simulator == "msfs") return detail::resolve_msfs_identity(payload, sim_mode, selection, loader);
  return detail::unknown_identity(simulator, detail::simulator_version_hint(sim_mode, payload), selection);
}

}  // namespace flyvane_v2::core
