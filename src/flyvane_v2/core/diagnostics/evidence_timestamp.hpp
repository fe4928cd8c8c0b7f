// UTC measurement timestamps for diagnostic flight-evidence envelopes: an explicit-UTC
// ISO-8601 text becomes seconds since the epoch; numeric clocks and text that does not
// claim to be a date-time pass through unchanged. Pure; any thread.
#pragma once

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::core::evidence_timestamp {

// `value` unchanged when it is not text or holds no capital "T"; otherwise the whole text
// must be "YYYY-MM-DDTHH:MM:SS[.f{1,6}](Z|+00:00)" naming a real instant at or after the
// epoch, which comes back as a real number of seconds. Refusals are ValueError:
// "flight evidence timestamp must be explicit UTC", "flight evidence timestamp is not a
// valid date-time", "flight evidence timestamp precedes epoch".
[[nodiscard]] Result<Json> evidence_utc_epoch(const Json& value);

}  // namespace flyvane_v2::core::evidence_timestamp
