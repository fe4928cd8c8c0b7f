/*
 * Checks a bounded store of trust decisions that lives in memory and can be mirrored to a JSON
 * file. Opening a store loads and cleans the file; recording drops repeats, prunes by age and
 * count, and rewrites the file. The tests look at both sides, the summary from memory and the
 * bytes on disk, because the two may differ on purpose. A fixture supplies a temporary path and a
 * clock that tests can move, and opening the store again on the same path acts as a restart.
 */
#include "flyvane_v2/core/runway/runway_geometry_trust_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "flyvane_v2/base/pyjson.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr double kStoreNow = 1798545600.0;  // 2026-12-29T12:00:00Z

// The number goes into the request id alone, so two decisions with the same number and reason are
// the same to the store. The default time is one hour before the fixture clock, well inside the
// retention period.
RunwayGeometryTrustDecision trust_decision(int n, const std::string& observed = "2026-12-29T11:00:00+00:00") {
  RunwayGeometryTrustDecision d;
  d.observed_at_utc = observed;
  d.simulator = "xplane";
  d.source_kind = "xplane_effective_aptdat_scenery";
  d.airport_icao = "LSZH";
  d.runway_ident = "16";
  d.reciprocal_runway_ident = "34";
  d.source_quality = "scenery_aptdat_explicit_endpoints";
  d.decision = "authority_candidate";
  d.decision_reason = "scenery_geometry_complete";
  d.source_request_uuid = "req-" + std::to_string(n);
  d.session_id = "sess-1";
  return d;
}

struct TrustStoreFixture : ::testing::Test {
  TempDir dir{"trust_store"};
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path file = dir / "cfg" / std::string(TRUST_STORE_FILE_NAME);
  double now = kStoreNow;
  // Reads now at each call, so a test that changes now moves the time of stores that are already
  // open.
  iso_time::WallClock clock = [this] { return iso_time::from_unix_seconds(now); };
  RunwayGeometryTrustStore open() { return RunwayGeometryTrustStore(file, clock); }
  Json stored() { return test::parse_json(read_file(file)); }
};

TEST_F(TrustStoreFixture, RecordsOnceAndWritesCanonicalText) {
  auto store = open();
  auto d = trust_decision(1);
  d.session_id = "pilot@example.com session";
  EXPECT_TRUE(store.record(d));
  const std::string first_bytes = read_file(file);
  EXPECT_FALSE(store.record(d));
  // The observed time and the passed checks are not part of a decision's identity, so this counts
  // as a repeat; the changed reason further down makes a new one.
  auto same_identity = d;
  same_identity.observed_at_utc = "2026-12-29T11:30:00+00:00";
  same_identity.checks_passed = {"dimensions"};
  EXPECT_FALSE(store.record(same_identity));
  EXPECT_EQ(store.duplicate_suppressed_count(), 2);
  // A suppressed repeat must not alter the file, not even its updated_at_utc.
  EXPECT_EQ(read_file(file), first_bytes);
  auto other_reason = d;
  other_reason.decision_reason = "other";
  EXPECT_TRUE(store.record(other_reason));

  const std::string bytes = read_file(file);
  // Checks for compact JSON: no blank after a comma or a colon, and no newline at the end. The
  // keys are sorted, so airport_icao opens a decision and updated_at_utc closes the document.
  EXPECT_EQ(bytes.find(", \""), std::string::npos);
  EXPECT_EQ(bytes.find("\": "), std::string::npos);
  EXPECT_EQ(bytes.back(), '}');
  EXPECT_EQ(bytes.find("pilot@example.com"), std::string::npos);
  EXPECT_EQ(bytes.find(dir.path().string()), std::string::npos);
  EXPECT_TRUE(bytes.starts_with(R"({"decisions":[{"airport_icao":"LSZH",)"));
  EXPECT_TRUE(bytes.ends_with(R"("retention":{"cleanup_trigger":"store_start_and_decision_record","max_decisions":128,)"
                              R"("max_storage_bytes":262144,"retention_seconds":604800},)"
                              R"("schema":"flyvane_v2.runway_geometry_trust_store.v1","updated_at_utc":"2026-12-29T12:00:00+00:00"})"));
  const Json summary = store.summary();
  EXPECT_EQ(summary["decision_count"], 2);
  EXPECT_EQ(summary["authority"], "structural_candidate_only_centerline_disabled");
  EXPECT_EQ(summary["local_persistence"]["enabled"], true);
  EXPECT_EQ(summary["decisions"][0]["session_id"], "[EMAIL] session");

  // A restart reads the file back.
  auto again = open();
  EXPECT_EQ(again.summary()["decision_count"], 2);
  EXPECT_EQ(again.persistence_failure_count(), 0);
}

TEST_F(TrustStoreFixture, BoundsAndSevenDayRetention) {
  auto store = open();
  // One more than the limit of 128, so the oldest, req-0, drops out and req-1 becomes the first.
  for (int i = 0; i < 129; ++i) ASSERT_TRUE(store.record(trust_decision(i)));
  Json file_doc = stored();
  EXPECT_EQ(file_doc["decisions"].size(), 128u);
  EXPECT_EQ(file_doc["decisions"][0]["source_request_uuid"], "req-1");
  EXPECT_EQ(store.summary()["decision_count"], 128);

  // Exactly 604800 s old stays; one second more is pruned at once.
  auto fresh = RunwayGeometryTrustStore(std::nullopt, clock);
  EXPECT_TRUE(fresh.record(trust_decision(1, "2026-12-22T12:00:00+00:00")));
  EXPECT_TRUE(fresh.record(trust_decision(2, "2026-12-22T11:59:59+00:00")));
  // A time that cannot be read is pruned as well. The three calls return true because the
  // decisions are new, even though two of them do not stay.
  EXPECT_TRUE(fresh.record(trust_decision(3, "whenever")));
  const Json summary = fresh.summary();
  EXPECT_EQ(summary["decision_count"], 1);
  EXPECT_EQ(summary["local_persistence"]["enabled"], false);
  // The remaining decision is now 604801 s old. Asking for the summary is enough to prune it; no
  // new record is needed.
  now += 1.0;
  EXPECT_EQ(fresh.summary()["decision_count"], 0);
}

TEST_F(TrustStoreFixture, LoaderRefusesWhatIsNotItsFile) {
  const auto failures_after_open = [&] { return open().persistence_failure_count(); };
  // Empty, at the limit, one byte over, a link, a folder, broken JSON, another schema.
  write_file(file, "");
  // An empty file is not counted as a failure, and opening leaves it as it is.
  EXPECT_EQ(failures_after_open(), 0);
  EXPECT_EQ(read_file(file), "");

  Json doc = Json::object();
  doc["schema"] = TRUST_STORE_SCHEMA;
  doc["decisions"] = Json::array({trust_decision(1).to_dict()});
  std::string text = pyjson::dumps_compact(doc);
  text.insert(text.size() - 1, R"(,"pad":0)");
  // Fills up with blanks before the closing brace, where JSON allows them, so the document stays
  // valid at exactly the size limit.
  text.insert(text.size() - 1, std::string(MAX_TRUST_STORAGE_BYTES - text.size(), ' '));
  ASSERT_EQ(text.size(), MAX_TRUST_STORAGE_BYTES);
  write_file(file, text);
  EXPECT_EQ(open().summary()["decision_count"], 1);
  EXPECT_LT(read_file(file).size(), text.size());  // rewritten in its normal form

  write_file(file, text + " ");
  EXPECT_EQ(open().summary()["decision_count"], 0);
  // A refused file is left untouched, so its extra byte is still there.
  EXPECT_EQ(read_file(file).size(), MAX_TRUST_STORAGE_BYTES + 1);

  write_file(dir / "real.json", pyjson::dumps_compact(doc));
  fs::remove(file);
  // The link points to a document with one valid decision, so a count of 0 shows that it was not
  // followed.
  fs::create_symlink(dir / "real.json", file);
  EXPECT_EQ(open().summary()["decision_count"], 0);
  fs::remove(file);
  fs::create_directories(file);
  EXPECT_EQ(open().summary()["decision_count"], 0);
  fs::remove(file);

  write_file(file, "{\"schema\":");
  auto broken = open();
  EXPECT_EQ(broken.persistence_failure_count(), 1);
  // Opening counts the failure but keeps the broken text; the next successful record replaces it.
  EXPECT_EQ(read_file(file), "{\"schema\":");
  EXPECT_TRUE(broken.record(trust_decision(2)));
  EXPECT_EQ(stored()["decisions"].size(), 1u);

  write_file(file, R"({"schema":"other","decisions":[]})");
  // Another schema is simply not this store's file, whereas the right schema with a wrong
  // decisions type counts as a failure.
  EXPECT_EQ(failures_after_open(), 0);
  write_file(file, R"({"schema":"flyvane_v2.runway_geometry_trust_store.v1","decisions":5})");
  EXPECT_EQ(failures_after_open(), 1);
}

TEST_F(TrustStoreFixture, LoadKeepsTheLastDecisionsOnce) {
  Json doc = Json::object();
  doc["schema"] = TRUST_STORE_SCHEMA;
  Json items = Json::array();
  // With the three items added below there are 203. The last 128 start at index 75, and the cut
  // comes before the filtering, so req-75 to req-199 remain, 125 in all, and older items do not
  // fill the gaps.
  for (int i = 0; i < 200; ++i) items.push_back(trust_decision(i).to_dict());
  items.push_back(trust_decision(199).to_dict());      // duplicate of the last
  items.push_back(test::parse_json(R"({"schema":"x"})"));  // another schema: skipped
  items.push_back(Json(3));
  doc["decisions"] = items;
  write_file(file, pyjson::dumps_compact(doc));
  auto store = open();
  const Json summary = store.summary();
  EXPECT_EQ(summary["decision_count"], 125);  // the last 128 items, of which three are no new decision
  EXPECT_EQ(summary["decisions"][0]["source_request_uuid"], "req-75");
  EXPECT_EQ(stored()["decisions"].size(), 125u);
}

TEST_F(TrustStoreFixture, FileShrinksToTheByteCapWhileMemoryKeepsAll) {
  auto store = open();
  for (int i = 0; i < 128; ++i) {
    auto d = trust_decision(i);
    d.msfs_runway_end_mapping_evidence = Json::object();
    // Twelve values of 230 characters make 2760 per decision, or 353280 for 128 of them, well over
    // the cap of 262144 bytes.
    for (int k = 0; k < 12; ++k) (*d.msfs_runway_end_mapping_evidence)["k" + std::to_string(k)] = std::string(230, 'e');
    ASSERT_TRUE(store.record(d));
  }
  const std::string bytes = read_file(file);
  EXPECT_LE(bytes.size(), MAX_TRUST_STORAGE_BYTES);
  const Json doc = stored();
  EXPECT_LT(doc["decisions"].size(), 128u);
  // The oldest decisions are left out of the file first, so the newest survives a restart.
  EXPECT_EQ(doc["decisions"].back()["source_request_uuid"], "req-127");
  EXPECT_EQ(store.summary()["decision_count"], 128);
  EXPECT_EQ(store.persistence_failure_count(), 0);
}

TEST_F(TrustStoreFixture, BatchRecordWritesTheSameFile) {
  std::vector<RunwayGeometryTrustDecision> batch;
  // Gives 0, 1, 2, 3 and 0 again: four new decisions and one repeat. The outdated one added next
  // still counts as recorded, which makes the 5 expected below.
  for (int i = 0; i < 5; ++i) batch.push_back(trust_decision(i % 4));
  batch.push_back(trust_decision(9, "2026-12-01T00:00:00+00:00"));  // pruned at once
  {
    auto one_by_one = open();
    for (const auto& d : batch) (void)one_by_one.record(d);
  }
  const std::string expected = read_file(file);
  fs::remove(file);
  auto batched = open();
  EXPECT_EQ(batched.record_all(batch), 5u);
  EXPECT_EQ(batched.duplicate_suppressed_count(), 1);
  EXPECT_EQ(read_file(file), expected);
}

TEST_F(TrustStoreFixture, WriteFailuresAreCountedAndKeepMemory) {
  // A regular file stands where the store needs a folder, so its writes must fail.
  write_file(dir / "blocker", "x");
  RunwayGeometryTrustStore store(dir / "blocker" / "store.json", clock);
  EXPECT_TRUE(store.record(trust_decision(1)));
  EXPECT_EQ(store.persistence_failure_count(), 1);
  const Json summary = store.summary();
  EXPECT_EQ(summary["decision_count"], 1);
  EXPECT_EQ(summary["local_persistence"]["failure_count"], 1);
  Json copy = summary["decisions"][0];
  copy["simulator"] = "changed";
  // The summary hands out a copy, so editing it cannot reach the stored decisions.
  EXPECT_EQ(store.summary()["decisions"][0]["simulator"], "xplane");
}

}  // namespace
}  // namespace flyvane_v2::core
