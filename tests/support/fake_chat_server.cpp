#include "support/fake_chat_server.hpp"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace flyvane_v2::test {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

}  // namespace

// Compares names without regard to case, as HTTP does, and returns the first match when a field
// was sent twice.
std::optional<std::string> ChatServerRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) return value;
  }
  return std::nullopt;
}

// The mutex guards the scripts, records, sockets and thread list; tls and port are set before the
// accept thread starts and only read after that, so they need no lock. ioc comes first so that it
// is destroyed after the acceptor and sockets that use it.
struct FakeChatServer::State {
  net::io_context ioc;
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread accept_thread;
  mutable std::mutex mutex;
  std::condition_variable frames_arrived;
  std::vector<std::thread> connections;
  std::vector<std::shared_ptr<tcp::socket>> open_sockets;
  std::map<std::string, std::deque<ChatHttpReply>> http_scripts;
  std::deque<std::vector<ChatWsStep>> ws_scripts;
  std::vector<ChatServerRequest> requests;
  std::vector<std::vector<std::string>> frames;

  template <class Stream>
  void serve_http(Stream& stream, beast::flat_buffer& buffer, http::request<http::string_body>& request) {
    ChatHttpReply reply{404, "{}", {}};
    const std::string target(request.target());
    // Scripts are keyed without the query: "/a?limit=5" looks up "/a", and a target with no "?" is
    // kept whole.
    const std::string path = target.substr(0, target.find('?'));
    {
      const std::lock_guard lock(mutex);
      auto it = http_scripts.find(path);
      if (it != http_scripts.end() && !it->second.empty()) {
        reply = it->second.front();
        // The last reply stays queued: with A and B scripted, three requests get A, B, B.
        if (it->second.size() > 1) it->second.pop_front();
      }
    }
    (void)buffer;
    http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
    // set replaces a field of the same name, so the JSON content type below wins over a scripted
    // one.
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    response.set(http::field::content_type, "application/json");
    response.body() = reply.body;
    // Each connection carries one request, since serve reads only once.
    response.keep_alive(false);
    response.prepare_payload();
    beast::error_code ec;
    http::write(stream, response, ec);
  }

  template <class Stream>
  void serve_ws(websocket::stream<Stream>& ws, http::request<http::string_body>& request) {
    std::vector<ChatWsStep> script;
    std::size_t index = 0;
    {
      const std::lock_guard lock(mutex);
      if (!ws_scripts.empty()) {
        script = ws_scripts.front();
        if (ws_scripts.size() > 1) ws_scripts.pop_front();
      }
      // The index and its empty frame list are taken under the same lock as the script, so
      // concurrent upgrades cannot mix up their records. The connection counts even if the
      // handshake then fails.
      index = frames.size();
      frames.emplace_back();
    }
    beast::error_code ec;
    // A client message above 1 MiB (1,048,576 bytes) makes the read fail and ends the connection.
    ws.read_message_max(1 << 20);
    // One frame a message, as written: a frame's declared length is what a test sets.
    ws.auto_fragment(false);
    // The upgrade request was already read from the stream by serve, so it is handed over here
    // rather than read again.
    ws.accept(request, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    // Records one whole client message and returns false on close or error. It shares ec with the
    // script loop, so a failed read also ends the script.
    const auto read_one = [&]() {
      buffer.clear();
      ws.read(buffer, ec);
      if (ec) return false;
      {
        const std::lock_guard lock(mutex);
        frames[index].push_back(beast::buffers_to_string(buffer.data()));
      }
      frames_arrived.notify_all();
      return true;
    };
    for (const ChatWsStep& step : script) {
      switch (step.kind) {
        case ChatWsStep::Kind::send_text:
        case ChatWsStep::Kind::send_binary:
          ws.text(step.kind == ChatWsStep::Kind::send_text);
          ws.write(net::buffer(step.data), ec);
          break;
        case ChatWsStep::Kind::send_text_part:
        case ChatWsStep::Kind::end_text:
          // The flag is the final-frame bit: a part "Hel" followed by an end "lo" reaches the
          // client as one message "Hello" in two frames.
          ws.text(true);
          (void)ws.write_some(step.kind == ChatWsStep::Kind::end_text, net::buffer(step.data), ec);
          break;
        case ChatWsStep::Kind::close:
          ws.close(websocket::close_code::normal, ec);
          return;
        case ChatWsStep::Kind::await_frames:
          // The count covers the whole connection, not this step: waiting for 1 and later for 3
          // reads two more. The lock is released before read_one, which takes the same mutex.
          while (!ec) {
            {
              const std::lock_guard lock(mutex);
              if (frames[index].size() >= step.frames) break;
            }
            if (!read_one()) break;
          }
          break;
        case ChatWsStep::Kind::pause:
          std::this_thread::sleep_for(std::chrono::duration<double>(step.seconds));
          break;
      }
      if (ec) return;
    }
    // With the script done, the connection stays open and keeps recording until the client closes
    // it or the destructor shuts the socket down.
    while (read_one()) {
    }
  }

  template <class Stream>
  void serve(Stream& stream) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    beast::error_code ec;
    http::read(stream, buffer, request, ec);
    if (ec) return;
    ChatServerRequest recorded;
    recorded.method = std::string(request.method_string());
    recorded.target = std::string(request.target());
    for (const auto& field : request) recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    recorded.body = request.body();
    {
      // Recorded before any answer goes out, so a client that has its reply can count on finding
      // its request here.
      const std::lock_guard lock(mutex);
      requests.push_back(recorded);
    }
    if (websocket::is_upgrade(request)) {
      websocket::stream<Stream&> ws(stream);
      serve_ws(ws, request);
    } else {
      serve_http(stream, buffer, request);
    }
  }

  void connection(std::shared_ptr<tcp::socket> socket) {
    if (tls) {
      // The TLS stream only borrows the socket, which open_sockets also holds so the destructor
      // can reach it.
      ssl::stream<tcp::socket&> stream(*socket, *tls);
      beast::error_code ec;
      stream.handshake(ssl::stream_base::server, ec);
      if (ec) return;
      serve(stream);
    } else {
      serve(*socket);
    }
    beast::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
  }
};

FakeChatServer::FakeChatServer(std::optional<std::pair<std::string, std::string>> tls) : state_(std::make_shared<State>()) {
  State& s = *state_;
  if (tls) {
    s.tls.emplace(ssl::context::tls_server);
    s.tls->use_certificate_chain_file(tls->first);
    s.tls->use_private_key_file(tls->second, ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, read back below. Listening begins before the thread
  // starts, so clients can connect as soon as the constructor returns.
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(endpoint.protocol());
  s.acceptor.set_option(tcp::acceptor::reuse_address(true));
  s.acceptor.bind(endpoint);
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  s.accept_thread = std::thread([&s] {
    while (!s.stopping.load()) {
      auto socket = std::make_shared<tcp::socket>(s.ioc);
      beast::error_code ec;
      s.acceptor.accept(*socket, ec);
      if (ec || s.stopping.load()) break;
      const std::lock_guard lock(s.mutex);
      s.open_sockets.push_back(socket);
      s.connections.emplace_back([&s, socket] { s.connection(socket); });
    }
  });
}

// The accept thread is joined first, so no connection can be added after the lists are walked.
FakeChatServer::~FakeChatServer() {
  State& s = *state_;
  s.stopping.store(true);
  beast::error_code ignored;
  s.acceptor.cancel(ignored);
  {
    // Wake the accept call with one last connection.
    tcp::socket poke(s.ioc);
    poke.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(s.port)), ignored);
  }
  if (s.accept_thread.joinable()) s.accept_thread.join();
  std::vector<std::thread> connections;
  {
    const std::lock_guard lock(s.mutex);
    // Shutting the sockets down makes blocked reads return; otherwise the joins could wait forever
    // on an idle client.
    for (auto& socket : s.open_sockets) socket->shutdown(tcp::socket::shutdown_both, ignored);
    connections = std::move(s.connections);
  }
  // Joined without the mutex, because a finishing connection may still need it to record
  // something. A scripted pause runs to its end first.
  for (std::thread& thread : connections) thread.join();
}

std::string FakeChatServer::base_url() const {
  return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port);
}

void FakeChatServer::script_http(const std::string& path, std::vector<ChatHttpReply> replies) {
  const std::lock_guard lock(state_->mutex);
  // Replaces whatever was left of the path's earlier script; an empty list brings back the 404.
  state_->http_scripts[path] = std::deque<ChatHttpReply>(replies.begin(), replies.end());
}

void FakeChatServer::script_ws(std::vector<std::vector<ChatWsStep>> connections) {
  const std::lock_guard lock(state_->mutex);
  state_->ws_scripts = std::deque<std::vector<ChatWsStep>>(connections.begin(), connections.end());
}

std::vector<ChatServerRequest> FakeChatServer::requests() const {
  const std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<std::string> FakeChatServer::frames(std::size_t index) const {
  const std::lock_guard lock(state_->mutex);
  // An index no connection has reached yet gives an empty list, so a test may poll before the
  // client connects.
  return index < state_->frames.size() ? state_->frames[index] : std::vector<std::string>{};
}

std::size_t FakeChatServer::ws_connections() const {
  const std::lock_guard lock(state_->mutex);
  return state_->frames.size();
}

}  // namespace flyvane_v2::test
