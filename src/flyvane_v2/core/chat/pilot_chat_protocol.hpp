// The pilot chat protocol's vocabulary: constants, paths, limits, time-outs, back-off
// steps, the connection-state texts and the two error types with their codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace flyvane_v2::core {

inline constexpr std::string_view PROTOCOL_VERSION = "pilot_chat_protocol_v1";
inline constexpr std::string_view ROOM_CODE = "pilot_lounge";
inline constexpr std::string_view DESKTOP_TICKET_PATH = "/api/flyvane/v2/chat/ticket";
inline constexpr std::string_view HISTORY_PATH = "/api/chat/history";
inline constexpr std::string_view REPORT_PATH = "/api/chat/report";
inline constexpr std::string_view EXPECTED_WEBSOCKET_PATH = "/ws/chat";

inline constexpr std::size_t MESSAGE_MAX_CHARS = 500;     // code points after normalisation
inline constexpr std::size_t MESSAGE_MAX_BYTES = 2000;    // UTF-8 bytes after normalisation
inline constexpr std::size_t MESSAGE_MAX_NEWLINES = 8;    // line feeds
inline constexpr std::size_t FRAME_MAX_BYTES = 4096;      // one server text frame
inline constexpr std::int64_t HISTORY_PAGE_SIZE = 50;     // messages per history page
inline constexpr std::size_t INBOUND_EVENT_QUEUE_MAX = 256;
inline constexpr std::size_t OUTBOUND_COMMAND_QUEUE_MAX = 64;
inline constexpr std::int64_t MESSAGE_CACHE_MAX = 500;
inline constexpr std::int64_t UI_DRAIN_MAX = 24;
inline constexpr double WORKER_STOP_TIMEOUT_SEC = 0.5;
inline constexpr double HTTP_CONNECT_TIMEOUT_SEC = 3.0;
inline constexpr double HTTP_READ_TIMEOUT_SEC = 8.0;
inline constexpr double WEBSOCKET_CONNECT_TIMEOUT_SEC = 8.0;
inline constexpr double WEBSOCKET_RECEIVE_TIMEOUT_SEC = 0.25;
inline constexpr double AUTH_RESPONSE_TIMEOUT_SEC = 5.0;
inline constexpr std::array<double, 5> RECONNECT_STEPS_SEC{1.0, 2.0, 5.0, 10.0, 30.0};
// The body cap of every chat HTTP answer.
inline constexpr std::size_t CHAT_HTTP_BODY_MAX_BYTES = 1048576;

inline constexpr std::array<char32_t, 12> BIDI_CONTROLS{0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C,
                                                        0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};
inline constexpr std::array<std::string_view, 8> ALLOWED_SERVER_EVENTS{
    "auth.ok", "chat.error", "message.ack", "message.created", "message.deleted", "moderation.muted",
    "moderation.unmuted", "ping"};

inline constexpr std::string_view STATE_NO_API_KEY = "NO_API_KEY";
inline constexpr std::string_view STATE_AUTH_FAILED = "AUTH_FAILED";
inline constexpr std::string_view STATE_CHAT_UNAVAILABLE = "CHAT_UNAVAILABLE";
inline constexpr std::string_view STATE_TEMPORARILY_UNAVAILABLE = "TEMPORARILY_UNAVAILABLE";
inline constexpr std::string_view STATE_CONNECTING = "CONNECTING";
inline constexpr std::string_view STATE_CONNECTED = "CONNECTED";
inline constexpr std::string_view STATE_RECONNECTING = "RECONNECTING";
inline constexpr std::string_view STATE_MUTED = "MUTED";
inline constexpr std::string_view STATE_DISCONNECTED = "DISCONNECTED";

// A local or remote value that breaks the chat contract; the message is the code.
class ChatValidationError : public std::invalid_argument {
 public:
  explicit ChatValidationError(std::string code) : std::invalid_argument(code), code_(std::move(code)) {}
  [[nodiscard]] const std::string& code() const noexcept { return code_; }

 private:
  std::string code_;
};

// A chat HTTP answer outside 200..299; the message is "chat_http_<status>".
class ChatHttpError : public std::runtime_error {
 public:
  explicit ChatHttpError(long status_code)
      : std::runtime_error("chat_http_" + std::to_string(status_code)), status_code_(status_code) {}
  [[nodiscard]] long status_code() const noexcept { return status_code_; }

 private:
  long status_code_;
};

// A failure of the network below the protocol (name resolution, refused or reset
// connection, TLS, time-out, the peer's close). `kind` is one fixed CamelCase name per kind;
// it is all that reaches the state's "reason" and the log, never the detail text.
class ChatTransportError : public std::runtime_error {
 public:
  ChatTransportError(std::string kind, const std::string& detail)
      : std::runtime_error(detail), kind_(std::move(kind)) {}
  [[nodiscard]] const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

}  // namespace flyvane_v2::core
