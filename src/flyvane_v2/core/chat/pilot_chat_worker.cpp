// The chat worker: run loop and back-off, the HTTP requests (ticket, history, report) and
// the WebSocket session. Everything here runs on "flyvane_v2_pilot_chat".
#include <algorithm>
#include <cmath>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/chat/pilot_chat_client_detail.hpp"

namespace flyvane_v2::core::detail {
namespace {

// With the outbound queue at its limit of 64, handling eight commands between two receives spreads
// the backlog over eight turns, so server frames are still read in between.
constexpr std::size_t kChatCommandsPerTurn = 8;
constexpr double kChatCommandSliceSec = 0.25;
// The deadline can pass between the loop test in wait_backoff and its slice computation, which
// would make the remaining time zero or negative; this floor keeps the wait positive.
constexpr double kChatShortestSliceSec = 0.01;

// A missing key and a value that is not text both read as empty, and so does text of blanks only.
// An API key of spaces therefore puts run() into the NO_API_KEY wait.
std::string chat_payload_text(const Json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return {};
  return text::strip(it->get_ref<const std::string&>());
}

Json chat_expiry(const Json& frame, const char* key) {
  const auto it = frame.find(key);
  return it != frame.end() && it->is_string() ? *it : Json(nullptr);
}

Json chat_mute_extras(bool muted, Json expires_at) {
  Json extras = Json::object();
  extras["muted"] = muted;
  extras["mute_expires_at"] = std::move(expires_at);
  return extras;
}

// The kind name of a failure that is neither an HTTP status nor a protocol refusal.
std::string chat_failure_kind(const std::exception& error) {
  // The transport error is tested first because it carries its own kind; as a std::runtime_error
  // it would otherwise end up as plain "RuntimeError".
  if (const auto* transport = dynamic_cast<const ChatTransportError*>(&error)) return transport->kind();
  if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr) return "ValueError";
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "MemoryError";
  return "RuntimeError";
}

// The jittered delay is logged as whole seconds: 1.7 gives "2s" and 0.85 gives "1s".
std::string chat_delay_class(double delay_sec) {
  return std::to_string(static_cast<long long>(std::nearbyint(delay_sec))) + "s";  // half to even
}

}  // namespace

// Each pass loads the first page if it is still due, connects, and stays in connected_loop until
// the session ends or something throws. The handlers turn a failure into a state and a wait, and
// the wait's result decides whether another pass follows.
void PilotChatCore::run() {
  safe_log("Pilot chat starting");
  initial_history_loaded = false;
  try {
    while (!stop_requested.load()) {
      if (api_key.empty()) {
        set_state(STATE_NO_API_KEY);
        // False means stop. After a reconfigure the loop starts again at the key test, because the
        // new key may be empty too.
        if (!wait_for_reconfigure_or_stop()) break;
        continue;
      }
      bool leave = false;
      try {
        // The flag is set only after the load succeeds, so a failed first page is tried again on
        // the next pass, while later reconnects leave the reload to connect().
        if (!initial_history_loaded) {
          load_history(std::nullopt, "initial");
          initial_history_loaded = true;
        }
        const std::shared_ptr<ChatSocket> socket = connect();
        connected_loop(socket);
        if (stop_requested.load()) {
          leave = true;
        } else {
          // A lost connection throws, so a normal return without a stop request follows a command
          // that ended the session. After a reconfigure the attempt counter is 0, and the new
          // server is tried after roughly one second.
          set_state(STATE_RECONNECTING);
          const double delay = reconnect_delay();
          safe_log("Pilot chat reconnect scheduled | delay_class=" + chat_delay_class(delay));
          leave = !wait_backoff(delay);
        }
      } catch (const ChatHttpError& error) {
        const long status = error.status_code();
        const auto [state, retry] = classification_for_http(status);
        Json extras = Json::object();
        extras["http_status"] = static_cast<std::int64_t>(status);
        set_state(state, std::move(extras));
        safe_log("Pilot chat disconnected | class=http_" + std::to_string(status));
        // 401 and 404 are not retried on a timer: the worker stays idle until a reconfigure or
        // stop arrives.
        if (!retry) {
          leave = !wait_for_reconfigure_or_stop();
        } else {
          // Status 429 goes straight to the 30-second step, whatever the attempt count.
          leave = !wait_backoff(reconnect_delay(status == 429));
        }
      } catch (const ChatValidationError& error) {
        // ChatValidationError is also a std::exception, so this handler has to come before the
        // general one, or the refusal code would be replaced by "ValueError".
        Json extras = Json::object();
        extras["reason"] = error.code();
        set_state(STATE_DISCONNECTED, std::move(extras));
        safe_log("Pilot chat protocol rejected | reason=" + error.code());
        leave = !wait_backoff(reconnect_delay());
      } catch (const std::exception& error) {
        const std::string kind = chat_failure_kind(error);
        Json extras = Json::object();
        extras["reason"] = kind;
        set_state(STATE_RECONNECTING, std::move(extras));
        safe_log("Pilot chat disconnected | class=" + kind);
        const double delay = reconnect_delay();
        safe_log("Pilot chat reconnect scheduled | delay_class=" + chat_delay_class(delay));
        leave = !wait_backoff(delay);
      }
      // Reached after a normal end and after each handled failure, and placed before the test of
      // leave, so stopping and retrying share the same clean-up.
      drop_pending_send_commands();
      close_socket();
      if (leave) break;
    }
  } catch (...) {
    // Only the clean-up below runs after an error that escaped the handling.
  }
  close_socket();
  set_state(STATE_DISCONNECTED);
  safe_log("Pilot chat worker stopped");
}

// Everything except 401 and 404 is retried, including an unfollowed redirect such as 302 and every
// 5xx status.
std::pair<std::string_view, bool> PilotChatCore::classification_for_http(long status) {
  if (status == 401) return {STATE_AUTH_FAILED, false};
  if (status == 404) return {STATE_CHAT_UNAVAILABLE, false};
  return {STATE_TEMPORARILY_UNAVAILABLE, true};
}

double PilotChatCore::reconnect_delay(bool rate_limited) {
  const std::size_t last = RECONNECT_STEPS_SEC.size() - 1;
  const double base = rate_limited ? RECONNECT_STEPS_SEC[last]
                                   : RECONNECT_STEPS_SEC[std::min<std::size_t>(
                                         static_cast<std::size_t>(std::max<std::int64_t>(0, reconnect_attempt)), last)];
  // Every call advances the step, so call this once per failed pass. A rate-limited call counts as
  // well; auth.ok and a reconfigure set the counter back to 0.
  ++reconnect_attempt;
  return std::max(0.1, base * (0.85 + random_() * 0.3));
}

// Both settings are replaced together: a key absent from the payload clears its setting instead of
// keeping the old one. With connected_count at 0, the next connect() reports CONNECTING again.
void PilotChatCore::apply_reconfigure(const Json& payload) {
  base_url = chat_payload_text(payload, "base_url");
  api_key = chat_payload_text(payload, "api_key");
  reconnect_attempt = 0;
  connected_count = 0;
  // Another server or key: the page shown so far is not this one's, so the next cycle
  // loads the newest page again, wherever the reconfigure was taken.
  initial_history_loaded = false;
}

// The result has three values: false for stop, true for an applied reconfigure, and empty when the
// slice ran out or the command was dropped, which tells the caller to go on waiting.
std::optional<bool> PilotChatCore::wait_step(double slice_sec) {
  std::optional<ChatCommand> command = commands_.take_for(slice_sec);
  if (!command) return std::nullopt;
  if (command->kind == "stop") return false;
  if (command->kind == "reconfigure") {
    apply_reconfigure(command->payload);
    return true;
  }
  return std::nullopt;  // every other command is dropped without an event
}

bool PilotChatCore::wait_for_reconfigure_or_stop() {
  while (!stop_requested.load()) {
    // The condition tests whether a value is present, not what it is, so a contained false also
    // ends the wait and is returned as stop.
    if (const std::optional<bool> ended = wait_step(kChatCommandSliceSec)) return *ended;
  }
  return false;
}

// True means go on, either because the delay has run out or because a reconfigure cut it short so
// the new settings are tried at once. False means stop.
bool PilotChatCore::wait_backoff(double delay_sec) {
  const double deadline = monotonic_() + std::max(0.0, delay_sec);
  while (!stop_requested.load() && monotonic_() < deadline) {
    // Short slices let the stop flag be noticed during a long delay: with 1.1 seconds left, the
    // waits are about four of 0.25 and one of 0.1.
    const double slice = std::min(kChatCommandSliceSec, std::max(kChatShortestSliceSec, deadline - monotonic_()));
    if (const std::optional<bool> ended = wait_step(slice)) return *ended;
  }
  // The loop may have ended on the deadline with a stop request already set, so the flag is read
  // once more.
  return !stop_requested.load();
}

Json PilotChatCore::request_json(std::string_view method, std::string_view path, const std::optional<Json>& params,
                                 const std::optional<Json>& body) {
  ChatHttpRequest request;
  request.method = std::string(method);
  request.url = chat_http_url(base_url, path);
  request.params = params ? *params : Json::object();
  request.json = body;
  request.headers = {{"X-API-Key", api_key}, {"Accept", "application/json"}};
  request.timeout = {HTTP_CONNECT_TIMEOUT_SEC, HTTP_READ_TIMEOUT_SEC};
  // A redirect is not followed, so a 3xx answer fails the range test below and is thrown as
  // ChatHttpError.
  request.allow_redirects = false;
  const ChatHttpResponse response = http_->request(request);
  const long status = response.status_code;
  if (status < 200 || status >= 300) throw ChatHttpError(status);
  std::optional<Json> decoded = response.json();
  if (!decoded) throw ChatValidationError("http_json");
  if (!decoded->is_object()) throw ChatValidationError("http_schema");
  return std::move(*decoded);
}

std::pair<std::string, std::string> PilotChatCore::request_ticket() {
  const Json answer = request_json("POST", DESKTOP_TICKET_PATH);
  const auto version = answer.find("protocol_version");
  // The version must match exactly and is checked first, so an answer from another protocol
  // version is refused before its other fields are interpreted.
  if (version == answer.end() || !version->is_string() || version->get_ref<const std::string&>() != PROTOCOL_VERSION) {
    throw ChatValidationError("ticket_protocol");
  }
  const auto expires = answer.find("expires_in");
  // A JSON true passes as 1, as the protocol's reference reading does; a real number never.
  const bool expires_ok = expires != answer.end() &&
                          ((expires->is_boolean() && expires->get<bool>()) || chat_positive_id(*expires).has_value());
  const auto ticket = answer.find("ticket");
  if (!expires_ok || ticket == answer.end() || !ticket->is_string() || ticket->get_ref<const std::string&>().empty()) {
    throw ChatValidationError("ticket_schema");
  }
  const auto path = answer.find("websocket_path");
  std::string url = build_websocket_url(base_url, path == answer.end() ? Json(nullptr) : *path);
  return {ticket->get<std::string>(), std::move(url)};
}

// Without before_id the newest page is requested. The whole answer is checked before the event is
// emitted, so a page that fails a check is never shown in part.
void PilotChatCore::load_history(std::optional<std::int64_t> before_id, const std::string& source) {
  Json params = Json::object();
  params["room"] = std::string(ROOM_CODE);
  params["limit"] = HISTORY_PAGE_SIZE;
  if (before_id) params["before_id"] = *before_id;
  Json answer = request_json("GET", HISTORY_PATH, params);
  const auto room = answer.find("room_code");
  const auto messages = answer.find("messages");
  if (room == answer.end() || !room->is_string() || room->get_ref<const std::string&>() != ROOM_CODE ||
      messages == answer.end() || !messages->is_array()) {
    throw ChatValidationError("history_schema");
  }
  // The parsed messages are discarded: parsing serves only as a check, and the event carries the
  // rows as received.
  for (const Json& row : *messages) (void)ChatMessage::from_payload(row);
  const auto has_older = answer.find("has_older");
  if (has_older == answer.end() || !has_older->is_boolean()) throw ChatValidationError("history_schema");
  const auto next = answer.find("next_before_id");
  Json next_before_id(nullptr);
  if (next != answer.end() && !next->is_null()) {
    const std::optional<std::int64_t> id = chat_positive_id(*next);
    if (!id) throw ChatValidationError("history_schema");
    next_before_id = *id;
  }
  // The count is taken here because the array is moved into the payload just below.
  const std::size_t count = messages->size();
  Json payload = Json::object();
  payload["messages"] = std::move(*messages);
  payload["has_older"] = has_older->get<bool>();
  payload["next_before_id"] = std::move(next_before_id);
  payload["source"] = source;
  emit("history", payload);
  safe_log("Pilot chat history loaded | count=" + std::to_string(count));
}

std::shared_ptr<ChatSocket> PilotChatCore::create_socket(const std::string& url) {
  std::unique_ptr<ChatSocket> socket = websocket_factory_
                                           ? websocket_factory_(url, WEBSOCKET_CONNECT_TIMEOUT_SEC)
                                           : open_beast_chat_socket(url, WEBSOCKET_CONNECT_TIMEOUT_SEC, ca_bundle_);
  if (!socket) throw ChatTransportError("ConnectionError", "the WebSocket connector returned no socket");
  return std::shared_ptr<ChatSocket>(std::move(socket));
}

// Tickets are requested anew for each connection, then the socket is opened and authenticated. A
// returned socket has passed auth.ok, and any missed messages have been requested.
std::shared_ptr<ChatSocket> PilotChatCore::connect() {
  set_state(connected_count == 0 ? STATE_CONNECTING : STATE_RECONNECTING);
  auto [ticket, url] = request_ticket();
  std::shared_ptr<ChatSocket> socket = create_socket(url);
  // The socket is registered before authentication so that close_socket() in run() can reach it if
  // a later step here throws.
  set_socket(socket);
  socket->send(build_auth_frame(Json(std::move(ticket))));
  const double deadline = monotonic_() + AUTH_RESPONSE_TIMEOUT_SEC;
  if (stop_requested.load() || monotonic_() >= deadline) throw ChatValidationError("auth_timeout");
  const ChatReceived received = socket->recv(AUTH_RESPONSE_TIMEOUT_SEC);
  if (received.kind == ChatReceived::Kind::timeout) {
    throw ChatTransportError("TimeoutError", "no authentication answer in time");
  }
  const Json frame = parse_server_frame(received.data, received.binary);
  // Nothing may come before auth.ok; even a ping as the first frame ends the attempt.
  if (frame.at("type").get_ref<const std::string&>() != "auth.ok") throw ChatValidationError("auth_first_event");
  const bool is_muted = frame.at("muted").get<bool>();
  set_state(is_muted ? STATE_MUTED : STATE_CONNECTED, chat_mute_extras(is_muted, chat_expiry(frame, "mute_expires_at")));
  // The back-off restarts only after auth.ok, so a server that issues tickets but fails
  // authentication is still retried at growing intervals.
  reconnect_attempt = 0;
  const bool reconnection = connected_count > 0;
  ++connected_count;
  safe_log("Pilot chat connected");
  // A first connection normally skips this, since run() has just loaded the newest page. The
  // resync flag is cleared only after the load, so a failure leaves it set for the next
  // connection.
  if (reconnection || queue_resync_required.load()) {
    load_history(std::nullopt, "catchup");
    queue_resync_required.store(false);
  }
  return socket;
}

void PilotChatCore::connected_loop(const std::shared_ptr<ChatSocket>& socket) {
  while (true) {
    if (stop_requested.load()) return;
    for (std::size_t i = 0; i < kChatCommandsPerTurn; ++i) {
      std::optional<ChatCommand> command = commands_.try_take();
      if (!command) break;
      if (!process_command(*socket, *command)) return;
    }
    // This time-out also bounds how long a command queued during a quiet spell waits before the
    // loop takes it.
    const ChatReceived received = socket->recv(WEBSOCKET_RECEIVE_TIMEOUT_SEC);
    if (received.kind == ChatReceived::Kind::timeout) continue;
    if (received.kind == ChatReceived::Kind::closed || received.data.empty()) {
      throw ChatTransportError("ConnectionError", "pilot_chat_socket_closed");
    }
    handle_server_event(*socket, parse_server_frame(received.data, received.binary));
  }
}

// True keeps the session going and false ends it. An exception from a history or report request
// also leaves connected_loop, so a failed request costs the connection and leads to a reconnect.
bool PilotChatCore::process_command(ChatSocket& socket, const ChatCommand& command) {
  const std::string& kind = command.kind;
  if (kind == "stop") return false;
  if (kind == "reconfigure") {
    apply_reconfigure(command.payload);
    close_socket();
    return false;
  }
  if (kind == "send") {
    Json rejected = Json::object();
    const auto frame = command.payload.find("frame");
    // Sendability is checked when the command is taken, not when it was queued, because a mute may
    // have arrived in between.
    if (state() != STATE_CONNECTED || muted()) {
      rejected["reason"] = "not_sendable";
    } else if (frame == command.payload.end() || !frame->is_string()) {
      rejected["reason"] = "invalid_command";
    } else {
      socket.send(frame->get_ref<const std::string&>());
      return true;
    }
    emit("send_rejected", rejected);
    return true;
  }
  if (kind == "history") {
    const auto before = command.payload.find("before_id");
    std::string source = chat_payload_text(command.payload, "source");
    if (source.empty()) source = "older";
    // A before_id that is absent or not a valid id requests the newest page, still labelled with
    // the given source.
    load_history(before == command.payload.end() ? std::nullopt : chat_positive_id(*before), source);
    return true;
  }
  if (kind == "report") {
    const auto id = command.payload.find("message_id");
    const std::optional<std::int64_t> message_id = id == command.payload.end() ? std::nullopt : chat_positive_id(*id);
    if (!message_id) return true;  // only report_message puts reports, always with a valid id
    Json body = Json::object();
    body["message_id"] = *message_id;
    body["reason_code"] = "other";
    const Json answer = request_json("POST", REPORT_PATH, std::nullopt, body);
    // Only a JSON true counts; a missing key, 1 or "true" is reported as false.
    const auto exactly_true = [&](const char* key) {
      const auto it = answer.find(key);
      return it != answer.end() && it->is_boolean() && it->get<bool>();
    };
    Json result = Json::object();
    result["message_id"] = *message_id;
    result["reported"] = exactly_true("reported");
    result["created"] = exactly_true("created");
    emit("report_result", result);
    return true;
  }
  return true;
}

// Expects a frame already checked by parse_server_frame: the fields are read with at() and typed
// getters, without a fallback for missing ones.
void PilotChatCore::handle_server_event(ChatSocket& socket, const Json& frame) {
  const std::string& type = frame.at("type").get_ref<const std::string&>();
  if (type == "ping") {
    socket.send(build_pong_frame(frame.at("timestamp")));
  } else if (type == "message.created" || type == "message.ack") {
    Json payload = Json::object();
    payload["message"] = frame.at("message");
    emit(type, payload);
  } else if (type == "message.deleted") {
    Json payload = Json::object();
    payload["message_id"] = *chat_positive_id(frame.at("message_id"));
    emit(type, payload);
  } else if (type == "moderation.muted") {
    set_state(STATE_MUTED, chat_mute_extras(true, chat_expiry(frame, "expires_at")));
    safe_log("Pilot chat muted");
  } else if (type == "moderation.unmuted") {
    set_state(STATE_CONNECTED, chat_mute_extras(false, Json(nullptr)));
    safe_log("Pilot chat unmuted");
  } else if (type == "chat.error") {
    std::string code = frame.at("code").get<std::string>();
    if (code.empty()) code = "unknown";
    // A "muted" error changes the state as well as being emitted; other codes leave the state
    // alone.
    if (code == "muted") set_state(STATE_MUTED, chat_mute_extras(true, chat_expiry(frame, "expires_at")));
    Json payload = Json::object();
    payload["code"] = code;
    emit("chat.error", payload);
  } else if (type == "auth.ok") {
    // connect() has already consumed the one expected auth.ok, so another ends the session, and
    // run() reports DISCONNECTED before backing off.
    throw ChatValidationError("second_auth");
  }
}

}  // namespace flyvane_v2::core::detail
