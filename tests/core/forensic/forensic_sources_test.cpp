/*
 * Checks how raw simulator variables are matched to named fields through a source map, captured as
 * a bounded document and rebuilt on the receiving side. A map starts from fifteen generic sources
 * and is extended by the overlay of a known profile, read from a JSON file. Capture walks the map
 * over a packet, and normalize walks the same map over a captured document, so both depend on the
 * map's order and bindings. A cache shares the maps, looks at the files again as its clock
 * advances and evicts the least recently used. The fixture supplies a temporary profile directory
 * and a clock the tests move by hand.
 */
#include "flyvane_v2/core/forensic/forensic_sources.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "support/profiles_fixture.hpp"
#include "support/json.hpp"

namespace fs = flyvane_v2::core::forensic_sources;
using flyvane_v2::Json;
using flyvane_v2::test::TempProfilesDir;

namespace {

Json parse(std::string_view text) { return flyvane_v2::test::parse_json(text); }

using flyvane_v2::pyjson::dumps;

using Row = std::tuple<std::string, std::string, std::string>;  // source, field, units

// Keeps the map's iteration order, so comparing the result with an expected list checks the order
// of sources as well as their bindings. That order decides which records a capture keeps once its
// list is full.
std::vector<Row> rows_of(const fs::SourceMap& map) {
  std::vector<Row> rows;
  for (const auto& [source, binding] : map) rows.emplace_back(source, binding.field, binding.units);
  return rows;
}

// The expected fifteen sources in map order. Other tests rely on the positions: index 10 is G
// FORCE and index 11 is AUTOPILOT MASTER, so inserting a row here shifts what they check.
const std::vector<Row>& generic_rows() {
  static const std::vector<Row> rows{
      {"AIRSPEED INDICATED", "ias_kts", "knots"},
      {"VERTICAL SPEED", "vs_fpm", "feet_per_minute"},
      {"PLANE BANK DEGREES", "bank_deg", "degrees"},
      {"RADIO HEIGHT", "radio_alt_ft", "feet"},
      {"PLANE ALT ABOVE GROUND", "height_agl_ft", "feet"},
      {"SIM ON GROUND", "on_ground", "Bool_numeric"},
      {"GEAR HANDLE POSITION", "gear_handle", "Bool_numeric"},
      {"GEAR CENTER POSITION", "gear_position_nose", "percent"},
      {"GEAR LEFT POSITION", "gear_position_left", "percent"},
      {"GEAR RIGHT POSITION", "gear_position_right", "percent"},
      {"G FORCE", "vertical_g", "GForce"},
      {"AUTOPILOT MASTER", "autopilot_engaged", "Bool_numeric"},
      {"AUTOPILOT FLIGHT DIRECTOR ACTIVE:1", "flight_director_left_on", "Bool_numeric"},
      {"AUTOPILOT FLIGHT DIRECTOR ACTIVE:2", "flight_director_right_on", "Bool_numeric"},
      {"AUTOTHROTTLE ACTIVE", "autothrottle_engaged", "Bool_numeric"},
  };
  return rows;
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// A profile whose overlay exercises every binding rule: a generic source rebound in
// place, a shared alias won by the later signal, the 128/129 code-point bound, aliases
// of the wrong kind, a group that is not a list, empty "sources" and a signal that
// feeds no forensic field.
std::string overlay_profile_json() {
  // The letter takes two bytes in UTF-8, so this alias tells a limit on code points from a limit
  // on bytes: 128 are accepted although they fill 256 bytes, and 129 are refused.
  const std::string alias128 = repeat("\u00e9", 128);  // 256 bytes, 128 code points
  const std::string alias129 = repeat("\u00e9", 129);
  return R"({"name": "zibo", "metadata": {"msfs_overlay": {"signals": {
      "beacon_on": {"sources": {"overlay": ["L:BEACON"]}},
      "gear_down": {"sources": {"first": ["L:GEAR_DOWN", 7, null, {"x": 1}, ["L:NESTED"]],
                                "text": "L:NOT_A_LIST",
                                "second": ["L:GEAR_DOWN_2"]}},
      "autopilot_engaged": {"sources": {"overlay": ["AUTOPILOT MASTER", "L:AP_SHARED"]}},
      "flaps_set": {"sources": {"overlay": [")" +
         alias128 + R"(", ")" + alias129 + R"(", "L:AP_SHARED"]}},
      "fms_vref_kts": {"sources": null},
      "loc_dev_dots": {"sources": {}},
      "gs_dev_dots": {"sources": false},
      "flap_ratio": {}
  }}}})";
}

std::vector<Row> overlay_profile_rows() {
  auto rows = generic_rows();
  // Rebinding a generic source replaces its binding but keeps its place at index 11. Its units
  // become UNKNOWN even though the field is the same as before.
  rows[11] = {"AUTOPILOT MASTER", "autopilot_engaged", "UNKNOWN"};
  // From the gear_down groups only the two text aliases inside lists survive. The number, null,
  // object and nested list are skipped one by one, and the group that is plain text is ignored
  // without spoiling its neighbours.
  rows.emplace_back("L:GEAR_DOWN", "gear_down", "UNKNOWN");
  rows.emplace_back("L:GEAR_DOWN_2", "gear_down", "UNKNOWN");
  // The alias is first inserted by autopilot_engaged and then taken over by flaps_set. It keeps
  // its earlier place, so it comes before the 128-letter alias although flaps_set lists it last.
  rows.emplace_back("L:AP_SHARED", "flaps_set", "UNKNOWN");
  rows.emplace_back(repeat("\u00e9", 128), "flaps_set", "UNKNOWN");
  return rows;
}

// A profile binding `n` aliases "L:SRC_<i>" to gear_down.
std::string wide_profile_json(std::size_t n) {
  Json aliases = Json::array();
  for (std::size_t i = 0; i < n; ++i) aliases.push_back("L:SRC_" + std::to_string(i));
  Json doc = Json::object();
  // Indexing a missing key creates it, so this one line builds the whole nested path.
  doc["metadata"]["msfs_overlay"]["signals"]["gear_down"]["sources"]["overlay"] = aliases;
  return dumps(doc);
}

class ForensicSourcesTest : public ::testing::Test {
 protected:
  // The clock callback captures the fixture and reads now on each call, so a test moves time by
  // changing now after the cache is made. The cache must not outlive the fixture.
  fs::SourceMapCache make_cache(std::size_t capacity = fs::SOURCE_MAP_CACHE_LIMIT) {
    return fs::SourceMapCache(
        profiles.dir(), [this] { return now; }, capacity);
  }
  // A new version of a profile file: new bytes and a clearly later modification time,
  // so the change shows even on file systems with coarse time stamps.
  void rewrite(std::string_view name, std::string_view json) {
    profiles.profile(name, json);
    const auto path = profiles.dir() / (std::string(name) + ".json");
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(10));
  }

  TempProfilesDir profiles;
  double now = 1000.0;
};

TEST(ForensicSourcesConstants, CatalogueSchemaAndFieldSets) {
  // The catalogue and the document carry different schema strings. They are not interchangeable:
  // normalize refuses a document marked with the catalogue's.
  EXPECT_EQ(fs::SOURCE_CATALOG, "flyvane.forensic_sources.v2");
  EXPECT_EQ(fs::DOCUMENT_SCHEMA, "flyvane.forensic_sources.v1");
  const std::vector<std::string_view> discrete(fs::DISCRETE_FIELDS.begin(), fs::DISCRETE_FIELDS.end());
  EXPECT_EQ(discrete,
            (std::vector<std::string_view>{"on_ground", "gear_handle", "gear_down", "flaps_set", "autopilot_engaged",
                                           "autopilot_1_engaged", "autopilot_2_engaged", "autothrottle_engaged",
                                           "flight_director_left_on", "flight_director_right_on"}));
  EXPECT_TRUE(fs::is_discrete_field("flaps_set"));
  EXPECT_FALSE(fs::is_discrete_field("ias_kts"));
  EXPECT_FALSE(fs::is_discrete_field("gear_position_nose"));

  // Forensic fields and the extra fields may be bound by an overlay; nothing else.
  for (auto field :
       {"ias_kts", "nav1_vert_signal", "fms_approach_flaps_set", "flaps_set", "autopilot_2_engaged", "gear_down",
        "gear_position_right"}) {
    EXPECT_TRUE(fs::is_bindable_field(field)) << field;
  }
  // on_ground and height_agl_ft have generic sources, but an overlay may not rebind them. Being
  // discrete does not make a field bindable either: flaps_set is both, on_ground is only discrete.
  for (auto field : {"beacon_on", "on_ground", "height_agl_ft", ""})
    EXPECT_FALSE(fs::is_bindable_field(field)) << field;

  EXPECT_TRUE(fs::is_known_profile("default"));
  EXPECT_TRUE(fs::is_known_profile("fslabs_a321"));
  EXPECT_TRUE(fs::is_known_profile("base_ga"));
  // Names match exactly. A change of case, a trailing space or a file suffix makes a name unknown,
  // and unknown names do not lead to a file being read.
  for (auto name : {"", "Zibo", "zibo ", "zibo.json", "base_airliner2"})
    EXPECT_FALSE(fs::is_known_profile(name)) << name;
}

TEST(ForensicSourcesShared, ProcessWideOperationsUseOneCache) {
  const Json doc = fs::capture(parse(R"({"AUTOTHROTTLE ACTIVE": 0})"), std::nullopt);
  EXPECT_EQ(doc["records"][0]["field"], "autothrottle_engaged");
  // Compares addresses, not contents: no profile and an unlisted profile share one generic map
  // object, also across the free function and the shared cache.
  EXPECT_EQ(fs::source_map(std::nullopt).get(), fs::shared_cache().source_map("not_a_profile").get());
  EXPECT_FALSE(fs::normalize(doc));  // a document without a known profile does not cross
}

TEST_F(ForensicSourcesTest, UnlistedProfilesGetTheGenericMapWithoutReadingAFile) {
  // Files exist under these names, with overlays, but only known names are loaded.
  profiles.profile("custom", overlay_profile_json());
  profiles.profile("Zibo", overlay_profile_json());
  auto cache = make_cache();
  // Absent, empty, unlisted and wrongly cased names are treated alike. This is not a load failure,
  // so load_error stays empty.
  for (std::optional<std::string_view> profile :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
        std::optional<std::string_view>{"custom"}, std::optional<std::string_view>{"Zibo"}}) {
    SCOPED_TRACE(profile.value_or("<none>"));
    const auto map = cache.source_map(profile);
    EXPECT_EQ(rows_of(*map), generic_rows());
    EXPECT_FALSE(map->load_error());
  }
  // The generic map is neither built per name nor given a cache slot, so a stream of unknown names
  // cannot push out the maps of real profiles.
  EXPECT_EQ(cache.builds(), 0u);
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(ForensicSourcesTest, OverlayAliasesExtendTheGenericMap) {
  profiles.profile("zibo", overlay_profile_json());
  auto cache = make_cache();
  const auto map = cache.source_map("zibo");
  EXPECT_FALSE(map->load_error());
  EXPECT_EQ(rows_of(*map), overlay_profile_rows());
  // Served from the cache: the same shared map, no second load.
  EXPECT_EQ(cache.source_map("zibo").get(), map.get());
  EXPECT_EQ(cache.builds(), 1u);
}

TEST_F(ForensicSourcesTest, InheritedOverlayBindingsCount) {
  profiles.profile("base_airliner", R"({"metadata": {"msfs_overlay": {"signals": {
      "autothrottle_engaged": {"sources": {"g": ["L:ATHR"]}}}}}})");
  // This profile has no overlay of its own, so the L:ATHR row can only come from the one it
  // extends.
  profiles.profile("default", R"({"extends": "base_airliner", "metadata": {"description": "x"}})");
  auto cache = make_cache();
  auto expected = generic_rows();
  expected.emplace_back("L:ATHR", "autothrottle_engaged", "UNKNOWN");
  EXPECT_EQ(rows_of(*cache.source_map("default")), expected);
}

TEST_F(ForensicSourcesTest, ProfileFailuresFallBackToTheGenericMap) {
  struct Case {
    const char* name;
    // Contents written to toliss.json, a known profile name, so that the cache does try to load
    // it.
    std::optional<std::string> file;  // nullopt: no file
    std::optional<std::string> kind;  // nullopt: loads fine
    std::string message_part;
  };
  // An overlay or signals value of the wrong type fails the whole load, even when it is null.
  // Below that level the checks are narrower: a signal is inspected only if its field can be
  // bound, and an empty sources value means no aliases. Hence a list under beacon_on passes while
  // the same list under gear_down is refused.
  const std::vector<Case> cases{
      {"missing file", std::nullopt, "FileNotFoundError", "No such file"},
      {"not JSON", "{nope", "JSONDecodeError", ""},
      {"not an object", "[1, 2]", "TypeError", "Profile must be a JSON object: toliss"},
      {"overlay null", R"({"metadata": {"msfs_overlay": null}})", "TypeError", "msfs_overlay must be a JSON object"},
      {"overlay list", R"({"metadata": {"msfs_overlay": []}})", "TypeError", "msfs_overlay must be a JSON object"},
      {"signals text", R"({"metadata": {"msfs_overlay": {"signals": "x"}}})", "TypeError", "signals must be"},
      {"signals null", R"({"metadata": {"msfs_overlay": {"signals": null}}})", "TypeError", "signals must be"},
      {"qualifying spec list", R"({"metadata": {"msfs_overlay": {"signals": {"gear_down": []}}}})", "TypeError",
       "signal must be a JSON object: gear_down"},
      {"sources non-empty list", R"({"metadata": {"msfs_overlay": {"signals": {"gear_down": {"sources": ["L:X"]}}}}})",
       "TypeError", "sources must be a JSON object: gear_down"},
      // Shapes that are not refused: a spec of a signal that feeds nothing, empty values.
      {"other signal spec list", R"({"metadata": {"msfs_overlay": {"signals": {"beacon_on": []}}}})", std::nullopt, ""},
      {"sources empty text", R"({"metadata": {"msfs_overlay": {"signals": {"gear_down": {"sources": ""}}}}})",
       std::nullopt, ""},
      {"metadata null", R"({"metadata": null})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file left by the previous row, so that a row without contents really finds none.
    // Removing a file that does not exist is not an error.
    std::filesystem::remove(profiles.dir() / "toliss.json");
    if (c.file) profiles.profile("toliss", *c.file);
    // A new cache for each row, so the previous row's map is not served and the build count starts
    // at zero.
    auto cache = make_cache();
    const auto map = cache.source_map("toliss");
    EXPECT_EQ(rows_of(*map), generic_rows());
    ASSERT_EQ(map->load_error().has_value(), c.kind.has_value());
    if (c.kind) {
      EXPECT_EQ(map->load_error()->kind_name, *c.kind);
      EXPECT_NE(map->load_error()->message.find(c.message_part), std::string::npos) << map->load_error()->message;
    }
    // The adapter's path never sees the failure, and a broken profile is not read per packet.
    const Json doc = cache.capture(parse(R"({"SIM ON GROUND": 1})"), "toliss");
    EXPECT_EQ(doc["records"].size(), 1u);
    EXPECT_EQ(cache.builds(), 1u);
  }
}

TEST_F(ForensicSourcesTest, CaptureDocumentLayout) {
  auto cache = make_cache();
  const Json raw = parse(R"({"G FORCE": 1.25, "SIM ON GROUND": true, "AIRSPEED INDICATED": "fast", "unrelated": 3})");
  // Records follow the map's order, not the packet's: G FORCE is sent first but comes out last.
  // The text value still counts as present and is recorded with raw null and an invalid state. The
  // unrelated key is ignored, so 3 records and 12 missing make up the 15 sources.
  EXPECT_EQ(dumps(cache.capture(raw, std::nullopt)),
            R"({"schema": "flyvane.forensic_sources.v1", "profile": null, "records": [)"
            R"({"source": "AIRSPEED INDICATED", "field": "ias_kts", "units": "knots", "raw": null, )"
            R"("state": "UNSUPPORTED_OR_INVALID_SHAPE"}, )"
            R"({"source": "SIM ON GROUND", "field": "on_ground", "units": "Bool_numeric", "raw": true, )"
            R"("state": "PRESENT"}, )"
            R"({"source": "G FORCE", "field": "vertical_g", "units": "GForce", "raw": 1.25, "state": "PRESENT"}], )"
            R"("dropped": 0, "missing": 12})");
  // The profile name is written as given even when it is unlisted and the generic map is used.
  // Such a document can be captured, but normalize will not accept it.
  EXPECT_EQ(dumps(cache.capture(Json::object(), "custom")),
            R"({"schema": "flyvane.forensic_sources.v1", "profile": "custom", "records": [], "dropped": 0, )"
            R"("missing": 15})");
  // A packet that is not a mapping carries no source.
  EXPECT_EQ(cache.capture(Json::array({1, 2}), std::nullopt)["missing"], 15);
}

TEST_F(ForensicSourcesTest, CaptureKeepsOnlyFiniteBoundedScalars) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Json value;
    Json expected_raw;  // null: refused
  };
  // The bound of 1e12 is inclusive on both sides: 1000000000000 passes and 1000000000001 is
  // refused. Refused values become null rather than being clamped, and the text "1" is not
  // converted to a number.
  const std::vector<Case> cases{
      {"true", true, true},
      {"false", false, false},
      {"zero", 0, 0},
      {"float", -3.5, -3.5},
      {"int at +bound", 1000000000000LL, 1000000000000LL},
      {"int at -bound", -1000000000000LL, -1000000000000LL},
      {"float at bound", 1e12, 1e12},
      {"int past bound", 1000000000001LL, nullptr},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), nullptr},
      {"uint64 huge", std::numeric_limits<std::uint64_t>::max(), nullptr},
      {"float past bound", 1.0000000000001e12, nullptr},
      {"NaN", nan, nullptr},
      {"Infinity", inf, nullptr},
      {"-Infinity", -inf, nullptr},
      {"null", nullptr, nullptr},
      {"text", "1", nullptr},
      {"list", Json::array({1}), nullptr},
      {"object", Json::object({{"v", 1}}), nullptr},
  };
  auto cache = make_cache();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json raw = Json::object();
    raw["VERTICAL SPEED"] = c.value;
    const Json doc = cache.capture(raw, std::nullopt);
    ASSERT_EQ(doc["records"].size(), 1u);
    const Json& record = doc["records"][0];
    // The text comparison separates true from 1 and 0 from 0.0, which a plain numeric comparison
    // could treat as equal.
    EXPECT_EQ(dumps(record["raw"]), dumps(c.expected_raw));
    EXPECT_EQ(record["raw"].type(), c.expected_raw.type());  // a boolean stays a boolean, 0 stays an integer
    EXPECT_EQ(record["state"], c.expected_raw.is_null() ? "UNSUPPORTED_OR_INVALID_SHAPE" : "PRESENT");
    // The one supplied source counts as present even when its value is refused, leaving 14 of 15
    // missing.
    EXPECT_EQ(doc["missing"], 14);
    // Non-finite values never reach the document text.
    flyvane_v2::pyjson::DumpsOptions strict;
    // In strict mode a NaN or infinity anywhere in the document makes the dump fail, so a result
    // proves that none was left in.
    strict.allow_nan = false;
    EXPECT_TRUE(flyvane_v2::pyjson::try_dumps(doc, strict).has_value());
  }
}

TEST_F(ForensicSourcesTest, CaptureBoundsRecordsAndAccountsForEverySource) {
  profiles.profile("md82", wide_profile_json(70));  // 85 sources in the map
  auto cache = make_cache();
  const auto map = cache.source_map("md82");
  // The fifteen generic sources plus the seventy aliases.
  ASSERT_EQ(map->size(), 85u);

  // Everything present except "G FORCE" (11th) and the last two aliases.
  Json raw = Json::object();
  // Filling the packet from the map itself guarantees that each source matches; the three erased
  // afterwards are then the only missing ones.
  for (const auto& [source, binding] : *map) raw[source] = 1;
  raw.erase("G FORCE");
  raw.erase("L:SRC_68");
  raw.erase("L:SRC_69");
  const Json doc = cache.capture(raw, "md82");
  ASSERT_EQ(doc["records"].size(), 64u);
  // The first 64 present sources in map order: 14 generic then L:SRC_0 .. L:SRC_49.
  EXPECT_EQ(doc["records"][10]["source"], "AUTOPILOT MASTER");
  EXPECT_EQ(doc["records"][14]["source"], "L:SRC_0");
  EXPECT_EQ(doc["records"][63]["source"], "L:SRC_49");
  EXPECT_EQ(doc["dropped"], 18);  // L:SRC_50 .. L:SRC_67
  EXPECT_EQ(doc["missing"], 3);   // still counted once the list is full
  // The rule that ties the counters together: each source in the map is recorded, dropped or
  // missing exactly once. Here 64 + 18 + 3 = 85.
  EXPECT_EQ(doc["records"].size() + doc["dropped"].get<std::size_t>() + doc["missing"].get<std::size_t>(), map->size());
}

TEST_F(ForensicSourcesTest, NormalizeRebuildsFromTheProfileMap) {
  profiles.profile("zibo", overlay_profile_json());
  auto cache = make_cache();

  // What capture produced comes back equal.
  const Json captured = cache.capture(
      parse(R"({"AUTOPILOT MASTER": 1, "L:AP_SHARED": 2.5, "RADIO HEIGHT": NaN, "SIM ON GROUND": null})"), "zibo");
  // Equality holds even for the two refused values, which are stored as raw null and come back in
  // the same invalid state.
  const auto round_trip = cache.normalize(captured);
  ASSERT_TRUE(round_trip);
  EXPECT_EQ(dumps(*round_trip), dumps(captured));

  // Rows out of order, a repeated source (last wins), a source outside the map, rows of
  // the wrong kind, forged field/units/state and a row without "raw".
  const Json crossed = parse(R"({"schema": "flyvane.forensic_sources.v1", "profile": "zibo", "records": [
      {"source": "L:AP_SHARED", "raw": 1},
      {"source": "L:NOT_IN_MAP", "raw": 5},
      7, null, {"source": 12, "raw": 1}, {"raw": 3},
      {"source": "AUTOPILOT MASTER", "field": "ias_kts", "units": "knots", "raw": 1, "state": "PRESENT"},
      {"source": "L:AP_SHARED", "raw": "x"},
      {"source": "G FORCE"}
    ], "dropped": 4, "missing": 1000000})");
  // The row's source is only a key into the map. Field, units and state are worked out again, so
  // the forged ias_kts becomes autopilot_engaged. Of the two L:AP_SHARED rows the later one
  // counts, turning a valid 1 into null. A missing raw is treated like an invalid one, and rows
  // that cannot be matched are skipped without refusing the document.
  const auto rebuilt = cache.normalize(crossed);
  ASSERT_TRUE(rebuilt);
  // The output is back in map order. The counters are taken over from the input rather than
  // recomputed, and 1000000 is the highest value accepted.
  EXPECT_EQ(dumps(*rebuilt),
            R"({"schema": "flyvane.forensic_sources.v1", "profile": "zibo", "records": [)"
            R"({"source": "G FORCE", "field": "vertical_g", "units": "GForce", "raw": null, )"
            R"("state": "UNSUPPORTED_OR_INVALID_SHAPE"}, )"
            R"({"source": "AUTOPILOT MASTER", "field": "autopilot_engaged", "units": "UNKNOWN", "raw": 1, )"
            R"("state": "PRESENT"}, )"
            R"({"source": "L:AP_SHARED", "field": "flaps_set", "units": "UNKNOWN", "raw": null, )"
            R"("state": "UNSUPPORTED_OR_INVALID_SHAPE"}], "dropped": 4, "missing": 1000000})");

  // Counters that are absent become 0; 64 rows are accepted.
  Json full = parse(R"({"schema": "flyvane.forensic_sources.v1", "profile": "zibo"})");
  full["records"] = Json::array();
  // All 64 rows name the same source, so they collapse into one record holding the last value, 63.
  // The limit applies to the rows received, before repetitions are merged.
  for (int i = 0; i < 64; ++i) full["records"].push_back(Json::object({{"source", "G FORCE"}, {"raw", i}}));
  const auto accepted = cache.normalize(full);
  ASSERT_TRUE(accepted);
  EXPECT_EQ((*accepted)["records"].size(), 1u);
  EXPECT_EQ((*accepted)["records"][0]["raw"], 63);
  EXPECT_EQ((*accepted)["dropped"], 0);
  EXPECT_EQ((*accepted)["missing"], 0);
}

TEST_F(ForensicSourcesTest, NormalizeRefusesMalformedDocuments) {
  auto cache = make_cache();
  const std::string good = R"({"schema": "flyvane.forensic_sources.v1", "profile": "default", "records": []})";
  // This document must pass first; otherwise the refusals below could come from the base document
  // instead of the single change in each row.
  ASSERT_TRUE(cache.normalize(parse(good)));  // "default" falls back to the generic map here

  Json too_many = parse(good);
  // Empty objects would merely be skipped as rows, so it is their number, one above the 64
  // accepted, that gets the document refused.
  for (int i = 0; i < 65; ++i) too_many["records"].push_back(Json::object());

  struct Case {
    const char* name;
    Json value;
  };
  auto with = [&](std::string_view key, const Json& value) {
    Json doc = parse(good);
    doc[std::string(key)] = value;
    return doc;
  };
  auto without = [&](std::string_view key) {
    Json doc = parse(good);
    doc.erase(std::string(key));
    return doc;
  };
  // Unlike a malformed row, a wrong value at the top level refuses the whole document. A null
  // profile is refused although capture writes one when it has no profile. Counters must be true
  // integers from 0 to 1000000, so 3.0 and true fail, and 1000001 is the first value too large.
  const std::vector<Case> cases{
      {"not a mapping", parse("[1]")},
      {"null", Json(nullptr)},
      {"catalogue schema", with("schema", "flyvane.forensic_sources.v2")},
      {"no schema", without("schema")},
      {"null profile", with("profile", nullptr)},
      {"no profile", without("profile")},
      {"unlisted profile", with("profile", "custom")},
      {"profile not text", with("profile", 1)},
      {"records not a list", with("records", Json::object())},
      {"no records", without("records")},
      {"65 records", too_many},
      {"dropped true", with("dropped", true)},
      {"dropped 3.0", with("dropped", 3.0)},
      {"dropped -1", with("dropped", -1)},
      {"dropped 1000001", with("dropped", 1000001)},
      {"dropped text", with("dropped", "1")},
      {"missing huge unsigned", with("missing", std::numeric_limits<std::uint64_t>::max())},
      {"missing NaN", with("missing", std::numeric_limits<double>::quiet_NaN())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(cache.normalize(c.value));
  }
}

TEST_F(ForensicSourcesTest, CachedMapFollowsTheProfileFile) {
  profiles.profile("fenix",
                   R"({"metadata": {"msfs_overlay": {"signals": {"gear_down": {"sources": {"g": ["L:A"]}}}}}})");
  auto cache = make_cache();
  const auto first = cache.source_map("fenix");
  // Fifteen generic sources plus L:A. The counts below follow from this: 17 once L:B is added, 15
  // when the overlay is gone.
  ASSERT_EQ(first->size(), 16u);

  rewrite("fenix", R"({"metadata": {"msfs_overlay": {"signals": {"gear_down": {"sources": {"g": ["L:A", "L:B"]}}}}}})");
  // The file has already changed, but only half a second has passed since it was last looked at,
  // so the old map is still served.
  now += 0.5;  // not yet due for a look at the file
  EXPECT_EQ(cache.source_map("fenix").get(), first.get());
  // One full second since the first load. The lookup in between was answered without touching the
  // file and did not restart the interval.
  now += 0.5;
  const auto second = cache.source_map("fenix");
  EXPECT_EQ(second->size(), 17u);
  EXPECT_EQ(cache.builds(), 2u);

  // An unchanged file is looked at again but not read.
  now += 5;
  // The same map object comes back, so callers holding it and new callers still share one map
  // after the check.
  EXPECT_EQ(cache.source_map("fenix").get(), second.get());
  EXPECT_EQ(cache.builds(), 2u);

  // A broken version gives the fallback; the repaired one is picked up again.
  rewrite("fenix", "{broken");
  // The earlier good map is not kept when the new version fails to parse; the generic map with its
  // error takes its place.
  now += 1;
  EXPECT_TRUE(cache.source_map("fenix")->load_error());
  now += 1;
  EXPECT_TRUE(cache.source_map("fenix")->load_error());
  EXPECT_EQ(cache.builds(), 3u);  // unchanged broken file: not re-read
  rewrite("fenix", R"({"metadata": {}})");
  now += 1;
  const auto repaired = cache.source_map("fenix");
  EXPECT_FALSE(repaired->load_error());
  EXPECT_EQ(repaired->size(), 15u);

  // A removed file counts as a change too.
  std::filesystem::remove(profiles.dir() / "fenix.json");
  now += 1;
  // The map cached from the repaired file is not served any longer once the file is gone, and the
  // error kind shows a failed load rather than an empty overlay.
  EXPECT_EQ(cache.source_map("fenix")->load_error()->kind_name, "FileNotFoundError");
}

TEST_F(ForensicSourcesTest, CacheEvictsTheLeastRecentlyUsedMap) {
  // An empty object is a valid profile without an overlay, so each name still loads and takes a
  // cache slot. Only the build and size counts matter here.
  for (auto name : {"ff757", "ff767", "ff777"}) profiles.profile(name, "{}");
  auto cache = make_cache(2);
  (void)cache.source_map("ff757");
  (void)cache.source_map("ff767");
  (void)cache.source_map("ff757");  // ff767 is now the least recently used
  (void)cache.source_map("ff777");
  EXPECT_EQ(cache.size(), 2u);
  // The second lookup of ff757 was a hit. It built nothing but renewed its place, which is why
  // ff767 had to make room for ff777.
  EXPECT_EQ(cache.builds(), 3u);
  (void)cache.source_map("ff757");
  EXPECT_EQ(cache.builds(), 3u);  // kept
  (void)cache.source_map("ff767");
  EXPECT_EQ(cache.builds(), 4u);  // evicted, built again
  // Bringing ff767 back pushes out ff777, now the least recently used, so the size stays at the
  // capacity of two.
  EXPECT_EQ(cache.size(), 2u);
}

TEST_F(ForensicSourcesTest, ConcurrentCapturesUnderEviction) {
  // Each profile has 18 sources. The packet below supplies L:SRC_1 and G FORCE, which leaves 16
  // missing.
  for (auto name : {"pmdg737", "pmdg777", "fslabs"}) profiles.profile(name, wide_profile_json(3));
  // A clock that always moves on, so lookups also run the file checks and rebuilds.
  std::atomic<int> ticks{0};
  // Two clock steps of 0.6 s already pass the one-second interval, so file checks come up often.
  // Three profiles in two slots force evictions at the same time.
  fs::SourceMapCache cache(
      profiles.dir(), [&ticks] { return ticks.fetch_add(1) * 0.6; }, 2);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is shared
    // by reference, which is sound only because the threads are joined before those objects go
    // away.
    threads.emplace_back([&, t] {
      const char* names[] = {"pmdg737", "pmdg777", "fslabs"};
      for (int i = 0; i < 150; ++i) {
        // The offset by t starts the threads on different names, so they ask for different maps at
        // about the same time and compete for the two slots.
        const char* name = names[(i + t) % 3];
        const Json doc = cache.capture(parse(R"({"L:SRC_1": 1, "G FORCE": 1.0})"), name);
        // A wrong missing count would mean the document was built from another map, for example 13
        // with the generic fallback. Failures go into an atomic counter that is checked once,
        // after the join.
        if (doc["records"].size() != 2 || doc["missing"] != 16 || doc["profile"] != name) ++bad;
        if (!cache.normalize(doc)) ++bad;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_LE(cache.size(), 2u);
}

}  // namespace
