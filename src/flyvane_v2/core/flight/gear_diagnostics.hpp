// Gear input evidence of the PMDG 737 and 777: both raw gear inputs of a connector payload
// (the generic gear handle and the add-on's own variables), how each reads as a number and
// as a down hint, and the adapter's resolved gear state. Observational only; nothing here
// fails on any input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::core {

// The first of `keys`, in order, that the mapping `payload` holds, with its value (a held
// null stops the search with a null value); nothing when `payload` is no mapping or holds
// none of them.
struct PayloadKeyValue {
  std::optional<std::string_view> key;
  const Json* value = nullptr;  // null Json when the key holds null
};
[[nodiscard]] PayloadKeyValue payload_value_with_key(const Json& payload, std::initializer_list<std::string_view> keys);

// A gear handle value as a whole number: true/false as 1/0, numbers and decimal text
// truncated toward zero; nothing for absent, non-numeric or non-finite values. Values beyond
// the 64-bit range saturate, keeping their sign.
[[nodiscard]] std::optional<std::int64_t> coerce_gear_handle_numeric(const Json* value);

// {"present", "raw", "numeric", "down_hint"} of one payload key.
[[nodiscard]] Json build_gear_input_diagnostic(const Json& payload, std::string_view key);

// The "pmdg_gear_evidence" mapping, or nothing when no PMDG profile is in effect. `spare`
// (the last point's mapping, or null) is taken, moved from, when it is the one to give.
[[nodiscard]] std::optional<Json> build_pmdg_gear_evidence_metadata(const Json& payload, const Json& diagnostics,
                                                                    const Json& runtime_detection,
                                                                    const core::TelemetrySample& sample,
                                                                    Json* spare = nullptr);

}  // namespace flyvane_v2::core
