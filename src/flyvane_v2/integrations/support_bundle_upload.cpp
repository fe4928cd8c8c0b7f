/*
 * Packs one zip from disk and a set of form fields into a multipart body, posts it, and folds the
 * server's answer into a single result record. The checks that need no network run first: the
 * names and the file, then the URL, then the header values. A failure there comes back as an
 * Error, while a failed request or an unwelcome reply comes back as a result with status "failed".
 * The retry wrapper rests on that split, since it repeats only a result marked retryable. The
 * whole bundle stays in memory while it is sent.
 */
#include "flyvane_v2/integrations/support_bundle_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <variant>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/posix_io.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/diagnostics/support_bundle_limits.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"

namespace flyvane_v2::integrations {
namespace {

Error value_error(std::string message) { return Error{"ValueError", std::move(message)}; }

// A name inside a quoted part header: printable ASCII without quote or backslash.
bool safe_header_token(std::string_view text) {
  for (const char c : text) {
    // Plain char may be signed, which would make bytes from 0x80 up negative. As unsigned they
    // exceed 126, so a UTF-8 name whose first byte is 0xC3 (195) is refused.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 126 || c == '"' || c == '\\') return false;
  }
  // Empty text passes, which is why the boundary is tested for emptiness separately.
  return true;
}

Result<std::string> read_bundle(const std::filesystem::path& path) {
  posix_io::UniqueFd fd;
  // O_NOFOLLOW refuses a link as the last path component. O_NONBLOCK keeps the open from hanging
  // on a FIFO without a writer, so the file type check below gets its turn.
  if (const int err = posix_io::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, fd); err != 0) {
    return os_error(err, path.string());
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so type and size belong to the very file that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return os_error(errno, path.string());
  if (!S_ISREG(info.st_mode)) return value_error("support_bundle_not_a_regular_file");
  // Must precede the allocation: it keeps the cast to size_t from seeing a negative size and
  // bounds the memory taken.
  if (info.st_size <= 0 || info.st_size > core::diagnostics::SUPPORT_BUNDLE_MAX_BYTES) {
    return value_error("support_bundle_invalid_size");
  }
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  // Exactly the size fstat gave: a file that shrinks meanwhile is refused, one that grows is
  // sent as it was.
  if (const int err = posix_io::read_exact(fd.get(), content.data(), content.size()); err != 0) {
    // A negative code means the file ended early; a positive one is an errno value.
    return err < 0 ? value_error("support_bundle_invalid_size") : os_error(err, path.string());
  }
  return content;
}

bool truthy_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && pyjson::truthy(*it);
}

// "size_bytes" as a whole number; nullopt when it cannot be read as one.
std::optional<std::int64_t> whole_number(const Json& value) {
  // Falsy values count as 0, so a reply that leaves "size_bytes" out is accepted with size 0.
  if (!pyjson::truthy(value)) return 0;
  if (value.is_boolean()) return 1;
  // Has to come before the is_number_integer test, which is true for unsigned numbers too.
  // 9223372036854775808, one above the signed maximum, ends here as nullopt.
  if (value.is_number_unsigned()) {
    // Above the 64-bit range it would wrap to a negative count.
    const auto whole = value.get<std::uint64_t>();
    if (whole > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(whole);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double real = value.get<double>();
    // Casting a double outside the 64-bit range is undefined; 9.2e18 lies just below 2^63 (about
    // 9.223e18). Fractions are dropped towards zero, so 12.9 gives 12.
    if (!std::isfinite(real) || std::fabs(real) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(real);
  }
  if (value.is_string()) return pyfloat::parse_int_text(value.get<std::string>());
  return std::nullopt;
}

// Leaves ok false and the server's fields at their defaults; http_status stays unset when no reply
// arrived.
SupportBundleUploadResult failed(bool retryable, std::string message, std::optional<std::int64_t> http_status = {}) {
  SupportBundleUploadResult result;
  result.status = "failed";
  result.retryable = retryable;
  result.message = std::move(message);
  result.http_status = http_status;
  return result;
}

SupportBundleUploadResult from_error_status(const HttpReply& reply) {
  bool retryable = reply.status >= 500 && reply.status <= 599;
  if (reply.status == 429) {
    std::string wait;
    for (const auto& [name, value] : reply.headers) {
      // Header names compare without regard to case, and the last one wins if the header is
      // repeated.
      if (text::ascii_iequals(name, "Retry-After")) wait = text::strip(value);
    }
    // The tests run left to right so that std::stol sees only one to nine digits, which fit any
    // long and cannot make it throw. "5" is retryable, "6" is not, and the date form of the header
    // fails the digit test.
    retryable = !wait.empty() && wait.size() <= 9 &&
                wait.find_first_not_of("0123456789") == std::string::npos && std::stol(wait) <= 5;
  }
  return failed(retryable, "HTTP " + std::to_string(reply.status), reply.status);
}

SupportBundleUploadResult from_success(const HttpReply& reply) {
  pyjson::ParseResult parsed = pyjson::parse(reply.body);
  // Carries the name of the parse error, not the reply's text. Failures found in a 2xx answer are
  // not retryable.
  if (!parsed.ok()) return failed(false, parsed.error().kind_name);
  const Json& answer = parsed.value();
  if (!answer.is_object()) return failed(false, "ValueError");
  const std::optional<std::int64_t> size = whole_number(member_or_null(answer, "size_bytes"));
  if (!size || *size < 0) return failed(false, "ValueError");  // no file has fewer than no bytes
  SupportBundleUploadResult result;
  // Success is the body's word, not the HTTP code's: a 200 without a truthy "ok" is no success,
  // and as retryable stays false it is not sent again.
  result.ok = truthy_member(answer, "ok");
  result.status = support_bounded(member_or_null(answer, "status"), 32);
  result.duplicate = truthy_member(answer, "duplicate");
  result.bundle_id = support_bounded(member_or_null(answer, "bundle_id"), 96);
  result.reference = support_bounded(member_or_null(answer, "reference"), 96);
  result.received_at_utc = support_bounded(member_or_null(answer, "received_at_utc"), 64);
  result.size_bytes = *size;
  result.sha256 = support_bounded(member_or_null(answer, "sha256"), 64);
  result.message = support_bounded(member_or_null(answer, "message"), 256);
  result.http_status = reply.status;
  return result;
}

}  // namespace

SupportBundleUploadResult support_upload_reply_result(const HttpReply& reply) {
  if (reply.status < 200 || reply.status > 299) return from_error_status(reply);
  return from_success(reply);
}

std::string support_bounded(const Json& value, std::size_t limit) {
  if (!pyjson::truthy(value)) return {};
  // Strips before cutting, so leading blanks do not use up the limit: "  abcd" with limit 3 gives
  // "abc".
  const std::string text = value.is_string() ? value.get<std::string>() : pyfloat::py_str(value);
  return text::truncate_code_points(text::strip(text), limit);
}

// The boundary must not occur in the field values or the file, because neither is searched for it.
// All names are checked before the file is read.
Result<std::string> support_multipart_body(const std::filesystem::path& path, const Json& fields,
                                           const std::string& boundary) {
  if (boundary.empty() || !safe_header_token(boundary)) return value_error("support_bundle_invalid_boundary");
  const std::string file_name = path.filename().string();
  if (!safe_header_token(file_name)) return value_error("support_bundle_invalid_file_name");
  if (!fields.is_object()) return value_error("support_bundle_invalid_fields");
  for (const auto& [name, value] : fields.get_ref<const Json::object_t&>()) {
    if (!safe_header_token(name)) return value_error("support_bundle_invalid_field_name");
  }
  Result<std::string> content = read_bundle(path);
  if (!content.ok()) return std::move(content).error();

  std::string body;
  // The extra 4096 bytes are room for the part headers and fields; a larger form only makes the
  // string grow.
  body.reserve(content->size() + 4096);
  for (const auto& [name, value] : fields.get_ref<const Json::object_t&>()) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    // Values stand after the blank line that ends the part header, so they need no character
    // check, only the cut to 256 code points.
    body += support_bounded(value, 256);
    body += "\r\n";
  }
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + file_name + "\"\r\n";
  body += "Content-Type: application/zip\r\n\r\n";
  body += *content;
  // The leading CRLF belongs to the delimiter, not to the file, so the zip arrives byte for byte.
  // The two closing dashes end the form.
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

Result<SupportBundleUploadResult> upload_support_bundle(const SupportBundleUploadRequest& request) {
  const std::string boundary = "----flyvane-support-" + core::random_uuid4_hex();
  Result<std::string> body = support_multipart_body(request.path, request.fields, boundary);
  if (!body.ok()) return std::move(body).error();
  // Trailing slashes go because the endpoint begins with one; otherwise the path would start with
  // "//".
  std::string base = request.server_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::optional<UrlParts> url = parse_http_url(base);
  // The key never goes in the clear or to a URL carrying credentials.
  if (!url || url->has_user_info || (url->scheme != "https" && !is_loopback_host(url->host))) {
    // Also reached when the URL cannot be parsed. Plain http passes for a loopback host only.
    return value_error("support_bundle_invalid_server_url");
  }
  // The header carries at most 64 code points of the ID, while the form field of the same name may
  // keep up to 256.
  const std::string upload_id = support_bounded(member_or_null(request.fields, "upload_id"), 64);
  const std::string user_agent = support_bounded(Json(request.user_agent), 128);
  // A line break would end the header early and let the rest pass as another one. The key is
  // tested as given, since it is neither stripped nor cut.
  if (has_line_break_or_nul(request.api_key) || has_line_break_or_nul(upload_id) || has_line_break_or_nul(user_agent)) {
    return value_error("support_bundle_invalid_header_value");
  }
  HttpRequest http;
  http.url = base + std::string(SUPPORT_BUNDLE_ENDPOINT);
  http.body = std::move(body).value();
  http.headers = {{"X-API-Key", request.api_key},
                  {"X-Support-Upload-ID", upload_id},
                  {"Accept", "application/json"},
                  {"Content-Type", "multipart/form-data; boundary=" + boundary},
                  {"User-Agent", user_agent}};
  // 0.2 becomes 1.0, while NaN or infinity falls back to 45.0. The total limit applies separately.
  http.wait_timeout_sec = std::isfinite(request.timeout) ? std::max(1.0, request.timeout) : 45.0;
  http.total_timeout_sec = SUPPORT_UPLOAD_TOTAL_TIMEOUT_SEC;
  http.max_reply_bytes = SUPPORT_UPLOAD_MAX_REPLY_BYTES;
  http.truncate_reply = true;  // a longer answer is cut there and then fails as no JSON
  http.ca_bundle = request.ca_bundle;

  const HttpOutcome outcome = http_post_once(http);
  if (const auto* failure = std::get_if<HttpFailure>(&outcome)) {
    // No reply came, so the failure counts as retryable whatever its cause.
    return failed(true, failure->timed_out ? "TimeoutError" : "URLError");
  }
  return support_upload_reply_result(std::get<HttpReply>(outcome));
}

Result<SupportBundleUploadResult> upload_support_bundle_with_retry(const SupportBundleUploadRequest& request) {
  Result<SupportBundleUploadResult> first = upload_support_bundle(request);
  // first.ok() says whether a request could be made at all and must be tested before first-> is
  // used; first->ok is the server's verdict.
  if (!first.ok() || first->ok || !first->retryable) return first;
  // Reads the file again and draws a new boundary, but sends the same upload ID. Its outcome is
  // final.
  return upload_support_bundle(request);
}

}  // namespace flyvane_v2::integrations
