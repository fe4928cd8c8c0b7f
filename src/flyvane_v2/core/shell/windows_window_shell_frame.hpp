// WindowsWindowShell: retain Windows resize/snap behavior while owning the visible frame and
// drag. It binds to Tk's real top-level window and Tk's child inside it, replaces their
// window procedure and style, answers the non-client messages, follows the pointer for the
// header drag and the aspect-locked edge resize, rebinds when Tk replaces or restyles its
// windows, and restores the native frame before the window closes.
//
// It needs a Windows host (platform/win32.hpp): without one, construction refuses, and the
// main window keeps the native frame. Everything runs on the Tk thread, which is also the
// thread on which Windows calls the window procedure (re-entrantly, from inside
// SetWindowPos and ShowWindow); nothing is locked.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "flyvane_v2/core/shell/shell_geometry.hpp"
#include "flyvane_v2/core/shell/windows_window_shell.hpp"
#include "flyvane_v2/platform/win32.hpp"

namespace flyvane_v2::core {

// A Tk pointer or structure event as the frame's root bindings receive it: the widget path
// ("." is the root) and the pointer's screen position.
struct ShellTkEvent {
  std::string widget;
  int x_root = 0, y_root = 0;
};
// A binding handler; "break" ends Tk's processing of the event, anything else lets it go on.
using ShellTkEventHandler = std::function<std::string(const ShellTkEvent&)>;

struct ShellRootGeometry {
  int root_x = 0, root_y = 0, width = 0, height = 0;  // winfo rootx, rooty, width, height
};

// What the frame asks of the Tk root beyond its scaling and window id. An error the
// interpreter reports reaches the caller unchanged.
class ShellTkHost : public ShellTkRoot {
 public:
  virtual void update_idletasks() = 0;
  virtual void after(int ms, std::function<void()> fn) = 0;
  virtual void after_idle(std::function<void()> fn) = 0;
  // Adds `handler` beside the root's existing bindings of `sequence` (Tk's "+" mode).
  virtual void bind_added(std::string_view sequence, ShellTkEventHandler handler) = 0;
  virtual void set_cursor(std::string_view cursor) = 0;
  [[nodiscard]] virtual ShellRootGeometry root_geometry() = 0;
};

// The Python-style kind of a failure the frame reasons about ("OSError", "ValueError",
// "TypeError", "RuntimeError"); none for any other failure.
[[nodiscard]] std::optional<std::string_view> shell_failure_kind(const std::exception& error) noexcept;

struct WindowsWindowShellOptions {
  std::function<void(const ShellMetrics&)> on_metrics_changed;
  std::function<void(bool)> on_maximized_changed;
  std::function<void(std::string_view)> diagnostic_log;
  double tablet_aspect_ratio = TABLET_FRAME_ASPECT_RATIO;
  std::pair<double, double> minimum_size{900, 600};  // truncated toward zero, at least 1
};

// A small map keyed by window handle that keeps the order of insertion, as the frame's log
// lines and its native restore need it (a key removed and added again goes to the end).
template <class V>
class HandleMap {
 public:
  using Entry = std::pair<std::int64_t, V>;
  [[nodiscard]] const V* find(std::int64_t key) const {
    for (const Entry& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  [[nodiscard]] V* find(std::int64_t key) {
    for (Entry& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  [[nodiscard]] bool contains(std::int64_t key) const { return find(key) != nullptr; }
  void set(std::int64_t key, V value) {
    if (V* v = find(key)) {
      *v = std::move(value);
    } else {
      entries_.emplace_back(key, std::move(value));
    }
  }
  std::optional<V> take(std::int64_t key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first != key) continue;
      V value = std::move(it->second);
      entries_.erase(it);
      return value;
    }
    return std::nullopt;
  }
  [[nodiscard]] std::vector<std::int64_t> keys() const {
    std::vector<std::int64_t> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(e.first);
    return out;
  }
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

// "{262: 41, 264: 7}", as the frame's end and uninstall lines print a counter map.
[[nodiscard]] std::string handle_count_map_text(const HandleMap<std::int64_t>& counts);

class WindowsWindowShell {
 public:
  using HWND = platform::win32::HWND;
  using LONG_PTR = platform::win32::LONG_PTR;
  using LRESULT = platform::win32::LRESULT;
  using WPARAM = platform::win32::WPARAM;
  using LPARAM = platform::win32::LPARAM;
  using UINT = platform::win32::UINT;

  // Refuses with "WindowsWindowShell is available only on Windows" without a Windows host;
  // a non-finite minimum size is a std::invalid_argument. Makes no Windows call.
  WindowsWindowShell(ShellTkHost& root, WindowsWindowShellOptions options = {});
  // Restores the native frame when still installed.
  ~WindowsWindowShell();
  WindowsWindowShell(const WindowsWindowShell&) = delete;
  WindowsWindowShell& operator=(const WindowsWindowShell&) = delete;

  // ---- Install and uninstall ----
  // True when the custom frame is in force; false after it rolled everything back.
  bool install();
  // Restore styles and every subclass before the Tk root is destroyed.
  void uninstall();

  // ---- Binding ----
  // Rebind the custom frame to Tk's current visible root HWND; true when the custom frame
  // is in force on a valid window.
  bool refresh_window_binding(std::string_view reason = "manual",
                              const std::optional<WindowTopology>& topology = std::nullopt);

  // ---- Geometry ----
  // Store Tk client-coordinate regions without calling Tk from WndProc.
  void set_caption_hit_test_regions(std::optional<HitTestRect> header_rect,
                                    const std::vector<HitTestRect>& control_rects = {});
  // Return the live visible wrapper bounds after a bounded binding refresh.
  [[nodiscard]] std::optional<WindowRect> current_window_rect();

  // ---- Actions ----
  [[nodiscard]] bool is_maximized(bool refresh = true);
  bool prepare_action(std::string_view action);
  bool toggle_maximize();
  bool minimize();

  // ---- Drag ----
  // Arm a header drag; a press alone intentionally changes nothing.
  bool begin_drag(int screen_x, int screen_y);
  bool drag_motion(int screen_x, int screen_y);
  bool end_drag();
  void cancel_drag();

  // ---- Resize ----
  bool begin_resize(std::string_view edge, int screen_x, int screen_y);
  bool resize_motion(int screen_x, int screen_y);
  bool end_resize();

  [[nodiscard]] std::int64_t hwnd() const noexcept { return hwnd_; }
  [[nodiscard]] const ShellMetrics& metrics() const noexcept { return metrics_; }
  [[nodiscard]] const std::optional<WindowTopology>& topology() const noexcept { return topology_; }

  // The Tk cursor name for an edge ("" is the root's default).
  [[nodiscard]] static std::string_view resize_cursor(std::optional<std::string_view> edge) noexcept;
  [[nodiscard]] static int signed_word(std::int64_t value) noexcept;
  [[nodiscard]] static std::int64_t screen_lparam(int x, int y) noexcept;
  [[nodiscard]] static std::string style_flags(std::int64_t style);

 private:
  friend class WindowsWindowShellTestAccess;

  // The shell's window procedure object for one window: what Windows holds the address of.
  struct WndProcCallback {
    std::shared_ptr<const platform::win32::WindowProcedure> procedure;
    LONG_PTR address = 0;
  };
  using CallbackRef = std::shared_ptr<WndProcCallback>;

  // The one native entry: finds the shell subclassing `hwnd` and runs its procedure.
  static LRESULT native_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  // ---- State, logging, topology ----
  void log(std::string_view message);
  void log_once(const std::string& key, std::string_view message);
  [[nodiscard]] std::string class_name(HWND hwnd);
  [[nodiscard]] WindowTopology resolve_topology(HWND tk_hwnd);
  [[nodiscard]] bool is_window(HWND hwnd);
  [[nodiscard]] bool is_visible(HWND hwnd);
  [[nodiscard]] std::optional<WindowRect> window_rect_for(HWND hwnd);
  [[nodiscard]] WindowTopology current_topology();
  // The current topology, none for a failure the frame handles.
  [[nodiscard]] std::optional<WindowTopology> try_current_topology();
  void record_topology(std::string_view point, const WindowTopology& topology);

  // ---- Style, border colour, binding ----
  void detach_subclass(HWND hwnd);
  bool set_dwm_border_color_for_hwnd(HWND hwnd, std::int64_t color);
  bool apply_frame_style(HWND hwnd, std::int64_t source_style);
  bool frame_change(HWND hwnd);
  void restore_bound_top(HWND hwnd);
  bool bind_topology(const WindowTopology& topology, bool replacement);
  bool refresh_steps(std::string_view reason, const std::optional<WindowTopology>& topology);

  // ---- Subclassing and lifetime observers ----
  void subclass(HWND hwnd);
  [[nodiscard]] static LONG_PTR callback_pointer(const WndProcCallback* callback) noexcept;
  bool record_wndproc_integrity(std::string_view point);
  void probe_lifetime(const std::string& point);
  void schedule_event_refresh(const std::string& point);
  void install_lifetime_observers();

  // ---- Install ----
  void restore_native_style();

  // ---- Window procedure ----
  LRESULT window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT dispatch_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT call_previous(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void handle_dpi_changed(HWND hwnd, WPARAM wparam, LPARAM lparam);
  // Hands `fn` to the Tk root to run once after 0 ms; dropped when Tk refuses.
  void schedule(std::function<void()> fn);
  bool show_window_action(std::string_view reason, int command_if_restored, bool toggle, std::string_view key,
                          std::string_view label);

  // ---- Hit test and rectangles ----
  [[nodiscard]] int hit_test(LPARAM lparam);
  [[nodiscard]] std::optional<WindowRect> window_rect();
  [[nodiscard]] WindowRect normal_rect(const WindowRect& fallback);
  [[nodiscard]] std::optional<std::pair<WindowRect, WindowRect>> monitor_rects();
  bool handle_getminmaxinfo(LPARAM lparam);

  // ---- Drag and resize helpers ----
  bool move_window(int left, int top);
  bool post_native_move(ScreenPoint pointer);
  void install_manual_resize_bindings();
  [[nodiscard]] std::optional<std::string_view> manual_resize_edge_for_event(const ShellTkEvent& event);
  void set_resize_cursor(std::optional<std::string_view> edge);

  // A callback for Tk that does nothing once the shell is gone.
  [[nodiscard]] std::function<void()> guarded(std::function<void()> fn) const;

  platform::win32::Api* api_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  // Fields in the order the frame's state is defined.
  ShellTkHost* root_;
  std::function<void(const ShellMetrics&)> on_metrics_changed_;
  std::function<void(bool)> on_maximized_changed_;
  std::function<void(std::string_view)> diagnostic_log_;
  double tablet_aspect_ratio_ = TABLET_FRAME_ASPECT_RATIO;
  std::pair<int, int> minimum_size_{900, 600};
  HWND hwnd_ = 0;
  std::optional<WindowTopology> topology_;
  HandleMap<std::int64_t> original_styles_;
  HandleMap<LONG_PTR> original_wndprocs_;
  HandleMap<CallbackRef> wndproc_callbacks_;
  std::optional<HitTestRect> header_rect_;
  std::vector<HitTestRect> control_rects_;
  bool dwm_border_suppressed_ = false;
  std::optional<std::int32_t> dwm_border_hresult_;
  bool custom_styles_applied_ = false;
  bool frame_changed_applied_ = false;
  bool custom_mode_ = false;
  std::int64_t nccalc_count_ = 0;
  HandleMap<std::int64_t> nccalc_counts_;
  HandleMap<std::int64_t> nchittest_counts_;
  std::unordered_set<std::string> diagnostic_once_keys_;
  std::optional<ScreenPoint> drag_start_pointer_;
  std::optional<WindowRect> drag_start_rect_;
  std::optional<WindowRect> drag_original_rect_;
  std::optional<WindowRect> drag_normal_rect_;
  std::optional<WindowRect> drag_work_area_;
  bool drag_started_maximized_ = false;
  bool drag_moving_ = false;
  bool native_move_posted_ = false;
  std::optional<std::string> resize_edge_;
  std::optional<ScreenPoint> resize_start_pointer_;
  std::optional<WindowRect> resize_start_rect_;
  std::optional<WindowRect> resize_original_rect_;
  std::optional<WindowRect> resize_work_area_;
  bool resize_moving_ = false;
  bool resize_movement_logged_ = false;
  bool resize_bindings_installed_ = false;
  bool refresh_in_progress_ = false;
  bool event_refresh_pending_ = false;
  bool lifetime_observers_installed_ = false;
  ShellMetrics metrics_;

  // Callback objects detached while another procedure sat over the shell's: that procedure
  // may still forward to them, so they stay callable until the shell goes.
  std::vector<CallbackRef> retired_callbacks_;
  // Handles this shell entered into the native entry's table.
  std::vector<HWND> registered_handles_;
};

}  // namespace flyvane_v2::core
