/*
 * Checks the spool, a SQLite queue of telemetry batches, and the lease, a lock file that one
 * holder at a time can have. The spool tests store, list, defer, acknowledge and expire batches
 * through Spool, while SpoolPeek opens the same file on a second connection to read raw columns or
 * plant rows and schema that Spool would not write. Times are passed in as arguments, so quotas,
 * back-off and retention are tested at exact limits without waiting. The lease tests cover two
 * holders in one process and, through a child running one test of this same program, two
 * processes.
 */
#include "flyvane_v2/core/forensic/forensic_spool.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/forensic/forensic.hpp"
#include "flyvane_v2/core/forensic/forensic_locks.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "support/json.hpp"
#include "support/spool_peek.hpp"
#include "support/temp_dir.hpp"
#include "support/test_child.hpp"

namespace fx = flyvane_v2::core::forensic;
namespace fl = flyvane_v2::core::forensic_locks;
namespace stdfs = std::filesystem;
using flyvane_v2::Json;

using flyvane_v2::test::SpoolPeek;

namespace {

// The SQL strings in the tests repeat this value as a literal, so the two must be changed
// together.
constexpr double kSpoolNow = 1800000000.0;

// Makes a valid batch with one event. n goes into the event, so different numbers give batches
// with different digests, and the same number gives the same batch again.
Json spool_batch(int n) {
  Json sample = Json::object();
  sample["logical_ts"] = n;
  Json batch = Json::object();
  batch["schema"] = fx::SCHEMA;
  batch["events"] = Json::array({*fx::project(sample)});
  batch["dropped"] = 0;
  return batch;
}

// A failed open is recorded as a test failure and gives a null pointer, so callers must
// ASSERT_TRUE the result before they use it.
std::unique_ptr<fx::Spool> spool_open(const stdfs::path& path) {
  auto spool = fx::Spool::open(path);
  EXPECT_TRUE(spool.ok()) << (spool.ok() ? "" : spool.error().describe());
  return spool.ok() ? std::move(spool).value() : nullptr;
}

}  // namespace

TEST(ForensicSpool, NewFileFormat) {
  const flyvane_v2::test::TempDir dir;
  const stdfs::path path = dir / "a.sqlite";
  auto spool = spool_open(path);
  ASSERT_TRUE(spool);
  EXPECT_EQ(*spool->count(), 0);
  // Closed first, so the peek below reads what is really in the file and not the state of an open
  // spool.
  spool->close();
  SpoolPeek peek(path);
  EXPECT_EQ(peek.one("PRAGMA application_id"), "1180059185");
  EXPECT_EQ(peek.column("SELECT name FROM pragma_table_info('forensic_queue')"),
            (std::vector<std::string>{"digest", "flight", "created", "body", "session", "next_attempt", "attempts"}));
  // The second name is the index SQLite makes by itself for the text primary key; no other index,
  // trigger or view is expected.
  EXPECT_EQ(peek.column("SELECT name FROM sqlite_master"),
            (std::vector<std::string>{"forensic_queue", "sqlite_autoindex_forensic_queue_1"}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The cap belongs to the spool's connection: a file that another connection filled to
// 16 MiB takes no further batch, and what it holds stays readable.
TEST(ForensicSpool, FileAtItsCapRefusesPutsAndKeepsItsRows) {
  const flyvane_v2::test::TempDir dir;
  const stdfs::path path = dir / "a.sqlite";
  {
    auto spool = spool_open(path);
    ASSERT_TRUE(spool);
  }
  {
    SpoolPeek peek(path);
    // The big row belongs to flight 999 and the batch below to flight 1, so the refusal cannot
    // come from the quota of the batch's own flight. With one row in the table it cannot come from
    // the row limit either.
    peek.exec("INSERT INTO forensic_queue (digest, flight, created, body) VALUES ('big', '999', 1800000000.0, zeroblob(" +
              std::to_string(fx::SPOOL_MAX_DB_BYTES - 20000) + "))");
  }
  auto spool = spool_open(path);
  ASSERT_TRUE(spool);
  EXPECT_FALSE(spool->put("1", spool_batch(1), kSpoolNow));
  EXPECT_EQ(*spool->count(), 1);
  EXPECT_EQ(spool->pending(kSpoolNow, 1)->size(), 0u);  // its zero body is passed over
}

TEST(ForensicSpool, OlderTableIsUpgradedWithoutLosingRows) {
  const flyvane_v2::test::TempDir dir;
  const stdfs::path path = dir / "a.sqlite";
  {
    SpoolPeek peek(path);
    // The older layout has four columns; opening must add session, next_attempt and attempts
    // behind them, in that order.
    peek.exec("CREATE TABLE forensic_queue (digest TEXT PRIMARY KEY, flight TEXT NOT NULL, created REAL NOT NULL, body BLOB NOT NULL)");
    peek.exec("INSERT INTO forensic_queue VALUES ('d1', '5', 1800000000.0, '{\"schema\":\"x\"}')");
  }
  auto spool = spool_open(path);
  ASSERT_TRUE(spool);
  spool->close();
  SpoolPeek peek(path);
  EXPECT_EQ(peek.column("SELECT name FROM pragma_table_info('forensic_queue')"),
            (std::vector<std::string>{"digest", "flight", "created", "body", "session", "next_attempt", "attempts"}));
  // In SQL, joining text with NULL gives NULL, so a match also shows that the old row got a real
  // default in each added column. The 0.0 shows that next_attempt is held as a REAL.
  EXPECT_EQ(peek.one("SELECT digest || '|' || session || '|' || next_attempt || '|' || attempts FROM forensic_queue"),
            "d1||0.0|0");
}

TEST(ForensicSpool, LinksAndForeignDatabasesAreRefused) {
  const flyvane_v2::test::TempDir dir;
  const stdfs::path target = dir / "target.sqlite";
  { SpoolPeek peek(target); peek.exec("CREATE TABLE t (x)"); }
  // The link points to an existing database, so it is the link that is refused and not a missing
  // file.
  stdfs::create_symlink(target, dir / "link.sqlite");
  auto linked = fx::Spool::open(dir / "link.sqlite");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message, "forensic spool symlink rejected");

  const stdfs::path foreign = dir / "foreign.sqlite";
  { SpoolPeek peek(foreign); peek.exec("PRAGMA application_id=42"); peek.exec("CREATE TABLE other (x)"); }
  auto refused = fx::Spool::open(foreign);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind_name, "ValueError");
  EXPECT_EQ(refused.error().message, "foreign spool database");
  // The refusal must leave the file as it was: the same id, and no queue table added beside the
  // other program's table.
  SpoolPeek peek(foreign);
  EXPECT_EQ(peek.one("PRAGMA application_id"), "42");
  EXPECT_EQ(peek.column("SELECT name FROM sqlite_master"), (std::vector<std::string>{"other"}));

  const stdfs::path blank = dir / "blank.sqlite";
  { SpoolPeek p(blank); p.exec("CREATE TABLE forensic_queue (digest TEXT PRIMARY KEY, flight TEXT NOT NULL, created REAL NOT NULL, body BLOB NOT NULL)"); }
  // SQLite reports 0 for a file whose id was not set, so a queue table with no id can be taken
  // over, unlike the file with id 42.
  EXPECT_TRUE(fx::Spool::open(blank).ok());  // id 0 is claimed
}

// Triggers and views another program put in the file never run: with a trigger that refuses
// every write of one kind the spool still stores, defers, acknowledges and expires, and a
// view in the table's place is never read (a trigger or view without end would
// hang the thread that sends telemetry).
TEST(ForensicSpool, TriggersAndViewsInTheFileNeverRun) {
  struct Case {
    const char* name;
    const char* trigger;
  };
  // One trigger for each kind of write. Each would abort its statement, so a spool that let it
  // fire would fail at put, at defer, or at acknowledge and cleanup.
  const Case cases[] = {
      {"insert", "CREATE TRIGGER kept BEFORE INSERT ON forensic_queue BEGIN SELECT RAISE(ABORT, 'kept'); END"},
      {"update", "CREATE TRIGGER kept BEFORE UPDATE ON forensic_queue BEGIN SELECT RAISE(ABORT, 'kept'); END"},
      {"delete", "CREATE TRIGGER kept BEFORE DELETE ON forensic_queue BEGIN SELECT RAISE(ABORT, 'kept'); END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const flyvane_v2::test::TempDir dir;
    const stdfs::path path = dir / "a.sqlite";
    {
      auto made = spool_open(path);
      ASSERT_TRUE(made);
      // Stored with a clock one second past the retention, so put accepts it as new, yet it is
      // expired at kSpoolNow. Both rows must go in before the trigger exists.
      ASSERT_TRUE(made->put("5", spool_batch(1), kSpoolNow - fx::SPOOL_RETENTION_SEC - 1.0));
      ASSERT_TRUE(made->put("5", spool_batch(2), kSpoolNow));
    }
    // The temporary closes its connection at the end of this statement, before the spool opens the
    // file again.
    SpoolPeek(path).exec(c.trigger);
    auto spool = spool_open(path);
    ASSERT_TRUE(spool);
    EXPECT_TRUE(spool->put("5", spool_batch(3), kSpoolNow));
    const auto rows = spool->pending(kSpoolNow, fx::SPOOL_MAX_PENDING);
    ASSERT_TRUE(rows.ok());
    // Batches 2 and 3; the expired batch 1 is not listed whether or not it is still in the file.
    ASSERT_EQ(rows->size(), 2u);
    // defer, acknowledge and cleanup return an optional error, so false here means success, unlike
    // put, where true does.
    EXPECT_FALSE(spool->defer((*rows)[0].digest, kSpoolNow));
    EXPECT_FALSE(spool->acknowledge((*rows)[0].digest));
    EXPECT_FALSE(spool->cleanup(kSpoolNow));
    // Three rows were stored, one was acknowledged and one expired, which leaves 3 - 1 - 1 = 1.
    EXPECT_EQ(*spool->count(), 1) << "the expired row and the acknowledged one are gone";
  }

  const flyvane_v2::test::TempDir dir;
  const stdfs::path viewed = dir / "view.sqlite";
  {
    SpoolPeek peek(viewed);
    peek.exec("CREATE TABLE rows (digest TEXT PRIMARY KEY, flight TEXT NOT NULL, created REAL NOT NULL, body BLOB NOT NULL, "
              "session TEXT NOT NULL DEFAULT '', next_attempt REAL NOT NULL DEFAULT 0, attempts INTEGER NOT NULL DEFAULT 0)");
    peek.exec("INSERT INTO rows (digest, flight, created, body) VALUES ('d1', '5', 1800000000.0, '{}')");
    // The view offers all seven column names, so a check of the columns alone would take it for
    // the real table.
    peek.exec("CREATE VIEW forensic_queue AS SELECT * FROM rows");
  }
  auto spool = fx::Spool::open(viewed);
  // Opening succeeds; the refusal comes from the reads, which return an error and not an empty
  // result.
  ASSERT_TRUE(spool.ok());
  EXPECT_FALSE((*spool)->count().ok()) << "a view is not read";
  EXPECT_FALSE((*spool)->pending(kSpoolNow).ok());
}

TEST(ForensicSpool, PutIdentifiesValidatesAndKeepsTheNotice) {
  const flyvane_v2::test::TempDir dir;
  auto spool = spool_open(dir / "a.sqlite");
  ASSERT_TRUE(spool);
  EXPECT_TRUE(spool->put("1", spool_batch(1), kSpoolNow, "s"));
  // The time is not part of a batch's identity: the repeat five seconds later reports success but
  // adds no row.
  EXPECT_TRUE(spool->put("1", spool_batch(1), kSpoolNow + 5, "s"));  // the same batch again
  EXPECT_EQ(*spool->count(), 1);
  // Session and flight are part of the identity, so the same batch under session t, and again
  // under flight 2, makes two more rows.
  EXPECT_TRUE(spool->put("1", spool_batch(1), kSpoolNow, "t"));
  EXPECT_TRUE(spool->put("2", spool_batch(1), kSpoolNow, "s"));
  EXPECT_EQ(*spool->count(), 3);
  // A flight is one to 20 decimal digits. These are the empty one, one with a letter, and one of
  // 21 digits.
  for (const char* flight : {"", "12a4", "123456789012345678901"}) EXPECT_FALSE(spool->put(flight, spool_batch(1), kSpoolNow)) << flight;
  // Twenty digits are accepted, although this number is above the largest signed 64-bit integer; a
  // flight is therefore kept as text.
  EXPECT_TRUE(spool->put("12345678901234567890", spool_batch(1), kSpoolNow));
  EXPECT_FALSE(spool->put("1", Json::array(), kSpoolNow));
  EXPECT_FALSE(spool->put("1", Json::object(), kSpoolNow));

  // The current notice version must come back with the batch, while an unknown one is dropped
  // without refusing the batch.
  Json noticed = spool_batch(9);
  noticed["privacy_notice_version"] = fx::PRIVACY_NOTICE_VERSION;
  Json other_notice = spool_batch(10);
  other_notice["privacy_notice_version"] = "v0";
  ASSERT_TRUE(spool->put("3", noticed, kSpoolNow, "s"));
  ASSERT_TRUE(spool->put("3", other_notice, kSpoolNow + 1, "s"));
  const auto items = *spool->pending(kSpoolNow + 2, 16);
  // These pointers lead into items, which must stay alive and unchanged while they are used.
  std::vector<const fx::Spool::Item*> flight3;
  for (const auto& item : items) {
    if (item.flight == "3") flight3.push_back(&item);
  }
  // The second batch was stored one second later and pending lists older rows first, so index 0 is
  // the one with the current notice.
  ASSERT_EQ(flight3.size(), 2u);
  EXPECT_EQ(flight3[0]->batch.at("privacy_notice_version"), fx::PRIVACY_NOTICE_VERSION);
  EXPECT_EQ(flight3[0]->batch.at("_session_id"), "s");
  // The id equals that of the same batch without the notice, so adding the notice does not turn a
  // batch into a new row.
  EXPECT_EQ(flight3[0]->digest, *fx::batch_id("3", "s", spool_batch(9)));
  EXPECT_FALSE(flight3[1]->batch.contains("privacy_notice_version"));
}

TEST(ForensicSpool, RowAndFlightQuotas) {
  const flyvane_v2::test::TempDir dir;
  const stdfs::path path = dir / "a.sqlite";
  auto spool = spool_open(path);
  ASSERT_TRUE(spool);
  // Built with the same steps as a stored body, since the flight quota below is worked out from
  // its exact size.
  const std::string body = *fx::encode(*fx::normalize_batch(spool_batch(1)));
  {
    SpoolPeek peek(path);
    // Fills 1023 rows directly under flight 100, leaving room for one more. The two puts use other
    // flights, so the limit they meet is the one on rows in the whole file.
    peek.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1023) "
              "INSERT INTO forensic_queue (digest, flight, created, body) SELECT 'x' || i, '100', 1800000000.0, 'b' FROM n");
  }
  EXPECT_TRUE(spool->put("7", spool_batch(1), kSpoolNow));  // the 1024th row
  EXPECT_FALSE(spool->put("8", spool_batch(2), kSpoolNow));
  {
    SpoolPeek peek(path);
    peek.exec("DELETE FROM forensic_queue");
    // Flight 5 holds exactly the room the next body leaves.
    const std::int64_t room = fx::MAX_FLIGHT_BYTES - static_cast<std::int64_t>(body.size());
    peek.exec("INSERT INTO forensic_queue (digest, flight, created, body) VALUES ('f', '5', 1800000000.0, zeroblob(" +
              std::to_string(room) + "))");
  }
  // The planted blob and this body add up to exactly MAX_FLIGHT_BYTES, which is still allowed; the
  // next body for flight 5 goes over it.
  EXPECT_TRUE(spool->put("5", spool_batch(1), kSpoolNow));
  EXPECT_FALSE(spool->put("5", spool_batch(2), kSpoolNow));
  // The batch just refused for flight 5 is accepted for flight 6, so the byte limit is counted per
  // flight.
  EXPECT_TRUE(spool->put("6", spool_batch(2), kSpoolNow));
}

TEST(ForensicSpool, PendingOrderLimitsBackOffAndRetention) {
  const flyvane_v2::test::TempDir dir;
  const stdfs::path path = dir / "a.sqlite";
  auto spool = spool_open(path);
  ASSERT_TRUE(spool);
  // i % 4 spreads the 20 rows over four creation times, five rows each, so the order check below
  // meets many ties.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(spool->put("1", spool_batch(i), kSpoolNow + (i % 4)));
  // The limit is brought into the range 1 to 16: asking for 0 gives one row, and asking for 100
  // gives 16 of the 20.
  EXPECT_EQ(spool->pending(kSpoolNow + 10, 0)->size(), 1u);
  const auto all = *spool->pending(kSpoolNow + 10, 100);
  ASSERT_EQ(all.size(), 16u);
  for (std::size_t i = 1; i < all.size(); ++i) {
    SpoolPeek peek(path);
    const double a = std::stod(peek.one("SELECT created FROM forensic_queue WHERE digest = '" + all[i - 1].digest + "'"));
    const double b = std::stod(peek.one("SELECT created FROM forensic_queue WHERE digest = '" + all[i].digest + "'"));
    // Oldest first, and rows created at the same time are ordered by digest, which makes the
    // listing the same on each call.
    EXPECT_TRUE(a < b || (a == b && all[i - 1].digest < all[i].digest));
  }

  const std::string digest = all.front().digest;
  // The wait starts at 5 seconds and doubles with each attempt until it reaches 300: the sixth is
  // 5 * 32 = 160, and the seventh would be 320 and is cut to 300.
  const std::vector<double> waits{5, 10, 20, 40, 80, 160, 300, 300, 300, 300, 300};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_EQ(spool->defer(digest, kSpoolNow), std::nullopt);
    SpoolPeek peek(path);
    // The wait is added to the time given to defer, not to the earlier next_attempt, so repeated
    // calls with the same clock do not add up.
    EXPECT_EQ(std::stod(peek.one("SELECT next_attempt FROM forensic_queue WHERE digest = '" + digest + "'")),
              kSpoolNow + waits[i]);
    // The stored attempt count stops at 10: the eleventh defer still writes 10.
    EXPECT_EQ(peek.one("SELECT attempts FROM forensic_queue WHERE digest = '" + digest + "'"),
              std::to_string(std::min<std::size_t>(i + 1, 10)));
  }
  // With true, rows still waiting are left out: the next attempt is at 300, one second after this
  // call.
  auto ready = *spool->pending(kSpoolNow + 299, 16, true);
  EXPECT_TRUE(std::none_of(ready.begin(), ready.end(), [&](const auto& item) { return item.digest == digest; }));
  // With false the back-off is ignored. The row comes first again, as deferring it did not change
  // its creation time.
  EXPECT_EQ(spool->pending(kSpoolNow + 299, 1, false)->front().digest, digest);
  // A digest that is not in the file is no error for defer or acknowledge, so repeating an
  // acknowledgement does no harm.
  EXPECT_EQ(spool->defer("no such row", kSpoolNow), std::nullopt);
  EXPECT_EQ(spool->acknowledge("no such row"), std::nullopt);
  EXPECT_EQ(spool->acknowledge(digest), std::nullopt);
  // The one acknowledged row is deleted from the 20; the unknown digests changed nothing.
  EXPECT_EQ(*spool->count(), 19);

  // Expiry: 30 days and one second is gone from pending and from the file; the cutoff stays.
  {
    SpoolPeek peek(path);
    peek.exec("DELETE FROM forensic_queue");
    peek.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
              "INSERT INTO forensic_queue (digest, flight, created, body) SELECT 'old' || i, '1', " +
              std::to_string(kSpoolNow - fx::SPOOL_RETENTION_SEC - 1) + ", '{}' FROM n");
    peek.exec("INSERT INTO forensic_queue (digest, flight, created, body) VALUES ('edge', '1', " +
              std::to_string(kSpoolNow - fx::SPOOL_RETENTION_SEC) + ", '{}')");
  }
  // The expired rows are still in the file here, as cleanup has not run; pending leaves them out
  // by itself.
  const auto listed = *spool->pending(kSpoolNow, 16);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.front().digest, "edge");
  // One call removes at most 512 expired rows, so a large backlog takes several: 600 - 512 = 88
  // remain.
  EXPECT_EQ(spool->cleanup(kSpoolNow), std::nullopt);
  EXPECT_EQ(*spool->count(), 89);  // 88 expired left for the next pass, and the edge row
}

// A body that no longer decodes is passed over and counted; the rows behind it still come.
TEST(ForensicSpool, UndecodableBodiesDoNotHoldTheQueue) {
  const flyvane_v2::test::TempDir dir;
  const stdfs::path path = dir / "a.sqlite";
  auto spool = spool_open(path);
  ASSERT_TRUE(spool);
  ASSERT_TRUE(spool->put("1", spool_batch(1), kSpoolNow));
  {
    // Both planted rows are older than the good one and so come first in the queue. The first is
    // not JSON at all; the second is valid JSON but a list where a batch must be an object.
    SpoolPeek peek(path);
    peek.exec("INSERT INTO forensic_queue (digest, flight, created, body) VALUES ('bad', '1', " +
              std::to_string(kSpoolNow - 10) + ", X'FF00')");
    peek.exec("INSERT INTO forensic_queue (digest, flight, created, body) VALUES ('list', '1', " +
              std::to_string(kSpoolNow - 9) + ", '[1]')");
  }
  const auto items = *spool->pending(kSpoolNow, 8);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(spool->undecodable_rows(), 2);
  // Passing over a bad row does not delete it, so all three are still counted.
  EXPECT_EQ(*spool->count(), 3);
}

namespace {
// This variable carries the lock path to the child and also marks it as the child: without it, the
// child's test skips itself in a normal run.
constexpr const char* kLeaseChildRole = "FLYVANE_TEST_FORENSIC_LEASE_PATH";
}  // namespace

// The child's part of the cross-process test: holds the lease until it is killed.
TEST(ForensicLease, ChildHoldsTheLeaseUntilKilled) {
  const auto path = flyvane_v2::platform::Env::get(kLeaseChildRole);
  if (!path) GTEST_SKIP() << "only run as the child of the lease test";
  auto lease = fl::Lease::take(*path);
  ASSERT_TRUE(lease.ok()) << lease.error().describe();
  { std::ofstream(*path + ".held") << "1"; }
  std::this_thread::sleep_for(std::chrono::seconds(120));
  ADD_FAILURE() << "the parent never killed this child";
}

TEST(ForensicLease, ExcludesOtherProcessesUntilTheHolderDies) {
  const flyvane_v2::test::TempDir dir;
  const stdfs::path path = dir / "spool.sqlite.lock";
  // The child is picked by suite and test name, so this text must change whenever that test is
  // renamed.
  const pid_t child = flyvane_v2::test::spawn_test_child("ForensicLease.ChildHoldsTheLeaseUntilKilled",
                                                         {{kLeaseChildRole, path.string()}}, dir / "child.log");
  // The check also guards the kill below: a pid of 0 or -1 would send the signal to a whole group
  // of processes.
  ASSERT_GT(child, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!stdfs::exists(path.string() + ".held") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(stdfs::exists(path.string() + ".held"));
  auto refused = fl::Lease::take(path);
  ASSERT_FALSE(refused.ok());
  // A lease held elsewhere is reported at once as PermissionError; take does not wait for it.
  EXPECT_EQ(refused.error().kind_name, "PermissionError");
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // SIGKILL gives the child no chance to run its own release code, so the operating system must
  // drop the lock. waitpid returns once the child is gone, which is why this take comes after it.
  auto taken = fl::Lease::take(path);
  EXPECT_TRUE(taken.ok());
}

TEST(ForensicLease, SecondLeaseInOneProcessFailsAndCloseReleases) {
  const flyvane_v2::test::TempDir dir;
  const stdfs::path path = dir / ".allocation.lock";
  auto first = fl::Lease::take(path);
  ASSERT_TRUE(first.ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The lock file holds no data; whether a lease is held cannot be read from its content or its
  // presence.
  EXPECT_EQ(st.st_size, 0);
  // The refusal also applies inside one process, on the same thread here and on another thread
  // below.
  auto second = fl::Lease::take(path);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind_name, "PermissionError");
  std::thread other([&] { EXPECT_FALSE(fl::Lease::take(path).ok()); });
  other.join();
  EXPECT_EQ((*first)->close(), std::nullopt);
  // Closing twice is allowed, and the second call reports no error.
  EXPECT_EQ((*first)->close(), std::nullopt);
  EXPECT_FALSE((*first)->held());
  // The file stays after the release, and the next take uses it again.
  EXPECT_TRUE(stdfs::exists(path));
  auto again = fl::Lease::take(path);
  EXPECT_TRUE(again.ok());
  // Assigning an error to the result destroys the lease it held, so the destructor must release
  // the lock.
  again = flyvane_v2::Error{"x", "y"};  // dropped without close: the lock goes with it
  EXPECT_TRUE(fl::Lease::take(path).ok());
}

TEST(ForensicLease, LinksAndMissingFoldersAreRefused) {
  const flyvane_v2::test::TempDir dir;
  const stdfs::path target = dir / "target";
  // The link's target does not exist; a take that followed the link would create it, which the
  // check on target rules out.
  stdfs::create_symlink(target, dir / "link.lock");
  auto linked = fl::Lease::take(dir / "link.lock");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().kind_name, "ValueError");
  EXPECT_EQ(linked.error().message, "forensic lock symlink");
  EXPECT_FALSE(stdfs::exists(target));
  auto missing = fl::Lease::take(dir / "no" / "x.lock");
  ASSERT_FALSE(missing.ok());
  // The lease creates its file but not a missing parent folder.
  EXPECT_EQ(missing.error().kind_name, "FileNotFoundError");
  EXPECT_FALSE(stdfs::exists(dir / "no"));
}
