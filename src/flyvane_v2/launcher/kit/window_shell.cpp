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

TkShellHost::~TkShellHost() { *alive_ = false; }

std::string TkShellHost::tk_scaling() { return interp_->call({"tk", "scaling"}); }

std::string TkShellHost::window_id() { return interp_->call({"winfo", "id", "."}); }

void TkShellHost::update_idletasks() { interp_->call({"update", "idletasks"}); }

void TkShellHost::after(int ms, std::function<void()> fn) { (void)interp_->after(ms, std::move(fn)); }

void TkShellHost::after_idle(std::function<void()> fn) { (void)interp_->after_idle(std::move(fn)); }

namespace {

// A %X or %Y field; events without a pointer position write "??".
int event_coordinate(const std::string& word) {
  char* end = nullptr;
  const long value = std::strtol(word.c_str(), &end, 10);
  return (word.empty() || *end != '\0') ? 0 : static_cast<int>(value);
}

int winfo_int(tk::Interp& interp, const char* what) { return std::stoi(interp.call({"winfo", what, "."})); }

}  // namespace

void TkShellHost::bind_added(std::string_view sequence, core::ShellTkEventHandler handler) {
  // The root keeps its bindings after the host goes, so the command stays registered and
  // only stops answering.
  const std::string name = interp_->add_command([alive = alive_, handler = std::move(handler)](
                                                    const std::vector<std::string>& words) {
    if (!*alive) return std::string();
    core::ShellTkEvent event;
    if (!words.empty()) event.widget = words[0];
    if (words.size() > 2) {
      event.x_root = event_coordinate(words[1]);
      event.y_root = event_coordinate(words[2]);
    }
    return handler(event);
  });
  // The handler's answer is the binding's: "break" ends Tk's processing of the event.
  interp_->call({"bind", ".", std::string(sequence), "+if {[" + name + " %W %X %Y] eq {break}} break"});
}

void TkShellHost::set_cursor(std::string_view cursor) {
  interp_->call({".", "configure", "-cursor", std::string(cursor)});
}

core::ShellRootGeometry TkShellHost::root_geometry() {
  return {winfo_int(*interp_, "rootx"), winfo_int(*interp_, "rooty"), winfo_int(*interp_, "width"),
          winfo_int(*interp_, "height")};
}

namespace {

// The window's view of the custom frame, over WindowsWindowShell.
class PlatformWindowShell final : public WindowShell {
 public:
  PlatformWindowShell(tk::Interp& root, WindowShellOptions options) : host_(std::make_unique<TkShellHost>(root)) {
    core::WindowsWindowShellOptions frame_options;
    if (options.on_metrics_changed) {
      frame_options.on_metrics_changed = [fn = std::move(options.on_metrics_changed)](const ShellMetrics& m) { fn(m); };
    }
    frame_options.on_maximized_changed = std::move(options.on_maximized_changed);
    frame_options.diagnostic_log = std::move(options.diagnostic_log);
    frame_options.tablet_aspect_ratio = options.tablet_aspect_ratio;
    frame_options.minimum_size = {static_cast<double>(options.minimum_size.first),
                                  static_cast<double>(options.minimum_size.second)};
    frame_ = std::make_unique<core::WindowsWindowShell>(*host_, std::move(frame_options));
  }

  bool install() override { return frame_->install(); }
  void uninstall() override { frame_->uninstall(); }
  [[nodiscard]] ShellMetrics metrics() const override { return frame_->metrics(); }
  bool refresh_window_binding(std::string_view reason) override { return frame_->refresh_window_binding(reason); }
  [[nodiscard]] std::int64_t hwnd() const override { return frame_->hwnd(); }
  [[nodiscard]] std::optional<ShellRect> current_window_rect() override { return frame_->current_window_rect(); }
  void minimize() override { (void)frame_->minimize(); }
  void toggle_maximize() override { (void)frame_->toggle_maximize(); }
  void begin_drag(int x_root, int y_root) override { (void)frame_->begin_drag(x_root, y_root); }
  void drag_motion(int x_root, int y_root) override { (void)frame_->drag_motion(x_root, y_root); }
  void end_drag() override { (void)frame_->end_drag(); }
  void cancel_drag() override { frame_->cancel_drag(); }
  void set_caption_hit_test_regions(ShellRect header_rect, const std::array<ShellRect, 4>& control_rects) override {
    frame_->set_caption_hit_test_regions(header_rect, {control_rects.begin(), control_rects.end()});
  }
  bool prepare_action(std::string_view action) override { return frame_->prepare_action(action); }
  [[nodiscard]] bool is_maximized() override { return frame_->is_maximized(); }

 private:
  // The frame goes before the host whose root bindings and timers it uses.
  std::unique_ptr<TkShellHost> host_;
  std::unique_ptr<core::WindowsWindowShell> frame_;
};

}  // namespace

std::unique_ptr<WindowShell> make_platform_window_shell(tk::Interp& root, WindowShellOptions options) {
  // Without a Windows host the frame refuses ("WindowsWindowShell is available only on
  // Windows") and the window keeps its native frame.
  return std::make_unique<PlatformWindowShell>(root, std::move(options));
}

}  // namespace flyvane_v2::launcher
