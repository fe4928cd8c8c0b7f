// The chat worker's HTTPS session: one request operation over the platform's exchange,
// never a redirect, at most 1 MiB of any body, every HTTP status handed back as a response.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

struct ChatHttpResponse {
  long status_code = 0;
  std::string body;  // at most CHAT_HTTP_BODY_MAX_BYTES
  // The body as one JSON value (a leading UTF-8 byte-order mark dropped); nullopt when it
  // is not UTF-8 JSON.
  [[nodiscard]] std::optional<Json> json() const;
};

struct ChatHttpRequest {
  std::string method;
  std::string url;
  Json params = Json::object();  // query parameters in order; empty: the URL unchanged
  std::optional<Json> json;      // the body; absent: none
  std::vector<std::pair<std::string, std::string>> headers;
  std::pair<double, double> timeout{0.0, 0.0};  // (connect, read) seconds
  bool allow_redirects = false;
};

// Any object of this shape may stand in (tests, other transports). Transport failures throw
// ChatTransportError; a redirect switch that is on throws std::invalid_argument.
class ChatHttpSessionInterface {
 public:
  virtual ~ChatHttpSessionInterface() = default;
  [[nodiscard]] virtual ChatHttpResponse request(const ChatHttpRequest& request) = 0;
};

class ChatHttpSession final : public ChatHttpSessionInterface {
 public:
  // `ca_bundle`: the trust-store setting (PEM); empty: the environment's, else the system's.
  explicit ChatHttpSession(std::string ca_bundle = {});
  [[nodiscard]] ChatHttpResponse request(const ChatHttpRequest& request) override;

 private:
  std::string ca_bundle_;
};

// The target URL with `params` form-encoded after "?" (after "&" when the URL already holds
// one); the URL unchanged for no parameters.
[[nodiscard]] std::string chat_url_with_params(std::string_view url, const Json& params);
// The kind name a transport failure of the exchange reports under.
[[nodiscard]] std::string chat_transport_kind(std::string_view error_class);

}  // namespace flyvane_v2::core
