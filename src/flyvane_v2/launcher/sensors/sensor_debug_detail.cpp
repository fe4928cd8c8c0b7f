/*
 * Produces what the Sensor Debug detail panels show and save: panel titles and contents, the
 * diagnostics bundle, file names and filtered text. The functions keep no state between calls;
 * everything comes from the inputs passed in. A panel key chooses title, content and file type:
 * the title and content functions compare it as given and so need it normalized, while the export
 * functions normalize it themselves. The bundle builds its own summaries from the same row
 * builders and focus map as the panels, with its own row limits.
 */
#include "flyvane_v2/launcher/sensors/sensor_debug_detail.hpp"

#include <algorithm>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/sensors/sensor_debug_rows.hpp"
#include "flyvane_v2/core/flight/feeds/xplane_coverage_feed.hpp"

namespace flyvane_v2::launcher {

namespace {

using C = core::CockpitLauncherConstants;

// Empty text becomes JSON null, so a missing value does not look like a reported empty string.
Json text_or_null(const std::string& value) { return value.empty() ? Json() : Json(value); }

// Wrapped as an object, so a JSON panel with nothing to show still holds valid JSON.
std::string note(std::string_view text) { return sensor_debug_json_text(Json{{"note", text}}); }

Json focus_map_json(const FocusMapDetails& map) {
  Json out = Json::object();
  out["source_key"] = map.source_key;
  out["label"] = map.label;
  out["warning"] = map.warning ? Json(*map.warning) : Json();
  return out;
}

// The view points into the caller's string, which must outlive every use of the result.
std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

std::string normalize_sensor_debug_panel_key(std::optional<std::string_view> panel_key) {
  return text::lower_trimmed(panel_key.value_or(""));
}

// The comparison is exact, so "Timeline" or a key with blanks falls through to the plain title.
std::string sensor_debug_panel_title(std::string_view key) {
  if (key == "raw_json") return "Sensor Debug - Raw JSON";
  if (key == "aircraft_detection") return "Sensor Debug - Aircraft Detection";
  if (key == "resolver_details") return "Sensor Debug - Resolver Details";
  if (key == "overlay_keys") return "Sensor Debug - Overlay / Aircraft-Specific Keys";
  if (key == "timeline") return "Sensor Debug - Live Signal Changes / Timeline";
  return "Sensor Debug";
}

std::string sensor_debug_json_text(const Json& value) {
  pyjson::DumpsOptions options;
  options.indent = 2;
  // Sorted keys give equal data the same text whatever the insertion order, which keeps saved
  // files comparable.
  options.sort_keys = true;
  options.ensure_ascii = true;
  // JSON has no NaN or infinity, so such values are written as null to keep the output parseable.
  options.non_finite_as_null = true;
  return pyjson::dumps(value, options);
}

// Lists the field names up to a limit and, separately, looks up the tracked signals among all
// fields, so a signal can appear there even when its name was cut from the list.
Json build_sensor_debug_resolver_summary(const Json* diagnostics) {
  if (diagnostics == nullptr || !diagnostics->is_object() || diagnostics->empty()) {
    return Json{{"available", false}, {"field_count", 0}, {"fields", Json::array()}, {"tracked_signals", Json::object()}};
  }
  std::vector<std::string> names;
  for (const auto& [key, value] : diagnostics->items()) {
    // Blank names are left out of both the list and its count.
    if (!text::strip(key).empty()) names.push_back(key);
  }
  // Sorted before the cut, so the same set of names always keeps the same ones.
  std::sort(names.begin(), names.end());
  const std::size_t bound = static_cast<std::size_t>(C::SENSOR_DEBUG_BUNDLE_SIGNAL_MAX_ROWS);
  Json fields = Json::array();
  for (std::size_t i = 0; i < names.size() && i < bound; ++i) fields.push_back(names[i]);
  Json tracked = Json::object();
  for (const core::SensorDebugSignal& signal : C::FENIX_DEBUG_SIGNALS) {
    // The lookup uses the normalized field name, but the record is stored under the signal's own
    // key.
    const auto entry = diagnostics->find(fenix_normalized_field_name(signal.key));
    // A signal without an object entry is skipped, so tracked_signals may hold fewer signals than
    // the table.
    if (entry == diagnostics->end() || !entry->is_object()) continue;
    const auto reason = entry->find("reason");
    const std::optional<std::string> source_key = sensor_debug_source_key_from_diagnostics(signal.key, diagnostics);
    Json record = Json::object();
    record["source"] = sensor_debug_member_text(*entry, "source");
    record["confidence"] = sensor_debug_member_text(*entry, "confidence");
    // A missing reason is formatted as a null value, so the record has the member either way.
    record["reason"] = fmt_raw_value(reason == entry->end() ? Json() : *reason);
    record["source_key"] = source_key && !source_key->empty() ? *source_key : "-";
    tracked[std::string(signal.key)] = std::move(record);
  }
  Json out = Json::object();
  out["available"] = true;
  // Counts the names before the cut: with a limit of 2, the names a, b and c give the fields a and
  // b, a count of 3 and fields_truncated true.
  out["field_count"] = names.size();
  out["fields_truncated"] = names.size() > fields.size();
  out["fields"] = std::move(fields);
  out["tracked_signals"] = std::move(tracked);
  return out;
}

// Separates real rows from the marker rows mixed in with them. The rows ("a", "1"), ("...", "5
// more") and ("-", "No data") give one row, truncated true and the note "5 more".
Json build_sensor_debug_row_summary(const std::vector<TextPair>& rows) {
  Json out_rows = Json::array();
  bool truncated = false;
  std::string truncation_note;
  for (const auto& [left, right] : rows) {
    if (left == "...") {
      truncated = true;
      truncation_note = right;
    } else if (left == "-" && text::to_lower(right).starts_with("no ")) {
      // A dash row whose text begins with "no " in any letter case is a placeholder, so a table
      // holding just that gives an empty list. A dash row with other text is kept.
      continue;
    } else {
      out_rows.push_back(Json{{"key", left}, {"value", right}});
    }
  }
  Json out = Json::object();
  out["rows"] = std::move(out_rows);
  out["truncated"] = truncated;
  out["truncation_note"] = text_or_null(truncation_note);
  return out;
}

std::string build_sensor_debug_detail_content(std::string_view key, const SensorDebugDetailInputs& in) {
  if (key == "raw_json") return build_fenix_raw_json_preview(in.payload, 200000);
  if (key == "aircraft_detection") {
    // Works on a copy, and starts from an empty object when the detection is none, so the members
    // below can be added without touching the caller's data.
    Json details = in.detection.is_object() ? in.detection : Json::object();
    // Replaces a member of the same name that the detection may already carry.
    details["sim_mode"] = in.sim_mode;
    details["focus_profile"] = in.focus_profile ? Json(*in.focus_profile) : Json();
    details["focus_map"] = focus_map_json(sensor_debug_focus_map_details(in.sim_mode, optional_view(in.focus_profile)));
    return sensor_debug_json_text(details);
  }
  if (key == "resolver_details") {
    // Absent, wrongly typed and empty diagnostics are treated alike and give the note.
    if (in.diagnostics == nullptr || !in.diagnostics->is_object() || in.diagnostics->empty()) {
      return note("No resolver diagnostics available");
    }
    return sensor_debug_json_text(*in.diagnostics);
  }
  if (key == "overlay_keys") {
    std::vector<std::string> lines;
    for (const auto& [left, right] : build_fenix_raw_focus_rows(in.payload, optional_view(in.focus_profile), in.sim_mode, 500)) {
      lines.push_back(left + ": " + right);
    }
    return text::join(lines, "\n");
  }
  if (key == "timeline") {
    // Has the same three parts as a history line, so the panel's layout holds with no changes to
    // show.
    if (in.history == nullptr || in.history->empty()) return "- | no_changes | No tracked transitions yet.";
    std::vector<std::string> lines;
    for (const SignalChange& change : *in.history) lines.push_back(change.ts_utc + " | " + change.signal + " | " + change.change);
    return text::join(lines, "\n");
  }
  return note("Unknown detail panel");
}

// Gathers the state into one JSON object for export. Missing inputs are replaced by defaults,
// nulls or empty objects, so the top-level members are the same in every bundle.
Json build_sensor_debug_diagnostics_bundle(const SensorDebugBundleInputs& in) {
  const std::string runtime = [&] {
    std::string value = text::lower_trimmed(in.runtime_profile);
    return value.empty() ? std::string("default") : value;
  }();
  std::string detected = text::lower_trimmed(sensor_debug_member_text(in.detection, "detected_profile"));
  if (detected.empty()) detected = "unknown";
  std::string reason = text::strip(sensor_debug_member_text(in.detection, "matched_reason"));
  if (reason.empty()) reason = "no_identity_match";
  // An unknown detection is never an exact match, even when the runtime profile is itself
  // "unknown".
  const bool exact = detected != "unknown" && detected == runtime;
  const FocusMapDetails map = sensor_debug_focus_map_details(in.sim_mode, optional_view(in.focus_profile));
  const std::string profile_warning = sensor_debug_default_profile_warning_text(runtime, detected, reason);
  const std::string focus_warning = text::strip(map.warning.value_or(""));

  Json signals = Json::array();
  for (std::size_t i = 0; i < in.signal_rows.size() && i < static_cast<std::size_t>(C::SENSOR_DEBUG_BUNDLE_SIGNAL_MAX_ROWS);
       ++i) {
    // Cells are read by position, so each row needs at least four: signal, resolved value, source
    // key and fallback.
    const TextRow& row = in.signal_rows[i];
    Json entry = Json::object();
    entry["signal"] = row.at(0);
    entry["resolved_value"] = row.at(1);
    entry["source_key"] = text::strip(row.at(2)).empty() ? std::string("-") : row.at(2);
    entry["fallback"] = row.at(3);
    signals.push_back(std::move(entry));
  }

  Json settings = Json::object();
  settings["xplane_profile"] = in.xplane_profile.empty() ? std::string("default") : in.xplane_profile;
  settings["msfs_profile"] = in.msfs_profile.empty() ? std::string("default") : in.msfs_profile;
  // Receives the profile names as configured, before the "default" substitution above.
  settings["manual_profile_selected"] = sensor_debug_manual_profile_label(in.sim_mode, in.xplane_profile, in.msfs_profile);

  Json source = Json::object();
  source["source_label"] = in.source_label;
  const std::string source_key = text::lower_trimmed(in.source_key.value_or(""));
  source["source_key"] = text_or_null(source_key);
  if (in.status != nullptr) {
    const core::ListenerStatusView& status = *in.status;
    // A stopped listener reports STOPPED even if it has a sample; a running one is LISTENING until
    // the first sample and LIVE after it.
    source["listener_state"] = status.running ? (status.has_sample ? "LIVE" : "LISTENING") : "STOPPED";
    source["bind_host"] = status.bind_host;
    source["port"] = status.port;
    source["packet_count"] = status.packet_count;
    source["packet_age_sec"] = status.last_packet_age_sec ? Json(*status.last_packet_age_sec) : Json();
    source["last_packet_utc"] = core::normalize_utc_label(status.last_packet_ts_utc);
  } else {
    // Without a status the same members are written with neutral values, so the shape of
    // source_status does not change.
    source["listener_state"] = "STOPPED";
    source["bind_host"] = Json();
    source["port"] = Json();
    source["packet_count"] = 0;
    source["packet_age_sec"] = Json();
    source["last_packet_utc"] = "-";
  }

  // When the detection is no object, end() stands for "not found" and the test below falls back to
  // an empty object.
  const auto identity = in.detection.is_object() ? in.detection.find("identity_fields") : in.detection.end();
  const std::string aircraft = sensor_debug_member_text(in.detection, "detected_aircraft");
  const std::string family = sensor_debug_member_text(in.detection, "detected_aircraft_family");
  Json health = Json::object();
  health["runtime_profile"] = runtime;
  health["detected_profile"] = detected;
  health["focus_profile"] = text_or_null(text::lower_trimmed(in.focus_profile.value_or("")));
  health["focus_map_source"] = text_or_null(text::lower_trimmed(map.source_key));
  health["matched_reason"] = reason;
  health["profile_exact_match"] = exact;
  // Filled only when the runtime profile is "default" or "unknown" and detection found nothing:
  // "default" with "unknown" gives the matched reason, any detected profile gives null.
  health["fallback_reason"] = (runtime == "default" || runtime == "unknown") && detected == "unknown" ? Json(reason) : Json();
  // The focus map's warning takes precedence; the profile warning shows only without it, and null
  // means neither exists.
  health["warning"] = !focus_warning.empty() ? Json(focus_warning) : text_or_null(profile_warning);
  health["identity_fields"] =
      identity != in.detection.end() && identity->is_object() ? *identity : Json::object();
  health["detected_aircraft"] = aircraft.empty() ? std::string("UNKNOWN") : aircraft;
  health["detected_aircraft_family"] = family.empty() ? std::string("GENERIC") : family;

  Json out = Json::object();
  out["client_version"] = in.client_version;
  out["schema"] = C::SENSOR_DEBUG_BUNDLE_SCHEMA;
  out["payload_schema"] = in.payload_schema_version;
  out["exported_at_utc"] = iso_time::isoformat_utc(in.exported_at);
  out["sim_mode"] = in.sim_mode;
  // These profile results also stand in profile_health; both copies come from the same locals and
  // so agree.
  out["runtime_profile"] = runtime;
  out["detected_profile"] = detected;
  out["matched_reason"] = reason;
  out["profile_exact_match"] = exact;
  out["selected_profile_settings"] = std::move(settings);
  out["source_status"] = std::move(source);
  // A value that is no object is replaced by an empty one, so a reader can look up members without
  // checking the type.
  out["client_freeze_diagnostics"] = in.sender_diagnostics.is_object() ? in.sender_diagnostics : Json::object();
  out["teleport_marker"] = in.teleport_marker.is_object() ? in.teleport_marker : Json::object();
  out["teleport_confirmation"] = in.teleport_confirmation.is_object() ? in.teleport_confirmation : Json::object();
  out["profile_health"] = std::move(health);
  out["key_live_signals"] = std::move(signals);
  out["resolver_details"] = build_sensor_debug_resolver_summary(in.diagnostics);
  // Uses the overlay panel's row builder with the bundle's own limit, so the bundle may hold a
  // different number of rows than the panel.
  out["aircraft_specific_keys"] = build_sensor_debug_row_summary(build_fenix_raw_focus_rows(
      in.payload, optional_view(in.focus_profile), in.sim_mode, C::SENSOR_DEBUG_BUNDLE_OVERLAY_MAX_ROWS));
  out["raw_payload"] = build_sensor_debug_row_summary(build_raw_payload_rows(in.payload, C::SENSOR_DEBUG_BUNDLE_RAW_MAX_ROWS));
  return out;
}

SensorDebugExportSpec sensor_debug_export_spec(std::string_view panel_key) {
  const std::string key = normalize_sensor_debug_panel_key(panel_key);
  if (key == "raw_json") return {".json", "Save Raw JSON", {{"JSON files", "*.json"}, {"Text files", "*.txt"}, {"All files", "*.*"}}};
  if (key == "resolver_details" || key == "aircraft_detection") {
    return {".json", "Save Sensor Debug JSON", {{"JSON files", "*.json"}, {"Text files", "*.txt"}, {"All files", "*.*"}}};
  }
  // Covers the overlay and timeline panels, whose content is plain lines, and any unknown key.
  return {".txt", "Save Sensor Debug Details", {{"Text files", "*.txt"}, {"All files", "*.*"}}};
}

std::string default_sensor_debug_export_filename(std::string_view panel_key, iso_time::SystemTime now) {
  // The stamp is in UTC and runs from year to second, so exports of one panel sort by time when
  // sorted by name.
  const std::string stamp = iso_time::format_utc(now, "%Y%m%d_%H%M%SZ");
  std::string key = normalize_sensor_debug_panel_key(panel_key);
  // An empty key becomes "details", which has no entry of its own in the export spec and so gets
  // the .txt extension.
  if (key.empty()) key = "details";
  return "flyvane_v2_sensor_debug_" + key + "_" + stamp + sensor_debug_export_spec(key).extension;
}

// Keeps the lines that contain the query, ignoring letter case and blanks around it: " Flap "
// keeps "flaps: 1" and drops "gear: 0".
std::string apply_sensor_debug_text_filter(std::string_view content, std::string_view query) {
  const std::string needle = text::to_lower(text::strip(query));
  // A blank query returns the content byte for byte, without the UTF-8 repair below.
  if (needle.empty()) return std::string(content);
  // Repaired before splitting and lower-casing, so both work on valid UTF-8.
  const std::string valid = text::is_valid_utf8(content) ? std::string(content) : text::sanitize_utf8(content);
  std::vector<std::string> kept;
  for (std::string_view line : text::split_lines(valid)) {
    if (text::to_lower(line).find(needle) != std::string::npos) kept.emplace_back(line);
  }
  if (!kept.empty()) return text::join(kept, "\n");
  // Quotes the query as typed, blanks included, so the user can see what was searched for.
  return "No matches for filter: " + pyfloat::py_repr(Json(std::string(query)));
}

}  // namespace flyvane_v2::launcher
