// The X-Plane listener's fixed vocabulary: default endpoints, class constants, the datarefs
// it subscribes by default, the per-engine families, the payload field -> dataref alias
// table, the sets that steer payload assembly, and the dataref field policy.
//
// Every table is built once on first use and never changes; any thread may read them.
// Dataref texts are sent to the simulator exactly as written here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"

namespace flyvane_v2::core::xplane_listener {

inline constexpr std::string_view DEFAULT_XPLANE_UDP_BIND_HOST = "0.0.0.0";
inline constexpr std::int64_t DEFAULT_XPLANE_UDP_PORT = 50000;
inline constexpr std::string_view DEFAULT_XPLANE_SIM_HOST = "127.0.0.1";
inline constexpr std::int64_t DEFAULT_XPLANE_SIM_PORT = 49000;

inline constexpr double RECV_TIMEOUT_SEC = 0.5;
inline constexpr std::int64_t MAX_PACKET_BYTES = 65535;
inline constexpr double RREF_RESUBSCRIBE_SEC = 5.0;
inline constexpr double LIFECYCLE_FIELD_FRESH_SEC = 2.5;
inline constexpr std::int64_t DEFAULT_REQUESTED_HZ = 20;
inline constexpr std::int64_t PROBE_ONLY_REQUESTED_HZ = 2;
inline constexpr std::int64_t AUTOMATIC_FMA_REQUESTED_HZ = 10;
inline constexpr std::int64_t WINDOWS_UDP_CONNRESET_ERROR = 10054;  // WSAECONNRESET

inline constexpr std::string_view SELECTED_RREF_ACTIVE_KEY = "_selected_generic_rref_active";
inline constexpr std::string_view DATA_OBSERVED_FIELDS_KEY = "_data_observed_fields";
inline constexpr std::string_view XPLANE_DATA_VS_SOURCE = "xplane_data_group_4_vvi";
inline constexpr double XPLANE_DATA_VS_INVALID_SENTINEL_FPM = -999.0;
inline constexpr std::string_view XPLANE_RREF_NORMAL_G_SOURCE = "sim/flightmodel2/misc/gforce_normal";
inline constexpr std::string_view XPLANE_DATA_NORMAL_G_CANDIDATE_SOURCE = "xplane_data_group_4_normal_g_candidate";
inline constexpr std::string_view SOURCE_CLOCK_DATAREF = "sim/time/total_running_time_sec";
inline constexpr std::string_view FIELD_FRESHNESS_SUMMARY_SCHEMA = "flyvane_v2.xplane_field_freshness_summary.v1";
inline constexpr std::string_view LANDING_LIGHTS_SPECIAL_CASE = "sim/cockpit/electrical/landing_lights_on";

struct IdentityStringDataref {
  std::string_view dataref;
  std::int64_t length;          // characters, one subscription each
  std::string_view field;       // the identity tracker's field name
  std::string_view payload_key; // where the listener writes the decoded text
};
inline constexpr std::array<IdentityStringDataref, 5> XPLANE_IDENTITY_STRING_DATAREFS{{
    {"sim/aircraft/view/acf_ICAO", 8, "icao", "aircraft_icao"},
    {"sim/aircraft/view/acf_author", 64, "author", "aircraft_author"},
    {"sim/aircraft/view/acf_descrip", 96, "description", "aircraft_description"},
    {"sim/aircraft/view/acf_ui_name", 96, "ui_name", "aircraft_ui_name"},
    {"sim/aircraft/view/acf_tailnum", 40, "tail_number", "aircraft_tailnum"},
}};

inline constexpr std::array<std::string_view, 11> GENERIC_ENGINE_DATAREF_TEMPLATES{
    "sim/flightmodel2/engines/engine_is_burning_fuel[{index}]",
    "sim/flightmodel/engine/ENGN_running[{index}]",
    "sim/cockpit2/engine/indicators/N1_percent[{index}]",
    "sim/cockpit2/engine/indicators/N2_percent[{index}]",
    "sim/cockpit2/engine/indicators/fuel_flow_kg_sec[{index}]",
    "sim/cockpit2/engine/indicators/oil_temperature_deg_C[{index}]",
    "sim/flightmodel/engine/ENGN_N1_[{index}]",
    "sim/flightmodel/engine/ENGN_N2_[{index}]",
    "sim/flightmodel/engine/ENGN_FF_[{index}]",
    "sim/flightmodel2/engines/EGT_deg_cel[{index}]",
    "sim/cockpit2/engine/actuators/starter_hit[{index}]",
};
inline constexpr std::array<std::string_view, 1> GENERIC_ENGINE_ANTI_ICE_DATAREF_TEMPLATES{
    "sim/cockpit2/ice/ice_inlet_heat_on_per_engine[{index}]"};
inline constexpr std::array<std::string_view, 3> GENERIC_REVERSER_DATAREF_TEMPLATES{
    "sim/cockpit2/annunciators/reverser_on[{index}]",
    "sim/cockpit2/engine/actuators/thrust_reverser_deploy_ratio[{index}]",
    "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[{index}]",
};
inline constexpr std::array<std::string_view, 1> GENERIC_THROTTLE_DATAREF_TEMPLATES{
    "sim/cockpit2/engine/actuators/throttle_ratio[{index}]"};

// Template-major: the engine indices 0..MAX_GENERIC_XPLANE_ENGINES-1 of the first template,
// then of the next.
[[nodiscard]] std::vector<std::string> indexed_generic_datarefs(std::span<const std::string_view> templates);

struct AliasSource {
  std::string field;
  std::vector<std::string> datarefs;
};

// A set of texts that also answers for string_view keys without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

struct XPlaneDatarefCatalog {
  std::vector<std::string> generic_engine_datarefs;          // 60
  std::vector<std::string> generic_egt_datarefs;             // 4
  std::vector<std::string> generic_throttle_datarefs;        // 4
  std::vector<std::string> generic_weight_balance_datarefs;  // 3
  std::vector<std::string> selected_generic_rref_datarefs;   // 14
  std::vector<std::string> core_datarefs;                    // 129, the plan's start
  std::vector<AliasSource> rref_alias_sources;               // 54 payload fields
  TextSet data_non_inherited_rref_datarefs;                  // 19
  std::vector<std::string> data_non_inherited_aliases;       // 12
  std::vector<std::string> freshness_representative_fields;  // 19
  TextSet forensic_rref_sources;                             // 17
  TextSet core_dataref_set;
  TextSet generic_engine_system_set;  // engine + throttle families (inventory, invalidation)
};

[[nodiscard]] const XPlaneDatarefCatalog& catalog();

// The alias table's datarefs of one payload field (empty when the table lacks it).
[[nodiscard]] std::span<const std::string> alias_sources_of(std::string_view field);

// The dataref group's policy record, decided from the text alone (shared records).
[[nodiscard]] const XPlaneRrefFieldPolicy& rref_field_policy(std::string_view dataref);
// The 13 groups in table order.
[[nodiscard]] std::span<const XPlaneRrefFieldPolicy> rref_field_policies();

inline constexpr std::array<std::string_view, 12> CRITICAL_FIELDS{
    "lat", "lon", "on_ground", "wow", "ias_kts", "gs_kts", "vs_fpm", "radio_alt_ft", "alt_agl_ft",
    "source_sim_time", "loc_dev_dots", "gs_dev_dots"};

struct CriticalFreshnessState {
  std::optional<double> max_age_sec;  // largest critical age, seconds
  std::int64_t stale_count = 0;
  [[nodiscard]] bool operator==(const CriticalFreshnessState&) const = default;
};
// The largest age and stale count of the twelve critical fields of a payload's
// "_field_freshness"; a payload of another kind gives (unset, 0).
[[nodiscard]] CriticalFreshnessState critical_freshness_state(const Json* payload);
// The same of a published payload, read from its typed map when it has one.
[[nodiscard]] CriticalFreshnessState critical_freshness_state(const XPlanePublishedPayload& payload);

}  // namespace flyvane_v2::core::xplane_listener
