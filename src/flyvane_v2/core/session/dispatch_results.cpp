/*
 * Turns a backend dispatch result, as a struct or in its JSON mapping form, into plain answers
 * that session logic can branch on. Most answers go through one timing record:
 * extract_transport_timing copies a fixed set of keys from the transport response and fills gaps
 * from the caller, and timing_http_status then reads the status from it. The checks for a refused
 * key and a lost session first rule out null and delivered results, then look at the HTTP status,
 * and search the message text when the status does not settle it. blocked_result builds results of
 * the same shape, so these checks can read them too.
 */
#include "flyvane_v2/core/session/dispatch_results.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/value_text.hpp"

namespace flyvane_v2::core {

using integrations::BackendDispatchResult;
using integrations::BackendDispatchStatus;

namespace {

// Serves two purposes: extract_transport_timing copies these keys, and accepted_without_content
// tolerates them in an empty acceptance. A key added here therefore also stops counting as a sign
// of a body.
constexpr std::string_view kTimingKeys[] = {"elapsed_ms", "http_status", "endpoint",
                                            "request_type", "error_class", "timed_out"};

// Keep these phrases in lower case, because they are searched for in text that has already been
// lowered.
constexpr std::array<std::string_view, 9> kMissingSessionPhrases{
    "session not found", "flight not found",  "unknown session",          "unknown flight",
    "stale session",     "session missing",   "flight missing",           "session no longer exists",
    "flight no longer exists"};
// Compared as whole words with the lowered request type. A 404 on some other request type is not
// read as a lost session.
constexpr std::array<std::string_view, 3> kSessionRevealingRequestTypes{"finish", "evidence", "telemetry"};

std::string error_message(const BackendDispatchResult& result) {
  return result.error ? result.error->message : std::string();
}

// Without an http_status the key is left out of the response instead of being written as null, and
// the later checks then have just the message to go by.
BackendDispatchResult blocked_result(BackendDispatchStatus status, std::string_view endpoint,
                                     std::string_view request_type, std::string_view message,
                                     std::optional<std::int64_t> http_status) {
  BackendDispatchResult result;
  result.status = status;
  result.error = integrations::BackendDispatchError{.kind = "", .message = std::string(message), .retryable = false};
  Json response = Json::object();
  response["endpoint"] = endpoint.empty() ? std::string("/") : std::string(endpoint);
  // "unknown" is not among kSessionRevealingRequestTypes, so a result built without a request type
  // is not read as a lost session, even with a 404.
  response["request_type"] = request_type.empty() ? std::string("unknown") : std::string(request_type);
  if (http_status) response["http_status"] = *http_status;
  result.transport_response = std::move(response);
  return result;
}

}  // namespace

bool dispatch_ok(const integrations::BackendDispatchResult& result) noexcept {
  return result.status == BackendDispatchStatus::ACCEPTED || result.status == BackendDispatchStatus::DUPLICATE;
}

bool accepted_without_content(const integrations::BackendDispatchResult& result) {
  if (result.status != BackendDispatchStatus::ACCEPTED || !result.transport_response ||
      !result.transport_response->is_object()) {
    return false;
  }
  const Json& response = *result.transport_response;
  const std::optional<std::int64_t> http_status = timing_http_status(response);
  // The range is half open: 200 and 299 pass, 300 does not, and a status that cannot be read fails
  // as well.
  if (!http_status || *http_status < 200 || *http_status >= 300) return false;
  // Any member but the row's and the timing's came from a body.
  for (const auto& [key, value] : response.get_ref<const Json::object_t&>()) {
    if (key != "ok" && key != "status" && key != "message" && std::ranges::find(kTimingKeys, key) == std::end(kTimingKeys)) {
      return false;
    }
  }
  const Json& message = member_or_null(response, "message");
  // The "-" marks a message that is absent or not text. It is neither empty nor "None", so such a
  // row fails the final test.
  const std::string nothing = message.is_string() ? text::strip(message.get_ref<const std::string&>()) : "-";
  // "ok" has to be the JSON boolean true; the number 1 or the text "true" does not match.
  return member_or_null(response, "ok") == true && stripped_text(member_or_null(response, "status")) == "accepted" &&
         (nothing.empty() || nothing == "None");
}

std::string dispatch_status_value(const integrations::BackendDispatchResult* result, std::string_view fallback) {
  if (result == nullptr) return text::to_lower(text::strip(fallback));
  return std::string(integrations::status_text(result->status));
}

std::string dispatch_status_value(const Json& result, std::string_view fallback) {
  const Json& status = member_or_null(result, "status");
  // The fallback is chosen before trimming, so a status of blanks that passes the truth test comes
  // out as empty text, not as the fallback.
  if (!pyjson::truthy(status)) return text::to_lower(text::strip(fallback));
  return text::to_lower(text::strip(status.is_string() ? status.get_ref<const std::string&>() : pyfloat::py_str(status)));
}


Json backend_response_mapping(const integrations::BackendDispatchResult& result) {
  if (result.transport_response && result.transport_response->is_object()) return *result.transport_response;
  return Json::object();
}

Json backend_response_mapping(const Json& result) {
  const Json& response = member_or_null(result, "transport_response");
  return response.is_object() ? response : Json::object();
}

std::string stripped_text(const Json& value) {
  if (value.is_null()) return {};
  return text::strip(value.is_string() ? value.get_ref<const std::string&>() : pyfloat::py_str(value));
}

std::optional<double> coerce_elapsed_ms(const Json& value) {
  const std::optional<double> number = json_readers::number(value, json_readers::kNumbersBooleansOrPythonText);
  // NaN has to be caught before the sign test: NaN < 0.0 is false, so it would otherwise be
  // returned as a time. A value of -12.5 goes on and becomes 0.0.
  if (!number || std::isnan(*number)) return std::nullopt;
  return *number < 0.0 ? 0.0 : *number;
}

Json extract_transport_timing(const std::optional<Json>& transport_response, std::optional<double> fallback_elapsed_ms,
                              std::string_view endpoint, std::string_view request_type) {
  Json record = Json::object();
  if (transport_response && transport_response->is_object()) {
    for (std::string_view key : kTimingKeys) {
      if (const Json* value = find_entry(*transport_response, key)) record[std::string(key)] = *value;
    }
  }
  // Tests for null, not truth, so a reported 0 is kept. The fallback is raised to 0.0 and rounded
  // to three decimals, 12.34567 becoming 12.346, while a reported time is copied unchanged.
  if (fallback_elapsed_ms && member_or_null(record, "elapsed_ms").is_null()) {
    record["elapsed_ms"] = pyfloat::round_to(*fallback_elapsed_ms < 0.0 ? 0.0 : *fallback_elapsed_ms, 3);
  }
  // Endpoint and request type are tested for truth, so an empty text from the response gives way
  // to the caller's value.
  if (!endpoint.empty() && !pyjson::truthy(member_or_null(record, "endpoint"))) {
    record["endpoint"] = std::string(endpoint);
  }
  if (!request_type.empty() && !pyjson::truthy(member_or_null(record, "request_type"))) {
    record["request_type"] = std::string(request_type);
  }
  return record;
}

Json extract_transport_timing(const integrations::BackendDispatchResult* result,
                              std::optional<double> fallback_elapsed_ms, std::string_view endpoint,
                              std::string_view request_type) {
  // A named constant keeps both branches of the conditional below lvalues of one type, so the
  // response is passed by reference and not copied.
  static const std::optional<Json> none;
  return extract_transport_timing(result ? result->transport_response : none, fallback_elapsed_ms, endpoint,
                                  request_type);
}

std::optional<std::int64_t> timing_http_status(const Json& timing) {
  return json_readers::integer(member_or_null(timing, "http_status"), json_readers::kTruncatedOrIntegerText);
}

RejectionMarkTarget rejection_mark_target(const integrations::BackendDispatchResult* result, std::string_view endpoint,
                                          std::string_view request_type) {
  const Json timing = extract_transport_timing(result, std::nullopt, endpoint, request_type);
  std::string named = stripped_text(member_or_null(timing, "endpoint"));
  // An endpoint of blanks can pass the truth test during extraction and turn empty when stripped,
  // so the caller's endpoint is applied a second time here.
  if (named.empty()) named = std::string(endpoint);
  return RejectionMarkTarget{std::move(named), timing_http_status(timing)};
}

bool is_api_key_rejection_result(const BackendDispatchResult* result) {
  if (result == nullptr || dispatch_ok(*result)) return false;
  if (dispatch_status_value(result) != "rejected") return false;
  const std::optional<std::int64_t> status = timing_http_status(extract_transport_timing(result));
  // 401 or 403 settles it whatever the message says; any other status, or none, falls through to
  // the text.
  if (status && (*status == 401 || *status == 403)) return true;
  const std::string message = text::lower_trimmed(error_message(*result));
  // "API key was rejected" matches through the second pair, since "reject" is found inside
  // "rejected" and the words may stand apart.
  return message.find("bad api key") != std::string::npos ||
         (message.find("api key") != std::string::npos && message.find("reject") != std::string::npos);
}

bool backend_session_missing_message(const Json& message) {
  const std::string lowered = text::to_lower(core::value_text(message).value_or(std::string()));
  if (lowered.empty()) return false;
  for (std::string_view phrase : kMissingSessionPhrases) {
    // A substring search, so "Error: Session not found." matches with its extra words and
    // punctuation.
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

bool is_backend_session_missing_result(const BackendDispatchResult* result) {
  // Any status other than accepted or duplicate goes on, whereas the key check insists on
  // "rejected".
  if (result == nullptr || dispatch_ok(*result)) return false;
  const Json timing = extract_transport_timing(result);
  const std::string request_type =
      text::to_lower(core::value_text(member_or_null(timing, "request_type")).value_or(std::string()));
  if (std::find(kSessionRevealingRequestTypes.begin(), kSessionRevealingRequestTypes.end(), request_type) ==
      kSessionRevealingRequestTypes.end()) {
    return false;
  }
  // An absent status compares unequal to 404 and falls through to the error message.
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
  // With the default 404 and request type "finish", the result satisfies
  // is_backend_session_missing_result.
  return blocked_result(BackendDispatchStatus::FAILED_SAFE, endpoint, request_type, message, http_status);
}
}  // namespace flyvane_v2::core
