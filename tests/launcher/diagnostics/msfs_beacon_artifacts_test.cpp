// The MSFS connector and coverage artifacts over recording fakes: fallbacks, the sender to
// process join, the detection history merge and the previous profile's coverage.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/diagnostics/msfs_beacon_artifacts.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

// A listener that answers the operations it was given and lacks every other.
struct FakeListener {
  // The transparent comparator std::less<> lets find take the string_view name directly, without
  // first building a std::string.
  std::map<std::string, Json, std::less<>> answers;
  std::vector<std::string> failing;
  // The returned callable holds this, so the listener must outlive the sources that use it. It
  // also sees later edits: a test can add or erase answers between two calls without wiring the
  // sources again.
  DiagnosticOperations operations() {
    return [this](std::string_view name) -> std::optional<Json> {
      for (const auto& bad : failing) {
        // Failures are checked before answers, so a name listed in both throws. A throw and a
        // missing operation are separate cases for the code under test.
        if (bad == name) throw std::runtime_error("listener failed");
      }
      const auto found = answers.find(name);
      if (found == answers.end()) return std::nullopt;
      return found->second;
    };
  }
};

// Makes one event a second, starting stamp_from seconds after midnight. The zero-padded stamps
// sort as text in time order: 1000 gives 00:16:40. Keep stamp_from + count within 86400, or the
// hour runs past 23.
Json events(int count, const std::string& prefix, int stamp_from) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-12-30T%02d:%02d:%02dZ", (stamp_from + i) / 3600, (stamp_from + i) / 60 % 60,
                  (stamp_from + i) % 60);
    list.push_back({{"id", prefix + std::to_string(i)}, {"observed_at_utc", stamp}});
  }
  return list;
}

TEST(MsfsBeaconArtifacts, WithoutAListenerEveryKeyHoldsItsFallback) {
  MsfsBeaconArtifactSources sources;
  sources.process_inventory = [] { return Json::parse(R"([{"pid": 41, "image": "connector"}])"); };
  const Json result = msfs_beacon_diagnostic_artifacts(sources);
  ASSERT_EQ(result.size(), 50u);
  // The key order is part of the result. The last key, profile_artifact_selection, would sort
  // before sender_inventory, so an alphabetical object would fail here.
  EXPECT_EQ(result.begin().key(), "connector_ownership");
  EXPECT_EQ(test::keys_of(result).back(), "profile_artifact_selection");
  EXPECT_EQ(result["sender_inventory"], Json::array());
  EXPECT_EQ(result["process_inventory"], Json::parse(R"([{"pid": 41, "image": "connector"}])"));
  EXPECT_EQ(result["fenix_sensor_coverage"], Json::object());
  EXPECT_EQ(result["felis_tu154_sensor_transitions"], Json::array());
  EXPECT_EQ(result["aircraft_detection_summary"], Json::object());
  EXPECT_EQ(result["profile_artifact_selection"],
            Json::parse(R"({"active_profile": null, "previous_profile": null, "generation_changed": false,
                "previous_generation": null, "active_generation": null})"));

  // A process inventory that throws is passed on to the caller, whereas a throwing listener
  // operation, tested further down, leaves its key at the fallback.
  sources.process_inventory = []() -> Json { throw std::runtime_error("proc walk failed"); };
  EXPECT_THROW((void)msfs_beacon_diagnostic_artifacts(sources), std::runtime_error);
}

TEST(MsfsBeaconArtifacts, SendersJoinTheirProcessesByPid) {
  FakeListener listener;
  // Two of the three rows must be passed over in the join: one is no object, the other has a pid
  // that is not a number. The third matches pid 41 but carries an empty version and a null client
  // version.
  listener.answers["active_sender_inventory"] = Json::parse(R"([
      "not a sender",
      {"connector_identity": {"pid": "x12", "connector_instance_id": "skipped"}},
      {"connector_identity": {"pid": 41, "connector_instance_id": "abc", "connector_version": "", "client_version": null}}])");
  MsfsBeaconArtifactSources sources;
  sources.msfs_listener = listener.operations();
  sources.process_inventory = [] {
    return Json::parse(R"([{"pid": 41, "connector_instance_id": "old"}, {"pid": 42}, {"image": "no pid"}])");
  };
  const Json result = msfs_beacon_diagnostic_artifacts(sources);
  // The sender's instance id replaces "old" by "abc". Its empty and null fields add no keys, and
  // processes without a matching sender or without a pid pass through unchanged.
  EXPECT_EQ(result["process_inventory"],
            Json::parse(R"([{"pid": 41, "connector_instance_id": "abc"}, {"pid": 42}, {"image": "no pid"}])"));
  // The join skips bad sender rows but does not filter them out of the inventory itself.
  EXPECT_EQ(result["sender_inventory"], listener.answers["active_sender_inventory"]);
}

TEST(MsfsBeaconArtifacts, FieldInstrumentationMergesIntoTheDetectionHistoryInTimeOrder) {
  FakeListener listener;
  // Detection events cover seconds 1000 to 1499 and field events seconds 0 to 99, so a merge by
  // time has to put the field events first although they come from the other source.
  Json detection = events(500, "d", 1000);
  detection[0].erase("observed_at_utc");  // sorts first, so goes first
  listener.answers["field_instrumentation_history"] = events(100, "f", 0);
  listener.answers["field_instrumentation_summary"] = Json::parse(R"({"fields": 3})");
  MsfsBeaconArtifactSources sources;
  sources.msfs_listener = listener.operations();
  sources.aircraft_detection_tracker = DiagnosticTrackerReads{
      [] { return Json::parse(R"({"effective_profile": " Fenix ", "identity_generation": 7})"); },
      [&] { return detection; }};
  const Json result = msfs_beacon_diagnostic_artifacts(sources);
  const Json& history = result["aircraft_detection_history"];
  ASSERT_EQ(history.size(), 512u);
  // Of 600 entries the 88 oldest go: first the undated one, then 87 field events.
  EXPECT_EQ(history[0]["id"], "f87");
  // The 13 field events f87 to f99 fill indexes 0 to 12. With the undated d0 dropped, d1 follows
  // at 13 and d499 ends at 13 + 498 = 511.
  EXPECT_EQ(history[13]["id"], "d1");
  EXPECT_EQ(history[511]["id"], "d499");
  EXPECT_EQ(result["aircraft_detection_summary"]["field_instrumentation"], Json::parse(R"({"fields": 3})"));
  EXPECT_EQ(result["field_instrumentation"], Json::parse(R"({"fields": 3})"));
  // The tracker reported " Fenix ", so the profile name is trimmed and put in lower case before it
  // is used.
  EXPECT_EQ(result["profile_artifact_selection"]["active_profile"], "fenix");
  EXPECT_EQ(result["profile_artifact_selection"]["active_generation"], 7);

  // Without field events the tracker's history stands as it came, unsorted and uncut.
  listener.answers.erase("field_instrumentation_history");
  // The sources still refer to this listener, so erasing its answers is enough to make both
  // operations missing on the next call.
  listener.answers.erase("field_instrumentation_summary");
  const Json plain = msfs_beacon_diagnostic_artifacts(sources);
  EXPECT_EQ(plain["aircraft_detection_history"], detection);
  EXPECT_FALSE(plain["aircraft_detection_summary"].contains("field_instrumentation"));
  EXPECT_EQ(plain["field_instrumentation"], Json::object());
}

TEST(MsfsBeaconArtifacts, WindowTrackersFallBackInPairsAndTheTu154CopyIsCapped) {
  MsfsBeaconArtifactSources sources;
  sources.aircraft_detection_tracker = DiagnosticTrackerReads{[] { return Json::object(); }, [] { return Json::array(); }};
  // The summary read works and the transitions read throws. Both keys must still fall back
  // together, so that a summary is not shown beside transitions that could not be read.
  sources.coverage_trackers[0] = DiagnosticTrackerReads{[] { return Json::parse(R"({"schema": "toliss"})"); },
                                                        []() -> Json { throw std::runtime_error("transitions failed"); }};
  Json tu154_transitions = events(300, "t", 0);
  sources.coverage_trackers[6] =
      DiagnosticTrackerReads{[] { return Json::parse(R"({"schema": "tu154"})"); }, [&] { return tu154_transitions; }};
  const Json result = msfs_beacon_diagnostic_artifacts(sources);
  EXPECT_EQ(result["toliss_sensor_coverage"], Json::object());
  EXPECT_EQ(result["toliss_sensor_transitions"], Json::array());
  EXPECT_EQ(result["felis_tu154_sensor_transitions"].size(), 300u);
  const Json& summary = result["aircraft_detection_summary"];
  EXPECT_EQ(summary["felis_tu154_sensor_coverage"], Json::parse(R"({"schema": "tu154"})"));
  // The copy inside the summary keeps the newest 128 of 300 entries, so it starts at index 300 -
  // 128 = 172. The top-level key keeps the full list.
  ASSERT_EQ(summary["felis_tu154_sensor_transitions"].size(), 128u);
  EXPECT_EQ(summary["felis_tu154_sensor_transitions"][0]["id"], "t172");
}

TEST(MsfsBeaconArtifacts, ThePreviousMsfsProfilesCoverageIsPutBack) {
  FakeListener listener;
  listener.answers["fenix_sensor_coverage_summary"] = Json::parse(R"({"live": true})");
  listener.answers["fenix_sensor_transitions"] = Json::parse(R"([{"live": 1}])");
  // The archive replaces live data part by part: its coverage has content and wins, while its
  // empty transitions leave the live list in place. The number 1 for generation_changed is no JSON
  // boolean and must read as false.
  listener.answers["previous_profile_coverage_artifacts"] = Json::parse(
      R"({"profile": " Fenix ", "coverage": {"archived": true}, "transitions": [], "generation_changed": 1,
          "previous_generation": 4})");
  listener.answers["air_ground_field_evidence_transitions"] = events(200, "a", 0);
  // The last entry is spoiled to show that the cap comes before the type check: indexes 72 to 199
  // are kept, then the string is dropped, which leaves 127 starting at a72. Filtering first would
  // leave 128 starting at a71.
  listener.answers["air_ground_field_evidence_transitions"][199] = "not a mapping";
  listener.failing = {"slat_sensor_evidence_summary"};
  MsfsBeaconArtifactSources sources;
  sources.msfs_listener = listener.operations();
  Json result = msfs_beacon_diagnostic_artifacts(sources);
  EXPECT_EQ(result["fenix_sensor_coverage"], Json::parse(R"({"archived": true})"));
  EXPECT_EQ(result["fenix_sensor_transitions"], Json::parse(R"([{"live": 1}])"));
  EXPECT_EQ(result["profile_artifact_selection"]["previous_profile"], "fenix");
  EXPECT_EQ(result["profile_artifact_selection"]["generation_changed"], false);
  EXPECT_EQ(result["profile_artifact_selection"]["previous_generation"], 4);
  EXPECT_EQ(result["air_ground_field_transitions"].size(), 127u);
  EXPECT_EQ(result["air_ground_field_transitions"][0]["id"], "a72");
  EXPECT_EQ(result["slat_sensor_evidence"], Json::object());

  // An X-Plane profile has no pair: nothing is put back.
  listener.answers["previous_profile_coverage_artifacts"] =
      Json::parse(R"({"profile": "zibo", "coverage": {"archived": true}, "generation_changed": true})");
  // The archived zibo coverage is ignored and its key keeps the empty fallback, yet the selection
  // still reports the generation change, here a real boolean.
  result = msfs_beacon_diagnostic_artifacts(sources);
  EXPECT_EQ(result["zibo_sensor_coverage"], Json::object());
  EXPECT_EQ(result["profile_artifact_selection"]["generation_changed"], true);
}

}  // namespace
}  // namespace flyvane_v2::launcher
