// The frameless window's pure geometry, as tables of literal cases: metrics, topology,
// the non-client answers, drag, start-up size, manual resize, the tablet viewport, the
// frame style, caption controls, hit classification and the status line.
#include "flyvane_v2/core/shell/shell_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace flyvane_v2::core {
namespace shell_geometry_test {

std::string metrics_text(const ShellMetrics& m) {
  char scale[32];
  std::snprintf(scale, sizeof scale, "%.17g", m.scale);
  return std::string("(") + scale + ", " + std::to_string(m.titlebar_height) + ", " + std::to_string(m.control_width) +
         ", " + std::to_string(m.website_width) + ", " + std::to_string(m.resize_border) + ", " +
         std::to_string(m.horizontal_padding) + ", " + std::to_string(m.logo_height) + ")";
}

TEST(ShellMetrics, ScalesAndDpisGiveTheTableSizesWithHalvesToEven) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::string base = "(1, 50, 48, 84, 8, 12, 30)", low = "(0.75, 38, 36, 63, 6, 9, 22)",
                    high = "(4, 200, 192, 336, 32, 48, 120)";
  struct Case {
    std::optional<double> scale;
    std::string expected;
  };
  const Case scales[] = {
      {std::nullopt, base},
      {0.0, base},
      {1.0, base},
      {0.5, low},
      {-2.0, low},
      {nan, low},
      {-inf, low},
      {10.0, high},
      {inf, high},
      {4.0, high},
      {0.75, low},
      {1.25, "(1.25, 62, 60, 105, 10, 15, 38)"},  // 62.5 -> 62, 37.5 -> 38
      {1.1, "(1.1000000000000001, 55, 53, 92, 9, 13, 33)"},
      {1.5, "(1.5, 75, 72, 126, 12, 18, 45)"},
      {1.75, "(1.75, 88, 84, 147, 14, 21, 52)"},  // 87.5 -> 88, 52.5 -> 52
      {2.0, "(2, 100, 96, 168, 16, 24, 60)"},
  };
  for (const Case& c : scales) {
    SCOPED_TRACE(c.scale ? std::to_string(*c.scale) : "none");
    EXPECT_EQ(metrics_text(ShellMetrics::from_scale(c.scale)), c.expected);
  }
  const std::pair<std::int64_t, std::string> dpis[] = {
      {96, base},
      {120, "(1.25, 62, 60, 105, 10, 15, 38)"},
      {110, "(1.1458333333333333, 57, 55, 96, 9, 14, 34)"},
      {0, low},
      {-5, low},
      {72, low},
      {500, high},
      {384, high},
  };
  for (const auto& [dpi, expected] : dpis) EXPECT_EQ(metrics_text(ShellMetrics::from_dpi(dpi)), expected) << dpi;
  EXPECT_EQ(ShellMetrics::from_scale(1.0), ShellMetrics{});
}

class ScriptedTkRoot final : public ShellTkRoot {
 public:
  explicit ScriptedTkRoot(std::string scaling, bool destroyed = false)
      : scaling_(std::move(scaling)), destroyed_(destroyed) {}
  std::string tk_scaling() override {
    if (destroyed_) throw std::runtime_error("can't invoke \"tk\" command: application has been destroyed");
    return scaling_;
  }
  std::string window_id() override { return "0x10"; }

 private:
  std::string scaling_;
  bool destroyed_;
};

TEST(ShellMetrics, TkLogicalScaleReadsTkScalingAndFallsBackOnlyForMissingOrNonNumericAnswers) {
  EXPECT_EQ(tk_logical_scale(nullptr), 1.0);
  const std::pair<const char*, double> cases[] = {
      {"2.0", 1.5}, {"0.5", 0.75}, {"1.3333333333333333", 1.0}, {"6.0", 4.0}, {"abc", 1.0}, {"", 1.0}, {"nan", 0.75},
  };
  for (const auto& [answer, expected] : cases) {
    ScriptedTkRoot root(answer);
    EXPECT_EQ(tk_logical_scale(&root), expected) << answer;
  }
  ScriptedTkRoot destroyed("1.0", true);
  EXPECT_THROW((void)tk_logical_scale(&destroyed), std::runtime_error);
}

TEST(ShellRecords, ConstantsAndEdgeNames) {
  EXPECT_EQ(BASE_TK_SCALING, 96 / 72.0);
  EXPECT_NE(BASE_TK_SCALING, 1.33);
  for (std::string_view edge : RESIZE_EDGES) EXPECT_TRUE(is_resize_edge(edge)) << edge;
  for (std::string_view not_edge : {"Left", "top-left", "topleft", "TOP_LEFT", " right", ""}) {
    EXPECT_FALSE(is_resize_edge(not_edge)) << not_edge;
  }
  EXPECT_EQ(rect_text(WindowRect{-1920, 0, 0, 1040}), "(-1920, 0, 0, 1040)");
}

// ---- Topology and the non-client answers ----

struct TopologyHost {
  TopologyHost(std::int64_t parent_hwnd, std::int64_t ancestor_hwnd) : parent(parent_hwnd), ancestor(ancestor_hwnd) {}
  std::int64_t parent = 0, ancestor = 0;
  std::vector<std::string> calls;
  WindowTopologyQueries queries() {
    return {
        [this](std::int64_t h) { return calls.push_back("parent " + std::to_string(h)), parent; },
        [this](std::int64_t h, std::uint32_t flag) {
          return calls.push_back("ancestor " + std::to_string(h) + " " + std::to_string(flag)), ancestor;
        },
        [this](std::int64_t h) {
          calls.push_back("class " + std::to_string(h));
          return h == 0x20 ? std::string() : "class" + std::to_string(h);
        },
        [this](std::int64_t h, int index) {
          calls.push_back("long " + std::to_string(h) + " " + std::to_string(index));
          return index == GWL_STYLE ? std::int64_t{-1778384896} : std::int64_t{0x100};
        },
    };
  }
};

TEST(WindowTopology, TrustsTheRootAncestorThenTheParentThenTheTkWindowInQueryOrder) {
  {
    TopologyHost host{0x20, 0x30};
    const WindowTopology t = resolve_window_topology(0x10, host.queries());
    EXPECT_EQ(t, (WindowTopology{0x10, "class16", 0x20, "", 0x30, "class48", -1778384896, 0x100}));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"parent 16", "ancestor 16 2", "class 16", "class 32", "class 48",
                                                    "long 48 -16", "long 48 -20"}));
  }
  {
    TopologyHost host{0x20, 0};
    EXPECT_EQ(resolve_window_topology(0x10, host.queries()).top_level_hwnd, 0x20);
  }
  {
    TopologyHost host{0, 0};
    const WindowTopology t = resolve_window_topology(0x10, host.queries());
    EXPECT_EQ(t.top_level_hwnd, 0x10);
    EXPECT_EQ(t.parent_class_name, "");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"parent 16", "ancestor 16 2", "class 16", "class 16", "long 16 -16",
                                                    "long 16 -20"}));
  }
  TopologyHost failing{0x20, 0x30};
  WindowTopologyQueries queries = failing.queries();
  queries.get_window_long = [](std::int64_t, int) -> std::int64_t { throw std::runtime_error("window long"); };
  EXPECT_THROW((void)resolve_window_topology(0x10, queries), std::runtime_error);
}

TEST(NonClientAnswers, NcCalcSizeAndMaximizedBoundsOnEveryMonitorLayout) {
  EXPECT_EQ(custom_nccalc_result(true, 1), std::optional<std::int64_t>(0));
  EXPECT_EQ(custom_nccalc_result(true, 0), std::nullopt);
  EXPECT_EQ(custom_nccalc_result(false, 1), std::nullopt);
  struct Case {
    const char* name;
    WindowRect monitor, work;
    MaximizedBounds expected;
  };
  const Case cases[] = {
      {"bottom taskbar", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, {0, 0, 1920, 1040}},
      {"left of the primary", {-1920, 0, 0, 1080}, {-1920, 0, 0, 1040}, {0, 0, 1920, 1040}},
      {"left taskbar", {0, 0, 1920, 1080}, {48, 0, 1920, 1080}, {48, 0, 1872, 1080}},
      {"top taskbar above the primary", {0, -1080, 1920, 0}, {0, -1040, 1920, 0}, {0, 40, 1920, 1040}},
      {"empty work area", {0, 0, 1920, 1080}, {100, 0, 100, 0}, {100, 0, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(maximize_work_area_bounds(c.monitor, c.work), c.expected) << c.name;
}

// ---- Drag ----

TEST(DragGeometry, TargetMovesOnlyOutsideTheThresholdCircle) {
  const WindowRect start{10, 20, 30, 40};
  struct Case {
    ScreenPoint pointer;
    int threshold;
    std::optional<ScreenPoint> expected;
  };
  const Case cases[] = {
      {{103, 100}, 4, std::nullopt},        {{102, 103}, 4, std::nullopt},        {{104, 100}, 4, ScreenPoint{14, 20}},
      {{103, 103}, 4, ScreenPoint{13, 23}}, {{100, 100}, 0, ScreenPoint{10, 20}}, {{100, 100}, -3, ScreenPoint{10, 20}},
      {{90, 130}, 4, ScreenPoint{0, 50}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manual_drag_target({100, 100}, c.pointer, start, c.threshold), c.expected)
        << c.pointer.x << "," << c.pointer.y << " threshold " << c.threshold;
  }
  EXPECT_EQ(manual_drag_target({100, 100}, {103, 100}, start), std::nullopt);
}

TEST(DragGeometry, RestoredRectKeepsThePointersPlaceInsideTheWorkArea) {
  struct Case {
    const char* name;
    ScreenPoint pointer;
    WindowRect maximized, normal, work;
    int titlebar;
    WindowRect expected;
  };
  const WindowRect work{0, 0, 1920, 1040}, normal{100, 100, 1100, 700};
  const Case cases[] = {
      {"middle", {960, 20}, work, normal, work, 50, {460, 0, 1460, 600}},
      {"below the title bar", {960, 80}, work, normal, work, 50, {460, 30, 1460, 630}},
      {"right edge", {1919, 10}, work, normal, work, 50, {920, 0, 1920, 600}},
      {"left edge", {5, 20}, work, normal, work, 50, {2, 0, 1002, 600}},
      {"no title bar height", {960, 5}, work, normal, work, 0, {460, 4, 1460, 604}},
      {"half to even", {99, 10}, {0, 0, 198, 1040}, {0, 0, 101, 700}, work, 50, {48, 0, 149, 700}},
      {"normal larger than the work area", {700, 300}, work, {0, 0, 3000, 2000}, work, 50, {0, 0, 1920, 1040}},
      {"monitor left of the primary",
       {-960, 10},
       {-1920, 0, 0, 1040},
       normal,
       {-1920, 0, 0, 1040},
       50,
       {-1460, 0, -460, 600}},
      {"overhanging maximized window", {960, 10}, {-8, -8, 1928, 1048}, normal, work, 50, {460, 0, 1460, 600}},
      {"pointer left of the window", {-50, 10}, work, normal, work, 50, {0, 0, 1000, 600}},
      {"pointer right of the window", {2000, 10}, work, normal, work, 50, {920, 0, 1920, 600}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(restored_drag_rect(c.pointer, c.maximized, c.normal, c.work, c.titlebar), c.expected) << c.name;
  }
}

// ---- Start-up geometry ----

TEST(TabletStartupGeometry, EveryRowOfTheFit) {
  const WindowRect work{0, 0, 1920, 1040};
  const auto request = [&](StartupGeometry4 current, bool persisted, std::optional<double> scale,
                           std::optional<std::pair<int, int>> preferred = std::pair{1140, 760}) {
    TabletStartupRequest r;
    r.screen_w = 1920;
    r.screen_h = 1080;
    r.current = current;
    r.adaptive = {1000, 667, 0, 0};
    r.work_area = work;
    r.preferred_logical_size = preferred;
    r.ui_scale = scale;
    r.persisted_tablet_geometry = persisted;
    return r;
  };
  const StartupGeometry4 none{0, 0, 0, 0};
  struct Case {
    const char* name;
    TabletStartupRequest request;
    StartupGeometry4 expected;
  };
  std::vector<Case> cases = {
      {"scale 1", request(none, false, 1.0), {1140, 760, 390, 140}},
      {"scale 1.25", request(none, false, 1.25), {1425, 950, 247, 45}},
      {"scale 1.5 higher than the work area", request(none, false, 1.5), {1524, 1016, 198, 12}},
      {"scale 0.5 floors and widens to the minimum", request(none, false, 0.5), {900, 600, 510, 220}},
      {"scale 0 counts as 1", request(none, false, 0.0), {1140, 760, 390, 140}},
      {"scale none counts as 1", request(none, false, std::nullopt), {1140, 760, 390, 140}},
      {"preferred one pixel off keeps the width",
       request(none, false, 1.0, std::pair{1141, 760}),
       {1141, 761, 389, 139}},
      {"preferred two pixels off takes the height",
       request(none, false, 1.0, std::pair{1143, 760}),
       {1140, 760, 390, 140}},
      {"preferred 1140 x 700", request(none, false, 1.0, std::pair{1140, 700}), {1050, 700, 435, 170}},
      {"saved tablet kept", request({1230, 800, 100, 50}, true, 1.0), {1230, 800, 100, 50}},
      {"saved but not marked tablet", request({1230, 800, 100, 50}, false, 1.0), {1140, 760, 390, 140}},
      {"saved off the ratio", request({1200, 700, 100, 50}, true, 1.0), {1140, 760, 390, 140}},
      {"saved higher than the limit", request({1560, 1040, 0, 0}, true, 1.0), {1140, 760, 390, 140}},
      {"saved narrower than the minimum", request({840, 560, 0, 0}, true, 1.0), {1140, 760, 390, 140}},
      {"saved without a size", request({0, 0, 10, 10}, true, 1.0), {1140, 760, 390, 140}},
      {"saved far right pulled in", request({1200, 800, 1800, 1000}, true, 1.0), {1200, 800, 1800, 960}},
      {"saved far left pulled in", request({1200, 800, -1500, -900}, true, 1.0), {1200, 800, -1120, -720}},
  };
  {
    TabletStartupRequest r = request({1140, 760, 100, 50}, true, 1.0);
    r.work_area = WindowRect{1920, 0, 3840, 1040};
    cases.push_back({"saved on a second monitor", r, {1140, 760, 860, 50}});
  }
  {
    TabletStartupRequest r = request(none, false, 1.0, std::nullopt);
    r.work_area.reset();
    cases.push_back({"adaptive height without a work area", r, {1000, 667, 460, 206}});
  }
  {
    TabletStartupRequest r = request(none, false, 1.0);
    r.work_area = WindowRect{0, 0, 1024, 559};
    cases.push_back({"small work area: the height limit has the last word", r, {802, 535, 111, 12}});
  }
  {
    TabletStartupRequest r = request(none, false, 1.0);
    r.work_area.reset();
    r.screen_w = 800;
    r.screen_h = 500;
    cases.push_back({"small screen", r, {720, 480, 40, 10}});
    r.screen_w = 600;
    r.screen_h = 400;
    cases.push_back({"screen below the floor", r, {640, 427, 0, 26}});
  }
  for (const Case& c : cases) EXPECT_EQ(fit_tablet_startup_geometry(c.request), c.expected) << c.name;
}

// ---- Manual resize ----

TEST(ManualResize, AspectLockedTargetsForEveryEdge) {
  struct Case {
    const char* name;
    std::string_view edge;
    int dx, dy;
    std::optional<WindowRect> expected;
    WindowRect start{100, 100, 1300, 900};
  };
  const Case cases[] = {
      {"right", "right", 120, 0, WindowRect{100, 100, 1420, 980}},
      {"bottom", "bottom", 0, 100, WindowRect{100, 100, 1450, 1000}},
      {"left", "left", -60, 0, WindowRect{40, 100, 1300, 940}},
      {"top_left: height drives, room caps", "top_left", -30, -100, WindowRect{0, 33, 1300, 900}},
      {"top_right: height drives", "top_right", 60, -60, WindowRect{100, 40, 1390, 900}},
      {"bottom 3 px: 1204.5 to even", "bottom", 0, 3, WindowRect{100, 100, 1304, 903}},
      {"bottom 1 px: 1201.5 to even", "bottom", 0, 1, WindowRect{100, 100, 1302, 901}},
      {"right stops at the minimum", "right", -500, 0, WindowRect{100, 100, 1000, 700}},
      {"bottom_right ends on the work area's edge", "bottom_right", 1200, 600, WindowRect{100, 100, 1510, 1040}},
      {"top capped by the height room", "top", 0, -600, WindowRect{100, 0, 1450, 900}},
      {"bottom_left keeps right and top", "bottom_left", -60, 10, WindowRect{40, 100, 1300, 940}},
      {"no movement", "right", 0, 0, WindowRect{100, 100, 1300, 900}},
      {"tie goes to the width", "bottom_right", 120, 90, WindowRect{100, 100, 1420, 980}, {100, 100, 1300, 1000}},
      {"capitals and blanks", "Right ", 120, 0, WindowRect{100, 100, 1420, 980}},
      {"unknown edge", "middle", 120, 0, std::nullopt},
      {"empty edge", "", 120, 0, std::nullopt},
      {"kept side outside the work area", "right", 10, 0, std::nullopt, {-50, 100, 1150, 900}},
  };
  for (const Case& c : cases) {
    ManualResizeRequest r;
    r.edge = c.edge;
    r.start_pointer = {500, 500};
    r.current_pointer = {500 + c.dx, 500 + c.dy};
    r.start_rect = c.start;
    r.work_area = {0, 0, 1920, 1040};
    r.minimum_size = {900, 600};
    EXPECT_EQ(manual_resize_target(r), c.expected) << c.name;
  }
}

TEST(ManualResize, EdgeBandsOfTheClientArea) {
  struct Case {
    int x, y;
    std::optional<std::string_view> expected;
    int border = 8, width = 1140, height = 760;
    bool maximized = false;
  };
  const Case cases[] = {
      {0, 0, RESIZE_TOP_LEFT},          {1139, 0, RESIZE_TOP_RIGHT}, {0, 759, RESIZE_BOTTOM_LEFT},
      {1139, 759, RESIZE_BOTTOM_RIGHT}, {7, 400, RESIZE_LEFT},       {8, 400, std::nullopt},
      {1132, 400, RESIZE_RIGHT},        {1131, 400, std::nullopt},   {500, 752, RESIZE_BOTTOM},
      {500, 751, std::nullopt},         {500, 400, std::nullopt},    {-5, 400, RESIZE_LEFT},
      {1200, 400, RESIZE_RIGHT},        {500, 3, RESIZE_TOP},        {0, 0, std::nullopt, 8, 1140, 760, true},
      {0, 400, RESIZE_LEFT, 0},         {1, 400, std::nullopt, 0},   {0, 0, RESIZE_TOP_LEFT, 8, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_manual_resize_edge(c.x, c.y, c.width, c.height, c.border, c.maximized), c.expected)
        << c.x << "," << c.y << " border " << c.border;
  }
}

// ---- Tablet viewport ----

TEST(TabletViewport, CompactAndWideLayoutsAndDegenerateSizes) {
  const std::array<double, 4> tablet{0.078, 0.061, 0.923, 0.923};
  struct Case {
    const char* name;
    TabletViewportRequest request;
    TabletViewportLayout expected;
  };
  const Case cases[] = {
      {"100 % compact",
       {1140, 760, {0, 0, 1140, 760}, tablet, ShellMetrics::from_scale(1.0)},
       {88, 46, 964, 655, 50, 604, 212, true}},
      {"125 % compact",
       {1425, 950, {0, 0, 1425, 950}, tablet, ShellMetrics::from_scale(1.25)},
       {111, 57, 1204, 819, 62, 756, 264, true}},
      {"wide, sidebar capped",
       {1920, 1040, {180, 0, 1560, 1040}, tablet, ShellMetrics::from_scale(1.0)},
       {301, 63, 1318, 896, 50, 845, 280, false}},
      {"whole image",
       {800, 500, {0, 0, 800, 500}, {0.0, 0.0, 1.0, 1.0}, ShellMetrics::from_scale(1.0)},
       {0, 0, 800, 500, 50, 449, 176, true}},
      {"one pixel",
       {1, 1, {0, 0, 0, 0}, {0.0, 0.0, 1.0, 1.0}, ShellMetrics::from_scale(1.0)},
       {0, 0, 1, 1, 1, 1, 1, true}},
      {"fractions past the container",
       {800, 500, {0, 0, 800, 500}, {0.5, 0.0, 2.0, 1.0}, ShellMetrics::from_scale(1.0)},
       {400, 0, 400, 500, 50, 449, 40, true}},
      {"reversed fractions",
       {800, 500, {0, 0, 800, 500}, {0.5, 0.0, 0.2, 1.0}, ShellMetrics::from_scale(1.0)},
       {400, 0, 1, 500, 50, 449, 1, true}},
      {"zero container",
       {0, -5, {0, 0, 1140, 760}, tablet, ShellMetrics::from_scale(1.0)},
       {0, 0, 1, 1, 1, 1, 1, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_tablet_viewport_layout(c.request), c.expected) << c.name;
}

// ---- Frame request, style, caption controls, hit classification, status ----

TEST(FrameRequest, OnlyWindowsWithoutANativeFlagGetsTheCustomFrame) {
  EXPECT_TRUE(custom_shell_requested("win32"));
  EXPECT_FALSE(custom_shell_requested("win32", true));
  EXPECT_FALSE(custom_shell_requested("win32", false, true));
  EXPECT_FALSE(custom_shell_requested("linux"));
  EXPECT_FALSE(custom_shell_requested("Win32"));
  EXPECT_FALSE(custom_shell_requested());  // this build's own platform
  const std::pair<std::int64_t, std::int64_t> styles[] = {
      {0x16CF0000, 0x160F0000},
      {0, 0x000F0000},
      {0x96000000, 0x960F0000},
      {static_cast<std::int32_t>(0x96000000u), static_cast<std::int64_t>(0xFFFFFFFF960F0000ull)},
  };
  for (const auto& [style, expected] : styles) EXPECT_EQ(custom_window_style(style), expected) << style;
  EXPECT_EQ(custom_window_style(static_cast<std::int32_t>(0x96000000u)) & 0xFFFFFFFF, 0x960F0000);
}

std::string rects_text(const std::array<HitTestRect, 4>& rects) {
  std::string out;
  for (const HitTestRect& r : rects) out += rect_text(r);
  return out;
}

TEST(CaptionControls, WideNarrowReversedAndZeroWidthHeaders) {
  const ShellMetrics m = ShellMetrics::from_scale(1.0);
  EXPECT_EQ(rects_text(caption_control_rects({0, 0, 1000, 50}, m)),
            "(772, 0, 856, 50)(856, 0, 904, 50)(904, 0, 952, 50)(952, 0, 1000, 50)");
  EXPECT_EQ(rects_text(caption_control_rects({40, 30, 940, 80}, m)),
            "(712, 30, 796, 80)(796, 30, 844, 80)(844, 30, 892, 80)(892, 30, 940, 80)");
  EXPECT_EQ(rects_text(caption_control_rects({0, 0, 100, 50}, m)),
            "(0, 0, 84, 50)(84, 0, 100, 50)(100, 0, 100, 50)(100, 0, 100, 50)");
  EXPECT_EQ(rects_text(caption_control_rects({500, 10, 400, 5}, m)),
            "(500, 10, 500, 10)(500, 10, 500, 10)(500, 10, 500, 10)(500, 10, 500, 10)");
  ShellMetrics zero = m;
  zero.control_width = 0;
  EXPECT_EQ(rects_text(caption_control_rects({0, 0, 1000, 50}, zero)),
            "(916, 0, 1000, 50)(1000, 0, 1000, 50)(1000, 0, 1000, 50)(1000, 0, 1000, 50)");
  EXPECT_EQ(rects_text(caption_control_rects({0, 0, 200, 50}, zero)),
            "(116, 0, 200, 50)(200, 0, 200, 50)(200, 0, 200, 50)(200, 0, 200, 50)");
  EXPECT_EQ(rects_text(caption_control_rects({0, 0, 2000, 50}, zero)).substr(0, 40),
            "(1916, 0, 2000, 50)(2000, 0, 2000, 50)(2");
}

TEST(HitClassification, ResizeZonesThenControlsThenCaption) {
  struct Case {
    int x, y;
    int expected;
    int border = 8;
    bool maximized = false;
  };
  const Case resize[] = {
      {100, 100, HTTOPLEFT},    {107, 400, HTLEFT},      {108, 400, HTCLIENT},       {1092, 400, HTRIGHT},
      {1091, 400, HTCLIENT},    {600, 759, HTBOTTOM},    {1099, 766, HTBOTTOMRIGHT}, {1099, 100, HTTOPRIGHT},
      {100, 766, HTBOTTOMLEFT}, {600, 100, HTTOP},       {50, 400, HTLEFT},          {100, 100, HTCLIENT, 8, true},
      {100, 400, HTLEFT, 0},    {101, 400, HTCLIENT, 0},
  };
  for (const Case& c : resize) {
    EXPECT_EQ(classify_resize_hit(c.x, c.y, 100, 100, 1100, 767, c.border, c.maximized), c.expected)
        << c.x << "," << c.y;
  }
  EXPECT_EQ(classify_resize_hit(5, 400, 0, 0, 10, 800, 8), HTLEFT);  // both bands: left wins
  EXPECT_EQ(classify_resize_hit(500, 5, 0, 0, 1000, 10, 8), HTTOP);

  const ShellMetrics m = ShellMetrics::from_scale(1.0);
  const HitTestRect header{0, 0, 1000, 50};
  const std::array<HitTestRect, 4> controls = caption_control_rects(header, m);
  EXPECT_EQ(classify_shell_hit(HTTOPRIGHT, 960, 10, header, controls), HTTOPRIGHT);
  const std::pair<ScreenPoint, int> points[] = {
      {{960, 10}, HTCLIENT}, {{500, 10}, HTCAPTION}, {{500, 50}, HTCLIENT}, {{1000, 10}, HTCLIENT},
      {{772, 0}, HTCLIENT},  {{771, 0}, HTCAPTION},  {{0, 49}, HTCAPTION},
  };
  for (const auto& [p, expected] : points) {
    EXPECT_EQ(classify_shell_hit(HTCLIENT, p.x, p.y, header, controls), expected) << p.x << "," << p.y;
  }
  EXPECT_EQ(classify_shell_hit(HTCLIENT, 500, 10, std::nullopt, controls), HTCLIENT);
  EXPECT_EQ(classify_shell_hit(HTCLIENT, 500, 10, header), HTCAPTION);
}

TEST(ShellStatusLine, NamesSimulatorAndAircraftOnlyWhileConnected) {
  const std::string sep = "  \u00b7  ";
  struct Case {
    std::optional<std::string_view> state, simulator, aircraft;
    ShellStatus expected;
  };
  const Case cases[] = {
      {"live", "msfs", "a320", {"Connected" + sep + "MSFS" + sep + "A320", true}},
      {"  RUNNING ", "X-Plane", "", {"Connected" + sep + "X-Plane", true}},
      {"RUNNING", "xplane", std::nullopt, {"Connected" + sep + "X-Plane", true}},
      {"LIVE", "MSFS and X-PLANE", " b738 ", {"Connected" + sep + "MSFS" + sep + "B738", true}},
      {"RUNNING", std::nullopt, std::nullopt, {"Connected", true}},
      {"connecting", "msfs", "a320", {"Disconnected", false}},
      {std::nullopt, "msfs", "a320", {"Disconnected", false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(project_shell_status(c.state, c.simulator, c.aircraft), c.expected) << c.state.value_or("none");
  }
}

}  // namespace shell_geometry_test
}  // namespace flyvane_v2::core
