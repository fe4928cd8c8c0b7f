// The program's fixed names and version texts.
#pragma once

namespace flyvane_v2::app_meta {

inline constexpr const char* APP_NAME = "flyvane_v2_desktop";
inline constexpr const char* APP_PRODUCT_NAME = "Norvell Flyvane v2 Desktop";
// This platform's executables carry no ".exe".
inline constexpr const char* APP_PRODUCT_EXECUTABLE = "Norvell-Flyvane-v2";
inline constexpr const char* APP_UPDATER_EXECUTABLE = "flyvane_updater";
// The platform this build runs on, as update offers, statements and artifact paths name it.
inline constexpr const char* APP_PLATFORM = "linux-x64";
inline constexpr const char* APP_VERSION = "2.4.147";
inline constexpr const char* APP_VERSION_LABEL = "v2.4.147";
inline constexpr const char* APP_CLIENT_VERSION = "flyvane_v2.desktop.2.4.147";
inline constexpr const char* APP_PAYLOAD_SCHEMA_VERSION = "flyvane_v2.event.v1";
inline constexpr const char* APP_TELEGRAM_LABEL = "Aerokin Chat";
inline constexpr const char* APP_TELEGRAM_URL = "https://t.me/aerokin_chat";

}  // namespace flyvane_v2::app_meta
