/*
 * Copies the touchdown-related readings of one sample into a compact entry, or gives none when the
 * sample cannot be ordered or timed.
 */
#include "flyvane_v2/core/telemetry/rate_feed.hpp"

#include <cmath>

#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

std::optional<RateFeedEntry> rate_feed_entry_of(const TelemetrySample& sample) {
  if (!sample.listener_packet_sequence || !sample.source_ts || !std::isfinite(*sample.source_ts)) return std::nullopt;
  // Filled by position, so this order must match the members of RateFeedEntry; its last two,
  // touchdown_normal_velocity_fps and source_clock_ts, stay unset here.
  return RateFeedEntry{*sample.listener_packet_sequence,
                       *sample.source_ts,
                       sample.received_monotonic,
                       sample.vs_fpm,
                       sample.radio_alt_ft,
                       sample.alt_agl_ft,
                       sample.alt_msl_ft,
                       sample.on_ground,
                       sample.wow,
                       sample.vertical_g,
                       sample.gs_kts,
                       sample.ias_kts,
                       sample.lat,
                       sample.lon};
}

}  // namespace flyvane_v2::core
