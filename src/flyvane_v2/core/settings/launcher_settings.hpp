// The launcher settings: the 37 user settings, their value normalisers, loading from
// defaults, the .env file, the process environment and launcher_settings.json, the
// environment mirror and the persisted file. Everything runs on the caller's thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

struct FlyvaneV2AppContext;

inline constexpr std::string_view DEFAULT_SERVER_URL = "https://flyvane.norvell.app";
inline constexpr std::string_view DEFAULT_SIM_MODE = "auto";
inline constexpr std::string_view DEFAULT_FLIGHT_MODE = "sop";
inline constexpr std::string_view DEFAULT_XPLANE_PROFILE = "default";
inline constexpr std::string_view DEFAULT_MSFS_PROFILE = "default";
inline constexpr std::string_view DEFAULT_FALLBACK_CATEGORY = "airliner";
inline constexpr std::string_view DEFAULT_MSFS_UDP_BIND_HOST = "0.0.0.0";
inline constexpr std::int64_t DEFAULT_MSFS_UDP_PORT = 55001;
inline constexpr std::string_view DEFAULT_UPDATE_CHANNEL = "stable";
inline constexpr std::string_view SENSOR_AUDIT_NOTICE_POLICY = "2.4.101-public-default-on-v1";
// The one value of forensic_notice_policy that records the pilot's consent.
inline constexpr std::string_view FORENSIC_NOTICE_POLICY = "forensic_privacy_v1_30_90";

// Airport, aircraft type and runway codes are a few characters. A longer text is cut to this
// many code points wherever one enters (the settings sources, the Flight page's fields), so
// that no pasted page of text widens the window's labels beyond what X can draw.
inline constexpr std::size_t FLIGHT_CODE_MAX_CODE_POINTS = 32;

inline constexpr std::array<std::string_view, 4> SIM_MODE_OPTIONS{"auto", "xplane-rref", "xpuipc", "msfs2024"};
inline constexpr std::array<std::string_view, 2> FLIGHT_MODE_OPTIONS{"free", "sop"};
inline constexpr std::array<std::string_view, 3> FALLBACK_CATEGORY_OPTIONS{"airliner", "turboprop", "ga"};
inline constexpr std::array<std::string_view, 13> XPLANE_PROFILE_OPTIONS{
    "default", "zibo",  "levelup", "toliss",      "toliss_a339", "c750", "airfoillabs_b350", "airfoillabs_c172ng",
    "ff757",   "ff767", "ff777",   "felis_tu154", "xcrafts_e170"};
inline constexpr std::array<std::string_view, 12> MSFS_PROFILE_OPTIONS{
    "default",        "atr76",   "fenix",   "fbw_a32nx", "a2a_pa24", "inibuilds",
    "inibuilds_a359", "pmdg737", "pmdg777", "fslabs",    "md82",     "md83"};
inline constexpr std::array<std::string_view, 3> UPDATE_CHANNEL_OPTIONS{"stable", "beta", "dev"};
inline constexpr std::array<std::string_view, 4> TRUE_TEXTS{"yes", "true", "1", "on"};

// The environment mirror: name to text, in its fixed order.
using EnvUpdates = std::vector<std::pair<std::string, std::string>>;

// A plain value: built from any subset of fields by name (designated initialisers in
// field order), unchecked until `normalized`. No operation changes a record in place.
struct LauncherSettings {
#define FLYVANE_LAUNCHER_SETTING(type, name, def, normalise, overlay, environment, mirror) type name = def;
#include "flyvane_v2/core/settings/launcher_settings_fields.inc"
#undef FLYVANE_LAUNCHER_SETTING

  static constexpr std::size_t FIELD_COUNT = 0
#define FLYVANE_LAUNCHER_SETTING(type, name, def, normalise, overlay, environment, mirror) +1
#include "flyvane_v2/core/settings/launcher_settings_fields.inc"
#undef FLYVANE_LAUNCHER_SETTING
      ;
  static const std::array<std::string_view, FIELD_COUNT> FIELD_NAMES;

  bool operator==(const LauncherSettings&) const = default;

  [[nodiscard]] LauncherSettings normalized() const;
  // Field name -> text form ("True"/"False", decimal digits) of the normalised record,
  // in field order. The key is still plain here; only the file writer protects it.
  [[nodiscard]] Json to_persisted_dict() const;
  [[nodiscard]] EnvUpdates to_env_updates() const;
  // Names are the environment names (FLYVANE_SERVER, ...); values are read as text.
  [[nodiscard]] static LauncherSettings from_mapping(const std::map<std::string, std::string>& values);
  // Lays a document read from launcher_settings.json (a JSON object) over this record.
  // Anything that is not an object changes nothing beyond normalisation.
  [[nodiscard]] LauncherSettings overlay_persisted(const Json& payload) const;
};

// Debug text of a record with the API key masked; also what test failures print.
[[nodiscard]] std::string settings_repr(const LauncherSettings& settings);
std::ostream& operator<<(std::ostream& os, const LauncherSettings& settings);

struct LauncherSettingsLoadResult {
  LauncherSettings settings;
  std::filesystem::path config_path;
  std::optional<std::filesystem::path> env_path;
  bool loaded_from_config = false;
  std::vector<std::string> messages;
};

struct LauncherSettingsSaveResult {
  std::filesystem::path path;         // the settings file, written or not
  std::optional<Error> error;         // set when the new settings were not written
  std::vector<std::string> messages;  // notices such as an unreadable file moved aside
  [[nodiscard]] bool ok() const { return !error.has_value(); }
};

[[nodiscard]] bool advanced_mode_enabled();
[[nodiscard]] std::string settings_summary(const LauncherSettings& settings);
[[nodiscard]] std::string active_profile_name(const LauncherSettings& settings);

[[nodiscard]] std::optional<std::filesystem::path> resolve_runtime_env_path(const FlyvaneV2AppContext& context);
[[nodiscard]] LauncherSettingsLoadResult load_launcher_settings(const FlyvaneV2AppContext& context);
// Sets the 31 mirror names in the process environment (through platform::Env) and
// returns what it set. Call only when the user applies settings.
EnvUpdates apply_settings_to_environment(const LauncherSettings& settings);
[[nodiscard]] std::filesystem::path launcher_settings_path(const FlyvaneV2AppContext& context);
// Atomic write (0600, folders 0700); the key is stored only in protected form.
[[nodiscard]] LauncherSettingsSaveResult save_launcher_settings(const FlyvaneV2AppContext& context,
                                                                const LauncherSettings& settings);

// Value normalisers: never reject, fall back instead. "Text or absent" arguments take
// std::optional<std::string_view>; "any value" arguments take a Json (null = absent).
using ProfileOptions = std::span<const std::string_view>;
[[nodiscard]] std::string normalize_server_url(std::optional<std::string_view> value);
[[nodiscard]] std::string normalize_sim_mode(std::optional<std::string_view> value);
[[nodiscard]] std::string normalize_flight_mode(std::optional<std::string_view> value,
                                                std::optional<std::string_view> sop_enabled = std::nullopt);
[[nodiscard]] std::string normalize_update_channel(std::optional<std::string_view> value);
[[nodiscard]] std::string normalize_fallback_category(std::optional<std::string_view> value);
[[nodiscard]] std::string normalize_profile(std::optional<std::string_view> value, std::string_view default_value,
                                            std::optional<ProfileOptions> options = std::nullopt);
[[nodiscard]] std::int64_t normalize_reaction_volume(const Json& value);
[[nodiscard]] std::int64_t normalize_udp_port(const Json& value);
[[nodiscard]] std::int64_t normalize_window_metric(const Json& value);
[[nodiscard]] std::int64_t normalize_window_position(const Json& value);
[[nodiscard]] std::string normalize_udp_bind_host(const Json& value);
[[nodiscard]] bool normalize_bool_flag(const Json& value, bool default_value = false);
[[nodiscard]] bool normalize_window_maximized(const Json& value);
// `value` cut to FLIGHT_CODE_MAX_CODE_POINTS, less the blanks the cut leaves at its end (a
// text no longer than that comes back as it is).
[[nodiscard]] std::string bound_flight_code(std::string_view value);

}  // namespace flyvane_v2::core
