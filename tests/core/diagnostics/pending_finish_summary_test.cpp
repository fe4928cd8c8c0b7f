/*
 * Exercises the short summary of pending flight finishes, from a file on disk down to a single
 * item. load_pending_finish_items reads the file into items, build_pending_finish_summary counts
 * the records and shows the first few, and summarize_pending_finish_item picks and redacts the
 * fields of one record. The tests compare compact JSON text, so the order of members is checked as
 * well as their values.
 */
#include "flyvane_v2/core/diagnostics/pending_finish_summary.hpp"

#include <gtest/gtest.h>

#include <string>

#include "flyvane_v2/base/json.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core::diagnostics {
namespace {

using test::compact_text;
using test::parse_json;
using test::TempDir;

std::string summary_of(std::string_view payloads) { return compact_text(build_pending_finish_summary(parse_json(payloads))); }

TEST(PendingFinishSummary, ItemExtractionAndCounts) {
  struct Row {
    const char* name;
    const char* payloads;
    const char* expected;
  };
  // Input of a wrong type gives the empty summary and not an error. The count covers records
  // alone, so 1 and "t" in the mixed array are skipped. When a nested payload is taken as the
  // item, the wrapper around it is lost, so the status 500 does not appear. An empty record still
  // counts as one.
  const Row rows[] = {
      {"null", "null", R"({"exists":false,"count":0,"items":[],"truncated":false})"},
      {"text", R"("x")", R"({"exists":false,"count":0,"items":[],"truncated":false})"},
      {"number", "3", R"({"exists":false,"count":0,"items":[],"truncated":false})"},
      {"mixed array counts records only", R"([{"event_id":"a"},1,"t",{"event_id":"b"}])",
       R"({"exists":true,"count":2,"items":[{"event_id":"a","payload_keys":["event_id"]},)"
       R"({"event_id":"b","payload_keys":["event_id"]}],"truncated":false})"},
      {"file record: its saved_at is not the items' time",
       R"({"saved_at":"2026-01-01T00:00:00Z","items":[{"flight_id":1},{"flight_id":2}]})",
       R"({"exists":true,"count":2,"items":[{"flight_id":1,"payload_keys":["flight_id"]},)"
       R"({"flight_id":2,"payload_keys":["flight_id"]}],"truncated":false})"},
      {"items null, payload record: the nested record alone",
       R"({"items":null,"payload":{"event_id":"e"},"transport_response":{"status":500}})",
       R"({"exists":true,"count":1,"items":[{"event_id":"e","payload_keys":["event_id"]}],"truncated":false})"},
      {"bare payload is its own item", R"({"event_id":"e","metadata":{"phase":"landed"}})",
       R"({"exists":true,"count":1,"items":[{"event_id":"e","payload_keys":["event_id","metadata"]}],)"
       R"("truncated":false})"},
      {"empty record", "[{}]", R"({"exists":true,"count":1,"items":[{"payload_keys":[]}],"truncated":false})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(summary_of(row.payloads), row.expected);
  }
}

// Exactly five items is not truncation. With a sixth, count still reports all 6 while items stops
// at 5, so the two numbers differ on purpose.
TEST(PendingFinishSummary, FiveItemsAreShownAndMoreAreTruncated) {
  Json five = Json::array();
  for (int i = 0; i < 5; ++i) five.push_back(parse_json(R"({"event_id":"e"})"));
  Json summary = build_pending_finish_summary(five);
  EXPECT_EQ(summary["truncated"], false);
  five.push_back(parse_json(R"({"event_id":"e6"})"));
  summary = build_pending_finish_summary(five);
  EXPECT_EQ(summary["count"], 6);
  EXPECT_EQ(summary["items"].size(), 5u);
  EXPECT_EQ(summary["truncated"], true);
}

TEST(PendingFinishSummary, ItemFieldsFallBackThroughTheViews) {
  // Each field has a rival or an unusable value somewhere. The wrapper's status 0 gives way to the
  // 200 of transport_response, and the empty event_id is left out. The wrapper's saved_at wins
  // over the payload's own created_at, and the flight fields come from the payload.
  const Json wrapper = parse_json(R"({
    "status": 0, "event_id": "", "saved_at": "2026-12-30T01:00:00Z", "token": "s3",
    "transport_response": {"status": 200, "endpoint": "/api/flights/finish"},
    "payload": {"flight_id": "F1", "session_id": "S1", "departure_icao": "EDDF", "arrival_icao": "LOWW",
                "aircraft": {"type": "A20N", "api_key": "k"}, "metadata": {"phase": "arrived"},
                "created_at": "2026-12-30T00:00:00Z", "score": 99}})");
  // The payload_keys list is sorted and names token, but its value "s3" must not appear. The
  // aircraft record is copied with its api_key masked, and score is not carried over.
  EXPECT_EQ(compact_text(summarize_pending_finish_item(wrapper)),
            R"({"session_id":"S1","flight_id":"F1","created_at":"2026-12-30T01:00:00Z",)"
            R"("endpoint":"/api/flights/finish","status":200,"phase":"arrived","departure_icao":"EDDF",)"
            R"("arrival_icao":"LOWW","aircraft":{"type":"A20N","api_key":"***REDACTED***"},)"
            R"("payload_keys":["event_id","payload","saved_at","status","token","transport_response"]})");
  // Personal paths inside copied texts are masked; the last source's false stays.
  EXPECT_EQ(compact_text(summarize_pending_finish_item(
                parse_json(R"({"aircraft":"/home/pilot/a.cfg","status":0,"transport_response":{"status":false}})"))),
            R"({"status":false,"aircraft":"[REDACTED_PATH]","payload_keys":["aircraft","status","transport_response"]})");
}

TEST(PendingFinishSummary, LoadingTheFile) {
  TempDir dir;
  const auto path = dir / "pending_flight_finish.json";
  // NaN is not standard JSON, yet the loader has to accept it and still return both items.
  test::write_file(path, R"({"saved_at":"x","items":[{"event_id":"a"},{"event_id":"b"}], "n": NaN})");
  EXPECT_EQ(load_pending_finish_items(path).size(), 2u);
  // The link points at the file that has just been loaded successfully, so the empty result comes
  // from the link and not from the content.
  std::filesystem::create_symlink(path, dir / "link.json");
  EXPECT_TRUE(load_pending_finish_items(dir / "link.json").empty());
  struct Row {
    const char* name;
    std::string content;
  };
  // A byte 0xff cannot occur in UTF-8, and the BOM row is valid JSON apart from its first three
  // bytes. Each of these makes the whole file count as empty.
  const Row unreadable[] = {
      {"empty", ""}, {"invalid UTF-8", "{\"event_id\": \"\xff\"}"}, {"BOM", "\xef\xbb\xbf{\"event_id\": \"a\"}"},
      {"syntax error", "{"}};
  for (const auto& row : unreadable) {
    SCOPED_TRACE(row.name);
    test::write_file(path, row.content);
    EXPECT_TRUE(load_pending_finish_items(path).empty());
  }
  // A missing file gives the same empty result as a damaged one, so callers cannot tell the two
  // apart from the return value.
  EXPECT_TRUE(load_pending_finish_items(dir / "missing.json").empty());
}

}  // namespace
}  // namespace flyvane_v2::core::diagnostics
