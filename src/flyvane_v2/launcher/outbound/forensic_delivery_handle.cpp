/*
 * Puts one delivery behind a mutex-guarded pointer and picks the delivery a rebuilt hook carries.
 * Each forwarded operation copies the shared pointer under the lock and then calls through the
 * copy, so a close on another thread can empty the handle while the call keeps its delivery alive.
 * The null pointer is the closed state, and since nothing fills it again, a new delivery needs a
 * new handle.
 */
#include "flyvane_v2/launcher/outbound/forensic_delivery_handle.hpp"

#include <utility>

#include "flyvane_v2/core/app/sha256.hpp"

namespace flyvane_v2::launcher {

ForensicDeliveryHandle::ForensicDeliveryHandle(std::shared_ptr<integrations::ForensicDelivery> delivery,
                                               std::filesystem::path config_dir, std::string server_url,
                                               std::string_view api_key)
    : delivery_(std::move(delivery)),
      config_dir_(std::move(config_dir)),
      server_url_(std::move(server_url)),
      api_key_digest_(core::sha256_hex(api_key)) {}

// Folder, server and digest are const, so they are compared without the lock; the open check alone
// takes it. The given key is hashed first because the handle holds just a digest. Paths compare as
// written: "cfg" and "./cfg" differ, which leads to a new delivery.
bool ForensicDeliveryHandle::matches(const std::filesystem::path& config_dir, std::string_view server_url,
                                     std::string_view api_key) const {
  return !closed() && config_dir == config_dir_ && server_url == server_url_ &&
         core::sha256_hex(api_key) == api_key_digest_;
}

std::optional<Error> ForensicDeliveryHandle::close() {
  std::shared_ptr<integrations::ForensicDelivery> released;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the handle in one step: of two racing calls one gets the pointer, and the
    // other finds null and returns no error.
    released.swap(delivery_);
  }
  // Stopped now, even while a lane's operation still holds it; freed with the last holder.
  return released ? released->close() : std::nullopt;
}

bool ForensicDeliveryHandle::closed() const { return delivery() == nullptr; }

std::shared_ptr<integrations::ForensicDelivery> ForensicDeliveryHandle::delivery() const {
  std::lock_guard lock(mutex_);
  return delivery_;
}

bool ForensicDeliveryHandle::consent_stopped() const noexcept {
  // A closed delivery has stopped: the privacy projection then strips as without consent.
  try {
    const std::shared_ptr<integrations::ForensicDelivery> held = delivery();
    return held == nullptr || held->consent_stopped();
  } catch (...) {
    // An exception leaving a noexcept function would end the process, so a failed lock or query
    // counts as stopped, the stricter answer.
    return true;
  }
}

core::diagnostic_privacy::CapabilitySnapshot ForensicDeliveryHandle::capability_snapshot() const {
  const std::shared_ptr<integrations::ForensicDelivery> held = delivery();
  return held ? held->capability_snapshot() : core::diagnostic_privacy::CapabilitySnapshot{};
}

// On a closed handle the envelope stays untouched and no error comes back, so the caller cannot
// tell this from success; `terminal` and `response` follow the same rule.
std::optional<Error> ForensicDeliveryHandle::prepare(integrations::BackendDispatchEnvelope& envelope) {
  const std::shared_ptr<integrations::ForensicDelivery> held = delivery();
  return held ? held->prepare(envelope) : std::nullopt;
}

std::optional<Error> ForensicDeliveryHandle::terminal(integrations::BackendDispatchEnvelope& envelope) {
  const std::shared_ptr<integrations::ForensicDelivery> held = delivery();
  return held ? held->terminal(envelope) : std::nullopt;
}

std::optional<Error> ForensicDeliveryHandle::response(const integrations::BackendDispatchEnvelope& envelope,
                                                      const Json& reply) {
  const std::shared_ptr<integrations::ForensicDelivery> held = delivery();
  return held ? held->response(envelope, reply) : std::nullopt;
}

void ForensicDeliveryHandle::set_status(Json status) {
  if (const std::shared_ptr<integrations::ForensicDelivery> held = delivery()) held->set_status(std::move(status));
}

std::optional<Json> ForensicDeliveryHandle::status() const {
  const std::shared_ptr<integrations::ForensicDelivery> held = delivery();
  return held ? held->status() : std::nullopt;
}

std::shared_ptr<ForensicDeliveryHandle> next_forensic_delivery(
    const std::shared_ptr<integrations::ForensicDelivery>& existing, const ForensicDeliveryChoice& choice,
    const std::function<std::shared_ptr<integrations::ForensicDelivery>()>& make,
    const std::function<void(std::string_view)>& log) {
  if (auto handle = std::dynamic_pointer_cast<ForensicDeliveryHandle>(existing)) {
    if (choice.forensic_enabled && handle->matches(choice.config_dir, choice.server_url, choice.api_key)) {
      return handle;
    }
    // Runs before `make`, so the old delivery is told to stop before a new one is created. An
    // error from this close is dropped.
    handle->close();
  }
  if (!choice.forensic_enabled || !make) return nullptr;
  std::shared_ptr<integrations::ForensicDelivery> made;
  try {
    made = make();
  } catch (...) {
    // Backend sends work without forensic evidence; the pilot learns why from the log.
    made.reset();
    if (log) log(FORENSIC_DELIVERY_UNAVAILABLE_LINE);
    return nullptr;
  }
  // A null result gets no handle, so a handle returned from here starts open.
  if (!made) return nullptr;
  return std::make_shared<ForensicDeliveryHandle>(std::move(made), choice.config_dir, choice.server_url,
                                                  choice.api_key);
}

}  // namespace flyvane_v2::launcher
