/*
 * Serves HTTP/1.x requests through a caller's handler on a loopback socket. The constructor opens
 * the listening socket, serve_forever accepts peers and gives each its own thread running
 * serve_connection_, which cuts requests out of a byte buffer, calls the handler and writes the
 * reply. These threads work on one Shared block: waits on a socket end after 50 ms to look at its
 * stop flag, and its mutex guards the serving flag and the thread list. Teardown has a fixed
 * order: end the accept loop, close the listening socket, then join the connection threads.
 */
#include "flyvane_v2/tools/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <optional>
#include <string_view>
#include <system_error>

#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::tools {

namespace {

// How often a blocked accept or read looks at the stop flag (milliseconds).
constexpr int kStopPollMs = 50;

// Reads errno when called, so nothing that may overwrite errno can come between the failed system
// call and this.
std::system_error socket_error(const char* what) { return {errno, std::generic_category(), what}; }

// The value of header `name` (any case), or nullopt.
std::optional<std::string> header_value(const LoopbackHttpRequest& request, std::string_view name) {
  // The first match wins when a client repeats a header.
  for (const auto& [key, value] : request.headers) {
    if (text::ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::string reply_bytes(const LoopbackHttpReply& reply, bool closing) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  out += "Server: flyvane-loopback\r\n";
  bool has_length = false;
  for (const auto& [name, value] : reply.headers) {
    has_length = has_length || text::ascii_iequals(name, "Content-Length");
    out += name + ": " + value + "\r\n";
  }
  // On a kept-alive connection the client finds the end of the body by its length, so one is added
  // unless the handler gave its own.
  if (!has_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (closing) out += "Connection: close\r\n";
  out += "\r\n";
  out += reply.body;
  return out;
}

LoopbackHttpReply plain_reply(int status, std::string reason) {
  LoopbackHttpReply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  return reply;
}

// The request line and headers of `head` (without the blank line); false when malformed.
bool parse_head(std::string_view head, LoopbackHttpRequest& request, std::string& version) {
  std::size_t end = head.find("\r\n");
  const std::string_view line = head.substr(0, end);
  const std::size_t first = line.find(' ');
  // Passes npos on instead of searching from npos + 1, which would wrap to 0. For "GET /a
  // HTTP/1.1" first is 3 and second is 6, giving the path "/a"; a third space makes the line
  // malformed.
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return false;
  request.method = std::string(line.substr(0, first));
  request.path = std::string(line.substr(first + 1, second - first - 1));
  version = std::string(line.substr(second + 1));
  if (request.method.empty() || request.path.empty() || !version.starts_with("HTTP/1.")) return false;
  // Here end is the line break before the next header, or npos after the last one, so a head with
  // only a request line skips the loop.
  while (end != std::string_view::npos) {
    const std::size_t start = end + 2;
    end = head.find("\r\n", start);
    const std::string_view header = head.substr(start, end == std::string_view::npos ? head.size() - start : end - start);
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    request.headers.emplace_back(std::string(header.substr(0, colon)), text::strip(header.substr(colon + 1)));
  }
  return true;
}

}  // namespace

struct LoopbackHttpServer::Shared {
  Handler handler;
  AcceptHook on_accept;
  // Atomic because server_close swaps in -1 while the accept loop may be reading it.
  std::atomic<int> listen_fd{-1};
  std::atomic<bool> stop{false};

  std::mutex mutex;
  std::condition_variable serving_changed;
  bool serving = false;
  std::vector<NamedThread> connections;  // joined by the server's destructor
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler, AcceptHook on_accept) : shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  shared_->on_accept = std::move(on_accept);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw socket_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 leaves the choice to the system; getsockname then overwrites address with the port it
  // picked, in network byte order.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The destructor does not run when a constructor throws, so fd is closed here. The error is
    // captured first because close may change errno.
    const std::system_error error = socket_error("loopback listen");
    ::close(fd);
    throw error;
  }
  port_ = ntohs(address.sin_port);
  shared_->listen_fd = fd;
}

LoopbackHttpServer::~LoopbackHttpServer() {
  shutdown();
  server_close();
  std::vector<NamedThread> connections;
  {
    const std::lock_guard lock(shared_->mutex);
    // shutdown has ended the accept loop, so no thread can be added after this swap, and the joins
    // run without holding the mutex.
    connections.swap(shared_->connections);
  }
  connections.clear();  // each ends within one stop poll
}

void LoopbackHttpServer::serve_forever() {
  Shared& shared = *shared_;
  {
    const std::lock_guard lock(shared.mutex);
    // Tested under the mutex that shutdown holds while setting stop: either this call sees stop
    // and returns, or shutdown sees serving and waits. Otherwise the destructor could go on while
    // the loop is starting.
    if (shared.stop) return;
    shared.serving = true;
  }
  while (!shared.stop) {
    const int listen_fd = shared.listen_fd;
    if (listen_fd < 0) break;
    pollfd waiting{listen_fd, POLLIN, 0};
    // A timeout, an interrupted poll or an event without POLLIN goes back to the loop condition,
    // so stop is noticed even when nobody connects.
    if (::poll(&waiting, 1, kStopPollMs) <= 0 || (waiting.revents & POLLIN) == 0) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    char host[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof(host));
    // Once emplace_back succeeds, fd belongs to the new thread and serve_connection_ closes it. If
    // the hook or the thread's start throws, it is still owned here.
    try {
      if (shared.on_accept) shared.on_accept(host, ntohs(peer.sin_port));
      const std::lock_guard lock(shared.mutex);
      shared.connections.emplace_back("loopback-http-connection", [this, fd] { serve_connection_(fd); });
    } catch (...) {
      ::close(fd);  // no thread for it: the client sees the connection close
    }
  }
  const std::lock_guard lock(shared.mutex);
  shared.serving = false;
  shared.serving_changed.notify_all();
}

void LoopbackHttpServer::shutdown() {
  std::unique_lock lock(shared_->mutex);
  shared_->stop = true;
  // Calling this from the accept hook would wait forever, since the hook runs inside
  // serve_forever. The stop flag is not reset, so a later serve_forever returns at once.
  shared_->serving_changed.wait(lock, [this] { return !shared_->serving; });
}

void LoopbackHttpServer::server_close() {
  // The exchange hands the descriptor to one caller only: the destructor's call after an explicit
  // one finds -1 and does not close a number the system may have reused.
  const int fd = shared_->listen_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

// Owns fd: each break out of the request loop leads to the close at the end. Bytes beyond the
// current request stay in buffer, so requests sent back to back are served in order.
void LoopbackHttpServer::serve_connection_(int fd) {
  Shared& shared = *shared_;
  std::string buffer;
  char chunk[4096];
  // Reads until `buffer` holds `wanted` bytes; false when the peer closed or the server stops.
  const auto fill = [&](std::size_t wanted) {
    // One recv may bring more than wanted, and the surplus stays for the next step. When enough is
    // already buffered, the socket is not touched.
    while (buffer.size() < wanted) {
      if (shared.stop) return false;
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, kStopPollMs) <= 0) continue;
      const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  };
  for (;;) {
    std::size_t head_end = std::string::npos;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Checked only while no blank line has been found: 65536 bytes still allow one more read,
      // 65537 get the 431.
      if (buffer.size() > MAX_HEADER_BYTES) {
        (void)posix_io::send_all(fd, reply_bytes(plain_reply(431, "Request Header Fields Too Large"), true));
        break;
      }
      // Asking for one byte more than is present returns after whatever arrives next, and the
      // search runs again.
      if (!fill(buffer.size() + 1)) break;
    }
    // Both breaks above leave only the inner loop; head_end is still npos then, which ends the
    // connection here.
    if (head_end == std::string::npos) break;
    LoopbackHttpRequest request;
    std::string version;
    if (!parse_head(std::string_view(buffer).substr(0, head_end), request, version)) {
      (void)posix_io::send_all(fd, reply_bytes(plain_reply(400, "Bad Request"), true));
      break;
    }
    buffer.erase(0, head_end + 4);
    // The end of a body is known from Content-Length alone, so an encoded body could not be
    // skipped to reach the next request.
    if (header_value(request, "Transfer-Encoding")) {
      (void)posix_io::send_all(fd, reply_bytes(plain_reply(501, "Not Implemented"), true));
      break;
    }
    std::size_t length = 0;
    if (const std::optional<std::string> given = header_value(request, "Content-Length")) {
      const auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), length);
      // Parsing stops at the first non-digit, so the end test is what refuses "12abc"; "-1", an
      // empty value and a number too large for size_t set error. Without the header, length stays
      // 0 and the body is empty.
      if (error != std::errc() || end != given->data() + given->size()) {
        (void)posix_io::send_all(fd, reply_bytes(plain_reply(400, "Bad Request"), true));
        break;
      }
    }
    // Decided before waiting for the body, so an oversized one is not read in full; exactly
    // 1048576 bytes are accepted.
    if (length > MAX_BODY_BYTES) {
      (void)posix_io::send_all(fd, reply_bytes(plain_reply(413, "Payload Too Large"), true));
      break;
    }
    if (!fill(length)) break;
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    const std::optional<std::string> connection = header_value(request, "Connection");
    // An HTTP/1.0 request ends the connection whatever its Connection header says.
    const bool closing = version == "HTTP/1.0" || (connection && text::ascii_iequals(*connection, "close"));
    LoopbackHttpReply reply;
    try {
      reply = shared.handler ? shared.handler(request) : plain_reply(501, "Not Implemented");
    } catch (...) {
      // The request's bytes have already left buffer, so the connection can stay open for the next
      // request after a failing handler.
      reply = plain_reply(500, "Internal Server Error");
    }
    if (posix_io::send_all(fd, reply_bytes(reply, closing)) != 0 || closing) break;
  }
  ::close(fd);
}

}  // namespace flyvane_v2::tools
