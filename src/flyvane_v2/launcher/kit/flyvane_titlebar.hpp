// Tk presentation for the Flyvane custom Windows title bar: the brand (logo and title), the
// status line, a free drag surface and the Site, minimize, maximize and close buttons,
// with the accent line below. Flyvane-owned Tk title bar; all commands are supplied by the
// launcher. Classic Tk widgets only; the caption cells have exactly the widths the frame's
// hit-testing uses (caption_control_rects). Tk thread only.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/launcher/kit/window_shell.hpp"

namespace flyvane_v2::launcher {

class FlyvaneTitleBar final : public TitleBar {
 public:
  // Stores the options; creates no widget.
  FlyvaneTitleBar(tk::Interp& interp, TitleBarOptions options);
  // Drops the Tcl commands and the scaled logo; the widgets end with their parent.
  ~FlyvaneTitleBar() override;
  FlyvaneTitleBar(const FlyvaneTitleBar&) = delete;
  FlyvaneTitleBar& operator=(const FlyvaneTitleBar&) = delete;

  // Creates, packs and binds the widget tree from the current metrics; once per bar.
  void build() override;
  // Resizes the existing widgets (before build: only stores the metrics).
  void update_metrics(const ShellMetrics& metrics) override;
  void set_connected(bool connected) override;
  void set_maximized(bool maximized) override;

  // The widgets, none before build.
  [[nodiscard]] const std::optional<std::string>& frame() const { return frame_; }
  [[nodiscard]] const std::optional<std::string>& divider() const { return divider_; }
  [[nodiscard]] const std::optional<std::string>& brand_frame() const { return brand_frame_; }
  [[nodiscard]] const std::optional<std::string>& logo_label() const { return logo_label_; }
  [[nodiscard]] const std::optional<std::string>& logo_image() const { return logo_image_; }
  [[nodiscard]] const std::optional<std::string>& title_label() const { return title_label_; }
  [[nodiscard]] const std::optional<std::string>& status_label() const { return status_label_; }
  [[nodiscard]] const std::optional<std::string>& drag_area() const { return drag_area_; }
  [[nodiscard]] const std::optional<std::string>& website_button() const { return website_button_; }
  [[nodiscard]] const std::optional<std::string>& minimize_button() const { return minimize_button_; }
  [[nodiscard]] const std::optional<std::string>& maximize_button() const { return maximize_button_; }
  [[nodiscard]] const std::optional<std::string>& close_button() const { return close_button_; }
  // The widgets that carry the drag bindings, in binding order.
  [[nodiscard]] const std::vector<std::string>& drag_widgets() const { return drag_widgets_; }
  // (button holder, metric kind) per caption button, in creation order.
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& metric_frames() const { return metric_frames_; }
  [[nodiscard]] const ShellMetrics& metrics() const { return options_.metrics; }

  // The source fitted into max_width x max_height in steps of 1/32 (zoom by the step count,
  // subsample by 32): a new photo, or the source itself when the toolkit fails.
  [[nodiscard]] static std::optional<std::string> scaled_photo(tk::Interp& interp,
                                                               const std::optional<std::string>& source, int max_width,
                                                               int max_height);

 private:
  struct ButtonSpec {
    std::string_view name, text, metric_kind;
    int font_size = 10;
    std::string_view font_weight, font_family;
    bool danger = false;
  };
  std::string button(const std::string& parent, const ButtonSpec& spec, std::function<void()> command);
  void bind_drag_surface(const std::string& widget);
  std::string font(int size, std::string_view weight, std::string_view family) const;
  void fit_logo();
  std::string command(std::function<std::string(const std::vector<std::string>&)> fn);

  tk::Interp* interp_;
  TitleBarOptions options_;
  std::optional<std::string> frame_, divider_, brand_frame_, logo_label_, logo_image_, title_label_, status_label_,
      drag_area_, website_button_, minimize_button_, maximize_button_, close_button_;
  std::vector<std::string> drag_widgets_;
  std::vector<std::pair<std::string, std::string>> metric_frames_;
  std::vector<std::string> commands_;
};

// The default title bar factory of the main window.
[[nodiscard]] std::unique_ptr<TitleBar> make_flyvane_titlebar(tk::Interp& interp, TitleBarOptions options);

}  // namespace flyvane_v2::launcher
