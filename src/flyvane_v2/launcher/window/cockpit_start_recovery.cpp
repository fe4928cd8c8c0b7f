// The flight core's start recovery as the window installs it (the offer reads the form, the
// SimBrief plan and the source's health through the core's narrow reads and asks the Flight
// page's prompt through the core's window port), and the context of what the pre-start replay
// reads and changes of the window (the dispatch hook, the session identity, the send blocks,
// the live stream, the hand-over to the Tk thread), each filled from the room or service that
// owns it.
#include <memory>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/start_recovery.hpp"
#include "flyvane_v2/core/flight/start_recovery_replay.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

void CockpitLauncherUI::_install_start_recovery() {
  flight_session_->install_start_recovery([this] { return _monotonic_now(); });
}

void CockpitLauncherUI::_install_pre_start_replay() {
  _flight_session_core().install_pre_start_replay(core::PreStartReplayWindow{
      .backend_dispatch_hook = [this]() -> std::shared_ptr<integrations::TelemetryPointSender> {
        return backend_dispatch_hook();
      },
      .client_version = [this] { return context_.client_version; },
      .active_telemetry_metadata_source = [this] { return _sources()._active_telemetry_metadata_source(); },
      .canonical_outbound_telemetry_sample =
          [this](const std::shared_ptr<const core::TelemetrySample>& sample, std::string_view session_id) {
            return _session_identity_state()._canonical_outbound_telemetry_sample(sample, session_id);
          },
      .replay_canonical_metadata = [this](std::string_view session_id) -> std::optional<Json> {
        const core::CanonicalSessionMetadata* metadata =
            _session_identity_state()._active_canonical_session_metadata(session_id);
        if (metadata == nullptr) return std::nullopt;
        Json canonical = Json::object();
        canonical["simbrief"] = metadata->simbrief_snapshot;
        canonical["session_aircraft_identity"] = metadata->aircraft_identity();
        canonical["outbound_metadata_summary"] = metadata->outbound_summary("telemetry_replay");
        return canonical;
      },
      .has_ui_root = [this] { return ui_alive(); },
      .ui_thread_scheduler = [this] { return _ui_thread_hand_over(); },
      .adopt_backend_public_flight_id =
          [this](const integrations::BackendDispatchResult& result) { (void)_adopt_backend_public_flight_id(result); },
      .mark_api_key_invalid =
          [this](std::string_view endpoint, std::optional<std::int64_t> http_status, const std::string& detail) {
            if (outbound_.send_blocks()) outbound_.send_blocks()->_mark_api_key_invalid(endpoint, http_status, detail, true);
          },
      .mark_backend_session_invalid =
          [this](std::string_view endpoint, std::optional<std::int64_t> http_status,
                 const std::optional<std::string>& session_id, const std::optional<std::string>& flight_id) {
            if (outbound_.send_blocks()) {
              outbound_.send_blocks()->_mark_backend_session_invalid(endpoint, http_status, session_id, flight_id, true);
            }
          },
      .stream_sample_for_active_session =
          [this](const std::shared_ptr<core::TelemetrySample>& sample, const Json& extra_metadata) {
            _stream_sample_for_active_session(sample, &extra_metadata);
          },
      .append_log = [this](std::string_view line) { append_log(line); },
  });
}

std::function<bool(std::function<void()>)> CockpitLauncherUI::_ui_thread_hand_over() const {
  return [alive = ui_alive_, poster = poster_](std::function<void()> callback) {
    return hand_over_to_ui_thread(alive, poster, std::move(callback));
  };
}

}  // namespace flyvane_v2::launcher
