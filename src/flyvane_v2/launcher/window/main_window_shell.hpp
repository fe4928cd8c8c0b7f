// The main window's frame as construction and the root's configuration set it up: which
// frame was asked for, the size below which the root does not shrink, the pictures, and
// the frame itself with its title bar and handlers.
#pragma once

#include <memory>
#include <utility>

#include "flyvane_v2/launcher/kit/window_frame.hpp"
#include "flyvane_v2/launcher/kit/window_images.hpp"

namespace flyvane_v2::launcher {

struct MainWindowShell {
  bool force_native_window_frame = false;
  bool custom_window_shell_requested = false;  // the custom frame exists only on Windows
  std::pair<int, int> minimum_size{900, 600};
  WindowImages images;
  std::unique_ptr<WindowFrame> frame;  // made at construction
};

}  // namespace flyvane_v2::launcher
