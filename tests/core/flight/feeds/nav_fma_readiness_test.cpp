/*
 * Checks the eight-line readiness text that is composed from one diagnostics document, the
 * listener flag, an optional profile and the catalog size. The first test compares the whole text
 * for a listener that is not running. The second changes a few diagnostics members at a time,
 * splits the text and compares one line, so a failure points at a single rule.
 */
#include "flyvane_v2/core/flight/feeds/nav_fma_readiness.hpp"

#include <gtest/gtest.h>

#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

// The base text leaves its object open so that `extra`, bare members without braces or a leading
// comma, can be added before the closing brace. An extra that repeats a base key relies on the
// parser keeping the last value, as the research_profile_status case does.
Json probe_diagnostics(std::string_view extra = "") {
  std::string text = R"({"ready_state":"READY_FOR_NATURAL_MAPPING","research_profile_status":"EXACT_ZIBO",
    "probe_session_id":"","candidate_sources_in_subscription_index":40,"probe_only_subscription_count":12,
    "already_existing_subscription_count":28,"missing_candidate_count":2,"marker_count":0,"output_dir":"/cfg/probe")";
  if (!extra.empty()) text += std::string(",") + std::string(extra);
  return test::parse_json(text + "}");
}

TEST(NavFmaProbeReadiness, EightLinesFromOneDiagnosticsReading) {
  // With the listener stopped, WRITER_NOT_ACTIVE takes the place of the ready_state in the
  // diagnostics. The catalog size of 42 comes from the argument, the index size of 40 from the
  // document.
  EXPECT_EQ(core::compose_nav_fma_probe_readiness(probe_diagnostics(), false, std::nullopt, 42),
            "Probe: ENABLED / NOT RECORDING\n"
            "Profile: default / UNSUPPORTED_PROFILE; research eligibility: eligible\n"
            "Readiness: WRITER_NOT_ACTIVE; listener_running=false\n"
            "Probe session: not started; version=flyvane_v2.nav_fma_probe.v3\n"
            "Candidate catalog: 42; active subscription index: 40/42 (probe-only=12, already present=28, missing=2)\n"
            "Retention scope: None; flight=unbound; scope bytes=0 file_dropped=0 marker_dropped=0\n"
            "Markers: 0; output directory: /cfg/probe\n"
            "Current JSONL: not created");
}

TEST(NavFmaProbeReadiness, ProfileLabelHealthAndCurrentFileFollowTheirRules) {
  struct Case {
    const char* extra;
    bool running;
    std::optional<std::string_view> profile;
    // Zero-based index into the eight lines.
    std::size_t line;
    const char* expected;
  };
  // The profile is matched without regard to case but is not trimmed, so " Zibo" is unsupported
  // and printed as given. A writer error hides the drop counts. A zero marker count is left out,
  // while queue and file counts stay once something was dropped: 3, 1, 0 prints all three and 0,
  // 4, 1 prints two. The current file is the last entry of paths unless current_path names
  // another.
  const Case cases[] = {
      {"", true, "Zibo", 1, "Profile: zibo / EXACT_ZIBO; research eligibility: eligible"},
      {"", true, " Zibo", 1, "Profile:  Zibo / UNSUPPORTED_PROFILE; research eligibility: eligible"},
      {R"("research_profile_status":"UNSUPPORTED_PROFILE")", true, "levelup", 1,
       "Profile: levelup / LEVELUP_RESEARCH_COMPATIBLE; research eligibility: unsupported"},
      {R"("configured_profile":"zibo")", true, std::nullopt, 1, "Profile: zibo / EXACT_ZIBO; research eligibility: eligible"},
      {"", true, std::nullopt, 2, "Readiness: READY_FOR_NATURAL_MAPPING; listener_running=true"},
      {R"("writer_error":"disk full","scope_marker_dropped":3)", true, std::nullopt, 0,
       "Probe: ENABLED / ERROR (disk full)"},
      {R"("writer_error":"","scope_marker_dropped":3,"scope_queue_dropped":1,"scope_file_dropped":0)", true,
       std::nullopt, 0, "Probe: ENABLED / RECORDING; marker_dropped=3 scope_queue_dropped=1 scope_file_dropped=0"},
      {R"("writer_error":"","scope_marker_dropped":0,"scope_queue_dropped":4,"scope_file_dropped":1)", true,
       std::nullopt, 0, "Probe: ENABLED / RECORDING; scope_queue_dropped=4 scope_file_dropped=1"},
      {R"("writer_error":"","scope_marker_dropped":0,"scope_queue_dropped":0,"scope_file_dropped":0,"writer_active":true,"written":17)",
       true, std::nullopt, 0, "Probe: ENABLED / RECORDING; dropped=0 file_dropped=0; written=17"},
      {R"("probe_session_id":"p-1")", true, std::nullopt, 3,
       "Probe session: p-1; version=flyvane_v2.nav_fma_probe.v3"},
      {R"("retention_scope_id":"scope-2","operational_flight_id":"F9","scope_bytes_written":512)", true, std::nullopt,
       5, "Retention scope: scope-2; flight=F9; scope bytes=512 file_dropped=0 marker_dropped=0"},
      {R"("paths":["/a.jsonl","/b.jsonl"])", true, std::nullopt, 7, "Current JSONL: /b.jsonl"},
      {R"("paths":["/a.jsonl"],"current_path":"/c.jsonl")", true, std::nullopt, 7, "Current JSONL: /c.jsonl"},
  };
  for (const Case& c : cases) {
    const std::string text =
        core::compose_nav_fma_probe_readiness(probe_diagnostics(c.extra), c.running, c.profile, 42);
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
      const std::size_t end = text.find('\n', start);
      // On the last line `end` is npos, and substr cuts the oversized length to what remains. The
      // push has to come before the break or that line would be lost.
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    ASSERT_EQ(lines.size(), 8U);
    EXPECT_EQ(lines[c.line], c.expected) << c.extra;
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
