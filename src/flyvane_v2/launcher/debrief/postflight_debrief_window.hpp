// The post-flight summary window: a top-level window beside the main window that shows one
// finished flight's summary (route, aircraft, flight time, three metric tiles, three status
// pills, the report status) and links to its report page. Opening it shows a loading view at
// once and starts one daemon worker that asks the backend for the flight's public detail;
// its single result comes back through the Tk thread and is shown only while the window it
// was started for is still the open one (the fetch token). Also the card and section
// builders that draw debrief content into a container. Tk thread only, the worker excepted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/debrief/postflight_debrief_loader.hpp"

namespace flyvane_v2::tk {
class Interp;
}  // namespace flyvane_v2::tk

namespace flyvane_v2::launcher {

class WindowKit;

// The badge colours of a tone ("success", "danger", "warning", anything else neutral),
// compared trimmed and lower-cased: background, foreground.
[[nodiscard]] std::pair<std::string, std::string> debrief_badge_palette(std::optional<std::string_view> tone);

// What the summary window needs of the main window.
struct PostflightDebriefContext {
  // The Tk root and its widget sets are there to build on.
  std::function<bool()> tk_available{};
  // The Settings page's current values.
  std::function<core::LauncherSettings()> collect_settings{};
  std::function<bool(std::string_view url, std::string_view label)> open_external_url{};
  std::function<void(std::string_view message)> append_log{};
  // A hand-over to the Tk thread that any thread may call and keep after the window is
  // gone; it answers false (and runs nothing) once the root is gone.
  std::function<bool(std::function<void()>)> ui_hand_over{};
};

struct PostflightDebriefWiring {
  tk::Interp* tk = nullptr;
  WindowKit* kit = nullptr;
  PostflightDebriefContext host;
  std::string root = ".";
  PostflightDebriefRequestContext request;  // version, trust store, HTTP exchange
  // The worker's pauses between attempts; empty: a real sleep.
  std::function<void(double seconds)> sleep;
};

// The window's widgets (Tk paths) and what the renderer keeps between renders.
struct PostflightDebriefWindowState {
  std::string window, title_label, route_label, aircraft_label, duration_label, summary_message, status_badge,
      open_report_button, metrics_frame, pills_frame, report_status_label;
  std::optional<std::string> report_url;  // as given, then the address the renderer uses
  std::string session_id;
  std::int64_t fetch_token = 0;  // 0 until the opening stamps it
};

class PostflightDebriefWindow {
 public:
  static constexpr const char* WORKER_NAME_PREFIX = "postflight-debrief-";

  explicit PostflightDebriefWindow(PostflightDebriefWiring wiring);
  // Closes the window and removes its commands; running workers are daemons and their late
  // results find nothing to deliver to.
  ~PostflightDebriefWindow();
  PostflightDebriefWindow(const PostflightDebriefWindow&) = delete;
  PostflightDebriefWindow& operator=(const PostflightDebriefWindow&) = delete;

  // ---- the window frame
  // The badge colours, padding and font on `label_widget`; an absent text shows as empty.
  void _apply_debrief_badge_style(const std::string& label_widget, const std::optional<std::string>& text,
                                  const std::optional<std::string>& tone);
  // `state`, or the open window's state when none is given; a failing existence question
  // counts as a dead window.
  [[nodiscard]] bool _debrief_window_alive(const PostflightDebriefWindowState* state = nullptr) const;
  void _close_postflight_debrief_window();
  // Destroys every child of `frame`; one failing destruction does not stop the others.
  void _clear_frame_children(const std::string& frame);
  // Closes an open summary window first; a Tk error while building reaches the caller.
  PostflightDebriefWindowState& _build_postflight_debrief_window(const std::string& session_id,
                                                                 const std::optional<std::string>& report_url);
  // A card at the bottom of `parent`; answers the body frame to draw into.
  std::string _debrief_make_card(const std::string& parent, const std::string& title,
                                 const Json& badge_text = Json(), const Json& badge_tone = Json());

  // ---- the sections drawn into a card body
  void _debrief_render_metric_grid(const std::string& parent, const Json& items, std::int64_t columns = 3);
  void _debrief_render_lines(const std::string& parent, const Json& items, const std::string& empty_text = "Unavailable");
  void _debrief_render_event_rows(const std::string& parent, const Json& items, bool positive);

  // ---- rendering, opening, the background load and its delivery
  // Fills the window from one view model; a closed window makes it a no-op.
  void _render_postflight_debrief_window(PostflightDebriefWindowState& state, const Json& view_model);
  void _maybe_open_postflight_debrief_window(const Json& session_id, bool completed);
  // Tk thread: drops a result for a window that is gone or replaced, else renders it. A
  // document the view model refuses is shown as the unavailable form with its own message.
  void _deliver_postflight_debrief_payload(const PostflightDebriefDelivery& delivery);

  // ---- state, for the main window and its tests
  [[nodiscard]] const std::optional<PostflightDebriefWindowState>& window_state() const { return state_; }
  [[nodiscard]] std::int64_t fetch_token() const { return fetch_token_; }
  // Workers whose bodies are still running.
  [[nodiscard]] std::size_t workers_running() const;

 private:
  void start_worker(PostflightDebriefLoad load);
  std::string font(int size, std::string_view weight = {}, std::string_view family = "Bahnschrift");
  std::string child(const std::string& parent, std::string_view stem);
  std::string label(const std::string& parent, const std::string& text, const std::string& background,
                    const std::string& foreground, const std::string& font_description);

  PostflightDebriefWiring wiring_;
  std::optional<PostflightDebriefWindowState> state_;
  std::int64_t fetch_token_ = 0;  // raised at every opening, never lowered
  std::uint64_t next_name_ = 0;
  std::string close_command_, open_report_command_;
  std::vector<std::unique_ptr<NamedThread>> workers_;
  // Results reach this object only while it lives: posted callbacks hold a weak reference.
  std::shared_ptr<PostflightDebriefWindow*> self_ = std::make_shared<PostflightDebriefWindow*>(this);
};

}  // namespace flyvane_v2::launcher
