/*
 * Checks the path a facility-data episode takes from raw JSON to an acknowledged upload. Text
 * cleaning comes first, then the sanitiser that turns an episode into a size-limited bundle with a
 * stable id, then the uploader that queues episodes, writes each bundle to a directory, sends it
 * and deletes the file once acknowledged. The uploader tests share a fixture with a temporary
 * directory, a scripted transport and an injected clock and sleeper. Its uploaders start no worker
 * thread, so a test moves the queue itself, one process_one_for_test call at a time; only the
 * closing test leaves the worker setting at its default.
 */
#include "flyvane_v2/core/runway/facilitydata_auto_diagnostics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>

#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core::facilitydata_auto_diagnostics {
namespace {

namespace fs = std::filesystem;
using test::compact_text;
using test::parse_json;

// Uploader clock and file ages both count from this instant, and the bundle test expects it as
// literal text, so a new value must be changed there too.
constexpr double kNow = 1798545600.0;  // 2026-12-29T12:00:00Z

// The empty flight_id, the generation 0 and the null callback_count are deliberate inputs: the
// bundle test expects null, empty text and null for them. Session and request vary so that the
// queue tests can make duplicates and fill a session's quota.
Json episode(const std::string& session = "sess-1", const std::string& request = "req-1") {
  Json e = parse_json(R"({"flight_id":"","client_version":"2.1.0","source_commit":"abc","aircraft":"A320",)"
                      R"("connection_generation":0,"request_lifecycle":{"stage":"arrival_context","callback_count":null},)"
                      R"("source_snapshot":{"arrival_icao":"EDDF","source_status":"available"}})");
  e["session_id"] = session;
  e["request_uuid"] = request;
  return e;
}

// Sequence numbers run from 1 to count, so a test can read from them which events survived a cut.
Json events(int count) {
  Json list = Json::array();
  for (int i = 1; i <= count; ++i) {
    Json event = Json::object();
    event["callback_sequence"] = i;
    event["validation_result"] = "ok";
    list.push_back(event);
  }
  return list;
}

TEST(FacilityDataSafeText, CleansControlsPathsAndSecrets) {
  struct Case {
    Json in;
    std::size_t cap;
    const char* out;
  };
  // A path is replaced together with the comma or full stop that ends it, whereas a secret stops
  // before a comma or semicolon. The last row shows the order of work: "token x" first becomes
  // "[REDACTED]" and is then cut to five characters, so a small cap cannot bring back the original
  // text.
  const Case cases[] = {
      {Json("a\tb"), 96, "a b"},
      {Json(R"(see C:\Users\pilot\log.txt, then)"), 96, "see [REDACTED_PATH] then"},
      {Json("path /home/pilot/x.log."), 96, "path [REDACTED_PATH]"},
      {Json("token: abc,next"), 96, "[REDACTED],next"},
      {Json("Authorization: Bearer abc.def rest"), 96, "[REDACTED] rest"},
      {Json("api-key=123;x"), 96, "[REDACTED];x"},
      {Json("patrol ok"), 96, "patrol ok"},
      {Json(0), 96, ""},
      {Json(false), 96, ""},
      {Json(), 96, ""},
      {Json(true), 96, "True"},
      {Json("token x"), 5, "[REDA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(compact_text(c.in));
    EXPECT_EQ(safe_text(c.in, c.cap), c.out);
  }
}

TEST(FacilityDataSanitiser, BundleHasItsFieldsAndAStableId) {
  const Result<Json> first = sanitize_episode(episode(), iso_time::from_unix_seconds(kNow));
  // The same episode 1.5 seconds later must give the same id and differ in its generation time.
  // The queue relies on this, as the id names the pending file and a restarted uploader recognises
  // the episode again.
  const Result<Json> second = sanitize_episode(episode(), iso_time::from_unix_seconds(kNow + 1.5));
  ASSERT_TRUE(first.ok());
  const Json& bundle = first.value();
  EXPECT_EQ(bundle.size(), 22u);
  EXPECT_EQ(bundle["diagnostic_id"], second.value()["diagnostic_id"]);
  EXPECT_NE(bundle["generated_at_utc"], second.value()["generated_at_utc"]);
  EXPECT_EQ(bundle["generated_at_utc"], "2026-12-29T12:00:00Z");
  EXPECT_TRUE(bundle["flight_id"].is_null());
  // The number 0 becomes empty text here, just as safe_text(0) does in the table above.
  EXPECT_EQ(bundle["connection_generation"], "");
  EXPECT_TRUE(bundle["facility_query_id"].is_null());
  EXPECT_EQ(bundle["callback_events"], Json::array());
  EXPECT_EQ(bundle["events_dropped"], 0);
  // Comparing the text pins the order of the keys as well as their values, and shows that
  // lifecycle keys the episode lacks appear as null.
  EXPECT_EQ(compact_text(bundle["request_lifecycle"]),
            R"({"request_uuid":null,"stage":"arrival_context","terminal_outcome":null,"terminal_at_utc":null,"callback_count":null})");
  // The request id falls back to the source snapshot's.
  Json without = episode();
  without.erase("request_uuid");
  without["source_snapshot"]["request_uuid"] = "req-1";
  EXPECT_EQ(sanitize_episode(without).value()["diagnostic_id"], bundle["diagnostic_id"]);
}

TEST(FacilityDataSanitiser, FirstFailureIsPinnedUnlessRetained) {
  Json e = episode();
  e["facility_callback_diagnostics"] = Json::object();
  e["facility_callback_diagnostics"]["callback_events"] = events(10);
  e["facility_callback_diagnostics"]["callback_summaries_dropped"] = 3;
  // Event 1 is too old to be among the last events, so its summary takes the first of eight places
  // and events 4 to 10 fill the other seven. Events 2 and 3 are lost, which with the 3 already
  // dropped makes events_dropped 5. The exception_message must not reach the bundle.
  e["facility_callback_diagnostics"]["first_failure_callback"] =
      parse_json(R"({"callback_sequence":1,"failure_stage":"size","exception_message":"not carried"})");
  Json bundle = sanitize_episode(e).value();
  ASSERT_EQ(bundle["callback_events"].size(), 8u);
  EXPECT_EQ(compact_text(bundle["callback_events"][0]),
            R"({"callback_sequence":1,"validation_stage":"size","validation_result":"failed","hex_prefix":""})");
  EXPECT_EQ(bundle["callback_events"][1]["callback_sequence"], 4);
  EXPECT_EQ(bundle["events_dropped"], 5);
  // The last eight of ten events are 3 to 10, so failure 5 is already present and nothing is
  // pinned. Writing it as 5.0 checks that a floating-point sequence number still matches the
  // integer 5.
  e["facility_callback_diagnostics"]["first_failure_callback"]["callback_sequence"] = 5.0;
  bundle = sanitize_episode(e).value();
  EXPECT_EQ(bundle["callback_events"][0]["callback_sequence"], 3);
  // Refused episodes: not a mapping, a numeric event list, a NaN in a kept field.
  EXPECT_FALSE(sanitize_episode(Json::array()).ok());
  e["facility_callback_diagnostics"]["callback_events"] = 5;
  EXPECT_FALSE(sanitize_episode(e).ok());
  e["facility_callback_diagnostics"]["callback_events"] = events(1);
  e["facility_callback_diagnostics"]["callback_events"][0]["record_count"] = std::nan("");
  EXPECT_FALSE(sanitize_episode(e).ok());
}

TEST(FacilityDataSanitiser, EventAndBundleLimitsCutAndCount) {
  Json e = episode();
  Json list = events(1);
  list[0]["hex_prefix"] = std::string(200, 'A');
  list[0]["exception_type"] = std::string(96, 'x');
  // Nine values of 90 characters add 810 bytes to the 96 of exception_type, before key names are
  // counted. That pushes the event over its limit, and hex_prefix is the field given up to make it
  // fit.
  for (const char* key : {"payload_runtime_type", "facility_payload_type_name", "expected_payload_type", "safe_callsite_id",
                          "hex_capture_status", "hex_capture_reason", "inner_exception_type", "validation_stage",
                          "callback_message_id_enum_name"}) {
    list[0][key] = std::string(90, 'y');
  }
  e["facility_callback_diagnostics"] = Json::object();
  e["facility_callback_diagnostics"]["callback_events"] = list;
  const Json bundle = sanitize_episode(e).value();
  const Json& event = bundle["callback_events"][0];
  EXPECT_FALSE(event.contains("hex_prefix"));
  EXPECT_EQ(event["bytes_truncated"], true);
  EXPECT_LE(compact_text(event).size(), MAX_EVENT_BYTES);
  EXPECT_GE(bundle["bytes_truncated"].get<std::int64_t>(), 64);

  // A lifecycle text of twenty thousand characters keeps the pinned summary and the last event.
  Json big = episode();
  big["request_lifecycle"]["terminal_outcome"] = std::string(20000, 'o');
  big["facility_callback_diagnostics"] = Json::object();
  big["facility_callback_diagnostics"]["callback_events"] = events(5);
  // Sequence 99 is not among events 1 to 5, so the summary is pinned as a sixth entry. The
  // oversized lifecycle text then leaves room for two entries, and events 1 to 4 count as dropped.
  big["facility_callback_diagnostics"]["first_failure_callback"] = parse_json(R"({"callback_sequence":99})");
  const Json reduced = sanitize_episode(big).value();
  ASSERT_EQ(reduced["callback_events"].size(), 2u);
  EXPECT_EQ(reduced["callback_events"][0]["validation_result"], "failed");
  EXPECT_EQ(reduced["callback_events"][1]["callback_sequence"], 5);
  EXPECT_EQ(reduced["events_dropped"], 4);
  EXPECT_GT(reduced["bytes_truncated"].get<std::int64_t>(), 0);
}

// Answers as scripted, the last one repeating; counts the sends.
class RecordingTransport final : public DiagnosticTransport {
 public:
  explicit RecordingTransport(std::function<Json(const Json&)> answer) : answer_(std::move(answer)) {}
  Result<Json> send(std::string_view, const Json& body) override {
    // Sends can come from a worker thread while the test reads the count. The lock is held while
    // answer_ runs, so a scripted answer must not call sends(): the mutex is not recursive and
    // would deadlock.
    const std::lock_guard lock(mutex_);
    ++sends_;
    return answer_(body);
  }
  int sends() const {
    const std::lock_guard lock(mutex_);
    return sends_;
  }

 private:
  mutable std::mutex mutex_;
  std::function<Json(const Json&)> answer_;
  int sends_ = 0;
};

struct AutoFixture : ::testing::Test {
  // Must stay declared before queue, whose initialiser uses it.
  test::TempDir dir{"facility_auto"};
  fs::path queue = dir / "msfs_facilitydata_auto_queue";
  std::vector<double> pauses;
  // Acknowledges properly: accepted is a real true and the diagnostic_id of the sent body is
  // echoed.
  std::shared_ptr<RecordingTransport> acknowledging = std::make_shared<RecordingTransport>([](const Json& body) {
    Json answer = Json::object();
    answer["accepted"] = true;
    answer["diagnostic_id"] = body["diagnostic_id"];
    return answer;
  });
  // The sleeper records the requested pause instead of waiting, which keeps retry tests fast and
  // lets them check the delays. It captures the fixture, so the uploader must not outlive it.
  std::unique_ptr<FacilityDataAutoDiagnostics> make(std::shared_ptr<DiagnosticTransport> transport, bool enabled = true) {
    AutoOptions options;
    options.transport = std::move(transport);
    options.local_dir = queue;
    options.start_worker = false;
    options.automatic_upload_enabled = enabled;
    options.utc_now = [] { return iso_time::from_unix_seconds(kNow); };
    options.sleeper = [this](double seconds) { pauses.push_back(seconds); };
    return std::make_unique<FacilityDataAutoDiagnostics>(std::move(options));
  }
  // An instant this many seconds before the injected clock's now.
  static iso_time::SystemTime at_seconds_before(double seconds) { return iso_time::from_unix_seconds(kNow - seconds); }
  // Call this only once the queue directory exists, because directory_iterator throws on a missing
  // path. Files with another extension are not counted.
  std::size_t pending_files() {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(queue)) n += entry.path().extension() == ".json" ? 1 : 0;
    return n;
  }
};

TEST_F(AutoFixture, SwitchedOffItDoesNothing) {
  auto uploader = make(acknowledging, false);
  EXPECT_FALSE(uploader->submit(episode()));
  const Json stats = uploader->stats();
  // A submission refused by the switch raises none of the refusal counters.
  EXPECT_EQ(compact_text(stats), R"({"queue_full":0,"session_cap":0,"duplicate":0,"invalid_episode":0,)"
                                 R"("local_persist_failed":0,"automatic_upload_enabled":false,"queued":0,"queue_limit":8})");
  EXPECT_FALSE(fs::exists(queue));
}

TEST_F(AutoFixture, SubmissionRefusesDuplicatesCapsAndFullQueues) {
  auto uploader = make(acknowledging);
  EXPECT_TRUE(uploader->submit(episode("s1", "r0")));
  EXPECT_FALSE(uploader->submit(episode("s1", "r0")));
  // With r0 these fill the queue to eight and also use up the session's quota of eight.
  for (int i = 1; i < 8; ++i) EXPECT_TRUE(uploader->submit(episode("s1", "r" + std::to_string(i))));
  EXPECT_FALSE(uploader->submit(episode("s2", "r9")));  // the queue holds eight
  EXPECT_EQ(uploader->stats()["queue_full"], 1);
  EXPECT_TRUE(uploader->process_one_for_test());
  // Processing one episode freed a place in the queue but gave nothing back to the session, so
  // this refusal comes from the session cap and not from a full queue.
  EXPECT_FALSE(uploader->submit(episode("s1", "r8")));  // the ninth of its session
  EXPECT_TRUE(uploader->submit(episode("s2", "r9")));    // not marked as seen before
  // The queue is full again at this point, yet the missing session id is what gets counted.
  EXPECT_FALSE(uploader->submit(episode("", "r10")));
  const Json stats = uploader->stats();
  EXPECT_EQ(stats["duplicate"], 1);
  EXPECT_EQ(stats["session_cap"], 1);
  EXPECT_EQ(stats["invalid_episode"], 1);
  // Eight episodes are still queued without a file, so submit alone writes nothing; the file
  // appears during processing.
  EXPECT_EQ(pending_files(), 0u);  // the acknowledged bundle's file is gone
}

TEST_F(AutoFixture, UnacknowledgedBundleStaysOnDiskAfterThreeAttempts) {
  // The answer looks positive but has the number 1 instead of true and no diagnostic_id, so it
  // must not count as an acknowledgement.
  const auto sloppy = std::make_shared<RecordingTransport>([](const Json&) { return parse_json(R"({"accepted":1})"); });
  auto uploader = make(sloppy);
  ASSERT_TRUE(uploader->submit(episode()));
  EXPECT_TRUE(uploader->process_one_for_test());
  EXPECT_EQ(sloppy->sends(), 3);
  // Pauses fall only between attempts: three sends, two waits, and none after the last failure.
  EXPECT_EQ(pauses, (std::vector<double>{0.5, 2.0}));
  EXPECT_EQ(pending_files(), 1u);
  // Written "now" by the injected clock, so the retention cutoff keeps it on any real date.
  for (const auto& entry : fs::directory_iterator(queue)) test::set_modified(entry.path(), at_seconds_before(0));
  // The next start loads it, knows it, and sends it again.
  auto restarted = make(acknowledging);
  EXPECT_EQ(restarted->stats()["queued"], 1);
  EXPECT_FALSE(restarted->submit(episode()));
  EXPECT_TRUE(restarted->process_one_for_test());
  EXPECT_EQ(acknowledging->sends(), 1);
  EXPECT_EQ(pending_files(), 0u);
}

TEST_F(AutoFixture, LoaderSkipsForeignFilesAndPrunesOldOnes) {
  fs::create_directories(queue);
  const Result<Json> bundle = sanitize_episode(episode());
  const std::string id = bundle.value()["diagnostic_id"].get<std::string>();
  test::write_file(queue / "broken.json", "{not json");
  // The content is a valid bundle; only the mismatch between its id and the file name keeps it
  // out.
  test::write_file(queue / (std::string(64, 'a') + ".json"), compact_text(bundle.value()));  // id differs from name
  test::write_file(queue / "huge.json", std::string(MAX_PENDING_FILE_BYTES + 1, ' '));
  test::write_file(dir / "outside.json", compact_text(bundle.value()));
  fs::create_symlink(dir / "outside.json", queue / "link.json");
  test::write_file(queue / "old.json", compact_text(bundle.value()));
  test::write_file(queue / (id + ".json"), compact_text(bundle.value()));  // newest, valid
  // Every age comes from the injected clock: the loader's cutoff is seven days before it.
  for (const fs::path& file : {queue / "broken.json", queue / "huge.json", queue / (std::string(64, 'a') + ".json"),
                                dir / "outside.json"}) {
    test::set_modified(file, at_seconds_before(3600));
  }
  // Eight days is one day past the cutoff, so this file is deleted rather than skipped.
  test::set_modified(queue / "old.json", at_seconds_before(8 * 86400));
  test::set_modified(queue / (id + ".json"), at_seconds_before(60));
  auto uploader = make(acknowledging);
  EXPECT_EQ(uploader->stats()["queued"], 1);
  EXPECT_FALSE(fs::exists(queue / "old.json"));
  // Files that are merely unusable stay on disk, since only age removes them here.
  EXPECT_TRUE(fs::exists(queue / "broken.json"));
  // fs::exists follows the link, so this also shows that the file outside the queue was left
  // alone.
  EXPECT_TRUE(fs::exists(queue / "link.json"));
}

TEST_F(AutoFixture, WriterKeepsAtMostEightPendingFiles) {
  fs::create_directories(queue);
  // Ages from the injected clock, one second apart, oldest first.
  for (int i = 0; i < 10; ++i) {
    const fs::path file = queue / ("other-" + std::to_string(i) + ".json");
    test::write_file(file, "[]");
    // Ages run from 100 seconds for other-0 down to 91 for other-9, which fixes the order of
    // pruning.
    test::set_modified(file, at_seconds_before(100 - i));
  }
  const auto refusing = std::make_shared<RecordingTransport>([](const Json&) { return Json(); });
  auto uploader = make(refusing);
  // An empty array is no bundle, so nothing is loaded, but these files still count towards the
  // limit of eight.
  EXPECT_EQ(uploader->stats()["queued"], 0);
  ASSERT_TRUE(uploader->submit(episode()));
  EXPECT_TRUE(uploader->process_one_for_test());
  // Each write prunes to fewer than eight before writing its own file.
  EXPECT_LE(pending_files(), 8u);
  // Ten files are pruned to seven to make room for the new one, which removes the three oldest.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(queue / ("other-" + std::to_string(i) + ".json"))) << i;
  EXPECT_TRUE(fs::exists(queue / "other-9.json"));
}

TEST_F(AutoFixture, CloseDrainsTheQueueToDiskWithoutSending) {
  AutoOptions options;
  options.transport = acknowledging;
  options.local_dir = queue;
  // Does not record into pauses, a plain vector without a lock, because a worker thread may call
  // it.
  options.sleeper = [](double) {};
  auto uploader = std::make_unique<FacilityDataAutoDiagnostics>(std::move(options));
  uploader->close(-1.0);  // a negative wait is no wait
  // Submission is still accepted after close; the episode must end up on disk instead of being
  // lost.
  ASSERT_TRUE(uploader->submit(episode("s1", "r1")));
  // The close's end mark may still lie ahead of the episode (the worker not yet at it), and
  // the worker may take either: whoever handles the episode while stopping writes, never sends.
  (void)uploader->process_one_for_test();
  (void)uploader->process_one_for_test();
  // Polls for up to ten seconds because the worker may be the one writing the file, at a moment
  // the test does not control.
  EXPECT_TRUE(test::within(10.0, [&] { return pending_files() == 1u; }));
  EXPECT_EQ(acknowledging->sends(), 0);
}

}  // namespace
}  // namespace flyvane_v2::core::facilitydata_auto_diagnostics
