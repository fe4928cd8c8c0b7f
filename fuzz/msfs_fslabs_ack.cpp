// The reader of the connector's answer to an FSLabs profile confirmation. The input's first
// line is the nonce the confirmation carried, the rest the datagram that came back (at most
// the 512 bytes the listener receives). Promises checked: no reply makes the reader throw,
// and the answer the connector writes for that nonce is read as its acknowledgement.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_values.hpp"

namespace {

using namespace flyvane_v2;

constexpr std::size_t kReplyBytes = 512;

[[noreturn]] void fail(const char* what, std::string_view nonce, std::string_view reply) {
  std::fprintf(stderr, "%s\n nonce: %.*s\n reply: %.*s\n", what, static_cast<int>(nonce.size()), nonce.data(),
               static_cast<int>(reply.size()), reply.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view nonce = input.substr(0, newline);
  const std::string_view reply =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1).substr(0, kReplyBytes);
  try {
    (void)core::msfs_udp_listener_values::fslabs_ack_matches(reply, nonce);
    if (text::is_valid_utf8(nonce)) {
      Json ack = Json::object();
      ack["schema_version"] = "flyvane_v2.msfs_fslabs_profile_ack.v1";
      ack["command_nonce"] = std::string(nonce);
      const std::string genuine = pyjson::dumps_compact(ack, /*ensure_ascii=*/true);
      if (!core::msfs_udp_listener_values::fslabs_ack_matches(genuine, nonce)) {
        fail("the connector's own acknowledgement was not recognised", nonce, genuine);
      }
    }
  } catch (const std::exception& e) {
    fail(e.what(), nonce, reply);
  }
  return 0;
}
