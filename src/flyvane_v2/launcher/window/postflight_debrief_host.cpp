// The post-flight summary window over the controller: the Settings page's values, the
// browser hand-off, the log and the hand-over to the Tk thread.
#include "flyvane_v2/launcher/debrief/postflight_debrief_window.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

// Forwards the summary window's requests to the controller, which owns this host and the summary
// window alike. It keeps no copies, so settings are collected from the form at each call.
class CockpitPostflightDebriefHost final : public PostflightDebriefHost {
 public:
  explicit CockpitPostflightDebriefHost(CockpitLauncherUI& ui) : ui_(ui) {}

  // The order matters: the root window is asked about only while ui_alive() holds.
  bool tk_available() override { return ui_.ui_alive() && ui_._root_window_exists(); }
  core::LauncherSettings collect_settings() override { return ui_._settings()._collect_settings_from_vars(); }
  bool open_external_url(std::string_view url, std::string_view label) override {
    return ui_._open_external_url(url, label);
  }
  void append_log(std::string_view message) override { ui_.append_log(message); }
  std::function<bool(std::function<void()>)> ui_hand_over() override { return ui_._ui_thread_hand_over(); }

 private:
  CockpitLauncherUI& ui_;
};

// The host and the kit must exist before the wiring takes raw pointers to them, and they must stay
// in place while the summary window uses them. The kit is reused if the chat window has already
// created it.
void CockpitLauncherUI::_install_postflight_debrief_window() {
  postflight_debrief_host_ = std::make_unique<CockpitPostflightDebriefHost>(*this);
  PostflightDebriefWiring wiring;
  wiring.tk = root_;
  if (!window_kit_) window_kit_ = std::make_unique<WindowKit>(*root_);
  wiring.kit = window_kit_.get();
  wiring.host = postflight_debrief_host_.get();
  wiring.request.app_version = context_.app_version;
  wiring.request.ca_bundle = collaborators_.backend_ca_bundle;
  postflight_debrief_window_ = std::make_unique<PostflightDebriefWindow>(std::move(wiring));
}

// Does nothing until the summary window has been installed.
void CockpitLauncherUI::_maybe_open_postflight_debrief_window(const Json& session_id, bool completed) {
  if (postflight_debrief_window_) postflight_debrief_window_->_maybe_open_postflight_debrief_window(session_id, completed);
}

// Reads as 0 while no summary window is installed.
std::int64_t CockpitLauncherUI::_postflight_debrief_fetch_token() const {
  return postflight_debrief_window_ ? postflight_debrief_window_->fetch_token() : 0;
}

}  // namespace flyvane_v2::launcher
