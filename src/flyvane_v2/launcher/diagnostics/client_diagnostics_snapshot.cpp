/*
 * Assembles the diagnostics document in one pass: inputs are gathered first, the sections are
 * written from them, and the finished whole is redacted. Small readers turn a missing collaborator
 * or an unset name into null, false-like flags or a given fallback, so one absent source costs its
 * own entries and not the document. Most section builders return a fresh mapping, while the add_
 * helpers write several keys into the document directly. The build function catches failures only
 * from the sender diagnostics and the finish eligibility; other exceptions that reach it go on to
 * the caller, and no partial document is returned.
 */
#include "flyvane_v2/launcher/diagnostics/client_diagnostics_snapshot.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/periodic_logging.hpp"
#include "flyvane_v2/core/diagnostics/redaction.hpp"
#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities.hpp"
#include "flyvane_v2/core/sensors/sensor_health_view.hpp"
#include "flyvane_v2/core/simbrief/simbrief_text.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_file_refs.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_sample_snapshot.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_snapshot_sections.hpp"

namespace flyvane_v2::launcher {

namespace diagnostics_detail {

// An empty function and an unset name both come back as a null Json, so callers can't tell the two
// apart and need no check before reading. An exception thrown by the lookup itself passes through.
Json lookup(const DiagnosticValues& values, std::string_view name) {
  if (!values) return nullptr;
  auto found = values(name);
  return found ? std::move(*found) : Json(nullptr);
}

bool flag(const DiagnosticValues& values, std::string_view name) { return present(lookup(values, name)); }

// Gives a mapping whatever comes in: null, a list, a text or an empty object all become a new
// empty object, so the result can be indexed by key without a type check.
Json mapping_copy(const Json& value) { return value.is_object() && !value.empty() ? value : Json::object(); }

// The fallback stands in for a missing port and for an operation the port doesn't know. An
// operation that answers with a null Json has answered, so that null is returned and not the
// fallback. Exceptions pass through; guarded_operation is the catching form.
Json operation(const DiagnosticOperations& operations, std::string_view name, Json fallback) {
  if (!operations) return fallback;
  auto result = operations(name);
  return result ? std::move(*result) : fallback;
}

Json guarded_operation(const DiagnosticOperations& operations, std::string_view name, Json fallback) {
  try {
    // The fallback is copied into the call, not moved, because the handler below still has to
    // return it intact if the operation throws.
    return operation(operations, name, fallback);
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace diagnostics_detail

using namespace diagnostics_detail;

namespace {

std::string two_digits(int value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

// The sign is taken before the division, since an offset under one hour has zero hours and would
// lose it. 19800 gives "+05:30", and -1800 gives "-00:30": magnitude 1800, hours 0, minutes 1800 /
// 60 % 60 = 30. Seconds beyond the whole minute are dropped.
std::string local_offset_text(long offset_sec) {
  const char sign = offset_sec < 0 ? '-' : '+';
  const long magnitude = offset_sec < 0 ? -offset_sec : offset_sec;
  return std::string(1, sign) + two_digits(static_cast<int>(magnitude / 3600)) + ":" +
         two_digits(static_cast<int>(magnitude / 60 % 60));
}

std::string platform_text() {
  struct utsname names {};
  // A failed call leaves no usable names, so one fixed word replaces the whole text and not just a
  // field of it.
  if (::uname(&names) != 0) return "unknown";
  return std::string(names.sysname) + "-" + names.release + "-" + names.version;
}

std::string runtime_version_text() {
  std::string text = "C++ " + std::to_string(__cplusplus);
#if defined(__GNUC__) && !defined(__clang__)
  // Clang defines __GNUC__ too, hence the second test in the condition. __VERSION__ is a string
  // literal, so the three pieces join at compile time.
  text += " (GCC " __VERSION__ ")";
#endif
  return text;
}

// The last path component, also for a directory written with a trailing slash: "/a/b/" has an
// empty filename, so the parent "/a/b" is asked and gives "b". The root is its own parent, which
// the comparison catches, so "/" gives the empty text, as does an empty path.
std::string last_name(const std::filesystem::path& path) {
  auto name = path.filename();
  if (name.empty() && path.has_parent_path() && path.parent_path() != path) name = path.parent_path().filename();
  return name.string();
}

// The context's fields are copied as texts under the same names. Of the configuration and base
// directories only the last component is written, so the section doesn't carry where they lie on
// disk.
Json client_section(const DiagnosticsSources& sources) {
  const auto context_text = [&](std::string_view key) { return text_of(member(sources.client_context, key)); };
  Json client = Json::object();
  for (const char* key : {"app_version", "client_version", "product_name", "payload_schema_version", "runtime_mode",
                          "startup_ts_utc"}) {
    client[key] = context_text(key);
  }
  client["platform"] = platform_text();
  client["runtime_version"] = runtime_version_text();
  const std::string config_dir = context_text("config_dir");
  client["config_dir_basename"] = config_dir.empty() ? std::string() : last_name(config_dir);
  client["runtime_base_basename"] = last_name(sources.runtime_base_dir);
  return client;
}

Json paths_section(const DiagnosticsSources& sources) {
  Json paths = Json::object();
  paths["settings_file"] = diagnostics_path_info(sources.settings_path);
  paths["pending_finish_file"] = diagnostics_path_info(sources.pending_finish_path);
  paths["update_log"] = diagnostics_path_info(sources.update_log_path);
  paths["periodic_tasks_log"] = diagnostics_path_info(sources.periodic_log_path);
  // This path comes from a callable, not a stored value, so it is asked for at each snapshot. A
  // missing callable is passed on as an absent path, in the same form as the unconfigured files
  // above.
  paths["msfs_connector_reconnect_diagnostics"] = diagnostics_path_info(
      sources.reconnect_diagnostics_path ? sources.reconnect_diagnostics_path() : std::nullopt);
  paths["support_export_dir_basename"] = last_name(sources.export_dir);
  return paths;
}

// Settings come from the normalized copy, the rest from the window by name. Yes-or-no state goes
// through flag and is written as a boolean, while the pending version and the last probe result
// stay raw, so an unset one is written as null.
Json server_update_section(const DiagnosticsSources& sources, const core::LauncherSettings& normalized) {
  Json section = Json::object();
  section["server_base_url"] = normalized.server_url;
  section["update_channel"] = normalized.update_channel;
  section["auto_update_enabled"] = normalized.auto_update_enabled;
  section["last_update_check_completed"] = flag(sources.window_value, "_update_check_completed_this_session");
  section["update_check_in_progress"] = flag(sources.window_value, "_update_check_in_progress");
  section["update_available"] = flag(sources.window_value, "_update_available");
  section["pending_update_version"] = lookup(sources.window_value, "_pending_update_version");
  section["setup_backend_probe_inflight"] = flag(sources.window_value, "_setup_backend_probe_inflight");
  section["setup_backend_probe_last_result"] = lookup(sources.window_value, "_setup_backend_probe_last_result");
  return section;
}

Json session_section(const DiagnosticsSources& sources, const core::LauncherSettings& normalized,
                     const std::string& profile_name, const std::string& source_key, const Json& finish_eligibility) {
  // Two ways of reading: window variables are turned into text, whereas runtime values stay as
  // they are, so an unset id or time remains null in the document.
  const auto variable = [&](std::string_view name) { return text_of(lookup(sources.variable_text, name)); };
  const auto runtime = [&](std::string_view name) { return lookup(sources.runtime_value, name); };
  Json session = Json::object();
  session["status_text"] = variable("session_state_var");
  session["route_summary_text"] = variable("route_summary_var");
  session["start_button_state"] = variable("start_button_state_var");
  session["start_button_reason"] = variable("start_button_reason_var");
  session["current_session_id"] = runtime("current_session_id");
  session["current_flight_id"] = runtime("current_flight_id");
  session["flight_running"] = flag(sources.window_value, "flight_running");
  session["flight_active_state"] = flag(sources.window_value, "_flight_active_state");
  session["flight_completed_state"] = flag(sources.window_value, "_flight_completed_state");
  session["flight_stop_in_progress"] = flag(sources.window_value, "_flight_stop_in_progress");
  session["session_active"] = present(runtime("session_active"));
  session["current_phase"] = runtime("detected_phase");
  session["departure_icao"] = normalized.dep;
  session["arrival_icao"] = normalized.arr;
  session["aircraft"] = normalized.aircraft;
  session["profile_name"] = profile_name;
  session["sim_mode"] = normalized.sim_mode;
  session["flight_mode"] = normalized.flight_mode;
  session["source_selected"] = source_key;
  session["source_locked"] = lookup(sources.window_value, "_auto_session_locked_source_key");
  session["touchdown_detected"] = present(runtime("touchdown_detected"));
  session["touchdown_detection_mode"] = runtime("touchdown_detection_mode");
  session["touchdown_ts"] = runtime("touchdown_ts");
  // Only the presence of the coordinates is written, not the coordinates. Both must be set; the
  // test is for null, so a latitude or longitude of 0.0 still counts as present.
  session["first_touchdown_coordinates_present"] = !runtime("touchdown_lat").is_null() && !runtime("touchdown_lon").is_null();
  // A missing runtime, or one without this operation, counts as 0 bounces. The read is the
  // unguarded form, so an exception here ends the whole build.
  session["touchdown_bounces"] = operation(sources.runtime, "touchdown_bounce_count", 0);
  session["last_phase_change_utc"] = runtime("last_phase_change_utc");
  session["finish_eligibility"] = finish_eligibility;
  return session;
}

// Uses the error-code overload, so a path that can't be examined reads as not existing and doesn't
// throw. An unconfigured path is false too.
bool file_exists(const std::optional<std::filesystem::path>& path) {
  if (!path) return false;
  std::error_code error;
  return std::filesystem::exists(*path, error) && !error;
}

Json files_section(const DiagnosticsSources& sources) {
  Json files = Json::object();
  files["settings_file_exists"] = file_exists(sources.settings_path);
  files["pending_finish_file_exists"] = file_exists(sources.pending_finish_path);
  files["update_log_exists"] = file_exists(sources.update_log_path);
  files["current_log_panel_lines"] = sources.log_panel_line_count ? sources.log_panel_line_count() : 0;
  files["periodic_tasks_log_path"] = sources.periodic_log_path ? Json(sources.periodic_log_path->string()) : Json("");
  // One check serves both the exists entry and the size, and the size is asked for only after it
  // succeeds, so a missing log is reported with 0 bytes.
  const bool periodic_exists = file_exists(sources.periodic_log_path);
  files["periodic_tasks_log_exists"] = periodic_exists;
  std::int64_t periodic_size = 0;
  if (periodic_exists) periodic_size = static_cast<std::int64_t>(std::filesystem::file_size(*sources.periodic_log_path));
  files["periodic_tasks_log_size_bytes"] = periodic_size;
  const Json trace = lookup(sources.window_value, "_periodic_task_trace_enabled");
  // A value set in the window wins over the environment's setting. Null means the window has none,
  // and only then does the environment decide.
  files["periodic_task_trace_enabled"] = trace.is_null() ? sources.periodic_trace_from_environment : present(trace);
  // The limits are read from the logging policy, so a change there shows here without an edit.
  files["periodic_tasks_log_max_bytes"] = core::PERIODIC_TASK_LOG_POLICY.max_bytes;
  files["periodic_tasks_log_backups"] = core::PERIODIC_TASK_LOG_POLICY.backup_count;
  return files;
}

}  // namespace

std::string diagnostics_utc_text(iso_time::SystemTime now) { return iso_time::iso_z(now); }

std::string diagnostics_local_text(iso_time::SystemTime now) {
  // isoformat() of the local time: the UTC form's date and time shifted by the zone's
  // offset at that instant, then the offset itself.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local {};
  ::localtime_r(&seconds, &local);
  const long offset = local.tm_gmtoff;
  // The offset is added to the instant before formatting, so the date rolls over with the time:
  // 23:30 UTC at an offset of 3600 becomes 00:30 on the next day. Adding it to now and not to the
  // whole seconds keeps the fraction.
  std::string shifted = iso_time::isoformat_utc(now + std::chrono::seconds(offset));
  // Relies on the UTC form ending in exactly six characters of offset; another ending would cut
  // into the time or leave a second offset in the text.
  shifted.resize(shifted.size() - 6);  // "+00:00"
  return shifted + local_offset_text(offset);
}

Json build_client_diagnostics_snapshot(const DiagnosticsSources& sources) {
  // 1-5: settings, sample, sender and finish eligibility.
  const core::LauncherSettings settings = sources.collect_settings ? sources.collect_settings() : core::LauncherSettings{};
  // Both forms are needed: the callbacks and the gathering steps get the settings as collected,
  // while the sections take the normalized copy for the values they write.
  const core::LauncherSettings normalized = settings.normalized();
  // Borrowed from the shared pointer in the sources, which keeps the sample alive for the whole
  // call. It is null when no sample has arrived, and is passed on as such.
  const core::TelemetrySample* sample = sources.sample.get();
  Json telemetry = Json::object();
  if (sources.telemetry_sender_diagnostics) {
    // A failing sender must not cost the rest of the report, so its part falls back to an empty
    // mapping. The same holds for the finish eligibility below.
    try {
      telemetry = sources.telemetry_sender_diagnostics();
    } catch (const std::exception&) {
      telemetry = Json::object();
    }
  }
  Json finish_eligibility = Json::object();
  if (sources.finish_eligibility) {
    try {
      finish_eligibility = sources.finish_eligibility();
    } catch (const std::exception&) {
      finish_eligibility = Json::object();
    }
  }
  // The "decision" entry is kept out of the session section. The type is checked first because the
  // callable may return something other than a mapping, which has no key to erase.
  if (finish_eligibility.is_object()) finish_eligibility.erase("decision");

  // 6-7: SimBrief and the canonical session.
  const SimbriefInputs simbrief = gather_simbrief_inputs(sources, settings, sample);

  // 8-9: files, pending finishes, profile and source.
  const Json pending_payloads = sources.pending_payloads ? sources.pending_payloads() : Json::array();
  const std::string profile_name = sources.profile_name ? sources.profile_name(settings) : std::string();
  const std::string source_key = sources.source_key ? sources.source_key(settings) : std::string();

  // 10-17: aircraft, sensors and evidence.
  SensorInputs sensors = gather_sensor_inputs(sources, settings, profile_name, source_key, sample);

  // 18: the document in its fixed order.
  Json document = Json::object();
  document["schema"] = std::string(CLIENT_DIAGNOSTICS_SCHEMA);
  document["levelup_fma_raw"] = sensors.levelup_fma_raw;
  document["passenger_reactions"] = passenger_reactions_section(sources, normalized);
  document["xplane_passive_evidence"] = passive_evidence_section(sources.xplane_recorder_stats);
  document["msfs_automatic_evidence"] = passive_evidence_section(sources.msfs_recorder_stats);
  document["generated_at_utc"] = diagnostics_utc_text(sources.clock());
  document["generated_at_local"] = diagnostics_local_text(sources.clock());
  document["msfs_connector_reconnect_diagnostics"] = sensors.reconnect_diagnostics;
  // Writes its keys into the document itself, so its place in this sequence sets where they are
  // inserted.
  add_identity_sections(document, sources, simbrief);
  document["aircraft_identity"] = sensors.aircraft_identity;
  document["aircraft_detection"] = aircraft_detection_section(sensors.aircraft_identity);
  add_msfs_evidence_sections(document, sensors);
  document["sensor_capabilities"] = sensors.sensor_capabilities;
  document["sensor_health_summary"] = sensors.sensor_health_summary;
  document["telemetry_lifecycle_integrity"] = sensors.telemetry_lifecycle_integrity;
  document["beacon_rule_evidence"] = beacon_rule_evidence_section(sources);
  add_coverage_sections(document, sensors);
  document["client"] = client_section(sources);
  document["paths"] = paths_section(sources);
  document["server_update"] = server_update_section(sources, normalized);
  document["session"] = session_section(sources, normalized, profile_name, source_key, finish_eligibility);
  document["network_backend"] = network_backend_section(sources, normalized, telemetry, pending_payloads);
  document["simulator_telemetry"] = simulator_telemetry_section(sources, sensors);
  document["simbrief"] = simbrief_section(sources, normalized, simbrief);
  document["files"] = files_section(sources);

  // 19: nothing leaves unredacted.
  return core::diagnostics::redact_data(document);
}

}  // namespace flyvane_v2::launcher
