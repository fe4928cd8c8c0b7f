/*
 * Builds small spool databases on disk, runs the maintenance over the folder that holds them, and
 * compares the returned counters with what is left there. The helpers let the spool create its own
 * file, then add rows by raw SQL with times measured from one fixed clock. maintain_owned_spools
 * is given the config folder and works in its forensic_pending, while maintain_root is given that
 * inner folder itself. The counters read, in order: spools checked, rows expired, entries skipped,
 * spools reclaimed.
 */
#include "flyvane_v2/core/forensic/forensic_spool_maintenance.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <chrono>

#include "flyvane_v2/core/forensic/forensic_locks.hpp"
#include "flyvane_v2/core/forensic/forensic_spool.hpp"
#include "flyvane_v2/core/forensic/local_diagnostic_privacy.hpp"
#include "support/temp_dir.hpp"

namespace fd = flyvane_v2::core::forensic_delivery;
namespace fx = flyvane_v2::core::forensic;
namespace stdfs = std::filesystem;

namespace {

// Passed as the current time in place of the real clock, so a row can be put exactly on the
// retention cutoff.
constexpr double kMaintainNow = 1800000000.0;

// sqlite3_open creates a missing file, so this also makes databases the spool had no part in. A
// failed ASSERT leaves this helper, not the test that called it.
void maintenance_sql(const stdfs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

std::string maintenance_name(char digit) { return std::string(64, digit) + ".sqlite"; }

// A spool database made by the spool itself, holding `old_rows` rows past the retention
// and `live_rows` recent ones.
stdfs::path maintenance_spool(const stdfs::path& root, char digit, int old_rows, int live_rows = 0) {
  const stdfs::path path = root / maintenance_name(digit);
  { auto spool = fx::Spool::open(path); EXPECT_TRUE(spool.ok()); }
  // The recursive query counts from 1 to n. Its first SELECT gives a row whatever n is, so n == 0
  // has to return early or one row would still be inserted. The prefix keeps the digests of the
  // two groups apart.
  const auto insert = [&](int n, double created, const char* prefix) {
    if (n == 0) return;
    maintenance_sql(path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(n) + ") INSERT INTO forensic_queue (digest, flight, created, body) SELECT '" +
                              prefix + "' || i, '1', " + std::to_string(created) + ", '{}' FROM n");
  };
  // One millisecond past the retention; std::to_string writes six decimals, so the 0.001 survives
  // into the SQL.
  insert(old_rows, kMaintainNow - fx::SPOOL_RETENTION_SEC - 0.001, "old");
  // Exactly on the cutoff, which still counts as live.
  insert(live_rows, kMaintainNow - fx::SPOOL_RETENTION_SEC, "edge");
  return path;
}

// The order of the fields matters: root is built from config, so config must be declared first.
struct MaintenanceTree {
  flyvane_v2::test::TempDir config;
  stdfs::path root = config / "forensic_pending";
  MaintenanceTree() { stdfs::create_directories(root); }
};

}  // namespace

// The same zero counters are expected for no folder at all and for a link to a folder that holds a
// real spool with three expired rows. The spool behind the link must still be there afterwards.
TEST(ForensicSpoolMaintenance, MissingOrLinkedRootGivesZeroAndCreatesNothing) {
  const flyvane_v2::test::TempDir config;
  EXPECT_EQ(*fd::maintain_owned_spools(config.path(), kMaintainNow), fd::SpoolMaintenanceCounters{});
  EXPECT_FALSE(stdfs::exists(config / "forensic_pending"));
  const flyvane_v2::test::TempDir elsewhere;
  maintenance_spool(elsewhere.path(), 'a', 3);
  stdfs::create_symlink(elsewhere.path(), config / "forensic_pending");
  EXPECT_EQ(*fd::maintain_owned_spools(config.path(), kMaintainNow), fd::SpoolMaintenanceCounters{});
  EXPECT_TRUE(stdfs::exists(elsewhere / maintenance_name('a')));
}

TEST(ForensicSpoolMaintenance, ExpiresThenReclaimsAnIdleEmptySpool) {
  MaintenanceTree t;
  // More rows than one expiry pass removes, so the reclaim has to cope with a spool that the first
  // pass did not empty.
  const stdfs::path spool = maintenance_spool(t.root, 'a', 600);
  const stdfs::path kept = maintenance_spool(t.root, 'b', 1, 1);  // the edge row stays
  // A journal-like file beside no database: not a spool name, so never touched.
  std::ofstream(t.root / (maintenance_name('9') + "-journal")) << "j";
  const fd::SpoolMaintenanceCounters run = *fd::maintain_owned_spools(t.config.path(), kMaintainNow);
  // Two spools checked, one reclaimed. The 513 fits 512 of the 600 old rows in 'a' plus the single
  // old row in 'b'; the other 88 do not show in the count although the file is gone.
  EXPECT_EQ(run, (fd::SpoolMaintenanceCounters{2, 513, 0, 1}));
  EXPECT_FALSE(stdfs::exists(spool));
  // The spool's own lock file goes with it, while the shared allocation lock below stays for later
  // runs.
  EXPECT_FALSE(stdfs::exists(t.root / (maintenance_name('a') + ".lock")));
  EXPECT_TRUE(stdfs::exists(t.root / (maintenance_name('9') + "-journal")));
  EXPECT_TRUE(stdfs::exists(kept));
  EXPECT_TRUE(stdfs::exists(t.root / ".allocation.lock"));
  auto reopened = fx::Spool::open(kept);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(*(*reopened)->count(), 1);
}

// Two kinds of refusal are told apart here. A link, an uppercase name and a 63-character name are
// passed over without being counted, while an entry with a proper spool name but the wrong content
// or type counts as skipped.
TEST(ForensicSpoolMaintenance, ForeignNamesLinksAndShapesAreLeftAlone) {
  MaintenanceTree t;
  const flyvane_v2::test::TempDir elsewhere;
  maintenance_spool(elsewhere.path(), 'c', 0);
  stdfs::create_symlink(elsewhere / maintenance_name('c'), t.root / maintenance_name('d'));
  maintenance_spool(t.root, 'e', 0);
  stdfs::rename(t.root / maintenance_name('e'), t.root / (std::string(64, 'E') + ".sqlite"));
  maintenance_spool(t.root, 'f', 0);
  stdfs::rename(t.root / maintenance_name('f'), t.root / (std::string(63, 'f') + ".sqlite"));
  const stdfs::path second_table = maintenance_spool(t.root, '1', 2);
  maintenance_sql(second_table, "CREATE TABLE extra (x)");
  const stdfs::path no_created = t.root / maintenance_name('2');
  maintenance_sql(no_created, "CREATE TABLE forensic_queue (digest TEXT, flight TEXT, body BLOB)");
  const stdfs::path foreign = t.root / maintenance_name('3');
  // All four columns are present, so the application id alone marks this one as foreign.
  maintenance_sql(foreign, "PRAGMA application_id=7; CREATE TABLE forensic_queue (digest, flight, created, body)");
  stdfs::create_directories(t.root / maintenance_name('4'));
  const stdfs::path blank_id = t.root / maintenance_name('5');
  // No id is set, which SQLite reports as 0, and the later columns are missing too; neither keeps
  // it from being owned.
  maintenance_sql(blank_id, "CREATE TABLE forensic_queue (digest TEXT PRIMARY KEY, flight TEXT, created REAL, body BLOB)");

  const fd::SpoolMaintenanceCounters run = *fd::maintain_owned_spools(t.config.path(), kMaintainNow);
  // skipped: the second table, no created, the foreign id, the folder; id 0 is owned and reclaimed.
  EXPECT_EQ(run, (fd::SpoolMaintenanceCounters{1, 0, 4, 1}));
  EXPECT_TRUE(stdfs::exists(elsewhere / maintenance_name('c')));
  EXPECT_TRUE(stdfs::exists(second_table));
  EXPECT_TRUE(stdfs::exists(no_created));
  EXPECT_TRUE(stdfs::exists(foreign));
  EXPECT_FALSE(stdfs::exists(blank_id));
  EXPECT_TRUE(stdfs::exists(t.root / (maintenance_name('4') + ".lock")));  // left by the reclaim pass
}

// A trigger another program put in a spool file never runs in the expiry: one that refuses
// every delete leaves the old rows no longer.
TEST(ForensicSpoolMaintenance, ATriggerInTheFileNeverRuns) {
  MaintenanceTree t;
  const stdfs::path spool = maintenance_spool(t.root, 'a', 3, 1);
  // Were it to fire, RAISE(ABORT) would undo the delete and the three old rows would remain.
  maintenance_sql(spool, "CREATE TRIGGER kept BEFORE DELETE ON forensic_queue BEGIN SELECT RAISE(ABORT, 'kept'); END");
  // Three rows expired and nothing reclaimed, since the recent row keeps the spool from being
  // empty.
  EXPECT_EQ(*fd::maintain_owned_spools(t.config.path(), kMaintainNow), (fd::SpoolMaintenanceCounters{1, 3, 0, 0}));
  auto reopened = fx::Spool::open(spool);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(*(*reopened)->count(), 1);
}

TEST(ForensicSpoolMaintenance, LiveLeasesAndTheAllocationLockAreRespected) {
  MaintenanceTree t;
  const stdfs::path live = maintenance_spool(t.root, 'a', 0);
  // The spool is empty and would be reclaimed, but its held lease prevents that; it still counts
  // as checked, not as skipped.
  auto lease = flyvane_v2::core::forensic_locks::Lease::take(t.root / (maintenance_name('a') + ".lock"));
  ASSERT_TRUE(lease.ok());
  EXPECT_EQ(*fd::maintain_owned_spools(t.config.path(), kMaintainNow), (fd::SpoolMaintenanceCounters{1, 0, 0, 0}));
  EXPECT_TRUE(stdfs::exists(live));

  auto allocation = flyvane_v2::core::forensic_locks::Lease::take(t.root / ".allocation.lock");
  ASSERT_TRUE(allocation.ok());
  // A held allocation lock makes the whole run return an error instead of counters.
  EXPECT_FALSE(fd::maintain_owned_spools(t.config.path(), kMaintainNow).ok());
  ASSERT_EQ((*allocation)->close(), std::nullopt);

  ASSERT_EQ((*lease)->close(), std::nullopt);
  // Closing a lease leaves its file in place, and create_symlink fails on a path that exists, so
  // the file is removed first.
  stdfs::remove(t.root / (maintenance_name('a') + ".lock"));
  stdfs::create_symlink(t.config / "nowhere", t.root / (maintenance_name('a') + ".lock"));
  const auto linked = fd::maintain_root(t.root, kMaintainNow, true);
  // A linked lock file fails the pass with the lease's own error; it is not counted as one more
  // skipped spool.
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message, "forensic lock symlink");
}

TEST(ForensicSpoolMaintenance, OnlyTheFirst64EntriesArePassedOver) {
  MaintenanceTree t;
  for (int i = 0; i < 70; ++i) std::ofstream(t.root / ("x" + std::to_string(i))) << "";
  maintenance_spool(t.root, 'a', 0);
  const auto pass = *fd::maintain_root(t.root, kMaintainNow, false);
  // Which 64 the listing gives is the file system's: at most one spool is seen.
  EXPECT_LE(pass.checked, 1);
  // The x files do not have spool names, so passing over them adds nothing to skipped.
  EXPECT_EQ(pass.skipped, 0);
}

TEST(ForensicSpoolMaintenance, RetentionThreadRunsAtOnceAndStops) {
  MaintenanceTree t;
  // An empty spool needs no expired rows to be reclaimed, so the test does not depend on the real
  // clock the thread may use.
  const stdfs::path spool = maintenance_spool(t.root, 'a', 0);
  const auto stop = fd::start_maintenance(t.config.path(), 3600);
  // The first run reclaims the empty spool; then the thread waits an hour unless stopped.
  for (int i = 0; i < 3000 && stdfs::exists(spool); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(stdfs::exists(spool));
  EXPECT_FALSE(stop->finished());
  stop->set();
  // Thirty seconds is far below the 3600 second interval, so success means set() cut the wait
  // short. It also has the thread finished before the tree goes out of scope.
  EXPECT_TRUE(stop->wait_finished(30));
}
