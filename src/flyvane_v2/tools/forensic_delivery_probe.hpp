// Packaged synthetic wire/spool probe. No simulator, HTTP, user config or keys.
//
// Drives synthetic telemetry points, terminal finishes and one Fenix approach batch through
// the production forensic delivery and its SQLite spool, the backend dispatch hook and the
// diagnostic privacy projection, with in-process transports in place of the backend, and
// checks the wire, durability across a reopen, exact receipts and privacy. It then runs
// the final replay and writes "forensic_delivery.json".
//
// Threads: the caller's only; no delivery has a retry worker. The Fenix sub-check waits
// 5.1 s for the spool's first retry back-off.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::tools::forensic_delivery_probe {

inline constexpr std::string_view SCHEMA = "flyvane.packaged_forensic_probe.v1";
inline constexpr std::string_view SCOPE = "SYNTHETIC_NO_NETWORK_NO_SIMULATOR";
inline constexpr std::string_view RESULT_FILE = "forensic_delivery.json";
inline constexpr std::size_t MAX_RESULT_BYTES = 262144;
inline constexpr std::string_view LAUNCHER_PREFIX = "packaged_forensic_delivery=";

// Runs the probe into `output`, which must not exist yet (FileExistsError before anything
// is built), and returns the result record (14 keys, "wire" last). AssertionError when a
// check fails; errors of the parts it drives propagate. Every delivery it opens is closed
// on every exit; the subfolders made so far remain after a failure.
[[nodiscard]] Json run(const std::filesystem::path& output);

// The launcher's line: LAUNCHER_PREFIX and the record without "wire" as one-line JSON.
[[nodiscard]] std::string launcher_line(const Json& record);

namespace detail {
// The Fenix frame retry sub-check on the configuration folder `root`; its sub-record.
[[nodiscard]] Json fenix_frame_retry_probe(const std::filesystem::path& root);
}  // namespace detail

}  // namespace flyvane_v2::tools::forensic_delivery_probe
