/*
 * Builds a window title bar out of Tk widgets and keeps its sizes, logo, colour and glyph in step
 * with the metrics and the window's state. build() creates the widgets and stores their paths,
 * which update_metrics(), set_connected() and set_maximized() later use to reconfigure them.
 * Clicks and pointer events reach the callbacks in the options through Tcl commands, whose names
 * are collected so that the destructor can remove them. The logo shown is normally a scaled copy
 * owned by the bar, while the source image stays the caller's.
 */
#include "flyvane_v2/launcher/kit/flyvane_titlebar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {
namespace {

// The status text has this colour from build() on and whenever set_connected(false) is called.
constexpr std::string_view kStatusColour = "#647A8E";
constexpr std::string_view kConnectedColour = "#198754";
constexpr std::string_view kHoverBackground = "#D6EAF8";
constexpr std::string_view kDangerBackground = "#C93645";
constexpr std::string_view kDangerForeground = "#FFFFFF";
// The maximize button shows this while the window is not maximized; set_maximized() swaps it with
// kRestoreGlyph.
constexpr std::string_view kMaximizeGlyph = "\u25a1";  // □
constexpr std::string_view kRestoreGlyph = "\u2750";   // ❐

// max(1, scale rounded half to even): 1 px at 1.0 and 0.4, 2 px at 1.5 and 2.5.
int divider_height(double scale) { return std::max(1, static_cast<int>(std::nearbyint(scale))); }

// The logo's box: logo_height high, the whole part of 1.6 times that wide.
std::pair<int, int> logo_box(const ShellMetrics& m) { return {(8 * m.logo_height) / 5, m.logo_height}; }

// Empty text or trailing characters count as failure and throw the TclError that scaled_photo()
// catches. A size of 0 becomes 1, so the ratio computed there never divides by zero.
int image_size(tk::Interp& interp, const char* what, const std::string& image) {
  const std::string answer = interp.call({"image", what, image});
  char* end = nullptr;
  const long value = std::strtol(answer.c_str(), &end, 10);
  if (end == answer.c_str() || *end != '\0') throw tk::TclError("image size is not a number: " + answer);
  return std::max(1, static_cast<int>(value));
}

}  // namespace

FlyvaneTitleBar::FlyvaneTitleBar(tk::Interp& interp, TitleBarOptions options)
    : interp_(&interp), options_(std::move(options)) {}

FlyvaneTitleBar::~FlyvaneTitleBar() {
  try {
    // scaled_photo() can hand back the source itself, so the names are compared first and the
    // caller's image is left alone.
    if (logo_image_ && logo_image_ != options_.logo_image && interp_->root_exists()) {
      interp_->call({"image", "delete", *logo_image_});
    }
  } catch (...) {
    // The root is going away and the image with it.
  }
  // Outside the try, so the commands go even when deleting the image failed; they hold copies of
  // the caller's callbacks.
  for (const std::string& name : commands_) interp_->remove_command(name);
}

// Registers a Tcl command and remembers its name for the destructor. Callbacks should be
// registered through here, or they would outlive the bar.
std::string FlyvaneTitleBar::command(std::function<std::string(const std::vector<std::string>&)> fn) {
  std::string name = interp_->add_command(std::move(fn));
  commands_.push_back(name);
  return name;
}

// Without a font function in the options, Tcl's own list command builds the description and quotes
// names with spaces: family "Segoe UI Symbol" at size 11 becomes "{Segoe UI Symbol} 11". An empty
// weight adds no word.
std::string FlyvaneTitleBar::font(int size, std::string_view weight, std::string_view family) const {
  if (options_.font) return options_.font(size, weight, family);
  std::vector<std::string> words{"list", std::string(family), std::to_string(size)};
  if (!weight.empty()) words.emplace_back(weight);
  return interp_->call(words);
}

// The order of the pack calls is part of the layout. Tk's packer serves widgets in the order they
// were packed, so in a narrow window the drag area, packed last inside the bar, gives up its space
// before the controls do. The widget names are fixed, so this can run only once under the same
// parent.
void FlyvaneTitleBar::build() {
  auto& tk = *interp_;
  const ShellMetrics& m = options_.metrics;
  const std::string& bg = options_.background;
  const std::string base = options_.parent == "." ? std::string() : options_.parent;
  const std::string hp = std::to_string(m.horizontal_padding);

  // 1. The bar keeps its height whatever its children ask for.
  const std::string frame = base + ".titlebar";
  tk.call({"frame", frame, "-height", std::to_string(m.titlebar_height), "-bg", bg, "-bd", "0", "-highlightthickness",
           "0"});
  // Each path is stored only after its widget exists, so if a later step throws, the update
  // methods skip what was not made.
  frame_ = frame;
  tk.call({"pack", frame, "-side", "top", "-fill", "x"});
  tk.call({"pack", "propagate", frame, "0"});

  // 2-3. The control strip holds the right end before the left-hand widgets are placed.
  const std::string strip = frame + ".controls";
  tk.call({"frame", strip, "-bg", bg, "-bd", "0", "-highlightthickness", "0"});
  tk.call({"pack", strip, "-side", "right", "-fill", "y"});
  website_button_ =
      button(strip, {"site", "Site  \u2197", "website", 10, "bold", "Bahnschrift", false}, options_.on_website);
  minimize_button_ =
      button(strip, {"minimize", "\u2014", "control", 11, "", "Segoe UI Symbol", false}, options_.on_minimize);
  maximize_button_ =
      button(strip, {"maximize", kMaximizeGlyph, "control", 12, "", "Segoe UI Symbol", false}, options_.on_maximize);
  close_button_ = button(strip, {"close", "\u00d7", "control", 14, "", "Segoe UI Symbol", true}, options_.on_close);

  // 4-6. Brand: logo (when there is one) and title.
  const std::string brand = frame + ".brand";
  tk.call({"frame", brand, "-bg", bg, "-bd", "0", "-highlightthickness", "0"});
  brand_frame_ = brand;
  // A pair in -padx means left and right: with a padding of 12, "12 0" leaves 12 pixels before the
  // brand and none after it.
  tk.call({"pack", brand, "-side", "left", "-fill", "y", "-padx", hp + " 0"});
  if (options_.logo_image) {
    const auto [box_w, box_h] = logo_box(m);
    logo_image_ = scaled_photo(tk, options_.logo_image, box_w, box_h);
    const std::string logo = brand + ".logo";
    tk.call({"label", logo, "-image", *logo_image_, "-bg", bg, "-bd", "0"});
    logo_label_ = logo;
    // The gap between logo and title is half the padding but at least 4 pixels: 12 gives 6, and 6
    // gives 4 instead of 3.
    tk.call({"pack", logo, "-side", "left", "-padx", "0 " + std::to_string(std::max(4, m.horizontal_padding / 2))});
  }
  const std::string title = brand + ".title";
  tk.call({"label", title, "-text", "Flyvane v2", "-bg", bg, "-fg", options_.foreground, "-font",
           font(12, "bold", "Bahnschrift")});
  title_label_ = title;
  tk.call({"pack", title, "-side", "left"});

  // 7-8. Status line, then the free drag area up to the control strip.
  const std::string status = frame + ".status";
  // The label follows the Tcl variable by itself, so the text needs no method here; only its
  // colour is set through set_connected().
  tk.call({"label", status, "-textvariable", options_.status_var, "-bg", bg, "-fg", std::string(kStatusColour), "-font",
           font(10, "bold", "Bahnschrift"), "-padx", hp});
  status_label_ = status;
  tk.call({"pack", status, "-side", "left", "-fill", "y", "-padx", hp + " 0"});
  const std::string drag = frame + ".drag";
  tk.call({"frame", drag, "-bg", bg, "-bd", "0", "-highlightthickness", "0"});
  drag_area_ = drag;
  tk.call({"pack", drag, "-side", "left", "-fill", "both", "-expand", "1"});

  // 9. Bind only explicitly permitted header widgets, never button containers.
  drag_widgets_ = {frame, brand, title, status, drag};
  if (logo_label_) drag_widgets_.push_back(*logo_label_);
  for (const std::string& widget : drag_widgets_) bind_drag_surface(widget);

  // 10. The accent line under the whole bar, outside it.
  const std::string divider = base + ".titlebar_divider";
  tk.call({"frame", divider, "-bg", options_.accent, "-height", std::to_string(divider_height(m.scale))});
  divider_ = divider;
  // Packed into the parent straight after the bar, so it lies directly below it, and widgets
  // packed to the top later come beneath both.
  tk.call({"pack", divider, "-side", "top", "-fill", "x"});
}

// Tk measures a text button's own width in characters, so the pixel size is given to a surrounding
// cell with propagation off, and the button fills that cell. A new size therefore only needs the
// cell changed.
std::string FlyvaneTitleBar::button(const std::string& parent, const ButtonSpec& spec,
                                    std::function<void()> command_fn) {
  auto& tk = *interp_;
  const ShellMetrics& m = options_.metrics;
  // Every kind but "website" counts as a control.
  const int width = spec.metric_kind == "website" ? m.website_width : m.control_width;
  const std::string holder = parent + "." + std::string(spec.name) + "_cell";
  tk.call({"frame", holder, "-width", std::to_string(width), "-height", std::to_string(m.titlebar_height), "-bg",
           options_.background, "-bd", "0", "-highlightthickness", "0"});
  tk.call({"pack", holder, "-side", "left"});
  tk.call({"pack", "propagate", holder, "0"});
  // An empty callback still gives a working button; pressing it does nothing.
  const std::string cmd = command([fn = std::move(command_fn)](const std::vector<std::string>&) {
    if (fn) fn();
    return std::string();
  });
  const std::string btn = holder + ".button";
  tk.call({"button",
           btn,
           "-text",
           std::string(spec.text),
           "-command",
           cmd,
           "-bg",
           options_.background,
           "-fg",
           options_.foreground,
           "-activebackground",
           std::string(spec.danger ? kDangerBackground : kHoverBackground),
           "-activeforeground",
           spec.danger ? std::string(kDangerForeground) : options_.foreground,
           "-font",
           font(spec.font_size, spec.font_weight, spec.font_family),
           "-relief",
           "flat",
           "-bd",
           "0",
           "-highlightthickness",
           "0",
           "-cursor",
           "hand2",
           "-takefocus",
           "1"});
  tk.call({"pack", btn, "-fill", "both", "-expand", "1"});
  // The kind is kept beside the cell so that update_metrics() can choose the width by the same
  // rule as above.
  metric_frames_.emplace_back(holder, std::string(spec.metric_kind));
  return btn;
}

// Connects one widget to the drag callbacks that are set, replacing earlier bindings of those
// sequences on it. On a double click Tk runs the press handler for the first press and the
// double-click handler in its place for the second, while the release handler runs after both.
// Without a double-click handler, the second press counts as an ordinary press.
void FlyvaneTitleBar::bind_drag_surface(const std::string& widget) {
  const std::pair<const char*, const std::function<std::string(PointerEvent)>*> handlers[] = {
      {"<ButtonPress-1>", &options_.on_drag_press},
      {"<B1-Motion>", &options_.on_drag_motion},
      {"<ButtonRelease-1>", &options_.on_drag_release},
      {"<Double-Button-1>", &options_.on_drag_double_click},
  };
  for (const auto& [sequence, handler] : handlers) {
    if (!*handler) continue;
    const std::string cmd = command([handler = *handler](const std::vector<std::string>& words) {
      PointerEvent event;
      // The words are %X and %Y, the pointer's position on the screen and not in the widget, so
      // they stay comparable while the window moves. They can be negative, as on a monitor left of
      // the main one.
      if (words.size() >= 2) {
        event.x_root = std::atoi(words[0].c_str());
        event.y_root = std::atoi(words[1].c_str());
      }
      return handler(event);
    });
    // The handler's answer is the binding's: "break" ends Tk's processing of the event.
    interp_->call({"bind", widget, sequence, "if {[" + cmd + " %X %Y] eq {break}} break"});
  }
}

// Tk photos scale only by whole factors, so the source is enlarged by a numerator and then every
// 32nd pixel is kept. For a 256 by 160 source and a 64 by 40 box the ratio is 0.25 and the
// numerator 8: the image grows to 2048 by 1280 and shrinks to 64 by 40.
std::optional<std::string> FlyvaneTitleBar::scaled_photo(tk::Interp& interp, const std::optional<std::string>& source,
                                                         int max_width, int max_height) {
  if (!source) return std::nullopt;
  std::optional<std::string> zoomed;
  try {
    const int source_width = image_size(interp, "width", *source);
    const int source_height = image_size(interp, "height", *source);
    // The smaller of the two ratios keeps the proportions and lets the tighter side decide. It may
    // exceed 1, and a small logo is then enlarged.
    const double ratio =
        std::min(static_cast<double>(max_width) / source_width, static_cast<double>(max_height) / source_height);
    // Rounds to the nearest 32nd and never below 1, as a zoom of 0 would be no image. A ratio of
    // 0.36 gives 11.52 and so 12, which is 0.375, so the result can come out slightly larger than
    // the box.
    const int numerator = std::max(1, static_cast<int>(std::nearbyint(std::max(0.01, ratio) * 32)));
    zoomed = interp.call({"image", "create", "photo"});
    interp.call({*zoomed, "copy", *source, "-zoom", std::to_string(numerator), std::to_string(numerator)});
    const std::string result = interp.call({"image", "create", "photo"});
    interp.call({result, "copy", *zoomed, "-subsample", "32", "32"});
    // Tk keeps a photo until it is deleted by name, and the enlarged one is many times the size of
    // the result.
    interp.call({"image", "delete", *zoomed});
    return result;
  } catch (const tk::TclError&) {
    if (zoomed) {
      try {
        interp.call({"image", "delete", *zoomed});
      } catch (const tk::TclError&) {
      }
    }
    // Falling back to the source keeps a logo on the bar, only unscaled. Callers must therefore
    // compare the answer with the source before deleting it.
    return source;
  }
}

// Needs both a logo label and a source image, which update_metrics() checks before calling; both
// are dereferenced without a test here.
void FlyvaneTitleBar::fit_logo() {
  const auto [box_w, box_h] = logo_box(options_.metrics);
  const std::optional<std::string> previous = logo_image_;
  // Always from the unscaled source, never from the last result.
  logo_image_ = scaled_photo(*interp_, options_.logo_image, box_w, box_h);
  interp_->call({*logo_label_, "configure", "-image", *logo_image_});
  // The old copy is deleted only once the label shows the new one. It is kept if it is the
  // caller's source or the very image that was just set.
  if (previous && previous != options_.logo_image && previous != logo_image_) {
    interp_->call({"image", "delete", *previous});
  }
}

void FlyvaneTitleBar::update_metrics(const ShellMetrics& metrics) {
  // Stored before anything else because fit_logo() takes its box from options_.metrics.
  options_.metrics = metrics;
  auto& tk = *interp_;
  if (frame_) tk.call({*frame_, "configure", "-height", std::to_string(metrics.titlebar_height)});
  if (divider_) tk.call({*divider_, "configure", "-height", std::to_string(divider_height(metrics.scale))});
  for (const auto& [holder, kind] : metric_frames_) {
    const int width = kind == "website" ? metrics.website_width : metrics.control_width;
    tk.call({holder, "configure", "-width", std::to_string(width), "-height", std::to_string(metrics.titlebar_height)});
  }
  // Only the label's inner padding changes here; the gaps given to the packer and the fonts keep
  // their values from build().
  if (status_label_) tk.call({*status_label_, "configure", "-padx", std::to_string(metrics.horizontal_padding)});
  if (logo_label_ && options_.logo_image) fit_logo();
}

// A call before build() is dropped and not remembered, so the state has to be set again once the
// label exists.
void FlyvaneTitleBar::set_connected(bool connected) {
  if (!status_label_) return;
  interp_->call({*status_label_, "configure", "-fg", std::string(connected ? kConnectedColour : kStatusColour)});
}

// Only the glyph changes: the button calls on_maximize in both states, so that callback has to
// decide between maximizing and restoring.
void FlyvaneTitleBar::set_maximized(bool maximized) {
  if (!maximize_button_) return;
  interp_->call({*maximize_button_, "configure", "-text", std::string(maximized ? kRestoreGlyph : kMaximizeGlyph)});
}

// The bar comes back without widgets; the caller still has to call build(). The interpreter is
// held by pointer and used by the destructor, so it must outlive the bar.
std::unique_ptr<TitleBar> make_flyvane_titlebar(tk::Interp& interp, TitleBarOptions options) {
  return std::make_unique<FlyvaneTitleBar>(interp, std::move(options));
}

}  // namespace flyvane_v2::launcher
