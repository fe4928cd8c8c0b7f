// The post-flight debrief's shared pieces: the record of one backend acceptance of a
// flight finish with how far opening its report page has got, and the report addresses
// and opening decision. Plain functions: no I/O, no threads, no locks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::core {

// The debrief's text for a missing value: U+2014 EM DASH.
inline constexpr std::string_view PLACEHOLDER = "\xe2\x80\x94";

enum class TerminalBrowserState : std::uint8_t { READY, SCHEDULED, SUCCEEDED, FAILED, SUPPRESSED_DUPLICATE };
inline constexpr std::array<std::string_view, 5> TERMINAL_BROWSER_STATE_NAMES = {
    "ready", "scheduled", "succeeded", "failed", "suppressed_duplicate"};
constexpr const auto& enum_names(TerminalBrowserState) noexcept { return TERMINAL_BROWSER_STATE_NAMES; }

// One acceptance of a flight finish. Made through build_terminal_success_result, which
// checks every field; only browser_state changes afterwards.
struct TerminalSuccessResult {
  std::string session_id;
  std::optional<std::string> client_flight_id;
  std::string backend_flight_id;      // canonical decimal text of a positive integer
  std::string authoritative_outcome;  // "completed", "aborted" or "crashed"
  std::string acceptance_status;      // "accepted" or "accepted_existing"
  std::string terminal_event_id;
  std::string report_url;             // absolute http(s), no user information, no fragment
  std::string accepted_at_utc;
  TerminalBrowserState browser_state = TerminalBrowserState::READY;
  // "ground_only" or "rejected_takeoff" with an "aborted" outcome: stored, never opened.
  std::optional<std::string> legacy_session_outcome;

  [[nodiscard]] bool accepted_existing() const noexcept { return acceptance_status == "accepted_existing"; }
  void set_browser_state(TerminalBrowserState state) noexcept { browser_state = state; }
  // The member whose text is exactly `state`; a ValueError (state unchanged) for any other.
  [[nodiscard]] std::optional<Error> set_browser_state(std::string_view state);
  // session_id, client_flight_id (null when absent), backend_flight_id,
  // authoritative_outcome, acceptance_status, terminal_event_id, accepted_at_utc,
  // browser_state, report_url_present: never the address itself.
  [[nodiscard]] Json diagnostic_snapshot() const;
};

// The "any value" inputs are JSON values (a text, an integer, null ...): each is read as
// its trimmed text, where null, false, zero and empty values give "".
struct TerminalSuccessInputs {
  Json session_id;
  Json client_flight_id;
  Json backend_flight_id;
  Json authoritative_outcome;
  Json acceptance_status;
  Json terminal_event_id;
  std::optional<std::string> server_url;
  std::optional<std::string> report_url = std::nullopt;
  std::optional<std::string> accepted_at_utc = std::nullopt;
  std::optional<std::string> legacy_session_outcome = std::nullopt;
  iso_time::WallClock clock = iso_time::now_utc;  // read only once every check has passed
};

// A READY result, or nullopt when the inputs do not describe a terminal success.
[[nodiscard]] std::optional<TerminalSuccessResult> build_terminal_success_result(const TerminalSuccessInputs& inputs);

// Whether a debrief is offered: a completed flight with a session id, source "v2".
[[nodiscard]] bool should_open_postflight_debrief(bool completed, const Json& session_id,
                                                  std::optional<std::string_view> source = "v2");

// base_url without trailing "/", the fixed path, the percent-encoded id, "?source=" and
// the percent-encoded source; nullopt without a base or an id.
[[nodiscard]] std::optional<std::string> build_postflight_detail_api_url(std::optional<std::string_view> base_url,
                                                                         const Json& session_id,
                                                                         std::string_view source = "v2");
[[nodiscard]] std::optional<std::string> build_postflight_report_url(std::optional<std::string_view> base_url,
                                                                     const Json& session_id,
                                                                     std::string_view source = "v2");

// The flight's part of a detail document: its "session" object when it has one, else the
// document itself; an empty object for anything but an object.
[[nodiscard]] const Json& extract_session_payload(const Json& payload);
// Whether the flight's part holds a report value that counts as true.
[[nodiscard]] bool has_meaningful_postflight_report(const Json& session_payload);

// ---- display values of the public flight detail document: pure, any document value in
// (absent is a null or missing value), never an error.

// The value's trimmed text form ("2.0" for the double 2, "True"/"False"), else `fallback`.
[[nodiscard]] std::string text_or_fallback(const Json* value, std::string_view fallback = PLACEHOLDER);
[[nodiscard]] std::string text_or_fallback(const Json& value, std::string_view fallback = PLACEHOLDER);
// Present: not absent and, for a text, not blank; 0, false and empty containers count.
[[nodiscard]] bool debrief_has_value(const Json* value);
// A finite double (numbers, true/false, decimal texts), else absent.
[[nodiscard]] std::optional<double> debrief_safe_float(const Json* value);
// "-652 fpm", "1.46 g", "42.2%", "Yes"/"No", PLACEHOLDER for nothing.
[[nodiscard]] std::string format_metric_value(const Json* value, std::optional<std::string_view> unit = std::nullopt);
// The vocabulary's label ("Stable", "Partial evidence", ...) or the status's own trimmed
// text, "Unavailable" when that is empty.
[[nodiscard]] std::string debrief_status_label(const Json* status);
// "success", "danger", "warning" or "neutral".
[[nodiscard]] std::string_view debrief_status_tone(const Json* status);
// "Direct evidence" / "Inferred" for a completed phase, else its status label.
[[nodiscard]] std::string debrief_phase_status_label(const Json* status, const Json* evidence_mode);
// The first of landed_at, touchdown_at, completed_at, ended_at that is not blank; "Unavailable".
[[nodiscard]] std::string debrief_header_completed_at(const Json& session);

// ---- landing and stable-approach metric sections: rows of a fixed label and a display text.

struct DebriefMetricRow {
  std::string label;
  std::string value;
  bool operator==(const DebriefMetricRow&) const = default;
  [[nodiscard]] Json to_dict() const;  // {"label": ..., "value": ...}
};

// Touchdown FPM, G, Zone, Distance and Bounces of a session payload.
[[nodiscard]] std::vector<DebriefMetricRow> debrief_landing_metrics(const Json& session);
// AGL, IAS, Vertical Speed, Gear, Landing Config and Bank Angle of a stable-approach assessment.
[[nodiscard]] std::vector<DebriefMetricRow> debrief_stable_observed_metrics(const Json& assessment);
// The five limits applied; none without a thresholds mapping.
[[nodiscard]] std::vector<DebriefMetricRow> debrief_stable_threshold_metrics(const Json& assessment);
// Where the tuning came from: zero to five rows.
[[nodiscard]] std::vector<DebriefMetricRow> debrief_stable_tuning_metrics(const Json& assessment);
// The label of a profile-resolution source key; absent for an empty source.
[[nodiscard]] std::optional<std::string> debrief_source_label(const Json* value, const Json* profile_hint = nullptr);
[[nodiscard]] std::optional<std::string> debrief_runtime_detection_label(const Json& runtime_detection);

// ---- the debrief view model: the display-ready record of one session's public detail.

struct DebriefViewModelOptions {
  std::optional<std::string> report_url;
  std::string state = "ready";  // "loading", "unavailable", anything else: from the document
  std::optional<std::string> message;
  Json session_id;              // the session asked for; stands in for a document without "id"
};

// The ten-key view model (status, status_label, status_tone, report_url, message, header,
// summary, landing, stable_approach, phases). A TypeError for a document whose debrief,
// flags or key_metrics is of the wrong kind: no partial model.
[[nodiscard]] Result<Json> build_debrief_view_model(const Json& payload, const DebriefViewModelOptions& options = {});
// "available", "pending" or "unavailable".
[[nodiscard]] Result<std::string> debrief_report_status(const Json& session);
[[nodiscard]] Result<std::string> debrief_summary_overall(const Json& session);
// The flight time: "1h 05m", "42m", PLACEHOLDER.
[[nodiscard]] std::string debrief_session_duration(const Json& session);
[[nodiscard]] std::string debrief_format_duration_seconds(const Json* value);
[[nodiscard]] Json debrief_stable_indicator(const Json& session);
[[nodiscard]] Json debrief_bounce_indicator(const Json& session);
[[nodiscard]] Result<Json> debrief_go_around_indicator(const Json& session);
// Whether a phase of the detail is worth showing.
[[nodiscard]] Result<bool> debrief_meaningful_phase(std::string_view phase_key, const Json& phase_payload);

}  // namespace flyvane_v2::core
