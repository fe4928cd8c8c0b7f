/*
 * Checks how the launcher finds its logo and background images and its own base directory. The
 * fixture lays out an install tree in a temporary folder, with the package folder inside the base
 * folder, so a test only has to touch the candidate files it wants and compare the path that comes
 * back. The base directory tests use the running test binary instead. One of them starts that same
 * binary again through a symbolic link, with a marker variable in the environment, and reads the
 * directory the child prints.
 */
#include "flyvane_v2/core/app/runtime_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

namespace fs = std::filesystem;
using platform::Env;
using test::ScopedEnv;

class RuntimePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = root_ / "install";
    package_ = base_ / "flyvane_v2";
    fs::create_directories(package_ / "data");
    // Clears both overrides, so a value inherited from the shell cannot win over the files a test
    // creates.
    env_.set("FLYVANE_V2_LOGO_PATH", std::nullopt);
    env_.set("FLYVANE_V2_EFB_BACKGROUND_PATH", std::nullopt);
  }
  fs::path touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "image";
    return p;
  }
  std::optional<fs::path> logo() { return resolve_launcher_logo_path(base_, package_); }
  std::optional<fs::path> background() { return resolve_launcher_background_path(base_, package_); }

  test::TempDir tmp_{"flyvane_runtime_paths"};
  // Members are initialised in declaration order, so tmp_ has to stay above root_, which reads its
  // path.
  fs::path root_ = tmp_.path();
  fs::path base_, package_;
  ScopedEnv env_;
};

// A .ppm in the base directory beats a .png in either data folder, so the folder outranks the file
// type. Once it is gone, the data folder under the base directory comes before the package's.
TEST_F(RuntimePathsTest, LogoFoldersComeBeforeNames) {
  const fs::path in_base = touch(base_ / "logo_flyvane_v2.ppm");
  touch(base_ / "data" / "logo_flyvane_v2.png");
  touch(package_ / "data" / "logo_flyvane_v2.png");
  EXPECT_EQ(logo(), in_base);

  fs::remove(in_base);
  EXPECT_EQ(logo(), base_ / "data" / "logo_flyvane_v2.png");
}

TEST_F(RuntimePathsTest, BackgroundPrefersTheDataFolderOverTheBaseDirectory) {
  touch(base_ / "efb_background.png");
  const fs::path packaged = touch(base_ / "flyvane_v2" / "data" / "flyvane_v2_efb_background.png");
  EXPECT_EQ(background(), packaged);

  // A logo in both places comes from the base directory.
  touch(base_ / "flyvane_v2_logo.png");
  touch(package_ / "data" / "flyvane_v2_logo.png");
  EXPECT_EQ(logo(), base_ / "flyvane_v2_logo.png");
}

TEST_F(RuntimePathsTest, PackageFolderElsewhereIsSearchedToo) {
  const fs::path other_package = root_ / "elsewhere" / "flyvane_v2";
  const fs::path img = touch(other_package / "data" / "flyvane_v2_logo.ppm");
  EXPECT_EQ(resolve_launcher_logo_path(base_, other_package), img);
  EXPECT_EQ(resolve_launcher_background_path(base_, other_package), std::nullopt);
}

TEST_F(RuntimePathsTest, OverrideWinsWhenItNamesARegularFile) {
  touch(base_ / "logo_flyvane_v2.png");
  touch(package_ / "data" / "efb_background.png");
  const fs::path custom = touch(root_ / "home" / "pics" / "mine.png");
  env_.set("HOME", (root_ / "home").string());

  // Surrounding blanks are trimmed and the leading ~ becomes HOME, which gives home/pics/mine.png
  // under the test root.
  env_.set("FLYVANE_V2_LOGO_PATH", "  ~/pics/mine.png \t");
  EXPECT_EQ(logo(), custom);
  env_.set("FLYVANE_V2_EFB_BACKGROUND_PATH", custom.string());
  EXPECT_EQ(background(), custom);

  // A folder, a missing file or a blank value falls back to the built-in names.
  for (const std::string& value : {(root_ / "home").string(), (root_ / "missing.png").string(), std::string("  ")}) {
    SCOPED_TRACE(value);
    env_.set("FLYVANE_V2_LOGO_PATH", value);
    env_.set("FLYVANE_V2_EFB_BACKGROUND_PATH", value);
    EXPECT_EQ(logo(), base_ / "logo_flyvane_v2.png");
    EXPECT_EQ(background(), package_ / "data" / "efb_background.png");
  }
}

TEST_F(RuntimePathsTest, RelativeOverrideIsTakenAgainstTheWorkingDirectory) {
  touch(root_ / "rel" / "logo.png");
  const fs::path saved = fs::current_path();
  fs::current_path(root_);
  env_.set("FLYVANE_V2_LOGO_PATH", "rel/logo.png");
  const std::optional<fs::path> found = logo();
  // The working directory belongs to the whole process, so it is put back before the check. The
  // path comes back relative, just as it was given.
  fs::current_path(saved);
  EXPECT_EQ(found, fs::path("rel/logo.png"));
}

TEST_F(RuntimePathsTest, LinksCountByTheirTargetAndNothingFoundIsAbsent) {
  EXPECT_EQ(logo(), std::nullopt);
  EXPECT_EQ(background(), std::nullopt);

  fs::create_symlink(root_ / "nowhere.png", base_ / "logo_flyvane_v2.png");  // dangling: skipped
  fs::create_directories(base_ / "data" / "logo_flyvane_v2.png");            // a folder: skipped
  EXPECT_EQ(logo(), std::nullopt);

  const fs::path real = touch(root_ / "real.png");
  // The answer is the link's own path, not that of the file it points to.
  fs::create_symlink(real, base_ / "flyvane_v2_logo.png");
  EXPECT_EQ(logo(), base_ / "flyvane_v2_logo.png");
}

TEST(RuntimeBaseDir, IsTheResolvedFolderOfTheExecutableHoldingTheDataFolder) {
  const fs::path base = runtime_base_dir();
  EXPECT_TRUE(base.is_absolute());
  EXPECT_EQ(base, fs::canonical("/proc/self/exe").parent_path());
  EXPECT_TRUE(fs::is_directory(base / "flyvane_v2" / "profiles"));
  EXPECT_EQ(runtime_package_dir(), fs::canonical(base / "flyvane_v2"));
}

// Run as a child through a symbolic link by the test below; prints what it sees.
TEST(RuntimeBaseDir, ChildPrintsBaseDir) {
  if (!Env::get("FLYVANE_TEST_PRINT_BASE_DIR")) GTEST_SKIP() << "only run as the child of LinkedExecutable";
  std::printf("BASE_DIR=%s\n", runtime_base_dir().c_str());
}

TEST(RuntimeBaseDir, ExecutableStartedThroughALinkAnswersWithTheTargetsFolder) {
  const test::TempDir tmp("flyvane_exe_link");
  const fs::path dir = tmp.path();
  const fs::path link = dir / "linked_client";
  fs::create_symlink(fs::canonical("/proc/self/exe"), link);

  ScopedEnv env;
  env.set("FLYVANE_TEST_PRINT_BASE_DIR", "1");
  // The filter keeps the child to the one printing test; without it the child would run this test
  // too and start children of its own. The quotes keep a path with spaces in one piece.
  const std::string command = "'" + link.string() + "' --gtest_filter=RuntimeBaseDir.ChildPrintsBaseDir";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
  }

  const std::string expected = "BASE_DIR=" + fs::canonical("/proc/self/exe").parent_path().string() + "\n";
  // Searches the output instead of comparing it, because the test framework prints its own lines
  // around the answer.
  EXPECT_NE(output.find(expected), std::string::npos) << output;
}

}  // namespace
}  // namespace flyvane_v2::core
