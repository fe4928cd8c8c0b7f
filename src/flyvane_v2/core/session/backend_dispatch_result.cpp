#include "flyvane_v2/core/session/backend_dispatch_result.hpp"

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
  return "prepared";
}

}  // namespace flyvane_v2::integrations
