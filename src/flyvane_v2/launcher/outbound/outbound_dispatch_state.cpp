#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"

#include <utility>

#include "flyvane_v2/integrations/backend_api.hpp"

namespace flyvane_v2::launcher {

Json new_client_teleport_marker_upload_stats() {
  return Json{{"queued", 0},          {"sent", 0},          {"dropped", 0},
              {"inflight", false},    {"last_queued_utc", nullptr}, {"last_sent_utc", nullptr},
              {"last_status", nullptr}, {"last_error_class", nullptr}, {"last_marker_reason", nullptr}};
}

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

OutboundDispatchState::OutboundDispatchState() {
  fields_.teleport_marker_upload_stats = new_client_teleport_marker_upload_stats();
  fields_.freeze.upload_stats = new_client_freeze_diagnostic_upload_stats();
}

std::shared_ptr<integrations::BackendDispatchHook> OutboundDispatchState::dispatch_hook() {
  return locked([](OutboundDispatchFields& f) { return f.dispatch_hook; });
}

void OutboundDispatchState::set_dispatch_hook(std::shared_ptr<integrations::BackendDispatchHook> hook) {
  // The replaced hook is released after the lock: its last owner may be here.
  std::shared_ptr<integrations::BackendDispatchHook> previous =
      locked([&](OutboundDispatchFields& f) { return std::exchange(f.dispatch_hook, std::move(hook)); });
  previous.reset();
}

void OutboundDispatchState::reset_per_flight() {
  std::deque<Json> dropped_queue;
  locked([&](OutboundDispatchFields& f) {
    TelemetrySenderFields& s = f.sender;
    s.last_success_utc.reset();
    s.consecutive_failures = 0;
    s.last_error.clear();
    s.last_send_elapsed_ms.reset();
    s.last_send_http_status.reset();
    s.last_send_endpoint.reset();
    s.last_send_request_type.reset();
    f.teleport_marker_upload_stats = new_client_teleport_marker_upload_stats();
    dropped_queue.swap(f.freeze.queue);
    f.freeze.upload_inflight = false;
    f.freeze.last_mono_by_type.clear();
    f.freeze.upload_stats = new_client_freeze_diagnostic_upload_stats();
    f.transport_semantic_session_id.reset();
    f.transport_semantic_snapshot.reset();
  });
}

}  // namespace flyvane_v2::launcher
