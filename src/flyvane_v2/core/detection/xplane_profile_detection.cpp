/*
 * Names the aircraft profile that an X-Plane payload calls for and explains the choice as a JSON
 * trace. compute_trace scores the registry's probes, lets identity, runtime and family rules
 * decide in a fixed order, and writes verdict, reason and evidence. Around it, a payload is
 * reduced to the members the rules read, and that subset as text is the key of two small
 * process-wide caches, for traces and for the wider observation evidence. The two carry classes
 * keep the last answer of one reader to skip even the cache lookup. A rule that reads a new key
 * must therefore also have it kept in the subset.
 */
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/base/same_json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/detection/aircraft_detection.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"
#include "flyvane_v2/core/detection/toliss_a339_detection.hpp"
#include "flyvane_v2/core/detection/toliss_detection.hpp"
#include "flyvane_v2/core/detection/xplane_detection_registry.hpp"
#include "flyvane_v2/core/detection/xplane_identification.hpp"
#include "flyvane_v2/core/detection/xplane_payload_view.hpp"
#include "flyvane_v2/core/profiles/profile_probe.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::core {

namespace {

using detection_values::fold_key;
using detection_values::has_any;

// A dataref with the inclusive range its value must lie in. The generic 737 rule takes whole
// numbers alone: for seatbelt_sign_pos, 2 counts while 1.5 and 3 do not, and a transponder_pos of
// 0 falls below its low bound of 1.
struct ZiboEvidenceKey {
  std::string_view key;
  double low;
  double high;
};
constexpr std::array<ZiboEvidenceKey, 4> kZiboPromotionKeys{{
    {"laminar/B738/knob/transponder_pos", 1, 5},
    {"laminar/B738/toggle_switch/seatbelt_sign_pos", 0, 2},
    {"laminar/B738/toggle_switch/no_smoking_pos", 0, 2},
    {"laminar/B738/flt_ctrls/speedbrake_arm", 0, 1},
}};

// With a v2 word in the identity, one current dataref of these is enough to keep ff777; without it
// all four must be current.
constexpr std::array<std::string_view, 4> kFf777V2Datarefs{
    "1-sim/ckpt/passSignsNosmockingSwitch/anim", "1-sim/lights/seatbelt_sign", "1-sim/ckpt/spoilerLever/stat",
    "1-sim/ckpt/landingLightLeftSwitch/anim"};

// These keys go into the detection subset besides the registry's probes. An identity alias that
// the rules read but the subset drops would give the cached trace a different identity from that
// of the whole payload.
constexpr std::array<std::string_view, 26> kIdentityKeys{
    "aircraft_icao",        "icao",           "sim/aircraft/view/acf_icao",   "aircraft_author",
    "author",               "publisher",      "aircraft_publisher",           "sim/aircraft/view/acf_author",
    "aircraft_description", "description",    "aircraft_name",                "sim/aircraft/view/acf_descrip",
    "aircraft_ui_name",     "ui_name",        "title",                        "aircraft_title",
    "sim/aircraft/view/acf_ui_name", "aircraft_tailnum", "tailnum",           "sim/aircraft/view/acf_tailnum",
    "acf_basename",         "aircraft_path_basename", "aircraft_package",     "package_name",
    "aircraft_identity_state", "_aircraft_identity_state"};

constexpr std::array<std::string_view, 10> kEvidencePlaceholders{"null", "0.0", "unknown", "off", "0",
                                                                 "-",    "false", "none", "n/a", ""};

// Identity rules that name one add-on by its maker and type words.
struct ExactIdentityRule {
  std::string_view profile;
  std::vector<std::string_view> vendor;
  std::vector<std::string_view> type;
};

// A rule needs one vendor word and one type word in the combined identity; the first rule in this
// order that has both wins, so "felis" alone names nothing.
const std::vector<ExactIdentityRule>& exact_identity_rules() {
  static const std::vector<ExactIdentityRule> rules{
      {"ff767", {"flightfactor", "flight_factor"}, {"767", "b767", "b762", "b763"}},
      {"ff757", {"flightfactor", "flight_factor"}, {"757", "b757", "b752", "b753"}},
      {"felis742", {"felis"}, {"747", "b742", "b747"}},
      {"xcrafts_e170", {"xcrafts", "x_crafts"}, {"e170", "e_170", "e175", "e_175", "erj_170"}},
      {"airfoillabs_b350", {"airfoillabs", "airfoil_labs"}, {"b350", "king_air", "kingair"}},
      {"airfoillabs_c172ng", {"airfoillabs", "airfoil_labs"}, {"c172", "172"}},
  };
  return rules;
}

// The word `word` in a hint token, bounded by the ends or underscores.
bool has_word(std::string_view token, std::string_view word) {
  // The search goes on after a hit that is not bounded: in "v20_v2" the "v2" at 0 is followed by
  // "0", and the one at 4 ends the token and counts.
  for (std::size_t at = token.find(word); at != std::string_view::npos; at = token.find(word, at + 1)) {
    const bool starts = at == 0 || token[at - 1] == '_';
    const std::size_t end = at + word.size();
    if (starts && (end == token.size() || token[end] == '_')) return true;
  }
  return false;
}

// Finds payload members by their folded key. Holds the payload by reference, so it must not
// outlive it. Each method leaves the folded name in scratch, and compute_trace reads scratch after
// key() to fetch the same member's value; a lookup placed in between would change which member it
// gets.
struct ProbeLookup {
  const Json& payload;
  detection_values::FoldedKeys folded;
  std::string scratch;

  // The payload key (trimmed, as written) of a dataref, or nullptr.
  const std::string* key(std::string_view dataref) {
    fold_key(dataref, scratch);
    return folded.key(scratch);
  }
  const Json* value(std::string_view dataref) {
    fold_key(dataref, scratch);
    return folded.find(scratch);
  }
  // True for a member that is there, is not null and passes probe_is_current. That check gets the
  // payload's own spelling of the key, not the dataref's.
  bool current(std::string_view dataref) {
    const std::string* payload_key = key(dataref);
    if (payload_key == nullptr) return false;
    const Json* found = folded.find(scratch);
    return found != nullptr && !found->is_null() && probe_is_current(payload, *payload_key);
  }
};

// decided and selected are separate: a rule may decide that no profile fits, and then decided is
// true with selected unset, which keeps the later fallback rules from choosing one.
struct Decision {
  bool decided = false;
  std::optional<std::string> selected;
  std::string reason;
  bool exact = false;
  bool conflicted = false;
  bool plain = false;  // the outcome carries only the five base keys
  std::vector<std::string> evidence;
};

// An empty profile leaves selected unset, the way to record a refusal with its reason.
Decision decide(std::string_view profile, std::string reason, bool exact, std::vector<std::string> evidence = {}) {
  Decision out;
  out.decided = true;
  if (!profile.empty()) out.selected = std::string(profile);
  out.reason = std::move(reason);
  out.exact = exact;
  out.evidence = std::move(evidence);
  return out;
}

Json base_trace(std::string_view reason, const std::optional<std::string>& family, Json identity, Json profiles) {
  Json trace = Json::object();
  trace["reason"] = std::string(reason);
  trace["selected_profile"] = nullptr;
  trace["family_fallback"] = to_json_value(family);
  trace["identity"] = std::move(identity);
  trace["profiles"] = std::move(profiles);
  return trace;
}

const std::vector<XPlaneDetectionRecord>& installed_registry() {
  static const std::vector<XPlaneDetectionRecord> registry = xplane_detection_registry();
  return registry;
}

// Verdicts come in this order: identity rules, the A330-900 check, then, while still undecided,
// the Tu-154, generic 737 and probe score rules, and last the C750 check and the ff777 guard,
// which may replace what came before. A payload that is empty, not an object or without a usable
// key returns early with a reason and no profile.
Json compute_trace(const Json& payload, const ProfileLoader* loader) {
  if (!payload.is_object() || payload.empty()) {
    return base_trace("missing_payload", std::nullopt, xplane_identity_to_dict({}), Json::object());
  }
  ProbeLookup lookup{payload, detection_values::FoldedKeys(payload, true), {}};
  const XPlaneAircraftIdentity identity = extract_xplane_aircraft_identity(payload);
  const auto [family, family_reason] = resolve_xplane_family_fallback(payload, &identity);
  bool usable = false;
  for (auto it = payload.begin(); it != payload.end() && !usable; ++it) usable = !text::strip(it.key()).empty();
  if (!usable) return base_trace("missing_payload_keys", family, xplane_identity_to_dict(identity), Json::object());

  std::vector<XPlaneDetectionRecord> loaded;
  if (loader != nullptr) loaded = xplane_detection_registry(loader);
  const std::vector<XPlaneDetectionRecord>& registry = loader != nullptr ? loaded : installed_registry();

  const std::string combined = normalize_hint_token(Json(identity.combined()));
  const bool felis_vendor = combined.find("felis") != std::string::npos;
  const bool tu154 = is_tu154_identity(identity);
  Json profiles = Json::object();
  std::vector<std::pair<std::string, std::size_t>> scores;
  std::size_t felis_active = 0;
  for (const XPlaneDetectionRecord& record : registry) {
    Json present = Json::array();
    Json matched = Json::array();
    Json active = Json::array();
    const bool felis = record.profile_name == "felis_tu154";
    for (const std::string& probe : record.probes) {
      const std::string* payload_key = lookup.key(probe);
      if (payload_key == nullptr) continue;
      // key() has just left this probe's folded name in scratch, so the value belongs to
      // payload_key.
      const Json& value = *lookup.folded.find(lookup.scratch);
      // The felis_tu154 probes count by being non-null and current, so a 0 is evidence there; for
      // the other profiles the value itself must say something, and a 0 counts for nothing.
      const bool evidence = felis ? !value.is_null() && probe_is_current(payload, *payload_key)
                                  : xplane_probe_value_is_evidence(value);
      present.push_back(probe);
      Json row = Json::object();
      row["probe"] = probe;
      row["payload_key"] = *payload_key;
      row["value"] = value;
      // Copied before counts_as_evidence is added: rows in active_probes have three members, those
      // in matched_probes four.
      if (evidence) active.push_back(row);
      row["counts_as_evidence"] = evidence;
      matched.push_back(std::move(row));
    }
    // A profile with no probe in the payload does not appear in the trace at all; one whose probes
    // are all inactive appears with score 0 but takes no part in the score rule.
    if (present.empty()) continue;
    const std::size_t score = active.size();
    if (felis) felis_active = score;
    Json entry = Json::object();
    entry["profile_name"] = record.profile_name;
    entry["category"] = record.category;
    entry["probe_count"] = record.probes.size();
    entry["present_probes"] = std::move(present);
    entry["matched_probes"] = std::move(matched);
    entry["active_probes"] = std::move(active);
    entry["score"] = score;
    if (felis) {
      Json groups = Json::array();
      if (tu154) groups.push_back("tu154_family_identity");
      if (felis_vendor) groups.push_back("felis_vendor_identity");
      if (score > 0) groups.push_back("felis_tu154_runtime_probes");
      entry["signature_groups"] = std::move(groups);
    }
    profiles[record.profile_name] = std::move(entry);
    if (score > 0) scores.emplace_back(record.profile_name, score);
  }

  const bool levelup = has_any(combined, {"levelup", "level_up"});
  const bool ff_vendor = has_any(combined, {"flightfactor", "flight_factor"});
  const bool b777 = has_any(combined, {"777", "b777", "b77"});
  const auto ff777_current = [&] {
    std::vector<std::string> current;
    for (const std::string_view dataref : kFf777V2Datarefs) {
      if (lookup.current(dataref)) current.push_back("ff777_v2_runtime_probe:" + std::string(dataref));
    }
    return current;
  };

  Decision decision;
  if (combined.find("zibo") != std::string::npos) {
    // Both names at once contradict each other: the trace is marked conflicted, no profile is
    // chosen, and decided stops the later 737 rule from picking one.
    decision = levelup ? decide("", "identity_conflict:zibo_levelup", false) : decide("zibo", "identity_exact_match:zibo", true);
    decision.conflicted = levelup;
  } else if (ff_vendor && b777) {
    std::vector<std::string> evidence{"flightfactor_vendor_identity", "b777_family_identity"};
    const std::vector<std::string> runtime = ff777_current();
    // has_word misses "777v2", where a digit and not an underscore stands before "v2", hence the
    // second test.
    if (has_word(combined, "v2") || combined.find("777v2") != std::string::npos) {
      evidence.insert(evidence.end(), runtime.begin(), runtime.end());
      decision = decide("ff777", "identity_exact_match:ff777_v2", true, evidence);
    } else if (runtime.size() == kFf777V2Datarefs.size()) {
      evidence.insert(evidence.end(), runtime.begin(), runtime.end());
      decision = decide("ff777", "identity_exact_match:ff777", true, evidence);
    } else {
      decision = decide("", "flightfactor_777_without_v2_evidence", false, evidence);
    }
  } else {
    for (const ExactIdentityRule& rule : exact_identity_rules()) {
      if (has_any(combined, rule.vendor) && has_any(combined, rule.type)) {
        decision = decide(rule.profile, "identity_exact_match:" + std::string(rule.profile), true);
        break;
      }
    }
  }
  // The A330-900 overrules an identity-only verdict: exact, it names its profile; an
  // A330-900 identity short of that names none.
  if (const TolissA339DetectionResult a339 = resolve_toliss_a339_detection(payload); a339.is_exact) {
    decision = decide("toliss_a339", a339.reason, true, a339.evidence.identity_evidence);
  } else if (a339.aircraft_family == "a330_family") {
    decision = decide("", a339.reason, false, a339.evidence.identity_evidence);
    decision.conflicted = a339.is_conflicted;
  }
  // The Tu-154 identity alone is not enough: the vendor name or at least one active felis_tu154
  // probe must join it. When both are there, the evidence names the vendor.
  if (!decision.decided && tu154 && (felis_vendor || felis_active > 0)) {
    decision = decide("felis_tu154", "felis_tu154_signature_and_family_match", true,
                      {"tu154_family_identity", felis_vendor ? "felis_vendor_identity" : "felis_tu154_runtime_probes"});
  }
  const bool generic_737 = has_any(combined, {"b737", "737", "73x", "b738", "b739", "b736", "b37"}) &&
                           !has_any(combined, {"757", "767", "777"});
  if (!decision.decided && generic_737) {
    std::size_t counting = 0;
    for (const ZiboEvidenceKey& entry : kZiboPromotionKeys) {
      const Json* value = lookup.value(entry.key);
      if (value == nullptr) continue;
      const std::optional<double> number = json_readers::finite(*value, json_readers::kNumbersOnly);
      if (!number || std::floor(*number) != *number || *number < entry.low || *number > entry.high) continue;
      if (lookup.current(entry.key)) ++counting;
    }
    // Two of the four datarefs are asked for. With transponder_pos at 1 and speedbrake_arm at 0,
    // both current and no others, counting is 2 and the profile is levelup if the identity names
    // it, otherwise zibo; if either is not current, no profile is chosen.
    if (counting >= 2 && levelup) {
      decision = decide("levelup", "levelup_b738_with_shared_laminar_datarefs_selected_levelup", false,
                        {"levelup_vendor_identity", "b738_family_identity", "shared_laminar_b738_datarefs"});
    } else if (counting >= 2) {
      decision = decide("zibo", "generic_b738_identity_with_zibo_datarefs_promoted_to_zibo", false);
      // This outcome has no is_exact, is_conflicted or matched_evidence, so readers of a trace
      // cannot count on those keys.
      decision.plain = true;
    } else {
      decision = decide("", levelup ? "levelup_b738_with_shared_laminar_datarefs_not_exact_zibo"
                                    : "generic_b738_identity_without_zibo_datarefs",
                        false);
    }
  }
  if (!decision.decided) {
    // scores stands in registry order and the stable sort keeps it for equal scores. A sole leader
    // wins, as 5 against 3 does; 4 against 4 names no profile, since a tie does not tell which of
    // the two is loaded.
    std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (!scores.empty() && !identity.available()) {
      // Probes without an available identity do not name a profile, however many are active; the
      // reason carries the family instead, or "generic" when there is none.
      decision = decide("", "probe_only_family_fallback:" + family.value_or("generic"), false);
    } else if (scores.empty() || (scores.size() > 1 && scores[0].second == scores[1].second)) {
      decision = decide("", family_reason, false);
    } else {
      decision = decide(scores.front().first, "registered_probe_match:" + scores.front().first, false,
                        {"registered_probe_score:" + std::to_string(scores.front().second)});
    }
  }
  // This runs whatever was decided above, so an exact C750 replaces another verdict, and a
  // business-jet identity short of exact clears it.
  const C750DetectionResult c750 = resolve_c750_detection(payload);
  if (c750.is_exact) {
    decision = decide("c750", c750.reason, true, c750.evidence.identity_evidence);
  } else if (c750.aircraft_family == "business_jet") {
    decision = decide("", c750.reason, false, c750.evidence.identity_evidence);
    decision.conflicted = c750.is_conflicted;
  }
  // Covers ff777 reached by its identity or by its probe score: without one current dataref of the
  // four, the choice is withdrawn.
  if (decision.selected == "ff777" && ff777_current().empty()) {
    decision = decide("", "ff777_v2_identity_without_profile_probe_evidence", false);
  }

  Json trace = base_trace(decision.reason, family, xplane_identity_to_dict(identity), std::move(profiles));
  if (decision.selected) trace["selected_profile"] = *decision.selected;
  if (!decision.plain) {
    trace["is_exact"] = decision.exact;
    trace["is_conflicted"] = decision.conflicted;
    Json evidence = Json::array();
    for (const std::string& item : decision.evidence) evidence.push_back(item);
    trace["matched_evidence"] = std::move(evidence);
  }
  return trace;
}

// ---- the detection subset and the caches ----

using SubsetPlan = XPlaneSubsetPlan;

struct SubsetKeys {
  std::vector<std::string> storage;  // the folded keys the wanted set views
  detection_values::WantedKeys relevant;
};

bool starts_with_caseless(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// Gathers the folded names the subset must keep: the probes of the installed registry, the
// identity keys and the datarefs of the special rules. It does not serve a caller with its own
// loader, whose trace skips the subset.
const SubsetKeys& subset_keys() {
  static const SubsetKeys keys = [] {
    SubsetKeys out;
    std::string folded;
    std::vector<std::string> all;
    for (const XPlaneDetectionRecord& record : installed_registry()) {
      for (const std::string& probe : record.probes) all.push_back(probe);
    }
    for (const std::string_view key : kIdentityKeys) all.emplace_back(key);
    for (const ZiboEvidenceKey& entry : kZiboPromotionKeys) all.emplace_back(entry.key);
    for (const std::string_view key : kFf777V2Datarefs) all.emplace_back(key);
    for (const std::string_view key : TOLISS_BOOTSTRAP_PROBES) all.emplace_back(key);
    out.storage.reserve(all.size());
    for (const std::string& key : all) {
      fold_key(key, folded);
      out.storage.push_back(folded);
    }
    // The set is filled after storage is complete, since a growing vector would move the strings
    // its views point to. Returning out keeps the vector's buffer, so the views stay valid.
    for (const std::string& key : out.storage) out.relevant.insert(key);
    return out;
  }();
  return keys;
}

// The identity record's members the trace reads.
constexpr std::array<std::string_view, 3> kIdentityRecordMembers{"state", "identity_generation",
                                                                 "profile_probe_generation"};
// The C750 check reads these two freshness entries exactly, whether or not the payload has the key.
constexpr std::array<std::string_view, 2> kFreshnessReadAlways{"aircraft_icao", "sim/aircraft/view/acf_ICAO"};

// A freshness entry as the trace and the C750 check read it: an object answers only whether
// its "fresh" is a boolean and which; anything else is kept as it is. The ages and times an
// entry carries change with every packet, so the whole entry would make every payload a new
// cache key.
Json fresh_member_of(const Json& entry) {
  if (!entry.is_object()) return entry;
  Json out = Json::object();
  // An entry without a boolean "fresh" becomes {} and is not dropped, so the cache key still tells
  // it from a missing entry.
  if (const Json* fresh = find_entry(entry, "fresh"); fresh != nullptr && fresh->is_boolean()) out["fresh"] = *fresh;
  return out;
}

// Must reduce to the same JSON as the overload above; the typed and the written form of one
// payload would otherwise get different cache keys.
Json fresh_member_of(const FieldFreshnessEntry& entry) {
  if (!entry.is_object()) return entry.to_json();
  Json out = Json::object();
  if (const std::optional<bool> fresh = entry.fresh()) out["fresh"] = *fresh;
  return out;
}

// The part of the payload the trace reads: relevant keys as written, the first key of each
// family prefix group, the identity record's state and generations, freshness entries of
// the kept keys (their "fresh" member). Where it reads depends on the payload's keys alone
// (planned once), what it reads on the values there (built each time).
SubsetPlan plan_subset(const Json& payload, bool typed) {
  const SubsetKeys& keys = subset_keys();
  SubsetPlan plan;
  std::string folded;
  bool laminar = false;
  bool airbus = false;
  bool one_sim = false;
  std::optional<std::uint32_t> first_usable;
  const Json::object_t& object = payload.get_ref<const Json::object_t&>();
  const auto* members = object.data();
  for (std::uint32_t pos = 0; pos < object.size(); ++pos) {
    const std::string& key = members[pos].first;
    if (std::string_view(key) == "_aircraft_identity") {
      plan.identity = pos;
      continue;
    }
    if (std::string_view(key) == "_field_freshness") {
      plan.freshness = pos;
      continue;
    }
    const std::string_view trimmed = detection_values::trimmed_view(key);
    if (trimmed.empty()) continue;
    if (!first_usable) first_usable = pos;
    bool keep = false;
    if (keys.relevant.may_hold(trimmed)) {
      fold_key(key, folded);
      keep = keys.relevant.contains(folded);
    }
    // Each family prefix begins with an ASCII byte: a key that begins otherwise has none of them.
    const char lead = text::ascii_lower_char(trimmed.front());
    // One key stands for each prefix group. Of a hundred unlisted "laminar/B738/" keys the first
    // is kept and the rest are dropped, so changes in their values do not make a new cache key.
    // "ckpt/" and "airbusfbw/" share one flag: whichever comes first stands for both.
    if (!laminar && lead == 'l' && starts_with_caseless(trimmed, "laminar/b738/")) keep = laminar = true;
    if (!airbus && ((lead == 'c' && starts_with_caseless(trimmed, "ckpt/")) ||
                    (lead == 'a' && starts_with_caseless(trimmed, "airbusfbw/")))) {
      keep = airbus = true;
    }
    if (!one_sim && lead == '1' && starts_with_caseless(trimmed, "1-sim/")) keep = one_sim = true;
    if (keep) plan.kept.push_back(pos);
  }
  // compute_trace answers a subset without usable keys differently from a payload that has some,
  // so one usable key is carried over even when it matters to no rule. If that key is the summary,
  // which a published body may leave null, the plan asks for the whole payload instead.
  if (plan.kept.empty() && first_usable) {
    if (typed && members[*first_usable].first == "_field_freshness_summary") {
      plan.whole = true;
    } else {
      plan.kept.push_back(*first_usable);
    }
  }
  return plan;
}

// The subset of a payload with the keys `plan` was made for. With `typed`, the payload is a
// published body whose freshness members are left unread and the entries come from the typed
// map; none when the subset would take one of those members whole (the whole payload is then
// read instead).
std::optional<Json> subset_from_plan(const SubsetPlan& plan, const Json& payload, const FieldFreshnessMap* typed) {
  if (plan.whole) return std::nullopt;
  const auto* members = payload.get_ref<const Json::object_t&>().data();
  Json subset = Json::object();
  for (const std::uint32_t pos : plan.kept) subset[members[pos].first] = members[pos].second;
  if (plan.identity) {
    const Json& record = members[*plan.identity].second;
    if (record.is_object()) {
      Json reduced = Json::object();
      // Other members of the record are dropped. One that is absent stays absent and is not
      // written as null, a difference that same_identity_record also keeps.
      for (const std::string_view name : kIdentityRecordMembers) {
        if (const Json* value = find_entry(record, name)) reduced[name] = *value;
      }
      subset["_aircraft_identity"] = std::move(reduced);
    } else {
      subset["_aircraft_identity"] = record;
    }
  }
  if (typed != nullptr) {
    // The map's JSON holds each entry as the entry writes it.
    Json reduced = Json::object();
    for (const std::uint32_t pos : plan.kept) {
      if (const FieldFreshnessEntry* entry = typed->find(members[pos].first)) {
        reduced[members[pos].first] = fresh_member_of(*entry);
      }
    }
    for (const std::string_view name : kFreshnessReadAlways) {
      if (const FieldFreshnessEntry* entry = typed->find(name)) reduced[name] = fresh_member_of(*entry);
    }
    subset["_field_freshness"] = std::move(reduced);
  } else if (plan.freshness) {
    const Json& freshness = members[*plan.freshness].second;
    if (freshness.is_object()) {
      Json reduced = Json::object();
      for (const std::uint32_t pos : plan.kept) {
        if (const Json* entry = find_entry(freshness, members[pos].first)) {
          reduced[members[pos].first] = fresh_member_of(*entry);
        }
      }
      for (const std::string_view name : kFreshnessReadAlways) {
        if (const Json* entry = find_entry(freshness, name)) reduced[name] = fresh_member_of(*entry);
      }
      subset["_field_freshness"] = std::move(reduced);
    } else {
      subset["_field_freshness"] = freshness;
    }
  }
  return subset;
}

// Without a typed map the result is always set, because plan_subset marks a plan whole in the
// typed case alone; callers with plain JSON rely on this and dereference it directly.
std::optional<Json> detection_subset(const Json& payload, const FieldFreshnessMap* typed = nullptr) {
  return subset_from_plan(plan_subset(payload, typed != nullptr), payload, typed);
}

constexpr std::size_t kTraceCacheEntries = 8;
constexpr std::size_t kTraceCacheKeyLimit = 16384;

// A least-recently-used cache of at most eight entries: the one last stored or read stands at the
// front, and store drops from the back. Every method takes the mutex for its own duration, so
// between a missed find and the store another thread may compute the same value; store then
// replaces that entry instead of adding a second one.
template <class Value>
class RecentCache {
 public:
  std::optional<Value> find(const std::string& key) {
    const std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first != key) continue;
      // splice relinks the node without copying it; the value is returned as a copy because
      // another thread may evict the entry once the lock is released.
      entries_.splice(entries_.begin(), entries_, it);
      ++hits_;
      return entries_.front().second;
    }
    ++misses_;
    return std::nullopt;
  }
  void store(std::string key, const Value& value) {
    const std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) {
        entries_.erase(it);
        break;
      }
    }
    entries_.emplace_front(std::move(key), value);
    while (entries_.size() > kTraceCacheEntries) entries_.pop_back();
  }
  XPlaneTraceCacheStats stats() {
    const std::lock_guard lock(mutex_);
    return {hits_, misses_, entries_.size()};
  }
  // An answer kept by its reader from an earlier lookup of this cache.
  void note_hit() {
    const std::lock_guard lock(mutex_);
    ++hits_;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    entries_.clear();
    ++generation_;
  }
  // Moves on with every clear, so that readers who keep answers know to let them go.
  std::uint64_t generation() {
    const std::lock_guard lock(mutex_);
    return generation_;
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<std::string, Value>> entries_;
  std::int64_t hits_ = 0;
  std::int64_t misses_ = 0;
  std::uint64_t generation_ = 0;
};

RecentCache<Json>& trace_cache() {
  static RecentCache<Json> cache;
  return cache;
}

RecentCache<std::shared_ptr<const XPlaneObservationEvidence>>& evidence_cache() {
  static RecentCache<std::shared_ptr<const XPlaneObservationEvidence>> cache;
  return cache;
}

// The cache key of a payload: its subset as strict JSON with sorted keys, or nullopt.
std::optional<std::string> subset_text(const Json& subset) {
  pyjson::DumpsOptions options;
  options.sort_keys = true;
  // A subset that holds NaN or infinity has no strict JSON form, so it gets no key and bypasses
  // the cache.
  options.allow_nan = false;
  std::optional<std::string> text_key = pyjson::try_dumps(subset, options);
  if (text_key && text_key->size() > kTraceCacheKeyLimit) return std::nullopt;
  return text_key;
}


}  // namespace

// A boolean counts as itself, a number when it is finite and more than 1e-06 from zero: 0 and
// 0.0000005 do not count, -1 does. Text counts unless it is a placeholder or reads as such a
// near-zero number, so "B738" counts and "0.00" does not. Null, arrays and objects do not count.
bool xplane_probe_value_is_evidence(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) {
    const std::optional<double> number = json_readers::finite(value, json_readers::kNumbersOnly);
    return number && std::fabs(*number) > 1e-06;
  }
  if (!value.is_string()) return false;
  const std::string trimmed = text::strip(value.get_ref<const std::string&>());
  const std::string lowered = text::to_lower(trimmed);
  if (std::find(kEvidencePlaceholders.begin(), kEvidencePlaceholders.end(), lowered) != kEvidencePlaceholders.end()) {
    return false;
  }
  const std::optional<double> number = json_readers::number(Json(trimmed), json_readers::kNumbersOrText);
  return !number || std::fabs(*number) > 1e-06;
}

namespace {

// The trace of a payload without a loader, from its detection subset when that can be a
// cache key; `whole` is the payload as read whole otherwise. `keyed`, when given, tells
// whether the subset was the cache key (the trace then depends on the subset alone).
template <class Whole>
Json cached_trace(const Json& subset, const Whole& whole, bool* keyed = nullptr) {
  // An empty subset gets no key and leads to the whole payload. whole is a callable, so a
  // published payload has to write its JSON just when this branch needs it.
  const std::optional<std::string> key = subset.empty() ? std::nullopt : subset_text(subset);
  if (keyed != nullptr) *keyed = key.has_value();
  if (!key) return compute_trace(whole(), nullptr);
  if (std::optional<Json> cached = trace_cache().find(*key)) return std::move(*cached);
  // Computed from the subset and not from the whole payload, so the stored trace depends on
  // nothing the key leaves out.
  Json trace = compute_trace(subset, nullptr);
  trace_cache().store(*key, trace);
  return trace;
}

// When the source is a subset, the trace call reduces it again and goes through the trace cache,
// so new evidence may reuse a trace that is already there.
std::shared_ptr<const XPlaneObservationEvidence> compute_evidence(const Json& source) {
  return std::make_shared<const XPlaneObservationEvidence>(XPlaneObservationEvidence{
      resolve_toliss_profile_detection(source).to_dict(), resolve_c750_detection(source), trace_xplane_profile_detection(source)});
}

// `keyed`, when given, tells whether the subset was the cache key (the evidence then depends
// on the subset alone).
template <class Whole>
std::shared_ptr<const XPlaneObservationEvidence> cached_evidence(const Json& subset, const Whole& whole,
                                                                 bool* keyed = nullptr) {
  const std::optional<std::string> key = subset.empty() ? std::nullopt : subset_text(subset);
  if (keyed != nullptr) *keyed = key.has_value();
  if (!key) return compute_evidence(whole());
  if (std::optional<std::shared_ptr<const XPlaneObservationEvidence>> cached = evidence_cache().find(*key)) {
    return std::move(*cached);
  }
  std::shared_ptr<const XPlaneObservationEvidence> evidence = compute_evidence(subset);
  evidence_cache().store(*key, evidence);
  return evidence;
}

// The detection subset of a published payload read from its body and typed map; none when
// the payload is to be read as JSON (it has no typed map, its JSON is written already, or
// the subset would read a member the body leaves null), which answers alike.
bool reads_typed(const XPlanePayloadView& payload) {
  if (payload.freshness() == nullptr || payload.value_written()) return false;
  const Json& body = payload.body();
  return body.is_object() && !body.empty();
}

std::optional<Json> typed_detection_subset(const XPlanePayloadView& payload) {
  if (!reads_typed(payload)) return std::nullopt;
  return detection_subset(payload.body(), payload.freshness());
}

// A member the tracker's identity read takes: the simulator names exactly, the identity
// aliases and the maker and adapter hints by their folded keys.
bool tracker_reads(const std::string& key, std::string& folded) {
  if (key == "simulator" || key == "sim") return true;
  const detection_values::WantedKeys& aliases = xplane_identity_alias_keys();
  const detection_values::WantedKeys& hints = aircraft_detection_hint_keys();
  const std::string_view trimmed = detection_values::trimmed_view(key);
  if (!aliases.may_hold(trimmed) && !hints.may_hold(trimmed)) return false;
  fold_key(key, folded);
  return aliases.contains(folded) || hints.contains(folded);
}

// The identity record as the subset reduces it.
bool same_identity_record(const Json& last, const Json& next) {
  if (!last.is_object() || !next.is_object()) return same_json(last, next);
  for (const std::string_view name : kIdentityRecordMembers) {
    const Json* a = find_entry(last, name);
    const Json* b = find_entry(next, name);
    // A member missing from both records counts as equal, since both pointers are null; one
    // missing from a single record is a difference.
    if (a == nullptr || b == nullptr ? a != b : !same_json(*a, *b)) return false;
  }
  return true;
}

// A freshness entry as the subset reduces it.
bool same_fresh_member(const FieldFreshnessEntry* last, const FieldFreshnessEntry* next) {
  if (last == nullptr || next == nullptr) return last == next;
  if (last->is_object() != next->is_object()) return false;
  // Objects are compared by "fresh" alone, so a new age with the same flag still counts as the
  // same; an absent flag equals just another absent one.
  return last->is_object() ? last->fresh() == next->fresh() : same_json(last->to_json(), next->to_json());
}

// Reads the pair back from the trace, so it works on a cached one as well. An empty
// selected_profile counts as unset, and an empty reason is replaced by a fixed text.
std::pair<std::optional<std::string>, std::string> profile_of_trace(const Json& trace) {
  std::optional<std::string> selected;
  if (const Json* value = find_entry(trace, "selected_profile"); value != nullptr && value->is_string() &&
                                                                   !value->get_ref<const std::string&>().empty()) {
    selected = value->get<std::string>();
  }
  std::string reason = detection_values::any_text(member_or_null(trace, "reason"));
  if (reason.empty()) reason = "no_registered_probe_match";
  return {std::move(selected), std::move(reason)};
}

}  // namespace

// A call with a loader skips the cache, whose keys do not tell which registry a trace was made
// with. An empty or non-object payload goes straight to compute_trace, since it has no members to
// plan a subset from.
Json trace_xplane_profile_detection(const Json& payload, const ProfileLoader* loader) {
  if (loader != nullptr || !payload.is_object() || payload.empty()) return compute_trace(payload, loader);
  return cached_trace(*detection_subset(payload), [&]() -> const Json& { return payload; });
}

XPlaneTraceCacheStats xplane_trace_cache_stats() { return trace_cache().stats(); }

// Both caches go together, since the evidence holds traces of its own. The new generation also
// makes XPlaneTraceCarry drop the answer it kept.
void clear_xplane_trace_cache() {
  trace_cache().clear();
  evidence_cache().clear();
}

std::pair<std::optional<std::string>, std::string> resolve_xplane_profile_from_payload(const Json& payload,
                                                                                       const ProfileLoader* loader) {
  return profile_of_trace(trace_xplane_profile_detection(payload, loader));
}

Json trace_published_xplane_profile_detection(const XPlanePayloadView& payload) {
  if (const std::optional<Json> subset = typed_detection_subset(payload)) {
    return cached_trace(*subset, [&]() -> const Json& { return payload.json(); });
  }
  return trace_xplane_profile_detection(payload.json());
}

std::pair<std::optional<std::string>, std::string> resolve_xplane_profile_from_published(
    const XPlanePayloadView& payload) {
  return profile_of_trace(trace_published_xplane_profile_detection(payload));
}

XPlaneObservationEvidence resolve_xplane_observation_evidence(const Json& payload) {
  return *resolve_xplane_observation_evidence_shared(payload);
}

std::shared_ptr<const XPlaneObservationEvidence> resolve_xplane_observation_evidence_shared(const Json& payload) {
  if (!payload.is_object() || payload.empty()) return compute_evidence(payload);
  return cached_evidence(*detection_subset(payload), [&]() -> const Json& { return payload; });
}

std::shared_ptr<const XPlaneObservationEvidence> resolve_published_xplane_observation_evidence(
    const XPlanePayloadView& payload) {
  if (const std::optional<Json> subset = typed_detection_subset(payload)) {
    return cached_evidence(*subset, [&]() -> const Json& { return payload.json(); });
  }
  return resolve_xplane_observation_evidence_shared(payload.json());
}

void XPlaneEvidenceCarry::forget() noexcept {
  last_.reset();
  evidence_.reset();
}

// Compares the keys place by place, order included, because subset_ and compared_ hold positions
// and not names: the same keys in another order need a new plan. last_ must be set.
bool XPlaneEvidenceCarry::same_keys_(const Json& body) const {
  const Json::object_t& last = last_->body().get_ref<const Json::object_t&>();
  const Json::object_t& next = body.get_ref<const Json::object_t&>();
  if (last.size() != next.size()) return false;
  const auto* a = last.data();
  const auto* b = next.data();
  for (std::size_t i = 0; i < last.size(); ++i) {
    const std::string& x = a[i].first;
    const std::string& y = b[i].first;
    if (x.size() != y.size() || !same_bytes(x.data(), y.data(), x.size())) return false;
  }
  return true;
}

// Tells whether the values read from the last payload are the same in next. Requires that
// same_keys_ has just held, so a position names the same key in both bodies, and that both
// payloads have typed freshness, which evidence() checks before it stores one in last_.
bool XPlaneEvidenceCarry::reads_same_(const XPlanePayloadView& next) {
  const auto* a = last_->body().get_ref<const Json::object_t&>().data();
  const auto* b = next.body().get_ref<const Json::object_t&>().data();
  for (const std::uint32_t pos : compared_) {
    if (!same_json(a[pos].second, b[pos].second)) return false;
  }
  if (subset_.identity && !same_identity_record(a[*subset_.identity].second, b[*subset_.identity].second)) {
    return false;
  }
  const FieldFreshnessMap& last_fresh = *last_->freshness();
  const FieldFreshnessMap& next_fresh = *next.freshness();
  // Maps of one key layout hold the entries read at the same places, or neither holds one:
  // only the entries held are compared, none looked up.
  const std::pair<std::uint64_t, std::size_t> layout = next_fresh.key_layout();
  if (layout.first != 0 && layout == last_fresh.key_layout()) {
    // The places are looked up once per layout and kept until the layout or the plan changes. An
    // absent name is stored as npos and skipped in the comparison, since with one layout it is
    // absent from both maps.
    if (layout != places_layout_) {
      places_.clear();
      const auto place = [&](std::string_view name) {
        const std::size_t at = next_fresh.place_of(name);
        places_.push_back(at < next_fresh.size() ? at : std::string::npos);
      };
      for (const std::uint32_t pos : subset_.kept) place(b[pos].first);
      for (const std::string_view name : kFreshnessReadAlways) place(name);
      places_layout_ = layout;
    }
    for (const std::size_t at : places_) {
      if (at == std::string::npos) continue;
      if (!same_fresh_member(&last_fresh.entry_at(at), &next_fresh.entry_at(at))) return false;
    }
    return true;
  }
  for (const std::uint32_t pos : subset_.kept) {
    if (!same_fresh_member(last_fresh.find(b[pos].first), next_fresh.find(b[pos].first))) return false;
  }
  for (const std::string_view name : kFreshnessReadAlways) {
    if (!same_fresh_member(last_fresh.find(name), next_fresh.find(name))) return false;
  }
  return true;
}

// Plans the reads for a new key set. places_layout_ is reset because places_ follows the kept keys
// of the plan; a layout seen before could otherwise bring back the places of the old plan.
void XPlaneEvidenceCarry::plan_(const Json& body) {
  subset_ = plan_subset(body, true);
  places_layout_ = {};
  compared_ = subset_.kept;
  const auto* members = body.get_ref<const Json::object_t&>().data();
  std::string folded;
  for (std::uint32_t pos = 0; pos < body.size(); ++pos) {
    if (tracker_reads(members[pos].first, folded)) compared_.push_back(pos);
  }
  // A key can be both kept and read by the tracker; sorting brings the two copies together so that
  // unique drops one.
  std::sort(compared_.begin(), compared_.end());
  compared_.erase(std::unique(compared_.begin(), compared_.end()), compared_.end());
}

// Returns the evidence for a payload and sets reads_same when it is the previous evidence, given
// back because nothing read has changed. The comparison includes members the tracker reads but the
// subset may leave out, so a true covers those too.
std::shared_ptr<const XPlaneObservationEvidence> XPlaneEvidenceCarry::evidence(
    const std::shared_ptr<const XPlanePayloadView>& payload, bool& reads_same) {
  reads_same = false;
  if (!reads_typed(*payload)) {
    forget();
    return resolve_published_xplane_observation_evidence(*payload);
  }
  const Json& body = payload->body();
  const bool same_keys = last_ != nullptr && same_keys_(body);
  if (same_keys && evidence_ != nullptr && reads_same_(*payload)) {
    reads_same = true;
    last_ = payload;
    return evidence_;
  }
  if (!same_keys) plan_(body);
  last_ = payload;
  // Dropped before the new lookup, so that evidence from an older payload is not left beside the
  // one now in last_ if no new evidence is kept.
  evidence_.reset();
  const std::optional<Json> subset = subset_from_plan(subset_, body, payload->freshness());
  if (!subset) return resolve_xplane_observation_evidence_shared(payload->json());
  bool keyed = false;
  std::shared_ptr<const XPlaneObservationEvidence> evidence =
      cached_evidence(*subset, [&]() -> const Json& { return payload->json(); }, &keyed);
  // Evidence from the whole payload may rest on values that reads_same_ does not compare, so it is
  // not kept for the next call.
  if (keyed) evidence_ = evidence;
  return evidence;
}

// Dropping subset_ is what stops reuse; trace_ keeps its old content until the next answer
// overwrites it.
void XPlaneTraceCarry::forget() noexcept {
  keys_.clear();
  plan_ = {};
  planned_ = false;
  subset_.reset();
}

bool XPlaneTraceCarry::same_keys_(const Json& body) const {
  const Json::object_t& next = body.get_ref<const Json::object_t&>();
  if (!planned_ || keys_.size() != next.size()) return false;
  const auto* members = next.data();
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const std::string& x = keys_[i];
    const std::string& y = members[i].first;
    if (x.size() != y.size() || !same_bytes(x.data(), y.data(), x.size())) return false;
  }
  return true;
}

// Returns a reference to trace_, which the next call may overwrite. On the typed path the subset
// is built each time and compared with the last one; if they match, the text key and the cache
// lookup are both spared.
const Json& XPlaneTraceCarry::trace(const XPlanePayloadView& payload) {
  if (!reads_typed(payload)) {
    forget();
    trace_ = trace_xplane_profile_detection(payload.json());
    return trace_;
  }
  const Json& body = payload.body();
  if (!same_keys_(body)) {
    // The plan reads the keys alone.
    forget();
    plan_ = plan_subset(body, true);
    keys_.reserve(body.size());
    for (const auto& member : body.get_ref<const Json::object_t&>()) keys_.push_back(member.first);
    planned_ = true;
  }
  std::optional<Json> subset = subset_from_plan(plan_, body, payload.freshness());
  if (!subset) {
    subset_.reset();
    trace_ = trace_xplane_profile_detection(payload.json());
    return trace_;
  }
  // Read before the lookup: if the cache is cleared in between, the older number is stored and the
  // next call asks the cache again instead of reusing the kept trace.
  const std::uint64_t generation = trace_cache().generation();
  if (subset_ && cache_generation_ == generation && same_json(*subset_, *subset)) {
    trace_cache().note_hit();
    return trace_;
  }
  bool keyed = false;
  trace_ = cached_trace(*subset, [&]() -> const Json& { return payload.json(); }, &keyed);
  if (keyed) {
    // Kept for the next comparison just in the keyed case, as a trace made from the whole payload
    // may depend on more than the subset.
    subset_ = std::move(*subset);
    cache_generation_ = generation;
  } else {
    subset_.reset();
  }
  return trace_;
}

}  // namespace flyvane_v2::core
