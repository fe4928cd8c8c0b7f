// The live score history, visible SOP event rows, the visible list, the score panel texts
// and the SOP dispatch line.
#include "flyvane_v2/core/rules/live_score_visible.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>
#include <unordered_map>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"

namespace flyvane_v2::core::live_score {
namespace {

// Absent keys and nulls read alike through this reference, so callers test is_null() once and need
// no separate check for a missing key.
const Json& row_at(const Json& mapping, std::string_view key) { return member_or_null(mapping, key); }

// The first of the mapping's values under `keys` that has text.
std::optional<std::string> row_first_text(const Json& mapping, std::initializer_list<std::string_view> keys) {
  // The order of the keys is their priority: a value without text does not stop the search, it
  // lets the next key answer.
  for (std::string_view key : keys) {
    if (std::optional<std::string> found = text_of(row_at(mapping, key))) return found;
  }
  return std::nullopt;
}

// Trimming and lowering let labels and reasons be compared with each other and with the word lists
// whatever their case or padding. An absent value becomes empty text, which row_meaningful takes
// as "none".
std::string row_folded(const std::optional<std::string>& value) {
  return value ? text::to_lower(text::strip(*value)) : std::string();
}

// The argument must already be folded by row_folded, since the lookup does no folding of its own.
bool row_generic_label(const std::string& folded_text) { return listed(GENERIC_VISIBLE_EVENT_LABELS, folded_text); }

// Steps shared by both meaningful tests once label, reason and the zero test are known.
bool row_meaningful(const std::string& label, const std::string& reason, bool zero) {
  // With points, a label or a reason alone is enough. Without points the reason must add
  // something: label "gear late" with reason "gear late" fails at delta 0 but passes at delta -2.
  if (label.empty() && reason.empty()) return false;
  if (!zero) return true;
  return !(row_generic_label(label) || reason.empty() || row_generic_label(reason) || reason == label);
}

// What the history stores of an update. score_event_rule_name is not among the keys, so a
// remembered event is later converted from its code and phase alone.
constexpr std::array<std::string_view, 11> kHistoryEventKeys{
    "score_total",        "score_delta",        "score_event_code",     "score_event_label",
    "score_event_reason", "score_event_phase",  "score_event_observed", "score_event_expected",
    "score_event_value",  "score_event_ts",     "score_event_seq"};

// Nulls in the newer event do not erase what the entry knows: an entry with phase "landing" keeps
// it when the next event has a null phase. Keys with a value are overwritten.
Json row_merged_copy(const Json& entry, const Json& event) {
  Json merged = entry;
  for (const auto& [key, value] : event.items()) {
    if (!value.is_null()) merged[key] = value;
  }
  return merged;
}

// The dereference below relies on near_zero being true for an absent number, so a missing delta
// has sign 0, the same as a zero delta.
int row_sign_of(std::optional<double> delta) {
  if (near_zero(delta)) return 0;
  return *delta > 0.0 ? 1 : -1;
}

// Fields where the longer text wins in a merge. Code, rule_code and fields not named here or in
// the rank step stay as the first row of the key had them.
constexpr std::array<std::string_view, 7> kMergedRowTextFields{"title",    "rule_label", "details", "explanation",
                                                           "phase",    "observed",   "expected"};

// Four fixed decimals give equal points one spelling in a key: 2 and 2.00001 both become "2.0000".
// Missing points count as 0.
std::string row_points_key_text(const Json& row) { return pyfloat::format_fixed(safe_float(row_at(row, "points")).value_or(0.0), 4); }

// The key rows merge by: the code (and, for score events, the sign of the points), or
// without a code the title, details, phase and points.
std::string visible_row_key(const Json& row, bool materialized) {
  // The \x1f separators keep neighbouring fields apart, so title "ab" with details "c" does not
  // meet title "a" with details "bc". The "row" and "code" prefixes keep the two kinds of key from
  // colliding.
  const std::optional<std::string> code = row_first_text(row, {"code", "rule_code"});
  if (!code) {
    return "row\x1f" + row_first_text(row, {"title"}).value_or("") + "\x1f" + row_first_text(row, {"details"}).value_or("") +
           "\x1f" + row_first_text(row, {"phase"}).value_or("") + "\x1f" + row_points_key_text(row);
  }
  std::string key = "code\x1f" + *code;
  // Score-event rows of one code stay apart by sign, so a loss of 2 and a gain of 2 are two rows.
  // Materialized rows drop the sign and one code gives one row.
  if (!materialized) {
    const double points = safe_float(row_at(row, "points")).value_or(0.0);
    key += points > 0.0 ? "\x1fpos" : points < 0.0 ? "\x1fneg" : "\x1fzero";
  }
  return key;
}

// Time, sequence (0 counts as none) and code: the order of the merged list.
void visible_row_order(const Json& row, VisibleRowFacts& facts) {
  // A row without a time sorts as time 0, ahead of rows with a positive time.
  facts.ts = safe_float(row_at(row, "ts_sec")).value_or(0.0);
  facts.seq = safe_int(row_at(row, "score_event_seq")).value_or(-1);
  // Folding 0 into -1 makes a row with sequence 0 and a row with none tie here, so the code
  // decides between them.
  if (facts.seq == 0) facts.seq = -1;
  facts.code = row_first_text(row, {"code", "rule_code"}).value_or("");
}

// One row to merge, meaningful; `facts` (its materialized key and order) when worked out before.
struct MergeItem {
  // Not owned: the row must outlive the merge, which reads it again when it copies the result.
  const Json* row;
  // Null means the key and order have to be worked out during the merge.
  const VisibleRowFacts* facts;
};

// Rows merged by key: the longer text of each field, and the time, sequence and points of the
// higher-ranked row (sequence first, then time; equal ranks favour the later row). A row is
// copied only when another merges into it or it is in the result.
std::vector<Json> merge_visible_items(std::span<const MergeItem> items, bool materialized, std::size_t limit) {
  // Rows are first grouped by key in order of arrival, then sorted, then cut to the newest
  // `limit`. The cut comes last so that a row merged from an old and a new one is judged by its
  // final time.
  struct Merged {
    const Json* row;
    std::optional<Json> combined;  // the row's copy once another row merged into it
    // Describes `row` as it was stored, so it no longer holds once `combined` is set.
    const VisibleRowFacts* facts;
    [[nodiscard]] const Json& current() const { return combined ? *combined : *row; }
  };
  std::vector<Merged> rows;
  rows.reserve(items.size());
  std::vector<std::string> keys;  // the keys worked out here, which `positions` views
  // At most one key is added per item, so this reserve rules out reallocation. Without it a
  // growing vector would move its strings and the views in `positions` could dangle, short strings
  // above all, whose characters lie inside the string object.
  keys.reserve(items.size());
  std::unordered_map<std::string_view, std::size_t> positions;
  positions.reserve(items.size());
  for (const MergeItem& item : items) {
    std::string_view key;
    // Stored facts hold the materialized key, without a sign, so they cannot serve a score-event
    // merge.
    if (item.facts != nullptr && materialized) {
      key = item.facts->key;
    } else {
      keys.push_back(visible_row_key(*item.row, materialized));
      key = keys.back();
    }
    // emplace leaves an existing entry alone, so `found` then points at the first row with this
    // key and the current item is merged into that one.
    const auto [found, added] = positions.emplace(key, rows.size());
    if (added) {
      rows.push_back(Merged{item.row, std::nullopt, item.facts});
      continue;
    }
    Merged& target = rows[found->second];
    // The copy is made at the first merge and reused by later ones, which leaves the caller's row
    // untouched.
    if (!target.combined) target.combined = *target.row;
    Json& combined = *target.combined;
    const Json& row = *item.row;
    for (std::string_view name : kMergedRowTextFields) {
      const std::optional<std::string> incoming = text_of(row_at(row, name));
      if (!incoming) continue;
      const std::optional<std::string> current = text_of(row_at(combined, name));
      // Length is counted in characters, not bytes, so accented text gains no advantage. On equal
      // length the current text stays; "gear down late" (14) replaces "late gear" (9).
      if (!current || text::code_point_count(*incoming) > text::code_point_count(*current)) {
        combined[std::string(name)] = *incoming;
      }
    }
    // Pairs compare sequence first: (5, 10.0) outranks (4, 99.0). A missing sequence counts as -1
    // and a missing time as 0, but 0 is not folded into -1 here as it is for the sort.
    const auto rank = [](const Json& r) {
      return std::pair(safe_int(row_at(r, "score_event_seq")).value_or(-1), safe_float(row_at(r, "ts_sec")).value_or(0.0));
    };
    if (rank(row) >= rank(combined)) {
      // The three values move together from the winning row, but a null leaves the old one.
      // Sequence 4, time 90, points 2 met by sequence 5, no time, points 3 gives sequence 5, time
      // 90, points 3.
      for (std::string_view name : {"ts_sec", "score_event_seq", "points"}) {
        const Json& value = row_at(row, name);
        if (!value.is_null()) combined[std::string(name)] = value;
      }
    }
  }
  // Sorted as (time, sequence, code, row) with the code by pointer: the facts of an unmerged
  // remembered row are read where they are, the others worked out into `worked_out`.
  struct Order {
    double ts;
    std::int64_t seq;
    // Points into remembered facts or into `worked_out`, both of which must stay in place until
    // the sort is done.
    const std::string* code;
    std::size_t row;
  };
  std::vector<VisibleRowFacts> worked_out;
  // Needed for correctness, not just speed: a reallocation in emplace_back would leave the code
  // pointers already taken dangling.
  worked_out.reserve(rows.size());
  std::vector<Order> order;
  order.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const VisibleRowFacts* facts = rows[i].facts;
    // A combined row may have taken a new time or sequence, so its stored facts are passed over
    // and worked out again from the copy.
    if (facts == nullptr || rows[i].combined) {
      visible_row_order(rows[i].current(), worked_out.emplace_back());
      facts = &worked_out.back();
    }
    order.push_back(Order{facts->ts, facts->seq, &facts->code, i});
  }
  // Rows equal in time, sequence and code keep their order of first arrival, which makes the list
  // repeatable for the same input.
  std::stable_sort(order.begin(), order.end(), [](const Order& a, const Order& b) {
    if (a.ts != b.ts) return a.ts < b.ts;
    if (a.seq != b.seq) return a.seq < b.seq;
    return *a.code < *b.code;
  });
  // The oldest rows are dropped: 10 rows with a limit of 8 skip the first 2. The test before the
  // subtraction avoids an unsigned wrap when there are fewer rows than the limit.
  const std::size_t skip = order.size() > limit ? order.size() - limit : 0;
  std::vector<Json> out;
  out.reserve(order.size() - skip);
  for (std::size_t i = skip; i < order.size(); ++i) {
    Merged& merged = rows[order[i].row];
    // A combined row belongs to this function and can be moved out; an unmerged one belongs to the
    // caller and is copied.
    out.push_back(merged.combined ? std::move(*merged.combined) : *merged.row);
  }
  return out;
}

// Events or rows as meaningful rows, kept in `owned`: a score event (any item unless
// materialized, else one that is no meaningful row already) is converted, one that gives no
// row is dropped.
std::vector<MergeItem> visible_merge_items(std::span<const Json> items, bool materialized, std::vector<Json>& owned) {
  // The returned items point into `owned`, so it must not reallocate while they are collected. One
  // slot per input is enough, and the caller has to keep `owned` alive and unchanged until the
  // merge is over.
  owned.reserve(owned.size() + items.size());
  std::vector<MergeItem> out;
  out.reserve(items.size());
  for (const Json& item : items) {
    // A row that is already meaningful is used where it lies in `items`, without a copy.
    if (materialized && is_meaningful_visible_sop_event(item)) {
      out.push_back(MergeItem{&item, nullptr});
    } else if (std::optional<Json> row = score_event_to_visible_sop_event(item)) {
      owned.push_back(std::move(*row));
      out.push_back(MergeItem{&owned.back(), nullptr});
    }
  }
  return out;
}

// Declared ahead because the public overloads call it before its definition further down. Both
// unnamed namespaces in a source file are the same one, so this is the same function.
std::optional<Json> rule_result_mapping_to_row(Json raw);

}  // namespace

// Decides whether an event may enter the history or become a row. Suppressed codes fail whatever
// their points, and the code stands in for a missing label.
bool is_meaningful_live_score_event(const Json& event) {
  if (!event.is_object()) return false;
  if (const std::optional<std::string> code = text_of(row_at(event, "score_event_code"))) {
    if (listed(SUPPRESSED_SOP_EVENT_CODES, text::to_upper(*code))) return false;
  }
  return row_meaningful(row_folded(row_first_text(event, {"score_event_label", "score_event_code"})),
                    row_folded(row_first_text(event, {"score_event_reason"})),
                    near_zero(safe_float(row_at(event, "score_delta"))));
}

// The counterpart for finished rows, reading the row's own field names. It also refuses
// non-violation codes, which the event test lets through, so such an event can be remembered
// without becoming a row.
bool is_meaningful_visible_sop_event(const Json& row) {
  if (!row.is_object()) return false;
  if (const std::optional<std::string> code = row_first_text(row, {"code", "rule_code"})) {
    const std::string upper = text::to_upper(*code);
    if (listed(SUPPRESSED_SOP_EVENT_CODES, upper) || listed(NON_VIOLATION_EVENT_CODES, upper)) return false;
  }
  return row_meaningful(row_folded(row_first_text(row, {"rule_label", "title", "code"})),
                    row_folded(row_first_text(row, {"explanation", "details"})), near_zero(safe_float(row_at(row, "points"))));
}

// Identifies an update when deciding whether it repeats the last one. Phase, observed, expected
// and value are left out, so an update that differs in those alone counts as a repeat.
Json live_score_event_signature(const Json& update) {
  Json signature = Json::array();
  for (std::string_view key : {"score_event_seq", "score_event_ts", "score_event_code", "score_event_label",
                               "score_event_reason", "score_delta", "score_total"}) {
    signature.push_back(row_at(update, key));
  }
  return signature;
}

// Folds an update into the history by trying, in order, the same sequence, then the same code and
// sign, then a new entry at the end.
void remember_live_score_event(std::vector<Json>& history, std::optional<Json>& last_signature, const Json& update) {
  Json event = Json::object();
  // Missing keys are stored as null, so an event has the same shape and signature whether the
  // update left a key out or set it to null.
  for (std::string_view key : kHistoryEventKeys) event[std::string(key)] = row_at(update, key);
  Json signature = live_score_event_signature(event);
  if (last_signature && *last_signature == signature) return;
  // Recorded before the tests below, so a meaningless update also becomes the last signature and
  // its repeats stop at the comparison above.
  last_signature = std::move(signature);
  if (!is_meaningful_live_score_event(event)) return;
  const std::optional<std::string> code = text_of(row_at(event, "score_event_code"));
  const std::optional<double> delta = safe_float(row_at(event, "score_delta"));
  // A non-violation code leaves no entry unless it moved the score.
  if (code && listed(NON_VIOLATION_EVENT_CODES, *code) && near_zero(delta)) return;
  const Json& seq = row_at(event, "score_event_seq");
  // A known sequence means a later report of the same event, so it refines that entry in place.
  // The search runs from the newest entry.
  if (!seq.is_null()) {
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
      if (row_at(*it, "score_event_seq") == seq) {
        *it = row_merged_copy(*it, event);
        return;
      }
    }
  }
  // Otherwise the newest entry with the same code and sign is refreshed: deltas -2 and then -3
  // under one code leave one entry with -3, not a sum. It keeps its position, so the history is
  // not strictly ordered by time; the row merge sorts later.
  if (code) {
    const int sign = row_sign_of(delta);
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
      if (text_of(row_at(*it, "score_event_code")) != code) continue;
      if (row_sign_of(safe_float(row_at(*it, "score_delta"))) != sign) continue;
      *it = row_merged_copy(*it, event);
      return;
    }
  }
  history.push_back(std::move(event));
  // Entries leave from the front, the oldest positions first.
  if (history.size() > LIVE_SCORE_HISTORY_LIMIT) {
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(LIVE_SCORE_HISTORY_LIMIT));
  }
}

// Turns a score event into a display row: settle the code, fill label and reason from the code's
// defaults, flip the sign of the points, then test the finished row again.
std::optional<Json> score_event_to_visible_sop_event(const Json& event) {
  if (!is_meaningful_live_score_event(event)) return std::nullopt;
  const std::optional<std::string> code = coerce_score_event_code(
      row_at(event, "score_event_code"), row_at(event, "score_event_rule_name"), row_at(event, "score_event_phase"));
  // Tested again because the coerced code can come from the rule name or phase and differ from the
  // raw code that was already checked.
  if (code && (listed(SUPPRESSED_SOP_EVENT_CODES, *code) || listed(NON_VIOLATION_EVENT_CODES, *code))) {
    return std::nullopt;
  }
  // These codes show 0 points whatever the delta says, and take their default label even over one
  // the event brought.
  const bool zero_point = code && listed(ZERO_POINT_VISIBLE_SOP_EVENT_CODES, *code);
  std::optional<std::string> label = row_first_text(event, {"score_event_label", "score_event_code"});
  std::optional<std::string> reason = row_first_text(event, {"score_event_reason"});
  const std::optional<double> points = safe_float(row_at(event, "score_delta"));
  if (code) {
    const ScoreEventDefault* defaults = score_event_default(*code);
    const std::string default_label = defaults != nullptr ? std::string(defaults->label) : std::string();
    const std::string default_reason = defaults != nullptr ? std::string(defaults->reason) : std::string();
    if (zero_point && !default_label.empty()) {
      label = default_label;
    } else if ((!label || is_generic_taxi_light_label(Json(*label))) && !default_label.empty()) {
      label = default_label;
    }
    if (!reason && !default_reason.empty()) reason = default_reason;
    // Last resort when neither the event nor the defaults name the code.
    if (!label) label = code_as_label(*code);
  }
  double points_lost = 0.0;
  // Rows count points lost, the opposite sign of the delta: a delta of -2.5 becomes 2.5 and a
  // bonus of +1 becomes -1.
  if (!zero_point && points) points_lost = *points < 0.0 ? std::abs(*points) : -std::abs(*points);
  const std::string code_text = code.value_or("");
  const std::string title = label && !label->empty() ? *label : std::string("Violation");
  const std::string details = reason.value_or("");
  Json row = Json::object();
  row["code"] = code_text;
  // Code, label and reason are each written under two names, because readers of a row look for
  // either one.
  row["rule_code"] = code_text;
  row["title"] = title;
  row["rule_label"] = title;
  row["details"] = details;
  row["explanation"] = details;
  row["phase"] = row_first_text(event, {"score_event_phase"}).value_or("");
  row["observed"] = row_first_text(event, {"score_event_observed"}).value_or("");
  row["expected"] = row_first_text(event, {"score_event_expected"}).value_or("");
  row["points"] = points_lost;
  row["ts_sec"] = safe_float(row_at(event, "score_event_ts")).value_or(0.0);
  const std::optional<std::int64_t> seq = safe_int(row_at(event, "score_event_seq"));
  row["score_event_seq"] = seq ? Json(*seq) : Json();
  // Defaults and zeroed points can change the verdict. A zero-point code with delta -1 passes the
  // first test, but its row has 0 points and now needs a reason that differs from the title.
  if (!is_meaningful_visible_sop_event(row)) return std::nullopt;
  return row;
}

std::optional<Json> coerce_visible_sop_event(const Json& event) {
  // The row test comes first because a finished row lacks the score_event_* texts the conversion
  // reads, and would be lost there.
  if (is_meaningful_visible_sop_event(event)) return event;
  return score_event_to_visible_sop_event(event);
}

std::optional<Json> rule_result_to_visible_sop_event(const RuleResult& result) {
  return rule_result_mapping_to_row(rule_result_to_mapping(result));
}

std::optional<Json> rule_result_to_visible_sop_event(const Json& mapping) {
  // Checked before the copy, as the shared helper writes keys into the mapping and needs an
  // object.
  if (!mapping.is_object()) return std::nullopt;
  return rule_result_mapping_to_row(Json(mapping));
}

namespace {

// The row of a rule result mapping the caller hands over (built by the caller or copied).
std::optional<Json> rule_result_mapping_to_row(Json raw) {
  // `raw` is the function's own copy, so it is completed in place and keeps the result's other
  // fields in the row.
  const std::optional<std::string> code = coerce_score_event_code(row_at(raw, "rule_code"), row_at(raw, "name"), row_at(raw, "phase"));
  if (code) {
    raw["code"] = *code;
    raw["rule_code"] = *code;
  }
  std::optional<std::string> label = row_first_text(raw, {"rule_label"});
  std::optional<std::string> explanation = row_first_text(raw, {"reason", "message"});
  if (code) {
    if (const ScoreEventDefault* defaults = score_event_default(*code)) {
      // The rule's own label wins unless it is missing or a generic taxi light label. The default
      // reason fills in just when neither "reason" nor "message" has text.
      if ((!label || is_generic_taxi_light_label(Json(*label))) && !defaults->label.empty()) {
        label = std::string(defaults->label);
      }
      if (!explanation && !defaults->reason.empty()) explanation = std::string(defaults->reason);
    }
  }
  if (label) {
    raw["title"] = *label;
    raw["rule_label"] = *label;
  }
  if (explanation) {
    raw["details"] = *explanation;
    raw["explanation"] = *explanation;
  }
  // Merging and sorting read "score_event_seq", so a sequence given as "seq" is carried over; one
  // already present is kept.
  if (row_at(raw, "score_event_seq").is_null() && !row_at(raw, "seq").is_null()) raw["score_event_seq"] = row_at(raw, "seq");
  if (is_meaningful_visible_sop_event(raw)) return raw;
  // A mapping that fails as a row may still carry score_event_* fields, so it gets a second chance
  // as a score event.
  return score_event_to_visible_sop_event(raw);
}

}  // namespace

// Treats each item as a score event and keeps gains and losses of one code as separate rows.
std::vector<Json> merge_visible_sop_event_items(std::span<const Json> items) {
  std::vector<Json> owned;
  const std::vector<MergeItem> prepared = visible_merge_items(items, false, owned);
  return merge_visible_items(prepared, false, LIVE_SCORE_HISTORY_LIMIT);
}

// Accepts finished rows as well as events and merges by code whatever the sign, under the limit of
// the visible list.
std::vector<Json> merge_materialized_visible_sop_items(std::span<const Json> items) {
  std::vector<Json> owned;
  const std::vector<MergeItem> prepared = visible_merge_items(items, true, owned);
  return merge_visible_items(prepared, true, VISIBLE_SOP_EVENTS_LIMIT);
}

// The facts are a snapshot: the merge trusts them without looking at the row again, so they must
// be taken anew if the row changes.
VisibleRowFacts visible_row_facts(const Json& row) {
  VisibleRowFacts facts;
  facts.key = visible_row_key(row, true);
  visible_row_order(row, facts);
  return facts;
}

std::vector<Json> current_visible_sop_events(std::span<const Json> live_score_history,
                                             const std::vector<RuleResultPtr>& current_failed,
                                             bool ga_landing_only_policy) {
  // Under this policy the list is empty, whatever the history and failures hold.
  if (ga_landing_only_policy) return {};
  std::vector<Json> history_rows;
  if (!live_score_history.empty()) history_rows = merge_visible_sop_event_items(live_score_history);
  // The history is merged twice: by code and sign into rows, then by code alone together with the
  // failures. The flag is false because the policy was handled above.
  return current_visible_sop_events_of_rows(history_rows, current_failed, false);
}

std::vector<Json> current_visible_sop_events_of_rows(std::span<const Json> history_rows,
                                                     const std::vector<RuleResultPtr>& current_failed,
                                                     bool ga_landing_only_policy) {
  if (ga_landing_only_policy) return {};
  std::vector<Json> owned;
  // `owned` has to live until the merge below returns, since items can point into it.
  std::vector<MergeItem> items = visible_merge_items(history_rows, true, owned);
  // A remembered failure's row is meaningful and its facts known since it was stored.
  for (const RuleResultPtr& result : current_failed) {
    // Failures follow the history rows, so at equal rank the failure's time, sequence and points
    // win. The items point into results that `current_failed` keeps alive, and appending moves
    // just the pointers.
    if (result && result->visible_row) items.push_back(MergeItem{&*result->visible_row, &result->visible_facts});
  }
  if (items.empty()) return {};
  return merge_visible_items(items, true, VISIBLE_SOP_EVENTS_LIMIT);
}

// Builds text such as "Late gear (-2.5) - Gear down below minimum [phase=landing | 120 vs 100]".
// An event that gives no row yields empty text, which score_panel_texts_of_rows leaves out.
std::string format_score_event_line(const Json& event) {
  const std::optional<Json> row = coerce_visible_sop_event(event);
  if (!row) return {};
  const std::string label = row_first_text(*row, {"rule_label", "title", "code"}).value_or("Violation");
  const std::optional<std::string> explanation = row_first_text(*row, {"explanation", "details"});
  const std::optional<std::string> phase = row_first_text(*row, {"phase"});
  const std::optional<std::string> observed = row_first_text(*row, {"observed"});
  const std::optional<std::string> expected = row_first_text(*row, {"expected"});
  std::vector<std::string> context;
  if (phase) context.push_back("phase=" + *phase);
  // One known side is enough for the comparison; the other shows as "?", as in "120 vs ?".
  if (observed || expected) context.push_back(observed.value_or("?") + " vs " + expected.value_or("?"));
  const std::optional<double> points = safe_float(row_at(*row, "points"));
  std::string line = label;
  // Points are points lost, so the sign is turned back for the reader: 2.5 prints as "(-2.5)" and
  // -1 as "(+1.0)". Zero or missing points print nothing.
  if (!near_zero(points)) line += std::string(" (") + (*points < 0.0 ? "+" : "-") + pyfloat::format_fixed(std::abs(*points), 1) + ")";
  if (explanation) line += " - " + *explanation;
  if (!context.empty()) line += " [" + text::join(context, " | ") + "]";
  return line;
}

ScorePanelTexts score_panel_texts(std::optional<double> live_score_total, const Json& last_event,
                                  std::span<const Json> live_score_history) {
  return score_panel_texts_of_rows(live_score_total, last_event, merge_visible_sop_event_items(live_score_history));
}

// `recent` must run from oldest to newest, as the merge returns it, because the newest row is
// taken from its end.
ScorePanelTexts score_panel_texts_of_rows(std::optional<double> live_score_total, const Json& last_event,
                                          std::span<const Json> recent) {
  ScorePanelTexts out;
  out.total = live_score_total ? pyfloat::format_fixed(*live_score_total, 1) : std::string("-");
  std::optional<Json> last = score_event_to_visible_sop_event(last_event);
  // When the last event gives no row, the newest remembered row stands in for it.
  if (!last && !recent.empty()) last = recent.back();
  out.last_event = last ? format_score_event_line(*last) : std::string("No score events yet.");
  std::vector<std::string> lines;
  std::size_t taken = 0;
  // Lists the newest first. The count goes up per row looked at, so a row without text uses up a
  // place and older rows do not fill the gap.
  for (auto it = recent.rbegin(); it != recent.rend() && taken < RECENT_SCORE_EVENT_LINES; ++it, ++taken) {
    std::string line = format_score_event_line(*it);
    if (!line.empty()) lines.push_back("- " + line);
  }
  out.recent = lines.empty() ? std::string("No recent score events.") : text::join(lines, "\n");
  return out;
}

namespace {

// The code under `primary`, or under `fallback` when that is absent or empty text; chosen
// before stripping, so a blank primary gives no code.
std::optional<std::string> row_dispatch_code(const Json& mapping, std::string_view primary, std::string_view fallback) {
  const Json* chosen = &row_at(mapping, primary);
  if (chosen->is_null() || (chosen->is_string() && chosen->get_ref<const std::string&>().empty())) {
    chosen = &row_at(mapping, fallback);
  }
  if (chosen->is_null()) return std::nullopt;
  // Values that are not text are turned into text first, so a numeric code is kept rather than
  // dropped.
  std::string stripped = text::strip(chosen->is_string() ? chosen->get_ref<const std::string&>() : pyfloat::py_str(*chosen));
  if (stripped.empty()) return std::nullopt;
  return text::to_upper(stripped);
}

std::vector<std::string> row_distinct_codes(const Json& items, std::string_view primary, std::string_view fallback) {
  // The set sorts the codes and removes repeats, so the same codes in another order give the same
  // signature.
  std::set<std::string> codes;
  if (items.is_array()) {
    for (const Json& item : items) {
      if (!item.is_object()) continue;
      if (std::optional<std::string> code = row_dispatch_code(item, primary, fallback)) codes.insert(std::move(*code));
    }
  }
  return {codes.begin(), codes.end()};
}

}  // namespace

std::optional<std::string> sop_dispatch_line(std::string_view stage, const Json& visible_sop_events,
                                             const Json& rule_results, std::string_view detected_phase, bool dedupe,
                                             std::optional<SopDispatchSignature>& last_signature) {
  // Stage and phase are folded, so a change of case or padding alone does not count as a new
  // dispatch. "rule_code" is preferred for rule results, with "name" as the fallback.
  SopDispatchSignature signature{text::to_lower(text::strip(stage)), text::to_lower(text::strip(detected_phase)),
                                 row_distinct_codes(visible_sop_events, "code", "rule_code"),
                                 row_distinct_codes(rule_results, "rule_code", "name")};
  // A repeat returns before anything is stored. With dedupe off the line is always built and the
  // signature still saved, so a later call with dedupe on compares against it.
  if (dedupe && last_signature && *last_signature == signature) return std::nullopt;
  const auto joined = [](const std::vector<std::string>& codes) {
    return codes.empty() ? std::string("-") : text::join(codes, ",");
  };
  // The stage is printed as given, the phase in folded form. The counts are of distinct codes, so
  // three rows under one code give visible_count=1.
  std::string line = "SOP dispatch " + std::string(stage) + ": phase=" +
                     (signature.phase.empty() ? std::string("-") : signature.phase) +
                     " visible_count=" + std::to_string(signature.visible_codes.size()) +
                     " visible_codes=" + joined(signature.visible_codes) +
                     " rule_count=" + std::to_string(signature.rule_codes.size()) +
                     " rule_codes=" + joined(signature.rule_codes);
  // Moved last, since the line above still reads the signature.
  last_signature = std::move(signature);
  return line;
}

}  // namespace flyvane_v2::core::live_score
