// The Windows user interface calls the custom window frame makes (user32, optional dwmapi),
// as one interface behind a process-wide host pointer. Widths follow the Windows
// declarations: handles and LONG_PTR values pointer-sized (int64 here), BOOL and int 32-bit
// signed, UINT and DWORD 32-bit unsigned, WPARAM pointer-sized unsigned, LPARAM and LRESULT
// pointer-sized signed. Every call sets the host's last-error value, read right after the
// call on the same (Tk) thread.
//
// No implementation exists on this platform: the host pointer is null, and the frame's
// Windows services answer their neutral values. Tests install a simulated host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace flyvane_v2::platform::win32 {

using HWND = std::int64_t;      // 0: no window
using HMONITOR = std::int64_t;  // 0: no monitor
using LONG_PTR = std::int64_t;
using LRESULT = std::int64_t;
using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;
using BOOL = std::int32_t;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using HRESULT = std::int32_t;

// Windows-only constants (the values of the Windows SDK).
inline constexpr UINT SIZE_RESTORED = 0;
inline constexpr UINT SIZE_MAXIMIZED = 2;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD FLASHW_STOP = 0;
inline constexpr DWORD FLASHW_TRAY = 2;
// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, -4 at the pointer's width.
inline constexpr LONG_PTR DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 = -4;
// Last-error codes the frame and its tests meet.
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// The Windows structures, with their field names, types and order, in the natural layout.
struct POINT {
  std::int32_t x = 0, y = 0;
};
struct RECT {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct MINMAXINFO {
  POINT ptReserved, ptMaxSize, ptMaxPosition, ptMinTrackSize, ptMaxTrackSize;
};
struct MONITORINFO {
  DWORD cbSize = 0;
  RECT rcMonitor, rcWork;
  DWORD dwFlags = 0;
};
struct WINDOWPLACEMENT {
  UINT length = 0, flags = 0, showCmd = 0;
  POINT ptMinPosition, ptMaxPosition;
  RECT rcNormalPosition;
};
struct FLASHWINFO {
  UINT cbSize = 0;
  HWND hwnd = 0;
  DWORD dwFlags = 0;
  UINT uCount = 0;
  DWORD dwTimeout = 0;
};
static_assert(sizeof(MINMAXINFO) == 40 && sizeof(MONITORINFO) == 40 && sizeof(WINDOWPLACEMENT) == 44);
static_assert(sizeof(FLASHWINFO) == 32 && offsetof(FLASHWINFO, hwnd) == 8);

// A window procedure as Windows calls it. Windows stores only an address; the owner of the
// procedure object keeps it alive for as long as any window may call it (the host holds a
// weak reference and never extends its life).
using WindowProcedure = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

class Api {
 public:
  virtual ~Api() = default;

  // The last-error code the latest call left (GetLastError right after it).
  [[nodiscard]] virtual DWORD last_error() const = 0;
  // Whether user32 exports the named function (the window-long pair and the late-bound
  // GetDpiForWindow and SetProcessDpiAwarenessContext are looked up by name).
  [[nodiscard]] virtual bool exports(std::string_view function) const = 0;
  // Whether dwmapi with DwmSetWindowAttribute could be loaded.
  [[nodiscard]] virtual bool has_dwmapi() const = 0;
  // The address under which Windows can call `procedure` (what a WNDPROC thunk gives).
  [[nodiscard]] virtual LONG_PTR window_procedure_address(const std::shared_ptr<const WindowProcedure>& procedure) = 0;

  virtual LRESULT CallWindowProcW(LONG_PTR previous, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) = 0;
  virtual HWND GetParent(HWND hwnd) = 0;
  virtual HWND GetAncestor(HWND hwnd, UINT flags) = 0;
  // Characters copied into `buffer` (at most `max_count` - 1; UTF-16 on Windows, the class
  // name's UTF-8 text here), 0 on failure.
  virtual int GetClassNameW(HWND hwnd, std::string& buffer, int max_count) = 0;
  virtual BOOL GetWindowRect(HWND hwnd, RECT* rect) = 0;
  virtual BOOL IsWindow(HWND hwnd) = 0;
  virtual BOOL IsWindowVisible(HWND hwnd) = 0;
  virtual HWND GetForegroundWindow() = 0;
  virtual BOOL IsIconic(HWND hwnd) = 0;
  virtual BOOL FlashWindowEx(const FLASHWINFO* info) = 0;
  virtual BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) = 0;
  virtual BOOL IsZoomed(HWND hwnd) = 0;
  virtual BOOL ScreenToClient(HWND hwnd, POINT* point) = 0;
  virtual BOOL ShowWindow(HWND hwnd, int command) = 0;
  virtual BOOL ReleaseCapture() = 0;
  virtual BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) = 0;
  virtual BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) = 0;
  virtual HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) = 0;
  virtual HMONITOR MonitorFromPoint(POINT point, DWORD flags) = 0;
  virtual BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) = 0;
  // The window-long pair: the pointer-sized forms and the 32-bit ones they fall back to
  // where user32 lacks them, declared with the same pointer-sized types.
  virtual LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) = 0;
  virtual LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) = 0;
  virtual LONG_PTR GetWindowLongW(HWND hwnd, int index) = 0;
  virtual LONG_PTR SetWindowLongW(HWND hwnd, int index, LONG_PTR value) = 0;
  // dwmapi; only called when has_dwmapi().
  virtual HRESULT DwmSetWindowAttribute(HWND hwnd, DWORD attribute, const void* value, DWORD size) = 0;
  // Late-bound; only called when exports() names them.
  virtual UINT GetDpiForWindow(HWND hwnd) = 0;
  virtual BOOL SetProcessDpiAwarenessContext(LONG_PTR context) = 0;
};

// The process's Windows host: null on this platform unless a test installs one. Install
// and read it on the Tk thread only.
[[nodiscard]] Api* host() noexcept;
void set_host(Api* api) noexcept;

// Installs a host for one scope and puts the previous one back.
class ScopedHost {
 public:
  explicit ScopedHost(Api& api) noexcept : previous_(host()) { set_host(&api); }
  ~ScopedHost() { set_host(previous_); }
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;

 private:
  Api* previous_;
};

// The window-long pair as the frame uses it: the pointer-sized call when user32 exports it,
// else the 32-bit one.
LONG_PTR get_window_long_ptr(Api& api, HWND hwnd, int index);
LONG_PTR set_window_long_ptr(Api& api, HWND hwnd, int index, LONG_PTR value);
// A window's class name (up to 256 characters), empty when the query gives none.
[[nodiscard]] std::string class_name(Api& api, HWND hwnd);

// A failed call made into an operating-system error: the call's last-error code with the
// caller's message.
[[nodiscard]] const std::error_category& win32_error_category() noexcept;
class OsError : public std::system_error {
 public:
  OsError(DWORD code, const std::string& message)
      : std::system_error(static_cast<int>(code), win32_error_category(), message) {}
};

}  // namespace flyvane_v2::platform::win32
