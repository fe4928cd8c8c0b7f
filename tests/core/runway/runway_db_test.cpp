/*
 * Checks how runway CSV files become a database of directed runway entries keyed by airport and
 * designator, and how that database answers lookups. The fixture writes text to a temporary file
 * and loads it, so most tests compare a literal CSV with the entries, warnings and metadata it
 * yields. Problems in a row become warnings and the load goes on, while a source that gives no
 * entries becomes a failed result with an error text. Further tests follow bootstrap through its
 * chain of override, primary and sample files, and check the airport reference point averaged from
 * runway ends.
 */
#include "flyvane_v2/core/runway/runway_db.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

namespace fs = std::filesystem;
using test::compact_text;
using test::TempDir;
using test::write_file;

// Pair shape: one row describes both ends and yields two entries, one for each direction. The line
// end is part of the constant, so rows can be appended directly.
constexpr const char* kPairHeader = "icao,le_ident,he_ident,le_lat,le_lon,he_lat,he_lon,length_m\n";
// Directed shape: one row yields one entry, with a heading of its own.
constexpr const char* kRunwayHeader = "icao,runway,threshold_lat,threshold_lon,end_lat,end_lon,heading_deg,length_m\n";

struct RunwayDbFixture : ::testing::Test {
  TempDir dir{"runway_db"};
  // Each call overwrites the same r.csv, so one test can load several texts in turn.
  RunwayDbLoadResult load(std::string_view bytes) {
    write_file(dir / "r.csv", bytes);
    return RunwayDbLoader::load_csv(dir / "r.csv", "import_csv");
  }
  // Needs a successful load, because a failed one carries no database to dereference.
  static std::vector<std::string> keys(const RunwayDbLoadResult& r) {
    std::vector<std::string> out;
    for (const auto& [key, geometry] : r.database->entries()) out.push_back(key.first + "/" + key.second);
    return out;
  }
};

TEST_F(RunwayDbFixture, BothShapesStoreDirectedEntries) {
  // Header names in capitals and padded; values trimmed and upper-cased; a quoted comma.
  auto r = load(" ICAO , Runway ,THRESHOLD_LAT,threshold_lon,end_lat,end_lon,heading_deg,length_m,\"a,b\"\n"
                "egll,09l ,51.4775,-0.4850,51.4780,-0.4330,370,3902,x\n"
                "EGLL,27R,51.4780,-0.4330,51.4775,-0.4850,-90,-5,\n"
                "EGLL,09R,51.4647,-0.4820,51.4650,-0.4340,not a number,0\n");
  ASSERT_TRUE(r.success) << r.error.value_or("");
  // Header names come back trimmed and in lower case, in file order, and the quoted "a,b" stays
  // one name.
  EXPECT_EQ(compact_text(r.metadata),
            R"({"fieldnames":["icao","runway","threshold_lat","threshold_lon","end_lat","end_lon","heading_deg","length_m","a,b"],)"
            R"("row_count":3,"loaded_rows":3,"duplicate_count":0})");
  // Lookup trims and upper-cases its arguments just as loading does with the values, so the sloppy
  // spelling still finds the entry.
  const auto* g = r.database->get_geometry(" egll ", "09l ");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->runway_ident, "09L");
  // Headings are brought into one turn: 370 becomes 370 - 360 = 10, and the -90 of 27R becomes -90
  // + 360 = 270.
  EXPECT_EQ(g->heading_deg, 10.0);
  EXPECT_EQ(g->length_m, 3902.0);
  EXPECT_EQ(r.database->get_geometry("EGLL", "27R")->heading_deg, 270.0);
  // A length of -5 and an unreadable heading leave the computed values.
  const auto* g27 = r.database->get_geometry("EGLL", "27R");
  // The fallback length is the distance between the two thresholds, and the fallback heading below
  // is the bearing from the entry's own threshold to the opposite one.
  EXPECT_NEAR(*g27->length_m, distance_m(*g27->threshold, *g27->opposite_threshold), 1e-9);
  const auto* g09r = r.database->get_geometry("EGLL", "09R");
  EXPECT_NEAR(*g09r->heading_deg, initial_bearing_deg(*g09r->threshold, *g09r->opposite_threshold), 1e-9);
  // Designators are matched as written, so a missing leading zero is not filled in.
  EXPECT_EQ(r.database->get_geometry("EGLL", "9L"), nullptr);
  EXPECT_EQ(r.database->get_geometry("", "09L"), nullptr);
  EXPECT_EQ(r.database->get_geometry("EGLL", "  "), nullptr);
  EXPECT_EQ(r.messages, std::vector<std::string>{"Runway DB loaded successfully."});

  auto pair = load(std::string(kPairHeader) + "KSEA,16L,34R,47.4638,-122.3079,47.4312,-122.3081,3627\n");
  ASSERT_TRUE(pair.success);
  EXPECT_EQ(keys(pair), (std::vector<std::string>{"KSEA/16L", "KSEA/34R"}));
  const auto* le = pair.database->get_geometry("KSEA", "16L");
  // For the LE entry the LE coordinates are the threshold and the HE coordinates the opposite end.
  // Both directions share the row's length.
  EXPECT_EQ(le->threshold, (GeoPoint{47.4638, -122.3079}));
  EXPECT_EQ(le->opposite_threshold, (GeoPoint{47.4312, -122.3081}));
  EXPECT_EQ(le->length_m, 3627.0);
  EXPECT_EQ(pair.database->get_geometry("KSEA", "34R")->length_m, 3627.0);
  // loaded_rows counts stored entries, not CSV rows: this single row adds two.
  EXPECT_EQ(pair.metadata["loaded_rows"], 2);
}

TEST_F(RunwayDbFixture, FileFormsReadAlike) {
  const std::string body = "EDDF,07L,50.0326,8.5347,50.0453,8.5869,4000\n";
  const auto plain = load(std::string(kPairHeader) + body);
  ASSERT_TRUE(plain.success);
  // The geometry as text is the yardstick, so each file form below must reproduce every field of
  // it exactly.
  const std::string reference = compact_text(plain.database->get_geometry("EDDF", "07L")->to_dict());
  struct Case {
    const char* name;
    std::string bytes;
  };
  // An unstripped byte-order mark would become part of the first header name and hide the icao
  // column. The CR case also ends without a line end, and the quoted line break must stay inside
  // its value.
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kPairHeader) + body},
      {"CRLF", "icao,le_ident,he_ident,le_lat,le_lon,he_lat,he_lon,length_m\r\nEDDF,07L,50.0326,8.5347,50.0453,8.5869,4000\r\n"},
      {"CR", "icao,le_ident,he_ident,le_lat,le_lon,he_lat,he_lon,length_m\rEDDF,07L,50.0326,8.5347,50.0453,8.5869,4000"},
      {"quoted values and a doubled quote column",
       "icao,le_ident,he_ident,le_lat,le_lon,he_lat,he_lon,length_m,\"no\"\"te\"\n\"EDDF\",\"07L\",50.0326,8.5347,50.0453,8.5869,4000,\"line\nbreak\"\n"},
      {"surplus fields ignored", std::string(kPairHeader) + "EDDF,07L,50.0326,8.5347,50.0453,8.5869,4000,extra,more\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = load(c.bytes);
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(compact_text(r.database->get_geometry("EDDF", "07L")->to_dict()), reference);
    // A count of 1 proves that the line break inside quotes did not start a second row.
    EXPECT_EQ(r.metadata["row_count"], 1);
  }
}

TEST_F(RunwayDbFixture, RowProblemsAreWarningsInOrder) {
  // The header is row 1, so the first counted row is row 2. Quoting "47,26" keeps it in one field,
  // which makes it a bad number rather than a shift of the columns after it.
  const auto r = load(std::string(kPairHeader) +
                      "\n"                                                         // empty line: not numbered
                      ",,,,,,,\n"                                                  // row 2: counted, silent
                      "LOWI,08,26,47.2600,11.3300,47.2610,11.3600,2000\n"          // row 3
                      "LOWI,08,26,47.2600,11.3300,47.2610,11.3600,2000\n"          // row 4: both keys again
                      ",08,26,1,2,3,4,\n"                                          // row 5
                      "LOWI,12,30,\"47,26\",11.33,47.27,11.36,\n"                  // row 6: decimal comma
                      "LOWI,13,31,inf,11.33,47.27,11.36,\n"                        // row 7: non-finite
                      "LOWI,14,32,47.26,11.33,47.27,11.36,nan\n"                   // row 8: non-finite length
                      "LOWI,15,33,47.26\n"                                         // row 9: short row
                      "LSZH,16,16,47.45,8.55,47.48,8.57,\n");                      // row 10: equal designators
  ASSERT_TRUE(r.success);
  // Row 8 has good coordinates but a length of nan, and is still rejected with the coordinate
  // message. A non-finite number rejects the whole row, unlike the unreadable heading in the first
  // test, which is ignored.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "Row 4: duplicate runway key LOWI/08, replacing existing entry.",
                            "Row 4: duplicate runway key LOWI/26, replacing existing entry.",
                            "Row 5 skipped: missing ICAO/le_ident/he_ident.",
                            "Row 6 skipped: invalid LE/HE coordinates.",
                            "Row 7 skipped: invalid LE/HE coordinates.",
                            "Row 8 skipped: invalid LE/HE coordinates.",
                            "Row 9 skipped: invalid LE/HE coordinates.",
                        }));
  // Rows 2 to 10 make nine. Rows 3, 4 and 10 store two entries each, giving six loaded, although
  // row 4 replaces those of row 3 and row 10 writes one key twice.
  EXPECT_EQ(compact_text(r.metadata), R"({"fieldnames":["icao","le_ident","he_ident","le_lat","le_lon","he_lat","he_lon","length_m"],)"
                                      R"("row_count":9,"loaded_rows":6,"duplicate_count":2})");
  // Equal LE/HE designators keep one entry, the HE direction, and count no duplicate.
  EXPECT_EQ(keys(r), (std::vector<std::string>{"LOWI/08", "LOWI/26", "LSZH/16"}));
  EXPECT_EQ(r.database->get_geometry("LSZH", "16")->threshold, (GeoPoint{47.48, 8.57}));
  // Counts the distinct keys left in the database, hence 3 against six loaded.
  EXPECT_EQ(r.runway_count, 3);

  // The directed shape follows the same rule: an infinite end longitude and an infinite heading
  // both reject their rows, with the message about thresholds. The last row leaves heading and
  // length blank and is accepted.
  const auto runway_shape = load(std::string(kRunwayHeader) + "EGLL,,1,2,3,4,,\nEGLL,09L,1,2,3,inf,,\nEGLL,09R,1,2,3,4,inf,\n"
                                                              "EGLL,27L,51.46,-0.43,51.46,-0.48,,\n");
  ASSERT_TRUE(runway_shape.success);
  EXPECT_EQ(runway_shape.warnings, (std::vector<std::string>{"Row 2 skipped: missing ICAO or runway ident.",
                                                             "Row 3 skipped: invalid threshold coordinates.",
                                                             "Row 4 skipped: invalid threshold coordinates."}));
}

TEST_F(RunwayDbFixture, SourceFailuresAreResults) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // The position in the UTF-8 message is a zero-based byte offset: the header takes 60 bytes and
  // the good row 36, so the bad byte sits at 96. A change to kPairHeader moves it.
  const Case cases[] = {
      {"empty", "", "CSV has no header fields."},
      {"only a byte-order mark", "\xEF\xBB\xBF", "CSV has no header fields."},
      {"empty first line", "\nicao,runway\n", "CSV has no header fields."},
      {"bad UTF-8", std::string(kPairHeader) + "LOWI,08,26,47.26,11.33,47.27,11.36,\n\xff\n",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 96: invalid start byte"},
      {"no shape", "a,b\n1,2\n3,4\n", "No valid runway entries were parsed from CSV."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = load(c.bytes);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.database);
    EXPECT_EQ(r.runway_count, 0);
  }
  // The load fails as a whole, yet each row is still counted and warned about, which tells the
  // user why nothing was parsed.
  const auto no_shape = load("a,b\n1,2\n3,4\n");
  EXPECT_EQ(no_shape.warnings, (std::vector<std::string>{"Row 2 skipped: unsupported CSV shape.", "Row 3 skipped: unsupported CSV shape."}));
  EXPECT_EQ(no_shape.metadata["row_count"], 2);
  // The good row ahead of the bad byte does not rescue the file, and no row warnings are reported.
  EXPECT_TRUE(load(std::string(kPairHeader) + "LOWI,08,26,47.26,11.33,47.27,11.36,\n\xff\n").warnings.empty());

  const auto missing = RunwayDbLoader::load_csv(dir / "none.csv", "bundled");
  EXPECT_EQ(missing.error, "CSV file does not exist: " + (dir / "none.csv").string());
  // The source path is filled in on failure too, so the caller can name the file.
  EXPECT_EQ(missing.source_path, (dir / "none.csv").string());
  const auto folder = RunwayDbLoader::load_csv(dir.path(), "bundled");
  EXPECT_EQ(folder.error, "CSV source is not a file: " + dir.path().string());
}

TEST_F(RunwayDbFixture, BootstrapFallsBackWithItsMessages) {
  const std::string good = std::string(kPairHeader) + "LOWI,08,26,47.26,11.33,47.27,11.36,\n";
  const fs::path primary = dir / "runways.csv";
  const fs::path sample = dir / "runways.sample.csv";
  const fs::path none = dir / "override.csv";
  const std::string none_error = "CSV file does not exist: " + none.string();
  // None of the files exists yet. The same loader serves every step below, as the files are looked
  // for at each bootstrap and not at construction.
  const RunwayDbLoader loader(primary, sample);

  // Primary missing: the sample serves, without fallback_used.
  write_file(sample, good + "x,y\n");
  auto r = loader.bootstrap();
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.source_type, "bundled_sample");
  EXPECT_FALSE(r.fallback_used);
  EXPECT_EQ(r.messages, (std::vector<std::string>{"Bundled primary runway DB unavailable; using bundled sample.",
                                                  "Runway DB loaded successfully."}));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"Row 3 skipped: missing ICAO/le_ident/he_ident.",
                                                  "Primary bundled DB load failed: CSV file does not exist: " + primary.string()}));

  // Override, primary and sample: the double fallback's order of texts.
  r = loader.bootstrap(none.string());
  EXPECT_TRUE(r.success);
  // Set because a requested override was replaced; going from primary to sample alone, as above,
  // leaves it false.
  EXPECT_TRUE(r.fallback_used);
  EXPECT_EQ(r.requested_source_path, none.string());
  EXPECT_EQ(r.messages, (std::vector<std::string>{"Override runway DB failed; falling back to bundled source.",
                                                  "Bundled primary runway DB unavailable; using bundled sample.",
                                                  "Runway DB loaded successfully."}));
  // Warnings run from the source that served back to the first one tried, so the override's
  // failure comes last.
  EXPECT_EQ(r.warnings.back(), "Override runway DB load failed: " + none_error);

  // A working override.
  write_file(none, good);
  r = loader.bootstrap(none.string());
  EXPECT_EQ(r.source_type, "import_csv");
  EXPECT_EQ(r.messages.front(), "Runway DB loaded from override source.");
  // Removes the override again so that the next step finds no source at all.
  fs::remove(none);

  // Nothing loads.
  fs::remove(sample);
  r = loader.bootstrap(none.string());
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.source_type, "bootstrap");
  // The errors are joined in the order the sources were tried: override, primary, sample.
  EXPECT_EQ(r.error, none_error + "; CSV file does not exist: " + primary.string() + "; CSV file does not exist: " +
                         sample.string());
  EXPECT_EQ(r.messages, std::vector<std::string>{"Both override and bundled runway DB loads failed."});
  EXPECT_EQ(test::keys_of(r.metadata), (std::vector<std::string>{"override", "bundled"}));
  // With nothing loaded, the bundled attempt is kept as a nested result with metadata and messages
  // of its own.
  EXPECT_EQ(r.metadata["bundled"]["metadata"]["bundled_sample_csv_path"], sample.string());
  EXPECT_EQ(r.metadata["bundled"]["messages"], test::parse_json(R"(["Bundled runway DB could not be loaded."])"));
  // Without an override the failure is reported as the bundled source's own, not as a combined
  // bootstrap failure.
  EXPECT_EQ(loader.bootstrap().source_type, "bundled");
}

TEST(RunwayDb, ShippedSampleLoadsThroughTheDefaultPaths) {
  // Uses the default paths instead of the fixture's, so this test depends on the sample file that
  // ships with the program.
  const RunwayDbLoader loader;
  EXPECT_EQ(loader.bundled_sample_csv_path().filename(), "runways.sample.csv");
  const auto r = loader.bootstrap();
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_GT(r.runway_count, 50);
  // No row warnings: at most the note on a missing primary file.
  EXPECT_LE(r.warnings.size(), 1u);
  ASSERT_NE(r.database->get_geometry("LOWI", "08"), nullptr);
  EXPECT_TRUE(r.database->get_geometry("LOWI", "26")->is_valid());
}

TEST(RunwayDb, AirportReferenceAveragesEndPoints) {
  RunwayDatabase db;
  db.put({"EGLL", "09L"}, RunwayCenterlineGeometry::from_thresholds(51.0, -1.0, 52.0, 1.0, "09L"));
  db.put({"EGLL", "27R"}, RunwayCenterlineGeometry::from_thresholds(52.0, 1.0, 51.0, -1.0, "27R"));
  // Only one end is known, so this airport's average rests on a single point.
  RunwayCenterlineGeometry one_end;
  one_end.threshold = GeoPoint{10.0, 20.0};
  db.put({"LOWI", "08"}, one_end);
  // put stores the key as given, while the lookup upper-cases its argument, so this entry never
  // joins the EGLL average. If it did, the count would be 6 instead of 4.
  db.put({"egll", "09L"}, RunwayCenterlineGeometry::from_thresholds(0, 0, 1, 1));
  db.put({"NFFN", "09"}, RunwayCenterlineGeometry::from_thresholds(0.0, 179.9, 0.0, -179.9));

  const auto ref = db.get_airport_reference(" egll ");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->point_count, 4);
  // The four end points have latitudes 51, 52, 52 and 51, mean 51.5, and longitudes -1, 1, 1 and
  // -1, mean 0.
  EXPECT_DOUBLE_EQ(ref->lat_deg, 51.5);
  EXPECT_DOUBLE_EQ(ref->lon_deg, 0.0);
  EXPECT_EQ(compact_text(ref->to_dict()),
            R"({"icao":"EGLL","name":null,"lat_deg":51.5,"lon_deg":0.0,"source":"runway_db_airport_centroid","point_count":4})");
  const auto lowi = db.get_airport_reference("LOWI");
  EXPECT_EQ(lowi->point_count, 1);
  EXPECT_EQ(lowi->lat_deg, 10.0);
  // Across the antimeridian the reference stays on it instead of the prime meridian.
  EXPECT_NEAR(std::fabs(db.get_airport_reference("NFFN")->lon_deg), 180.0, 1e-9);
  EXPECT_FALSE(db.get_airport_reference(""));
  EXPECT_FALSE(db.get_airport_reference("KJFK"));
  // All five stored keys count, the lower-case one included.
  EXPECT_EQ(compact_text(db.to_dict()), R"({"source_type":"","source_path":null,"runway_count":5,"metadata":{}})");

  // A result that was never filled still writes each key, with null for absent values, so readers
  // need not test for missing ones.
  RunwayDbLoadResult bare;
  bare.source_type = "bundled";
  EXPECT_EQ(compact_text(bare.to_dict()),
            R"({"source_type":"bundled","success":false,"runway_count":0,"source_path":null,"requested_source_path":null,)"
            R"("fallback_used":false,"error":null,"warnings":[],"messages":[],"metadata":{},"database":null})");
}

}  // namespace
}  // namespace flyvane_v2::core
