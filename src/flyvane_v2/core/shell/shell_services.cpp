#include "flyvane_v2/core/shell/shell_services.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/platform/win32.hpp"

namespace flyvane_v2::core {
namespace win32 = platform::win32;

namespace {

NativeWindowAttention* g_native_attention = nullptr;

// The three native forms, one small function each, so the platform's window-attention
// layer plugs in at one place. Without one installed they answer the neutral values.
std::int64_t native_top_level_window(ShellTkRoot* root) {
  return g_native_attention ? g_native_attention->top_level_window(root) : 0;
}
WindowNotificationState native_notification_state(std::int64_t window) {
  return g_native_attention ? g_native_attention->notification_state(window) : WindowNotificationState{};
}
bool native_request_flash(std::int64_t window, bool stop, double count) {
  return g_native_attention ? g_native_attention->request_flash(window, stop, count) : false;
}

}  // namespace

std::optional<std::int64_t> parse_window_id(std::string_view text) {
  const std::string stripped = text::strip(text);
  if (stripped.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(stripped.c_str(), &end, 0);
  if (errno != 0 || end != stripped.c_str() + stripped.size()) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

void set_native_window_attention(NativeWindowAttention* forms) noexcept { g_native_attention = forms; }

std::optional<WindowRect> monitor_work_area_for_tk(ShellTkRoot* root, std::optional<ScreenPoint> point) {
  win32::Api* api = win32::host();
  if (!api || !root) return std::nullopt;
  // The root's handle is read even when a point is given; an interpreter error goes up.
  const std::optional<std::int64_t> tk_hwnd = parse_window_id(root->window_id());
  if (!tk_hwnd) return std::nullopt;
  try {
    win32::HWND top_hwnd = api->GetAncestor(*tk_hwnd, GA_ROOT);
    if (top_hwnd == 0) top_hwnd = *tk_hwnd;
    const win32::HMONITOR monitor =
        point ? api->MonitorFromPoint(win32::POINT{point->x, point->y}, win32::MONITOR_DEFAULTTONEAREST)
              : api->MonitorFromWindow(top_hwnd, win32::MONITOR_DEFAULTTONEAREST);
    if (monitor == 0) return std::nullopt;
    win32::MONITORINFO info{};
    info.cbSize = sizeof(win32::MONITORINFO);
    if (!api->GetMonitorInfoW(monitor, &info)) return std::nullopt;
    return WindowRect{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

namespace {

struct SplitAddress {
  url::UrlReference parts;
  std::string host;  // lower case, trailing dots removed
  int port = 443;    // a missing port and port 0 both count as 443
};

// Bytes a browser or a command line could read differently from what the rules compared.
bool has_unsafe_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x7f || c == '\\';
  });
}

std::optional<SplitAddress> split_https_address(std::string_view text) {
  if (has_unsafe_byte(text)) return std::nullopt;
  std::optional<url::UrlReference> parts = url::split(text);
  if (!parts) return std::nullopt;
  SplitAddress out;
  if (const std::optional<std::string> port = parts->port_text()) {
    const std::optional<int> number = url::port_number(*port);
    if (!number) return std::nullopt;
    if (*number != 0) out.port = *number;
  }
  out.parts = std::move(*parts);
  return out;
}

}  // namespace

std::optional<std::string> validate_trusted_website_url(std::string_view candidate, std::string_view trusted_origin) {
  const std::string target_text = text::strip(candidate);
  const std::string origin_text = text::strip(trusted_origin);
  if (target_text.empty() || origin_text.empty()) return std::nullopt;
  std::optional<SplitAddress> target = split_https_address(target_text);
  std::optional<SplitAddress> origin = split_https_address(origin_text);
  if (!target || !origin) return std::nullopt;
  for (const SplitAddress* address : {&*target, &*origin}) {
    if (!address->parts.scheme || text::ascii_lower(*address->parts.scheme) != "https") return std::nullopt;
  }
  const std::optional<std::string> target_host = target->parts.host();
  const std::optional<std::string> origin_host = origin->parts.host();
  if (!target_host || !origin_host) return std::nullopt;
  if (target->parts.has_user_info() || target->parts.password()) return std::nullopt;
  const auto without_trailing_dots = [](std::string host) {
    while (host.ends_with('.')) host.pop_back();
    return host;
  };
  if (without_trailing_dots(*target_host) != without_trailing_dots(*origin_host)) return std::nullopt;
  if (target->port != origin->port) return std::nullopt;
  if ((target->parts.query && !target->parts.query->empty()) ||
      (target->parts.fragment && !target->parts.fragment->empty())) {
    return std::nullopt;
  }
  std::string path = target->parts.path;
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return "https://" + origin->parts.authority.value_or(std::string()) + path;
}

std::int64_t resolve_tk_top_level_hwnd(ShellTkRoot* root) {
  win32::Api* api = win32::host();
  if (!api) return native_top_level_window(root);
  if (!root) return 0;
  try {
    const std::optional<std::int64_t> tk_hwnd = parse_window_id(root->window_id());
    if (!tk_hwnd) return 0;
    const win32::HWND top = api->GetAncestor(*tk_hwnd, GA_ROOT);
    return top != 0 ? top : *tk_hwnd;
  } catch (const std::exception&) {
    // A destroyed root or a failed call: no window to name.
    return 0;
  }
}

WindowNotificationState windows_window_notification_state(std::int64_t hwnd) {
  win32::Api* api = win32::host();
  if (!api) return native_notification_state(hwnd);
  if (hwnd == 0) return {};
  try {
    if (!api->IsWindow(hwnd)) return {};
    const bool foreground = api->GetForegroundWindow() == hwnd;
    const bool minimized = api->IsIconic(hwnd) != 0;
    return WindowNotificationState{foreground, minimized};
  } catch (const std::system_error&) {
    return {};
  }
}

bool request_windows_taskbar_flash(std::int64_t hwnd, bool stop, double count) {
  win32::Api* api = win32::host();
  if (!api) return native_request_flash(hwnd, stop, count);
  if (hwnd == 0) return false;
  try {
    if (!api->IsWindow(hwnd)) return false;
    win32::FLASHWINFO info{};
    info.cbSize = sizeof(win32::FLASHWINFO);
    info.hwnd = hwnd;
    info.dwFlags = stop ? win32::FLASHW_STOP : win32::FLASHW_TRAY;
    if (!stop) {
      // A count that is no number cannot be converted: no request.
      if (!std::isfinite(count)) return false;
      info.uCount = static_cast<win32::UINT>(std::clamp(std::trunc(count), 1.0, 10.0));
    }
    info.dwTimeout = 0;
    (void)api->FlashWindowEx(&info);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool enable_per_monitor_v2_dpi_awareness() {
  win32::Api* api = win32::host();
  if (!api || !api->exports("SetProcessDpiAwarenessContext")) return false;
  try {
    return api->SetProcessDpiAwarenessContext(win32::DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != 0;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace flyvane_v2::core
