// The X-Plane SOP rule-audit hook: one audit record of the rule inputs per lifecycle-
// accepted X-Plane sample, appended to xplane_sop_audit.jsonl when the persistence test
// allows. The gate describes the last record that reached the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/listeners/xplane_audit.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::core {

class XPlaneRuleAuditGate {
 public:
  // Builds the record and appends it when due. A failed append throws ObservedError with
  // the file error and leaves the gate as it was.
  void record(const core::TelemetrySample& sample, std::string_view phase, std::string_view profile_name,
              const Json* raw_payload, const Json* diagnostics, const std::filesystem::path& config_dir);

  [[nodiscard]] const std::optional<std::string>& last_signature() const { return last_signature_; }
  [[nodiscard]] const std::optional<double>& last_ts() const { return last_ts_; }

 private:
  std::optional<std::string> last_signature_;
  std::optional<double> last_ts_;
  core::xplane_audit_detail::RawFocusPlan raw_focus_;
};

}  // namespace flyvane_v2::core
