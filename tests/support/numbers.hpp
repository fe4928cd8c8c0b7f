// The non-finite values tests feed the readers, named once for every test file.
#pragma once

#include <limits>

namespace flyvane_v2::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace flyvane_v2::test
