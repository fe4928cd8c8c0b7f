/*
 * Keeps one process-wide flag and, once it is set, judges the binary destination address of a
 * call. network_guard_refusal only answers: the caller has to ask before its call and give the
 * call up when an Error comes back.
 */
#include "flyvane_v2/platform/network_guard.hpp"

#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <string>

namespace flyvane_v2::platform {
namespace {

std::atomic<bool> guard_installed{false};

}  // namespace

void install_loopback_network_guard() noexcept { guard_installed.store(true, std::memory_order_release); }

bool loopback_network_guard_installed() noexcept { return guard_installed.load(std::memory_order_acquire); }

bool is_guard_loopback_address(const sockaddr* address, socklen_t length) noexcept {
  // The family field must lie within the given length before it is read.
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sa_family_t))) return false;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4{};
    // Copied out because the caller's buffer need not be aligned for a sockaddr_in.
    std::memcpy(&v4, address, sizeof v4);
    return v4.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, address, sizeof v6);
    return std::memcmp(&v6.sin6_addr, &in6addr_loopback, sizeof(in6_addr)) == 0;
  }
  return false;
}

std::optional<Error> network_guard_refusal(const sockaddr* address, socklen_t length, GuardedCall call) {
  // A null, truncated or other-family address does not count as loopback, so it is refused once
  // the guard is in force.
  if (!loopback_network_guard_installed() || is_guard_loopback_address(address, length)) return std::nullopt;
  const std::string_view text =
      call == GuardedCall::connect ? NETWORK_GUARD_CONNECT_REFUSAL : NETWORK_GUARD_DATAGRAM_REFUSAL;
  return Error{"RuntimeError", std::string(text)};
}

}  // namespace flyvane_v2::platform
