// How the session runtime reads a text it compares: value.strip().lower().
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core::session_text {

[[nodiscard]] inline std::string lower_trimmed(std::string_view value) { return text::to_lower(text::strip(value)); }

// lower_trimmed(value) without a copy where it would change nothing (simulator keys,
// reasons, sources and statuses are written so: this runs on every sample), else made in
// `buffer`.
[[nodiscard]] inline std::string_view lower_trimmed_view(std::string_view value, std::string& buffer) {
  const auto edge = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f; };
  const auto kept = [](char c) { return static_cast<unsigned char>(c) < 0x80 && (c < 'A' || c > 'Z'); };
  if (value.empty() || (edge(value.front()) && edge(value.back()) && std::all_of(value.begin(), value.end(), kept))) {
    return value;
  }
  buffer = lower_trimmed(value);
  return buffer;
}

}  // namespace flyvane_v2::core::session_text
