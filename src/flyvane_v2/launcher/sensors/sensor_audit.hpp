// The window side of the opt-in NAV/FMA evidence recorders (one per simulator, the
// window's "sensor audit") and of the X-Plane NAV/FMA research probe: building a recorder
// when a flight session starts or the settings change, starting it and binding it to the
// listener that feeds it, passing flight identity and markers on, finishing everything at
// the end of the session and dropping the recorders when the pilot withdraws consent.
// Observational only: nothing here feeds telemetry, rules, phases or scoring, and no
// recorder decides which source is authoritative. Tk thread only; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/sources/sources_sensor_recorders.hpp"
#include "flyvane_v2/launcher/sources/telemetry_listener_port.hpp"

namespace flyvane_v2::launcher {

// Everything a new recorder is built with; the window gives every field.
struct NavFmaEvidenceConfig {
  std::string config_dir;
  std::optional<std::string> effective_profile;
  std::string client_version;
  std::string server_url;
  std::string api_key;
  bool enabled = true;
  std::optional<std::string> operational_session_id;
  std::optional<std::string> client_flight_id;  // the raw flight id when it is not numeric
  std::optional<std::int64_t> flight_id;        // the numeric flight id
  std::optional<std::string> aircraft_icao;
  std::string simulator;
  bool automatic_enabled = true;
  bool privacy_managed = false;
  // Whether the recorder may create the inner runtime that uploads; the window never lets
  // it, so the evidence stays in the recorder's privacy-managed local store.
  bool inner_runtime_allowed = false;
  friend bool operator==(const NavFmaEvidenceConfig&, const NavFmaEvidenceConfig&) = default;
};

// A NAV/FMA evidence recorder as the window drives it. The recorder runs its own worker
// and lock; every call here comes from the Tk thread, except the two reads below.
class NavFmaEvidence : public PublicFlightIdRecorder, public SensorAuditFeeds {
 public:
  // Its statistics (the lifecycle summary), and those with its in-memory evidence lines
  // ("sensor_audit_lifecycle_summary", "nav_fma_passive_evidence_jsonl") for a support
  // bundle. Copies taken under the recorder's own lock; no file is read; any thread.
  [[nodiscard]] virtual Json stats() const = 0;
  [[nodiscard]] virtual Json bundle_snapshot() const = 0;
  // Becomes active; nothing once its worker exists.
  virtual void start() = 0;
  [[nodiscard]] virtual bool active() const = 0;
  // The operational session its summary names (from construction or the last update).
  [[nodiscard]] virtual std::optional<std::string> operational_session_id() const = 0;
  [[nodiscard]] virtual bool privacy_managed() const = 0;
  // True only when the recorder's inner runtime accepted the marker.
  virtual bool mark(std::string_view label) = 0;
  virtual void metadata_update(std::optional<std::int64_t> flight_id) = 0;
  // No effect once inactive.
  virtual void finish(std::string_view reason) = 0;
  virtual void opt_out(std::string_view reason) = 0;
  // Bounded shutdown: finishes with "client_shutdown", stops the worker and waits for it at
  // most `timeout_sec`. Runs on a "flyvane_nav_shutdown" thread, never on the Tk thread.
  virtual void close(double timeout_sec) = 0;

  void metadata_update_flight_id(std::int64_t flight_id) override { metadata_update(flight_id); }
};

// Builds a recorder, or none.
using NavFmaEvidenceFactory = std::function<std::shared_ptr<NavFmaEvidence>(const NavFmaEvidenceConfig&)>;

inline constexpr std::string_view SENSOR_AUDIT_CLIENT_VERSION_FALLBACK = "flyvane_v2.desktop";

// The numeric flight id of a raw flight id: digits only with a value above zero; none for
// anything else (zeros, mixed text, the client's "flt-" ids, values beyond 64 bits).
[[nodiscard]] std::optional<std::int64_t> numeric_flight_id(const std::optional<std::string>& raw_flight_id);

// What the recorders reach of the window.
struct SensorAuditContext {
  std::string config_dir;
  std::string client_version;
  // The window's own current settings (not those a caller judges by).
  std::function<const core::LauncherSettings&()> window_settings{};
  // The session runtime's ids.
  std::function<std::optional<std::string>()> current_session_id{};
  std::function<std::optional<std::string>()> current_flight_id{};
  std::function<std::optional<std::string>(const core::LauncherSettings&)> current_source_key{};
  std::function<std::string(const core::LauncherSettings&)> effective_active_profile_name{};
  // The current listener of "msfs" or "xplane"; null when none runs.
  std::function<TelemetryListenerPort*(std::string_view source_key)> listener{};
  // The research probe; null while it is off.
  std::function<core::NavFmaProbePort*()> nav_fma_probe{};
  // The probe panel's text; a window without the panel leaves both empty.
  std::function<std::string()> probe_status_text{};
  std::function<void(std::string_view)> set_probe_status_text{};
  std::function<void()> refresh_nav_fma_probe_readiness{};
  // Builds the recorders; empty builds none.
  NavFmaEvidenceFactory make_recorder{};
  std::function<void(std::string_view)> append_log{};
  // The flight core's containment of an observational step ("<name> failed safely: ..."
  // logged, the caller goes on), and whether a flight or its session runs.
  std::function<void(std::string_view step_name, const std::function<void()>& step)> run_observational_step{};
  std::function<bool()> flight_or_session_active{};
};

// The operations themselves, with the flight's two recorders (one per simulator).
class SensorAudit final : public SourcesSensorAudit {
 public:
  explicit SensorAudit(SensorAuditContext context) : context_(std::move(context)) {}

  // A new recorder for `simulator`, not started; none without a configuration folder or
  // consent, for MSFS while automatic capture is off, or when the build fails (logged).
  [[nodiscard]] std::shared_ptr<NavFmaEvidence> new_runtime(std::string_view simulator,
                                                            std::optional<std::string> profile_name);
  // The flight's recorder for the current source, started and bound to its listener.
  void ensure_for_flight(const core::LauncherSettings& settings);
  void update_flight_metadata();
  void finish_sessions(std::string_view reason);
  void disable(std::string_view reason);
  // The settings apply's, the settings restore's and the diagnostics switch's step: off
  // disables ("user_disabled"); on ensures while a flight or session runs. Never throws.
  void apply_setting(const core::LauncherSettings& settings);
  bool mark(std::string_view label);
  bool mark_probe(std::string_view marker_type);
  // The recorder of `source_key` (MSFS_SOURCE_KEY: the MSFS one, anything else: the X-Plane
  // one); none while its audit is off. The slot is where a recorder is installed, replaced
  // and cleared.
  [[nodiscard]] const std::shared_ptr<NavFmaEvidence>& recorder(std::string_view source_key) const;
  [[nodiscard]] std::shared_ptr<NavFmaEvidence>& recorder_slot(std::string_view source_key);
  // The slot's recorder for a new listener while it is active; an inactive one is
  // forgotten here.
  [[nodiscard]] std::shared_ptr<NavFmaEvidence> take_active(std::string_view source_key);
  // The same recorder's feed, as a new listener of that simulator takes it.
  std::shared_ptr<core::MSFSSensorAuditObserver> take_active_msfs_observer() override;
  std::shared_ptr<core::XPlaneSensorAuditObserver> take_active_xplane_observer() override;

 private:
  SensorAuditContext context_;
  std::shared_ptr<NavFmaEvidence> msfs_recorder_;
  std::shared_ptr<NavFmaEvidence> xplane_recorder_;
};

}  // namespace flyvane_v2::launcher
