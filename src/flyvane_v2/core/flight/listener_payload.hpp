// A listener's latest payload as it was published, handed from the probe to the pipeline
// and the telemetry point.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_published.hpp"

namespace flyvane_v2::core {

// The X-Plane listener publishes an RREF payload's freshness map typed and writes the
// payload's JSON for the first reader that asks for it, so a reader that reads no freshness
// member reads body() and leaves it unwritten. Immutable; any thread. Header only: the window's
// detection and its per-sample pipeline, two libraries, both read it.
class ListenerPayload {
 public:
  ListenerPayload() noexcept = default;
  ListenerPayload(std::nullptr_t) noexcept {}  // NOLINT: implicit, as a null pointer
  // A payload whole as published (MSFS, a fake listener's).
  ListenerPayload(std::shared_ptr<const Json> whole) noexcept : whole_(std::move(whole)) {}  // NOLINT: implicit
  // One the caller keeps alive for as long as this is read.
  ListenerPayload(const Json* borrowed) noexcept  // NOLINT: implicit, as a pointer
      : whole_(std::shared_ptr<const Json>(), borrowed), borrowed_(borrowed != nullptr) {}
  explicit ListenerPayload(std::shared_ptr<const core::XPlanePublishedPayload> published) noexcept
      : published_(std::move(published)) {}

  explicit operator bool() const noexcept { return whole_ != nullptr || published_ != nullptr; }
  // The payload as JSON, written on the first ask; nullptr for none.
  [[nodiscard]] const Json* json() const { return published_ != nullptr ? &published_->json() : whole_.get(); }
  // Every member but "_field_freshness" and "_field_freshness_summary" reads as in json();
  // those two may still be null here. nullptr for none.
  [[nodiscard]] const Json* body() const noexcept { return published_ != nullptr ? &published_->body() : whole_.get(); }
  // The JSON held with the payload (null for none, or for a borrowed one): written on the ask.
  [[nodiscard]] std::shared_ptr<const Json> shared_json() const {
    if (published_ != nullptr) return std::shared_ptr<const Json>(published_, &published_->json());
    return borrowed_ ? nullptr : whole_;
  }
  // The X-Plane listener's published payload, for a reader of its typed freshness map; null
  // for a payload held whole.
  [[nodiscard]] const std::shared_ptr<const core::XPlanePublishedPayload>& published() const noexcept {
    return published_;
  }
  // Holds (not borrows) a payload: one a reader may keep.
  [[nodiscard]] bool held() const noexcept { return published_ != nullptr || (!borrowed_ && whole_ != nullptr); }
  // Both hold (not borrow) the same payload: a reader may keep what it made of one for the other.
  [[nodiscard]] bool holds_same(const ListenerPayload& other) const noexcept {
    if (published_ != nullptr || other.published_ != nullptr) return published_ == other.published_;
    return held() && other.held() && whole_ == other.whole_;
  }

 private:
  std::shared_ptr<const Json> whole_;
  std::shared_ptr<const core::XPlanePublishedPayload> published_;
  bool borrowed_ = false;
};

}  // namespace flyvane_v2::core
