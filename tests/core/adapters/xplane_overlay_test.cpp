/*
 * Checks how an X-Plane packet and an aircraft profile become switch states and numbers. The path
 * under test runs from a JSON payload through packet_index to the alias lookups, on to coercion
 * and the named decoders, and ends in a resolution record with state or value, source, confidence
 * and reason. The first tests call the static helpers directly, mostly with tables of rows; the
 * later ones go through resolve_switch and resolve_numeric. Switch tests share a
 * SwitchHealthTracker whose history changes later answers, so the order of calls inside them
 * matters. The Zibo selector tests also need payloads that carry identity and freshness records.
 */
#include "flyvane_v2/core/adapters/xplane_overlay.hpp"

#include "flyvane_v2/core/profiles/profile_loader.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/packet_index.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

#include "support/numbers.hpp"

namespace flyvane_v2::adapters {
namespace {

using XPlaneR = XPlaneOverlayResolver;
using S = SwitchState;
using C = SwitchConfidence;
using D = XPlaneDecoder;

using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;
// A typed empty optional, so that absent values can stand beside plain doubles in the row tables
// and be compared with optional results.
const std::optional<double> kNone = std::nullopt;

// Builds the nesting the resolver reads: metadata, then xplane_overlay, then signals. The block is
// ignored when it sits elsewhere, as ProfileKindsAndKeys shows. The name also matters, because the
// profile key is derived from it and "zibo" switches on the selector path.
Json xplane_profile(const Json& signals, const char* name = "laminar_737") {
  return {{"name", name}, {"metadata", {{"xplane_overlay", {{"signals", signals}}}}}};
}

// Pointers to the elements of a JSON list, as the lookups hand values to the decoders.
XPlaneValueList ptrs(const Json& list) {
  // The pointers borrow from the list, so it must outlive the result. A temporary passed inside a
  // single call expression is fine, since it lives until that expression ends. A JSON null in the
  // list gives a pointer to a null value, not a null pointer.
  XPlaneValueList out;
  for (const Json& value : list) out.push_back(&value);
  return out;
}

// The views do not own their text: string literals are fine, but a std::string passed here has to
// be a variable that outlives the returned vector.
std::vector<std::string_view> views(std::initializer_list<std::string_view> items) { return {items}; }

// ---- value lookup ----

TEST(XPlaneValueLookup, ExactKeyThenCaselessKeyPerAliasInOrder) {
  // An entry holding null under the exact key falls through to the caseless key of the
  // same alias.
  const Json raw1 = {{"sim/Foo", nullptr}, {"sim/foo", 3}};
  const CaselessIndex index1 = packet_index(raw1);
  const auto foo = views({"sim/Foo"});
  // ASSERT rather than EXPECT, because the next check dereferences the pointer and must not run on
  // null.
  ASSERT_NE(XPlaneR::get_value_(index1, foo), nullptr);
  EXPECT_EQ(*XPlaneR::get_value_(index1, foo), 3);

  // The first alias wins caselessly although the second has an exact key.
  const Json raw2 = {{"b", 1}, {"a", 2}};
  const CaselessIndex index2 = packet_index(raw2);
  const auto ab = views({"A", "b"});
  EXPECT_EQ(*XPlaneR::get_value_(index2, ab), 2);

  // Zero, false and the empty text are present values.
  for (const Json& v : {Json(0), Json(false), Json("")}) {
    // The second key is a decoy. A lookup that tested truth instead of presence would skip the 0,
    // false or empty text under x and return the 1 under y.
    const Json raw = {{"x", v}, {"y", 1}};
    const auto xy = views({"x", "y"});
    EXPECT_EQ(*XPlaneR::get_value_(packet_index(raw), xy), v);
  }

  // With no aliases there is nothing to search for: the single lookup answers null and the
  // collecting one an empty list, although the index holds entries.
  const std::vector<std::string_view> none;
  EXPECT_EQ(XPlaneR::get_value_(index2, none), nullptr);
  EXPECT_TRUE(XPlaneR::collect_values_(index2, none).empty());
  // A payload that is not a mapping holds nothing.
  const auto b = views({"b"});
  const Json not_a_payload = Json::array({1});
  EXPECT_EQ(XPlaneR::get_value_(packet_index(not_a_payload), b), nullptr);
}

TEST(XPlaneValueLookup, CollectKeepsAliasOrderAndRepeats) {
  const Json raw = {{"x", 1}, {"z", "on"}, {"sim/a", 0.5}};
  const CaselessIndex index = packet_index(raw);
  const auto xyz = views({"x", "y", "z"});
  // The absent y leaves no gap. The result has two entries and found[1] belongs to z, the third
  // alias, so a position in the result is not a position in the alias list.
  const XPlaneValueList found = XPlaneR::collect_values_(index, xyz);
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(*found[0], 1);
  EXPECT_EQ(*found[1], "on");

  // One spelling matches exactly and the other caselessly, and both lead to the same entry. The
  // value is returned once per alias; the lookup does not remove duplicates.
  const auto twice = views({"sim/a", "SIM/A"});
  const XPlaneValueList same = XPlaneR::collect_values_(index, twice);
  ASSERT_EQ(same.size(), 2U);
  EXPECT_EQ(*same[0], 0.5);
  EXPECT_EQ(*same[1], 0.5);
}

TEST(XPlaneValueLookup, LongAndNonAsciiAliasesFindTheirLowerCaseKeys) {
  // Four characters plus 300 make a 304-character alias, far longer than an ordinary dataref name,
  // so lowering must not depend on a short name.
  const std::string long_alias = "SIM/" + std::string(300, 'X');
  std::string long_lowered = long_alias;
  // The cast to unsigned char is required: std::tolower has undefined behaviour for negative
  // values other than EOF, and plain char may be signed.
  for (char& c : long_lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const Json payload = {{long_lowered, 1}, {"sim/ärger", 2}};
  const auto aliases = views({long_alias, "SIM/ÄRGER"});
  // The index is a temporary that is gone before the values are read below, so the returned
  // pointers must lead into the payload and not into the index. The second alias also needs more
  // than ASCII lowering, because Ä has to match ä in the key.
  const XPlaneValueList found = XPlaneR::collect_values_(packet_index(payload), aliases);
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(*found[0], 1);
  EXPECT_EQ(*found[1], 2);
}

// ---- coercion ----

TEST(XPlaneCoercion, ToSwitchState) {
  struct Row {
    const char* name;
    Json value;
    S expected;
  };
  // Numbers and text follow different rules. A finite number is ON unless it equals zero, so 0.001
  // and -1 are ON and -0.0 is OFF. Text is trimmed, compared without case and matched against a
  // few words, not parsed: the number 2 is ON while the text "2" is UNKNOWN. NaN and infinity are
  // UNKNOWN, not ON, although they differ from zero.
  const std::vector<Row> rows = {
      {"true", true, S::ON},
      {"false", false, S::OFF},
      {"two", 2, S::ON},
      {"negative reads on", -1, S::ON},
      {"small fraction", 0.001, S::ON},
      {"zero", 0, S::OFF},
      {"float zero", 0.0, S::OFF},
      {"negative zero", -0.0, S::OFF},
      {"huge", 1e308, S::ON},
      {"uint64 max", std::uint64_t{18446744073709551615ULL}, S::ON},
      {"NaN is unreadable", kNaN, S::UNKNOWN},
      {"infinity is unreadable", kInf, S::UNKNOWN},
      {"negative infinity is unreadable", -kInf, S::UNKNOWN},
      {"padded ON", " ON ", S::ON},
      {"yes", "Yes", S::ON},
      {"text 1", "1", S::ON},
      {"No", "No", S::OFF},
      {"text 0", "0", S::OFF},
      {"text 2", "2", S::UNKNOWN},
      {"text 1.0", "1.0", S::UNKNOWN},
      {"text nan", "nan", S::UNKNOWN},
      {"enabled", "enabled", S::UNKNOWN},
      {"empty text", "", S::UNKNOWN},
      {"null", nullptr, S::UNKNOWN},
      {"empty list", Json::array(), S::UNKNOWN},
      {"mapping", {{"on", true}}, S::UNKNOWN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(XPlaneR::to_switch_state_(&row.value), row.expected);
  }
  // A null pointer means no value was found, while the "null" row above points at a JSON null.
  // Both must give UNKNOWN without a dereference of the former.
  EXPECT_EQ(XPlaneR::to_switch_state_(nullptr), S::UNKNOWN);
}

TEST(XPlaneCoercion, ToFloat) {
  struct Row {
    const char* name;
    Json value;
    std::optional<double> expected;  // with default 1.5
  };
  // Text is parsed here after trimming, with single underscores allowed between digits: "1_000" is
  // 1000, but "1__000", "_1" and "1_" are refused. Text that spells NaN or infinity, or overflows
  // a double such as "1e400", counts as unreadable. Booleans read as 0 and 1.
  const std::vector<Row> rows = {
      {"null gives the default", nullptr, 1.5},
      {"padded integer text", " 3 ", 3.0},
      {"signed exponent", "+2E-2", 0.02},
      {"leading dot", ".5", 0.5},
      {"trailing dot", "5.", 5.0},
      {"underscore between digits", "1_000", 1000.0},
      {"double underscore", "1__000", 1.5},
      {"leading underscore", "_1", 1.5},
      {"trailing underscore", "1_", 1.5},
      {"decimal comma", "0,5", 1.5},
      {"hex", "0x10", 1.5},
      {"word", "on", 1.5},
      {"empty text", "", 1.5},
      {"text nan is unreadable", "NaN", 1.5},
      {"text -Infinity is unreadable", "-Infinity", 1.5},
      {"beyond the double range is unreadable", "1e400", 1.5},
      {"number NaN is unreadable", kNaN, 1.5},
      {"number infinity is unreadable", kInf, 1.5},
      {"false", false, 0.0},
      {"true", true, 1.0},
      {"integer", -7, -7.0},
      {"huge finite", 1e308, 1e308},
      {"list", Json::array({1}), 1.5},
      {"mapping", Json::object(), 1.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The default of 1.5 is not the true reading of any row, so a result of 1.5 can only mean that
    // the value was refused.
    EXPECT_EQ(XPlaneR::to_float_(&row.value, 1.5), row.expected);
  }
  const Json word = "abc";
  // With no default given, unreadable text yields an empty optional. Callers can then tell it from
  // a real zero.
  EXPECT_EQ(XPlaneR::to_float_(&word), kNone);
  EXPECT_EQ(XPlaneR::to_float_(nullptr, 1.0), 1.0);
}

TEST(XPlaneCoercion, FirstNumericSkipsUnreadableValues) {
  // "on" would be a valid switch word but is no number, so the search passes over it and the JSON
  // null and stops at the padded text, giving 2.5.
  EXPECT_EQ(XPlaneR::first_numeric_(ptrs(Json::array({nullptr, "on", " 2.5 "}))), 2.5);
  // NaN is skipped both as text and as a number. Were it accepted, the search would end there and
  // the usable 1 behind it would be lost.
  EXPECT_EQ(XPlaneR::first_numeric_(ptrs(Json::array({"n/a", "nan", kNaN, 1}))), 1.0);
  // A boolean counts as a number in this search, so true ends it with 1.0.
  EXPECT_EQ(XPlaneR::first_numeric_(ptrs(Json::array({true}))), 1.0);
  EXPECT_EQ(XPlaneR::first_numeric_(ptrs(Json::array({"x", nullptr}))), kNone);
  EXPECT_EQ(XPlaneR::first_numeric_({}), kNone);
}

// ---- the X-Plane block ----

TEST(XPlaneOverlayBlock, ToInt) {
  struct Row {
    const char* name;
    Json value;
    std::int64_t expected;  // with default 7
  };
  // Values go through a floating-point reading and are then cut toward zero: " 2.9 " gives 2, -1.5
  // gives -1 and "1e2" gives 100. Unreadable and non-finite values take the default, while finite
  // ones outside int64 are held at the nearer end; a plain cast of 1e300 to int64 would be
  // undefined behaviour. Unlike to_float_, this reader refuses underscores, so "1_0" falls back to
  // 7.
  const std::vector<Row> rows = {
      {"integer text", "3", 3},
      {"padded float text truncates", " 2.9 ", 2},
      {"float truncates", 2.9, 2},
      {"negative truncates toward zero", -1.5, -1},
      {"true", true, 1},
      {"exponent text", "1e2", 100},
      {"underscore text is not a number here", "1_0", 7},
      {"junk", "three", 7},
      {"text inf", "inf", 7},
      {"text nan", "nan", 7},
      {"number NaN", kNaN, 7},
      // A finite number beyond int64 is still a number: it stands at the range's end.
      {"beyond int64 held at the top", 1e300, std::numeric_limits<std::int64_t>::max()},
      {"text beyond int64 held at the bottom", "-1e30", std::numeric_limits<std::int64_t>::min()},
      {"largest unsigned held at the top", std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::int64_t>::max()},
      {"null", nullptr, 7},
      {"list", Json::array({3}), 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No readable row comes to 7, so a 7 always shows that the default was taken.
    EXPECT_EQ(XPlaneR::to_int_(&row.value, 7), row.expected);
  }
  EXPECT_EQ(XPlaneR::to_int_(nullptr, 7), 7);
}

TEST(XPlaneOverlayBlock, DecoderNameAndSourceMode) {
  const Json mixed = "  Zibo_Seatbelt ";
  // Normalising trims and lowers the name. decoder_kind_ below does neither, so a configured name
  // has to pass through here first or a spelling such as "Zibo_Seatbelt" finds no rule.
  EXPECT_EQ(XPlaneR::normalize_decoder_(&mixed), "zibo_seatbelt");
  const Json null;
  const Json number = 5;
  EXPECT_EQ(XPlaneR::normalize_decoder_(&null), "");
  EXPECT_EQ(XPlaneR::normalize_decoder_(&number), "");
  EXPECT_EQ(XPlaneR::normalize_decoder_(nullptr), "");
  // The empty name and an unknown name are different kinds. An empty name means no decoder is
  // configured; an unknown one is still a decoder, which in switch resolution keeps overlay values
  // from being read as plain switches.
  EXPECT_EQ(XPlaneR::decoder_kind_(""), D::none);
  EXPECT_EQ(XPlaneR::decoder_kind_("zibo_seatbelt"), D::zibo_seatbelt);
  EXPECT_EQ(XPlaneR::decoder_kind_("Zibo_Seatbelt"), D::unlisted);

  const Json anim = " ANIM ";
  const Json other = "animation";
  EXPECT_EQ(XPlaneR::normalize_source_mode_(&anim), "anim");
  // A mode that is not recognised falls back to "auto", as does a value that is not text.
  // "animation" is not accepted as a longer form of "anim".
  EXPECT_EQ(XPlaneR::normalize_source_mode_(&other), "auto");
  EXPECT_EQ(XPlaneR::normalize_source_mode_(&number), "auto");
}

TEST(XPlaneOverlayBlock, DecoderOptionsTakeDefaultsForUnreadableValues) {
  // An empty configuration shows the defaults. They depend on the decoder kind in one place:
  // bool_count is 2 for landing lights and 1 for taxi lights.
  const XPlaneDecoderOptions landing = XPlaneDecoderOptions::from_config(Json::object(), D::ff777_landing_lights);
  EXPECT_EQ(landing.bool_count, 2);
  EXPECT_EQ(landing.source_mode, "auto");
  EXPECT_EQ(landing.anim_threshold, 1.0);
  EXPECT_TRUE(landing.anim_invert);
  EXPECT_EQ(landing.epsilon, 0.01);
  EXPECT_EQ(XPlaneDecoderOptions::from_config(Json::object(), D::ff777_taxi_lights).bool_count, 1);

  // For the threshold and epsilon a zero, as number or as text, is treated like a missing entry:
  // threshold 0 becomes 1.0 and epsilon "0" becomes 0.01. A profile therefore cannot set either of
  // them to exactly zero.
  const Json zeros = {{"anim_on_threshold", 0}, {"epsilon", "0"}, {"anim_invert", "off"}, {"source_mode", "Bool"}};
  const XPlaneDecoderOptions zero = XPlaneDecoderOptions::from_config(zeros, D::ff777_landing_lights);
  EXPECT_EQ(zero.anim_threshold, 1.0);
  EXPECT_EQ(zero.epsilon, 0.01);
  EXPECT_FALSE(zero.anim_invert);
  EXPECT_EQ(zero.source_mode, "bool");

  // Negative values are kept as given, so zero is replaced but -0.5 and -2 are not. The text "3"
  // is accepted as a count.
  const Json negative = {{"epsilon", -0.5}, {"anim_on_threshold", -2}, {"bool_count", "3"}, {"anim_invert", 0}};
  const XPlaneDecoderOptions neg = XPlaneDecoderOptions::from_config(negative, D::ff777_taxi_lights);
  EXPECT_EQ(neg.epsilon, -0.5);
  EXPECT_EQ(neg.anim_threshold, -2.0);
  EXPECT_EQ(neg.bool_count, 3);
  EXPECT_TRUE(neg.anim_invert);  // the number 0 is not a boolean here

  // Non-finite values, whether text or number, must not reach the comparisons in the decoders; the
  // three options fall back to 0.01, 1.0 and the landing-light count of 2.
  const Json unreadable = {{"epsilon", "nan"}, {"anim_on_threshold", kInf}, {"bool_count", "inf"}};
  const XPlaneDecoderOptions bad = XPlaneDecoderOptions::from_config(unreadable, D::ff777_landing_lights);
  EXPECT_EQ(bad.epsilon, 0.01);
  EXPECT_EQ(bad.anim_threshold, 1.0);
  EXPECT_EQ(bad.bool_count, 2);
}

TEST(XPlaneOverlayBlock, SignalConfigurationIsReadLeniently) {
  // Deliberately irregular configuration. Overlay aliases keep duplicates and the empty text, and
  // the number 5 becomes the text "5". The generic aliases are a bare string instead of a list and
  // give no aliases, rather than one alias or one per character.
  const Json signals = {
      {"beacon_on",
       {{"aliases", {{"overlay", Json::array({"a", "a", "", 5})}, {"generic", "sim/single"}}},
        {"decoder", " ANY_ON_0_5 "},
        {"decoder_include_generic", "YES"}}},
      {"strobe_on", "not a mapping"},
      {"taxi_lights_on", {{"aliases", Json::array({"x"})}, {"decoder", nullptr}, {"decoder_include_generic", 1}}},
  };
  const XPlaneR resolver(xplane_profile(signals));
  // The reference points at configuration reached through the resolver, so the resolver has to
  // stay alive while it is used.
  const XPlaneSignalConfig& beacon = resolver.signal_config_("beacon_on");
  ASSERT_EQ(beacon.overlay_aliases.size(), 4U);
  EXPECT_EQ(beacon.overlay_aliases[0], "a");
  EXPECT_EQ(beacon.overlay_aliases[1], "a");
  EXPECT_EQ(beacon.overlay_aliases[2], "");
  EXPECT_EQ(beacon.overlay_aliases[3], "5");
  EXPECT_TRUE(beacon.generic_extra_aliases.empty());
  EXPECT_EQ(beacon.decoder, "any_on_0_5");
  EXPECT_EQ(beacon.decoder_kind, D::any_on_0_5);
  // The text "YES" switches the option on, while the number 1 in the taxi entry leaves it off. The
  // flag accepts booleans and switch words, not numbers.
  EXPECT_TRUE(beacon.decoder_include_generic);

  // A configuration that is not a mapping behaves like a signal with no configuration: the call
  // returns an entry with empty lists instead of failing. Unknown names further down get the same
  // kind of answer.
  EXPECT_TRUE(resolver.signal_config_("strobe_on").overlay_aliases.empty());
  const XPlaneSignalConfig& taxi = resolver.signal_config_("taxi_lights_on");
  // Aliases given as a bare list, without the overlay and generic keys, are ignored, and a null
  // decoder counts as no decoder.
  EXPECT_TRUE(taxi.overlay_aliases.empty());
  EXPECT_EQ(taxi.decoder_kind, D::none);
  EXPECT_FALSE(taxi.decoder_include_generic);
  // Lookup is by exact name.
  EXPECT_TRUE(resolver.signal_config_("Beacon_on").overlay_aliases.empty());
  EXPECT_TRUE(resolver.signal_config_("beacon_on ").overlay_aliases.empty());
  // A name of a configured one's size, or its start, is another name.
  EXPECT_TRUE(resolver.signal_config_("beacon_of").overlay_aliases.empty());
  EXPECT_TRUE(resolver.signal_config_("beacon").overlay_aliases.empty());
  EXPECT_TRUE(resolver.signal_config_("").overlay_aliases.empty());
}

TEST(XPlaneOverlayBlock, ProfileKindsAndKeys) {
  const Json signals = {{"beacon_on", {{"aliases", {{"overlay", Json::array({"zibo/beacon"})}}}}}};
  EXPECT_EQ(XPlaneR().profile_key(), "default");
  // The key is the trimmed, lower-cased name. It labels the tracker history and selects
  // profile-specific behaviour, so two spellings of one name must give one key.
  EXPECT_EQ(XPlaneR(xplane_profile(signals, "  Zibo ")).profile_key(), "zibo");

  // A typed profile record takes the same route as a JSON profile: its name gives the key and its
  // metadata the X-Plane block.
  core::AircraftProfile record;
  record.name = "FF777";
  record.metadata = {{"xplane_overlay", {{"signals", signals}}}};
  const XPlaneR from_record(record);
  EXPECT_EQ(from_record.profile_key(), "ff777");
  EXPECT_EQ(from_record.signal_config_("beacon_on").overlay_aliases.size(), 1U);

  // Some other profile-like object has no X-Plane block and the default key.
  const Json name = "Zibo";
  const Json metadata = {{"xplane_overlay", {{"signals", signals}}}};
  // The reference is built from addresses, so the name and metadata are named variables that
  // outlive it rather than temporaries.
  const XPlaneR from_object(OverlayProfileRef::object(&name, &metadata));
  EXPECT_EQ(from_object.profile_key(), "default");
  EXPECT_TRUE(from_object.signal_config_("beacon_on").overlay_aliases.empty());

  // A block outside "metadata", a block that is a list, and "signals" that is a list.
  const Json top_level = {{"name", "x"}, {"xplane_overlay", {{"signals", signals}}}};
  EXPECT_TRUE(XPlaneR(top_level).signal_config_("beacon_on").overlay_aliases.empty());
  // A wrongly shaped block is dropped without an error, so a resolver can still be built and
  // simply has no overlay aliases.
  const Json list_block = {{"metadata", {{"xplane_overlay", Json::array({signals})}}}};
  EXPECT_TRUE(XPlaneR(list_block).signal_config_("beacon_on").overlay_aliases.empty());
  EXPECT_TRUE(XPlaneR(xplane_profile(Json::array({"beacon_on"}))).signal_config_("beacon_on").overlay_aliases.empty());
}

// ---- decoder table ----

struct DecodeRow {
  const char* name;
  const char* decoder;
  Json overlay;
  // The rows write {} for unused members. That replaces these defaults with a JSON null, which
  // ptrs walks as an empty list, so an unused generic list is empty either way.
  Json generic = Json::array();
  // Null stands for no context at all. It differs from a context of the wrong type, which
  // check_decode_rows does pass on.
  Json context = nullptr;
  // A row with {} hands the decoder a null configuration rather than an empty mapping, so decoders
  // must apply their defaults to both.
  Json config = Json::object();
  S expected = S::UNKNOWN;
};

// Runs rows straight through decode_switch_, without a resolver, a tracker or name normalising.
// The decoder name reaches the table exactly as the row spells it.
void check_decode_rows(const std::vector<DecodeRow>& rows) {
  for (const DecodeRow& row : rows) {
    SCOPED_TRACE(std::string(row.decoder) + ": " + row.name);
    // Both lists borrow from the row, which stays in place for the whole iteration.
    const XPlaneValueList overlay = ptrs(row.overlay);
    const XPlaneValueList generic = ptrs(row.generic);
    // Only a JSON null turns into a null pointer. The row with the context [true] therefore tests
    // a context that exists but is not a mapping, apart from the case without one.
    const Json* context = row.context.is_null() ? nullptr : &row.context;
    EXPECT_EQ(XPlaneR::decode_switch_(row.decoder, overlay, generic, context, row.config), row.expected);
  }
}

TEST(XPlaneDecoderTable, NamesAreComparedExactly) {
  // The last row is the control. The value 2 gives ON under the exact name, so the UNKNOWN for the
  // same value in the first two rows comes from the spelling alone. The numeric-only decoders have
  // no switch rule and must answer UNKNOWN too, even where the value 1 would look like ON.
  check_decode_rows({
      {.name = "mixed case",
       .decoder = "Zibo_Taxi_Light",
       .overlay = Json::array({2}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "padded",
       .decoder = " zibo_taxi_light",
       .overlay = Json::array({2}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "numeric-only decoder",
       .decoder = "ff777_prefer_base_flap_if_stuck",
       .overlay = Json::array({1}),
       .generic = Json::array({1}),
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "numeric-only decoder",
       .decoder = "first_numeric",
       .overlay = Json::array({1}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "empty name",
       .decoder = "",
       .overlay = Json::array({1}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "unlisted",
       .decoder = "fenix_binary_light",
       .overlay = Json::array({1}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "exact",
       .decoder = "zibo_taxi_light",
       .overlay = Json::array({2}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
  });
}

// The taxi light takes the first readable number and judges that one alone: 0 is OFF, 1 and 2 are
// ON, and the rest of the tested numbers are UNKNOWN. In {0.5, 1} the search stops at 0.5, which
// is no valid position, so the 1 behind it does not rescue the result. The position strobe is less
// strict: 0.5, 0 and -1 all read OFF.
TEST(XPlaneDecoderTable, ZiboRules) {
  // Used by the seat-belt rows. Position 0 is OFF and 2 is ON whatever the context, so 2 stays ON
  // at 30000 ft. Position 1 is AUTO and follows the context, while 3 is UNKNOWN even on the
  // ground.
  const Json on_ground = {{"on_ground", true}};
  // AUTO is ON when on_ground is the boolean true or the altitude is below 10000 ft: "9999.5"
  // gives ON and exactly 10000 gives OFF. The number 1 does not count as on ground, so with 15000
  // ft the answer is OFF. If neither fact can be read the state is UNKNOWN, since guessing OFF
  // would report a sign as dark without evidence.
  check_decode_rows({
      {.name = "first number decides",
       .decoder = "zibo_taxi_light",
       .overlay = Json::array({"x", nullptr, 2}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "first number out of range",
       .decoder = "zibo_taxi_light",
       .overlay = Json::array({0.5, 1}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "boolean",
       .decoder = "zibo_taxi_light",
       .overlay = Json::array({true}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "text zero",
       .decoder = "zibo_taxi_light",
       .overlay = Json::array({"0"}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "three",
       .decoder = "zibo_taxi_light",
       .overlay = Json::array({3.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "empty",
       .decoder = "zibo_taxi_light",
       .overlay = Json::array(),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "NaN skipped like junk",
       .decoder = "zibo_taxi_light",
       .overlay = Json::array({kNaN, 1}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "generic values are not read",
       .decoder = "zibo_taxi_light",
       .overlay = Json::array(),
       .generic = Json::array({2}),
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},

      {.name = "on",
       .decoder = "zibo_position_strobe",
       .overlay = Json::array({1.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "half",
       .decoder = "zibo_position_strobe",
       .overlay = Json::array({0.5}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "zero",
       .decoder = "zibo_position_strobe",
       .overlay = Json::array({0.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "negative",
       .decoder = "zibo_position_strobe",
       .overlay = Json::array({-1.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "junk",
       .decoder = "zibo_position_strobe",
       .overlay = Json::array({"steady"}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "infinity unreadable",
       .decoder = "zibo_position_strobe",
       .overlay = Json::array({kInf}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},

      {.name = "off",
       .decoder = "zibo_seatbelt",
       .overlay = Json::array({0.0}),
       .generic = {},
       .context = on_ground,
       .config = {},
       .expected = S::OFF},
      {.name = "on",
       .decoder = "zibo_seatbelt",
       .overlay = Json::array({2.0}),
       .generic = {},
       .context = {{"alt_agl_ft", 30000}},
       .config = {},
       .expected = S::ON},
      {.name = "auto on the ground",
       .decoder = "zibo_seatbelt",
       .overlay = Json::array({1.0}),
       .generic = {},
       .context = on_ground,
       .config = {},
       .expected = S::ON},
      {.name = "auto on_ground 1 is not ground",
       .decoder = "zibo_seatbelt",
       .overlay = Json::array({1.0}),
       .generic = {},
       .context = {{"on_ground", 1}, {"alt_agl_ft", 15000}},
       .config = {},
       .expected = S::OFF},
      {.name = "auto altitude text",
       .decoder = "zibo_seatbelt",
       .overlay = Json::array({1.0}),
       .generic = {},
       .context = {{"alt_agl_ft", "9999.5"}},
       .config = {},
       .expected = S::ON},
      {.name = "auto altitude with underscore",
       .decoder = "zibo_seatbelt",
       .overlay = Json::array({1.0}),
       .generic = {},
       .context = {{"alt_agl_ft", "9_000"}},
       .config = {},
       .expected = S::ON},
      {.name = "auto at 10000",
       .decoder = "zibo_seatbelt",
       .overlay = Json::array({1.0}),
       .generic = {},
       .context = {{"alt_agl_ft", 10000}},
       .config = {},
       .expected = S::OFF},
      {.name = "auto NaN altitude unreadable",
       .decoder = "zibo_seatbelt",
       .overlay = Json::array({1.0}),
       .generic = {},
       .context = {{"alt_agl_ft", kNaN}},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "auto without context",
       .decoder = "zibo_seatbelt",
       .overlay = Json::array({1.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "auto context not a mapping",
       .decoder = "zibo_seatbelt",
       .overlay = Json::array({1.0}),
       .generic = {},
       .context = Json::array({true}),
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "three",
       .decoder = "zibo_seatbelt",
       .overlay = Json::array({3.0}),
       .generic = {},
       .context = on_ground,
       .config = {},
       .expected = S::UNKNOWN},
  });
}

// The tolerant any-on rule also reads the generic values and drops negatives first: {-1} leaves
// nothing and is UNKNOWN, while -0.0 is not below zero and counts as OFF. ON needs a value above
// 0.01, so 0.01 itself is OFF and {0, 0.02} is ON. The no-smoking selector has a gap between its
// bands: up to 0.5 is OFF, from 1.5 is ON, and the middle position 1.0 is UNKNOWN.
TEST(XPlaneDecoderTable, ToLissRatioAndGearRules) {
  // The ratio and gear rules keep an undecided zone instead of forcing an answer. For ratios,
  // 0.001 is near enough to zero for OFF and 0.02 is ON, but 0.005 is UNKNOWN. The gear needs its
  // readable legs to agree: {1, 1, 0.96} is down, {0, 0.05, -0.1} is up, and one leg up among two
  // down is UNKNOWN. A NaN leg is left out of that vote, so {NaN, 1} is still ON.
  check_decode_rows({
      {.name = "generic values count",
       .decoder = "toliss_any_on_off_or_unknown",
       .overlay = Json::array(),
       .generic = Json::array({0.3}),
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "negatives dropped",
       .decoder = "toliss_any_on_off_or_unknown",
       .overlay = Json::array({-1.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "negative zero stays",
       .decoder = "toliss_any_on_off_or_unknown",
       .overlay = Json::array({-0.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "at epsilon",
       .decoder = "toliss_any_on_off_or_unknown",
       .overlay = Json::array({0.01}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "any above",
       .decoder = "toliss_any_on_off_or_unknown",
       .overlay = Json::array({0.0, 0.02}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "NaN only unreadable",
       .decoder = "toliss_any_on_off_or_unknown",
       .overlay = Json::array({kNaN}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},

      {.name = "low edge",
       .decoder = "toliss_no_smoking_selector",
       .overlay = Json::array({-0.01}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "half",
       .decoder = "toliss_no_smoking_selector",
       .overlay = Json::array({0.5}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "below range",
       .decoder = "toliss_no_smoking_selector",
       .overlay = Json::array({-0.02}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "middle",
       .decoder = "toliss_no_smoking_selector",
       .overlay = Json::array({1.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "on edge",
       .decoder = "toliss_no_smoking_selector",
       .overlay = Json::array({1.5}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "on",
       .decoder = "toliss_no_smoking_selector",
       .overlay = Json::array({2.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "text inf unreadable",
       .decoder = "toliss_no_smoking_selector",
       .overlay = Json::array({"inf"}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},

      {.name = "any on at half",
       .decoder = "any_on_0_5",
       .overlay = Json::array({0.2, 0.5}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "below half",
       .decoder = "any_on_0_5",
       .overlay = Json::array({0.49}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "junk only",
       .decoder = "any_on_0_5",
       .overlay = Json::array({"bright"}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "NaN only unreadable",
       .decoder = "any_on_0_5",
       .overlay = Json::array({kNaN}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},

      {.name = "small but not off",
       .decoder = "ratio_any_on_off_or_unknown",
       .overlay = Json::array({0.0, 0.005}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "one above",
       .decoder = "ratio_any_on_off_or_unknown",
       .overlay = Json::array({0.0, 0.02}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "all near zero",
       .decoder = "ratio_any_on_off_or_unknown",
       .overlay = Json::array({-0.0005, 0.001}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "negative",
       .decoder = "ratio_any_on_off_or_unknown",
       .overlay = Json::array({-0.5}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},

      {.name = "all down",
       .decoder = "gear_deploy_all_down_or_up_or_unknown",
       .overlay = Json::array({1.0, 1.0, 0.96}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "mixed",
       .decoder = "gear_deploy_all_down_or_up_or_unknown",
       .overlay = Json::array({1.0, 0.0, 1.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "all up",
       .decoder = "gear_deploy_all_down_or_up_or_unknown",
       .overlay = Json::array({0.0, 0.05, -0.1}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "in transit",
       .decoder = "gear_deploy_all_down_or_up_or_unknown",
       .overlay = Json::array({0.5}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "NaN leg dropped",
       .decoder = "gear_deploy_all_down_or_up_or_unknown",
       .overlay = Json::array({kNaN, 1.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
  });
}

// The overlay list is split by position: the first bool_count values are booleans and the rest are
// animations. By default an animation is inverted, so a value below the threshold of 1.0 means ON.
// With two booleans, {0, 0, 0.0} is ON through the animation and {0, 0, 1.0} is OFF. The order of
// aliases in a profile therefore carries meaning for these decoders.
TEST(XPlaneDecoderTable, FlightFactorLights) {
  // Bool mode leaves the animations out: {0, 0, 0.0} reads OFF here, although the default mode
  // reads the same list as ON.
  const Json bool_mode = {{"source_mode", "bool"}};
  // Anim mode prefers animations but does not insist on them. With {1, 1} and two booleans
  // expected there is no animation value, and the booleans decide ON.
  const Json anim_mode = {{"source_mode", "anim"}};
  // With no booleans and no inversion, a value at or above the threshold is ON. The configured
  // 0.05 is raised to a floor of 0.1, which is why 0.08 reads OFF and 0.1 reads ON.
  const Json all_anim = {{"bool_count", 0}, {"anim_on_threshold", 0.05}, {"anim_invert", false}};
  // 1e20 exceeds both int64 and the length of the list. The split must stop at the end of the
  // list, so the three values are all booleans and the final 1.0 reads ON, where the default split
  // gives OFF.
  const Json huge_count = {{"bool_count", 1e20}};
  // An unreadable animation is treated as missing, not as low: {0, 0, NaN} falls back on its
  // booleans and is OFF. If NaN passed as a value below the threshold, the inversion would turn it
  // into ON. With nothing readable at all the answer is UNKNOWN.
  check_decode_rows({
      {.name = "animation at threshold, inverted",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array({0, 0, 1.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "animation below threshold, inverted",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array({0, 0, 0.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "boolean on",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array({1, 0, 0.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "booleans effective but low",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array({0.3, 0, 1.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "booleans only, off",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array({0, 0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "booleans only, on",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array({1, 1}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "nothing readable",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array({"on", nullptr}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "empty",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array(),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "bool mode",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array({0, 0, 0.0}),
       .generic = {},
       .context = {},
       .config = bool_mode,
       .expected = S::OFF},
      {.name = "anim mode without animations",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array({1, 1}),
       .generic = {},
       .context = {},
       .config = anim_mode,
       .expected = S::ON},
      // Taxi lights default to one boolean dataref, landing lights to two.
      {.name = "taxi: second value is an animation",
       .decoder = "ff777_taxi_lights",
       .overlay = Json::array({0, 1.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "landing: second value is a boolean",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array({0, 1.0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "all animations, threshold floor 0.1",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array({0.08}),
       .generic = {},
       .context = {},
       .config = all_anim,
       .expected = S::OFF},
      {.name = "all animations at the floor",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array({0.1}),
       .generic = {},
       .context = {},
       .config = all_anim,
       .expected = S::ON},
      {.name = "NaN animation unreadable",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array({0, 0, kNaN}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "huge boolean count: every value a boolean",
       .decoder = "ff777_landing_lights",
       .overlay = Json::array({0, 0, 1.0}),
       .generic = {},
       .context = {},
       .config = huge_count,
       .expected = S::ON},
  });
}

TEST(XPlaneDecoderTable, FlightFactorSelectorsAndPairs) {
  // An empty mapping, so the pair rows using it run with the default epsilon of 0.01.
  const Json include = Json::object();
  // The selector has closed bands: -0.01 to 0.5 is OFF and 1.5 to 2.5 is ON, with the middle
  // position 1 and values beyond either end UNKNOWN. In the custom epsilon row the add-on value
  // 0.05 lies within 0.1 of zero and so counts as stuck, which hands the decision to the base
  // value 1.0; under the default 0.01 it would count as a live reading.
  check_decode_rows({
      {.name = "position 0",
       .decoder = "ff777_no_smoking_selector",
       .overlay = Json::array({0}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "half",
       .decoder = "ff777_no_smoking_selector",
       .overlay = Json::array({0.5}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "low edge",
       .decoder = "ff777_no_smoking_selector",
       .overlay = Json::array({-0.01}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::OFF},
      {.name = "between",
       .decoder = "ff777_no_smoking_selector",
       .overlay = Json::array({0.6}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "position 1",
       .decoder = "ff777_no_smoking_selector",
       .overlay = Json::array({1}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "below range",
       .decoder = "ff777_no_smoking_selector",
       .overlay = Json::array({-0.02}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "on edge",
       .decoder = "ff777_no_smoking_selector",
       .overlay = Json::array({1.5}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "position 2",
       .decoder = "ff777_no_smoking_selector",
       .overlay = Json::array({2}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "top edge",
       .decoder = "ff777_no_smoking_selector",
       .overlay = Json::array({2.5}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "above range",
       .decoder = "ff777_no_smoking_selector",
       .overlay = Json::array({2.6}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      {.name = "first readable text",
       .decoder = "ff777_no_smoking_selector",
       .overlay = Json::array({"x", "2"}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::ON},
      {.name = "nothing readable",
       .decoder = "ff777_no_smoking_selector",
       .overlay = Json::array({"x"}),
       .generic = {},
       .context = {},
       .config = {},
       .expected = S::UNKNOWN},
      // The pair rows take the first number of each list.
      {.name = "pair: base lifts",
       .decoder = "ff777_on_off_or_unknown",
       .overlay = Json::array({0.005}),
       .generic = Json::array({"x", 0.6}),
       .context = {},
       .config = include,
       .expected = S::ON},
      {.name = "pair: stuck add-on, base chosen",
       .decoder = "ff777_prefer_base_if_stuck",
       .overlay = Json::array({0.0}),
       .generic = Json::array({1.0}),
       .context = {},
       .config = include,
       .expected = S::ON},
      {.name = "pair: custom epsilon",
       .decoder = "ff777_prefer_base_if_stuck",
       .overlay = Json::array({0.05}),
       .generic = Json::array({1.0}),
       .context = {},
       .config = {{"epsilon", 0.1}},
       .expected = S::ON},
  });
}

TEST(XPlaneFlightFactorPairs, OnOffOrUnknown) {
  struct Row {
    std::optional<double> ff;
    std::optional<double> base;
    S expected;
  };
  // Either value can lift the result to ON, as with 0.005 and 0.6. A value above epsilon is not
  // enough by itself: 0.3 with a base of 0 is OFF. A lone -1.0 is UNKNOWN, not OFF, because a
  // negative reading says nothing about the switch. NaN and infinity count as absent, so {NaN, 0}
  // is decided by the base.
  const std::vector<Row> rows = {
      {1.0, kNone, S::ON}, {0.3, 0.0, S::OFF},        {0.005, 0.6, S::ON},
      {0.0, 0.0, S::OFF},  {-1.0, kNone, S::UNKNOWN}, {kNone, kNone, S::UNKNOWN},
      {kNaN, 0.0, S::OFF}, {kNaN, 0.7, S::ON},        {kInf, kNone, S::UNKNOWN},
  };
  for (const Row& row : rows) {
    // An absent value prints as -999 in the failure trace, a number that does not occur among the
    // inputs.
    SCOPED_TRACE(testing::Message() << row.ff.value_or(-999) << " / " << row.base.value_or(-999));
    EXPECT_EQ(XPlaneR::decode_ff777_on_off_or_unknown_(row.ff, row.base, 0.01), row.expected);
  }
}

TEST(XPlaneFlightFactorPairs, PreferBaseIfStuck) {
  struct Row {
    std::optional<double> ff;
    std::optional<double> base;
    S expected;
  };
  // An add-on value within epsilon of zero on either side is taken as stuck, and the base then
  // decides: {-0.005, 1.0} is ON, and {0.005, 0.3} is OFF because 0.3 is too low for ON. Above
  // epsilon the add-on wins even against a base of zero. If one side is missing, the other is used
  // alone.
  const std::vector<Row> rows =
      {
          {0.0, 1.0, S::ON},    {0.0, 0.0, S::OFF},  {1.0, 0.0, S::ON},   {0.005, 0.3, S::OFF},
          {-0.005, 1.0, S::ON}, {kNone, 1.0, S::ON}, {0.7, kNone, S::ON}, {kNone, kNone, S::UNKNOWN},
          {kNaN, 1.0, S::ON},  // an unreadable add-on value is no value: the base decides
      };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.ff.value_or(-999) << " / " << row.base.value_or(-999));
    EXPECT_EQ(XPlaneR::decode_ff777_prefer_base_if_stuck_(row.ff, row.base, 0.01), row.expected);
  }
}

TEST(XPlaneFlightFactorPairs, PreferBaseFlapIfStuck) {
  struct Row {
    std::optional<double> ff;
    std::optional<double> base;
    std::optional<double> expected;
  };
  // This rule returns a number, not a state. A stuck add-on gives way to a base that is clearly
  // above zero, as in {0.001, 0.02}, which yields 0.02; against a base of only 0.005 the add-on's
  // 0.0 stands. A zero without a base gives no value, since the zero might just be a dead dataref.
  // A negative add-on value is passed over too: {-0.2, 0.5} gives 0.5.
  const std::vector<Row> rows = {
      {0.0, 0.5, 0.5},  {0.0, 0.005, 0.0},   {0.0, kNone, kNone},   {0.25, 0.5, 0.25}, {kNone, 0.5, 0.5},
      {-0.2, 0.5, 0.5}, {0.001, 0.02, 0.02}, {kNone, kNone, kNone}, {kNaN, 0.5, 0.5},  {0.3, kInf, 0.3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.ff.value_or(-999) << " / " << row.base.value_or(-999));
    EXPECT_EQ(XPlaneR::decode_ff777_prefer_base_flap_if_stuck_(row.ff, row.base), row.expected);
  }
}

TEST(XPlaneDecoderTable, ContextualHeuristicIsTheSeatbeltMiddlePosition) {
  struct Row {
    const char* name;
    const char* decoder;
    const char* signal;
    Json values;
    bool expected;
  };
  // The heuristic covers the open interval from 0.5 to 1.5: 1.49 is inside and both edges are
  // outside. It also needs the seat-belt rule and one of the two cabin sign signals. The context
  // is not an argument, so the answer says that the state would rest on context, not whether any
  // context was available.
  const std::vector<Row> rows = {
      {"middle", "zibo_seatbelt", "seatbelt_on", Json::array({1.0}), true},
      {"just below the edge", "zibo_seatbelt", "seatbelt_on", Json::array({1.49}), true},
      {"text", "zibo_seatbelt", "no_smoking_on", Json::array({"1.2"}), true},
      {"low edge", "zibo_seatbelt", "seatbelt_on", Json::array({0.5}), false},
      {"high edge", "zibo_seatbelt", "seatbelt_on", Json::array({1.5}), false},
      {"NaN", "zibo_seatbelt", "seatbelt_on", Json::array({kNaN}), false},
      {"empty", "zibo_seatbelt", "seatbelt_on", Json::array(), false},
      {"other signal", "zibo_seatbelt", "taxi_lights_on", Json::array({1.0}), false},
      {"other decoder", "toliss_no_smoking_selector", "no_smoking_on", Json::array({1.0}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(XPlaneR::decoder_is_contextual_heuristic_(row.decoder, row.signal, ptrs(row.values)), row.expected);
  }
}

// ---- switch resolution ----

class XPlaneResolveSwitch : public testing::Test {
 protected:
  SwitchResolution resolve(const XPlaneR& resolver, const Json& raw, std::string_view signal,
                           std::initializer_list<std::string_view> generic, const Json& context = nullptr) {
    // The context has to live in a local, because resolve_switch receives a pointer to it. A JSON
    // null or a value that is not a mapping leaves the optional empty and turns into a null
    // pointer.
    const std::optional<SwitchContext> typed = SwitchContext::from_json(context);
    return resolver.resolve_switch(packet_index(raw), signal, generic, typed ? &*typed : nullptr);
  }

  // The reason is compared as one comma-joined string, so both the set of reasons and their order
  // are pinned; adding or reordering a reason breaks these checks.
  static void expect(const SwitchResolution& r, S state, const char* source, C confidence, const char* reason) {
    EXPECT_EQ(r.state, state);
    EXPECT_EQ(r.source, source);
    EXPECT_EQ(r.confidence, confidence);
    EXPECT_EQ(r.reason, reason);
  }

  // googletest builds a new fixture for each test, so history does not leak from one test to
  // another. Within a test the tracker is shared and earlier calls do influence later ones.
  std::shared_ptr<SwitchHealthTracker> tracker_ = std::make_shared<SwitchHealthTracker>();
};

TEST_F(XPlaneResolveSwitch, WithoutDecoderGenericFirstThenFirstOverlayValue) {
  // No decoder is configured, so the plain route applies: generic aliases first, then the overlay.
  // The profile adds the generic alias x/g to the ones the caller passes.
  const Json signals = {
      {"beacon_on", {{"aliases", {{"overlay", Json::array({"ovl/a", "ovl/b"})}, {"generic", Json::array({"x/g"})}}}}}};
  const XPlaneR resolver(xplane_profile(signals), tracker_);

  // Generic decides; the overlay is not read and no conflict is reported.
  auto r = resolve(resolver, {{"sim/beacon", "on"}, {"ovl/a", "off"}}, "beacon_on", {"sim/beacon"});
  expect(r, S::ON, "generic", C::HIGH, "single_source_supported");
  EXPECT_EQ(r.support, "supported");

  // The profile's extra generic alias is tried after the caller's.
  r = resolve(resolver, {{"x/g", 0}, {"ovl/a", 1}}, "beacon_on", {"sim/beacon"});
  // The 0 under x/g is a found value and ends the search with OFF. A lookup that passed over zero
  // would go on to ovl/a and report ON.
  expect(r, S::OFF, "generic", C::HIGH, "single_source_supported");

  // A generic alias whose exact key holds null reads its lower-cased key.
  r = resolve(resolver, {{"sim/Beacon", nullptr}, {"sim/beacon", true}}, "beacon_on", {"sim/Beacon"});
  expect(r, S::ON, "generic", C::HIGH, "single_source_supported");

  // No generic value: the first overlay value decides.
  r = resolve(resolver, {{"ovl/b", "on"}}, "beacon_on", {"sim/beacon"});
  expect(r, S::ON, "overlay", C::HIGH, "single_source_supported");

  // Only the first overlay value is read: "maybe" is unreadable, "on" behind it is not tried.
  r = resolve(resolver, {{"ovl/a", "maybe"}, {"ovl/b", "on"}}, "beacon_on", {"sim/beacon"});
  // A value that was found but cannot be read gives non_evaluable, which keeps it apart from a
  // missing sample.
  expect(r, S::UNKNOWN, "unknown", C::NONE, "non_evaluable");
  EXPECT_EQ(r.support, "unknown");
}

TEST_F(XPlaneResolveSwitch, UnresolvedOutcomes) {
  // Without a profile the resolver has the key "default" and no overlay aliases, so just the
  // caller's generic aliases count here.
  const XPlaneR resolver(nullptr, tracker_);
  const Json ctx = {{"ts", 1.0}};
  auto r = resolve(resolver, Json::object(), "strobe_on", {"sim/strobe"}, ctx);
  expect(r, S::UNKNOWN, "unknown", C::NONE, "missing_current_sample");
  EXPECT_EQ(r.support, "unknown");
  EXPECT_FALSE(r.selected_source.has_value());

  // NaN, infinity and numeric text other than 1/0 are found but unreadable.
  for (const Json& bad : {Json(kNaN), Json(-kInf), Json("2"), Json::array({1})}) {
    // The JSON library writes NaN and infinity as null, so the first two rows show the same trace
    // text.
    SCOPED_TRACE(bad.dump());
    r = resolve(resolver, {{"sim/strobe", bad}}, "strobe_on", {"sim/strobe"}, ctx);
    expect(r, S::UNKNOWN, "unknown", C::NONE, "non_evaluable");
  }
  // A payload that is not a mapping carries nothing.
  r = resolve(resolver, Json::array({1}), "strobe_on", {"sim/strobe"}, ctx);
  // There is still no stale_signal here: the unreadable samples above did not count as evaluated.
  // This check must stay ahead of the successful reading below, which changes the reason for a
  // missing value from then on.
  expect(r, S::UNKNOWN, "unknown", C::NONE, "missing_current_sample");

  // Once evaluated, a missing value reads stale.
  r = resolve(resolver, {{"sim/strobe", -1}}, "strobe_on", {"sim/strobe"}, ctx);
  expect(r, S::ON, "generic", C::HIGH, "single_source_supported");
  // Repeats the first call of the test with the same empty payload. The extra stale_signal comes
  // solely from the history left by the reading in between.
  r = resolve(resolver, Json::object(), "strobe_on", {"sim/strobe"}, ctx);
  expect(r, S::UNKNOWN, "unknown", C::NONE, "stale_signal,missing_current_sample");
}

TEST_F(XPlaneResolveSwitch, DecoderPath) {
  // Each entry exercises one way the decoder and the generic values meet: a decoder that sees the
  // overlay alone, one that is also given generic values, one whose include flag has the wrong
  // type, and a decoder name without a rule.
  const Json signals = {
      {"landing_lights_on",
       {{"aliases", {{"overlay", Json::array({"ff/ll1", "ff/ll2", "ff/anim"})}}}, {"decoder", "ff777_landing_lights"}}},
      {"taxi_lights_on",
       {{"aliases", {{"overlay", Json::array({"tl/ff"})}}},
        {"decoder", "ff777_on_off_or_unknown"},
        {"decoder_include_generic", true}}},
      {"beacon_on",
       {{"aliases", {{"overlay", Json::array({"b/ovl"})}}},
        {"decoder", "ff777_on_off_or_unknown"},
        {"decoder_include_generic", 1}}},
      {"strobe_on", {{"aliases", {{"overlay", Json::array({"s/ovl"})}}}, {"decoder", "no_such_decoder"}}},
  };
  const XPlaneR resolver(xplane_profile(signals, "ff777"), tracker_);

  // The decoder says ON, the generic value says off: the decoder wins, conflict noted.
  auto r = resolve(resolver, {{"sim/landing", "off"}, {"ff/ll1", 1}, {"ff/ll2", 0}, {"ff/anim", 0.0}},
                   "landing_lights_on", {"sim/landing"});
  // ff/ll1 is 1, so the landing-light rule says ON through its booleans. The disagreeing generic
  // "off" is kept as a reason but does not lower the confidence.
  expect(r, S::ON, "overlay", C::HIGH, "overlay_preferred_conflict,single_source_supported");

  // Both OFF: corroborated.
  r = resolve(resolver, {{"sim/landing", 0}, {"ff/ll1", 0}, {"ff/ll2", 0}, {"ff/anim", 1.0}}, "landing_lights_on",
              {"sim/landing"});
  // Both booleans are 0 and the animation at 1.0 is inverted to OFF, so the decoder says OFF. The
  // generic 0 says the same, and the reason becomes agreement instead of a single source.
  expect(r, S::OFF, "overlay", C::HIGH, "multi_source_agreement");

  // Generic values handed to the decoder; no overlay value: the reading is the generic one.
  r = resolve(resolver, {{"sim/taxi", 1.0}}, "taxi_lights_on", {"sim/taxi"});
  // The single dataref sim/taxi feeds both the decoder and the generic reading, which is why the
  // reason is agreement although one value was present.
  expect(r, S::ON, "generic", C::HIGH, "multi_source_agreement");

  // "decoder_include_generic" as the number 1 is off: the decoder sees nothing, the
  // generic path decides.
  r = resolve(resolver, {{"sim/beacon", 1.0}}, "beacon_on", {"sim/beacon"});
  expect(r, S::ON, "generic", C::HIGH, "single_source_supported");

  // A decoder no rule answers to gives UNKNOWN: the generic value decides, and without
  // one the found overlay value is non-evaluable (it is not read as a plain switch).
  r = resolve(resolver, {{"sim/strobe", true}, {"s/ovl", 0}}, "strobe_on", {"sim/strobe"});
  expect(r, S::ON, "generic", C::HIGH, "single_source_supported");
  r = resolve(resolver, {{"s/ovl", 1}}, "strobe_on", {"sim/strobe"});
  expect(r, S::UNKNOWN, "unknown", C::NONE, "non_evaluable");
}

TEST_F(XPlaneResolveSwitch, SeatbeltMiddlePositionIsHeuristicOutsideTheZiboSelectorPath) {
  const Json signals = {
      {"seatbelt_on", {{"aliases", {{"overlay", Json::array({"sb"})}}}, {"decoder", "zibo_seatbelt"}}}};
  // The key becomes "levelup", so the same decoder runs without the selector path's identity and
  // freshness checks; the payload below carries neither record.
  const XPlaneR resolver(xplane_profile(signals, "LevelUp"), tracker_);
  const Json ctx = {{"ts", 1.0}, {"on_ground", true}};
  const auto r = resolve(resolver, {{"sb", 1.0}}, "seatbelt_on", {}, ctx);
  // The value 1.0 is AUTO, and on_ground makes it ON. The state comes from the context rather than
  // from the switch position, so confidence drops to LOW and the extra reason says why.
  expect(r, S::ON, "overlay", C::LOW, "single_source_supported,contextual_heuristic");
  EXPECT_FALSE(r.selected_source.has_value());
}

TEST_F(XPlaneResolveSwitch, ContextTimeReachesTheTracker) {
  const XPlaneR resolver(nullptr, tracker_);
  const Json ctx = {{"ts", 12.5}};
  (void)resolve(resolver, {{"sim/beacon", 1}}, "beacon_on", {"sim/beacon"}, ctx);
  // History is filed under the profile key and the signal name. The key is "default" because the
  // resolver has no profile.
  const auto* tracked = tracker_->tracked_signal("default", "beacon_on");
  ASSERT_NE(tracked, nullptr);
  EXPECT_EQ(tracked->last_seen_ts, 12.5);

  // A context that is not a mapping carries no time.
  (void)resolve(resolver, {{"sim/beacon", 0}}, "beacon_on", {"sim/beacon"}, Json::array({12.5}));
  // The entry is looked up again so the check does not depend on the earlier pointer staying
  // valid. The second sample clears the time instead of leaving the old 12.5 in place.
  EXPECT_EQ(tracker_->tracked_signal("default", "beacon_on")->last_seen_ts, std::nullopt);
}

// ---- the Zibo selector path ----

class XPlaneZiboSelector : public XPlaneResolveSwitch {
 protected:
  // The first three signals take the selector path under the key "zibo". Landing lights are the
  // contrast: the same profile, but the ordinary decoder path.
  static Json zibo_signals() {
    return {
        {"seatbelt_on", {{"aliases", {{"overlay", Json::array({"A", "B"})}}}, {"decoder", "zibo_seatbelt"}}},
        {"no_smoking_on", {{"aliases", {{"overlay", Json::array({"NS"})}}}, {"decoder", "zibo_seatbelt"}}},
        {"taxi_lights_on", {{"aliases", {{"overlay", Json::array({"TL"})}}}, {"decoder", "zibo_taxi_light"}}},
        {"landing_lights_on", {{"aliases", {{"overlay", Json::array({"LL"})}}}, {"decoder", "any_on_0_5"}}},
    };
  }

  // A payload whose aircraft identity is stable and current, with `fresh` marked per key.
  static Json payload(const Json& values, const Json& fresh) {
    Json out = values;
    // The two generations are equal, which ties the probed values to the aircraft now loaded.
    // Tests make a payload outdated by changing one of these members.
    out["_aircraft_identity"] = {{"state", "stable"}, {"identity_generation", 4}, {"profile_probe_generation", 4}};
    // Starts as an empty mapping so that a payload without fresh keys still has a freshness map. A
    // map without an entry and no map at all are separate cases in the tests below.
    Json freshness = Json::object();
    for (const auto& [key, is_fresh] : fresh.items()) freshness[key] = {{"fresh", is_fresh}};
    out["_field_freshness"] = freshness;
    return out;
  }

  // Base class members are initialised first, so tracker_ already exists here. The resolver keeps
  // this tracker: a test that later assigns a new one to tracker_ has to build its own resolver as
  // well.
  XPlaneR zibo_ = XPlaneR(xplane_profile(zibo_signals(), "Zibo"), tracker_);
};

TEST_F(XPlaneZiboSelector, FreshCurrentSelectorIsHighConfidence) {
  const Json raw = payload({{"B", 2.0}}, {{"B", true}});
  // Alias A is not in the payload, so B is selected. The context gives no altitude or ground
  // state, and none is needed, since position 2.0 is ON by itself.
  const auto r = resolve(zibo_, raw, "seatbelt_on", {"sim/seatbelt"}, Json{{"ts", 1.0}});
  expect(r, S::ON, "overlay", C::HIGH, "zibo_selector_current");
  EXPECT_EQ(r.selected_source, "B");
  EXPECT_EQ(r.support, "supported");
}

TEST_F(XPlaneZiboSelector, CurrentSelectorOverridesTheStuckDowngrade) {
  // The two contexts differ in ground state and lie 45 seconds apart, while the payload below
  // stays the same. A switch that does not move across such a change is what the tracker holds
  // against it.
  const Json parked = {{"ts", 0.0}, {"on_ground", true}, {"speed_kts", 0}, {"engine_count_running", 0}};
  const Json airborne = {{"ts", 45.0}, {"on_ground", false}, {"alt_agl_ft", 5000}};
  const Json raw = payload({{"B", 2.0}, {"sim/landing", 1}}, {{"B", true}});

  // The same sequence drives an ordinary generic signal into the stuck downgrade...
  (void)resolve(zibo_, raw, "beacon_on", {"sim/landing"}, parked);
  auto r = resolve(zibo_, raw, "beacon_on", {"sim/landing"}, airborne);
  // The downgrade lowers the confidence and adds a reason; the state itself stays ON.
  expect(r, S::ON, "generic", C::LOW, "single_source_supported,stuck_across_contexts");

  // ...while the current Zibo selector keeps its high confidence and its one reason.
  (void)resolve(zibo_, raw, "seatbelt_on", {}, parked);
  r = resolve(zibo_, raw, "seatbelt_on", {}, airborne);
  // The seat-belt value was just as constant over the same two contexts. Proof that the dataref is
  // current outweighs the suspicion that it is stuck.
  expect(r, S::ON, "overlay", C::HIGH, "zibo_selector_current");
}

// The shipped Zibo profile reads the no-smoking selector with the seat-belt rule: AUTO
// (the middle position) is on only on the ground or below 10000 ft.
TEST_F(XPlaneZiboSelector, ShippedProfileReadsNoSmokingAutoByAltitude) {
  // Loads the real profile from the source tree, whose path comes from a build definition.
  // Changing the no-smoking alias or decoder in that profile can therefore break this test without
  // any code change.
  const auto zibo = core::ProfileLoader(std::string(FLYVANE_SOURCE_DIR) + "/profiles").load_profile("zibo");
  XPlaneR shipped(zibo, tracker_);
  const char* key = "laminar/B738/toggle_switch/no_smoking_pos";
  const Json raw = payload({{key, 1.0}}, {{key, true}});
  // 35000 ft is not below 10000 and the aircraft is not on the ground, so AUTO reads OFF. The
  // second call changes the context alone and the same position 1.0 reads ON.
  auto r = resolve(shipped, raw, "no_smoking_on", {}, Json{{"ts", 1.0}, {"on_ground", false}, {"alt_agl_ft", 35000}});
  EXPECT_EQ(r.state, S::OFF) << r.reason;
  r = resolve(shipped, raw, "no_smoking_on", {}, Json{{"ts", 2.0}, {"on_ground", true}, {"alt_agl_ft", 0}});
  EXPECT_EQ(r.state, S::ON) << r.reason;
}

TEST_F(XPlaneZiboSelector, SelectorNotCurrent) {
  // The selector holds 2.0 in the rows below, which would read ON in any context, so an UNKNOWN
  // shows that the value was withheld and not that it could not be decoded.
  const Json ctx = {{"ts", 1.0}, {"on_ground", true}};
  struct Row {
    const char* name;
    Json raw;
  };
  const std::vector<Row> rows = {
      {"not fresh", payload({{"B", 2.0}}, {{"B", false}})},
      {"no freshness entry", payload({{"B", 2.0}}, Json::object())},
      // Without an identity record or a freshness map nothing shows the selector is current.
      {"no identity and no freshness records", Json{{"B", 2.0}}},
      {"identity changing",
       [] {
         // Each of these rows starts from a payload that would be accepted and changes one
         // identity member, so that member alone explains the refusal. Here the aircraft is still
         // changing.
         Json raw = payload({{"B", 2.0}}, {{"B", true}});
         raw["_aircraft_identity"]["state"] = "changing";
         return raw;
       }()},
      {"older probe generation",
       [] {
         Json raw = payload({{"B", 2.0}}, {{"B", true}});
         // The identity is at generation 4, so a probe from generation 3 describes the aircraft
         // loaded before.
         raw["_aircraft_identity"]["profile_probe_generation"] = 3;
         return raw;
       }()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new tracker per row keeps the rows independent. The fixture's own resolver still holds the
    // old tracker, so another resolver is built with the new one.
    tracker_ = std::make_shared<SwitchHealthTracker>();
    const XPlaneR zibo(xplane_profile(zibo_signals(), "zibo"), tracker_);
    const auto r = resolve(zibo, row.raw, "seatbelt_on", {"sim/seatbelt"}, ctx);
    expect(r, S::UNKNOWN, "unknown", C::NONE, "zibo_selector_not_current,missing_current_sample");
    // The refused dataref is still named, so a reader of the result can see which selector was not
    // current.
    EXPECT_EQ(r.selected_source, "B");
  }
}

// The gate reads the identity once, then answers every key as core::probe_is_current does,
// whichever key is asked first and however often.
TEST_F(XPlaneZiboSelector, ProbeGateAnswersAsProbeIsCurrent) {
  struct Row {
    const char* name;
    Json raw;
  };
  // Gives A and B opposite freshness before changing one identity member, so a gate that mixed up
  // keys would show as well as one that misread the identity.
  const auto with_identity = [](const char* member, const Json& value) {
    Json raw = payload({{"A", 1.0}, {"B", 2.0}}, {{"A", true}, {"B", false}});
    raw["_aircraft_identity"][member] = value;
    return raw;
  };
  // The first row also holds C without a freshness entry. Later rows vary the types: a fresh flag
  // as a number, a generation as text and one with a fraction, where a gate with looser type rules
  // than probe_is_current would give a different answer.
  const std::vector<Row> rows = {
      {"current identity", payload({{"A", 1.0}, {"B", 2.0}, {"C", 0.0}}, {{"A", true}, {"B", false}})},
      {"fresh as a number", payload({{"A", 1.0}}, {{"A", 1}})},
      {"no freshness map", Json{{"A", 1.0}, {"_aircraft_identity", payload({}, {})["_aircraft_identity"]}}},
      {"no identity", Json{{"A", 1.0}, {"_field_freshness", {{"A", {{"fresh", true}}}}}}},
      {"identity changing", with_identity("state", "changing")},
      {"older probe generation", with_identity("profile_probe_generation", 3)},
      {"generation as text", with_identity("profile_probe_generation", "4")},
      {"fractional generation", with_identity("identity_generation", 4.5)},
  };
  // The orders begin with different keys, repeat A and include a key that is in none of the
  // payloads, so an answer remembered for one key cannot pass for another.
  const std::vector<std::vector<std::string_view>> orders = {{"A", "B", "C", "A"}, {"B", "A"}, {"C", "missing", "A"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const core::XPlaneFreshness freshness = core::XPlaneFreshness::of_payload(row.raw);
    for (const auto& order : orders) {
      // A new gate for each order starts without remembered answers. Sharing one across orders
      // would hide errors that depend on which key is asked first.
      const XPlaneProbeGate gate(row.raw, freshness);
      for (const std::string_view key : order) {
        SCOPED_TRACE(std::string(key));
        // probe_is_current is the yardstick. The test proves that the two agree, not which answer
        // is right for a row.
        EXPECT_EQ(gate.current(key), core::probe_is_current(row.raw, freshness, key));
      }
    }
  }
}

TEST_F(XPlaneZiboSelector, SelectionUsesExactRawKeysOnly) {
  const Json ctx = {{"ts", 1.0}};
  // Neither alias held: the first alias is reported as the selected source.
  auto r = resolve(zibo_, payload({{"sim/seatbelt", 1}}, Json::object()), "seatbelt_on", {"sim/seatbelt"}, ctx);
  // sim/seatbelt holds 1 and is passed as a generic alias, yet it is not used, and the result
  // stays UNKNOWN.
  expect(r, S::UNKNOWN, "unknown", C::NONE, "zibo_selector_not_current,missing_current_sample");
  EXPECT_EQ(r.selected_source, "A");

  // A lower-cased spelling does not count as the selector dataref.
  r = resolve(zibo_, payload({{"b", 2.0}}, {{"b", true}}), "seatbelt_on", {}, ctx);
  EXPECT_EQ(r.reason, "zibo_selector_not_current,missing_current_sample");
  // Elsewhere a lower-cased key satisfies an alias, but here b does not stand for B, even though b
  // is marked fresh. Neither alias is held, so the first one is named.
  EXPECT_EQ(r.selected_source, "A");

  // A held key whose value is null is selected; the value is found but unreadable.
  r = resolve(zibo_, payload({{"A", nullptr}, {"B", 2.0}}, {{"A", true}, {"B", true}}), "seatbelt_on", {}, ctx);
  // Selection goes by whether the key is held, not by its value, so the null under A hides the
  // good 2.0 under B. The ordinary lookup behaves differently and passes over a null.
  expect(r, S::UNKNOWN, "unknown", C::NONE, "zibo_selector_current,non_evaluable");
  EXPECT_EQ(r.selected_source, "A");

  // Generic datarefs are never read for a Zibo selector.
  r = resolve(zibo_, payload({{"sim/taxi", 1}}, Json::object()), "taxi_lights_on", {"sim/taxi"}, ctx);
  expect(r, S::UNKNOWN, "unknown", C::NONE, "zibo_selector_not_current,missing_current_sample");
  EXPECT_EQ(r.selected_source, "TL");
}

TEST_F(XPlaneZiboSelector, MiddlePositionHeuristic) {
  const Json ground = {{"ts", 1.0}, {"on_ground", true}};
  // The number 1 does not count as on ground, but 500 ft keeps AUTO at ON through the altitude
  // rule. The two no-smoking cases below thus agree in state and differ in confidence and reasons.
  const Json ground_as_number = {{"ts", 1.0}, {"on_ground", 1}, {"alt_agl_ft", 500}};

  auto r = resolve(zibo_, payload({{"B", 1.0}}, {{"B", true}}), "seatbelt_on", {}, ground);
  // Being current does not lift this to HIGH. The middle position still takes its state from the
  // context, so the heuristic reason and LOW remain for the seat-belt sign.
  expect(r, S::ON, "overlay", C::LOW, "zibo_selector_current,single_source_supported,contextual_heuristic");

  // The no-smoking sign on the ground is exempt and raised to high confidence...
  r = resolve(zibo_, payload({{"NS", 1.0}}, {{"NS", true}}), "no_smoking_on", {}, ground);
  // Raising the confidence also replaces the list of reasons with the single selector reason.
  expect(r, S::ON, "overlay", C::HIGH, "zibo_selector_current");

  // ...but only for the boolean true.
  r = resolve(zibo_, payload({{"NS", 1.0}}, {{"NS", true}}), "no_smoking_on", {}, ground_as_number);
  expect(r, S::ON, "overlay", C::LOW, "zibo_selector_current,single_source_supported,contextual_heuristic");
}

TEST_F(XPlaneZiboSelector, OrdinaryPathsOutsideTheSelectors) {
  const Json ctx = {{"ts", 1.0}};
  // Another signal of the Zibo profile: ordinary decoder path, no freshness gate.
  auto r = resolve(zibo_, Json{{"LL", 1.0}}, "landing_lights_on", {"sim/landing"}, ctx);
  // The payload has neither an identity nor a freshness record. The selector path would refuse it,
  // so a HIGH result shows that this signal does not go through that check.
  expect(r, S::ON, "overlay", C::HIGH, "single_source_supported");
  EXPECT_FALSE(r.selected_source.has_value());

  // The same selectors under another profile key read generic datarefs as usual.
  const XPlaneR levelup(xplane_profile(zibo_signals(), "levelup"), tracker_);
  // TL is absent, so the decoder has nothing to read and the generic value decides. Under the key
  // "zibo" the same situation gives UNKNOWN.
  r = resolve(levelup, Json{{"sim/taxi", 1}}, "taxi_lights_on", {"sim/taxi"}, ctx);
  expect(r, S::ON, "generic", C::HIGH, "single_source_supported");
}

// ---- numeric resolution ----

TEST(XPlaneResolveNumeric, SourcesByDecoder) {
  // Builds a flap configuration with overlay aliases A and B. The generic flag defaults to false,
  // so a decoder sees generic values only in the row that asks for it.
  auto signals_with = [](const Json& decoder, const Json& include = false) {
    Json config = {{"aliases", {{"overlay", Json::array({"A", "B"})}}}, {"decoder_include_generic", include}};
    // A null decoder leaves the key out entirely, so those rows test a missing entry and not an
    // entry holding null.
    if (!decoder.is_null()) config["decoder"] = decoder;
    return Json{{"flap_ratio", config}};
  };
  struct Row {
    const char* name;
    Json signals;
    Json raw;
    std::optional<double> value;
    const char* source;
  };
  // Without a numeric decoder the generic values are searched for the first readable number, but
  // of the overlay just the first value found is tried. In the stuck flap row A is 0.0 and the
  // rule sees no base, so it yields nothing and the ordinary generic search supplies 0.4. When the
  // rule is given the generic values itself, the same 0.4 counts as the decoder's result and is
  // reported as overlay.
  const std::vector<Row> rows = {
      {"generic first, junk skipped",
       signals_with(nullptr),
       {{"sim/flap1", "abc"}, {"sim/flap2", 0.25}, {"A", 0.5}},
       0.25,
       "generic"},
      {"first overlay value only", signals_with(nullptr), {{"A", "abc"}, {"B", 0.5}}, kNone, "unknown"},
      {"first_numeric searches all overlay values",
       signals_with("first_numeric"),
       {{"A", "abc"}, {"B", 0.5}},
       0.5,
       "overlay"},
      {"first_numeric falls back to generic",
       signals_with("first_numeric"),
       {{"A", "abc"}, {"sim/flap1", 0.3}},
       0.3,
       "generic"},
      {"decoder name normalised", signals_with("  FIRST_NUMERIC "), {{"B", 0.5}, {"sim/flap1", 0.3}}, 0.5, "overlay"},
      {"flap rule: stuck add-on without base number",
       signals_with("ff777_prefer_base_flap_if_stuck"),
       {{"A", 0.0}, {"sim/flap1", 0.4}},
       0.4,
       "generic"},
      {"flap rule: add-on value",
       signals_with("ff777_prefer_base_flap_if_stuck"),
       {{"A", 0.3}, {"sim/flap1", 0.4}},
       0.3,
       "overlay"},
      {"flap rule: base number reported as overlay",
       signals_with("ff777_prefer_base_flap_if_stuck", true),
       {{"sim/flap1", 0.4}},
       0.4,
       "overlay"},
      {"switch decoder acts as none", signals_with("any_on_0_5"), {{"A", 0.7}}, 0.7, "overlay"},
      {"text nan unreadable", signals_with(nullptr), {{"sim/flap1", "nan"}}, kNone, "unknown"},
      {"NaN skipped for the next generic",
       signals_with(nullptr),
       {{"sim/flap1", kNaN}, {"sim/flap2", 0.5}},
       0.5,
       "generic"},
      {"infinity unreadable, overlay used", signals_with(nullptr), {{"sim/flap1", kInf}, {"A", 0.1}}, 0.1, "overlay"},
      {"boolean true", signals_with(nullptr), {{"sim/flap1", true}}, 1.0, "generic"},
      {"huge number kept unchanged", signals_with(nullptr), {{"sim/flap1", 1e300}}, 1e300, "generic"},
      {"signal configuration not a mapping", {{"flap_ratio", Json::array({"A"})}}, {{"A", 0.5}}, kNone, "unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const XPlaneR resolver(xplane_profile(row.signals));
    const NumericResolution r =
        resolver.resolve_numeric(packet_index(row.raw), "flap_ratio", {"sim/flap1", "sim/flap2"});
    EXPECT_EQ(r.signal, "flap_ratio");
    EXPECT_EQ(r.value, row.value);
    EXPECT_EQ(r.source, row.source);
    // Numeric results know two outcomes: a value with HIGH confidence, or no value with NONE.
    // There is no LOW grade, because neither history nor context is weighed here.
    EXPECT_EQ(r.confidence, row.value.has_value() ? C::HIGH : C::NONE);
    EXPECT_EQ(r.reason, row.value.has_value() ? "numeric_present" : "non_evaluable");
    EXPECT_EQ(r.note, "");
  }
}

TEST(XPlaneResolveNumeric, ContextIsNotReadAndNoHistoryIsKept) {
  auto tracker = std::make_shared<SwitchHealthTracker>();
  const XPlaneR resolver(nullptr, tracker);
  const Json raw = {{"sim/flap", 0.5}};
  const SwitchContext context{.ts = 1.0, .on_ground = true};
  // The whole records are compared, so a context that affected any compared field, not just the
  // value, would be noticed.
  EXPECT_EQ(resolver.resolve_numeric(packet_index(raw), "flap_ratio", {"sim/flap"}, &context),
            resolver.resolve_numeric(packet_index(raw), "flap_ratio", {"sim/flap"}, nullptr));
  // Two resolutions ran with this tracker attached and neither left an entry, in contrast to
  // resolve_switch, which records its signals.
  EXPECT_EQ(tracker->tracked_signal_count(), 0U);
}

TEST(XPlaneResolveNumeric, NumericResolutionRecord) {
  // Zero is a present value and gets HIGH confidence; only an empty optional or an unreadable
  // number counts as absent.
  EXPECT_EQ(XPlaneR::numeric_resolution_("flap_ratio", 0.0, SwitchSource::generic),
            NumericResolution("flap_ratio", 0.0, "generic", C::HIGH, "numeric_present"));
  EXPECT_EQ(XPlaneR::numeric_resolution_("flap_ratio", kNone, SwitchSource::unknown),
            NumericResolution("flap_ratio", kNone, "unknown", C::NONE, "non_evaluable"));
  // NaN is replaced by an empty value while the source stays "overlay". Keeping it would also
  // break comparisons, since NaN is not equal to itself.
  EXPECT_EQ(XPlaneR::numeric_resolution_("flap_ratio", kNaN, SwitchSource::overlay),
            NumericResolution("flap_ratio", kNone, "overlay", C::NONE, "non_evaluable"));
}

TEST(XPlaneOverlayResolverTracker, SharedPlanWithAnotherTracker) {
  const Json signals = {{"beacon_on", {{"aliases", {{"overlay", Json::array({"ovl"})}}}}}};
  const XPlaneR first(xplane_profile(signals, "zibo"));
  // No tracker was passed in, so the resolver must have supplied its own; callers may rely on a
  // pointer that is not null.
  ASSERT_NE(first.health_tracker(), nullptr);
  auto other = std::make_shared<SwitchHealthTracker>();
  // Gives another resolver with the same profile key and aliases but a separate history, and
  // leaves the first one as it was.
  const XPlaneR second = first.with_health_tracker(other);
  EXPECT_EQ(second.health_tracker(), other);
  EXPECT_EQ(second.profile_key(), "zibo");
  const Json raw = {{"ovl", 1}};
  (void)second.resolve_switch(packet_index(raw), "beacon_on", {});
  EXPECT_NE(other->tracked_signal("zibo", "beacon_on"), nullptr);
  // The signal was resolved through the second resolver alone, so the first one's history must
  // stay empty. A tracker shared by mistake would show up here.
  EXPECT_EQ(first.health_tracker()->tracked_signal("zibo", "beacon_on"), nullptr);
}

}  // namespace
}  // namespace flyvane_v2::adapters
