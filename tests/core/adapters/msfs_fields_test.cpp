/*
 * Feeds small hand-written MSFS packets to the functions that turn them into altitude, flap,
 * throttle, fuel, engine and oil fields, and compares the results with expected values. Most tests
 * are tables: a row holds a packet and its outcome, a FieldsPacket indexes the packet, and the
 * lookup taken from it goes to the resolver under test. An absent optional in a row means that the
 * resolver must report nothing, which is kept apart from zero and false. Packet rows are
 * independent of each other, but flap sanitising keeps its history in a SwitchHealthTracker, so
 * there the order of calls on one tracker decides the outcome. The evidence tests also check that
 * records built earlier in a stream stay unchanged while later ones are made.
 */
#include "flyvane_v2/core/adapters/msfs_fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/numbers.hpp"

namespace flyvane_v2::adapters {
namespace {

using namespace msfs_fields;

using ::flyvane_v2::test::kNaN;
using Reals = std::vector<std::optional<double>>;
using Flags = std::vector<std::optional<bool>>;

// Keeps a packet and the index built from it together in one object, and hands out lookups on that
// index. Copying is deleted, so an index is not separated from the raw packet it was made from.
// The tests hold it in a named local that lives through the resolver calls.
struct FieldsPacket {
  explicit FieldsPacket(Json packet) : raw(std::move(packet)), index(packet_index(raw)) {}
  FieldsPacket(const FieldsPacket&) = delete;
  FieldsPacket& operator=(const FieldsPacket&) = delete;
  // Must stay declared before index: members are initialised in declaration order, and index is
  // built by reading raw.
  Json raw;
  CaselessIndex index;
  [[nodiscard]] PacketLookup lookup() const { return PacketLookup(index); }
};

// Adds the members one at a time in the order written, for rows where one unusable key stands
// before a usable one. Assignment goes by key, so a repeated key would keep just its last value.
Json fields_ordered(std::initializer_list<std::pair<std::string, Json>> members) {
  Json out = Json::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

// The other profile fields stay at their defaults. With the default metadata the profile carries
// no altitude settings, so a test that wants a panel source has to pass them.
core::AircraftProfile profile_named(std::string name, Json metadata = Json::object()) {
  core::AircraftProfile profile;
  profile.name = std::move(name);
  profile.metadata = std::move(metadata);
  return profile;
}

// ---------------------------------------------------------------- live altitude

TEST(LiveAltitude, TraceRecordsEveryCandidateInOrder) {
  const FieldsPacket p(Json::object());
  // The arguments run plane altitude, then indicated altitude, so 35120 is the plane value and
  // 35000 the indicated one. Both are in range; the indicated value wins because it is the earlier
  // candidate, not because it is lower.
  const LiveAltitude result = resolve_live_altitude(p.lookup(), nullptr, 35120.0, 35000.0);
  EXPECT_EQ(result.altitude_ft, 35000.0);
  EXPECT_EQ(result.source, "msfs.indicated_altitude");
  // Comparing the dumped text pins more than the values: the member order, the written form
  // 35000.0 and the entry for the candidate that lost. The plane altitude stays valid with reason
  // "ok" although it was not selected, so valid and selected are separate facts.
  EXPECT_EQ(result.to_dict().dump(),
            R"({"altitude_ft":35000.0,"source":"msfs.indicated_altitude","trace":{"sim":"msfs","profile":"default",)"
            R"("selected_source":"msfs.indicated_altitude","selected_altitude_ft":35000.0,"candidates":[)"
            R"({"source":"msfs.indicated_altitude","aliases":["indicated_alt_ft","baro_alt_ft","INDICATED ALTITUDE"],)"
            R"("value_ft":35000.0,"valid":true,"selected":true,"reason":"ok"},)"
            R"({"source":"msfs.plane_altitude","aliases":["alt_msl_ft","altitude_msl_ft","PLANE ALTITUDE"],)"
            R"("value_ft":35120.0,"valid":true,"selected":false,"reason":"ok"}]}})");
}

// Candidates are tried as panel, indicated, plane, and the first valid one is selected. Indicated
// and plane values must lie within -2000 to 70000 ft, both ends included. A panel value is also
// compared with the indicated one and dropped when they differ by more than the limit, 1500 ft
// unless the profile sets another: 10000 against 11500 differs by exactly 1500 and passes, against
// 11500.5 it is a mismatch.
TEST(LiveAltitude, CandidateChoice) {
  // The first alias is absent from most packets, so the lookup moves on to L:PANEL_ALT. When the
  // first alias is present but holds "n/a", the lookup has already ended there and the candidate
  // is missing, even though the second alias holds 5000.
  const Json panel_config = {{"msfs_altitude", {{"panel_aliases", {"L:PANEL_ALT_MISSING", "L:PANEL_ALT"}}}}};
  // Tightens the limit to 200 ft. Panel 5000 against indicated 5300 differs by 300, which the
  // default limit would accept and this one rejects.
  const Json tight_config = {
      {"msfs_altitude", {{"panel_aliases", {"L:PANEL_ALT"}}, {"panel_max_delta_ft", 200}}}};
  // The null and junk limits are tried on both sides of the default. With null a difference of 300
  // is accepted; with "wide" a difference of 1600 (6600 against 5000) is rejected, so an
  // unreadable limit does not switch the comparison off.
  const Json null_delta = {{"msfs_altitude", {{"panel_aliases", {"L:PANEL_ALT"}}, {"panel_max_delta_ft", nullptr}}}};
  const Json junk_delta = {{"msfs_altitude", {{"panel_aliases", {"L:PANEL_ALT"}}, {"panel_max_delta_ft", "wide"}}}};
  // The aliases are a plain string here, not a list. That yields no panel candidate at all, so the
  // trace has two entries instead of a third marked missing.
  const Json text_aliases = {{"msfs_altitude", {{"panel_aliases", "L:PANEL_ALT"}}}};
  struct Row {
    const char* name;
    // Held by value so that each row owns its profile; an empty optional becomes a null profile
    // pointer in the loop.
    std::optional<core::AircraftProfile> profile;
    Json packet;
    std::optional<double> indicated;
    std::optional<double> plane;
    // Empty when no candidate is valid. The altitude is then empty too, and the trace must show no
    // selected entry.
    std::optional<std::string> source;
    std::optional<double> altitude;
    std::vector<std::string> reasons;  // per candidate, in trace order
  };
  // Rows without a profile list two reasons, indicated then plane; rows with usable panel aliases
  // list three, panel first. An out-of-range indicated value still serves as the yardstick for the
  // panel: 10000 against 80000 is a mismatch, so the plane value 9000 wins. The name " Fenix " is
  // matched without regard to case or outer spaces and changes just the source label, and panel
  // text such as "10000" is read as a number.
  const std::vector<Row> rows = {
      {.name = "indicated missing",
       .profile = std::nullopt,
       .packet = {},
       .indicated = std::nullopt,
       .plane = 1200.0,
       .source = "msfs.plane_altitude",
       .altitude = 1200.0,
       .reasons = {"missing", "ok"}},
      {.name = "lower bound inclusive",
       .profile = std::nullopt,
       .packet = {},
       .indicated = -2000.0,
       .plane = 0.0,
       .source = "msfs.indicated_altitude",
       .altitude = -2000.0,
       .reasons = {"ok", "ok"}},
      {.name = "upper bound inclusive",
       .profile = std::nullopt,
       .packet = {},
       .indicated = 70000.0,
       .plane = 0.0,
       .source = "msfs.indicated_altitude",
       .altitude = 70000.0,
       .reasons = {"ok", "ok"}},
      {.name = "below range",
       .profile = std::nullopt,
       .packet = {},
       .indicated = -2000.1,
       .plane = 10.0,
       .source = "msfs.plane_altitude",
       .altitude = 10.0,
       .reasons = {"out_of_range", "ok"}},
      {.name = "above range",
       .profile = std::nullopt,
       .packet = {},
       .indicated = 70000.1,
       .plane = 10.0,
       .source = "msfs.plane_altitude",
       .altitude = 10.0,
       .reasons = {"out_of_range", "ok"}},
      {.name = "nothing valid",
       .profile = std::nullopt,
       .packet = {},
       .indicated = 75000.0,
       .plane = 74000.0,
       .source = std::nullopt,
       .altitude = std::nullopt,
       .reasons = {"out_of_range", "out_of_range"}},
      {.name = "non-finite reads as missing",
       .profile = std::nullopt,
       .packet = {},
       .indicated = kNaN,
       .plane = std::nullopt,
       .source = std::nullopt,
       .altitude = std::nullopt,
       .reasons = {"missing", "missing"}},
      {.name = "fenix panel at exactly the limit",
       .profile = profile_named(" Fenix ", panel_config),
       .packet = {{"L:PANEL_ALT", 10000.0}},
       .indicated = 11500.0,
       .plane = 11400.0,
       .source = "msfs.fenix_panel_altitude",
       .altitude = 10000.0,
       .reasons = {"ok", "ok", "ok"}},
      {.name = "other profile: plain panel source",
       .profile = profile_named("pmdg737", panel_config),
       .packet = {{"L:PANEL_ALT", "10000"}},
       .indicated = 11500.0,
       .plane = std::nullopt,
       .source = "msfs.panel_altitude",
       .altitude = 10000.0,
       .reasons = {"ok", "ok", "missing"}},
      {.name = "panel mismatch",
       .profile = profile_named("fenix", panel_config),
       .packet = {{"L:PANEL_ALT", 10000.0}},
       .indicated = 11500.5,
       .plane = std::nullopt,
       .source = "msfs.indicated_altitude",
       .altitude = 11500.5,
       .reasons = {"mismatch_indicated_altitude", "ok", "missing"}},
      {.name = "panel checked against an out-of-range indicated value",
       .profile = profile_named("fenix", panel_config),
       .packet = {{"L:PANEL_ALT", 10000.0}},
       .indicated = 80000.0,
       .plane = 9000.0,
       .source = "msfs.plane_altitude",
       .altitude = 9000.0,
       .reasons = {"mismatch_indicated_altitude", "out_of_range", "ok"}},
      {.name = "profile delta limit",
       .profile = profile_named("x", tight_config),
       .packet = {{"L:PANEL_ALT", 5000.0}},
       .indicated = 5300.0,
       .plane = std::nullopt,
       .source = "msfs.indicated_altitude",
       .altitude = 5300.0,
       .reasons = {"mismatch_indicated_altitude", "ok", "missing"}},
      {.name = "null delta falls back to 1500",
       .profile = profile_named("x", null_delta),
       .packet = {{"L:PANEL_ALT", 5000.0}},
       .indicated = 5300.0,
       .plane = std::nullopt,
       .source = "msfs.panel_altitude",
       .altitude = 5000.0,
       .reasons = {"ok", "ok", "missing"}},
      {.name = "junk delta falls back to 1500",
       .profile = profile_named("x", junk_delta),
       .packet = {{"L:PANEL_ALT", 5000.0}},
       .indicated = 6600.0,
       .plane = std::nullopt,
       .source = "msfs.indicated_altitude",
       .altitude = 6600.0,
       .reasons = {"mismatch_indicated_altitude", "ok", "missing"}},
      {.name = "panel without indicated: no mismatch test",
       .profile = profile_named("x", panel_config),
       .packet = {{"L:PANEL_ALT", 5000.0}},
       .indicated = std::nullopt,
       .plane = 9000.0,
       .source = "msfs.panel_altitude",
       .altitude = 5000.0,
       .reasons = {"ok", "missing", "ok"}},
      {.name = "panel aliases as text: no panel candidate",
       .profile = profile_named("x", text_aliases),
       .packet = {{"L:PANEL_ALT", 5000.0}},
       .indicated = 7000.0,
       .plane = std::nullopt,
       .source = "msfs.indicated_altitude",
       .altitude = 7000.0,
       .reasons = {"ok", "missing"}},
      {.name = "panel lookup is one lookup",
       .profile = profile_named("x", panel_config),
       .packet = fields_ordered({{"L:PANEL_ALT_MISSING", "n/a"}, {"L:PANEL_ALT", 5000.0}}),
       .indicated = 7000.0,
       .plane = std::nullopt,
       .source = "msfs.indicated_altitude",
       .altitude = 7000.0,
       .reasons = {"missing", "ok", "missing"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A packet written as {} in the table is a null Json, not an empty object, so it is replaced
    // before the index is built.
    const FieldsPacket p(row.packet.is_null() ? Json::object() : row.packet);
    const core::AircraftProfile* profile = row.profile ? &*row.profile : nullptr;
    // The plane value goes first here, while Row lists the indicated value first. Both are
    // optional doubles, so swapping them would compile and quietly test the wrong candidate.
    const LiveAltitude result = resolve_live_altitude(p.lookup(), profile, row.plane, row.indicated);
    EXPECT_EQ(result.source, row.source);
    EXPECT_EQ(result.altitude_ft, row.altitude);
    // Copied into its own Json, so the loop below does not depend on how long the result of
    // to_json() lives.
    const Json candidates = result.trace.to_json()["candidates"];
    // An assertion that ends the test, because the loop indexes reasons by candidate position and
    // a shorter list would be read past its end.
    ASSERT_EQ(candidates.size(), row.reasons.size());
    int selected = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      EXPECT_EQ(candidates[i]["reason"], row.reasons[i]) << i;
      // A candidate is valid exactly when its reason is "ok", so the two members cannot drift
      // apart.
      EXPECT_EQ(candidates[i]["valid"], row.reasons[i] == "ok") << i;
      if (candidates[i]["selected"].get<bool>()) {
        ++selected;
        EXPECT_EQ(candidates[i]["source"], *row.source);
      }
      // A NaN input has to appear as null in the trace. A non-finite number has no JSON form, so
      // letting one through would spoil the written record.
      if (!candidates[i]["value_ft"].is_null()) {
        EXPECT_TRUE(std::isfinite(candidates[i]["value_ft"].get<double>()));
      }
    }
    // Several candidates may be valid, yet one is selected, or none when the row expects no
    // source.
    EXPECT_EQ(selected, row.source ? 1 : 0);
    EXPECT_EQ(result.trace.to_json()["selected_source"], row.source ? Json(*row.source) : Json(nullptr));
  }
}

// The settings come from the msfs_altitude member of the profile metadata, and just when that
// member is an object. A list such as [1, 2] and a null profile both give an empty object, so
// callers can read settings from the result without a null case.
TEST(LiveAltitude, ConfigIsACopyOfTheMappingOrEmpty) {
  const core::AircraftProfile with = profile_named("x", {{"msfs_altitude", {{"panel_max_delta_ft", 20}}}});
  const core::AircraftProfile without = profile_named("x", {{"msfs_altitude", {1, 2}}});
  EXPECT_EQ(resolve_msfs_altitude_config(&with), Json({{"panel_max_delta_ft", 20}}));
  EXPECT_EQ(resolve_msfs_altitude_config(&without), Json::object());
  EXPECT_EQ(resolve_msfs_altitude_config(nullptr), Json::object());
}

// ---------------------------------------------------------------- flaps

TEST(Flaps, ReadingNormalisation) {
  // One reading with the kind of source it came from. angle_max matters for angles, and an empty
  // expected value means the reading is rejected, not that the flaps are up.
  struct Row {
    Json value;
    FlapSource source;
    std::optional<double> angle_max;
    std::optional<double> expected;
  };
  // For ratio and percent sources a value up to 1 is taken as it stands and a larger one up to 100
  // is divided by 100: 35 gives 0.35, 101 is rejected, and a percent of 1.0 means fully extended,
  // not 0.01. Angles are divided by the maximum with some overshoot allowed: at 40 degrees, 45 and
  // 50 are capped at 1.0, while 51 (1.275 times the maximum) is rejected. Without a maximum, an
  // angle of 20 cannot be scaled, yet 0.6 passes as a ratio.
  const std::vector<Row> rows = {
      {0.5, FlapSource::ratio, std::nullopt, 0.5},      {35, FlapSource::ratio, std::nullopt, 0.35},
      {1.0, FlapSource::percent, std::nullopt, 1.0},    {100.0, FlapSource::ratio, std::nullopt, 1.0},
      {101, FlapSource::ratio, std::nullopt, std::nullopt}, {-0.1, FlapSource::ratio, std::nullopt, std::nullopt},
      {"35", FlapSource::percent, std::nullopt, 0.35},  {kNaN, FlapSource::ratio, std::nullopt, std::nullopt},
      {20, FlapSource::angle, 40.0, 0.5},               {45, FlapSource::angle, 40.0, 1.0},
      {50, FlapSource::angle, 40.0, 1.0},               {51, FlapSource::angle, 40.0, std::nullopt},
      {0.6, FlapSource::angle, std::nullopt, 0.6},      {20, FlapSource::angle, std::nullopt, std::nullopt},
      {true, FlapSource::ratio, std::nullopt, 1.0},
  };
  for (const Row& row : rows) {
    // These rows have no name, so the trace label is made from the value and the maximum. The
    // maximum is tested first because dereferencing an empty optional is undefined.
    SCOPED_TRACE(row.value.dump() + " max " + (row.angle_max ? std::to_string(*row.angle_max) : "none"));
    // Exact comparison on purpose: one division of 35 by 100 rounds to the same double as the
    // literal 0.35. Scaling by 0.01 instead could land on a neighbouring double and break the row.
    EXPECT_EQ(normalize_flap_ratio_value(&row.value, row.source, row.angle_max), row.expected);
  }
}

// Limits are searched before behaviour hints, and within the limits the msfs_ key comes before the
// general one. A value has to be finite and above zero to count, otherwise the search goes on to
// the next place.
TEST(Flaps, AngleMaximumFromLimitsThenBehaviorHints) {
  core::AircraftProfile profile;
  EXPECT_EQ(resolve_flap_angle_max_deg(&profile), std::nullopt);
  EXPECT_EQ(resolve_flap_angle_max_deg(nullptr), std::nullopt);
  // A maximum of zero would be a divisor of zero, so it is passed over and the hint is used. The
  // hint is text, which is read as the number 35.
  profile.limits = {{"flap_angle_max_deg", 0}};
  profile.behavior_hints = {{"msfs_flap_angle_max_deg", "35"}};
  EXPECT_EQ(resolve_flap_angle_max_deg(&profile), 35.0);
  profile.limits = {{"flap_angle_max_deg", 30}, {"msfs_flap_angle_max_deg", "inf"}};
  EXPECT_EQ(resolve_flap_angle_max_deg(&profile), 30.0);  // a non-finite maximum is no maximum
  // Both limits are usable now, so this shows the precedence itself: 40 from the msfs_ key beats
  // 30. The hint of 35 is still set on the same profile and plays no part.
  profile.limits = {{"msfs_flap_angle_max_deg", 40}, {"flap_angle_max_deg", 30}};
  EXPECT_EQ(resolve_flap_angle_max_deg(&profile), 40.0);
}

// The ratio comes from the first step that yields a usable value: direct ratio keys, then aliases
// from the capabilities ahead of the simulator's own percentages, and percentages ahead of angles.
// Inside a step with several surfaces the greatest value is taken, so an extended surface is not
// hidden by one that reads less.
TEST(Flaps, RatioLadder) {
  // Supplies the divisor for the angle rows: 20 degrees gives 0.5 and 10 degrees gives 0.25.
  core::AircraftProfile forty;
  forty.limits = {{"flap_angle_max_deg", 40.0}};
  MSFSCapabilities caps;
  caps.flap_ratio_aliases = {"L:FLAP_A", "L:FLAP_B"};
  // Holds both an angle and a percent alias, so one row can show that the percentage is preferred:
  // 50 percent gives 0.5 although the left angle of 40 would give 1.0.
  MSFSCapabilities angle_caps;
  angle_caps.flap_angle_aliases = {"L:FLAP_DEG"};
  angle_caps.flap_percent_aliases = {"L:FLAP_PCT"};
  // The profile and caps pointers refer to the locals above, which outlive the table. A null
  // pointer stands for no profile or no capabilities.
  struct Row {
    const char* name;
    Json packet;
    const core::AircraftProfile* profile;
    const MSFSCapabilities* caps;
    std::optional<double> expected;
  };
  // Two kinds of failure in the direct step end alike. A ratio of 101 is too large, so the left
  // percentage 20 gives 0.2. Text in flap_ratio also ends the step, so flaps_ratio with 0.4 is
  // never consulted and the handle percentage 10 gives 0.1. An angle of 20 with no profile maximum
  // leaves the result empty, since there is nothing to divide by.
  const std::vector<Row> rows = {
      {"direct ratio", {{"flap_ratio", 0.5}}, nullptr, nullptr, 0.5},
      {"direct percent-sized", {{"flap_ratio", 35}}, nullptr, nullptr, 0.35},
      {"direct too large falls through", {{"flap_ratio", 101}, {"TRAILING EDGE FLAPS LEFT PERCENT", 20}}, nullptr,
       nullptr, 0.2},
      {"unusable first direct key ends the direct step",
       fields_ordered({{"flap_ratio", "up"}, {"flaps_ratio", 0.4}, {"FLAPS HANDLE PERCENT", 10}}), nullptr, nullptr, 0.1},
      {"greatest of left and right", {{"TRAILING EDGE FLAPS LEFT PERCENT", 30}, {"TRAILING EDGE FLAPS RIGHT PERCENT", 32}},
       nullptr, nullptr, 0.32},
      {"handle percent 1.0 is fully extended", {{"FLAPS HANDLE PERCENT", 1.0}}, nullptr, nullptr, 1.0},
      {"capability ratios before simulator percent",
       {{"L:FLAP_A", 0.2}, {"L:FLAP_B", 0.6}, {"TRAILING EDGE FLAPS LEFT PERCENT", 90}}, nullptr, &caps, 0.6},
      {"simulator angle with profile maximum", {{"TRAILING EDGE FLAPS LEFT ANGLE", 20}}, &forty, nullptr, 0.5},
      {"simulator angle without maximum", {{"TRAILING EDGE FLAPS RIGHT ANGLE", 20}}, nullptr, nullptr, std::nullopt},
      {"capability percent before angles", {{"L:FLAP_PCT", 50}, {"TRAILING EDGE FLAPS LEFT ANGLE", 40}}, &forty,
       &angle_caps, 0.5},
      {"capability angles last", {{"L:FLAP_DEG", 10}}, &forty, &angle_caps, 0.25},
      {"lower-cased packet key", {{"trailing edge flaps left percent", 25}}, nullptr, nullptr, 0.25},
      {"nothing", Json::object(), &forty, &caps, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FieldsPacket p(row.packet);
    EXPECT_EQ(resolve_flap_ratio(p.lookup(), row.profile, row.caps), row.expected);
  }
}

// The index is cut towards zero first and then has to lie within 0 to 50. So 3.7 becomes 3 and
// -0.5 becomes 0 and is accepted, while -1 and 51 are rejected. The fixed keys are read before the
// aliases from the capabilities.
TEST(Flaps, Index) {
  MSFSCapabilities caps;
  caps.flap_index_aliases = {"L:DETENT_A", "L:DETENT_B"};
  struct Row {
    const char* name;
    Json packet;
    std::optional<std::int64_t> expected;
  };
  // In the last row L:DETENT_A is present with text that is no number. The alias list is a single
  // lookup, which stops at that first present key, so the 4 in L:DETENT_B is not used.
  const std::vector<Row> rows = {
      {"top detent", {{"flap_index", 50}}, 50},
      {"above top", {{"flap_index", 51}}, std::nullopt},
      {"negative", {{"FLAPS HANDLE INDEX", -1}}, std::nullopt},
      {"truncated", {{"flaps_index", 3.7}}, 3},
      {"truncation before the range test", {{"flap_index", -0.5}}, 0},
      {"text", {{"flap_index", "2"}}, 2},
      {"aliases when the fixed keys are absent", {{"L:DETENT_B", 4}}, 4},
      {"aliases are one lookup", fields_ordered({{"L:DETENT_A", "x"}, {"L:DETENT_B", 4}}), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FieldsPacket p(row.packet);
    EXPECT_EQ(resolve_flap_index(p.lookup(), &caps), row.expected);
  }
  // The same packet that gave 4 above. Without capabilities the alias is unknown to the resolver,
  // so the index stays empty.
  const FieldsPacket only_alias(Json{{"L:DETENT_B", 4}});
  EXPECT_EQ(resolve_flap_index(only_alias.lookup(), nullptr), std::nullopt);
}

// Ratio and index are judged together as one flaps_set signal, and the outcome decides whether the
// pair is passed on or cleared. A ratio of 0.3 is ON, 0.0005 is near enough to zero to be OFF, and
// 0.03 lies between and proves neither, so alone it is cleared. The returned numbers are the
// unchanged inputs or nothing; they are not rounded or replaced.
TEST(Flaps, SanitiserGradesTheFlapsSetSignal) {
  struct Row {
    const char* name;
    std::optional<double> ratio;
    std::optional<std::int64_t> index;
    std::optional<double> out_ratio;
    std::optional<std::int64_t> out_index;
    SwitchState state;
    std::string source;
  };
  // An index of 0 settles the doubtful ratio 0.03 as OFF, and then the ratio is kept as well. When
  // the members disagree, the extended one wins: 0.5 with index 0 and 0.0 with index 3 are both
  // ON, and both numbers pass through. NaN behaves like an absent ratio.
  const std::vector<Row> rows = {
      {.name = "extended ratio",
       .ratio = 0.3,
       .index = std::nullopt,
       .out_ratio = 0.3,
       .out_index = std::nullopt,
       .state = SwitchState::ON,
       .source = "generic"},
      {.name = "small ratio is not evaluable",
       .ratio = 0.03,
       .index = std::nullopt,
       .out_ratio = std::nullopt,
       .out_index = std::nullopt,
       .state = SwitchState::UNKNOWN,
       .source = "unknown"},
      {.name = "explicit zero index keeps the pair",
       .ratio = 0.03,
       .index = 0,
       .out_ratio = 0.03,
       .out_index = 0,
       .state = SwitchState::OFF,
       .source = "generic"},
      {.name = "explicit zero ratio",
       .ratio = 0.0005,
       .index = std::nullopt,
       .out_ratio = 0.0005,
       .out_index = std::nullopt,
       .state = SwitchState::OFF,
       .source = "generic"},
      {.name = "nothing",
       .ratio = std::nullopt,
       .index = std::nullopt,
       .out_ratio = std::nullopt,
       .out_index = std::nullopt,
       .state = SwitchState::UNKNOWN,
       .source = "unknown"},
      {.name = "one extended member passes both",
       .ratio = 0.5,
       .index = 0,
       .out_ratio = 0.5,
       .out_index = 0,
       .state = SwitchState::ON,
       .source = "generic"},
      {.name = "extended index with zero ratio",
       .ratio = 0.0,
       .index = 3,
       .out_ratio = 0.0,
       .out_index = 3,
       .state = SwitchState::ON,
       .source = "generic"},
      {.name = "non-finite ratio counts as absent",
       .ratio = kNaN,
       .index = std::nullopt,
       .out_ratio = std::nullopt,
       .out_index = std::nullopt,
       .state = SwitchState::UNKNOWN,
       .source = "unknown"},
  };
  const SwitchContext context{.ts = 100.0, .alt_agl_ft = 0.0};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh tracker for each row, because it remembers earlier readings and a previous row could
    // otherwise change the confidence of this one.
    SwitchHealthTracker tracker;
    const FlapSanitization out = sanitize_flap_values(tracker, row.ratio, row.index, nullptr, context);
    EXPECT_EQ(out.flap_ratio, row.out_ratio);
    EXPECT_EQ(out.flap_index, row.out_index);
    EXPECT_EQ(out.resolution.signal, "flaps_set");
    EXPECT_EQ(out.resolution.state, row.state);
    EXPECT_EQ(out.resolution.source, row.source);
  }
  // Ratio 0.4 and index 2 both say extended, and this agreement raises the confidence to HIGH. The
  // reason is searched for the tag instead of compared whole, so other text in it does not matter.
  SwitchHealthTracker tracker;
  const FlapSanitization both = sanitize_flap_values(tracker, 0.4, 2, nullptr, context);
  EXPECT_NE(both.resolution.reason.find("multi_source_agreement"), std::string::npos);
  EXPECT_EQ(both.resolution.confidence, SwitchConfidence::HIGH);
  // Without a profile the history is filed under the key "default".
  EXPECT_NE(tracker.tracked_signal("default", "flaps_set"), nullptr);
}

// A zero that has never been anything else may be a dead variable, so in flight it is given LOW
// confidence and cleared. The same zero after a real flap movement is a believable retraction and
// is kept. The tracker's memory is the difference between the two cases.
TEST(Flaps, StuckZeroIsClearedUntilTheFlapsHaveMoved) {
  // The two contexts are 60 seconds apart, and the parked one must be used first so that the
  // tracker sees time run forwards.
  const SwitchContext parked{.ts = 0.0, .on_ground = true, .speed_kts = 0.0};
  const SwitchContext airborne{.ts = 60.0, .on_ground = false, .alt_agl_ft = 8000.0};
  const core::AircraftProfile profile = profile_named(" A320 ");

  SwitchHealthTracker stuck;
  // On the ground a zero is plausible, so the first reading is passed on. The call also leaves the
  // history that the next call is judged against.
  EXPECT_EQ(sanitize_flap_values(stuck, 0.0, 0, &profile, parked).flap_index, 0);
  // The inputs are the same as in the call before; the later time, the flight context and the
  // unchanged history turn the zero into a doubtful one.
  const FlapSanitization later = sanitize_flap_values(stuck, 0.0, 0, &profile, airborne);
  EXPECT_EQ(later.resolution.confidence, SwitchConfidence::LOW);
  EXPECT_EQ(later.flap_ratio, std::nullopt);
  EXPECT_EQ(later.flap_index, std::nullopt);
  EXPECT_NE(stuck.tracked_signal("a320", "flaps_set"), nullptr);  // profile key trimmed, lower-cased

  // A separate tracker, so that the unmoved history above has no influence. The first result is
  // discarded: the call is there to record an extended reading of 0.6 and index 2.
  SwitchHealthTracker moved;
  (void)sanitize_flap_values(moved, 0.6, 2, &profile, parked);
  const FlapSanitization retracted = sanitize_flap_values(moved, 0.0, 0, &profile, airborne);
  EXPECT_EQ(retracted.resolution.confidence, SwitchConfidence::HIGH);
  EXPECT_EQ(retracted.flap_ratio, 0.0);

  // With an empty context the reading is still graded OFF. The signal is recorded too, but its
  // last-seen time stays absent instead of being set to an invented zero.
  SwitchHealthTracker no_ts;
  const FlapSanitization untimed = sanitize_flap_values(no_ts, 0.0, std::nullopt, nullptr, SwitchContext{});
  EXPECT_EQ(untimed.resolution.state, SwitchState::OFF);
  EXPECT_EQ(no_ts.tracked_signal("default", "flaps_set")->last_seen_ts, std::nullopt);
}

// ---------------------------------------------------------------- throttle and fuel

TEST(Throttle, LeverPositionsPerEngine) {
  // The number after the colon is the engine, counted from 1, while the result list is counted
  // from 0: lever 1 lands in entry 0. The count decides how many levers are read, so a third lever
  // on a twin is ignored.
  const char* l1 = "GENERAL ENG THROTTLE LEVER POSITION:1";
  const char* l2 = "GENERAL ENG THROTTLE LEVER POSITION:2";
  const char* l3 = "GENERAL ENG THROTTLE LEVER POSITION:3";
  const char* l4 = "GENERAL ENG THROTTLE LEVER POSITION:4";
  // The expected value has two levels of absence: no list at all, or a list in which single
  // engines have no usable position.
  struct Row {
    const char* name;
    Json packet;
    std::optional<Reals> expected;
  };
  // With two engines and just lever 3 in the packet there is no list, since neither relevant lever
  // is present. Levers 1 and 2 holding -10 and "50" are present but unusable, so the list exists
  // with two empty entries. Positions from 0 to 100 count, ends included. This resolver is strict
  // about types: a count of 4.0 is accepted, but "2" and true are not, although
  // resolve_engine_count accepts text.
  const std::vector<Row> rows = {
      {"two engines, later levers unread", {{"NUMBER OF ENGINES", 2}, {l1, 45.0}, {l2, 47.5}, {l3, 10}}, Reals{45.0, 47.5}},
      {"one lever missing", {{"NUMBER OF ENGINES", 2}, {l2, 30}}, Reals{std::nullopt, 30.0}},
      {"no lever at all", {{"NUMBER OF ENGINES", 2}, {l3, 30}}, std::nullopt},
      {"present but unusable levers", {{"NUMBER OF ENGINES", 2}, {l1, -10}, {l2, "50"}}, Reals{std::nullopt, std::nullopt}},
      {"four engines, bounds", {{"NUMBER OF ENGINES", 4.0}, {l1, 100.0}, {l2, 100.1}, {l3, 0}, {l4, kNaN}},
       Reals{100.0, std::nullopt, 0.0, std::nullopt}},
      {"count zero", {{"NUMBER OF ENGINES", 0}, {l1, 1}}, std::nullopt},
      {"count five", {{"NUMBER OF ENGINES", 5}, {l1, 1}}, std::nullopt},
      {"fractional count", {{"NUMBER OF ENGINES", 2.5}, {l1, 1}}, std::nullopt},
      {"count as text", {{"NUMBER OF ENGINES", "2"}, {l1, 1}}, std::nullopt},
      {"count as boolean", {{"NUMBER OF ENGINES", true}, {l1, 1}}, std::nullopt},
      {"no count", {{l1, 1}}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FieldsPacket p(row.packet);
    EXPECT_EQ(resolve_throttle_position_by_engine(p.lookup()), row.expected);
  }
}

// Kilograms are tried first, then pounds, then gallons, and the first group with a usable value
// supplies the result in kilograms. Pounds are multiplied by 0.45359237 and gallons by 3, so 10000
// lb gives 4535.9237 and 1000 gal gives 3000.
TEST(TotalFuel, FirstUsableUnitGroupWins) {
  struct Row {
    const char* name;
    Json packet;
    std::optional<double> expected;
  };
  // Within a group the first key present decides: "full" in total_fuel_kg rules out the kilograms
  // altogether, fuel_total_kg with 4000 is not read, and 10 gallons give 30. A negative or
  // infinite amount also sends the search to the next group. Zero does not, because an empty tank
  // is a real reading.
  const std::vector<Row> rows = {
      {"kilograms first", {{"total_fuel_kg", 5000}, {"FUEL TOTAL QUANTITY WEIGHT", 1}, {"FUEL TOTAL QUANTITY", 1}}, 5000.0},
      {"negative kilograms: pounds", {{"total_fuel_kg", -1}, {"FUEL TOTAL QUANTITY WEIGHT", 10000}}, 4535.9237},
      {"unusable first key skips the whole group",
       fields_ordered({{"total_fuel_kg", "full"}, {"fuel_total_kg", 4000}, {"fuel_total_gal", 10}}), 30.0},
      {"gallons only", {{"FUEL TOTAL QUANTITY", 1000}}, 3000.0},
      {"empty tank is a value", {{"total_fuel_kg", 0}}, 0.0},
      {"numeric text", {{"fuel_weight_total_kg", "1234.5"}}, 1234.5},
      {"infinite pounds read as absent", {{"total_fuel_lb", "inf"}, {"total_fuel_gal", 2}}, 6.0},
      {"lower-cased SimConnect key", {{"fuel total quantity weight", 100}}, 45.359237},
      {"nothing", Json::object(), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FieldsPacket p(row.packet);
    const std::optional<double> fuel = resolve_total_fuel_kg(p.lookup());
    // Stops the test on a mismatch, so that both optionals are known to be filled before they are
    // dereferenced below.
    ASSERT_EQ(fuel.has_value(), row.expected.has_value());
    if (fuel) {
      // Allows a few units in the last place, since the unit conversion is a multiplication of
      // doubles that may not round to the written literal.
      EXPECT_DOUBLE_EQ(*fuel, *row.expected);
    }
  }
}

// ---------------------------------------------------------------- engines

TEST(Engines, CountValidation) {
  // In these rows exactly one of count and reason is set. reported keeps the number that was sent
  // even when it is rejected, so a diagnosis can show it, and is empty when there was no finite
  // number.
  struct Row {
    const char* name;
    Json packet;
    std::optional<std::int64_t> count;
    std::optional<double> reported;
    std::optional<std::string> reason;
  };
  // The checks run from missing through numeric, finite and integral to the range, and the first
  // failure names the reason: -0.5 is called non-integral although it is also below the range.
  // Null counts as missing, while true is non-numeric. The value 1e300 is a whole number but fits
  // no 64-bit integer, so the range has to be judged before any conversion.
  const std::vector<Row> rows = {
      {"integer", {{"NUMBER OF ENGINES", 2}}, 2, 2.0, std::nullopt},
      {"whole float", {{"NUMBER OF ENGINES", 2.0}}, 2, 2.0, std::nullopt},
      {"text", {{"NUMBER OF ENGINES", " 2 "}}, 2, 2.0, std::nullopt},
      {"capacity", {{"NUMBER OF ENGINES", 4.0}}, 4, 4.0, std::nullopt},
      {"missing", Json::object(), std::nullopt, std::nullopt, "missing_engine_count"},
      {"null", {{"NUMBER OF ENGINES", nullptr}}, std::nullopt, std::nullopt, "missing_engine_count"},
      {"boolean", {{"NUMBER OF ENGINES", true}}, std::nullopt, std::nullopt, "non_numeric_engine_count"},
      {"word", {{"NUMBER OF ENGINES", "two"}}, std::nullopt, std::nullopt, "non_numeric_engine_count"},
      {"list", {{"NUMBER OF ENGINES", {2}}}, std::nullopt, std::nullopt, "non_numeric_engine_count"},
      {"inf text", {{"NUMBER OF ENGINES", "inf"}}, std::nullopt, std::nullopt, "non_finite_engine_count"},
      {"NaN number", {{"NUMBER OF ENGINES", kNaN}}, std::nullopt, std::nullopt, "non_finite_engine_count"},
      {"fraction", {{"NUMBER OF ENGINES", 2.5}}, std::nullopt, 2.5, "non_integral_engine_count"},
      {"negative fraction", {{"NUMBER OF ENGINES", -0.5}}, std::nullopt, -0.5, "non_integral_engine_count"},
      {"zero", {{"NUMBER OF ENGINES", 0}}, std::nullopt, 0.0, "engine_count_below_valid_range"},
      {"negative", {{"NUMBER OF ENGINES", -2}}, std::nullopt, -2.0, "engine_count_below_valid_range"},
      {"five", {{"NUMBER OF ENGINES", 5}}, std::nullopt, 5.0, "engine_count_exceeds_transported_capacity"},
      {"huge", {{"NUMBER OF ENGINES", 1e300}}, std::nullopt, 1e300, "engine_count_exceeds_transported_capacity"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FieldsPacket p(row.packet);
    const EngineCount count = resolve_engine_count(p.lookup());
    EXPECT_EQ(count.engine_count, row.count);
    EXPECT_EQ(count.reported_count, row.reported);
    EXPECT_EQ(count.invalid_count_reason, row.reason);
  }
}

// The first usable signal decides, in the order N2, N1, then running flag or combustion, even when
// it says off and a later one says on. Spools count as running from 8.0 and combustion from 0.5,
// both inclusive. When combustion is authoritative, spools and the running flag are not consulted
// at all.
TEST(Engines, RunningStatePrecedence) {
  struct Row {
    const char* name;
    Json packet;
    bool combustion_authoritative;
    std::optional<bool> running;
    std::optional<std::string_view> source;
  };
  // N2 at 7.99 gives off although N1 is 30 and the flag is 1. A NaN or text under the first N2 key
  // closes the N2 group, so the 50 under TURB ENG N2:1 is not read and N1 at 2 decides off. In the
  // row with no result, the reading belongs to engine 2 while engine 1 is asked for. In the last
  // piston row the absence of combustion leaves the state unknown despite spools at 90.
  const std::vector<Row> rows = {
      {"N2 at the threshold", {{"TURB ENG N2:1", 8.0}}, false, true, "n2"},
      {"N2 below wins over N1 and flag", {{"eng1_n2", 7.99}, {"TURB ENG N1:1", 30.0}, {"engine_1_running", 1}}, false,
       false, "n2"},
      {"negative N2 decides off", {{"engine_1_n2_percent", -5}}, false, false, "n2"},
      {"N1 without N2", {{"engine_1_n1_percent", 8.0}}, false, true, "n1"},
      {"combustion variable last", {{"GENERAL ENG COMBUSTION:1", 1}}, false, true, "combustion"},
      {"combustion half", {{"GENERAL ENG COMBUSTION:1", 0.5}}, false, true, "combustion"},
      {"combustion below half", {{"GENERAL ENG COMBUSTION:1", 0.49}}, false, false, "combustion"},
      {"running flag boolean", {{"engine_1_running", true}}, false, true, "combustion"},
      {"running flag text", {{"eng1_running", "0"}}, false, false, "combustion"},
      {"NaN N2 ends its group, N1 decides",
       fields_ordered({{"engine_1_n2_percent", kNaN}, {"TURB ENG N2:1", 50}, {"TURB ENG N1:1", 2}}), false, false, "n1"},
      {"junk N2 ends its group, flag decides", fields_ordered({{"engine_1_n2_percent", "spool"}, {"TURB ENG N2:1", 50},
                                                        {"GENERAL ENG COMBUSTION:1", 1}}),
       false, true, "combustion"},
      {"nothing", {{"TURB ENG N2:2", 50}}, false, std::nullopt, std::nullopt},
      {"piston: combustion alone", {{"TURB ENG N2:1", 90.0}, {"GENERAL ENG COMBUSTION:1", 0}}, true, false, "combustion"},
      {"piston: snake-case combustion", {{"engine_1_combustion", true}}, true, true, "combustion"},
      {"piston: spools do not decide", {{"TURB ENG N2:1", 90.0}, {"TURB ENG N1:1", 90.0}, {"engine_1_running", 1}}, true,
       std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FieldsPacket p(row.packet);
    const EngineRunningState state = engine_running_state(p.lookup(), 1, row.combustion_authoritative);
    EXPECT_EQ(state.running, row.running);
    EXPECT_EQ(state.source, row.source);
  }
  // Engine numbers run from 1 to 4. The last channel works like the others, and the numbers on
  // either side of the range give an unknown state instead of an error.
  const FieldsPacket p(Json{{"TURB ENG N2:4", 50}});
  EXPECT_EQ(engine_running_state(p.lookup(), 4).running, true);
  EXPECT_EQ(engine_running_state(p.lookup(), 5).running, std::nullopt);
  EXPECT_EQ(engine_running_state(p.lookup(), 0).running, std::nullopt);
}

// An undecided engine makes an aggregate unknown just where it could still change the answer. One
// running engine settles any as true and off as false whatever the other does; one stopped engine
// settles all as false. The running count is a total, so it needs every engine decided.
TEST(Engines, NormalisationAggregatesAreThreeValued) {
  struct Row {
    const char* name;
    Json packet;
    Flags running;
    std::optional<std::int64_t> running_count;
    std::optional<bool> any;
    std::optional<bool> all;
    std::optional<bool> off;
    bool complete;
    std::string coverage_status;
    std::vector<std::string> data_status;
    // Engine numbers counted from 1, not list positions: engine 2 of a twin is written as 2,
    // though its entry in the lists above is at position 1.
    std::vector<std::int64_t> missing;
  };
  // With engine 1 stopped and engine 2 undecided, any and off are both unknown because engine 2
  // might be running, yet all is already false. The undecided engine is also marked degraded and
  // listed as missing, which turns the coverage to partial. The row with all engines stopped mixes
  // sources, N1 for one and a flag for the other, and still counts as complete.
  const std::vector<Row> rows = {
      {.name = "one running, one stopped",
       .packet = {{"NUMBER OF ENGINES", 2}, {"TURB ENG N2:1", 60}, {"TURB ENG N2:2", 0}},
       .running = Flags{true, false},
       .running_count = 1,
       .any = true,
       .all = false,
       .off = false,
       .complete = true,
       .coverage_status = "complete",
       .data_status = {"supported", "supported"},
       .missing = {}},
      {.name = "running and undecided",
       .packet = {{"NUMBER OF ENGINES", 2}, {"TURB ENG N2:1", 60}},
       .running = Flags{true, std::nullopt},
       .running_count = std::nullopt,
       .any = true,
       .all = std::nullopt,
       .off = false,
       .complete = false,
       .coverage_status = "partial",
       .data_status = {"supported", "degraded"},
       .missing = {2}},
      {.name = "stopped and undecided",
       .packet = {{"NUMBER OF ENGINES", 2}, {"TURB ENG N2:1", 0}},
       .running = Flags{false, std::nullopt},
       .running_count = std::nullopt,
       .any = std::nullopt,
       .all = false,
       .off = std::nullopt,
       .complete = false,
       .coverage_status = "partial",
       .data_status = {"supported", "degraded"},
       .missing = {2}},
      {.name = "all stopped",
       .packet = {{"NUMBER OF ENGINES", 2}, {"TURB ENG N1:1", 0}, {"eng2_running", false}},
       .running = Flags{false, false},
       .running_count = 0,
       .any = false,
       .all = false,
       .off = true,
       .complete = true,
       .coverage_status = "complete",
       .data_status = {"supported", "supported"},
       .missing = {}},
      {.name = "all running",
       .packet = {{"NUMBER OF ENGINES", 1}, {"TURB ENG N2:1", 60}},
       .running = Flags{true},
       .running_count = 1,
       .any = true,
       .all = true,
       .off = false,
       .complete = true,
       .coverage_status = "complete",
       .data_status = {"supported"},
       .missing = {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FieldsPacket p(row.packet);
    const EngineNormalization n = resolve_engine_normalization(p.lookup());
    EXPECT_EQ(n.engine_running, row.running);
    EXPECT_EQ(n.engines_running_count, row.running_count);
    EXPECT_EQ(n.any_engine_running, row.any);
    EXPECT_EQ(n.all_engines_running, row.all);
    EXPECT_EQ(n.all_engines_off, row.off);
    EXPECT_EQ(n.engine_coverage_complete, row.complete);
    EXPECT_EQ(n.engine_data_status, row.data_status);
    EXPECT_EQ(n.engine_diagnostics.to_json()["coverage_status"], row.coverage_status);
    EXPECT_EQ(n.engine_diagnostics.to_json()["missing_channel_indices"], Json(row.missing));
    // Each engine is either observed or missing, so the two numbers have to add up to the engine
    // count. The difference is made from unsigned sizes, and no row lists more missing engines
    // than it has.
    EXPECT_EQ(n.engine_diagnostics.to_json()["observed_channel_count"], static_cast<std::int64_t>(row.running.size() - row.missing.size()));
  }
}

TEST(Engines, InvalidCountEvaluatesNoEngine) {
  // Engine 1 has clear signals here, but there is no engine count. Without one it is unknown which
  // channels apply, so none may be evaluated.
  const FieldsPacket p(Json{{"TURB ENG N2:1", 60}, {"TURB ENG N1:1", 30}, {"GENERAL ENG COMBUSTION:1", 1}});
  const EngineNormalization n = resolve_engine_normalization(p.lookup());
  // The two nested records are inserted from the result itself, so this line pins the outer
  // members and their order. The diagnostics get their own full comparison below, and the evidence
  // is checked member by member.
  EXPECT_EQ(n.to_dict().dump(),
            R"({"engine_count":null,"engine_running":null,"engine_data_status":null,"engines_running_count":null,)"
            R"("any_engine_running":null,"all_engines_running":null,"all_engines_off":null,)"
            R"("engine_coverage_complete":false,"engine_state_evidence":)" +
                n.engine_state_evidence.to_json().dump() + R"(,"engine_diagnostics":)" + n.engine_diagnostics.to_json().dump() + "}");
  EXPECT_EQ(n.engine_diagnostics.to_json().dump(),
            R"({"reported_engine_count":null,"applicable_engine_count":null,"engine_count_source":null,)"
            R"("transported_channel_capacity":4,"observed_channel_count":0,"missing_channel_indices":[],)"
            R"("ignored_extra_indices":[],"running_source_by_engine":null,"coverage_complete":false,)"
            R"("coverage_status":"unavailable","invalid_count_reason":"missing_engine_count",)"
            R"("engine_semantics":"generic","running_authority":"generic_turbine_spool_precedence",)"
            R"("turbine_n1_applicable":true,"turbine_n2_applicable":true})");
  EXPECT_EQ(n.engine_state_evidence.to_json()["engine_count"], nullptr);
  // Null, not false: with no valid count there is nothing to contradict, so reliability is
  // unknown. The reason repeats the one found while the count was checked.
  EXPECT_EQ(n.engine_state_evidence.to_json()["reliable"], nullptr);
  EXPECT_EQ(n.engine_state_evidence.to_json()["reliability_reason"], "missing_engine_count");
  // The evidence uses an empty list where the normalisation itself reports null for
  // engine_running, so readers of the two records meet different forms of absence.
  EXPECT_EQ(n.engine_state_evidence.to_json()["running_by_engine"], Json::array());
}

TEST(Engines, ExtraChannelsAndPistonDiagnostics) {
  // Channel 3 carries data although the aircraft reports two engines. It is listed as ignored and
  // leaves the running count at 2.
  const FieldsPacket spare(Json{{"NUMBER OF ENGINES", 2}, {"TURB ENG N2:1", 60}, {"TURB ENG N2:2", 60}, {"TURB ENG N2:3", 60}});
  const EngineNormalization twin = resolve_engine_normalization(spare.lookup());
  EXPECT_EQ(twin.engine_diagnostics.to_json()["ignored_extra_indices"], Json({3}));
  EXPECT_EQ(twin.engine_diagnostics.to_json()["engine_count_source"], "NUMBER OF ENGINES");
  EXPECT_EQ(twin.engine_diagnostics.to_json()["reported_engine_count"], 2.0);
  EXPECT_EQ(twin.engine_diagnostics.to_json()["running_source_by_engine"], Json({"n2", "n2"}));
  EXPECT_EQ(twin.engines_running_count, 2);

  // Channel 3 is within the reported count of four, so it is an ordinary engine even though its
  // neighbours send nothing. An extra index is one above the count, not one standing alone.
  const FieldsPacket quad(Json{{"NUMBER OF ENGINES", 4}, {"TURB ENG N2:3", 60}});
  EXPECT_EQ(resolve_engine_normalization(quad.lookup()).engine_diagnostics.to_json()["ignored_extra_indices"], Json::array());

  // The last argument makes combustion authoritative. The N2 reading of 90 is present in the
  // packet on purpose: the diagnostics must still call the turbine values not applicable and name
  // combustion as the authority.
  const FieldsPacket piston(Json{{"NUMBER OF ENGINES", 1}, {"TURB ENG N2:1", 90}, {"GENERAL ENG COMBUSTION:1", 1}});
  const EngineNormalization pa24 = resolve_engine_normalization(piston.lookup(), nullptr, true);
  EXPECT_EQ(pa24.engine_running, Flags{true});
  EXPECT_EQ(pa24.engine_diagnostics.to_json()["engine_semantics"], "piston");
  EXPECT_EQ(pa24.engine_diagnostics.to_json()["running_authority"], "combustion");
  EXPECT_EQ(pa24.engine_diagnostics.to_json()["turbine_n1_applicable"], false);
  EXPECT_EQ(pa24.engine_diagnostics.to_json()["turbine_n2_applicable"], false);
  EXPECT_EQ(pa24.engine_state_evidence.to_json()["engine_semantics"], "piston");
}

// Fuel flow is just a diagnostic value unless the capabilities grant it more weight. The same
// packet is resolved without and with them, so the change in authority and in the stated reason
// can come from nothing else.
TEST(Engines, CapabilityAuthorityReachesTheEvidence) {
  const FieldsPacket p(Json{{"NUMBER OF ENGINES", 1}, {"TURB ENG N2:1", 60}, {"ENG FUEL FLOW PPH:1", 900}});
  const EngineNormalization plain = resolve_engine_normalization(p.lookup());
  EXPECT_EQ(plain.engine_state_evidence.to_json()["fuel_flow_state_authority"], "diagnostic_only");
  MSFSCapabilities caps;
  caps.engine_fuel_flow_state_authority = "secondary_support";
  // Free text that has to arrive unchanged in the evidence, once per engine; with one engine that
  // is a list of one.
  caps.engine_fuel_flow_state_authority_reason = "flow proven on this type";
  const EngineNormalization secondary = resolve_engine_normalization(p.lookup(), &caps);
  EXPECT_EQ(secondary.engine_state_evidence.to_json()["fuel_flow_state_authority"], "secondary_support");
  EXPECT_EQ(secondary.engine_state_evidence.to_json()["fuel_flow_state_evidence_reason_by_engine"],
            Json({"flow proven on this type"}));
  EXPECT_EQ(secondary.engine_state_evidence.to_json()["fuel_flow_by_engine"], Json({900.0}));
}

TEST(Engines, ApplyWritesTheElevenFields) {
  const FieldsPacket p(Json{{"NUMBER OF ENGINES", 2}, {"TURB ENG N2:1", 60}, {"TURB ENG N2:2", 60}});
  const EngineNormalization n = resolve_engine_normalization(p.lookup());
  core::TelemetrySample sample("msfs", 1.0);
  apply_engine_normalization(sample, n);
  EXPECT_EQ(sample.engine_count, 2);
  EXPECT_EQ(sample.engine_running, (Flags{true, true}));
  EXPECT_EQ(sample.engines_running_count, 2);
  // The sample has two members for the number of running engines, and both have to carry the same
  // value.
  EXPECT_EQ(sample.engine_count_running, sample.engines_running_count);
  EXPECT_EQ(sample.all_engines_running, true);
  EXPECT_EQ(sample.engine_coverage_complete, true);
  // The records are compared in their JSON form, which covers their whole content without naming
  // the single members.
  EXPECT_EQ(sample.engine_state_evidence.to_json(), n.engine_state_evidence.to_json());
  EXPECT_EQ(sample.engine_diagnostics.to_json(), n.engine_diagnostics.to_json());
  EXPECT_EQ(n.to_dict()["engine_running"], Json({true, true}));
}

// ---------------------------------------------------------------- engine state evidence

TEST(EngineEvidence, AdapterEntriesFollowTheBuilderKeys) {
  // Both engines have a running flag and a matching N2, so the signals do not contradict each
  // other and the evidence can come out as reliable.
  const FieldsPacket p(Json{{"engine_1_running", 1}, {"TURB ENG N2:1", 60}, {"engine_2_running", 1}, {"TURB ENG N2:2", 60}});
  // Filled by hand instead of by resolve_engine_normalization, so the evidence is tested on its
  // own. Counts, states and sources have to describe the same two engines.
  EngineStateEvidenceArgs args;
  args.engine_count = 2;
  args.running = Flags{true, true};
  args.running_count = 2;
  args.coverage_complete = true;
  args.running_sources = std::vector<std::optional<std::string>>{"n2", "n2"};
  const Json evidence = engine_state_evidence(p.lookup(), args).to_json();
  std::vector<std::string> keys;
  // Collected in iteration order, because the position of the keys is what the next checks are
  // about.
  for (const auto& [key, value] : evidence.items()) keys.push_back(key);
  // Ends the test on a wrong size, since the fixed indices and the step back by seven from the end
  // need a list long enough. The adapter's own entries sit at two places: the engine count and
  // running entries follow the first key, and seven more close the record.
  ASSERT_EQ(keys.size(), 31u);
  EXPECT_EQ(keys[1], "engine_count");
  EXPECT_EQ(keys[2], "running_count");
  EXPECT_EQ(keys[3], "running_by_engine");
  EXPECT_EQ(std::vector<std::string>(keys.end() - 7, keys.end()),
            (std::vector<std::string>{"raw_limited", "coverage_complete", "invalid_count_reason",
                                      "selected_state_source_by_engine", "fuel_flow_source", "fuel_flow_source_kind",
                                      "fuel_flow_unit"}));
  EXPECT_EQ(evidence["source"], "msfs_generic");
  EXPECT_EQ(evidence["selected_state_source_by_engine"], Json({"n2", "n2"}));
  EXPECT_EQ(evidence["fuel_flow_source"], "ENG FUEL FLOW PPH:index");
  EXPECT_EQ(evidence["fuel_flow_source_kind"], "msfs_generic_simconnect_simvar");
  EXPECT_EQ(evidence["fuel_flow_unit"], "pounds_per_hour");
  EXPECT_EQ(evidence["reliable"], true);  // complete coverage: the builder's verdict stands
  EXPECT_EQ(evidence["engine_semantics"], "generic");
}

// A stream whose coverage, count reason and running sources change, go away and come back:
// every record reads, in both written forms, as the one a thread that built none before makes
// of the same packet, and a record kept from an earlier packet never changes.
TEST(EngineEvidence, AddedMembersReadAsAFreshBuildWhileTheStreamChanges) {
  using Sources = std::vector<std::optional<std::string>>;
  // Just the three inputs that vary along the stream; the count, the states and the packet stay
  // the same, so a difference between records stems from these.
  struct Step {
    const char* name;
    bool coverage_complete;
    std::optional<std::string> invalid_count_reason;
    std::optional<Sources> running_sources;
  };
  // The order of the steps is part of the test. It repeats a state, takes members away, and
  // finally returns to the first state, which would expose anything left over from a step before.
  // No source list and an empty source list are separate steps because they are different inputs.
  const std::vector<Step> stream = {
      {"complete", true, std::nullopt, Sources{"n2", "n2"}},
      {"the same again", true, std::nullopt, Sources{"n2", "n2"}},
      {"a source gone", false, std::nullopt, Sources{"n2", std::nullopt}},
      {"no sources", false, std::nullopt, std::nullopt},
      {"an empty list", false, std::nullopt, Sources{}},
      {"a count reason", false, "engine_count_out_of_range", std::nullopt},
      {"back again", true, std::nullopt, Sources{"n2", "n2"}},
  };
  const FieldsPacket p(Json{{"engine_1_running", 1}, {"TURB ENG N2:1", 60}, {"engine_2_running", 1}, {"TURB ENG N2:2", 60}});
  // Produces the text through write_json, the second way to write a record. The loop compares it
  // with the text made from to_json(), so the two paths have to agree character for character.
  const auto text = [](const core::Evidence& evidence) {
    pyjson::TextWriter writer;
    evidence.write_json(writer);
    return writer.take();
  };
  // Each record is stored beside the text it had when it was made, so a later change to it can be
  // noticed.
  std::vector<std::pair<core::Evidence, std::string>> kept;
  for (const Step& step : stream) {
    SCOPED_TRACE(step.name);
    EngineStateEvidenceArgs args;
    args.engine_count = 2;
    args.running = Flags{true, true};
    args.running_count = 2;
    args.coverage_complete = step.coverage_complete;
    args.invalid_count_reason = step.invalid_count_reason;
    args.running_sources = step.running_sources;
    const core::Evidence evidence = core::Evidence::of(engine_state_evidence(p.lookup(), args));
    std::string fresh;
    // A new thread starts without the thread-local state of this one, so its result cannot borrow
    // from earlier steps. It is joined at once: fresh is written there and read here, and joining
    // keeps the two from overlapping.
    std::thread([&] { fresh = pyjson::dumps(engine_state_evidence(p.lookup(), args).to_json()); }).join();
    EXPECT_EQ(pyjson::dumps(evidence.to_json()), fresh);
    EXPECT_EQ(text(evidence), fresh);
    EXPECT_EQ(*evidence.get<core::EngineStateEvidence>()->added_member("coverage_complete"), step.coverage_complete);
    kept.emplace_back(evidence, fresh);
    // Runs after every step over all records so far, the newest included. The first record is
    // therefore checked seven times, the last time after six more have been built.
    for (const auto& [earlier, written] : kept) EXPECT_EQ(text(earlier), written);
  }
}

// Coverage can weaken the builder's verdict but not improve it. Without a count the verdict is
// null; with partial coverage true becomes null while false stays false, because a contradiction
// already found is not undone by missing engines; with complete coverage the verdict and its
// reason stand.
TEST(EngineEvidence, ReliabilityVerdict) {
  struct Row {
    const char* name;
    Json packet;
    std::optional<std::int64_t> engine_count;
    bool coverage_complete;
    std::optional<std::string> invalid_reason;
    // A Json value so that it can hold true, false or null, where null means that reliability
    // could not be judged.
    Json reliable;
    std::string reason;
  };
  // An empty reason is treated like an absent one, and both become "invalid_engine_count". In the
  // contradictory row engine 1 claims to run with N2 at 0, so false survives although engine 2
  // sends nothing. The last two rows have the same empty packet and differ in coverage alone,
  // which changes the reason from partial to missing data.
  const std::vector<Row> rows = {
      {.name = "invalid count with reason",
       .packet = Json::object(),
       .engine_count = std::nullopt,
       .coverage_complete = false,
       .invalid_reason = "engine_count_exceeds_transported_capacity",
       .reliable = nullptr,
       .reason = "engine_count_exceeds_transported_capacity"},
      {.name = "invalid count without reason",
       .packet = Json::object(),
       .engine_count = std::nullopt,
       .coverage_complete = false,
       .invalid_reason = std::nullopt,
       .reliable = nullptr,
       .reason = "invalid_engine_count"},
      {.name = "invalid count with empty reason",
       .packet = Json::object(),
       .engine_count = std::nullopt,
       .coverage_complete = false,
       .invalid_reason = "",
       .reliable = nullptr,
       .reason = "invalid_engine_count"},
      {.name = "partial coverage keeps a builder false",
       .packet = {{"engine_1_running", 1}, {"TURB ENG N2:1", 0}},
       .engine_count = 2,
       .coverage_complete = false,
       .invalid_reason = std::nullopt,
       .reliable = false,
       .reason = "contradictory_generic_engine_signals"},
      {.name = "partial coverage turns a builder true into unknown",
       .packet = {{"engine_1_running", 1}, {"TURB ENG N2:1", 60}, {"engine_2_running", 1}, {"TURB ENG N2:2", 60}},
       .engine_count = 2,
       .coverage_complete = false,
       .invalid_reason = std::nullopt,
       .reliable = nullptr,
       .reason = "partial_per_engine_data"},
      {.name = "partial coverage turns missing data into partial",
       .packet = Json::object(),
       .engine_count = 2,
       .coverage_complete = false,
       .invalid_reason = std::nullopt,
       .reliable = nullptr,
       .reason = "partial_per_engine_data"},
      {.name = "complete coverage keeps missing data",
       .packet = Json::object(),
       .engine_count = 2,
       .coverage_complete = true,
       .invalid_reason = std::nullopt,
       .reliable = nullptr,
       .reason = "missing_per_engine_data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FieldsPacket p(row.packet);
    // Running states and sources are left at their defaults, so the checks below expect empty
    // lists even in rows with two engines. The lists follow what is passed in and are not filled
    // up to the engine count.
    EngineStateEvidenceArgs args;
    args.engine_count = row.engine_count;
    args.coverage_complete = row.coverage_complete;
    args.invalid_count_reason = row.invalid_reason;
    const Json evidence = engine_state_evidence(p.lookup(), args).to_json();
    EXPECT_EQ(evidence["reliable"], row.reliable);
    EXPECT_EQ(evidence["reliability_reason"], row.reason);
    EXPECT_EQ(evidence["running_by_engine"], Json::array());
    EXPECT_EQ(evidence["selected_state_source_by_engine"], Json::array());
  }
}

// ---------------------------------------------------------------- oil temperature

TEST(OilTemperature, SourcesWindowAndRounding) {
  // celsius holds accepted temperatures and raw the readings as received, in whichever unit they
  // came. An entry filled in raw but empty in celsius is a reading that was rejected.
  struct Row {
    const char* name;
    Json packet;
    Reals celsius;
    Reals raw;
    std::optional<bool> reliable;
  };
  // Short names for the two kinds of absence, so that the four-engine lists below stay readable.
  const std::optional<double> n = std::nullopt;
  const std::optional<bool> unknown = std::nullopt;
  // Rankine is converted as (value - 491.67) * 5 / 9: 600 gives 60.18, stored as 60.2. The window
  // is -50 to 250 degrees Celsius and is applied before rounding, so 401.66, which is about
  // -50.006, is rejected although it would round to -50.0. One rejected reading makes reliable
  // false; otherwise it stays unknown, even with four good engines. Text in the direct key falls
  // back to the Rankine key, and raw values are rounded to three decimals.
  const std::vector<Row> rows = {
      {"Rankine on engine 3", {{"GENERAL ENG OIL TEMPERATURE:3", 600.0}}, {n, n, 60.2, n}, {n, n, 600.0, n}, unknown},
      {"direct Celsius wins and is the raw value",
       {{"oil_temp_c_engine_1", 85.0}, {"GENERAL ENG OIL TEMPERATURE:1", 700.0}}, {85.0, n, n, n}, {85.0, n, n, n}, unknown},
      {"implausible direct reading", {{"engine_1_oil_temp_c", 251.0}, {"ENG OIL TEMPERATURE:2", 671.67}},
       {n, 100.0, n, n}, {251.0, 671.67, n, n}, false},
      {"just below the window before rounding", {{"GENERAL ENG OIL TEMPERATURE:1", 401.66}}, {n, n, n, n},
       {401.66, n, n, n}, false},
      {"lower edge", {{"eng_oil_temperature_1", 401.67}}, {-50.0, n, n, n}, {401.67, n, n, n}, unknown},
      {"upper edge by a hair", {{"general_eng_oil_temperature_4", 941.67}}, {n, n, n, 250.0}, {n, n, n, 941.67}, unknown},
      {"junk direct falls back to Rankine", {{"oil_temp_c_engine_2", "hot"}, {"GENERAL ENG OIL TEMPERATURE:2", 671.67}},
       {n, 100.0, n, n}, {n, 671.67, n, n}, unknown},
      {"raw rounded to 0.001", {{"oil_temp_c_engine_1", 90.12345}}, {90.1, n, n, n}, {90.123, n, n, n}, unknown},
      {"all four plausible: never reliable",
       {{"oil_temp_c_engine_1", 80}, {"oil_temp_c_engine_2", 80}, {"oil_temp_c_engine_3", 80}, {"oil_temp_c_engine_4", 80}},
       {80.0, 80.0, 80.0, 80.0}, {80.0, 80.0, 80.0, 80.0}, unknown},
      {"NaN text plus a plausible engine", {{"GENERAL ENG OIL TEMPERATURE:1", "nan"}, {"oil_temp_c_engine_2", 70}},
       {n, 70.0, n, n}, {n, 70.0, n, n}, unknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const FieldsPacket p(row.packet);
    const OilTemperature oil = resolve_oil_temperature(p.lookup());
    EXPECT_EQ(oil.oil_temp_c_by_engine, row.celsius);
    EXPECT_EQ(oil.oil_temp_raw_by_engine, row.raw);
    EXPECT_EQ(oil.oil_temp_reliable, row.reliable);
    // The source label is the same in each row, including those whose value came from a direct
    // Celsius key.
    EXPECT_EQ(oil.oil_temp_source, "msfs_general_eng_oil_temperature_rankine");
  }
}

TEST(OilTemperature, NoReadingLeavesEveryEntryAbsent) {
  // Neither key counts as a reading: NaN is no number to convert, and engine 5 is beyond the four
  // channels. With nothing read, the source label is null as well, unlike in the rows above.
  const FieldsPacket p(Json{{"GENERAL ENG OIL TEMPERATURE:1", kNaN}, {"oil_temp_c_engine_5", 80}});
  const OilTemperature oil = resolve_oil_temperature(p.lookup());
  EXPECT_EQ(oil.to_dict().dump(),
            R"({"oil_temp_c_by_engine":null,"oil_temp_source":null,"oil_temp_reliable":null,"oil_temp_raw_by_engine":null})");
  EXPECT_DOUBLE_EQ(rankine_to_celsius(491.67), 0.0);
  // Exact comparison of a result that falls just short of 250. This is why the upper edge row
  // passes the window without a tolerance, and rounding to one decimal then gives 250.0.
  // Reordering the arithmetic could yield a neighbouring double and fail here.
  EXPECT_EQ(rankine_to_celsius(941.67), 249.99999999999997);
}

}  // namespace
}  // namespace flyvane_v2::adapters
