// The one HTTP exchange of the client (backend, support upload, pilot chat). libcurl stays
// inside the .cpp.
//
// Safety rules of every request: HTTP/1.1 only, certificate and host-name verification
// always on (trust store from one setting or the environment), no redirects, no cookies, no
// netrc, no proxy, "Expect:" suppressed, replies bounded in size (failing or cut), each wait
// and the whole exchange bounded in time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace flyvane_v2::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  std::string method = "POST";  // "POST" sends `body` (an empty one as Content-Length 0); "GET" sends none
  std::string body;

  HttpHeaders headers;
  double wait_timeout_sec = 5.0;   // connection set-up and every wait for data
  double total_timeout_sec = 60.0;  // the whole exchange; 0 or less: no bound beyond the waits
  std::size_t max_reply_bytes = 4 * 1024 * 1024;
  bool truncate_reply = false;  // past the bound: keep the first bytes instead of failing
  std::string ca_bundle;        // PEM trust store; empty: environment_trust_store()
  // Set: the body of a success reply (2xx) streams here chunk by chunk, with the address
  // it came from (the request's own: no redirect is followed inside one exchange), instead
  // of into the reply, and max_reply_bytes
  // does not apply to it (the sink bounds it). Answering false ends the transfer at once,
  // as the failure "SinkRefused"; the sink keeps its own reason. Other replies' bodies
  // (redirects, errors) are kept in the reply as usual.
  std::function<bool(std::string_view effective_url, std::string_view chunk)> body_sink;
};

struct HttpReply {
  long status = 0;
  std::string reason;   // the status line's reason phrase, as the server wrote it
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
  // The request with its own method (the name says POST; kept for the callers that only post).
  [[nodiscard]] HttpOutcome post(const HttpRequest& request);
  [[nodiscard]] HttpOutcome perform(const HttpRequest& request) { return post(request); }

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

// One header line as libcurl hands it over: a status line (a new one after a 1xx) forgets
// the headers so far and gives the reason phrase; a "name: value" line adds the name as written and the value trimmed;
// anything else is ignored.
void read_reply_header_line(HttpReply& reply, std::string_view line);

// The PEM bundle the environment names as the trust store of every HTTPS request, read as
// Linux programs read it: SSL_CERT_FILE, else CURL_CA_BUNDLE; empty when neither names one
// (then the system's store). A named bundle replaces the system's store, never adds to it,
// and one that cannot be read fails the request ("SSLError") instead of falling back.
[[nodiscard]] std::string environment_trust_store();
// The PEM file HTTPS requests trust: environment_trust_store(), else the CA bundle libcurl
// was built to read; empty when libcurl names none (then only its folder of certificates).
[[nodiscard]] std::string trust_store_file();

// One request over a connection of its own.
[[nodiscard]] HttpOutcome http_post_once(const HttpRequest& request);
[[nodiscard]] inline HttpOutcome http_request_once(const HttpRequest& request) { return http_post_once(request); }

// A GET that follows redirects (301, 302, 303, 307, 308 with a Location) itself, never
// through libcurl: each hop only to an https address, at most `max_redirects` hops; the
// address the reply finally came from is kept. A hop to another scheme or one too many is a
// failure ("HTTPError"), never a reply.
struct FollowedReply {
  HttpReply reply;
  std::string final_url;
};
using FollowedOutcome = std::variant<FollowedReply, HttpFailure>;
[[nodiscard]] FollowedOutcome http_get_following_redirects(HttpRequest request, int max_redirects);

// curl_global_init once per process (not thread-safe in libcurl: call before threads use it).
void http_client_global_init();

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

}  // namespace flyvane_v2::platform
