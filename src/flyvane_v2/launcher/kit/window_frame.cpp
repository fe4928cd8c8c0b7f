// The custom window frame seen from the window: activation with its native-frame fallback,
// the restore, the title bar and its handlers, the caption hit-test regions, the title-bar
// status line and the website opener. Without the frame every handler leaves the window as
// it is (the drag handlers still answer "break").
#include "flyvane_v2/launcher/kit/window_frame.hpp"

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/kit/flyvane_titlebar.hpp"
#include "flyvane_v2/launcher/kit/tk_variable.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {
namespace {

// The kind of a failure the activation falls back on; none for any other failure.
using core::shell_failure_kind;

std::string rect_text(const std::optional<ShellRect>& rect) { return rect ? core::rect_text(*rect) : "None"; }

using Colors = core::CockpitLauncherConstants;

}  // namespace

WindowFrame::WindowFrame(WindowFrameContext context) : context_(std::move(context)) {
  TkShellRoot shell_root(*context_.tk);
  // Taken from Tk's own scale, so a title bar has usable sizes even when no shell is ever
  // installed; a successful install replaces them.
  window_shell_metrics_ = ShellMetrics::from_scale(core::tk_logical_scale(&shell_root));
}

// Cancels the pending geometry log, whose callback holds this frame. The id is dropped even when
// Tk refuses the cancel, so a second call does nothing.
void WindowFrame::cancel_startup_geometry_job() {
  if (!shell_startup_geometry_job_) return;
  try {
    context_.tk->after_cancel(*shell_startup_geometry_job_);
  } catch (...) {
  }
  shell_startup_geometry_job_.reset();
}

void WindowFrame::_activate_custom_window_shell(bool requested) {
  if (requested) _install_custom_window_shell();
}

// The shell stays in a local until its install succeeds, so a fallback to the native frame leaves
// the members as they were. Failures with a known kind are logged and end here; other exceptions
// pass on to the caller.
void WindowFrame::_install_custom_window_shell() {
  std::unique_ptr<WindowShell> shell;
  try {
    WindowShellOptions options;
    // The callbacks hold this frame by pointer, so the frame has to outlive the shell that keeps
    // them.
    options.on_metrics_changed = [this](ShellMetrics metrics) { _on_shell_metrics_changed(metrics); };
    options.on_maximized_changed = [this](bool maximized) { _on_shell_maximized_changed(maximized); };
    options.diagnostic_log = [this](std::string_view line) { log(line); };
    options.tablet_aspect_ratio = TABLET_FRAME_ASPECT_RATIO;
    options.minimum_size = context_.minimum_size ? context_.minimum_size() : options.minimum_size;
    shell = context_.make_window_shell ? context_.make_window_shell(*context_.tk, std::move(options))
                                       : make_platform_window_shell(*context_.tk, std::move(options));
    // A factory that returns null and an install that returns false end alike: the local shell is
    // destroyed on return.
    if (!shell || !shell->install()) {
      log("Custom Windows shell unavailable; using the native window frame.");
      return;
    }
  } catch (const std::exception& error) {
    const auto kind = shell_failure_kind(error);
    if (!kind) throw;
    log("Custom Windows shell unavailable; using the native window frame (" + std::string(*kind) + ").");
    return;
  }
  // Read before the move below, which leaves the local pointer null.
  window_shell_metrics_ = shell->metrics();
  window_shell_ = std::move(shell);
  custom_window_shell_active_ = true;
  log("Custom Flyvane Windows shell enabled.");
  try {
    // A single run after 1.5 seconds. The callback clears the id first, so
    // cancel_startup_geometry_job never tries to cancel a job that has already run. If Tcl cannot
    // schedule it, only this diagnostic is lost and the shell stays active.
    shell_startup_geometry_job_ = context_.tk->after(1500, [this] {
      shell_startup_geometry_job_.reset();
      _log_shell_startup_geometry();
    });
  } catch (const tk::TclError&) {
  }
}

void WindowFrame::_log_shell_startup_geometry() {
  if (!window_shell_) return;
  window_shell_->refresh_window_binding("startup_geometry");
  std::string state;
  try {
    state = text::to_lower(text::strip(context_.tk->call({"wm", "state", "."})));
  } catch (const tk::TclError&) {
  }
  // Covers both a failed query and an empty answer. Otherwise the state is logged trimmed and in
  // lower case, so " Zoomed" becomes "zoomed".
  if (state.empty()) state = "unknown";
  log(std::string("Windows shell startup geometry | persisted_window_maximized=") +
             (context_.persisted_window_maximized && context_.persisted_window_maximized() ? "true" : "false") +
             " tk_root_state=" + state +
             " live_top_rect=" + rect_text(window_shell_->current_window_rect()));
}

// A second call returns at once. A failure of a known kind does not stop the shell from being
// dropped; any other exception leaves before the reset, with the shell and the active flag
// unchanged.
void WindowFrame::_restore_native_window_shell() {
  if (!window_shell_) return;
  try {
    window_shell_->uninstall();
  } catch (const std::exception& error) {
    if (!shell_failure_kind(error)) throw;
  }
  window_shell_.reset();
  custom_window_shell_active_ = false;
}

void WindowFrame::_on_shell_metrics_changed(const ShellMetrics& metrics) {
  // Stored first, because the hit-test regions are computed from this member: a layout pass that
  // reaches them has to find the new sizes, not the old ones.
  window_shell_metrics_ = metrics;
  if (titlebar_) titlebar_->update_metrics(metrics);
  if (context_.refresh_layout) context_.refresh_layout();
}

void WindowFrame::_on_shell_maximized_changed(bool maximized) {
  if (titlebar_) titlebar_->set_maximized(maximized);
}

void WindowFrame::_minimize_from_shell() {
  if (window_shell_) window_shell_->minimize();
}

void WindowFrame::_toggle_maximize_from_shell() {
  if (window_shell_) window_shell_->toggle_maximize();
}

void WindowFrame::_request_shell_close() {
  // The result is ignored, so it cannot hold back the close, and the close callback runs with or
  // without a shell.
  if (window_shell_) (void)window_shell_->prepare_action("close");
  if (context_.close) context_.close();
}

// The root coordinates are relative to the screen, so they keep their meaning while the window
// moves under the pointer. Answering "break" stops Tk from running further bindings for the event.
std::string WindowFrame::_begin_shell_drag(PointerEvent event) {
  if (window_shell_) window_shell_->begin_drag(event.x_root, event.y_root);
  return "break";
}

std::string WindowFrame::_move_shell_drag(PointerEvent event) {
  if (window_shell_) window_shell_->drag_motion(event.x_root, event.y_root);
  return "break";
}

std::string WindowFrame::_end_shell_drag(PointerEvent) {
  if (window_shell_) window_shell_->end_drag();
  return "break";
}

std::string WindowFrame::_double_click_shell_header(PointerEvent) {
  if (window_shell_) {
    // The first press of a double click may already have begun a drag through _begin_shell_drag;
    // it is cancelled before the window changes size.
    window_shell_->cancel_drag();
    window_shell_->toggle_maximize();
  }
  return "break";
}

void WindowFrame::_update_shell_hit_test_regions(const TabletViewportLayout& layout) {
  if (!window_shell_) return;
  // Turns position and size into edges: x 10, y 0, width 800 and header height 40 give 10, 0, 810,
  // 40. The caption cells use the same metrics as the title bar, so the clickable areas match the
  // drawn buttons.
  const HitTestRect header{layout.x, layout.y, layout.x + layout.width, layout.y + layout.header_height};
  window_shell_->set_caption_hit_test_regions(header, caption_control_rects(header, window_shell_metrics_));
}

std::optional<std::string> WindowFrame::_canonical_titlebar_aircraft() const {
  // The flight's canonical identity comes with session start gating; until a committed
  // identity exists the title bar names no aircraft.
  return std::nullopt;
}

void WindowFrame::_refresh_shell_status() {
  // Under the native frame the status variable is left untouched.
  if (!custom_window_shell_active_) return;
  const ShellStatus status = project_shell_status(context_.connection_status->get_text(),
                                                  context_.selected_sim->get_text(), _canonical_titlebar_aircraft());
  // The text gets a filled circle and two spaces in front, so "Ready" is shown as "●  Ready".
  context_.shell_status->set("\u25cf  " + status.text);
  if (titlebar_) titlebar_->set_connected(status.connected);
}

void WindowFrame::_show_shell_local_error(const std::string& message) {
  // Logged first, so the message is kept even if the box cannot be shown.
  log(message);
  try {
    context_.tk->call({"tk_messageBox", "-parent", ".", "-icon", "error", "-type", "ok", "-title", "Flyvane Website",
                 "-message", message});
  } catch (const tk::TclError&) {
  }
}

// Handlers and options are filled in before the bar is made, because it takes the options over by
// move. The handlers hold this frame, which therefore has to outlive the bar.
void WindowFrame::_build_custom_titlebar(const std::string& parent) {
  TitleBarOptions options;
  options.parent = parent;
  options.metrics = window_shell_metrics_;
  options.logo_image = context_.logo_icon_image ? context_.logo_icon_image() : std::nullopt;
  // The bar gets the variable's name, not its text; _refresh_shell_status writes later changes
  // into that variable.
  options.status_var = context_.shell_status->name();
  options.background = std::string(Colors::COLOR_CARD_DEEP);
  options.foreground = std::string(Colors::COLOR_TEXT_BRIGHT);
  options.accent = std::string(Colors::COLOR_ACCENT);
  options.on_website = [this] { (void)_open_website_from_shell(); };
  options.on_minimize = [this] { _minimize_from_shell(); };
  options.on_maximize = [this] { _toggle_maximize_from_shell(); };
  options.on_close = [this] { _request_shell_close(); };
  options.on_drag_press = [this](PointerEvent e) { return _begin_shell_drag(e); };
  options.on_drag_motion = [this](PointerEvent e) { return _move_shell_drag(e); };
  options.on_drag_release = [this](PointerEvent e) { return _end_shell_drag(e); };
  options.on_drag_double_click = [this](PointerEvent e) { return _double_click_shell_header(e); };
  // The font function keeps the plain kit pointer, so the kit has to live as long as the bar may
  // ask for fonts. Without a kit the option stays as it was.
  if (WindowKit* kit = context_.kit ? context_.kit() : nullptr) {
    options.font = [kit](int size, std::string_view weight, std::string_view family) {
      return kit->font(size, weight, family);
    };
  }
  titlebar_ = context_.make_titlebar ? context_.make_titlebar(*context_.tk, std::move(options))
                                     : make_flyvane_titlebar(*context_.tk, std::move(options));
  titlebar_->build();
  // A change of the maximized state before the bar existed had no bar to reach, so the current
  // state is fetched once here, after build has created the buttons.
  if (window_shell_) titlebar_->set_maximized(window_shell_->is_maximized());
  _refresh_shell_status();
}

// Returns true once the worker is started, not when the browser has opened; that outcome arrives
// later on the Tk thread. False means the address was refused and no worker was started.
bool WindowFrame::_open_website_from_shell() {
  if (window_shell_) (void)window_shell_->prepare_action("site");
  const std::string candidate =
      site_url(context_.server->get_text(), context_.default_server_url, Colors::DASHBOARD_PATH);
  // The address comes from an editable setting, so only the value returned by this check is passed
  // on to the opener, never the candidate itself.
  const std::optional<std::string> address = validate_trusted_website_url(candidate, context_.default_server_url);
  if (!address) {
    _show_shell_local_error(
        "Website link is unavailable because the configured Flyvane origin is not a trusted HTTPS origin.");
    return false;
  }
  auto open = context_.open_url ? context_.open_url
                                : std::function<platform::UrlOpenOutcome(const std::string&)>(
                                      [](const std::string& url) { return platform::open_url_in_browser(url); });
  // Ended workers are cleared away on the next request; those still running keep their entry,
  // since erasing it would destroy the thread object in use.
  std::erase_if(website_open_threads_, [](const std::unique_ptr<NamedThread>& t) { return !t->alive(); });
  // The worker holds its own copies; only the completion on the Tk thread touches the window.
  website_open_threads_.push_back(std::make_unique<NamedThread>(
      "flyvane-website-open",
      [this, open = std::move(open), url = *address,
       hand_over = context_.ui_thread_hand_over ? context_.ui_thread_hand_over()
                                                : std::function<bool(std::function<void()>)>()] {
        bool opened = false;
        std::string error;
        try {
          const platform::UrlOpenOutcome outcome = open(url);
          opened = outcome.accepted;
          if (!opened) {
            error = outcome.error_kind.empty() ? "The default browser did not accept the Website link."
                                               : "Could not open the Website link: " + outcome.error_kind + ".";
          }
        } catch (...) {
          // Any exception becomes text here, so it reaches the pilot by the same path as a refused
          // link.
          error = "Could not open the Website link: " + current_exception_type_name() + ".";
        }
        // Without a hand-over the outcome is dropped, because both the log and the message box
        // belong to the Tk thread.
        if (!hand_over) return;
        (void)hand_over([this, opened, error, url] {
          if (opened) {
            log("Opened Website link in system browser: " + url);
          } else {
            _show_shell_local_error(error);
          }
        });
      },
      true));
  return true;
}

}  // namespace flyvane_v2::launcher
