// Every page of the main window and every window it opens, as Tk lays them out at their
// default size and at the smallest size each allows, with the shipped background and logo:
// each button, label and input that its parents show is mapped, inside every parent and not
// squeezed below what it asks for, and no table cell's text is wider than its column.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "flyvane_v2/launcher/kit/window_layout.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

long number(tk::Interp& tk, const std::vector<std::string>& words) {
  return std::strtol(tk.call(words).c_str(), nullptr, 10);
}

struct Box {
  long x = 0, y = 0, w = 0, h = 0;
  [[nodiscard]] std::string text() const {
    return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
  }
};

Box box_of(tk::Interp& tk, const std::string& widget) {
  const std::vector<std::string> v = words_of(tk.call(
      {"eval", "list [winfo rootx " + widget + "] [winfo rooty " + widget + "] [winfo width " + widget +
                   "] [winfo height " + widget + "]"}));
  return {std::strtol(v[0].c_str(), nullptr, 10), std::strtol(v[1].c_str(), nullptr, 10),
          std::strtol(v[2].c_str(), nullptr, 10), std::strtol(v[3].c_str(), nullptr, 10)};
}

// The controls a pilot reads or works; frames and canvases only hold them.
const std::set<std::string> kControlClasses{"Button",  "Label",  "Checkbutton", "Radiobutton",  "Entry",
                                            "Scale",   "TButton", "TLabel",     "TCheckbutton", "TEntry",
                                            "TCombobox"};

struct Ancestor {
  std::string path;
  Box box;
  bool scrolls;  // a scrolling canvas: what it holds may reach past its visible part
};

class LayoutWalk {
 public:
  explicit LayoutWalk(tk::Interp& tk) : tk_(tk) {}

  // Walks `top` and what it shows, leaving out the children named in `skip` (the pages
  // not in front) and other top-level windows.
  void walk(const std::string& top, const std::set<std::string>& skip, const std::string& where) {
    where_ = where;
    std::vector<Ancestor> chain;
    visit(top, chain, skip);
  }

  std::set<std::string> faults;

 private:
  void visit(const std::string& widget, std::vector<Ancestor>& chain, const std::set<std::string>& skip) {
    const std::string cls = tk_.call({"winfo", "class", widget});
    if (!chain.empty()) {
      // Not placed at all is a choice of the window (a hidden panel); placed and not shown is
      // a control that found no room.
      if (cls == "Toplevel" || cls == "Menu" || tk_.call({"winfo", "manager", widget}).empty()) return;
      if (tk_.call({"winfo", "ismapped", widget}) != "1") {
        fault(widget, "not shown (no room)", box_of(tk_, widget), chain.back());
        return;
      }
    }
    const Box own = box_of(tk_, widget);
    if (kControlClasses.count(cls) != 0) check_control(widget, cls, own, chain);
    if (cls == "Treeview") check_cells(widget);
    bool scrolls = false;
    if (cls == "Canvas") scrolls = !tk_.call({widget, "cget", "-yscrollcommand"}).empty();
    chain.push_back({widget, own, scrolls});
    for (const std::string& child : words_of(tk_.call({"winfo", "children", widget}))) {
      if (skip.count(child) == 0) visit(child, chain, skip);
    }
    chain.pop_back();
  }

  void check_control(const std::string& widget, const std::string& cls, const Box& own,
                     const std::vector<Ancestor>& chain) {
    // An input narrower than it asks for scrolls its text; any other control loses its end.
    const bool input = cls == "Entry" || cls == "TEntry" || cls == "TCombobox";
    long wanted = number(tk_, {"winfo", "reqwidth", widget});
    // A wrapping label's lines are at most its wrap length wide; its request adds its border.
    if (cls == "Label") wanted = std::min(wanted, std::max(1L, number(tk_, {widget, "cget", "-wraplength"})));
    if (!input && own.w < wanted) {
      fault(widget, "squeezed to " + std::to_string(own.w) + " of " + std::to_string(wanted) + " px", own,
            chain.back());
      return;
    }
    bool vertical = true;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const Box& outer = it->box;
      if (own.x < outer.x || own.x + own.w > outer.x + outer.w) {
        fault(widget, "cut at a side", own, *it);
        return;
      }
      if (it->scrolls) vertical = false;
      if (vertical && (own.y < outer.y || own.y + own.h > outer.y + outer.h)) {
        fault(widget, "cut at the top or bottom", own, *it);
        return;
      }
    }
  }

  // A cell's text wider than its column, or with more lines than a row is tall, is cut.
  void check_cells(const std::string& tree) {
    const std::string style = tk_.call({tree, "cget", "-style"});
    std::string font = tk_.call({"ttk::style", "lookup", style, "-font"});
    if (font.empty()) font = "TkDefaultFont";
    const long linespace = number(tk_, {"font", "metrics", font, "-linespace"});
    const long row_height = number(tk_, {"ttk::style", "lookup", style, "-rowheight"});
    const std::vector<std::string> columns = words_of(tk_.call({tree, "cget", "-columns"}));
    for (const std::string& item : words_of(tk_.call({tree, "children", ""}))) {
      for (const std::string& column : columns) {
        const std::string text = tk_.call({tree, "set", item, column});
        const long width = number(tk_, {tree, "column", column, "-width"});
        long lines = 0;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line); ++lines) {
          // The cell's own padding takes a few pixels of the column.
          const long needed = number(tk_, {"font", "measure", font, line}) + 8;
          if (needed > width) {
            faults.insert(where_ + ": " + tree + " cell " + column + " \"" + line + "\" needs " +
                          std::to_string(needed) + " px of a " + std::to_string(width) + " px column");
          }
        }
        if (lines * linespace > row_height) {
          faults.insert(where_ + ": " + tree + " cell " + column + " \"" + text + "\" has " + std::to_string(lines) +
                        " lines in a row " + std::to_string(row_height) + " px tall");
        }
      }
    }
  }

  void fault(const std::string& widget, const std::string& what, const Box& own, const Ancestor& parent) {
    std::string text;
    try {
      text = " \"" + tk_.call({widget, "cget", "-text"}) + "\"";
    } catch (const tk::TclError&) {
    }
    faults.insert(where_ + ": " + widget + text + " " + what + ": " + own.text() + " in " + parent.path + " " +
                  parent.box.text());
  }

  tk::Interp& tk_;
  std::string where_;
};

void settle(tk::Interp& root) {
  // The background refit waits for its 40 ms timer after a resize; what it places is then
  // laid out at idle, and a fit of the sidebar or a reflowed row once more.
  test::run_tk_for(root, 150);
  for (int i = 0; i < 3; ++i) root.call({"update"});
}

std::pair<long, long> minimum_size(tk::Interp& tk, const std::string& window) {
  const std::vector<std::string> least = words_of(tk.call({"wm", "minsize", window}));
  return {std::strtol(least.at(0).c_str(), nullptr, 10), std::strtol(least.at(1).c_str(), nullptr, 10)};
}

class WindowGeometry : public ::testing::Test {
 protected:
  WindowGeometry() {
    // The shipped background and logo, as the pilot sees the window.
    scope_.env.set("FLYVANE_V2_EFB_BACKGROUND_PATH", std::nullopt);
    scope_.env.set("FLYVANE_V2_LOGO_PATH", std::nullopt);
    window_ = std::make_unique<CockpitLauncherUI>(root_, scope_.bootstrap(), CockpitOptions{},
                                                  test::window_collaborators());
    test::hold_runtime_tick(*window_);
    window_->_refresh_sidebar_status();
    window_->_sensor_views()._refresh_sensor_views();
  }

  void resize(const std::string& window, long width, long height) {
    root_.call({"wm", "geometry", window, std::to_string(width) + "x" + std::to_string(height)});
    settle(root_);
  }

  // The main window with each page in front in turn.
  void walk_pages(const std::string& size) {
    const auto& pages = window_->window_navigation()->pages();
    for (const auto& [key, frame] : pages) {
      window_->show_page(key);
      settle(root_);
      std::set<std::string> others;
      for (const auto& [other_key, other] : pages) {
        if (other_key != key) others.insert(other);
      }
      walk_.walk(".", others, key + " page at " + size);
    }
  }

  // A window the main window opens, at the size it opens with and at its smallest.
  void walk_window(const std::string& name, const std::function<std::string()>& open) {
    const std::string window = open();
    settle(root_);
    ASSERT_EQ(root_.call({"winfo", "exists", window}), "1") << name;
    const Box opened = box_of(root_, window);
    walk_.walk(window, {}, name + " at " + std::to_string(opened.w) + "x" + std::to_string(opened.h));
    if (root_.call({"wm", "resizable", window}) == "0 0") return;
    const auto [width, height] = minimum_size(root_, window);
    resize(window, width, height);
    walk_.walk(window, {}, name + " at " + std::to_string(width) + "x" + std::to_string(height));
  }

  test::WindowScope scope_;
  tk::Interp root_;
  std::unique_ptr<CockpitLauncherUI> window_;
  LayoutWalk walk_{root_};
};

std::string joined(const std::set<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST_F(WindowGeometry, EveryControlIsShownWholeAtTheDefaultAndTheSmallestSize) {
  const StartupGeometry adaptive = compute_startup_geometry(static_cast<int>(number(root_, {"winfo", "screenwidth", "."})),
                                                            static_cast<int>(number(root_, {"winfo", "screenheight", "."})));
  const auto [least_width, least_height] = minimum_size(root_, ".");
  for (const auto& [width, height] : {std::pair<long, long>{adaptive.width, adaptive.height}, {least_width, least_height}}) {
    resize(".", width, height);
    walk_pages(std::to_string(width) + "x" + std::to_string(height));
  }

  walk_window("Preflight Assistant", [&] {
    window_->_preflight()._open_setup_wizard();
    return window_->_preflight()._setup_wizard_window().value_or(".");
  });
  walk_window("Diagnostics", [&] {
    window_->_diagnostics()._show_diagnostics_dialog();
    return window_->_diagnostics()._diagnostics_window().value_or(".");
  });
  walk_window("Support", [&] {
    window_->_support()._show_support_dialog();
    return window_->_support()._support_window().value_or(".");
  });
  walk_window("FAQ", [&] {
    window_->_support()._show_faq_dialog();
    return window_->_support()._faq_window().value_or(".");
  });
  EXPECT_EQ(joined(walk_.faults), "");
}

}  // namespace
}  // namespace flyvane_v2::launcher
