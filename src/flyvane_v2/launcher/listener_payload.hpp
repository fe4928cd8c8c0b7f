// A listener's latest payload as it was published, handed from the probe to the pipeline
// and the telemetry point.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
class XPlanePublishedPayload;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// The X-Plane listener publishes an RREF payload's freshness map typed and writes the
// payload's JSON for the first reader that asks for it, so a reader that reads no freshness
// member reads body() and leaves it unwritten. Immutable; any thread.
class ListenerPayload {
 public:
  ListenerPayload() noexcept = default;
  ListenerPayload(std::nullptr_t) noexcept {}  // NOLINT: implicit, as a null pointer
  // A payload whole as published (MSFS, a fake listener's).
  ListenerPayload(std::shared_ptr<const Json> whole) noexcept : whole_(std::move(whole)) {}  // NOLINT: implicit
  // One the caller keeps alive for as long as this is read.
  ListenerPayload(const Json* borrowed) noexcept  // NOLINT: implicit, as a pointer
      : whole_(std::shared_ptr<const Json>(), borrowed) {}
  explicit ListenerPayload(std::shared_ptr<const core::XPlanePublishedPayload> published) noexcept;

  explicit operator bool() const noexcept { return whole_ != nullptr || published_ != nullptr; }
  // The payload as JSON, written on the first ask; nullptr for none.
  [[nodiscard]] const Json* json() const;
  // Every member but "_field_freshness" and "_field_freshness_summary" reads as in json();
  // those two may still be null here. nullptr for none.
  [[nodiscard]] const Json* body() const noexcept;

 private:
  std::shared_ptr<const Json> whole_;
  std::shared_ptr<const core::XPlanePublishedPayload> published_;
};

}  // namespace flyvane_v2::launcher
