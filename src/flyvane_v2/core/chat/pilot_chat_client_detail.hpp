// The state a chat client shares with its worker, and the worker's routines. Tests drive
// these directly; the window uses PilotChatClient only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/core/chat/pilot_chat_client.hpp"

namespace flyvane_v2::core::detail {

struct ChatCommand {
  std::string kind;
  Json payload;
};

// Bounded FIFO: puts and takes never block, except take_for, which waits up to its time.
template <class T>
class ChatFifo {
 public:
  explicit ChatFifo(std::size_t capacity) : capacity_(capacity) {}
  bool try_put(T item) {
    {
      const std::lock_guard lock(mutex_);
      if (items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }
  std::optional<T> try_take() {
    const std::lock_guard lock(mutex_);
    return take_locked();
  }
  std::optional<T> take_for(double seconds) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)), [&] { return !items_.empty(); });
    return take_locked();
  }
  [[nodiscard]] std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  std::optional<T> take_locked() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
};

class PilotChatCore {
 public:
  explicit PilotChatCore(PilotChatClientOptions options);

  // Either thread.
  [[nodiscard]] std::string state() const;
  [[nodiscard]] bool muted() const;
  bool offer_command(std::string kind, const Json& payload);
  std::optional<ChatEvent> take_event() { return events_.try_take(); }
  [[nodiscard]] std::size_t waiting_commands() const { return commands_.size(); }
  std::optional<ChatCommand> take_command() { return commands_.try_take(); }
  std::atomic<bool> stop_requested{false};

  // Worker thread.
  void run();
  void safe_log(const std::string& message);
  void set_state(std::string_view state, Json extras = Json::object());
  bool emit(std::string kind, const Json& payload);
  void close_socket();
  void drop_pending_send_commands();
  [[nodiscard]] double reconnect_delay(bool rate_limited = false);
  [[nodiscard]] static std::pair<std::string_view, bool> classification_for_http(long status);
  bool wait_for_reconfigure_or_stop();
  bool wait_backoff(double delay_sec);
  Json request_json(std::string_view method, std::string_view path, const std::optional<Json>& params = std::nullopt,
                    const std::optional<Json>& body = std::nullopt);
  std::pair<std::string, std::string> request_ticket();
  void load_history(std::optional<std::int64_t> before_id, const std::string& source);
  std::shared_ptr<ChatSocket> connect();
  void connected_loop(const std::shared_ptr<ChatSocket>& socket);
  bool process_command(ChatSocket& socket, const ChatCommand& command);
  void handle_server_event(ChatSocket& socket, const Json& frame);

  // The worker's fields (read by tests once the worker has ended or before it starts).
  std::string base_url;
  std::string api_key;
  std::int64_t reconnect_attempt = 0;
  std::int64_t connected_count = 0;
  bool initial_history_loaded = false;  // the newest page is loaded for the current settings
  std::atomic<bool> queue_resync_required{false};
  std::atomic<std::int64_t> log_sink_failures{0};  // "Pilot Chat log sink unavailable"
  [[nodiscard]] bool has_socket() const {
    const std::lock_guard lock(socket_lock_);
    return socket_ != nullptr;
  }
  void set_socket(std::shared_ptr<ChatSocket> socket) {
    const std::lock_guard lock(socket_lock_);
    socket_ = std::move(socket);
  }

 private:
  void apply_reconfigure(const Json& payload);
  // One command taken by a wait (up to `slice_sec`): the wait's result for "stop" (false) and
  // "reconfigure" (true, applied), nullopt to wait on.
  std::optional<bool> wait_step(double slice_sec);
  std::shared_ptr<ChatSocket> create_socket(const std::string& url);

  std::function<void(const std::string&)> log_sink_;
  std::shared_ptr<ChatHttpSessionInterface> http_;
  ChatSocketFactory websocket_factory_;
  std::function<double()> random_;
  std::function<double()> monotonic_;
  std::string ca_bundle_;
  ChatFifo<ChatEvent> events_{INBOUND_EVENT_QUEUE_MAX};
  ChatFifo<ChatCommand> commands_{OUTBOUND_COMMAND_QUEUE_MAX};
  mutable std::mutex socket_lock_;
  std::shared_ptr<ChatSocket> socket_;
  mutable std::mutex state_lock_;
  std::string state_{STATE_DISCONNECTED};
  bool muted_ = false;
};

}  // namespace flyvane_v2::core::detail
