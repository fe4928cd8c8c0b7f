// The client diagnostics snapshot with recording fakes behind its sources seam: key order,
// fallbacks of missing and failing collaborators, privacy of the computed values, and the
// final redaction.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/diagnostics/client_diagnostics_snapshot.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_snapshot_text.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::keys_of;

// The returned function owns a copy of the mapping, so it stays usable after a temporary argument
// is gone, as the calls below pass. A name the mapping lacks answers nullopt, while a key that
// holds JSON null answers a present null; the two must stay apart, because a missing answer and a
// null answer are different things to a reader.
DiagnosticValues values_of(const Json& mapping) {
  return [mapping](std::string_view name) -> std::optional<Json> {
    const auto found = mapping.find(std::string(name));
    if (found == mapping.end()) return std::nullopt;
    return *found;
  };
}

// Only the settings: every collaborator missing.
DiagnosticsSources bare_sources() {
  DiagnosticsSources sources;
  // Both settings serve later checks: the key is a text distinctive enough to search for in the
  // whole snapshot, and the user name is two blanks, which has to count as no name.
  sources.collect_settings = [] {
    core::LauncherSettings settings;
    settings.pilot_api_key = "fv_live_1234567890abcdef";
    settings.simbrief_username = "  ";
    return settings;
  };
  // A fixed clock makes the generated time predictable: 1767052800 seconds are exactly 20452 days
  // after the epoch, which gives midnight, 2025-12-30T00:00:00Z.
  sources.clock = [] { return iso_time::SystemTime(std::chrono::seconds(1767052800)); };
  return sources;
}

// Pins the shape of the snapshot when only settings and clock are given. The first nine and last
// eight top-level keys are compared by name and order; those between them are covered by the total
// alone, so a swap in the middle would pass here.
TEST(ClientDiagnosticsSnapshot, WithoutCollaboratorsEveryKeyIsThereWithItsDefault) {
  const Json snapshot = build_client_diagnostics_snapshot(bare_sources());
  const auto keys = keys_of(snapshot);
  // This has to be an ASSERT: with fewer keys than expected, the iterator arithmetic below could
  // leave the vector, so the test must stop first.
  ASSERT_EQ(keys.size(), 60u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 9),
            (std::vector<std::string>{"schema", "levelup_fma_raw", "passenger_reactions", "xplane_passive_evidence",
                                      "msfs_automatic_evidence", "generated_at_utc", "generated_at_local",
                                      "msfs_connector_reconnect_diagnostics", "session_aircraft_identity"}));
  EXPECT_EQ(std::vector<std::string>(keys.end() - 8, keys.end()),
            (std::vector<std::string>{"client", "paths", "server_update", "session", "network_backend",
                                      "simulator_telemetry", "simbrief", "files"}));
  EXPECT_EQ(snapshot["schema"], "flyvane_v2.client_diagnostics.v1");
  EXPECT_EQ(snapshot["generated_at_utc"], "2025-12-30T00:00:00Z");
  // The section sizes hold even though no collaborator answered, so a value that can't be read
  // still keeps its key. Adding or removing a key in a section means changing its number here.
  EXPECT_EQ(snapshot["client"].size(), 10u);
  EXPECT_EQ(snapshot["paths"].size(), 6u);
  EXPECT_EQ(snapshot["server_update"].size(), 9u);
  EXPECT_EQ(snapshot["session"].size(), 27u);
  EXPECT_EQ(snapshot["network_backend"].size(), 18u);
  EXPECT_EQ(snapshot["simulator_telemetry"].size(), 16u);
  EXPECT_EQ(snapshot["simbrief"].size(), 18u);
  EXPECT_EQ(snapshot["files"].size(), 10u);
  EXPECT_EQ(snapshot["aircraft_detection"].size(), 36u);
  EXPECT_EQ(snapshot["passenger_reactions"]["local_only"], true);
  EXPECT_TRUE(snapshot["passenger_reactions"]["audio_error"].is_null());
  EXPECT_EQ(snapshot["passenger_reactions"]["playback_events"], Json::array());
  EXPECT_EQ(snapshot["xplane_passive_evidence"], Json::object());

  const Json& session = snapshot["session"];
  // The default follows the kind of value: an identifier is null, a flag is false, a counter is 0
  // and a mapping is an empty object. A reader can therefore use each key without first checking
  // its type.
  EXPECT_TRUE(session["current_session_id"].is_null());
  EXPECT_EQ(session["session_active"], false);
  EXPECT_EQ(session["touchdown_bounces"], 0);
  EXPECT_EQ(session["first_touchdown_coordinates_present"], false);
  EXPECT_EQ(session["finish_eligibility"], Json::object());
  EXPECT_EQ(snapshot["telemetry_lifecycle_integrity"], Json::object());
  EXPECT_EQ(snapshot["files"]["settings_file_exists"], false);
  // The limit is 2 * 1024 * 1024 bytes and is reported even though no log path was set.
  EXPECT_EQ(snapshot["files"]["periodic_tasks_log_max_bytes"], 2097152);
  EXPECT_EQ(snapshot["simbrief"]["status"], "missing");
  EXPECT_EQ(snapshot["simbrief"]["auto_capture_result"], "not_attempted");
  EXPECT_EQ(snapshot["simbrief"]["username_present"], false);  // blanks only

  // The key itself never enters; its presence flag survives the redaction.
  EXPECT_EQ(snapshot["network_backend"]["api_key_present"], true);
  // The search runs over the serialized form of the whole snapshot, so a copy of the key in any
  // nested section would be found, not just one in network_backend.
  EXPECT_EQ(pyjson::dumps(snapshot).find("fv_live_1234567890abcdef"), std::string::npos);
  // The text of any snapshot builds.
  EXPECT_FALSE(format_diagnostics_snapshot_text(snapshot).empty());
}

// Separates two kinds of source. A failing sender, SimBrief resolver or listener read leaves the
// default in its own section and the build goes on; a failing beacon_artifacts ends the build with
// its exception.
TEST(ClientDiagnosticsSnapshot, GuardedSourcesFallBackAndOthersEndTheBuild) {
  DiagnosticsSources sources = bare_sources();
  sources.telemetry_sender_diagnostics = []() -> Json { throw std::runtime_error("sender"); };
  // The nested decision must not get through: only the eligible flag is expected in the session
  // section.
  sources.finish_eligibility = [] { return Json::parse(R"({"eligible": true, "decision": {"secret": 1}})"); };
  // A throwing resolver must look the same as an absent one, so the section reports the status
  // "missing" as it does with the bare sources.
  sources.resolve_simbrief_payload = [](const core::LauncherSettings&, const core::TelemetrySample*) -> Json {
    throw std::runtime_error("simbrief");
  };
  // The summary read succeeds but the transitions read throws, so the good {"slats": 1} has to be
  // given up too. The throw for rref_load_diagnostics is separate and costs only its own key;
  // other names answer nullopt.
  sources.xplane_listener = [](std::string_view name) -> std::optional<Json> {
    if (name == "slat_sensor_evidence_summary") return Json::parse(R"({"slats": 1})");
    if (name == "slat_sensor_transitions") throw std::runtime_error("transitions");
    if (name == "rref_load_diagnostics") throw std::runtime_error("rref");
    return std::nullopt;
  };
  sources.runway_collector = [](std::string_view name) -> std::optional<Json> {
    if (name == "facilitydata_lifecycle_summary") return Json::parse(R"({"requests": 2})");
    // The bare 5 is not a mapping and is filtered out, so [{"a": 1}, 5] arrives as [{"a": 1}].
    if (name == "facilitydata_lifecycle_transitions") return Json::parse(R"([{"a": 1}, 5])");
    return std::nullopt;
  };
  sources.source_key = [](const core::LauncherSettings&) { return std::string("XPLANE"); };
  Json snapshot = build_client_diagnostics_snapshot(sources);
  EXPECT_EQ(snapshot["network_backend"]["telemetry_sender"], Json::object());
  EXPECT_EQ(snapshot["session"]["finish_eligibility"], Json::parse(R"({"eligible": true})"));
  EXPECT_EQ(snapshot["simbrief"]["status"], "missing");
  EXPECT_EQ(snapshot["xplane_rref_load"], Json::object());
  // The slat pair falls back as one, and the X-Plane source (any case) selects it.
  EXPECT_EQ(snapshot["slat_sensor_evidence"], Json::object());
  EXPECT_EQ(snapshot["slat_sensor_transitions"], Json::array());
  EXPECT_EQ(snapshot["msfs_facilitydata_request_lifecycle"], Json::parse(R"({"requests": 2})"));
  EXPECT_EQ(snapshot["msfs_facilitydata_request_transitions"], Json::parse(R"([{"a": 1}])"));
  // The collector fake knows only the two lifecycle names, so this key shows the default for a
  // collector that is present but has no answer.
  EXPECT_EQ(snapshot["runway_geometry_trust_decisions"], Json::object());

  // Nothing else changes after the successful build above, so the exception expected next can be
  // put down to this source, although other fakes still throw the same type.
  sources.beacon_artifacts = []() -> Json { throw std::runtime_error("process walk failed"); };
  EXPECT_THROW((void)build_client_diagnostics_snapshot(sources), std::runtime_error);
}

// Follows values from the window, the runtime and the artifacts into their sections, with inputs
// just large or odd enough to show each limit, filter and order.
TEST(ClientDiagnosticsSnapshot, SectionsReadTheWindowTheRuntimeAndTheArtifacts) {
  test::TempDir dir;
  DiagnosticsSources sources = bare_sources();
  sources.periodic_log_path = dir / "periodic_tasks.log";
  sources.settings_path = dir / "launcher_settings.json";
  // Only the settings file is created. The log path is set but has no file behind it, so the files
  // section shows one existing and one absent file.
  test::write_file(*sources.settings_path, "{}");
  sources.runtime_value = values_of(Json::parse(R"({"session_active": true, "detected_phase": "APPROACH",
      "touchdown_lat": 0.0, "touchdown_lon": 0.0})"));
  // This source is separate from runtime_value, and the names differ on the way:
  // touchdown_bounce_count is read here and appears as touchdown_bounces in the session section.
  sources.runtime = [](std::string_view name) -> std::optional<Json> {
    if (name == "touchdown_bounce_count") return Json(2);
    return std::nullopt;
  };
  // Eleven keys, k0 to k10, are the fewest of this form for which text order and numeric order
  // differ: sorted as text, k10 comes directly after k1.
  Json keys = Json::array();
  for (int i = 0; i < 11; ++i) keys.push_back("k" + std::to_string(i));
  // Twenty summaries go in and 16 come out. The newest are kept, so the first survivor has n = 20
  // - 16 = 4.
  Json outbound = Json::array();
  for (int i = 0; i < 20; ++i) outbound.push_back({{"n", i}});
  // Entries 0, 20, 40 and 60 are texts, not mappings. The expected 61 fits keeping the last 64
  // entries first (6 to 69) and then dropping the texts at 20, 40 and 60; filtering before cutting
  // would leave 64.
  Json beacon = Json::array();
  for (int i = 0; i < 70; ++i) beacon.push_back(i % 20 == 0 ? Json("x") : Json{{"n", i}});
  sources.window_value = values_of(Json{{"flight_running", true},
                                        {"_flight_evidence_upload_keys_inflight", keys},
                                        {"_outbound_metadata_summaries", outbound},
                                        {"_beacon_rule_diagnostics", beacon},
                                        {"_support_upload_diagnostics", {{"token", "abc"}, {"state", "sent"}}}});
  // Each field tests one rule: the upper-case status is lowered, the ftp scheme disqualifies the
  // link despite its host, the user name becomes only a flag, and a route of blanks counts as
  // absent.
  sources.resolve_simbrief_payload = [](const core::LauncherSettings&, const core::TelemetrySample*) {
    return Json::parse(R"({"status": "LINKED", "ofp_pdf_url": "ftp://www.simbrief.com/ofp/flightplans/EDDMEDDF.pdf",
        "username": "pilot", "route": "  "})");
  };
  sources.beacon_artifacts = [] {
    return Json::parse(R"({"connector_ownership": {"ownership_state": "owned"},
        "slat_sensor_evidence": {"msfs": true}, "process_inventory": [{"pid": 7}]})");
  };
  // The takeover count of 3 must not show up in aircraft_identity. That value is taken from the
  // connector ownership, which has no such key here, so the result is null.
  sources.aircraft_identity = [](const core::LauncherSettings&, const std::string&) {
    return Json::parse(R"({"effective_profile": "fenix", "takeover_count": 3})");
  };
  const Json snapshot = build_client_diagnostics_snapshot(sources);
  const Json& session = snapshot["session"];
  EXPECT_EQ(session["flight_running"], true);
  EXPECT_EQ(session["session_active"], true);
  EXPECT_EQ(session["current_phase"], "APPROACH");
  EXPECT_EQ(session["first_touchdown_coordinates_present"], true);  // 0.0 is present
  EXPECT_EQ(session["touchdown_bounces"], 2);
  const Json& backend = snapshot["network_backend"];
  EXPECT_EQ(backend["evidence_upload_inflight_count"], 11);
  EXPECT_EQ(backend["evidence_upload_inflight_keys"][1], "k1");
  EXPECT_EQ(backend["evidence_upload_inflight_keys"][2], "k10");  // text order
  // Redaction replaces the value and keeps the key, so a reader still sees that a token was there;
  // the neighbouring state is untouched.
  EXPECT_EQ(backend["support_upload"], Json::parse(R"({"token": "***REDACTED***", "state": "sent"})"));
  ASSERT_EQ(snapshot["outbound_metadata_summary"].size(), 16u);
  EXPECT_EQ(snapshot["outbound_metadata_summary"][0]["n"], 4);
  EXPECT_EQ(snapshot["beacon_rule_evidence"]["current_session"].size(), 61u);
  // An FTP link is not an allowed OFP link: neither host nor file name appear.
  const Json& simbrief = snapshot["simbrief"];
  EXPECT_EQ(simbrief["status"], "linked");
  EXPECT_TRUE(simbrief["ofp_url_host"].is_null());
  EXPECT_EQ(simbrief["exact_url_present"], false);
  EXPECT_EQ(simbrief["username_present"], true);
  EXPECT_EQ(simbrief["route_present"], false);
  // The ownership reaches the identity (a missing key as null) and the MSFS slat pair stands.
  EXPECT_EQ(snapshot["aircraft_identity"]["ownership_state"], "owned");
  EXPECT_TRUE(snapshot["aircraft_identity"]["takeover_count"].is_null());
  // The profile given by the identity source is also carried into the detection section, so both
  // sections depend on the same answer.
  EXPECT_EQ(snapshot["aircraft_detection"]["effective_profile"], "fenix");
  EXPECT_EQ(snapshot["slat_sensor_evidence"], Json::parse(R"({"msfs": true})"));
  EXPECT_EQ(snapshot["msfs_connector_process_inventory"], Json::parse(R"([{"pid": 7}])"));
  const Json& files = snapshot["files"];
  EXPECT_EQ(files["settings_file_exists"], true);
  EXPECT_EQ(files["periodic_tasks_log_exists"], false);
  // In this section a file that doesn't exist has size 0 rather than a missing key.
  EXPECT_EQ(files["periodic_tasks_log_size_bytes"], 0);
  EXPECT_EQ(snapshot["paths"]["settings_file"]["path_basename"], "launcher_settings.json");
}

// The view needs the profile and the X-Plane source together; the last lines change only the
// source and the view becomes empty.
TEST(ClientDiagnosticsSnapshot, TheLevelUpViewReportsOnlyWhetherEachDatarefIsReceived) {
  DiagnosticsSources sources = bare_sources();
  auto sample = std::make_shared<core::TelemetrySample>("xplane", 1.0);
  // Three entries for three outcomes: the JSON value true gives FRESH; the number 1 doesn't count
  // as fresh, but with a last_observed_at it gives STALE; the number 1 without that time gives
  // MISSING. The two datarefs left out of the sample are MISSING as well.
  sample->field_freshness = Json::parse(R"({
      "laminar/B738/autopilot/pfd_hdg_mode": {"fresh": true},
      "laminar/B738/autopilot/pfd_hdg_mode_arm": {"fresh": 1, "last_observed_at": 3.0},
      "laminar/B738/autopilot/pfd_alt_mode": {"fresh": 1}})");
  sources.sample = sample;
  sources.profile_name = [](const core::LauncherSettings&) { return std::string("LevelUp"); };
  sources.source_key = [](const core::LauncherSettings&) { return std::string("xplane"); };
  // One answer feeds two places: the automatic_capture_enabled flag becomes recording in the
  // LevelUp view, and the whole mapping is placed under sensor_audit_lifecycle_summary.
  sources.xplane_recorder_stats = [] { return Json::parse(R"({"automatic_capture_enabled": true})"); };
  const Json snapshot = build_client_diagnostics_snapshot(sources);
  EXPECT_EQ(snapshot["levelup_fma_raw"], Json::parse(R"({"profile": "levelup", "mode": "RAW_ONLY",
      "authority_eligible": false, "recording": true, "sources": {
      "laminar/B738/autopilot/pfd_hdg_mode": "FRESH", "laminar/B738/autopilot/pfd_hdg_mode_arm": "STALE",
      "laminar/B738/autopilot/pfd_alt_mode": "MISSING", "laminar/B738/autopilot/pfd_alt_mode_arm": "MISSING",
      "laminar/B738/autopilot/pfd_spd_mode": "MISSING"}})"));
  EXPECT_EQ(snapshot["xplane_passive_evidence"],
            Json::parse(R"({"sensor_audit_lifecycle_summary": {"automatic_capture_enabled": true}})"));

  sources.source_key = [](const core::LauncherSettings&) { return std::string("msfs"); };
  EXPECT_EQ(build_client_diagnostics_snapshot(sources)["levelup_fma_raw"], Json::object());
}

}  // namespace
}  // namespace flyvane_v2::launcher
