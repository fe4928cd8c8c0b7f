/*
 * Turns each recorded telemetry sample into a JSON entry and keeps the newest ones in a deque.
 * record() assesses the sample again for its implied speed and a fallback reason, but the verdict
 * itself comes from the caller.
 */
#include "flyvane_v2/launcher/track_plausibility_history.hpp"

#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_checks.hpp"

namespace flyvane_v2::launcher {

TrackPlausibilityHistory::TrackPlausibilityHistory(iso_time::WallClock wall_clock)
    : wall_clock_(std::move(wall_clock)) {}
// Defaulted here because the header sees Json only through json_fwd.hpp, and destroying or moving
// the deque needs the complete type.
TrackPlausibilityHistory::~TrackPlausibilityHistory() = default;
TrackPlausibilityHistory::TrackPlausibilityHistory(TrackPlausibilityHistory&&) noexcept = default;
TrackPlausibilityHistory& TrackPlausibilityHistory::operator=(TrackPlausibilityHistory&&) noexcept = default;

void TrackPlausibilityHistory::record(const core::TelemetrySample& sample, const core::TelemetrySample* previous_sample,
                                      bool accepted, std::optional<std::string_view> reason) {
  const core::TelemetrySamplePlausibility assessment =
      core::assess_telemetry_sample_plausibility(sample, previous_sample);
  const std::string_view given_reason = reason.value_or(std::string_view{});
  Json entry = Json::object();
  // The default constructor argument leaves the clock empty; the real UTC time is used then.
  entry["wall_utc"] = iso_time::iso_z(wall_clock_ ? wall_clock_() : iso_time::now_utc());
  entry["simulator_ts"] = sample.ts;
  // Null without a previous sample, negative when simulator time went back: 12.0 after 15.0 gives
  // -3.0.
  entry["simulator_delta_sec"] = previous_sample != nullptr ? Json(sample.ts - previous_sample->ts) : Json();
  entry["sim_rate"] = to_json_value(sample.sim_rate);
  entry["lat"] = to_json_value(sample.lat);
  entry["lon"] = to_json_value(sample.lon);
  entry["selected"] = accepted;
  entry["rejection_reason"] = !given_reason.empty() ? std::string(given_reason) : assessment.reason;
  entry["implied_simulator_speed_kts"] = to_json_value(assessment.implied_speed_kts);
  // Decided by the caller's reason alone, so a sample refused for another reason still reads
  // "accepted" here.
  entry["teleport_or_rebase"] =
      given_reason == "position_jump_without_time" || given_reason == "position_teleport" ? "rejected" : "accepted";
  // Trimmed after the push: the 1801st entry drops the oldest.
  entries_.push_back(std::move(entry));
  while (entries_.size() > MAX_ENTRIES) entries_.pop_front();
}

void TrackPlausibilityHistory::reset() { entries_.clear(); }

Json TrackPlausibilityHistory::to_json() const {
  Json out = Json::array();
  for (const Json& entry : entries_) out.push_back(entry);
  return out;
}

}  // namespace flyvane_v2::launcher
