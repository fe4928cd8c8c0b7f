// A loopback stand-in for the backend's chat service on one port (Boost.Beast): the ticket,
// history and report endpoints and the "/ws/chat" upgrade, plain or TLS, scripted per test,
// recording every request and every client frame byte for byte.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace flyvane_v2::test {

struct ChatHttpReply {
  int status = 200;
  std::string body = "{}";
  std::vector<std::pair<std::string, std::string>> headers{};
};

// One step of a WebSocket connection's script, run in order after the upgrade.
struct ChatWsStep {
  // send_text_part: a text frame that more of its message follows; end_text: the message's
  // last frame (its data may be empty).
  enum class Kind { send_text, send_binary, close, await_frames, pause, send_text_part, end_text };
  Kind kind = Kind::send_text;
  std::string data{};
  std::size_t frames = 0;  // await_frames: until this many client frames arrived on the connection
  double seconds = 0.0;    // pause
};

struct ChatServerRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  [[nodiscard]] std::optional<std::string> header(const std::string& name) const;
};

class FakeChatServer {
 public:
  // `tls`: certificate and key files; none: plain HTTP and ws.
  explicit FakeChatServer(std::optional<std::pair<std::string, std::string>> tls = std::nullopt);
  ~FakeChatServer();
  FakeChatServer(const FakeChatServer&) = delete;
  FakeChatServer& operator=(const FakeChatServer&) = delete;

  [[nodiscard]] std::string base_url() const;  // "http(s)://127.0.0.1:<port>"
  // Replies for one path (without query), in order; the last repeats. Unscripted: 404.
  void script_http(const std::string& path, std::vector<ChatHttpReply> replies);
  // Scripts of the WebSocket connections, in order of arrival; the last repeats.
  void script_ws(std::vector<std::vector<ChatWsStep>> connections);
  [[nodiscard]] std::vector<ChatServerRequest> requests() const;  // upgrades included
  // The client frames of connection `index` (0 first), text as sent.
  [[nodiscard]] std::vector<std::string> frames(std::size_t index) const;
  [[nodiscard]] std::size_t ws_connections() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace flyvane_v2::test
