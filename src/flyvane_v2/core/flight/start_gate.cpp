/*
 * Decides whether a flight may start and whether a backend send may go out, each time from fresh
 * reads of the settings form, detection, plans, flight and send blocks. The start block reason
 * runs its checks in a fixed order and stops at the first that fails; availability adds the checks
 * on the flight's own activity, and the refresh passes that result on as an event. The dispatch
 * check stands apart: it looks at the API key and the backend session, and a refusal also logs a
 * throttled line and marks views stale.
 */
#include "flyvane_v2/core/flight/start_gate.hpp"

#include <exception>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/client_diagnostic_log_throttle.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/flight/flight_session_events.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/flight_window_port.hpp"

namespace flyvane_v2::core {

namespace {

// A summary that is not an object, or lacks the key, counts as false. A present value need not be
// a boolean, because pyjson::truthy judges it.
bool member_truthy(const Json& summary, const char* key) {
  if (!summary.is_object()) return false;
  const auto it = summary.find(key);
  return it != summary.end() && pyjson::truthy(*it);
}

// Only an explicit false holds the start back: a missing or non-boolean value does not.
bool start_explicitly_disallowed(const Json& summary) {
  if (!summary.is_object()) return false;
  const auto it = summary.find("start_allowed");
  return it != summary.end() && it->is_boolean() && !it->get<bool>();
}

// These request types are also refused when the backend session is lost. Any other type is held
// back by the key checks alone.
bool session_bound_request(std::string_view request_type) {
  return request_type == "finish" || request_type == "evidence" || request_type == "telemetry";
}

}  // namespace

// The gate stores references only, so everything passed here must outlive it. The version refusal
// is not among them: it stays null until its setter is called.
StartGate::StartGate(const StartGateFlight& flight, const FlightWindowPort& window, FlightSessionEvents& events,
                     SettingsForm& form, FlightSources& sources, FlightAircraftDetection& detection, FlightPlans& plans,
                     BackendSendBlockReads& blocks, core::ClientDiagnosticLogThrottle& throttle)
    : flight_(flight),
      window_(window),
      events_(events),
      form_(form),
      sources_(sources),
      detection_(detection),
      plans_(plans),
      blocks_(blocks),
      throttle_(throttle) {}

// A form that cannot be read, or a source that cannot be resolved, leaves the simulator
// checks to pass: the start is then gated by the version and the key alone.
std::optional<std::string> StartGate::source_key_or_none() {
  try {
    const core::LauncherSettings current = form_._collect_settings_from_vars();
    return sources_._current_source_key(&current);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The order decides which text the user sees when several checks fail: client version, X-Plane
// profile, MSFS identity, then API key.
std::optional<std::string> StartGate::_current_start_block_reason() {
  if (auto message = client_version_refusal_ != nullptr ? client_version_refusal_->unsupported_client_version_message()
                                                         : std::nullopt) {
    // An empty message is still a refusal, so the default text stands in for it; only nullopt lets
    // the start go on.
    return message->empty() ? std::string(UNSUPPORTED_CLIENT_VERSION_DEFAULT_MESSAGE) : std::move(*message);
  }

  if (const auto summary = detection_.xplane_profile_application_summary()) {
    if (source_key_or_none() == "xplane" && summary->is_object()) {
      const auto it = summary->find("state");
      if (it != summary->end() && it->is_string()) {
        const auto& state = it->get_ref<const std::string&>();
        if (state == "detection_pending" || state == "reload_pending") return std::string(XPLANE_PROFILE_APPLYING_REASON);
      }
    }
  }

  // An unresolved source key is nullopt and equals neither simulator name, which skips both
  // simulator checks.
  if (source_key_or_none() == "msfs") {
    const core::AircraftDetectionSummary detection = detection_.aircraft_detection_summary();
    const Json& summary = detection.members();
    if (start_explicitly_disallowed(summary)) {
      // The specific flags only choose the text once start_allowed is false. With both flags set,
      // the duplicate connector reason wins; with neither, the identity is reported as pending.
      if (member_truthy(summary, "duplicate_connector_conflict")) return std::string(MSFS_DUPLICATE_CONNECTORS_REASON);
      if (member_truthy(summary, "conflict")) return std::string(MSFS_IDENTITY_CONFLICT_REASON);
      return std::string(MSFS_IDENTITY_PENDING_REASON);
    }
  }

  // Without any key source neither key check applies and the start is not blocked. A source that
  // exists but yields an empty key is reported as a missing key.
  if (!blocks_._has_effective_backend_api_key_source()) return std::nullopt;
  if (blocks_._effective_backend_api_key().empty()) {
    return std::string(CockpitLauncherConstants::API_KEY_MISSING_GUIDANCE);
  }
  if (blocks_._is_api_key_auth_invalid()) {
    return std::string(CockpitLauncherConstants::API_KEY_REJECTED_GUIDANCE).append(API_KEY_REJECTED_START_SUFFIX);
  }
  return std::nullopt;
}

std::pair<bool, std::string> StartGate::_resolve_start_button_availability() {
  if (auto reason = _current_start_block_reason()) return {false, std::move(*reason)};
  // A start still being dispatched is reported before a running session, so while both hold the
  // text says the start is in progress.
  if (flight_.start_dispatch_inflight()) return {false, std::string(START_DISPATCH_INFLIGHT_REASON)};
  if (plans_.capture_for_start_inflight()) return {false, std::string(SIMBRIEF_CAPTURE_INFLIGHT_REASON)};
  if (flight_.flight_running() || flight_.session_active()) {
    return {false, std::string(FLIGHT_SESSION_RUNNING_REASON)};
  }
  // Every check passed, yet a build without a flight start cannot offer one.
  if (!flight_.flight_start_available()) return {false, std::string(START_NOT_AVAILABLE_IN_BUILD_REASON)};
  return {true, std::string()};
}

// Nothing is cached, so this has to be called again after a change in anything the checks read, or
// the shown availability goes stale.
void StartGate::_refresh_start_controls() {
  const auto [available, reason] = _resolve_start_button_availability();
  events_.start_availability_resolved(StartAvailabilityResolved{.available = available, .reason = reason});
}

// Call it for a send that is really about to happen: a refusal has side effects, a log line and an
// event.
std::optional<std::string> StartGate::_should_block_backend_dispatch(std::string_view request_type,
                                                                     std::string_view endpoint) {
  const bool has_source = blocks_._has_effective_backend_api_key_source();
  const bool key_rejected = blocks_._is_api_key_auth_invalid();
  std::optional<std::string> text;
  // Key problems are tested before the session, so a finish send with both an empty key and a lost
  // session gets the missing key text.
  if (has_source && blocks_._effective_backend_api_key().empty()) {
    text = std::string(CockpitLauncherConstants::API_KEY_MISSING_GUIDANCE);
  } else if (has_source && key_rejected) {
    text = std::string(CockpitLauncherConstants::API_KEY_REJECTED_GUIDANCE)
               .append(" Blocked ")
               .append(request_type)
               .append(" send until the API key is updated and applied.");
  } else if (session_bound_request(request_type) && blocks_._is_backend_session_invalid_for_active_session()) {
    text = std::string(CockpitLauncherConstants::BACKEND_SESSION_LOST_GUIDANCE)
               .append(" Blocked ")
               .append(request_type)
               .append(" send until you stop and start a new flight session.");
  }
  if (!text) return std::nullopt;

  // The kind is worked out afresh, whichever test produced the text.
  const char* kind = key_rejected                                          ? "invalid"
                     : blocks_._is_backend_session_invalid_for_active_session() ? "stale"
                                                                            : "missing";
  // The throttle key joins request type, endpoint and kind, as in
  // "backend_dispatch_blocked:finish:" followed by the endpoint and ":stale". A change in any of
  // the three is therefore throttled separately and can log at once.
  std::string key = "backend_dispatch_blocked:";
  key.append(request_type).append(":").append(endpoint).append(":").append(kind);
  if (throttle_.should_emit(key, CockpitLauncherConstants::CLIENT_DIAGNOSTIC_LOG_INTERVAL_SEC)) {
    window_.log(*text);
  }
  // Sent on every refusal, even when the throttle has swallowed the log line.
  events_.flight_views_stale(FlightViewsStale{.runtime_summary = false});
  return text;
}

}  // namespace flyvane_v2::core
