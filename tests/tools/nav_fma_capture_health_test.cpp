/*
 * Checks how probe capture parts on disk become one health document, and how that document becomes
 * a sidecar file beside them. The tests write JSONL parts into a temporary folder, analyse them
 * against a catalogue of candidates and compare the resulting JSON. Two kinds of failure are kept
 * apart: a breach of a file or line limit ends the whole call with an exception, while a bad line
 * becomes an entry in `issues` and the analysis goes on. The sidecar tests start from the folder
 * instead of a list of paths, so they also cover how parts are matched to a scope by name. The
 * last test reaches the same report through the running probe and its background writer.
 */
#include "flyvane_v2/tools/nav_fma_capture_health.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe.hpp"
#include "flyvane_v2/tools/nav_fma_probe_analysis.hpp"
#include "flyvane_v2/tools/tool_main.hpp"
#include "tools/capture_fixture.hpp"

namespace flyvane_v2::tools::nav_fma_capture_health {
namespace {

namespace fs = std::filesystem;
using namespace capture_test;

// A discarded value is distinct from JSON null, so a table row can use it as a field's value
// without it being mistaken for one that a line could really carry.
const Json kDrop(Json::value_t::discarded);
const std::string kPart = "nav_fma_probe_s1_scope_part01.jsonl";

// Analyses with the fixture's catalogue, whose three candidates are `cand_a`, `cand_b` and
// `cand_c` with the datarefs `sim/a`, `sim/b` and `sim/c`.
Json run(const std::vector<fs::path>& paths) { return analyze(paths, small_catalogue()); }

// Gives the refusal's text so that it can be compared in one expression. A call that returns
// normally yields "(no error)", which matches no expected text, and an exception of another type
// passes through and fails the test.
std::string value_error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "(no error)";
}

// Keeps the order of the document, so the tests can check where an issue stands as well as that it
// exists.
std::vector<std::string> issues_of(const Json& document) {
  std::vector<std::string> out;
  for (const Json& issue : document["issues"]) out.push_back(issue.get<std::string>());
  return out;
}

// Comparing the serialised text pins the order of the keys too, and shows that empty input still
// yields every list, each of them empty.
TEST(CaptureHealth, NoPartsGiveTheBareDocument) {
  EXPECT_EQ(pyjson::dumps_compact(run({})),
            "{\"schema\":\"flyvane_v2.nav_fma_capture_health.v1\",\"authority\":\"RAW_ONLY\",\"files\":[],"
            "\"issues\":[],\"contexts\":[],\"proven_decoded_modes\":[],\"scoring_enabled\":false}");
}

TEST(CaptureHealth, FileAdmissionBounds) {
  test::TempDir dir;
  const fs::path good = write_part(dir.path(), kPart, lines({event("SESSION_START", 1)}));
  // The same path 24 times counts as 24 files: the limit is on entries given, not on distinct
  // files.
  std::vector<fs::path> many(24, good);
  EXPECT_EQ(run(many)["files"].size(), 24u);
  many.push_back(good);
  EXPECT_EQ(value_error_of([&] { static_cast<void>(run(many)); }), "capture_file_limit");

  // An endless source is asked no further than its 25th entry.
  int asked = 0;
  // Never returns nullopt, so the analysis has to stop by itself. Twenty-four paths are within the
  // limit and the 25th shows the excess, hence exactly 25 calls; collecting the whole source first
  // would not end.
  const PathSource endless = [&]() -> std::optional<fs::path> {
    ++asked;
    return good;
  };
  EXPECT_EQ(value_error_of([&] { static_cast<void>(analyze(endless, small_catalogue())); }), "capture_file_limit");
  EXPECT_EQ(asked, 25);

  // Grows the part in lines of 1000 bytes, 999 spaces and a line feed, because one long filler
  // line would run into the limit on line length instead.
  std::string at_limit = lines({event("SESSION_START", 1)});
  while (at_limit.size() + 1000 < static_cast<std::size_t>(MAX_PART_BYTES)) at_limit += std::string(999, ' ') + "\n";
  // The loop leaves between 1 and 1000 bytes to fill, so the subtraction cannot go below zero.
  // With 300 bytes left, this adds 299 spaces and a line feed.
  at_limit += std::string(static_cast<std::size_t>(MAX_PART_BYTES) - at_limit.size() - 1, ' ') + "\n";
  const fs::path full = write_part(dir.path(), "full_part01.jsonl", at_limit);
  EXPECT_EQ(run({full})["files"][0]["bytes"], MAX_PART_BYTES);
  // One byte past the size that was just accepted.
  const fs::path over = write_part(dir.path(), "over.jsonl", at_limit + " ");
  fs::create_symlink(good, dir / "link.jsonl");
  fs::create_directory(dir / "folder.jsonl");
  // Opening a pipe for reading normally waits until someone opens it for writing, and nobody does
  // here. If the check for a regular file were lost, this case could hang rather than fail.
  ASSERT_EQ(::mkfifo((dir / "fifo.jsonl").c_str(), 0600), 0);
  for (const fs::path& refused :
       {over, dir / "link.jsonl", dir / "folder.jsonl", dir / "fifo.jsonl", dir / "missing.jsonl"}) {
    // The good part comes first, so this also shows that one refused part ends the whole analysis
    // instead of being left out of it.
    EXPECT_EQ(value_error_of([&] { static_cast<void>(run({good, refused})); }), "unsafe_or_oversized_part") << refused;
  }
}

TEST(CaptureHealth, LineBounds) {
  test::TempDir dir;
  const std::string one = lines({event("SESSION_START", 1)});
  // One event and 99999 blank lines make 100000 lines, the most a part may have; the extra line
  // feed two statements down makes it 100001.
  const std::string many = one + std::string(99999, '\n');  // blank lines are bad lines, yet lines
  EXPECT_EQ(run({write_part(dir.path(), "a_part01.jsonl", many)})["contexts"].size(), 1u);
  EXPECT_EQ(value_error_of([&] { static_cast<void>(run({write_part(dir.path(), "b_part01.jsonl", many + "\n")})); }),
            "line_limit");

  // 65536 bytes with the line feed pass; 65536 before it do not, unless the file ends there.
  const std::string head = one.substr(0, one.size() - 1);
  // Spaces after the closing brace are still valid JSON, so the padding changes the length of the
  // line and nothing else about it.
  const std::string pad65535 = head + std::string(65535 - head.size(), ' ');
  EXPECT_TRUE(run({write_part(dir.path(), "c_part01.jsonl", pad65535 + "\n")})["issues"].empty());
  EXPECT_EQ(value_error_of(
                [&] { static_cast<void>(run({write_part(dir.path(), "d_part01.jsonl", pad65535 + " \n")})); }),
            "line_limit");
  // The closing line here has 65536 bytes and no line feed, the same text that was refused just
  // above when a line feed followed it.
  const Json last = run({write_part(dir.path(), "e_part01.jsonl", one + pad65535 + " ")});
  // No issue means the long last line was really parsed, not skipped; it carries the same identity
  // as the first line, so there is still one context.
  EXPECT_TRUE(last["issues"].empty());
  EXPECT_EQ(last["contexts"].size(), 1u);
}

TEST(CaptureHealth, BadLinesBecomeIssuesAndTheOrderCheckRestartsPerPart) {
  test::TempDir dir;
  // `S` is one second in nanoseconds. Starting at 10 seconds leaves room for later lines that go
  // backwards without being negative.
  std::string bytes = lines({event("SESSION_START", 10 * S)});
  bytes += "\n";                                  // 2 blank
  bytes += "[1]\n";                               // 3 not an object
  bytes += "{\"event_type\":\"X\"}\n";            // 4 no monotonic_ns
  bytes += "{\"monotonic_ns\":5.0}\n";            // 5
  bytes += "{\"monotonic_ns\":true}\n";           // 6
  bytes += "{\"monotonic_ns\":-1}\n";             // 7
  bytes += lines({event("X", 10 * S)});           // 8 equal passes
  bytes += lines({event("X", 9 * S)});            // 9 backwards
  // The byte 0xFF cannot occur in UTF-8, so the line fails at decoding, before any JSON is read.
  // That is why its issue has a different name from that of the blank line.
  bytes += "{\"monotonic_ns\":1\xff}\n";          // 10
  bytes += lines({event("X", 11 * S, {{"probe_session_id", ""}})});  // 11 identity, yet the new reference
  bytes += lines({event("X", 10 * S + 1)});       // 12 below line 11
  bytes += lines({value("CHANGE", 12 * S, "cand_a", nullptr)});                    // 13 raw_value
  // `cand_a` belongs to `sim/a` in the catalogue, so a line pairing it with `sim/b` is refused
  // although each of the two names is known.
  bytes += lines({value("CHANGE", 12 * S, "cand_a", 1, {{"dataref", "sim/b"}})});  // 14 dataref_mismatch
  bytes += lines({event("X", 12 * S, {{"candidate_id", Json::array()}})});         // 15
  bytes += lines({event("SOURCE_HEARTBEAT", 12 * S, {{"observed_candidate_ids", Json::array({Json::object()})}})});
  const fs::path first = write_part(dir.path(), "nav_fma_probe_s1_scope_part01.jsonl", bytes);
  // A later part may start below where the earlier one ended.
  const fs::path second = write_part(dir.path(), "nav_fma_probe_s1_scope_part02.jsonl", lines({event("X", 1)}));
  // The parts are handed over in reverse, so the order of files and issues checked below has to
  // come from the analysis.
  const Json document = run({second, first});
  const std::string n = first.filename().string();
  EXPECT_EQ(issues_of(document),
            (std::vector<std::string>{n + ":2:JSONDecodeError", n + ":3:TypeError", n + ":4:KeyError",
                                      n + ":5:ValueError", n + ":6:ValueError", n + ":7:ValueError",
                                      n + ":9:ValueError", n + ":10:UnicodeDecodeError", n + ":11:ValueError",
                                      n + ":12:ValueError", n + ":13:ValueError", n + ":14:ValueError",
                                      n + ":15:TypeError", n + ":16:TypeError"}));
  EXPECT_EQ(document["files"][0]["name"], n);  // part order, whatever the order given
  // The valid lines of both parts carry the same identity and therefore join in one context.
  EXPECT_EQ(document["contexts"].size(), 1u);
  EXPECT_FALSE(document["contexts"][0]["capture_complete"].get<bool>());
}

TEST(CaptureHealth, ContextKeyBounds) {
  test::TempDir dir;
  struct Row {
    const char* field;
    Json value;
    bool passes;
  };
  // Texts may have up to 128 characters and may be empty. Generations must be integers from 0 to
  // 2147483647, the largest signed 32-bit value; 1.0 and true are refused although they could be
  // converted to 1. A generation that is left out is accepted.
  const std::vector<Row> rows = {
      {"resolved_profile", std::string(128, 'p'), true},
      {"resolved_profile", std::string(129, 'p'), false},
      {"retention_scope_id", "", true},
      {"retention_scope_id", 5, false},
      {"probe_session_id", std::string(129, 's'), false},
      {"probe_session_id", 0, false},
      {"source_generation", 0, true},
      {"identity_generation", 2147483647, true},
      {"profile_generation", 2147483648LL, false},
      {"source_generation", -1, false},
      {"source_generation", 1.0, false},
      {"source_generation", true, false},
      {"source_generation", kDrop, true},
  };
  for (const Row& row : rows) {
    const Json document =
        run({write_part(dir.path(), kPart, lines({event("X", 1, {{row.field, row.value}})}))});
    EXPECT_EQ(document["issues"].empty(), row.passes) << row.field << " " << row.value.dump();
    // The refused line is the only one in its part, so no context may appear at all; one built
    // from a half-checked key would show up here.
    EXPECT_EQ(document["contexts"].size(), row.passes ? 1u : 0u) << row.field;
  }
  // Profiles of non-ASCII letters count characters, not bytes.
  std::string umlauts;
  // Each of these letters takes two bytes in UTF-8, so the text has 128 characters in 256 bytes
  // and a limit counted in bytes would refuse it.
  for (int i = 0; i < 128; ++i) umlauts += "\xc3\xa4";
  EXPECT_TRUE(run({write_part(dir.path(), kPart, lines({event("X", 1, {{"resolved_profile", umlauts}})}))})["issues"]
                  .empty());

  // The 25th key is a bad line and leaves the 24 contexts as they were.
  std::vector<Json> events;
  for (int g = 0; g < 25; ++g) events.push_back(event("X", g, {{"source_generation", g}}));
  const Json document = run({write_part(dir.path(), kPart, lines(events))});
  EXPECT_EQ(document["contexts"].size(), 24u);
  EXPECT_EQ(issues_of(document), (std::vector<std::string>{kPart + ":25:ValueError"}));
  // Keys differing only in a generation are two contexts of the same identity texts.
  EXPECT_EQ(document["contexts"][1]["identity"]["probe_session"], "s1");
  EXPECT_EQ(document["contexts"][1]["identity"]["source_generation"], 1);
}

TEST(CaptureHealth, ContextRecordFromItsLines) {
  test::TempDir dir;
  // Each group of lines aims at one rule of the record: the first version seen, the flight names,
  // the markers and the drop counters. The order matters, since several fields keep what came
  // first.
  std::vector<Json> events = {
      event("SESSION_START", 1 * S, {{"client_version", "2.0"}, {"operational_flight_id", "F1"}}),
      event("X", 2 * S, {{"client_version", "3.0"}, {"operational_flight_id", "F1"}}),
      event("X", 3 * S, {{"operational_flight_id", std::string(130, 'f')}}),
      event("X", 4 * S, {{"operational_flight_id", 0}}),
      event("X", 4 * S, {{"operational_flight_id", 7}}),
      event("X", 4 * S, {{"operational_flight_id", "F4"}}),
      event("X", 4 * S, {{"operational_flight_id", "F5"}}),
      event("MARKER", 5 * S, {{"marker_type", "LOC_ARMED"}}),
      event("MARKER", 5 * S),
      event("FLIGHT_SESSION_END", 6 * S, {{"scope_queue_dropped", 0}, {"scope_file_dropped", -1}}),
      event("SESSION_END", 7 * S, {{"scope_queue_dropped", 0}, {"scope_marker_dropped", 2.5}, {"terminal_event_dropped", true}}),
  };
  // Sixty-five more markers after the two above take the total past the 64 that are kept. Their
  // labels of 70 characters test the cut at the same time.
  for (int i = 0; i < 65; ++i) events.push_back(event("MARKER", 8 * S, {{"marker_type", std::string(70, 'm')}}));
  const Json record = run({write_part(dir.path(), kPart, lines(events))})["contexts"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  // The order of the keys is part of the output, so the keys are compared as a list and not looked
  // up one by one.
  EXPECT_EQ(keys, (std::vector<std::string>{"identity", "last_ns", "candidates", "markers", "marker_count", "drops",
                                            "terminal", "flight_ids", "addon_version", "simulator_version",
                                            "client_version", "source_instance_id", "capture_complete",
                                            "promotion_eligible"}));
  // The markers after the end line still move the last time on, from 7 to 8 seconds, and do not
  // undo `terminal`.
  EXPECT_EQ(record["last_ns"], 8 * S);
  // The first version seen stays; the 3.0 on the next line does not replace it.
  EXPECT_EQ(record["client_version"], "2.0");
  EXPECT_EQ(record["source_instance_id"], "UNKNOWN");
  // F1 appears twice and is listed once, the 130 letters are cut to 128, 0 is passed over and 7
  // becomes text. That makes four names with F4, and F5 finds no room.
  EXPECT_EQ(record["flight_ids"], Json::array({"F1", std::string(128, 'f'), "7", "F4"}));
  // The count covers all 2 + 65 markers, while the list beside it stops at 64, so a reader can
  // tell how many are not listed.
  EXPECT_EQ(record["marker_count"], 67);
  EXPECT_EQ(record["markers"].size(), 64u);
  EXPECT_EQ(record["markers"][0]["label"], "LOC_ARMED");
  EXPECT_EQ(record["markers"][1]["label"], "");
  EXPECT_EQ(record["markers"][2]["label"], std::string(64, 'm'));
  EXPECT_EQ(record["markers"][0]["authority"], "OPERATOR_OBSERVATION_ONLY");
  // Only counters carried with a valid value; the terminal line makes the context complete.
  EXPECT_EQ(record["drops"].dump(), "{\"scope_queue_dropped\":0}");
  EXPECT_TRUE(record["terminal"].get<bool>());
  EXPECT_TRUE(record["capture_complete"].get<bool>());
  EXPECT_FALSE(record["promotion_eligible"].get<bool>());
}

TEST(CaptureHealth, CompletenessNeedsATerminalLineNoDropsAndNoIssue) {
  test::TempDir dir;
  struct Row {
    const char* name;
    std::vector<Json> events;
    // Raw text put after the events, so that a row can add a line that is not an event.
    std::string extra;
    bool complete;
  };
  // Each failing row breaks one condition and keeps the others. In the row with two end lines the
  // later count of 0 must not hide the earlier 1, so counters are not simply overwritten by the
  // last line.
  const std::vector<Row> rows = {
      {"clean", {event("SESSION_END", 1, {{"scope_queue_dropped", 0}, {"scope_file_dropped", 0}})}, "", true},
      {"no terminal", {event("X", 1)}, "", false},
      {"a drop", {event("SESSION_END", 1, {{"scope_file_dropped", 1}})}, "", false},
      {"the larger drop wins", {event("SESSION_END", 1, {{"scope_file_dropped", 1}}),
                                event("SESSION_END", 2, {{"scope_file_dropped", 0}})}, "", false},
      {"one bad line", {event("SESSION_END", 1)}, "\n", false},
  };
  for (const Row& row : rows) {
    const Json document = run({write_part(dir.path(), kPart, lines(row.events) + row.extra)});
    EXPECT_EQ(document["contexts"][0]["capture_complete"].get<bool>(), row.complete) << row.name;
  }
}

TEST(CaptureHealth, CandidateRecordsAndTheirStates) {
  test::TempDir dir;
  // The last event concerns no candidate; it moves the context's end to 20 seconds, and the ages
  // below are measured from there.
  const std::vector<Json> events = {
      value("INITIAL", 10 * S, "cand_a", 0),
      value("CHANGE", 15 * S, "cand_a", 1, {{"previous_value", 0}}),
      event("SOURCE_HEARTBEAT", 19 * S, {{"observed_candidate_ids", Json::array({"cand_b", "other", 5})}}),
      event("X", 20 * S),
  };
  const Json candidates = run({write_part(dir.path(), kPart, lines(events))})["contexts"][0]["candidates"];
  // An age is the context's last time less the candidate's: 20 - 15 = 5.0 for `cand_a`, 20 - 19 =
  // 1.0 for `cand_b`, and null for `cand_c`, which no line names. The initial value is not a
  // transition, so the count is 1. Names outside the catalogue, here "other" and 5, add no record.
  EXPECT_EQ(candidates.dump(),
            "{\"cand_a\":{\"dataref\":\"sim/a\",\"first_ns\":10000000000,\"last_ns\":15000000000,\"last_value\":1,"
            "\"nonzero\":true,\"transitions\":[{\"monotonic_ns\":15000000000,\"from\":0,\"to\":1}],"
            "\"transition_count\":1,\"state\":\"OBSERVED_RAW\",\"age_sec\":5.0,\"semantic_authority\":\"NOT_VERIFIED\","
            "\"transitions_truncated\":false},"
            "\"cand_b\":{\"dataref\":\"sim/b\",\"last_ns\":19000000000,\"state\":\"OBSERVED_NO_VALUE\",\"age_sec\":1.0,"
            "\"semantic_authority\":\"NOT_VERIFIED\",\"transitions_truncated\":false},"
            "\"cand_c\":{\"dataref\":\"sim/c\",\"state\":\"NOT_OBSERVED\",\"age_sec\":null,"
            "\"semantic_authority\":\"NOT_VERIFIED\",\"transitions_truncated\":false}}");

  struct Row {
    const char* name;
    std::vector<Json> events;
    const char* state;
  };
  // Exactly 5 seconds counted as fresh above, so one nanosecond more is the first stale age. All
  // three spellings of zero count as zero. In the heartbeat row the value itself is almost 10
  // seconds old, and the list heartbeat at 9 seconds brings the age down to 1.
  const std::vector<Row> rows = {
      {"one ns past stale", {value("INITIAL", 10 * S, "cand_a", 1), event("X", 15 * S + 1)}, "STALE"},
      {"zeros only", {value("INITIAL", 1, "cand_a", 0), value("CHANGE", 2, "cand_a", 0.0), value("CHANGE", 3, "cand_a", -0.0)},
       "OBSERVED_ZERO_PRESENCE_UNPROVEN"},
      {"non-zero once is for good", {value("INITIAL", 1, "cand_a", 2), value("CHANGE", 2, "cand_a", 0)}, "OBSERVED_RAW"},
      {"a heartbeat keeps values fresh",
       {value("INITIAL", 1, "cand_a", 2), event("SOURCE_HEARTBEAT", 9 * S, {{"observed_candidate_ids", "cand_a"}}),
        event("SOURCE_HEARTBEAT", 9 * S, {{"observed_candidate_ids", Json::array({"cand_a"})}}), event("X", 10 * S)},
       "OBSERVED_RAW"},
      {"a text heartbeat names no candidate",
       {event("SOURCE_HEARTBEAT", 1, {{"observed_candidate_ids", "cand_a"}})}, "NOT_OBSERVED"},
  };
  for (const Row& row : rows) {
    const Json record = run({write_part(dir.path(), kPart, lines(row.events))})["contexts"][0]["candidates"]["cand_a"];
    EXPECT_EQ(record["state"], row.state) << row.name;
  }
  // From 10 s to 15 s and 1 ns is 5000000001 ns; the age keeps that last nanosecond, so it is not
  // rounded for output.
  EXPECT_EQ(run({write_part(dir.path(), kPart, lines(rows[0].events))})["contexts"][0]["candidates"]["cand_a"]["age_sec"],
            5.000000001);

  // A candidate first named by a heartbeat takes its value keys after `last_ns`; the heartbeat
  // list reads no further than the catalogue's length.
  const Json late = run({write_part(
      dir.path(), kPart,
      lines({event("SOURCE_HEARTBEAT", 1, {{"observed_candidate_ids", Json::array({"x", "y", "z", "cand_c"})}}),
             event("SOURCE_HEARTBEAT", 1, {{"observed_candidate_ids", Json::array({"cand_b"})}}),
             value("INITIAL", 2, "cand_b", 3)}))})["contexts"][0]["candidates"];
  // `cand_b` was first seen through a heartbeat, which sets `last_ns` alone. The value keys are
  // appended when its first value arrives, so they stand behind it, unlike in `cand_a` above,
  // where `first_ns` comes first.
  std::vector<std::string> keys;
  for (const auto& [key, v] : late["cand_b"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"dataref", "last_ns", "first_ns", "last_value", "nonzero", "transitions",
                                            "transition_count", "state", "age_sec", "semantic_authority",
                                            "transitions_truncated"}));
  EXPECT_EQ(late["cand_b"]["first_ns"], 2);
  // It stands fourth in the heartbeat's list while the catalogue has three entries, so the reading
  // stops just before it.
  EXPECT_EQ(late["cand_c"]["state"], "NOT_OBSERVED");

  // 70 changes keep 64 entries; `from` is null unless a finite number.
  std::vector<Json> changes = {value("INITIAL", 0, "cand_a", 0)};
  // The first change carries a text as its previous value; all later ones carry the number before
  // them.
  for (int i = 1; i <= 70; ++i) changes.push_back(value("CHANGE", i, "cand_a", i, {{"previous_value", i == 1 ? Json("x") : Json(i - 1)}}));
  const Json many = run({write_part(dir.path(), kPart, lines(changes))})["contexts"][0]["candidates"]["cand_a"];
  // The count goes on after the list is full: 70 changes seen, 64 kept.
  EXPECT_EQ(many["transition_count"], 70);
  EXPECT_EQ(many["transitions"].size(), 64u);
  // A null here belongs to the very first change, so the earliest entries are the ones kept. Had
  // the last 64 been kept, the list would start at change 7 with a `from` of 6.
  EXPECT_TRUE(many["transitions"][0]["from"].is_null());
  EXPECT_TRUE(many["transitions_truncated"].get<bool>());
}

TEST(CaptureHealth, PartNumberingAndTheIssueBound) {
  test::TempDir dir;
  const std::string one = lines({event("X", 1)});
  struct Row {
    std::vector<std::string> names;
    bool issue;
  };
  // The numbers of a scope must run from 1 without a gap or a repeat and may not go past 3.
  // `part01` and `part1` are the same number, so that pair counts as a repeat. A name without a
  // part number is not checked.
  const std::vector<Row> rows = {
      {{"p_part01.jsonl", "p_part02.jsonl", "p_part03.jsonl"}, false},
      {{"p_part01.jsonl"}, false},
      {{"p_part01.jsonl", "p_part03.jsonl"}, true},
      {{"p_part01.jsonl", "p_part1.jsonl"}, true},
      {{"p_part01.jsonl", "p_part02.jsonl", "p_part03.jsonl", "p_part04.jsonl"}, true},
      {{"p_part02.jsonl"}, true},
      {{"x_part9_part01.jsonl"}, false},  // the number of the last "_part"
      {{"plain.jsonl"}, false},
  };
  for (const Row& row : rows) {
    // A folder per row, since several rows use the same file names.
    test::TempDir scope;
    std::vector<fs::path> paths;
    for (const std::string& name : row.names) paths.push_back(write_part(scope.path(), name, one));
    const std::vector<std::string> issues = issues_of(run(paths));
    // Cuts at the last "_part", as the issue does. For a name without one, `rfind` gives npos and
    // the whole name remains, which does no harm because that row expects no issue.
    const std::string prefix = row.names[0].substr(0, row.names[0].rfind("_part"));
    EXPECT_EQ(issues, row.issue ? std::vector<std::string>{prefix + ":missing_or_excess_parts"} : std::vector<std::string>{})
        << row.names[0];
  }
  // The 65th issue is dropped without trace.
  std::string bad(70, '\n');
  // Seventy blank lines make seventy bad lines, six more than the list holds.
  const Json document = run({write_part(dir.path(), "q_part02.jsonl", bad)});
  EXPECT_EQ(document["issues"].size(), 64u);
  EXPECT_EQ(document["issues"][63], "q_part02.jsonl:64:JSONDecodeError");
}

TEST(CaptureHealth, DigestAndSizePerPart) {
  test::TempDir dir;
  // Begins with a byte-order mark and ends in text without a line feed. Digest and size must cover
  // the bytes exactly as stored, so neither end may be stripped before hashing.
  const std::string bytes = "\xef\xbb\xbf" + lines({event("X", 1), event("X", 2)}) + "tail";
  const Json file = run({write_part(dir.path(), kPart, bytes)})["files"][0];
  EXPECT_EQ(file["sha256"], core::sha256_hex(bytes));
  EXPECT_EQ(file["bytes"], static_cast<std::int64_t>(bytes.size()));
}

// --- the sidecar

fs::path sidecar_of(const fs::path& dir) { return dir / "nav_fma_probe_s1_scope_health.json"; }

TEST(CaptureHealthSidecar, WrittenOnceCompactAsciiFromTheScopesPartsOnly) {
  test::TempDir dir;
  write_part(dir.path(), "nav_fma_probe_s1_scope_part01.jsonl", lines({event("SESSION_START", 1, {{"note", "caf\xc3\xa9 \xf0\x9f\x9b\xab"}}),
                                                                       event("MARKER", 2, {{"marker_type", "\xc3\xa9t\xc3\xa9"}})}));
  // The same scope in capitals: it has to be found, and its name has to appear in the document as
  // it is on disk.
  write_part(dir.path(), "NAV_FMA_PROBE_S1_SCOPE_PART02.JSONL", lines({event("X", 3)}));
  // The scope name "scope" is a prefix of "scope2", so matching has to include the "_part" that
  // follows it or this file would be taken in too.
  write_part(dir.path(), "nav_fma_probe_s1_scope2_part01.jsonl", lines({event("X", 4)}));
  const fs::path path = write_scope_report(dir.path(), "s1", "scope", small_catalogue());
  EXPECT_EQ(path, sidecar_of(dir.path()));
  const std::string text = test::read_file(path);
  const Json document = *pyjson::parse(text);
  EXPECT_EQ(document["files"].size(), 2u);  // letter case aside, not the other scope
  EXPECT_EQ(document["files"][1]["name"], "NAV_FMA_PROBE_S1_SCOPE_PART02.JSONL");
  EXPECT_NE(text.find("\"label\":\"\\u00e9t\\u00e9\""), std::string::npos) << text;
  // The cast is needed where `char` is signed: a byte such as 0xC3 would be negative there and
  // pass the comparison.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Searching backwards from position 0 can match nowhere but at the start, so this is a test for
  // a prefix.
  EXPECT_EQ(text.rfind("{\"schema\":", 0), 0u);

  // A second report fails on the existing sidecar and leaves it as it was; no temporary stays.
  try {
    static_cast<void>(write_scope_report(dir.path(), "s1", "scope", small_catalogue()));
    ADD_FAILURE() << "second report written";
  } catch (const std::system_error& error) {
    // The code tells an existing file apart from other system errors, such as a missing folder or
    // a full disk.
    EXPECT_EQ(error.code().value(), EEXIST);
  }
  EXPECT_EQ(test::read_file(path), text);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  // Three parts and one sidecar; a temporary file left by either report would make it five.
  EXPECT_EQ(entries, 4u);

  // A scope without parts still gets the empty document.
  const fs::path empty = write_scope_report(dir.path(), "s9", "none", small_catalogue());
  EXPECT_EQ(pyjson::parse(test::read_file(empty))->at("files").size(), 0u);
}

// Pads to two digits, so 9 gives "part09" and 17 gives "part17", and the names sort in the order
// of their numbers.
std::string part_name(int number) {
  return "nav_fma_probe_s1_scope_part" + std::string(number < 10 ? "0" : "") + std::to_string(number) + ".jsonl";
}

// Analyses the folder again on each call, so it sees a part that was rewritten just before. The
// name prefix has to match the session and scope that the tests pass to `write_scope_report`, or
// the two would measure different files.
std::size_t sidecar_size(const fs::path& dir) {
  return serialise(analyze(nav_fma_probe_analysis::matching_entries(dir, "nav_fma_probe_s1_scope_part", ".jsonl"),
                           small_catalogue()),
                   false)
      .size();
}

// Seventeen contexts whose client versions carry the bulk; the last one's length is tuned so
// that the untrimmed sidecar text has exactly `target` bytes. No transitions: trimming
// cannot shrink it.
void write_capture_of_size(const fs::path& dir, std::size_t target) {
  // Writes one part holding one context, kept apart from the others by its generation. Calling it
  // again with the same number replaces that part.
  auto write = [&](int g, std::size_t length) {
    write_part(dir, part_name(g + 1),
               lines({event("SESSION_START", 1, {{"source_generation", g}, {"client_version", std::string(length, 'v')}})}));
  };
  // A version of 62000 characters leaves room for the rest of the event under the 65536 bytes a
  // line may have, which is why the bulk is spread over many parts.
  for (int g = 0; g < 16; ++g) write(g, 62000);
  std::size_t last = 30000;
  // Each added character makes the document one byte longer, so the gap to the target is added to
  // the length: 1000 bytes short turns 30000 into 31000. The document also states the part's size,
  // whose number of digits can change with the length, so the correction is repeated until it
  // settles.
  for (int round = 0; round < 3; ++round) {
    write(16, last);
    const std::size_t size = sidecar_size(dir);
    last = last + target - size;
  }
  write(16, last);
  // Stops this helper but not the test that called it, because a fatal assertion returns from the
  // function it stands in. It also requires the helper to return void.
  ASSERT_EQ(sidecar_size(dir), target);
}

TEST(CaptureHealthSidecar, SizeLimitIsInclusiveAndAnOversizedDocumentLeavesNoFile) {
  test::TempDir at_limit;
  write_capture_of_size(at_limit.path(), SIDECAR_MAX_BYTES);
  const std::string text = test::read_file(write_scope_report(at_limit.path(), "s1", "scope", small_catalogue()));
  EXPECT_EQ(text.size(), SIDECAR_MAX_BYTES);
  // A document of exactly the limit is written whole: trimming begins one byte later.
  EXPECT_EQ(text.find("analysis_truncated"), std::string::npos);

  test::TempDir over;
  write_capture_of_size(over.path(), SIDECAR_MAX_BYTES + 1);
  EXPECT_EQ(value_error_of([&] { static_cast<void>(write_scope_report(over.path(), "s1", "scope", small_catalogue())); }),
            "sidecar_size_limit");
  // The refusal comes before anything appears under the final name, so a later report is not
  // blocked by a broken sidecar.
  EXPECT_FALSE(fs::exists(sidecar_of(over.path())));
}

TEST(CaptureHealthSidecar, TrimsTransitionsToFit) {
  // 24 contexts of 16 candidates with 64 kept transitions each push the document past the
  // limit; without the transitions it fits.
  std::vector<core::nav_fma_probe::ProbeCandidate> catalogue(16);
  for (std::size_t c = 0; c < catalogue.size(); ++c) {
    catalogue[c].candidate_id = "cand_" + std::to_string(c);
    catalogue[c].dataref = "sim/" + std::to_string(c);
  }
  test::TempDir dir;
  // A start of 10^18 ns gives every time 19 digits and still fits a signed 64-bit integer.
  // Together with the long decimals below it makes each transition take up much text.
  const std::int64_t base = 1000000000000000000;
  for (int g = 0; g < 24; ++g) {
    std::vector<Json> events;
    // The first round gives the initial value and the other 66 are changes, two more than are
    // kept, so the candidates already count as truncated before the trimming.
    for (int i = 0; i <= 66; ++i) {
      // Stops one short of the end, so `cand_15` is in the catalogue but no line ever names it.
      for (std::size_t c = 0; c + 1 < catalogue.size(); ++c) {
        Json e = value(i == 0 ? "INITIAL" : "CHANGE", base + i, "x", 1234567.123456789 + i,
                       {{"source_generation", g}, {"previous_value", 7654321.987654321 + i}});
        // The name and the dataref are replaced as a pair, because a line whose dataref does not
        // belong to its candidate would become an issue instead of a transition.
        e["candidate_id"] = catalogue[c].candidate_id;
        e["dataref"] = catalogue[c].dataref;
        events.push_back(std::move(e));
      }
    }
    write_part(dir.path(), part_name(g + 1), lines(events));
  }
  const auto size_with = [&] {
    return serialise(analyze(nav_fma_probe_analysis::matching_entries(dir.path(), "nav_fma_probe_s1_scope_part", ".jsonl"),
                             catalogue),
                     false)
        .size();
  };
  // Makes sure the capture really needs trimming; otherwise the checks below would be looking at
  // an ordinary document.
  ASSERT_GT(size_with(), SIDECAR_MAX_BYTES);
  const std::string text = test::read_file(write_scope_report(dir.path(), "s1", "scope", catalogue));
  EXPECT_LE(text.size(), SIDECAR_MAX_BYTES);
  const Json document = *pyjson::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, v] : document.items()) keys.push_back(key);
  // The flag is appended last and is absent from an untrimmed document, so its presence alone
  // tells the two apart.
  EXPECT_EQ(keys.back(), "analysis_truncated");
  EXPECT_TRUE(document["analysis_truncated"].get<bool>());
  EXPECT_EQ(document["contexts"].size(), 24u);
  for (const Json& context : document["contexts"]) {
    EXPECT_TRUE(context["candidates"]["cand_0"]["transitions"].empty());
    // Trimming empties the list and leaves the count, so the reader still learns that there were
    // 66 changes.
    EXPECT_EQ(context["candidates"]["cand_0"]["transition_count"], 66);
    EXPECT_TRUE(context["candidates"]["cand_0"]["transitions_truncated"].get<bool>());
    EXPECT_TRUE(context["candidates"]["cand_15"]["transitions"].empty());  // added where absent
    // Nothing was taken from this candidate, so its own flag stays false even though the document
    // as a whole is marked as truncated.
    EXPECT_FALSE(context["candidates"]["cand_15"]["transitions_truncated"].get<bool>());
  }
}

// The research probe's writer leaves a sidecar beside each finished scope.
TEST(CaptureHealthSidecar, TheProbesWriterWritesOnePerFinishedScope) {
  test::TempDir config;
  core::NavFmaProbe::Collaborators collaborators;
  // The probe has no report of its own in this test's setup; it gets the writer through its
  // collaborators, which have to be complete before the probe is constructed from them.
  collaborators.scope_report = std::make_shared<ScopeReportWriter>();
  core::NavFmaProbe probe(config.path(), core::nav_fma_probe::PROBE_QUEUE_MAX, "direct_constructor", collaborators);
  ASSERT_TRUE(probe.start("zibo", std::string("S")));
  ASSERT_TRUE(probe.mark("LOC_ARMED"));
  // Ends the first scope while the probe keeps running; the stop that follows ends the second, and
  // so two sidecars are expected below.
  probe.end_operational_session("flight_finished");
  probe.stop("listener_stopped");
  // The files are written in the background, so the test polls every 10 ms for up to 3000 rounds,
  // about 30 seconds. Running out of time is not a failure here; the checks that follow decide.
  for (int i = 0; i < 3000 && probe.diagnostics()["writer_active"].get<bool>(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const Json diagnostics = probe.diagnostics();
  // A report that failed or was skipped shows up in these counters, which explains a missing
  // sidecar better than the number of files further down.
  EXPECT_EQ(diagnostics["analysis_failures"], 0);
  EXPECT_EQ(diagnostics["scope_reports_skipped"], 0);
  const fs::path folder = probe.output_dir();
  std::vector<fs::path> sidecars;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().ends_with("_health.json")) sidecars.push_back(entry.path());
  }
  ASSERT_EQ(sidecars.size(), 2u);
  for (const fs::path& sidecar : sidecars) {
    const Json document = *pyjson::parse(test::read_file(sidecar));
    EXPECT_EQ(document["schema"], SCHEMA);
    // Each sidecar must list its own scope's part alone, although both scopes wrote into the same
    // folder.
    ASSERT_EQ(document["files"].size(), 1u);
    EXPECT_TRUE(document["contexts"][0]["terminal"].get<bool>()) << sidecar;
  }
}

}  // namespace
}  // namespace flyvane_v2::tools::nav_fma_capture_health
