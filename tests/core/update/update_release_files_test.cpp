// The restart command, the private updater copy on real files, and release manifests written
// and read back.
#include "flyvane_v2/core/update/update_release_files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "flyvane_v2/base/pyjson.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

namespace fs = std::filesystem;

TEST(UpdateRestart, TheProgramThenItsArguments) {
  EXPECT_EQ(resolve_restart_command("bin/Norvell-Flyvane-v2"), (std::vector<std::string>{"bin/Norvell-Flyvane-v2"}));
  // The program stays the first element and the arguments follow unchanged, each as its own
  // element, so no shell quoting comes into play.
  EXPECT_EQ(resolve_restart_command("/opt/flyvane/Norvell-Flyvane-v2", {"--updated", "3"}),
            (std::vector<std::string>{"/opt/flyvane/Norvell-Flyvane-v2", "--updated", "3"}));
}

TEST(UpdaterCopy, APrivateCopyWithTheSourcesMetadata) {
  test::TempDir dir{"flyvane_updater_copy"};
  const fs::path updater = dir / "install" / "flyvane_updater.bin";
  test::write_file(updater, "updater program");
  ::chmod(updater.c_str(), 0750);
  // The pair is access time, then modification time. A date far in the past tells a preserved time
  // from one set by the copying itself.
  const struct timespec old_times[2] = {{1'600'000'000, 0}, {1'600'000'100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, updater.c_str(), old_times, 0), 0);
  const fs::path config = dir / "not" / "yet" / "config";

  // None of the config folders exist yet, so success here also shows that the call makes the whole
  // chain down to updater_runtime.
  const auto copy = create_temp_updater_copy(updater, config);
  ASSERT_TRUE(copy.ok()) << copy.error().describe();
  EXPECT_EQ(copy->parent_path(), config / "updater_runtime");
  const std::string name = copy->filename().string();
  ASSERT_TRUE(name.starts_with("flyvane_updater_") && name.ends_with(".bin")) << name;
  // The prefix "flyvane_updater_" is 16 characters and ".bin" is 4, hence the start at 16 and the
  // length of size() - 20. The assertion above must come first: on a shorter name the unsigned
  // subtraction would wrap around.
  const std::string millis = name.substr(16, name.size() - 20);
  EXPECT_FALSE(millis.empty());
  EXPECT_EQ(millis.find_first_not_of("0123456789"), std::string::npos) << name;
  EXPECT_EQ(test::read_file(*copy), "updater program");
  struct stat info {};
  ASSERT_EQ(::stat(copy->c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and keeps the permissions together with the
  // setuid, setgid and sticky bits, so an extra bit on the copy would fail too.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(info.st_mtim.tv_sec, 1'600'000'100);
  // Nothing else is left in the folder: no temporary file of the copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(copy->parent_path()), fs::directory_iterator()), 1);

  // A source without an extension gives a copy without one: the stem and an underscore still lead
  // the name, and no dot may appear.
  const fs::path bare = dir / "install" / "updater";
  test::write_file(bare, "x");
  const auto bare_copy = create_temp_updater_copy(bare, config);
  ASSERT_TRUE(bare_copy.ok());
  const std::string bare_name = bare_copy->filename().string();
  EXPECT_TRUE(bare_name.starts_with("updater_")) << bare_name;
  EXPECT_EQ(bare_name.find('.'), std::string::npos) << bare_name;

  const auto missing = create_temp_updater_copy(dir / "absent", config);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind_name, "FileNotFoundError");
}

TEST(ReleaseManifests, BuiltNormalisedAndReadBackThroughTheReader) {
  // The fields are deliberately untidy: outer spaces, mixed case, a negative size and a number
  // among the notes. The expectations below show which rule tidies each one.
  ReleaseManifestInput input;
  input.version = " flyvane_v2.desktop.2.4.148 ";
  input.minimum_supported_version = "2.0.0";
  input.channel = "BETA";
  input.platform = "Linux-X64";
  input.download_url = " releases/flyvane_v2_2.4.148.zip ";
  input.sha256 = "  ABCDEF  ";
  input.file_size = -5;
  input.published_at = "";
  input.notes = {Json("first"), Json(""), Json(3)};
  input.protocol_version = " 3 ";
  const UpdateManifest manifest = make_release_manifest(input);
  // The outer spaces and the flyvane_v2.desktop. prefix both go, which leaves the bare number.
  EXPECT_EQ(manifest.latest_version, "2.4.148");
  EXPECT_EQ(manifest.channel, "beta");
  EXPECT_EQ(manifest.platform, "linux-x64");
  EXPECT_EQ(manifest.download_url, "releases/flyvane_v2_2.4.148.zip");
  EXPECT_EQ(manifest.sha256, "abcdef");
  // A negative size is raised to zero, not refused: -5 becomes 0.
  EXPECT_EQ(manifest.file_size, 0);
  EXPECT_EQ(manifest.published_at, "");
  // Notes keep their order and their blank entries, and the number 3 becomes the text "3".
  EXPECT_EQ(manifest.notes, (std::vector<std::string>{"first", "", "3"}));
  EXPECT_EQ(manifest.protocol_version, "3");
  EXPECT_EQ(manifest.connector_bundle_version, "");
  EXPECT_EQ(manifest.signed_statement, std::nullopt);

  test::TempDir dir{"flyvane_release_manifests"};
  // Each call overwrites the same manifest.json, so a result reflects the manifest just passed and
  // nothing from an earlier step.
  const auto write_and_read = [&](const UpdateManifest& m) {
    test::write_file(dir / "manifest.json", pyjson::dumps(m.to_dict()));
    return read_release_manifest(dir / "manifest.json");
  };
  const auto back = write_and_read(manifest);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->published_at, std::nullopt);  // empty text reads back absent
  EXPECT_EQ(back->latest_version, "2.4.148");

  input.minimum_supported_version = "";
  EXPECT_EQ(write_and_read(make_release_manifest(input))->minimum_supported_version, "1.0.0");
  // The builder returns a plain manifest and has no way to report an error, so a minimum version
  // that is no version is refused only when the file is read back.
  input.minimum_supported_version = "letters";
  const auto refused = write_and_read(make_release_manifest(input));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "update_manifest_invalid_minimum_client_version");

  // Each body is valid JSON, so parsing succeeds and the refusal comes from the check for an
  // object, with its own message.
  for (const char* body : {"[1]", "\"text\"", "null", "3"}) {
    test::write_file(dir / "manifest.json", body);
    const auto not_object = read_release_manifest(dir / "manifest.json");
    ASSERT_FALSE(not_object.ok()) << body;
    EXPECT_EQ(not_object.error().message, "release manifest must be a JSON object") << body;
  }
  // A byte order mark in front of the braces and a file that does not exist must both come back as
  // errors. Only the failure is held here, not its message.
  test::write_file(dir / "manifest.json", "\xef\xbb\xbf{}");
  EXPECT_FALSE(read_release_manifest(dir / "manifest.json").ok());
  EXPECT_FALSE(read_release_manifest(dir / "absent.json").ok());
}

TEST(ReleaseManifests, ArchiveNamesAndTheReleasesRoot) {
  // The version is tidied as in the manifest before it goes between "flyvane_v2_" and ".zip", so
  // the prefix does not appear twice.
  EXPECT_EQ(release_file_response_name("  flyvane_v2.desktop.2.4.148 "), "flyvane_v2_2.4.148.zip");
  EXPECT_EQ(release_file_response_name(""), "flyvane_v2_.zip");
  test::ScopedEnv env;
  // A value of spaces alone counts as not set and gives the folder under the system's temporary
  // directory.
  env.set("FLYVANE_V2_RELEASES_DIR", "   ");
  EXPECT_EQ(default_releases_root(), fs::temp_directory_path() / "flyvane_v2_releases");
  env.set("HOME", "/home/pilot");
  // The spaces are trimmed before the tilde is looked at; otherwise it would not be the first
  // character and HOME would not be put in its place.
  env.set("FLYVANE_V2_RELEASES_DIR", " ~/releases ");
  EXPECT_EQ(default_releases_root(), fs::path("/home/pilot/releases"));
  // A relative path is returned as written and is not joined to the current directory.
  env.set("FLYVANE_V2_RELEASES_DIR", "relative/dir");
  EXPECT_EQ(default_releases_root(), fs::path("relative/dir"));
}

}  // namespace
}  // namespace flyvane_v2::core
