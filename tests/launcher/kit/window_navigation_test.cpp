// The sidebar and page area on a real Tk root (the test program runs under Xvfb).
#include "flyvane_v2/launcher/kit/window_navigation.hpp"

#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/kit/efb_layout.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {
namespace {

// Builds the whole window for each test: frames, sidebar, then a page area with a real scrollable
// Flight page and plain cards for the other pages. Members are declared in order of need, since
// nav is made from tk and kit, and destroyed in reverse, so the interpreter goes last.
class WindowNavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit.configure_styles();
    tk.call({"wm", "geometry", ".", "1200x800+0+0"});
    const EfbFrames& f = efb.build();
    for (const char* name : {"::t_conn", "::t_sim", "::t_profile", "::t_api", "::t_hint"}) tk.set_var(name, "-");
    nav.build_sidebar(f.sidebar, {"::t_conn", "::t_sim", "::t_profile", "::t_api", "::t_hint"},
                      {"Flyvane [exec rm -rf ~]", "2.1.0", std::nullopt}, {.show_faq = [&] { ++faq; }, .open_setup_wizard = {}, .open_buy_me_a_coffee = {}, .show_page = {}});
    // The pages are created inside this holder, so the page area has to be built before them.
    const std::string holder = nav.build_page_area(f.content, "2.1.0", "7", {});
    flight = kit.build_scrollable_page(holder);
    nav.add_page("flight", flight.page);
    for (const auto& [key, label] : core::CockpitLauncherConstants::NAV_PAGES) {
      // Flight was added above with its scroll canvas; a second page under the same key would
      // clash with it.
      if (key == "flight") continue;
      const auto placeholder = kit.card(holder, std::string(label));
      nav.add_page(std::string(key), placeholder.card);
    }
    // Comes after the last add_page(); the tests then find Flight already selected.
    nav.finish_pages();
    efb.refresh();  // places the screen frame without waiting for the resize timer
    tk.call({"update"});
  }
  // Gives the button's widget path, or an empty string for an unknown key, which names no widget
  // and so cannot be passed on to colours().
  std::string button(const std::string& key) {
    for (const auto& [k, b] : nav.nav_buttons()) {
      if (k == key) return b;
    }
    return {};
  }
  std::string colours(const std::string& key) {
    const std::string b = button(key);
    return tk.call({b, "cget", "-bg"}) + " " + tk.call({b, "cget", "-fg"});
  }
  tk::Interp tk;
  WindowKit kit{tk};
  EfbLayout efb{tk, ".", std::nullopt};
  WindowNavigation nav{tk, kit, "::t_title"};
  ScrollablePage flight;
  int faq = 0;
};

TEST_F(WindowNavigationTest, PagesStackAndTheSidebarSwitchesThem) {
  std::vector<std::string> keys;
  for (const auto& [key, frame] : nav.nav_buttons()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"flight", "chat", "settings", "sensors", "fenix_debug", "logs", "about"}));
  for (const auto& [key, frame] : nav.pages()) {
    const std::string info = tk.call({"place", "info", frame});
    // The four values are joined in the order width, height, x, y, so "1100" means full width and
    // height from the top left corner. Each page covers the whole holder, and which one is seen
    // depends on stacking.
    EXPECT_EQ(tk.call({"dict", "get", info, "-relwidth"}) + tk.call({"dict", "get", info, "-relheight"}) +
                  tk.call({"dict", "get", info, "-relx"}) + tk.call({"dict", "get", info, "-rely"}),
              "1100")
        << key;
  }
  // Flight is shown after the build.
  EXPECT_EQ(tk.get_text("::t_title"), "Flight");
  EXPECT_EQ(colours("flight"), "#2E8ABD #0E2335");
  EXPECT_EQ(colours("logs"), "#5C8AAF #223445");
  // Showing a page also makes its canvas the wheel's target, without the pointer having to enter
  // it.
  EXPECT_EQ(kit.active_scroll_canvas(), flight.canvas);
  EXPECT_FALSE(nav.chat_page_active());

  tk.call({button("fenix_debug"), "invoke"});
  EXPECT_EQ(tk.get_text("::t_title"), "Sensor Debug");
  EXPECT_EQ(colours("fenix_debug"), "#2E8ABD #0E2335");
  EXPECT_EQ(colours("flight"), "#5C8AAF #223445");
  EXPECT_EQ(kit.active_scroll_canvas(), std::nullopt);  // a placeholder has no canvas
  tk.call({button("chat"), "invoke"});
  EXPECT_TRUE(nav.chat_page_active());

  // Pressing the button of the page already shown must leave it selected; the checks below cover
  // this press and the unknown key together.
  tk.call({button("chat"), "invoke"});

  // An unknown key changes nothing.
  nav.show_page("nowhere");
  EXPECT_EQ(tk.get_text("::t_title"), "Chat");
  EXPECT_EQ(colours("chat"), "#2E8ABD #0E2335");
  EXPECT_TRUE(nav.chat_page_active());

  // Pages resize with the holder, the hidden ones included.
  tk.call({"wm", "geometry", ".", "1000x700"});
  // The first update lets Tk take in the new window size, refresh() then places the frames for it,
  // and the second update carries that down to the pages before their widths are read.
  tk.call({"update"});
  efb.refresh();
  tk.call({"update"});
  EXPECT_EQ(tk.call({"winfo", "width", nav.pages().back().second}),
            tk.call({"winfo", "width", nav.pages().front().second}));
}

TEST_F(WindowNavigationTest, StatusCardAndHeaderShowTheirTexts) {
  // Outside text is shown as it is.
  const std::string sidebar = tk.call({"winfo", "parent", button("flight")});
  const std::string brand = tk.call({"lindex", tk.call({"winfo", "children", tk.call({"winfo", "parent", sidebar})}), "0"});
  // Square brackets mean command substitution in Tcl, so a name evaluated as script would not come
  // back unchanged here.
  EXPECT_EQ(tk.call({tk.call({"lindex", tk.call({"winfo", "children", brand}), "0"}), "cget", "-text"}),
            "Flyvane [exec rm -rf ~]");  // no logo: the brand begins with the name
  EXPECT_EQ(tk.call({tk.call({"lindex", tk.call({"winfo", "children", brand}), "1"}), "cget", "-text"}), "v2.1.0");
  // Two steps up: from the page to its holder, then to the content frame whose first child is the
  // header.
  const std::string content = tk.call({"winfo", "parent", tk.call({"winfo", "parent", nav.pages().front().second})});
  const std::string header = tk.call({"lindex", tk.call({"winfo", "children", content}), "0"});
  EXPECT_EQ(tk.call({tk.call({"lindex", tk.call({"winfo", "children", header}), "2"}), "cget", "-text"}),
            "Client: 2.1.0   Schema: 7");
  // The FAQ button runs its command; the wizard button without one is disabled.
  const std::string nav_children = tk.call({"winfo", "children", sidebar});
  // Indexes 8 and 9 shift if a widget is created earlier in this frame.
  const std::string faq_button = tk.call({"lindex", nav_children, "8"});
  const std::string wizard_button = tk.call({"lindex", nav_children, "9"});
  EXPECT_EQ(tk.call({faq_button, "cget", "-text"}), "FAQ");
  // Tk's invoke runs the command before it returns, so the counter can be read at once.
  tk.call({faq_button, "invoke"});
  EXPECT_EQ(faq, 1);
  // SetUp left open_setup_wizard empty, which is what disables this button.
  EXPECT_EQ(tk.call({wizard_button, "cget", "-text"}) + " " + tk.call({wizard_button, "cget", "-state"}),
            "Preflight Assistant disabled");
}

}  // namespace
}  // namespace flyvane_v2::launcher
