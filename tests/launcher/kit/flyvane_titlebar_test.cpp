// The custom title bar on a real Tk root (the test program runs under Xvfb): its widget
// tree, cell sizes at two scales, drag surfaces, logo fitting, colours and glyphs.
#include "flyvane_v2/launcher/kit/flyvane_titlebar.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {
namespace flyvane_titlebar_test {

class TitleBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tk.call({"wm", "geometry", ".", "1140x200+0+0"});
    tk.call({"frame", ".host", "-bg", "#101010"});
    tk.call({"pack", ".host", "-fill", "both", "-expand", "1"});
    tk.set_var("shell_status", "\u25cf  Disconnected");
  }
  // A square logo of `side` pixels.
  std::string logo(int side) {
    return tk.call({"image", "create", "photo", "-width", std::to_string(side), "-height", std::to_string(side)});
  }
  TitleBarOptions options(std::optional<std::string> logo_image, ShellMetrics metrics = ShellMetrics::from_scale(1.0)) {
    TitleBarOptions o;
    o.parent = ".host";
    o.metrics = metrics;
    o.logo_image = std::move(logo_image);
    o.status_var = "shell_status";
    o.background = "#EAF3FB";
    o.foreground = "#0E2335";
    o.accent = "#3AA4D8";
    o.on_website = [this] { presses.push_back("website"); };
    o.on_minimize = [this] { presses.push_back("minimize"); };
    o.on_maximize = [this] { presses.push_back("maximize"); };
    o.on_close = [this] { presses.push_back("close"); };
    o.on_drag_press = [this](PointerEvent e) {
      presses.push_back("press " + std::to_string(e.x_root) + "," + std::to_string(e.y_root));
      return std::string("break");
    };
    o.on_drag_motion = [this](PointerEvent) { return presses.push_back("motion"), std::string("break"); };
    o.on_drag_release = [this](PointerEvent) { return presses.push_back("release"), std::string("break"); };
    return o;
  }
  std::string cget(const std::string& widget, const char* option) { return tk.call({widget, "cget", option}); }
  std::string image_size(const std::string& image) {
    return tk.call({"image", "width", image}) + "x" + tk.call({"image", "height", image});
  }
  std::string slaves(const std::string& master) { return tk.call({"pack", "slaves", master}); }
  std::string pack_option(const std::string& widget, const char* option) {
    return tk.call({"dict", "get", tk.call({"pack", "info", widget}), option});
  }

  tk::Interp tk;
  std::vector<std::string> presses;
};

TEST_F(TitleBarTest, WidgetTreePackOrderAndCellSizesAtTwoScales) {
  FlyvaneTitleBar bar(tk, options(logo(256)));
  EXPECT_FALSE(bar.frame());
  bar.build();
  tk.call({"update"});
  const std::string frame = *bar.frame();
  const std::string strip = frame + ".controls";
  EXPECT_EQ(slaves(".host"), frame + " " + *bar.divider());
  EXPECT_EQ(slaves(frame), strip + " " + *bar.brand_frame() + " " + *bar.status_label() + " " + *bar.drag_area());
  EXPECT_EQ(slaves(*bar.brand_frame()), *bar.logo_label() + " " + *bar.title_label());
  ASSERT_EQ(bar.metric_frames().size(), 4u);
  std::string holders;
  for (const auto& [holder, kind] : bar.metric_frames()) holders += (holders.empty() ? "" : " ") + holder;
  EXPECT_EQ(slaves(strip), holders);
  EXPECT_EQ(bar.metric_frames()[0].second, "website");
  EXPECT_EQ(bar.metric_frames()[3].second, "control");

  // 100 %: a 50 px bar, a 228 px strip at the right end, a 48 x 30 logo box.
  EXPECT_EQ(tk.call({"winfo", "height", frame}), "50");
  EXPECT_EQ(tk.call({"winfo", "width", strip}), "228");
  EXPECT_EQ(tk.call({"winfo", "x", strip}), "912");
  EXPECT_EQ(tk.call({"winfo", "height", *bar.divider()}), "1");
  EXPECT_EQ(image_size(*bar.logo_image()), "32x32") << "ratio 0.1171875: 4/32 of 256, two pixels over the box";
  EXPECT_EQ(pack_option(*bar.brand_frame(), "-padx"), "12 0");
  EXPECT_EQ(pack_option(*bar.logo_label(), "-padx"), "0 6");
  EXPECT_EQ(cget(*bar.status_label(), "-padx"), "12");
  EXPECT_EQ(cget(*bar.website_button(), "-text"), "Site  \u2197");
  EXPECT_EQ(cget(*bar.minimize_button(), "-text"), "\u2014");
  EXPECT_EQ(cget(*bar.close_button(), "-text"), "\u00d7");
  EXPECT_EQ(cget(*bar.title_label(), "-text"), "Flyvane v2");

  // 125 %: the cells, bar, status padding and logo follow; the outer spacing stays.
  const std::string first_logo = *bar.logo_image();
  bar.update_metrics(ShellMetrics::from_scale(1.25));
  tk.call({"update"});
  EXPECT_EQ(tk.call({"winfo", "height", frame}), "62");
  EXPECT_EQ(tk.call({"winfo", "width", strip}), "285");
  EXPECT_EQ(cget(bar.metric_frames()[0].first, "-width"), "105");
  EXPECT_EQ(cget(bar.metric_frames()[2].first, "-height"), "62");
  EXPECT_EQ(cget(*bar.status_label(), "-padx"), "15");
  EXPECT_EQ(pack_option(*bar.brand_frame(), "-padx"), "12 0");
  EXPECT_EQ(pack_option(*bar.logo_label(), "-padx"), "0 6");
  EXPECT_EQ(tk.call({"winfo", "height", *bar.divider()}), "1");
  EXPECT_EQ(image_size(*bar.logo_image()), "40x40") << "from the unscaled source: 5/32 of 256";
  EXPECT_NE(*bar.logo_image(), first_logo);
  bar.update_metrics(ShellMetrics::from_scale(2.5));
  tk.call({"update"});
  EXPECT_EQ(tk.call({"winfo", "height", *bar.divider()}), "2");

  // A screenshot for looking, when the tools are there.
  const std::filesystem::path folder = FLYVANE_SCREENSHOT_DIR;
  if (std::system("command -v xwd >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") == 0) {
    bar.update_metrics(ShellMetrics::from_scale(1.0));
    tk.set_var("shell_status", "\u25cf  Connected  \u00b7  MSFS  \u00b7  A20N");
    bar.set_connected(true);
    tk.call({"update"});
    std::filesystem::create_directories(folder);
    const std::string stem = (folder / "custom_titlebar").string();
    const std::string id = tk.call({"winfo", "id", "."});
    (void)std::system(("xwd -silent -id " + id + " -out '" + stem + ".xwd' && convert '" + stem + ".xwd' '" + stem +
                       ".png' && rm -f '" + stem + ".xwd'")
                          .c_str());
  }
}

TEST_F(TitleBarTest, OnlyTheDragSurfacesCarryTheDragBindings) {
  FlyvaneTitleBar bar(tk, options(logo(16)));
  bar.build();
  tk.call({"update"});
  EXPECT_EQ(bar.drag_widgets(), (std::vector<std::string>{*bar.frame(), *bar.brand_frame(), *bar.title_label(),
                                                          *bar.status_label(), *bar.drag_area(), *bar.logo_label()}));
  std::vector<std::string> never{*bar.frame() + ".controls", *bar.divider()};
  for (const auto& [holder, kind] : bar.metric_frames()) {
    never.push_back(holder);
    never.push_back(holder + ".button");
  }
  for (const std::string& widget : never) {
    EXPECT_EQ(tk.call({"bind", widget}), "") << widget;
  }
  for (const std::string& widget : bar.drag_widgets()) {
    // The double click handler is none: its sequence stays unbound.
    EXPECT_EQ(tk.call({"bind", widget}), "<ButtonRelease-1> <B1-Motion> <Button-1>") << widget;
  }
  for (const std::string& widget : bar.drag_widgets()) {
    presses.clear();
    tk.call({"event", "generate", widget, "<ButtonPress-1>", "-x", "2", "-y", "2", "-rootx", "100", "-rooty", "20"});
    tk.call({"event", "generate", widget, "<B1-Motion>", "-x", "3", "-y", "3", "-rootx", "101", "-rooty", "21"});
    tk.call({"event", "generate", widget, "<ButtonRelease-1>", "-x", "3", "-y", "3"});
    EXPECT_EQ(presses, (std::vector<std::string>{"press 100,20", "motion", "release"})) << widget;
  }
  presses.clear();
  for (const std::string& widget : never) {
    tk.call({"event", "generate", widget, "<ButtonPress-1>", "-x", "2", "-y", "2"});
    tk.call({"event", "generate", widget, "<ButtonRelease-1>", "-x", "2", "-y", "2"});
  }
  tk.call({"update"});
  for (const std::string& p : presses) EXPECT_EQ(p.rfind("press", 0), std::string::npos) << p;
  // The buttons run their own commands.
  presses.clear();
  for (const auto& [holder, kind] : bar.metric_frames()) tk.call({holder + ".button", "invoke"});
  EXPECT_EQ(presses, (std::vector<std::string>{"website", "minimize", "maximize", "close"}));
  // The small logo is enlarged into its box: min(3.0, 1.875) = 60/32 of 16.
  EXPECT_EQ(image_size(*bar.logo_image()), "30x30");
}

TEST_F(TitleBarTest, UpdatesBeforeBuildOnlyStoreAndStateFollowsTheCalls) {
  FlyvaneTitleBar bar(tk, options(std::nullopt));
  bar.set_connected(true);
  bar.set_maximized(true);
  bar.update_metrics(ShellMetrics::from_scale(1.5));
  EXPECT_FALSE(bar.frame());
  bar.build();
  tk.call({"update"});
  EXPECT_EQ(tk.call({"winfo", "height", *bar.frame()}), "75");
  EXPECT_EQ(tk.call({"winfo", "height", *bar.divider()}), "2");
  EXPECT_EQ(cget(bar.metric_frames()[0].first, "-width"), "126");
  // Without a logo the brand holds the title alone and nothing scales a logo.
  EXPECT_FALSE(bar.logo_label());
  EXPECT_FALSE(bar.logo_image());
  EXPECT_EQ(bar.drag_widgets().size(), 5u);
  EXPECT_EQ(slaves(*bar.brand_frame()), *bar.title_label());
  // Calls before build left no trace.
  EXPECT_EQ(cget(*bar.status_label(), "-fg"), "#647A8E");
  EXPECT_EQ(cget(*bar.maximize_button(), "-text"), "\u25a1");
  bar.set_connected(true);
  EXPECT_EQ(cget(*bar.status_label(), "-fg"), "#198754");
  bar.set_connected(false);
  EXPECT_EQ(cget(*bar.status_label(), "-fg"), "#647A8E");
  bar.set_maximized(true);
  EXPECT_EQ(cget(*bar.maximize_button(), "-text"), "\u2750");
  bar.set_maximized(false);
  EXPECT_EQ(cget(*bar.maximize_button(), "-text"), "\u25a1");
  EXPECT_EQ(cget(*bar.close_button(), "-activebackground"), "#C93645");
  EXPECT_EQ(cget(*bar.close_button(), "-activeforeground"), "#FFFFFF");
  EXPECT_EQ(cget(*bar.website_button(), "-activebackground"), "#D6EAF8");
  EXPECT_EQ(cget(*bar.website_button(), "-activeforeground"), "#0E2335");
  EXPECT_EQ(tk.call({"pack", "propagate", *bar.frame()}), "0");
  EXPECT_EQ(cget(*bar.status_label(), "-textvariable"), "shell_status");
}

TEST_F(TitleBarTest, LogoFittingEdges) {
  const std::string big = logo(256);
  // No room: 1/32 of the source.
  const std::optional<std::string> tiny = FlyvaneTitleBar::scaled_photo(tk, big, 0, 0);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(image_size(*tiny), "8x8");
  // An image of no size is measured as one pixel and still fitted.
  const std::string empty = tk.call({"image", "create", "photo"});
  const std::optional<std::string> fitted = FlyvaneTitleBar::scaled_photo(tk, empty, 48, 30);
  ASSERT_TRUE(fitted);
  EXPECT_NE(*fitted, empty);
  // A failing image comes back unscaled; none stays none.
  EXPECT_EQ(FlyvaneTitleBar::scaled_photo(tk, std::string("no_such_image"), 48, 30), std::string("no_such_image"));
  EXPECT_EQ(FlyvaneTitleBar::scaled_photo(tk, std::nullopt, 48, 30), std::nullopt);
  tk.call({"image", "delete", big});
  FlyvaneTitleBar bar(tk, options(logo(300)));
  bar.build();
  ShellMetrics zero = ShellMetrics::from_scale(1.0);
  zero.logo_height = 0;
  bar.update_metrics(zero);
  EXPECT_EQ(image_size(*bar.logo_image()), "10x10") << "1/32 of 300, which subsample rounds up";
}

}  // namespace flyvane_titlebar_test
}  // namespace flyvane_v2::launcher
