// The main window's side of pilot chat: the one chat client's life (started with the Chat
// page, polled every 100 ms, reconfigured when the credentials change, stopped at close),
// its events turned into the message list, the state badge and the feedback line, the Chat
// page with its composer, older history and moderation reports, and the notifications of a
// message that arrives while the pilot looks elsewhere: the unread count on the sidebar's
// Chat button, a short sound, a toast that opens the page, and a window-attention request.
// Everything runs on the Tk thread; the client's operations only queue and never wait on
// the network (its stop waits at most 0.5 s).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/core/chat/chat_message_store.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/chat/pilot_chat_client_port.hpp"

namespace flyvane_v2::tk {
class Interp;
class ModalDialogs;
}  // namespace flyvane_v2::tk

namespace flyvane_v2::launcher {

class WindowKit;
class WindowShell;

// The desktop operations behind the notifications, in the shape the window's notification
// code asks them: the top-level window of the Tk root (0: none), whether that window is in
// front and whether it is minimised ((false, false) when unknown), a taskbar-attention request
// or its stop (`count` flashes where the desktop counts them), and the system sound.
struct PilotChatDesktop {
  std::function<std::int64_t()> resolve_tk_top_level_hwnd;
  std::function<std::pair<bool, bool>(std::int64_t hwnd)> windows_window_notification_state;
  std::function<bool(std::int64_t hwnd, bool stop, std::int64_t count)> request_windows_taskbar_flash;
  std::function<bool()> play_windows_notification_sound;
};

// This platform's: the X11 wrapper window of the root, its focus or active-window state and
// WM_STATE, the urgency hint (a flash count has no meaning there), and libcanberra's
// "dialog-information" with the toolkit's bell where no sound server takes it.
[[nodiscard]] PilotChatDesktop platform_pilot_chat_desktop(tk::Interp& tk);

// The names of the window's Tk variables that chat shows and reads.
struct PilotChatVariables {
  std::string state, feedback, counter, toast_detail, visual_notifications, sound_notifications;
};

// What the chat side needs of the main window.
struct PilotChatContext {
  std::function<void(std::string_view message)> append_log{};
  // The Settings page's current values (not yet applied), and the settings in force.
  std::function<core::LauncherSettings()> collect_settings{};
  std::function<const core::LauncherSettings&()> saved_settings{};
  // True exactly while the Chat page is the page on screen.
  std::function<bool()> chat_page_active{};
  std::function<void(const std::string& key)> show_page{};
  // The sidebar's Chat button; none before the sidebar is built.
  std::function<std::optional<std::string>()> chat_nav_button{};
  // The custom window frame while it is installed; none on this platform's native frame.
  std::function<WindowShell*()> window_shell{};
  std::function<double()> monotonic{};
};

struct PilotChatWiring {
  tk::Interp* tk = nullptr;
  WindowKit* kit = nullptr;
  tk::ModalDialogs* dialogs = nullptr;
  PilotChatContext host;
  PilotChatVariables vars;
  PilotChatClientFactory make_client;
  PilotChatDesktop desktop;
};

class PilotChatWindow {
 public:
  static constexpr double PILOT_CHAT_SOUND_COOLDOWN_SEC = 2.0;
  static constexpr int PILOT_CHAT_TOAST_TIMEOUT_MS = 5000;
  static constexpr std::int64_t PILOT_CHAT_TASKBAR_FLASH_COUNT = 5;
  static constexpr int PILOT_CHAT_POLL_INTERVAL_MS = 100;
  static constexpr std::int64_t PILOT_CHAT_UNREAD_CAP = 100;  // shown as "99+"

  explicit PilotChatWindow(PilotChatWiring wiring);
  // Cancels the poll and toast timers and stops the client (bounded, as at close).
  ~PilotChatWindow();
  PilotChatWindow(const PilotChatWindow&) = delete;
  PilotChatWindow& operator=(const PilotChatWindow&) = delete;

  // ---- lifecycle and events (pilot_chat_window.cpp)
  void _start_pilot_chat();
  void _schedule_pilot_chat_poll();
  void _drain_pilot_chat_events();
  void _handle_pilot_chat_event(const core::ChatEvent& event);
  void _remember_pilot_chat_deleted(std::int64_t message_id);
  void _reconfigure_pilot_chat(const core::LauncherSettings& old_settings, const core::LauncherSettings& new_settings);
  void _stop_pilot_chat();

  // ---- unread count, badge and the notification switches
  void _update_pilot_chat_nav_badge();
  void _increment_pilot_chat_unread();
  void _reset_pilot_chat_unread();
  void _pilot_chat_notification_log_once(const std::string& key, std::string_view message);
  [[nodiscard]] bool _pilot_chat_visual_notifications_enabled() const;
  [[nodiscard]] bool _pilot_chat_sound_notifications_enabled() const;

  // ---- notifications: sound, toast and taskbar attention
  bool _notify_pilot_chat_message(const core::ChatMessage& message);
  bool _play_pilot_chat_notification_sound(std::optional<double> now_mono = std::nullopt);
  // Builds the toast hidden in the page area; a Tk error reaches the caller.
  void _build_pilot_chat_toast(const std::string& parent);
  bool _show_pilot_chat_toast(const core::ChatMessage& message);
  void _dismiss_pilot_chat_toast();
  std::string _open_pilot_chat_from_toast();
  [[nodiscard]] std::int64_t _pilot_chat_top_level_hwnd();
  bool _request_pilot_chat_taskbar_flash();
  void _stop_pilot_chat_taskbar_flash();
  void _stop_pilot_chat_taskbar_flash_if_foreground();
  void _reset_pilot_chat_notification_state();
  void _on_pilot_chat_notification_settings_changed();

  // ---- the page, composer, sending, older history and reports (pilot_chat_page.cpp)
  std::string _build_chat_page(const std::string& parent);
  [[nodiscard]] std::string _pilot_chat_composer_text() const;
  void _on_pilot_chat_composer_changed();
  std::string _on_pilot_chat_ctrl_enter();
  void _update_pilot_chat_send_state();
  bool _send_pilot_chat_message();
  bool _load_older_pilot_chat_messages();
  bool _report_pilot_chat_message(std::int64_t message_id, bool confirm = true);
  void _render_pilot_chat_messages(bool scroll_to_latest = false);
  // "05 Mar 14:07" in the process's time zone; "" when `value` is no date-time text.
  [[nodiscard]] static std::string _pilot_chat_timestamp_label(const Json& value);

  // ---- state, for the window and its tests
  [[nodiscard]] PilotChatClientPort* client() const { return client_.get(); }
  [[nodiscard]] core::PilotChatMessageStore& store() { return store_; }
  [[nodiscard]] const std::set<std::int64_t>& deleted_ids() const { return deleted_ids_; }
  [[nodiscard]] std::int64_t unread_count() const { return unread_count_; }
  [[nodiscard]] const std::optional<std::string>& poll_job() const { return poll_job_; }
  [[nodiscard]] bool has_older() const { return has_older_; }
  [[nodiscard]] const std::optional<std::int64_t>& next_before_id() const { return next_before_id_; }
  [[nodiscard]] bool toast_visible() const { return toast_visible_; }
  [[nodiscard]] std::int64_t toast_count() const { return toast_count_; }
  [[nodiscard]] const std::optional<std::string>& toast_timeout_job() const { return toast_timeout_job_; }
  [[nodiscard]] const std::optional<std::string>& toast_frame() const { return toast_frame_; }
  [[nodiscard]] const std::optional<double>& last_sound_mono() const { return last_sound_mono_; }
  [[nodiscard]] bool taskbar_flash_active() const { return taskbar_flash_active_; }
  [[nodiscard]] std::int64_t taskbar_flash_hwnd() const { return taskbar_flash_hwnd_; }
  [[nodiscard]] const std::set<std::string>& notification_diagnostic_keys() const { return diagnostic_keys_; }
  struct PageWidgets {
    std::optional<std::string> page, messages_canvas, messages_frame, empty_label, load_older_button, composer,
        send_button, state_badge, feedback_label, counter_label;
    std::optional<std::int64_t> messages_window;  // the canvas item that holds the frame
  };
  [[nodiscard]] const PageWidgets& widgets() const { return widgets_; }

 private:
  void set_feedback(std::string_view text);
  void quiet_call(const std::vector<std::string>& words);
  [[nodiscard]] bool read_flag_or(const std::string& var, bool fallback) const;
  void handle_history_event(const Json& payload);
  void handle_message_event(const core::ChatEvent& event);
  [[nodiscard]] std::string command(std::function<void()> fn);

  PilotChatWiring w_;
  std::unique_ptr<PilotChatClientPort> client_;
  core::PilotChatMessageStore store_;
  std::set<std::int64_t> deleted_ids_;
  std::int64_t unread_count_ = 0;
  std::optional<std::string> poll_job_;
  bool has_older_ = false;
  std::optional<std::int64_t> next_before_id_;
  bool render_pending_ = false;
  bool scroll_latest_pending_ = false;
  PageWidgets widgets_;
  std::optional<std::string> toast_frame_;
  bool toast_visible_ = false;
  std::int64_t toast_count_ = 0;
  std::optional<std::string> toast_timeout_job_;
  std::optional<double> last_sound_mono_;
  bool taskbar_flash_active_ = false;
  std::int64_t taskbar_flash_hwnd_ = 0;
  std::set<std::string> diagnostic_keys_;
  std::vector<std::string> commands_;     // Tcl commands this side registered, removed with it
  std::optional<std::string> report_command_;  // one command for every card's Report button
};

}  // namespace flyvane_v2::launcher
