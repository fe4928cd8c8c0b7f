// Streaming capture qualification; never decodes a cockpit mode. Finite caps apply to
// bytes, lines, contexts, transitions, markers and issues. Constant zero RREF responses do
// not prove an installed dataref's presence.
//
// `analyze` reads the parts of a NAV/FMA probe capture once and returns the capture health
// document; `write_scope_report` stores it beside a finished scope as its health sidecar
// (the probe's writer calls it through NavFmaScopeReportWriter); `main` prints it.
// Failures are thrown: std::invalid_argument for values ("ValueError" and its message),
// std::system_error for the file system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_catalog.hpp"

namespace flyvane_v2::tools::nav_fma_capture_health {

inline constexpr std::string_view SCHEMA = "flyvane_v2.nav_fma_capture_health.v1";
inline constexpr std::size_t MAX_FILES = 24;
inline constexpr std::int64_t MAX_PART_BYTES = 4194304;
inline constexpr std::size_t MAX_LINE_BYTES = 65536;
inline constexpr std::size_t MAX_LINES = 100000;
inline constexpr std::size_t MAX_CONTEXTS = MAX_FILES;
inline constexpr std::size_t MAX_TRANSITIONS = 64;
inline constexpr std::int64_t STALE_NS = 5000000000;
inline constexpr std::size_t MAX_ISSUES = 64;
inline constexpr std::size_t SIDECAR_MAX_BYTES = 1048576;

using Catalogue = std::vector<core::nav_fma_probe::ProbeCandidate>;
// The next part path, or nothing when there are no more; asked at most MAX_FILES + 1 times.
using PathSource = std::function<std::optional<std::filesystem::path>()>;

[[nodiscard]] Json analyze(const PathSource& paths, const Catalogue& catalogue = core::nav_fma_probe::CANDIDATES());
[[nodiscard]] Json analyze(const std::vector<std::filesystem::path>& paths,
                           const Catalogue& catalogue = core::nav_fma_probe::CANDIDATES());

// "nav_fma_probe_<session>_<scope>"
[[nodiscard]] std::string scope_prefix(std::string_view session, std::string_view scope);

// Analyses the scope's parts in `output_dir` and creates its sidecar exclusively and whole;
// returns the sidecar's path. An existing sidecar fails with EEXIST and stays as it was.
std::filesystem::path write_scope_report(const std::filesystem::path& output_dir, std::string_view session,
                                         std::string_view scope,
                                         const Catalogue& catalogue = core::nav_fma_probe::CANDIDATES());

// The probe writer's way to the sidecar.
class ScopeReportWriter final : public core::NavFmaScopeReportWriter {
 public:
  std::filesystem::path write_scope_report(const std::filesystem::path& output_dir,
                                           const std::string& probe_session_id, const std::string& scope_id) override;
};

// The command line: arguments without the program path; returns the exit status.
[[nodiscard]] int main(const std::vector<std::string>& args, const std::string& prog, std::FILE* out, std::FILE* err);

}  // namespace flyvane_v2::tools::nav_fma_capture_health
