/*
 * Fetches the flight detail document over HTTP and repeats the fetch until it holds a report worth
 * showing. The fetch function makes one request, follows redirects by itself and turns each
 * failure it detects into a message instead of a payload. The background function knows nothing of
 * HTTP: it is given the fetch, the sleep and the delivery as callables, keeps the latest payload
 * and message between attempts, and ends with one delivery. The load's token and session id are
 * passed through unchanged so that the receiver can match the answer to its request.
 */
#include "flyvane_v2/launcher/debrief/postflight_debrief_loader.hpp"

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/core/debrief/postflight_debrief.hpp"

namespace flyvane_v2::launcher {

namespace {

constexpr double kRequestTimeoutSec = 5.0;
constexpr const char* kNotConfigured = "Server URL is not configured for post-flight debrief.";
// One pause for each gap between attempts: the array must keep at least kAttempts - 1 entries, as
// the attempt number is its index. The pauses add up to 2.6 s, on top of the time the requests
// take.
constexpr double kPausesSec[] = {0.6, 1.0, 1.0};
constexpr int kAttempts = 4;

PostflightDebriefFetchResult failed(const std::string& kind, const std::string& text) {
  return {std::nullopt, "Flight detail request failed: " + kind + ": " + text};
}

// The scheme is part of the comparison, so a redirect from https to http on the same host counts
// as another origin.
std::string origin_of(const platform::UrlParts& parts) { return parts.scheme + "://" + text::to_lower(parts.authority); }

std::optional<std::string> header_value(const platform::HttpReply& reply, std::string_view name) {
  for (const auto& [key, value] : reply.headers) {
    if (text::ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace

PostflightDebriefFetchResult fetch_postflight_debrief_payload(const std::string& session_id,
                                                              const std::string& server_url,
                                                              const std::optional<std::string>& api_key,
                                                              const PostflightDebriefRequestContext& context) {
  const std::optional<std::string> url = core::build_postflight_detail_api_url(server_url, Json(session_id), "v2");
  if (!url) return {std::nullopt, kNotConfigured};
  const std::optional<platform::UrlParts> origin = platform::parse_http_url(*url);
  if (!origin) return failed("ValueError", "unsupported server URL");

  platform::HttpRequest request;
  request.url = *url;
  request.method = "GET";
  request.wait_timeout_sec = kRequestTimeoutSec;
  request.total_timeout_sec = kRequestTimeoutSec;
  request.ca_bundle = context.ca_bundle;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", "Norvell-Flyvane-v2/" + context.app_version}};
  const std::string key = text::strip(api_key.value_or(""));
  // The endpoint is public: the key travels only where it cannot be read on the way.
  if (!key.empty() && !platform::has_line_break_or_nul(key) &&
      (origin->scheme == "https" || platform::is_loopback_host(origin->host))) {
    request.headers.emplace_back("X-API-Key", key);
    request.headers.emplace_back("Authorization", "Bearer " + key);
  }
  const auto send = context.send ? context.send : [](const platform::HttpRequest& r) {
    return platform::http_request_once(r);
  };

  platform::HttpReply reply;
  // Hops 0 to 4 may each follow a redirect and a redirect answering hop 5 is refused, so one fetch
  // sends six requests at the most. The timeouts are set on the request and thus apply to each
  // exchange, not to the whole chain.
  for (int hop = 0;; ++hop) {
    platform::HttpOutcome outcome = send(request);
    if (const auto* failure = std::get_if<platform::HttpFailure>(&outcome)) {
      return failed(failure->error_class, failure->message);
    }
    reply = std::get<platform::HttpReply>(std::move(outcome));
    const bool redirect = reply.status == 301 || reply.status == 302 || reply.status == 303 || reply.status == 307 ||
                          reply.status == 308;
    const std::optional<std::string> location = redirect ? header_value(reply, "Location") : std::nullopt;
    // A redirect status without a Location header also leaves the loop and is then reported as a
    // plain HTTP error by the status check.
    if (!location) break;
    if (hop >= POSTFLIGHT_DEBRIEF_MAX_REDIRECTS) return failed("HTTPError", "too many redirects");
    const std::optional<std::string> next = url::resolve(request.url, *location);
    const std::optional<platform::UrlParts> next_parts = next ? platform::parse_http_url(*next) : std::nullopt;
    // The same request object, with its key headers, is sent again on the next hop, so the target
    // is compared with the first origin before its address is taken over.
    if (!next_parts || origin_of(*next_parts) != origin_of(*origin)) {
      return failed("HTTPError", "redirect to another origin refused");
    }
    request.url = *next;
  }
  if (reply.status < 200 || reply.status >= 300) {
    return failed("HTTPError", "HTTP Error " + std::to_string(reply.status) + ": " + reply.reason);
  }
  pyjson::ParseResult parsed = pyjson::parse(reply.body);
  if (!parsed.ok()) return failed(parsed.error().kind_name, parsed.error().message);
  if (!parsed->is_object()) return {std::nullopt, POSTFLIGHT_DEBRIEF_INVALID_PAYLOAD};
  return {std::move(*parsed), std::nullopt};
}

// Runs on the calling thread and blocks through its pauses. A failed attempt replaces the message
// but not the payload: if the second attempt brings an unfinished document and the last one times
// out, the delivery carries that document with the timeout's message.
void load_postflight_debrief_in_background(const PostflightDebriefLoad& load, const PostflightDebriefFetch& fetch,
                                           const std::function<void(double seconds)>& sleep,
                                           const std::function<void(PostflightDebriefDelivery)>& deliver) {
  std::optional<Json> latest_payload;
  std::string latest_message = "Debrief payload is not available yet.";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    PostflightDebriefFetchResult result = fetch(load);
    if (!result.payload) {
      if (result.message && !result.message->empty()) latest_message = *result.message;
    } else {
      latest_payload = std::move(result.payload);
      if (core::has_meaningful_postflight_report(core::extract_session_payload(*latest_payload))) {
        deliver(PostflightDebriefDelivery{load.fetch_token, load.session_id, std::move(latest_payload), load.report_url,
                                          std::nullopt, "ready"});
        return;
      }
      latest_message = "Waiting for backend debrief materialization...";
    }
    // No pause follows the last attempt, which also keeps the index inside the array.
    if (attempt < kAttempts - 1) sleep(kPausesSec[attempt]);
  }
  deliver(PostflightDebriefDelivery{load.fetch_token, load.session_id, std::move(latest_payload), load.report_url,
                                    std::move(latest_message), "unavailable"});
}

}  // namespace flyvane_v2::launcher
