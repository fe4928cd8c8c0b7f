// A small HTTP/1.1 server on the IPv4 loopback address for the packaged self-checks: the
// system picks the port, each accepted connection is served on its own thread and stays open
// between requests (keep-alive) until the peer closes it or asks for "Connection: close".
// Never reachable from another host; no TLS.
//
// Threads: serve_forever runs the accept loop on the thread that calls it; shutdown and
// server_close come from another thread. The handler and the accept hook run on the
// connection threads and the accept thread, so what they touch needs its own lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace flyvane_v2::tools {

struct LoopbackHttpRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names as the client wrote them
  std::string body;                                          // exactly Content-Length bytes
};

struct LoopbackHttpReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is the caller's to give
  std::string body;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<LoopbackHttpReply(const LoopbackHttpRequest&)>;
  // Called once per accepted connection with the client's address, before any request on it.
  using AcceptHook = std::function<void(const std::string& host, std::uint16_t port)>;

  static constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;
  static constexpr std::size_t MAX_BODY_BYTES = 1024 * 1024;

  // Binds 127.0.0.1 on a port of the system's choosing and listens; std::system_error when
  // the system refuses a socket.
  LoopbackHttpServer(Handler handler, AcceptHook on_accept = {});
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  // Accepts connections until shutdown(); returns at once after server_close().
  void serve_forever();
  // Stops the accept loop and waits until serve_forever has returned (at once when it never ran).
  void shutdown();
  // Closes the listening socket; open connections end once their peers close them or the
  // server is destroyed.
  void server_close();

 private:
  struct Shared;
  void serve_connection_(int fd);

  std::shared_ptr<Shared> shared_;
  std::uint16_t port_ = 0;
};

}  // namespace flyvane_v2::tools
