// The last step of the packaged MSFS acquisition probe: the packaged CA bundle loads, and
// the real backend transport keeps one HTTP connection alive for consecutive telemetry.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/platform/http_client.hpp"
#include "flyvane_v2/tools/loopback_http_server.hpp"
#include "flyvane_v2/tools/msfs_packaged_probe.hpp"

namespace flyvane_v2::tools::msfs_packaged_probe {

namespace {

constexpr double kTransportTimeoutSec = 2.0;
constexpr double kServerShutdownSec = 2.0;
constexpr const char* kReplyBody = R"({"ok":true})";  // exactly 11 bytes

// A TLS client context that trusts exactly `bundle`: proves that the bundle loads. The
// context itself is not needed after.
void load_trust_store(const std::string& bundle) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  const bool loaded = context != nullptr && SSL_CTX_load_verify_locations(context, bundle.c_str(), nullptr) == 1;
  SSL_CTX_free(context);
  if (loaded) return;
  char text[256] = {0};
  ERR_error_string_n(ERR_get_error(), text, sizeof(text));
  ERR_clear_error();
  throw ProbeFailure("SSLError", text[0] != '\0' ? std::string(text) : "the CA bundle does not load: " + bundle);
}

// NO_PROXY as it was, put back however the check ends.
class SavedNoProxy {
 public:
  SavedNoProxy() : saved_(platform::Env::get("NO_PROXY")) {}
  ~SavedNoProxy() {
    if (saved_) {
      platform::Env::set("NO_PROXY", *saved_);
    } else {
      platform::Env::unset("NO_PROXY");
    }
  }
  SavedNoProxy(const SavedNoProxy&) = delete;
  SavedNoProxy& operator=(const SavedNoProxy&) = delete;

 private:
  std::optional<std::string> saved_;
};

bool ok_true(const Result<Json>& result) {
  if (!result.ok() || !result->is_object()) return false;
  const auto found = result->find("ok");
  return found != result->end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

void probe_telemetry_keepalive() {
  const std::string bundle = platform::trust_store_file();
  std::error_code error;
  if (bundle.empty() || !std::filesystem::is_regular_file(bundle, error)) fail("packaged TLS certificate bundle missing");
  load_trust_store(bundle);

  // Shared with the server's threads: each address is recorded before any request on its
  // connection, each body before its reply.
  std::mutex lock;
  std::vector<Json> received;
  std::vector<std::string> connections;
  LoopbackHttpServer server(
      [&](const LoopbackHttpRequest& request) {
        LoopbackHttpReply reply;
        if (request.method != "POST") {
          reply.status = 501;
          reply.reason = "Not Implemented";
          return reply;
        }
        pyjson::ParseResult body = pyjson::parse(request.body);
        if (!body.ok()) {
          reply.status = 400;
          reply.reason = "Bad Request";
          return reply;
        }
        {
          const std::lock_guard guard(lock);
          received.push_back(std::move(body).value());
        }
        reply.headers = {{"Content-Length", "11"}};
        reply.body = kReplyBody;
        return reply;
      },
      [&](const std::string& host, std::uint16_t port) {
        const std::lock_guard guard(lock);
        connections.push_back(host + ":" + std::to_string(port));
      });
  integrations::HttpJsonBackendTransportOptions options;
  options.base_url = "http://127.0.0.1:" + std::to_string(server.port());
  options.timeout_sec = kTransportTimeoutSec;
  options.persistent_telemetry = true;
  integrations::HttpJsonBackendTransport transport(std::move(options));

  // The transport never takes a proxy; this keeps a proxy of the environment off the
  // loopback address all the same.
  const SavedNoProxy saved_no_proxy;
  platform::Env::set("NO_PROXY", "127.0.0.1");
  NamedThread serving("msfs-probe-loopback-http", [&server] { server.serve_forever(); }, /*daemon=*/true);

  const auto clean_up = [&] {
    transport.close_thread_session();
    server.shutdown();
    server.server_close();
    (void)serving.join(kServerShutdownSec);
  };
  try {
    for (int sequence = 1; sequence <= 2; ++sequence) {
      Json body = Json::object();
      body["point_sequence"] = sequence;
      if (!ok_true(transport.send(TELEMETRY_ENDPOINT, body))) fail("packaged loopback telemetry POST failed");
    }
    const Json expected = pyjson::parse(R"([{"point_sequence": 1}, {"point_sequence": 2}])").value();
    const std::lock_guard guard(lock);
    if (connections.size() != 1 || Json(received) != expected) fail("packaged telemetry did not reuse one connection");
  } catch (...) {
    clean_up();
    throw;
  }
  clean_up();
  if (serving.alive()) fail("packaged loopback server did not shut down");
}

}  // namespace flyvane_v2::tools::msfs_packaged_probe
