// Offline descriptive analysis of local NAV/FMA probe JSONL parts. This module never
// assigns operational meaning to a candidate dataref: it lists a capture's parts, loads
// their events, and describes marker windows, candidate correlation and fractional value
// profiles. Failures are thrown: std::invalid_argument for values ("ValueError"),
// std::overflow_error for a window that no nanosecond count holds, std::system_error for
// the file system.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::tools::nav_fma_probe_analysis {

inline constexpr std::string_view REPORT_SCHEMA = "flyvane_v2.nav_fma_probe_analysis.v1";
inline constexpr std::string_view REPORT_AUTHORITY = "none; descriptive research only";

// The event types that carry a candidate's raw value.
inline constexpr std::array<std::string_view, 3> VALUE_EVENTS{"ANALOG_CONTEXT", "CHANGE", "INITIAL"};
[[nodiscard]] bool is_value_event(const Json& event);

// Paths ordered as the probe's parts are: component by component, lower-cased, by code point.
[[nodiscard]] bool part_order_less(const std::filesystem::path& a, const std::filesystem::path& b);
void sort_in_part_order(std::vector<std::filesystem::path>& paths);

// The entries of `folder` (not below it) whose names, without regard to case, begin with
// `prefix` and end with `suffix`, in part order. Missing or unreadable folders give none.
[[nodiscard]] std::vector<std::filesystem::path> matching_entries(const std::filesystem::path& folder,
                                                                  std::string_view prefix, std::string_view suffix);

// The part files one artifact stands for: every part in a folder; every part of a part
// file's scope; otherwise the path itself, whether or not it exists.
[[nodiscard]] std::vector<std::filesystem::path> artifact_parts(const std::filesystem::path& path);

struct LoadedEvents {
  std::vector<Json> events;         // sorted by (probe_session_id, monotonic_ns), stable
  std::vector<std::string> issues;  // "<name>: <kind>" or "<name>:<line>: <kind>"
};

// Reads the parts in the given order. A part that cannot be opened and every bad line
// become issues; a part that is not UTF-8 ends the load with std::invalid_argument.
[[nodiscard]] LoadedEvents load_events(const std::vector<std::filesystem::path>& paths);

// (source_generation, identity_generation, profile_generation), null where absent.
using Generation = std::array<Json, 3>;
[[nodiscard]] Generation generation(const Json& event);

// Seconds of a nanosecond count rounded half-even to 6 decimal places.
[[nodiscard]] double seconds_from_ns(double nanoseconds);

// What every candidate did around one marker, `seconds` on either side. Throws
// std::invalid_argument "selected event is not a marker", std::overflow_error for an
// infinite window.
[[nodiscard]] Json marker_window(const std::vector<Json>& events, const Json& marker, double seconds = 5.0);

// One row per marker type and candidate id, marker type major.
[[nodiscard]] Json candidate_correlation(const std::vector<Json>& events);

// One record per (session, candidate, generation) value stream holding a finite value.
[[nodiscard]] Json fractional_profile(const std::vector<Json>& events);

// The probe analysis report of a loaded capture; `marker_type` empty selects every marker.
[[nodiscard]] Json analysis_report(const LoadedEvents& loaded, const std::string& marker_type, double window_sec);

// The command line: arguments without the program path; returns the exit status.
[[nodiscard]] int main(const std::vector<std::string>& args, const std::string& prog, std::FILE* out, std::FILE* err);

// The name a failure is reported under ("ValueError", "FileNotFoundError", ...).
[[nodiscard]] std::string error_kind(const std::exception& error);

}  // namespace flyvane_v2::tools::nav_fma_probe_analysis
