/*
 * Runs loopback HTTP servers for client tests and makes the certificates for serving HTTPS. In
 * FakeBackend a request goes through State::handle, which reads the raw body, parses it, picks a
 * scripted or default reply and records the request before any delay, so a test can inspect a
 * request whose reply is still pending. One mutex guards the scripts, counters and records, and
 * the handler releases it before it waits. RawTcpServer works below HTTP: one thread sends the
 * same fixed bytes after each request it reads.
 */
#include "support/fake_backend.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::test {
namespace {

// ---- certificates ----

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr new_key() { return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

// Builds the extension from OpenSSL's textual syntax. The certificate must already hold its public
// key when the value is "hash", because that identifier is computed from the key.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // No configuration database is attached, so a value has to be complete in itself and cannot
  // refer to a named section.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (extension == nullptr) throw std::runtime_error("bad certificate extension");
  // The certificate stores its own copy, appended at the end (-1), so the local extension is freed
  // here.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `key`, signed by `issuer_key` (itself when issuer is null: a CA).
CertPtr new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, const char* san,
                 long serial) {
  CertPtr cert(X509_new(), &X509_free);
  // X.509 encodes the version minus one: 2 means v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago to 30 days ahead, both counted from the current time.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A CA is its own signer. Its subject name must be filled in before this point, since it is
  // copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // Only the branch for issued certificates reads `san`, so a CA may pass null for it.
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, san);
  }
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field and extension set above; a later
  // change would invalidate it.
  X509_sign(cert.get(), issuer_key, EVP_sha256());
  return cert;
}

// A null certificate or key is left out. The key is written unencrypted, as no cipher or
// passphrase is given, and an existing file is replaced.
void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("cannot write " + path);
  if (cert != nullptr) PEM_write_X509(out, cert);
  if (key != nullptr) PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
}

// ---- multipart ----

std::vector<MultipartPart> parse_multipart(const std::string& content_type, const std::string& body) {
  // Parts are returned in body order. Without a boundary the list is empty, and a body cut short
  // yields just the parts completed before the cut.
  std::vector<MultipartPart> parts;
  const std::size_t at = content_type.find("boundary=");
  if (at == std::string::npos) return parts;
  // Skips the 9 characters of "boundary=": for boundary=abc the delimiter is --abc.
  const std::string delimiter = "--" + content_type.substr(at + 9);
  std::size_t pos = body.find(delimiter);
  // At the top of each round `pos` stands on a delimiter; the closing one is followed by "--" and
  // ends the loop.
  while (pos != std::string::npos) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CR LF
    const std::size_t header_end = body.find("\r\n\r\n", pos);
    if (header_end == std::string::npos) break;
    // Searching from directly after the blank line also finds an empty part. With header_end 50
    // and next 60 the content starts at 54 and is 6 bytes long.
    const std::size_t next = body.find("\r\n" + delimiter, header_end + 4);
    if (next == std::string::npos) break;
    MultipartPart part;
    part.headers = body.substr(pos, header_end - pos);
    part.content = body.substr(header_end + 4, next - header_end - 4);
    const auto quoted = [&](const std::string& key) -> std::optional<std::string> {
      const std::size_t k = part.headers.find(key + "=\"");
      if (k == std::string::npos) return std::nullopt;
      const std::size_t start = k + key.size() + 2;
      return part.headers.substr(start, part.headers.find('"', start) - start);
    };
    // The leading space or semicolon keeps the search from matching the name=" inside filename=".
    // A part with no name gets "".
    part.name = quoted(" name").value_or(quoted(";name").value_or(""));
    part.filename = quoted("filename");
    parts.push_back(std::move(part));
    // Steps over CR LF onto the delimiter, restoring the loop's starting condition.
    pos = next + 2;
  }
  return parts;
}

}  // namespace

// Makes two unrelated CAs and three server certificates, so a client given ca_file can be tested
// against one failure at a time: `leaf` fits host and issuer, `wrong` has the right issuer but
// another host, and `other` has the right host but the second CA. `dir` must exist, since
// write_pem throws when it cannot open a file.
TestCertificates make_test_certificates(const std::string& dir) {
  TestCertificates out;
  KeyPtr ca_key = new_key();
  CertPtr ca = new_cert(ca_key.get(), "Flyvane Test CA", nullptr, ca_key.get(), nullptr, 1);
  KeyPtr leaf_key = new_key();
  CertPtr leaf = new_cert(leaf_key.get(), "127.0.0.1", ca.get(), ca_key.get(), "IP:127.0.0.1,DNS:localhost", 2);
  KeyPtr wrong_key = new_key();
  CertPtr wrong = new_cert(wrong_key.get(), "backend.invalid", ca.get(), ca_key.get(), "DNS:backend.invalid", 3);
  KeyPtr other_ca_key = new_key();
  CertPtr other_ca = new_cert(other_ca_key.get(), "Untrusted CA", nullptr, other_ca_key.get(), nullptr, 4);
  KeyPtr other_key = new_key();
  CertPtr other = new_cert(other_key.get(), "127.0.0.1", other_ca.get(), other_ca_key.get(), "IP:127.0.0.1,DNS:localhost", 5);
  out.ca_file = dir + "/ca.pem";
  out.leaf_cert = dir + "/leaf.pem";
  out.leaf_key = dir + "/leaf.key";
  out.wrong_host_cert = dir + "/wrong_host.pem";
  out.wrong_host_key = dir + "/wrong_host.key";
  out.untrusted_ca_file = dir + "/untrusted_ca.pem";
  out.untrusted_cert = dir + "/untrusted.pem";
  out.untrusted_key = dir + "/untrusted.key";
  // The CA private keys are not written, so nothing more can be signed by these CAs after the call
  // returns.
  write_pem(out.ca_file, ca.get(), nullptr);
  write_pem(out.leaf_cert, leaf.get(), nullptr);
  write_pem(out.leaf_key, nullptr, leaf_key.get());
  write_pem(out.wrong_host_cert, wrong.get(), nullptr);
  write_pem(out.wrong_host_key, nullptr, wrong_key.get());
  write_pem(out.untrusted_ca_file, other_ca.get(), nullptr);
  write_pem(out.untrusted_cert, other.get(), nullptr);
  write_pem(out.untrusted_key, nullptr, other_key.get());
  return out;
}

// Names compare without regard to ASCII case, as HTTP requires; if a header was sent twice, the
// first recorded value is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Shared by the server's threads and the test. `options` and `port` are set before the server
// thread starts and only read afterwards; the containers below `mutex` need it held.
struct FakeBackend::State {
  Options options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::map<std::string, std::vector<ReplyScript>> scripts;
  // How many scripted replies a path has given since its last script() call.
  std::map<std::string, std::size_t> served;
  std::vector<RecordedRequest> requests;
  std::set<std::string> connections;
  std::map<std::string, std::size_t> logical_events;

  // Sleeps in 5 ms slices, so a stopping server ends even an hour-long wait almost at once.
  void wait(double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!stopping.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  ReplyScript next_reply(const std::string& path, const std::string& raw_body, const std::optional<Json>& body) {
    // Held for the whole choice, so two simultaneous requests cannot take the same step of a
    // script.
    const std::lock_guard lock(mutex);
    // Every arrival of a key counts, scripted or not; a scripted reply keeps its own body.
    bool repeated = false;
    if (options.idempotency && body && body->is_object() && body->contains("idempotency_key")) {
      // Counts by the key's JSON text, so the string "1" and the number 1 stay apart. The first
      // arrival gives 1 and is not repeated; the second gives 2 and is.
      repeated = ++logical_events[pyjson::dumps((*body)["idempotency_key"])] > 1;
    }
    const auto it = scripts.find(path);
    if (it != scripts.end() && !it->second.empty()) {
      std::size_t& index = served[path];
      // The last reply repeats once the script runs out: with two replies, indexes 0, 1, 2 select
      // replies 0, 1, 1. An empty script falls through to the defaults.
      const ReplyScript reply = it->second[std::min(index, it->second.size() - 1)];
      ++index;
      return reply;
    }
    ReplyScript reply;
    if (path == "/api/flyvane/v2/support-bundle") {
      reply.body = R"({"ok": true, "status": "stored", "bundle_id": "b1", "reference": "SB-1", "size_bytes": )" +
                   std::to_string(raw_body.size()) + "}";
    } else if (path.starts_with("/api/flyvane/v2/flight-") || path == "/api/flyvane/v2/telemetry-point") {
      reply.body = R"({"status": "accepted"})";
    }
    // Only the body changes for a duplicate; the status stays at the default.
    if (repeated) reply.body = R"({"status": "duplicate"})";
    return reply;
  }

  // `reader` is null for a request without a body (GET).
  void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    RecordedRequest record;
    const std::string content_type = req.get_header_value("Content-Type");
    // The library hands a multipart body only to a multipart receiver, parsed; the raw bytes
    // are the point here, so the body is read under a neutral content type (the request is
    // the server's own mutable object) and the header restored afterwards.
    auto& mutable_request = const_cast<httplib::Request&>(req);
    mutable_request.headers.erase("Content-Type");
    // Headers are a multimap, so adding this without the erase above would leave two content
    // types.
    mutable_request.headers.emplace("Content-Type", "application/octet-stream");
    if (reader != nullptr) {
      (*reader)([&](const char* data, std::size_t length) {
        record.raw_body.append(data, length);
        return true;
      });
    }
    mutable_request.headers.erase("Content-Type");
    if (!content_type.empty()) mutable_request.headers.emplace("Content-Type", content_type);
    // Requests on one kept-alive connection share the peer's address and port, which lets
    // connection_count() count connections rather than requests.
    record.connection_id = req.remote_addr + ":" + std::to_string(req.remote_port);
    record.method = req.method;
    // Keeps the query string, whereas the script lookup uses req.path without it: a script for /a
    // also answers /a?x=1, but requests_to() must be given /a?x=1.
    record.path = req.target.empty() ? req.path : req.target;
    for (const auto& [key, value] : req.headers) {
      // These entries describe the socket and are added by the library, not sent by the client.
      if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" && key != "LOCAL_PORT") {
        record.headers.emplace_back(key, value);
      }
    }
    pyjson::ParseOptions strict;
    // A body containing NaN or Infinity therefore counts as unparsable: `body` stays empty while
    // `raw_body` still holds the text.
    strict.allow_nan_literals = false;
    if (pyjson::ParseResult parsed = pyjson::parse(record.raw_body, strict); parsed.ok()) record.body = std::move(parsed).value();
    if (content_type.starts_with("multipart/form-data")) record.parts = parse_multipart(content_type, record.raw_body);
    const ReplyScript reply = next_reply(req.path, record.raw_body, record.body);
    {
      const std::lock_guard lock(mutex);
      // Taken under the same lock as the push, so the index equals the position in `requests`
      // while recording is on. The connection id must be used before the record is moved.
      record.arrival_index = requests.size();
      connections.insert(record.connection_id);
      if (options.record) requests.push_back(std::move(record));
    }
    // The latch comes before the delay, so the delay starts counting when the latch opens.
    if (reply.latch) reply.latch->hold(stopping);
    if (reply.delay_sec > 0) wait(reply.delay_sec);
    if (reply.mode == ReplyScript::Mode::hang) {
      wait(3600);
      res.status = 500;
      return;
    }
    res.status = reply.status;
    for (const auto& [key, value] : reply.headers) res.set_header(key, value);
    if (reply.mode == ReplyScript::Mode::close_after) res.set_header("Connection", "close");
    if (reply.mode == ReplyScript::Mode::trickle) {
      // The provider runs after this function has returned, so it captures copies rather than
      // references to `reply`.
      const std::string body = reply.body;
      const double interval = reply.trickle_interval_sec;
      // Sends one byte per interval under a full Content-Length: a 20-byte body at 0.1 s takes
      // about 2 s. Returning false on stop abandons the response.
      res.set_content_provider(body.size(), "application/json",
                               [this, body, interval](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 wait(interval);
                                 if (stopping.load()) return false;
                                 sink.write(body.data() + offset, 1);
                                 return true;
                               });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  }
};

// The latch stays open, so later requests pass through hold() without waiting.
void ReplyLatch::open() {
  {
    const std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

// Counts arrivals since the latch was made, including those before this call, and returns false on
// timeout.
bool ReplyLatch::wait_arrivals(std::size_t count, double timeout_sec) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout_sec), [&] { return arrivals_ >= count; });
}

void ReplyLatch::hold(const std::atomic<bool>& stopping) {
  std::unique_lock lock(mutex_);
  ++arrivals_;
  // Test and handlers wait on the same condition variable, so all are woken and each checks its
  // own condition.
  changed_.notify_all();
  // Polled as well: a stopping server must not wait for a latch nobody opens.
  while (!open_ && !stopping.load()) changed_.wait_for(lock, std::chrono::milliseconds(20));
}

FakeBackend::FakeBackend() : FakeBackend(Options{}) {}

// A missing or non-object body or payload gives false, so such requests stay in the filtered list
// below.
bool is_freeze_diagnostic(const RecordedRequest& request) {
  if (!request.body || !request.body->is_object()) return false;
  const auto payload = request.body->find("payload");
  if (payload == request.body->end() || !payload->is_object()) return false;
  const auto subtype = payload->find("evidence_subtype");
  return subtype != payload->end() && *subtype == "client_freeze_diagnostic_v1";
}

std::vector<RecordedRequest> requests_but_freeze_diagnostics(const FakeBackend& backend) {
  std::vector<RecordedRequest> kept = backend.requests();
  std::erase_if(kept, is_freeze_diagnostic);
  return kept;
}

FakeBackend::FakeBackend(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  if (state_->options.tls) {
    state_->server = std::make_unique<httplib::SSLServer>(state_->options.tls->first.c_str(),
                                                          state_->options.tls->second.c_str());
  } else {
    state_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *state_->server;
  // Keeps the library from closing a reused connection after a few requests, which would raise
  // connection_count().
  server.set_keep_alive_max_count(1000000);
  server.set_tcp_nodelay(true);  // a reply in two writes must not wait for the peer's delayed ACK
  server.set_keep_alive_timeout(30);
  server.set_payload_max_length(64 * 1024 * 1024);
  // The handlers take a raw pointer because State owns the server that stores them; a shared_ptr
  // here would form a cycle and keep State alive.
  State* state = state_.get();
  const auto handler = [state](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    state->handle(req, res, &reader);
  };
  server.Post(".*", handler);
  server.Put(".*", handler);
  // GETs carry no body (the update check, the public client-version address, downloads).
  server.Get(".*", [state](const httplib::Request& req, httplib::Response& res) { state->handle(req, res, nullptr); });
  // Binding before the thread starts makes the system-chosen port known to port() and base_url()
  // once construction ends.
  state_->port = server.bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) throw std::runtime_error("fake backend cannot bind");
  state_->thread = std::thread([state] { state->server->listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeBackend::~FakeBackend() { stop(); }

// Does nothing on a second call, as the thread is no longer joinable. The flag goes up first so
// that held, delayed or hanging handlers return; otherwise the join would wait for them. Recorded
// requests remain readable afterwards.
void FakeBackend::stop() {
  if (!state_->thread.joinable()) return;
  state_->stopping.store(true);
  state_->server->stop();
  state_->thread.join();
}

int FakeBackend::port() const { return state_->port; }

std::string FakeBackend::base_url() const {
  return std::string(state_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port);
}

// Replaces the path's earlier script and starts from its first reply; an empty list brings back
// the default replies.
void FakeBackend::script(const std::string& path, std::vector<ReplyScript> replies) {
  const std::lock_guard lock(state_->mutex);
  state_->scripts[path] = std::move(replies);
  state_->served[path] = 0;
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  const std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<RecordedRequest> FakeBackend::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out = requests();
  std::erase_if(out, [&](const RecordedRequest& request) { return request.path != path; });
  return out;
}

std::size_t FakeBackend::connection_count() const {
  const std::lock_guard lock(state_->mutex);
  return state_->connections.size();
}

// Keys are JSON text, so a string key k1 appears with its quotes. The map fills only when
// `options.idempotency` is on.
std::map<std::string, std::size_t> FakeBackend::logical_events() const {
  const std::lock_guard lock(state_->mutex);
  return state_->logical_events;
}

struct RawTcpServer::State {
  int listener = -1;
  std::string reply;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> requests{0};
  std::thread thread;

  // Reads one request (head, then Content-Length bytes); false when the peer went away.
  bool read_request(int fd) const {
    std::string data;
    char buffer[4096];
    // npos means the head is not complete yet; afterwards this is the total size of head, blank
    // line and body.
    std::size_t needed = std::string::npos;
    while (!stopping.load()) {
      const std::size_t head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos && needed == std::string::npos) {
        std::size_t length = 0;
        const std::string head = text::ascii_lower(data.substr(0, head_end));
        if (const std::size_t at = head.find("content-length:"); at != std::string::npos) {
          length = std::stoul(head.substr(at + 15));
        }
        // With the head ending at 80 and a Content-Length of 20, the request is complete at 104
        // bytes.
        needed = head_end + 4 + length;
      }
      if (needed != std::string::npos && data.size() >= needed) return true;
      pollfd watch{fd, POLLIN, 0};
      // The 20 ms timeout brings the loop back to check `stopping` while the peer is silent.
      if (::poll(&watch, 1, 20) <= 0) continue;
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    return false;
  }

  void serve() {
    while (!stopping.load()) {
      pollfd watch{listener, POLLIN, 0};
      if (::poll(&watch, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // One connection is served at a time, for as many requests as it sends; others wait in the
      // listen queue. An empty reply closes the connection unanswered after its first request.
      while (read_request(fd)) {
        requests.fetch_add(1);
        if (reply.empty()) break;
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
      }
      ::close(fd);
    }
  }
};

RawTcpServer::RawTcpServer(std::string reply) : state_(std::make_shared<State>()) {
  state_->reply = std::move(reply);
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the kernel picks a free one and getsockname reads it back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(state_->listener, 8) != 0) {
    throw std::runtime_error("raw server cannot listen");
  }
  socklen_t length = sizeof(address);
  ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  State* state = state_.get();
  state_->thread = std::thread([state] { state->serve(); });
}

RawTcpServer::~RawTcpServer() {
  state_->stopping.store(true);
  // Joined before the listener is closed, so the thread cannot poll a descriptor number that has
  // been reused.
  state_->thread.join();
  ::close(state_->listener);
}

std::size_t RawTcpServer::requests_seen() const { return state_->requests.load(); }

// Lets the kernel choose a port by binding to zero, reads its number and closes the socket without
// ever listening on it.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // nothing listens there now
  return ntohs(address.sin_port);
}

}  // namespace flyvane_v2::test
