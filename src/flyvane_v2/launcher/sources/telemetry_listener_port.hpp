// What the sources need of a UDP telemetry listener, and the poll's one read of each; the
// real listeners are adapted to it beside it (udp_telemetry_listeners.hpp).
// Kept apart from the window header: the listener headers and the settings header both
// name the MSFS UDP defaults, so no source includes both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/flight/listener_payload.hpp"
#include "flyvane_v2/core/flight/listener_status_view.hpp"
#include "flyvane_v2/core/telemetry/rate_feed.hpp"
#include "flyvane_v2/launcher/sources/msfs_aircraft_profile_context.hpp"

namespace flyvane_v2::core {
enum class MSFSCoverageAircraft : std::uint8_t;
class MSFSSensorAuditObserver;
class NavFmaProbePort;
class XPlaneSensorAuditObserver;
struct LandingSensorRow;
struct MSFSFreshnessQualification;
struct TelemetrySample;
namespace xplane_listener {
struct XPlaneSubscriptionPlan;
}  // namespace xplane_listener
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {


// One read of a listener: its status with the sample, payload and diagnostics of the one
// datagram it published last (never of two), so whatever reads it pairs them right.
// Immutable; a poll reads each listener once and works on that read throughout.
struct ListenerSnapshot {
  core::ListenerStatusView status;
  std::shared_ptr<const core::TelemetrySample> sample;      // MSFS: only while it is fresh
  std::shared_ptr<const core::TelemetrySample> raw_sample;  // the last published, whatever its age
  core::ListenerPayload payload;
  std::shared_ptr<const Json> diagnostics;  // the adapter's switch diagnostics
  // MSFS: the freshness qualification of `raw_sample`, from the same read.
  std::shared_ptr<const core::MSFSFreshnessQualification> qualification;
};

// What a listener offers beyond the port, each an interface of its own. A listener fills
// in the ones it implements when it is built and they hold for its life, so a caller asks
// once and holds the answer; absent is null. Every pointer points into the listener itself.
class ListenerCoverage;
class ListenerBeaconDiagnostics;
class ListenerRunwayControl;
class ListenerSensorAudit;
class ListenerLandingSamples;
class ListenerRateFeed;
class ListenerSubscriptionPlan;
class ListenerDiagnosticReads;
struct ListenerCapabilities {
  ListenerCoverage* coverage = nullptr;                     // MSFS
  ListenerBeaconDiagnostics* beacon_diagnostics = nullptr;  // MSFS
  ListenerRunwayControl* runway_control = nullptr;          // MSFS
  ListenerSensorAudit* sensor_audit = nullptr;              // both
  ListenerLandingSamples* landing_samples = nullptr;        // X-Plane
  ListenerRateFeed* rate_feed = nullptr;                    // MSFS
  ListenerSubscriptionPlan* subscription_plan = nullptr;    // X-Plane
  ListenerDiagnosticReads* diagnostic_reads = nullptr;      // both
};

// The probe surface of a UDP telemetry listener. Reads are safe from the Tk thread while
// the receive thread publishes.
class TelemetryListenerPort {
 public:
  virtual ~TelemetryListenerPort() = default;
  // Binds and starts receiving; the socket error when the port is taken.
  [[nodiscard]] virtual Result<bool> start() = 0;
  // True when it was running. Waits at most `join_timeout_sec` for the receive thread.
  virtual bool stop(double join_timeout_sec) = 0;
  [[nodiscard]] virtual bool running() const = 0;
  // Everything the listener shows, in one read.
  [[nodiscard]] virtual std::shared_ptr<const ListenerSnapshot> snapshot() const = 0;
  [[nodiscard]] core::ListenerStatusView status() const { return snapshot()->status; }
  // Queued log lines, oldest first, at most the listener's batch.
  [[nodiscard]] virtual std::vector<std::string> drain_logs() = 0;
  [[nodiscard]] const ListenerCapabilities& capabilities() const { return capabilities_; }

 protected:
  // Filled in by the implementation's constructor.
  ListenerCapabilities capabilities_;
};

// The add-ons' sensor coverage the listener keeps. Any thread.
class ListenerCoverage {
 public:
  virtual ~ListenerCoverage() = default;
  // The add-on's coverage snapshot and its material sensor changes.
  [[nodiscard]] virtual Json sensor_coverage_summary(core::MSFSCoverageAircraft aircraft) const = 0;
  [[nodiscard]] virtual Json sensor_transitions(core::MSFSCoverageAircraft aircraft) const = 0;
  // The coverage archived at the last aircraft identity change.
  [[nodiscard]] virtual Json previous_profile_coverage_artifacts() const = 0;
};

// The connector ownership and beacon diagnostics the detection reads, and the aircraft
// profile context it mirrors in (the window's thread); the flight phase its diagnostics are
// stamped with; the launch id the sender arbiter favours (any thread).
class ListenerBeaconDiagnostics : public MsfsAircraftProfileContext {
 public:
  virtual void set_diagnostic_context(std::optional<std::string_view> current_phase) = 0;
  // The launch id the packets of the connector this client launched carry; absent withdraws it.
  virtual void set_expected_managed_launch_id(const std::optional<std::string>& managed_launch_id) = 0;
};

// A connector that answers runway geometry requests. Any thread.
class ListenerRunwayControl {
 public:
  virtual ~ListenerRunwayControl() = default;
  [[nodiscard]] virtual core::RunwayControlAnswer request_runway_geometry(std::string_view request_uuid,
                                                                          std::string_view arrival_icao,
                                                                          std::string_view capture_stage) const = 0;
};

// A NAV/FMA evidence recorder as the listeners feed it: a listener takes the feed of its own
// simulator, which is null when the recorder takes none from it.
class SensorAuditFeeds {
 public:
  virtual ~SensorAuditFeeds() = default;
  [[nodiscard]] virtual std::shared_ptr<core::MSFSSensorAuditObserver> msfs_feed() = 0;
  [[nodiscard]] virtual std::shared_ptr<core::XPlaneSensorAuditObserver> xplane_feed() = 0;
};

// A NAV/FMA evidence recorder fed on the listener's receive thread.
class ListenerSensorAudit {
 public:
  virtual ~ListenerSensorAudit() = default;
  // Null detaches the previous recorder; a recorder given to a running listener is started.
  // The error when the listener could not plan the recorder's subscriptions.
  virtual std::optional<Error> set_sensor_audit(const std::shared_ptr<SensorAuditFeeds>& recorder) = 0;
};

// A ring of landing sensor samples.
class ListenerLandingSamples {
 public:
  virtual ~ListenerLandingSamples() = default;
  // The ring's rows numbered above `source_sequence` (below 0 counts as 0), oldest first,
  // read under the listener's own lock.
  [[nodiscard]] virtual std::vector<core::LandingSensorRow> landing_rows_since(std::int64_t source_sequence) const = 0;
};

// A ring of rate feed entries.
class ListenerRateFeed {
 public:
  virtual ~ListenerRateFeed() = default;
  // Those of the samples published after `listener_packet_sequence`, oldest first, read
  // under the ring's own lock.
  [[nodiscard]] virtual std::vector<core::RateFeedEntry> rate_feed_since(
      std::int64_t listener_packet_sequence) const = 0;
};

// The listener's installed subscription plan. Any thread.
class ListenerSubscriptionPlan {
 public:
  virtual ~ListenerSubscriptionPlan() = default;
  // One consistent copy; null before it planned.
  [[nodiscard]] virtual std::shared_ptr<const core::xplane_listener::XPlaneSubscriptionPlan> subscription_plan()
      const = 0;
};

// Read-only diagnostics values by the listener's own operation names (its whole status
// record, log queue, RREF load, sender inventory, field and slat evidence, beacon
// histories). Any thread: the listener guards its own state.
class ListenerDiagnosticReads {
 public:
  virtual ~ListenerDiagnosticReads() = default;
  // nullopt when this listener has no such operation.
  [[nodiscard]] virtual std::optional<Json> diagnostic_operation(std::string_view name) const = 0;
};

struct MsfsListenerConfig {
  std::string bind_host;
  std::int64_t port = 0;
  std::string profile_name;
  std::shared_ptr<core::MSFSSensorAuditObserver> sensor_audit{};  // the flight's active recorder
  // Tests: the clocks of the listener and its sender arbiter in seconds (monotonic; since the
  // Unix epoch). Unset: the system's.
  std::function<double()> monotonic_clock{};
  std::function<double()> wall_clock{};
};

struct XPlaneListenerConfig {
  std::string profile_name;
  std::int64_t profile_generation = 0;
  // The window keeps the listener's own host and port; tests choose theirs.
  std::optional<std::string> bind_host{};
  std::optional<std::int64_t> port{};
  std::shared_ptr<core::XPlaneSensorAuditObserver> sensor_audit{};  // the flight's active recorder
  std::shared_ptr<core::NavFmaProbePort> nav_fma_probe{};
  // Tests: the simulator's endpoint and the listener's clocks. Unset: the listener's own.
  std::optional<std::string> sim_host{};
  std::optional<std::int64_t> sim_port{};
  std::function<double()> monotonic_clock{};
  std::function<double()> wall_clock{};
};

// The snapshots the running poll has read, one per source: every read of a listener in the
// same poll answers from the one its probe took, so detection, rules, audit and the point of
// one tick all work on one datagram of each listener. Kept only while a poll is open, and
// forgotten for a listener that is started, stopped or replaced meanwhile. Tk thread.
class PollListenerSnapshots {
 public:
  // Open while it lives; an open inside another shares the outer one's snapshots.
  class Poll {
   public:
    explicit Poll(PollListenerSnapshots& owner) : owner_(owner) { ++owner_.open_; }
    ~Poll() {
      if (--owner_.open_ == 0) owner_.kept_.clear();
    }
    Poll(const Poll&) = delete;
    Poll& operator=(const Poll&) = delete;

   private:
    PollListenerSnapshots& owner_;
  };

  // The snapshot kept for `listener` under `source_key` in the open poll; null when none is.
  [[nodiscard]] std::shared_ptr<const ListenerSnapshot> find(
      std::string_view source_key, const std::shared_ptr<TelemetryListenerPort>& listener) const;
  // Kept until the poll ends; outside a poll nothing is kept.
  void keep(std::string_view source_key, const std::shared_ptr<TelemetryListenerPort>& listener,
            std::shared_ptr<const ListenerSnapshot> snapshot);
  void forget(std::string_view source_key);

 private:
  struct Kept {
    std::string source_key;
    std::shared_ptr<TelemetryListenerPort> listener;  // the one read: a replacement reads afresh
    std::shared_ptr<const ListenerSnapshot> snapshot;
  };
  int open_ = 0;
  std::vector<Kept> kept_;  // at most one per source
};

}  // namespace flyvane_v2::launcher
