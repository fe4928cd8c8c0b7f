// What the window sends for the flight: the send blocks the backend's verdicts set, the
// live telemetry stream, the teleport marker and flight evidence uploads, and the count of
// points handed to the stream, with the stop signal of the forensic spool's retention. The
// three senders are made on first use by the makers the
// window gives with its services; the diagnostics read a sender only once it exists, so
// reading never makes one. The flight core's finish reaches the transport runtime, the finish
// sender in effect and the evidence upload through it (core::FlightOutbound).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "flyvane_v2/core/flight/flight_session_parts.hpp"

namespace flyvane_v2::core::forensic_delivery {
class RetentionStop;
}  // namespace flyvane_v2::core::forensic_delivery

namespace flyvane_v2::launcher {

class BackendSendBlocks;
class FlightEvidenceUpload;
class LiveTelemetrySender;
class OutboundDispatchState;
class TeleportMarkerUpload;

class OutboundSenders final : public core::FlightOutbound {
 public:
  struct Makers {
    std::function<std::shared_ptr<LiveTelemetrySender>()> live_telemetry;
    std::function<std::shared_ptr<TeleportMarkerUpload>()> teleport_marker_upload;
    std::function<std::shared_ptr<FlightEvidenceUpload>()> flight_evidence_upload;
  };

  // The sender in effect is the one `dispatch_state` holds; it outlives the senders.
  OutboundSenders(Makers makers, OutboundDispatchState& dispatch_state)
      : makers_(std::move(makers)), dispatch_state_(dispatch_state) {}

  // Null only while the window's constructor runs.
  [[nodiscard]] BackendSendBlocks* send_blocks() const { return send_blocks_.get(); }
  void set_send_blocks(std::shared_ptr<BackendSendBlocks> blocks) { send_blocks_ = std::move(blocks); }

  LiveTelemetrySender& live_telemetry() { return made(live_telemetry_, makers_.live_telemetry); }
  TeleportMarkerUpload& teleport_marker_upload() { return made(teleport_marker_upload_, makers_.teleport_marker_upload); }
  FlightEvidenceUpload& flight_evidence_upload() { return made(flight_evidence_upload_, makers_.flight_evidence_upload); }
  [[nodiscard]] LiveTelemetrySender* live_telemetry_if_made() const { return live_telemetry_.get(); }
  [[nodiscard]] TeleportMarkerUpload* teleport_marker_upload_if_made() const { return teleport_marker_upload_.get(); }
  [[nodiscard]] FlightEvidenceUpload* flight_evidence_upload_if_made() const { return flight_evidence_upload_.get(); }

  // Every point the pipeline built, whether the stream or the collaborators' sink took it.
  [[nodiscard]] std::int64_t live_telemetry_points_handed_over() const { return points_handed_over_; }
  void count_point_handed_over() { ++points_handed_over_; }

  // Started once, with the first dispatch hook; none without a configuration folder.
  [[nodiscard]] const std::shared_ptr<core::forensic_delivery::RetentionStop>& forensic_retention_stop() const {
    return retention_stop_;
  }
  void keep_forensic_retention_stop(std::shared_ptr<core::forensic_delivery::RetentionStop> stop) {
    retention_stop_ = std::move(stop);
  }

  // ---- what the flight's sends go through
  // Given once the window's constructor built the runtime, which lives as long as the window.
  void set_transport_runtime(core::ClientTransportRuntime* runtime) { transport_runtime_ = runtime; }
  [[nodiscard]] core::ClientTransportRuntime* transport_runtime() override { return transport_runtime_; }
  [[nodiscard]] std::shared_ptr<integrations::FinishDispatchSender> finish_sender() override;
  [[nodiscard]] std::shared_ptr<integrations::StartDispatchSender> start_sender() override;
  [[nodiscard]] std::shared_ptr<integrations::TelemetryPointSender> telemetry_point_sender() override;
  void dispatch_flight_evidence(const core::FlightEvidenceUploadArgs& args) override;

 private:
  template <class T>
  static T& made(std::shared_ptr<T>& slot, const std::function<std::shared_ptr<T>()>& make) {
    if (!slot) slot = make();
    return *slot;
  }

  Makers makers_;
  OutboundDispatchState& dispatch_state_;
  core::ClientTransportRuntime* transport_runtime_ = nullptr;
  std::shared_ptr<BackendSendBlocks> send_blocks_;
  std::shared_ptr<LiveTelemetrySender> live_telemetry_;
  std::shared_ptr<TeleportMarkerUpload> teleport_marker_upload_;
  std::shared_ptr<FlightEvidenceUpload> flight_evidence_upload_;
  std::int64_t points_handed_over_ = 0;
  std::shared_ptr<core::forensic_delivery::RetentionStop> retention_stop_;
};

}  // namespace flyvane_v2::launcher
