// The hand-over of work from any thread to the Tk thread, the root-alive mark and closing.
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

bool hand_over_to_ui_thread(const std::shared_ptr<std::atomic<bool>>& alive, const std::optional<tk::UiPoster>& poster,
                            std::function<void()> callback) {
  if (!alive->load()) return false;
  if (!poster) {
    callback();
    return true;
  }
  // The mark is asked again on the Tk thread: a root destroyed after the hand-over means
  // the callback must not touch the window any more.
  return poster->post([alive, callback = std::move(callback)] {
    if (alive->load()) callback();
  });
}

bool CockpitLauncherUI::_schedule_on_ui_thread(std::function<void()> callback) {
  return hand_over_to_ui_thread(ui_alive_, poster_, std::move(callback));
}

bool CockpitLauncherUI::_root_window_exists() {
  try {
    return root_->root_exists();
  } catch (...) {
    return false;  // a failing question counts as a window gone
  }
}

void CockpitLauncherUI::close_window() {
  ui_alive_->store(false);
  _cancel_runtime_tick();
  root_->destroy_root();
}

}  // namespace flyvane_v2::launcher
