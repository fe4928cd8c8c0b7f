// FSLabs A321 FCU raw capture, diagnostics only. The connector adds a raw envelope of FCU
// local variables to its packet; it is accepted only for the current aircraft identity,
// FSLabs profile generation and connector instance, and at most 2.5 s old, then projected
// per scope into values and freshness entries for the sensor audit.
//
// The values stay the raw numbers: window dots, dashes and lamps are never FMA truth, and an
// external SimConnect client cannot tell an absent variable from a real zero, so presence is
// always "UNKNOWN". The names are community-documented output presets, not a maker's interface.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core::fslabs_fcu_diagnostics {

inline constexpr std::string_view FSLABS_FCU_PROFILE = "fslabs_a321";
inline constexpr std::string_view ENVELOPE_KEY = "msfs_fslabs_fcu_diagnostics";
inline constexpr std::string_view ENVELOPE_SCHEMA = "flyvane_v2.msfs_fslabs_fcu_raw.v1";
inline constexpr std::string_view SUMMARY_SCHEMA = "flyvane_v2.fslabs_fcu_capture_summary.v1";
inline constexpr std::string_view PRESENCE_MECHANISM = "NONE_AVAILABLE_EXTERNAL_SIMCONNECT";

struct FcuSource {
  std::string_view lvar;
  std::string_view field;
};
inline constexpr std::array<FcuSource, 14> FSLABS_FCU_SOURCES{{
    {"L:FSL_FCU_HDG_MANAGED", "fcu_hdg_window_managed_dot"},
    {"L:FSL_FCU_HDG_DASHED", "fcu_hdg_window_dashes"},
    {"L:FSL_FCU_ALT_MANAGED", "fcu_alt_window_managed_dot"},
    {"L:FSL_FCU_SPD_MANAGED", "fcu_spd_window_managed_dot"},
    {"L:FSL_FCU_SPD_DASHED", "fcu_spd_window_dashes"},
    {"L:FSL_FCU_VS_DASHED", "fcu_vs_window_dashes"},
    {"L:FSL_FCU_TRKFPA", "fcu_trk_fpa_reference"},
    {"L:FSL_FCU_MACH_MODE", "fcu_mach_mode_label_inconsistent"},
    {"L:VC_GSLD_FCU_LOC_Brt_Lt", "fcu_loc_pushbutton_lamp"},
    {"L:VC_GSLD_FCU_APPR_Brt_Lt", "fcu_appr_pushbutton_lamp"},
    {"L:VC_GSLD_FCU_AP1_Brt_Lt", "fcu_ap1_pushbutton_lamp"},
    {"L:VC_GSLD_FCU_AP2_Brt_Lt", "fcu_ap2_pushbutton_lamp"},
    {"L:VC_GSLD_FCU_ATHR_Brt_Lt", "fcu_athr_pushbutton_lamp"},
    {"L:VC_GSLD_FCU_EXPED_Brt_Lt", "fcu_exped_pushbutton_lamp"},
}};
inline constexpr std::size_t SOURCE_COUNT = FSLABS_FCU_SOURCES.size();
inline constexpr double MAX_SOURCE_AGE_SEC = 2.5;
inline constexpr std::int64_t MAX_TRANSITIONS_PER_SOURCE = 512;

struct FcuPacket {
  Json values = Json::object();  // LVar name -> number, table order
  bool valid = false;
  std::string reason;
};

// The envelope checks of one connector packet against the caller's FSLabs profile
// generation, with `now` as the local UTC clock. Changes nothing.
[[nodiscard]] FcuPacket fslabs_fcu_packet(const Json& payload, std::optional<std::int64_t> profile_generation,
                                          iso_time::SystemTime now);

struct FcuProjection {
  Json values = Json::object();     // LVar name -> number
  Json freshness = Json::object();  // LVar name -> {"fresh": bool}
  std::optional<std::string> reset_reason;
};

// Not synchronised: its owner calls it under its own lock.
class FslabsFcuCapture {
 public:
  explicit FslabsFcuCapture(iso_time::WallClock clock = iso_time::now_utc);

  [[nodiscard]] bool active() const noexcept { return scope_.has_value(); }
  // "fresh" false for every projected source, after the per-scope state is cleared.
  [[nodiscard]] Json reset(std::string_view reason);
  [[nodiscard]] FcuProjection project(const Json& payload, std::optional<std::string_view> effective_profile,
                                      std::optional<std::string_view> session_id,
                                      std::optional<std::int64_t> connector_generation,
                                      std::optional<std::int64_t> aircraft_identity_generation,
                                      std::optional<std::int64_t> profile_generation = std::nullopt);
  [[nodiscard]] Json finish();
  [[nodiscard]] Json summary() const;
  // The "AUDIT_MARK" label that closes the capture.
  [[nodiscard]] std::string marker_label() const;

  std::int64_t packets = 0;
  std::int64_t observed = 0;
  std::int64_t transitions = 0;
  std::int64_t suppressed_same_value = 0;
  std::int64_t missing = 0;
  std::int64_t stale = 0;
  std::int64_t rate_limited = 0;
  std::int64_t scope_resets = 0;
  std::optional<std::string> last_reason;
  std::string terminal_status = "NOT_FINISHED";

 private:
  struct Scope {
    std::optional<std::string> session_id;
    std::optional<std::string> connector_instance_id;
    std::optional<std::int64_t> connector_generation;
    std::optional<std::int64_t> aircraft_identity_generation;
    std::optional<std::string> effective_profile;
    std::optional<std::int64_t> profile_generation;
    friend bool operator==(const Scope&, const Scope&) = default;
  };
  struct PerSource {
    std::optional<Json> last;
    std::int64_t transitions = 0;
    bool rate_limited = false;
    bool projected = false;
  };
  [[nodiscard]] Json withdrawn_() const;
  [[nodiscard]] bool anything_projected_() const;

  iso_time::WallClock clock_;
  std::optional<Scope> scope_;
  std::array<PerSource, SOURCE_COUNT> sources_{};
};

}  // namespace flyvane_v2::core::fslabs_fcu_diagnostics
