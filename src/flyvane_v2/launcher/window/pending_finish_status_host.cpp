// The window side of the pending finish status and the close warning: the session state
// line, the log panel, the store's queue and file, and Tk's message box.
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/pending_finish_status.hpp"

namespace flyvane_v2::launcher {
namespace {

// Holds only the window reference, so the functions below create one on the stack for each call
// and drop it afterwards.
class CockpitPendingFinishStatusWindow final : public PendingFinishStatusWindow {
 public:
  explicit CockpitPendingFinishStatusWindow(CockpitLauncherUI& ui) : ui_(ui) {}
  void set_session_state(const std::string& text) override { ui_._set_session_state_text(text); }
  void append_log(const std::string& line) override { ui_.append_log(line); }
  core::PendingFinishQueue pending_queue() override {
    return ui_._pending_finish_storage() ? ui_._pending_finish_storage()->queue() : core::PendingFinishQueue{};
  }
  // Reads what is on disk and leaves the queue in memory untouched, unlike the reload of the retry
  // side. A load that throws a standard exception counts as no saved entries, so the status and
  // the close warning carry on.
  core::PendingFinishQueue saved_entries() override {
    if (!ui_._pending_finish_storage()) return {};
    try {
      return ui_._pending_finish_storage()->load();
    } catch (const std::exception&) {
      return {};
    }
  }
  bool terminal_success_stored(const Json& event_id) override {
    return ui_._terminal_success_result_for_event(event_id) != nullptr;
  }
  // The box is a child of the root window, hence the check that the root still exists.
  // tk_messageBox returns only after the user has answered, so the caller waits here.
  void show_warning(const std::string& title, const std::string& message) override {
    try {
      if (!ui_.interp().root_exists()) return;
      ui_.interp().call(
          {"tk_messageBox", "-parent", ".", "-icon", "warning", "-type", "ok", "-title", title, "-message", message});
    } catch (const std::exception&) {
      // The log line is written; the close goes on without the dialog.
    }
  }

 private:
  CockpitLauncherUI& ui_;
};

}  // namespace

// The store is filled from its file before it becomes the window's store. If loading throws,
// pending_finish_store_ keeps its earlier value, and nobody sees a store whose queue has not been
// set yet. The log callback captures the window, so the store must not log after the window is
// gone.
void CockpitLauncherUI::_load_pending_finish_store() {
  auto store = std::make_shared<core::PendingFinishStore>(context_.config_dir,
                                                          [this](const std::string& line) { append_log(line); });
  store->set_queue(store->load());
  pending_finish_store_ = std::move(store);
}

void CockpitLauncherUI::_show_pending_finish_status(const Json& context_mapping) {
  CockpitPendingFinishStatusWindow window(*this);
  show_pending_finish_status(window, context_mapping);
}

void CockpitLauncherUI::_warn_unsaved_pending_finish_on_close() {
  CockpitPendingFinishStatusWindow window(*this);
  warn_unsaved_pending_finish_on_close(window);
}

}  // namespace flyvane_v2::launcher
