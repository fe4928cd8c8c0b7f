// The Sensor Health / Aircraft Detection panel text: golden texts compared byte for byte
// (the absent view, the full view of every block, a view of edge cases for each coverage
// block), and the rules a golden file would hide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/sensors/sensor_health_view.hpp"
#include "support/files.hpp"
#include "support/golden_text.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::parse_json;

// Loads one file of the sensor_health fixture folder as parsed JSON. The name is copied into a
// std::string because the path is built by string concatenation.
Json panel_fixture(std::string_view name) {
  return parse_json(test::read_file(std::string(FLYVANE_FIXTURES_DIR) + "/sensor_health/" + std::string(name)));
}

// Copies each line into a string of its own, so the result stays valid after the text it was cut
// from is gone.
std::vector<std::string> panel_lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::string_view line : text::split_lines(text)) out.emplace_back(line);
  return out;
}

// The lines of the block that starts at the title line, up to its next blank line.
std::vector<std::string> panel_block(const std::string& text, std::string_view title) {
  // The title line itself is kept as element 0, so index 1 is the first line below it. A title
  // that is nowhere in the text gives an empty vector, which the Zibo check further down relies
  // on.
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& line : panel_lines(text)) {
    // The whole line must equal the title, so a longer line that merely contains it does not open
    // the block. Blank lines before the title are passed over because the break needs inside to be
    // set.
    if (line == title) inside = true;
    if (inside && line.empty()) break;
    if (inside) out.push_back(line);
  }
  return out;
}

// What the panel shows when nothing usable is known. It ends right after the last heading, without
// a newline, so an optional block or an Attention list added to such a view would fail the
// comparison.
constexpr const char* kPanelEmptyHeader =
    "Sensor Health / Aircraft Detection\n"
    "Connection: No live telemetry yet.\n"
    "Aircraft: sim=unknown version=- title=- family=unknown icao=-\n"
    "Configured profile: default\n"
    "Detected profile: unknown | Effective adapter: default\n"
    "Detection: confidence=unknown reason=unknown session=unlocked\n"
    "\n"
    "Sensors:\n"
    "\n"
    "SOP / data dependencies:";

TEST(SensorHealthText, AbsentEmptyAndWronglyTypedViewsRenderTheFallbackHeader) {
  // The golden file and the constant are checked against the same input, so a change to the
  // fallback wording has to be made in both.
  test::expect_golden_text("sensor_health_text_absent.txt", format_sensor_health_view_text(Json()));
  EXPECT_EQ(format_sensor_health_view_text(Json()), kPanelEmptyHeader);
  EXPECT_EQ(format_sensor_health_view_text(Json::object()), kPanelEmptyHeader);
  EXPECT_EQ(format_sensor_health_view_text(Json::array({1})), kPanelEmptyHeader);
  EXPECT_EQ(format_sensor_health_view_text(Json("view")), kPanelEmptyHeader);
  // Here the keys are present but hold the wrong kind: lists, text or numbers in place of
  // mappings, and mappings or text in place of row lists. Each must be treated like a missing key,
  // not shown in part or rejected with an error.
  const Json wrong = parse_json(R"({"connection": [], "identity": "x", "msfs_connector_ownership": 1,
      "telemetry_lifecycle_integrity": [1], "sensor_rows": {}, "sop_dependency_rows": "x",
      "active_profile_coverage": "x", "fenix_sensor_coverage": [1], "toliss_sensor_coverage": "t", "warnings": {}})");
  EXPECT_EQ(format_sensor_health_view_text(wrong), kPanelEmptyHeader);
}

TEST(SensorHealthText, FullViewShowsEveryBlock) {
  SensorHealthViewInputs inputs;
  const Json fixture = panel_fixture("view_inputs.json");
  // configured_profile is not set in this test, so the full panel is rendered with the default
  // that SensorHealthViewInputs gives it.
  inputs.aircraft_identity = fixture["aircraft_identity"];
  inputs.sensor_capabilities = panel_fixture("capability_matrix.json");
  inputs.last_sample = fixture["last_sample"];
// Expands to one assignment per listed coverage, for example inputs.fenix_sensor_coverage =
// fixture["fenix_sensor_coverage"]. Because #name supplies the key, the member and the fixture
// entry must be spelled alike; the other three parameters are not used here.
#define FLYVANE_PANEL_TEST_COVERAGE(name, schema, profile, title) inputs.name = fixture[#name];
  FLYVANE_SENSOR_HEALTH_COVERAGES(FLYVANE_PANEL_TEST_COVERAGE)
#undef FLYVANE_PANEL_TEST_COVERAGE
  inputs.msfs_connector_ownership = fixture["msfs_connector_ownership"];
  inputs.telemetry_lifecycle_integrity = fixture["telemetry_lifecycle_integrity"];
  const std::string text = format_sensor_health_view_text(build_sensor_health_view(inputs));
  test::expect_golden_text("sensor_health_text_full.txt", text);

  // Spelling this block out shows the expected wording beside the test, where a regenerated golden
  // file could change it unnoticed. The vector comparison also fixes the order and number of
  // lines.
  EXPECT_EQ(panel_block(text, "MSFS connector ownership"),
            (std::vector<std::string>{
                "MSFS connector ownership",
                "Ownership: state=conflicted stream=active reason=first_live_sender",
                "Authoritative connector: instance=conn-7f3a pid=4242 version=1.8.2 owner=managed",
                "Packets: accepted=18234 ignored_duplicates=31 duplicates=3",
                "Failover: count=1 last_accepted_age_sec=0.532",
                "Connector conflict \u2014 Start blocked",
                "Matched by: title, icao, atc_model, package_path",
                "Missing evidence: livery_path",
                "Identity warnings: Connector identity is duplicated., Profile override differs from detection.",
            }));
  EXPECT_NE(text.back(), '\n');
}

TEST(SensorHealthText, EdgeCasesOfEveryCoverageBlock) {
  // The fixture is already a view and goes straight to the formatter, so build_sensor_health_view
  // has no chance to normalise its odd values first.
  const std::string text = format_sensor_health_view_text(panel_fixture("text_edge_view.json"));
  test::expect_golden_text("sensor_health_text_edges.txt", text);
  EXPECT_NE(text.back(), '\n');

  // Group cuts count the text entry that stands first: 8, 12 (of which 11 mappings), 9.
  const auto group_lines = [&text](std::string_view title) {
    // Group headings start with "- " in the first column, while the sensors under them are
    // indented by two spaces and so are not counted.
    std::size_t count = 0;
    for (const std::string& line : panel_block(text, title)) count += text::starts_with(line, "- ") ? 1 : 0;
    return count;
  };
  // The text entry uses up a place but prints no heading: a cut at 8 leaves 7 lines, one at 9
  // leaves 8 and one at 12 leaves 11.
  EXPECT_EQ(group_lines("Fenix Sensor Coverage"), 7u);
  EXPECT_EQ(group_lines("PMDG 777 Sensor Coverage"), 8u);
  EXPECT_EQ(group_lines("FSLabs A321 Sensor Coverage"), 11u);
  EXPECT_EQ(group_lines("ToLiss Sensor Coverage"), 11u);
  EXPECT_EQ(group_lines("Active Aircraft Sensor Coverage"), 11u);
  EXPECT_EQ(panel_block(text, "Zibo 737 Sensor Coverage"), std::vector<std::string>{});  // never a block of its own

  const std::vector<std::string> fslabs = panel_block(text, "FSLabs A321 Sensor Coverage");
  // An assertion that ends the test, because the checks below read up to index 7.
  ASSERT_GE(fslabs.size(), 8u);
  EXPECT_EQ(fslabs[1], "Aircraft: FSLabs A321 | Variant: unknown_fslabs_a321 | Adapter: fslabs_a321 | Profile: "
                       "Unlocked | Connector: unknown");
  EXPECT_EQ(fslabs[2], "Coverage summary: Critical supported: 5/6 | SOP supported: None/8 | Analysis supported: 2/4 | "
                       "Unavailable: 1 | Stale: 0 | Conflicted: 0");
  EXPECT_EQ(fslabs[3], "- lights: 1/3 supported");
  // An age of 0 is a real reading and prints as 0 ms; the dash is kept for an age that is not
  // there. The values 0 and False in the lines below are likewise shown, not dropped as blank.
  EXPECT_EQ(fslabs[4], "  beacon: True | supported | source=L:BEACON | confidence=high | age=0 ms | reason=-");
  EXPECT_EQ(fslabs[5], "  landing_lights: 0 | partially_supported | source=- | confidence=medium | age=- | "
                       "reason=one switch");
  // Here None stands for a value that is absent, unlike the lower-case confidence word none in the
  // strobe line that follows.
  EXPECT_EQ(fslabs[6], "  None: unavailable | None | source=- | confidence=None | age=- | reason=-");
  EXPECT_EQ(fslabs[7], "  strobe: False | unavailable | source=- | confidence=none | age=1250 ms | reason=-");
  // The heads differ by block: FSLabs starts with the aircraft, PMDG 777 with the variant, and
  // Fenix goes directly to its coverage summary.
  EXPECT_EQ(panel_block(text, "PMDG 777 Sensor Coverage")[1], "Variant: unknown | Adapter: PMDG 777 | Profile: Locked");
  EXPECT_EQ(panel_block(text, "Fenix Sensor Coverage")[1],
            "Coverage summary: Critical supported: 0/0 | SOP supported: 0/0 | Analysis supported: 0/0 | "
            "Unavailable: 0 | Stale: 0 | Conflicted: 0");

  // Kept in a named variable because both iterators of the tail must come from the same vector.
  const std::vector<std::string> lines = panel_lines(text);
  // Ten lines are one blank, the heading and eight warnings. Leading and trailing blanks of a
  // warning survive, so the formatter must not trim them.
  const std::vector<std::string> tail(lines.end() - 10, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"", "Attention:", "-   two leading blanks", "- trailing blank ", "- w3",
                                            "- w4", "- w5", "- w6", "- w7", "- w8"}));
}

}  // namespace
}  // namespace flyvane_v2::core
