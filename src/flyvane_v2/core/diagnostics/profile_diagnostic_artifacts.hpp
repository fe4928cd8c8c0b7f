// Which per-aircraft diagnostic artifacts reach a support bundle (the active aircraft's
// coverage and transitions, plus one previous aircraft's after an identity change), and the
// bounded, redacted NDJSON form of the bundle's histories. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core::diagnostics {

struct ProfileArtifactPair {
  std::string_view profile;
  std::string_view coverage;     // a mapping
  std::string_view transitions;  // a sequence
};

// The order decides "observed_profiles" and which profiles the fallback takes.
inline constexpr std::array<ProfileArtifactPair, 14> PROFILE_ARTIFACT_PAIRS = {{
    {"fenix", "fenix_sensor_coverage", "fenix_sensor_transitions"},
    {"fbw_a32nx", "fbw_a32nx_sensor_coverage", "fbw_a32nx_sensor_transitions"},
    {"fslabs_a321", "fslabs_a321_sensor_coverage", "fslabs_a321_sensor_transitions"},
    {"pmdg737", "pmdg737_sensor_coverage", "pmdg737_sensor_transitions"},
    {"pmdg777", "pmdg777_sensor_coverage", "pmdg777_sensor_transitions"},
    {"inibuilds_a359", "inibuilds_a359_sensor_coverage", "inibuilds_a359_sensor_transitions"},
    {"toliss", "toliss_sensor_coverage", "toliss_sensor_transitions"},
    {"toliss_a339", "toliss_a339_sensor_coverage", "toliss_a339_sensor_transitions"},
    {"c750", "c750_sensor_coverage", "c750_sensor_transitions"},
    {"md82", "md82_sensor_coverage", "md82_sensor_transitions"},
    {"md83", "md83_sensor_coverage", "md83_sensor_transitions"},
    {"zibo", "zibo_sensor_coverage", "zibo_sensor_transitions"},
    {"ff777", "ff777_sensor_coverage", "ff777_sensor_transitions"},
    {"felis742", "felis742_sensor_coverage", "felis742_sensor_transitions"},
}};

inline constexpr std::string_view PROFILE_ARTIFACT_SELECTION_POLICY = "active_plus_one_previous_material_pair";
inline constexpr std::int64_t PROFILE_ARTIFACT_MAX_PAIRS = 2;

inline constexpr std::int64_t DEFAULT_DIAGNOSTIC_HISTORY_MAX_ENTRIES = 2048;
inline constexpr std::int64_t DEFAULT_DIAGNOSTIC_HISTORY_MAX_BYTES = 1048576;

// The profile key the value names (trimmed, case-folded, "-" and blanks as "_", aliases such
// as "fbw" or "pmdg_ng3" mapped), or nullopt for any other value.
[[nodiscard]] std::optional<std::string> profile_key(const Json& value);

[[nodiscard]] bool nonempty_mapping(const Json& value) noexcept;
// Arrays only: texts and mappings never count as sequences.
[[nodiscard]] bool nonempty_sequence(const Json& value) noexcept;

struct ProfileArtifactSelection {
  Json artifacts;  // the non-profile artifacts, then the selected profiles' non-empty ones
  Json selection;  // the nine-key record that explains the choice
};

// `diagnostic_artifacts` and `snapshot` are mappings or null; neither is changed.
[[nodiscard]] ProfileArtifactSelection select_profile_diagnostic_artifacts(const Json& diagnostic_artifacts,
                                                                         const Json& snapshot);

// One compact, key-sorted, ASCII-only JSON line per mapping among the last `max_entries`
// rows (other rows use a place and are dropped), redacted, non-finite numbers as null; the
// oldest lines dropped until the lines with their line feeds fit `max_bytes`; joined by
// line feeds with none at the end. Bounds below 1 count as 1.
[[nodiscard]] std::string bounded_redacted_ndjson(const Json& rows,
                                                  std::int64_t max_entries = DEFAULT_DIAGNOSTIC_HISTORY_MAX_ENTRIES,
                                                  std::int64_t max_bytes = DEFAULT_DIAGNOSTIC_HISTORY_MAX_BYTES);

}  // namespace flyvane_v2::core::diagnostics
