// HTTP JSON transport used by launcher runtime dispatches, and the one HTTP exchange of the
// integrations (the support upload uses it too). libcurl stays inside the .cpp.
//
// Safety rules of every request: HTTP/1.1 only, certificate and host-name verification
// always on (trust store from one setting or the environment), no redirects, no cookies, no netrc, no proxy,
// "Expect:" suppressed, replies bounded in size, each wait and the whole exchange bounded
// in time. The API key goes only to the base URL's origin, and only over https or plain
// http to a loopback address; a header value with CR, LF or NUL is refused unsent.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "flyvane_v2/integrations/backend_api.hpp"

namespace flyvane_v2::integrations {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  std::string body;  // POSTed as is
  HttpHeaders headers;
  double wait_timeout_sec = 5.0;   // connection set-up and every wait for data
  double total_timeout_sec = 60.0;  // the whole exchange
  std::size_t max_reply_bytes = 4 * 1024 * 1024;
  bool truncate_reply = false;  // past the bound: keep the first bytes instead of failing
  std::string ca_bundle;        // PEM trust store; empty: environment_trust_store()
};

struct HttpReply {
  long status = 0;
  HttpHeaders headers;  // names as the server wrote them
  std::string body;
};

struct HttpFailure {
  std::string error_class;  // "TimeoutError", "ConnectionRefusedError", "SSLCertVerificationError", ...
  std::string message;
  bool timed_out = false;
  bool too_large = false;     // "ResponseTooLarge"
  bool request_sent = false;  // the failure came while waiting for or reading the reply
};

using HttpOutcome = std::variant<HttpReply, HttpFailure>;

// One reusable HTTP client connection (a session of one connection). Used by one thread at
// a time; a failure leaves it unusable until reset (the owner drops it).
class HttpSession {
 public:
  explicit HttpSession(bool keep_alive);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;
  [[nodiscard]] HttpOutcome post(const HttpRequest& request);

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

// One header line as libcurl hands it over: a status line (a new one after a 1xx) forgets
// the headers so far; a "name: value" line adds the name as written and the value trimmed;
// anything else is ignored.
void read_reply_header_line(HttpReply& reply, std::string_view line);

// The PEM bundle the environment names as the trust store of every HTTPS request, read as
// Linux programs read it: SSL_CERT_FILE, else CURL_CA_BUNDLE; empty when neither names one
// (then the system's store). A named bundle replaces the system's store, never adds to it,
// and one that cannot be read fails the request ("SSLError") instead of falling back.
[[nodiscard]] std::string environment_trust_store();

// One POST over a connection of its own.
[[nodiscard]] HttpOutcome http_post_once(const HttpRequest& request);

// The parts of an absolute http(s) URL the key rule looks at; nullopt when it is none.
struct UrlParts {
  std::string scheme;     // lower case
  std::string authority;  // as written, user info included
  std::string host;       // lower case, brackets removed
  bool has_user_info = false;
};
[[nodiscard]] std::optional<UrlParts> parse_http_url(std::string_view url);
[[nodiscard]] bool is_loopback_host(std::string_view host);
// CR, LF or NUL anywhere: the text would split or end a header line.
[[nodiscard]] bool has_line_break_or_nul(std::string_view text);

struct HttpJsonBackendTransportOptions {
  std::string base_url;
  std::optional<std::string> api_key{};
  double timeout_sec = 5.0;
  HttpHeaders extra_headers{};
  bool persistent_telemetry = false;
  std::string ca_bundle{};  // the trust store setting; empty: environment_trust_store()
  double total_timeout_sec = 60.0;
  std::size_t max_reply_bytes = 4 * 1024 * 1024;
};

class HttpJsonBackendTransport final : public BackendTransport {
 public:
  static constexpr std::size_t MAX_MESSAGE_CHARS = 4096;

  explicit HttpJsonBackendTransport(HttpJsonBackendTransportOptions options);
  ~HttpJsonBackendTransport() override;

  // The result mapping: the backend's own object with the timing keys, a classified HTTP
  // error, or a failure row; an Error only for a one-shot failure after the request went
  // out (a reply that never came), as a raised outcome for the hook.
  [[nodiscard]] Result<Json> send(std::string_view endpoint, const Json& body) override;

  [[nodiscard]] const std::string& base_url() const noexcept { return base_url_; }
  [[nodiscard]] const std::string& api_key() const noexcept { return api_key_; }
  [[nodiscard]] double timeout_sec() const noexcept { return timeout_sec_; }
  [[nodiscard]] bool persistent_telemetry() const noexcept { return options_.persistent_telemetry; }
  // Drops the calling thread's telemetry session (and its connection).
  void close_thread_session();

  [[nodiscard]] std::string build_url(std::string_view endpoint) const;
  // How a reply that came back reads as the result mapping (what send returns for it);
  // `persistent_road` for the kept-alive telemetry connection. Reads only its arguments.
  [[nodiscard]] static Json reply_result(std::string_view endpoint, double started_mono, const HttpReply& reply,
                                         bool persistent_road);
  [[nodiscard]] static std::string request_type_for_endpoint(std::string_view endpoint);
  [[nodiscard]] static std::string endpoint_path(std::string_view endpoint);
  [[nodiscard]] static Json timing_metadata(std::string_view endpoint, double started_mono,
                                            std::optional<long> http_status = std::nullopt,
                                            std::optional<std::string> error_class = std::nullopt);

 private:
  [[nodiscard]] HttpOutcome open_response(const HttpRequest& request, bool persistent);

  HttpJsonBackendTransportOptions options_;
  std::string base_url_;
  std::string api_key_;
  double timeout_sec_ = 5.0;
  std::mutex sessions_mutex_;  // guards the map only; a session is used by its own thread
  std::unordered_map<std::thread::id, std::unique_ptr<HttpSession>> sessions_;
};

// The lenient reply decoder: nullopt for an empty body, the JSON value, or else the body as
// text with invalid UTF-8 replaced.
[[nodiscard]] std::optional<Json> safe_json_loads(std::string_view bytes);

}  // namespace flyvane_v2::integrations
