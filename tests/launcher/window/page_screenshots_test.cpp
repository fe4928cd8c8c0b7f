// Pictures of every page of the whole window at two window sizes, in the screenshots
// folder of the build, for a person to look at; nothing compares them.
#include <cstdlib>
#include <filesystem>

#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

TEST(PageScreenshots, EveryPageAtTwoWindowSizes) {
  test::WindowScope scope;
  // The shipped background and logo, not the scope's missing ones.
  scope.env.set("FLYVANE_V2_EFB_BACKGROUND_PATH", std::nullopt);
  scope.env.set("FLYVANE_V2_LOGO_PATH", std::nullopt);
  tk::Interp root;
  CockpitLauncherUI window(root, scope.bootstrap(), {}, test::window_collaborators());
  window._refresh_sidebar_status();
  window._refresh_runtime_summary();
  for (int i = 0; i < 3; ++i) window.append_log("Example log line " + std::to_string(i));

  const std::filesystem::path folder = FLYVANE_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  const bool tools = std::system("command -v xwd >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") == 0;
  const std::pair<int, int> sizes[] = {{1280, 800}, {1024, 680}};
  for (const auto& [width, height] : sizes) {
    root.call({"wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(height) + "+0+0"});
    for (const auto& [key, label] : CockpitLauncherUI::NAV_PAGES) {
      window.show_page(std::string(key));
      // The background refit waits for its 40 ms timer after the resize.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
      while (std::chrono::steady_clock::now() < until) root.process_one(10);
      root.call({"update"});
      EXPECT_EQ(test::window_var(root, "page_title_var"), label);
      if (!tools) continue;
      const std::string stem =
          (folder / ("page_" + std::string(key) + "_" + std::to_string(width) + "x" + std::to_string(height))).string();
      const std::string id = root.call({"winfo", "id", "."});
      const std::string command = "xwd -silent -id " + id + " -out '" + stem + ".xwd' && convert '" + stem + ".xwd' '" +
                                  stem + ".png' && rm -f '" + stem + ".xwd'";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
      EXPECT_TRUE(std::filesystem::exists(stem + ".png"));
    }
  }

  // The Preflight Assistant over the main window.
  window._preflight()._open_setup_wizard();
  ASSERT_TRUE(window._preflight()._setup_wizard_window());
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) root.process_one(10);
  root.call({"update"});
  if (tools) {
    const std::string stem = (folder / "preflight_assistant").string();
    const std::string id = root.call({"winfo", "id", *window._preflight()._setup_wizard_window()});
    const std::string command = "xwd -silent -id " + id + " -out '" + stem + ".xwd' && convert '" + stem + ".xwd' '" +
                                stem + ".png' && rm -f '" + stem + ".xwd'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  window._preflight()._close_setup_wizard();
}

}  // namespace
}  // namespace flyvane_v2::launcher
