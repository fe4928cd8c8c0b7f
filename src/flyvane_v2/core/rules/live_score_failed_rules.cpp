// The failed-rule history, the finish and current failures, and the failed-rule log.
#include "flyvane_v2/core/rules/live_score_failed_rules.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/rules/live_score_update.hpp"
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"

namespace flyvane_v2::core::live_score {
namespace {

std::string failed_rule_raw_text(const std::optional<std::string>& value) { return value.value_or(std::string()); }

// rule_code, or the name when the code is absent or empty; neither trimmed nor folded.
std::string failed_rule_code_or_name(const RuleResult& result) {
  return result.rule_code && !result.rule_code->empty() ? *result.rule_code : result.name;
}

std::string failed_rule_code(const RuleResult& result) { return text::to_upper(text::strip(failed_rule_code_or_name(result))); }

using FailedRuleKey = std::pair<std::string, std::string>;

FailedRuleKey failed_rule_key(const RuleResult& result) {
  std::string code = failed_rule_code(result);
  std::string phase = listed(BEACON_VIOLATION_CODES, code) ? std::string()
                                                            : text::to_lower(text::strip(failed_rule_raw_text(result.phase)));
  return {std::move(code), std::move(phase)};
}

// A total order: a NaN time would break the sort's ordering, so it counts as absent.
struct FailedRuleOrder {
  double ts;
  std::int64_t seq;
  std::string code;
};
FailedRuleOrder failed_rule_order(const RuleResult& result) {
  const double ts = result.ts_sec && !std::isnan(*result.ts_sec) ? *result.ts_sec : -1.0;
  return {ts, result.seq.value_or(-1), failed_rule_code_or_name(result)};
}
bool failed_rule_order_less(const FailedRuleOrder& a, const FailedRuleOrder& b) {
  if (a.ts != b.ts) return a.ts < b.ts;
  if (a.seq != b.seq) return a.seq < b.seq;
  return a.code < b.code;
}

bool is_fueling_failure_code(const std::optional<std::string>& rule_code) {
  return listed(FUELING_CODES, text::to_upper(failed_rule_raw_text(rule_code)));
}

}  // namespace

std::vector<RuleResultPtr> remember_failed_rule_results(const std::vector<RuleResultPtr>& history,
                                                        const std::vector<RuleResult>& results) {
  if (results.empty()) return history;
  // Insertion-ordered: a replaced key keeps its place, a removed and re-stored one goes last.
  std::vector<std::pair<FailedRuleKey, RuleResultPtr>> entries;
  std::map<FailedRuleKey, std::size_t> position;
  const auto store = [&](FailedRuleKey key, RuleResultPtr result) {
    const auto it = position.find(key);
    if (it != position.end()) {
      entries[it->second].second = std::move(result);
      return;
    }
    position.emplace(key, entries.size());
    entries.emplace_back(std::move(key), std::move(result));
  };
  for (const RuleResultPtr& entry : history) {
    if (entry && !entry->passed) store(failed_rule_key(*entry), entry);
  }
  for (const RuleResult& result : results) {
    FailedRuleKey key = failed_rule_key(result);
    const auto it = position.find(key);
    if (result.passed) {
      if (!listed(SHUTDOWN_FINAL_STATE_RULE_CODES, key.first) || it == position.end()) continue;
      if (penalty_allowed(*entries[it->second].second)) continue;
      entries[it->second].second = nullptr;
      position.erase(it);
      continue;
    }
    if (listed(BEACON_VIOLATION_CODES, key.first) && it != position.end()) continue;
    store(std::move(key), std::make_shared<const RuleResult>(result));
  }
  std::vector<std::pair<FailedRuleOrder, RuleResultPtr>> ordered;
  ordered.reserve(entries.size());
  for (auto& [key, result] : entries) {
    if (result) ordered.emplace_back(failed_rule_order(*result), std::move(result));
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return failed_rule_order_less(a.first, b.first); });
  const std::size_t skip = ordered.size() > FAILED_RULE_HISTORY_LIMIT ? ordered.size() - FAILED_RULE_HISTORY_LIMIT : 0;
  std::vector<RuleResultPtr> out;
  out.reserve(ordered.size() - skip);
  for (std::size_t i = skip; i < ordered.size(); ++i) out.push_back(std::move(ordered[i].second));
  return out;
}

std::vector<RuleResultPtr> finish_rule_results(const std::vector<RuleResultPtr>& history,
                                               const std::vector<RuleResult>& latest) {
  std::vector<RuleResultPtr> out;
  if (!history.empty()) {
    for (const RuleResultPtr& entry : history) {
      if (entry && !entry->passed) out.push_back(entry);
    }
    return out;
  }
  for (const RuleResult& result : latest) {
    if (!result.passed) out.push_back(std::make_shared<const RuleResult>(result));
  }
  return out;
}

std::vector<RuleResultPtr> current_failed_rule_results(const std::vector<RuleResultPtr>& history,
                                                       const std::vector<RuleResult>& latest,
                                                       std::string_view detected_phase) {
  std::vector<RuleResultPtr> out;
  for (RuleResultPtr& entry : finish_rule_results(history, latest)) {
    if (!is_fueling_failure_code(entry->rule_code)) out.push_back(std::move(entry));
  }
  const std::string phase_now = text::to_lower(detected_phase);
  for (const RuleResult& result : latest) {
    if (result.passed || !is_fueling_failure_code(result.rule_code)) continue;
    if (text::to_lower(failed_rule_raw_text(result.phase)) == phase_now) out.push_back(std::make_shared<const RuleResult>(result));
  }
  return out;
}

FailedRuleLogSignature failed_rule_log_signature(const RuleResult& result) {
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
  if (failed.empty()) return {};
  std::vector<FailedRuleLogSignature> signature;
  signature.reserve(failed.size());
  for (const RuleResult* result : failed) signature.push_back(failed_rule_log_signature(*result));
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
  last_signature = std::move(signature);
  return lines;
}

}  // namespace flyvane_v2::core::live_score
