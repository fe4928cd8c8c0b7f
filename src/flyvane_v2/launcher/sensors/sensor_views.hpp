// The Sensors room: the Sensors and Sensor Debug pages, the render cycle of their five views,
// "Refresh Sensors", the Sensor Debug signal memory and its change tracking, the detail
// windows, the diagnostics bundle and the panel export. It reads the followed listener
// through the sources room and the rest of the window through its context. Tk thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/sensor_status.hpp"
#include "flyvane_v2/launcher/sensors/sensor_debug_rows.hpp"
#include "flyvane_v2/launcher/sensors/sensor_pages.hpp"
#include "flyvane_v2/launcher/sensors/sensor_view_text.hpp"
#include "flyvane_v2/launcher/sources/sources_sensor_views.hpp"

namespace flyvane_v2::core {
struct FlyvaneV2AppContext;
struct LauncherSettings;
struct OperationTimingSlot;
class SessionTelemetryRuntimeState;
}  // namespace flyvane_v2::core

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::core {
struct ListenerProbe;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

class SensorDebugDetailWindows;
class SensorTableWriter;
class TelemetrySources;
class TkVariable;
class WindowKit;
struct ListenerSnapshot;

// What the sensor views read and ask of the rest of the window.
struct SensorViewsContext {
  tk::Interp* tk = nullptr;
  // The window's kit, made by the first builder that needs it.
  std::function<WindowKit&()> kit{};
  const core::FlyvaneV2AppContext* app = nullptr;
  std::shared_ptr<core::OperationTimingSlot> timing{};
  iso_time::WallClock wall_clock{};  // empty: the system clock
  // The sources room: the followed listener's snapshot, its label and the status panels.
  std::function<TelemetrySources&()> sources{};
  // The settings form as it stands, and the one profile name the window runs with.
  std::function<core::LauncherSettings()> form_settings{};
  std::function<std::string(const core::LauncherSettings&)> effective_profile_name{};
  // Whether the page of `key` is the one shown.
  std::function<bool(std::string_view key)> page_shown{};
  // The flight core's session runtime; null before the core is built.
  std::function<const core::SessionTelemetryRuntimeState*()> session_runtime{};
  std::function<Json()> sender_diagnostics{};
  std::function<void()> refresh_sidebar_status{};
  std::function<void(std::string_view)> log{};
  // The Sensors page's status labels by variable name, and the Sensor Debug page's notes.
  SensorsPageVariables page_variables{};
  TkVariable* profile_note = nullptr;
  TkVariable* stream_note = nullptr;
  TkVariable* raw_json_toggle = nullptr;
  // The readiness checks of the start, until "Refresh Sensors" runs them again.
  core::SensorStatusSnapshot initial_snapshot{};
};

class SensorViews final : public SourcesSensorViews {
 public:
  explicit SensorViews(SensorViewsContext context);
  ~SensorViews() override;
  SensorViews(const SensorViews&) = delete;
  SensorViews& operator=(const SensorViews&) = delete;

  // ---- the pages; their builders answer the page frame, unplaced
  std::string _build_sensors_page(const std::string& holder);
  std::string _build_fenix_debug_page(const std::string& holder);
  // Runs the readiness checks again, redraws every sensor view and status line, logs it.
  void _refresh_sensor_views();
  // The render of all five sensor views (readiness snapshot, live values, raw payload,
  // sensor states, Sensor Debug).
  void _render_sensor_views();
  void _render_sensor_snapshot(const core::SensorStatusSnapshot& snapshot);
  [[nodiscard]] TextPair _telemetry_stream_check();
  void _render_live_values();
  void _render_raw_payload();
  void _render_sensor_states();
  void _render_fenix_debug();
  // The ticks' and the listener start and stop's render: the views of the page shown and
  // of the open detail windows. Hidden views stay as they are (the page's own show draws
  // them), while what outlasts a render still happens: the effective profile lookup and the
  // Sensor Debug signal change tracking.
  void _render_shown_sensor_views() override;
  // The only writer of the six sensor tables.
  void _render_runtime_table_rows(const std::string& table, const std::vector<TextRow>& rows);
  [[nodiscard]] std::string _session_stream_text();

  // ---- the Sensor Debug signal memory
  void _track_fenix_signal_change(std::string_view signal_key, std::string_view normalized_value,
                                  std::string_view last_packet_utc);
  // The X-Plane poll's tracking of the probe it took.
  void _track_xplane_debug_signal_changes(const core::ListenerProbe& probe) override;
  // Forgets every signal seen: a new aircraft starts from an empty cache.
  void _reset_fenix_signal_cache();
  // The inline raw JSON frame: the page as built has none, so this does nothing there.
  void _toggle_fenix_raw_json_preview();

  // ---- detail panels, the diagnostics bundle and the panel export
  void _open_sensor_debug_detail_window(std::optional<std::string_view> panel_key);
  void _render_sensor_debug_detail_text(std::optional<std::string_view> panel_key);
  [[nodiscard]] std::string _build_sensor_debug_detail_content(std::optional<std::string_view> panel_key);
  [[nodiscard]] Json _build_sensor_debug_diagnostics_bundle();
  void _copy_sensor_debug_bundle_to_clipboard();
  void _save_sensor_debug_panel_to_file(std::optional<std::string_view> panel_key);
  [[nodiscard]] std::optional<std::string> _prompt_sensor_debug_export_path(std::string_view panel_key);
  // Replaces the save dialog (tests).
  using SensorDebugPathPrompt =
      std::function<std::optional<std::string>(const std::string& panel_key, const std::string& initial_file)>;
  void _set_sensor_debug_path_prompt(SensorDebugPathPrompt prompt) { sensor_debug_path_prompt_ = std::move(prompt); }

  // ---- read-outs
  [[nodiscard]] SensorDebugDetailWindows* _sensor_debug_windows() { return sensor_debug_windows_.get(); }
  [[nodiscard]] const core::SensorStatusSnapshot& sensor_snapshot() const { return sensor_snapshot_; }
  [[nodiscard]] const std::vector<SignalChange>& _fenix_recent_changes() const { return fenix_recent_changes_; }
  [[nodiscard]] const Json& _fenix_signal_last_update() const { return fenix_signal_last_update_; }
  [[nodiscard]] const SensorTableWriter* _sensor_table_writer() const { return sensor_table_writer_.get(); }
  // The tables, absent until their page is built.
  struct SensorTables {
    std::optional<std::string> sensor_check, live_value, raw_payload, sensor_state, fenix_context, fenix_signal;
  };
  [[nodiscard]] const SensorTables& _sensor_tables() const { return sensor_tables_; }

 private:
  [[nodiscard]] SignalChangeMemory _fenix_signal_memory();
  [[nodiscard]] TelemetrySources& sources() const { return context_.sources(); }
  void log(std::string_view line) const {
    if (context_.log) context_.log(line);
  }
  // What the Sensor Debug views make of one payload under one set of profile settings.
  struct SensorDebugContext;
  [[nodiscard]] const SensorDebugContext& _sensor_debug_context(const ListenerSnapshot* read,
                                                               const core::LauncherSettings& settings,
                                                               const std::string& runtime);
  [[nodiscard]] bool _sensor_page_shown(std::string_view key) const;
  void _track_sensor_debug_signal_changes(const ListenerSnapshot& read);
  // What the last renders were drawn from: the listeners publish payload, sample and
  // diagnostics as immutable shared objects, so the same objects again give the same rows
  // and a steady redraw rebuilds nothing.
  struct SensorRenderMemo;
  SensorRenderMemo& _sensor_render_memo();

  SensorViewsContext context_;
  core::SensorStatusSnapshot sensor_snapshot_;
  Json fenix_signal_cache_ = Json::object();        // signal -> last value seen
  Json fenix_signal_last_update_ = Json::object();  // signal -> UTC time of its last change
  std::vector<SignalChange> fenix_recent_changes_;  // at most FENIX_CHANGE_HISTORY_LIMIT
  std::uint64_t fenix_signal_generation_ = 0;       // counts every change of the three above
  std::unique_ptr<SensorRenderMemo> sensor_render_memo_;
  SensorTables sensor_tables_;
  std::unique_ptr<SensorTableWriter> sensor_table_writer_;  // made on first write
  std::optional<std::string> fenix_raw_json_frame_;          // never built by the page
  std::unique_ptr<SensorDebugDetailWindows> sensor_debug_windows_;  // made with the page
  SensorDebugPathPrompt sensor_debug_path_prompt_;
};

}  // namespace flyvane_v2::launcher
