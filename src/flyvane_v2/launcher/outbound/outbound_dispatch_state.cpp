/*
 * Creates the starting records for two upload counters and guards the one dispatch hook that
 * senders share. A reader leaves with its own shared pointer, so swapping the hook affects later
 * reads and not a send already under way.
 */
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"

#include <utility>

#include "flyvane_v2/integrations/backend_api.hpp"

namespace flyvane_v2::launcher {

Json new_client_teleport_marker_upload_stats() {
  return Json{{"queued", 0},          {"sent", 0},          {"dropped", 0},
              {"inflight", false},    {"last_queued_utc", nullptr}, {"last_sent_utc", nullptr},
              {"last_status", nullptr}, {"last_error_class", nullptr}, {"last_marker_reason", nullptr}};
}

// The error key here is last_upload_error_class, whereas the marker record uses last_error_class,
// so the two are not interchangeable.
Json new_client_freeze_diagnostic_upload_stats() {
  return Json{{"queued", 0},
              {"sent", 0},
              {"dropped", 0},
              {"rate_limited", 0},
              {"inflight", false},
              {"last_queued_utc", nullptr},
              {"last_sent_utc", nullptr},
              {"last_status", nullptr},
              {"last_upload_error_class", nullptr},
              {"last_diagnostic_source", nullptr}};
}

OutboundDispatchState::OutboundDispatchState() = default;

std::shared_ptr<integrations::BackendDispatchHook> OutboundDispatchState::dispatch_hook() {
  const std::lock_guard guard(lock_);
  // The copy is made before the guard unlocks, so a concurrent swap cannot release the hook in
  // between.
  return dispatch_hook_;
}

void OutboundDispatchState::set_dispatch_hook(std::shared_ptr<integrations::BackendDispatchHook> hook) {
  // The replaced hook is released after the lock: its last owner may be here.
  std::shared_ptr<integrations::BackendDispatchHook> previous;
  {
    const std::lock_guard guard(lock_);
    previous = std::exchange(dispatch_hook_, std::move(hook));
  }
  previous.reset();
}

}  // namespace flyvane_v2::launcher
