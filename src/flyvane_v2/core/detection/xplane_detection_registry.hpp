// The X-Plane detection registry: for every overlay profile whose "simulator" hint names
// X-Plane, the probe datarefs its "xplane_detection" block declares. The X-Plane listener
// subscribes every profile's probes and hands their values to the identity tracker.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

class ProfileLoader;

struct XPlaneDetectionRecord {
  std::string profile_name;
  std::vector<std::string> probes;  // trimmed, blank entries dropped, declaration order
  std::string category;
  [[nodiscard]] bool operator==(const XPlaneDetectionRecord&) const = default;
};

// In the order of the loader's overlay profile names; a profile that fails to load, whose
// simulator hint does not begin with "xplane" or that declares no probe is left out.
// Without a loader: the installed profiles, built once and kept for the process.
[[nodiscard]] std::vector<XPlaneDetectionRecord> xplane_detection_registry(const ProfileLoader* loader = nullptr);

// A dataref entry of profile metadata as planning takes it: text trimmed of white space;
// null, false, zero, empty and blank entries give nullopt; other kinds their Python text.
[[nodiscard]] std::optional<std::string> dataref_entry_text(const Json& entry);

}  // namespace flyvane_v2::core
