/*
 * Turns the raw aircraft identity, sensor capability matrix, per-profile coverage payloads and
 * last telemetry sample into one JSON view of sensor health. Incoming words are first normalised
 * to fixed vocabularies, and rank tables then reduce the words of a group to the worst one. The
 * identity summary has to come first: its effective profile picks the active coverage section, and
 * its confidence, warnings and missing evidence decide the identity dependency row. The two group
 * tables then drive the sensor rows and dependency rows, and messages from dependency rows that
 * are not supported feed the final warning list. The functions share only constant tables, and
 * absent input typically appears as "unknown", null or an empty container.
 */
#include "flyvane_v2/core/sensors/sensor_health_view.hpp"

#include <algorithm>
#include <unordered_set>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/value_text.hpp"
#include "flyvane_v2/core/sensors/sensor_health_view_detail.hpp"

namespace flyvane_v2::core {

// Row order in the view follows this order. Member names must match the keys of the "sensors"
// mapping exactly, since they are looked up as spelled. A sensor may sit in more than one group:
// "vertical_speed" counts in its own row and again in the touchdown row, so one bad reading there
// weakens both.
const std::array<SensorHealthGroup, 18> SENSOR_GROUPS{{
    {"position_gps", "Position / GPS", {"position", "departure_arrival_icao", "runway_identity"}},
    {"altitude_agl", "Altitude / AGL", {"altitude_agl", "radio_altitude", "indicated_altitude", "altitude_msl"}},
    {"ias_speed", "IAS / speed", {"indicated_airspeed", "ground_speed", "true_airspeed"}},
    {"vertical_speed", "Vertical speed", {"vertical_speed"}},
    {"heading_track", "Heading / track", {"heading", "track"}},
    {"autopilot", "Autopilot / autoflight", {"autopilot_master", "autopilot_channels", "flight_directors", "autothrottle"}},
    {"simulation_state", "Pause / slew", {"sim_paused", "slew_mode"}},
    {"pitch_roll_bank", "Pitch / roll / bank", {"pitch", "bank"}},
    {"gear", "Gear", {"gear"}},
    {"flaps", "Flaps", {"flaps"}},
    {"engines", "Engines", {"engines_running", "engine_state", "oil_temperature"}},
    {"engine_arrays",
     "Engine arrays",
     {"engine_arrays", "engine_n1", "engine_n2", "engine_egt", "engine_fuel_flow", "engine_starter"}},
    {"anti_ice", "Anti-ice / probe heat", {"engine_anti_ice", "wing_anti_ice", "probe_heat"}},
    {"reversers", "Reversers", {"reversers"}},
    {"lights", "Lights", {"beacon", "landing_lights", "taxi_lights", "strobe_lights", "nav_lights"}},
    {"transponder", "Transponder", {"transponder_mode"}},
    {"fuel", "Fuel", {"fuel"}},
    {"touchdown_landing", "Touchdown / landing evidence", {"on_ground", "wow", "vertical_g", "vertical_speed"}},
}};

// Members here are keys of the "sop_dependencies" mapping, not sensor names. The last two groups
// list none because dependency_group_row recognises their keys and derives their status from the
// identity summary and the fuel sensor instead; renaming either key would drop it into the generic
// path, which finds no members.
const std::array<SensorHealthGroup, 7> SOP_DEPENDENCY_GROUPS{{
    {"stable_approach", "Stable approach data", {"approach_stability"}},
    {"landing_quality", "Landing quality data", {"touchdown_evidence"}},
    {"engine_state", "Engine state", {"beacon_before_engine_start", "engine_shutdown_beacon"}},
    {"lights_state",
     "Lights state",
     {"beacon_on_while_moving", "landing_lights_below_10000", "taxi_lights_during_taxi", "strobe_takeoff_landing"}},
    {"gear_flap_state", "Gear / flap state", {"gear_down_approach", "takeoff_flaps_config"}},
    {"fuel_data", "Fuel data", {}},
    {"aircraft_identity_profile", "Aircraft identity / profile confidence", {}},
}};

// A higher rank is worse. "unknown" sits in the middle, so it hides a "partial" member but gives
// way to a definite "unsupported" or "blocked". The table doubles as the accepted vocabulary for
// dependency statuses, and worst_status passes 3 for unlisted words, which has to stay equal to
// the rank of "unknown".
const std::array<StatusRankEntry, 6> STATUS_RANK{{
    {"supported", 0},
    {"partial", 1},
    {"unreliable", 2},
    {"unknown", 3},
    {"unsupported", 4},
    {"blocked", 5},
}};

// Same scheme for runtime words, again with 3 as the rank of "unknown". A group holding one
// "degraded" and one "not_applicable" sensor reports "not_applicable", as 2 outranks 1.
const std::array<StatusRankEntry, 7> RUNTIME_STATUS_RANK{{
    {"available", 0},
    {"degraded", 1},
    {"not_applicable", 2},
    {"unknown", 3},
    {"missing", 4},
    {"stale", 5},
    {"conflicted", 6},
}};

namespace sensor_health_detail {
namespace {

// "unknown" ranks below even "none" here, so one sensor without a recognised confidence turns the
// whole group's confidence to "unknown". Rank 4 is repeated as the fallback in worst_confidence
// and must change with it.
constexpr std::array<StatusRankEntry, 5> kHealthConfidenceRank{{
    {"high", 0},
    {"medium", 1},
    {"low", 2},
    {"none", 3},
    {"unknown", 4},
}};
// Declared sensor statuses leave out "blocked", which STATUS_RANK accepts for dependencies. A
// sensor that claims "blocked" is therefore reported as "unknown".
constexpr std::array<std::string_view, 5> kHealthSensorStatuses{"supported", "partial", "unreliable", "unknown",
                                                                "unsupported"};

// Exact, case-sensitive match, so callers lower-case the word first. An unlisted word gives
// nullopt rather than a rank, leaving each caller to decide how bad it is.
template <std::size_t N>
std::optional<int> health_rank_of(const std::array<StatusRankEntry, N>& table, std::string_view word) {
  for (const StatusRankEntry& entry : table) {
    if (entry.status == word) return entry.rank;
  }
  return std::nullopt;
}

template <std::size_t N>
bool health_word_in(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Overload that lets a rank table serve as a word list, so the vocabulary and its ordering cannot
// drift apart.
template <std::size_t N>
bool health_word_in(const std::array<StatusRankEntry, N>& table, std::string_view word) {
  return health_rank_of(table, word).has_value();
}

// The normalisers' first steps: the trimmed text or the fallback, lower-cased.
std::string health_lower_word(const Json& value, std::string_view fallback) {
  // Only the text taken from the value is lower-cased; the fallback is returned as given, so
  // callers must pass it in lower case for the table lookups to match.
  std::optional<std::string> word = text_of(value);
  return word ? text::to_lower(*word) : std::string(fallback);
}

// Picks the entry with the highest rank. Unlisted words compete at unknown_rank but are returned
// as spelled, which is why callers normalise beforehand. With STATUS_RANK, {"partial", "unknown",
// "supported"} gives ranks 1, 3 and 0, so the answer is "unknown".
template <std::size_t N>
std::string health_worst(const std::array<StatusRankEntry, N>& table, int unknown_rank,
                         const std::vector<std::string>& entries) {
  // An empty list has no front element to start from, so it is answered before the reference below
  // is taken.
  if (entries.empty()) return "unknown";
  const std::string* worst = &entries.front();
  int worst_rank = health_rank_of(table, *worst).value_or(unknown_rank);
  for (const std::string& entry : entries) {
    const int rank = health_rank_of(table, entry).value_or(unknown_rank);
    // Strictly greater, so among equal ranks the earliest entry is kept.
    if (rank > worst_rank) {
      worst = &entry;
      worst_rank = rank;
    }
  }
  return *worst;
}

bool health_truthy(const Json& value) { return pyjson::truthy(value); }

std::string health_joined_first(const std::vector<std::string>& items, std::size_t count, std::string_view separator) {
  // Clamping the count to the size keeps the end iterator inside the vector when fewer items exist
  // than asked for.
  std::vector<std::string> head(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(count, items.size())));
  return text::join(head, separator);
}

// Produces an array even for no items, so consumers of the view find a list rather than null. The
// default limit amounts to no cap.
Json health_texts(const std::vector<std::string>& items, std::size_t limit = SIZE_MAX) {
  Json out = Json::array();
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) out.push_back(items[i]);
  return out;
}

// An absent value becomes JSON null, which keeps the key present in the output instead of dropping
// it.
Json health_optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

Json health_optional_int(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(); }

std::string health_text_or(const Json& value, std::string_view fallback) {
  std::optional<std::string> out = text_of(value);
  return out ? std::move(*out) : std::string(fallback);
}

// The entries of a list value; a value of another kind stands as one entry, a false-like
// one as none.
std::vector<const Json*> health_list_entries(const Json& value) {
  // The pointers refer into the caller's value, so that value must outlive the returned vector.
  // Entries inside a list are not filtered here; false-like ones are passed on for the caller to
  // handle.
  std::vector<const Json*> out;
  if (value.is_array()) {
    for (const Json& entry : value) out.push_back(&entry);
  } else if (health_truthy(value)) {
    out.push_back(&value);
  }
  return out;
}

// The listed members of a group that the mapping holds, each with a copy of its record.
std::vector<std::pair<std::string_view, Json>> health_present_members(const SensorHealthGroup& group,
                                                                      const Json& records) {
  std::vector<std::pair<std::string_view, Json>> out;
  for (std::string_view member : group.members) {
    // Blank names mark unused member slots and must not be looked up.
    if (member.empty()) continue;
    // A record that is not an object still counts as present, but as an empty mapping, so its
    // fields later normalise to their fallbacks. Results follow the order of the group table, not
    // that of the mapping.
    if (const Json* record = find_entry(records, member)) out.emplace_back(member, mapping_copy(*record));
  }
  return out;
}

// The texts of the named lists of the records, merged: blanks and repeats dropped.
std::vector<std::string> health_merged_list(const std::vector<std::pair<std::string_view, Json>>& records,
                                            std::string_view key) {
  // Gathering across all records before removing repeats matters: a sensor named by two
  // dependencies then appears once, at the place where it was first met.
  Json gathered = Json::array();
  for (const auto& [name, record] : records) {
    for (const Json* entry : health_list_entries(member_or_null(record, key))) gathered.push_back(*entry);
  }
  return dedupe(gathered);
}

}  // namespace

std::optional<std::string> text_of(const Json& value) { return value_text(value); }

// Reads a whole number leniently: text is parsed with underscores allowed, so "1_000" can be read
// as 1000, while booleans and numbers go through the shared integer reader. Null, lists, objects
// and empty text give nullopt, which callers turn into null or zero.
std::optional<std::int64_t> safe_int(const Json& value) {
  if (value.is_string()) {
    const std::string& spelled = value.get_ref<const std::string&>();
    if (spelled.empty()) return std::nullopt;
    pyfloat::NumberTextOptions options;
    options.allow_underscores = true;
    return pyfloat::parse_int_text(spelled, options);
  }
  if (value.is_boolean() || value.is_number()) return json_readers::integer(value, json_readers::kTruncatedOrIntegerText);
  return std::nullopt;
}

// Turns a list or a lone value into trimmed, non-blank texts. The truth test applies to list
// entries only, so a 0 inside a list is dropped, whereas a lone value is kept whenever its text is
// not blank. Repeats stay in; callers that need unique texts pass the result through dedupe.
std::vector<std::string> string_list(const Json& value) {
  std::vector<std::string> out;
  if (value.is_null()) return out;
  if (value.is_array()) {
    for (const Json& entry : value) {
      if (!health_truthy(entry)) continue;
      std::string item = text::strip(pyjson::text_form(entry, pyjson::TextRule::as_str));
      if (!item.empty()) out.push_back(std::move(item));
    }
    return out;
  }
  std::string item = text::strip(pyjson::text_form(value, pyjson::TextRule::as_str));
  if (!item.empty()) out.push_back(std::move(item));
  return out;
}

// Trims before comparing, drops blanks and keeps the first occurrence in order: {" a", "b", "a"}
// becomes {"a", "b"}. The order matters because later steps cut such lists to a fixed length.
std::vector<std::string> dedupe(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& item : items) {
    std::string trimmed = text::strip(item);
    // The insert stores a copy in the set, so the text is still intact for the move into the
    // output on the next step.
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

// Converts JSON entries to text and hands them to the overload above. False-like entries become
// empty text on purpose of that hand-over: the other overload discards blanks, so they vanish
// without a separate filter.
std::vector<std::string> dedupe(const Json& items) {
  std::vector<std::string> texts;
  for (const Json* item : health_list_entries(items))
    texts.push_back(health_truthy(*item) ? pyjson::text_form(*item, pyjson::TextRule::as_str) : "");
  return dedupe(texts);
}

// Lower-cases the word and accepts it only if it is one of the five sensor statuses; "Partial"
// becomes "partial", an unlisted word becomes "unknown".
std::string normalize_status(const Json& value) {
  std::string word = health_lower_word(value, "unknown");
  return health_word_in(kHealthSensorStatuses, word) ? word : "unknown";
}

// Dependency records use two extra words that are mapped onto the ranked vocabulary before the
// lookup. Without the mapping "capable" would count as "unknown", rank 3, and pull down an
// otherwise supported group.
std::string normalize_dependency_status(const Json& value) {
  std::string word = health_lower_word(value, "unknown");
  if (word == "capable") return "supported";
  if (word == "degraded") return "partial";
  return health_word_in(STATUS_RANK, word) ? word : "unknown";
}

std::string normalize_confidence(const Json& value) {
  std::string word = health_lower_word(value, "unknown");
  return health_word_in(kHealthConfidenceRank, word) ? word : "unknown";
}

// Differs from normalize_confidence in its fallback: an absent or unlisted word means "none" here.
// A literal "unknown" is in the table and is therefore kept.
std::string normalize_runtime_confidence(const Json& value) {
  std::string word = health_lower_word(value, "none");
  return health_word_in(kHealthConfidenceRank, word) ? word : "none";
}

std::string normalize_runtime_status(const Json& value) {
  std::string word = health_lower_word(value, "unknown");
  return health_word_in(RUNTIME_STATUS_RANK, word) ? word : "unknown";
}

// The 3 matches the rank of "unknown" in STATUS_RANK, so an unlisted word weighs as much as an
// unknown one.
std::string worst_status(const std::vector<std::string>& statuses) { return health_worst(STATUS_RANK, 3, statuses); }

std::string worst_runtime_status(const std::vector<std::string>& statuses) {
  return health_worst(RUNTIME_STATUS_RANK, 3, statuses);
}

std::string worst_confidence(const std::vector<std::string>& confidences) {
  return health_worst(kHealthConfidenceRank, 4, confidences);
}

// Replacing a value of another kind with an empty object lets later code look up keys without
// checking the kind again.
Json mapping_copy(const Json& value) { return value.is_object() ? value : Json::object(); }

// One non-null value among the listed keys is enough. Only null is ruled out, so a ground speed of
// 0 from a parked aircraft still counts as live data.
bool has_live_telemetry(const Json& sample) {
  if (!sample.is_object() || sample.empty()) return false;
  for (std::string_view key : {"ts", "lat", "lon", "alt_ft", "gs_kts", "ias_kts", "sim"}) {
    if (const Json* value = find_entry(sample, key); value != nullptr && !value->is_null()) return true;
  }
  return false;
}

// Flattens the identity record into a fixed set of keys, filling gaps with fallbacks. Later steps
// rely on "effective_profile", "confidence", "warnings" and "missing_evidence" being present in
// the result, so these keys must be written on every call.
Json identity_summary(const Json& identity, const std::optional<std::string>& configured_profile) {
  const auto text = [&](std::string_view key) { return text_of(member_or_null(identity, key)); };
  const auto text_or = [&](std::string_view key, std::string_view fallback) {
    return health_text_or(member_or_null(identity, key), fallback);
  };
  const auto flag = [&](std::string_view key) { return health_truthy(member_or_null(identity, key)); };
  const auto whole = [&](std::string_view key) { return health_optional_int(safe_int(member_or_null(identity, key))); };
  const auto texts = [&](std::string_view key) { return health_texts(string_list(member_or_null(identity, key))); };

  // The record's own configured profile wins over the argument, and "default" closes the chain, so
  // this text always has a value.
  std::string configured = text("configured_profile").value_or(
      (configured_profile ? value_text(*configured_profile) : std::nullopt).value_or("default"));
  std::optional<std::string> detected = text("detected_profile");
  if (!detected) detected = text("profile_candidate");
  // Falls back from the effective profile to the selected one, then the detected one, then the
  // configured one. With only a profile_candidate of "md82", detection takes "md82" and so does
  // the effective profile, whatever is configured. The last step cannot fail, which is what
  // permits the dereference when the output is filled.
  std::optional<std::string> effective = text("effective_profile");
  if (!effective) effective = text("selected_profile");
  if (!effective) effective = detected;
  if (!effective) effective = configured;

  // Starts from the evidence the record itself reports and adds names for gaps found here. The
  // record may already list the same names, so the list is deduplicated on output. These additions
  // also count in the identity dependency row, where a missing simulator is enough to rule out
  // "supported".
  std::vector<std::string> missing = string_list(member_or_null(identity, "missing_evidence"));
  const std::optional<std::string> simulator = text("simulator");
  if (!simulator || *simulator == "unknown") missing.emplace_back("active_simulator");
  // Tests the candidate field itself: a record with a detected_profile but no profile_candidate
  // still gets this entry.
  if (!text("profile_candidate")) missing.emplace_back("profile_candidate");
  const Json* start_allowed = find_entry(identity, "start_allowed");

  Json out = Json::object();
  out["simulator"] = simulator.value_or("unknown");
  out["simulator_version_hint"] = health_optional_text(text("simulator_version_hint"));
  out["aircraft_title"] = health_optional_text(text("aircraft_title"));
  out["aircraft_family"] = text_or("aircraft_family", "unknown");
  out["aircraft_icao"] = health_optional_text(text("aircraft_icao"));
  out["current_profile"] = *effective;
  out["configured_profile"] = configured;
  out["detected_profile"] = health_optional_text(detected);
  out["effective_profile"] = *effective;
  out["reason"] = health_optional_text(text("reason"));
  out["support"] = health_optional_text(text("support"));
  out["session_locked"] = flag("session_locked");
  out["lock_timestamp_utc"] = health_optional_text(text("lock_timestamp_utc"));
  out["mismatch"] = flag("mismatch");
  out["identity_changed_during_session"] = flag("identity_changed_during_session");
  out["duplicate_connector"] = flag("duplicate_connector");
  out["duplicate_connector_conflict"] = flag("duplicate_connector_conflict");
  out["identity_profile"] = health_optional_text(text("identity_profile"));
  out["runtime_hint_profile"] = health_optional_text(text("runtime_hint_profile"));
  out["runtime_hint_confidence"] = text_or("runtime_hint_confidence", "unknown");
  out["reconciled_profile"] = health_optional_text(text("reconciled_profile"));
  out["identity_generation"] = whole("identity_generation");
  out["aircraft_loaded_event_seq"] = whole("aircraft_loaded_event_seq");
  out["identity_fresh"] = flag("identity_fresh");
  out["identity_age_ms"] = whole("identity_age_ms");
  out["identity_refresh_state"] = health_optional_text(text("identity_refresh_state"));
  out["identity_refresh_reason"] = health_optional_text(text("identity_refresh_reason"));
  out["status"] = text_or("status", "unresolved");
  out["conflict"] = flag("conflict");
  out["conflict_profiles"] = texts("conflict_profiles");
  out["refresh_required"] = flag("refresh_required");
  // Only a literal boolean false forbids the start. An absent key, null or a number such as 0
  // leaves it true.
  out["start_allowed"] = !(start_allowed != nullptr && start_allowed->is_boolean() && !start_allowed->get<bool>());
  out["profile_candidate"] = health_optional_text(text("profile_candidate"));
  out["profile_source"] = text_or("profile_source", "unknown");
  out["confidence"] = text_or("confidence", "unknown");
  out["confidence_score"] = whole("confidence_score");
  out["matched_by"] = texts("matched_by");
  out["reasons"] = texts("reasons");
  out["warnings"] = health_texts(dedupe(string_list(member_or_null(identity, "warnings"))));
  out["missing_evidence"] = health_texts(dedupe(missing));
  return out;
}

// Builds one display row from the group's sensors that have records. Each record is normalised
// into its own entry, and the row takes the worst declared status, runtime status and confidences
// separately, so the worst values may come from different sensors. Listed sensors without a record
// are left out and do not lower the result.
Json sensor_group_row(const SensorHealthGroup& group, const Json& sensors) {
  const std::vector<std::pair<std::string_view, Json>> listed = health_present_members(group, sensors);
  Json row = Json::object();
  row["key"] = group.key;
  row["label"] = group.label;
  // With no records there is nothing to rank, so a fixed row is returned. Unlike the full row
  // below, it has no "notes" key.
  if (listed.empty()) {
    row["status"] = "unknown";
    row["declared_status"] = "unknown";
    row["runtime_status"] = "unknown";
    row["confidence"] = "unknown";
    row["declared_confidence"] = "unknown";
    row["runtime_confidence"] = "none";
    row["detail"] = "No capability metadata.";
    row["sensors"] = Json::array();
    return row;
  }

  std::vector<std::string> declared_statuses, runtime_statuses, declared_confidences, runtime_confidences;
  std::vector<std::string> weak, runtime_notes;
  Json entries = Json::array();
  Json notes = Json::array();
  for (const auto& [key, listed_payload] : listed) {
    // A named reference: clang 14 cannot capture a structured binding.
    const auto& payload = listed_payload;
    // Returns references into the record held by the listed vector, or the shared null, so results
    // stay valid for the whole loop pass without copying.
    const auto field = [&payload](std::string_view name) -> const Json& { return member_or_null(payload, name); };
    // A false-like first field, such as an absent or empty one, falls through to the older-style
    // plain field, letting records without separate declared values still be ranked.
    const auto field_or = [&field](std::string_view name, std::string_view fallback) -> const Json& {
      return health_truthy(field(name)) ? field(name) : field(fallback);
    };
    const std::string declared = normalize_status(field_or("declared_status", "status"));
    const std::string runtime = normalize_runtime_status(field("runtime_status"));
    const std::string declared_confidence = normalize_confidence(field_or("declared_confidence", "confidence"));
    const std::string runtime_confidence = normalize_runtime_confidence(field("runtime_confidence"));
    declared_statuses.push_back(declared);
    runtime_statuses.push_back(runtime);
    declared_confidences.push_back(declared_confidence);
    runtime_confidences.push_back(runtime_confidence);
    // A sensor is weak unless it is both declared supported and available at runtime, so even
    // "not_applicable" lands here. A supported but stale radio altitude reads
    // "radio_altitude=supported/stale".
    if (declared != "supported" || runtime != "available") {
      weak.push_back(std::string(key) + "=" + declared + "/" + runtime);
    }

    // At most four indices are copied. The same shortened list feeds the text note and the entry,
    // so the note has to be spelled before the list is moved into the entry further down.
    Json indices = Json::array();
    if (field("applicable_indices").is_array()) {
      for (const Json& index : field("applicable_indices")) {
        if (indices.size() == 4) break;
        indices.push_back(index);
      }
    }
    // Collects the known runtime facts into one bracketed note, for example "heading(source=a,
    // age=120ms, indices=1,2)". A sensor with none of these facts adds no note.
    std::vector<std::string> pieces;
    if (auto source = text_of(field("selected_source"))) pieces.push_back("source=" + *source);
    if (auto fallback = text_of(field("fallback_source"))) pieces.push_back("fallback=" + *fallback);
    if (!field("age_ms").is_null())
      pieces.push_back("age=" + pyjson::text_form(field("age_ms"), pyjson::TextRule::as_str) + "ms");
    if (!indices.empty()) {
      std::vector<std::string> spelled;
      for (const Json& index : indices) spelled.push_back(pyjson::text_form(index, pyjson::TextRule::as_str));
      pieces.push_back("indices=" + text::join(spelled, ","));
    }
    if (!pieces.empty()) runtime_notes.push_back(std::string(key) + "(" + text::join(pieces, ", ") + ")");
    // Notes are gathered raw from the sensors and trimmed and deduplicated once for the whole row,
    // so a remark shared by several sensors shows once.
    for (const Json* note : health_list_entries(field("notes"))) notes.push_back(*note);

    Json entry = Json::object();
    entry["key"] = key;
    // Uses the plain status field, while the line after it uses the declared value chosen above. A
    // record with status "supported" and declared_status "partial" shows both words, and the group
    // is ranked by "partial".
    entry["status"] = normalize_status(field("status"));
    entry["declared_status"] = declared;
    entry["runtime_status"] = runtime;
    entry["confidence"] = normalize_confidence(field("confidence"));
    entry["declared_confidence"] = declared_confidence;
    entry["runtime_confidence"] = runtime_confidence;
    entry["source"] = health_text_or(field("source"), "unknown");
    entry["selected_source"] = health_optional_text(text_of(field("selected_source")));
    entry["source_kind"] = health_text_or(field("source_kind"), "unknown");
    entry["fallback_source"] = health_optional_text(text_of(field("fallback_source")));
    entry["freshness"] = health_text_or(field("freshness"), "unknown");
    // Age, counts and coverage are passed through unconverted, so an absent one shows as null.
    entry["age_ms"] = field("age_ms");
    entry["applicable_indices"] = std::move(indices);
    entry["expected_count"] = field("expected_count");
    entry["observed_count"] = field("observed_count");
    entry["coverage_complete"] = field("coverage_complete");
    entry["limitation_reason"] = health_optional_text(text_of(field("limitation_reason")));
    entry["notes"] = health_texts(string_list(field("notes")));
    entries.push_back(std::move(entry));
  }

  // The text is capped at four weak sensors and three runtime notes to keep it short; the full set
  // remains available under "sensors".
  std::string detail = weak.empty() ? std::string("All listed signals supported.") : health_joined_first(weak, 4, "; ");
  if (!runtime_notes.empty()) detail += "; " + health_joined_first(runtime_notes, 3, "; ");
  const std::string declared = worst_status(declared_statuses);
  const std::string declared_confidence = worst_confidence(declared_confidences);
  // "status" and "confidence" repeat the declared values, so a runtime problem such as stale data
  // shows in "runtime_status" and the detail text but does not change them.
  row["status"] = declared;
  row["declared_status"] = declared;
  row["runtime_status"] = worst_runtime_status(runtime_statuses);
  row["confidence"] = declared_confidence;
  row["declared_confidence"] = declared_confidence;
  row["runtime_confidence"] = worst_confidence(runtime_confidences);
  row["detail"] = std::move(detail);
  row["sensors"] = std::move(entries);
  // Six is applied after duplicates are removed, so repeated notes do not use up places.
  row["notes"] = health_texts(dedupe(notes), 6);
  return row;
}

namespace {

// Needs the finished identity summary, not the raw record, because the summary's missing evidence
// includes the names added there. High or medium confidence with nothing missing and no warnings
// is "supported"; low confidence or a warning is "partial". High confidence with missing evidence
// but no warnings matches neither case and ends as "unknown".
Json health_identity_dependency_row(Json row, const Json& identity_summary) {
  const std::string confidence = text::to_lower(health_text_or(member_or_null(identity_summary, "confidence"), "unknown"));
  const std::vector<std::string> missing = string_list(member_or_null(identity_summary, "missing_evidence"));
  const std::vector<std::string> warnings = string_list(member_or_null(identity_summary, "warnings"));
  if ((confidence == "high" || confidence == "medium") && missing.empty() && warnings.empty()) {
    row["status"] = "supported";
    row["message"] = "Aircraft/profile confidence is usable.";
  } else if (confidence == "low" || !warnings.empty()) {
    row["status"] = "partial";
    row["message"] = "Aircraft/profile confidence has warnings.";
  } else {
    row["status"] = "unknown";
    row["message"] = "Aircraft/profile evidence is incomplete.";
  }
  row["warnings"] = health_texts(warnings);
  row["missing_sensors"] = health_texts(missing);
  return row;
}

// Derives the row from the fuel sensor's plain status rather than from a dependency record. A
// sensor that is "unsupported" becomes "blocked" here, and "unreliable" is folded into "partial"
// while the message keeps the original word. An absent fuel record normalises to "unknown" and
// reaches the last branch.
Json health_fuel_dependency_row(Json row, const Json& sensors) {
  const std::string fuel = normalize_status(member_or_null(mapping_copy(member_or_null(sensors, "fuel")), "status"));
  if (fuel == "supported") {
    row["status"] = "supported";
    row["message"] = "Fuel data available.";
  } else if (fuel == "partial" || fuel == "unreliable") {
    row["status"] = "partial";
    row["message"] = "Fuel data is " + fuel + ".";
  } else if (fuel == "unsupported") {
    row["status"] = "blocked";
    row["message"] = "Fuel data unsupported for this profile.";
  } else {
    row["status"] = "unknown";
    row["message"] = "Fuel data capability unknown.";
  }
  return row;
}

// Names at most four sensors so that messages stay short, and gives the word "unknown" for an
// empty list so that the sentence still reads whole.
std::string health_named_or_unknown(const std::vector<std::string>& names) {
  return names.empty() ? std::string("unknown") : health_joined_first(names, 4, ", ");
}

}  // namespace

Json dependency_group_row(const SensorHealthGroup& group, const Json& dependencies, const Json& identity_summary,
                          const Json& sensors) {
  Json row = Json::object();
  row["key"] = group.key;
  row["label"] = group.label;
  // The two special groups have to be taken out before the member lookup: their member lists are
  // empty, so they would otherwise end as "No dependency metadata.".
  if (group.key == "aircraft_identity_profile") return health_identity_dependency_row(std::move(row), identity_summary);
  if (group.key == "fuel_data") return health_fuel_dependency_row(std::move(row), sensors);

  const std::vector<std::pair<std::string_view, Json>> listed = health_present_members(group, dependencies);
  if (listed.empty()) {
    row["status"] = "unknown";
    row["message"] = "No dependency metadata.";
    return row;
  }
  std::vector<std::string> statuses;
  Json keys = Json::array();
  for (const auto& [key, payload] : listed) {
    // A record without a recognised status counts as "unknown", rank 3. Statuses "capable" and
    // "blocked" rank 0 and 5, so such a group is blocked as a whole.
    statuses.push_back(normalize_dependency_status(member_or_null(payload, "status")));
    keys.push_back(key);
  }
  const std::string status = worst_status(statuses);
  // The lists are merged over the members found, not just the one with the worst status, so the
  // message may name sensors from a milder dependency in the same group.
  const std::vector<std::string> missing = health_merged_list(listed, "missing_sensors");
  const std::vector<std::string> unreliable = health_merged_list(listed, "unreliable_sensors");
  const std::vector<std::string> warnings = health_merged_list(listed, "warnings");
  // Stays in place when the worst status is "unknown", which no branch below handles.
  std::string message = "Dependency status unknown.";
  if (status == "supported") {
    message = "Required data available.";
  } else if (status == "blocked") {
    message = "Blocked by missing sensors: " + health_named_or_unknown(missing) + ".";
  } else if (status == "unsupported") {
    message = "Required data unsupported: " + health_named_or_unknown(missing) + ".";
  } else if (status == "partial" || status == "unreliable") {
    // Prefers the unreliable sensors but names the missing ones when there are none, so a partial
    // dependency that only reports gaps still gets a useful text.
    message = "Degraded by unreliable sensors: " + health_named_or_unknown(unreliable.empty() ? missing : unreliable) + ".";
  }
  row["status"] = status;
  row["message"] = std::move(message);
  row["dependency_keys"] = std::move(keys);
  // Eight names are kept per list here, against four in the message, so the lists can show more
  // than the sentence does.
  row["missing_sensors"] = health_texts(missing, 8);
  row["unreliable_sensors"] = health_texts(unreliable, 8);
  row["warnings"] = health_texts(warnings, 8);
  return row;
}

// Reshapes one coverage payload into a summary, groups with their rows, and profile details. A
// payload that is absent, empty or not an object gives an empty object, and the view builder uses
// that emptiness to tell that the section cannot become the active one.
Json profile_coverage_section(const Json& coverage, std::string_view default_schema) {
  if (!coverage.is_object() || coverage.empty()) return Json::object();
  const auto text = [&](std::string_view key) { return text_of(member_or_null(coverage, key)); };
  const Json& counts = member_or_null(coverage, "coverage_summary");

  Json summary = Json::object();
  for (std::string_view key : {"critical_supported", "critical_total", "sop_supported", "sop_total", "analysis_supported",
                               "analysis_total", "unavailable", "stale", "conflicted"}) {
    // The totals come from the payload's own counts, with 0 for absent or unreadable ones. They
    // are not recomputed from the rows below, so the two need not agree.
    summary[std::string(key)] = safe_int(member_or_null(counts, key)).value_or(0);
  }

  Json groups = Json::array();
  if (const Json& source = member_or_null(coverage, "groups"); source.is_object()) {
    for (const auto& [name, rows_value] : source.items()) {
      std::int64_t supported = 0, unavailable = 0, stale = 0;
      Json rows = Json::array();
      if (rows_value.is_array()) {
        for (const Json& item : rows_value) {
          // Entries that are not objects are skipped before counting and so do not enter the total
          // either.
          if (!item.is_object()) continue;
          const Json& support = member_or_null(item, "support");
          const std::string word =
              health_truthy(support) ? pyjson::text_form(support, pyjson::TextRule::as_str) : std::string();
          // Compares the support word as spelled, without trimming or lower-casing, and partial
          // support counts as supported. Staleness is counted on its own, so one row can raise two
          // counters: a supported stale row, an unavailable row and a bare number give total 2,
          // supported 1, unavailable 1 and stale 1.
          if (word == "supported" || word == "partially_supported") ++supported;
          if (word == "unavailable") ++unavailable;
          if (health_truthy(member_or_null(item, "is_stale"))) ++stale;
          Json row = Json::object();
          row["sensor"] = health_text_or(member_or_null(item, "name"), "unknown");
          row["value"] = member_or_null(item, "value");
          row["support"] = health_text_or(support, "unknown");
          row["source"] = health_optional_text(text_of(member_or_null(item, "selected_source")));
          row["confidence"] = health_text_or(member_or_null(item, "confidence"), "unknown");
          row["age_ms"] = health_optional_int(safe_int(member_or_null(item, "age_ms")));
          row["reason"] = health_optional_text(text_of(member_or_null(item, "reason")));
          rows.push_back(std::move(row));
        }
      }
      Json group = Json::object();
      group["group"] = name;
      // Taken while the rows are still in place; they are moved into the group a few steps later.
      group["total"] = static_cast<std::int64_t>(rows.size());
      group["supported"] = supported;
      group["unavailable"] = unavailable;
      group["stale"] = stale;
      group["rows"] = std::move(rows);
      groups.push_back(std::move(group));
    }
  }

  // The profile shown prefers the effective one over the adapter's. It is for display: the view
  // builder matches the active section by the profile in its section list, not by this text.
  std::optional<std::string> profile = text("effective_profile");
  if (!profile) profile = text("adapter_profile");
  Json section = Json::object();
  // The default schema is used only when the payload names none.
  section["schema"] = text("schema").value_or(std::string(default_schema));
  section["profile"] = profile.value_or("unknown");
  section["variant"] = text("variant").value_or("unknown");
  section["connector_health"] = text("connector_health").value_or("unknown");
  section["session_profile_locked"] = member_or_null(coverage, "session_profile_locked");
  section["adapter_profile"] = text("adapter_profile").value_or("unknown");
  section["profile_consistency"] = health_optional_text(text("profile_consistency"));
  section["profile_application"] = mapping_copy(member_or_null(coverage, "profile_application"));
  section["aircraft_detection"] = mapping_copy(member_or_null(coverage, "aircraft_detection"));
  section["summary"] = std::move(summary);
  section["groups"] = std::move(groups);
  return section;
}

// Fixes the default schema for this one coverage kind; the rest of the work is shared with the
// other profiles.
Json fenix_coverage_section(const Json& coverage) {
  return profile_coverage_section(coverage, "flyvane_v2.fenix_sensor_coverage.v1");
}

}  // namespace sensor_health_detail

namespace {

namespace detail = sensor_health_detail;

// Returns a reference into the optional or to the shared null, so the inputs must outlive its use.
// Absent input thus takes the same path as an explicit null.
const Json& health_input(const std::optional<Json>& value) { return value ? *value : json_null(); }

// "McDonnell Douglas MD-82 Sensor Coverage" from "md82".
std::string health_md80_title(std::string_view profile) {
  // Splits after the second character, so the profile needs at least two; on a shorter one the
  // second substr would throw.
  return "McDonnell Douglas " + text::to_upper(profile.substr(0, 2)) + "-" + std::string(profile.substr(2)) +
         " Sensor Coverage";
}

// Adds a title to a copy of the section. The section must not be empty: subscripting a const JSON
// object cannot insert, so "profile" has to exist already.
Json health_active_coverage(const Json& section, std::string_view title) {
  Json out = Json::object();
  out["profile"] = section["profile"];
  out["title"] = title;
  for (const auto& [key, value] : section.items()) out[key] = value;
  return out;
}

}  // namespace

// Assembles the whole view. Inputs are first reduced to mappings so the steps below need no kind
// checks, and the identity summary is built before the coverage sections and dependency rows that
// read it.
Json build_sensor_health_view(const SensorHealthViewInputs& inputs) {
  const Json identity = detail::mapping_copy(health_input(inputs.aircraft_identity));
  const Json matrix = detail::mapping_copy(health_input(inputs.sensor_capabilities));
  const Json sensors = detail::mapping_copy(member_or_null(matrix, "sensors"));
  const Json dependencies = detail::mapping_copy(member_or_null(matrix, "sop_dependencies"));

  const Json identity_summary = detail::identity_summary(identity, inputs.configured_profile);
  // The summary writes this key as text on every call, so the typed read cannot meet a null.
  const std::string effective = identity_summary["effective_profile"].get<std::string>();
  Json view = Json::object();
  view["schema"] = SENSOR_HEALTH_VIEW_SCHEMA;
  const bool live = detail::has_live_telemetry(health_input(inputs.last_sample));
  view["connection"] = Json::object();
  view["connection"]["has_live_telemetry"] = live;
  view["connection"]["summary"] = live ? "Live telemetry detected." : "No live telemetry yet.";
  view["identity"] = identity_summary;
  view["msfs_connector_ownership"] = detail::mapping_copy(health_input(inputs.msfs_connector_ownership));
  view["telemetry_lifecycle_integrity"] = detail::mapping_copy(health_input(inputs.telemetry_lifecycle_integrity));
  view["active_profile_coverage"] = Json::object();

  Json active = Json::object();
// Expanded once per entry of the coverage list, with name serving as both the input member and the
// key in the view. A section becomes active when its profile is non-empty, equals the effective
// profile and has data; should several match, the last one wins. An empty title selects the built
// MD-80 form. The active copy is made before the section is moved into the view, as the move would
// leave nothing to copy.
#define FLYVANE_SENSOR_HEALTH_SECTION(name, schema, profile, title)                                      \
  {                                                                                                      \
    Json section = std::string_view(#name) == "fenix_sensor_coverage"                                    \
                       ? detail::fenix_coverage_section(health_input(inputs.name))                      \
                       : detail::profile_coverage_section(health_input(inputs.name), schema);           \
    if (!std::string_view(profile).empty() && std::string_view(profile) == effective && !section.empty()) { \
      active = health_active_coverage(section, std::string_view(title).empty() ? health_md80_title(profile) \
                                                                               : std::string(title));   \
    }                                                                                                    \
    view[#name] = std::move(section);                                                                    \
  }
  FLYVANE_SENSOR_HEALTH_COVERAGES(FLYVANE_SENSOR_HEALTH_SECTION)
#undef FLYVANE_SENSOR_HEALTH_SECTION
  view["active_profile_coverage"] = std::move(active);

  Json sensor_rows = Json::array();
  for (const SensorHealthGroup& group : SENSOR_GROUPS) sensor_rows.push_back(detail::sensor_group_row(group, sensors));
  Json dependency_rows = Json::array();
  for (const SensorHealthGroup& group : SOP_DEPENDENCY_GROUPS) {
    dependency_rows.push_back(detail::dependency_group_row(group, dependencies, identity_summary, sensors));
  }

  // Order decides what survives the cap of twelve below: identity warnings first, then the
  // matrix's, then dependency messages. With ten distinct identity warnings and three from the
  // matrix, the third matrix warning and the dependency messages are cut.
  Json gathered = identity_summary["warnings"];
  const Json& matrix_warnings = member_or_null(matrix, "warnings");
  if (matrix_warnings.is_array()) {
    for (const Json& warning : matrix_warnings) gathered.push_back(warning);
  } else if (pyjson::truthy(matrix_warnings)) {
    gathered.push_back(matrix_warnings);
  }
  // Has to run before the rows are moved into the view. Groups may give the same text, and the
  // dedupe that follows merges it: five groups without records yield one "No dependency
  // metadata.".
  for (const Json& row : dependency_rows) {
    if (row["status"] != "supported") gathered.push_back(row["message"]);
  }
  const std::vector<std::string> warnings = detail::dedupe(gathered);

  view["sensor_rows"] = std::move(sensor_rows);
  view["sop_dependency_rows"] = std::move(dependency_rows);
  Json kept = Json::array();
  // The cap applies to the unique texts, so repeats do not push out other warnings.
  for (std::size_t i = 0; i < warnings.size() && i < 12; ++i) kept.push_back(warnings[i]);
  view["warnings"] = std::move(kept);
  return view;
}

}  // namespace flyvane_v2::core
