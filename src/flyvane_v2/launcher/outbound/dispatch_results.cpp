/*
 * Reads backend dispatch results for callers: a success test, a status text with a fallback, and a
 * conversion to the transport runtime's result type.
 */
#include "flyvane_v2/launcher/outbound/dispatch_results.hpp"

#include <memory>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"

namespace flyvane_v2::launcher {

using integrations::BackendDispatchStatus;

bool dispatch_ok(const integrations::BackendDispatchResult& result) noexcept {
  // DUPLICATE counts as success, so a send reported as a repeat is not handled as a failure.
  return result.status == BackendDispatchStatus::ACCEPTED || result.status == BackendDispatchStatus::DUPLICATE;
}

std::string dispatch_status_value(const integrations::BackendDispatchResult* result, std::string_view fallback) {
  // Just the fallback is normalised here: " Unknown " gives "unknown".
  if (result == nullptr) return text::to_lower(text::strip(fallback));
  return std::string(integrations::status_text(result->status));
}

std::string dispatch_status_value(const Json& result, std::string_view fallback) {
  const Json& status = member_or_null(result, "status");
  // Null, "" and 0 are not truthy and take the fallback; another non-string status is turned into
  // text first.
  if (!pyjson::truthy(status)) return text::to_lower(text::strip(fallback));
  return text::to_lower(text::strip(status.is_string() ? status.get_ref<const std::string&>() : pyfloat::py_str(status)));
}

core::TransportResult dispatch_transport_result(const integrations::BackendDispatchResult& result, std::any value) {
  core::TransportResult out;
  out.status = std::string(integrations::status_text(result.status));
  if (result.error) out.error = core::TransportResultError{result.error->kind, result.error->message};
  // Copied into shared ownership, so it stays valid after `result` is gone.
  if (result.transport_response) out.transport_response = std::make_shared<const Json>(*result.transport_response);
  out.value = std::move(value);
  return out;
}

core::TransportResult dispatch_transport_result(integrations::BackendDispatchResult result) {
  // The fields must be copied out before the move below, which would otherwise leave them to be
  // read from a moved-from result.
  core::TransportResult out = dispatch_transport_result(result, std::any());
  out.value = std::move(result);
  return out;
}

}  // namespace flyvane_v2::launcher
