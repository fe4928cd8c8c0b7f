// PilotChatClient's public operations (Tk thread) and the publishing side its worker uses:
// state, events with the overflow resynchronisation, the socket slot and the command queue.
#include "flyvane_v2/core/chat/pilot_chat_client.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/chat/pilot_chat_client_detail.hpp"

namespace flyvane_v2::core {
namespace detail {
namespace {

// The engine sits behind a shared pointer so that copies of the returned function draw from one
// sequence instead of repeating each other's numbers. Draws are not locked, so they must not
// overlap.
std::function<double()> chat_default_random() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here. http_
// is declared before ca_bundle_, so the default session reads options.ca_bundle before the last
// line moves it away; declaring ca_bundle_ earlier would hand that session a moved-from string.
PilotChatCore::PilotChatCore(PilotChatClientOptions options)
    : base_url(text::strip(options.base_url)),
      api_key(text::strip(options.api_key)),
      log_sink_(std::move(options.logger)),
      http_(options.http_session ? std::move(options.http_session)
                                 : std::make_shared<ChatHttpSession>(options.ca_bundle)),
      websocket_factory_(std::move(options.websocket_factory)),
      random_(options.random_source ? std::move(options.random_source) : chat_default_random()),
      monotonic_(options.monotonic ? std::move(options.monotonic) : std::function<double()>(iso_time::monotonic_seconds)),
      ca_bundle_(std::move(options.ca_bundle)) {}

std::string PilotChatCore::state() const {
  const std::lock_guard lock(state_lock_);
  return state_;
}

bool PilotChatCore::muted() const {
  const std::lock_guard lock(state_lock_);
  return muted_;
}

bool PilotChatCore::offer_command(std::string kind, const Json& payload) {
  return commands_.try_put(ChatCommand{std::move(kind), payload});
}

// The diagnostic event goes out before the sink is tried, so the window gets the text even with no
// sink or one that throws. It uses a slot in the event queue like any other event, and can
// therefore set off the overflow handling in emit.
void PilotChatCore::safe_log(const std::string& message) {
  Json payload = Json::object();
  payload["message"] = message;
  emit("diagnostic", payload);
  if (!log_sink_) return;
  try {
    log_sink_(message);
  } catch (...) {
    // The sink's failure never reaches the worker; only counted.
    log_sink_failures.fetch_add(1);
  }
}

// The lock covers only the two fields and is released before emit, which may take socket_lock_ on
// overflow, so the two locks are never nested here.
void PilotChatCore::set_state(std::string_view state, Json extras) {
  {
    const std::lock_guard lock(state_lock_);
    state_ = std::string(state);
    // Without a "muted" extra the earlier value stays, so a plain state change does not unmute.
    if (const auto it = extras.find("muted"); it != extras.end()) muted_ = pyjson::truthy(*it);
  }
  Json payload = Json::object();
  payload["state"] = std::string(state);
  for (auto& [key, value] : extras.items()) payload[key] = std::move(value);
  emit("state", payload);
}

// Returns false when the queue was full. The new event is then lost together with those still
// waiting, and a single resync_required event stands in for them, telling the window that its
// picture has a gap.
bool PilotChatCore::emit(std::string kind, const Json& payload) {
  if (events_.try_put(ChatEvent{std::move(kind), payload})) return true;
  while (events_.try_take()) {
  }
  queue_resync_required.store(true);
  Json resync = Json::object();
  resync["reason"] = "ui_event_queue_overflow";
  resync["at"] = chat_iso_now();
  (void)events_.try_put(ChatEvent{"resync_required", std::move(resync)});
  close_socket();
  return false;
}

// The pointer is taken out under the lock and closed after it, so has_socket and set_socket never
// wait on a close, and a second call finds nothing to do. Code still holding its own pointer is
// left with a closed socket, not a destroyed one.
void PilotChatCore::close_socket() {
  std::shared_ptr<ChatSocket> taken;
  {
    const std::lock_guard lock(socket_lock_);
    taken = std::move(socket_);
    socket_.reset();
  }
  if (taken) taken->close();  // close() never throws
}

// The FIFO gives no access to its middle, so it is emptied and the commands to keep are put back
// in order: history, send, report gives one send_rejected event and leaves history, report.
void PilotChatCore::drop_pending_send_commands() {
  std::vector<ChatCommand> kept;
  while (std::optional<ChatCommand> command = commands_.try_take()) {
    if (command->kind == "send") {
      Json payload = Json::object();
      payload["reason"] = "disconnected_before_send";
      emit("send_rejected", payload);
    } else {
      kept.push_back(std::move(*command));
    }
  }
  for (ChatCommand& command : kept) {
    if (!commands_.try_put(std::move(command))) break;  // the rest no longer fits
  }
}

}  // namespace detail

PilotChatClient::PilotChatClient(PilotChatClientOptions options)
    : core_(std::make_shared<detail::PilotChatCore>(std::move(options))) {}

PilotChatClient::~PilotChatClient() {
  if (worker_alive()) {
    core_->stop_requested.store(true);
    (void)core_->offer_command("stop", Json::object());
  }
}

std::string PilotChatClient::state() const { return core_->state(); }
bool PilotChatClient::muted() const { return core_->muted(); }
bool PilotChatClient::worker_alive() const {
  const std::lock_guard lock(thread_mutex_);
  return thread_ && thread_->alive();
}

bool PilotChatClient::start() {
  const std::lock_guard lock(thread_mutex_);
  // A worker that outlasted its stop still counts as alive. Returning before stop_requested is
  // cleared keeps that worker's stop in force.
  if (thread_ && thread_->alive()) return false;
  thread_.reset();
  core_->stop_requested.store(false);
  std::shared_ptr<detail::PilotChatCore> core = core_;  // the worker keeps the state alive
  thread_ = std::make_shared<NamedThread>(
      "flyvane_v2_pilot_chat", std::function<void()>([core] { core->run(); }), /*daemon=*/true);
  return true;
}

bool PilotChatClient::stop(double timeout_sec) {
  // The flag goes first because the queue may be full and refuse the command; the command in turn
  // wakes a worker waiting in take_for.
  core_->stop_requested.store(true);
  (void)core_->offer_command("stop", Json::object());
  std::shared_ptr<NamedThread> thread;
  {
    const std::lock_guard lock(thread_mutex_);
    thread = thread_;
  }
  if (!thread) return true;
  // Joined without the lock, so a worker that calls stop meanwhile is never held up by it.
  const double wait = std::isfinite(timeout_sec) ? std::max(0.0, std::min(timeout_sec, WORKER_STOP_TIMEOUT_SEC)) : 0.0;
  // A negative, infinite or NaN time-out became a wait of 0 above. After a failed join thread_ is
  // kept, so stop can be called again.
  if (!thread->join(wait)) return false;  // still running (join refuses at once on the worker itself)
  const std::lock_guard lock(thread_mutex_);
  // start may have stored a new worker since the lock was released, so only the handle that was
  // joined is cleared.
  if (thread_ == thread) thread_.reset();
  return true;
}

bool PilotChatClient::update_configuration(std::string_view base_url, std::string_view api_key) {
  Json payload = Json::object();
  payload["base_url"] = text::strip(base_url);
  payload["api_key"] = text::strip(api_key);
  if (core_->offer_command("reconfigure", payload)) return true;
  // New settings outrank whatever is waiting, so a full queue is emptied to make room. A stop
  // command may go with the rest, but its flag remains set.
  while (core_->take_command()) {
  }
  return core_->offer_command("reconfigure", payload);
}

// The text is checked before the connection, so bad text reports its own code even while
// disconnected. Accepted means queued, not delivered: if the connection drops first,
// drop_pending_send_commands answers with send_rejected.
ChatSendResult PilotChatClient::send_message(const Json& text) {
  std::pair<std::string, std::string> built;
  try {
    built = build_message_send_frame(text);
  } catch (const ChatValidationError& error) {
    return ChatSendResult{false, error.code(), std::nullopt};
  }
  if (core_->state() != STATE_CONNECTED || core_->muted()) return ChatSendResult{false, "not_sendable", std::nullopt};
  Json payload = Json::object();
  payload["frame"] = std::move(built.first);
  if (!core_->offer_command("send", payload)) return ChatSendResult{false, "command_queue_full", std::nullopt};
  return ChatSendResult{true, std::nullopt, std::move(built.second)};
}

// An id of 42 queues a history command with before_id 42; true, 2.5 and 0 are refused. False can
// also mean that the command queue is full.
bool PilotChatClient::load_older(const Json& before_id) {
  const std::optional<std::int64_t> id = chat_positive_id(before_id);
  if (!id) return false;
  Json payload = Json::object();
  payload["before_id"] = *id;
  payload["source"] = "older";
  return core_->offer_command("history", payload);
}

bool PilotChatClient::report_message(const Json& message_id) {
  const std::optional<std::int64_t> id = chat_positive_id(message_id);
  if (!id) return false;
  Json payload = Json::object();
  payload["message_id"] = *id;
  return core_->offer_command("report", payload);
}

std::vector<ChatEvent> PilotChatClient::poll_events(std::int64_t max_items) {
  // A request of -5 becomes 0 and one above UI_DRAIN_MAX is cut to it, which bounds the work of
  // one call; events beyond that wait for the next.
  const std::int64_t n = std::max<std::int64_t>(0, std::min(max_items, UI_DRAIN_MAX));
  std::vector<ChatEvent> out;
  for (std::int64_t i = 0; i < n; ++i) {
    std::optional<ChatEvent> event = core_->take_event();
    if (!event) break;
    out.push_back(std::move(*event));
  }
  return out;
}

}  // namespace flyvane_v2::core
