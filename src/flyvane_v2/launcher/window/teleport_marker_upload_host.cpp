// The window's teleport marker upload: the window as the upload sees it (session runtime,
// settings and profile, send blocks, log panel) and the controller's operations.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/window/cockpit_upload_marks.hpp"
#include "flyvane_v2/launcher/outbound/teleport_marker_upload.hpp"

namespace flyvane_v2::launcher {

class CockpitTeleportMarkerWindow final : public CockpitUploadMarks<TeleportMarkerWindow> {
 public:
  using CockpitUploadMarks::CockpitUploadMarks;

  std::optional<Json> pop_pending_teleport_marker() override {
    return ui_.session_runtime() ? ui_.session_runtime()->pop_pending_teleport_marker() : std::nullopt;
  }
  void mark_teleport_episode_outcome(const std::optional<std::string>& episode_id,
                                     std::string_view marker_dispatch_result) override {
    if (!ui_.session_runtime()) return;
    ui_.session_runtime()->mark_teleport_episode_outcome(episode_id ? Json(*episode_id) : Json(),
                                                         Json(std::string(marker_dispatch_result)));
  }
  std::optional<std::string> current_session_id() override {
    return ui_.session_runtime() ? ui_.session_runtime()->identity().current_session_id : std::nullopt;
  }
  std::optional<std::string> current_flight_id() override {
    return ui_.session_runtime() ? ui_.session_runtime()->identity().current_flight_id : std::nullopt;
  }
  std::optional<std::string> detected_phase() override {
    return ui_.session_runtime() ? std::optional<std::string>(ui_.session_runtime()->phase().detected_phase)
                                 : std::nullopt;
  }
  std::string client_version() override { return ui_.app_context().client_version; }
  std::string effective_active_profile_name() override {
    return ui_._effective_active_profile_name(ui_._settings()._collect_settings_from_vars());
  }
  std::optional<std::string> should_block_backend_dispatch(std::string_view request_type,
                                                           std::string_view endpoint) override {
    return ui_._flight_session_core().start_gate()._should_block_backend_dispatch(request_type, endpoint);
  }
  bool is_backend_session_invalid_for_active_session() override {
    return ui_._backend_send_blocks()->_is_backend_session_invalid_for_active_session();
  }
};

TeleportMarkerUpload& CockpitLauncherUI::_ensure_teleport_marker_upload() {
  if (!teleport_marker_upload_) {
    teleport_marker_window_ = std::make_shared<CockpitTeleportMarkerWindow>(*this);
    // The upload threads are joined by stop_workers before the hand-over's fields go.
    TeleportMarkerHandOver hand_over{
        .schedule = [this](std::function<void()> callback) { return _schedule_on_ui_thread(std::move(callback)); },
        .synchronous = [this] { return !poster_.has_value(); }};
    teleport_marker_upload_ = std::make_shared<TeleportMarkerUpload>(
        outbound_dispatch_state_, *teleport_marker_window_, std::move(hand_over),
        collaborators_.wall_clock ? collaborators_.wall_clock : iso_time::WallClock(iso_time::now_utc));
  }
  return *teleport_marker_upload_;
}

}  // namespace flyvane_v2::launcher
