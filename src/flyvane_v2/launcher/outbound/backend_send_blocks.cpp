/*
 * Records two reasons to hold back backend sends, a rejected API key and a lost backend session,
 * and answers whether either applies to the key or session now in use. A mark stores what was
 * refused, drops waiting telemetry, may change the session line, writes throttled log lines and
 * refreshes the sidebar. The tests compare the stored value with the current one at call time, so
 * a block can stop applying while its flag is still set. The clear operations reset the flag
 * together with the stored values. The members carry no lock, so calls must stay on one thread.
 */
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"

#include <array>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"

namespace flyvane_v2::launcher {

namespace {

using integrations::BackendDispatchResult;
using integrations::BackendDispatchStatus;

// The endpoint as a log line names it: trimmed, else as given, else `none`.
std::string endpoint_text(std::string_view endpoint, std::string_view none) {
  std::string trimmed = text::strip(endpoint);
  if (!trimmed.empty()) return log_safe_text(trimmed);
  // Reached for an endpoint made of whitespace alone; a zero-length one falls through to `none`.
  if (!endpoint.empty()) return log_safe_text(endpoint);
  return std::string(none);
}

// The test is on the optional, not the number, so a present 0 prints as "0" and an absent status
// as "-".
std::string status_or_dash(std::optional<std::int64_t> status) { return status ? std::to_string(*status) : "-"; }

std::string dash_when_empty(const std::string& value) { return value.empty() ? std::string("-") : value; }

}  // namespace

std::string normalized_pilot_api_key_from_settings(const core::LauncherSettings& settings) {
  return text::strip(settings.normalized().pilot_api_key);
}


// The throttle is held by reference and must outlive this object.
BackendSendBlocks::BackendSendBlocks(BackendSendBlockContext window, core::ClientDiagnosticLogThrottle& throttle)
    : window_(std::move(window)), throttle_(throttle) {}

// Asks whether a source exists, not whether it holds a key: an empty form field counts. The three
// sources must stay the same as those read by _effective_backend_api_key.
bool BackendSendBlocks::_has_effective_backend_api_key_source() {
  return window_.applied_settings() != nullptr || window_.form_api_key().has_value() ||
         window_.transport_api_key().has_value();
}

std::string BackendSendBlocks::_effective_backend_api_key() {
  // An existing but empty form key still wins: form "" with applied settings "k1" gives "", not
  // "k1".
  if (std::optional<std::string> typed = window_.form_api_key()) return text::strip(*typed);
  if (const core::LauncherSettings* settings = window_.applied_settings()) {
    return normalized_pilot_api_key_from_settings(*settings);
  }
  if (std::optional<std::string> sent_with = window_.transport_api_key()) return text::strip(*sent_with);
  return {};
}

bool BackendSendBlocks::_is_api_key_auth_invalid() {
  if (!api_key_auth_invalid_) return false;
  const std::string blocked = text::strip(api_key_auth_invalid_for_key_);
  const std::string active = _effective_backend_api_key();
  // With either key empty there is nothing to compare, so the block holds. After "k1" was
  // rejected, an active "k2" is not blocked, an empty key is, and going back to "k1" is blocked
  // again because the flag was not reset.
  if (blocked.empty() || active.empty()) return true;
  return blocked == active;
}

void BackendSendBlocks::_mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                              const std::optional<std::string>& detail, bool pause_active_session) {
  api_key_auth_invalid_ = true;
  // Taken from the sources at marking time, since the caller passes no key. If it is empty, the
  // block applies whatever key is active later.
  api_key_auth_invalid_for_key_ = _effective_backend_api_key();
  window_.drop_pending_telemetry_dispatch();
  if (pause_active_session && window_.session_active()) window_.set_session_state_text("Session: AUTH BLOCKED");
  const std::string named = endpoint_text(endpoint, "unknown");
  // The throttle covers the log lines alone; the block, the telemetry drop and the status text
  // above take effect on repeated rejections too. Rejections without an endpoint share the
  // "unknown" slot.
  if (throttle_.should_emit("api_key_rejected:" + named,
                            core::CockpitLauncherConstants::CLIENT_DIAGNOSTIC_LOG_INTERVAL_SEC)) {
    std::string line(core::CockpitLauncherConstants::API_KEY_REJECTED_GUIDANCE);
    if (http_status) line += " (HTTP " + std::to_string(*http_status) + ")";
    line += " Update and apply the API key before sending again.";
    window_.append_log(line);
    // The backend's own detail text stays out of the log.
    if (detail && !text::strip(*detail).empty()) {
      window_.append_log("Backend auth rejection details: endpoint=" + (named == "unknown" ? "-" : named) +
                         " status=" + status_or_dash(http_status));
    }
  }
  window_.refresh_sidebar_status();
}

void BackendSendBlocks::_clear_api_key_auth_state(const std::optional<std::string>& reason) {
  const bool was_blocked = api_key_auth_invalid_;
  api_key_auth_invalid_ = false;
  api_key_auth_invalid_for_key_.clear();
  // The reason is logged just when a block was really lifted, so clearing twice does not announce
  // it twice. The sidebar is refreshed either way.
  if (was_blocked && reason && !reason->empty()) window_.append_log(*reason);
  window_.refresh_sidebar_status();
}

void BackendSendBlocks::_maybe_clear_api_key_auth_state_for_settings(const core::LauncherSettings& settings) {
  if (!api_key_auth_invalid_) return;
  // Compares against the given settings, not the key in effect, so a key typed in the form plays
  // no part here. With "k1" rejected, settings holding " k1 " keep the block and "k2" clears it.
  if (normalized_pilot_api_key_from_settings(settings) == text::strip(api_key_auth_invalid_for_key_)) return;
  _clear_api_key_auth_state("API key settings changed. Auth block cleared; start or telemetry can resume.");
}

bool BackendSendBlocks::_is_backend_session_invalid_for_active_session() {
  if (!backend_session_invalid_) return false;
  const std::string current_session = text::strip(window_.current_session_id());
  const std::string current_flight = text::strip(window_.current_flight_id());
  // A mismatch needs both ids to be known; an empty one on either side leaves the block in force.
  // A loss recorded for session "s1" without a flight blocks "s1" with flight "f2", but not
  // session "s2".
  if (!backend_session_invalid_session_id_.empty() && !current_session.empty() &&
      backend_session_invalid_session_id_ != current_session) {
    return false;
  }
  if (!backend_session_invalid_flight_id_.empty() && !current_flight.empty() &&
      backend_session_invalid_flight_id_ != current_flight) {
    return false;
  }
  return true;
}

void BackendSendBlocks::_mark_backend_session_invalid(std::string_view endpoint,
                                                      std::optional<std::int64_t> http_status,
                                                      const std::optional<std::string>& session_id,
                                                      const std::optional<std::string>& flight_id,
                                                      bool pause_active_session) {
  backend_session_invalid_ = true;
  // Trimmed on storing, because the test compares these members as they are with trimmed current
  // ids. An absent id becomes empty and so matches any session or flight.
  backend_session_invalid_session_id_ = text::strip(session_id.value_or(std::string()));
  backend_session_invalid_flight_id_ = text::strip(flight_id.value_or(std::string()));
  window_.drop_pending_telemetry_dispatch();
  if (pause_active_session && window_.session_active()) {
    window_.set_session_state_text("Session: SERVER SESSION LOST");
  }
  const std::string session = dash_when_empty(backend_session_invalid_session_id_);
  // The session is part of the throttle key, so losing "s2" soon after "s1" on the same endpoint
  // has a slot of its own.
  if (throttle_.should_emit("backend_session_lost:" + endpoint_text(endpoint, "unknown") + ":" + session,
                            core::CockpitLauncherConstants::CLIENT_DIAGNOSTIC_LOG_INTERVAL_SEC)) {
    std::string line(core::CockpitLauncherConstants::BACKEND_SESSION_LOST_GUIDANCE);
    if (http_status) line += " (HTTP " + std::to_string(*http_status) + ")";
    line += " Further sends for this session are paused.";
    window_.append_log(line);
    window_.append_log("Backend session loss details: endpoint=" + endpoint_text(endpoint, "-") +
                       " status=" + status_or_dash(http_status) + " session=" + log_safe_text(session) +
                       " flight=" + log_safe_text(dash_when_empty(backend_session_invalid_flight_id_)));
  }
  window_.refresh_sidebar_status();
}

// Unlike the API key clear, this writes no log line and takes no reason.
void BackendSendBlocks::_clear_backend_session_invalid_state() {
  backend_session_invalid_ = false;
  backend_session_invalid_session_id_.clear();
  backend_session_invalid_flight_id_.clear();
  window_.refresh_sidebar_status();
}

}  // namespace flyvane_v2::launcher
