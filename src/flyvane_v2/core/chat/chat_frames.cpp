/*
 * Turns chat input into checked wire text and checks what the server sends back. The frame
 * builders validate their arguments, start from a shared head, add their own members and serialise
 * the result, while both address builders first pass the same origin check. Incoming frames go
 * through size, JSON, envelope and per-type checks before they are returned. Checks stop at the
 * first refusal, so their order decides which code the caller sees. Nothing is kept between calls.
 */
#include "flyvane_v2/core/chat/chat_frames.hpp"

#include <algorithm>
#include <cmath>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/base/utf8.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/chat/chat_message_store.hpp"
#include "flyvane_v2/platform/http_client.hpp"

namespace flyvane_v2::core {
namespace {

// Compact, keys in insertion order, non-ASCII written raw: the one form of every frame.
std::string chat_frame_text(const Json& frame) { return pyjson::dumps_compact(frame, /*ensure_ascii=*/false); }

// Keys keep their insertion order, so version and type lead every frame built on this head, and
// callers add their own members after them.
Json chat_frame_head(std::string_view type) {
  Json frame = Json::object();
  frame["version"] = std::string(PROTOCOL_VERSION);
  frame["type"] = std::string(type);
  return frame;
}

bool chat_is_bidi_control(char32_t cp) {
  if (cp < 0x061C || cp > 0x2069) return false;  // the whole set lies in this range
  return std::find(BIDI_CONTROLS.begin(), BIDI_CONTROLS.end(), cp) != BIDI_CONTROLS.end();
}

// Shared by the pong builder and the ping check, so a ping that parse_server_frame lets through
// carries a timestamp that build_pong_frame accepts.
bool chat_valid_timestamp(const Json& value) {
  if (value.is_number_integer()) return true;  // booleans are not numbers here
  return value.is_number_float() && std::isfinite(value.get<double>());
}

// Exists only for an address that passed every step of chat_server_origin, so host is never empty.
// The scheme inside parts keeps the case it was written in; compare with the separate scheme
// member instead.
struct ChatServerOrigin {
  url::UrlReference parts;
  std::string scheme;  // lower case
  std::string host;
};

// Steps shared by both builders: scheme http(s), a host, and plain http only to loopback.
std::optional<ChatServerOrigin> chat_server_origin(const url::UrlReference& parts) {
  if (!parts.scheme) return std::nullopt;
  const std::string scheme = text::ascii_lower(*parts.scheme);
  if (scheme != "https" && scheme != "http") return std::nullopt;
  const std::optional<std::string> host = parts.host();
  // An address can have an authority with no host in it, so absent and empty are both refused.
  if (!host || host->empty()) return std::nullopt;
  if (scheme == "http" && !platform::is_loopback_host(*host)) return std::nullopt;
  return ChatServerOrigin{parts, scheme, *host};
}

}  // namespace

// Line breaks and composition are settled before anything is measured, so the limits apply to the
// text that is really sent and not to what was typed.
std::string normalize_message_text(std::string_view raw) {
  if (!text::is_valid_utf8(raw)) throw ChatValidationError("text_type");
  std::string unified;
  // The copy is made only when there is a carriage return; other texts go on as the caller's view.
  if (raw.find('\r') != std::string_view::npos) {
    unified.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\r') {
        unified.push_back('\n');
        // Skipping the line feed makes CR LF one break instead of two: "a\r\n\rb" becomes
        // "a\n\nb".
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      } else {
        unified.push_back(raw[i]);
      }
    }
    // From here raw points into unified, which is why unified is declared outside this block.
    raw = unified;
  }
  // Composition changes the counts: "e" followed by U+0301 is 2 characters in 3 bytes, and comes
  // out as 1 character in 2 bytes.
  std::string normalized = text::nfc(raw);
  if (normalized.empty()) throw ChatValidationError("text_empty");
  // Checked before the scan, so the loop below never walks more than MESSAGE_MAX_BYTES.
  if (normalized.size() > MESSAGE_MAX_BYTES) throw ChatValidationError("text_too_many_bytes");
  // One pass counts the characters and line feeds and finds the first refused character;
  // the refusals are then reported in their fixed order.
  std::size_t characters = 0;
  std::size_t newlines = 0;
  const char* refused = nullptr;
  for (std::size_t pos = 0; pos < normalized.size();) {
    const auto byte = static_cast<unsigned char>(normalized[pos]);
    ++characters;
    if (byte < 0x80) {
      // Line feed is the only character below 0x20 that is allowed; a tab is refused with the
      // rest.
      if (byte == '\n') {
        ++newlines;
      } else if ((byte < 0x20 || byte == 0x7F) && refused == nullptr) {
        refused = "text_control_character";
      }
      ++pos;
      continue;
    }
    const utf8::Step step = utf8::decode(normalized, pos);
    if (refused == nullptr && chat_is_bidi_control(step.code_point)) refused = "text_bidi_control";
    pos += step.length;
  }
  if (characters > MESSAGE_MAX_CHARS) throw ChatValidationError("text_too_long");
  if (newlines > MESSAGE_MAX_NEWLINES) throw ChatValidationError("text_too_many_newlines");
  // Reported last, so a text that is too long and also holds a tab gives "text_too_long".
  if (refused != nullptr) throw ChatValidationError(refused);
  return normalized;
}

std::string normalize_message_text(const Json& raw) {
  if (!raw.is_string()) throw ChatValidationError("text_type");
  return normalize_message_text(std::string_view(raw.get_ref<const std::string&>()));
}

std::string chat_http_url(std::string_view base_url, std::string_view path) {
  const std::string trimmed = text::strip(base_url);
  const std::optional<url::UrlReference> split = url::split(trimmed);
  if (!split) throw ChatTransportError("ValueError", "the server URL cannot be split");
  const std::optional<ChatServerOrigin> origin = chat_server_origin(*split);
  if (!origin) throw ChatValidationError("server_url");
  url::UrlReference root;
  root.scheme = split->scheme;
  root.authority = split->authority;
  root.path = "/";
  const std::string base = url::compose(root);
  // Leading slashes go because a reference such as "//other/x" would name another host. A path of
  // slashes only becomes the empty reference, which resolves to the root.
  const std::size_t first = path.find_first_not_of('/');
  const std::string_view relative = first == std::string_view::npos ? std::string_view() : path.substr(first);
  const std::optional<std::string> resolved = url::resolve(base, relative);
  if (!resolved) throw ChatValidationError("cross_host_http");
  const std::optional<url::UrlReference> target = url::split(*resolved);
  if (!target || !target->scheme || !target->authority ||
      text::ascii_lower(*target->scheme) != origin->scheme ||
      text::ascii_lower(*target->authority) != text::ascii_lower(*split->authority)) {
    throw ChatValidationError("cross_host_http");
  }
  return *resolved;
}

std::string build_websocket_url(std::string_view base_url, const Json& websocket_path) {
  const std::string trimmed = text::strip(base_url);
  const std::optional<url::UrlReference> split = url::split(trimmed);
  // Unlike in chat_http_url, an address that cannot be split gets the same code here as one that
  // is refused.
  if (!split) throw ChatValidationError("server_url");
  const std::optional<ChatServerOrigin> origin = chat_server_origin(*split);
  if (!origin || split->has_user_info() || (split->query && !split->query->empty()) ||
      (split->fragment && !split->fragment->empty())) {
    throw ChatValidationError("server_url");
  }
  // The given path is only compared, and the address is built from the constant, so a different
  // path cannot redirect the connection.
  if (!websocket_path.is_string() || websocket_path.get_ref<const std::string&>() != EXPECTED_WEBSOCKET_PATH) {
    throw ChatValidationError("websocket_path");
  }
  return (origin->scheme == "https" ? "wss://" : "ws://") + *split->authority + std::string(EXPECTED_WEBSOCKET_PATH);
}

std::string build_auth_frame(const Json& ticket) {
  if (!ticket.is_string() || ticket.get_ref<const std::string&>().empty()) throw ChatValidationError("ticket");
  Json frame = chat_frame_head("auth");
  frame["ticket"] = ticket;
  return chat_frame_text(frame);
}

// Peels off the optional wrapping, collects the 32 hex digits, checks where the hyphens stood and
// writes the result from the digits alone.
std::optional<std::string> canonical_uuid_text(std::string_view raw) {
  std::string_view rest = raw;
  // Each prefix is tried once, in this order, so "urn:uuid:" loses both parts, while "uuid:urn:"
  // leaves "urn:" behind and fails at its first letter.
  for (std::string_view prefix : {"urn:", "uuid:"}) {
    if (rest.size() >= prefix.size() && text::ascii_iequals(rest.substr(0, prefix.size()), prefix)) {
      rest.remove_prefix(prefix.size());
    }
  }
  // Braces go only as a pair; a single one stays and fails the hex test below.
  if (rest.size() >= 2 && rest.front() == '{' && rest.back() == '}') rest = rest.substr(1, rest.size() - 2);
  std::string hex;
  hex.reserve(32);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex.push_back(text::ascii_lower_char(c));
  }
  if (hex.size() != 32) return std::nullopt;
  // Hyphens are only where the canonical form puts them (8-4-4-4-12) or nowhere.
  if (rest.size() != 32) {
    // With 32 digits already counted, a length of 36 leaves exactly four hyphens, so testing these
    // four positions settles all of them.
    if (rest.size() != 36 || rest[8] != '-' || rest[13] != '-' || rest[18] != '-' || rest[23] != '-') return std::nullopt;
  }
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::pair<std::string, std::string> build_message_send_frame(const Json& text,
                                                             std::optional<std::string_view> client_message_id) {
  std::string normalized = normalize_message_text(text);
  const std::string raw_id = client_message_id && !client_message_id->empty() ? std::string(*client_message_id)
                                                                               : random_uuid4_hex();
  // A drawn id takes the same route as a given one, so both go out in the one canonical form.
  std::optional<std::string> canonical = canonical_uuid_text(raw_id);
  if (!canonical) throw ChatValidationError("client_message_id");
  Json frame = chat_frame_head("message.send");
  frame["client_message_id"] = *canonical;
  frame["text"] = std::move(normalized);
  // The frame holds its own copy of the id, so the id can be moved into the result, where the
  // caller gets exactly the text that was sent.
  return {chat_frame_text(frame), std::move(*canonical)};
}

std::string build_pong_frame(const Json& timestamp) {
  if (!chat_valid_timestamp(timestamp)) throw ChatValidationError("ping_timestamp");
  Json frame = chat_frame_head("pong");
  frame["timestamp"] = timestamp;
  return chat_frame_text(frame);
}

// Decodes a frame and throws at the first check it fails. The cheap tests come first, so an
// oversized frame is refused before any parsing.
Json parse_server_frame(std::string_view raw, bool binary) {
  if (binary) throw ChatValidationError("text_frame_required");
  if (raw.size() > FRAME_MAX_BYTES) throw ChatValidationError("frame_too_large");
  pyjson::ParseResult parsed = pyjson::parse(raw);
  if (!parsed.ok()) throw ChatValidationError("invalid_json");
  Json frame = std::move(parsed).value();
  if (!frame.is_object()) throw ChatValidationError("event_schema");
  const auto version = frame.find("version");
  if (version == frame.end() || !version->is_string() || version->get_ref<const std::string&>() != PROTOCOL_VERSION) {
    throw ChatValidationError("protocol_version");
  }
  const auto type_it = frame.find("type");
  if (type_it == frame.end() || !type_it->is_string()) throw ChatValidationError("event_type");
  const std::string& type = type_it->get_ref<const std::string&>();
  if (std::find(ALLOWED_SERVER_EVENTS.begin(), ALLOWED_SERVER_EVENTS.end(), type) == ALLOWED_SERVER_EVENTS.end()) {
    throw ChatValidationError("event_type");
  }
  // The pointer leads into frame and is null when the key is missing, so frame must not be changed
  // while one is in use.
  const auto member = [&](const char* key) -> const Json* {
    const auto it = frame.find(key);
    return it == frame.end() ? nullptr : &*it;
  };
  // Both types carry a whole message. It is decoded only for the checks that throw, and the result
  // is dropped; the caller gets the raw object.
  if (type == "message.created" || type == "message.ack") {
    const Json* message = member("message");
    if (message == nullptr) throw ChatValidationError("message_schema");
    (void)ChatMessage::from_payload(*message);
  } else if (type == "message.deleted") {
    const Json* id = member("message_id");
    if (id == nullptr || !chat_positive_id(*id)) throw ChatValidationError("message_id");
  } else if (type == "auth.ok") {
    const Json* room = member("room_code");
    const Json* muted = member("muted");
    if (room == nullptr || !room->is_string() || room->get_ref<const std::string&>() != ROOM_CODE || muted == nullptr ||
        !muted->is_boolean()) {
      throw ChatValidationError("auth_ok_schema");
    }
  } else if (type == "chat.error") {
    const Json* code = member("code");
    if (code == nullptr || !code->is_string()) throw ChatValidationError("chat_error_schema");
  } else if (type == "ping") {
    const Json* timestamp = member("timestamp");
    if (timestamp == nullptr || !chat_valid_timestamp(*timestamp)) throw ChatValidationError("ping_timestamp");
  }
  // An allowed type with no branch above would arrive here on the envelope checks alone, and
  // members not named above are passed on unchecked.
  return frame;
}

std::string chat_iso_now() { return iso_time::iso_z_seconds(iso_time::now_utc()); }

}  // namespace flyvane_v2::core
