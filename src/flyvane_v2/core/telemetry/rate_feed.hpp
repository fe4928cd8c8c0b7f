// The full-rate feed of the touchdown: what the session's touchdown rate, load, bounce and
// flare tracking read of every sample a listener published, not only of the sample the
// window's 500 ms tick polls. A tick's sample comes after the contact once the simulator's
// vertical speed and load have settled; the entries published since the previous tick
// carry the contact itself.
#pragma once

#include <cstdint>
#include <optional>

namespace flyvane_v2::core {

struct TelemetrySample;

// One published sample, compact. Units as the sample's fields: seconds, feet, feet per
// minute, knots, g, degrees.
struct RateFeedEntry {
  std::int64_t listener_packet_sequence = 0;  // the published sample's, from 1 in each listener run
  double source_ts = 0.0;                     // the sample's source time
  std::optional<double> received_monotonic{};
  std::optional<double> vs_fpm{};
  std::optional<double> radio_alt_ft{};
  std::optional<double> alt_agl_ft{};
  std::optional<double> alt_msl_ft{};
  std::optional<bool> on_ground{};
  std::optional<bool> wow{};
  std::optional<double> vertical_g{};
  std::optional<double> gs_kts{};
  std::optional<double> ias_kts{};
  std::optional<double> lat{};
  std::optional<double> lon{};
  // MSFS: the simulator's own vertical speed at its last touchdown (the packet's
  // "PLANE TOUCHDOWN NORMAL VELOCITY", feet per second, as sent). It holds from one
  // touchdown to the next, so only a change tells of a new contact.
  std::optional<double> touchdown_normal_velocity_fps{};
  // X-Plane: the last reading of the simulator's clock when the source time was taken. A
  // datagram without the clock is timed from that reading forward on its arrival, so its
  // source time is only as good as the receive's pace times the simulation rate; unset where
  // each packet carries its own time.
  std::optional<double> source_clock_ts{};
};

// The entry of a stamped sample; none without a listener packet sequence or a finite
// source time, which the intake places entries by.
[[nodiscard]] std::optional<RateFeedEntry> rate_feed_entry_of(const TelemetrySample& sample);

}  // namespace flyvane_v2::core
