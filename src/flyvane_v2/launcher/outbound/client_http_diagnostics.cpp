/*
 * Turns the timing of one backend send into log lines and freeze evidence, and keeps duration
 * figures for the runtime tick. The JSON record is first read leniently, with fallbacks for absent
 * values; then timeout, slowness and slow telemetry are checked independently, so one send can
 * yield up to three lines. The throttle limits the log lines but not the evidence.
 * RuntimeLoopTiming stands apart from this: its caller normalises a duration, then records it.
 */
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"

#include <cmath>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"

namespace flyvane_v2::launcher {

namespace {

using Constants = core::CockpitLauncherConstants;

std::string one_decimal(double value) { return pyfloat::format_fixed(value, 1); }

}  // namespace

void log_client_http_result(core::ClientDiagnosticLogThrottle& throttle, const ClientHttpResultOutlet& outlet,
                            std::string_view action, const Json& timing,
                            const std::optional<std::string>& dispatch_error_type) {
  // Without a usable elapsed time both slowness checks are skipped, while a timeout can still be
  // reported.
  const std::optional<double> elapsed = core::coerce_elapsed_ms(member_or_null(timing, "elapsed_ms"));
  const Json& given_endpoint = member_or_null(timing, "endpoint");
  std::string endpoint = pyjson::truthy(given_endpoint) ? core::stripped_text(given_endpoint) : std::string("-");
  // A second fallback is needed because an endpoint of blanks is truthy but strips to nothing.
  if (endpoint.empty()) endpoint = "-";
  const Json& given_type = member_or_null(timing, "request_type");
  // The record's own type comes first, then the action, then "unknown". A record without a type
  // sent under the action " telemetry " becomes "telemetry" and so also qualifies for the
  // telemetry check at the end.
  std::string request_type = pyjson::truthy(given_type) ? core::stripped_text(given_type)
                             : !action.empty()          ? text::strip(action)
                                                        : std::string("unknown");
  if (request_type.empty()) request_type = "unknown";
  const Json http_status = member_or_null(timing, "http_status");
  const Json& given_class = member_or_null(timing, "error_class");
  std::string error_class = pyjson::truthy(given_class) ? core::stripped_text(given_class) : std::string();
  // The raised error's type fills in just when the record names no class of its own.
  if (error_class.empty() && dispatch_error_type) error_class = *dispatch_error_type;
  // The class name can decide by itself: "ReadTimeout" lower-cased contains "timeout", so the send
  // counts as timed out even if the record's flag is false or absent.
  const bool timed_out = pyjson::truthy(member_or_null(timing, "timed_out")) ||
                         text::to_lower(error_class).find("timeout") != std::string::npos;
  const std::string status_text = http_status.is_null() ? std::string("-") : core::stripped_text(http_status);

  // The line shows outside texts only in their log-safe form.
  const std::string action_text = log_safe_text(action);
  const std::string endpoint_text = log_safe_text(endpoint);
  const std::string type_text = log_safe_text(request_type);
  const std::string class_text = error_class.empty() ? std::string("-") : log_safe_text(error_class);
  const std::string status_line = log_safe_text(status_text);
  const std::string elapsed_text = elapsed ? one_decimal(*elapsed) : std::string("n/a");

  // Starts from a copy of the whole record, so extra fields survive, then overwrites the
  // interpreted ones. These are the values before log_safe_text, unlike those in the log lines. A
  // record that is not an object is replaced by an empty one.
  auto evidence = [&](bool timed_out_flag) {
    Json out = timing.is_object() ? timing : Json::object();
    out["request_type"] = request_type;
    out["endpoint"] = endpoint;
    out["http_status"] = http_status;
    out["error_class"] = error_class;
    out["timed_out"] = timed_out_flag;
    out["elapsed_ms"] = elapsed ? Json(*elapsed) : Json(nullptr);
    return out;
  };
  // The prefix put before this tail differs for timeouts and slow sends, so neither kind uses up
  // the other's throttle slot.
  const std::string key_tail = std::string(action) + ":" + endpoint;
  const double interval = Constants::CLIENT_DIAGNOSTIC_LOG_INTERVAL_SEC;

  if (timed_out) {
    if (throttle.should_emit("client_http_send_timeout:" + key_tail, interval)) {
      outlet.append_log("client_http_send_timeout action=" + action_text + " request_type=" + type_text +
                        " endpoint=" + endpoint_text + " elapsed_ms=" + elapsed_text + " http_status=" + status_line +
                        " error_class=" + class_text);
    }
    // Outside the throttle check, so evidence is queued even when the line is suppressed.
    outlet.enqueue_freeze_diagnostic("client_http_send_timeout", action, evidence(true));
  }
  if (elapsed && *elapsed >= Constants::CLIENT_HTTP_SLOW_THRESHOLD_MS) {
    if (throttle.should_emit("client_http_send_slow:" + key_tail, interval)) {
      outlet.append_log("client_http_send_slow action=" + action_text + " request_type=" + type_text +
                        " endpoint=" + endpoint_text + " elapsed_ms=" + elapsed_text +
                        " threshold_ms=" + one_decimal(Constants::CLIENT_HTTP_SLOW_THRESHOLD_MS) +
                        " http_status=" + status_line + " error_class=" + class_text);
    }
    // A send that was both slow and timed out is queued under both sources, and here keeps its
    // timeout flag.
    outlet.enqueue_freeze_diagnostic("client_http_send_slow", action, evidence(timed_out));
  }
  // The throttle is asked last, so sends that are not slow telemetry do not reach it. Its key
  // holds the endpoint without the action, and no evidence is queued here.
  if (request_type == "telemetry" && elapsed && *elapsed >= Constants::CLIENT_TELEMETRY_DISPATCH_SLOW_THRESHOLD_MS &&
      throttle.should_emit("client_telemetry_dispatch_slow:" + endpoint, interval)) {
    outlet.append_log("client_telemetry_dispatch_slow endpoint=" + endpoint_text + " elapsed_ms=" + elapsed_text +
                      " threshold_ms=" + one_decimal(Constants::CLIENT_TELEMETRY_DISPATCH_SLOW_THRESHOLD_MS) +
                      " http_status=" + status_line + " error_class=" + class_text);
  }
}

double RuntimeLoopTiming::normalized_ms(double duration_ms) {
  // NaN needs its own test because NaN < 0.0 is false. For example, -2.5 gives 0.0 and 16.66666
  // gives 16.667.
  if (std::isnan(duration_ms) || duration_ms < 0.0) return 0.0;
  return pyfloat::round_to(duration_ms, 3);
}

void RuntimeLoopTiming::record(double normalized_duration_ms, bool slow, iso_time::SystemTime now) {
  last_duration_ms = normalized_duration_ms;
  // The first duration seeds the maximum. After 12.0, 80.0 marked slow and 9.0, the last is 9.0,
  // the maximum 80.0 and the last slow one still 80.0. The caller decides what is slow.
  max_duration_ms = max_duration_ms ? std::max(*max_duration_ms, normalized_duration_ms) : normalized_duration_ms;
  if (slow) {
    last_slow_duration_ms = normalized_duration_ms;
    last_slow_utc = iso_time::iso_z(now);
  }
}

}  // namespace flyvane_v2::launcher
