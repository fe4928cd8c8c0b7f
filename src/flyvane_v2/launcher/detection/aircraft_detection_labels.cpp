/*
 * Turns a simulator payload into a detected profile, a family and the labels shown for them,
 * together with the reason for the choice. A first profile comes from the identity fields; the
 * MSFS checks may replace or clear it, X-Plane modes drop profiles of the other simulator, the
 * promotion step gives the next candidate, and the X-Plane probes may override that or fill a gap.
 * Profile and reason are separate locals carried through these steps, so a step that changes one
 * has to decide about the other. Labels come from constant tables, with text matching on title and
 * model as the fallback. Nothing is kept between calls.
 */
#include "flyvane_v2/launcher/detection/aircraft_detection_labels.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/detection/aircraft_detection.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"
#include "flyvane_v2/core/detection/md80_detection.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_published.hpp"
#include "flyvane_v2/launcher/detection/window_aircraft_identity.hpp"

namespace flyvane_v2::launcher {

namespace {

using LabelRow = std::pair<std::string_view, std::string_view>;
using core::detection_values::has_any;

// An X-Plane mode drops a match on one of these before the family promotion runs. The detected
// profile is compared unfolded, so an entry must be spelled exactly as the detection spells it.
constexpr std::array<std::string_view, 12> kMsfsOnlyProfiles{
    "a2a_pa24", "atr76", "fbw_a32nx", "fenix", "fslabs", "fslabs_a321",
    "inibuilds", "inibuilds_a359", "md82", "md83", "pmdg737", "pmdg777"};

// Looked up with a folded key, so keys must be lower case. The array size has to equal the number
// of rows: a spare row would have an empty key, match an undetected profile and give it an empty
// name. A profile without a row, such as "toliss", gets its name from the family and the title and
// model instead.
constexpr std::array<LabelRow, 16> kProfileDisplayNames{{
    {"airfoillabs_b350", "Airfoillabs King Air 350"},
    {"airfoillabs_c172ng", "Airfoillabs C172 NG"},
    {"atr76", "ATR 72-600"},
    {"fenix", "FENIX A320"},
    {"fbw_a32nx", "FLYBYWIRE A32NX"},
    {"pmdg737", "PMDG 737"},
    {"pmdg777", "PMDG 777"},
    {"ff757", "FF757"},
    {"ff767", "FF767"},
    {"ff777", "FF777"},
    {"zibo", "ZIBO 737"},
    {"inibuilds_a359", "INIBUILDS A350-900"},
    {"fslabs_a321", "FSLABS A321"},
    {"md82", "MCDONNELL DOUGLAS MD-82"},
    {"md83", "MCDONNELL DOUGLAS MD-83"},
    {"a2a_pa24", "A2A PIPER PA-24 COMANCHE"},
}};

// Serves both the detected and the runtime profile. "fslabs" and "inibuilds" have no row, so for
// them the family hint is tried next.
constexpr std::array<LabelRow, 23> kProfileFamilyLabels{{
    {"a2a_pa24", "GA"},
    {"a320", "A320 FAMILY"},
    {"airfoillabs_b350", "TURBOPROP"},
    {"airfoillabs_c172ng", "GA"},
    {"atr76", "TURBOPROP"},
    {"c750", "BUSINESS JET"},
    {"fbw_a32nx", "A320 FAMILY"},
    {"felis742", "B747 FAMILY"},
    {"felis_tu154", "TU-154 FAMILY"},
    {"fenix", "A320 FAMILY"},
    {"ff757", "B757 FAMILY"},
    {"ff767", "B767 FAMILY"},
    {"ff777", "B777 FAMILY"},
    {"fslabs_a321", "A320 FAMILY"},
    {"ga", "GA"},
    {"inibuilds_a359", "A350 FAMILY"},
    {"md82", "MD-80 FAMILY"},
    {"md83", "MD-80 FAMILY"},
    {"pmdg737", "B737 FAMILY"},
    {"pmdg777", "B777 FAMILY"},
    {"toliss", "A320 FAMILY"},
    {"toliss_a339", "A330 FAMILY"},
    {"zibo", "B737 FAMILY"},
}};

// Keys are the family hints as the detection spells them, some with a "_family" ending:
// "a330_family" matches here, "a330" does not.
constexpr std::array<LabelRow, 11> kFamilyHintLabels{{
    {"a320", "A320 FAMILY"},
    {"b737", "B737 FAMILY"},
    {"b757", "B757 FAMILY"},
    {"b767", "B767 FAMILY"},
    {"b777", "B777 FAMILY"},
    {"a350", "A350 FAMILY"},
    {"a330_family", "A330 FAMILY"},
    {"tu154", "TU-154 FAMILY"},
    {"business_jet", "BUSINESS JET"},
    {"md80_family", "MD-80 FAMILY"},
    {"ga", "GA"},
}};

// Scans for an exact key, so callers fold it first. The returned view points into the constant
// table and stays valid after the call.
template <std::size_t N>
std::optional<std::string_view> label_of(const std::array<LabelRow, N>& table, std::string_view key) {
  const auto row = std::find_if(table.begin(), table.end(), [&](const LabelRow& entry) { return entry.first == key; });
  if (row == table.end()) return std::nullopt;
  return row->second;
}

std::string folded_text(std::string_view value) { return text::lower_trimmed(value); }

std::string folded_member(const Json& mapping, std::string_view key) {
  return core::detection_values::lower_text(member_or_null(mapping, key));
}

template <std::size_t N>
bool member_of(const std::array<std::string_view, N>& set, std::string_view key) {
  return std::find(set.begin(), set.end(), key) != set.end();
}

// The family hint picks the branch; title and model are joined by a space and only refine the name
// within it. The text alone never chooses a family: "A321" in the title changes nothing when the
// hint is "b737".
std::string family_fallback_label(std::string_view detected_family_hint, const Json& identity_fields) {
  const std::string family = folded_text(detected_family_hint);
  const std::string title = text::strip(core::detection_values::any_text(member_or_null(identity_fields, "title")));
  const std::string model = text::strip(core::detection_values::any_text(member_or_null(identity_fields, "model")));
  const std::string label_text = folded_text(title + " " + model);
  if (family == "a320") {
    // The order decides when a text names more than one variant: one with both "a320" and "a321"
    // gives "A321", and with "fslabs" as well "FSLABS A321". Plain A320 is therefore tested after
    // the others.
    if (has_any(label_text, {"a319", "a31n"})) return "A319";
    const bool a321 = has_any(label_text, {"a321", "a21n"});
    if (a321 && label_text.find("fslabs") != std::string::npos) return "FSLABS A321";
    if (a321) return "A321";
    if (has_any(label_text, {"a320", "a20n", "a32nx"})) return "A320";
    return "A320 FAMILY AIRCRAFT";
  }
  if (family == "b757") return "B757 FAMILY AIRCRAFT";
  if (family == "b767") return "B767 FAMILY AIRCRAFT";
  if (family == "b777") {
    // The spelled-out variant wins over the type code: a text with "777-300er" and "b77w" gives
    // "777-300ER", one with "b77w" alone gives "B777".
    if (has_any(label_text, {"777-300er", "777 300er"})) return "777-300ER";
    if (label_text.find("b77w") != std::string::npos) return "B777";
    return "B777 FAMILY AIRCRAFT";
  }
  if (family == "b737") return "B737 FAMILY AIRCRAFT";
  if (family == "a350") {
    return has_any(label_text, {"a350-900", "a350 900", "a359"}) ? "INIBUILDS A350-900" : "A350 FAMILY AIRCRAFT";
  }
  if (family == "ga") return sensor_debug_ga_aircraft_label(identity_fields);
  // Hints such as "a330_family" and "tu154" end here too, so the aircraft can read "UNKNOWN"
  // beside a known family label.
  return "UNKNOWN";
}

}  // namespace

// The Caravan is recognised by the model alone, and the title merely tells the Black Square one
// apart. For the Comanche a PA-24 mark in model or title is not enough, since the title must also
// say "comanche": model "PA24" with title "A2A Comanche" gives the A2A name, with title "Piper" it
// gives "GA AIRCRAFT".
std::string sensor_debug_ga_aircraft_label(const Json& identity_fields) {
  const std::string title = folded_member(identity_fields, "title");
  const std::string model = folded_member(identity_fields, "model");
  const bool caravan = has_any(model, {"c208", "208b"});
  if (caravan && has_any(title, {"black square", "super cargomaster"})) return "BLACK SQUARE CARAVAN C208";
  if (caravan) return "CESSNA C208 CARAVAN";
  const bool pa24 = model.find("pa24") != std::string::npos || title.find("pa-24") != std::string::npos;
  const bool comanche = title.find("comanche") != std::string::npos;
  if (pa24 && comanche && title.find("a2a") != std::string::npos) return "A2A PIPER PA-24 COMANCHE";
  if (pa24 && comanche) return "PIPER PA-24 COMANCHE";
  return "GA AIRCRAFT";
}

std::string sensor_debug_detected_aircraft_label(std::string_view detected_profile,
                                                 std::string_view detected_family_hint, const Json& identity_fields) {
  const std::string profile = folded_text(detected_profile);
  // Handled before the table because the name of a GA aircraft depends on title and model, not on
  // the profile.
  if (profile == "ga") return sensor_debug_ga_aircraft_label(identity_fields);
  if (const std::optional<std::string_view> name = label_of(kProfileDisplayNames, profile)) return std::string(*name);
  return family_fallback_label(detected_family_hint, identity_fields);
}

std::string sensor_debug_detected_aircraft_family(std::string_view detected_profile, std::string_view runtime_profile,
                                                  std::string_view detected_family_hint) {
  // The runtime profile comes last because it tells what is configured, not what was seen:
  // detected "unknown", hint "b757" and runtime "fenix" give "B757 FAMILY", and without the hint
  // "A320 FAMILY".
  if (const auto label = label_of(kProfileFamilyLabels, folded_text(detected_profile))) return std::string(*label);
  if (const auto label = label_of(kFamilyHintLabels, folded_text(detected_family_hint))) return std::string(*label);
  if (const auto label = label_of(kProfileFamilyLabels, folded_text(runtime_profile))) return std::string(*label);
  return "GENERIC";
}

Json sensor_debug_aircraft_detection_details(const Json& payload, std::string_view runtime_profile,
                                             std::string_view sim_mode, const core::XPlanePublishedPayload* published) {
  std::string runtime = folded_text(runtime_profile);
  if (runtime.empty()) runtime = "default";
  std::string mode = folded_text(sim_mode);
  // In "auto" the payload may switch the mode to X-Plane but not to MSFS: any other "sim" leaves
  // "auto" standing, and then neither the MSFS checks nor the X-Plane steps below run.
  if (mode == "auto" && payload.is_object()) {
    std::string payload_sim = folded_member(payload, "sim");
    if (payload_sim.starts_with("xplane")) mode = std::move(payload_sim);
  }
  const bool msfs_mode = mode.starts_with("msfs");
  const bool xplane_mode = mode.starts_with("xplane");

  Json fields = extract_aircraft_identity_fields(payload);
  auto [profile, reason] = detect_profile_from_identity_fields(fields);
  if (msfs_mode) {
    const core::Md80DetectionResult md80 = core::resolve_md80_detection(payload);
    if (md80.is_exact) {
      profile = md80.selected_profile;
      reason = md80.reason;
    } else if (md80.is_conflicted || md80.aircraft_family == "md80_family") {
      // A conflict or a match on the family alone clears a profile the identity fields may have
      // chosen. The reason is still taken over, so the details can tell why it was cleared.
      profile.reset();
      reason = md80.reason;
    }
    const core::AircraftDetectionResult detection = core::detect_aircraft(payload, mode);
    const bool atr_rule = std::find(detection.matched_rules.begin(), detection.matched_rules.end(),
                                    "msfs_exact_at76_icao") != detection.matched_rules.end();
    // A conflict counts here just when the ATR rule is among the matches; other conflicts leave
    // the profile found so far untouched.
    if (detection.is_conflicted && atr_rule) {
      profile.reset();
      reason = detection.reason;
    } else if (detection.is_exact && detection.detected_profile == "atr76") {
      profile = "atr76";
      reason = detection.reason;
    }
  }
  // The reason is emptied with the profile, so that the promotion's or the family's reason can
  // take its place in "matched_reason".
  if (xplane_mode && profile && member_of(kMsfsOnlyProfiles, *profile)) {
    profile.reset();
    reason.clear();
  }
  const auto [family_hint, family_reason] = detect_aircraft_family_from_identity_fields(fields);
  const std::string family = family_hint.value_or("");
  // The promotion gets the current profile and its answer replaces it outright, even when that
  // answer is absent. Its reason is kept apart and used when no earlier step left one.
  auto [promoted, promotion_reason] = promote_profile_for_sim_mode(profile.value_or(""), family, fields, runtime, mode);
  profile = std::move(promoted);
  if (xplane_mode) {
    auto [xplane_profile, xplane_reason] = published != nullptr
                                               ? core::resolve_xplane_profile_from_published(*published)
                                               : core::resolve_xplane_profile_from_payload(payload);
    const bool xplane_found = xplane_profile && !xplane_profile->empty();
    const bool profile_found = profile && !profile->empty();
    // These two override a profile that was already found. Other probe results merely fill a gap.
    if (xplane_found && (*xplane_profile == "airfoillabs_b350" || *xplane_profile == "airfoillabs_c172ng")) {
      profile = std::move(xplane_profile);
      reason = std::move(xplane_reason);
    } else if (xplane_found && !profile_found) {
      profile = std::move(xplane_profile);
      // An earlier reason stays when the probe names none.
      if (!xplane_reason.empty()) reason = std::move(xplane_reason);
    } else if (!profile_found && folded_text(family) == "b737" &&
               xplane_reason == "generic_b738_identity_without_zibo_datarefs") {
      // No profile is known here, but the probe's reason tells why a 737 was not given one, so it
      // replaces whatever was noted before.
      reason = std::move(xplane_reason);
    }
  }
  const std::string detected = profile.value_or("");
  // The first reason that is not empty wins, in the order detection, promotion, family.
  std::string matched_reason = !reason.empty()             ? reason
                               : !promotion_reason.empty() ? promotion_reason
                               : !family_reason.empty()    ? family_reason
                                                           : std::string("no_identity_match");
  Json details = Json::object();
  details["detected_profile"] = detected.empty() ? std::string("unknown") : detected;
  details["detected_aircraft"] = sensor_debug_detected_aircraft_label(detected, family, fields);
  details["detected_aircraft_family"] =
      sensor_debug_detected_aircraft_family(detected.empty() ? std::string_view("unknown") : detected, runtime, family);
  details["runtime_profile"] = runtime;
  // With nothing detected this is false, also when the runtime profile is "default".
  details["profile_exact_match"] = !detected.empty() && detected == runtime;
  details["matched_reason"] = std::move(matched_reason);
  // Moved last, because the label above still reads the fields.
  details["identity_fields"] = std::move(fields);
  return details;
}

std::optional<std::string> detect_profile_hint_from_payload(const Json& payload, std::string_view sim_mode) {
  // Looks at the given mode alone, so "auto" goes on to the details, which consult the payload's
  // "sim" themselves. A probe result is returned as it stands, while the hint taken from the
  // details is lower-cased.
  if (folded_text(sim_mode).starts_with("xplane")) {
    std::optional<std::string> detected = core::resolve_xplane_profile_from_payload(payload).first;
    if (detected && !detected->empty()) return detected;
  }
  const Json details = sensor_debug_aircraft_detection_details(payload, {}, sim_mode);
  std::string hint = folded_member(details, "detected_profile");
  if (hint.empty() || hint == "unknown") return std::nullopt;
  return hint;
}

}  // namespace flyvane_v2::launcher
