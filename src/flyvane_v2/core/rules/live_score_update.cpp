// Live-score update extraction, candidate selection, local-rule enrichment and the beacon gate.
#include "flyvane_v2/core/rules/live_score_update.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/rules/live_score_failed_rules.hpp"
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"

namespace flyvane_v2::core::live_score {
namespace {

// One score field and the names a payload may give it, the preferred name first. The span points
// at the constant arrays below, which live as long as the program.
struct UpdateKeyAliases {
  std::string_view key;
  std::span<const std::string_view> aliases;
};

constexpr std::array<std::string_view, 3> kTotalAliases{"score_total", "live_score_total", "total_score"};
constexpr std::array<std::string_view, 6> kDeltaAliases{"score_delta",  "delta",        "score_change",
                                                        "delta_points", "points_delta", "point_delta"};
constexpr std::array<std::string_view, 7> kCodeAliases{"score_event_code", "event_code",   "code",      "rule_code",
                                                       "violation_code",   "penalty_code", "check_code"};
// Unlike the other lists, this one does not hold its field's own key, so a mapping carrying just
// score_event_rule_name yields no rule name.
constexpr std::array<std::string_view, 4> kRuleNameAliases{"rule_name", "rule", "check", "name"};
constexpr std::array<std::string_view, 10> kLabelAliases{
    "score_event_label", "event_label",   "label",       "rule_label",  "violation_label",
    "penalty_label",     "title",         "event_title", "check_label", "name"};
constexpr std::array<std::string_view, 10> kReasonAliases{
    "score_event_reason", "event_reason",   "reason",  "explanation", "trigger",
    "violation_reason",   "penalty_reason", "details", "message",     "description"};
constexpr std::array<std::string_view, 4> kPhaseAliases{"score_event_phase", "event_phase", "phase", "flight_phase"};
constexpr std::array<std::string_view, 5> kObservedAliases{"score_event_observed", "event_observed", "observed",
                                                           "actual", "actual_value"};
constexpr std::array<std::string_view, 5> kExpectedAliases{"score_event_expected", "event_expected", "expected",
                                                           "required", "required_value"};
constexpr std::array<std::string_view, 4> kValueAliases{"score_event_value", "event_value", "value", "metric_value"};
constexpr std::array<std::string_view, 6> kTsAliases{"score_event_ts", "event_ts", "ts", "ts_sec", "timestamp", "time"};
constexpr std::array<std::string_view, 5> kSeqAliases{"score_event_seq", "event_seq", "seq", "index", "order"};

// A row's position is the field's index everywhere below: kTotalField to kSeqField and
// SCORE_EVENT_KEYS follow the same order, so a row moved or inserted here has to be matched there.
const std::array<UpdateKeyAliases, 12> kScoreEventAliases{{
    {"score_total", kTotalAliases},
    {"score_delta", kDeltaAliases},
    {"score_event_code", kCodeAliases},
    {"score_event_rule_name", kRuleNameAliases},
    {"score_event_label", kLabelAliases},
    {"score_event_reason", kReasonAliases},
    {"score_event_phase", kPhaseAliases},
    {"score_event_observed", kObservedAliases},
    {"score_event_expected", kExpectedAliases},
    {"score_event_value", kValueAliases},
    {"score_event_ts", kTsAliases},
    {"score_event_seq", kSeqAliases},
}};

// The nested containers of a payload whose score fields count as the root event's.
constexpr std::array<std::string_view, 11> kNestedContainerKeys{
    "payload", "metadata", "score_event", "live_score", "scoring_event", "scoring",
    "event",   "rule_result", "rule",  "violation",  "rule_summary"};

// Neither the total nor the delta is listed, so a local rule can describe an update but not change
// its score. The order matters: the first kDescriptiveEnrichedKeys entries, label to expected, are
// treated differently from value, time and sequence.
constexpr std::array<std::string_view, 8> kEnrichedKeys{"score_event_label",    "score_event_reason",
                                                        "score_event_phase",    "score_event_observed",
                                                        "score_event_expected", "score_event_value",
                                                        "score_event_ts",       "score_event_seq"};
constexpr std::size_t kDescriptiveEnrichedKeys = 5;

// Texts a payload names an event with; bounded once the update is complete.
constexpr std::array<std::string_view, 6> kPayloadTextKeys{"score_event_code",     "score_event_label",
                                                           "score_event_reason",   "score_event_phase",
                                                           "score_event_observed", "score_event_expected"};

const Json& update_field(const Json& update, std::string_view key) { return member_or_null(update, key); }

// False for an absent code, which is why callers test for a missing code separately.
bool update_is_non_violation(const std::optional<std::string>& code) {
  return code && listed(NON_VIOLATION_EVENT_CODES, *code);
}

// Works from code, rule name and phase together, so the result can change when any of the three is
// filled in; the payload extraction calls it again after merging an entry.
std::optional<std::string> update_code(const Json& update) {
  return coerce_score_event_code(update_field(update, "score_event_code"), update_field(update, "score_event_rule_name"),
                                 update_field(update, "score_event_phase"));
}

// The first key of `keys` the mapping has decides, even when its value is null.
std::optional<double> update_first_present_float(const Json& mapping, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const auto it = mapping.find(key);
    if (it != mapping.end()) return safe_float(*it);
  }
  return std::nullopt;
}

}  // namespace

namespace {

// A field an alias names, and the alias's place in that field's list ("name" is the last
// alias of both the rule name and the label).
struct AliasUse {
  std::size_t field;
  std::size_t rank;
};

// Every distinct alias once, with the fields it names.
const std::unordered_map<std::string_view, std::vector<AliasUse>>& score_event_alias_uses() {
  // Built once, on first use. The keys are views of string literals, so they stay valid for the
  // whole run.
  static const auto uses = [] {
    std::unordered_map<std::string_view, std::vector<AliasUse>> table;
    for (std::size_t field = 0; field < kScoreEventAliases.size(); ++field) {
      const auto& aliases = kScoreEventAliases[field].aliases;
      // An alias may serve two fields: "name" gets field 3 with rank 3 (rule name) and field 4
      // with rank 9 (label).
      for (std::size_t rank = 0; rank < aliases.size(); ++rank) table[aliases[rank]].push_back({field, rank});
    }
    return table;
  }();
  return uses;
}

// The twelve fields' values in SCORE_EVENT_KEYS order (nullptr for none), pointing into the
// mappings.
using ScoreEventFields = std::array<const Json*, 12>;

// Each field the first non-null value by alias: the mapping order decides before the alias
// order; an alias takes the exact key's value when it is not null, else that of the last key
// that folds as it does (a dict built key by key keeps the later one). Keys fold as str.lower
// folds them (a KELVIN SIGN lowers to "k").
ScoreEventFields score_event_fields(std::span<const Json* const> mappings) {
  const auto& alias_uses = score_event_alias_uses();
  struct Found {
    const Json* exact = nullptr;
    const Json* last = nullptr;
  };
  ScoreEventFields fields{};
  for (const Json* mapping : mappings) {
    if (!mapping->is_object()) continue;
    // Walked once, however many aliases there are: a 1,000-key payload costs one look-up a key.
    std::unordered_map<std::string_view, Found> found;
    for (const auto& [key, value] : mapping->get_ref<const Json::object_t&>()) {
      const std::string folded = text::to_lower(key);
      const auto alias = alias_uses.find(folded);
      if (alias == alias_uses.end()) continue;
      // Keyed by the table's own text and not by `folded`, which is destroyed at the end of this
      // round.
      Found& entry = found[alias->first];
      entry.last = &value;
      if (key == alias->first) entry.exact = &value;
    }
    std::array<std::size_t, 12> rank;
    // The largest value means no alias found yet, so any real rank is lower. Ranks start afresh
    // for each mapping, as they order aliases within one mapping only.
    rank.fill(static_cast<std::size_t>(-1));
    ScoreEventFields here{};
    for (const auto& [alias, entry] : found) {
      // With "delta" null and a later "Delta" of 5, the exact value is null and the last one is 5,
      // so 5 is used. If both are null the alias counts as absent and a lower-ranked alias can
      // supply the field.
      const Json* value = entry.exact != nullptr && !entry.exact->is_null() ? entry.exact
                          : !entry.last->is_null()                          ? entry.last
                                                                            : nullptr;
      if (value == nullptr) continue;
      for (const AliasUse& use : alias_uses.at(alias)) {
        // A field filled by an earlier mapping is closed. Within this mapping the lowest rank
        // wins, and as an alias has one rank per field, the unordered walk of `found` does not
        // affect the result.
        if (fields[use.field] == nullptr && use.rank < rank[use.field]) {
          rank[use.field] = use.rank;
          here[use.field] = value;
        }
      }
    }
    // Merged after the whole mapping is read. Writing straight into `fields` would let whichever
    // alias came up first shut out a better-ranked one of the same mapping.
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (fields[f] == nullptr) fields[f] = here[f];
    }
  }
  return fields;
}

// Gives a null value for a field not found, so callers need no pointer check.
const Json& field_value(const ScoreEventFields& fields, std::size_t field) {
  return fields[field] != nullptr ? *fields[field] : json_null();
}

// Indices into ScoreEventFields. Index 9, score_event_value, has no constant because it is handled
// only in loops over the fields.
constexpr std::size_t kTotalField = 0;
constexpr std::size_t kDeltaField = 1;
constexpr std::size_t kCodeField = 2;
constexpr std::size_t kRuleNameField = 3;
constexpr std::size_t kLabelField = 4;
constexpr std::size_t kReasonField = 5;
constexpr std::size_t kPhaseField = 6;
constexpr std::size_t kObservedField = 7;
constexpr std::size_t kExpectedField = 8;
constexpr std::size_t kTsField = 10;
constexpr std::size_t kSeqField = 11;

// Writes every field, null when it was not found. The payload extraction relies on this when it
// looks up a key and uses the result unchecked.
Json fields_as_update(const ScoreEventFields& fields) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  for (std::size_t f = 0; f < fields.size(); ++f) members.append_new(SCORE_EVENT_KEYS[f], Json(field_value(fields, f)));
  return out;
}

// The same derivation as update_code, read from the field pointers without building an update
// first.
std::optional<std::string> fields_code(const ScoreEventFields& fields) {
  return coerce_score_event_code(field_value(fields, kCodeField), field_value(fields, kRuleNameField),
                                 field_value(fields, kPhaseField));
}

}  // namespace

// The order of `mappings` is the order of precedence: a later one fills just the fields that the
// earlier ones left null. The values are copied, so the update does not depend on the mappings
// afterwards.
Json extract_score_event_from_mappings(std::span<const Json* const> mappings) {
  return fields_as_update(score_event_fields(mappings));
}

// The pointers lead into the mappings, which must outlive the result. Rows keep the order of
// mapping, then key, then array position, and the selection settles full ties by it.
std::vector<const Json*> collect_score_event_candidates(std::span<const Json* const> mappings) {
  std::vector<const Json*> out;
  for (const Json* mapping : mappings) {
    if (!mapping->is_object()) continue;
    for (std::string_view key : SCORE_EVENT_ARRAY_KEYS) {
      const auto it = mapping->find(key);
      if (it == mapping->end()) continue;
      if (it->is_object()) {
        out.push_back(&*it);
      } else if (it->is_array()) {
        for (const Json& element : *it) {
          if (element.is_object()) out.push_back(&element);
        }
      }
    }
  }
  return out;
}

// Ranks each row by how well it describes an event and how closely it matches the update, and
// returns the best or null when no row qualifies. Matching sequence and time give 16 + 8 = 24,
// which outweighs a full description of 8 + 4 + 4 + 2 = 18.
const Json* select_score_event_candidate(const Json& update, std::span<const Json* const> candidates) {
  const std::optional<std::int64_t> update_seq = safe_int(update_field(update, "score_event_seq"));
  const std::optional<double> update_ts = safe_float(update_field(update, "score_event_ts"));
  const Json* best = nullptr;
  int best_rank = 0;
  std::int64_t best_seq = 0;
  double best_ts = 0.0;
  for (const Json* candidate : candidates) {
    const Json* one[] = {candidate};
    const ScoreEventFields extracted = score_event_fields(one);
    const std::optional<double> points = update_first_present_float(*candidate, {"points", "penalty_points", "bonus_points"});
    std::optional<double> delta = safe_float(field_value(extracted, kDeltaField));
    // Reached when the preferred alias holds something that is not a number: with score_delta
    // "n/a" and delta -5, the alias order picks "n/a", and this look-up still finds -5.
    if (!delta) delta = update_first_present_float(*candidate, {"delta", "score_change", "delta_points", "points_delta"});
    const Json& passed = update_field(*candidate, "passed");
    // A passed rule that carries neither points nor a delta is no score event. A value of 0 still
    // counts as carried, and `passed` has to be a real boolean true for the row to be skipped.
    if (passed.is_boolean() && passed.get<bool>() && !points && !delta) continue;
    const Json& rule_name = field_value(extracted, kRuleNameField);
    // A rule name earns the code's points only if it resolves to a known code.
    const bool code = has_text(field_value(extracted, kCodeField)) ||
                      (has_text(rule_name) && resolve_rule_name_score_event_code(rule_name, Json()));
    const std::optional<std::int64_t> seq = safe_int(field_value(extracted, kSeqField));
    const double ts = safe_float(field_value(extracted, kTsField)).value_or(0.0);
    int rank = 0;
    if (code) rank += 8;
    if (has_text(field_value(extracted, kLabelField))) rank += 4;
    if (has_text(field_value(extracted, kReasonField))) rank += 4;
    if (has_text(field_value(extracted, kObservedField)) || has_text(field_value(extracted, kExpectedField))) {
      rank += 2;
    }
    // An absent or null `passed` also earns this point; it just ranks explicit passes lower.
    if (!pyjson::truthy(passed)) rank += 1;
    if (update_seq && seq && *update_seq == *seq) rank += 16;
    // The tolerance is one second either way, inclusive: 100.0 matches 101.0 but not 101.5.
    if (update_ts && std::abs(ts - *update_ts) <= 1.0) rank += 8;
    // A row without a sequence sorts below one numbered 0.
    const std::int64_t seq_key = seq.value_or(-1);
    // Highest first, and of equal rows the earliest: a later row must be strictly greater.
    const bool better = best == nullptr || rank > best_rank || (rank == best_rank && seq_key > best_seq) ||
                        (rank == best_rank && seq_key == best_seq && ts > best_ts);
    if (better) {
      best = candidate;
      best_rank = rank;
      best_seq = seq_key;
      best_ts = ts;
    }
  }
  return best;
}

// Reads the fields from the payload and its nested containers, merges in the best event row,
// settles the code, and then derives a label and reason where they are missing. A payload that is
// null or no object gives an empty object, without the null fields of a normal update.
Json extract_live_score_update_from_payload(const Json* payload) {
  if (payload == nullptr || !payload->is_object()) return Json::object();
  // The payload comes first so that its own fields win over nested ones; the containers follow in
  // the order of kNestedContainerKeys, each directly before its own metadata.
  std::vector<const Json*> containers{payload};
  for (std::string_view key : kNestedContainerKeys) {
    const auto it = payload->find(key);
    if (it == payload->end() || !it->is_object()) continue;
    containers.push_back(&*it);
    const auto metadata = it->find("metadata");
    if (metadata != it->end() && metadata->is_object()) containers.push_back(&*metadata);
  }
  Json update = extract_score_event_from_mappings(containers);
  const std::vector<const Json*> candidates = collect_score_event_candidates(containers);
  if (const Json* selected = select_score_event_candidate(update, candidates)) {
    const Json* one[] = {selected};
    const ScoreEventFields selected_fields = score_event_fields(one);
    // Taken before the merge below, which may overwrite the code, rule name and phase it is
    // derived from.
    const std::optional<std::string> root_code = update_code(update);
    const std::optional<std::string> selected_code = fields_code(selected_fields);
    // The row takes over when it names a violation and the root names none, or just a
    // non-violation event.
    const bool preferred = selected_code && !update_is_non_violation(selected_code) && (!root_code || update_is_non_violation(root_code));
    // Matters for a row that names its rule without a code field. If it has one, the loop below
    // writes that raw value here instead, and the later update_code call derives the code from it
    // again.
    if (preferred) update["score_event_code"] = *selected_code;
    // Every field but the total, which an entry never gives the root event.
    for (std::size_t f = kDeltaField; f < selected_fields.size(); ++f) {
      if (selected_fields[f] == nullptr) continue;
      Json& target = update.find(SCORE_EVENT_KEYS[f]).value();
      // A preferred row replaces what the root said, so the root's texts do not describe the row's
      // violation; fields the row lacks keep the root's value. Otherwise the row just fills gaps.
      if (preferred || target.is_null()) target = *selected_fields[f];
    }
  }
  const std::optional<std::string> code = update_code(update);
  // Stores the settled code in place of the raw one, or null when none could be derived.
  update["score_event_code"] = to_json_value(code);
  const bool observed_or_expected =
      text_of(update_field(update, "score_event_observed")) || text_of(update_field(update, "score_event_expected"));
  if (code) {
    const ScoreEventDefault* defaults = score_event_default(*code);
    const std::string_view default_label = defaults != nullptr ? defaults->label : std::string_view();
    const std::string_view default_reason = defaults != nullptr ? defaults->reason : std::string_view();
    const Json& label = update_field(update, "score_event_label");
    // A generic taxi light label is treated like a missing one, since the code can name the event
    // more exactly.
    if (!text_of(label) || is_generic_taxi_light_label(label)) {
      update["score_event_label"] = default_label.empty() ? code_as_label(*code) : std::string(default_label);
    }
    // The default reason is held back when there is an observed or expected text, because the step
    // below then builds a more specific one.
    if (!text_of(update_field(update, "score_event_reason")) && !default_reason.empty() && !observed_or_expected) {
      update["score_event_reason"] = std::string(default_reason);
    }
  }
  // Also applies without a code. Observed "OFF" with no expected text gives "OFF vs ?".
  if (!text_of(update_field(update, "score_event_reason")) && observed_or_expected) {
    update["score_event_reason"] = text_of(update_field(update, "score_event_observed")).value_or("?") + " vs " +
                                   text_of(update_field(update, "score_event_expected")).value_or("?");
  }
  // The rule name has served its purpose in update_code above and is not part of the finished
  // update, so this must stay after the last of those calls.
  update.erase("score_event_rule_name");
  for (std::string_view key : kPayloadTextKeys) {
    // Done last so that texts put together above are bounded as well.
    const auto it = update.find(key);
    if (it != update.end()) bound_payload_text(*it);
  }
  return update;
}

// Lets the local rule result that best matches the update supply its description. Without results,
// or when none qualifies, the update comes back unchanged.
Json enrich_score_update_with_local_rules(const Json& update, const std::vector<RuleResult>* local_rule_results) {
  if (local_rule_results == nullptr || local_rule_results->empty()) return update;
  const std::optional<std::int64_t> fallback_seq = safe_int(update_field(update, "score_event_seq"));
  const std::optional<double> fallback_ts = safe_float(update_field(update, "score_event_ts"));
  std::vector<Json> mappings;
  mappings.reserve(local_rule_results->size());
  for (const RuleResult& result : *local_rule_results) {
    mappings.push_back(rule_result_to_mapping(result, fallback_seq, fallback_ts));
  }
  std::vector<const Json*> candidates;
  candidates.reserve(mappings.size());
  // The pointers are taken once `mappings` is complete, so no later push can move what they point
  // at. `selected` leads into it too and is valid only inside this function.
  for (const Json& mapping : mappings) candidates.push_back(&mapping);
  const Json* selected = select_score_event_candidate(update, candidates);
  if (selected == nullptr) return update;

  const std::optional<double> delta = safe_float(update_field(update, "score_delta"));
  const std::optional<std::string> code = update_code(update);
  const bool has_label = text_of(update_field(update, "score_event_label")).has_value();
  const bool has_reason = text_of(update_field(update, "score_event_reason")).has_value();
  // Concrete means the update already tells something: a delta of at least NEAR_ZERO in size, a
  // violation code, a label or a reason.
  const bool concrete = (delta && std::abs(*delta) >= NEAR_ZERO) || (code && !update_is_non_violation(code)) || has_label ||
                        has_reason;
  const Json* one[] = {selected};
  const Json selected_update = extract_score_event_from_mappings(one);
  const std::optional<std::string> selected_code = update_code(selected_update);
  Json enriched = update;
  // With nothing of its own to keep, the update takes every listed value the rule offers,
  // including time and sequence. Null values are skipped so that they erase nothing.
  if (!concrete) {
    if (selected_code) enriched["score_event_code"] = *selected_code;
    for (std::string_view key : kEnrichedKeys) {
      const Json& value = update_field(selected_update, key);
      if (!value.is_null()) enriched[std::string(key)] = value;
    }
    return enriched;
  }
  // A concrete update is left alone only if it has a delta of zero or more, a code that is not a
  // non-violation one, and a reason. Any negative delta is enriched, even with a reason of its
  // own.
  const bool needs_enrichment = !delta || *delta < 0.0 || !code || update_is_non_violation(code) || !has_reason;
  if (!needs_enrichment) return enriched;
  // A violation code already in the update is kept; the local rule's code fills in for a missing
  // or non-violation one.
  if (selected_code && (!code || update_is_non_violation(code))) enriched["score_event_code"] = *selected_code;
  for (std::size_t i = 0; i < kEnrichedKeys.size(); ++i) {
    const Json& value = update_field(selected_update, kEnrichedKeys[i]);
    if (value.is_null()) continue;
    Json& target = enriched[std::string(kEnrichedKeys[i])];
    // Label, reason, phase, observed and expected (indices 0 to 4) take the local rule's text even
    // over an existing one. Value, time and sequence (5 to 7) are filled only when null, so the
    // update keeps its own place in time.
    if (target.is_null() || i < kDescriptiveEnrichedKeys) target = value;
  }
  return enriched;
}

// Strict by design of its checks: missing evidence, a missing decision, or a flag such as 1 or
// "true" that is not a boolean all count as not allowed. The failed-rule history uses the same
// test to decide whether a shutdown failure may be withdrawn.
bool penalty_allowed(const RuleResult& result) {
  if (!result.trigger_evidence || !result.trigger_evidence->is_object()) return false;
  const Json& decision = member_or_null(*result.trigger_evidence, "gate_decision");
  const Json& allowed = member_or_null(decision, "penalty_allowed");
  return allowed.is_boolean() && allowed.get<bool>();
}

// Returns the update untouched or an empty object, never a trimmed one: a withheld update loses
// its total along with its delta.
Json gate_beacon_live_score_update(const Json& update, const std::vector<RuleResult>* local_rule_results,
                                   FailedRuleView failed_rule_history, std::optional<double> current_total) {
  const std::optional<std::string> code = update_code(update);
  bool local_limitation = false;
  if (local_rule_results != nullptr) {
    for (const RuleResult& result : *local_rule_results) {
      if (result.limitation_code == BEACON_LIMITATION_CODE) local_limitation = true;
    }
  }
  const std::optional<double> delta = safe_float(update_field(update, "score_delta"));
  const std::optional<double> total = safe_float(update_field(update, "score_total"));
  // A drop shows as a negative delta or as a total below the current one, so an update with a
  // total of 90 and no delta still counts when the current total is 95. An equal total does not.
  const bool lowers = (delta && *delta < 0.0) || (total && current_total && *total < *current_total);
  // An update saying the beacon evidence was insufficient must not cost points while a local
  // result reports that limitation. This has to precede the next test, which passes on every code
  // outside the beacon violations.
  if (local_limitation && lowers && code == BEACON_EVIDENCE_INSUFFICIENT_CODE) return Json::object();
  if (!code || !listed(BEACON_VIOLATION_CODES, *code)) return update;
  // A result confirms the update when it failed, has the same code apart from case, and its gate
  // decision allowed the penalty. `code` is dereferenced here, which the test above makes valid.
  const auto confirms = [&code](const RuleResult& result) {
    if (result.passed) return false;
    const std::optional<std::string> rule_code = text_of(result.rule_code);
    return rule_code && text::to_upper(*rule_code) == *code && penalty_allowed(result);
  };
  if (local_rule_results != nullptr) {
    for (const RuleResult& result : *local_rule_results) {
      if (confirms(result)) return update;
    }
  }
  // An earlier failure confirms as well, so a penalty that arrives after the latest evaluation has
  // moved on still passes. This depends on the history keeping a beacon rule's first failure with
  // its decision.
  for (const RuleResultPtr& result : failed_rule_history) {
    if (result && confirms(*result)) return update;
  }
  // No local result backs the beacon penalty, so the whole update is withheld.
  return Json::object();
}

}  // namespace flyvane_v2::core::live_score
