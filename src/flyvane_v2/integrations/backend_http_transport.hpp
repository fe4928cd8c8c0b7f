// HTTP JSON transport used by launcher runtime dispatches, over the platform's one HTTP
// exchange (platform/http_client.hpp, which the support upload uses too). The API key goes
// only to the base URL's origin, and only over https or plain http to a loopback address; a
// header value with CR, LF or NUL is refused unsent.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/platform/http_client.hpp"

namespace flyvane_v2::integrations {

// The exchange and the URL rules live in the platform layer; these names keep their home here.
using platform::HttpFailure;
using platform::HttpHeaders;
using platform::HttpOutcome;
using platform::HttpReply;
using platform::HttpRequest;
using platform::HttpSession;
using platform::UrlParts;
using platform::environment_trust_store;
using platform::has_line_break_or_nul;
using platform::http_post_once;
using platform::is_loopback_host;
using platform::parse_http_url;
using platform::read_reply_header_line;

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

// The kept-alive telemetry sessions of one transport, one per sending thread; a thread's
// session is dropped when the thread ends (defined in the .cpp).
class HttpSessionTable;

class HttpJsonBackendTransport final : public BackendTransport {
 public:
  static constexpr std::size_t MAX_MESSAGE_CHARS = 4096;

  explicit HttpJsonBackendTransport(HttpJsonBackendTransportOptions options);
  ~HttpJsonBackendTransport() override;

  // The result mapping: the backend's own object with the timing keys, a classified HTTP
  // error, or a failure row; an Error only for a one-shot failure after the request went
  // out (a reply that never came), as a raised outcome for the hook.
  [[nodiscard]] Result<Json> send(std::string_view endpoint, const Json& body) override;
  // The same request, the block written straight into the body's text.
  [[nodiscard]] Result<Json> send(std::string_view endpoint, const Json& body, const core::BodySplice& splice) override;
  [[nodiscard]] bool writes_splices() const noexcept override { return true; }

  [[nodiscard]] const std::string& base_url() const noexcept { return base_url_; }
  [[nodiscard]] const std::string& api_key() const noexcept { return api_key_; }
  [[nodiscard]] double timeout_sec() const noexcept { return timeout_sec_; }
  [[nodiscard]] bool persistent_telemetry() const noexcept { return options_.persistent_telemetry; }
  // Drops the calling thread's telemetry session (and its connection).
  void close_thread_session();
  // The telemetry sessions held, one per live thread that sent telemetry.
  [[nodiscard]] std::size_t thread_session_count() const;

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
  // A telemetry body's wire text (dumps with non_finite_as_null, the block written in).
  [[nodiscard]] std::string telemetry_wire_text(const Json& body, const core::BodySplice* splice);
  [[nodiscard]] Result<Json> send_body(std::string_view endpoint, const Json& body, const core::BodySplice* splice);

  HttpJsonBackendTransportOptions options_;
  std::string base_url_;
  std::string api_key_;
  double timeout_sec_ = 5.0;
  std::shared_ptr<HttpSessionTable> sessions_;
  // The last telemetry body's size: each live point's text (about 200 KB) is written into
  // room made once for about that size. Any sending thread may set it; only a hint.
  std::shared_ptr<std::atomic<std::size_t>> telemetry_body_bytes_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// The lenient reply decoder: nullopt for an empty body, the JSON value, or else the body as
// text with invalid UTF-8 replaced.
[[nodiscard]] std::optional<Json> safe_json_loads(std::string_view bytes);

}  // namespace flyvane_v2::integrations
