/*
 * Keeps one snapshot per source while a poll is open, tied to the listener it was read from.
 */
#include "flyvane_v2/launcher/sources/telemetry_listener_port.hpp"

#include <algorithm>

namespace flyvane_v2::launcher {

// ---- the poll's snapshots

std::shared_ptr<const ListenerSnapshot> PollListenerSnapshots::find(
    std::string_view source_key, const std::shared_ptr<TelemetryListenerPort>& listener) const {
  for (const Kept& kept : kept_) {
    // A key kept for another listener object answers null, so a replaced listener never yields its
    // predecessor's data.
    if (kept.source_key == source_key) return kept.listener == listener ? kept.snapshot : nullptr;
  }
  return nullptr;
}

void PollListenerSnapshots::keep(std::string_view source_key, const std::shared_ptr<TelemetryListenerPort>& listener,
                                 std::shared_ptr<const ListenerSnapshot> snapshot) {
  if (open_ == 0) return;
  // Removing the old entry first keeps one per source; find stops at the first match and would
  // otherwise return the older one.
  forget(source_key);
  kept_.push_back(Kept{std::string(source_key), listener, std::move(snapshot)});
}

void PollListenerSnapshots::forget(std::string_view source_key) {
  std::erase_if(kept_, [&](const Kept& kept) { return kept.source_key == source_key; });
}

}  // namespace flyvane_v2::launcher
