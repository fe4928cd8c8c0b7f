// The flight-evidence bundle sent once after a manual finish: a bounded, redacted
// diagnostic copy of what the client knew when the flight ended, fitted into a size budget
// counted in characters of its ASCII JSON text. Everything here is pure: the window reads
// its own state (log panel, session runtime, settings, collectors) on the Tk thread and
// hands the readings in; every mapping result is new and the inputs stay unchanged.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

struct RuleResult;

inline constexpr std::string_view FLIGHT_EVIDENCE_UPLOAD_ENV = "FLYVANE_V2_EVIDENCE_UPLOAD_ENABLED";
inline constexpr std::string_view FLIGHT_EVIDENCE_MAX_TOTAL_CHARS_ENV = "FLYVANE_V2_EVIDENCE_UPLOAD_MAX_BYTES";
inline constexpr std::string_view FLIGHT_EVIDENCE_SCHEMA = "flyvane_v2.flight_evidence.v1";
inline constexpr std::string_view FLIGHT_EVIDENCE_FACILITYDATA_SCHEMA = "flyvane_v2.flight_evidence.facilitydata.v1";
inline constexpr int FLIGHT_EVIDENCE_MAX_LOG_LINES = 220;
inline constexpr int FLIGHT_EVIDENCE_MAX_LOG_LINE_CHARS = 400;
inline constexpr int FLIGHT_EVIDENCE_MAX_WARN_ERROR_LINES = 80;
inline constexpr int FLIGHT_EVIDENCE_FACILITYDATA_REQUEST_LIMIT = 4;
inline constexpr int FLIGHT_EVIDENCE_FACILITYDATA_TRANSITION_LIMIT = 16;
inline constexpr int FLIGHT_EVIDENCE_MAX_TOTAL_CHARS = 100000;
inline constexpr int FLIGHT_EVIDENCE_MIN_BUDGET_CHARS = 4096;
inline constexpr int FLIGHT_EVIDENCE_MAX_BUDGET_CHARS = 110000;

// ---- switch and budget (the environment value, nullopt when unset) ----

// Off only for "0", "false", "off" or "no" (trimmed, any case); unset, empty and unknown
// words leave the upload on.
[[nodiscard]] bool flight_evidence_upload_enabled(std::optional<std::string_view> env_value);
// A whole decimal number (sign, digits, single underscores between digits) held between
// 4096 and 110000; unset, blank or unreadable gives 100000.
[[nodiscard]] int flight_evidence_max_total_chars(std::optional<std::string_view> env_value);

// ---- size measure, stage summary, fitting ----

// Characters of the mapping's JSON text: own key order, ", " and ": ", ASCII only (\u
// escapes, surrogate pairs), NaN / Infinity tokens. Null counts as an empty mapping.
[[nodiscard]] std::size_t flight_evidence_encoded_chars(const Json& payload);
// The nine lines of the last runtime stage summary in `content` (one aggregate id, parts 1
// to 9 in order, each at most 400 characters), unchanged; empty when the last nine marked
// lines are not one complete summary.
[[nodiscard]] std::vector<std::string> runtime_stage_summary_lines(std::string_view content);
// A new bundle within max_total_chars when the reduction ladder gets there (trim lists,
// drop bulky context, trim harder, minimal body); the minimal body is returned even when it
// still exceeds the budget.
[[nodiscard]] Json fit_flight_evidence_payload_size(const Json& payload, int max_total_chars);

// ---- the bundle ----

// "evt_evidence_" and the first 24 hex digits of SHA-256 of the finish event id, or of
// "<session or ->:<flight or ->" when the finish has none: the same finish, the same id.
[[nodiscard]] std::string flight_evidence_event_id(std::string_view finish_event_id, const Json& session_id,
                                                   const Json& flight_id);
// The profile name trimmed and lower-cased; "default" for null or blank.
[[nodiscard]] std::string flight_evidence_selected_profile(const Json& profile_name);

// What the runway-geometry collector reports; the window reads it in one guarded block.
struct FacilityDataCollectorReadings {
  Json diagnostics;            // `diagnostics`, or {} when the collector lacks it
  Json lifecycle_summary;      // `facilitydata_lifecycle_summary`, or {}
  Json lifecycle_transitions;  // `facilitydata_lifecycle_transitions`, or []
};
// The 8-key snapshot with the last 4 requests and 16 transitions (sliced first, then
// non-mappings dropped). `read` returns nullopt when there is no collector; a read that
// throws gives an empty mapping, so a broken collector never stops the bundle.
[[nodiscard]] Json flight_evidence_facilitydata_snapshot(
    const std::function<std::optional<FacilityDataCollectorReadings>()>& read);

// The session runtime's values at the build, null where the runtime has none.
struct FlightEvidenceRuntimeReadings {
  bool touchdown_detected = false;
  Json touchdown_fpm;
  Json touchdown_fpm_source;
  Json touchdown_fpm_confidence;
  Json flare_sink_peak_fpm;
  Json touchdown_g;
  Json touchdown_g_source;
  Json touchdown_g_confidence;
  Json terminal_landing_evidence;  // a mapping; null is written as {}
  Json landing_attempts;           // a list; null is written as []
  Json live_score_total;
  Json live_score_last_event;
  Json detected_phase;
  Json phase_debug_snapshot;
};

struct FlightEvidenceInputs {
  // The build's arguments.
  Json session_id;
  Json flight_id;
  Json profile_name;
  Json runtime_detection;  // mapping or null
  Json simbrief_payload;   // the session's SimBrief snapshot, mapping or null
  // The finish, read where it stands (null: none); only "event_id" and "metadata" are read.
  const Json* finish_mapping = nullptr;
  Json finish_dispatch_status;
  // The window's state.
  iso_time::SystemTime now{};
  int max_total_chars = FLIGHT_EVIDENCE_MAX_TOTAL_CHARS;
  std::string log_text;                        // the log panel
  Json client_version;                         // null when absent
  std::optional<std::string> settings_sim_mode;  // nullopt without launcher settings
  FlightEvidenceRuntimeReadings runtime;
  const std::vector<RuleResult>* finish_rule_results = nullptr;
  std::function<Json(const RuleResult&)> rule_result_to_mapping;
  Json live_score_history;        // list or null
  Json canonical_snapshot;        // the canonical metadata's snapshot, null without a record
  Json last_fetched_simbrief;     // mapping or null
  Json facilitydata;              // flight_evidence_facilitydata_snapshot's result
  std::function<Json(std::string_view selected_profile)> versions_payload;
};

// The fitted bundle. The log panel and the finish's technical log pass through redact_text
// before bounding; the finish's nine stage summary lines end the log tail. Nothing is
// caught: a failing reading reaches the caller and no bundle is produced.
[[nodiscard]] Json build_flight_evidence_payload(const FlightEvidenceInputs& inputs);
// The same, the log panel's text taken from `inputs` (masked where it stands).
[[nodiscard]] Json build_flight_evidence_payload(FlightEvidenceInputs&& inputs);

}  // namespace flyvane_v2::core
