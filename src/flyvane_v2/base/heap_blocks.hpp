// Whether a value owns a heap block of its own. A record built of such values that owns
// none can be given back without running its destructor, which would only read it: a
// shared record is mostly dropped long after it was written, with every line of it cold.
#pragma once

#include <cstdint>
#include <string>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2 {

// A text held in place keeps its characters inside the string object itself.
[[nodiscard]] inline bool holds_block(const std::string& text) noexcept {
  const auto data = reinterpret_cast<std::uintptr_t>(text.data());
  const auto self = reinterpret_cast<std::uintptr_t>(&text);
  return data - self >= sizeof(std::string);  // unsigned: a block below the object wraps around
}

// Texts, lists and mappings are held through a pointer; null, truths and numbers in place.
[[nodiscard]] inline bool holds_block(const Json& value) noexcept {
  return value.is_structured() || value.is_string() || value.is_binary();
}

}  // namespace flyvane_v2
