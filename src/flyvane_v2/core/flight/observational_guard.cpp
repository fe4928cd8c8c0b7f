#include "flyvane_v2/core/flight/observational_guard.hpp"

namespace flyvane_v2::core {

void ObservationalGuard::report(std::string_view step_name) noexcept {
  ++failures_;
  try {
    std::string type;
    try {
      throw;
    } catch (const ObservedError& error) {
      type = error.error().kind_name;
    } catch (...) {
      type = current_exception_bare_type_name();
    }
    const double now = clock_ ? clock_() : iso_time::monotonic_seconds();
    auto [it, inserted] = last_logged_mono_.try_emplace({std::string(step_name), type}, now);
    if (!inserted) {
      if (now - it->second < REPEAT_INTERVAL_SEC) return;
      it->second = now;
    }
    log_contained(log_, std::string(step_name) + " failed safely: " + type);
  } catch (...) {
    // Reporting must not throw out of the guard (memory exhaustion while building the line).
  }
}

}  // namespace flyvane_v2::core
