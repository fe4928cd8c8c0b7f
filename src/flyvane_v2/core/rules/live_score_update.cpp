// Live-score update extraction, candidate selection, local-rule enrichment and the beacon gate.
#include "flyvane_v2/core/rules/live_score_update.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/rules/live_score_failed_rules.hpp"
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"

namespace flyvane_v2::core::live_score {
namespace {

struct UpdateKeyAliases {
  std::string_view key;
  std::span<const std::string_view> aliases;
};

constexpr std::array<std::string_view, 3> kTotalAliases{"score_total", "live_score_total", "total_score"};
constexpr std::array<std::string_view, 6> kDeltaAliases{"score_delta",  "delta",        "score_change",
                                                        "delta_points", "points_delta", "point_delta"};
constexpr std::array<std::string_view, 7> kCodeAliases{"score_event_code", "event_code",   "code",      "rule_code",
                                                       "violation_code",   "penalty_code", "check_code"};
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

bool update_is_non_violation(const std::optional<std::string>& code) {
  return code && listed(NON_VIOLATION_EVENT_CODES, *code);
}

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

// Every distinct alias once, with the fields it names and its place in each field's list
// ("name" is the last alias of both the rule name and the label). A mapping's keys are looked
// up here one by one, so a mapping is walked once per extraction, however many aliases there
// are, and a 1,000-key payload costs one probe a key.
class ScoreEventAliasTable {
 public:
  struct Use {
    std::uint8_t field;
    std::uint8_t rank;
  };
  struct Alias {
    std::string_view text;
    std::array<Use, 2> uses;
    std::uint8_t use_count;
  };
  struct Match {
    int id;      // -1: no alias
    bool exact;  // the key is the alias byte for byte
  };
  static constexpr std::size_t kMaxAliases = 80;
  static constexpr std::uint32_t kMaxLength = 24;

  ScoreEventAliasTable() {
    for (std::size_t field = 0; field < kScoreEventAliases.size(); ++field) {
      const auto& aliases = kScoreEventAliases[field].aliases;
      for (std::size_t rank = 0; rank < aliases.size(); ++rank) add(aliases[rank], field, rank);
    }
  }

  [[nodiscard]] const Alias& alias(std::size_t id) const { return aliases_[id]; }

  // The alias `key` folds to. An ASCII key folds on its own; any other key is folded first
  // (a KELVIN SIGN lowers to "k"). Most keys are ASCII and of no alias, so the words the
  // probe reads also tell whether a key is ASCII.
  [[nodiscard]] Match find(std::string_view key) const {
    constexpr Match kNone{-1, false};
    if (key.empty()) return kNone;
    // An ASCII first letter folds on its own whatever follows: a key whose first letter starts
    // no alias is no alias, with no further look at it.
    const auto lead = static_cast<unsigned char>(key.front());
    if (lead < 0x80 && ((firsts_ >> ((lead | 0x20U) & 31U)) & 1U) == 0) return kNone;
    const Words words = words_of(key);
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    bool ascii = ((words.head | words.middle | words.tail) & kHighBits) == 0;
    for (std::size_t i = 16; ascii && i + 8 < key.size(); i += 8) {
      std::uint64_t more = 0;
      std::memcpy(&more, key.data() + i, 8);
      ascii = (more & kHighBits) == 0;
    }
    if (!ascii) {
      const std::string folded = text::to_lower(key);
      if (folded.size() > kMaxLength) return kNone;
      return {probe(folded.size(), words_of(folded)).id, false};
    }
    // Length and first letter (ASCII case folded, five bits of it) turn most keys away
    // before the probe.
    if (key.size() > kMaxLength || ((firsts_by_length_[key.size()] >> ((lead | 0x20U) & 31U)) & 1U) == 0) return kNone;
    return probe(key.size(), words);
  }

 private:
  static constexpr std::size_t kSlots = 256;

  // A key of at most 24 bytes as three words: bytes 0-7, 8-15 (keys over 16 bytes) and the
  // last eight; a key under eight bytes is all in `head`, the rest zero.
  struct Words {
    std::uint64_t head = 0;
    std::uint64_t middle = 0;
    std::uint64_t tail = 0;
  };
  static Words words_of(std::string_view key) noexcept {
    Words words;
    const char* p = key.data();
    const std::size_t n = key.size();
    if (n >= 8) {
      std::memcpy(&words.head, p, 8);
      std::memcpy(&words.tail, p + n - 8, 8);
      if (n > 16) std::memcpy(&words.middle, p + 8, 8);
    } else if (n >= 4) {
      // Two overlapping halves: the shared bytes are the same in both.
      std::uint32_t lo = 0;
      std::uint32_t hi = 0;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      words.head = lo | (static_cast<std::uint64_t>(hi) << (8 * (n - 4)));
    } else if (n > 0) {
      const auto byte = [p](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
      words.head = byte(0) | (byte(n / 2) << (8 * (n / 2))) | (byte(n - 1) << (8 * (n - 1)));
    }
    return words;
  }

  // Blind to ASCII case (bit 0x20 set in every byte): the length and the first and last
  // eight bytes, which is where aliases differ.
  static std::size_t slot_of(std::size_t size, const Words& words) noexcept {
    constexpr std::uint64_t kCase = 0x2020202020202020ULL;
    std::uint64_t h = ((words.head | kCase) * 0x9E3779B97F4A7C15ULL) + ((words.tail | kCase) * 0xD6E8FEB86659FD93ULL) + size;
    h ^= h >> 33;
    return static_cast<std::size_t>(h) & (kSlots - 1);
  }

  // The alias a key of `size` bytes equals once ASCII letters are folded. An alias is lower
  // case, so a key byte matches a letter of it when the byte with bit 0x20 set is that
  // letter, and any other byte only as itself.
  [[nodiscard]] Match probe(std::size_t size, const Words& words) const noexcept {
    for (std::size_t i = slot_of(size, words);; i = (i + 1) & (kSlots - 1)) {
      const std::uint8_t entry = slots_[i];
      if (entry == 0) return {-1, false};
      const Form& form = forms_[entry - 1];
      if (form.size != size) continue;
      if ((words.head | form.letters.head) != form.words.head || (words.middle | form.letters.middle) != form.words.middle ||
          (words.tail | form.letters.tail) != form.words.tail) {
        continue;
      }
      const bool exact = words.head == form.words.head && words.middle == form.words.middle && words.tail == form.words.tail;
      return {entry - 1, exact};
    }
  }

  void add(std::string_view text, std::size_t field, std::size_t rank) {
    const Use use{static_cast<std::uint8_t>(field), static_cast<std::uint8_t>(rank)};
    const Match known = probe(text.size(), words_of(text));
    if (known.id >= 0) {
      Alias& entry = aliases_[static_cast<std::size_t>(known.id)];
      entry.uses.at(entry.use_count++) = use;
      return;
    }
    std::string letters(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) letters[i] = text[i] >= 'a' && text[i] <= 'z' ? '\x20' : '\0';
    forms_.at(count_) = Form{text.size(), words_of(text), words_of(letters)};
    aliases_.at(count_) = Alias{text, {use, use}, 1};
    std::size_t i = slot_of(text.size(), words_of(text));
    while (slots_[i] != 0) i = (i + 1) & (kSlots - 1);
    slots_[i] = static_cast<std::uint8_t>(++count_);
    const std::uint32_t first = 1U << ((static_cast<unsigned char>(text.front()) | 0x20U) & 31U);
    firsts_by_length_.at(text.size()) |= first;
    firsts_ |= first;
  }

  // An alias as the probe compares it: its words, and bit 0x20 where it has a letter.
  struct Form {
    std::size_t size = 0;
    Words words;
    Words letters;
  };

  std::array<Alias, kMaxAliases> aliases_{};
  std::array<Form, kMaxAliases> forms_{};
  std::array<std::uint8_t, kSlots> slots_{};
  std::size_t count_ = 0;
  // Bit b of entry n: some alias of n bytes starts with a letter whose low five bits are b.
  std::array<std::uint32_t, kMaxLength + 1> firsts_by_length_{};
  std::uint32_t firsts_ = 0;  // the same bits for aliases of any length
};

const ScoreEventAliasTable& score_event_alias_table() {
  static const ScoreEventAliasTable table;
  return table;
}

// The twelve fields' values in SCORE_EVENT_KEYS order (nullptr for none), pointing into the
// mappings.
using ScoreEventFields = std::array<const Json*, 12>;

// Each field the first non-null value by alias: the mapping order decides before the alias
// order; an alias takes the exact key's value when it is not null, else that of the last key
// that folds as it does (a dict built key by key keeps the later one).
ScoreEventFields score_event_fields(std::span<const Json* const> mappings) {
  const ScoreEventAliasTable& table = score_event_alias_table();
  constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  ScoreEventFields fields{};
  for (const Json* mapping : mappings) {
    if (!mapping->is_object()) continue;
    const auto& object = mapping->get_ref<const Json::object_t&>();
    const auto* members = object.data();
    std::array<std::uint32_t, ScoreEventAliasTable::kMaxAliases> exact;
    std::array<std::uint32_t, ScoreEventAliasTable::kMaxAliases> last;
    std::array<std::uint8_t, ScoreEventAliasTable::kMaxAliases> seen;
    std::size_t seen_count = 0;
    const std::size_t count = object.size();
    for (std::size_t pos = 0; pos < count; ++pos) {
      const std::string& key = members[pos].first;
      const ScoreEventAliasTable::Match found = table.find(key);
      if (found.id < 0) continue;
      const auto id = static_cast<std::size_t>(found.id);
      bool fresh = true;
      for (std::size_t k = 0; k < seen_count && fresh; ++k) fresh = seen[k] != id;
      if (fresh) {
        seen[seen_count++] = static_cast<std::uint8_t>(id);
        exact[id] = kNone;
      }
      last[id] = static_cast<std::uint32_t>(pos);
      if (found.exact) exact[id] = static_cast<std::uint32_t>(pos);
    }
    std::array<std::uint8_t, 12> rank;
    rank.fill(0xFF);
    ScoreEventFields here{};
    for (std::size_t k = 0; k < seen_count; ++k) {
      const std::size_t id = seen[k];
      const Json* value = nullptr;
      if (exact[id] != kNone && !members[exact[id]].second.is_null()) {
        value = &members[exact[id]].second;
      } else if (!members[last[id]].second.is_null()) {
        value = &members[last[id]].second;
      }
      if (value == nullptr) continue;
      const ScoreEventAliasTable::Alias& alias = table.alias(id);
      for (std::size_t u = 0; u < alias.use_count; ++u) {
        const ScoreEventAliasTable::Use use = alias.uses[u];
        if (fields[use.field] == nullptr && use.rank < rank[use.field]) {
          rank[use.field] = use.rank;
          here[use.field] = value;
        }
      }
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (fields[f] == nullptr) fields[f] = here[f];
    }
  }
  return fields;
}

const Json& field_value(const ScoreEventFields& fields, std::size_t field) {
  return fields[field] != nullptr ? *fields[field] : json_null();
}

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

Json fields_as_update(const ScoreEventFields& fields) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  for (std::size_t f = 0; f < fields.size(); ++f) members.append_new(SCORE_EVENT_KEYS[f], Json(field_value(fields, f)));
  return out;
}

std::optional<std::string> fields_code(const ScoreEventFields& fields) {
  return coerce_score_event_code(field_value(fields, kCodeField), field_value(fields, kRuleNameField),
                                 field_value(fields, kPhaseField));
}

}  // namespace

Json extract_score_event_from_mappings(std::span<const Json* const> mappings) {
  return fields_as_update(score_event_fields(mappings));
}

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
    if (!delta) delta = update_first_present_float(*candidate, {"delta", "score_change", "delta_points", "points_delta"});
    const Json& passed = update_field(*candidate, "passed");
    if (passed.is_boolean() && passed.get<bool>() && !points && !delta) continue;
    const Json& rule_name = field_value(extracted, kRuleNameField);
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
    if (!pyjson::truthy(passed)) rank += 1;
    if (update_seq && seq && *update_seq == *seq) rank += 16;
    if (update_ts && std::abs(ts - *update_ts) <= 1.0) rank += 8;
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

Json extract_live_score_update_from_payload(const Json* payload) {
  if (payload == nullptr || !payload->is_object()) return Json::object();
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
    const std::optional<std::string> root_code = update_code(update);
    const std::optional<std::string> selected_code = fields_code(selected_fields);
    const bool preferred = selected_code && !update_is_non_violation(selected_code) && (!root_code || update_is_non_violation(root_code));
    if (preferred) update["score_event_code"] = *selected_code;
    // Every field but the total, which an entry never gives the root event.
    for (std::size_t f = kDeltaField; f < selected_fields.size(); ++f) {
      if (selected_fields[f] == nullptr) continue;
      Json& target = update.find(SCORE_EVENT_KEYS[f]).value();
      if (preferred || target.is_null()) target = *selected_fields[f];
    }
  }
  const std::optional<std::string> code = update_code(update);
  update["score_event_code"] = to_json_value(code);
  const bool observed_or_expected =
      text_of(update_field(update, "score_event_observed")) || text_of(update_field(update, "score_event_expected"));
  if (code) {
    const ScoreEventDefault* defaults = score_event_default(*code);
    const std::string_view default_label = defaults != nullptr ? defaults->label : std::string_view();
    const std::string_view default_reason = defaults != nullptr ? defaults->reason : std::string_view();
    const Json& label = update_field(update, "score_event_label");
    if (!text_of(label) || is_generic_taxi_light_label(label)) {
      update["score_event_label"] = default_label.empty() ? code_as_label(*code) : std::string(default_label);
    }
    if (!text_of(update_field(update, "score_event_reason")) && !default_reason.empty() && !observed_or_expected) {
      update["score_event_reason"] = std::string(default_reason);
    }
  }
  if (!text_of(update_field(update, "score_event_reason")) && observed_or_expected) {
    update["score_event_reason"] = text_of(update_field(update, "score_event_observed")).value_or("?") + " vs " +
                                   text_of(update_field(update, "score_event_expected")).value_or("?");
  }
  update.erase("score_event_rule_name");
  for (std::string_view key : kPayloadTextKeys) {
    const auto it = update.find(key);
    if (it != update.end()) bound_payload_text(*it);
  }
  return update;
}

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
  for (const Json& mapping : mappings) candidates.push_back(&mapping);
  const Json* selected = select_score_event_candidate(update, candidates);
  if (selected == nullptr) return update;

  const std::optional<double> delta = safe_float(update_field(update, "score_delta"));
  const std::optional<std::string> code = update_code(update);
  const bool has_label = text_of(update_field(update, "score_event_label")).has_value();
  const bool has_reason = text_of(update_field(update, "score_event_reason")).has_value();
  const bool concrete = (delta && std::abs(*delta) >= NEAR_ZERO) || (code && !update_is_non_violation(code)) || has_label ||
                        has_reason;
  const Json* one[] = {selected};
  const Json selected_update = extract_score_event_from_mappings(one);
  const std::optional<std::string> selected_code = update_code(selected_update);
  Json enriched = update;
  if (!concrete) {
    if (selected_code) enriched["score_event_code"] = *selected_code;
    for (std::string_view key : kEnrichedKeys) {
      const Json& value = update_field(selected_update, key);
      if (!value.is_null()) enriched[std::string(key)] = value;
    }
    return enriched;
  }
  const bool needs_enrichment = !delta || *delta < 0.0 || !code || update_is_non_violation(code) || !has_reason;
  if (!needs_enrichment) return enriched;
  if (selected_code && (!code || update_is_non_violation(code))) enriched["score_event_code"] = *selected_code;
  for (std::size_t i = 0; i < kEnrichedKeys.size(); ++i) {
    const Json& value = update_field(selected_update, kEnrichedKeys[i]);
    if (value.is_null()) continue;
    Json& target = enriched[std::string(kEnrichedKeys[i])];
    if (target.is_null() || i < kDescriptiveEnrichedKeys) target = value;
  }
  return enriched;
}

bool penalty_allowed(const RuleResult& result) {
  if (!result.trigger_evidence || !result.trigger_evidence->is_object()) return false;
  const Json& decision = member_or_null(*result.trigger_evidence, "gate_decision");
  const Json& allowed = member_or_null(decision, "penalty_allowed");
  return allowed.is_boolean() && allowed.get<bool>();
}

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
  const bool lowers = (delta && *delta < 0.0) || (total && current_total && *total < *current_total);
  if (local_limitation && lowers && code == BEACON_EVIDENCE_INSUFFICIENT_CODE) return Json::object();
  if (!code || !listed(BEACON_VIOLATION_CODES, *code)) return update;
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
  for (const RuleResultPtr& result : failed_rule_history) {
    if (result && confirms(*result)) return update;
  }
  return Json::object();
}

}  // namespace flyvane_v2::core::live_score
