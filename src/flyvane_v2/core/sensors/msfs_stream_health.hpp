// The MSFS stream-health age limit, shared by the listener's source freshness and the
// definition-delivery evidence below it, so the two can never drift apart.
#pragma once

namespace flyvane_v2::core {

// The largest receive age, seconds, at which the latest accepted MSFS sample still counts
// as fresh; the limit itself passes.
inline constexpr double MSFS_STREAM_HEALTH_MAX_AGE_SEC = 3.0;  // seconds

}  // namespace flyvane_v2::core
