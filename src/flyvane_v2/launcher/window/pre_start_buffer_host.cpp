// The window side of the flight-session core's pre-start buffer: what the buffer reads and
// resets of the controller.
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"

namespace flyvane_v2::launcher {

namespace {

// Answers the buffer from the controller's live state. The session runtime may not exist, and the
// methods that need it check for that on every call.
class CockpitPreStartBufferWindow final : public PreStartBufferWindow {
 public:
  explicit CockpitPreStartBufferWindow(CockpitLauncherUI& ui) : ui_(ui) {}

  bool flight_running() override { return ui_._flight_session_core().flight_clock().running(); }
  // No session runtime counts as no active session.
  bool session_active() override { return ui_.session_runtime() && ui_.session_runtime()->identity().session_active; }
  // Shares ownership of the sample, so the buffer can keep it after a newer one arrives. Null
  // without a session runtime.
  std::shared_ptr<const core::TelemetrySample> latest_telemetry_sample() override {
    return ui_.session_runtime() ? ui_.session_runtime()->intake().latest_telemetry_sample : nullptr;
  }
  std::optional<std::string> detected_profile_hint() override { return ui_._aircraft_detection().detected_profile_hint(); }
  void reset_start_recovery_session() override { ui_._flight_session_core().start_recovery_state().reset_session(); }
  void append_log(std::string_view line) override { ui_.append_log(line); }

 private:
  CockpitLauncherUI& ui_;
};

}  // namespace

// Made at first use and kept by the controller, so the returned reference stays valid across
// calls.
PreStartBufferWindow& CockpitLauncherUI::_pre_start_buffer_window_host() {
  if (!pre_start_buffer_window_) pre_start_buffer_window_ = std::make_shared<CockpitPreStartBufferWindow>(*this);
  return *pre_start_buffer_window_;
}

}  // namespace flyvane_v2::launcher
