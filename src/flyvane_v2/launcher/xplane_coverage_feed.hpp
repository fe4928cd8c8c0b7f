// X-Plane diagnostic views kept fed while X-Plane is polled: every new packet goes to the
// per-aircraft sensor coverage trackers with the profile decision, the profile application
// state and the listener's per-field observation times; every poll walks the Sensor Debug
// signals with one packet time label. Observational: a failing tracker is contained and
// the next one is still fed.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/observational_guard.hpp"
#include "flyvane_v2/core/coverage/coverage_packet_arguments.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
class FelisTu154SensorCoverageTracker;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// The aircraft profile decision of the detection tracker.
struct AircraftProfileDecision {
  std::string configured_profile;
  std::string detected_profile;
  std::string effective_profile;
  bool session_locked = false;
};

struct XPlaneCoverageInputs {
  const Json* payload = nullptr;  // null: none
  const core::TelemetrySample* sample = nullptr;
  const Json* diagnostics = nullptr;
  const AircraftProfileDecision* decision = nullptr;
  const Json* profile_application = nullptr;     // the application tracker's summary
  const Json* source_observed_epochs = nullptr;  // field key -> last observed epoch
  std::optional<std::int64_t> identity_generation;
  std::optional<std::int64_t> profile_generation;
};

// One X-Plane per-aircraft sensor coverage tracker; the diagnostics read it back.
class XPlaneCoverageTracker {
 public:
  virtual ~XPlaneCoverageTracker() = default;
  virtual void record_packet(const XPlaneCoverageInputs& inputs) = 0;
  virtual void clear() = 0;
  [[nodiscard]] virtual Json summary() const = 0;
  [[nodiscard]] virtual Json transitions() const = 0;
};

// The arguments of one X-Plane packet: the decision's profiles and session lock (all absent
// without a decision), the application summary, the source epochs and both generations. The
// packet epoch and an override are not part of this seam and stay absent. The result points
// where `inputs` points.
[[nodiscard]] core::CoveragePacketArguments coverage_packet_arguments(const XPlaneCoverageInputs& inputs);

// A coverage member of the framework behind the X-Plane seam.
class XPlaneCoverageMemberFeed final : public XPlaneCoverageTracker {
 public:
  explicit XPlaneCoverageMemberFeed(std::shared_ptr<core::SensorCoverageMember> member);  // not null

  // The member's snapshot is not read back: it is read through summary().
  void record_packet(const XPlaneCoverageInputs& inputs) override;
  void clear() override;
  [[nodiscard]] Json summary() const override;
  [[nodiscard]] Json transitions() const override;

 private:
  std::shared_ptr<core::SensorCoverageMember> member_;
};

// The Felis Tu-154 tracker, which keeps its own document shapes, behind the same seam. It
// borrows the tracker, which must outlive it.
class FelisTu154CoverageFeed final : public XPlaneCoverageTracker {
 public:
  explicit FelisTu154CoverageFeed(core::FelisTu154SensorCoverageTracker& tracker) : tracker_(tracker) {}

  void record_packet(const XPlaneCoverageInputs& inputs) override;
  void clear() override;
  [[nodiscard]] Json summary() const override;
  [[nodiscard]] Json transitions() const override;  // every record the tracker holds

 private:
  core::FelisTu154SensorCoverageTracker& tracker_;
};

// Field key -> "last_observed_epoch" (a float) of the payload's "_field_freshness", in its
// order; entries that are no mapping or carry no epoch are left out (an epoch of 0 stays).
[[nodiscard]] Json source_observed_epochs(const Json* payload);

// Feeds `trackers` in their order (null entries skipped). Nothing without a decision or
// without an application summary.
void record_xplane_sensor_coverage(ObservationalGuard& guard, const std::optional<AircraftProfileDecision>& decision,
                                   const Json* application_summary, std::span<XPlaneCoverageTracker* const> trackers,
                                   const Json* payload, const core::TelemetrySample* sample, const Json* diagnostics);

inline constexpr std::array<std::string_view, 7> DEBUG_SIGNAL_KEYS{"beacon",    "taxi_light", "landing_lights", "strobe",
                                                                   "seatbelts", "no_smoking", "transponder"};

// "-" for an absent or empty time, else the time with every "+00:00" as "Z".
[[nodiscard]] std::string normalize_utc_label(const std::optional<std::string>& time_text);

// One call per Sensor Debug signal, in table order, with the value the page normalises
// and the packet time label worked out once.
void track_xplane_debug_signal_changes(
    const std::optional<std::string>& last_packet_ts_utc, const core::TelemetrySample* sample,
    const std::function<std::string(std::string_view signal_key, const core::TelemetrySample* sample)>& normalized_value,
    const std::function<void(std::string_view signal_key, const std::string& value, const std::string& last_packet_utc)>&
        track_change);

}  // namespace flyvane_v2::launcher
