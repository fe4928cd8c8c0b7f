// The flight core's start recovery as the window builds it: the contexts of what the offer
// asks beyond the core (the form, the SimBrief plan, the source's health and the prompt) and
// of what the pre-start replay reads and changes of the window (the dispatch hook, the
// session identity, the send blocks, the live stream, the hand-over to the Tk thread), each
// filled from the room or service that owns it; and the Flight page's recovery prompt.
#include <memory>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/start_recovery.hpp"
#include "flyvane_v2/core/flight/start_recovery_replay.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/pages/start_recovery_prompt.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

void CockpitLauncherUI::_install_start_recovery() {
  flight_session_->install_start_recovery(
      core::StartRecoveryPort{
          .window_alive = [this] { return ui_alive(); },
          .collect_settings = [this] { return _settings()._collect_settings_from_vars(); },
          .simbrief_status_for_context = [this](const core::LauncherSettings&,
                                                const core::TelemetrySample*) -> std::string {
            // The plan that would travel with the session.
            const Json* plan = simbrief_plans_.session_context_plan();
            if (plan == nullptr) return "missing";
            return core::normalize_simbrief_status(plan->contains("status") ? (*plan)["status"] : Json());
          },
          .source_health =
              [this](std::string_view source_key) {
                const core::AutoSimSourceState& state = _sources()._auto_source_state(source_key);
                return std::pair<std::string, std::int64_t>{state.health_state, state.stable_valid_packets};
              },
          .prompt_start_recovery_action =
              [this](std::string_view reason, std::string_view confidence, std::int64_t sample_count,
                     double duration_sec) {
                return _flight_page()._start_recovery_prompt().show(reason, confidence, sample_count, duration_sec);
              },
          .append_log = [this](std::string_view line) { append_log(line); },
      },
      [this] { return _monotonic_now(); });
}

void CockpitLauncherUI::_install_pre_start_replay() {
  if (!outbound_.send_blocks()) return;
  _flight_session_core().install_pre_start_replay(
      *outbound_.send_blocks(),
      [this]() -> std::shared_ptr<integrations::TelemetryPointSender> { return backend_dispatch_hook(); });
}

std::function<bool(std::function<void()>)> CockpitLauncherUI::_ui_thread_hand_over() const {
  return [alive = ui_alive_, poster = poster_](std::function<void()> callback) {
    return hand_over_to_ui_thread(alive, poster, std::move(callback));
  };
}

}  // namespace flyvane_v2::launcher
