// The packaged forensic delivery probe as the built client runs it, and the final replay's
// datagrams and schedule in process.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"
#include "flyvane_v2/tools/forensic_delivery_probe.hpp"
#include "flyvane_v2/tools/forensic_final_replay.hpp"
#include "flyvane_v2/tools/packaged_probe_support.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::tools {
namespace {

namespace replay = forensic_final_replay;

// The whole probe from the built client: one run of some seconds (the Fenix back-off wait
// and 2403 replayed datagrams), then a second on the same folder.
TEST(ForensicDeliveryProbe, BuiltClientPrintsItsLineWritesItsFilesAndRefusesAnExistingFolder) {
  test::TempDir scratch;
  // The parent "nested" does not exist yet either, so the probe has to make the whole path itself.
  const std::filesystem::path out = scratch / "nested" / "probe";
  // Points the client's configuration into the scratch folder, where the check after the run can
  // tell that none was made.
  const std::map<std::string, std::string> env{{"FLYVANE_V2_CONFIG_DIR", (scratch / "config").string()}};
  // Runs before the other packaged checks and before any configuration exists.
  const test::ChildResult first = test::run_child(
      FLYVANE_APP_BINARY,
      {"--probe-runtime-performance", "d", "--probe-msfs-acquisition", "p.json", "--probe-forensic-delivery", out.string()},
      scratch.path(), env);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_FALSE(std::filesystem::exists(scratch / "config"));
  const std::string prefix = "packaged_forensic_delivery=";
  // rfind with position 0 matches at the very start only, so anything printed ahead of the prefix
  // fails here. A match also means the output is not empty, which back() below needs.
  ASSERT_EQ(first.out.rfind(prefix, 0), 0u) << first.out;
  ASSERT_EQ(first.out.back(), '\n');
  // Takes what lies between the prefix and the closing newline; a second printed line would end up
  // inside this text and break the parse.
  const Json line = test::parse_json(first.out.substr(prefix.size(), first.out.size() - prefix.size() - 1));

  const std::string file_text = test::read_file(out / "forensic_delivery.json");
  EXPECT_NE(file_text.back(), '\n');
  // Position 0 is the opening brace, so a match at 1 means the newline right after it, with
  // "schema" as the first key.
  EXPECT_EQ(file_text.find("\n  \"schema\": "), 1u);  // indented by two spaces
  const Json record = test::parse_json(file_text);
  EXPECT_EQ(test::keys_of(record), (std::vector<std::string>{"schema", "passed", "scope", "fma_raw", "source_age_sec",
                                                    "field_context_contract", "ias_validity_statuses",
                                                    "sqlite_reopen_pending", "exact_receipt_recovery",
                                                    "terminal_alternatives", "source_sha", "final_replay",
                                                    "fenix_frame_retry", "wire"}));
  // The wire log goes into the file only. It is erased from a copy, because the checks below still
  // read it from `record`.
  Json without_wire = record;
  without_wire.erase("wire");
  EXPECT_EQ(line, without_wire);
  // The one-line form: ", " and ": " separators, record order.
  EXPECT_EQ(first.out.substr(prefix.size(), first.out.size() - prefix.size() - 1), pyjson::dumps(without_wire));

  EXPECT_EQ(record["fma_raw"], Json::array({1, 2, 3}));
  EXPECT_EQ(record["ias_validity_statuses"], Json::array({"available", "invalid", "available"}));
  EXPECT_EQ(record["sqlite_reopen_pending"], 3);
  // Three points, their batches as flight evidence after the reopen, three finishes and their
  // terminal batches: no body names the key.
  std::size_t points = 0, finishes = 0, evidence = 0;
  // Each ends_with adds 0 or 1, so a request to another endpoint would be counted in none of the
  // three sums.
  for (const Json& wire : record["wire"]) {
    const std::string endpoint = wire["endpoint"].get<std::string>();
    points += endpoint.ends_with("/telemetry-point");
    finishes += endpoint.ends_with("/flight-finish");
    evidence += endpoint.ends_with("/flight-evidence");
    EXPECT_EQ(wire["body_json"].get<std::string>().find("api_key"), std::string::npos);
    // Searches the raw body text, so a string value holding a colon and a space would fail this as
    // well as loose separators.
    EXPECT_EQ(wire["body_json"].get<std::string>().find(": "), std::string::npos);  // compact
  }
  EXPECT_EQ(points, 3u);
  EXPECT_EQ(finishes, 3u);
  EXPECT_EQ(evidence, 6u);

  const Json& fenix = record["fenix_frame_retry"];
  EXPECT_EQ(test::keys_of(fenix), (std::vector<std::string>{"passed", "frame_binding_contract", "frame_request_id",
                                                   "legacy_withheld", "sqlite_reopened", "exact_receipt_recovery",
                                                   "consent_off", "batch_id", "batch", "retry_wire"}));
  ASSERT_EQ(fenix["retry_wire"].size(), 1u);  // sent exactly once, after the reopen
  // The resent payload has to be the stored batch itself, under the batch's own id as idempotency
  // key, so that a repeat can be recognised as the same delivery.
  EXPECT_EQ(fenix["retry_wire"][0]["payload"], fenix["batch"]);
  EXPECT_EQ(fenix["retry_wire"][0]["idempotency_key"], fenix["batch_id"]);

  // The final replay's record, kept unchanged, and its own file.
  const Json& final_replay = record["final_replay"];
  EXPECT_EQ(test::keys_of(final_replay),
            (std::vector<std::string>{"scope", "passed", "phase_in_sample", "final_events", "final_max_gap_sec",
                                      "period_sec", "fma_raw_modes", "touchdown_preserved", "events", "batches",
                                      "charged_bytes", "pool_bytes", "dropped", "drop_reports", "source_sha"}));
  // The replay's record exists twice, embedded here and in its own file; both have to say the
  // same.
  EXPECT_EQ(final_replay, test::parse_json(test::read_file(out / "final-replay" / "final_replay.json")));
  EXPECT_EQ(final_replay["scope"], replay::SCOPE);
  EXPECT_GE(final_replay["final_events"].get<std::int64_t>(), 33);
  EXPECT_LE(final_replay["final_max_gap_sec"].get<double>(), 3.0);
  EXPECT_EQ(final_replay["period_sec"], 2);
  EXPECT_EQ(final_replay["fma_raw_modes"], Json::array({1, 2, 3, 4, 5, 6, 7}));
  // The replay has to produce more than it may keep: with nothing dropped, the byte limit below
  // and the kept touchdown would show little. The limit is 2 MiB, 2 * 1024 * 1024 bytes.
  EXPECT_GT(final_replay["dropped"].get<std::int64_t>(), 0);
  EXPECT_LE(final_replay["charged_bytes"].get<std::int64_t>(), 2097152);
  EXPECT_GE(final_replay["events"].get<std::int64_t>(), final_replay["final_events"].get<std::int64_t>());
  EXPECT_EQ(test::keys_of(final_replay["pool_bytes"]), (std::vector<std::string>{"ordinary", "fma", "final"}));
  for (const char* folder : {"owned-config", "final-replay/config", "fenix-replay"}) {
    EXPECT_TRUE(std::filesystem::is_directory(out / folder)) << folder;
  }

  // Same output folder, this time with the one option alone. The refusal has to leave standard
  // output empty and, as the last check shows, the first run's file unchanged.
  const test::ChildResult second =
      test::run_child(FLYVANE_APP_BINARY, {"--probe-forensic-delivery", out.string()}, scratch.path(), env);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err.rfind("FileExistsError: ", 0), 0u) << second.err;
  EXPECT_EQ(test::read_file(out / "forensic_delivery.json"), file_text);
}

TEST(ForensicFinalReplay, AnExistingOutputFolderFailsBeforeAnythingIsMade) {
  test::TempDir scratch;
  // The scratch folder itself serves as the existing output. Further down a plain file takes that
  // place and has to be refused with the same error.
  EXPECT_THROW((void)replay::run(scratch.path()), FileExistsError);
  EXPECT_FALSE(std::filesystem::exists(scratch / "config"));
  test::write_file(scratch / "file", "x");
  EXPECT_THROW((void)replay::run(scratch / "file"), FileExistsError);
}

// Copies the bytes out instead of casting the pointer, because the values start at odd offsets
// such as 25. The caller keeps offset + 4 within `bytes`; nothing here checks it.
float float_at(const std::string& bytes, std::size_t offset) {
  float value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

std::int32_t index_at(const std::string& bytes, std::size_t offset) {
  std::int32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

TEST(ForensicFinalReplay, DatagramsCarryTheTableInIndexOrderAndOmitOnlyWhatIsNamed) {
  replay::RrefReplay rref;
  // Stops the test on another table size, since every offset and length below counts on 20
  // entries.
  ASSERT_EQ(rref.values().size(), 20u);
  EXPECT_EQ(rref.listener().subscription_generation(), 1);
  const std::string full = rref.datagram(2401, 50, -300, false, 7);
  // A 5-byte header and 20 records of 8 bytes, a 4-byte index and then a 4-byte float: 5 + 20 * 8
  // = 165.
  ASSERT_EQ(full.size(), 165u);
  EXPECT_EQ(full.substr(0, 5), "RREF,");
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(index_at(full, 5 + 8 * i), static_cast<std::int32_t>(i + 1));
  // Record i starts at 5 + 8 * i and its value 4 bytes later, so the third record, index 3, has
  // its value at 25. These whole numbers are exact as floats, so plain equality holds.
  EXPECT_EQ(float_at(full, 5 + 8 * 2 + 4), 2401.0f);  // running time
  EXPECT_EQ(float_at(full, 5 + 8 * 3 + 4), 0.0f);     // airborne
  EXPECT_EQ(float_at(full, 5 + 8 * 4 + 4), 50.0f);    // radio height
  EXPECT_EQ(float_at(full, 5 + 8 * 5 + 4), -300.0f);  // vertical speed
  EXPECT_EQ(float_at(full, 5 + 8 * 8 + 4), 7.0f);     // PFD lateral mode

  const std::string omitted = rref.datagram(2401, 50, -300, false, 7, {"sim/flightmodel/position/vh_ind_fpm"});
  // One record less: 165 - 8 = 157. The omitted dataref has index 6, and the others keep their
  // numbers instead of closing the gap.
  ASSERT_EQ(omitted.size(), 157u);
  std::vector<std::int32_t> indices;
  // Steps from record to record; 157 - 5 is 19 * 8, so the last read still lies inside the
  // datagram.
  for (std::size_t at = 5; at < omitted.size(); at += 8) indices.push_back(index_at(omitted, at));
  std::vector<std::int32_t> expected;
  for (std::int32_t i = 1; i <= 20; ++i) {
    if (i != 6) expected.push_back(i);
  }
  EXPECT_EQ(indices, expected);

  // Decoded by the listener's own decoder, stamped with the replay's logical time.
  const core::TelemetrySample sample = rref.sample(2401, 50, -300, false, 7);
  EXPECT_EQ(sample.logical_ts, 2401.0);
  EXPECT_EQ(sample.radio_alt_ft, 50.0);
  EXPECT_EQ(sample.on_ground, false);
}

TEST(ForensicFinalReplay, ScheduleBoundaries) {
  struct Row {
    std::int64_t t;
    double ra;
    double vs;
    bool ground;
    int mode;
  };
  // Rows sit on both sides of a change: 1799 and 1800 differ in mode alone. From 2333 to 2334 the
  // height falls 15 ft, which is 900 ft/min over one second. Height and vertical speed do not
  // always agree like this: from 2340 to 2360 the height drops 300 ft with the speed at +100, so
  // neither can be derived from the other.
  const Row rows[] = {
      {1200, 0, 0, true, 1},       {1201, 15, 900, false, 2},  {1799, 2500, -700, false, 2},
      {1800, 2500, -700, false, 3}, {2076, 980, -700, false, 4}, {2101, 525, 1500, false, 5},
      {2333, 1005, -900, false, 6}, {2334, 990, -900, false, 6}, {2340, 900, 100, false, 6},
      {2360, 600, 100, false, 6},  {2400, 0, -900, false, 6},  {2401, 50, -300, false, 7},
      {2402, 25, -200, false, 7},  {2403, 0, -200, true, 7},
  };
  for (const Row& row : rows) {
    // A failed check does not end the loop, so each one prints its second to tell which row it
    // was.
    const replay::ScheduledSample s = replay::scheduled(row.t);
    EXPECT_EQ(s.ra, row.ra) << row.t;
    EXPECT_EQ(s.vs, row.vs) << row.t;
    EXPECT_EQ(s.ground, row.ground) << row.t;
    EXPECT_EQ(s.mode, row.mode) << row.t;
  }
}

}  // namespace
}  // namespace flyvane_v2::tools
