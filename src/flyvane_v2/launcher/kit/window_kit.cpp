/*
 * Builds Tk widgets by sending word lists to the interpreter and hands their paths back as
 * strings; the kit holds no widget objects, only maps from paths to layout data. Resizes and
 * pointer events come back through Tcl commands registered here, which capture the kit and look up
 * the current data by path. Every such command name is collected so that the destructor can remove
 * it. The styles that widgets name get their look from configure_styles, which itself asks for
 * fonts. Wheel events take one path for all pages: one application-wide binding, then the top
 * pushed handler or else the canvas under the pointer.
 */
#include "flyvane_v2/launcher/kit/window_kit.hpp"

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/tk/tk.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace flyvane_v2::launcher {
namespace {

using Palette = core::CockpitLauncherConstants;

std::string kit_colour(std::string_view c) { return std::string(c); }

}  // namespace

WindowKit::WindowKit(tk::Interp& interp) : interp_(&interp) {}

// The bindings go before the commands they call, so that no binding is left naming a removed
// command. An empty script clears the whole binding of an event on "all", whoever added to it.
WindowKit::~WindowKit() {
  try {
    if (global_wheel_bound_ && interp_->root_exists()) {
      for (const char* event : {"<MouseWheel>", "<Button-4>", "<Button-5>"}) interp_->call({"bind", "all", event, ""});
    }
  } catch (...) {
    // The root is going away: its bindings go with it.
  }
  // Outside the try block: the commands capture this kit and have to go even when the bindings
  // could not be cleared.
  for (const std::string& name : commands_) interp_->remove_command(name);
}

std::string resolve_font_family(std::string_view requested, const std::function<bool(std::string_view)>& installed) {
  struct Alias {
    std::string_view family;
    std::array<std::string_view, 2> stand_ins;
  };
  static constexpr std::array<Alias, 4> kAliases{{
      {"Bahnschrift", {"DejaVu Sans", "DejaVu Sans Condensed"}},
      {"Segoe UI", {"DejaVu Sans", "DejaVu Sans Condensed"}},
      {"Segoe UI Symbol", {"DejaVu Sans", "DejaVu Sans Condensed"}},
      {"Consolas", {"DejaVu Sans Mono", "Liberation Mono"}},
  }};
  if (installed(requested)) return std::string(requested);
  for (const Alias& alias : kAliases) {
    if (!text::ascii_iequals(alias.family, requested)) continue;
    for (std::string_view stand_in : alias.stand_ins) {
      if (installed(stand_in)) return std::string(stand_in);
    }
  }
  return std::string(requested);
}

std::string WindowKit::font(int size, std::string_view weight, std::string_view family) {
  auto it = font_families_.find(family);
  if (it == font_families_.end()) {
    // Asked once per kit, on the first family that is not cached; the list can be long and is
    // searched inside Tcl.
    if (!installed_families_) installed_families_ = interp_->call({"font", "families"});
    const std::string used = resolve_font_family(family, [&](std::string_view f) {
      return interp_->call({"lsearch", "-exact", "-nocase", *installed_families_, std::string(f)}) != "-1";
    });
    it = font_families_.emplace(std::string(family), used).first;
  }
  std::vector<std::string> words{"list", it->second, std::to_string(size)};
  if (!weight.empty()) words.emplace_back(weight);
  return interp_->call(words);
}

// Wraps a plain callback as a Tcl command that ignores its arguments and answers an empty string.
// An empty callback still gets a command, one that does nothing. The command lives until the kit
// goes, so code that runs often should not call this each time.
std::string WindowKit::command(std::function<void()> fn) {
  std::string name = interp_->add_command([fn = std::move(fn)](const std::vector<std::string>&) {
    if (fn) fn();
    return std::string();
  });
  commands_.push_back(name);
  return name;
}

// The root's path is already a dot, so it is dropped: "card" under "." gives ".card1", not
// "..card1". The counter is shared by all parents and never goes back, so a path is not used again
// after its widget was destroyed.
std::string WindowKit::child_name(const std::string& parent, std::string_view stem) {
  const std::string base = parent == "." ? std::string() : parent;
  return base + "." + std::string(stem) + std::to_string(++next_child_);
}

// Styles belong to the interpreter, not to a widget, so calling this again only sets the same
// values once more. The theme is chosen first because ttk keeps style settings per theme: set
// before the switch, they would stay with the old one.
void WindowKit::configure_styles() {
  auto& tk = *interp_;
  try {
    tk.call({"ttk::style", "theme", "use", "clam"});
  } catch (const tk::TclError&) {
    // The styles below go onto whatever theme is in use.
  }
  const std::string card = kit_colour(Palette::COLOR_CARD), deep = kit_colour(Palette::COLOR_CARD_DEEP),
                    bright = kit_colour(Palette::COLOR_TEXT_BRIGHT), text = kit_colour(Palette::COLOR_TEXT),
                    input = kit_colour(Palette::COLOR_INPUT), panel = kit_colour(Palette::COLOR_PANEL),
                    border = kit_colour(Palette::COLOR_BORDER);
  tk.call({"ttk::style", "configure", "CockpitTitle.TLabel", "-background", card, "-foreground", bright, "-font",
           font(12, "bold")});
  tk.call({"ttk::style", "configure", "Header.TLabel", "-background", deep, "-foreground", bright, "-font",
           font(18, "bold")});
  tk.call({"ttk::style", "configure", "SubHeader.TLabel", "-background", deep, "-foreground", text, "-font", font(10)});
  tk.call({"ttk::style", "configure", "Cockpit.TEntry", "-fieldbackground", input, "-background", input, "-foreground",
           bright, "-insertcolor", bright, "-relief", "flat", "-borderwidth", "1"});
  tk.call({"ttk::style", "configure", "Cockpit.TCombobox", "-fieldbackground", input, "-background", input,
           "-foreground", bright, "-relief", "flat", "-borderwidth", "1"});
  // A state map goes before the plain setting, and a theme may map the read-only state to colours
  // of its own; this entry keeps a read-only box looking like the editable one. Each value is a
  // list of state and colour, so the colour must be a single word.
  tk.call({"ttk::style", "map", "Cockpit.TCombobox", "-fieldbackground", "readonly " + input, "-foreground",
           "readonly " + bright});
  tk.call({"ttk::style", "configure", "Cockpit.Treeview", "-background", card, "-foreground", bright,
           "-fieldbackground", card, "-rowheight", "24", "-relief", "flat", "-bordercolor", border});
  tk.call({"ttk::style", "configure", "Cockpit.Treeview.Heading", "-background", panel, "-foreground", bright, "-font",
           font(10, "bold"), "-relief", "flat"});
  tk.call({"ttk::style", "map", "Cockpit.Treeview", "-background", "selected #D6EBF9", "-foreground",
           "selected " + bright});
}

// The parts are packed from the top in call order, so strip, title, rule and body have to be made
// in this sequence. Only the body expands, so extra height goes to the content and not to the
// heading.
CardWidgets WindowKit::card(const std::string& parent, const std::string& title) {
  auto& tk = *interp_;
  CardWidgets out;
  out.card = child_name(parent, "card");
  tk.call({"frame", out.card, "-bg", kit_colour(Palette::COLOR_CARD), "-highlightthickness", "1",
           "-highlightbackground", kit_colour(Palette::COLOR_BORDER), "-bd", "0"});
  const std::string strip = child_name(out.card, "accent");
  tk.call({"frame", strip, "-bg", kit_colour(Palette::COLOR_ACCENT), "-height", "2"});
  tk.call({"pack", strip, "-fill", "x"});
  const std::string label = child_name(out.card, "title");
  tk.call({"ttk::label", label, "-text", title, "-style", "CockpitTitle.TLabel"});
  tk.call({"pack", label, "-anchor", "w", "-padx", "12", "-pady", "10 4"});
  const std::string rule = child_name(out.card, "rule");
  tk.call({"frame", rule, "-bg", kit_colour(Palette::COLOR_SEPARATOR), "-height", "1"});
  tk.call({"pack", rule, "-fill", "x", "-padx", "12"});
  out.body = child_name(out.card, "body");
  tk.call({"frame", out.body, "-bg", kit_colour(Palette::COLOR_CARD), "-padx", "12", "-pady", "10"});
  tk.call({"pack", out.body, "-fill", "both", "-expand", "1"});
  return out;
}

// The content frame is a window item on the canvas, as a canvas can scroll and a frame cannot. Two
// resize handlers tie them together: the canvas's width goes down to the content, and the
// content's height comes back as the scroll region.
ScrollablePage WindowKit::build_scrollable_page(const std::string& parent) {
  auto& tk = *interp_;
  const std::string panel = kit_colour(Palette::COLOR_PANEL);
  ScrollablePage out;
  out.page = child_name(parent, "page");
  tk.call({"frame", out.page, "-bg", panel});
  const std::string wrapper = child_name(out.page, "wrapper");
  tk.call({"frame", wrapper, "-bg", panel});
  tk.call({"pack", wrapper, "-fill", "both", "-expand", "1"});
  out.canvas = child_name(wrapper, "canvas");
  tk.call({"canvas", out.canvas, "-bg", panel, "-highlightthickness", "0", "-bd", "0", "-relief", "flat"});
  const std::string scroll = child_name(wrapper, "scroll");
  // Scroll commands are widget paths of our own making: the scroll bar appends its words.
  tk.call({"ttk::scrollbar", scroll, "-orient", "vertical", "-command", out.canvas + " yview"});
  tk.call({out.canvas, "configure", "-yscrollcommand", scroll + " set"});
  // Packed before the canvas: pack hands out room in order, so in a narrow page the canvas shrinks
  // and the scroll bar stays visible.
  tk.call({"pack", scroll, "-side", "right", "-fill", "y"});
  tk.call({"pack", out.canvas, "-side", "left", "-fill", "both", "-expand", "1"});
  out.content = child_name(out.canvas, "content");
  tk.call({"frame", out.content, "-bg", panel});
  const std::string content_window =
      tk.call({out.canvas, "create", "window", "0", "0", "-window", out.content, "-anchor", "nw"});
  const std::string canvas = out.canvas;
  // Measured anew whenever the content changes size, so that widgets added later, or labels that
  // wrap onto more lines, can be scrolled to.
  const std::string sync_region = command([this, canvas] {
    interp_->call({canvas, "configure", "-scrollregion", interp_->call({canvas, "bbox", "all"})});
  });
  tk.call({"bind", out.content, "<Configure>", sync_region});
  // Registered directly and not through command(), because it needs the new width that Tk puts in
  // for %w. The item keeps its own width otherwise, and the content would not fill the page. At
  // least 1 is set, since a width of 0 makes a canvas item use its window's requested width.
  const std::string sync_width =
      interp_->add_command([this, canvas, content_window](const std::vector<std::string>& w) {
        const long width = w.empty() ? 1 : std::strtol(w.front().c_str(), nullptr, 10);
        interp_->call({canvas, "itemconfigure", content_window, "-width", std::to_string(std::max(1L, width))});
        return std::string();
      });
  commands_.push_back(sync_width);
  tk.call({"bind", out.canvas, "<Configure>", sync_width + " %w"});
  // Both scopes name the same canvas: when the pointer moves from the page into the content, the
  // page's Leave drops the target and the content's Enter sets it again.
  register_scroll_canvas(out.canvas, out.page);
  register_scroll_canvas(out.canvas, out.content);
  scroll_canvas_by_page_[out.page] = out.canvas;
  return out;
}

std::optional<std::string> WindowKit::scroll_canvas_of(const std::string& page) const {
  const auto it = scroll_canvas_by_page_.find(page);
  if (it == scroll_canvas_by_page_.end()) return std::nullopt;
  return it->second;
}

std::string WindowKit::button(const std::string& parent, const std::string& text, std::function<void()> cmd,
                              ButtonLook look) {
  // Read before the callback is moved away on the next line; afterwards its state says nothing.
  // The command is registered even for a disabled button, where it does nothing.
  const bool enabled = static_cast<bool>(cmd);
  const std::string name = script_button(parent, text, command(std::move(cmd)), look);
  if (!enabled) interp_->call({name, "configure", "-state", "disabled"});
  return name;
}

std::string WindowKit::script_button(const std::string& parent, const std::string& text, const std::string& script,
                                     ButtonLook look) {
  std::string bg = "#6A9AC0", fg = kit_colour(Palette::COLOR_TEXT_BRIGHT), active = kit_colour(Palette::COLOR_PANEL);
  if (look.danger) {
    bg = "#C73A4D";
    active = "#A92C3D";
  } else if (look.accent) {
    bg = kit_colour(Palette::COLOR_ACCENT);
    fg = "#03203D";
    active = kit_colour(Palette::COLOR_ACCENT_DARK);
  }
  const std::string name = child_name(parent, "button");
  interp_->call({"button",
                 name,
                 "-text",
                 text,
                 "-command",
                 script,
                 "-bg",
                 bg,
                 "-fg",
                 fg,
                 "-activebackground",
                 active,
                 "-activeforeground",
                 kit_colour(Palette::COLOR_TEXT_BRIGHT),
                 "-relief",
                 "flat",
                 "-bd",
                 "0",
                 "-padx",
                 "12",
                 "-pady",
                 "7",
                 "-font",
                 font(10, "bold"),
                 "-highlightthickness",
                 "1",
                 "-highlightbackground",
                 kit_colour(Palette::COLOR_BORDER)});
  return name;
}

namespace {

// Steps 1 to 3 of a form row; answers the row frame.
std::string form_row(tk::Interp& tk, WindowKit& kit, const std::string& parent, int row, const std::string& label) {
  const std::string card = kit_colour(Palette::COLOR_CARD);
  const std::string frame = kit.child_name(parent, "row");
  tk.call({"frame", frame, "-bg", card});
  tk.call(
      {"grid", frame, "-row", std::to_string(row), "-column", "0", "-columnspan", "2", "-sticky", "ew", "-pady", "4"});
  // Column 0 takes the spare width, so the row stretches with the form; without a weight it would
  // stay at its requested size. Setting it again for each row changes nothing.
  tk.call({"grid", "columnconfigure", parent, "0", "-weight", "1"});
  const std::string caption = kit.child_name(frame, "caption");
  tk.call(
      {"label", caption, "-text", label, "-bg", card, "-fg", kit_colour(Palette::COLOR_TEXT), "-font", kit.font(10)});
  tk.call({"pack", caption, "-side", "left"});
  return frame;
}

}  // namespace

std::string WindowKit::labeled_entry(const std::string& parent, int row, const std::string& label,
                                     const std::string& var, EntryOptions options) {
  auto& tk = *interp_;
  const std::string frame = form_row(tk, *this, parent, row, label);
  const std::string entry = child_name(frame, "entry");
  // The variable is given by its Tcl name: typing writes it and a change from elsewhere shows in
  // the entry. That still holds when the entry is made read-only below, which stops only the
  // user's input.
  tk.call({"ttk::entry", entry, "-textvariable", var, "-style", "Cockpit.TEntry", "-width", "48"});
  if (options.show) tk.call({entry, "configure", "-show", *options.show});
  if (options.readonly) tk.call({entry, "configure", "-state", "readonly"});
  tk.call({"pack", entry, "-side", "left", "-padx", "12 0", "-fill", "x", "-expand", "1"});
  return entry;
}

std::string WindowKit::labeled_combo(const std::string& parent, int row, const std::string& label,
                                     const std::string& var, const std::vector<std::string>& values, bool readonly) {
  auto& tk = *interp_;
  const std::string frame = form_row(tk, *this, parent, row, label);
  const std::string combo = child_name(frame, "combo");
  // Tcl's own list command does the quoting, so a value with spaces or braces stays one choice:
  // "Page A" and "B" give two entries, not three.
  std::vector<std::string> list_words{"list"};
  list_words.insert(list_words.end(), values.begin(), values.end());
  tk.call({"ttk::combobox", combo, "-textvariable", var, "-values", tk.call(list_words), "-state",
           readonly ? "readonly" : "normal", "-width", "32", "-style", "Cockpit.TCombobox"});
  tk.call({"pack", combo, "-side", "left", "-padx", "12 0", "-fill", "x", "-expand", "1"});
  return combo;
}

// The handler sits on the parent, not on the label, since it is the parent's width that decides. A
// computed length of 0 or less leaves the wrap length as it was.
void WindowKit::register_wrap_label(const std::string& label, int margin) {
  const std::string parent = interp_->call({"winfo", "parent", label});
  const std::string sync = command([this, label, parent, margin] {
    const long width = std::strtol(interp_->call({"winfo", "width", parent}).c_str(), nullptr, 10);
    const int wrap = wrap_length_for(width, margin);
    if (wrap > 0) interp_->call({label, "configure", "-wraplength", std::to_string(wrap)});
  });
  // The plus sign adds to the parent's binding. Without it a second label in the same parent would
  // replace the first one's handler, and so would the other layouts bound to this event.
  interp_->call({"bind", parent, "<Configure>", "+" + sync});
  const std::string root_after = sync;
  // Runs once from the event loop, for a parent that already has its size and may send no further
  // resize event.
  interp_->after(0, [this, root_after] { interp_->call({root_after}); });
}

void WindowKit::register_table_layout(const std::string& table, std::vector<TableColumnSpec> columns) {
  // Stored before anything is bound, as the handler carries only the table's path and finds the
  // columns here. Registering a table again replaces its columns.
  table_layout_specs_[table] = std::move(columns);
  const std::string on_configure = command([this, table] { apply_table_layout(table); });
  interp_->call({"bind", table, "<Configure>", "+" + on_configure});
  apply_table_layout(table);
}

void WindowKit::apply_table_layout(const std::string& table) {
  const auto it = table_layout_specs_.find(table);
  if (it == table_layout_specs_.end() || it->second.empty()) return;
  const long width = std::strtol(interp_->call({"winfo", "width", table}).c_str(), nullptr, 10);
  // Tk reports a width of 1 for a widget that is not laid out yet, which passes this test; the
  // widths that count come with the first resize event.
  if (width <= 0) return;
  for (const auto& [name, w] : compute_table_column_widths(width, it->second)) {
    interp_->call({table, "column", name, "-width", std::to_string(w)});
  }
}

// Stores the row's data under its path, then lays it out at once and again on each resize. The
// widgets must exist by now, since the first pass asks for their sizes.
void WindowKit::register_flow_row(const std::string& row, std::vector<std::string> widgets, int gap, int pady,
                                  bool last_at_right) {
  FlowRow& flow = flow_rows_[row];
  flow.widgets = std::move(widgets);
  flow.gap = gap;
  flow.pady = pady;
  flow.last_at_right = last_at_right;
  const std::string on_configure = command([this, row] { reflow_row(row); });
  interp_->call({"bind", row, "<Configure>", "+" + on_configure});
  reflow_row(row);
}

void WindowKit::reflow_row(const std::string& row) {
  auto& tk = *interp_;
  FlowRow& flow = flow_rows_[row];
  if (flow.widgets.empty()) return;
  const auto number = [&tk](const std::string& option, const std::string& widget) {
    return std::strtol(tk.call({"winfo", option, widget}).c_str(), nullptr, 10);
  };
  // Before the row has a width of its own everything stays on one line.
  const long width = number("width", row);
  // Requested widths, not current ones: a widget squeezed by an earlier layout still asks for its
  // full size.
  std::vector<long> widths;
  for (const std::string& widget : flow.widgets) widths.push_back(number("reqwidth", widget));
  const std::vector<std::size_t> breaks = flow_line_breaks(widths, width > 1 ? width : 0, flow.gap);
  // Widgets are packed again only when a line starts at another widget, so dragging the window
  // edge mostly costs the size pass below and does not make the row flicker.
  if (breaks != flow.breaks) {
    flow.breaks = breaks;
    // The row has to be a classic Tk frame: a themed one has no -bg option, and the query would
    // raise an error.
    const std::string bg = tk.call({row, "cget", "-bg"});
    // Line frames are only added. Those left over after the row gets wider stay unpacked and are
    // used again when it narrows.
    while (flow.lines.size() < breaks.size()) {
      const std::string line = child_name(row, "line");
      tk.call({"frame", line, "-bg", bg});
      // The lines ask for the widest widget's width whatever the breaks, so that the row's
      // request, and with it a parent that follows requests, never moves with its own breaks.
      tk.call({"pack", "propagate", line, "0"});
      flow.lines.push_back(line);
    }
    // Forgotten first: a widget packed again into another line would go to that line's end.
    for (const std::string& widget : flow.widgets) tk.call({"pack", "forget", widget});
    for (const std::string& line : flow.lines) tk.call({"pack", "forget", line});
    for (std::size_t i = 0; i < breaks.size(); ++i) {
      const std::string& line = flow.lines[i];
      tk.call({"pack", line, "-in", row, "-side", "top", "-fill", "x"});
      // A line ends where the next one starts, the last at the end of the list: breaks 0 and 3
      // over five widgets give widgets 0 to 2, then 3 and 4.
      const std::size_t end = i + 1 < breaks.size() ? breaks[i + 1] : flow.widgets.size();
      for (std::size_t w = breaks[i]; w < end; ++w) {
        // A last widget that starts its own line stays at the left, in line with the widgets above
        // it.
        const bool at_right = flow.last_at_right && w + 1 == flow.widgets.size() && w != breaks[i];
        // The gap goes on the left side only: with a gap of 8 the padding is "8 0", and the first
        // widget of a line gets none, so all lines start at the row's edge.
        const std::string padx = w == breaks[i] || at_right ? "0" : std::to_string(flow.gap) + " 0";
        tk.call({"pack", flow.widgets[w], "-in", line, "-side", at_right ? "right" : "left", "-padx", padx, "-pady",
                 std::to_string(flow.pady)});
        // A line frame made after the widget would otherwise hide it.
        tk.call({"raise", flow.widgets[w], line});
      }
    }
  }
  // Each line as tall as its tallest widget; set on every pass, as a widget's height follows
  // its font.
  const long widest = *std::max_element(widths.begin(), widths.end());
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    const std::size_t end = i + 1 < breaks.size() ? breaks[i + 1] : flow.widgets.size();
    // With propagation off a line does not grow with its widgets and has just the height set here.
    // Requests of 26 and 30 with a vertical padding of 4 give 30 + 8 = 38.
    long height = 1;
    for (std::size_t w = breaks[i]; w < end; ++w) height = std::max(height, number("reqheight", flow.widgets[w]));
    tk.call({flow.lines[i], "configure", "-width", std::to_string(widest), "-height",
             std::to_string(height + 2 * flow.pady)});
  }
}

void WindowKit::register_scroll_canvas(const std::string& canvas, const std::string& scope) {
  auto& tk = *interp_;
  const std::string enter = command([this, canvas] { active_scroll_canvas_ = canvas; });
  const std::string leave = command([this, canvas] {
    // Clears only its own canvas: if another scope has taken over in the meantime, a late Leave
    // must not drop that one's target.
    if (active_scroll_canvas_ == canvas) active_scroll_canvas_.reset();
  });
  tk.call({"bind", scope, "<Enter>", "+" + enter});
  tk.call({"bind", scope, "<Leave>", "+" + leave});
  bind_global_wheel();
}

void WindowKit::bind_global_wheel() {
  // The bindings below are added, not replaced, so binding twice would scroll twice for each turn
  // of the wheel.
  if (global_wheel_bound_) return;
  auto& tk = *interp_;
  global_wheel_bound_ = true;
  const std::string wheel = tk.add_command([this](const std::vector<std::string>& w) {
    wheel_event(w.empty() ? 0 : std::strtol(w.front().c_str(), nullptr, 10));
    return std::string();
  });
  commands_.push_back(wheel);
  // X11 reports the wheel as buttons 4 (up) and 5 (down).
  const std::string up = command([this] { wheel_event(120); });
  const std::string down = command([this] { wheel_event(-120); });
  tk.call({"bind", "all", "<MouseWheel>", "+" + wheel + " %D"});
  tk.call({"bind", "all", "<Button-4>", "+" + up});
  tk.call({"bind", "all", "<Button-5>", "+" + down});
}

void WindowKit::push_wheel_target(const std::string& canvas, std::function<void(long)> on_wheel) {
  // Removing an older entry first keeps one per canvas, so a single pop is enough to take it off
  // the stack.
  pop_wheel_target(canvas);
  wheel_targets_.emplace_back(canvas, std::move(on_wheel));
  // A secondary window may push its target before any scrollable page has been registered.
  bind_global_wheel();
}

void WindowKit::pop_wheel_target(const std::string& canvas) {
  std::erase_if(wheel_targets_, [&canvas](const auto& target) { return target.first == canvas; });
}

void WindowKit::wheel_event(long delta) {
  if (!wheel_targets_.empty()) {
    // Copied: the handler may pop its own target.
    const std::function<void(long)> on_wheel = wheel_targets_.back().second;
    // A target with an empty handler still takes the event, so the page behind it does not scroll.
    if (on_wheel) on_wheel(delta);
    return;
  }
  // A positive delta means up, which is negative units in Tk. 120 gives -1 and -240 gives 2; a
  // fine step such as 30 would divide to 0 and is raised to one unit, so slow wheels still move
  // the page.
  if (delta != 0) scroll_active(delta > 0 ? -std::max(1L, delta / 120) : std::max(1L, -delta / 120));
}

void WindowKit::scroll_active(int units) {
  if (!active_scroll_canvas_) return;
  // The stored path may outlive its canvas, as a destroyed page need not send a Leave; calling the
  // missing widget would raise a Tcl error.
  if (interp_->call({"winfo", "exists", *active_scroll_canvas_}) != "1") return;
  interp_->call({*active_scroll_canvas_, "yview", "scroll", std::to_string(units), "units"});
}

}  // namespace flyvane_v2::launcher
