// Bounded multipart transport for private Support Bundle uploads: one zip, sent when the
// pilot asks, as a multipart form with the API key in "X-API-Key" only. Every outcome after
// the request is built is one result record; the bundle file is opened without following
// links and must be a regular file of 1 to SUPPORT_BUNDLE_MAX_BYTES bytes.
//
// No state between calls; any thread (the window runs one upload at a time on a worker).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::platform {
struct HttpReply;
}  // namespace flyvane_v2::platform

namespace flyvane_v2::integrations {

using platform::HttpReply;

inline constexpr std::string_view SUPPORT_BUNDLE_ENDPOINT = "/api/flyvane/v2/support-bundle";
inline constexpr std::size_t SUPPORT_UPLOAD_MAX_REPLY_BYTES = 65536;
inline constexpr double SUPPORT_UPLOAD_TOTAL_TIMEOUT_SEC = 300.0;

struct SupportBundleUploadResult {
  bool ok = false;
  std::string status;
  bool duplicate = false;
  std::string bundle_id{};
  std::string reference{};
  std::string received_at_utc{};
  std::int64_t size_bytes = 0;
  std::string sha256{};
  bool retryable = false;
  std::string message{};
  std::optional<std::int64_t> http_status{};
};

struct SupportBundleUploadRequest {
  std::string server_url;
  std::string api_key;
  std::filesystem::path path;
  Json fields = Json::object();  // name -> value, in order; "upload_id" also names the upload
  std::string user_agent;
  double timeout = 45.0;   // seconds, at least 1.0
  std::string ca_bundle{};  // the trust store setting; empty: environment_trust_store()
};

// The bounded text of any value: falsy values are empty, whole numbers their digits; then
// stripped and cut to `limit` code points.
[[nodiscard]] std::string support_bounded(const Json& value, std::size_t limit);

// The request body. ValueError "support_bundle_invalid_size" for a file of 0 bytes or more
// than SUPPORT_BUNDLE_MAX_BYTES; ValueError for a field or file name that would break the
// part header (quote, backslash, CR, LF, NUL, non-ASCII) or a boundary that is not plain
// ASCII; the OSError of a file that cannot be opened, is a link or is not a regular file.
[[nodiscard]] Result<std::string> support_multipart_body(const std::filesystem::path& path, const Json& fields,
                                                         const std::string& boundary);

// How the server's reply reads: a 2xx answer's JSON mapping as the result (a "size_bytes"
// that is no whole number, negative or beyond 64 bits fails as "ValueError"), any other code
// a failure, retryable for 5xx and for 429 with a Retry-After of at most 5 seconds.
[[nodiscard]] SupportBundleUploadResult support_upload_reply_result(const HttpReply& reply);

// One attempt. Failures before the request exists (the body's, the URL's, a header value
// with CR, LF or NUL) come back as the Error; everything after is a result.
[[nodiscard]] Result<SupportBundleUploadResult> upload_support_bundle(const SupportBundleUploadRequest& request);
// A second attempt at once when the first failed retryably; an Error is never retried.
[[nodiscard]] Result<SupportBundleUploadResult> upload_support_bundle_with_retry(const SupportBundleUploadRequest& request);

}  // namespace flyvane_v2::integrations
