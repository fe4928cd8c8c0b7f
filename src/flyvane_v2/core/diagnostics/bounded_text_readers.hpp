// Bounded, redacted excerpts of the log files, the window's log text and the settings file
// for support bundles: the end of a text within a byte and a line budget, and a JSON file
// as a redacted mapping. No state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::core::diagnostics {

inline constexpr std::int64_t DEFAULT_RECENT_LOG_MAX_BYTES = 1048576;
inline constexpr std::int64_t DEFAULT_RECENT_LOG_MAX_LINES = 1500;
// The excerpt a settings file that is no JSON falls back to.
inline constexpr std::int64_t JSON_FALLBACK_EXCERPT_MAX_BYTES = 65536;
inline constexpr std::int64_t JSON_FALLBACK_EXCERPT_MAX_LINES = 500;
// A settings file larger than this is not parsed; its excerpt stands in for it.
inline constexpr std::uint64_t REDACTED_JSON_MAX_FILE_BYTES = 4u * 1024u * 1024u;

// The last `max_bytes` bytes of the file (at least 1), the first partial line dropped when
// the window starts inside the file, cut to the last `max_lines` lines (at least 1), joined
// by line feeds and redacted. Reads no more than the window however large the file is.
// A missing file, a folder, a link (not followed) or a read error is its OSError.
[[nodiscard]] Result<std::string> read_recent_text(const std::filesystem::path& path,
                                                   std::int64_t max_bytes = DEFAULT_RECENT_LOG_MAX_BYTES,
                                                   std::int64_t max_lines = DEFAULT_RECENT_LOG_MAX_LINES);

// The same budgets over a text already in memory (a value is taken in its text form; null,
// false, zero and empty values are the empty text). Never fails.
[[nodiscard]] std::string capped_text(std::string_view text, std::int64_t max_bytes = DEFAULT_RECENT_LOG_MAX_BYTES,
                                      std::int64_t max_lines = DEFAULT_RECENT_LOG_MAX_LINES);
[[nodiscard]] std::string capped_text(const Json& value, std::int64_t max_bytes = DEFAULT_RECENT_LOG_MAX_BYTES,
                                      std::int64_t max_lines = DEFAULT_RECENT_LOG_MAX_LINES);
[[nodiscard]] inline std::string capped_text(const std::string& text,
                                             std::int64_t max_bytes = DEFAULT_RECENT_LOG_MAX_BYTES,
                                             std::int64_t max_lines = DEFAULT_RECENT_LOG_MAX_LINES) {
  return capped_text(std::string_view(text), max_bytes, max_lines);
}
[[nodiscard]] inline std::string capped_text(const char* text, std::int64_t max_bytes = DEFAULT_RECENT_LOG_MAX_BYTES,
                                             std::int64_t max_lines = DEFAULT_RECENT_LOG_MAX_LINES) {
  return capped_text(std::string_view(text), max_bytes, max_lines);
}

// The file's JSON object redacted; any other JSON value as {"value": <redacted value>}; a
// file that is no JSON, not UTF-8 or larger than REDACTED_JSON_MAX_FILE_BYTES as
// {"readable": false, "text_excerpt": <its redacted last 500 lines within 64 KiB>}. A link
// or a non-regular file is not read at all: unreadable with an empty excerpt. A missing
// file, or one that cannot be opened for its excerpt, is its OSError.
[[nodiscard]] Result<Json> redacted_json_from_file(const std::filesystem::path& path);

}  // namespace flyvane_v2::core::diagnostics
