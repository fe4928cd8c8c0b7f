/*
 * These tests follow recorded probe events from files on disk to one JSON report. artifact_parts
 * turns a path into an ordered list of files, load_events reads them into sorted events plus a
 * list of issues, and marker_window, candidate_correlation and fractional_profile derive their
 * figures from a plain vector of events. analysis_report joins the results. The later tests skip
 * the files and build events in memory. Several results are compared as compact JSON text, which
 * also fixes key order and whether a number prints as 5 or 5.0.
 */
#include "flyvane_v2/tools/nav_fma_probe_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "tools/capture_fixture.hpp"

namespace flyvane_v2::tools::nav_fma_probe_analysis {
namespace {

namespace fs = std::filesystem;
using namespace capture_test;

const Json kDrop(Json::value_t::discarded);

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.filename().string());
  return out;
}

TEST(ProbeArtifact, PartsOfAFolderOrOfOneScope) {
  test::TempDir dir;
  // Part 02 is written ahead of part 01, so the expected order has to come from sorting. The name
  // in capitals must land between a_part02 and b_part01, which a plain byte comparison would not
  // do, since it puts capitals first.
  for (const char* name : {"nav_fma_probe_s1_a_part02.jsonl", "nav_fma_probe_s1_a_part01.jsonl",
                           "NAV_FMA_PROBE_S1_A_PART10.JSONL", "nav_fma_probe_s1_b_part01.jsonl",
                           "nav_fma_probe_s1_a_health.json", "other.jsonl", "nav_fma_probe_x_part_part01.jsonl"}) {
    test::write_file(dir / name, "");
  }
  test::write_file(dir / "sub" / "nav_fma_probe_s1_a_part03.jsonl", "");
  EXPECT_EQ(names(artifact_parts(dir.path())),
            (std::vector<std::string>{"nav_fma_probe_s1_a_part01.jsonl", "nav_fma_probe_s1_a_part02.jsonl",
                                      "NAV_FMA_PROBE_S1_A_PART10.JSONL", "nav_fma_probe_s1_b_part01.jsonl",
                                      "nav_fma_probe_x_part_part01.jsonl"}));
  // One part stands for its scope, also when it is gone itself.
  EXPECT_EQ(names(artifact_parts(dir / "nav_fma_probe_s1_a_part07.jsonl")),
            (std::vector<std::string>{"nav_fma_probe_s1_a_part01.jsonl", "nav_fma_probe_s1_a_part02.jsonl",
                                      "NAV_FMA_PROBE_S1_A_PART10.JSONL"}));
  // "_part" twice: the prefix ends at the last one.
  EXPECT_EQ(names(artifact_parts(dir / "nav_fma_probe_x_part_part01.jsonl")),
            (std::vector<std::string>{"nav_fma_probe_x_part_part01.jsonl"}));
  // A path that does not look like a part comes back as given, whether it exists or not. A missing
  // file only turns into an issue later, in load_events.
  EXPECT_EQ(artifact_parts(dir / "other.jsonl"), (std::vector<fs::path>{dir / "other.jsonl"}));
  EXPECT_EQ(artifact_parts(dir / "missing.txt"), (std::vector<fs::path>{dir / "missing.txt"}));
  test::TempDir empty;
  EXPECT_TRUE(artifact_parts(empty.path()).empty());
}

TEST(ProbeArtifact, LoadingKeepsGoodLinesNamesBadOnesAndSortsStably) {
  test::TempDir dir;
  const fs::path a = dir / "a.jsonl";
  const fs::path b = dir / "b.jsonl";
  // Line ends of every kind; a BOM spoils only the first line.
  test::write_file(a, "\xef\xbb\xbf" + pyjson::dumps_compact(event("X", 1)) + "\r\n" +
                          pyjson::dumps_compact(event("X", 5, {{"tag", "a2"}})) + "\r" +
                          pyjson::dumps_compact(event("X", 3, {{"probe_session_id", "s0"}})) + "\n" + "\n" +
                          "{\"monotonic_ns\":1,\"event_type\":\"X\"}\n" + "[]\n" +
                          pyjson::dumps_compact(event("X", -1)) + "\n" + pyjson::dumps_compact(event("X", 0, {{"monotonic_ns", 2.0}})) +
                          "\n" + pyjson::dumps_compact(event("X", 5, {{"event_type", 1}})) + "\n" + "  " +
                          pyjson::dumps_compact(event("X", 4, {{"tag", "a10"}})));
  test::write_file(b, lines({event("X", 5, {{"tag", "b1"}}), event("X", 2)}));
  const LoadedEvents loaded = load_events({a, dir / "gone.jsonl", b, a});
  EXPECT_EQ(loaded.issues, (std::vector<std::string>{"a.jsonl:1: JSONDecodeError", "a.jsonl:4: JSONDecodeError",
                                                     "a.jsonl:5: ValueError", "a.jsonl:6: ValueError",
                                                     "a.jsonl:7: ValueError", "a.jsonl:8: ValueError",
                                                     "a.jsonl:9: ValueError", "gone.jsonl: FileNotFoundError",
                                                     "a.jsonl:1: JSONDecodeError", "a.jsonl:4: JSONDecodeError",
                                                     "a.jsonl:5: ValueError", "a.jsonl:6: ValueError",
                                                     "a.jsonl:7: ValueError", "a.jsonl:8: ValueError",
                                                     "a.jsonl:9: ValueError"}));
  std::vector<std::string> order;
  for (const Json& e : loaded.events) {
    order.push_back(e["probe_session_id"].get<std::string>() + "@" + std::to_string(e["monotonic_ns"].get<int>()) +
                    e.value("tag", ""));
  }
  // By session, then time; equal keys in reading order (the same part read twice included).
  EXPECT_EQ(order, (std::vector<std::string>{"s0@3", "s0@3", "s1@2", "s1@4a10", "s1@4a10", "s1@5a2", "s1@5b1",
                                             "s1@5a2"}));

  // A byte that cannot occur in UTF-8 is worse than a bad line: the whole call throws, although
  // the first line of this file is good.
  test::write_file(dir / "bad.jsonl", lines({event("X", 1)}) + "\xff\n");
  EXPECT_THROW(static_cast<void>(load_events({dir / "bad.jsonl"})), std::invalid_argument);
}

// --- marker windows

const Json kMarker = event("MARKER", 100 * S, {{"marker_type", "LOC_ARMED"}, {"source_generation", 1}});

// Stamps the generation fields on copies of the events. The default matches kMarker; an event
// without the field belongs to another generation and stays out of the marker's window.
Json at(std::vector<Json> events, std::initializer_list<std::pair<const char*, Json>> generation = {{"source_generation", 1}}) {
  for (Json& e : events) {
    for (const auto& [key, v] : generation) e[key] = v;
  }
  return Json(events);
}

std::vector<Json> as_list(const Json& array) { return std::vector<Json>(array.begin(), array.end()); }

// With the marker at 100 s and a width of 5 s, the window runs from 95 s to 105 s, both ends
// included. Events sit exactly on these ends or one nanosecond beyond them, so a bound that turns
// exclusive changes a result.
TEST(MarkerWindow, BoundsOfTheWindowAroundTheMarker) {
  const std::int64_t m = 100 * S;
  std::vector<Json> events = as_list(at({
      value("INITIAL", m - 5 * S - 2, "cand_a", 1),                        // baseline candidate
      value("CHANGE", m - 5 * S - 1, "cand_a", 2, {{"previous_value", 1}}),  // last baseline
      value("CHANGE", m - 5 * S, "cand_a", 3, {{"previous_value", 2}}),    // first transition
      value("ANALOG_CONTEXT", m - S, "cand_a", 3.5),
      value("CHANGE", m + 5 * S, "cand_a", 4, {{"previous_value", 3}}),    // last transition
      value("CHANGE", m + 5 * S + 1, "cand_a", 9),                         // beyond
      event("SOURCE_HEARTBEAT", m - 1, {{"observed_candidate_ids", Json::array({"cand_c"})}}),
      event("SOURCE_HEARTBEAT", m, {{"observed_candidate_ids", Json::array({"cand_a"})}}),
      event("SOURCE_HEARTBEAT", m + 5 * S, {{"observed_candidate_ids", Json::array({"cand_b", 7})}}),
      event("SOURCE_HEARTBEAT", m + 5 * S + 1, {{"observed_candidate_ids", Json::array({"cand_d"})}}),
      value("INITIAL", m + S, "cand_e", 1),
  }));
  events.push_back(value("CHANGE", m, "cand_a", 99));                             // another generation
  // The generation matches here but the session does not. Both must agree, so neither 99 nor 98
  // may show up under cand_a.
  events.push_back(value("CHANGE", m, "cand_a", 98, {{"probe_session_id", "s2"}, {"source_generation", 1}}));
  Json with_id_less = value("INITIAL", m, "x", 5);
  with_id_less.erase("candidate_id");
  with_id_less["source_generation"] = 1;
  events.push_back(with_id_less);
  events.push_back(kMarker);

  const Json window = marker_window(events, kMarker, 5.0);
  EXPECT_EQ(window["marker_type"], "LOC_ARMED");
  EXPECT_EQ(window["marker_monotonic_ns"], m);
  EXPECT_EQ(window["window_sec"], 5.0);
  std::vector<std::string> ids;
  for (const auto& [id, v] : window["candidates"].items()) ids.push_back(id);
  // cand_b and 7 are known only from a heartbeat, and the number becomes a text key. The heartbeat
  // of cand_c lies a nanosecond before the marker and that of cand_d a nanosecond past the window,
  // so both are absent. The event without an id is filed under None.
  EXPECT_EQ(ids, (std::vector<std::string>{"7", "None", "cand_a", "cand_b", "cand_e"}));
  // The baseline is the last value before the window opens, so 2 and not 1, and its age of
  // 5.000000001 s is reported as 5.0. The changes at -5 s and +5 s are both transitions, while the
  // ANALOG_CONTEXT value at -1 s is not listed. The value after is 4, because 9 arrives one
  // nanosecond too late.
  EXPECT_EQ(pyjson::dumps_compact(window["candidates"]["cand_a"]),
            "{\"before_value\":2,\"before_age_sec\":5.0,\"transitions\":["
            "{\"event_type\":\"CHANGE\",\"previous_value\":2,\"raw_value\":3,\"offset_sec\":-5.0},"
            "{\"event_type\":\"CHANGE\",\"previous_value\":3,\"raw_value\":4,\"offset_sec\":5.0}],"
            "\"after_value\":4,\"observed_after_marker\":true}");
  EXPECT_EQ(pyjson::dumps_compact(window["candidates"]["cand_b"]),
            "{\"before_value\":null,\"before_age_sec\":null,\"transitions\":[],\"after_value\":null,"
            "\"observed_after_marker\":true}");
  // An INITIAL after the marker sets the value after it but is no transition.
  EXPECT_EQ(window["candidates"]["cand_e"]["after_value"], 1);
  EXPECT_TRUE(window["candidates"]["cand_e"]["transitions"].empty());
  // An INITIAL after the marker does not set this flag; for cand_a and cand_b a heartbeat did.
  EXPECT_FALSE(window["candidates"]["cand_e"]["observed_after_marker"].get<bool>());

  // Zero, negative and NaN windows: only what lies at the marker itself.
  for (double seconds : {0.0, -3.0, std::nan("")}) {
    // A negative or NaN width selects events as a width of zero does. The changes to 99 and 98 lie
    // right at the marker, so the empty transitions below also show that session and generation
    // still count.
    const Json narrow = marker_window(events, kMarker, seconds);
    const Json& a = narrow["candidates"]["cand_a"];
    // Without any width the baseline reaches up to the marker, so it is now the 3.5 from one
    // second earlier.
    EXPECT_EQ(a["before_value"], 3.5) << seconds;
    EXPECT_TRUE(a["transitions"].empty()) << seconds;
    EXPECT_TRUE(a["observed_after_marker"].get<bool>()) << seconds;
    // The width is reported as it was passed, so -3.0 and not 0. NaN is skipped because it does
    // not even equal itself.
    if (!std::isnan(seconds)) {
      EXPECT_EQ(narrow["window_sec"], seconds);
    }
  }
  EXPECT_THROW(static_cast<void>(marker_window(events, kMarker, std::numeric_limits<double>::infinity())),
               std::overflow_error);
  EXPECT_THROW(static_cast<void>(marker_window(events, events[0], 5.0)), std::invalid_argument);
}

// --- candidate correlation

// Markers of one type at 100 s, 200 s, ... and the changes of cand_a at the given offsets
// (seconds, per marker) to the given values.
std::vector<Json> correlated(const std::vector<std::vector<std::pair<double, double>>>& changes,
                             const char* marker_type = "GS_ARMED") {
  std::vector<Json> events;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const std::int64_t m = static_cast<std::int64_t>(i + 1) * 100 * S;
    // Sets cand_a to 0 well before each marker, which gives the marker a baseline and undoes the
    // value left by the previous one.
    events.push_back(value("INITIAL", m - 50 * S, "cand_a", 0));
    for (const auto& [offset, to] : changes[i]) {
      // The product can fall just short of a whole nanosecond, and a cast without rounding would
      // then lose one.
      events.push_back(value("CHANGE", m + static_cast<std::int64_t>(std::llround(offset * 1e9)), "cand_a", to));
    }
    events.push_back(event("MARKER", m, {{"marker_type", marker_type == nullptr ? Json(nullptr) : Json(marker_type)}}));
    events.push_back(event("SOURCE_HEARTBEAT", m + 1, {{"observed_candidate_ids", Json::array({"cand_a"})}}));
  }
  // Changes were added ahead of their marker whatever their offset, so the list has to be put in
  // time order. The sort is stable, which keeps a change at offset 0 ahead of its marker.
  std::stable_sort(events.begin(), events.end(), [](const Json& x, const Json& y) {
    return x["monotonic_ns"].get<std::int64_t>() < y["monotonic_ns"].get<std::int64_t>();
  });
  return events;
}

TEST(CandidateCorrelation, RowsCountsAndClasses) {
  EXPECT_TRUE(candidate_correlation({}).empty());
  EXPECT_TRUE(candidate_correlation({event("MARKER", 1)}).empty());
  EXPECT_TRUE(candidate_correlation({value("INITIAL", 1, "cand_a", 1)}).empty());

  // The second and third marker have a change within 0.5 s, all four within 2 s. Each marker gives
  // one offset to the median, here -1, 0, 0.5 and 2, so the median is (0 + 0.5) / 2 = 0.25. The
  // class is still mixed, so nearness alone does not make it consistent.
  const Json rows = candidate_correlation(correlated({{{-1.0, 1.0}, {1.0, 2.0}}, {{0.0, 2.0}}, {{0.5, 1.0}}, {{2.0, 1.0}}}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(pyjson::dumps_compact(rows[0]),
            "{\"candidate_id\":\"cand_a\",\"marker_type\":\"GS_ARMED\",\"markers\":4,\"transition_before_count\":1,"
            "\"baseline_available_count\":4,\"transition_near_count\":{\"tight_0_5s\":2,\"normal_2s\":4,\"broad_5s\":4},"
            "\"stable_after_count\":4,\"different_after_endpoint_count\":2,\"missing_observations\":0,"
            "\"median_transition_offset_sec\":0.25,\"transition_offset_range_sec\":[-1.0,2.0],"
            "\"descriptive_class\":\"MIXED_OBSERVATION\"}");

  struct Row {
    const char* name;
    std::vector<std::vector<std::pair<double, double>>> changes;
    const char* descriptive_class;
  };
  // One marker is too few even with a change right at it, and two markers without changes are no
  // better. An offset of exactly -2 s still counts as within 2 s.
  const std::vector<Row> rows_of_class = {
      {"one marker", {{{0.0, 1.0}}}, "INSUFFICIENT_EVENTS"},
      {"no change near any", {{}, {}}, "INSUFFICIENT_EVENTS"},
      {"all before, within 2 s", {{{-2.0, 1.0}}, {{-0.1, 3.0}}}, "CONSISTENT_OBSERVATION"},
      {"same endpoint", {{{0.3, 1.0}}, {{1.9, 1.0}}}, "CONSISTENT_OBSERVATION"},
      {"one beyond 2 s", {{{0.3, 1.0}}, {{2.5, 1.0}}}, "MIXED_OBSERVATION"},
  };
  for (const Row& row : rows_of_class) {
    EXPECT_EQ(candidate_correlation(correlated(row.changes))[0]["descriptive_class"], row.descriptive_class) << row.name;
  }
  // Offsets 0.1, 0.2, 0.4, 1.0: median 0.3.
  const Json median = candidate_correlation(correlated({{{0.1, 1.0}}, {{0.2, 1.0}}, {{0.4, 1.0}}, {{1.0, 1.0}}}));
  // The middle offsets are 0.2 and 0.4. Added as doubles they come out slightly above 0.6, so this
  // exact comparison needs a result that is rounded or worked out in whole nanoseconds.
  EXPECT_EQ(median[0]["median_transition_offset_sec"], 0.3);
  EXPECT_EQ(median[0]["transition_offset_range_sec"], Json::array({0.1, 1.0}));
  // Two later changes: the second is the endpoint and the marker is not stable.
  const Json later = candidate_correlation(correlated({{{0.5, 1.0}, {1.0, 2.0}}, {{0.5, 2.0}}}));
  EXPECT_EQ(later[0]["stable_after_count"], 1);
  // Both markers end at 2, so no endpoint differs. Had the first change been taken, the endpoints
  // would be 1 and 2.
  EXPECT_EQ(later[0]["different_after_endpoint_count"], 0);

  // A marker without a type is grouped under "None"; a candidate the marker's session never
  // names is missing there; groups run by type, then candidates by id.
  std::vector<Json> events = correlated({{{0.5, 1.0}}, {{0.5, 1.0}}}, nullptr);
  // cand_b occurs only in a session that has no marker, yet it still gets a row for each marker
  // type, which makes four rows.
  events.push_back(value("INITIAL", 1, "cand_b", 1, {{"probe_session_id", "s2"}}));
  events.push_back(event("MARKER", 900 * S, {{"marker_type", "APP_SELECTED"}}));
  const Json grouped = candidate_correlation(events);
  ASSERT_EQ(grouped.size(), 4u);
  EXPECT_EQ(grouped[0]["marker_type"], "APP_SELECTED");
  EXPECT_EQ(grouped[2]["marker_type"], "None");
  EXPECT_EQ(grouped[3]["candidate_id"], "cand_b");
  // Both untyped markers belong to a session without cand_b, so each counts as one missing
  // observation.
  EXPECT_EQ(grouped[3]["missing_observations"], 2);
  EXPECT_TRUE(grouped[3]["median_transition_offset_sec"].is_null());
  EXPECT_EQ(grouped[3]["descriptive_class"], "INSUFFICIENT_EVENTS");
}

// --- fractional profile

std::vector<Json> stream(const std::vector<std::pair<std::int64_t, Json>>& values, const std::string& candidate = "cand_a") {
  std::vector<Json> events;
  // The raw value stays JSON, so a stream can also hold booleans, texts and null. No generation is
  // set, which shows up as nulls in the records.
  for (const auto& [ns, raw] : values) events.push_back(value("CHANGE", ns, candidate, raw));
  return events;
}

TEST(FractionalProfile, WholeAndFractionalValuesAndRamps) {
  EXPECT_TRUE(fractional_profile({}).empty());
  EXPECT_TRUE(fractional_profile({event("MARKER", 1), event("SOURCE_HEARTBEAT", 2)}).empty());

  const std::int64_t ms = 1000000;
  const Json ramp = fractional_profile(stream({{0, 0}, {100 * ms, 0.25}, {200 * ms, 0.5}, {300 * ms, 0.75}, {400 * ms, 1}}));
  ASSERT_EQ(ramp.size(), 1u);
  // The ramp covers the three fractions and the whole number that ends it. Its time runs from the
  // first fraction at 100 ms to the 1 at 400 ms, which makes 0.3 s; the 0 at the start is not part
  // of it.
  EXPECT_EQ(pyjson::dumps_compact(ramp[0]),
            "{\"probe_session_id\":\"s1\",\"candidate_id\":\"cand_a\",\"generation\":[null,null,null],\"min\":0.0,"
            "\"max\":1.0,\"unique_count\":5,\"bounded_unique_examples\":[0.0,0.25,0.5,0.75,1.0],"
            "\"integer_event_count\":2,\"fractional_event_count\":3,"
            "\"ramps\":[{\"intermediate_count\":3,\"duration_sec\":0.3,\"endpoint\":1.0}],"
            "\"interpretation\":\"RAW_DIAGNOSTIC_ONLY\"}");

  // A gap of exactly 2 s keeps a run; one nanosecond more cuts it. A whole number 10 s later
  // still ends the run it follows.
  const Json gaps = fractional_profile(stream({{0, 0.5}, {2 * S, 0.5}, {4 * S + 1, 0.5}, {14 * S + 1, 3}, {15 * S, 0.5}}));
  // The first run holds the values at 0 and 2 s and has no endpoint, since the next gap cuts it.
  // The second runs from 4 s + 1 ns to the 3 at 14 s + 1 ns, hence 10.0. The last is a single
  // value with nothing after it, so it lasts 0.0 s.
  EXPECT_EQ(pyjson::dumps_compact(gaps[0]["ramps"]),
            "[{\"intermediate_count\":2,\"duration_sec\":2.0,\"endpoint\":null},"
            "{\"intermediate_count\":1,\"duration_sec\":10.0,\"endpoint\":3.0},"
            "{\"intermediate_count\":1,\"duration_sec\":0.0,\"endpoint\":null}]");

  // Booleans count as 1 and 0, texts not at all; non-finite values stay out of the figures
  // but break whole-number runs; a stream of nothing finite gives no record.
  const Json mixed = fractional_profile(
      stream({{1, true}, {2, "7"}, {3, std::numeric_limits<double>::infinity()}, {4, false}, {5, nullptr}}));
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0]["integer_event_count"], 2);
  EXPECT_EQ(mixed[0]["fractional_event_count"], 0);
  EXPECT_EQ(mixed[0]["bounded_unique_examples"], Json::array({0.0, 1.0}));
  EXPECT_EQ(mixed[0]["ramps"].size(), 1u);
  EXPECT_TRUE(fractional_profile(stream({{1, std::nan("")}})).empty());

  // Bounds: 40 ramps report 32, 20 distinct values the 16 smallest.
  std::vector<std::pair<std::int64_t, Json>> values;
  // Each turn adds a fraction and, one second later, the whole number that ends its run. That
  // makes 40 runs and 80 distinct values.
  for (int i = 0; i < 40; ++i) {
    values.emplace_back(2 * i * S, 0.5 + i);
    values.emplace_back((2 * i + 1) * S, i);
  }
  const Json bounded = fractional_profile(stream(values));
  EXPECT_EQ(bounded[0]["ramps"].size(), 32u);
  EXPECT_EQ(bounded[0]["unique_count"], 80);
  EXPECT_EQ(bounded[0]["bounded_unique_examples"].size(), 16u);
  // The smallest values rise from 0 in steps of 0.5, so the sixteenth is 15 * 0.5 = 7.5.
  EXPECT_EQ(bounded[0]["bounded_unique_examples"][15], 7.5);

  // Groups by the key's text form: generation 10 sorts before 9; sessions come first.
  std::vector<Json> events;
  for (int g : {9, 10}) {
    for (Json& e : stream({{1, 1}})) {
      e["source_generation"] = g;
      events.push_back(e);
    }
  }
  for (Json& e : stream({{1, 1}}, "cand_0")) {
    e["probe_session_id"] = "s0";
    events.push_back(e);
  }
  Json id_less = value("CHANGE", 1, "x", 2);
  id_less.erase("candidate_id");
  events.push_back(id_less);
  const Json groups = fractional_profile(events);
  std::vector<std::string> order;
  for (const Json& g : groups) order.push_back(g["probe_session_id"].get<std::string>() + "/" + g["candidate_id"].get<std::string>() + "/" + g["generation"][0].dump());
  // None comes before cand_a because capitals sort ahead of small letters, and 10 before 9 because
  // the character 1 is below 9.
  EXPECT_EQ(order, (std::vector<std::string>{"s0/cand_0/null", "s1/None/null", "s1/cand_a/10", "s1/cand_a/9"}));
}

TEST(ProbeAnalysisReport, MarkerOptionNarrowsOnlyTheWindows) {
  LoadedEvents loaded;
  loaded.events = correlated({{{0.5, 1.0}}, {{0.5, 1.0}}});
  loaded.events.push_back(event("MARKER", 900 * S, {{"marker_type", "APP_SELECTED"}}));
  loaded.issues = {"p.jsonl:3: ValueError"};
  // An empty marker option means no filter, so each of the three markers gets a window.
  const Json all = analysis_report(loaded, "", 5.0);
  std::vector<std::string> keys;
  for (const auto& [key, v] : all.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "authority", "events", "issues", "marker_windows",
                                            "candidate_correlation", "fractional_profile"}));
  EXPECT_EQ(all["events"], static_cast<std::int64_t>(loaded.events.size()));
  EXPECT_EQ(all["issues"], Json::array({"p.jsonl:3: ValueError"}));
  EXPECT_EQ(all["marker_windows"].size(), 3u);
  const Json one = analysis_report(loaded, "APP_SELECTED", -1.0);
  ASSERT_EQ(one["marker_windows"].size(), 1u);
  EXPECT_EQ(one["marker_windows"][0]["window_sec"], -1.0);
  // Both the marker option and the width differ between the two reports, and neither may reach the
  // correlation.
  EXPECT_EQ(one["candidate_correlation"], all["candidate_correlation"]);
  // A type that no marker has gives an empty list and no error.
  EXPECT_TRUE(analysis_report(loaded, "NO_SUCH", 5.0)["marker_windows"].empty());
}

}  // namespace
}  // namespace flyvane_v2::tools::nav_fma_probe_analysis
