/*
 * Turns a backend dispatch result into the shape the transport lanes judge: the status becomes its
 * wire text, and the error's kind and message and the transport response go with it.
 */
#include "flyvane_v2/core/session/backend_dispatch_result.hpp"

#include <memory>

#include "flyvane_v2/core/session/client_transport_runtime.hpp"

namespace flyvane_v2::integrations {

std::string_view status_text(BackendDispatchStatus status) noexcept {
  using Status = BackendDispatchStatus;
  switch (status) {
    case Status::PREPARED: return "prepared";
    case Status::SKIPPED_NO_TRANSPORT: return "skipped_no_transport";
    case Status::ACCEPTED: return "accepted";
    case Status::DUPLICATE: return "duplicate";
    case Status::INVALID: return "invalid";
    case Status::REJECTED: return "rejected";
    case Status::PROCESSING: return "processing";
    case Status::FAILED_SAFE: return "failed_safe";
  }
  // Reached only by a value outside the enumeration.
  return "prepared";
}

core::TransportResult transport_result_of(const BackendDispatchResult& result) {
  core::TransportResult out;
  out.status = std::string(status_text(result.status));
  if (result.error) out.error = core::TransportResultError{result.error->kind, result.error->message};
  // Copied into an object of its own, so the lane's result outlives the dispatch result.
  if (result.transport_response) out.transport_response = std::make_shared<const Json>(*result.transport_response);
  return out;
}

}  // namespace flyvane_v2::integrations
