// The window's side of the canonical session identity: it owns the running session's
// CanonicalSessionMetadata, reconciles it with the aircraft detection on every consumed
// sample, commits it, records the outbound summaries, archives it after an accepted finish
// and writes the five-line identity status text. The window is reached through the
// context it is built with, so the component runs headless. Tk thread only; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/flight/listener_payload.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/launcher/identity/session_identity_context.hpp"

namespace flyvane_v2::core {
class SessionTelemetryRuntimeState;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::integrations {
struct BackendDispatchResult;
}  // namespace flyvane_v2::integrations

namespace flyvane_v2::core {
struct CanonicalSessionView;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// What the session identity needs of the window and of the aircraft detection.
struct WindowSessionIdentityContext {
  // The settings collected from the window's form.
  std::function<core::LauncherSettings()> collect_settings{};
  // Feeds `payload` (null: the active listener's latest payload) to the detection and
  // answers its summary mapping.
  std::function<Json(const core::LauncherSettings& settings, const core::ListenerPayload& payload)>
      aircraft_detection_summary{};
  // The detection tracker's current summary without a new observation; none when the
  // window has no tracker.
  std::function<std::optional<Json>()> detection_tracker_summary{};
  // The source the window follows for `settings`; may throw.
  std::function<std::optional<std::string>(const core::LauncherSettings& settings)> current_source_key{};
  std::function<void(std::string_view)> append_log{};
  // Writes the identity status text; a window without the variable ignores it.
  std::function<void(std::string_view)> set_identity_status_text{};
  // Archive sources: the beacon rule evidence list and the terminal landing evidence
  // (null or not a mapping: none).
  std::function<const std::vector<Json>&()> beacon_rule_diagnostics{};
  std::function<Json()> last_terminal_landing_evidence{};
  // What the flight events' context is built from.
  SessionContextSources session_context{};
  // The versions a review of the flight names, for that profile.
  std::function<Json(std::string_view profile_name)> review_versions_payload{};
};

// The five-line status text of an identity mapping and an attachment mapping.
[[nodiscard]] std::string session_identity_status_text(const Json& identity, const Json& attachment);
// "Detected aircraft" value: the first title or type code, with the ToLiSs substitution.
[[nodiscard]] std::string session_identity_aircraft_label(const Json& identity);
// "Identity source" value.
[[nodiscard]] std::string session_identity_source_label(const Json& identity);

// ---- the backend's public flight id (core::parse_public_flight_id reads one) ----
[[nodiscard]] std::optional<std::string> extract_backend_public_flight_id(const integrations::BackendDispatchResult& result);
[[nodiscard]] std::optional<std::string> extract_backend_public_flight_id(const Json& result);

// A NAV/FMA evidence recorder as the adoption reaches it.
class PublicFlightIdRecorder {
 public:
  virtual ~PublicFlightIdRecorder() = default;
  virtual void metadata_update_flight_id(std::int64_t flight_id) = 0;
};

// Adopts `flight_id` (a parsed public id) as the session's current flight id and hands it
// to each distinct recorder once, in the order given; null recorders are skipped.
void adopt_public_flight_id(const std::string& flight_id, core::SessionTelemetryRuntimeState& runtime,
                            std::initializer_list<PublicFlightIdRecorder*> recorders);
// Hands an adopted public id to each distinct recorder once, in the order given.
void hand_public_flight_id_to_recorders(std::int64_t flight_id, std::initializer_list<PublicFlightIdRecorder*> recorders);

class WindowSessionIdentity final : public core::ActiveSessionIdentity {
 public:
  static constexpr std::size_t OUTBOUND_SUMMARY_MAX = 16;
  static constexpr std::size_t ARCHIVED_BEACON_EVIDENCE_MAX = 64;

  // `clock` is the metadata's wall clock (the system clock when empty).
  explicit WindowSessionIdentity(WindowSessionIdentityContext context, iso_time::WallClock clock = {});

  // A new running session; a previous one is replaced without being archived.
  core::CanonicalSessionMetadata& _begin_canonical_session_metadata(const std::string& session_id,
                                                                    const std::string& flight_id,
                                                                    const core::LauncherSettings& settings,
                                                                    const Json& simbrief_snapshot) override;
  // The running session's metadata (not a copy), or null; with `session_id`, only when the
  // session has that id.
  [[nodiscard]] core::CanonicalSessionMetadata* _active_canonical_session_metadata(
      std::optional<std::string_view> session_id = std::nullopt);
  [[nodiscard]] const core::CanonicalSessionMetadata* active_canonical_session_metadata(
      std::string_view session_id) override {
    return _active_canonical_session_metadata(session_id);
  }
  // The running session's metadata as the point and the diagnostics feeds read it; with
  // `session_id`, only when the session has that id.
  [[nodiscard]] std::optional<core::CanonicalSessionView> canonical_session_view(
      std::optional<std::string_view> session_id = std::nullopt) override;
  // True when the identity was replaced; false without a running session. Without a
  // detection tracker the payload is observed whatever `observe_detection` says.
  bool _reconcile_active_session_identity(const core::LauncherSettings* settings = nullptr,
                                          const core::ListenerPayload& payload = {},
                                          bool observe_detection = true) override;
  bool _commit_active_session_identity(std::string_view reason) override;
  // The summary itself (a copy is stored and logged); an empty mapping without a session.
  Json _record_outbound_metadata_summary(std::string_view stage) override;
  void _archive_active_session_metadata();
  void _refresh_session_identity_status() override;
  [[nodiscard]] Json review_versions_payload(std::string_view profile_name) override {
    return context_.review_versions_payload ? context_.review_versions_payload(profile_name) : Json::object();
  }
  // The context the flight events are built from, once per start and once per finish, after
  // the session's metadata began; `sample` is the current operational sample or null.
  [[nodiscard]] core::FlightSessionContext build_session_context(const std::string& session_id,
                                                                 const std::string& flight_id,
                                                                 const core::TelemetrySample* sample) const override {
    return launcher::build_session_context(context_.session_context, session_id, flight_id, sample);
  }
  // A copy of `sample` stamped with the session's simulator and route; `sample` itself
  // when no session with that id runs.
  [[nodiscard]] std::shared_ptr<const core::TelemetrySample> _canonical_outbound_telemetry_sample(
      const std::shared_ptr<const core::TelemetrySample>& sample, std::optional<std::string_view> session_id) override;
  [[nodiscard]] Json canonical_aircraft_identity() override;
  // Drops the running session without archiving it (failed start, reset, stop without finish).
  void clear_active_session_metadata() override { active_.reset(); }

  [[nodiscard]] const std::vector<Json>& outbound_metadata_summaries() const { return outbound_summaries_; }
  [[nodiscard]] const std::optional<Json>& last_completed_session_metadata() const { return last_completed_; }

 private:
  WindowSessionIdentityContext context_;
  iso_time::WallClock clock_;
  std::unique_ptr<core::CanonicalSessionMetadata> active_;
  std::vector<Json> outbound_summaries_;  // oldest first, at most OUTBOUND_SUMMARY_MAX
  std::optional<Json> last_completed_;
};

}  // namespace flyvane_v2::launcher
