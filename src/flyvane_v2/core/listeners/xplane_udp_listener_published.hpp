// One published X-Plane payload. An RREF payload's freshness changes in every entry with
// every datagram, so it is published as its typed map and written as JSON only when a
// reader asks for the payload as JSON: once per payload, on whichever thread asks first.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/detection/xplane_payload_view.hpp"
#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"

namespace flyvane_v2::core {

class FieldFreshnessMap;
class SparePayloads;

// Immutable once published; every read is safe from any thread. The detection reads it as
// its payload view.
class XPlanePublishedPayload final : public TypedFieldFreshness, public XPlanePayloadView {
 public:
  // A payload whose JSON is whole as given (the DATA path, a payload adopted from outside).
  [[nodiscard]] static std::shared_ptr<const XPlanePublishedPayload> whole(std::shared_ptr<const Json> payload);
  // `body` holds every member in the payload's order, with "_field_freshness" and
  // "_field_freshness_summary" at their places as nulls; both are written there from
  // `freshness` when the JSON is first asked for, the map over a spare one from `spares`.
  // The body must be made non-const (SparePayloads::publish does) and no reader of body()
  // may read those two members. `keep` holds what the map's keys and texts point into.
  [[nodiscard]] static std::shared_ptr<const XPlanePublishedPayload> deferred(
      std::shared_ptr<const Json> body, std::shared_ptr<const FieldFreshnessMap> freshness,
      std::shared_ptr<const void> keep, std::shared_ptr<SparePayloads> spares);

  // Through the factories.
  XPlanePublishedPayload(std::shared_ptr<const Json> body, std::shared_ptr<const FieldFreshnessMap> freshness,
                         std::shared_ptr<const void> keep, std::shared_ptr<SparePayloads> spares);
  ~XPlanePublishedPayload() override;
  XPlanePublishedPayload(const XPlanePublishedPayload&) = delete;
  XPlanePublishedPayload& operator=(const XPlanePublishedPayload&) = delete;

  // Every member but the freshness map and its summary reads as in json(): what the next
  // assembly copies and per-datagram readers look values up in (those two members are
  // written in place by json(), so readers of the body leave them alone).
  [[nodiscard]] const Json& body() const noexcept override { return *body_; }
  [[nodiscard]] const std::shared_ptr<const Json>& shared_body() const noexcept { return body_; }
  // The typed freshness of a deferred payload; nullptr for a whole one.
  [[nodiscard]] const FieldFreshnessMap* freshness() const noexcept override { return freshness_.get(); }
  // The payload as JSON, written on the first call.
  [[nodiscard]] const Json& json() const override;
  // Its "_field_freshness" (null when it has none): the sample's view of the same map.
  [[nodiscard]] const Json& value() const override;
  [[nodiscard]] const FieldFreshnessMap* typed_field_freshness() const noexcept override { return freshness_.get(); }
  // The map with `keep` (what its keys and texts point into), without the body.
  [[nodiscard]] std::shared_ptr<const FieldFreshnessMap> shared_typed_field_freshness() const override;
  [[nodiscard]] bool value_written() const noexcept override {
    return freshness_ == nullptr || written_.load(std::memory_order_acquire);
  }

 private:
  std::shared_ptr<const Json> body_;
  std::shared_ptr<const FieldFreshnessMap> freshness_;
  std::shared_ptr<const void> keep_;
  std::shared_ptr<SparePayloads> spares_;
  mutable std::once_flag written_once_;
  mutable std::atomic<bool> written_{false};
};

// What a decode returns as its payload: read as the payload's JSON (written on the first
// dereference), handed on as the published payload without writing it.
class XPlanePayloadRef {
 public:
  XPlanePayloadRef() noexcept = default;
  XPlanePayloadRef(std::nullptr_t) noexcept {}  // NOLINT: implicit, as a null pointer
  explicit XPlanePayloadRef(std::shared_ptr<const XPlanePublishedPayload> published) noexcept
      : published_(std::move(published)) {}

  [[nodiscard]] const Json& operator*() const { return published_->json(); }
  [[nodiscard]] const Json* operator->() const { return &published_->json(); }
  explicit operator bool() const noexcept { return published_ != nullptr; }
  [[nodiscard]] friend bool operator==(const XPlanePayloadRef& ref, std::nullptr_t) noexcept {
    return ref.published_ == nullptr;
  }
  // The JSON shared with the published payload (null for none).
  [[nodiscard]] std::shared_ptr<const Json> shared_json() const {
    return published_ == nullptr ? nullptr : std::shared_ptr<const Json>(published_, &published_->json());
  }
  [[nodiscard]] const std::shared_ptr<const XPlanePublishedPayload>& published() const noexcept { return published_; }

 private:
  std::shared_ptr<const XPlanePublishedPayload> published_;
};

}  // namespace flyvane_v2::core
