// A bounded log is the live file plus numbered backups beside it ("name.1" newest ...
// "name.N" oldest). Before a line is appended the live file is rotated when the line
// would carry it past the policy's byte limit. Text is UTF-8 throughout.
//
// Appends and rotations of one path are serialised: within the process by a mutex per
// path, across processes (the updater shares client_update.log) by an advisory flock on
// the live file. A line is therefore never interleaved with another or lost in a
// rotation that races a concurrent append.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/error.hpp"

namespace flyvane_v2::core {

// The limits of one log family. Nothing is validated on construction; the rotation
// check clamps max_bytes to at least 1 and backup_count to at least 0 (0: a rotation
// deletes the live file). Users keep theirs as constexpr constants.
struct BoundedLogPolicy {
  std::int64_t max_bytes;
  std::int64_t backup_count;

  friend bool operator==(const BoundedLogPolicy&, const BoundedLogPolicy&) = default;
};

// The live file's path, and the error when the operation failed. What is absorbed
// (failed size query, failed deletes and renames during a rotation) never shows here;
// a failure to create the folder, to open or write the live file, or a line that is
// not valid UTF-8 does.
struct BoundedLogResult {
  std::filesystem::path path;
  std::optional<Error> error;
  [[nodiscard]] bool ok() const { return !error.has_value(); }
};

// Rotates the family when the live file has reached the limit or incoming_bytes more
// would carry it past it. A missing or empty live file is never rotated.
[[nodiscard]] BoundedLogResult rotate_if_needed(const std::filesystem::path& path, const BoundedLogPolicy& policy,
                                                std::int64_t incoming_bytes = 0);

// Appends line + newline (bytes unchanged, no line-end translation), rotating first when
// due. The line is not examined: one that already ends in a newline gets a second one.
[[nodiscard]] BoundedLogResult append_text_line(const std::filesystem::path& path, std::string_view line,
                                                const BoundedLogPolicy& policy, std::string_view newline = "\n");

// The last max_chars code points (at least 1) of the file, read from a window of the
// last max(max_chars, max_bytes_scan) bytes. When the window starts after the file's
// beginning, its first (normally cut) line is dropped if the window holds a "\n".
// Undecodable bytes become U+FFFD. Any failure (missing, unreadable, a folder) gives "".
[[nodiscard]] std::string read_text_tail(const std::filesystem::path& path, std::int64_t max_chars,
                                         std::int64_t max_bytes_scan = 65536);

// Backup `index` of the live file: same folder, name + "." + index.
[[nodiscard]] std::filesystem::path rotated_log_path(const std::filesystem::path& path, std::int64_t index);

}  // namespace flyvane_v2::core

template <>
struct std::hash<flyvane_v2::core::BoundedLogPolicy> {
  std::size_t operator()(const flyvane_v2::core::BoundedLogPolicy& p) const noexcept {
    const std::size_t a = std::hash<std::int64_t>{}(p.max_bytes);
    const std::size_t b = std::hash<std::int64_t>{}(p.backup_count);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};
