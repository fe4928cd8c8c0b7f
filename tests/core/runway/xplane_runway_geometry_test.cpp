/*
 * Checks how the runways of one airport are found in an X-Plane installation, using temporary
 * folders with small apt.dat and scenery_packs.ini files. The checks build on each other:
 * parse_row_100 turns one split line into a record, read_airport collects the records of an
 * airport from one file, load_packs puts the scenery folders in order, and
 * resolve_effective_airport walks that order to the first enabled pack holding the airport or
 * reports why there is none. Finding the installation itself is checked last, through environment
 * variables and marker files.
 */
#include "flyvane_v2/core/runway/xplane_runway_geometry.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "flyvane_v2/core/app/sha256.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

namespace fs = std::filesystem;
using test::compact_text;
using test::TempDir;
using test::write_file;

// A land runway row: end designators and coordinates, 26 tokens unless `extra` adds some.
std::string row_100(const std::string& end1, const std::string& lat1, const std::string& lon1, const std::string& end2,
                    const std::string& lat2, const std::string& lon2, const std::string& width = "45.00",
                    const std::string& surface = "1", const std::string& displaced1 = "0", const std::string& extra = "") {
  // The first end starts at token 8 and the second at token 17, counting from 0. Since extra is
  // appended directly to the last token, it has to begin with a blank.
  return "100 " + width + " " + surface + " 0 0.25 1 1 1 " + end1 + " " + lat1 + " " + lon1 + " " + displaced1 + " 0 2 0 0 0 " +
         end2 + " " + lat2 + " " + lon2 + " 0 0 2 0 0 0" + extra;
}

// Splits at every single blank, so two blanks in a row would give an empty token. That suits the
// rows built above, which use one blank between values.
std::vector<std::string> split_tokens(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t j = line.find(' ', i);
    out.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

// 16L is deliberately placed before 16C, so that sorted output can be told from file order. Each
// row ends with a newline, as airport() below expects.
const std::string kKseaRows = row_100("16L", "47.46380000", "-122.30790000", "34R", "47.43120000", "-122.30810000") + "\n" +
                              row_100("16C", "47.46380000", "-122.31100000", "34C", "47.43800000", "-122.31110000", "45", "2",
                                      "312.1") + "\n";

struct XplaneTree : ::testing::Test {
  TempDir dir{"xplane_root"};
  // Built from dir, so it has to be declared after it: members are initialised in the order of
  // declaration.
  fs::path root = dir / "X-Plane 12";
  double clock_now = 100.0;
  // Reads clock_now anew on each call, so a test controls the time by changing that member.
  iso_time::MonotonicClock clock = [this] { return clock_now; };

  // A folder without Custom Scenery is not accepted as an installation, so each test starts with
  // one in place.
  void SetUp() override { fs::create_directories(root / "Custom Scenery"); }
  void packs(const std::string& ini) { write_file(root / "Custom Scenery" / "scenery_packs.ini", ini); }
  // Writes to the usual place below the pack. Tests that need apt.dat directly in the pack folder
  // call write_file themselves.
  void apt(const fs::path& pack_dir, const std::string& body) { write_file(pack_dir / "Earth nav data" / "apt.dat", body); }
  static std::string airport(const std::string& header, const std::string& rows) {
    return "I\n1200 Version - data cycle 2024.01\n\n" + header + "\n" + rows + "99\n";
  }
};

TEST(XplaneRunwayRows, ValueRulesDropBadRows) {
  // Uses the extreme coordinates, 90 and 180 degrees with both signs, which must be accepted, and
  // a lower-case designator, which must come out in capitals.
  const std::string good = row_100("09l", "90", "-180", "27R", "-90", "180");
  // The 7 is the line number in the file; it is passed through to source_line.
  const auto record = xplane_apt::parse_row_100(split_tokens(good), 7);
  ASSERT_TRUE(record);
  EXPECT_EQ(compact_text(*record),
            R"({"width_m":45.0,"surface":1,"end1":"09L","end1_lat":90.0,"end1_lon":-180.0,"end1_displaced_m":0.0,)"
            R"("end1_overrun_m":0.0,"end2":"27R","end2_lat":-90.0,"end2_lon":180.0,"end2_displaced_m":0.0,)"
            R"("end2_overrun_m":0.0,"source_line":7})");
  struct Case {
    const char* name;
    std::string line;
    bool accepted;
  };
  // A row needs 26 tokens, and further ones are ignored. A width must be finite but may be
  // negative, the surface must be written as an integer, and a displaced threshold must not be
  // below 0.
  const Case cases[] = {
      {"27 tokens", good + " 9", true},
      {"25 tokens", good.substr(0, good.rfind(' ')), false},
      {"latitude 90.5", row_100("09", "90.5", "0", "27", "0", "0"), false},
      {"displaced -1", row_100("09", "1", "0", "27", "0", "0", "45", "1", "-1"), false},
      {"width nan", row_100("09", "1", "0", "27", "0", "0", "nan"), false},
      {"width inf", row_100("09", "1", "0", "27", "0", "0", "inf"), false},
      {"negative width", row_100("09", "1", "0", "27", "0", "0", "-3"), true},
      {"surface 1.0", row_100("09", "1", "0", "27", "0", "0", "45", "1.0"), false},
      {"name without allowed character", row_100("XY", "1", "0", "27", "0", "0"), false},
      {"name of five", row_100("09LRC", "1", "0", "27", "0", "0"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xplane_apt::parse_row_100(split_tokens(c.line), 1).has_value(), c.accepted);
  }
  // Blanks and punctuation are dropped before the length is judged. An unusable code gives an
  // empty text here, not an absent value.
  EXPECT_EQ(xplane_apt::safe_icao(test::parse_json(R"(" k-sea. ")")), "KSEA");
  EXPECT_EQ(xplane_apt::safe_icao(test::parse_json(R"("ab")")), "");
  EXPECT_EQ(xplane_apt::safe_icao(test::parse_json(R"("ABCDEFGHI")")), "");
  EXPECT_EQ(xplane_apt::safe_icao(Json()), "");
}

TEST_F(XplaneTree, AirportBlockIsReadUpToTheNextAirport) {
  const fs::path file = dir / "apt.dat";
  // The airport has a second header of type 17 with the same code, then another airport follows,
  // and then the same code appears once more.
  write_file(file, "A\n1100 Version\n\n1 433 1 0 ksea Seattle Tacoma Intl\n" + kKseaRows + "17 10 0 0 KSEA Heli Pad\n" +
                       row_100("16R", "47.46", "-122.32", "34L", "47.44", "-122.32") + "\n" + "1 12 0 0 KBFI Boeing\n" +
                       row_100("14R", "47.54", "-122.31", "32L", "47.52", "-122.30") + "\n1 433 1 0 KSEA Again\n" +
                       row_100("01", "1", "1", "19", "2", "2") + "\n99\n");
  const auto read = xplane_apt::read_airport(file, "KSEA");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, "1100");
  // The heliport header with the same code does not end the block, so 16R is still included. The
  // header of KBFI ends it, and the later KSEA block with runway 01 is not merged in.
  ASSERT_EQ(read->runways.size(), 3u);
  EXPECT_EQ(read->runways[2]["end1"], "16R");
  EXPECT_EQ(read->runways[0]["source_line"], 5);
  // Two headers and three runway rows are kept.
  ASSERT_EQ(read->bounded_lines.size(), 5u);
  // A header is cut to its first six tokens and keeps its original case, although the search
  // itself ignores case.
  EXPECT_EQ(read->bounded_lines[0], "1 433 1 0 ksea Seattle");
  EXPECT_EQ(read->bounded_lines[3], "17 10 0 0 KSEA Heli");
  // Runway rows are kept as encoded records with sorted keys, not as file text, so 47.46380000
  // becomes 47.4638.
  EXPECT_EQ(read->bounded_lines[1],
            R"({"end1":"16L","end1_displaced_m":0.0,"end1_lat":47.4638,"end1_lon":-122.3079,"end1_overrun_m":0.0,)"
            R"("end2":"34R","end2_displaced_m":0.0,"end2_lat":47.4312,"end2_lon":-122.3081,"end2_overrun_m":0.0,)"
            R"("source_line":5,"surface":1,"width_m":45.0})");
  // An unknown airport and an unreadable file give the same empty result.
  EXPECT_FALSE(xplane_apt::read_airport(file, "EGLL"));
  EXPECT_FALSE(xplane_apt::read_airport(dir / "missing.dat", "KSEA"));

  // The version counts on lines 1 to 3 only; an airport without land runways is found.
  write_file(file, "I\n\n\n1200 Version\n16 0 0 0 KSEA Seaplane\n");
  const auto late = xplane_apt::read_airport(file, "KSEA");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->version, "unknown");
  EXPECT_TRUE(late->runways.empty());
  EXPECT_EQ(late->bounded_lines, std::vector<std::string>{"16 0 0 0 KSEA Seaplane"});
  // The header ends in a bare CR and is still matched, while the 999 after the first CR is not
  // taken as the version.
  write_file(file, "I\r999\r\n1 1 0 0 KSEA\r");
  EXPECT_EQ(xplane_apt::read_airport(file, "KSEA")->version, "unknown");
}

// A line of several MB in a third-party apt.dat: only its head is read, the rest of it up
// to its LF is skipped (a CR and an airport header hidden in that rest are not seen), and the
// lines after it are read and numbered as usual.
TEST_F(XplaneTree, AnOverlongLineIsCutAndTheLinesAfterItAreRead) {
  const fs::path file = dir / "apt.dat";
  // Four megabytes, far more than the 64 KiB that are kept of a line.
  const std::string junk(4u << 20, 'x');
  for (const std::string& end : {std::string("\n"), std::string("\r\n")}) {
    SCOPED_TRACE(end.size());
    // The hidden header stands between two bare CRs inside the long line. A reader that treated CR
    // as a line end, or resumed within the line, would find KXXX.
    write_file(file, "I\n1200 Version\n\n1 12 0 0 KBFI Boeing\n99 " + junk + "\r1 433 1 0 KXXX Hidden\r" + junk + end +
                         "1 433 1 0 KSEA Seattle\n" + kKseaRows + "99\n");
    EXPECT_FALSE(xplane_apt::read_airport(file, "KXXX"));
    const auto read = xplane_apt::read_airport(file, "KSEA");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version, "1200");
    ASSERT_EQ(read->runways.size(), 2u);
    EXPECT_EQ(read->runways[0]["source_line"], 7);
    EXPECT_EQ(read->runways[1]["end1"], "16C");
  }
  // A line of exactly the longest kept length, then a short one: both whole.
  const std::string head = "1 433 1 0 KSEA ";
  // The head has 15 characters and is filled up to 65536. The newline follows directly after the
  // last kept character, where an off-by-one would swallow the next line or count one too many.
  write_file(file,
             "I\n1200 Version\n\n" + head + std::string(64 * 1024 - head.size(), 'n') + "\n" + kKseaRows + "99\n");
  const auto exact = xplane_apt::read_airport(file, "KSEA");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->runways.size(), 2u);
  EXPECT_EQ(exact->runways[0]["source_line"], 5);
}

// Entries are kept in the order of the list, including disabled ones and those whose folder does
// not exist; the fallback for the global airports comes after them.
TEST_F(XplaneTree, PackOrderFollowsTheListThenTheGlobalAirports) {
  std::string ini = "I\n1000 Version\nSCENERY\n\n";
  // Backslashes and the closing separator are normalised, so this entry becomes "Custom
  // Scenery/KSEA Pack".
  ini += "SCENERY_PACK Custom Scenery\\KSEA Pack\\\n";
  ini += "SCENERY_PACK_DISABLED Custom Scenery/Disabled/\n";
  ini += "SCENERY_PACK Custom Scenery/Missing/\n";
  ini += "SCENERY_PACK Custom Scenery/../../etc/\n";
  ini += "SCENERY_PACK C:/X-Plane 12/Custom Scenery/Elsewhere/\n";
  ini += "SCENERY_PACK /abs/pack/\n";
  // An entry without a path, and the next one with a tab in place of the blank after the keyword,
  // are both skipped.
  ini += "SCENERY_PACK \n";
  ini += "SCENERY_PACK\tCustom Scenery/Tabbed/\n";
  ini += "SCENERY_PACK_DISABLED Custom Scenery/Global Airports/\n";
  ini += "SCENERY_PACK Custom Scenery/Flat/\n";
  packs(ini);
  apt(root / "Custom Scenery" / "KSEA Pack", "I\n");
  write_file(root / "Custom Scenery" / "KSEA Pack" / "apt.dat", "I\n");  // Earth nav data wins over it
  apt(root / "Custom Scenery" / "Global Airports", "I\n");
  apt(root / "Global Scenery" / "Global Airports", "I\n");
  write_file(root / "Custom Scenery" / "Flat" / "apt.dat", "I\n");
  const auto list = xplane_apt::load_packs(root);
  // Six entries of the list and one fallback.
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0].relative_value, "Custom Scenery/KSEA Pack");
  EXPECT_EQ(list[0].source_class, "custom_apt_dat");
  EXPECT_EQ(list[0].apt_dat, root / "Custom Scenery" / "KSEA Pack" / "Earth nav data" / "apt.dat");
  EXPECT_EQ(list[1].enabled, false);
  EXPECT_EQ(list[2].relative_value, "Custom Scenery/Missing");
  // A pack without an apt.dat keeps its place in the order and simply has no file to read.
  EXPECT_FALSE(list[2].apt_dat);
  // The ".." and drive-letter entries take no place; a leading slash is dropped, so
  // "/abs/pack/" names a folder inside the installation.
  EXPECT_EQ(list[3].relative_value, "abs/pack");
  // Priorities count the kept entries from 0, so the two skipped entries before this one leave no
  // gap.
  EXPECT_EQ(list[3].priority, 3);
  EXPECT_EQ(list[4].relative_value, "Custom Scenery/Global Airports");
  EXPECT_FALSE(list[4].enabled);
  EXPECT_EQ(list[4].source_class, "global_airports");
  EXPECT_EQ(list[5].apt_dat, root / "Custom Scenery" / "Flat" / "apt.dat");
  // The disabled listing of the Custom Scenery Global Airports keeps its fallback out.
  EXPECT_EQ(list[6].relative_value, "GLOBAL_AIRPORTS_FALLBACK");
  EXPECT_EQ(list[6].directory, root / "Global Scenery");
  EXPECT_TRUE(list[6].enabled);

  // Without a list both fallbacks, Custom Scenery first; lines past 4096 are never read.
  fs::remove(root / "Custom Scenery" / "scenery_packs.ini");
  EXPECT_EQ(xplane_apt::load_packs(root).size(), 2u);
  packs(std::string(4096, '\n') + "SCENERY_PACK Custom Scenery/Flat/\n");
  EXPECT_EQ(xplane_apt::load_packs(root).size(), 2u);
}

TEST_F(XplaneTree, EffectiveAirportIsTheFirstEnabledPackHoldingIt) {
  // Four entries, each with a part to play: a disabled pack that holds the airport, an enabled one
  // without it, the expected match, and a later one that must not be reached.
  packs("I\n1000 Version\nSCENERY\n\n"
        "SCENERY_PACK_DISABLED Custom Scenery/Old KSEA/\n"
        "SCENERY_PACK Custom Scenery/Other/\n"
        "SCENERY_PACK Custom Scenery/KSEA Pack/\n"
        "SCENERY_PACK Custom Scenery/Later KSEA/\n");
  const std::string header = "1 433 1 0 KSEA Seattle Tacoma Intl";
  apt(root / "Custom Scenery" / "Old KSEA", airport(header, kKseaRows));
  apt(root / "Custom Scenery" / "Other", airport("1 12 0 0 KBFI Boeing", ""));
  write_file(root / "Custom Scenery" / "KSEA Pack" / "apt.dat", airport(header, kKseaRows));
  // If the walk went on past the match, this file would raise files_inspected above 2.
  apt(root / "Custom Scenery" / "Later KSEA", "not read");
  apt(root / "Global Scenery" / "Global Airports", airport(header, kKseaRows));

  const Json r = resolve_effective_airport(root, Json(" ksea "), clock);
  // Compares the names in their order too, so moving a field counts as a change.
  EXPECT_EQ(test::keys_of(r),
            (std::vector<std::string>{"source_type", "source_status", "source_class", "apt_dat_format_version", "arrival_icao",
                                      "geometry_fingerprint", "geometry_fingerprint_version", "source_relative_hash",
                                      "source_file_mtime_day_epoch", "raw_record_count", "raw_records",
                                      "airport_record_hash", "files_inspected", "visual_overlay_above_effective_apt",
                                      "resolver_elapsed_ms", "authority", "safe_for_scoring"}));
  EXPECT_EQ(r["source_status"], "available");
  // The pack without KSEA and the matching one were opened; the disabled one was not.
  EXPECT_EQ(r["files_inspected"], 2);
  EXPECT_EQ(r["apt_dat_format_version"], "1200");
  EXPECT_EQ(r["raw_record_count"], 2);
  // Sorted by designators: 16C before 16L.
  EXPECT_EQ(r["raw_records"][0]["end1"], "16C");
  // The hash is taken over the lower-cased relative path, so the record can identify the pack
  // without naming it.
  EXPECT_EQ(r["source_relative_hash"], sha256_hex("custom scenery/ksea pack"));
  EXPECT_EQ(r["geometry_fingerprint"], "38d108126a138e62fa6559c6a85ec8332009fc77acc71f62328e6cbaf20e8684");
  EXPECT_EQ(r["airport_record_hash"], "e77f84091e1d661840d74c5b6d39e3df4db02c8fc260088a965cc7b1d624809e");
  // The file time is cut to whole days of 86400 seconds.
  EXPECT_EQ(r["source_file_mtime_day_epoch"].get<std::int64_t>() % 86400, 0);
  EXPECT_EQ(r["authority"], "observational_only_not_scoring");
  EXPECT_EQ(r["safe_for_scoring"], false);
  // Neither the local folder nor the pack name may appear anywhere in the record.
  EXPECT_EQ(compact_text(r).find(dir.path().string()), std::string::npos);
  EXPECT_EQ(compact_text(r).find("KSEA Pack"), std::string::npos);

  // The same rows in another order and on other lines: same fingerprint, other record hash.
  const std::string swapped = row_100("16C", "47.46380000", "-122.31100000", "34C", "47.43800000", "-122.31110000", "45",
                                      "2", "312.1") + "\n\n" +
                              row_100("16L", "47.46380000", "-122.30790000", "34R", "47.43120000", "-122.30810000") + "\n";
  write_file(root / "Custom Scenery" / "KSEA Pack" / "apt.dat", airport(header, swapped));
  const Json moved = resolve_effective_airport(root, Json("KSEA"), clock);
  // The fingerprint is independent of row order and line numbers. The record hash changes because
  // the position in the file is part of what it covers.
  EXPECT_EQ(moved["geometry_fingerprint"], r["geometry_fingerprint"]);
  EXPECT_NE(moved["airport_record_hash"], r["airport_record_hash"]);
  // The Global Airports class changes it.
  packs("");
  const Json global = resolve_effective_airport(root, Json("KSEA"), clock);
  EXPECT_EQ(global["source_class"], "global_airports");
  EXPECT_EQ(global["source_relative_hash"], sha256_hex("global_airports_fallback"));
  EXPECT_NE(global["geometry_fingerprint"], r["geometry_fingerprint"]);
}

TEST_F(XplaneTree, UnavailableOutcomesAreRecords) {
  // Works just for records that carry limitation_reason, so using it on a successful result would
  // fail the test.
  const auto reason_of = [&](const Json& r) { return r["limitation_reason"].get<std::string>(); };
  clock_now = 100.0;
  // Every reading moves the clock on by 1.5 s. The 1500 ms expected below therefore mean one
  // reading at the start and one at the end.
  iso_time::MonotonicClock stepping = [this] {
    const double t = clock_now;
    clock_now += 1.5;
    return t;
  };
  const Json invalid = resolve_effective_airport(root, Json("k"), stepping);
  EXPECT_EQ(compact_text(invalid),
            R"({"source_type":"xplane_effective_apt_dat","source_status":"unavailable","limitation_reason":"invalid_icao",)"
            R"("arrival_icao":"","geometry_fingerprint":"","geometry_fingerprint_version":)"
            R"("xplane_effective_apt_runway_geometry_fingerprint_v1","raw_record_count":0,"raw_records":[],)"
            R"("files_inspected":0,"resolver_elapsed_ms":1500,"authority":"observational_only_not_scoring",)"
            R"("safe_for_scoring":false})");
  // The first folder does not exist, and the next one exists but has no Custom Scenery inside.
  // Both give the same reason.
  EXPECT_EQ(reason_of(resolve_effective_airport(dir / "nowhere", Json("KSEA"), clock)), "xplane_root_unavailable");
  EXPECT_EQ(reason_of(resolve_effective_airport(dir.path(), Json("KSEA"), clock)), "xplane_root_unavailable");
  const Json none = resolve_effective_airport(root, Json("KSEA"), clock);
  // The installation is valid but contains no apt.dat yet, so the search ends without opening a
  // file.
  EXPECT_EQ(reason_of(none), "airport_not_found");
  EXPECT_EQ(none["files_inspected"], 0);

  std::string rows;
  // Sixty-five rows with different longitudes, one more than the limit of 64.
  for (int i = 0; i < 65; ++i) rows += row_100("01", "1", std::to_string(i * 0.01), "19", "2", "2") + "\n";
  apt(root / "Global Scenery" / "Global Airports", airport("1 1 0 0 KSEA Big", rows));
  const Json limit = resolve_effective_airport(root, Json("KSEA"), clock);
  // Too many runways make the whole result unavailable; the list is not silently cut to 64.
  EXPECT_EQ(reason_of(limit), "runway_record_limit");
  EXPECT_EQ(limit["files_inspected"], 1);
  // Removes the last row with its newline. The remaining 64 are exactly the limit and must pass.
  rows.erase(rows.rfind("100 "));
  apt(root / "Global Scenery" / "Global Airports", airport("1 1 0 0 KSEA Big", rows));
  EXPECT_EQ(resolve_effective_airport(root, Json("KSEA"), clock)["raw_record_count"], 64);

  // An empty airport is found, with a fingerprint over no runways.
  apt(root / "Global Scenery" / "Global Airports", airport("1 1 0 0 KSEA Empty", ""));
  const Json empty = resolve_effective_airport(root, Json("KSEA"), clock);
  // An airport without runways has a status of its own, so it can be told from one that was not
  // found.
  EXPECT_EQ(empty["source_status"], "airport_without_land_runways");
  EXPECT_EQ(empty["raw_records"], Json::array());
}

TEST_F(XplaneTree, PackBoundStopsTheWalk) {
  std::string ini;
  // These 2048 entries use up the bound on packs while staying well below the limit of 4096 lines,
  // so it is the pack bound that is tested.
  for (int i = 0; i < 2048; ++i) ini += "SCENERY_PACK Custom Scenery/Empty" + std::to_string(i) + "/\n";
  packs(ini);
  apt(root / "Custom Scenery" / "Empty0", "I\n");
  // The airport does exist in the fallback, but that comes after the 2048 entries and is not
  // reached.
  apt(root / "Global Scenery" / "Global Airports", airport("1 433 1 0 KSEA Seattle", kKseaRows));
  const Json r = resolve_effective_airport(root, Json("KSEA"), clock);
  EXPECT_EQ(r["limitation_reason"], "airport_not_found");
  // Empty0 is the only pack in reach that has a file.
  EXPECT_EQ(r["files_inspected"], 1);
}

TEST_F(XplaneTree, RootDiscoveryOrder) {
  test::ScopedEnv env;
  const fs::path markers = dir / "appdata";
  const fs::path home = dir / "home";
  // Both locations are pointed into the temporary folder and the override is cleared, so that an
  // installation on the machine running the test cannot affect the result.
  env.set("LOCALAPPDATA", markers.string());
  env.set("HOME", home.string());
  env.set("FLYVANE_V2_XPLANE_ROOT", std::nullopt);
  EXPECT_FALSE(discover_xplane_root());

  fs::create_directories(dir / "link-target" / "Custom Scenery");
  // The marker names the link, but the result must be the resolved folder behind it.
  fs::create_symlink(dir / "link-target", dir / "linked");
  // Covers a byte order mark, CRLF, an empty line and blanks around a path. The first folder does
  // not exist, and the search must go on to the next line.
  write_file(markers / "x-plane_install_12.txt",
             "\xEF\xBB\xBF" + (dir / "missing").string() + "\r\n\n   " + (dir / "linked").string() + "  \n");
  // This marker is valid too, but the version 12 marker is consulted first and already gives a
  // result.
  write_file(markers / "x-plane_install_11.txt", root.string() + "\n");
  EXPECT_EQ(discover_xplane_root(), fs::canonical(dir / "link-target"));
  // The override takes precedence over both markers.
  env.set("FLYVANE_V2_XPLANE_ROOT", root.string());
  EXPECT_EQ(discover_xplane_root(), fs::canonical(root));

  // Only 16 candidates: the override and the first 15 marker lines; the version 11 marker
  // is not reached.
  env.set("FLYVANE_V2_XPLANE_ROOT", (dir / "no-root").string());
  std::string many;
  for (int i = 0; i < 20; ++i) many += (dir / ("missing" + std::to_string(i))).string() + "\n";
  write_file(markers / "x-plane_install_12.txt", many);
  EXPECT_FALSE(discover_xplane_root());

  // Without LOCALAPPDATA the markers are read from ~/.x-plane.
  env.set("LOCALAPPDATA", "");
  env.set("FLYVANE_V2_XPLANE_ROOT", std::nullopt);
  write_file(home / ".x-plane" / "x-plane_install_12.txt", root.string() + "\n");
  EXPECT_EQ(discover_xplane_root(), fs::canonical(root));
}

}  // namespace
}  // namespace flyvane_v2::core
