/*
 * Pins the exact wording of the sensor tables and the session line for numbers, booleans, raw
 * packet values and signal states. The functions are called directly with literals, parsed JSON or
 * a hand-filled telemetry sample, so no window or listener is needed. Missing input has words of
 * its own, such as "n/a", "UNKNOWN" or "-", and the cases keep these apart from real values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/sensors/sensor_view_text.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::parse_json;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SensorViewText, NumberAgeAndBooleanWords) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<double> value;
    int precision;
    const char* text;
  };
  // Ties go to the even digit: 2.5 gives "2" but 3.5 gives "4". A precision below zero counts as
  // zero, a NaN loses its sign, and a small negative keeps its sign even when its digits round
  // away.
  for (const Case& c : std::vector<Case>{{std::nullopt, 2, "n/a"},
                                         {3.14159, 2, "3.14"},
                                         {3.14159, -1, "3"},
                                         {2.5, 0, "2"},
                                         {3.5, 0, "4"},
                                         {2.675, 2, "2.67"},  // the stored value lies below the half
                                         {-0.001, 2, "-0.00"},
                                         {-nan, 1, "nan"},
                                         {-std::numeric_limits<double>::infinity(), 1, "-inf"},
                                         {7.0, 2, "7.00"}}) {
    EXPECT_EQ(fmt_number(c.value, c.precision), c.text) << c.text;
  }
  EXPECT_EQ(listener_age_text(std::nullopt), "n/a");
  EXPECT_EQ(listener_age_text(-3.0), "0.0s");
  EXPECT_EQ(listener_age_text(nan), "0.0s");
  EXPECT_EQ(listener_age_text(0.04), "0.0s");
  // 125.25 is exact in binary, so this is a true tie and rounds to the even digit 2.
  EXPECT_EQ(listener_age_text(125.25), "125.2s");
  EXPECT_EQ(bool_state(std::nullopt, "DOWN", "UP"), (TextPair{"UNKNOWN", "n/a"}));
  EXPECT_EQ(bool_state(true), (TextPair{"ON", "true"}));
  EXPECT_EQ(bool_state(false, "SET", "RELEASED"), (TextPair{"RELEASED", "false"}));
  EXPECT_EQ(fmt_bool(std::nullopt), "n/a");
}

TEST(SensorViewText, RawValueTexts) {
  const std::string long_text(121, 'x');
  struct Case {
    Json value;
    std::string text;
  };
  // Numbers get up to six decimals with trailing zeros dropped, so 1e-7 ends as "0". The limit is
  // 120 characters: 121 become 117 and three dots, again 120. Booleans and null are lower case on
  // their own but take Python's spelling inside a list, where 2.0 also keeps its decimal.
  const std::vector<Case> cases{
      {Json(), "null"},
      {Json(true), "true"},
      {Json(0), "0"},
      {Json(-12), "-12"},
      {Json(10.0), "10"},
      {Json(1.5), "1.5"},
      {Json(0.1234567), "0.123457"},
      {Json(1e-7), "0"},
      {Json(-1e-7), "-0"},
      {Json(std::nan("")), "nan"},
      {Json("a\r\nb"), "a  b"},
      {Json(std::string(120, 'y')), std::string(120, 'y')},
      {Json(long_text), std::string(117, 'x') + "..."},
      // Cut by code points, never inside a character.
      {Json(repeat("\xc3\xa9", 121)), repeat("\xc3\xa9", 117) + "..."},
      {parse_json(R"(["abc", 1, true, null, 2.0])"), "['abc', 1, True, None, 2.0]"},
      {parse_json(R"({"k": "v"})"), "{'k': 'v'}"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt_raw_value(c.value), c.text) << c.value.dump();
}

TEST(SensorViewText, RawPayloadRowsOrderAndBound) {
  EXPECT_EQ(build_raw_payload_rows(nullptr), (std::vector<TextPair>{{"Telemetry", "No raw packet captured yet."}}));
  const Json empty = Json::object();
  EXPECT_EQ(build_raw_payload_rows(&empty).size(), 1u);

  // Stable: keys alike in lower case keep the packet's order.
  const Json mixed = parse_json(R"({"b": 1, "ALT": 2, "A": 3, "alt": 4, "c": 5})");
  EXPECT_EQ(build_raw_payload_rows(&mixed),
            (std::vector<TextPair>{{"A", "3"}, {"ALT", "2"}, {"alt", "4"}, {"b", "1"}, {"c", "5"}}));
  // A limit of zero still shows one key: 5 keys less 1 shown leaves 4 for the closing row.
  EXPECT_EQ(build_raw_payload_rows(&mixed, 0), (std::vector<TextPair>{{"A", "3"}, {"...", "4 additional keys hidden"}}));

  Json wide = Json::object();
  // Padding to three digits makes text order match number order, so row 119 must be k119. The
  // default limit is 120, which leaves 5 of the 125 keys hidden.
  for (int i = 0; i < 125; ++i) wide["k" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i)] = i;
  const std::vector<TextPair> rows = build_raw_payload_rows(&wide);
  ASSERT_EQ(rows.size(), 121u);
  EXPECT_EQ(rows[119], (TextPair{"k119", "119"}));
  EXPECT_EQ(rows[120], (TextPair{"...", "5 additional keys hidden"}));
}

TEST(SensorViewText, RawSignalLookupPrecedence) {
  // Three keys differ only in case, and one of them holds null: a key found with a null value
  // reads "null", while one not found reads "-".
  const Json payload = parse_json(R"({"beacon": 0, "LIGHT BEACON": 1, "light beacon": 2, "Light Beacon": null})");
  struct Case {
    std::vector<std::string> aliases;
    TextPair found;
  };
  for (const Case& c : std::vector<Case>{
           {{"LIGHT BEACON"}, {"LIGHT BEACON", "1"}},
           // Caseless: the last key alike wins.
           {{"LIGHT beacon"}, {"Light Beacon", "null"}},
           // An earlier alias found but for case wins over a later exact one.
           {{"BEACON", "LIGHT BEACON"}, {"beacon", "0"}},
           {{"none", "other"}, {"-", "-"}},
       }) {
    EXPECT_EQ(find_raw_signal(&payload, c.aliases), c.found) << c.aliases.front();
  }
  EXPECT_EQ(find_raw_signal(nullptr, {"beacon"}), (TextPair{"-", "-"}));
}

TEST(SensorViewText, NormalisedSignalValuesAndZiboSelectors) {
  EXPECT_EQ(fenix_normalized_value("beacon", nullptr), "UNKNOWN");
  core::TelemetrySample sample("xplane", 1.0);
  sample.beacon_on = true;
  sample.strobe_on = false;
  sample.seatbelt_on = false;
  sample.transponder_mode = " alt ";
  EXPECT_EQ(fenix_normalized_value("beacon", &sample), "ON");
  EXPECT_EQ(fenix_normalized_value("strobe", &sample), "OFF");
  EXPECT_EQ(fenix_normalized_value("taxi_light", &sample), "UNKNOWN");
  // The mode is trimmed and put in upper case, from " alt " to "ALT". A blank mode therefore gives
  // an empty string further down, not UNKNOWN.
  EXPECT_EQ(fenix_normalized_value("transponder", &sample), "ALT");
  EXPECT_EQ(fenix_normalized_value("seatbelts", &sample), "OFF");
  EXPECT_EQ(fenix_normalized_value("other", &sample), "UNKNOWN");
  sample.transponder_mode = "  ";
  EXPECT_EQ(fenix_normalized_value("transponder", &sample), "");

  // The selector now outranks seatbelt_on, which is still false: the sign reads AUTO where it read
  // OFF before.
  sample.light_evidence = parse_json(R"({"zibo_selectors": {"seatbelt": "AUTO", "no_smoking": "ON"}})");
  EXPECT_EQ(sign_sensor_state(sample, "seatbelt", sample.seatbelt_on),
            (TextPair{"AUTO", "Selector AUTO; automatic sign state unconfirmed"}));
  EXPECT_EQ(sign_sensor_state(sample, "no_smoking", std::nullopt), (TextPair{"ON", "Selector ON"}));
  EXPECT_EQ(fenix_normalized_value("seatbelts", &sample), "AUTO");
  // A selector word that is not recognised is passed over, and with no boolean to fall back on the
  // state is UNKNOWN.
  sample.light_evidence = parse_json(R"({"zibo_selectors": {"no_smoking": "MAYBE"}})");
  EXPECT_EQ(sign_sensor_state(sample, "no_smoking", std::nullopt), (TextPair{"UNKNOWN", "n/a"}));

  EXPECT_EQ(fenix_normalized_field_name("transponder"), "transponder_ta_ra");
  EXPECT_EQ(fenix_normalized_field_name("seatbelts"), "seatbelt_on");
  EXPECT_EQ(fenix_normalized_field_name("gear"), "gear");
}

TEST(SensorViewText, ChangePushKeepsTheNewestRows) {
  std::vector<SignalChange> history;
  // 21 alternating changes meet a default limit of 20: t0 falls off the front, and t20, an even
  // step, ends as "OFF -> ON".
  for (int i = 0; i < 21; ++i) {
    history = push_fenix_change(history, "t" + std::to_string(i), "beacon", i % 2 ? "ON" : "OFF", i % 2 ? "OFF" : "ON");
  }
  ASSERT_EQ(history.size(), 20u);
  EXPECT_EQ(history.front().ts_utc, "t1");
  EXPECT_EQ(history.back(), (SignalChange{"t20", "beacon", "OFF -> ON"}));
  // Equal values add nothing and trim nothing.
  EXPECT_EQ(push_fenix_change(history, "t", "beacon", "ON", "ON", 1).size(), 20u);
  // A limit of zero still keeps the newest change.
  EXPECT_EQ(push_fenix_change(history, "t", "beacon", "ON", "OFF", 0).size(), 1u);
}

TEST(SensorViewText, SessionStreamLine) {
  EXPECT_EQ(session_stream_text({}), "IDLE");
  const Json quiet = parse_json(R"({"coalesced_samples": 0, "last_success_utc": "  "})");
  // A blank session id shows as a dash and absent counters as zero, while a zero coalesced count
  // and a blank time are left out.
  EXPECT_EQ(session_stream_text({true, "", 3, 2, &quiet}), "ACTIVE (-) seq=3 sent=2 txq=0 fail=0");
  const Json busy = parse_json(R"({"queue_depth": 1, "consecutive_failures": 2, "coalesced_samples": 4,
      "last_send_elapsed_ms": -5, "last_runtime_loop_duration_ms": "x",
      "last_success_utc": " 2026-05-01T10:00:01+00:00 ",
      "last_error": "0123456789012345678901234567890123456"})");
  // The negative send time is raised to 0, and the loop duration given as text does not appear.
  // The 37-character error is cut to 33 plus three dots; the 36 characters of the next case fit
  // whole.
  EXPECT_EQ(session_stream_text({true, "sess-1", 120, 118, &busy}),
            "ACTIVE (sess-1) seq=120 sent=118 txq=1 fail=2 coalesced=4 tx_ms=0 "
            "last_ok=2026-05-01T10:00:01+00:00 last_err=012345678901234567890123456789012...");
  const Json exact = parse_json(R"({"last_error": "012345678901234567890123456789012345"})");
  EXPECT_TRUE(session_stream_text({true, "s", 0, 0, &exact}).ends_with("last_err=012345678901234567890123456789012345"));
}

TEST(SensorViewText, DisplayTextBlanksControlCharacters) {
  // The literal is split so that the hex escape ends before the c. The tab, \x01 and \x7f become
  // one space each, while line breaks stay.
  EXPECT_EQ(display_text("a\tb\x01" "c\r\nd\x7f"), "a b c\r\nd ");
  // A byte that is not valid UTF-8 becomes the replacement character U+FFFD.
  EXPECT_EQ(display_text("ok \xff"), "ok \xef\xbf\xbd");
}

}  // namespace
}  // namespace flyvane_v2::launcher
