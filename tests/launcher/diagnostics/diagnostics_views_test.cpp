// The diagnostics views without Tk: file references in a temporary folder, the pending
// finishes, the sample view and the snapshot's text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/sensors/sensor_health_view.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_file_refs.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_sample_snapshot.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_snapshot_text.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/sample_fields.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::keys_of;

// Sets access and modification time together, to the nanosecond. ASSERT returns only from this
// helper, so after a failure the calling test still runs on, with the file's own time.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(DiagnosticsPathInfo, DescribesAFileByNameFingerprintSizeAndTimeOnly) {
  test::TempDir dir;
  const auto file = dir / "launcher_settings.json";
  // The text is 8 bytes long, which is the size expected below.
  test::write_file(file, "{\"a\": 1}");
  set_mtime(file, 1767052800, 0);  // 2025-12-30T00:00:00Z, a whole second
  const Json info = diagnostics_path_info(file);
  EXPECT_EQ(keys_of(info), (std::vector<std::string>{"path_basename", "path_fingerprint", "exists", "size_bytes",
                                                     "modified_utc"}));
  EXPECT_EQ(info["path_basename"], "launcher_settings.json");
  // The fingerprint covers the full path, folder included, while only the last part appears in
  // readable form. Two files of the same name in different folders can thus be told apart without
  // showing where they are.
  EXPECT_EQ(info["path_fingerprint"], core::sha256_hex(file.string()));
  EXPECT_EQ(info["exists"], true);
  EXPECT_EQ(info["size_bytes"], 8);
  EXPECT_EQ(info["modified_utc"], "2025-12-30T00:00:00+00:00");

  // A quarter of a second is written with six digits, as .250000, whereas the whole second above
  // has no fraction at all. Code that parses this text must accept both forms.
  set_mtime(file, 1767052800, 250000000);
  EXPECT_EQ(diagnostics_path_info(file)["modified_utc"], "2025-12-30T00:00:00.250000+00:00");
}

TEST(DiagnosticsPathInfo, MissingPathsDirectoriesAndLetterCase) {
  test::TempDir dir;
  // With no path there is nothing to name or hash, so both are null, yet the three basic keys
  // remain.
  EXPECT_EQ(diagnostics_path_info(std::nullopt),
            Json::parse(R"({"path_basename": null, "path_fingerprint": null, "exists": false})"));

  const Json missing = diagnostics_path_info(dir / "client_update.log");
  // A path without a file still gets its name and fingerprint; size and time are left out
  // altogether rather than set to null.
  EXPECT_EQ(keys_of(missing), (std::vector<std::string>{"path_basename", "path_fingerprint", "exists"}));
  EXPECT_EQ(missing["path_basename"], "client_update.log");
  EXPECT_EQ(missing["exists"], false);

  std::filesystem::create_directory(dir / "diagnostics");
  // A folder counts as existing and gets a size like a file.
  const Json folder = diagnostics_path_info(dir / "diagnostics");
  EXPECT_EQ(folder["exists"], true);
  struct stat status {};
  // The size of a folder depends on the file system, so the expected number is read with stat
  // instead of being written down.
  ASSERT_EQ(::stat((dir / "diagnostics").c_str(), &status), 0);
  EXPECT_EQ(folder["size_bytes"], static_cast<std::int64_t>(status.st_size));

  // The fingerprint is of the text as given: no case folding, so two spellings differ.
  EXPECT_NE(diagnostics_path_info(dir / "A.json")["path_fingerprint"],
            diagnostics_path_info(dir / "a.json")["path_fingerprint"]);
  // A byte that is no UTF-8 is fingerprinted as "?".
  EXPECT_EQ(diagnostics_path_fingerprint(std::filesystem::path("/tmp/x\xff")), core::sha256_hex("/tmp/x?"));
}

using Queue = std::vector<std::shared_ptr<const Json>>;

TEST(DiagnosticsPendingFinishPayloads, MemoryWinsTheFileIsReadOnlyWhenMemoryIsEmpty) {
  // The middle entry is valid JSON but a text, not a mapping. It is dropped and the order of the
  // other two is kept.
  const Queue memory = {std::make_shared<const Json>(Json::parse(R"({"event_id": "m1"})")),
                        std::make_shared<const Json>(Json::parse(R"("not a mapping")")),
                        std::make_shared<const Json>(Json::parse(R"({"event_id": "m2"})"))};
  // Counts the calls of the reader, because the result alone couldn't show that the file was left
  // unread.
  int file_reads = 0;
  const auto file = [&] {
    ++file_reads;
    return Queue{std::make_shared<const Json>(Json::parse(R"({"event_id": "f1"})"))};
  };
  EXPECT_EQ(diagnostics_pending_finish_payloads(memory, file),
            Json::parse(R"([{"event_id": "m1"}, {"event_id": "m2"}])"));
  EXPECT_EQ(file_reads, 0);

  Json from_file = diagnostics_pending_finish_payloads({}, file);
  EXPECT_EQ(from_file, Json::parse(R"([{"event_id": "f1"}])"));
  // The result is a copy: editing it leaves the source alone.
  const Queue kept = file();
  // The second argument is an empty function. That works here because memory holds an entry, so
  // the reader isn't needed.
  Json copy = diagnostics_pending_finish_payloads(kept, {});
  copy[0]["event_id"] = "changed";
  EXPECT_EQ((*kept[0])["event_id"], "f1");

  // An unreadable file must not break the diagnostics: the exception stays inside and the result
  // is an empty array, the same as for no pending finishes.
  EXPECT_EQ(diagnostics_pending_finish_payloads({}, []() -> Queue { throw std::runtime_error("unreadable"); }),
            Json::array());
}

// Builds a sample from named fields, so each test lists only what it needs. The time has five
// decimals, more than the view keeps, which lets the rounding of ts show.
core::TelemetrySample sample_with(const Json& fields) {
  core::TelemetrySample sample("xplane", 1767052800.12345);
  for (auto it = fields.begin(); it != fields.end(); ++it) test::set_sample_field(sample, it.key(), it.value());
  return sample;
}

TEST(DiagnosticsSampleSnapshot, RoundsTheReadingsAndCopiesTheRestInOrder) {
  // A null sample gives an empty object, not a view full of nulls.
  EXPECT_EQ(diagnostics_sample_snapshot(nullptr), Json::object());

  // Every number has more decimals than its key keeps: the vertical speed goes to one (-712.46 to
  // -712.5), longitude, load factor and offset to four (1.234567 to 1.2346), and the weight to
  // three (61234.56789 to 61234.568).
  auto sample = sample_with(Json::parse(R"({"vs_fpm": -712.46, "vertical_g": 1.234567, "lon": 8.123456,
      "gross_weight_kg": 61234.56789, "cg_offset_m": 0.123456, "arrival_icao": "EDDF"})"));
  sample.engine_n1_pct = std::vector<std::optional<double>>{81.2, std::nullopt};
  sample.sim = " xplane ";
  // Not-a-number and infinity take different ways: the first becomes null, the second passes
  // through the rounding unchanged.
  sample.lat = std::numeric_limits<double>::quiet_NaN();
  sample.alt_msl_ft = std::numeric_limits<double>::infinity();
  const Json view = diagnostics_sample_snapshot(&sample);
  const auto keys = keys_of(view);
  // Must stop the test on a mismatch, because the range of thirteen keys below relies on the
  // vector being long enough.
  ASSERT_EQ(keys.size(), 70u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 13),
            (std::vector<std::string>{"sim", "ts", "lat", "lon", "alt_msl_ft", "alt_agl_ft", "ias_kts", "gs_kts", "vs_fpm",
                                      "vertical_speed_authority", "vertical_g", "vertical_g_authority", "on_ground"}));
  EXPECT_EQ(keys.back(), "arrival_icao");
  EXPECT_EQ(view["sim"], " xplane ");  // never trimmed
  EXPECT_EQ(view["ts"], 1767052800.123);
  EXPECT_TRUE(view["lat"].is_null());
  EXPECT_TRUE(std::isinf(view["alt_msl_ft"].get<double>()));
  EXPECT_EQ(view["lon"], 8.1235);
  EXPECT_EQ(view["vs_fpm"], -712.5);
  EXPECT_EQ(view["vertical_g"], 1.2346);
  EXPECT_EQ(view["gross_weight_kg"], 61234.568);
  EXPECT_EQ(view["cg_offset_m"], 0.1235);
  // The missing engine value stays in the list as null, so the position of an entry still tells
  // the engine.
  EXPECT_EQ(view["engine_n1_pct"], Json::parse("[81.2, null]"));
  EXPECT_EQ(view["arrival_icao"], "EDDF");

  // Without field freshness the authority blocks say only whether a value exists.
  EXPECT_EQ(view["vertical_speed_authority"],
            Json::parse(R"({"accepted_value_fpm": -712.5, "source": null, "validity_status": "available",
                "confidence": null, "limitation_reason": null, "raw_observation": null})"));
  EXPECT_EQ(view["vertical_g_authority"]["validity_status"], "available");
  EXPECT_TRUE(view["vertical_g_authority"]["raw_data_candidate"].is_null());

  const auto empty = sample_with(Json::object());
  const Json bare = diagnostics_sample_snapshot(&empty);
  // The two blocks use different words for having no value: "missing" for the vertical speed and
  // "unavailable" for the load factor. Code comparing these texts has to know both.
  EXPECT_EQ(bare["vertical_speed_authority"]["validity_status"], "missing");
  EXPECT_EQ(bare["vertical_g_authority"]["validity_status"], "unavailable");
}

TEST(DiagnosticsSampleSnapshot, AuthorityBlocksReadTheFreshnessEntries) {
  // The entries mix usable and useless values. An empty source, a reason of 0 and a reason of
  // false all become null, and the padded "  valid  " is trimmed. The raw text "fast" isn't a
  // number and gives null, while "1.000049" is read as a number and rounds to 1.0.
  const auto sample = sample_with(Json::parse(R"({"vs_fpm": 120.0, "vertical_g": 1.0, "field_freshness": {
      "vs_fpm": {"source": "", "validity_status": "  valid  ", "confidence": "high", "limitation_reason": 0},
      "xplane_data_group_4_vvi": {"source": "data_group_4", "raw_value": "fast", "validity_status": "raw"},
      "vertical_g": {"source": "dataref", "source_mode": "rref", "fresh": true, "reason": false, "source_generation": 3},
      "xplane_data_group_4_normal_g_candidate": {"source": "dg4", "raw_value": "1.000049", "raw_value_class": "text",
          "suppressed_by": "dataref"}}})"));
  const Json view = diagnostics_sample_snapshot(&sample);
  const Json& vs = view["vertical_speed_authority"];
  EXPECT_TRUE(vs["source"].is_null());
  EXPECT_EQ(vs["validity_status"], "valid");
  EXPECT_EQ(vs["confidence"], "high");
  EXPECT_TRUE(vs["limitation_reason"].is_null());
  EXPECT_EQ(vs["raw_observation"], Json::parse(R"({"source": "data_group_4", "value_fpm": null, "validity_status": "raw"})"));
  // The entry for vertical_g has no validity_status, so the block falls back to "available"
  // because a value exists. The absent generation numbers still appear, as null, and fresh stays a
  // real boolean.
  EXPECT_EQ(view["vertical_g_authority"],
            Json::parse(R"({"accepted_value": 1.0, "source": "dataref", "source_mode": "rref", "validity_status": "available",
                "confidence": null, "fresh": true, "reason": null, "source_generation": 3, "current_source_generation": null,
                "aircraft_identity_generation": null, "profile_generation": null,
                "raw_data_candidate": {"source": "dg4", "value": 1.0, "raw_value_class": "text", "validity_status": null,
                    "reason": null, "suppressed_by": "dataref"}})"));
}

TEST(DiagnosticsSnapshotText, AnEmptySnapshotShowsDashesNonesAndTheEmptyViews) {
  // Absent texts show as a dash and absent flags as None, so an unknown flag can't be mistaken for
  // False. The sensor part comes from the real formatter, so its wording can change without
  // breaking this test, but its place before the JSON can't.
  const std::string expected = std::string("Generated UTC: -\n") +
                               "Client: - | Product: -\n"
                               "Server: -\n"
                               "Session: active=None running=None phase=-\n"
                               "Route: - -> - | aircraft=-\n"
                               "Backend: auth_invalid=None stale_session=None\n"
                               "Dispatch: start_inflight=None manual_finish_inflight=None pending_finish=None\n"
                               "Telemetry: sim=- profile=-\n"
                               "LevelUp FMA: inactive\n"
                               "Passenger reactions: unavailable\n"
                               "SimBrief: status=- attached=None fetch_inflight=None\n"
                               "\n" +
                               core::format_sensor_health_view_text(Json::object()) + "\n\n{}";
  EXPECT_EQ(format_diagnostics_snapshot_text(Json::object()), expected);
}

// Splits at each newline and keeps empty lines, so indexes match the line positions of the text. A
// final newline yields one more, empty, entry: "a\n" gives "a" and "".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The loop condition also does the search, and start moves one past each newline found; when
  // none is left, start marks the remainder added after the loop.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

TEST(DiagnosticsSnapshotText, SummaryLinesReadTheirSectionsAndTheJsonIsSortedAndEscaped) {
  // The sections are not in alphabetical order, so the sorting of the JSON part can be seen. The
  // product name is given with an escape that parsing turns into the real letter, which the two
  // parts of the text then write differently.
  const Json snapshot = Json::parse(R"({
      "session": {"session_active": false, "flight_running": true, "current_phase": "CRUISE",
                  "departure_icao": "EDDM", "arrival_icao": "", "aircraft": "A20N"},
      "generated_at_utc": "2026-12-30T00:00:00Z",
      "client": {"client_version": "2.4.0", "product_name": "Flyvane Caf\u00e9"},
      "server_update": {},
      "pending_finish": {"exists": true},
      "network_backend": {"auth_invalid": false, "backend_session_invalid": true, "flight_start_dispatch_inflight": false,
                          "manual_finish_dispatch_inflight": false, "pending_finish": {"exists": false}},
      "levelup_fma_raw": {"recording": true, "sources": {"laminar/B738/autopilot/pfd_hdg_mode": "FRESH", "plain": "MISSING"}},
      "passenger_reactions": {},
      "simbrief": {"status": "linked", "attached": true, "fetch_inflight": false},
      "simulator_telemetry": {"selected_sim_var": "X-Plane", "selected_profile_var": "levelup"}})");
  const auto lines = lines_of(format_diagnostics_snapshot_text(snapshot));
  // Guards the fixed indexes used below; a shorter text would otherwise be read past its end.
  ASSERT_GE(lines.size(), 15u);
  EXPECT_EQ(lines[0], "Generated UTC: 2026-12-30T00:00:00Z");
  EXPECT_EQ(lines[1], "Client: 2.4.0 | Product: Flyvane Caf\u00e9");
  // A section that is a mapping without the address gives None, whereas a section that is absent
  // or not a mapping gives a dash.
  EXPECT_EQ(lines[2], "Server: None");
  EXPECT_EQ(lines[3], "Session: active=False running=True phase=CRUISE");
  // The arrival is present but empty, and an empty text is shown like an absent one.
  EXPECT_EQ(lines[4], "Route: EDDM -> - | aircraft=A20N");
  EXPECT_EQ(lines[5], "Backend: auth_invalid=False stale_session=True");
  // Only the summary inside network_backend counts, never a top-level one.
  EXPECT_EQ(lines[6], "Dispatch: start_inflight=False manual_finish_inflight=False pending_finish=False");
  EXPECT_EQ(lines[7], "Telemetry: sim=X-Plane profile=levelup");
  // Each dataref is cut down to the part after its last slash; "plain" has no slash and stays
  // whole.
  EXPECT_EQ(lines[8], "LevelUp FMA: RAW_ONLY, diagnostic only | recording=True | pfd_hdg_mode=FRESH, plain=MISSING");
  // An empty mapping is enough for the "local only" line; just the missing section in the empty
  // snapshot reads as unavailable.
  EXPECT_EQ(lines[9], "Passenger reactions: local only | enabled=None | audio_error=-");
  EXPECT_EQ(lines[10], "SimBrief: status=linked attached=True fetch_inflight=False");
  const std::string text = format_diagnostics_snapshot_text(snapshot);
  // The last blank line followed by a brace marks the start of the JSON, since the indented JSON
  // has no blank lines of its own. Adding 2 skips the newlines and keeps the brace.
  const std::string json = text.substr(text.rfind("\n\n{") + 2);
  // These 40 characters show both the two-space indentation and the sorting: client comes first
  // although session led the input.
  EXPECT_EQ(json.substr(0, 40), "{\n  \"client\": {\n    \"client_version\": \"2");
  // Here the letter is escaped to plain ASCII, while the product line above carries it unescaped.
  EXPECT_NE(json.find("\"product_name\": \"Flyvane Caf\\u00e9\""), std::string::npos);
  EXPECT_NE(json.find("\"server_update\": {}"), std::string::npos);
  EXPECT_LT(json.find("\"generated_at_utc\""), json.find("\"levelup_fma_raw\""));

  // Works on a copy, since the parsed snapshot is const, and replaces one section at a time to
  // reach the other forms of the two lines.
  Json text_server = snapshot;
  // A text in place of the mapping must not be printed, so the line falls back to the dash.
  text_server["server_update"] = "https://example.invalid";
  EXPECT_EQ(lines_of(format_diagnostics_snapshot_text(text_server))[2], "Server: -");
  text_server["server_update"] = Json::parse(R"({"server_base_url": "https://api.flyvane.test"})");
  // For this view an empty object means inactive, unlike passenger_reactions, where an empty
  // object still counts as present.
  text_server["levelup_fma_raw"] = Json::object();
  const auto changed = lines_of(format_diagnostics_snapshot_text(text_server));
  EXPECT_EQ(changed[2], "Server: https://api.flyvane.test");
  EXPECT_EQ(changed[8], "LevelUp FMA: inactive");
}

}  // namespace
}  // namespace flyvane_v2::launcher
