// The window's layout arithmetic, and the background scaler against Tk's own zoom and
// subsample on a real interpreter (the test program runs under Xvfb).
#include "flyvane_v2/launcher/kit/window_layout.hpp"

#include "flyvane_v2/tk/tk.hpp"

#include <cstdio>

namespace flyvane_v2::launcher {
namespace {

TEST(WindowLayout, StartupGeometryFitsTheScreenAndKeepsItsFloors) {
  struct Case {
    int screen_w, screen_h;
    StartupGeometry expected;
  };
  const Case cases[] = {
      {1920, 1080, {1689, 950, 115, 65, 1100, 702}},
      {2560, 1440, {2252, 1267, 154, 86, 1100, 760}},
      {1280, 720, {1126, 633, 77, 43, 900, 560}},
      {640, 480, {980, 620, 0, 0, 900, 560}},  // tiny: the floors win, never negative
      {0, -10, {980, 620, 0, 0, 900, 560}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compute_startup_geometry(c.screen_w, c.screen_h), c.expected) << c.screen_w << "x" << c.screen_h;
  }
}

TEST(WindowLayout, SavedGeometryStaysOnTheScreen) {
  const WindowGeometry fallback{1689, 950, 115, 65};
  struct Case {
    WindowGeometry saved, expected;
  };
  const Case cases[] = {
      {{639, 900, 10, 10}, fallback},  // too small: fallback unchanged
      {{800, 479, 10, 10}, fallback},
      {{1200, 800, 100, 100}, {1200, 800, 100, 100}},  // wholly on the screen: kept as saved
      {{800, 600, 0, 0}, {800, 600, 0, 0}},
      {{800, 600, 1120, 480}, {800, 600, 1120, 480}},          // touching the far corner
      {{3000, 2000, -5000, 5000}, {1916, 1076, 0, 4}},         // larger than the screen, far off
      {{800, 600, -300, -100}, {800, 600, 0, 0}},              // partly off to the upper left
      {{800, 600, -790, -590}, {800, 600, 0, 0}},              // a sliver left on the screen
      {{800, 600, 5000, 3000}, {800, 600, 1120, 480}},         // off-screen right and below
      {{800, 600, 1200, 100}, {800, 600, 1120, 100}},          // one axis off, the other kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_saved_window_geometry(1920, 1080, fallback, c.saved), c.expected)
        << c.saved.width << "x" << c.saved.height << "+" << c.saved.x << "+" << c.saved.y;
  }
  // Places saved beside a 1600x1200 screen (a monitor unplugged since) that left 80 by 80
  // pixels of the window on it.
  EXPECT_EQ(resolve_saved_window_geometry(1600, 1200, fallback, {1500, 1000, 1520, 1120}),
            (WindowGeometry{1500, 1000, 100, 200}));
  EXPECT_EQ(resolve_saved_window_geometry(1600, 1200, fallback, {1500, 1000, -1420, -920}),
            (WindowGeometry{1500, 1000, 0, 0}));
}

TEST(WindowLayout, TableColumnsShareTheWidthByWeight) {
  using Widths = std::vector<std::pair<std::string, int>>;
  struct Case {
    std::int64_t width;
    std::vector<TableColumnSpec> spec;
    Widths expected;
  };
  const Case cases[] = {
      {600, {{"status", 0.18, 110}, {"detail", 0.82, 260}}, {{"status", 110}, {"detail", 484}}},
      {1000,
       {{"sensor", 0.3, 160}, {"state", 0.18, 120}, {"value", 0.52, 220}},
       {{"sensor", 298}, {"state", 179}, {"value", 517}}},
      {207, {{"a", 0.5, 10}, {"b", 0.5, 10}}, {{"a", 100}, {"b", 101}}},  // 100.5 rounds to even
      {209, {{"a", 0.5, 10}, {"b", 0.5, 10}}, {{"a", 102}, {"b", 101}}},  // 101.5 rounds to even
      {100, {{"metric", 0.35, 180}, {"value", 0.65, 220}}, {{"metric", 180}, {"value", 220}}},  // overflow
      {1, {{"a", 0.5, 10}, {"b", 0.5, 10}}, {{"a", 90}, {"b", 90}}},  // not shown yet: usable 180
      {500, {{"a", 0, 50}, {"b", -1, 50}, {"c", 2, 50}}, {{"a", 50}, {"b", 50}, {"c", 394}}},
      {400, {{"only", 1, 500}}, {{"only", 500}}},
      {400, {{"only", 1, 50}}, {{"only", 394}}},
      {400, {{"x", 0.5, 10}, {"y", 0.25, 10}, {"x", 0.25, 10}}, {{"x", 99}, {"y", 98}}},  // a repeat overwrites in place
      {400, {{"a", 0.9, 10}, {"b", 0.9, 10}, {"c", 0.01, 40}}, {{"a", 196}, {"b", 196}, {"c", 40}}},
      {400, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compute_table_column_widths(c.width, c.spec), c.expected) << c.width;
  }
}

TEST(WindowLayout, WrapLengthFollowsTheParentWidth) {
  EXPECT_EQ(wrap_length_for(900, 24), 876);
  EXPECT_EQ(wrap_length_for(500, 20), 480);
  EXPECT_EQ(wrap_length_for(130, 24), 120);
  EXPECT_EQ(wrap_length_for(1, 24), 0);
  EXPECT_EQ(wrap_length_for(0, 24), 0);
}

TEST(WindowLayout, FlowLinesBreakWhereTheNextItemWouldPassTheEdge) {
  struct Case {
    std::vector<long> widths;
    long width;
    std::vector<std::size_t> breaks;
  };
  const Case cases[] = {
      {{100, 100, 100}, 316, {0}},          // exactly fits: 100 + 8 + 100 + 8 + 100
      {{100, 100, 100}, 315, {0, 2}},       // one pixel short: the last item moves down
      {{100, 100, 100}, 150, {0, 1, 2}},    // one a line
      {{400, 50, 50}, 300, {0, 1}},         // too wide for any line: alone, not squeezed with others
      {{50, 400, 50}, 300, {0, 1, 2}},
      {{100, 100, 100}, 0, {0}},            // not laid out yet: one line
      {{}, 300, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flow_line_breaks(c.widths, c.width, 8), c.breaks) << "width " << c.width;
  }
}

TEST(WindowLayout, BackgroundFitInEighths) {
  struct Case {
    int target_w, target_h, numer;
  };
  const Case cases[] = {
      {1200, 800, 8},  {1164, 776, 8},  // 0.97: 7.76 rounds to eight eighths
      {1260, 840, 8},                   // 1.05: 8.4 rounds to eight eighths
      {1224, 816, 8},  {1176, 784, 8},  // within 2 %
      {1080, 720, 7},  {1000, 700, 7},  {800, 560, 5}, {150, 400, 1},
      {1425, 950, 10},                  // 9.5 eighths: tie to even
      {675, 450, 4},                    // 4.5 eighths: tie to even
      {60, 40, 1},                      // 0.4 eighths raised to one
      {1, 800, 8},     {1200, 0, 8},    // target of one pixel or less: unscaled
      {60000, 40000, 32},               // capped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(background_fit_numer(1200, 800, c.target_w, c.target_h), c.numer) << c.target_w << "x" << c.target_h;
  }
  EXPECT_EQ(background_scaled_size(1200, 800, 7), (std::pair<int, int>{1050, 700}));
  EXPECT_EQ(background_scaled_size(5, 3, 3), (std::pair<int, int>{2, 2}));  // sides rounded up
}

TEST(WindowLayout, NativeScreenRectangleOverTheDisplayArea) {
  const std::array<double, 4> ratio{0.078, 0.061, 0.923, 0.923};
  struct Case {
    int root_w, root_h;
    ScreenLayout expected;
  };
  const Case cases[] = {
      {1200, 800, {93, 48, 1014, 690, 243}},
      {1000, 700, {56, 42, 888, 604, 220}},
      {800, 560, {20, 20, 760, 520, 220}},  // raised to the floor size, centred
      {150, 400, {-25, 10, 200, 380, 220}},  // the 200 floor wins over 150 - 20
  };
  for (const auto& c : cases) {
    const int numer = background_fit_numer(1200, 800, c.root_w, c.root_h);
    const auto [w, h] = background_scaled_size(1200, 800, numer);
    const auto box = centred_image_box(c.root_w, c.root_h, w, h);
    EXPECT_EQ(native_screen_layout(c.root_w, c.root_h, box, ratio), c.expected) << c.root_w << "x" << c.root_h;
  }
  EXPECT_EQ(centred_image_box(1000, 700, 1050, 700), (std::array<std::int64_t, 4>{-25, 0, 1050, 700}));
  EXPECT_EQ(centred_image_box(10, 10, 13, 14), (std::array<std::int64_t, 4>{-2, -2, 13, 14}));  // floor
  // Without a picture the container is the picture.
  EXPECT_EQ(native_screen_layout(1200, 800, {0, 0, 1200, 800}, ratio), (ScreenLayout{93, 48, 1014, 690, 243}));
}

std::string hex_colour(std::uint32_t p) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(p & 0xFFFFFFu));
  return text;
}

TEST(WindowLayout, ScalerMatchesTkZoomThenSubsample) {
  tk::Interp interp;
  const std::pair<int, int> sizes[] = {{5, 3}, {7, 2}, {9, 9}, {1, 4}};
  for (const auto& [w, h] : sizes) {
    std::vector<std::uint32_t> src;
    std::string rows;
    for (int y = 0; y < h; ++y) {
      std::string row;
      for (int x = 0; x < w; ++x) {
        const std::uint32_t p = (static_cast<std::uint32_t>((x * 37 + 11) & 0xFF) << 16) |
                                (static_cast<std::uint32_t>((y * 53 + 7) & 0xFF) << 8) | static_cast<std::uint32_t>(x ^ y);
        src.push_back(p);
        row += (x ? " " : "") + hex_colour(p);
      }
      rows += "{" + row + "} ";
    }
    interp.call({"image", "create", "photo", "src", "-width", std::to_string(w), "-height", std::to_string(h)});
    interp.call({"src", "put", rows});
    for (const int numer : {1, 3, 5, 7, 9, 10, 13, 17}) {
      interp.call({"image", "create", "photo", "zoomed"});
      interp.call({"zoomed", "copy", "src", "-zoom", std::to_string(numer), std::to_string(numer)});
      interp.call({"image", "create", "photo", "fitted"});
      interp.call({"fitted", "copy", "zoomed", "-subsample", "8", "8"});
      const auto [out_w, out_h] = background_scaled_size(w, h, numer);
      ASSERT_EQ(interp.call({"image", "width", "fitted"}), std::to_string(out_w)) << w << "x" << h << " n" << numer;
      ASSERT_EQ(interp.call({"image", "height", "fitted"}), std::to_string(out_h)) << w << "x" << h << " n" << numer;
      const auto ours = scale_background_pixels(src, w, h, numer);
      ASSERT_EQ(ours.size(), static_cast<std::size_t>(out_w) * static_cast<std::size_t>(out_h));
      // Sampled in place from Tk's own block, the same pixels come out as RGBA bytes.
      const tk::PhotoBlockView block = interp.photo_block("src");
      const PixelRows in_tk{block.pixels, block.width, block.height, block.pitch, block.pixel_size,
                            {block.offset[0], block.offset[1], block.offset[2], block.offset[3]}};
      std::vector<unsigned char> expected_rgba;
      for (const std::uint32_t p : ours) {
        expected_rgba.insert(expected_rgba.end(), {static_cast<unsigned char>(p >> 16),
                                                   static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p),
                                                   255});
      }
      ASSERT_EQ(scale_background_rgba(in_tk, numer), expected_rgba) << w << "x" << h << " n" << numer;
      for (int y = 0; y < out_h; ++y) {
        for (int x = 0; x < out_w; ++x) {
          const std::uint32_t p = ours[static_cast<std::size_t>(y * out_w + x)];
          const std::string expected = std::to_string(p >> 16) + " " + std::to_string((p >> 8) & 0xFF) + " " +
                                       std::to_string(p & 0xFF);
          ASSERT_EQ(interp.call({"fitted", "get", std::to_string(x), std::to_string(y)}), expected)
              << w << "x" << h << " n" << numer << " at " << x << "," << y;
        }
      }
      interp.call({"image", "delete", "zoomed", "fitted"});
    }
    interp.call({"image", "delete", "src"});
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
