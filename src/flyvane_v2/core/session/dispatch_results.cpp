#include "flyvane_v2/core/session/dispatch_results.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2::launcher {

using integrations::BackendDispatchStatus;

bool dispatch_ok(const integrations::BackendDispatchResult& result) noexcept {
  return result.status == BackendDispatchStatus::ACCEPTED || result.status == BackendDispatchStatus::DUPLICATE;
}

std::string dispatch_status_value(const integrations::BackendDispatchResult* result, std::string_view fallback) {
  if (result == nullptr) return text::to_lower(text::strip(fallback));
  return std::string(integrations::status_text(result->status));
}

std::string dispatch_status_value(const Json& result, std::string_view fallback) {
  const Json& status = member_or_null(result, "status");
  if (!pyjson::truthy(status)) return text::to_lower(text::strip(fallback));
  return text::to_lower(text::strip(status.is_string() ? status.get_ref<const std::string&>() : pyfloat::py_str(status)));
}

}  // namespace flyvane_v2::launcher
