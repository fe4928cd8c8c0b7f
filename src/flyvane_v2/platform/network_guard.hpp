// The process-wide loopback guard of the performance run: once installed, every connect
// and every datagram send of the process (the UDP layer, the HTTP exchange, the chat
// WebSocket) is refused unless its destination is 127.0.0.1 or ::1. It judges the address
// the call would use, never a host text, so a name cannot lead past it. Not installed, it
// costs one atomic load per call.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string_view>

#include "flyvane_v2/base/error.hpp"

namespace flyvane_v2::platform {

inline constexpr std::string_view NETWORK_GUARD_CONNECT_REFUSAL = "Non-loopback network blocked";
inline constexpr std::string_view NETWORK_GUARD_DATAGRAM_REFUSAL = "Non-loopback UDP blocked";

enum class GuardedCall { connect, datagram_send };

// In force from here to the end of the process; never put back (the run is the last thing
// the process does). Safe to call from any thread, more than once.
void install_loopback_network_guard() noexcept;
[[nodiscard]] bool loopback_network_guard_installed() noexcept;

// Exactly 127.0.0.1 or ::1 (any port, flow or scope); 127.0.0.2, the IPv4-mapped form and
// every other address are not.
[[nodiscard]] bool is_guard_loopback_address(const sockaddr* address, socklen_t length) noexcept;

// nullopt: the call may go ahead (guard not installed, or a loopback destination).
// Otherwise the RuntimeError the call fails with, nothing recorded.
[[nodiscard]] std::optional<Error> network_guard_refusal(const sockaddr* address, socklen_t length, GuardedCall call);

}  // namespace flyvane_v2::platform
