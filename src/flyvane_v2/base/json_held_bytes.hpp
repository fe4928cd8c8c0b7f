// What a JSON value keeps alive on the heap, for a cache that bounds itself by what it holds
// rather than by what it would write.
#pragma once

#include <cstddef>
#include <string>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2 {

// The heap bytes of a text: none while it fits the string's own buffer.
[[nodiscard]] std::size_t text_held_bytes(const std::string& text) noexcept;

// The heap bytes a value holds below its own node: its objects' and arrays' blocks with the
// nodes in them, an indexed object's index, and texts too long to stay in place. An array's
// block is counted at its room; an object's, whose room is not known here, as building it
// member by member leaves it.
[[nodiscard]] std::size_t json_held_bytes(const Json& value) noexcept;

}  // namespace flyvane_v2
