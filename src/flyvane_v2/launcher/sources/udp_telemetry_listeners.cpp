/*
 * Fits the MSFS and X-Plane UDP listeners of core behind the one port type the launcher handles. A
 * maker turns a launcher config into core options, builds the listener from them and hands it to a
 * port, which owns it from then on; no maker calls start, so the port's user does. From there
 * calls go down to the listener mostly unchanged, and snapshot() turns a single listener read into
 * the record both simulators share. What only one simulator offers is reached through the
 * capabilities_ entries that the port's constructor points at itself.
 */
#include "flyvane_v2/launcher/sources/udp_telemetry_listeners.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/fenix_beacon_diagnostics.hpp"
#include "flyvane_v2/core/listeners/msfs_beacon_diagnostics_feed.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_tracker.hpp"
#include "flyvane_v2/core/coverage/fbw_a32nx_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/fslabs_a321_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/inibuilds_a359_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/md80_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/pmdg737_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/pmdg777_sensor_coverage.hpp"
#include "flyvane_v2/core/detection/aircraft_detection.hpp"
#include "flyvane_v2/core/detection/md80_detection.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership.hpp"
#include "flyvane_v2/core/listeners/msfs_coverage_member_feed.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"

namespace flyvane_v2::launcher {

namespace {

// The fields both listeners' status records share.
template <class Status>
core::ListenerStatusView common_status_view(const Status& status) {
  // A template because the two status records are separate types that merely name these fields
  // alike. The view's other fields stay at their defaults here, and each snapshot() fills the ones
  // its simulator has.
  core::ListenerStatusView view;
  view.running = status.running;
  view.bind_host = status.bind_host;
  view.port = status.port;
  view.packet_count = status.packet_count;
  view.last_packet_ts_utc = status.last_packet_ts_utc;
  view.last_packet_age_sec = status.last_packet_age_sec;
  view.has_sample = status.has_sample;
  view.profile_name = status.profile_name;
  return view;
}

// What both ports forward to their listener unchanged.
template <class Listener>
class ForwardingListenerPort : public TelemetryListenerPort {
 public:
  // Takes sole ownership. The forwarders below dereference listener_ without a check, so it must
  // not be null; both makers pass a freshly made listener.
  explicit ForwardingListenerPort(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}
  Result<bool> start() override { return listener_->start(); }
  // The join timeout is in seconds and goes down as given; the answer is the listener's own.
  bool stop(double join_timeout_sec) override { return listener_->stop(join_timeout_sec); }
  [[nodiscard]] bool running() const override { return listener_->running(); }
  [[nodiscard]] std::vector<std::string> drain_logs() override { return listener_->drain_logs(); }

 protected:
  // Protected so that the two ports can reach calls only their simulator has. The unique_ptr hands
  // out a non-const listener even inside a const port method, so const on a method here does not
  // by itself promise that the listener stays unchanged.
  std::unique_ptr<Listener> listener_;
};

// The MSFS port implements its six capability interfaces itself, so a capability pointer and the
// port are one object with one lifetime.
class MsfsListenerPort final : public ForwardingListenerPort<core::MSFSUdpTelemetryListener>,
                               public ListenerCoverage,
                               public ListenerBeaconDiagnostics,
                               public ListenerRunwayControl,
                               public ListenerSensorAudit,
                               public ListenerRateFeed,
                               public ListenerDiagnosticReads {
 public:
  explicit MsfsListenerPort(std::unique_ptr<core::MSFSUdpTelemetryListener> listener)
      : ForwardingListenerPort(std::move(listener)) {
    // Each assignment points an entry at another base part of this same object. The entries own
    // nothing and end with the port. An interface added to the base list has to be entered here as
    // well, or callers that go through capabilities_ do not find it.
    capabilities_.coverage = this;
    capabilities_.beacon_diagnostics = this;
    capabilities_.runway_control = this;
    capabilities_.sensor_audit = this;
    capabilities_.rate_feed = this;
    capabilities_.diagnostic_reads = this;
  }
  [[nodiscard]] std::shared_ptr<const ListenerSnapshot> snapshot() const override {
    // One read supplies status, qualification and published data, so the snapshot never combines
    // the answers of two separate reads. It is not const because its qualification is moved out at
    // the end.
    core::MSFSListenerRead read = listener_->read();
    auto out = std::make_shared<ListenerSnapshot>();
    const core::MSFSUdpListenerStatus& status = read.status;
    core::ListenerStatusView& view = out->status;
    // Replaces the whole view, so it has to come before the fields set one by one below. Placed
    // after them, it would put freshness_state and the packet counts back to their defaults.
    view = common_status_view(status);
    // The freshness age is measured from the packet's receive time on the monotonic clock.
    view.packet_age_mono_sec = status.freshness_packet_age_sec;
    view.freshness_state = status.freshness_state;
    view.profile_generation = status.profile_generation;
    view.received_packet_count = status.received_packet_count;
    view.ignored_duplicate_packet_count = status.ignored_duplicate_packet_count;
    // The operational sample comes from the freshness qualification, the raw one from what was
    // published, so the two can differ in one snapshot. A reader that needs the qualified value
    // takes sample, not raw_sample.
    out->sample = read.qualification.operational_sample;
    out->raw_sample = read.published->sample;
    out->payload = core::ListenerPayload(read.published->payload);
    out->diagnostics = read.published->diagnostics;
    // Moved out last: the operational sample above is copied from this same qualification and
    // would otherwise be read from a moved-from object.
    out->qualification = std::make_shared<const core::MSFSFreshnessQualification>(std::move(read.qualification));
    return out;
  }
  [[nodiscard]] std::vector<core::RateFeedEntry> rate_feed_since(std::int64_t listener_packet_sequence) const override {
    return listener_->rate_feed_since(listener_packet_sequence);
  }
  void set_diagnostic_context(std::optional<std::string_view> current_phase) override {
    listener_->set_diagnostic_context(current_phase);
  }
  [[nodiscard]] core::RunwayControlAnswer request_runway_geometry(std::string_view request_uuid,
                                                                  std::string_view arrival_icao,
                                                                  std::string_view capture_stage) const override {
    // Only the acceptance and the failure reason reach the caller, so a refused request comes back
    // as an answer to be inspected.
    const core::MSFSRunwayControlResult result =
        listener_->request_runway_geometry(request_uuid, arrival_icao, capture_stage);
    return core::RunwayControlAnswer{result.accepted, result.failure_reason};
  }
  [[nodiscard]] Json connector_ownership_diagnostics() const override {
    return listener_->connector_ownership_diagnostics();
  }
  [[nodiscard]] std::optional<std::pair<bool, bool>> connector_duplicates() const override {
    return listener_->connector_duplicates();
  }
  [[nodiscard]] Json beacon_diagnostics_summary() const override { return listener_->beacon_diagnostics_summary(); }
  [[nodiscard]] Json beacon_profile_history() const override { return listener_->beacon_profile_history(); }
  [[nodiscard]] Json previous_profile_coverage_artifacts() const override {
    return listener_->previous_profile_coverage_artifacts();
  }
  [[nodiscard]] Json sensor_coverage_summary(core::MSFSCoverageAircraft aircraft) const override {
    return listener_->sensor_coverage_summary(aircraft);
  }
  [[nodiscard]] Json sensor_transitions(core::MSFSCoverageAircraft aircraft) const override {
    return listener_->sensor_transitions(aircraft);
  }
  void set_aircraft_profile_context(std::string_view configured_profile,
                                    const std::optional<std::string>& detected_profile,
                                    std::string_view effective_profile, bool session_profile_locked,
                                    std::optional<std::int64_t> identity_generation) override {
    // The listener takes the three profiles as JSON values. Without a detected profile it gets a
    // default Json(), not an empty string, so "nothing detected" stays distinct from a detected
    // name; a detected "md82" arrives as Json("md82").
    listener_->set_aircraft_profile_context(Json(configured_profile),
                                            detected_profile ? Json(*detected_profile) : Json(),
                                            Json(effective_profile), session_profile_locked, identity_generation);
  }
  // A null recorder is allowed and gives the listener a null feed. This port reports no error in
  // either case, whereas the X-Plane port returns its listener's answer.
  std::optional<Error> set_sensor_audit(const std::shared_ptr<SensorAuditFeeds>& recorder) override {
    listener_->set_sensor_audit(recorder ? recorder->msfs_feed() : nullptr);
    return std::nullopt;
  }
  void set_expected_managed_launch_id(const std::optional<std::string>& managed_launch_id) override {
    // The view borrows the caller's string and is good only for the duration of the call. The
    // optional type is spelled out because a string_view and nullopt have no common type for the
    // conditional. No id goes down as nullopt.
    listener_->set_expected_managed_launch_id(managed_launch_id ? std::optional<std::string_view>(*managed_launch_id)
                                                                : std::nullopt);
  }
  // Names are matched whole and case-sensitively. An unknown name gives nullopt instead of an
  // error, so the caller can tell an operation this port does not offer from one with an empty
  // result. The X-Plane port knows a different set: "active_sender_inventory" answers here and
  // gives nullopt there, while "status" does the reverse. A new diagnostic needs its own line to
  // be reachable by name.
  [[nodiscard]] std::optional<Json> diagnostic_operation(std::string_view name) const override {
    // The const reference limits the operations below to the listener's const methods, which the
    // unique_ptr alone would not do.
    const core::MSFSUdpTelemetryListener& l = *listener_;
    if (name == "log_queue_diagnostics") return l.log_queue_diagnostics().to_dict();
    if (name == "active_sender_inventory") return l.active_sender_inventory();
    if (name == "field_instrumentation_summary") return l.field_instrumentation_summary();
    if (name == "field_instrumentation_history") return l.field_instrumentation_history();
    if (name == "air_ground_field_evidence_summary") return l.air_ground_field_evidence_summary();
    if (name == "air_ground_field_evidence_transitions") return l.air_ground_field_evidence_transitions();
    if (name == "nav_guidance_evidence_summary") return l.nav_guidance_evidence_summary();
    if (name == "nav_guidance_evidence_transitions") return l.nav_guidance_evidence_transitions();
    if (name == "slat_sensor_evidence_summary") return l.slat_sensor_evidence_summary();
    if (name == "slat_sensor_transitions") return l.slat_sensor_transitions();
    if (name == "beacon_diagnostics_history") return l.beacon_diagnostics_history();
    if (name == "beacon_sensor_health_history") return l.beacon_sensor_health_history();
    return std::nullopt;
  }
  void reconfigure(std::string_view profile_name) override { listener_->reconfigure(Json(profile_name)); }
  void reset_profile_trackers(std::string_view reason, std::optional<std::int64_t> identity_generation) override {
    listener_->reset_profile_trackers(reason, identity_generation);
  }
};

// The X-Plane port shares the sensor audit and the diagnostic reads with the MSFS one and adds
// landing samples and the subscription plan. It sets no coverage, beacon, runway or rate feed
// entry, so code holding a plain port has to check for a capability before using it.
class XPlaneListenerPort final : public ForwardingListenerPort<core::XPlaneUdpTelemetryListener>,
                                 public ListenerSensorAudit,
                                 public ListenerLandingSamples,
                                 public ListenerSubscriptionPlan,
                                 public ListenerDiagnosticReads {
 public:
  explicit XPlaneListenerPort(std::unique_ptr<core::XPlaneUdpTelemetryListener> listener)
      : ForwardingListenerPort(std::move(listener)) {
    capabilities_.sensor_audit = this;
    capabilities_.landing_samples = this;
    capabilities_.subscription_plan = this;
    capabilities_.diagnostic_reads = this;
  }
  [[nodiscard]] std::shared_ptr<const ListenerSnapshot> snapshot() const override {
    const core::XPlaneListenerRead read = listener_->read();
    auto out = std::make_shared<ListenerSnapshot>();
    const core::XPlaneUdpListenerStatus& status = read.status;
    core::ListenerStatusView& view = out->status;
    // As in the MSFS snapshot, this overwrites the whole view and so precedes the single fields.
    view = common_status_view(status);
    view.source_mode = status.source_mode;
    view.applied_overlay_profile = status.applied_overlay_profile;
    view.profile_generation = status.profile_generation;
    view.last_error = status.last_error;
    // No freshness qualification exists on this path, so both fields share the published sample.
    // The snapshot's qualification, freshness state, monotonic packet age and received and
    // duplicate counts keep their defaults; a reader must not take those for measured values.
    out->sample = read.published->sample;
    out->raw_sample = read.published->sample;
    out->payload = core::ListenerPayload(read.published->payload);
    out->diagnostics = read.published->diagnostics;
    return out;
  }
  [[nodiscard]] std::vector<core::LandingSensorRow> landing_rows_since(std::int64_t source_sequence) const override {
    return listener_->landing_rows_since(source_sequence);
  }
  std::optional<Error> set_sensor_audit(const std::shared_ptr<SensorAuditFeeds>& recorder) override {
    // Unlike on the MSFS port, an error can come back here, so a caller that serves both has to
    // look at the answer.
    return listener_->set_sensor_audit(recorder ? recorder->xplane_feed() : nullptr);
  }
  [[nodiscard]] std::shared_ptr<const core::xplane_listener::XPlaneSubscriptionPlan> subscription_plan()
      const override {
    return listener_->subscription_plan();
  }
  [[nodiscard]] std::optional<Json> diagnostic_operation(std::string_view name) const override {
    const core::XPlaneUdpTelemetryListener& l = *listener_;
    // The status record is converted to JSON at the call, so the answer is a copy of that moment.
    if (name == "status") return l.status().to_dict();
    if (name == "log_queue_diagnostics") return l.log_queue_diagnostics().to_dict();
    if (name == "rref_load_diagnostics") return l.rref_load_diagnostics();
    if (name == "slat_sensor_evidence_summary") return l.slat_sensor_evidence_summary();
    if (name == "slat_sensor_transitions") return l.slat_sensor_transitions();
    return std::nullopt;
  }
};

}  // namespace

// Collects everything in the options first, because the listener takes them over whole on the last
// line. Each call makes new trackers, so a listener that replaces another does not inherit its
// beacon or coverage records.
std::unique_ptr<TelemetryListenerPort> make_msfs_udp_listener(const MsfsListenerConfig& config) {
  core::MSFSUdpListenerOptions options;
  options.bind_host = config.bind_host;
  options.port = config.port;
  options.profile_name = config.profile_name;
  options.sensor_audit = config.sensor_audit;
  options.wall_clock = config.wall_clock;
  // An unset clock leaves the option and the arbiter at their defaults instead of overwriting
  // them. A given one goes to both, so the times the listener and the sender arbiter read are on
  // the same scale.
  if (config.monotonic_clock) {
    options.monotonic_clock = config.monotonic_clock;
    options.connector_sender_arbiter = std::make_shared<core::MSFSConnectorSenderArbiter>(
        core::MSFSConnectorSenderArbiterOptions{.clock = config.monotonic_clock});
  }
  // The real beacon tracker, on the listener's wall clock, in place of the null default.
  core::FenixBeaconDiagnosticsSettings beacon_settings;
  // Set before the settings are moved into the tracker just below; without a given clock the
  // settings keep their own.
  if (config.wall_clock) beacon_settings.clock = config.wall_clock;
  options.beacon_diagnostics_tracker = std::make_shared<core::MSFSBeaconDiagnosticsFeed>(
      std::make_shared<core::FenixBeaconDiagnosticsTracker>(std::move(beacon_settings)));
  // The listener stamps no packet time, so the Fenix tracker reads the same wall clock.
  options.coverage_trackers[static_cast<std::size_t>(core::MSFSCoverageAircraft::fenix)] =
      std::make_shared<core::MSFSCoverageMemberFeed>(
          std::make_shared<core::FenixSensorCoverageTracker>(core::FenixCoverageTrackerLimits{}, config.wall_clock));
  // The add-on members read the MSFS aircraft detection, which sits above their library.
  const auto install = [&options](core::MSFSCoverageAircraft aircraft,
                                  std::shared_ptr<core::SensorCoverageMember> member) {
    // Fills the slot of the given aircraft; a second install for the same aircraft would replace
    // the first. The lambda holds options by reference, so every install has to come before
    // options is moved into the listener.
    options.coverage_trackers[static_cast<std::size_t>(aircraft)] =
        std::make_shared<core::MSFSCoverageMemberFeed>(std::move(member));
  };
  install(
      core::MSFSCoverageAircraft::fbw_a32nx,
      std::make_shared<core::FbwA32nxSensorCoverageTracker>(
          [](const Json& payload) {
            // The source is fixed to "msfs", as this maker builds only MSFS listeners. The tracker
            // gets the profile together with the exact and conflicted marks, so it can tell a sure
            // match from a doubtful one. The lambda captures nothing and can therefore outlive
            // this function.
            const core::AircraftDetectionResult detection = core::detect_aircraft(payload, "msfs");
            return core::FbwAircraftDetection{detection.detected_profile, detection.is_exact, detection.is_conflicted};
          },
          core::ProfileCoverageTrackerLimits{}, config.wall_clock));
  // This tracker and the next three get no detector from here, only their limits and the wall
  // clock.
  install(core::MSFSCoverageAircraft::fslabs_a321, std::make_shared<core::FslabsA321SensorCoverageTracker>(
                                                       core::ProfileCoverageTrackerLimits{}, config.wall_clock));
  install(core::MSFSCoverageAircraft::pmdg737, std::make_shared<core::Pmdg737SensorCoverageTracker>(
                                                   core::ProfileCoverageTrackerLimits{}, config.wall_clock));
  install(core::MSFSCoverageAircraft::inibuilds_a359, std::make_shared<core::InibuildsA359SensorCoverageTracker>(
                                                          core::ProfileCoverageTrackerLimits{}, config.wall_clock));
  // Takes a limits type of its own, unlike the other members that go through install.
  install(core::MSFSCoverageAircraft::pmdg777, std::make_shared<core::Pmdg777SensorCoverageTracker>(
                                                   core::Pmdg777CoverageTrackerLimits{}, config.wall_clock));
  // One detector serves both MD-80 trackers. They get the same selected profile for the same
  // payload, and the name given to each, "md82" or "md83", is what sets them apart. The full
  // detection result goes along as JSON beside the profile and the reason.
  const core::Md80CoverageDetector md80_detection = [](const Json& payload) {
    const core::Md80DetectionResult detection = core::resolve_md80_detection(payload);
    return core::Md80CoverageDetection{detection.selected_profile, detection.reason, detection.to_dict()};
  };
  install(core::MSFSCoverageAircraft::md82,
          std::make_shared<core::Md80SensorCoverageTracker>("md82", md80_detection,
                                                            core::ProfileCoverageTrackerLimits{}, config.wall_clock));
  install(core::MSFSCoverageAircraft::md83,
          std::make_shared<core::Md80SensorCoverageTracker>("md83", md80_detection,
                                                            core::ProfileCoverageTrackerLimits{}, config.wall_clock));
  // From here options is moved from; a tracker installed after this line would not reach the
  // listener.
  return std::make_unique<MsfsListenerPort>(std::make_unique<core::MSFSUdpTelemetryListener>(std::move(options)));
}

std::unique_ptr<TelemetryListenerPort> make_xplane_udp_listener(const XPlaneListenerConfig& config) {
  core::XPlaneUdpListenerOptions options;
  options.profile_name = config.profile_name;
  options.profile_generation = config.profile_generation;
  // Host and port are written only when given, so a missing one keeps the listener's default. The
  // test is for presence, not value: a port given as 0 would still be passed on. The simulator's
  // host and port below follow the same rule.
  if (config.bind_host) options.bind_host = Json(*config.bind_host);
  if (config.port) options.port = Json(*config.port);
  options.sensor_audit = config.sensor_audit;
  options.nav_fma_probe = config.nav_fma_probe;
  if (config.sim_host) options.sim_host = Json(*config.sim_host);
  if (config.sim_port) options.sim_port = Json(*config.sim_port);
  // Both clocks are handed over even when unset, so the listener itself sees whether it was given
  // one.
  options.clocks.monotonic = config.monotonic_clock;
  options.clocks.wall = config.wall_clock;
  return std::make_unique<XPlaneListenerPort>(std::make_unique<core::XPlaneUdpTelemetryListener>(std::move(options)));
}

}  // namespace flyvane_v2::launcher
