/*
 * Keeps a screen frame sitting over the display area of a background picture while the container
 * is resized. build() makes the widgets and hooks the container's <Configure> event; each event
 * goes through schedule_refresh() to a timer, and refresh() then measures the container, refits
 * the picture, stores its box in image_box_ and places the shell from that box.
 * use_tablet_viewport() has to come before build(), because the stored metrics function decides
 * both the frame tree and the branch that refresh() takes. The timer and the Tcl command both
 * capture this object, so the destructor withdraws them before the members go.
 */
#include "flyvane_v2/launcher/kit/efb_layout.hpp"

#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/shell/shell_geometry.hpp"
#include "flyvane_v2/launcher/kit/window_layout.hpp"
#include "flyvane_v2/tk/tk.hpp"

#include <algorithm>
#include <cstdlib>

namespace flyvane_v2::launcher {
namespace {

using EfbPalette = core::CockpitLauncherConstants;

// Text that is not a number reads as 0, which the callers lift to 1 with std::max, so no size they
// use is below one pixel.
int efb_int(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

}  // namespace

EfbLayout::EfbLayout(tk::Interp& interp, std::string container, std::optional<std::string> background)
    : interp_(&interp), container_(std::move(container)), background_(std::move(background)) {}

EfbLayout::~EfbLayout() {
  auto& tk = *interp_;
  try {
    if (resize_job_) tk.after_cancel(*resize_job_);
  } catch (const tk::TclError&) {
  }
  // Empty when build() never got as far as registering the command, and then there is no binding
  // to undo.
  if (!configure_command_.empty()) {
    try {
      if (tk.root_exists()) {
        // Only this layout's line leaves the root's binding; other bindings stay.
        const std::string binding = tk.call({"bind", container_, "<Configure>"});
        // Rebuilds the script from its lines without the one build() appended. With the lines "a",
        // "cmd %W" and "b", where "cmd" is this layout's command, kept becomes "a" and "b"; blank
        // lines are dropped too.
        std::string kept;
        std::size_t start = 0;
        while (start <= binding.size()) {
          const std::size_t end = std::min(binding.find('\n', start), binding.size());
          const std::string line = binding.substr(start, end - start);
          if (!line.empty() && line != configure_command_ + " %W") {
            kept += (kept.empty() ? "" : "\n") + line;
          }
          start = end + 1;
        }
        // When nothing else was bound, kept is empty, and Tk takes an empty script as removing the
        // binding.
        tk.call({"bind", container_, "<Configure>", kept});
      }
    } catch (const tk::TclError&) {
    }
    // Runs after the binding has stopped naming the command, and also when the root is already
    // gone, since the command holds a pointer to this object.
    tk.remove_command(configure_command_);
  }
  try {
    // Destroying the shell takes the screen root, sidebar and content with it; the canvas is its
    // sibling and has to be named as well.
    if (frames_ && tk.root_exists()) tk.call({"destroy", frames_->shell, frames_->canvas});
    // Only the resampled copy is deleted here. The background photo was passed in by name and
    // stays with whoever loaded it.
    if (!resampled_photo_.empty()) tk.call({"image", "delete", resampled_photo_});
  } catch (const tk::TclError&) {
  }
}

// A second call returns the existing tree, so neither the widgets nor the <Configure> line are
// made twice.
const EfbFrames& EfbLayout::build() {
  if (frames_) return *frames_;
  auto& tk = *interp_;
  // Children of the root are named ".efb_canvas", so the root's own "." must not be put in front
  // of them.
  const std::string base = container_ == "." ? std::string() : container_;
  const std::string panel(EfbPalette::COLOR_PANEL), border(EfbPalette::COLOR_BORDER);
  EfbFrames f;
  f.canvas = base + ".efb_canvas";
  tk.call({"canvas", f.canvas, "-bg", std::string(EfbPalette::COLOR_BG), "-bd", "0", "-highlightthickness", "0",
           "-relief", "flat"});
  // Relative placement makes the canvas follow the container by itself; refresh() only has to move
  // the picture on it.
  tk.call({"place", f.canvas, "-relx", "0", "-rely", "0", "-relwidth", "1", "-relheight", "1"});
  f.shell = base + ".efb_shell";
  tk.call({"frame", f.shell, "-bg", panel, "-highlightthickness", "1", "-highlightbackground", border, "-bd", "0"});
  f.screen_root = f.shell + ".screen";
  tk.call({"frame", f.screen_root, "-bg", panel, "-bd", "0", "-highlightthickness", "0"});
  tk.call({"place", f.screen_root, "-relx", "0", "-rely", "0", "-relwidth", "1", "-relheight", "1"});
  // Without the custom frame the screen root itself receives the sidebar and the content.
  f.content_root = f.screen_root;
  if (viewport_metrics_) {
    f.content_root = f.screen_root + ".content_root";
    tk.call({"frame", f.content_root, "-bg", panel, "-bd", "0", "-highlightthickness", "0"});
  }
  f.sidebar = f.content_root + ".sidebar";
  tk.call({"frame", f.sidebar, "-bg", panel, "-width", "265", "-highlightthickness", "1", "-highlightbackground",
           border, "-bd", "0"});
  tk.call({"pack", f.sidebar, "-side", "left", "-fill", "y"});
  // With propagation on, the packer would resize the sidebar to fit its children and override the
  // -width set here and in refresh().
  tk.call({"pack", "propagate", f.sidebar, "0"});
  f.content = f.content_root + ".content";
  tk.call({"frame", f.content, "-bg", panel, "-highlightthickness", "1", "-highlightbackground", border, "-bd", "0"});
  tk.call({"pack", f.content, "-side", "right", "-fill", "both", "-expand", "1"});
  frames_ = f;
  configure_command_ = tk.add_command([this](const std::vector<std::string>& words) {
    // Configure events of every child reach the root's binding too; only the root's count.
    if (!words.empty() && words.front() == container_) schedule_refresh();
    return std::string();
  });
  // The leading "+" appends to whatever is already bound. Tk replaces %W with the path of the
  // window that got the event, which is the word the callback compares with container_.
  tk.call({"bind", container_, "<Configure>", "+" + configure_command_ + " %W"});
  // Asks for the first layout here, so it does not depend on a later resize event.
  schedule_refresh();
  return *frames_;
}

// A non-empty metrics function is itself the switch for the custom frame. It is called again on
// each refresh, so changed metrics take effect at the next one; on_layout may be empty.
void EfbLayout::use_tablet_viewport(std::function<core::ShellMetrics()> metrics,
                                    std::function<void(const core::TabletViewportLayout&)> on_layout) {
  viewport_metrics_ = std::move(metrics);
  on_viewport_layout_ = std::move(on_layout);
}

// Each call restarts the wait: with resize events 10 ms apart, nothing is refitted until 40 ms
// after the last of them.
void EfbLayout::schedule_refresh() {
  if (resize_job_) {
    try {
      interp_->after_cancel(*resize_job_);
    } catch (const tk::TclError&) {
      // The timer has already run.
    }
  }
  resize_job_ = interp_->after(kRefreshDelayMs, [this] { refresh(); });
}

std::optional<std::string> EfbLayout::scale_background_to_contain(int target_width, int target_height) {
  if (!background_) return std::nullopt;
  auto& tk = *interp_;
  const int src_w = std::max(1, efb_int(tk.call({"image", "width", *background_})));
  const int src_h = std::max(1, efb_int(tk.call({"image", "height", *background_})));
  const int numer = background_fit_numer(src_w, src_h, target_width, target_height);
  // A numerator of 8 means eight eighths, the original size, so the loaded photo is shown directly
  // and no copy is made.
  if (numer == 8) return background_;
  // Sampled in place from Tk's own block into one output buffer: the source is never copied.
  const tk::PhotoBlockView block = tk.photo_block(*background_);
  const PixelRows src{block.pixels,     block.width,
                      block.height,     block.pitch,
                      block.pixel_size, {block.offset[0], block.offset[1], block.offset[2], block.offset[3]}};
  const auto [out_w, out_h] = background_scaled_size(src.width, src.height, numer);
  const std::vector<unsigned char> out = scale_background_rgba(src, numer);
  // One photo is created on first need and refilled on later resizes, so its name stays the same
  // and copies do not pile up in Tk.
  if (resampled_photo_.empty()) resampled_photo_ = tk.call({"image", "create", "photo"});
  tk.put_photo_rgba(resampled_photo_, out_w, out_h, out);
  return resampled_photo_;
}

void EfbLayout::refresh() {
  // The timer that led here has fired, so its id is forgotten before the next schedule_refresh()
  // could try to cancel it.
  resize_job_.reset();
  if (!frames_) return;
  ++refresh_count_;
  auto& tk = *interp_;
  const int root_w = std::max(1, efb_int(tk.call({"winfo", "width", container_})));
  const int root_h = std::max(1, efb_int(tk.call({"winfo", "height", container_})));
  if (background_) {
    // last_size_ starts at 0 by 0 and a measured side is at least 1, so the first refresh always
    // fits the picture. The size is stored after the scaling, so if that throws, the next refresh
    // tries again.
    if (std::pair{root_w, root_h} != last_size_) {
      scaled_image_ = scale_background_to_contain(root_w, root_h);
      last_size_ = {root_w, root_h};
    }
    const std::string shown = scaled_image_ ? *scaled_image_ : *background_;
    const int img_w = std::max(1, efb_int(tk.call({"image", "width", shown})));
    const int img_h = std::max(1, efb_int(tk.call({"image", "height", shown})));
    image_box_ = centred_image_box(root_w, root_h, img_w, img_h);
    const std::string x = std::to_string(image_box_[0]), y = std::to_string(image_box_[1]);
    // The canvas item is created once and afterwards only moved and given its image. The "nw"
    // anchor makes x and y the picture's top left corner, matching image_box_.
    if (!canvas_image_id_) {
      canvas_image_id_ = tk.call({frames_->canvas, "create", "image", x, y, "-anchor", "nw", "-image", shown});
    } else {
      tk.call({frames_->canvas, "coords", *canvas_image_id_, x, y});
      tk.call({frames_->canvas, "itemconfigure", *canvas_image_id_, "-image", shown});
    }
  } else {
    // Without a picture the whole container stands in for it, and the screen is placed from that
    // box.
    tk.call({frames_->canvas, "delete", "all"});
    canvas_image_id_.reset();
    image_box_ = {0, 0, root_w, root_h};
  }
  if (viewport_metrics_) {
    const core::TabletViewportLayout layout = core::compute_tablet_viewport_layout(
        {root_w, root_h, image_box_, screen_ratio_, viewport_metrics_()});
    tk.call({"place", frames_->shell, "-x", std::to_string(layout.x), "-y", std::to_string(layout.y), "-width",
             std::to_string(layout.width), "-height", std::to_string(layout.height)});
    // The shell and the canvas overlap as siblings, so the shell is put directly above the canvas
    // in the stacking order to stay visible.
    tk.call({"raise", frames_->shell, frames_->canvas});
    tk.call({frames_->sidebar, "configure", "-width", std::to_string(layout.sidebar_width)});
    // Called last, when the shell and the sidebar already have their new geometry.
    if (on_viewport_layout_) on_viewport_layout_(layout);
    return;
  }
  const ScreenLayout screen = native_screen_layout(root_w, root_h, image_box_, screen_ratio_);
  tk.call({"place", frames_->shell, "-x", std::to_string(screen.x), "-y", std::to_string(screen.y), "-width",
           std::to_string(screen.width), "-height", std::to_string(screen.height)});
  tk.call({"raise", frames_->shell, frames_->canvas});
  tk.call({frames_->sidebar, "configure", "-width", std::to_string(screen.sidebar_width)});
}

}  // namespace flyvane_v2::launcher
