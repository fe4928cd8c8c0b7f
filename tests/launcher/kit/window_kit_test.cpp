// The widget kit on a real Tk root (the test program runs under Xvfb): options read back
// from the widgets, sizes after the geometry managers ran, the wheel driven by events.
#include "flyvane_v2/launcher/kit/window_kit.hpp"

#include "flyvane_v2/tk/tk.hpp"

#include <set>

namespace flyvane_v2::launcher {
namespace {

class WindowKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit.configure_styles();
    tk.call({"wm", "geometry", ".", "900x600+0+0"});
  }
  void settle() {
    tk.call({"update", "idletasks"});
    tk.process_pending();
    tk.call({"update"});
  }
  std::string cget(const std::string& w, const std::string& option) { return tk.call({w, "cget", option}); }
  std::string style(const std::string& s, const std::string& option, const std::string& state = {}) {
    if (state.empty()) return tk.call({"ttk::style", "lookup", s, option});
    return tk.call({"ttk::style", "lookup", s, option, state});
  }

  tk::Interp tk;
  WindowKit kit{tk};
};

TEST_F(WindowKitTest, StylesTakeThePaletteOnTheClamTheme) {
  EXPECT_EQ(tk.call({"ttk::style", "theme", "use"}), "clam");
  EXPECT_EQ(style("CockpitTitle.TLabel", "-font"), kit.font(12, "bold"));
  // Without Bahnschrift on this machine the window's family is its DejaVu stand-in.
  if (tk.call({"lsearch", "-exact", "-nocase", tk.call({"font", "families"}), "Bahnschrift"}) == "-1") {
    EXPECT_EQ(kit.font(12, "bold"), "{DejaVu Sans} 12 bold");
  }
  EXPECT_EQ(style("Header.TLabel", "-background"), "#EAF3FB");
  // A read-only combo box keeps the editable one's field and text; a selected row is pale blue.
  EXPECT_EQ(style("Cockpit.TCombobox", "-fieldbackground", "readonly"), "#FFFFFF");
  EXPECT_EQ(style("Cockpit.TCombobox", "-foreground", "readonly"), "#0E2335");
  EXPECT_EQ(style("Cockpit.Treeview", "-background", "selected"), "#D6EBF9");
  EXPECT_EQ(style("Cockpit.Treeview", "-foreground", "selected"), "#0E2335");
  EXPECT_EQ(style("Cockpit.Treeview", "-rowheight"), "24");
  EXPECT_EQ(style("Cockpit.Treeview.Heading", "-background"), "#F1F7FD");
}

TEST(WindowKitFonts, WindowFamilyFallsBackToItsInstalledStandIn) {
  const struct {
    const char* requested;
    std::set<std::string> installed;
    const char* expected;
  } cases[] = {
      {"Bahnschrift", {"Bahnschrift", "DejaVu Sans"}, "Bahnschrift"},
      {"Bahnschrift", {"DejaVu Sans Condensed", "DejaVu Sans"}, "DejaVu Sans"},
      {"Bahnschrift", {"DejaVu Sans Condensed"}, "DejaVu Sans Condensed"},
      {"Bahnschrift", {}, "Bahnschrift"},  // Tk's own fallback decides
      {"Segoe UI", {"DejaVu Sans"}, "DejaVu Sans"},
      {"Consolas", {"DejaVu Sans Mono"}, "DejaVu Sans Mono"},
      {"Comic Sans", {"DejaVu Sans"}, "Comic Sans"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        resolve_font_family(c.requested, [&](std::string_view f) { return c.installed.count(std::string(f)) > 0; }),
        c.expected);
  }
}

TEST_F(WindowKitTest, CardHoldsStripTitleRuleAndBodyUnplaced) {
  const auto [card, body] = kit.card(".", "Route [exec rm -rf ~]");
  EXPECT_EQ(tk.call({"winfo", "manager", card}), "");  // the caller places it
  const std::string children = tk.call({"winfo", "children", card});
  const std::string title = tk.call({"lindex", children, "1"});
  EXPECT_EQ(cget(title, "-text"), "Route [exec rm -rf ~]");
  EXPECT_EQ(cget(title, "-style"), "CockpitTitle.TLabel");
  EXPECT_EQ(cget(tk.call({"lindex", children, "0"}), "-bg"), "#3AA4D8");
  EXPECT_EQ(cget(tk.call({"lindex", children, "2"}), "-bg"), "#DCE9F5");
  EXPECT_EQ(tk.call({"lindex", children, "3"}), body);
  EXPECT_EQ(tk.call({"pack", "slaves", card}), children);  // packed in this order
  tk.call({"pack", card, "-fill", "both", "-expand", "1"});
  const std::string inner = tk.call({"frame", body + ".inner", "-height", "20"});
  tk.call({"pack", inner, "-fill", "x"});
  settle();
  // Content sits 12 pixels in from the card's sides.
  EXPECT_EQ(tk.call({"winfo", "x", inner}), "12");
  EXPECT_EQ(std::stoi(tk.call({"winfo", "width", card})) - std::stoi(tk.call({"winfo", "width", inner})), 2 + 24);
}

TEST_F(WindowKitTest, ButtonVariantsTakeTheirColumn) {
  struct Case {
    ButtonLook look;
    const char *bg, *fg, *active;
  };
  const Case cases[] = {
      {{}, "#6A9AC0", "#0E2335", "#F1F7FD"},
      {{.accent = true, .danger = false}, "#3AA4D8", "#03203D", "#2E8ABD"},
      {{.accent = false, .danger = true}, "#C73A4D", "#0E2335", "#A92C3D"},
      {{.accent = true, .danger = true}, "#C73A4D", "#0E2335", "#A92C3D"},
  };
  int clicks = 0;
  for (const auto& c : cases) {
    const std::string b = kit.button(
        ".", "Start", [&] { ++clicks; }, c.look);
    EXPECT_EQ(cget(b, "-bg") + cget(b, "-fg") + cget(b, "-activebackground"), std::string(c.bg) + c.fg + c.active);
    EXPECT_EQ(cget(b, "-activeforeground"), "#0E2335");
    EXPECT_EQ(tk.call({"winfo", "manager", b}), "");
    tk.call({b, "invoke"});
  }
  EXPECT_EQ(clicks, 4);
}

TEST_F(WindowKitTest, FormRowsBindTheirVariablesMaskAndLock) {
  const std::string form = tk.call({"frame", ".form"});
  tk.call({"pack", form, "-fill", "x"});
  tk.set_var("::key", "secret");
  tk.set_var("::route", "EDDF");
  const std::string masked = kit.labeled_entry(form, 0, "API key", "::key", {.readonly = false, .show = "*"});
  const std::string locked = kit.labeled_entry(form, 1, "Route", "::route", {.readonly = true, .show = std::nullopt});
  EXPECT_EQ(cget(masked, "-show"), "*");
  EXPECT_EQ(cget(masked, "-width"), "48");
  EXPECT_EQ(cget(locked, "-state"), "readonly");
  EXPECT_EQ(tk.call({masked, "get"}), "secret");  // the variable keeps the real text
  tk.set_var("::route", "LOWW");
  EXPECT_EQ(tk.call({locked, "get"}), "LOWW");               // read-only still follows its variable
  EXPECT_EQ(tk.call({locked, "instate", "readonly"}), "1");  // but the pilot cannot edit it
  EXPECT_EQ(tk.call({masked, "instate", "readonly"}), "0");

  tk.set_var("::sim", "AUTO");
  kit.labeled_combo(form, 2, "Simulator", "::sim", {"AUTO", "MSFS", "X Plane"}, true);
  kit.labeled_combo(form, 3, "Profile", "::profile", {"default"});
  const auto combo_of = [&](int row) {
    const std::string frame = tk.call({"grid", "slaves", form, "-row", std::to_string(row)});
    return tk.call({"lindex", tk.call({"winfo", "children", frame}), "1"});
  };
  EXPECT_EQ(cget(combo_of(2), "-state"), "readonly");
  EXPECT_EQ(cget(combo_of(2), "-values"), "AUTO MSFS {X Plane}");
  EXPECT_EQ(cget(combo_of(3), "-state"), "normal");
  EXPECT_EQ(cget(combo_of(3), "-width"), "32");
  // Each row spans both columns and widens with its parent.
  const std::string first = tk.call({"grid", "slaves", form, "-row", "0"});
  EXPECT_EQ(tk.call({"dict", "get", tk.call({"grid", "info", first}), "-columnspan"}), "2");
  EXPECT_EQ(tk.call({"grid", "columnconfigure", form, "0", "-weight"}), "1");
  settle();
  EXPECT_EQ(tk.call({"winfo", "width", first}), tk.call({"winfo", "width", form}));
}

TEST_F(WindowKitTest, ScrollablePageFollowsWidthContentAndWheel) {
  const auto first = kit.build_scrollable_page(".");
  const auto other = kit.build_scrollable_page(".");
  EXPECT_EQ(tk.call({"winfo", "manager", first.page}), "");
  EXPECT_EQ(kit.scroll_canvas_of(first.page), first.canvas);
  EXPECT_EQ(kit.scroll_canvas_of(first.content), std::nullopt);
  tk.call({"place", first.page, "-x", "0", "-y", "0", "-relwidth", "1", "-relheight", "1"});
  for (int i = 0; i < 12; ++i) {
    const auto card = kit.card(first.content, "Card " + std::to_string(i));
    tk.call({"frame", card.body + ".fill", "-height", "120"});
    tk.call({"pack", card.body + ".fill"});
    tk.call({"pack", card.card, "-fill", "x"});
  }
  settle();
  const int canvas_w = std::stoi(tk.call({"winfo", "width", first.canvas}));
  EXPECT_GT(canvas_w, 800);
  EXPECT_EQ(tk.call({"winfo", "width", first.content}), std::to_string(canvas_w));
  EXPECT_EQ(tk.call({"winfo", "x", first.content}) + "," + tk.call({"winfo", "y", first.content}), "0,0");
  // The scroll region covers the content, taller than the canvas.
  const std::string region = cget(first.canvas, "-scrollregion");
  EXPECT_EQ(tk.call({"lindex", region, "3"}), tk.call({"winfo", "height", first.content}));

  tk.call({"event", "generate", first.content, "<Enter>"});
  EXPECT_EQ(kit.active_scroll_canvas(), first.canvas);
  for (int i = 0; i < 3; ++i) tk.call({"event", "generate", first.content, "<Button-5>"});
  const std::string after_down = tk.call({"lindex", tk.call({first.canvas, "yview"}), "0"});
  EXPECT_NE(after_down, "0.0");
  tk.call({"event", "generate", first.content, "<MouseWheel>", "-delta", "360"});
  EXPECT_EQ(tk.call({"lindex", tk.call({first.canvas, "yview"}), "0"}), "0.0");

  // Leaving a scope while another page's canvas is the target keeps that target.
  kit.set_active_scroll_canvas(other.canvas);
  tk.call({"event", "generate", first.content, "<Leave>"});
  EXPECT_EQ(kit.active_scroll_canvas(), other.canvas);
  kit.set_active_scroll_canvas(first.canvas);
  tk.call({"event", "generate", first.page, "<Leave>"});
  EXPECT_EQ(kit.active_scroll_canvas(), std::nullopt);

  // Shrinking the canvas to nothing leaves the content one pixel wide.
  tk.call({"event", "generate", first.canvas, "<Configure>", "-width", "0"});
  EXPECT_EQ(tk.call({first.canvas, "itemcget", "1", "-width"}), "1");
}

// A window rebuilt on the same root drops its kit first: events on what the old kit built
// must reach nothing of it (the sanitizers see a call into a freed kit).
TEST(WindowKitLifetime, AKitGoneBeforeItsRootLeavesNoHandlerBehind) {
  tk::Interp tk;
  std::vector<std::string> errors;
  tk.on_background_error([&](const std::string& message) { errors.push_back(message); });
  tk.call({"wm", "geometry", ".", "600x400+0+0"});
  std::string content;
  {
    WindowKit kit(tk);
    const auto page = kit.build_scrollable_page(".");
    tk.call({"place", page.page, "-x", "0", "-y", "0", "-relwidth", "1", "-relheight", "1"});
    tk.call({"update"});
    content = page.content;
    tk.call({"event", "generate", content, "<Enter>"});
    ASSERT_TRUE(kit.active_scroll_canvas().has_value());
  }
  EXPECT_EQ(tk.call({"bind", "all", "<Button-5>"}), "");
  tk.call({"event", "generate", content, "<Button-5>"});
  tk.call({"event", "generate", content, "<MouseWheel>", "-delta", "120"});
  tk.call({"event", "generate", content, "<Leave>"});
  tk.process_pending();
  // The wheel reaches no binding any more; the page's own <Leave> names a command that is
  // gone, which Tk reports as a background error instead of calling into the kit.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("invalid command name")) << errors[0];
}

TEST_F(WindowKitTest, WrapLabelsAndTablesFollowTheirWidth) {
  const std::string holder = tk.call({"frame", ".holder", "-width", "900", "-height", "300"});
  tk.call({"pack", "propagate", holder, "0"});
  const std::string label = tk.call({"label", holder + ".status", "-text", "long text", "-wraplength", "860"});
  tk.call({"pack", label});
  kit.register_wrap_label(label, 24);
  EXPECT_EQ(cget(label, "-wraplength"), "860");  // not shown yet: kept
  tk.call({"place", holder, "-x", "0", "-y", "0"});
  settle();
  EXPECT_EQ(cget(label, "-wraplength"), "876");
  tk.call({holder, "configure", "-width", "130"});
  settle();
  EXPECT_EQ(cget(label, "-wraplength"), "120");

  const std::string table = tk.call({"ttk::treeview", ".table", "-columns", "status detail", "-show", "headings"});
  tk.call({table, "insert", "", "end", "-values", "ok {all fine}"});
  // Stretching columns would let Tk hand out the 6-pixel margin itself.
  for (const char* column : {"status", "detail"}) tk.call({table, "column", column, "-stretch", "0"});
  kit.register_table_layout(table, {{"status", 0.18, 110}, {"detail", 0.82, 260}});
  // Not shown yet (width 1): laid out over the 180-pixel floor.
  EXPECT_EQ(tk.call({table, "column", "status", "-width"}), "110");
  EXPECT_EQ(tk.call({table, "column", "detail", "-width"}), "260");
  tk.call({"place", table, "-x", "0", "-y", "320", "-width", "600", "-height", "200"});
  settle();
  EXPECT_EQ(tk.call({table, "column", "detail", "-width"}), "484");
  tk.call({"place", "configure", table, "-width", "1000"});
  settle();
  EXPECT_EQ(tk.call({table, "column", "status", "-width"}), "179");
  EXPECT_EQ(tk.call({table, "column", "detail", "-width"}), "815");
  EXPECT_EQ(tk.call({table, "item", tk.call({table, "children", ""}), "-values"}), "ok {all fine}");
  // An unregistered table keeps its widths.
  const std::string plain = tk.call({"ttk::treeview", ".plain", "-columns", "a"});
  tk.call({plain, "column", "a", "-width", "77"});
  kit.apply_table_layout(plain);
  EXPECT_EQ(tk.call({plain, "column", "a", "-width"}), "77");
}

}  // namespace
}  // namespace flyvane_v2::launcher
