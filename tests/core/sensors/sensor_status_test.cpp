// The launcher readiness checks against a real temporary configuration folder, with a
// fake runway loader for the database outcomes and the real loader over a real CSV.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flyvane_v2/core/sensors/sensor_status.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

using test::TempDir;
using Texts = std::vector<std::string>;

// Fills the members by position, so a changed member order in FlyvaneV2AppContext would silently
// put these texts elsewhere. Only the folder differs between tests.
FlyvaneV2AppContext status_context(const std::filesystem::path& config_dir) {
  return FlyvaneV2AppContext{"a", "p", "1", "c", "s", "m", "t", config_dir.string(), Json::object()};
}

// Builds a loader result without touching a file. The fixed source type matters because it
// reappears in the runway row's detail, as in "42 runways from bundled".
RunwayDbLoadResult status_runway(bool success, std::int64_t count, std::optional<std::string> error = std::nullopt,
                                 Texts messages = {}) {
  RunwayDbLoadResult result;
  result.source_type = "bundled";
  result.success = success;
  result.runway_count = count;
  result.error = std::move(error);
  result.messages = std::move(messages);
  return result;
}

// The healthy loader shared by the tests that are not about runways. Its single message lets a
// test see where loader messages land in the snapshot.
RunwayBootstrap status_loaded() { return [] { return status_runway(true, 42, std::nullopt, {"Runway DB loaded successfully."}); }; }

// Takes one text member of the check rows through a pointer to member. Comparing the whole list
// pins the number and order of the rows as well as their texts.
Texts status_column(const SensorStatusSnapshot& snapshot, std::string SensorCheckItem::*field) {
  Texts out;
  for (const SensorCheckItem& item : snapshot.checks) out.push_back(item.*field);
  return out;
}

constexpr const char* kStatusTelemetryNote = "Telemetry stream check is pending until connector wiring is attached.";

// Covers the good case from end to end, with row order, details, flags, messages, JSON form, time
// stamp and the state of the folder afterwards.
TEST(SensorStatus, HealthyInstallationIsReadyWithThePendingTelemetryRow) {
  TempDir dir;
  const SensorStatusSnapshot snapshot = collect_sensor_status(status_context(dir.path()), status_loaded());
  EXPECT_TRUE(snapshot.overall_ready);
  EXPECT_EQ(status_column(snapshot, &SensorCheckItem::key),
            (Texts{"config_dir_exists", "config_dir_writable", "runway_db_ready", "payload_layer_ready",
                   "telemetry_stream"}));
  // A pending row does not block overall_ready, which is true above. The tests below show that a
  // single warning row does.
  EXPECT_EQ(status_column(snapshot, &SensorCheckItem::status), (Texts{"ready", "ready", "ready", "ready", "pending"}));
  EXPECT_EQ(status_column(snapshot, &SensorCheckItem::detail),
            (Texts{dir.path().string(), "Writable", "42 runways from bundled", "Event payload models import successfully.",
                   "Live telemetry not connected in launcher shell yet."}));
  EXPECT_EQ(snapshot.flags, Texts{"telemetry_not_connected"});
  // The telemetry note comes before the loader's messages, so the order is part of the
  // expectation.
  EXPECT_EQ(snapshot.messages, (Texts{kStatusTelemetryNote, "Runway DB loaded successfully."}));
  // Comparing text rather than values also pins the key order and the explicit null flag. The path
  // goes in unescaped, so it must hold no character that JSON escapes.
  EXPECT_EQ(test::compact_text(snapshot.checks[0].to_dict()),
            R"({"key":"config_dir_exists","label":"Config Directory","status":"ready","detail":")" +
                dir.path().string() + R"(","flag":null})");
  // Python's isoformat of an aware UTC time.
  const std::string& stamp = snapshot.generated_ts_utc;
  // Asserted, because the next check indexes the text. Date, T and time take 19 characters and the
  // offset 6, giving 25; a fraction such as ".123456" adds 7 and gives 32.
  ASSERT_GE(stamp.size(), 25u);
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  EXPECT_TRUE(stamp.size() == 25u || stamp.size() == 32u) << stamp;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // the probe leaves nothing behind
}

// One run reports the folder as missing and also creates it, so row 0 warns while row 1 is already
// ready. Checking existence after the write probe would lose the warning.
TEST(SensorStatus, MissingFolderIsReportedThenCreatedPrivately) {
  TempDir dir;
  // Two levels are absent, so the parent has to be created too.
  const std::filesystem::path config = dir / "nested" / "config";
  const SensorStatusSnapshot snapshot = collect_sensor_status(status_context(config), status_loaded());
  EXPECT_FALSE(snapshot.overall_ready);
  EXPECT_EQ(snapshot.checks[0].status, "warning");
  EXPECT_EQ(snapshot.checks[0].detail, "Missing config directory: " + config.string());
  EXPECT_EQ(snapshot.checks[1].status, "ready");
  EXPECT_EQ(snapshot.flags, (Texts{"config_dir_missing", "telemetry_not_connected"}));
  EXPECT_TRUE(std::filesystem::is_directory(config));
  // Octal 0700 gives the owner full access, and group and others none.
  EXPECT_EQ(test::mode_of(config), 0700u);
}

// A plain file at the configuration path counts as a missing directory and as not writable, so
// both flags appear, in row order.
TEST(SensorStatus, FolderThatCannotBeWrittenFailsItsChecks) {
  TempDir dir;
  test::write_file(dir / "config", "not a folder");
  const SensorStatusSnapshot snapshot = collect_sensor_status(status_context(dir / "config"), status_loaded());
  EXPECT_FALSE(snapshot.overall_ready);
  EXPECT_EQ(status_column(snapshot, &SensorCheckItem::detail)[1], "Config directory is not writable.");
  EXPECT_EQ(snapshot.flags, (Texts{"config_dir_missing", "config_dir_not_writable", "telemetry_not_connected"}));
  // The failed probe must not have replaced or emptied the file that stands in the way.
  EXPECT_EQ(test::read_file(dir / "config"), "not a folder");

  // A read-only folder (root writes into one regardless, so only as another user).
  if (::geteuid() != 0) {
    std::filesystem::create_directory(dir / "locked");
    // The permissions are replaced, not added to, so the write bit is gone. The folder can still
    // be found and entered, which keeps row 0 ready while row 1 warns.
    std::filesystem::permissions(dir / "locked",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const SensorStatusSnapshot locked = collect_sensor_status(status_context(dir / "locked"), status_loaded());
    EXPECT_EQ(locked.checks[0].status, "ready");
    EXPECT_EQ(locked.checks[1].status, "warning");
    EXPECT_EQ(locked.flags, (Texts{"config_dir_not_writable", "telemetry_not_connected"}));
    EXPECT_FALSE(locked.overall_ready);
  }
}

// Puts four obstacles in turn under the probe's fixed name. The cases build on each other, since a
// new link can be made only if the preceding call removed its probe.
TEST(SensorStatus, WriteProbeNeverFollowsALinkAndReplacesAStaleProbe) {
  TempDir dir, elsewhere;
  const std::filesystem::path probe = dir / ".flyvane_v2_write_test";
  test::write_file(elsewhere / "victim", "keep me");
  std::filesystem::create_symlink(elsewhere / "victim", probe);
  EXPECT_TRUE(is_dir_writable(dir.path()));
  EXPECT_EQ(test::read_file(elsewhere / "victim"), "keep me");
  // symlink_status looks at the name itself without following it, so a leftover link would be
  // noticed whatever its target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(probe)));

  std::filesystem::create_symlink(elsewhere / "planted", probe);  // dangling: must not be created
  EXPECT_TRUE(is_dir_writable(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "planted"));

  test::write_file(probe, "stale");
  EXPECT_TRUE(is_dir_writable(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(probe));

  // The surrounding folder is still writable here, yet the answer is false because the probe
  // itself could not be made.
  std::filesystem::create_directory(probe);  // a folder of that name cannot be replaced
  EXPECT_FALSE(is_dir_writable(dir.path()));
}

// Readiness needs both success and at least one runway. The detail is the loader's error when it
// has text, otherwise the general sentence; success with 0 runways and failure with 5 and an empty
// error both end there.
TEST(SensorStatus, RunwayOutcomesOfTheLoader) {
  struct Row {
    const char* name;
    RunwayDbLoadResult result;
    const char* status;
    const char* detail;
  };
  const Row rows[] = {
      {"success with no runway", status_runway(true, 0), "warning", "Runway DB unavailable."},
      {"count 0 with an error", status_runway(true, 0, "No runways in file."), "warning", "No runways in file."},
      {"failure without error text", status_runway(false, 5, ""), "warning", "Runway DB unavailable."},
      {"failure with error text", status_runway(false, 0, "runways.csv: missing; sample: missing"), "warning",
       "runways.csv: missing; sample: missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // A copy, since the table is const. The lambda below refers to it, so it has to outlive the
    // call.
    RunwayDbLoadResult result = row.result;
    result.messages = {"Bundled runway DB could not be loaded."};
    const SensorStatusSnapshot snapshot =
        collect_sensor_status(status_context(dir.path()), [&result] { return result; });
    EXPECT_EQ(snapshot.checks[2].status, row.status);
    EXPECT_EQ(snapshot.checks[2].detail, row.detail);
    EXPECT_EQ(snapshot.checks[2].flag, "runway_db_unavailable");
    EXPECT_EQ(snapshot.flags, (Texts{"runway_db_unavailable", "telemetry_not_connected"}));
    EXPECT_FALSE(snapshot.overall_ready);
    EXPECT_EQ(snapshot.messages, (Texts{kStatusTelemetryNote, "Bundled runway DB could not be loaded."}));
  }
}

TEST(SensorStatus, RealLoaderReadsARealCsvAgainOnEveryRun) {
  TempDir dir, data;
  const std::filesystem::path csv = data / "runways.csv";
  test::write_file(csv,
                   "icao,le_ident,he_ident,le_lat,le_lon,he_lat,he_lon,length_m\n"
                   "EGLL,09L,27R,51.463610,-0.482410,51.463793,-0.426085,3902\n"
                   "EGKK,08R,26L,51.150572,-0.205343,51.156823,-0.158854,3316\n");
  // The second path is never created, so no sample file can take over once the CSV is removed.
  const RunwayDbLoader loader(csv, data / "runways.sample.csv");
  const RunwayBootstrap bootstrap = [&loader] { return loader.bootstrap(); };
  const SensorStatusSnapshot first = collect_sensor_status(status_context(dir.path()), bootstrap);
  EXPECT_EQ(first.checks[2].status, "ready");
  EXPECT_EQ(first.checks[2].detail, "4 runways from bundled");  // both directions of each pair
  EXPECT_TRUE(first.overall_ready);

  // A result cached from the first run would still say ready; the warning shows that the loader
  // goes back to the disk.
  std::filesystem::remove(csv);
  const SensorStatusSnapshot second = collect_sensor_status(status_context(dir.path()), bootstrap);
  EXPECT_EQ(second.checks[2].status, "warning");
  EXPECT_FALSE(second.checks[2].detail.empty());
  EXPECT_FALSE(second.overall_ready);
}

// Two promises of to_dict: a fixed key order, and a result that shares nothing with the snapshot.
TEST(SensorStatus, ToDictKeepsTheKeyOrderAndCopies) {
  TempDir dir;
  const SensorStatusSnapshot snapshot = collect_sensor_status(status_context(dir.path()), status_loaded());
  Json dict = snapshot.to_dict();
  EXPECT_EQ(test::keys_of(dict), (Texts{"generated_ts_utc", "overall_ready", "checks", "flags", "messages"}));
  EXPECT_EQ(test::keys_of(dict["checks"][4]), (Texts{"key", "label", "status", "detail", "flag"}));
  EXPECT_EQ(dict["checks"][4]["flag"], "telemetry_not_connected");
  dict["flags"].push_back("x");
  dict["checks"].clear();
  // The dictionary changed above had two flags and no checks left, while a new one still shows one
  // flag and five checks.
  EXPECT_EQ(snapshot.to_dict()["flags"].size(), 1u);
  EXPECT_EQ(snapshot.to_dict()["checks"].size(), 5u);
  EXPECT_TRUE(payload_layer_available());
}

}  // namespace
}  // namespace flyvane_v2::core
