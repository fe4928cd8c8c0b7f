// The bounded in-memory history of track-plausibility verdicts: one entry per sample that
// reached the integrity gates, accepted or not, for the diagnostics snapshot only.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::core {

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
  // The entries as mappings, oldest first.
  [[nodiscard]] std::vector<Json> entries() const;
  // The entries as one JSON list, oldest first (the diagnostics snapshot's copy).
  [[nodiscard]] Json to_json() const;

 private:
  // An entry's values as recorded; its mapping is written only when the history is read,
  // which the diagnostics snapshot does and the per-sample road never does.
  struct Entry {
    iso_time::SystemTime wall{};
    double simulator_ts = 0.0;
    std::optional<double> simulator_delta_sec;
    std::optional<double> sim_rate;
    std::optional<double> lat;
    std::optional<double> lon;
    bool selected = false;
    std::string rejection_reason;
    std::optional<double> implied_simulator_speed_kts;
    bool teleport_or_rebase_rejected = false;
  };
  [[nodiscard]] static Json entry_json(const Entry& entry);

  iso_time::WallClock wall_clock_;
  std::deque<Entry> entries_;
};

}  // namespace flyvane_v2::core
