// A server reply split from a fuzz input the way libcurl hands one over: the status code
// (0 when no status line came), up to six raw header lines through the transport's own
// header reader, and the rest as the body.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>

#include "flyvane_v2/integrations/backend_http_transport.hpp"

namespace flyvane_v2::fuzz {

[[nodiscard]] inline integrations::HttpReply http_reply_from(FuzzedDataProvider& input) {
  integrations::HttpReply reply;
  reply.status = input.ConsumeIntegralInRange<long>(-1, 999);
  const std::size_t lines = input.ConsumeIntegralInRange<std::size_t>(0, 6);
  for (std::size_t i = 0; i < lines; ++i) {
    integrations::read_reply_header_line(reply, input.ConsumeRandomLengthString(256));
  }
  reply.body = input.ConsumeRemainingBytesAsString();
  return reply;
}

}  // namespace flyvane_v2::fuzz
