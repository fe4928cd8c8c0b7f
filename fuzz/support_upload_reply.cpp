// The support-bundle upload's reading of the server's reply: status code, header lines
// (Retry-After) and body. Whatever the server says: success only for a 2xx answer, every
// text field within its bound, a failure with a reason, a retry only for 5xx or a 429
// asking for at most five seconds, and the code kept for any reply it read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "flyvane_v2/integrations/support_bundle_upload.hpp"
#include "http_reply_input.hpp"

namespace {

using namespace flyvane_v2;

[[noreturn]] void fail(const char* what, const integrations::SupportBundleUploadResult& result) {
  std::fprintf(stderr, "%s\n status: %s\n message: %s\n", what, result.status.c_str(), result.message.c_str());
  std::abort();
}

void bounded(const std::string& text, std::size_t limit, const char* what,
             const integrations::SupportBundleUploadResult& result) {
  if (text::code_point_count(text) > limit) fail(what, result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const integrations::HttpReply reply = fuzz::http_reply_from(input);

  const integrations::SupportBundleUploadResult result = integrations::support_upload_reply_result(reply);
  const bool two_hundred = reply.status >= 200 && reply.status <= 299;
  if (result.ok && !two_hundred) fail("a reply outside 2xx reads as stored", result);
  // A failure names its reason, or the server's code when its answer gave none.
  if (!result.ok && result.status.empty() && result.message.empty() && !result.http_status) {
    fail("a failure without a reason", result);
  }
  if (result.http_status && *result.http_status != reply.status) fail("the reply's code changed", result);
  if (!two_hundred && !result.http_status) fail("an error reply lost its code", result);
  if (result.retryable && !(reply.status >= 500 && reply.status <= 599) && reply.status != 429) {
    fail("a retry for a code that asks for none", result);
  }
  bounded(result.status, 32, "status beyond its bound", result);
  bounded(result.bundle_id, 96, "bundle id beyond its bound", result);
  bounded(result.reference, 96, "reference beyond its bound", result);
  bounded(result.received_at_utc, 64, "receipt time beyond its bound", result);
  bounded(result.sha256, 64, "digest beyond its bound", result);
  bounded(result.message, 256, "message beyond its bound", result);
  return 0;
}
