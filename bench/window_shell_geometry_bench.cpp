// The custom frame's per-pointer-movement geometry: the hit classification that answers
// every WM_NCHITTEST over the frame (resize zones, then the caption controls, then the
// caption), and the aspect-locked target of every motion of a manual resize. Both must
// not allocate; the resize only allocates for an edge name it has to trim or lower-case.
// Instruction counts: `scripts/bench --instructions` (shell_hit_classify,
// shell_manual_resize); budgets 250 and 2000 instructions per call.
#include <benchmark/benchmark.h>

#include <array>

#include "allocation_counter.hpp"
#include "flyvane_v2/core/shell/shell_geometry.hpp"

namespace {

using namespace flyvane_v2::core;

// Pointer positions over a 1140 x 760 window at (100, 100): edges, corners, the header,
// the caption controls and the client area.
constexpr std::array<ScreenPoint, 8> kPointers{
    {{100, 100}, {104, 400}, {1235, 855}, {600, 120}, {1200, 120}, {700, 500}, {1239, 300}, {640, 859}}};

void BM_ShellHitClassification(benchmark::State& state) {
  const HitTestRect header{0, 0, 1140, 50};
  const std::array<HitTestRect, 4> controls = caption_control_rects(header, ShellMetrics::from_scale(1.0));
  const std::uint64_t before = flyvane_bench::allocations();
  std::size_t i = 0;
  for (auto _ : state) {
    const ScreenPoint p = kPointers[i++ % kPointers.size()];
    const int resize = classify_resize_hit(p.x, p.y, 100, 100, 1240, 860, 8);
    benchmark::DoNotOptimize(classify_shell_hit(resize, p.x - 100, p.y - 100, header, controls));
  }
  state.counters["allocations"] = static_cast<double>(flyvane_bench::allocations() - before);
}
BENCHMARK(BM_ShellHitClassification);

void BM_ManualResizeTarget(benchmark::State& state) {
  ManualResizeRequest request;
  request.start_pointer = {1300, 900};
  request.start_rect = {100, 100, 1300, 900};
  request.work_area = {0, 0, 1920, 1040};
  request.minimum_size = {900, 600};
  constexpr std::array<std::string_view, 4> kEdges{"bottom_right", "right", "top", "bottom_left"};
  const std::uint64_t before = flyvane_bench::allocations();
  int step = 0;
  for (auto _ : state) {
    request.edge = kEdges[static_cast<std::size_t>(step) % kEdges.size()];
    request.current_pointer = {1300 + step % 97, 900 + step % 61};
    ++step;
    benchmark::DoNotOptimize(manual_resize_target(request));
  }
  state.counters["allocations"] = static_cast<double>(flyvane_bench::allocations() - before);
}
BENCHMARK(BM_ManualResizeTarget);

}  // namespace
