/*
 * Runs the chat behind the page: it builds and stops the client, polls it on a Tk timer and turns
 * its events into state texts, stored messages, unread counts and notifications. Each run of
 * _drain_pilot_chat_events passes a batch of events to _handle_pilot_chat_event, which updates the
 * store and sets flags, and then draws the list at most once. The timer renews itself only while
 * the worker is alive, so _start_pilot_chat is needed to begin polling again. Notifications are
 * extras: a failing toast, sound or taskbar call is caught and doesn't keep the message from being
 * shown.
 */
#include "flyvane_v2/launcher/chat/pilot_chat_window.hpp"

#include <algorithm>
#include <cstdlib>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/chat/chat_frames.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/kit/window_shell.hpp"
#include "flyvane_v2/platform/notification_sound.hpp"
#include "flyvane_v2/core/shell/shell_services.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {
namespace {

struct StateText {
  std::string_view state, label, feedback;  // an empty feedback leaves the line as it is
};

// The last row doubles as the fallback for states that no row names, so Disconnected has to stay
// at the end.
constexpr StateText kStateTexts[] = {
    {core::STATE_NO_API_KEY, "No API key", "Add the existing pilot API key in Settings."},
    {core::STATE_AUTH_FAILED, "Authentication failed", "API key authentication failed. Check Settings."},
    {core::STATE_CHAT_UNAVAILABLE, "Chat unavailable", "Pilot Chat is unavailable on this server."},
    {core::STATE_TEMPORARILY_UNAVAILABLE, "Temporarily unavailable", ""},
    {core::STATE_CONNECTING, "Connecting\u2026", ""},
    {core::STATE_CONNECTED, "Connected", "Connected to Pilot Lounge."},
    {core::STATE_RECONNECTING, "Reconnecting\u2026", ""},
    {core::STATE_MUTED, "Muted", "Sending is disabled by moderation; history remains available."},
    {core::STATE_DISCONNECTED, "Disconnected", ""},
};

std::string text_of(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return {};
  const auto it = payload.find(std::string(key));
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

PilotChatWindow::PilotChatWindow(PilotChatWiring wiring) : w_(std::move(wiring)) {}

// Timers and commands hold this object's address, so they are taken away before it goes. The
// client's worker is told to stop before the client is destroyed.
PilotChatWindow::~PilotChatWindow() {
  for (auto* job : {&poll_job_, &toast_timeout_job_}) {
    if (!*job) continue;
    try {
      w_.tk->after_cancel(**job);
    } catch (...) {
    }
    job->reset();
  }
  if (client_) (void)client_->stop(core::WORKER_STOP_TIMEOUT_SEC);
  client_.reset();
  for (const std::string& name : commands_) w_.tk->remove_command(name);
}

// Registers a function as a Tcl command and returns its name for use in bindings. The arguments
// Tcl passes are dropped and the result is empty; the name goes into commands_ for the destructor.
std::string PilotChatWindow::command(std::function<void()> fn) {
  std::string name = w_.tk->add_command([fn = std::move(fn)](const std::vector<std::string>&) {
    fn();
    return std::string();
  });
  commands_.push_back(name);
  return name;
}

void PilotChatWindow::quiet_call(const std::vector<std::string>& words) {
  try {
    (void)w_.tk->call(words);
  } catch (...) {
    // A widget that refuses (or is gone) changes nothing the chat relies on.
  }
}

void PilotChatWindow::set_feedback(std::string_view text) {
  try {
    w_.tk->set_var(w_.vars.feedback, text);
  } catch (...) {
  }
}

// ---- lifecycle -----------------------------------------------------------------------------

void PilotChatWindow::_start_pilot_chat() {
  // Can be called repeatedly: it builds a client only if there is none, starts the worker only if
  // it isn't alive and keeps a timer that is already set, so there is at most one. If no client
  // can be made, the chat stays off.
  if (!client_) {
    const core::LauncherSettings settings = w_.host.collect_settings().normalized();
    if (w_.make_client) client_ = w_.make_client(settings.server_url, settings.pilot_api_key);
    if (!client_) return;
  }
  if (!client_->worker_alive()) (void)client_->start();
  if (!poll_job_) _schedule_pilot_chat_poll();
}

void PilotChatWindow::_schedule_pilot_chat_poll() {
  try {
    poll_job_ = w_.tk->after(PILOT_CHAT_POLL_INTERVAL_MS, [this] { _drain_pilot_chat_events(); });
  } catch (...) {
    poll_job_.reset();
  }
}

void PilotChatWindow::_drain_pilot_chat_events() {
  // This timer has fired, so its id is spent. Left in place it would make _start_pilot_chat
  // believe that polling still runs.
  poll_job_.reset();
  if (!client_) return;
  for (const core::ChatEvent& event : client_->poll_events(core::UI_DRAIN_MAX)) _handle_pilot_chat_event(event);
  // However many events of the batch changed the list, it is rebuilt once: three new messages in
  // one batch cost one rebuild, not three.
  if (render_pending_) {
    const bool scroll = scroll_latest_pending_;
    render_pending_ = false;
    scroll_latest_pending_ = false;
    _render_pilot_chat_messages(scroll);
  }
  _stop_pilot_chat_taskbar_flash_if_foreground();
  // client_ is tested again because handling the events calls into the host, which may have led to
  // a stop.
  if (client_ && client_->worker_alive()) _schedule_pilot_chat_poll();
}

// Dispatches one event by its kind; unknown kinds are ignored. Fields read here are tested for
// presence and type first, and a change to the list only sets render_pending_, leaving the drawing
// to the drain.
void PilotChatWindow::_handle_pilot_chat_event(const core::ChatEvent& event) {
  const Json& payload = event.payload;
  if (event.kind == "diagnostic") {
    if (payload.is_object() && payload.contains("message") && payload["message"].is_string()) {
      w_.host.append_log(payload["message"].get<std::string>());
    }
  } else if (event.kind == "state") {
    std::string state = text_of(payload, "state");
    if (state.empty()) state = std::string(core::STATE_DISCONNECTED);
    const StateText* row = &kStateTexts[std::size(kStateTexts) - 1];
    for (const StateText& candidate : kStateTexts) {
      if (candidate.state == state) row = &candidate;
    }
    try {
      w_.tk->set_var(w_.vars.state, row->label);
    } catch (...) {
    }
    // An unknown state shows the label of the fallback row, but its name differs from that row's,
    // so no feedback is written for it.
    if (row->state == state && !row->feedback.empty()) set_feedback(row->feedback);
    _update_pilot_chat_send_state();
  } else if (event.kind == "history") {
    handle_history_event(payload);
  } else if (event.kind == "message.created" || event.kind == "message.ack") {
    handle_message_event(event);
  } else if (event.kind == "message.deleted") {
    const auto id = payload.is_object() && payload.contains("message_id") ? payload["message_id"] : Json();
    if (id.is_number_integer()) {
      const auto message_id = id.get<std::int64_t>();
      // The id is remembered even if the message isn't stored: a history page or a late creation
      // event can still bring it.
      _remember_pilot_chat_deleted(message_id);
      (void)store_.remove(message_id);
      render_pending_ = true;
    }
  } else if (event.kind == "report_result") {
    const bool reported = payload.is_object() && payload.contains("reported") && payload["reported"].is_boolean() &&
                          payload["reported"].get<bool>();
    set_feedback(reported ? "Report sent to moderation." : "Report could not be confirmed.");
  } else if (event.kind == "send_rejected") {
    set_feedback("Message was not sent because Chat disconnected.");
  } else if (event.kind == "resync_required") {
    set_feedback("Chat is resynchronizing after a message burst.");
  } else if (event.kind == "chat.error") {
    set_feedback("Chat rejected the last action.");
  }
}

void PilotChatWindow::handle_history_event(const Json& payload) {
  try {
    if (!payload.is_object()) throw core::ChatValidationError("history_schema");
    (void)store_.merge_payloads(payload.contains("messages") ? payload["messages"] : Json());
    // Runs after the merge, because the page may contain messages whose deletion was already
    // handled; without it they could return to the list with their text.
    for (const std::int64_t id : deleted_ids_) (void)store_.remove(id);
    has_older_ = payload.contains("has_older") && pyjson::truthy(payload["has_older"]);
    const Json next = payload.contains("next_before_id") ? payload["next_before_id"] : Json();
    // A cursor that isn't an integer is dropped, and the next request for older messages then goes
    // out with a JSON null.
    next_before_id_ = next.is_number_integer() ? std::optional<std::int64_t>(next.get<std::int64_t>()) : std::nullopt;
    if (widgets_.load_older_button) {
      quiet_call({*widgets_.load_older_button, "configure", "-state", has_older_ ? "normal" : "disabled"});
    }
    const std::string source = text_of(payload, "source");
    set_feedback(source == "older" ? "Older history loaded." : "History synchronized.");
    render_pending_ = true;
    // An older page doesn't ask for a jump, so someone reading back through the history isn't
    // pulled away by it.
    if (source != "older") scroll_latest_pending_ = true;
  } catch (const std::exception&) {
    // A validation, type or value error of the page: the rows before it stay stored.
    set_feedback("Chat history could not be validated.");
  }
}

void PilotChatWindow::handle_message_event(const core::ChatEvent& event) {
  bool is_new = false;
  std::int64_t id = 0;
  try {
    const Json& payload = event.payload;
    core::ChatMessage message =
        core::ChatMessage::from_payload(payload.is_object() && payload.contains("message") ? payload["message"] : Json());
    // The deletion may have been handled before this event. The tombstone then goes into the store
    // in place of the original message.
    if (deleted_ids_.count(message.id) != 0) message = message.tombstone();
    id = message.id;
    is_new = store_.upsert(std::move(message)).is_new;
  } catch (const std::exception&) {
    // The validation's refusal, or a value of the wrong kind deeper in the payload.
    set_feedback("A malformed chat message was rejected.");
    return;
  }
  // An acknowledgement doesn't count as unread, and neither does a creation event for an id the
  // store already holds. If the acknowledgement comes first, the creation event that follows is
  // therefore silent too.
  if (event.kind == "message.created" && is_new) {
    _increment_pilot_chat_unread();
    if (const auto stored = store_.get(id)) (void)_notify_pilot_chat_message(*stored);
  }
  render_pending_ = true;
  scroll_latest_pending_ = true;
}

void PilotChatWindow::_remember_pilot_chat_deleted(std::int64_t message_id) {
  deleted_ids_.insert(message_id);
  while (deleted_ids_.size() > static_cast<std::size_t>(core::MESSAGE_CACHE_MAX)) deleted_ids_.erase(deleted_ids_.begin());
}

// Switches an existing client to another server or key and throws away what belonged to the old
// one: messages, deletions, cursor, unread count and notifications. Without a client there is
// nothing to switch, since _start_pilot_chat reads the settings when it builds one.
void PilotChatWindow::_reconfigure_pilot_chat(const core::LauncherSettings& old_settings,
                                              const core::LauncherSettings& new_settings) {
  if (!client_) return;
  const core::LauncherSettings before = old_settings.normalized();
  const core::LauncherSettings after = new_settings.normalized();
  // Both sides are normalized first, so a difference that normalizing removes doesn't cost the
  // user the loaded conversation.
  if (before.server_url == after.server_url && before.pilot_api_key == after.pilot_api_key) return;
  store_.clear();
  deleted_ids_.clear();
  has_older_ = false;
  next_before_id_.reset();
  _reset_pilot_chat_unread();
  _reset_pilot_chat_notification_state();
  _render_pilot_chat_messages(false);
  (void)client_->update_configuration(after.server_url, after.pilot_api_key);
  set_feedback("Chat credentials changed; reconnecting with a new ticket.");
}

// Ends polling before the client goes. Messages and unread count stay, so a later
// _start_pilot_chat continues with them under a new client.
void PilotChatWindow::_stop_pilot_chat() {
  _reset_pilot_chat_notification_state();
  if (const auto job = std::exchange(poll_job_, std::nullopt)) {
    try {
      w_.tk->after_cancel(*job);
    } catch (...) {
    }
  }
  if (client_) (void)client_->stop(core::WORKER_STOP_TIMEOUT_SEC);
  client_.reset();
}

// ---- unread count and switches -------------------------------------------------------------

void PilotChatWindow::_update_pilot_chat_nav_badge() {
  // The button reads Chat for 0, Chat (7) for 7 and Chat (99+) from 100 on.
  const auto button = w_.host.chat_nav_button();
  if (!button) return;
  const std::int64_t n = std::max<std::int64_t>(0, unread_count_);
  const std::string label = n > 99 ? "99+" : std::to_string(n);
  try {
    w_.tk->call({*button, "configure", "-text", n == 0 ? std::string("Chat") : "Chat (" + label + ")"});
  } catch (...) {
  }
}

void PilotChatWindow::_increment_pilot_chat_unread() {
  if (w_.host.chat_page_active()) return;
  unread_count_ = std::min(PILOT_CHAT_UNREAD_CAP, unread_count_ + 1);
  _update_pilot_chat_nav_badge();
}

void PilotChatWindow::_reset_pilot_chat_unread() {
  unread_count_ = 0;
  _update_pilot_chat_nav_badge();
}

void PilotChatWindow::_pilot_chat_notification_log_once(const std::string& key, std::string_view message) {
  if (!diagnostic_keys_.insert(key).second) return;
  try {
    w_.host.append_log(message);
  } catch (...) {
  }
}

// The Tk variable holds the switch as it is set now; the saved setting steps in if the variable
// can't be read as a flag.
bool PilotChatWindow::read_flag_or(const std::string& var, bool fallback) const {
  try {
    return w_.tk->get_flag(var);
  } catch (...) {
    return fallback;
  }
}

bool PilotChatWindow::_pilot_chat_visual_notifications_enabled() const {
  return read_flag_or(w_.vars.visual_notifications, w_.host.saved_settings().pilot_chat_visual_notifications);
}

bool PilotChatWindow::_pilot_chat_sound_notifications_enabled() const {
  return read_flag_or(w_.vars.sound_notifications, w_.host.saved_settings().pilot_chat_sound_notifications);
}

// ---- notifications -------------------------------------------------------------------------

bool PilotChatWindow::_notify_pilot_chat_message(const core::ChatMessage& message) {
  // With the page open there is no need to call the user there. Otherwise sound and visual signs
  // follow their own switches, and true says only that the page wasn't open, not that anything was
  // heard or shown.
  if (w_.host.chat_page_active()) return false;
  (void)_play_pilot_chat_notification_sound();
  if (_pilot_chat_visual_notifications_enabled()) {
    (void)_show_pilot_chat_toast(message);
    (void)_request_pilot_chat_taskbar_flash();
  }
  return true;
}

bool PilotChatWindow::_play_pilot_chat_notification_sound(std::optional<double> now_mono) {
  if (!_pilot_chat_sound_notifications_enabled()) return false;
  const double now = now_mono ? *now_mono : w_.host.monotonic();
  // If a sound was last tried at 100.0 s, calls within the cooldown return here without moving
  // that mark, so a steady stream of messages still sounds once per cooldown. A failed attempt
  // sets the mark as well.
  if (last_sound_mono_ && now - *last_sound_mono_ < PILOT_CHAT_SOUND_COOLDOWN_SEC) return false;
  last_sound_mono_ = now;
  bool played = false;
  try {
    played = w_.desktop.play_windows_notification_sound && w_.desktop.play_windows_notification_sound();
  } catch (...) {
    played = false;
  }
  if (played) {
    _pilot_chat_notification_log_once("sound_played", "Pilot chat notification sound played");
  } else {
    _pilot_chat_notification_log_once("sound_unavailable", "Pilot chat notification sound unavailable");
  }
  return played;
}

void PilotChatWindow::_build_pilot_chat_toast(const std::string& parent) {
  auto& tk = *w_.tk;
  const std::string bg = "#D9EDF8";
  // The root window's path is a single dot, which must not be doubled: "." gives .pilotChatToast,
  // and .main gives .main.pilotChatToast.
  const std::string frame = (parent == "." ? std::string() : parent) + ".pilotChatToast";
  tk.call({"frame", frame, "-bg", bg, "-highlightthickness", "1", "-highlightbackground",
           std::string(core::CockpitLauncherConstants::COLOR_ACCENT_DARK), "-highlightcolor",
           std::string(core::CockpitLauncherConstants::COLOR_ACCENT_DARK), "-bd", "0", "-padx", "12", "-pady", "9",
           "-cursor", "hand2"});
  const std::string title = frame + ".title";
  tk.call({"label", title, "-text", "Pilot Chat", "-bg", bg, "-fg",
           std::string(core::CockpitLauncherConstants::COLOR_TEXT_BRIGHT), "-font", w_.kit->font(10, "bold"), "-anchor",
           "w", "-cursor", "hand2"});
  tk.call({"pack", title, "-fill", "x"});
  const std::string detail = frame + ".detail";
  tk.call({"label", detail, "-textvariable", w_.vars.toast_detail, "-bg", bg, "-fg",
           std::string(core::CockpitLauncherConstants::COLOR_TEXT), "-font", w_.kit->font(9), "-anchor", "w", "-cursor",
           "hand2"});
  tk.call({"pack", detail, "-fill", "x", "-pady", "2 0"});
  const std::string open = command([this] { (void)_open_pilot_chat_from_toast(); });
  // Added beside other bindings; the handler ends the click's bindings itself ("break").
  for (const std::string& widget : {frame, title, detail}) tk.call({"bind", widget, "<Button-1>", "+" + open + "; break"});
  tk.call({"place", "forget", frame});
  toast_frame_ = frame;
}

bool PilotChatWindow::_show_pilot_chat_toast(const core::ChatMessage& message) {
  if (!_pilot_chat_visual_notifications_enabled()) return false;
  if (!toast_frame_ || w_.vars.toast_detail.empty()) return false;
  // Messages that arrive while the toast is up are counted together: the first shows its author,
  // the next turns the text into "2 new messages". After a dismissal the count starts again at 1.
  const std::int64_t count = toast_visible_ ? toast_count_ + 1 : 1;
  toast_count_ = count;
  const std::string author = message.callsign && !message.callsign->empty() ? *message.callsign : message.display_name;
  const std::string text =
      count == 1 ? author + " \u00B7 New message" : std::to_string(count) + " new messages";
  try {
    auto& tk = *w_.tk;
    tk.set_var(w_.vars.toast_detail, text);
    // The toast hangs in the upper right corner of its parent: in one 1000 pixels wide it covers x
    // from 706 to 986, as 1000 - 14 is its right edge and 280 its width.
    tk.call({"place", *toast_frame_, "-relx", "1.0", "-x", "-14", "-y", "8", "-anchor", "ne", "-width", "280"});
    tk.call({"raise", *toast_frame_});
    toast_visible_ = true;
    // Each message restarts the timeout, so the toast doesn't vanish just after its text has
    // changed.
    if (const auto job = std::exchange(toast_timeout_job_, std::nullopt)) tk.after_cancel(*job);
    toast_timeout_job_ = tk.after(PILOT_CHAT_TOAST_TIMEOUT_MS, [this] { _dismiss_pilot_chat_toast(); });
  } catch (...) {
    toast_visible_ = false;
    toast_count_ = 0;
    toast_timeout_job_.reset();
    _pilot_chat_notification_log_once("toast_unavailable", "Pilot chat visual notification unavailable");
    return false;
  }
  if (count > 1) {
    _pilot_chat_notification_log_once("toast_coalesced", "Pilot chat notification coalesced");
  } else {
    _pilot_chat_notification_log_once("toast_shown", "Pilot chat notification shown");
  }
  return true;
}

// Also the timer's own handler; cancelling an id that has already fired does nothing in Tk.
// Without a toast frame only the timer, the flag and the count are cleared.
void PilotChatWindow::_dismiss_pilot_chat_toast() {
  if (const auto job = std::exchange(toast_timeout_job_, std::nullopt)) {
    try {
      w_.tk->after_cancel(*job);
    } catch (...) {
    }
  }
  if (toast_frame_) {
    try {
      w_.tk->call({"place", "forget", *toast_frame_});
    } catch (...) {
    }
  }
  toast_visible_ = false;
  toast_count_ = 0;
}

std::string PilotChatWindow::_open_pilot_chat_from_toast() {
  _dismiss_pilot_chat_toast();
  w_.host.show_page("chat");
  return "break";
}

// Returns the native handle of the window, or 0 if there is none to be had. The shell is asked
// first, after refreshing its binding; the desktop's own lookup follows if that gives 0 or throws.
std::int64_t PilotChatWindow::_pilot_chat_top_level_hwnd() {
  if (WindowShell* shell = w_.host.window_shell()) {
    try {
      shell->refresh_window_binding("pilot_chat_notification");
      if (const std::int64_t hwnd = shell->hwnd(); hwnd != 0) return hwnd;
    } catch (...) {
    }
  }
  try {
    return w_.desktop.resolve_tk_top_level_hwnd ? w_.desktop.resolve_tk_top_level_hwnd() : 0;
  } catch (...) {
    return 0;
  }
}

bool PilotChatWindow::_request_pilot_chat_taskbar_flash() {
  if (w_.host.chat_page_active() || !_pilot_chat_visual_notifications_enabled()) return false;
  const std::int64_t hwnd = _pilot_chat_top_level_hwnd();
  if (hwnd == 0) return false;
  try {
    if (!w_.desktop.windows_window_notification_state || !w_.desktop.request_windows_taskbar_flash) return false;
    const auto [foreground, minimised] = w_.desktop.windows_window_notification_state(hwnd);
    if (foreground && !minimised) return false;
    if (!w_.desktop.request_windows_taskbar_flash(hwnd, false, PILOT_CHAT_TASKBAR_FLASH_COUNT)) return false;
  } catch (...) {
    return false;
  }
  // Recorded only after a granted request. The handle is kept so that the stop goes to the same
  // window that was asked to flash.
  taskbar_flash_active_ = true;
  taskbar_flash_hwnd_ = hwnd;
  _pilot_chat_notification_log_once("taskbar_flash", "Pilot chat taskbar flash requested");
  return true;
}

void PilotChatWindow::_stop_pilot_chat_taskbar_flash() {
  if (!taskbar_flash_active_) return;
  if (taskbar_flash_hwnd_ != 0 && w_.desktop.request_windows_taskbar_flash) {
    try {
      (void)w_.desktop.request_windows_taskbar_flash(taskbar_flash_hwnd_, true, 0);
    } catch (...) {
    }
  }
  taskbar_flash_active_ = false;
  taskbar_flash_hwnd_ = 0;
}

// Called at each drain, so the flash ends once the user brings the window to the front. If the
// state can't be read, the flash stays recorded and the next drain asks again.
void PilotChatWindow::_stop_pilot_chat_taskbar_flash_if_foreground() {
  if (!taskbar_flash_active_ || !w_.desktop.windows_window_notification_state) return;
  bool foreground = false;
  try {
    foreground = w_.desktop.windows_window_notification_state(taskbar_flash_hwnd_).first;
  } catch (...) {
    return;
  }
  if (foreground) _stop_pilot_chat_taskbar_flash();
}

void PilotChatWindow::_reset_pilot_chat_notification_state() {
  _dismiss_pilot_chat_toast();
  _stop_pilot_chat_taskbar_flash();
}

// Switching the visual signs off also takes down a toast or flash that is already showing.
void PilotChatWindow::_on_pilot_chat_notification_settings_changed() {
  if (!_pilot_chat_visual_notifications_enabled()) _reset_pilot_chat_notification_state();
}

// ---- this platform's desktop ---------------------------------------------------------------

PilotChatDesktop platform_pilot_chat_desktop(tk::Interp& tk) {
  // The shell's services: the Windows calls where a Windows host exists, the desktop forms
  // program start installs elsewhere.
  PilotChatDesktop desktop;
  // This function and the sound one below hold the interpreter by reference, so it has to outlive
  // the returned desktop.
  desktop.resolve_tk_top_level_hwnd = [&tk]() -> std::int64_t {
    TkShellRoot root(tk);
    return core::resolve_tk_top_level_hwnd(&root);
  };
  desktop.windows_window_notification_state = [](std::int64_t hwnd) -> std::pair<bool, bool> {
    const core::WindowNotificationState state = core::windows_window_notification_state(hwnd);
    return {state.foreground, state.minimized};
  };
  desktop.request_windows_taskbar_flash = [](std::int64_t hwnd, bool stop, std::int64_t count) {
    return core::request_windows_taskbar_flash(hwnd, stop, static_cast<double>(count));
  };
  desktop.play_windows_notification_sound = [&tk] {
    // Falls back to Tk's bell if the platform played nothing. True then means that the bell
    // command ran, not that it could be heard.
    if (platform::play_notification_sound().played) return true;
    try {
      tk.call({"bell"});
      return true;
    } catch (...) {
      return false;
    }
  };
  return desktop;
}

}  // namespace flyvane_v2::launcher
