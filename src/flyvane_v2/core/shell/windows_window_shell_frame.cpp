// The frame's state, logging, window topology, style binding, subclassing, lifetime probes
// and install/uninstall.
#include "flyvane_v2/core/shell/windows_window_shell_frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "flyvane_v2/core/shell/shell_services.hpp"
#include "flyvane_v2/core/shell/windows_window_shell_detail.hpp"

namespace flyvane_v2::core {
namespace win32 = platform::win32;

namespace {

// The native entry's table: which shell subclassed a handle. Tk thread only.
std::map<win32::HWND, WindowsWindowShell*>& frame_table() {
  // Being local to the function, the table is built on the first call. Its pointers own nothing: a
  // shell's entries must be gone before the shell is, which the destructor sees to.
  static std::map<win32::HWND, WindowsWindowShell*> table;
  return table;
}

// Rejects NaN and the infinities, drops the fraction and raises anything below 1 to 1: 899.9 gives
// 899, while 0.4 and -5 both give 1. The 1e9 limit is tested before the cast because converting a
// double that int cannot hold is undefined behaviour.
int truncated_size(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("cannot convert float to integer");
  const double truncated = std::trunc(value);
  if (truncated < 1) return 1;
  if (truncated > 1e9) throw std::out_of_range("minimum size out of range");
  return static_cast<int>(truncated);
}

}  // namespace

// The order of the tests matters: std::system_error derives from std::runtime_error, so it has to
// be tried first or every system error would read as "RuntimeError". A plain std::logic_error or
// std::bad_alloc matches nothing and gives no kind.
std::optional<std::string_view> shell_failure_kind(const std::exception& error) noexcept {
  if (dynamic_cast<const std::system_error*>(&error)) return "OSError";
  if (dynamic_cast<const std::invalid_argument*>(&error) || dynamic_cast<const std::out_of_range*>(&error) ||
      dynamic_cast<const std::domain_error*>(&error)) {
    return "ValueError";
  }
  if (dynamic_cast<const std::bad_cast*>(&error) || dynamic_cast<const std::bad_function_call*>(&error)) {
    return "TypeError";
  }
  if (dynamic_cast<const std::runtime_error*>(&error)) return "RuntimeError";
  return std::nullopt;
}

namespace shell_detail {

// A plain runtime error has a kind but still counts as not handled, as does an error without a
// kind. Callers use this inside a catch block and rethrow when it is false.
bool handled_failure(const std::exception& error) noexcept {
  const auto kind = shell_failure_kind(error);
  return kind && *kind != "RuntimeError";
}

std::string hex8(std::int64_t value) {
  char buffer[16];
  // The mask drops sign extension, so -1 prints as FFFFFFFF and 0x16CF0000 as 16CF0000. Eight
  // digits and the terminator fit the 16-byte buffer.
  std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu));
  return buffer;
}

std::string rect_or_none(const std::optional<WindowRect>& rect) { return rect ? rect_text(*rect) : "None"; }

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::string point_text(ScreenPoint point) { return std::to_string(point.x) + "," + std::to_string(point.y); }

}  // namespace shell_detail

using shell_detail::bool_text;
using shell_detail::handled_failure;
using shell_detail::hex8;
using shell_detail::rect_or_none;

std::string handle_count_map_text(const HandleMap<std::int64_t>& counts) {
  std::string out = "{";
  for (const auto& [handle, count] : counts.entries()) {
    // A length above 1 means an entry already follows the opening brace, so the first entry gets
    // no separator and an empty map prints "{}".
    if (out.size() > 1) out += ", ";
    out += std::to_string(handle) + ": " + std::to_string(count);
  }
  return out + "}";
}

// ---------------------------------------------------------------------------------------
// Construction and logging

WindowsWindowShell::WindowsWindowShell(ShellTkHost& root, WindowsWindowShellOptions options)
    : api_(win32::host()), root_(&root) {
  // This is the one null test of api_; the methods below dereference it without asking again.
  if (api_ == nullptr) throw std::runtime_error("WindowsWindowShell is available only on Windows");
  on_metrics_changed_ = std::move(options.on_metrics_changed);
  on_maximized_changed_ = std::move(options.on_maximized_changed);
  diagnostic_log_ = std::move(options.diagnostic_log);
  // 0.5 gives way only to a value strictly greater, so NaN stays 0.5.
  tablet_aspect_ratio_ = options.tablet_aspect_ratio > 0.5 ? options.tablet_aspect_ratio : 0.5;
  // Either size can throw here, which leaves the shell unconstructed. No window has been touched
  // by then, so there is nothing to roll back.
  minimum_size_ = {truncated_size(options.minimum_size.first), truncated_size(options.minimum_size.second)};
  metrics_ = ShellMetrics::from_scale(tk_logical_scale(root_));
}

WindowsWindowShell::~WindowsWindowShell() {
  // A shell dropped while installed gives the windows their own procedures back first:
  // Windows could otherwise call a callback that no longer exists.
  if (custom_mode_) {
    // Destructors are noexcept by default, so an exception leaving this one would end the program.
    // That is why even failures that restore_native_style rethrows are dropped here.
    try {
      restore_native_style();
    } catch (...) {
    }
  }
  // Entries are removed only after the restore, because until then Windows can still enter through
  // native_window_proc, which needs them. An entry that now names another shell is left alone: a
  // later subclass of the same handle overwrites the owner.
  auto& table = frame_table();
  for (HWND handle : registered_handles_) {
    const auto it = table.find(handle);
    if (it != table.end() && it->second == this) table.erase(it);
  }
}

// The wrapper holds only a weak reference to alive_, which expires with the shell. A Tk callback
// that fires later therefore never runs fn, whose captured pointer to the shell would be dangling.
// Testing and then calling without a lock relies on everything running on the Tk thread.
std::function<void()> WindowsWindowShell::guarded(std::function<void()> fn) const {
  return [alive = std::weak_ptr<int>(alive_), fn = std::move(fn)] {
    if (!alive.expired()) fn();
  };
}

void WindowsWindowShell::log(std::string_view message) {
  if (!diagnostic_log_) return;
  try {
    diagnostic_log_(message);
  } catch (...) {
    // Logging never disturbs the frame.
  }
}

void WindowsWindowShell::log_once(const std::string& key, std::string_view message) {
  // The key is stored before the write, so it is used up even when there is no log function or
  // that function throws.
  if (!diagnostic_once_keys_.insert(key).second) return;
  log(message);
}

// ---------------------------------------------------------------------------------------
// Topology

std::string WindowsWindowShell::class_name(HWND hwnd) {
  // The empty name for handle 0 is what class_or_unknown later prints as "unknown".
  if (hwnd == 0) return {};
  return win32::class_name(*api_, hwnd);
}

// Hands the Windows queries to resolve_window_topology as callbacks, so the walk from Tk's child
// to its top-level window goes through this shell's api_ and its class_name rule for handle 0.
WindowTopology WindowsWindowShell::resolve_topology(HWND tk_hwnd) {
  WindowTopologyQueries queries;
  queries.get_parent = [this](std::int64_t h) -> std::int64_t { return api_->GetParent(h); };
  queries.get_ancestor = [this](std::int64_t h, std::uint32_t flags) -> std::int64_t {
    return api_->GetAncestor(h, flags);
  };
  queries.get_class_name = [this](std::int64_t h) { return class_name(h); };
  queries.get_window_long = [this](std::int64_t h, int index) { return win32::get_window_long_ptr(*api_, h, index); };
  return resolve_window_topology(tk_hwnd, queries);
}

bool WindowsWindowShell::is_window(HWND hwnd) { return hwnd != 0 && api_->IsWindow(hwnd) != 0; }

bool WindowsWindowShell::is_visible(HWND hwnd) { return hwnd != 0 && api_->IsWindowVisible(hwnd) != 0; }

std::optional<WindowRect> WindowsWindowShell::window_rect_for(HWND hwnd) {
  if (hwnd == 0) return std::nullopt;
  win32::RECT rect{};
  // A failed call gives no rectangle rather than the zeroed one, so the log shows "None" and not a
  // window of size 0.
  if (!api_->GetWindowRect(hwnd, &rect)) return std::nullopt;
  return WindowRect{rect.left, rect.top, rect.right, rect.bottom};
}

// Asks Tk for its window id on each call instead of using topology_, since Tk may have replaced
// its windows. An id that does not parse throws std::invalid_argument, which handled_failure
// accepts, so try_current_topology turns it into an empty result.
WindowTopology WindowsWindowShell::current_topology() {
  const std::optional<std::int64_t> tk_hwnd = parse_window_id(root_->window_id());
  if (!tk_hwnd) throw std::invalid_argument("the Tk root's window id is no integer");
  return resolve_topology(*tk_hwnd);
}

std::optional<WindowTopology> WindowsWindowShell::try_current_topology() {
  try {
    return current_topology();
  } catch (const std::exception& error) {
    if (!handled_failure(error)) throw;
    return std::nullopt;
  }
}

std::string WindowsWindowShell::style_flags(std::int64_t style) {
  // True when at least one of the given bits is set. WS_CAPTION consists of two bits in Windows,
  // so it reads True even if only one of them remains.
  const auto flag = [style](std::int64_t bits) { return (style & bits) != 0 ? "True" : "False"; };
  return std::string("ws_caption=") + flag(WS_CAPTION) + " ws_thickframe=" + flag(WS_THICKFRAME) +
         " ws_minimizebox=" + flag(WS_MINIMIZEBOX) + " ws_maximizebox=" + flag(WS_MAXIMIZEBOX) +
         " ws_sysmenu=" + flag(WS_SYSMENU);
}

namespace {
std::string class_or_unknown(const std::string& name) { return name.empty() ? "unknown" : name; }
}  // namespace

void WindowsWindowShell::record_topology(std::string_view point, const WindowTopology& topology) {
  const HWND top = topology.top_level_hwnd;
  // The three queries are made whether or not the line is then written.
  const bool window = is_window(top);
  const bool visible = is_visible(top);
  const std::optional<WindowRect> rect = window_rect_for(top);
  const std::string line =
      "Windows shell HWND lifetime | point=" + std::string(point) + " tk=" + std::to_string(topology.tk_hwnd) +
      " parent=" + std::to_string(topology.parent_hwnd) + " top=" + std::to_string(top) +
      " tk_class=" + class_or_unknown(topology.tk_class_name) +
      " parent_class=" + class_or_unknown(topology.parent_class_name) +
      " top_class=" + class_or_unknown(topology.top_level_class_name) + " style=0x" + hex8(topology.top_level_style) +
      " exstyle=0x" + hex8(topology.top_level_exstyle) + " is_window=" + bool_text(window) +
      " is_visible=" + bool_text(visible) + " window_rect=" + rect_or_none(rect);
  // The key holds only the point, so a later call for the same point writes nothing, even when the
  // topology has changed.
  log_once("topology:" + std::string(point), line);
}

// ---------------------------------------------------------------------------------------
// Style, border colour and binding

void WindowsWindowShell::detach_subclass(HWND hwnd) {
  // Both entries are taken out before anything can fail. A second detach of the same handle then
  // does nothing, and subclass accepts the handle again.
  const std::optional<LONG_PTR> original = original_wndprocs_.take(hwnd);
  std::optional<CallbackRef> callback = wndproc_callbacks_.take(hwnd);
  if (!original || !callback || !*callback) return;
  bool restored = false;
  try {
    if (is_window(hwnd)) {
      // The original procedure goes back only while the shell's own is still the one installed. If
      // another procedure has been put over it, writing the original would cut that one out of the
      // chain, so the window is left as it is and the callback is kept.
      const LONG_PTR installed = win32::get_window_long_ptr(*api_, hwnd, GWLP_WNDPROC);
      if (installed == callback_pointer(callback->get())) {
        (void)win32::set_window_long_ptr(*api_, hwnd, GWLP_WNDPROC, *original);
        restored = true;
      }
    } else {
      restored = true;  // the window is gone; nothing can call the callback any more
    }
  } catch (const std::exception& error) {
    // A handled failure leaves restored false, so the callback is retired rather than freed while
    // Windows might still hold its address.
    if (!handled_failure(error)) throw;
  }
  // A procedure installed over the shell's may still forward to this callback.
  if (!restored) retired_callbacks_.push_back(std::move(*callback));
}

// Success means an HRESULT of exactly 0. The stored HRESULT is cleared when no call was possible
// or the call threw, and install then logs "unavailable" instead of a stale code.
bool WindowsWindowShell::set_dwm_border_color_for_hwnd(HWND hwnd, std::int64_t color) {
  if (hwnd == 0 || !api_->has_dwmapi()) {
    dwm_border_hresult_.reset();
    return false;
  }
  try {
    // The attribute is passed as a 32-bit colour together with its size, so the 64-bit argument is
    // cut to its low 32 bits first.
    const auto value = static_cast<std::uint32_t>(static_cast<std::uint64_t>(color) & 0xFFFFFFFFu);
    const win32::HRESULT result = api_->DwmSetWindowAttribute(hwnd, DWMWA_BORDER_COLOR, &value, sizeof value);
    dwm_border_hresult_ = result;
    return result == 0;
  } catch (const std::exception& error) {
    if (!handled_failure(error)) throw;
    dwm_border_hresult_.reset();
    return false;
  }
}

bool WindowsWindowShell::frame_change(HWND hwnd) {
  // Windows caches a window's frame, so a style written with SetWindowLongPtr shows its full
  // effect only after a call with SWP_FRAMECHANGED. The other flags make Windows ignore the zero
  // position, size and order and keep the window from being activated.
  return api_->SetWindowPos(hwnd, 0, 0, 0, 0, 0,
                            win32::SWP_NOMOVE | win32::SWP_NOSIZE | win32::SWP_NOZORDER | win32::SWP_NOACTIVATE |
                                win32::SWP_FRAMECHANGED) != 0;
}

// Writes the style, verifies it, then sets the border colour and has the frame recalculated. A
// failed border colour is only recorded; the result depends on the style and the frame change.
bool WindowsWindowShell::apply_frame_style(HWND hwnd, std::int64_t source_style) {
  const std::int64_t style = custom_window_style(source_style);
  (void)win32::set_window_long_ptr(*api_, hwnd, GWL_STYLE, style);
  const LONG_PTR applied = win32::get_window_long_ptr(*api_, hwnd, GWL_STYLE);
  // The style is read back because the result of the write is ignored. Only the low 32 bits count:
  // a sign-extended 0xFFFFFFFF96CF0000 equals 0x96CF0000 here.
  custom_styles_applied_ = (applied & 0xFFFFFFFF) == (style & 0xFFFFFFFF);
  if (!custom_styles_applied_) return false;
  dwm_border_suppressed_ = set_dwm_border_color_for_hwnd(hwnd, DWMWA_COLOR_NONE);
  frame_changed_applied_ = frame_change(hwnd);
  return frame_changed_applied_;
}

void WindowsWindowShell::restore_bound_top(HWND hwnd) {
  if (hwnd == 0) return;
  // The saved style is forgotten even when the window no longer exists, so a handle bound again
  // later has its style saved afresh.
  const std::int64_t saved = original_styles_.take(hwnd).value_or(0);
  if (!is_window(hwnd)) return;
  (void)set_dwm_border_color_for_hwnd(hwnd, DWMWA_COLOR_DEFAULT);
  // Zero stands for no saved style. The border colour has been reset by then, but the window's
  // style is left untouched.
  if (saved == 0) return;
  (void)win32::set_window_long_ptr(*api_, hwnd, GWL_STYLE, saved);
  (void)frame_change(hwnd);
}

// Returns false without changing anything when either handle is invalid. A false after that comes
// from apply_frame_style: hwnd_, topology_ and the saved style are already set, which lets
// restore_native_style undo a half-finished binding. A failed subclass throws instead.
bool WindowsWindowShell::bind_topology(const WindowTopology& topology, bool replacement) {
  const HWND top = topology.top_level_hwnd;
  const HWND tk_hwnd = topology.tk_hwnd;
  if (!is_window(top) || !is_window(tk_hwnd)) return false;
  const HWND old_top = hwnd_;
  const HWND old_tk = topology_ ? topology_->tk_hwnd : 0;
  if (replacement) {
    std::vector<HWND> stale;
    // Only handles that the new topology no longer uses are detached, each once. With old child 10
    // and top 20 and new child 10 and top 30, only 20 is stale, and the child keeps its subclass.
    for (HWND handle : {old_tk, old_top}) {
      if (handle == 0 || handle == tk_hwnd || handle == top) continue;
      if (std::find(stale.begin(), stale.end(), handle) == stale.end()) stale.push_back(handle);
    }
    for (HWND handle : stale) detach_subclass(handle);
    restore_bound_top(old_top);
  }
  hwnd_ = top;
  topology_ = topology;
  // The saved style is the one the window had when it was first bound.
  if (!original_styles_.contains(top)) original_styles_.set(top, topology.top_level_style);
  if (!apply_frame_style(top, topology.top_level_style)) return false;
  // Handles that are already subclassed return at once, so binding the same window again does not
  // stack a second procedure on the first.
  subclass(top);
  subclass(tk_hwnd);
  // Covers a changed child under an unchanged top, where replacement is false and the block above
  // did not run. After a replacement the old child is already detached and this does nothing.
  if (old_tk != 0 && old_tk != tk_hwnd && old_tk != top) detach_subclass(old_tk);
  return true;
}

bool WindowsWindowShell::refresh_window_binding(std::string_view reason,
                                                const std::optional<WindowTopology>& topology) {
  // Changing the frame makes Windows call the window procedure from inside SetWindowPos, so a
  // refresh can be asked for while one is running. The nested call only reports whether the bound
  // window exists and leaves the work to the outer one.
  if (!custom_mode_ || refresh_in_progress_) return hwnd_ != 0 && is_window(hwnd_);
  refresh_in_progress_ = true;
  // Clears the flag on every way out, including a rethrown failure; left set, it would turn each
  // later refresh into a mere validity check.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{refresh_in_progress_};
  try {
    return refresh_steps(reason, topology);
  } catch (const std::exception& error) {
    if (!handled_failure(error)) throw;
    return false;
  }
}

bool WindowsWindowShell::refresh_steps(std::string_view reason, const std::optional<WindowTopology>& topology) {
  const std::string why(reason);
  // A caller that has just resolved the topology passes it in, so its own log line and this
  // refresh work from the same snapshot.
  const WindowTopology current = topology ? *topology : current_topology();
  const HWND top = current.top_level_hwnd;
  if (!is_window(top) || !is_window(current.tk_hwnd)) {
    log_once("refresh_rejected:" + why, "Windows shell refresh rejected | reason=" + why + " top=" +
                                            std::to_string(top) + " tk=" + std::to_string(current.tk_hwnd) +
                                            " invalid_hwnd=true");
    return false;
  }
  // A new top takes precedence over a new child. If the top goes from 20 to 30 and the child from
  // 10 to 11, the first branch runs alone, as bind_topology with replacement handles both.
  const bool top_replaced = hwnd_ != 0 && hwnd_ != top;
  const bool tk_replaced = !top_replaced && topology_ && topology_->tk_hwnd != current.tk_hwnd;
  if (top_replaced) {
    const HWND old_top = hwnd_;
    if (!bind_topology(current, true)) return false;
    log("Windows shell HWND rebound | reason=" + why + " old_top=" + std::to_string(old_top) + " new_top=" +
        std::to_string(top) + " tk=" + std::to_string(current.tk_hwnd) +
        " window_rect=" + rect_or_none(window_rect_for(top)));
  } else if (tk_replaced) {
    if (!bind_topology(current, false)) return false;
    log("Windows shell Tk child rebound | reason=" + why + " top=" + std::to_string(top) +
        " tk=" + std::to_string(current.tk_hwnd));
  } else {
    topology_ = current;
    const LONG_PTR live_style = win32::get_window_long_ptr(*api_, top, GWL_STYLE);
    // The expected style is derived from the live one, so drift means that custom_window_style
    // would still change something. A style that it maps to itself needs no repair.
    const std::int64_t expected_style = custom_window_style(live_style);
    if ((live_style & 0xFFFFFFFF) != (expected_style & 0xFFFFFFFF)) {
      // The live style is the source here, not the one saved at binding. The saved one stays
      // untouched for the final restore.
      if (!apply_frame_style(top, live_style)) return false;
      log("Windows shell style drift repaired | reason=" + why + " top=" + std::to_string(top) + " before=0x" +
          hex8(live_style) + " after=0x" + hex8(expected_style));
    }
    subclass(top);
    subclass(current.tk_hwnd);
  }
  // Read again after the branches, so the log and the result reflect what the window has now
  // rather than what was requested.
  const LONG_PTR live_style = win32::get_window_long_ptr(*api_, hwnd_, GWL_STYLE);
  log_once("live_style:" + why,
           "Windows shell live style | reason=" + why + " top=" + std::to_string(hwnd_) + " " + style_flags(live_style));
  // True needs both caption bits clear and the sizing border, both buttons and the system menu
  // present.
  return is_window(hwnd_) && (live_style & WS_CAPTION) == 0 && (live_style & WS_THICKFRAME) != 0 &&
         (live_style & WS_MINIMIZEBOX) != 0 && (live_style & WS_MAXIMIZEBOX) != 0 && (live_style & WS_SYSMENU) != 0;
}

// ---------------------------------------------------------------------------------------
// Subclassing and lifetime observers

WindowsWindowShell::LRESULT WindowsWindowShell::native_window_proc(HWND hwnd, UINT message, WPARAM wparam,
                                                                   LPARAM lparam) {
  // Windows passes a handle but no object, so the table supplies the shell. Detaching leaves the
  // entry in place, so a procedure that still forwards to a retired callback reaches its shell
  // until the destructor runs.
  auto& table = frame_table();
  const auto it = table.find(hwnd);
  if (it == table.end()) return 0;
  return it->second->window_proc(hwnd, message, wparam, lparam);
}

void WindowsWindowShell::subclass(HWND hwnd) {
  if (hwnd == 0 || original_wndprocs_.contains(hwnd)) return;
  // The callback object has to outlive its use by Windows, which holds only the address. It is
  // kept in wndproc_callbacks_ and, when it cannot be uninstalled, in retired_callbacks_.
  auto callback = std::make_shared<WndProcCallback>();
  callback->procedure = std::make_shared<const win32::WindowProcedure>(&WindowsWindowShell::native_window_proc);
  callback->address = api_->window_procedure_address(callback->procedure);
  // The entry is in the table before Windows can call the new procedure.
  auto& table = frame_table();
  // The previous owner is remembered so that a failed installation can put the table back exactly
  // as it was.
  const auto previous_owner = table.find(hwnd);
  const bool had_owner = previous_owner != table.end();
  WindowsWindowShell* const owner_before = had_owner ? previous_owner->second : nullptr;
  table[hwnd] = this;
  const LONG_PTR original = win32::set_window_long_ptr(*api_, hwnd, GWLP_WNDPROC, callback->address);
  // The call returns the procedure it replaced, so 0 is taken as failure. The error code is
  // fetched first, before other work could change it.
  if (original == 0) {
    const auto code = api_->last_error();
    if (had_owner) {
      table[hwnd] = owner_before;
    } else {
      table.erase(hwnd);
    }
    throw win32::OsError(code, "Could not subclass Flyvane HWND " + std::to_string(hwnd));
  }
  // A handle that is detached and subclassed again is already listed, so the destructor visits it
  // only once.
  if (std::find(registered_handles_.begin(), registered_handles_.end(), hwnd) == registered_handles_.end()) {
    registered_handles_.push_back(hwnd);
  }
  wndproc_callbacks_.set(hwnd, std::move(callback));
  original_wndprocs_.set(hwnd, original);
  // Counting starts anew with each subclassing. The zero entry also makes a window that received
  // no such message appear in the uninstall log.
  nccalc_counts_.set(hwnd, 0);
  nchittest_counts_.set(hwnd, 0);
}

WindowsWindowShell::LONG_PTR WindowsWindowShell::callback_pointer(const WndProcCallback* callback) noexcept {
  return callback ? callback->address : 0;
}

// Compares the address the shell installed with the one the window has now; it reports a
// difference and repairs nothing. The line is written once per point, but the comparison is made
// on each call.
bool WindowsWindowShell::record_wndproc_integrity(std::string_view point) {
  const HWND hwnd = hwnd_;
  const CallbackRef* callback = wndproc_callbacks_.find(hwnd);
  const LONG_PTR cached = callback ? callback_pointer(callback->get()) : 0;
  LONG_PTR live = 0;
  if (hwnd != 0) {
    try {
      live = win32::get_window_long_ptr(*api_, hwnd, GWLP_WNDPROC);
    } catch (const std::exception& error) {
      if (!handled_failure(error)) throw;
      live = 0;
    }
  }
  // Without the test for a nonzero cached address, a missing callback and a failed read would both
  // be 0 and count as a match.
  const bool installed = hwnd != 0 && cached != 0 && live == cached;
  const std::int64_t* count = nchittest_counts_.find(hwnd);
  log_once("wndproc_integrity:" + std::string(point),
           "Windows shell WndProc integrity | point=" + std::string(point) + " hwnd=" + std::to_string(hwnd) +
               " cached_callback_ptr=" + std::to_string(cached) + " live_wndproc_ptr=" + std::to_string(live) +
               " callback_still_installed=" + bool_text(installed) +
               " wm_nchittest_count=" + std::to_string(count ? *count : 0));
  return installed;
}

void WindowsWindowShell::probe_lifetime(const std::string& point) {
  // Timers set during install can fire after an uninstall; they end here without touching the
  // restored window.
  if (!custom_mode_) return;
  try {
    const WindowTopology topology = current_topology();
    record_topology(point, topology);
    (void)refresh_window_binding(point, topology);
    if (point == "after_1500ms") (void)record_wndproc_integrity(point);
  } catch (const std::exception& error) {
    if (!handled_failure(error)) throw;
    log_once("topology_probe_failed:" + point,
             "Windows shell HWND lifetime rejected | point=" + point + " reason=topology_unavailable");
  }
}

void WindowsWindowShell::schedule_event_refresh(const std::string& point) {
  // Tk can send many configure events in a row, and they share one idle callback. The first event
  // names the point: a map followed by a configure is probed as "map".
  if (!custom_mode_ || event_refresh_pending_) return;
  event_refresh_pending_ = true;
  try {
    root_->after_idle(guarded([this, point] {
      // Cleared before the probe, so events that the probe itself causes can schedule another
      // refresh.
      event_refresh_pending_ = false;
      // The configure events of a manual move or resize bring no rebinding.
      if (drag_moving_ || resize_moving_) return;
      probe_lifetime(point);
    }));
  } catch (...) {
    // If Tk refuses the callback, nothing else would clear the flag, and every later event would
    // be ignored as already pending.
    event_refresh_pending_ = false;
  }
}

void WindowsWindowShell::install_lifetime_observers() {
  if (lifetime_observers_installed_) return;
  // Set before the work and not reset on failure, because bind_added adds to existing handlers: a
  // second pass would double them. A later install of the same shell therefore sets up no new
  // timed probes.
  lifetime_observers_installed_ = true;
  try {
    root_->after_idle(guarded([this] { probe_lifetime("after_idle"); }));
    for (int delay : {100, 500, 1500}) {
      // Builds "after_100ms", "after_500ms" and "after_1500ms". The last must match the text that
      // probe_lifetime compares to trigger the integrity check.
      const std::string point = "after_" + std::to_string(delay) + "ms";
      root_->after(delay, guarded([this, point] { probe_lifetime(point); }));
    }
    // Tk hands the root's bindings the events of every widget inside it; only the root's
    // own map and configure count.
    root_->bind_added("<Map>", [this, alive = std::weak_ptr<int>(alive_)](const ShellTkEvent& event) {
      // The lifetime test comes first, since the captured shell pointer may be used only while it
      // holds. The empty string returned afterwards is not "break", so Tk's other handlers still
      // run.
      if (!alive.expired() && event.widget == ".") schedule_event_refresh("map");
      return std::string();
    });
    root_->bind_added("<Configure>", [this, alive = std::weak_ptr<int>(alive_)](const ShellTkEvent& event) {
      if (!alive.expired() && event.widget == ".") schedule_event_refresh("configure");
      return std::string();
    });
  } catch (...) {
    // What was set up stays; the observers are not tried again.
  }
}

// ---------------------------------------------------------------------------------------
// Install and uninstall

bool WindowsWindowShell::install() {
  try {
    // Lets Tk finish its pending idle work before the window handles are read.
    root_->update_idletasks();
    const WindowTopology first = current_topology();
    // Set before the first change to a window, so that the destructor still restores the frame if
    // a failure that is not handled here leaves this method halfway.
    custom_mode_ = true;
    if (!bind_topology(first, false)) {
      throw win32::OsError(api_->last_error(), "Could not apply Flyvane custom frame style");
    }
    // Where the function is not exported, the metrics the constructor derived from Tk's scale stay
    // in force. A DPI of 0 is replaced by BASE_DPI.
    if (api_->exports("GetDpiForWindow")) {
      const auto dpi = static_cast<std::int64_t>(api_->GetDpiForWindow(hwnd_));
      metrics_ = ShellMetrics::from_dpi(dpi == 0 ? BASE_DPI : dpi);
    }
    // Resolved again because binding has changed the style; the log and topology_ should show the
    // window as it is now. The style to restore was saved earlier from the first reading.
    const WindowTopology bound = current_topology();
    topology_ = bound;
    record_topology("install", bound);
    log("Windows shell HWND topology | tk=" + std::to_string(bound.tk_hwnd) +
        " class=" + class_or_unknown(bound.tk_class_name) + " parent=" + std::to_string(bound.parent_hwnd) +
        " class=" + class_or_unknown(bound.parent_class_name) + " top=" + std::to_string(bound.top_level_hwnd) +
        " class=" + class_or_unknown(bound.top_level_class_name) + " style=0x" + hex8(bound.top_level_style) +
        " exstyle=0x" + hex8(bound.top_level_exstyle));
    const std::string hresult = dwm_border_hresult_ ? "0x" + hex8(*dwm_border_hresult_) : "unavailable";
    std::string subclassed;
    for (HWND handle : original_wndprocs_.keys()) {
      if (!subclassed.empty()) subclassed += ",";
      subclassed += std::to_string(handle);
    }
    // The two fixed "true" values hold because bind_topology succeeds only after both the style
    // and the frame change have. The border colour may fail without failing the install, so its
    // result is printed.
    log("Windows shell install | subclassed_hwnds=" + subclassed +
        " custom_styles=true framechanged=true dwm_border_result=" + bool_text(dwm_border_suppressed_) +
        " dwm_border_hresult=" + hresult);
    install_lifetime_observers();
    install_manual_resize_bindings();
    return true;
  } catch (const std::exception& error) {
    if (!handled_failure(error)) throw;
    restore_native_style();
    return false;
  }
}

void WindowsWindowShell::restore_native_style() {
  try {
    // Cleared first, so a refresh or probe triggered while the windows are being restored does not
    // bind them again.
    custom_mode_ = false;
    // A copy of the keys is walked because each detach removes its entry from the map. Going
    // backwards undoes the latest subclass first, so after a plain install the child is released
    // before its top.
    const std::vector<HWND> subclassed = original_wndprocs_.keys();
    for (auto it = subclassed.rbegin(); it != subclassed.rend(); ++it) detach_subclass(*it);
    const std::vector<HWND> styled = original_styles_.keys();
    for (auto it = styled.rbegin(); it != styled.rend(); ++it) restore_bound_top(*it);
    original_wndprocs_.clear();
    // A callback still installed somewhere stays callable until the shell goes.
    for (const auto& entry : wndproc_callbacks_.entries()) retired_callbacks_.push_back(entry.second);
    wndproc_callbacks_.clear();
    original_styles_.clear();
    dwm_border_suppressed_ = false;
    custom_styles_applied_ = false;
    frame_changed_applied_ = false;
  } catch (const std::exception& error) {
    if (!handled_failure(error)) throw;
  }
}

void WindowsWindowShell::uninstall() {
  (void)end_drag();
  (void)end_resize();
  // An empty string here means that no window has a counter, which the log prints as "none".
  std::string counts;
  for (const auto& [handle, count] : nchittest_counts_.entries()) {
    if (!counts.empty()) counts += ",";
    counts += std::to_string(handle) + ":" + std::to_string(count);
  }
  // Logged before the restore, while the counters still describe the installed frame. The two maps
  // print differently: "{262: 41}" for the size messages, "262:41" for the hit tests.
  log("Windows shell uninstall | wm_nccalcsize_count=" + std::to_string(nccalc_count_) +
      " wm_nccalcsize_counts=" + handle_count_map_text(nccalc_counts_) +
      " wm_nchittest_counts=" + (counts.empty() ? std::string("none") : counts));
  restore_native_style();
}

}  // namespace flyvane_v2::core
