// The Sensor Debug detail panels' texts, the resolver and row summaries, the diagnostics
// bundle with its text form, the panel export's dialog spec and default file name, and
// the detail windows' line filter. Pure functions of what the window gathered.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
// The inputs hold Json by value.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/listener_status_view.hpp"
#include "flyvane_v2/launcher/sensors/sensor_view_text.hpp"

namespace flyvane_v2::launcher {

// Trimmed and lower-cased; absent is empty.
[[nodiscard]] std::string normalize_sensor_debug_panel_key(std::optional<std::string_view> panel_key);
// "Sensor Debug - Raw JSON" and its siblings; "Sensor Debug" for any other key.
[[nodiscard]] std::string sensor_debug_panel_title(std::string_view normalized_key);

// Every Sensor Debug JSON text: indent 2, keys sorted at every level, ASCII with \u
// escapes, non-finite numbers as null (the texts go to support and to files).
[[nodiscard]] std::string sensor_debug_json_text(const Json& value);

// {available, field_count, fields, [fields_truncated], tracked_signals}.
[[nodiscard]] Json build_sensor_debug_resolver_summary(const Json* diagnostics);
// {rows: [{key, value}], truncated, truncation_note}: "..." rows become the note, "-"/"no ..."
// placeholders are dropped.
[[nodiscard]] Json build_sensor_debug_row_summary(const std::vector<TextPair>& rows);

// What every panel's content is built from, gathered once.
struct SensorDebugDetailInputs {
  const Json* payload = nullptr;
  const Json* diagnostics = nullptr;
  std::string sim_mode;
  Json detection;  // the detection details
  std::optional<std::string> focus_profile;
  const std::vector<SignalChange>* history = nullptr;
};
// The full, unfiltered content of one panel (key already normalised).
[[nodiscard]] std::string build_sensor_debug_detail_content(std::string_view normalized_key,
                                                            const SensorDebugDetailInputs& inputs);

struct SensorDebugBundleInputs {
  std::string client_version;
  std::string payload_schema_version;
  iso_time::SystemTime exported_at;
  std::string sim_mode, xplane_profile, msfs_profile;
  std::string runtime_profile;  // as the effective profile name gives it
  Json detection;
  const Json* payload = nullptr;
  const Json* diagnostics = nullptr;
  const core::ListenerStatusView* status = nullptr;  // null: no active listener
  std::string source_label;
  std::optional<std::string> source_key;
  std::optional<std::string> focus_profile;
  std::vector<TextRow> signal_rows;  // the signal row builder's rows
  Json sender_diagnostics;
  Json teleport_marker;
  Json teleport_confirmation;
};
// The 19-key "flyvane_v2.sensor_debug.diagnostics.v1" document.
[[nodiscard]] Json build_sensor_debug_diagnostics_bundle(const SensorDebugBundleInputs& inputs);

struct SensorDebugExportSpec {
  std::string extension;
  std::string title;
  std::vector<std::pair<std::string, std::string>> file_types;  // (label, pattern)
};
[[nodiscard]] SensorDebugExportSpec sensor_debug_export_spec(std::string_view panel_key);
// "flyvane_v2_sensor_debug_<key|details>_<YYYYmmdd_HHMMSS>Z<ext>".
[[nodiscard]] std::string default_sensor_debug_export_filename(std::string_view panel_key, iso_time::SystemTime now);

// The lines holding the trimmed, lower-cased query, or the "No matches for filter: " line
// with the query quoted as Python's repr quotes it; the text unchanged for a blank query.
[[nodiscard]] std::string apply_sensor_debug_text_filter(std::string_view content, std::string_view query);

}  // namespace flyvane_v2::launcher
