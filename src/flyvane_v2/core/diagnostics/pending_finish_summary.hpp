// A short, redacted summary of the flight finishes the backend has not confirmed yet, from
// the pending-finish file or the in-memory list: whether any wait, how many, and for the
// first five their identifiers, route, aircraft, phase, time, transport endpoint and status
// and the names of their keys. The file is only read. No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core::diagnostics {

// How many items the summary describes one by one.
inline constexpr std::size_t PENDING_FINISH_SUMMARY_MAX_ITEMS = 5;
// The pending-finish store's own file bound: a larger file is not read.
inline constexpr std::uint64_t PENDING_FINISH_SUMMARY_MAX_FILE_BYTES = 64u * 1024u * 1024u;

// The records a value holds: an array's record elements; a record's "items" array's record
// elements; else its "payload" record alone; else the record itself. Anything else: none.
[[nodiscard]] std::vector<Json> pending_items_from_payload(const Json& payload);

// The items of the pending-finish file; none when it is missing, a link, not a regular
// file, larger than the store's bound, not UTF-8 or not JSON (a leading BOM included).
[[nodiscard]] std::vector<Json> load_pending_finish_items(const std::filesystem::path& path);

// "event_id", "session_id", "flight_id", "created_at", "endpoint", "status", "phase",
// "departure_icao", "arrival_icao", "aircraft" (each the first present value of its
// sources, dropped when null or "") and "payload_keys" (the item's keys, sorted), redacted.
[[nodiscard]] Json summarize_pending_finish_item(const Json& item);

// {"exists", "count", "items" (the first five summaries), "truncated"} of the items that
// `payloads` (a list of records, one record or null) holds.
[[nodiscard]] Json build_pending_finish_summary(const Json& payloads);

}  // namespace flyvane_v2::core::diagnostics
