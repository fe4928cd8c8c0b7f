// The edges of the chat client: the outgoing-text normaliser, the HTTP and WebSocket
// address builders, the three client frames, the server-frame gate and the UTC stamp.
// Stateless; refusals are ChatValidationError with the check's code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/chat/pilot_chat_protocol.hpp"

namespace flyvane_v2::core {

// CR LF and lone CR to LF, NFC, then the limits and the character rules. Text that is not
// valid UTF-8 is no text ("text_type").
[[nodiscard]] std::string normalize_message_text(std::string_view raw);
[[nodiscard]] std::string normalize_message_text(const Json& raw);

// The absolute address of `path` at the root of the server's origin. Beyond "server_url"
// and "cross_host_http": a server URL that cannot be split throws ChatTransportError
// "ValueError", and plain http to a host that is not loopback is refused as "server_url"
// (the pilot key travels only over TLS).
[[nodiscard]] std::string chat_http_url(std::string_view base_url, std::string_view path);
// wss (https) or ws (loopback http) at the server's authority, path "/ws/chat".
[[nodiscard]] std::string build_websocket_url(std::string_view base_url, const Json& websocket_path);

[[nodiscard]] std::string build_auth_frame(const Json& ticket);
// (frame text, canonical client message id). An absent or empty id draws a new UUID4.
[[nodiscard]] std::pair<std::string, std::string> build_message_send_frame(
    const Json& text, std::optional<std::string_view> client_message_id = std::nullopt);
// A timestamp that is not a finite number (or is a boolean) is refused: no NaN token is sent.
[[nodiscard]] std::string build_pong_frame(const Json& timestamp);

// The decoded object of a server frame that passes every check; `binary` for a binary frame.
[[nodiscard]] Json parse_server_frame(std::string_view raw, bool binary = false);

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
[[nodiscard]] std::string chat_iso_now();

// The canonical lower-case hyphenated form of a UUID written in any RFC 4122 string form
// (either case, with or without hyphens, in braces, or as a "urn:uuid:" URN); nullopt else.
[[nodiscard]] std::optional<std::string> canonical_uuid_text(std::string_view raw);

}  // namespace flyvane_v2::core
