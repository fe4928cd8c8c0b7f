// A value kept with the JSON values it was made from. A connector repeats the same identity
// block and the same aircraft texts in every packet, so what is read from them is made once
// and taken again while each of them is exactly the same (same_json: kinds and float bits,
// absent as absent). Not locked: its owner's lock guards it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/same_json.hpp"

namespace flyvane_v2 {

template <class T, std::size_t N>
class KeptForJson {
 public:
  using Inputs = std::array<const Json*, N>;  // nullptr: absent

  // The kept value when `inputs` are the ones it was made from, else make() kept for them.
  // Valid until the next call. A make() that throws leaves nothing kept.
  template <class Make>
  const T& get(const Inputs& inputs, Make&& make) {
    if (kept_ && same_inputs_(inputs)) return *kept_;
    kept_.reset();
    T made = std::forward<Make>(make)();
    for (std::size_t i = 0; i < N; ++i) {
      inputs_[i] = inputs[i] != nullptr ? std::optional<Json>(*inputs[i]) : std::nullopt;
    }
    kept_.emplace(std::move(made));
    return *kept_;
  }

  // Forgets the kept value: the next get() makes it again.
  void reset() noexcept { kept_.reset(); }

 private:
  [[nodiscard]] bool same_inputs_(const Inputs& inputs) const noexcept {
    for (std::size_t i = 0; i < N; ++i) {
      const bool present = inputs[i] != nullptr;
      if (present != inputs_[i].has_value() || (present && !same_json(*inputs[i], *inputs_[i]))) return false;
    }
    return true;
  }

  std::optional<T> kept_;
  std::array<std::optional<Json>, N> inputs_{};
};

}  // namespace flyvane_v2
