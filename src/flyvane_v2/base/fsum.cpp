#include "flyvane_v2/base/fsum.hpp"

#include <cmath>
#include <utility>

namespace flyvane_v2::fsum {

std::vector<double> partials(std::span<const double> values) {
  std::vector<double> out;
  for (double x : values) {
    std::size_t i = 0;
    for (double y : out) {
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      const double hi = x + y;
      const double lo = y - (hi - x);
      if (lo != 0.0) out[i++] = lo;
      x = hi;
    }
    out.resize(i);
    out.push_back(x);
  }
  return out;
}

double correctly_rounded(std::span<const double> values) {
  const std::vector<double> parts = partials(values);
  if (parts.empty()) return 0.0;
  std::size_t n = parts.size();
  double hi = parts[--n];
  double lo = 0.0;
  while (n > 0) {
    const double x = hi;
    const double y = parts[--n];
    hi = x + y;
    const double yr = hi - x;
    lo = y - yr;
    if (lo != 0.0) break;
  }
  // Half-way cases: the partials below decide the direction of the last rounding.
  if (n > 0 && ((lo < 0.0 && parts[n - 1] < 0.0) || (lo > 0.0 && parts[n - 1] > 0.0))) {
    const double y = lo * 2.0;
    const double x = hi + y;
    if (y == x - hi) hi = x;
  }
  return hi;
}

double mean(std::span<const double> values) {
  if (values.empty()) return 0.0;
  const std::vector<double> parts = partials(values);
  // The exact sum as hi + lo, then one division with the remainder carried.
  double hi = 0.0;
  double lo = 0.0;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    const double sum = hi + *it;
    lo += *it - (sum - hi);
    hi = sum;
  }
  const double n = static_cast<double>(values.size());
  const double q = hi / n;
  return q + (std::fma(-q, n, hi) + lo) / n;
}

}  // namespace flyvane_v2::fsum
