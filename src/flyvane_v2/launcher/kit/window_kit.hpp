// The main window's widget kit on the Tk layer: the palette's named themed styles, titled
// cards, scrollable pages that follow the mouse wheel, buttons, form rows, wrap labels and
// table column layouts. Widgets are named by Tk path; every text is passed as one word.
// Tk thread only.
#pragma once

#include "flyvane_v2/launcher/kit/window_layout.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

struct CardWidgets {
  std::string card, body;
};

struct ScrollablePage {
  std::string page, content, canvas;
};

struct ButtonLook {
  bool accent = false;
  bool danger = false;  // wins over accent
};

struct EntryOptions {
  bool readonly = false;
  std::optional<std::string> show;  // the masking character
};

class WindowKit {
 public:
  explicit WindowKit(tk::Interp& interp);
  // Removes the kit's Tcl commands and its bindings on "all": a wheel event on a root that
  // outlives the kit then reaches no freed kit.
  ~WindowKit();
  WindowKit(const WindowKit&) = delete;
  WindowKit& operator=(const WindowKit&) = delete;

  // Selects the "clam" theme (a missing theme is ignored) and registers the named styles.
  void configure_styles();

  // A fresh child path of `parent`.
  std::string child_name(const std::string& parent, std::string_view stem);

  // A bordered card with accent strip, title and rule; `body` is packed inside, the card
  // itself is not placed.
  CardWidgets card(const std::string& parent, const std::string& title);
  // A page whose content scrolls vertically; the page is not placed.
  ScrollablePage build_scrollable_page(const std::string& parent);
  // The page's canvas when `page` is a scrollable page.
  [[nodiscard]] std::optional<std::string> scroll_canvas_of(const std::string& page) const;

  // A button without a command is made disabled.
  std::string button(const std::string& parent, const std::string& text, std::function<void()> cmd,
                     ButtonLook look = {});
  // The same look with a command script of the caller's own making (a registered command and
  // words the caller controls), for buttons rebuilt often that must not register a command each.
  std::string script_button(const std::string& parent, const std::string& text, const std::string& script,
                            ButtonLook look = {});
  std::string labeled_entry(const std::string& parent, int row, const std::string& label, const std::string& var,
                            EntryOptions options = {});
  std::string labeled_combo(const std::string& parent, int row, const std::string& label, const std::string& var,
                            const std::vector<std::string>& values, bool readonly = false);

  // A Tk font description in `family` ("Bahnschrift", the window's own, unless given) or
  // what stands in for it where it is not installed, e.g. font(10, "bold").
  std::string font(int size, std::string_view weight = {}, std::string_view family = "Bahnschrift");

  // The label's wrap length follows its parent's width less `margin`.
  void register_wrap_label(const std::string& label, int margin = 20);
  // The table's columns share its width by weight at registration and on every resize.
  void register_table_layout(const std::string& table, std::vector<TableColumnSpec> columns);
  void apply_table_layout(const std::string& table);
  // `widgets`, children of `row` (a frame that fills its parent's width), side by side `gap`
  // pixels apart; a widget that would pass the row's right edge starts a new line, so that
  // none is squeezed or cut in a narrow window. The lines follow the row's width on every
  // resize; `pady` is each widget's own vertical padding. With `last_at_right` the last widget
  // keeps to the right edge while it shares a line.
  void register_flow_row(const std::string& row, std::vector<std::string> widgets, int gap = 8, int pady = 0,
                         bool last_at_right = false);

  // The pointer over `scope` makes `canvas` the wheel target; the first call binds the wheel
  // (MouseWheel, and buttons 4 and 5 on X11) on the whole application.
  void register_scroll_canvas(const std::string& canvas, const std::string& scope);
  void set_active_scroll_canvas(std::optional<std::string> canvas) { active_scroll_canvas_ = std::move(canvas); }
  [[nodiscard]] const std::optional<std::string>& active_scroll_canvas() const { return active_scroll_canvas_; }
  // A secondary window's canvas over the main window's targets: while it is on top of the
  // stack, each wheel event goes to its handler with the event's delta (buttons 4 and 5:
  // +120 and -120) instead of the active canvas. Pushing again moves it to the top; popping
  // a canvas that is not there changes nothing.
  void push_wheel_target(const std::string& canvas, std::function<void(long delta)> on_wheel);
  void pop_wheel_target(const std::string& canvas);
  [[nodiscard]] std::size_t wheel_target_depth() const { return wheel_targets_.size(); }
  // What one wheel event does: the top target's handler, else the active canvas scrolled.
  void wheel_event(long delta);

 private:
  void scroll_active(int units);
  void reflow_row(const std::string& row);
  void bind_global_wheel();
  std::string command(std::function<void()> fn);

  tk::Interp* interp_;
  std::vector<std::string> commands_;  // every Tcl command the kit registered
  std::size_t next_child_ = 0;
  std::map<std::string, std::string> scroll_canvas_by_page_;
  std::map<std::string, std::vector<TableColumnSpec>> table_layout_specs_;
  struct FlowRow {
    std::vector<std::string> widgets, lines;
    int gap = 0, pady = 0;
    bool last_at_right = false;
    std::vector<std::size_t> breaks;  // the index of each line's first widget, as laid out
  };
  std::map<std::string, FlowRow> flow_rows_;
  std::optional<std::string> active_scroll_canvas_;
  std::vector<std::pair<std::string, std::function<void(long)>>> wheel_targets_;
  bool global_wheel_bound_ = false;
  std::optional<std::string> installed_families_;
  std::map<std::string, std::string, std::less<>> font_families_;  // requested -> used
};

// The family used for `requested`: itself when installed, else the first installed family
// of its alias list ("Bahnschrift", "Segoe UI" and "Segoe UI Symbol" -> "DejaVu Sans", "Consolas" ->
// "DejaVu Sans Mono"), else
// itself, which leaves the choice to Tk's own fallback.
[[nodiscard]] std::string resolve_font_family(std::string_view requested,
                                              const std::function<bool(std::string_view)>& installed);

}  // namespace flyvane_v2::launcher
