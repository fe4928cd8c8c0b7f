// A backend dispatch hook over real HTTP to a loopback backend: one attempt per send, a
// five-second time-out and the pilot key given.
#pragma once

#include <memory>
#include <string>

#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"

namespace flyvane_v2::test {

[[nodiscard]] inline std::shared_ptr<integrations::BackendDispatchHook> loopback_dispatch_hook(
    const std::string& base_url, const std::string& api_key) {
  integrations::HttpJsonBackendTransportOptions transport;
  transport.base_url = base_url;
  transport.api_key = api_key;
  transport.timeout_sec = 5.0;
  integrations::BackendDispatchHookOptions options;
  options.transport = std::make_shared<integrations::HttpJsonBackendTransport>(transport);
  options.max_attempts = 1;
  return std::make_shared<integrations::BackendDispatchHook>(options);
}

}  // namespace flyvane_v2::test
