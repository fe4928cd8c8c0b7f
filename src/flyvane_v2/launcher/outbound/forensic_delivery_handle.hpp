// The window's hold on its forensic evidence delivery. Hooks, their transport lanes and the
// window share the handle; a settings rebuild either takes it over into the new hook (same
// folder, server and key) or closes it. A closed handle answers every operation as a
// delivery that has stopped and does nothing, so a lane still inside the old hook stays
// safe; the delivery itself is released when its last running operation returns.
// Any thread may call; close runs on the Tk thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "flyvane_v2/integrations/backend_api.hpp"

namespace flyvane_v2::launcher {

class ForensicDeliveryHandle final : public integrations::ForensicDelivery {
 public:
  // `api_key` is kept only as its digest, for `matches`.
  ForensicDeliveryHandle(std::shared_ptr<integrations::ForensicDelivery> delivery, std::filesystem::path config_dir,
                         std::string server_url, std::string_view api_key);

  // True while open and made for this folder, server and key.
  [[nodiscard]] bool matches(const std::filesystem::path& config_dir, std::string_view server_url,
                             std::string_view api_key) const;
  // Closes the delivery it held (a second call does nothing).
  std::optional<Error> close() override;
  [[nodiscard]] bool closed() const;
  // The delivery while open; null once closed.
  [[nodiscard]] std::shared_ptr<integrations::ForensicDelivery> delivery() const;

  [[nodiscard]] bool consent_stopped() const noexcept override;
  [[nodiscard]] core::diagnostic_privacy::CapabilitySnapshot capability_snapshot() const override;
  [[nodiscard]] std::optional<Error> prepare(integrations::BackendDispatchEnvelope& envelope) override;
  [[nodiscard]] std::optional<Error> terminal(integrations::BackendDispatchEnvelope& envelope) override;
  [[nodiscard]] std::optional<Error> response(const integrations::BackendDispatchEnvelope& envelope,
                                              const Json& reply) override;
  void set_status(Json status) override;
  // The delivery's status; none once closed.
  [[nodiscard]] std::optional<Json> status() const override;

 private:
  mutable std::mutex mutex_;  // guards delivery_; no operation runs under it
  std::shared_ptr<integrations::ForensicDelivery> delivery_;
  const std::filesystem::path config_dir_;
  const std::string server_url_;
  const std::string api_key_digest_;
};

// The delivery a new hook carries. `existing` is the current hook's delivery (or null): it is
// taken over when forensic stays enabled and it matches; otherwise it is closed (a delivery
// made elsewhere, which the window cannot close, is simply left behind). When enabled and
// nothing was taken over, `make` creates a new delivery; when it throws, `log` receives the
// unavailable line and the hook goes without one.
struct ForensicDeliveryChoice {
  std::filesystem::path config_dir;
  std::string server_url;
  std::string api_key;
  bool forensic_enabled = false;
};
[[nodiscard]] std::shared_ptr<ForensicDeliveryHandle> next_forensic_delivery(
    const std::shared_ptr<integrations::ForensicDelivery>& existing, const ForensicDeliveryChoice& choice,
    const std::function<std::shared_ptr<integrations::ForensicDelivery>()>& make,
    const std::function<void(std::string_view)>& log);

inline constexpr std::string_view FORENSIC_DELIVERY_UNAVAILABLE_LINE =
    "Forensic diagnostics unavailable: local storage initialization failed.";

}  // namespace flyvane_v2::launcher
