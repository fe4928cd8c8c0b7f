/*
 * Checks which archives validate_support_bundle() accepts and which refusal code it gives for the
 * others. Most cases build ZIP bytes with raw_zip(), which can also carry false sizes, flags and
 * checksums, then write them under a valid bundle name and compare the code through verdict_of().
 * Many inputs break more than one rule, so the expected codes also fix the order of the checks:
 * name, kind of file, size, signature, archive structure, members and finally the data itself.
 */
#include "flyvane_v2/core/diagnostics/support_bundle_validation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/diagnostics/support_bundle_limits.hpp"
#include "support/files.hpp"
#include "support/raw_zip.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core::diagnostics {
namespace {

using test::raw_zip;
using test::RawZipMember;
using test::TempDir;

// Matches the accepted name pattern, so the checks that come after the name are reached.
constexpr const char* kBundleName = "flyvane_v2_diagnostics_20240101_120000Z.zip";

// The smallest set that is accepted. Tests get a fresh copy and add to it or alter it.
std::vector<RawZipMember> required_members() {
  return {{"README.txt", "readme\n"}, {"diagnostics_snapshot.json", "{}"}, {"recent_client_log.txt", ""}};
}

// The refusal code, or "ok".
std::string verdict(const std::filesystem::path& path) {
  auto result = validate_support_bundle(path);
  if (result.ok()) return "ok";
  // Refusals are of kind ValueError and give the bare code. Another kind gives its full
  // description, so an unexpected error shows up in the failure message.
  return result.error().kind_name == "ValueError" ? result.error().message : result.error().describe();
}

// Writes to the same path on each call, so a loop over cases can share one folder.
std::string verdict_of(const TempDir& dir, const std::string& bytes) {
  test::write_file(dir / kBundleName, bytes);
  return verdict(dir / kBundleName);
}

TEST(SupportBundleValidation, AcceptsAnIntactBundle) {
  TempDir dir;
  auto members = required_members();
  // Placed second, out of alphabetical order and between required members, to show that the
  // entries are reported in archive order.
  members.insert(members.begin() + 1, RawZipMember{"pending_finish_summary.json", "{\"exists\": false}"});
  const std::string bytes = raw_zip(members);
  test::write_file(dir / kBundleName, bytes);
  auto result = validate_support_bundle(dir / kBundleName);
  ASSERT_TRUE(result.ok()) << result.error().describe();
  EXPECT_EQ(result->path, dir / kBundleName);
  // The hash covers the bytes of the whole archive file, not those of its members.
  EXPECT_EQ(result->sha256, sha256_hex(bytes));
  EXPECT_EQ(result->size_bytes, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(result->member_count, 4);
  EXPECT_EQ(result->entries, (std::vector<std::string>{"README.txt", "pending_finish_summary.json",
                                                       "diagnostics_snapshot.json", "recent_client_log.txt"}));
}

TEST(SupportBundleValidation, FileNameKindAndSize) {
  for (const char* name : {"flyvane_v2_diagnostics_20240101_120000Z.zip", "flyvane_v2_diagnostics_a-b_C.zip"}) {
    EXPECT_TRUE(is_support_bundle_name(name)) << name;
  }
  // Each name breaks one point of the pattern: case of the prefix, a dot in the stamp, an empty
  // stamp, a trailing newline, text after .zip, and case of the extension.
  for (const char* name : {"Flyvane_v2_diagnostics_x.zip", "flyvane_v2_diagnostics_2024.01.zip",
                           "flyvane_v2_diagnostics_.zip", "flyvane_v2_diagnostics_x.zip\n",
                           "flyvane_v2_diagnostics_x.zip.tmp", "flyvane_v2_diagnostics_x.ZIP"}) {
    EXPECT_FALSE(is_support_bundle_name(name)) << name;
  }
  TempDir dir;
  const std::string valid = raw_zip(required_members());
  test::write_file(dir / "bundle.zip", valid);
  EXPECT_EQ(verdict(dir / "bundle.zip"), "support_bundle_invalid_filename");
  std::filesystem::create_symlink(dir / "bundle.zip", dir / "link.zip");
  EXPECT_EQ(verdict(dir / "link.zip"), "support_bundle_invalid_filename") << "the name is checked first";
  std::filesystem::create_directory(dir / "sub");
  test::write_file(dir / "sub" / kBundleName, valid);
  // The link has a valid name and leads to a valid bundle, so the refusal can only come from its
  // being a link.
  std::filesystem::create_symlink(dir / "sub" / kBundleName, dir / kBundleName);
  EXPECT_EQ(verdict(dir / kBundleName), "support_bundle_not_regular_file");
  std::filesystem::create_directories(dir / "folder" / kBundleName);
  EXPECT_EQ(verdict(dir / "folder" / kBundleName), "support_bundle_not_regular_file");
  // A path that does not exist gets the same code as a folder or a link.
  EXPECT_EQ(verdict(dir / "missing" / kBundleName), "support_bundle_not_regular_file");

  TempDir sizes;
  EXPECT_EQ(verdict_of(sizes, ""), "support_bundle_invalid_size");
  // One byte over the limit fails on size. Exactly the limit gets past that check, and the zero
  // bytes then fail as not being a ZIP.
  EXPECT_EQ(verdict_of(sizes, std::string(SUPPORT_BUNDLE_MAX_BYTES + 1, '\0')), "support_bundle_invalid_size");
  EXPECT_EQ(verdict_of(sizes, std::string(SUPPORT_BUNDLE_MAX_BYTES, '\0')), "support_bundle_not_zip")
      << "exactly the largest size passes the size check";
  // Three bytes, one short of the four-byte signature that opens a ZIP.
  EXPECT_EQ(verdict_of(sizes, "PK\x03"), "support_bundle_not_zip");
  EXPECT_EQ(verdict_of(sizes, "MZ\x90\x00 not a zip"), "support_bundle_not_zip");
}

TEST(SupportBundleValidation, ArchiveStructure) {
  TempDir dir;
  const std::string valid = raw_zip(required_members());
  // An archive without members still counts as a ZIP, so it is refused for its entry count and not
  // for its signature.
  EXPECT_EQ(verdict_of(dir, raw_zip({})), "support_bundle_invalid_entry_count") << "a bare end record";
  // The signature is right but no directory follows, which separates "not a ZIP" from "a broken
  // ZIP".
  EXPECT_EQ(verdict_of(dir, std::string("PK\x03\x04", 4) + std::string(200, 'x')), "support_bundle_invalid_zip");
  EXPECT_EQ(verdict_of(dir, valid.substr(0, valid.size() - 30)), "support_bundle_invalid_zip")
      << "a truncated directory";
  std::vector<RawZipMember> many = required_members();
  // The extra names are not known members either. The code for the entry count shows that the
  // count is checked before the names.
  for (int i = 0; i < 30; ++i) many.push_back({"extra_" + std::to_string(i) + ".txt", "x"});
  ASSERT_EQ(many.size(), 33u);
  EXPECT_EQ(verdict_of(dir, raw_zip(many)), "support_bundle_invalid_entry_count");
}

TEST(SupportBundleValidation, MemberChecksInTheirOrder) {
  struct Row {
    const char* name;
    std::vector<RawZipMember> members;
    const char* expected;
  };
  // Puts the member under test at the front, so its fault is met before the three required members
  // are looked at.
  const auto with_first = [](RawZipMember first) {
    auto members = required_members();
    members.insert(members.begin(), std::move(first));
    return members;
  };
  RawZipMember link{"README.txt", "target"};
  // The upper 16 bits hold the Unix mode, and 0120000 is the file type of a symbolic link.
  link.external_attributes = 0120777u << 16;
  RawZipMember encrypted{"README.txt", "secret"};
  // Bit 0 of the ZIP flags marks an encrypted member.
  encrypted.flags |= 1;
  RawZipMember altered{"README.txt", "readme\n"};
  // The checksum of another text of the same length, 7 bytes, so the sizes agree and the mismatch
  // shows only when the data is read.
  altered.crc = test::crc32_of("readme!");
  // The link and encryption rows hold a single member yet do not report a missing one, so checks
  // on each member run before the check for required entries. A backslash counts as a slash, so
  // logs\README.txt becomes a harmless-looking path with an unknown name.
  const Row rows[] = {
      {"leading slash", with_first({"/README.txt", "x"}), "support_bundle_unsafe_path"},
      {"leading backslash", with_first({"\\README.txt", "x"}), "support_bundle_unsafe_path"},
      {"drive letter", with_first({"C:README.txt", "x"}), "support_bundle_unsafe_path"},
      {"dot piece", with_first({"./README.txt", "x"}), "support_bundle_unsafe_path"},
      {"dot-dot piece", with_first({"a/../README.txt", "x"}), "support_bundle_unsafe_path"},
      {"directory entry", with_first({"logs/", ""}), "support_bundle_unsafe_path"},
      {"doubled slash", with_first({"logs//x", "x"}), "support_bundle_unsafe_path"},
      {"backslash becomes a folder", with_first({"logs\\README.txt", "x"}), "support_bundle_unknown_entry"},
      {"symbolic link", {link}, "support_bundle_symlink"},
      {"encryption flag", {encrypted}, "support_bundle_encrypted_entry"},
      {"names equal after case folding", with_first({"README.txt", "again"}), "support_bundle_duplicate_entry"},
      {"readme.txt then README.txt", with_first({"readme.txt", "x"}), "support_bundle_unknown_entry"},
      {"Readme.txt", {{"Readme.txt", "x"}, {"diagnostics_snapshot.json", "{}"}, {"recent_client_log.txt", ""}},
       "support_bundle_unknown_entry"},
      {"no recent log", {{"README.txt", "x"}, {"diagnostics_snapshot.json", "{}"}},
       "support_bundle_missing_required_entry"},
      {"altered data", {altered, {"diagnostics_snapshot.json", "{}"}, {"recent_client_log.txt", ""}},
       "support_bundle_crc_failed"},
  };
  TempDir dir;
  for (const auto& row : rows) {
    EXPECT_EQ(verdict_of(dir, raw_zip(row.members)), row.expected) << row.name;
  }
  // A duplicate after README.txt: readme.txt folds onto it.
  auto duplicate = required_members();
  // Placed last, readme.txt is reported as a duplicate although its spelling is unknown too.
  // Placed first, as in the table, it has nothing to collide with and is reported as unknown.
  duplicate.push_back({"readme.txt", "x"});
  EXPECT_EQ(verdict_of(dir, raw_zip(duplicate)), "support_bundle_duplicate_entry");
}

TEST(SupportBundleValidation, DeclaredSizeAndRatioBoundaries) {
  // The declared values lie about data that is not there, so an archive that passes these
  // checks fails the integrity read next: crc_failed marks "passed the boundary".
  const auto declaring = [](std::uint32_t size, std::uint32_t compressed) {
    // The other members are empty, so the totals are the first member's.
    std::vector<RawZipMember> members = {
        {"README.txt", "x"}, {"diagnostics_snapshot.json", ""}, {"recent_client_log.txt", ""}};
    // Only the declared numbers change. The stored data remains the single byte "x".
    members[0].declared_size = size;
    members[0].declared_compressed_size = compressed;
    return raw_zip(members);
  };
  struct Row {
    std::uint32_t size;
    std::uint32_t compressed;
    const char* expected;
  };
  // The pairs sit on both sides of each limit. 16,777,216 bytes is 16 MiB, and over 100,000 its
  // ratio is about 168, so size alone decides. 2000 / 10 is exactly 200 and passes, while 2001 /
  // 10 is 200.1 and does not. A compressed size of 0 behaves like 1, so 200 passes and 201 fails.
  const Row rows[] = {
      {16777216, 100000, "support_bundle_crc_failed"},
      {16777217, 100000, "support_bundle_uncompressed_too_large"},
      {2000, 10, "support_bundle_crc_failed"},
      {2001, 10, "support_bundle_compression_ratio"},
      {200, 0, "support_bundle_crc_failed"},
      {201, 0, "support_bundle_compression_ratio"},
  };
  TempDir dir;
  for (const auto& row : rows) {
    EXPECT_EQ(verdict_of(dir, declaring(row.size, row.compressed)), row.expected)
        << row.size << " declared over " << row.compressed;
  }
}

}  // namespace
}  // namespace flyvane_v2::core::diagnostics
