/*
 * Holds which simulator AUTO mode has selected and locked, along with one state record per source.
 * A source is first promoted to selected and then locked; release clears both, so that the next
 * choice starts afresh.
 */
#include "flyvane_v2/launcher/sources/auto_source_selection_state.hpp"

#include <utility>

#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

AutoSourceSelection::AutoSourceSelection()
    : source_states_{core::AutoSimSourceState{std::string(MSFS_SOURCE_KEY)},
                     core::AutoSimSourceState{std::string(XPLANE_SOURCE_KEY)}} {}

// An unknown key gets a new record instead of an error; the two simulators' records exist from
// construction.
core::AutoSimSourceState& AutoSourceSelection::source_state(std::string_view source_key) {
  for (core::AutoSimSourceState& state : source_states_) {
    if (state.source_key == source_key) return state;
  }
  return source_states_.emplace_back(core::AutoSimSourceState{std::string(source_key)});
}

std::optional<std::string> AutoSourceSelection::resolved_source_key() const {
  return resolved_auto_source_key(locked_source_key_, selected_source_key_);
}

// True only for a real change, so the switch time is not renewed when the same source is promoted
// again.
bool AutoSourceSelection::promote(const std::optional<std::string>& source_key, double now_mono) {
  auto key = normalized_source_key(source_key);
  if (!key || key == selected_source_key_) return false;
  selected_source_key_ = std::move(key);
  last_source_switch_mono_ = now_mono;
  return true;
}

// Leaves the switch time alone, unlike promote.
void AutoSourceSelection::follow_locked_source() {
  if (auto locked = resolved_source_key()) selected_source_key_ = std::move(locked);
}

// Replaces a lock without asking; the returned previous key lets the caller tell a new lock from a
// repeated one.
std::optional<std::string> AutoSourceSelection::lock(std::string source_key) {
  auto previous = normalized_source_key(locked_source_key_);
  locked_source_key_ = std::move(source_key);
  return previous;
}

std::optional<std::string> AutoSourceSelection::release() {
  auto previous = normalized_source_key(locked_source_key_);
  locked_source_key_.reset();
  selected_source_key_.reset();
  return previous;
}

}  // namespace flyvane_v2::launcher
