/*
 * Turns picture files into Tk photos and keeps the names Tk answers, so each slot is a handle into
 * the interpreter, not pixel data. A load fills its slots or, on a Tcl error, empties them without
 * passing the error on. The release goes through all three slots and needs the interpreter that
 * made the photos.
 */
#include "flyvane_v2/launcher/kit/window_images.hpp"

#include <algorithm>
#include <cstdlib>

#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

void WindowImages::load_background(tk::Interp& tk, const std::filesystem::path& path) {
  try {
    background_image_ = tk.call({"image", "create", "photo", "-file", path.string()});
    background_image_path_ = path.string();
  } catch (const tk::TclError&) {
    background_image_.reset();
    background_image_path_.clear();
  }
}

void WindowImages::load_logo(tk::Interp& tk, const std::filesystem::path& path) {
  try {
    const std::string logo = tk.call({"image", "create", "photo", "-file", path.string()});
    logo_icon_image_ = logo;
    logo_image_ = logo;
    const int width = std::atoi(tk.call({"image", "width", logo}).c_str());
    const int height = std::atoi(tk.call({"image", "height", logo}).c_str());
    const int larger = std::max(width, height);
    if (width > 0 && height > 0 && larger < 56) {
      // Rounds up, so that the larger side reaches at least 56: a 20 pixel logo gets (56 + 19) /
      // 20 = 3 and becomes 60 pixels, a 40 pixel one gets 2 and becomes 80.
      const int scale = std::max(1, (56 + larger - 1) / larger);
      if (scale > 1) {
        const std::string enlarged = tk.call({"image", "create", "photo"});
        tk.call({enlarged, "copy", logo, "-zoom", std::to_string(scale), std::to_string(scale)});
        logo_image_ = enlarged;
      }
    }
    tk.call({"wm", "iconphoto", ".", "-default", logo});
  } catch (const tk::TclError&) {
    logo_image_.reset();
    logo_icon_image_.reset();
  }
}

void WindowImages::release(tk::Interp& tk) {
  for (std::optional<std::string>* image : {&background_image_, &logo_image_, &logo_icon_image_}) {
    if (!*image) continue;
    try {
      tk.call({"image", "delete", **image});
    } catch (const tk::TclError&) {
      // Already gone with the root, or deleted through the other slot.
    }
    image->reset();
  }
}

}  // namespace flyvane_v2::launcher
