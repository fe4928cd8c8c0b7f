// The versions block of the flight evidence: the client build, the MSFS connector file and
// the content of the aircraft profile that produced the flight. Examined once per evidence
// upload, never per sample.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
struct AircraftProfile;
class ProfileLoader;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// "<architecture>:<file name>:<mtime seconds>:<size>"; none without a path or when the file
// cannot be examined. A blank architecture reads "unknown".
[[nodiscard]] std::optional<std::string> connector_version_hint(const std::optional<std::string>& connector_path,
                                                                const std::optional<std::string>& architecture);
// The profile's name, category, disabled checks, limits, metadata and behaviour hints as
// JSON text with sorted keys and ASCII escapes: the same content gives the same text
// whatever the key order of the profile file.
[[nodiscard]] std::string profile_canonical_text(const core::AircraftProfile& profile);
// "<name>:<first 16 hex digits of the canonical text's SHA-256>"; none for a blank name or
// any failure to load or hash the profile.
[[nodiscard]] std::optional<std::string> profile_version_hint(std::string_view profile_name,
                                                              const core::ProfileLoader* loader);
// {"flyvane_version", "connector_version", "profile_version", "protocol_version"}, each a
// text or null.
[[nodiscard]] Json review_versions_payload(std::string_view app_version, const std::optional<std::string>& connector,
                                           const std::optional<std::string>& profile,
                                           std::string_view payload_schema_version);

}  // namespace flyvane_v2::launcher
