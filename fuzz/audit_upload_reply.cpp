// The sensor-audit uploader's reading of the server's reply to one upload: status code,
// header lines and body (fuzz/http_reply_input.hpp). Whatever the server says: delivered
// only for a 2xx JSON mapping whose "ok" holds, a failure always with the error code its
// delivery record shows, a retry only for 5xx or 429, collection disabled only by an error
// reply, the reply's code kept for every reply that is not a 2xx text without JSON, and
// every code short printable ASCII (it is shown in the support bundle and the window).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "flyvane_v2/audit/uploader.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "http_reply_input.hpp"

namespace {

using namespace flyvane_v2;

[[noreturn]] void fail(const char* what, const integrations::HttpReply& reply) {
  std::fprintf(stderr, "%s\n status: %ld\n body: %s\n", what, reply.status, reply.body.c_str());
  std::abort();
}

bool short_ascii(const std::optional<std::string>& text) {
  if (!text) return true;
  if (text->empty() || text->size() > 64) return false;
  for (const char c : *text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const integrations::HttpReply reply = fuzz::http_reply_from(input);
  const audit::UploadReplyReading reading = audit::read_upload_reply(reply);

  const bool two_hundred = reply.status >= 200 && reply.status <= 299;
  if (reading.result.ok) {
    pyjson::ParseResult parsed = pyjson::parse(reply.body);
    if (!two_hundred || !parsed.ok() || !parsed->is_object() || !pyjson::truthy(member_or_null(*parsed, "ok"))) {
      fail("delivered without a 2xx mapping that says ok", reply);
    }
    if (reading.application_error) fail("a delivery with an error code", reply);
  } else if (!reading.application_error) {
    fail("a failure without its error code", reply);
  }
  if (reading.result.retryable && reply.status != 429 && reply.status < 500) fail("a retry for a code that asks for none", reply);
  if (reading.collection_disabled && (two_hundred || reading.result.retryable)) fail("collection disabled by a success or a retry", reply);
  if (reading.http_status && *reading.http_status != reply.status) fail("the reply's code changed", reply);
  if (!two_hundred && !reading.http_status) fail("an error reply lost its code", reply);
  if (!short_ascii(reading.application_error) || !short_ascii(reading.last_error)) fail("a code beyond its bound", reply);
  return 0;
}
