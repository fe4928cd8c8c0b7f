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
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/flight/observational_guard.hpp"
#include "flyvane_v2/core/coverage/coverage_packet_arguments.hpp"
#include "flyvane_v2/core/coverage/xplane_gated_sensor_coverage.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
class FieldFreshnessMap;
class XPlanePublishedPayload;
class XPlaneTraceCarry;
class FelisTu154SensorCoverageTracker;
class TolissSensorCoverageTracker;
class TolissA339SensorCoverageTracker;
class C750SensorCoverageTracker;
class ZiboSensorCoverageTracker;
class Ff777SensorCoverageTracker;
class Felis742SensorCoverageTracker;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

// The aircraft profile decision of the detection tracker.
struct AircraftProfileDecision {
  std::string configured_profile;
  std::string detected_profile;
  std::string effective_profile;
  bool session_locked = false;
};

struct XPlaneCoverageInputs {
  const Json* payload = nullptr;  // null: none; with typed_freshness, the published body
  const core::TelemetrySample* sample = nullptr;
  const Json* diagnostics = nullptr;
  const AircraftProfileDecision* decision = nullptr;
  const Json* profile_application = nullptr;     // the application tracker's summary
  const Json* source_observed_epochs = nullptr;  // field key -> last observed epoch
  std::optional<std::int64_t> identity_generation;
  std::optional<std::int64_t> profile_generation;
  // An X-Plane payload published with its freshness typed and not yet written as JSON: read
  // as CoveragePacketArguments says (its epochs from the map, its JSON and trace on demand).
  const core::FieldFreshnessMap* typed_freshness = nullptr;
  std::function<std::shared_ptr<const core::FieldFreshnessMap>()> shared_typed_freshness{};
  std::function<const Json&()> whole_payload{};
  std::function<const Json&()> xplane_trace{};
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
// without an application summary. `published`, when given, is the listener's payload that
// `payload` is the JSON of (then `payload` may be null): while its JSON is unwritten the
// trackers read its body and typed freshness map, and the JSON is written only for a
// tracker that reads the payload whole. `trace_carry`, when given, answers a tracker's read of
// the published payload's detection trace, carried from packet to packet of the same reading.
void record_xplane_sensor_coverage(ObservationalGuard& guard, const std::optional<AircraftProfileDecision>& decision,
                                   const Json* application_summary, std::span<XPlaneCoverageTracker* const> trackers,
                                   const Json* payload, const core::TelemetrySample* sample, const Json* diagnostics,
                                   const core::XPlanePublishedPayload* published = nullptr,
                                   core::XPlaneTraceCarry* trace_carry = nullptr);

// The window's X-Plane coverage trackers, fed in this order: ToLiss A32x, ToLiss A330-900,
// C750, Zibo 737, FlightFactor 777, Felis 747 (the six members, owned here) and the Felis
// Tu-154 (borrowed; it must outlive the set). Tk thread.
class XPlaneSensorCoverageSet {
 public:
  // Each member's detection: in the window, the X-Plane recognitions (the ToLiss A32x,
  // ToLiss A330-900 and C750 records' mapping forms, the decision trace for the others).
  struct Detections {
    core::CoverageDetection toliss;
    core::CoverageDetection toliss_a339;
    core::CoverageDetection c750;
    core::CoverageDetection zibo;
    core::CoverageDetection ff777;
    core::CoverageDetection felis742;
  };

  XPlaneSensorCoverageSet(Detections detections, core::FelisTu154SensorCoverageTracker* tu154);
  ~XPlaneSensorCoverageSet();
  XPlaneSensorCoverageSet(const XPlaneSensorCoverageSet&) = delete;
  XPlaneSensorCoverageSet& operator=(const XPlaneSensorCoverageSet&) = delete;

  // One packet to every tracker (record_xplane_sensor_coverage).
  void record(ObservationalGuard& guard, const std::optional<AircraftProfileDecision>& decision,
              const Json* application_summary, const Json* payload, const core::TelemetrySample* sample,
              const Json* diagnostics, const core::XPlanePublishedPayload* published = nullptr);

  [[nodiscard]] const core::TolissSensorCoverageTracker& toliss() const noexcept { return *toliss_; }
  [[nodiscard]] const core::TolissA339SensorCoverageTracker& toliss_a339() const noexcept { return *toliss_a339_; }
  [[nodiscard]] const core::C750SensorCoverageTracker& c750() const noexcept { return *c750_; }
  [[nodiscard]] const core::ZiboSensorCoverageTracker& zibo() const noexcept { return *zibo_; }
  [[nodiscard]] const core::Ff777SensorCoverageTracker& ff777() const noexcept { return *ff777_; }
  [[nodiscard]] const core::Felis742SensorCoverageTracker& felis742() const noexcept { return *felis742_; }

  // For the diagnostics snapshot: "<member>_sensor_coverage" (summary) and
  // "<member>_sensor_transitions" for the six members, in feeding order.
  [[nodiscard]] Json diagnostics() const;

 private:
  std::shared_ptr<core::TolissSensorCoverageTracker> toliss_;
  std::shared_ptr<core::TolissA339SensorCoverageTracker> toliss_a339_;
  std::shared_ptr<core::C750SensorCoverageTracker> c750_;
  std::shared_ptr<core::ZiboSensorCoverageTracker> zibo_;
  std::shared_ptr<core::Ff777SensorCoverageTracker> ff777_;
  std::shared_ptr<core::Felis742SensorCoverageTracker> felis742_;
  std::vector<std::unique_ptr<XPlaneCoverageTracker>> feeds_;  // feeding order
  std::vector<XPlaneCoverageTracker*> order_;
  std::unique_ptr<core::XPlaneTraceCarry> trace_carry_;  // the Zibo member's trace, packet to packet
};

// The Sensor Debug signal keys in table order, taken from the signal table itself.
inline constexpr auto DEBUG_SIGNAL_KEYS = [] {
  std::array<std::string_view, CockpitLauncherConstants::FENIX_DEBUG_SIGNALS.size()> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = CockpitLauncherConstants::FENIX_DEBUG_SIGNALS[i].key;
  return keys;
}();

// "-" for an absent or empty time, else the time with every "+00:00" as "Z".
[[nodiscard]] std::string normalize_utc_label(const std::optional<std::string>& time_text);

// One call per Sensor Debug signal, in table order, with the value the page normalises
// and the packet time label worked out once.
void track_xplane_debug_signal_changes(
    const std::optional<std::string>& last_packet_ts_utc, const core::TelemetrySample* sample,
    const std::function<std::string(std::string_view signal_key, const core::TelemetrySample* sample)>& normalized_value,
    const std::function<void(std::string_view signal_key, const std::string& value, const std::string& last_packet_utc)>&
        track_change);

}  // namespace flyvane_v2::core
