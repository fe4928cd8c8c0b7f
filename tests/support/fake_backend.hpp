// A loopback stand-in for the operator's backend: HTTP or HTTPS on 127.0.0.1 with an
// ephemeral port, scripted replies per path, a record of every request and connection, and
// a test CA made at set-up. The HTTP library stays inside fake_backend.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::test {

// The flight endpoints the tests script and read back.
inline constexpr const char* kFlightStarted = "/api/flyvane/v2/flight-started";
inline constexpr const char* kTelemetry = "/api/flyvane/v2/telemetry-point";
inline constexpr const char* kFinish = "/api/flyvane/v2/flight-finish";

using Headers = std::vector<std::pair<std::string, std::string>>;

// Holds the replies it is given to until it is opened, so a test can act while a request
// is known to wait at the server (a race without a sleep). Counts the requests it held.
class ReplyLatch {
 public:
  void open();
  // Waits (generously) until `count` requests have reached the latch.
  [[nodiscard]] bool wait_arrivals(std::size_t count, double timeout_sec = 30.0);
  // The server's side: counts the arrival, then waits until opened or `stopping`.
  void hold(const std::atomic<bool>& stopping);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::size_t arrivals_ = 0;
};

struct ReplyScript {
  enum class Mode { normal, hang, close_after, trickle };
  int status = 200;
  Headers headers{};  // e.g. Set-Cookie, Location, Retry-After
  std::string body = "{}";
  double delay_sec = 0.0;  // before the reply
  Mode mode = Mode::normal;
  double trickle_interval_sec = 0.1;  // trickle: one byte per interval
  std::shared_ptr<ReplyLatch> latch{};  // held here until opened, before the delay
  std::string content_type = "application/json";
};

struct MultipartPart {
  std::string headers;  // the part's header block as sent
  std::string name;
  std::optional<std::string> filename;
  std::string content;
};

struct RecordedRequest {
  std::size_t arrival_index = 0;  // 0 for the first request the server saw
  std::string connection_id;      // remote address and port
  std::string method;
  std::string path;  // with the query
  Headers headers;
  std::string raw_body;
  std::optional<Json> body;  // strictly parsed (NaN tokens refused); nullopt when it breaks that contract
  std::vector<MultipartPart> parts;  // multipart bodies only
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// PEM files written into `dir`: a trusted CA with a leaf for 127.0.0.1 and localhost, a leaf
// of the same CA for another host, and an untrusted CA with its own 127.0.0.1 leaf.
struct TestCertificates {
  std::string ca_file;
  std::string leaf_cert, leaf_key;
  std::string wrong_host_cert, wrong_host_key;
  std::string untrusted_ca_file;
  std::string untrusted_cert, untrusted_key;
};
[[nodiscard]] TestCertificates make_test_certificates(const std::string& dir);

class FakeBackend {
 public:
  struct Options {
    std::optional<std::pair<std::string, std::string>> tls{};  // certificate and key files
    bool idempotency = false;  // a repeated idempotency key is answered "duplicate" (unscripted paths)
    bool record = true;        // keeps every request for requests(); off: a long run keeps none
  };
  FakeBackend();
  explicit FakeBackend(Options options);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  [[nodiscard]] int port() const;
  [[nodiscard]] std::string base_url() const;  // "http(s)://127.0.0.1:<port>"
  // Replies for one path, served in order; the last one repeats.
  void script(const std::string& path, std::vector<ReplyScript> replies);
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  // The requests to one path, in arrival order.
  [[nodiscard]] std::vector<RecordedRequest> requests_to(std::string_view path) const;
  [[nodiscard]] std::size_t connection_count() const;
  // Idempotency mode: how often each idempotency key arrived (its JSON text as the key).
  [[nodiscard]] std::map<std::string, std::size_t> logical_events() const;
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The client's own freeze diagnostic: a send slower than its threshold or a slow tick posts
// one as flight evidence on its own, so on a loaded machine one may arrive beside any test's
// traffic.
[[nodiscard]] bool is_freeze_diagnostic(const RecordedRequest& request);
// The requests a test's own actions made: all of them but the freeze diagnostics.
[[nodiscard]] std::vector<RecordedRequest> requests_but_freeze_diagnostics(const FakeBackend& backend);

// A raw TCP peer on 127.0.0.1 for what an HTTP server library will not do: it reads each
// request's head and body (by Content-Length) and answers with `reply` as given, bytes and
// all (an empty reply closes the connection without a word).
class RawTcpServer {
 public:
  explicit RawTcpServer(std::string reply);
  ~RawTcpServer();
  RawTcpServer(const RawTcpServer&) = delete;
  RawTcpServer& operator=(const RawTcpServer&) = delete;
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::size_t requests_seen() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  int port_ = 0;
};

// A loopback port on which nothing listens.
[[nodiscard]] int closed_port();

}  // namespace flyvane_v2::test
