/*
 * Decides which aircraft profile a simulator payload stands for and records the evidence behind
 * the decision. The simulator is settled first, since it selects how identity texts are read and
 * which rules apply. Those texts are cleaned and matched against a fixed rule table, an MD-80
 * check and an optional adapter hint; for X-Plane, a detection handed in by the caller replaces
 * the table. All matches are gathered before any verdict: one distinct profile is a result,
 * several are a conflict, and none gives a generic or unknown answer. A separate input tracker
 * tells whether the members that matter for MSFS have changed since its last call.
 */
#include "flyvane_v2/core/detection/aircraft_detection.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "flyvane_v2/base/same_json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/detection/aircraft_identity.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"
#include "flyvane_v2/core/detection/md80_detection.hpp"
#include "flyvane_v2/core/detection/variant_detection.hpp"
#include "flyvane_v2/core/detection/xplane_identification.hpp"
#include "flyvane_v2/core/profiles/profile_resolution.hpp"

namespace flyvane_v2::core {

namespace {

// Connector adapter hints (hint token -> MSFS profile).
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kAdapterHints{{
    {"fbw", "fbw_a32nx"},
    {"fbw_a32nx", "fbw_a32nx"},
    {"fenix", "fenix"},
    {"fenix_a320", "fenix"},
    {"pmdg737", "pmdg737"},
    {"pmdg777", "pmdg777"},
    {"fslabs_a321", "fslabs_a321"},
    {"inibuilds_a359", "inibuilds_a359"},
    {"md82", "md82"},
    {"md83", "md83"},
    {"a2a_pa24", "a2a_pa24"},
    {"atr76", "atr76"},
    {"fslabs", "fslabs_a321"},
}};


// The caller's argument is tried first, then the payload's "simulator", then "sim". An
// unrecognised text does not stop the search, so a vague argument can still be settled by the
// payload. The result is "msfs", "xplane" or "unknown", the values the rule table and the branches
// of detect_aircraft compare with.
std::string detection_simulator(std::string_view simulator, const Json& payload) {
  for (const Json& candidate : {Json(std::string(simulator)), member_or_null(payload, "simulator"),
                                member_or_null(payload, "sim")}) {
    const std::string token = normalize_hint_token(candidate);
    if (token.starts_with("msfs") || token == "simconnect") return "msfs";
    if (token.starts_with("xplane") || token == "xp11" || token == "xp12") return "xplane";
  }
  return "unknown";
}

// Identity texts that are placeholders count as absent.
std::string evidence_text(std::string value) {
  // Lower case is used only for the placeholder test; the returned text keeps its own capitals.
  value = text::strip(value);
  return is_unknown_hint(text::to_lower(value)) ? std::string() : value;
}

}  // namespace

// Writes the same set of keys for a match, a conflict or no match, so a reader does not have to
// test which ones exist.
Json AircraftDetectionResult::to_dict() const {
  Json out = Json::object();
  out["simulator"] = simulator;
  out["raw_aircraft_title"] = raw_aircraft_title;
  out["normalized_aircraft_title"] = normalized_aircraft_title;
  out["aircraft_icao"] = aircraft_icao;
  out["aircraft_family"] = aircraft_family;
  out["creator"] = creator;
  out["manufacturer"] = manufacturer;
  out["detected_profile"] = to_json_value(detected_profile);
  out["confidence"] = confidence;
  out["support"] = support;
  out["reason"] = reason;
  out["matched_rules"] = to_json_value(matched_rules);
  out["conflicting_rules"] = to_json_value(conflicting_rules);
  out["identity_validation_reasons"] = to_json_value(identity_validation_reasons);
  out["source_fields"] = to_json_value(source_fields);
  out["observed_at_utc"] = to_json_value(observed_at_utc);
  out["identity_fingerprint"] = identity_fingerprint;
  out["redacted_path_basename"] = redacted_path_basename;
  out["is_exact"] = is_exact;
  out["is_generic"] = is_generic;
  out["is_conflicted"] = is_conflicted;
  return out;
}

// A rule with vendor tokens needs one of them plus a family token or a listed ICAO type; a rule
// without vendor tokens rests on the ICAO type alone. ICAO types must be upper case, because the
// detected one is upper-cased before the comparison. Order matters when several rules name the
// same profile: the first to hold supplies the reason and family. Rules that hold for different
// profiles cause a conflict, so new tokens should not overlap with another profile's rule for the
// same vendor.
const std::vector<AircraftDetectionRule>& aircraft_detection_rules() {
  // One rule per shipped overlay profile, plus the exact ICAO rules. Tokens are matched
  // against the lower-cased identity text (title, creator, manufacturer, path).
  static const std::vector<AircraftDetectionRule> rules{
      {"msfs_fbw_a32nx", "msfs", "fbw_a32nx", {"flybywire", "fly by wire", "a32nx"}, {"a320", "a20n", "a32nx", "neo"}, {},
       "fbw_vendor_and_a32nx_family", "a320_family"},
      {"msfs_fenix_a320", "msfs", "fenix", {"fenix"}, {"a320", "a319", "a321", "a20n", "neo"}, {"A320", "A319", "A321"},
       "fenix_vendor_and_a320_family", "a320_family"},
      {"msfs_pmdg_777", "msfs", "pmdg777", {"pmdg", "precision manuals"}, {"777", "b77"}, {"B77W", "B77L", "B772", "B773"},
       "pmdg_vendor_and_777_family", "b777"},
      {"msfs_pmdg_737", "msfs", "pmdg737", {"pmdg", "precision manuals"}, {"737", "73x", "b73"}, {"B736", "B737", "B738", "B739"},
       "pmdg_vendor_and_737_family", "b737"},
      {"msfs_fslabs_a321", "msfs", "fslabs_a321", {"fslabs", "fs labs"}, {"a321", "a21n"}, {"A321", "A21N"},
       "fslabs_vendor_and_a321_family", "a320_family"},
      {"msfs_fslabs", "msfs", "fslabs", {"fslabs", "fs labs"}, {"a319", "a320"}, {"A319", "A320"},
       "fslabs_vendor_and_a320_family", "a320_family"},
      {"msfs_inibuilds_a359", "msfs", "inibuilds_a359", {"inibuilds"}, {"a350", "a359"}, {"A359"},
       "inibuilds_vendor_and_a350_family", "a350_family"},
      {"msfs_inibuilds", "msfs", "inibuilds", {"inibuilds"}, {"a310", "a300"}, {"A310", "A306"},
       "inibuilds_vendor_and_airbus_family", "airbus"},
      {"msfs_a2a_pa24", "msfs", "a2a_pa24", {"a2a"}, {"comanche", "pa-24", "pa24"}, {"PA24"},
       "a2a_vendor_and_comanche_family", "ga"},
      {"msfs_atr76", "msfs", "atr76", {"atr"}, {"72-600", "72 600", "atr 72", "atr72"}, {"AT76"},
       "atr_vendor_and_72_600_family", "turboprop"},
      {"msfs_exact_at76_icao", "msfs", "atr76", {}, {}, {"AT76"}, "exact_at76_icao", "turboprop"},
      {"xplane_zibo", "xplane", "zibo", {"zibo"}, {"737", "b738"}, {"B738"}, "zibo_vendor_and_737_family", "b737"},
      {"xplane_levelup", "xplane", "levelup", {"levelup", "level up"}, {"737", "b73"}, {"B736", "B737", "B738", "B739"},
       "levelup_vendor_and_737_family", "b737"},
      {"xplane_toliss_a339", "xplane", "toliss_a339", {"toliss"}, {"a339", "a330-900", "a330neo"}, {"A339"},
       "toliss_vendor_and_a330_900_family", "a330_family"},
      {"xplane_toliss", "xplane", "toliss", {"toliss"}, {"a319", "a320", "a321", "a340"}, {"A319", "A320", "A321", "A20N", "A21N"},
       "toliss_vendor_and_a320_family", "a320_family"},
      {"xplane_ff777", "xplane", "ff777", {"flightfactor", "flight factor"}, {"777"}, {"B772", "B77W", "B77L"},
       "flightfactor_vendor_and_777_family", "b777"},
      {"xplane_ff767", "xplane", "ff767", {"flightfactor", "flight factor"}, {"767"}, {"B762", "B763"},
       "flightfactor_vendor_and_767_family", "b767"},
      {"xplane_ff757", "xplane", "ff757", {"flightfactor", "flight factor"}, {"757"}, {"B752", "B753"},
       "flightfactor_vendor_and_757_family", "b757"},
      {"xplane_felis742", "xplane", "felis742", {"felis"}, {"747", "b742"}, {"B742"}, "felis_vendor_and_747_family", "b747"},
      {"xplane_felis_tu154", "xplane", "felis_tu154", {"felis"}, {"tu-154", "tu154", "tupolev"}, {"T154"},
       "felis_vendor_and_tu154_family", "tu154"},
      {"xplane_xcrafts_e170", "xplane", "xcrafts_e170", {"x-crafts", "xcrafts"}, {"e170", "e-170", "erj"}, {"E170"},
       "xcrafts_vendor_and_e170_family", "e170"},
      {"xplane_airfoillabs_b350", "xplane", "airfoillabs_b350", {"airfoillabs", "airfoil labs"}, {"king air", "350"}, {"B350"},
       "airfoillabs_vendor_and_king_air_family", "turboprop"},
      {"xplane_airfoillabs_c172ng", "xplane", "airfoillabs_c172ng", {"airfoillabs", "airfoil labs"}, {"172"}, {"C172"},
       "airfoillabs_vendor_and_c172_family", "ga"},
      {"xplane_exact_c750_icao", "xplane", "c750", {}, {}, {"C750"}, "exact_c750_icao", "business_jet"},
  };
  return rules;
}

// Used in two places: detect_aircraft looks up the manufacturer and the adapter hint through it,
// and MsfsDetectionInputs::take watches these keys for changes. A key added to the lookups in
// detect_aircraft belongs here as well.
const detection_values::WantedKeys& aircraft_detection_hint_keys() {
  static const detection_values::WantedKeys keys{"manufacturer",   "aircraft_manufacturer", "connector_adapter_hint",
                                                 "adapter_hint",   "detected_adapter",      "aircraft_adapter"};
  return keys;
}

// Returns true when the members that detection reads equal those remembered from the last call,
// and false when the remembered set was replaced. The first call returns false even for an empty
// payload, because nothing has been taken yet.
bool MsfsDetectionInputs::take(const Json& payload) {
  // Built once, as the union of the key sets the MSFS detection reads. A key that detection reads
  // but this set lacks would let a changed payload pass as the same.
  static const detection_values::WantedKeys read_keys = [] {
    detection_values::WantedKeys keys{"simulator", "sim"};
    keys.insert(aircraft_identity_detail::msfs_identity_field_keys());
    keys.insert(md80_detection_keys());
    keys.insert(aircraft_detection_hint_keys());
    return keys;
  }();
  // The entries point into the payload of the current call, so they must not be used after it.
  // Clearing here drops the pointers of the previous call before anything reads them.
  scratch_.clear();
  if (payload.is_object()) {
    std::string folded;
    for (const auto& [key, value] : payload.get_ref<const Json::object_t&>()) {
      // A first filter on the trimmed key that spares unrelated members the folding. The exact
      // test on the folded key follows below.
      if (!read_keys.may_hold(detection_values::trimmed_view(key))) continue;
      detection_values::fold_key(key, folded);
      // Two keys that fold to the same name are both kept, so a change in either one is noticed.
      if (!folded.empty() && read_keys.contains(folded)) scratch_.emplace_back(&key, &value);
    }
  }
  // The sizes must be compared first, because this form of std::equal does not know where the
  // second range ends. Keys are compared in their original spelling, so a respelled key counts as
  // a change even if its value is equal.
  const bool same = taken_ && scratch_.size() == members_.size() &&
                    std::equal(scratch_.begin(), scratch_.end(), members_.begin(), [](const auto& now, const auto& then) {
                      return *now.first == then.first && same_json(*now.second, then.second);
                    });
  if (!same) {
    members_.clear();
    for (const auto& [key, value] : scratch_) members_.emplace_back(*key, *value);
    taken_ = true;
  }
  return same;
}

// The trusted detection may be null and is used only for X-Plane; the adapter hint is used only
// for MSFS, and only when the caller allows it. Nothing returns early: every path runs through the
// verdict at the end, so reason, confidence and support are set in each case.
AircraftDetectionResult detect_aircraft(const Json& payload, std::string_view simulator,
                                        std::optional<std::string> observed_at_utc, const Json* trusted_xplane_detection,
                                        bool allow_adapter_hint) {
  AircraftDetectionResult result;
  result.simulator = detection_simulator(simulator, payload);
  result.observed_at_utc = std::move(observed_at_utc);
  // A payload that is not an object is read as an empty mapping, so it yields no identity texts
  // instead of an error.
  const Json& mapping = payload.is_object() ? payload : json_empty_object();
  std::string title;
  std::string icao;
  std::string creator;
  std::string path;
  if (result.simulator == "xplane") {
    const XPlaneAircraftIdentity identity = extract_xplane_aircraft_identity(mapping);
    title = !identity.ui_name.empty() ? identity.ui_name : identity.description;
    icao = identity.icao;
    creator = identity.author;
    path = identity.path_basename;
  } else {
    // An unknown simulator is read with the MSFS fields too. No rule applies to it, so it can
    // reach at most the generic answer, but its title and fingerprint are still recorded.
    const Json fields = extract_msfs_aircraft_identity_fields(mapping);
    title = detection_values::any_text(member_or_null(fields, "title"));
    if (title.empty()) title = detection_values::any_text(member_or_null(fields, "model"));
    icao = detection_values::any_text(member_or_null(fields, "icao"));
    creator = detection_values::any_text(member_or_null(fields, "author"));
    if (creator.empty()) creator = detection_values::any_text(member_or_null(fields, "publisher"));
    path = detection_values::any_text(member_or_null(fields, "package"));
  }
  const detection_values::FoldedKeys folded(mapping, true, &aircraft_detection_hint_keys());
  // Returns the first usable text in the order of the keys. A placeholder counts as absent, so it
  // does not hide a real value under a later key.
  const auto folded_text = [&](std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
      if (const Json* value = folded.find(key)) {
        std::string out = evidence_text(detection_values::any_text(*value));
        if (!out.empty()) return out;
      }
    }
    return std::string();
  };
  result.raw_aircraft_title = evidence_text(title);
  // Runs of whitespace shrink to one space, so "  Some   Jet " becomes "some jet" and spacing or
  // capitals do not alter the fingerprint.
  result.normalized_aircraft_title = text::to_lower(text::join(text::split_whitespace(result.raw_aircraft_title), " "));
  result.aircraft_icao = text::to_upper(evidence_text(icao));
  result.creator = evidence_text(creator);
  result.manufacturer = folded_text({"manufacturer", "aircraft_manufacturer"});
  std::replace(path.begin(), path.end(), '\\', '/');
  // Only the last path component is kept, so folder names reach neither the result nor the
  // fingerprint nor the rule matching. With the slashes unified above, "Community\pack\jet.air"
  // gives "jet.air"; a path that ends in a slash gives an empty text.
  path = evidence_text(path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1));
  result.redacted_path_basename = path;
  const std::string hint = allow_adapter_hint
                               ? normalize_hint_token(Json(folded_text(
                                     {"connector_adapter_hint", "adapter_hint", "detected_adapter", "aircraft_adapter"})))
                               : std::string();

  // Lists which evidence was present, in a fixed order. Whether this list is empty later separates
  // a missing identity from one that no rule recognised.
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"title", &result.raw_aircraft_title},
                                    {"creator", &result.creator},
                                    {"manufacturer", &result.manufacturer},
                                    {"icao", &result.aircraft_icao},
                                    {"path_basename", &result.redacted_path_basename}}) {
    if (!value->empty()) result.source_fields.emplace_back(name);
  }
  if (!hint.empty()) result.source_fields.emplace_back("adapter_hint");
  // These reasons are only recorded and do not block a match: a vendor and a family token in the
  // title are enough without an ICAO type.
  if (result.raw_aircraft_title.empty()) result.identity_validation_reasons.emplace_back("missing_aircraft_title");
  if (result.aircraft_icao.empty()) result.identity_validation_reasons.emplace_back("missing_aircraft_icao");
  // Left empty without evidence, so that unidentified aircraft do not share the hash of blank
  // fields. The newlines keep neighbouring fields apart: "ab" with "c" differs from "a" with "bc".
  // The manufacturer and the adapter hint are not part of it, so payloads that differ only there
  // get the same fingerprint.
  result.identity_fingerprint =
      result.source_fields.empty()
          ? std::string()
          : sha256_hex(result.simulator + "\n" + result.normalized_aircraft_title + "\n" + result.aircraft_icao + "\n" +
                       text::to_lower(result.creator) + "\n" + text::to_lower(result.redacted_path_basename))
                .substr(0, 16);

  // Matches: (rule name, profile, reason, family).
  struct Match {
    std::string rule;
    std::string profile;
    std::string reason;
    std::string family;
  };
  // The order of entry counts: table rules or the trusted detection come first, then the MD-80
  // check, then the adapter hint. The first entry supplies the reason and family of a
  // single-profile result.
  std::vector<Match> matches;
  // A trusted detection given as an object takes the place of the rule table. If it is neither
  // conflicted nor exact, nothing is matched and the table is not tried as a second chance.
  if (result.simulator == "xplane" && trusted_xplane_detection != nullptr && trusted_xplane_detection->is_object()) {
    const Json& trace = *trusted_xplane_detection;
    const std::string selected = detection_values::any_text(member_or_null(trace, "selected_profile"));
    const std::string reason = detection_values::any_text(member_or_null(trace, "reason"));
    // Conflict is tested before exactness, so a trace that claims both is treated as a conflict.
    if (member_or_null(trace, "is_conflicted") == true) {
      result.is_conflicted = true;
      result.conflicting_rules.push_back("trusted_xplane_detection:" + reason);
    } else if (!selected.empty() && member_or_null(trace, "is_exact") == true) {
      matches.push_back({"trusted_xplane_detection", selected, reason.empty() ? "trusted_xplane_detection" : reason,
                         aircraft_identity_detail::aircraft_family_label(selected)});
    }
  } else if (result.simulator == "msfs" || result.simulator == "xplane") {
    // The ICAO type is left out of this text because it is compared as a whole below, while tokens
    // may match anywhere inside.
    const std::string haystack = text::to_lower(detection_values::join_present(
        {result.raw_aircraft_title, result.creator, result.manufacturer, result.redacted_path_basename}));
    for (const AircraftDetectionRule& rule : aircraft_detection_rules()) {
      if (rule.simulator != result.simulator) continue;
      // An empty ICAO type cannot match, which keeps a missing type from satisfying a rule.
      const bool icao_match = !result.aircraft_icao.empty() &&
                              std::find(rule.icao_types.begin(), rule.icao_types.end(), result.aircraft_icao) !=
                                  rule.icao_types.end();
      // With vendor tokens, the vendor is required and the ICAO type can only stand in for the
      // family token. "A320" in a title, or as the type, therefore matches no MSFS rule unless a
      // vendor is named as well.
      const bool held = rule.vendor_tokens.empty()
                            ? icao_match
                            : detection_values::has_any(haystack, rule.vendor_tokens) &&
                                  (detection_values::has_any(haystack, rule.family_tokens) || icao_match);
      if (held) matches.push_back({std::string(rule.name), std::string(rule.profile), std::string(rule.reason),
                                   std::string(rule.family)});
    }
    if (result.simulator == "msfs") {
      // MD-82 and MD-83 only on an exact, current, uncontradicted ICAO variant.
      const Md80DetectionResult md80 = resolve_md80_detection(mapping);
      if (md80.is_exact) {
        // Relies on an exact MD-80 result having its selected profile set, since the optional is
        // read without a check.
        matches.push_back({"msfs_md80_exact_icao", *md80.selected_profile, md80.reason, "md80_family"});
      } else if (md80.is_conflicted) {
        // Marks the whole result as conflicted, even if a table rule found a profile on its own.
        result.is_conflicted = true;
        result.conflicting_rules.push_back("msfs_md80_icao_title:" + md80.reason);
      }
    }
  }
  // The hint is one more match, not an override. If it names another profile than the identity
  // texts do, the result is a conflict; if it names the same one, it only adds a matched rule.
  if (!hint.empty() && result.simulator == "msfs") {
    for (const auto& [token, profile] : kAdapterHints) {
      // The hint has to equal a token in full; part of a token is not enough.
      if (token != hint) continue;
      matches.push_back({"connector_adapter_hint", std::string(profile), "connector_provided_exact_adapter_hint",
                         aircraft_identity_detail::aircraft_family_label(profile)});
      break;
    }
  }

  for (const Match& match : matches) result.matched_rules.push_back(match.rule);
  std::vector<std::string> profiles;
  // Conflicts are judged by distinct profiles, not by the number of rules. A title and an ICAO
  // type that satisfy both msfs_atr76 and msfs_exact_at76_icao give two matches but the single
  // profile atr76, which is an agreement.
  for (const Match& match : matches) {
    if (std::find(profiles.begin(), profiles.end(), match.profile) == profiles.end()) profiles.push_back(match.profile);
  }
  // Catches both a conflict flagged earlier and one that arises from several profiles. No profile
  // is chosen here, even when exactly one was matched beside a flagged conflict.
  if (result.is_conflicted || profiles.size() > 1) {
    result.is_conflicted = true;
    for (const Match& match : matches) result.conflicting_rules.push_back(match.rule);
    // Reading the front entry is valid: with at most one profile the flag was set earlier, and
    // each place that sets it also adds its rule. That entry was added before the matches above,
    // so it is the one that names the cause.
    result.reason = profiles.size() > 1 ? "conflicting_strong_aircraft_identity" : result.conflicting_rules.front();
    result.confidence = "unknown";
    result.support = "conflicted";
  } else if (profiles.size() == 1) {
    result.detected_profile = profiles.front();
    // All matches agree on the profile at this point, so the first one can speak for them.
    result.reason = matches.front().reason;
    result.aircraft_family = matches.front().family;
    result.confidence = "high";
    result.support = "supported";
    result.is_exact = true;
    result.is_generic = false;
  } else {
    // Evidence that no rule recognised gives low confidence and generic support; no evidence at
    // all gives "unknown" for both.
    result.reason = result.source_fields.empty() ? "identity_missing" : "no_aircraft_rule_matched";
    result.confidence = result.source_fields.empty() ? "unknown" : "low";
    result.support = result.source_fields.empty() ? "unknown" : "generic";
  }
  return result;
}

}  // namespace flyvane_v2::core
