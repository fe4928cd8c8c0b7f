// Taking back a shared object once nobody else holds it, to write it over in place.
#pragma once

#include <memory>

namespace flyvane_v2 {

// Whether `held` is the only owner of its object, with whatever a former owner did with the
// object (perhaps on another thread) ordered before what the caller does next. Reading the
// count alone orders nothing: the copy made and dropped takes the count's acquire-release
// step, which a fence would also give, but which the thread sanitizer can follow. Only for
// objects of which no weak reference exists, so that a count of one cannot rise again.
template <class T>
[[nodiscard]] bool sole_owner(const std::shared_ptr<T>& held) noexcept {
  if (held == nullptr || held.use_count() != 1) return false;
  { const std::shared_ptr<T> ordered = held; }
  return true;
}

}  // namespace flyvane_v2
