// Bounding of the technical log a flight finish carries, before the finish is sent or
// stored: the last non-blank lines, each cut, the whole cut again, secrets masked first.
// Nothing here keeps state; every mapping result is a new mapping.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

inline constexpr int FINISH_TECHNICAL_LOG_MAX_LINES = 260;
inline constexpr int FINISH_TECHNICAL_LOG_MAX_LINE_CHARS = 500;
inline constexpr int FINISH_TECHNICAL_LOG_MAX_TOTAL_CHARS = 100000;

struct LogLineLimits {
  int max_lines = 0;       // the last ones kept; 0 or less: no limit
  int max_line_chars = 0;  // the first code points of each kept line; 0 or less: whole lines
};

// The non-blank lines of `content` (every str.splitlines() boundary), trailing white
// space removed, the line limit applied before the cut. Ill-formed UTF-8 becomes U+FFFD.
[[nodiscard]] std::vector<std::string> bounded_log_lines(std::string_view content, const LogLineLimits& limits);
// Those lines joined with "\n", then only its last max_total_chars code points (when > 0).
[[nodiscard]] std::string bounded_log_text(std::string_view content, const LogLineLimits& limits,
                                           int max_total_chars);
[[nodiscard]] std::string bounded_finish_technical_log(std::string_view content);

// A copy of the metadata whose "technical_log" (when present and not null) is masked by
// redact_text and then bounded; the three technical_log_* markers are set when the stored
// text differs from the original in any way. Null gives an empty mapping.
[[nodiscard]] Json sanitize_finish_metadata(const Json& metadata);
// The same, made from the metadata itself: the finish's log is the log panel's whole text,
// and a copy of it is not kept to be masked and cut.
[[nodiscard]] Json sanitize_finish_metadata(Json&& metadata);
// A copy of the finish with its "metadata" and its nested "payload"'s "metadata"
// sanitised; a nested "payload" mapping is always copied, never shared.
[[nodiscard]] Json sanitize_finish_payload_mapping(const Json& payload);
// The same, sanitising the mapping it is given where it stands.
[[nodiscard]] Json sanitize_finish_payload_mapping(Json&& payload);

}  // namespace flyvane_v2::core
