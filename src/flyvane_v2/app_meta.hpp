// The program's version constants.
#pragma once

namespace flyvane_v2::app_meta {

inline constexpr const char* APP_NAME = "flyvane_v2_desktop";
inline constexpr const char* APP_PRODUCT_NAME = "Norvell Flyvane v2 Desktop";
inline constexpr const char* APP_VERSION = "2.4.147";
// Repeats the number in APP_VERSION as a separate literal, so a version change has to edit both
// lines to keep them equal.
inline constexpr const char* APP_CLIENT_VERSION = "flyvane_v2.desktop.2.4.147";
inline constexpr const char* APP_PAYLOAD_SCHEMA_VERSION = "flyvane_v2.event.v1";

}  // namespace flyvane_v2::app_meta
