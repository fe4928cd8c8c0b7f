/*
 * Answers reads from the typed X-Plane payload when one is held, else from the whole JSON.
 */
#include "flyvane_v2/launcher/listener_payload.hpp"

#include "flyvane_v2/core/listeners/xplane_udp_listener_published.hpp"

namespace flyvane_v2::launcher {

ListenerPayload::ListenerPayload(std::shared_ptr<const core::XPlanePublishedPayload> published) noexcept
    : published_(std::move(published)) {}

const Json* ListenerPayload::json() const {
  if (published_ != nullptr) return &published_->json();
  // Null when nothing was given; a borrowed pointer comes back as passed, with no ownership held.
  return whole_.get();
}

const Json* ListenerPayload::body() const noexcept {
  if (published_ != nullptr) return &published_->body();
  return whole_.get();
}

}  // namespace flyvane_v2::launcher
