// The main window's side of aircraft detection, in one component: one observation of the
// latest listener payload fed to the detection tracker and mirrored into the X-Plane profile
// application and the MSFS listener's profile context, the session profile lock, its commit
// after movement and its release, the window's one effective profile name, the
// detected-profile hint and the X-Plane auto profile sync, and the identity, capability and
// runtime detection metadata the rest of the window reads. The rest of the window reaches
// detection only here; the component reaches the window through AircraftDetectionContext.
//
// Thread affinity: the window's interface thread only; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/detection/aircraft_detection.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection_metadata.hpp"
#include "flyvane_v2/launcher/detection/aircraft_profile_sync.hpp"
#include "flyvane_v2/launcher/sources/msfs_aircraft_profile_context.hpp"
#include "flyvane_v2/launcher/sources/sources_aircraft_detection.hpp"
#include "flyvane_v2/core/flight/listener_payload.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"

namespace flyvane_v2::core {
class ProfileLoader;
class XPlaneProfileApplicationTracker;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// What the detection reaches of the window.
struct AircraftDetectionContext {
  std::function<core::LauncherSettings()> collected_settings{};
  // "msfs", "xplane" or absent; may throw (counted as absent).
  std::function<std::optional<std::string>(const core::LauncherSettings& settings)> current_source_key{};
  std::function<bool()> advanced_profile_override_enabled{};
  // May throw (counted as no payload).
  std::function<core::ListenerPayload()> active_listener_latest_payload{};
  std::function<void(std::string_view line)> append_log{};
  // nullptr without an MSFS listener.
  std::function<MsfsAircraftProfileContext*()> msfs_profile_context{};
  std::function<core::XPlaneProfileApplicationTracker*()> xplane_profile_application{};
  std::function<bool()> session_active{};
  std::function<std::string()> detected_phase{};
  std::function<bool()> pre_start_buffer_has_entries{};
  std::function<void(std::string_view reason, bool reset_recovery_session)> clear_pre_start_buffer{};
  // The sensor-debug Fenix signal caches start afresh (the detected-profile hint is the
  // detection's own).
  std::function<void()> reset_detection_caches{};
  std::function<void(std::string_view reason)> commit_active_session_identity{};
  // ---- the X-Plane auto profile sync; errors pass to the caller (the poller)
  // Absent without an X-Plane listener.
  std::function<std::optional<core::ListenerStatusView>()> xplane_listener_status{};
  std::function<bool()> flight_running{};
  // The listener start with `automatic` true: silent when it already runs that profile.
  std::function<void()> start_xplane_listener_automatic{};
  // ---- the identity metadata
  // The profiles the identity metadata reads, the detection's for its life; none: none.
  std::shared_ptr<const core::ProfileLoader> profile_loader{};
};

// The ToLiss profile stays in force while detection names no profile, the running X-Plane
// listener was built for the ToLiss and the reason shows only missing, ambiguous, unmatched or
// family-level evidence (a rebuilt listener publishes before it has the identity again). No
// timer, no memory: a detection, another listener profile or any other reason ends it at once.
// Names are trimmed and lower-cased; an empty runtime profile is "default", an empty reason
// "no_registered_probe_match".
[[nodiscard]] std::string resolve_xplane_runtime_profile_with_toliss_retention(
    std::optional<std::string_view> detected_profile, std::optional<std::string_view> reason,
    std::optional<std::string_view> runtime_profile);

class CockpitAircraftDetection final : public core::AircraftProfileSessionLock,
                                       public core::FlightAircraftDetection,
                                       public SourcesAircraftDetection {
 public:
  explicit CockpitAircraftDetection(AircraftDetectionContext context, iso_time::WallClock wall_clock = {});
  ~CockpitAircraftDetection() override;
  CockpitAircraftDetection(const CockpitAircraftDetection&) = delete;
  CockpitAircraftDetection& operator=(const CockpitAircraftDetection&) = delete;

  // (profile, manual override): only in advanced mode with a saved profile other than
  // "default" for the current simulator.
  [[nodiscard]] std::pair<std::string, bool> configured_profile(const core::LauncherSettings& settings,
                                                                const std::optional<std::string>& source_key);
  // (duplicate connector, duplicate connector conflict) of the MSFS stream.
  [[nodiscard]] std::pair<bool, bool> duplicate_state();
  // One observation; the tracker's summary, with "xplane_profile_application" for X-Plane.
  // An X-Plane payload's freshness is read from its typed map: its JSON is not written here.
  Json observe(const core::LauncherSettings& settings, const core::ListenerPayload& payload);
  // The same observation; only the summary's "detected_profile" (null when none) is made.
  Json observe_detected_profile(const core::LauncherSettings& settings, const core::ListenerPayload& payload);
  // Observes once (window settings and latest payload unless given) and returns the
  // tracker's summary as it hands it out, or a whole copy.
  core::AircraftDetectionSummary shared_summary(const core::LauncherSettings* settings = nullptr,
                                                const core::ListenerPayload& payload = {});
  Json summary(const core::LauncherSettings* settings = nullptr, const core::ListenerPayload& payload = {});
  // ---- what the flight core reads
  [[nodiscard]] core::AircraftDetectionSummary aircraft_detection_summary() override { return shared_summary(); }
  [[nodiscard]] Json runtime_detection_metadata(const core::ListenerPayload& payload, std::string_view runtime_profile,
                                                std::string_view sim_mode) override;
  [[nodiscard]] Json aircraft_detection_details(const Json& payload, std::string_view runtime_profile,
                                                std::string_view sim_mode) override;
  [[nodiscard]] Json aircraft_identity_metadata(const core::ListenerPayload& raw_payload,
                                                std::string_view runtime_profile) override;
  [[nodiscard]] Json beacon_capability_matrix(const Json& aircraft_identity, std::string_view runtime_profile,
                                              const Json& switch_health, const core::TelemetrySample& sample) override;
  [[nodiscard]] std::optional<Json> xplane_profile_application_summary() override;
  // The active listener's latest payload when it is a mapping; errors give none.
  [[nodiscard]] core::ListenerPayload safe_latest_payload();
  // The one profile name every window feature uses; observes once. On X-Plane, without a
  // session lock or a manual override, the tracker's detection passes through the ToLiss
  // retention with the running listener's profile.
  [[nodiscard]] std::string effective_active_profile_name(const core::LauncherSettings& settings) override;

  bool lock_for_session(std::string_view session_id) override;
  [[nodiscard]] bool profile_lock_committed() const override { return tracker_.state().profile_lock_committed; }
  [[nodiscard]] bool preflight_rebind_allowed() override;
  void commit_after_movement();
  void unlock(std::string_view reason) override;

  // ---- the detected-profile hint and the X-Plane auto profile sync (DetectedProfileSync)
  // The raw payload of the current sample or probe; none when there is none.
  void update_detected_profile_hint(const core::ListenerPayload& payload) override;
  // The raw payload of the X-Plane listener's latest probe; null when there is none.
  void maybe_sync_xplane_auto_profile(const Json* payload) override;
  // The last observation's detected profile, for the window's panels; none until one.
  [[nodiscard]] const std::optional<std::string>& detected_profile_hint() const noexcept override {
    return detected_profile_hint_;
  }
  [[nodiscard]] std::optional<core::AircraftProfileDecision> profile_decision() override;
  // The profiles the identity metadata reads (the context's); null without them.
  [[nodiscard]] const core::ProfileLoader* profile_loader() const { return context_.profile_loader.get(); }
  [[nodiscard]] core::XPlaneProfileApplicationTracker* xplane_profile_application() override {
    return context_.xplane_profile_application ? context_.xplane_profile_application() : nullptr;
  }

  // The identity, capability and runtime detection metadata, read through this component's
  // tracker.
  [[nodiscard]] DetectionMetadata& metadata() noexcept { return metadata_; }
  // Where this component's timed operations and its metadata's report; none: untimed.
  void set_operation_timing(const core::OperationTimingSlot* slot) noexcept {
    timing_ = slot != nullptr ? slot : &core::UNTIMED_OPERATIONS;
    metadata_.set_operation_timing(slot);
  }

  [[nodiscard]] core::AircraftDetectionTracker& tracker() noexcept { return tracker_; }
  [[nodiscard]] const Json& toliss_detection_summary() const noexcept { return toliss_detection_summary_; }
  [[nodiscard]] const Json& c750_detection_summary() const noexcept { return c750_detection_summary_; }
  // Changes whenever the two summaries above do: a keeper of copies copies again only then.
  [[nodiscard]] std::uint64_t detection_summaries_version() const noexcept { return summaries_version_; }

 private:
  // One observation; the summary only when `summary_out` asks for it.
  void observe_(const core::LauncherSettings& settings, bool settings_normalized, const core::ListenerPayload& payload,
                Json* summary_out);
  template <class Normal>
  [[nodiscard]] std::pair<std::string_view, bool> configured_profile_(const Normal& normal,
                                                                      const std::optional<std::string>& source_key,
                                                                      std::string& saved);
  // `reads_as_observed`: the payload reads to the detection exactly as the one the tracker
  // observed last.
  [[nodiscard]] const Json& trusted_xplane_detection_(const core::ListenerPayload& payload, bool& reads_as_observed);
  void handle_msfs_generation_change_(const Json& summary, MsfsAircraftProfileContext& listener);
  void send_context_(MsfsAircraftProfileContext& listener, const core::AircraftProfileState& state, bool locked);
  [[nodiscard]] std::string phase_();
  // The profile the running X-Plane listener was built with; "default" without one.
  [[nodiscard]] std::string current_xplane_runtime_profile_();

  // The hint and sync's and the metadata's view of the window: this component, and the
  // window behind it for the rest.
  class SyncSide;
  class MetadataSide;

  AircraftDetectionContext context_;
  const core::OperationTimingSlot* timing_ = &core::UNTIMED_OPERATIONS;
  core::AircraftDetectionTracker tracker_;
  std::optional<std::string> detected_profile_hint_;
  std::unique_ptr<SyncSide> sync_side_;
  std::unique_ptr<MetadataSide> metadata_side_;
  DetectedProfileSync sync_;
  DetectionMetadata metadata_;
  std::optional<core::AircraftDetectionTracker::Headline> last_log_signature_;
  // The tracker's change count when the signature above was last compared.
  std::uint64_t signed_changes_ = 0;
  std::optional<std::string> generation_reset_signature_;
  Json toliss_detection_summary_ = Json::object();
  Json c750_detection_summary_ = Json::object();
  std::uint64_t summaries_version_ = 0;
  // The last X-Plane evidence and the trusted detection made from it. A published payload
  // is immutable while it is held, and a cached evidence record is too, so either seen
  // again gives the same detection.
  core::ListenerPayload evidence_payload_;
  // The payload and simulator the tracker observed last, read again by the next ask of the same.
  core::ListenerPayload observed_payload_;
  std::string observed_simulator_;
  std::shared_ptr<const core::XPlaneObservationEvidence> evidence_;
  // The last published X-Plane payload's evidence, for a next one that reads the same.
  core::XPlaneEvidenceCarry evidence_carry_;
  Json trusted_detection_ = Json::object();
};

}  // namespace flyvane_v2::launcher
