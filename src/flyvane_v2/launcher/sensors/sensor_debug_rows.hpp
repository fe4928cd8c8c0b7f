// The Sensor Debug page's answers: which aircraft profile the view focuses on and which
// sensor map explains it, the eleven profile health rows with the manual profile label and
// the default-profile warning, the ordered raw aliases of each key switch per profile and
// simulator, the seven signal rows with their source key and fallback flag, the signal
// change tracker, the aircraft-specific raw focus rows and the raw JSON preview.
// Pure functions but the tracker, which changes only the history it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/launcher/sensors/sensor_view_text.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::launcher {

// "xplane=<p>, msfs=<p>" outside the two simulators' modes, else that simulator's profile
// ("default" when empty), lower case.
[[nodiscard]] std::string sensor_debug_manual_profile_label(std::string_view sim_mode, std::string_view xplane_profile,
                                                            std::string_view msfs_profile);
// The warning while neither settings nor detection give an aircraft-specific profile.
[[nodiscard]] std::string sensor_debug_default_profile_warning_text(std::string_view runtime_profile,
                                                                    std::string_view detected_profile,
                                                                    std::string_view matched_reason);

struct FocusMapDetails {
  std::string source_key;
  std::string label;
  std::optional<std::string> warning;
};
[[nodiscard]] FocusMapDetails sensor_debug_focus_map_details(std::string_view sim_mode,
                                                             std::optional<std::string_view> focus_profile);
// True for the 23 profiles of the family table.
[[nodiscard]] bool is_debug_focus_profile(std::string_view profile);
// The payload's profile hint when it is a focus profile, else the active profile when it is one.
[[nodiscard]] std::optional<std::string> resolve_debug_focus_profile(std::string_view active_profile,
                                                                     const Json& payload, std::string_view sim_mode);

struct ProfileHealthInputs {
  std::string_view sim_mode;
  std::string_view xplane_profile;
  std::string_view msfs_profile;
  std::string_view runtime_profile;
  const Json* detection = nullptr;  // the detection details; anything but a mapping counts as empty
  std::optional<std::string_view> focus_profile;
  std::string_view exact_match;  // "YES" or "NO"
};
[[nodiscard]] std::vector<TextPair> sensor_debug_profile_health_rows(const ProfileHealthInputs& inputs);

// The profile's own aliases for a signal (X-Plane falls back to "generic_xplane").
[[nodiscard]] std::vector<std::string_view> sensor_debug_preferred_aliases(std::string_view profile,
                                                                           std::string_view signal_key,
                                                                           std::string_view sim_mode);
// A member of a mapping as text: empty when missing or null; numbers and booleans in their
// Python text form.
[[nodiscard]] std::string sensor_debug_member_text(const Json& object, std::string_view key);
[[nodiscard]] bool sensor_debug_alias_matches_profile(std::string_view alias, std::string_view profile,
                                                      std::string_view sim_mode);
// Preferred aliases, then the accepted ones of `aliases`, each key once (first spelling kept).
[[nodiscard]] std::vector<std::string> resolve_debug_signal_aliases(std::string_view signal_key,
                                                                    std::span<const std::string_view> aliases,
                                                                    std::optional<std::string_view> focus_profile,
                                                                    std::string_view sim_mode);
[[nodiscard]] std::optional<std::string> sensor_debug_source_key_from_diagnostics(std::string_view signal_key,
                                                                                  const Json* diagnostics);
// "NO" for the generic source, "YES" for any other, "-" when unknown.
[[nodiscard]] std::string sensor_debug_fallback_flag(std::string_view signal_key, const Json* diagnostics);

// The window's signal change memory: last value per signal, the packet label of its last
// change, and the newest changes of the tracked signals, oldest first.
struct SignalChangeMemory {
  Json* cache;
  Json* last_update;
  std::vector<SignalChange>* history;
  std::uint64_t* generation = nullptr;  // when given, counts every change of the three above
};
void track_fenix_signal_change(const SignalChangeMemory& memory, std::string_view signal_key,
                               std::string_view normalized_value, std::string_view last_packet_utc);

struct SignalRowInputs {
  const core::TelemetrySample* sample = nullptr;
  const Json* payload = nullptr;
  const Json* diagnostics = nullptr;
  std::string last_packet_utc;
  std::optional<std::string_view> focus_profile;
  std::string_view sim_mode;
};
// Seven (label, resolved value, source key, fallback) rows in signal table order; records
// every resolved value in `memory`.
[[nodiscard]] std::vector<TextRow> build_fenix_signal_rows(const SignalRowInputs& inputs,
                                                           const SignalChangeMemory& memory);

[[nodiscard]] bool is_aircraft_specific_raw_key(std::string_view key);
[[nodiscard]] bool raw_key_matches_focus_profile(std::string_view key, std::optional<std::string_view> focus_profile,
                                                 std::string_view sim_mode);
// Cockpit-switch keys of the payload in stable lower-case order, other aircraft's add-on keys
// hidden under a focus profile, cut at max(1, max_rows) with a "..." row.
[[nodiscard]] std::vector<TextPair> build_fenix_raw_focus_rows(const Json* payload,
                                                               std::optional<std::string_view> focus_profile,
                                                               std::string_view sim_mode, std::int64_t max_rows = 30);
// The payload as indented, key-sorted ASCII JSON within max(200, max_chars) characters,
// non-finite numbers as null.
[[nodiscard]] std::string build_fenix_raw_json_preview(const Json* payload, std::int64_t max_chars = 8000);

}  // namespace flyvane_v2::launcher
