// The AUTO mode's choice of simulator: the liveness record of each source, the source it
// follows, the one locked for the session and when the followed source last changed. The
// window's AUTO steps decide when to promote, lock and release (they read the mode, log and
// stop the other path); this keeps the choice itself. Tk thread only.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/core/flight/auto_source_health.hpp"

namespace flyvane_v2::launcher {

class AutoSourceSelection {
 public:
  // Records for "msfs" and "xplane", both dead until a probe grades them.
  AutoSourceSelection();

  // The record of the source; a record for another key is added after the others, which
  // keep their place (a probe holds a pointer to its record).
  [[nodiscard]] core::AutoSimSourceState& source_state(std::string_view source_key);
  [[nodiscard]] const std::deque<core::AutoSimSourceState>& source_states() const { return source_states_; }

  [[nodiscard]] const std::optional<std::string>& selected_source_key() const { return selected_source_key_; }
  [[nodiscard]] const std::optional<std::string>& locked_source_key() const { return locked_source_key_; }
  // Monotonic time of the last promotion; 0 before the first.
  [[nodiscard]] double last_source_switch_mono() const { return last_source_switch_mono_; }
  // The locked key wins over the selected one; keys of other texts count as none.
  [[nodiscard]] std::optional<std::string> resolved_source_key() const;

  // Follows the normalised `source_key` from `now_mono` on; false (nothing changes) for a key
  // of another text or the source followed already.
  bool promote(const std::optional<std::string>& source_key, double now_mono);
  // The lock's key followed as it is, without a promotion.
  void follow_locked_source();
  // Follows nothing: no source is a candidate.
  void clear_selection() { selected_source_key_.reset(); }
  // Locks the session to `source_key`; answers the normalised key locked before.
  std::optional<std::string> lock(std::string source_key);
  // Forgets the lock and the selection; answers the normalised key locked before.
  std::optional<std::string> release();

 private:
  std::deque<core::AutoSimSourceState> source_states_;
  std::optional<std::string> selected_source_key_;
  std::optional<std::string> locked_source_key_;
  double last_source_switch_mono_ = 0.0;
};

}  // namespace flyvane_v2::launcher
