// The raw signal lookup over a caseless index built once per packet: the signal rows look
// up seven alias lists in one payload. Pure; the index belongs to the caller's thread.
#pragma once

#include <string>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/launcher/sensors/sensor_view_text.hpp"

namespace flyvane_v2::launcher {

// find_raw_signal's answer for the payload `index` is bound to (built with the ascii fold,
// the last of keys alike winning).
[[nodiscard]] TextPair find_raw_signal_in(const CaselessIndex& index, const std::vector<std::string>& aliases);

}  // namespace flyvane_v2::launcher
