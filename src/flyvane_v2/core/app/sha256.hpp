// The one SHA-256 used for every fingerprint: lower-case hex of the digest of exact bytes.
#pragma once

#include <string>
#include <string_view>

namespace flyvane_v2::core {

// Text is hashed as its bytes (UTF-8 as stored); nothing is normalised first.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Fetches the digest ahead of the first sha256_hex. The library's one-time start (its
// configuration and every algorithm's name, millions of instructions) then falls into the
// caller's set-up instead of the first datagram that carries an identity. Safe from any thread.
void sha256_prepare();

}  // namespace flyvane_v2::core
