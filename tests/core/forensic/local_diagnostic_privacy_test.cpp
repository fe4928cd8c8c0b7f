/*
 * Exercises the lock, expiry and quota rules for session directories on a real temporary file
 * tree. Helpers build sessions by hand, so a test controls name, summary text, file count and
 * expiry, then calls allocation, reserve or maintain and looks at both the returned counters or
 * error and what is left on disk. Two locks matter throughout: one on the root, taken by
 * allocation, and one in each session, taken by Lease::take or handed back by reserve. A lease
 * counts only while its object lives or until close, so the tests keep each result they rely on in
 * a named variable or a container.
 */
#include "flyvane_v2/core/forensic/local_diagnostic_privacy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace ldp = flyvane_v2::core::local_diagnostic_privacy;
namespace stdfs = std::filesystem;
using flyvane_v2::Json;

namespace {

constexpr double kPrivacyNow = 1800000000.0;

// Pads on the left with 'a' to exactly 24 characters, so 10 gives 22 letters and then "10".
// Letters and digits stay lower-case hexadecimal, the form that maintenance accepts as a session
// name.
std::string privacy_session_name(int n) {
  std::string name = std::to_string(n);
  return std::string(24 - name.size(), 'a') + name;
}

// The temporary stream is destroyed at the end of the statement, so the text is on file before the
// next call reads it. Parent directories are not created, and a failed open goes unreported here.
void privacy_write(const stdfs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A session directory as a writer leaves it: its summary and a few data files.
stdfs::path privacy_session(const stdfs::path& root, const std::string& name, const std::string& summary,
                            int data_files = 2) {
  const stdfs::path dir = root / name;
  stdfs::create_directories(dir);
  privacy_write(dir / std::string(ldp::SUMMARY), summary);
  for (int i = 0; i < data_files; ++i) privacy_write(dir / ("part" + std::to_string(i) + ".jsonl"), "{}\n");
  return dir;
}

// The expiry is spliced in as raw JSON text, not quoted, which lets a case supply a number, a
// boolean or the bare word NaN.
std::string privacy_owned_summary(const std::string& expiry) {
  return R"({"privacy_policy": "forensic_privacy_v1_30_90", "local_raw_expires_epoch": )" + expiry + "}";
}

struct PrivacyTree {
  // Must stay declared before root, whose initializer reads it. Only the configuration directory
  // exists at the start; a test that needs root has to create it. Note that maintain takes the
  // configuration directory, while allocation and reserve take root itself.
  flyvane_v2::test::TempDir config;
  stdfs::path root = config / "passive_nav";
};

}  // namespace

TEST(LocalDiagnosticPrivacy, AllocationMakesTheRootAndExcludesASecondHolder) {
  PrivacyTree t;
  auto first = ldp::allocation(t.root / "deeper");
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(stdfs::exists(t.root / "deeper" / ".privacy-allocation.lock"));
  EXPECT_EQ(flyvane_v2::test::mode_of(t.root), 0700u) << "owner-only, whatever the umask";
  EXPECT_EQ(flyvane_v2::test::mode_of(t.root / "deeper"), 0700u);
  // Fails because `first` is still in scope and holds the lock file. Dropping that variable would
  // release the lock early and defeat the check.
  EXPECT_FALSE(ldp::allocation(t.root / "deeper").ok());
  stdfs::create_directories(t.config / "real");
  stdfs::create_symlink(t.config / "real", t.config / "linked");
  auto linked = ldp::allocation(t.config / "linked");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message, "diagnostic root symlink");
}

TEST(LocalDiagnosticPrivacy, MaintainWithoutOrThroughALinkTouchesNothing) {
  PrivacyTree t;
  EXPECT_EQ(*ldp::maintain(t.config.path(), kPrivacyNow), (ldp::MaintenanceCounters{}));
  EXPECT_FALSE(stdfs::exists(t.root));
  const flyvane_v2::test::TempDir elsewhere;
  // This session is owned and long expired, so it would be deleted if maintenance followed the
  // link. Its survival and the all-zero counters show that a linked root is left alone.
  privacy_session(elsewhere.path(), privacy_session_name(1), privacy_owned_summary("1.0"));
  stdfs::create_symlink(elsewhere.path(), t.root);
  EXPECT_EQ(*ldp::maintain(t.config.path(), kPrivacyNow), (ldp::MaintenanceCounters{}));
  EXPECT_TRUE(stdfs::exists(elsewhere / privacy_session_name(1)));
}

TEST(LocalDiagnosticPrivacy, MaintainCountsAndDeletesOnlyExpiredOwnedSessions) {
  PrivacyTree t;
  stdfs::create_directories(t.root);
  struct Case {
    std::string name;
    std::string summary;
    // Counts data files only; the summary and the lock file come on top. So 14 makes 16 entries,
    // still deletable, and 15 makes 17, one too many.
    int files;
    bool deleted;
  };
  // Spaces after a JSON object leave it valid, so the padded summary is exactly one byte over the
  // limit and size is the sole reason for skipping it.
  const std::string big(ldp::MAX_SUMMARY_BYTES + 1 - privacy_owned_summary("1.0").size(), ' ');
  const std::vector<Case> cases{
      {privacy_session_name(1), privacy_owned_summary("1.0"), 14, true},          // 16 entries with the lock
      {privacy_session_name(2), privacy_owned_summary(std::to_string(kPrivacyNow)), 2, false},  // equal to now
      {privacy_session_name(3), privacy_owned_summary("0"), 2, false},
      {privacy_session_name(4), privacy_owned_summary("true"), 2, false},
      {privacy_session_name(5), privacy_owned_summary("NaN"), 2, false},
      {privacy_session_name(6), R"({"privacy_policy": "other", "local_raw_expires_epoch": 1.0})", 2, false},
      {privacy_session_name(7), privacy_owned_summary("1.0"), 15, false},         // 17 entries
      {privacy_session_name(8), privacy_owned_summary("1.0") + big, 2, false},    // 16385 bytes
      {privacy_session_name(9), "not json", 2, false},
      {"AAAAAAAAAAAAAAAAAAAAAAA1", privacy_owned_summary("1.0"), 2, false},       // upper case
      {"aaaaaaaaaaaaaaaaaaaaaa1", privacy_owned_summary("1.0"), 2, false},        // 23 digits
  };
  for (const Case& c : cases) privacy_session(t.root, c.name, c.summary, c.files);
  // A session without a summary, a link to an owned session and a foreign file.
  stdfs::create_directories(t.root / privacy_session_name(10));
  const flyvane_v2::test::TempDir elsewhere;
  privacy_session(elsewhere.path(), "x", privacy_owned_summary("1.0"));
  stdfs::create_symlink(elsewhere / "x", t.root / privacy_session_name(11));
  privacy_write(t.root / "notes.txt", "mine");

  // The counters overlap: session 7 is both checked and skipped, since its summary is read as
  // owned before its members are counted. Session 6 with the foreign policy, the two malformed
  // names, the link and the plain file appear in no counter.
  const ldp::MaintenanceCounters counters = *ldp::maintain(t.config.path(), kPrivacyNow);
  // checked: 1, 2, 3, 4, 5, 7; expired: 1; skipped: 7 (members), 8 (size), 9 (json), 10 (no summary).
  EXPECT_EQ(counters, (ldp::MaintenanceCounters{6, 1, 4}));
  for (const Case& c : cases) EXPECT_EQ(!stdfs::exists(t.root / c.name), c.deleted) << c.name;
  EXPECT_TRUE(stdfs::exists(elsewhere / "x" / std::string(ldp::SUMMARY)));
  EXPECT_TRUE(stdfs::exists(t.root / "notes.txt"));
  EXPECT_EQ(counters.to_dict(), flyvane_v2::test::parse_json(R"({"checked":6,"expired":1,"skipped":4})"));
}

TEST(LocalDiagnosticPrivacy, MaintainLeavesALeasedSessionAndASubdirectory) {
  PrivacyTree t;
  const stdfs::path leased = privacy_session(t.root, privacy_session_name(1), privacy_owned_summary("1.0"));
  const stdfs::path nested = privacy_session(t.root, privacy_session_name(2), privacy_owned_summary("1.0"));
  stdfs::create_directories(nested / "sub");
  auto writer = ldp::Lease::take(leased / std::string(ldp::SESSION_LOCK));
  ASSERT_TRUE(writer.ok());
  // The nested session is checked and then skipped for its subdirectory; the leased one is skipped
  // without being checked. Hence 1 checked but 2 skipped.
  EXPECT_EQ(*ldp::maintain(t.config.path(), kPrivacyNow), (ldp::MaintenanceCounters{1, 0, 2}));
  // Looks at a data file, not just the directory, so a deletion that began and then stopped would
  // also show.
  EXPECT_TRUE(stdfs::exists(leased / "part0.jsonl"));
  EXPECT_TRUE(stdfs::exists(nested / "part0.jsonl"));
  ASSERT_EQ((*writer)->close(), std::nullopt);
  // With the lease closed the same session now expires. The nested one still stays, which keeps
  // the count at 1.
  EXPECT_EQ(ldp::maintain(t.config.path(), kPrivacyNow)->expired, 1);
  EXPECT_FALSE(stdfs::exists(leased));
}

TEST(LocalDiagnosticPrivacy, ReserveWritesAnImmutableOwnedSession) {
  PrivacyTree t;
  auto alloc = ldp::allocation(t.root);
  ASSERT_TRUE(alloc.ok());
  const stdfs::path session = t.root / privacy_session_name(1);
  auto lease = ldp::reserve(t.root, session, kPrivacyNow);
  ASSERT_TRUE(lease.ok()) << lease.error().describe();
  std::ifstream in(session / std::string(ldp::SUMMARY));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The expiry is the reservation time plus 30 days: 1800000000 + 30 * 86400 = 1802592000. The
  // text is compared exactly, including the spacing and the trailing ".0".
  EXPECT_EQ(text, R"({"privacy_policy": "forensic_privacy_v1_30_90", "local_raw_expires_epoch": 1802592000.0})");
  // The writer holds it: maintenance passes over it even once expired.
  EXPECT_EQ(ldp::maintain(t.config.path(), kPrivacyNow + 3e6).error().kind_name, "PermissionError");
  // Until the root lock is released, maintenance fails as a whole with PermissionError. Afterwards
  // it runs and meets the session lease, which `lease` still holds. 3e6 seconds is past the
  // 2592000 second lifetime, so the lease alone explains the skip.
  ASSERT_EQ((*alloc)->close(), std::nullopt);
  EXPECT_EQ(*ldp::maintain(t.config.path(), kPrivacyNow + 3e6), (ldp::MaintenanceCounters{0, 0, 1}));
  const stdfs::path empty = t.root / privacy_session_name(2);
  // Even an empty directory that already exists is refused: reserve has to create the session
  // itself.
  stdfs::create_directories(empty);
  auto again = ldp::reserve(t.root, empty, kPrivacyNow);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "existing local diagnostic session is immutable");
}

TEST(LocalDiagnosticPrivacy, ReserveEvictsTheEarliestUnleasedSessions) {
  PrivacyTree t;
  std::vector<stdfs::path> sessions;
  for (int i = 0; i < 5; ++i) {
    // Expiries 100 to 104 give a clear eviction order. All are long past, yet session 4 survives
    // below, so reserve removes only as many as it needs to make room.
    sessions.push_back(privacy_session(t.root, privacy_session_name(i), privacy_owned_summary(std::to_string(100 + i))));
  }
  auto held = ldp::Lease::take(sessions[0] / std::string(ldp::SESSION_LOCK));  // the earliest, still written
  ASSERT_TRUE(held.ok());
  auto lease = ldp::reserve(t.root, t.root / privacy_session_name(9), kPrivacyNow);
  ASSERT_TRUE(lease.ok()) << lease.error().describe();
  // 5 owned: the leased earliest stays, the next three go, which leaves 2 and then the new one.
  EXPECT_TRUE(stdfs::exists(sessions[0]));
  EXPECT_FALSE(stdfs::exists(sessions[1]));
  EXPECT_FALSE(stdfs::exists(sessions[2]));
  EXPECT_FALSE(stdfs::exists(sessions[3]));
  EXPECT_TRUE(stdfs::exists(sessions[4]));
  EXPECT_TRUE(stdfs::exists(t.root / privacy_session_name(9) / std::string(ldp::SUMMARY)));
}

TEST(LocalDiagnosticPrivacy, ReserveRefusesAFullNamespace) {
  {
    PrivacyTree t;
    // Keeps the three leases alive until the block ends. With every session leased there is
    // nothing to evict, and the new directory must not be left behind by the refusal.
    std::vector<flyvane_v2::Result<std::unique_ptr<ldp::Lease>>> writers;
    for (int i = 0; i < 3; ++i) {
      const stdfs::path s = privacy_session(t.root, privacy_session_name(i), privacy_owned_summary("100"));
      writers.push_back(ldp::Lease::take(s / std::string(ldp::SESSION_LOCK)));
    }
    auto refused = ldp::reserve(t.root, t.root / privacy_session_name(9), kPrivacyNow);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "active diagnostic namespace full");
    EXPECT_FALSE(stdfs::exists(t.root / privacy_session_name(9)));
  }
  {
    PrivacyTree t;
    stdfs::create_directories(t.root);
    for (int i = 0; i < 64; ++i) privacy_write(t.root / ("f" + std::to_string(i)), "");
    // The limit counts every entry in root, even these foreign files. Exactly 64 is still
    // accepted, and the session created here becomes the 65th entry that makes the next call fail.
    // Its lease ends with the statement, but the directory stays.
    EXPECT_TRUE(ldp::reserve(t.root, t.root / privacy_session_name(1), kPrivacyNow).ok());  // 64 entries
    auto full = ldp::reserve(t.root, t.root / privacy_session_name(2), kPrivacyNow);       // 65
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().message, "diagnostic namespace full");
  }
}
