/*
 * Pins the exact text and JSON that the sensor debug detail functions hand to the panels, the
 * export dialog and the diagnostics bundle. Each builder takes plain input, often a struct holding
 * raw pointers to locals of the test, and its result is compared with a literal, a parsed JSON
 * value or a golden text. The first test refills one input struct as it goes, so its later
 * expectations rest on earlier assignments. Expected strings carry spaces, line breaks and escapes
 * on purpose, because layout is part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/sensors/sensor_debug_detail.hpp"
#include "support/golden_text.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::parse_json;

iso_time::SystemTime at(double unix_seconds) { return iso_time::from_unix_seconds(unix_seconds); }

// The struct keeps the addresses of the history and payload locals, so those have to stay alive
// until the last builder call that reads them. Reordering the blocks changes what later calls see:
// the second timeline check works only after history has been pointed at the filled vector.
TEST(SensorDebugDetail, PanelContents) {
  const std::vector<SignalChange> none;
  SensorDebugDetailInputs in;
  in.history = &none;
  in.sim_mode = "msfs2024";
  EXPECT_EQ(build_sensor_debug_detail_content("", in), "{\n  \"note\": \"Unknown detail panel\"\n}");
  EXPECT_EQ(build_sensor_debug_detail_content("other", in), "{\n  \"note\": \"Unknown detail panel\"\n}");
  EXPECT_EQ(build_sensor_debug_detail_content("resolver_details", in),
            "{\n  \"note\": \"No resolver diagnostics available\"\n}");
  // An empty history still gives one placeholder line in the same three-column form as real
  // transitions.
  EXPECT_EQ(build_sensor_debug_detail_content("timeline", in), "- | no_changes | No tracked transitions yet.");
  EXPECT_EQ(build_sensor_debug_detail_content("overlay_keys", in), "-: No raw payload yet.");

  const std::vector<SignalChange> history{{"t1", "beacon", "OFF -> ON"}, {"t2", "strobe", "UNKNOWN -> OFF"}};
  in.history = &history;
  EXPECT_EQ(build_sensor_debug_detail_content("timeline", in), "t1 | beacon | OFF -> ON\nt2 | strobe | UNKNOWN -> OFF");

  // The detection object carries its own sim_mode, "stale", to prove that the input's "msfs2024"
  // wins in the panel. Keys come out sorted at both levels, so z and a swap places, and the
  // accented letter is written as an escape to keep the text ASCII.
  in.detection = parse_json(R"({"detected_profile": "fenix", "detected_aircraft": "A320 \u00e9",
      "identity_fields": {"z": 1, "a": 2}, "sim_mode": "stale"})");
  in.focus_profile = "fenix";
  EXPECT_EQ(build_sensor_debug_detail_content("aircraft_detection", in),
            "{\n  \"detected_aircraft\": \"A320 \\u00e9\",\n  \"detected_profile\": \"fenix\",\n"
            "  \"focus_map\": {\n    \"label\": \"Fenix MSFS sensors\",\n    \"source_key\": \"msfs.fenix\",\n"
            "    \"warning\": null\n  },\n  \"focus_profile\": \"fenix\",\n"
            "  \"identity_fields\": {\n    \"a\": 2,\n    \"z\": 1\n  },\n  \"sim_mode\": \"msfs2024\"\n}");
  // Two keys go in and one comes out: altitude is not a focused key, so the overlay panel leaves
  // it out.
  const Json payload = parse_json(R"({"LFENIX_OVHD_EXTLT_BEACON": 1, "altitude": 2})");
  in.payload = &payload;
  EXPECT_EQ(build_sensor_debug_detail_content("overlay_keys", in), "LFENIX_OVHD_EXTLT_BEACON: 1");
}

TEST(SensorDebugDetail, ResolverAndRowSummaries) {
  // A null pointer and a non-object value both have to give this full shape, so a reader of the
  // summary finds the same four keys with or without usable diagnostics.
  const Json unavailable = parse_json(R"({"available": false, "field_count": 0, "fields": [], "tracked_signals": {}})");
  EXPECT_EQ(build_sensor_debug_resolver_summary(nullptr), unavailable);
  const Json list = Json::array({1});
  EXPECT_EQ(build_sensor_debug_resolver_summary(&list), unavailable);

  Json diagnostics = Json::object();
  // Forty fillers, f10 to f49, plus four more keys make 44 entries. The blank key is not counted,
  // which leaves 43, and the list is cut to 40.
  for (int i = 0; i < 40; ++i) diagnostics["f" + std::to_string(10 + i)] = 0;
  diagnostics["   "] = 1;
  diagnostics[" lead"] = 2;
  diagnostics["beacon_on"] = Json{{"source", "overlay"}, {"confidence", "high"}, {"raw_key", "LIGHT BEACON"}};
  diagnostics["strobe_on"] = Json{{"source", "generic"}, {"reason", 3}};
  const Json summary = build_sensor_debug_resolver_summary(&diagnostics);
  EXPECT_EQ(summary["field_count"], 43);
  EXPECT_EQ(summary["fields"].size(), 40u);
  // A space sorts before letters, so " lead" comes first, and it is listed untrimmed. In that
  // order strobe_on follows f49 and lies past the cut, yet it still appears under tracked_signals,
  // which therefore does not depend on the cap.
  EXPECT_EQ(summary["fields"][0], " lead");
  EXPECT_EQ(summary["fields_truncated"], true);
  EXPECT_EQ(summary["tracked_signals"],
            parse_json(R"({"beacon": {"source": "overlay", "confidence": "high", "reason": "null", "source_key": "LIGHT BEACON"},
                          "strobe": {"source": "generic", "confidence": "", "reason": "3", "source_key": "-"}})"));

  EXPECT_EQ(build_sensor_debug_row_summary({}), parse_json(R"({"rows": [], "truncated": false, "truncation_note": null})"));
  // The "-" row is dropped only with the exact placeholder text, and " ..." with its leading space
  // counts as an ordinary key. Both "..." rows are taken out as truncation markers; the later one
  // has an empty value, so the note ends as null while truncated stays true.
  EXPECT_EQ(build_sensor_debug_row_summary({{"-", "No raw payload yet."},
                                            {"-", "nothing"},
                                            {" ...", "x"},
                                            {"...", "3 hidden"},
                                            {"...", ""}}),
            parse_json(R"({"rows": [{"key": "-", "value": "nothing"}, {"key": " ...", "value": "x"}],
                          "truncated": true, "truncation_note": null})"));
}

TEST(SensorDebugDetail, BundleTextAgainstGolden) {
  SensorDebugBundleInputs in;
  in.client_version = "flyvane_v2.desktop.2.4.147";
  in.payload_schema_version = "flyvane_v2.event.v1";
  // A fixed instant keeps the golden text independent of the clock.
  in.exported_at = at(1769862896.123456);
  in.sim_mode = "msfs2024";
  in.xplane_profile = "";
  in.msfs_profile = "fenix";
  // Padding and case differ from the detected "FENIX" on purpose; the exact match below holds only
  // if both are normalized before they are compared.
  in.runtime_profile = " Fenix ";
  in.detection = parse_json(R"({"detected_profile": "FENIX", "matched_reason": " identity_rule ",
      "detected_aircraft": "A320 \u00e9", "identity_fields": {"icao": "A320"}})");
  const Json payload = parse_json(R"({"LFENIX_OVHD_EXTLT_BEACON": 1, "PMDG_X_LIGHT": 0, "altitude": 1200.5})");
  in.payload = &payload;
  Json diagnostics = parse_json(R"({"beacon_on": {"source": "overlay"}})");
  // JSON has no literal for NaN, so the value is set in code after parsing.
  diagnostics["nan_value"] = std::nan("");
  in.diagnostics = &diagnostics;
  core::ListenerStatusView status;
  status.running = true;
  status.has_sample = true;
  status.bind_host = "127.0.0.1";
  status.port = 49002;
  status.packet_count = 7;
  status.last_packet_age_sec = 0.5;
  status.last_packet_ts_utc = "2026-01-31T12:34:55+00:00";
  in.status = &status;
  in.source_label = "MSFS UDP";
  in.source_key = "MSFS";
  in.focus_profile = "fenix";
  in.signal_rows = {{"Beacon", "ON", "LFENIX_OVHD_EXTLT_BEACON", "YES"}, {"Strobe", "UNKNOWN", "  ", "-"}};
  in.sender_diagnostics = Json{{"queue_depth", 0}, {"last_send_elapsed_ms", std::nan("")}};
  const Json bundle = build_sensor_debug_diagnostics_bundle(in);
  EXPECT_EQ(bundle.size(), 19u);
  EXPECT_EQ(bundle["profile_exact_match"], true);
  const std::string text = sensor_debug_json_text(bundle);
  // Any change to a key, its order or the indentation shows up here and needs the golden file
  // updated with it.
  test::expect_golden_text("sensor_debug_bundle.json", text);

  // No listener, nothing detected, no session runtime.
  SensorDebugBundleInputs bare;
  bare.exported_at = at(1769862896.0);
  bare.runtime_profile = "";
  const Json empty = build_sensor_debug_diagnostics_bundle(bare);
  // With no fraction in the time, the timestamp ends at the seconds instead of showing zeros.
  EXPECT_EQ(empty["exported_at_utc"], "2026-01-31T12:34:56+00:00");
  EXPECT_EQ(empty["source_status"], parse_json(R"({"source_label": "", "source_key": null, "listener_state": "STOPPED",
      "bind_host": null, "port": null, "packet_count": 0, "packet_age_sec": null, "last_packet_utc": "-"})"));
  EXPECT_EQ(empty["profile_health"]["fallback_reason"], "no_identity_match");
  EXPECT_EQ(empty["profile_health"]["warning"],
            "Aircraft-specific profile not resolved. Some signals may remain UNKNOWN. Reason: no_identity_match");
  EXPECT_EQ(empty["profile_health"]["identity_fields"], Json::object());
  EXPECT_EQ(empty["teleport_marker"], Json::object());
  // Having neither a runtime nor a detected profile is not reported as a match.
  EXPECT_EQ(empty["profile_exact_match"], false);
}

TEST(SensorDebugDetail, ExportSpecsAndDefaultNames) {
  // The fraction .9 shows that file names cut the time down to whole seconds: 12:34:56.9 gives
  // 123456, not 123457.
  const iso_time::SystemTime now = at(1769862896.9);
  EXPECT_EQ(default_sensor_debug_export_filename(" RAW_JSON ", now), "flyvane_v2_sensor_debug_raw_json_20260131_123456Z.json");
  EXPECT_EQ(default_sensor_debug_export_filename("timeline", now), "flyvane_v2_sensor_debug_timeline_20260131_123456Z.txt");
  EXPECT_EQ(default_sensor_debug_export_filename("", now), "flyvane_v2_sensor_debug_details_20260131_123456Z.txt");
  EXPECT_EQ(sensor_debug_export_spec(" Raw_Json").title, "Save Raw JSON");
  EXPECT_EQ(sensor_debug_export_spec("aircraft_detection").title, "Save Sensor Debug JSON");
  const SensorDebugExportSpec text = sensor_debug_export_spec("overlay_keys");
  EXPECT_EQ(text.title, "Save Sensor Debug Details");
  EXPECT_EQ(text.file_types, (std::vector<std::pair<std::string, std::string>>{{"Text files", "*.txt"}, {"All files", "*.*"}}));
}

TEST(SensorDebugDetail, LineFilter) {
  // Splits into five lines: CRLF ends a line, and so does the vertical tab before "last gear".
  const std::string content = "Gear DOWN\r\nflaps 1\r\n\r\nGEAR lever\x0b" "last gear";
  // A blank filter returns the content untouched, mixed line endings included, whereas a real
  // filter trims, ignores case and joins the hits with plain newlines.
  EXPECT_EQ(apply_sensor_debug_text_filter(content, "   "), content);
  EXPECT_EQ(apply_sensor_debug_text_filter(content, "  GEAR "), "Gear DOWN\nGEAR lever\nlast gear");
  // Matching uses the trimmed filter but the message quotes it as typed. Quoting follows Python's
  // repr: single quotes by default, double quotes if the text holds only a single quote, and an
  // escaped single quote if it holds both.
  EXPECT_EQ(apply_sensor_debug_text_filter(content, " zz "), "No matches for filter: ' zz '");
  EXPECT_EQ(apply_sensor_debug_text_filter("", "it's"), "No matches for filter: \"it's\"");
  EXPECT_EQ(apply_sensor_debug_text_filter("", "a'\"\tb"), "No matches for filter: 'a\\'\"\\tb'");
}

}  // namespace
}  // namespace flyvane_v2::launcher
