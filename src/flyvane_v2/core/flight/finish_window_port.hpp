// What the flight core's finish side (the automatic finish after the landing, the manual
// finish, the terminal success results, the pending finish's retry and its status) reaches beyond
// the core besides its window port, its settings and its send blocks: whether the window is
// gone, and the outbound services the window still holds (the transport runtime, the dispatch
// hook, the evidence upload). The window's steps at a session's end are FlightSessionEvents.
// Copied into the core; a part left empty does nothing, a read answers no. Tk thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/flight_evidence_upload_args.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"

namespace flyvane_v2::core {
class ClientTransportRuntime;
}  // namespace flyvane_v2::core

namespace flyvane_v2::integrations {
class FinishDispatchSender;
}  // namespace flyvane_v2::integrations

namespace flyvane_v2::core {

struct FinishWindowPort {
  // ---- the window
  // The Tk root is gone: nothing reaches the window any more.
  std::function<bool()> window_gone{};

  // ---- the outbound services
  // The runtime finishes go to (its callbacks come back on the Tk thread); none while it is built.
  std::function<core::ClientTransportRuntime*()> transport_runtime{};
  // The sender in effect now; a finish holds it for its whole cycle.
  std::function<std::shared_ptr<integrations::FinishDispatchSender>()> finish_sender{};
  // Hands a finished flight's evidence bundle to the upload; returns once it is handed off.
  std::function<void(const FlightEvidenceUploadArgs& args)> dispatch_flight_evidence{};
};

}  // namespace flyvane_v2::core
