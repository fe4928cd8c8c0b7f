// The post-flight summary's background load: the public flight detail request and the
// worker's attempts until the backend has a debrief for the session. The worker touches no
// window state: everything comes in by value and leaves through one delivery.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/platform/http_client.hpp"

namespace flyvane_v2::launcher {

struct PostflightDebriefFetchResult {
  std::optional<Json> payload;         // the detail document (an object), or
  std::optional<std::string> message;  // why there is none
};

struct PostflightDebriefRequestContext {
  std::string app_version;  // for "User-Agent: Norvell-Flyvane-v2/<version>"
  std::string ca_bundle;    // empty: the environment's trust store
  // One HTTP exchange; empty: platform::http_request_once.
  std::function<platform::HttpOutcome(const platform::HttpRequest&)> send;
};

inline constexpr int POSTFLIGHT_DEBRIEF_MAX_REDIRECTS = 5;
// The message of a detail document that is not an object, or that the view model refuses.
inline constexpr const char* POSTFLIGHT_DEBRIEF_INVALID_PAYLOAD = "Flight detail endpoint returned an invalid payload.";

// One GET of the detail (5 s). Redirects are followed within the server's own origin only;
// the pilot key goes along as X-API-Key and Bearer only over https or to a loopback host.
[[nodiscard]] PostflightDebriefFetchResult fetch_postflight_debrief_payload(
    const std::string& session_id, const std::string& server_url, const std::optional<std::string>& api_key,
    const PostflightDebriefRequestContext& context);

struct PostflightDebriefDelivery {
  std::int64_t fetch_token = 0;
  std::string session_id;
  std::optional<Json> payload;
  std::optional<std::string> report_url;
  std::optional<std::string> message;
  std::string state;  // "ready" or "unavailable"
};

struct PostflightDebriefLoad {
  std::string session_id;
  std::string server_url;
  std::optional<std::string> api_key;
  std::int64_t fetch_token = 0;
  std::optional<std::string> report_url;
};

using PostflightDebriefFetch = std::function<PostflightDebriefFetchResult(const PostflightDebriefLoad&)>;

// Up to four attempts with pauses of 0.6, 1.0 and 1.0 s, then exactly one delivery: "ready"
// with the first meaningful report, else "unavailable" with the latest payload and message.
void load_postflight_debrief_in_background(const PostflightDebriefLoad& load, const PostflightDebriefFetch& fetch,
                                           const std::function<void(double seconds)>& sleep,
                                           const std::function<void(PostflightDebriefDelivery)>& deliver);

}  // namespace flyvane_v2::launcher
