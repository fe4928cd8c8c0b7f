// Authority-free analysis for completed sensor-audit sessions: per-source statistics of a
// finished session folder, their correlation with the pilot's markers, an observational
// status per source, the evidence-only candidates for canonical telemetry fields, and the
// comparison of several sessions' fingerprints. Local files only; nothing operational reads
// what it writes.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::audit {

inline constexpr std::string_view ANALYSIS_SCHEMA = "flyvane_v2.sensor_audit_analysis.v1";
inline constexpr std::string_view FINGERPRINT_SCHEMA = "flyvane_v2.sensor_audit_fingerprint.v1";
inline constexpr std::string_view COMPARISON_SCHEMA = "flyvane_v2.sensor_audit_comparison.v1";
inline constexpr double MARKER_WINDOW_SEC = 3.0;

// A failure of an analysis or comparison; `kind()` is the name the runtime records
// ("FileNotFoundError", "JSONDecodeError", "EOFError", "UnicodeDecodeError", "ValueError", ...).
class AnalysisError : public std::runtime_error {
 public:
  AnalysisError(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
  [[nodiscard]] const std::string& kind() const noexcept { return kind_; }

 private:
  std::string kind_;
};

// Reads the session folder and, with `write_outputs`, writes analysis.json,
// sensor_fingerprint.json and analysis.md into it. Returns the analysis with the
// fingerprint under "fingerprint". Catches nothing: throws AnalysisError.
[[nodiscard]] Json analyse_session(const std::filesystem::path& session_dir, bool write_outputs = true);

// Groups the candidate correlations of fingerprint files by canonical field. Throws AnalysisError.
[[nodiscard]] Json compare_fingerprints(std::span<const std::filesystem::path> paths);

namespace detail {
// The value's numeric reading: a finite number that is not true or false.
[[nodiscard]] std::optional<double> analyser_numeric(const Json& value);
// The history left its first value and came back to it (at least three values).
[[nodiscard]] bool analyser_reversible(std::span<const Json> values);
// Equality of event values: numbers by value, true as 1 and false as 0, lists elementwise.
[[nodiscard]] bool analyser_same_value(const Json& a, const Json& b);
}  // namespace detail

}  // namespace flyvane_v2::audit
