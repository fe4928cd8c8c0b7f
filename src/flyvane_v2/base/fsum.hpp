// Exact sums of doubles, as Python's math.fsum keeps them: Shewchuk's non-overlapping
// partials, whose exact total is the exact sum of the inputs.
#pragma once

#include <span>
#include <vector>

namespace flyvane_v2::fsum {

// The partials, smallest magnitude first; their exact total is the exact sum of `values`.
[[nodiscard]] std::vector<double> partials(std::span<const double> values);

// math.fsum: the exact sum rounded once to the nearest double.
[[nodiscard]] double correctly_rounded(std::span<const double> values);

// The exact mean rounded once (up to the last bit of the remainder), as statistics.mean
// gives it for floats; 0 for no values.
[[nodiscard]] double mean(std::span<const double> values);

}  // namespace flyvane_v2::fsum
