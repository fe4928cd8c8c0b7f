// The custom window frame's per-pointer paths on the simulated Windows host, counted under
// callgrind (scripts/bench --instructions); a probe program like instructions_probe, not a
// timed benchmark. Loops, each in a function of its own name (probe_<loop>):
//   hit_classify      the classification alone (resize zones, controls, caption), as
//                     instructions_probe's shell_hit_classify counts it, in this run
//   frame_nchittest   WM_NCHITTEST through the frame's window procedure (counter, hit test
//                     with its Windows queries, classification) over the same pointers,
//                     window and regions; target: at most 3 times hit_classify per item
//   resize_target     manual_resize_target alone
//   sim_setwindowpos  one simulated SetWindowPos of the subclassed window alone
//   resize_motion     one motion of a manual resize; target: at most 1.5 times
//                     resize_target + sim_setwindowpos per item
// The simulator's call log is switched off for the loops, so its own text work is not
// counted as the frame's. The program prints the items of the loop on stdout. It also checks that a binding refresh
// of unchanged windows writes no style and makes no SetWindowPos (from the call log), and
// fails otherwise.
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "flyvane_v2/core/shell/shell_geometry.hpp"
#include "flyvane_v2/core/shell/windows_window_shell_frame.hpp"
#include "support/win32_sim.hpp"

namespace {

using namespace flyvane_v2::core;
namespace win32 = flyvane_v2::platform::win32;

class QuietTkRoot final : public ShellTkHost {
 public:
  std::string id;
  std::string tk_scaling() override { return "1.3333333333333333"; }
  std::string window_id() override { return id; }
  void update_idletasks() override {}
  void after(int, std::function<void()>) override {}
  void after_idle(std::function<void()>) override {}
  void bind_added(std::string_view, ShellTkEventHandler) override {}
  void set_cursor(std::string_view) override {}
  ShellRootGeometry root_geometry() override { return {100, 100, 1140, 760}; }
};

// The pointer round of instructions_probe's shell_hit_classify.
constexpr std::array<ScreenPoint, 8> kPointers{
    {{100, 100}, {104, 400}, {1235, 855}, {600, 120}, {1200, 120}, {700, 500}, {1239, 300}, {640, 859}}};
constexpr std::size_t kHits = 20'000;
constexpr std::size_t kResizes = 4'000;

struct Host {
  flyvane_v2::test::Win32Sim sim;
  win32::ScopedHost scoped{sim};
  QuietTkRoot tk;
  win32::HWND top = 0, child = 0;
  std::unique_ptr<WindowsWindowShell> shell;
  HitTestRect header{0, 0, 1140, 50};

  Host() {
    sim.add_monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
    top = sim.add_window({"TkTopLevel", 0, 0x16CF0000, 0, {100, 100, 1240, 860}});
    child = sim.add_window({"TkChild", top, 0x56000000, 0, {100, 100, 1240, 860}});
    tk.id = std::to_string(child);
    shell = std::make_unique<WindowsWindowShell>(tk);
    if (!shell->install()) throw std::runtime_error("the frame did not install");
    const auto controls = caption_control_rects(header, shell->metrics());
    shell->set_caption_hit_test_regions(header, {controls.begin(), controls.end()});
  }
};

}  // namespace

extern "C" [[gnu::noinline]] std::size_t probe_hit_classify(Host& host) {
  const auto controls = caption_control_rects(host.header, host.shell->metrics());
  const int border = host.shell->metrics().resize_border;
  std::size_t done = 0;
  int sink = 0;
  while (done < kHits) {
    for (const ScreenPoint& p : kPointers) {
      sink += classify_shell_hit(classify_resize_hit(p.x, p.y, 100, 100, 1240, 860, border), p.x - 100, p.y - 100,
                                 host.header, controls);
    }
    done += kPointers.size();
  }
  if (sink == 0) std::puts("");
  return done;
}

extern "C" [[gnu::noinline]] std::size_t probe_frame_nchittest(Host& host) {
  std::int64_t sink = 0;
  for (std::size_t i = 0; i < kHits; ++i) {
    const ScreenPoint p = kPointers[i % kPointers.size()];
    sink += host.sim.send_message(host.top, WM_NCHITTEST, 0, WindowsWindowShell::screen_lparam(p.x, p.y));
  }
  if (sink == 0) std::puts("");
  return kHits;
}

namespace {
ManualResizeRequest resize_request(int i) {
  ManualResizeRequest request;
  request.edge = "right";
  request.start_pointer = {1239, 400};
  request.start_rect = {100, 100, 1240, 860};
  request.work_area = {0, 0, 1920, 1040};
  request.minimum_size = {900, 600};
  request.current_pointer = {1239 + 10 + i % 97, 400};
  return request;
}
}  // namespace

extern "C" [[gnu::noinline]] std::size_t probe_resize_target() {
  int sink = 0;
  for (std::size_t i = 0; i < kResizes; ++i) {
    if (const auto target = manual_resize_target(resize_request(static_cast<int>(i)))) sink += target->right;
  }
  if (sink == 0) std::puts("");
  return kResizes;
}

extern "C" [[gnu::noinline]] std::size_t probe_sim_setwindowpos(Host& host) {
  int sink = 0;
  for (std::size_t i = 0; i < kResizes; ++i) {
    const int width = 1150 + static_cast<int>(i % 97);
    sink += host.sim.SetWindowPos(host.top, 0, 100, 100, width, width * 2 / 3,
                                  win32::SWP_NOZORDER | win32::SWP_NOACTIVATE);
  }
  if (sink == 0) std::puts("");
  return kResizes;
}

extern "C" [[gnu::noinline]] std::size_t probe_resize_motion(Host& host) {
  int sink = 0;
  for (std::size_t i = 0; i < kResizes; ++i) {
    sink += host.shell->resize_motion(1239 + 10 + static_cast<int>(i % 97), 400) ? 1 : 0;
  }
  if (sink == 0) std::puts("");
  return kResizes;
}

int main(int argc, char** argv) {
  const char* loop = argc > 1 ? argv[1] : "";
  Host host;
  // An unchanged binding refresh writes nothing.
  host.sim.clear_call_log();
  if (!host.shell->refresh_window_binding("bench") || host.sim.call_count("SetWindowLongPtrW") != 0 ||
      host.sim.call_count("SetWindowPos") != 0) {
    std::fprintf(stderr, "custom_window_frame_bench: an unchanged refresh wrote to the window\n");
    return 1;
  }
  host.sim.set_call_log(false);
  std::size_t items = 0;
  if (std::strcmp(loop, "hit_classify") == 0) {
    items = probe_hit_classify(host);
  } else if (std::strcmp(loop, "frame_nchittest") == 0) {
    items = probe_frame_nchittest(host);
  } else if (std::strcmp(loop, "resize_target") == 0) {
    items = probe_resize_target();
  } else if (std::strcmp(loop, "sim_setwindowpos") == 0) {
    items = probe_sim_setwindowpos(host);
  } else if (std::strcmp(loop, "resize_motion") == 0) {
    if (!host.shell->begin_resize("right", 1239, 400)) return 1;
    items = probe_resize_motion(host);
  } else if (*loop != '\0') {
    std::fprintf(stderr, "custom_window_frame_bench: unknown loop %s\n", loop);
    return 2;
  }
  std::printf("%zu\n", items);
  return 0;
}
