// The main window's one handle on pilot chat: a worker thread ("flyvane_v2_pilot_chat")
// owns every chat network operation; the Tk thread only puts bounded commands and takes
// bounded events, and never waits on the network (apart from the 0.5 s cap in stop).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/chat/chat_frames.hpp"
#include "flyvane_v2/core/chat/chat_http_session.hpp"
#include "flyvane_v2/core/chat/chat_message_store.hpp"
#include "flyvane_v2/core/chat/chat_socket.hpp"
#include "flyvane_v2/core/chat/pilot_chat_protocol.hpp"

namespace flyvane_v2 {
class NamedThread;
}

namespace flyvane_v2::core {

// One worker-to-window event; the payload is the producer's map copied when it was built.
struct ChatEvent {
  std::string kind;
  Json payload;
};

struct PilotChatClientOptions {
  std::string base_url;
  std::string api_key;
  std::function<void(const std::string&)> logger{};            // extra receiver of log texts
  std::shared_ptr<ChatHttpSessionInterface> http_session{};    // default: ChatHttpSession
  ChatSocketFactory websocket_factory{};                       // default: the Beast socket
  std::function<double()> random_source{};                     // uniform in [0, 1)
  std::function<double()> monotonic{};                         // seconds, never backwards
  std::string ca_bundle{};  // the trust-store setting for the default session and socket
};

struct ChatSendResult {
  bool accepted = false;
  std::optional<std::string> error_code;
  std::optional<std::string> client_message_id;
};

namespace detail {
class PilotChatCore;
}

// Every public operation runs on the Tk thread.
class PilotChatClient {
 public:
  explicit PilotChatClient(PilotChatClientOptions options);
  // Asks a running worker to end; a worker still busy finishes on its own (it shares the
  // client's state and frees it when it ends).
  ~PilotChatClient();
  PilotChatClient(const PilotChatClient&) = delete;
  PilotChatClient& operator=(const PilotChatClient&) = delete;

  [[nodiscard]] std::string state() const;
  [[nodiscard]] bool muted() const;
  [[nodiscard]] bool worker_alive() const;
  bool start();
  // True once the worker has ended; waits at most WORKER_STOP_TIMEOUT_SEC, never on the worker itself.
  bool stop(double timeout_sec = WORKER_STOP_TIMEOUT_SEC);
  bool update_configuration(std::string_view base_url, std::string_view api_key);
  [[nodiscard]] ChatSendResult send_message(const Json& text);
  bool load_older(const Json& before_id);
  bool report_message(const Json& message_id);
  [[nodiscard]] std::vector<ChatEvent> poll_events(std::int64_t max_items = UI_DRAIN_MAX);

  // For tests and diagnostics: the shared state the worker runs on.
  [[nodiscard]] detail::PilotChatCore& core() noexcept { return *core_; }

 private:
  std::shared_ptr<detail::PilotChatCore> core_;
  // Guarded: `stop` may also come from the worker itself (a log sink that stops the client),
  // while `start` is still storing the thread it just began.
  mutable std::mutex thread_mutex_;
  std::shared_ptr<NamedThread> thread_;
};

}  // namespace flyvane_v2::core
