/*
 * Turns screen, container and picture sizes into window places, column widths, line breaks and
 * scaled pixels, with no state kept between calls. For the background, background_fit_numer picks
 * a scale in eighths and background_scaled_size turns it into the output size that both scalers
 * allocate and fill. centred_image_box gives a picture's place in the four-number form that
 * native_screen_layout takes to set the screen rectangle over it. The scale must be positive
 * wherever it is passed in, since the samplers divide by it.
 */
#include "flyvane_v2/launcher/kit/window_layout.hpp"

#include <algorithm>
#include <cmath>

namespace flyvane_v2::launcher {
namespace {

// C++ division drops the fraction toward zero, so a quotient with a remainder and unlike signs is
// lowered by one: -5 / 2 is -2 in C++ and -3 here. The divisor must not be 0.
std::int64_t layout_floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Halves go to the even neighbour (the default rounding mode of the FPU).
double round_half_even(double v) { return std::nearbyint(v); }

}  // namespace

// A 1920 by 1080 screen gives 1689 by 950 at (115, 65), with a minimum of 1100 by 702. The minimum
// never exceeds the size itself.
StartupGeometry compute_startup_geometry(int screen_w, int screen_h) {
  const int safe_w = std::max(800, screen_w);
  const int safe_h = std::max(600, screen_h);
  StartupGeometry g;
  // The lower bounds of 980 and 620 win over the screen size. On an 800 by 600 screen the window
  // is 980 by 620, the centring comes out negative and the place is held at (0, 0).
  g.width = std::max(980, std::min(static_cast<int>(0.88 * safe_w), safe_w - 24));
  g.height = std::max(620, std::min(static_cast<int>(0.88 * safe_h), safe_h - 24));
  g.min_width = std::min(g.width, std::max(900, std::min(1100, static_cast<int>(0.65 * safe_w))));
  g.min_height = std::min(g.height, std::max(560, std::min(760, static_cast<int>(0.65 * safe_h))));
  g.x = static_cast<int>(std::max<std::int64_t>(0, layout_floor_div(safe_w - g.width, 2)));
  g.y = static_cast<int>(std::max<std::int64_t>(0, layout_floor_div(safe_h - g.height, 2)));
  return g;
}

// A window saved as 1920 by 1080 at (1500, 100) comes back on a 1366 by 768 screen as 1362 by 764
// at (4, 4).
WindowGeometry resolve_saved_window_geometry(int screen_w, int screen_h, WindowGeometry fallback,
                                             WindowGeometry saved) {
  if (saved.width < 640 || saved.height < 480) return fallback;
  WindowGeometry g;
  g.width = std::max(640, std::min(std::max(640, screen_w - 4), saved.width));
  g.height = std::max(480, std::min(std::max(480, screen_h - 4), saved.height));
  // A place saved on a monitor unplugged since, or on a larger screen, would leave the window
  // a sliver at the edge: it is moved, as little as it takes, to lie wholly on the screen.
  g.x = std::clamp(saved.x, 0, std::max(0, screen_w - g.width));
  // The inner max keeps the upper bound from falling below 0 when the screen is smaller than the
  // window, as std::clamp needs its bounds in order; the place is then 0.
  g.y = std::clamp(saved.y, 0, std::max(0, screen_h - g.height));
  return g;
}

// Shares are taken from the whole usable width, not from what is left after a minimum was applied,
// so large minimums can push the sum past it. With 600 usable, weights 1, 2, 1 and minimums 400,
// 50, 50, the widths are 400, 300 and 50.
std::vector<std::pair<std::string, int>> compute_table_column_widths(std::int64_t width,
                                                                     const std::vector<TableColumnSpec>& spec) {
  std::vector<std::pair<std::string, int>> out;
  if (spec.empty()) return out;
  const std::int64_t usable = std::max<std::int64_t>(180, width - 6);
  const auto weight_of = [](const TableColumnSpec& c) { return std::max(0.01, c.weight); };
  double total = 0.0;
  for (const auto& c : spec) total += weight_of(c);
  std::int64_t used = 0;
  for (std::size_t i = 0; i < spec.size(); ++i) {
    const auto& c = spec[i];
    std::int64_t w = 0;
    if (i + 1 < spec.size()) {
      w = std::max<std::int64_t>(c.min_width,
                                 static_cast<std::int64_t>(round_half_even(static_cast<double>(usable) *
                                                                           (weight_of(c) / total))));
      used += w;
    } else {
      // The last column takes up the rounding error of the others: 200 usable over three equal
      // weights gives 67, 67 and 66.
      w = std::max<std::int64_t>(c.min_width, usable - used);
    }
    // Both entries of a repeated name have counted toward the total weight and the used width,
    // though one width is kept.
    const auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == c.name; });
    if (it != out.end()) {
      it->second = static_cast<int>(w);
    } else {
      out.emplace_back(c.name, static_cast<int>(w));
    }
  }
  return out;
}

// The lower bound of 120 wins over the parent: with a margin of 24, a parent of 300 gives 276 and
// a parent of 100 gives 120.
int wrap_length_for(std::int64_t parent_width, int margin) {
  if (parent_width <= 1) return 0;
  return static_cast<int>(std::max<std::int64_t>(120, parent_width - margin));
}

std::vector<std::size_t> flow_line_breaks(const std::vector<long>& widths, long width, int gap) {
  std::vector<std::size_t> breaks;
  long used = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // The first item opens line one without a gap before it, and an exact fit stays on the line.
    // Widths 50, 60, 40 with gap 10 in 120 give 50, then 120, then 170, so the lines start at
    // items 0 and 2. No items give no lines.
    if (breaks.empty() || (width > 0 && used + gap + widths[i] > width)) {
      breaks.push_back(i);
      used = widths[i];
    } else {
      used += gap + widths[i];
    }
  }
  return breaks;
}

int background_fit_numer(int src_w, int src_h, int target_w, int target_h) {
  // A side of 0 or less counts as 1, which keeps the divisions below defined.
  src_w = std::max(1, src_w);
  src_h = std::max(1, src_h);
  if (target_w <= 1 || target_h <= 1) return 8;
  const double contain = std::min(static_cast<double>(target_w) / src_w, static_cast<double>(target_h) / src_h);
  if (contain >= 0.98 && contain <= 1.02) return 8;
  // Rounded to the nearest eighth, not down, so the picture can overhang the target. A side of
  // 1000 in a target of 1450 gives 11.6, hence 12 eighths and 1500 pixels.
  const double eighths = round_half_even(contain * 8.0);
  // Capped: a huge fit factor would only build a picture far larger than any screen.
  return static_cast<int>(std::clamp(eighths, 1.0, static_cast<double>(kBackgroundMaxNumer)));
}

std::pair<int, int> background_scaled_size(int src_w, int src_h, int numer) {
  const auto side = [numer](int s) {
    // Adding 7 before dividing by 8 rounds up: 10 pixels at 5 eighths are 6.25 and become 7. The
    // product is formed in 64 bits so that it cannot overflow int.
    return static_cast<int>((static_cast<std::int64_t>(s) * numer + 7) / 8);
  };
  return {side(src_w), side(src_h)};
}

namespace {

// Output column i (or row j) shows source column 8i / numer.
std::vector<int> background_source_index(int out_size, int numer) {
  std::vector<int> index(static_cast<std::size_t>(std::max(0, out_size)));
  // The index stays inside the source as long as out_size came from background_scaled_size with
  // the same numer. For 10 pixels at 5 eighths the last output index is 6, and 48 / 5 reads column
  // 9.
  for (int i = 0; i < out_size; ++i) index[static_cast<std::size_t>(i)] = static_cast<int>((8LL * i) / numer);
  return index;
}

}  // namespace

std::vector<unsigned char> scale_background_rgba(const PixelRows& src, int numer) {
  const auto [out_w, out_h] = background_scaled_size(src.width, src.height, numer);
  std::vector<unsigned char> out(static_cast<std::size_t>(out_w) * static_cast<std::size_t>(out_h) * 4);
  std::vector<int> column = background_source_index(out_w, numer);
  // Turned into byte offsets once, so the inner loop only adds them to the row's start.
  for (int& c : column) c *= src.pixel_size;
  const auto [r, g, b, a] = src.offset;
  unsigned char* dst = out.data();
  for (int j = 0; j < out_h; ++j) {
    // Source rows repeat when enlarging: at 16 eighths, output rows 0 and 1 both read source row
    // 0.
    const unsigned char* row = src.pixels + static_cast<std::ptrdiff_t>((8LL * j) / numer) * src.pitch;
    for (const int c : column) {
      const unsigned char* px = row + c;
      dst[0] = px[r];
      dst[1] = px[g];
      dst[2] = px[b];
      dst[3] = px[a];
      dst += 4;
    }
  }
  return out;
}

// Whole words are copied, so the channel order inside them does not matter here. The source must
// hold src_w times src_h words.
std::vector<std::uint32_t> scale_background_pixels(const std::vector<std::uint32_t>& src, int src_w, int src_h,
                                                   int numer) {
  const auto [out_w, out_h] = background_scaled_size(src_w, src_h, numer);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(out_w) * static_cast<std::size_t>(out_h));
  const std::vector<int> column = background_source_index(out_w, numer);
  for (int j = 0; j < out_h; ++j) {
    const auto row = static_cast<std::size_t>((8LL * j) / numer) * static_cast<std::size_t>(src_w);
    std::uint32_t* dst = out.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(out_w);
    for (int i = 0; i < out_w; ++i) dst[i] = src[row + static_cast<std::size_t>(column[static_cast<std::size_t>(i)])];
  }
  return out;
}

std::array<std::int64_t, 4> centred_image_box(int root_w, int root_h, int img_w, int img_h) {
  img_w = std::max(1, img_w);
  img_h = std::max(1, img_h);
  // A picture of 1500 in a container of 1450 starts at -25, so it overhangs equally on both sides.
  return {layout_floor_div(root_w - img_w, 2), layout_floor_div(root_h - img_h, 2), img_w, img_h};
}

ScreenLayout native_screen_layout(int root_w, int root_h, const std::array<std::int64_t, 4>& image_box,
                                  const std::array<double, 4>& screen_ratio) {
  const auto [img_x, img_y, img_w, img_h] = image_box;
  const auto part = [](std::int64_t size, double rel) {
    return static_cast<std::int64_t>(static_cast<double>(size) * rel);
  };
  // The ratios are the left, top, right and bottom edges as fractions of the picture, in that
  // order.
  const std::int64_t left = img_x + part(img_w, screen_ratio[0]);
  const std::int64_t top = img_y + part(img_h, screen_ratio[1]);
  const std::int64_t right = img_x + part(img_w, screen_ratio[2]);
  const std::int64_t bottom = img_y + part(img_h, screen_ratio[3]);
  std::int64_t shell_w = std::max<std::int64_t>(760, right - left);
  std::int64_t shell_h = std::max<std::int64_t>(520, bottom - top);
  if (shell_w > root_w - 20) shell_w = std::max(200, root_w - 20);
  if (shell_h > root_h - 20) shell_h = std::max(200, root_h - 20);
  ScreenLayout s;
  // A change to either side recentres both coordinates in the container. A box of 1600 by 900 at
  // (0, 0) in a container of that size, with ratios 0.25, 0.25, 0.75, 0.75, gives 800 by 450; the
  // height rises to 520 and the place becomes (400, 190).
  if (shell_w == right - left && shell_h == bottom - top) {
    s.x = static_cast<int>(left);
    s.y = static_cast<int>(top);
  } else {
    s.x = static_cast<int>(layout_floor_div(root_w - shell_w, 2));
    s.y = static_cast<int>(layout_floor_div(root_h - shell_h, 2));
  }
  s.width = static_cast<int>(shell_w);
  s.height = static_cast<int>(shell_h);
  // 24 % of the width, held between 220 and 300: a width of 800 would give 192 and gets 220.
  s.sidebar_width = std::max(220, std::min(300, static_cast<int>(static_cast<double>(shell_w) * 0.24)));
  return s;
}

}  // namespace flyvane_v2::launcher
