// The value reads every diagnostics view shares: a member that may be missing, Python's
// truth of a value, its text and the tail of a list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::launcher::diagnostics_detail {

// The member under `key`, or null when the value is no mapping or lacks it.
[[nodiscard]] const Json& member(const Json& mapping, std::string_view key);
[[nodiscard]] bool present(const Json& value);  // neither absent nor empty, zero or false
[[nodiscard]] std::string text_of(const Json& value);  // str(value or "")
[[nodiscard]] Json last_of(const Json& list, std::size_t limit);  // list[-limit:]; [] for a non-list

}  // namespace flyvane_v2::launcher::diagnostics_detail
