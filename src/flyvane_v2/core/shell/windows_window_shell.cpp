#include "flyvane_v2/core/shell/windows_window_shell.hpp"

#include <algorithm>
#include <cmath>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/shell/shell_rounding.hpp"

namespace flyvane_v2::core {

bool is_resize_edge(std::string_view edge) noexcept {
  return std::find(RESIZE_EDGES.begin(), RESIZE_EDGES.end(), edge) != RESIZE_EDGES.end();
}

std::string rect_text(const ShellRect& rect) {
  return "(" + std::to_string(rect.left) + ", " + std::to_string(rect.top) + ", " + std::to_string(rect.right) + ", " +
         std::to_string(rect.bottom) + ")";
}

namespace {

int scaled_metric(int base, double scale) { return std::max(1, static_cast<int>(shell_round(base * scale))); }

}  // namespace

ShellMetrics ShellMetrics::from_scale(std::optional<double> scale) {
  const double value = (!scale || *scale == 0.0) ? 1.0 : *scale;
  // Operand order as written: a NaN keeps the lower bound.
  const double safe_scale = std::min(4.0, std::max(0.75, value));
  ShellMetrics m;
  m.scale = safe_scale;
  m.titlebar_height = scaled_metric(50, safe_scale);
  m.control_width = scaled_metric(48, safe_scale);
  m.website_width = scaled_metric(84, safe_scale);
  m.resize_border = scaled_metric(8, safe_scale);
  m.horizontal_padding = scaled_metric(12, safe_scale);
  m.logo_height = scaled_metric(30, safe_scale);
  return m;
}

ShellMetrics ShellMetrics::from_dpi(std::int64_t dpi) {
  const std::int64_t safe_dpi = std::max<std::int64_t>(1, dpi);
  return from_scale(static_cast<double>(safe_dpi) / BASE_DPI);
}

double tk_logical_scale(ShellTkRoot* root) {
  if (!root) return 1.0;
  const std::optional<double> tk_scaling = pyfloat::parse_float_text(root->tk_scaling());
  if (!tk_scaling) return 1.0;
  return std::min(4.0, std::max(0.75, *tk_scaling / BASE_TK_SCALING));
}

}  // namespace flyvane_v2::core
