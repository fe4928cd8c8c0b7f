#include "flyvane_v2/tools/performance/windows_runtime_performance.hpp"
