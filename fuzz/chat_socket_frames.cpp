// The pilot chat's WebSocket as the worker reads it: a loopback peer in this process takes
// the client's upgrade request and answers with the input. With the input's first byte even,
// the peer accepts the upgrade itself and the rest of the input is the raw byte stream of
// server frames (headers, lengths, opcodes, fragments and close frames as written); with it
// odd, the rest is the whole answer to the upgrade, "@ACCEPT@" standing for the accept key
// the request asks for. The peer then ends its side; the client sends its authentication
// frame, as the worker does, and reads until the end.
// Promises checked: every failure is the transport's error or the "frame_too_large"
// refusal, never a crash or another exception; a frame handed over holds at most
// FRAME_MAX_BYTES, a text frame valid UTF-8; after the refusal the socket is closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "broken_invariant.hpp"
#include "flyvane_v2/base/base64.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/chat/chat_socket.hpp"
#include "flyvane_v2/core/chat/pilot_chat_protocol.hpp"

namespace {

using namespace flyvane_v2;

constexpr int kPeerWaitMs = 2000;
constexpr int kMaxReads = 64;

using fuzz::fail;

struct Listener {
  int fd = -1;
  int port = 0;

  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // any free port: several runs share the machine
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fail("the loopback peer cannot listen", "");
    }
    port = ntohs(address.sin_port);
  }
};

const Listener& listener() {
  static const Listener made;
  return made;
}

bool readable(int fd) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, kPeerWaitMs) == 1;
}

std::string accept_key(std::string_view request) {
  constexpr std::string_view kName = "sec-websocket-key:";
  const std::string lower = text::ascii_lower(request);
  const std::size_t at = lower.find(kName);
  if (at == std::string::npos) return {};
  const std::size_t end = request.find("\r\n", at);
  const std::string key = text::strip(request.substr(at + kName.size(), end - at - kName.size())) +
                          "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha1(), nullptr);
  return base64::encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// One connection: the upgrade request read, the answer written, this side ended, then
// whatever the client still sends (its close) read until it hangs up.
void serve_one(bool raw_answer, std::string_view rest) {
  if (!readable(listener().fd)) return;
  const int fd = ::accept4(listener().fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 && readable(fd)) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string key = accept_key(request);
  const std::string answer =
      raw_answer ? text::replace_all(rest, "@ACCEPT@", key)
                 : "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: " + key + "\r\n\r\n" + std::string(rest);
  for (std::size_t sent = 0; sent < answer.size();) {
    const ssize_t put = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) break;
    sent += static_cast<std::size_t>(put);
  }
  ::shutdown(fd, SHUT_WR);
  while (readable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  ::close(fd);
}

void read_all(core::ChatSocket& socket) {
  for (int i = 0; i < kMaxReads; ++i) {
    core::ChatReceived received;
    try {
      received = socket.recv(0.25);
    } catch (const core::ChatValidationError& error) {
      if (error.code() != "frame_too_large") fail("a refusal of another kind", error.code());
      if (socket.recv(0.25).kind != core::ChatReceived::Kind::closed) fail("the socket stayed open after a refusal", "");
      return;
    }
    if (received.kind != core::ChatReceived::Kind::frame) return;
    if (received.data.size() > core::FRAME_MAX_BYTES) fail("a frame over the bound was handed over", received.data);
    if (!received.binary && !text::is_valid_utf8(received.data)) fail("a text frame that is not UTF-8", received.data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)listener();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool raw_answer = (data[0] & 1) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::thread peer(serve_one, raw_answer, rest);
  try {
    const std::unique_ptr<core::ChatSocket> socket =
        core::open_beast_chat_socket("ws://127.0.0.1:" + std::to_string(listener().port) + "/ws/chat", 1.0);
    // The worker's first frame, its authentication, goes out before the first read.
    socket->send(R"({"type":"auth","ticket":"t"})");
    read_all(*socket);
  } catch (const core::ChatTransportError&) {
    // The peer's answer was refused or the stream ended: a transport failure, as it should be.
  }
  peer.join();
  return 0;
}
