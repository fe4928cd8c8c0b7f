// Stand-ins around the window's chat side: a scripted chat client with the real client's
// interface (exact event sequences, recorded commands), a recording desktop (window
// attention and sound) and message payloads as the server sends them.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <algorithm>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/chat/chat_frames.hpp"
#include "flyvane_v2/launcher/chat/pilot_chat_window.hpp"

namespace flyvane_v2::test {

// Shared between a client and its test: the test sets the flags and queues events, the client
// reads them and records its calls. The state outlives the client, so a test can still read "stop"
// after the window has destroyed it.
struct ScriptedChatClientState {
  std::string state = "DISCONNECTED";
  bool muted = false;
  bool alive = false;
  // Makes send, older and report fail without a record. A configuration change is recorded all the
  // same and only returns false.
  bool refuse_commands = false;  // a full command queue
  // Tests append at the back and poll_events takes from the front, so events arrive in the order
  // written.
  std::deque<core::ChatEvent> events;
  std::vector<std::string> calls;  // "start", "stop", "configure:<url>|<key>", "send:<text>", "older:<id>", "report:<id>"
  std::int64_t polls = 0;
};

// Answers come straight from the shared state and no thread runs. Nothing here changes the
// connection state; a test sets it by hand or queues a state event.
class ScriptedChatClient final : public launcher::PilotChatClientPort {
 public:
  explicit ScriptedChatClient(std::shared_ptr<ScriptedChatClientState> state) : s_(std::move(state)) {}
  [[nodiscard]] std::string state() const override { return s_->state; }
  [[nodiscard]] bool muted() const override { return s_->muted; }
  [[nodiscard]] bool worker_alive() const override { return s_->alive; }
  // Marks the worker alive but leaves the state as it was: a started client is not yet connected.
  bool start() override {
    s_->calls.push_back("start");
    s_->alive = true;
    return true;
  }
  bool stop(double) override {
    s_->calls.push_back("stop");
    s_->alive = false;
    return true;
  }
  bool update_configuration(std::string_view url, std::string_view key) override {
    // Recorded before the refusal is decided, so the url and key handed over can be checked either
    // way.
    s_->calls.push_back("configure:" + std::string(url) + "|" + std::string(key));
    return !s_->refuse_commands;
  }
  [[nodiscard]] core::ChatSendResult send_message(const Json& text) override {
    // The real client's order: local validation, then the state, then the queue.
    try {
      (void)core::normalize_message_text(text);
    } catch (const core::ChatValidationError& error) {
      // The validation error's code is passed on, which lets the window word its feedback from it.
      return {false, error.code(), std::nullopt};
    }
    // A muted client refuses even while its state is "CONNECTED".
    if (s_->state != "CONNECTED" || s_->muted) return {false, "not_sendable", std::nullopt};
    if (s_->refuse_commands) return {false, "command_queue_full", std::nullopt};
    // The raw text is recorded, not its normalized form, so line breaks show up as typed.
    s_->calls.push_back("send:" + text.get<std::string>());
    return {true, std::nullopt, "client-id"};
  }
  bool load_older(const Json& before_id) override {
    // A null or textual id is refused before anything is recorded; 60 is recorded as "older:60".
    if (!before_id.is_number_integer() || s_->refuse_commands) return false;
    s_->calls.push_back("older:" + before_id.dump());
    return true;
  }
  bool report_message(const Json& message_id) override {
    if (!message_id.is_number_integer() || s_->refuse_commands) return false;
    s_->calls.push_back("report:" + message_id.dump());
    return true;
  }
  [[nodiscard]] std::vector<core::ChatEvent> poll_events(std::int64_t max_items) override {
    ++s_->polls;
    std::vector<core::ChatEvent> out;
    // At most 24 events leave per call, however large max_items is: 25 queued events need two
    // calls. A limit of zero or less returns none.
    while (!s_->events.empty() && static_cast<std::int64_t>(out.size()) < std::min<std::int64_t>(max_items, 24)) {
      out.push_back(std::move(s_->events.front()));
      s_->events.pop_front();
    }
    return out;
  }

 private:
  std::shared_ptr<ScriptedChatClientState> s_;
};

// Each client built gets a fresh state; the last one is `current`.
struct ScriptedChatClients {
  // The two lists grow together, so an index names the same client in both.
  std::vector<std::shared_ptr<ScriptedChatClientState>> built;
  std::vector<std::pair<std::string, std::string>> credentials;
  // Needs at least one client built, as back() on an empty list is undefined.
  [[nodiscard]] ScriptedChatClientState& current() { return *built.back(); }
  launcher::PilotChatClientFactory factory() {
    // The lambda keeps a pointer to this object, which must therefore stay in place as long as the
    // factory is used.
    return [this](const std::string& url, const std::string& key) {
      built.push_back(std::make_shared<ScriptedChatClientState>());
      credentials.emplace_back(url, key);
      // The client shares the state just stored, so what the test changes through current() is
      // what the client reads.
      return std::unique_ptr<launcher::PilotChatClientPort>(std::make_unique<ScriptedChatClient>(built.back()));
    };
  }
};

// Plays the desktop for the window: calls are recorded in order and the answers are the plain
// fields.
struct RecordingDesktop {
  // Zero stands for a window without a handle.
  std::int64_t hwnd = 4242;
  bool foreground = false, minimised = false;
  bool flash_accepted = true, sound_played = true;
  std::vector<std::string> calls;  // "flash:<hwnd>:<count>", "stop:<hwnd>", "state:<hwnd>", "sound"
  launcher::PilotChatDesktop desktop() {
    launcher::PilotChatDesktop d;
    // The lambdas read the fields at call time, so a test can change the handle, focus or answers
    // after the window was wired. They point to this object, which must outlive the window.
    d.resolve_tk_top_level_hwnd = [this] { return hwnd; };
    d.windows_window_notification_state = [this](std::int64_t h) {
      calls.push_back("state:" + std::to_string(h));
      return std::make_pair(foreground, minimised);
    };
    d.request_windows_taskbar_flash = [this](std::int64_t h, bool stop, std::int64_t count) {
      // A stop is recorded without the count, which has no meaning for it.
      calls.push_back(stop ? "stop:" + std::to_string(h) : "flash:" + std::to_string(h) + ":" + std::to_string(count));
      return flash_accepted;
    };
    d.play_windows_notification_sound = [this] {
      calls.push_back("sound");
      return sound_played;
    };
    return d;
  }
  [[nodiscard]] std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    // Matches only at the start of a call, so "flash" counts the flash requests whatever their
    // handle and count.
    for (const auto& call : calls) n += call.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

// A server message payload.
inline Json chat_message(std::int64_t id, std::string text = "hello", std::string name = "Alpha Bravo",
                         Json callsign = Json("ABC123"), bool direct = false,
                         std::string created_at = "2024-03-05T12:07:00Z") {
  // The callsign is JSON so that a test can pass null or an empty text as well as a name.
  Json author = Json::object();
  author["display_name"] = std::move(name);
  author["callsign"] = std::move(callsign);
  author["avatar_initials"] = "AB";
  Json message = Json::object();
  message["id"] = id;
  message["room_code"] = "pilot_lounge";
  message["author"] = std::move(author);
  message["deleted"] = false;
  message["text"] = std::move(text);
  message["created_at"] = std::move(created_at);
  message["direct"] = direct;
  return message;
}

inline core::ChatEvent chat_event(std::string kind, Json payload = Json::object()) {
  return core::ChatEvent{std::move(kind), std::move(payload)};
}

// The message is wrapped unchecked, so malformed ones can be delivered too. An acknowledgement has
// the same shape and differs only in its kind.
inline core::ChatEvent created_event(const Json& message, std::string kind = "message.created") {
  Json payload = Json::object();
  payload["message"] = message;
  return chat_event(std::move(kind), std::move(payload));
}

inline core::ChatEvent state_event(const std::string& state) {
  Json payload = Json::object();
  payload["state"] = state;
  return chat_event("state", std::move(payload));
}

// By default a page has nothing older and a null next id, which is how the last page looks.
inline core::ChatEvent history_event(Json messages, bool has_older = false, Json next_before_id = Json(),
                                     std::string source = "initial") {
  Json payload = Json::object();
  payload["messages"] = std::move(messages);
  payload["has_older"] = has_older;
  payload["next_before_id"] = std::move(next_before_id);
  payload["source"] = std::move(source);
  return chat_event("history", std::move(payload));
}

}  // namespace flyvane_v2::test
