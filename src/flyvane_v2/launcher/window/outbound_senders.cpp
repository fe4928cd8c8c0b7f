/*
 * Resolves each sender at the moment of a send. The finish, start and telemetry point senders are
 * one and the same hook, asked of the dispatch state on every call, so a replaced hook takes
 * effect at the next call.
 */
#include "flyvane_v2/launcher/window/outbound_senders.hpp"

#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/outbound/flight_evidence_upload.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"

namespace flyvane_v2::launcher {

std::shared_ptr<integrations::FinishDispatchSender> OutboundSenders::finish_sender() {
  return dispatch_state_.dispatch_hook();
}

std::shared_ptr<integrations::StartDispatchSender> OutboundSenders::start_sender() {
  return dispatch_state_.dispatch_hook();
}

std::shared_ptr<integrations::TelemetryPointSender> OutboundSenders::telemetry_point_sender() {
  return dispatch_state_.dispatch_hook();
}

// The first evidence sent builds the uploader through its maker; later calls reuse it.
void OutboundSenders::dispatch_flight_evidence(const core::FlightEvidenceUploadArgs& args) {
  flight_evidence_upload()._dispatch_flight_evidence_non_blocking(args);
}

}  // namespace flyvane_v2::launcher
