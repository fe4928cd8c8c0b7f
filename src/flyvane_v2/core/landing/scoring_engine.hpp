// A short, transparent scoring model: approach, landing, lateral, SOP and overall scores
// from the landing report, a centerline result and the SOP rule findings.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "flyvane_v2/core/profiles/profile_argument.hpp"

namespace flyvane_v2::core {

struct LandingReport;
struct CenterlineDeviationResult;
struct RuleResult;
struct AircraftProfile;
struct ApproachReport;
struct TouchdownReport;
struct RolloutReport;

struct ScoringReport {
  double overall_score = 0.0;
  double approach_score = 0.0;
  double landing_score = 0.0;
  double sop_score = 0.0;
  std::optional<double> lateral_score{};
  std::vector<std::string> messages{};
  std::vector<std::string> flags{};
};

struct ScoringWeights {
  double approach_weight = 0.35;
  double landing_weight = 0.4;
  double sop_weight = 0.25;
  // Set aside for the lateral score inside the landing score; nothing reads it: the lateral
  // score enters neither the landing score nor the overall score.
  double lateral_in_landing_weight = 0.2;
};

// Upper bounds (inclusive, metres of absolute lateral deviation) of the lateral score bands.
struct LateralScoringThresholds {
  double excellent_max_m = 1.5;  // 100.0
  double good_max_m = 5.0;       // 90.0
  double fair_max_m = 12.0;      // 75.0
  double poor_max_m = 25.0;      // 55.0; beyond it 30.0
};

class ScoringEngine {
 public:
  using NameSet = std::set<std::string, std::less<>>;

  // The by-name arguments of score.
  struct Options {
    const CenterlineDeviationResult* centerline_result = nullptr;
    // Unset, a record, a mapping or a profile name (loaded at each call, nothing cached).
    adapters::ProfileArgument profile{};
    std::optional<std::string> category{};
    std::optional<NameSet> disabled_checks{};
    std::optional<NameSet> non_penalizing_checks{};
  };

  // Keeps the given records themselves (shared with the caller); none gives default ones.
  // Profiles named in score are loaded from `profiles_dir` (default: the installed folder).
  explicit ScoringEngine(std::shared_ptr<ScoringWeights> weights = nullptr,
                         std::shared_ptr<LateralScoringThresholds> lateral_thresholds = nullptr,
                         std::optional<std::filesystem::path> profiles_dir = std::nullopt);

  // A new report; equal inputs give equal reports. Missing inputs give neutral scores with
  // a message, never an error.
  [[nodiscard]] ScoringReport score(const LandingReport* landing_report, std::span<const RuleResult> rule_results,
                                    const Options& options) const;
  [[nodiscard]] ScoringReport score(const LandingReport* landing_report,
                                    std::span<const RuleResult> rule_results = {}) const;

  std::shared_ptr<ScoringWeights> weights;
  std::shared_ptr<LateralScoringThresholds> lateral_thresholds;

 private:
  [[nodiscard]] static double score_approach(const ApproachReport* report, std::vector<std::string>& messages,
                                             std::vector<std::string>& flags);
  [[nodiscard]] static double score_landing_base(const TouchdownReport* touchdown, const RolloutReport* rollout,
                                                 std::vector<std::string>& messages, std::vector<std::string>& flags);
  [[nodiscard]] std::optional<double> score_lateral(const CenterlineDeviationResult* result,
                                                    std::vector<std::string>& messages,
                                                    std::vector<std::string>& flags) const;
  [[nodiscard]] double score_sop(std::span<const RuleResult> rule_results, const Options& options,
                                 std::vector<std::string>& messages, std::vector<std::string>& flags) const;
  [[nodiscard]] double weighted_overall(double approach_score, double landing_score, double sop_score) const;

  std::optional<std::filesystem::path> profiles_dir_;
};

}  // namespace flyvane_v2::core
