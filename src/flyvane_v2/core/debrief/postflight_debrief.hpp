// The post-flight debrief's shared pieces: the record of one backend acceptance of a
// flight finish with how far opening its report page has got, and the report addresses
// and opening decision. Plain functions: no I/O, no threads, no locks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"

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

}  // namespace flyvane_v2::core
