// The Diagnostics room: the client's diagnostic file references, the redacted snapshot and
// its text, the MSFS connector and coverage artifacts, and the Diagnostics window (Refresh,
// Save Bundle Locally, Close). What the snapshot reads of the window comes from one sources
// seam the window fills. Tk thread only; reads only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/launcher/diagnostics/client_diagnostics_snapshot.hpp"
#include "flyvane_v2/launcher/diagnostics/msfs_beacon_artifacts.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class WindowKit;

struct DiagnosticsContext {
  tk::Interp* tk = nullptr;
  // The window's kit, made by the first builder that needs it.
  std::function<WindowKit&()> kit{};
  std::filesystem::path config_dir;  // empty: none configured
  // The settings file the last load named; empty: none named.
  std::function<std::filesystem::path()> loaded_settings_path{};
  // The pending finishes, each as its payload (the store's queue, else its file).
  std::function<Json()> pending_finish_payloads{};
  // What the snapshot and the artifacts read of the rest of the window, gathered afresh.
  std::function<DiagnosticsSources()> sources{};
  std::function<MsfsBeaconArtifactSources()> beacon_artifact_sources{};
  // The window's Save Bundle Locally.
  std::function<void()> save_bundle_locally{};
};

class DiagnosticsWindow {
 public:
  explicit DiagnosticsWindow(DiagnosticsContext context);
  ~DiagnosticsWindow();
  DiagnosticsWindow(const DiagnosticsWindow&) = delete;
  DiagnosticsWindow& operator=(const DiagnosticsWindow&) = delete;

  // ---- file references and pending finishes
  [[nodiscard]] static Json _diagnostics_path_info(const std::optional<std::filesystem::path>& path);
  [[nodiscard]] std::filesystem::path _diagnostics_export_dir() const;
  [[nodiscard]] std::optional<std::filesystem::path> _diagnostics_settings_path() const;
  [[nodiscard]] std::optional<std::filesystem::path> _diagnostics_update_log_path() const;
  [[nodiscard]] Json _diagnostics_pending_finish_payloads();
  [[nodiscard]] static Json _diagnostics_sample_snapshot(const core::TelemetrySample* sample);

  // ---- the artifacts and the snapshot
  // Throws what the connector process walk throws.
  [[nodiscard]] Json _msfs_beacon_diagnostic_artifacts();
  // The redacted document; throws the first unguarded source's error.
  [[nodiscard]] Json _build_diagnostics_snapshot();
  [[nodiscard]] static std::string _format_diagnostics_snapshot_text(const Json& snapshot);

  // ---- the Diagnostics window: one at a time; a second open raises and refreshes it
  void _show_diagnostics_dialog();
  void _refresh_diagnostics_window();
  [[nodiscard]] const std::optional<std::string>& _diagnostics_window() const { return diagnostics_window_; }
  [[nodiscard]] const std::optional<std::string>& _diagnostics_text() const { return diagnostics_text_; }

 private:
  void close_diagnostics_window(const std::string& window);

  DiagnosticsContext context_;
  std::optional<std::string> diagnostics_window_;
  std::optional<std::string> diagnostics_text_;
  std::vector<std::string> diagnostics_commands_;  // the open window's Tcl commands
};

}  // namespace flyvane_v2::launcher
