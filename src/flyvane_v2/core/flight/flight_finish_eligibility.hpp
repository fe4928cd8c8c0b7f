// Finish eligibility: at Stop, what the current session has shown (airborne, touchdown,
// return to the ground, takeoff roll, the integrity of the final ground state, distance,
// duration) is gathered into one outcome input and classified by the flight-outcome
// decision. Reads the window and its session runtime as they are and changes nothing; every
// missing value has a fallback, so a window without a runtime or samples still gets a whole
// answer. Reached through FinishEligibilityWindow so it runs headless; the flight-session
// core answers it over its own flight clock. Tk thread only.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/flight_outcome.hpp"

namespace flyvane_v2::core {
class SessionTelemetryRuntimeState;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

// Every outcome the decision can give may send its finish.
inline constexpr std::array<core::FlightOutcome, 4> TERMINAL_DISPATCH_ELIGIBLE_OUTCOMES = {
    core::FlightOutcome::COMPLETED, core::FlightOutcome::ABORTED, core::FlightOutcome::REJECTED_TAKEOFF,
    core::FlightOutcome::GROUND_ONLY};

// What the eligibility reads of the window.
class FinishEligibilityWindow {
 public:
  virtual ~FinishEligibilityWindow() = default;
  // The session runtime; null when the window has none.
  [[nodiscard]] virtual const core::SessionTelemetryRuntimeState* session_runtime() = 0;
  [[nodiscard]] virtual std::shared_ptr<const core::TelemetrySample> latest_msfs_sample() = 0;
  // The latest sample of the active telemetry source, or null.
  [[nodiscard]] virtual std::shared_ptr<const core::TelemetrySample> current_operational_sample() = 0;
  [[nodiscard]] virtual double flight_elapsed_sec() = 0;
};

// What the eligibility reads beside the flight clock: the session runtime (null when there is
// none), the latest MSFS sample and the active source's latest sample (either may be null).
struct FinishEligibilityReads {
  const core::SessionTelemetryRuntimeState* session_runtime = nullptr;
  std::shared_ptr<const core::TelemetrySample> latest_msfs_sample;
  std::shared_ptr<const core::TelemetrySample> current_operational_sample;
};

struct FinishEligibility {
  bool allowed = false;
  std::string classification;  // the outcome's text
  std::string reason;
  Json evidence;  // the twelve gathered entries, then the decision's evidence summary over them
  core::FlightOutcomeDecision decision;
  std::string flight_outcome;  // the same text as classification

  // The mapping the diagnostics snapshot shows: every entry in order but the decision.
  [[nodiscard]] Json snapshot() const;
};

// How _stop_flight names the trigger: "automatic" for an auto finish, else the initiator
// or "manual" when there is none.
[[nodiscard]] std::string finish_trigger_for_stop(bool auto_finished, const std::optional<std::string>& initiated_by);

// Propagates a failure of the outcome decision itself; the diagnostics snapshot shows an
// empty mapping then.
[[nodiscard]] FinishEligibility _finish_eligibility_for_current_session(
    FinishEligibilityWindow& window, std::string_view finish_trigger = "manual",
    const std::optional<std::string>& terminal_finish_reason = std::nullopt);

}  // namespace flyvane_v2::core
