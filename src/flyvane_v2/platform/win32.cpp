/*
 * Holds the process-wide host pointer and the helpers that work on whichever Api they are given.
 * The pointer is plain and not owned, so whoever installs a host must keep it alive until it is
 * replaced.
 */
#include "flyvane_v2/platform/win32.hpp"

#include <algorithm>

namespace flyvane_v2::platform::win32 {
namespace {

Api* g_host = nullptr;

class Win32Category final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "win32"; }
  [[nodiscard]] std::string message(int code) const override { return "Windows error " + std::to_string(code); }
};

}  // namespace

Api* host() noexcept { return g_host; }
void set_host(Api* api) noexcept { g_host = api; }

LONG_PTR get_window_long_ptr(Api& api, HWND hwnd, int index) {
  return api.exports("GetWindowLongPtrW") ? api.GetWindowLongPtrW(hwnd, index) : api.GetWindowLongW(hwnd, index);
}

LONG_PTR set_window_long_ptr(Api& api, HWND hwnd, int index, LONG_PTR value) {
  return api.exports("SetWindowLongPtrW") ? api.SetWindowLongPtrW(hwnd, index, value)
                                          : api.SetWindowLongW(hwnd, index, value);
}

std::string class_name(Api& api, HWND hwnd) {
  std::string buffer;
  const int copied = api.GetClassNameW(hwnd, buffer, 256);
  // Returning a fresh string drops anything a failed call left in the buffer.
  if (copied <= 0) return {};
  // The smaller size wins, so a count above the buffer's length cannot pad the name with NULs.
  buffer.resize(std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(copied)));
  return buffer;
}

const std::error_category& win32_error_category() noexcept {
  // Error categories compare by address, so every OsError must share this one object.
  static const Win32Category category;
  return category;
}

}  // namespace flyvane_v2::platform::win32
