// Both developer command lines as the built programs, run as children on a written capture.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_catalog.hpp"
#include "support/child_process.hpp"
#include "tools/capture_fixture.hpp"

namespace flyvane_v2::tools {
namespace {

using namespace capture_test;

using ChildRun = test::ChildResult;

// The scratch directory is kept apart from the capture directory, because the health test counts
// the entries of the latter to prove that nothing was added.
ChildRun run(const test::TempDir& scratch, const std::string& binary, const std::vector<std::string>& args) {
  return test::run_child(binary, args, scratch.path());
}

// A capture of the real catalogue's first candidate: two markers of two types.
void write_capture(const std::filesystem::path& dir) {
  // The row comes from the real catalogue, so the ids in the capture stay valid when the catalogue
  // changes, provided it is not empty.
  const auto& row = core::nav_fma_probe::CANDIDATES().front();
  auto candidate_value = [&](const char* type, std::int64_t ns, double raw) {
    Json e = event(type, ns);
    e["candidate_id"] = row.candidate_id;
    e["dataref"] = row.dataref;
    e["raw_value"] = raw;
    return e;
  };
  // Six events in time order. The change falls shortly after the first marker and well before the
  // second, and 3500 * S / 1000 expresses three and a half S in whole numbers. The accented note
  // puts non-ASCII bytes into the input, which gives the ASCII check on the report something to
  // catch.
  std::vector<Json> events = {event("SESSION_START", 1 * S, {{"note", "caf\xc3\xa9"}}),
                              candidate_value("INITIAL", 2 * S, 0),
                              event("MARKER", 3 * S, {{"marker_type", "LOC_ARMED"}}),
                              candidate_value("CHANGE", 3500 * S / 1000, 2.5),
                              event("MARKER", 20 * S, {{"marker_type", "GS_ARMED"}})};
  events.push_back(event("SESSION_END", 30 * S, {{"scope_queue_dropped", 0}}));
  write_part(dir, "nav_fma_probe_s1_scope_part01.jsonl", lines(events));
}

// Keeps the order in which the object yields its keys, so the comparison with a vector checks the
// order of the report's sections too.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, v] : object.items()) out.push_back(key);
  return out;
}

// Exit codes carry the meaning here: 0 for a report, even one that lists issues, 2 for wrong
// usage, and another non-zero code when the report cannot be written.
TEST(ToolPrograms, ProbeAnalysisReportsAndRefusesWrongUsage) {
  test::TempDir scratch;
  test::TempDir capture;
  write_capture(capture.path());
  const ChildRun all = run(scratch, FLYVANE_PROBE_ANALYSIS_BINARY, {capture.path().string()});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(text::ends_with(all.out, "}\n"));
  EXPECT_EQ(all.out.find("\xc3"), std::string::npos);  // ASCII only
  const Json report = *pyjson::parse(all.out);
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"schema", "authority", "events", "issues", "marker_windows",
                                                       "candidate_correlation", "fractional_profile"}));
  EXPECT_EQ(report["schema"], "flyvane_v2.nav_fma_probe_analysis.v1");
  EXPECT_EQ(report["events"], 6);
  EXPECT_EQ(report["marker_windows"].size(), 2u);
  EXPECT_EQ(report["candidate_correlation"].size(), 2u);
  EXPECT_NE(all.out.find("\n  \"schema\": \"flyvane_v2"), std::string::npos);  // two-space indent

  // The marker option narrows only the windows; -1 is a zero window shown as given.
  const ChildRun one = run(scratch, FLYVANE_PROBE_ANALYSIS_BINARY,
                      {"--marker", "LOC_ARMED", "--window", "-1", (capture / "nav_fma_probe_s1_scope_part01.jsonl").string()});
  ASSERT_EQ(one.status, 0) << one.err;
  const Json narrowed = *pyjson::parse(one.out);
  ASSERT_EQ(narrowed["marker_windows"].size(), 1u);
  EXPECT_EQ(narrowed["marker_windows"][0]["window_sec"], -1.0);
  // Correlation must match the first report exactly, although both the marker filter and the
  // window differ.
  EXPECT_EQ(narrowed["candidate_correlation"], report["candidate_correlation"]);

  // A NaN window cannot be written: an error and no report.
  const ChildRun not_a_number = run(scratch, FLYVANE_PROBE_ANALYSIS_BINARY, {capture.path().string(), "--window", "nan"});
  EXPECT_NE(not_a_number.status, 0);
  // An empty stdout means that no partial report was printed before the error arose.
  EXPECT_EQ(not_a_number.out, "");
  EXPECT_NE(not_a_number.err.find("ValueError"), std::string::npos) << not_a_number.err;

  // A missing path is one load issue.
  const ChildRun missing = run(scratch, FLYVANE_PROBE_ANALYSIS_BINARY, {(capture / "gone.jsonl").string()});
  ASSERT_EQ(missing.status, 0) << missing.err;
  // The issue carries the bare file name and not the full path, so the expected text does not
  // depend on the temporary directory.
  EXPECT_EQ(pyjson::parse(missing.out)->at("issues"), Json::array({"gone.jsonl: FileNotFoundError"}));

  // No path, a window that is not a number, an unknown option, and a second path.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"x", "--window", "soon"}, {"x", "--bogus"}, {"x", "y"}}) {
    const ChildRun wrong = run(scratch, FLYVANE_PROBE_ANALYSIS_BINARY, args);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
    // rfind with position 0 can match at the very start only, so the usage text must be the first
    // thing on stderr.
    EXPECT_EQ(wrong.err.rfind("usage: flyvane_nav_fma_probe_analysis [-h]", 0), 0u) << wrong.err;
  }
  const ChildRun help = run(scratch, FLYVANE_PROBE_ANALYSIS_BINARY, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Describe local NAV/FMA probe evidence without assigning mode authority"), std::string::npos);
}

TEST(ToolPrograms, CaptureHealthPrintsTheDocumentAndWritesNoSidecar) {
  test::TempDir scratch;
  test::TempDir capture;
  write_capture(capture.path());
  const ChildRun health = run(scratch, FLYVANE_CAPTURE_HEALTH_BINARY, {capture.path().string()});
  ASSERT_EQ(health.status, 0) << health.err;
  const Json document = *pyjson::parse(health.out);
  EXPECT_EQ(document["schema"], "flyvane_v2.nav_fma_capture_health.v1");
  EXPECT_EQ(document["files"].size(), 1u);
  EXPECT_TRUE(document["contexts"][0]["capture_complete"].get<bool>());
  // The capture holds values for a single candidate, yet the whole catalogue is listed, so
  // candidates without data are reported as well.
  EXPECT_EQ(document["contexts"][0]["candidates"].size(), core::nav_fma_probe::CANDIDATES().size());
  // Counted before the second part is created below, while the capture still holds just the one
  // file that write_capture wrote.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(capture.path())) ++entries;
  EXPECT_EQ(entries, 1u);

  // A refused part ends the command with its error.
  std::filesystem::create_directory(capture / "nav_fma_probe_s1_scope_part02.jsonl");
  const ChildRun refused = run(scratch, FLYVANE_CAPTURE_HEALTH_BINARY, {capture.path().string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "ValueError: unsafe_or_oversized_part\n");

  // The option --window belongs to the other program and is refused here. The names "a" and "b"
  // need not exist, as the number of arguments alone makes the call wrong.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"a", "b"}, {"--window", "1"}}) {
    const ChildRun wrong = run(scratch, FLYVANE_CAPTURE_HEALTH_BINARY, args);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err.rfind("usage: flyvane_nav_fma_capture_health [-h] artifact\n", 0), 0u) << wrong.err;
  }
}

}  // namespace
}  // namespace flyvane_v2::tools
