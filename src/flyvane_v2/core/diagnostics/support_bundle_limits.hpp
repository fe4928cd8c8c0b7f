// The size bounds of a support bundle, shared by the bundle validator and the upload.
#pragma once

#include <cstdint>

namespace flyvane_v2::core::diagnostics {

// The largest support-bundle zip that may be validated or uploaded; a bundle of 0 bytes or
// more than this is refused with "support_bundle_invalid_size".
inline constexpr std::int64_t SUPPORT_BUNDLE_MAX_BYTES = 8388608;

}  // namespace flyvane_v2::core::diagnostics
