// The window's EFB frame tree: a canvas with the tablet picture that fills the window, the
// screen frame placed over the picture's display area, and the sidebar and content frames
// inside it. Root resizes re-arm one 40 ms refresh that refits the picture (in eighths,
// only when the size changed) and places the screen again. With the custom frame the
// screen follows the tablet viewport layout and holds the title bar above a content root
// that the window packs below it. Tk thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "flyvane_v2/core/shell/windows_window_shell.hpp"

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

struct EfbFrames {
  std::string canvas, shell, screen_root, content_root, sidebar, content;
};

class EfbLayout {
 public:
  static constexpr int kRefreshDelayMs = 40;
  // Where the tablet's screen lies in the background picture: left, top, right, bottom,
  // as fractions of the picture's width and height.
  static constexpr std::array<double, 4> kDefaultScreenRatio{0.078, 0.061, 0.923, 0.923};

  // `container` is the window body (the root "."); `background` a loaded photo image or none.
  EfbLayout(tk::Interp& interp, std::string container, std::optional<std::string> background);
  // Cancels the pending refresh, drops the root binding and destroys the frame tree.
  ~EfbLayout();
  EfbLayout(const EfbLayout&) = delete;
  EfbLayout& operator=(const EfbLayout&) = delete;

  // Builds the tree once and binds the root's <Configure> (beside other bindings).
  const EfbFrames& build();
  // The custom frame's form, set before build(): the content root is a frame of its own in
  // the screen root, left for the window to pack below its title bar, and every refresh
  // places the screen by the tablet viewport layout for the current metrics and hands the
  // layout to `on_layout`.
  void use_tablet_viewport(std::function<core::ShellMetrics()> metrics,
                           std::function<void(const core::TabletViewportLayout&)> on_layout);
  void schedule_refresh();
  void refresh();
  // The picture fitted to the target: the loaded picture itself or a resampled copy.
  std::optional<std::string> scale_background_to_contain(int target_width, int target_height);

  // None until build().
  [[nodiscard]] const std::optional<EfbFrames>& frames() const { return frames_; }
  [[nodiscard]] const std::array<double, 4>& screen_ratio() const { return screen_ratio_; }
  // x, y, width and height of the picture on the canvas.
  [[nodiscard]] const std::array<std::int64_t, 4>& image_box() const { return image_box_; }
  [[nodiscard]] std::pair<int, int> last_size() const { return last_size_; }
  [[nodiscard]] const std::optional<std::string>& scaled_image() const { return scaled_image_; }
  [[nodiscard]] const std::optional<std::string>& canvas_image_id() const { return canvas_image_id_; }
  [[nodiscard]] int refresh_count() const { return refresh_count_; }

 private:
  tk::Interp* interp_;
  std::string container_;
  std::optional<std::string> background_;
  std::optional<EfbFrames> frames_;
  std::array<double, 4> screen_ratio_ = kDefaultScreenRatio;
  std::array<std::int64_t, 4> image_box_{0, 0, 0, 0};
  std::pair<int, int> last_size_{0, 0};
  std::optional<std::string> scaled_image_;
  std::optional<std::string> canvas_image_id_;
  std::optional<std::string> resize_job_;
  std::function<core::ShellMetrics()> viewport_metrics_;
  std::function<void(const core::TabletViewportLayout&)> on_viewport_layout_;
  std::string resampled_photo_;
  std::string configure_command_;
  int refresh_count_ = 0;
};

}  // namespace flyvane_v2::launcher
