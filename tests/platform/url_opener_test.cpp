#include "flyvane_v2/platform/url_opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::platform {
namespace {

// Records each launch and starts a stand-in whose exit status is the browser's answer.
struct RecordingSpawn {
  std::vector<std::vector<std::string>> launches;
  std::string stand_in = "/bin/true";
  SpawnHidden layer() {
    return [this](const HiddenLaunchSettings& settings) {
      launches.push_back(settings.argv);
      HiddenLaunchSettings real;
      real.argv = {stand_in};
      return spawn_hidden(real);
    };
  }
};

TEST(UrlOpener, AddressIsXdgOpensOneArgumentAndItsStatusIsTheAnswer) {
  test::TempDir dir;
  test::ScopedEnv env;
  const auto opener = dir / "xdg-open";
  test::write_file(opener, "#!/bin/sh\nexit 0\n");
  ::chmod(opener.c_str(), 0755);
  env.set("PATH", "relative/bin:" + dir.path().string());

  RecordingSpawn spawn;
  // Blanks, quotes and shell words reach xdg-open as one argument, run by no shell.
  const std::string address = "https://flyvane.norvell.app/dashboard?a=1&b=$(id) 'x'";
  EXPECT_TRUE(open_url_in_browser(address, spawn.layer(), 5.0).accepted);
  ASSERT_EQ(spawn.launches.size(), 1u);
  EXPECT_EQ(spawn.launches[0], (std::vector<std::string>{opener.string(), address}));

  spawn.stand_in = "/bin/false";
  const UrlOpenOutcome refused = open_url_in_browser(address, spawn.layer(), 5.0);
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(refused.error_kind, "");

  // Nothing is started for an address xdg-open would read as an option or split a line on.
  const std::vector<std::string> refused_unseen{"", "--help", "https://a.example/\nx",
                                                std::string("https://a.example/\0", 19)};
  for (const std::string& bad : refused_unseen) {
    EXPECT_FALSE(open_url_in_browser(bad, spawn.layer(), 5.0).accepted);
  }
  EXPECT_EQ(spawn.launches.size(), 2u);

  // Without xdg-open on PATH the request fails as a missing file, with nothing started.
  env.set("PATH", (dir / "empty").string());
  const UrlOpenOutcome missing = open_url_in_browser(address, spawn.layer(), 5.0);
  EXPECT_FALSE(missing.accepted);
  EXPECT_EQ(missing.error_kind, "FileNotFoundError");
  EXPECT_EQ(spawn.launches.size(), 2u);
}

}  // namespace
}  // namespace flyvane_v2::platform
