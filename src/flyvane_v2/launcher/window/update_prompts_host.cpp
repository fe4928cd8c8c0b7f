// The main window as the update prompts' host: its flight state, the last manifest, the
// install hand-off, the update log and status line, and the close without update.
#include "flyvane_v2/launcher/update/update_prompts.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {
namespace {

// Gives the prompts their view of the window and carries the pilot's choice back: install now,
// defer, or close without the update. It borrows the window and must not outlive it.
class CockpitUpdatePromptHost final : public UpdatePromptHost {
 public:
  explicit CockpitUpdatePromptHost(CockpitLauncherUI& window) : window_(&window) {}
  [[nodiscard]] bool update_flight_active() const override { return window_->_update_flight_active(); }
  // Null means that the window has no manifest at present. Otherwise the pointer leads to the
  // window's own manifest, not a copy, so a prompt should ask again and not keep it across a
  // change of manifest.
  [[nodiscard]] const core::UpdateManifest* update_manifest() const override {
    const auto& manifest = window_->_update_manifest();
    return manifest ? &*manifest : nullptr;
  }
  void install_pending_update(std::string_view trigger) override { window_->_install_pending_update(trigger); }
  void append_update_log(std::string_view event, std::string_view message) override {
    window_->_append_update_log(event, message);
  }
  void finalize_close_without_update() override { window_->_finalize_close_without_update(); }
  void defer_update_install() override { window_->_defer_update_install(); }
  void set_update_status(std::string_view text) override { window_->_set_update_status(text); }

 private:
  CockpitLauncherUI* window_;
};

}  // namespace

// update_prompts_ is set last and is the only sign that the work is done, so if a step before it
// throws, the next call starts again.
UpdatePrompts& CockpitLauncherUI::_update_prompts() {
  if (update_prompts_) return *update_prompts_;
  // The kit may already have been made elsewhere and is then reused. When it has not, root_ is
  // dereferenced here, so the Tk root must exist before the first prompt is asked for.
  if (!window_kit_) window_kit_ = std::make_unique<WindowKit>(*root_);
  update_prompt_host_ = std::make_unique<CockpitUpdatePromptHost>(*this);
  // The prompts receive raw pointers to the kit, the modal dialogs and the host, all of which must
  // live as long as they do.
  update_prompts_ = std::make_unique<UpdatePrompts>(
      UpdatePromptWiring{root_, window_kit_.get(), &modal_dialogs_, update_prompt_host_.get()});
  return *update_prompts_;
}

void CockpitLauncherUI::_show_update_notice(const std::string& title, const std::string& message) {
  _update_prompts()._show_update_notice(title, message);
}

void CockpitLauncherUI::_maybe_show_startup_update_prompt(const core::UpdateManifest& manifest, bool user_initiated) {
  _update_prompts()._maybe_show_startup_update_prompt(manifest, user_initiated);
}

void CockpitLauncherUI::_show_update_available_prompt(const core::UpdateManifest& manifest) {
  _update_prompts()._show_update_available_prompt(manifest);
}

void CockpitLauncherUI::_close_update_available_prompt() { _update_prompts()._close_update_available_prompt(); }

// The bool is passed on unchanged from the prompts. Even a close that has nothing to ask builds
// them, so the Tk root is needed here too.
bool CockpitLauncherUI::_maybe_show_deferred_update_close_prompt() {
  return _update_prompts()._maybe_show_deferred_update_close_prompt();
}

void CockpitLauncherUI::_close_deferred_close_prompt() { _update_prompts()._close_deferred_close_prompt(); }

}  // namespace flyvane_v2::launcher
