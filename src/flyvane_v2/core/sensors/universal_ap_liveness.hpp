// Simulator autopilot liveness, with no FMA mode read into it: tells the NAV/FMA
// diagnostics whether the simulator's standard autopilot interface
// (MSFS generic autopilot SimVars, X-Plane generic autopilot datarefs) follows the
// aircraft actually flown: an add-on may run its own autopilot while those stay idle, so
// their values prove nothing until they have been seen to move coherently. The proof is
// positive-only and never grants LNAV/VNAV/LOC/GS authority.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

namespace flyvane_v2::core {

// Read from the connector's msfs_universal_ap_diagnostics block, in reporting order.
inline constexpr std::array<std::string_view, 13> MSFS_STANDARD_AP_SOURCES{
    "AUTOPILOT HEADING LOCK",     "AUTOPILOT NAV1 LOCK",         "AUTOPILOT APPROACH HOLD",
    "AUTOPILOT APPROACH ARM",     "AUTOPILOT APPROACH CAPTURED", "AUTOPILOT APPROACH IS LOCALIZER",
    "AUTOPILOT GLIDESLOPE ARM",   "AUTOPILOT GLIDESLOPE ACTIVE", "AUTOPILOT GLIDESLOPE HOLD",
    "AUTOPILOT ALTITUDE LOCK",    "AUTOPILOT VERTICAL HOLD",     "AUTOPILOT FLIGHT LEVEL CHANGE",
    "AUTOPILOT AVIONICS MANAGED",
};
// The subset whose engagement can prove liveness; the others only count as transitions.
inline constexpr std::array<std::string_view, 7> MSFS_LIVENESS_MODE_SOURCES{
    "AUTOPILOT HEADING LOCK",  "AUTOPILOT NAV1 LOCK",     "AUTOPILOT APPROACH HOLD",       "AUTOPILOT GLIDESLOPE HOLD",
    "AUTOPILOT ALTITUDE LOCK", "AUTOPILOT VERTICAL HOLD", "AUTOPILOT FLIGHT LEVEL CHANGE",
};
// Not in the block: the owner passes it from the packet's ordinary telemetry.
inline constexpr std::string_view MSFS_AUTOPILOT_MASTER = "AUTOPILOT MASTER";

// Entries 1-2 engage at 1; entries 3-14 are mode status datarefs engaged at 2.
inline constexpr std::array<std::string_view, 14> XPLANE_STANDARD_AP_SOURCES{
    "sim/cockpit2/autopilot/servos_on",
    "sim/cockpit2/autopilot/autopilot_on",
    "sim/cockpit2/autopilot/heading_status",
    "sim/cockpit2/autopilot/track_status",
    "sim/cockpit2/autopilot/nav_status",
    "sim/cockpit2/autopilot/gpss_status",
    "sim/cockpit2/autopilot/approach_status",
    "sim/cockpit2/autopilot/backcourse_status",
    "sim/cockpit2/autopilot/altitude_hold_status",
    "sim/cockpit2/autopilot/vvi_status",
    "sim/cockpit2/autopilot/speed_status",
    "sim/cockpit2/autopilot/glideslope_status",
    "sim/cockpit2/autopilot/vnav_status",
    "sim/cockpit2/autopilot/vnav_speed_status",
};
// autopilot_state is a bitmask (active: any bit other than 4 and 128); the flight
// director mode is engaged at 2.
inline constexpr std::array<std::string_view, 2> XPLANE_AP_CONTEXT{
    "sim/cockpit/autopilot/autopilot_state",
    "sim/cockpit2/autopilot/flight_director_mode",
};

inline constexpr std::string_view MSFS_UNIVERSAL_AP_RAW_SCHEMA = "flyvane_v2.msfs_universal_ap_raw.v1";

struct MsfsStandardApPacket {
  Json values = Json::object();  // SimVar name to 0 or 1 (as sent, integer or float), list order
  bool valid = false;            // the block is usable (true even when no value was kept)
};

// The raw autopilot values of the block, only when they belong to the current identity
// and are fresh.
// The block must carry the expected schema, the packet's identity refresh state must be
// "fresh", the block's identity generation must equal the packet's, and its reading time
// (ISO-8601 with "Z" or an explicit offset) must lie within -0.5 s .. 2.5 s of `now`.
// Any failed check gives (empty, false). Pure apart from `now`.
[[nodiscard]] MsfsStandardApPacket msfs_standard_ap_packet(const Json& payload,
                                                           iso_time::SystemTime now = iso_time::now_utc());

// The observations a tracker is bound to; any change starts again from "UNKNOWN".
struct UniversalApScope {
  std::string simulator;
  std::string profile;
  std::optional<std::string> session_id;
  std::optional<std::int64_t> source_generation;
  std::optional<std::int64_t> identity_generation;
  std::optional<std::int64_t> profile_generation;
  std::optional<std::string> connector_instance_id;

  bool operator==(const UniversalApScope&) const = default;
};

// One call's inputs, e.g. tracker.observe({.simulator = "msfs", ..., .values = v, .fresh = f}).
struct UniversalApObservation {
  std::string simulator{};  // "xplane" selects the X-Plane sources, anything else MSFS
  std::string profile{};
  std::optional<std::string> session_id{};
  std::optional<std::int64_t> source_generation{};
  std::optional<std::int64_t> identity_generation{};
  std::optional<std::int64_t> profile_generation{};
  const Json& values;                         // source name to JSON value; only finite non-boolean numbers count
  const Json& fresh;                          // source name to freshness; only the boolean true counts
  std::optional<std::string> observed_utc{};  // ISO-8601 with an offset; the tracker's only clock
  bool native_comparator_active = false;      // the aircraft's own autopilot shows active
  std::optional<std::string> connector_instance_id{};
};

// Whether the standard interface is proven to follow the aircraft.
enum class UniversalApStatus : std::uint8_t { unknown, proven, not_proven };
inline constexpr std::array<std::string_view, 3> UNIVERSAL_AP_STATUS_NAMES = {"UNKNOWN", "PROVEN", "NOT_PROVEN"};
constexpr const auto& enum_names(UniversalApStatus) noexcept { return UNIVERSAL_AP_STATUS_NAMES; }
[[nodiscard]] constexpr std::string_view to_string(UniversalApStatus status) noexcept {
  return base::enum_name(status);
}
[[nodiscard]] constexpr bool operator==(UniversalApStatus status, std::string_view text) noexcept {
  return to_string(status) == text;
}

// The tracker's state as its diagnostics show it.
#define FLYVANE_UNIVERSAL_AP_SUMMARY_MEMBERS(X)            \
  X(UniversalApStatus, status)                             \
  X(std::optional<std::string>, first_driven_source)       \
  X(std::optional<std::string>, first_driven_utc)          \
  X(std::int64_t, transitions)                             \
  X(std::int64_t, observations)                            \
  X(bool, authority_eligible) /* always false */

struct UniversalApSummary {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_UNIVERSAL_AP_SUMMARY_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_UNIVERSAL_AP_SUMMARY_MEMBERS)
  [[nodiscard]] Json to_json() const;
};

// Not thread-safe: the owner (the NAV/FMA evidence recorder) serialises every call.
class UniversalApLiveness {
 public:
  UniversalApLiveness() = default;

  // Back to the initial state: no scope, "UNKNOWN", counters 0.
  void reset();

  // True exactly once per scope: on the call that proves the standard interface live.
  bool observe(const UniversalApObservation& observation);

  [[nodiscard]] UniversalApSummary summary_record() const;
  // summary_record() as JSON.
  [[nodiscard]] Json summary() const;

  [[nodiscard]] const std::optional<UniversalApScope>& scope() const { return scope_; }
  [[nodiscard]] UniversalApStatus status() const { return status_; }
  [[nodiscard]] const std::optional<std::string>& first_driven_source() const { return first_driven_source_; }
  [[nodiscard]] const std::optional<std::string>& first_driven_utc() const { return first_driven_utc_; }
  [[nodiscard]] std::int64_t transitions() const { return transitions_; }    // source value changes in this scope
  [[nodiscard]] std::int64_t observations() const { return observations_; }  // calls with a usable value

 private:
  static constexpr std::size_t kMaxSources = 16;

  std::optional<UniversalApScope> scope_;
  UniversalApStatus status_ = UniversalApStatus::unknown;
  std::optional<std::string> first_driven_source_;
  std::optional<std::string> first_driven_utc_;
  std::int64_t transitions_ = 0;
  std::int64_t observations_ = 0;
  // Usable values of the last call, by position in the scope's source list (fixed per
  // scope, because the simulator is part of the scope).
  std::array<std::optional<Json>, kMaxSources> previous_{};
  std::optional<iso_time::SystemTime> idle_comparator_since_;
};

}  // namespace flyvane_v2::core
