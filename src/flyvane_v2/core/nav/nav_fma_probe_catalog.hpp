// The research probe's vocabulary: every limit of the probe, the catalogue of the 33
// candidate datarefs it subscribes for Zibo and LevelUp aircraft, the event and marker type
// names. Opt-in, local-only X-Plane NAV/FMA source discovery. Raw values and pilot markers
// are research evidence, never mode authority.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flyvane_v2::core::nav_fma_probe {

inline constexpr std::string_view PROBE_VERSION = "flyvane_v2.nav_fma_probe.v3";
inline constexpr std::int64_t PROBE_QUEUE_MAX = 2048;
inline constexpr std::int64_t PROBE_PART_MAX_BYTES = 4194304;
inline constexpr std::int64_t PROBE_PARTS_PER_FLIGHT = 3;
inline constexpr std::size_t PROBE_RETAINED_FILES_MAX = 24;
inline constexpr std::int64_t PROBE_HEARTBEAT_NS = 2000000000;
inline constexpr std::int64_t SESSION_END_RESERVE_BYTES = 4096;
inline constexpr std::int64_t PRIORITY_EVENT_RESERVE_BYTES = 131072;
inline constexpr std::int64_t QUEUE_PRIORITY_RESERVE = 64;
inline constexpr std::int64_t CONTINUOUS_SAMPLE_MIN_INTERVAL_NS = 5000000000;
inline constexpr std::int64_t CONTINUOUS_CONTEXT_MAX_SILENCE_NS = 15000000000;
inline constexpr double CONTINUOUS_ANALOG_EPSILON = 1e-05;  // the same for both analog candidates
inline constexpr std::array<std::string_view, 2> CONTINUOUS_ANALOG_CANDIDATES{"xp_hdef", "xp_vdef"};
inline constexpr std::string_view WRITER_THREAD_NAME = "flyvane_v2_nav_fma_probe_writer";

inline constexpr std::array<std::string_view, 7> PRIORITY_EVENT_TYPES{
    "MARKER",           "SESSION_START",  "SESSION_END", "FLIGHT_SESSION_START", "FLIGHT_SESSION_END",
    "FLIGHT_METADATA_UPDATE", "SOURCE_RESET"};
inline constexpr std::array<std::string_view, 14> MARKER_TYPES{
    "LNAV_ARMED", "LNAV_ENGAGED", "VNAV_ARMED",   "VNAV_ENGAGED", "APP_SELECTED", "LOC_ALIVE",  "LOC_ARMED",
    "LOC_CAPTURED", "GS_ALIVE",   "GS_ARMED",     "GS_CAPTURED",  "FMA_CHANGE",   "GO_AROUND",  "OTHER_NOTE"};
// Older names still accepted and written unchanged.
inline constexpr std::array<std::string_view, 6> LEGACY_MARKER_TYPES{
    "LNAV_ACTIVE", "VNAV_ACTIVE", "HDG_ACTIVE", "APP_ARMED", "VS_OR_ALT_MODE_REFERENCE", "CLEAR_OR_NOTE"};

// Research annotations beyond `candidate_id` and `dataref` are carried verbatim; nothing
// reads them.
struct ProbeCandidate {
  std::string candidate_id;
  std::string dataref;
  std::string source_owner;
  std::string generic_or_addon;
  std::string declared_type;
  std::string known_semantics;
  std::string authority_level;
  std::string why_included;
  bool currently_collected = false;
  bool probe_only = false;
  std::int64_t requested_hz = 2;
};

// Catalogue order: the 23 fixed rows, then the 10 indexed PFD array elements.
[[nodiscard]] const std::vector<ProbeCandidate>& CANDIDATES();
// The position in CANDIDATES() of the candidate with this dataref; built once.
[[nodiscard]] std::optional<std::size_t> candidate_position(std::string_view dataref);
[[nodiscard]] const ProbeCandidate* CANDIDATE_BY_DATAREF(std::string_view dataref);

[[nodiscard]] bool is_priority_event_type(std::string_view event_type) noexcept;
[[nodiscard]] bool is_terminal_event_type(std::string_view event_type) noexcept;
[[nodiscard]] bool is_continuous_analog_candidate(std::string_view candidate_id) noexcept;
// A current or legacy marker name, matched exactly.
[[nodiscard]] bool is_marker_type(std::string_view marker_type) noexcept;

}  // namespace flyvane_v2::core::nav_fma_probe
