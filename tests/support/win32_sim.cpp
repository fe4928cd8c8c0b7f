/*
 * Stands in for the Win32 window, monitor, DPI and dwmapi calls with tables held in memory, so
 * window code can be driven without a desktop. A test adds monitors and windows first, then the
 * code under test calls the API-named methods, which pass through enter() for scripted failures,
 * read or change the tables, and leave a line in the log. Calls that move, size or show a window
 * send messages at once through the window's current procedure, while posted ones wait for
 * pump_messages(). Procedures are plain numbers that look up callable objects, so subclassing,
 * restoring and calling a procedure that has died can all be observed.
 */
#include "support/win32_sim.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace flyvane_v2::test {
namespace win32 = platform::win32;

namespace {

// Made-up procedure addresses count up from here. They are only keys into procedures_ and are not
// jumped to as code.
constexpr Win32Sim::LONG_PTR kProcedureBase = 0x7FF700000000;

// Writes a negative value as a minus sign and its magnitude, so -16 becomes "-0x10" and not
// sixteen hex digits of two's complement.
std::string hex(std::int64_t value) {
  char buffer[32];
  if (value < 0) {
    std::snprintf(buffer, sizeof buffer, "-0x%llx", static_cast<unsigned long long>(-value));
  } else {
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  }
  return buffer;
}

std::string rect_args(const win32::RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Area shared by two rectangles, 0 when they only touch. Both sides must be positive before
// multiplying, since two negative gaps, as between diagonal neighbours, would give a positive
// area.
std::int64_t overlap(const win32::RECT& a, const win32::RECT& b) {
  const std::int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const std::int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return (w > 0 && h > 0) ? w * h : 0;
}

// Right and bottom edges are exclusive: with r.right at 1920, x = 1919 is inside and gives 0,
// while x = 1920 gives a distance of 1. A point inside gives 0 on both axes.
std::int64_t distance_squared(const win32::RECT& r, win32::POINT p) {
  const std::int64_t dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  const std::int64_t dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

// Packs a size as WM_SIZE carries it, width in the low word and height in the high one: 800 by 600
// gives 0x02580320. The cast to 16 bits comes first so that a wide value cannot spill into the
// height.
win32::LPARAM size_lparam(const win32::RECT& r) {
  const auto w = static_cast<std::uint32_t>(static_cast<std::uint16_t>(r.right - r.left));
  const auto h = static_cast<std::uint32_t>(static_cast<std::uint16_t>(r.bottom - r.top));
  return static_cast<win32::LPARAM>(w | (h << 16));
}

}  // namespace

// Starts with the late-bound functions present; a test takes one away with set_export(). A name
// without an entry counts as not exported.
Win32Sim::Win32Sim() {
  for (const char* name :
       {"GetWindowLongPtrW", "SetWindowLongPtrW", "GetDpiForWindow", "SetProcessDpiAwarenessContext"}) {
    exports_[name] = true;
  }
  native_answers_[0x0084] = 1;  // WM_NCHITTEST: HTCLIENT
}

Win32Sim::~Win32Sim() {
  // A host left installed past its life would be a dangling pointer for the next test.
  if (win32::host() == this) win32::set_host(nullptr);
}

// ---- Table set-up ----

Win32Sim::HWND Win32Sim::add_window(WindowSpec spec) { return adopt_tk_window(next_hwnd_ += 0x10, std::move(spec)); }

// Enters a window under a handle chosen by the caller. Zero is refused because it means "no
// window" throughout the tables, and a handle already in use is refused so that an existing window
// is not silently kept in place of the new one.
Win32Sim::HWND Win32Sim::adopt_tk_window(std::int64_t tk_window_id, WindowSpec spec) {
  if (tk_window_id == 0 || windows_.contains(tk_window_id)) throw std::logic_error("Win32Sim: handle in use");
  Window w;
  w.hwnd = tk_window_id;
  w.class_name = std::move(spec.class_name);
  w.parent = spec.parent;
  w.style = spec.style;
  w.exstyle = spec.exstyle;
  w.rect = spec.rect;
  w.normal_rect = spec.rect;
  w.visible = spec.visible;
  w.dpi = spec.dpi;
  // Each window's own native procedure, so the pass-through of every window can be told apart.
  auto native = std::make_shared<const win32::WindowProcedure>(
      [this](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
        // Records the message before answering it, so a test can see what reached the native
        // procedure after a subclass passed it on. Messages without a prepared answer get 0.
        native_messages_.push_back(Message{hwnd, message, wparam, lparam});
        const auto it = native_answers_.find(message);
        return it == native_answers_.end() ? 0 : it->second;
      });
  // Registered as owned: the table holds the strong reference, since the local pointer ends with
  // this method and the entry would otherwise be dead at once.
  w.wndproc = register_procedure(native, true);
  native_procedure_of_[tk_window_id] = w.wndproc;
  windows_.emplace(tk_window_id, std::move(w));
  return tk_window_id;
}

// Sends both messages while the window is still in the table, because dispatch() ignores handles
// it cannot find. The procedure is looked up afresh for each, so one that restores its predecessor
// during WM_DESTROY no longer sees WM_NCDESTROY. The native_procedure_of_ entry stays, so
// native_procedure() still answers for the handle afterwards.
void Win32Sim::destroy_window(HWND hwnd) {
  if (!windows_.contains(hwnd)) return;
  dispatch(hwnd, WM_DESTROY, 0, 0);
  dispatch(hwnd, WM_NCDESTROY, 0, 0);
  windows_.erase(hwnd);
  if (foreground_ == hwnd) foreground_ = 0;
}

// For tests that want to edit a window's record directly; an unknown handle throws instead of
// returning null, as find() does.
Win32Sim::Window& Win32Sim::window(HWND hwnd) {
  Window* w = find(hwnd);
  if (!w) throw std::logic_error("Win32Sim: no window " + hex(hwnd));
  return *w;
}

// The order of adding matters: GetMonitorInfoW reports the first monitor as primary, and an equal
// overlap or distance goes to the earlier one.
Win32Sim::HMONITOR Win32Sim::add_monitor(RECT rect, RECT work, UINT dpi) {
  monitors_.push_back(Monitor{next_monitor_ += 1, rect, work, dpi});
  return monitors_.back().handle;
}

// ---- Window procedures ----

std::optional<int> Win32Sim::procedure_id(HWND hwnd) const {
  const auto w = windows_.find(hwnd);
  if (w == windows_.end()) return std::nullopt;
  const auto p = procedures_.find(w->second.wndproc);
  if (p == procedures_.end() || p->second.owned) return std::nullopt;
  return p->second.id;
}

Win32Sim::LONG_PTR Win32Sim::native_procedure(HWND hwnd) const {
  const auto it = native_procedure_of_.find(hwnd);
  return it == native_procedure_of_.end() ? 0 : it->second;
}

// Addresses come from a running id, so id 3 gets the base plus 0x30, and a dead procedure's
// address is not given to a new one. Only owned entries keep their object alive; the others hold a
// weak reference.
Win32Sim::LONG_PTR Win32Sim::register_procedure(const std::shared_ptr<const win32::WindowProcedure>& procedure,
                                                bool owned) {
  // The same object keeps its address, as one thunk does.
  for (const auto& [address, entry] : procedures_) {
    // An expired entry must not match, or a new object could be taken for one that has gone.
    if (!entry.target.expired() && entry.target.lock() == procedure) return address;
  }
  const int id = next_procedure_id_++;
  const LONG_PTR address = kProcedureBase + LONG_PTR{id} * 0x10;
  procedures_.emplace(address, Procedure{id, procedure, owned ? procedure : nullptr});
  return address;
}

// The table does not keep this procedure alive. The caller must hold it for as long as a window
// points at its address; after that, calls to it are counted in dead_procedure_calls_ and answer
// 0. A null procedure has the address 0.
Win32Sim::LONG_PTR Win32Sim::window_procedure_address(const std::shared_ptr<const win32::WindowProcedure>& procedure) {
  if (!procedure) return 0;
  return register_procedure(procedure, false);
}

// Shared end of direct dispatch and of CallWindowProcW. An unknown address or a vanished object is
// counted and logged instead of crashing, so a test can check that the count stayed at zero.
Win32Sim::LRESULT Win32Sim::call_procedure(LONG_PTR address, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  const auto it = procedures_.find(address);
  if (it == procedures_.end()) {
    ++dead_procedure_calls_;
    note("(procedure)", hex(address), "unknown address");
    return 0;
  }
  // The strong reference lasts through the call, so a procedure that drops its own last owner
  // while handling a message is not destroyed under its own feet.
  const std::shared_ptr<const win32::WindowProcedure> target = it->second.target.lock();
  if (!target) {
    ++dead_procedure_calls_;
    note("(procedure)", hex(address), "procedure object gone");
    return 0;
  }
  return (*target)(hwnd, message, wparam, lparam);
}

// ---- Dispatch ----

Win32Sim::LRESULT Win32Sim::dispatch(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Only the procedure address is read from the window before the call. The procedure may destroy
  // the window, so this pointer must not be used afterwards.
  const Window* w = find(hwnd);
  if (!w) return 0;
  return call_procedure(w->wndproc, hwnd, message, wparam, lparam);
}

// Delivers at once and skips enter(), so scripted failures do not touch messages sent by the test
// itself.
Win32Sim::LRESULT Win32Sim::send_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return dispatch(hwnd, message, wparam, lparam);
}

// Runs until the queue is empty, including messages that procedures post meanwhile. The count is
// of messages taken off the queue, so one whose window has since been destroyed counts too, though
// dispatch() drops it.
int Win32Sim::pump_messages() {
  int count = 0;
  while (!posted_.empty()) {
    // Copied and removed before the dispatch, because the procedure may post to the same queue.
    const Message m = posted_.front();
    posted_.pop_front();
    dispatch(m.hwnd, m.message, m.wparam, m.lparam);
    ++count;
  }
  return count;
}

// ---- Switches, failures and the log ----

void Win32Sim::set_export(std::string_view function, bool exported) { exports_[std::string(function)] = exported; }

// fail("SetWindowPos", 5, 2) makes the next two such calls fail with last error 5, after which
// they work again. A second fail() for the same call replaces the first.
void Win32Sim::fail(std::string_view call, DWORD error_code, int times) {
  failures_[std::string(call)] = {error_code, times};
}

void Win32Sim::raise(std::string_view call, int times) { raises_[std::string(call)] = times; }

// The opening bracket belongs to the prefix so that "IsWindow" does not also count
// "IsWindowVisible". Logged failures count as calls; calls made while the log is off do not.
int Win32Sim::call_count(std::string_view name) const {
  const std::string prefix = std::string(name) + "(";
  return static_cast<int>(
      std::count_if(log_.begin(), log_.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

bool Win32Sim::exports(std::string_view function) const {
  const auto it = exports_.find(function);
  return it != exports_.end() && it->second;
}

void Win32Sim::note(std::string_view call, const std::string& args, const std::string& result) {
  if (!call_log_on_) return;
  log_.push_back(std::string(call) + "(" + args + ") -> " + result);
}

// Gate for the simulated API calls: true means go on, false means a scripted failure has been set
// and logged. Raises are used up before failures when both are set for one call.
bool Win32Sim::enter(std::string_view call, const std::string& args) {
  if (raises_.empty() && failures_.empty()) {
    // Success clears the last error. Callers need this where 0 is also a valid result, such as a
    // previous style of 0: only the last error then tells success from failure.
    last_error_ = 0;
    return true;
  }
  if (const auto r = raises_.find(call); r != raises_.end() && r->second > 0) {
    --r->second;
    note(call, args, "raised");
    throw win32::OsError(win32::ERROR_ACCESS_DENIED, std::string(call) + " was refused");
  }
  if (const auto f = failures_.find(call); f != failures_.end() && f->second.second > 0) {
    --f->second.second;
    last_error_ = f->second.first;
    note(call, args, "failed " + std::to_string(last_error_));
    return false;
  }
  last_error_ = 0;
  return true;
}

// As enter(), and the handle must also exist. Scripted failures come first, so their error code
// wins over the invalid-handle one. After true, find(hwnd) can be dereferenced without another
// check.
bool Win32Sim::enter_window(std::string_view call, HWND hwnd, const std::string& args) {
  if (!enter(call, args)) return false;
  if (!find(hwnd)) {
    last_error_ = win32::ERROR_INVALID_WINDOW_HANDLE;
    note(call, args, "failed " + std::to_string(last_error_));
    return false;
  }
  return true;
}

Win32Sim::Window* Win32Sim::find(HWND hwnd) {
  const auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : &it->second;
}

// ---- Window queries ----

Win32Sim::HWND Win32Sim::GetParent(HWND hwnd) {
  if (!enter_window("GetParent", hwnd, hex(hwnd))) return 0;
  const HWND parent = find(hwnd)->parent;
  note("GetParent", hex(hwnd), hex(parent));
  return parent;
}

Win32Sim::HWND Win32Sim::GetAncestor(HWND hwnd, UINT flags) {
  const std::string args = hex(hwnd) + ", " + std::to_string(flags);
  if (!enter_window("GetAncestor", hwnd, args)) return 0;
  HWND answer = hwnd;
  const Window* w = find(hwnd);
  // A root set by the test overrides the parent chain.
  if (w->root_ancestor) {
    answer = *w->root_ancestor;
  } else {
    // Up the parent chain to the window whose parent is none (or unknown to the table).
    for (int depth = 0; depth < 64; ++depth) {
      const Window* current = find(answer);
      if (!current || current->parent == 0 || !find(current->parent)) break;
      answer = current->parent;
    }
  }
  note("GetAncestor", args, hex(answer));
  return answer;
}

int Win32Sim::GetClassNameW(HWND hwnd, std::string& buffer, int max_count) {
  const std::string args = hex(hwnd) + ", " + std::to_string(max_count);
  if (!enter_window("GetClassNameW", hwnd, args)) return 0;
  const std::string& name = find(hwnd)->class_name;
  // max_count includes room for the terminator, as in Win32: a limit of 4 copies at most 3
  // characters. Clamping at 0 keeps a zero or negative limit from turning into a huge unsigned
  // length.
  const std::size_t copied = std::min<std::size_t>(name.size(), static_cast<std::size_t>(std::max(0, max_count - 1)));
  buffer = name.substr(0, copied);
  note("GetClassNameW", args, std::to_string(copied));
  return static_cast<int>(copied);
}

Win32Sim::BOOL Win32Sim::GetWindowRect(HWND hwnd, RECT* rect) {
  // Here and in the similar calls below, the text is built only when it will be logged; note()
  // returns early with the log off, but its arguments would already have been formatted.
  const std::string args = call_log_on_ ? hex(hwnd) : std::string();
  if (!enter_window("GetWindowRect", hwnd, args)) return 0;
  *rect = find(hwnd)->rect;
  if (call_log_on_) note("GetWindowRect", args, rect_args(*rect));
  return 1;
}

Win32Sim::BOOL Win32Sim::IsWindow(HWND hwnd) {
  const std::string args = call_log_on_ ? hex(hwnd) : std::string();
  // Uses enter() and not enter_window(), because an unknown handle is a proper question here: the
  // answer is 0 with no last error. IsWindowVisible, IsIconic and IsZoomed do the same.
  if (!enter("IsWindow", args)) return 0;
  const BOOL answer = find(hwnd) ? 1 : 0;
  if (call_log_on_) note("IsWindow", args, std::to_string(answer));
  return answer;
}

Win32Sim::BOOL Win32Sim::IsWindowVisible(HWND hwnd) {
  if (!enter("IsWindowVisible", hex(hwnd))) return 0;
  const Window* w = find(hwnd);
  const BOOL answer = (w && w->visible) ? 1 : 0;
  note("IsWindowVisible", hex(hwnd), std::to_string(answer));
  return answer;
}

Win32Sim::HWND Win32Sim::GetForegroundWindow() {
  if (!enter("GetForegroundWindow", "")) return 0;
  note("GetForegroundWindow", "", hex(foreground_));
  return foreground_;
}

Win32Sim::BOOL Win32Sim::IsIconic(HWND hwnd) {
  if (!enter("IsIconic", hex(hwnd))) return 0;
  const Window* w = find(hwnd);
  const BOOL answer = (w && w->iconic) ? 1 : 0;
  note("IsIconic", hex(hwnd), std::to_string(answer));
  return answer;
}

Win32Sim::BOOL Win32Sim::IsZoomed(HWND hwnd) {
  const std::string args = call_log_on_ ? hex(hwnd) : std::string();
  if (!enter("IsZoomed", args)) return 0;
  const Window* w = find(hwnd);
  const BOOL answer = (w && w->zoomed) ? 1 : 0;
  if (call_log_on_) note("IsZoomed", args, std::to_string(answer));
  return answer;
}

// Both success and failure return 0, so the result alone tells nothing; last_error_ and the entry
// in flashes_ do.
Win32Sim::BOOL Win32Sim::FlashWindowEx(const win32::FLASHWINFO* info) {
  const std::string args = info ? hex(info->hwnd) + ", flags=" + std::to_string(info->dwFlags) +
                                      " count=" + std::to_string(info->uCount) + " size=" + std::to_string(info->cbSize)
                                : "null";
  if (!enter("FlashWindowEx", args)) return 0;
  if (!info || info->cbSize != sizeof(win32::FLASHWINFO) || !find(info->hwnd)) {
    last_error_ = win32::ERROR_INVALID_WINDOW_HANDLE;
    note("FlashWindowEx", args, "failed " + std::to_string(last_error_));
    return 0;
  }
  flashes_.push_back(*info);
  note("FlashWindowEx", args, "0");
  return 0;  // the window was not active before, as for a background window
}

Win32Sim::BOOL Win32Sim::GetWindowPlacement(HWND hwnd, win32::WINDOWPLACEMENT* placement) {
  if (!enter_window("GetWindowPlacement", hwnd, hex(hwnd))) return 0;
  // The caller must fill in length before the call, as Win32 demands.
  if (placement->length != sizeof(win32::WINDOWPLACEMENT)) {
    last_error_ = 87;  // ERROR_INVALID_PARAMETER
    note("GetWindowPlacement", hex(hwnd), "failed 87");
    return 0;
  }
  const Window& w = *find(hwnd);
  placement->flags = 0;
  placement->showCmd = w.zoomed ? win32::SW_MAXIMIZE : (w.iconic ? 2u /*SW_SHOWMINIMIZED*/ : 1u /*SW_SHOWNORMAL*/);
  // A maximized or minimized window reports the rectangle saved from its normal state, not the one
  // it has now.
  placement->rcNormalPosition = (w.zoomed || w.iconic) ? w.normal_rect : w.rect;
  note("GetWindowPlacement", hex(hwnd), rect_args(placement->rcNormalPosition));
  return 1;
}

Win32Sim::BOOL Win32Sim::ScreenToClient(HWND hwnd, POINT* point) {
  const std::string args =
      call_log_on_ ? hex(hwnd) + ", " + std::to_string(point->x) + "," + std::to_string(point->y) : std::string();
  if (!enter_window("ScreenToClient", hwnd, args)) return 0;
  const Window& w = *find(hwnd);
  // The client origin is the window corner plus client_offset: with left at 100 and an offset of
  // 8, screen x 150 becomes 42.
  point->x -= w.rect.left + w.client_offset.x;
  point->y -= w.rect.top + w.client_offset.y;
  if (call_log_on_) note("ScreenToClient", args, std::to_string(point->x) + "," + std::to_string(point->y));
  return 1;
}

Win32Sim::BOOL Win32Sim::ReleaseCapture() {
  if (!enter("ReleaseCapture", "")) return 0;
  capture_released_ = true;
  note("ReleaseCapture", "", "1");
  return 1;
}

Win32Sim::BOOL Win32Sim::PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  const std::string args =
      hex(hwnd) + ", " + hex(message) + ", " + std::to_string(wparam) + ", " + std::to_string(lparam);
  if (!enter_window("PostMessageW", hwnd, args)) return 0;
  // Only queued; the procedure sees it when the test calls pump_messages().
  posted_.push_back(Message{hwnd, message, wparam, lparam});
  note("PostMessageW", args, "1");
  return 1;
}

Win32Sim::LRESULT Win32Sim::CallWindowProcW(LONG_PTR previous, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Not logged: it runs once per message and the procedures' own effects say enough.
  return call_procedure(previous, hwnd, message, wparam, lparam);
}

// ---- Placement and messages ----

void Win32Sim::apply_rect(HWND hwnd, RECT rect, bool frame_changed, bool size_changed) {
  if (size_changed || frame_changed) {
    // The procedure gets a copy that lives only for this dispatch. What it writes there does not
    // change the rectangle stored below.
    RECT proposed = rect;
    dispatch(hwnd, 0x0083 /*WM_NCCALCSIZE*/, 1, reinterpret_cast<LPARAM>(&proposed));
  }
  Window* w = find(hwnd);
  if (!w) return;  // the procedure destroyed it
  // Stored before WM_SIZE goes out, so a handler that asks for the window rectangle sees the new
  // one.
  w->rect = rect;
  if (!w->zoomed && !w->iconic) w->normal_rect = rect;
  if (size_changed) {
    dispatch(hwnd, 0x0005 /*WM_SIZE*/, w->zoomed ? win32::SIZE_MAXIMIZED : win32::SIZE_RESTORED, size_lparam(rect));
  }
}

Win32Sim::BOOL Win32Sim::SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  const std::string args = call_log_on_ ? hex(hwnd) + ", " + hex(insert_after) + ", " + std::to_string(x) + ", " +
                                             std::to_string(y) + ", " + std::to_string(cx) + ", " + std::to_string(cy) +
                                             ", " + hex(flags)
                                       : std::string();
  if (!enter_window("SetWindowPos", hwnd, args)) return 0;
  // Logged before the messages go out, so calls made by the window procedure appear after the call
  // that caused them.
  note("SetWindowPos", args, "1");
  const RECT old = find(hwnd)->rect;
  RECT next = old;
  if (!(flags & win32::SWP_NOMOVE)) {
    next.left = x;
    next.top = y;
  }
  // With SWP_NOSIZE the old size moves along: a window from 100 to 500 moved to x = 300 ends at
  // 700.
  const int width = (flags & win32::SWP_NOSIZE) ? old.right - old.left : cx;
  const int height = (flags & win32::SWP_NOSIZE) ? old.bottom - old.top : cy;
  next.right = next.left + width;
  next.bottom = next.top + height;
  // Compares real sizes instead of trusting the flags, so a call that repeats the current size
  // sends no WM_SIZE.
  const bool size_changed = width != old.right - old.left || height != old.bottom - old.top;
  if (size_changed) {
    win32::MINMAXINFO info{};
    dispatch(hwnd, 0x0024 /*WM_GETMINMAXINFO*/, 0, reinterpret_cast<LPARAM>(&info));
  }
  // The procedure may have destroyed the window during the dispatch; the call still reports the
  // success already logged.
  if (!find(hwnd)) return 1;
  apply_rect(hwnd, next, (flags & win32::SWP_FRAMECHANGED) != 0, size_changed);
  return 1;
}

// Returns whether the window was visible before, not whether the call worked.
Win32Sim::BOOL Win32Sim::ShowWindow(HWND hwnd, int command) {
  const std::string args = hex(hwnd) + ", " + std::to_string(command);
  if (!enter_window("ShowWindow", hwnd, args)) return 0;
  Window& w = *find(hwnd);
  const BOOL was_visible = w.visible ? 1 : 0;
  note("ShowWindow", args, std::to_string(was_visible));
  w.visible = true;
  if (command == win32::SW_MAXIMIZE) {
    // Saved only from the normal state; maximizing twice would otherwise store the maximized
    // rectangle as the one to restore.
    if (!w.zoomed && !w.iconic) w.normal_rect = w.rect;
    const Monitor* monitor = monitor_for_rect(w.rect);
    win32::MINMAXINFO info{};
    if (monitor) {
      // The default is the whole monitor, which the procedure can cut down, for instance to the
      // work area.
      info.ptMaxSize = {monitor->rect.right - monitor->rect.left, monitor->rect.bottom - monitor->rect.top};
    }
    dispatch(hwnd, 0x0024 /*WM_GETMINMAXINFO*/, 0, reinterpret_cast<LPARAM>(&info));
    // Looked up again because the procedure may have destroyed the window, which would leave the
    // earlier reference dangling.
    Window* now = find(hwnd);
    if (!now) return was_visible;
    now->zoomed = true;
    now->iconic = false;
    // The maximum position counts from the monitor's corner: on a monitor starting at x = 1920, a
    // position of 0 puts the window at 1920.
    const int left = (monitor ? monitor->rect.left : 0) + info.ptMaxPosition.x;
    const int top = (monitor ? monitor->rect.top : 0) + info.ptMaxPosition.y;
    apply_rect(hwnd, RECT{left, top, left + info.ptMaxSize.x, top + info.ptMaxSize.y}, true, true);
  } else if (command == win32::SW_RESTORE) {
    if (w.zoomed || w.iconic) {
      // Both flags are cleared before apply_rect() so that WM_SIZE says restored and not
      // maximized.
      w.zoomed = false;
      w.iconic = false;
      apply_rect(hwnd, w.normal_rect, true, true);
    }
  } else if (command == win32::SW_MINIMIZE) {
    if (!w.zoomed && !w.iconic) w.normal_rect = w.rect;
    w.iconic = true;
    // Minimizing keeps the stored rectangle; only the flag and this message, with a size of 0,
    // show it.
    dispatch(hwnd, 0x0005 /*WM_SIZE*/, SIZE_MINIMIZED, 0);
  }
  return was_visible;
}

// ---- Monitors ----

const Win32Sim::Monitor* Win32Sim::monitor_for_rect(const RECT& rect) const {
  const Monitor* best = nullptr;
  std::int64_t best_overlap = 0;
  for (const Monitor& m : monitors_) {
    if (const std::int64_t o = overlap(m.rect, rect); o > best_overlap) {
      best = &m;
      best_overlap = o;
    }
  }
  if (best) return best;
  return monitor_for_point(POINT{rect.left + (rect.right - rect.left) / 2, rect.top + (rect.bottom - rect.top) / 2});
}

const Win32Sim::Monitor* Win32Sim::monitor_for_point(POINT point) const {
  const Monitor* best = nullptr;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (const Monitor& m : monitors_) {
    if (const std::int64_t d = distance_squared(m.rect, point); d < best_distance) {
      best = &m;
      best_distance = d;
    }
  }
  return best;
}

Win32Sim::HMONITOR Win32Sim::MonitorFromWindow(HWND hwnd, DWORD flags) {
  const std::string args = hex(hwnd) + ", " + std::to_string(flags);
  if (!enter_window("MonitorFromWindow", hwnd, args)) return 0;
  const Monitor* m = monitor_for_rect(find(hwnd)->rect);
  const HMONITOR answer = m ? m->handle : 0;
  note("MonitorFromWindow", args, hex(answer));
  return answer;
}

Win32Sim::HMONITOR Win32Sim::MonitorFromPoint(POINT point, DWORD flags) {
  const std::string args = std::to_string(point.x) + "," + std::to_string(point.y) + ", " + std::to_string(flags);
  if (!enter("MonitorFromPoint", args)) return 0;
  const Monitor* m = monitor_for_point(point);
  const HMONITOR answer = m ? m->handle : 0;
  note("MonitorFromPoint", args, hex(answer));
  return answer;
}

Win32Sim::BOOL Win32Sim::GetMonitorInfoW(HMONITOR monitor, win32::MONITORINFO* info) {
  if (!enter("GetMonitorInfoW", hex(monitor))) return 0;
  const auto it =
      std::find_if(monitors_.begin(), monitors_.end(), [&](const Monitor& m) { return m.handle == monitor; });
  if (it == monitors_.end() || !info || info->cbSize != sizeof(win32::MONITORINFO)) {
    last_error_ = 87;  // ERROR_INVALID_PARAMETER
    note("GetMonitorInfoW", hex(monitor), "failed 87");
    return 0;
  }
  info->rcMonitor = it->rect;
  info->rcWork = it->work;
  info->dwFlags = it == monitors_.begin() ? 1u : 0u;  // MONITORINFOF_PRIMARY for the first
  note("GetMonitorInfoW", hex(monitor), rect_args(it->work));
  return 1;
}

// ---- Window longs ----

Win32Sim::LONG_PTR Win32Sim::window_long(std::string_view call, HWND hwnd, int index) {
  const std::string args = hex(hwnd) + ", " + std::to_string(index);
  if (!enter(call, args)) return 0;
  if (call.starts_with("GetWindowLongPtr") && !exports(call)) throw std::logic_error("Win32Sim: call not exported");
  Window* w = find(hwnd);
  if (!w) {
    last_error_ = win32::ERROR_INVALID_WINDOW_HANDLE;
    note(call, args, "failed " + std::to_string(last_error_));
    return 0;
  }
  LONG_PTR value = 0;
  switch (index) {
    case -16:
      value = w->style;
      break;
    case -20:
      value = w->exstyle;
      break;
    case -4:
      value = w->wndproc;
      break;
    default:
      last_error_ = 1413;  // ERROR_INVALID_INDEX
      note(call, args, "failed 1413");
      return 0;
  }
  note(call, args, hex(value));
  return value;
}

// Returns the value it replaces, which a subclass needs in order to pass messages on and to
// restore the procedure later.
Win32Sim::LONG_PTR Win32Sim::set_window_long(std::string_view call, HWND hwnd, int index, LONG_PTR value) {
  const std::string args = hex(hwnd) + ", " + std::to_string(index) + ", " + hex(value);
  if (!enter(call, args)) return 0;
  if (call.starts_with("SetWindowLongPtr") && !exports(call)) throw std::logic_error("Win32Sim: call not exported");
  Window* w = find(hwnd);
  if (!w) {
    last_error_ = win32::ERROR_INVALID_WINDOW_HANDLE;
    note(call, args, "failed " + std::to_string(last_error_));
    return 0;
  }
  LONG_PTR* slot = index == -16 ? &w->style : index == -20 ? &w->exstyle : index == -4 ? &w->wndproc : nullptr;
  if (!slot) {
    last_error_ = 1413;
    note(call, args, "failed 1413");
    return 0;
  }
  if (index == -4 && !procedures_.contains(value)) {
    // Windows would store any address; storing one it cannot call is the fault to see.
    last_error_ = 87;
    note(call, args, "failed 87");
    return 0;
  }
  const LONG_PTR previous = *slot;
  *slot = value;
  note(call, args, hex(previous));
  return previous;
}

Win32Sim::LONG_PTR Win32Sim::GetWindowLongPtrW(HWND hwnd, int index) {
  return window_long("GetWindowLongPtrW", hwnd, index);
}
Win32Sim::LONG_PTR Win32Sim::SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  return set_window_long("SetWindowLongPtrW", hwnd, index, value);
}
Win32Sim::LONG_PTR Win32Sim::GetWindowLongW(HWND hwnd, int index) { return window_long("GetWindowLongW", hwnd, index); }
Win32Sim::LONG_PTR Win32Sim::SetWindowLongW(HWND hwnd, int index, LONG_PTR value) {
  return set_window_long("SetWindowLongW", hwnd, index, value);
}

// ---- dwmapi and the late-bound calls ----

Win32Sim::HRESULT Win32Sim::DwmSetWindowAttribute(HWND hwnd, DWORD attribute, const void* value, DWORD size) {
  const std::string args = hex(hwnd) + ", " + std::to_string(attribute) + ", size=" + std::to_string(size);
  if (!dwmapi_) throw std::logic_error("Win32Sim: dwmapi is absent");
  if (!enter("DwmSetWindowAttribute", args)) return static_cast<HRESULT>(0x80004005u);  // E_FAIL
  // Errors here travel in the HRESULT, so the last error is left alone.
  if (!find(hwnd) || !value) {
    note("DwmSetWindowAttribute", args, "E_INVALIDARG");
    return E_INVALIDARG;
  }
  DwmAttribute record{hwnd, attribute, std::nullopt, size};
  // Only 4-byte values are decoded, through memcpy because the pointer has no type. Other sizes
  // are still recorded, with an empty value.
  if (size == 4) {
    std::uint32_t v = 0;
    std::memcpy(&v, value, 4);
    record.value = v;
  }
  dwm_attributes_.push_back(record);
  note("DwmSetWindowAttribute", args, "0");
  return 0;
}

Win32Sim::UINT Win32Sim::GetDpiForWindow(HWND hwnd) {
  if (!exports("GetDpiForWindow")) throw std::logic_error("Win32Sim: GetDpiForWindow is absent");
  if (!enter_window("GetDpiForWindow", hwnd, hex(hwnd))) return 0;
  const Window& w = *find(hwnd);
  UINT dpi = w.dpi;
  // A window without a DPI of its own takes that of its monitor, and 96 when there are no
  // monitors.
  if (dpi == 0) {
    const Monitor* m = monitor_for_rect(w.rect);
    dpi = m ? m->dpi : 96;
  }
  note("GetDpiForWindow", hex(hwnd), std::to_string(dpi));
  return dpi;
}

Win32Sim::BOOL Win32Sim::SetProcessDpiAwarenessContext(LONG_PTR context) {
  if (!exports("SetProcessDpiAwarenessContext")) {
    throw std::logic_error("Win32Sim: SetProcessDpiAwarenessContext is absent");
  }
  if (!enter("SetProcessDpiAwarenessContext", hex(context))) return 0;
  if (dpi_awareness_) {
    // The awareness of a process is set once.
    last_error_ = win32::ERROR_ACCESS_DENIED;
    note("SetProcessDpiAwarenessContext", hex(context), "failed 5");
    return 0;
  }
  // Stored only on success, so a scripted failure leaves the one setting still to be made.
  dpi_awareness_ = context;
  note("SetProcessDpiAwarenessContext", hex(context), "1");
  return 1;
}

}  // namespace flyvane_v2::test
