// The EFB frame tree on a real Tk root (the test program runs under Xvfb).
#include "flyvane_v2/launcher/kit/efb_layout.hpp"

#include "flyvane_v2/tk/tk.hpp"

#include <chrono>
#include <thread>
#include <vector>

namespace flyvane_v2::launcher {
namespace {

class EfbLayoutTest : public ::testing::Test {
 protected:
  void resize(int w, int h) {
    tk.call({"wm", "geometry", ".", std::to_string(w) + "x" + std::to_string(h) + "+0+0"});
    settle();
  }
  // Lets the debounce timer run out.
  void settle() {
    tk.call({"update"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(120);
    while (std::chrono::steady_clock::now() < until) {
      tk.process_one(10);
    }
    tk.call({"update"});
  }
  std::string placed(const std::string& w) {
    const std::string info = tk.call({"place", "info", w});
    return tk.call({"dict", "get", info, "-x"}) + "," + tk.call({"dict", "get", info, "-y"}) + " " +
           tk.call({"dict", "get", info, "-width"}) + "x" + tk.call({"dict", "get", info, "-height"});
  }

  tk::Interp tk;
};

TEST_F(EfbLayoutTest, ScreenSitsOnTheFittedPicturesDisplayArea) {
  const std::string picture = tk.call({"image", "create", "photo", "-width", "1200", "-height", "800"});
  EfbLayout layout(tk, ".", picture);
  const EfbFrames& f = layout.build();
  EXPECT_EQ(tk.call({"winfo", "parent", f.sidebar}), f.screen_root);
  EXPECT_EQ(tk.call({"pack", "slaves", f.screen_root}), f.sidebar + " " + f.content);
  struct Case {
    int w, h;
    std::array<std::int64_t, 4> box;
    const char* shell;
    const char* sidebar;
  };
  const Case cases[] = {
      {1200, 800, {0, 0, 1200, 800}, "93,48 1014x690", "243"},
      {1000, 700, {-25, 0, 1050, 700}, "56,42 888x604", "220"},
      {800, 560, {25, 30, 750, 500}, "20,20 760x520", "220"},
  };
  for (const auto& c : cases) {
    resize(c.w, c.h);
    EXPECT_EQ(layout.image_box(), c.box) << c.w;
    EXPECT_EQ(placed(f.shell), c.shell) << c.w;
    EXPECT_EQ(tk.call({f.sidebar, "cget", "-width"}), c.sidebar) << c.w;
    ASSERT_TRUE(layout.canvas_image_id());
    EXPECT_EQ(tk.call({f.canvas, "coords", *layout.canvas_image_id()}),
              std::to_string(c.box[0]) + ".0 " + std::to_string(c.box[1]) + ".0");
  }
  // The unscaled size shows the picture itself; one canvas item is reused throughout.
  resize(1200, 800);
  EXPECT_EQ(layout.scaled_image(), picture);
  EXPECT_EQ(tk.call({f.canvas, "find", "all"}), *layout.canvas_image_id());
}

TEST_F(EfbLayoutTest, CustomFrameFollowsTheTabletViewportAndLeavesTheContentRootToTheWindow) {
  EfbLayout layout(tk, ".", std::nullopt);
  std::vector<core::TabletViewportLayout> seen;
  core::ShellMetrics metrics = core::ShellMetrics::from_scale(1.0);
  layout.use_tablet_viewport([&] { return metrics; }, [&](const core::TabletViewportLayout& l) { seen.push_back(l); });
  const EfbFrames& f = layout.build();
  EXPECT_NE(f.content_root, f.screen_root);
  EXPECT_EQ(tk.call({"winfo", "parent", f.sidebar}), f.content_root);
  EXPECT_EQ(tk.call({"pack", "slaves", f.screen_root}), "") << "the window packs it below its title bar";
  resize(1140, 760);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (core::TabletViewportLayout{88, 46, 964, 655, 50, 604, 212, true}));
  EXPECT_EQ(placed(f.shell), "88,46 964x655");
  EXPECT_EQ(tk.call({f.sidebar, "cget", "-width"}), "212");
  metrics = core::ShellMetrics::from_scale(1.25);
  resize(1425, 950);
  EXPECT_EQ(seen.back(), (core::TabletViewportLayout{111, 57, 1204, 819, 62, 756, 264, true}));
}

TEST_F(EfbLayoutTest, RootResizesGiveOneRefreshAndChildrenNone) {
  EfbLayout layout(tk, ".", std::nullopt);
  const EfbFrames& f = layout.build();
  resize(1000, 700);
  const int before = layout.refresh_count();
  for (int i = 0; i < 10; ++i) tk.call({"event", "generate", ".", "<Configure>"});
  settle();
  EXPECT_EQ(layout.refresh_count(), before + 1);
  for (int i = 0; i < 10; ++i) tk.call({"event", "generate", f.content, "<Configure>"});
  settle();
  EXPECT_EQ(layout.refresh_count(), before + 1);
  // Without a picture the container counts as the picture and the canvas stays empty.
  EXPECT_EQ(layout.image_box(), (std::array<std::int64_t, 4>{0, 0, 1000, 700}));
  EXPECT_EQ(tk.call({f.canvas, "find", "all"}), "");
  EXPECT_EQ(placed(f.shell), "78,42 845x604");
}

TEST_F(EfbLayoutTest, FittedPictureIsSampledFromTheLoadedOne) {
  const std::string picture = tk.call({"image", "create", "photo", "-width", "16", "-height", "8"});
  tk.call({picture, "put", "#ff0000", "-to", "0", "0", "8", "8"});
  tk.call({picture, "put", "#0000ff", "-to", "8", "0", "16", "8"});
  EfbLayout layout(tk, ".", picture);
  const auto scaled = layout.scale_background_to_contain(8, 100);  // half size: four eighths
  ASSERT_TRUE(scaled);
  EXPECT_NE(*scaled, picture);
  EXPECT_EQ(tk.call({"image", "width", *scaled}) + "x" + tk.call({"image", "height", *scaled}), "8x4");
  EXPECT_EQ(tk.call({*scaled, "get", "3", "1"}), "255 0 0");
  EXPECT_EQ(tk.call({*scaled, "get", "4", "1"}), "0 0 255");
  EXPECT_EQ(layout.scale_background_to_contain(16, 8), picture);
  EXPECT_EQ(layout.scale_background_to_contain(1, 8), picture);
  EfbLayout bare(tk, ".", std::nullopt);
  EXPECT_EQ(bare.scale_background_to_contain(800, 600), std::nullopt);
}

}  // namespace
}  // namespace flyvane_v2::launcher
