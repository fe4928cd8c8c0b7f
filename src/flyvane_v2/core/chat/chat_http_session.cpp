/*
 * Maps a chat request onto one exchange of the platform's HTTP client and maps the outcome back to
 * a response or an exception. Unacceptable input is refused before anything is sent, and there is
 * no retry here. A session holds only its trust-store setting, which it hands to every exchange.
 */
#include "flyvane_v2/core/chat/chat_http_session.hpp"

#include <algorithm>
#include <stdexcept>
#include <variant>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/core/chat/pilot_chat_protocol.hpp"
#include "flyvane_v2/platform/http_client.hpp"

namespace flyvane_v2::core {
namespace {

std::string chat_param_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : pyfloat::py_str(value);
}

}  // namespace

std::optional<Json> ChatHttpResponse::json() const {
  std::string_view text = body;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  pyjson::ParseResult parsed = pyjson::parse(text);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

std::string chat_url_with_params(std::string_view url, const Json& params) {
  std::string out(url);
  if (!params.is_object() || params.empty()) return out;
  out.push_back(url.find('?') != std::string_view::npos ? '&' : '?');
  bool first = true;
  for (const auto& [key, value] : params.items()) {
    if (!first) out.push_back('&');
    first = false;
    url::append_form_encoded(out, key);
    out.push_back('=');
    url::append_form_encoded(out, chat_param_text(value));
  }
  return out;
}

std::string chat_transport_kind(std::string_view error_class) {
  if (error_class == "gaierror") return "NameResolutionError";
  // A failure without a class still gets a name, so the thrown error never has an empty kind.
  if (error_class.empty()) return "ConnectionError";
  return std::string(error_class);
}

ChatHttpSession::ChatHttpSession(std::string ca_bundle) : ca_bundle_(std::move(ca_bundle)) {
  platform::http_client_global_init();
}

ChatHttpResponse ChatHttpSession::request(const ChatHttpRequest& request) {
  // A caller's mistake and not a network failure, hence a different exception type from
  // ChatTransportError.
  if (request.allow_redirects) throw std::invalid_argument("Pilot Chat redirects must remain disabled");
  platform::HttpRequest http;
  http.url = chat_url_with_params(request.url, request.params);
  http.method = text::ascii_upper(request.method);
  for (const auto& [name, value] : request.headers) {
    // A line break inside a name or value would end the header line and let the rest be read as
    // further headers.
    if (platform::has_line_break_or_nul(name) || platform::has_line_break_or_nul(value)) {
      throw std::invalid_argument("Pilot Chat refused a header with a line break or NUL");
    }
    // Only with a JSON body: the session adds its own Content-Type below, and the caller's would
    // make two.
    if (request.json && text::ascii_iequals(name, "Content-Type")) continue;
    http.headers.emplace_back(name, value);
  }
  if (request.json) {
    http.body = pyjson::dumps_compact(*request.json, /*ensure_ascii=*/false);
    http.headers.emplace_back("Content-Type", "application/json");
  }
  // One time-out for the connection and for every wait, none for the exchange as a whole.
  http.wait_timeout_sec = std::max(request.timeout.first, request.timeout.second);
  http.total_timeout_sec = 0.0;
  http.max_reply_bytes = CHAT_HTTP_BODY_MAX_BYTES;
  // A longer body is cut and still returned as a reply, so a large JSON text may arrive incomplete
  // and json() then gives nullopt.
  http.truncate_reply = true;
  http.ca_bundle = ca_bundle_;
  platform::HttpOutcome outcome = platform::http_request_once(http);
  if (auto* failure = std::get_if<platform::HttpFailure>(&outcome)) {
    throw ChatTransportError(chat_transport_kind(failure->error_class), failure->message);
  }
  auto& reply = std::get<platform::HttpReply>(outcome);
  return ChatHttpResponse{reply.status == 0 ? 200 : reply.status, std::move(reply.body)};
}

}  // namespace flyvane_v2::core
