// The canonical JSON text that runway fingerprints, signatures and the trust store write:
// keys sorted by code point at every level, "," and ":" without blanks, ASCII only with
// lower-case \u escapes, doubles in their shortest round-trip form (2.0, 1e-05), no NaN.
#pragma once

#include <optional>
#include <string>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

// nullopt for a value holding NaN or an infinity.
[[nodiscard]] std::optional<std::string> runway_canonical_json(const Json& value);
// sha256_hex of that text; throws std::domain_error for a non-finite number.
[[nodiscard]] std::string runway_canonical_sha256(const Json& value);

}  // namespace flyvane_v2::core
