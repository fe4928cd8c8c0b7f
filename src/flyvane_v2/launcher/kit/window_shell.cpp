#include "flyvane_v2/launcher/kit/window_shell.hpp"

#include <cstdlib>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/platform/window_attention.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

std::string TkShellRoot::tk_scaling() { return interp_->call({"tk", "scaling"}); }

std::string TkShellRoot::window_id() { return interp_->call({"winfo", "id", "."}); }

namespace {

// This desktop's forms of the window-attention services Windows gives the shell: the Tk
// wrapper window, the window manager's state and the urgency hint (a flash count means
// nothing here).
class DesktopWindowAttention final : public core::NativeWindowAttention {
 public:
  [[nodiscard]] std::int64_t top_level_window(core::ShellTkRoot* root) override {
    if (root == nullptr) return 0;
    const std::string id = root->window_id();
    const auto inner = static_cast<platform::NativeWindowId>(std::strtoull(id.c_str(), nullptr, 0));
    return static_cast<std::int64_t>(platform::top_level_window_of(inner));
  }
  [[nodiscard]] core::WindowNotificationState notification_state(std::int64_t window) override {
    if (window == 0) return {};
    const auto state = platform::window_attention_state(static_cast<platform::NativeWindowId>(window));
    if (!state) return {};
    return {state->foreground, state->iconified};
  }
  bool request_flash(std::int64_t window, bool stop, double /*count*/) override {
    if (window == 0) return false;
    const auto id = static_cast<platform::NativeWindowId>(window);
    return stop ? platform::clear_window_attention(id) : platform::request_window_attention(id);
  }
};

}  // namespace

void install_desktop_window_attention() {
  static DesktopWindowAttention forms;
  core::set_native_window_attention(&forms);
}

std::string site_url(std::string_view server_address, std::string_view default_site, std::string_view path) {
  std::string base = text::strip(server_address);
  if (base.empty()) base = std::string(default_site);
  if (!base.ends_with("/")) base += "/";
  while (path.starts_with("/")) path.remove_prefix(1);
  // The usual URL join; an address it cannot resolve against keeps the plain concatenation.
  if (std::optional<std::string> joined = url::resolve(base, path)) return *joined;
  return base + std::string(path);
}

std::unique_ptr<WindowShell> make_platform_window_shell(tk::Interp& /*root*/, WindowShellOptions /*options*/) {
  throw std::runtime_error("WindowsWindowShell is available only on Windows");
}

}  // namespace flyvane_v2::launcher
