// The full-rate feed of touchdown detection. The window polls one sample every 500 ms; by
// then the simulator's vertical speed and load have settled after a contact. The listener's
// entries of the samples published since the last intake go through touchdown detection
// first, in their order, so the contact is the first published sample on the ground, and its
// rate, its load, the bounces after it and the flare sink peak before it are the simulator's
// own. Only a polled sample that runs touchdown detection takes its entries in; the phase
// machine and everything else keep reading the polled samples alone.
#include <algorithm>
#include <cmath>

#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/telemetry/rate_feed_ring.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::core {

void SessionTelemetryRuntimeState::reset_rate_feed() {
  rate_feed_due_.clear();
  rate_feed_held_.clear();
  touchdown_update_last_ts_.reset();
  rate_feed_packet_sequence_.reset();
  rate_feed_offset_sec_.reset();
  rate_feed_touchdown_ = false;
}

void SessionTelemetryRuntimeState::sort_rate_feed(const TelemetrySample& sample, std::span<const RateFeedEntry> feed) {
  rate_feed_due_.clear();
  rate_feed_touchdown_ = false;
  rate_feed_polled_clock_ts_.reset();
  rate_feed_offset_sec_.reset();
  const std::int64_t own = sample.listener_packet_sequence.value_or(0);
  // Another source, or a listener that numbers from 1 again: what was held belongs to the
  // numbering before.
  if (sample.sim != rate_feed_sim_ || own < rate_feed_polled_sequence_) {
    rate_feed_held_.clear();
    rate_feed_cursor_ = 0;
    rate_feed_sim_ = sample.sim;
  }
  rate_feed_polled_sequence_ = own;
  const std::int64_t previous = rate_feed_cursor_;
  std::int64_t newest = own;
  std::vector<RateFeedEntry> held;
  const auto place = [&](const RateFeedEntry& entry) {
    if (entry.listener_packet_sequence == own) rate_feed_polled_clock_ts_ = entry.source_clock_ts;
    if (entry.listener_packet_sequence < own) {
      rate_feed_due_.push_back(entry);
    } else if (entry.listener_packet_sequence > own && held.size() < RateFeedRing::CAPACITY) {
      held.push_back(entry);
      newest = std::max(newest, entry.listener_packet_sequence);
    }
  };
  for (const RateFeedEntry& entry : rate_feed_held_) place(entry);
  const std::int64_t after = rate_feed_held_.empty() ? previous : rate_feed_held_.back().listener_packet_sequence;
  for (const RateFeedEntry& entry : feed) {
    if (entry.listener_packet_sequence > after) place(entry);
  }
  rate_feed_held_ = std::move(held);
  rate_feed_cursor_ = newest;
}

void SessionTelemetryRuntimeState::run_rate_feed(const TelemetrySample& sample) {
  rate_feed_offset_sec_.reset();
  if (!sample.source_ts || !std::isfinite(*sample.source_ts)) return;
  // The sample's offset from the source clock to the logical one places its entries: both
  // run at the same pace within the stretch the integrity decision accepted.
  const double offset = sample.ts - *sample.source_ts;
  rate_feed_offset_sec_ = offset;
  settle_touchdown_contact();
  if (rate_feed_due_.empty()) return;
  for (const RateFeedEntry& entry : rate_feed_due_) {
    // In time order: a datagram that repeats an instant adds nothing to it, unless the listener
    // timed it on its receive's pace and held it at the instant of the one before (read in a
    // burst behind a late one): it is a later datagram, its values and its clock reading
    // its own. So also at the polled sample's instant, which such a burst may end on.
    const double ts = entry.source_ts + offset;
    const bool carried = entry.source_clock_ts && entry.source_ts > *entry.source_clock_ts;
    if (ts > sample.ts || (ts == sample.ts && !carried) ||
        (touchdown_update_last_ts_ &&
         (ts < *touchdown_update_last_ts_ || (ts == *touchdown_update_last_ts_ && !carried))))
      continue;
    take_rate_feed_entry(sample, entry, ts);
  }
  rate_feed_due_.clear();
}

// The clock's first reading after `reading` (logical time) that this intake's feed brings: on
// the entries still due, the polled sample's own and those held for the next intake, whether
// or not they are taken. A clock reading only moves on, so the first one later than `reading`
// is the least of them.
std::optional<double> SessionTelemetryRuntimeState::rate_feed_reading_after(double reading) const {
  if (!rate_feed_offset_sec_) return std::nullopt;
  std::optional<double> out;
  const auto consider = [&](const std::optional<double>& clock) {
    if (!clock || !std::isfinite(*clock)) return;
    const double at = *clock + *rate_feed_offset_sec_;
    if (at > reading + 1e-6 && (!out || at < *out)) out = at;
  };
  for (const RateFeedEntry& entry : rate_feed_due_) consider(entry.source_clock_ts);
  consider(rate_feed_polled_clock_ts_);
  for (const RateFeedEntry& entry : rate_feed_held_) consider(entry.source_clock_ts);
  return out;
}

void SessionTelemetryRuntimeState::take_rate_feed_entry(const TelemetrySample& sample, const RateFeedEntry& entry,
                                                        double ts) {
  if (!rate_feed_sample_) rate_feed_sample_ = std::make_unique<TelemetrySample>(sample.sim, ts);
  TelemetrySample& s = *rate_feed_sample_;
  s.sim = sample.sim;
  s.ts = ts;
  s.logical_ts = ts;
  s.source_ts = entry.source_ts;
  s.received_monotonic = entry.received_monotonic;
  s.listener_packet_sequence = entry.listener_packet_sequence;
  s.vs_fpm = entry.vs_fpm;
  s.radio_alt_ft = entry.radio_alt_ft;
  s.alt_agl_ft = entry.alt_agl_ft;
  s.alt_msl_ft = entry.alt_msl_ft;
  s.on_ground = entry.on_ground;
  s.wow = entry.wow;
  s.vertical_g = entry.vertical_g;
  s.gs_kts = entry.gs_kts;
  s.ias_kts = entry.ias_kts;
  s.lat = entry.lat;
  s.lon = entry.lon;
  // The load's field authority is its source's, which the polled sample names.
  s.field_freshness = sample.field_freshness;
  s.aircraft_profile = sample.aircraft_profile;
  // While the entry is taken, whatever its detection throws; the polled sample's evidence is
  // not held past it (the listener writes a map nobody holds over again).
  rate_feed_packet_sequence_ = entry.listener_packet_sequence;
  rate_feed_touchdown_velocity_fps_ = entry.touchdown_normal_velocity_fps;
  rate_feed_entry_clock_ts_ = entry.source_clock_ts;
  struct Taken {
    std::optional<std::int64_t>& sequence;
    std::optional<double>& velocity;
    std::optional<double>& clock;
    Evidence& freshness;
    ~Taken() {
      sequence.reset();
      velocity.reset();
      clock.reset();
      freshness.reset();
    }
  } taken{rate_feed_packet_sequence_, rate_feed_touchdown_velocity_fps_, rate_feed_entry_clock_ts_, s.field_freshness};
  update_touchdown(s, nullptr);
  touchdown_update_last_ts_ = ts;
  if (touchdown_.touchdown_transition_detected) rate_feed_touchdown_ = true;
}

void SessionTelemetryRuntimeState::complete_rate_feed_touchdown(const TelemetrySample& sample) {
  if (!touchdown_.touchdown_detected) return;
  // The touchdown of this intake, whichever of its samples it was taken on.
  touchdown_.touchdown_transition_detected = true;
  // What an entry does not carry comes from the sample that brought it.
  if (!touchdown_.touchdown_lat && sample.lat) touchdown_.touchdown_lat = safe_score_number(Json(*sample.lat));
  if (!touchdown_.touchdown_lon && sample.lon) touchdown_.touchdown_lon = safe_score_number(Json(*sample.lon));
  if (!touchdown_.msfs_contact_delivery && sample.sim == "msfs" && sample.msfs_definition_delivery) {
    Json delivery = *sample.msfs_definition_delivery;
    if (delivery.is_object()) delivery["logical_ts"] = to_json_value(sample.logical_ts);
    touchdown_.msfs_contact_delivery = std::move(delivery);
  }
}

}  // namespace flyvane_v2::core
