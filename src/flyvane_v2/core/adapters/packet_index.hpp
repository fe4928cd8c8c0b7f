// The caseless index both adapters read a packet through: keys compare as str.lower()
// gives them, and of two keys that lower alike the later wins, as a dict built key by key
// keeps it. Lookups try a key exactly before they ask the index.
#pragma once

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::adapters {

inline constexpr CaselessFold PACKET_KEY_FOLD = CaselessFold::lower;
inline constexpr CaselessWins PACKET_KEY_WINS = CaselessWins::last;

// Bound to `raw`, which must outlive it and stay unchanged while it is bound.
[[nodiscard]] inline CaselessIndex packet_index(const Json& raw) noexcept {
  return CaselessIndex(raw, PACKET_KEY_FOLD, PACKET_KEY_WINS);
}
CaselessIndex packet_index(const Json&& raw) = delete;

}  // namespace flyvane_v2::adapters
