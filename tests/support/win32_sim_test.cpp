// The simulated Windows host itself: the frame's tests lean on its dispatch, its window
// procedure slots, its window-long pair and its placements behaving as Windows does.
#include "support/win32_sim.hpp"

#include <gtest/gtest.h>

namespace flyvane_v2::test {
namespace win32_sim_test {
namespace win32 = platform::win32;

// Three tests, each with its own Win32Sim, check the host through its Api calls and the win32
// helper functions. The first puts a recording procedure in a window's slot, so a message goes
// from the host to that procedure, which writes it into this record and hands it on through
// CallWindowProcW to the native one. The record is cleared between steps, so each expectation
// covers one call only. The other two need no procedure and look at return values, the last error
// and the call log.
struct Seen {
  std::vector<std::string> messages;
};

// Everything is captured by reference, so sim, seen and previous must outlive the procedure. The
// caller fills previous only after installing the address, which works because it is read at each
// call. The caller must also hold the returned pointer, since the host keeps only a weak
// reference.
std::shared_ptr<const win32::WindowProcedure> recording_procedure(Win32Sim& sim, Seen& seen,
                                                                  win32::LONG_PTR& previous) {
  return std::make_shared<const win32::WindowProcedure>(
      [&sim, &seen, &previous](win32::HWND hwnd, win32::UINT message, win32::WPARAM wparam, win32::LPARAM lparam) {
        // Numbers are written in decimal: WM_NCCALCSIZE (0x0083) with wParam 1 becomes "131:1".
        seen.messages.push_back(std::to_string(message) + ":" + std::to_string(wparam));
        if (message == 0x0024) {
          // WM_GETMINMAXINFO: the maximized window fills the work area of the first monitor.
          auto* info = reinterpret_cast<win32::MINMAXINFO*>(lparam);
          info->ptMaxPosition = {0, 0};
          info->ptMaxSize = {1920, 1040};
          // Returning here keeps this message from the native procedure, whose answer could
          // otherwise replace the size just written.
          return win32::LRESULT{0};
        }
        return sim.CallWindowProcW(previous, hwnd, message, wparam, lparam);
      });
}

TEST(Win32Sim, SubclassedProcedureSeesTheMessagesOfPlacementAndPassesThemOn) {
  Win32Sim sim;
  sim.add_monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
  const win32::HWND top = sim.add_window({"TkTopLevel", 0, 0x16CF0000, 0, {100, 100, 1240, 860}});
  Seen seen;
  win32::LONG_PTR previous = 0;
  auto procedure = recording_procedure(sim, seen, previous);
  const win32::LONG_PTR address = sim.window_procedure_address(procedure);
  EXPECT_EQ(sim.window_procedure_address(procedure), address) << "one object, one address";
  // Index -4 is the procedure slot, and the call returns the address it replaces. That must be in
  // previous before the first message arrives.
  previous = win32::set_window_long_ptr(sim, top, -4, address);
  EXPECT_EQ(previous, sim.native_procedure(top));
  EXPECT_EQ(sim.procedure_id(top), std::optional<int>(2)) << "the native procedure took id 1";
  EXPECT_EQ(win32::get_window_long_ptr(sim, top, -4), address);

  // With SWP_NOMOVE and SWP_NOSIZE the zeros are ignored, so the size stays and neither 36 nor 5
  // is sent.
  ASSERT_TRUE(sim.SetWindowPos(top, 0, 0, 0, 0, 0, win32::SWP_NOMOVE | win32::SWP_NOSIZE | win32::SWP_FRAMECHANGED));
  EXPECT_EQ(seen.messages, (std::vector<std::string>{"131:1"})) << "a frame change asks for the client area only";
  seen.messages.clear();
  // The size goes from 1140x760 to 1200x800, which brings the min-max query and WM_SIZE.
  ASSERT_TRUE(sim.SetWindowPos(top, 0, 50, 60, 1200, 800, win32::SWP_NOZORDER | win32::SWP_NOACTIVATE));
  EXPECT_EQ(seen.messages, (std::vector<std::string>{"36:0", "131:1", "5:0"}));
  seen.messages.clear();
  // The 1 means the window was visible before, not that the call succeeded.
  EXPECT_EQ(sim.ShowWindow(top, win32::SW_MAXIMIZE), 1);
  EXPECT_EQ(seen.messages, (std::vector<std::string>{"36:0", "131:1", "5:2"}));
  EXPECT_TRUE(sim.IsZoomed(top));
  win32::RECT rect{};
  ASSERT_TRUE(sim.GetWindowRect(top, &rect));
  EXPECT_EQ(rect.right, 1920);
  EXPECT_EQ(rect.bottom, 1040);
  win32::WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  ASSERT_TRUE(sim.GetWindowPlacement(top, &placement));
  // Maximizing leaves the normal rectangle alone: left 50 plus width 1200 gives right 1250.
  EXPECT_EQ(placement.rcNormalPosition.left, 50);
  EXPECT_EQ(placement.rcNormalPosition.right, 1250);
  seen.messages.clear();
  sim.ShowWindow(top, win32::SW_RESTORE);
  EXPECT_EQ(seen.messages, (std::vector<std::string>{"131:1", "5:0"}));
  ASSERT_TRUE(sim.GetWindowRect(top, &rect));
  EXPECT_EQ(rect.left, 50);
  EXPECT_EQ(rect.bottom, 860);
  // Messages the subclass passed on reached the native procedure.
  EXPECT_FALSE(sim.native_messages().empty());
  EXPECT_EQ(sim.native_messages().back().message, 5u);

  // A posted message waits for the pump.
  seen.messages.clear();
  ASSERT_TRUE(sim.PostMessageW(top, 0x00A1, 2, 0x00640064));
  EXPECT_TRUE(seen.messages.empty());
  EXPECT_EQ(sim.pump_messages(), 1);
  EXPECT_EQ(seen.messages, (std::vector<std::string>{"161:2"}));

  // A procedure its owner dropped is never kept alive by the host.
  procedure.reset();
  // The slot still holds the address although its only strong reference is gone, so the host
  // counts the call instead of making it.
  sim.send_message(top, 0x0084, 0, 0);
  EXPECT_EQ(sim.dead_procedure_calls(), 1);
}

TEST(Win32Sim, WindowLongPairFallsBackAndFailuresCarryTheirLastError) {
  Win32Sim sim;
  // The cast makes the style negative, as a 32-bit window long is when widened to LONG_PTR; an
  // unsigned constant would not compare equal.
  const win32::HWND top = sim.add_window({"TkTopLevel", 0, static_cast<std::int32_t>(0x96000000u), 0, {}});
  sim.set_export("GetWindowLongPtrW", false);
  sim.set_export("SetWindowLongPtrW", false);
  sim.clear_call_log();
  EXPECT_EQ(win32::get_window_long_ptr(sim, top, -16), static_cast<std::int32_t>(0x96000000u));
  EXPECT_EQ(win32::set_window_long_ptr(sim, top, -16, 0x160F0000), static_cast<std::int32_t>(0x96000000u));
  EXPECT_EQ(sim.call_count("GetWindowLongW"), 1);
  EXPECT_EQ(sim.call_count("SetWindowLongW"), 1);
  EXPECT_EQ(sim.call_count("GetWindowLongPtrW"), 0);

  // A 0 could also be a real value, so only the last error tells the failure apart.
  EXPECT_EQ(win32::get_window_long_ptr(sim, 0x999, -16), 0);
  EXPECT_EQ(sim.last_error(), win32::ERROR_INVALID_WINDOW_HANDLE);
  sim.fail("SetWindowLongW", win32::ERROR_ACCESS_DENIED);
  EXPECT_EQ(win32::set_window_long_ptr(sim, top, -4, 0x1234), 0);
  EXPECT_EQ(sim.last_error(), win32::ERROR_ACCESS_DENIED);
  // The injected failure was used up by the call before, so this one is refused for its address,
  // with 87 (ERROR_INVALID_PARAMETER).
  EXPECT_EQ(win32::set_window_long_ptr(sim, top, -4, 0x1234), 0) << "an address the host never gave out";
  EXPECT_EQ(sim.last_error(), 87u);
  EXPECT_EQ(win32::class_name(sim, top), "TkTopLevel");
  EXPECT_EQ(win32::class_name(sim, 0x999), "");
  sim.raise("GetParent");
  EXPECT_THROW((void)sim.GetParent(top), std::system_error);
  // raise covers one call by default; this one goes through and answers 0 because the window has
  // no parent.
  EXPECT_EQ(sim.GetParent(top), 0);
  EXPECT_EQ(sim.call_log().back(), "GetParent(0x10010) -> 0x0");
}

TEST(Win32Sim, DpiAndDwmFollowTheirSwitches) {
  Win32Sim sim;
  sim.add_monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 120);
  const win32::HWND top = sim.add_window({"TkTopLevel", 0, 0, 0, {10, 10, 500, 500}});
  EXPECT_EQ(sim.GetDpiForWindow(top), 120u);
  // A window's own DPI wins over its monitor's 120; it was 0 until here.
  sim.window(top).dpi = 144;
  EXPECT_EQ(sim.GetDpiForWindow(top), 144u);
  const std::uint32_t none = 0xFFFFFFFEu;
  EXPECT_EQ(sim.DwmSetWindowAttribute(top, 34, &none, 4), 0);
  ASSERT_EQ(sim.dwm_attributes().size(), 1u);
  EXPECT_EQ(sim.dwm_attributes()[0].value, std::optional<std::uint32_t>(0xFFFFFFFEu));
  // This call reports failure in its HRESULT, so the test compares the return value and not
  // last_error.
  EXPECT_EQ(sim.DwmSetWindowAttribute(0x999, 34, &none, 4), Win32Sim::E_INVALIDARG);
  sim.set_dwmapi(false);
  EXPECT_FALSE(sim.has_dwmapi());
  sim.set_export("GetDpiForWindow", false);
  EXPECT_FALSE(sim.exports("GetDpiForWindow"));
}

}  // namespace win32_sim_test
}  // namespace flyvane_v2::test
