// The one SHA-256 used for every fingerprint: lower-case hex of the digest of exact bytes.
#pragma once

#include <string>
#include <string_view>

namespace flyvane_v2::core {

// Text is hashed as its bytes (UTF-8 as stored); nothing is normalised first.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace flyvane_v2::core
