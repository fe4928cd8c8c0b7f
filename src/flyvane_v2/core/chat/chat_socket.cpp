// The default chat WebSocket over Boost.Beast. One io_context per socket, run only by the
// worker: a receive keeps one asynchronous read outstanding and runs the context for at most
// its time-out, so a time-out never cuts a half-received TLS record or frame; sends go out
// while that read waits.
#include "flyvane_v2/core/chat/chat_socket.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <optional>
#include <vector>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/core/chat/pilot_chat_protocol.hpp"
#include "flyvane_v2/platform/http_client.hpp"
#include "flyvane_v2/platform/network_guard.hpp"

namespace flyvane_v2::core {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// The fixed kind name of a socket failure; never the library's message text.
std::string beast_failure_kind(const beast::error_code& ec) {
  if (ec == net::error::connection_refused) return "ConnectionRefusedError";
  if (ec == net::error::connection_reset || ec == net::error::broken_pipe || ec == net::error::eof ||
      ec == ssl::error::stream_truncated || ec == net::error::connection_aborted) {
    return "ConnectionResetError";
  }
  if (ec == net::error::host_not_found || ec == net::error::host_not_found_try_again ||
      ec.category() == net::error::get_netdb_category() || ec.category() == net::error::get_addrinfo_category()) {
    return "NameResolutionError";
  }
  if (ec == beast::error::timeout || ec == net::error::timed_out) return "TimeoutError";
  if (ec.category() == net::error::get_ssl_category()) {
    return ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_CERTIFICATE_VERIFY_FAILED
               ? "SSLCertVerificationError"
               : "SSLError";
  }
  if (ec == websocket::condition::handshake_failed) return "WebSocketHandshakeError";
  if (ec.category() == websocket::make_error_code(websocket::error::closed).category()) return "WebSocketError";
  return "ConnectionError";
}

[[noreturn]] void beast_fail(const beast::error_code& ec) { throw ChatTransportError(beast_failure_kind(ec), ec.message()); }

// The context's own executor and a bare socket, with no permessage-deflate (the client never
// offers it): the type-erased default executor, the timed stream and the compression code
// would be instantiated for every operation of both streams, the bulk of this unit's build.
using Executor = net::io_context::executor_type;
using Socket = net::basic_stream_socket<tcp, Executor>;
using Resolver = net::ip::basic_resolver<tcp, Executor>;
using PlainStream = websocket::stream<Socket, false>;
using SecureStream = websocket::stream<ssl::stream<Socket>, false>;

class BeastChatSocket final : public ChatSocket {
 public:
  BeastChatSocket(const std::string& url, double connect_timeout_sec, const std::string& ca_bundle) {
    const std::optional<url::UrlReference> parts = url::split(url);
    const std::optional<std::string> host = parts ? parts->host() : std::nullopt;
    const std::string scheme = parts && parts->scheme ? text::ascii_lower(*parts->scheme) : std::string();
    if (!host || (scheme != "wss" && scheme != "ws")) throw ChatTransportError("ValueError", "not a ws or wss URL");
    // The ticket travels in the first frame: plain ws only where nothing leaves the machine.
    if (scheme == "ws" && !platform::is_loopback_host(*host)) {
      throw ChatTransportError("ValueError", "plain ws only to a loopback host");
    }
    const std::string& authority = *parts->authority;
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    std::string port = scheme == "wss" ? "443" : "80";
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket) &&
        colon + 1 < authority.size()) {
      port = authority.substr(colon + 1);
    }
    const std::string host_header = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
    const std::string path = parts->path.empty() ? "/" : parts->path;
    deadline_ = std::chrono::steady_clock::now() + seconds(connect_timeout_sec);

    Resolver resolver(ioc_);
    tcp::resolver::results_type endpoints;
    beast::error_code ec;
    bool done = false;
    resolver.async_resolve(*host, port, [&](beast::error_code e, tcp::resolver::results_type r) {
      ec = e;
      endpoints = std::move(r);
      done = true;
    });
    run_until(done);
    if (ec) beast_fail(ec);

    if (scheme == "wss") {
      tls_ = std::make_unique<ssl::context>(ssl::context::tls_client);
      tls_->set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                        ssl::context::no_tlsv1_1);
      const std::string trust_store = ca_bundle.empty() ? platform::environment_trust_store() : ca_bundle;
      if (trust_store.empty()) {
        tls_->set_default_verify_paths(ec);
      } else {
        tls_->load_verify_file(trust_store, ec);
      }
      if (ec) throw ChatTransportError("SSLError", "the trust store cannot be used");
      tls_->set_verify_mode(ssl::verify_peer);
      secure_.emplace(ioc_, *tls_);
      auto& tls_stream = secure_->next_layer();
      if (!SSL_set_tlsext_host_name(tls_stream.native_handle(), host->c_str())) {
        throw ChatTransportError("SSLError", "SNI refused");
      }
      tls_stream.set_verify_callback(ssl::host_name_verification(*host));
      connect_tcp(beast::get_lowest_layer(*secure_), endpoints);
      done = false;
      tls_stream.async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
        ec = e;
        done = true;
      });
      run_until(done);
      if (ec) beast_fail(ec);
      handshake(*secure_, host_header, path);
    } else {
      plain_.emplace(ioc_);
      connect_tcp(beast::get_lowest_layer(*plain_), endpoints);
      handshake(*plain_, host_header, path);
    }
  }

  ~BeastChatSocket() override { close(); }

  void send(std::string_view text) override {
    if (closed_) throw ChatTransportError("ConnectionError", "socket closed");
    deadline_ = std::chrono::steady_clock::now() + seconds(WEBSOCKET_CONNECT_TIMEOUT_SEC);
    bool done = false;
    beast::error_code ec;
    with_stream([&](auto& ws) {
      ws.text(true);
      ws.async_write(net::buffer(text.data(), text.size()), [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
      });
    });
    run_until(done);
    if (ec) beast_fail(ec);
  }

  // The frame is read in pieces of at most the room left under the cap, so a frame over
  // FRAME_MAX_BYTES is refused by its size here, before more of it is held (the library's
  // own limit would tear a TLS session down with an error of its own).
  ChatReceived recv(double timeout_sec) override {
    if (closed_) return ChatReceived{ChatReceived::Kind::closed, {}, false};
    deadline_ = std::chrono::steady_clock::now() + seconds(timeout_sec);
    while (true) {
      if (!read_pending_ && !read_done_) {
        read_pending_ = true;
        const std::size_t room = FRAME_MAX_BYTES + 1 - std::min(buffer_.size(), FRAME_MAX_BYTES);
        with_stream([&](auto& ws) {
          ws.async_read_some(buffer_, room, [this](beast::error_code e, std::size_t) {
            read_error_ = e;
            read_pending_ = false;
            read_done_ = true;
          });
        });
      }
      run_for_read();
      if (!read_done_) return ChatReceived{};  // the read stays pending for the next turn
      read_done_ = false;
      const beast::error_code ec = read_error_;
      if (ec == websocket::error::closed) return ChatReceived{ChatReceived::Kind::closed, {}, false};
      if (ec == websocket::error::message_too_big) {
        // The library's backstop refused a declared length: closed as the refusal below is,
        // since the stream cannot be read on after it.
        buffer_.clear();
        close();
        throw ChatValidationError("frame_too_large");
      }
      if (ec) beast_fail(ec);
      if (buffer_.size() > FRAME_MAX_BYTES) {
        buffer_.clear();
        close();
        throw ChatValidationError("frame_too_large");
      }
      bool complete = false;
      bool binary = false;
      with_stream([&](auto& ws) {
        complete = ws.is_message_done();
        binary = !ws.got_text();
      });
      if (complete) {
        ChatReceived out{ChatReceived::Kind::frame, beast::buffers_to_string(buffer_.data()), binary};
        buffer_.clear();
        // The library checks a text message's UTF-8 frame by frame but lets one whose last
        // frame is empty end inside a character: refused here as it refuses other bad text.
        if (!binary && !text::is_valid_utf8(out.data)) {
          close();
          throw ChatTransportError("WebSocketError", "text message is not UTF-8");
        }
        return out;
      }
    }
  }

  void close() noexcept override {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    if (secure_) beast::get_lowest_layer(*secure_).close(ignored);
    if (plain_) beast::get_lowest_layer(*plain_).close(ignored);
  }

 private:
  static std::chrono::steady_clock::duration seconds(double value) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(0.0, value)));
  }

  template <class F>
  void with_stream(F&& f) {
    if (secure_) {
      f(*secure_);
    } else {
      f(*plain_);
    }
  }

  // Runs the worker's context until `done` or the deadline; on the deadline the socket is
  // closed (its operations cannot be resumed) and the wait fails as a time-out.
  void run_until(bool& done) {
    ioc_.restart();
    while (!done) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline_) {
        close();
        throw ChatTransportError("TimeoutError", "timed out");
      }
      if (ioc_.run_one_for(deadline_ - now) == 0 && ioc_.stopped()) ioc_.restart();
    }
  }

  // Like run_until for the outstanding read, but its deadline only ends this turn.
  void run_for_read() {
    ioc_.restart();
    while (!read_done_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline_) return;
      if (ioc_.run_one_for(deadline_ - now) == 0 && ioc_.stopped()) ioc_.restart();
    }
  }

  void connect_tcp(Socket& socket, const tcp::resolver::results_type& endpoints) {
    bool done = false;
    beast::error_code ec;
    auto on_connect = [&](beast::error_code e, const tcp::endpoint&) {
      ec = e;
      done = true;
    };
    if (platform::loopback_network_guard_installed()) {
      // Only the host's addresses the guard lets through are tried; none: the guard's refusal.
      std::vector<tcp::endpoint> allowed;
      for (const auto& entry : endpoints) {
        const tcp::endpoint endpoint = entry.endpoint();
        if (!platform::network_guard_refusal(endpoint.data(), static_cast<socklen_t>(endpoint.size()),
                                             platform::GuardedCall::connect)) {
          allowed.push_back(endpoint);
        }
      }
      if (allowed.empty()) {
        throw ChatTransportError("RuntimeError", std::string(platform::NETWORK_GUARD_CONNECT_REFUSAL));
      }
      net::async_connect(socket, allowed, on_connect);
    } else {
      net::async_connect(socket, endpoints, on_connect);
    }
    run_until(done);
    if (ec) beast_fail(ec);
  }

  template <class Stream>
  void handshake(Stream& ws, const std::string& host_header, const std::string& path) {
    ws.read_message_max(CHAT_HTTP_BODY_MAX_BYTES);  // a backstop: recv refuses past FRAME_MAX_BYTES
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::user_agent, "flyvane_v2 pilot chat");
      request.erase(beast::http::field::origin);
    }));
    bool done = false;
    beast::error_code ec;
    ws.async_handshake(host_header, path, [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    run_until(done);
    if (ec) beast_fail(ec);
  }

  net::io_context ioc_;  // first: outlives the streams and their queued handlers
  std::unique_ptr<ssl::context> tls_;
  std::optional<PlainStream> plain_;
  std::optional<SecureStream> secure_;
  beast::flat_buffer buffer_;
  std::chrono::steady_clock::time_point deadline_{};
  beast::error_code read_error_;
  bool read_pending_ = false;
  bool read_done_ = false;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<ChatSocket> open_beast_chat_socket(const std::string& url, double connect_timeout_sec,
                                                   const std::string& ca_bundle) {
  return std::make_unique<BeastChatSocket>(url, connect_timeout_sec, ca_bundle);
}

std::string probe_websocket_dependency() {
  // The connect operation is linked in (open_beast_chat_socket); the version is Beast's own.
  const std::string version = text::strip(BOOST_BEAST_VERSION_STRING);
  if (version.empty()) throw std::runtime_error("Boost.Beast version is unavailable");
  return version;
}

}  // namespace flyvane_v2::core
