/*
 * Checks the sensor audit runtime from construction to delivery by feeding it values and reading
 * back the spool files, the counters and the requests it sends. Observations, payloads, markers
 * and diagnostics enter a bounded queue; a writer thread moves them to an active file, which is
 * sealed into gzip chunks. Most tests go through a fixture that owns a temporary folder, a clock
 * set by hand and the runtime. A runtime has to be started before it records, and flushed before
 * its files are compared. Holding the writer makes queue depth predictable, so the tests release
 * it again before they read events.
 */
#include "flyvane_v2/audit/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "flyvane_v2/base/pyjson.hpp"
#include "support/env_guard.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/gunzip.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::audit {
namespace {

using test::parse_json;

// Builds a source that reacts to the smallest change: epsilon is zero, and the transport counts as
// supported. The transport key is left unset, so the runtime looks the source up by its source
// string; tests that need a shared key, an epsilon or quantising set that field afterwards.
SensorAuditSource audit_source(std::string id, std::string simulator, std::string source,
                               std::string type = "generic_rref") {
  SensorAuditSource s{};
  s.id = std::move(id);
  s.simulator = std::move(simulator);
  s.source = std::move(source);
  s.source_type = std::move(type);
  s.read_only = true;
  s.value_type = "float";
  s.poll_group = "test";
  s.requested_hz = 1.0;
  s.change_epsilon = 0.0;
  s.status = "observed";
  s.transport_supported = true;
  return s;
}

SensorAuditCatalog audit_catalog(std::vector<SensorAuditSource> sources) {
  return SensorAuditCatalog{std::string(CATALOG_SCHEMA), "test-r1", std::string(64, 'a'), std::move(sources)};
}

// Gives the options that construction needs and leaves the queue capacity, clock, server and
// callbacks at their defaults. Tests that build a runtime without the fixture therefore run on the
// real clock and, unless they add a server, send nothing.
SensorAuditRuntime::Options audit_options(const std::filesystem::path& spool, std::string simulator,
                                          std::vector<SensorAuditSource> sources) {
  SensorAuditRuntime::Options o;
  o.spool_root = spool;
  o.simulator = std::move(simulator);
  o.effective_profile = "default";
  o.client_version = "2.0.0";
  o.catalog = audit_catalog(std::move(sources));
  return o;
}

// Member order matters here. Members are destroyed in reverse, so the runtime goes first, while
// the clock and warnings that its callbacks reach through the captured pointer still exist, and
// the temporary folder goes last. Those captures also mean the fixture has to stay where it was
// built.
struct RuntimeFixture {
  test::TempDir root{"audit_runtime"};
  // Atomic because a test advances it while the runtime's own threads may be reading it through
  // the monotonic callback. It moves only when a test moves it, so retry windows and sampling
  // intervals do not depend on how fast the machine is.
  std::atomic<double> clock{1000.0};
  std::vector<std::string> warnings;
  std::unique_ptr<SensorAuditRuntime> runtime;

  explicit RuntimeFixture(std::vector<SensorAuditSource> sources, std::string simulator = "xplane",
                          std::size_t capacity = MAX_PENDING_EVENTS, ReplaceOperation replace = {}) {
    SensorAuditRuntime::Options o = audit_options(root / "sensor_audit", std::move(simulator), std::move(sources));
    o.queue_capacity = capacity;
    o.monotonic = [this] { return clock.load(); };
    o.replace = std::move(replace);
    o.log = [this](const std::string& line) { warnings.push_back(line); };
    runtime = std::make_unique<SensorAuditRuntime>(std::move(o));
  }
  SensorAuditRuntime& rt() { return *runtime; }

  // Every event written so far: the sealed chunks in order, then the active file.
  std::vector<Json> events() {
    // The queue has to be on disk before the files are read. With the writer held this wait would
    // run out, so a test releases the writer first. EXPECT is used because the ASSERT macros
    // return without a value and cannot stand in a function that returns a vector.
    EXPECT_TRUE(runtime->flush(5.0));
    std::string text;
    if (std::filesystem::exists(runtime->chunks_dir())) {
      std::vector<std::filesystem::path> chunks;
      for (const auto& e : std::filesystem::directory_iterator(runtime->chunks_dir())) {
        // The chunks folder also holds a .jsonl.json file beside a chunk and, after delivery, .ack
        // files. Testing the last extension keeps just the compressed data, since
        // chunk_000001.jsonl.gz.ack ends in .ack.
        if (e.path().extension() == ".gz") chunks.push_back(e.path());
      }
      // Directory iteration has no defined order. The chunk numbers are padded with zeros, so
      // sorting by name gives the order of writing, and event order in the result depends on it.
      std::sort(chunks.begin(), chunks.end());
      for (const auto& c : chunks) text += test::gunzip_file(c);
    }
    if (std::filesystem::exists(runtime->active_path())) text += test::read_file(runtime->active_path());
    std::vector<Json> out;
    for (const std::string_view line : text::split_lines(text)) {
      if (!line.empty()) out.push_back(parse_json(line));
    }
    return out;
  }
  // The events after the start's initial ones.
  std::vector<Json> observed() {
    std::vector<Json> all = events();
    // A start queues one initial event per source, so that many are cut from the front. The
    // minimum keeps the erase in range if fewer were written. The result is right only when no
    // initial event was refused, so a test that fills the queue at start uses events() instead.
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), runtime->sources().size())));
    return all;
  }
};

// A variable that is present decides alone, even when it is empty, and the second argument counts
// only when it is absent. Accepted words are trimmed and compared without regard to case, which is
// why " yes " and "ON" pass while "y" and "2" do not.
TEST(SensorAuditValues, EnablementSanitiserAndJsonValue) {
  using Env = std::map<std::string, std::string>;
  const std::string flag(AUDIT_MODE_FLAG);
  EXPECT_TRUE(sensor_audit_enabled(Env{}, true)) << "an explicit empty map ignores the process";
  EXPECT_FALSE(sensor_audit_enabled(Env{{flag, ""}}, true)) << "present but empty";
  for (const char* yes : {" yes ", "ON", "1", "true"}) EXPECT_TRUE(sensor_audit_enabled(Env{{flag, yes}})) << yes;
  for (const char* no : {"0", "false", "y", "2"}) EXPECT_FALSE(sensor_audit_enabled(Env{{flag, no}}, true)) << no;

  struct Case {
    Json value;
    std::size_t length;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{nullptr, 256, ""},
                                         {0, 256, ""},
                                         {false, 256, ""},
                                         {"", 256, ""},
                                         {true, 256, "True"},
                                         {42, 256, "42"},
                                         {1e-05, 256, "1e-05"},
                                         {"a\tb\n\nc", 256, "a b c"},
                                         {"  x  ", 256, "x"},
                                         {"f(\"a\",b) caf\u00e9", 256, "f??a??b? caf?"},
                                         {std::string(300, 'k'), 256, std::string(256, 'k')},
                                         {"ab cd", 3, "ab "},
                                         {parse_json(R"({"a": 1})"), 128, "??a?: 1?"}}) {
    EXPECT_EQ(safe_metadata(c.value, c.length), c.want) << c.value.dump();
  }
  // JSON has no form for NaN or infinity, so they become null and the line stays parseable. Arrays
  // are cut to 16 elements, and strings inside them have their whitespace folded as well.
  EXPECT_EQ(json_value(std::nan("")), Json(nullptr));
  EXPECT_EQ(json_value(INFINITY), Json(nullptr));
  EXPECT_EQ(json_value(true), Json(true));
  Json twenty = Json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back(i);
  EXPECT_EQ(json_value(twenty).size(), 16U);
  EXPECT_EQ(json_value(parse_json(R"(["a\nb"])")), parse_json(R"(["a b"])"));
  const std::string utc = audit_utc();
  EXPECT_EQ(utc.back(), 'Z');
  EXPECT_EQ(utc.find("+00:00"), std::string::npos);
}

TEST(SensorAuditRuntimeConstruction, SimulatorSourcesPhasesAndMetadata) {
  test::TempDir root{"audit_construct"};
  // The spool folder named here is not created beforehand, so its absence later in the test shows
  // that construction alone touches no disk. Each call makes a separate runtime, which is
  // destroyed at the end of the expression unless it is kept.
  const auto build = [&](std::string simulator, std::vector<SensorAuditSource> sources, Json flight_id = nullptr,
                         Json identity = nullptr) {
    SensorAuditRuntime::Options o = audit_options(root / "not_yet", std::move(simulator), std::move(sources));
    o.flight_id = std::move(flight_id);
    o.aircraft_identity = std::move(identity);
    return std::make_unique<SensorAuditRuntime>(std::move(o));
  };
  for (const char* bad : {"x-plane", "", " "}) {
    // EXPECT_THROW checks only the type. The inner handler compares the message and then rethrows,
    // so the outer macro still sees the exception; without the rethrow the check would fail.
    EXPECT_THROW(
        {
          try {
            (void)build(bad, {});
          } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid audit simulator");
            throw;
          }
        },
        std::invalid_argument);
  }
  std::vector<SensorAuditSource> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(audit_source("s" + std::to_string(i), "xplane", "d/" + std::to_string(i)));
  forty[5].source_type = "command";
  forty[7].transport_key = "d/3";  // shares the key of source 3
  // This source belongs to another simulator and is filtered out, so 41 sources go in and 40
  // remain. The name given below is trimmed and lowered before the match, yet "x-plane" above is
  // no accepted spelling.
  forty.push_back(audit_source("m0", "msfs", "PLANE ALTITUDE"));
  const auto rt = build(" XPlane ", forty);
  EXPECT_EQ(rt->simulator(), "xplane");
  // A phase is the source's position modulo 32, divided by 32. Position 31 gives 31/32 = 0.96875,
  // position 32 starts again at 0, and position 39 gives 7/32 = 0.21875. Sources that are 32
  // places apart share a phase.
  ASSERT_EQ(rt->sample_phases().size(), 40U);
  EXPECT_EQ(rt->sample_phases()[31], 0.96875);
  EXPECT_EQ(rt->sample_phases()[32], 0.0);
  EXPECT_EQ(rt->sample_phases()[39], 0.21875);
  const Json meta = rt->metadata();
  EXPECT_EQ(meta["sources_requested"], 40) << "command sources included";
  EXPECT_EQ(meta.size(), 18U);
  EXPECT_EQ(meta["operational_authority"], false);
  EXPECT_EQ(meta["started_at"].get<std::string>().back(), 'Z');
  EXPECT_EQ(rt->audit_session_uuid().size(), 36U);
  EXPECT_EQ(rt->session_dir(), root / "not_yet" / rt->audit_session_uuid());
  // The index maps one transport key to a list of source positions, so one incoming value can feed
  // several sources. Source 7 carries an explicit key equal to the source string of number 3, and
  // both positions are listed in ascending order.
  const auto index = rt->transport_index();
  const auto shared = std::find_if(index.begin(), index.end(), [](const auto& e) { return e.first == "d/3"; });
  ASSERT_NE(shared, index.end());
  EXPECT_EQ(shared->second, (std::vector<std::size_t>{3, 7}));
  EXPECT_FALSE(std::filesystem::exists(root / "not_yet")) << "construction writes nothing";

  struct IdCase {
    Json given;
    Json want;
  };
  // A flight id is kept only when it is positive. Fractions are cut off, so 12.9 gives 12, and
  // text is trimmed and may carry a sign, so " +7 " gives 7. Zero, negatives, false and null all
  // mean no flight, while text that is not a number makes construction throw.
  for (const IdCase& c : std::vector<IdCase>{{0, nullptr}, {-3, nullptr}, {nullptr, nullptr}, {false, nullptr},
                                             {12.9, 12}, {"12", 12}, {" +7 ", 7}}) {
    EXPECT_EQ(build("msfs", {}, c.given)->metadata()["flight_id"], c.want) << c.given.dump();
  }
  EXPECT_THROW((void)build("msfs", {}, "twelve"), std::invalid_argument);
  // Identity keys are matched with their case, and unknown keys are dropped: "ICAO" does not
  // overwrite "icao", and "livery" disappears. A key that is present with null stays as an empty
  // string, and values are cut to 128 characters.
  const auto identified = build("msfs", {}, nullptr,
                                parse_json(R"({"icao": "B738", "ICAO": "x", "title": null, "livery": "y"})"));
  EXPECT_EQ(identified->metadata()["aircraft_identity"], parse_json(R"({"icao": "B738", "title": ""})"));
  Json long_title = Json::object();
  long_title["title"] = std::string(200, 't');
  EXPECT_EQ(build("msfs", {}, nullptr, long_title)->metadata()["aircraft_identity"]["title"].get<std::string>().size(), 128U);
}

TEST(SensorAuditRuntimeConstruction, FromEnvironmentHonoursFlagAndMarker) {
  test::TempDir root{"audit_env"};
  test::ScopedEnv env;
  // An enabled audit gives a runtime and a disabled one gives a null pointer, so callers have to
  // test the result. The folder passed here is the configuration folder; the spool and its marker
  // live in sensor_audit below it.
  const auto make = [&](bool enabled) {
    SensorAuditRuntime::EnvironmentArgs a;
    a.config_dir = root.path();
    a.simulator = "msfs";
    a.effective_profile = "default";
    a.client_version = "2.0.0";
    a.enabled = enabled;
    a.catalog = audit_catalog({});
    return SensorAuditRuntime::from_environment(std::move(a));
  };
  env.set(std::string(AUDIT_MODE_FLAG), std::nullopt);
  EXPECT_EQ(make(false), nullptr);
  EXPECT_NE(make(true), nullptr);
  env.set(std::string(AUDIT_MODE_FLAG), "0");
  EXPECT_EQ(make(true), nullptr) << "the variable decides alone";
  env.set(std::string(AUDIT_MODE_FLAG), std::nullopt);
  const std::filesystem::path marker = root / "sensor_audit" / ".collection_disabled";
  test::write_file(marker, "2026-12-29T00:00:00Z\n");
  // The marker's text is never read, only its age against the machine's clock, which
  // from_environment reads itself: so the ages below come from that clock too.
  const auto aged = [&](std::chrono::seconds age) {
    std::filesystem::last_write_time(marker, std::filesystem::file_time_type::clock::now() - age);
  };
  // The block lasts one hour, 3600 seconds. An age of 3590 leaves ten seconds for the call to
  // happen before the limit passes, and 3601 is already over it, so a slow machine cannot turn
  // that result round. An age of minus 600 is also below the limit, hence it blocks.
  aged(std::chrono::seconds(3590));
  EXPECT_EQ(make(true), nullptr) << "under an hour old";
  aged(std::chrono::seconds(3601));
  EXPECT_NE(make(true), nullptr);
  aged(std::chrono::seconds(-600));
  EXPECT_EQ(make(true), nullptr) << "a marker from the future keeps blocking";
  std::filesystem::remove(marker);
  // The marker file is removed first because a folder cannot be created over a file of the same
  // name. Only a regular file counts as a marker, so the folder lets the runtime start.
  std::filesystem::create_directories(marker);
  EXPECT_NE(make(true), nullptr) << "a folder of that name does not block";
}

TEST(SensorAuditRuntimeLifecycle, StartWritesSessionAndInitialEventsFinishWritesOnce) {
  // Each source here leads to a different initial event. The command source is also marked as
  // unsupported, which fixes the precedence: the safety reason is reported before the missing
  // transport. The third source is usable but has delivered nothing yet, so it begins as
  // unavailable.
  auto command = audit_source("cmd", "xplane", "sim/operation/pause", "command");
  command.transport_supported = false;
  auto unsupported = audit_source("unsup", "xplane", "sim/unsupported");
  unsupported.transport_supported = false;
  RuntimeFixture f({command, unsupported, audit_source("plain", "xplane", "sim/plain")});
  SensorAuditRuntime& rt = f.rt();
  EXPECT_TRUE(rt.stats()["critical_events_dropped"] == 0 && rt.stats().size() == 27U);
  ASSERT_TRUE(rt.start());
  EXPECT_FALSE(rt.start()) << "already active";
  EXPECT_TRUE(rt.active());
  EXPECT_TRUE(std::filesystem::is_directory(rt.chunks_dir()));
  EXPECT_TRUE(std::filesystem::exists(rt.session_dir() / "session.json"));
  for (const auto& folder : {rt.spool_root(), rt.session_dir(), rt.chunks_dir()}) {
    EXPECT_EQ(test::mode_of(folder), 0700u) << folder << " is owner-only, whatever the umask";
  }
  const std::vector<Json> initial = f.events();
  ASSERT_EQ(initial.size(), 3U);
  const char* types[] = {"NOT_REQUESTED_DUE_SAFETY", "TRANSPORT_UNSUPPORTED", "SOURCE_UNAVAILABLE"};
  // Sequence numbers begin at 1 and follow the order of the sources. Nothing has been observed at
  // this point, so both values are null and freshness is unknown, and there is no label.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(initial[i]["event_type"], types[i]);
    EXPECT_EQ(initial[i]["sequence"], static_cast<int>(i) + 1);
    EXPECT_EQ(initial[i]["freshness"], "unknown");
    EXPECT_TRUE(initial[i]["old_value"].is_null() && initial[i]["new_value"].is_null());
    EXPECT_FALSE(initial[i].contains("label"));
  }
  EXPECT_EQ(test::keys_of(initial[0]).size(), 21U);
  EXPECT_EQ(test::keys_of(initial[0])[0], "schema");

  // The finish drains the queue, seals the active file into a chunk and then writes its record, so
  // the three initial events make one chunk and leave the active file empty. The reason is cut
  // from 80 to 64 characters.
  const Json done = rt.finish_record(std::string(80, 'r'));
  ASSERT_EQ(done.size(), 16U);
  EXPECT_EQ(done["reason"], std::string(64, 'r'));
  EXPECT_EQ(done["event_count"], 3);
  EXPECT_EQ(done["chunk_count"], 1);
  EXPECT_EQ(done["queue_capacity"], 4096);
  // The reserve is a quarter of the capacity, 4096 / 4 = 1024. Ordinary events stop at the
  // remaining three quarters, and only critical ones may use the rest.
  EXPECT_EQ(done["critical_queue_reserve"], 1024);
  // The file on disk is the returned record in the spool's own text form, byte for byte. The
  // session record is written again by the finish, so both carry the same end time.
  EXPECT_EQ(test::read_file(rt.session_dir() / "finish.json"), spool_json_text(done));
  const Json session = parse_json(test::read_file(rt.session_dir() / "session.json"));
  EXPECT_EQ(session["finished_at"], done["finished_at"]);
  EXPECT_EQ(text::split_lines(test::gunzip_file(rt.chunks_dir() / "chunk_000001.jsonl.gz")).size(), 3U);
  EXPECT_TRUE(std::filesystem::exists(rt.chunks_dir() / "chunk_000001.jsonl.json"));
  EXPECT_EQ(std::filesystem::file_size(rt.active_path()), 0U) << "sealed by the finish";
  // The analysis runs on its own thread and removes its marker when it ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polling works here only because the marker already exists when finish_record returns; if it
  // came later, the loop would end at once and the result file would not be there yet. The
  // deadline keeps a stuck analysis from hanging the whole test run.
  while (std::filesystem::exists(rt.session_dir() / ".analysis.active") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(std::filesystem::exists(rt.session_dir() / ".analysis.active"));
  EXPECT_TRUE(std::filesystem::exists(rt.session_dir() / "analysis.json"));
  EXPECT_FALSE(std::filesystem::exists(rt.session_dir() / "analysis_error.json"));

  const std::string finish_bytes = test::read_file(rt.session_dir() / "finish.json");
  Json again = rt.finish_record("other");
  EXPECT_EQ(again, done) << "the first finish stands";
  // The record is handed out by value, so changing this copy does not reach the one the runtime
  // keeps. Later calls return the stored record, ignore their own reason and do not touch the
  // file.
  again["reason"] = "changed";
  EXPECT_EQ(rt.finish_record("x")["reason"], std::string(64, 'r'));
  EXPECT_EQ(test::read_file(rt.session_dir() / "finish.json"), finish_bytes);
}

TEST(SensorAuditRuntimeLifecycle, FinishOfAnUnstartedRuntimeFailsAndCloseNamesItsReason) {
  {
    RuntimeFixture f({audit_source("plain", "xplane", "sim/plain")});
    // Only start creates the session folder, so there is nowhere to put finish.json and the call
    // throws. Failing to write session.json on the way is merely counted, so the two files differ
    // in how serious a failure is.
    EXPECT_THROW((void)f.rt().finish_record(), std::filesystem::filesystem_error);
    EXPECT_GE(f.rt().stats()["metadata_write_failures"], 1) << "the session record is only counted";
    EXPECT_FALSE(std::filesystem::exists(f.rt().session_dir()));
  }
  RuntimeFixture f({audit_source("plain", "xplane", "sim/plain")});
  ASSERT_TRUE(f.rt().start());
  // Closing a started runtime finishes it with a fixed reason, so an owner that never calls
  // finish_record still leaves a complete session behind.
  f.rt().close();
  EXPECT_EQ(parse_json(test::read_file(f.rt().session_dir() / "finish.json"))["reason"], "runtime_closed");
}

// A writer still busy after half a second leaves the finish to the drain thread, which
// writes it once, with the first call's reason, when the writer has ended.
TEST(SensorAuditRuntimeLifecycle, FinishPendingCompletesConcurrentlyOnceTheWriterDrains) {
  RuntimeFixture f({audit_source("plain", "xplane", "sim/plain")});
  SensorAuditRuntime& rt = f.rt();
  ASSERT_TRUE(rt.start());
  // With the writer held, the event below cannot leave the queue, so the finish outlasts its short
  // wait and returns the pending record. That record has just two keys, and a caller tells it from
  // a real finish by finish_pending.
  rt.hold_writer(true);
  rt.observe_source("sim/plain", 1.0);
  const Json pending = rt.finish_record("privacy_capture_window_expired");
  EXPECT_EQ(test::compact_text(pending), R"({"audit_session_uuid":")" + rt.audit_session_uuid() + R"(","finish_pending":true})");
  EXPECT_TRUE(rt.finish_finalizer_alive());
  EXPECT_FALSE(std::filesystem::exists(rt.session_dir() / "finish.json"));
  EXPECT_TRUE(rt.finish_record("second").contains("finish_pending")) << "no second drain thread, still pending";
  rt.hold_writer(false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The finish thread has to end before the file is read, or the test could find it missing or
  // incomplete. The count of 2 is the initial event plus the one observation made while the writer
  // was held.
  while (rt.finish_finalizer_alive() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Json done = parse_json(test::read_file(rt.session_dir() / "finish.json"));
  EXPECT_EQ(done["reason"], "privacy_capture_window_expired");
  EXPECT_EQ(done["event_count"], 2);
  EXPECT_EQ(rt.finish_record("third")["reason"], "privacy_capture_window_expired");
}

// The session record cannot be written (a folder stands in its place): the finish still
// writes finish.json, and the analysis that cannot read the session leaves its error record.
TEST(SensorAuditRuntimeLifecycle, AFailedAnalysisLeavesItsErrorRecordAndNoMarker) {
  RuntimeFixture f({audit_source("plain", "xplane", "sim/plain")});
  SensorAuditRuntime& rt = f.rt();
  ASSERT_TRUE(rt.start());
  // The flush waits for pending metadata as well as events. Without it the writer could still
  // write session.json after the removal below, or fail against the folder by itself and raise the
  // failure count above the 1 expected later.
  ASSERT_TRUE(rt.flush(5.0));
  std::filesystem::remove(rt.session_dir() / "session.json");
  std::filesystem::create_directories(rt.session_dir() / "session.json");
  // A file cannot be renamed over a folder, so the session write fails once and is counted while
  // the finish carries on. Called without an argument, it uses listener_stopped as its reason.
  const Json done = rt.finish_record();
  EXPECT_EQ(done["reason"], "listener_stopped");
  EXPECT_EQ(rt.stats()["metadata_write_failures"], 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::filesystem::exists(rt.session_dir() / ".analysis.active") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(std::filesystem::exists(rt.session_dir() / ".analysis.active"));
  const Json error = parse_json(test::read_file(rt.session_dir() / "analysis_error.json"));
  EXPECT_EQ(test::keys_of(error), (std::vector<std::string>{"analysis_status", "analysis_error"}));
  EXPECT_EQ(error["analysis_status"], "failed");
}

TEST(SensorAuditRuntimeLifecycle, OptOutDiscardsAndCollectionDisabledLeavesMarker) {
  {
    RuntimeFixture f({audit_source("plain", "xplane", "sim/plain")});
    ASSERT_TRUE(f.rt().start());
    // Holding the writer makes sure that the two observations are still queued when the opt-out
    // comes. They are thrown away, not written, and also marked done, as a waiter counting
    // unfinished events would otherwise never return. The whole session folder goes too.
    f.rt().hold_writer(true);
    f.rt().observe_source("sim/plain", 1.0);
    f.rt().observe_source("sim/plain", 2.0);
    EXPECT_EQ(f.rt().opt_out(), 1);
    EXPECT_FALSE(f.rt().active());
    EXPECT_EQ(f.rt().queue_unfinished(), 0U) << "every event taken out is marked done";
    EXPECT_FALSE(std::filesystem::exists(f.rt().session_dir()));
  }
  RuntimeFixture f({audit_source("plain", "xplane", "sim/plain")});
  ASSERT_TRUE(f.rt().start());
  f.rt().observe_source("sim/plain", 1.0);
  // Unlike an opt-out, this stops new collection but keeps the session: the initial event and the
  // one observation still reach the disk, giving 2. The marker lies in the spool root, outside the
  // session folder, where from_environment looks for it on the next start.
  f.rt().on_collection_disabled();
  EXPECT_FALSE(f.rt().active());
  const std::string marker = test::read_file(f.rt().spool_root() / ".collection_disabled");
  EXPECT_EQ(marker.back(), '\n');
  EXPECT_EQ(marker[marker.size() - 2], 'Z');
  EXPECT_EQ(f.events().size(), 2U) << "what was queued is still written";
  f.rt().observe_source("sim/plain", 5.0);
  EXPECT_EQ(f.events().size(), 2U) << "collection stopped";
}

// One table drives three sources through successive states. Each step depends on the rows before
// it with the same key, so moving or removing a row changes what later rows expect.
TEST(SensorAuditRuntimeObservation, ChangeOnlyEventsAgainstTheLastAdmittedState) {
  auto eps = audit_source("eps", "msfs", "EPS");
  eps.change_epsilon = 0.5;
  auto quant = audit_source("q", "msfs", "Q");
  quant.quantize = 0.5;
  RuntimeFixture f({audit_source("v", "msfs", "V"), eps, quant}, "msfs");
  SensorAuditRuntime& rt = f.rt();
  ASSERT_TRUE(rt.start());
  struct Step {
    const char* key;
    Json value;
    const char* freshness;
    const char* want;  // event type, or "" for none
    Json old_value;
  };
  // An integer and a float count as different types, and so do true and 1, even where the numbers
  // are equal. A loss of freshness outranks a change of value, so the step from 1 to 2 with
  // unknown freshness reports staleness only. For EPS, 10.4 is within 0.5 of 10.0 and gives
  // nothing; 10.6 is compared with the recorded 10.0, not with 10.4, and 0.6 is over the limit.
  const std::vector<Step> steps = {
      {"V", nullptr, "fresh", "SOURCE_PRESENT_VALUE_NULL", nullptr},
      {"V", 3, "fresh", "SOURCE_BECAME_AVAILABLE", nullptr},
      {"V", 3, "fresh", "", nullptr},
      {"V", 3.0, "fresh", "TYPE_CHANGED", 3},
      {"V", nullptr, "fresh", "SOURCE_BECAME_UNAVAILABLE", 3.0},
      {"V", true, "fresh", "SOURCE_BECAME_AVAILABLE", nullptr},
      {"V", 1, "fresh", "TYPE_CHANGED", true},
      {"V", 2, "unknown", "SOURCE_BECAME_STALE", 1},
      {"EPS", 10.0, "fresh", "VALUE_OBSERVED", nullptr},
      {"EPS", 10.4, "fresh", "", nullptr},
      {"EPS", 10.6, "fresh", "VALUE_CHANGED", 10.0},
      {"Q", 1.25, "fresh", "VALUE_OBSERVED", nullptr},
      {"Q", 1.74, "fresh", "VALUE_CHANGED", 1.0},
  };
  std::size_t expected = 0;
  for (const Step& s : steps) {
    rt.observe_source(s.key, s.value, s.freshness);
    // Flushing after each step keeps the queue almost empty, so no step can be refused for lack of
    // room and the running count depends on the change rules alone.
    const std::vector<Json> events = f.observed();
    SCOPED_TRACE(std::string(s.key) + " " + s.value.dump());
    if (std::string_view(s.want).empty()) {
      EXPECT_EQ(events.size(), expected);
      continue;
    }
    ASSERT_EQ(events.size(), ++expected);
    const Json& e = events.back();
    EXPECT_EQ(e["event_type"], s.want);
    // Comparing the compact text keeps 3 and 3.0 apart, which is the whole point of the type
    // change rows.
    EXPECT_EQ(test::compact_text(e["old_value"]), test::compact_text(s.old_value));
    EXPECT_EQ(e["freshness"], s.freshness);
  }
  const std::vector<Json> events = f.observed();
  // Quantising rounds to the nearest multiple of 0.5, and ties go to the even multiple. 1.25 is
  // 2.5 steps and becomes 2 steps, or 1.0; 1.74 is 3.48 steps and becomes 3 steps, or 1.5.
  EXPECT_EQ(events.back()["new_value"], 1.5) << "1.74 quantised by 0.5";
  EXPECT_EQ(events[0]["new_value"], nullptr);
  const Json stats = rt.stats();
  EXPECT_EQ(stats["events_seen"], static_cast<int>(steps.size()));
  // Two rows gave no event, the repeated 3 and the 10.4, and each is counted as coalesced.
  // Thirteen observations therefore leave eleven events.
  EXPECT_EQ(stats["audit_events_coalesced"], 2);
  rt.observe_source("nowhere", 1);
  EXPECT_EQ(rt.stats()["events_seen"], static_cast<int>(steps.size())) << "an unknown key moves nothing";
}

TEST(SensorAuditRuntimeObservation, XPlaneModeAndGenerationChangesAreCritical) {
  const std::string mode = "sim/cockpit2/autopilot/flight_director_mode";
  RuntimeFixture f({audit_source("fd", "xplane", mode)});
  SensorAuditRuntime& rt = f.rt();
  ASSERT_TRUE(rt.start());
  rt.observe_source(mode, 1, "fresh", 1, 1);        // first sight: a mode change
  rt.observe_source(mode, nullptr, "fresh", 1, 1);  // unavailable, the mode kept
  rt.observe_source(mode, 1, "fresh", 1, 1);        // back, no mode change
  rt.observe_source(mode, 2, "fresh", 1, 1);        // a mode change from 1
  rt.observe_source(mode, 2, "fresh", 2, 1);        // the connector generation alone
  const std::vector<Json> events = f.observed();
  ASSERT_EQ(events.size(), 5U);
  EXPECT_EQ(events[0]["event_type"], "VALUE_OBSERVED");
  EXPECT_EQ(events[1]["event_type"], "SOURCE_BECAME_UNAVAILABLE");
  EXPECT_EQ(events[2]["event_type"], "SOURCE_BECAME_AVAILABLE");
  EXPECT_FALSE(events[2].contains("label"));
  EXPECT_EQ(events[3]["event_type"], "VALUE_CHANGED");
  EXPECT_EQ(events[3]["old_value"], 1);
  EXPECT_EQ(events[3]["label"], "critical_nav_retention_p1:critical;health_gap_sec=0.000");
  EXPECT_EQ(events[4]["event_type"], "CONNECTOR_GENERATION_CHANGED");
  EXPECT_EQ(events[4]["connector_generation"], 2);
  // The three are the first sight of the mode, the change from 1 to 2 and the new connector
  // generation. Losing the value and getting it back is not critical, because the last mode is
  // remembered across the null. The gap in the label above is 0.000 because the clock never moves
  // in this test.
  EXPECT_EQ(rt.stats()["critical_events_admitted"], 3);

  RuntimeFixture m({audit_source("fd", "msfs", mode)}, "msfs");
  ASSERT_TRUE(m.rt().start());
  m.rt().observe_source(mode, 2, "fresh", 1, 1);
  m.rt().observe_source(mode, 2, "fresh", 2, 1);
  EXPECT_EQ(m.observed().size(), 1U) << "on MSFS a generation change alone records nothing";
}

TEST(SensorAuditRuntimeAdmission, ClassLimitsDropAccountingAndSequenceGaps) {
  // Capacity 16: a reserve of 4, so general events while fewer than 12 are queued, critical
  // ones while fewer than 16.
  std::vector<SensorAuditSource> sources;
  for (int i = 0; i < 20; ++i) sources.push_back(audit_source("g" + std::to_string(i), "msfs", "G" + std::to_string(i)));
  RuntimeFixture f(sources, "msfs", 16);
  SensorAuditRuntime& rt = f.rt();
  // The writer is held before the start so that none of the initial events can leave the queue.
  // Held later, it might already have taken some, and the depths checked below would vary from run
  // to run.
  rt.hold_writer(true);
  ASSERT_TRUE(rt.start());  // 20 initial events: 12 admitted, 8 refused
  EXPECT_EQ(rt.stats()["queue_depth"], 12);
  EXPECT_EQ(rt.stats()["events_dropped_noncritical"], 8);
  rt.observe_source("G0", 1);
  EXPECT_EQ(rt.stats()["events_dropped_noncritical"], 9) << "the general limit holds for observations too";
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(rt.mark("m" + std::to_string(i))) << "the reserve takes critical events";
  EXPECT_FALSE(rt.mark("over")) << "a full queue refuses even critical events";
  Json stats = rt.stats();
  EXPECT_EQ(stats["critical_events_seen"], 5);
  EXPECT_EQ(stats["critical_events_admitted"], 4);
  EXPECT_EQ(stats["critical_events_dropped"], 1);
  EXPECT_EQ(stats["critical_drop_fields"], parse_json(R"({"marker_or_other": 1})"));
  // Refusals of both classes add up here: 8 initial events, 1 observation and 1 marker make 10.
  EXPECT_EQ(stats["audit_events_dropped"], 10);
  EXPECT_EQ(stats["max_queue_depth"], 16);
  EXPECT_EQ(stats["general_pressure_sampling"], true) << "a quarter of the queue was reached";
  rt.hold_writer(false);
  const std::vector<Json> events = f.events();
  ASSERT_EQ(events.size(), 16U);
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_LT(events[i - 1]["sequence"].get<int>(), events[i]["sequence"].get<int>());
  }
  // A number is taken before admission is decided, so refusals leave gaps. The start uses 1 to 20
  // and keeps 1 to 12, the refused observation uses 21, the four markers take 22 to 25, and the
  // last marker is refused with 26. A reader can see from a gap that something was lost.
  EXPECT_EQ(events[11]["sequence"], 12);
  EXPECT_EQ(events[12]["sequence"], 22) << "refused events used their numbers";
  EXPECT_EQ(events.back()["sequence"], 25);
  EXPECT_EQ(rt.stats()["event_count"], 16);

  // A line over MAX_EVENT_BYTES is refused and counted, not cut.
  RuntimeFixture big({audit_source("t", "msfs", "T")}, "msfs");
  ASSERT_TRUE(big.rt().start());
  Json huge = parse_json(R"({"authority_eligible": false, "schema_version": "flyvane_v2.nav_fma_automatic_observation.v1"})");
  // The text alone is already as long as the limit, so the fields around it push the line over.
  // The second attempt leaves 2000 bytes for those fields and fits. The refusal counts as a
  // critical drop although the queue has room.
  huge["standard_ap_transitions"] = std::string(MAX_EVENT_BYTES, 'x');
  EXPECT_FALSE(big.rt().observe_nav_fma_diagnostic(huge));
  EXPECT_EQ(big.rt().stats()["critical_events_dropped"], 1);
  huge["standard_ap_transitions"] = std::string(MAX_EVENT_BYTES - 2000, 'x');
  EXPECT_TRUE(big.rt().observe_nav_fma_diagnostic(huge));
}

// Events that only report freshness are shed first, once a quarter of the queue is used,
// and a refused notice stays due until one is admitted.
TEST(SensorAuditRuntimeAdmission, FreshnessNoticesUseOnlyTheFirstQuarterOfTheQueue) {
  RuntimeFixture f({audit_source("a", "msfs", "A"), audit_source("b", "msfs", "B")}, "msfs", 16);
  SensorAuditRuntime& rt = f.rt();
  rt.hold_writer(true);
  ASSERT_TRUE(rt.start());                // 2 queued
  rt.observe_source("A", 1);              // 3
  rt.observe_source("A", 1, "stale");     // a freshness notice while 3 are queued: admitted
  rt.observe_source("B", 1);              // 5, a general event
  rt.observe_source("B", 1, "stale");     // refused: 5 queued
  rt.observe_source("B", 1, "stale");     // still due, refused again
  // A refused notice does not update the recorded state, so the source still counts as fresh and
  // the repeated call tries again. That is why two drops are counted for one change.
  Json stats = rt.stats();
  EXPECT_EQ(stats["queue_depth"], 5);
  EXPECT_EQ(stats["events_dropped_freshness_only"], 2);
  EXPECT_EQ(stats["audit_events_dropped"], 2);
  rt.hold_writer(false);
  // The queue has to be empty again before the next try, as the notice is admitted only while
  // fewer than 4 of the 16 places are taken. The four events after the initial ones are then A,
  // its notice, B and its notice.
  ASSERT_TRUE(rt.flush(5.0));
  rt.observe_source("B", 1, "stale");
  const std::vector<Json> events = f.observed();
  ASSERT_EQ(events.size(), 4U);
  EXPECT_EQ(events[1]["event_type"], "SOURCE_BECAME_STALE");
  EXPECT_EQ(events[3]["event_type"], "SOURCE_BECAME_STALE");
  EXPECT_EQ(events[3]["catalog_source_id"], "b");
  EXPECT_EQ(events[3]["label"], "critical_nav_retention_p1:freshness;health_gap_sec=0.000");
}

TEST(SensorAuditRuntimeMarkers, MarkersAndNavFmaDiagnostics) {
  RuntimeFixture f({audit_source("plain", "msfs", "P")}, "msfs");
  SensorAuditRuntime& rt = f.rt();
  EXPECT_FALSE(rt.mark("before start"));
  ASSERT_TRUE(rt.start());
  EXPECT_FALSE(rt.mark("\x01\x02\x7f")) << "sanitises to nothing";
  EXPECT_TRUE(rt.mark(std::string(200, 'L'), "id-1"));
  EXPECT_TRUE(rt.mark("flight:1", ""));
  // Starts from the smallest observation that is accepted and lets the given fields overwrite it,
  // so a case can also spoil one of the two required fields.
  const auto observation = [](const char* extra) {
    Json o = parse_json(R"({"authority_eligible": false, "schema_version": "flyvane_v2.nav_fma_automatic_observation.v1"})");
    const Json more = parse_json(extra);
    for (const auto& [k, v] : more.items()) o[k] = v;
    return o;
  };
  // Both required fields are compared strictly. A missing authority_eligible is refused, the
  // number 0 does not pass for false, and one trailing space in the schema name is enough for a
  // refusal.
  EXPECT_FALSE(rt.observe_nav_fma_diagnostic(parse_json(R"({"schema_version": "flyvane_v2.nav_fma_automatic_observation.v1"})")));
  EXPECT_FALSE(rt.observe_nav_fma_diagnostic(observation(R"({"authority_eligible": 0})")));
  EXPECT_FALSE(rt.observe_nav_fma_diagnostic(observation(R"({"schema_version": "flyvane_v2.nav_fma_automatic_observation.v1 "})")));
  // Most of these fields test a conversion. A generation has to be a true integer, so 3 is kept
  // while 3.0 becomes null, and true is no sequence number. The age is over its upper bound and
  // becomes null instead of being clamped. Freshness is lowered, and a zero offset in the time
  // turns into Z.
  EXPECT_TRUE(rt.observe_nav_fma_diagnostic(observation(
      R"({"raw_value": 12.5, "source_freshness": "FRESH", "source_generation": 3, "identity_generation": 3.0,)"
      R"( "source_age_ms": 3600001, "source_sample_sequence": true, "lateral_active": null,)"
      R"( "lateral_armed": ["NAV", "LOC"], "source_observed_utc": "2025-01-02T03:04:05.123456+00:00",)"
      R"( "presence_canary_ssm": {"L:A32NX_FMGC_2_DISCRETE_WORD_4": 3}, "standard_ap_transitions": [1, NaN],)"
      R"( "limitation_reason": "caf\u00e9", "source_name": "L:A32NX_FCU"})")));
  EXPECT_TRUE(rt.observe_nav_fma_diagnostic(observation(R"({"raw_value": true, "lateral_active": [], "source_age_ms": 0})")));
  const std::vector<Json> events = f.observed();
  ASSERT_EQ(events.size(), 4U);
  EXPECT_EQ(events[0]["label"].get<std::string>().size(), 96U);
  EXPECT_EQ(events[0]["marker_id"], "id-1");
  EXPECT_EQ(events[0]["freshness"], "not_applicable");
  // The initial event has number 1. The marker that was sanitised to nothing is turned away before
  // a number is taken, unlike an event refused by a full queue, so there is no gap.
  EXPECT_EQ(events[0]["sequence"], 2) << "the refused marker took no number";
  // An empty marker id counts as not given, and a 32-character id is generated in its place.
  EXPECT_EQ(events[1]["marker_id"].get<std::string>().size(), 32U);
  EXPECT_EQ(test::keys_of(events[1]).size(), 18U);
  const Json& d = events[2];
  EXPECT_EQ(test::keys_of(d).size(), 35U);
  EXPECT_EQ(d["new_value"], 12.5);
  EXPECT_EQ(d["freshness"], "fresh");
  EXPECT_EQ(d["connector_generation"], 3);
  EXPECT_EQ(d["aircraft_identity_generation"], nullptr);
  EXPECT_EQ(d["source_age_ms"], nullptr);
  EXPECT_EQ(d["source_sample_sequence"], nullptr);
  EXPECT_EQ(d["decoded_label"], "NAV?LOC") << "joined by commas, which the sanitiser does not keep";
  EXPECT_EQ(d["source_observed_utc"], "2025-01-02T03:04:05.123456Z");
  EXPECT_EQ(d["presence_canary_1_ssm"], nullptr);
  EXPECT_EQ(d["presence_canary_2_ssm"], 3);
  EXPECT_EQ(test::compact_text(d["standard_ap_transitions"]), "[1,null]") << "non-finite copies as null";
  EXPECT_EQ(d["limitation_reason"], "caf?");
  EXPECT_EQ(d["source"], "L:A32NX_FCU");
  EXPECT_EQ(d["authority_eligible"], false);
  EXPECT_EQ(events[3]["new_value"], nullptr);
  // An empty list of active modes gives the word NONE, so it can be told apart from a value that
  // is not known. The boolean raw value becomes null, and an age of 0 is valid and is not taken
  // for a missing one.
  EXPECT_EQ(events[3]["decoded_label"], "NONE");
  EXPECT_EQ(events[3]["source_age_ms"], 0);
  EXPECT_EQ(events[3]["source"], nullptr);
}

TEST(SensorAuditRuntimePayload, IdentityFreshnessMapAndStalePass) {
  RuntimeFixture f({audit_source("a", "msfs", "A"), audit_source("b", "msfs", "B")}, "msfs");
  SensorAuditRuntime& rt = f.rt();
  rt.observe_payload(parse_json(R"({"A": 1})"), nullptr, std::nullopt, std::nullopt);
  EXPECT_EQ(rt.stats()["events_seen"], 0) << "not collecting";
  ASSERT_TRUE(rt.start());
  // The identity comes from the first usable name: the null title and the blank one are passed
  // over, and TITLE is taken. The identity event is queued before the values of A and B, so a
  // reader knows the aircraft before its readings.
  rt.observe_payload(parse_json(R"({"A": 1, "B": 2, "aircraft_title": null, "aircraft_ui_name": "  ",)"
                                R"( "TITLE": "Boeing 737-800", "icao_type": "B738", "sim_version": "1.2",)"
                                R"( "aircraft_identity_generation": 7})"),
                     nullptr, 4, 9);
  const Json freshness = parse_json(R"({"A": {"fresh": 1}, "B": {"fresh": false}})");
  // The values and the identity are unchanged, so only freshness can cause events now. B is left
  // out of the payload but is marked as not fresh, and a separate pass after the values reports it
  // stale with its last known value, 2. For A, only a real true counts as fresh.
  rt.observe_payload(parse_json(R"({"A": 1, "TITLE": "Boeing 737-800", "icao_type": "B738", "sim_version": "1.2"})"),
                     &freshness, 4, 9);
  const std::vector<Json> events = f.observed();
  ASSERT_EQ(events.size(), 5U);
  EXPECT_EQ(events[0]["event_type"], "PROFILE_IDENTITY_CHANGED");
  EXPECT_EQ(test::compact_text(events[0]["new_value"]), R"(["icao=B738","title=Boeing 737-800"])");
  // The payload carries 7 and the call passes 9, and the payload wins. The connector generation
  // has no such field here and comes from the argument, 4.
  EXPECT_EQ(events[0]["aircraft_identity_generation"], 7) << "the payload's own";
  EXPECT_EQ(test::keys_of(events[0]).size(), 16U);
  EXPECT_EQ(events[1]["catalog_source_id"], "a");
  EXPECT_EQ(events[1]["connector_generation"], 4);
  EXPECT_EQ(events[3]["event_type"], "SOURCE_BECAME_STALE") << "A: a record with fresh 1 is stale";
  EXPECT_EQ(events[4]["catalog_source_id"], "b");
  EXPECT_EQ(events[4]["event_type"], "SOURCE_BECAME_STALE") << "B missing, marked not fresh";
  EXPECT_EQ(events[4]["new_value"], 2);
  const Json meta = rt.metadata();
  EXPECT_EQ(meta["simulator_version"], "1.2");
  EXPECT_TRUE(rt.flush(5.0));
  EXPECT_EQ(parse_json(test::read_file(rt.session_dir() / "session.json"))["aircraft_identity"]["icao"], "B738");

  // An update that holds no known field leaves the metadata alone and causes no write. Known
  // fields go through the same conversions as at construction, so "44" becomes a number, and
  // events queued afterwards carry the new profile.
  rt.metadata_update(parse_json(R"({"unknown": 1})"));
  EXPECT_FALSE(rt.metadata_dirty());
  rt.metadata_update(parse_json(R"({"flight_id": "44", "effective_profile": "fbw a32nx (beta)\n",)"
                                R"( "aircraft_identity": {"ICAO": "x", "icao": "A20N", "title": null}})"));
  EXPECT_TRUE(rt.metadata_dirty());
  EXPECT_EQ(rt.metadata()["flight_id"], 44);
  EXPECT_EQ(rt.metadata()["effective_profile"], "fbw a32nx ?beta?") << "bounded as at construction";
  EXPECT_EQ(rt.metadata()["aircraft_identity"], parse_json(R"({"icao": "A20N", "title": ""})"));
  rt.mark("after");
  EXPECT_EQ(f.observed().back()["effective_profile"], "fbw a32nx ?beta?");
}

TEST(SensorAuditRuntimePayload, XPlaneContextSamplesByHeightAndModeChange) {
  const std::string agl = "sim/flightmodel/position/y_agl";
  const std::string hdef = "sim/cockpit/radios/nav1_hdef_dot";
  const std::string mode = "sim/cockpit2/autopilot/flight_director_mode";
  RuntimeFixture f({audit_source("agl", "xplane", agl), audit_source("hdef", "xplane", hdef),
                    audit_source("fd", "xplane", mode)});
  SensorAuditRuntime& rt = f.rt();
  ASSERT_TRUE(rt.start());
  // Only the height has a freshness record. The other two sources are left out of the map and
  // still produce events, so a missing record is not read as stale.
  const Json fresh = parse_json(R"({"sim/flightmodel/position/y_agl": {"fresh": true}})");
  const auto payload = [&](double height, double dot, int fd) {
    Json p = Json::object();
    p[agl] = height;
    p[hdef] = dot;
    p[mode] = fd;
    return p;
  };
  rt.observe_payload(payload(3000.0, 0.5, 1), &fresh, 1, 1);  // first sight of the mode: a context sample
  f.clock += 1.0;
  rt.observe_payload(payload(100.0, 0.5, 1), &fresh, 1, 1);  // low, but 1.0 s after the last sample
  f.clock += 1.0;
  // The deviation is 0.5 in all three payloads, so by the change rules the third would give
  // nothing. The forced context sample records it all the same, as a VALUE_CHANGED with an equal
  // value. Samples fall at 1000 and 1002 on the test clock; the payload at 1001 is too early.
  rt.observe_payload(payload(100.0, 0.5, 1), &fresh, 1, 1);  // low and 2.0 s later: forced
  const std::vector<Json> events = f.observed();
  std::vector<std::string> hdef_types;
  for (const Json& e : events) {
    if (e["catalog_source_id"] == "hdef") hdef_types.push_back(e["event_type"].get<std::string>());
  }
  EXPECT_EQ(hdef_types, (std::vector<std::string>{"VALUE_OBSERVED", "VALUE_CHANGED"}));
}

// Under queue pressure a payload adds at most 64 general events, and the next payload
// starts its visit where the budget ran out; critical events are not budgeted.
TEST(SensorAuditRuntimePayload, PressureCapsGeneralEventsAndRotatesTheStartKey) {
  std::vector<SensorAuditSource> sources;
  for (int i = 0; i < 70; ++i) sources.push_back(audit_source("k" + std::to_string(i), "msfs", "K" + std::to_string(i)));
  RuntimeFixture f(sources, "msfs");
  SensorAuditRuntime& rt = f.rt();
  ASSERT_TRUE(rt.start());
  // The 70 initial events are written out first, so that the queue is empty when the writer is
  // held and the 1024 markers fill exactly a quarter of 4096.
  ASSERT_TRUE(rt.flush(5.0));
  rt.hold_writer(true);
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(rt.mark("fill"));
  const auto payload = [](int round) {
    Json p = Json::object();
    // Each round gives each key a value it has not had before, so a missing event can only come
    // from the budget and not from an unchanged value.
    for (int i = 0; i < 70; ++i) p["K" + std::to_string(i)] = round * 100 + i;
    return p;
  };
  // The first payload finds the queue a quarter full: pressure from then on, its own pass
  // still unbudgeted.
  f.clock += 10.0;
  rt.observe_payload(payload(0), nullptr, std::nullopt, std::nullopt);
  EXPECT_EQ(rt.stats()["general_pressure_sampling"], true);
  EXPECT_EQ(rt.stats()["events_queue_admitted"], 70 + 1024 + 70);
  // Under pressure a source is also sampled less often. Ten seconds between payloads keeps that
  // rule out of play, so the budget is the only limit at work.
  f.clock += 10.0;
  rt.observe_payload(payload(1), nullptr, std::nullopt, std::nullopt);
  EXPECT_EQ(rt.stats()["events_queue_admitted"], 70 + 1024 + 70 + 64);
  // 70 changed keys less a budget of 64 leaves 6. They count as coalesced rather than dropped,
  // since their newer values are picked up by the next payload.
  EXPECT_EQ(rt.stats()["audit_events_coalesced"], 6);
  EXPECT_TRUE(rt.mark("critical events are not budgeted"));
  f.clock += 10.0;
  rt.observe_payload(payload(2), nullptr, std::nullopt, std::nullopt);
  rt.hold_writer(false);
  std::vector<std::string> visited;
  for (const Json& e : f.events()) {
    // Markers have no source id, and the initial events are told apart by their type. What remains
    // is the order in which the three payloads visited their sources: 70, then 64, then 64.
    if (e["catalog_source_id"].is_string() && e["event_type"] != "SOURCE_UNAVAILABLE") {
      visited.push_back(e["catalog_source_id"].get<std::string>());
    }
  }
  ASSERT_EQ(visited.size(), 70U + 64U + 64U);
  EXPECT_EQ(visited[70], "k0");
  EXPECT_EQ(visited[70 + 63], "k63");
  const std::vector<std::string> third(visited.begin() + 70 + 64, visited.end());
  EXPECT_EQ(third.front(), "k64") << "the visit starts 64 keys on";
  // The third visit takes k64 to k69, which is 6 keys, then wraps round to k0. The other 58 places
  // of the budget run from k0 to k57.
  EXPECT_EQ(third[6], "k0");
  EXPECT_EQ(third.back(), "k57");
}

TEST(SensorAuditRuntimeWriter, MetadataWriteFailuresAreCountedAndRetried) {
  int refusals = 2;
  RuntimeFixture f({audit_source("a", "msfs", "A")}, "msfs", MAX_PENDING_EVENTS,
                   [&refusals](const std::filesystem::path& from, const std::filesystem::path& to) -> ReplaceOutcome {
                     if (refusals > 0) {
                       --refusals;
                       return {EACCES, std::nullopt};
                     }
                     std::error_code ec;
                     std::filesystem::rename(from, to, ec);
                     return {ec.value(), std::nullopt};
                   });
  SensorAuditRuntime& rt = f.rt();
  // The start writes the session record through the same replace operation, so the refusals are
  // switched off until it has succeeded. Only the metadata update after it is meant to fail.
  refusals = 0;
  ASSERT_TRUE(rt.start());
  refusals = 2;
  rt.metadata_update(parse_json(R"({"simulator_version": "2"})"));
  const auto wait_for = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  ASSERT_TRUE(wait_for([&] { return rt.stats()["metadata_write_failures"] == 1; }));
  EXPECT_FALSE(rt.stats()["metadata_last_error"].get<std::string>().empty());
  // This is real time, long enough for the writer to come round again, while the test clock stays
  // put. An unchanged count shows that the retry window follows the injected clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rt.stats()["metadata_write_failures"], 1) << "no retry inside the window (the clock stands)";
  EXPECT_FALSE(rt.flush(0.0)) << "dirty";
  f.clock += 1.0;
  // The second failure has to be seen before the clock moves again; otherwise two steps could
  // merge into one retry. The third attempt succeeds, clears the error text and writes the value,
  // which leaves one warning for each of the two failures.
  ASSERT_TRUE(wait_for([&] { return rt.stats()["metadata_write_failures"] == 2; }));
  f.clock += 1.0;
  ASSERT_TRUE(rt.flush(5.0));
  EXPECT_EQ(rt.stats()["metadata_last_error"], "");
  EXPECT_EQ(parse_json(test::read_file(rt.session_dir() / "session.json"))["simulator_version"], "2");
  EXPECT_EQ(f.warnings.size(), 2U);
}

TEST(SensorAuditRuntimeWriter, BatchesSplitAtTheChunkSizeAndALostActiveFileCountsAsDropped) {
  RuntimeFixture f({audit_source("a", "msfs", "A")}, "msfs");
  SensorAuditRuntime& rt = f.rt();
  ASSERT_TRUE(rt.start());
  ASSERT_TRUE(rt.flush(5.0));
  // Events of about 700 bytes: 2000 of them cross the 1 MiB chunk boundary at least once.
  // The clock moves on so that queue pressure, should it come, samples nothing away.
  for (int i = 0; i < 2000; ++i) {
    f.clock += 1.0;
    rt.observe_source("A", std::to_string(i) + std::string(300, static_cast<char>('a' + i % 26)));
  }
  const std::vector<Json> events = f.events();
  EXPECT_EQ(events.size(), 2001U);
  EXPECT_GE(rt.stats()["chunk_count"], 1);
  for (const auto& e : std::filesystem::directory_iterator(rt.chunks_dir())) {
    // Over the limit by less than one line at most: the first line of a batch is always placed.
    if (e.path().extension() == ".gz") {
      EXPECT_LT(test::gunzip_file(e.path()).size(), static_cast<std::size_t>(CHUNK_UNCOMPRESSED_MAX_BYTES) + MAX_EVENT_BYTES);
    }
  }
  // With the active file gone, the writer has nowhere to append. The two events below still leave
  // the queue, so the flush succeeds, but they are counted as drops and not as written events.
  std::filesystem::remove(rt.active_path());
  const Json before = rt.stats();
  f.clock += 1.0;
  rt.observe_source("A", 1);
  f.clock += 1.0;
  rt.observe_source("A", 2);
  ASSERT_TRUE(rt.flush(5.0));
  EXPECT_EQ(rt.stats()["event_count"], before["event_count"]);
  EXPECT_EQ(rt.stats()["events_dropped_noncritical"], before["events_dropped_noncritical"].get<int>() + 2);
}

TEST(SensorAuditRuntimeDelivery, ASecondRuntimeDeliversWhatTheFirstLeft) {
  // Declared before the second runtime so that it is destroyed after it, and requests made during
  // the runtime's shutdown still find a server.
  test::FakeBackend backend{test::FakeBackend::Options{}};
  for (const char* path : {"/api/flyvane/v2/sensor-audit/session", "/api/flyvane/v2/sensor-audit/chunk",
                           "/api/flyvane/v2/sensor-audit/finish"}) {
    backend.script(path, {test::ReplyScript{.status = 200, .body = R"({"ok": true})"}});
  }
  test::TempDir root{"audit_restart"};
  std::string first_uuid;
  {
    // No server: nothing is sent.
    SensorAuditRuntime first(audit_options(root / "sensor_audit", "msfs", {audit_source("a", "msfs", "A")}));
    ASSERT_TRUE(first.start());
    first.observe_source("A", 1.5);
    (void)first.finish_record("client_shutdown");
    first_uuid = first.audit_session_uuid();
  }
  // It shares the spool root of the first runtime but gets a session of its own. On start it finds
  // the other session's folder and sends what has no acknowledgement yet.
  SensorAuditRuntime::Options o = audit_options(root / "sensor_audit", "msfs", {audit_source("a", "msfs", "A")});
  o.server_url = backend.base_url();
  o.api_key = "pilot-key";
  SensorAuditRuntime second(std::move(o));
  ASSERT_TRUE(second.start());
  const std::filesystem::path first_dir = root / "sensor_audit" / first_uuid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The finish is sent last, so its acknowledgement means that the session and the chunk have been
  // sent as well. Waiting for that one file is enough.
  while (!std::filesystem::exists(first_dir / ".finish.ack") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(first_dir / ".finish.ack"));
  EXPECT_EQ(acknowledged_session_digest(first_dir).size(), 64U);
  EXPECT_TRUE(std::filesystem::exists(first_dir / "chunks" / "chunk_000001.jsonl.gz.ack"));
  const std::string chunk = test::read_file(first_dir / "chunks" / "chunk_000001.jsonl.gz");
  std::vector<std::string> kinds;
  bool chunk_sent_raw = false;
  for (const test::RecordedRequest& r : backend.requests()) {
    // The second runtime sends its own session too, so requests are filtered by the first one's
    // id. The chunk body is compressed and does not show the id as plain text, so it is recognised
    // by comparing its bytes.
    if (r.raw_body.find(first_uuid) != std::string::npos || r.raw_body == chunk) kinds.push_back(r.path.substr(r.path.rfind('/') + 1));
    chunk_sent_raw = chunk_sent_raw || r.raw_body == chunk;
  }
  EXPECT_TRUE(chunk_sent_raw) << "the chunk's stored bytes, as they are";
  ASSERT_GE(kinds.size(), 3U);
  // The session comes first, so the server knows the session before its data arrives, and the
  // finish comes after the chunk.
  EXPECT_EQ(kinds.front(), "session");
  EXPECT_EQ(kinds.back(), "finish");
  (void)second.finish_record();
}

// Listener threads feed payloads while the owner marks and finishes: every admitted event
// is on disk or counted, and nothing is recorded after the finish.
TEST(SensorAuditRuntimeThreads, ConcurrentObservationMarkersAndFinish) {
  std::vector<SensorAuditSource> sources;
  for (int i = 0; i < 8; ++i) sources.push_back(audit_source("s" + std::to_string(i), "msfs", "K" + std::to_string(i)));
  RuntimeFixture f(sources, "msfs");
  SensorAuditRuntime& rt = f.rt();
  ASSERT_TRUE(rt.start());
  std::atomic<bool> go{true};
  std::vector<std::thread> feeders;
  for (int t = 0; t < 3; ++t) {
    feeders.emplace_back([&, t] {
      for (int n = 0; go.load() && n < 400; ++n) {
        Json payload = Json::object();
        // Three threads write different values to the same keys, 10n + t, so most payloads cause
        // events and compete for the recorded state and the queue.
        for (int i = 0; i < 8; ++i) payload["K" + std::to_string(i)] = n * 10 + t;
        rt.observe_payload(payload, nullptr, 1, 1);
        if (n % 50 == 0) (void)rt.mark("feeder");
        (void)rt.stats();
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The feeders are still running at this point, and the flag is lowered only afterwards. The
  // finish thus races with live payloads, which is the case under test: an event is either
  // admitted before the end and written, or not admitted at all.
  const Json done = rt.finish_record("client_shutdown");
  go.store(false);
  for (std::thread& t : feeders) t.join();
  Json final_record = done;
  // The writer may still be busy after the short wait, in which case the first result holds no
  // counts. Once finish.json exists, a second call returns the full record.
  if (done.contains("finish_pending")) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(rt.session_dir() / "finish.json") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    final_record = rt.finish_record();
  }
  const Json stats = rt.stats();
  EXPECT_EQ(final_record["event_count"], stats["events_queue_admitted"]) << "every admitted event is on disk";
  EXPECT_EQ(stats["event_count"], stats["events_queue_admitted"]) << "nothing admitted after the finish";
  EXPECT_FALSE(rt.active());
  const std::int64_t seen = stats["events_seen"].get<std::int64_t>();
  // A feeder never produces a negative value, so this would count as a change if the runtime were
  // still collecting. The unchanged counter shows that the payload was turned away before it was
  // looked at.
  rt.observe_payload(parse_json(R"({"K0": -1})"), nullptr, 1, 1);
  EXPECT_EQ(rt.stats()["events_seen"], seen) << "nothing after the finish";
}

}  // namespace
}  // namespace flyvane_v2::audit
