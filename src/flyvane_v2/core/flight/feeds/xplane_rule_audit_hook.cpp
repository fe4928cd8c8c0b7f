/*
 * Turns a telemetry sample into an audit record, tests its signature and time against those of the
 * last appended record, and appends it to the log when the test allows.
 */
#include "flyvane_v2/core/flight/feeds/xplane_rule_audit_hook.hpp"

#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/listeners/xplane_audit.hpp"
#include "flyvane_v2/core/flight/observational_guard.hpp"

namespace flyvane_v2::core {

void XPlaneRuleAuditGate::record(const core::TelemetrySample& sample, std::string_view phase,
                                 std::string_view profile_name, const Json* raw_payload, const Json* diagnostics,
                                 const std::filesystem::path& config_dir) {
  const Json record =
      core::build_xplane_rule_audit_record(sample, phase, profile_name, raw_payload, diagnostics, &raw_focus_);
  std::string signature = core::xplane_rule_audit_signature(record);
  // The view borrows last_signature_, so that string must stay unchanged until the test has run.
  const std::optional<std::string_view> last =
      last_signature_ ? std::optional<std::string_view>(*last_signature_) : std::nullopt;
  if (!core::should_persist_xplane_rule_audit(record, signature, last, last_ts_)) return;
  const core::BoundedLogResult appended = core::append_xplane_rule_audit(config_dir, record);
  if (!appended.ok()) throw ObservedError(*appended.error);
  last_signature_ = std::move(signature);
  const Json* ts = find_entry(record, "ts_sec");
  // A record without a numeric ts_sec clears the time, so the next test does not pair the new
  // signature with an older record's time.
  last_ts_ = ts != nullptr && ts->is_number() ? std::optional<double>(ts->get<double>()) : std::nullopt;
}

}  // namespace flyvane_v2::core
