/*
 * Checks the conversions and resolvers that turn a raw X-Plane payload into typed cockpit values,
 * with one table of rows per rule. JSON text becomes a payload, the payload a caseless index, and
 * the index a view; the resolvers read through that view, while the scalar conversions take a
 * pointer to a single JSON value. An unset optional means no usable value and is kept apart from
 * zero and false throughout. The switch tests also compare the stored diagnostics entry with the
 * returned value, because the two may differ on purpose. Their health tracker carries history
 * between calls, so a test that needs a clean grade builds a new one.
 */
#include "flyvane_v2/core/adapters/xplane_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/packet_index.hpp"
#include "flyvane_v2/core/adapters/xplane_overlay.hpp"

#include "support/numbers.hpp"

namespace {

using flyvane_v2::Json;
using flyvane_v2::adapters::packet_index;
using flyvane_v2::adapters::SwitchConfidence;
using flyvane_v2::adapters::SwitchContext;
using flyvane_v2::adapters::SwitchHealthTracker;
using flyvane_v2::adapters::SwitchResolution;
using flyvane_v2::adapters::SwitchState;
using flyvane_v2::adapters::XPlaneFreshnessMetadata;
using flyvane_v2::adapters::XPlaneOverlayResolver;
using flyvane_v2::adapters::XPlanePayloadView;
using flyvane_v2::adapters::XPlaneSwitchDiagnostics;
namespace xv = flyvane_v2::adapters::xplane_values;

using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

// Rows use this where the parsed JSON type matters, such as lists, mappings and large integers.
// NaN and infinity have no JSON spelling, so tests that need them inside a payload assign them to
// the parsed value afterwards.
Json J(std::string_view text) { return Json::parse(text); }

// One payload with its caseless index and the view over it, as the pass holds them.
struct ValuesPayload {
  // Takes the JSON by value and moves it into the member. In the initializer for the index, the
  // name `raw` means that member and not the moved-from parameter `r`, so the index is built from
  // the object that stays alive with it. The two text constructors delegate here, which leaves a
  // single place where the three parts are wired together.
  explicit ValuesPayload(Json r) : raw(std::move(r)), index(packet_index(raw)), view(index) {}
  explicit ValuesPayload(const char* text) : ValuesPayload(J(text)) {}
  explicit ValuesPayload(const std::string& text) : ValuesPayload(J(text)) {}
  // A memberwise copy would take over a view that was built from the source object's index.
  // Deleting the copies, which also suppresses the implicit moves, keeps each view beside the
  // index and JSON it was made from.
  ValuesPayload(const ValuesPayload&) = delete;
  ValuesPayload& operator=(const ValuesPayload&) = delete;

  // Declaration order is initialization order: the index is computed from `raw` and the view from
  // `index`. Moving a member up would make its initializer read one that has not been constructed
  // yet.
  Json raw;
  flyvane_v2::CaselessIndex index;
  XPlanePayloadView view;
};

// Presence is compared first, with a fatal assertion, so neither optional is dereferenced unless
// both hold a value. The fatal assertion leaves this helper alone; the calling loop goes on to its
// next row. Pass an expected NaN to ask for NaN and an unset optional to ask for no value, since
// the two are different outcomes here.
void expect_double(const std::optional<double>& actual, const std::optional<double>& expected) {
  ASSERT_EQ(actual.has_value(), expected.has_value()) << (actual ? std::to_string(*actual) : "unset");
  if (!expected) return;
  // NaN compares unequal to itself, so an equality check could not pass and the class of the value
  // is tested instead. Infinity needs exact equality, which also catches a wrong sign. Finite
  // values are allowed the few units in the last place that EXPECT_DOUBLE_EQ tolerates, enough for
  // a different rounding in a unit conversion but not for a different factor.
  if (std::isnan(*expected)) {
    EXPECT_TRUE(std::isnan(*actual));
  } else if (std::isinf(*expected)) {
    EXPECT_EQ(*actual, *expected);
  } else {
    EXPECT_DOUBLE_EQ(*actual, *expected);
  }
}

// A row whose value is `nullptr` holds a JSON null, so the function under test receives a valid
// pointer to a null value. That is a different input from a null pointer, which stands for a
// missing member and is tested outside the tables.
struct NumberRow {
  const char* name;
  Json value;
  std::optional<double> expected;
};

// The function gets the address of the value stored in the row, valid for as long as the table
// lives. The trace puts the row name into each failure message, which matters because all rows
// share the same assertion lines in `expect_double`.
template <class Fn>
void check_number_rows(const std::vector<NumberRow>& rows, Fn&& fn) {
  for (const NumberRow& row : rows) {
    SCOPED_TRACE(row.name);
    expect_double(fn(&row.value), row.expected);
  }
}

// ---------------------------------------------------------------------------
// Strict numbers: only finite JSON numbers

TEST(XPlaneValuesStrict, FiniteRealRefusesBooleansTextAndNonFinite) {
  // `true` and the text "3" would both convert easily, so refusing them is what separates this
  // strict reading from the lenient `to_float` below. The largest unsigned 64-bit value is
  // accepted although it does not fit a signed integer: as a double it rounds to 2^64, and the
  // expected literal rounds to the same double.
  check_number_rows(
      {
          {"true", true, std::nullopt},
          {"integer", 3, 3.0},
          {"numeric text", "3", std::nullopt},
          {"nan", kNaN, std::nullopt},
          {"infinity", -kInf, std::nullopt},
          {"huge", 1e308, 1e308},
          {"unsigned beyond int64", std::numeric_limits<std::uint64_t>::max(), 18446744073709551615.0},
          {"null", nullptr, std::nullopt},
          {"list", J("[1]"), std::nullopt},
      },
      [](const Json* v) { return xv::finite_real(v); });
  // A null pointer is how a failed lookup arrives, so the conversions accept it and answer unset;
  // a caller can pass a lookup result straight in without testing it first.
  EXPECT_EQ(xv::finite_real(nullptr), std::nullopt);
  const Json pitch = -4.5;
  EXPECT_EQ(xv::normalize_pitch_deg(&pitch), -4.5);
}

TEST(XPlaneValuesStrict, TasThrottleAndTransponder) {
  struct TasRow {
    const char* name;
    Json value;
    std::string_view unit;
    std::optional<double> expected;
  };
  // The temporary vector is itself the range expression, so its lifetime extends over the whole
  // loop and the references to its rows stay valid. Looping over something obtained from a member
  // call on such a temporary would not carry the same guarantee under older language rules.
  for (const TasRow& row : std::vector<TasRow>{
           {"m/s", 10.0, "m/s", 19.438444924406046},
           {"knots zero", 0.0, "knots", 0.0},
           {"negative", -0.1, "knots", std::nullopt},
           {"other unit", 10.0, "kts", std::nullopt},
           {"text", "10", "knots", std::nullopt},
           {"boolean", true, "knots", std::nullopt},
       }) {
    SCOPED_TRACE(row.name);
    expect_double(xv::normalize_tas_kts(&row.value, row.unit), row.expected);
  }

  // The ratio comes out as a percentage, so 0.5 becomes 50. Both ends of the range 0 to 1 are
  // included, and there is no tolerance beyond them: 1.0000001 yields no value and is not clamped
  // to 100.
  check_number_rows(
      {
          {"half", 0.5, 50.0},
          {"full", 1.0, 100.0},
          {"zero", 0, 0.0},
          {"just above one", 1.0000001, std::nullopt},
          {"negative", -0.01, std::nullopt},
          {"boolean", true, std::nullopt},
          {"text", "0.5", std::nullopt},
      },
      [](const Json* v) { return xv::normalize_throttle_ratio(v); });

  struct CodeRow {
    const char* name;
    Json value;
    std::optional<std::int64_t> expected;
  };
  // A code is a whole number from 0 to 7777 whose decimal digits all lie between 0 and 7. A range
  // check alone would let 1280 and 7790 through, so the digits are examined too. The float 1200.0
  // is accepted because it has no fraction, while 12.5 is refused. The rows with 1e300 and NaN
  // matter because converting such a double to a 64-bit integer is undefined in C++, so they must
  // be turned away before any conversion.
  for (const CodeRow& row : std::vector<CodeRow>{
           {"emergency", 7700, 7700},
           {"float form", 1200.0, 1200},
           {"highest", 7777, 7777},
           {"above range", 7778, std::nullopt},
           {"digit 8", 1280, std::nullopt},
           {"digit 9", 7790, std::nullopt},
           {"fraction", 12.5, std::nullopt},
           {"negative", -1, std::nullopt},
           {"zero", 0, 0},
           {"text", "7700", std::nullopt},
           {"huge", 1e300, std::nullopt},
           {"nan", kNaN, std::nullopt},
           {"boolean", true, std::nullopt},
       }) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(xv::normalize_transponder_code(&row.value), row.expected);
  }
}

// ---------------------------------------------------------------------------
// Lenient conversions

TEST(XPlaneValuesLenient, ToFloatParsesTextAndKeepsNonFinite) {
  // The fallback is 9.0 so that a failed conversion cannot be mistaken for a real 0.0 or 1.0,
  // which `false` and `true` produce. Non-finite results are not failures here: the text "nan"
  // stays NaN, and "1e400" overflows to infinity without taking the fallback. A caller that cannot
  // use such values has to filter them or use `finite_float`.
  check_number_rows(
      {
          {"spaced text", " 2.5 ", 2.5},
          {"junk text", "abc", 9.0},
          {"true", true, 1.0},
          {"false", false, 0.0},
          {"nan text", "nan", kNaN},
          {"negative infinity text", "-Infinity", -kInf},
          {"overflowing text", "1e400", kInf},
          {"underscored digits", "1_000", 1000.0},
          {"list", J("[1]"), 9.0},
          {"mapping", J(R"({"a": 1})"), 9.0},
          {"null", nullptr, 9.0},
      },
      [](const Json* v) { return xv::to_float(v, 9.0); });
  EXPECT_EQ(xv::to_float(nullptr, 0.0), 0.0);

  // The sample-field form reads non-finite values as absent.
  check_number_rows(
      {
          {"nan text", "nan", std::nullopt},
          {"infinity", kInf, std::nullopt},
          {"number", 4.0, 4.0},
      },
      [](const Json* v) { return xv::finite_float(v); });
}

// Conversion cuts toward zero, so -7.9 becomes -7 and not -8. Whatever has no 64-bit signed result
// takes the fallback: NaN, infinity, 1e19 and the integer 9223372036854775808, which is one more
// than the largest int64.
TEST(XPlaneValuesLenient, ToIntTruncatesAndRefusesNonFinite) {
  struct Row {
    const char* name;
    Json value;
    std::optional<std::int64_t> expected;
  };
  // Integers must not pass through a double on the way. 9007199254740993 is 2^53 + 1, which a
  // double cannot hold; the detour would return 9007199254740992. The same loss would round the
  // largest int64 up to 2^63, outside the type, and turn a valid reading into the fallback.
  for (const Row& row : std::vector<Row>{
           {"text 7.9", "7.9", 7},
           {"negative", -7.9, -7},
           {"text 12", "12", 12},
           {"true", true, 1},
           {"nan text", "nan", -1},
           {"inf text", "inf", -1},
           {"beyond int64", 1e19, -1},
           {"int64 max stays exact", std::numeric_limits<std::int64_t>::max(),
            std::numeric_limits<std::int64_t>::max()},
           // A positive integer of a decoded packet is an unsigned JSON integer.
           {"decoded integer past 2^53 stays exact", J("9007199254740993"), std::int64_t{9007199254740993}},
           {"decoded integer beyond int64", J("9223372036854775808"), -1},
           {"null", nullptr, -1},
           {"mapping", J("{}"), -1},
       }) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(xv::to_int(&row.value, -1), row.expected);
  }
}

TEST(XPlaneValuesLenient, ToTextAndRunwayIdent) {
  struct Row {
    const char* name;
    Json value;
    std::optional<std::string> expected;
  };
  // Text is trimmed, and what is blank after trimming counts as missing. The number rows pin an
  // exact spelling: the integer 27 gives "27" but the float 27.0 gives "27.0", exponents have a
  // sign and at least two digits, and a boolean gives "False" with a capital. Code that compares
  // these texts depends on that form, so a switch to another number formatter would show up here.
  for (const Row& row : std::vector<Row>{
           {"blank text", "   ", "-"},
           {"integer", 27, "27"},
           {"float keeps its point", 27.0, "27.0"},
           {"exponent", 1e20, "1e+20"},
           {"small exponent", 1e-05, "1e-05"},
           {"false", false, "False"},
           {"trimmed", " 09L ", "09L"},
           {"nan", kNaN, "nan"},
           {"null", nullptr, "-"},
       }) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(xv::to_text(&row.value, "-"), row.expected);
  }
  // For a list the test asks only that some text comes back. The exact rendering is left open, so
  // it should not be relied on elsewhere.
  const Json list = J("[1, 2]");
  ASSERT_TRUE(xv::to_text(&list).has_value());
  EXPECT_FALSE(xv::to_text(&list)->empty());

  // The prefix is dropped without regard to case and the rest is put in upper case, so "rwy 27l"
  // becomes "27L", while a space inside the remainder is kept. Text that reads as a non-finite
  // number is refused, although `to_text` itself returns "nan" for a NaN. The row "rwy 1e400"
  // shows that this check sees the text after the prefix has gone: the remaining "1e400" overflows
  // to infinity.
  for (const Row& row : std::vector<Row>{
           {"rwy prefix", "rwy 27l", "27L"},
           {"runway word", "Runway 09", "09"},
           {"inner space stays", "RWY 09 L", "09 L"},
           {"word alone", "RWY", "-"},
           {"number", 27, "27"},
           {"null", nullptr, "-"},
           {"nan is no runway", kNaN, "-"},
           {"nan text is no runway", "nan", "-"},
           {"infinity text is no runway", "inf", "-"},
           {"overflowing text is no runway", "rwy 1e400", "-"},
       }) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(xv::normalize_runway_ident(&row.value, "-"), row.expected);
  }
}

// Known words are matched after trimming and without regard to case, and an unknown word is unset
// instead of false. Numbers follow the nonzero rule, so 2 and -1 are true, while -0.0 equals zero
// and is false. NaN is also nonzero and therefore true, which is why the resolver tests below
// carry their own NaN rows: there a NaN flag must count as no value.
TEST(XPlaneValuesLenient, ToBoolWordsAndNumbers) {
  struct Row {
    const char* name;
    Json value;
    std::optional<bool> expected;
  };
  for (const Row& row : std::vector<Row>{
           {"spaced Yes", " Yes ", true},
           {"OFF", "OFF", false},
           {"text 1", "1", true},
           {"text 0", "0", false},
           {"unknown word", "maybe", std::nullopt},
           {"two", 2, true},
           {"negative", -1, true},
           {"zero float", 0.0, false},
           {"negative zero", -0.0, false},
           {"nan", kNaN, true},
           {"list", J("[true]"), std::nullopt},
           {"null", nullptr, std::nullopt},
           {"boolean", false, false},
       }) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(xv::to_bool(&row.value), row.expected);
  }
  // With a default given, an unreadable word yields the default. The argument is `true` because a
  // `false` result could also come from a conversion that reads unknown words as false.
  const Json maybe = "maybe";
  EXPECT_EQ(xv::to_bool(&maybe, true), true);
}

TEST(XPlaneValuesLenient, IndicatedAirspeedNoiseAtRest) {
  struct Row {
    const char* name;
    Json value;
    std::optional<bool> on_ground;
    std::optional<double> gs_kts;
    std::optional<double> expected;
  };
  for (const Row& row : std::vector<Row>{
           {"negative on the ground", -3.0, true, std::nullopt, 0.0},
           {"negative while slow", -3.0, false, 4.0, 0.0},
           {"negative at exactly 5 kt", -3.0, false, 5.0, 0.0},
           {"negative while moving", -3.0, false, 6.0, std::nullopt},
           {"negative without context", -3.0, std::nullopt, std::nullopt, std::nullopt},
           {"at the bound", -15.0, true, std::nullopt, std::nullopt},
           {"text", "120", std::nullopt, std::nullopt, 120.0},
           {"infinity is no airspeed", kInf, std::nullopt, std::nullopt, std::nullopt},
           {"nan", kNaN, true, std::nullopt, std::nullopt},
           {"absent", nullptr, true, std::nullopt, std::nullopt},
       }) {
    SCOPED_TRACE(row.name);
    expect_double(xv::normalize_ias_kts(&row.value, row.on_ground, row.gs_kts), row.expected);
  }
}

// ---------------------------------------------------------------------------
// Alias lookup and freshness

TEST(XPlanePayloadViewTest, GetTriesExactThenCaselessPerAlias) {
  // One payload serves several rules. The alias "a" is present but null, so the search moves on
  // and finds "B" through the alias "b", giving 5. Zero under "x" does end the search, because
  // only null counts as empty; a truth test on the value would wrongly go on to 7. With no
  // aliases, or none holding a value, the answer is a null pointer.
  ValuesPayload mixed(R"({"Sim/Flightmodel/Position/Theta": 4.0, "a": null, "B": 5, "x": 0, "y": 7})");
  EXPECT_EQ(*mixed.view.get({"sim/flightmodel/position/theta"}), 4.0);
  EXPECT_EQ(*mixed.view.get({"a", "b"}), 5);
  EXPECT_EQ(mixed.view.get({"a"}), nullptr);
  EXPECT_EQ(*mixed.view.get({"x", "y"}), 0);  // zero is a value
  EXPECT_EQ(mixed.view.get({}), nullptr);

  ValuesPayload upper_alias(R"({"pitch": 2.0})");
  EXPECT_EQ(*upper_alias.view.get({"PITCH"}), 2.0);

  // The first alias wins caselessly before the second is tried.
  ValuesPayload order(R"({"b": 1, "A": 2})");
  EXPECT_EQ(*order.view.get({"a", "b"}), 2);

  // A later key that lower-cases alike wins.
  ValuesPayload clash(R"({"Key": 1, "KEY": 2})");
  EXPECT_EQ(*clash.view.get({"key"}), 2);
  // A payload that is no object holds nothing.
  ValuesPayload not_an_object("[1, 2]");
  EXPECT_EQ(not_an_object.view.get({"0"}), nullptr);
  // `raw()` gives an empty object in place of the list, so code that looks up members through it
  // does not have to check the payload's type first.
  EXPECT_EQ(not_an_object.view.raw(), Json::object());
}

// The listener's control blocks (a mapping or list under a key starting with "_") are
// found only under their exact key: a caseless lookup passes over them to an earlier
// member of the same form.
TEST(XPlanePayloadViewTest, ControlBlocksAnswerOnlyTheirExactKey) {
  // `found` and `has_key` are separate columns because a null member counts as a key but not as a
  // value. In the payload with "_Mode": null and a mapping under "_MODE", the caseless search
  // skips the mapping and stops at the null: `has_key` says true while `find` returns a null
  // pointer.
  struct Row {
    const char* name;
    const char* payload;
    const char* alias;
    std::optional<Json> found;  // nullopt: no value
    bool has_key;
  };
  const std::vector<Row> rows = {
      {"exact key finds the block", R"({"_Approach": {"a": 1}})", "_Approach", J(R"({"a": 1})"), true},
      {"caseless lookup skips the block", R"({"_Approach": {"a": 1}})", "_approach", std::nullopt, false},
      {"a list is a block too", R"({"_Obs": [1]})", "_OBS", std::nullopt, false},
      {"earlier member of the form answers", R"({"_Mode": 2, "_MODE": [1]})", "_mode", Json(2), true},
      {"later scalar wins as usual", R"({"_MODE": [1], "_Mode": 3})", "_mode", Json(3), true},
      {"earlier null counts only as a key", R"({"_Mode": null, "_MODE": {}})", "_mode", std::nullopt, true},
      {"scalar under an underscore key", R"({"_Flag": true})", "_FLAG", Json(true), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ValuesPayload p(row.payload);
    const Json* got = p.view.find(row.alias);
    if (row.found) {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, *row.found);
    } else {
      EXPECT_EQ(got, nullptr);
    }
    EXPECT_EQ(p.view.has_key(row.alias), row.has_key);
  }
}

// Two gates stand before a value. If the payload's `_selected_generic_rref_active` is the boolean
// false, nothing is returned, even for an alias marked fresh; 0 and null do not close this gate.
// After that an alias is dropped only when its freshness entry is a mapping whose `fresh` is the
// boolean false. Missing, null or 0 entries let the value through, so a lack of freshness data
// never hides a reading. A truthiness test in either place would break the rows with 0 and null.
TEST(XPlanePayloadViewTest, GetSelectedSkipsStaleAndDataPayloads) {
  struct Row {
    const char* name;
    const char* raw;
    std::vector<std::string_view> aliases;
    std::optional<Json> expected;
  };
  const std::vector<Row> rows = {
      {"data payload gives nothing",
       R"({"_selected_generic_rref_active": false, "a": 1, "_field_freshness": {"a": {"fresh": true}}})",
       {"a"},
       std::nullopt},
      {"flag 0 does not block", R"({"_selected_generic_rref_active": 0, "a": 1})", {"a"}, Json(1)},
      {"flag null does not block", R"({"_selected_generic_rref_active": null, "a": 1})", {"a"}, Json(1)},
      {"flag true", R"({"_selected_generic_rref_active": true, "a": 1})", {"a"}, Json(1)},
      {"stale alias lets the next answer",
       R"({"a": 1, "b": 2, "_field_freshness": {"a": {"fresh": false}, "b": {"fresh": true}}})",
       {"a", "b"},
       Json(2)},
      {"stale alias is no last resort",
       R"({"a": 1, "_field_freshness": {"a": {"fresh": false}}})",
       {"a", "b"},
       std::nullopt},
      {"entry without fresh", R"({"a": 1, "_field_freshness": {"a": {"age_sec": 9}}})", {"a"}, Json(1)},
      {"fresh null or 0 passes", R"({"a": 1, "b": 2, "_field_freshness": {"a": {"fresh": null}}})", {"a"}, Json(1)},
      {"fresh 0 passes", R"({"a": 1, "_field_freshness": {"a": {"fresh": 0}}})", {"a"}, Json(1)},
      {"entry not a mapping", R"({"a": 1, "_field_freshness": {"a": false}})", {"a"}, Json(1)},
      {"no entry", R"({"a": 1, "_field_freshness": {}})", {"a"}, Json(1)},
      {"freshness is a list", R"({"a": 1, "_field_freshness": [{"a": {"fresh": false}}]})", {"a"}, Json(1)},
      {"freshness is a number", R"({"a": 1, "_field_freshness": 3})", {"a"}, Json(1)},
      // Found only caselessly; the entry is still read under the alias as written.
      {"entry under the alias drops a lowered hit",
       R"({"Pitch": 3.0, "_field_freshness": {"pitch": {"fresh": false}}})",
       {"pitch"},
       std::nullopt},
      {"entry under the payload's spelling is not read",
       R"({"Pitch": 3.0, "_field_freshness": {"Pitch": {"fresh": false}}})",
       {"pitch"},
       Json(3.0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ValuesPayload payload(row.raw);
    // Freshness is looked up under the alias as passed in, not under the key found in the payload.
    // With "Pitch" in the payload and the alias "pitch", an entry for "pitch" blocks the value and
    // an entry for "Pitch" has no effect.
    const Json* got = payload.view.get_selected(std::span<const std::string_view>(row.aliases));
    if (!row.expected) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, *row.expected);
    }
  }
}

// One place carried from payload to payload, as a pass keeps it: a place where another
// key now stands, or a key gone, never answers for the key asked.
TEST(XPlanePayloadViewTest, StaleAtAPlaceKeptFromPayloadToPayload) {
  struct Row {
    const char* name;
    const char* raw;
    bool stale;
  };
  // The rows form a sequence and cannot be reordered, since each one starts from the place the
  // previous one left behind. In the first row "e" stands second. In the third row the second
  // position holds "x", which is fresh, so trusting the remembered place without comparing the key
  // would answer false although "e" is stale.
  const std::vector<Row> rows = {
      {"first ask finds the place", R"({"_field_freshness": {"x": {"fresh": true}, "e": {"fresh": false}}})", true},
      {"same order, read at the place", R"({"_field_freshness": {"x": {"fresh": false}, "e": {"fresh": true}}})",
       false},
      {"another key at the place", R"({"_field_freshness": {"e": {"fresh": false}, "x": {"fresh": true}}})", true},
      {"place given up, order back", R"({"_field_freshness": {"x": {"fresh": true}, "e": {"fresh": true}}})", false},
      {"entry no mapping", R"({"_field_freshness": {"x": {"fresh": true}, "e": 3}})", false},
      {"no freshness", R"({"e": 1})", false},
      {"stale again", R"({"_field_freshness": {"x": {"fresh": true}, "e": {"fresh": false}}})", true},
  };
  for (const bool absent_first : {false, true}) {
    // `place` is read and updated by each call, and it lives outside the row loop so that it
    // survives the change of payload. The whole sequence runs twice: once from a place of 0, and
    // once after a first payload that lacks the key, so that a failed search is also shown to
    // leave a usable place.
    std::uint32_t place = 0;
    if (absent_first) {
      ValuesPayload payload(R"({"_field_freshness": {"x": {"fresh": false}}})");
      EXPECT_FALSE(payload.view.is_stale_at("e", place));
    }
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (absent_first ? " (key absent at first)" : ""));
      ValuesPayload payload(row.raw);
      // The remembered place is only a shortcut, so the plain `is_stale` lookup on the same
      // payload has to give the same answer in each row.
      EXPECT_EQ(payload.view.is_stale_at("e", place), row.stale);
      EXPECT_EQ(payload.view.is_stale("e"), row.stale);
    }
  }
}

// Ages arrive in seconds and leave in milliseconds: 0.25 becomes 250.0, and -2.0 is clamped to
// 0.0. The first key that has a mapping for an entry decides, even if a later key is fresher. With
// no such entry the answer is age 0 and fresh, while an empty entry gives no age and not fresh.
// `fresh` is read by truthiness here, so 1 and "yes" pass and absence fails, unlike the staleness
// test above, where absence does not block.
TEST(XPlanePayloadViewTest, FreshnessMetadataOfFirstEntry) {
  struct Row {
    const char* name;
    const char* freshness;
    std::vector<std::string_view> keys;
    XPlaneFreshnessMetadata expected;
  };
  const std::vector<Row> rows = {
      {"age and fresh", R"({"k": {"age_sec": 0.25, "fresh": true}})", {"k"}, {250.0, true}},
      {"negative age", R"({"k": {"age_sec": -2.0, "fresh": true}})", {"k"}, {0.0, true}},
      {"text age, fresh absent", R"({"k": {"age_sec": "0.5"}})", {"k"}, {500.0, false}},
      {"unparsable age, fresh 1", R"({"k": {"age_sec": "abc", "fresh": 1}})", {"k"}, {std::nullopt, true}},
      {"empty entry", R"({"k": {}})", {"k"}, {std::nullopt, false}},
      {"missing entry", R"({"other": {"age_sec": 1.0}})", {"k"}, {0.0, true}},
      {"entry not a mapping is passed over",
       R"({"k": 5, "j": {"age_sec": 0.1, "fresh": "yes"}})",
       {"k", "j"},
       {100.0, true}},
      {"first entry counts",
       R"({"k": {"age_sec": 9.0, "fresh": false}, "j": {"age_sec": 0.0, "fresh": true}})",
       {"k", "j"},
       {9000.0, false}},
      {"no keys", R"({"k": {"age_sec": 9.0}})", {}, {0.0, true}},
      {"freshness not a mapping", R"([1])", {"k"}, {0.0, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The freshness block is assigned after parsing because one row puts a list there, and the
    // block must be in place before `ValuesPayload` builds its index from the finished JSON.
    Json raw = J(R"({"k": 1})");
    raw["_field_freshness"] = J(row.freshness);
    ValuesPayload payload(std::move(raw));
    EXPECT_EQ(payload.view.freshness_metadata(std::span<const std::string_view>(row.keys)), row.expected);
  }

  Json raw = J(R"({"_field_freshness": {"n": {"fresh": true}, "i": {"fresh": true}}})");
  // The two non-finite ages end differently: NaN becomes age 0, whereas infinity becomes an unset
  // age. In both cases the entry's own `fresh` flag is still honoured.
  raw["_field_freshness"]["n"]["age_sec"] = kNaN;
  raw["_field_freshness"]["i"]["age_sec"] = kInf;
  ValuesPayload non_finite(std::move(raw));
  EXPECT_EQ(non_finite.view.freshness_metadata({"n"}), (XPlaneFreshnessMetadata{0.0, true}));
  // An infinite age is no age: it must not reach the sample's age fields.
  EXPECT_EQ(non_finite.view.freshness_metadata({"i"}), (XPlaneFreshnessMetadata{std::nullopt, true}));
  ValuesPayload absent(R"({"k": 1})");
  EXPECT_EQ(absent.view.freshness_metadata({"k"}), (XPlaneFreshnessMetadata{0.0, true}));
}

// `first_present` asks whether a key exists, not whether it holds something, so a null
// "radio_alt_ft" wins over a real 1200.0 under the next alias. It returns the alias as the caller
// wrote it and not the payload's spelling, as the lower-case "sim/cockpit2/x" shows.
TEST(XPlanePayloadViewTest, PresenceSearchAndRunningCount) {
  ValuesPayload payload(R"({"radio_alt_ft": null, "radio_altitude_ft": 1200.0, "Sim/Cockpit2/X": 1})");
  EXPECT_EQ(payload.view.first_present({"radio_alt_ft", "radio_altitude_ft"}), "radio_alt_ft");  // presence counts
  EXPECT_EQ(payload.view.first_present({"missing", "sim/cockpit2/x"}), "sim/cockpit2/x");
  EXPECT_EQ(payload.view.first_present({"missing"}), std::nullopt);

  struct Row {
    const char* name;
    const char* states;
    std::optional<std::int64_t> expected;
  };
  // Only the boolean true is counted, so `[true, 1, false, true]` gives 2. Zero running engines
  // and an unknown number are kept apart: `[false, null]` gives 0 because one engine is known to
  // be off, whereas `[null, null]` and an empty list give no count at all.
  for (const Row& row : std::vector<Row>{
           {"1 is not the boolean true", "[true, 1, false, true]", 2},
           {"none known", "[null, null]", std::nullopt},
           {"empty", "[]", std::nullopt},
           {"all off", "[false, null]", 0},
           {"not a list", "{}", std::nullopt},
       }) {
    SCOPED_TRACE(row.name);
    const Json states = J(row.states);
    EXPECT_EQ(xv::running_engine_count(&states), row.expected);
  }
  EXPECT_EQ(xv::running_engine_count(nullptr), std::nullopt);
}

// ---------------------------------------------------------------------------
// Throttle and ratios

TEST(XPlaneValuesThrottle, PerEngineFromFreshRrefValues) {
  constexpr std::string_view kCount = "sim/aircraft/engine/acf_num_engines";
  const std::vector<std::string_view> sources = {
      "sim/cockpit2/engine/actuators/throttle_ratio[0]", "sim/cockpit2/engine/actuators/throttle_ratio[1]",
      "sim/cockpit2/engine/actuators/throttle_ratio[2]", "sim/cockpit2/engine/actuators/throttle_ratio[3]"};
  using Result = std::optional<std::vector<std::optional<double>>>;
  using List = std::vector<std::optional<double>>;
  // An unset result means the engine count itself could not be used, and the caller gets no list.
  // A list with unset entries means the count was good but single channels were not.
  struct Row {
    const char* name;
    const char* raw;
    Result expected;
  };
  // The count must be a real JSON number, whole and between 1 and 4, and it must pass the same
  // freshness gates as other selected values. It then decides how many sources are read: with a
  // count of 2, the 0.7 on the third channel is ignored and ratios 0.5 and 1.0 become 50 and 100.
  // A ratio out of range, stale, or given as text or boolean unsets its own entry only, so the
  // other engines keep their position in the list.
  const std::vector<Row> rows = {
      {"two engines, others not read",
       R"({"sim/aircraft/engine/acf_num_engines": 2.0, "sim/cockpit2/engine/actuators/throttle_ratio[0]": 0.5,
           "sim/cockpit2/engine/actuators/throttle_ratio[1]": 1.0,
           "sim/cockpit2/engine/actuators/throttle_ratio[2]": 0.7})",
       List{50.0, 100.0}},
      {"one bad channel stays alone",
       R"({"sim/aircraft/engine/acf_num_engines": 2, "sim/cockpit2/engine/actuators/throttle_ratio[0]": 0.5,
           "sim/cockpit2/engine/actuators/throttle_ratio[1]": 1.2})",
       List{50.0, std::nullopt}},
      {"four engines, missing ones unset",
       R"({"sim/aircraft/engine/acf_num_engines": 4, "sim/cockpit2/engine/actuators/throttle_ratio[3]": 0.25})",
       List{std::nullopt, std::nullopt, std::nullopt, 25.0}},
      {"fractional count", R"({"sim/aircraft/engine/acf_num_engines": 2.5})", std::nullopt},
      {"zero count", R"({"sim/aircraft/engine/acf_num_engines": 0})", std::nullopt},
      {"negative count", R"({"sim/aircraft/engine/acf_num_engines": -1})", std::nullopt},
      {"five engines", R"({"sim/aircraft/engine/acf_num_engines": 5})", std::nullopt},
      {"boolean count", R"({"sim/aircraft/engine/acf_num_engines": true})", std::nullopt},
      {"text count", R"({"sim/aircraft/engine/acf_num_engines": "2"})", std::nullopt},
      {"no count", R"({"sim/cockpit2/engine/actuators/throttle_ratio[0]": 0.5})", std::nullopt},
      {"stale count",
       R"({"sim/aircraft/engine/acf_num_engines": 2, "sim/cockpit2/engine/actuators/throttle_ratio[0]": 0.5,
           "_field_freshness": {"sim/aircraft/engine/acf_num_engines": {"fresh": false}}})",
       std::nullopt},
      {"stale channel",
       R"({"sim/aircraft/engine/acf_num_engines": 2, "sim/cockpit2/engine/actuators/throttle_ratio[0]": 0.5,
           "sim/cockpit2/engine/actuators/throttle_ratio[1]": 0.5,
           "_field_freshness": {"sim/cockpit2/engine/actuators/throttle_ratio[1]": {"fresh": false}}})",
       List{50.0, std::nullopt}},
      {"legacy data payload",
       R"({"_selected_generic_rref_active": false, "sim/aircraft/engine/acf_num_engines": 1,
           "sim/cockpit2/engine/actuators/throttle_ratio[0]": 0.5})",
       std::nullopt},
      {"boolean and text ratios",
       R"({"sim/aircraft/engine/acf_num_engines": 2, "sim/cockpit2/engine/actuators/throttle_ratio[0]": true,
           "sim/cockpit2/engine/actuators/throttle_ratio[1]": "0.5"})",
       List{std::nullopt, std::nullopt}},
      {"upper-case count found caselessly",
       R"({"SIM/AIRCRAFT/ENGINE/ACF_NUM_ENGINES": 1, "sim/cockpit2/engine/actuators/throttle_ratio[0]": 0.0,
           "_field_freshness": {"SIM/AIRCRAFT/ENGINE/ACF_NUM_ENGINES": {"fresh": false}}})",
       List{0.0}},
      {"entry under the source name drops an upper-case count",
       R"({"SIM/AIRCRAFT/ENGINE/ACF_NUM_ENGINES": 1,
           "_field_freshness": {"sim/aircraft/engine/acf_num_engines": {"fresh": false}}})",
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ValuesPayload payload(row.raw);
    EXPECT_EQ(xv::resolve_generic_throttle_position_by_engine(payload.view, kCount, sources), row.expected);
  }

  // NaN fails ordinary range comparisons in either direction and cannot be turned into an integer,
  // so the count needs a finiteness check before it is used as a number of entries.
  Json nan_count = J("{}");
  nan_count[std::string(kCount)] = kNaN;
  ValuesPayload nan_payload(std::move(nan_count));
  EXPECT_EQ(xv::resolve_generic_throttle_position_by_engine(nan_payload.view, kCount, sources), std::nullopt);
  // Fewer sources than engines: one entry per source.
  ValuesPayload short_sources(R"({"sim/aircraft/engine/acf_num_engines": 3})");
  EXPECT_EQ(xv::resolve_generic_throttle_position_by_engine(short_sources.view, kCount,
                                                            std::span<const std::string_view>(sources).first(1)),
            (Result{List{std::nullopt}}));
}

TEST(XPlaneValuesThrottle, ValidatedRatioIsLenientAboutType) {
  check_number_rows(
      {
          {"text", "0.5", 0.5},
          {"true", true, 1.0},
          {"false", false, 0.0},
          {"zero", 0.0, 0.0},
          {"one", 1, 1.0},
          {"just above one", 1.0000001, std::nullopt},
          {"negative", -0.01, std::nullopt},
          {"nan", kNaN, std::nullopt},
          {"infinity", kInf, std::nullopt},
          {"null", nullptr, std::nullopt},
          {"junk text", "abc", std::nullopt},
      },
      [](const Json* v) { return xv::validated_ratio(v); });
}

// ---------------------------------------------------------------------------
// ToLiss parking brake and spoilers

struct GradedRow {
  // Describes both outputs of a graded resolver: `expected` is the returned value, and the other
  // result fields describe the entry left in the diagnostics. `nan_key` stays last with a default
  // because the spoiler rows fill this struct by position and most of them stop before it.
  const char* name;
  const char* raw;
  SwitchState state;
  std::string_view source;
  bool corroborated;
  std::string_view reason;  // the reason handed to the tracker: the stored reason begins with it
  std::optional<bool> expected;
  const char* nan_key = nullptr;  // a key set to NaN on top of `raw` (JSON text cannot hold it)
};

Json graded_payload(const GradedRow& row) {
  // The NaN has to go in before the payload is constructed, since the caseless index is built once
  // from the JSON it is given. This function therefore returns the finished JSON and leaves the
  // construction to the caller.
  Json raw = J(row.raw);
  if (row.nan_key != nullptr) raw[row.nan_key] = kNaN;
  return raw;
}

// The stored reason is built up from parts, so its beginning is compared and the agreement marker
// is searched for anywhere after it. The marker must be absent when only one source spoke;
// checking for it in both directions keeps a single reading from being reported as confirmed.
void expect_graded(const SwitchResolution& entry, const GradedRow& row) {
  EXPECT_EQ(entry.state, row.state);
  EXPECT_EQ(entry.source, row.source);
  EXPECT_EQ(entry.support, "supported");
  EXPECT_TRUE(entry.reason.starts_with(row.reason)) << entry.reason;
  EXPECT_EQ(entry.reason.find("multi_source_agreement") != std::string::npos, row.corroborated) << entry.reason;
}

TEST(XPlaneValuesToLiss, ParkingBrakeWeighsRatioAgainstBoolean) {
  // The ratio decides when it is a valid number from 0 to 1, and anything above 0.01 means set:
  // 0.01 is released and 0.02 is set. A readable boolean then either confirms it or, if it
  // disagrees, makes the result unknown instead of letting one side win. An invalid ratio such as
  // 1.5 is treated as absent, so the boolean answers alone and no agreement is claimed. A NaN
  // boolean neither confirms nor contradicts, although `to_bool` would call it true.
  const std::vector<GradedRow> rows = {
      {.name = "both set",
       .raw = R"({"sim/cockpit2/controls/parking_brake_ratio": 1.0, "sim/cockpit2/controls/parking_brake": 1})",
       .state = SwitchState::ON,
       .source = "ratio",
       .corroborated = true,
       .reason = "ratio_primary",
       .expected = true},
      {.name = "both released",
       .raw = R"({"sim/cockpit2/controls/parking_brake_ratio": 0.0, "sim/cockpit2/controls/parking_brake": false})",
       .state = SwitchState::OFF,
       .source = "ratio",
       .corroborated = true,
       .reason = "ratio_primary",
       .expected = false},
      {.name = "threshold itself is released",
       .raw = R"({"sim/cockpit2/controls/parking_brake_ratio": 0.01, "sim/cockpit2/controls/parking_brake": false})",
       .state = SwitchState::OFF,
       .source = "ratio",
       .corroborated = true,
       .reason = "ratio_primary",
       .expected = false},
      {.name = "ratio alone",
       .raw = R"({"sim/cockpit2/controls/parking_brake_ratio": 0.5})",
       .state = SwitchState::ON,
       .source = "ratio",
       .corroborated = false,
       .reason = "ratio_primary",
       .expected = true},
      {.name = "ratio alone released",
       .raw = R"({"sim/cockpit2/controls/parking_brake_ratio": 0.0})",
       .state = SwitchState::OFF,
       .source = "ratio",
       .corroborated = false,
       .reason = "ratio_primary",
       .expected = false},
      {.name = "ratio text",
       .raw = R"({"sim/cockpit2/controls/parking_brake_ratio": "0.5"})",
       .state = SwitchState::ON,
       .source = "ratio",
       .corroborated = false,
       .reason = "ratio_primary",
       .expected = true},
      {.name = "ratio with unreadable boolean",
       .raw = R"({"sim/cockpit2/controls/parking_brake_ratio": 0.3, "sim/cockpit2/controls/parking_brake": "maybe"})",
       .state = SwitchState::ON,
       .source = "ratio",
       .corroborated = false,
       .reason = "ratio_primary",
       .expected = true},
      {.name = "out-of-range ratio falls back",
       .raw = R"({"sim/cockpit2/controls/parking_brake_ratio": 1.5, "sim/cockpit2/controls/parking_brake": true})",
       .state = SwitchState::ON,
       .source = "boolean",
       .corroborated = false,
       .reason = "boolean_fallback",
       .expected = true},
      {.name = "boolean word",
       .raw = R"({"sim/cockpit2/controls/parking_brake": "yes"})",
       .state = SwitchState::ON,
       .source = "boolean",
       .corroborated = false,
       .reason = "boolean_fallback",
       .expected = true},
      {.name = "boolean number released",
       .raw = R"({"sim/cockpit2/controls/parking_brake": 0})",
       .state = SwitchState::OFF,
       .source = "boolean",
       .corroborated = false,
       .reason = "boolean_fallback",
       .expected = false},
      {.name = "nothing present",
       .raw = R"({})",
       .state = SwitchState::UNKNOWN,
       .source = "unknown",
       .corroborated = false,
       .reason = "boolean_fallback",
       .expected = std::nullopt},
      {.name = "set ratio, released boolean",
       .raw = R"({"sim/cockpit2/controls/parking_brake_ratio": 0.02, "sim/cockpit2/controls/parking_brake": false})",
       .state = SwitchState::UNKNOWN,
       .source = "unknown",
       .corroborated = false,
       .reason = "ratio_boolean_conflict",
       .expected = std::nullopt},
      {.name = "released ratio, set boolean",
       .raw = R"({"sim/cockpit2/controls/parking_brake_ratio": 0.0, "sim/cockpit2/controls/parking_brake": true})",
       .state = SwitchState::UNKNOWN,
       .source = "unknown",
       .corroborated = false,
       .reason = "ratio_boolean_conflict",
       .expected = std::nullopt},
      {.name = "NaN boolean is no value",
       .raw = R"({})",
       .state = SwitchState::UNKNOWN,
       .source = "unknown",
       .corroborated = false,
       .reason = "boolean_fallback",
       .expected = std::nullopt,
       .nan_key = "sim/cockpit2/controls/parking_brake"},
      {.name = "NaN boolean does not corroborate the ratio",
       .raw = R"({"sim/cockpit2/controls/parking_brake_ratio": 0.5})",
       .state = SwitchState::ON,
       .source = "ratio",
       .corroborated = false,
       .reason = "ratio_primary",
       .expected = true,
       .nan_key = "sim/cockpit2/controls/parking_brake"},
  };
  const SwitchContext context{.ts = 12.0, .on_ground = true};
  for (const GradedRow& row : rows) {
    SCOPED_TRACE(row.name);
    ValuesPayload payload(graded_payload(row));
    // Each row gets its own tracker and diagnostics. The tracker remembers earlier readings, so
    // sharing one across rows that alternate between set and released would let the row order
    // influence the grade.
    SwitchHealthTracker health;
    XPlaneSwitchDiagnostics diagnostics;
    EXPECT_EQ(xv::resolve_toliss_parking_brake(payload.view, &context, health, diagnostics), row.expected);
    ASSERT_EQ(diagnostics.size(), 1u);
    expect_graded(diagnostics.at("parking_brake_set"), row);
  }
  // Missing evidence is reported as missing, not merely unknown.
  ValuesPayload empty("{}");
  SwitchHealthTracker health;
  XPlaneSwitchDiagnostics diagnostics;
  // The context is passed as a null pointer here: the resolver still has to write its diagnostics
  // entry when nothing is known about the flight state.
  EXPECT_EQ(xv::resolve_toliss_parking_brake(empty.view, nullptr, health, diagnostics), std::nullopt);
  EXPECT_TRUE(diagnostics.at("parking_brake_set").reason.ends_with("missing_current_sample"));
}

TEST(XPlaneValuesToLiss, SpoilersFollowTheSurfaceNotTheHandle) {
  // The two ratios reach the resolver as arguments, while the flag comes from the payload. The
  // last two fields state which supporting entries must appear beside the main one; unset means
  // that the entry must not exist, not that its state is unknown.
  struct Row {
    GradedRow graded;
    std::optional<double> handle_ratio;
    std::optional<double> deployed_ratio;
    std::optional<SwitchState> handle_entry;
    std::optional<SwitchState> ratio_entry;
  };
  // The measured surface decides, and the handle is recorded without taking part: handle 1.0 with
  // surface 0.0 gives false, and the handle alone gives no answer. A flag in the payload can
  // replace a missing surface value or confirm it, but a contradiction, such as surface 0.3
  // against a false flag, leaves the result unknown. The threshold works as for the parking brake,
  // so a surface ratio of exactly 0.01 counts as stowed.
  const std::vector<Row> rows = {
      {{"handle out, surface stowed", "{}", SwitchState::OFF, "flightmodel_surface", false, "actual_surface_primary",
        false},
       1.0,
       0.0,
       SwitchState::ON,
       SwitchState::OFF},
      {{"flag only", R"({"speedbrake_deployed": true})", SwitchState::ON, "generic", false, "equivalent_fallback",
        true},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {{"surface against flag", R"({"spoilers_deployed": false})", SwitchState::UNKNOWN, "unknown", false,
        "matching_semantics_conflict", std::nullopt},
       std::nullopt,
       0.3,
       std::nullopt,
       SwitchState::ON},
      {{"handle alone decides nothing", "{}", SwitchState::UNKNOWN, "unknown", false, "actual_unavailable",
        std::nullopt},
       1.0,
       std::nullopt,
       SwitchState::ON,
       std::nullopt},
      {{"surface and flag agree", R"({"spoilers_deployed": "1"})", SwitchState::ON, "flightmodel_surface", true,
        "actual_surface_primary", true},
       0.0,
       0.5,
       SwitchState::OFF,
       SwitchState::ON},
      {{"threshold itself is stowed", "{}", SwitchState::OFF, "flightmodel_surface", false, "actual_surface_primary",
        false},
       0.01,
       0.01,
       SwitchState::OFF,
       SwitchState::OFF},
      {{"NaN flag is no conflict", "{}", SwitchState::OFF, "flightmodel_surface", false, "actual_surface_primary",
        false, "spoilers_deployed"},
       std::nullopt,
       0.0,
       std::nullopt,
       SwitchState::OFF},
  };
  const SwitchContext context{.ts = 3.0, .on_ground = false, .alt_agl_ft = 800.0};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.graded.name);
    ValuesPayload payload(graded_payload(row.graded));
    SwitchHealthTracker health;
    XPlaneSwitchDiagnostics diagnostics;
    EXPECT_EQ(xv::resolve_toliss_spoiler_semantics(payload.view, row.handle_ratio, row.deployed_ratio, &context, health,
                                                   diagnostics),
              row.graded.expected);
    expect_graded(diagnostics.at("spoilers_deployed"), row.graded);

    // The order of the keys is part of the check: handle, surface ratio, then the combined result.
    // That is not alphabetical order, since "spoilers_deployed" would sort before
    // "spoilers_deployed_ratio", so the diagnostics container has to keep insertion order and the
    // resolver has to write its inputs before its conclusion.
    std::vector<std::string> keys;
    for (const auto& [key, entry] : diagnostics) keys.push_back(key);
    std::vector<std::string> expected_keys;
    if (row.handle_entry) expected_keys.emplace_back("speedbrake_handle_ratio");
    if (row.ratio_entry) expected_keys.emplace_back("spoilers_deployed_ratio");
    expected_keys.emplace_back("spoilers_deployed");
    EXPECT_EQ(keys, expected_keys);
    // The supporting entries are compared as whole objects, with fixed HIGH confidence and a bare
    // reason. Nothing is appended to that reason, in contrast to the main entry, whose reason is
    // matched only by its beginning.
    if (row.handle_entry) {
      EXPECT_EQ(diagnostics.at("speedbrake_handle_ratio"),
                SwitchResolution("speedbrake_handle_ratio", *row.handle_entry, "cockpit_handle", "supported",
                                 SwitchConfidence::HIGH, "command_semantics"));
    }
    if (row.ratio_entry) {
      EXPECT_EQ(diagnostics.at("spoilers_deployed_ratio"),
                SwitchResolution("spoilers_deployed_ratio", *row.ratio_entry, "flightmodel_surface", "supported",
                                 SwitchConfidence::HIGH, "actual_surface_semantics"));
    }
  }
}

// ---------------------------------------------------------------------------
// Groundspeed, weight on wheels, total fuel

// Rows whose values JSON text cannot hold (NaN, infinity) name the key to overwrite.
struct TierRow {
  const char* name;
  const char* raw;
  std::optional<double> expected;
  const char* non_finite_key = nullptr;
  double non_finite = kNaN;
};

// Overwrites or adds one key after parsing. The default of NaN lets a row name just the key, and
// rows about infinity give the value as well.
Json tier_payload(const TierRow& row) {
  Json raw = J(row.raw);
  if (row.non_finite_key != nullptr) raw[row.non_finite_key] = row.non_finite;
  return raw;
}

// The sources form tiers: direct names first, then "groundspeed", then the dataref in metres per
// second, where 10.0 * 1.943844 gives 19.43844. A tier whose value is unreadable or non-finite
// passes the question on. Within a tier, though, the first alias that holds a value ends the
// search, so "gs_kts": "abc" hides a good "groundspeed_kts" and the result is unset. Only the
// dataref is clamped at zero; a direct -3.0 comes back unchanged.
TEST(XPlaneValuesTiers, Groundspeed) {
  const std::vector<TierRow> rows = {
      {"direct wins", R"({"gs_kts": 140.0, "sim/flightmodel/position/groundspeed": 10.0})", 140.0},
      {"dataref only", R"({"sim/flightmodel/position/groundspeed": 10.0})", 19.43844},
      {"negative dataref clamps", R"({"sim/flightmodel/position/groundspeed": -0.3})", 0.0},
      {"direct is not clamped", R"({"gs_kts": -3.0})", -3.0},
      {"second direct alias", R"({"groundspeed_kts": 50.0})", 50.0},
      {"unreadable direct passes the tier", R"({"gs_kts": "abc", "groundspeed": 80.0})", 80.0},
      {"unreadable first alias hides the second", R"({"gs_kts": "abc", "groundspeed_kts": 50.0})", std::nullopt},
      {"generic text", R"({"groundspeed": "12.5"})", 12.5},
      {"direct boolean", R"({"gs_kts": true})", 1.0},
      {"nothing", R"({})", std::nullopt},
      {"nan direct passes the tier", R"({"groundspeed": 80.0})", 80.0, "gs_kts"},
      {"infinite generic passes the tier", R"({"sim/flightmodel/position/groundspeed": 1.0})", 1.943844, "groundspeed",
       kInf},
      {"nan dataref is no speed", R"({})", std::nullopt, "sim/flightmodel/position/groundspeed"},
      {"infinite dataref is no speed", R"({})", std::nullopt, "sim/flightmodel/position/groundspeed", kInf},
  };
  for (const TierRow& row : rows) {
    SCOPED_TRACE(row.name);
    ValuesPayload payload(tier_payload(row));
    expect_double(xv::resolve_groundspeed_kts(payload.view), row.expected);
  }
}

// A readable direct value settles the question. Otherwise the three gear flags are weighed, index
// 0 being the nose and 1 and 2 the mains. On the ground needs both mains down, whatever the nose
// says. In the air needs all three known and up, so two raised mains with an unknown nose stay
// undecided, as does one main down and one up. A NaN flag counts as unknown, not as contact, even
// though it is nonzero.
TEST(XPlaneValuesTiers, WeightOnWheels) {
  struct Row {
    const char* name;
    const char* raw;
    std::optional<bool> expected;
    const char* nan_key = nullptr;  // set to NaN on top of `raw`
  };
  for (const Row& row : std::vector<Row>{
           {"direct false beats gear flags",
            R"({"wow": false, "sim/flightmodel2/gear/on_ground[0]": 1, "sim/flightmodel2/gear/on_ground[1]": 1,
                "sim/flightmodel2/gear/on_ground[2]": 1})",
            false},
           {"second direct alias", R"({"weight_on_wheels": 1})", true},
           {"unreadable direct falls to the gears",
            R"({"wow": "maybe", "sim/flightmodel2/gear/on_ground[1]": 1, "sim/flightmodel2/gear/on_ground[2]": 1})",
            true},
           {"mains down, nose up",
            R"({"sim/flightmodel2/gear/on_ground[0]": 0, "sim/flightmodel2/gear/on_ground[1]": 1,
                "sim/flightmodel2/gear/on_ground[2]": 1})",
            true},
           {"one main up",
            R"({"sim/flightmodel2/gear/on_ground[0]": 1, "sim/flightmodel2/gear/on_ground[1]": 1,
                "sim/flightmodel2/gear/on_ground[2]": 0})",
            std::nullopt},
           {"all up",
            R"({"sim/flightmodel2/gear/on_ground[0]": 0, "sim/flightmodel2/gear/on_ground[1]": 0,
                "sim/flightmodel2/gear/on_ground[2]": 0})",
            false},
           {"nose unknown keeps it open",
            R"({"sim/flightmodel2/gear/on_ground[1]": false, "sim/flightmodel2/gear/on_ground[2]": false})",
            std::nullopt},
           {"nose alone", R"({"sim/flightmodel2/gear/on_ground[0]": 1})", std::nullopt},
           {"nothing", R"({})", std::nullopt},
           {"NaN direct falls to the gears",
            R"({"sim/flightmodel2/gear/on_ground[0]": 0, "sim/flightmodel2/gear/on_ground[1]": 0,
                "sim/flightmodel2/gear/on_ground[2]": 0})",
            false, "wow"},
           {"NaN main gear is no contact", R"({"sim/flightmodel2/gear/on_ground[2]": 1})", std::nullopt,
            "sim/flightmodel2/gear/on_ground[1]"},
       }) {
    SCOPED_TRACE(row.name);
    Json raw = J(row.raw);
    if (row.nan_key != nullptr) raw[row.nan_key] = kNaN;
    ValuesPayload payload(std::move(raw));
    EXPECT_EQ(xv::resolve_wow_state(payload.view), row.expected);
  }
}

// Kilograms are tried first, then pounds, then gallons: 1000 lb become 453.59237 kg and 100 gal
// become 300 kg at 3 kg each. A negative or non-finite amount is no amount, and the next unit is
// tried, but zero is a valid reading and stops the search, otherwise empty tanks would be reported
// from another source. As with groundspeed, a bad first alias hides a second one of the same unit.
TEST(XPlaneValuesTiers, TotalFuel) {
  const std::vector<TierRow> rows = {
      {"kilograms", R"({"total_fuel_kg": 5000.0, "total_fuel_lb": 1.0})", 5000.0},
      {"pounds", R"({"total_fuel_lb": 1000.0})", 453.59237},
      {"gallons", R"({"total_fuel_gal": 100.0})", 300.0},
      {"totalizer takes the gallon factor", R"({"sim/cockpit2/fuel/fuel_totalizer_kg": 100.0})", 300.0},
      {"negative kilograms pass to pounds", R"({"total_fuel_kg": -1.0, "total_fuel_lb": 1000.0})", 453.59237},
      {"zero is an amount", R"({"total_fuel_kg": 0.0, "total_fuel_lb": 1000.0})", 0.0},
      {"negative first alias hides the second", R"({"total_fuel_kg": -1.0, "fuel_total_kg": 200.0})", std::nullopt},
      {"dataref kilograms", R"({"sim/flightmodel/weight/m_fuel_total": "750"})", 750.0},
      {"nothing", R"({})", std::nullopt},
      {"infinite kilograms pass to pounds", R"({"total_fuel_lb": 1000.0})", 453.59237, "total_fuel_kg", kInf},
      {"nan pounds pass to gallons", R"({"total_fuel_gal": 10.0})", 30.0, "total_fuel_lb"},
      {"infinite gallons are no amount", R"({})", std::nullopt, "total_fuel_gal", kInf},
  };
  for (const TierRow& row : rows) {
    SCOPED_TRACE(row.name);
    ValuesPayload payload(tier_payload(row));
    expect_double(xv::resolve_total_fuel_kg(payload.view), row.expected);
  }
}

// ---------------------------------------------------------------------------
// Engine aliases and per-engine selection

std::vector<std::string_view> as_vector(std::span<const std::string_view> aliases) {
  // A span has no equality operator, so the aliases are copied into a vector for comparison. Only
  // the views are copied; the characters still belong to the alias table.
  return {aliases.begin(), aliases.end()};
}

// The order in each list is the order of preference, so swapping two aliases would change which
// reading wins. Engine numbers start at 1 while dataref positions start at 0: engine 2 reads "[1]"
// in the simulator arrays but keeps its own number in names such as "engine_2_running" and in the
// "1-sim/engines/engine_2" path.
TEST(XPlaneValuesEngines, AliasTablesPerEngine) {
  using V = std::vector<std::string_view>;
  const xv::EngineAliases second = xv::engine_aliases(2);
  EXPECT_EQ(second.index(), 2);
  EXPECT_EQ(as_vector(second.running()),
            (V{"engine_2_running", "eng2_running", "1-sim/engines/engine_2/is_running",
               "sim/flightmodel2/engines/engine_is_burning_fuel[1]", "sim/flightmodel/engine/ENGN_running[1]"}));
  EXPECT_EQ(as_vector(second.n1()), (V{"engine_2_n1_percent", "eng2_n1", "sim/cockpit2/engine/indicators/N1_percent[1]",
                                       "sim/flightmodel/engine/ENGN_N1_[1]"}));
  EXPECT_EQ(as_vector(second.n2()), (V{"engine_2_n2_percent", "eng2_n2", "sim/cockpit2/engine/indicators/N2_percent[1]",
                                       "sim/flightmodel/engine/ENGN_N2_[1]"}));
  EXPECT_EQ(as_vector(second.fuel_flow()),
            (V{"engine_2_fuel_flow", "fuel_flow_2", "sim/cockpit2/engine/indicators/fuel_flow_kg_sec[1]",
               "sim/flightmodel/engine/ENGN_FF_[1]"}));
  EXPECT_EQ(as_vector(second.starter()),
            (V{"engine_2_starter", "starter_2", "sim/cockpit2/engine/actuators/starter_hit[1]",
               "sim/cockpit2/engine/actuators/ignition_on[1]"}));
  EXPECT_EQ(as_vector(second.oil_temperature()), (V{"oil_temp_c_engine_2", "engine_2_oil_temp_c",
                                                    "sim/cockpit2/engine/indicators/oil_temperature_deg_C[1]"}));

  const xv::EngineAliases first = xv::engine_aliases(1);
  EXPECT_EQ(first.running()[0], "engine_1_running");
  EXPECT_EQ(first.running()[4], "sim/flightmodel/engine/ENGN_running[0]");
  EXPECT_EQ(first.n1()[3], "sim/flightmodel/engine/ENGN_N1_[0]");
  EXPECT_EQ(first.channel(xv::EngineChannel::fuel_flow)[3], "sim/flightmodel/engine/ENGN_FF_[0]");

  // Numbers beyond the generic range build their own texts, the same way.
  const xv::EngineAliases twelfth = xv::engine_aliases(12);
  const xv::EngineAliases copy = twelfth;  // views stay valid in copies
  EXPECT_EQ(copy.running()[0], "engine_12_running");
  EXPECT_EQ(copy.oil_temperature()[2], "sim/cockpit2/engine/indicators/oil_temperature_deg_C[11]");
  // Out-of-range numbers still produce consistent texts. Engine 0 gives position -1. For the
  // smallest int64 the position would be -9223372036854775809, one below what the type can hold,
  // so the text cannot come from a plain signed subtraction, which would overflow.
  EXPECT_EQ(xv::engine_aliases(0).running()[4], "sim/flightmodel/engine/ENGN_running[-1]");
  EXPECT_EQ(xv::engine_aliases(std::numeric_limits<std::int64_t>::min()).n1()[3],
            "sim/flightmodel/engine/ENGN_N1_[-9223372036854775809]");
}

TEST(XPlaneValuesEngines, ValueSelectionPerChannel) {
  const xv::EngineAliases engine = xv::engine_aliases(1);
  // `expected` is the JSON value exactly as it stands in the payload, and `source` is the alias
  // that supplied it. Both are unset together, which ties the value and the reported origin to the
  // same selection.
  struct Row {
    const char* name;
    const char* raw;
    xv::EngineChannel channel;
    std::optional<Json> expected;
    std::optional<std::string_view> source;
  };
  using C = xv::EngineChannel;
  // The first alias with a fresh, readable value wins. N1, N2 and fuel flow pass over negative
  // readings, so -1.0 on one N1 source lets the next answer with 20.0, but running, starter and
  // oil temperature accept them; -20.0 is an ordinary oil temperature. Text counts as readable if
  // it is numeric, while junk text, lists and mappings are skipped. Unlike `get_selected`, this
  // search also answers on a payload whose `_selected_generic_rref_active` is false.
  const std::vector<Row> rows = {
      {"plain name first, boolean kept", R"({"engine_1_running": true, "sim/flightmodel/engine/ENGN_running[0]": 0.0})",
       C::running, Json(true), "engine_1_running"},
      {"stale name lets the dataref answer",
       R"({"engine_1_running": true, "sim/flightmodel/engine/ENGN_running[0]": 0.0,
           "_field_freshness": {"engine_1_running": {"fresh": false}}})",
       C::running, Json(0.0), "sim/flightmodel/engine/ENGN_running[0]"},
      {"stale alone gives nothing",
       R"({"engine_1_running": true, "_field_freshness": {"engine_1_running": {"fresh": false}}})", C::running,
       std::nullopt, std::nullopt},
      {"fresh null, 0 or absent passes",
       R"({"eng1_running": 1, "_field_freshness": {"eng1_running": {"fresh": null}, "engine_1_running": {"fresh": 0}}})",
       C::running, Json(1), "eng1_running"},
      {"upper-case key found caselessly, its own entry not read",
       R"({"SIM/FLIGHTMODEL/ENGINE/ENGN_RUNNING[0]": 1,
           "_field_freshness": {"SIM/FLIGHTMODEL/ENGINE/ENGN_RUNNING[0]": {"fresh": false}}})",
       C::running, Json(1), "sim/flightmodel/engine/ENGN_running[0]"},
      {"add-on engine path", R"({"1-sim/engines/engine_1/is_running": "1"})", C::running, Json("1"),
       "1-sim/engines/engine_1/is_running"},
      {"negative N1 passed over",
       R"({"sim/cockpit2/engine/indicators/N1_percent[0]": -1.0, "sim/flightmodel/engine/ENGN_N1_[0]": 20.0})", C::n1,
       Json(20.0), "sim/flightmodel/engine/ENGN_N1_[0]"},
      {"negative N1 alone", R"({"sim/flightmodel/engine/ENGN_N1_[0]": -0.5})", C::n1, std::nullopt, std::nullopt},
      {"zero N1 accepted", R"({"eng1_n1": 0.0})", C::n1, Json(0.0), "eng1_n1"},
      {"negative N2", R"({"engine_1_n2_percent": -2})", C::n2, std::nullopt, std::nullopt},
      {"negative fuel flow", R"({"sim/flightmodel/engine/ENGN_FF_[0]": -0.1})", C::fuel_flow, std::nullopt,
       std::nullopt},
      {"negative running accepted", R"({"engine_1_running": -1})", C::running, Json(-1), "engine_1_running"},
      {"negative starter accepted", R"({"starter_1": -1})", C::starter, Json(-1), "starter_1"},
      {"negative oil temperature accepted", R"({"oil_temp_c_engine_1": -20.0})", C::oil_temperature, Json(-20.0),
       "oil_temp_c_engine_1"},
      {"numeric text stays text", R"({"engine_1_n1_percent": "45.5"})", C::n1, Json("45.5"), "engine_1_n1_percent"},
      {"junk text, list and mapping passed over",
       R"({"engine_1_n1_percent": "abc", "eng1_n1": [1], "sim/cockpit2/engine/indicators/N1_percent[0]": {"v": 1},
           "sim/flightmodel/engine/ENGN_N1_[0]": 33})",
       C::n1, Json(33), "sim/flightmodel/engine/ENGN_N1_[0]"},
      {"legacy data payload still yields", R"({"_selected_generic_rref_active": false, "engine_1_starter": false})",
       C::starter, Json(false), "engine_1_starter"},
      {"ToLiss style ignition", R"({"sim/cockpit2/engine/actuators/ignition_on[0]": 2})", C::starter, Json(2),
       "sim/cockpit2/engine/actuators/ignition_on[0]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ValuesPayload payload(row.raw);
    const auto aliases = engine.channel(row.channel);
    const Json* value = xv::engine_value(payload.view, aliases);
    if (!row.expected) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(*value, *row.expected);
      // The value must come back in its original type: `true` stays a boolean and "45.5" stays
      // text. Later code may treat those types differently, so a conversion inside the selection
      // would lose information.
      EXPECT_EQ(value->is_boolean(), row.expected->is_boolean());
      EXPECT_EQ(value->is_string(), row.expected->is_string());
    }
    EXPECT_EQ(xv::selected_engine_source(payload.view, aliases), row.source);
  }

  // Non-finite readings are passed over.
  Json raw = J(R"({"eng1_n1": 12.0})");
  raw["engine_1_n1_percent"] = kNaN;
  raw["sim/cockpit2/engine/indicators/N1_percent[0]"] = kInf;
  ValuesPayload non_finite(std::move(raw));
  EXPECT_EQ(*xv::engine_value(non_finite.view,
                              {"engine_1_n1_percent", "sim/cockpit2/engine/indicators/N1_percent[0]", "eng1_n1"}),
            12.0);

  // Engine 2 on a four-engine payload reads its own positions only.
  ValuesPayload quad(R"({"sim/flightmodel/engine/ENGN_N2_[0]": 60.0, "sim/flightmodel/engine/ENGN_N2_[1]": 61.0})");
  EXPECT_EQ(*xv::engine_value(quad.view, xv::engine_aliases(2).n2()), 61.0);
}

// ---------------------------------------------------------------------------
// Switch resolution

SwitchState ff_widebody_landing_lights(const Json* value) {
  // Stands in for the decoder that the pass takes as a function pointer. A missing or unreadable
  // value is UNKNOWN, and the limit 0.5 belongs to ON, so the 0.7 used in the rows below reads as
  // lit.
  const auto number = xv::to_float(value);
  if (!number) return SwitchState::UNKNOWN;
  return *number >= 0.5 ? SwitchState::ON : SwitchState::OFF;
}

// The two ways of not knowing have different effects. An unset result means this decoder does not
// apply, because of another profile or because the value is missing or blank, and the generic path
// then answers. UNKNOWN means the selector was read but does not settle the state, and this ends
// the resolution. Positions of 0 and below are OFF, 2 is ON, and 1 or anything above 2 is UNKNOWN.
std::optional<SwitchState> ff767_no_smoking_selector(const Json* raw_value, std::string_view profile_key) {
  if (profile_key != "ff767" || !xv::to_text(raw_value)) return std::nullopt;
  const auto position = xv::to_int(raw_value);
  if (!position) return SwitchState::UNKNOWN;
  if (*position <= 0) return SwitchState::OFF;
  if (*position == 2) return SwitchState::ON;
  return SwitchState::UNKNOWN;
}

// The pass's switch state for one profile: tracker, overlay resolver and diagnostics map.
struct SwitchHarness {
  // Without an explicit profile, a minimal one carrying just the name is made from the key. The
  // initializers read the members `key`, `profile` and `health`, which are therefore declared
  // ahead of `resolver`. The tracker is shared with the resolver, so overlay readings and generic
  // readings feed the same history.
  explicit SwitchHarness(std::string key_, Json profile_ = Json())
      : key(std::move(key_)),
        profile(profile_.is_null() ? Json{{"name", key}} : std::move(profile_)),
        health(std::make_shared<SwitchHealthTracker>()),
        resolver(profile, health) {}

  std::optional<bool> resolve(const ValuesPayload& payload, std::string_view signal,
                              std::span<const std::string_view> aliases, const Json& context,
                              bool with_decoders = true) {
    // The pass keeps a raw pointer to the typed context, so the optional has to stay a local that
    // outlives the `resolve_switch` call. When the JSON gives no context, the pass gets a null
    // pointer.
    const std::optional<SwitchContext> typed = SwitchContext::from_json(context);
    // The pass is rebuilt for each call, but the tracker, resolver and diagnostics it refers to
    // belong to the harness. Calling `resolve` twice on one harness thus imitates two successive
    // samples, which is how the rows below let a switch appear stuck.
    const xv::XPlaneSwitchPass pass{
        .active_profile_key = key,
        .payload = payload.view,
        .context = typed ? &*typed : nullptr,
        .health = *health,
        .resolver = resolver,
        .diagnostics = diagnostics,
        .decode_ff_widebody_landing_lights = with_decoders ? &ff_widebody_landing_lights : nullptr,
        .decode_ff767_no_smoking_selector = with_decoders ? &ff767_no_smoking_selector : nullptr};
    return xv::resolve_switch(pass, signal, aliases);
  }

  std::string key;
  Json profile;
  std::shared_ptr<SwitchHealthTracker> health;
  XPlaneOverlayResolver resolver;
  XPlaneSwitchDiagnostics diagnostics;
};

// Each row checks which path answered and whether the graded reading may be used. The returned
// value and the stored entry are compared separately, because a reading that is too uncertain is
// withheld from the caller but still recorded with its state and confidence.
TEST(XPlaneValuesSwitches, ResolutionRows) {
  const Json parked = J(R"({"on_ground": true, "speed_kts": 0.0, "ts": 0.0})");
  const Json cruise = J(R"({"on_ground": false, "alt_agl_ft": 12000.0, "ts": 50.0})");
  struct Row {
    const char* name;
    std::string profile_key;
    std::string_view signal;
    const char* raw;
    std::vector<std::string_view> aliases;
    // A signal seen unchanged from the ramp into cruise for 50 s is graded stuck (LOW).
    bool stuck;
    std::optional<bool> expected;
    SwitchState state;
    SwitchConfidence confidence;
    std::string_view reason_prefix;
    bool with_decoders = true;
  };
  // For landing lights, FF777 and FF767 read only the electrical dataref when the decoder is
  // supplied. With 0.7 there and 0 under the generic alias, FF767 says on, while FF757 takes the
  // generic path and says off. At LOW confidence the profile and signal decide: ToLiss no-smoking
  // counts both on and off, but a ToLiss beacon that is off becomes unset. A LevelUp taxi light at
  // LOW is unset too, whereas the LevelUp beacon still counts.
  const std::vector<Row> rows = {
      {.name = "FF777 landing lights ignore the generic aliases",
       .profile_key = "ff777",
       .signal = "landing_lights_on",
       .raw = R"({"landing_lights_on": 1})",
       .aliases = {"landing_lights_on"},
       .stuck = false,
       .expected = std::nullopt,
       .state = SwitchState::UNKNOWN,
       .confidence = SwitchConfidence::NONE,
       .reason_prefix = "ff_widebody_landing_lights_boolean_dataref"},
      {.name = "FF767 landing lights from the electrical dataref",
       .profile_key = "ff767",
       .signal = "landing_lights_on",
       .raw = R"({"sim/cockpit/electrical/landing_lights_on": 0.7, "landing_lights_on": 0})",
       .aliases = {"landing_lights_on"},
       .stuck = false,
       .expected = true,
       .state = SwitchState::ON,
       .confidence = SwitchConfidence::HIGH,
       .reason_prefix = "ff_widebody_landing_lights_boolean_dataref"},
      {.name = "FF757 landing lights take the generic path",
       .profile_key = "ff757",
       .signal = "landing_lights_on",
       .raw = R"({"sim/cockpit/electrical/landing_lights_on": 0.7, "landing_lights_on": 0})",
       .aliases = {"landing_lights_on"},
       .stuck = false,
       .expected = false,
       .state = SwitchState::OFF,
       .confidence = SwitchConfidence::HIGH,
       .reason_prefix = "single_source_supported"},
      {.name = "without the decoder the generic path answers",
       .profile_key = "ff777",
       .signal = "landing_lights_on",
       .raw = R"({"landing_lights_on": 1})",
       .aliases = {"landing_lights_on"},
       .stuck = false,
       .expected = true,
       .state = SwitchState::ON,
       .confidence = SwitchConfidence::HIGH,
       .reason_prefix = "single_source_supported",
       .with_decoders = false},
      {.name = "FF767 selector absent goes generic",
       .profile_key = "ff767",
       .signal = "no_smoking_on",
       .raw = R"({"sim/cockpit2/annunciators/no_smoking": 1})",
       .aliases = {"sim/cockpit2/annunciators/no_smoking"},
       .stuck = false,
       .expected = true,
       .state = SwitchState::ON,
       .confidence = SwitchConfidence::HIGH,
       .reason_prefix = "single_source_supported"},
      {.name = "FF767 selector in auto",
       .profile_key = "ff767",
       .signal = "no_smoking_on",
       .raw = R"({"sim/cockpit/switches/no_smoking": 1})",
       .aliases = {"sim/cockpit/switches/no_smoking"},
       .stuck = false,
       .expected = std::nullopt,
       .state = SwitchState::UNKNOWN,
       .confidence = SwitchConfidence::NONE,
       .reason_prefix = "ff767_no_smoking_selector_auto,non_evaluable"},
      {.name = "FF767 selector on",
       .profile_key = "ff767",
       .signal = "no_smoking_on",
       .raw = R"({"no_smoking_on": 2})",
       .aliases = {},
       .stuck = false,
       .expected = true,
       .state = SwitchState::ON,
       .confidence = SwitchConfidence::HIGH,
       .reason_prefix = "ff767_no_smoking_selector_table"},
      {.name = "FF767 selector blank text goes generic",
       .profile_key = "ff767",
       .signal = "no_smoking_on",
       .raw = R"({"sim/cockpit/switches/no_smoking": "  ", "sim/cockpit2/annunciators/no_smoking": 0})",
       .aliases = {"sim/cockpit2/annunciators/no_smoking"},
       .stuck = false,
       .expected = false,
       .state = SwitchState::OFF,
       .confidence = SwitchConfidence::HIGH,
       .reason_prefix = "single_source_supported"},
      {.name = "FF777 no-smoking is generic",
       .profile_key = "ff777",
       .signal = "no_smoking_on",
       .raw = R"({"sim/cockpit/switches/no_smoking": 1})",
       .aliases = {"sim/cockpit/switches/no_smoking"},
       .stuck = false,
       .expected = true,
       .state = SwitchState::ON,
       .confidence = SwitchConfidence::HIGH,
       .reason_prefix = "single_source_supported"},
      {.name = "ToLiss no-smoking off at low confidence counts",
       .profile_key = "toliss",
       .signal = "no_smoking_on",
       .raw = R"({"sim/cockpit/switches/no_smoking": 0})",
       .aliases = {"sim/cockpit/switches/no_smoking"},
       .stuck = true,
       .expected = false,
       .state = SwitchState::OFF,
       .confidence = SwitchConfidence::LOW,
       .reason_prefix = "single_source_supported"},
      {.name = "ToLiss no-smoking without a reading",
       .profile_key = "toliss",
       .signal = "no_smoking_on",
       .raw = R"({})",
       .aliases = {"sim/cockpit/switches/no_smoking"},
       .stuck = false,
       .expected = std::nullopt,
       .state = SwitchState::UNKNOWN,
       .confidence = SwitchConfidence::NONE,
       .reason_prefix = ""},
      {.name = "ToLiss no-smoking on at low confidence",
       .profile_key = "toliss",
       .signal = "no_smoking_on",
       .raw = R"({"sim/cockpit/switches/no_smoking": 1})",
       .aliases = {"sim/cockpit/switches/no_smoking"},
       .stuck = true,
       .expected = true,
       .state = SwitchState::ON,
       .confidence = SwitchConfidence::LOW,
       .reason_prefix = "single_source_supported"},
      {.name = "ToLiss beacon off at low confidence is unknown",
       .profile_key = "toliss",
       .signal = "beacon_on",
       .raw = R"({"beacon_on": 0})",
       .aliases = {"beacon_on"},
       .stuck = true,
       .expected = std::nullopt,
       .state = SwitchState::OFF,
       .confidence = SwitchConfidence::LOW,
       .reason_prefix = "single_source_supported"},
      {.name = "LevelUp taxi light on at low confidence",
       .profile_key = "levelup",
       .signal = "taxi_lights_on",
       .raw = R"({"taxi_lights_on": 1})",
       .aliases = {"taxi_lights_on"},
       .stuck = true,
       .expected = std::nullopt,
       .state = SwitchState::ON,
       .confidence = SwitchConfidence::LOW,
       .reason_prefix = "single_source_supported"},
      {.name = "LevelUp taxi light sure",
       .profile_key = "levelup",
       .signal = "taxi_lights_on",
       .raw = R"({"taxi_lights_on": 1})",
       .aliases = {"taxi_lights_on"},
       .stuck = false,
       .expected = true,
       .state = SwitchState::ON,
       .confidence = SwitchConfidence::HIGH,
       .reason_prefix = "single_source_supported"},
      {.name = "LevelUp seatbelt off sure",
       .profile_key = "levelup",
       .signal = "seatbelt_on",
       .raw = R"({"seatbelt_on": "off"})",
       .aliases = {"seatbelt_on"},
       .stuck = false,
       .expected = false,
       .state = SwitchState::OFF,
       .confidence = SwitchConfidence::HIGH,
       .reason_prefix = "single_source_supported"},
      {.name = "LevelUp beacon is no selector",
       .profile_key = "levelup",
       .signal = "beacon_on",
       .raw = R"({"beacon_on": 1})",
       .aliases = {"beacon_on"},
       .stuck = true,
       .expected = true,
       .state = SwitchState::ON,
       .confidence = SwitchConfidence::LOW,
       .reason_prefix = "single_source_supported"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SwitchHarness harness(row.profile_key);
    ValuesPayload payload(row.raw);
    const auto aliases = std::span<const std::string_view>(row.aliases);
    // The first call, parked at time 0, exists only to give the tracker a history, so its result
    // is dropped. The second call presents the same payload in cruise at time 50, and the
    // unchanged switch then falls to LOW. Rows that are not stuck make a single parked call and
    // have no history to be graded against.
    if (row.stuck) (void)harness.resolve(payload, row.signal, aliases, parked, row.with_decoders);
    const Json& context = row.stuck ? cruise : parked;
    EXPECT_EQ(harness.resolve(payload, row.signal, aliases, context, row.with_decoders), row.expected);
    // One entry per signal: the later resolution replaced the earlier one.
    ASSERT_EQ(harness.diagnostics.size(), 1u);
    // The entry is found under the signal name, not under the alias that supplied the reading. For
    // the stuck ToLiss beacon it says OFF with LOW confidence although the call returned nothing,
    // so diagnostics can still show what was seen.
    const SwitchResolution& entry = harness.diagnostics.at(row.signal);
    EXPECT_EQ(entry.state, row.state);
    EXPECT_EQ(entry.confidence, row.confidence);
    EXPECT_TRUE(entry.reason.starts_with(row.reason_prefix)) << entry.reason;
  }
}

// The payload does hold a generic "landing_lights_on", yet on this profile the missing electrical
// dataref is what counts. The entry must name no source and end in the missing-sample reason;
// reporting the generic alias here would hide that the wanted dataref never arrived.
TEST(XPlaneValuesSwitches, FlightFactorLandingLightsMissingIsRecordedAsMissing) {
  SwitchHarness harness("ff777");
  ValuesPayload payload(R"({"landing_lights_on": 1})");
  const Json context = J(R"({"on_ground": true})");  // no "ts": graded without a sample time
  const std::vector<std::string_view> aliases = {"landing_lights_on"};
  EXPECT_EQ(harness.resolve(payload, "landing_lights_on", aliases, context), std::nullopt);
  const SwitchResolution& entry = harness.diagnostics.at("landing_lights_on");
  EXPECT_EQ(entry.source, "unknown");
  EXPECT_TRUE(entry.reason.ends_with("missing_current_sample")) << entry.reason;
}

TEST(XPlaneValuesSwitches, ZiboSelectorCountsOnlyWhenSure) {
  // The Zibo seatbelt selector: read from its own dataref when it belongs to the current
  // aircraft; its AUTO position is a contextual guess (LOW), which the sample must not take.
  const Json profile = J(R"({"name": "zibo", "metadata": {"xplane_overlay": {"signals": {"seatbelt_on": {
      "aliases": {"overlay": ["laminar/B738/toggle_switch/seatbelt_sign_pos"]}, "decoder": "zibo_seatbelt"}}}}})");
  const Json airborne = J(R"({"on_ground": false, "alt_agl_ft": 5000.0, "ts": 10.0})");
  const std::vector<std::string_view> aliases = {"seatbelt_on"};
  // The payload supplies what the overlay reading relies on: a stable aircraft identity whose two
  // generation numbers agree at 3, and a fresh entry for the selector's dataref. `std::to_string`
  // writes 1.0 as "1.000000", which is still a valid JSON number. No "seatbelt_on" member is
  // present, so the generic alias cannot supply the answer in place of the overlay.
  const auto payload_text = [](double position) {
    return R"({"_aircraft_identity": {"state": "stable", "identity_generation": 3, "profile_probe_generation": 3},
               "_field_freshness": {"laminar/B738/toggle_switch/seatbelt_sign_pos": {"fresh": true}},
               "laminar/B738/toggle_switch/seatbelt_sign_pos": )" +
           std::to_string(position) + "}";
  };
  {
    // At position 1.0 the stored state is ON but only with LOW confidence, so the call returns no
    // value. A caller that needs the guess can find it in the diagnostics; one that uses the
    // returned value never sees it.
    SwitchHarness harness("zibo", profile);
    ValuesPayload payload(payload_text(1.0));
    EXPECT_EQ(harness.resolve(payload, "seatbelt_on", aliases, airborne), std::nullopt);
    const SwitchResolution& entry = harness.diagnostics.at("seatbelt_on");
    EXPECT_EQ(entry.state, SwitchState::ON);  // the stored entry keeps the graded reading
    EXPECT_EQ(entry.confidence, SwitchConfidence::LOW);
  }
  {
    // A second harness is built so that the tracker has no memory of position 1.0. At 2.0 the same
    // decoder is sure: the entry is HIGH and the value is passed on as true.
    SwitchHarness harness("zibo", profile);
    ValuesPayload payload(payload_text(2.0));
    EXPECT_EQ(harness.resolve(payload, "seatbelt_on", aliases, airborne), true);
    EXPECT_EQ(harness.diagnostics.at("seatbelt_on").confidence, SwitchConfidence::HIGH);
  }
}

}  // namespace
