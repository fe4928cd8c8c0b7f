/*
 * Checks the helpers that turn X-Plane UDP traffic into usable values: number, flag and unit
 * conversion, time and distance formulas, a speed estimate from two positions, the clearing of
 * values that a newer position contradicts, and the RREF and DATA byte formats. The value tests
 * feed small JSON literals in and compare the results. The wire tests build little-endian
 * datagrams, decode them and look at the records that come out. The tests share no state, so their
 * order doesn't matter.
 */
#include "flyvane_v2/core/listeners/xplane_udp_listener_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_catalog.hpp"
#include "support/json.hpp"
#include "support/little_endian.hpp"

namespace flyvane_v2::core::xplane_listener {
namespace {

using test::le32;
std::string lef(float f) { return test::le_float(f); }
// A DATA group is a 4-byte group number and eight 4-byte floats, so 36 bytes; the length checks
// further down rely on that size.
std::string data_record(std::uint32_t group, std::array<float, 8> values) {
  std::string out = le32(group);
  for (float v : values) out += lef(v);
  return out;
}

// Numeric text is trimmed and converted, and true counts as 1.0. Null, other text, objects and
// non-finite numbers give no value, even when nan or inf is spelled as text.
TEST(XPlaneListenerValues, NumbersFlagsAndUnits) {
  const Json cases = test::parse_json(R"([null, "12.5", " 7 ", true, "abc", NaN, "nan", "inf", -Infinity, {}])");
  const std::optional<double> expected[] = {std::nullopt, 12.5, 7.0, 1.0, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(safe_float(cases[i]), expected[i]) << cases[i].dump();
  // The flag threshold is 0.5, so 0.49 is false. A word such as yes gives no value rather than
  // false.
  const Json half = 0.5, below = 0.49, one_text = "1", no = false, yes = "yes";
  EXPECT_EQ(to_bool(&half), true);
  EXPECT_EQ(to_bool(&one_text), true);
  EXPECT_EQ(to_bool(&below), false);
  EXPECT_EQ(to_bool(&no), false);
  EXPECT_EQ(to_bool(&yes), std::nullopt);
  const Json ten = 10.0, minus_three = -3.0, minus_ten = -10.0;
  EXPECT_DOUBLE_EQ(*mps_to_kts(&ten), 19.43844);
  // A negative speed is clamped to zero, whereas a negative height keeps its sign.
  EXPECT_EQ(*mps_to_kts(&minus_three), 0.0);
  EXPECT_DOUBLE_EQ(*meters_to_feet(&minus_ten), -32.8084);
  EXPECT_EQ(fmt(std::nullopt), "n/a");
  EXPECT_EQ(fmt(-0.001), "-0.00");
  EXPECT_EQ(fmt(3.14159), "3.14");
  EXPECT_EQ(utc_iso(0.0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_iso(0.25), "1970-01-01T00:00:00.250000Z");
  // At microsecond precision 59.9999996 rounds up to 60.000000, so the carry has to reach the
  // minute.
  EXPECT_EQ(utc_iso(59.9999996), "1970-01-01T00:01:00Z");
  EXPECT_EQ(utc_isoformat(1700000000.5), "2023-11-14T22:13:20.500000+00:00");
  // One degree of latitude is about 60.04 nm. Points 180 degrees apart on the equator are half the
  // circumference apart, the greatest distance possible.
  EXPECT_NEAR(haversine_nm(0, 0, 1, 0), 60.04, 0.01);
  EXPECT_NEAR(haversine_nm(0, 0, 0, 180), 10807.28, 0.01);
}

TEST(XPlaneListenerValues, GroundSpeedEstimateBounds) {
  const Json previous = test::parse_json(R"({"lat": 0.0, "lon": 0.0, "ts": 100.0})");
  const Json moved = test::parse_json(R"({"lat": 0.01, "lon": 0.0})");
  // 0.01 degrees is about 0.6004 nm, and covering that in 10 s gives 0.6004 * 360 = 216.15 kt.
  EXPECT_NEAR(*estimate_groundspeed_from_position(previous, moved, 110.0), 216.15, 0.01);
  EXPECT_EQ(estimate_groundspeed_from_position(previous, moved, 100.2), std::nullopt);
  // A smaller step is needed at 0.25 s: the 0.01 degrees used above would mean over 8000 kt and be
  // refused for its speed. This one gives about 86 kt.
  const Json nudged = test::parse_json(R"({"lat": 0.0001, "lon": 0.0})");
  EXPECT_TRUE(estimate_groundspeed_from_position(previous, nudged, 100.25).has_value());
  EXPECT_TRUE(estimate_groundspeed_from_position(previous, moved, 130.0).has_value());
  EXPECT_EQ(estimate_groundspeed_from_position(previous, moved, 130.5), std::nullopt);
  EXPECT_EQ(estimate_groundspeed_from_position(previous, moved, 99.0), std::nullopt);
  // No movement gives no estimate, not a speed of zero, so callers must handle the two
  // differently.
  EXPECT_EQ(estimate_groundspeed_from_position(previous, previous, 110.0), std::nullopt);
  const Json fast = test::parse_json(R"({"lat": 0.0, "lon": 0.01})");
  EXPECT_EQ(estimate_groundspeed_from_position(previous, fast, 102.0), std::nullopt);  // 1080 kt
  EXPECT_EQ(estimate_groundspeed_from_position(Json::object(), moved, 110.0), std::nullopt);
}

TEST(XPlaneListenerValues, StaleStateClearing) {
  struct Row {
    const char* name;
    const char* previous;
    const char* payload;
    const char* expected;
  };
  // A previous speed of 1.0 kt counts as standing and 1.5 doesn't. Lift-off needs a previous
  // on_ground that reads as true, so 0.4 fails; it writes the ground flags as false where motion
  // start removes them. Altitudes 500 ft apart conflict and the indicated one goes, while 499 ft
  // apart both stay.
  const Row rows[] = {
      {"no condition", R"({"gs_kts": 1.5})", R"({"gs_kts": 15.0, "ias_kts": 80.0})",
       R"({"gs_kts": 15.0, "ias_kts": 80.0})"},
      {"motion start", R"({"gs_kts": 1.0})",
       R"({"gs_kts": 15.0, "ias_kts": 80.0, "on_ground": true, "wow": true, "sim/cockpit2/controls/flap_ratio": 0.5})",
       R"({"gs_kts": 15.0})"},
      {"lift-off wins", R"({"gs_kts": 0.0, "on_ground": true})",
       R"({"gs_kts": 20.0, "alt_agl_ft": 10.0, "gear_down": true})",
       R"({"gs_kts": 20.0, "alt_agl_ft": 10.0, "on_ground": false, "wow": false})"},
      {"previous on_ground 0.4", R"({"on_ground": 0.4})", R"({"alt_agl_ft": 50.0, "ias_kts": 1.0})",
       R"({"alt_agl_ft": 50.0, "ias_kts": 1.0})"},
      {"altitude disagreement", R"({})",
       R"({"alt_msl_ft": 5000.0, "indicated_alt_ft": 4500.0, "on_ground": true, "wow": true})",
       R"({"alt_msl_ft": 5000.0, "on_ground": true, "wow": true})"},
      {"4501 ft agrees", R"({})", R"({"alt_msl_ft": 5000.0, "indicated_alt_ft": 4501.0})",
       R"({"alt_msl_ft": 5000.0, "indicated_alt_ft": 4501.0})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json payload = test::parse_json(row.payload);
    // One entry is an object and the other plain text: clearing rewrites the first, keeping its
    // age, and leaves the second alone.
    Json freshness = test::parse_json(
        R"({"ias_kts": {"status": "observed", "fresh": true, "reason": "observed", "age_sec": 0.1}, "flap_ratio": "text"})");
    clear_stale_rref_state_after_data_position_update(payload, test::parse_json(row.previous), &freshness);
    EXPECT_EQ(pyjson::dumps(payload), pyjson::dumps(test::parse_json(row.expected)));
    const bool cleared = std::string(row.expected).find("ias_kts") == std::string::npos &&
                         std::string(row.payload).find("ias_kts") != std::string::npos;
    // The altitude row is named on its own because its payload has no ias_kts, so comparing the
    // two texts can't show that the freshness entry was invalidated.
    if (cleared || std::string(row.name) == "altitude disagreement") {
      EXPECT_EQ(pyjson::dumps(freshness),
                R"({"ias_kts": {"status": "conflict", "fresh": false, "reason": "conflict_invalidated", "age_sec": 0.1}, "flap_ratio": "text"})");
    }
  }
}

TEST(XPlaneListenerWire, RrefRequestDatagram) {
  // The size is 5 header bytes, two 4-byte integers and a 400-byte name field: 5 + 4 + 4 + 400 =
  // 413.
  const std::string datagram = rref_request_datagram(20, 7, "sim/flightmodel/position/latitude");
  ASSERT_EQ(datagram.size(), 413U);
  // The explicit length is needed because the literal holds NUL bytes, at which the plain
  // constructor would stop.
  EXPECT_EQ(datagram.substr(0, 13), std::string("RREF\0\x14\0\0\0\x07\0\0\0", 13));
  EXPECT_EQ(datagram.substr(13, 33), "sim/flightmodel/position/latitude");
  EXPECT_EQ(datagram.substr(46), std::string(367, '\0'));
  const std::string full(400, 'a');
  // A 404-byte name is cut to 400 and fills the field with no closing NUL. Non-ASCII bytes are
  // dropped, so in the next case the x moves up two places.
  EXPECT_EQ(rref_request_datagram(0, 1, full + "tail").substr(13), full);
  EXPECT_EQ(rref_request_datagram(0, 1, "sim/caf\xc3\xa9x").substr(13, 9), std::string("sim/cafx\0", 9));
  EXPECT_EQ(rref_request_datagram(0, -1, "x").substr(5, 8), std::string("\0\0\0\0\xff\xff\xff\xff", 8));
}

TEST(XPlaneListenerWire, RrefRecordsAndDataGroups) {
  // The index is signed, so -2 travels as its unsigned bit pattern and must come back as -2. The
  // three trailing bytes are too few for an 8-byte record and are ignored.
  const std::string reply = "RREF," + le32(3) + lef(1.5F) + le32(static_cast<std::uint32_t>(-2)) + lef(-4.0F) + "xyz";
  const auto records = rref_reply_records(reply);
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].index, 3);
  EXPECT_EQ(records[0].value, 1.5F);
  EXPECT_EQ(records[1].index, -2);

  std::string data = "DATA*";
  data += data_record(20, {50, 8, 1200, 300, 0, 0, 0, 0});
  // Group 20 comes twice and the later one wins, so slot 0 reads 51.
  data += data_record(20, {51, 9, 1, 2, 0, 0, 0, 0});
  data += data_record(18, {0, 0, -90, 0, 0, 0, 0, 0});
  DataGroups groups = parse_data_packet(data + std::string(35, '\x01'));
  ASSERT_EQ(groups.size(), 2U);
  EXPECT_EQ(groups[20][0], 51.0);
  EXPECT_EQ(pick_heading_deg(groups), 270.0);
  // The fifth header byte isn't checked, so both groups still decode.
  data[4] = '\xff';
  EXPECT_EQ(parse_data_packet(data).size(), 2U);
  EXPECT_TRUE(parse_data_packet("DATA").empty());
  struct Row {
    double value;
    double heading;
  };
  // Group 17 is preferred over 18, whose 5 would otherwise be returned. Headings wrap into the
  // range from 0 up to but not including 360.
  for (const Row row : {Row{370.0, 10.0}, Row{-10.0, 350.0}, Row{360.0, 0.0}, Row{720.5, 0.5}}) {
    EXPECT_EQ(pick_heading_deg({{17, {0, 0, row.value, 0, 0, 0, 0, 0}}, {18, {0, 0, 5, 0, 0, 0, 0, 0}}}), row.heading);
  }
  // An infinite heading comes out as NaN and not as an absent value, so having a value doesn't
  // mean it is finite.
  EXPECT_TRUE(std::isnan(*pick_heading_deg({{16, {0, 0, std::numeric_limits<double>::infinity(), 0, 0, 0, 0, 0}}})));
  EXPECT_EQ(pick_heading_deg({{3, {}}}), std::nullopt);
}

// The wire decoders at the lengths a datagram can have: nothing, a header alone, a record
// cut short, and as many records as the largest datagram holds. A decoder reads whole
// records only and never past the end.
TEST(XPlaneListenerWire, DecodersAtLengthEdges) {
  const std::string record = le32(7) + lef(2.5F);
  const std::string group = data_record(3, {1, 2, 4, 8, 16, 32, 64, 3});
  const auto largest = static_cast<std::size_t>(MAX_PACKET_BYTES);
  std::string full_rref = "RREF,";
  while (full_rref.size() + 8 <= largest) full_rref += record;
  full_rref.resize(largest, 'x');
  std::string full_data = "DATA*";
  // Groups are keyed by number, so each needs its own or the count would collapse. 5 + 1820 * 36 =
  // 65525 bytes hold whole groups, and filler too short for another makes up the rest.
  for (std::uint32_t g = 0; full_data.size() + 36 <= largest; ++g) {
    full_data += data_record(g, {0, 0, 0, 0, 0, 0, 0, static_cast<float>(g)});
  }
  full_data.resize(largest, 'x');
  struct Row {
    const char* name;
    std::string datagram;
    bool rref;
    std::size_t count;  // records or groups
  };
  const Row rows[] = {
      {"empty RREF", "", true, 0},
      {"short of the RREF header", "RREF", true, 0},
      {"RREF header alone", "RREF,", true, 0},
      {"RREF record cut short", "RREF," + record.substr(0, 7), true, 0},
      {"one RREF record and a cut one", "RREF," + record + record.substr(0, 7), true, 1},
      {"largest RREF datagram", full_rref, true, 8191},
      {"empty DATA", "", false, 0},
      {"DATA header alone", "DATA*", false, 0},
      {"DATA group cut short", "DATA*" + group.substr(0, 35), false, 0},
      {"one DATA group", "DATA*" + group, false, 1},
      {"largest DATA datagram", full_data, false, 1820},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.rref) {
      const std::vector<RrefRecord> records = rref_reply_records(row.datagram);
      ASSERT_EQ(records.size(), row.count);
      if (!records.empty()) {
        EXPECT_EQ(records.back().index, 7);
        EXPECT_EQ(records.back().value, 2.5F);
      }
    } else {
      const DataGroups groups = parse_data_packet(row.datagram);
      ASSERT_EQ(groups.size(), row.count);
      if (!groups.empty()) {
        // Both DATA builders repeat the group number in slot 7, so the last entry of the map shows
        // whether numbers and values stayed aligned to the end.
        EXPECT_EQ(groups.rbegin()->second[7], static_cast<double>(groups.rbegin()->first));
      }
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::core::xplane_listener
