// The MSFS navigation diagnostics feed: for every new MSFS sample whose connector packet is
// a mapping, the collector's switch follows the saved diagnostics setting and the collector
// is handed one observation (session identity, phase, resolved profile, the raw packet and
// a fixed 13-key context). The collector decides what it records; the feed is observational.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
class DiagnosticTransport;
struct LauncherSettings;
class SessionTelemetryRuntimeState;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

struct MsfsNavObservation {
  bool session_active = false;
  std::optional<std::string> session_id;
  std::optional<std::string> flight_id;
  std::string client_version;
  std::string phase;
  Json profile;
  // This feed supplies no profile confidence.
  const Json* raw_payload = nullptr;
  Json context;
};

// The window's side of the collector; Tk thread only.
class MsfsNavDiagnosticCollector {
 public:
  virtual ~MsfsNavDiagnosticCollector() = default;
  virtual void set_enabled(bool enabled) = 0;
  // Whether it collected; the window ignores the answer.
  virtual bool observe(const MsfsNavObservation& observation) = 0;
  // The flight reset: what is pending leaves with the ended session.
  virtual void end_session() = 0;
  // Settings apply and restore set none: the delivered window never uploads these.
  virtual void set_transport(std::shared_ptr<core::DiagnosticTransport> transport) = 0;
};

// The profile the observation names: a detected profile other than "default" wins, then the
// sample's own profile, then the detected "default", then the configured MSFS profile.
[[nodiscard]] Json resolve_msfs_nav_profile(const Json& detected_profile, const core::TelemetrySample& sample,
                                            const core::LauncherSettings& settings);

// The payload's aircraft title ("TITLE", else "aircraft_title", whichever is set), else the
// configured aircraft.
[[nodiscard]] Json payload_aircraft_title(const Json& raw_payload, const core::LauncherSettings& settings);

// The 13-key context of one observation.
[[nodiscard]] Json msfs_nav_context(const core::TelemetrySample& sample, const Json& raw_payload,
                                    const core::LauncherSettings& settings);

// `collector` null: nothing is switched or observed. `detection_summary`: the detection
// tracker's summary (an empty mapping without a tracker).
void observe_msfs_nav_diagnostics(MsfsNavDiagnosticCollector* collector, const core::LauncherSettings& settings,
                                  const Json& detection_summary, const core::SessionTelemetryRuntimeState& runtime,
                                  const std::string& client_version, const core::TelemetrySample& sample,
                                  const Json& raw_payload);

}  // namespace flyvane_v2::core
