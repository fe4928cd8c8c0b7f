// An optional text field set from a view, written over the text it holds (its buffer kept):
// one body for the record fields rewritten at every sample.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace flyvane_v2::text {

[[gnu::noinline]] inline void assign_text(std::optional<std::string>& slot, std::string_view value) {
  if (slot) {
    slot->assign(value.data(), value.size());
  } else {
    slot.emplace(value);
  }
}

}  // namespace flyvane_v2::text
