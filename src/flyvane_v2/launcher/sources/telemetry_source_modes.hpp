// The simulator modes, the source keys that name the two listeners, and the texts that
// name the followed source on screen and in telemetry metadata. Pure: every answer comes
// from its arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace flyvane_v2::launcher {

inline constexpr std::string_view MSFS_SOURCE_KEY = "msfs";
inline constexpr std::string_view XPLANE_SOURCE_KEY = "xplane";

// Each test trims and lower-cases the mode first; an absent mode is the empty text.
[[nodiscard]] bool is_auto_sim_mode(std::optional<std::string_view> sim_mode);
[[nodiscard]] bool is_msfs_mode(std::optional<std::string_view> sim_mode);
[[nodiscard]] bool is_xplane_udp_mode(std::optional<std::string_view> sim_mode);
[[nodiscard]] bool is_xplane_mode(std::optional<std::string_view> sim_mode);

// "msfs" or "xplane" when the key, trimmed and lower-cased, is one of them.
[[nodiscard]] std::optional<std::string> normalized_source_key(const std::optional<std::string>& key);
// The locked key wins over the selected one; keys of other texts count as none.
[[nodiscard]] std::optional<std::string> resolved_auto_source_key(const std::optional<std::string>& locked,
                                                                  const std::optional<std::string>& selected);
// The key of the listener the mode follows: AUTO's key, "msfs", "xplane", or none.
[[nodiscard]] std::optional<std::string> current_source_key(std::string_view sim_mode,
                                                            const std::optional<std::string>& locked,
                                                            const std::optional<std::string>& selected);
// "MSFS" or "XPLANE": keys as the log shows them.
[[nodiscard]] std::string source_key_in_capitals(std::string_view key);

[[nodiscard]] std::string_view telemetry_source_label(const std::optional<std::string>& source_key,
                                                      std::string_view sim_mode);
[[nodiscard]] std::string_view telemetry_metadata_source(const std::optional<std::string>& source_key,
                                                         std::string_view sim_mode);

}  // namespace flyvane_v2::launcher
