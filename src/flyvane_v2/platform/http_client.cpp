// The one libcurl user: the HTTP exchange (multi interface, so sub-second waits and our own
// activity stamps bound every wait), and the URL rules that every sender of a key applies.
#include "flyvane_v2/platform/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/platform/network_guard.hpp"

namespace flyvane_v2::platform {
// Runs the global set-up once however many threads arrive together. The session constructor and
// trust_store_file both call it before they create a handle.
void http_client_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// State of one exchange. It lives on the stack of post() and reaches the callbacks as their user
// pointer; they run inside curl_multi_perform on the same thread, so no lock is needed. The flags
// tell post() why a callback stopped the transfer.
struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* easy = nullptr;
  bool sink_refused = false;
  HttpReply reply;
  double last_activity = 0.0;
  // Starting at -1 makes the first progress report, even one of 0 bytes, count as activity.
  curl_off_t last_down = -1;
  curl_off_t last_up = -1;
  bool too_large = false;
  bool request_sent = false;
  bool guard_refused = false;  // the loopback network guard refused an address of the host
};

// Returning fewer bytes than were handed over makes libcurl abort the transfer; both refusals
// below use this and leave a flag behind.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  transfer.last_activity = iso_time::monotonic_seconds();
  transfer.request_sent = true;
  // Only a 2xx body goes to the sink. Other replies fall through to the buffer, so an error page
  // lands in reply.body and not in the receiver's data.
  if (transfer.request->body_sink) {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) {
      // libcurl follows no redirect here, so the effective address is the one asked for;
      // taken as asked, so a fragment libcurl would drop is still seen by the sink.
      if (!transfer.request->body_sink(transfer.request->url, std::string_view(data, bytes))) {
        transfer.sink_refused = true;
        return 0;
      }
      return bytes;
    }
  }
  // The min keeps the unsigned subtraction from wrapping. With a limit of 100 and 90 bytes held,
  // room is 10: a piece of 30 adds 10 and sets too_large, while a piece of exactly 10 still
  // passes.
  const std::size_t room = transfer.request->max_reply_bytes - std::min(transfer.request->max_reply_bytes,
                                                                         transfer.reply.body.size());
  if (bytes > room) {
    transfer.reply.body.append(data, room);
    transfer.too_large = true;
    return 0;  // ends the transfer: the rest is never read
  }
  transfer.reply.body.append(data, bytes);
  return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  transfer.last_activity = iso_time::monotonic_seconds();
  transfer.request_sent = true;
  read_reply_header_line(transfer.reply, std::string_view(data, bytes));
  return bytes;
}

int on_progress(void* user, curl_off_t down_total, curl_off_t down_now, curl_off_t up_total, curl_off_t up_now) {
  (void)down_total;
  auto& transfer = *static_cast<Transfer*>(user);
  // libcurl calls this regularly even when nothing moves, so only changed counters refresh the
  // stamp; otherwise a silent server would never run into the wait limit.
  if (down_now != transfer.last_down || up_now != transfer.last_up) {
    transfer.last_down = down_now;
    transfer.last_up = up_now;
    transfer.last_activity = iso_time::monotonic_seconds();
  }
  // Without a body up_total stays 0, and request_sent is then set by the first reply bytes
  // instead.
  if (up_total > 0 && up_now >= up_total) transfer.request_sent = true;
  return 0;
}

// libcurl's socket opening under the loopback network guard: a refused address gets no
// socket, so libcurl tries the host's next address or fails without connecting.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN || address == nullptr) return CURL_SOCKET_BAD;
  if (network_guard_refusal(&address->addr, address->addrlen, GuardedCall::connect)) {
    transfer.guard_refused = true;
    return CURL_SOCKET_BAD;
  }
  // This replaces libcurl's own socket call, so close-on-exec is set here to keep child processes
  // from inheriting the connection.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The names are Python exception class names; a code without a case of its own becomes "URLError".
std::string failure_class(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "TimeoutError";
    case CURLE_COULDNT_CONNECT: return "ConnectionRefusedError";
    case CURLE_COULDNT_RESOLVE_HOST: return "gaierror";
    case CURLE_PEER_FAILED_VERIFICATION: return "SSLCertVerificationError";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return "SSLError";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return "ConnectionResetError";
    case CURLE_GOT_NOTHING: return "RemoteDisconnected";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return "ValueError";
    default: return "URLError";
  }
}

// Why a trust store libcurl refused cannot serve: libcurl names only the file.
std::string unusable_trust_store(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "the trust store cannot be read: " + os_error(errno, path).message;
  char byte = 0;
  // A folder can be opened for reading and fails only here, so one byte is tried. An empty file
  // gives 0 and falls to the last message.
  const ssize_t got = ::read(fd, &byte, 1);
  const int err = errno;
  ::close(fd);
  if (got < 0) return "the trust store cannot be read: " + os_error(err, path).message;
  return "the trust store holds no PEM certificate: '" + path + "'";
}

}  // namespace

// SSL_CERT_FILE wins over CURL_CA_BUNDLE, and a variable that is set but empty is passed over. An
// empty result means neither names a file.
std::string environment_trust_store() {
  for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    if (std::optional<std::string> value = platform::Env::get(name); value && !value->empty()) return *value;
  }
  return {};
}

std::string trust_store_file() {
  std::string named = environment_trust_store();
  if (!named.empty()) return named;
  http_client_global_init();
  // A throwaway handle, needed only to ask libcurl for its default path.
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return {};
  char* built_in = nullptr;
  std::string out;
  // The string belongs to the handle, so it is copied before the cleanup.
  if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &built_in) == CURLE_OK && built_in != nullptr) out = built_in;
  curl_easy_cleanup(easy);
  return out;
}

// The connection kept between requests sits in the multi handle, so both handles last as long as
// the session.
struct HttpSession::Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool keep_alive = false;
  ~Handles() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

HttpSession::HttpSession(bool keep_alive) : handles_(std::make_unique<Handles>()) {
  http_client_global_init();
  handles_->keep_alive = keep_alive;
  handles_->multi = curl_multi_init();
  handles_->easy = curl_easy_init();
  // A session keeps at most one idle connection; a request to another host pushes the old one out.
  if (handles_->multi != nullptr) curl_multi_setopt(handles_->multi, CURLMOPT_MAXCONNECTS, 1L);
}

// Defaulted here because destroying the unique_ptr needs the complete Handles type.
HttpSession::~HttpSession() = default;

// Sets every option afresh, drives the transfer until it is done or out of time, then sorts the
// outcome. The handles are shared by all calls on the session, so two threads must not post on one
// session at once.
HttpOutcome HttpSession::post(const HttpRequest& request) {
  CURL* easy = handles_->easy;
  CURLM* multi = handles_->multi;
  if (easy == nullptr || multi == nullptr) return HttpFailure{"MemoryError", "HTTP client unavailable", false, false, false};
  Transfer transfer;
  transfer.request = &request;
  transfer.easy = easy;
  const double started = iso_time::monotonic_seconds();
  transfer.last_activity = started;

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // A header name with nothing after the colon tells libcurl to leave out the header it would add
  // itself.
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
  // No body type of libcurl's making (it would claim a form for every POST).
  const bool typed = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
    // Header names ignore case, so a caller's "content-type" counts as well.
    return text::ascii_iequals(header.first, "Content-Type");
  });
  if (!typed) headers = curl_slist_append(headers, "Content-Type:");

  char error_text[CURL_ERROR_SIZE] = {0};
  // Rounded up so that a tiny wait such as 0.0004 s becomes 1 ms; libcurl reads a connect timeout
  // of 0 as its own long default.
  const long wait_ms = static_cast<long>(std::ceil(request.wait_timeout_sec * 1000.0));
  curl_easy_reset(easy);  // keeps the connection, forgets every option of the last request
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so the request's body must stay unchanged until the transfer
    // ends. The size is given separately, which lets the body contain NUL bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // Other verbs run as a POST with the verb swapped, so they carry the body in the same way.
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // A 3xx comes back as an ordinary reply; http_get_following_redirects makes the hops itself and
  // checks each target.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(easy, CURLOPT_PROXY, "");  // never a proxy from the environment
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the host being contacted.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // The request's own bundle comes first, then the environment; when both are empty libcurl keeps
  // its default store.
  const std::string trust_store = request.ca_bundle.empty() ? environment_trust_store() : request.ca_bundle;
  if (!trust_store.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, trust_store.c_str());
    // libcurl would still trust the system's folder of hashed certificates beside the file.
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, wait_ms);
  // A total of 0 or less means no overall limit, leaving only the limit on silence.
  const bool bounded_total = request.total_timeout_sec > 0.0;
  if (bounded_total) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(request.total_timeout_sec * 1000.0)));
  }
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  // Progress reports are off by default, and on_progress would not be called without this.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  if (loopback_network_guard_installed()) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer);
  }
  // Both options are needed: the first stops this request from taking a cached connection, the
  // second stops it from leaving one.
  if (!handles_->keep_alive) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }

  curl_multi_add_handle(multi, easy);
  bool waited_out = false;
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running == 0) break;
    const double now = iso_time::monotonic_seconds();
    // Two separate limits: silence since the last activity, and time since the start. With a wait
    // of 5 s and a total of 30 s, a server sending a byte every 4 s is cut off only after 30 s.
    if (now - transfer.last_activity > request.wait_timeout_sec || (bounded_total && now - started > request.total_timeout_sec)) {
      waited_out = true;
      break;
    }
    // Wakes early on socket activity and after 20 ms at the latest, so that an expired limit is
    // noticed soon.
    curl_multi_poll(multi, nullptr, 0, 20, nullptr);
  }
  // A transfer the multi handle never reported done (a failed perform) is a failure, never
  // a reply: without this an unfinished exchange would read as status 0, taken as success.
  CURLcode code = CURLE_FAILED_INIT;
  int pending = 0;
  // The result code arrives only as a queued message. A wait that ran out leaves none, which is
  // why waited_out is tested before the code further down.
  while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // Detached so that the next post() can add the same handle again; the header list is freed only
  // afterwards because libcurl uses it without copying.
  curl_multi_remove_handle(multi, easy);
  curl_slist_free_all(headers);

  // The flags come before the code: both aborts look like the same write error to libcurl and
  // would otherwise end up as "URLError".
  if (transfer.sink_refused) return HttpFailure{"SinkRefused", "the reply's receiver refused it", false, false, true};
  if (transfer.too_large) {
    // A caller that accepts a cut reply gets the first max_reply_bytes bytes as a normal reply.
    if (request.truncate_reply) {
      transfer.reply.status = status;
      return std::move(transfer.reply);
    }
    return HttpFailure{"ResponseTooLarge", "reply larger than " + std::to_string(request.max_reply_bytes) + " bytes",
                       false, true, true};
  }
  if (waited_out || code == CURLE_OPERATION_TIMEDOUT) {
    return HttpFailure{"TimeoutError", "timed out", true, false, transfer.request_sent};
  }
  if (code == CURLE_SSL_CACERT_BADFILE && !trust_store.empty()) {
    return HttpFailure{"SSLError", unusable_trust_store(trust_store), false, false, false};
  }
  // A refused address alone is no failure, since another address of the host may have connected;
  // it explains the outcome only when connecting failed.
  if (code == CURLE_COULDNT_CONNECT && transfer.guard_refused) {
    return HttpFailure{"RuntimeError", std::string(NETWORK_GUARD_CONNECT_REFUSAL), false, false, false};
  }
  if (code != CURLE_OK) {
    // The buffer holds the more specific text but may stay empty, in which case the general text
    // for the code is used.
    std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
    return HttpFailure{failure_class(code), std::move(text), false, false, transfer.request_sent};
  }
  transfer.reply.status = status;
  return std::move(transfer.reply);
}

void read_reply_header_line(HttpReply& reply, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    reply.headers.clear();  // a new status line (after a 1xx) starts afresh
    // "HTTP/1.1 504 Gateway Timeout": the reason follows the code's blank.
    const std::size_t code = line.find(' ');
    // In "HTTP/1.1 504 Gateway Timeout" the blanks are at 8 and 12, so the reason starts at 13.
    // "HTTP/1.1 200" has no second blank and gives an empty reason.
    const std::size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    reply.reason = reason == std::string_view::npos ? std::string() : text::strip(line.substr(reason + 1));
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    reply.headers.emplace_back(std::string(line.substr(0, colon)), text::strip(line.substr(colon + 1)));
  }
}

HttpOutcome http_post_once(const HttpRequest& request) {
  HttpSession session(false);
  return session.post(request);
}

// Takes the request by value because it rewrites method, body and address. Each hop is a new
// exchange with its own full timeouts and size limit.
FollowedOutcome http_get_following_redirects(HttpRequest request, int max_redirects) {
  request.method = "GET";
  request.body.clear();
  for (int hops = 0;; ++hops) {
    HttpOutcome outcome = http_post_once(request);
    if (auto* failure = std::get_if<HttpFailure>(&outcome)) return std::move(*failure);
    auto& reply = std::get<HttpReply>(outcome);
    const long status = reply.status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const auto location = std::find_if(reply.headers.begin(), reply.headers.end(),
                                       [](const auto& header) { return text::ascii_iequals(header.first, "Location"); });
    // A redirect status without a Location is returned as the final reply, together with the
    // address that gave it.
    if (!redirect || location == reply.headers.end()) return FollowedReply{std::move(reply), request.url};
    // `hops` counts the redirects already followed: a maximum of 3 allows four requests, and a
    // redirect in the fourth reply fails.
    if (hops >= max_redirects) return HttpFailure{"HTTPError", "too many redirects", false, false, true};
    // Location may be relative, so it is resolved against the address just asked, which changes
    // with each hop.
    const auto next = url::resolve(request.url, location->second);
    const auto parts = next ? url::split(*next) : std::nullopt;
    if (!parts || !parts->scheme || text::ascii_lower(*parts->scheme) != "https") {
      return HttpFailure{"HTTPError", "redirect to a non-https address refused", false, false, true};
    }
    request.url = *next;
  }
}

bool has_line_break_or_nul(std::string_view text) {
  // The length is given explicitly because the literal contains a NUL, where a plain conversion
  // would stop and leave that byte out of the search.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Compares the text as given and resolves nothing: "LOCALHOST" and "[::1]" both answer false.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  for (std::size_t i = 0; i < host.size();) {
    std::size_t j = i;
    while (j < host.size() && host[j] >= '0' && host[j] <= '9') ++j;
    if (j == i || j - i > 3 || std::stoi(std::string(host.substr(i, j - i))) > 255) return false;
    ++parts;
    if (j == host.size()) break;
    if (host[j] != '.') return false;
    i = j + 1;
    // A trailing dot, as in "127.0.0.1.", is refused.
    if (i == host.size()) return false;
  }
  // Short forms such as "127.1" have fewer than four parts and are not accepted.
  return parts == 4;
}

// Absent unless the address has a scheme of http or https, an authority and a host, so "host/path"
// gives nothing. The scheme is lower-cased while the authority stays as written; user info is only
// flagged, leaving the decision to the caller.
std::optional<UrlParts> parse_http_url(std::string_view url) {
  const std::optional<url::UrlReference> split = url::split(url);
  if (!split || !split->scheme || !split->authority) return std::nullopt;
  UrlParts parts;
  parts.scheme = text::ascii_lower(*split->scheme);
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  const std::optional<std::string> host = split->host();
  if (!host) return std::nullopt;
  parts.authority = *split->authority;
  parts.host = *host;
  parts.has_user_info = split->has_user_info();
  return parts;
}

}  // namespace flyvane_v2::platform
