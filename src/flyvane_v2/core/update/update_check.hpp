// The update check: one GET to the backend's update endpoint for the pilot's channel and this
// platform, the answer read as a manifest (legacy trust) or verified as a signed statement
// against the build's pinned keys and the signed update floor (required trust), and the
// decision it means for the running client. Every network, format or trust failure comes back
// as a failed result with a kind, "timeout" or "failed"; nothing is retried.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/update/client_updates.hpp"
#include "flyvane_v2/core/update/signed_updates.hpp"
#include "flyvane_v2/core/update/update_trust.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view UPDATE_CHECK_PATH = "/api/v2/client/update-check";
inline constexpr std::string_view UPDATE_CHECK_USER_AGENT = "Norvell-Flyvane-v2-Updater/1.0";
// The answer is a small JSON document; a larger one is refused, not read.
inline constexpr std::size_t UPDATE_CHECK_MAX_BODY_BYTES = 1024 * 1024;
inline constexpr int UPDATE_CHECK_MAX_REDIRECTS = 5;

// The trust the check applies: the build's constants unless a test gives its own.
struct UpdateTrust {
  std::string enforcement_mode{ENFORCEMENT_MODE};
  bool private_qa_candidate = PRIVATE_QA_CANDIDATE;
  signed_updates::Pins pins = signed_updates::build_pins();
  std::string approved_host{APPROVED_HOST};
  std::string path_prefix{IMMUTABLE_PATH_PREFIX};
};

using UpdateTraceHook = std::function<void(std::string_view event, std::string_view message, const Json& extra)>;

struct UpdateCheckRequest {
  std::string base_url;
  std::string channel;
  std::string platform;
  std::optional<std::string> current_version;
  bool allow_prerelease = false;
  double timeout_sec = 5.0;
  bool strict_origin = false;
  UpdateTraceHook trace_hook;
  std::optional<std::filesystem::path> config_dir;
  std::optional<Json> signed_response_override;
};

// <base without trailing "/">/api/v2/client/update-check?channel=..&platform=..[&current_version=..]
[[nodiscard]] std::string build_update_check_url(std::string_view base_url, std::string_view channel,
                                                 std::string_view platform,
                                                 std::optional<std::string_view> current_version);

// The answer's JSON object. Failures: the exchange's ("TimeoutError", "URLError", ...),
// "HTTPError: HTTP Error <status>: <reason>", ValueError "Update manifest redirected outside
// the trusted origin." (with `allowed_origin`), the reader's, ValueError "update-check
// response is not a JSON object".
[[nodiscard]] Result<Json> http_get_json(std::string_view url, double timeout_sec = 5.0,
                                         std::optional<std::string_view> allowed_origin = std::nullopt);

// "timeout" for a time-out anywhere (its kind, or "timed out" / "timeout" in its text), else "failed".
[[nodiscard]] std::string classify_update_check_error(const Error& error);

[[nodiscard]] UpdateCheckResult check_for_updates(const UpdateCheckRequest& request,
                                                  const UpdateTrust& trust = UpdateTrust{});

}  // namespace flyvane_v2::core
