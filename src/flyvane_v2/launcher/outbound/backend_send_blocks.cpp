#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"

#include <array>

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

constexpr std::array<std::string_view, 9> kMissingSessionPhrases{
    "session not found", "flight not found",  "unknown session",          "unknown flight",
    "stale session",     "session missing",   "flight missing",           "session no longer exists",
    "flight no longer exists"};
constexpr std::array<std::string_view, 3> kSessionRevealingRequestTypes{"finish", "evidence", "telemetry"};

std::string error_message(const BackendDispatchResult& result) {
  return result.error ? result.error->message : std::string();
}

BackendDispatchResult blocked_result(BackendDispatchStatus status, std::string_view endpoint,
                                     std::string_view request_type, std::string_view message,
                                     std::optional<std::int64_t> http_status) {
  BackendDispatchResult result;
  result.status = status;
  result.error = integrations::BackendDispatchError{.kind = "", .message = std::string(message), .retryable = false};
  Json response = Json::object();
  response["endpoint"] = endpoint.empty() ? std::string("/") : std::string(endpoint);
  response["request_type"] = request_type.empty() ? std::string("unknown") : std::string(request_type);
  if (http_status) response["http_status"] = *http_status;
  result.transport_response = std::move(response);
  return result;
}

// The endpoint as a log line names it: trimmed, else as given, else `none`.
std::string endpoint_text(std::string_view endpoint, std::string_view none) {
  std::string trimmed = text::strip(endpoint);
  if (!trimmed.empty()) return log_safe_text(trimmed);
  if (!endpoint.empty()) return log_safe_text(endpoint);
  return std::string(none);
}

std::string status_or_dash(std::optional<std::int64_t> status) { return status ? std::to_string(*status) : "-"; }

std::string dash_when_empty(const std::string& value) { return value.empty() ? std::string("-") : value; }

}  // namespace

std::optional<std::int64_t> timing_http_status(const Json& timing) {
  return json_readers::integer(member_or_null(timing, "http_status"), json_readers::kTruncatedOrIntegerText);
}

RejectionMarkTarget rejection_mark_target(const integrations::BackendDispatchResult* result, std::string_view endpoint,
                                          std::string_view request_type) {
  const Json timing = extract_transport_timing(result, std::nullopt, endpoint, request_type);
  std::string named = stripped_text(member_or_null(timing, "endpoint"));
  if (named.empty()) named = std::string(endpoint);
  return RejectionMarkTarget{std::move(named), timing_http_status(timing)};
}

std::string normalized_pilot_api_key_from_settings(const core::LauncherSettings& settings) {
  return text::strip(settings.normalized().pilot_api_key);
}

bool is_api_key_rejection_result(const BackendDispatchResult* result) {
  if (result == nullptr || dispatch_ok(*result)) return false;
  if (dispatch_status_value(result) != "rejected") return false;
  const std::optional<std::int64_t> status = timing_http_status(extract_transport_timing(result));
  if (status && (*status == 401 || *status == 403)) return true;
  const std::string message = text::lower_trimmed(error_message(*result));
  return message.find("bad api key") != std::string::npos ||
         (message.find("api key") != std::string::npos && message.find("reject") != std::string::npos);
}

bool backend_session_missing_message(const Json& message) {
  const std::string lowered = text::to_lower(core::value_text(message).value_or(std::string()));
  if (lowered.empty()) return false;
  for (std::string_view phrase : kMissingSessionPhrases) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

bool is_backend_session_missing_result(const BackendDispatchResult* result) {
  if (result == nullptr || dispatch_ok(*result)) return false;
  const Json timing = extract_transport_timing(result);
  const std::string request_type =
      text::to_lower(core::value_text(member_or_null(timing, "request_type")).value_or(std::string()));
  if (std::find(kSessionRevealingRequestTypes.begin(), kSessionRevealingRequestTypes.end(), request_type) ==
      kSessionRevealingRequestTypes.end()) {
    return false;
  }
  if (timing_http_status(timing) == 404) return true;
  return result->error && backend_session_missing_message(Json(result->error->message));
}

BackendDispatchResult auth_blocked_dispatch_result(std::string_view endpoint, std::string_view request_type,
                                                   std::string_view message, std::optional<std::int64_t> http_status) {
  return blocked_result(BackendDispatchStatus::REJECTED, endpoint, request_type, message, http_status);
}

BackendDispatchResult backend_session_blocked_dispatch_result(std::string_view endpoint, std::string_view request_type,
                                                              std::string_view message,
                                                              std::optional<std::int64_t> http_status) {
  return blocked_result(BackendDispatchStatus::FAILED_SAFE, endpoint, request_type, message, http_status);
}

BackendSendBlocks::BackendSendBlocks(BackendSendBlockWindow& window, core::ClientDiagnosticLogThrottle& throttle)
    : window_(window), throttle_(throttle) {}

bool BackendSendBlocks::_has_effective_backend_api_key_source() {
  return window_.applied_settings() != nullptr || window_.form_api_key().has_value() ||
         window_.transport_api_key().has_value();
}

std::string BackendSendBlocks::_effective_backend_api_key() {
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
  if (blocked.empty() || active.empty()) return true;
  return blocked == active;
}

void BackendSendBlocks::_mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                              const std::optional<std::string>& detail, bool pause_active_session) {
  api_key_auth_invalid_ = true;
  api_key_auth_invalid_for_key_ = _effective_backend_api_key();
  window_.drop_pending_telemetry_dispatch();
  if (pause_active_session && window_.session_active()) window_.set_session_state_text("Session: AUTH BLOCKED");
  const std::string named = endpoint_text(endpoint, "unknown");
  if (throttle_.should_emit("api_key_rejected:" + named, CockpitLauncherConstants::CLIENT_DIAGNOSTIC_LOG_INTERVAL_SEC)) {
    std::string line(CockpitLauncherConstants::API_KEY_REJECTED_GUIDANCE);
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
  if (was_blocked && reason && !reason->empty()) window_.append_log(*reason);
  window_.refresh_sidebar_status();
}

void BackendSendBlocks::_maybe_clear_api_key_auth_state_for_settings(const core::LauncherSettings& settings) {
  if (!api_key_auth_invalid_) return;
  if (normalized_pilot_api_key_from_settings(settings) == text::strip(api_key_auth_invalid_for_key_)) return;
  _clear_api_key_auth_state("API key settings changed. Auth block cleared; start or telemetry can resume.");
}

bool BackendSendBlocks::_is_backend_session_invalid_for_active_session() {
  if (!backend_session_invalid_) return false;
  const std::string current_session = text::strip(window_.current_session_id());
  const std::string current_flight = text::strip(window_.current_flight_id());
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
  backend_session_invalid_session_id_ = text::strip(session_id.value_or(std::string()));
  backend_session_invalid_flight_id_ = text::strip(flight_id.value_or(std::string()));
  window_.drop_pending_telemetry_dispatch();
  if (pause_active_session && window_.session_active()) {
    window_.set_session_state_text("Session: SERVER SESSION LOST");
  }
  const std::string session = dash_when_empty(backend_session_invalid_session_id_);
  if (throttle_.should_emit("backend_session_lost:" + endpoint_text(endpoint, "unknown") + ":" + session,
                            CockpitLauncherConstants::CLIENT_DIAGNOSTIC_LOG_INTERVAL_SEC)) {
    std::string line(CockpitLauncherConstants::BACKEND_SESSION_LOST_GUIDANCE);
    if (http_status) line += " (HTTP " + std::to_string(*http_status) + ")";
    line += " Further sends for this session are paused.";
    window_.append_log(line);
    window_.append_log("Backend session loss details: endpoint=" + endpoint_text(endpoint, "-") +
                       " status=" + status_or_dash(http_status) + " session=" + log_safe_text(session) +
                       " flight=" + log_safe_text(dash_when_empty(backend_session_invalid_flight_id_)));
  }
  window_.refresh_sidebar_status();
}

void BackendSendBlocks::_clear_backend_session_invalid_state() {
  backend_session_invalid_ = false;
  backend_session_invalid_session_id_.clear();
  backend_session_invalid_flight_id_.clear();
  window_.refresh_sidebar_status();
}

}  // namespace flyvane_v2::launcher
