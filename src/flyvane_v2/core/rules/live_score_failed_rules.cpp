// The failed-rule history, the finish and current failures, and the failed-rule log.
#include "flyvane_v2/core/rules/live_score_failed_rules.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/rules/live_score_update.hpp"
#include "flyvane_v2/core/rules/live_score_visible.hpp"
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"

namespace flyvane_v2::core::live_score {
namespace {

std::string failed_rule_raw_text(const std::optional<std::string>& value) { return value.value_or(std::string()); }

// rule_code, or the name when the code is absent or empty; neither trimmed nor folded.
std::string failed_rule_code_or_name(const RuleResult& result) {
  return result.rule_code && !result.rule_code->empty() ? *result.rule_code : result.name;
}

// Trimmed and upper-cased, so " ab1 " and "AB1" are one rule. A code made of blanks alone is not
// empty, so it is chosen over the name and ends up as the empty text.
std::string failed_rule_code(const RuleResult& result) { return text::to_upper(text::strip(failed_rule_code_or_name(result))); }

// The code (failed_rule_code) and phase as one text: the code's length, a colon, the code,
// the phase. One text, so a history of 200 entries is indexed by views into the entries.
std::string failed_rule_key(std::string_view code, const RuleResult& result) {
  // The length keeps code and phase apart: code R1 with phase 2x gives "2:R12x" and code R12 with
  // phase x gives "3:R12x", where the bare texts would both read R12x.
  std::string key = std::to_string(code.size()) + ":" + std::string(code);
  // A beacon violation leaves its phase out, so failures of one code in different phases share a
  // single entry.
  if (!listed(BEACON_VIOLATION_CODES, code)) key += text::to_lower(text::strip(failed_rule_raw_text(result.phase)));
  return key;
}

// A total order: a NaN time would break the sort's ordering, so it counts as absent.
bool failed_rule_order_less(const RememberedRuleResult& a, const RememberedRuleResult& b) {
  if (a.order_ts != b.order_ts) return a.order_ts < b.order_ts;
  if (a.order_seq != b.order_seq) return a.order_seq < b.order_seq;
  return a.order_code < b.order_code;
}

// Looks at the code alone and not at the name, so a result without a code is not a fueling
// failure.
bool is_fueling_failure_code(const std::optional<std::string>& rule_code) {
  return listed(FUELING_CODES, text::to_upper(failed_rule_raw_text(rule_code)));
}

// Hashes the characters, so a key built for a new result finds the equal key held by a history
// entry.
struct FailedRuleKeyHash {
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

}  // namespace

RuleResultPtr remember_rule_result(const RuleResult& result) {
  auto remembered = std::make_shared<RememberedRuleResult>();
  // Assigns the base part alone. The fields below depend on their order: the row is made from the
  // mapping, and the facts from the row.
  static_cast<RuleResult&>(*remembered) = result;
  remembered->mapping = rule_result_to_mapping(result);
  remembered->visible_row = rule_result_to_visible_sop_event(remembered->mapping);
  if (remembered->visible_row) remembered->visible_facts = visible_row_facts(*remembered->visible_row);
  remembered->history_key = failed_rule_key(failed_rule_code(result), result);
  remembered->order_ts = result.ts_sec && !std::isnan(*result.ts_sec) ? *result.ts_sec : -1.0;
  remembered->order_seq = result.seq.value_or(-1);
  remembered->order_code = failed_rule_code_or_name(result);
  remembered->fueling = is_fueling_failure_code(result.rule_code);
  return remembered;
}

std::vector<RuleResultPtr> remember_failed_rule_results(const std::vector<RuleResultPtr>& history,
                                                        const std::vector<RuleResult>& results) {
  if (results.empty()) return history;
  // Insertion-ordered: a replaced key keeps its place, a removed and re-stored one goes last.
  // The index's keys are views into `history`'s entries and `keys`, both alive to the end.
  std::vector<RuleResultPtr> entries;
  entries.reserve(history.size() + results.size());
  std::unordered_map<std::string_view, std::size_t, FailedRuleKeyHash> position;
  position.reserve(history.size() + results.size());
  for (const RuleResultPtr& entry : history) {
    if (!entry || entry->passed) continue;
    // Should two entries of the history share a key, the later one takes the earlier one's place.
    const auto [it, added] = position.emplace(entry->history_key, entries.size());
    if (added) {
      entries.push_back(entry);
    } else {
      entries[it->second] = entry;
    }
  }
  std::vector<std::string> keys;
  // Needed for correctness, not just speed: `position` holds views into these strings, and a
  // reallocation would move short strings and leave the views dangling. One key is pushed per
  // result, so this capacity is enough.
  keys.reserve(results.size());
  for (const RuleResult& result : results) {
    const std::string code = failed_rule_code(result);
    keys.push_back(failed_rule_key(code, result));
    const std::string_view key = keys.back();
    const auto it = position.find(key);
    if (result.passed) {
      // A pass changes nothing unless it is a shutdown final-state rule with a stored failure;
      // other failures stay in the history after their rule recovers.
      if (!listed(SHUTDOWN_FINAL_STATE_RULE_CODES, code) || it == position.end()) continue;
      if (penalty_allowed(*entries[it->second])) continue;
      // The slot is emptied rather than removed, because the indices in `position` must stay valid
      // during the loop. With the key erased, a later failure in the same evaluation is stored as
      // a new entry.
      entries[it->second] = nullptr;
      position.erase(it);
      continue;
    }
    if (it != position.end()) {
      // Skipping here is what keeps the first beacon failure, along with the evidence and gate
      // decision it was stored with.
      if (listed(BEACON_VIOLATION_CODES, code)) continue;
      entries[it->second] = remember_rule_result(result);
      continue;
    }
    // The index is taken before the push, when the size is still the new entry's position.
    position.emplace(key, entries.size());
    entries.push_back(remember_rule_result(result));
  }
  // Must come before the sort, whose comparison dereferences each pointer.
  std::erase(entries, nullptr);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const RuleResultPtr& a, const RuleResultPtr& b) { return failed_rule_order_less(*a, *b); });
  if (entries.size() > FAILED_RULE_HISTORY_LIMIT) {
    // The oldest go first: of 203 entries the first 3 are erased. Entries without a time sort as
    // -1.0 and so are among the first to be dropped.
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(FAILED_RULE_HISTORY_LIMIT));
  }
  return entries;
}

std::vector<RuleResultPtr> finish_rule_results(const std::vector<RuleResultPtr>& history,
                                               const std::vector<RuleResult>& latest) {
  std::vector<RuleResultPtr> out;
  // A history that is not empty decides alone, even if none of its entries is a failure; `latest`
  // is then not consulted.
  if (!history.empty()) {
    for (const RuleResultPtr& entry : history) {
      if (entry && !entry->passed) out.push_back(entry);
    }
    return out;
  }
  for (const RuleResult& result : latest) {
    if (!result.passed) out.push_back(remember_rule_result(result));
  }
  return out;
}

std::vector<RuleResultPtr> current_failed_rule_results(const std::vector<RuleResultPtr>& history,
                                                       const std::vector<RuleResult>& latest,
                                                       std::string_view detected_phase) {
  std::vector<RuleResultPtr> out;
  // Fueling failures are left out here and taken from `latest` below, so one that is also in the
  // history is not reported twice.
  for (RuleResultPtr& entry : finish_rule_results(history, latest)) {
    if (!entry->fueling) out.push_back(std::move(entry));
  }
  const std::string phase_now = text::to_lower(detected_phase);
  for (const RuleResult& result : latest) {
    if (result.passed || !is_fueling_failure_code(result.rule_code)) continue;
    // A result without a phase compares as the empty text, so it matches only when no phase is
    // detected.
    if (text::to_lower(failed_rule_raw_text(result.phase)) == phase_now) out.push_back(remember_rule_result(result));
  }
  return out;
}

FailedRuleLogSignature failed_rule_log_signature(const RuleResult& result) {
  // The message stands in for a reason without text, so a changed message alone also makes a new
  // signature.
  return {failed_rule_code(result), text::to_lower(text::strip(failed_rule_raw_text(result.phase))),
          text_of(result.reason).value_or(text_of(Json(result.message)).value_or(std::string())),
          text_of(result.observed).value_or(std::string()), text_of(result.expected).value_or(std::string())};
}

std::vector<std::string> local_failed_rule_log_lines(
    const std::vector<RuleResult>& results, std::optional<std::vector<FailedRuleLogSignature>>& last_signature) {
  std::vector<const RuleResult*> failed;
  for (const RuleResult& result : results) {
    if (!result.passed) failed.push_back(&result);
  }
  // `last_signature` is left as it was, so the same failures coming back after a clean evaluation
  // are not logged again.
  if (failed.empty()) return {};
  std::vector<FailedRuleLogSignature> signature;
  signature.reserve(failed.size());
  for (const RuleResult* result : failed) signature.push_back(failed_rule_log_signature(*result));
  // Compared as a sequence: the same failures in another order count as changed, and one changed
  // failure logs the whole set again.
  if (last_signature && *last_signature == signature) return {};
  std::vector<std::string> lines;
  lines.reserve(failed.size());
  for (std::size_t i = 0; i < failed.size(); ++i) {
    const FailedRuleLogSignature& parts = signature[i];
    const auto or_dash = [](const std::string& value) { return value.empty() ? std::string("-") : value; };
    lines.push_back("Local SOP rule failed: " + (parts[0].empty() ? std::string("UNKNOWN_RULE") : parts[0]) +
                    " phase=" + (parts[1].empty() ? std::string("unknown") : parts[1]) + " reason=" +
                    or_dash(parts[2]) + " observed=" + or_dash(parts[3]) + " expected=" + or_dash(parts[4]));
  }
  // Moved last, because the lines above are built from its parts.
  last_signature = std::move(signature);
  return lines;
}

}  // namespace flyvane_v2::core::live_score
