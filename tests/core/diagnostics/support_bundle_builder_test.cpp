/*
 * Builds real support bundles in temporary folders, opens the ZIPs again with libzip and compares
 * names, contents, permissions and order with what the request should produce. Each test fills a
 * SupportBundleRequest, passes it to build(), and reads the archive back through read_members()
 * and member(). Several tests reuse one request for more than one build, so fields set earlier
 * stay in force unless they are replaced, and a new timestamp gives the next build its own file
 * name. Some results also go through validate_support_bundle(), which ties the builder's output to
 * the rules of the validator.
 */
#include "flyvane_v2/core/diagnostics/support_bundle_builder.hpp"

#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/diagnostics/support_bundle_validation.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core::diagnostics {
namespace {

namespace fs = std::filesystem;
using test::parse_json;
using test::TempDir;

using Members = std::vector<std::pair<std::string, std::string>>;

// Every member's name and content, in archive order.
Members read_members(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) throw std::runtime_error("cannot open " + path.string());
  Members members;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    // The stat comes first because its uncompressed size fixes the length of the buffer that
    // zip_fread fills below.
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    // An empty member has nothing to read, and its data stays the empty string made above.
    if (st.size > 0) zip_fread(file, data.data(), st.size);
    zip_fclose(file);
    // The check sits in the helper, so each test that reads an archive also requires deflate for
    // its members, empty ones included. It is an EXPECT, so reading goes on after a mismatch.
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    members.emplace_back(st.name, std::move(data));
  }
  // Discarding closes the archive without writing anything back, so reading cannot change the
  // bundle under test.
  zip_discard(archive);
  return members;
}

std::vector<std::string> names_of(const Members& members) {
  std::vector<std::string> names;
  for (const auto& [name, data] : members) names.push_back(name);
  return names;
}

// The reference points into the given vector. A temporary from read_members() may be passed only
// when the result is used up within the same full expression, as in
// parse_json(member(read_members(path), name)).
const std::string& member(const Members& members, std::string_view name) {
  for (const auto& [member_name, data] : members) {
    if (member_name == name) return data;
  }
  throw std::runtime_error("no member " + std::string(name));
}

// Turns a failed build into an exception, which ends the test with the described error. Tests that
// expect a failure call build_support_bundle() directly instead.
SupportBundleResult build(const SupportBundleRequest& request) {
  auto result = build_support_bundle(request);
  if (!result.ok()) throw std::runtime_error(result.error().describe());
  return std::move(result).value();
}

// Makes numbered records, {"i":0}, {"i":1} and so on, so that after a limit has cut the list the
// surviving numbers show which end was kept.
Json rows(std::size_t count, std::string_view key = "i") {
  Json list = Json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back(Json::object({{std::string(key), i}}));
  return list;
}

// With just a folder and a timestamp, the three basic members must still appear. The export folder
// does not exist yet, so the build has to create it with closed permissions.
TEST(SupportBundleBuilder, SmallestBundle) {
  TempDir dir;
  SupportBundleRequest request;
  request.export_dir = dir / "diagnostics";
  request.timestamp = "T1";
  const auto result = build(request);
  EXPECT_EQ(result.path, dir / "diagnostics" / "flyvane_v2_diagnostics_T1.zip");
  EXPECT_EQ(result.entries, (std::vector<std::string>{"README.txt", "diagnostics_snapshot.json", "recent_client_log.txt"}));
  EXPECT_EQ(test::mode_of(result.path), 0600u);
  EXPECT_EQ(test::mode_of(dir / "diagnostics"), 0700u);
  const Members members = read_members(result.path);
  EXPECT_EQ(names_of(members), result.entries);
  // The whole text is pinned, including the values used when no beacon summary was given: "not
  // available", 0 seconds and "no".
  EXPECT_EQ(member(members, "README.txt"),
            "Flyvane v2 support bundle.\n"
            "This bundle contains bounded, redacted diagnostics and is never sent automatically.\n"
            "It is sent only after you explicitly click Send Support Bundle. The API key is not included.\n"
            "Known secrets and personal filesystem paths are redacted before upload.\n"
            "Diagnostics also provides Save Bundle Locally.\n"
            "\n"
            "Fenix beacon diagnostics:\n"
            "- History begins: not available\n"
            "- Retention window: 0 seconds\n"
            "- Duplicate connectors detected in retained window: no\n"
            "- Export this bundle immediately after the issue for the best preflight/start/taxi evidence.\n");
  EXPECT_EQ(member(members, "recent_client_log.txt"), "");
  const Json snapshot = parse_json(member(members, "diagnostics_snapshot.json"));
  EXPECT_EQ(snapshot.at("support_bundle_profile_selection").at("policy"), "active_plus_one_previous_material_pair");
  EXPECT_FALSE(snapshot.contains("xplane_passive_evidence"));
  EXPECT_TRUE(validate_support_bundle(result.path).ok());

  // Opens the folder to everyone, so the next build has to tighten it and cannot pass on the mode
  // left by the first.
  fs::permissions(dir / "diagnostics", fs::perms::all);
  // An empty timestamp makes the builder supply its own. The test pins just its length: 16
  // characters more than the name has with an empty stamp.
  request.timestamp = "";
  const auto stamped = build(request);
  EXPECT_EQ(test::mode_of(dir / "diagnostics"), 0700u) << "an existing folder is closed to others too";
  const std::string name = stamped.path.filename().string();
  EXPECT_EQ(name.size(), std::string("flyvane_v2_diagnostics_.zip").size() + 16) << name;
}

TEST(SupportBundleBuilder, PrettyJsonForm) {
  TempDir dir;
  SupportBundleRequest request;
  request.export_dir = dir.path();
  request.timestamp = "T";
  request.snapshot = parse_json(R"({"b": "\u00e9\ud83d\ude00", "a": [1, {}, []], "api_key": "k"})");
  // Infinity has no JSON form, and the expected text shows it written as null. It is set in code
  // because JSON text cannot express it.
  request.snapshot["n"] = std::numeric_limits<double>::infinity();
  const Members members = read_members(build(request).path);
  const std::string& text = member(members, "diagnostics_snapshot.json");
  // The comparison stops where the builder's own profile selection entry begins. That entry sorts
  // after "n", so the requested keys all come before it.
  EXPECT_EQ(text.substr(0, text.find("\"support_bundle_profile_selection\"")),
            "{\n  \"a\": [\n    1,\n    {},\n    []\n  ],\n  \"api_key\": \"***REDACTED***\",\n"
            "  \"b\": \"\\u00e9\\ud83d\\ude00\",\n  \"n\": null,\n  ");
  // The text ends at the closing brace, without a final newline.
  EXPECT_EQ(text.back(), '}');
}

// Fills nearly all inputs at once, with several lists longer than their limits, and then checks
// the exact member order and the cut of each list.
TEST(SupportBundleBuilder, EveryMemberWithItsBounds) {
  TempDir dir;
  test::write_file(dir / "settings.json", R"({"api_key": "secret-1", "server_url": "https://example.test"})");
  // The periodic log exists but is empty. The expected log text comes from client.log, so an empty
  // periodic log gives way to log_path, and current_log_text is not used while that file has
  // content.
  test::write_file(dir / "periodic.log", "");
  test::write_file(dir / "client.log", "first\nsecond\n");
  test::write_file(dir / "pending_flight_finish.json", R"({"items": [{"event_id": "from-file"}]})");
  SupportBundleRequest request;
  request.export_dir = dir / "diagnostics";
  request.timestamp = "T";
  request.log_path = dir / "client.log";
  request.current_log_text = "unused";
  request.periodic_log_path = dir / "periodic.log";
  request.settings_path = dir / "settings.json";
  request.pending_finish_path = dir / "pending_flight_finish.json";
  request.pending_finish_payloads = parse_json(R"([1, "not a record"])");
  // The entries probe selection as well as content. The active profile is fenix, so the zibo
  // entries produce no members. The empty summary and the empty lists still produce members, while
  // profile_history, which is not a list, produces none.
  Json artifacts = parse_json(R"({
    "aircraft_detection_summary": {},
    "profile_artifact_selection": {"active_profile": "fenix"},
    "fenix_sensor_coverage": {"fields": 3}, "fenix_sensor_transitions": [{"t": 1}],
    "zibo_sensor_coverage": {"fields": 1}, "zibo_sensor_transitions": [{"t": 2}],
    "beacon_summary": {"duplicate_connector_active": false, "duplicate_connector_detected_within_retention": true,
                       "history_begins_utc": "2026-12-30T00:00:00Z", "retention_window_sec": 1800,
                       "current": {"token": "abc"}},
    "beacon_history": [], "process_inventory": [], "profile_history": "not a list"})");
  // 600 records exceed the limit of 512 for both lists, but the two are cut at opposite ends: the
  // integrity events keep the newest, from 600 - 512 = 88 on, and the detection history below
  // keeps 0 to 511.
  artifacts["telemetry_lifecycle_integrity"] = Json::object({{"state", "ok"}, {"recent_events", rows(600)}});
  artifacts["aircraft_detection_history"] = rows(600);
  artifacts["sensor_health_history"] = rows(3);
  artifacts["sender_inventory"] = rows(100);
  request.diagnostic_artifacts = artifacts;

  const auto result = build(request);
  EXPECT_EQ(result.entries,
            (std::vector<std::string>{"README.txt", "diagnostics_snapshot.json", "recent_client_log.txt",
                                      "telemetry_lifecycle_integrity.json", "aircraft_detection_summary.json",
                                      "aircraft_detection_history.ndjson", "fenix_sensor_coverage.json",
                                      "fenix_sensor_transitions.json", "fenix_beacon_diagnostics.ndjson",
                                      "fenix_beacon_current.json", "beacon_sensor_health_history.ndjson",
                                      "msfs_sender_inventory.json", "connector_process_inventory.json",
                                      "launcher_settings_redacted.json", "pending_finish_summary.json"}));
  const Members members = read_members(result.path);
  EXPECT_EQ(names_of(members), result.entries);
  // "yes" follows the flag for detection within the retention window. The flag for a currently
  // active duplicate is false in the same summary.
  const std::string& readme = member(members, "README.txt");
  EXPECT_NE(readme.find("- History begins: 2026-12-30T00:00:00Z\n- Retention window: 1800 seconds\n"
                        "- Duplicate connectors detected in retained window: yes\n"),
            std::string::npos)
      << readme;
  // The final newline of client.log is gone in the bundle.
  EXPECT_EQ(member(members, "recent_client_log.txt"), "first\nsecond");
  const Json integrity = parse_json(member(members, "telemetry_lifecycle_integrity.json"));
  EXPECT_EQ(integrity.at("recent_events").size(), 512u);
  EXPECT_EQ(integrity.at("recent_events").at(0).at("i"), 88) << "the last 512 of 600 stay";
  EXPECT_EQ(member(members, "aircraft_detection_summary.json"), "{}");
  const std::string& history = member(members, "aircraft_detection_history.ndjson");
  // 512 records are joined by newlines with none after the last, hence 511.
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 511);
  EXPECT_EQ(history.substr(0, 8), R"({"i":0})" "\n") << "the first 512 of 600";
  EXPECT_EQ(member(members, "fenix_sensor_transitions.json"), R"({"t":1})");
  EXPECT_EQ(member(members, "fenix_beacon_diagnostics.ndjson"), "");
  EXPECT_EQ(member(members, "fenix_beacon_current.json"), "{\n  \"token\": \"***REDACTED***\"\n}");
  EXPECT_EQ(parse_json(member(members, "msfs_sender_inventory.json")).size(), 64u);
  EXPECT_EQ(member(members, "connector_process_inventory.json"), "[]");
  EXPECT_EQ(parse_json(member(members, "launcher_settings_redacted.json")).at("api_key"), "***REDACTED***");
  // Payloads were given (none a record), so the file is not consulted.
  EXPECT_EQ(test::compact_text(parse_json(member(members, "pending_finish_summary.json"))),
            R"({"count":0,"exists":false,"items":[],"truncated":false})");
  const Json snapshot = parse_json(member(members, "diagnostics_snapshot.json"));
  EXPECT_EQ(test::compact_text(snapshot.at("support_bundle_profile_selection").at("selected_profiles")), R"(["fenix"])");
  EXPECT_TRUE(validate_support_bundle(result.path).ok());
}

// Takes the pending items from the file, then from memory, then from neither. The counts differ, 1
// and 2, so a mix-up of the sources would show.
TEST(SupportBundleBuilder, PendingFinishSources) {
  TempDir dir;
  test::write_file(dir / "pending.json", R"({"items": [{"event_id": "from-file"}]})");
  SupportBundleRequest request;
  request.export_dir = dir / "out";
  request.timestamp = "T";
  request.pending_finish_path = dir / "pending.json";
  const auto from_file = build(request);
  EXPECT_EQ(parse_json(member(read_members(from_file.path), "pending_finish_summary.json")).at("count"), 1);

  request.timestamp = "U";
  request.pending_finish_path = dir / "missing.json";
  request.pending_finish_payloads = parse_json(R"([{"event_id": "a"}, {"event_id": "b"}])");
  const auto from_memory = build(request);
  EXPECT_EQ(parse_json(member(read_members(from_memory.path), "pending_finish_summary.json")).at("count"), 2);

  request.timestamp = "V";
  // The path still names the missing file from the build before, so neither source has anything
  // and just the three basic members remain.
  request.pending_finish_payloads = Json::array();
  EXPECT_EQ(build(request).entries.size(), 3u) << "no items and no file: no pending member";
}

// The callback stands for evidence stored on disk. It is asked about a simulator whose snapshot
// entry is empty, and must not replace live evidence.
TEST(SupportBundleBuilder, StoredNavEvidenceFillsOnlyEmptyEntries) {
  TempDir dir;
  test::write_file(dir / "config" / "settings.json", "{}");
  std::vector<std::pair<fs::path, std::string>> calls;
  SupportBundleRequest request;
  request.export_dir = dir / "out";
  request.timestamp = "T";
  request.snapshot = parse_json(R"({"xplane_passive_evidence": {"live": true}, "msfs_automatic_evidence": {}})");
  // Records each call, so the test can check both what was asked and that X-Plane, which has live
  // data, was not asked about. It captures calls by reference, which has to outlive the request's
  // use.
  request.read_persisted_projection = [&calls](const fs::path& config_dir, std::string_view simulator) {
    calls.emplace_back(config_dir, std::string(simulator));
    return parse_json(R"({"retrieved_from_disk": true})");
  };
  request.settings_path = dir / "config" / "settings.json";
  const Json snapshot = parse_json(member(read_members(build(request).path), "diagnostics_snapshot.json"));
  // An ASSERT, because calls[0] is read next and would be out of range if no call had been made.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(dir / "config", std::string("msfs")));
  EXPECT_EQ(test::compact_text(snapshot.at("xplane_passive_evidence")), R"({"live":true})");
  EXPECT_EQ(test::compact_text(snapshot.at("msfs_automatic_evidence")), R"({"retrieved_from_disk":true})");

  // The folder handed to the callback is the parent of the settings file. Without a settings path
  // there is no such folder, so the count stays at 1 and the entry stays absent.
  request.settings_path.reset();
  request.snapshot = Json::object();
  request.timestamp = "U";
  const Json without = parse_json(member(read_members(build(request).path), "diagnostics_snapshot.json"));
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_FALSE(without.contains("msfs_automatic_evidence"));
}

TEST(SupportBundleBuilder, IntegrityRecordFitting) {
  TempDir dir;
  SupportBundleRequest request;
  request.export_dir = dir.path();
  // Builds a bundle around one integrity record and returns that member parsed, or nullopt when
  // the builder left it out. Each call needs its own stamp to get a fresh file name.
  const auto integrity_of = [&](Json record, std::string stamp) -> std::optional<Json> {
    request.timestamp = std::move(stamp);
    request.diagnostic_artifacts = Json::object({{"telemetry_lifecycle_integrity", std::move(record)}});
    const Members members = read_members(build(request).path);
    for (const auto& [name, data] : members) {
      if (name == "telemetry_lifecycle_integrity.json") return parse_json(data);
    }
    return std::nullopt;
  };
  // A record without events gains an empty recent_events list.
  EXPECT_EQ(test::compact_text(*integrity_of(parse_json(R"({"state": "ok"})"), "a")),
            R"({"recent_events":[],"state":"ok"})");
  EXPECT_FALSE(integrity_of(Json::object(), "b").has_value());
  // Each event about 10 KiB: only the newest ones that fit in 1 MiB stay.
  Json events = Json::array();
  // 300 events of about 10 KB make roughly 3 MB, and about 104 of them fit in 1,048,576 bytes. The
  // bounds of 90 and 300 below leave room for the exact overhead of the JSON text.
  for (int i = 0; i < 300; ++i) events.push_back(Json::object({{"i", i}, {"pad", std::string(10000, 'x')}}));
  const auto fitted = integrity_of(Json::object({{"recent_events", events}}), "c");
  ASSERT_TRUE(fitted.has_value());
  const Json& kept = fitted->at("recent_events");
  EXPECT_LT(kept.size(), 300u);
  EXPECT_GT(kept.size(), 90u);
  EXPECT_EQ(kept.back().at("i"), 299);
  // The padding alone, 1,100,000 bytes, exceeds 1 MiB, so dropping events cannot help and the
  // whole member is left out.
  EXPECT_FALSE(integrity_of(Json::object({{"pad", std::string(1100000, 'x')}}), "d").has_value())
      << "too large even without events";
}

// Three builds share one timestamp. The later ones must take the suffixes -2 and -3, and the first
// file must keep its content.
TEST(SupportBundleBuilder, NeverReplacesAnExistingBundle) {
  TempDir dir;
  SupportBundleRequest request;
  request.export_dir = dir.path();
  request.timestamp = "T";
  request.current_log_text = "first build";
  const auto first = build(request);
  // A different log text shows which build each file came from.
  request.current_log_text = "second build";
  const auto second = build(request);
  const auto third = build(request);
  EXPECT_EQ(second.path.filename(), "flyvane_v2_diagnostics_T-2.zip");
  EXPECT_EQ(third.path.filename(), "flyvane_v2_diagnostics_T-3.zip");
  EXPECT_EQ(member(read_members(first.path), "recent_client_log.txt"), "first build");
  EXPECT_EQ(member(read_members(second.path), "recent_client_log.txt"), "second build");
  EXPECT_TRUE(validate_support_bundle(second.path).ok());
  std::size_t files = 0;
  // is_regular_file() is a bool and adds 1 for each file.
  for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 3u) << "no temporary file is left behind";
}

// A refused request must leave nothing behind in the export folder, whereas a settings path that
// is a folder is reported inside the bundle and does not fail the build.
TEST(SupportBundleBuilder, FailuresLeaveNoBundle) {
  TempDir dir;
  SupportBundleRequest request;
  request.export_dir = dir / "out";
  request.timestamp = "T";
  // The snapshot has to be a JSON object, so an array is refused.
  request.snapshot = Json::array();
  EXPECT_FALSE(build_support_bundle(request).ok());
  request.snapshot = Json::object();
  fs::create_directory(dir / "settings.json");  // exists, but no file to read
  request.settings_path = dir / "settings.json";
  const auto result = build_support_bundle(request);
  ASSERT_TRUE(result.ok()) << "a settings folder reads as unreadable";
  EXPECT_EQ(member(read_members(result->path), "launcher_settings_redacted.json"),
            "{\n  \"readable\": false,\n  \"text_excerpt\": \"\"\n}");
  request.timestamp = "U";
  request.settings_path = dir / "gone.json";
  test::write_file(dir / "gone.json", "{}");
  std::filesystem::permissions(dir / "gone.json", fs::perms::none);
  if (::access((dir / "gone.json").c_str(), R_OK) != 0) {  // root reads anything
    EXPECT_FALSE(build_support_bundle(request).ok());
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir / "out")) files += entry.is_regular_file();
    // The one file is the bundle built with stamp "T" above. The failed build with stamp "U" added
    // none.
    EXPECT_EQ(files, 1u);
  }
}

TEST(SupportBundleBuilder, AlteredMemberDataFailsValidation) {
  TempDir dir;
  SupportBundleRequest request;
  request.export_dir = dir.path();
  request.timestamp = "T";
  // The numbers jump about (0, 7919, 5831, ...) and do not repeat within 1000 steps, so the log
  // does not compress down to a few bytes and there is data to alter.
  for (int i = 0; i < 1000; ++i) request.current_log_text += "entry " + std::to_string(i * 7919 % 10007) + "\n";
  const auto result = build(request);
  std::string bytes = test::read_file(result.path);
  // Flip one byte in the middle of the compressed data; every declared value stays.
  const std::size_t middle = bytes.find("recent_client_log.txt") + 40;
  // The name has 21 characters, so an offset of 40 lies 19 bytes past its end. XOR with a nonzero
  // value is certain to change the byte.
  bytes[middle] = static_cast<char>(bytes[middle] ^ 0x55);
  test::write_file(result.path, bytes);
  const auto validation = validate_support_bundle(result.path);
  ASSERT_FALSE(validation.ok());
  EXPECT_EQ(validation.error().message, "support_bundle_crc_failed");
}

}  // namespace
}  // namespace flyvane_v2::core::diagnostics
