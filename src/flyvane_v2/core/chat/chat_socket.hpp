// The chat WebSocket as the worker uses it, and the default one over Boost.Beast: wss with
// peer and host-name verification and SNI, ws only to a loopback host, no Origin header.
// Every operation runs on the worker thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace flyvane_v2::core {

struct ChatReceived {
  enum class Kind { frame, timeout, closed };
  Kind kind = Kind::timeout;
  std::string data;
  bool binary = false;
};

class ChatSocket {
 public:
  virtual ~ChatSocket() = default;
  // One text frame; a failure throws ChatTransportError.
  virtual void send(std::string_view text) = 0;
  // One frame, or `timeout` after `timeout_sec`, or `closed` when the peer closed. A frame over
  // FRAME_MAX_BYTES throws ChatValidationError "frame_too_large"; other failures throw
  // ChatTransportError.
  [[nodiscard]] virtual ChatReceived recv(double timeout_sec) = 0;
  virtual void close() noexcept = 0;
};

// Opens a connected socket to `url` within `connect_timeout_sec`; throws ChatTransportError.
using ChatSocketFactory = std::function<std::unique_ptr<ChatSocket>(const std::string& url, double connect_timeout_sec)>;

// The Beast socket. `ca_bundle`: the trust-store setting (PEM file); empty: the environment's
// (SSL_CERT_FILE, CURL_CA_BUNDLE), else the system's default paths.
[[nodiscard]] std::unique_ptr<ChatSocket> open_beast_chat_socket(const std::string& url, double connect_timeout_sec,
                                                                 const std::string& ca_bundle = {});

// The WebSocket client library's version text ("Boost.Beast/351" style).
[[nodiscard]] std::string probe_websocket_dependency();

}  // namespace flyvane_v2::core
