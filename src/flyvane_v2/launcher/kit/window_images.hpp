// The main window's pictures: the EFB background and the logo, loaded by the window's
// configuration and deleted with the window. The logo serves as loaded for the window icon
// and the title bar; the sidebar shows it enlarged by a whole factor when its larger side is
// below 56 pixels. A file that is no picture leaves its slots empty. Tk thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class WindowImages {
 public:
  void load_background(tk::Interp& tk, const std::filesystem::path& path);
  // Also makes the loaded logo the default icon of the application's windows.
  void load_logo(tk::Interp& tk, const std::filesystem::path& path);
  // Deletes the photos, so that a later window on the same root starts from none.
  void release(tk::Interp& tk);

  [[nodiscard]] const std::optional<std::string>& background_image() const { return background_image_; }
  [[nodiscard]] const std::string& background_image_path() const { return background_image_path_; }
  [[nodiscard]] const std::optional<std::string>& logo_image() const { return logo_image_; }  // the sidebar's
  [[nodiscard]] const std::optional<std::string>& logo_icon_image() const { return logo_icon_image_; }

 private:
  std::optional<std::string> background_image_, logo_image_, logo_icon_image_;
  std::string background_image_path_;
};

}  // namespace flyvane_v2::launcher
