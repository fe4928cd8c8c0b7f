/*
 * Runs the upload worker over spool folders built on disk, mostly against a scripted local
 * backend. A scan yields at most one due item per session: the record first, then the chunks in
 * number order, then the finish file. A successful upload leaves an acknowledgement file, and that
 * file is what moves the next scan on, so the tests set up a stage by writing or removing files.
 * Failures go into a delivery record held per session in the worker. The last test leaves scanning
 * and sending to the worker's own thread.
 */
#include "flyvane_v2/audit/uploader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::audit {
namespace {

using test::FakeBackend;
using test::ReplyScript;

// Each path is the key a reply is scripted under as well as the text a recorded request is
// compared with.
constexpr const char* kUploadSession = "/api/flyvane/v2/sensor-audit/session";
constexpr const char* kUploadChunk = "/api/flyvane/v2/sensor-audit/chunk";
constexpr const char* kUploadFinish = "/api/flyvane/v2/sensor-audit/finish";

// One session folder as the runtime leaves it: session.json, numbered chunks with their
// sidecars, and finish.json when `finished`.
std::filesystem::path upload_spool_session(const std::filesystem::path& root, const std::string& uuid, int chunks,
                                           bool finished) {
  const std::filesystem::path dir = root / uuid;
  test::write_file(dir / "session.json", "{\n  \"audit_session_uuid\": \"" + uuid + "\"\n}\n");
  std::filesystem::create_directories(dir / "chunks");
  // Numbering starts at 1, and a chunk and its sidecar share the stem: `chunk_000001.jsonl` plus
  // `.gz` or `.json`.
  for (int i = 1; i <= chunks; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "chunk_%06d.jsonl", i);
    // Not a real gzip stream. The upload sends the bytes as they are, so the digest in the sidecar
    // just has to be taken over the same bytes.
    const std::string bytes = "\x1f\x8b gzip bytes " + std::to_string(i);
    test::write_file(dir / "chunks" / (std::string(name) + ".gz"), bytes);
    // The size is made up as 100 + i, so chunk 1 claims 101 bytes; the header checks rely on that
    // number.
    test::write_file(dir / "chunks" / (std::string(name) + ".json"),
                     Json{{"chunk_sequence", i}, {"compressed_sha256", core::sha256_hex(bytes)},
                          {"uncompressed_size", 100 + i}}.dump());
  }
  if (finished) test::write_file(dir / "finish.json", "{\n  \"reason\": \"done\"\n}\n");
  return dir;
}

SensorAuditUploadWorker::Options upload_options(const std::filesystem::path& root, const std::string& url) {
  // The two extra slashes must be dropped by the worker, or `server_url()` would differ from the
  // backend's base URL and the request paths would not match the scripts.
  return {.spool_root = root, .server_url = url + "//", .api_key = "pilot-key", .user_agent = "flyvane-test/1"};
}

// Renders an item as parent folder and kind. A session or finish item shows its session, as in
// `s1/session`, but a chunk lies one level deeper and gives `chunks/chunk`, without the session's
// name.
std::vector<std::string> upload_kinds(const std::vector<PendingItem>& items) {
  std::vector<std::string> kinds;
  for (const PendingItem& i : items) kinds.push_back(i.path.parent_path().filename().string() + "/" + i.kind);
  return kinds;
}

// The session acknowledgement holds the digest of the record it stands for, so rewriting
// `session.json` makes it stale. The line end is a parameter because the scan has to accept both
// `\n` and `\r\n` after the digest.
void upload_ack_session(const std::filesystem::path& dir, const std::string& line_end) {
  test::write_file(dir / ".session.ack", core::sha256_hex(test::read_file(dir / "session.json")) + line_end);
}

TEST(SensorAuditUploadScan, DueItemPerSessionFollowsTheAcknowledgements) {
  test::TempDir root("audit_spool");
  // A spool root that does not exist yet counts as empty rather than as an error.
  SensorAuditUploadWorker missing(upload_options(root / "absent", "http://127.0.0.1:1"));
  EXPECT_TRUE(missing.pending().empty());
  // A plain file in the root is not a session folder and yields nothing.
  test::write_file(root / ".collection_disabled", "2026-12-29T00:00:00Z\n");
  EXPECT_TRUE(SensorAuditUploadWorker::session_pending(root / ".collection_disabled").empty());

  const auto dir = upload_spool_session(root.path(), "s1", 2, true);
  const auto due = [&dir]() { return upload_kinds(SensorAuditUploadWorker::session_pending(dir)); };
  EXPECT_EQ(due(), (std::vector<std::string>{"s1/session"}));
  test::write_file(dir / ".session.ack", text::ascii_upper(core::sha256_hex(test::read_file(dir / "session.json"))));
  EXPECT_EQ(due(), (std::vector<std::string>{"s1/session"})) << "an upper-case digest is no match";
  upload_ack_session(dir, "\r\n");
  EXPECT_EQ(due(), (std::vector<std::string>{"chunks/chunk"}));
  EXPECT_EQ(SensorAuditUploadWorker::session_pending(dir)[0].path.filename(), "chunk_000001.jsonl.gz");
  // For a chunk the presence of the acknowledgement is enough; unlike the session's, it may be
  // empty.
  test::write_file(dir / "chunks" / "chunk_000001.jsonl.gz.ack", "");
  // Chunk 1 is acknowledged and `finish.json` exists, yet the finish must not overtake chunk 2, so
  // the scan offers nothing until the sidecar is back.
  std::filesystem::remove(dir / "chunks" / "chunk_000002.jsonl.json");
  EXPECT_TRUE(due().empty()) << "a chunk without its sidecar holds the session back";
  // An empty object will do here, since the scan goes by the sidecar's presence; its members
  // matter when the chunk is uploaded.
  test::write_file(dir / "chunks" / "chunk_000002.jsonl.json", "{}");
  test::write_file(dir / "chunks" / "chunk_000002.jsonl.gz.ack", "");
  EXPECT_EQ(due(), (std::vector<std::string>{"s1/finish"}));
  test::write_file(dir / ".finish.ack", "");
  EXPECT_TRUE(due().empty());
  // The digest in `.session.ack` no longer matches. The chunk and finish acknowledgements are
  // still there, so once the record is accepted again nothing else would be due.
  test::write_file(dir / "session.json", "{\"audit_session_uuid\": \"s1\", \"finished_at\": \"x\"}\n");
  EXPECT_EQ(due(), (std::vector<std::string>{"s1/session"})) << "a rewritten record is due again first";

  const auto no_record = root / "s0";
  std::filesystem::create_directories(no_record / "chunks");
  test::write_file(no_record / "finish.json", "{}");
  // Without `session.json` there is no record to send first, so the finish file alone makes
  // nothing due.
  EXPECT_TRUE(SensorAuditUploadWorker::session_pending(no_record).empty());

  // Older sessions first: both folders' times fixed, not one of them left to the kernel's
  // stamp (the scan only orders them).
  const auto second = upload_spool_session(root.path(), "s2", 0, false);
  const auto at = std::chrono::sys_days{std::chrono::December / 1 / 2026} + std::chrono::hours(12);
  test::set_modified(second, at);
  // s2 gets 12:00 and s1 13:00, so s2 must come first although its name sorts later. s0 is in the
  // same root but has no record and adds no item.
  test::set_modified(dir, at + std::chrono::hours(1));
  SensorAuditUploadWorker worker(upload_options(root.path(), "http://127.0.0.1:1"));
  EXPECT_EQ(upload_kinds(worker.pending()), (std::vector<std::string>{"s2/session", "s1/session"}));
}

TEST(SensorAuditUploadProtocol, DeliversASessionInOrderWithItsHeadersAndAcknowledgements) {
  test::TempDir root("audit_spool");
  const auto dir = upload_spool_session(root.path(), "7f1c2a9e-0000-4000-8000-00000000000a", 2, true);
  FakeBackend backend;
  for (const char* path : {kUploadSession, kUploadChunk, kUploadFinish}) {
    backend.script(path, {ReplyScript{.status = 200, .body = R"({"ok": true})"}});
  }
  SensorAuditUploadWorker worker(upload_options(root.path(), backend.base_url()));
  EXPECT_EQ(worker.server_url(), backend.base_url());
  // Four steps cover the record, two chunks and the finish. Each pass scans again, because the
  // next item becomes due only through the acknowledgement the previous upload wrote.
  for (int step = 0; step < 4; ++step) {
    const std::vector<PendingItem> items = worker.pending();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(worker.upload(items[0].path, items[0].kind), (UploadResult{true, false}));
  }
  EXPECT_TRUE(worker.pending().empty());
  // Counts chunks alone: four uploads succeeded, and two of them were chunks.
  EXPECT_EQ(worker.uploaded_chunks(), 2);
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, kUploadSession);
  EXPECT_EQ(requests[0].raw_body, test::read_file(dir / "session.json"));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("X-API-Key"), "pilot-key");
  EXPECT_EQ(requests[0].header("User-Agent"), "flyvane-test/1");
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
  EXPECT_EQ(requests[1].path, kUploadChunk);
  EXPECT_EQ(requests[1].raw_body, test::read_file(dir / "chunks" / "chunk_000001.jsonl.gz"));
  EXPECT_EQ(requests[1].header("Content-Type"), "application/gzip");
  EXPECT_EQ(requests[1].header("X-Audit-Session-UUID"), "7f1c2a9e-0000-4000-8000-00000000000a");
  EXPECT_EQ(requests[1].header("X-Audit-Chunk-Sequence"), "1");
  EXPECT_EQ(requests[1].header("X-Audit-Uncompressed-Size"), "101");
  EXPECT_EQ(requests[1].header("X-Audit-Compressed-SHA256"), core::sha256_hex(requests[1].raw_body));
  EXPECT_EQ(requests[2].header("X-Audit-Chunk-Sequence"), "2");
  EXPECT_EQ(requests[3].path, kUploadFinish);
  // The digest is taken over the body that was sent, which is the value the scan compares with the
  // file.
  EXPECT_EQ(test::read_file(dir / ".session.ack"), core::sha256_hex(requests[0].raw_body) + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "chunks" / "chunk_000002.jsonl.gz.ack"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".finish.ack"));
  // Delivery records are looked up by the session folder's name.
  const Json record = worker.delivery_snapshot(dir.filename().string());
  EXPECT_EQ(record["last_http_status"], 200);
  EXPECT_TRUE(record.contains("last_upload_success_at_utc"));
  EXPECT_FALSE(record.contains("last_failed_endpoint"));
}

// Uploads one chunk per row and compares the returned result, the delivery record, the last error
// and the acknowledgement file with what that reply should lead to.
TEST(SensorAuditUploadProtocol, AnswerClasses) {
  struct Answer {
    const char* name;
    ReplyScript reply;
    // The second value marks a failure worth another try soon. It is true here for the plain 503
    // and for 429, but not for other refusals, nor for a 503 that disables collection.
    UploadResult result;
    // Null when a 200 reply could not be read as JSON: such a reply is recorded as a decoding
    // failure, not as an HTTP answer. An unreadable 503 body still keeps its 503.
    Json status;  // recorded HTTP status
    // Compared in failing rows only, so the successful ones leave it empty.
    std::string code;
    // Checked in every row. A well-formed 200 without a usable `ok` is a failure that still leaves
    // this text empty.
    std::string last_error;
    // Recognised more loosely than a code is recorded: `collection_disabled` in lower case with
    // spaces around it still disables, while the recorded code falls back to `http_error`.
    bool disables = false;
  };
  const std::string long_code(65, 'A');
  // Success needs a 2xx status and an object whose `ok` is truthy, so the text "yes" passes and
  // `false` or an array does not. An error code is taken from `detail` itself or from its `code`
  // member. `RATE_LIMITED` is kept, whereas lower-case text or 65 characters become `http_error`.
  // The padded 200 is valid JSON, but its 70000 filler characters exceed 64 KiB (65536 bytes), so
  // it ends like a body that does not parse.
  const std::vector<Answer> answers = {
      {"ok false", {.status = 200, .body = R"({"ok": false})"}, {false, false}, 200, "missing_ok_ack", ""},
      {"array", {.status = 200, .body = "[1]"}, {false, false}, 200, "missing_ok_ack", ""},
      {"ok as text", {.status = 200, .body = R"({"ok": "yes"})"}, {true, false}, 200, "", ""},
      {"201", {.status = 201, .body = R"({"ok": true})"}, {true, false}, 201, "", ""},
      {"200 not JSON", {.status = 200, .body = "<html>"}, {false, false}, nullptr, "JSONDecodeError", "JSONDecodeError"},
      {"200 over 64 KiB", {.status = 200, .body = R"({"ok": true, "pad": ")" + std::string(70000, 'x') + "\"}"},
       {false, false}, nullptr, "JSONDecodeError", "JSONDecodeError"},
      {"503 not JSON", {.status = 503, .body = "busy"}, {false, true}, 503, "http_error", "HTTP 503"},
      {"429", {.status = 429, .body = R"({"detail": "RATE_LIMITED"})"}, {false, true}, 429, "RATE_LIMITED", "HTTP 429"},
      {"404", {.status = 404, .body = R"({"detail": {"code": "NO_SUCH_SESSION"}})"}, {false, false}, 404,
       "NO_SUCH_SESSION", "HTTP 404"},
      {"65-character code", {.status = 400, .body = R"({"detail": ")" + long_code + "\"}"}, {false, false}, 400,
       "http_error", "HTTP 400"},
      {"lower-case code", {.status = 422, .body = R"({"detail": "bad_chunk"})"}, {false, false}, 422, "http_error",
       "HTTP 422"},
      {"302 not followed", {.status = 302, .headers = {{"Location", "/api/flyvane/v2/sensor-audit/finish"}}, .body = ""},
       {false, false}, 302, "http_error", "HTTP 302"},
      {"disabled with 503", {.status = 503, .body = R"({"detail": {"code": "COLLECTION_DISABLED"}})"}, {false, false},
       503, "COLLECTION_DISABLED", "COLLECTION_DISABLED", true},
      {"disabled, not canonical", {.status = 403, .body = R"({"detail": " collection_disabled "})"}, {false, false}, 403,
       "http_error", "COLLECTION_DISABLED", true},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.name);
    test::TempDir root("audit_spool");
    const auto dir = upload_spool_session(root.path(), "s", 1, false);
    // Without this the scan would offer the session record, and the scripted chunk reply would not
    // be used.
    upload_ack_session(dir, "\n");
    FakeBackend backend;
    backend.script(kUploadChunk, {a.reply});
    int disabled_calls = 0;
    auto options = upload_options(root.path(), backend.base_url());
    // Counting the calls shows that the callback runs exactly once on a disabling reply and not at
    // all on the others.
    options.on_collection_disabled = [&disabled_calls] { ++disabled_calls; };
    SensorAuditUploadWorker worker(options);
    const std::vector<PendingItem> items = worker.pending();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(worker.upload(items[0].path, items[0].kind), a.result);
    const Json record = worker.delivery_snapshot("s");
    EXPECT_EQ(record["last_http_status"], a.status);
    if (!a.result.ok) {
      EXPECT_EQ(record["last_application_error_code"], a.code);
      EXPECT_EQ(record["last_failed_endpoint"], kUploadChunk);
      EXPECT_EQ(record["last_failed_chunk_sequence"], 1);
      EXPECT_EQ(record["chunks_failed"], 1);
    }
    EXPECT_EQ(worker.last_error(), a.last_error);
    EXPECT_EQ(worker.collection_disabled(), a.disables);
    EXPECT_EQ(disabled_calls, a.disables ? 1 : 0);
    // The acknowledgement must exist exactly when the upload succeeded; one left after a failure
    // would make the scan skip a chunk the backend never accepted.
    EXPECT_EQ(std::filesystem::exists(dir / "chunks" / "chunk_000001.jsonl.gz.ack"), a.result.ok);
    EXPECT_EQ(backend.requests().size(), 1u) << "one request, no redirect followed";
  }
}

TEST(SensorAuditUploadProtocol, UnsafeSendsAndVanishedFilesFailUnsent) {
  test::TempDir root("audit_spool");
  const auto dir = upload_spool_session(root.path(), "s", 1, false);
  {
    SCOPED_TRACE("the key never goes to a plain-http address off this machine");
    SensorAuditUploadWorker worker(upload_options(root.path(), "http://192.0.2.1:9"));
    // Not retryable, since the same address would be refused again.
    EXPECT_EQ(worker.upload(dir / "session.json", "session"), (UploadResult{false, false}));
    EXPECT_EQ(worker.last_error(), "ValueError");
  }
  upload_ack_session(dir, "\n");
  FakeBackend backend;
  backend.script(kUploadChunk, {ReplyScript{.status = 200, .body = R"({"ok": true})"}});
  // Delivery records belong to a worker, so `chunks_failed` below counts just this worker's chunk
  // uploads.
  SensorAuditUploadWorker worker(upload_options(root.path(), backend.base_url()));
  const auto chunk = dir / "chunks" / "chunk_000001.jsonl.gz";
  {
    SCOPED_TRACE("a header value with a line break from a sidecar");
    // The raw string holds JSON escapes. Once parsed, the digest contains a real carriage return
    // and line feed, which in a request would end the header and begin another.
    test::write_file(dir / "chunks" / "chunk_000001.jsonl.json",
                     R"({"chunk_sequence": 1, "compressed_sha256": "ab\r\nX-Evil: 1", "uncompressed_size": 1})");
    EXPECT_EQ(worker.upload(chunk, "chunk"), (UploadResult{false, false}));
    EXPECT_EQ(worker.last_error(), "ValueError");
    // Text outside ASCII is refused as a header value too; this is the second failed chunk upload.
    test::write_file(dir / "chunks" / "chunk_000001.jsonl.json",
                     R"({"chunk_sequence": 1, "compressed_sha256": "caf\u00e9", "uncompressed_size": 1})");
    EXPECT_EQ(worker.upload(chunk, "chunk"), (UploadResult{false, false}));
    // Both values were refused before any request went out, so the backend has seen nothing.
    EXPECT_TRUE(backend.requests().empty());
  }
  {
    SCOPED_TRACE("the sidecar vanished after the scan");
    std::filesystem::remove(dir / "chunks" / "chunk_000001.jsonl.json");
    // A vanished file is retryable, unlike a bad header value, because a later scan judges the
    // folder afresh.
    EXPECT_EQ(worker.upload(chunk, "chunk"), (UploadResult{false, true}));
    const Json record = worker.delivery_snapshot("s");
    EXPECT_EQ(record["last_application_error_code"], "FileNotFoundError");
    EXPECT_TRUE(record["last_http_status"].is_null());
    // Two refused header values and the missing sidecar make three.
    EXPECT_EQ(record["chunks_failed"], 3);
  }
  {
    SCOPED_TRACE("a sidecar without its members reaches the caller unrecorded");
    test::write_file(dir / "chunks" / "chunk_000001.jsonl.json", R"({"chunk_sequence": 1})");
    // The exception passes through `upload`, so a caller has to be ready for it; the count stays
    // at 3 because no failure is recorded on this way out.
    EXPECT_ANY_THROW((void)worker.upload(chunk, "chunk"));
    EXPECT_EQ(worker.delivery_snapshot("s")["chunks_failed"], 3);
  }
  {
    SCOPED_TRACE("a finish failure after a chunk failure clears the chunk sequence only");
    test::write_file(dir / "finish.json", "{}");
    backend.script(kUploadFinish, {ReplyScript{.status = 404, .body = "{}"}});
    EXPECT_EQ(worker.upload(dir / "finish.json", "finish"), (UploadResult{false, false}));
    const Json record = worker.delivery_snapshot("s");
    // The latest failure belongs to no chunk, so an old sequence must not stay beside the finish
    // endpoint's 404. The running count of failed chunks is kept.
    EXPECT_TRUE(record["last_failed_chunk_sequence"].is_null());
    EXPECT_EQ(record["chunks_failed"], 3);
    EXPECT_EQ(record["last_http_status"], 404);
  }
}

TEST(SensorAuditUploadProtocol, HttpsWithTheTestCa) {
  test::TempDir certs_dir("audit_certs");
  const test::TestCertificates certs = test::make_test_certificates(certs_dir.path().string());
  FakeBackend backend(FakeBackend::Options{.tls = std::make_pair(certs.leaf_cert, certs.leaf_key)});
  backend.script(kUploadSession, {ReplyScript{.status = 200, .body = R"({"ok": true})"}});
  test::TempDir root("audit_spool");
  const auto dir = upload_spool_session(root.path(), "s", 0, false);
  auto options = upload_options(root.path(), backend.base_url());
  options.ca_bundle = certs.ca_file;
  // The CA bundle is the one option that differs between the two workers, so it alone accounts for
  // the different results.
  SensorAuditUploadWorker trusted(options);
  EXPECT_EQ(trusted.upload(dir / "session.json", "session"), (UploadResult{true, false}));
  // Puts the folder back as it was before the first upload.
  std::filesystem::remove(dir / ".session.ack");
  options.ca_bundle = certs.untrusted_ca_file;
  SensorAuditUploadWorker untrusted(options);
  // A failed certificate check counts as a connection error, hence `URLError` and a retryable
  // result, not the final `ValueError` of a refused address.
  EXPECT_EQ(untrusted.upload(dir / "session.json", "session"), (UploadResult{false, true}));
  EXPECT_EQ(untrusted.last_error(), "URLError");
}

TEST(SensorAuditUploadProtocol, DeliveryRecordsKeepEightSessions) {
  test::TempDir root("audit_spool");
  // Nothing is expected to listen on this port, so each upload fails and leaves a delivery record.
  SensorAuditUploadWorker worker(upload_options(root.path(), "http://127.0.0.1:1"));
  for (int i = 0; i < 9; ++i) {
    const auto dir = upload_spool_session(root.path(), "s" + std::to_string(i), 0, false);
    (void)worker.upload(dir / "session.json", "session");
    // At this point s0 to s7 fill the eight places. Updating s0 keeps it in first place, so adding
    // s8 drops s0; if an update counted as fresh use, s1 would go instead.
    if (i == 7) (void)worker.upload(root / "s0" / "session.json", "session");  // an update does not move it
  }
  // A session without a record gives an empty object, not an error.
  EXPECT_EQ(worker.delivery_snapshot("s0"), Json::object());
  EXPECT_EQ(worker.delivery_snapshot("s1")["last_application_error_code"], "URLError");
  EXPECT_FALSE(worker.delivery_snapshot("s8").empty());
}

TEST(SensorAuditUploadWorkerLoop, RetryScheduleThreadRestartAndDisabling) {
  // The wait grows through 5, 15 and 30 s and stays at 60 s from the fourth failure on. A failure
  // that is not retryable takes the 60 s at once, even as the first.
  for (const auto& [count, retryable, delay] : std::vector<std::tuple<int, bool, double>>{
           {1, true, 5.0}, {2, true, 15.0}, {3, true, 30.0}, {4, true, 60.0}, {9, true, 60.0}, {1, false, 60.0}}) {
    EXPECT_EQ(SensorAuditUploadWorker::retry_delay(count, retryable), delay) << count << retryable;
  }
  test::TempDir root("audit_spool");
  const auto dir = upload_spool_session(root.path(), "s", 2, true);
  {
    SCOPED_TRACE("nothing reaches a backend that is not there; the spool stays");
    SensorAuditUploadWorker down(upload_options(root.path(), "http://127.0.0.1:1"));
    ASSERT_TRUE(down.start());
    EXPECT_FALSE(down.start()) << "already running";
    down.notify();
    // Waiting for the loop to end keeps the file check that follows from racing with it.
    down.stop(/*wait=*/true);
    EXPECT_FALSE(std::filesystem::exists(dir / ".session.ack"));
  }
  // With neither a server URL nor a key there is nowhere to send, so the worker refuses to start.
  SensorAuditUploadWorker unconfigured(SensorAuditUploadWorker::Options{.spool_root = root.path()});
  EXPECT_FALSE(unconfigured.start());

  FakeBackend backend;
  for (const char* path : {kUploadSession, kUploadChunk, kUploadFinish}) {
    backend.script(path, {ReplyScript{.status = 200, .body = R"({"ok": true})"}});
  }
  SensorAuditUploadWorker worker(upload_options(root.path(), backend.base_url()));
  ASSERT_TRUE(worker.start());
  worker.notify();
  // Polls for at most 500 × 20 ms = 10 s. The finish acknowledgement is the last one written, so
  // once it exists the whole session has been delivered.
  for (int i = 0; i < 500 && !std::filesystem::exists(dir / ".finish.ack"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(std::filesystem::exists(dir / ".finish.ack"));
  EXPECT_EQ(worker.uploaded_chunks(), 2);
  // One record, two chunks and one finish; a resend would raise the number.
  EXPECT_EQ(backend.requests().size(), 4u);
  worker.stop(true);
  EXPECT_FALSE(worker.running());

  SCOPED_TRACE("the backend disables collection: the loop ends on its own");
  // Session s is fully acknowledged by now, which leaves t's record as the single due item in the
  // root.
  const auto next = upload_spool_session(root.path(), "t", 0, false);
  FakeBackend refusing;
  refusing.script(kUploadSession, {ReplyScript{.status = 403, .body = R"({"detail": "COLLECTION_DISABLED"})"}});
  SensorAuditUploadWorker disabled(upload_options(root.path(), refusing.base_url()));
  ASSERT_TRUE(disabled.start());
  // No `stop` is called: the wait ends early only if the refusal itself ends the thread.
  for (int i = 0; i < 500 && disabled.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(disabled.running());
  EXPECT_TRUE(disabled.collection_disabled());
  // A single request shows that the loop did not try again after being told to stop collecting.
  EXPECT_EQ(refusing.requests().size(), 1u);
}

}  // namespace
}  // namespace flyvane_v2::audit
