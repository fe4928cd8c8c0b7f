// The main window's layout arithmetic: start-up and saved geometry, table column widths,
// wrap lengths, the EFB background fit and the screen rectangle over the picture. Pure
// functions, so the numbers are checked without a display.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace flyvane_v2::launcher {

struct StartupGeometry {
  int width = 0, height = 0, x = 0, y = 0, min_width = 0, min_height = 0;
  friend bool operator==(const StartupGeometry&, const StartupGeometry&) = default;
};

struct WindowGeometry {
  int width = 0, height = 0, x = 0, y = 0;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// The window's first size: most of the screen, centred, with a minimum size it keeps.
StartupGeometry compute_startup_geometry(int screen_w, int screen_h);

// The saved geometry kept wholly on the screen: the size cut to the screen less 4 pixels, a
// place that is off the screen moved onto it by the least it takes (a place on it stays
// as saved); a saved size below 640 by 480 gives `fallback` unchanged.
WindowGeometry resolve_saved_window_geometry(int screen_w, int screen_h, WindowGeometry fallback,
                                             WindowGeometry saved);

struct TableColumnSpec {
  std::string name;
  double weight = 0.0;
  int min_width = 0;
};

// The width of each column in spec order: shared by weight (a weight below 0.01 counts as
// 0.01), never below a column's minimum, the last column taking what the others leave. A
// repeated name overwrites the earlier width in place.
std::vector<std::pair<std::string, int>> compute_table_column_widths(std::int64_t width,
                                                                     const std::vector<TableColumnSpec>& spec);

// The wrap length of a label in a parent this wide; 0 while the parent is not shown yet
// (1 pixel or less), when the label keeps its wrap length.
int wrap_length_for(std::int64_t parent_width, int margin);

// Where each line of a left-to-right flow of `widths`, `gap` apart, starts within `width`:
// the index of every line's first item. An item wider than the width gets a line of its own;
// a width of 0 or less (not laid out yet) keeps every item on one line.
std::vector<std::size_t> flow_line_breaks(const std::vector<long>& widths, long width, int gap);

// The background is shown at numer eighths of its size. 8 means the picture unchanged
// (no picture size, a target of 1 pixel or less, a fit within 2 %, or a fit that rounds to
// eight eighths). The result is at least 1 and at most 32.
inline constexpr int kBackgroundMaxNumer = 32;
int background_fit_numer(int src_w, int src_h, int target_w, int target_h);

// The size of a picture shown at numer eighths (each side rounded up, as a subsample does).
std::pair<int, int> background_scaled_size(int src_w, int src_h, int numer);

// Nearest-neighbour scaling straight into the output size: pixel (i, j) of the output is
// source pixel (8i / numer, 8j / numer), identical to a zoom by numer followed by keeping
// every eighth pixel, with memory for the output alone. Pixels are row-major, one word each.
std::vector<std::uint32_t> scale_background_pixels(const std::vector<std::uint32_t>& src, int src_w, int src_h,
                                                   int numer);

// A picture's pixels where they lie: rows `pitch` bytes apart, `pixel_size` bytes a pixel,
// red, green, blue and alpha at `offset`.
struct PixelRows {
  const unsigned char* pixels = nullptr;
  int width = 0, height = 0, pitch = 0, pixel_size = 4;
  std::array<int, 4> offset{0, 1, 2, 3};
};

// The same sampling read in place and written as RGBA bytes (four a pixel, row-major): no
// copy of the source, one buffer of the output's size.
std::vector<unsigned char> scale_background_rgba(const PixelRows& src, int numer);

// (x, y, width, height) of a picture centred in the container; x and y are negative where
// the picture overhangs (rounded toward negative infinity).
std::array<std::int64_t, 4> centred_image_box(int root_w, int root_h, int img_w, int img_h);

struct ScreenLayout {
  int x = 0, y = 0, width = 0, height = 0, sidebar_width = 0;
  friend bool operator==(const ScreenLayout&, const ScreenLayout&) = default;
};

// The screen rectangle over the picture's display area without the custom frame: at least
// 760 by 520 (shrunk to fit the container, never below 200), centred when it had to change.
ScreenLayout native_screen_layout(int root_w, int root_h, const std::array<std::int64_t, 4>& image_box,
                                  const std::array<double, 4>& screen_ratio);

}  // namespace flyvane_v2::launcher
