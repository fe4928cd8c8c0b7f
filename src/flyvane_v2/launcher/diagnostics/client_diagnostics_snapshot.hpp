// The client diagnostics snapshot "flyvane_v2.client_diagnostics.v1": one redacted document
// of the settings in force, the session, the telemetry sources and their sender, SimBrief,
// aircraft identity, sensors, evidence, pending finishes, updates and files.
//
// The window hands its state over through DiagnosticsSources: every collaborator is a
// callable or a named lookup, and an empty one is a missing collaborator that reads as the
// fixed default. Later collaborators plug in there. Tk thread; reads only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/diagnostics/msfs_beacon_artifacts.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::launcher {

inline constexpr std::string_view CLIENT_DIAGNOSTICS_SCHEMA = "flyvane_v2.client_diagnostics.v1";

// A value by its name; nullopt when it is not set (or its owner does not exist).
using DiagnosticValues = std::function<std::optional<Json>(std::string_view name)>;

struct DiagnosticsCanonicalSession {
  Json diagnostics_snapshot;  // the canonical metadata's diagnostics_snapshot
  Json simbrief_snapshot;     // its simbrief_snapshot (null when none)
};

struct DiagnosticsSources {
  std::function<core::LauncherSettings()> collect_settings;  // the settings variables as they stand
  DiagnosticValues window_value;     // window flags, lists and mappings under their names
  DiagnosticValues variable_text;    // Tk text variables under their names
  DiagnosticValues runtime_value;    // the session runtime's values; empty: no runtime
  DiagnosticOperations runtime;      // touchdown_bounce_count, telemetry_integrity_snapshot
  std::shared_ptr<const core::TelemetrySample> sample;  // the newest sample, if any

  // Guarded: a failure gives the fallback.
  std::function<Json()> telemetry_sender_diagnostics;
  std::function<Json()> finish_eligibility;
  std::function<Json(const core::LauncherSettings&, const core::TelemetrySample*)> resolve_simbrief_payload;

  std::function<std::optional<DiagnosticsCanonicalSession>()> canonical_session;
  std::function<Json(const Json& snapshot)> simbrief_attachment_diagnostics;

  // The files, as the window names them; absent: not configured.
  std::optional<std::filesystem::path> pending_finish_path, settings_path, update_log_path, periodic_log_path;
  std::function<std::optional<std::filesystem::path>()> reconnect_diagnostics_path;
  std::filesystem::path export_dir;
  std::function<Json()> pending_payloads;
  std::function<Json(const Json& payloads)> pending_finish_summary;
  std::function<Json()> terminal_success_results;

  std::function<std::string(const core::LauncherSettings&)> profile_name;
  std::function<std::string(const core::LauncherSettings&)> source_key;

  // Unguarded views of the window.
  std::function<Json(const core::LauncherSettings&, const std::string& profile_name)> aircraft_identity;
  std::function<Json(const core::LauncherSettings&, const Json& identity, const std::string& profile_name,
                     const core::TelemetrySample* sample)>
      sensor_capabilities;
  std::function<Json()> beacon_artifacts;
  std::function<Json()> reconnect_diagnostics;
  std::function<Json()> xplane_profile_application;  // empty: no tracker

  DiagnosticOperations msfs_listener, xplane_listener;  // log_queue_diagnostics, rref_load_diagnostics, slat_*
  DiagnosticOperations msfs_nav_collector, runway_collector;  // diagnostics, facilitydata_*, runway_geometry_*

  std::function<Json()> xplane_recorder_stats, msfs_recorder_stats;  // empty: no NavFmaEvidence recorder
  std::function<std::optional<std::string>()> reaction_player_last_error;  // empty: no player
  std::function<Json()> reaction_player_events;

  std::function<std::int64_t()> log_panel_line_count;
  Json client_context;  // the context's text fields by name
  std::filesystem::path runtime_base_dir;
  bool periodic_trace_from_environment = false;
  iso_time::WallClock clock = iso_time::now_utc;
};

// The redacted 60-key document. Throws the error of the first unguarded source that fails;
// never a partial document.
[[nodiscard]] Json build_client_diagnostics_snapshot(const DiagnosticsSources& sources);

// "2026-12-30T01:02:03.000004Z" / "...+01:00": microseconds only when non-zero.
[[nodiscard]] std::string diagnostics_utc_text(iso_time::SystemTime now);
[[nodiscard]] std::string diagnostics_local_text(iso_time::SystemTime now);

}  // namespace flyvane_v2::launcher
