// The window side of the finish eligibility: the session runtime, the samples and the flight
// clock of the controller.
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/flight/flight_finish_eligibility.hpp"

namespace flyvane_v2::launcher {

namespace {

// Answers the questions of the finish eligibility check from the controller, which it holds by
// reference and reads afresh on each call. The free function below wraps the controller in this
// adapter for one call and passes the trigger and the terminal reason through unchanged to the
// overload that takes the interface.
class CockpitFinishEligibilityWindow final : public FinishEligibilityWindow {
 public:
  explicit CockpitFinishEligibilityWindow(CockpitLauncherUI& ui) : ui_(ui) {}

  const core::SessionTelemetryRuntimeState* session_runtime() override { return ui_.session_runtime(); }
  std::shared_ptr<const core::TelemetrySample> latest_msfs_sample() override { return ui_.latest_msfs_sample(); }
  std::shared_ptr<const core::TelemetrySample> current_operational_sample() override {
    return ui_._sources()._current_operational_sample();
  }
  double flight_elapsed_sec() override { return ui_.flight_elapsed_sec(); }

 private:
  CockpitLauncherUI& ui_;
};

}  // namespace

FinishEligibility _finish_eligibility_for_current_session(CockpitLauncherUI& ui, std::string_view finish_trigger,
                                                          const std::optional<std::string>& terminal_finish_reason) {
  CockpitFinishEligibilityWindow window(ui);
  // The cast names the overload that takes the window interface. The adapter is no
  // CockpitLauncherUI, so the call cannot land in this function again.
  return _finish_eligibility_for_current_session(static_cast<FinishEligibilityWindow&>(window), finish_trigger,
                                                 terminal_finish_reason);
}

}  // namespace flyvane_v2::launcher
