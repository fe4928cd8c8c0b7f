/*
 * Seals short secrets under a key file and checks what a blob looks like, which user, machine and
 * key it opens for, and how the key file is created, tightened or replaced. The fixture's tests
 * pass an explicit ProtectionScope, so their key files stay inside a temporary folder. A blob made
 * by sealed() goes to unprotect_data() as it is, altered, or under an altered scope. Protecting
 * may create or replace the key, while opening is expected to leave a missing or unusable one as
 * it found it. The last two tests take the path and scope from the environment and the effective
 * user.
 */
#include "flyvane_v2/platform/data_protection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/env_guard.hpp"

namespace flyvane_v2::platform {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

using test::mode_of;

// Each test gets a new fixture, hence its own folder with no key in it until the first protect
// call.
class DataProtectionTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  // Must stay declared after tmp_, because members are initialised in declaration order and the
  // path is built from tmp_.path(). The uid and machine id are fixed values rather than the
  // host's, so binding checks give the same result on any machine. None of the folders below the
  // temporary one exist yet; protecting has to create them.
  ProtectionScope scope_{tmp_.path() / "share" / "Norvell" / "flyvane_v2" / "keys" / "api_key_protection.key", 1000,
                         "3d1219c7c4c5404aaa1f6d2a48adfda4"};

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure the
  // test is marked failed but continues with an empty blob, so later checks may fail as a
  // consequence of this one.
  [[nodiscard]] std::string sealed(std::string_view plain) {
    auto r = protect_data(plain, scope_);
    EXPECT_TRUE(r.ok()) << r.error().describe();
    return std::move(r).value_or("");
  }
};

TEST_F(DataProtectionTest, RoundTripsAndNeverStoresThePlainText) {
  const std::string key = "fv_live_4f9c2d1e8b7a6c5d";
  const std::string a = sealed(key);
  const std::string b = sealed(key);
  EXPECT_NE(a, b) << "a fresh nonce per blob";
  // The four-byte prefix carries the format version in its last character;
  // DamagedBlobsFailWithAReason changes that character alone.
  EXPECT_EQ(a.substr(0, 4), "FVP1");
  EXPECT_EQ(a.find(key), std::string::npos);
  for (const auto& blob : {a, b}) {
    auto opened = unprotect_data(blob, scope_);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(*opened, key);
  }
  // Empty data and non-ASCII bytes round-trip too.
  for (const std::string& plain : {std::string(), std::string("Schl\xC3\xBCssel \xF0\x9F\x94\x91")}) {
    auto opened = unprotect_data(sealed(plain), scope_);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(*opened, plain);
  }
}

TEST_F(DataProtectionTest, KeyFileIsCreatedOnceWithPrivateModes) {
  // Proves the key found further down was made by the protect call and not by the fixture.
  ASSERT_FALSE(fs::exists(scope_.key_file));
  const std::string blob = sealed("k1");
  ASSERT_TRUE(fs::is_regular_file(scope_.key_file));
  EXPECT_EQ(fs::file_size(scope_.key_file), 32u);
  EXPECT_EQ(mode_of(scope_.key_file), 0600u);
  EXPECT_EQ(mode_of(scope_.key_file.parent_path()), 0700u);
  // Folders created on the way to the key must be private too, not just the one that holds it.
  EXPECT_EQ(mode_of(tmp_.path() / "share" / "Norvell"), 0700u);
  const std::string key_bytes = test::read_file(scope_.key_file);

  (void)sealed("k2");
  EXPECT_EQ(test::read_file(scope_.key_file), key_bytes) << "an existing key is reused, never replaced";
  // Nothing but the key is left in the folder (no temporary files).
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(scope_.key_file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
  // The first blob still opens after a second protect call, which a silently regenerated key would
  // prevent.
  EXPECT_TRUE(unprotect_data(blob, scope_).ok());
}

TEST_F(DataProtectionTest, LooseModesAreTightened) {
  (void)sealed("k");
  // The first protect call had to create the file and folder before they could be loosened. The
  // next one must bring 0644 back to 0600 and 0755 back to 0700 without being asked.
  ASSERT_EQ(::chmod(scope_.key_file.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(scope_.key_file.parent_path().c_str(), 0755), 0);
  (void)sealed("k");
  EXPECT_EQ(mode_of(scope_.key_file), 0600u);
  EXPECT_EQ(mode_of(scope_.key_file.parent_path()), 0700u);
}

// Each altered scope differs from the sealing one in a single field, so a failure can be traced to
// that field. All three give the same error and message, which names the possible causes without
// saying which one applied.
TEST_F(DataProtectionTest, BlobOpensOnlyUnderItsOwnBinding) {
  const std::string blob = sealed("fv_live_secret");

  ProtectionScope other_user = scope_;
  other_user.uid = 1001;
  ProtectionScope other_machine = scope_;
  other_machine.machine_id = "0123456789abcdef0123456789abcdef";
  // Another account on the same machine has its own key file (same length, other bytes).
  ProtectionScope other_key = scope_;
  other_key.key_file = tmp_.path() / "other" / "api_key_protection.key";
  fs::create_directories(other_key.key_file.parent_path());
  {
    std::ofstream out(other_key.key_file, std::ios::binary);
    // 32 bytes is the length a key file must have. With any other size the row would end in
    // key_unavailable and never reach the authentication step it is meant to test.
    out << std::string(32, 'x');
  }
  ASSERT_EQ(::chmod(other_key.key_file.c_str(), 0600), 0);

  for (const auto& [name, scope] : std::map<std::string, ProtectionScope>{
           {"other uid", other_user}, {"other machine", other_machine}, {"other key file", other_key}}) {
    SCOPED_TRACE(name);
    auto opened = unprotect_data(blob, scope);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(unprotect_failure(opened.error()), UnprotectFailure::authentication_failed);
    EXPECT_EQ(opened.error().message,
              "protected data does not open here (changed, or protected by another user, machine or key)");
  }
  EXPECT_TRUE(unprotect_data(blob, scope_).ok()) << "a failed attempt changes nothing";
}

// Separates damage seen from the blob's shape (malformed, unsupported_version) from damage that
// only the authentication check can find. The edits follow the layout: 4 bytes of prefix, 12 of
// nonce, then cipher text, with the tag at the end.
TEST_F(DataProtectionTest, DamagedBlobsFailWithAReason) {
  const std::string blob = sealed("fv_live_secret");
  struct Row {
    const char* name;
    std::string blob;
    UnprotectFailure failure;
  };
  std::string flipped_nonce = blob;
  // Index 5 is the second nonce byte, since the prefix takes 0 to 3. XOR with a nonzero mask
  // guarantees a changed byte whatever the random nonce holds; assigning a constant could now and
  // then leave it the same.
  flipped_nonce[5] = static_cast<char>(flipped_nonce[5] ^ 0x01);
  std::string flipped_body = blob;
  // 4 + 12 = 16 is the first byte after the nonce. The secret is not empty, so this byte is cipher
  // text and not part of the tag.
  flipped_body[4 + 12] = static_cast<char>(flipped_body[4 + 12] ^ 0x80);
  std::string flipped_tag = blob;
  flipped_tag.back() = static_cast<char>(flipped_tag.back() ^ 0x01);
  std::string future = blob;
  // Turns FVP1 into FVP2. The remaining bytes are intact, so the expected unsupported_version
  // shows that the version is judged apart from general malformation.
  future[3] = '2';
  const Row rows[] = {
      {"empty", "", UnprotectFailure::malformed},
      {"foreign bytes", "not a blob at all, just text", UnprotectFailure::malformed},
      {"prefix only", "FVP1", UnprotectFailure::malformed},
      {"truncated below nonce and tag", blob.substr(0, 20), UnprotectFailure::malformed},
      {"unknown version", future, UnprotectFailure::unsupported_version},
      {"nonce changed", flipped_nonce, UnprotectFailure::authentication_failed},
      {"cipher text changed", flipped_body, UnprotectFailure::authentication_failed},
      {"tag changed", flipped_tag, UnprotectFailure::authentication_failed},
      {"tag cut off", blob.substr(0, blob.size() - 1), UnprotectFailure::authentication_failed},
  };
  // The last row loses one byte yet is not malformed: it is still long enough to be split into
  // nonce, cipher text and tag, so only authentication can reject it. The 20-byte row is too short
  // for that split.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto opened = unprotect_data(row.blob, scope_);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(unprotect_failure(opened.error()), row.failure);
    // The error's kind name must match the enum's own name, so the text form and
    // unprotect_failure() cannot drift apart.
    EXPECT_EQ(opened.error().kind_name, base::enum_name(row.failure));
    EXPECT_FALSE(opened.error().message.empty());
  }
}

TEST_F(DataProtectionTest, UnprotectNeverCreatesAKey) {
  const std::string blob = sealed("k");
  // The blob itself is sound, so the missing key is the only possible reason for the failure.
  // Creating a key here would be useless, as a new one could not open an existing blob.
  fs::remove(scope_.key_file);
  auto opened = unprotect_data(blob, scope_);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(unprotect_failure(opened.error()), UnprotectFailure::key_unavailable);
  EXPECT_NE(opened.error().message.find("protection key unavailable: FileNotFoundError"), std::string::npos)
      << opened.error().message;
  EXPECT_FALSE(fs::exists(scope_.key_file));
}

// Such a key file opens nothing, so the next protect moves it aside (never deletes it)
// and makes a new key, saying so; without that no key could ever be stored again.
TEST_F(DataProtectionTest, UnusableKeyFilesAreRefusedThenMovedAsideForANewKey) {
  const std::string blob = sealed("k");
  const fs::path real = scope_.key_file;
  // The genuine key waits in the same folder under a name that does not start with the key file's
  // name, so the search for the moved-aside entry cannot pick it up.
  const fs::path moved = real.parent_path() / "real.key";
  fs::rename(real, moved);
  const std::string real_bytes = test::read_file(moved);

  // One kind of unusable key: arrange puts it at the key path, expected is the reason given in
  // both the error and the notice, and kept_as is the file type it must still have after being
  // moved aside.
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
    fs::file_type kept_as;
  };
  const Row rows[] = {
      {"symbolic link", [&] { fs::create_symlink(moved, real); }, "symbolic link", fs::file_type::symlink},
      {"directory", [&] { fs::create_directory(real); }, "not a regular file", fs::file_type::directory},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(real.c_str(), 0600), 0); }, "not a regular file", fs::file_type::fifo},
      {"truncated",
       [&] {
         std::ofstream out(real, std::ios::binary);
         out << real_bytes.substr(0, 16);
       },
       "size 16 bytes, expected 32", fs::file_type::regular},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Needs the key path to be free, which the removals at the end of each round ensure. A failed
    // ASSERT inside an arrange lambda leaves only that lambda, and the round goes on.
    row.arrange();
    auto opened = unprotect_data(blob, scope_);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(unprotect_failure(opened.error()), UnprotectFailure::key_unavailable);
    EXPECT_NE(opened.error().message.find(row.expected), std::string::npos) << opened.error().message;
    // symlink_status does not follow links; plain status would report the link's target as a
    // regular file.
    EXPECT_EQ(fs::symlink_status(real).type(), row.kept_as) << "reading alone changes nothing";

    std::string notice;
    auto sealed_again = protect_data("k2", scope_, &notice);
    ASSERT_TRUE(sealed_again.ok()) << sealed_again.error().describe();
    EXPECT_NE(notice.find("(" + row.expected + ")"), std::string::npos) << notice;
    std::optional<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(real.parent_path())) {
      // The name has a varying part after "unreadable-", so the entry is found by its prefix and
      // the notice is then checked for the full path.
      if (entry.path().filename().string().starts_with("api_key_protection.key.unreadable-")) aside = entry.path();
    }
    ASSERT_TRUE(aside.has_value()) << "moved aside, not deleted";
    EXPECT_EQ(fs::symlink_status(*aside).type(), row.kept_as);
    EXPECT_NE(notice.find(aside->string()), std::string::npos) << notice;
    EXPECT_EQ(fs::symlink_status(real).type(), fs::file_type::regular);
    EXPECT_EQ(fs::file_size(real), 32u);
    EXPECT_EQ(mode_of(real), 0600u);
    auto reopened = unprotect_data(*sealed_again, scope_);
    ASSERT_TRUE(reopened.ok()) << reopened.error().describe();
    EXPECT_EQ(*reopened, "k2");
    auto old_blob = unprotect_data(blob, scope_);
    ASSERT_FALSE(old_blob.ok());
    // The reason changes from key_unavailable to authentication_failed: a readable key exists
    // again, but it is not the one that sealed this blob.
    EXPECT_EQ(unprotect_failure(old_blob.error()), UnprotectFailure::authentication_failed);

    std::string quiet;
    ASSERT_TRUE(protect_data("k3", scope_, &quiet).ok());
    EXPECT_EQ(quiet, "") << "a sound key file raises no notice";
    // remove_all also handles the directory row, and on a symbolic link it removes the link and
    // not its target, so the genuine key survives.
    fs::remove_all(*aside);
    fs::remove(real);
  }
  EXPECT_EQ(test::read_file(moved), real_bytes) << "the link's target is left alone";
  fs::rename(moved, real);
  EXPECT_TRUE(unprotect_data(blob, scope_).ok());
}

// Only the last folder is a link; its parents are real. Protecting must fail and leave the link's
// target empty, so no key is written through it.
TEST_F(DataProtectionTest, RefusesALinkedKeyFolder) {
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(scope_.key_file.parent_path().parent_path());
  fs::create_directory_symlink(elsewhere, scope_.key_file.parent_path());
  auto r = protect_data("k", scope_);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("symbolic link"), std::string::npos) << r.error().message;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(DataProtectionPathTest, KeyFileLivesUnderTheUsersDataFolder) {
  test::ScopedEnv env;
  env.set("HOME", "/home/pilot");

  env.set("XDG_DATA_HOME", "/tmp/xdg-data");
  EXPECT_EQ(default_protection_key_path(), fs::path("/tmp/xdg-data/Norvell/flyvane_v2/keys/api_key_protection.key"));
  // An empty or relative XDG_DATA_HOME counts as unset, and the path falls back to .local/share
  // under HOME.
  for (const char* ignored : {"", "relative/data"}) {
    SCOPED_TRACE(ignored);
    env.set("XDG_DATA_HOME", ignored);
    EXPECT_EQ(default_protection_key_path(),
              fs::path("/home/pilot/.local/share/Norvell/flyvane_v2/keys/api_key_protection.key"));
  }

  auto scope = current_user_protection_scope();
  ASSERT_TRUE(scope.ok());
  // The effective uid is what counts, which differs from the real one in a set-uid process.
  EXPECT_EQ(scope->uid, static_cast<std::uint32_t>(::geteuid()));
  EXPECT_FALSE(scope->machine_id.empty());
}

TEST(DataProtectionPathTest, CurrentUserHelpersUseTheXdgKeyFile) {
  const TempDir tmp("flyvane_dp_xdg");
  const fs::path dir = tmp.path();
  test::ScopedEnv env;
  // These helpers take no scope, so redirecting the data folder is what keeps the test away from
  // the key of the user running it.
  env.set("XDG_DATA_HOME", dir.string());

  auto sealed = protect_for_current_user("fv_live_secret");
  ASSERT_TRUE(sealed.ok());
  EXPECT_TRUE(fs::is_regular_file(dir / "Norvell/flyvane_v2/keys/api_key_protection.key"));
  auto opened = unprotect_for_current_user(*sealed);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(*opened, "fv_live_secret");

}

}  // namespace
}  // namespace flyvane_v2::platform
