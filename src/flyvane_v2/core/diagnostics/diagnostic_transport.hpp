// The small sending interface of the diagnostics collectors: one POST of a body to an
// endpoint path, answered by a result mapping ("ok", "http_status", "retryable", and on
// acceptance the server's own keys) or by what the send raised, as an Error value. The
// backend's HTTP JSON transport implements it.
#pragma once

#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::core {

class DiagnosticTransport {
 public:
  virtual ~DiagnosticTransport() = default;
  // Never throws; may block for the transport's own time-out.
  [[nodiscard]] virtual Result<Json> send(std::string_view endpoint, const Json& body) = 0;
};

}  // namespace flyvane_v2::core
