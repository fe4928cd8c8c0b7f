/*
 * Table-driven tests that pin how values are read from a decoded JSON packet: first finding a key,
 * then turning its value into a number, an integer or text, then applying per-quantity rules for
 * runway, airspeed, speedbrake, deviation and pitch. Packets are built in a chosen key order,
 * wrapped with their caseless index, and queried through a lookup that yields a pointer, null when
 * nothing usable is stored. The coercions take that pointer directly, so a missed lookup flows
 * into them without a separate check. Most tests loop over rows in which nullopt stands for "no
 * value".
 */
#include "flyvane_v2/core/adapters/msfs_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"

#include "support/numbers.hpp"

namespace flyvane_v2::adapters {
namespace {

using namespace msfs_values;

using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

// A decoded packet with its caseless index, built the way the pass builds them.
struct ValuesPacket {
  // The initialisers run in declaration order, so raw must stay declared above index: packet_index
  // reads raw, which has to be constructed by then.
  explicit ValuesPacket(Json packet) : raw(std::move(packet)), index(packet_index(raw)) {}
  // Declaring the copy operations deleted also suppresses the implicit moves, so raw and the index
  // built from it stay together in one place.
  ValuesPacket(const ValuesPacket&) = delete;
  ValuesPacket& operator=(const ValuesPacket&) = delete;
  Json raw;
  CaselessIndex index;
  [[nodiscard]] PacketLookup lookup() const { return PacketLookup(index); }
};

// An object keeps insertion order, so two-key packets are written member by member.
Json values_ordered(std::initializer_list<std::pair<std::string, Json>> members) {
  // Starting from an explicit object makes an empty member list give {} and not null. Keys
  // differing only in case stay separate members, which the lookup tests depend on; an exactly
  // repeated key would be overwritten by its last value.
  Json out = Json::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

// ---- packet keys ----

static constexpr PacketKey kMixed = "GENERAL ENG Throttle:1";
// exact() returns the spelling as written, capitals included, and the check runs at compile time.
static_assert(kMixed.exact() == "GENERAL ENG Throttle:1");
// The first index is the engine counted from zero, the second the template in the order given,
// while {n} is filled in counting from one. So [3][1] is engine 4 with the second template, "TURB
// ENG N2:4".
static constexpr auto kEngineKeys = per_engine_keys<2>({"eng{n}_n2", "TURB ENG N2:{n}"});
static_assert(kEngineKeys[0][0].exact() == "eng1_n2");
static_assert(kEngineKeys[3][1].exact() == "TURB ENG N2:4");
// Every {n} in the template is replaced, and a two-digit engine number is written whole.
static_assert(engine_key("x{n}_{n}", 12).exact() == "x12_12");

// ---- the packet lookup ----

TEST(PacketLookup, EachKeyExactThenCaselessBeforeTheNext) {
  static constexpr PacketKey kTs[] = {"ts", "timestamp"};
  struct Row {
    const char* name;
    Json packet;
    std::optional<Json> expected;  // nullopt: no value
  };
  // Order inside each packet matters. With {"ts": null, "TS": 5} the exact match is null, so the
  // caseless entry is tried, and the later member, 5, holds it. Reversed, the later null holds the
  // caseless entry too, so ts counts as missing and timestamp supplies 2.
  const std::vector<Row> rows = {
      {"first key caselessly beats second key exact", values_ordered({{"TS", 1}, {"timestamp", 2}}), Json(1)},
      {"exact null, later capitalised key wins caselessly", values_ordered({{"ts", nullptr}, {"TS", 5}}), Json(5)},
      {"later null wins caselessly: ts is missing", values_ordered({{"TS", 5}, {"ts", nullptr}, {"timestamp", 2}}), Json(2)},
      {"false is a value", values_ordered({{"ts", false}}), Json(false)},
      {"zero is a value", values_ordered({{"ts", 0}}), Json(0)},
      {"empty text is a value", values_ordered({{"ts", ""}}), Json("")},
      {"leading blank never matches", values_ordered({{" ts", 3}}), std::nullopt},
      {"null everywhere is missing", values_ordered({{"ts", nullptr}, {"timestamp", nullptr}}), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ValuesPacket p(row.packet);
    const Json* got = p.lookup().get(kTs);
    // A missing value must come back as a null pointer; the continue keeps the row from reaching
    // the dereferences below.
    if (!row.expected) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, *row.expected);
    // Equality alone could accept a number stored as a different kind, so the stored type is
    // compared as well.
    EXPECT_EQ(got->type(), row.expected->type());
  }
}

TEST(PacketLookup, RuntimeKeysFollowTheSameRules) {
  const ValuesPacket p(values_ordered({{"TS", 1}, {"timestamp", 2}, {"ÄLT", 7}, {"Mixed", nullptr}, {"mixed", 4}}));
  const PacketLookup get = p.lookup();
  // "ts" finds "TS" caselessly before "timestamp" is tried at all, hence 1 and not 2.
  EXPECT_EQ(*get.get_any({"ts", "timestamp"}), 1);
  EXPECT_EQ(*get.get_any("Ts"), 1);         // caselessly
  EXPECT_EQ(*get.get_any("äLT"), 7);        // non-ASCII: Unicode lower-casing
  EXPECT_EQ(*get.get_any("Mixed"), 4);      // exact null, the later key wins caselessly
  const std::vector<std::string> keys = {"nothing", "TIMESTAMP"};
  EXPECT_EQ(*get.get_any(keys), 2);
  // An empty key list is valid input and finds nothing, for runtime and constant keys alike.
  EXPECT_EQ(get.get_any(std::span<const std::string_view>{}), nullptr);
  EXPECT_EQ(get.get(std::span<const PacketKey>{}), nullptr);
  // Constant keys of mixed case find the packet's key in any case.
  const ValuesPacket engines(values_ordered({{"general eng throttle:1", 0.5}, {"turb eng n2:4", 61.0}}));
  EXPECT_EQ(*engines.lookup().get(kMixed), 0.5);
  EXPECT_EQ(*engines.lookup().get(kEngineKeys[3][1]), 61.0);
}

TEST(PacketLookup, AGroupIsOneLookupEvenWhenTheValueIsUnusable) {
  static constexpr PacketKey kGroup[] = {"pitch_deg", "pitch"};
  // The lookup stops at the first non-null value, whatever its type. "level" is therefore returned
  // and fails only in to_float; the usable 4.0 under "pitch" is not tried.
  const ValuesPacket p(values_ordered({{"pitch_deg", "level"}, {"pitch", 4.0}}));
  const Json* value = p.lookup().get(kGroup);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, "level");
  EXPECT_EQ(to_float(value), std::nullopt);
}

TEST(PacketLookup, NonObjectPacketFindsNothing) {
  // An array packet is indexed as if it were an empty object: "0" is not taken as a position, and
  // raw() still gives callers an object.
  const Json raw = Json::array({1, 2});
  const CaselessIndex index = packet_index(raw);
  EXPECT_EQ(PacketLookup(index).get_any("0"), nullptr);
  EXPECT_EQ(PacketLookup(index).raw(), Json::object());
}

// ---- coercion ----

struct NumberRow {
  const char* name;
  Json value;
  std::optional<double> expected;
};

TEST(ScalarCoercion, LenientFloat) {
  // Booleans and numeric text count as numbers here, but the result must be finite: "1e400"
  // overflows to infinity and is dropped. The largest uint64, 2^64 - 1, has no exact double and
  // rounds up to 2^64.
  const std::vector<NumberRow> rows = {
      {"true", true, 1.0},
      {"false", false, 0.0},
      {"integer", 12, 12.0},
      {"negative", -5, -5.0},
      {"float", 1e308, 1e308},
      {"unsigned beyond int64", std::numeric_limits<std::uint64_t>::max(), 18446744073709551616.0},
      {"text with blanks", " 12.5 ", 12.5},
      {"text with Unicode blanks", "\u00a012\u3000", 12.0},
      {"exponent text", "1e3", 1000.0},
      {"leading point", "-.5", -0.5},
      {"text NaN", "NaN", std::nullopt},
      {"text -Infinity", "-Infinity", std::nullopt},
      {"text overflowing to inf", "1e400", std::nullopt},
      {"NaN number", kNaN, std::nullopt},
      {"infinite number", -kInf, std::nullopt},
      {"empty text", "", std::nullopt},
      {"hex text", "0x10", std::nullopt},
      {"word", "twelve", std::nullopt},
      {"list", Json::array({1}), std::nullopt},
      {"mapping", Json::object({{"a", 1}}), std::nullopt},
      {"null", nullptr, std::nullopt},
  };
  for (const NumberRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_float(&row.value), row.expected);
  }
  const Json null_value = nullptr;
  const Json nan_text = "nan";
  // The default covers a JSON null, a null pointer and text that reads as NaN.
  EXPECT_EQ(to_float(&null_value, 0.0), 0.0);
  EXPECT_EQ(to_float(nullptr, 3.0), 3.0);
  EXPECT_EQ(to_float(&nan_text, 0.0), 0.0);  // a non-finite reading is as good as none
  // The unfiltered reading still tells NaN apart from junk.
  ASSERT_TRUE(to_float_unfiltered(&nan_text).has_value());
  // NaN never equals itself, so an equality check could not confirm it.
  EXPECT_TRUE(std::isnan(*to_float_unfiltered(&nan_text)));
}

TEST(ScalarCoercion, StrictFiniteReal) {
  // Unlike to_float, only a JSON number passes: true and "12" are both refused, as are NaN and
  // infinity.
  const std::vector<NumberRow> rows = {
      {"true", true, std::nullopt},         {"numeric text", "12", std::nullopt},
      {"integer", 12, 12.0},                {"negative float", -3.5, -3.5},
      {"NaN", kNaN, std::nullopt},          {"infinity", kInf, std::nullopt},
      {"list", Json::array(), std::nullopt}, {"null", nullptr, std::nullopt},
  };
  for (const NumberRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(finite_real(&row.value), row.expected);
  }
  EXPECT_EQ(finite_real(nullptr), std::nullopt);
}

TEST(ScalarCoercion, IntegerTruncatesTowardZero) {
  struct Row {
    const char* name;
    Json value;
    std::optional<std::int64_t> expected;
  };
  // The value passes through a double before truncation, so 2^53 + 1 comes back as 2^53. The range
  // check must accept exactly -2^63, which a double can hold, and refuse 1e19, which is above the
  // int64 maximum of about 9.22e18.
  const std::vector<Row> rows = {
      {"negative fraction", -3.7, -3},
      {"small negative", -0.5, 0},
      {"text", "4", 4},
      {"fraction text", "7.5", 7},
      {"false", false, 0},
      {"true", true, 1},
      {"text nan", "nan", std::nullopt},
      {"infinite", kInf, std::nullopt},
      {"beyond int64", 1e19, std::nullopt},
      {"most negative int64", -9223372036854775807.0 - 1.0, std::numeric_limits<std::int64_t>::min()},
      {"past 2^53 loses low digits", std::int64_t{9007199254740993}, std::int64_t{9007199254740992}},
      {"mapping", Json::object(), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_int(&row.value), row.expected);
  }
  const Json nan_text = "nan";
  EXPECT_EQ(to_int(&nan_text, -1), -1);
}

TEST(ScalarCoercion, TextFormAsPythonWritesIt) {
  struct Row {
    const char* name;
    Json value;
    std::optional<std::string> expected;
  };
  // Blanks are trimmed first, and text left empty counts as no value. Booleans are capitalised,
  // and a whole float keeps its ".0", so 9.0 and 9 give different text.
  const std::vector<Row> rows = {
      {"blanks only", "   ", std::nullopt},  {"zero", 0, "0"},
      {"false", false, "False"},             {"whole float", 9.0, "9.0"},
      {"trimmed", " 27L\t", "27L"},          {"large float", 1e16, "1e+16"},
      {"NaN", kNaN, std::nullopt},           {"null", nullptr, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_text(&row.value), row.expected);
  }
  const Json blank = " ";
  EXPECT_EQ(to_text(&blank, "fallback"), "fallback");
}

// ---- small normalisers ----

TEST(SmallNormalisers, RunwayIdent) {
  struct Row {
    Json value;
    std::optional<std::string> expected;
  };
  // The text is upper-cased and the words RWY and RUNWAY removed before the rest is judged, so
  // "rwy inf" ends as "INF" and takes the default like other text that reads as a non-finite
  // number. Inner blanks survive, as in "09 L".
  const std::vector<Row> rows = {
      {"rwy 27l", "27L"},      {"RUNWAY", "dflt"},   {" 4r ", "4R"},
      {27, "27"},              {nullptr, "dflt"},    {"Runway 09 L", "09 L"},
      {"RWYRUNWAY", "dflt"},   {"RUNRWYWAY 4", "4"},  // RWY goes first, which joins RUN..WAY
      {"nan", "dflt"},         {"rwy inf", "dflt"},  {"1e400", "dflt"},
  };
  for (const Row& row : rows) {
    // These rows have no name, so the JSON form of the input labels a failure.
    SCOPED_TRACE(row.value.dump());
    EXPECT_EQ(normalize_runway_ident(&row.value, "dflt"), row.expected);
  }
}

TEST(SmallNormalisers, TrueAirspeedAndSpeedbrakeAreStrictNumbers) {
  // Zero is a valid airspeed, while anything below it is refused, not clamped.
  const std::vector<NumberRow> tas = {
      {"negative", -0.1, std::nullopt}, {"zero", 0.0, 0.0},        {"text", "250", std::nullopt},
      {"integer", 250, 250.0},          {"true", true, std::nullopt}, {"NaN", kNaN, std::nullopt},
  };
  for (const NumberRow& row : tas) {
    SCOPED_TRACE(std::string("tas ") + row.name);
    EXPECT_EQ(normalize_tas_kts(&row.value), row.expected);
  }
  // Percent becomes a fraction, 50 giving 0.5. Both ends of 0 to 100 are accepted, and 100.5 is
  // dropped instead of being limited to 1.0.
  const std::vector<NumberRow> speedbrake = {
      {"full", 100, 1.0},           {"zero", 0, 0.0},     {"above", 100.5, std::nullopt},
      {"negative", -1, std::nullopt}, {"half", 50, 0.5},   {"text", "50", std::nullopt},
      {"infinite", kInf, std::nullopt},
  };
  for (const NumberRow& row : speedbrake) {
    SCOPED_TRACE(std::string("speedbrake ") + row.name);
    EXPECT_EQ(normalize_speedbrake_handle_percent(&row.value), row.expected);
  }
}

TEST(SmallNormalisers, NavDeviationSkipsUnusableAliases) {
  static constexpr PacketKey kAliases[] = {"a", "b"};
  struct Row {
    const char* name;
    Json packet;
    std::optional<double> expected;
  };
  // Each alias is converted and range-checked on its own, so a bad one does not end the search as
  // it does in a grouped lookup. With a = 12.0, outside -10 to 10, the result comes from b, -0.4.
  // Conversion is the lenient kind, so true gives 1.0.
  const std::vector<Row> rows = {
      {"out of range moves on", values_ordered({{"a", 12.0}, {"b", -0.4}}), -0.4},
      {"limit accepted", values_ordered({{"a", 10.0}, {"b", 1.0}}), 10.0},
      {"negative limit accepted", values_ordered({{"a", -10}}), -10.0},
      {"junk text moves on", values_ordered({{"a", "left"}, {"b", 0.3}}), 0.3},
      {"boolean counts", values_ordered({{"a", true}}), 1.0},
      {"numeric text counts", values_ordered({{"a", "-2.5"}}), -2.5},
      {"NaN moves on", values_ordered({{"a", kNaN}, {"b", 0.2}}), 0.2},
      {"infinity text moves on", values_ordered({{"a", "inf"}, {"b", -1.0}}), -1.0},
      {"nothing", Json::object(), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ValuesPacket p(row.packet);
    EXPECT_EQ(resolve_nav_deviation_dots(p.lookup(), kAliases), row.expected);
  }
}

TEST(SmallNormalisers, PitchIsNoseUpPositive) {
  struct Row {
    const char* name;
    Json packet;
    std::optional<double> expected;
  };
  // pitch_deg and pitch form one grouped lookup whose sign is kept; if that gives no number within
  // 180 either way, PLANE PITCH DEGREES is read and negated. So 200.0 is passed over and -3.0
  // becomes 3.0. With pitch_deg "up", pitch 4.0 is not tried and 2.0 becomes -2.0.
  const std::vector<Row> rows = {
      {"explicit wins", values_ordered({{"pitch_deg", 5.0}, {"PLANE PITCH DEGREES", 40.0}}), 5.0},
      {"explicit beyond 180 falls to SimConnect", values_ordered({{"pitch_deg", 200.0}, {"PLANE PITCH DEGREES", -3.0}}), 3.0},
      {"unusable pitch_deg ends the explicit lookup",
       values_ordered({{"pitch_deg", "up"}, {"pitch", 4.0}, {"PLANE PITCH DEGREES", 2.0}}), -2.0},
      {"SimConnect beyond 180", values_ordered({{"PLANE PITCH DEGREES", 190.0}}), std::nullopt},
      {"SimConnect negated", values_ordered({{"PLANE PITCH DEGREES", 7.5}}), -7.5},
      {"SimConnect at the limit", values_ordered({{"PLANE PITCH DEGREES", -180}}), 180.0},
      {"explicit NaN text, SimConnect NaN", values_ordered({{"pitch", "nan"}, {"PLANE PITCH DEGREES", kNaN}}), std::nullopt},
      {"lower-cased explicit key", values_ordered({{"PITCH", "-1.5"}}), -1.5},
      {"nothing", Json::object(), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ValuesPacket p(row.packet);
    EXPECT_EQ(resolve_pitch_deg(p.lookup()), row.expected);
  }
}

TEST(ProfileLists, AliasListKeepsTrimmedTextForms) {
  // Entries go through the text form, so 3 becomes "3" and blank ones vanish. Order and duplicates
  // are kept.
  EXPECT_EQ(normalize_alias_list(Json::array({" L:FLAPS ", "", "  ", 3, "L:FLAPS"})),
            (std::vector<std::string>{"L:FLAPS", "3", "L:FLAPS"}));
  // A bare string is not treated as a one-entry list; like an object or null, it yields an empty
  // result.
  EXPECT_TRUE(normalize_alias_list(Json("L:FLAPS")).empty());
  EXPECT_TRUE(normalize_alias_list(Json::object({{"a", "b"}})).empty());
  EXPECT_TRUE(normalize_alias_list(Json(nullptr)).empty());
}

}  // namespace
}  // namespace flyvane_v2::adapters
