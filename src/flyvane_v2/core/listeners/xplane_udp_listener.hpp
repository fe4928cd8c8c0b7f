// The X-Plane UDP listener: the background UDP source that subscribes X-Plane datarefs
// over RREF, renews them, accepts replies only from the simulator it asked, builds one
// payload per datagram with a freshness entry for every value, confirms aircraft changes
// before trusting a profile, and publishes one stamped sample per datagram.
//
// Threads. The window's thread constructs it, starts, stops, reconfigures, replaces the
// sensor audit and polls. One receive thread per run ("flyvane_v2_xplane_udp_listener")
// alone reads the socket, renews the subscription and decodes. The state of a run (socket,
// plan, clock anchor, observation cache, identity tracker, latest outputs) lives in one
// run context: a receive thread whose join timed out finds its run no longer current and
// publishes nothing into the next one. One lock guards the published outputs, the
// observation cache and every identity-tracker call; it is never held across a call into
// another part, a send or a receive. The landing ring has a lock of its own, taken inside
// the first or alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_published.hpp"

namespace flyvane_v2::core {

// One per dataref group ("CORE_MOTION", "ENGINE", ...).
struct XPlaneRrefFieldPolicy {
  std::string group;
  std::int64_t expected_subscription_hz = 0;
  double max_age_sec = 0.0;  // seconds
  std::string criticality;   // "critical", "lifecycle", "sop", "system", "approach", "diagnostic"

  [[nodiscard]] bool operator==(const XPlaneRrefFieldPolicy&) const = default;
};

// The listener's latest value of one RREF index.
struct XPlaneRrefFieldObservation {
  double value = 0.0;
  double observed_at_epoch = 0.0;   // wall-clock seconds
  double observed_monotonic = 0.0;  // monotonic seconds
  std::int64_t packet_sequence = 0;
  std::int64_t source_generation = 0;  // the subscription generation the value arrived in
  std::int64_t aircraft_identity_generation = 0;
  std::int64_t profile_generation = 0;
  bool profile_specific = false;  // the dataref belongs to the aircraft profile

  [[nodiscard]] bool operator==(const XPlaneRrefFieldObservation&) const = default;
};

// RREF index -> latest observation.
using XPlaneRrefFieldObservations = std::unordered_map<std::int64_t, XPlaneRrefFieldObservation>;

struct TelemetrySample;
struct LandingSensorRow;
class ProfileLoader;
class ListenerLogQueue;
struct ListenerLogQueueDiagnostics;
class XPlaneRrefLoadDiagnostics;
class XPlaneSensorAuditObserver;
struct SensorAuditSubscriptionView;
class NavFmaProbePort;
namespace xplane_listener {
struct XPlaneSubscriptionPlan;
struct Impl;
}  // namespace xplane_listener

}  // namespace flyvane_v2::core

namespace flyvane_v2::adapters {
class XPlaneTelemetryAdapter;
}  // namespace flyvane_v2::adapters

namespace flyvane_v2::core {

// What the window polls; the time keeps "+00:00".
struct XPlaneUdpListenerStatus {
  bool running = false;
  std::string bind_host;
  std::int64_t port = 0;
  std::int64_t packet_count = 0;
  std::optional<std::string> last_packet_ts_utc;
  std::optional<double> last_packet_age_sec;  // wall clock, never negative
  bool has_sample = false;
  std::string source_mode;
  std::string profile_name;
  std::string applied_overlay_profile;
  std::int64_t profile_generation = 0;
  std::optional<std::string> last_error;
  std::int64_t log_queue_max_items = 0;
  std::int64_t log_queue_current_size = 0;
  std::int64_t log_messages_dropped_total = 0;
  std::int64_t log_queue_high_water_mark = 0;
  // Field name -> value, in field order.
  [[nodiscard]] Json to_dict() const;
};

// What the receive thread publishes for one datagram, in one piece: a reader takes the
// pointer under the listener's lock and reads the rest without it, so the sample, payload,
// diagnostics and count it reads are always those of one datagram. Never changed once
// published; a run starts with an empty one.
struct XPlaneListenerSnapshot {
  std::shared_ptr<const TelemetrySample> sample;
  std::shared_ptr<const XPlanePublishedPayload> payload;
  std::shared_ptr<const Json> diagnostics;
  std::int64_t packet_count = 0;            // published in this run
  std::optional<double> last_packet_epoch;  // wall clock at publication
};

// One read of the listener: its last published datagram and the status built from it with
// the listener's state read in the same hold of its lock.
struct XPlaneListenerRead {
  std::shared_ptr<const XPlaneListenerSnapshot> published;  // never null
  XPlaneUdpListenerStatus status;
};

// The clocks of the decode path and the loop, replaceable as one facility (tests, the
// replay tool). Unset members use the system clocks.
struct XPlaneListenerClocks {
  std::function<double()> monotonic;     // seconds
  std::function<double()> wall;          // epoch seconds
  std::function<double()> performance;   // seconds, differences only
};

// The compact landing-sensor projection of one stamped sample; unset, the landing
// evidence module's. The listener adds "evidence_sequence".
using LandingSensorProjection =
    std::function<Json(const TelemetrySample& sample, const Json& raw_payload, std::string_view source_mode)>;

struct XPlaneUdpListenerOptions {
  // Any JSON value; unusable ones fall back to the defaults. Ports accept integer text.
  std::optional<Json> bind_host;
  std::optional<Json> port;
  std::optional<Json> sim_host;
  std::optional<Json> sim_port;
  std::optional<std::string> profile_name;
  std::shared_ptr<adapters::XPlaneTelemetryAdapter> adapter;
  std::shared_ptr<const ProfileLoader> profile_loader;
  std::int64_t profile_generation = 0;
  bool rref_load_diagnostics_enabled = true;
  std::shared_ptr<XPlaneSensorAuditObserver> sensor_audit;
  std::shared_ptr<const SensorAuditSubscriptionView> sensor_audit_catalog;
  std::shared_ptr<NavFmaProbePort> nav_fma_probe;
  XPlaneListenerClocks clocks;
  LandingSensorProjection landing_projection;
  // Unset: the environment switch, read once here.
  std::optional<bool> automatic_fma_enabled;
};

// One decoded datagram: all three present, or none.
struct XPlaneDecodedPacket {
  std::shared_ptr<const TelemetrySample> sample;
  XPlanePayloadRef payload;
  std::shared_ptr<const Json> diagnostics;
  [[nodiscard]] bool empty() const noexcept { return sample == nullptr; }
};

class XPlaneUdpTelemetryListener {
 public:
  explicit XPlaneUdpTelemetryListener(XPlaneUdpListenerOptions options = {});
  ~XPlaneUdpTelemetryListener();
  XPlaneUdpTelemetryListener(const XPlaneUdpTelemetryListener&) = delete;
  XPlaneUdpTelemetryListener& operator=(const XPlaneUdpTelemetryListener&) = delete;

  // True when this call started a run, false when one was running. A failure (bind,
  // planning, thread) leaves no socket open and no probe started.
  [[nodiscard]] Result<bool> start();
  // Whether a run was active. Unsubscribes before the socket closes.
  bool stop(double join_timeout_sec = 2.0);
  [[nodiscard]] bool running() const;
  // Changes the profile only while stopped; blank names are ignored.
  void reconfigure(std::optional<std::string_view> profile_name);

  // The published datagram with the status: what a poll reads, once.
  [[nodiscard]] XPlaneListenerRead read() const;
  [[nodiscard]] std::shared_ptr<const XPlaneListenerSnapshot> snapshot() const;
  [[nodiscard]] XPlaneUdpListenerStatus status() const { return read().status; }
  // Each one member of one snapshot: separate calls may read separate datagrams.
  [[nodiscard]] std::shared_ptr<const TelemetrySample> latest_sample() const { return snapshot()->sample; }
  [[nodiscard]] std::optional<Json> latest_payload() const;
  [[nodiscard]] std::optional<Json> latest_diagnostics() const;
  // The same published values shared, without a copy (null before the first publication).
  [[nodiscard]] std::shared_ptr<const Json> shared_latest_payload() const;
  // The published payload itself, its JSON not written for it (null before the first publication).
  [[nodiscard]] std::shared_ptr<const XPlanePublishedPayload> latest_published_payload() const {
    return snapshot()->payload;
  }
  [[nodiscard]] std::shared_ptr<const Json> shared_latest_diagnostics() const { return snapshot()->diagnostics; }
  // The landing ring's rows numbered above `source_sequence` (below 0 counts as 0), oldest
  // first, as the ring holds them; the same written as JSON.
  [[nodiscard]] std::vector<LandingSensorRow> landing_rows_since(std::int64_t source_sequence) const;
  [[nodiscard]] std::vector<Json> landing_evidence_samples_since(std::int64_t source_sequence) const;
  [[nodiscard]] ListenerLogQueueDiagnostics log_queue_diagnostics() const;
  [[nodiscard]] std::vector<std::string> drain_logs(std::int64_t max_items = 200);

  // Replaces observer, catalog and plan together (or nothing, when planning fails).
  [[nodiscard]] std::optional<Error> set_sensor_audit(std::shared_ptr<XPlaneSensorAuditObserver> runtime);
  [[nodiscard]] Json identity_summary() const;
  [[nodiscard]] bool lock_session_identity();
  void unlock_session_identity();
  [[nodiscard]] Json slat_sensor_evidence_summary() const;
  [[nodiscard]] Json slat_sensor_transitions() const;
  [[nodiscard]] Json rref_load_diagnostics() const;
  // The inventory of a freshly planned index; installs and sends nothing.
  [[nodiscard]] Result<Json> subscription_inventory() const;

  // One datagram through payload assembly, normalisation and stamping, as the receive
  // thread does it (publication aside). Usable without a run: the replay tool installs a
  // plan with install_plan() and stores each returned payload with adopt_payload(), which
  // publishes it in place of the last snapshot's payload alone.
  [[nodiscard]] XPlaneDecodedPacket decode_packet(std::string_view datagram);
  [[nodiscard]] std::optional<Error> install_plan();
  // Installs a plan another listener planned for the same profile, sensor audit and FMA
  // setting (a plan is a pure function of those), so a driver that decodes many short
  // streams plans once. Refused while running, and for no plan or one of another profile.
  [[nodiscard]] std::optional<Error> install_plan(std::shared_ptr<const xplane_listener::XPlaneSubscriptionPlan> plan);
  void adopt_payload(std::shared_ptr<const Json> payload);
  void adopt_payload(const XPlanePayloadRef& payload);
  // The installed plan, one consistent copy.
  [[nodiscard]] std::shared_ptr<const xplane_listener::XPlaneSubscriptionPlan> subscription_plan() const;
  // The subscription generation of the current run.
  [[nodiscard]] std::int64_t subscription_generation() const;

 private:
  // Shared with the receive thread, which may outlive a stop whose join timed out.
  std::shared_ptr<xplane_listener::Impl> impl_;
};

}  // namespace flyvane_v2::core
