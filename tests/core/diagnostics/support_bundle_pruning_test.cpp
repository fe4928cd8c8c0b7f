/*
 * Checks which exported bundles cleanup_support_bundle_exports() deletes by count, by age and by
 * kind of file, and which it must leave. bundle() writes files whose modification times are set
 * relative to a fixed kNow, and at_now() gives the cleanup the same clock, so ages are exact and
 * no test waits. cleanup() runs the call and returns the deleted paths, which the tests compare
 * with what is still on disk.
 */
#include "flyvane_v2/core/diagnostics/support_bundle_pruning.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core::diagnostics {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Files and cleanup must share this instant. With the real clock, the case of exactly 30 days
// could not be hit.
constexpr double kNow = 1'800'000'000.0;
constexpr double kDay = 86400.0;

// A bundle file named after `stamp`, modified `age` seconds before kNow.
fs::path bundle(const fs::path& dir, const std::string& stamp, double age) {
  const fs::path path = dir / ("flyvane_v2_diagnostics_" + stamp + ".zip");
  test::write_file(path, "zip");
  const double mtime = kNow - age;
  timespec times[2];
  // The time is split into whole seconds and nanoseconds so that fractional ages survive. An age
  // of 30 days and 0.5 s gives 1,797,407,999.5, that is 1,797,407,999 s and 500,000,000 ns.
  times[0].tv_sec = static_cast<time_t>(mtime);
  times[0].tv_nsec = static_cast<long>((mtime - static_cast<double>(times[0].tv_sec)) * 1e9);
  // Index 0 is the access time and index 1 the modification time, and both get the same value.
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw std::runtime_error("utimensat");
  return path;
}

// The limits keep their defaults here. Tests that need others set them on the returned options.
SupportBundleCleanup at_now(std::optional<fs::path> preserve = std::nullopt) {
  SupportBundleCleanup options;
  options.preserve = std::move(preserve);
  options.wall_clock = [] { return kNow; };
  return options;
}

std::vector<fs::path> cleanup(const fs::path& dir, const SupportBundleCleanup& options) {
  auto result = cleanup_support_bundle_exports(dir, options);
  // A failed cleanup is recorded as a test failure and yields an empty list, so a test that
  // expects no deletions still fails on an error.
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().describe());
  return result.ok() ? *result : std::vector<fs::path>{};
}

std::string two_digits(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

TEST(SupportBundlePruning, CountLimitKeepsTheNewest) {
  TempDir dir;
  const fs::path preserved = bundle(dir.path(), "current", 0);
  std::vector<fs::path> others;
  // The bundles are a minute apart, from b00 at 60 seconds to b24 at 1500, so a higher index means
  // an older file.
  for (int i = 0; i < 25; ++i) others.push_back(bundle(dir.path(), "b" + two_digits(i), 60.0 * (i + 1)));
  const auto removed = cleanup(dir.path(), at_now(preserved));
  // Newest first among the deleted: the 20th to the 25th oldest.
  EXPECT_EQ(removed, std::vector<fs::path>(others.begin() + 19, others.end()));
  for (int i = 0; i < 19; ++i) EXPECT_TRUE(fs::exists(others[i])) << i;
  EXPECT_TRUE(fs::exists(preserved));

  TempDir plain;
  for (int i = 0; i < 25; ++i) bundle(plain.path(), "b" + two_digits(i), 60.0 * (i + 1));
  EXPECT_EQ(cleanup(plain.path(), at_now()).size(), 5u) << "without a preserved bundle 20 stay";
}

TEST(SupportBundlePruning, LimitsAtAndBelowTheirBounds) {
  struct Row {
    const char* name;
    std::int64_t max_files;
    std::int64_t max_age_days;
    bool with_preserve;
    std::vector<double> ages;       // of the other bundles, newest first
    std::vector<bool> expect_kept;  // per bundle
  };
  // Each row sits at the edge of a rule. 30 days are 2,592,000 seconds: that age stays and half a
  // second more goes. With one place and a preserved bundle, 1 - 1 = 0 places remain for the rest.
  const Row rows[] = {
      {"exactly 30 days stays, a moment more goes", 20, 30, false, {30 * kDay, 30 * kDay + 0.5}, {true, false}},
      {"a future time counts as fresh", 20, 30, false, {-3600.0}, {true}},
      {"one place with preserve: none for others", 1, 30, true, {1.0, 2.0}, {false, false}},
      {"no places at all", 0, 30, false, {1.0}, {false}},
      {"age 0 keeps only the present", 20, 0, false, {0.0, 1.0}, {true, false}},
      {"negative limits count as 0", -5, -5, true, {0.0}, {false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < row.ages.size(); ++i) paths.push_back(bundle(dir.path(), "b" + std::to_string(i), row.ages[i]));
    const fs::path preserved = dir / "flyvane_v2_diagnostics_sent.zip";
    // At 100 days it is past every age limit in the table, so it survives through preserve alone.
    if (row.with_preserve) bundle(dir.path(), "sent", 100 * kDay);
    SupportBundleCleanup options = at_now(row.with_preserve ? std::optional<fs::path>(preserved) : std::nullopt);
    options.max_files = row.max_files;
    options.max_age_days = row.max_age_days;
    (void)cleanup(dir.path(), options);
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(fs::exists(paths[i]), row.expect_kept[i]) << i;
    if (row.with_preserve) {
      EXPECT_TRUE(fs::exists(preserved)) << "the preserved bundle is never deleted";
    }
  }
}

// A candidate must be a regular file directly in the folder, with the exact lower-case prefix and
// .zip at the end. Near misses, links and nested bundles stay.
TEST(SupportBundlePruning, OnlyBundleFilesOfTheFolderItself) {
  TempDir dir;
  const fs::path old = bundle(dir.path(), "old", 200 * kDay);
  test::write_file(dir / "notes.txt", "x");
  test::write_file(dir / "Flyvane_v2_diagnostics_x.zip", "x");
  test::write_file(dir / "flyvane_v2_diagnostics_x.zip.bak", "x");
  fs::create_directory(dir / "flyvane_v2_diagnostics_folder.zip");
  test::write_file(dir / "target.bin", "x");
  fs::create_symlink(dir / "target.bin", dir / "flyvane_v2_diagnostics_link.zip");
  bundle(dir / "flyvane_v2_diagnostics_folder.zip", "nested", 200 * kDay);
  SupportBundleCleanup options = at_now();
  // With no places at all, each candidate would be deleted, so whatever survives was not treated
  // as one.
  options.max_files = 0;
  EXPECT_EQ(cleanup(dir.path(), options), std::vector<fs::path>{old});
  for (const char* name : {"notes.txt", "Flyvane_v2_diagnostics_x.zip", "flyvane_v2_diagnostics_x.zip.bak",
                           "flyvane_v2_diagnostics_folder.zip/flyvane_v2_diagnostics_nested.zip",
                           "flyvane_v2_diagnostics_link.zip", "target.bin"}) {
    // symlink_status looks at the link itself, so the check does not depend on its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
  }
}

TEST(SupportBundlePruning, PreservedPathInAnotherFormAndLinkedFolders) {
  TempDir dir;
  fs::create_directory(dir / "exports");
  const fs::path sent = bundle(dir / "exports", "sent", 100 * kDay);
  const fs::path other = bundle(dir / "exports", "other", 100 * kDay);
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  // The same file spelled as a relative path with ".." must still be recognised as the preserved
  // one.
  SupportBundleCleanup options = at_now(fs::path("exports/../exports/flyvane_v2_diagnostics_sent.zip"));
  const auto removed = cleanup(fs::path("exports"), options);
  // Restored before the ASSERT below, which could otherwise return with the process still in the
  // temporary folder.
  fs::current_path(previous);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].filename(), other.filename());
  EXPECT_TRUE(fs::exists(sent));

  // At 100 days this bundle would be deleted if the cleanup followed the link, which makes the
  // empty result meaningful.
  bundle(dir / "exports", "again", 100 * kDay);
  fs::create_directory_symlink(dir / "exports", dir / "linked");
  EXPECT_TRUE(cleanup(dir / "linked", at_now()).empty()) << "a linked folder is left alone";
  EXPECT_TRUE(cleanup(dir / "missing", at_now()).empty());
  EXPECT_TRUE(fs::exists(dir / "exports" / "flyvane_v2_diagnostics_again.zip"));
}

// Deleting a file needs write permission on its folder. Without it the cleanup must still succeed
// and must not list the file as removed.
TEST(SupportBundlePruning, UndeletableBundleIsSkipped) {
  TempDir dir;
  fs::create_directory(dir / "locked");
  bundle(dir / "locked", "a", 100 * kDay);
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) {  // root deletes from read-only folders
    EXPECT_TRUE(cleanup(dir / "locked", at_now()).empty());
    EXPECT_TRUE(fs::exists(dir / "locked" / "flyvane_v2_diagnostics_a.zip"));
  }
  // Gives the write permission back so that the folder's contents can be deleted again.
  fs::permissions(dir / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace flyvane_v2::core::diagnostics
