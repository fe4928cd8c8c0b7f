// Landing-flow orchestration over approach, touchdown, and rollout blocks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/core/landing/approach_engine.hpp"
#include "flyvane_v2/core/landing/rollout_engine.hpp"
#include "flyvane_v2/core/landing/touchdown_engine.hpp"

namespace flyvane_v2::core {

// The three reports are the sub-engines' own live records (shared, never copies): they keep
// changing as the engines see later samples.
struct LandingReport {
  std::shared_ptr<ApproachReport> approach{};
  std::shared_ptr<TouchdownReport> touchdown{};
  std::shared_ptr<RolloutReport> rollout{};
  std::vector<std::string> messages{};  // each text at most once
  std::vector<std::string>
      flags{};  // "approach_500_reached", "touchdown_detected", "rollout_started", "rollout_completed"
};

// Coordinates approach, touchdown, and rollout engines into one report. One per landing (no
// reset); single-threaded, and so are the sub-engines it shares with its caller.
class LandingEngine {
 public:
  // Keeps the engines it is given (shared with the caller); none gives default ones.
  explicit LandingEngine(std::shared_ptr<ApproachEngine> approach_engine = nullptr,
                         std::shared_ptr<TouchdownEngine> touchdown_engine = nullptr,
                         std::shared_ptr<RolloutEngine> rollout_engine = nullptr);

  // Feeds the approach (sample and profile), touchdown and rollout engines in this order.
  // A sub-engine's failure is contained: its code and sentence go to messages, its previous
  // report stays, and the others still see the sample. Throws std::invalid_argument for a
  // null sample. Returns the engine's own report, the same record on every call.
  const std::shared_ptr<LandingReport>& update(const std::shared_ptr<const TelemetrySample>& sample,
                                               const adapters::ProfileArgument& profile = {});
  [[nodiscard]] const std::shared_ptr<LandingReport>& report() const { return report_; }

 private:
  void refresh_summary();
  void add_flag(const char* flag);
  void append_unique(const std::string& message);
  void record_failure(const char* code, const char* sentence);

  std::shared_ptr<ApproachEngine> approach_engine_;
  std::shared_ptr<TouchdownEngine> touchdown_engine_;
  std::shared_ptr<RolloutEngine> rollout_engine_;
  std::shared_ptr<LandingReport> report_;
};

}  // namespace flyvane_v2::core
