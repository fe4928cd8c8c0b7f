// A simulated Windows host for the custom window frame's tests: it stands behind
// platform::win32::host() (install it with platform::win32::ScopedHost) and answers the
// user32 and dwmapi calls from its own tables, the way Windows would for the cases the
// frame meets.
//
// Window table. Each window has a handle, a class name, a parent, styles, a visibility,
// zoom (maximized) and iconic (minimized) state, a window rectangle in screen pixels, the
// restored ("normal") rectangle that GetWindowPlacement reports, a client offset for
// ScreenToClient, a DPI (0: its monitor's) and one window-procedure slot (GWLP_WNDPROC). A
// window's root ancestor is found by walking its parents to the top, unless a test fixes
// the answer of GetAncestor(GA_ROOT) with `root_ancestor`.
//
// Tk pairing. `adopt_tk_window` enters a window whose handle is the Tk root's window id
// ("winfo id ."), so the id a real Tk root reports is a handle the host knows.
//
// Window procedures. Every window starts with a native procedure of the host's own
// (answering `native_answer` per message, HTCLIENT for WM_NCHITTEST, else 0). A procedure
// object given to window_procedure_address gets a callback id and an address; the host
// keeps only a weak reference, so a window that calls a procedure its owner dropped is
// counted in `dead_procedure_calls` and answered 0 (on Windows: a crash). CallWindowProcW
// calls the procedure at any address the host gave out, native or not.
//
// Message dispatch is synchronous through the window's current procedure: send_message
// for tests, and the calls that Windows answers with messages:
//   SetWindowPos  a size change or SWP_FRAMECHANGED: WM_GETMINMAXINFO (size changes only),
//                 WM_NCCALCSIZE (wParam 1), then the rectangle is applied, then WM_SIZE
//                 (SIZE_MAXIMIZED while zoomed, else SIZE_RESTORED) when the size changed;
//   ShowWindow    SW_MAXIMIZE: WM_GETMINMAXINFO (its ptMaxPosition and ptMaxSize, relative
//                 to the monitor's corner, place the window), WM_NCCALCSIZE, WM_SIZE
//                 SIZE_MAXIMIZED; SW_RESTORE: back to the normal rectangle, WM_NCCALCSIZE,
//                 WM_SIZE SIZE_RESTORED; SW_MINIMIZE: iconic, WM_SIZE SIZE_MINIMIZED.
//                 It answers whether the window was visible before, as Windows does.
// PostMessageW queues a message until pump_messages() dispatches it.
// The pointer-carrying messages pass the structure's address in lParam, as Windows does
// (MINMAXINFO for WM_GETMINMAXINFO, the proposed RECT for WM_NCCALCSIZE and WM_DPICHANGED).
//
// Monitors have a rectangle, a work area and a DPI; MonitorFromPoint and MonitorFromWindow
// pick the containing (most overlapping) monitor, else the nearest.
//
// Switches and failures: `set_export(name, false)` removes a user32 function
// (GetWindowLongPtrW, SetWindowLongPtrW, GetDpiForWindow, SetProcessDpiAwarenessContext),
// `set_dwmapi(false)` removes dwmapi; `fail(call, code, times)` makes the next calls of
// that name fail with their failure value and the last-error code; `raise(call, times)`
// makes them throw an operating-system error instead (a call the binding itself rejects).
// A handle the table does not hold fails with ERROR_INVALID_WINDOW_HANDLE.
//
// Call log: one line per call, "Name(args) -> result" with handles in hex, in order (unless
// switched off with set_call_log).
// Everything runs on the thread that uses it (the Tk thread); nothing is locked.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/platform/win32.hpp"

namespace flyvane_v2::test {

class Win32Sim final : public platform::win32::Api {
 public:
  using HWND = platform::win32::HWND;
  using HMONITOR = platform::win32::HMONITOR;
  using LONG_PTR = platform::win32::LONG_PTR;
  using LRESULT = platform::win32::LRESULT;
  using WPARAM = platform::win32::WPARAM;
  using LPARAM = platform::win32::LPARAM;
  using BOOL = platform::win32::BOOL;
  using UINT = platform::win32::UINT;
  using DWORD = platform::win32::DWORD;
  using HRESULT = platform::win32::HRESULT;
  using RECT = platform::win32::RECT;
  using POINT = platform::win32::POINT;

  static constexpr UINT WM_DESTROY = 0x0002;
  static constexpr UINT WM_NCDESTROY = 0x0082;
  static constexpr UINT SIZE_MINIMIZED = 1;
  static constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

  struct WindowSpec {
    std::string class_name;
    HWND parent = 0;
    LONG_PTR style = 0;
    LONG_PTR exstyle = 0;
    RECT rect{};
    bool visible = true;
    UINT dpi = 0;  // 0: the DPI of the window's monitor
  };
  struct Window {
    HWND hwnd = 0;
    std::string class_name;
    HWND parent = 0;
    std::optional<HWND> root_ancestor;  // fixes GetAncestor(GA_ROOT); else the parent walk
    LONG_PTR style = 0, exstyle = 0;
    LONG_PTR wndproc = 0;  // the GWLP_WNDPROC slot
    bool visible = true, zoomed = false, iconic = false;
    RECT rect{}, normal_rect{};
    POINT client_offset{};
    UINT dpi = 0;
  };
  struct Monitor {
    HMONITOR handle = 0;
    RECT rect{}, work{};
    UINT dpi = 96;
  };
  struct Message {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
  };
  struct DwmAttribute {
    HWND hwnd = 0;
    DWORD attribute = 0;
    std::optional<std::uint32_t> value;  // a 4-byte value as passed by reference
    DWORD size = 0;
  };

  Win32Sim();
  ~Win32Sim() override;
  Win32Sim(const Win32Sim&) = delete;
  Win32Sim& operator=(const Win32Sim&) = delete;

  // ---- Table set-up ----
  HWND add_window(WindowSpec spec);  // a fresh handle
  HWND adopt_tk_window(std::int64_t tk_window_id, WindowSpec spec);
  // Sends WM_DESTROY and WM_NCDESTROY through the window's procedure, then drops it.
  void destroy_window(HWND hwnd);
  [[nodiscard]] Window& window(HWND hwnd);  // must exist
  [[nodiscard]] bool has_window(HWND hwnd) const { return windows_.contains(hwnd); }
  HMONITOR add_monitor(RECT rect, RECT work, UINT dpi = 96);
  void set_foreground(HWND hwnd) { foreground_ = hwnd; }

  // ---- Window procedures ----
  // The callback id of the procedure in the window's slot; none for a native procedure.
  [[nodiscard]] std::optional<int> procedure_id(HWND hwnd) const;
  [[nodiscard]] LONG_PTR native_procedure(HWND hwnd) const;  // the address the window began with
  void set_native_answer(UINT message, LRESULT answer) { native_answers_[message] = answer; }
  [[nodiscard]] int dead_procedure_calls() const { return dead_procedure_calls_; }
  // The messages the native procedures received, in order.
  [[nodiscard]] const std::vector<Message>& native_messages() const { return native_messages_; }

  // ---- Dispatch ----
  LRESULT send_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // Dispatches the queued messages, including any posted meanwhile; answers how many.
  int pump_messages();
  [[nodiscard]] const std::deque<Message>& posted() const { return posted_; }

  // ---- Switches and failures ----
  void set_export(std::string_view function, bool exported);
  void set_dwmapi(bool present) { dwmapi_ = present; }
  void fail(std::string_view call, DWORD error_code, int times = 1);
  void raise(std::string_view call, int times = 1);

  // ---- What the frame did ----
  [[nodiscard]] const std::vector<std::string>& call_log() const { return log_; }
  [[nodiscard]] int call_count(std::string_view name) const;
  void clear_call_log() { log_.clear(); }
  // Off: no line is written (and the hot calls build none), for counting the frame's own
  // instructions in the benchmark probe.
  void set_call_log(bool on) { call_log_on_ = on; }
  [[nodiscard]] const std::vector<platform::win32::FLASHWINFO>& flashes() const { return flashes_; }
  [[nodiscard]] const std::vector<DwmAttribute>& dwm_attributes() const { return dwm_attributes_; }
  [[nodiscard]] std::optional<LONG_PTR> dpi_awareness_context() const { return dpi_awareness_; }
  [[nodiscard]] bool capture_released() const { return capture_released_; }

  // ---- platform::win32::Api ----
  [[nodiscard]] DWORD last_error() const override { return last_error_; }
  [[nodiscard]] bool exports(std::string_view function) const override;
  [[nodiscard]] bool has_dwmapi() const override { return dwmapi_; }
  [[nodiscard]] LONG_PTR window_procedure_address(
      const std::shared_ptr<const platform::win32::WindowProcedure>& procedure) override;
  LRESULT CallWindowProcW(LONG_PTR previous, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
  HWND GetParent(HWND hwnd) override;
  HWND GetAncestor(HWND hwnd, UINT flags) override;
  int GetClassNameW(HWND hwnd, std::string& buffer, int max_count) override;
  BOOL GetWindowRect(HWND hwnd, RECT* rect) override;
  BOOL IsWindow(HWND hwnd) override;
  BOOL IsWindowVisible(HWND hwnd) override;
  HWND GetForegroundWindow() override;
  BOOL IsIconic(HWND hwnd) override;
  BOOL FlashWindowEx(const platform::win32::FLASHWINFO* info) override;
  BOOL GetWindowPlacement(HWND hwnd, platform::win32::WINDOWPLACEMENT* placement) override;
  BOOL IsZoomed(HWND hwnd) override;
  BOOL ScreenToClient(HWND hwnd, POINT* point) override;
  BOOL ShowWindow(HWND hwnd, int command) override;
  BOOL ReleaseCapture() override;
  BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
  BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) override;
  HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) override;
  HMONITOR MonitorFromPoint(POINT point, DWORD flags) override;
  BOOL GetMonitorInfoW(HMONITOR monitor, platform::win32::MONITORINFO* info) override;
  LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) override;
  LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) override;
  LONG_PTR GetWindowLongW(HWND hwnd, int index) override;
  LONG_PTR SetWindowLongW(HWND hwnd, int index, LONG_PTR value) override;
  HRESULT DwmSetWindowAttribute(HWND hwnd, DWORD attribute, const void* value, DWORD size) override;
  UINT GetDpiForWindow(HWND hwnd) override;
  BOOL SetProcessDpiAwarenessContext(LONG_PTR context) override;

 private:
  struct Procedure {
    int id = 0;
    std::weak_ptr<const platform::win32::WindowProcedure> target;
    std::shared_ptr<const platform::win32::WindowProcedure> owned;  // the native ones only
  };

  // Whether the call goes on: false after an injected failure (last error set, logged).
  bool enter(std::string_view call, const std::string& args);
  bool enter_window(std::string_view call, HWND hwnd, const std::string& args);
  void note(std::string_view call, const std::string& args, const std::string& result);
  LRESULT dispatch(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT call_procedure(LONG_PTR address, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LONG_PTR register_procedure(const std::shared_ptr<const platform::win32::WindowProcedure>& procedure, bool owned);
  Window* find(HWND hwnd);
  LONG_PTR window_long(std::string_view call, HWND hwnd, int index);
  LONG_PTR set_window_long(std::string_view call, HWND hwnd, int index, LONG_PTR value);
  void apply_rect(HWND hwnd, RECT rect, bool frame_changed, bool size_changed);
  [[nodiscard]] const Monitor* monitor_for_rect(const RECT& rect) const;
  [[nodiscard]] const Monitor* monitor_for_point(POINT point) const;

  std::map<HWND, Window> windows_;
  std::vector<Monitor> monitors_;
  std::map<LONG_PTR, Procedure> procedures_;
  std::map<LONG_PTR, LONG_PTR> native_procedure_of_;  // hwnd -> its native procedure's address
  std::map<UINT, LRESULT> native_answers_;
  std::vector<Message> native_messages_;
  std::deque<Message> posted_;
  std::map<std::string, bool, std::less<>> exports_;
  std::map<std::string, std::pair<DWORD, int>, std::less<>> failures_;
  std::map<std::string, int, std::less<>> raises_;
  std::vector<std::string> log_;
  std::vector<platform::win32::FLASHWINFO> flashes_;
  std::vector<DwmAttribute> dwm_attributes_;
  std::optional<LONG_PTR> dpi_awareness_;
  HWND next_hwnd_ = 0x10000;
  HMONITOR next_monitor_ = 0x6500;
  int next_procedure_id_ = 1;
  HWND foreground_ = 0;
  DWORD last_error_ = 0;
  int dead_procedure_calls_ = 0;
  bool dwmapi_ = true;
  bool capture_released_ = false;
  bool call_log_on_ = true;
};

}  // namespace flyvane_v2::test
