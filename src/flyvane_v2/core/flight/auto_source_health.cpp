/*
 * Folds listener probes into a per-source record, grades that record by age, and picks which of
 * two sources to follow. A probe changes the packet and sample fields only when it brings a new
 * packet, but it is graded either way, so a silent source sinks as its ages grow. Packet arrival
 * and usable samples are timed separately, which lets traffic without usable data hold off "dead"
 * but not earn "healthy". The selection reads the stored grades and computes none, so both records
 * should be graded shortly before it runs.
 */
#include "flyvane_v2/core/flight/auto_source_health.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {

constexpr double RATE_MIN_DELTA_SEC = 0.05;
constexpr double RATE_MAX_WALL_GAP_SEC = 10.0;
constexpr double RATE_TARGET_MAX = 8.0;
constexpr double ACCELERATION_RATE = 1.15;
constexpr std::int64_t ACCELERATION_REPEATS = 2;
constexpr double ACCELERATION_WIDENING = 1.75;
constexpr std::size_t SIGNATURE_HEX_CHARS = 40;

bool is_followable_health(std::string_view health) { return health == "healthy" || health == "degraded"; }

}  // namespace

std::string source_probe_signature(const core::TelemetrySample& sample) {
  // The members in sorted key order, as a sorted dump writes them.
  Json fields = Json::object();
  fields["agl"] = to_json_value(sample.alt_agl_ft);
  fields["alt"] = to_json_value(sample.altitude_ft);
  fields["gs"] = to_json_value(sample.gs_kts);
  fields["ias"] = to_json_value(sample.ias_kts);
  fields["lat"] = to_json_value(sample.lat);
  fields["lon"] = to_json_value(sample.lon);
  fields["onground"] = to_json_value(sample.on_ground);
  fields["sim"] = sample.sim;
  // With ts in the text, a parked aircraft whose timestamp still advances does not count as a
  // repeat.
  fields["ts"] = sample.ts;
  // Only ever compared with the previous signature of the same source, so any digest of
  // the text serves; the one the codebase has is SHA-256, cut to the record's 40 digits.
  return core::sha256_hex(pyjson::dumps(fields)).substr(0, SIGNATURE_HEX_CHARS);
}

bool source_sample_is_usable(std::string_view source_key, const core::TelemetrySample* sample, const Json* payload) {
  if (sample == nullptr || payload == nullptr || !payload->is_object()) return false;
  // Only the sample's side is trimmed and lower-cased, so source_key must already be in that form:
  // " MSFS " matches "msfs" but not "MSFS".
  if (text::to_lower(text::strip(sample->sim)) != source_key) return false;
  // Presence counts, not value: a speed of 0 or an on_ground of false is one field each.
  const int present = int(sample->lat.has_value()) + int(sample->lon.has_value()) +
                      int(sample->altitude_ft.has_value()) + int(sample->alt_agl_ft.has_value()) +
                      int(sample->radio_alt_ft.has_value()) + int(sample->ias_kts.has_value()) +
                      int(sample->gs_kts.has_value()) + int(sample->vs_fpm.has_value()) +
                      int(sample->on_ground.has_value()) + int(sample->wow.has_value());
  return present >= 3;
}

void observe_auto_source_probe(AutoSimSourceState& state, double now, const AutoSourceObservation& seen) {
  if (seen.has_new_packet) {
    state.last_seen_packet_count = seen.has_status ? seen.packet_count : 0;
    // Moves for any new packet, usable or not; last_valid_mono below moves only for usable ones.
    state.last_packet_mono = now;
    if (source_sample_is_usable(state.source_key, seen.sample, seen.payload)) {
      const double sample_ts = seen.sample->ts;
      if (state.last_sample_ts && state.last_sample_wall_mono) {
        const double sim_delta = sample_ts - *state.last_sample_ts;
        const double wall_delta = now - *state.last_sample_wall_mono;
        // A paused or rewound simulator gives a delta of zero or less and leaves the estimate
        // alone, as do samples too close together or more than 10 s apart.
        if (sim_delta > RATE_MIN_DELTA_SEC && wall_delta > RATE_MIN_DELTA_SEC && wall_delta <= RATE_MAX_WALL_GAP_SEC) {
          // Smoothed a quarter at a time: 4 s of simulator time in 2 s of wall time gives a target
          // of 2.0 and lifts the estimate from 1.0 to 1.25. Two samples at normal rate then bring
          // it to 1.1875 and about 1.141, back under the acceleration threshold. The floor of 1.0
          // makes slow motion count as normal rate.
          const double target = std::clamp(sim_delta / wall_delta, 1.0, RATE_TARGET_MAX);
          state.sim_rate_estimate = state.sim_rate_estimate * 0.75 + target * 0.25;
        }
      }
      std::string signature = source_probe_signature(*seen.sample);
      if (signature == state.last_signature) {
        // A repeat still refreshes the valid time below; the streak only feeds the wider limits in
        // grade_auto_source.
        ++state.repeat_streak;
      } else {
        state.repeat_streak = 0;
        state.last_signature = std::move(signature);
      }
      state.last_valid_mono = now;
      // Stored after the deltas above were taken, which need the previous sample's pair.
      state.last_sample_ts = sample_ts;
      state.last_sample_wall_mono = now;
      state.stable_valid_packets = std::min(state.stable_valid_packets + 1, AUTO_STABLE_VALID_PACKETS_CAP);
    }
  }
  // Runs without a new packet too, so ages keep counting; a probe without status is graded as not
  // running.
  grade_auto_source(state, now, seen.has_status && seen.running, seen.packet_age_mono_sec);
}

void grade_auto_source(AutoSimSourceState& state, double now, bool running, std::optional<double> packet_age_mono_sec) {
  const auto set = [&state](std::string_view health, std::string_view reason) {
    state.health_state = health;
    state.health_reason = reason;
  };
  if (!running) return set("dead", "listener_stopped");
  // An age that was never measured is infinite and so fails each limit below without a separate
  // test.
  constexpr double never = std::numeric_limits<double>::infinity();
  const double valid_age = state.last_valid_mono ? std::max(0.0, now - *state.last_valid_mono) : never;
  double packet_age = never;
  if (packet_age_mono_sec) {
    // The listener's own measurement wins over the time this record noted.
    packet_age = *packet_age_mono_sec;
  } else if (state.last_packet_mono) {
    packet_age = std::max(0.0, now - *state.last_packet_mono);
  }
  const bool accelerated = state.sim_rate_estimate > ACCELERATION_RATE || state.repeat_streak >= ACCELERATION_REPEATS;
  // Acceleration stretches the limits from 8, 16 and 25 s to 14, 28 and 43.75 s. The healthy limit
  // is not stretched.
  const double factor = accelerated ? ACCELERATION_WIDENING : 1.0;
  const double degraded_limit = AUTO_DEGRADED_MAX_AGE_SEC * factor;
  const double suspect_limit = AUTO_SUSPECT_MAX_AGE_SEC * factor;
  const double dead_limit = AUTO_DEAD_MAX_AGE_SEC * factor;
  if (valid_age <= AUTO_HEALTHY_MAX_AGE_SEC) return set("healthy", "fresh_valid_packets");
  // The tests run from best to worst and the first match wins. Recent packets alone are not enough
  // here: at least one usable sample must have been seen.
  if (packet_age <= degraded_limit && state.last_valid_mono) {
    return set("degraded", accelerated ? "acceleration_or_sparse_updates" : "sparse_updates");
  }
  if (valid_age <= suspect_limit || packet_age <= suspect_limit) return set("suspect", "awaiting_stronger_liveness");
  // Same grade as above, different reason: with both ages at 20 s a source is in this window at
  // normal rate, but still within the stretched 28 s limit when accelerated.
  if (valid_age <= dead_limit || packet_age <= dead_limit) return set("suspect", "grace_window_before_dead");
  set("dead", "sustained_missing_valid_packets");
}

bool auto_source_is_stable_candidate(const AutoSimSourceState& state) {
  return state.stable_valid_packets >= AUTO_STABLE_VALID_PACKETS && is_followable_health(state.health_state);
}

std::optional<std::string> best_auto_source_candidate(const AutoSimSourceState& msfs, const AutoSimSourceState& xplane) {
  const AutoSimSourceState* best = nullptr;
  std::pair<int, double> best_rank{};
  // Pairs compare health first, then time: healthy at 98.0 beats degraded at 100.0. The strict
  // comparison keeps the earlier entry on a tie, so the order of this list decides it.
  for (const AutoSimSourceState* state : {&msfs, &xplane}) {
    if (!auto_source_is_stable_candidate(*state)) continue;
    const std::pair<int, double> rank{state->health_state == "healthy" ? 1 : 0, state->last_valid_mono.value_or(0.0)};
    if (best == nullptr || rank > best_rank) {
      best = state;
      best_rank = rank;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->source_key;
}

}  // namespace flyvane_v2::core
