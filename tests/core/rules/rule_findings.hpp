// Findings as one line of text each, so a table row states a whole finding literally.
#pragma once

#include <string>
#include <vector>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/rules/rules.hpp"

namespace flyvane_v2::test {

// name|PASS or FAIL|severity|message|code|label|reason|phase|observed|expected|ts, "-" for absent;
// the reason shows as "=" when it equals the message.
[[nodiscard]] inline std::string finding_text(const core::RuleResult& r) {
  const auto opt = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
  std::string out = r.name + "|" + (r.passed ? "PASS" : "FAIL") + "|" + r.severity + "|" + r.message + "|" +
                    opt(r.rule_code) + "|" + opt(r.rule_label) + "|" +
                    (r.reason && *r.reason == r.message ? std::string("=") : opt(r.reason)) + "|" + opt(r.phase) +
                    "|" + opt(r.observed) + "|" + opt(r.expected) + "|" +
                    (r.ts_sec ? pyfloat::repr(*r.ts_sec) : std::string("-"));
  return out;
}

[[nodiscard]] inline std::vector<std::string> finding_texts(const std::vector<core::RuleResult>& results) {
  std::vector<std::string> out;
  out.reserve(results.size());
  for (const auto& r : results) out.push_back(finding_text(r));
  return out;
}

}  // namespace flyvane_v2::test
