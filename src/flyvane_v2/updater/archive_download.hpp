// The steps before anything is extracted: the wait for the client's exit, the release
// archive (a local file, or a bounded download that must end on the trusted origin) and
// its size and digest checks. None writes the update state or log: the run records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/updater/updater_args.hpp"
#include "flyvane_v2/updater/updater_limits.hpp"

namespace flyvane_v2::updater {

// Returns once process `pid` has ended, at once for none, 0 or a negative pid, a process
// that is already gone, or one that started after `own_start_time` (epoch seconds: the pid
// was handed to a newer process, so the client has ended). TimeoutError "Timed out waiting
// for client process <pid> to exit after <timeout, one decimal>s." after max(1, timeout)
// seconds.
[[nodiscard]] std::optional<Error> wait_for_pid(std::optional<std::int64_t> pid,
                                                double timeout_sec = CLIENT_EXIT_TIMEOUT_SEC,
                                                std::optional<double> own_start_time = std::nullopt);

// An existing `archive_path` as it is; otherwise the body of `download_url` streamed into
// <working_dir>/flyvane_v2_update.zip, at most file_size (or 512 MiB) bytes, refused
// before its first byte is stored when `allowed_origin` is set and the last address is
// not of that origin.
[[nodiscard]] Result<std::filesystem::path> download_archive(const UpdaterArgs& args,
                                                             const std::filesystem::path& working_dir);

// The archive's size bound, expected size and expected SHA-256, in that order.
[[nodiscard]] std::optional<Error> validate_archive(const UpdaterArgs& args, const std::filesystem::path& archive_path);

}  // namespace flyvane_v2::updater
