// The recorder with its worker: the real sensor-audit runtime and uploader against the fake
// backend on loopback, the privacy claim against another holder of the allocation lease,
// the pruning of unmanaged folders, a recording process killed mid-flight, and the real
// listeners feeding the recorder through their observer interfaces.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "flyvane_v2/audit/nav_evidence.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/forensic/forensic_locks.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "support/env_guard.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_xplane.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/profiles_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_child.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::audit::nav_evidence {
namespace {

namespace ep = evidence_policy;
namespace fs = std::filesystem;

// Drives the recorder with its worker thread running, from start to the summary and evidence files
// it leaves behind. Shared helpers fill the common options, make payloads that differ in a single
// mode, and split evidence text into JSON objects. The usual order is create, start, observations,
// then a wait for the worker or a close, and only then the checks, because the worker runs on its
// own thread. Outside the delivery test the runtime factory yields no runtime, throws, or gives
// one that cannot start, so those flights stay on the local disk.
Options base_options(const fs::path& config_dir, std::string simulator = "xplane") {
  Options o;
  o.config_dir = config_dir;
  o.effective_profile = "default";
  o.client_version = "flyvane-test/2.0";
  o.operational_session_id = "worker-session";
  o.simulator = std::move(simulator);
  return o;
}

// Fills each policy field with 0.0 first and sets FD1 and AGL afterwards, so the loop cannot
// overwrite them. Two payloads made here differ only in FD1: full_payload(0.0) followed by
// full_payload(2.0) is one mode change and nothing else.
Json full_payload(double fd1) {
  Json p = Json::object();
  for (const auto& field : ep::FIELDS) p[std::string(field.key)] = 0.0;
  p[std::string(nav_fields::FD1)] = fd1;
  p[std::string(ep::AGL)] = 300.0;
  return p;
}

// Cuts from start to the next newline and goes on one past it. For two lines of {} the newlines
// sit at 2 and 5, so start moves to 3 and then to 6, the size, and two objects come back. Empty
// text gives an empty vector.
std::vector<Json> lines_of(const std::string& text) {
  std::vector<Json> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(test::parse_json(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

// Leaves the runtime factory unset, so the recorder makes the real runtime, and has the backend
// answer 200 on all three paths. finish_stats asks for the end, and the worker must then leave
// before any close is called, so the acked state comes from the finish path alone.
TEST(NavEvidenceWorker, RealRuntimeDeliversAndTheSummaryMirrorsIt) {
  test::ScopedEnv env;
  env.set("FLYVANE_SENSOR_AUDIT_ENABLED", "1");
  test::FakeBackend backend{test::FakeBackend::Options{}};
  for (const char* path : {"/api/flyvane/v2/sensor-audit/session", "/api/flyvane/v2/sensor-audit/chunk",
                           "/api/flyvane/v2/sensor-audit/finish"}) {
    backend.script(path, {test::ReplyScript{.status = 200, .body = R"({"ok": true})"}});
  }
  test::TempDir dir{"nav_worker_runtime"};
  Options o = base_options(dir.path());
  o.server_url = backend.base_url();
  o.api_key = "pilot-key";
  o.flight_id = 4242;
  const auto recorder = NavFmaEvidence::create(o);
  ASSERT_TRUE(recorder->start());
  // The runtime may not exist yet when start returns, so the pointer is tested before active() is
  // called on it. Waiting here means both observations are made with an active runtime.
  ASSERT_TRUE(test::within(60.0, [&] { return recorder->runtime() != nullptr && recorder->runtime()->active(); }));
  EXPECT_TRUE(recorder->audit_session_uuid().is_string());
  recorder->observe_payload(full_payload(0.0), nullptr, Json(1), Json(1));
  recorder->observe_payload(full_payload(2.0), nullptr, Json(1), Json(1));
  // A mark can be refused, so the wait repeats the call until one is accepted.
  EXPECT_TRUE(test::within(60.0, [&] { return recorder->mark("operator_marker"); }));
  (void)recorder->finish_stats();
  ASSERT_TRUE(test::within(120.0, [&] { return !recorder->worker_alive(); }));
  const Json s = recorder->stats();
  EXPECT_EQ(s["finish_state"], "acked") << s.dump();
  EXPECT_EQ(s["enabled_effective"], true);
  EXPECT_EQ(s["audit_generation"], 1);
  EXPECT_EQ(s["uploader_configured"], true);
  EXPECT_GE(s["chunks_generated"].get<std::int64_t>(), 1);
  EXPECT_EQ(s["first_chunk_sequence"], 1);
  EXPECT_EQ(s["chunks_pending"], 0);
  EXPECT_GE(s["chunks_acked"].get<std::int64_t>(), 1);
  EXPECT_EQ(s["last_http_status"], 200);
  EXPECT_TRUE(s["runtime_stopped_at_utc"].is_string());
  // The files hold the flight: both events and the final summary.
  const Json on_disk = test::parse_json(test::read_file(recorder->session_dir() / SUMMARY_NAME));
  EXPECT_EQ(on_disk["finish_state"], "acked");
  const std::vector<Json> events = lines_of(test::read_file(recorder->session_dir() / EVIDENCE_NAME));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0]["event_class"], "MODE_CHANGE_CRITICAL");
  bool fd_change = false;
  // The FD1 change has no fixed place among the events, so the whole list is searched and a hit in
  // an earlier event is kept.
  for (const Json& e : events) fd_change = fd_change || e["mode_changes"].contains(std::string(nav_fields::FD1));
  EXPECT_TRUE(fd_change);
  bool session_posted = false;
  // The path ending tells the session post from the chunk and finish posts, which go to the same
  // backend.
  for (const test::RecordedRequest& r : backend.requests()) session_posted = session_posted || r.path.ends_with("/session");
  EXPECT_TRUE(session_posted);
  recorder->close();
}

// Goes through the ways a flight can be without a runtime: three by settings, then a factory that
// throws. Each must name its reason, end as local_only and still write its evidence.
TEST(NavEvidenceWorker, DisabledAuditKeepsEvidenceLocalAndNamesWhy) {
  struct Row {
    const char* name;
    std::optional<std::string> env;
    bool enabled;
    const char* reason;
  };
  // With no value in the environment and the setting on, the cool-down is the reason. A "0" in the
  // environment or a setting of false gives the other reason. The delivery test sets "1" to get
  // past both.
  const Row rows[] = {{"cool-down", std::nullopt, true, "collection_disabled_cooldown"},
                      {"switched off", "0", true, "setting_or_environment_disabled"},
                      {"setting off", std::nullopt, false, "setting_or_environment_disabled"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ScopedEnv env;
    env.set("FLYVANE_SENSOR_AUDIT_ENABLED", row.env);
    test::TempDir dir{"nav_worker_disabled"};
    Options o = base_options(dir.path());
    o.enabled = row.enabled;
    o.runtime_factory = [](SensorAuditRuntime::EnvironmentArgs) { return std::unique_ptr<SensorAuditRuntime>(); };
    const auto recorder = NavFmaEvidence::create(o);
    ASSERT_TRUE(recorder->start());
    recorder->observe_payload(full_payload(1.0), nullptr, Json(1), Json(1));
    // close follows the single observation at once, so the one line expected below also shows that
    // evidence still waiting is written before the worker ends.
    recorder->close(30.0);
    EXPECT_FALSE(recorder->worker_alive());
    const Json s = recorder->stats();
    EXPECT_EQ(s["disabled_reason"], row.reason);
    EXPECT_EQ(s["finish_state"], "local_only");
    EXPECT_EQ(lines_of(test::read_file(recorder->session_dir() / EVIDENCE_NAME)).size(), 1u);
  }
  // A factory that fails: local evidence all the same.
  test::TempDir dir{"nav_worker_failing"};
  Options o = base_options(dir.path());
  // The return type has to be spelled out: a body that only throws would be deduced as void and
  // would not convert to the factory type.
  o.runtime_factory = [](SensorAuditRuntime::EnvironmentArgs) -> std::unique_ptr<SensorAuditRuntime> {
    throw std::invalid_argument("bad runtime");
  };
  const auto recorder = NavFmaEvidence::create(o);
  ASSERT_TRUE(recorder->start());
  recorder->observe_payload(full_payload(1.0), nullptr, Json(1), Json(1));
  recorder->close(30.0);
  EXPECT_EQ(recorder->stats()["disabled_reason"], "runtime_start_failed");
  // The C++ exception is reported under another name: std::invalid_argument appears as ValueError.
  EXPECT_EQ(recorder->stats()["last_application_error_code"], "ValueError");
  EXPECT_EQ(recorder->stats()["finish_state"], "local_only");
  EXPECT_EQ(lines_of(test::read_file(recorder->session_dir() / EVIDENCE_NAME)).size(), 1u);
}

// close lands at each of the worker's first clock readings in turn: in the set-up writes, or
// in a loop turn that has already looked for a finish and then sees the stop. Wherever it
// lands, the flight ends in its finished state with its stop time, in memory and on disk.
TEST(NavEvidenceWorker, CloseEndsTheFlightWhereverTheWorkerIs) {
  test::TempDir spool_dir{"nav_worker_close_spool"};
  // A plain file occupies the spool path, so no folder can be made there and the runtime's start
  // fails on each run. The path is declared ahead of the rows because the second factory refers to
  // it.
  const fs::path not_a_folder = spool_dir.path() / "spool";
  test::write_file(not_a_folder, "a file where the spool folder should be");
  struct Row {
    const char* name;
    RuntimeFactory factory;
    const char* finish_state;
  };
  const Row rows[] = {
      {"no runtime", [](SensorAuditRuntime::EnvironmentArgs) { return std::unique_ptr<SensorAuditRuntime>(); },
       "local_only"},
      // Its start fails on the spool path: the runtime is there but never active, so only the
      // recorder's own finish step ends the flight.
      {"a runtime that never started",
       [&](SensorAuditRuntime::EnvironmentArgs args) {
         SensorAuditRuntime::Options r;
         r.spool_root = not_a_folder;
         r.simulator = args.simulator;
         r.client_version = args.client_version;
         r.catalog = std::move(args.catalog);
         r.monotonic = [] { return 1000.0; };
         return std::make_unique<SensorAuditRuntime>(std::move(r));
       },
       "pending"},
  };
  for (const Row& row : rows) {
    // Each landing gets a new folder, recorder and counter. If the worker never came to the chosen
    // reading, nothing would close the recorder and the wait for the worker's end would fail, so a
    // landing cannot pass without being reached.
    for (int landing = 1; landing <= 8; ++landing) {
      SCOPED_TRACE(std::string(row.name) + ", close at worker clock reading " + std::to_string(landing));
      test::TempDir dir{"nav_worker_close_point"};
      Options o = base_options(dir.path());
      o.runtime_factory = row.factory;
      // The clock goes into the options before the recorder exists, so it finds the recorder
      // through this pointer. It is filled between create and start, ahead of the worker's first
      // reading.
      std::atomic<NavFmaEvidence*> target{nullptr};
      std::atomic<int> readings{0};
      // A still clock, so no periodic write falls due and every turn reads it the same way.
      // close from the worker itself sets the finish and the stop before the worker goes on
      // (its join returns at once on the worker's own thread).
      o.monotonic = [&] {
        // The thread name is tested first, so readings made on the test's own thread are not
        // counted. Equality makes close run once: with landing 3, a reading taken inside that
        // close counts as 4 and does not call close again.
        if (current_thread_name() == WORKER_THREAD_NAME && ++readings == landing) target.load()->close(30.0);
        return 1000.0;
      };
      const auto recorder = NavFmaEvidence::create(o);
      target = recorder.get();
      ASSERT_TRUE(recorder->start());
      ASSERT_TRUE(test::within(60.0, [&] { return !recorder->worker_alive(); }));
      const Json s = recorder->stats();
      EXPECT_EQ(s["detach_reason"], "client_shutdown");
      EXPECT_EQ(s["finish_state"], row.finish_state);
      EXPECT_TRUE(s["runtime_stopped_at_utc"].is_string());
      const Json on_disk = test::parse_json(test::read_file(recorder->session_dir() / SUMMARY_NAME));
      EXPECT_EQ(on_disk["finish_state"], row.finish_state);
      // Equal times show that the summary on disk was written after the stop time was set, not
      // left over from an earlier write.
      EXPECT_EQ(on_disk["runtime_stopped_at_utc"], s["runtime_stopped_at_utc"]);
    }
  }
}

// Tries three claims with the same options: the allocation lease is held elsewhere, the session
// folder already exists, and nothing stands in the way. In both refusals the worker ends without a
// close and gives the same disabled reason, so only the error code tells the two apart.
TEST(NavEvidenceWorker, PrivacyClaimFailuresLeaveTheFlightLocalOnly) {
  test::TempDir dir{"nav_worker_privacy"};
  const fs::path root = dir.path() / "passive_nav";
  // The root has to exist before the test can take the lock file inside it.
  fs::create_directories(root);
  Options o = base_options(dir.path());
  o.privacy_managed = true;
  o.runtime_factory = [](SensorAuditRuntime::EnvironmentArgs) { return std::unique_ptr<SensorAuditRuntime>(); };
  {
    // Another holder of the allocation lease (the same lock as another process takes).
    auto held = core::forensic_locks::Lease::take(root / ".privacy-allocation.lock");
    // held lives to the end of this block, so the lease stays taken for the whole life of this
    // recorder and is free again for the next.
    ASSERT_TRUE(held.ok());
    const auto recorder = NavFmaEvidence::create(o);
    ASSERT_TRUE(recorder->start());
    ASSERT_TRUE(test::within(30.0, [&] { return !recorder->worker_alive(); }));
    const Json s = recorder->stats();
    EXPECT_EQ(s["disabled_reason"], "privacy_storage_unavailable");
    EXPECT_EQ(s["last_application_error_code"], "PermissionError");
    EXPECT_FALSE(recorder->active());
    EXPECT_FALSE(fs::exists(recorder->session_dir()));
  }
  {
    // An existing folder of the same flight is never taken over.
    const auto recorder = NavFmaEvidence::create(o);
    // The folder is made after create, which gives its path, and before start, so the worker's
    // claim is sure to find it there.
    fs::create_directories(recorder->session_dir());
    ASSERT_TRUE(recorder->start());
    ASSERT_TRUE(test::within(30.0, [&] { return !recorder->worker_alive(); }));
    EXPECT_EQ(recorder->stats()["disabled_reason"], "privacy_storage_unavailable");
    EXPECT_EQ(recorder->stats()["last_application_error_code"], "ValueError");
    // Cleared so that the leftover folder cannot block the next claim, which uses the same
    // options.
    fs::remove_all(recorder->session_dir());
  }
  {
    // A claimed flight carries the policy and keeps its lease until the worker ends.
    const auto recorder = NavFmaEvidence::create(o);
    ASSERT_TRUE(recorder->start());
    recorder->observe_payload(full_payload(1.0), nullptr, Json(1), Json(1));
    // The evidence file shows that the claim has gone through, so the refusal checked next comes
    // from the lease the running recorder holds.
    ASSERT_TRUE(test::within(30.0, [&] { return fs::exists(recorder->session_dir() / EVIDENCE_NAME); }));
    EXPECT_FALSE(core::forensic_locks::Lease::take(recorder->session_dir() / ".privacy.lock").ok());
    recorder->close(30.0);
    const Json s = recorder->stats();
    EXPECT_EQ(s["privacy_policy"], "forensic_privacy_v1_30_90");
    EXPECT_EQ(s["remote_legacy_collection"], "DISABLED_LOCAL_ONLY");
    EXPECT_TRUE(s["local_raw_expires_epoch"].is_number());
    // The same lock can be taken once close has ended the worker, which shows that the lease was
    // given back.
    EXPECT_TRUE(core::forensic_locks::Lease::take(recorder->session_dir() / ".privacy.lock").ok());
  }
}

// Sets up folders whose ages decide who goes: t5 at 10 seconds and t4 at 20 are the two newest,
// and t1 to t3 at 50, 40 and 30 are left to prune. The other entries each miss one condition:
// capital letters, 23 characters instead of 24, a lock file inside, a link, or a plain file.
TEST(NavEvidenceWorker, UnmanagedRecorderPrunesOnlyOldOwnedFolders) {
  test::TempDir dir{"nav_worker_prune"};
  const fs::path root = dir.path() / "passive_nav";
  fs::create_directories(root);
  const auto now = fs::file_time_type::clock::now();
  // Ages are counted back from a single clock reading, so the order of the folders does not depend
  // on how fast they are made.
  const auto folder = [&](const std::string& name, int age) {
    fs::create_directories(root / name);
    fs::last_write_time(root / name, now - std::chrono::seconds(age));
  };
  const std::string t1(24, '1'), t2(24, '2'), t3(24, '3'), t4(24, '4'), t5(24, '5');
  for (const auto& [name, age] : std::vector<std::pair<std::string, int>>{{t1, 50}, {t2, 40}, {t3, 30}, {t4, 20}, {t5, 10}}) {
    folder(name, age);
  }
  folder(std::string(24, 'A'), 60);
  folder(std::string(23, '6'), 60);
  fs::create_directories(root / std::string(24, '7'));
  test::write_file(root / std::string(24, '7') / ".privacy.lock", "");
  // Writing the lock file renews the folder's modification time, so the age is set after it. In
  // the other order the folder would count as one of the newest and be kept for that reason
  // instead of for its lock.
  folder(std::string(24, '7'), 70);
  // A link to an old folder: old itself, and never deleted.
  fs::create_directory_symlink(root / std::string(23, '6'), root / std::string(24, '8'));
  test::write_file(root / "plain_file", "x");
  Options o = base_options(dir.path());
  o.runtime_factory = [](SensorAuditRuntime::EnvironmentArgs) { return std::unique_ptr<SensorAuditRuntime>(); };
  const auto recorder = NavFmaEvidence::create(o);
  ASSERT_TRUE(recorder->start());
  recorder->close(30.0);
  // The two newest stay; of the older ones only the owned-looking, unlocked folders go.
  for (const std::string& gone : {t1, t2, t3}) EXPECT_FALSE(fs::exists(root / gone)) << gone;
  for (const std::string& kept : {t4, t5, std::string(24, 'A'), std::string(23, '6'), std::string(24, '7')}) {
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
  }
  // is_symlink looks at the link itself, where exists would follow it. The target, the
  // 23-character folder, is among the kept names above, so a deletion through the link would show
  // as well.
  EXPECT_TRUE(fs::is_symlink(root / std::string(24, '8')));
  EXPECT_TRUE(fs::exists(root / "plain_file"));
  EXPECT_TRUE(fs::exists(recorder->session_dir()));
}

// The child half of the test below: records until killed.
TEST(NavEvidenceWorker, ChildRecordsUntilKilled) {
  // The parent sets this variable to the folder both processes share. In an ordinary run it is
  // unset and the test must skip, because the loop at its end never returns.
  const char* config = std::getenv("NAV_EVIDENCE_CHILD_DIR");
  if (config == nullptr) GTEST_SKIP() << "runs as the child of KilledRecorderLeavesAReadableFlight";
  Options o = base_options(config);
  o.runtime_factory = [](SensorAuditRuntime::EnvironmentArgs) { return std::unique_ptr<SensorAuditRuntime>(); };
  const auto recorder = NavFmaEvidence::create(o);
  ASSERT_TRUE(recorder->start());
  // FD1 goes 0, 1, 2, so each observation differs from the one before and the wait below can count
  // on three lines.
  for (int i = 0; i < 3; ++i) recorder->observe_payload(full_payload(i), nullptr, Json(1), Json(1));
  ASSERT_TRUE(test::within(60.0, [&] {
    const auto text = test::read_file(recorder->session_dir() / EVIDENCE_NAME);
    // Counting newlines counts only finished lines; one still being written has no newline yet.
    return std::count(text.begin(), text.end(), '\n') >= 3;
  }));
  // Written only after three whole lines are on disk, because the parent kills this process once
  // it sees the marker.
  test::write_file(fs::path(config) / "recorded", "yes");
  while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// SIGKILL cannot be caught, so the child runs neither close nor a destructor, and the parent reads
// just what had been written by then. That is why the summary is still expected to say collecting.
TEST(NavEvidenceWorker, KilledRecorderLeavesAReadableFlight) {
  test::TempDir dir{"nav_worker_killed"};
  const pid_t child = test::spawn_test_child("NavEvidenceWorker.ChildRecordsUntilKilled",
                                             {{"NAV_EVIDENCE_CHILD_DIR", dir.path().string()}}, dir.path() / "child.log");
  // kill with 0 or -1 would signal a whole set of processes, so the test goes no further without a
  // real process id.
  ASSERT_GT(child, 0);
  // The result is kept and asserted only after the child has been killed and reaped; an assertion
  // here would return early and leave the child running.
  const bool recorded = test::within(120.0, [&] { return fs::exists(dir.path() / "recorded"); });
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(recorded) << test::read_file(dir.path() / "child.log");
  const Json projection = read_persisted_projection(dir.path(), "xplane");
  ASSERT_EQ(projection["retrieved_from_disk"], true);
  EXPECT_EQ(projection["sensor_audit_lifecycle_summary"]["finish_state"], "collecting");
  const std::vector<Json> events = lines_of(projection["nav_fma_passive_evidence_jsonl"].get<std::string>());
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0]["schema_version"], PASSIVE_SCHEMA);
  // The flight was recorded with simulator xplane, so asking for msfs gives an empty object and
  // not this flight.
  EXPECT_EQ(read_persisted_projection(dir.path(), "msfs"), Json::object());
}

// Sends values over UDP from the fake simulator to the listener, which hands them to the recorder
// as its observer. The listener is stopped before the recorder is closed, so the detach and the
// close can be told apart.
TEST(NavEvidenceWorker, XPlaneListenerFeedsTheRecorderAndDetachesIt) {
  test::TempDir dir{"nav_worker_xplane"};
  test::TempProfilesDir profiles;
  profiles.profile("default", R"({"name": "default"})");
  Options o = base_options(dir.path());
  o.runtime_factory = [](SensorAuditRuntime::EnvironmentArgs) { return std::unique_ptr<SensorAuditRuntime>(); };
  const auto recorder = NavFmaEvidence::create(o);
  ASSERT_TRUE(recorder->start());
  const std::unique_ptr<test::FakeXPlane> sim = test::FakeXPlane::on_free_port();
  core::XPlaneUdpListenerOptions lo;
  lo.bind_host = Json("127.0.0.1");
  // Port 0 lets the system choose a free port, so parallel runs do not collide.
  lo.port = Json(0);
  lo.sim_host = Json(sim->address().host);
  lo.sim_port = Json(sim->address().port);
  lo.profile_loader = std::make_shared<core::ProfileLoader>(profiles.dir());
  lo.sensor_audit = recorder;
  lo.automatic_fma_enabled = false;
  core::XPlaneUdpTelemetryListener listener(std::move(lo));
  const Result<bool> started = listener.start();
  ASSERT_TRUE(started.ok() && started.value());
  ASSERT_TRUE(test::eventually([&] { return sim->read_requests().contains(std::string(nav_fields::FD1)); }))
      << "the recorder's catalog is subscribed";
  float clock = 100.0F;
  const auto fly = [&](float mode, float hdef) {
    // Simulator time moves on by a quarter second with each call, 100.25, then 100.5, so a
    // repeated send is a new sample and not a copy of the last.
    clock += 0.25F;
    const std::map<std::string, float> values{{"sim/flightmodel/position/latitude", 50.0F},
                                              {"sim/flightmodel/position/longitude", 8.0F},
                                              {"sim/time/total_running_time_sec", clock},
                                              {std::string(ep::AGL), 150.0F},
                                              {std::string(ep::HDEF), hdef},
                                              {std::string(nav_fields::FD1), mode}};
    (void)sim->send_values(values);
  };
  // Searches the projection as plain text in its compact JSON form, so the needles have no space
  // after the colon.
  const auto has = [&](const char* needle) { return recorder->projection().find(needle) != std::string::npos; };
  ASSERT_TRUE(test::eventually([&] {
    fly(1.0F, 0.0F);
    return has("\"event\":\"transition\"");
  }));
  // FD1 moves from 1 to 2 only after the first transition has been seen, so the new value 2.0 is a
  // change from a known mode. Sending again on each try covers packets that UDP drops.
  ASSERT_TRUE(test::eventually([&] {
    fly(2.0F, 0.0F);
    return has("\"new\":2.0");
  }));
  EXPECT_GT(recorder->stats()["events_observed"].get<std::int64_t>(), 1);
  ASSERT_TRUE(listener.stop());
  const Json s = recorder->stats();
  // Has to be read before close, which replaces this reason with client_shutdown but keeps the
  // detach time, as the checks on the disk copy show.
  EXPECT_EQ(s["detach_reason"], "xplane_listener_stopped");
  EXPECT_TRUE(s.contains("source_detached_at_utc"));
  recorder->close(30.0);
  const Json disk = read_persisted_projection(dir.path());
  ASSERT_EQ(disk["retrieved_from_disk"], true);
  EXPECT_GE(lines_of(disk["nav_fma_passive_evidence_jsonl"].get<std::string>()).size(), 2u);
  EXPECT_TRUE(disk["sensor_audit_lifecycle_summary"]["source_detached_at_utc"].is_string());
  EXPECT_EQ(disk["sensor_audit_lifecycle_summary"]["detach_reason"], "client_shutdown") << "close has the last word";
}

// Sends connector packets over UDP to the listener, which passes the FMA records to the recorder.
// A first lateral mode sets the starting point and a second must appear as a raw mode change; the
// disk copy is checked after close.
TEST(NavEvidenceWorker, MsfsListenerHandsFbwFmaRecordsToTheRecorder) {
  test::TempDir dir{"nav_worker_msfs"};
  Options o = base_options(dir.path(), "msfs");
  o.effective_profile = "fbw_a32nx";
  o.automatic_enabled = true;
  o.runtime_factory = [](SensorAuditRuntime::EnvironmentArgs) { return std::unique_ptr<SensorAuditRuntime>(); };
  const auto recorder = NavFmaEvidence::create(o);
  ASSERT_TRUE(recorder->start());
  core::MSFSUdpListenerOptions lo;
  lo.bind_host = "127.0.0.1";
  lo.port = 0;
  lo.automatic_fma_enabled = true;
  lo.sensor_audit = recorder;
  core::MSFSUdpTelemetryListener listener(std::move(lo));
  auto started = listener.start();
  ASSERT_TRUE(started.ok() && started.value());
  // The listener was bound to port 0, so the port really in use has to come from its status.
  const platform::Ipv4Address to{"127.0.0.1", static_cast<std::uint16_t>(listener.status().port)};
  test::UdpPeer connector{"127.0.0.1", 0};
  test::ConnectorPacketSource source;
  // The envelope carries the same instance id as the source that wraps the packets, so both name
  // one connector.
  const std::string instance = source.identity()["connector_instance_id"].get<std::string>();
  int sequence = 0;
  const auto send = [&](int lateral) {
    // Generation 3 stands in three places, for the aircraft identity, the adapter hint and the
    // diagnostics, so the parts of the packet agree. The values that vary are filled in below.
    Json p = test::parse_json(R"({"TITLE": "Airbus A320neo FlyByWire", "aircraft_title": "Airbus A320neo FlyByWire",
      "aircraft_identity_generation": 3, "aircraft_identity_refresh_state": "fresh",
      "connector_adapter_hint": "fbw_a32nx", "connector_adapter_hint_generation": 3,
      "msfs_fma_diagnostics": {"identity_generation": 3, "source_status": "RAW_WITH_PRESENCE_CANARY",
        "sample_sequence": 1, "source_age_ms_at_send": 10,
        "raw_sources": {"L:A32NX_FMA_LATERAL_ARMED": 0, "L:A32NX_FMA_VERTICAL_MODE": 31,
          "L:A32NX_FMA_VERTICAL_ARMED": 0}}})");
    // A reference into p, so the edits below change the packet that is sent.
    Json& envelope = p["msfs_fma_diagnostics"];
    envelope["connector_instance_id"] = instance;
    // The count runs on over all calls, so each send is a new sample even when the mode stays the
    // same.
    envelope["sample_sequence"] = ++sequence;
    envelope["observed_at_utc"] = iso_time::iso_z(iso_time::now_utc());
    envelope["raw_sources"]["L:A32NX_FMA_LATERAL_MODE"] = lateral;
    // Discrete word 4 with SSM 3 (normal operation) and a zero data word proves the producer.
    envelope["raw_sources"]["L:A32NX_FMGC_1_DISCRETE_WORD_4"] = 3LL << 32;
    // Both words are 12884901888: 3 in the upper 32 bits and zero in the lower. The LL suffix is
    // needed, since shifting a 32-bit int by 32 is undefined.
    envelope["raw_sources"]["L:A32NX_FMGC_2_DISCRETE_WORD_4"] = 3LL << 32;
    ASSERT_TRUE(connector.send(pyjson::dumps_compact(source.next(p)), to));
  };
  // The projection can hold passive and automatic lines together, so the schema version picks out
  // the automatic ones.
  const auto automatic_lines = [&] {
    std::vector<Json> out;
    for (const Json& e : lines_of(recorder->projection())) {
      if (e["schema_version"] == AUTOMATIC_SCHEMA) out.push_back(e);
    }
    return out;
  };
  ASSERT_TRUE(test::eventually([&] {
    send(10);
    return !automatic_lines().empty();
  })) << recorder->stats().dump();
  // 30 is sent only after 10 has produced a line, so there is an earlier mode to change from.
  ASSERT_TRUE(test::eventually([&] {
    send(30);
    for (const Json& e : automatic_lines()) {
      if (e["event_type"] == "RAW_MODE_CHANGE" && e["raw_value"] == 30) return true;
    }
    return false;
  })) << recorder->projection();
  // The basis names the same sample because send puts the mode and the discrete words into one
  // packet.
  for (const Json& e : automatic_lines()) {
    EXPECT_EQ(e["authority_eligible"], false);
    EXPECT_EQ(e["producer_presence_basis"], "same_sample_fmgc_dw4");
  }
  EXPECT_EQ(recorder->stats()["automatic_effective_profile"], "fbw_a32nx");
  ASSERT_TRUE(listener.stop());
  recorder->close(30.0);
  const Json s = recorder->stats();
  EXPECT_NE(s["capture_retention_status"], "UNKNOWN") << s.dump();
  const Json disk = read_persisted_projection(dir.path(), "msfs");
  ASSERT_EQ(disk["retrieved_from_disk"], true);
  // Looks for the capture summary in the copy read back from disk, which is taken only after
  // close.
  EXPECT_NE(disk["nav_fma_passive_evidence_jsonl"].get<std::string>().find("CAPTURE_SUMMARY"), std::string::npos);
}

}  // namespace
}  // namespace flyvane_v2::audit::nav_evidence
