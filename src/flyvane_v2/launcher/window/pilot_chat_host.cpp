// The main window as the chat side's host: its log, settings form and settings, the page
// switch and the sidebar's Chat button, the custom frame and the clock; and the chat steps
// of the page switch, the settings apply and the close.
#include "flyvane_v2/launcher/chat/pilot_chat_window.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {
namespace {

// Gives the chat window access to the controller without a dependency on its type. The controller
// owns both this host and the chat window, and the raw pointer back is never null because it is
// made from a reference.
class CockpitPilotChatHost final : public PilotChatHost {
 public:
  explicit CockpitPilotChatHost(CockpitLauncherUI& window) : window_(&window) {}
  void append_log(std::string_view message) override { window_->append_log(message); }
  // Collects from the form's variables, so edits that have not been applied are included;
  // saved_settings() below gives the settings currently in effect instead.
  [[nodiscard]] core::LauncherSettings collect_settings() override {
    return window_->_settings()._collect_settings_from_vars();
  }
  [[nodiscard]] const core::LauncherSettings& saved_settings() const override {
    return window_->_settings().current_settings();
  }
  [[nodiscard]] bool chat_page_active() const override { return window_->_pilot_chat_page_active(); }
  void show_page(const std::string& key) override { window_->show_page(key); }
  // Looks up the sidebar button by the page key "chat". No navigation yet and no such button both
  // give nullopt, so the caller has a single case to handle.
  [[nodiscard]] std::optional<std::string> chat_nav_button() const override {
    const WindowNavigation* navigation = window_->window_navigation();
    if (navigation == nullptr) return std::nullopt;
    for (const auto& [key, button] : navigation->nav_buttons()) {
      if (key == "chat") return button;
    }
    return std::nullopt;
  }
  // The window's accessor hands out a pointer to const while the chat side needs a mutable shell,
  // so the const is cast away here.
  [[nodiscard]] WindowShell* window_shell() override { return const_cast<WindowShell*>(window_->_window_shell()); }
  [[nodiscard]] double monotonic() override { return window_->_monotonic_now(); }

 private:
  CockpitLauncherUI* window_;
};

}  // namespace

// Builds the chat window at first use; later calls return the same one. The kit and the host are
// created first because the wiring takes raw pointers to them, and the controller must keep both
// for as long as the chat window uses them. The kit is shared with the post-flight summary window,
// and whichever of the two is set up first creates it.
PilotChatWindow& CockpitLauncherUI::_pilot_chat() {
  if (pilot_chat_) return *pilot_chat_;
  if (!window_kit_) window_kit_ = std::make_unique<WindowKit>(*root_);
  pilot_chat_host_ = std::make_unique<CockpitPilotChatHost>(*this);
  PilotChatWiring wiring;
  wiring.tk = root_;
  wiring.kit = window_kit_.get();
  wiring.dialogs = &modal_dialogs_;
  wiring.host = pilot_chat_host_.get();
  // Passes the names of the Tk variables, not their values, so the chat side works on the same
  // variables as the rest of the window.
  wiring.vars = PilotChatVariables{vars_.chat_state_var.name(),
                                   vars_.chat_feedback_var.name(),
                                   vars_.chat_counter_var.name(),
                                   vars_.pilot_chat_toast_detail_var.name(),
                                   vars_.pilot_chat_visual_notifications_var.name(),
                                   vars_.pilot_chat_sound_notifications_var.name()};
  // A client factory given by the collaborators wins; otherwise the real one is made with the
  // collaborators' CA bundle.
  wiring.make_client = collaborators_.make_pilot_chat_client
                           ? collaborators_.make_pilot_chat_client
                           : real_pilot_chat_client_factory(collaborators_.backend_ca_bundle);
  // The desktop functions are filled in one by one: a collaborator's function is kept and an empty
  // slot takes the platform's. If only the sound function is given, for example, it stays, and the
  // window handle, notification state and taskbar flash come from the platform.
  const PilotChatDesktop platform = platform_pilot_chat_desktop(*root_);
  wiring.desktop = collaborators_.pilot_chat_desktop;
  if (!wiring.desktop.resolve_tk_top_level_hwnd) wiring.desktop.resolve_tk_top_level_hwnd = platform.resolve_tk_top_level_hwnd;
  if (!wiring.desktop.windows_window_notification_state) {
    wiring.desktop.windows_window_notification_state = platform.windows_window_notification_state;
  }
  if (!wiring.desktop.request_windows_taskbar_flash) {
    wiring.desktop.request_windows_taskbar_flash = platform.request_windows_taskbar_flash;
  }
  if (!wiring.desktop.play_windows_notification_sound) {
    wiring.desktop.play_windows_notification_sound = platform.play_windows_notification_sound;
  }
  // Assigned last, so a throw in any step above leaves pilot_chat_ empty and the next call tries
  // the build again.
  pilot_chat_ = std::make_unique<PilotChatWindow>(std::move(wiring));
  return *pilot_chat_;
}

// Tests the member instead of calling _pilot_chat(), so a close does not build a chat window just
// to stop it.
void CockpitLauncherUI::_stop_pilot_chat() {
  if (pilot_chat_) pilot_chat_->_stop_pilot_chat();
}

// The chat window hears of the change if it exists, then the collaborators' callback if one is
// set; neither depends on the other.
void CockpitLauncherUI::_on_pilot_chat_notification_settings_changed() {
  if (pilot_chat_) pilot_chat_->_on_pilot_chat_notification_settings_changed();
  if (const auto& fn = collaborators_.settings_neighbours.on_pilot_chat_notification_settings_changed) fn();
}

// Same order as above. A chat window that has not been built yet needs no reconfiguring here.
void CockpitLauncherUI::_reconfigure_pilot_chat(const core::LauncherSettings& before,
                                                const core::LauncherSettings& after) {
  if (pilot_chat_) pilot_chat_->_reconfigure_pilot_chat(before, after);
  if (const auto& fn = collaborators_.settings_neighbours.reconfigure_pilot_chat) fn(before, after);
}

}  // namespace flyvane_v2::launcher
