#include "flyvane_v2/tools/windows_probe_sink.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <stop_token>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::tools::performance {
// Named, so a unity batch's other files cannot collide with these helpers.
namespace sink_wire {
namespace {

constexpr std::string_view SINK_THREAD_NAME = "windows_probe_evidence_sink";
constexpr std::string_view SINK_SERVER_NAME = "FlyvaneProbeSink/1.0";
constexpr int POLL_SLICE_MS = 100;  // how soon a blocked read or accept sees shutdown()
// A request line and its headers together; a longer block is refused, never held.
constexpr std::size_t MAX_HEADER_BLOCK_BYTES = 64 * 1024;
// After the answer, what the client still sends (a body past the limit) is read away for at
// most this long, so closing does not reset the connection under the answer.
constexpr double DRAIN_LIMIT_SEC = 2.0;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Request Entity Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "";
  }
}

// RFC 7231 date, built by hand: the process locale must not change the day and month names.
std::string http_date() {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

enum class Read { data, closed, stopped };

// One read of at most `room` bytes into `out`, waiting in slices so a stop is seen.
Read read_some(int fd, std::string& out, std::size_t room, const std::stop_token& stop) {
  char chunk[16 * 1024];
  for (;;) {
    if (stop.stop_requested()) return Read::stopped;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, POLL_SLICE_MS);
    if (ready < 0 && errno != EINTR) return Read::closed;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd, chunk, std::min(room, sizeof chunk), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Read::closed;
    out.append(chunk, static_cast<std::size_t>(n));
    return Read::data;
  }
}

void send_answer(int fd, int status, std::string_view reason, std::string_view payload) {
  std::string head = "HTTP/1.0 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  head += "Server: " + std::string(SINK_SERVER_NAME) + "\r\n";
  head += "Date: " + http_date() + "\r\n";
  head += "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n";
  head.append(payload);
  (void)posix_io::send_all(fd, head);
}

// Content-Length as a whole number (blanks around it allowed); nullopt for anything else,
// a negative number included. A number past the size type reads as the largest one: the
// sink never reads more than its limit anyway.
std::optional<std::size_t> content_length_value(std::string_view text) {
  const std::string value = text::strip(text);
  if (value.empty()) return std::nullopt;
  std::size_t digits_from = value[0] == '+' ? 1 : 0;
  if (digits_from == value.size()) return std::nullopt;
  std::size_t out = 0;
  for (std::size_t i = digits_from; i < value.size(); ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
    const std::size_t digit = static_cast<std::size_t>(value[i] - '0');
    if (out > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
      out = std::numeric_limits<std::size_t>::max();
    } else {
      out = out * 10 + digit;
    }
  }
  return out;
}

struct RequestHead {
  std::string method;
  std::string target;
  std::optional<std::string> content_length;  // the first such header, as written
};

// The request line and headers of `block` (CR LF or LF line ends); nullopt when malformed.
std::optional<RequestHead> parse_head(std::string_view block) {
  RequestHead head;
  bool first = true;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      const std::size_t a = line.find(' ');
      const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
      if (a == std::string_view::npos || b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) {
        return std::nullopt;
      }
      head.method = std::string(line.substr(0, a));
      head.target = std::string(line.substr(a + 1, b - a - 1));
      if (head.method.empty() || head.target.empty() || !line.substr(b + 1).starts_with("HTTP/")) return std::nullopt;
      continue;
    }
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!head.content_length && text::ascii_iequals(line.substr(0, colon), "Content-Length")) {
      head.content_length = std::string(line.substr(colon + 1));
    }
  }
  if (first) return std::nullopt;
  return head;
}

// Where the header block ends in `buffer` (the first byte after its empty line), if it does.
std::optional<std::size_t> header_block_end(std::string_view buffer) {
  for (std::size_t at = buffer.find('\n'); at != std::string_view::npos; at = buffer.find('\n', at + 1)) {
    if (at + 1 < buffer.size() && buffer[at + 1] == '\n') return at + 2;
    if (at + 2 < buffer.size() && buffer[at + 1] == '\r' && buffer[at + 2] == '\n') return at + 3;
  }
  return std::nullopt;
}

void drain(int fd, const std::stop_token& stop) {
  ::shutdown(fd, SHUT_WR);
  const double until = iso_time::monotonic_seconds() + DRAIN_LIMIT_SEC;
  std::string discard;
  while (iso_time::monotonic_seconds() < until) {
    discard.clear();
    if (read_some(fd, discard, 64 * 1024, stop) != Read::data) return;
  }
}

}  // namespace
}  // namespace sink_wire

struct Sink::State {
  SinkOptions options;
  posix_io::UniqueFd listener;
  std::uint16_t port = 0;
  mutable std::mutex mutex;
  std::vector<SinkRequest> requests;  // guarded by mutex
  std::optional<NamedThread> thread;

  void serve(const std::stop_token& stop);
  void handle(int fd, const std::stop_token& stop);
};

void Sink::State::serve(const std::stop_token& stop) {
  using namespace sink_wire;
  while (!stop.stop_requested()) {
    pollfd p{listener.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, POLL_SLICE_MS);
    if (ready <= 0) continue;
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const posix_io::UniqueFd connection(fd);
    handle(fd, stop);
  }
}

void Sink::State::handle(int fd, const std::stop_token& stop) {
  using namespace sink_wire;
  std::string buffer;
  std::optional<std::size_t> head_end;
  while (!(head_end = header_block_end(buffer))) {
    if (buffer.size() > MAX_HEADER_BLOCK_BYTES) {
      send_answer(fd, 431, "Request Header Fields Too Large", "");
      return;
    }
    if (read_some(fd, buffer, MAX_HEADER_BLOCK_BYTES + 1 - buffer.size(), stop) != Read::data) return;
  }
  const std::optional<RequestHead> head = parse_head(std::string_view(buffer).substr(0, *head_end));
  if (!head) {
    send_answer(fd, 400, "Bad request syntax", "");
    return;
  }
  if (head->method != "POST") {
    send_answer(fd, 501, "Unsupported method ('" + head->method + "')", "");
    return;
  }
  // A Content-Length that is no whole number ends the request unanswered and unrecorded.
  const std::optional<std::size_t> declared =
      head->content_length ? content_length_value(*head->content_length) : std::optional<std::size_t>(0);
  if (!declared) return;
  const std::size_t wanted = std::min(*declared, options.body_limit_bytes + 1);
  std::string body = buffer.substr(*head_end, wanted);
  while (body.size() < wanted) {
    const Read read = read_some(fd, body, wanted - body.size(), stop);
    if (read == Read::stopped) return;
    if (read == Read::closed) break;  // the record says how much came
  }
  const std::string& target = head->target;
  {
    const std::lock_guard lock(mutex);
    requests.push_back(SinkRequest{target, static_cast<std::int64_t>(body.size()), options.clock()});
  }
  if (is_forbidden_lifecycle_target(target) && options.record_error) {
    options.record_error(std::string(FORBIDDEN_LIFECYCLE_ERROR_PREFIX) + target);
  }
  std::string payload;
  int status = 0;
  try {
    const Result<ProbeReply> reply = options.receiver(target, body);
    if (!reply.ok()) return;  // the client sees the connection close; the server goes on
    status = reply->status;
    pyjson::DumpsOptions compact;
    compact.non_finite_as_null = true;
    payload = pyjson::dumps(reply->body, compact);
  } catch (...) {
    return;  // the client sees the connection close; the server goes on
  }
  send_answer(fd, status, reason_phrase(status), payload);
  drain(fd, stop);
}

Result<std::unique_ptr<Sink>> Sink::start(SinkOptions options) {
  if (!options.clock) options.clock = iso_time::perf_counter_seconds;
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  state->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->listener.valid()) return os_error(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state->listener.get(), SOMAXCONN) != 0) {
    return os_error(errno);
  }
  socklen_t length = sizeof address;
  if (::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return os_error(errno);
  state->port = ntohs(address.sin_port);
  State* serving = state.get();
  state->thread.emplace(
      std::string(sink_wire::SINK_THREAD_NAME), [serving](std::stop_token stop) { serving->serve(stop); }, true);
  return std::unique_ptr<Sink>(new Sink(std::move(state)));
}

Sink::Sink(std::shared_ptr<State> state) : state_(std::move(state)) {}

Sink::~Sink() { shutdown(); }

std::uint16_t Sink::port() const noexcept { return state_->port; }

std::string Sink::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void Sink::shutdown() {
  if (!state_->thread) return;
  state_->thread->request_stop();
  (void)state_->thread->join();
  state_->thread.reset();
  state_->listener.reset();
}

std::vector<SinkRequest> Sink::requests() const {
  const std::lock_guard lock(state_->mutex);
  return state_->requests;
}

Json SinkRequest::to_dict() const {
  Json out = Json::object();
  out["path"] = path;
  out["bytes"] = bytes;
  out["mono"] = mono;
  return out;
}

bool is_forbidden_lifecycle_target(std::string_view target) noexcept {
  return target.ends_with("/flight-started") || target.ends_with("/flight-finished");
}

std::string saved_document_text(const Json& data) {
  pyjson::DumpsOptions options;
  options.indent = 2;
  options.non_finite_as_null = true;
  return pyjson::dumps(data, options) + "\n";
}

std::optional<Error> save(const std::filesystem::path& output_dir, std::string_view name, const Json& data) {
  atomic_file::WriteOptions options;
  options.mode = 0644;  // developer documents, read by whoever runs the probe
  options.fsync_directory = false;
  return atomic_file::write_file_atomic(output_dir / std::string(name), saved_document_text(data), options);
}

}  // namespace flyvane_v2::tools::performance
