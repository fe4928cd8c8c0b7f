// The main window's class constants: look, navigation, timings, limits, phase sets,
// website paths, user texts and evidence bounds. CockpitLauncherUI carries them as its
// own members (it derives from this record); none changes at run time. The window's
// vocabulary: it sits in core/flight only because the pre-start buffer takes its bounds and
// the recovery's health states from it, as constant values.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "flyvane_v2/core/listeners/msfs_source_freshness.hpp"
#include "flyvane_v2/core/session/flight_outcome.hpp"

namespace flyvane_v2::core {

// The raw candidate names of the Sensor Debug signals, one list per signal.
namespace sensor_debug_raw_names {
inline constexpr std::string_view beacon[] = {"VC_OVHD_EXTLT_BEACON_SWITCH",
                                              "INI_LIGHTS_BEACON",
                                              "LFENIX_OVHD_EXTLT_BEACON",
                                              "L:FENIX_OVHD_EXTLT_BEACON",
                                              "S_OH_EXT_LT_BEACON",
                                              "LIGHT BEACON",
                                              "beacon_on",
                                              "beacon"};
inline constexpr std::string_view taxi_light[] = {"VC_OVHD_EXTLT_NOSE_SWITCH",
                                                  "LFENIX_OVHD_EXTLT_TAXI",
                                                  "L:FENIX_OVHD_EXTLT_TAXI",
                                                  "S_OH_EXT_LT_NOSE",
                                                  "LIGHT TAXI",
                                                  "taxi_lights_on",
                                                  "taxi_lights"};
inline constexpr std::string_view landing_lights[] = {"VC_OVHD_EXTLT_LAND_L_SWITCH", "VC_OVHD_EXTLT_LAND_R_SWITCH",
                                                      "INI_LIGHTS_LANDING",          "LFENIX_OVHD_EXTLT_LANDING",
                                                      "L:FENIX_OVHD_EXTLT_LANDING",  "S_OH_EXT_LT_LANDING_L",
                                                      "S_OH_EXT_LT_LANDING_R",       "LIGHT LANDING",
                                                      "landing_lights_on",           "landing_lights"};
inline constexpr std::string_view strobe[] = {"VC_OVHD_EXTLT_STROBE_SWITCH",
                                              "INI_LIGHTS_STROBE",
                                              "LFENIX_OVHD_EXTLT_STROBE",
                                              "L:FENIX_OVHD_EXTLT_STROBE",
                                              "S_OH_EXT_LT_STROBE",
                                              "LIGHT STROBE",
                                              "strobe_on",
                                              "strobe"};
inline constexpr std::string_view seatbelts[] = {"VC_OVHD_SIGNS_SEATBELTS_SWITCH",
                                                 "FSLABS_A321_SIGNS_SEATBELTS_SWITCH",
                                                 "INI_SEATBELTS_SWITCH",
                                                 "LFENIX_OVHD_SIGNS_SEATBELTS",
                                                 "L:FENIX_OVHD_SIGNS_SEATBELTS",
                                                 "S_OH_SIGNS",
                                                 "CABIN SEATBELTS ALERT SWITCH",
                                                 "SWITCH_104_73X",
                                                 "seatbelt_on",
                                                 "seatbelt"};
inline constexpr std::string_view no_smoking[] = {"VC_OVHD_SIGNS_NOSMOKING_SWITCH",
                                                  "FSLABS_A321_SIGNS_NO_SMOKING_SWITCH",
                                                  "S_OH_SIGNS_SMOKING",
                                                  "L:S_OH_SIGNS_SMOKING",
                                                  "INI_NO_SMOKING_SWITCH",
                                                  "SWITCH_29_A",
                                                  "CABIN NO SMOKING ALERT SWITCH",
                                                  "SWITCH_103_73X",
                                                  "no_smoking_on",
                                                  "no_smoking"};
inline constexpr std::string_view transponder[] = {"VC_PED_ATCXPDR_1_2_SWITCH",
                                                   "VC_PED_ATCXPDR_ALT_RPTG_SWITCH",
                                                   "FSLABS_A321_XPDR_1_2_SWITCH",
                                                   "FSLABS_A321_XPDR_ALT_RPTG_SWITCH",
                                                   "SWITCH_749_A",
                                                   "XPDR_ModeSel",
                                                   "S_XPDR_MODE",
                                                   "S_XPDR_OPERATION",
                                                   "S_XPDR_ALTREPORTING",
                                                   "transponder_mode",
                                                   "transponder"};
}  // namespace sensor_debug_raw_names

// One signal of the Sensor Debug page: its key, its label and the raw variable names that
// may carry it, aircraft-specific ones first, exactly as the simulators spell them.
struct SensorDebugSignal {
  std::string_view key;
  std::string_view label;
  std::span<const std::string_view> raw_candidates;
};

struct CockpitLauncherConstants {
  // Window look.
  static constexpr std::string_view COLOR_BG = "#E7F1FA";
  static constexpr std::string_view COLOR_PANEL = "#F1F7FD";
  static constexpr std::string_view COLOR_CARD = "#FBFDFF";
  static constexpr std::string_view COLOR_INPUT = "#FFFFFF";
  static constexpr std::string_view COLOR_BORDER = "#C0D6E8";
  static constexpr std::string_view COLOR_SEPARATOR = "#DCE9F5";
  static constexpr std::string_view COLOR_TEXT = "#223445";
  static constexpr std::string_view COLOR_TEXT_BRIGHT = "#0E2335";
  static constexpr std::string_view COLOR_ACCENT = "#3AA4D8";
  static constexpr std::string_view COLOR_ACCENT_DARK = "#2E8ABD";
  static constexpr std::string_view COLOR_CARD_DEEP = "#EAF3FB";

  // Navigation: (page key, sidebar label) in sidebar order.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> NAV_PAGES{{
      {"flight", "Flight"},
      {"chat", "Chat"},
      {"settings", "Settings"},
      {"sensors", "Sensors"},
      {"fenix_debug", "Sensor Debug"},
      {"logs", "Logs"},
      {"about", "About"},
  }};

  // Telemetry source selection (AUTO mode) and X-Plane UI pacing.
  static constexpr double AUTO_SOURCE_HEALTHY_MAX_AGE_SEC = 3.0;
  static constexpr double AUTO_SOURCE_DEGRADED_MAX_AGE_SEC = 8.0;
  static constexpr double AUTO_SOURCE_SUSPECT_MAX_AGE_SEC = 16.0;
  static constexpr double AUTO_SOURCE_DEAD_MAX_AGE_SEC = 25.0;
  static constexpr std::int64_t AUTO_SOURCE_STABLE_VALID_PACKETS = 3;
  static constexpr double XPLANE_HEAVY_UI_MIN_INTERVAL_SEC = 1.0;

  // MSFS connector process and stream; the stream limit is the listener's own.
  static constexpr double MSFS_CONNECTOR_AUTOSTART_RETRY_SEC = 15.0;
  static constexpr double MSFS_CONNECTOR_START_TIMEOUT_SEC = 6.0;
  static constexpr double MSFS_CONNECTOR_START_POLL_SEC = 0.25;
  static constexpr double MSFS_CONNECTOR_CRASH_CHECK_SEC = 1.5;
  static constexpr int MSFS_CONNECTOR_ENDPOINT_ALREADY_OWNED_EXIT_CODE = 23;
  static constexpr double MSFS_CONNECTOR_ENDPOINT_OWNED_RECOVERY_SEC = 60.0;
  static constexpr double MSFS_STREAM_HEALTH_MAX_AGE_SEC = core::MSFS_STREAM_HEALTH_MAX_AGE_SEC;

  // Periodic tasks and client diagnostics.
  static constexpr double PERIODIC_TASK_SLOW_THRESHOLD_MS = 250.0;
  static constexpr double CLIENT_HTTP_SLOW_THRESHOLD_MS = 1000.0;
  static constexpr double CLIENT_TELEMETRY_DISPATCH_SLOW_THRESHOLD_MS = 1000.0;
  static constexpr double CLIENT_DIAGNOSTIC_LOG_INTERVAL_SEC = 30.0;
  static constexpr double CLIENT_FREEZE_DIAGNOSTIC_RATE_LIMIT_SEC = 60.0;
  static constexpr std::int64_t CLIENT_FREEZE_DIAGNOSTIC_MAX_QUEUE = 8;

  // Session start gating, pre-start buffer and start recovery.
  static constexpr double PRE_START_BUFFER_MAX_AGE_SEC = 300.0;
  static constexpr std::int64_t PRE_START_BUFFER_MAX_SAMPLES = 600;
  static constexpr std::int64_t PRE_START_BUFFER_MAX_BYTES = 300000;
  // What the entries keep alive in all: the bytes above count a compact view of each, about
  // 1 KB, while an X-Plane entry holds about 0.16 MB (its datagram's block of some 470
  // freshness records, 90 KB, its map and its evidence) and an MSFS one about 70 KB. At
  // the X-Plane size this keeps some 100 entries: the 45 s the recovery evaluation reads at
  // the poll's two a second, and 5 s more. A larger bound would only hold more of them.
  static constexpr std::int64_t PRE_START_BUFFER_MAX_HELD_BYTES = 16'000'000;
  static constexpr double START_RECOVERY_TAXI_SPEED_KTS = 8.0;
  static constexpr double START_RECOVERY_TAKEOFF_ROLL_SPEED_KTS = 45.0;
  static constexpr std::int64_t START_RECOVERY_MIN_MOVING_SAMPLES = 4;
  static constexpr std::int64_t START_RECOVERY_MIN_TAKEOFF_SAMPLES = 3;
  static constexpr double START_RECOVERY_SAMPLE_WINDOW_SEC = 45.0;
  static constexpr double START_RECOVERY_PROMPT_COOLDOWN_SEC = 90.0;
  static constexpr std::array<std::string_view, 2> START_RECOVERY_ALLOWED_HEALTH_STATES{"healthy", "degraded"};

  // Stop, post-landing auto-finish and finish eligibility.
  static constexpr std::array<std::string_view, 7> LANDING_DEBUG_FOCUS_PHASES{
      "touchdown", "flare", "rollout", "taxi_in", "approach", "parked", "shutdown"};
  static constexpr std::int64_t LANDING_AUTO_FINISH_STABLE_SAMPLES = 6;
  static constexpr double LANDING_AUTO_FINISH_MIN_TOUCHDOWN_AGE_SEC = 90.0;
  static constexpr double LANDING_AUTO_FINISH_MAX_SPEED_KTS = 2.0;
  static constexpr std::array<core::FlightOutcome, 4> TERMINAL_DISPATCH_ELIGIBLE_OUTCOMES{
      core::FlightOutcome::COMPLETED, core::FlightOutcome::ABORTED, core::FlightOutcome::REJECTED_TAKEOFF,
      core::FlightOutcome::GROUND_ONLY};

  // Close guard and shutdown; readers trim and lower-case the phase text first.
  static constexpr std::array<std::string_view, 5> EXIT_GUARD_POST_LANDING_PHASES{"touchdown", "rollout", "taxi_in",
                                                                                  "parked", "shutdown"};
  static constexpr std::array<std::string_view, 6> EXIT_GUARD_AIRBORNE_PHASES{"takeoff", "climb",    "flare",
                                                                              "cruise",  "approach", "descent"};
  static constexpr double TRANSPORT_SHUTDOWN_TIMEOUT_SEC = 0.2;

  // Pilot chat notifications.
  static constexpr double PILOT_CHAT_SOUND_COOLDOWN_SEC = 2.0;
  static constexpr std::int64_t PILOT_CHAT_TOAST_TIMEOUT_MS = 5000;
  static constexpr std::int64_t PILOT_CHAT_TASKBAR_FLASH_COUNT = 5;

  // SimBrief service endpoints.
  static constexpr std::string_view SIMBRIEF_XML_URL = "https://www.simbrief.com/api/xml.fetcher.php";
  static constexpr std::string_view SIMBRIEF_BASE_URL = "https://www.simbrief.com/";

  // Operator website, support and FAQ (deployment settings of the operator).
  static constexpr std::string_view GET_STARTED_PATH = "/get-started";
  static constexpr std::string_view DASHBOARD_PATH = "/dashboard";
  static constexpr std::string_view PROFILE_PATH = "/profile";
  static constexpr std::string_view SUPPORT_EMAIL = "support@flyvane.norvell.app";
  static constexpr std::string_view SUPPORT_TELEGRAM_HANDLE = "@flyvane_support";
  static constexpr std::string_view SUPPORT_TELEGRAM_URL = "https://t.me/flyvane_support";
  static constexpr std::string_view BUY_ME_A_COFFEE_URL = "https://www.buymeacoffee.com/flyvane";
  static constexpr std::string_view FAQ_QUICK_START_TITLE = "FAQ / Quick Start";
  static constexpr std::string_view FAQ_QUICK_START_TEXT =
      "1. Register on the website:\n"
      "flyvane.norvell.app\n"
      "\n"
      "2. Open the Requests tab:\n"
      "https://flyvane.norvell.app/requests\n"
      "\n"
      "Get your API key there, then open the Settings tab in Flyvane, paste the API key, leave Simulator Source on "
      "AUTO, and click Save + Apply.\n"
      "\n"
      "3. Open the Flight tab:\n"
      "a) Enter your SimBrief username if you have one (optional), then click Load.\n"
      "b) Check which mode is selected in Aircraft Profile (SOP or Free), then click Apply.\n"
      "\n"
      "IMPORTANT:\n"
      "You must press START at the beginning of the flight and STOP at the end of the flight.";

  // API key and backend session guidance.
  static constexpr std::string_view API_KEY_MISSING_GUIDANCE =
      "API key is missing. Open your pilot profile on the website, copy your Flyvane API key, paste it into client "
      "settings, save, then start the flight again.";
  static constexpr std::string_view API_KEY_REJECTED_GUIDANCE =
      "API key rejected by server. Check that you copied the current X-API-Key from your pilot profile.";
  static constexpr std::string_view BACKEND_SESSION_LOST_GUIDANCE =
      "Backend session not found. Stop this flight in the client and start a new one, or reconnect after checking "
      "the server/session state.";

  // Pending finish, flight evidence and the finish technical log.
  static constexpr double PENDING_FINISH_RETRY_INTERVAL_SEC = 5.0;
  static constexpr std::string_view FLIGHT_EVIDENCE_UPLOAD_ENV = "FLYVANE_V2_EVIDENCE_UPLOAD_ENABLED";
  static constexpr std::string_view FLIGHT_EVIDENCE_MAX_TOTAL_CHARS_ENV = "FLYVANE_V2_EVIDENCE_UPLOAD_MAX_BYTES";
  static constexpr std::string_view FLIGHT_EVIDENCE_SCHEMA = "flyvane_v2.flight_evidence.v1";
  static constexpr std::int64_t FLIGHT_EVIDENCE_MAX_TOTAL_CHARS = 100000;
  static constexpr std::int64_t FLIGHT_EVIDENCE_MAX_LOG_LINES = 220;
  static constexpr std::int64_t FLIGHT_EVIDENCE_MAX_LOG_LINE_CHARS = 400;
  static constexpr std::int64_t FLIGHT_EVIDENCE_MAX_WARN_ERROR_LINES = 80;
  static constexpr std::int64_t FLIGHT_EVIDENCE_FACILITYDATA_REQUEST_LIMIT = 4;
  static constexpr std::int64_t FLIGHT_EVIDENCE_FACILITYDATA_TRANSITION_LIMIT = 16;
  static constexpr std::int64_t FINISH_TECHNICAL_LOG_MAX_TOTAL_CHARS = 100000;
  static constexpr std::int64_t FINISH_TECHNICAL_LOG_MAX_LINES = 260;
  static constexpr std::int64_t FINISH_TECHNICAL_LOG_MAX_LINE_CHARS = 500;

  // Sensor Debug page: the seven key cockpit signals, the tracked ones, and the bounds of
  // the change history and of the diagnostics bundle's row lists.
  static constexpr std::array<SensorDebugSignal, 7> FENIX_DEBUG_SIGNALS{{
      {"beacon", "Beacon", sensor_debug_raw_names::beacon},
      {"taxi_light", "Taxi Light", sensor_debug_raw_names::taxi_light},
      {"landing_lights", "Landing Lights", sensor_debug_raw_names::landing_lights},
      {"strobe", "Strobe", sensor_debug_raw_names::strobe},
      {"seatbelts", "Seatbelts", sensor_debug_raw_names::seatbelts},
      {"no_smoking", "No Smoking", sensor_debug_raw_names::no_smoking},
      {"transponder", "Transponder", sensor_debug_raw_names::transponder},
  }};
  static constexpr std::array<std::string_view, 7> FENIX_TRACKED_SIGNALS{
      "beacon", "taxi_light", "no_smoking", "transponder", "strobe", "landing_lights", "seatbelts"};
  static constexpr std::int64_t FENIX_CHANGE_HISTORY_LIMIT = 20;
  static constexpr std::string_view SENSOR_DEBUG_BUNDLE_SCHEMA = "flyvane_v2.sensor_debug.diagnostics.v1";
  static constexpr std::int64_t SENSOR_DEBUG_BUNDLE_SIGNAL_MAX_ROWS = 40;
  static constexpr std::int64_t SENSOR_DEBUG_BUNDLE_OVERLAY_MAX_ROWS = 80;
  static constexpr std::int64_t SENSOR_DEBUG_BUNDLE_RAW_MAX_ROWS = 120;

  // The settings form: the 26 variables whose writes clear the settings snapshot.
  static constexpr std::array<std::string_view, 26> _SETTINGS_SNAPSHOT_VARS{
      "server_var",
      "api_key_var",
      "sim_mode_var",
      "flight_mode_var",
      "xplane_profile_var",
      "msfs_profile_var",
      "fallback_category_var",
      "msfs_udp_bind_host_var",
      "msfs_udp_port_var",
      "dep_var",
      "arr_var",
      "aircraft_var",
      "runway_var",
      "simbrief_user_var",
      "simbrief_ofp_var",
      "native_window_frame_var",
      "msfs_connector_auto_start_var",
      "diagnostic_telemetry_enabled_var",
      "sensor_audit_enabled_var",
      "forensic_enabled_var",
      "pilot_chat_visual_notifications_var",
      "pilot_chat_sound_notifications_var",
      "passenger_reactions_enabled_var",
      "passenger_reactions_volume_var",
      "update_channel_var",
      "allow_prerelease_var",
  };
};

}  // namespace flyvane_v2::core
