/*
 * Checks the session analyser on temporary directories: helpers build events and gzip them into
 * numbered chunks beside a session.json, and the tests compare the returned JSON and the written
 * files with expected values. Data flows from event lines through chunks to a row for each source,
 * then to ranked candidates, unresolved lists and a fingerprint. session.json has to exist before
 * analyse_session runs, while chunks may be missing. The comparison test feeds hand-written
 * fingerprint files to compare_fingerprints and needs no session.
 */
#include "flyvane_v2/audit/analyser.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "flyvane_v2/base/json.hpp"
#include "support/fifo_feeder.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::audit {
namespace {

using test::parse_json;

// gzip at level 6 through zlib's own file writer, as the runtime's chunks are.
std::string analyser_gzip(std::string_view text) {
  // Adding 16 to the window bits makes zlib write a gzip header and trailer around the deflate
  // data instead of its own wrapper.
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound plus some room lets the single Z_FINISH call below take the whole input; with too
  // small a buffer it would return before the end of the stream.
  std::string out(deflateBound(&s, text.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string analyser_join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

const char* const ANALYSER_SESSION = R"({"audit_session_uuid": "7f1c2a9e-0000-4000-8000-000000000001",
  "simulator": "msfs", "effective_profile": "fbw_a32nx", "aircraft_identity": {"icao": "A20N"},
  "aircraft_addon_version": null, "catalog_sha256": "abc", "sources_requested": 61})";

// The six-digit padding makes name order agree with number order, which the reading order depends
// on: chunk 2 sorts before chunk 10. The bytes go in unchanged, so a test can also store content
// that is not gzip.
void analyser_write_chunk(const test::TempDir& dir, int number, std::string_view bytes) {
  char name[32];
  std::snprintf(name, sizeof name, "chunk_%06d.jsonl.gz", number);
  test::write_file(dir / "chunks" / name, bytes);
}

// std::to_string prints six decimals, so time 5 gives the timestamp "t5.000000". The canonical
// candidate is the same for all events built here, so their sources have a mapping.
Json analyser_event(double t, const char* type, const char* id, Json value) {
  return Json{{"event_type", type}, {"timestamp", "t" + std::to_string(t)}, {"timestamp_epoch", t},
              {"catalog_source_id", id}, {"canonical_candidate", "field"}, {"new_value", std::move(value)},
              {"freshness", "fresh"}};
}

// Returns a reference into analysis, so the analysis has to outlive the row. An unknown id records
// a failure but does not stop the test.
const Json& analyser_row(const Json& analysis, std::string_view id) {
  for (const Json& row : analysis["sources"]) {
    if (row["catalog_source_id"] == id) return row;
  }
  static const Json none;
  ADD_FAILURE() << "no row " << id;
  return none;
}

TEST(SensorAuditAnalyser, RecordedSessionStatusesCandidatesAndFiles) {
  test::TempDir dir("audit_analysis");
  test::write_file(dir / "session.json", ANALYSER_SESSION);
  const std::vector<std::string> lines = test::fixture_lines("sensor_audit_session.jsonl");
  // Split over two chunks; the sidecar and active file beside them are not read.
  analyser_write_chunk(dir, 1, analyser_gzip(analyser_join({lines.begin(), lines.begin() + 8})));
  analyser_write_chunk(dir, 2, analyser_gzip(analyser_join({lines.begin() + 8, lines.end()})));
  test::write_file(dir / "chunks" / "chunk_000001.json", "{}");
  test::write_file(dir / "active.jsonl", lines[1] + "\n");

  const Json analysis = analyse_session(dir.path());
  EXPECT_EQ(analysis["source_count"], 5);
  // Available and changing are separate counts that both come to 3: msfs.d.flaps_const is
  // available without changing, and msfs.f.lamp changed once without being available.
  EXPECT_EQ(analysis["available_source_count"], 3);
  EXPECT_EQ(analysis["changing_source_count"], 3);
  EXPECT_EQ(analysis["authority_promotion"], false);
  std::vector<std::string> ids;
  for (const Json& row : analysis["sources"]) ids.push_back(row["catalog_source_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"msfs.a.rev", "msfs.b.flaps", "msfs.d.flaps_const", "msfs.e.unsupported",
                                           "msfs.f.lamp"}));
  struct Expected {
    const char* id;
    const char* status;
    std::int64_t transitions;
    bool available;
  };
  for (const Expected& e : std::vector<Expected>{{"msfs.a.rev", "REVERSIBLE_TRANSITION", 2, true},
                                                 {"msfs.b.flaps", "STRONG_CANDIDATE", 4, true},
                                                 {"msfs.d.flaps_const", "OBSERVED_CONSTANT", 0, true},
                                                 {"msfs.e.unsupported", "NO_EVIDENCE", 0, false},
                                                 {"msfs.f.lamp", "MARKER_CORRELATED", 1, false}}) {
    SCOPED_TRACE(e.id);
    const Json& row = analyser_row(analysis, e.id);
    EXPECT_EQ(row["observational_status"], e.status);
    EXPECT_EQ(row["transition_count"], e.transitions);
    EXPECT_EQ(row["available"], e.available);
  }
  const Json& flaps = analyser_row(analysis, "msfs.b.flaps");
  EXPECT_EQ(flaps["marker_correlations"], parse_json(R"([{"label": "flaps 1 set", "transition_count": 1}])"));
  // Asked by type because the JSON library treats 1 and 1.0 as equal, so comparing values would
  // not tell an integer from a float.
  EXPECT_TRUE(flaps["min"].is_number_float());
  EXPECT_EQ(flaps["max"], 1.0);
  EXPECT_EQ(flaps["first_transition_at"], "2026-12-29T10:00:10.000Z");
  // 3.0 s after the change correlates, 3.001 s before it does not.
  EXPECT_EQ(analyser_row(analysis, "msfs.f.lamp")["marker_correlations"],
            parse_json(R"([{"label": "lamp on", "transition_count": 1}])"));
  const Json& constant = analyser_row(analysis, "msfs.d.flaps_const");
  EXPECT_EQ(constant["distinct_values"], parse_json("[3]"));
  EXPECT_EQ(constant["fresh_samples"], 1);
  EXPECT_EQ(constant["stale_samples"], 1);
  EXPECT_EQ(analyser_row(analysis, "msfs.e.unsupported")["transport_status"], "unsupported");

  // Three sources changed but two become candidates: msfs.f.lamp has no canonical mapping and is
  // listed as unresolved instead. The strong candidate comes before the reversible one although
  // msfs.a.rev has the lower id.
  ASSERT_EQ(analysis["candidates"].size(), 2u);
  EXPECT_EQ(analysis["candidates"][0]["catalog_source_id"], "msfs.b.flaps");
  EXPECT_EQ(analysis["candidates"][0]["authority"], "evidence_only");
  EXPECT_EQ(analysis["candidates"][1]["catalog_source_id"], "msfs.a.rev");
  EXPECT_EQ(analysis["unresolved"], parse_json(R"({"known_source_not_available": ["msfs.e.unsupported", "msfs.f.lamp"],
      "available_but_constant": ["msfs.d.flaps_const"], "changing_without_canonical_mapping": ["msfs.f.lamp"],
      "canonical_field_with_no_changing_source": ["flaps_index", "parking_brake"],
      "transport_unsupported": ["msfs.e.unsupported"]})"));

  const Json& fingerprint = analysis["fingerprint"];
  EXPECT_EQ(fingerprint["schema"], FINGERPRINT_SCHEMA);
  EXPECT_EQ(fingerprint["sources_requested"], 61);
  EXPECT_EQ(fingerprint["sources_constant"], 1);
  EXPECT_TRUE(fingerprint["aircraft_addon_version"].is_null());
  EXPECT_EQ(fingerprint["candidate_correlations"], analysis["candidates"]);

  // The returned analysis carries the fingerprint inside it, but analysis.json leaves it out and
  // sensor_fingerprint.json holds it, hence the erase before comparing.
  Json written = parse_json(test::read_file(dir / "analysis.json"));
  Json expected = analysis;
  expected.erase("fingerprint");
  EXPECT_EQ(written, expected);
  EXPECT_EQ(parse_json(test::read_file(dir / "sensor_fingerprint.json")), fingerprint);
  // Parsing hides the layout, so the raw text is checked for two-space indentation and for the
  // session id as first key.
  EXPECT_TRUE(test::read_file(dir / "analysis.json").starts_with("{\n  \"audit_session_uuid\": "));
  EXPECT_EQ(test::read_file(dir / "analysis.md"),
            "# Sensor audit analysis\n\n- Session: `7f1c2a9e-0000-4000-8000-000000000001`\n- Sources observed: 5\n"
            "- Sources changing: 3\n- Evidence-only candidates: 2\n\nNo candidate in this report is operational "
            "authority.\n");
  EXPECT_FALSE(analysis["generated_at"].get<std::string>().ends_with("Z"));

  // Without writing: the same result but for the time, and no file touched.
  std::filesystem::remove(dir / "analysis.md");
  Json again = analyse_session(dir.path(), /*write_outputs=*/false);
  again.erase("generated_at");
  Json first = analysis;
  first.erase("generated_at");
  EXPECT_EQ(again, first);
  EXPECT_FALSE(std::filesystem::exists(dir / "analysis.md"));
}

TEST(SensorAuditAnalyser, ChunkReadingRules) {
  // Three events of one source whose value equals their time, so the order of distinct_values
  // shows the order in which the lines were read.
  const std::string a = test::compact_text(analyser_event(1, "VALUE_OBSERVED", "s.a", 1));
  const std::string b = test::compact_text(analyser_event(2, "VALUE_CHANGED", "s.a", 2));
  const std::string c = test::compact_text(analyser_event(3, "VALUE_CHANGED", "s.a", 3));
  const auto transitions = [](const Json& analysis) {
    return analysis["sources"].empty() ? Json(-1) : analysis["sources"][0]["transition_count"];
  };
  const auto values = [](const Json& analysis) { return analysis["sources"][0]["distinct_values"]; };
  {
    SCOPED_TRACE("name order, not time order; CR LF and CR line ends");
    test::TempDir dir("audit_chunks");
    test::write_file(dir / "session.json", "{}");
    // Chunk 2 is stored first and holds c before b. Reading by name and then by line gives 1, 3,
    // 2, whereas sorting by time would give 1, 2, 3. The lone CR has to end a line, or c and b
    // would form one unreadable line.
    analyser_write_chunk(dir, 2, analyser_gzip(c + "\r" + b + "\r\n"));
    analyser_write_chunk(dir, 1, analyser_gzip(a + "\n"));
    EXPECT_EQ(values(analyse_session(dir.path(), false)), parse_json("[1, 3, 2]"));
  }
  {
    SCOPED_TRACE("a bad line ends its file; arrays and numbers are skipped; the next file is read");
    test::TempDir dir("audit_chunks");
    test::write_file(dir / "session.json", "{}");
    analyser_write_chunk(dir, 1, analyser_gzip(a + "\n[1]\n7\n" + b + "\n{bad\n" + c + "\n"));
    analyser_write_chunk(dir, 2, analyser_gzip(c + "\n\n" + b + "\n"));
    EXPECT_EQ(values(analyse_session(dir.path(), false)), parse_json("[1, 2, 3]"));
    // The two chunks hold four VALUE_CHANGED lines. Counting b before {bad in the first and c
    // before the blank line in the second gives 2, so an empty line ends its file as a bad one
    // does. The distinct values would be 1, 2, 3 either way.
    EXPECT_EQ(transitions(analyse_session(dir.path(), false)), 2);
  }
  {
    SCOPED_TRACE("a file that is not gzip, or fails its check value, ends without failing the analysis");
    test::TempDir dir("audit_chunks");
    test::write_file(dir / "session.json", "{}");
    analyser_write_chunk(dir, 1, a + "\n");
    std::string bad_crc = analyser_gzip(b + "\n");
    // A gzip member ends in a four-byte CRC followed by a four-byte length, so eight bytes from
    // the end is the first CRC byte. XOR with a non-zero value is sure to change it, while the
    // deflate data stays intact.
    bad_crc[bad_crc.size() - 8] ^= 0x55;
    analyser_write_chunk(dir, 2, bad_crc);
    analyser_write_chunk(dir, 3, analyser_gzip(c + "\n"));
    const Json analysis = analyse_session(dir.path(), false);
    // A last value of 3 shows that the third chunk was still read after two damaged ones. It does
    // not settle whether b, whose data decompresses before the check value fails, was counted.
    EXPECT_EQ(analysis["sources"][0]["last_value"], 3);
  }
  {
    SCOPED_TRACE("a FIFO or a link among the chunks is passed over, never read or waited on");
    test::TempDir dir("audit_chunks");
    test::write_file(dir / "session.json", "{}");
    analyser_write_chunk(dir, 1, analyser_gzip(a + "\n"));
    analyser_write_chunk(dir, 4, analyser_gzip(b + "\n"));
    // The link target and the FIFO both carry c, so reading either would add a 3 to the values.
    // Chunk 4 follows them in name order, so its 2 shows that reading went on past both.
    test::write_file(dir / "elsewhere.gz", analyser_gzip(c + "\n"));
    std::filesystem::create_symlink(dir / "elsewhere.gz", dir / "chunks" / "chunk_000003.jsonl.gz");
    const test::FifoFeeder feeder(dir / "chunks" / "chunk_000002.jsonl.gz", analyser_gzip(c + "\n"));
    EXPECT_EQ(values(analyse_session(dir.path(), false)), parse_json("[1, 2]"));
    EXPECT_FALSE(feeder.opened());
  }
  struct Fatal {
    const char* name;
    std::string bytes;
    const char* kind;
  };
  const std::string whole = analyser_gzip(a + "\n" + b + "\n" + c + "\n");
  std::string corrupt = whole;
  // zlib's plain gzip header is ten bytes long, so offsets 12 and 13 lie inside the deflate data.
  corrupt[12] = static_cast<char>(0xff);
  corrupt[13] = static_cast<char>(0xff);
  // Dropping 12 bytes removes the eight-byte trailer and the last four bytes of deflate data, so
  // the end of the stream is not reached. The byte 0xff cannot occur in UTF-8; it sits inside
  // quotes, so the line otherwise has the form of a JSON string.
  for (const Fatal& f : std::vector<Fatal>{{"cut short", whole.substr(0, whole.size() - 12), "EOFError"},
                                           {"corrupt data", corrupt, "zlib.error"},
                                           {"not UTF-8", analyser_gzip(a + "\n\"\xff\"\n"), "UnicodeDecodeError"}}) {
    SCOPED_TRACE(f.name);
    test::TempDir dir("audit_chunks");
    test::write_file(dir / "session.json", "{}");
    analyser_write_chunk(dir, 1, f.bytes);
    try {
      (void)analyse_session(dir.path());
      ADD_FAILURE() << "analysed";
    } catch (const AnalysisError& e) {
      EXPECT_EQ(e.kind(), f.kind);
    }
    // The run used the default that writes outputs, so the missing file shows that the failure
    // came before analysis.json was written.
    EXPECT_FALSE(std::filesystem::exists(dir / "analysis.json"));
  }
}

TEST(SensorAuditAnalyser, EmptyAndBrokenSessions) {
  test::TempDir dir("audit_empty");
  try {
    (void)analyse_session(dir.path());
    ADD_FAILURE() << "analysed without session.json";
  } catch (const AnalysisError& e) {
    EXPECT_EQ(e.kind(), "FileNotFoundError");
  }
  test::write_file(dir / "session.json", "{}");
  // The test has stored no chunks at this point, and a session without recorded events gives zero
  // counts and written files rather than an error.
  const Json analysis = analyse_session(dir.path());
  EXPECT_EQ(analysis["source_count"], 0);
  EXPECT_TRUE(analysis["audit_session_uuid"].is_null());
  EXPECT_EQ(analysis["fingerprint"]["aircraft_identity"], Json::object());
  EXPECT_EQ(analysis["fingerprint"]["sources_requested"], 0);
  EXPECT_TRUE(test::read_file(dir / "analysis.md").find("- Session: `None`\n- Sources observed: 0\n") !=
              std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir / "sensor_fingerprint.json"));

  test::write_file(dir / "session.json", "[]");
  EXPECT_THROW((void)analyse_session(dir.path()), AnalysisError);
}

TEST(SensorAuditAnalyser, ValueHistories) {
  struct History {
    const char* name;
    std::vector<Json> values;  // the first observed, the rest changes
    const char* status;
    std::size_t distinct;
  };
  std::vector<Json> many;
  for (int i = 0; i < 65; ++i) many.emplace_back(i);
  // The status depends on returning to an earlier value: 5 7 5 returns once, 5 7 5 7 5 returns
  // twice and counts as repeatable, 0 1 2 does not return. The 65 values show distinct_value_count
  // stopping at 64. The two lists are one distinct value because 1 equals 1.0, yet the
  // VALUE_CHANGED event still makes the status a changing one.
  const std::vector<History> cases = {
      {"5 7 5", {5, 7, 5}, "REVERSIBLE_TRANSITION", 2},
      {"5 7 5 7 5", {5, 7, 5, 7, 5}, "REPEATABLE_REVERSIBLE_TRANSITION", 2},
      {"5 7", {5, 7}, "OBSERVED_CHANGING", 2},
      {"0 1 2", {0, 1, 2}, "OBSERVED_CHANGING", 3},
      {"65 values", many, "OBSERVED_CHANGING", 64},
      {"lists", {Json::array({1, 2}), Json::array({1.0, 2.0})}, "OBSERVED_CHANGING", 1},
  };
  for (const History& h : cases) {
    SCOPED_TRACE(h.name);
    test::TempDir dir("audit_values");
    test::write_file(dir / "session.json", "{}");
    std::string text;
    for (std::size_t i = 0; i < h.values.size(); ++i) {
      text += test::compact_text(analyser_event(static_cast<double>(100 * i), i ? "VALUE_CHANGED" : "VALUE_OBSERVED",
                                                "s", h.values[i])) + "\n";
    }
    analyser_write_chunk(dir, 1, analyser_gzip(text));
    const Json result = analyse_session(dir.path(), false);
    const Json& row = result["sources"][0];
    EXPECT_EQ(row["observational_status"], h.status);
    EXPECT_EQ(row["distinct_value_count"], h.distinct);
  }
  using detail::analyser_numeric;
  using detail::analyser_same_value;
  // Booleans compare as the numbers 1 and 0, but text is not converted, so "1" differs from 1. As
  // a numeric reading, true and NaN both give none.
  EXPECT_TRUE(analyser_same_value(1, true));
  EXPECT_TRUE(analyser_same_value(0.0, false));
  EXPECT_FALSE(analyser_same_value("1", 1));
  EXPECT_FALSE(analyser_numeric(true));
  EXPECT_FALSE(analyser_numeric(std::nan("")));
  EXPECT_EQ(analyser_numeric(-0.0), 0.0);

  // Observed only: 0 and "off" count as always zero; false alone has no reading; a null
  // first value gives way to the first real one.
  test::TempDir dir("audit_values");
  test::write_file(dir / "session.json", "{}");
  std::string text;
  for (const auto& [id, value, t] : std::vector<std::tuple<const char*, Json, double>>{
           {"z", 0, 1}, {"z", "off", 2}, {"f", false, 3}, {"n", nullptr, 4}, {"n", 4, 5}, {"t", 1, 6}, {"t", true, 7}}) {
    text += test::compact_text(analyser_event(t, "VALUE_OBSERVED", id, value)) + "\n";
  }
  text += test::compact_text(Json{{"event_type", "AUDIT_MARK"}, {"catalog_source_id", "m"}, {"label", "x"}}) + "\n";
  text += test::compact_text(Json{{"event_type", "VALUE_CHANGED"}, {"new_value", 1}}) + "\n";
  analyser_write_chunk(dir, 1, analyser_gzip(text));
  const Json analysis = analyse_session(dir.path(), false);
  EXPECT_EQ(analysis["source_count"], 4);  // neither the marker nor the id-less event makes a row
  EXPECT_EQ(analyser_row(analysis, "z")["always_zero_observed"], true);
  EXPECT_EQ(analyser_row(analysis, "z")["min"], 0.0);
  EXPECT_EQ(analyser_row(analysis, "f")["always_zero_observed"], false);
  EXPECT_TRUE(analyser_row(analysis, "f")["max"].is_null());
  EXPECT_EQ(analyser_row(analysis, "n")["first_value"], 4);
  EXPECT_EQ(analyser_row(analysis, "n")["first_value_seen_at"], "t5.000000");
  EXPECT_EQ(analyser_row(analysis, "t")["always_constant_observed"], true);
}

TEST(SensorAuditAnalyser, CandidateOrder) {
  test::TempDir dir("audit_order");
  test::write_file(dir / "session.json", "{}");
  std::string text;
  const auto add = [&text](double t, const char* type, const char* id, Json v) {
    text += test::compact_text(analyser_event(t, type, id, std::move(v))) + "\n";
  };
  // "m": marker-correlated with 2 changes; "c": 9 changes; "s": strong with 4.
  add(0, "VALUE_OBSERVED", "m", 0);
  add(100, "VALUE_CHANGED", "m", 1);
  add(101, "VALUE_CHANGED", "m", 2);
  text += test::compact_text(Json{{"event_type", "AUDIT_MARK"}, {"timestamp_epoch", 100.5}, {"label", "m"}}) + "\n";
  add(0, "VALUE_OBSERVED", "c", 0);
  for (int i = 1; i <= 9; ++i) add(200 + 10 * i, "VALUE_CHANGED", "c", i);
  add(0, "VALUE_OBSERVED", "s", 0);
  // i % 2 gives 1, 0, 1, 0 after the initial 0, so "s" keeps returning to earlier values, while
  // "c" only climbs. Changes ten seconds apart leave the mark at 411 within three seconds of the
  // change at 410 alone.
  for (int i = 1; i <= 4; ++i) add(400 + 10 * i, "VALUE_CHANGED", "s", i % 2);
  text += test::compact_text(Json{{"event_type", "AUDIT_MARK"}, {"timestamp_epoch", 411.0}, {"label", "s"}}) + "\n";
  analyser_write_chunk(dir, 1, analyser_gzip(text));
  const Json analysis = analyse_session(dir.path(), false);
  std::vector<std::string> order;
  for (const Json& c : analysis["candidates"]) order.push_back(c["catalog_source_id"].get<std::string>() + ":" +
                                                                c["status"].get<std::string>());
  // The events were added in the order m, c, s, so keeping input order would fail. Strong status
  // puts s with 4 changes ahead of c with 9, but marker correlation does not lift m with 2 above
  // c.
  EXPECT_EQ(order, (std::vector<std::string>{"s:STRONG_CANDIDATE", "c:OBSERVED_CHANGING", "m:MARKER_CORRELATED"}));
}

TEST(SensorFingerprintComparison, GroupsByCanonicalField) {
  test::TempDir dir("audit_compare");
  // The bare 3 among the correlations is passed over, the empty canonical name lands under
  // "unknown", and the status and count missing there become null.
  test::write_file(dir / "msfs.json", R"({"simulator": "msfs", "effective_profile": "fbw_a32nx",
      "candidate_correlations": [{"canonical_candidate": "flaps_index", "catalog_source_id": "m.f",
      "status": "STRONG_CANDIDATE", "transition_count": 4, "authority": "evidence_only"}, 3,
      {"canonical_candidate": "", "catalog_source_id": "m.x"}]})");
  test::write_file(dir / "xplane.json", R"({"simulator": "xplane", "candidate_correlations": [
      {"canonical_candidate": "flaps_index", "catalog_source_id": "x.f", "status": "OBSERVED_CHANGING",
       "transition_count": 2}]})");
  test::write_file(dir / "array.json", "[1, 2]");
  test::write_file(dir / "bare.json", "{}");
  test::write_file(dir / "text.json", R"({"candidate_correlations": "abc"})");
  // array.json, bare.json and text.json add nothing and cause no error. xplane.json is given twice
  // and yields two equal rows, so repeated inputs are not merged.
  const std::vector<std::filesystem::path> paths{dir / "msfs.json", dir / "xplane.json", dir / "array.json",
                                                 dir / "bare.json", dir / "text.json", dir / "xplane.json"};
  const Json result = compare_fingerprints(paths);
  EXPECT_EQ(test::compact_text(result),
            test::compact_text(parse_json(R"({"schema": "flyvane_v2.sensor_audit_comparison.v1",
      "authority_promotion": false, "candidates": {
        "flaps_index": [
          {"simulator": "msfs", "effective_profile": "fbw_a32nx", "catalog_source_id": "m.f",
           "status": "STRONG_CANDIDATE", "transition_count": 4},
          {"simulator": "xplane", "effective_profile": null, "catalog_source_id": "x.f",
           "status": "OBSERVED_CHANGING", "transition_count": 2},
          {"simulator": "xplane", "effective_profile": null, "catalog_source_id": "x.f",
           "status": "OBSERVED_CHANGING", "transition_count": 2}],
        "unknown": [{"simulator": "msfs", "effective_profile": "fbw_a32nx", "catalog_source_id": "m.x",
           "status": null, "transition_count": null}]}})")));
  EXPECT_EQ(compare_fingerprints({})["candidates"], Json::object());

  // An explicit null fails, although an absent key and a string were both accepted above.
  test::write_file(dir / "null.json", R"({"candidate_correlations": null})");
  const std::vector<std::filesystem::path> bad{dir / "null.json"};
  EXPECT_THROW((void)compare_fingerprints(bad), AnalysisError);
  const std::vector<std::filesystem::path> missing{dir / "missing.json"};
  EXPECT_THROW((void)compare_fingerprints(missing), AnalysisError);
}

}  // namespace
}  // namespace flyvane_v2::audit
