// The bounded in-memory history of track-plausibility verdicts: one entry per sample that
// reached the integrity gates, accepted or not, for the diagnostics snapshot only.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::launcher {

class TrackPlausibilityHistory {
 public:
  static constexpr std::size_t MAX_ENTRIES = 1800;

  explicit TrackPlausibilityHistory(iso_time::WallClock wall_clock = {});
  ~TrackPlausibilityHistory();
  TrackPlausibilityHistory(TrackPlausibilityHistory&&) noexcept;
  TrackPlausibilityHistory& operator=(TrackPlausibilityHistory&&) noexcept;

  // Appends the entry of `sample` against the runtime's previously accepted sample (null:
  // none); `accepted` is the integrity decision's track verdict, `reason` its reason.
  void record(const core::TelemetrySample& sample, const core::TelemetrySample* previous_sample, bool accepted,
              std::optional<std::string_view> reason);
  // A new flight begins with an empty history.
  void reset();

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] const std::deque<Json>& entries() const { return entries_; }
  // The entries as one JSON list, oldest first (the diagnostics snapshot's copy).
  [[nodiscard]] Json to_json() const;

 private:
  iso_time::WallClock wall_clock_;
  std::deque<Json> entries_;
};

}  // namespace flyvane_v2::launcher
