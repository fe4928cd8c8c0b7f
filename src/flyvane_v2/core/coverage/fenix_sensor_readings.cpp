// One Fenix packet's readings: the value from the sample or the switch diagnostics, the
// credit for it from the packet's keys, and the counters.
#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/same_json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_readings.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace fenix_sensor_coverage {

namespace {

// Words accepted as a diagnostics support state. normalize_support answers with one of these or an
// empty view, and update_counts has a counter for each of them.
constexpr std::string_view SUPPORT_WORDS[] = {"supported", "partially_supported", "unsupported",
                                              "unavailable", "unknown", "conflicted"};
constexpr std::string_view CONFIDENCE_WORDS[] = {"high", "medium", "low", "unknown"};

// Turns a diagnostics value into one of the listed words, ignoring case and outer spaces, so "
// High " gives "high". A null pointer is read as JSON null, and a text outside the list gives an
// empty view. The view returned comes from the word table and not from the local text, so it stays
// valid after the call.
std::string_view word_of(const Json* value, std::span<const std::string_view> words) {
  std::string text = text::lower_trimmed(pyjson::text_form(value ? *value : json_null(), pyjson::TextRule::or_empty));
  for (const std::string_view word : words) {
    if (text == word) return word;
  }
  return {};
}

// A sensor's value: its sample field when there is a sample and the sensor names one, else
// its switch diagnostics state ("unknown" and empty text count as absent).
Json sensor_value(const FenixSensorDefinition& definition, const TelemetrySample* sample, const Json* diag_state) {
  // A sensor that names a sample field is settled here whenever a sample exists. If the field name
  // is not recognised, or the field holds null, the answer is null and the diagnostics state is
  // not tried in its place.
  if (sample != nullptr && definition.sample_attr && !definition.sample_attr->empty()) {
    const std::optional<TelemetryField> field = telemetry_sample_field(*definition.sample_attr);
    return field ? sample->field_json(*field) : Json(nullptr);
  }
  if (diag_state == nullptr) return nullptr;
  if (diag_state->is_string()) {
    const std::string& state = diag_state->get_ref<const std::string&>();
    // The match is exact, with no trimming or case folding. States that are not strings, such as
    // numbers or booleans, pass through as they are and are left to normalize_from_kind.
    if (state.empty() || state == "unknown") return nullptr;
  }
  return *diag_state;
}

// The profile rule of the gate and the snapshot: trimmed, lower-cased, "default" when empty.
std::string profile_text(const std::optional<std::string>& profile) {
  std::string out = profile ? text::lower_trimmed(*profile) : std::string();
  return out.empty() ? std::string("default") : out;
}

// Picks the first profile that is present and not empty, in argument order. A text of spaces only
// counts as set and ends the search; profile_text then turns it into "default". The pointer refers
// to the caller's own optional, so it lasts only as long as that does.
const std::string* first_set(const std::optional<std::string>& a, const std::optional<std::string>& b,
                             const std::optional<std::string>& c) {
  for (const std::optional<std::string>* profile : {&a, &b, &c}) {
    if (*profile && !(*profile)->empty()) return &**profile;
  }
  return nullptr;
}

// lookup's answer; through the packet's index (lower-cased, first wins) when there is one.
const Json* find(const Json& payload, const CaselessIndex* index, std::string_view name) {
  return index != nullptr ? index->find_exact_first(name) : lookup(payload, name);
}

}  // namespace

std::string_view normalize_support(const Json* value) {
  std::string text = text::lower_trimmed(pyjson::text_form(value ? *value : json_null(), pyjson::TextRule::or_empty));
  // This synonym is not in the word list, so it has to be mapped before word_of sees it. An
  // unrecognised text comes back empty, which build_reading replaces with "supported" for a valid
  // value.
  if (text == "unreliable") return "partially_supported";
  return word_of(value, SUPPORT_WORDS);
}

std::string_view normalize_confidence(const Json* value) {
  std::string text = text::lower_trimmed(pyjson::text_form(value ? *value : json_null(), pyjson::TextRule::or_empty));
  // "none" becomes an explicit "unknown" and not an empty answer. The difference matters to
  // build_reading, which fills an empty confidence with "high" or "medium" but keeps "unknown" as
  // given.
  if (text == "none") return "unknown";
  return word_of(value, CONFIDENCE_WORDS);
}

// Names the source credited for a value, in falling order of authority: what the diagnostics say,
// the first candidate key found in the packet, the sample field, and finally nothing.
// build_reading asks only for valid readings, so a rejected one carries no source.
std::optional<std::string> select_source(const FenixSensorDefinition& definition, const Json& payload,
                                         const Json* diag_source, const CaselessIndex* index) {
  const std::string source =
      text::strip(pyjson::text_form(diag_source ? *diag_source : json_null(), pyjson::TextRule::or_empty));
  if (!source.empty() && source != "none" && source != "unknown") {
    // Any specific name from the diagnostics is taken as spelled, apart from trimming, and is not
    // checked against the packet. Only "overlay" and "generic" are categories that still need a
    // concrete key.
    if (source != "overlay" && source != "generic") return source;
    const std::string_view wanted = source == "overlay" ? "fenix" : "generic";
    // Candidate order is precedence: the first key that is both in the packet and of the wanted
    // kind wins. With "overlay", a generic key listed earlier is passed over even when the packet
    // has it.
    for (const std::string& candidate : definition.candidates) {
      if (find(payload, index, candidate) != nullptr && selected_source_kind(candidate) == wanted) return candidate;
    }
    // The diagnostics named a category but no candidate of that kind is in the packet, so a fixed
    // name stands for the category and the credit is still given.
    return std::string(source == "overlay" ? "fenix.overlay" : "msfs.generic");
  }
  // Without usable diagnostics, presence alone decides. A key whose value is null or cannot be
  // normalized is still credited here, since only the lookup is tested.
  for (const std::string& candidate : definition.candidates) {
    if (find(payload, index, candidate) != nullptr) return candidate;
  }
  if (definition.sample_attr && !definition.sample_attr->empty()) return "sample." + *definition.sample_attr;
  return std::nullopt;
}

// Lists what the packet held for each candidate key and why it was or was not used. It runs for
// rejected readings too; selected_source is then empty and no row is marked selected.
std::vector<RawCandidateObservation> raw_candidates(const FenixSensorDefinition& definition, const Json& payload,
                                                    const std::optional<std::string>& selected_source,
                                                    const CaselessIndex* index) {
  const std::string selected_key = selected_source ? text::lower_trimmed(*selected_source) : std::string();
  // Candidates past the cap are not reported, although select_source searches the full list. A
  // selected source from beyond the cap therefore has no row marked selected.
  const std::size_t count = std::min(definition.candidates.size(), FENIX_MAX_RAW_CANDIDATES);
  std::vector<RawCandidateObservation> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = definition.candidates[i];
    const Json* raw = find(payload, index, name);
    // Called for absent keys as well, with a null pointer, because the reason it returns is what a
    // missing candidate reports further down.
    Normalized normalized = normalize_from_kind(raw, definition.value_kind);
    RawCandidateObservation observation;
    observation.source = name;
    observation.present = raw != nullptr;
    if (raw != nullptr) observation.value_type = std::string(raw_value_type_name(*raw));
    if (normalized.ok) observation.normalized_value = safe_scalar(normalized.value);
    // The comparison ignores case, as the diagnostics may spell the key differently. The empty
    // check keeps an absent source from matching anything. A source such as "sample.x" marks a row
    // only if a candidate has that very name.
    observation.selected = !selected_key.empty() && selected_key == text::to_lower(name);
    // Selection is tested first, so a selected candidate reports "selected" even when its own
    // packet value is missing or fails to normalize. A usable value that lost reports
    // "lower_precedence".
    if (observation.selected) {
      observation.rejection_reason = "selected";
    } else if (observation.present && normalized.ok) {
      observation.rejection_reason = "lower_precedence";
    } else {
      observation.rejection_reason = std::string(normalized.reason);
    }
    out.push_back(std::move(observation));
  }
  return out;
}

// Builds one sensor's reading. The value comes from sensor_value alone; the packet's keys decide
// only the credited source and the candidate rows. The context must have a non-null payload, which
// is dereferenced without a check.
SensorReading build_reading(const FenixSensorDefinition& definition, const ReadingContext& context) {
  const std::optional<std::string>& key = definition.diagnostic_key;
  const std::string_view diag_key = key ? std::string_view(*key) : std::string_view();
  const Json* diag_source = diag_value(context.diagnostics, diag_key, "source");
  const Json* diag_state = diag_value(context.diagnostics, diag_key, "state");
  const Json* diag_support = diag_value(context.diagnostics, diag_key, "support");
  const Json* diag_confidence = diag_value(context.diagnostics, diag_key, "confidence");
  const Json* diag_reason = diag_value(context.diagnostics, diag_key, "reason");

  const Json value = sensor_value(definition, context.sample, diag_state);
  Normalized normalized = normalize_from_kind(&value, definition.value_kind);
  const RangeCheck range = validate_range(normalized.value, definition);
  // Both tests must pass. The flag settles the branch below and, at the end, whether a value is
  // published at all.
  bool is_valid = normalized.ok && range.valid;

  SensorReading reading;
  reading.name = definition.name;
  reading.unit = definition.unit;
  reading.selected_source_kind = "none";
  reading.confidence = "unknown";
  const bool has_sample_attr = definition.sample_attr && !definition.sample_attr->empty();
  // The profile gate comes first and clears is_valid, so a good value is withheld when the Fenix
  // profile does not apply. The raw candidate rows are still filled in.
  if (!context.profile_allowed) {
    is_valid = false;
    reading.support = "unavailable";
    reading.reason = "profile_mismatch_fenix_sources_gated";
  } else if (definition.candidates.empty() && !has_sample_attr && !definition.diagnostic_key) {
    reading.support = "unsupported";
    reading.reason = "no_verified_fenix_source";
  } else if (is_valid) {
    // Support comes from the diagnostics even for a valid value. A reading can thus hold a value
    // and still say "conflicted" or "unsupported", and it is counted under that word.
    const std::string_view support = normalize_support(diag_support);
    reading.support = support.empty() ? "supported" : std::string(support);
    reading.selected_source = select_source(definition, *context.payload, diag_source, context.index);
    reading.selected_source_kind = std::string(selected_source_kind(reading.selected_source));
    const std::string_view confidence = normalize_confidence(diag_confidence);
    // Without a stated confidence, the kind of source decides: "fenix" gives "high" and every
    // other kind gives "medium".
    reading.confidence = !confidence.empty()                           ? std::string(confidence)
                         : reading.selected_source_kind == "fenix" ? "high"
                                                                      : "medium";
    const std::string reason = pyjson::text_form(diag_reason ? *diag_reason : json_null(), pyjson::TextRule::or_empty);
    // The default applies only when the text is empty before trimming. A diagnostics reason of
    // spaces only is not replaced here and is trimmed down to an empty reason.
    reading.reason = text::strip(reason.empty() ? std::string("selected_source_available") : reason);
  } else {
    reading.support = definition.support_when_missing;
    // A range failure is more specific than the normalizer's reason, so it wins. When the range
    // check says "ok", the normalizer's reason is used, with "missing" reworded as
    // "source_missing".
    const std::string_view reason = range.reason != "ok" ? range.reason : normalized.reason;
    reading.reason = reason == "missing" ? std::string("source_missing") : std::string(reason);
  }
  // Must follow the branches above, because the row marked selected depends on the source they
  // chose.
  reading.raw_candidates = raw_candidates(definition, *context.payload, reading.selected_source, context.index);
  // A generic source counts as a fallback only if the definition has a policy other than "none".
  // Rejected readings keep the kind "none" set at the start, so they are never fallbacks.
  reading.fallback_used = reading.selected_source_kind == "generic" && !definition.fallback_policy.empty() &&
                          definition.fallback_policy != "none";
  // Reached when the diagnostics reason was only spaces. It has to run before fallback_reason is
  // copied from reason.
  if (reading.fallback_used && reading.reason.empty()) reading.reason = "generic_fallback_selected";
  if (is_valid) {
    // The copy comes before the move; swapped, value would receive a moved-from object. Readings
    // that are not valid keep both fields at their defaults.
    reading.value = normalized.value;
    reading.normalized_value = std::move(normalized.value);
    reading.age_ms = 0;
  }
  reading.observed_at = std::string(context.observed_at);
  reading.is_stale = false;
  reading.is_valid = is_valid;
  reading.adapter_profile = std::string(context.adapter_profile);
  reading.fallback_reason = reading.fallback_used ? reading.reason : std::string();
  reading.group = definition.group;
  reading.consumers = definition.consumers;
  return reading;
}

// Adds one reading to two independent tallies: its importance class, with a total and a supported
// count, and its support word. A critical sensor that is "partially_supported" raises
// critical_total, critical_supported and partially_supported by one each.
void update_counts(ProfileCoverageSummary& counts, const FenixSensorDefinition& definition,
                   const SensorReading& reading) {
  using Counter = std::int64_t ProfileCoverageSummary::*;
  // Analysis is the default class: any required value other than "critical" or "sop" is counted
  // there, so no reading drops out of the totals.
  Counter total = &ProfileCoverageSummary::analysis_total;
  Counter supported_of_class = &ProfileCoverageSummary::analysis_supported;
  if (definition.required == "critical") {
    total = &ProfileCoverageSummary::critical_total;
    supported_of_class = &ProfileCoverageSummary::critical_supported;
  } else if (definition.required == "sop") {
    total = &ProfileCoverageSummary::sop_total;
    supported_of_class = &ProfileCoverageSummary::sop_supported;
  }
  counts.*total += 1;
  const std::string_view support = reading.support;
  // Unlike the framework's counters, a conflicted reading is not counted as supported here.
  if ((support == "supported" || support == "partially_supported") && !reading.is_stale) {
    counts.*supported_of_class += 1;
  }
  static constexpr std::pair<std::string_view, Counter> NAMED[] = {
      {"supported", &ProfileCoverageSummary::supported},
      {"partially_supported", &ProfileCoverageSummary::partially_supported},
      {"unsupported", &ProfileCoverageSummary::unsupported},
      {"unavailable", &ProfileCoverageSummary::unavailable},
      {"stale", &ProfileCoverageSummary::stale},
      {"conflicted", &ProfileCoverageSummary::conflicted},
      {"unknown", &ProfileCoverageSummary::unknown},
  };
  // A support word missing from the table is counted as unknown, so the named counters still take
  // in every reading.
  Counter named = &ProfileCoverageSummary::unknown;
  for (const auto& [name, counter] : NAMED) {
    if (name == support) named = counter;
  }
  counts.*named += 1;
  if (reading.is_stale) counts.stale += 1;
}

}  // namespace fenix_sensor_coverage

namespace {

struct FenixProfiles {
  std::string effective;
  std::optional<std::string> detected;
  bool allowed = false;
};

// Works out the reported profile and the gate together. The gate opens if any of the three says
// "fenix": with effective "generic" and configured " Fenix ", the report says "generic" but
// allowed is true.
FenixProfiles fenix_profiles(const FenixSensorReadingsArguments& arguments) {
  namespace fenix = fenix_sensor_coverage;
  FenixProfiles out;
  const std::string* chosen =
      fenix::first_set(arguments.effective_profile, arguments.detected_profile, arguments.configured_profile);
  out.effective = fenix::profile_text(chosen ? std::optional<std::string>(*chosen) : std::nullopt);
  if (arguments.detected_profile) {
    std::string text = text::lower_trimmed(*arguments.detected_profile);
    // A blank detected profile stays absent and does not become "default", unlike the effective
    // and configured ones.
    if (!text.empty()) out.detected = std::move(text);
  }
  const std::string configured_gate =
      arguments.configured_profile ? text::lower_trimmed(*arguments.configured_profile) : std::string();
  out.allowed = out.effective == "fenix" || out.detected == "fenix" || configured_gate == "fenix";
  return out;
}

}  // namespace

bool fenix_profile_allowed(const FenixSensorReadingsArguments& arguments) { return fenix_profiles(arguments).allowed; }

namespace {

// The candidate names fenix_candidate_values writes, each once, in the order it writes them.
const std::vector<std::string>& fenix_candidate_names() {
  // Built once on first use and never changed, so positions into it can be kept between packets.
  // The linear search drops repeats while keeping first-seen order, which a set would lose.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const FenixSensorDefinition& definition : fenix_sensor_definitions()) {
      const std::size_t count = std::min(definition.candidates.size(), FENIX_MAX_RAW_CANDIDATES);
      for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = definition.candidates[i];
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
      }
    }
    return out;
  }();
  return names;
}

// Makes `held` exactly the values the `count` names read give, in their order: name_of(k) the
// k-th name read and value_of(k) its value, null when the packet has none. While the packet
// brings the same candidate keys in the same order, moved values are written over in place:
// a flight's packets keep their keys and move their values. `keys_known`: held's keys are
// known to be those, and are not compared.
template <typename NameOf, typename ValueOf>
void refresh_held_values(Json& held, bool keys_known, std::size_t count, NameOf name_of, ValueOf value_of) {
  const auto refreshed_in_place = [&] {
    if (!held.is_object()) return false;
    auto& entries = *held.get_ptr<Json::object_t*>();
    std::size_t k = 0;
    for (std::size_t j = 0; j < count; ++j) {
      const Json* value = value_of(j);
      if (value == nullptr) continue;
      // Running out of held entries, or meeting a different key, ends the in-place attempt. Held
      // a, b, c against a packet with a and c: a is refreshed, then b differs from c and the
      // object is rebuilt. Entries already overwritten do no harm, as the rebuild replaces them
      // all.
      if (k == entries.size() || (!keys_known && entries.data()[k].first != name_of(j))) return false;
      Json& kept = entries.data()[k].second;
      // Unchanged values are left alone, which saves copying them.
      if (!same_json(kept, *value)) kept = *value;
      ++k;
    }
    // Leftover held entries mean the packet lost trailing keys, so they must not survive; false
    // forces the rebuild.
    return k == entries.size();
  };
  if (refreshed_in_place()) return;
  Json out = Json::object();
  for (std::size_t j = 0; j < count; ++j) {
    if (const Json* value = value_of(j); value != nullptr) out[name_of(j)] = *value;
  }
  held = std::move(out);
}

}  // namespace

// Keeps the same content as fenix_candidate_values but reuses the held object from packet to
// packet. places remembers where each candidate sits in the packet, and held.layout records which
// placement the held keys were written from. A payload that is null or not an object empties the
// values.
void fenix_refresh_candidate_values(const Json* payload, FenixHeldCandidates& held, FenixCandidatePlaces& places) {
  if (payload == nullptr || !payload->is_object()) {
    held.values = Json::object();
    held.layout = 0;
    return;
  }
  const CaselessIndex index(*payload, CaselessFold::lower, CaselessWins::first);
  const std::vector<std::string>& names = fenix_candidate_names();
  CaselessLayoutPlaces& placed = places.places;
  // When no placement is available, each name is looked up through the index and the held keys are
  // compared. Layout is then set to 0, so the next packet does not take the keys as known.
  if (!placed.place(index, names.size(), [&](std::size_t j) -> const std::string& { return names[j]; })) {
    refresh_held_values(
        held.values, false, names.size(), [&](std::size_t j) -> const std::string& { return names[j]; },
        [&](std::size_t j) { return index.find_exact_first(names[j]); });
    held.layout = 0;
    return;
  }
  const std::vector<std::size_t>& positions = placed.positions;
  // The list of names that occur in the packet depends only on the placement, so it is rebuilt
  // only when the generation changes. Positions of npos are left out, which makes the direct
  // member access below valid.
  if (places.present_generation != placed.placed_generation) {
    places.present.clear();
    for (std::size_t j = 0; j < positions.size(); ++j) {
      if (positions[j] != CaselessIndex::npos) places.present.push_back(j);
    }
    places.present_generation = placed.placed_generation;
  }
  const auto* members = payload->get_ref<const Json::object_t&>().data();
  const std::vector<std::size_t>& present = places.present;
  refresh_held_values(
      held.values, held.layout == placed.placed_generation, present.size(),
      [&](std::size_t k) -> const std::string& { return names[present[k]]; },
      [&](std::size_t k) -> const Json* { return &members[positions[present[k]]].second; });
  held.layout = placed.placed_generation;
}

// Builds the candidate values from scratch, as a new object. Its cap, table order and first-seen
// rule must stay in step with fenix_candidate_names, or the refreshed and the fresh object would
// differ in keys or order.
Json fenix_candidate_values(const Json* payload) {
  Json out = Json::object();
  if (payload == nullptr || !payload->is_object()) return out;
  const CaselessIndex index(*payload, CaselessFold::lower, CaselessWins::first);
  for (const FenixSensorDefinition& definition : fenix_sensor_definitions()) {
    const std::size_t count = std::min(definition.candidates.size(), FENIX_MAX_RAW_CANDIDATES);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& name = definition.candidates[i];
      if (const Json* value = index.find_exact_first(name); value != nullptr && !out.contains(name)) out[name] = *value;
    }
  }
  return out;
}

namespace fenix_sensor_coverage {

// Fills everything in the snapshot that does not depend on single sensors, and hands the gate back
// through profile_allowed so that the profiles are worked out only once.
FenixCoverageSnapshot snapshot_header(const FenixSensorReadingsArguments& arguments, const std::string& observed_at,
                                      bool& profile_allowed) {
  FenixProfiles profiles = fenix_profiles(arguments);
  profile_allowed = profiles.allowed;
  FenixCoverageSnapshot snapshot;
  snapshot.schema = std::string(FENIX_SENSOR_COVERAGE_SCHEMA);
  snapshot.generated_at_utc = observed_at;
  // Copied here because the same string is moved into effective_profile further down; the copy has
  // to come first.
  snapshot.adapter_profile = profiles.effective;
  snapshot.configured_profile = profile_text(arguments.configured_profile);
  snapshot.detected_profile = std::move(profiles.detected);
  snapshot.effective_profile = std::move(profiles.effective);
  snapshot.session_profile_locked = arguments.session_profile_locked;
  snapshot.manifest = shared_manifest();
  return snapshot;
}

// Files one finished reading into the counters, the name lists and its group. Rows must arrive in
// table order, starting at 0, since a group is opened as soon as the definition's group differs
// from the last one.
void place_reading(FenixCoverageSnapshot& snapshot, std::size_t row, SensorReading reading) {
  const std::vector<FenixSensorDefinition>& definitions = fenix_sensor_definitions();
  const FenixSensorDefinition& definition = definitions[row];
  // The counters and name lists read from the reading, so they come before the move at the end of
  // the function.
  update_counts(snapshot.coverage_summary, definition, reading);
  if (reading.support == "unsupported") snapshot.unsupported.push_back(reading.name);
  // The unknown list also takes "unavailable" readings, though the two have separate counters.
  // With the profile gate closed, every sensor ends up in this list.
  if (reading.support == "unavailable" || reading.support == "unknown") snapshot.unknown.push_back(reading.name);
  if (snapshot.groups.empty() || snapshot.groups.back().group != definition.group) {
    // Rows of a group are contiguous in the table, so the last group is the only candidate.
    snapshot.groups.push_back({definition.group, {}});
    // Counts from the current row to the end of its group: a group opening at row 10 and ending at
    // row 14 stops at end = 15 and reserves 5.
    std::size_t end = row;
    while (end < definitions.size() && definitions[end].group == definition.group) ++end;
    snapshot.groups.back().readings.reserve(end - row);  // readings are large: no regrowth
  }
  snapshot.groups.back().readings.push_back(std::move(reading));
}

}  // namespace fenix_sensor_coverage

// Produces one reading per definition whatever the input. Without a usable packet an empty object
// takes its place: every candidate is then absent, but values from the sample or the diagnostics
// can still be valid.
FenixCoverageSnapshot build_fenix_sensor_readings(const FenixSensorReadingsArguments& arguments) {
  namespace fenix = fenix_sensor_coverage;
  const std::string observed_at = fenix::utc_iso(arguments.observed_epoch);
  const Json empty = Json::object();
  const Json* raw = arguments.payload != nullptr && arguments.payload->is_object() ? arguments.payload : &empty;
  bool profile_allowed = false;
  FenixCoverageSnapshot snapshot = fenix::snapshot_header(arguments, observed_at, profile_allowed);

  // Most candidates miss, and a miss walks every key of a packet of hundreds: one index serves them all.
  const CaselessIndex index(*raw, CaselessFold::lower, CaselessWins::first);
  // The context refers to locals of this function, among them the index and possibly the empty
  // object, so it must not outlive the call.
  const fenix::ReadingContext context{.payload = raw,
                                      .index = &index,
                                      .sample = arguments.sample,
                                      .diagnostics = arguments.diagnostics,
                                      .profile_allowed = profile_allowed,
                                      .adapter_profile = snapshot.adapter_profile,
                                      .observed_at = observed_at};
  const std::vector<FenixSensorDefinition>& definitions = fenix_sensor_definitions();
  // A row adds at most one name to this list, so the table size is an upper bound and the list
  // does not regrow.
  snapshot.unknown.reserve(definitions.size());
  for (std::size_t row = 0; row < definitions.size(); ++row) {
    fenix::place_reading(snapshot, row, fenix::build_reading(definitions[row], context));
  }
  return snapshot;
}

}  // namespace flyvane_v2::core
