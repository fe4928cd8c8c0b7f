/*
 * Keeps the latest track verdicts in a bounded queue and turns them into JSON on request.
 * Recording stores plain values and drops the oldest entry once the limit is passed; reading
 * builds new mappings from them. There is no lock here, so recording, reading and resetting must
 * not overlap.
 */
#include "flyvane_v2/core/flight/track_plausibility_history.hpp"

#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_checks.hpp"

namespace flyvane_v2::core {

TrackPlausibilityHistory::TrackPlausibilityHistory(iso_time::WallClock wall_clock)
    : wall_clock_(std::move(wall_clock)) {}
TrackPlausibilityHistory::~TrackPlausibilityHistory() = default;
TrackPlausibilityHistory::TrackPlausibilityHistory(TrackPlausibilityHistory&&) noexcept = default;
TrackPlausibilityHistory& TrackPlausibilityHistory::operator=(TrackPlausibilityHistory&&) noexcept = default;

void TrackPlausibilityHistory::record(const core::TelemetrySample& sample, const core::TelemetrySample* previous_sample,
                                      bool accepted, std::optional<std::string_view> reason) {
  // The assessment supplies the implied speed and a fallback reason; it does not alter the
  // caller's verdict.
  core::TelemetrySamplePlausibility assessment = core::assess_telemetry_sample_plausibility(sample, previous_sample);
  const std::string_view given_reason = reason.value_or(std::string_view{});
  Entry entry;
  entry.wall = wall_clock_ ? wall_clock_() : iso_time::now_utc();
  entry.simulator_ts = sample.ts;
  // Stays unset without a previous sample; going from 100.0 to 102.5 gives 2.5, and a clock that
  // ran backwards gives a negative value.
  if (previous_sample != nullptr) entry.simulator_delta_sec = sample.ts - previous_sample->ts;
  entry.sim_rate = sample.sim_rate;
  entry.lat = sample.lat;
  entry.lon = sample.lon;
  entry.selected = accepted;
  // A missing and an empty reason are treated alike: both take the assessment's.
  entry.rejection_reason = !given_reason.empty() ? std::string(given_reason) : std::move(assessment.reason);
  entry.implied_simulator_speed_kts = assessment.implied_speed_kts;
  // Looks at the caller's reason only, so a fallback reason from the assessment never sets this
  // flag.
  entry.teleport_or_rebase_rejected = given_reason == "position_jump_without_time" || given_reason == "position_teleport";
  // The 1801st entry pushes out the first.
  entries_.push_back(std::move(entry));
  while (entries_.size() > MAX_ENTRIES) entries_.pop_front();
}

void TrackPlausibilityHistory::reset() { entries_.clear(); }

Json TrackPlausibilityHistory::entry_json(const Entry& entry) {
  Json out = Json::object();
  out["wall_utc"] = iso_time::iso_z(entry.wall);
  out["simulator_ts"] = entry.simulator_ts;
  out["simulator_delta_sec"] = to_json_value(entry.simulator_delta_sec);
  out["sim_rate"] = to_json_value(entry.sim_rate);
  out["lat"] = to_json_value(entry.lat);
  out["lon"] = to_json_value(entry.lon);
  out["selected"] = entry.selected;
  out["rejection_reason"] = entry.rejection_reason;
  out["implied_simulator_speed_kts"] = to_json_value(entry.implied_simulator_speed_kts);
  // Here "accepted" means only that the flag is unset; a sample rejected for another reason reads
  // "accepted" too, with "selected" false.
  out["teleport_or_rebase"] = entry.teleport_or_rebase_rejected ? "rejected" : "accepted";
  return out;
}

std::vector<Json> TrackPlausibilityHistory::entries() const {
  std::vector<Json> out;
  out.reserve(entries_.size());
  for (const Entry& entry : entries_) out.push_back(entry_json(entry));
  return out;
}

Json TrackPlausibilityHistory::to_json() const {
  Json out = Json::array();
  for (const Entry& entry : entries_) out.push_back(entry_json(entry));
  return out;
}

}  // namespace flyvane_v2::core
